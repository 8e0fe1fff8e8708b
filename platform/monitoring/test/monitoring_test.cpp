// Tests of the monitoring library: the sample types, the log-line renderer, the forwarder and the
// writer set, and the publishing agent of a monitored program running in another process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"
#include "vesk/monitoring/monitoring.h"
#include "vesk/types/typeobject.h"

extern "C" int qelmonitoring_native_type_information(const char *type, const unsigned char **data, unsigned *size);

namespace {

// Owned copies of samples taken from a reader.
template <class T> struct Owned {
    T *(*create)(void);
    void (*destroy)(T *);
    std::vector<T *> samples;
    std::vector<DDS_Time_t> written;  // each sample's source timestamp
    ~Owned() { clear(); }
    void clear()
    {
        for (T *s : samples) destroy(s);
        samples.clear();
        written.clear();
    }
};

template <class T>
int take_into(DDS_DataReader *r, Owned<T> &out, DDS_Boolean (*copy)(T *, const T *))
{
    void **samples = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    if (r == nullptr || DDS_DataReader_read_or_take_untypedI(r, DDS_BOOLEAN_TRUE, &samples, &infos, DDS_LENGTH_UNLIMITED,
                                                             DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                             DDS_ANY_INSTANCE_STATE, VESK_ALL_INSTANCES, nullptr,
                                                             nullptr) != DDS_RETCODE_OK) {
        return 0;
    }
    const DDS_Long n = DDS_SampleInfoSeq_get_length(&infos);
    for (DDS_Long i = 0; i < n; ++i) {
        if (!DDS_SampleInfoSeq_get_reference(&infos, i)->valid_data) continue;
        T *c = out.create();
        EXPECT_TRUE(copy(c, static_cast<T *>(samples[i])));
        out.samples.push_back(c);
        out.written.push_back(DDS_SampleInfoSeq_get_reference(&infos, i)->source_timestamp);
    }
    DDS_DataReader_return_loan_untypedI(r, samples, &infos);
    return n;
}

std::string guid_text(const DDS_Monitoring_GUID_t &g)
{
    char b[40];
    std::snprintf(b, sizeof b, "%02X%02X%02X%02X.%02X%02X%02X%02X.%02X%02X%02X%02X.%02X%02X%02X%02X", g.value[0],
                  g.value[1], g.value[2], g.value[3], g.value[4], g.value[5], g.value[6], g.value[7], g.value[8],
                  g.value[9], g.value[10], g.value[11], g.value[12], g.value[13], g.value[14], g.value[15]);
    return b;
}

bool same_guid(const DDS_Monitoring_GUID_t &a, const DDS_Monitoring_GUID_t &b)
{
    return std::memcmp(a.value, b.value, 16) == 0;
}

// A forwarder on its own participant, collecting everything its three readers receive.
struct Collector {
    DDS_DomainParticipant *participant = nullptr;
    QEL_MonitoringForwarder *forwarder = nullptr;
    Owned<DDS_Monitoring_Event> events{DDS_Monitoring_EventPluginSupport_create_data,
                                       DDS_Monitoring_EventPluginSupport_destroy_data, {}, {}};
    Owned<DDS_Monitoring_Periodic> periodic{DDS_Monitoring_PeriodicPluginSupport_create_data,
                                            DDS_Monitoring_PeriodicPluginSupport_destroy_data, {}, {}};
    Owned<DDS_Monitoring_Logging> logging{DDS_Monitoring_LoggingPluginSupport_create_data,
                                          DDS_Monitoring_LoggingPluginSupport_destroy_data, {}, {}};

    // `ack_timeout_sec`: how long a command waits for the applications' acknowledgments.
    explicit Collector(int domain, DDS_Long ack_timeout_sec = 10)
    {
        participant = DDS_DomainParticipantFactory_create_participant(DDS_DomainParticipantFactory_get_instance(),
                                                                      domain, nullptr, nullptr, 0);
        QEL_MonitoringForwarderProperty p = QEL_MonitoringForwarderProperty_INITIALIZER;
        p.domain_id = domain;
        p.logging_enabled = DDS_BOOLEAN_TRUE;
        p.command_ack_timeout_sec = ack_timeout_sec;
        forwarder = QEL_MonitoringForwarder_new_w_participant(participant, &p);
    }
    ~Collector()
    {
        QEL_MonitoringForwarder_delete(forwarder);
        if (participant != nullptr) {
            DDS_DomainParticipant_delete_contained_entities(participant);
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(),
                                                                      participant),
                      DDS_RETCODE_OK);
        }
    }
    // Drains what came in until `holds` does, asking for the whole state again every 5 s while it
    // does not: a reader that learnt of an agent's event writer late missed its first state.
    bool drain_until(const std::function<bool()> &holds)
    {
        auto last_ask = std::chrono::steady_clock::now();
        return testsupport::wait_until([&] {
            if (std::chrono::steady_clock::now() - last_ask > std::chrono::seconds(5)) {
                ask_for_state();
                last_ask = std::chrono::steady_clock::now();
            }
            drain();
            return holds();
        });
    }
    // Makes the monitored programs on the domain send their whole state again: an agent does so
    // when a new reader matches its event writer, so this replaces an extra event reader by a fresh
    // one. A volatile reader that learnt of the event writer only after that writer had matched it
    // lost the first copy.
    void ask_for_state()
    {
        DDS_Subscriber *subscriber = DDS_DomainParticipant_get_implicit_subscriber(participant);
        DDS_Topic *topic = DDS_DomainParticipant_find_topicI(participant, QEL_MONITORING_EVENT_TOPIC_NAME);
        if (subscriber == nullptr || topic == nullptr) return;
        if (extra_reader != nullptr) DDS_Subscriber_delete_datareader(subscriber, extra_reader);
        DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
        extra_reader = QEL_Monitoring_get_default_reader_qos(participant, &qos)
                               ? DDS_Subscriber_create_datareader(subscriber, DDS_Topic_as_topicdescription(topic),
                                                                  &qos, nullptr, 0)
                               : nullptr;
        DDS_DataReaderQos_finalize(&qos);
    }
    DDS_DataReader *extra_reader = nullptr;
    void drain()
    {
        take_into(QEL_MonitoringForwarder_get_event_reader(forwarder), events, DDS_Monitoring_Event_copy);
        take_into(QEL_MonitoringForwarder_get_periodic_reader(forwarder), periodic, DDS_Monitoring_Periodic_copy);
        take_into(QEL_MonitoringForwarder_get_logging_reader(forwarder), logging, DDS_Monitoring_Logging_copy);
    }
    // The last registry received, or null.
    const DDS_Monitoring_ResourceRegistry *registry()
    {
        for (auto it = events.samples.rbegin(); it != events.samples.rend(); ++it) {
            const DDS_Monitoring_Event *e = *it;
            if (e->value._d == QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID &&
                e->value._u.application.resource_registry != nullptr) {
                return e->value._u.application.resource_registry;
            }
        }
        return nullptr;
    }
    // The first snapshot of the resource, or null.
    const DDS_Monitoring_Event *snapshot(const DDS_Monitoring_GUID_t &g)
    {
        for (const DDS_Monitoring_Event *e : events.samples) {
            if (e->snapshot && same_guid(e->resource_guid, g)) return e;
        }
        return nullptr;
    }
    // The resources known from the last registry and the creation and deletion updates after it,
    // in the order they were announced.
    struct Known {
        DDS_Monitoring_GUID_t guid;
        DDS_Monitoring_GUID_t user_guid;
        DDS_Monitoring_GUID_t owner;
        DDS_UnsignedLong class_id;
    };
    std::vector<Known> known()
    {
        std::vector<Known> out;
        size_t start = 0;
        for (size_t i = 0; i < events.samples.size(); ++i) {
            const DDS_Monitoring_Event *e = events.samples[i];
            if (e->value._d == QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID &&
                e->value._u.application.resource_registry != nullptr) {
                start = i;
            }
        }
        for (size_t i = start; i < events.samples.size(); ++i) {
            const DDS_Monitoring_Event *e = events.samples[i];
            if (e->value._d != QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID) continue;
            if (const DDS_Monitoring_ResourceRegistry *r = e->value._u.application.resource_registry) {
                out.clear();
                for (DDS_Long k = 0; k < DDS_Monitoring_ResourceSeq_get_length(&r->resources); ++k) {
                    const DDS_Monitoring_Resource &x = r->resources._contiguous_buffer[k];
                    out.push_back({x.guid, x.user_resource_guid, x.owner_guid, x.class_id});
                }
            } else if (const DDS_Monitoring_ResourceUpdate *u = e->value._u.application.resource_update) {
                if (u->kind == DDS_Monitoring_RESOURCE_UPDATE_CREATION_KIND) {
                    out.push_back({u->creation.guid, u->creation.user_resource_guid, u->creation.owner_guid,
                                   u->creation.class_id});
                } else if (u->kind == DDS_Monitoring_RESOURCE_UPDATE_DELETION_KIND) {
                    out.erase(std::remove_if(out.begin(), out.end(),
                                             [&](const Known &k) { return same_guid(k.guid, u->deletion.guid); }),
                              out.end());
                }
            }
        }
        return out;
    }
    const Known *known_class(const std::vector<Known> &all, DDS_UnsignedLong class_id)
    {
        for (const Known &k : all) {
            if (k.class_id == class_id) return &k;
        }
        return nullptr;
    }
    // The record would point into a vector gone at the end of the statement.
    const Known *known_class(std::vector<Known> &&all, DDS_UnsignedLong class_id) = delete;
    bool knows_class(DDS_UnsignedLong class_id)
    {
        const std::vector<Known> all = known();
        return known_class(all, class_id) != nullptr;
    }

    // The resource update an event carries, null for other events.
    static const DDS_Monitoring_ResourceUpdate *resource_update(const DDS_Monitoring_Event *e)
    {
        return e->value._d == QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID ? e->value._u.application.resource_update
                                                                           : nullptr;
    }

    int updates(DDS_Long kind, const DDS_Monitoring_GUID_t *g = nullptr)
    {
        int n = 0;
        for (const DDS_Monitoring_Event *e : events.samples) {
            const DDS_Monitoring_ResourceUpdate *u = resource_update(e);
            if (u == nullptr || u->kind != kind) continue;
            if (g == nullptr || (kind == DDS_Monitoring_RESOURCE_UPDATE_DELETION_KIND && same_guid(u->deletion.guid, *g)) ||
                (kind == DDS_Monitoring_RESOURCE_UPDATE_CREATION_KIND && same_guid(u->creation.guid, *g))) {
                ++n;
            }
        }
        return n;
    }

    // Creation updates of resources of one class among the events taken so far.
    int creations(DDS_UnsignedLong class_id) const
    {
        int n = 0;
        for (const DDS_Monitoring_Event *e : events.samples) {
            const DDS_Monitoring_ResourceUpdate *u = resource_update(e);
            if (u != nullptr && u->kind == DDS_Monitoring_RESOURCE_UPDATE_CREATION_KIND &&
                u->creation.class_id == class_id) {
                ++n;
            }
        }
        return n;
    }
};

// ---- the sample types -------------------------------------------------------------------------

TEST(MonitoringTypes, UnionBranchOptionalsAndCopySurviveTheWire)
{
    DDS_Monitoring_Event *e = DDS_Monitoring_EventPluginSupport_create_data();
    ASSERT_NE(e, nullptr);
    e->value._d = QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID;
    e->snapshot = DDS_BOOLEAN_TRUE;
    e->value._u.data_writer.topic_name = DDS_String_dup("Square");
    e->value._u.data_writer.qos_reliability = DDS_Monitoring_ReliabilityQosPolicyPluginSupport_create_data();
    e->value._u.data_writer.qos_reliability->kind = 1;
    std::vector<char> buffer(1 << 16);
    DDS_UnsignedLong length = (DDS_UnsignedLong)buffer.size();
    ASSERT_EQ(DDS_Monitoring_EventTypeSupport_serialize_data_to_cdr_buffer(buffer.data(), &length, e), DDS_RETCODE_OK);
    DDS_Monitoring_Event *back = DDS_Monitoring_EventPluginSupport_create_data();
    ASSERT_EQ(DDS_Monitoring_EventTypeSupport_deserialize_data_from_cdr_buffer(back, buffer.data(), length),
              DDS_RETCODE_OK);
    EXPECT_EQ(back->value._d, QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID);
    ASSERT_NE(back->value._u.data_writer.topic_name, nullptr);
    EXPECT_STREQ(back->value._u.data_writer.topic_name, "Square");
    ASSERT_NE(back->value._u.data_writer.qos_reliability, nullptr);
    EXPECT_EQ(back->value._u.data_writer.qos_reliability->kind, 1);
    EXPECT_EQ(back->value._u.data_writer.qos_history, nullptr);
    EXPECT_EQ(back->value._u.data_writer.dds_guid, nullptr);
    DDS_Monitoring_Event *copy = DDS_Monitoring_EventPluginSupport_create_data();
    EXPECT_TRUE(DDS_Monitoring_Event_copy(copy, back));
    EXPECT_STREQ(copy->value._u.data_writer.topic_name, "Square");
    // A discriminator outside the labels selects no branch: nothing of the writer's is copied.
    back->value._d = 0x12345678u;
    DDS_Monitoring_Event *other = DDS_Monitoring_EventPluginSupport_create_data();
    EXPECT_TRUE(DDS_Monitoring_Event_copy(other, back));
    EXPECT_EQ(other->value._u.data_writer.topic_name, nullptr);
    for (auto *x : {e, back, copy, other}) DDS_Monitoring_EventPluginSupport_destroy_data(x);
}

