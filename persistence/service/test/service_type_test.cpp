// The opaque sample type: deserialize and serialize as bytes, sizes, copies, keys, the endpoint
// marker and registration.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "persistence/service/service_type.h"
#include "testsupport/testsupport.h"
#include "vesk/dds/builtin.h"
#include "vesk/dds/domain.h"

namespace {

// Lets a unique_ptr hand a sample back through the plug-in's own destroy function, the counterpart
// of the create call in new_sample, so that its buffers are released even when an ASSERT leaves a
// test early.
struct SampleDeleter {
    void operator()(ServiceType *s) const { ServiceTypePluginSupport_destroy_data(s); }
};
using SamplePtr = std::unique_ptr<ServiceType, SampleDeleter>;

SamplePtr new_sample() { return SamplePtr(ServiceTypePluginSupport_create_data()); }

// Returns a copy, so the result stays valid when the sample is deserialized into again or its
// loaned buffer is reused.
std::vector<DDS_Octet> bytes_of(const ServiceType &s)
{
    const DDS_Octet *b = DDS_OctetSeq_get_contiguous_buffer(&s.serializedData);
    return std::vector<DDS_Octet>(b, b + DDS_OctetSeq_get_length(&s.serializedData));
}

// A received sample: a header with the identifier and options, then the payload.
std::vector<DDS_Octet> wire(DDS_UnsignedShort id, DDS_UnsignedShort options, size_t payload)
{
    // The header is written high octet first whatever the identifier says about the payload: id 7
    // with options 2 gives 00 07 00 02.
    std::vector<DDS_Octet> w{static_cast<DDS_Octet>(id >> 8), static_cast<DDS_Octet>(id), static_cast<DDS_Octet>(options >> 8),
                             static_cast<DDS_Octet>(options)};
    // Rising values from 0x10 make a shifted or cut payload show up in a comparison.
    for (size_t i = 0; i < payload; ++i) w.push_back(static_cast<DDS_Octet>(0x10 + i));
    return w;
}

// Keeps the stream next to the result, since the byte order chosen by deserialize can be seen only
// there. The stream points into the caller's bytes, which must outlive it.
struct Received {
    bool ok;
    QELCdrStream stream;
};

Received deserialize(ServiceType *sample, std::vector<DDS_Octet> &bytes, ServiceTypeReaderPluginData *data,
                     bool with_header = true)
{
    Received r{};
    QELCdrStream_init(&r.stream, reinterpret_cast<char *>(bytes.data()), static_cast<DDS_UnsignedLong>(bytes.size()));
    // The plug-in takes the address of a sample pointer; a local copy keeps the caller's pointer
    // out of its reach.
    ServiceType *target = sample;
    r.ok = ServiceTypePlugin_deserialize(nullptr, &target, nullptr, &r.stream, with_header ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE,
                                         DDS_BOOLEAN_TRUE, data);
    return r;
}

// Returns just the octets written. The encapsulation id passed along is 0, so a different
// identifier in the output comes from the sample or from the plug-in data.
std::vector<DDS_Octet> serialize(PRESTypePluginEndpointData ep, const ServiceType *sample, void *data)
{
    std::vector<DDS_Octet> out(256);
    QELCdrStream s;
    QELCdrStream_init(&s, reinterpret_cast<char *>(out.data()), static_cast<DDS_UnsignedLong>(out.size()));
    EXPECT_TRUE(ServiceTypePlugin_serialize(ep, sample, &s, DDS_BOOLEAN_TRUE, 0, DDS_BOOLEAN_TRUE, data));
    // The buffer starts at 256 octets; cutting it at the stream position lets callers compare the
    // length as well as the content.
    out.resize(s.position);
    return out;
}

bool host_is_little_endian()
{
    const DDS_UnsignedShort one = 1;
    DDS_Octet first;
    // Reads the octet at the lowest address of the value 1, which is 1 only when the low octet is
    // stored first.
    memcpy(&first, &one, 1);
    return first == 1;
}

TEST(ServiceTypeDeserialize, IdentifiersAcceptedOrRefusedAndTheByteOrderFollowsTheParity)
{
    // Refused are 4, 5 and what lies above 11. The row 0x0100 has a low octet of 0, which would be
    // accepted alone, so it proves that the high octet is checked too.
    const struct {
        DDS_UnsignedShort id;
        bool accepted;
    } cases[] = {{0, true}, {1, true}, {2, true}, {3, true}, {4, false}, {5, false}, {6, true},
                 {7, true}, {8, true}, {9, true}, {10, true}, {11, true}, {12, false}, {0x0100, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        SamplePtr sample = new_sample();
        // The first member is the size limit up to which a sample uses its preallocated buffer;
        // the last is the header of the latest sample, empty at the start.
        ServiceTypeReaderPluginData data{64, 0, {}};
        std::vector<DDS_Octet> bytes = wire(c.id, 0, 8);
        Received r = deserialize(sample.get(), bytes, &data);
        EXPECT_EQ(r.ok, c.accepted);
        EXPECT_EQ(memcmp(data.lastHeader, bytes.data(), 4), 0);  // recorded before the check
        if (c.accepted) {
            // Even identifiers announce big-endian data, odd ones little-endian.
            const bool big_endian = c.id % 2 == 0;
            // A swap is due when the data's order differs from the host's. On a little-endian host
            // id 6 needs one (true == true) and id 7 does not (false == true).
            EXPECT_EQ(static_cast<bool>(r.stream.needs_byte_swap), big_endian == host_is_little_endian());
        }
    }
}

TEST(ServiceTypeDeserialize, ShortStreamsAndMissingPluginDataFail)
{
    SamplePtr sample = new_sample();
    ServiceTypeReaderPluginData data{64, 0, {}};
    // All shorter than the four-octet header.
    for (size_t n : {0u, 1u, 3u}) {
        SCOPED_TRACE(n);
        // Zeros would read as identifier 0, which is accepted, so the length alone causes the
        // failure.
        std::vector<DDS_Octet> bytes(n, 0);
        EXPECT_FALSE(deserialize(sample.get(), bytes, &data).ok);
    }
    // Valid in itself: the same call with plug-in data would succeed, so the null pointer is what
    // makes it fail.
    std::vector<DDS_Octet> bytes = wire(1, 0, 4);
    EXPECT_FALSE(deserialize(sample.get(), bytes, nullptr).ok);
    // The header alone is a sample with an empty payload.
    std::vector<DDS_Octet> header_only = wire(1, 0, 0);
    ASSERT_TRUE(deserialize(sample.get(), header_only, &data).ok);
    EXPECT_EQ(bytes_of(*sample), header_only);
}

TEST(ServiceTypeDeserialize, TheDataIsTheReceivedBytesAndAnUnmarkedWriterReproducesThem)
{
    // XCDR2 little endian with two bytes of padding announced in the options.
    for (DDS_UnsignedShort options : {0, 2}) {
        SCOPED_TRACE(options);
        SamplePtr sample = new_sample();
        ServiceTypeReaderPluginData data{64, 0, {}};
        // Four octets of header and ten of payload, 14 in total.
        std::vector<DDS_Octet> bytes = wire(7, options, 10);
        ASSERT_TRUE(deserialize(sample.get(), bytes, &data).ok);
        // The header is stored as part of the data, not apart from it, so the received options
        // survive there.
        EXPECT_FALSE(sample->headerSeparate);
        EXPECT_EQ(bytes_of(*sample), bytes);
        EXPECT_EQ(sample->encapsulationHeader[1], 7);
        // The sample's separate header copy keeps the identifier but not the options: it holds 0
        // even when 2 was received.
        EXPECT_EQ(sample->encapsulationHeader[3], 0);
        // Deliberately a different identifier from the sample's 7. Without an endpoint the writer
        // counts as unmarked, so this header must not appear in the output.
        ServiceTypeWriterPluginData writer{{0, 1, 0, 0}};
        EXPECT_EQ(serialize(nullptr, sample.get(), &writer), bytes);
        // The size with encapsulation is the 14 octets held; without it the four header octets are
        // taken off, leaving 10.
        EXPECT_EQ(ServiceTypePlugin_get_serialized_sample_size(nullptr, DDS_BOOLEAN_TRUE, 7, 0, sample.get()), bytes.size());
        EXPECT_EQ(ServiceTypePlugin_get_serialized_sample_size(nullptr, DDS_BOOLEAN_FALSE, 7, 0, sample.get()), 10u);
    }
}

TEST(ServiceTypeDeserialize, WithoutTheHeaderTheDataIsThePayloadAndTheStoredIdentifierIsWritten)
{
    SamplePtr sample = new_sample();
    // Identifier 3 and options 4. With no header in the stream, this record is the only source for
    // the sample's identifier.
    ServiceTypeReaderPluginData data{64, 0, {0x00, 0x03, 0x00, 0x04}};  // from an earlier sample
    std::vector<DDS_Octet> payload{1, 2, 3, 4, 5};
    ASSERT_TRUE(deserialize(sample.get(), payload, &data, false).ok);
    // Tells serialize that the data holds no header and that one has to be written in front of it.
    EXPECT_TRUE(sample->headerSeparate);
    EXPECT_EQ(bytes_of(*sample), payload);
    // The stored identifier 3 comes back while the options 4 are written as 0; the payload follows
    // directly.
    std::vector<DDS_Octet> expected{0x00, 0x03, 0x00, 0x00, 1, 2, 3, 4, 5};
    EXPECT_EQ(serialize(nullptr, sample.get(), nullptr), expected);
}

TEST(ServiceTypeSerialize, AnOutputTooSmallFailsAsOverflowAndNoBufferOnlyCounts)
{
    SamplePtr sample = new_sample();
    ServiceTypeReaderPluginData data{64, 0, {}};
    // 24 octets with the header. The table probes around that number: 4 holds the header but no
    // payload, 23 is one short, 24 is exact.
    std::vector<DDS_Octet> bytes = wire(1, 0, 20);
    ASSERT_TRUE(deserialize(sample.get(), bytes, &data).ok);
    const struct {
        size_t room;  // bytes of output buffer; 0: no buffer, the stream only counts
        bool ok;
    } cases[] = {{0, true}, {4, false}, {23, false}, {24, true}, {64, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.room);
        // The filler shows whether anything is written past the end of the sample.
        std::vector<DDS_Octet> out(c.room, 0xEE);
        QELCdrStream s;
        QELCdrStream_init(&s, c.room == 0 ? nullptr : reinterpret_cast<char *>(out.data()), static_cast<DDS_UnsignedLong>(c.room));
        EXPECT_EQ(static_cast<bool>(ServiceTypePlugin_serialize(nullptr, sample.get(), &s, DDS_BOOLEAN_TRUE, 0,
                                                                DDS_BOOLEAN_TRUE, nullptr)),
                  c.ok);
        if (!c.ok) {
            // The status separates lack of room from other failures.
            EXPECT_EQ(s.status, QEL_CDR_STREAM_STATUS_OVERFLOW);
            continue;
        }
        // Holds without a buffer too, so a counting pass gives the size a real pass will need.
        EXPECT_EQ(s.position, bytes.size());
        if (c.room > 0) {
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin()));
            // With room for 64, octets 24 to 63 must be untouched; with exactly 24 the range is
            // empty and the check holds trivially.
            EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(bytes.size()), out.end(), [](DDS_Octet o) { return o == 0xEE; }));
        }
    }
}

