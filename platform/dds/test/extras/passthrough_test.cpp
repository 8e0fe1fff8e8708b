// Pass-through: serialized samples forwarded unchanged between domains, the deserialize switch.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "forwarder.hpp"

namespace {

// Runs samples through a two-domain Pipeline and checks that serialized bytes, key hashes and
// loans survive the trip. Samples written to src arrive at the reader in; from there forward_once
// passes them on for drain_sink to collect, or a test takes them from in directly. Setup comes
// first, then deserialize is cleared before serialized samples are taken, and teardown comes last.
// Serialized loans go back through the untyped return call, which lets later takes reuse their
// memory.
TEST(Passthrough, SerializedSamplesCrossDomainsUnchanged)
{
    fwdtest::Pipeline p;
    const int da = testsupport::next_domain_id(), db = testsupport::next_domain_id();
    ASSERT_TRUE(p.setup(da, db, testsupport::unique_topic_name("pt")));

    // Switch off: the loaned samples are serialized.
    p.deserialize = 0;
    // Asks the reader itself, so this checks that the changed field reaches it.
    EXPECT_FALSE(DDS_DataReader_get_deserialize_flagI(p.in));
    for (int i = 1; i <= 50; i++) {
        vesktest::KeyedSample s = vesktest::keyed(i, ("text" + std::to_string(i)).c_str(), i * 3);
        ASSERT_EQ(DDS_DataWriter_write_untypedI(p.src, &s, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    }
    int forwarded = 0;
    ASSERT_TRUE(vesktest::wait_until([&] {
        // One call may move just part of the fifty samples, so the counts are added up across
        // polls.
        forwarded += p.forward_once(true);
        return forwarded >= 50;
    }));
    std::vector<vesktest::KeyedSample> got;
    ASSERT_TRUE(vesktest::wait_until([&] {
        p.drain_sink(&got);
        return got.size() >= 50;
    }));
    // The wait ends at fifty or more; the exact count then catches duplicates.
    ASSERT_EQ(got.size(), 50u);
    for (size_t i = 0; i < got.size(); i++) {
        // Checks order as well as content: index 0 must hold id 1, value 3 and "text1", and index
        // 49 must hold id 50, value 150 and "text50".
        EXPECT_EQ(got[i].id, (int)i + 1);
        EXPECT_EQ(got[i].value, 3 * ((int)i + 1));
        EXPECT_EQ(std::string(got[i].text), "text" + std::to_string(i + 1));
    }

    // The serialized bytes are the writer's own: header and body as sent.
    vesktest::KeyedSample s = vesktest::keyed(7, "raw", 1);
    // forward_once is not called for this sample, so it stays in the first domain's reader for the
    // serialized take below.
    ASSERT_EQ(DDS_DataWriter_write_untypedI(p.src, &s, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    VESK_SerializedSample **ser = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    ASSERT_TRUE(vesktest::wait_until([&] {
        return DDS_DataReader_read_or_take_serializedI(p.in, DDS_BOOLEAN_TRUE, &ser, &infos, 1, DDS_ANY_SAMPLE_STATE,
                                                       DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, nullptr) == DDS_RETCODE_OK;
    }));
    ASSERT_NE(ser[0]->bytes, nullptr);
    VESK_Bytes direct{nullptr, 0};
    DDS_Octet kh[16];
    VESK_TypeCodec c = vesktest::make_codec(&p.codec);
    // Serializes the same sample locally for comparison. XCDR2 is tried just when the first
    // encoding fails, and whichever succeeds fills both direct and kh.
    ASSERT_TRUE(c.serialize(c.codec_data, &s, VESK_CODEC_XCDR, DDS_BOOLEAN_FALSE, &direct, kh) ||
                c.serialize(c.codec_data, &s, VESK_CODEC_XCDR2, DDS_BOOLEAN_FALSE, &direct, kh));
    EXPECT_EQ(ser[0]->length, direct.length);
    EXPECT_EQ(memcmp(ser[0]->key_hash, kh, 16), 0);
    // The codec allocated this buffer and the caller frees it, whereas the bytes in ser belong to
    // the loan and go back with it.
    free(direct.data);
    DDS_DataReader_return_loan_untypedI(p.in, reinterpret_cast<void **>(ser), &infos);

    // Switch on: decoded samples again.
    p.deserialize = 1;
    EXPECT_TRUE(DDS_DataReader_get_deserialize_flagI(p.in));
    // Same sample, same reader: after the switch, the ordinary typed take must deliver it decoded.
    ASSERT_EQ(DDS_DataWriter_write_untypedI(p.src, &s, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    std::vector<vesktest::Taken> taken;
    ASSERT_TRUE(vesktest::wait_until([&] {
        vesktest::read_or_take(p.in, true, taken);
        return !taken.empty();
    }));
    EXPECT_EQ(taken[0].sample.id, 7);
    EXPECT_STREQ(taken[0].sample.text, "raw");
    p.teardown();
}

// Serialized samples keep their bytes whatever their size: a small one shares its record's pooled
// block, a larger one has a pooled block of its own, and the largest are not pooled at all.
TEST(Passthrough, SerializedSamplesOfEverySizeKeepTheirBytes)
{
    fwdtest::Pipeline p;
    const int da = testsupport::next_domain_id(), db = testsupport::next_domain_id();
    ASSERT_TRUE(p.setup(da, db, testsupport::unique_topic_name("ptsize")));
    p.deserialize = 0;
    const vesktest::KeyedSample s = vesktest::keyed(3, "sized", 9);
    VESK_Bytes sample{nullptr, 0};
    DDS_Octet kh[16];
    VESK_TypeCodec c = vesktest::make_codec(&p.codec);
    // Serialized once and used as the start of every payload, so the key and the expected key hash
    // stay the same for all sizes.
    ASSERT_TRUE(c.serialize(c.codec_data, &s, VESK_CODEC_XCDR, DDS_BOOLEAN_FALSE, &sample, kh));
    // Starts with the bare sample, then moves closely around 896 and on to large payloads. Lengths
    // such as 893 and 70001 are not multiples of four and must still come back exactly.
    for (const uint32_t size : {sample.length, 893u, 896u, 897u, 1021u, 5000u, 65536u, 70001u}) {
        // The sample's own bytes, then bytes that differ with the size.
        std::vector<uint8_t> bytes(size);
        memcpy(bytes.data(), sample.data, sample.length);
        // Position and size both enter the fill, so bytes left from another round do not match: at
        // i = 200, size 893 gives 245 and size 896 gives 248.
        for (uint32_t i = sample.length; i < size; i++) bytes[i] = (uint8_t)(i * 7 + size);
        DDS_WriteParams_t params = DDS_WRITEPARAMS_DEFAULT;
        ASSERT_EQ(DDS_DataWriter_write_serializedI(p.src, bytes.data(), size, &params), DDS_RETCODE_OK) << size;
        VESK_SerializedSample **ser = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        ASSERT_TRUE(vesktest::wait_until([&] {
            // Takes one sample and returns its loan within the round, so the next size can meet
            // memory that has just been used.
            return DDS_DataReader_read_or_take_serializedI(p.in, DDS_BOOLEAN_TRUE, &ser, &infos, 1, DDS_ANY_SAMPLE_STATE,
                                                           DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, nullptr) == DDS_RETCODE_OK;
        })) << size;
        ASSERT_NE(ser[0]->bytes, nullptr) << size;
        EXPECT_EQ(ser[0]->length, size);
        EXPECT_EQ(memcmp(ser[0]->bytes, bytes.data(), size), 0) << size;
        EXPECT_EQ(memcmp(ser[0]->key_hash, kh, 16), 0) << size;
        DDS_DataReader_return_loan_untypedI(p.in, reinterpret_cast<void **>(ser), &infos);
    }
    free(sample.data);
    p.teardown();
}

// Loan blocks and serialized-sample records are reused once given back: each take holds only its
// own samples (a record that carried data before carries none for a dispose), and loans held at
// the same time stay apart.
TEST(Passthrough, ReusedLoansHoldOnlyTheirOwnSamples)
{
    fwdtest::Pipeline p;
    ASSERT_TRUE(p.setup(testsupport::next_domain_id(), testsupport::next_domain_id(), testsupport::unique_topic_name("pr")));
    p.deserialize = 0;
    // True means a loan was handed out and has to be returned; false covers having no data yet,
    // which lets the waits below poll with it.
    auto take = [&](DDS_Long max, VESK_SerializedSample ***ser, DDS_SampleInfoSeq *infos) {
        return DDS_DataReader_read_or_take_serializedI(p.in, DDS_BOOLEAN_TRUE, ser, infos, max, DDS_ANY_SAMPLE_STATE,
                                                       DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, nullptr) == DDS_RETCODE_OK;
    };
    // Copies all 16 bytes with an explicit length, because a hash may contain zeros, and the copy
    // outlives the loan.
    auto hash = [](const VESK_SerializedSample *s) { return std::string(reinterpret_cast<const char *>(s->key_hash), 16); };

    // Data of three instances, one sample per loan.
    for (int i = 1; i <= 3; i++) {
        vesktest::KeyedSample s = vesktest::keyed(i, "data", i);
        ASSERT_EQ(DDS_DataWriter_write_untypedI(p.src, &s, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    }
    std::set<std::string> hashes;
    // A poll holds at most one loan and returns it before the next, which gives the reader the
    // chance to reuse the block. Three different hashes mean all three instances arrived.
    ASSERT_TRUE(vesktest::wait_until([&] {
        VESK_SerializedSample **ser = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (take(1, &ser, &infos)) {
            EXPECT_EQ(DDS_SampleInfoSeq_get_length(&infos), 1);
            EXPECT_TRUE(DDS_SampleInfoSeq_get_reference(&infos, 0)->valid_data);
            EXPECT_NE(ser[0]->bytes, nullptr);
            hashes.insert(hash(ser[0]));
            DDS_DataReader_return_loan_untypedI(p.in, reinterpret_cast<void **>(ser), &infos);
        }
        return hashes.size() == 3;
    }));

    // A dispose: the reused record has no data, only the instance's key hash.
    vesktest::KeyedSample two = vesktest::keyed(2, "data", 2);
    ASSERT_EQ(DDS_DataWriter_dispose_untypedI(p.src, &two, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    VESK_SerializedSample **ser = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    ASSERT_TRUE(vesktest::wait_until([&] { return take(10, &ser, &infos); }));
    // All the data was taken above, so although up to ten are allowed, the dispose must come
    // alone.
    ASSERT_EQ(DDS_SampleInfoSeq_get_length(&infos), 1);
    EXPECT_FALSE(DDS_SampleInfoSeq_get_reference(&infos, 0)->valid_data);
    EXPECT_EQ(DDS_SampleInfoSeq_get_reference(&infos, 0)->instance_state, DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE);
    EXPECT_EQ(ser[0]->bytes, nullptr);
    EXPECT_EQ(ser[0]->length, 0u);
    // Without data the key hash is what identifies the instance, and it must match one seen with
    // the data.
    EXPECT_EQ(hashes.count(hash(ser[0])), 1u);
    DDS_DataReader_return_loan_untypedI(p.in, reinterpret_cast<void **>(ser), &infos);

    // Two loans held at once, then larger takes from the reused blocks.
    for (int i = 4; i <= 7; i++) {
        vesktest::KeyedSample s = vesktest::keyed(i, "more", i);
        ASSERT_EQ(DDS_DataWriter_write_untypedI(p.src, &s, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    }
    VESK_SerializedSample **first = nullptr, **second = nullptr;
    DDS_SampleInfoSeq first_infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO, second_infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    ASSERT_TRUE(vesktest::wait_until([&] { return take(1, &first, &first_infos); }));
    // Copied before the second take, so that the later comparison shows whether that take
    // overwrote the record still on loan.
    const std::string first_hash = hash(first[0]);
    ASSERT_TRUE(vesktest::wait_until([&] { return take(1, &second, &second_infos); }));
    // Neither loan has been returned yet, so both the pointer blocks and the records inside them
    // must be distinct.
    EXPECT_NE(first, second);
    EXPECT_NE(first[0], second[0]);
    EXPECT_EQ(hash(first[0]), first_hash);
    std::set<std::string> later = {first_hash, hash(second[0])};
    EXPECT_EQ(later.size(), 2u);
    DDS_DataReader_return_loan_untypedI(p.in, reinterpret_cast<void **>(first), &first_infos);
    DDS_DataReader_return_loan_untypedI(p.in, reinterpret_cast<void **>(second), &second_infos);
    ASSERT_TRUE(vesktest::wait_until([&] {
        if (take(10, &ser, &infos)) {
            for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
                EXPECT_TRUE(DDS_SampleInfoSeq_get_reference(&infos, i)->valid_data);
                EXPECT_NE(ser[i]->bytes, nullptr);
                // The earlier hashes belong to ids 1 to 3 and these samples to ids 4 to 7, so a
                // match would mean a reused record kept its old key hash.
                EXPECT_EQ(hashes.count(hash(ser[i])), 0u);
                later.insert(hash(ser[i]));
            }
            DDS_DataReader_return_loan_untypedI(p.in, reinterpret_cast<void **>(ser), &infos);
        }
        // Two hashes came from the held loans and two are still to come, in one take or in
        // several; the check after the wait rules out extra ones.
        return later.size() >= 4;
    }));
    EXPECT_EQ(later.size(), 4u);
    p.teardown();
}

} // namespace
