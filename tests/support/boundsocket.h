#ifndef BOUNDSOCKET_H
#define BOUNDSOCKET_H

#include <QString>

// A Unix socket bound at path by the test itself: listening, as another live server's (the
// descriptor, for the test to close), or closed at once, as a crashed one's (0); -1 when it
// could not be bound.
int bindSocketAt(const QString &path, bool listening);
// A client's socket connected to the server at path, blocking as a plain client's does; -1 when
// it could not connect.
int connectSocketTo(const QString &path);

#endif // BOUNDSOCKET_H
