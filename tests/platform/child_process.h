// A forked child with a one-byte channel each way, for tests that need a
// second process on the same lock. The child runs a function and leaves with
// _exit(its result): no gtest assertions, atexit handlers or leak checks run
// in it.
#pragma once

#include <cerrno>
#include <csignal>
#include <functional>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

class ChildProcess {
public:
    // In the child: the ends of the channel it talks through.
    struct Link {
        int fromParent;
        int toParent;
        bool Tell() const { return WriteByte(toParent); }
        bool Hear(int timeoutMs) const { return ReadByte(fromParent, timeoutMs); }
        bool Send(char c) const { return WriteByte(toParent, c); }
        // The next byte from the parent, -1 if none came in time.
        int Receive(int timeoutMs) const { return ReadValue(fromParent, timeoutMs); }
    };

    explicit ChildProcess(const std::function<int(const Link &)> &body) {
        int down[2], up[2];
        if (pipe(down) != 0) return;
        if (pipe(up) != 0) {
            CloseBoth(down);
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            close(down[1]);
            close(up[0]);
            _exit(body(Link{down[0], up[1]}));
        }
        close(down[0]);
        close(up[1]);
        m_toChild = down[1];
        m_fromChild = up[0];
        if (m_pid < 0) Close();
    }

    ~ChildProcess() {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            Wait();
        }
        Close();
    }

    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool Started() const { return m_pid > 0; }
    bool Tell() const { return WriteByte(m_toChild); }
    // False when the child sent nothing in time or is gone.
    bool Hear(int timeoutMs) const { return ReadByte(m_fromChild, timeoutMs); }
    bool Send(char c) const { return WriteByte(m_toChild, c); }
    // The next byte from the child, -1 if none came in time or it is gone.
    int Receive(int timeoutMs) const { return ReadValue(m_fromChild, timeoutMs); }
    void Signal(int sig) const {
        if (m_pid > 0) kill(m_pid, sig);
    }
    bool Running() {
        if (m_pid <= 0 || m_reaped) return false;
        int status;
        if (waitpid(m_pid, &status, WNOHANG) != m_pid) return true;
        m_reaped = true;
        m_status = status;
        return false;
    }
    // The raw wait status once the child has ended.
    int Wait() {
        if (m_pid > 0 && !m_reaped) {
            int status;
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_status = status;
            m_reaped = true;
        }
        return m_status;
    }
    // The child's own result, or -1 if it did not exit normally.
    int ExitCode() {
        const int status = Wait();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    static bool WriteByte(int fd, char c = 1) { return fd >= 0 && write(fd, &c, 1) == 1; }
    static bool ReadByte(int fd, int timeoutMs) { return ReadValue(fd, timeoutMs) >= 0; }
    static int ReadValue(int fd, int timeoutMs) {
        if (fd < 0) return -1;
        pollfd p{fd, POLLIN, 0};
        int r;
        while ((r = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
        }
        unsigned char c;
        return r == 1 && read(fd, &c, 1) == 1 ? c : -1;
    }
    static void CloseBoth(int fds[2]) {
        close(fds[0]);
        close(fds[1]);
    }
    void Close() {
        if (m_toChild >= 0) close(m_toChild);
        if (m_fromChild >= 0) close(m_fromChild);
        m_toChild = m_fromChild = -1;
    }

    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    bool m_reaped = false;
    int m_status = -1;
};
