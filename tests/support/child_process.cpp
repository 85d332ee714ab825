// Child processes for tests: fork + exec, polled with waitpid so a hung program cannot hang the test.
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace child {

// The parent prepares the argument array, the environment and the output file, forks once, and
// keeps just the child's pid. An execve failure therefore does not show in Started(); it shows
// later as exit code 127.
Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& outputFile) {
    // With no program to run, m_pid stays -1: Started() is false, Wait returns false at once and
    // Kill does nothing.
    if (argv.empty()) return;
    // Built before fork: the child only calls async-signal-safe functions.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // The comparison takes in the '=' sign, so an extra "HOME=/x" replaces HOME but leaves
        // HOMEDRIVE alone.
        for (const std::string& extra : env)
            if (extra.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
        if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The copies that dup2 makes lose the close-on-exec flag, so the program inherits the file as
    // 1 and 2 without this extra descriptor.
    const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    m_pid = fork();
    if (m_pid == 0) {
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        setpgid(0, 0);  // its own group, so Kill reaches what it started
        execve(args[0], args.data(), envp.data());
        // _exit skips the exit handlers and stdio buffers copied from the test process, which
        // would otherwise run or be written twice.
        _exit(127);
    }
    if (out >= 0) close(out);
}

Process::~Process() {
    if (Started() && !m_ended) Kill();
}

bool Process::Running() {
    if (!Started() || m_ended) return false;
    int status = 0;
    // A successful waitpid reaps the child and frees its pid, so m_ended must stop any later
    // waitpid or kill on that number.
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_ended = true;
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return false;
    }
    return true;
}

bool Process::Wait(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return m_ended;
}

void Process::Kill() {
    if (!Started() || m_ended) return;
    // The group does not exist until the child has run setpgid, so the process is also signalled
    // by its own pid.
    kill(-m_pid, SIGKILL);
    kill(m_pid, SIGKILL);
    Wait(5000);
}

}  // namespace child
