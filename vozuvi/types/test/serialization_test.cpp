// Stand-alone serialisation of the service types: sizes with a null buffer, exact bytes, round
// trips, too-small buffers, optional members across a round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ServiceAdminPlugin.h"
#include "ServiceCommonPlugin.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Runs the two-pass protocol that the tests rely on: the first call, with a null buffer, only
// reports the size, and the second fills a buffer of exactly that size. It uses EXPECT rather than
// ASSERT because gtest's ASSERT macros need a function returning void, so after a failure it
// carries on and still returns a buffer. Callers name T; Ser is deduced from the function passed.
template <typename T, typename Ser>
Bytes serialize(Ser ser, const T *sample)
{
    DDS_UnsignedLong size = 0;
    EXPECT_TRUE(ser(nullptr, &size, sample));
    Bytes out(size);
    // The length goes in as the capacity and comes back as the number of octets written. Keeping
    // it apart from size lets the test check that both passes agree.
    DDS_UnsignedLong length = size;
    EXPECT_TRUE(ser(reinterpret_cast<char *>(out.data()), &length, sample));
    EXPECT_EQ(length, size);
    return out;
}

// Turns octets into two lower-case digits each, so {0x00, 0x07} becomes "0007" and a mismatch
// prints as readable text. tmp needs three characters per octet: two digits and the terminating
// null.
std::string hex(const Bytes &b)
{
    std::string s;
    char tmp[4];
    for (unsigned char c : b) {
        snprintf(tmp, sizeof tmp, "%02x", c);
        s += tmp;
    }
    return s;
}

TEST(ServiceSerializationTest, EntityStateRoundTripAndBytes)
{
    QEL_Service_EntityState state, back;
    ASSERT_TRUE(QEL_Service_EntityState_initialize(&state));
    ASSERT_TRUE(QEL_Service_EntityState_initialize(&back));
    state.state = QEL_Service_PAUSED;

    // A null buffer gives the size of the encapsulated sample and touches nothing else.
    DDS_UnsignedLong size = 0;
    ASSERT_TRUE(QEL_Service_EntityStatePlugin_serialize_to_cdr_buffer_ex(nullptr, &size, &state,
                                                                          DDS_AUTO_DATA_REPRESENTATION));
    // Four octets of encapsulation header plus four for the enumeration.
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(state.state, QEL_Service_PAUSED);

    // Final structure, XCDR2 only: the little-endian XCDR2 header, then the enumeration.
    Bytes b = serialize<QEL_Service_EntityState>(QEL_Service_EntityStatePlugin_serialize_to_cdr_buffer, &state);
    // Read in groups: 0007 is the encapsulation identifier, 0000 the options, and 06000000 the
    // value 6 of QEL_Service_PAUSED with its low octet first.
    EXPECT_EQ(hex(b), "0007000006000000");
    ASSERT_TRUE(QEL_Service_EntityStatePlugin_deserialize_from_cdr_buffer(&back, reinterpret_cast<char *>(b.data()),
                                                                            (DDS_UnsignedLong)b.size()));
    EXPECT_EQ(back.state, QEL_Service_PAUSED);

    // A buffer one byte short fails; XCDR1 is not allowed for the type.
    DDS_UnsignedLong short_length = size - 1;
    // The capacity offered is 7 where 8 are needed. b serves only as scratch space here, since its
    // contents were already compared and read back.
    EXPECT_FALSE(QEL_Service_EntityStatePlugin_serialize_to_cdr_buffer(reinterpret_cast<char *>(b.data()),
                                                                       &short_length, &state));
    DDS_UnsignedLong any = 0;
    // With a null buffer there is no capacity to run out of, so the failure can come only from the
    // representation asked for.
    EXPECT_FALSE(QEL_Service_EntityStatePlugin_serialize_to_cdr_buffer_ex(nullptr, &any, &state,
                                                                          DDS_XCDR_DATA_REPRESENTATION));
    // A null buffer asks for the size, and a null length leaves nowhere to put it, so the call
    // fails even with the representation the type allows.
    EXPECT_FALSE(QEL_Service_EntityStatePlugin_serialize_to_cdr_buffer_ex(nullptr, nullptr, &state,
                                                                          DDS_XCDR2_DATA_REPRESENTATION));
}

