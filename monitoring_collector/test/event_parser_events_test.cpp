// The event parser's event operations: counts, logging levels, labels from snapshots, observable
// entities and registered types.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "collector_test_support.hpp"
#include "collectortest/monitoring_samples.hpp"
#include "qel/monitoring/collector/adapters/MonitoringEventParser.hpp"
#include "qel/monitoring/collector/service/ObservableEntities.hpp"
#include "qel/monitoring/collector/service/ResourceMap.hpp"
#include "qel/rodidave/ServiceException.hpp"

namespace {

using namespace qel::monitoring::collector;
using adapters::MonitoringEventParser;
using collectortest::EventSample;
using collectortest::SampleResource;
using service::ResourceMap;
using utils::MonitoringGuid;

// These are positions in the vector built by sample_resources, so they must follow its order.
// Position 5 is not used in these tests and has no name.
constexpr int APP = 0, PARTICIPANT = 1, TOPIC = 2, TYPE = 3, PUBLISHER = 4, WRITER = 6, READER = 7;

class EventParserEvents : public ::testing::Test {
public:
    void SetUp() override
    {
        // All sample resources are registered first, because the events refer to resources by guid
        // and need to find them in the map.
        collectortest::RegistrySample registry(samples_);
        ASSERT_TRUE(MonitoringEventParser::resource_registry(map_, registry.get(), true));
    }
    MonitoringGuid guid(int index) const { return MonitoringGuid(samples_[index].guid); }
    // The iterator is dereferenced unchecked, so the index must belong to a resource that SetUp
    // registered.
    service::Resource &resource(int index) { return map_.find_resource(guid(index))->second; }
    // Applies the event as the event processor dispatches it.
    bool apply(EventSample &e)
    {
        DDS_Monitoring_Event &s = e.get();
        const MonitoringGuid g(s.resource_guid);
        // The discriminator says which union member is valid, and each case reads only its own. It
        // need not match the class of the resource that the guid names; one test uses that to
        // provoke an error.
        switch (s.value._d) {
        case QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID:
            // Only the application's operation takes a URL; it turns up later as the
            // controllability_url label.
            return MonitoringEventParser::application_metric(map_, g, s.value._u.application, "http://h:1",
                                                             s.snapshot, true);
        case QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID:
            return MonitoringEventParser::participant_metric(map_, g, s.value._u.domain_participant, s.snapshot, true);
        case QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID:
            return MonitoringEventParser::topic_metric(map_, g, s.value._u.topic, s.snapshot, true);
        case QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID:
            return MonitoringEventParser::writer_metric(map_, g, s.value._u.data_writer, s.snapshot, true);
        case QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID:
            return MonitoringEventParser::reader_metric(map_, g, s.value._u.data_reader, s.snapshot, true);
        case QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID:
            // Publisher events are passed on without the snapshot flag, and so are type events,
            // which need the type map in addition.
            return MonitoringEventParser::publisher_metric(map_, g, s.value._u.publisher, true);
        case QEL_MONITORING_TYPE_RESOURCE_CLASS_ID:
            return MonitoringEventParser::type_metric(map_, g, types_, s.value._u.type, true);
        default:
            return false;
        }
    }
    // The snapshot of sample resource `index`, after `edit`.
    bool apply_snapshot(int index, const std::function<void(EventSample &)> &edit = {})
    {
        EventSample e(samples_[index].guid, samples_[index].class_id, true);
        collectortest::snapshot_of(e, samples_[index]);
        // The edit runs after the sample has been filled, so it can change or remove single
        // members. The check is needed because calling an empty std::function throws.
        if (edit) {
            edit(e);
        }
        return apply(e);
    }
    static std::string label(const service::Resource &r, const std::string &name)
    {
        return collectortest::label_of(r, name);
    }

