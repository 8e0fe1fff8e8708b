// The recording family's administration types in the class mapping: the value classes (unions
// with side-by-side branches and guarded getters), their type codes against the procedural
// mapping's, and their bodies against the procedural mapping and a peer built by Cyclone's idlc,
// in XCDR1 and XCDR2, both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "RecordingServiceTypesPlugin.h"
#include "RecordingServiceTypesPlugin.hpp"
#include "procedural_bytes.hpp"
#include "recording_peer.h"

namespace {

using namespace QEL::RecordingService;

// Each call streams into a fresh ostringstream, so a precision that one value's operator leaves on
// the stream can't change the text of the next value.
template <typename T>
std::string text(const T &value)
{
    std::ostringstream o;
    o << value;
    return o.str();
}

using procedural_bytes::class_bytes;

// The slices setter moves the discriminator as well as storing the number: u starts on OFFSET and
// is on SLICE once the setter returns, so no _d call is needed here.
ContinueParams continue_slices(int64_t slices)
{
    ContinueUnion u;
    u.slices(slices);
    return ContinueParams(u);
}

ContinueParams continue_offset(int64_t offset)
{
    ContinueUnion u;
    u.offset(offset);
    return ContinueParams(u);
}

// A null label leaves the optional member unset, which is not the same as setting some text: the
// equality test below expects a tag without a label to differ from the same tag with one.
BreakpointParams breakpoint_at_tag(const std::string &tag, const char *label)
{
    BreakpointUnion u;
    u.tag_name(tag);
    BreakpointParams p;
    if (label != nullptr) p.label(std::string(label));
    p.value(u);
    return p;
}

// ---- value classes ----------------------------------------------------------------------------

TEST(RecordingServiceClasses, TextForms)
{
    BreakpointParams labelled = breakpoint_at_tag("start", "first");
    // The expected strings are exact, down to the separators. The first branch of a union is
    // followed by ", " even when nothing comes after it ("offset: 10, ]"), while the last is not
    // ("slices: 3]"). The float prints with nine significant digits, so 0.1f shows as 0.100000001,
    // and a TimerState of 3, which matches no enumerator, leaves the text after "status: " empty.
    const std::pair<std::string, std::string> cases[] = {
        {text(DebugStatus(TimerState::PAUSED)), "[status: TimerState::PAUSED ]"},
        {text(TimestampHolder(1500)), "[timestamp_nanos: 1500]"},
        {text(continue_offset(10)), "[value: [_d: ContinueFormat::OFFSET , offset: 10, ]]"},
        {text(continue_slices(3)), "[value: [_d: ContinueFormat::SLICE , slices: 3]]"},
        {text(BreakpointParams()), "[label: null, value: [_d: BreakpointFormat::TIMESTAMP , timestamp_nanos: 0, ]]"},
        {text(DataTagParams(0.1f, "start", "first")),
         "[timestamp_offset: 0.100000001, tag_name: start, tag_description: first]"},
        {text(DebugStatus(static_cast<TimerState>(3))), "[status: ]"},
        {text(labelled), "[label: first, value: [_d: BreakpointFormat::TAG_NAME , tag_name: start]]"},
    };
    for (const auto &[got, want] : cases) EXPECT_EQ(got, want);

    // A discriminator that selects no branch prints nothing after its ", ".
    ContinueUnion none;
    none._d(static_cast<ContinueFormat>(7));
    EXPECT_EQ(text(none), "[_d: , ]");

    std::ostringstream o;
    // Set to 3 beforehand, so the 9 read back can come from nothing but the insertion of the
    // structure.
    o.precision(3);
    o << DataTagParams(0.5f, "a", "b");
    EXPECT_EQ(o.precision(), 9) << "the float precision stays on the stream";
}

TEST(RecordingServiceClasses, UnselectedBranchesThrowAndKeepTheirValues)
{
    // A new union already selects its first branch with value 0, so offset() may be read before a
    // setter has run.
    ContinueUnion c;
    EXPECT_EQ(c._d(), ContinueFormat::OFFSET);
    EXPECT_EQ(c.offset(), 0);
    EXPECT_EQ(ContinueUnion::default_discriminator(), ContinueFormat::OFFSET);
    EXPECT_EQ(BreakpointUnion::default_discriminator(), BreakpointFormat::TIMESTAMP);

    BreakpointUnion b;
    b.tag_name("tag");
    // c still selects its first branch and b its second, so the getter of the other branch must
    // refuse in both. The message carries the fully qualified name of the branch that was asked
    // for, not of the one selected.
    const std::vector<std::pair<std::function<void()>, std::string>> refused = {
        {[&] { (void)c.slices(); }, "::QEL::RecordingService::ContinueUnion::slices not selected by the discriminator"},
        {[&] { (void)b.timestamp_nanos(); },
         "::QEL::RecordingService::BreakpointUnion::timestamp_nanos not selected by the discriminator"},
        {[&] {
             ContinueUnion s;
             // The cast to a const reference below makes the call resolve to a getter usable on
             // const objects; the neighbouring entries call on non-const unions.
             s.slices(1);
             (void)static_cast<const ContinueUnion &>(s).offset();
         },
         "::QEL::RecordingService::ContinueUnion::offset not selected by the discriminator"},
        {[&] { (void)BreakpointUnion().tag_name(); },
         "::QEL::RecordingService::BreakpointUnion::tag_name not selected by the discriminator"},
    };
    for (const auto &[call, message] : refused) {
        try {
            call();
            // Reached when the getter returned instead of throwing. The failure is not fatal, so
            // the remaining entries still run.
            ADD_FAILURE() << "no exception for: " << message;
        } catch (const dds::core::PreconditionNotMetError &e) {
            EXPECT_STREQ(e.what(), message.c_str());
        }
    }

    // The branches have separate storage. slices(5) selects SLICE and leaves the 42 alone, and
    // setting _d alone selects OFFSET again without writing to it. With overlapping storage the 42
    // would be lost.
    c.offset(42);
    c.slices(5);
    EXPECT_EQ(c.slices(), 5);
    c._d(ContinueFormat::OFFSET);
    EXPECT_EQ(c.offset(), 42) << "the offset stored before is still there";
}

TEST(RecordingServiceClasses, EqualityComparesTheSelectedBranchOnly)
{
    ContinueUnion a, b;
    // Assigning _d after slices(9) leaves the 9 in place behind an offset that was never written,
    // so both unions compare as offset 0.
    a.slices(9);
    b.slices(9);
    a._d(ContinueFormat::OFFSET);
    b._d(ContinueFormat::OFFSET);
    EXPECT_EQ(a, b) << "both select offset 0; their slices (9) take no part";
    // Now the hidden values differ, 9 in a and 8 in b, while both select offset 0. A comparison
    // that looked at both branches would fail here.
    b.slices(8);
    b.offset(0);
    EXPECT_EQ(a, b);
    // This puts b on SLICE with 9, the same number a still holds unselected, so the discriminator
    // alone has to make them unequal.
    b.slices(9);
    EXPECT_NE(a, b) << "different discriminators";

    // The float is compared with a tolerance. Near 0.5 neighbouring floats lie about 6e-8 apart,
    // so adding 1e-7 gives a different float, about 1.2e-7 away, which must still count as equal.
    // The next line is about 1e-6 away and must not, which places the limit between the two.
    EXPECT_EQ(DataTagParams(0.5f, "t", "d"), DataTagParams(0.5f + 1e-7f, "t", "d"));
    EXPECT_NE(DataTagParams(0.5f, "t", "d"), DataTagParams(0.500001f, "t", "d"));
    EXPECT_NE(breakpoint_at_tag("x", nullptr), breakpoint_at_tag("x", "l"));
    EXPECT_EQ(breakpoint_at_tag("x", nullptr), breakpoint_at_tag("x", nullptr));
}

TEST(RecordingServiceClasses, SwapExchangesTheSelectedBranches)
{
    ContinueUnion a, b;
    // The order of the setters matters, because the last one selects. a ends on offset 1 with 100
    // hidden in slices, b on slices 2 with 200 hidden in offset. Exchanging the discriminators
    // alone would show 100 and 200 afterwards instead of 2 and 1.
    a.slices(100);
    a.offset(1);
    b.offset(200);
    b.slices(2);
    a.swap(b);  // a selected offset, b slices
    EXPECT_EQ(a._d(), ContinueFormat::SLICE);
    EXPECT_EQ(a.slices(), 2);
    EXPECT_EQ(b._d(), ContinueFormat::OFFSET);
    EXPECT_EQ(b.offset(), 1);

    ContinueUnion x, y;
    x.slices(7);
    x.offset(1);
    y.slices(8);
    y.offset(2);
    swap(x, y);  // both select offset: the slices stay where they were
    EXPECT_EQ(x.offset(), 2);
    EXPECT_EQ(y.offset(), 1);
    // Assigning _d uncovers the stored slices without changing them; calling the slices setter
    // would overwrite the value being checked.
    x._d(ContinueFormat::SLICE);
    y._d(ContinueFormat::SLICE);
    EXPECT_EQ(x.slices(), 7);
    EXPECT_EQ(y.slices(), 8);
}

TEST(RecordingServiceClasses, ResetAndAllocate)
{
    BreakpointUnion u;
    u.tag_name("x");
    // The union comes in on its second branch, so finding TIMESTAMP afterwards shows that
    // allocation also puts the selection back to the default.
    dds::topic::topic_type_support<BreakpointUnion>::allocate_sample(u, 0, 0);
    EXPECT_EQ(u._d(), BreakpointFormat::TIMESTAMP);
    // The branch has to be selected before its capacity can be read, since the getter throws for
    // an unselected one. Its bound is 256 characters.
    u._d(BreakpointFormat::TAG_NAME);
    EXPECT_GE(u.tag_name().capacity(), 256u);

    BreakpointParams p = breakpoint_at_tag("start", "label");
    // The sample has both a label and a tag, so reset has to clear the optional member and return
    // the nested union to its default branch to equal a new object.
    dds::topic::topic_type_support<BreakpointParams>::reset_sample(p);
    EXPECT_FALSE(p.label().has_value());
    EXPECT_EQ(p, BreakpointParams());

    // create_data hands over a sample that the caller owns and gives back with destroy_data, as
    // the end of the test does.
    BreakpointParams *fresh = BreakpointParamsPluginSupport_create_data();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->value()._d(), BreakpointFormat::TIMESTAMP);
    fresh->value()._d(BreakpointFormat::TAG_NAME);
    EXPECT_GE(fresh->value().tag_name().capacity(), 256u) << "create_data reserves the bound";
    BreakpointParams *copy = BreakpointParamsPluginSupport_create_data();
    ASSERT_NE(copy, nullptr);
    BreakpointParams source = breakpoint_at_tag("t", "l");
    EXPECT_TRUE(BreakpointParamsPluginSupport_copy_data(copy, &source));
    EXPECT_EQ(*copy, source);
    // By now copy holds the label "l" from the first copy and fresh has none, so this is an absent
    // value copied over a present one. In the opposite order the check on the label would prove
    // nothing.
    EXPECT_TRUE(BreakpointParamsPluginSupport_copy_data(copy, fresh));
    EXPECT_FALSE(copy->label().has_value()) << "an absent label is released in the copy";
    BreakpointParamsPluginSupport_destroy_data(copy);
    BreakpointParamsPluginSupport_destroy_data(fresh);
}

