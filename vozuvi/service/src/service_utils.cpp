// Utilities of the routing service: the logger that plug-ins and embedders use, the heap-snapshot
// loop, resource identifiers of engine entities, configuration lookups under the XML lock, the
// processor lookup, the request interceptor and the service's own monitoring resource.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vesk/core/heap.h"
#include "vesk/core/osapi.h"
#include "vesk/core/thread.h"
#include "vesk/xml/log_templates.h"
#include "vozuvi/common/log.h"
#include "vozuvi/config/cfg_file_objects.h"
#include "vozuvi/config/cfg_file_remote.h"
#include "vozuvi/config/cfg_file_routes.h"
#include "vozuvi/service/processor.h"
#include "vozuvi/service/service_admin.h"

extern "C" {

// The finished user text is passed as the argument of "%s" and not as a format, so a percent sign
// left in it is printed as it is.
const QELLogMessageTemplate VOZUVI_LOG_SERVICE_USER_LOG_s = {VOZUVI_LOG_SERVICE_USER_LOG_ID, "%s"};

// Indexed by the entity kind in VOZUVIService_initializeResourceId, so the order is part of the
// contract: kind 3 gives "sessions" and kind 5 gives "routes".
const char *const VOZUVI_RESOURCE_COLLECTIONS[VOZUVI_RESOURCE_COLLECTION_COUNT] = {
    "routing_services", "domain_routes", "connections", "sessions", "auto_routes", "routes", "inputs", "outputs"};

// ---- Logger -------------------------------------------------------------------------------------

void QEL_RoutingServiceLogger_set_verbosity(DDS_Long verbosity)
{
    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING,
                                                (DDS_UnsignedLong)verbosity);
}

// The caller's format is applied to the caller's arguments into a bounded buffer on the calling
// thread's stack; text that does not fit is cut (never the format itself, which could leave a
// conversion without its argument) and ends with "...".
void QEL_RoutingServiceLogger_vlog_with_mask(DDS_UnsignedLong mask, DDS_Long level, const char *format, va_list ap)
{
    // Keeps the level's bit if the mask has it too. A result of 0 means the level is switched off,
    // and the call returns before it spends time on formatting.
    const DDS_UnsignedLong bit = (DDS_UnsignedLong)QEL_LOG_INSTRUMENT_BIT_FROM_LOG_LEVEL(level) & mask;
    if (bit == 0 || format == nullptr) {
        return;
    }
    // The longest text fills indexes 0 to SIZE - 2, the line feed goes to SIZE - 1 and the closing
    // NUL to SIZE, which is the one extra byte.
    char text[VOZUVI_LOGGER_BUFFER_SIZE + 1];  // the text, then room for the line feed
    va_list args;
    // vsnprintf uses up the list it is given, so it works on a copy and the caller's list is left
    // where it was.
    va_copy(args, ap);
    const int length = vsnprintf(text, VOZUVI_LOGGER_BUFFER_SIZE, format, args);
    va_end(args);
    size_t used = 0;
    // A negative length reports a formatting error, after which the buffer content cannot be
    // relied on, so a fixed text takes its place.
    if (length < 0) {
        snprintf(text, VOZUVI_LOGGER_BUFFER_SIZE, "%s", "(message could not be formatted)");
        used = strlen(text);
    } else if ((size_t)length >= VOZUVI_LOGGER_BUFFER_SIZE) {
        // If the size were 1024 and the text 2000 characters long, vsnprintf would store 1023
        // characters. The dots then take indexes 1020 to 1022, and the line feed replaces the NUL
        // at 1023.
        used = VOZUVI_LOGGER_BUFFER_SIZE - 1;
        memcpy(text + used - 3, "...", 3);
    } else {
        used = (size_t)length;
    }
    text[used] = '\n';
    text[used + 1] = '\0';
    QELLogMessage_printWithParams((DDS_Long)mask, (DDS_Long)bit, VOZUVI_LOG_MODULE_ID, nullptr, 0, nullptr,
                                  &VOZUVI_LOG_SERVICE_USER_LOG_s, text);
}

// Filters with the mask the caller passes, where QEL_RoutingServiceLogger_log uses the module's
// current mask. Both leave the formatting to the va_list variant.
void QEL_RoutingServiceLogger_log_with_mask(DDS_UnsignedLong mask, DDS_Long level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    QEL_RoutingServiceLogger_vlog_with_mask(mask, level, format, ap);
    va_end(ap);
}

