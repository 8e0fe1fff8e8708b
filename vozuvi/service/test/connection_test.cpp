// Connections: the adapter connection's lifecycle, registered types, discovery conditions and
// the discovered-stream collections kept by the discovery handler.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "topology_test_support.h"
#include "vozuvi/config/cfg_file_objects.h"
#include "vozuvi/service/connection.h"

namespace {

using engine_test::LogCapture;
using topology_test::ScriptedAdapter;
using topology_test::scriptedConnection;
using topology_test::serviceXml;
using topology_test::ServiceFromXml;
using topology_test::stream;

// The only type the configurations in these tests define. A register_type whose type_ref is "Msg"
// resolves against it, while a type_ref such as "Missing" finds nothing.
const char *const kTypes =
    "<types><struct name=\"Msg\"><member name=\"text\" type=\"string\" stringMaxLength=\"64\"/></struct></types>";

// Flattens a collection to "stream/type" strings in list order, so a comparison with an expected
// vector checks the ordering as well as the content. Both names must be non-null, because each is
// turned into a std::string.
std::vector<std::string> recordNames(REDASkiplist *collection)
{
    std::vector<std::string> names;
    for (REDASkiplistNode *n = REDASkiplist_getFirstNode(collection); n != nullptr; n = REDASkiplistNode_getNext(n)) {
        auto *info = static_cast<QEL_RoutingServiceStreamInfo *>(REDASkiplistNode_getUserData(n));
        names.push_back(std::string(info->stream_name) + "/" + info->type_info.type_name);
    }
    return names;
}

// A started service with one scripted connection "c1", taken off the discovery thread so that the
// test runs the discovery handler itself.
class DiscoveryTest : public ::testing::Test {
protected:
    // The plug-in is attached before the start because starting is what creates the adapter's
    // connection. The route is detached last, once it and the connection have been looked up. A
    // fatal assertion here makes the framework skip the test body, so tests can use connection_
    // without checking it for null.
    void SetUp() override
    {
        service_ = std::make_unique<ServiceFromXml>(
            serviceXml(scriptedConnection("c1", "scripted", "<register_type name=\"Msg\" type_ref=\"Msg\"/>"), kTypes));
        ASSERT_TRUE(service_->ok());
        ASSERT_TRUE(service_->attach(adapter_.plugin(), "scripted"));
        ASSERT_TRUE(service_->start());
        route_ = service_->domainRoute();
        connection_ = service_->connection("c1");
        ASSERT_NE(connection_, nullptr);
        ASSERT_TRUE(VOZUVIService_detachDomainRoute(service_->object(), route_));
    }
    void TearDown() override { service_.reset(); }

    // Queues one take on the publication side and runs the handler once.
    void discover(ScriptedAdapter::Take take)
    {
        // The take has to be queued first, since the handler call below collects it synchronously.
        // When this returns, the collections already show the result and a test can check them
        // without waiting.
        adapter_.queue("c1", true, std::move(take));
        VOZUVIDomainRoute_onConditionTriggered(route_,
                                               DDS_CountingCondition_as_condition(connection_->inputDiscoveryCondition));
    }

