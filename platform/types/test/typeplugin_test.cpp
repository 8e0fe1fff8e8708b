// The interpreted type plug-in: a record for a type code, attached like a registered type, used to
// serialise, deserialise, key and pool native samples.
#include <gtest/gtest.h>

#include <vector>

#include "tc_builder.h"
#include "vesk/types/typeplugin.h"

using namespace tctest;

namespace {

// The C layout of P::Keyed (typecode.h rules).
struct Keyed {
    // Members must keep the order and types of the type code built in the test, because samples
    // from the plug-in are cast to this struct.
    DDS_Long id;
    char *text;
    // Null means absent; a present value lives in an allocation of its own.
    DDS_Long *opt; // optional
};

TEST(TypePluginTest, InterpretedRecordDrivesNativeSamples)
{
    Pool pool;
    const DDS_TypeCode *tc = pool.st("P::Keyed", DDS_EXTENSIBLE_EXTENSIBILITY,
                                     {{"id", &DDS_g_tc_long, KEY}, {"text", pool.str()}, {"opt", &DDS_g_tc_long, OPT}});
    PRESTypePlugin *plugin = PRESTypePlugin_newInterpreted(tc, "P::Keyed");
    ASSERT_TRUE(plugin);
    // The original is deleted straight after copying, so all later calls run on the copy and would
    // expose anything it still shared with the original.
    PRESTypePlugin *copy = PRESTypePlugin_copy(plugin);
    PRESTypePlugin_delete(plugin);
    plugin = copy;
    EXPECT_STREQ(plugin->endpointTypeName, "P::Keyed");

    PRESTypePluginParticipantInfo pinfo = {0, "p"};
    // Attaching goes from participant to endpoint: pd is needed to attach the endpoint, and the
    // calls on samples and keys then take ep.
    PRESTypePluginParticipantData pd = plugin->onParticipantAttached(nullptr, &pinfo, DDS_BOOLEAN_TRUE, nullptr, tc);
    ASSERT_TRUE(pd);
    PRESTypePluginEndpointInfo einfo = {PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER, 0, 1, 10};
    PRESTypePluginEndpointData ep = plugin->onEndpointAttached(pd, &einfo, DDS_BOOLEAN_TRUE, nullptr);
    ASSERT_TRUE(ep);
    EXPECT_EQ(plugin->getKeyKindFnc(ep), PRES_TYPEPLUGIN_USER_KEY);
    // Guards the casts below: the size worked out from the type code must equal the compiler's.
    // With 8-byte pointers that is 4 + 4 padding + 8 + 8 = 24.
    EXPECT_EQ(QELXCdrInterpreter_get_sample_size(PRESTypePluginDefaultEndpointData_getPrograms(ep)), sizeof(Keyed));

    void *raw = nullptr;
    ASSERT_TRUE(plugin->createSampleFnc(ep, &raw));
    Keyed *k = static_cast<Keyed *>(raw);
    k->id = 41;
    // The test never frees the string or the optional value itself; they go with the sample to
    // destroySampleFnc.
    k->text = DDS_String_dup("plug-in");
    k->opt = static_cast<DDS_Long *>(malloc(sizeof(DDS_Long)));
    *k->opt = 9;

    DDS_UnsignedLong size = plugin->getSerializedSampleSizeFnc(ep, DDS_BOOLEAN_TRUE, QEL_CDR_ENCAPSULATION_ID_D_CDR2_LE, 0, k);
    // The encapsulation header alone takes 4 bytes. Here the whole is 32: header 4, length prefix
    // 4, id 4, string 4 + 8, presence flag 1, padding 3, optional value 4.
    ASSERT_GT(size, 4u);
    std::vector<char> buf(size);
    QELCdrStream out;
    QELCdrStream_init(&out, buf.data(), size);
    ASSERT_TRUE(plugin->serializeFnc(ep, k, &out, DDS_BOOLEAN_TRUE, QEL_CDR_ENCAPSULATION_ID_D_CDR2_LE, DDS_BOOLEAN_TRUE, nullptr));
    // The size calculation and the serialiser must agree to the byte, as callers allocate by the
    // former.
    EXPECT_EQ(out.position, size);

    QELCdrStream in;
    QELCdrStream_init(&in, buf.data(), size);
    void *back = nullptr;
    // Starts as true so that the false expected below proves the call wrote it.
    DDS_Boolean drop = DDS_BOOLEAN_TRUE;
    ASSERT_TRUE(plugin->deserializeFnc(ep, &back, &drop, &in, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE, nullptr));
    EXPECT_FALSE(drop);
    Keyed *b = static_cast<Keyed *>(back);
    EXPECT_EQ(b->id, 41);
    EXPECT_STREQ(b->text, "plug-in");
    ASSERT_TRUE(b->opt);
    EXPECT_EQ(*b->opt, 9);

    DDS_KeyHash_t h1, h2;
    ASSERT_TRUE(plugin->instanceToKeyHashFnc(ep, &h1, k));
    // Rewound because deserialising has moved the position; both hashes must match, whether taken
    // from the native or the serialised sample.
    QELCdrStream_init(&in, buf.data(), size);
    ASSERT_TRUE(plugin->serializedSampleToKeyHashFnc(ep, &in, &h2, DDS_BOOLEAN_TRUE, nullptr));
    EXPECT_EQ(0, memcmp(h1.value, h2.value, 16));
    // 41 as a big-endian long is 0, 0, 0, 41, so the value lands in byte 3.
    EXPECT_EQ(h1.value[3], 41) << "big-endian key, padded";

    // key holders and key-only serialisation
    void *kh = nullptr;
    void *key = plugin->getKeyFnc(ep, &kh);
    ASSERT_TRUE(plugin->instanceToKeyFnc(ep, key, k));
    EXPECT_EQ(static_cast<Keyed *>(key)->id, 41);
    plugin->returnKeyFnc(ep, key, kh);

    // a pooled sample comes back without its optional members
    void *sh = nullptr;
    void *pooled = plugin->getSampleFnc(ep, &sh);
    ASSERT_TRUE(plugin->copySampleFnc(ep, pooled, k));
    plugin->returnSampleFnc(ep, pooled, sh);
    void *again = plugin->getSampleFnc(ep, &sh);
    // Getting the same pointer back shows the sample was reused, which gives the null check below
    // its meaning: the copy had set opt.
    EXPECT_EQ(again, pooled);
    EXPECT_EQ(static_cast<Keyed *>(again)->opt, nullptr);
    plugin->returnSampleFnc(ep, again, sh);

    // The text member has no bound, so neither has the sample; the key is only the long id, 4
    // bytes without encapsulation.
    EXPECT_EQ(plugin->getSerializedSampleMaxSizeFnc(ep, DDS_BOOLEAN_TRUE, QEL_CDR_ENCAPSULATION_ID_D_CDR2_LE, 0),
              QEL_CDR_MAX_SERIALIZED_SIZE_UNBOUNDED);
    EXPECT_EQ(plugin->getSerializedKeyMaxSizeFnc(ep, DDS_BOOLEAN_FALSE, QEL_CDR_ENCAPSULATION_ID_CDR2_LE, 0), 4u);

    // truncated input fails and allocates nothing for the caller
    QELCdrStream_init(&in, buf.data(), size - 3);
    void *none = nullptr;
    EXPECT_FALSE(plugin->deserializeFnc(ep, &none, &drop, &in, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE, nullptr));
    EXPECT_EQ(none, nullptr);

    // Teardown runs in reverse: samples while the endpoint exists, the endpoint before its
    // participant, and the record last because its functions do the work.
    plugin->destroySampleFnc(ep, back);
    plugin->destroySampleFnc(ep, raw);
    plugin->onEndpointDetached(ep);
    plugin->onParticipantDetached(pd);
    PRESTypePlugin_delete(plugin);
}

} // namespace

