#ifndef CHILDPROCESS_H
#define CHILDPROCESS_H

#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

// A program under measurement, run apart from the benchmark so that the kernel's accounts of its
// CPU time and memory hold nothing of the driver's. It reads commands on its standard input and
// answers, a line each, on its standard output.
class ChildProcess
{
public:
    explicit ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool start(const std::vector<std::string> &arguments,
               const std::map<std::string, std::string> &environment);
    bool isRunning() const { return pid > 0; }
    pid_t processId() const { return pid; }

    bool sendLine(const std::string &line);
    // The next line of its output without the line break, or "" once timeoutMs ran out.
    std::string readLine(int timeoutMs);

    // User plus system time so far, from /proc/<pid>/stat; negative when it cannot be read.
    double cpuSeconds() const;
    // Peak resident set (VmHWM) from /proc/<pid>/status, in KiB; negative when unknown.
    long peakResidentKiB() const;
    // Resident set now (VmRSS), in KiB; negative when unknown.
    long residentKiB() const;
    // Makes the peak start again from what is resident now; false when the kernel refused.
    bool resetPeakResident() const;
    // Voluntary and involuntary context switches of all its threads so far: each is the process
    // waking up or being put aside.
    long long contextSwitches() const;

    // SIGTERM, for a program that reads no commands.
    void terminate();
    // Waits up to timeoutMs for it to end by itself, then kills it.
    void finish(int timeoutMs);

private:
    void closePipes();

    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string pending;
};

#endif // CHILDPROCESS_H
