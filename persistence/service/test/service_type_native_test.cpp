// The opaque sample type between native programs built by idlc: a native publisher writes keyed
// and unkeyed samples, opaque readers take them as bytes, opaque writers publish those bytes
// again, and a native subscriber decodes them; in XCDR1 and in XCDR2.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "persistence/service/service_type.h"
#include "testsupport/dds_reader.hpp"
#include "testsupport/testsupport.h"
#include "vesk/dds/builtin.h"
#include "vesk/dds/domain.h"

namespace {

// The type codes of VeskTest::Keyed {@key long id; string text; long value} and VeskTest::Plain
// {string text; long value}, both final, as the peer's IDL declares them.
struct NativeTypes {
    NativeTypes()
    {
        DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        keyed = DDS_TypeCodeFactory_create_struct_tc(f, "VeskTest::Keyed", DDS_FINAL_EXTENSIBILITY, &ex);
        DDS_TypeCode_add_member(keyed, "id", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, DDS_TYPECODE_KEY_MEMBER, &ex);
        DDS_TypeCode_add_member(keyed, "text", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_string,
                                DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
        DDS_TypeCode_add_member(keyed, "value", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long,
                                DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
        plain = DDS_TypeCodeFactory_create_struct_tc(f, "VeskTest::Plain", DDS_FINAL_EXTENSIBILITY, &ex);
        DDS_TypeCode_add_member(plain, "text", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_string,
                                DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
        DDS_TypeCode_add_member(plain, "value", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long,
                                DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
    }
    ~NativeTypes()
    {
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), keyed, nullptr);
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), plain, nullptr);
    }
    DDS_TypeCode *keyed = nullptr;
    DDS_TypeCode *plain = nullptr;
};

// One opaque reader and one opaque writer of a topic pair, and what the reader received.
struct Relay {
    DDS_DataReader *reader = nullptr;
    DDS_DataWriter *writer = nullptr;
    ServiceTypeReaderPluginData readerData{64, 256, {}};
    ServiceTypeWriterPluginData writerData{};
    bool keyed = false;
    std::vector<std::vector<DDS_Octet>> received;  // bytes of each valid sample, in order
    std::set<std::string> disposed, unregistered;  // key hashes of instances passed on
};

void set_representation(DDS_DataRepresentationIdSeq *seq, DDS_DataRepresentationId_t id)
{
    ASSERT_TRUE(DDS_DataRepresentationIdSeq_ensure_length(seq, 1, 1));
    *DDS_DataRepresentationIdSeq_get_reference(seq, 0) = id;
}

void make_relay(Relay &relay, DDS_Subscriber *sub, DDS_Publisher *pub, DDS_Topic *in, DDS_Topic *out,
                DDS_DataRepresentationId_t representation)
{
    DDS_DataReaderQos rq = DDS_DataReaderQos_INITIALIZER;
    DDS_Subscriber_get_default_datareader_qos(sub, &rq);
    rq.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    rq.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    rq.type_support.plugin_data = &relay.readerData;
    set_representation(&rq.representation.value, representation);
    relay.reader = DDS_Subscriber_create_datareader(sub, DDS_Topic_as_topicdescription(in), &rq, nullptr, 0);
    DDS_DataReaderQos_finalize(&rq);

    DDS_DataWriterQos wq = DDS_DataWriterQos_INITIALIZER;
    DDS_Publisher_get_default_datawriter_qos(pub, &wq);
    wq.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    wq.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    wq.writer_data_lifecycle.autodispose_unregistered_instances = DDS_BOOLEAN_FALSE;
    wq.type_support.plugin_data = &relay.writerData;
    set_representation(&wq.representation.value, representation);
    relay.writer = DDS_Publisher_create_datawriter(pub, out, &wq, nullptr, 0);
    DDS_DataWriterQos_finalize(&wq);
}

// Takes what the relay's reader has, calls `between` (with or without samples taken), then
// publishes what was taken again: data as the received bytes, disposes and unregisters by
// instance. The number of samples taken.
int forward(Relay &relay, const std::function<void()> &between = {})
{
    int taken = 0;
    void **samples = nullptr;
    DDS_SampleInfoSeq infos;
    DDS_SampleInfoSeq_initialize(&infos);
    const bool got = DDS_DataReader_take_untypedI(relay.reader, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                                  DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) == DDS_RETCODE_OK;
    if (between) between();
    if (got) {
        taken = DDS_SampleInfoSeq_get_length(&infos);
        for (DDS_Long i = 0; i < taken; ++i) {
            const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&infos, i);
            auto *sample = static_cast<ServiceType *>(samples[i]);
            if (info->valid_data) {
                const DDS_Octet *b = DDS_OctetSeq_get_contiguous_buffer(&sample->serializedData);
                relay.received.emplace_back(b, b + DDS_OctetSeq_get_length(&sample->serializedData));
                sample->handle = info->instance_handle;
                EXPECT_EQ(DDS_DataWriter_write_untypedI(relay.writer, sample, nullptr), DDS_RETCODE_OK);
            }
            // The instance's state shows on its last sample, with or without data.
            if (!relay.keyed) continue;
            const std::string key(reinterpret_cast<const char *>(info->instance_handle.keyHash.value), 16);
            if (info->instance_state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE && relay.disposed.insert(key).second) {
                EXPECT_EQ(DDS_DataWriter_dispose_untypedI(relay.writer, nullptr, &info->instance_handle), DDS_RETCODE_OK);
            } else if (info->instance_state == DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE &&
                       relay.unregistered.insert(key).second) {
                DDS_DataWriter_unregister_instance_untypedI(relay.writer, nullptr, &info->instance_handle);
            }
        }
        DDS_DataReader_return_loan_untypedI(relay.reader, samples, &infos);
    }
    DDS_SampleInfoSeq_finalize(&infos);
    return taken;
}