// ---- type codes -------------------------------------------------------------------------------

TEST(RecordingServiceTypeCodes, EqualTheProceduralMappings)
{
    // Each pair holds the class mapping's type code first and the procedural one second. The
    // enumerations and unions are listed beside the structures because they have type codes of
    // their own.
    const std::pair<const DDS_TypeCode *, const DDS_TypeCode *> cases[] = {
        {qel::topic::native_type_code<TimerState>::get(), QEL_RecordingService_TimerState_get_typecode()},
        {qel::topic::native_type_code<DebugStatus>::get(), QEL_RecordingService_DebugStatus_get_typecode()},
        {qel::topic::native_type_code<TimestampHolder>::get(), QEL_RecordingService_TimestampHolder_get_typecode()},
        {qel::topic::native_type_code<ContinueFormat>::get(), QEL_RecordingService_ContinueFormat_get_typecode()},
        {qel::topic::native_type_code<ContinueUnion>::get(), QEL_RecordingService_ContinueUnion_get_typecode()},
        {qel::topic::native_type_code<ContinueParams>::get(), QEL_RecordingService_ContinueParams_get_typecode()},
        {qel::topic::native_type_code<BreakpointFormat>::get(), QEL_RecordingService_BreakpointFormat_get_typecode()},
        {qel::topic::native_type_code<BreakpointUnion>::get(), QEL_RecordingService_BreakpointUnion_get_typecode()},
        {qel::topic::native_type_code<BreakpointParams>::get(), QEL_RecordingService_BreakpointParams_get_typecode()},
        {qel::topic::native_type_code<DataTagParams>::get(), QEL_RecordingService_DataTagParams_get_typecode()},
    };
    for (const auto &[ours, reference] : cases) {
        SCOPED_TRACE(DDS_TypeCode_name(reference, nullptr));
        EXPECT_TRUE(DDS_TypeCode_equal(ours, reference, nullptr));
        EXPECT_EQ(DDS_TypeCode_get_representation_mask(ours, nullptr), 5u);
        // With the flag clear, member ids are not hashes of the member names; the next test relies
        // on small consecutive ids such as 0 and 1.
        EXPECT_EQ(ours->flags & DDS_TYPECODE_AUTOID_HASH, 0u);
        const DDS_TCKind kind = DDS_TypeCode_kind(ours, nullptr);
        // Both sides are booleans, so this checks two things at once: a union must be marked
        // nested, and an enumeration or structure must not be.
        EXPECT_EQ(DDS_TypeCode_is_nested(ours, nullptr) != 0, kind == DDS_TK_UNION) << "only the unions are nested";
        EXPECT_FALSE(DDS_TypeCode_is_keyed(ours, nullptr));
    }
}