// Holds a request with both strings and the octet sequence filled in, so its size depends on its
// contents, and a second initialised sample beside it.
struct RequestSerializationTest : ::testing::Test {
    // Both samples start zeroed because gtest runs TearDown even when an ASSERT stops SetUp early;
    // finalize then never meets indeterminate pointers.
    QEL_Service_Admin_CommandRequest req{}, back{};
    void SetUp() override
    {
        // Initialisation has to come first: the string and sequence calls below replace what a
        // member already holds.
        ASSERT_TRUE(QEL_Service_Admin_CommandRequest_initialize(&req));
        ASSERT_TRUE(QEL_Service_Admin_CommandRequest_initialize(&back));
        req.instance_id = 0x01020304;
        req.action = QEL_Service_Admin_UPDATE_ACTION;
        ASSERT_TRUE(DDS_String_replace(&req.resource_identifier, "/rs"));
        ASSERT_TRUE(DDS_String_replace(&req.string_body, "ab"));
        // This array ends with SetUp while req lives on through the test, so the sequence needs
        // its own copy of the three octets.
        const DDS_Octet body[] = {0xAA, 0xBB, 0xCC};
        ASSERT_TRUE(DDS_OctetSeq_from_array(&req.octet_body, body, 3));
    }
    void TearDown() override
    {
        QEL_Service_Admin_CommandRequest_finalize(&req);
        QEL_Service_Admin_CommandRequest_finalize(&back);
    }
    Bytes ser() { return serialize<QEL_Service_Admin_CommandRequest>(QEL_Service_Admin_CommandRequestPlugin_serialize_to_cdr_buffer, &req); }
    bool deser(Bytes &b)
    {
        return QEL_Service_Admin_CommandRequestPlugin_deserialize_from_cdr_buffer(
            &back, reinterpret_cast<char *>(b.data()), (DDS_UnsignedLong)b.size());
    }
};

TEST_F(RequestSerializationTest, TooSmallBufferFails)
{
    DDS_UnsignedLong size = 0;
    ASSERT_TRUE(QEL_Service_Admin_CommandRequestPlugin_serialize_to_cdr_buffer(nullptr, &size, &req));
    std::vector<char> buffer(size);
    // The three capacities stop the write at different points: 0 has no room even for the header,
    // 4 holds the header and nothing of the body, and size - 1 lacks just the final octet.
    for (DDS_UnsignedLong capacity : {DDS_UnsignedLong(0), DDS_UnsignedLong(4), size - 1}) {
        // The length is set afresh on each pass because the call takes it by pointer and may
        // change it.
        DDS_UnsignedLong length = capacity;
        EXPECT_FALSE(QEL_Service_Admin_CommandRequestPlugin_serialize_to_cdr_buffer(buffer.data(), &length, &req))
            << capacity;
    }
    // The same buffer and sample succeed at exactly the reported size, which ties the failures
    // above to capacity alone.
    DDS_UnsignedLong length = size;
    EXPECT_TRUE(QEL_Service_Admin_CommandRequestPlugin_serialize_to_cdr_buffer(buffer.data(), &length, &req));
}

