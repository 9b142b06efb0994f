#ifndef ROUTE_H
#define ROUTE_H

#include <QByteArray>
#include <QObject>

#include <utility>

class PipeEnd;
class SerialPort;

// Moves the bytes between the serial port and our end of the pipe, client or server, as they come,
// each way only as fast as the receiving side takes them: a side that takes nothing more is no
// longer read from, so the sender is slowed where it can be, and nothing taken while both sides are
// connected is dropped. Bytes with nowhere to go (the other side not connected) are dropped as they
// come.
//
// readcomslot() and OnPipeReadReady() keep the names the window has always used.
class Route : public QObject
{
    Q_OBJECT

public:
    explicit Route(PipeEnd *pipe, QObject *parent = nullptr);

    // The pipe's end in use; the route does not own it.
    void setPipe(PipeEnd *end);
    // The port of the latest connect attempt, or null; the route does not own it.
    void setSerialPort(SerialPort *port);
    // Opens port for reading and writing and, once it is open, joins it to the route.
    bool openSerialPort(SerialPort *port);
    // What had nowhere to go since last asked.
    qint64 takeDroppedFromDevice() { return std::exchange(droppedFromDevice, 0); }
    qint64 takeDroppedFromPipe() { return std::exchange(droppedFromPipe, 0); }

public slots:
    void readcomslot();
    void OnPipeReadReady(QByteArray data);

private:
    void updatePipeReading();

    PipeEnd *pipe = nullptr;
    SerialPort *serialPort = nullptr;
    qint64 droppedFromDevice = 0;
    qint64 droppedFromPipe = 0;
};

#endif // ROUTE_H
