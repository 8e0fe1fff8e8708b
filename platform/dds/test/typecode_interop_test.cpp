// Types registered from type codes of the type module, against a native Cyclone program built
// from the same IDL: the type information we announce is idlc's, we read the native samples,
// and our builtin publication reader gives the native publication a type code equal to ours.
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "fixture.hpp"
#include "vesk/types/cdr.h"
#include "vesk/types/typeobject.h"

using namespace vesktest;

extern "C" int vesktest_wait_for_discovered_writers(int domain, const char *topic, int count, int timeout_ms);
extern "C" int vesktest_wait_for_discovered_writer(int domain, const char *topic, const char *guid_hex, int timeout_ms);

namespace {

// VeskTest::Keyed as the type module's interpreter lays it out (and as idlc does).
struct KeyedC {
    int32_t id;
    char *text;
    int32_t value;
};

DDS_TypeCode *keyed_typecode()
{
    DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    DDS_TypeCode *tc = DDS_TypeCodeFactory_create_struct_tc(f, "VeskTest::Keyed", DDS_FINAL_EXTENSIBILITY, &ex);
    DDS_TypeCode *str = DDS_TypeCodeFactory_create_string_tc(f, 0, &ex);
    const DDS_TypeCode *lng = DDS_TypeCodeFactory_get_primitive_tc(f, DDS_TK_LONG);
    DDS_TypeCode_add_member(tc, "id", DDS_TYPECODE_MEMBER_ID_INVALID, lng, DDS_TYPECODE_KEY_MEMBER, &ex);
    DDS_TypeCode_add_member(tc, "text", DDS_TYPECODE_MEMBER_ID_INVALID, str, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
    DDS_TypeCode_add_member(tc, "value", DDS_TYPECODE_MEMBER_ID_INVALID, lng, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
    DDS_TypeCodeFactory_delete_tc(f, str, &ex);
    return tc;
}

class TypeCodeInteropTest : public DdsTest {
protected:
    void SetUp() override
    {
        DdsTest::SetUp();
        tc = keyed_typecode();
        ASSERT_NE(tc, nullptr);
    }
    void TearDown() override
    {
        DdsTest::TearDown();
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr);
    }
    DDS_DomainParticipant *tc_participant()
    {
        DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(factory, domain, nullptr, nullptr, 0);
        if (p != nullptr) {
            participants.push_back(p);
            EXPECT_EQ(DDS_DomainParticipant_register_typecodeI(p, "VeskTest::Keyed", tc), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipant_register_typecodeI(p, "VeskTest::Keyed", tc), DDS_RETCODE_OK);
        }
        return p;
    }
    DDS_TypeCode *tc = nullptr;
};

// The native peer, its output read line by line; ended on every way out of a test.
class Child {
public:
    explicit Child(const std::string &args)
        : child_((setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1),
                  std::string(VESKC_NATIVE_PEER) + " " + args))
    {
    }
    // Reads up to a line that begins with `what`, kept in `found`.
    bool wait_for(const char *what)
    {
        for (std::string line; child_.read_line(line);) {
            if (line.rfind(what, 0) == 0) {
                found = line;
                return true;
            }
        }
        return false;
    }
    std::string found;
    int finish()
    {
        // Read what the peer still writes until it exits: closing the pipe earlier kills a peer
        // that prints its last line late with SIGPIPE.
        for (std::string line; child_.read_line(line);) {
        }
        return child_.finish();
    }

private:
    testsupport::ChildProcess child_;
};

TEST_F(TypeCodeInteropTest, AnnouncedTypeInformationIsIdlcs)
{
    DDS_DomainParticipant *p = tc_participant();
    ASSERT_NE(p, nullptr);
    const VESK_TypeCodec *c = DDS_DomainParticipant_get_type_codecI(p, "VeskTest::Keyed");
    ASSERT_NE(c, nullptr);
    VESK_Bytes info{nullptr, 0}, map{nullptr, 0};
    ASSERT_TRUE(c->type_info(c->codec_data, &info, &map));
    const TypeBytes idl = idl_type_bytes(true);
    EXPECT_EQ(std::vector<uint8_t>(info.data, info.data + info.length), idl.info);
    EXPECT_EQ(std::vector<uint8_t>(map.data, map.data + map.length), idl.map);
    free(info.data);
    free(map.data);
    EXPECT_TRUE(DDS_TypeCode_equal(static_cast<const DDS_TypeCode *>(DDS_DomainParticipant_get_typecode(p, "VeskTest::Keyed")),
                                   tc, nullptr));
}

TEST_F(TypeCodeInteropTest, NativePublicationSeenWithOurTypeCodeAndRead)
{
    DDS_DomainParticipant *p = tc_participant();
    ASSERT_NE(p, nullptr);
    const std::string kt = testsupport::unique_topic_name("TK"), pt = testsupport::unique_topic_name("TP");
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, kt.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_DataReader *r = reader(p, t);
    ASSERT_NE(r, nullptr);
    DDS_DataReader *pubs =
        DDS_Subscriber_lookup_datareader(DDS_DomainParticipant_get_builtin_subscriber(p), DDS_PUBLICATION_TOPIC_NAME);
    ASSERT_NE(pubs, nullptr);
    // The native publisher waits for readers on both topics; the plain one is served by a
    // second, unread reader of ours.
    DDS_Topic *tp = nullptr;
    {
        VESK_TypeCodec pc = make_codec(&plain_codec);
        DDS_DomainParticipant_register_type_codecI(p, "VeskTest::Plain", &pc);
        tp = DDS_DomainParticipant_create_topic(p, pt.c_str(), "VeskTest::Plain", nullptr, nullptr, 0);
        reader(p, tp);
    }
    const testsupport::GoFile go_file;
    Child peer("pub " + std::to_string(domain) + " " + kt + " " + pt + " 3 60 " + go_file.path());
    ASSERT_TRUE(peer.wait_for("MATCHED"));
    ASSERT_TRUE(matched(r, 1));
    go_file.create();

    bool saw_type = false;
    EXPECT_TRUE(wait_until(
        [&] {
            void **samples = nullptr;
            DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
            if (DDS_DataReader_take_untypedI(pubs, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                             DDS_ANY_VIEW_STATE, DDS_ALIVE_INSTANCE_STATE) != DDS_RETCODE_OK)
                return saw_type;
            for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
                auto *d = static_cast<DDS_PublicationBuiltinTopicData *>(samples[i]);
                if (d == nullptr || strcmp(d->topic_name, kt.c_str()) != 0) continue;
                // Not our own reader's topic announcement: a remote writer with a resolved type.
                if (d->type_code != nullptr &&
                    DDS_TypeCode_equal(static_cast<const DDS_TypeCode *>(d->type_code), tc, nullptr)) {
                    saw_type = true;
                }
            }
            DDS_DataReader_return_loan_untypedI(pubs, samples, &infos);
            return saw_type;
        },
        60000));