TEST(ServiceTypeDeserialize, ASampleAboveTheLimitIsOwnedAndTheNextSmallerOneUsesTheBuffer)
{
    SamplePtr sample = new_sample();
    // The limit is 16, so the 104 octets of the first sample exceed it and the 12 of the second
    // fit.
    ServiceTypeReaderPluginData data{16, 0, {}};
    std::vector<DDS_Octet> big = wire(1, 0, 100);
    ASSERT_TRUE(deserialize(sample.get(), big, &data).ok);
    // Above the limit the sequence has memory of its own instead of a loan of dataBuffer.
    EXPECT_TRUE(DDS_OctetSeq_has_ownership(&sample->serializedData));
    EXPECT_EQ(bytes_of(*sample), big);
    // The preallocated buffer is kept while the sequence owns other memory, because the next small
    // sample goes back to it.
    ASSERT_NE(sample->dataBuffer, nullptr);

    std::vector<DDS_Octet> small = wire(1, 0, 8);
    ASSERT_TRUE(deserialize(sample.get(), small, &data).ok);
    EXPECT_FALSE(DDS_OctetSeq_has_ownership(&sample->serializedData));
    // The same address proves that the small sample is a loan of the preallocated buffer, not a
    // copy elsewhere.
    EXPECT_EQ(DDS_OctetSeq_get_contiguous_buffer(&sample->serializedData), sample->dataBuffer);
    EXPECT_EQ(bytes_of(*sample), small);

    // And back above the limit: the loan is given back and the bytes are whole again.
    ASSERT_TRUE(deserialize(sample.get(), big, &data).ok);
    EXPECT_TRUE(DDS_OctetSeq_has_ownership(&sample->serializedData));
    EXPECT_EQ(bytes_of(*sample), big);
}

