// Logger: modules and masks, line formatting, output device, activity context, last errors.
#include "vesk/core/log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <pthread.h>
#include <sched.h>
#include <sys/time.h>
#include <unistd.h>

#include "vesk/core/string_util.h"
#include "vesk/core/thread.h"

extern "C" {
// Turns each row of the table into one constant template object with its code and format.
#define QEL_LOG_DEFINE_TEMPLATE_(name, code, format) const QELLogMessageTemplate name = {code, format};
QEL_LOG_GENERIC_TEMPLATE_TABLE(QEL_LOG_DEFINE_TEMPLATE_)
#undef QEL_LOG_DEFINE_TEMPLATE_

VESKCORE_API QELLogModule QELLog_g_coreModule = {"CORE", 0x10000, QEL_LOG_SERVICE_KIND_MIDDLEWARE,
                                                 QEL_LOG_VERBOSITY_ERROR, 0xFFFFFFFFu, nullptr,
                                                 QEL_LOG_VERBOSITY_ERROR};
// For each service kind, the union of the levels that the taps ask for. recomputeTapMasksLocked()
// writes it and tapMaskOf() reads it without a lock, both through atomic builtins because the
// array itself holds plain integers.
VESKCORE_API DDS_UnsignedLong QELLog_g_tapMaskByServiceKind[QEL_LOG_SERVICE_KIND_MAX] = {};
}

// One slot of the fixed tap table. QELLog_addTap() fills it and QELLog_removeTap() frees it under
// tapMutex, while deliverToTaps() reads it without any lock; the order of the stores to function
// and running is what keeps the two sides apart.
struct QELLogTap {
    std::atomic<QELLogTapFunction> function{nullptr};  // null: slot free
    void *data = nullptr;
    std::atomic<DDS_UnsignedLong> masks[QEL_LOG_SERVICE_KIND_MAX] = {};
    std::atomic<int> running{0};                        // calls in progress
};

namespace {

// Limit in bytes for each of a thread's two last-error queues; appendLastError() drops the oldest
// lines beyond it.
constexpr size_t kLastErrorsMax = 4096;
// Size of the stored activity entries and also of the buffers their joined text is built in. The
// joined text always fits: each entry's terminator makes room for one separator or the final null.
// "ab" and "c" take 3 + 2 bytes, and "ab|c" with its null takes 5.
constexpr size_t kContextBufferSize = 2048;

// State shared by all threads. Each mutex guards its own group: the module list and verbosities,
// the output, the fatal listener, the taps. Where two are needed, tapMutex is taken before
// registryMutex; the opposite order could deadlock. The atomics are read on the logging path
// without a lock.
struct LoggerState {
    std::mutex registryMutex;
    QELLogModule *modules = nullptr;
    // Kept per kind, besides the masks in the modules, so that a module registered later starts
    // with the level set earlier.
    std::atomic<DDS_UnsignedLong> verbosity[QEL_LOG_SERVICE_KIND_MAX];

    std::mutex outputMutex;
    std::atomic<DDS_UnsignedLong> printFormat{QEL_LOG_PRINT_FORMAT_DEFAULT};
    std::atomic<DDS_UnsignedLong> categoryMask{0};
    // At most one of device and file is set, because closeOutputLocked() clears both before either
    // is stored. With neither, lines go to standard error.
    VESK_Config_LoggerDevice *device = nullptr;
    FILE *file = nullptr;

    std::mutex fatalMutex;
    QELLogOnFatalErrorListener fatalListener = nullptr;
    void *fatalListenerData = nullptr;

    std::mutex tapMutex;  // adding, changing and removing taps
    QELLogTap taps[QEL_LOG_TAP_MAX];
    std::atomic<DDS_UnsignedLong> anyTapLevels{0};  // union of every tap mask of every kind

    // The verbosity array has no initializer of its own, so each kind gets its starting level
    // here, before any module can copy it.
    LoggerState()
    {
        for (auto &v : verbosity) {
            v.store(QEL_LOG_VERBOSITY_ERROR, std::memory_order_relaxed);
        }
    }
};

// Built on first use, so it also works from static constructors such as the one that registers the
// core module.
LoggerState &state()
{
    static LoggerState *s = new LoggerState();  // never destroyed: logging may happen at exit
    return *s;
}

// A thread's nested activity descriptions, stored one behind the other in buffer, each with its
// terminator. The first stored entries have a start in offsets; deeper ones are only counted, so
// that enter and leave stay balanced.
struct ActivityContext {
    char buffer[kContextBufferSize];
    size_t offsets[QEL_OSAPI_ACTIVITY_CONTEXT_MAX_DEPTH];
    DDS_Long depth = 0;   // entries pushed (may exceed the stored ones)
    DDS_Long stored = 0;  // entries with text in buffer
    // Bytes taken in buffer, terminators included; the next entry starts here.
    size_t used = 0;
};

// What a tap message is built in, per thread: no allocation per message.
struct TapScratch {
    char text[QEL_LOG_TAP_TEXT_MAX];
    char context[kContextBufferSize];
    char threadName[32];
};

// Everything the logger keeps for one thread. It is touched by its own thread only and so needs no
// lock.
struct ThreadLogState {
    ActivityContext context;
    std::string lastErrors;
    std::string lastErrorTexts;  // the same messages without the function names
    std::string workerName;  // name of the associated logger worker ("" when none)
    int tapsMuted = 0;       // > 0: inside a tap call, or muted by QELLog_muteTapsOnCurrentThread
    // Tells whether osName holds the current name; QELLog_threadNameChangedI() resets it to force
    // a new query.
    bool osNameKnown = false;
    char osName[32] = "";
    TapScratch *tapScratch = nullptr;  // allocated at the first tapped message of the thread
    ~ThreadLogState() { delete tapScratch; }
};

ThreadLogState &threadState()
{
    static thread_local ThreadLogState s;
    return s;
}

// Puts the core module on the list during static initialization, which gives it its verbosity and
// its wanted mask like any other module.
struct RegisterCoreModule {
    RegisterCoreModule() { QELLogModule_register(&QELLog_g_coreModule); }
} g_registerCoreModule;

const char *levelName(DDS_UnsignedLong level)
{
    return QELLog_levelName(level);
}

// Name and service kind of a registered module (null and the middleware kind when unknown).
const char *moduleNameById(DDS_UnsignedLong moduleId, DDS_Long *serviceKind = nullptr)
{
    if (serviceKind != nullptr) {
        *serviceKind = QEL_LOG_SERVICE_KIND_MIDDLEWARE;
    }
    // Id 0 stands for no module, so the lock and the search are saved.
    if (moduleId == 0) {
        return nullptr;
    }
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.registryMutex);
    // Newly registered modules go to the front, so with equal ids the latest one is found.
    for (QELLogModule *m = s.modules; m != nullptr; m = m->next) {
        if (m->moduleId == moduleId) {
            if (serviceKind != nullptr) {
                *serviceKind = m->serviceKind;
            }
            // The caller uses this pointer after the lock is released, so the name has to outlive
            // the messages that carry it.
            return m->name;
        }
    }
    return nullptr;
}

