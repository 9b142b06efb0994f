#ifndef TERMINATION_WIN_H
#define TERMINATION_WIN_H

#include "termination.h"

// Windows's own ways to ask for what SIGUSR1 and SIGUSR2 ask for elsewhere (a service's control
// code, a key in the console) end here: the request is answered in the event loop by what
// onRequest() set, or waits for it. Called on any thread.
void answerRequest(Request request);

#endif // TERMINATION_WIN_H