    int data = 0;
    wait_until(
        [&] {
            void **samples = nullptr;
            DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
            if (DDS_DataReader_take_untypedI(r, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                             DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK)
                return data >= 3;
            for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
                auto *s = static_cast<KeyedC *>(samples[i]);
                if (s == nullptr) continue;
                data++;
                EXPECT_EQ(s->value, s->id * 10);
                EXPECT_EQ(std::string(s->text), "native" + std::to_string(s->id));
            }
            DDS_DataReader_return_loan_untypedI(r, samples, &infos);
            return data >= 3;
        },
        60000);
    EXPECT_EQ(data, 3);
    EXPECT_TRUE(peer.wait_for("DONE"));
    EXPECT_EQ(peer.finish(), 0);
}

TEST_F(TypeCodeInteropTest, OurTypeCodeSamplesReachTheNativeReader)
{
    DDS_DomainParticipant *p = tc_participant();
    ASSERT_NE(p, nullptr);
    VESK_TypeCodec pc = make_codec(&plain_codec);
    DDS_DomainParticipant_register_type_codecI(p, "VeskTest::Plain", &pc);
    const std::string kt = testsupport::unique_topic_name("OK"), pt = testsupport::unique_topic_name("OP");
    Child peer("sub " + std::to_string(domain) + " " + kt + " " + pt + " 60");
    ASSERT_TRUE(peer.wait_for("READY"));
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, kt.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_Topic *tp = DDS_DomainParticipant_create_topic(p, pt.c_str(), "VeskTest::Plain", nullptr, nullptr, 0);
    DDS_DataWriter *w = writer(p, t);
    DDS_DataWriter *wp = writer(p, tp);
    ASSERT_TRUE(matched(w, 1));
    ASSERT_TRUE(matched(wp, 1));
    // The native readers are volatile: they must have matched our writers on their side too.
    ASSERT_TRUE(peer.wait_for("MATCHED"));
    char text[] = "fromtc";
    KeyedC s{42, text, 420};
    ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &s, nullptr), DDS_RETCODE_OK);
    // The end marker travels on another topic: it must not overtake the keyed sample.
    const DDS_Duration_t ack_wait{30, 0};
    ASSERT_EQ(DDS_DataWriter_wait_for_acknowledgments(w, &ack_wait), DDS_RETCODE_OK);
    KeyedSample end = keyed(0, "END", 0);
    ASSERT_EQ(DDS_DataWriter_write_untypedI(wp, &end, nullptr), DDS_RETCODE_OK);
    EXPECT_TRUE(peer.wait_for("KEYED 42 fromtc 420"));
    EXPECT_TRUE(peer.wait_for("END"));
    EXPECT_EQ(peer.finish(), 0);
}