TEST(ServiceTypeSizes, MinimumPerSampleAndMaximum)
{
    // The minimum is one octet of data plus, if asked for, the four of the header: 5 or 1. The
    // header is aligned to 2, so offset 1 costs one octet more and offset 2 none. In the last row
    // the offset is five below 2^32, where padding and header together would wrap to 0; 5 is
    // expected there.
    const struct {
        bool header;
        DDS_UnsignedLong alignment;
        DDS_UnsignedLong expected;
    } minimum[] = {{true, 0, 5}, {false, 0, 1}, {true, 1, 6}, {true, 2, 5}, {true, 0xfffffffbu, 5}};
    for (const auto &c : minimum) {
        SCOPED_TRACE(c.alignment);
        EXPECT_EQ(ServiceTypePlugin_get_serialized_sample_min_size(nullptr, c.header ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE,
                                                                   1, c.alignment),
                  c.expected);
    }
    SamplePtr sample = new_sample();
    for (DDS_UnsignedShort id : {4, 5, 12}) {
        // An identifier that deserialize refuses yields a size of 1, not 0, which is the valid
        // size of an empty payload without header.
        EXPECT_EQ(ServiceTypePlugin_get_serialized_sample_size(nullptr, DDS_BOOLEAN_TRUE, id, 0, sample.get()), 1u);
    }
    // A new sample has no data, so only the header counts.
    EXPECT_EQ(ServiceTypePlugin_get_serialized_sample_size(nullptr, DDS_BOOLEAN_TRUE, 1, 0, sample.get()), 4u);
    EXPECT_EQ(ServiceTypePlugin_get_serialized_sample_size(nullptr, DDS_BOOLEAN_FALSE, 1, 0, sample.get()), 0u);
    ServiceTypePlugin_g_maxSerializedSize = 1234;
    // The global is returned as it is; the current alignment of 17 adds nothing.
    EXPECT_EQ(ServiceTypePlugin_get_serialized_sample_max_size(nullptr, DDS_BOOLEAN_FALSE, 0, 17), 1234u);
    // The limit is shared by the whole process, so it is put back for the tests that follow.
    ServiceTypePlugin_g_maxSerializedSize = 0;
}

