// Recording processor plug-in, the misbehaving create functions and the shared records.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "records.h"

namespace vozuvi_test {
namespace detail {

namespace {
// Keeps a log of plug-in activity and supplies processor plug-ins that write to it, some of which
// fail on purpose. The exported create functions first record their call and properties, then
// return a table or null; the table's callbacks add to the same log as the engine uses them. The
// three globals are shared by all plug-ins and guarded by records_mutex, and tests read copies of
// them and clear them between cases.
std::vector<CreateRecord> g_creates;
std::vector<std::string> g_processorCalls;
int g_deleted = 0;
}  // namespace

std::mutex &records_mutex()
{
    // Created on first use. It is not recursive, so the record functions must not be called while
    // it is held.
    static std::mutex m;
    return m;
}

void record_create(const char *function, const QEL_RoutingServiceProperties *properties)
{
    CreateRecord record;
    record.function = function;
    // Tells a null property set from an empty one, since both leave the list empty.
    record.properties_given = properties != nullptr;
    if (properties != nullptr) {
        for (DDS_Long i = 0; i < properties->count; ++i) {
            const QEL_RoutingServiceNameValue &p = properties->properties[i];
            // Names and values are copied into strings, with null stored as empty text, so the
            // record does not depend on the caller's memory.
            record.properties.emplace_back(p.name != nullptr ? p.name : "", p.value != nullptr ? p.value : "");
        }
    }
    // The record is built before locking, and the mutex covers only the append.
    std::lock_guard<std::mutex> g(records_mutex());
    g_creates.push_back(std::move(record));
}

void record_delete()
{
    std::lock_guard<std::mutex> g(records_mutex());
    ++g_deleted;
}

void record_processor_call(const std::string &call)
{
    std::lock_guard<std::mutex> g(records_mutex());
    g_processorCalls.push_back(call);
}

QEL_RoutingServiceVersion version(int major, int minor, int release)
{
    // The fourth component is always zero.
    QEL_RoutingServiceVersion v = {major, minor, release, 0};
    return v;
}

}  // namespace detail

// Returns a copy, so the caller can inspect it without the lock while further calls are recorded.
std::vector<CreateRecord> create_records()
{
    std::lock_guard<std::mutex> g(detail::records_mutex());
    return detail::g_creates;
}

int deleted_plugin_count()
{
    std::lock_guard<std::mutex> g(detail::records_mutex());
    return detail::g_deleted;
}

std::vector<std::string> processor_calls()
{
    std::lock_guard<std::mutex> g(detail::records_mutex());
    return detail::g_processorCalls;
}

// Clears all three under one lock, so a reader sees either the old log or an empty one.
void reset_records()
{
    std::lock_guard<std::mutex> g(detail::records_mutex());
    detail::g_creates.clear();
    detail::g_processorCalls.clear();
    detail::g_deleted = 0;
}

namespace {

void processor_on_route_event(void *, QEL_RoutingServiceRouteEventImpl *, QEL_RoutingServiceEnvironment *)
{
    detail::record_processor_call("route_event");
}

void processor_update(void *, const QEL_RoutingServiceProperties *, QEL_RoutingServiceEnvironment *)
{
    detail::record_processor_call("update");
}

QEL_RoutingServiceProcessor *create_processor(void *, QEL_RoutingServiceRouteImpl *, const QEL_RoutingServiceProperties *,
                                              QEL_RoutingServiceEnvironment *)
{
    // Zeroed, so callbacks other than the two set below stay null. delete_processor releases it
    // with free.
    auto *processor = static_cast<QEL_RoutingServiceProcessor *>(calloc(1, sizeof(QEL_RoutingServiceProcessor)));
    if (processor != nullptr) {
        processor->on_route_event = processor_on_route_event;
        processor->update = processor_update;
    }
    // Recorded even when the allocation failed and null is returned.
    detail::record_processor_call("create_processor");
    return processor;
}

void delete_processor(void *, QEL_RoutingServiceProcessor *processor, QEL_RoutingServiceRouteImpl *,
                      QEL_RoutingServiceEnvironment *)
{
    detail::record_processor_call("delete_processor");
    free(processor);
}

void delete_processor_plugin(QEL_RoutingServiceProcessorPlugin *plugin, QEL_RoutingServiceEnvironment *)
{
    detail::record_delete();
    free(plugin);
}

// The init number and the built-with version are parameters so that the create functions below can
// present tables that differ only in what the engine checks on loading.
QEL_RoutingServiceProcessorPlugin *make_processor_plugin(DDS_Long init, QEL_RoutingServiceVersion builtWith)
{
    auto *plugin =
        static_cast<QEL_RoutingServiceProcessorPlugin *>(calloc(1, sizeof(QEL_RoutingServiceProcessorPlugin)));
    if (plugin == nullptr) {
        return nullptr;
    }
    plugin->init_number = init;
    plugin->built_with_version = builtWith;
    plugin->plugin_version = detail::version(1, 2, 3);
    plugin->delete_plugin = delete_processor_plugin;
    plugin->create_processor = create_processor;
    plugin->delete_processor = delete_processor;
    return plugin;
}

}  // namespace

QEL_RoutingServiceProcessorPlugin *new_recording_processor()
{
    return make_processor_plugin(QEL_ROUTING_SERVICE_PROCESSOR_PLUGIN_INIT_NUMBER, detail::version(7, 7, 0));
}

// Deletes a table through its own delete slot, as the engine would, but with a null environment. A
// null table or an empty slot is ignored.
void delete_plugin_table(void *table)
{
    if (table == nullptr) {
        return;
    }
    // Every plug-in table has its delete slot at the same place.
    auto *processor = static_cast<QEL_RoutingServiceProcessorPlugin *>(table);
    if (processor->delete_plugin != nullptr) {
        processor->delete_plugin(processor, nullptr);
    }
}

}  // namespace vozuvi_test

