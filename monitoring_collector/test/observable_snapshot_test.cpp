// Observable snapshots: one sample per subscribed resource, in pre-order, holding the subscribed
// members its entity has.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "collector_test_support.hpp"
#include "collectortest/monitoring_samples.hpp"
#include "MonitoringPlugin.h"
#include "qel/monitoring/collector/adapters/ConnectionResourceMap.hpp"
#include "qel/monitoring/collector/adapters/ObservableTables.hpp"
#include "qel/monitoring/collector/adapters/MonitoringEventParser.hpp"
#include "qel/monitoring/collector/service/ObservableEntities.hpp"
#include "qel/monitoring/collector/service/ResourceMap.hpp"

namespace {

using namespace qel::monitoring::collector;
using adapters::ConnectionResourceMap;
using adapters::MonitoringEventParser;
using collectortest::EventSample;
using collectortest::SampleResource;
using utils::MonitoringGuid;

// Observable ids for the subscriptions below. They have to be catalogue ids, because a filter
// discards others when they are added.
constexpr DDS_UnsignedLong HOSTNAME = 0x4ac9708, DOMAIN_ID = 0x2bf2c66, TOPIC_NAME = 0x52466eb,
                           RELIABILITY = 0x85cb3f7, TYPE_OBJECT_V1 = 0xb892492, TYPE_NAME = 0xb60e05b;

// Owns the sample sequence a snapshot is generated into. Finalizing in the destructor releases the
// samples even when a failed ASSERT leaves the test early, and references obtained through at()
// end with the object.
class Snapshot {
public:
    Snapshot() { DDS_Monitoring_EventSeq_initialize(&samples_); }
    ~Snapshot() { DDS_Monitoring_EventSeq_finalize(&samples_); }
    DDS_Monitoring_EventSeq &get() { return samples_; }
    DDS_Long length() const { return DDS_Monitoring_EventSeq_get_length(&samples_); }
    // The returned pointer is dereferenced unchecked, so i must lie below length(); the tests
    // assert the length before they index.
    DDS_Monitoring_Event &at(DDS_Long i) { return *DDS_Monitoring_EventSeq_get_reference(&samples_, i); }

private:
    DDS_Monitoring_EventSeq samples_;
};

// Holds one resource map and one connection's subscriptions. A test first applies a list of
// resources, then subscribes classes to observable ids, then generates snapshots; resources are
// addressed by their position in the applied list.
class ObservableSnapshots : public ::testing::Test {
protected:
    void apply(const std::vector<SampleResource> &resources)
    {
        // Kept so that guid() and resource() can turn a list position into the identity the
        // registry was given.
        samples_ = resources;
        collectortest::RegistrySample registry(resources);
        // A failed ASSERT in this helper ends the helper and not the calling test, which then goes
        // on with whatever the map holds.
        ASSERT_TRUE(MonitoringEventParser::resource_registry(map_, registry.get(), true));
    }
    void subscribe(std::uint32_t class_id, std::vector<DDS_UnsignedLong> ids)
    {
        DDS_UnsignedLongSeq seq = DDS_SEQUENCE_INITIALIZER;
        DDS_UnsignedLongSeq_from_array(&seq, ids.data(), static_cast<DDS_Long>(ids.size()));
        // Indexing creates the class's filter on first use, so even an empty id list leaves a
        // filter behind, one that allows nothing. A second call for the same class adds to the ids
        // already there.
        connection_.filters[class_id].add_allowed(seq);
        DDS_UnsignedLongSeq_finalize(&seq);
    }
    MonitoringGuid guid(int index) const { return MonitoringGuid(samples_[index].guid); }
    // The lookup result is dereferenced without a test for the end, so the position must belong to
    // a resource that apply() has put into the map.
    service::Resource &resource(int index) { return map_.find_resource(guid(index))->second; }