// Declared separately because GCC does not take this attribute on a definition; it makes the
// compiler check the arguments against the format.
void appendf(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string &out, const char *format, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n > 0) {
        // vsnprintf returns the length the full text would have had, not what it wrote. A piece of
        // 300 characters is therefore cut to the 255 that are in buf.
        out.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
    }
}

// Appends the formatted text at its full length. A first try goes to a stack buffer; longer text
// is formatted again straight into the string. ap may be used up afterwards, so a caller that
// needs it again has to pass a copy.
void formatText(std::string &out, const char *format, va_list ap)
{
    char buf[1024];
    va_list copy;
    // A va_list can be walked only once, and the second pass below still needs ap.
    va_copy(copy, ap);
    int n = vsnprintf(buf, sizeof buf, format, copy);
    va_end(copy);
    if (n < 0) {
        out.append("(formatting failure)");
        return;
    }
    if (static_cast<size_t>(n) < sizeof buf) {
        out.append(buf, static_cast<size_t>(n));
        return;
    }
    size_t start = out.size();
    // One byte more than the text, because vsnprintf also writes a terminator. For 2000 characters
    // the string grows by 2001 and is then cut back by one.
    out.resize(start + static_cast<size_t>(n) + 1);
    vsnprintf(&out[start], static_cast<size_t>(n) + 1, format, ap);
    out.resize(start + static_cast<size_t>(n));
}

// Adds one message, ended by exactly one newline if it had none, and trims the queue from the
// front when it passes the limit.
void appendLastError(std::string &q, const std::string &text)
{
    q.append(text);
    if (q.empty() || q.back() != '\n') {
        q.push_back('\n');
    }
    if (q.size() > kLastErrorsMax) {
        // keep the most recent messages, cut at a line boundary
        size_t cut = q.size() - kLastErrorsMax;
        size_t nl = q.find('\n', cut);
        // With 5000 bytes queued, cut is 904; if the next newline is at 950, 951 bytes go and 4049
        // remain, starting with a whole line.
        q.erase(0, nl == std::string::npos ? cut : nl + 1);
    }
}

// Keeps a message in both queues: as "function:text" and as the text alone.
void recordLastError(const char *function, const std::string &text)
{
    ThreadLogState &state = threadState();
    appendLastError(state.lastErrors,
                    function != nullptr && function[0] != '\0' ? std::string(function) + ":" + text : text);
    appendLastError(state.lastErrorTexts, text);
}

// Sends a finished line to the device, else to the file, else to standard error. The lock is held
// through the write, so lines of different threads do not mix and the output cannot be replaced or
// closed meanwhile. textStart tells a device where the message begins behind the prefix.
void writeLine(const std::string &line, DDS_UnsignedLong level, DDS_UnsignedLong moduleId, DDS_UnsignedLong messageId,
               size_t textStart = 0)
{
    // A device that logs from its own write would wait for the output lock it holds: such lines go
    // straight to standard error.
    static thread_local bool writingToDevice = false;
    if (writingToDevice) {
        fwrite(line.data(), 1, line.size(), stderr);
        return;
    }
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.outputMutex);
    // A device takes the place of the file and of standard error even when it has no write
    // function; the line is then dropped.
    if (s.device != nullptr) {
        if (s.device->write != nullptr) {
            // The message points into line, so it is valid only until write returns.
            VESK_Config_LogMessage m{line.c_str(), level, moduleId, messageId, DDS_BOOLEAN_FALSE,
                                     static_cast<DDS_UnsignedLong>(std::min(textStart, line.size()))};
            writingToDevice = true;
            s.device->write(s.device, &m);
            writingToDevice = false;
        }
        return;
    }
    FILE *out = s.file != nullptr ? s.file : stderr;
    fwrite(line.data(), 1, line.size(), out);
    // File lines are flushed one by one, so that a crash of the process does not lose them in the
    // buffer. On standard error only the severe levels force a flush.
    if (s.file != nullptr || (level & (QEL_LOG_BIT_FATAL | QEL_LOG_BIT_EXCEPTION))) {
        fflush(out);
    }
}

// The bit mask keeps an odd kind inside the array; it leaves valid kinds unchanged only as long as
// QEL_LOG_SERVICE_KIND_MAX is a power of two.
inline DDS_UnsignedLong tapMaskOf(DDS_Long serviceKind)
{
    return __atomic_load_n(
        &QELLog_g_tapMaskByServiceKind[static_cast<DDS_UnsignedLong>(serviceKind) & (QEL_LOG_SERVICE_KIND_MAX - 1)],
        __ATOMIC_RELAXED);
}

// Levels kept in the calling thread's last-error queue whatever the verbosity.
constexpr DDS_UnsignedLong kLastErrorLevels = QEL_LOG_BIT_FATAL | QEL_LOG_BIT_EXCEPTION;

// The module's verbosity joined with the taps' mask of its kind and the levels of the last-error
// queue: what its callers test.
void updateWantedMask(QELLogModule *m)
{
    // To be called with registryMutex held: the parts are read and then stored as one value, and
    // two updates at once could leave a mask built from old parts.
    __atomic_store_n(&m->wantedMask,
                     __atomic_load_n(&m->instrumentationMask, __ATOMIC_RELAXED) | tapMaskOf(m->serviceKind) |
                         kLastErrorLevels,
                     __ATOMIC_RELAXED);
}

// Recomputes the per-kind union of the tap masks and the modules' wanted masks (tapMutex held).
void recomputeTapMasksLocked(LoggerState &s)
{
    DDS_UnsignedLong any = 0;
    for (int kind = 0; kind < QEL_LOG_SERVICE_KIND_MAX; ++kind) {
        DDS_UnsignedLong mask = 0;
        for (QELLogTap &t : s.taps) {
            if (t.function.load(std::memory_order_relaxed) != nullptr) {
                // Masks are joined bit by bit: if one tap asks for 3 and another for 4, the kind
                // gets 7. That is why deliverToTaps() tests each tap's own mask again.
                mask |= t.masks[kind].load(std::memory_order_relaxed);
            }
        }
        __atomic_store_n(&QELLog_g_tapMaskByServiceKind[kind], mask, __ATOMIC_RELAXED);
        any |= mask;
    }
    s.anyTapLevels.store(any, std::memory_order_relaxed);
    // Taken only after the new tap masks are stored. A module registered before this point is on
    // the list and gets updated below; one registered later reads the new masks itself.
    std::lock_guard<std::mutex> lock(s.registryMutex);
    for (QELLogModule *m = s.modules; m != nullptr; m = m->next) {
        updateWantedMask(m);
    }
}

inline bool tapsWant(DDS_Long serviceKind, DDS_UnsignedLong level)
{
    return (tapMaskOf(serviceKind) & level) != 0;
}

