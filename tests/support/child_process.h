// A program started by a test, with its output in a file and a bounded wait for its end.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace child {

class Process {
public:
    // Starts `argv` with the test's environment plus `env` ("NAME=value" entries that
    // replace or add); stdout and stderr go to `outputFile`. Check Started().
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& outputFile);
    ~Process();  // kills the process if it still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // Waits up to timeoutMs; true when it ended (ExitCode then tells how).
    bool Wait(int timeoutMs);
    bool Running();
    // Exit code, or -signal for a process ended by a signal; only after Wait returned true.
    int ExitCode() const { return m_exitCode; }
    void Kill();

private:
    pid_t m_pid = -1;
    bool m_ended = false;
    int m_exitCode = -1;
};

}  // namespace child
