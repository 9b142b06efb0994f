#ifndef PORTSETTINGS_H
#define PORTSETTINGS_H

#include <QtGlobal>

// The window hands list indexes over unchanged as these values, so the order of
// every enumeration is the order of its list in the window and must not change.
enum BaudRateType {
    BAUD50,
    BAUD75,
    BAUD110,
    BAUD134,
    BAUD150,
    BAUD200,
    BAUD300,
    BAUD600,
    BAUD1200,
    BAUD1800,
    BAUD2400,
    BAUD4800,
    BAUD9600,
    BAUD14400,
    BAUD19200,
    BAUD38400,
    BAUD56000,
    BAUD57600,
    BAUD76800,
    BAUD115200,
    BAUD128000,
    BAUD256000
};
enum DataBitsType { DATA_5, DATA_6, DATA_7, DATA_8 };
enum ParityType { PAR_NONE, PAR_ODD, PAR_EVEN, PAR_MARK, PAR_SPACE };
enum StopBitsType { STOP_1, STOP_1_5, STOP_2 };
enum FlowType { FLOW_OFF, FLOW_HARDWARE, FLOW_XONXOFF };
// A modem control line (DTR, RTS) once the device is open: as the system left it, or set.
enum ModemLineType { LINE_AS_OPENED, LINE_OFF, LINE_ON };

struct PortSettings
{
    qint32 BaudRate;
    qint32 DataBits;
    qint32 Parity;
    qint32 StopBits;
    qint32 FlowControl;
    // The 10 ms that the window has always set. It asks for nothing: no call of the port waits for
    // the device.
    qint32 Timeout_Millisec = 10;
    // A rate in bit/s that BaudRateType does not list, such as 921600; when set, BaudRate is not
    // looked at.
    qint32 CustomBaudRate = 0;
    qint32 DataTerminalReady = LINE_AS_OPENED;
    qint32 RequestToSend = LINE_AS_OPENED;
};

#endif // PORTSETTINGS_H