namespace {

// Primitive arrays on a stream: octets are copied as they are, whatever room the stream has; a
// stream without a buffer only counts; a write or read past the end fails as an overflow and
// leaves the position where it was.
TEST(CdrStreamTest, PrimitiveArraysOfOctetsFitOverflowOrCount)
{
    const std::vector<DDS_Octet> data = {1, 2, 3, 4, 5, 6, 7};
    const struct {
        DDS_UnsignedLong start; // position before the array
        DDS_UnsignedLong room;  // bytes of the buffer; 0: no buffer
        // With 7 octets, start 1 and room 8 fit exactly, while 5 + 7 = 12 overruns 11. In the last
        // case the start is already past the end, where an unsigned room minus start would wrap to
        // a huge value.
        bool ok;
    } cases[] = {{0, 0, true}, {3, 0, true}, {0, 7, true}, {1, 8, true}, {0, 6, false}, {5, 11, false}, {9, 8, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " room " << c.room);
        std::vector<char> buf(c.room, 0);
        QELCdrStream out;
        QELCdrStream_init(&out, c.room == 0 ? nullptr : buf.data(), c.room);
        out.position = c.start;
        EXPECT_EQ(static_cast<bool>(QELCdrStream_serializePrimitiveArray(&out, data.data(), 7, DDS_TK_OCTET)), c.ok);
        EXPECT_EQ(out.position, c.ok ? c.start + 7 : c.start);
        if (!c.ok) {
            EXPECT_EQ(out.status, QEL_CDR_STREAM_STATUS_OVERFLOW);
        }
        // A counting stream stored nothing, so there is nothing to read back.
        if (c.room == 0) continue;
        std::vector<DDS_Octet> back(7, 0);
        QELCdrStream in;
        QELCdrStream_init(&in, buf.data(), c.room);
        in.position = c.start;
        EXPECT_EQ(static_cast<bool>(QELCdrStream_deserializePrimitiveArray(&in, back.data(), 7, DDS_TK_OCTET)), c.ok);
        if (c.ok) {
            EXPECT_EQ(back, data);
            EXPECT_EQ(in.position, c.start + 7);
        } else {
            EXPECT_EQ(in.status, QEL_CDR_STREAM_STATUS_OVERFLOW);
        }
    }
}

} // namespace