TEST(ServiceTypeSample, CopiesAndKeys)
{
    SamplePtr empty = new_sample();
    SamplePtr dst = new_sample();
    ASSERT_TRUE(ServiceType_copy(dst.get(), empty.get()));
    EXPECT_EQ(DDS_OctetSeq_get_length(&dst->serializedData), 0);

    // Into a loaned destination too small: the destination owns a copy afterwards.
    SamplePtr src = new_sample();
    // With a limit of 8, the 6 octets of small are loaned from the buffer, while the 34 of big are
    // owned by the source.
    ServiceTypeReaderPluginData data{8, 0, {}};
    std::vector<DDS_Octet> small = wire(1, 0, 2), big = wire(1, 0, 30);
    ASSERT_TRUE(deserialize(dst.get(), small, &data).ok);
    ASSERT_TRUE(deserialize(src.get(), big, &data).ok);
    // Set by hand, since deserialize is given no key here; the copy has to carry the handle along
    // with the bytes.
    src->handle.keyHash.value[0] = 0xAB;
    src->handle.isValid = 1;
    ASSERT_TRUE(ServiceTypePlugin_copy(nullptr, dst.get(), src.get()));
    EXPECT_EQ(bytes_of(*dst), big);
    EXPECT_EQ(dst->handle.keyHash.value[0], 0xAB);

    DDS_KeyHash_t kh{};
    // The hash comes from the sample's handle. The type is opaque, so a key cannot be worked out
    // from the bytes.
    ASSERT_TRUE(ServiceTypePlugin_instance_to_keyhash(nullptr, &kh, dst.get()));
    EXPECT_EQ(kh.value[0], 0xAB);
    EXPECT_EQ(kh.length, dst->handle.keyHash.length);
    // kh still holds 0xAB from the call before, so this also proves that a sample without a key
    // overwrites the old hash with the nil one.
    ASSERT_TRUE(ServiceTypePlugin_instance_to_keyhash(nullptr, &kh, empty.get()));
    EXPECT_EQ(memcmp(kh.value, DDS_HANDLE_NIL.keyHash.value, 16), 0);
    QELCdrStream s;
    QELCdrStream_init(&s, reinterpret_cast<char *>(big.data()), static_cast<DDS_UnsignedLong>(big.size()));
    // Refused for the same reason: nothing tells the plug-in where a key lies in the serialized
    // bytes.
    EXPECT_FALSE(ServiceTypePlugin_serialized_sample_to_keyhash(nullptr, &s, &kh, DDS_BOOLEAN_TRUE, nullptr));
    EXPECT_EQ(ServiceTypePlugin_get_user_key_kind(nullptr), PRES_TYPEPLUGIN_USER_KEY);
    EXPECT_EQ(ServiceTypePlugin_get_no_key_kind(nullptr), PRES_TYPEPLUGIN_NO_KEY);
}

