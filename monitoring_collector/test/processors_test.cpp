// The periodic, event and log processors on hand-made samples: what each records, when a sample
// is dropped, the unready-resources thread, and the log registry (tags, security events, the
// timestamp clamp, the record cap and the removal of unused lists).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "collector_test_support.hpp"
#include "collectortest/monitoring_samples.hpp"
#include "qel/monitoring/collector/adapters/MonitoringEventParser.hpp"
#include "qel/monitoring/collector/processors/EventProcessor.hpp"
#include "qel/monitoring/collector/processors/LogProcessor.hpp"
#include "qel/monitoring/collector/processors/PeriodicProcessor.hpp"
#include "qel/monitoring/collector/service/LogRegistry.hpp"
#include "qel/monitoring/collector/service/TypeMap.hpp"
#include "vesk/core/osapi.h"
#include "qel/monitoring/collector/utils/Metric.hpp"
#include "vesk/core/ntp_time.h"

namespace {

using namespace qel::monitoring::collector;
using collectortest::EventSample;
using collectortest::sample_guid;
using collectortest::sample_resources;
using service::LogRecord;
using service::LogRegistry;
using service::ResourceMap;
using service::TypeMap;
using utils::MonitoringGuid;

// Positions in the vector that sample_resources(true) returns. The fixture's helpers index both
// that vector and the registered tree with them, so these numbers must follow its order.
constexpr int APP = 0, PARTICIPANT = 1, TOPIC = 2, WRITER = 6;

// A registry holding the sample application's tree, and the processors over it.
class ProcessorFixture : public ::testing::Test {
protected:
    ProcessorFixture() : map_(&types_), logs_(map_) {}

    // The ASSERT_TRUE leaves only this helper: when registration fails, the failure is recorded
    // but the calling test still runs its next statement.
    void register_tree()
    {
        collectortest::RegistrySample registry(sample_resources(true));
        ASSERT_TRUE(adapters::MonitoringEventParser::resource_registry(map_, registry.get(), false));
    }
    // Applies the snapshot of sample resource `index` through the event processor.
    bool snapshot(processors::EventProcessor &processor, int index)
    {
        // The element is copied out of a temporary vector. A reference to it would dangle after
        // this statement, while `r` is still needed to fill the sample.
        const auto r = sample_resources(true)[static_cast<std::size_t>(index)];
        EventSample e(r.guid, r.class_id, true);
        collectortest::snapshot_of(e, r);
        return processor.process_sample(e.get());
    }
    // The result of the lookup is dereferenced unchecked, so the tree must be registered and the
    // resource still present. The reference points into `map_`; while an EventProcessor is
    // running, hold `map_.mutex` for as long as the reference is used.
    service::Resource &resource(int index)
    {
        return map_.find_resource(MonitoringGuid(sample_resources(true)[static_cast<std::size_t>(index)].guid))->second;
    }
    std::uint32_t id(const char *name) { return utils::MonitorMapping::instance().id_of(name); }
    // A metric's instrument sits in the integer map or in the floating-point map, depending on its
    // value type. Adding both counts spares the tests from knowing which one.
    bool has_instrument(int index, const char *name)
    {
        const auto &m = resource(index).metrics;
        return m.int64_instruments.count(id(name)) + m.double_instruments.count(id(name)) != 0;
    }

