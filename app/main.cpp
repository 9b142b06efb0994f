#include "mainwindow.h"
#include "termination.h"

#include <QApplication>

// The arguments go to QApplication untouched: Tarvik defines no options of its own.
// Qt 6 has no process-wide codec for translatable literals; every literal is UTF-8.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    quitOnTerminationRequest(&app);
    int result = 0;
    {
        // Scoped so that the window (and with it an open serial port) goes
        // before the application object does.
        MainWindow window;
        window.show();
        result = app.exec();
    }
    return result;
}