// struct Reading { @key long id; long value; }
struct TypeCode {
    // The members are added in the order in which they are serialized, so id precedes value in the
    // payload.
    TypeCode()
    {
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        tc = DDS_TypeCodeFactory_create_struct_tc(DDS_TypeCodeFactory_get_instance(), "Reading", DDS_FINAL_EXTENSIBILITY, &ex);
        DDS_TypeCode_add_member(tc, "id", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, DDS_TYPECODE_KEY_MEMBER, &ex);
        DDS_TypeCode_add_member(tc, "value", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long,
                                DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
    }
    // The type code is owned here, and registration keeps a pointer to it, so an object of this
    // type must outlive its registrations.
    ~TypeCode() { DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr); }
    DDS_TypeCode *tc = nullptr;
};

TEST(ServiceTypeEndpoint, OnlyFlaggedWritersAreMarkedAndWriteThePluginDataHeader)
{
    TypeCode type;
    PRESTypePluginParticipantInfo pinfo{0, "p"};
    PRESTypePluginParticipantData pd =
        ServiceTypePlugin_on_participant_attached(nullptr, &pinfo, DDS_BOOLEAN_TRUE, nullptr, type.tc);
    ASSERT_NE(pd, nullptr);
    ServiceTypePlugin_g_maxSerializedSize = 64;
    // The three differ in kind and in the second member, the flag that asks for marking. The
    // reader has the flag set but is still not marked, so both the kind and the flag decide.
    PRESTypePluginEndpointInfo batching{PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER, 1, 1, 4};
    PRESTypePluginEndpointInfo plain{PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER, 0, 1, 4};
    PRESTypePluginEndpointInfo reader{PRES_TYPEPLUGIN_ENDPOINT_KIND_READER, 1, 1, 4};
    PRESTypePluginEndpointData marked = ServiceTypePlugin_on_endpoint_attached(pd, &batching, DDS_BOOLEAN_TRUE, nullptr);
    PRESTypePluginEndpointData unmarked = ServiceTypePlugin_on_endpoint_attached(pd, &plain, DDS_BOOLEAN_TRUE, nullptr);
    PRESTypePluginEndpointData rd = ServiceTypePlugin_on_endpoint_attached(pd, &reader, DDS_BOOLEAN_TRUE, nullptr);
    ASSERT_NE(marked, nullptr);
    ASSERT_NE(unmarked, nullptr);
    ASSERT_NE(rd, nullptr);
    EXPECT_TRUE(ServiceTypePlugin_is_endpoint_marked(marked));
    EXPECT_FALSE(ServiceTypePlugin_is_endpoint_marked(unmarked));
    EXPECT_FALSE(ServiceTypePlugin_is_endpoint_marked(rd));

    SamplePtr sample = new_sample();
    ServiceTypeReaderPluginData data{64, 0, {}};
    std::vector<DDS_Octet> bytes = wire(1, 0, 4);
    ASSERT_TRUE(deserialize(sample.get(), bytes, &data).ok);
    // The identifier is 7 where the sample was received with 1, so the output shows which of the
    // two headers was written.
    ServiceTypeWriterPluginData writer{{0x00, 0x07, 0x00, 0x00}};  // the header the service set
    // Only the header is replaced; the payload 10 11 12 13 (hex) is the sample's own.
    std::vector<DDS_Octet> refreshed{0x00, 0x07, 0x00, 0x00, 0x10, 0x11, 0x12, 0x13};
    EXPECT_EQ(serialize(marked, sample.get(), &writer), refreshed);
    // Same sample and same plug-in data: the endpoint's mark alone makes the difference.
    EXPECT_EQ(serialize(unmarked, sample.get(), &writer), bytes);

    // Endpoints are detached before the participant data they were attached to.
    ServiceTypePlugin_on_endpoint_detached(marked);
    ServiceTypePlugin_on_endpoint_detached(unmarked);
    ServiceTypePlugin_on_endpoint_detached(rd);
    ServiceTypePlugin_on_participant_detached(pd);
    ServiceTypePlugin_g_maxSerializedSize = 0;
}