    // `map_` keeps the address of `types_`, and `logs_` is built over `map_`. Members are
    // constructed in declaration order and destroyed in reverse, so these three must stay in this
    // order.
    TypeMap types_;
    ResourceMap map_;
    LogRegistry logs_;
    // gtest builds a new fixture for each test, so the exact counts the tests expect cover only
    // lines logged since that test's own fixture was set up.
    testsupport::LogCapture log_;
    collectortest::Verbosity verbosity_{0xFF};
};

using PeriodicProcessorTest = ProcessorFixture;

TEST_F(PeriodicProcessorTest, RecordsOrDropsBySampleClassAndResourceState)
{
    register_tree();
    processors::PeriodicProcessor processor(map_);
    DDS_Monitoring_Periodic sample{};
    // Unregistered GUID: dropped.
    sample.guid = sample_guid(99);
    sample.value._d = QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID;
    // The null resource is the outcome of a lookup that found nothing. The sample is refused for
    // that alone, although its class is a valid one.
    EXPECT_FALSE(processor.process_sample(sample, nullptr));
    EXPECT_EQ(log_.count_containing("Resource is not registered. Discarding sample"), 1U);

    // Writer whose labels are not complete: dropped.
    resource(WRITER).metrics.metric_filter.allowed.insert(id("dds_data_writer_cache_samples"));
    DDS_Monitoring_WriterCacheStatistics cache{1, 2, 3, 4};
    sample.guid = sample_resources(true)[WRITER].guid;
    // The sample stores only a pointer to `cache`, which therefore has to outlive both
    // process_sample calls that read it.
    sample.value._u.data_writer.cache_statistics = &cache;
    EXPECT_FALSE(processor.process_sample(sample, &resource(WRITER)));
    EXPECT_EQ(log_.count_containing("Entity doesn't have all the labels available. Discarding Sample"), 1U);
    EXPECT_FALSE(has_instrument(WRITER, "dds_data_writer_cache_samples"));

    // Once ready, only the metrics the filter allows get instruments.
    resource(WRITER).labels.emplace_back("guid", "x");
    resource(WRITER).labels_ready = true;
    EXPECT_TRUE(processor.process_sample(sample, &resource(WRITER)));
    EXPECT_TRUE(has_instrument(WRITER, "dds_data_writer_cache_samples"));
    EXPECT_FALSE(has_instrument(WRITER, "dds_data_writer_cache_samples_peak"));

    // Classes without periodic data are forwarded with a LOCAL line; an unknown class too.
    resource(TOPIC).labels.emplace_back("guid", "t");
    resource(TOPIC).labels_ready = true;
    struct Case {
        std::uint32_t class_id;
        const char *line;
    } cases[] = {{QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID, "Topic entity is not supported. Discarding sample"},
                 {QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID, "Publisher entity is not supported. Discarding sample"},
                 {QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID, "Subscriber entity is not supported. Discarding sample"},
                 {QEL_MONITORING_TYPE_RESOURCE_CLASS_ID, "Type entity periodic data is not supported. Discarding sample"},
                 {0x1234, "correct sample typeExpected values("}};
    // The same topic resource is passed for all five classes, so the branch is chosen by the
    // sample's discriminator and not by the resource. The result is true although nothing is
    // recorded: false is kept for samples that are dropped, as in the first two checks above.
    for (const Case &c : cases) {
        DDS_Monitoring_Periodic other{};
        other.value._d = c.class_id;
        EXPECT_TRUE(processor.process_sample(other, &resource(TOPIC))) << c.line;
        EXPECT_EQ(log_.count_containing(c.line), 1U) << c.line;
    }
}

TEST_F(PeriodicProcessorTest, ApplicationAndParticipantValues)
{
    register_tree();
    processors::PeriodicProcessor processor(map_);
    // An application is recorded as soon as it is registered, labels or not.
    DDS_Monitoring_MemoryUsage memory{1000, 2000};
    DDS_Monitoring_Periodic app{};
    app.value._d = QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID;
    app.value._u.application.process_memory_usage = &memory;
    auto &a = resource(APP);
    a.metrics.metric_filter.allowed.insert(id("dds_application_process_memory_usage_resident_memory_bytes"));
    EXPECT_TRUE(processor.process_sample(app, &a));
    EXPECT_TRUE(has_instrument(APP, "dds_application_process_memory_usage_resident_memory_bytes"));

    // A participant with only the UDPv4 groups: twenty values, nothing of UDPv6.
    auto &p = resource(PARTICIPANT);
    p.labels.emplace_back("guid", "p");
    p.labels_ready = true;
    // rfind with position 0 is a prefix test. It allows the UDPv4 and the UDPv6 names alike, so
    // the absence of UDPv6 instruments at the end comes from the groups left null and not from the
    // filter.
    for (const auto &[metric_id, metric] : utils::MonitorMapping::instance().map) {
        if (metric->name.rfind("dds_domain_participant_udpv", 0) == 0) p.metrics.metric_filter.allowed.insert(metric_id);
    }
    // One structure serves all four UDPv4 groups. It has five values, and four groups of five make
    // the twenty instruments expected below, counted over the integer and floating-point maps
    // together.
    DDS_Monitoring_NetworkStatistics net{1000, 5, 1.5F, 1.0F, 2.0F};
    DDS_Monitoring_Periodic sample{};
    sample.value._d = QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID;
    auto &groups = sample.value._u.domain_participant;
    groups.udpv4_usage_in_net_pkts = groups.udpv4_usage_in_net_bytes = groups.udpv4_usage_out_net_pkts =
            groups.udpv4_usage_out_net_bytes = &net;
    EXPECT_TRUE(processor.process_sample(sample, &p));
    EXPECT_EQ(p.metrics.int64_instruments.size() + p.metrics.double_instruments.size(), 20U);
    EXPECT_FALSE(has_instrument(PARTICIPANT, "dds_domain_participant_udpv6_usage_in_net_pkts_count"));
}

using EventProcessorTest = ProcessorFixture;

TEST(EventProcessorControlUrl, SchemeHostAndPort)
{
    char this_host[256] = {};
    ASSERT_TRUE(QELOsapiHost_getHostName(this_host, sizeof this_host));
    ASSERT_NE(this_host[0], '\0');
    struct Case {
        const char *host, *port;
        std::string url;
    } cases[] = {{"host1", "8443s", "https://host1:8443"},
                 {"host1", "8080", "http://host1:8080"},
                 {"host1", "", ""},
                 // No host name configured: applications are told this host's name.
                 {"", "8080", std::string("http://") + this_host + ":8080"},
                 {"", "19511s", std::string("https://") + this_host + ":19511"}};
    for (const Case &c : cases) {
        EXPECT_EQ(processors::control_url(c.host, c.port), c.url) << c.host << " " << c.port;
    }
}

TEST_F(EventProcessorTest, UnknownClassIsDroppedWithAWarning)
{
    processors::EventProcessor processor(types_, map_, "", false);
    EventSample e(sample_guid(1), 0x1234);
    // Unlike the periodic processor, which returns true for the same unknown class 0x1234, the
    // event processor returns false.
    EXPECT_FALSE(processor.process_sample(e.get()));
    EXPECT_EQ(log_.count_containing("correct sample typeExpected values("), 1U);
}

TEST_F(EventProcessorTest, ParticipantBeforeItsApplicationsLabelsIsReadyWithinOnePass)
{
    processors::EventProcessor processor(types_, map_, "http://h:1", false, std::chrono::milliseconds(20));
    collectortest::RegistrySample registry(sample_resources(true));
    EventSample tree(sample_guid(1), QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID);
    // The registry is a pointer member of the application's event, so it is created first and then
    // filled with a copy of the sample tree. Here the tree enters the map through process_sample
    // and not through register_tree.
    tree.application().resource_registry = DDS_Monitoring_ResourceRegistryPluginSupport_create_data();
    ASSERT_NE(tree.application().resource_registry, nullptr);
    ASSERT_TRUE(DDS_Monitoring_ResourceRegistry_copy(tree.application().resource_registry, &registry.get()));
    ASSERT_TRUE(processor.process_sample(tree.get()));

    // The participant comes first on purpose: its full name starts with the application's, which
    // is not known until the application's own snapshot arrives two steps later.
    EXPECT_TRUE(snapshot(processor, PARTICIPANT));  // forwarded although queued
    {
        std::lock_guard<std::recursive_mutex> lock(map_.mutex);
        // This holds however many passes the thread has made by now, because no pass can complete
        // the participant while the application has no labels. The check therefore does not depend
        // on timing.
        EXPECT_FALSE(resource(PARTICIPANT).labels_ready);
    }
    EXPECT_TRUE(snapshot(processor, APP));
    // The predicate takes the lock anew at each poll and releases it in between; holding it
    // throughout would keep the thread from ever making the pass that is awaited. The queue must
    // be empty too, so a participant that is ready but still queued does not pass.
    EXPECT_TRUE(testsupport::wait_until([&] {
        std::lock_guard<std::recursive_mutex> lock(map_.mutex);
        return resource(PARTICIPANT).labels_ready && map_.unready_resources.empty();
    }));
    // Declared after `processor`, this lock is released before the processor is destroyed, so the
    // processor's thread can still take the mutex while it is being stopped.
    std::lock_guard<std::recursive_mutex> lock(map_.mutex);
    // The inherited name is the application's path followed by the participant's own part:
    // "/applications/app" and then "/domain_participants/dp".
    EXPECT_EQ(collectortest::label_of(resource(PARTICIPANT), "name"), "/applications/app/domain_participants/dp");
    EXPECT_EQ(collectortest::label_of(resource(APP), "controllability_url"), "http://h:1");
}

// An application killed or lost: the instance of its events ends without its deletion. The
// processor deletes it as the application would have, once; an orderly end leaves nothing noted.
TEST_F(EventProcessorTest, AnApplicationWhoseEventsAreNoLongerAliveIsDeletedOnce)
{
    processors::EventProcessor processor(types_, map_, "", false);
    const DDS_Monitoring_GUID_t app = sample_resources(true)[APP].guid;
    collectortest::RegistrySample registry(sample_resources(true));
    EventSample tree(app, QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID);
    tree.application().resource_registry = DDS_Monitoring_ResourceRegistryPluginSupport_create_data();
    ASSERT_NE(tree.application().resource_registry, nullptr);
    ASSERT_TRUE(DDS_Monitoring_ResourceRegistry_copy(tree.application().resource_registry, &registry.get()));
    DDS_InstanceHandle_t handle = DDS_HANDLE_NIL;
    handle.isValid = 1;
    handle.keyHash.value[0] = 7;
    // The two handles differ in a single key hash byte, 7 against 8, so a lookup that looked only
    // at validity would confuse them.
    DDS_InstanceHandle_t other = handle;
    other.keyHash.value[0] = 8;
    // One arrival as a reader would deliver it: the handle is noted with its event first, and then
    // the event is applied. The registering event and the final deletion both take this path.
    const auto arrive = [&](DDS_Monitoring_Event &e) {
        processor.note_instance(handle, e);
        return processor.process_sample(e);
    };
    using Event = std::unique_ptr<DDS_Monitoring_Event, void (*)(DDS_Monitoring_Event *)>;
    // instance_gone hands over an event that the caller must destroy, or null when the handle is
    // not noted. The unique_ptr destroys it with the type's own function and does nothing for
    // null.
    const auto gone = [&](const DDS_InstanceHandle_t &h) {
        return Event(processor.instance_gone(h), &DDS_Monitoring_EventPluginSupport_destroy_data);
    };

    ASSERT_TRUE(arrive(tree.get()));
    EXPECT_EQ(processor.noted_instances(), 1U);
    EXPECT_EQ(gone(other), nullptr);  // not an application's instance
    EXPECT_FALSE(map_.resources.empty());

    // This one call does two things: it applies the deletion to the map and returns the event that
    // describes it. The checks below cover the event first and then the map.
    const Event deletion = gone(handle);
    ASSERT_NE(deletion, nullptr);
    // What an orderly end sends: the application's deletion, under its own GUID.
    EXPECT_EQ(deletion->value._d, QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID);
    EXPECT_EQ(MonitoringGuid(deletion->resource_guid), MonitoringGuid(app));
    EXPECT_EQ(MonitoringGuid(deletion->info.application_guid), MonitoringGuid(app));
    const DDS_Monitoring_ResourceUpdate *update = deletion->value._u.application.resource_update;
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->kind, DDS_Monitoring_RESOURCE_UPDATE_DELETION_KIND);
    EXPECT_EQ(MonitoringGuid(update->deletion.guid), MonitoringGuid(app));
    // Applied already: the application and its whole tree are gone.
    EXPECT_TRUE(map_.resources.empty());
    EXPECT_TRUE(map_.applications.empty());
    // The first end also forgot the instance, so a repeated end for the same handle finds nothing,
    // returns null and logs no second line.
    EXPECT_EQ(gone(handle), nullptr);
    EXPECT_EQ(log_.count_containing("is gone without deleting itself"), 1U);
    EXPECT_EQ(processor.noted_instances(), 0U);

