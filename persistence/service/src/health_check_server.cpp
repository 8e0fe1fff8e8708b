// The persistence service's TCP health check.
#include "persistence/service/health_check_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"
#include "persistence/common/log.h"

namespace {

constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_SERVICE;
// Pause after an accept failure that is not transient (out of descriptors, for example), so that a
// listening socket that stays readable does not keep the thread spinning.
constexpr int kAcceptFailurePauseMs = 100;

// State and stop flag are plain DDS_Long fields shared between the server thread and its
// controller, so they are accessed through these atomic helpers. Acquire here pairs with release
// in storeLong: what was written before the store is visible after the load.
DDS_Long loadLong(const DDS_Long *value)
{
    return __atomic_load_n(value, __ATOMIC_ACQUIRE);
}

void storeLong(DDS_Long *value, DDS_Long newValue)
{
    __atomic_store_n(value, newValue, __ATOMIC_RELEASE);
}

// Logs a failure of the operating system: the text, then the system's error text and number.
void logSystemFailure(const char *text, int error)
{
    // The buffer is bounded and snprintf cuts longer text, so a long system message cannot overrun
    // it.
    char detail[160];
    std::snprintf(detail, sizeof(detail), ": %s (errno %d)", std::strerror(error), error);
    PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_ss, text, detail);
}

void logInformation(const char *text)
{
    PERSISTENCELog_local(kSubmodule, &QEL_LOG_ANY_s, text);
}

// Closes *descriptor when open and marks it closed; a failure is logged with `failureText`.
void closeDescriptor(int *descriptor, const char *failureText)
{
    // Negative means closed, so a second call does nothing and cannot close a number the system
    // has since given to something else.
    if (*descriptor < 0) {
        return;
    }
    if (close(*descriptor) != 0) {
        logSystemFailure(failureText, errno);
    }
    *descriptor = -1;
}

