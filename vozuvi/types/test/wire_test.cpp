// Wire compatibility with Cyclone DDS built from the same IDL: our bytes equal Cyclone's, and
// each side reads what the other writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ServiceAdminPlugin.h"
#include "ServiceCommonPlugin.h"
#include "cyclone_peer.h"
#include "wire_bytes.h"

namespace {

using namespace wiretest;

TEST(ServiceWireTest, EntityStateBothWays)
{
    // Each kind is cast to int32_t for the peer, so the test also pins the enumerators to the same
    // numeric values on both sides.
    for (QEL_Service_EntityStateKind k : {QEL_Service_INVALID, QEL_Service_STARTED, QEL_Service_PAUSED}) {
        QEL_Service_EntityState s;
        ASSERT_TRUE(QEL_Service_EntityState_initialize(&s));
        s.state = k;
        Bytes mine = ours(QEL_Service_EntityStatePlugin_serialize_to_cdr_buffer, &s);
        Bytes theirs = peer_bytes([&](size_t *n) { return peer_write_entity_state((int32_t)k, n); });
        EXPECT_EQ(hex(our_body(mine)), hex(theirs));
        int32_t read = -1;
        // The peer reads a bare body, so our encapsulation header and trailing padding are removed
        // first.
        Bytes body = our_body(mine);
        ASSERT_TRUE(peer_read_entity_state(body.data(), body.size(), &read));
        EXPECT_EQ(read, (int32_t)k);
    }
}

TEST(ServiceWireTest, CommandReplyBothWays)
{
    QEL_Service_Admin_CommandReply r;
    ASSERT_TRUE(QEL_Service_Admin_CommandReply_initialize(&r));
    r.retcode = QEL_Service_Admin_ERROR_RETCODE;
    r.native_retcode = 3;
    ASSERT_TRUE(DDS_String_replace(&r.string_body, "cannot delete"));
    const DDS_Octet body[] = {0x00, 0x07, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
    ASSERT_TRUE(DDS_OctetSeq_from_array(&r.octet_body, body, 8));
    // The same reply in the peer's struct, with retcode 1 standing opposite ERROR_RETCODE. Its
    // pointers borrow the literal and the local array, hence the const_casts, and must not be
    // freed.
    PeerReply p{1, 3, const_cast<char *>("cannot delete"), const_cast<uint8_t *>(body), 8};

    Bytes mine = ours(QEL_Service_Admin_CommandReplyPlugin_serialize_to_cdr_buffer, &r);
    Bytes theirs = peer_bytes([&](size_t *n) { return peer_write_reply(&p, n); });
    EXPECT_EQ(hex(our_body(mine)), hex(theirs));

    PeerReply got{};
    Bytes b = our_body(mine);
    ASSERT_TRUE(peer_read_reply(b.data(), b.size(), &got));
    EXPECT_EQ(got.retcode, 1);
    EXPECT_STREQ(got.string_body, "cannot delete");
    EXPECT_EQ(got.octet_length, 8u);
    // Unlike those in p, these two buffers were allocated by the peer's reader and belong to the
    // test.
    free(got.string_body);
    free(got.octet_body);
    QEL_Service_Admin_CommandReply_finalize(&r);
}

TEST(ServiceWireTest, KeyedResourceBothWays)
{
    QEL_Service_Monitoring_KeyedResource k;
    ASSERT_TRUE(QEL_Service_Monitoring_KeyedResource_initialize(&k));
    PeerKeyed p{};
    for (int i = 0; i < 16; i++) {
        // The first GUID runs from 1 to 106 in steps of 7 and the second from 0xA0 to 0xAF. The
        // ranges do not overlap, so exchanged GUIDs or misplaced bytes cannot compare equal.
        k.object_guid.value[i] = p.object_guid[i] = (uint8_t)(i * 7 + 1);
        k.owner_guid.value[i] = p.owner_guid[i] = (uint8_t)(0xA0 + i);
    }
    Bytes mine = ours(QEL_Service_Monitoring_KeyedResourcePlugin_serialize_to_cdr_buffer, &k);
    Bytes theirs = peer_bytes([&](size_t *n) { return peer_write_keyed(&p, n); });
    // KeyedResource is appendable (a length header) around two mutable GUIDs (a length header and
    // one member header each); the member headers of ResourceGuid::value carry the
    // must-understand flag, as Cyclone marks the members of a type used as a key.
    EXPECT_EQ(hex(our_body(mine)), hex(theirs));
    // 4 bytes of outer length header plus two GUIDs of 28 each: 4 of length header, 8 of member
    // header with its length word, and 16 of value.
    EXPECT_EQ(theirs.size(), 60u);

    PeerKeyed got{};
    Bytes b = our_body(mine);
    ASSERT_TRUE(peer_read_keyed(b.data(), b.size(), &got));
    EXPECT_EQ(memcmp(&got, &p, sizeof p), 0);

    QEL_Service_Monitoring_KeyedResource back;
    ASSERT_TRUE(QEL_Service_Monitoring_KeyedResource_initialize(&back));
    // Our deserializer needs an encapsulation header, which the peer's body lacks. The identifier
    // is copied from our own buffer and the options stay zero, which fits because 60 bytes need no
    // padding.
    Bytes framed = with_header(mine, theirs);
    ASSERT_TRUE(QEL_Service_Monitoring_KeyedResourcePlugin_deserialize_from_cdr_buffer(
        &back, reinterpret_cast<char *>(framed.data()), (DDS_UnsignedLong)framed.size()));
    EXPECT_EQ(memcmp(&back, &k, sizeof k), 0);
}

} // namespace