    // Declared ahead of service_ so that it is destroyed after it: the service works through this
    // adapter's plug-in until it is gone.
    ScriptedAdapter adapter_;
    std::unique_ptr<ServiceFromXml> service_;
    // Both pointers are borrowed from the service and dangle once TearDown has reset it.
    VOZUVIDomainRoute *route_ = nullptr;
    VOZUVIConnection *connection_ = nullptr;
};

// A record is identified by stream name and type name together. Seeing the same pair again updates
// the record, while a new type under a known stream name adds another one.
TEST_F(DiscoveryTest, RepeatedDiscoveryReplacesPartitionsAndTypesKeepSeparateRecords)
{
    discover({{stream("S", "Msg", {"A", "B"})}});
    discover({{stream("S", "Msg", {"C"})}});
    // Two takes of S/Msg leave one record. Its partitions are those of the second take alone, so
    // the length checked below is 1 (C), not 3 (A, B, C).
    ASSERT_EQ(recordNames(connection_->inputStreams), (std::vector<std::string>{"S/Msg"}));
    auto *record = static_cast<QEL_RoutingServiceStreamInfo *>(
        REDASkiplistNode_getUserData(REDASkiplist_getFirstNode(connection_->inputStreams)));
    ASSERT_EQ(record->partition.length, 1);
    EXPECT_STREQ(record->partition.buffer[0], "C");
    // The configured type lends its representation to the discovered stream.
    EXPECT_NE(record->type_info.type_representation, nullptr);

    // One take with two descriptions. S/Other gets its own record next to S/Msg, and the list
    // orders by stream name, then by type name. This is the third list handed out, and loans are
    // counted per list, not per description, hence the 3 at the end.
    discover({{stream("S", "Other"), stream("T", "Msg")}});
    EXPECT_EQ(recordNames(connection_->inputStreams), (std::vector<std::string>{"S/Msg", "S/Other", "T/Msg"}));
    // Everything was queued on the publication side, so the output collection must stay untouched.
    EXPECT_EQ(REDASkiplist_getNodeCount(connection_->outputStreams), 0);
    // Every list handed out went back.
    EXPECT_EQ(adapter_.returnedLoans, 3);
}

TEST_F(DiscoveryTest, DisposalRemovesEveryTypeOfTheStreamOrOnlyTheNamedOne)
{
    discover({{stream("S", "Msg"), stream("S", "Other"), stream("S", "Third"), stream("T", "Msg")}});
    // With a type name, a disposal removes just that pair: S/Other goes, while S/Msg and S/Third
    // stay.
    discover({{stream("S", "Other", {}, true)}});
    EXPECT_EQ(recordNames(connection_->inputStreams), (std::vector<std::string>{"S/Msg", "S/Third", "T/Msg"}));
    // A null type name stands for every type of the stream, so both remaining S records go in one
    // step and T/Msg survives.
    discover({{stream("S", nullptr, {}, true)}});
    EXPECT_EQ(recordNames(connection_->inputStreams), (std::vector<std::string>{"T/Msg"}));
    {
        LogCapture log;
        // Disposing of a stream that was never recorded is logged and changes nothing.
        discover({{stream("Unknown", nullptr, {}, true)}});
        EXPECT_TRUE(log.contains("stream info not found")) << log.dump();
    }
    EXPECT_EQ(recordNames(connection_->inputStreams), (std::vector<std::string>{"T/Msg"}));
}

// Calls the removal function directly to check its return value, which the handler-driven tests
// cannot see. However many records are removed, the caller receives one.
TEST_F(DiscoveryTest, RemovalReturnsOneRecordForAStreamOfSeveralTypes)
{
    discover({{stream("S", "A"), stream("S", "B"), stream("R", "A")}});
    QEL_RoutingServiceStreamInfo *disposed = stream("S", nullptr, {}, true);
    // S/A and S/B both match. The first in list order, S/A, comes back marked as disposed although
    // it was discovered as live, and S/B is dropped from the list too.
    QEL_RoutingServiceStreamInfo *removed = VOZUVIConnection_removeDiscoveredStream(connection_->inputStreams, disposed);
    ASSERT_NE(removed, nullptr);
    EXPECT_STREQ(removed->type_info.type_name, "A");
    EXPECT_TRUE(removed->disposed);
    EXPECT_EQ(recordNames(connection_->inputStreams), (std::vector<std::string>{"R/A"}));
    // Nothing matches any more, so the result is null and the collection is left as it is.
    EXPECT_EQ(VOZUVIConnection_removeDiscoveredStream(connection_->inputStreams, disposed), nullptr);
    // The removed record no longer belongs to the collection and the disposal description was
    // never queued, so the test has to delete both.
    QEL_RoutingServiceStreamInfo_delete(removed);
    QEL_RoutingServiceStreamInfo_delete(disposed);
}

TEST_F(DiscoveryTest, TakeFailingPartWayStillHandlesAndReturnsWhatItHandedOut)
{
    // The take delivers one description and reports an error as well. The error must not cost the
    // description: it is recorded, and both the list and its sample are given back.
    ScriptedAdapter::Take partial{{stream("S", "Msg")}};
    partial.error = true;
    {
        LogCapture log;
        discover(std::move(partial));
        EXPECT_TRUE(log.contains("take failed part-way")) << log.dump();
    }
    EXPECT_EQ(recordNames(connection_->inputStreams), (std::vector<std::string>{"S/Msg"}));
    EXPECT_EQ(adapter_.returnedLoans, 1);
    EXPECT_EQ(adapter_.returnedSamples, 1);

    // A positive count without a list: reported, nothing to give back, the condition is spent.
    ScriptedAdapter::Take broken;
    broken.nullList = true;
    {
        LogCapture log;
        discover(std::move(broken));
        EXPECT_TRUE(log.contains("Builtin Stream Reader take operation returned 3 samples but sample list is NULL"))
            << log.dump();
    }
    // Still 1 from the partial take, as there was no list to return. The zero count below shows
    // that the failed take does not leave the condition triggered.
    EXPECT_EQ(adapter_.returnedLoans, 1);
    EXPECT_EQ(DDS_CountingCondition_get_count(connection_->inputDiscoveryCondition), 0);
}

TEST_F(DiscoveryTest, DescriptionsWithoutNamesAreRefusedOneByOne)
{
    // The name is freed and then set to null, so that deleting the description later does not free
    // it a second time.
    QEL_RoutingServiceStreamInfo *noType = stream("S", "Msg");
    free(noType->type_info.type_name);
    noType->type_info.type_name = nullptr;
    LogCapture log;
    // The bad description comes first on purpose: T/Msg can only be recorded if the handler
    // carries on with the rest of the list after refusing an entry.
    discover({{noType, stream("T", "Msg")}});
    EXPECT_TRUE(log.contains("invalid StreamInfo: NULL type_name")) << log.dump();
    EXPECT_EQ(recordNames(connection_->inputStreams), (std::vector<std::string>{"T/Msg"}));
}

TEST_F(DiscoveryTest, FatalTakeErrorCallsTheShutdownHook)
{
    int shutdowns = 0;
    // The lambda captures nothing, so it converts to the plain function pointer the hook needs.
    // The counter reaches it through the hook's data pointer.
    QEL_RoutingServiceRemoteShutdownHook hook = {&shutdowns, [](void *data) { ++*static_cast<int *>(data); }};
    // Set on a service that is already running, which works because the hook is looked up when the
    // error occurs.
    service_->object()->context.remoteShutdownHook = hook;
    ScriptedAdapter::Take fatal;
    fatal.fatal = true;
    LogCapture log;
    discover(std::move(fatal));
    EXPECT_EQ(shutdowns, 1);
    EXPECT_TRUE(log.contains("Fatal error in Builtin Stream Reader take, service will shut down")) << log.dump();
    // The service goes on: the next notification is handled.
    discover({{stream("S", "Msg")}});
    EXPECT_EQ(recordNames(connection_->inputStreams), (std::vector<std::string>{"S/Msg"}));
}

// Streams whose types come in an adapter-defined representation (kind 1, C strings here).
TEST(ConnectionTest, AdapterRepresentationsAreCopiedOncePerTypeAndGivenBackAtDisable)
{
    // Runs the same discovery with and without the adapter's copy function. Adapter and service
    // are built anew for each pass, so the counters start from zero.
    for (bool copies : {true, false}) {
        SCOPED_TRACE(copies ? "adapter copies" : "adapter cannot copy");
        ScriptedAdapter adapter;
        adapter.copiesRepresentations = copies;
        ServiceFromXml service(serviceXml(scriptedConnection("c1")));
        ASSERT_TRUE(service.attachAndStart(adapter.plugin()));
        VOZUVIConnection *connection = service.connection("c1");
        ASSERT_TRUE(VOZUVIService_detachDomainRoute(service.object(), service.domainRoute()));
        // Builds a description whose representation is its own heap copy of the type name, with
        // the kind chosen by the caller.
        auto described = [](const char *name, const char *type, DDS_Long kind) {
            QEL_RoutingServiceStreamInfo *info = stream(name, type);
            info->type_info.type_representation_kind = kind;
            info->type_info.type_representation = strdup(type);
            return info;
        };
        ScriptedAdapter::Take take{{described("S", "T", 1), described("R", "T", 1), described("Q", "U", 1)}};
        LogCapture log;
        adapter.queue("c1", true, std::move(take));
        VOZUVIDomainRoute_onConditionTriggered(service.domainRoute(),
                                               DDS_CountingCondition_as_condition(connection->inputDiscoveryCondition));
        // Without a copy function the representation cannot be kept, so none of the three streams
        // is recorded, and the rest of the checks do not apply.
        if (!copies) {
            EXPECT_TRUE(log.contains("copy_type_representation not defined")) << log.dump();
            EXPECT_EQ(REDASkiplist_getNodeCount(connection->inputStreams), 0);
            continue;
        }
        // Three streams but two distinct types: T is shared by S and R, and U belongs to Q. The
        // representation is copied per entry in the types collection, not per stream.
        EXPECT_EQ(REDASkiplist_getNodeCount(connection->inputStreams), 3);
        EXPECT_EQ(REDASkiplist_getNodeCount(connection->types), 2);
        EXPECT_EQ(adapter.copiedRepresentations, 2);  // T once for S and R, U once
        // T again in another representation: warned about, and the first one is kept.
        adapter.queue("c1", true, {{described("P", "T", 2)}});
        VOZUVIDomainRoute_onConditionTriggered(service.domainRoute(),
                                               DDS_CountingCondition_as_condition(connection->inputDiscoveryCondition));
        EXPECT_TRUE(log.contains("two types with the same name (T) but different representation format were discovered"))
            << log.dump();
        // The conflicting T of kind 2 was not copied, so the count stays at 2. Stopping then
        // deletes 2, one for each copy made.
        EXPECT_EQ(adapter.copiedRepresentations, 2);
        ASSERT_TRUE(service.stop());
        EXPECT_EQ(adapter.deletedRepresentations, 2);
    }
}

TEST(ConnectionTest, DisableAndEnableStartAgainFromEmptyCollectionsWithTheRegisteredTypes)
{
    ScriptedAdapter adapter;
    ServiceFromXml service(
        serviceXml(scriptedConnection("c1", "scripted",
                                      "<register_type name=\"Msg\" type_ref=\"Msg\"/><register_type name=\"Gone\" "
                                      "type_ref=\"Missing\"/>"),
                   kTypes));
    ASSERT_TRUE(service.ok());
    ASSERT_TRUE(service.attach(adapter.plugin(), "scripted"));
    // Capturing begins before the start, because that is when the registered types are resolved
    // and the unknown one is reported.
    LogCapture log;
    ASSERT_TRUE(service.start());
    // The type the configuration does not define is warned about and skipped.
    EXPECT_EQ(adapter.connections.at("c1")->registeredTypes, (std::vector<std::string>{"Msg"}));
    VOZUVIConnection *connection = service.connection("c1");
    ASSERT_TRUE(VOZUVIService_detachDomainRoute(service.object(), service.domainRoute()));
    adapter.queue("c1", true, {{stream("S", "Msg")}});
    VOZUVIDomainRoute_onConditionTriggered(service.domainRoute(),
                                           DDS_CountingCondition_as_condition(connection->inputDiscoveryCondition));
    ASSERT_EQ(REDASkiplist_getNodeCount(connection->inputStreams), 1);

    // Disabling closes the adapter's connection and empties the discovered streams, but the
    // connection object itself stays valid and can be enabled again.
    EXPECT_TRUE(VOZUVIConnection_disable(connection));
    EXPECT_FALSE(VOZUVIConnection_isEnabled(connection));
    EXPECT_EQ(adapter.openConnections, 0);
    EXPECT_EQ(REDASkiplist_getNodeCount(connection->inputStreams), 0);
    // Enabling opens a new adapter connection, so it is looked up again by name below. Registered
    // types come back from the configuration, whereas the stream S is not remembered. Just Msg is
    // registered, so the types collection holds 1.
    ASSERT_TRUE(VOZUVIConnection_enable(connection));
    EXPECT_EQ(adapter.connections.at("c1")->registeredTypes, (std::vector<std::string>{"Msg"}));
    EXPECT_EQ(REDASkiplist_getNodeCount(connection->types), 1);
    ASSERT_TRUE(VOZUVIService_attachDomainRoute(service.object(), service.domainRoute()));
    ASSERT_TRUE(service.stop());
    EXPECT_EQ(adapter.openConnections, 0);
}

// Discovery is optional for an adapter: the start succeeds and the route is attached, but both
// conditions are null. Code that uses a connection's discovery conditions has to allow for that.
TEST(ConnectionTest, AdapterWithoutDiscoveryReadersKeepsNoConditions)
{
    ScriptedAdapter adapter;
    adapter.discoveryReaders = false;
    ServiceFromXml service(serviceXml(scriptedConnection("c1")));
    ASSERT_TRUE(service.attachAndStart(adapter.plugin()));
    VOZUVIConnection *connection = service.connection("c1");
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->inputDiscoveryCondition, nullptr);
    EXPECT_EQ(connection->outputDiscoveryCondition, nullptr);
    EXPECT_TRUE(service.domainRoute()->attached);
}

