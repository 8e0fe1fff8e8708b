// The type plug-in records of the top-level service types, driven the way the middleware drives
// them: participant and endpoint data, serialisation through the record, key hashes, pooled
// samples.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ServiceAdminPlugin.h"
#include "ServiceCommonPlugin.h"

namespace {

// One row per top-level type. The keyed flag drives two expectations at once: the key kind the
// record reports, and whether its eight key operations are set or null.
struct PluginCase {
    const char *name;
    PRESTypePlugin *(*make)();
    DDS_TypeCode *(*tc)();
    bool keyed;
};

const PluginCase kPlugins[] = {
    {"QEL::Service::Admin::CommandRequest", QEL_Service_Admin_CommandRequestPlugin_new,
     QEL_Service_Admin_CommandRequest_get_typecode, true},
    {"QEL::Service::Admin::CommandReply", QEL_Service_Admin_CommandReplyPlugin_new,
     QEL_Service_Admin_CommandReply_get_typecode, false},
    {"QEL::Service::EntityState", QEL_Service_EntityStatePlugin_new, QEL_Service_EntityState_get_typecode, false},
    {"QEL::Service::Monitoring::ResourceGuid", QEL_Service_Monitoring_ResourceGuidPlugin_new,
     QEL_Service_Monitoring_ResourceGuid_get_typecode, false},
    {"QEL::Service::Monitoring::KeyedResource", QEL_Service_Monitoring_KeyedResourcePlugin_new,
     QEL_Service_Monitoring_KeyedResource_get_typecode, true},
};

TEST(ServiceTypePluginTest, RecordOfEveryTopLevelType)
{
    // One test walks the whole table, and SCOPED_TRACE adds the type name to a failure. A null
    // record ends the test at the ASSERT, since the lines below dereference it; the rows after it
    // are then not checked.
    for (const PluginCase &c : kPlugins) {
        SCOPED_TRACE(c.name);
        PRESTypePlugin *p = c.make();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->reservedWord1, 0x561234u);
        EXPECT_EQ(p->reservedWord2, 2u);
        // This compares pointers, not contents: the record has to refer to the very type code
        // object that the type's getter returns.
        EXPECT_EQ(p->typeCode, c.tc());
        EXPECT_STREQ(p->endpointTypeName, c.name);
        EXPECT_EQ(p->getKeyKindFnc(nullptr), c.keyed ? PRES_TYPEPLUGIN_USER_KEY : PRES_TYPEPLUGIN_NO_KEY);
        // Operations every type has.
        for (const void *fn : {(const void *)p->onParticipantAttached, (const void *)p->onEndpointAttached,
                               (const void *)p->copySampleFnc, (const void *)p->createSampleFnc,
                               (const void *)p->serializeFnc, (const void *)p->deserializeFnc,
                               (const void *)p->returnSampleFnc, (const void *)p->getSerializedSampleMaxSizeFnc,
                               (const void *)p->getBufferFnc})
            EXPECT_NE(fn, nullptr);
        // Key operations only for keyed types.
        for (const void *fn : {(const void *)p->instanceToKeyHashFnc, (const void *)p->serializedSampleToKeyHashFnc,
                               (const void *)p->getKeyFnc, (const void *)p->getSerializedKeyMaxSizeFnc,
                               (const void *)p->instanceToKeyFnc, (const void *)p->keyToInstanceFnc,
                               (const void *)p->serializeKeyFnc, (const void *)p->deserializeKeyFnc})
            EXPECT_EQ(fn != nullptr, c.keyed);
        // Records from all five factories are released through this one function, so it must stay
        // able to delete a record of another type.
        QEL_Service_Admin_CommandRequestPlugin_delete(p);
    }
}