TEST(MonitoringTypes, StreamNamesAndRegisteredTypeNames)
{
    EXPECT_STREQ(QEL_MONITORING_EVENT_TOPIC_NAME, "DCPSEventStatusMonitoring");
    EXPECT_STREQ(QEL_MONITORING_PERIODIC_TOPIC_NAME, "DCPSPeriodicStatusMonitoring");
    EXPECT_STREQ(QEL_MONITORING_LOGGING_TOPIC_NAME, "DCPSLoggingStatusMonitoring");
    EXPECT_STREQ(DDS_Monitoring_EventTYPENAME, "DDS::Monitoring::Event");
    EXPECT_EQ(DDS_Monitoring_DATA_READER_RESOURCE_CLASS_ID, QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID);
    EXPECT_EQ(DDS_Monitoring_APPLICATION_RESOURCE_CLASS_ID, QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID);
}

// ---- the renderer -----------------------------------------------------------------------------

struct RenderCase {
    const char *name;
    DDS_Octet facility;
    std::string text;
    const char *sequence;  // "Veltrox"/"sequence_number", or null
    std::string expected_tail;
    size_t expected_length;  // 0: not checked
};

TEST(MonitoringRenderer, LinesAreBoundedEscapedAndDifferFromTheText)
{
    const std::string long_text(3000, 'x');
    const RenderCase cases[] = {
        {"plain", QEL_MONITORING_FACILITY_SERVICE, "disk full", nullptr, "SERVICE WARNING disk full", 0},
        {"cr-lf", QEL_MONITORING_FACILITY_USER, "a\r\nforged line\x01", nullptr,
         "USER WARNING a\\r\\nforged line\\x01", 0},
        {"cut", QEL_MONITORING_FACILITY_MIDDLEWARE, long_text, nullptr, "xxxx", 2047},
        {"security", QEL_MONITORING_FACILITY_SECURITY_EVENT, "access denied", "42",
         "SECURITY_EVENT 42 WARNING access denied", 0},
    };
    for (const RenderCase &c : cases) {
        SCOPED_TRACE(c.name);
        DDS_Monitoring_LoggingMessage *m = DDS_Monitoring_LoggingMessagePluginSupport_create_data();
        m->facility = c.facility;
        m->severity = DDS_Monitoring_SYSLOG_WARNING;
        m->timestamp.sec = 1;
        DDS_String_replace(&m->text, c.text.c_str());
        if (c.sequence != nullptr) {
            DDS_Monitoring_StructuredDataMapEntrySeq_ensure_length(&m->structured_data, 1, 1);
            DDS_Monitoring_StructuredDataMapEntry *sd = &m->structured_data._contiguous_buffer[0];
            DDS_String_replace(&sd->key, "Veltrox");
            DDS_Monitoring_NameValuePairSeq_ensure_length(&sd->parameters, 1, 1);
            DDS_String_replace(&sd->parameters._contiguous_buffer[0].name, "sequence_number");
            DDS_String_replace(&sd->parameters._contiguous_buffer[0].value, c.sequence);
        }
        char buffer[QEL_MONITORING_LOG_LINE_MAX + 16];
        std::memset(buffer, '#', sizeof buffer);
        const DDS_UnsignedLong n = QEL_MonitoringForwarder_log_message_to_string(m, buffer, QEL_MONITORING_LOG_LINE_MAX);
        const std::string line(buffer);
        EXPECT_EQ(line.size(), n);
        EXPECT_LE(line.size(), 2047u);
        EXPECT_EQ(buffer[QEL_MONITORING_LOG_LINE_MAX], '#');  // nothing written past the buffer
        EXPECT_NE(line, c.text);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), c.expected_tail.size())), c.expected_tail);
        if (c.expected_length != 0) {
            EXPECT_EQ(line.size(), c.expected_length);
        }
        EXPECT_EQ(line.rfind("1970-01-01T00:00:01", 0), 0u);
        DDS_Monitoring_LoggingMessagePluginSupport_destroy_data(m);
    }
    char small[4];
    EXPECT_EQ(QEL_MonitoringForwarder_log_message_to_string(nullptr, small, sizeof small), 0u);
    EXPECT_EQ(small[0], '\0');
}

// ---- forwarder and writer set -----------------------------------------------------------------

TEST(MonitoringForwarder, WriterSetSamplesReachTheForwarderAndServiceRequestPairsExist)
{
    const int domain = testsupport::next_domain_id();
    Collector collector(domain);
    ASSERT_NE(collector.forwarder, nullptr);
    EXPECT_NE(QEL_MonitoringForwarder_get_logging_reader(collector.forwarder), nullptr);
    EXPECT_EQ(QEL_MonitoringForwarder_get_command_ack_timeout_sec(collector.forwarder), 10);
    // The forwarder's participant has its service-request reader and writer.
    DDS_DataReader *request_reader = DDS_DomainParticipant_lookup_builtin_service_request_readerI(collector.participant);
    EXPECT_NE(request_reader, nullptr);
    EXPECT_EQ(DDS_Subscriber_lookup_datareader(DDS_DomainParticipant_get_builtin_subscriber(collector.participant),
                                               "DDSServiceRequest"),
              request_reader);
    EXPECT_NE(DDS_Publisher_lookup_datawriter(DDS_DomainParticipant_get_implicit_publisher(collector.participant),
                                              "DDSServiceRequest"),
              nullptr);

    DDS_DomainParticipant *out = DDS_DomainParticipantFactory_create_participant(
        DDS_DomainParticipantFactory_get_instance(), domain, nullptr, nullptr, 0);
    ASSERT_NE(out, nullptr);
    QEL_MonitoringWriterEntitiesProperty wp = QEL_MonitoringWriterEntitiesProperty_INITIALIZER;
    QEL_MonitoringWriterEntities *writers = QEL_MonitoringWriterEntities_new(out, &wp);
    ASSERT_NE(writers, nullptr);
    ASSERT_TRUE(QEL_MonitoringWriterEntities_enable(writers));
    EXPECT_EQ(QEL_MonitoringWriterEntities_get_writer(writers, 3), nullptr);
    DDS_DataReader *out_reader = DDS_DomainParticipant_lookup_builtin_service_request_readerI(out);
    DDS_DataWriter *out_writer =
        DDS_Publisher_lookup_datawriter(DDS_DomainParticipant_get_implicit_publisher(out), "DDSServiceRequest");
    EXPECT_TRUE(QEL_MonitoringForwarder_set_output_service_request_queues(collector.forwarder, out_reader, out_writer));
    EXPECT_FALSE(QEL_MonitoringForwarder_set_output_service_request_queues(collector.forwarder, nullptr, out_writer));

    DDS_DataWriter *w = QEL_MonitoringWriterEntities_get_event_writer(writers);
    ASSERT_TRUE(testsupport::wait_until([&] {
        DDS_PublicationMatchedStatus m{};
        return DDS_DataWriter_get_publication_matched_status(w, &m) == DDS_RETCODE_OK && m.current_count > 0;
    }));
    DDS_Monitoring_Event *e = DDS_Monitoring_EventPluginSupport_create_data();
    e->value._d = QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID;
    e->value._u.topic.topic_name = DDS_String_dup("Circle");
    e->resource_guid.value[0] = 7;
    ASSERT_EQ(DDS_DataWriter_write_untypedI(w, e, nullptr), DDS_RETCODE_OK);
    DDS_Monitoring_EventPluginSupport_destroy_data(e);
    ASSERT_TRUE(testsupport::wait_until([&] {
        collector.drain();
        return !collector.events.samples.empty();
    }));
    const DDS_Monitoring_Event *got = collector.events.samples[0];
    EXPECT_EQ(got->value._d, QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID);
    ASSERT_NE(got->value._u.topic.topic_name, nullptr);
    EXPECT_STREQ(got->value._u.topic.topic_name, "Circle");
    EXPECT_EQ(got->resource_guid.value[0], 7);

    // Detached before the output participant goes (the forwarder outlives it).
    EXPECT_TRUE(QEL_MonitoringForwarder_set_output_service_request_queues(collector.forwarder, nullptr, nullptr));
    QEL_MonitoringWriterEntities_delete(writers);
    // The service-request pair goes with the participant.
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), out),
              DDS_RETCODE_OK);
}

// ---- native peers built by idlc --------------------------------------------------------------

TEST(MonitoringNative, TypeInformationEqualsIdlcs)
{
    const struct {
        const char *name;
        DDS_TypeCode *(*typecode)(void);
    } types[] = {{"Event", DDS_Monitoring_EventTypeSupport_get_typecode},
                 {"Periodic", DDS_Monitoring_PeriodicTypeSupport_get_typecode},
                 {"Logging", DDS_Monitoring_LoggingTypeSupport_get_typecode},
                 {"ServiceRequest", DDS_Monitoring_ServiceRequestTypeSupport_get_typecode},
                 {"MonitoringCommand", DDS_Monitoring_MonitoringCommandTypeSupport_get_typecode},
                 {"MonitoringCommandAck", DDS_Monitoring_MonitoringCommandAckTypeSupport_get_typecode}};
    for (const auto &t : types) {
        SCOPED_TRACE(t.name);
        const unsigned char *native = nullptr;
        unsigned native_size = 0;
        ASSERT_TRUE(qelmonitoring_native_type_information(t.name, &native, &native_size));
        DDS_OctetSeq ours = DDS_SEQUENCE_INITIALIZER;
        ASSERT_TRUE(DDS_TypeCode_to_type_information(t.typecode(), &ours));
        EXPECT_EQ(std::vector<unsigned char>(ours._contiguous_buffer, ours._contiguous_buffer + ours._length),
                  std::vector<unsigned char>(native, native + native_size));
        DDS_OctetSeq_finalize(&ours);
    }
}

