// Shared fixture of the platform DDS tests: a participant factory, the test types registered
// through the hand-written codec, and polling helpers.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/dds_reader.hpp"
#include "testsupport/testsupport.h"
#include "test_codec.hpp"
#include "vesk/dds/builtin.h"
#include "vesk/dds/domain.h"
#include "vesk/types/typecode.h"
#include "vesk/xml/qos.h"

// Sets up DDS entities for a test, hands them out with reliable keep-all QoS unless asked
// otherwise, and gives ways to wait for and copy what readers hold. The generated type bytes go
// into two codecs in SetUp, and each participant the fixture creates gets both codecs registered
// under the names topics refer to. Tests then create writers and readers on that participant, wait
// for them to match, and collect samples through read_or_take. TearDown deletes the participants
// with all they contain, so a test need not delete its own entities.
extern "C" void vesktest_type_bytes(int keyed, const unsigned char **info, unsigned *info_size,
                                    const unsigned char **map, unsigned *map_size);

namespace vesktest {

// Copies the descriptor's bytes into vectors the caller owns. The pointers filled in below refer
// to the generated descriptor's own data, so nothing is freed here.
inline TypeBytes idl_type_bytes(bool keyed)
{
    const unsigned char *info, *map;
    unsigned ni, nm;
    vesktest_type_bytes(keyed ? 1 : 0, &info, &ni, &map, &nm);
    return TypeBytes{std::vector<uint8_t>(info, info + ni), std::vector<uint8_t>(map, map + nm)};
}

// Polls about every 10 ms, so cond runs repeatedly and must tolerate that; it also runs on the
// calling thread.
inline bool wait_until(const std::function<bool()> &cond, int ms = 60000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the deadline catches a condition that came true during the final sleep.
    // It also means that ms = 0 still evaluates cond once.
    return cond();
}

// The type code of KeyedSample ("VeskTest::Keyed": key id, text, value), for dynamic data of
// the same type.
struct KeyedTypeCode {
    DDS_TypeCode *tc = nullptr;
    KeyedTypeCode()
    {
        DDS_ExceptionCode_t ex;
        DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
        tc = DDS_TypeCodeFactory_create_struct_tc(f, "VeskTest::Keyed", DDS_FINAL_EXTENSIBILITY, &ex);
        // id is the only key member, so instances are told apart by it alone; text and value are
        // plain data.
        DDS_TypeCode_add_member(tc, "id", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, DDS_TYPECODE_KEY_MEMBER, &ex);
        DDS_TypeCode_add_member(tc, "text", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_string,
                                DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
        DDS_TypeCode_add_member(tc, "value", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long,
                                DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
    }
    ~KeyedTypeCode() { DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr); }
    // The destructor deletes tc, so a copy would delete the same type code twice.
    KeyedTypeCode(const KeyedTypeCode &) = delete;
    KeyedTypeCode &operator=(const KeyedTypeCode &) = delete;
};

// The sample starts zeroed, and text longer than the array is cut to fit with its terminator kept.
// text must not be null.
inline KeyedSample keyed(int id, const char *text, int value)
{
    KeyedSample s{};
    s.id = id;
    snprintf(s.text, sizeof s.text, "%s", text);
    s.value = value;
    return s;
}

// Unregisters the instance of key `id` through its handle alone (no key sample).
inline DDS_ReturnCode_t unregister_by_handle(DDS_DataWriter *w, int id)
{
    // This sample serves only to look up the handle. The unregister call itself gets a null sample
    // and finds the instance through params.handle.
    KeyedSample k = keyed(id, "", 0);
    DDS_WriteParams_t params = DDS_WRITEPARAMS_DEFAULT;
    params.handle = DDS_DataWriter_lookup_instance_untypedI(w, &k);
    return DDS_DataWriter_unregister_instance_w_params_untyped_generalI(w, nullptr, &params);
}

// One entry of a read or take. When has_sample is false there was only info, such as for an
// instance state change, and sample stays zeroed.
struct Taken {
    KeyedSample sample;
    DDS_SampleInfo info;
    bool has_sample;
};

// One loaned read or take, copied out and returned.
inline DDS_ReturnCode_t read_or_take(DDS_DataReader *r, bool take, std::vector<Taken> &out, DDS_Long max = DDS_LENGTH_UNLIMITED,
                                     DDS_SampleStateMask ss = DDS_ANY_SAMPLE_STATE, DDS_ViewStateMask vs = DDS_ANY_VIEW_STATE,
                                     DDS_InstanceStateMask is = DDS_ANY_INSTANCE_STATE,
                                     VESK_InstanceSelection sel = VESK_ALL_INSTANCES,
                                     const DDS_InstanceHandle_t *h = nullptr, DDS_ReadCondition *cond = nullptr)
{
    // The entries are appended to out, which is not cleared first, so a caller that polls has to
    // clear it between calls.
    void **samples = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    DDS_ReturnCode_t rc = DDS_DataReader_read_or_take_untypedI(r, take ? 1 : 0, &samples, &infos, max, ss, vs, is, sel,
                                                               h, cond);
    // With no data or an error there is no loan to give back, and out is left as it was.
    if (rc != DDS_RETCODE_OK) return rc;
    for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
        Taken t{};
        t.info = *DDS_SampleInfoSeq_get_reference(&infos, i);
        t.has_sample = samples[i] != nullptr;
        // The copy has to be made before the loan is returned, since the sample's memory belongs
        // to the reader.
        if (t.has_sample) t.sample = *static_cast<KeyedSample *>(samples[i]);
        out.push_back(t);
    }
    return DDS_DataReader_return_loan_untypedI(r, samples, &infos);
}

class DdsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        factory = DDS_DomainParticipantFactory_get_instance();
        ASSERT_NE(factory, nullptr);
        domain = testsupport::next_domain_id();
        // Both codecs must be filled before participant() is called, because it registers them
        // from these members.
        keyed_codec.keyed = true;
        keyed_codec.type_bytes = idl_type_bytes(true);
        plain_codec.keyed = false;
        plain_codec.type_bytes = idl_type_bytes(false);
    }
    void TearDown() override
    {
        // Contained entities go first, as a participant that still has some cannot be deleted.
        // EXPECT rather than ASSERT lets the loop go on to the remaining participants after a
        // failure.
        for (auto *p : participants) {
            EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(p), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, p), DDS_RETCODE_OK);
        }
    }

    // A negative dom means the test's own domain, so 0 can still be asked for explicitly. Returns
    // null when creation fails, without failing the test, so the caller has to check.
    DDS_DomainParticipant *participant(const char *name = nullptr, bool disabled = false, int dom = -1)
    {
        DDS_DomainParticipantQos q = DDS_DomainParticipantQos_INITIALIZER;
        DDS_DomainParticipantFactory_get_default_participant_qos(factory, &q);
        if (name != nullptr) DDS_EntityNameQosPolicy_set_name(&q.participant_name, name);
        DDS_DomainParticipant *p =
            disabled ? DDS_DomainParticipantFactory_create_participant_disabled(factory, dom < 0 ? domain : dom, &q, nullptr, 0)
                     : DDS_DomainParticipantFactory_create_participant(factory, dom < 0 ? domain : dom, &q, nullptr, 0);
        DDS_DomainParticipantQos_finalize(&q);
        if (p != nullptr) {
            // Recorded before the codecs are registered, so TearDown deletes the participant even
            // if a registration fails.
            participants.push_back(p);
            VESK_TypeCodec kc = make_codec(&keyed_codec), pc = make_codec(&plain_codec);
            EXPECT_EQ(DDS_DomainParticipant_register_type_codecI(p, "VeskTest::Keyed", &kc), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_DomainParticipant_register_type_codecI(p, "VeskTest::Plain", &pc), DDS_RETCODE_OK);
        }
        return p;
    }

    // The QoS is returned by value along with whatever it holds, and the caller must finalize it
    // once the entity is created, as writer() does.
    static DDS_DataWriterQos reliable_writer_qos(DDS_DomainParticipant *p)
    {
        DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
        DDS_DomainParticipant_get_default_datawriter_qos(p, &q);
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        return q;
    }

    static DDS_DataReaderQos reliable_reader_qos(DDS_DomainParticipant *p)
    {
        DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
        DDS_DomainParticipant_get_default_datareader_qos(p, &q);
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        return q;
    }

    // Without a publisher the participant's implicit one is used.
    DDS_DataWriter *writer(DDS_DomainParticipant *p, DDS_Topic *t, DDS_Publisher *pub = nullptr)
    {
        DDS_DataWriterQos q = reliable_writer_qos(p);
        DDS_DataWriter *w = DDS_Publisher_create_datawriter(pub ? pub : DDS_DomainParticipant_get_implicit_publisher(p), t,
                                                            &q, nullptr, 0);
        DDS_DataWriterQos_finalize(&q);
        return w;
    }

    DDS_DataReader *reader(DDS_DomainParticipant *p, DDS_Topic *t, DDS_Subscriber *sub = nullptr,
                           const DDS_DataReaderListener *l = nullptr, DDS_StatusMask mask = 0)
    {
        DDS_DataReaderQos q = reliable_reader_qos(p);
        DDS_DataReader *r = DDS_Subscriber_create_datareader(sub ? sub : DDS_DomainParticipant_get_implicit_subscriber(p),
                                                             DDS_Topic_as_topicdescription(t), &q, l, mask);
        DDS_DataReaderQos_finalize(&q);
        return r;
    }

    // A KEEP_ALL reader whose history holds at most max_bytes of serialized samples (the value as
    // the property takes it, valid or not); null when its creation fails.
    DDS_DataReader *bytes_bounded_reader(DDS_DomainParticipant *p, DDS_Topic *t, const std::string &max_bytes,
                                         bool reliable = true, bool keep_last = false)
    {
        DDS_DataReaderQos q = reliable_reader_qos(p);
        // These two switches override what reliable_reader_qos set. With keep_last the depth stays
        // at the participant's default.
        if (!reliable) q.reliability.kind = DDS_BEST_EFFORT_RELIABILITY_QOS;
        if (keep_last) q.history.kind = DDS_KEEP_LAST_HISTORY_QOS;
        // The final false keeps the property local, so it is not propagated through discovery.
        EXPECT_EQ(DDS_PropertyQosPolicyHelper_add_property(&q.property, "dds.data_reader.history.max_bytes",
                                                           max_bytes.c_str(), DDS_BOOLEAN_FALSE),
                  DDS_RETCODE_OK);
        DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(p),
                                                             DDS_Topic_as_topicdescription(t), &q, nullptr, 0);
        DDS_DataReaderQos_finalize(&q);
        return r;
    }

    // What a reader holds (read, not taken) once it holds n samples and a while has passed in
    // which a store past a bound would have come.
    static std::vector<Taken> held_at(DDS_DataReader *r, size_t n)
    {
        std::vector<Taken> held;
        EXPECT_TRUE(wait_until([&] {
            // A read leaves the samples in the reader, so each poll returns them again. Without
            // the clear, a reader holding one sample would show two entries after the second poll
            // and satisfy n = 2 wrongly.
            held.clear();
            read_or_take(r, false, held);
            return held.size() >= n;
        })) << held.size() << " held";
        // The wait above ends as soon as n samples are there; this pause lets a surplus one
        // arrive, so that the second read shows it. After a timeout the failure is recorded and
        // the function still returns what is held.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        held.clear();
        read_or_take(r, false, held);
        return held;
    }

    // Waits for at least n matches: with two readers matched, n = 1 passes. n = 0 is true at once,
    // so this cannot be used to wait for a reader to go away.
    static bool matched(DDS_DataWriter *w, int n)
    {
        return wait_until([&] {
            DDS_PublicationMatchedStatus st{};
            DDS_DataWriter_get_publication_matched_status(w, &st);
            return st.current_count >= n;
        });
    }

    static bool matched(DDS_DataReader *r, int n) { return testsupport::reader_matched(r, n); }

    DDS_DomainParticipantFactory *factory = nullptr;
    int domain = 0;
    // Participants are registered with codecs made from the addresses of these members. They
    // outlive the participants, which TearDown deletes before the fixture object is destroyed.
    Codec keyed_codec, plain_codec;
    std::vector<DDS_DomainParticipant *> participants;
};

} // namespace vesktest
