#ifndef PIPEOPTIONS_H
#define PIPEOPTIONS_H

#include "pipeend.h"

#include <QString>

// Which end of the pipe we are, and who else may reach it.
struct PipeOptions
{
    QString name = PipeEnd::DefaultPipeName;
    // As a client: the one other account whose pipe, and whose server of it, is taken.
    QString owner;
    // As a server: one client at a time, a newcomer refused unless it takes over.
    bool serve = false;
    bool takeover = false;
    int socketMode = PipeEnd::DefaultSocketMode;
    QString socketGroup;
};

#endif // PIPEOPTIONS_H