TEST(RecordingServiceTypeCodes, MembersIdsAndBounds)
{
    // Member 0 is the optional label and member 1 the required union. Their ids equal their
    // indices here, which is not so for the union's branches below.
    const DDS_TypeCode *bp = qel::topic::native_type_code<BreakpointParams>::get();
    EXPECT_TRUE(DDS_TypeCode_is_member_optional(bp, 0, nullptr));
    EXPECT_EQ(DDS_TypeCode_member_id(bp, 0, nullptr), 0);
    EXPECT_TRUE(DDS_TypeCode_is_member_required(bp, 1, nullptr));
    EXPECT_EQ(DDS_TypeCode_member_id(bp, 1, nullptr), 1);

    const DDS_TypeCode *u = qel::topic::native_type_code<BreakpointUnion>::get();
    EXPECT_EQ(DDS_TypeCode_member_type(bp, 1, nullptr), u) << "built with its structure, the same object";
    // Index, id and label are three separate numbers. tag_name sits at index 1, has id 2, and is
    // selected by label 1, the value of TAG_NAME.
    EXPECT_STREQ(DDS_TypeCode_member_name(u, 1, nullptr), "tag_name");
    EXPECT_EQ(DDS_TypeCode_member_id(u, 1, nullptr), 2);
    EXPECT_EQ(DDS_TypeCode_member_label(u, 1, 0, nullptr), 1);
    EXPECT_EQ(DDS_TypeCode_length(DDS_TypeCode_member_type(u, 1, nullptr), nullptr), 256u);
    // -1 is the answer for a union without a default branch, so a discriminator that matches no
    // label selects nothing.
    EXPECT_EQ(DDS_TypeCode_default_index(u, nullptr), -1);
    // This compares pointers, as the check on the union member does: the discriminator must refer
    // to the one shared type code object, not to an equal copy.
    EXPECT_EQ(DDS_TypeCode_discriminator_type(u, nullptr), qel::topic::native_type_code<BreakpointFormat>::get());

    const DDS_TypeCode *tag = qel::topic::native_type_code<DataTagParams>::get();
    EXPECT_EQ(DDS_TypeCode_length(DDS_TypeCode_member_type(tag, 1, nullptr), nullptr), 256u);
    // tag_description reports 2^31 - 1, the largest signed 32-bit number, while tag_name beside it
    // is limited to 256.
    EXPECT_EQ(DDS_TypeCode_length(DDS_TypeCode_member_type(tag, 2, nullptr), nullptr), 2147483647u);
    EXPECT_EQ(&qel::topic::dynamic_type<BreakpointUnion>::get().native(), u);
}

