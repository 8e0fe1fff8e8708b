/* Logging.
 *
 * A log module (QELLogModule) has an instrumentation mask (which levels are written) and a
 * submodule mask (which parts of the module are written). A message is written when the
 * module's instrumentation mask has the level's bit and the submodule mask intersects the
 * submodule of the call site; otherwise the call costs one test and no formatting.
 *
 *     QEL_LOG_MODULE_DEFINE(MYLIB_g_logModule, "MYLIB", 0x2A0000, QEL_LOG_SERVICE_KIND_MIDDLEWARE);
 *     QELLog_error(&MYLIB_g_logModule, MYLIB_SUBMODULE_X, &QEL_LOG_ANY_FAILURE_s, "open file");
 *
 * Messages carry the source file, line and function, a template ({code, printf format}) and
 * its arguments. Written lines also show the calling thread's activity context, a stack of
 * texts pushed with QELOsapiActivityContext_enter and popped with _leave. Messages of the
 * fatal and error levels are also kept in the calling thread's last-error queue
 * (ADVLOGLogger_getLastErrorMessages), written or not: below the verbosity they are formatted
 * for the queue only.
 *
 * Process-wide: the module masks, the verbosity per service kind, the line format, the output
 * device or file and the fatal-error listener. */
#ifndef VESK_CORE_LOG_H
#define VESK_CORE_LOG_H

#include <stdarg.h>

#include "vesk/core/basic_types.h"

VESK_EXTERN_C_BEGIN

/* Instrumentation (level) bits. */
#define QEL_LOG_BIT_FATAL 0x01
#define QEL_LOG_BIT_EXCEPTION 0x02 /* errors */
#define QEL_LOG_BIT_WARN 0x04
#define QEL_LOG_BIT_LOCAL 0x08     /* local status, information */
#define QEL_LOG_BIT_REMOTE 0x10    /* remote status */
#define QEL_LOG_BIT_PERIODIC 0x20  /* periodic, "all" */
#define QEL_LOG_BIT_TRACE 0x40
#define QEL_LOG_BIT_CONTENT 0x80   /* content, debug */
#define QEL_LOG_BIT_DEBUG 0x100
#define QEL_LOG_BIT_ERROR QEL_LOG_BIT_EXCEPTION

/* Instrumentation bit of a numeric log level 0..5 (fatal, error, warning, local, remote,
 * periodic); any other level gives 480 (0x1E0). */
#define QEL_LOG_INSTRUMENT_BIT_FROM_LOG_LEVEL(level)                                               \
    (((level) >= 0 && (level) <= 5) ? (1 << (level)) : 480)

/* Verbosity words (instrumentation masks). */
#define QEL_LOG_VERBOSITY_SILENT 0
#define QEL_LOG_VERBOSITY_ERROR 3
#define QEL_LOG_VERBOSITY_WARNING 7
#define QEL_LOG_VERBOSITY_LOCAL 15
#define QEL_LOG_VERBOSITY_REMOTE 31
#define QEL_LOG_VERBOSITY_ALL 63
/* Verbosity mask of a numeric level 0..6: 0, 3, 7, 15, 31, 63, 191 (others clamp). */
VESKCORE_API DDS_UnsignedLong QELLog_verbosityFromLevel(DDS_Long level);
/* "SILENT", "ERROR", "WARN" (also "WARNING"), "LOCAL", "REMOTE", "ALL" (any case) -> mask. */
VESKCORE_API DDS_Boolean QELLog_verbosityFromString(const char *word, DDS_UnsignedLong *mask);
/* Word of a verbosity mask (the largest word contained in it). */
VESKCORE_API const char *QELLog_verbosityToString(DDS_UnsignedLong mask);