// A sample taken from a forwarder and written again through a writer set reaches an idlc-built
// subscriber with its union branch and its present and absent optional members.
TEST(MonitoringNative, ForwardedSamplesReachAnIdlcSubscriber)
{
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 0);
    const int in_domain = testsupport::next_domain_id();
    const int out_domain = testsupport::next_domain_id();
    Collector collector(in_domain);
    ASSERT_NE(collector.forwarder, nullptr);
    DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipant *source = DDS_DomainParticipantFactory_create_participant(f, in_domain, nullptr, nullptr, 0);
    DDS_DomainParticipant *out = DDS_DomainParticipantFactory_create_participant(f, out_domain, nullptr, nullptr, 0);
    ASSERT_TRUE(source && out);
    QEL_MonitoringWriterEntitiesProperty wp = QEL_MonitoringWriterEntitiesProperty_INITIALIZER;
    QEL_MonitoringWriterEntities *source_writers = QEL_MonitoringWriterEntities_new(source, &wp);
    QEL_MonitoringWriterEntities *out_writers = QEL_MonitoringWriterEntities_new(out, &wp);
    ASSERT_TRUE(source_writers && out_writers);
    ASSERT_TRUE(QEL_MonitoringWriterEntities_enable(source_writers) && QEL_MonitoringWriterEntities_enable(out_writers));

    testsupport::ChildProcess native(std::string(QELMONITORING_NATIVE_SUBSCRIBER) + " " + std::to_string(out_domain) +
                                     " vesk/DCPSEventStatusMonitoring 2 60");
    ASSERT_EQ(native.line(), "READY");
    DDS_DataWriter *w = QEL_MonitoringWriterEntities_get_event_writer(source_writers);
    ASSERT_TRUE(testsupport::wait_until([&] {
        DDS_PublicationMatchedStatus m{};
        return DDS_DataWriter_get_publication_matched_status(w, &m) == DDS_RETCODE_OK && m.current_count > 0;
    }));
    // A writer snapshot (branch, one optional present, one absent) and a registry of two entries.
    DDS_Monitoring_Event *e = DDS_Monitoring_EventPluginSupport_create_data();
    e->resource_guid.value[0] = 9;
    e->snapshot = DDS_BOOLEAN_TRUE;
    e->value._d = QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID;
    e->value._u.data_writer.topic_name = DDS_String_dup("Triangle");
    e->value._u.data_writer.dds_guid = DDS_Monitoring_GUID_tPluginSupport_create_data();
    e->value._u.data_writer.dds_guid->value[15] = 3;
    e->value._u.data_writer.qos_reliability = DDS_Monitoring_ReliabilityQosPolicyPluginSupport_create_data();
    e->value._u.data_writer.qos_reliability->kind = 1;
    ASSERT_EQ(DDS_DataWriter_write_untypedI(w, e, nullptr), DDS_RETCODE_OK);
    DDS_Monitoring_Event *r = DDS_Monitoring_EventPluginSupport_create_data();
    r->resource_guid.value[0] = 10;
    r->value._d = QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID;
    r->value._u.application.resource_registry = DDS_Monitoring_ResourceRegistryPluginSupport_create_data();
    DDS_Monitoring_ResourceSeq_ensure_length(&r->value._u.application.resource_registry->resources, 2, 2);
    ASSERT_EQ(DDS_DataWriter_write_untypedI(w, r, nullptr), DDS_RETCODE_OK);
    DDS_Monitoring_EventPluginSupport_destroy_data(e);
    DDS_Monitoring_EventPluginSupport_destroy_data(r);

    ASSERT_TRUE(testsupport::wait_until([&] {
        collector.drain();
        return collector.events.samples.size() == 2;
    }));
    DDS_DataWriter *ow = QEL_MonitoringWriterEntities_get_event_writer(out_writers);
    // The native subscriber said READY once its reader existed; the writer writes only after it
    // has matched that reader (what it writes before is not kept for a later one).
    ASSERT_TRUE(testsupport::wait_until([&] {
        DDS_PublicationMatchedStatus m{};
        return DDS_DataWriter_get_publication_matched_status(ow, &m) == DDS_RETCODE_OK && m.current_count > 0;
    }));
    for (const DDS_Monitoring_Event *s : collector.events.samples) {
        ASSERT_EQ(DDS_DataWriter_write_untypedI(ow, s, nullptr), DDS_RETCODE_OK);
    }
    EXPECT_EQ(native.line(), "EVENT 087D172C 1 9 Triangle 3 1 absent -");
    EXPECT_EQ(native.line(), "EVENT 0FD57636 0 10 - - - absent 2");
    EXPECT_EQ(native.finish(), 0);

    QEL_MonitoringWriterEntities_delete(source_writers);
    QEL_MonitoringWriterEntities_delete(out_writers);
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(f, source), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(f, out), DDS_RETCODE_OK);
}

TEST(MonitoringForwarder, BadArgumentsCreateNothing)
{
    QEL_MonitoringForwarderProperty p = QEL_MonitoringForwarderProperty_INITIALIZER;
    EXPECT_EQ(QEL_MonitoringForwarder_new_w_participant(nullptr, &p), nullptr);
    QEL_MonitoringWriterEntitiesProperty wp = QEL_MonitoringWriterEntitiesProperty_INITIALIZER;
    EXPECT_EQ(QEL_MonitoringWriterEntities_new(nullptr, &wp), nullptr);
    QEL_MonitoringForwarder_delete(nullptr);
    QEL_MonitoringWriterEntities_delete(nullptr);
}

// ---- the publishing agent of a program in another process ------------------------------------

class MonitoredProgram : public testsupport::TempDirTest {
protected:
    std::string command(int monitoring_domain, int domain, const std::string &extra = "")
    {
        return std::string(QELMONITORING_APP) + " " + std::to_string(monitoring_domain) + " " + std::to_string(domain) +
               " " + testsupport::unique_topic_name("Mon") + " " + tmp_.path().string() + " " + extra;
    }
    void signal(const char *name) { std::ofstream(tmp_.file(name)) << "x"; }
    // Waits until the collector knows the program's resources up to its writer and reader (the
    // program creates its reader before its writer, so both are waited for) from a registry and the
    // updates after it; what it knows then. The updates alone are not enough: the program's first
    // registry can be lost to the collector's reader (it matched the program's writer only after
    // that writer had matched it and written), while the updates written later arrive.
    static std::vector<Collector::Known> known_up_to_writer_and_reader(Collector &collector)
    {
        std::vector<Collector::Known> all;
        // While they are missing, the program is asked now and then for its whole state again.
        EXPECT_TRUE(collector.drain_until([&] {
            all = collector.known();
            return collector.registry() != nullptr &&
                   collector.known_class(all, QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID) != nullptr &&
                   collector.known_class(all, QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID) != nullptr;
        })) << collector.events.samples.size() << " events";
        return all;
    }
};

TEST_F(MonitoredProgram, PublishesRegistrySnapshotsStatisticsLogsAndDeletions)
{
    const int monitoring_domain = testsupport::next_domain_id();
    const int domain = testsupport::next_domain_id();
    Collector collector(monitoring_domain);
    ASSERT_NE(collector.forwarder, nullptr);
    testsupport::ChildProcess app(command(monitoring_domain, domain));
    ASSERT_TRUE(app.started());
    EXPECT_EQ(app.line(), "READY 100");

    // The registry (with the updates after it): application first, parents before children.
    const std::vector<Collector::Known> all = known_up_to_writer_and_reader(collector);
    ASSERT_GE(all.size(), 8u);  // application, participant, topic, type, publisher, subscriber, writer, reader
    EXPECT_EQ(all[0].class_id, QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID);
    for (size_t i = 1; i < all.size(); ++i) {
        bool owner_before = false;
        for (size_t j = 0; j < i; ++j) owner_before = owner_before || same_guid(all[j].guid, all[i].owner);
        EXPECT_TRUE(owner_before) << "resource " << i << " " << guid_text(all[i].guid);
    }
    // Within a registry sample, every owner lists its children.
    const DDS_Monitoring_ResourceRegistry *reg = collector.registry();
    ASSERT_NE(reg, nullptr);
    for (DDS_Long i = 0; i < DDS_Monitoring_ResourceSeq_get_length(&reg->resources); ++i) {
        const DDS_Monitoring_Resource &x = reg->resources._contiguous_buffer[i];
        for (DDS_Long j = 0; j < i; ++j) {
            const DDS_Monitoring_Resource &o = reg->resources._contiguous_buffer[j];
            if (!same_guid(o.guid, x.owner_guid)) continue;
            bool listed = false;
            for (DDS_Long k = 0; k < DDS_Monitoring_GUID_tSeq_get_length(&o.children); ++k) {
                listed = listed || same_guid(o.children._contiguous_buffer[k], x.guid);
            }
            EXPECT_TRUE(listed) << guid_text(x.guid);
        }
    }
    const Collector::Known *participant = collector.known_class(all, QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID);
    const Collector::Known *writer = collector.known_class(all, QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID);
    const Collector::Known *topic = collector.known_class(all, QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID);
    const Collector::Known *type = collector.known_class(all, QEL_MONITORING_TYPE_RESOURCE_CLASS_ID);
    ASSERT_TRUE(participant && writer && topic && type);
    const DDS_Monitoring_GUID_t app_guid = all[0].guid;
    const DDS_Monitoring_GUID_t writer_guid = writer->guid;

    // Snapshots: of every resource looked at below. The first ones can be lost like the first
    // registry (see known_up_to_writer_and_reader): the program is asked again while any is missing.
    const DDS_Monitoring_GUID_t reader_guid = collector.known_class(all, QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID)->guid;
    ASSERT_TRUE(collector.drain_until([&] {
        for (const DDS_Monitoring_GUID_t *g : {&app_guid, &participant->guid, &topic->guid, &type->guid, &writer_guid, &reader_guid}) {
            if (collector.snapshot(*g) == nullptr) return false;
        }
        return true;
    }));
    const DDS_Monitoring_Event *a = collector.snapshot(app_guid);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->value._u.application.hostname, nullptr);
    EXPECT_GT(std::strlen(a->value._u.application.hostname), 0u);
    ASSERT_NE(a->value._u.application.process_id, nullptr);
    EXPECT_GT(*a->value._u.application.process_id, 0u);
    const DDS_Monitoring_Event *p = collector.snapshot(participant->guid);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->value._u.domain_participant.domain_id, nullptr);
    EXPECT_EQ(*p->value._u.domain_participant.domain_id, domain);
    ASSERT_NE(p->value._u.domain_participant.dds_guid, nullptr);
    EXPECT_TRUE(same_guid(*p->value._u.domain_participant.dds_guid, participant->user_guid));
    ASSERT_NE(p->value._u.domain_participant.product_version, nullptr);
    EXPECT_EQ(p->value._u.domain_participant.product_version->major, 7);
    EXPECT_EQ(p->value._u.domain_participant.product_version->minor, 7);
    const DDS_Monitoring_Event *t = collector.snapshot(topic->guid);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->value._u.topic.registered_type_name, nullptr);
    EXPECT_STREQ(t->value._u.topic.registered_type_name, "DDS::Monitoring::ServiceRequest");
    const DDS_Monitoring_Event *ty = collector.snapshot(type->guid);
    ASSERT_NE(ty->value._u.type.identifier, nullptr);
    EXPECT_EQ(DDS_OctetSeq_get_length(ty->value._u.type.identifier), 14);
    ASSERT_NE(ty->value._u.type.type_object_v2, nullptr);
    EXPECT_GT(DDS_OctetSeq_get_length(ty->value._u.type.type_object_v2), 0);
    const DDS_Monitoring_Event *w = collector.snapshot(writer_guid);
    ASSERT_NE(w->value._u.data_writer.topic_name, nullptr);
    ASSERT_NE(w->value._u.data_writer.qos_reliability, nullptr);
    EXPECT_EQ(w->value._u.data_writer.qos_reliability->kind, 1);
    // Every policy the platform's QoS records hold goes out, also the extension policies.
    const DDS_Monitoring_DataWriterEvent &we = w->value._u.data_writer;
    EXPECT_TRUE(we.qos_writer_resource_limits && we.qos_protocol && we.qos_publish_mode && we.qos_availability &&
                we.qos_topic_query_dispatch && we.qos_batch);
    const DDS_Monitoring_Event *rd =
        collector.snapshot(collector.known_class(all, QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID)->guid);
    ASSERT_NE(rd, nullptr);
    const DDS_Monitoring_DataReaderEvent &re = rd->value._u.data_reader;
    ASSERT_TRUE(re.qos_reader_resource_limits && re.qos_protocol && re.qos_type_consistency && re.qos_availability);
    EXPECT_EQ(re.qos_reader_resource_limits->max_samples_per_read, 1024);
    EXPECT_NE(p->value._u.domain_participant.qos_user_object, nullptr);

    // Periodic statistics: the writer's count and the application's memory; every group of an
    // enabled metric is sent, those the wire cannot measure with the period and zeros.
    const DDS_Monitoring_Periodic *participant_stats = nullptr;
    const DDS_Monitoring_Periodic *writer_stats = nullptr;
    const DDS_Monitoring_Periodic *reader_stats = nullptr;
    ASSERT_TRUE(testsupport::wait_until([&] {
        collector.drain();
        bool memory = false;
        for (const DDS_Monitoring_Periodic *s : collector.periodic.samples) {
            if (same_guid(s->guid, writer_guid) && s->value._u.data_writer.protocol_statistics != nullptr &&
                s->value._u.data_writer.protocol_statistics->pushed_samples >= 100) {
                writer_stats = s;
            }
            if (same_guid(s->guid, app_guid) && s->value._u.application.process_memory_usage != nullptr &&
                s->value._u.application.process_memory_usage->resident_memory_bytes > 0) {
                memory = true;
            }
            if (same_guid(s->guid, participant->guid)) participant_stats = s;
            if (s->value._d == QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID &&
                s->value._u.data_reader.protocol_statistics != nullptr &&
                s->value._u.data_reader.protocol_statistics->received_samples >= 100) {
                reader_stats = s;
            }
        }
        return writer_stats != nullptr && memory && participant_stats != nullptr && reader_stats != nullptr;
    }));
    const DDS_Monitoring_ParticipantPeriodic &pp = participant_stats->value._u.domain_participant;
    for (const DDS_Monitoring_NetworkStatistics *g :
         {pp.udpv4_usage_in_net_pkts, pp.udpv4_usage_in_net_bytes, pp.udpv4_usage_out_net_pkts,
          pp.udpv4_usage_out_net_bytes, pp.udpv6_usage_in_net_pkts, pp.udpv6_usage_in_net_bytes,
          pp.udpv6_usage_out_net_pkts, pp.udpv6_usage_out_net_bytes}) {
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->period_ms, 1000u);
        EXPECT_EQ(g->count, 0u);
    }
    const DDS_Monitoring_DataWriterPeriodic &wp = writer_stats->value._u.data_writer;
    EXPECT_NE(wp.cache_statistics, nullptr);
    EXPECT_NE(wp.reliable_cache_statistics, nullptr);  // a reliable writer
    EXPECT_GT(wp.protocol_statistics->pushed_sample_bytes, 0);
    EXPECT_EQ(wp.protocol_statistics->sent_heartbeats, 0);
    EXPECT_NE(reader_stats->value._u.data_reader.cache_statistics, nullptr);
    EXPECT_EQ(reader_stats->value._u.data_reader.protocol_statistics->received_samples, 100);

    // The service module's warning. The program logged it once before the collector's logging
    // reader may have matched it (logs are volatile), so it is asked for again until it arrives.
    ASSERT_TRUE(testsupport::wait_until([&] {
        if (!std::filesystem::exists(tmp_.file("warn"))) signal("warn");
        collector.drain();
        for (const DDS_Monitoring_Logging *l : collector.logging.samples) {
            for (DDS_Long i = 0; l->messages != nullptr && i < DDS_Monitoring_LoggingMessageSeq_get_length(l->messages); ++i) {
                const DDS_Monitoring_LoggingMessage &m = l->messages->_contiguous_buffer[i];
                if (std::strstr(m.text, "the service module warns") == nullptr) continue;
                EXPECT_EQ(m.severity, DDS_Monitoring_SYSLOG_WARNING);
                EXPECT_EQ(m.facility, QEL_MONITORING_FACILITY_SERVICE);
                EXPECT_TRUE(same_guid(l->guid, app_guid));
                EXPECT_EQ(DDS_Monitoring_StructuredDataMapEntrySeq_get_length(&m.structured_data), 1);
                const auto &sd = m.structured_data._contiguous_buffer[0];
                EXPECT_STREQ(sd.key, "Veltrox");
                EXPECT_STREQ(sd.parameters._contiguous_buffer[0].name, "category");
                EXPECT_STREQ(sd.parameters._contiguous_buffer[0].value, "MyService");
                return true;
            }
        }
        return false;
    }));

    // Deleting the writer, then an orderly exit.
    signal("delete-writer");
    EXPECT_EQ(app.line(), "DELETED");
    ASSERT_TRUE(testsupport::wait_until([&] {
        collector.drain();
        return collector.updates(DDS_Monitoring_RESOURCE_UPDATE_DELETION_KIND, &writer_guid) == 1;
    }));
    signal("exit");
    EXPECT_EQ(app.finish(), 0);
    ASSERT_TRUE(testsupport::wait_until([&] {
        collector.drain();
        return collector.updates(DDS_Monitoring_RESOURCE_UPDATE_DELETION_KIND, &app_guid) == 1;
    }));
}

