// Shared internals of the stream port, stream reader, stream writer and transformation files.
#pragma once

#include <mutex>
#include <unordered_map>

#include "basrel/records.h"
#include "vesk/core/log.h"
#include "vesk/apputils/resource_identifier.h"
#include "vozuvi/common/log.h"
#include "vozuvi/config/cfg_file_routes.h"
#include "vozuvi/service/service_context.h"

namespace vozuvi_ports {

// Back pointers from configuration objects to the engine objects built from them. The
// configuration records have no field for them, so they are kept here, keyed by the
// configuration object's address (set at creation, cleared at finalisation).
template <typename Tag>
class BackPointers {
public:
    static void set(const void *configuration, void *object)
    {
        std::lock_guard<std::mutex> g(mutex());
        if (object == nullptr) {
            map().erase(configuration);
        } else {
            map()[configuration] = object;
        }
    }
    // Clears the entry only when it still points to `object`.
    static void clear(const void *configuration, const void *object)
    {
        std::lock_guard<std::mutex> g(mutex());
        auto it = map().find(configuration);
        if (it != map().end() && it->second == object) {
            map().erase(it);
        }
    }
    static void *get(const void *configuration)
    {
        if (configuration == nullptr) {
            return nullptr;
        }
        std::lock_guard<std::mutex> g(mutex());
        auto it = map().find(configuration);
        return it != map().end() ? it->second : nullptr;
    }

private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::unordered_map<const void *, void *> &map()
    {
        static std::unordered_map<const void *, void *> m;
        return m;
    }
};

struct PortTag {};
struct TransformationTag {};

// Clears the error of an environment before a plug-in call (the engine-owned words stay).
inline void clearEnvironment(QEL_RoutingServiceEnvironment *env)
{
    env->error_kind = QEL_ROUTING_SERVICE_ENVIRONMENT_NO_ERROR;
    env->native_code = 0;
    env->error_message[0] = '\0';
}

inline bool errorOccurred(const QEL_RoutingServiceEnvironment *env)
{
    return env->error_kind != QEL_ROUTING_SERVICE_ENVIRONMENT_NO_ERROR;
}

// Pushes the entity's resource and a verb when the service logs activity contexts; pops them at
// the end of the scope.
class EntityActivity {
public:
    EntityActivity(const VOZUVIServiceContext *context, const char *resource, const char *verb)
        : pushed_(context != nullptr && context->activityContextEnabled)
    {
        if (pushed_) {
            QELOsapiActivityContext_enterResourceAndVerb(resource != nullptr ? resource : "", verb);
        }
    }
    ~EntityActivity()
    {
        if (pushed_) {
            QELOsapiActivityContext_leave(2);
        }
    }
    EntityActivity(const EntityActivity &) = delete;
    EntityActivity &operator=(const EntityActivity &) = delete;

private:
    bool pushed_;
};

}  // namespace vozuvi_ports

#define VOZUVIPortLog_error(tmpl, ...) VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, tmpl, ##__VA_ARGS__)
#define VOZUVIPortLog_warn(tmpl, ...) VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, tmpl, ##__VA_ARGS__)
#define VOZUVIPortLog_local(tmpl, ...) VOZUVILog_local(VOZUVI_SUBMODULE_SERVICE, tmpl, ##__VA_ARGS__)
#define VOZUVIPortLog_status(tmpl, ...) QELLog_remote(&VOZUVILog_g_module, VOZUVI_SUBMODULE_SERVICE, tmpl, ##__VA_ARGS__)

struct VOZUVIStreamPort;

