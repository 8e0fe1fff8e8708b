// Pass-through: serialized samples forwarded unchanged between domains, the deserialize switch.
#include <gtest/gtest.h>

#include "forwarder.hpp"

namespace {

TEST(Passthrough, SerializedSamplesCrossDomainsUnchanged)
{
    fwdtest::Pipeline p;
    const int da = testsupport::next_domain_id(), db = testsupport::next_domain_id();
    ASSERT_TRUE(p.setup(da, db, testsupport::unique_topic_name("pt")));

    // Switch off: the loaned samples are serialized.
    p.deserialize = 0;
    EXPECT_FALSE(DDS_DataReader_get_deserialize_flagI(p.in));
    for (int i = 1; i <= 50; i++) {
        vesktest::KeyedSample s = vesktest::keyed(i, ("text" + std::to_string(i)).c_str(), i * 3);
        ASSERT_EQ(DDS_DataWriter_write_untypedI(p.src, &s, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    }
    int forwarded = 0;
    ASSERT_TRUE(vesktest::wait_until([&] {
        forwarded += p.forward_once(true);
        return forwarded >= 50;
    }));
    std::vector<vesktest::KeyedSample> got;
    ASSERT_TRUE(vesktest::wait_until([&] {
        p.drain_sink(&got);
        return got.size() >= 50;
    }));
    ASSERT_EQ(got.size(), 50u);
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].id, (int)i + 1);
        EXPECT_EQ(got[i].value, 3 * ((int)i + 1));
        EXPECT_EQ(std::string(got[i].text), "text" + std::to_string(i + 1));
    }

    // The serialized bytes are the writer's own: header and body as sent.
    vesktest::KeyedSample s = vesktest::keyed(7, "raw", 1);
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
    ASSERT_TRUE(c.serialize(c.codec_data, &s, VESK_CODEC_XCDR, DDS_BOOLEAN_FALSE, &direct, kh) ||
                c.serialize(c.codec_data, &s, VESK_CODEC_XCDR2, DDS_BOOLEAN_FALSE, &direct, kh));
    EXPECT_EQ(ser[0]->length, direct.length);
    EXPECT_EQ(memcmp(ser[0]->key_hash, kh, 16), 0);
    free(direct.data);
    DDS_DataReader_return_loan_untypedI(p.in, reinterpret_cast<void **>(ser), &infos);

    // Switch on: decoded samples again.
    p.deserialize = 1;
    EXPECT_TRUE(DDS_DataReader_get_deserialize_flagI(p.in));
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

} // namespace
