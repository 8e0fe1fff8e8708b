// The launchers' stop signals (see stop_signals.hpp).
#include "stop_signals.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <thread>

namespace launcher {

namespace {

// request_stop() queues this signal to the process with kRequest; during() queues it to its own
// waiting thread with kWake to end that thread. A real-time signal: it is queued, never merged with
// a SIGINT or SIGTERM that waits, and nothing else in the launchers uses it.
int request_signal() { return SIGRTMIN; }
constexpr int kRequest = 1;
constexpr int kWake = 2;

bool is_wake(int signal, const siginfo_t &info)
{
    return signal == request_signal() && info.si_code == SI_QUEUE && info.si_value.sival_int == kWake;
}

StopSignals::Stop stop_of(int signal)
{
    return signal == request_signal() ? StopSignals::Stop{StopSignals::Cause::Request, 0}
                                      : StopSignals::Stop{StopSignals::Cause::Signal, signal};
}

} // namespace

StopSignals::StopSignals()
{
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, request_signal());
    const int rc = pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    ok_ = rc == 0;
    if (!ok_) errno = rc;
}

void StopSignals::request_stop()
{
    union sigval value;
    value.sival_int = kRequest;
    sigqueue(getpid(), request_signal(), value);
}

StopSignals::Stop StopSignals::wait(std::chrono::milliseconds tick, const std::function<void()> &periodic,
                                    const std::function<bool()> &condition)
{
    if (kept_) {
        kept_ = false;
        return kept_stop_;
    }
    const long long ms = tick.count();
    const struct timespec step = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    for (;;) {
        if (condition && condition()) {
            return {Cause::Condition, 0};
        }
        siginfo_t info{};
        const int signal = ms > 0 ? sigtimedwait(&signals_, &info, &step) : sigwaitinfo(&signals_, &info);
        if (signal > 0) {
            if (is_wake(signal, info)) continue; // meant for a during() that has ended
            return stop_of(signal);
        }
        if (errno == EAGAIN) {
            if (periodic) periodic();
        } else if (errno != EINTR) {
            // The set is fixed and valid: a wait that cannot be made is taken as a stop rather
            // than spun on.
            return {Cause::Signal, 0};
        }
    }
}

void StopSignals::during(const std::function<void()> &phase, const std::function<void()> &interrupt)
{
    bool taken = false;
    Stop stop{Cause::Signal, 0};
    std::thread waiter([&] {
        for (;;) {
            siginfo_t info{};
            const int signal = sigwaitinfo(&signals_, &info);
            if (signal < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (is_wake(signal, info)) return;
            // The first stop cuts the phase short; a later one while it ends changes nothing.
            if (!taken) {
                taken = true;
                stop = stop_of(signal);
                try {
                    if (interrupt) interrupt();
                } catch (...) {
                    // The phase goes on and ends by itself; the stop is kept all the same.
                }
            }
        }
    });
    // Ends the waiting thread on every way out of the phase: it takes the wake signal queued to it
    // alone before any stop signal queued to the process, which stays for wait().
    struct Ending {
        std::thread &thread;
        ~Ending()
        {
            union sigval value;
            value.sival_int = kWake;
            pthread_sigqueue(thread.native_handle(), request_signal(), value);
            thread.join();
        }
    };
    {
        const Ending ending{waiter};
        phase();
    }
    // Read once the thread has ended.
    if (taken && !kept_) {
        kept_ = true;
        kept_stop_ = stop;
    }
}

} // namespace launcher