/* Line formats (print-format masks). Bits: */
#define QEL_LOG_PRINT_FORMAT_BIT_MESSAGE_ID 0x0001
#define QEL_LOG_PRINT_FORMAT_BIT_LEVEL 0x0002
#define QEL_LOG_PRINT_FORMAT_BIT_FUNCTION 0x0004
#define QEL_LOG_PRINT_FORMAT_BIT_THREAD_ID 0x0008
#define QEL_LOG_PRINT_FORMAT_BIT_TEXT 0x0010
#define QEL_LOG_PRINT_FORMAT_BIT_PROCESS_ID 0x0020
#define QEL_LOG_PRINT_FORMAT_BIT_HOST 0x0040
#define QEL_LOG_PRINT_FORMAT_BIT_TIMESTAMP 0x0100
#define QEL_LOG_PRINT_FORMAT_BIT_LOCATION 0x0200 /* file:line */
#define QEL_LOG_PRINT_FORMAT_BIT_CONTEXT 0x0400  /* activity context */
#define QEL_LOG_PRINT_FORMAT_BIT_THREAD_NAME 0x0800
#define QEL_LOG_PRINT_FORMAT_BIT_MODULE 0x1000
#define QEL_LOG_PRINT_FORMAT_BIT_NEWLINE 0x2000 /* end every line with a line feed */
#define QEL_LOG_PRINT_FORMAT_DEFAULT 0x3412
#define QEL_LOG_PRINT_FORMAT_TIMESTAMPED 0x3512
#define QEL_LOG_PRINT_FORMAT_VERBOSE 0x3E16
#define QEL_LOG_PRINT_FORMAT_MINIMAL 0x0011
#define QEL_LOG_PRINT_FORMAT_MAXIMAL 0x3F7F

/* Service kinds of the verbosity-by-service table. */
#define QEL_LOG_SERVICE_KIND_MIDDLEWARE 0
#define QEL_LOG_SERVICE_KIND_PERSISTENCE 1
#define QEL_LOG_SERVICE_KIND_ROUTING 3
#define QEL_LOG_SERVICE_KIND_RECORDING 4
#define QEL_LOG_SERVICE_KIND_WEB_INTEGRATION 7
#define QEL_LOG_SERVICE_KIND_MAX 16

/* A message template: a 32-bit code and a printf format. Exported as data objects. */
typedef struct QELLogMessageTemplate {
    DDS_UnsignedLong code;
    const char *format;
} QELLogMessageTemplate;
typedef QELLogMessageTemplate QELLogMessage;
VESK_STATIC_ASSERT(sizeof(QELLogMessageTemplate) == 2 * sizeof(void *), "QELLogMessageTemplate layout");

typedef struct QELLogModule {
    const char *name;          /* shown in lines, e.g. "ROUTING" */
    DDS_UnsignedLong moduleId; /* e.g. 0x290000 */
    DDS_Long serviceKind;      /* QEL_LOG_SERVICE_KIND_*: whose verbosity sets the mask */
    DDS_UnsignedLong instrumentationMask;
    DDS_UnsignedLong submoduleMask;
    struct QELLogModule *next; /* registry link, owned by the logger */
    /* instrumentationMask | the log taps' mask of the module's service kind; kept by the logger
     * (set the verbosity with QELLogModule_setInstrumentationMask, never by writing the field) */
    DDS_UnsignedLong wantedMask;
} QELLogModule;

/* Registers a module: its instrumentation mask is set from the verbosity of its service kind and
 * follows later changes. Registering twice is harmless. */
VESKCORE_API void QELLogModule_register(QELLogModule *module);
VESKCORE_API void QELLogModule_unregister(QELLogModule *module);
VESKCORE_API void QELLogModule_setInstrumentationMask(QELLogModule *module, DDS_UnsignedLong mask);
VESKCORE_API void QELLogModule_setSubmoduleMask(QELLogModule *module, DDS_UnsignedLong mask);

/* Defines (non-static) a module and registers it at load / unregisters it at unload. */
#define QEL_LOG_MODULE_DEFINE(var, name, id, serviceKind)                                          \
    QELLogModule var = {name, id, serviceKind, QEL_LOG_VERBOSITY_ERROR, 0xFFFFFFFFu, NULL, QEL_LOG_VERBOSITY_ERROR}; \
    __attribute__((constructor)) static void var##_registerAtLoad(void) { QELLogModule_register(&var); } \
    __attribute__((destructor)) static void var##_unregisterAtUnload(void) { QELLogModule_unregister(&var); }

/* The core library's own module ("CORE", id 0x10000). */
VESKCORE_API extern QELLogModule QELLog_g_coreModule;
#define QEL_LOG_CORE_SUBMODULE_OSAPI 0x0001
#define QEL_LOG_CORE_SUBMODULE_HEAP 0x0002
#define QEL_LOG_CORE_SUBMODULE_WORKER 0x0004
#define QEL_LOG_CORE_SUBMODULE_EVENT 0x0008
#define QEL_LOG_CORE_SUBMODULE_STRING 0x0010
#define QEL_LOG_CORE_SUBMODULE_COLLECTION 0x0020
#define QEL_LOG_CORE_SUBMODULE_LOG 0x0040