// The name of the associated worker comes first, then the system's name for the thread, which is
// asked for once and cached. The pointer leads into the thread's state and holds until the name
// changes.
const char *currentThreadName(ThreadLogState &t)
{
    if (!t.workerName.empty()) {
        return t.workerName.c_str();
    }
    if (!t.osNameKnown) {
        QELOsapiThread_getCurrentThreadName(t.osName, sizeof t.osName);
        t.osNameKnown = true;
    }
    return t.osName;
}

// Builds the tap message (without allocating after the thread's first one) and calls every tap
// whose mask of the module's kind has the level.
void deliverToTaps(const char *moduleName, DDS_UnsignedLong moduleId, DDS_Long serviceKind, DDS_UnsignedLong level,
                   const char *file, DDS_Long line, const char *function, const QELLogMessageTemplate *tmpl,
                   va_list ap)
{
    ThreadLogState &t = threadState();
    // Stops a tap that logs from calling the taps again without end.
    if (t.tapsMuted > 0) {
        return;
    }
    if (t.tapScratch == nullptr) {
        // Without memory the tap message is dropped quietly; reporting it here would lead back
        // into the logger.
        t.tapScratch = new (std::nothrow) TapScratch();
        if (t.tapScratch == nullptr) {
            return;
        }
    }
    TapScratch &scratch = *t.tapScratch;
    QELLogTapMessage m{};
    m.level = level;
    m.moduleId = moduleId;
    m.moduleName = moduleName != nullptr ? moduleName : "";
    m.serviceKind = serviceKind;
    m.messageId = tmpl != nullptr ? tmpl->code : 0;
    scratch.text[0] = '\0';
    size_t length = 0;
    if (tmpl != nullptr && tmpl->format != nullptr) {
        // This uses up ap, so callers deliver to the taps last and print from copies.
        int n = vsnprintf(scratch.text, sizeof scratch.text, tmpl->format, ap);
        if (n < 0) {
            snprintf(scratch.text, sizeof scratch.text, "(formatting failure)");
            length = strlen(scratch.text);
        } else if (static_cast<size_t>(n) >= sizeof scratch.text) {
            // The mark replaces the last characters of the cut text. With a 512-byte buffer and a
            // 3-character mark, length is 511, the mark lands on 508 to 510, and the extra byte
            // copied puts the null at 511.
            const size_t mark = sizeof(QEL_LOG_TAP_CUT_MARK) - 1;
            length = sizeof scratch.text - 1;
            memcpy(scratch.text + length - mark, QEL_LOG_TAP_CUT_MARK, mark + 1);
            m.textCut = DDS_BOOLEAN_TRUE;
        } else {
            length = static_cast<size_t>(n);
        }
    }
    // The message points into buffers of this thread that the next message overwrites, so a tap
    // has to copy what it wants to keep.
    m.text = scratch.text;
    m.textLength = static_cast<DDS_UnsignedLong>(length);
    m.threadName = currentThreadName(t);
    m.activityContext = t.context.stored > 0 ? QELOsapiActivityContext_getText(scratch.context, sizeof scratch.context)
                                             : "";
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    m.timeSec = static_cast<DDS_LongLong>(now.tv_sec);
    m.timeNanosec = static_cast<DDS_UnsignedLong>(now.tv_nsec);
    m.file = file;
    m.line = line;
    m.function = function;

    LoggerState &s = state();
    const DDS_Long kind = static_cast<DDS_Long>(static_cast<DDS_UnsignedLong>(serviceKind) & (QEL_LOG_SERVICE_KIND_MAX - 1));
    ++t.tapsMuted;  // what a tap logs reaches the console only
    // The taps run on the logging thread and without tapMutex, so a tap may change masks. A slow
    // one holds up the code that logged.
    for (QELLogTap &tap : s.taps) {
        // A cheap first test without touching the counter; the value that counts is read again
        // below.
        if ((tap.masks[kind].load(std::memory_order_relaxed) & level) == 0 ||
            tap.function.load(std::memory_order_relaxed) == nullptr) {
            continue;
        }
        // Announce the call, then check again that the tap is still there: a removal clears the
        // function first and then waits until no call runs.
        tap.running.fetch_add(1, std::memory_order_seq_cst);
        QELLogTapFunction fn = tap.function.load(std::memory_order_seq_cst);
        if (fn != nullptr) {
            fn(tap.data, &m);
        }
        // Released after the call, so that a removal which sees zero also sees everything the tap
        // did.
        tap.running.fetch_sub(1, std::memory_order_release);
    }
    --t.tapsMuted;
}

// Hands a fatal message to the fatal-error listener, if one is set.
void notifyFatal(const char *message)
{
    LoggerState &s = state();
    QELLogOnFatalErrorListener listener;
    void *data;
    {
        // The pair is copied under the lock and called after it, so the listener may log or
        // replace itself without waiting for a lock its own thread holds.
        std::lock_guard<std::mutex> lock(s.fatalMutex);
        listener = s.fatalListener;
        data = s.fatalListenerData;
    }
    if (listener != nullptr) {
        listener(data, message);
    }
}