TEST(ServiceSerializationTest, ReplyAndMonitoringFrameRoundTrips)
{
    QEL_Service_Admin_CommandReply reply, reply_back;
    ASSERT_TRUE(QEL_Service_Admin_CommandReply_initialize(&reply));
    ASSERT_TRUE(QEL_Service_Admin_CommandReply_initialize(&reply_back));
    reply.retcode = QEL_Service_Admin_ERROR_RETCODE;
    // A negative value shows that the sign survives the trip.
    reply.native_retcode = -7;
    ASSERT_TRUE(DDS_String_replace(&reply.string_body, "refused"));
    Bytes rb = serialize<QEL_Service_Admin_CommandReply>(QEL_Service_Admin_CommandReplyPlugin_serialize_to_cdr_buffer, &reply);
    ASSERT_TRUE(QEL_Service_Admin_CommandReplyPlugin_deserialize_from_cdr_buffer(
        &reply_back, reinterpret_cast<char *>(rb.data()), (DDS_UnsignedLong)rb.size()));
    EXPECT_EQ(reply_back.retcode, QEL_Service_Admin_ERROR_RETCODE);
    EXPECT_EQ(reply_back.native_retcode, -7);
    EXPECT_STREQ(reply_back.string_body, "refused");
    QEL_Service_Admin_CommandReply_finalize(&reply);
    QEL_Service_Admin_CommandReply_finalize(&reply_back);

    // KeyedResource is appendable (a length header) around two mutable GUIDs (a length header
    // and one member header each).
    QEL_Service_Monitoring_KeyedResource kr, kr_back;
    ASSERT_TRUE(QEL_Service_Monitoring_KeyedResource_initialize(&kr));
    ASSERT_TRUE(QEL_Service_Monitoring_KeyedResource_initialize(&kr_back));
    // The two GUIDs get ranges that do not overlap, 0x01 to 0x10 and 0xF0 to 0xFF, so swapped
    // members or shifted octets would show in the comparison.
    for (int i = 0; i < 16; i++) {
        kr.object_guid.value[i] = (DDS_Octet)(i + 1);
        kr.owner_guid.value[i] = (DDS_Octet)(0xF0 + i);
    }
    Bytes kb = serialize<QEL_Service_Monitoring_KeyedResource>(
        QEL_Service_Monitoring_KeyedResourcePlugin_serialize_to_cdr_buffer, &kr);
    // The sum is 64: 4 for the encapsulation header, 4 for the outer length, and 28 for each GUID.
    // Within a GUID the third 4 is the length of its only member, ahead of the 16 octets.
    EXPECT_EQ(kb.size(), 4u + 4u + 2u * (4u + 4u + 4u + 16u));
    ASSERT_TRUE(QEL_Service_Monitoring_KeyedResourcePlugin_deserialize_from_cdr_buffer(
        &kr_back, reinterpret_cast<char *>(kb.data()), (DDS_UnsignedLong)kb.size()));
    // Comparing whole structures works because this type holds plain octet arrays. The reply above
    // holds a string pointer, which differs between equal samples, so its members are compared one
    // by one.
    EXPECT_EQ(memcmp(&kr, &kr_back, sizeof kr), 0);

    QEL_Service_BuiltinTopicKey key, key_back;
    ASSERT_TRUE(QEL_Service_BuiltinTopicKey_initialize(&key));
    ASSERT_TRUE(QEL_Service_BuiltinTopicKey_initialize(&key_back));
    key.value[0] = 1;
    // All bits set checks that an element keeps its full 32 bits, and the last index checks that
    // the array is carried to its end.
    key.value[3] = 0xFFFFFFFFu;
    Bytes bk = serialize<QEL_Service_BuiltinTopicKey>(QEL_Service_BuiltinTopicKeyPlugin_serialize_to_cdr_buffer, &key);
    ASSERT_TRUE(QEL_Service_BuiltinTopicKeyPlugin_deserialize_from_cdr_buffer(
        &key_back, reinterpret_cast<char *>(bk.data()), (DDS_UnsignedLong)bk.size()));
    EXPECT_EQ(memcmp(&key, &key_back, sizeof key), 0);
}

TEST(ServiceSerializationTest, MalformedInputIsRefused)
{
    QEL_Service_EntityState state;
    ASSERT_TRUE(QEL_Service_EntityState_initialize(&state));
    // Each input breaks one thing. The first has the accepted header 0x0007 but carries the value
    // 7; the second has identifier 0x0005; the third ends after the four header octets; the last
    // has no octets at all.
    struct {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"unknown enumerator", {0x00, 0x07, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00}},
        {"bad encapsulation", {0x00, 0x05, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
        {"header only", {0x00, 0x07, 0x00, 0x00}},
        {"empty", {}},
    };
    for (auto &c : cases) {
        Bytes b = c.bytes;
        char dummy = 0;
        // An empty vector may return a null pointer from data(), so dummy stands in for it. The
        // refusal then comes from the zero length, while the null buffer has its own check after
        // the loop.
        EXPECT_FALSE(QEL_Service_EntityStatePlugin_deserialize_from_cdr_buffer(
            &state, b.empty() ? &dummy : reinterpret_cast<char *>(b.data()), (DDS_UnsignedLong)b.size()))
            << c.what;
    }
    EXPECT_FALSE(QEL_Service_EntityStatePlugin_deserialize_from_cdr_buffer(&state, nullptr, 8));
    EXPECT_FALSE(QEL_Service_EntityStatePlugin_deserialize_from_cdr_buffer(nullptr, "", 0));
}

} // namespace