// ---- bodies -----------------------------------------------------------------------------------

#define PROCEDURAL_BYTES(Class, value) \
    PROCEDURAL_BYTES_CASE(QEL_RecordingService_, Class, value, DDS_AUTO_DATA_REPRESENTATION, DDS_XCDR_DATA_REPRESENTATION, DDS_XCDR2_DATA_REPRESENTATION)

TEST(RecordingServiceBodies, EqualTheProceduralMappings)
{
    // Each entry is a name and a check that runs later, in the loop, under a trace with that name.
    // Several values sit at an edge: 1LL << 40 does not fit in 32 bits, so a narrowed offset would
    // show, and the tag of 256 characters is exactly at its bound.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        PROCEDURAL_BYTES(DebugStatus, DebugStatus(TimerState::BREAKPOINT)),
        PROCEDURAL_BYTES(TimestampHolder, TimestampHolder(-5)),
        PROCEDURAL_BYTES(ContinueParams, continue_offset(1LL << 40)),
        PROCEDURAL_BYTES(ContinueParams, continue_slices(3)),
        PROCEDURAL_BYTES(BreakpointParams, breakpoint_at_tag("start", "first")),
        PROCEDURAL_BYTES(BreakpointParams, BreakpointParams()),
        PROCEDURAL_BYTES(DataTagParams, DataTagParams(-2.5f, std::string(256, 'n'), "a description")),
    };
    for (const auto &[name, check] : cases) {
        SCOPED_TRACE(name);
        check();
    }
}