void QEL_RoutingServiceLogger_log(DDS_Long level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // The mask is loaded once and passed on, so the level filter and the print call work with the
    // same value even if another thread changes the verbosity in between.
    QEL_RoutingServiceLogger_vlog_with_mask(__atomic_load_n(&VOZUVILog_g_module.instrumentationMask, __ATOMIC_RELAXED),
                                            level, format, ap);
    va_end(ap);
}

// ---- Heap-snapshot loop -------------------------------------------------------------------------

namespace {

// Shared by all loops of the process, so two loops with the same directory and name still write to
// different files. A number is used up even when its snapshot fails.
unsigned long long g_snapshotCounter = 0;

// Takes one snapshot into "<dir>/QEL_heap_<name>_<pid>_<counter>.log".
void takeSnapshot(const volatile QEL_RoutingServiceHeapSnapshotProperty *property)
{
    // A null directory means the current one. A null name leaves its place in the file name empty,
    // as in "./QEL_heap__123_0.log" for process 123 and counter 0.
    const char *dir = property->output_dir != nullptr ? (const char *)property->output_dir : ".";
    const char *name = property->snapshot_name != nullptr ? (const char *)property->snapshot_name : "";
    char fileName[768];
    const unsigned long long index = __atomic_fetch_add(&g_snapshotCounter, 1, __ATOMIC_RELAXED);
    const int n = snprintf(fileName, sizeof fileName, "%s/QEL_heap_%s_%llu_%llu.log", dir, name,
                           (unsigned long long)QELOsapiProcess_getId(), index);
    // snprintf returns the length it wanted to write, so 768 or more means the name was cut. A cut
    // name may have lost its process id and counter, and with them what makes it unique, so no
    // snapshot is taken.
    if (n < 0 || (size_t)n >= sizeof fileName) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "heap snapshot file name too long");
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "heap snapshot file name");
        return;
    }
    if (!VESK_Utility_take_heap_snapshot(fileName, DDS_BOOLEAN_TRUE)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "take heap snapshot");
    }
}

}  // namespace

// Runs on the calling thread until the flag is set or the duration has passed. The period is
// compared with a sum of millisecond steps and is rounded up to whole steps: with a step of 100
// and a period of 250, sinceLast goes 250 (snapshot), 100, 200, 300 (snapshot), which is one
// snapshot per 300 ms.
void VOZUVIUtils_executeHeapSnapshotLoop(const volatile QEL_RoutingServiceHeapSnapshotProperty *property,
                                         DDS_Long durationSec, const volatile DDS_Boolean *exitLoopFlag, DDS_Long stepMs)
{
    // Another thread (or a signal handler) sets the flag and may change the period: both are
    // read whole, with atomic loads.
    const auto exitRequested = [exitLoopFlag] {
        return __atomic_load_n(exitLoopFlag, __ATOMIC_ACQUIRE) != 0;
    };
    const auto periodNow = [property] {
        return __atomic_load_n(&property->period, __ATOMIC_RELAXED);
    };
    // The order matters: exitRequested reads through exitLoopFlag, so the null test has to come
    // before it.
    if (property == nullptr || exitLoopFlag == nullptr || exitRequested()) {
        return;
    }
    // With a step of 0 or less the time sums would not grow, and neither the period nor the
    // duration would ever be reached.
    if (stepMs < 1) {
        stepMs = 1;
    }
    DDS_Long period = periodNow();
    long long sinceLast = period;  // the first pass takes a snapshot
    long long total = 0;
    for (;;) {
        // A period below 1 switches snapshots off but keeps the loop alive. sinceLast goes on
        // growing, so a snapshot can follow soon after another thread sets a positive period.
        if (period >= 1 && sinceLast >= period) {
            takeSnapshot(property);
            // Restarts at stepMs and not at 0, because the sleep that follows already belongs to
            // the new period.
            sinceLast = stepMs;
        } else {
            sinceLast += stepMs;
        }
        QELOsapiThread_sleepMs(stepMs);
        total += stepMs;
        // Adds up the requested sleeps and not clock time, so the time spent writing snapshots is
        // not counted. With a duration of 2 and a step of 300 the loop ends after 7 passes, at
        // 2100 ms. A duration of 0 or less sets no limit.
        if (durationSec > 0 && total / 1000 >= durationSec) {
            return;
        }
        if (exitRequested()) {
            return;
        }
        period = periodNow();
    }
}

