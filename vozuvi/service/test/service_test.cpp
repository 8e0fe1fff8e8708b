// The service object through its exported functions: creation, events, start and stop, attached
// plug-ins, hooks, process-wide state.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basrel/legacy_adapter.h"
#include "engine_test_support.h"
#include "testsupport/routing/test_plugins.h"
#include "testsupport/testsupport.h"
#include "vozuvi/config/cfg_file_objects.h"
#include "vozuvi/config/xml_values.h"
#include "vozuvi/remoteConfig/admin_client.h"
#include "vozuvi/remoteConfig/remote_config_server.h"
#include "vozuvi/service/domain_route.h"
#include "vozuvi/service/session.h"
#include "vozuvi/service/service.h"
#include "vozuvi/service/service_admin.h"
#include "vozuvi/serviceLib/routing_service_admin.h"

namespace {

using engine_test::LogCapture;
using engine_test::Property;

// Records the entity events of the service as "<callback>:<state>:<result>".
struct EventLog {
    // Kept in order of arrival. The tests compare the whole vector, so an extra, missing or
    // reordered event fails just like a wrong one.
    std::vector<std::string> events;
    // Static because the listener slots are plain function pointers; `data` is the EventLog that
    // listener() stored in listener_data.
    static void add(void *data, const char *what, const QEL_RoutingServiceEntityListenerContext *c)
    {
        // Only the service's own events (domain routes and their entities report too).
        if (c->entity_kind != QEL_ROUTING_SERVICE_ENTITY_KIND_SERVICE) {
            return;
        }
        static_cast<EventLog *>(data)->events.push_back(std::string(what) + ":" + std::to_string(c->state) + ":" +
                                                        std::to_string(c->result));
    }
    // The returned table points back at this object, so the EventLog has to stay in place and
    // outlive the service that uses it. The lambdas capture nothing, which lets them convert to
    // the C callback type.
    QEL_RoutingServiceEntityListener listener()
    {
        QEL_RoutingServiceEntityListener l{};
        l.listener_data = this;
        l.on_before_create = [](void *d, const QEL_RoutingServiceEntityListenerContext *c) { add(d, "before_create", c); };
        l.on_after_create = [](void *d, const QEL_RoutingServiceEntityListenerContext *c) { add(d, "after_create", c); };
        l.on_before_state_change = [](void *d, const QEL_RoutingServiceEntityListenerContext *c) {
            add(d, "before_state", c);
        };
        l.on_after_state_change = [](void *d, const QEL_RoutingServiceEntityListenerContext *c) {
            add(d, "after_state", c);
        };
        l.on_before_delete = [](void *d, const QEL_RoutingServiceEntityListenerContext *c) { add(d, "before_delete", c); };
        l.on_after_delete = [](void *d, const QEL_RoutingServiceEntityListenerContext *c) { add(d, "after_delete", c); };
        return l;
    }
};

// A type "A" and a loopback connection on `bus` registering it, for routes between two buses.
const std::string kLoopbackTypes = "<types><struct name=\"A\"><member name=\"x\" type=\"int32\"/></struct></types>";

// The bus name is the key under which the vozuvi_test helpers later count readers, writers and
// connections. The registered type refers to "A", so a configuration using this text also has to
// contain kLoopbackTypes.
std::string loopbackConnection(const std::string &name, const std::string &bus)
{
    return "<connection name=\"" + name + "\" plugin_name=\"loopback\"><property><value><element><name>loopback.bus"
           "</name><value>" + bus + "</value></element></value></property><register_type name=\"A\" type_ref=\"A\"/>"
           "</connection>";
}

// Polls `done` until it holds; the deadline only ends a hang.
bool waitFor(const std::function<bool()> &done)
{
    return testsupport::wait_until(done);
}

class ServiceTest : public ::testing::Test {
protected:
    // A service holds a reference to the globals until it is deleted. Checking here makes the test
    // that forgot a deletion, or a failed creation that kept its reference, fail itself instead of
    // upsetting a later test.
    void TearDown() override { EXPECT_EQ(QEL_RoutingService_get_globals_reference_countI(), 0); }
};

TEST_F(ServiceTest, CreatedEnabledNotStartedThenStartedStoppedAndDeleted)
{
    Property property;
    EventLog events;
    QEL_RoutingServiceEntityListener listener = events.listener();
    // The initializer is positional: property, listener, an unused pointer, then the flag that
    // switches the activity context, which is off here.
    QEL_RoutingServiceDescription description = {&property.value, &listener, nullptr, DDS_BOOLEAN_FALSE, 3};
    QEL_RoutingService *service = QEL_RoutingService_new_from_description(&description);
    ASSERT_NE(service, nullptr);
    EXPECT_FALSE(QEL_RoutingService_is_started(service));
    // The numbers are the state and the result. Creation begins at 0:0, ends at 0:1 and is
    // followed by a change to state 1 (enabled). No state 3 (started) appears, so creating a
    // service does not start it.
    EXPECT_EQ(events.events, (std::vector<std::string>{"before_create:0:0", "after_create:0:1", "before_state:1:1",
                                                        "after_state:1:1"}));
    events.events.clear();
    ASSERT_TRUE(QEL_RoutingService_start(service));
    EXPECT_TRUE(QEL_RoutingService_is_started(service));
    ASSERT_TRUE(QEL_RoutingService_start(service));  // again: nothing happens
    ASSERT_TRUE(QEL_RoutingService_stop(service));
    ASSERT_TRUE(QEL_RoutingService_stop(service));
    EXPECT_FALSE(QEL_RoutingService_is_started(service));
    // Two starts and two stops leave one pair of events for each kind: the repeated calls succeed
    // but report nothing.
    EXPECT_EQ(events.events, (std::vector<std::string>{"before_state:3:1", "after_state:3:1", "before_state:4:1",
                                                        "after_state:4:1"}));
    events.events.clear();
    QEL_RoutingService_delete(service);
    // The service was stopped already, so deletion goes straight to state 2 (disabled) without
    // another pair for state 4, and the delete events still carry state 2.
    EXPECT_EQ(events.events, (std::vector<std::string>{"before_state:2:1", "after_state:2:1", "before_delete:2:1",
                                                        "after_delete:2:1"}));
}

TEST_F(ServiceTest, StartedServiceRunsItsDiscoveryThreadWithItsWorker)
{
    Property property;
    QEL_RoutingService *service = QEL_RoutingService_new(&property.value);
    ASSERT_NE(service, nullptr);
    // The public handle hides the internal object; the tests use this conversion to look at its
    // fields directly.
    VOZUVIService *object = VOZUVIService_fromHandle(service);
    EXPECT_FALSE(object->discoveryThread.started);
    ASSERT_TRUE(QEL_RoutingService_start(service));
    EXPECT_TRUE(object->discoveryThread.started);
    const DDS_AsyncWaitSetProperty_t *waitsetProperty = DDS_AsyncWaitSet_get_property(object->discoveryThread.waitset);
    ASSERT_NE(waitsetProperty, nullptr);
    EXPECT_EQ(waitsetProperty->level, 14);
    EXPECT_EQ(waitsetProperty->thread_pool_size, 1);
    EXPECT_STREQ(waitsetProperty->thread_name_prefix, "rRsDisc#");
    // A condition attached to the discovery thread runs its handler there, under the thread's worker.
    struct Seen {
        // Written by the handler on the discovery thread and read by the test afterwards. The
        // semaphore orders the two, so the string needs no lock.
        std::string worker;
        VOZUVIConcurrency *concurrency;
        QELOsapiSemaphore *done;
    } seen{"", object->context.concurrency, QELOsapiSemaphore_new(QEL_OSAPI_SEMAPHORE_KIND_BINARY, nullptr)};
    DDS_GuardCondition *guard = DDS_GuardCondition_new();
    DDS_ConditionHandler handler = {&seen, [](void *data, DDS_Condition *condition) {
                                        auto *s = static_cast<Seen *>(data);
                                        // A guard condition stays triggered until it is reset.
                                        // Without this line the wait set would dispatch the
                                        // handler again and again.
                                        DDS_GuardCondition_set_trigger_value(condition, DDS_BOOLEAN_FALSE);
                                        // Asked from inside the handler because the worker belongs
                                        // to the calling thread; the same call from the test body
                                        // would not tell which worker the discovery thread uses.
                                        s->worker = REDAWorker_getName(VOZUVIConcurrency_getWorker(s->concurrency));
                                        // Has to come last: once the semaphore is given, the test
                                        // thread goes on to read `worker`.
                                        QELOsapiSemaphore_give(s->done);
                                    }};
    ASSERT_EQ(DDS_Condition_set_handler(DDS_GuardCondition_as_condition(guard), &handler), DDS_RETCODE_OK);
    ASSERT_EQ(VOZUVIServiceDiscoveryThread_attachCondition(&object->discoveryThread, DDS_GuardCondition_as_condition(guard)),
              DDS_RETCODE_OK);
    // Raised only after the handler is set and the condition attached, so the dispatch finds both
    // in place.
    DDS_GuardCondition_set_trigger_value(guard, DDS_BOOLEAN_TRUE);
    // The limit of 3000 ms turns a handler that does not run into a failure instead of a hang.
    ASSERT_EQ(QELOsapiSemaphore_takeMs(seen.done, 3000), QEL_OSAPI_SEMAPHORE_STATUS_OK);
    // rfind with position 0 tests for a prefix. The rest of the name, after "0x", is left out of
    // the comparison.
    EXPECT_EQ(seen.worker.rfind("rRsDisc#_0x", 0), 0u) << seen.worker;
    // Detached while the thread still runs, and before the guard is deleted below, so the wait set
    // does not keep a condition that is gone.
    EXPECT_EQ(VOZUVIServiceDiscoveryThread_detachCondition(&object->discoveryThread, DDS_GuardCondition_as_condition(guard)),
              DDS_RETCODE_OK);
    ASSERT_TRUE(QEL_RoutingService_stop(service));
    // Stopping the service ends the discovery thread as well; the flag follows the service in both
    // directions.
    EXPECT_FALSE(object->discoveryThread.started);
    DDS_GuardCondition_delete(guard);
    QELOsapiSemaphore_delete(seen.done);
    QEL_RoutingService_delete(service);
}

TEST_F(ServiceTest, ServiceWithoutNameNeedsRemoteAdministration)
{
    // A null name means that the property selects no service configuration.
    Property property(nullptr);
    {
        LogCapture log;
        EXPECT_EQ(QEL_RoutingService_new(&property.value), nullptr);
        EXPECT_TRUE(log.contains("service configuration not specified and remote access not enabled")) << log.dump();
    }
    // A failed creation returns no handle that could be deleted, so it has to give back its
    // reference to the globals itself.
    EXPECT_EQ(QEL_RoutingService_get_globals_reference_countI(), 0);
    // The same property becomes acceptable once administration is enabled, since a configuration
    // can then arrive later by remote command. Only these two fields change between the refusal
    // and the success.
    property.value.enable_administration = DDS_BOOLEAN_TRUE;
    property.value.administration_domain_id = 7;
    QEL_RoutingService *service = QEL_RoutingService_new(&property.value);
    ASSERT_NE(service, nullptr);
    VOZUVIService *object = VOZUVIService_fromHandle(service);
    // With no name given, the resource identifier falls back to a built-in one.
    EXPECT_STREQ(RODIDAVEResourceIdentifier_to_string(&object->resourceId), "/routing_services/BuiltinDefault");
    EXPECT_TRUE(object->administration.enabled);
    EXPECT_EQ(object->administration.domainId, 7);
    // Nothing to start without a configuration.
    EXPECT_TRUE(QEL_RoutingService_start(service));
    // The successful return above does not mean that the service runs. A caller who needs to know
    // has to ask is_started.
    EXPECT_FALSE(QEL_RoutingService_is_started(service));
    QEL_RoutingService_delete(service);
}

TEST_F(ServiceTest, DontStartServiceLeavesItStoppedWithoutEvents)
{
    Property property;
    property.value.dont_start_service = DDS_BOOLEAN_TRUE;
    EventLog events;
    QEL_RoutingServiceEntityListener listener = events.listener();
    QEL_RoutingServiceDescription description = {&property.value, &listener, nullptr, DDS_BOOLEAN_FALSE, 3};
    QEL_RoutingService *service = QEL_RoutingService_new_from_description(&description);
    ASSERT_NE(service, nullptr);
    // Removes the events of the creation, so that the empty list below speaks for the start alone.
    events.events.clear();
    // Reports success although nothing is started: the flag turns the call into an accepted no-op,
    // not into an error.
    EXPECT_TRUE(QEL_RoutingService_start(service));
    EXPECT_FALSE(QEL_RoutingService_is_started(service));
    EXPECT_TRUE(events.events.empty());
    QEL_RoutingService_delete(service);
}

TEST_F(ServiceTest, TwoServicesDeletedInAnyOrderReleaseTheGlobals)
{
    // Round 0 deletes the services in the order of creation, round 1 in reverse. Either way the
    // count goes 2, 1, 0, so the globals outlive the first deletion and do not depend on the
    // service that initialized them.
    for (int order = 0; order < 2; ++order) {
        Property a("a");
        Property b("b");
        QEL_RoutingService *first = QEL_RoutingService_new(&a.value);
        QEL_RoutingService *second = QEL_RoutingService_new(&b.value);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(QEL_RoutingService_get_globals_reference_countI(), 2);
        QEL_RoutingService_delete(order == 0 ? first : second);
        EXPECT_EQ(QEL_RoutingService_get_globals_reference_countI(), 1);
        QEL_RoutingService_delete(order == 0 ? second : first);
        EXPECT_EQ(QEL_RoutingService_get_globals_reference_countI(), 0);
    }
    // Embedding services pair their own calls.
    EXPECT_TRUE(QEL_RoutingService_initialize_globalsI());
    EXPECT_EQ(QEL_RoutingService_get_globals_reference_countI(), 1);
    // The internal pair counts like a service does: one call adds a reference, the other takes it
    // back.
    EXPECT_TRUE(QEL_RoutingService_finalize_globalsI());
    LogCapture log;
    EXPECT_TRUE(QEL_RoutingService_initialize_globals());
    EXPECT_TRUE(log.contains("Calling 'QEL_RoutingService_initialize_globals()' is no longer necessary")) << log.dump();
    // The public call, unlike the internal one, adds no reference. It succeeds with a message and
    // must not be paired with a finalize call, since there is nothing to release.
    EXPECT_EQ(QEL_RoutingService_get_globals_reference_countI(), 0);
}

TEST_F(ServiceTest, AttachRefusalsAreCheckedInOrder)
{
    Property property;
    QEL_RoutingService *service = QEL_RoutingService_new(&property.value);
    ASSERT_NE(service, nullptr);
    QEL_RoutingServiceAdapterPluginExt *adapter = vozuvi_test::new_loopback_adapter();
    QEL_RoutingServiceProcessorPlugin *processor = vozuvi_test::new_recording_processor();
    QEL_RoutingServiceTransformationPlugin *transformation = vozuvi_test::new_pass_through_transformation();
    VOZUVIPluginManager *manager = VOZUVIService_fromHandle(service)->context.pluginManager;
    struct Case {
        std::function<DDS_Boolean()> call;
        const char *text;
    };
    // Each case spoils a single argument and keeps the others valid, so the logged parameter name
    // tells which check refused the call. Both an empty and a null plug-in name are refused. The
    // lambdas capture by reference and run within this test, while the service and the tables
    // still exist.
    const Case cases[] = {
        {[&] { return QEL_RoutingService_attach_adapter_plugin(nullptr, adapter, "x"); }, "bad parameter self"},
        {[&] { return QEL_RoutingService_attach_adapter_plugin(service, nullptr, "x"); }, "bad parameter adapter"},
        {[&] { return QEL_RoutingService_attach_processor_plugin(service, nullptr, "x"); },
         "bad parameter processor_plugin"},
        {[&] { return QEL_RoutingService_attach_transformation_plugin(service, nullptr, "x"); }, "bad parameter plugin"},
        {[&] { return QEL_RoutingService_attach_adapter_plugin(service, adapter, ""); }, "bad parameter plugin_name"},
        {[&] { return QEL_RoutingService_attach_processor_plugin(service, processor, nullptr); },
         "bad parameter plugin_name"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_FALSE(c.call()) << c.text;
        EXPECT_TRUE(log.contains(c.text)) << c.text << "\n" << log.dump();
    }
    // None of the refused calls left a registration behind.
    EXPECT_EQ(VOZUVIPluginManager_getPluginCount(manager), 0);

    ASSERT_TRUE(QEL_RoutingService_start(service));
    {
        LogCapture log;
        // The arguments are valid this time; the running service alone is the reason for the
        // refusal. Plug-ins have to be attached before the start.
        EXPECT_FALSE(QEL_RoutingService_attach_adapter_plugin(service, adapter, "late"));
        EXPECT_TRUE(log.contains("service not in stopped state")) << log.dump();
    }
    EXPECT_EQ(VOZUVIPluginManager_lookupPluginByName(manager, "late"), nullptr);
    ASSERT_TRUE(QEL_RoutingService_stop(service));
    QEL_RoutingService_delete(service);
    // The tables are still the caller's after the refusals, so the test frees them, and does so
    // after the service is gone.
    vozuvi_test::delete_plugin_table(adapter);
    vozuvi_test::delete_plugin_table(processor);
    vozuvi_test::delete_plugin_table(transformation);
}

TEST_F(ServiceTest, StopRemovesAttachedPluginsWithoutDeletingThem)
{
    Property property;
    QEL_RoutingService *service = QEL_RoutingService_new(&property.value);
    ASSERT_NE(service, nullptr);
    QEL_RoutingServiceAdapterPluginExt *adapter = vozuvi_test::new_loopback_adapter();
    QEL_RoutingServiceProcessorPlugin *processor = vozuvi_test::new_recording_processor();
    QEL_RoutingServiceTransformationPlugin *transformation = vozuvi_test::new_pass_through_transformation();
    // The record of deleted plug-ins is shared between tests; it starts from zero here so that the
    // count checked below belongs to this test.
    vozuvi_test::reset_records();
    // The second round attaches the same three tables under the same names. It works only if the
    // stop of the first round removed the registrations and left the tables intact.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(QEL_RoutingService_attach_adapter_plugin(service, adapter, "loopback"));
        ASSERT_TRUE(QEL_RoutingService_attach_processor_plugin(service, processor, "recorder"));
        ASSERT_TRUE(QEL_RoutingService_attach_transformation_plugin(service, transformation, "identity"));
        {
            LogCapture log;
            // Names are unique within the manager: a second registration is refused even when it
            // brings the very same table.
            EXPECT_FALSE(QEL_RoutingService_attach_processor_plugin(service, processor, "recorder"));
            EXPECT_TRUE(log.contains("plugin already exists")) << log.dump();
        }
        VOZUVIPluginManager *manager = VOZUVIService_fromHandle(service)->context.pluginManager;
        VOZUVIPlugin *plugin = VOZUVIPluginManager_lookupPluginByName(manager, "loopback");
        ASSERT_NE(plugin, nullptr);
        // The manager keeps the caller's pointer rather than a copy, so the table has to stay
        // alive as long as it is attached.
        EXPECT_EQ(VOZUVIPlugin_getInstance(plugin), adapter);
        ASSERT_TRUE(QEL_RoutingService_start(service));
        ASSERT_TRUE(QEL_RoutingService_stop(service));
        // Zero covers more than the three tables attached here: the built-in plug-ins registered
        // by the start are gone too.
        EXPECT_EQ(VOZUVIPluginManager_getPluginCount(manager), 0);
        // The objects stay the caller's: attaching them again works.
        EXPECT_EQ(vozuvi_test::deleted_plugin_count(), 0);
    }
    QEL_RoutingService_delete(service);
    vozuvi_test::delete_plugin_table(adapter);
    vozuvi_test::delete_plugin_table(processor);
    vozuvi_test::delete_plugin_table(transformation);
}

// A global, because the delete callback below is a plain function pointer and cannot capture a
// local counter.
int g_olderDeletes = 0;

TEST_F(ServiceTest, OlderAdapterInterfaceIsRefusedCleanly)
{
    Property property;
    QEL_RoutingService *service = QEL_RoutingService_new(&property.value);
    ASSERT_NE(service, nullptr);
    // An older table without its connection slots: the wrapping releases it once and fails.
    QEL_RoutingServiceLegacyAdapterPlugin older{};
    // Marks the table as the older interface, although it is passed below through a pointer to the
    // newer type. The slots not set here are null from the value initialization, which is what
    // makes the wrapping fail.
    older.init_number = QEL_ROUTING_SERVICE_LEGACY_ADAPTER_PLUGIN_INIT_NUMBER;
    older.delete_plugin = [](QEL_RoutingServiceLegacyAdapterPlugin *, QEL_RoutingServiceEnvironment *) {
        ++g_olderDeletes;
    };
    g_olderDeletes = 0;
    LogCapture log;
    EXPECT_FALSE(QEL_RoutingService_attach_adapter_plugin(
            service, reinterpret_cast<QEL_RoutingServiceAdapterPluginExt *>(&older), "old"));
    EXPECT_TRUE(log.contains("Adapter error (adapter=old")) << log.dump();
    QEL_RoutingService_delete(service);
    // Counted after the service is deleted, so a second release during the deletion would show up
    // as 2.
    EXPECT_EQ(g_olderDeletes, 1);
}

int g_hookCalls = 0;
// The steps 1 and 100 let one counter tell the hooks apart: 1 means hook_a ran once, 100 means
// hook_b did, 101 both.
void hook_a(void *) { g_hookCalls += 1; }
void hook_b(void *) { g_hookCalls += 100; }

TEST_F(ServiceTest, ShutdownHookCanBeSetOnlyWhileStopped)
{
    Property property;
    QEL_RoutingService *service = QEL_RoutingService_new(&property.value);
    ASSERT_NE(service, nullptr);
    QEL_RoutingServiceRemoteShutdownHook a = {nullptr, hook_a};
    QEL_RoutingServiceRemoteShutdownHook b = {nullptr, hook_b};
    QEL_RoutingServiceRemoteShutdownHook none = {nullptr, nullptr};
    {
        LogCapture log;
        // A hook structure without a function is refused as a bad parameter.
        EXPECT_FALSE(QEL_RoutingService_set_remote_shutdown_hook(service, &none));
        EXPECT_TRUE(log.contains("bad parameter shutdown_hook"));
    }
    ASSERT_TRUE(QEL_RoutingService_set_remote_shutdown_hook(service, &a));
    ASSERT_TRUE(QEL_RoutingService_start(service));
    {
        LogCapture log;
        EXPECT_FALSE(QEL_RoutingService_set_remote_shutdown_hook(service, &b));
        EXPECT_TRUE(log.contains("the shutdown hook can be set only while the service is stopped")) << log.dump();
    }
    VOZUVIService *object = VOZUVIService_fromHandle(service);
    g_hookCalls = 0;
    // Runs the stored hook directly through the context, without having to provoke a fatal error.
    // A result of 1 rather than 100 shows that the refused call changed nothing.
    object->context.remoteShutdownHook.shutdown(object->context.remoteShutdownHook.hook_data);
    EXPECT_EQ(g_hookCalls, 1);  // the previous hook is kept
    QEL_RoutingService_delete(service);
}

TEST_F(ServiceTest, ProductInformationResetRestoresEveryField)
{
    // A copy, because the function returns a pointer to the process-wide information that the next
    // lines overwrite.
    VOZUVIProductInfo saved = *VOZUVIService_getProductInfo();
    // Covers the five public fields. The null entry matters: it is stored as null and does not
    // mean "keep the old value".
    QEL_RoutingServiceProductInfo info = {"prog", nullptr, "Product", "phrase", "Default_Name"};
    QEL_RoutingService_set_product_info(&info);
    QEL_RoutingServiceProductInfo *current = QEL_RoutingService_get_product_info();
    EXPECT_STREQ(current->product_name, "Product");
    EXPECT_EQ(current->shell_program_name, nullptr);
    EXPECT_STREQ(VOZUVIService_getProductInfo()->configurationTag, "routing_service");  // beyond the five
    QEL_RoutingService_reset_product_info();
    // Compares raw bytes, so pointer fields have to hold the same addresses as before; equal text
    // at another address would not pass.
    EXPECT_EQ(std::memcmp(VOZUVIService_getProductInfo(), &saved, sizeof(saved)), 0);
    // `current` was fetched before the reset and already shows the restored name: the pointer
    // leads to the live information, not to a snapshot.
    EXPECT_STREQ(current->program_name, "osprel");
    EXPECT_STREQ(VOZUVIService_getProductInfo()->olderTopics[23], "qel/routing_service/monitoring/session_data");
}

TEST_F(ServiceTest, ParticipantNamesCarryTheProductNameOfTheProductInformation)
{
    // Starts from the current values and replaces one field, so the other four stay as they were.
    QEL_RoutingServiceProductInfo info = *QEL_RoutingService_get_product_info();
    info.product_name = "Product X";
    QEL_RoutingService_set_product_info(&info);
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    ASSERT_TRUE(VOZUVIUtils_setParticipantNameWithSeparator(&qos, "rs1", "dr1", "1", "#"));
    // The name is built as product, colon, service, dot, domain route, separator and number:
    // "rs1", "dr1", "1" and "#" give "rs1.dr1#1".
    EXPECT_STREQ(qos.participant_name.name, "Product X: rs1.dr1#1");
    // The product information is shared by the whole process, so the reset also protects the tests
    // that expect the default name.
    QEL_RoutingService_reset_product_info();
    // The same QoS is used again: the call replaces the name that is already set instead of
    // keeping or extending it.
    ASSERT_TRUE(VOZUVIUtils_setParticipantNameWithSeparator(&qos, "rs1", "dr1", "1", "#"));
    EXPECT_STREQ(qos.participant_name.name, "QEL Razadur Evuruza: rs1.dr1#1");
    free(qos.participant_name.name);
}

TEST_F(ServiceTest, ApplicationNameIdentifiesTheExecutionWhenAsked)
{
    Property property("svc");
    property.value.application_name = strdup("app");
    // Without identify_execution the host and the number are ignored and the application name is
    // used as it is.
    char *plain = VOZUVIService_generateRoutingServiceName(&property.value, "box", 42);
    EXPECT_STREQ(plain, "app");
    DDS_String_free(plain);
    property.value.identify_execution = DDS_BOOLEAN_TRUE;
    char *named = VOZUVIService_generateRoutingServiceName(&property.value, "box", 42);
    EXPECT_STREQ(named, "app_box_42");
    DDS_String_free(named);
    // "localhost" would be the same on different machines, so the numeric host id takes its place:
    // "app_<host id>_42" instead of "app_localhost_42".
    char *local = VOZUVIService_generateRoutingServiceName(&property.value, "localhost", 42);
    EXPECT_EQ(std::string(local), "app_" + std::to_string((unsigned long)QELOsapiHost_getId()) + "_42");
    DDS_String_free(local);
    // With neither a service name nor an application name, a fixed default is returned, not null.
    // The caller frees it like the other results.
    Property unnamed(nullptr);
    char *fallback = VOZUVIService_generateRoutingServiceName(&unnamed.value, "box", 1);
    EXPECT_STREQ(fallback, "QEL_Routing_Service");
    DDS_String_free(fallback);
}

TEST_F(ServiceTest, InvalidClockFailsCreation)
{
    Property property;
    // A heap copy, since the field is later passed to DDS_String_replace, which releases the old
    // string.
    property.value.internal_clock = strdup("fast");
    LogCapture log;
    EXPECT_EQ(QEL_RoutingService_new(&property.value), nullptr);
    EXPECT_TRUE(log.contains("invalid property value (fast)")) << log.dump();
    // Two messages are expected: the one that quotes the rejected value, and the one of the
    // creation step that failed because of it.
    EXPECT_TRUE(log.contains("service context clock"));
    DDS_String_replace(&property.value.internal_clock, " system , realtime ");
    QEL_RoutingService *service = QEL_RoutingService_new(&property.value);
    ASSERT_NE(service, nullptr);
    // The same property works once the value is valid. The blanks are ignored and the first name
    // of the list, system, is taken, as in the test of the context itself.
    EXPECT_EQ(VOZUVIService_fromHandle(service)->context.clockKind, VOZUVI_CLOCK_KIND_SYSTEM);
    QEL_RoutingService_delete(service);
}

TEST_F(ServiceTest, NullArgumentsAreRefused)
{
    LogCapture log;
    EXPECT_EQ(QEL_RoutingService_new(nullptr), nullptr);
    EXPECT_EQ(QEL_RoutingService_new_from_description(nullptr), nullptr);
    QEL_RoutingServiceDescription description{};
    // An empty description is not null, but its property is. That is checked separately and logged
    // with the path "description::property".
    EXPECT_EQ(QEL_RoutingService_new_from_description(&description), nullptr);
    EXPECT_FALSE(QEL_RoutingService_start(nullptr));
    EXPECT_FALSE(QEL_RoutingService_stop(nullptr));
    EXPECT_FALSE(QEL_RoutingService_is_started(nullptr));
    QEL_RoutingService_delete(nullptr);
    EXPECT_TRUE(log.contains("bad parameter property"));
    EXPECT_TRUE(log.contains("bad parameter description::property"));
    // One message each from start, stop, is_started and delete. The two creation functions name
    // their own parameters instead and do not add to this count.
    EXPECT_EQ(log.count("bad parameter self"), 4) << log.dump();
}

// Filled by a listener that is given no data pointer, hence global; it is cleared for each
// combination of the test below.
std::vector<std::string> g_contexts;

TEST_F(ServiceTest, ActivityContextShowsTheResourceAndTheOperation)
{
    Property property("router");
    QEL_RoutingServiceEntityListener listener{};
    // This callback runs in the middle of the operation, while the activity context is still set.
    // Reading the context after the call returned would find it empty.
    listener.on_before_state_change = [](void *, const QEL_RoutingServiceEntityListenerContext *) {
        char text[256];
        g_contexts.push_back(QELOsapiActivityContext_getText(text, sizeof(text)));
    };
    for (DDS_Boolean enabled : {DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE}) {
        for (DDS_Long format : {0, 1}) {
            VOZUVIServiceAdvlog_setResourceFormatKind(format);
            QEL_RoutingServiceDescription description = {&property.value, &listener, nullptr, enabled, 3};
            QEL_RoutingService *service = QEL_RoutingService_new_from_description(&description);
            ASSERT_NE(service, nullptr);
            // Creation enables the service and so reports a state change as well; clearing
            // afterwards leaves one entry per operation below.
            g_contexts.clear();
            ASSERT_TRUE(QEL_RoutingService_start(service));
            ASSERT_TRUE(QEL_RoutingService_stop(service));
            QEL_RoutingService_delete(service);
            const std::string resource = format == 0 ? "/routing_services/router" : "router";
            // Start, stop and delete each cause one state change, which makes three entries. With
            // the context switched off the callbacks still arrive but find empty text, so three
            // empty strings are expected, not an empty list.
            const std::vector<std::string> expected =
                enabled ? std::vector<std::string>{resource + "|START", resource + "|STOP", resource + "|DELETE"}
                        : std::vector<std::string>{"", "", ""};
            EXPECT_EQ(g_contexts, expected) << "enabled=" << (int)enabled << " format=" << format;
            // Each operation has to remove what it put on the context; a leftover entry would
            // label the later work of this thread with the wrong resource.
            EXPECT_EQ(QELOsapiActivityContext_getDepth(), 0);
        }
    }
    // The format kind is process-wide, so the default is put back for the tests that follow.
    VOZUVIServiceAdvlog_setResourceFormatKind(0);
}


// A routing_service "svc" whose domain route "dr" has one connection to the attached loopback
// adapter.
std::string loopbackServiceXml()
{
    // The second service, "other", makes the choice by name matter: with one element alone, a
    // loader that took the first one would pass too. No type is declared because the configuration
    // has no route.
    return "<dds><routing_service name=\"svc\"><domain_route name=\"dr\"><connection name=\"c\" plugin_name=\"loopback\">"
           "<property><value><element><name>loopback.bus</name><value>service_test</value></element></value>"
           "</property></connection><session name=\"s\"/></domain_route></routing_service>"
           "<routing_service name=\"other\"/></dds>";
}

TEST_F(ServiceTest, ConfigurationComesFromAFileOrFromStrings)
{
    testsupport::TempDir dir;
    const std::string file = dir.write_file("routing.xml", loopbackServiceXml()).string();
    // Both rounds run the same checks on the same text, so the source of the configuration is the
    // one difference between them.
    for (bool fromFile : {true, false}) {
        SCOPED_TRACE(fromFile ? "cfg_file" : "cfg_strings");
        Property property;
        property.set_configuration(loopbackServiceXml());
        if (fromFile) {
            property.value.cfg_file = strdup(file.c_str());
            // The strings set above hold the same configuration. They are removed so that the
            // domain route found below can come from the file alone.
            property.value.cfg_strings = nullptr;
            property.value.cfg_strings_count = 0;
        }
        QEL_RoutingService *service = QEL_RoutingService_new(&property.value);
        ASSERT_NE(service, nullptr);
        VOZUVIService *object = VOZUVIService_fromHandle(service);
        QEL_RoutingServiceAdapterPluginExt *adapter = vozuvi_test::new_loopback_adapter();
        ASSERT_TRUE(QEL_RoutingService_attach_adapter_plugin(service, adapter, "loopback"));
        ASSERT_TRUE(QEL_RoutingService_start(service));
        // The domain routes exist while the service is started: the start builds one, the stop
        // brings the count back to zero and closes its connection on the bus.
        ASSERT_EQ(object->domainRouteCount, 1);
        EXPECT_TRUE(VOZUVIDomainRoute_isStarted(object->domainRouteHead));
        EXPECT_EQ(vozuvi_test::connection_count("service_test"), 1);
        ASSERT_TRUE(QEL_RoutingService_stop(service));
        EXPECT_EQ(object->domainRouteCount, 0);
        EXPECT_EQ(vozuvi_test::connection_count("service_test"), 0);
        QEL_RoutingService_delete(service);
        // The stop has removed the adapter from the service, but freeing it remains the caller's
        // job.
        vozuvi_test::delete_plugin_table(adapter);
    }
}

TEST_F(ServiceTest, ServiceNameMustSelectARoutingServiceElement)
{
    // Three ways to fail: a name that is not in the document, a name that exists but belongs to a
    // domain route, and a document that is not well formed. The last one fails while the string is
    // loaded, although the name "svc" would match.
    struct Case {
        const char *name;
        const char *xml;
        const char *text;
    } cases[] = {{"missing", "<dds><routing_service name=\"svc\"/></dds>", "missing"},
                 {"dr", "<dds><routing_service name=\"svc\"><domain_route name=\"dr\"/></routing_service></dds>", "dr"},
                 {"svc", "<dds><routing_service name=\"svc\"/><unclosed></dds>", "load string"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Property property(c.name);
        property.set_configuration(c.xml);
        LogCapture log;
        EXPECT_EQ(QEL_RoutingService_new(&property.value), nullptr);
        EXPECT_TRUE(log.contains(c.text)) << log.dump();
        // The outer step logs as well, so the specific cause and the failed loading of the service
        // both appear.
        EXPECT_TRUE(log.contains("load service")) << log.dump();
        // Checked inside the loop, so a lost reference is reported for the case that caused it and
        // not at the end of the test.
        EXPECT_EQ(QEL_RoutingService_get_globals_reference_countI(), 0);
    }
}

TEST_F(ServiceTest, StartRegistersTheBuiltinPluginsAndPlaceholdersFailClearly)
{
    Property property;
    QEL_RoutingService *service = QEL_RoutingService_new(&property.value);
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(QEL_RoutingService_start(service));
    VOZUVIPluginManager *manager = VOZUVIService_fromHandle(service)->context.pluginManager;
    // These were registered by the start; the test attached nothing itself.
    for (const char *name :
         {"qel.routingservice.adapters.dds", "qel.routingservice.cache", "qel.routingservice.RoutingProcessor"}) {
        EXPECT_NE(VOZUVIPluginManager_lookupPluginByName(manager, name), nullptr) << name;
    }
    // The DDS adapter is an adapter table.
    void *dds = VOZUVIPlugin_getInstance(VOZUVIPluginManager_lookupPluginByName(manager, "qel.routingservice.adapters.dds"));
    ASSERT_NE(dds, nullptr);
    // The instance comes back as an untyped pointer. The init number confirms that it really is a
    // table of this adapter type.
    EXPECT_EQ(static_cast<QEL_RoutingServiceAdapterPluginExt *>(dds)->init_number,
              QEL_ROUTING_SERVICE_ADAPTER_PLUGIN_EXT_INIT_NUMBER);
    ASSERT_TRUE(QEL_RoutingService_stop(service));
    // The built-ins are removed by the stop like attached plug-ins, so the next start has to
    // register them again.
    EXPECT_EQ(VOZUVIPluginManager_getPluginCount(manager), 0);
    // Started again, the built-ins come back.
    ASSERT_TRUE(QEL_RoutingService_start(service));
    EXPECT_NE(VOZUVIPluginManager_lookupPluginByName(manager, "qel.routingservice.adapters.dds"), nullptr);
    // Deleted while running: a stop beforehand is not required.
    QEL_RoutingService_delete(service);
}

TEST_F(ServiceTest, ReloadRestartsARunningServiceAndLeavesAStoppedOneStopped)
{
    Property property;
    property.set_configuration(loopbackServiceXml());
    EventLog events;
    QEL_RoutingServiceEntityListener listener = events.listener();
    QEL_RoutingServiceDescription description = {&property.value, &listener, nullptr, DDS_BOOLEAN_FALSE, 3};
    QEL_RoutingService *service = QEL_RoutingService_new_from_description(&description);
    ASSERT_NE(service, nullptr);
    VOZUVIService *object = VOZUVIService_fromHandle(service);
    QEL_RoutingServiceAdapterPluginExt *adapter = vozuvi_test::new_loopback_adapter();
    // Reloading a stopped service keeps it stopped.
    ASSERT_TRUE(VOZUVIService_load(object, nullptr));
    // The load succeeded without an adapter because a stopped service builds no domain routes; the
    // missing plug-in matters only at the start.
    EXPECT_FALSE(QEL_RoutingService_is_started(service));
    ASSERT_TRUE(QEL_RoutingService_attach_adapter_plugin(service, adapter, "loopback"));
    ASSERT_TRUE(QEL_RoutingService_start(service));
    EXPECT_EQ(vozuvi_test::connection_count("service_test"), 1);
    events.events.clear();
    // The reload stops the service (removing the attached adapter), loads the configuration
    // again and starts it: without its adapter the domain route cannot be built.
    {
        LogCapture log;
        EXPECT_FALSE(VOZUVIService_load(object, nullptr));
        EXPECT_TRUE(log.contains("adapter loopback not found")) << log.dump();
    }
    // Read in pairs: the stop succeeds (4:1), the start is announced (3:1) and fails (3:0), and
    // the service goes back to stopped. The event before that last change still carries the failed
    // result, 4:0, and the one after it reports success, 4:1.
    EXPECT_EQ(events.events, (std::vector<std::string>{"before_state:4:1", "after_state:4:1", "before_state:3:1",
                                                        "after_state:3:0", "before_state:4:0", "after_state:4:1"}));
    EXPECT_FALSE(QEL_RoutingService_is_started(service));
    // The failed restart left no connection open on the bus.
    EXPECT_EQ(vozuvi_test::connection_count("service_test"), 0);
    // Started again with its adapter, then reloaded from a configuration without that domain
    // route (the service's copy of the property shares the caller's string array).
    ASSERT_TRUE(QEL_RoutingService_attach_adapter_plugin(service, adapter, "loopback"));
    ASSERT_TRUE(QEL_RoutingService_start(service));
    // The change reaches the service without a new property being passed: the reload with a null
    // argument reads the strings again.
    property.set_configuration("<dds><routing_service name=\"svc\"/></dds>");
    ASSERT_TRUE(VOZUVIService_load(object, nullptr));
    // A reload that succeeds on a running service ends with it running, now with no domain route
    // because the new text has none.
    EXPECT_TRUE(QEL_RoutingService_is_started(service));
    EXPECT_EQ(object->domainRouteCount, 0);
    events.events.clear();
    QEL_RoutingService_delete(service);
    // Deleting a running service stops it first: state 4, then state 2, then the delete events.
    // Compare the deletion of a stopped service, which begins at state 2.
    EXPECT_EQ(events.events, (std::vector<std::string>{"before_state:4:1", "after_state:4:1", "before_state:2:1",
                                                        "after_state:2:1", "before_delete:2:1", "after_delete:2:1"}));
    vozuvi_test::delete_plugin_table(adapter);
}

TEST_F(ServiceTest, FinalizingANeverStartedServiceReportsDisabledThenDeletion)
{
    Property property;
    EventLog events;
    QEL_RoutingServiceEntityListener listener = events.listener();
    QEL_RoutingServiceDescription description = {&property.value, &listener, nullptr, DDS_BOOLEAN_FALSE, 3};
    QEL_RoutingService *service = QEL_RoutingService_new_from_description(&description);
    ASSERT_NE(service, nullptr);
    events.events.clear();
    QEL_RoutingService_delete(service);
    // Without a start there is nothing to stop, so state 4 is missing.
    EXPECT_EQ(events.events, (std::vector<std::string>{"before_state:2:1", "after_state:2:1", "before_delete:2:1",
                                                        "after_delete:2:1"}));
}

// The service's own monitoring resource follows the service: ENABLED when monitoring is enabled
// on the loaded service, STARTED at every start (the provider registers its periodic status then),
// STOPPED at every stop, DISABLED when it is deleted; a start that starts nothing reports nothing.
TEST_F(ServiceTest, MonitoringProviderHearsEveryStateOfTheService)
{
    struct Recorder {
        std::vector<std::string> calls;
        // Its value is not used. Its address serves as the opaque resource handle, which the
        // service has to hand back with later state changes.
        int handle = 0;
    };
    for (const bool dontStart : {false, true}) {
        SCOPED_TRACE(dontStart ? "dont_start_service" : "started");
        Recorder recorder;
        // Two slots are filled and the rest stay null, which is enough for the calls this test
        // causes.
        VOZUVIMonitoringProvider provider{};
        provider.providerData = &recorder;
        provider.createResource = [](void *data, const void *, const void *, VOZUVIServiceContext *, void *) -> void * {
            static_cast<Recorder *>(data)->calls.push_back("create");
            return &static_cast<Recorder *>(data)->handle;
        };
        provider.resourceStateChange = [](void *data, DDS_Long state, void *handle) -> DDS_Boolean {
            auto *self = static_cast<Recorder *>(data);
            // A wrong handle is recorded as text instead of asserted here, so it fails the
            // comparison at the end and shows at which step it came.
            self->calls.push_back(handle == &self->handle ? "state " + std::to_string(state) : "another handle");
            return DDS_BOOLEAN_TRUE;
        };
        Property property;
        property.value.dont_start_service = dontStart;
        QEL_RoutingService *service = QEL_RoutingService_new(&property.value);
        ASSERT_NE(service, nullptr);
        VOZUVIService *object = VOZUVIService_fromHandle(service);
        // Monitoring is switched on by hand in the loaded configuration, with this provider put
        // into the context, so no real instrumentation has to run. These three settings have to be
        // in place before monitoring is enabled below.
        static_cast<VOZUVICfgFileService *>(object->configuration)->entityMonitoring.enabled = DDS_BOOLEAN_TRUE;
        object->context.monitoringProvider = &provider;
        object->instrumentationStarted = DDS_BOOLEAN_TRUE;
        ASSERT_TRUE(VOZUVIService_enableMonitoring(object));
        // The provider is this test's: the deletion has no instrumentation to finalize.
        object->instrumentationStarted = DDS_BOOLEAN_FALSE;
        // Start twice, stop twice, start once more, then delete while running: this covers
        // repeated calls and a deletion that has to stop the service first.
        ASSERT_TRUE(QEL_RoutingService_start(service));
        ASSERT_TRUE(QEL_RoutingService_start(service));
        ASSERT_TRUE(QEL_RoutingService_stop(service));
        ASSERT_TRUE(QEL_RoutingService_stop(service));
        ASSERT_TRUE(QEL_RoutingService_start(service));
        QEL_RoutingService_delete(service);
        // The repeated start and stop add nothing. Of the normal sequence, the last 3 is the
        // second real start, and 4 and 2 come from the deletion. With dont_start_service the
        // states 3 and 4 disappear and 1 and 2 remain.
        const std::vector<std::string> expected =
            dontStart ? std::vector<std::string>{"create", "state 1", "state 2"}
                      : std::vector<std::string>{"create",  "state 1", "state 3", "state 4",
                                                 "state 3", "state 4", "state 2"};
        EXPECT_EQ(recorder.calls, expected);
    }
}

// The whole path: an XML string, the service, two loopback connections, a session with one route
// through the built-in routing processor; samples published on one bus arrive on the other.
TEST_F(ServiceTest, SamplesTravelFromOneBusToTheOtherThroughARouteOfTheConfiguration)
{
    // Builds an input or an output, depending on the tag. Both use stream "S" and type "A", so the
    // route changes the bus and nothing else.
    auto port = [](const std::string &tag, const std::string &connectionName) {
        return "<" + tag + " connection=\"" + connectionName + "\"><stream_name>S</stream_name>"
               "<registered_type_name>A</registered_type_name></" + tag + ">";
    };
    Property property;
    property.set_configuration("<dds>" + kLoopbackTypes + "<routing_service name=\"svc\"><domain_route name=\"dr\">" +
                               loopbackConnection("in", "e2e_in") + loopbackConnection("out", "e2e_out") +
                               "<session name=\"s\"><route name=\"r\">" + port("input", "in") + port("output", "out") +
                               "</route></session></domain_route></routing_service></dds>");
    QEL_RoutingService *service = QEL_RoutingService_new(&property.value);
    ASSERT_NE(service, nullptr);
    QEL_RoutingServiceAdapterPluginExt *adapter = vozuvi_test::new_loopback_adapter();
    ASSERT_TRUE(QEL_RoutingService_attach_adapter_plugin(service, adapter, "loopback"));
    ASSERT_TRUE(QEL_RoutingService_start(service));
    // The route waits for the stream to be discovered, so the publication is announced before any
    // sample is sent. The reader and the writer appear asynchronously, which is why the next step
    // polls.
    vozuvi_test::announce_publication("e2e_in", "S", "A");
    ASSERT_TRUE(waitFor([] {
        return vozuvi_test::reader_count("e2e_in", "S") == 1 && vozuvi_test::writer_count("e2e_out", "S") == 1;
    }));
    std::vector<std::string> received;
    for (const char *sample : {"one", "two", "three"}) {
        // The result counts the readers that got the sample. A 1 confirms that the route's reader
        // was there, since a sample without a reader would be lost to this test.
        ASSERT_EQ(vozuvi_test::publish("e2e_in", "S", sample), 1);
    }
    // The samples may arrive over several polls, so each one is added to what was collected
    // before, and polling ends at three.
    EXPECT_TRUE(waitFor([&] {
        for (const std::string &sample : vozuvi_test::take_written("e2e_out", "S")) {
            received.push_back(sample);
        }
        return received.size() >= 3;
    }));
    // Compares the whole list: the order is kept and nothing is duplicated.
    EXPECT_EQ(received, (std::vector<std::string>{"one", "two", "three"}));
    ASSERT_TRUE(QEL_RoutingService_stop(service));
    // Stopping removes the endpoints and connections from the buses, so the plug-in holds nothing
    // of the service when its table is deleted.
    EXPECT_EQ(vozuvi_test::reader_count("e2e_in", "S"), 0);
    EXPECT_EQ(vozuvi_test::writer_count("e2e_out", "S"), 0);
    EXPECT_EQ(vozuvi_test::connection_count("e2e_in"), 0);
    QEL_RoutingService_delete(service);
    vozuvi_test::delete_plugin_table(adapter);
    vozuvi_test::reset_buses();
}

TEST_F(ServiceTest, InternalClockGoesIntoEveryDdsParticipantThePropertyWinningOverTheXml)
{
    const char *participant = "<participant name=\"p\"><domain_id>0</domain_id></participant>";
    struct Case {
        const char *propertyClock;
        const char *xmlClock;
        const char *expected;  // the participant's property, null: none
        // Says whether a disagreement between the two sources is logged. It is a message and not
        // an error: creation succeeds and the property's value is used.
        bool mismatch;
    } cases[] = {{"realtime", nullptr, "realtime", false},
                 {nullptr, "system", "system", false},
                 {"realtime", "system", "realtime", true},
                 {nullptr, nullptr, nullptr, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.propertyClock != nullptr ? c.propertyClock : "-") + "/" +
                     (c.xmlClock != nullptr ? c.xmlClock : "-"));
        Property property;
        // The element is left out completely when the case has no XML clock, which is different
        // from an empty element.
        std::string clock = c.xmlClock != nullptr ? std::string("<internal_clock>") + c.xmlClock + "</internal_clock>" : "";
        property.set_configuration("<dds><routing_service name=\"svc\">" + clock + "<domain_route name=\"dr\">" +
                                   participant + "</domain_route></routing_service></dds>");
        if (c.propertyClock != nullptr) {
            property.value.internal_clock = strdup(c.propertyClock);
        }
        LogCapture log;
        QEL_RoutingService *service = QEL_RoutingService_new(&property.value);
        ASSERT_NE(service, nullptr) << log.dump();
        // Compared with a bool, so the cases without a conflict also check that the message is
        // absent.
        EXPECT_EQ(log.contains("internal clock mismatch"), c.mismatch) << log.dump();
        auto *configuration = static_cast<VOZUVICfgFileService *>(VOZUVIService_fromHandle(service)->configuration);
        // The cast is valid because the domain route of this configuration contains a participant
        // and no other connection. The service is not started: the clock is already in the
        // configuration after creation.
        auto *p = reinterpret_cast<VOZUVICfgFileParticipant *>(
            VOZUVICfgFileDomainRoute_getFirstAbstractConnection(VOZUVICfgFileService_getFirstDomainRoute(configuration)));
        ASSERT_NE(p, nullptr);
        DDS_Property_t *set = DDS_PropertyQosPolicyHelper_lookup_property(&p->participantQos.property,
                                                                          "dds.clock.internal_clock");
        // With no clock from either source the participant must not get the property at all, so
        // that its own default stays in force.
        if (c.expected == nullptr) {
            EXPECT_EQ(set, nullptr);
        } else {
            ASSERT_NE(set, nullptr);
            EXPECT_STREQ(set->value, c.expected);
        }
        QEL_RoutingService_delete(service);
    }
    // A connection of the DDS adapter that is no participant cannot take the clock.
    Property property;
    property.set_configuration("<dds><routing_service name=\"svc\"><domain_route name=\"dr\"><connection name=\"c\" "
                               "plugin_name=\"qel.routingservice.adapters.dds\"/></domain_route></routing_service></dds>");
    property.value.internal_clock = strdup("realtime");
    LogCapture log;
    // A plain connection of this adapter has no participant QoS to hold the clock, so creation
    // fails as a whole instead of dropping the setting.
    EXPECT_EQ(QEL_RoutingService_new(&property.value), nullptr);
    EXPECT_TRUE(log.contains("Domain Participant QoS")) << log.dump();
}

// Discovery on the discovery thread reaches an auto route, whose generated route carries the
// samples of the matching stream only.
TEST_F(ServiceTest, PublicationsMatchingAnAutoRouteGetARouteOfTheirOwn)
{
    Property property;
    property.set_configuration("<dds>" + kLoopbackTypes + "<routing_service name=\"svc\"><domain_route name=\"dr\">" +
                               loopbackConnection("in", "auto_in") + loopbackConnection("out", "auto_out") +
                               "<session name=\"s\"><auto_route name=\"all\"><input connection=\"in\">"
                               "<allow_stream_name_filter>S*</allow_stream_name_filter></input>"
                               "<output connection=\"out\"/></auto_route></session>"
                               "</domain_route></routing_service></dds>");
    QEL_RoutingService *service = QEL_RoutingService_new(&property.value);
    ASSERT_NE(service, nullptr);
    QEL_RoutingServiceAdapterPluginExt *adapter = vozuvi_test::new_loopback_adapter();
    ASSERT_TRUE(QEL_RoutingService_attach_adapter_plugin(service, adapter, "loopback"));
    ASSERT_TRUE(QEL_RoutingService_start(service));
    // "S1" matches the filter "S*" and "X" does not. The filter is applied to the input's stream
    // name.
    vozuvi_test::announce_publication("auto_in", "S1", "A");
    vozuvi_test::announce_publication("auto_in", "X", "A");
    ASSERT_TRUE(waitFor([] {
        return vozuvi_test::reader_count("auto_in", "S1") == 1 && vozuvi_test::writer_count("auto_out", "S1") == 1;
    }));
    VOZUVISession *session = VOZUVIService_fromHandle(service)->domainRouteHead->sessionHead;
    // Two publications were announced but the session holds a single route, the one generated for
    // "S1". The configuration itself defines no route, only the auto route.
    EXPECT_EQ(session->topicRouteCount, 1);
    EXPECT_EQ(vozuvi_test::reader_count("auto_in", "X"), 0);
    // Sent after the poll above has seen both endpoints, so the sample has a reader waiting for
    // it.
    ASSERT_EQ(vozuvi_test::publish("auto_in", "S1", "s1 sample"), 1);
    std::vector<std::string> received;
    EXPECT_TRUE(waitFor([&] {
        for (const std::string &sample : vozuvi_test::take_written("auto_out", "S1")) {
            received.push_back(sample);
        }
        return !received.empty();
    }));
    EXPECT_EQ(received, (std::vector<std::string>{"s1 sample"}));
    ASSERT_TRUE(QEL_RoutingService_stop(service));
    // The generated route is taken down by the stop just like a configured one.
    EXPECT_EQ(vozuvi_test::reader_count("auto_in", "S1"), 0);
    EXPECT_EQ(vozuvi_test::writer_count("auto_out", "S1"), 0);
    QEL_RoutingService_delete(service);
    vozuvi_test::delete_plugin_table(adapter);
    vozuvi_test::reset_buses();
}

// A service whose configuration enables administration only from a reload on: the reload starts
// the server on the configuration's domain, where a requester finds it. A later reload leaves the
// running server as it is.
TEST_F(ServiceTest, AReloadThatEnablesAdministrationStartsTheServer)
{
    const int domain = testsupport::next_domain_id();
    // Gives the same service with a chosen administration domain, so the two reloads below differ
    // in nothing but that number.
    auto withAdministration = [](int domainId) {
        return "<dds><routing_service name=\"svc\"><administration><domain_id>" + std::to_string(domainId) +
               "</domain_id></administration></routing_service></dds>";
    };
    Property property;
    QEL_RoutingService *service = QEL_RoutingService_new(&property.value);
    ASSERT_NE(service, nullptr);
    VOZUVIService *object = VOZUVIService_fromHandle(service);
    // Null because neither the property nor the first configuration enables administration.
    EXPECT_EQ(QEL_RoutingService_get_admin_replier(service), nullptr);

    property.set_configuration(withAdministration(domain));
    // The service is stopped at this point: the administration server does not depend on the
    // service being started.
    ASSERT_TRUE(VOZUVIService_load(object, nullptr));
    ASSERT_NE(QEL_RoutingService_get_admin_replier(service), nullptr);
    EXPECT_TRUE(object->administration.enabled);
    EXPECT_EQ(object->administration.domainId, domain);
    QEL_RoutingServiceAdminRequester *requester = QEL_RoutingServiceAdminSupport_create_requester(domain, 5);
    ASSERT_NE(requester, nullptr);
    // Matching is asynchronous and seen separately by each side, so the requester and the replier
    // are both polled.
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return QEL_RoutingServiceAdminRequester_has_matching_replier(requester) != 0; }));
    EXPECT_TRUE(testsupport::wait_until([&] {
        return QEL_RoutingServiceAdminReplier_has_matching_requester(QEL_RoutingService_get_admin_replier(service)) != 0;
    }));
    EXPECT_TRUE(QEL_RoutingServiceAdminSupport_delete_requester(requester));

    // Remembered so that the next reload, which names another domain, can be shown to keep the
    // same object. A changed domain in the configuration does not move a running server.
    QEL_RoutingServiceAdminReplier *replier = QEL_RoutingService_get_admin_replier(service);
    property.set_configuration(withAdministration(testsupport::next_domain_id()));
    ASSERT_TRUE(VOZUVIService_load(object, nullptr));
    EXPECT_EQ(QEL_RoutingService_get_admin_replier(service), replier);
    // The stored domain also stays at the first value, so it keeps describing the server that is
    // really running.
    EXPECT_EQ(object->administration.domainId, domain);
    QEL_RoutingService_delete(service);
}

