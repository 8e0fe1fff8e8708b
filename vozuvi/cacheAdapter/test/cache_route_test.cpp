// The cache adapter inside a running routing service: one route stores what a DDS input on
// domain A receives in a cache connection, another reads the cache and publishes on domain B.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"
#include "vesk/types/dynamicdata.h"
#include "vozuvi/serviceLib/routing_service.h"

namespace {

using namespace std::chrono_literals;

// Runs one end-to-end check of a routing service configured from an XML string built in the test.
// ItemType supplies the type description and Endpoint wraps a plain DDS writer or reader, so the
// test touches the service only through its configuration and its DDS traffic. Five values go out
// from the publisher and are gathered by polling the subscriber until they have come through both
// routes. The service must be started and both endpoints matched before the first write, and the
// type must outlive the endpoints that use it. This name ties together the type code, the
// registration and the XML.
const char *const kTypeName = "CacheRoute::Item";

// Owns the type code and the type support built on it. The test declares it before the endpoints,
// so reverse destruction order removes it after them.
struct ItemType {
    DDS_TypeCode *tc = nullptr;
    DDS_DynamicDataTypeSupport *support = nullptr;
    ItemType()
    {
        DDS_ExceptionCode_t ex;
        tc = DDS_TypeCodeFactory_create_struct_tc(DDS_TypeCodeFactory_get_instance(), kTypeName, DDS_FINAL_EXTENSIBILITY, &ex);
        // The id is the key, so samples with equal ids belong to one DDS instance and share its
        // history.
        DDS_TypeCode_add_member(tc, "id", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, DDS_TYPECODE_KEY_MEMBER, &ex);
        DDS_TypeCode_add_member(tc, "value", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long,
                                DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
        support = DDS_DynamicDataTypeSupport_new(tc, nullptr);
    }
    ~ItemType()
    {
        // The support was made from the type code, so it goes first.
        DDS_DynamicDataTypeSupport_delete(support);
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr);
    }
};

// A participant of the platform with one reliable endpoint of the item topic.
class Endpoint {
public:
    // A failing step leaves writer_ and reader_ null instead of reporting an error; the caller
    // checks the pointer it needs. The type has to be registered before the topic, because the
    // topic refers to it by name.
    Endpoint(const ItemType &type, int domain, const std::string &topicName, bool writer)
    {
        DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
        participant_ = DDS_DomainParticipantFactory_create_participant(f, domain, nullptr, nullptr, 0);
        if (participant_ == nullptr ||
            DDS_DynamicDataTypeSupport_register_type(type.support, participant_, kTypeName) != DDS_RETCODE_OK) {
            return;
        }
        DDS_Topic *topic = DDS_DomainParticipant_create_topic(participant_, topicName.c_str(), kTypeName, nullptr, nullptr, 0);
        if (topic == nullptr) return;
        if (writer) {
            DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
            DDS_DomainParticipant_get_default_datawriter_qos(participant_, &q);
            q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
            writer_ = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(participant_), topic, &q,
                                                      nullptr, 0);
            DDS_DataWriterQos_finalize(&q);
        } else {
            DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
            DDS_DomainParticipant_get_default_datareader_qos(participant_, &q);
            q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
            // The test sends five values under one key. With a keep-last history of depth 1, a
            // newer value could replace one that was not yet taken.
            q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
            reader_ = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(participant_),
                                                       DDS_Topic_as_topicdescription(topic), &q, nullptr, 0);
            DDS_DataReaderQos_finalize(&q);
        }
    }
    ~Endpoint()
    {
        if (participant_ != nullptr) {
            // DDS refuses to delete a participant that still contains entities. This call removes
            // the topic and the writer or reader, which is why none of them is deleted separately.
            DDS_DomainParticipant_delete_contained_entities(participant_);
            DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant_);
        }
    }
    // Asks whichever endpoint exists; with neither, the result is false. current_count drops again
    // when a peer leaves, so this reports present matches, not past ones.
    bool matched() const
    {
        if (writer_ != nullptr) {
            DDS_PublicationMatchedStatus s{};
            return DDS_DataWriter_get_publication_matched_status(writer_, &s) == DDS_RETCODE_OK && s.current_count > 0;
        }
        DDS_SubscriptionMatchedStatus s{};
        return reader_ != nullptr && DDS_DataReader_get_subscription_matched_status(reader_, &s) == DDS_RETCODE_OK &&
               s.current_count > 0;
    }
    bool write(const ItemType &type, int id, int value)
    {
        DDS_DynamicData *d = DDS_DynamicData_new(type.tc, nullptr);
        DDS_DynamicData_set_long(d, "id", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, id);
        DDS_DynamicData_set_long(d, "value", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, value);
        const bool ok = DDS_DataWriter_write_untypedI(writer_, d, nullptr) == DDS_RETCODE_OK;
        DDS_DynamicData_delete(d);
        return ok;
    }
    // Removes the available samples from the reader and returns their "value" members in reader
    // order. No data and a failed take both give an empty vector.
    std::vector<int> take()
    {
        std::vector<int> values;
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_take_untypedI(reader_, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                         DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
            return values;
        }
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
            if (samples[i] == nullptr) continue;
            DDS_Long v = 0;
            DDS_DynamicData_get_long(static_cast<DDS_DynamicData *>(samples[i]), &v, "value",
                                     DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED);
            values.push_back(v);
        }
        // The samples are on loan from the reader, so the integers are copied out before the loan
        // goes back.
        DDS_DataReader_return_loan_untypedI(reader_, samples, &infos);
        return values;
    }
    DDS_DomainParticipant *participant_ = nullptr;
    DDS_DataWriter *writer_ = nullptr;
    DDS_DataReader *reader_ = nullptr;
};