// A final type with an optional member can only be written in XCDR2: a writer that does not
// ask for a representation gets XCDR2 (a native reader resolving the type reads the sample),
// and one that asks for XCDR1 is refused at creation instead of writing bytes nobody decodes.
TEST_F(TypeCodeInteropTest, TypesOnlyXcdr2CarriesAreWrittenInXcdr2)
{
    DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
    DDS_TypeCode *otc = DDS_TypeCodeFactory_create_struct_tc(f, "VeskTest::WithOptional", DDS_FINAL_EXTENSIBILITY, nullptr);
    const DDS_TypeCode *lng = DDS_TypeCodeFactory_get_primitive_tc(f, DDS_TK_LONG);
    DDS_TypeCode_add_member(otc, "id", DDS_TYPECODE_MEMBER_ID_INVALID, lng, DDS_TYPECODE_KEY_MEMBER, nullptr);
    DDS_TypeCode_add_member(otc, "maybe", DDS_TYPECODE_MEMBER_ID_INVALID, lng, DDS_TYPECODE_NONKEY_MEMBER, nullptr);
    DDS_TypeCode_add_member(otc, "value", DDS_TYPECODE_MEMBER_ID_INVALID, lng, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, nullptr);
    EXPECT_TRUE(DDS_TypeCode_requires_xcdr2(otc));
    EXPECT_FALSE(DDS_TypeCode_requires_xcdr2(tc));

    DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(factory, domain, nullptr, nullptr, 0);
    ASSERT_NE(p, nullptr);
    participants.push_back(p);
    ASSERT_EQ(DDS_DomainParticipant_register_typecodeI(p, "VeskTest::WithOptional", otc), DDS_RETCODE_OK);
    const std::string topic = testsupport::unique_topic_name("X2");
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic.c_str(), "VeskTest::WithOptional", nullptr, nullptr, 0);
    ASSERT_NE(t, nullptr);

    DDS_DataWriterQos q = reliable_writer_qos(p);
    const DDS_DataRepresentationId_t xcdr1 = DDS_XCDR_DATA_REPRESENTATION;
    ASSERT_EQ(DDS_DataRepresentationQosPolicy_set(&q.representation, &xcdr1, 1), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(p), t, &q, nullptr, 0), nullptr);
    DDS_DataWriterQos_finalize(&q);

    DDS_DataWriter *w = writer(p, t);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(DDS_DataWriter_get_data_representationI(w), DDS_XCDR2_DATA_REPRESENTATION);
    Child peer("dyn " + std::to_string(domain) + " " + topic + " 1 60");
    ASSERT_TRUE(peer.wait_for("READY"));
    ASSERT_TRUE(matched(w, 1));
    struct WithOptional {
        DDS_Long id;
        DDS_Long *maybe;
        DDS_Long value;
    };
    DDS_Long seven = 7;
    WithOptional s{3, &seven, 30};
    ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &s, nullptr), DDS_RETCODE_OK);
    // XCDR2 little endian (CDR2, id 0x0007): id 3, present flag, 7, value 30.
    EXPECT_TRUE(peer.wait_for("SAMPLE 00070000030000000100000007000000"));
    // Read to its last line: a peer still writing into a closed pipe ends by SIGPIPE.
    EXPECT_TRUE(peer.wait_for("END"));
    EXPECT_EQ(peer.finish(), 0);
    DDS_TypeCodeFactory_delete_tc(f, otc, nullptr);
}

} // namespace