// Opens, binds and listens on the server's socket; false (logged) on failure.
bool openListeningSocket(PERSISTENCEHealthCheckServer *self)
{
    // non-blocking, so that accept never waits for a connection that went away after the poll
    self->listeningSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The failure paths below return without closing the socket. It stays recorded in the server,
    // and PERSISTENCEHealthCheckServer_stop closes it.
    if (self->listeningSocket < 0) {
        logSystemFailure("create health check server socket", errno);
        return false;
    }
    // answered connections linger in TIME_WAIT on this side; without this a restart of the
    // server would fail to bind for a minute after any probe
    const int on = 1;
    if (setsockopt(self->listeningSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        // Not fatal: the server can still bind when the port is free, so the failure is only
        // logged.
        logSystemFailure("set SO_REUSEADDR on health check server socket", errno);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The cast loses nothing because creation accepts only 1 to 65535; 65536, for instance, would
    // become 0 and let the system choose a port.
    address.sin_port = htons(static_cast<uint16_t>(self->port));
    if (inet_pton(AF_INET, self->address, &address.sin_addr) != 1) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_s, "health check server address");
        return false;
    }
    if (bind(self->listeningSocket, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        logSystemFailure("bind health check server socket", errno);
        return false;
    }
    if (listen(self->listeningSocket, self->backlog) != 0) {
        logSystemFailure("health check server listen failed", errno);
        return false;
    }
    return true;
}

// Answers one accepted connection and closes it; nothing is read from it.
void answer(PERSISTENCEHealthCheckServer *self, int client)
{
    // The current flags are read first so that adding O_NONBLOCK keeps the others. Non-blocking
    // mode prevents a client that does not read from holding up the single server thread. If the
    // mode cannot be set, the response is sent all the same.
    const int flags = fcntl(client, F_GETFL, 0);
    if (flags < 0) {
        logSystemFailure("health check server fcntl F_GETFL failed", errno);
    } else if (fcntl(client, F_SETFL, flags | O_NONBLOCK) != 0) {
        logSystemFailure("health check server set O_NONBLOCK failed", errno);
    }
    const size_t length = std::strlen(self->response);
    // MSG_NOSIGNAL turns a client that has already gone into an error return; otherwise SIGPIPE
    // could end the whole process.
    if (send(client, self->response, length, MSG_NOSIGNAL) < 0) {
        logSystemFailure("health check server send failed", errno);
    } else {
        logInformation("health check response sent");
    }
    if (close(client) != 0) {
        logSystemFailure("health check server client socket close failed", errno);
    }
}

// Accepts the waiting connection and answers it. False when the thread is to end.
bool acceptOne(PERSISTENCEHealthCheckServer *self)
{
    // On Linux the accepted socket does not inherit O_NONBLOCK from the listening one, so answer()
    // sets it.
    const int client = accept4(self->listeningSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) {
        answer(self, client);
        return true;
    }
    // Saved at once, since later calls may overwrite errno.
    const int error = errno;
    // Once a stop is requested, an accept error is no longer of interest: the thread ends without
    // logging it.
    if (loadLong(&self->stopRequested)) {
        return false;
    }
    if (error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EINTR) {
        return true;  // the connection went away before it was taken
    }
    logSystemFailure("health check server accept failed", error);
    // With no descriptors, poll is a plain 100 ms sleep. It does not watch the wake pipe, so a
    // stop arriving now is noticed only after the pause.
    poll(nullptr, 0, kAcceptFailurePauseMs);
    return true;
}

// Writes one byte to the wake pipe with SIGPIPE blocked for the calling thread.
void wakeThread(PERSISTENCEHealthCheckServer *self)
{
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGPIPE);
    // Remembers whether the mask was really changed, so that only a successful change is undone.
    const bool masked = pthread_sigmask(SIG_BLOCK, &blocked, &previous) == 0;
    const unsigned char byte = 1;
    // The byte stays in the pipe until it is read, so the wake-up is not lost when the thread has
    // not reached poll yet.
    if (write(self->wakePipe[1], &byte, 1) < 0) {
        const int error = errno;
        if (error == EPIPE) {
            // consume the signal this write raised, so that it is not delivered once unblocked
            const timespec zero = {0, 0};
            // If the caller already had SIGPIPE blocked, restoring the mask delivers nothing, so
            // the pending signal is left for the caller.
            if (masked && !sigismember(&previous, SIGPIPE)) {
                // The zero timeout makes this return at once when no signal is pending.
                sigtimedwait(&blocked, nullptr, &zero);
            }
        } else {
            logSystemFailure("health check server wake pipe write failed", error);
        }
    }
    if (masked) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
}

}  // namespace

extern "C" {

// Checks port and address and builds a stopped server that owns copies of its strings. No socket
// is opened until start. A null address selects the default one, and null is returned, with a log
// entry, on any failure.
PERSISTENCEHealthCheckServer *PERSISTENCEHealthCheckServer_newWithAddress(DDS_Long port, const char *address)
{
    if (address == nullptr) {
        address = PERSISTENCE_HEALTH_CHECK_DEFAULT_ADDRESS;
    }
    in_addr parsed{};
    // The address is parsed only to validate it; the result is dropped and openListeningSocket
    // parses the stored text again. When both values are bad, the port is the one reported.
    if (port < 1 || port > 65535 || inet_pton(AF_INET, address, &parsed) != 1) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_s,
                             port < 1 || port > 65535 ? "health check port" : "health check server address");
        return nullptr;
    }
    PERSISTENCEHealthCheckServer *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct PERSISTENCEHealthCheckServer)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "health check server");
        return nullptr;
    }
    // A state of STOPPED lets the failure paths below call delete without going through stop.
    self->state = PERSISTENCE_HEALTH_CHECK_STATE_STOPPED;
    self->port = port;
    self->backlog = PERSISTENCE_HEALTH_CHECK_BACKLOG;
    self->stopRequested = 0;
    // The descriptors are set to -1 because 0 is a valid descriptor number that cleanup would
    // otherwise close.
    self->listeningSocket = -1;
    self->wakePipe[0] = -1;
    self->wakePipe[1] = -1;
    self->response = DDS_String_dup(PERSISTENCE_HEALTH_CHECK_RESPONSE);
    if (self->response == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "health check response string");
        PERSISTENCEHealthCheckServer_delete(self);
        return nullptr;
    }
    self->address = DDS_String_dup(address);
    if (self->address == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "health check server address");
        PERSISTENCEHealthCheckServer_delete(self);
        return nullptr;
    }
    return self;
}