// Owns a type record and attaches a participant, a writer and a reader to it. The constructor
// reports no failure itself: a failed attach leaves the pointer null, and each test asserts on the
// endpoints it needs before using them.
struct Endpoints {
    PRESTypePlugin *plugin;
    PRESTypePluginParticipantData pd = nullptr;
    PRESTypePluginEndpointData writer = nullptr, reader = nullptr;
    explicit Endpoints(PRESTypePlugin *p) : plugin(p)
    {
        PRESTypePluginParticipantInfo pi = {7, "test"};
        pd = p->onParticipantAttached(nullptr, &pi, DDS_BOOLEAN_TRUE, nullptr, p->typeCode);
        PRESTypePluginEndpointInfo wi = {PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER, 0, 1, 10};
        PRESTypePluginEndpointInfo ri = {PRES_TYPEPLUGIN_ENDPOINT_KIND_READER, 0, 1, 10};
        // Endpoints attach to the participant data, so without it both stay null and the
        // destructor has nothing of theirs to detach.
        if (pd) {
            writer = p->onEndpointAttached(pd, &wi, DDS_BOOLEAN_TRUE, nullptr);
            reader = p->onEndpointAttached(pd, &ri, DDS_BOOLEAN_TRUE, nullptr);
        }
    }
    ~Endpoints()
    {
        // Teardown runs against the order of construction: endpoints first, then the participant
        // data they were attached to. The record goes last because the detach calls are made
        // through its function pointers.
        if (writer) plugin->onEndpointDetached(writer);
        if (reader) plugin->onEndpointDetached(reader);
        if (pd) plugin->onParticipantDetached(pd);
        QEL_Service_Admin_CommandRequestPlugin_delete(plugin);
    }
};

// Takes one keyed sample through sizing, serialisation, deserialisation, key hashing and key
// extraction, calling the operations through the record's pointers as the middleware would.
TEST(ServiceTypePluginTest, RequestThroughTheRecord)
{
    Endpoints e(QEL_Service_Admin_CommandRequestPlugin_new());
    ASSERT_NE(e.writer, nullptr);
    ASSERT_NE(e.reader, nullptr);
    PRESTypePlugin *p = e.plugin;

    QEL_Service_Admin_CommandRequest *s = QEL_Service_Admin_CommandRequestPluginSupport_create_data();
    ASSERT_NE(s, nullptr);
    s->instance_id = 77;
    s->application_name = DDS_String_dup("rs");
    s->action = QEL_Service_Admin_UPDATE_ACTION;
    ASSERT_TRUE(DDS_String_replace(&s->resource_identifier, "/routing_services/rs"));

    const DDS_UnsignedShort enc = QEL_CDR_ENCAPSULATION_ID_CDR2_LE;
    DDS_UnsignedLong size = p->getSerializedSampleSizeFnc(e.writer, DDS_BOOLEAN_TRUE, enc, 0, s);
    ASSERT_GT(size, 8u);
    // For this type the maximum is a ceiling near 2 GB, not a size to allocate. The buffer is
    // therefore sized from the actual sample; UnkeyedFrameType shows a type whose maximum can be
    // used directly.
    EXPECT_EQ(p->getSerializedSampleMaxSizeFnc(e.writer, DDS_BOOLEAN_TRUE, enc, 0), 0x7FFFFBFFu);
    std::vector<char> buf(size);
    QELCdrStream out;
    QELCdrStream_init(&out, buf.data(), size);
    ASSERT_TRUE(p->serializeFnc(e.writer, s, &out, DDS_BOOLEAN_TRUE, enc, DDS_BOOLEAN_TRUE, nullptr));

    // Deserialising with allocation gives a sample of the type's own allocator.
    void *got = nullptr;
    // Starts as true so that the check below proves the deserializer cleared it.
    DDS_Boolean drop = DDS_BOOLEAN_TRUE;
    QELCdrStream in;
    // The input ends at out.position, the bytes really written, so the reader cannot lean on
    // unused space at the end of the buffer.
    QELCdrStream_init(&in, buf.data(), out.position);
    ASSERT_TRUE(p->deserializeFnc(e.reader, &got, &drop, &in, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE, nullptr));
    EXPECT_FALSE(drop);
    auto *r = static_cast<QEL_Service_Admin_CommandRequest *>(got);
    EXPECT_EQ(r->instance_id, 77);
    ASSERT_NE(r->application_name, nullptr);
    EXPECT_STREQ(r->application_name, "rs");
    EXPECT_STREQ(r->resource_identifier, "/routing_services/rs");
    // The sample was allocated by deserializeFnc because got was null on entry, so it is destroyed
    // here, not returned to the pool.
    p->destroySampleFnc(e.reader, got);

    // The key hash of the sample and of its serialized form agree, whatever the other members.
    DDS_KeyHash_t from_sample{}, from_bytes{};
    ASSERT_TRUE(p->instanceToKeyHashFnc(e.writer, &from_sample, s));
    QELCdrStream again;
    // The stream used for deserialising has already advanced, so the hash starts again from the
    // header with a new one.
    QELCdrStream_init(&again, buf.data(), out.position);
    ASSERT_TRUE(p->serializedSampleToKeyHashFnc(e.reader, &again, &from_bytes, DDS_BOOLEAN_TRUE, nullptr));
    EXPECT_EQ(memcmp(from_sample.value, from_bytes.value, 16), 0);
    // The key is small enough to be stored as it is: 77 in big-endian order, then twelve zero
    // bytes. The sample was serialized little-endian, so this also shows that the hash does not
    // follow the sample's byte order.
    const DDS_Octet expected[16] = {0, 0, 0, 77};
    EXPECT_EQ(memcmp(from_sample.value, expected, 16), 0);

    // Key holders through the record.
    void *key_handle = nullptr;
    auto *key = static_cast<QEL_Service_Admin_CommandRequestKeyHolder *>(p->getKeyFnc(e.reader, &key_handle));
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(p->instanceToKeyFnc(e.reader, key, s));
    EXPECT_EQ(key->instance_id, 77);
    // The handle filled in by getKeyFnc has to go back together with the key holder.
    p->returnKeyFnc(e.reader, key, key_handle);

    QEL_Service_Admin_CommandRequestPluginSupport_destroy_data(s);
}