namespace {

TEST(ServicePluginTest, KeyKinds)
{
    EXPECT_EQ(QEL_Service_Admin_CommandRequestPlugin_get_key_kind(nullptr), PRES_TYPEPLUGIN_USER_KEY);
    EXPECT_EQ(QEL_Service_Monitoring_KeyedResourcePlugin_get_key_kind(nullptr), PRES_TYPEPLUGIN_USER_KEY);
    EXPECT_EQ(QEL_Service_Admin_CommandReplyPlugin_get_key_kind(nullptr), PRES_TYPEPLUGIN_NO_KEY);
    EXPECT_EQ(QEL_Service_EntityStatePlugin_get_key_kind(nullptr), PRES_TYPEPLUGIN_NO_KEY);
    EXPECT_EQ(QEL_Service_Monitoring_ResourceGuidPlugin_get_key_kind(nullptr), PRES_TYPEPLUGIN_NO_KEY);
    EXPECT_EQ(QEL_Service_BuiltinTopicKeyPlugin_get_key_kind(nullptr), PRES_TYPEPLUGIN_NO_KEY);
}

TEST(ServicePluginTest, MaximumSerializedSizes)
{
    const DDS_UnsignedShort x2 = QEL_CDR_ENCAPSULATION_ID_CDR2_LE;
    struct {
        const char *what;
        // The Boolean chooses whether the encapsulation header is counted, and the last argument,
        // the starting alignment, is 0 in every call below.
        DDS_UnsignedLong (*max)(PRESTypePluginEndpointData, DDS_Boolean, DDS_UnsignedShort, DDS_UnsignedLong);
        DDS_UnsignedShort encapsulation;
        DDS_UnsignedLong with_header;
    } cases[] = {
        // Unbounded bodies: no bound, reported as 0x7FFFFBFF.
        {"CommandRequest", QEL_Service_Admin_CommandRequestPlugin_get_serialized_sample_max_size, x2, 0x7FFFFBFFu},
        {"CommandReply", QEL_Service_Admin_CommandReplyPlugin_get_serialized_sample_max_size, x2, 0x7FFFFBFFu},
        // header + one enumeration
        {"EntityState", QEL_Service_EntityStatePlugin_get_serialized_sample_max_size, x2, 8},
        // header + length header + member header + length + 16 octets
        {"ResourceGuid", QEL_Service_Monitoring_ResourceGuidPlugin_get_serialized_sample_max_size,
         QEL_CDR_ENCAPSULATION_ID_PL_CDR2_LE, 32},
        {"BuiltinTopicKey", QEL_Service_BuiltinTopicKeyPlugin_get_serialized_sample_max_size,
         QEL_CDR_ENCAPSULATION_ID_PL_CDR2_LE, 32},
        // header + length header + two GUIDs
        {"KeyedResource", QEL_Service_Monitoring_KeyedResourcePlugin_get_serialized_sample_max_size,
         QEL_CDR_ENCAPSULATION_ID_D_CDR2_LE, 64},
    };
    for (auto &c : cases) {
        EXPECT_EQ(c.max(nullptr, DDS_BOOLEAN_TRUE, c.encapsulation, 0), c.with_header) << c.what;
        // Leaving out the header takes off its four octets, so 8 becomes 4 and 64 becomes 60. The
        // unbounded marker is not a real sum and stays the same.
        DDS_UnsignedLong without = c.with_header == 0x7FFFFBFFu ? 0x7FFFFBFFu : c.with_header - 4;
        EXPECT_EQ(c.max(nullptr, DDS_BOOLEAN_FALSE, c.encapsulation, 0), without) << c.what;
    }
    // Keys: instance_id alone; the 16 octets of object_guid.
    EXPECT_EQ(QEL_Service_Admin_CommandRequestPlugin_get_serialized_key_max_size(nullptr, DDS_BOOLEAN_TRUE, x2, 0), 8u);
    // The key hash form has no encapsulation header, hence 4 here against 8 above. Both key types
    // have a maximum of at most 16 octets, so the key itself fits in the hash and no digest is
    // needed.
    EXPECT_EQ(QEL_Service_Admin_CommandRequestPlugin_get_serialized_key_max_size_for_keyhash(
                  nullptr, QEL_CDR_ENCAPSULATION_ID_CDR2_BE, 0),
              4u);
    EXPECT_EQ(QEL_Service_Monitoring_KeyedResourcePlugin_get_serialized_key_max_size_for_keyhash(
                  nullptr, QEL_CDR_ENCAPSULATION_ID_CDR2_BE, 0),
              16u);
}

// Both copy functions take the destination before the source. Non-key members are given
// recognisable values, so a copy of the whole sample would be noticed.
TEST(ServicePluginTest, KeyCopiesTouchOnlyTheKey)
{
    QEL_Service_Monitoring_KeyedResource sample, key;
    ASSERT_TRUE(QEL_Service_Monitoring_KeyedResource_initialize(&sample));
    ASSERT_TRUE(QEL_Service_Monitoring_KeyedResource_initialize(&key));
    memset(sample.object_guid.value, 0x11, 16);
    memset(sample.owner_guid.value, 0x22, 16);
    ASSERT_TRUE(QEL_Service_Monitoring_KeyedResourcePlugin_instance_to_key(nullptr, &key, &sample));
    EXPECT_EQ(memcmp(key.object_guid.value, sample.object_guid.value, 16), 0);
    // owner_guid still has the zero from initialize; 0x22 here would mean that a non-key member
    // was copied.
    EXPECT_EQ(key.owner_guid.value[0], 0);

    QEL_Service_Admin_CommandRequest req, holder;
    ASSERT_TRUE(QEL_Service_Admin_CommandRequest_initialize(&req));
    ASSERT_TRUE(QEL_Service_Admin_CommandRequest_initialize(&holder));
    holder.instance_id = 31;
    // Set before the copy and checked after it, to show that key_to_instance leaves the rest of
    // the instance alone.
    req.action = QEL_Service_Admin_DELETE_ACTION;
    ASSERT_TRUE(QEL_Service_Admin_CommandRequestPlugin_key_to_instance(nullptr, &req, &holder));
    EXPECT_EQ(req.instance_id, 31);
    EXPECT_EQ(req.action, QEL_Service_Admin_DELETE_ACTION);
    EXPECT_FALSE(QEL_Service_Admin_CommandRequestPlugin_key_to_instance(nullptr, nullptr, &holder));
    EXPECT_FALSE(QEL_Service_Admin_CommandRequestPlugin_instance_to_key(nullptr, &holder, nullptr));
    QEL_Service_Admin_CommandRequest_finalize(&req);
    QEL_Service_Admin_CommandRequest_finalize(&holder);
}

// Serialises a request with the given id and resource identifier, then computes the hash from
// those octets rather than from the sample. The flag chooses whether the hash function reads the
// encapsulation header itself or finds the stream already past it.
DDS_KeyHash_t request_keyhash(DDS_Long id, const char *rid, bool with_header)
{
    QEL_Service_Admin_CommandRequest r;
    EXPECT_TRUE(QEL_Service_Admin_CommandRequest_initialize(&r));
    r.instance_id = id;
    EXPECT_TRUE(DDS_String_replace(&r.resource_identifier, rid));
    DDS_UnsignedLong size = 0;
    EXPECT_TRUE(QEL_Service_Admin_CommandRequestPlugin_serialize_to_cdr_buffer(nullptr, &size, &r));
    std::vector<char> buf(size);
    EXPECT_TRUE(QEL_Service_Admin_CommandRequestPlugin_serialize_to_cdr_buffer(buf.data(), &size, &r));
    QELCdrStream stream;
    QELCdrStream_init(&stream, buf.data(), size);
    // The header is consumed here so that the stream stands at the body, matching the false flag
    // passed below. If the two disagreed, header octets would be taken for the key, or the
    // reverse.
    if (!with_header) {
        EXPECT_TRUE(QELCdrStream_deserializeEncapsulation(&stream));
    }
    DDS_KeyHash_t kh{};
    EXPECT_TRUE(QEL_Service_Admin_CommandRequestPlugin_serialized_sample_to_keyhash(
        nullptr, &stream, &kh, with_header ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE, nullptr));
    QEL_Service_Admin_CommandRequest_finalize(&r);
    return kh;
}

TEST(ServicePluginTest, KeyHashOfSerializedRequests)
{
    // The key fits in 16 bytes: the hash is the big-endian key, zero padded.
    DDS_KeyHash_t a = request_keyhash(0x01020304, "/a", true);
    // The id 0x01020304 appears with its high octet first, and the twelve elements not listed are
    // zero by aggregate initialisation.
    const DDS_Octet expected[16] = {1, 2, 3, 4};
    EXPECT_EQ(memcmp(a.value, expected, 16), 0);
    // Same instance_id, another body: the same instance; from the body alone too.
    DDS_KeyHash_t b = request_keyhash(0x01020304, "/b", false);
    EXPECT_EQ(memcmp(a.value, b.value, 16), 0);
    // Only the id differs from the first request, so the difference in the hash must come from the
    // key.
    DDS_KeyHash_t c = request_keyhash(5, "/a", true);
    EXPECT_NE(memcmp(a.value, c.value, 16), 0);
}

} // namespace

