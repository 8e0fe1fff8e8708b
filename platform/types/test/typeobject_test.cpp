// The type-object handle: serialized form, conversion back, assignability, bad buffers.
#include <gtest/gtest.h>

#include <vector>

#include "tc_builder.h"
#include "vesk/types/typeobject.h"

using namespace tctest;

namespace {

// Takes type codes through the type-object handle and back. The builder makes one shape with a
// base, a union, an alias and a bounded sequence, optionally with one more member at the end. The
// tests turn it into a type object, serialise that, and have a factory rebuild an object from the
// bytes, which is then compared and converted to a type code again. Damaged bytes must yield null,
// and shapes with and without the additional member must be assignable to each other.
const DDS_TypeCode *shape(Pool &p, bool extra)
{
    const DDS_TypeCode *color = p.enm("T::Color", {"RED", "GREEN"}, DDS_EXTENSIBLE_EXTENSIBILITY);
    const DDS_TypeCode *pt = p.st("T::Point", DDS_FINAL_EXTENSIBILITY, {{"x", &DDS_g_tc_long}, {"y", &DDS_g_tc_long}});
    const DDS_TypeCode *u = p.un("T::U", DDS_EXTENSIBLE_EXTENSIBILITY, color, {{"r", p.str(), {0}}, {"g", pt, {1}}});
    const DDS_TypeCode *base = p.st("T::Base", DDS_EXTENSIBLE_EXTENSIBILITY, {{"id", &DDS_g_tc_long, KEY}});
    if (extra)
        return p.st("T::Shape", DDS_EXTENSIBLE_EXTENSIBILITY,
                    {{"pts", p.seq(pt, 10)}, {"u", u}, {"name", p.alias("T::Name", p.str(32))}, {"w", p.wstr()},
                     {"more", &DDS_g_tc_double}},
                    base);
    return p.st("T::Shape", DDS_EXTENSIBLE_EXTENSIBILITY,
                {{"pts", p.seq(pt, 10)}, {"u", u}, {"name", p.alias("T::Name", p.str(32))}, {"w", p.wstr()}}, base);
}

// Asks for the size first, then passes it back in as the room available. EXPECT is used because a
// fatal ASSERT cannot appear in a function that returns a value.
std::vector<char> serialize(const DDS_TypeObject *o)
{
    DDS_UnsignedLong n = DDS_TypeObject_get_serialized_size(o);
    std::vector<char> b(n);
    EXPECT_TRUE(DDS_TypeObject_serialize(o, b.data(), &n));
    return b;
}

TEST(TypeObjectTest, SerializedFormRoundTripsAndStaysSelfContained)
{
    Pool p;
    const DDS_TypeCode *tc = shape(p, false);
    DDS_TypeObject *o = DDS_TypeObject_create_from_typecode(tc);
    ASSERT_TRUE(o);
    std::vector<char> bytes = serialize(o);
    DDS_TypeObjectFactory *f = DDS_TypeObjectFactory_new();
    // This object is made from the bytes alone, so whatever the conversion below recovers must
    // have been in them.
    DDS_TypeObject *again = DDS_TypeObjectFactory_create_typeobject_from_serialize_buffer(f, bytes.data(), (DDS_UnsignedLong)bytes.size());
    ASSERT_TRUE(again);
    EXPECT_TRUE(DDS_TypeObject_equal(o, again));
    DDS_TypeCode *back = DDS_TypeObject_convert_to_typecode(again);
    ASSERT_TRUE(back);
    p.keep(back);
    EXPECT_TRUE(DDS_TypeCode_equivalent(back, tc, nullptr));
    EXPECT_EQ(DDS_TypeCode_kind(back, nullptr), DDS_TK_VALUE) << "the base survives";

    // the serialized type code is the same form
    DDS_UnsignedLong n = 0;
    // Without a buffer the call only reports the size in n; the second call fills a buffer of that
    // size.
    ASSERT_TRUE(QELCdrTypeCode_serialize(tc, nullptr, &n));
    std::vector<char> tcbytes(n);
    ASSERT_TRUE(QELCdrTypeCode_serialize(tc, tcbytes.data(), &n));
    EXPECT_EQ(tcbytes, bytes);
    DDS_TypeCode *fromtc = QELCdrTypeCode_deserialize(tcbytes.data(), n);
    ASSERT_TRUE(fromtc);
    EXPECT_TRUE(DDS_TypeCode_equivalent(fromtc, tc, nullptr));
    QELCdrTypeCode_destroyTypeCode(fromtc);

    // The rebuilt object goes back through the factory, so this must come before the factory is
    // deleted; o was made without one and is deleted directly.
    DDS_TypeObjectFactory_delete_typeobject(f, again);
    DDS_TypeObjectFactory_delete(f);
    DDS_TypeObject_delete(o);
}

TEST(TypeObjectTest, BadBuffersAreRefused)
{
    Pool p;
    DDS_TypeObject *o = DDS_TypeObject_create_from_typecode(shape(p, false));
    std::vector<char> bytes = serialize(o);
    DDS_TypeObjectFactory *f = DDS_TypeObjectFactory_new();
    // The cut stays below the full size, so each pass offers a strict prefix, beginning with no
    // bytes at all. Steps of 3 (0, 3, 6, 9) reach all four offsets within a 4-byte word.
    for (size_t cut = 0; cut < bytes.size(); cut += 3) {
        DDS_TypeObject *t = DDS_TypeObjectFactory_create_typeobject_from_serialize_buffer(f, bytes.data(), (DDS_UnsignedLong)cut);
        EXPECT_EQ(t, nullptr) << cut;
        DDS_TypeObjectFactory_delete_typeobject(f, t);
    }
    std::vector<char> flipped = bytes;
    // XOR flips a single bit, so the byte is sure to differ whatever it held.
    flipped[9] ^= 0x40; // the length of the first object
    EXPECT_EQ(DDS_TypeObjectFactory_create_typeobject_from_serialize_buffer(f, flipped.data(), (DDS_UnsignedLong)flipped.size()),
              nullptr);
    DDS_TypeObjectFactory_delete(f);
    DDS_TypeObject_delete(o);
    EXPECT_EQ(DDS_TypeObject_create_from_typecode(&DDS_g_tc_long), nullptr) << "primitives have no type object";
}

TEST(TypeObjectTest, AssignabilityOfTypeObjects)
{
    Pool p;
    DDS_TypeObject *small = DDS_TypeObject_create_from_typecode(shape(p, false));
    DDS_TypeObject *big = DDS_TypeObject_create_from_typecode(shape(p, true));
    DDS_TypeObjectAssignabilityProperty prop = {DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE,
                                                DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE};
    EXPECT_TRUE(DDS_TypeObject_is_assignable_w_property(small, big, &prop)) << "appendable: extra members ignored";
    // With the arguments swapped the result is the same, so a member known to one side only blocks
    // neither direction.
    EXPECT_TRUE(DDS_TypeObject_is_assignable_w_property(big, small, &prop));
    // Shares the name and the key with the other two shapes but is final and lacks their remaining
    // members, so a matching name alone must not make types assignable.
    const DDS_TypeCode *final_tc = p.st("T::Shape", DDS_FINAL_EXTENSIBILITY, {{"id", &DDS_g_tc_long, KEY}});
    DDS_TypeObject *fin = DDS_TypeObject_create_from_typecode(final_tc);
    EXPECT_FALSE(DDS_TypeObject_is_assignable_w_property(small, fin, &prop));
    DDS_TypeObject_delete(fin);
    DDS_TypeObject_delete(small);
    DDS_TypeObject_delete(big);
}

} // namespace