namespace vozuvi_ports {

// Sets the port's resource identifier to the child of the route's identifier named after the
// port element ("inputs" or "outputs" collection) and fills the entity-listener context (kind 6
// or 7, fully qualified name, DISABLED). False (logged "resource identifier") on failure.
bool initializeResourceId(VOZUVIStreamPort *port, const VOZUVICfgFileRouteStreamPort *configuration,
                          const RODIDAVEResourceIdentifier *routeResourceId, bool input);
void finalizeResourceId(VOZUVIStreamPort *port);
// Entity-listener calls of creation and deletion (each only when set).
void notifyBeforeCreate(VOZUVIStreamPort *port);
void notifyAfterCreate(VOZUVIStreamPort *port, bool result);
void notifyBeforeDelete(VOZUVIStreamPort *port);
void notifyAfterDelete(VOZUVIStreamPort *port);
// The port element's first `transformation` child with a configuration object, or null.
VOZUVICfgFileTransformation *firstTransformationOf(const VOZUVICfgFileRouteStreamPort *configuration);
// Where the samples a port counts come from, which says what they are.
enum class SampleSource {
    Input,  // taken from the port's own adapter reader
    Writer  // given to the port's writer by the route's processor
};
// Adds a read's or a write's samples to the port's monitoring counters: every sample to the
// sample count; to the byte count, only samples the port's type representation says are dynamic
// data (a DDS input in pass-through hands out serialized samples instead, told apart by their
// mark). Samples of any other form are never read, so a small one is never read past.
void countSamples(VOZUVIStreamPort *port, const QEL_RoutingServiceSample *samples, int count, SampleSource source);

}  // namespace vozuvi_ports

struct VOZUVIConnection;
struct VOZUVISession;
struct VOZUVISessionAdapterInfo;
struct VOZUVITopicRoute;

namespace vozuvi_ports {

const char *adapterNameOf(const VOZUVIConnection *connection);
// The session's adapter information of the port's connection, or null.
VOZUVISessionAdapterInfo *findAdapterInfo(const VOZUVIStreamPort *port);
// Calls the service's shutdown hook when installed.
void shutDown(VOZUVIServiceContext *context);
// A whole state change: before-callback, monitoring state, after-callback with the result.
void setState(VOZUVIStreamPort *port, DDS_Long state, bool result);

// The steps a stream reader (input) and a stream writer share in their life cycle.
// First steps of creation: sets the context, checks the element's direction ("Configuration is
// not an input"/"... an output") and sets the resource identifier. False (logged) on failure,
// with nothing left to undo but freeing the object.
bool beginCreate(VOZUVIStreamPort *port, const VOZUVICfgFileRouteStreamPort *configuration,
                 const RODIDAVEResourceIdentifier *routeResourceId, bool input, VOZUVIServiceContext *context);
// Before-create callback, then the parent port's initialisation and its route. False (logged
// "parent stream port") when the initialisation fails.
bool initializeCreatedPort(VOZUVIStreamPort *port, VOZUVICfgFileRouteStreamPort *configuration,
                           struct VOZUVISession *session, struct VOZUVITopicRoute *route,
                           VOZUVIServiceContext *context);
// Loads the element's first transformation when it has one. False (logged "load
// transformation") when loading fails.
bool loadFirstTransformation(VOZUVIStreamPort *port, const VOZUVICfgFileRouteStreamPort *configuration,
                             VOZUVIServiceContext *context);
// First part of enabling: before-callback of ENABLED, then the checks (the session's adapter
// information, a complete type, the transformation enabled; a failure of the last one logged with
// `transformationTemplate` and `transformationText`). The adapter information, or null (logged)
// when enabling cannot go on.
VOZUVISessionAdapterInfo *beginEnable(VOZUVIStreamPort *port, const char *typeMissingText,
                                      const QELLogMessageTemplate *transformationTemplate,
                                      const char *transformationText);
// Last part of enabling: on failure logs "create <adapterText>" and calls the after-callback with
// false; on success reports the monitoring state, calls the after-callback and goes to STARTED.
DDS_Boolean finishEnable(VOZUVIStreamPort *port, bool ok, const char *adapterText);
// First part of disabling, before the adapter object goes: STOPPED, then the before-callback of
// DISABLED and the monitoring state.
void beginDisable(VOZUVIStreamPort *port);
// Last part of disabling: disables the transformation and calls the after-callback with the whole
// result (`ok` is false when deleting the adapter object failed).
DDS_Boolean finishDisable(VOZUVIStreamPort *port, bool ok);
// Deletion of a disabled port: delete callbacks around the parent port's finalisation, then the
// resource identifier.
void finalizeDisabledPort(VOZUVIStreamPort *port);

}  // namespace vozuvi_ports