TEST(ServiceTypeRegistration, NullParticipantGivesOneAndBothVariantsRegister)
{
    // The null check comes before any use of the global type code, which is not set yet.
    EXPECT_EQ(ServiceTypeTypeSupport_register_type(nullptr, "Reading"), 1);
    EXPECT_EQ(ServiceKeyedTypeTypeSupport_register_type(nullptr, "Reading"), 1);

    TypeCode type;
    DDS_DomainParticipant *participant = DDS_DomainParticipantFactory_create_participant(
        DDS_DomainParticipantFactory_get_instance(), testsupport::next_domain_id(), nullptr, nullptr, 0);
    ASSERT_NE(participant, nullptr);
    // Registration takes its type code and maximum size from these globals, so both have to be set
    // before the calls.
    ServiceType_g_typeCode = type.tc;
    ServiceTypePlugin_g_maxSerializedSize = 12;
    EXPECT_EQ(ServiceKeyedTypeTypeSupport_register_type(participant, "Reading"), DDS_RETCODE_OK);
    // The same pointer comes back, not a copy, so the type code must not be deleted while the name
    // is registered.
    EXPECT_EQ(DDS_DomainParticipant_get_typecode(participant, "Reading"), static_cast<const void *>(type.tc));
    EXPECT_EQ(ServiceTypeTypeSupport_register_type(participant, "Unkeyed"), DDS_RETCODE_OK);
    EXPECT_TRUE(DDS_DomainParticipant_is_type_registered(participant, "Unkeyed"));
    // Both names are removed before the type code goes out of scope at the end of the test.
    EXPECT_EQ(DDS_DomainParticipant_unregister_type(participant, "Reading"), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_unregister_type(participant, "Unkeyed"), DDS_RETCODE_OK);
    ServiceType_g_typeCode = nullptr;
    ServiceTypePlugin_g_maxSerializedSize = 0;
    // Expected to succeed at once: the participant contains no entities.
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant),
              DDS_RETCODE_OK);
}

}  // namespace

namespace {

// An application participant reading "Reading" with the type code as its samples' layout.
struct Participant {
    // Creation may fail and leave p null; ReadingLink checks this before using it.
    explicit Participant(int domain)
        : p(DDS_DomainParticipantFactory_create_participant(DDS_DomainParticipantFactory_get_instance(), domain, nullptr,
                                                            nullptr, 0))
    {
    }
    ~Participant()
    {
        if (p == nullptr) return;
        DDS_DomainParticipant_delete_contained_entities(p);
        DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), p);
    }
    // The type name "Reading" must be registered with the participant before this is called.
    DDS_Topic *topic(const std::string &name) { return DDS_DomainParticipant_create_topic(p, name.c_str(), "Reading", nullptr, nullptr, 0); }
    DDS_DomainParticipant *p;
};

// take_all casts the reader's samples to this struct, so its members must match the type code in
// order and size.
struct ReadingSample {
    DDS_Long id;
    DDS_Long value;
};

// Takes what the reader has into `got` (valid data) and counts disposed instances.
void take_all(DDS_DataReader *reader, std::vector<ReadingSample> &got, std::vector<DDS_InstanceHandle_t> &instances,
              int &disposed)
{
    void **samples = nullptr;
    DDS_SampleInfoSeq infos;
    DDS_SampleInfoSeq_initialize(&infos);
    if (DDS_DataReader_take_untypedI(reader, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                     DDS_ANY_INSTANCE_STATE) == DDS_RETCODE_OK) {
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); ++i) {
            const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&infos, i);
            // A dispose can arrive as a sample without data; its buffer must not be read as a
            // Reading.
            if (info->valid_data) got.push_back(*static_cast<const ReadingSample *>(samples[i]));
            // Counted per sample seen in that state, so one instance can raise it more than once;
            // callers only test for more than zero.
            if (info->instance_state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE) ++disposed;
            // Recorded with or without data, which lets a test compare the instance of a dispose
            // with that of the data.
            instances.push_back(info->instance_handle);
        }
        // The loan exists only after a successful take, so it is returned inside this branch and
        // after the samples were copied.
        DDS_DataReader_return_loan_untypedI(reader, samples, &infos);
    }
    DDS_SampleInfoSeq_finalize(&infos);
}

void set_representation(DDS_DataRepresentationIdSeq *seq, DDS_DataRepresentationId_t id)
{
    // ASSERT_TRUE returns from the function on failure, which is why this is void and the element
    // is touched only afterwards.
    ASSERT_TRUE(DDS_DataRepresentationIdSeq_ensure_length(seq, 1, 1));
    *DDS_DataRepresentationIdSeq_get_reference(seq, 0) = id;
}

