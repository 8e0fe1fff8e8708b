// Class-mapped CommandRequest over DDS: a hand-written plug-in (as the class back end would write
// it) registered with register_type_plugin on a class-API participant; our class writer's sample
// read by a native Cyclone program built by idlc, and a native program's samples of two keys
// arriving in our reader as class objects of two instances, with a record that has no
// serialized-sample-to-key-hash call.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "../class_types.hpp"
#include "testsupport/dds_reader.hpp"
#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"

namespace {

using QEL::Service::Admin::CommandActionKind;
using QEL::Service::Admin::CommandRequest;
// Exercises a class-mapped type through the C entity calls with a hand-made plug-in. The hooks
// below swap the default marshalling programs for class-aware ones and make the endpoints allocate
// real C++ objects. The fixture supplies a separate domain and topic for each test; the type has
// to be registered before its topic can be created. One test counts how often the plug-in is
// deleted, and the other two exchange samples with a child process, using the lines it prints as
// synchronization points.
constexpr const char *kTypeName = "QEL::Service::Admin::CommandRequest";

// Counts the runs of CommandRequestPlugin_delete. It is shared by all tests in the process, so a
// test that checks it must reset it first.
std::atomic<int> g_deletes{0};

// With nothrow a failed allocation comes back as null, which a C caller can handle, instead of as
// std::bad_alloc.
void *create_dataI() { return new (std::nothrow) CommandRequest(); }
// The cast restores the real type, so the destructor frees the strings and vectors inside. It
// pairs with the new in create_dataI.
void destroy_dataI(void *s) { delete static_cast<CommandRequest *>(s); }

PRESTypePluginParticipantData on_participant_attached(void *, const PRESTypePluginParticipantInfo *info, DDS_Boolean, void *,
                                                      const DDS_TypeCode *)
{
    const DDS_TypeCode *tc = qel::topic::native_type_code<CommandRequest>::get();
    auto *pd = static_cast<PRESTypePluginDefaultParticipantData *>(PRESTypePluginDefaultParticipantData_new(info, tc));
    if (pd == nullptr) return nullptr;
    // the class binding's programs in place of the default ones
    DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
    // The default programs are taken off the global list before the pointer is overwritten, since
    // pd holds the pointer needed to do so.
    if (pd->programs != nullptr) DDS_TypeCodeFactory_remove_programs_from_global_list(f, pd->programs);
    QELXCdrProgramProperty prop = qel::topic::interpreter::detail::PropertyConfigurator::plugin_property();
    // The property describes the class layout. Programs for the plain C layout would read strings,
    // vectors and optionals at the wrong places.
    pd->programs = DDS_TypeCodeFactory_assert_programs_in_global_list_w_property(f, tc, &prop, QEL_XCDR_PROGRAM_MASK_ALL);
    if (pd->programs == nullptr) {
        // The participant data already exists at this point and has no other owner yet, so it is
        // released before the attach is reported as failed.
        PRESTypePluginDefaultParticipantData_delete(pd);
        return nullptr;
    }
    return pd;
}

PRESTypePluginEndpointData on_endpoint_attached(PRESTypePluginParticipantData pd, const PRESTypePluginEndpointInfo *info,
                                                DDS_Boolean, void *)
{
    if (pd == nullptr) return nullptr;
    // The same pair fills both sets of create and destroy slots, so samples made through either
    // are constructed CommandRequest objects. Zeroed C memory would not hold valid std::string or
    // std::vector members.
    return PRESTypePluginDefaultEndpointData_new(pd, info, create_dataI, destroy_dataI, create_dataI, destroy_dataI);
}

// The record of CommandRequest, without a serialized-sample-to-key-hash call.
PRESTypePlugin *CommandRequestPlugin_new()
{
    // Starts from the ready-made interpreted record and replaces only the hooks that depend on the
    // class layout.
    PRESTypePlugin *p = PRESTypePlugin_newInterpreted(qel::topic::native_type_code<CommandRequest>::get(), kTypeName);
    if (p == nullptr) return nullptr;
    p->onParticipantAttached = on_participant_attached;
    // The default delete function fits because on_participant_attached returns the default data
    // struct, only with other programs in it.
    p->onParticipantDetached = PRESTypePluginDefaultParticipantData_delete;
    p->onEndpointAttached = on_endpoint_attached;
    p->onEndpointDetached = PRESTypePluginDefaultEndpointData_delete;
    // Without this call an endpoint has to get the key of a received sample some other way. The
    // two-instance test below checks that keys are still told apart.
    p->serializedSampleToKeyHashFnc = nullptr;
    return p;
}

void CommandRequestPlugin_delete(PRESTypePlugin *p)
{
    g_deletes++;
    PRESTypePlugin_delete(p);
}



// A fresh domain and a unique topic name keep tests that run at the same time from seeing each
// other's samples.
struct ClassDdsTest : ::testing::Test {
    int domain = testsupport::next_domain_id();
    std::string topic_name = testsupport::unique_topic_name("class_request");