// Polls every 10 ms and tests the condition before the deadline, so a condition that already holds
// succeeds even with a zero timeout. The condition is called repeatedly and may have side effects,
// as the collecting lambda below does.
template <typename Done>
bool waitFor(Done done, std::chrono::milliseconds timeout = 60000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(CacheRoute, SamplesTravelFromOneDomainThroughTheCacheToAnother)
{
    ItemType type;
    // Both endpoints use the same topic name, so only differing domain ids keep the publisher from
    // matching the subscriber directly and bypassing the service.
    const int domainA = testsupport::next_domain_id(), domainB = testsupport::next_domain_id();
    const std::string topic = testsupport::unique_topic_name("cacheroute");
    // Builds one XML element from tag, attributes and body, and appends the registered type name
    // as its last child. All four route ends use it, so they name the same type.
    auto typed = [](const std::string &tag, const std::string &attributes, const std::string &body) {
        return "<" + tag + " " + attributes + ">" + body + "<registered_type_name>" + kTypeName +
               "</registered_type_name></" + tag + ">";
    };
    const std::string registerType = std::string("<register_type name=\"") + kTypeName + "\" type_ref=\"" + kTypeName + "\"/>";
    // Both cache ends use this string: the output of toCache and the input of fromCache meet
    // because they name the same stream on connection C.
    const std::string streamName = "<stream_name>" + topic + "</stream_name><creation_mode>IMMEDIATE</creation_mode>";
    const std::string reliable =
        "<reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history>";
    const std::string topicName = "<topic_name>" + topic + "</topic_name>";
    // The struct described here must agree with ItemType: final, an int32 key "id" and an int32
    // "value".
    const std::string xml =
        "<dds><types><module name=\"CacheRoute\"><struct name=\"Item\" extensibility=\"final\">"
        "<member name=\"id\" type=\"int32\" key=\"true\"/><member name=\"value\" type=\"int32\"/></struct></module></types>"
        "<routing_service name=\"svc\"><domain_route name=\"dr\">"
        "<participant name=\"A\"><domain_id>" + std::to_string(domainA) + "</domain_id>" + registerType + "</participant>"
        "<participant name=\"B\"><domain_id>" + std::to_string(domainB) + "</domain_id>" + registerType + "</participant>"
        "<connection name=\"C\" plugin_name=\"qel.routingservice.cache\">" + registerType + "</connection>"
        "<session name=\"s\">"
        "<route name=\"toCache\">" +
        typed("dds_input", "participant=\"A\"", topicName + "<datareader_qos>" + reliable + "</datareader_qos>") +
        typed("output", "connection=\"C\"", streamName) + "</route>"
        "<route name=\"fromCache\">" + typed("input", "connection=\"C\"", streamName) +
        typed("dds_output", "participant=\"B\"", topicName + "<datawriter_qos>" + reliable + "</datawriter_qos>") + "</route>"
        "</session></domain_route></routing_service></dds>";

    QEL_RoutingServiceProperty property;
    QEL_RoutingServiceProperty_initialize(&property);
    const char *strings[] = {xml.c_str()};
    property.cfg_strings = strings;
    property.cfg_strings_count = 1;
    // Must equal the name attribute of the routing_service element in the XML.
    property.service_name = strdup("svc");
    property.skip_default_files = DDS_BOOLEAN_TRUE;
    property.enforce_xsd_validation = DDS_BOOLEAN_FALSE;
    property.service_verbosity = -1;
    property.dds_verbosity = -1;
    QEL_RoutingService *service = QEL_RoutingService_new(&property);
    // cfg_strings points at a local array, so it is detached before the property is finalized.
    // This waits until the service has been created from it.
    property.cfg_strings = nullptr;
    property.cfg_strings_count = 0;
    QEL_RoutingServiceProperty_finalize(&property);
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(QEL_RoutingService_start(service));

    Endpoint subscriber(type, domainB, topic, false);
    Endpoint publisher(type, domainA, topic, true);
    ASSERT_NE(subscriber.reader_, nullptr);
    ASSERT_NE(publisher.writer_, nullptr);
    // With DDS's default volatile durability, a reader matched after a write does not get that
    // sample, so nothing is written until both sides are matched.
    ASSERT_TRUE(waitFor([&] { return publisher.matched() && subscriber.matched(); }));
    for (int v = 1; v <= 5; v++) ASSERT_TRUE(publisher.write(type, 1, v));
    std::vector<int> received;
    // Take removes what it returns, so no value is counted twice: polls yielding 1 2, nothing,
    // then 3 4 5 end the wait at size 5. A timeout is a non-fatal failure, so the service is still
    // stopped below.
    EXPECT_TRUE(waitFor([&] {
        for (int v : subscriber.take()) received.push_back(v);
        return received.size() >= 5;
    }));
    // Comparing the whole vector also catches duplicates and reordering, which the size check
    // alone would let through.
    EXPECT_EQ(received, (std::vector<int>{1, 2, 3, 4, 5}));

    EXPECT_TRUE(QEL_RoutingService_stop(service));
    QEL_RoutingService_delete(service);
}

} // namespace
