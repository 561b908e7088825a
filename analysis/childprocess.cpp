// Running a program of our own as a child that can be killed at any moment.
//
// The engine's threads start children while other threads run, so the child is made with
// posix_spawn, never fork: between a fork and its exec only async-signal-safe calls are allowed,
// and another thread may hold the allocator's lock. The socket is made close-on-exec and only
// dup'ed onto the child's stdin and stdout; every other descriptor of ours is closed in the child
// before its exec, so it holds no file, lock or socket of this process. Writes use MSG_NOSIGNAL:
// a child that died gives EPIPE here, never a SIGPIPE that would end the whole program. Every
// wait is a poll of at most 10 ms between looks at the cancel flag.
#include "analysis/childprocess.h"

#include "platform/exceptions.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int PollSliceMs = 10;
// How long a child that has ended its side may take to end: far more than any exit takes,
// sanitizer reports included.
constexpr auto EndingGrace = std::chrono::seconds(10);

std::string ErrorText(int error) { return std::system_category().message(error); }

// Closes a descriptor when it goes out of scope unless released.
struct TDescriptor {
    int fd = -1;
    ~TDescriptor()
    {
        if (fd >= 0)
            close(fd);
    }
    int Release() { return std::exchange(fd, -1); }
};

}  // namespace

TChildProcess::TChildProcess(std::string what, const std::string& program) : what_(std::move(what))
{
    const auto fail = [&](int error) {
        throw EInvalidGraphicOperation(what_ + " " + program + " could not be started: " + ErrorText(error));
    };
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        fail(errno);
    TDescriptor ours{ends[0]}, theirs{ends[1]};
    // dup2 onto the same number would leave close-on-exec set, so the child's end must not be
    // stdin, stdout or stderr already (as it is when this process started with those closed).
    if (theirs.fd <= STDERR_FILENO) {
        TDescriptor moved{fcntl(theirs.fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1)};
        if (moved.fd < 0)
            fail(errno);
        std::swap(theirs.fd, moved.fd);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int e = posix_spawn_file_actions_init(&actions))
        fail(e);
    if (int e = posix_spawnattr_init(&attributes)) {
        posix_spawn_file_actions_destroy(&actions);
        fail(e);
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    int error = posix_spawn_file_actions_adddup2(&actions, theirs.fd, STDIN_FILENO);
    if (!error)
        error = posix_spawn_file_actions_adddup2(&actions, theirs.fd, STDOUT_FILENO);
    if (!error)
        error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // The child starts with no signal blocked and every signal at its default (one ignored here,
    // as SIGPIPE may be, would otherwise stay ignored across the exec).
    if (!error)
        error = posix_spawnattr_setsigmask(&attributes, &none);
    if (!error)
        error = posix_spawnattr_setsigdefault(&attributes, &all);
    if (!error)
        error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (!error)
        error = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error) {
        pid_ = -1;
        fail(error);
    }
    socket_ = ours.Release();
}

TChildProcess::~TChildProcess()
{
    Kill();
    if (socket_ >= 0)
        close(socket_);
}

void TChildProcess::Kill()
{
    if (pid_ <= 0)
        return;
    // Not yet reaped, so the number is still our child's and no other process's.
    kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

void TChildProcess::Signal() const
{
    if (pid_ > 0)  // not yet reaped, so still our child's number
        kill(pid_, SIGKILL);
}

void TChildProcess::ThrowIfCancelled(const TCancelFlag& cancel)
{
    if (cancel.Cancelled()) {
        Kill();
        throw EAbort();
    }
}

short TChildProcess::Wait(short events, const TCancelFlag& cancel)
{
    ThrowIfCancelled(cancel);
    if (pid_ <= 0)
        throw EInvalidGraphicOperation(what_ + " is no longer running");
    pollfd p{socket_, events, 0};
    const int ready = poll(&p, 1, PollSliceMs);
    if (ready < 0 && errno != EINTR)
        throw EInvalidGraphicOperation(what_ + " could not be waited for: " + ErrorText(errno));
    return ready > 0 ? p.revents : 0;
}

void TChildProcess::Send(std::initializer_list<std::span<const uint8_t>> parts, const TCancelFlag& cancel)
{
    for (const std::span<const uint8_t>& part : parts) {
        size_t sent = 0;
        while (sent < part.size()) {
            if (!Wait(POLLOUT, cancel))
                continue;
            const ssize_t n = send(socket_, part.data() + sent, part.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += size_t(n);
            else if (errno != EAGAIN && errno != EINTR)
                Ended(cancel);  // EPIPE or a reset: the child is gone or no longer reads
        }
    }
}

void TChildProcess::Receive(void* to, size_t size, const TCancelFlag& cancel)
{
    auto* at = static_cast<uint8_t*>(to);
    size_t got = 0;
    while (got < size) {
        if (!Wait(POLLIN, cancel))
            continue;
        const ssize_t n = recv(socket_, at + got, size - got, MSG_DONTWAIT);
        if (n > 0)
            got += size_t(n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            Ended(cancel);
    }
}

bool TChildProcess::Idle() const
{
    pollfd p{socket_, POLLIN, 0};
    return pid_ > 0 && poll(&p, 1, 0) == 0;
}

void TChildProcess::Ended(const TCancelFlag& cancel)
{
    const auto since = std::chrono::steady_clock::now();
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_)
            break;
        if (r < 0 && errno == ECHILD) {
            // Reaped already, by a SIGCHLD left ignored: how it ended is lost.
            pid_ = -1;
            throw EInvalidGraphicOperation(what_ + " ended in the middle of an exchange");
        }
        if (r < 0 && errno != EINTR) {
            const int error = errno;
            Kill();
            throw EInvalidGraphicOperation(what_ + " could not be waited for: " + ErrorText(error));
        }
        ThrowIfCancelled(cancel);
        if (std::chrono::steady_clock::now() - since > EndingGrace) {
            Kill();
            throw EInvalidGraphicOperation(what_ + " stopped answering and did not end");
        }
        poll(nullptr, 0, 1);
    }
    pid_ = -1;
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = sigdescr_np(signal);
        throw EInvalidGraphicOperation(what_ + " was ended by signal " + std::to_string(signal) +
                                       (name ? std::string(" (") + name + ")" : std::string()));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        throw EInvalidGraphicOperation(what_ + " ended with status " + std::to_string(WEXITSTATUS(status)));
    throw EInvalidGraphicOperation(what_ + " ended in the middle of an exchange");
}