// Builds the whole line in one string, prefix parts first in the order of the tests below, and
// writes it in one go. It does not test the verbosity: that is up to the callers. ap is used up.
void printMessage(const char *moduleName, DDS_UnsignedLong moduleId, DDS_UnsignedLong level, const char *file,
                  DDS_Long line, const char *function, const QELLogMessageTemplate *tmpl, va_list ap)
{
    // Read once, so that a change made meanwhile cannot mix two formats in one line.
    const DDS_UnsignedLong format = state().printFormat.load(std::memory_order_relaxed);
    std::string out;
    out.reserve(256);
    if (format & QEL_LOG_PRINT_FORMAT_BIT_TIMESTAMP) {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        struct tm tmv;
        localtime_r(&tv.tv_sec, &tmv);
        char ts[64];
        strftime(ts, sizeof ts, "%Y-%m-%d %H:%M:%S", &tmv);
        // The microseconds are padded to six digits: 1234 must appear as .001234, not as .1234.
        appendf(out, "%s.%06ld ", ts, static_cast<long>(tv.tv_usec));
    }
    if (format & QEL_LOG_PRINT_FORMAT_BIT_HOST) {
        // gethostname need not terminate a name it cuts. The zeroed array and the length one short
        // keep a null at the end.
        char host[256] = "";
        gethostname(host, sizeof host - 1);
        appendf(out, "%s ", host);
    }
    if (format & QEL_LOG_PRINT_FORMAT_BIT_PROCESS_ID) {
        appendf(out, "pid=%ld ", static_cast<long>(getpid()));
    }
    if (format & QEL_LOG_PRINT_FORMAT_BIT_THREAD_NAME) {
        const std::string &worker = threadState().workerName;
        if (!worker.empty()) {
            out.push_back('[');
            out.append(worker);
            out.append("] ");
        } else {
            char name[32];
            QELOsapiThread_getCurrentThreadName(name, sizeof name);
            appendf(out, "[%s] ", name);
        }
    }
    if (format & QEL_LOG_PRINT_FORMAT_BIT_THREAD_ID) {
        appendf(out, "tid=%#llx ", static_cast<unsigned long long>(QELOsapiThread_getCurrentThreadID()));
    }
    if ((format & QEL_LOG_PRINT_FORMAT_BIT_MODULE) && moduleName != nullptr) {
        appendf(out, "%s ", moduleName);
    }
    if (format & QEL_LOG_PRINT_FORMAT_BIT_LEVEL) {
        appendf(out, "%s ", levelName(level));
    }
    if ((format & QEL_LOG_PRINT_FORMAT_BIT_MESSAGE_ID) && tmpl != nullptr) {
        // The width of 10 includes the 0x, so a code of 0x1a is shown as 0x0000001a.
        appendf(out, "[%#010x] ", static_cast<unsigned>(tmpl->code));
    }
    if (format & QEL_LOG_PRINT_FORMAT_BIT_CONTEXT) {
        ActivityContext &c = threadState().context;
        if (c.stored > 0) {
            char ctx[kContextBufferSize];
            QELOsapiActivityContext_getText(ctx, sizeof ctx);
            out.push_back('[');
            out.append(ctx);
            out.append("] ");
        }
    }
    if ((format & QEL_LOG_PRINT_FORMAT_BIT_LOCATION) && file != nullptr) {
        // Only the last path component is shown: /a/b/log.cpp gives log.cpp.
        const char *base = strrchr(file, '/');
        appendf(out, "%s:%d ", base != nullptr ? base + 1 : file, static_cast<int>(line));
    }
    if ((format & QEL_LOG_PRINT_FORMAT_BIT_FUNCTION) && function != nullptr && function[0] != '\0') {
        appendf(out, "%s:", function);
    }
    // Marks the end of the prefix. The last-error queues take the line from here on, and devices
    // receive this offset.
    const size_t textStart = out.size();
    if (format & QEL_LOG_PRINT_FORMAT_BIT_TEXT) {
        if (tmpl != nullptr && tmpl->format != nullptr) {
            formatText(out, tmpl->format, ap);
        }
    }
    // A newline is added only when the text does not bring its own, so there are no blank lines.
    if ((format & QEL_LOG_PRINT_FORMAT_BIT_NEWLINE) && (out.empty() || out.back() != '\n')) {
        out.push_back('\n');
    }
    if (level & (QEL_LOG_BIT_FATAL | QEL_LOG_BIT_EXCEPTION)) {
        std::string text = out.substr(textStart);
        if (text.empty() && tmpl != nullptr && tmpl->format != nullptr) {
            text = tmpl->format;
        }
        recordLastError(function, text);
    }
    writeLine(out, level, moduleId, tmpl != nullptr ? tmpl->code : 0, textStart);
    // The listener comes last because it may end the process; by then the line has reached the
    // device or been flushed.
    if (level & QEL_LOG_BIT_FATAL) {
        notifyFatal(out.c_str());
    }
}

// A fatal message that the verbosity leaves out: not written, but kept in the last-error queue
// and handed to the fatal-error listener all the same (the process must not go on unaware).
void noteUnwrittenFatal(const char *function, const QELLogMessageTemplate *tmpl, va_list ap)
{
    std::string text;
    if (tmpl != nullptr && tmpl->format != nullptr) {
        formatText(text, tmpl->format, ap);
    }
    // The text is recorded without a prefix, as printMessage() does, and the function name is
    // passed apart since one of the two queues leaves it out.
    recordLastError(function, text);
    const std::string line = function != nullptr && function[0] != '\0' ? std::string(function) + ":" + text : text;
    notifyFatal(line.c_str());
}

// Writes the text as it is: no prefix, no added newline, no test of a mask, nothing for the
// last-error queues or the taps. The level and module id are only handed on to the device, with
// message id 0.
DDS_Boolean printRaw(const char *format, va_list ap, DDS_Long level, DDS_UnsignedLong moduleId)
{
    if (format == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    std::string out;
    formatText(out, format, ap);
    writeLine(out, static_cast<DDS_UnsignedLong>(level), moduleId, 0);
    return DDS_BOOLEAN_TRUE;
}

// Sets the level for a kind, for modules to come and for those already registered; a mask set on a
// single module of that kind is overwritten. The kind indexes an array, so the caller has to check
// its range.
void applyVerbosity(DDS_Long kind, DDS_UnsignedLong mask)
{
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.registryMutex);
    s.verbosity[kind].store(mask, std::memory_order_relaxed);
    for (QELLogModule *m = s.modules; m != nullptr; m = m->next) {
        if (m->serviceKind == kind) {
            __atomic_store_n(&m->instrumentationMask, mask, __ATOMIC_RELAXED);
            updateWantedMask(m);
        }
    }
}

}  // namespace

// Only a handle for the public functions, which test it for null; the settings themselves are in
// LoggerState.
struct VESK_Config_Logger {
    int unused;
};

// Carries a thread name to be shown in place of the system's. It has no tie to a thread until it
// is associated with one.
struct ADVLOGLoggerWorker {
    std::string name;
};
static VESK_Config_Logger g_loggerInstance;

extern "C" {

// Links the module into the list through its own next field, so the object has to stay alive until
// it is unregistered. Its instrumentation mask is replaced by the verbosity of its kind.
VESKCORE_API void QELLogModule_register(QELLogModule *module)
{
    if (module == nullptr) {
        return;
    }
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.registryMutex);
    for (QELLogModule *m = s.modules; m != nullptr; m = m->next) {
        // Linking a module twice would make its next field point back into the list, and each walk
        // over it would go round for ever.
        if (m == module) {
            return;
        }
    }
    DDS_Long kind = module->serviceKind;
    // A module with a kind outside the range keeps the mask it came with.
    if (kind >= 0 && kind < QEL_LOG_SERVICE_KIND_MAX) {
        __atomic_store_n(&module->instrumentationMask, s.verbosity[kind].load(std::memory_order_relaxed),
                         __ATOMIC_RELAXED);
    }
    updateWantedMask(module);
    module->next = s.modules;
    s.modules = module;
}

// An unknown module is ignored. One that is removed keeps its last masks but no longer follows
// changes of verbosity or taps.
VESKCORE_API void QELLogModule_unregister(QELLogModule *module)
{
    if (module == nullptr) {
        return;
    }
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.registryMutex);
    // Walks over the links instead of the modules, so the head of the list needs no case of its
    // own.
    for (QELLogModule **p = &s.modules; *p != nullptr; p = &(*p)->next) {
        if (*p == module) {
            *p = module->next;
            module->next = nullptr;
            return;
        }
    }
}

VESKCORE_API void QELLogModule_setInstrumentationMask(QELLogModule *module, DDS_UnsignedLong mask)
{
    if (module != nullptr) {
        // Under the registry lock, like the taps' updates of the wanted mask.
        std::lock_guard<std::mutex> lock(state().registryMutex);
        __atomic_store_n(&module->instrumentationMask, mask, __ATOMIC_RELAXED);
        updateWantedMask(module);
    }
}

