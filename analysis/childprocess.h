// A program of our own run as a child process that answers requests: each written to its stdin,
// its answer read from its stdout. The analysis runs the library calls it cannot interrupt this
// way (analysis/butteraugli.cpp): a child can be killed the moment a cancel comes, a thread
// cannot. Internal to analysis/.
#pragma once

#include "analysis/analysis.h"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

// Starts the thread that starts every child, if it is not running yet (the first child starts it
// otherwise). A program that counts its threads calls it first, so that this thread, which lives
// until the program ends, is never counted as one left behind.
void StartChildSpawner();
// Ends that thread and joins it (EndAnalysisThreads, as the program ends). Every child it started
// is sent SIGKILL by the kernel as it ends, so it is called once no child is in use. A child
// started after it starts the thread again.
void StopChildSpawner();

class TChildProcess {
public:
    // Starts program (a full path) with no arguments, its stdin and stdout on one socket of ours
    // and its stderr on ours, and no other descriptor of this process. what names it in messages
    // ("The butteraugli worker"). Throws EInvalidGraphicOperation when it cannot be started.
    //
    // The child is killed by the kernel when this process ends, however it ends (killed, or with
    // the child stopped): it is started with the parent-death signal set, from one thread that
    // lives until the program ends, as that signal follows the thread that started the child.
    TChildProcess(std::string what, const std::string& program);
    // Kills the child if it still runs and reaps it: no path leaves a process or a zombie behind.
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Writes the parts in order. Throws as Receive does.
    void Send(std::initializer_list<std::span<const uint8_t>> parts, const TCancelFlag& cancel);
    // Reads exactly size bytes of what the child writes.
    //
    // Both look at the cancel flag every 10 ms or sooner: set, the child is killed and reaped and
    // EAbort is thrown. A child that ends, or ends its output, before the bytes are through is
    // waited for (10 s at most) and gives EInvalidGraphicOperation with a one-line message: how it
    // ended (a signal, a status other than 0), or that it ended in the middle of an exchange. After
    // any exception the child is of no further use.
    void Receive(void* to, size_t size, const TCancelFlag& cancel);
    // Gives the exchange that starts now (a Send and its Receives) until allowed from now. Past
    // it, the child is taken as hung: it is killed and reaped, and the waiting call throws
    // EInvalidGraphicOperation "<what> did not answer within N s". No deadline until this is
    // called.
    //
    // During an exchange the child's liveness is watched too, so that one that no longer runs
    // is ended within seconds, long before the deadline: a child the system shows as stopped
    // on StoppedLooks looks a second apart gives "<what> was stopped and was ended"; a child
    // that has sent heartbeats (workerprotocol.h) and sends none for HeartbeatSilenceMs gives
    // "<what> gave no sign of life for N s and was ended". A child that never sends one is
    // judged by the deadline alone.
    void StartExchange(std::chrono::milliseconds allowed);
    // Ends an exchange whose answer has been read in full: a child that wrote more than that is
    // killed and reaped, and EInvalidGraphicOperation "<what> wrote more than it was asked for"
    // is thrown.
    void EndExchange();
    // Whether the child is between exchanges as it should be: running, with nothing written that
    // was not read.
    bool Idle() const;
    // Sends the child SIGKILL without waiting for it to end; the destructor reaps it. Ending
    // several children, signal them all first: each then tears itself down beside the others.
    void Signal() const;

private:
    void Kill();  // SIGKILL and reap; nothing once reaped
    // The child ended its side: waits for it to end and throws what became of it.
    [[noreturn]] void Ended(const TCancelFlag& cancel);
    void ThrowIfCancelled(const TCancelFlag& cancel);
    // Waits up to 10 ms for the socket to be ready for events; returns what it is ready for.
    short Wait(short events, const TCancelFlag& cancel);

    // The liveness watch above, between two waits of an exchange.
    void WatchLiveness();

    std::string what_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    std::chrono::milliseconds allowed_{0};
    pid_t pid_ = -1;
    int socket_ = -1;
    int heartbeat_ = -1;  // our end of the child's heartbeat pipe
    bool beating_ = false;
    std::chrono::steady_clock::time_point lastBeat_, nextLook_;
    int stoppedLooks_ = 0;
};

inline constexpr int StoppedLooks = 3;
inline constexpr int HeartbeatSilenceMs = 6000;