// The status counts a collector last heard of for a data writer or data reader: from snapshots and
// status events alike, or only from status events (which are not snapshots).
struct StatusSeen {
    int incompatible_qos = -1;
    int matched = -1;
    int active_readers = -1;    // writers' reliable-reader activity
    int inactive_readers = -1;
    bool from_status_event = false;
};

StatusSeen last_status(const Collector &c, const DDS_Monitoring_GUID_t &g, bool status_events_only)
{
    StatusSeen seen;
    for (const DDS_Monitoring_Event *e : c.events.samples) {
        if (!same_guid(e->resource_guid, g) || (status_events_only && e->snapshot)) continue;
        const DDS_Long *incompatible = nullptr;
        const DDS_Long *matched = nullptr;
        if (e->value._d == QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID) {
            incompatible = e->value._u.data_writer.incompatible_qos_count;
            matched = e->value._u.data_writer.publication_matched_count;
            if (const DDS_Monitoring_ReliableReaderActivity *a = e->value._u.data_writer.reliable_reader_activity) {
                seen.active_readers = a->active_count;
                seen.inactive_readers = a->inactive_count;
            }
        } else if (e->value._d == QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID) {
            incompatible = e->value._u.data_reader.incompatible_qos_count;
            matched = e->value._u.data_reader.subscription_matched_count;
        }
        if (incompatible != nullptr) seen.incompatible_qos = *incompatible;
        if (matched != nullptr) seen.matched = *matched;
        seen.from_status_event = seen.from_status_event || !e->snapshot;
    }
    return seen;
}

TEST_F(MonitoredProgram, StatusCountChangesArePublishedAsEvents)
{
    const int monitoring_domain = testsupport::next_domain_id();
    const int domain = testsupport::next_domain_id();
    Collector collector(monitoring_domain);
    ASSERT_NE(collector.forwarder, nullptr);
    testsupport::ChildProcess app(command(monitoring_domain, domain));
    ASSERT_TRUE(app.started());
    EXPECT_EQ(app.line(), "READY 100");
    const std::vector<Collector::Known> all = known_up_to_writer_and_reader(collector);
    ASSERT_TRUE(collector.known_class(all, QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID) &&
                collector.known_class(all, QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID));
    const DDS_Monitoring_GUID_t reader = collector.known_class(all, QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID)->guid;
    const DDS_Monitoring_GUID_t writer = collector.known_class(all, QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID)->guid;
    // The writer and the reader matched each other before the program wrote: the counts say so
    // (in the snapshots, or in status events when the collector was matched first).
    ASSERT_TRUE(testsupport::wait_until([&] {
        collector.drain();
        return last_status(collector, writer, false).matched == 1 && last_status(collector, reader, false).matched == 1;
    })) << "writer " << last_status(collector, writer, false).matched << ", reader "
        << last_status(collector, reader, false).matched;
    EXPECT_EQ(last_status(collector, writer, false).incompatible_qos, 0);
    EXPECT_EQ(last_status(collector, reader, false).incompatible_qos, 0);
    // The reliable writer's matched reader is an active reliable reader.
    EXPECT_EQ(last_status(collector, writer, false).active_readers, 1);
    EXPECT_EQ(last_status(collector, writer, false).inactive_readers, 0);

    // A best-effort writer the reliable reader refuses: both count the incompatible QoS. The
    // reader was known long before, so its count comes in a status event.
    signal("incompatible");
    EXPECT_EQ(app.line(), "INCOMPATIBLE");
    ASSERT_TRUE(testsupport::wait_until([&] {
        collector.drain();
        return last_status(collector, reader, true).incompatible_qos == 1;
    })) << collector.events.samples.size() << " events";
    DDS_Monitoring_GUID_t best_effort{};
    ASSERT_TRUE(testsupport::wait_until([&] {
        collector.drain();
        for (const Collector::Known &k : collector.known()) {
            if (k.class_id == QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID && !same_guid(k.guid, writer)) {
                best_effort = k.guid;
                return last_status(collector, best_effort, false).incompatible_qos == 1;
            }
        }
        return false;
    }));
    EXPECT_EQ(last_status(collector, best_effort, false).matched, 0);
    EXPECT_EQ(last_status(collector, best_effort, false).active_readers, -1);  // best effort: none sent
    const StatusSeen reader_now = last_status(collector, reader, true);
    EXPECT_EQ(reader_now.matched, 1);  // a status event carries every count, not only the changed one

    // A best-effort reader: the reliable writer matches it, but it is no reliable reader.
    signal("best-effort-reader");
    EXPECT_EQ(app.line(), "BEST_EFFORT_READER");
    ASSERT_TRUE(testsupport::wait_until([&] {
        collector.drain();
        return last_status(collector, writer, true).matched == 2;
    }));
    EXPECT_EQ(last_status(collector, writer, true).active_readers, 1);

    // Deleting the matched writer brings the reader's matched count down to 0.
    signal("delete-writer");
    EXPECT_EQ(app.line(), "DELETED");
    ASSERT_TRUE(testsupport::wait_until([&] {
        collector.drain();
        return last_status(collector, reader, true).matched == 0;
    }));
    EXPECT_EQ(last_status(collector, reader, true).incompatible_qos, 1);
    signal("exit");
    EXPECT_EQ(app.finish(), 0);
}

TEST_F(MonitoredProgram, EntitiesCreatedDisabledAreReportedWhenEnabledWithTheirGuids)
{
    const int monitoring_domain = testsupport::next_domain_id();
    const int domain = testsupport::next_domain_id();
    Collector collector(monitoring_domain);
    ASSERT_NE(collector.forwarder, nullptr);
    testsupport::ChildProcess app(command(monitoring_domain, domain));
    ASSERT_TRUE(app.started());
    EXPECT_EQ(app.line(), "READY 100");
    ASSERT_TRUE(testsupport::wait_until([&] {
        collector.drain();
        return collector.knows_class(QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID);
    }));
    // One participant created disabled and deleted without being enabled, then two created
    // disabled, each with a publisher, and enabled.
    signal("disabled");
    EXPECT_EQ(app.line(), "ENABLED");
    std::vector<Collector::Known> participants;
    std::vector<Collector::Known> all;
    // Each participant owns a publisher, announced after it.
    auto owns_publisher = [&](const Collector::Known &k) {
        for (const Collector::Known &x : all) {
            if (x.class_id == QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID && same_guid(x.owner, k.guid)) return true;
        }
        return false;
    };
    // Waits for the three participants and their publishers: the publishers' creations come
    // after the participants', possibly in a later sample.
    ASSERT_TRUE(testsupport::wait_until([&] {
        collector.drain();
        all = collector.known();
        participants.clear();
        for (const Collector::Known &k : all) {
            if (k.class_id == QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID) participants.push_back(k);
        }
        return participants.size() == 3 && std::all_of(participants.begin(), participants.end(), owns_publisher);
    })) << participants.size() << " participants";
    const DDS_Monitoring_GUID_t zero{};
    for (size_t i = 0; i < participants.size(); ++i) {
        const Collector::Known &k = participants[i];
        EXPECT_FALSE(same_guid(k.user_guid, zero)) << "participant " << i;
        for (size_t j = 0; j < i; ++j) EXPECT_FALSE(same_guid(k.guid, participants[j].guid));
        EXPECT_TRUE(owns_publisher(k)) << "participant " << i;
    }
    // The one never enabled never took part in the domain: neither its creation nor its deletion
    // was published (both would have come before the enabled ones').
    EXPECT_EQ(collector.updates(DDS_Monitoring_RESOURCE_UPDATE_DELETION_KIND), 0);
    ASSERT_TRUE(testsupport::wait_until([&] {
        collector.drain();
        for (const Collector::Known &k : participants) {
            if (collector.snapshot(k.guid) == nullptr) return false;
        }
        return true;
    }));
    for (const Collector::Known &k : participants) {
        const DDS_Monitoring_ParticipantEvent &p = collector.snapshot(k.guid)->value._u.domain_participant;
        ASSERT_NE(p.dds_guid, nullptr);
        EXPECT_TRUE(same_guid(*p.dds_guid, k.user_guid));
        ASSERT_NE(p.domain_id, nullptr);
        EXPECT_EQ(*p.domain_id, domain);
    }
    signal("delete-writer");
    EXPECT_EQ(app.line(), "DELETED");
    signal("exit");
    EXPECT_EQ(app.finish(), 0);
}

TEST_F(MonitoredProgram, LateForwarderGetsTheWholeStateAndABurstLosesNoCreation)
{
    const int monitoring_domain = testsupport::next_domain_id();
    const int domain = testsupport::next_domain_id();
    testsupport::ChildProcess app(command(monitoring_domain, domain, "burst 1000"));
    ASSERT_TRUE(app.started());
    EXPECT_EQ(app.line(), "READY 100");
    Collector collector(monitoring_domain);
    ASSERT_NE(collector.forwarder, nullptr);
    ASSERT_TRUE(testsupport::wait_until([&] {
        collector.drain();
        const DDS_Monitoring_ResourceRegistry *reg = collector.registry();
        if (reg == nullptr) return false;
        for (DDS_Long i = 0; i < DDS_Monitoring_ResourceSeq_get_length(&reg->resources); ++i) {
            if (collector.snapshot(reg->resources._contiguous_buffer[i].guid) == nullptr) return false;
        }
        return DDS_Monitoring_ResourceSeq_get_length(&reg->resources) >= 8;
    }));
    signal("burst");
    EXPECT_EQ(app.line(), "BURST 1000");
    ASSERT_TRUE(testsupport::wait_until([&] {
        collector.drain();
        return collector.creations(QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID) == 1000;
    }));
    signal("delete-writer");
    EXPECT_EQ(app.line(), "DELETED");
    signal("exit");
    EXPECT_EQ(app.finish(), 0);
}