// Unlike the instrumentation mask, this one does not enter the wanted mask, so a single atomic
// store is enough and no lock is taken.
VESKCORE_API void QELLogModule_setSubmoduleMask(QELLogModule *module, DDS_UnsignedLong mask)
{
    if (module != nullptr) {
        __atomic_store_n(&module->submoduleMask, mask, __ATOMIC_RELAXED);
    }
}

// Decides where a message goes: console, last-error queues, fatal listener, taps. Say the module's
// mask is 3 and the message has bit 4, which is no last-error level. If a tap wants it, only the
// taps get it; if none does, the caller printed without testing and the line is written.
VESKCORE_API void QELLogModule_vprint(const QELLogModule *module, DDS_UnsignedLong level, const char *file,
                                      DDS_Long line, const char *function, const QELLogMessageTemplate *tmpl,
                                      va_list ap)
{
    const char *name = module != nullptr ? module->name : nullptr;
    const DDS_UnsignedLong id = module != nullptr ? module->moduleId : 0;
    const DDS_Long kind = module != nullptr ? module->serviceKind : QEL_LOG_SERVICE_KIND_MIDDLEWARE;
    const bool tapped = tapsWant(kind, level);
    // Callers test before printing; a message that passed only because a tap or the last-error
    // queue wants it is not written to the console (callers that print without testing keep
    // their lines). An error below the verbosity still goes to the last-error queue.
    const bool verbose = module == nullptr || (__atomic_load_n(&module->instrumentationMask, __ATOMIC_RELAXED) & level) != 0;
    if (verbose || (!tapped && (level & kLastErrorLevels) == 0)) {
        // The arguments may be needed again for the taps, so each branch works on a copy and ap
        // itself is left for the delivery at the end.
        va_list copy;
        va_copy(copy, ap);
        printMessage(name, id, level, file, line, function, tmpl, copy);
        va_end(copy);
    } else if ((level & QEL_LOG_BIT_FATAL) != 0) {
        va_list copy;
        va_copy(copy, ap);
        noteUnwrittenFatal(function, tmpl, copy);
        va_end(copy);
    } else if ((level & kLastErrorLevels) != 0 && tmpl != nullptr && tmpl->format != nullptr) {
        va_list copy;
        va_copy(copy, ap);
        std::string text;
        formatText(text, tmpl->format, copy);
        va_end(copy);
        recordLastError(function, text);
    }
    if (tapped) {
        deliverToTaps(name, id, kind, level, file, line, function, tmpl, ap);
    }
}

VESKCORE_API void QELLogModule_print(const QELLogModule *module, DDS_UnsignedLong level, const char *file,
                                     DDS_Long line, const char *function, const QELLogMessageTemplate *tmpl, ...)
{
    va_list ap;
    va_start(ap, tmpl);
    QELLogModule_vprint(module, level, file, line, function, tmpl, ap);
    va_end(ap);
}

// Variant for callers that bring their own mask and know the module by id only. The module's own
// masks play no part here; the list is searched just for its name and kind.
VESKCORE_API void QELLogMessage_vprintWithParams(DDS_Long instrumentation, DDS_Long level, DDS_UnsignedLong moduleId,
                                                 const char *file, DDS_Long line, const char *function,
                                                 const QELLogMessageTemplate *tmpl, va_list ap)
{
    const DDS_UnsignedLong bit = static_cast<DDS_UnsignedLong>(level);
    // Joined over all kinds, because the module's kind is not known yet.
    const bool anyTap = (state().anyTapLevels.load(std::memory_order_relaxed) & bit) != 0;
    if ((instrumentation & level) == 0 && (bit & QEL_LOG_BIT_FATAL) != 0) {
        va_list copy;
        va_copy(copy, ap);
        noteUnwrittenFatal(function, tmpl, copy);
        va_end(copy);
    }
    // Leaves before the lookup, which takes the registry lock, so a message nobody wants stays
    // cheap.
    if ((instrumentation & level) == 0 && !anyTap) {
        return;
    }
    DDS_Long kind = QEL_LOG_SERVICE_KIND_MIDDLEWARE;
    const char *name = moduleNameById(moduleId, &kind);
    if ((instrumentation & level) != 0) {
        va_list copy;
        va_copy(copy, ap);
        printMessage(name, moduleId, bit, file, line, function, tmpl, copy);
        va_end(copy);
    }
    // The first test covered every kind. If a tap wants this level only from another kind, anyTap
    // is true but the message must not be delivered.
    if (anyTap && tapsWant(kind, bit)) {
        deliverToTaps(name, moduleId, kind, bit, file, line, function, tmpl, ap);
    }
}

VESKCORE_API void QELLogMessage_printWithParams(DDS_Long instrumentation, DDS_Long level, DDS_UnsignedLong moduleId,
                                                const char *file, DDS_Long line, const char *function,
                                                const QELLogMessageTemplate *tmpl, ...)
{
    va_list ap;
    va_start(ap, tmpl);
    QELLogMessage_vprintWithParams(instrumentation, level, moduleId, file, line, function, tmpl, ap);
    va_end(ap);
}

VESKCORE_API DDS_Boolean QELLogString_printWithParams(DDS_Long level, DDS_UnsignedLong moduleId, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    DDS_Boolean r = printRaw(format, ap, level, moduleId);
    va_end(ap);
    return r;
}

// Takes the same path as QELLogString_printWithParams: raw text through printRaw(), and false only
// for a null format.
VESKCORE_API DDS_Boolean QELLogParamString_printWithParams(DDS_Long level, DDS_UnsignedLong moduleId,
                                                           const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    DDS_Boolean r = printRaw(format, ap, level, moduleId);
    va_end(ap);
    return r;
}

// Goes straight to standard output, past the device, the file, the output lock and all masks.
VESKCORE_API void QELLog_printToStdout(const char *format, ...)
{
    if (format == nullptr) {
        return;
    }
    va_list ap;
    va_start(ap, format);
    vfprintf(stdout, format, ap);
    va_end(ap);
    fflush(stdout);
}

// Both values are set under one lock, so a listener is never called with the data of another. A
// null listener switches the notice off.
VESKCORE_API void QELLog_setOnFatalErrorListener(QELLogOnFatalErrorListener listener, void *listenerData)
{
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.fatalMutex);
    s.fatalListener = listener;
    s.fatalListenerData = listenerData;
}

// Clears the listener only if both values still match, so a component that cleans up late does not
// remove one set after its own.
VESKCORE_API DDS_Boolean QELLog_clearOnFatalErrorListener(QELLogOnFatalErrorListener listener, void *listenerData)
{
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.fatalMutex);
    if (s.fatalListener != listener || s.fatalListenerData != listenerData) {
        return DDS_BOOLEAN_FALSE;
    }
    s.fatalListener = nullptr;
    s.fatalListenerData = nullptr;
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API void QELLog_setCategoryMask(DDS_UnsignedLong mask)
{
    state().categoryMask.store(mask, std::memory_order_relaxed);
}

