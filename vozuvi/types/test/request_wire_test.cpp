// CommandRequest on the wire against Cyclone DDS built from the same IDL, with and without the
// optional member.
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

// For the three kinds, our encoding and the peer's are compared as hex text, so a mismatch prints
// the differing bytes. The peer then decodes our body, which proves the value survives as well as
// the layout.
TEST(ServiceWireTest, EntityStateBothWays)
{
    for (QEL_Service_EntityStateKind k : {QEL_Service_INVALID, QEL_Service_STARTED, QEL_Service_PAUSED}) {
        QEL_Service_EntityState s;
        ASSERT_TRUE(QEL_Service_EntityState_initialize(&s));
        s.state = k;
        Bytes mine = ours(QEL_Service_EntityStatePlugin_serialize_to_cdr_buffer, &s);
        Bytes theirs = peer_bytes([&](size_t *n) { return peer_write_entity_state((int32_t)k, n); });
        EXPECT_EQ(hex(our_body(mine)), hex(theirs));
        // Declared inside the loop and set to -1, so a value read for the previous kind cannot
        // satisfy the check below.
        int32_t read = -1;
        Bytes body = our_body(mine);
        ASSERT_TRUE(peer_read_entity_state(body.data(), body.size(), &read));
        EXPECT_EQ(read, (int32_t)k);
    }
}

// One row supplies the input for both encoders and the expected values for both decoders. A null
// application_name means the member is absent, while "" means present and empty; the two must stay
// distinct on the wire.
struct RequestCase {
    const char *what;
    int32_t instance_id;
    const char *application_name;  // null: absent
    QEL_Service_Admin_CommandActionKind action;
    std::string resource_identifier;
    std::string string_body;
    Bytes octet_body;
};

TEST(RequestWireTest, CommandRequestBothWays)
{
    // Several lengths are not multiples of four, so padding counts. "/routing_services/rs1" takes
    // 22 bytes with its terminator, which leaves two padding bytes before the next length. The
    // last row has 2048 characters of identifier and 1001 octets, one more than 4 * 250.
    const RequestCase cases[] = {
        {"defaults", 0, nullptr, QEL_Service_Admin_CREATE_ACTION, "", "", {}},
        {"absent application", 17, nullptr, QEL_Service_Admin_GET_ACTION, "/routing_services/rs1", "", {1, 2, 3}},
        {"present application", -5, "rs1", QEL_Service_Admin_UPDATE_ACTION, "rs1::dr", "<session/>", {0x00}},
        {"empty application", 1, "", QEL_Service_Admin_DELETE_ACTION, std::string(2048, 'r'), std::string(3000, 'b'),
         Bytes(1001, 0x7F)},
    };
    for (const RequestCase &c : cases) {
        SCOPED_TRACE(c.what);
        QEL_Service_Admin_CommandRequest r;
        ASSERT_TRUE(QEL_Service_Admin_CommandRequest_initialize(&r));
        r.instance_id = c.instance_id;
        if (c.application_name) r.application_name = DDS_String_dup(c.application_name);
        r.action = c.action;
        ASSERT_TRUE(DDS_String_replace(&r.resource_identifier, c.resource_identifier.c_str()));
        ASSERT_TRUE(DDS_String_replace(&r.string_body, c.string_body.c_str()));
        // In the first row the vector is empty, so data() may be null with length 0; the call
        // still has to succeed.
        ASSERT_TRUE(DDS_OctetSeq_from_array(&r.octet_body, c.octet_body.data(), (DDS_Long)c.octet_body.size()));

        PeerRequest p{};
        p.instance_id = c.instance_id;
        // The peer struct keeps presence in a flag of its own, because an empty application_name
        // text alone could not tell "" from absent.
        p.has_application_name = c.application_name != nullptr;
        if (c.application_name) snprintf(p.application_name, sizeof p.application_name, "%s", c.application_name);
        p.action = (int32_t)c.action;
        snprintf(p.resource_identifier, sizeof p.resource_identifier, "%s", c.resource_identifier.c_str());
        // p borrows the row's string and octets, which outlive it, so nothing is freed through p.
        // The const_casts are there because the peer's fields are not const.
        p.string_body = const_cast<char *>(c.string_body.c_str());
        p.octet_body = const_cast<uint8_t *>(c.octet_body.data());
        p.octet_length = (uint32_t)c.octet_body.size();

        Bytes mine = ours(QEL_Service_Admin_CommandRequestPlugin_serialize_to_cdr_buffer, &r);
        Bytes theirs = peer_bytes([&](size_t *n) { return peer_write_request(&p, n); });
        // A non-fatal check, so both decoding directions below still run when the bytes differ.
        EXPECT_EQ(hex(our_body(mine)), hex(theirs));

        // Cyclone reads ours.
        PeerRequest got{};
        Bytes body = our_body(mine);
        ASSERT_TRUE(peer_read_request(body.data(), body.size(), &got));
        EXPECT_EQ(got.instance_id, c.instance_id);
        EXPECT_EQ(got.has_application_name, c.application_name != nullptr);
        if (c.application_name) {
            EXPECT_STREQ(got.application_name, c.application_name);
        }
        EXPECT_EQ(got.action, (int32_t)c.action);
        EXPECT_EQ(std::string(got.resource_identifier), c.resource_identifier);
        EXPECT_EQ(std::string(got.string_body), c.string_body);
        EXPECT_EQ(Bytes(got.octet_body, got.octet_body + got.octet_length), c.octet_body);
        // The peer's reader hands over these two buffers, and they are released with free. The
        // other members of got need no release here.
        free(got.string_body);
        free(got.octet_body);

        // We read Cyclone's into a used sample: the optional member follows the bytes.
        QEL_Service_Admin_CommandRequest back;
        ASSERT_TRUE(QEL_Service_Admin_CommandRequest_initialize(&back));
        back.application_name = DDS_String_dup("stale");
        // The peer's bytes correspond to our body alone, so a header is put in front before our
        // deserialiser reads them. The stale name set above must end as null in the first two
        // rows, as "rs1" in the third and as "" in the last.
        Bytes framed = with_header(mine, theirs);
        ASSERT_TRUE(QEL_Service_Admin_CommandRequestPlugin_deserialize_from_cdr_buffer(
            &back, reinterpret_cast<char *>(framed.data()), (DDS_UnsignedLong)framed.size()));
        EXPECT_EQ(back.instance_id, c.instance_id);
        if (c.application_name) {
            ASSERT_NE(back.application_name, nullptr);
            EXPECT_STREQ(back.application_name, c.application_name);
        } else {
            EXPECT_EQ(back.application_name, nullptr);
        }
        EXPECT_EQ(std::string(back.resource_identifier), c.resource_identifier);
        EXPECT_EQ(std::string(back.string_body), c.string_body);
        // With length 0 the range is empty even if the buffer pointer is null, so the first row
        // compares two empty vectors.
        EXPECT_EQ(Bytes(back.octet_body._contiguous_buffer, back.octet_body._contiguous_buffer + back.octet_body._length),
                  c.octet_body);
        QEL_Service_Admin_CommandRequest_finalize(&back);
        QEL_Service_Admin_CommandRequest_finalize(&r);
    }
}

} // namespace