    // Members are built in this order and destroyed in reverse, so the verbosity is raised before
    // the capture starts and restored after it ends. Without it the counted messages could be
    // filtered out.
    collectortest::Verbosity verbosity_{0xFF};
    testsupport::LogCapture log_;
    std::vector<SampleResource> samples_ = collectortest::sample_resources(true);
    // The type map comes before the resource map, which is given its address, and so also outlives
    // it.
    service::TypeMap types_;
    ResourceMap map_{&types_};
};

TEST_F(EventParserEvents, SnapshotsLabelResourcesOnceTheirParentsAreLabelled)
{
    // The reader reports before its application and participant. The snapshot is accepted, but its
    // labels have to wait, and the guid is queued for a later attempt.
    ASSERT_TRUE(apply_snapshot(READER));
    EXPECT_FALSE(resource(READER).labels_ready);
    EXPECT_EQ(map_.unready_resources, std::vector<MonitoringGuid>{guid(READER)});
    EXPECT_EQ(log_.count_containing("Datareader parent entities didn't process their labels"), 1U);

    // Parents go first: the participant's labels build on those of the application.
    ASSERT_TRUE(apply_snapshot(APP));
    ASSERT_TRUE(apply_snapshot(PARTICIPANT));
    const service::Resource &app = resource(APP);
    EXPECT_EQ(label(app, "hostname"), "host1");
    EXPECT_EQ(label(app, "process_id"), "42");
    EXPECT_EQ(label(app, "controllability_url"), "http://h:1");
    EXPECT_EQ(label(app, "name"), "/applications/app");
    const service::Resource &participant = resource(PARTICIPANT);
    EXPECT_TRUE(participant.labels_ready);
    EXPECT_EQ(label(participant, "owner_guid"), guid(APP).to_string());
    EXPECT_EQ(label(participant, "domain_id"), "7");
    EXPECT_EQ(label(participant, "product_version"), "7.7.0.1");
    EXPECT_EQ(label(participant, "platform"), "x64Linux");
    // The name continues the parent's: "/applications/app" from the application, then
    // "/domain_participants/dp". This is why a resource cannot be labelled before its parent.
    EXPECT_EQ(label(participant, "name"), "/applications/app/domain_participants/dp");
    EXPECT_TRUE(participant.metrics.export_ready);

    // The queue is worked off on this call. The reader sends no second snapshot before it, so its
    // topic name must come from values kept from the first.
    map_.process_unready_resources();
    EXPECT_TRUE(resource(READER).labels_ready);
    EXPECT_EQ(label(resource(READER), "topic_name"), "Square");

    // A second snapshot of a ready resource changes nothing.
    const auto before = resource(READER).labels.size();
    // The call still succeeds with the new topic name, but the label keeps "Square", because
    // labels are fixed once the resource is ready.
    ASSERT_TRUE(apply_snapshot(READER, [](EventSample &e) { DDS_String_replace(&e.reader().topic_name, "Other"); }));
    EXPECT_EQ(resource(READER).labels.size(), before);
    EXPECT_EQ(label(resource(READER), "topic_name"), "Square");
}

TEST_F(EventParserEvents, SnapshotsLackingALabelMemberAreDroppedWithAWarning)
{
    // With the application and participant labelled, a refusal below can come only from the
    // removed member and not from waiting for a parent.
    ASSERT_TRUE(apply_snapshot(APP));
    ASSERT_TRUE(apply_snapshot(PARTICIPANT));
    struct Case {
        int index;
        const char *member;
        std::function<void(EventSample &)> drop;
    };
    // Each entry frees its member with the function that suits its type, strings and plain values
    // differing, and then sets it to null. The null marks the member as absent and prevents a
    // second free when the sample is destroyed.
    const Case cases[] = {
        {APP, "hostname", [](EventSample &e) { DDS_String_free(e.application().hostname); e.application().hostname = nullptr; }},
        {APP, "process_id", [](EventSample &e) { DDS_Heap_free(e.application().process_id); e.application().process_id = nullptr; }},
        {PARTICIPANT, "domain_id", [](EventSample &e) { DDS_Heap_free(e.participant().domain_id); e.participant().domain_id = nullptr; }},
        {PARTICIPANT, "product_version", [](EventSample &e) { DDS_Heap_free(e.participant().product_version); e.participant().product_version = nullptr; }},
        {PARTICIPANT, "platform", [](EventSample &e) { DDS_String_free(e.participant().platform); e.participant().platform = nullptr; }},
        {TOPIC, "topic_name", [](EventSample &e) { DDS_String_free(e.topic().topic_name); e.topic().topic_name = nullptr; }},
        {TOPIC, "registered_type_name", [](EventSample &e) { DDS_String_free(e.topic().registered_type_name); e.topic().registered_type_name = nullptr; }},
        {WRITER, "topic_name", [](EventSample &e) { DDS_String_free(e.writer().topic_name); e.writer().topic_name = nullptr; }},
        {READER, "registered_type_name", [](EventSample &e) { DDS_String_free(e.reader().registered_type_name); e.reader().registered_type_name = nullptr; }},
    };
    // The participant is relabelled only while it is not ready.
    resource(PARTICIPANT).labels_ready = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.member) + " of " + std::to_string(c.index));
        // Both numbers are taken before the call, since the log and the labels carry over from one
        // case to the next.
        const auto labels_before = resource(c.index).labels.size();
        const std::size_t warnings = log_.count_containing("lacks");
        EXPECT_FALSE(apply_snapshot(c.index, c.drop));
        // Labels are added all or not at all: a snapshot lacking one member leaves no partial set
        // behind.
        EXPECT_EQ(resource(c.index).labels.size(), labels_before);
        EXPECT_EQ(log_.count_containing("Snapshot sample of resource " + guid(c.index).to_string() + " lacks " +
                                        c.member),
                  1U);
        // Together with the check above, this shows that the case logged its own warning and no
        // further one.
        EXPECT_EQ(log_.count_containing("lacks"), warnings + 1);
    }
    // The topic has seen only refused snapshots, so it must not have become ready for export.
    EXPECT_FALSE(resource(TOPIC).metrics.export_ready);
    // A snapshot without dds_guid is refused before its labels.
    EXPECT_FALSE(apply_snapshot(PARTICIPANT, [](EventSample &e) { DDS_Heap_free(e.participant().dds_guid); e.participant().dds_guid = nullptr; }));
    // This refusal has its own message and names no member, which tells it apart from the missing
    // labels above.
    EXPECT_EQ(log_.count_containing("Snapshot sample corrupted. Discarding sample"), 1U);
}