// The agent's writers pack each pass's samples into shared packets and send them when the pass
// ends. Here write batching is on and heartbeats are a minute apart, so a sample left in a packet
// would arrive neither with the next write nor through a repair within the waits below: the last
// creation of a burst, a lone deletion and the application's own deletion at exit must each go
// out at the end of their pass.
TEST_F(MonitoredProgram, BatchingAgentSendsEveryPassAtItsEnd)
{
    const int monitoring_domain = testsupport::next_domain_id();
    const int domain = testsupport::next_domain_id();
    std::string config = DDS_DomainParticipantFactory_get_default_dds_configI();
    config.insert(config.rfind("</Domain>"),
                  "<Internal><WriteBatch>true</WriteBatch><HeartbeatInterval>60 s</HeartbeatInterval></Internal>");
    Collector collector(monitoring_domain);
    ASSERT_NE(collector.forwarder, nullptr);
    testsupport::ChildProcess app("VESK_DDS_CONFIG='" + config + "' " + command(monitoring_domain, domain, "burst 300"));
    ASSERT_TRUE(app.started());
    EXPECT_EQ(app.line(), "READY 100");
    const std::vector<Collector::Known> all = known_up_to_writer_and_reader(collector);
    const Collector::Known *writer = collector.known_class(all, QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID);
    ASSERT_NE(writer, nullptr);
    const DDS_Monitoring_GUID_t app_guid = all[0].guid;
    const DDS_Monitoring_GUID_t writer_guid = writer->guid;
    constexpr int kPromptly = 30000;  // ms: well under the heartbeat interval

    const auto publishers = [&] { return collector.creations(QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID); };
    const int before = publishers();  // the program's own publisher
    signal("burst");
    EXPECT_EQ(app.line(), "BURST 300");
    EXPECT_TRUE(testsupport::wait_until([&] { return collector.drain(), publishers() == before + 300; }, kPromptly))
        << publishers() - before << " of 300 creations";

    signal("delete-writer");
    EXPECT_EQ(app.line(), "DELETED");
    EXPECT_TRUE(testsupport::wait_until([&] {
        collector.drain();
        return collector.updates(DDS_Monitoring_RESOURCE_UPDATE_DELETION_KIND, &writer_guid) == 1;
    }, kPromptly));

    signal("exit");
    EXPECT_EQ(app.finish(), 0);
    EXPECT_TRUE(testsupport::wait_until([&] {
        collector.drain();
        return collector.updates(DDS_Monitoring_RESOURCE_UPDATE_DELETION_KIND, &app_guid) == 1;
    }, kPromptly));
}

TEST_F(MonitoredProgram, ParticipantsCreatedWithMonitoringOffPublishNothing)
{
    const int monitoring_domain = testsupport::next_domain_id();
    const int domain = testsupport::next_domain_id();
    Collector collector(monitoring_domain);
    ASSERT_NE(collector.forwarder, nullptr);
    {
        testsupport::ChildProcess off(command(monitoring_domain, domain, "off"));
        EXPECT_EQ(off.line(), "READY 100");
        signal("delete-writer");
        EXPECT_EQ(off.line(), "DELETED");
        signal("exit");
        EXPECT_EQ(off.finish(), 0);
    }
    // A monitored program on the same monitoring domain afterwards is the only application seen.
    std::remove(tmp_.file("delete-writer").c_str());
    std::remove(tmp_.file("exit").c_str());
    testsupport::ChildProcess on(command(monitoring_domain, domain));
    EXPECT_EQ(on.line(), "READY 100");
    ASSERT_TRUE(testsupport::wait_until([&] {
        collector.drain();
        return collector.registry() != nullptr;
    }));
    signal("delete-writer");
    EXPECT_EQ(on.line(), "DELETED");
    signal("exit");
    EXPECT_EQ(on.finish(), 0);
    collector.drain();
    std::set<std::string> applications;
    for (const DDS_Monitoring_Event *e : collector.events.samples) {
        applications.insert(guid_text(e->info.application_guid));
    }
    EXPECT_EQ(applications.size(), 1u);
}

// A program that finalizes the participant factory between two rounds of monitored participants
// (an embedding program that deletes a service and creates another) is monitored in both: each
// round is an application of its own, seen with its participant, and deleted at the finalize.
TEST_F(MonitoredProgram, ParticipantsAfterAFinalizeOfTheFactoryAreMonitoredAgain)
{
    const int monitoring_domain = testsupport::next_domain_id();
    const int domain = testsupport::next_domain_id();
    Collector collector(monitoring_domain);
    ASSERT_NE(collector.forwarder, nullptr);
    // The applications that announced a participant (in a registry or a creation update), in the
    // order they were first seen.
    auto applications_with_a_participant = [&collector] {
        std::vector<DDS_Monitoring_GUID_t> out;
        auto note = [&out](const DDS_Monitoring_GUID_t &g) {
            if (std::none_of(out.begin(), out.end(), [&](const DDS_Monitoring_GUID_t &x) { return same_guid(x, g); })) {
                out.push_back(g);
            }
        };
        for (const DDS_Monitoring_Event *e : collector.events.samples) {
            if (e->value._d != QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID) continue;
            if (const DDS_Monitoring_ResourceRegistry *r = e->value._u.application.resource_registry) {
                for (DDS_Long k = 0; k < DDS_Monitoring_ResourceSeq_get_length(&r->resources); ++k) {
                    if (r->resources._contiguous_buffer[k].class_id == QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID) {
                        note(e->info.application_guid);
                    }
                }
            } else if (const DDS_Monitoring_ResourceUpdate *u = e->value._u.application.resource_update) {
                if (u->kind == DDS_Monitoring_RESOURCE_UPDATE_CREATION_KIND &&
                    u->creation.class_id == QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID) {
                    note(e->info.application_guid);
                }
            }
        }
        return out;
    };
    testsupport::ChildProcess app(command(monitoring_domain, domain, "rounds 2"));
    ASSERT_TRUE(app.started());
    for (int k = 1; k <= 2; ++k) {
        SCOPED_TRACE("round " + std::to_string(k));
        EXPECT_EQ(app.line(), "ROUND " + std::to_string(k));
        std::vector<DDS_Monitoring_GUID_t> seen;
        EXPECT_TRUE(collector.drain_until([&] {
            seen = applications_with_a_participant();
            return seen.size() == static_cast<size_t>(k);
        })) << seen.size() << " applications with a participant";
        // The program goes on to the next round (or ends) whatever was seen.
        signal(("next-" + std::to_string(k)).c_str());
        EXPECT_EQ(app.line(), "FINALIZED " + std::to_string(k));
        if (seen.size() != static_cast<size_t>(k)) continue;
        const DDS_Monitoring_GUID_t round_app = seen.back();
        EXPECT_TRUE(testsupport::wait_until([&] {
            collector.drain();
            return collector.updates(DDS_Monitoring_RESOURCE_UPDATE_DELETION_KIND, &round_app) == 1;
        })) << "the application of the round is deleted at the finalize";
    }
    EXPECT_EQ(app.finish(), 0);
}

}  // namespace

namespace {

// The names of the applications the forwarder's registry matches (the registry locked around it).
bool registered_names(QEL_MonitoringForwarder *f, const char *selector, std::vector<std::string> &names)
{
    names.clear();
    QEL_MonitoringForwarderApplicationResourcePtrSeq seq = DDS_SEQUENCE_INITIALIZER;
    if (!QEL_MonitoringForwarder_lock_application_registry(f)) return false;
    const bool ok = QEL_MonitoringForwarder_find_matching_applications(f, &seq, selector) != DDS_BOOLEAN_FALSE;
    for (DDS_Long i = 0; i < QEL_MonitoringForwarderApplicationResourcePtrSeq_get_length(&seq); ++i) {
        const char *name = QEL_MonitoringForwarderApplicationResourcePtrSeq_get(&seq, i)->name;
        names.push_back(name != nullptr ? name : "");
    }
    EXPECT_TRUE(QEL_MonitoringForwarder_unlock_application_registry(f));
    QEL_MonitoringForwarderApplicationResourcePtrSeq_finalize(&seq);
    return ok;
}

}  // namespace

TEST_F(MonitoredProgram, ForwarderRegistryFollowsApplicationsAndKeepsRecordsWhileLocked)
{
    const int monitoring_domain = testsupport::next_domain_id();
    const int domain = testsupport::next_domain_id();
    Collector collector(monitoring_domain);
    ASSERT_NE(collector.forwarder, nullptr);
    QEL_MonitoringForwarder *f = collector.forwarder;
    testsupport::ChildProcess app(command(monitoring_domain, domain));
    ASSERT_TRUE(app.started());
    EXPECT_EQ(app.line(), "READY 100");

    // The application appears under the name of its registry entry, with the logging settings of
    // its snapshot.
    std::string app_name;
    DDS_Monitoring_GUID_t app_guid{};
    ASSERT_TRUE(testsupport::wait_until([&] {
        collector.drain();
        const DDS_Monitoring_ResourceRegistry *reg = collector.registry();
        if (reg == nullptr) return false;
        app_name = reg->resources._contiguous_buffer[0].name;
        app_guid = reg->resources._contiguous_buffer[0].guid;
        return true;
    }));
    QEL_MonitoringForwarderApplicationResourcePtrSeq seq = DDS_SEQUENCE_INITIALIZER;
    ASSERT_TRUE(testsupport::wait_until([&] {
        if (!QEL_MonitoringForwarder_lock_application_registry(f)) return false;
        const bool found = QEL_MonitoringForwarder_find_matching_applications(f, &seq, "//applications/*") &&
                           QEL_MonitoringForwarderApplicationResourcePtrSeq_get_length(&seq) == 1 &&
                           DDS_Monitoring_LoggingSettingSeq_get_length(
                               &QEL_MonitoringForwarderApplicationResourcePtrSeq_get(&seq, 0)->forwarding_settings) > 0;
        EXPECT_TRUE(QEL_MonitoringForwarder_unlock_application_registry(f));
        return found;
    }));
    std::vector<std::string> names;
    ASSERT_TRUE(registered_names(f, ("//applications/GUID(" + guid_text(app_guid) + ")").c_str(), names));
    EXPECT_EQ(names, std::vector<std::string>{app_name});
    ASSERT_TRUE(registered_names(f, ("/applications/" + app_name).c_str(), names));
    EXPECT_EQ(names, std::vector<std::string>{app_name});
    ASSERT_TRUE(registered_names(f, "//applications/no_such_application", names));
    EXPECT_TRUE(names.empty());
    ASSERT_TRUE(registered_names(f, "//topics/*", names));
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(registered_names(f, "//applications/GUID(zz", names));

    // Refused without the lock, and the lock is not taken twice by one thread.
    EXPECT_FALSE(QEL_MonitoringForwarder_find_matching_applications(f, &seq, "//applications/*"));
    ASSERT_TRUE(QEL_MonitoringForwarder_lock_application_registry(f));
    EXPECT_FALSE(QEL_MonitoringForwarder_lock_application_registry(f));

    // The application leaves while the registry is locked: its record stays readable until unlock.
    ASSERT_TRUE(QEL_MonitoringForwarder_find_matching_applications(f, &seq, "//applications/*"));
    ASSERT_EQ(QEL_MonitoringForwarderApplicationResourcePtrSeq_get_length(&seq), 1);
    const QEL_MonitoringForwarderApplicationResource *held = QEL_MonitoringForwarderApplicationResourcePtrSeq_get(&seq, 0);
    signal("delete-writer");
    EXPECT_EQ(app.line(), "DELETED");
    signal("exit");
    EXPECT_EQ(app.finish(), 0);
    ASSERT_TRUE(testsupport::wait_until([&] {
        collector.drain();
        return collector.updates(DDS_Monitoring_RESOURCE_UPDATE_DELETION_KIND, &app_guid) == 1;
    }));
    EXPECT_STREQ(held->name, app_name.c_str());
    EXPECT_TRUE(same_guid(held->guid, app_guid));
    ASSERT_TRUE(QEL_MonitoringForwarder_find_matching_applications(f, &seq, "//applications/*"));
    EXPECT_EQ(QEL_MonitoringForwarderApplicationResourcePtrSeq_get_length(&seq), 1);
    ASSERT_TRUE(QEL_MonitoringForwarder_unlock_application_registry(f));
    EXPECT_FALSE(QEL_MonitoringForwarder_unlock_application_registry(f));
    QEL_MonitoringForwarderApplicationResourcePtrSeq_finalize(&seq);

    // After the unlock the deletion is applied.
    ASSERT_TRUE(testsupport::wait_until([&] { return registered_names(f, "//applications/*", names) && names.empty(); }));
}

// ---- commands to monitored applications -----------------------------------------------------