// An opaque keyed writer of "Reading" on a service participant and an application reader of it
// on another, in one representation. The writer's QoS may enable batching with a plug-in data;
// the opaque type is registered with the type code, or without one (`typed` false) as for a
// writer that announced no type.
struct ReadingLink {
    // A failed step leaves writer or reader null, as a constructor has no result to return; each
    // test therefore asserts both before use.
    ReadingLink(DDS_DataRepresentationId_t representation, ServiceTypeWriterPluginData *batching = nullptr,
                bool typed = true)
        : domain(testsupport::next_domain_id()), service(domain), application(domain)
    {
        const std::string topic_name = testsupport::unique_topic_name("ServiceTypeRoundTrip");
        if (service.p == nullptr || application.p == nullptr) return;
        ServiceType_g_typeCode = typed ? type.tc : nullptr;
        // Enough for the 12 octets the tests publish: four of header and two longs.
        ServiceTypePlugin_g_maxSerializedSize = 12;
        // The two sides register differently: the service uses the opaque type, the application
        // the type code itself, so its reader really decodes the fields.
        const bool registered = ServiceKeyedTypeTypeSupport_register_type(service.p, "Reading") == DDS_RETCODE_OK &&
                                DDS_DomainParticipant_register_typecodeI(application.p, "Reading", type.tc) == DDS_RETCODE_OK;
        // Cleared as soon as both registrations are done, so that no later registration picks up
        // this type code.
        ServiceType_g_typeCode = nullptr;
        if (!registered) return;
        DDS_Publisher *pub = DDS_DomainParticipant_create_publisher(service.p, nullptr, nullptr, 0);
        DDS_Subscriber *sub = DDS_DomainParticipant_create_subscriber(application.p, nullptr, nullptr, 0);
        DDS_DataWriterQos wq = DDS_DataWriterQos_INITIALIZER;
        DDS_Publisher_get_default_datawriter_qos(pub, &wq);
        set_representation(&wq.representation.value, representation);
        if (batching != nullptr) {
            // Batching is what gets the writer marked, so that it writes the header from this
            // plug-in data. Only the pointer is stored, so the caller's structure has to outlive
            // the link.
            wq.batch.enable = DDS_BOOLEAN_TRUE;
            wq.type_support.plugin_data = batching;
        }
        DDS_DataReaderQos rq = DDS_DataReaderQos_INITIALIZER;
        DDS_Subscriber_get_default_datareader_qos(sub, &rq);
        set_representation(&rq.representation.value, representation);
        writer = DDS_Publisher_create_datawriter(pub, service.topic(topic_name), &wq, nullptr, 0);
        reader = DDS_Subscriber_create_datareader(sub, DDS_Topic_as_topicdescription(application.topic(topic_name)), &rq,
                                                  nullptr, 0);
        DDS_DataWriterQos_finalize(&wq);
        DDS_DataReaderQos_finalize(&rq);
    }
    ~ReadingLink() { ServiceTypePlugin_g_maxSerializedSize = 0; }
    // Writes the sample until the reader has data.
    bool publish(const ServiceType *sample)
    {
        // A sample written before reader and writer have matched is lost to a volatile reader, so
        // the write is repeated on each poll. Several copies may therefore arrive, and tests look
        // at the first. It writes only while got is empty, so a second call on the same link sends
        // nothing.
        return testsupport::wait_until([&] {
            if (got.empty()) DDS_DataWriter_write_untypedI(writer, sample, nullptr);
            take_all(reader, got, instances, disposed);
            return !got.empty();
        });
    }
    // Declared first and so destroyed last, after both participants that have it registered.
    TypeCode type;
    int domain;
    Participant service, application;
    DDS_DataWriter *writer = nullptr;
    DDS_DataReader *reader = nullptr;
    std::vector<ReadingSample> got;
    std::vector<DDS_InstanceHandle_t> instances;
    int disposed = 0;
};

// The sample's key hash: the big-endian key, padded to 16 octets.
void set_key(ServiceType *sample, DDS_Octet id)
{
    // The key is a 32-bit long in big-endian order, so a small id sits in its last octet: 7 gives
    // 00 00 00 07 and twelve zeros.
    sample->handle.keyHash.value[3] = id;
    sample->handle.keyHash.length = 16;
    sample->handle.isValid = 1;
}