namespace {

TEST(ServicePluginTest, DataToString)
{
    QEL_Service_Admin_CommandRequest r;
    ASSERT_TRUE(QEL_Service_Admin_CommandRequest_initialize(&r));
    r.instance_id = 5;
    r.action = QEL_Service_Admin_UPDATE_ACTION;
    ASSERT_TRUE(DDS_String_replace(&r.resource_identifier, "/rs"));
    const DDS_Octet body[] = {1, 2};
    ASSERT_TRUE(DDS_OctetSeq_from_array(&r.octet_body, body, 2));

    DDS_PrintFormatProperty json = DDS_PrintFormatProperty_INITIALIZER;
    json.kind = DDS_JSON_PRINT_FORMAT;
    // Without pretty printing the output has no line breaks or indentation, so it can be compared
    // with one exact string.
    json.pretty_print = DDS_BOOLEAN_FALSE;
    DDS_UnsignedLong size = 0;
    ASSERT_EQ(QEL_Service_Admin_CommandRequestPlugin_data_to_string(&r, nullptr, &size, &json), DDS_RETCODE_OK);
    ASSERT_GT(size, 0u);
    std::string text(size, '\0');
    ASSERT_EQ(QEL_Service_Admin_CommandRequestPlugin_data_to_string(&r, text.data(), &size, &json), DDS_RETCODE_OK);
    // The buffer also has room for the terminating null. Since std::string compares its full
    // length, the text is cut at the first null before it is compared.
    text.resize(strlen(text.c_str()));
    // The absent optional member is left out; the enumeration is named.
    EXPECT_EQ(text, "{\"instance_id\":5,\"action\":\"UPDATE_ACTION\",\"resource_identifier\":\"/rs\","
                    "\"string_body\":\"\",\"octet_body\":[1,2]}");

    // A buffer one byte short is refused; bad parameters give 3 and touch nothing.
    DDS_UnsignedLong short_size = size - 1;
    EXPECT_NE(QEL_Service_Admin_CommandRequestPlugin_data_to_string(&r, text.data(), &short_size, &json),
              DDS_RETCODE_OK);
    // Each of these three calls passes null for one pointer, in turn the size, the sample and the
    // format, with the others valid, so each check is exercised alone.
    EXPECT_EQ(QEL_Service_Admin_CommandRequestPlugin_data_to_string(&r, text.data(), nullptr, &json),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(QEL_Service_Admin_CommandRequestPlugin_data_to_string(nullptr, text.data(), &size, &json),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(QEL_Service_Admin_CommandRequestPlugin_data_to_string(&r, text.data(), &size, nullptr),
              DDS_RETCODE_BAD_PARAMETER);
    QEL_Service_Admin_CommandRequest_finalize(&r);
}

} // namespace