    collectortest::Verbosity verbosity_{0xFF};
    testsupport::LogCapture log_;
    std::vector<SampleResource> samples_;
    service::TypeMap types_;
    // Keeps a pointer to types_, which is therefore declared first: members are destroyed in
    // reverse order, so the type map outlives this one.
    service::ResourceMap map_{&types_};
    ConnectionResourceMap connection_;
};

TEST_F(ObservableSnapshots, SamplesComeInPreOrderOfTheSubscribedClasses)
{
    const auto app = QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID;
    const auto participant = QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID;
    const auto topic = QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID;
    // The second value is the position of the parent, -1 for the root. The tree is A with children
    // P1 and P2, and T below P1, so pre-order gives 0, 1, 2, 3 where a level-by-level walk would
    // give 0, 1, 3, 2.
    apply({{collectortest::sample_guid(1), -1, app, "A"},
           {collectortest::sample_guid(2), 0, participant, "P1"},
           {collectortest::sample_guid(3), 1, topic, "T"},
           {collectortest::sample_guid(4), 0, participant, "P2"}});
    struct Case {
        std::vector<std::pair<std::uint32_t, std::vector<DDS_UnsignedLong>>> subscriptions;
        std::vector<int> expected;
    };
    // A class without a filter and a class whose filter allows nothing both give no sample; id 0
    // counts as nothing because the filter drops it. The last two rows check that an unsubscribed
    // parent does not stop the walk from reaching its children.
    const Case cases[] = {
        {{}, {}},
        {{{participant, {}}, {topic, {0}}}, {}},
        {{{app, {HOSTNAME}}, {participant, {DOMAIN_ID}}, {topic, {TOPIC_NAME}}}, {0, 1, 2, 3}},
        {{{participant, {DOMAIN_ID}}}, {1, 3}},
        {{{topic, {TOPIC_NAME}}}, {2}},
    };
    for (const Case &c : cases) {
        // The connection is shared by the cases, so subscriptions left from the previous row would
        // add samples to this one.
        connection_.filters.clear();
        for (const auto &[class_id, ids] : c.subscriptions) {
            subscribe(class_id, ids);
        }
        Snapshot snapshot;
        ASSERT_TRUE(map_.generate_observable_snapshot(snapshot.get(), connection_));
        ASSERT_EQ(snapshot.length(), static_cast<DDS_Long>(c.expected.size()));
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const DDS_Monitoring_Event &e = snapshot.at(static_cast<DDS_Long>(i));
            EXPECT_EQ(MonitoringGuid(e.resource_guid), guid(c.expected[i])) << i;
            // The union discriminator must be the resource's class id, since it decides which
            // member of _u may be read.
            EXPECT_EQ(e.value._d, samples_[c.expected[i]].class_id);
        }
    }
}

TEST_F(ObservableSnapshots, ASampleHoldsTheSubscribedMembersTheEntityHas)
{
    apply(collectortest::sample_resources(true));
    // Positions in the sample list, where a type precedes the writer and the writer precedes the
    // reader. The snapshot order checked at the end of this test relies on that.
    constexpr int READER = 7, WRITER = 6, TYPE = 3;
    subscribe(QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID, {RELIABILITY});
    {
        Snapshot snapshot;
        ASSERT_TRUE(map_.generate_observable_snapshot(snapshot.get(), connection_));
        ASSERT_EQ(snapshot.length(), 1);
        const DDS_Monitoring_DataReaderEvent &r = snapshot.at(0).value._u.data_reader;
        ASSERT_NE(r.dds_guid, nullptr);
        // The guid is present although no subscription names it; it identifies the entity in the
        // sample. The subscribed reliability stays null because the entity has not received a
        // value yet.
        EXPECT_EQ(MonitoringGuid(*r.dds_guid), resource(READER).user_resource_guid);
        EXPECT_EQ(r.qos_reliability, nullptr);
        EXPECT_EQ(r.topic_name, nullptr);
    }
    // Both members are set in the event, but the subscription covers one of them. That separates
    // what the entity stores from what this connection is allowed to see.
    EventSample e(samples_[READER].guid, QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID);
    e.reader().qos_reliability = collectortest::optional_value(DDS_Monitoring_ReliabilityQosPolicy{1, {2, 3}, 4});
    e.reader().topic_name = DDS_String_dup("Square");
    ASSERT_TRUE(MonitoringEventParser::reader_metric(map_, guid(READER), e.reader(), false, true));
    {
        Snapshot snapshot;
        ASSERT_TRUE(map_.generate_observable_snapshot(snapshot.get(), connection_));
        ASSERT_EQ(snapshot.length(), 1);
        const DDS_Monitoring_DataReaderEvent &r = snapshot.at(0).value._u.data_reader;
        ASSERT_NE(r.qos_reliability, nullptr);
        // The 3 is the second number of the inner pair in {1, {2, 3}, 4}, so the nested structure
        // has come through with its fields in place.
        EXPECT_EQ(r.qos_reliability->max_blocking_time.nanosec, 3U);
        EXPECT_EQ(r.topic_name, nullptr);  // not subscribed
    }

    // A writer without an entity gives no sample; the walk goes on.
    subscribe(QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID, {RELIABILITY});
    // Drops the entity but leaves the resource in the map, so the walk still reaches the writer,
    // finds its class subscribed and has nothing to copy. The log count further down expects one
    // message for it.
    resource(WRITER).observable.reset();
    // A type whose identifier is in the type map carries the map's type object.
    subscribe(QEL_MONITORING_TYPE_RESOURCE_CLASS_ID, {TYPE_OBJECT_V1, TYPE_NAME});
    service::TypeMap &types = types_;
    // The v1 object gets 9 octets counting up from 40, while identifier_v1 and the v2 object are
    // sent with no octets at all.
    EventSample t(samples_[TYPE].guid, QEL_MONITORING_TYPE_RESOURCE_CLASS_ID);
    t.type().identifier = collectortest::optional_octets(14);
    t.type().identifier_v1 = collectortest::optional_octets(0);
    t.type().type_object_v1 = collectortest::optional_octets(9, 40);
    t.type().type_object_v2 = collectortest::optional_octets(0);
    t.type().registered_type_name = DDS_String_dup("ShapeType");
    ASSERT_TRUE(MonitoringEventParser::type_metric(map_, guid(TYPE), types, t.type(), true));
    Snapshot snapshot;
    ASSERT_TRUE(map_.generate_observable_snapshot(snapshot.get(), connection_));
    // Type and reader give a sample each and the writer between them gives none, hence two and not
    // three.
    ASSERT_EQ(snapshot.length(), 2);
    EXPECT_EQ(log_.count_containing("Data Writer observables information during a snapshot generation"), 1U);
    const DDS_Monitoring_RegisteredTypeEvent &type = snapshot.at(0).value._u.type;
    ASSERT_NE(type.type_object_v1, nullptr);
    ASSERT_EQ(DDS_OctetSeq_get_length(type.type_object_v1), 9);
    // Octet 8 is the last of the nine and must be 40 + 8 = 48, which shows that the content
    // arrived and not just the length.
    EXPECT_EQ(*DDS_OctetSeq_get_reference(type.type_object_v1, 8), 48);
    // The object sent without octets must come out as an absent member, not as an empty sequence.
    EXPECT_EQ(type.type_object_v2, nullptr);
    ASSERT_NE(type.registered_type_name, nullptr);
    EXPECT_STREQ(type.registered_type_name, "ShapeType");
    EXPECT_EQ(snapshot.at(1).value._d, QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID);
}