TEST_F(EventParserEvents, CountsAndLoggingLevelsUpdateTheirMetrics)
{
    // Both counts allowed; the event carries one.
    resource(WRITER).metrics.metric_filter.allowed = {0x077105CB, 0x09F3C9F9};
    // This event is not a snapshot, so it touches metrics and no labels.
    EventSample writer(samples_[WRITER].guid, QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID);
    writer.writer().liveliness_lost_count = collectortest::optional_value<DDS_Long>(3);
    ASSERT_TRUE(apply(writer));
    const auto &instruments = resource(WRITER).metrics.int64_instruments;
    // Two metrics are allowed, but an instrument appears only for the count that the event
    // carries; an absent member creates none.
    ASSERT_EQ(instruments.size(), 1U);
    EXPECT_EQ(instruments.at(0x077105CB).value->collect(), 3);

    EventSample app(samples_[APP].guid, QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID);
    // The logging member is optional and must be created before its sequences can be filled. The
    // sample owns it from then on.
    app.application().logging = DDS_Monitoring_LoggingSettingsPluginSupport_create_data();
    // The first number of a pair is the level that gets stored, the second the category that picks
    // the instrument: {31, 1} puts 31 into one and {255, 23} puts 255 into another.
    const DDS_Monitoring_LoggingSetting good[] = {{31, 1}, {255, 23}};
    DDS_Monitoring_LoggingSettingSeq_from_array(&app.application().logging->collection_settings, good, 2);
    ASSERT_TRUE(apply(app));
    EXPECT_EQ(resource(APP).metrics.int64_instruments.at(0x00E06F42).value->collect(), 31);
    EXPECT_EQ(resource(APP).metrics.int64_instruments.at(0x079271D9).value->collect(), 255);

    // The first pair has a known category and the second does not, so the failure comes in the
    // middle of the sequence.
    const DDS_Monitoring_LoggingSetting bad[] = {{7, 10}, {7, 2}};
    DDS_Monitoring_LoggingSettingSeq_from_array(&app.application().logging->forwarding_settings, bad, 2);
    try {
        apply(app);
        // ADD_FAILURE lets the test go on to the last check, where FAIL would return at once.
        ADD_FAILURE() << "no exception";
    } catch (const qel::rodidave::ServiceException &e) {
        EXPECT_NE(std::string(e.what()).find(
                      "found incorrect facility categoryExpected values(dds_application_logging_forwarding_middleware_level,"
                      "dds_application_logging_forwarding_security_event_level,"
                      "dds_application_logging_forwarding_service_level,dds_application_logging_forwarding_user_level)"),
                  std::string::npos)
            << e.what();
    }
    // The pair ahead of the bad one was already applied and stays so: the exception undoes
    // nothing.
    EXPECT_EQ(resource(APP).metrics.int64_instruments.at(0x06466229).value->collect(), 7);
}