TEST(ServiceTypePluginTest, PooledSamplesComeBackWithoutOptionalMembers)
{
    Endpoints e(QEL_Service_Admin_CommandRequestPlugin_new());
    ASSERT_NE(e.reader, nullptr);
    void *handle = nullptr;
    auto *s = static_cast<QEL_Service_Admin_CommandRequest *>(e.plugin->getSampleFnc(e.reader, &handle));
    ASSERT_NE(s, nullptr);
    // The required string is already allocated in a pooled sample, unlike the optional
    // application_name, which the test has to set itself.
    ASSERT_NE(s->resource_identifier, nullptr);
    s->application_name = DDS_String_dup("stale");
    e.plugin->returnSampleFnc(e.reader, s, handle);
    // The pool keeps the sample; its optional member is gone.
    EXPECT_EQ(s->application_name, nullptr);
}

TEST(ServiceTypePluginTest, UnkeyedFrameType)
{
    Endpoints e(QEL_Service_Monitoring_ResourceGuidPlugin_new());
    ASSERT_NE(e.writer, nullptr);
    QEL_Service_Monitoring_ResourceGuid g;
    ASSERT_TRUE(QEL_Service_Monitoring_ResourceGuid_initialize(&g));
    // The values 1 to 16 are distinct and nonzero, so a shifted, swapped or missing byte shows up
    // in the comparison.
    for (int i = 0; i < 16; i++) g.value[i] = (DDS_Octet)(i + 1);
    const DDS_UnsignedShort enc = QEL_CDR_ENCAPSULATION_ID_PL_CDR2_LE;
    // The exact frame: 4 bytes of encapsulation header, 4 of length header, 8 of member header
    // with its length word, and 16 of GUID value make 32. Since the type has a fixed size, the
    // maximum also serves as the buffer size.
    EXPECT_EQ(e.plugin->getSerializedSampleMaxSizeFnc(e.writer, DDS_BOOLEAN_TRUE, enc, 0), 32u);
    std::vector<char> buf(32);
    QELCdrStream out;
    QELCdrStream_init(&out, buf.data(), 32);
    ASSERT_TRUE(e.plugin->serializeFnc(e.writer, &g, &out, DDS_BOOLEAN_TRUE, enc, DDS_BOOLEAN_TRUE, nullptr));
    void *back = nullptr;
    QELCdrStream in;
    QELCdrStream_init(&in, buf.data(), out.position);
    // The drop flag pointer is null here, so deserialising has to work for a caller that does not
    // ask for it.
    ASSERT_TRUE(e.plugin->deserializeFnc(e.reader, &back, nullptr, &in, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE, nullptr));
    EXPECT_EQ(memcmp(static_cast<QEL_Service_Monitoring_ResourceGuid *>(back)->value, g.value, 16), 0);
    e.plugin->destroySampleFnc(e.reader, back);
}

} // namespace