namespace {

struct CommandResult {
    DDS_Long code = -1;
    std::string message;
};

struct CommandError {
    DDS_Monitoring_MonitoringCommandError e;
    CommandError() { DDS_Monitoring_MonitoringCommandError_initialize(&e); }
    ~CommandError() { DDS_Monitoring_MonitoringCommandError_finalize(&e); }
    CommandResult result() const { return {e.code, e.message != nullptr ? e.message : ""}; }
};

void fill_strings(DDS_StringSeq &seq, const std::vector<std::string> &texts)
{
    ASSERT_TRUE(DDS_StringSeq_ensure_length(&seq, (DDS_Long)texts.size(), (DDS_Long)texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) DDS_String_replace(DDS_StringSeq_get_reference(&seq, (DDS_Long)i), texts[i].c_str());
}

struct LevelSetting {
    DDS_Octet facility;
    DDS_UnsignedLong verbosity;
};

CommandResult set_level(QEL_MonitoringForwarder *f, bool forwarding, const char *selector,
                        const std::vector<LevelSetting> &settings)
{
    DDS_Monitoring_LoggingGroupSeq groups;
    DDS_Monitoring_LoggingGroupSeq_initialize(&groups);
    EXPECT_TRUE(DDS_Monitoring_LoggingGroupSeq_ensure_length(&groups, 1, 1));
    DDS_Monitoring_LoggingGroup *g = DDS_Monitoring_LoggingGroupSeq_get_reference(&groups, 0);
    DDS_String_replace(&g->application_selector, selector);
    EXPECT_TRUE(DDS_Monitoring_LoggingSettingSeq_ensure_length(&g->settings, (DDS_Long)settings.size(),
                                                               (DDS_Long)settings.size()));
    for (size_t i = 0; i < settings.size(); ++i) {
        DDS_Monitoring_LoggingSetting *s = DDS_Monitoring_LoggingSettingSeq_get_reference(&g->settings, (DDS_Long)i);
        s->facility = settings[i].facility;
        s->verbosity = settings[i].verbosity;
    }
    CommandError err;
    const DDS_Boolean ok = forwarding ? QEL_MonitoringForwarder_set_logging_forwarding_level(f, &err.e, &groups)
                                      : QEL_MonitoringForwarder_set_logging_collection_level(f, &err.e, &groups);
    EXPECT_EQ(ok != DDS_BOOLEAN_FALSE, err.e.code == QEL_MONITORING_COMMAND_OK);
    DDS_Monitoring_LoggingGroupSeq_finalize(&groups);
    return err.result();
}

CommandResult metrics(QEL_MonitoringForwarder *f, bool update, const char *selector, const std::vector<std::string> &sub,
                      const std::vector<std::string> &unsub = {})
{
    DDS_Monitoring_MetricSelectorSeq seq;
    DDS_Monitoring_MetricSelectorSeq_initialize(&seq);
    EXPECT_TRUE(DDS_Monitoring_MetricSelectorSeq_ensure_length(&seq, 1, 1));
    DDS_Monitoring_MetricSelector *s = DDS_Monitoring_MetricSelectorSeq_get_reference(&seq, 0);
    DDS_String_replace(&s->resource_selector, selector);
    fill_strings(s->subscribe_metrics, sub);
    fill_strings(s->unsubscribe_metrics, unsub);
    CommandError err;
    if (update) {
        QEL_MonitoringForwarder_update_metric_subscription_state(f, &err.e, &seq);
    } else {
        QEL_MonitoringForwarder_set_metric_subscription_state(f, &err.e, &seq);
    }
    DDS_Monitoring_MetricSelectorSeq_finalize(&seq);
    return err.result();
}

CommandResult observables(QEL_MonitoringForwarder *f,
                          const std::vector<std::pair<std::string, std::vector<DDS_UnsignedLong>>> &selectors)
{
    DDS_Monitoring_ObservableSelectorSeq seq;
    DDS_Monitoring_ObservableSelectorSeq_initialize(&seq);
    EXPECT_TRUE(DDS_Monitoring_ObservableSelectorSeq_ensure_length(&seq, (DDS_Long)selectors.size(),
                                                                   (DDS_Long)selectors.size()));
    for (size_t i = 0; i < selectors.size(); ++i) {
        DDS_Monitoring_ObservableSelector *s = DDS_Monitoring_ObservableSelectorSeq_get_reference(&seq, (DDS_Long)i);
        DDS_String_replace(&s->resource_selector, selectors[i].first.c_str());
        DDS_UnsignedLongSeq_from_array(&s->observables, selectors[i].second.data(), (DDS_Long)selectors[i].second.size());
    }
    CommandError err;
    QEL_MonitoringForwarder_set_observable_subscription_state(f, &err.e, &seq);
    DDS_Monitoring_ObservableSelectorSeq_finalize(&seq);
    return err.result();
}

// The one registered application's log levels as the forwarder's registry holds them.
struct Levels {
    std::string name;
    std::vector<std::pair<int, DDS_UnsignedLong>> collection, forwarding;
};

bool registered_levels(QEL_MonitoringForwarder *f, Levels &out)
{
    QEL_MonitoringForwarderApplicationResourcePtrSeq seq = DDS_SEQUENCE_INITIALIZER;
    if (!QEL_MonitoringForwarder_lock_application_registry(f)) return false;
    bool ok = QEL_MonitoringForwarder_find_matching_applications(f, &seq, "//applications/*") &&
              QEL_MonitoringForwarderApplicationResourcePtrSeq_get_length(&seq) == 1;
    if (ok) {
        const QEL_MonitoringForwarderApplicationResource *a = QEL_MonitoringForwarderApplicationResourcePtrSeq_get(&seq, 0);
        out = Levels{a->name != nullptr ? a->name : "", {}, {}};
        for (auto [from, to] : {std::make_pair(&a->collection_settings, &out.collection),
                                std::make_pair(&a->forwarding_settings, &out.forwarding)}) {
            for (DDS_Long i = 0; i < DDS_Monitoring_LoggingSettingSeq_get_length(from); ++i) {
                to->emplace_back(from->_contiguous_buffer[i].facility, from->_contiguous_buffer[i].verbosity);
            }
        }
        ok = !out.forwarding.empty();
    }
    EXPECT_TRUE(QEL_MonitoringForwarder_unlock_application_registry(f));
    QEL_MonitoringForwarderApplicationResourcePtrSeq_finalize(&seq);
    return ok;
}

DDS_UnsignedLong level_of(const std::vector<std::pair<int, DDS_UnsignedLong>> &levels, int facility)
{
    for (const auto &l : levels) {
        if (l.first == facility) return l.second;
    }
    return 0xFFFFFFFFu;
}

bool forwarded(Collector &c, const std::string &text)
{
    for (const DDS_Monitoring_Logging *l : c.logging.samples) {
        for (DDS_Long i = 0; l->messages != nullptr && i < DDS_Monitoring_LoggingMessageSeq_get_length(l->messages); ++i) {
            if (l->messages->_contiguous_buffer[i].text != nullptr && text == l->messages->_contiguous_buffer[i].text) {
                return true;
            }
        }
    }
    return false;
}

// The time now, on the clock that stamps the samples (the programs run on this host).
DDS_Time_t now()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return DDS_Time_t{(DDS_LongLong)(ns / 1000000000), (DDS_UnsignedLong)(ns % 1000000000)};
}

bool later(const DDS_Time_t &a, const DDS_Time_t &b)
{
    return a.sec != b.sec ? a.sec > b.sec : a.nanosec > b.nanosec;
}

// The writer protocol metrics of the catalogue.
const std::set<DDS_UnsignedLong> kWriterProtocolIds = {
    0x04E31144, 0x041EC9D8, 0x0CE44182, 0x0016D2E4, 0x0624E393, 0x01228B38, 0x0577C931,
    0x008E404A, 0x0E55DE88, 0x0134EFB9, 0x0907342F, 0x0955B98F, 0x021EC74A, 0x0E5E29B5};

// The enabled metrics of the last metric-selection update for the resource, or null.
const DDS_UnsignedLongSeq *last_selection(Collector &c, const DDS_Monitoring_GUID_t &g)
{
    const DDS_UnsignedLongSeq *last = nullptr;
    for (const DDS_Monitoring_Event *e : c.events.samples) {
        const DDS_Monitoring_ResourceUpdate *u = e->value._d == QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID
                                                     ? e->value._u.application.resource_update
                                                     : nullptr;
        if (u != nullptr && u->kind == DDS_Monitoring_RESOURCE_UPDATE_METRIC_SELECTION_KIND &&
            same_guid(u->metric_selection.guid, g)) {
            last = &u->metric_selection.enabled_metrics;
        }
    }
    return last;
}

std::set<DDS_UnsignedLong> id_set(const DDS_UnsignedLongSeq *s)
{
    return s == nullptr ? std::set<DDS_UnsignedLong>{}
                        : std::set<DDS_UnsignedLong>(s->_contiguous_buffer, s->_contiguous_buffer + s->_length);
}

// The highest event number taken so far (the agent numbers its events in the order it writes them).
DDS_UnsignedLongLong last_event_number(Collector &c)
{
    DDS_UnsignedLongLong last = 0;
    for (const DDS_Monitoring_Event *e : c.events.samples) last = std::max(last, e->info.sequence_number);
    return last;
}

// The event numbers of the snapshots of a class that the program wrote after event `after` for
// another reason than announcing a resource: a whole state (sent to every event reader that
// joins) is a registry of n resources followed at once by their n snapshots, and a new
// resource's snapshot follows its creation update. What is left was asked for by a command.
std::vector<DDS_UnsignedLongLong> commanded_snapshots(Collector &c, DDS_UnsignedLong class_id, DDS_UnsignedLongLong after)
{
    std::vector<std::pair<DDS_UnsignedLongLong, DDS_UnsignedLongLong>> whole_states;  // first and last snapshot
    std::map<DDS_UnsignedLongLong, const DDS_Monitoring_GUID_t *> created;          // creation update number
    for (const DDS_Monitoring_Event *e : c.events.samples) {
        if (e->value._d != QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID) continue;
        const DDS_UnsignedLongLong n = e->info.sequence_number;
        if (const DDS_Monitoring_ResourceRegistry *r = e->value._u.application.resource_registry) {
            whole_states.emplace_back(n + 1, n + (DDS_UnsignedLongLong)DDS_Monitoring_ResourceSeq_get_length(&r->resources));
        } else if (const DDS_Monitoring_ResourceUpdate *u = Collector::resource_update(e);
                   u != nullptr && u->kind == DDS_Monitoring_RESOURCE_UPDATE_CREATION_KIND) {
            created[n] = &u->creation.guid;
        }
    }
    std::vector<DDS_UnsignedLongLong> out;
    for (const DDS_Monitoring_Event *e : c.events.samples) {
        const DDS_UnsignedLongLong n = e->info.sequence_number;
        if (!e->snapshot || e->value._d != class_id || n <= after) continue;
        const auto creation = created.find(n - 1);
        bool announced = creation != created.end() && same_guid(*creation->second, e->resource_guid);
        for (const auto &[first, last] : whole_states) announced = announced || (first <= n && n <= last);
        if (!announced) out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Whether a registry numbered after `after` was taken.
bool registry_after(Collector &c, DDS_UnsignedLongLong after)
{
    for (const DDS_Monitoring_Event *e : c.events.samples) {
        if (e->value._d == QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID &&
            e->value._u.application.resource_registry != nullptr && e->info.sequence_number > after) {
            return true;
        }
    }
    return false;
}

}  // namespace

// A monitored program in another process that takes commands, and a collector on its domain.
class CommandedProgram : public MonitoredProgram {
protected:
    void SetUp() override
    {
        monitoring_domain_ = testsupport::next_domain_id();
        // Nothing waits for the command channel to be matched both ways before the first command,
        // which the forwarder writes again every second until acknowledged: under load that may
        // take longer than the default 10 s.
        collector_ = std::make_unique<Collector>(monitoring_domain_, 60);
        ASSERT_NE(collector_->forwarder, nullptr);
        app_ = std::make_unique<testsupport::ChildProcess>(
            command(monitoring_domain_, testsupport::next_domain_id(), "commands"));
        ASSERT_TRUE(app_->started());
        ASSERT_EQ(app_->line(), "READY 100");
        // Registered with its whole tree, in the forwarder's registry too: a selection that asks
        // nothing of the writer or the reader finds them. Both are waited for: under load the
        // forwarder was seen to know the reader and not yet the writer.
        ASSERT_TRUE(testsupport::wait_until([&] {
            collector_->drain();
            return registered_levels(collector_->forwarder, levels_) &&
                   collector_->knows_class(QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID) &&
                   collector_->knows_class(QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID) &&
                   observables(collector_->forwarder, {{"//data_readers/*", {}}}).code == QEL_MONITORING_COMMAND_OK &&
                   observables(collector_->forwarder, {{"//data_writers/*", {}}}).code == QEL_MONITORING_COMMAND_OK;
        }));
    }
    void TearDown() override
    {
        if (app_ == nullptr) return;
        signal("delete-writer");
        EXPECT_EQ(app_->line(), "DELETED");
        signal("exit");
        EXPECT_EQ(app_->finish(), 0);
    }
    // The warnings the program wrote about dropped commands.
    std::vector<std::string> dropped()
    {
        std::ifstream in(tmp_.file("app.log"));
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) {
            if (l.find("dropped") != std::string::npos) lines.push_back(l);
        }
        return lines;
    }

    int monitoring_domain_ = 0;
    std::unique_ptr<Collector> collector_;
    std::unique_ptr<testsupport::ChildProcess> app_;
    Levels levels_;
};

TEST_F(CommandedProgram, ForwardingLevelCommandForwardsDebugMessagesAndShowsInTheRegistry)
{
    QEL_MonitoringForwarder *f = collector_->forwarder;
    EXPECT_EQ(level_of(levels_.forwarding, QEL_MONITORING_FACILITY_MIDDLEWARE), DDS_Monitoring_SYSLOG_VERBOSITY_WARNING);
    EXPECT_EQ(level_of(levels_.collection, QEL_MONITORING_FACILITY_MIDDLEWARE), DDS_Monitoring_SYSLOG_VERBOSITY_WARNING);
    // Debug messages collected, so the forwarding level alone decides what leaves the program.
    EXPECT_EQ(set_level(f, false, "//applications/*",
                        {{QEL_MONITORING_FACILITY_MIDDLEWARE, DDS_Monitoring_SYSLOG_VERBOSITY_DEBUG}})
                  .code,
              QEL_MONITORING_COMMAND_OK);
    ASSERT_TRUE(testsupport::wait_until([&] {
        return registered_levels(f, levels_) &&
               level_of(levels_.collection, QEL_MONITORING_FACILITY_MIDDLEWARE) == DDS_Monitoring_SYSLOG_VERBOSITY_DEBUG;
    }));
    EXPECT_EQ(level_of(levels_.forwarding, QEL_MONITORING_FACILITY_MIDDLEWARE), DDS_Monitoring_SYSLOG_VERBOSITY_WARNING);
    signal("log-1");
    EXPECT_EQ(app_->line(), "LOGGED 1");

    const CommandResult r = set_level(f, true, "//applications/*",
                                      {{QEL_MONITORING_FACILITY_MIDDLEWARE, DDS_Monitoring_SYSLOG_VERBOSITY_DEBUG}});
    EXPECT_EQ(r.code, QEL_MONITORING_COMMAND_OK) << r.message;
    ASSERT_TRUE(testsupport::wait_until([&] {
        return registered_levels(f, levels_) &&
               level_of(levels_.forwarding, QEL_MONITORING_FACILITY_MIDDLEWARE) == DDS_Monitoring_SYSLOG_VERBOSITY_DEBUG;
    }));
    EXPECT_FALSE(levels_.name.empty());
    EXPECT_EQ(level_of(levels_.forwarding, QEL_MONITORING_FACILITY_SERVICE), DDS_Monitoring_SYSLOG_VERBOSITY_WARNING);
    EXPECT_EQ(level_of(levels_.collection, QEL_MONITORING_FACILITY_MIDDLEWARE), DDS_Monitoring_SYSLOG_VERBOSITY_DEBUG);

    // The debug message logged after the command is forwarded, the one before it never was. Log
    // samples are volatile: one written before the logging reader knew the program's logging
    // writer is lost, so another message is logged every 2 s until one arrives.
    int logged = 1;
    int polls = 0;
    ASSERT_TRUE(testsupport::wait_until([&] {
        if (polls++ % 200 == 0) {
            signal(("log-" + std::to_string(++logged)).c_str());
            EXPECT_EQ(app_->line(), "LOGGED " + std::to_string(logged));
        }
        collector_->drain();
        for (int k = 2; k <= logged; ++k) {
            if (forwarded(*collector_, "middleware debug message " + std::to_string(k))) return true;
        }
        return false;
    }));
    EXPECT_FALSE(forwarded(*collector_, "middleware debug message 1"));

    // The collection level is kept apart.
    EXPECT_EQ(set_level(f, false, "//applications/*",
                        {{QEL_MONITORING_FACILITY_USER, DDS_Monitoring_SYSLOG_VERBOSITY_INFORMATIONAL}})
                  .code,
              QEL_MONITORING_COMMAND_OK);
    ASSERT_TRUE(testsupport::wait_until([&] {
        return registered_levels(f, levels_) &&
               level_of(levels_.collection, QEL_MONITORING_FACILITY_USER) == DDS_Monitoring_SYSLOG_VERBOSITY_INFORMATIONAL;
    }));
    EXPECT_EQ(level_of(levels_.forwarding, QEL_MONITORING_FACILITY_MIDDLEWARE), DDS_Monitoring_SYSLOG_VERBOSITY_DEBUG);
}

TEST_F(CommandedProgram, CollectionLevelBoundsWhatIsForwarded)
{
    QEL_MonitoringForwarder *f = collector_->forwarder;
    int logged = 0;
    // Logs one more debug message every 2 s until one logged now is forwarded; returns its number.
    auto next_forwarded = [&]() {
        const int first = logged + 1;
        int found = 0;
        int polls = 0;
        EXPECT_TRUE(testsupport::wait_until([&] {
            if (polls++ % 200 == 0) {
                signal(("log-" + std::to_string(++logged)).c_str());
                EXPECT_EQ(app_->line(), "LOGGED " + std::to_string(logged));
            }
            collector_->drain();
            for (int k = first; k <= logged; ++k) {
                if (forwarded(*collector_, "middleware debug message " + std::to_string(k))) {
                    found = k;
                    return true;
                }
            }
            return false;
        }));
        return found;
    };
    auto set_and_wait = [&](bool forwarding, DDS_UnsignedLong level) {
        const CommandResult r = set_level(f, forwarding, "//applications/*", {{QEL_MONITORING_FACILITY_MIDDLEWARE, level}});
        EXPECT_EQ(r.code, QEL_MONITORING_COMMAND_OK) << r.message;
        EXPECT_TRUE(testsupport::wait_until([&] {
            return registered_levels(f, levels_) &&
                   level_of(forwarding ? levels_.forwarding : levels_.collection, QEL_MONITORING_FACILITY_MIDDLEWARE) ==
                           level;
        }));
    };
    // Debug messages forwarded and collected: they arrive.
    set_and_wait(true, DDS_Monitoring_SYSLOG_VERBOSITY_DEBUG);
    set_and_wait(false, DDS_Monitoring_SYSLOG_VERBOSITY_DEBUG);
    ASSERT_GT(next_forwarded(), 0);

    // Collected only up to warnings: debug messages are no longer forwarded, although the
    // forwarding level still takes them.
    set_and_wait(false, DDS_Monitoring_SYSLOG_VERBOSITY_WARNING);
    const int first_uncollected = logged + 1;
    for (int i = 0; i < 3; ++i) {
        signal(("log-" + std::to_string(++logged)).c_str());
        EXPECT_EQ(app_->line(), "LOGGED " + std::to_string(logged));
    }
    const int last_uncollected = logged;

    // Collected again: the next ones arrive, and none logged in between ever did (the log stream
    // keeps the program's order, so they would have come first).
    set_and_wait(false, DDS_Monitoring_SYSLOG_VERBOSITY_DEBUG);
    ASSERT_GT(next_forwarded(), last_uncollected);
    for (int k = first_uncollected; k <= last_uncollected; ++k) {
        EXPECT_FALSE(forwarded(*collector_, "middleware debug message " + std::to_string(k))) << k;
    }
}

TEST_F(CommandedProgram, CommandsThatSelectNothingOrBreakABoundFailBeforeAnythingIsSent)
{
    QEL_MonitoringForwarder *f = collector_->forwarder;
    const struct {
        const char *what;
        CommandResult result;
        DDS_Long code;
    } cases[] = {
        {"no application", set_level(f, true, "//applications/no_such_app", {{23, 255}}), QEL_MONITORING_COMMAND_NOT_FOUND},
        {"no resource", metrics(f, false, "//data_writers/no_such_writer", {"*"}), QEL_MONITORING_COMMAND_NOT_FOUND},
        {"no metric", metrics(f, false, "//data_writers/*", {"no_such_metric_*"}), QEL_MONITORING_COMMAND_NOT_FOUND},
        {"no observable resource", observables(f, {{"//topics/no_such_topic", {1}}}), QEL_MONITORING_COMMAND_NOT_FOUND},
        {"verbosity 5", set_level(f, true, "//applications/*", {{23, 5}}), QEL_MONITORING_COMMAND_FAILURE},
        {"facility 7", set_level(f, true, "//applications/*", {{7, 255}}), QEL_MONITORING_COMMAND_FAILURE},
        {"malformed selector", metrics(f, false, "//applications/GUID(zz", {"*"}), QEL_MONITORING_COMMAND_FAILURE},
        {"pattern too long", metrics(f, false, "//data_writers/*", {std::string(300, 'x')}), QEL_MONITORING_COMMAND_FAILURE},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.result.code, c.code) << c.what;
        EXPECT_FALSE(c.result.message.empty()) << c.what;
    }
    // Null arguments are failures, and an empty request has nothing to do.
    CommandError err;
    EXPECT_FALSE(QEL_MonitoringForwarder_set_metric_subscription_state(f, &err.e, nullptr));
    EXPECT_EQ(err.e.code, QEL_MONITORING_COMMAND_FAILURE);
    DDS_Monitoring_LoggingGroupSeq none;
    DDS_Monitoring_LoggingGroupSeq_initialize(&none);
    EXPECT_TRUE(QEL_MonitoringForwarder_set_logging_forwarding_level(f, &err.e, &none));
    EXPECT_EQ(err.e.code, QEL_MONITORING_COMMAND_OK);
    DDS_Monitoring_LoggingGroupSeq_finalize(&none);
    // Nothing of it reached the program.
    ASSERT_TRUE(registered_levels(f, levels_));
    EXPECT_EQ(level_of(levels_.forwarding, QEL_MONITORING_FACILITY_MIDDLEWARE), DDS_Monitoring_SYSLOG_VERBOSITY_WARNING);
}