TEST_F(EventParserEvents, RegisteredTypesAreKeyedByTheirIdentifier)
{
    // The first two arguments are identifier lengths. V2 identifiers start with byte 1 and V1
    // identifiers with byte 100, so a single byte later tells which of them was stored.
    auto type_event = [&](DDS_Long v2, DDS_Long v1, const char *name) {
        auto e = std::make_unique<EventSample>(samples_[TYPE].guid, QEL_MONITORING_TYPE_RESOURCE_CLASS_ID);
        e->type().identifier = collectortest::optional_octets(v2, 1);
        e->type().identifier_v1 = collectortest::optional_octets(v1, 100);
        e->type().type_object_v1 = collectortest::optional_octets(0);
        e->type().type_object_v2 = collectortest::optional_octets(5, 50);
        e->type().registered_type_name = DDS_String_dup(name);
        return e;
    };
    // A V2 identifier of 15 bytes is refused while 14 is accepted below; for V1 the limit lies
    // between 16 and 17.
    EXPECT_FALSE(apply(*type_event(15, 0, "T15")));
    EXPECT_EQ(log_.count_containing("invalid V2 TypeIdentifier length"), 1U);
    EXPECT_FALSE(apply(*type_event(0, 17, "T17")));
    // A refused event must not leave an entry in the type map.
    EXPECT_TRUE(types_.types.empty());

    ASSERT_TRUE(apply(*type_event(0, 16, "ByV1")));
    // The pointer is used again after later events, which is valid because the resource keeps its
    // entity and updates it in place.
    const auto *entity = dynamic_cast<const service::ObservableRegisteredType *>(resource(TYPE).observable.get());
    ASSERT_NE(entity, nullptr);
    DDS_OctetSeq *v1 = collectortest::optional_octets(16, 100);
    EXPECT_TRUE(*entity->type_identifier() == utils::TypeIdentifier(*v1));
    EXPECT_EQ(types_.types.count(utils::TypeIdentifier(*v1)), 1U);
    // This copy belongs to the test and to no sample, so it has to be destroyed by hand.
    DDS_Monitoring_TypeIdentifierSerializedPluginSupport_destroy_data(v1);
    // A later identifier does not replace the one held.
    ASSERT_TRUE(apply(*type_event(14, 0, "ByV2")));
    // The name and the serialized V2 identifier, now 14 bytes long, follow the newer event, while
    // the identifier itself still begins with 100, the V1 value from the first event.
    EXPECT_EQ(*entity->registered_type_name(), "ByV2");
    EXPECT_EQ(DDS_OctetSeq_get_length(entity->type_identifier_serialized()), 14);
    EXPECT_EQ(entity->type_identifier()->data()[0], 100);

    // Clearing the map leaves only entries made by the next two events to be counted.
    types_.types.clear();
    ASSERT_TRUE(apply(*type_event(0, 0, "First")));
    ASSERT_TRUE(apply(*type_event(0, 0, "Second")));
    ASSERT_EQ(types_.types.size(), 1U);
    // Both events lack identifier bytes and so share one key. The entry made first stays, and the
    // second event is still accepted.
    EXPECT_EQ(types_.types.begin()->second.name, "First");
    EXPECT_EQ(types_.types.begin()->first.to_string(), "00000000.00000000.00000000.00000000");

    auto incomplete = type_event(14, 0, "NoObject");
    // The object is destroyed and its pointer cleared, so the event looks as if it never carried
    // one and the sample will not free it again. A valid identifier alone does not make the event
    // acceptable.
    DDS_Monitoring_TypeObjectSerializedV2PluginSupport_destroy_data(incomplete->type().type_object_v2);
    incomplete->type().type_object_v2 = nullptr;
    EXPECT_FALSE(apply(*incomplete));
}

