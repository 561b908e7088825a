// Running a program of our own as a child that can be killed at any moment.
//
// The engine's threads start children while other threads run, so the child is made with vfork
// and only system calls until its exec, never a fork that copies the program's gigabytes or
// calls into a library whose lock another thread may hold. The socket is made close-on-exec and
// only dup'ed onto the child's stdin and stdout; every other descriptor of ours is closed in the
// child before its exec, so it holds no file, lock or socket of this process. Writes use
// MSG_NOSIGNAL: a child that died gives EPIPE here, never a SIGPIPE that would end the whole
// program. Every wait is a poll of at most 10 ms between looks at the cancel flag.
#include "analysis/childprocess.h"

#include "analysis/workerprotocol.h"
#include "platform/exceptions.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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

// The one thread that starts children. The kernel's parent-death signal is sent when the thread
// that started a child ends, not when its process does, and the engine's threads come and go
// with each call while the workers they start are kept for the next; started from here, a child
// is signalled only when the thread ends, which it does when the program ends (Stop). Never
// destroyed: the thread is joined by Stop, before any static destructor runs, and the object
// outlives them all.
class TSpawner {
public:
    // Starts the thread if it is not running.
    void Start()
    {
        std::lock_guard<std::mutex> guard(lock_);
        StartLocked();
    }
    // Ends the thread once the tasks queued have run, and joins it; the next Run starts another.
    void Stop()
    {
        std::thread ending;
        {
            std::lock_guard<std::mutex> guard(lock_);
            ending = std::move(thread_);  // the thread sees it is no longer the spawner's
            queued_.notify_all();
        }
        if (ending.joinable())
            ending.join();
    }
    // Runs task on the spawner's thread and returns once it has run.
    void Run(const std::function<void()>& task)
    {
        bool done = false;
        std::unique_lock<std::mutex> guard(lock_);
        StartLocked();
        tasks_.push_back([&] {
            task();
            std::lock_guard<std::mutex> doneGuard(lock_);
            done = true;
            finished_.notify_all();
        });
        queued_.notify_one();
        finished_.wait(guard, [&] { return done; });
    }

private:
    void StartLocked()
    {
        if (!thread_.joinable())
            thread_ = std::thread([this] { Serve(); });  // std::system_error when none can start
    }
    void Serve()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> guard(lock_);
                // A thread that Stop took out of thread_ runs what is queued and ends; a thread
                // started after that is thread_ again and serves on.
                const auto ending = [&] { return thread_.get_id() != std::this_thread::get_id(); };
                queued_.wait(guard, [&] { return !tasks_.empty() || ending(); });
                if (tasks_.empty())
                    return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    std::mutex lock_;
    std::condition_variable queued_, finished_;
    std::deque<std::function<void()>> tasks_;
    std::thread thread_;
};

// Starts the child on the calling thread (the spawner's): vfork, then in the child only system
// calls on the parent's memory until the exec, as posix_spawn does, with one step posix_spawn
// cannot take: the parent-death signal is asked for before the exec, so the kernel kills the
// child however this process ends (killed, or with the child stopped), and a parent that ended
// before that step is caught by looking at who the parent is now. Every signal is blocked around
// the vfork, so that no handler of ours runs in the child; the child sets every signal back to
// its default and unblocks them just before the exec. Returns the child's id, or -1 with the
// error in *error (an exec that failed reports its errno through the shared memory).
pid_t StartChild(const char* program, char* const argv[], int childEnd, int beatEnd, pid_t parent,
                 int* error)
{
    sigset_t all, old, none;
    sigfillset(&all);
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    volatile int execError = 0;
    const pid_t pid = vfork();
    if (pid == 0) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal)
            sigaction(signal, &dfl, nullptr);  // fails harmlessly for SIGKILL, SIGSTOP and gaps
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(127);
        if (dup2(childEnd, STDIN_FILENO) < 0 || dup2(childEnd, STDOUT_FILENO) < 0 ||
            dup2(beatEnd, WorkerHeartbeatFd) < 0)
            _exit(127);
        syscall(SYS_close_range, WorkerHeartbeatFd + 1, ~0U, 0);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(program, argv, environ);
        execError = errno;
        _exit(127);
    }
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) {
        *error = forkError;
        return -1;
    }
    if (execError != 0) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        *error = execError;
        return -1;
    }
    return pid;
}

TSpawner& Spawner()
{
    static TSpawner* const spawner = new TSpawner;
    return *spawner;
}

}  // namespace

void StartChildSpawner() { Spawner().Start(); }

void StopChildSpawner() { Spawner().Stop(); }