    // An orderly end: the deletion forgets the instance; its end changes nothing more.
    ASSERT_TRUE(arrive(tree.get()));
    EventSample end(app, QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID);
    end.application().resource_update = DDS_Monitoring_ResourceUpdatePluginSupport_create_data();
    ASSERT_NE(end.application().resource_update, nullptr);
    // This is the form that was checked on the event from instance_gone: an update of the deletion
    // kind that names the application itself.
    end.application().resource_update->kind = DDS_Monitoring_RESOURCE_UPDATE_DELETION_KIND;
    end.application().resource_update->deletion.guid = app;
    ASSERT_TRUE(arrive(end.get()));
    EXPECT_TRUE(map_.resources.empty());
    EXPECT_EQ(processor.noted_instances(), 0U);
    EXPECT_EQ(gone(handle), nullptr);
    // The count is still the one from the first half of the test, so the end that follows an
    // orderly deletion logged nothing.
    EXPECT_EQ(log_.count_containing("is gone without deleting itself"), 1U);
}

TEST_F(EventProcessorTest, AFailingPassIsLoggedAndTheThreadGoesOn)
{
    register_tree();
    {
        // A writer whose parent is a topic: the label inheritance throws at every pass.
        std::lock_guard<std::recursive_mutex> lock(map_.mutex);
        resource(WRITER).parent = &resource(TOPIC);
        // The writer is queued by hand because the thread works from this list. The enclosing
        // block gives the mutex back before the processor, and with it the thread, is created.
        map_.unready_resources.push_back(resource(WRITER).guid);
    }
    processors::EventProcessor processor(types_, map_, "", false, std::chrono::milliseconds(5));
    // A single failure would not show that the thread survived it. Reaching three means it came
    // back for another pass at least twice after an exception.
    EXPECT_TRUE(testsupport::wait_until([&] { return processor.failed_passes() >= 3; }));
    // The thread goes on counting: the failures are read first.
    const unsigned long failed = processor.failed_passes();
    EXPECT_GE(processor.passes(), failed);
    EXPECT_GE(log_.count_containing("found incorrect parent entity type"), 3U);
}