using namespace vozuvi_test;

extern "C" {

void *VOZUVITestRecordingProcessor_create(const QEL_RoutingServiceProperties *properties,
                                          QEL_RoutingServiceEnvironment *)
{
    detail::record_create("VOZUVITestRecordingProcessor_create", properties);
    return new_recording_processor();
}

void *VOZUVITestBadInitPlugin_create(const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *)
{
    detail::record_create("VOZUVITestBadInitPlugin_create", properties);
    // Passes 1234 where the recording processor passes the named constant; the rest of the table
    // is complete.
    return make_processor_plugin(1234, detail::version(7, 7, 0));
}

void *VOZUVITestOldVersionProcessor_create(const QEL_RoutingServiceProperties *properties,
                                           QEL_RoutingServiceEnvironment *)
{
    detail::record_create("VOZUVITestOldVersionProcessor_create", properties);
    // Differs from the recording processor only in the built-with version, 7.6.0 instead of 7.7.0.
    return make_processor_plugin(QEL_ROUTING_SERVICE_PROCESSOR_PLUGIN_INIT_NUMBER, detail::version(7, 6, 0));
}

void *VOZUVITestFailingPlugin_create(const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env)
{
    detail::record_create("VOZUVITestFailingPlugin_create", properties);
    // Reports a formatted error with code 42 and returns no table, so both the error and the null
    // result reach the engine.
    QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_TRUE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR, 42,
                                                     "create refused");
    return nullptr;
}

void *VOZUVITestFatalPlugin_create(const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env)
{
    detail::record_create("VOZUVITestFatalPlugin_create", properties);
    // Uses the fatal call of the environment instead of an ordinary error, and also returns null.
    QEL_RoutingServiceEnvironment_fatal_error(env, "cannot go on");
    return nullptr;
}

void *VOZUVITestDeleteErrorPlugin_create(const QEL_RoutingServiceProperties *properties,
                                         QEL_RoutingServiceEnvironment *)
{
    detail::record_create("VOZUVITestDeleteErrorPlugin_create", properties);
    QEL_RoutingServiceProcessorPlugin *plugin = new_recording_processor();
    if (plugin != nullptr) {
        // Replaces the delete slot of a normal recording plug-in. The lambda captures nothing, so
        // it converts to a plain function pointer. The deletion is recorded and the table freed
        // before the error is raised, so the plug-in is gone although its delete reports a
        // failure.
        plugin->delete_plugin = [](QEL_RoutingServiceProcessorPlugin *self, QEL_RoutingServiceEnvironment *env) {
            detail::record_delete();
            free(self);
            QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_TRUE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR,
                                                             7, "delete went wrong");
        };
    }
    return plugin;
}

void *VOZUVITestNullPlugin_create(const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *)
{
    detail::record_create("VOZUVITestNullPlugin_create", properties);
    // Returns null without setting an error, unlike the failing and fatal variants.
    return nullptr;
}

}  // extern "C"
