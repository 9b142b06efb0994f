#ifndef PTYLINE_H
#define PTYLINE_H

#include <QString>

// A serial line made of a real pseudo-terminal whose far end is handed over whole, as a
// descriptor, to a StreamPump. The port's side is <directory>/<name>, a symlink to the slave.
class PtyLine
{
public:
    explicit PtyLine(const QString &name, const QString &directory);
    ~PtyLine();
    PtyLine(const PtyLine &) = delete;
    PtyLine &operator=(const PtyLine &) = delete;

    bool isValid() const { return error.isEmpty(); }
    QString errorString() const { return error; }
    QString slavePath() const { return slaveName; }
    // The master, raw and non-blocking; from here on the caller closes it, and closing it hangs
    // the line up.
    int takeMaster();

private:
    bool setUp(const QString &alias);
    bool fail(const char *call);

    int master = -1;
    // Held so that the line keeps its settings and the master never reads an end of file while
    // the port is closed.
    int slave = -1;
    QString slaveName;
    QString error;
};

#endif // PTYLINE_H