PERSISTENCEHealthCheckServer *PERSISTENCEHealthCheckServer_new(DDS_Long port)
{
    return PERSISTENCEHealthCheckServer_newWithAddress(port, nullptr);
}

// Opens the socket, then the pipe, then starts the thread, so both descriptors exist before the
// loop polls them. A failed start leaves the state at STARTING with whatever was opened; a stop,
// or the delete that calls it, closes these and is required before another start.
DDS_Boolean PERSISTENCEHealthCheckServer_start(PERSISTENCEHealthCheckServer *self)
{
    if (self == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    if (loadLong(&self->state) != PERSISTENCE_HEALTH_CHECK_STATE_STOPPED) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "health check server is not stopped");
        return DDS_BOOLEAN_FALSE;
    }
    storeLong(&self->state, PERSISTENCE_HEALTH_CHECK_STATE_STARTING);
    if (!openListeningSocket(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    if (pipe2(self->wakePipe, O_CLOEXEC) != 0) {
        // Both ends are marked closed, so the cleanup in stop does not touch them.
        self->wakePipe[0] = -1;
        self->wakePipe[1] = -1;
        logSystemFailure("create health check server wake-up pipe", errno);
        return DDS_BOOLEAN_FALSE;
    }
    // Cleared before the thread exists; a value of 1 left by an earlier stop would end the loop at
    // once.
    storeLong(&self->stopRequested, 0);
    self->thread = QELOsapiJoinableThread_new(PERSISTENCE_HEALTH_CHECK_THREAD_NAME, QEL_OSAPI_THREAD_PRIORITY_DEFAULT,
                                              QEL_OSAPI_THREAD_OPTION_DEFAULT, QEL_OSAPI_THREAD_STACK_SIZE_DEFAULT,
                                              nullptr, PERSISTENCEHealthCheckServer_run, self);
    if (self->thread == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "health check server thread");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Thread body: waits for either a wake-up or a connection and answers connections one at a time.
// Leaving the loop does not change the state; that is done by stop, which also closes the
// descriptors after joining.
void *PERSISTENCEHealthCheckServer_run(void *server)
{
    auto *self = static_cast<PERSISTENCEHealthCheckServer *>(server);
    DDS_Long starting = PERSISTENCE_HEALTH_CHECK_STATE_STARTING;
    // a stop that came first keeps its state
    __atomic_compare_exchange_n(&self->state, &starting, PERSISTENCE_HEALTH_CHECK_STATE_RUNNING, false,
                                __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    char text[64];
    std::snprintf(text, sizeof(text), "Health check server running on port %d\n", static_cast<int>(self->port));
    logInformation(text);
    // poll rather than select: a descriptor number above FD_SETSIZE cannot overflow anything
    while (!loadLong(&self->stopRequested)) {
        pollfd fds[2] = {{self->wakePipe[0], POLLIN, 0}, {self->listeningSocket, POLLIN, 0}};
        const int ready = poll(fds, 2, PERSISTENCE_HEALTH_CHECK_WAIT_MS);
        // The timeout only leads back to the stop flag, which bounds the wait even if the wake
        // byte could not be written.
        if (ready == 0) {
            continue;
        }
        if (ready < 0) {
            const int error = errno;
            if (error == EINTR) {
                // An interrupted wait is no failure, and the loop condition checks the stop flag
                // again.
                continue;
            }
            if (!loadLong(&self->stopRequested)) {
                logSystemFailure("health check server select error", error);
            }
            break;
        }
        // the pipe first: a stop is honoured before a waiting connection
        if (fds[0].revents != 0) {
            unsigned char byte = 0;
            if (read(self->wakePipe[0], &byte, 1) < 0) {
                logSystemFailure("health check server wake pipe read failed", errno);
            }
            break;
        }
        if ((fds[1].revents & (POLLERR | POLLNVAL)) != 0) {
            if (!loadLong(&self->stopRequested)) {
                // poll reports these conditions in revents and not in errno, so a matching error
                // number is chosen: EBADF for an invalid descriptor, EIO for the rest.
                logSystemFailure("health check server select error", fds[1].revents & POLLNVAL ? EBADF : EIO);
            }
            break;
        }
        if ((fds[1].revents & POLLIN) != 0 && !acceptOne(self)) {
            break;
        }
    }
    logInformation("health check server stopped");
    return nullptr;
}

// Raises the stop flag, wakes and joins the thread, and only then closes the descriptors, because
// the thread polls them until it ends. It also cleans up after a failed start, where no thread
// exists, and a repeated call on a stopped server finds nothing left to close.
DDS_Boolean PERSISTENCEHealthCheckServer_stop(PERSISTENCEHealthCheckServer *self)
{
    if (self == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    // The flag goes first, so a thread woken for any reason already finds it set.
    storeLong(&self->stopRequested, 1);
    storeLong(&self->state, PERSISTENCE_HEALTH_CHECK_STATE_STOPPING);
    if (self->thread != nullptr) {
        if (self->wakePipe[1] >= 0) {
            wakeThread(self);
        }
        // A local keeps the pointer for the join while the field is cleared, so no later stop
        // joins the same record again.
        QELOsapiJoinableThread *thread = self->thread;
        // the platform frees the thread record whatever the outcome
        self->thread = nullptr;
        if (!QELOsapiJoinableThread_stopAndDelete(thread, PERSISTENCE_HEALTH_CHECK_JOIN_TIMEOUT_MS)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "health check server thread");
            // The descriptors stay open and the state stays STOPPING, since the thread may not
            // have ended and could still be using them.
            return DDS_BOOLEAN_FALSE;
        }
    }
    closeDescriptor(&self->listeningSocket, "health check server socket close failed during cleanup");
    closeDescriptor(&self->wakePipe[0], "health check server wake pipe read close failed during cleanup");
    closeDescriptor(&self->wakePipe[1], "health check server wake pipe write close failed during cleanup");
    storeLong(&self->state, PERSISTENCE_HEALTH_CHECK_STATE_STOPPED);
    return DDS_BOOLEAN_TRUE;
}

// Stops the server when needed, then frees its strings and the record. Null is accepted and
// ignored.
void PERSISTENCEHealthCheckServer_delete(PERSISTENCEHealthCheckServer *self)
{
    if (self == nullptr) {
        return;
    }
    if (loadLong(&self->state) != PERSISTENCE_HEALTH_CHECK_STATE_STOPPED && !PERSISTENCEHealthCheckServer_stop(self)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "shutdown health check server");
        // Nothing is freed when the stop failed, because a thread that is still running reads this
        // record.
        return;
    }
    DDS_String_free(self->response);
    DDS_String_free(self->address);
    QELOsapiHeap_freeStructure(self);
}

// A null server reads as STOPPED, so callers need no test of their own. The value may change right
// after it is returned.
DDS_Long PERSISTENCEHealthCheckServer_getState(const PERSISTENCEHealthCheckServer *self)
{
    return self != nullptr ? loadLong(&self->state) : PERSISTENCE_HEALTH_CHECK_STATE_STOPPED;
}

}  // extern "C"