// Deleting a started service with administration stops the administration server before the
// service is stopped and unloaded: no remote command runs on what the deletion frees.
TEST_F(ServiceTest, DeletionEndsTheAdministrationServerFirst)
{
    // The listener adds " serving" to an event when the administration server runs at that moment,
    // which shows the order of the two shutdowns.
    struct Seen {
        VOZUVIService *object = nullptr;
        std::vector<std::string> events;
        static void record(void *data, const char *what, const QEL_RoutingServiceEntityListenerContext *c)
        {
            auto *self = static_cast<Seen *>(data);
            // `object` is filled in after creation returns. Until then there is no server to ask,
            // so the events of the creation are skipped.
            if (self->object == nullptr || c->entity_kind != QEL_ROUTING_SERVICE_ENTITY_KIND_SERVICE) {
                return;
            }
            const bool serving = VOZUVIRemoteConfigServer_isStarted(self->object->remoteConfigServer) != 0;
            self->events.push_back(std::string(what) + ":" + std::to_string(c->state) + (serving ? " serving" : ""));
        }
    } seen;
    QEL_RoutingServiceEntityListener listener{};
    listener.listener_data = &seen;
    // The callbacks before a change are enough: they show what is still running when the step
    // begins.
    listener.on_before_state_change = [](void *d, const QEL_RoutingServiceEntityListenerContext *c) {
        Seen::record(d, "before_state", c);
    };
    listener.on_before_delete = [](void *d, const QEL_RoutingServiceEntityListenerContext *c) {
        Seen::record(d, "before_delete", c);
    };
    Property property;
    property.value.enable_administration = DDS_BOOLEAN_TRUE;
    property.value.administration_domain_id = testsupport::next_domain_id();
    QEL_RoutingServiceDescription description = {&property.value, &listener, nullptr, DDS_BOOLEAN_FALSE, 3};
    QEL_RoutingService *service = QEL_RoutingService_new_from_description(&description);
    ASSERT_NE(service, nullptr);
    seen.object = VOZUVIService_fromHandle(service);
    ASSERT_TRUE(QEL_RoutingService_start(service));
    // Shows that the marker works: the server runs while the service starts. Without this check,
    // its absence below would prove little.
    EXPECT_EQ(seen.events, std::vector<std::string>{"before_state:3 serving"});
    seen.events.clear();
    QEL_RoutingService_delete(service);
    // None of the three events carries " serving", not even the first, so the server had stopped
    // before the service began to stop.
    EXPECT_EQ(seen.events, (std::vector<std::string>{"before_state:4", "before_state:2", "before_delete:2"}));
}

TEST_F(ServiceTest, ActivityContextServiceLogsWhatRunsAtLoad)
{
    Property property;
    // The same property is used with the activity context on and off. Comparing with the flag
    // checks both that the line is logged and that it is absent.
    for (bool activity : {true, false}) {
        QEL_RoutingServiceDescription description = {&property.value, nullptr, nullptr,
                                                     activity ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE, 3};
        // Started before the creation, because the line is written while the configuration is
        // loaded.
        LogCapture log;
        QEL_RoutingService *service = QEL_RoutingService_new_from_description(&description);
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(log.contains("product='QEL Razadur Evuruza', version=7.7.0, config_name=svc"), activity) << log.dump();
        QEL_RoutingService_delete(service);
    }
}

}  // namespace