TEST_F(ObservableSnapshots, AnEmptyRegistrySucceedsAndAMissingApplicationFails)
{
    // The subscription exists before any resource does, so the empty result comes from the
    // registry and not from a missing filter.
    subscribe(QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID, {HOSTNAME});
    Snapshot empty;
    EXPECT_TRUE(map_.generate_observable_snapshot(empty.get(), connection_));
    EXPECT_EQ(empty.length(), 0);

    apply(collectortest::sample_resources(true));
    // Adds an application guid with no resource behind it, after the one apply() registered. A
    // single unresolved guid has to fail the whole call, even though the application before it can
    // be found.
    map_.applications.push_back(MonitoringGuid(collectortest::sample_guid(77)));
    Snapshot failed;
    EXPECT_FALSE(map_.generate_observable_snapshot(failed.get(), connection_));
    EXPECT_EQ(log_.count_containing("Discarding generation of observable snapshot, resource not found."), 1U);
}

// The CDR form of a record, to compare two records whole.
template <typename T>
std::vector<char> cdr(DDS_Boolean (*serialize)(char *, DDS_UnsignedLong *, const T *), const T &value)
{
    // On input length is the capacity, 1 << 16 = 65536 bytes, and on return it is the number of
    // bytes written, to which the buffer is then cut. Serializing follows pointers, so two records
    // compare by content and not by the addresses of their optional members.
    std::vector<char> buffer(1 << 16);
    DDS_UnsignedLong length = static_cast<DDS_UnsignedLong>(buffer.size());
    EXPECT_TRUE(serialize(buffer.data(), &length, &value));
    buffer.resize(length);
    return buffer;
}

// Makes an optional member absent by freeing its block and clearing the pointer, which a later
// finalize of the event relies on. It does not finalize the value first, so it fits members that
// own no further memory.
template <typename T>
void drop(T *&member)
{
    DDS_Heap_free(member);
    member = nullptr;
}