TEST_F(CommandedProgram, MetricSetAndUpdateChangeEnabledMetricsAndPeriodicGroups)
{
    QEL_MonitoringForwarder *f = collector_->forwarder;
    const std::vector<Collector::Known> all = collector_->known();
    const Collector::Known *writer = collector_->known_class(all, QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID);
    ASSERT_NE(writer, nullptr);
    const DDS_Monitoring_GUID_t writer_guid = writer->guid;

    CommandResult r = metrics(f, false, "//data_writers/*", {"dds_data_writer_protocol_*"});
    ASSERT_EQ(r.code, QEL_MONITORING_COMMAND_OK) << r.message;
    // The application acknowledged after applying: the announcement is on its way.
    ASSERT_TRUE(testsupport::wait_until([&] {
        collector_->drain();
        return last_selection(*collector_, writer_guid) != nullptr;
    }));
    EXPECT_EQ(id_set(last_selection(*collector_, writer_guid)), kWriterProtocolIds);
    // Periodic writer samples carry the protocol group only. Samples written before the command
    // may still be on their way (the periodic and event streams keep no order between them):
    // only those written after the acknowledgment came back count.
    DDS_Time_t applied = now();
    const DDS_Monitoring_Periodic *sample = nullptr;
    ASSERT_TRUE(testsupport::wait_until([&] {
        collector_->drain();
        for (size_t i = 0; i < collector_->periodic.samples.size() && sample == nullptr; ++i) {
            const DDS_Monitoring_Periodic *p = collector_->periodic.samples[i];
            if (same_guid(p->guid, writer_guid) && later(collector_->periodic.written[i], applied)) sample = p;
        }
        return sample != nullptr;
    }));
    EXPECT_NE(sample->value._u.data_writer.protocol_statistics, nullptr);
    EXPECT_EQ(sample->value._u.data_writer.cache_statistics, nullptr);
    EXPECT_EQ(sample->value._u.data_writer.reliable_cache_statistics, nullptr);

    // Update: the unsubscribe list removes them (an id in both lists ends removed).
    r = metrics(f, true, "//data_writers/*", {"dds_data_writer_protocol_pushed_samples_total"},
                {"dds_data_writer_protocol_*"});
    ASSERT_EQ(r.code, QEL_MONITORING_COMMAND_OK) << r.message;
    applied = now();
    ASSERT_TRUE(testsupport::wait_until([&] {
        collector_->drain();
        return id_set(last_selection(*collector_, writer_guid)).empty();
    }));
    // With nothing enabled the writer sends no periodic sample any more: none written after the
    // acknowledgment while the application sent two (the stream is delivered in write order, so
    // the writer's sample of the first of those periods would be here).
    ASSERT_TRUE(testsupport::wait_until([&] {
        collector_->drain();
        int apps = 0;
        for (size_t i = 0; i < collector_->periodic.samples.size(); ++i) {
            apps += collector_->periodic.samples[i]->value._d == QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID &&
                            later(collector_->periodic.written[i], applied)
                        ? 1
                        : 0;
        }
        return apps >= 2;
    }));
    for (size_t i = 0; i < collector_->periodic.samples.size(); ++i) {
        EXPECT_FALSE(same_guid(collector_->periodic.samples[i]->guid, writer_guid) &&
                     later(collector_->periodic.written[i], applied));
    }
    // An update adds back what it subscribes.
    r = metrics(f, true, "//data_writers/*", {"dds_data_writer_protocol_pushed_*"});
    ASSERT_EQ(r.code, QEL_MONITORING_COMMAND_OK) << r.message;
    ASSERT_TRUE(testsupport::wait_until([&] {
        collector_->drain();
        return id_set(last_selection(*collector_, writer_guid)) ==
               std::set<DDS_UnsignedLong>{0x04E31144, 0x041EC9D8, 0x0E55DE88, 0x0134EFB9};
    }));
}