    // Needs the type to be registered on the participant beforehand. May return null, which the
    // callers assert on.
    DDS_Topic *topic(DDS_DomainParticipant *p)
    {
        DDS_TopicQos tq = DDS_TopicQos_INITIALIZER;
        DDS_DomainParticipant_get_default_topic_qos(p, &tq);
        DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic_name.c_str(), kTypeName, &tq, nullptr, 0);
        // Releases the local QoS before returning, whether or not the topic was created.
        DDS_TopicQos_finalize(&tq);
        return t;
    }
};

// Follows the counter through the life of a registration: 0 after the first call, 1 after the
// second, still 1 after the first unregister, 2 after the second, and 3 once the participant with
// a renewed registration is gone.
TEST_F(ClassDdsTest, RegistrationIsCountedAndTheDeleteFunctionRunsOnce)
{
    g_deletes = 0;
    {
        dds::domain::DomainParticipant p(domain);
        qel::domain::register_type_plugin(p, kTypeName, CommandRequestPlugin_new, CommandRequestPlugin_delete);
        qel::domain::register_type_plugin(p, kTypeName, CommandRequestPlugin_new, CommandRequestPlugin_delete);
        EXPECT_EQ(g_deletes.load(), 1) << "the second record of a counted registration is given back at once";
        // another type under the same name is refused
        EXPECT_EQ(DDS_DomainParticipant_register_typecodeI(p->native_participant(), kTypeName,
                                                           qel::topic::native_type_code<QEL::Service::Monitoring::ThreadPeriodic>::get()),
                  DDS_RETCODE_PRECONDITION_NOT_MET);
        // Two registrations need two unregister calls, so the type is still known after this one
        // and no further plug-in is deleted.
        EXPECT_EQ(DDS_DomainParticipant_unregister_type(p->native_participant(), kTypeName), DDS_RETCODE_OK);
        EXPECT_TRUE(DDS_DomainParticipant_is_type_registered(p->native_participant(), kTypeName));
        EXPECT_EQ(g_deletes.load(), 1);
        EXPECT_EQ(DDS_DomainParticipant_unregister_type(p->native_participant(), kTypeName), DDS_RETCODE_OK);
        EXPECT_FALSE(DDS_DomainParticipant_is_type_registered(p->native_participant(), kTypeName));
        EXPECT_EQ(g_deletes.load(), 2);
        // Leaves one registration open on purpose, so that the end of the scope has something to
        // clean up.
        qel::domain::register_type_plugin(p, kTypeName, CommandRequestPlugin_new, CommandRequestPlugin_delete);
    }
    // Checked outside the inner block, because the participant is destroyed only at its closing
    // brace.
    EXPECT_EQ(g_deletes.load(), 3) << "the participant's deletion ends the last registration";
}

TEST_F(ClassDdsTest, NativeProgramReadsOurClassSample)
{
    // Set before the child starts, because the child inherits the environment. The final 0 keeps a
    // value that is already set.
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 0);
    testsupport::ChildProcess native(std::string(VOZUVITYPES_CYCLONE_READER) + " " + std::to_string(domain) + " " + topic_name + " 1 20");
    ASSERT_TRUE(native.started());
    // Waits for the child's first line, so the native side is running before our writer is
    // created.
    ASSERT_EQ(native.line(), "READY");

    dds::domain::DomainParticipant p(domain);
    qel::domain::register_type_plugin(p, kTypeName, CommandRequestPlugin_new, CommandRequestPlugin_delete);
    DDS_DomainParticipant *c = p->native_participant();
    DDS_Topic *t = topic(c);
    ASSERT_NE(t, nullptr);
    DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
    DDS_DomainParticipant_get_default_datawriter_qos(c, &q);
    // Reliable delivery with full history ensures that the single sample is neither dropped nor
    // replaced before the reader has it.
    q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    const DDS_DataRepresentationId_t xcdr2 = DDS_XCDR2_DATA_REPRESENTATION;
    DDS_DataRepresentationQosPolicy_set(&q.representation, &xcdr2, 1);
    DDS_DataWriter *w = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(c), t, &q, nullptr, 0);
    // Finalized before the assertion, which leaves the function on failure and would otherwise
    // skip the release.
    DDS_DataWriterQos_finalize(&q);
    ASSERT_NE(w, nullptr);
    // Matching is discovered separately on each side. This wait covers our writer, and the MATCHED
    // line below covers the native reader.
    ASSERT_TRUE(testsupport::wait_until([&] {
        DDS_PublicationMatchedStatus st{};
        DDS_DataWriter_get_publication_matched_status(w, &st);
        return st.current_count > 0;
    })) << "the native reader did not match our writer";
    // The native reader is volatile: it must have matched the writer on its side too.
    ASSERT_EQ(native.line(), "MATCHED");

    CommandRequest s;
    // The values reappear in the expected line in this order: 5, recorder, the action as 2, the
    // resource, the string body, and a 4 for the octets.
    s.instance_id = 5;
    s.application_name = std::string("recorder");
    s.action = CommandActionKind::UPDATE_ACTION;
    s.resource_identifier = "/services/s1";
    s.string_body = "class";
    s.octet_body = {1, 2, 3, 4};
    // The untyped call takes a void pointer, so the compiler cannot check it: the object must be a
    // CommandRequest, which the registered programs expect.
    ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &s, nullptr), DDS_RETCODE_OK);
    EXPECT_EQ(native.line(), "REQUEST 5 recorder 2 /services/s1 class 4");
    EXPECT_EQ(native.finish(), 0);
}