// One value in three forms: the peer's plain structure, a function that encodes our class, and one
// that decodes into it. The two functions hide the class type, so cases for different structures
// fit into one array.
struct PeerCase {
    const char *name;
    RecordingPeerType type;
    RecordingPeerValue peer;
    std::function<std::vector<char>(DDS_DataRepresentationId_t)> ours;
    std::function<bool(const std::vector<char> &)> reads_back;  // decodes a buffer and compares
};

RecordingPeerValue peer_value(std::function<void(RecordingPeerValue &)> fill)
{
    RecordingPeerValue v;
    // Fields that fill leaves alone are then well defined: discriminator 0 (the first branch), no
    // label, empty C strings. The offset case depends on this, as it sets nothing but number =
    // -10.
    std::memset(&v, 0, sizeof v);
    fill(v);
    return v;
}

template <typename T>
PeerCase peer_case(const char *name, RecordingPeerType type, const T &value, RecordingPeerValue peer)
{
    // Both lambdas capture the value by copy. The callers pass temporaries that are gone by the
    // time the loop calls the lambdas, so a captured reference would dangle.
    return PeerCase{name, type, peer, [value](DDS_DataRepresentationId_t r) { return class_bytes(value, r); },
                    [value](const std::vector<char> &bytes) {
                        // Decoding starts from a default object, and the result is compared with
                        // the class's own ==, which looks at the selected branch and allows the
                        // float tolerance.
                        T back;
                        dds::topic::topic_type_support<T>::from_cdr_buffer(back, bytes);
                        return back == value;
                    }};
}

// Compares just the fields that the given type uses, since the peer's structure has room for the
// members of all five types.
bool same_peer_values(RecordingPeerType type, const RecordingPeerValue &a, const RecordingPeerValue &b)
{
    switch (type) {
    case RECORDING_PEER_DEBUG_STATUS: return a.status == b.status;
    case RECORDING_PEER_TIMESTAMP_HOLDER: return a.timestamp_nanos == b.timestamp_nanos;
    case RECORDING_PEER_CONTINUE_PARAMS: return a.discriminator == b.discriminator && a.number == b.number;
    case RECORDING_PEER_BREAKPOINT_PARAMS:
        // A label counts only when present, and the discriminator chooses what else is compared: 0
        // means the timestamp in number, otherwise the tag text. By then both sides are known to
        // agree on has_label and discriminator.
        return a.has_label == b.has_label && (!a.has_label || std::strcmp(a.label, b.label) == 0) &&
               a.discriminator == b.discriminator &&
               (a.discriminator == 0 ? a.number == b.number : std::strcmp(a.tag_name, b.tag_name) == 0);
    case RECORDING_PEER_DATA_TAG_PARAMS:
        // Exact float comparison works here because the case uses 0.25, which a float holds
        // without rounding.
        return a.timestamp_offset == b.timestamp_offset && std::strcmp(a.tag_name, b.tag_name) == 0 &&
               std::strcmp(a.tag_description, b.tag_description) == 0;
    }
    // Reached only for a type value outside the enumerators handled above.
    return false;
}