TEST_F(CommandedProgram, ObservableCommandBringsFreshSnapshotsOfTheSelectedResources)
{
    // The program sends its whole state to every event reader that joins (the forwarder has two, and
    // under load the second may join late): the command's snapshots are told from those by the
    // event numbers, not by counting snapshots.
    collector_->drain();
    const DDS_UnsignedLongLong before = last_event_number(*collector_);
    // Writers with an observable id, topics with none.
    const CommandResult r = observables(collector_->forwarder, {{"//data_writers/*", {1}}, {"//topics/*", {}}});
    ASSERT_EQ(r.code, QEL_MONITORING_COMMAND_OK) << r.message;
    // A reader joining now makes the program send its whole state again, after the command's
    // snapshots (written before the acknowledgment): once that registry is here, so is every
    // snapshot of the command, and the whole state's own snapshots are not taken for the command's.
    collector_->ask_for_state();
    std::vector<DDS_UnsignedLongLong> writers;
    ASSERT_TRUE(testsupport::wait_until([&] {
        collector_->drain();
        writers = commanded_snapshots(*collector_, QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID, before);
        return !writers.empty() && registry_after(*collector_, writers.back());
    })) << writers.size() << " snapshots of the writer after event " << before;
    EXPECT_EQ(writers.size(), 1u);  // the command, sent again until acknowledged, is applied once
    EXPECT_TRUE(commanded_snapshots(*collector_, QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID, before).empty());
}

namespace {

// Writes a raw command to the application from the participant's own service-request writer.
void write_raw_command(DDS_DomainParticipant *p, const DDS_Monitoring_GUID_t &app, const std::vector<char> &body)
{
    DDS_DataWriter *w = DDS_Publisher_lookup_datawriter(DDS_DomainParticipant_get_implicit_publisher(p),
                                                        QEL_MONITORING_SERVICE_REQUEST_TOPIC_NAME);
    ASSERT_NE(w, nullptr);
    DDS_Monitoring_ServiceRequest r;
    DDS_Monitoring_ServiceRequest_initialize(&r);
    r.service_id = DDS_Monitoring_MONITORING_COMMAND_SERVICE_ID;
    r.instance_id = app;
    DDS_OctetSeq_from_array(&r.request_body, reinterpret_cast<const DDS_Octet *>(body.data()), (DDS_Long)body.size());
    EXPECT_EQ(DDS_DataWriter_write_untypedI(w, &r, nullptr), DDS_RETCODE_OK);
    DDS_Monitoring_ServiceRequest_finalize(&r);
}

// The encoded command of that id and kind, its value filled by `fill`.
template <class F> std::vector<char> command_body(DDS_UnsignedLongLong id, DDS_Long kind, F fill)
{
    DDS_Monitoring_MonitoringCommand cmd;
    DDS_Monitoring_MonitoringCommand_initialize(&cmd);
    cmd.command_id = id;
    cmd.value._d = kind;
    fill(cmd.value);
    DDS_UnsignedLong size = 0;
    EXPECT_TRUE(DDS_Monitoring_MonitoringCommandPlugin_serialize_to_cdr_buffer(nullptr, &size, &cmd));
    std::vector<char> body(size);
    EXPECT_TRUE(DDS_Monitoring_MonitoringCommandPlugin_serialize_to_cdr_buffer(body.data(), &size, &cmd));
    DDS_Monitoring_MonitoringCommand_finalize(&cmd);
    return body;
}

// A forwarding-level command for the middleware facility.
std::vector<char> logging_body(DDS_UnsignedLongLong id, DDS_UnsignedLong verbosity)
{
    return command_body(id, DDS_Monitoring_LOGGING_FORWARDING_COMMAND, [&](DDS_Monitoring_CommandValue &v) {
        DDS_Monitoring_LoggingSettingSeq_ensure_length(&v._u.logging, 1, 1);
        v._u.logging._contiguous_buffer[0].facility = QEL_MONITORING_FACILITY_MIDDLEWARE;
        v._u.logging._contiguous_buffer[0].verbosity = verbosity;
    });
}

// A metric command whose id list holds three markers; its length field is set to `count`.
std::vector<char> metric_body_with_count(DDS_UnsignedLongLong id, DDS_UnsignedLong count)
{
    const DDS_UnsignedLong markers[3] = {0x5A5A5A5Au, 0x5B5B5B5Bu, 0x5C5C5C5Cu};
    std::vector<char> body = command_body(id, DDS_Monitoring_METRIC_SET_COMMAND, [&](DDS_Monitoring_CommandValue &v) {
        DDS_Monitoring_ResourceMetricCommandSeq_ensure_length(&v._u.metrics, 1, 1);
        DDS_UnsignedLongSeq_from_array(&v._u.metrics._contiguous_buffer[0].subscribe, markers, 3);
    });
    for (size_t i = 4; i + 4 <= body.size(); ++i) {
        DDS_UnsignedLong v;
        std::memcpy(&v, &body[i], 4);
        if (v == markers[0]) {
            std::memcpy(&body[i - 4], &count, 4);  // the sequence's length, just before its first element
            break;
        }
    }
    return body;
}

}  // namespace

TEST_F(CommandedProgram, MalformedCommandsAreDroppedWithAWarningNamingTheSender)
{
    QEL_MonitoringForwarder *f = collector_->forwarder;
    // A valid command first: the program's request reader has matched our writer.
    ASSERT_EQ(set_level(f, false, "//applications/*", {{QEL_MONITORING_FACILITY_USER, 63}}).code,
              QEL_MONITORING_COMMAND_OK);
    QEL_MonitoringForwarderApplicationResourcePtrSeq seq = DDS_SEQUENCE_INITIALIZER;
    ASSERT_TRUE(QEL_MonitoringForwarder_lock_application_registry(f));
    ASSERT_TRUE(QEL_MonitoringForwarder_find_matching_applications(f, &seq, "//applications/*"));
    const DDS_Monitoring_GUID_t app = QEL_MonitoringForwarderApplicationResourcePtrSeq_get(&seq, 0)->guid;
    ASSERT_TRUE(QEL_MonitoringForwarder_unlock_application_registry(f));
    QEL_MonitoringForwarderApplicationResourcePtrSeq_finalize(&seq);
    DDS_DataWriter *w = DDS_Publisher_lookup_datawriter(
        DDS_DomainParticipant_get_implicit_publisher(collector_->participant), QEL_MONITORING_SERVICE_REQUEST_TOPIC_NAME);
    const DDS_InstanceHandle_t sender = DDS_Entity_get_instance_handle(DDS_DataWriter_as_entity(w));
    DDS_Monitoring_GUID_t sender_guid;
    std::memcpy(sender_guid.value, sender.keyHash.value, 16);

    std::vector<char> truncated = logging_body(101, DDS_Monitoring_SYSLOG_VERBOSITY_DEBUG);
    truncated.resize(truncated.size() / 2);
    const struct {
        const char *what;
        std::vector<char> body;
        const char *why;
    } cases[] = {
        {"truncated body", truncated, "does not decode"},
        {"count of 2^31", metric_body_with_count(102, 0x80000000u), "does not decode"},
        {"verbosity 5", logging_body(103, 5), "verbosity 5"},
        {"empty body", {}, "body of 0 bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = dropped().size();
        // Best-effort delivery: written again (every half second) until the program reports it.
        std::string line;
        int polls = 0;
        ASSERT_TRUE(testsupport::wait_until([&] {
            if (polls++ % 50 == 0) write_raw_command(collector_->participant, app, c.body);
            const std::vector<std::string> now = dropped();
            for (size_t i = before; i < now.size(); ++i) {
                if (now[i].find(c.why) != std::string::npos) line = now[i];
            }
            return !line.empty();
        }));
        EXPECT_NE(line.find(guid_text(sender_guid)), std::string::npos) << line;
    }
    // Nothing of it was applied; the program still obeys the next valid command.
    ASSERT_TRUE(registered_levels(f, levels_));
    EXPECT_EQ(level_of(levels_.forwarding, QEL_MONITORING_FACILITY_MIDDLEWARE), DDS_Monitoring_SYSLOG_VERBOSITY_WARNING);
    const CommandResult r = set_level(f, true, "//applications/*",
                                      {{QEL_MONITORING_FACILITY_MIDDLEWARE, DDS_Monitoring_SYSLOG_VERBOSITY_NOTICE}});
    EXPECT_EQ(r.code, QEL_MONITORING_COMMAND_OK) << r.message;
    ASSERT_TRUE(testsupport::wait_until([&] {
        return registered_levels(f, levels_) &&
               level_of(levels_.forwarding, QEL_MONITORING_FACILITY_MIDDLEWARE) == DDS_Monitoring_SYSLOG_VERBOSITY_NOTICE;
    }));
}

TEST_F(CommandedProgram, CommandWrittenOnTheOutputParticipantIsRelayedToTheProgram)
{
    // The collector's output side on domain K, its service-request pair handed to the forwarder.
    const int k = testsupport::next_domain_id();
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipant *out = DDS_DomainParticipantFactory_create_participant(factory, k, nullptr, nullptr, 0);
    ASSERT_NE(out, nullptr);
    QEL_MonitoringWriterEntitiesProperty wp = QEL_MonitoringWriterEntitiesProperty_INITIALIZER;
    QEL_MonitoringWriterEntities *writers = QEL_MonitoringWriterEntities_new(out, &wp);
    ASSERT_NE(writers, nullptr);
    ASSERT_TRUE(QEL_MonitoringForwarder_set_output_service_request_queues(
        collector_->forwarder,
        DDS_Subscriber_lookup_datareader(DDS_DomainParticipant_get_builtin_subscriber(out),
                                         QEL_MONITORING_SERVICE_REQUEST_TOPIC_NAME),
        DDS_Publisher_lookup_datawriter(DDS_DomainParticipant_get_implicit_publisher(out),
                                        QEL_MONITORING_SERVICE_REQUEST_TOPIC_NAME)));

    // A collector behind this one, on domain K, writes a command for the program.
    Collector behind(k);
    ASSERT_NE(behind.forwarder, nullptr);
    QEL_MonitoringForwarderApplicationResourcePtrSeq seq = DDS_SEQUENCE_INITIALIZER;
    ASSERT_TRUE(QEL_MonitoringForwarder_lock_application_registry(collector_->forwarder));
    ASSERT_TRUE(QEL_MonitoringForwarder_find_matching_applications(collector_->forwarder, &seq, "//applications/*"));
    const DDS_Monitoring_GUID_t app = QEL_MonitoringForwarderApplicationResourcePtrSeq_get(&seq, 0)->guid;
    ASSERT_TRUE(QEL_MonitoringForwarder_unlock_application_registry(collector_->forwarder));
    QEL_MonitoringForwarderApplicationResourcePtrSeq_finalize(&seq);
    const std::vector<char> body = logging_body(0x7E1A7, DDS_Monitoring_SYSLOG_VERBOSITY_DEBUG);
    int polls = 0;
    ASSERT_TRUE(testsupport::wait_until([&] {
        if (polls++ % 50 == 0) write_raw_command(behind.participant, app, body);
        return registered_levels(collector_->forwarder, levels_) &&
               level_of(levels_.forwarding, QEL_MONITORING_FACILITY_MIDDLEWARE) == DDS_Monitoring_SYSLOG_VERBOSITY_DEBUG;
    }));
    // The output side is detached before it goes.
    ASSERT_TRUE(QEL_MonitoringForwarder_set_output_service_request_queues(collector_->forwarder, nullptr, nullptr));
    QEL_MonitoringWriterEntities_delete(writers);
    DDS_DomainParticipant_delete_contained_entities(out);
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, out), DDS_RETCODE_OK);
}

TEST_F(CommandedProgram, ProgramThatCrashesLeavesTheRegistryWhenItsWriterIsGone)
{
    signal("crash");
    EXPECT_EQ(app_->finish(), 3);
    app_.reset();
    // No deletion update comes: the application leaves once its event writer is known to be gone.
    std::vector<std::string> names;
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return registered_names(collector_->forwarder, "//applications/*", names) && names.empty(); }, 60000));
}
