// TypeInformation and TypeMapping built from our type codes against idlc's bytes for the same
// types, and type codes rebuilt from idlc's bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cyclone_ref.h"
#include "tc_builder.h"
#include "vesk/types/typeobject.h"

using namespace tctest;
using cycref::Bytes;
using cycref::hex;

namespace {

// Builds type codes and checks them against idlc's bytes in both directions. A table pairs each C
// name with a function that builds the matching type code, and both tests walk the whole table
// with a new pool per case. The first test turns the type code into information and mapping and
// compares both with the reference; the second builds a type code from the reference bytes and
// encodes its information again. The small builders ahead of the table supply its types, so a
// change to one must be matched on idlc's side.
const DDS_TypeCode *color(Pool &p) { return p.enm("X::Color", {"RED", "GREEN", "BLUE"}); }
// Stands alone as X_Inner and is nested in X_Outer, X_Mut and X_App, so changing a member or the
// bound of 8 alters the expected bytes of four cases.
const DDS_TypeCode *inner(Pool &p)
{
    return p.st("X::Inner", DDS_FINAL_EXTENSIBILITY, {{"a", &DDS_g_tc_long}, {"s", p.str(8)}});
}

// KeyedRes <- ResConfig <- EmptyConfig, as value types. A value type without members of its own
// is described as an alias of its base (Cyclone refuses structures without members of their
// own), so idlc's peer is a typedef.
const DDS_TypeCode *res_config(Pool &p)
{
    const DDS_TypeCode *guid = p.st("X::Guid", DDS_MUTABLE_EXTENSIBILITY, {{"value", p.arr(&DDS_g_tc_octet, {16})}});
    // One guid type code serves both members, but only object_guid is a key; the flag belongs to
    // the member, not to its type.
    const DDS_TypeCode *res =
        p.st("X::KeyedRes", DDS_EXTENSIBLE_EXTENSIBILITY, {{"object_guid", guid, KEY}, {"owner_guid", guid}});
    return p.st("X::ResConfig", DDS_EXTENSIBLE_EXTENSIBILITY, {{"name", p.str(32)}}, res);
}

// The builder is stored as a function, not as a finished type code, so that each test can run it
// against the pool of its own loop pass.
struct TypeCase {
    const char *c_name; // the C name, optionally followed by ": what the case shows"
    std::function<const DDS_TypeCode *(Pool &)> type;
};

// A new entry needs a type of the same C name on the reference side, with the same member order,
// bounds, flags and extensibility, since the comparison is byte for byte.
std::vector<TypeCase> type_cases()
{
    return {
        {"X_Inner", inner},
        {"X_Prims",
         [](Pool &p) {
             return p.st("X::Prims", DDS_FINAL_EXTENSIBILITY,
                         {{"b", &DDS_g_tc_boolean}, {"c", &DDS_g_tc_char}, {"o", &DDS_g_tc_octet}, {"s", &DDS_g_tc_short},
                          {"us", &DDS_g_tc_ushort}, {"l", &DDS_g_tc_long}, {"ul", &DDS_g_tc_ulong},
                          {"ll", &DDS_g_tc_longlong}, {"ull", &DDS_g_tc_ulonglong}, {"f", &DDS_g_tc_float},
                          {"d", &DDS_g_tc_double}, {"i8", &DDS_g_tc_int8}, {"u8", &DDS_g_tc_uint8}, {"col", color(p)}});
         }},
        {"X_Outer",
         [](Pool &p) {
             // Built once and referenced three times: as a plain member, as a sequence element and
             // as an array element.
             const DDS_TypeCode *in = inner(p);
             return p.st("X::Outer", DDS_FINAL_EXTENSIBILITY,
                         {{"id", &DDS_g_tc_long, KEY}, {"in", in}, {"items", p.seq(in)}, {"names", p.seq(p.str())},
                          {"arr", p.arr(&DDS_g_tc_long, {3})}, {"arr2", p.arr(in, {2})}, {"text", p.str()}});
         }},
        {"X_NestedKey",
         [](Pool &p) {
             // Keys at two levels: k is a key of the outer type, and inside KeyIn only x is one,
             // so y tests a non-key member within a key member.
             const DDS_TypeCode *k =
                 p.st("X::KeyIn", DDS_FINAL_EXTENSIBILITY, {{"x", &DDS_g_tc_long, KEY}, {"y", &DDS_g_tc_longlong}});
             return p.st("X::NestedKey", DDS_FINAL_EXTENSIBILITY,
                         {{"k", k, KEY}, {"tag", p.str(12), KEY}, {"payload", &DDS_g_tc_double}});
         }},
        {"X_WithUnion",
         [](Pool &p) {
             // Label 1 selects a, labels 2 and 3 both select b, and c has no label but is the
             // default, so a discriminator of 7 would select c.
             const DDS_TypeCode *u = p.un("X::U", DDS_FINAL_EXTENSIBILITY, &DDS_g_tc_long,
                                          {{"a", &DDS_g_tc_long, {1}}, {"b", p.str(), {2, 3}}, {"c", &DDS_g_tc_double, {}, true}});
             return p.st("X::WithUnion", DDS_FINAL_EXTENSIBILITY, {{"id", &DDS_g_tc_long, KEY}, {"u", u}, {"color", color(p)}});
         }},
        {"X_Opt",
         [](Pool &p) {
             // The optional members sit between two plain ones, so tail shows that what follows an
             // optional member is still described correctly.
             return p.st("X::Opt", DDS_EXTENSIBLE_EXTENSIBILITY,
                         {{"id", &DDS_g_tc_long, KEY}, {"maybe", &DDS_g_tc_long, OPT}, {"text", p.str(), OPT},
                          {"tail", &DDS_g_tc_long}});
         }},
        {"X_Mut",
         [](Pool &p) {
             return p.st("X::Mut", DDS_MUTABLE_EXTENSIBILITY,
                         {{"id", &DDS_g_tc_long, KEY}, {"d", &DDS_g_tc_double, OPT}, {"s", p.str()},
                          {"seq", p.seq(&DDS_g_tc_long)}, {"inner", inner(p)}, {"blob", p.seq(&DDS_g_tc_octet)},
                          {"sh", &DDS_g_tc_short}});
         }},
        {"X_App",
         [](Pool &p) {
             const DDS_TypeCode *in = inner(p);
             return p.st("X::App", DDS_EXTENSIBLE_EXTENSIBILITY,
                         {{"name", p.str(16), KEY}, {"in", in}, {"bounded", p.seq(in, 4)}, {"flag", &DDS_g_tc_boolean}});
         }},
        {"X_Hashed",
         [](Pool &p) {
             // There is no base here; nullptr fills that slot to reach the last argument, which no
             // other case sets.
             return p.st("X::Hashed", DDS_MUTABLE_EXTENSIBILITY,
                         {{"instance_id", &DDS_g_tc_long, KEY}, {"text", p.str()}, {"extra", &DDS_g_tc_long, OPT}}, nullptr,
                         true);
         }},
        {"X_Derived",
         [](Pool &p) {
             const DDS_TypeCode *base = p.st("X::Base", DDS_FINAL_EXTENSIBILITY, {{"k", &DDS_g_tc_long, KEY}, {"label", p.str(10)}});
             return p.st("X::Derived", DDS_FINAL_EXTENSIBILITY, {{"extra", &DDS_g_tc_double}, {"shorts", p.seq(&DDS_g_tc_short)}},
                         base);
         }},
        {"X_WithAlias",
         [](Pool &p) {
             // The alias is used both directly and as a sequence element, so it must survive as a
             // type of its own in both places.
             const DDS_TypeCode *name = p.alias("X::Name", p.str(20));
             return p.st("X::WithAlias", DDS_EXTENSIBLE_EXTENSIBILITY, {{"n", name}, {"names", p.seq(name)}, {"c", color(p)}});
         }},
        {"X_Ord2: dependencies listed depth first in order of reference",
         [](Pool &p) {
             // The type codes are created in an order unlike that of the members, so listing by
             // creation would show up. Deep2 is reached only through d1, so depth first puts it
             // ahead of U, where breadth first would put U ahead of Deep2.
             const DDS_TypeCode *u = p.un("X::U", DDS_FINAL_EXTENSIBILITY, &DDS_g_tc_long,
                                          {{"a", &DDS_g_tc_long, {1}}, {"b", p.str(), {2, 3}}, {"c", &DDS_g_tc_double, {}, true}});
             const DDS_TypeCode *d2 = p.st("X::Deep2", DDS_FINAL_EXTENSIBILITY, {{"z", &DDS_g_tc_long}});
             const DDS_TypeCode *d1 = p.st("X::Deep1", DDS_FINAL_EXTENSIBILITY, {{"d", d2}});
             return p.st("X::Ord2", DDS_FINAL_EXTENSIBILITY, {{"c", color(p)}, {"d1", d1}, {"u", u}});
         }},
        {"X_BigKey",
         [](Pool &p) {
             return p.st("X::BigKey", DDS_FINAL_EXTENSIBILITY, {{"name", p.str(), KEY}, {"n", &DDS_g_tc_longlong, KEY}});
         }},
        {"X_WithEmpty: two value types without members of their own on one base, as union branches",
         [](Pool &p) {
             const DDS_TypeCode *config = res_config(p);
             const DDS_TypeCode *empty = p.st("X::EmptyConfig", DDS_EXTENSIBLE_EXTENSIBILITY, {}, config);
             const DDS_TypeCode *other = p.st("X::OtherEmpty", DDS_EXTENSIBLE_EXTENSIBILITY, {}, config);
             // The base itself and its two empty descendants are separate branches, so the two
             // aliases must stay distinct although they lead to the same type.
             const DDS_TypeCode *u = p.un("X::ConfigUnion", DDS_EXTENSIBLE_EXTENSIBILITY, &DDS_g_tc_long,
                                          {{"full", config, {1}}, {"empty", empty, {2}}, {"other", other, {3}}});
             return p.st("X::WithEmpty", DDS_EXTENSIBLE_EXTENSIBILITY, {{"id", &DDS_g_tc_long, KEY}, {"value", u}});
         }},
    };
}

// Cuts the note off, so "X_Ord2: dependencies..." gives "X_Ord2". Without a colon find returns
// npos and substr keeps the whole name.
std::string cname(const TypeCase &c)
{
    std::string n = c.c_name;
    return n.substr(0, n.find(':'));
}

// Copies the octets, so the result stays valid after the sequence is finalized.
Bytes bytes_of(const DDS_OctetSeq &s) { return Bytes(s._contiguous_buffer, s._contiguous_buffer + s._length); }

TEST(TypeObjectCycloneTest, InformationAndMappingEqualIdlc)
{
    for (const TypeCase &c : type_cases()) {
        SCOPED_TRACE(c.c_name);
        // Declared inside the loop, so the type codes of one case cannot be reused by the next.
        Pool pool;
        const DDS_TypeCode *tc = c.type(pool);
        DDS_OctetSeq info = DDS_SEQUENCE_INITIALIZER, map = DDS_SEQUENCE_INITIALIZER;
        ASSERT_TRUE(DDS_TypeCode_to_type_information(tc, &info));
        ASSERT_TRUE(DDS_TypeCode_to_type_mapping(tc, &map));
        // Compared as hex text so that a mismatch prints as readable strings.
        EXPECT_EQ(hex(bytes_of(info)), hex(cycref::type_info(cname(c))));
        EXPECT_EQ(hex(bytes_of(map)), hex(cycref::type_map(cname(c))));
        DDS_OctetSeq_finalize(&info);
        DDS_OctetSeq_finalize(&map);
    }
}

TEST(TypeObjectCycloneTest, TypeCodesFromIdlcBytesRoundTrip)
{
    for (const TypeCase &c : type_cases()) {
        SCOPED_TRACE(c.c_name);
        Pool pool;
        const DDS_TypeCode *expected = c.type(pool);
        Bytes info = cycref::type_info(cname(c)), map = cycref::type_map(cname(c));
        DDS_TypeCode *tc = DDS_TypeCode_from_type_information(info.data(), (DDS_UnsignedLong)info.size(), map.data(),
                                                              (DDS_UnsignedLong)map.size());
        ASSERT_TRUE(tc);
        // Handed to the pool because the loop has no delete of its own for the rebuilt type code.
        pool.keep(tc);
        // int8 / uint8 come back as char / octet (idlc's mapping) and value types without members
        // of their own as aliases of their base; otherwise the same type
        if (cname(c) != "X_Prims" && cname(c) != "X_WithEmpty") {
            // The two cases left out here still have to pass the byte comparison below.
            EXPECT_TRUE(DDS_TypeCode_equivalent(tc, expected, nullptr));
        }
        // Type information identifies types by hashes of their type objects, so equal bytes here
        // also vouch for the details of the rebuilt types, not just their names.
        DDS_OctetSeq again = DDS_SEQUENCE_INITIALIZER;
        ASSERT_TRUE(DDS_TypeCode_to_type_information(tc, &again));
        EXPECT_EQ(hex(bytes_of(again)), hex(info));
        DDS_OctetSeq_finalize(&again);
    }
}

} // namespace
