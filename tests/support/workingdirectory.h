#ifndef WORKINGDIRECTORY_H
#define WORKINGDIRECTORY_H

#include <QDir>
#include <QString>

// Stands, in a table's row, for the working directory that a relative path is taken from.
inline const QString WorkingDirectory = QStringLiteral("@cwd");

// The process's working directory for as long as this lives.
class WorkingDirectoryAt
{
public:
    explicit WorkingDirectoryAt(const QString &directory)
        : previous(QDir::currentPath())
    {
        valid = QDir::setCurrent(directory);
    }
    ~WorkingDirectoryAt() { QDir::setCurrent(previous); }
    WorkingDirectoryAt(const WorkingDirectoryAt &) = delete;
    WorkingDirectoryAt &operator=(const WorkingDirectoryAt &) = delete;

    bool isValid() const { return valid; }

private:
    QString previous;
    bool valid = false;
};

#endif // WORKINGDIRECTORY_H