namespace {

// A type look-up serves every endpoint of one type that waits for it. It can fail: the endpoint
// that set it off stopped and cannot answer. Two native writers of one type; the first is stopped
// before our side first hears of it, the second arrives either during the look-up (it was never
// asked: the look-up is made again for it) or once the look-up has failed (the domain already
// holds an unanswered request for the type: a new look-up must still ask again). Either way the
// second writer can answer, and is announced with its type.
enum class SecondWriter { DuringTheLookUp, AfterTheLookUpFailed };
const char *name(SecondWriter w) { return w == SecondWriter::DuringTheLookUp ? "DuringTheLookUp" : "AfterTheLookUpFailed"; }
void PrintTo(SecondWriter w, std::ostream *os) { *os << name(w); }

class TypeLookUpRetryTest : public TypeCodeInteropTest, public ::testing::WithParamInterface<SecondWriter> {};

TEST_P(TypeLookUpRetryTest, SecondWriterOfTheTypeGetsItsType)
{
    // A participant that registers no type: the topic's type can only come from the writers.
    DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(factory, domain, nullptr, nullptr, 0);
    ASSERT_NE(p, nullptr);
    participants.push_back(p);
    DDS_DataReader *pubs =
        DDS_Subscriber_lookup_datareader(DDS_DomainParticipant_get_builtin_subscriber(p), DDS_PUBLICATION_TOPIC_NAME);
    ASSERT_NE(pubs, nullptr);
    const std::string topic = testsupport::unique_topic_name("Lookup");
    // Every take moves what discovery brought into the reader: a writer seen for the first time
    // sets off its type look-up then. Announced writers of the topic: GUID -> with a type code.
    std::map<std::string, bool> typed;
    auto take = [&] {
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_take_untypedI(pubs, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                         DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
            return;
        }
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
            const auto *d = static_cast<const DDS_PublicationBuiltinTopicData *>(samples[i]);
            if (d == nullptr || strcmp(d->topic_name, topic.c_str()) != 0) continue;
            char hex[33];
            for (int b = 0; b < 16; b++) snprintf(hex + 2 * b, 3, "%02x", d->virtual_guid.value[b]);
            typed[hex] = d->type_code != nullptr;
        }
        DDS_DataReader_return_loan_untypedI(pubs, samples, &infos);
    };
    const std::string hold = "hold " + std::to_string(domain) + " " + topic + " 120";
    Child first(hold);
    std::unique_ptr<Child> second; // started once the look-up is under way, or has failed
    // Declared after the children, so gone before them: no child stays stopped or running for
    // its whole time-out when the test ends early.
    struct Killer {
        std::vector<pid_t> pids;
        ~Killer()
        {
            for (pid_t pid : pids) kill(pid, SIGKILL);
        }
    } killer;
    ASSERT_TRUE(first.wait_for("READY"));
    int first_pid = 0;
    char first_guid[33] = "";
    ASSERT_EQ(sscanf(first.found.c_str(), "READY %d %32s", &first_pid, first_guid), 2) << first.found;
    killer.pids.push_back(first_pid);
    ASSERT_TRUE(vesktest_wait_for_discovered_writer(domain, topic.c_str(), first_guid, 60000));
    ASSERT_EQ(kill(first_pid, SIGSTOP), 0);
    take(); // the look-up starts: the only writer that has the type cannot answer it
    if (GetParam() == SecondWriter::AfterTheLookUpFailed) {
        // The first writer is announced once its look-up has failed (or its lease has ended).
        ASSERT_TRUE(wait_until([&] { return take(), typed.count(first_guid) > 0; }, 60000));
        if (typed[first_guid]) {
            // Another participant of the domain answered for the stopped writer: the look-up did
            // not fail, and the second writer is then served from what it resolved.
            std::printf("the first writer's type look-up did not fail\n");
        }
    }
    second = std::make_unique<Child>(hold);
    ASSERT_TRUE(second->wait_for("READY"));
    int second_pid = 0;
    char second_guid[33] = "";
    ASSERT_EQ(sscanf(second->found.c_str(), "READY %d %32s", &second_pid, second_guid), 2) << second->found;
    killer.pids.push_back(second_pid);
    // The second writer itself: a count of two would need the stopped first one to last its
    // lease, however long the second took to come.
    ASSERT_TRUE(vesktest_wait_for_discovered_writer(domain, topic.c_str(), second_guid, 60000));
    take(); // the second writer waits for the look-up under way, or starts one
    ASSERT_EQ(kill(first_pid, SIGKILL), 0);
    first.finish();
    EXPECT_TRUE(wait_until([&] { return take(), typed.count(second_guid) > 0; }, 60000));
    EXPECT_TRUE(typed[second_guid]) << "the second writer was announced without its type";
}