TEST(RecordingServiceBodies, EqualTheIdlcPeersBothWays)
{
    const PeerCase cases[] = {
        peer_case("DebugStatus", RECORDING_PEER_DEBUG_STATUS, DebugStatus(TimerState::PAUSED),
                  peer_value([](RecordingPeerValue &v) { v.status = 1; })),
        peer_case("TimestampHolder", RECORDING_PEER_TIMESTAMP_HOLDER, TimestampHolder(123456789012345LL),
                  peer_value([](RecordingPeerValue &v) { v.timestamp_nanos = 123456789012345LL; })),
        peer_case("ContinueParams offset", RECORDING_PEER_CONTINUE_PARAMS, continue_offset(-10),
                  peer_value([](RecordingPeerValue &v) { v.number = -10; })),
        peer_case("ContinueParams slices", RECORDING_PEER_CONTINUE_PARAMS, continue_slices(3),
                  peer_value([](RecordingPeerValue &v) {
                      v.discriminator = 1;
                      v.number = 3;
                  })),
        peer_case("BreakpointParams tag", RECORDING_PEER_BREAKPOINT_PARAMS, breakpoint_at_tag("start", "first"),
                  peer_value([](RecordingPeerValue &v) {
                      v.has_label = 1;
                      std::strcpy(v.label, "first");
                      v.discriminator = 1;
                      std::strcpy(v.tag_name, "start");
                  })),
        peer_case("BreakpointParams timestamp", RECORDING_PEER_BREAKPOINT_PARAMS, [] {
            BreakpointParams p;
            p.value().timestamp_nanos(77);
            return p;
        }(), peer_value([](RecordingPeerValue &v) { v.number = 77; })),
        peer_case("DataTagParams", RECORDING_PEER_DATA_TAG_PARAMS, DataTagParams(0.25f, "tag", "what happened"),
                  peer_value([](RecordingPeerValue &v) {
                      v.timestamp_offset = 0.25f;
                      std::strcpy(v.tag_name, "tag");
                      std::strcpy(v.tag_description, "what happened");
                  })),
    };
    for (const PeerCase &c : cases) {
        for (uint32_t xcdr : {1u, 2u}) {
            // The peer speaks XCDR2 only for a type with an optional member (its XCDR1 form of an
            // optional is a presence flag, not the parameter header that XCDR1 prescribes); the
            // procedural mapping checks our XCDR1 form of BreakpointParams above.
            if (xcdr == 1 && c.type == RECORDING_PEER_BREAKPOINT_PARAMS) continue;
            SCOPED_TRACE(std::string(c.name) + " XCDR" + std::to_string(xcdr));
            const std::vector<char> ours =
                c.ours(xcdr == 1 ? DDS_XCDR_DATA_REPRESENTATION : DDS_XCDR2_DATA_REPRESENTATION);
            // The first 4 bytes are the encapsulation header. This keeps the reads of ours[3] and
            // the iterator arithmetic below in range and rules out an empty body.
            ASSERT_GT(ours.size(), 4u);
            size_t size = 0;
            // The peer allocates this buffer and the test has to release it, which it does with
            // std::free once the bytes have been copied into with_header.
            unsigned char *theirs = recording_peer_write(c.type, &c.peer, xcdr, &size);
            ASSERT_NE(theirs, nullptr);
            // Our header counts the padding that ends the body at a multiple of 4 (its last two
            // bits); the peer writes no padding.
            const size_t padding = static_cast<size_t>(ours[3] & 3);
            // Without this, a padding count larger than the body would put the end iterator before
            // the start of the range below.
            ASSERT_GE(ours.size(), 4 + padding);
            // Takes off the header in front and the padding behind. A body of 30 bytes, for
            // example, is padded to 32 and the header says 2, so the range ends after byte 30
            // again, where the peer's output ends.
            const std::vector<char> body(ours.begin() + 4, ours.end() - static_cast<std::ptrdiff_t>(padding));
            EXPECT_EQ(body, std::vector<char>(theirs, theirs + size)) << "the bodies after our header";
            // Their body behind our header (without padding) reads back as the value; ours reads
            // in the peer.
            std::vector<char> with_header(4 + size);
            // Copies just the representation identifier. The other two header bytes keep the zero
            // the vector gave them, which states a padding of 0 and so matches the peer's body;
            // copying all four would announce padding that is not there.
            std::memcpy(with_header.data(), ours.data(), 2);
            std::memcpy(with_header.data() + 4, theirs, size);
            std::free(theirs);
            EXPECT_TRUE(c.reads_back(with_header));
            RecordingPeerValue read;
            // The peer gets the bare body, without header or padding, so it has to be told the
            // encoding version separately.
            ASSERT_TRUE(recording_peer_read(c.type, reinterpret_cast<const unsigned char *>(body.data()), body.size(),
                                            xcdr, &read));
            EXPECT_TRUE(same_peer_values(c.type, read, c.peer));
        }
    }
}