// ---- Resource identifiers -----------------------------------------------------------------------

DDS_Boolean VOZUVIService_initializeResourceId(RODIDAVEResourceIdentifier *id, const RODIDAVEResourceIdentifier *parent,
                                               DDS_Long entityKind, const char *name)
{
    // The kind is checked before it is used as an index into the collection names. It must lie
    // between 0 and VOZUVI_RESOURCE_COLLECTION_COUNT - 1.
    if (id == nullptr || entityKind < 0 || entityKind >= VOZUVI_RESOURCE_COLLECTION_COUNT) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, id == nullptr ? "id" : "entityKind");
        return DDS_BOOLEAN_FALSE;
    }
    if (!RODIDAVEResourceIdentifier_initialize(id, parent)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "resource identifier");
        return DDS_BOOLEAN_FALSE;
    }
    // Extends the parent's identifier by a collection and a name, with an empty name for null. If
    // this fails, the identifier is not finalised here, so the clean-up is left to the caller.
    if (!RODIDAVEResourceIdentifier_add_relative_resource(id, VOZUVI_RESOURCE_COLLECTIONS[entityKind],
                                                          name != nullptr ? name : "")) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ADD_FAILURE_s, "relative resource");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// ---- Lookups ------------------------------------------------------------------------------------

DDS_Boolean VOZUVIService_findEntity(VOZUVIService *self, QELXMLUTILSObject **entity, DDS_Long *kind, const char *name)
{
    // Once these checks have passed, each failure leaves *entity null. *kind is written only after
    // the search has run, so callers give it a starting value.
    if (self == nullptr || entity == nullptr || kind == nullptr || name == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "entity");
        return DDS_BOOLEAN_FALSE;
    }
    *entity = nullptr;
    auto *configuration = static_cast<VOZUVICfgFileService *>(self->configuration);
    if (self->parser == nullptr || configuration == nullptr || configuration->element == nullptr) {
        VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QELXMLUTILS_LOG_PARSER_ENTITY_NOT_FOUND_s, name);
        return DDS_BOOLEAN_FALSE;
    }
    // A parser without a mutex is searched without locking. The lock covers the search itself and
    // is released before the element is returned.
    QELOsapiSemaphore *mutex = self->parser->domMutex;
    if (mutex != nullptr && QELOsapiSemaphore_take(mutex, nullptr) != QEL_OSAPI_SEMAPHORE_STATUS_OK) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_MUTEX_TAKE_FAILURE_s, "XML DOM Mutex");
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "lock XML DOM");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIXmlEntityKind found = VOZUVI_XML_ENTITY_KIND_OTHER;
    *entity = VOZUVICfgFileParser_findEntity(configuration->element, &found, name);
    *kind = found;
    // When the mutex cannot be given back, the element found is withdrawn, so that a false result
    // does not come with a usable pointer.
    if (mutex != nullptr && !QELOsapiSemaphore_give(mutex)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_MUTEX_GIVE_FAILURE_s, "XML DOM Mutex");
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "unlock XML DOM");
        *entity = nullptr;
        return DDS_BOOLEAN_FALSE;
    }
    if (*entity == nullptr) {
        VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QELXMLUTILS_LOG_PARSER_ENTITY_NOT_FOUND_s, name);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// With `quiet`, a service not started and a processor not enabled (yet, or any more) give null