// An event carrying every member of its class goes into the entity and comes back out of a
// snapshot that allows every observable of the class, member for member.
TEST_F(ObservableSnapshots, EveryMemberOfEveryClassGoesInAndComesBackOut)
{
    apply(collectortest::sample_resources(true));
    // With the three allocation switches on, a new event has its optional members in place, which
    // lets the cases below write through pointers such as r.dds_guid without creating them.
    DDS_TypeAllocationParams_t all = {DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE};
    struct Case {
        int index;
        const std::vector<adapters::Observable> *table;
        // Prepares the event (drops what is no observable, names the strings), applies it and
        // returns the CDR of the class record as sent and as snapshotted.
        std::function<std::pair<std::vector<char>, std::vector<char>>(DDS_Monitoring_Event &, const service::FilterManager &)>
            run;
    };
    // A snapshot carries the resource's guid, so the sent record needs the same one or the two
    // byte strings would differ.
    auto guid_of = [this](int index) { return samples_[index].guid; };
    const Case cases[] = {
        {0, &adapters::ApplicationObservables::instance().observables,
         [&](DDS_Monitoring_Event &e, const service::FilterManager &f) {
             auto &r = e.value._u.application;
             // Clears the optional members that were allocated and then puts back two. A member
             // absent on both sides serializes alike, so it does not disturb the comparison.
             DDS_Monitoring_ApplicationEvent_finalize_optional_members(&r, DDS_BOOLEAN_TRUE);
             DDS_String_replace(&r.hostname, "host1");
             // 1 << 40 does not fit in 32 bits, so a process id cut short on the way would show up
             // as a difference.
             r.process_id = collectortest::optional_value<DDS_UnsignedLongLong>(1ULL << 40);
             MonitoringEventParser::application_observable(resource(0), r);
             // The generated event belongs to the caller. Both records are turned into bytes
             // before it is destroyed, because the result must not refer to its memory.
             DDS_Monitoring_Event *out = map_.generate_application_observable(f, resource(0));
             auto result = std::make_pair(cdr(DDS_Monitoring_ApplicationEventPlugin_serialize_to_cdr_buffer, r),
                                          cdr(DDS_Monitoring_ApplicationEventPlugin_serialize_to_cdr_buffer, out->value._u.application));
             DDS_Monitoring_EventPluginSupport_destroy_data(out);
             return result;
         }},
        {1, &adapters::ParticipantObservables::instance().observables,
         [&](DDS_Monitoring_Event &e, const service::FilterManager &f) {
             auto &r = e.value._u.domain_participant;
             *r.dds_guid = guid_of(1);
             // A freshly allocated string would compare equal even if it were not copied; a text
             // of its own makes a lost string visible.
             DDS_String_replace(&r.platform, "x64Linux");
             MonitoringEventParser::participant_observable(resource(1), r);
             DDS_Monitoring_Event *out = map_.generate_participant_observable(f, resource(1));
             auto result = std::make_pair(cdr(DDS_Monitoring_ParticipantEventPlugin_serialize_to_cdr_buffer, r),
                                          cdr(DDS_Monitoring_ParticipantEventPlugin_serialize_to_cdr_buffer, out->value._u.domain_participant));
             DDS_Monitoring_EventPluginSupport_destroy_data(out);
             return result;
         }},
        {2, &adapters::TopicObservables::instance().observables,
         [&](DDS_Monitoring_Event &e, const service::FilterManager &f) {
             auto &r = e.value._u.topic;
             *r.dds_guid = guid_of(2);
             // This status count is not an observable, so the snapshot would leave it out and the
             // bytes would differ if the event kept it.
             drop(r.inconsistent_topic_count);
             DDS_String_replace(&r.topic_name, "Square");
             DDS_String_replace(&r.registered_type_name, "ShapeType");
             MonitoringEventParser::topic_observable(resource(2), r);
             DDS_Monitoring_Event *out = map_.generate_topic_observable(f, resource(2));
             auto result = std::make_pair(cdr(DDS_Monitoring_TopicEventPlugin_serialize_to_cdr_buffer, r),
                                          cdr(DDS_Monitoring_TopicEventPlugin_serialize_to_cdr_buffer, out->value._u.topic));
             DDS_Monitoring_EventPluginSupport_destroy_data(out);
             return result;
         }},
        {4, &adapters::PublisherObservables::instance().observables,
         [&](DDS_Monitoring_Event &e, const service::FilterManager &f) {
             auto &r = e.value._u.publisher;
             *r.dds_guid = guid_of(4);
             // The parser stores into the entity and the generator below reads from the same
             // resource, so this call has to come first.
             MonitoringEventParser::publisher_observable(resource(4), r);
             DDS_Monitoring_Event *out = map_.generate_publisher_observable(f, resource(4));
             auto result = std::make_pair(cdr(DDS_Monitoring_PublisherEventPlugin_serialize_to_cdr_buffer, r),
                                          cdr(DDS_Monitoring_PublisherEventPlugin_serialize_to_cdr_buffer, out->value._u.publisher));
             DDS_Monitoring_EventPluginSupport_destroy_data(out);
             return result;
         }},
        {5, &adapters::SubscriberObservables::instance().observables,
         [&](DDS_Monitoring_Event &e, const service::FilterManager &f) {
             // As for the publisher, setting the guid is enough preparation: there is nothing to
             // drop and no string to name.
             auto &r = e.value._u.subscriber;
             *r.dds_guid = guid_of(5);
             MonitoringEventParser::subscriber_observable(resource(5), r);
             DDS_Monitoring_Event *out = map_.generate_subscriber_observable(f, resource(5));
             auto result = std::make_pair(cdr(DDS_Monitoring_SubscriberEventPlugin_serialize_to_cdr_buffer, r),
                                          cdr(DDS_Monitoring_SubscriberEventPlugin_serialize_to_cdr_buffer, out->value._u.subscriber));
             DDS_Monitoring_EventPluginSupport_destroy_data(out);
             return result;
         }},
        {6, &adapters::WriterObservables::instance().observables,
         [&](DDS_Monitoring_Event &e, const service::FilterManager &f) {
             auto &r = e.value._u.data_writer;
             *r.dds_guid = guid_of(6);
             // The five status members go for the same reason as the topic's count: they would be
             // sent and not returned.
             drop(r.liveliness_lost_count);
             drop(r.deadline_missed_count);
             drop(r.incompatible_qos_count);
             drop(r.reliable_reader_activity);
             drop(r.publication_matched_count);
             DDS_String_replace(&r.topic_name, "Square");
             DDS_String_replace(&r.registered_type_name, "ShapeType");
             *r.max_sample_serialized_size = 1234;
             MonitoringEventParser::writer_observable(resource(6), r);
             DDS_Monitoring_Event *out = map_.generate_datawriter_observable(f, resource(6));
             auto result = std::make_pair(cdr(DDS_Monitoring_DataWriterEventPlugin_serialize_to_cdr_buffer, r),
                                          cdr(DDS_Monitoring_DataWriterEventPlugin_serialize_to_cdr_buffer, out->value._u.data_writer));
             DDS_Monitoring_EventPluginSupport_destroy_data(out);
             return result;
         }},
        {7, &adapters::ReaderObservables::instance().observables,
         [&](DDS_Monitoring_Event &e, const service::FilterManager &f) {
             auto &r = e.value._u.data_reader;
             *r.dds_guid = guid_of(7);
             // The reader has six status members outside the observables. Forgetting one here
             // makes the sent record longer than the snapshotted one.
             drop(r.sample_rejected_count);
             drop(r.liveliness_changed);
             drop(r.deadline_missed_count);
             drop(r.incompatible_qos_count);
             drop(r.sample_lost_count);
             drop(r.subscription_matched_count);
             DDS_String_replace(&r.topic_name, "Square");
             DDS_String_replace(&r.registered_type_name, "ShapeType");
             MonitoringEventParser::reader_observable(resource(7), r);
             DDS_Monitoring_Event *out = map_.generate_datareader_observable(f, resource(7));
             auto result = std::make_pair(cdr(DDS_Monitoring_DataReaderEventPlugin_serialize_to_cdr_buffer, r),
                                          cdr(DDS_Monitoring_DataReaderEventPlugin_serialize_to_cdr_buffer, out->value._u.data_reader));
             DDS_Monitoring_EventPluginSupport_destroy_data(out);
             return result;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(samples_[c.index].name);
        // A new filter for each case, filled directly from the class's own table, so ids of one
        // class cannot let members of another through.
        adapters::ObservableFilterManager filter;
        for (const auto &o : *c.table) {
            filter.allowed.insert(o.id);
        }
        DDS_Monitoring_Event *event = DDS_Monitoring_EventPluginSupport_create_data_w_params(&all);
        ASSERT_NE(event, nullptr);
        const auto [sent, snapshotted] = c.run(*event, filter);
        // Guards against two records that agree because both are nearly empty: equality alone
        // would pass if nothing had been serialized.
        EXPECT_GT(sent.size(), 16U);
        EXPECT_EQ(sent, snapshotted);
        // The EXPECT checks above do not leave the loop body, so the event is released even when
        // the records differ.
        DDS_Monitoring_EventPluginSupport_destroy_data(event);
    }
}

}  // namespace