// ---- Log registry and log processor --------------------------------------------------------

// One log message owned by the object; structured data added as (key, name, value).
class LogMessage {
public:
    // Initialisation allocates the message's strings, so the text is set with DDS_String_replace,
    // which frees the old string and stores a copy. The caller's `text` need not outlive the
    // constructor.
    LogMessage(DDS_Octet facility, const char *text)
    {
        DDS_Monitoring_LoggingMessage_initialize(&message_);
        message_.facility = facility;
        message_.severity = DDS_Monitoring_SyslogVerbosity(4);
        // Two seconds and five nanoseconds, which the registry is expected to hold as 2 *
        // 1000000000 + 5 = 2000000005.
        message_.timestamp = {2, 5};
        DDS_String_replace(&message_.text, text);  // initialisation made an empty text
    }
    ~LogMessage() { DDS_Monitoring_LoggingMessage_finalize(&message_); }
    // Copying is ruled out because a memberwise copy would share the strings and sequences, and
    // both destructors would then finalize them.
    LogMessage(const LogMessage &) = delete;
    LogMessage &operator=(const LogMessage &) = delete;
    // Each call appends a separate entry with exactly one name-value pair, even when the key was
    // used before. A guid and a plugin_method under the same key thus sit in two entries, and the
    // code under test has to look through both. The returned reference allows chaining.
    LogMessage &data(const char *key, const char *name, const char *value)
    {
        auto &seq = message_.structured_data;
        const DDS_Long n = DDS_Monitoring_StructuredDataMapEntrySeq_get_length(&seq);
        // The sequence grows from n to n + 1 elements, so index n below is the new entry and the
        // earlier ones keep their place.
        DDS_Monitoring_StructuredDataMapEntrySeq_ensure_length(&seq, n + 1, n + 1);
        auto *entry = DDS_Monitoring_StructuredDataMapEntrySeq_get_reference(&seq, n);
        DDS_String_replace(&entry->key, key);
        DDS_Monitoring_NameValuePairSeq_ensure_length(&entry->parameters, 1, 1);
        auto *pair = DDS_Monitoring_NameValuePairSeq_get_reference(&entry->parameters, 0);
        DDS_String_replace(&pair->name, name);
        DDS_String_replace(&pair->value, value);
        return *this;
    }
    DDS_Monitoring_LoggingMessage &get() { return message_; }

private:
    DDS_Monitoring_LoggingMessage message_;
};