VESKCORE_API DDS_UnsignedLong QELLog_getCategoryMask(void)
{
    return state().categoryMask.load(std::memory_order_relaxed);
}

VESKCORE_API void QELLog_setPrintFormat(DDS_UnsignedLong format)
{
    state().printFormat.store(format, std::memory_order_relaxed);
}

VESKCORE_API DDS_UnsignedLong QELLog_getPrintFormat(void)
{
    return state().printFormat.load(std::memory_order_relaxed);
}

// Accepts any leading part of a keyword, in upper case, and takes the first match in table order:
// "M" gives MINIMAL and "MA" gives MAXIMAL. An empty word matches the first entry, and a word
// longer than the keyword does not match it.
VESKCORE_API DDS_UnsignedLong QELLog_printFormatFromString(const char *word)
{
    if (word == nullptr) {
        return QEL_LOG_PRINT_FORMAT_DEFAULT;
    }
    static const struct {
        const char *keyword;
        DDS_UnsignedLong format;
    } keywords[] = {{"TIMESTAMPED", QEL_LOG_PRINT_FORMAT_TIMESTAMPED},
                    {"VERBOSE", QEL_LOG_PRINT_FORMAT_VERBOSE},
                    {"MINIMAL", QEL_LOG_PRINT_FORMAT_MINIMAL},
                    {"MAXIMAL", QEL_LOG_PRINT_FORMAT_MAXIMAL}};
    const size_t len = strlen(word);
    for (const auto &k : keywords) {
        if (len <= strlen(k.keyword) && strncmp(word, k.keyword, len) == 0) {
            return k.format;
        }
    }
    return QEL_LOG_PRINT_FORMAT_DEFAULT;
}

// Covers the file or standard error; a device is not told to flush.
VESKCORE_API void QELLog_flush(void)
{
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.outputMutex);
    fflush(s.file != nullptr ? s.file : stderr);
}

VESKCORE_API DDS_UnsignedLong QELLog_verbosityFromLevel(DDS_Long level)
{
    // Indexed by the level; each mask keeps the bits of the one before. The last step goes from 63
    // to 191, which adds 128 and leaves bit 64 out. Levels outside are clamped: -5 gives 0 and 9
    // gives 191.
    static const DDS_UnsignedLong masks[] = {0, 3, 7, 15, 31, 63, 191};
    if (level < 0) {
        return 0;
    }
    if (level > 6) {
        level = 6;
    }
    return masks[level];
}

// WARN and WARNING mean the same. For an unknown word *mask is left as it was.
VESKCORE_API DDS_Boolean QELLog_verbosityFromString(const char *word, DDS_UnsignedLong *mask)
{
    static const struct {
        const char *word;
        DDS_UnsignedLong mask;
    } words[] = {{"SILENT", QEL_LOG_VERBOSITY_SILENT}, {"ERROR", QEL_LOG_VERBOSITY_ERROR},
                 {"WARN", QEL_LOG_VERBOSITY_WARNING},  {"WARNING", QEL_LOG_VERBOSITY_WARNING},
                 {"LOCAL", QEL_LOG_VERBOSITY_LOCAL},   {"REMOTE", QEL_LOG_VERBOSITY_REMOTE},
                 {"ALL", QEL_LOG_VERBOSITY_ALL}};
    if (word == nullptr || mask == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    for (const auto &w : words) {
        if (REDAString_iCompare(word, w.word) == 0) {
            *mask = w.mask;
            return DDS_BOOLEAN_TRUE;
        }
    }
    return DDS_BOOLEAN_FALSE;
}

VESKCORE_API const char *QELLog_verbosityToString(DDS_UnsignedLong mask)
{
    // Tested from the widest level down, since a wide mask also contains the narrow ones. A mask
    // with extra bits is named after the first level in this order that it holds completely.
    if ((mask & QEL_LOG_VERBOSITY_ALL) == QEL_LOG_VERBOSITY_ALL) return "ALL";
    if ((mask & QEL_LOG_VERBOSITY_REMOTE) == QEL_LOG_VERBOSITY_REMOTE) return "REMOTE";
    if ((mask & QEL_LOG_VERBOSITY_LOCAL) == QEL_LOG_VERBOSITY_LOCAL) return "LOCAL";
    if ((mask & QEL_LOG_VERBOSITY_WARNING) == QEL_LOG_VERBOSITY_WARNING) return "WARN";
    if ((mask & QEL_LOG_VERBOSITY_ERROR) == QEL_LOG_VERBOSITY_ERROR) return "ERROR";
    return "SILENT";
}

VESKCORE_API VESK_Config_Logger *VESK_Config_Logger_get_instance(void)
{
    return &g_loggerInstance;
}

VESKCORE_API DDS_Boolean VESK_Config_Logger_set_verbosity(VESK_Config_Logger *logger, DDS_UnsignedLong verbosity)
{
    return VESK_Config_Logger_set_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_MIDDLEWARE, verbosity);
}

VESKCORE_API DDS_UnsignedLong VESK_Config_Logger_get_verbosity(VESK_Config_Logger *logger)
{
    return VESK_Config_Logger_get_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_MIDDLEWARE);
}

VESKCORE_API DDS_Boolean VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger *logger, DDS_Long serviceKind,
                                                                     DDS_UnsignedLong verbosity)
{
    if (logger == nullptr || serviceKind < 0 || serviceKind >= QEL_LOG_SERVICE_KIND_MAX) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_LOG, &QEL_LOG_BAD_PARAMETER_s,
                     logger == nullptr ? "logger" : "service kind");
        return DDS_BOOLEAN_FALSE;
    }
    applyVerbosity(serviceKind, verbosity);
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_UnsignedLong VESK_Config_Logger_get_verbosity_by_service(VESK_Config_Logger *logger,
                                                                          DDS_Long serviceKind)
{
    // A bad argument gives 0, which cannot be told apart from a verbosity of 0.
    if (logger == nullptr || serviceKind < 0 || serviceKind >= QEL_LOG_SERVICE_KIND_MAX) {
        return 0;
    }
    return state().verbosity[serviceKind].load(std::memory_order_relaxed);
}