TEST(RecordingServiceBodies, TheReplayStateInTheAutomaticRepresentationReadsInThePeer)
{
    const std::vector<char> ours = class_bytes(DebugStatus(TimerState::BREAKPOINT), DDS_AUTO_DATA_REPRESENTATION);
    // Must hold before ours[1] is read and before the header length is subtracted from the size
    // below.
    ASSERT_GT(ours.size(), 4u);
    EXPECT_EQ(ours[1], 0x01) << "the automatic representation of a final type is XCDR1 (little-endian here)";
    // The version is taken from the buffer, not assumed: 0x01 gives 1, and identifiers from 0x06
    // upwards are the XCDR2 ones.
    const uint32_t xcdr = ours[1] >= 0x06 ? 2 : 1;  // the header's representation identifier
    RecordingPeerValue read;
    ASSERT_TRUE(recording_peer_read(RECORDING_PEER_DEBUG_STATUS, reinterpret_cast<const unsigned char *>(ours.data()) + 4,
                                    ours.size() - 4, xcdr, &read));
    EXPECT_EQ(read.status, 2);
}

TEST(RecordingServiceBodies, DecodingReplacesWhatTheSampleHeld)
{
    // A slices buffer read into a sample on offset selects slices.
    ContinueParams sample = continue_offset(99);
    const std::vector<char> slices = class_bytes(continue_slices(4), DDS_XCDR_DATA_REPRESENTATION);
    // The sample comes in with offset 99 selected, so the decoder has to change the discriminator
    // as well as store the 4.
    ASSERT_TRUE(ContinueParamsPlugin_deserialize_from_cdr_buffer(&sample, slices.data(),
                                                                 static_cast<DDS_UnsignedLong>(slices.size())));
    EXPECT_EQ(sample.value()._d(), ContinueFormat::SLICE);
    EXPECT_EQ(sample.value().slices(), 4);

    // A buffer without label leaves it absent.
    BreakpointParams bp = breakpoint_at_tag("old", "old label");
    BreakpointParams unlabelled;
    unlabelled.value().tag_name("new");
    // bp holds a label and the buffer has none. A decoder that wrote just the members it found
    // would leave "old label" behind.
    dds::topic::topic_type_support<BreakpointParams>::from_cdr_buffer(bp, class_bytes(unlabelled, DDS_XCDR2_DATA_REPRESENTATION));
    EXPECT_FALSE(bp.label().has_value());
    EXPECT_EQ(bp, unlabelled);
}