// Covers the opposite direction: the native program writes two keys, and our reader must deliver
// them as C++ objects with one instance handle per key.
TEST_F(ClassDdsTest, NativeSamplesOfTwoKeysArriveAsTwoInstancesOfClassObjects)
{
    dds::domain::DomainParticipant p(domain);
    qel::domain::register_type_plugin(p, kTypeName, CommandRequestPlugin_new, CommandRequestPlugin_delete);
    DDS_DomainParticipant *c = p->native_participant();
    DDS_Topic *t = topic(c);
    ASSERT_NE(t, nullptr);
    DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
    DDS_DomainParticipant_get_default_datareader_qos(c, &q);
    q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    const DDS_DataRepresentationId_t xcdr2 = DDS_XCDR2_DATA_REPRESENTATION;
    DDS_DataRepresentationQosPolicy_set(&q.representation, &xcdr2, 1);
    DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(c),
                                                         DDS_Topic_as_topicdescription(t), &q, nullptr, 0);
    DDS_DataReaderQos_finalize(&q);
    ASSERT_NE(r, nullptr);

    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 0);
    // Declared before the child process, so it is destroyed after it and the path stays usable
    // while the child runs.
    const testsupport::GoFile go;
    testsupport::ChildProcess native(std::string(VESKCPP2_NATIVE_REQUEST_WRITER) + " " + std::to_string(domain) + " " + topic_name + " 41 20 " + go.path());
    ASSERT_TRUE(native.started());
    // The reader is volatile: the native writer writes once it has matched it on this side.
    ASSERT_EQ(native.line(), "MATCHED");
    // Both sides must report the match before the go file is created, or a sample could be written
    // before the volatile reader can receive it.
    ASSERT_TRUE(testsupport::reader_matched(r));
    go.create();
    // Holds copies, because the loaned samples may not be used after the loan is returned.
    std::vector<std::pair<CommandRequest, DDS_InstanceHandle_t>> got;
    // Results add up over several polls, since the two samples may arrive in separate takes.
    ASSERT_TRUE(testsupport::wait_until([&] {
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_take_untypedI(r, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                         DDS_ANY_INSTANCE_STATE) == DDS_RETCODE_OK) {
            for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
                const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&infos, i);
                // Entries without valid data report only a state change and carry no sample to
                // copy.
                if (info->valid_data && samples[i] != nullptr)
                    got.emplace_back(*static_cast<CommandRequest *>(samples[i]), info->instance_handle);
            }
            // Returned after each successful take, and only once the needed objects have been
            // copied.
            DDS_DataReader_return_loan_untypedI(r, samples, &infos);
        }
        return got.size() >= 2;
    }));
    EXPECT_EQ(native.line(), "WROTE 2");
    EXPECT_EQ(native.finish(), 0);
    // The wait stops at two or more; the exact count here also catches a surplus sample from the
    // same take.
    ASSERT_EQ(got.size(), 2u);
    // No order is assumed between the two keys, so the sample with key 41 is moved to the front.
    if (got[0].first.instance_id != 41) std::swap(got[0], got[1]);
    EXPECT_EQ(got[0].first.instance_id, 41);
    EXPECT_EQ(got[1].first.instance_id, 42);
    ASSERT_TRUE(got[0].first.application_name.is_set());
    EXPECT_EQ(*got[0].first.application_name, "native");
    // One sample carries the optional name and the other leaves it out, so both states of an
    // optional member are checked after reading.
    EXPECT_FALSE(got[1].first.application_name.is_set());
    for (auto &g : got) {
        EXPECT_EQ(g.first.action, CommandActionKind::UPDATE_ACTION);
        // The resource depends on the key, for example "/native/41", so a mix-up of fields between
        // the two samples would show.
        EXPECT_EQ(g.first.resource_identifier, "/native/" + std::to_string(g.first.instance_id));
        EXPECT_EQ(g.first.string_body, "native");
        EXPECT_EQ(g.first.octet_body, (std::vector<uint8_t>{1, 2, 3}));
    }
    // Different handles prove that the keys were told apart although the record offers no key-hash
    // call.
    EXPECT_FALSE(DDS_InstanceHandle_equals(&got[0].second, &got[1].second));
}

} // namespace