class LogProcessorTest : public ProcessorFixture {
protected:
    // Files the messages as one sample of `guid`.
    bool file(const DDS_Monitoring_GUID_t &guid, std::vector<LogMessage *> messages)
    {
        DDS_Monitoring_Logging sample;
        DDS_Monitoring_Logging_initialize(&sample);
        sample.guid = guid;
        sample.messages = static_cast<DDS_Monitoring_LoggingMessageSeq *>(
                DDS_Heap_malloc(sizeof(DDS_Monitoring_LoggingMessageSeq)));  // the sample's finalize frees it
        DDS_Monitoring_LoggingMessageSeq_initialize(sample.messages);
        const auto n = static_cast<DDS_Long>(messages.size());
        DDS_Monitoring_LoggingMessageSeq_ensure_length(sample.messages, n, n);
        for (DDS_Long i = 0; i < n; ++i) {
            DDS_Monitoring_LoggingMessage_copy(DDS_Monitoring_LoggingMessageSeq_get_reference(sample.messages, i),
                                               &messages[static_cast<std::size_t>(i)]->get());
        }
        const bool filed = processor_.process_sample(sample);
        DDS_Monitoring_Logging_finalize(&sample);
        return filed;
    }
    service::LogList &list_of(int index) { return logs_.lists.at(MonitoringGuid(sample_resources(true)[index].guid)); }
    // The key carries only the tag and leaves its labels empty, yet it finds entries whose stored
    // keys have labels, so a tag's identity does not include them. For an unknown tag or a
    // resource without a list, at() throws and the test fails.
    const std::deque<LogRecord> &records(int index, const std::string &tag)
    {
        service::TagIdentifier key;
        key.tag = tag;
        return list_of(index).logs.at(key);
    }

    // As a member of the derived class, the processor is built after the fixture's `logs_` and
    // `map_` and destroyed before them, so its references stay valid for its whole life.
    processors::LogProcessor processor_{logs_, map_};
};

TEST_F(LogProcessorTest, SampleOfAnUnregisteredResourceIsDropped)
{
    LogMessage m(1, "hello");
    EXPECT_FALSE(file(sample_guid(1), {&m}));
    EXPECT_EQ(log_.count_containing("Entity not found in ResourceMap. Discarding sample"), 1U);
    // The refusal comes before any list is made: an unknown GUID leaves no empty list behind.
    EXPECT_TRUE(logs_.lists.empty());
}