TChildProcess::TChildProcess(std::string what, const std::string& program) : what_(std::move(what))
{
    const auto fail = [&](int error) {
        throw EInvalidGraphicOperation(what_ + " " + program +
                                       " could not be started: " + ErrorText(error));
    };
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        fail(errno);
    TDescriptor ours{ends[0]}, theirs{ends[1]};

    // The heartbeat pipe: non-blocking at both ends, so that a beat never holds up the child and
    // a look here never waits. dup2 onto the same number would leave close-on-exec set, and onto
    // a lower one would close it first, so the child's ends are moved above every descriptor
    // the child is given (as they would not be when this process started with some closed).
    int beats[2];
    if (pipe2(beats, O_CLOEXEC | O_NONBLOCK) != 0)
        fail(errno);
    TDescriptor beatOurs{beats[0]}, beatTheirs{beats[1]};
    if (beatTheirs.fd <= WorkerHeartbeatFd) {
        TDescriptor moved{fcntl(beatTheirs.fd, F_DUPFD_CLOEXEC, WorkerHeartbeatFd + 1)};
        if (moved.fd < 0)
            fail(errno);
        std::swap(beatTheirs.fd, moved.fd);
    }
    if (theirs.fd <= WorkerHeartbeatFd) {
        TDescriptor moved{fcntl(theirs.fd, F_DUPFD_CLOEXEC, WorkerHeartbeatFd + 1)};
        if (moved.fd < 0)
            fail(errno);
        std::swap(theirs.fd, moved.fd);
    }

    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const int beatEnd = beatTheirs.fd;
    const pid_t parent = getpid();
    const int childEnd = theirs.fd;
    int error = 0;
    try {
        Spawner().Run(
            [&] { pid_ = StartChild(program.c_str(), argv, childEnd, beatEnd, parent, &error); });
    } catch (const std::system_error& e) {
        fail(e.code().value());  // no thread to start it from (a process at its limits)
    }
    if (pid_ < 0) {
        pid_ = -1;
        fail(error);
    }
    socket_ = ours.Release();
    heartbeat_ = beatOurs.Release();
}

TChildProcess::~TChildProcess()
{
    Kill();
    if (socket_ >= 0)
        close(socket_);
    if (heartbeat_ >= 0)
        close(heartbeat_);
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

void TChildProcess::StartExchange(std::chrono::milliseconds allowed)
{
    const auto now = std::chrono::steady_clock::now();
    allowed_ = allowed;
    deadline_ = now + allowed;
    // Beats sent between exchanges say nothing of now; the silence is counted from here.
    lastBeat_ = now;
    nextLook_ = now + std::chrono::seconds(1);
    stoppedLooks_ = 0;
}

void TChildProcess::WatchLiveness()
{
    const auto now = std::chrono::steady_clock::now();
    char beats[64];
    ssize_t n;
    while ((n = read(heartbeat_, beats, sizeof beats)) > 0) {
        beating_ = true;
        lastBeat_ = now;
    }
    if (beating_ && now - lastBeat_ > std::chrono::milliseconds(HeartbeatSilenceMs)) {
        Kill();
        throw EInvalidGraphicOperation(what_ + " gave no sign of life for " +
                                       std::to_string(HeartbeatSilenceMs / 1000) +
                                       " s and was ended");
    }
    if (now < nextLook_)
        return;
    nextLook_ = now + std::chrono::seconds(1);
    // The state letter after the name in brackets: T stopped by a signal, t stopped by a tracer.
    char state = 0;
    const std::string path = "/proc/" + std::to_string(pid_) + "/stat";
    if (std::FILE* stat = std::fopen(path.c_str(), "re")) {
        char line[512];
        const size_t got = std::fread(line, 1, sizeof line - 1, stat);
        std::fclose(stat);
        line[got] = '\0';
        if (const char* close = std::strrchr(line, ')'); close && close[1] == ' ')
            state = close[2];
    }
    stoppedLooks_ = state == 'T' || state == 't' ? stoppedLooks_ + 1 : 0;
    if (stoppedLooks_ >= StoppedLooks) {
        Kill();
        throw EInvalidGraphicOperation(what_ + " was stopped and was ended");
    }
}

void TChildProcess::EndExchange()
{
    deadline_ = std::chrono::steady_clock::time_point::max();
    if (pid_ <= 0)
        return;
    pollfd p{socket_, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        char extra;
        // A child that closed its side after the answer is between exchanges all the same.
        if (recv(socket_, &extra, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
            Kill();
            throw EInvalidGraphicOperation(what_ + " wrote more than it was asked for");
        }
    }
}

short TChildProcess::Wait(short events, const TCancelFlag& cancel)
{
    ThrowIfCancelled(cancel);
    if (pid_ <= 0)
        throw EInvalidGraphicOperation(what_ + " is no longer running");
    if (deadline_ != std::chrono::steady_clock::time_point::max())
        WatchLiveness();
    if (std::chrono::steady_clock::now() >= deadline_) {
        // Stopped, caught in a loop, or reading and never answering: waiting longer would hang
        // the analysis for good.
        Kill();
        const auto seconds = (allowed_.count() + 999) / 1000;
        throw EInvalidGraphicOperation(what_ + " did not answer within " + std::to_string(seconds) +
                                       " s and was ended");
    }
    pollfd p{socket_, events, 0};
    const int ready = poll(&p, 1, PollSliceMs);
    if (ready < 0 && errno != EINTR)
        throw EInvalidGraphicOperation(what_ + " could not be waited for: " + ErrorText(errno));
    return ready > 0 ? p.revents : 0;
}

void TChildProcess::Send(std::initializer_list<std::span<const uint8_t>> parts,
                         const TCancelFlag& cancel)
{
    for (const std::span<const uint8_t>& part : parts) {
        size_t sent = 0;
        while (sent < part.size()) {
            if (!Wait(POLLOUT, cancel))
                continue;
            const ssize_t n =
                send(socket_, part.data() + sent, part.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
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
        throw EInvalidGraphicOperation(what_ + " ended with status " +
                                       std::to_string(WEXITSTATUS(status)));
    throw EInvalidGraphicOperation(what_ + " ended in the middle of an exchange");
}