/* Levels wanted by the log taps, per service kind (the union of every tap's masks; see "Log taps"
 * below). Written by the logger only. */
VESKCORE_API extern DDS_UnsignedLong QELLog_g_tapMaskByServiceKind[QEL_LOG_SERVICE_KIND_MAX];

/* True when the module's console verbosity or a log tap wants `level`, and the module's submodule
 * mask selects `submodule`. A message that neither wants costs one test. The fatal level is
 * always enabled: whatever the masks, a fatal message reaches the fatal-error listener (it is
 * written only when the verbosity wants it). */
static inline int QELLogModule_isEnabled(const QELLogModule *module, DDS_UnsignedLong level,
                                         DDS_UnsignedLong submodule)
{
    return (level & QEL_LOG_BIT_FATAL) != 0 ||
           ((__atomic_load_n(&module->wantedMask, __ATOMIC_RELAXED) & level) != 0 &&
            (__atomic_load_n(&module->submoduleMask, __ATOMIC_RELAXED) & submodule) != 0);
}

/* Writes one message of `module` (no mask test: callers test first, the macros below do). */
VESKCORE_API void QELLogModule_print(const QELLogModule *module, DDS_UnsignedLong level, const char *file,
                                     DDS_Long line, const char *function, const QELLogMessageTemplate *tmpl,
                                     ...);
VESKCORE_API void QELLogModule_vprint(const QELLogModule *module, DDS_UnsignedLong level, const char *file,
                                      DDS_Long line, const char *function, const QELLogMessageTemplate *tmpl,
                                      va_list ap);

