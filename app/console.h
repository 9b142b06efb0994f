#ifndef CONSOLE_H
#define CONSOLE_H

// Where the program's own lines go when it was started from a terminal. A Windows GUI program
// has no console of its own: it borrows the one it was started from, if any, so that --help, a
// bad option and the headless log are seen there.
void useStartingConsole();

// Standard input, output and error that a launcher closed are opened on the null device, first
// thing in main(): otherwise the next descriptors the program opens take their numbers, and what
// is meant for standard error goes into them.
void keepStandardDescriptors();

#endif // CONSOLE_H