TEST(ConnectionTest, CreateConnectionFailuresFailTheStart)
{
    // The two ways creation can fail: the adapter returns null without reporting an error, or it
    // reports one. In the first case the service supplies its own text, in the second the
    // adapter's text reaches the log.
    struct Case {
        bool withoutError;
        const char *text;
    } cases[] = {{true, "Function returned NULL"}, {false, "connection refused"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ScriptedAdapter adapter;
        adapter.failConnection = "c1";
        adapter.failWithoutError = c.withoutError;
        ServiceFromXml service(serviceXml(scriptedConnection("c1")));
        ASSERT_TRUE(service.ok());
        ASSERT_TRUE(service.attach(adapter.plugin(), "scripted"));
        LogCapture log;
        // Attaching the plug-in succeeded, so the failure surfaces only here. The start must then
        // undo itself: the service does not count as started and no domain route is left behind.
        EXPECT_FALSE(service.start());
        EXPECT_TRUE(log.contains(c.text)) << log.dump();
        EXPECT_TRUE(log.contains("enable Connection")) << log.dump();
        EXPECT_FALSE(QEL_RoutingService_is_started(service.handle()));
        EXPECT_EQ(service.object()->domainRouteCount, 0);
    }
}

TEST(ConnectionTest, AdapterMissingARequiredSlotIsRefused)
{
    ScriptedAdapter adapter;
    // The slot is cleared before attaching, yet attaching still succeeds; the check is made at the
    // start. It comes before any connection is created, so there is never one that could not be
    // deleted, hence the count of 0.
    adapter.plugin()->delete_connection = nullptr;
    ServiceFromXml service(serviceXml(scriptedConnection("c1")));
    ASSERT_TRUE(service.ok());
    ASSERT_TRUE(service.attach(adapter.plugin(), "scripted"));
    LogCapture log;
    EXPECT_FALSE(service.start());
    EXPECT_TRUE(log.contains("delete_connection not defined")) << log.dump();
    EXPECT_EQ(adapter.connectionsCreated, 0);
}

TEST(ConnectionTest, UpdateRefusesAnotherPluginAndAnAdapterWithoutUpdate)
{
    ScriptedAdapter adapter;
    ServiceFromXml service(serviceXml(scriptedConnection("c1")));
    ASSERT_TRUE(service.attachAndStart(adapter.plugin()));
    VOZUVICfgFileAbstractConnection *current = service.connection("c1")->configuration;
    // A shallow copy: every pointer is shared with the current configuration, so the plug-in name
    // set below is the only difference, and nothing in the copy may be freed separately.
    VOZUVICfgFileAbstractConnection update = *current;
    char otherPlugin[] = "other";
    update.pluginName = otherPlugin;
    {
        LogCapture log;
        EXPECT_FALSE(VOZUVIConnection_updateI(service.object(), current, &update));
        EXPECT_TRUE(log.contains("changing the plug-in type is not allowed")) << log.dump();
    }
    // A refused update leaves the current configuration as it was.
    EXPECT_STREQ(current->pluginName, "scripted");
    // With the same plug-in name again the first check passes, and the update gets as far as the
    // adapter, which has no update function.
    update.pluginName = current->pluginName;
    LogCapture log;
    EXPECT_FALSE(VOZUVIConnection_updateI(service.object(), current, &update));
    EXPECT_TRUE(log.contains("update not defined")) << log.dump();
}

}  // namespace