TEST(RecordingServiceBodies, BadBodiesAndBoundsFail)
{
    std::vector<char> bytes = class_bytes(DataTagParams(1.0f, "tag", "description"), DDS_AUTO_DATA_REPRESENTATION);
    // The cut has to reach real content. "description" takes 12 bytes with its terminator and the
    // body ends at 4 + 4 + 4 + 4 + 12 = 28, a multiple of 4, so there is no padding to absorb it.
    // The string then announces 12 bytes and has 9.
    bytes.resize(bytes.size() - 3);
    DataTagParams sample;
    try {
        dds::topic::topic_type_support<DataTagParams>::from_cdr_buffer(sample, bytes);
        ADD_FAILURE() << "a truncated body was read";
    } catch (const dds::core::Error &e) {
        EXPECT_STREQ(e.what(), "Failed to create ::QEL::RecordingService::DataTagParams from cdr buffer");
    }
    // The same kind of failure shows in two ways: from_cdr_buffer throws, while the plugin
    // function returns false, here for a length of 0.
    EXPECT_FALSE(DataTagParamsPlugin_deserialize_from_cdr_buffer(&sample, bytes.data(), 0));

    // A tag name over its bound of 256 is refused when serialising, in the union as well.
    DataTagParams long_tag(0.0f, std::string(257, 't'), "");
    DDS_UnsignedLong size = 0;
    // With a null buffer the call only works out the size, and the bound is enforced even then.
    // The text is 257 characters, one too many.
    EXPECT_FALSE(DataTagParamsPlugin_serialize_to_cdr_buffer(nullptr, &size, &long_tag));
    BreakpointParams long_branch = breakpoint_at_tag(std::string(257, 'b'), nullptr);
    EXPECT_FALSE(BreakpointParamsPlugin_serialize_to_cdr_buffer(nullptr, &size, &long_branch));
    // Exactly 256 characters pass, so the bound is inclusive and does not count the terminator.
    BreakpointParams at_bound = breakpoint_at_tag(std::string(256, 'b'), nullptr);
    EXPECT_TRUE(BreakpointParamsPlugin_serialize_to_cdr_buffer(nullptr, &size, &at_bound));

    // The unions convert on their own too.
    ContinueUnion u;
    u.slices(12);
    std::vector<char> ub(64);
    // ulen goes in as the room available, 64 bytes, and comes back as the length written, which is
    // what the deserialize call needs.
    DDS_UnsignedLong ulen = static_cast<DDS_UnsignedLong>(ub.size());
    ASSERT_TRUE(ContinueUnionPlugin_serialize_to_cdr_buffer(ub.data(), &ulen, &u));
    ContinueUnion back;
    ASSERT_TRUE(ContinueUnionPlugin_deserialize_from_cdr_buffer(&back, ub.data(), ulen));
    EXPECT_EQ(back, u);
}

TEST(RecordingServicePlugins, RecordsOfTheFiveStructures)
{
    // Holds the create and delete functions as plain pointers, so one loop can treat the plugins
    // of different types alike.
    struct Case {
        const char *name;
        PRESTypePlugin *(*make)();
        void (*release)(PRESTypePlugin *);
        const DDS_TypeCode *type_code;
    };
// The type name is used twice: turned into text for the registered name, and pasted in front of
// Plugin_new and Plugin_delete to find the functions.
#define RECORDING_PLUGIN(T) \
    Case{"QEL::RecordingService::" #T, T##Plugin_new, T##Plugin_delete, &qel::topic::dynamic_type<T>::get().native()}
    const Case cases[] = {RECORDING_PLUGIN(DebugStatus), RECORDING_PLUGIN(TimestampHolder), RECORDING_PLUGIN(ContinueParams),
                          RECORDING_PLUGIN(BreakpointParams), RECORDING_PLUGIN(DataTagParams)};
#undef RECORDING_PLUGIN
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESTypePlugin *p = c.make();
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->endpointTypeName, c.name);
        // A pointer comparison: the plugin must refer to the same type code object that
        // dynamic_type hands out, not to an equal one.
        EXPECT_EQ(p->typeCode, c.type_code);
        EXPECT_EQ(p->getKeyKindFnc(nullptr), PRES_TYPEPLUGIN_NO_KEY);
        // The types have no key, so there is no function for turning an instance into one.
        EXPECT_EQ(p->instanceToKeyFnc, nullptr);
        c.release(p);
    }
    EXPECT_EQ(ContinueUnionPlugin_get_key_kind(), PRES_TYPEPLUGIN_NO_KEY);
    EXPECT_EQ(BreakpointUnionPlugin_get_key_kind(), PRES_TYPEPLUGIN_NO_KEY);
    const DDS_UnsignedShort cdr2 = QEL_CDR_ENCAPSULATION_ID_CDR2_LE;
    EXPECT_EQ(DataTagParamsPlugin_get_serialized_sample_max_size(nullptr, DDS_BOOLEAN_TRUE, cdr2, 0), 0x7FFFFBFFu);
    // DDS_BOOLEAN_FALSE leaves out the encapsulation header, so 12 is 4 + 8. If the 64-bit branch
    // were aligned to 8, as in XCDR1, 4 bytes of padding would make it 16.
    EXPECT_EQ(ContinueParamsPlugin_get_serialized_sample_max_size(nullptr, DDS_BOOLEAN_FALSE, cdr2, 0), 12u)
        << "the discriminator and a 64-bit branch (aligned to 4 in XCDR2)";
}

} // namespace