INSTANTIATE_TEST_SUITE_P(TypeCodeInteropTest, TypeLookUpRetryTest,
                         ::testing::Values(SecondWriter::DuringTheLookUp, SecondWriter::AfterTheLookUpFailed),
                         [](const ::testing::TestParamInfo<SecondWriter> &i) { return std::string(name(i.param)); });

// A participant deleted while a type look-up of its publication reader waits for a peer that
// does not answer: the look-up, when it ends, finds the participant gone and touches none of
// its freed readers. The native writer is stopped before the look-up starts. A second
// participant's look-up of the same writer runs after the first on the one look-up thread, so its
// announcement tells that the first look-up has ended. (A freed participant is seen by the
// address and thread sanitizer builds.)
TEST_F(TypeCodeInteropTest, ParticipantDeletedWhileItsTypeLookUpWaits)
{
    const std::string topic = testsupport::unique_topic_name("LookupGone");
    // Participants that register no type: the topic's type can only come from the writer.
    DDS_DomainParticipant *gone = DDS_DomainParticipantFactory_create_participant(factory, domain, nullptr, nullptr, 0);
    ASSERT_NE(gone, nullptr);
    DDS_DomainParticipant *witness = DDS_DomainParticipantFactory_create_participant(factory, domain, nullptr, nullptr, 0);
    ASSERT_NE(witness, nullptr);
    participants.push_back(witness);
    auto publications = [](DDS_DomainParticipant *p) {
        return DDS_Subscriber_lookup_datareader(DDS_DomainParticipant_get_builtin_subscriber(p), DDS_PUBLICATION_TOPIC_NAME);
    };
    DDS_DataReader *gone_pubs = publications(gone);
    DDS_DataReader *witness_pubs = publications(witness);
    ASSERT_NE(gone_pubs, nullptr);
    ASSERT_NE(witness_pubs, nullptr);
    Child peer("hold " + std::to_string(domain) + " " + topic + " 120");
    struct Killer {
        pid_t pid = 0;
        ~Killer()
        {
            if (pid > 0) kill(pid, SIGKILL);
        }
    } killer;
    ASSERT_TRUE(peer.wait_for("READY"));
    char guid_hex[33] = "";
    ASSERT_EQ(sscanf(peer.found.c_str(), "READY %d %32s", &killer.pid, guid_hex), 2) << peer.found;
    DDS_GUID_t guid{};
    for (int b = 0; b < 16; b++) {
        unsigned v = 0;
        ASSERT_EQ(sscanf(guid_hex + 2 * b, "%2x", &v), 1);
        guid.value[b] = (DDS_Octet)v;
    }
    DDS_InstanceHandle_t writer_handle;
    DDS_GUID_to_instance_handle(&guid, &writer_handle);
    // Takes what the reader has (a writer seen for the first time sets off its look-up); true
    // once the writer has been announced, alive or (its participant's lease ended while it was
    // stopped) gone.
    auto announced = [&writer_handle](DDS_DataReader *pubs) {
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_take_untypedI(pubs, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                         DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
            return false;
        }
        bool seen = false;
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
            seen = seen || DDS_InstanceHandle_equals(&DDS_SampleInfoSeq_get_reference(&infos, i)->instance_handle,
                                                     &writer_handle);
        }
        DDS_DataReader_return_loan_untypedI(pubs, samples, &infos);
        return seen;
    };
    ASSERT_TRUE(vesktest_wait_for_discovered_writers(domain, topic.c_str(), 1, 60000));
    ASSERT_EQ(kill(killer.pid, SIGSTOP), 0);
    EXPECT_FALSE(announced(gone_pubs)); // its look-up starts and waits for the stopped writer
    EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(gone), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, gone), DDS_RETCODE_OK);
    EXPECT_TRUE(wait_until([&] { return announced(witness_pubs); }, 120000));
}