VESKCORE_API DDS_Boolean VESK_Config_Logger_set_print_format(VESK_Config_Logger *logger, DDS_UnsignedLong format)
{
    if (logger == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    QELLog_setPrintFormat(format);
    return DDS_BOOLEAN_TRUE;
}

// Ends the current output; outputMutex has to be held. A device's close function therefore runs
// under that lock and must not log through this logger, or it would wait for its own thread. The
// device is closed but not freed.
static void closeOutputLocked(LoggerState &s)
{
    if (s.device != nullptr) {
        VESK_Config_LoggerDevice *d = s.device;
        s.device = nullptr;
        if (d->close != nullptr) {
            d->close(d);
        }
    }
    if (s.file != nullptr) {
        fclose(s.file);
        s.file = nullptr;
    }
}

// The previous output is closed first. The device is kept by pointer and has to stay valid until
// it is replaced or the logger is finalized; null goes back to standard error.
VESKCORE_API DDS_Boolean VESK_Config_Logger_set_output_device(VESK_Config_Logger *logger,
                                                             VESK_Config_LoggerDevice *device)
{
    if (logger == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.outputMutex);
    closeOutputLocked(s);
    s.device = device;
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_Boolean VESK_Config_Logger_set_output_file(VESK_Config_Logger *logger, const char *fileName)
{
    if (logger == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    FILE *f = nullptr;
    if (fileName != nullptr) {
        // Opened before the old output is closed and before the lock is taken: on failure the
        // current output stays in use, and the error can be logged through it. Existing content is
        // kept and appended to.
        f = fopen(fileName, "a");
        if (f == nullptr) {
            QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_LOG, &QEL_LOG_FAILED_TO_CREATE_TEMPLATE,
                         fileName);
            return DDS_BOOLEAN_FALSE;
        }
    }
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.outputMutex);
    closeOutputLocked(s);
    s.file = f;
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_Boolean VESK_Config_Logger_writes_to_file_or_device(VESK_Config_Logger *logger)
{
    if (logger == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.outputMutex);
    return (s.device != nullptr || s.file != nullptr) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Closes the output and resets the print format. Verbosities, taps and the fatal listener stay,
// and logging goes on to standard error.
VESKCORE_API void VESK_Config_Logger_finalize_instance(void)
{
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.outputMutex);
    closeOutputLocked(s);
    s.printFormat.store(QEL_LOG_PRINT_FORMAT_DEFAULT, std::memory_order_relaxed);
}

/* ---- activity context ---- */

static DDS_Boolean pushText(const char *format, va_list ap)
{
    ActivityContext &c = threadState().context;
    // Counted even when the entry cannot be stored, so that each enter is still matched by one
    // leave.
    const DDS_Long index = c.depth++;
    // Once an entry is left out, index runs ahead of stored and deeper entries are left out too.
    // The stored ones are thus always the outermost, without gaps.
    if (index >= QEL_OSAPI_ACTIVITY_CONTEXT_MAX_DEPTH || index != c.stored || c.used >= kContextBufferSize - 1) {
        return DDS_BOOLEAN_FALSE;
    }
    const size_t room = kContextBufferSize - c.used;
    int n = vsnprintf(c.buffer + c.used, room, format != nullptr ? format : "", ap);
    if (n < 0) {
        n = 0;
        c.buffer[c.used] = '\0';
    }
    c.offsets[index] = c.used;
    // Counts what was really written. With 2040 bytes used there is room for 8; a text of 20
    // characters is cut to 7 plus the null, and used becomes 2048.
    c.used += std::min<size_t>(static_cast<size_t>(n), room - 1) + 1;
    c.stored++;
    return DDS_BOOLEAN_TRUE;
}

static DDS_Boolean pushFormatted(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    DDS_Boolean r = pushText(format, ap);
    va_end(ap);
    return r;
}

// A false result means that the text was not stored, but the level was still entered and has to be
// left like any other.
VESKCORE_API DDS_Boolean QELOsapiActivityContext_enter(const QELLogMessageTemplate *tmpl, ...)
{
    va_list ap;
    va_start(ap, tmpl);
    DDS_Boolean r = pushText(tmpl != nullptr ? tmpl->format : "", ap);
    va_end(ap);
    return r;
}

// Pushes two entries, so the matching leave needs a count of 2, even when the result is false.
VESKCORE_API DDS_Boolean QELOsapiActivityContext_enterResourceAndVerb(const char *resource, const char *verb)
{
    DDS_Boolean a = pushFormatted(QEL_ADVLOG_CONTEXT_TEMPLATE_RESOURCE_s.format, resource != nullptr ? resource : "");
    DDS_Boolean b = pushFormatted("%s", verb != nullptr ? verb : "");
    return (a && b) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Leaves up to count levels and stops at depth 0, so a count that is too large does no harm.
VESKCORE_API void QELOsapiActivityContext_leave(DDS_Long count)
{
    ActivityContext &c = threadState().context;
    while (count-- > 0 && c.depth > 0) {
        c.depth--;
        // Only stored entries give text back. With depth 5 and 3 stored, leaving two levels
        // changes nothing in the buffer; the third removes the last stored entry.
        if (c.depth < c.stored) {
            c.stored--;
            // The start of the removed entry becomes the free position again.
            c.used = c.offsets[c.stored];
        }
    }
}

VESKCORE_API DDS_Long QELOsapiActivityContext_getDepth(void)
{
    return threadState().context.depth;
}

// Joins the stored entries, outermost first, with a bar between them. Without entries the result
// is an empty string.
VESKCORE_API char *QELOsapiActivityContext_getText(char *buf, size_t size)
{
    if (buf == nullptr || size == 0) {
        return buf;
    }
    ActivityContext &c = threadState().context;
    size_t pos = 0;
    buf[0] = '\0';
    for (DDS_Long i = 0; i < c.stored; ++i) {
        const char *entry = c.buffer + c.offsets[i];
        int n = snprintf(buf + pos, size - pos, i == 0 ? "%s" : "|%s", entry);
        // The buffer is full: snprintf has written the part that fits and terminated it, and
        // nothing further is added.
        if (n < 0 || static_cast<size_t>(n) >= size - pos) {
            break;
        }
        pos += static_cast<size_t>(n);
    }
    return buf;
}

// Index 0 is the outermost entry. The pointer leads into the thread's own buffer and holds only
// until that entry is left; levels that were counted but not stored give null.
VESKCORE_API const char *QELOsapiActivityContext_getParamList(DDS_Long index)
{
    ActivityContext &c = threadState().context;
    if (index < 0 || index >= c.stored) {
        return nullptr;
    }
    return c.buffer + c.offsets[index];
}

/* ---- last errors ---- */

VESKCORE_API void ADVLOGLogger_emptyMessageInfoQueue(void)
{
    threadState().lastErrors.clear();
    threadState().lastErrorTexts.clear();
}

// With "one" and "two" queued, each with its newline, the queue has 8 bytes; a buffer of 5 gets
// the last 4, which are "two" and its newline.
static char *copyLastErrors(const std::string &q, char *buf, size_t size)
{
    if (buf == nullptr || size == 0) {
        return buf;
    }
    // keep the most recent part when the buffer is short
    size_t n = std::min(q.size(), size - 1);
    memcpy(buf, q.data() + (q.size() - n), n);
    buf[n] = '\0';
    return buf;
}

// Reads the calling thread's messages only and does not remove them; they stay until
// ADVLOGLogger_emptyMessageInfoQueue() or until newer ones push them out.
VESKCORE_API char *ADVLOGLogger_getLastErrorMessages(char *buf, size_t size)
{
    return copyLastErrors(threadState().lastErrors, buf, size);
}

VESKCORE_API char *ADVLOGLogger_getLastErrorTexts(char *buf, size_t size)
{
    return copyLastErrors(threadState().lastErrorTexts, buf, size);
}

// The worker belongs to the caller, who gives it back with ADVLOGLogger_destroyWorker().
VESKCORE_API ADVLOGLoggerWorker *ADVLOGLogger_createWorker(const char *name)
{
    if (name == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_LOG, &QEL_LOG_BAD_PARAMETER_s, "worker name");
        return nullptr;
    }
    ADVLOGLoggerWorker *w = new (std::nothrow) ADVLOGLoggerWorker();
    if (w == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_LOG, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                     static_cast<int>(sizeof(ADVLOGLoggerWorker)));
        return nullptr;
    }
    w->name = name;
    return w;
}

// From here on the worker's name stands for this thread in printed lines and tap messages. Null
// drops it and brings the system's name back.
VESKCORE_API DDS_Boolean ADVLOGLogger_associateWorkerWithCurrentThread(ADVLOGLoggerWorker *worker)
{
    // the name is copied into the thread's state, so a destroyed worker leaves nothing dangling
    threadState().workerName = worker != nullptr ? worker->name : std::string();
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API void ADVLOGLogger_destroyWorker(ADVLOGLoggerWorker *worker)
{
    delete worker;
}

// The pointer leads into the worker and is valid until the worker is destroyed.
VESKCORE_API const char *ADVLOGLoggerWorker_getName(const ADVLOGLoggerWorker *worker)
{
    return worker != nullptr ? worker->name.c_str() : nullptr;
}

/* ---- log taps ---- */

VESKCORE_API QELLogTap *QELLog_addTap(QELLogTapFunction function, void *tapData, const DDS_UnsignedLong *masksByServiceKind)
{
    if (function == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_LOG, &QEL_LOG_BAD_PARAMETER_s, "tap function");
        return nullptr;
    }
    LoggerState &s = state();
    {
        std::lock_guard<std::mutex> lock(s.tapMutex);
        for (QELLogTap &t : s.taps) {
            // A slot without a function may still have a call in progress from before its removal,
            // so it is passed over until that call has ended.
            if (t.function.load(std::memory_order_relaxed) != nullptr || t.running.load() != 0) {
                continue;
            }
            // Data and masks are written before the function: a thread that sees the function also
            // sees what belongs to it.
            t.data = tapData;
            for (int kind = 0; kind < QEL_LOG_SERVICE_KIND_MAX; ++kind) {
                // Without masks the tap is installed but receives nothing until
                // QELLogTap_setMask() asks for some levels.
                t.masks[kind].store(masksByServiceKind != nullptr ? masksByServiceKind[kind] : 0,
                                    std::memory_order_relaxed);
            }
            t.function.store(function, std::memory_order_seq_cst);
            recomputeTapMasksLocked(s);
            return &t;
        }
    }
    // Logged after tapMutex is released, since the message may reach a tap that itself calls a
    // function taking that lock.
    QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_LOG, &QEL_LOG_ADD_FAILURE_s, "log tap (all in use)");
    return nullptr;
}