TEST_F(EventParserEvents, EntitiesKeepTheLatestValueOfEveryMember)
{
    // The entity is fetched once and read after each event, so the test also relies on it never
    // being replaced.
    const auto *reader = dynamic_cast<const service::ObservableDataReader *>(resource(READER).observable.get());
    ASSERT_NE(reader, nullptr);
    // An event with no members set is valid and changes nothing; members never received read as
    // null.
    EventSample empty(samples_[READER].guid, QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID);
    ASSERT_TRUE(apply(empty));
    EXPECT_EQ(reader->qos_reliability(), nullptr);
    EXPECT_EQ(reader->topic_name(), nullptr);

    EventSample first(samples_[READER].guid, QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID);
    first.reader().qos_reliability = collectortest::optional_value(DDS_Monitoring_ReliabilityQosPolicy{1, {2, 3}, 4});
    first.reader().topic_name = DDS_String_dup("Square");
    ASSERT_TRUE(apply(first));
    // The address is remembered to show below that a new value is written into the same storage,
    // so a pointer obtained earlier sees the update.
    const DDS_Monitoring_ReliabilityQosPolicy *held = reader->qos_reliability();
    ASSERT_NE(held, nullptr);
    // This event carries a new reliability value but no topic name. The first is overwritten and
    // the second keeps "Square", since an absent member means no change, not removal.
    EventSample second(samples_[READER].guid, QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID);
    second.reader().qos_reliability = collectortest::optional_value(DDS_Monitoring_ReliabilityQosPolicy{2, {5, 6}, 7});
    ASSERT_TRUE(apply(second));
    EXPECT_EQ(reader->qos_reliability(), held);
    EXPECT_EQ(held->kind, 2);
    EXPECT_EQ(*reader->topic_name(), "Square");

    EventSample participant(samples_[PARTICIPANT].guid, QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID);
    // Zero is a real domain id. The accessor returns a pointer so that a received 0 differs from a
    // value never received.
    participant.participant().domain_id = collectortest::optional_value<DDS_Long>(0);
    ASSERT_TRUE(apply(participant));
    const auto *p = dynamic_cast<const service::ObservableParticipant *>(resource(PARTICIPANT).observable.get());
    ASSERT_NE(p->domain_id(), nullptr);
    EXPECT_EQ(*p->domain_id(), 0);

    // An event of one class about a resource of another is an inconsistency, not a crash.
    EventSample confused(samples_[PUBLISHER].guid, QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID);
    EXPECT_THROW(apply(confused), qel::rodidave::ServiceException);
    // Without its entity a writer's event has nowhere to store its members, which is reported by
    // the same exception type as the wrong class.
    resource(WRITER).observable.reset();
    EventSample orphan(samples_[WRITER].guid, QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID);
    EXPECT_THROW(apply(orphan), qel::rodidave::ServiceException);

    service::Resource unknown;
    // The class id decides which kind of entity is created, so an id outside the known ones has to
    // throw and not leave the resource without an entity.
    unknown.class_id = 0x1234;
    try {
        MonitoringEventParser::create_observable_entity(unknown);
        ADD_FAILURE() << "no exception";
    } catch (const qel::rodidave::ServiceException &e) {
        EXPECT_NE(std::string(e.what()).find("Unknown class_id. Unable to create Observable entity"), std::string::npos);
    }
}

}  // namespace