TEST_F(TypeCodeInteropTest, DynamicDataBothWaysWithTheNativeProgram)
{
    DDS_DynamicDataTypeProperty_t props = DDS_DYNAMIC_DATA_TYPE_PROPERTY_DEFAULT;
    DDS_DynamicDataTypeSupport *ts = DDS_DynamicDataTypeSupport_new(tc, &props);
    ASSERT_NE(ts, nullptr);
    {
        DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(factory, domain, nullptr, nullptr, 0);
        ASSERT_NE(p, nullptr);
        participants.push_back(p);
        ASSERT_EQ(DDS_DynamicDataTypeSupport_register_type(ts, p, nullptr), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_DynamicDataTypeSupport_register_type(ts, p, nullptr), DDS_RETCODE_OK);
        VESK_TypeCodec pc = make_codec(&plain_codec);
        DDS_DomainParticipant_register_type_codecI(p, "VeskTest::Plain", &pc);
        const std::string kt = testsupport::unique_topic_name("DK"), pt = testsupport::unique_topic_name("DP");
        DDS_Topic *t = DDS_DomainParticipant_create_topic(p, kt.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
        DDS_Topic *tp = DDS_DomainParticipant_create_topic(p, pt.c_str(), "VeskTest::Plain", nullptr, nullptr, 0);

        // Native publisher to our dynamic-data reader.
        DDS_DataReader *r = reader(p, t);
        DDS_DataReader *rp = reader(p, tp);
        {
            const testsupport::GoFile go_file;
            Child pub("pub " + std::to_string(domain) + " " + kt + " " + pt + " 2 60 " + go_file.path());
            ASSERT_TRUE(pub.wait_for("MATCHED"));
            ASSERT_TRUE(matched(r, 1));
            ASSERT_TRUE(matched(rp, 1));
            go_file.create();
            int got = 0;
            wait_until(
                [&] {
                    void **samples = nullptr;
                    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
                    if (DDS_DataReader_take_untypedI(r, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                                     DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK)
                        return got >= 2;
                    for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
                        auto *dd = static_cast<DDS_DynamicData *>(samples[i]);
                        if (dd == nullptr) continue;
                        DDS_Long id = 0, value = 0;
                        EXPECT_EQ(DDS_DynamicData_get_long(dd, &id, "id", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED),
                                  DDS_RETCODE_OK);
                        EXPECT_EQ(DDS_DynamicData_get_long(dd, &value, "value", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED),
                                  DDS_RETCODE_OK);
                        EXPECT_EQ(value, id * 10);
                        got++;
                    }
                    DDS_DataReader_return_loan_untypedI(r, samples, &infos);
                    return got >= 2;
                },
                60000);
            EXPECT_EQ(got, 2);
            EXPECT_TRUE(pub.wait_for("DONE"));
        }

        // Our dynamic-data writer to a native reader.
        const std::string kt2 = testsupport::unique_topic_name("DK"), pt2 = testsupport::unique_topic_name("DP");
        Child sub("sub " + std::to_string(domain) + " " + kt2 + " " + pt2 + " 60");
        ASSERT_TRUE(sub.wait_for("READY"));
        DDS_Topic *t2 = DDS_DomainParticipant_create_topic(p, kt2.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
        DDS_Topic *tp2 = DDS_DomainParticipant_create_topic(p, pt2.c_str(), "VeskTest::Plain", nullptr, nullptr, 0);
        DDS_DataWriter *w = writer(p, t2);
        DDS_DataWriter *wp = writer(p, tp2);
        ASSERT_TRUE(matched(w, 1));
        ASSERT_TRUE(matched(wp, 1));
        ASSERT_TRUE(sub.wait_for("MATCHED"));
        DDS_DynamicData *dd = DDS_DynamicDataTypeSupport_create_data(ts);
        DDS_DynamicData_set_long(dd, "id", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, 9);
        DDS_DynamicData_set_string(dd, "text", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, "dyn");
        DDS_DynamicData_set_long(dd, "value", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, 90);
        ASSERT_EQ(DDS_DataWriter_write_untypedI(w, dd, nullptr), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_DataWriter_dispose_untypedI(w, dd, nullptr), DDS_RETCODE_OK);
        DDS_DynamicDataTypeSupport_delete_data(ts, dd);
        const DDS_Duration_t ack_wait{30, 0};
        ASSERT_EQ(DDS_DataWriter_wait_for_acknowledgments(w, &ack_wait), DDS_RETCODE_OK);
        KeyedSample end = keyed(0, "END", 0);
        ASSERT_EQ(DDS_DataWriter_write_untypedI(wp, &end, nullptr), DDS_RETCODE_OK);
        EXPECT_TRUE(sub.wait_for("KEYED 9 dyn 90"));
        EXPECT_TRUE(sub.wait_for("DISPOSED 9"));
        EXPECT_TRUE(sub.wait_for("END"));
        EXPECT_EQ(sub.finish(), 0);
        // The participant (and the registration) goes before the type support.
        EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(p), DDS_RETCODE_OK);
        EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, p), DDS_RETCODE_OK);
        participants.pop_back();
    }
    DDS_DynamicDataTypeSupport_delete(ts);
}

} // namespace