// without an error: the caller asks again later.
static QEL_RoutingServiceProcessor *lookUpProcessor(VOZUVIService *self, const char *name, bool quiet)
{
    // `quiet` does not silence everything: bad arguments, an unknown name and an entity of the
    // wrong kind are logged for both callers, since asking again later would not cure them.
    if (self == nullptr || name == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "name");
        return nullptr;
    }
    if (!VOZUVIService_isStarted(self)) {
        if (!quiet) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "service not started");
        }
        return nullptr;
    }
    QELXMLUTILSObject *element = nullptr;
    DDS_Long kind = VOZUVI_XML_ENTITY_KIND_OTHER;
    if (!VOZUVIService_findEntity(self, &element, &kind, name)) {
        return nullptr;  // logged as not found
    }
    const char *tag = QELXMLUTILSObject_getTagName(element);
    void *object = QELXMLUTILSObject_getUserData(element);
    VOZUVICfgFileProcessor *processorConfiguration = nullptr;
    // The user data may be cast to a topic route only because the kind says route. Other elements
    // are recognised by their tag name.
    if (kind == VOZUVI_XML_ENTITY_KIND_ROUTE && object != nullptr) {
        // The processor in effect, as the route creates it: its own, else its processor child's.
        const VOZUVICfgFileAbstractRoute &route = static_cast<VOZUVICfgFileTopicRoute *>(object)->parent;
        processorConfiguration =
            route.processor != nullptr ? route.processor : VOZUVICfgFileAbstractRoute_getXmlProcessor(&route);
    } else if (tag != nullptr && strcmp(tag, "processor") == 0 && object != nullptr) {
        processorConfiguration = static_cast<VOZUVICfgFileProcessor *>(object);
    } else {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "the specified entity is not a Processor");
        return nullptr;
    }
    // Three cases end up as "not enabled": the route configures no processor, its wrapper does not
    // exist yet, or the wrapper holds no processor.
    auto *wrapper = processorConfiguration != nullptr ? static_cast<VOZUVIProcessor *>(processorConfiguration->processor)
                                                      : nullptr;
    if (wrapper == nullptr || wrapper->processor == nullptr) {
        if (!quiet) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "Processor not enabled");
        }
        return nullptr;
    }
    return wrapper->processor;
}

// For callers that expect the processor to be there: a service not started or a processor not
// enabled is logged as an error.
QEL_RoutingServiceProcessor *VOZUVIService_lookUpProcessor(VOZUVIService *self, const char *name)
{
    return lookUpProcessor(self, name, false);
}

// For callers that ask repeatedly: the same two conditions give null without an error in the log.
QEL_RoutingServiceProcessor *VOZUVIService_findEnabledProcessor(VOZUVIService *self, const char *name)
{
    return lookUpProcessor(self, name, true);
}

// ---- Request interceptor ------------------------------------------------------------------------

DDS_Boolean VOZUVIService_setConfigInterceptor(VOZUVIService *self,
                                               const QEL_RoutingServiceRequestInterceptor *interceptor)
{
    // The structure is copied into the service, so the caller's own may go away afterwards, but
    // whatever its members point to has to live on.
    if (self == nullptr || interceptor == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "interceptor");
        return DDS_BOOLEAN_FALSE;
    }
    if (VOZUVIService_isStarted(self)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s,
                        "the configuration interceptor can be set only while the service is stopped");
        return DDS_BOOLEAN_FALSE;
    }
    // The administration server takes the service's interceptor when it starts.
    self->requestInterceptor = *interceptor;
    return DDS_BOOLEAN_TRUE;
}

// ---- Monitoring resource of the service ---------------------------------------------------------

DDS_Boolean VOZUVIService_enableMonitoring(VOZUVIService *self)
{
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    auto *configuration = static_cast<VOZUVICfgFileService *>(self->configuration);
    // Having nothing to do counts as success, whether instrumentation has not started, monitoring
    // is not configured or it is already on.
    if (!self->instrumentationStarted || configuration == nullptr || !configuration->entityMonitoring.enabled ||
        self->monitoringEnabled) {
        return DDS_BOOLEAN_TRUE;
    }
    // An existing handle is used again, so that no second resource is created for the same
    // service.
    if (self->monitoringHandle != nullptr) {
        self->monitoringEnabled = DDS_BOOLEAN_TRUE;
        return DDS_BOOLEAN_TRUE;
    }
    VOZUVIMonitoringProvider *provider = self->context.monitoringProvider;
    if (provider != nullptr && provider->createResource != nullptr) {
        self->monitoringHandle = provider->createResource(provider->providerData, &self->resourceId,
                                                          &configuration->entityMonitoring, &self->context,
                                                          configuration);
    }
    // A missing provider ends up here too. The configuration decides whether that is a failure;
    // monitoringEnabled stays false either way, so a later call tries again.
    if (self->monitoringHandle == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "Observable object");
        return configuration->entityMonitoring.ignoreInitializationFailure;
    }
    // The resource may be created while the service is already running, so it is told the current
    // state right away. The provider cannot be null here, as the handle came from it.
    if (provider->resourceStateChange != nullptr) {
        provider->resourceStateChange(provider->providerData,
                                      VOZUVIService_isStarted(self) ? 3 /* STARTED */ : 1 /* ENABLED */,
                                      self->monitoringHandle);
    }
    self->monitoringEnabled = DDS_BOOLEAN_TRUE;
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