// "native1" keyed sample {1, "native1", 10} as the native writer serialises it (little endian).
std::vector<DDS_Octet> native_first_keyed(DDS_Octet identifier)
{
    return {0x00, identifier, 0x00, 0x00, 1, 0, 0, 0, 8, 0, 0, 0, 'n', 'a', 't', 'i', 'v', 'e', '1', 0, 10, 0, 0, 0};
}

TEST(ServiceTypeNative, NativeSamplesPassThroughOpaqueReadersAndWritersAsTheirBytes)
{
    const struct {
        const char *name;
        DDS_DataRepresentationId_t representation;
        DDS_Octet identifier;
    } cases[] = {{"XCDR", DDS_XCDR_DATA_REPRESENTATION, 0x01}, {"XCDR2", DDS_XCDR2_DATA_REPRESENTATION, 0x07}};
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setenv("VESK_NATIVE_REPRESENTATION", c.name, 1);
        const int domain = testsupport::next_domain_id();
        const std::string kin = testsupport::unique_topic_name("OpaqueKeyedIn"),
                          pin = testsupport::unique_topic_name("OpaquePlainIn"),
                          kout = testsupport::unique_topic_name("OpaqueKeyedOut"),
                          pout = testsupport::unique_topic_name("OpaquePlainOut");
        NativeTypes types;
        DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
        DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(factory, domain, nullptr, nullptr, 0);
        ASSERT_NE(p, nullptr);
        ServiceTypePlugin_g_maxSerializedSize = 256;
        ServiceType_g_typeCode = types.keyed;
        ASSERT_EQ(ServiceKeyedTypeTypeSupport_register_type(p, "VeskTest::Keyed"), DDS_RETCODE_OK);
        ServiceType_g_typeCode = types.plain;
        ASSERT_EQ(ServiceTypeTypeSupport_register_type(p, "VeskTest::Plain"), DDS_RETCODE_OK);
        ServiceType_g_typeCode = nullptr;
        auto topic = [&](const std::string &name, const char *type) {
            return DDS_DomainParticipant_create_topic(p, name.c_str(), type, nullptr, nullptr, 0);
        };
        DDS_Publisher *pub = DDS_DomainParticipant_create_publisher(p, nullptr, nullptr, 0);
        DDS_Subscriber *sub = DDS_DomainParticipant_create_subscriber(p, nullptr, nullptr, 0);
        Relay keyed, plain;
        keyed.keyed = true;
        make_relay(keyed, sub, pub, topic(kin, "VeskTest::Keyed"), topic(kout, "VeskTest::Keyed"), c.representation);
        make_relay(plain, sub, pub, topic(pin, "VeskTest::Plain"), topic(pout, "VeskTest::Plain"), c.representation);
        ASSERT_TRUE(keyed.reader && keyed.writer && plain.reader && plain.writer);

        std::atomic<bool> stop{false};
        std::thread relay([&] {
            while (!stop.load()) {
                // Keyed samples reach the subscriber before the plain end marker. The publisher
                // writes the marker only once its keyed samples reached the keyed reader, so
                // the keyed samples taken after the plain ones include every one before the
                // marker: they are passed on (and acknowledged) before the plain ones are.
                forward(plain, [&] {
                    if (forward(keyed) > 0) {
                        DDS_Duration_t wait{2, 0};
                        DDS_DataWriter_wait_for_acknowledgments(keyed.writer, &wait);  // times out once the subscriber left
                    }
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        std::vector<std::string> seen;
        {
            const std::string peer = VESKC_NATIVE_PEER;
            testsupport::ChildProcess subscriber(peer + " sub " + std::to_string(domain) + " " + kout + " " + pout + " 30");
            EXPECT_EQ(subscriber.line(), "READY");
            // Every reader on the way is volatile: each side of each hop has matched the other
            // before the native publisher writes.
            EXPECT_EQ(subscriber.line(), "MATCHED");
            EXPECT_TRUE(testsupport::writer_matched(keyed.writer) && testsupport::writer_matched(plain.writer));
            const testsupport::GoFile go;
            testsupport::ChildProcess publisher(peer + " pub " + std::to_string(domain) + " " + kin + " " + pin + " 3 30 " +
                                                go.path());
            EXPECT_EQ(publisher.line(), "MATCHED");
            EXPECT_TRUE(testsupport::reader_matched(keyed.reader) && testsupport::reader_matched(plain.reader));
            go.create();
            for (std::string l = publisher.line(); !l.empty() && l != "DONE"; l = publisher.line()) ADD_FAILURE() << l;
            EXPECT_EQ(publisher.finish(), 0);
            for (std::string l = subscriber.line(); !l.empty() && l != "END" && l != "TIMEOUT"; l = subscriber.line())
                seen.push_back(l);
            EXPECT_EQ(subscriber.finish(), 0);
        }
        stop = true;
        relay.join();

        ASSERT_FALSE(keyed.received.empty());
        EXPECT_EQ(keyed.received[0], native_first_keyed(c.identifier));
        const std::set<std::string> lines(seen.begin(), seen.end());
        for (const char *want : {"KEYED 1 native1 10", "KEYED 2 native2 20", "KEYED 3 native3 30", "DISPOSED 1",
                                 "NOWRITERS 2", "PLAIN plain1 1", "PLAIN plain2 2", "PLAIN plain3 3"}) {
            EXPECT_EQ(lines.count(want), 1u) << want;
        }
        EXPECT_EQ(plain.received.size(), 4u);  // three and the end marker

        DDS_DomainParticipant_delete_contained_entities(p);
        DDS_DomainParticipantFactory_delete_participant(factory, p);
        ServiceTypePlugin_g_maxSerializedSize = 0;
    }
    unsetenv("VESK_NATIVE_REPRESENTATION");
}

}  // namespace
