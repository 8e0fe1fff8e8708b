// How every launcher stops. SIGINT and SIGTERM are blocked by the main thread before it makes any
// thread, so every thread of the services and libraries inherits the mask and none of them ever
// takes a stop signal; the main thread takes them in wait(), with whatever periodic work the
// launcher does between them (heap snapshots), and a shutdown that a service asks for itself (a
// remote command, a replay that has ended) comes the same way, through request_stop().
//
// A stop signal that comes while the service is being made or started waits for wait(), which
// then returns at once. One that comes while the service stops (after wait() returned), a second
// Ctrl-C, is left blocked and goes with the process: the stop runs to its end and loses nothing
// the service still writes, and the exit status is the one of that stop. SIGKILL ends a stop that
// hangs.
#ifndef TOOLS_LAUNCHER_COMMON_STOP_SIGNALS_HPP
#define TOOLS_LAUNCHER_COMMON_STOP_SIGNALS_HPP

#include <signal.h>

#include <chrono>
#include <functional>

namespace launcher {

class StopSignals {
public:
    // What ended a wait.
    enum class Cause {
        Signal,    // SIGINT or SIGTERM (Stop::signal)
        Request,   // request_stop()
        Condition, // the wait's condition held
    };
    struct Stop {
        Cause cause;
        int signal; // SIGINT or SIGTERM for Cause::Signal, else 0
    };

    // Blocks the stop signals (and the signal request_stop() sends) in the calling thread: made
    // first thing in main, before anything makes a thread. ok() is false when the mask could not
    // be changed (errno says why).
    StopSignals();
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;
    bool ok() const { return ok_; }

    // Ends a wait of the process as a stop signal would, now or when it next waits (Cause::Request).
    // For any thread, a service's callback or a signal handler included (it only queues a
    // signal to the process).
    static void request_stop();

    // Waits on the calling thread (main) for a stop signal, a request, or `condition`. With a
    // tick above zero, `periodic` runs once per tick without a signal and `condition` is checked
    // before each tick (a condition that another thread makes true is seen within one tick);
    // without one the wait lasts until a signal or a request. An exception of `periodic` or
    // `condition` leaves the wait.
    Stop wait(std::chrono::milliseconds tick = std::chrono::milliseconds(0),
              const std::function<void()> &periodic = {}, const std::function<bool()> &condition = {});

    // Runs `phase` on the calling thread while another thread takes the stop signals and
    // requests: one that comes meanwhile runs `interrupt` on that thread (to cut short a start
    // that waits) and is kept, so that the next wait() returns it at once. An exception of
    // `phase` leaves, once that thread has ended.
    void during(const std::function<void()> &phase, const std::function<void()> &interrupt);

private:
    sigset_t signals_;
    bool ok_ = false;
    bool kept_ = false;
    Stop kept_stop_{Cause::Signal, 0};
};

} // namespace launcher

#endif