// Changes the levels of one kind and recomputes the joined masks, without which callers would go
// on testing the old ones.
VESKCORE_API DDS_Boolean QELLogTap_setMask(QELLogTap *tap, DDS_Long serviceKind, DDS_UnsignedLong mask)
{
    if (tap == nullptr || serviceKind < 0 || serviceKind >= QEL_LOG_SERVICE_KIND_MAX) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_LOG, &QEL_LOG_BAD_PARAMETER_s,
                     tap == nullptr ? "tap" : "service kind");
        return DDS_BOOLEAN_FALSE;
    }
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.tapMutex);
    tap->masks[serviceKind].store(mask, std::memory_order_relaxed);
    recomputeTapMasksLocked(s);
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_UnsignedLong QELLogTap_getMask(const QELLogTap *tap, DDS_Long serviceKind)
{
    if (tap == nullptr || serviceKind < 0 || serviceKind >= QEL_LOG_SERVICE_KIND_MAX) {
        return 0;
    }
    return tap->masks[serviceKind].load(std::memory_order_relaxed);
}

// Waits until no call of this tap is running. It must therefore not be called from inside the
// tap's own function, where it would wait for itself.
VESKCORE_API void QELLog_removeTap(QELLogTap *tap)
{
    if (tap == nullptr) {
        return;
    }
    LoggerState &s = state();
    {
        std::lock_guard<std::mutex> lock(s.tapMutex);
        // deliverToTaps() raises running before it reads the function. So either it finds null
        // here and makes no call, or the loop below sees its count and waits.
        tap->function.store(nullptr, std::memory_order_seq_cst);
        for (auto &m : tap->masks) {
            m.store(0, std::memory_order_relaxed);
        }
        recomputeTapMasksLocked(s);
    }
    // Calls that started before the removal finish first.
    while (tap->running.load(std::memory_order_seq_cst) != 0) {
        // The wait happens without tapMutex, so that a running tap which needs the lock can
        // finish.
        sched_yield();
    }
    tap->data = nullptr;
}

// The calling thread's name changed: tap messages read it again.
void QELLog_threadNameChangedI()
{
    threadState().osNameKnown = false;
}

// Mutes nest: two calls to mute need two to unmute, and an unmute without a mute is ignored.
VESKCORE_API void QELLog_muteTapsOnCurrentThread(DDS_Boolean mute)
{
    ThreadLogState &t = threadState();
    if (mute) {
        ++t.tapsMuted;
    } else if (t.tapsMuted > 0) {
        --t.tapsMuted;
    }
}

// When several bits are set, the first match in this order names the level.
VESKCORE_API const char *QELLog_levelName(DDS_UnsignedLong level)
{
    if (level & QEL_LOG_BIT_FATAL) return "FATAL";
    if (level & QEL_LOG_BIT_EXCEPTION) return "ERROR";
    if (level & QEL_LOG_BIT_WARN) return "WARN";
    if (level & QEL_LOG_BIT_LOCAL) return "LOCAL";
    if (level & QEL_LOG_BIT_REMOTE) return "REMOTE";
    if (level & QEL_LOG_BIT_PERIODIC) return "PERIODIC";
    if (level & QEL_LOG_BIT_TRACE) return "TRACE";
    if (level & QEL_LOG_BIT_CONTENT) return "CONTENT";
    if (level & QEL_LOG_BIT_DEBUG) return "DEBUG";
    return "LOG";
}

// Only a flag for callers to ask; it is false until ADVLOGLogger_setDistributedLoggerRunning()
// sets it.
static std::atomic<bool> g_distributedLoggerRunning{false};

VESKCORE_API DDS_Boolean ADVLOGLogger_isDistributedLoggerAvailable(void)
{
    return g_distributedLoggerRunning.load() ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

VESKCORE_API void ADVLOGLogger_setDistributedLoggerRunning(DDS_Boolean running)
{
    g_distributedLoggerRunning.store(running != DDS_BOOLEAN_FALSE);
}

}  // extern "C"