TEST_F(LogProcessorTest, TagsLabelsAndTimestamps)
{
    register_tree();
    LogMessage plain(1, "no structured data");
    LogMessage category(1, "with category");
    category.data("Veltrox", "category", "net");
    LogMessage security(QEL_MONITORING_FACILITY_SECURITY_EVENT, "access denied");
    security.data("DDS", "plugin_class", "Auth").data("Veltrox", "guid", "G1").data("Veltrox", "plugin_method", "check");
    ASSERT_TRUE(file(sample_resources(true)[APP].guid, {&plain, &category, &security}));
    EXPECT_EQ(log_.count_containing("Created new tag for resource_guid="), 1U);

    const std::string guid = MonitoringGuid(sample_resources(true)[APP].guid).to_string();
    // The labels are part of the map's key and not of its value, hence the scan over the keys. An
    // absent tag yields an empty vector, which equals none of the expected ones.
    auto labels_of = [&](const std::string &tag) {
        for (const auto &[key, records] : list_of(APP).logs) {
            if (key.tag == tag) return key.labels;
        }
        return std::vector<service::LabelPair>{};
    };
    using P = service::LabelPair;
    // Vectors compare element by element, so the order of the labels counts: the one specific to
    // the tag comes first, then the job and the resource's GUID. The tag NONE has only the last
    // two.
    EXPECT_EQ(labels_of("NONE"), (std::vector<P>{{"job", "veltrox_logger"}, {"resource_guid", guid}}));
    EXPECT_EQ(labels_of("net"), (std::vector<P>{{"category", "net"}, {"job", "veltrox_logger"}, {"resource_guid", guid}}));
    // A security event's tag is empty; its plugin class is a label.
    EXPECT_EQ(labels_of(""), (std::vector<P>{{"plugin_class", "Auth"}, {"job", "veltrox_logger"}, {"resource_guid", guid}}));
    EXPECT_EQ(records(APP, "NONE").front().timestamp, 2000000005);
    EXPECT_EQ(records(APP, "NONE").front().severity, 4);
    // The security line: head with the severity, then the extension, then the message.
    const std::string line = records(APP, "").front().text;
    EXPECT_NE(line.find("SECURITY_EVENT"), std::string::npos) << line;
    // The extension is the guid in brackets, a space, the method and a colon, placed directly
    // before the message text.
    EXPECT_NE(line.find("[G1] check:access denied"), std::string::npos) << line;
    EXPECT_EQ(logs_.size(), 3U);
}

TEST_F(LogProcessorTest, SecurityEventWithoutItsDataIsDroppedAndOthersAreFiled)
{
    register_tree();
    LogMessage no_guid(QEL_MONITORING_FACILITY_SECURITY_EVENT, "x");
    no_guid.data("Veltrox", "plugin_method", "m");
    LogMessage bare(QEL_MONITORING_FACILITY_SECURITY_EVENT, "y");
    LogMessage fine(1, "z");
    // The sample as a whole still counts as processed. Its messages are judged one by one: one
    // lacks the guid, one has no data at all, and each is discarded with a line of its own, which
    // leaves one record of three.
    ASSERT_TRUE(file(sample_resources(true)[APP].guid, {&no_guid, &bare, &fine}));
    EXPECT_EQ(log_.count_containing(
                      "Discarding log as its structured_data doesn'tcontain its data properly allocated"),
              2U);
    EXPECT_EQ(logs_.size(), 1U);
}

