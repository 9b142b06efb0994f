#include "fakeports.h"
#include "portlist.h"
#include "serialport.h"

#include <QtTest>

#include <memory>

namespace {

const QStringList ComNames = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"};

const FakePorts::UsbDevice Ftdi = {"0403", "6001", "A50285BI", "FTDI", "FT232R USB UART"};
const FakePorts::UsbDevice Arduino = {"2341", "0043", "75735303", "Arduino (www.arduino.cc)", ""};

// The other ports a machine has around the one a case is about.
bool addNeighbours(FakePorts &ports)
{
    return ports.addVirtualTty("tty0") && ports.addVirtualTty("ptmx") &&
           ports.addUartPort("ttyS0", "serial8250", "4");
}

QStringList devicesOf(const QList<PortList::Port> &ports)
{
    QStringList devices;
    for (const PortList::Port &port : ports)
        devices << QFileInfo(port.device).fileName();
    return devices;
}

} // namespace

class TestPortList : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakePorts> fake;

    bool add(const QString &kind, const QString &name, const QString &link);

private slots:
    void init();
    void cleanup();

    void findsPort_data();
    void findsPort();
    void listsInNameOrder();
    void readsMachineOwnSysfs();
};

void TestPortList::init()
{
    fake = std::make_unique<FakePorts>();
    QVERIFY(fake->isValid());
    PortList::setSystemDirectories(fake->sysfs(), fake->devices());
    SerialPort::setDeviceDirectory(fake->devices());
}

void TestPortList::cleanup()
{
    PortList::setSystemDirectories(QString(), QString());
    SerialPort::setDeviceDirectory(QString());
    fake.reset();
}

bool TestPortList::add(const QString &kind, const QString &name, const QString &link)
{
    bool added = false;
    if (kind == "ftdi")
        added = fake->addUsbPort(name, "ftdi_sio", Ftdi);
    else if (kind == "acm")
        added = fake->addUsbPort(name, "cdc_acm", Arduino);
    else if (kind == "uart")
        added = fake->addUartPort(name, "serial8250", "4");
    else if (kind == "no uart")
        added = fake->addUartPort(name, "serial8250", "0");
    else if (kind == "virtual")
        added = fake->addVirtualTty(name);
    return added && (link.isEmpty() || fake->addLink(link, name));
}

void TestPortList::findsPort_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    // Relative to the devices' directory.
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("isPort");
    QTest::addColumn<bool>("beyondComNames");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<int>("productId");
    QTest::addColumn<QString>("serialNumber");
    QTest::addColumn<QString>("byId");

    const QString ftdiById = "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    QTest::newRow("USB adapter with a by-id link")
        << "ftdi"
        << "ttyUSB0" << ftdiById << true << true << "FT232R USB UART" << 0x0403 << 0x6001
        << "A50285BI" << ftdiById;
    // No product string: the driver names it.
    QTest::newRow("ACM device") << "acm"
                                << "ttyACM0"
                                << "" << true << true << "cdc_acm" << 0x2341 << 0x0043 << "75735303"
                                << "";
    QTest::newRow("8250 port without a UART") << "no uart"
                                              << "ttyS5"
                                              << "" << false << false << "" << 0 << 0 << ""
                                              << "";
    QTest::newRow("8250 port with a UART beyond COM8")
        << "uart"
        << "ttyS8"
        << "" << true << true << "serial8250" << 0 << 0 << ""
        << "";
    QTest::newRow("8250 port that COM3 reaches")
        << "uart"
        << "ttyS2"
        << "" << true << false << "serial8250" << 0 << 0 << ""
        << "";
    QTest::newRow("tty without a device") << "virtual"
                                          << "tty1"
                                          << "" << false << false << "" << 0 << 0 << ""
                                          << "";
    QTest::newRow("adapter behind the COM2 alias")
        << "ftdi"
        << "ttyUSB1"
        << "COM2" << true << false << "FT232R USB UART" << 0x0403 << 0x6001 << "A50285BI"
        << "";
}

void TestPortList::findsPort()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, link);
    QFETCH(bool, isPort);
    QFETCH(bool, beyondComNames);
    QFETCH(QString, description);
    QFETCH(int, vendorId);
    QFETCH(int, productId);
    QFETCH(QString, serialNumber);
    QFETCH(QString, byId);

    QVERIFY(addNeighbours(*fake));
    QVERIFY(add(kind, name, link));

    const QList<PortList::Port> all = PortList::available();
    QCOMPARE(devicesOf(all).contains(name), isPort);
    QCOMPARE(devicesOf(PortList::notReachedBy(ComNames)).contains(name), beyondComNames);
    if (!isPort)
        return;
    const PortList::Port &port = all.at(devicesOf(all).indexOf(name));
    const QString device = QDir(fake->devices()).filePath(name);
    const QString expectedById = byId.isEmpty() ? QString() : fake->devices() + '/' + byId;
    QCOMPARE(port.device, device);
    QCOMPARE(port.description, description);
    QCOMPARE(int(port.vendorId), vendorId);
    QCOMPARE(int(port.productId), productId);
    QCOMPARE(port.serialNumber, serialNumber);
    QCOMPARE(port.byIdPath, expectedById);
    QCOMPARE(port.name(), byId.isEmpty() ? device : expectedById);
}

void TestPortList::listsInNameOrder()
{
    for (const char *name : {"ttyUSB10", "ttyUSB2", "ttyUSB0"})
        QVERIFY(fake->addUsbPort(name, "ftdi_sio", Ftdi));
    QVERIFY(fake->addUsbPort("ttyACM0", "cdc_acm", Arduino));
    QVERIFY(fake->addUartPort("ttyS9", "serial8250", "4"));
    QVERIFY(fake->addUartPort("ttyS10", "serial8250", "4"));
    QVERIFY(addNeighbours(*fake));

    const QStringList expected = {"ttyACM0", "ttyS0",   "ttyS9",   "ttyS10",
                                  "ttyUSB0", "ttyUSB2", "ttyUSB10"};
    QCOMPARE(devicesOf(PortList::available()), expected);
    QCOMPARE(devicesOf(PortList::notReachedBy(ComNames)), expected.mid(0, 1) + expected.mid(2));
}

// The machine's own sysfs, as the window reads it: whatever it holds, every port listed is a
// device file with a device behind its tty.
void TestPortList::readsMachineOwnSysfs()
{
    PortList::setSystemDirectories(QString(), QString());
    SerialPort::setDeviceDirectory(QString());
    const QList<PortList::Port> ports = PortList::available();
    for (const PortList::Port &port : ports) {
        QVERIFY2(port.device.startsWith("/dev/"), qPrintable(port.device));
        const QString tty = "/sys/class/tty/" + QFileInfo(port.device).fileName();
        QVERIFY2(QFileInfo::exists(tty + "/device"), qPrintable(tty));
    }
    qInfo("%lld serial ports on this machine", qint64(ports.size()));
}

QTEST_MAIN(TestPortList)
#include "tst_portlist.moc"
