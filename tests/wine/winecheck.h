#ifndef WINECHECK_H
#define WINECHECK_H

#include "winetest.h"

#include <QString>

#include <functional>

// What the Qt test programs under Wine share: one PASS or FAIL line for each thing checked, and
// waits that run the event loop, so that the pipe under test goes on working while they wait.
namespace WineCheck {

void check(bool ok, const QString &what);
// How many checks have failed so far.
int failures();
// Runs the event loop until done() or the time is up; false when the time ran out.
bool runUntil(const std::function<bool()> &done, int timeoutMs = int(WineTest::AwaitTimeoutMs));
void runFor(int ms);

} // namespace WineCheck

#endif // WINECHECK_H