TEST(ServiceTypeRoundTrip, AnApplicationReaderDecodesTheBytesAnOpaqueKeyedWriterPublishes)
{
    // {id 7, value 42} as a little-endian writer sends it (a final type: the same body in XCDR1
    // and XCDR2), with its key hash.
    const struct {
        const char *name;
        DDS_Octet identifier;
        DDS_DataRepresentationId_t representation;
    } cases[] = {{"XCDR1", 0x01, DDS_XCDR_DATA_REPRESENTATION}, {"XCDR2", 0x07, DDS_XCDR2_DATA_REPRESENTATION}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ReadingLink link(c.representation);
        ASSERT_NE(link.writer, nullptr);
        ASSERT_NE(link.reader, nullptr);
        SamplePtr sample = new_sample();
        ServiceTypeReaderPluginData data{64, 0, {}};
        // Header, then id 7 and value 42 as little-endian longs; only the identifier differs
        // between the two representations.
        std::vector<DDS_Octet> bytes{0x00, c.identifier, 0x00, 0x00, 7, 0, 0, 0, 42, 0, 0, 0};
        ASSERT_TRUE(deserialize(sample.get(), bytes, &data).ok);
        // The writer cannot derive the key from opaque bytes, so the handle has to carry it before
        // the first write.
        set_key(sample.get(), 7);
        ASSERT_TRUE(link.publish(sample.get()));
        EXPECT_EQ(link.got[0].id, 7);
        EXPECT_EQ(link.got[0].value, 42);

        // No instance handle is passed, so the instance is identified by the handle inside the
        // sample.
        EXPECT_EQ(DDS_DataWriter_dispose_untypedI(link.writer, sample.get(), nullptr), DDS_RETCODE_OK);
        EXPECT_TRUE(testsupport::wait_until([&] {
            take_all(link.reader, link.got, link.instances, link.disposed);
            return link.disposed > 0;
        }));
        // One instance: the dispose reached the instance the data made.
        for (const DDS_InstanceHandle_t &h : link.instances) EXPECT_TRUE(DDS_InstanceHandle_equals(&h, &link.instances[0]));
    }
}

TEST(ServiceTypeRoundTrip, WithoutATypeCodeTheOpaqueWriterStillPublishesTheBytes)
{
    // The type registered from its name alone: no type code, and the samples still go out as
    // their bytes (keyed by their handles).
    ReadingLink link(DDS_XCDR_DATA_REPRESENTATION, nullptr, false);
    ASSERT_NE(link.writer, nullptr);
    ASSERT_NE(link.reader, nullptr);
    EXPECT_EQ(DDS_DomainParticipant_get_typecode(link.service.p, "Reading"), nullptr);
    SamplePtr sample = new_sample();
    ServiceTypeReaderPluginData data{64, 0, {}};
    std::vector<DDS_Octet> bytes{0x00, 0x01, 0x00, 0x00, 7, 0, 0, 0, 42, 0, 0, 0};
    ASSERT_TRUE(deserialize(sample.get(), bytes, &data).ok);
    set_key(sample.get(), 7);
    ASSERT_TRUE(link.publish(sample.get()));
    EXPECT_EQ(link.got[0].id, 7);
    EXPECT_EQ(link.got[0].value, 42);
}

TEST(ServiceTypeRoundTrip, ABatchingWriterWritesTheHeaderOfItsPluginData)
{
    // The header comes from the plug-in data (XCDR1, little endian): the sample holds the payload
    // only, as a batched sample does.
    ServiceTypeWriterPluginData header{{0x00, 0x01, 0x00, 0x00}};
    ReadingLink link(DDS_XCDR_DATA_REPRESENTATION, &header);
    ASSERT_NE(link.writer, nullptr);
    ASSERT_NE(link.reader, nullptr);
    SamplePtr sample = new_sample();
    // The longs 9 and 90 in little-endian order, as the identifier 1 in the plug-in data
    // announces.
    const DDS_Octet payload[] = {9, 0, 0, 0, 90, 0, 0, 0};
    ASSERT_TRUE(DDS_OctetSeq_from_array(&sample->serializedData, payload, 8));
    // Set by hand because no deserialize filled this sample; it states that the eight octets
    // contain no header.
    sample->headerSeparate = DDS_BOOLEAN_TRUE;
    set_key(sample.get(), 9);
    ASSERT_TRUE(link.publish(sample.get()));
    // Correct values prove the header was supplied: without it the reader would take the id's
    // octets for an encapsulation header.
    EXPECT_EQ(link.got[0].id, 9);
    EXPECT_EQ(link.got[0].value, 90);
}

}  // namespace
