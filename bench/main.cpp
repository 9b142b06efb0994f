#include "benchdriver.h"
#include "mainwindow.h"
#include "networkbench.h"
#include "serialport.h"
#include "tracefile.h"
#include "windowhost.h"

#include <QApplication>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

const char WindowMode[] = "--window";
const char NetworkOnly[] = "--network";
const char HeadlessOnly[] = "--headless";
const char MonitorOnly[] = "--monitor";
const char TracedOnly[] = "--traced";

// The window's half of the benchmark: the real window in a process of its own, its serial
// devices looked up in the benchmark's private directory:
//   --window DIRECTORY [--listen SOCKET] [--trace FILE] [--monitor BREAK_MS]
int runWindow(int argc, char *argv[])
{
    QApplication app(argc, argv);
    SerialPort::setDeviceDirectory(QString::fromLocal8Bit(argv[2]));
    MainWindow window;
    TraceFile trace;
    for (int i = 3; i + 1 < argc; i += 2) {
        const QString value = QString::fromLocal8Bit(argv[i + 1]);
        if (std::strcmp(argv[i], "--trace") == 0) {
            QString error;
            // Untraced figures would pass for traced ones: no trace, no window.
            if (!trace.open(value, false, &error)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
            window.setTrace(&trace);
        }
        if (std::strcmp(argv[i], "--monitor") == 0)
            window.showMonitor(value.toInt());
        if (std::strcmp(argv[i], "--listen") != 0)
            continue;
        Bridge::PipeOptions served;
        served.name = value;
        served.serve = true;
        window.setPipe(served);
    }
    WindowHost host(&window);
    window.show();
    return app.exec();
}

std::string selfPath()
{
    char path[PATH_MAX];
    const ssize_t size = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return size > 0 ? std::string(path, std::size_t(size)) : std::string();
}

} // namespace

// Without arguments: measures Tarvik beside socat, as the pipe's client and as its server, then
// on the routes across machines, and prints the tables; --network measures the latter alone,
// --monitor the window with its monitor open and without, --headless the headless program beside
// socat, --traced the window traced beside untraced. The
// window mode is the benchmark starting itself as the program under test.
int main(int argc, char *argv[])
{
    if (argc >= 3 && std::strcmp(argv[1], WindowMode) == 0)
        return runWindow(argc, argv);
    const bool networkOnly = argc >= 2 && std::strcmp(argv[1], NetworkOnly) == 0;
    BenchDriver driver(selfPath());
    if (argc >= 2 && std::strcmp(argv[1], MonitorOnly) == 0)
        return driver.runMonitor();
    if (argc >= 2 && std::strcmp(argv[1], HeadlessOnly) == 0)
        return driver.runHeadless();
    if (argc >= 2 && std::strcmp(argv[1], TracedOnly) == 0)
        return driver.runTraced();
    const int local = networkOnly ? 0 : driver.run();
    NetworkBench network;
    const int remote = network.run();
    return local != 0 ? local : remote;
}