#define QELLog_logWithFunction(module, level, submodule, function, tmpl, ...)                      \
    do {                                                                                          \
        if (QELLogModule_isEnabled((module), (level), (submodule))) {                             \
            QELLogModule_print((module), (level), __FILE__, __LINE__, (function), (tmpl), ##__VA_ARGS__); \
        }                                                                                         \
    } while (0)
#define QELLog_log(module, level, submodule, tmpl, ...)                                            \
    QELLog_logWithFunction(module, level, submodule, __func__, tmpl, ##__VA_ARGS__)
#define QELLog_fatal(module, submodule, tmpl, ...) QELLog_log(module, QEL_LOG_BIT_FATAL, submodule, tmpl, ##__VA_ARGS__)
#define QELLog_error(module, submodule, tmpl, ...) QELLog_log(module, QEL_LOG_BIT_EXCEPTION, submodule, tmpl, ##__VA_ARGS__)
#define QELLog_warn(module, submodule, tmpl, ...) QELLog_log(module, QEL_LOG_BIT_WARN, submodule, tmpl, ##__VA_ARGS__)
#define QELLog_local(module, submodule, tmpl, ...) QELLog_log(module, QEL_LOG_BIT_LOCAL, submodule, tmpl, ##__VA_ARGS__)
#define QELLog_remote(module, submodule, tmpl, ...) QELLog_log(module, QEL_LOG_BIT_REMOTE, submodule, tmpl, ##__VA_ARGS__)
#define QELLog_periodic(module, submodule, tmpl, ...) QELLog_log(module, QEL_LOG_BIT_PERIODIC, submodule, tmpl, ##__VA_ARGS__)
#define QELLog_trace(module, submodule, tmpl, ...) QELLog_log(module, QEL_LOG_BIT_TRACE, submodule, tmpl, ##__VA_ARGS__)
#define QELLog_content(module, submodule, tmpl, ...) QELLog_log(module, QEL_LOG_BIT_CONTENT, submodule, tmpl, ##__VA_ARGS__)

/* Generic printer used by code that tests its own masks: written when (instrumentation & level)
 * is non-zero. moduleId selects the module name shown (0: none); file may be null. */
VESKCORE_API void QELLogMessage_printWithParams(DDS_Long instrumentation, DDS_Long level,
                                                DDS_UnsignedLong moduleId, const char *file, DDS_Long line,
                                                const char *function, const QELLogMessageTemplate *tmpl, ...);
VESKCORE_API void QELLogMessage_vprintWithParams(DDS_Long instrumentation, DDS_Long level,
                                                 DDS_UnsignedLong moduleId, const char *file, DDS_Long line,
                                                 const char *function, const QELLogMessageTemplate *tmpl,
                                                 va_list ap);
/* Raw text to the log output, without prefix (data printing, multi-line dumps). Returns true
 * when something was written. */
VESKCORE_API DDS_Boolean QELLogString_printWithParams(DDS_Long level, DDS_UnsignedLong moduleId,
                                                      const char *format, ...) __attribute__((format(printf, 3, 4)));
VESKCORE_API DDS_Boolean QELLogParamString_printWithParams(DDS_Long level, DDS_UnsignedLong moduleId,
                                                           const char *format, ...) __attribute__((format(printf, 3, 4)));
/* Prints to standard output whatever the verbosity. */
VESKCORE_API void QELLog_printToStdout(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Fatal-error listener: called (on the logging thread) after a fatal-level message was logged,
 * whether the verbosity let it be written or not. One listener per process; null removes it. */
typedef void (*QELLogOnFatalErrorListener)(void *listenerData, const char *message);
VESKCORE_API void QELLog_setOnFatalErrorListener(QELLogOnFatalErrorListener listener, void *listenerData);
/* Removes the listener only while the slot holds exactly this listener and data (so that one
 * owner never removes another's); true when it did. */
VESKCORE_API DDS_Boolean QELLog_clearOnFatalErrorListener(QELLogOnFatalErrorListener listener, void *listenerData);

/* Active log categories (process-wide, 0 at start): a thread whose worker carries a category in
 * this mask gets extra messages (REDAWorker_isLogCategoryActive). */
VESKCORE_API void QELLog_setCategoryMask(DDS_UnsignedLong mask);
VESKCORE_API DDS_UnsignedLong QELLog_getCategoryMask(void);

/* Line format (process-wide). */
VESKCORE_API void QELLog_setPrintFormat(DDS_UnsignedLong format);
VESKCORE_API DDS_UnsignedLong QELLog_getPrintFormat(void);
/* Keyword as the tools' -logFormat accepts it: TIMESTAMPED, VERBOSE, MINIMAL, MAXIMAL (prefix,
 * case-sensitive; the empty word selects TIMESTAMPED); anything else DEFAULT. */
VESKCORE_API DDS_UnsignedLong QELLog_printFormatFromString(const char *word);
VESKCORE_API void QELLog_flush(void);

/* ---- Verbosity and output (the middleware logger) ---- */
typedef struct VESK_Config_Logger VESK_Config_Logger;

typedef struct VESK_Config_LogMessage {
    const char *text;          /* the whole formatted line */
    DDS_UnsignedLong level;    /* instrumentation bit */
    DDS_UnsignedLong moduleId;
    DDS_UnsignedLong messageId; /* template code, 0 for raw strings */
    DDS_Boolean is_security_message;
    DDS_UnsignedLong text_offset; /* where the message itself starts in text, after the line's
                                     prefix (time, module, level, ... as the print format asks) */
} VESK_Config_LogMessage;

/* Output device: receives every written line. write and close may be null. */
typedef struct VESK_Config_LoggerDevice {
    void *device_data;
    void (*write)(struct VESK_Config_LoggerDevice *device, const VESK_Config_LogMessage *message);
    void (*close)(struct VESK_Config_LoggerDevice *device);
} VESK_Config_LoggerDevice;

VESKCORE_API VESK_Config_Logger *VESK_Config_Logger_get_instance(void);
/* Middleware verbosity: the mask of every module of service kind 0. */
VESKCORE_API DDS_Boolean VESK_Config_Logger_set_verbosity(VESK_Config_Logger *logger, DDS_UnsignedLong verbosity);
VESKCORE_API DDS_UnsignedLong VESK_Config_Logger_get_verbosity(VESK_Config_Logger *logger);
VESKCORE_API DDS_Boolean VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger *logger, DDS_Long serviceKind,
                                                                     DDS_UnsignedLong verbosity);
VESKCORE_API DDS_UnsignedLong VESK_Config_Logger_get_verbosity_by_service(VESK_Config_Logger *logger,
                                                                          DDS_Long serviceKind);
VESKCORE_API DDS_Boolean VESK_Config_Logger_set_print_format(VESK_Config_Logger *logger, DDS_UnsignedLong format);
/* Lines go to the device instead of standard error (null restores standard error). The previous
 * device is closed. */
VESKCORE_API DDS_Boolean VESK_Config_Logger_set_output_device(VESK_Config_Logger *logger,
                                                             VESK_Config_LoggerDevice *device);
/* Lines are appended to the named file (null restores standard error). */
VESKCORE_API DDS_Boolean VESK_Config_Logger_set_output_file(VESK_Config_Logger *logger, const char *fileName);
/* True when the output is a file or a device rather than standard error. */
VESKCORE_API DDS_Boolean VESK_Config_Logger_writes_to_file_or_device(VESK_Config_Logger *logger);
/* Closes the device or file and restores the defaults of the output (masks are kept). */
VESKCORE_API void VESK_Config_Logger_finalize_instance(void);

/* ---- Activity context (per thread) ---- */
#define QEL_OSAPI_ACTIVITY_CONTEXT_MAX_DEPTH 16
/* Pushes a text made from the template and its arguments. True when pushed; when the stack is
 * full the push is counted (so that _leave stays balanced) but not shown, and false returned. */
VESKCORE_API DDS_Boolean QELOsapiActivityContext_enter(const QELLogMessageTemplate *tmpl, ...);
/* Pushes two entries: the resource (QEL_ADVLOG_CONTEXT_TEMPLATE_RESOURCE_s) and the verb. */
VESKCORE_API DDS_Boolean QELOsapiActivityContext_enterResourceAndVerb(const char *resource, const char *verb);
/* Pops `count` entries (fewer if the stack holds fewer). */
VESKCORE_API void QELOsapiActivityContext_leave(DDS_Long count);
VESKCORE_API DDS_Long QELOsapiActivityContext_getDepth(void);
/* The entries joined by "|" into buf ("" when empty); returns buf. */
VESKCORE_API char *QELOsapiActivityContext_getText(char *buf, size_t size);
/* Entry `index` (0 = bottom) or null. Valid until the entry is popped. */
VESKCORE_API const char *QELOsapiActivityContext_getParamList(DDS_Long index);

/* ---- Last-error queue (per thread) ---- */
VESKCORE_API void ADVLOGLogger_emptyMessageInfoQueue(void);
/* The error and fatal messages of the calling thread since the queue was last emptied (whatever
 * the verbosity), one per line, at most `size` - 1 characters (at most 4096 are kept). Returns
 * buf. */
VESKCORE_API char *ADVLOGLogger_getLastErrorMessages(char *buf, size_t size);
/* The same messages without the function names that begin each line of
 * ADVLOGLogger_getLastErrorMessages: the formatted template texts alone. */
VESKCORE_API char *ADVLOGLogger_getLastErrorTexts(char *buf, size_t size);

/* ---- Logger workers: a name for the log lines of a thread (shown in place of the OS thread name
 * when the line format asks for the thread name). ---- */
typedef struct ADVLOGLoggerWorker ADVLOGLoggerWorker;
/* Null (logged) for a null name or out of memory. The name is copied. */
VESKCORE_API ADVLOGLoggerWorker *ADVLOGLogger_createWorker(const char *name);
/* Associates the calling thread with the worker (null dissociates). */
VESKCORE_API DDS_Boolean ADVLOGLogger_associateWorkerWithCurrentThread(ADVLOGLoggerWorker *worker);
/* Destroys the worker; threads still associated with it are dissociated when they next log. */
VESKCORE_API void ADVLOGLogger_destroyWorker(ADVLOGLoggerWorker *worker);
VESKCORE_API const char *ADVLOGLoggerWorker_getName(const ADVLOGLoggerWorker *worker);

/* ---- Log taps ----
 * A tap is a listener that receives every message whose level its mask for the module's service
 * kind contains, whatever the console verbosity (the module's submodule mask still selects).
 * Taps are few (QEL_LOG_TAP_MAX per process) and called on the logging thread, after the
 * console line: a tap must be quick and must not wait (the distributed logger copies the message
 * into its ring and returns). Messages logged from inside a tap call reach the console only.
 * The message and its texts are valid during the call only. Building a tap message allocates
 * nothing. Raw strings (QELLogString_printWithParams) do not reach taps. */
#define QEL_LOG_TAP_MAX 8
/* Texts longer than this (terminator included) are cut and end with QEL_LOG_TAP_CUT_MARK. */
#define QEL_LOG_TAP_TEXT_MAX 4096
#define QEL_LOG_TAP_CUT_MARK "...[cut]"

typedef struct QELLogTapMessage {
    DDS_UnsignedLong level;         /* one QEL_LOG_BIT_* */
    DDS_UnsignedLong moduleId;
    const char *moduleName;         /* "" when the module is unknown */
    DDS_Long serviceKind;           /* QEL_LOG_SERVICE_KIND_* of the module */
    DDS_UnsignedLong messageId;     /* template code, 0 without template */
    const char *text;               /* the formatted template, no prefix; cut when too long */
    DDS_UnsignedLong textLength;    /* strlen(text) */
    DDS_Boolean textCut;            /* the text was cut (and ends with the cut mark) */
    const char *threadName;         /* the logger worker's name, else the OS thread name */
    const char *activityContext;    /* entries joined by "|", "" when none */
    DDS_LongLong timeSec;           /* wall-clock time of the call */
    DDS_UnsignedLong timeNanosec;
    const char *file;               /* source location, may be null */
    DDS_Long line;
    const char *function;
} QELLogTapMessage;

typedef void (*QELLogTapFunction)(void *tapData, const QELLogTapMessage *message);
typedef struct QELLogTap QELLogTap;

/* Adds a tap with a level mask per service kind (masks may be null: nothing wanted yet). Null,
 * logged, when all QEL_LOG_TAP_MAX taps are in use or the function is null. */
VESKCORE_API QELLogTap *QELLog_addTap(QELLogTapFunction function, void *tapData,
                                      const DDS_UnsignedLong *masksByServiceKind);
/* Changes the tap's mask of one service kind (0 .. QEL_LOG_SERVICE_KIND_MAX - 1). */
VESKCORE_API DDS_Boolean QELLogTap_setMask(QELLogTap *tap, DDS_Long serviceKind, DDS_UnsignedLong mask);
VESKCORE_API DDS_UnsignedLong QELLogTap_getMask(const QELLogTap *tap, DDS_Long serviceKind);
/* Removes the tap. When it returns, the tap function runs nowhere and is not called again. Must not
 * be called from the tap function itself. */
VESKCORE_API void QELLog_removeTap(QELLogTap *tap);
/* While muted, messages logged by the calling thread reach the console only (a tap's own worker
 * thread mutes itself so that what it logs, or what the layers it calls log, never comes back to
 * it). Mutes nest: each true needs one false. */
VESKCORE_API void QELLog_muteTapsOnCurrentThread(DDS_Boolean mute);
/* The level word of a level bit as taps show it: "FATAL", "ERROR", "WARN", "LOCAL", "REMOTE",
 * "PERIODIC", "TRACE", "CONTENT", "DEBUG". */
VESKCORE_API const char *QELLog_levelName(DDS_UnsignedLong level);

/* ---- Distributed logger (platform/dlog) ----
 * True while a distributed logger runs in this process. */
VESKCORE_API DDS_Boolean ADVLOGLogger_isDistributedLoggerAvailable(void);
/* Called by the distributed logger when it starts and stops. */
VESKCORE_API void ADVLOGLogger_setDistributedLoggerRunning(DDS_Boolean running);

VESK_EXTERN_C_END

#ifdef __cplusplus
namespace vesk::core {
/* Pushes an activity-context entry for the lifetime of the object (popped on every exit path). */
class ActivityScope {
public:
    explicit ActivityScope(const char *resource, const char *verb)
        : count_(2) { QELOsapiActivityContext_enterResourceAndVerb(resource, verb); }
    template <typename... Args>
    explicit ActivityScope(const QELLogMessageTemplate *tmpl, Args... args)
        : count_(1) { QELOsapiActivityContext_enter(tmpl, args...); }
    ~ActivityScope() { QELOsapiActivityContext_leave(count_); }
    ActivityScope(const ActivityScope &) = delete;
    ActivityScope &operator=(const ActivityScope &) = delete;

private:
    DDS_Long count_;
};
}  // namespace vesk::core
#endif

#include "vesk/core/log_templates.h"

#endif