TEST(LogTimestamp, IsTheMessageTimeInNanosecondsSinceTheEpoch)
{
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // The range case in numbers: the largest 64-bit count is 9223372036854775807, so 9223372036
    // whole seconds leave room for 854775807 ns. Adding 999999999 ns passes the limit by 145224192
    // and gives the maximum. With `max` seconds the multiplication alone would already overflow.
    struct Case {
        std::int64_t s;
        std::uint32_t n;
        std::int64_t expected;
    } cases[] = {
            {2, 5, 2000000005},
            {0, 0, 0},
            // Times of today and of the middleware's largest time are kept whole.
            {1765843200, 123456789, 1765843200123456789},
            {DDS_TIME_MAX.sec, DDS_TIME_MAX.nanosec,
             static_cast<std::int64_t>(DDS_TIME_MAX.sec) * 1000000000 + DDS_TIME_MAX.nanosec},
            // Past the range of 64-bit nanoseconds: the largest count; before the epoch: 0.
            {max / 1000000000, 999999999, max},
            {max, 0, max},
            {-1, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(processors::log_timestamp(c.s, c.n), c.expected) << c.s << " " << c.n;
    }
}

TEST(SecureLogFormatter, RewritingStaysWithinTheLine)
{
    LogMessage m(QEL_MONITORING_FACILITY_SECURITY_EVENT, "t");
    // The extension takes 1510 characters: 1500 for the guid, 6 for "method" and 4 for the
    // brackets, space and colon. With the 47 of the head and the 1900 of the message, the
    // rewritten line would need 3457.
    m.data("Veltrox", "guid", std::string(1500, 'g').c_str()).data("Veltrox", "plugin_method", "method");
    LogRecord record;
    const std::string head = "2026-01-01T00:00:00Z SECURITY_EVENT 17 WARNING ";
    const std::string line = head + std::string(1900, 'm');
    // The copy has no bound of its own, so the 1947 characters and their terminator must fit in
    // TEXT_CAPACITY. Keep this in mind when changing either number.
    std::memcpy(record.text, line.c_str(), line.size() + 1);
    utils::SecureLogFormatter::format(record, m.get());
    const std::string out = record.text;
    // The line is filled to the last character before the terminator. The two checks after this
    // one show what gives way: the head survives whole, the extension starts right behind it, and
    // the cut falls at the end.
    EXPECT_EQ(out.size(), LogRecord::TEXT_CAPACITY - 1);
    EXPECT_EQ(out.rfind(head, 0), 0U);
    EXPECT_EQ(out.substr(head.size(), 2), "[g");

    // A line without the marker stays as rendered.
    std::strcpy(record.text, "2026 USER WARNING text");
    // The message still has the security facility, so it is the marker in the rendered text, and
    // not the facility, that decides whether a line is rewritten.
    utils::SecureLogFormatter::format(record, m.get());
    EXPECT_STREQ(record.text, "2026 USER WARNING text");
}

TEST_F(LogProcessorTest, TheLocalLineEscapesControlCharacters)
{
    register_tree();
    LogMessage m(QEL_MONITORING_FACILITY_SECURITY_EVENT, "x");
    m.data("Veltrox", "guid", "a\nforged line\r").data("Veltrox", "plugin_method", "m\x1b");
    ASSERT_TRUE(file(sample_resources(true)[APP].guid, {&m}));
    // Without this flag the test would pass when no line holds "key: ", because every check sits
    // inside the loop.
    bool seen = false;
    for (const std::string &l : log_.lines()) {
        if (l.find("key: ") == std::string::npos) continue;
        seen = true;
        EXPECT_NE(l.find("[a\\nforged line\\r] m\\x1B:"), std::string::npos) << l;
        EXPECT_EQ(l.find_first_of("\r\x1b"), std::string::npos);
        // One newline at the very end is the line's own terminator and is removed first. A newline
        // left after that would have come from the message and would split the entry in two.
        const std::string body = !l.empty() && l.back() == '\n' ? l.substr(0, l.size() - 1) : l;
        EXPECT_EQ(body.find('\n'), std::string::npos) << l;
    }
    EXPECT_TRUE(seen);
}

TEST(EscapeControlCharacters, EveryEscapeReadsApartFromTheText)
{
    const struct {
        const char *text;
        const char *escaped;
    } cases[] = {
            {"plain", "plain"},
            {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
            {"\x01\x7f", "\\x01\\x7F"},
            // A backslash the application wrote is doubled: its "\n" is not taken for a newline.
            {"a\\nb", "a\\\\nb"},
            {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(service::escape_control_characters(c.text), c.escaped) << c.text;
    }
    EXPECT_EQ(service::escape_control_characters(nullptr), "");
}

// The registry's memory is bounded: a byte bound holds fewer records than the record bound when
// records take more room, and the default keeps well under a hundred MiB.
TEST_F(ProcessorFixture, LogRegistryIsBoundedInBytes)
{
    // The effective cap is the smaller of the record bound and the number of records that fit in
    // the byte bound, but at least one. In the last case a single byte has room for no record, and
    // the cap is still 1, so the newest record can be held.
    struct Case {
        std::size_t records;
        std::size_t bytes;
        std::size_t expected;
    } cases[] = {
            {100, 10 * LogRegistry::RECORD_BYTES, 10},
            {5, 10 * LogRegistry::RECORD_BYTES, 5},
            {100, 1, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LogRegistry(map_, c.records, c.bytes).max_records(), c.expected) << c.records << " " << c.bytes;
    }
    const LogRegistry defaults(map_);
    EXPECT_LE(defaults.max_records() * LogRegistry::RECORD_BYTES, LogRegistry::DEFAULT_MAX_BYTES);
    EXPECT_LE(LogRegistry::DEFAULT_MAX_BYTES, 64U * 1024 * 1024);
    // If RECORD_BYTES were smaller than the record itself, the byte bound would admit more memory
    // than it states.
    EXPECT_GE(LogRegistry::RECORD_BYTES, sizeof(LogRecord));

    register_tree();
    LogRegistry small(map_, 100, 4 * LogRegistry::RECORD_BYTES);
    service::LogList &a = small.lists.emplace(MonitoringGuid(sample_guid(1)), service::LogList("A")).first->second;
    service::TagIdentifier tag;
    tag.tag = "one";
    LogRecord r;
    for (int i = 0; i < 9; ++i) {
        r.timestamp = i;
        small.insert_log(a, tag, r);
    }
    // Nine records meet a cap of four: the first four fill the registry and each of the other five
    // pushes one out.
    EXPECT_EQ(small.size(), 4U);
    EXPECT_EQ(small.dropped(), 5U);
}

TEST_F(ProcessorFixture, LogRegistryDropsTheOldestRecordsPastItsCap)
{
    register_tree();
    LogRegistry small(map_, 3);
    service::LogList &a = small.lists.emplace(MonitoringGuid(sample_guid(1)), service::LogList("A")).first->second;
    service::LogList &b = small.lists.emplace(MonitoringGuid(sample_guid(2)), service::LogList("B")).first->second;
    service::TagIdentifier t1, t2;
    t1.tag = "one";
    t2.tag = "two";
    LogRecord r;
    for (int i = 0; i < 5; ++i) {
        r.timestamp = i;
        // The records go to a/one, b/two, a/two, b/one and a/two with timestamps 0 to 4. The
        // fourth insertion removes 0 from list A and the fifth removes 1 from list B, so the
        // oldest is sought over all lists and tags and not within the list being written.
        small.insert_log(i % 2 == 0 ? a : b, i % 3 == 0 ? t1 : t2, r);
    }
    EXPECT_EQ(small.size(), 3U);
    EXPECT_EQ(small.dropped(), 2U);
    std::vector<std::int64_t> kept;
    for (auto *list : {&a, &b}) {
        for (const auto &[tag, records] : list->logs) {
            for (const auto &rec : records) kept.push_back(rec.timestamp);
        }
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::int64_t>{2, 3, 4}));
    EXPECT_EQ(log_.count_containing("dropped 1 oldest records so far"), 1U);
}

// Past the cap the oldest record still held goes, also once an exporter took records and an
// unused list was removed (what the registry remembers of the arrival order must not point at
// records or lists that are gone).
TEST_F(ProcessorFixture, LogRegistryDropsTheOldestHeldRecordAfterExportsAndRemovals)
{
    register_tree();
    LogRegistry small(map_, 3);
    const MonitoringGuid ga(sample_guid(1)), gb(sample_guid(2));
    service::LogList *a = &small.lists.emplace(ga, service::LogList("A")).first->second;
    service::LogList *b = &small.lists.emplace(gb, service::LogList("B")).first->second;
    service::TagIdentifier t1 = service::TagIdentifier::of("one"), t2 = service::TagIdentifier::of("two");
    LogRecord r;
    const auto insert = [&](service::LogList &list, const service::TagIdentifier &tag, std::int64_t at) {
        r.timestamp = at;
        small.insert_log(list, tag, r);
    };
    // The lists are walked by GUID and tag, not by arrival, so the timestamps are sorted before
    // they are compared.
    const auto held = [&] {
        std::vector<std::int64_t> out;
        for (const auto &[guid, list] : small.lists)
            for (const auto &[tag, records] : list.logs)
                for (const auto &rec : records) out.push_back(rec.timestamp);
        std::sort(out.begin(), out.end());
        return out;
    };
    insert(*a, t1, 0);
    insert(*b, t2, 1);
    insert(*a, t2, 2);
    // An exporter takes A's records.
    a->logs.clear();
    // The records were cleared behind the registry's back, so it has to be told how many went. The
    // number must match the two just removed, timestamps 0 and 2; otherwise size() would go on
    // counting them and the cap would be reached too early.
    small.forget_records(2);
    insert(*b, t1, 3);
    insert(*b, t1, 4);
    insert(*b, t2, 5);  // full: 1 goes, the oldest held
    EXPECT_EQ(held(), (std::vector<std::int64_t>{3, 4, 5}));
    // A is removed while unused; then B fills the registry again.
    small.mark_empty_entry(ga);
    // This erases the list that `a` points to, so `a` must not be used from here on. `b` is a
    // different element and stays usable.
    small.remove_unused_entities();
    ASSERT_EQ(small.lists.count(ga), 0U);
    for (std::int64_t at = 6; at < 12; ++at) insert(*b, at % 2 == 0 ? t1 : t2, at);
    EXPECT_EQ(held(), (std::vector<std::int64_t>{9, 10, 11}));
    EXPECT_EQ(small.size(), 3U);
    // One drop came from inserting 5. The six insertions from 6 to 11 each met a full registry and
    // removed 3 to 8, which makes seven. The two exported records are not counted as dropped.
    EXPECT_EQ(small.dropped(), 7U);
}

TEST_F(ProcessorFixture, UnusedListsAreRemovedByGuidAfterRehashing)
{
    register_tree();
    const MonitoringGuid kept(sample_resources(true)[APP].guid);
    const MonitoringGuid gone(sample_resources(true)[PARTICIPANT].guid);
    logs_.lists.emplace(kept, service::LogList(kept.to_string()));
    logs_.lists.emplace(gone, service::LogList(gone.to_string()));
    logs_.mark_empty_entry(kept);
    logs_.mark_empty_entry(gone);
    logs_.mark_empty_entry(gone);  // once only
    EXPECT_EQ(logs_.unused_entries.size(), 2U);
    // Many more lists: the map rehashes between the marking and the removal.
    for (std::uint8_t i = 20; i < 200; ++i) {
        logs_.lists.emplace(MonitoringGuid(sample_guid(i)), service::LogList("x"));
    }
    service::TagIdentifier tag;
    tag.tag = "NONE";
    // `kept` and `gone` were marked alike, and this insertion is the only difference between them.
    // The removal must therefore take account of records that arrive after the marking, or it
    // would discard a list in use.
    logs_.insert_log(logs_.lists.at(kept), tag, LogRecord());  // a record clears the mark
    logs_.remove_unused_entities();
    EXPECT_EQ(logs_.lists.count(kept), 1U);
    EXPECT_EQ(logs_.lists.count(gone), 0U);
    EXPECT_TRUE(logs_.unused_entries.empty());
    EXPECT_EQ(log_.count_containing("Remove entity " + gone.to_string()), 1U);
}

}  // namespace
