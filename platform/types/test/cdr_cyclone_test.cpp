// XCDR1 / XCDR2 bytes and key hashes against Cyclone DDS's own serializer, for types compiled by
// idlc (test/idl/xtypes_cases.idl). Each case fills the same sample twice, once as Cyclone's C
// structure and once through our dynamic data, and compares in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cyclone_ref.h"
#include "tc_builder.h"
#include "vesk/types/dynamicdata.h"

using namespace tctest;

namespace {

using cycref::Bytes;
using cycref::hex;

// Serializes in two passes: with a null buffer the call reports the size in n, then the second
// call writes into a buffer of that size and the vector is cut to the n it hands back. The result
// starts with the 4-byte encapsulation header, which the test strips before comparing with
// Cyclone's bytes.
Bytes ours(DDS_DynamicData *dd, DDS_DataRepresentationId_t rep, bool be)
{
    DDS_UnsignedLong n = 0;
    EXPECT_EQ(DDS_DynamicData_to_cdr_buffer_ex(dd, nullptr, &n, rep, be), DDS_RETCODE_OK);
    Bytes b(n);
    EXPECT_EQ(DDS_DynamicData_to_cdr_buffer_ex(dd, reinterpret_cast<char *>(b.data()), &n, rep, be), DDS_RETCODE_OK);
    b.resize(n);
    return b;
}

// One row of the table that both tests below walk. The type and the values are functions, so a
// test builds the type code in its own Pool and fills a new sample; nothing built is carried from
// one test to the other.
struct Case {
    const char *name;
    // Passed to cycref::make to get the reference sample, and matched by its text against the list
    // of digested keys in the read-back test, so it is more than a label.
    const char *cyclone_case;
    std::function<const DDS_TypeCode *(Pool &)> type;
    // Has to set the same values as the Cyclone sample named by cyclone_case. A difference between
    // the two shows up as a byte mismatch, just like a serializer error.
    std::function<void(DDS_DynamicData *)> fill_ours;
    bool xcdr1;          // Cyclone serializes the type in XCDR1
    // The encapsulation id expected for XCDR2 in little endian. The big endian id is one lower:
    // 0x0007 gives 0x0006, 0x0009 gives 0x0008 and 0x000B gives 0x000A.
    DDS_UnsignedShort x2_header;
};

// ------------------------------------------------------------------ type codes matching the IDL

const DDS_TypeCode *color(Pool &p) { return p.enm("X::Color", {"RED", "GREEN", "BLUE"}); }
// Shared by the Outer, Mut and App cases. The bound of 8 on s limits the texts those cases may
// set; the longest one, "bcdefgh", has 7 characters.
const DDS_TypeCode *inner(Pool &p)
{
    return p.st("X::Inner", DDS_FINAL_EXTENSIBILITY, {{"a", &DDS_g_tc_long}, {"s", p.str(8)}});
}
// Only x is marked as key, so when this structure is itself a key member, y stays out of the key.
const DDS_TypeCode *keyin(Pool &p)
{
    return p.st("X::KeyIn", DDS_FINAL_EXTENSIBILITY, {{"x", &DDS_g_tc_long, KEY}, {"y", &DDS_g_tc_longlong}});
}

// Fills one X::Inner inside dd, found either by member name with id 0, or by a null name and a
// position counted from 1 when dd is a sequence or an array. An ASSERT that fails here leaves this
// helper only; the fill function that called it goes on.
void set_inner(DDS_DynamicData *dd, const char *member, DDS_Long id, DDS_Long a, const char *s)
{
    DDS_DynamicData in;
    // DDS_DynamicData is a C structure without a constructor, so a local one holds arbitrary bytes
    // until it is cleared. Each local handle in this file is cleared the same way before its first
    // bind.
    memset(&in, 0, sizeof in);
    ASSERT_EQ(DDS_DynamicData_bind_complex_member(dd, &in, member, id), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DynamicData_set_long(&in, "a", 0, a), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DynamicData_set_string(&in, "s", 0, s), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DynamicData_unbind_complex_member(dd, &in), DDS_RETCODE_OK);
}

// Builds the table anew on each call. An entry added here is run by both tests: the byte
// comparison and, if Cyclone says the type is keyed, the read-back of its key hash.
std::vector<Case> cases()
{
    std::vector<Case> v;
    v.push_back({"Prims", "Prims",
                 [](Pool &p) {
                     // The member order forces padding. The three one-byte members end at offset
                     // 3, so s starts at 4. After f ends at 36, the double d starts at 40 in
                     // XCDR1, which aligns to 8, but at 36 in XCDR2, which aligns to 4 at most.
                     return p.st("X::Prims", DDS_FINAL_EXTENSIBILITY,
                                 {{"b", &DDS_g_tc_boolean}, {"c", &DDS_g_tc_char}, {"o", &DDS_g_tc_octet},
                                  {"s", &DDS_g_tc_short}, {"us", &DDS_g_tc_ushort}, {"l", &DDS_g_tc_long},
                                  {"ul", &DDS_g_tc_ulong}, {"ll", &DDS_g_tc_longlong}, {"ull", &DDS_g_tc_ulonglong},
                                  {"f", &DDS_g_tc_float}, {"d", &DDS_g_tc_double}, {"i8", &DDS_g_tc_int8},
                                  {"u8", &DDS_g_tc_uint8}, {"col", color(p)}});
                 },
                 [](DDS_DynamicData *d) {
                     // The values need the full width of their types: -5000000000 does not fit in
                     // 32 bits, and 65000, 4000000000 and 200 lie above the signed maximum of
                     // their widths, so a cut or sign-extended value changes the bytes.
                     DDS_DynamicData_set_boolean(d, "b", 0, 1);
                     DDS_DynamicData_set_char(d, "c", 0, 'q');
                     DDS_DynamicData_set_octet(d, "o", 0, 0xAB);
                     DDS_DynamicData_set_short(d, "s", 0, -2);
                     DDS_DynamicData_set_ushort(d, "us", 0, 65000);
                     DDS_DynamicData_set_long(d, "l", 0, -100000);
                     DDS_DynamicData_set_ulong(d, "ul", 0, 4000000000u);
                     DDS_DynamicData_set_longlong(d, "ll", 0, -5000000000LL);
                     DDS_DynamicData_set_ulonglong(d, "ull", 0, 18000000000000000000ull);
                     DDS_DynamicData_set_float(d, "f", 0, 1.5f);
                     DDS_DynamicData_set_double(d, "d", 0, -2.25);
                     DDS_DynamicData_set_int8(d, "i8", 0, -7);
                     DDS_DynamicData_set_uint8(d, "u8", 0, 200);
                     // The enumeration is set through the setter for long, so this call is
                     // checked: were it refused, col would silently keep its default.
                     EXPECT_EQ(DDS_DynamicData_set_long(d, "col", 0, 2), DDS_RETCODE_OK);
                 },
                 true, 0x0007});
    v.push_back({"Outer: nested struct, sequences of structs and strings, arrays", "Outer",
                 [](Pool &p) {
                     // One type code serves the single member, the sequence elements and the array
                     // elements, so the same structure is serialized in three surroundings.
                     const DDS_TypeCode *in = inner(p);
                     return p.st("X::Outer", DDS_FINAL_EXTENSIBILITY,
                                 {{"id", &DDS_g_tc_long, KEY}, {"in", in}, {"items", p.seq(in)}, {"names", p.seq(p.str())},
                                  {"arr", p.arr(&DDS_g_tc_long, {3})}, {"arr2", p.arr(in, {2})}, {"text", p.str()}});
                 },
                 [](DDS_DynamicData *d) {
                     DDS_DynamicData_set_long(d, "id", 0, 42);
                     set_inner(d, "in", 0, 1, "inner");
                     DDS_DynamicData items;
                     memset(&items, 0, sizeof items);
                     ASSERT_EQ(DDS_DynamicData_bind_complex_member(d, &items, "items", 0), DDS_RETCODE_OK);
                     // Elements have no names. A null name with position 1 or 2 picks the element,
                     // and binding one past the current end makes the sequence grow.
                     set_inner(&items, nullptr, 1, 10, "a");
                     set_inner(&items, nullptr, 2, 11, "bcdefgh");
                     DDS_DynamicData_unbind_complex_member(d, &items);
                     DDS_DynamicData names;
                     memset(&names, 0, sizeof names);
                     // Bound by position instead of by name: id, in, items and names are members 1
                     // to 4.
                     ASSERT_EQ(DDS_DynamicData_bind_complex_member(d, &names, nullptr, 4), DDS_RETCODE_OK);
                     // Setting the third element first leaves the second one without a value of
                     // its own, so the default of a string element is serialized too.
                     DDS_DynamicData_set_string(&names, nullptr, 3, "hello");  // grows to 3
                     DDS_DynamicData_set_string(&names, nullptr, 1, "x");
                     DDS_DynamicData_unbind_complex_member(d, &names);
                     DDS_Long arr[3] = {7, 8, 9};
                     EXPECT_EQ(DDS_DynamicData_set_long_array(d, "arr", 0, 3, arr), DDS_RETCODE_OK);
                     DDS_DynamicData arr2;
                     memset(&arr2, 0, sizeof arr2);
                     ASSERT_EQ(DDS_DynamicData_bind_complex_member(d, &arr2, "arr2", 0), DDS_RETCODE_OK);
                     set_inner(&arr2, nullptr, 1, 3, "p");
                     set_inner(&arr2, nullptr, 2, 4, "qq");
                     DDS_DynamicData_unbind_complex_member(d, &arr2);
                     DDS_DynamicData_set_string(d, "text", 0, "tail text");
                 },
                 true, 0x0007});
    v.push_back({"NestedKey: key inside a nested struct", "NestedKey",
                 [](Pool &p) {
                     // The key can take 4 bytes for x, 4 for the length of tag and 13 for its text
                     // and terminator, 21 in all. That exceeds 16, so the hash is a digest even
                     // though "tagged" makes a key of just 15 bytes.
                     return p.st("X::NestedKey", DDS_FINAL_EXTENSIBILITY,
                                 {{"k", keyin(p), KEY}, {"tag", p.str(12), KEY}, {"payload", &DDS_g_tc_double}});
                 },
                 [](DDS_DynamicData *d) {
                     DDS_DynamicData k;
                     memset(&k, 0, sizeof k);
                     ASSERT_EQ(DDS_DynamicData_bind_complex_member(d, &k, "k", 0), DDS_RETCODE_OK);
                     DDS_DynamicData_set_long(&k, "x", 0, 5);
                     DDS_DynamicData_set_longlong(&k, "y", 0, 77);
                     DDS_DynamicData_unbind_complex_member(d, &k);
                     DDS_DynamicData_set_string(d, "tag", 0, "tagged");
                     DDS_DynamicData_set_double(d, "payload", 0, 3.25);
                 },
                 true, 0x0007});
    // One case for each branch of the same union. The fill function captures branch by copy
    // because it runs after this loop has ended.
    for (int branch = 0; branch < 3; branch++) {
        static const char *names[] = {"WithUnion: branch a", "WithUnion: branch b (second label)", "WithUnion: default branch"};
        static const char *ids[] = {"WithUnion.a", "WithUnion.b", "WithUnion.c"};
        v.push_back({names[branch], ids[branch],
                     [](Pool &p) {
                         // Labels 2 and 3 both select b, and c is the default branch for
                         // discriminators that no other branch names.
                         const DDS_TypeCode *u = p.un("X::U", DDS_FINAL_EXTENSIBILITY, &DDS_g_tc_long,
                                                      {{"a", &DDS_g_tc_long, {1}}, {"b", p.str(), {2, 3}},
                                                       {"c", &DDS_g_tc_double, {}, true}});
                         return p.st("X::WithUnion", DDS_FINAL_EXTENSIBILITY,
                                     {{"id", &DDS_g_tc_long, KEY}, {"u", u}, {"color", color(p)}});
                     },
                     [branch](DDS_DynamicData *d) {
                         DDS_DynamicData_set_long(d, "id", 0, 9);
                         DDS_DynamicData_set_long(d, "color", 0, 1);
                         DDS_DynamicData u;
                         memset(&u, 0, sizeof u);
                         ASSERT_EQ(DDS_DynamicData_bind_complex_member(d, &u, "u", 0), DDS_RETCODE_OK);
                         // Setting a member also selects its branch, so no discriminator is set
                         // here. For the default branch the value picked by the library has to
                         // equal the one in Cyclone's sample, because the discriminator is part of
                         // the bytes.
                         if (branch == 0) DDS_DynamicData_set_long(&u, "a", 0, -4);
                         if (branch == 1) {
                             DDS_DynamicData_set_string(&u, "b", 0, "union text");
                             // the second label of the same branch keeps the value
                             ASSERT_EQ(DDS_DynamicData_set_discriminator_value(&u, 3), DDS_RETCODE_OK);
                             const char *b = nullptr;
                             // Reading b back shows that moving the discriminator from one label
                             // of the branch to the other did not reset the string.
                             EXPECT_EQ(DDS_DynamicData_get_string_reference(&u, &b, "b", 0), DDS_RETCODE_OK);
                             EXPECT_STREQ(b, "union text");
                         }
                         if (branch == 2) DDS_DynamicData_set_double(&u, "c", 0, 6.5);
                         DDS_DynamicData_unbind_complex_member(d, &u);
                     },
                     true, 0x0007});
    }
    v.push_back({"Opt: appendable with optional members", "Opt",
                 [](Pool &p) {
                     return p.st("X::Opt", DDS_EXTENSIBLE_EXTENSIBILITY,
                                 {{"id", &DDS_g_tc_long, KEY}, {"maybe", &DDS_g_tc_long, OPT}, {"text", p.str(), OPT},
                                  {"tail", &DDS_g_tc_long}});
                 },
                 [](DDS_DynamicData *d) {
                     // maybe is not set, so this sample has one absent and one present optional
                     // member, with a required member after them that shows whether both were
                     // stepped over correctly.
                     DDS_DynamicData_set_long(d, "id", 0, 1);
                     DDS_DynamicData_set_string(d, "text", 0, "present");
                     DDS_DynamicData_set_long(d, "tail", 0, 99);
                 },
                 false, 0x0009});
    v.push_back({"Mut: mutable with optional, sequences and a nested struct", "Mut",
                 [](Pool &p) {
                     return p.st("X::Mut", DDS_MUTABLE_EXTENSIBILITY,
                                 {{"id", &DDS_g_tc_long, KEY}, {"d", &DDS_g_tc_double, OPT}, {"s", p.str()},
                                  {"seq", p.seq(&DDS_g_tc_long)}, {"inner", inner(p)}, {"blob", p.seq(&DDS_g_tc_octet)},
                                  {"sh", &DDS_g_tc_short}});
                 },
                 [](DDS_DynamicData *d) {
                     DDS_DynamicData_set_long(d, "id", 0, 77);
                     DDS_DynamicData_set_double(d, "d", 0, 0.5);
                     DDS_DynamicData_set_string(d, "s", 0, "mutable");
                     // The array setter also works on a sequence member and gives it the length
                     // passed, here 3.
                     DDS_Long seq[3] = {1, 2, 3};
                     DDS_DynamicData_set_long_array(d, "seq", 0, 3, seq);
                     set_inner(d, "inner", 0, 5, "in");
                     DDS_Octet blob[5] = {1, 2, 3, 4, 5};
                     DDS_DynamicData_set_octet_array(d, "blob", 0, 5, blob);
                     DDS_DynamicData_set_short(d, "sh", 0, -3);
                 },
                 false, 0x000B});
    v.push_back({"App: appendable with bounded string key and bounded sequence", "App",
                 [](Pool &p) {
                     const DDS_TypeCode *in = inner(p);
                     // The bound of 16 on name makes the largest key 4 + 17 = 21 bytes, so this
                     // key is digested although "appendable" itself needs only 15.
                     return p.st("X::App", DDS_EXTENSIBLE_EXTENSIBILITY,
                                 {{"name", p.str(16), KEY}, {"in", in}, {"bounded", p.seq(in, 4)}, {"flag", &DDS_g_tc_boolean}});
                 },
                 [](DDS_DynamicData *d) {
                     DDS_DynamicData_set_string(d, "name", 0, "appendable");
                     set_inner(d, "in", 0, 8, "zz");
                     DDS_DynamicData b;
                     memset(&b, 0, sizeof b);
                     ASSERT_EQ(DDS_DynamicData_bind_complex_member(d, &b, "bounded", 0), DDS_RETCODE_OK);
                     set_inner(&b, nullptr, 1, 6, "b");
                     DDS_DynamicData_unbind_complex_member(d, &b);
                     DDS_DynamicData_set_boolean(d, "flag", 0, 1);
                 },
                 false, 0x0009});
    v.push_back({"BigKey: unbounded string key (MD5 key hash)", "BigKey",
                 [](Pool &p) {
                     // With an unbounded string the key has no upper size, so the type alone
                     // decides for the digest; the one-letter name used here does not change that.
                     return p.st("X::BigKey", DDS_FINAL_EXTENSIBILITY, {{"name", p.str(), KEY}, {"n", &DDS_g_tc_longlong, KEY}});
                 },
                 [](DDS_DynamicData *d) {
                     DDS_DynamicData_set_string(d, "name", 0, "k");
                     DDS_DynamicData_set_longlong(d, "n", 0, 3);
                 },
                 true, 0x0007});
    v.push_back({"Hashed: mutable with hashed member ids", "Hashed",
                 [](Pool &p) {
                     // The last two arguments pass no base and ask for hashed member ids. The ids
                     // then come from the member names, so renaming a member here would change the
                     // bytes.
                     return p.st("X::Hashed", DDS_MUTABLE_EXTENSIBILITY,
                                 {{"instance_id", &DDS_g_tc_long, KEY}, {"text", p.str()}, {"extra", &DDS_g_tc_long, OPT}},
                                 nullptr, true);
                 },
                 [](DDS_DynamicData *d) {
                     DDS_DynamicData_set_long(d, "instance_id", 0, 12);
                     DDS_DynamicData_set_string(d, "text", 0, "hashed ids");
                     DDS_DynamicData_set_long(d, "extra", 0, -1);
                 },
                 false, 0x000B});
    v.push_back({"Derived: structure with a base", "Derived",
                 [](Pool &p) {
                     // The base type code goes in as the last argument of the derived one.
                     // Positions count through the base first: k is 1, label 2, extra 3 and shorts
                     // 4.
                     const DDS_TypeCode *base =
                         p.st("X::Base", DDS_FINAL_EXTENSIBILITY, {{"k", &DDS_g_tc_long, KEY}, {"label", p.str(10)}});
                     return p.st("X::Derived", DDS_FINAL_EXTENSIBILITY,
                                 {{"extra", &DDS_g_tc_double}, {"shorts", p.seq(&DDS_g_tc_short)}}, base);
                 },
                 [](DDS_DynamicData *d) {
                     // base members first in the positional ids
                     EXPECT_EQ(DDS_DynamicData_set_long(d, nullptr, 1, 3), DDS_RETCODE_OK);
                     DDS_DynamicData_set_string(d, "label", 0, "base");
                     DDS_DynamicData_set_double(d, nullptr, 3, 1.25);
                     DDS_Short sh[2] = {-1, 300};
                     DDS_DynamicData_set_short_array(d, "shorts", 0, 2, sh);
                 },
                 true, 0x0007});
    v.push_back({"WithAlias: alias of a bounded string, sequence of aliases", "WithAlias",
                 [](Pool &p) {
                     // The alias is used both as a member type and as an element type. The string
                     // setters are called on it directly, so they have to see through the alias to
                     // the string.
                     const DDS_TypeCode *name = p.alias("X::Name", p.str(20));
                     return p.st("X::WithAlias", DDS_EXTENSIBLE_EXTENSIBILITY,
                                 {{"n", name}, {"names", p.seq(name)}, {"c", color(p)}});
                 },
                 [](DDS_DynamicData *d) {
                     DDS_DynamicData_set_string(d, "n", 0, "aliased");
                     DDS_DynamicData names;
                     memset(&names, 0, sizeof names);
                     ASSERT_EQ(DDS_DynamicData_bind_complex_member(d, &names, "names", 0), DDS_RETCODE_OK);
                     DDS_DynamicData_set_string(&names, nullptr, 1, "one");
                     DDS_DynamicData_set_string(&names, nullptr, 2, "two");
                     DDS_DynamicData_unbind_complex_member(d, &names);
                 },
                 false, 0x0009});
    v.push_back({"KeyedRes: mutable GUID as key member and as plain member", "KeyedRes",
                 [](Pool &p) {
                     // The same type code is used for a key member and a plain member. The
                     // read-back test expects the key in its plain form in the 16-byte hash, which
                     // leaves room for the 16 octets and nothing else, such as a member header.
                     const DDS_TypeCode *guid =
                         p.st("X::Guid", DDS_MUTABLE_EXTENSIBILITY, {{"value", p.arr(&DDS_g_tc_octet, {16})}});
                     return p.st("X::KeyedRes", DDS_EXTENSIBLE_EXTENSIBILITY, {{"object_guid", guid, KEY}, {"owner_guid", guid}});
                 },
                 [](DDS_DynamicData *d) {
                     DDS_Octet a[16], b[16];
                     // The two arrays share no value, 0 to 15 against 100 to 115, so reading one
                     // GUID in place of the other shows.
                     for (int i = 0; i < 16; i++) {
                         a[i] = (DDS_Octet)i;
                         b[i] = (DDS_Octet)(100 + i);
                     }
                     DDS_DynamicData g;
                     memset(&g, 0, sizeof g);
                     ASSERT_EQ(DDS_DynamicData_bind_complex_member(d, &g, "object_guid", 0), DDS_RETCODE_OK);
                     DDS_DynamicData_set_octet_array(&g, "value", 0, 16, a);
                     DDS_DynamicData_unbind_complex_member(d, &g);
                     ASSERT_EQ(DDS_DynamicData_bind_complex_member(d, &g, "owner_guid", 0), DDS_RETCODE_OK);
                     DDS_DynamicData_set_octet_array(&g, "value", 0, 16, b);
                     DDS_DynamicData_unbind_complex_member(d, &g);
                 },
                 false, 0x0009});
    v.push_back({"TwoKeys: long and long long key", "TwoKeys",
                 [](Pool &p) {
                     // In XCDR2 the long long aligns to 4, so the key takes 4 + 8 = 12 bytes and
                     // the last 4 bytes of the hash are zero padding.
                     return p.st("X::TwoKeys", DDS_FINAL_EXTENSIBILITY, {{"x", &DDS_g_tc_long, KEY}, {"y", &DDS_g_tc_longlong, KEY}});
                 },
                 [](DDS_DynamicData *d) {
                     DDS_DynamicData_set_long(d, "x", 0, 1);
                     DDS_DynamicData_set_longlong(d, "y", 0, 2);
                 },
                 true, 0x0007});
    return v;
}

// Builds each sample once on both sides and reuses it for every representation and byte order.
// Cyclone's bytes come without the encapsulation header while ours carry it, so the header is
// checked apart from the body.
TEST(CdrCycloneTest, BytesAndKeyHashesMatchCyclone)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        Pool pool;
        const DDS_TypeCode *tc = c.type(pool);
        ASSERT_TRUE(tc);
        DDS_DynamicData *dd = DDS_DynamicData_new(tc, nullptr);
        ASSERT_TRUE(dd);
        c.fill_ours(dd);
        cycref::Sample *cs = cycref::make(c.cyclone_case);
        ASSERT_TRUE(cs);

        for (int xv = 1; xv <= 2; xv++) {
            if (xv == 1 && !c.xcdr1) continue;
            for (int be = 0; be < 2; be++) {
                SCOPED_TRACE(std::string("XCDR") + std::to_string(xv) + (be ? " BE" : " LE"));
                Bytes cyc = cycref::write(cs, xv, be != 0);
                Bytes mine = ours(dd, xv == 1 ? DDS_XCDR_DATA_REPRESENTATION : DDS_XCDR2_DATA_REPRESENTATION, be != 0);
                ASSERT_GE(mine.size(), 4u);
                Bytes body(mine.begin() + 4, mine.end());
                // Our body is padded to a multiple of 4. For 13 bytes from Cyclone pad is 3; for
                // 16 the outer remainder turns 4 into 0.
                size_t pad = (4 - cyc.size() % 4) % 4;
                EXPECT_EQ(body.size(), cyc.size() + pad);
                // Drops our padding before the comparison. The minimum matters when our body is
                // too short: a plain resize would fill it up with zeros and could hide the missing
                // bytes.
                body.resize(std::min(body.size(), cyc.size()));
                EXPECT_EQ(hex(body), hex(cyc));
                unsigned id = (unsigned)(mine[0] << 8 | mine[1]);
                // Little endian ids are odd, and the big endian id is the one before. For 0x0007
                // the subtraction gives 6, which stands for big endian, and setting the low bit
                // gives 7 again. XCDR1 gives 0 and 1 in the same way.
                unsigned expect_id = xv == 1 ? 0u : c.x2_header - 1u;
                if (!be) expect_id |= 1;
                EXPECT_EQ(id, expect_id);
                // The last header byte tells a reader how many padding bytes to leave out at the
                // end of the body.
                EXPECT_EQ(mine[3], pad);

                // Cyclone's bytes read by us give the same sample
                Bytes framed(cyc.size() + 4, 0);
                // Puts the encoding id of our own header in front of Cyclone's body. The other two
                // header bytes stay 0, which is right because this body carries no padding at its
                // end.
                framed[0] = mine[0];
                framed[1] = mine[1];
                std::copy(cyc.begin(), cyc.end(), framed.begin() + 4);
                DDS_DynamicData *back = DDS_DynamicData_new(tc, nullptr);
                EXPECT_EQ(DDS_DynamicData_from_cdr_buffer(back, reinterpret_cast<const char *>(framed.data()),
                                                          (DDS_UnsignedLong)framed.size()),
                          DDS_RETCODE_OK);
                EXPECT_TRUE(DDS_DynamicData_equal(back, dd)) << hex(framed);
                DDS_DynamicData_delete(back);

                // our bytes read by Cyclone give the same sample
                Bytes again = cycref::read_and_rewrite(cs, Bytes(mine.begin() + 4, mine.end()), xv, be != 0);
                if (!again.empty()) {
                    EXPECT_EQ(hex(again), hex(cyc));
                }
            }
        }
        // Types without a key have no key hash to compare and skip this part.
        if (cycref::keyed(cs)) {
            DDS_KeyHash_t kh;
            ASSERT_EQ(DDS_DynamicData_get_keyhash(dd, &kh), DDS_RETCODE_OK);
            EXPECT_EQ(kh.length, 16u);
            EXPECT_EQ(hex(Bytes(kh.value, kh.value + 16)), hex(cycref::keyhash(cs)));
        }
        cycref::destroy(cs);
        DDS_DynamicData_delete(dd);
    }
}

// Key-only bytes of a sample (XCDR2, big endian, with header): equal for samples of one key.
Bytes key_bytes(DDS_DynamicData *dd)
{
    // Members outside the key do not appear in these bytes, so a sample whose key alone was
    // restored can be compared with a fully filled one. The size is asked for first with a null
    // buffer, as in ours.
    const QELXCdrInterpreterPrograms *ps = DDS_DynamicData_get_programs(dd);
    DDS_UnsignedLong n = 0;
    EXPECT_TRUE(QELXCdrInterpreter_key_to_cdr_buffer(ps, DDS_DynamicData_get_sample(dd), DDS_XCDR2_DATA_REPRESENTATION,
                                                     DDS_BOOLEAN_TRUE, nullptr, &n));
    Bytes b(n);
    EXPECT_TRUE(QELXCdrInterpreter_key_to_cdr_buffer(ps, DDS_DynamicData_get_sample(dd), DDS_XCDR2_DATA_REPRESENTATION,
                                                     DDS_BOOLEAN_TRUE, reinterpret_cast<char *>(b.data()), &n));
    b.resize(n);
    return b;
}

// The key of an instance read back from Cyclone's key hash of it: the case's key when the key
// takes at most 16 bytes (the hash is the key itself), refused when the hash is an MD5 digest or
// when no key gives the hash (a byte set in the zero padding after a shorter key). A refused
// hash leaves the sample as it was.
TEST(CdrCycloneTest, KeysReadBackFromCyclonesKeyHashes)
{
    // The cases whose key type can exceed 16 bytes: 21 bytes for NestedKey and App, no limit for
    // BigKey. A new case with such a key has to be named here, or the test would expect its key to
    // be rebuilt.
    const std::vector<std::string> digested = {"NestedKey", "App", "BigKey"};
    int rebuilt_cases = 0;
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        cycref::Sample *cs = cycref::make(c.cyclone_case);
        ASSERT_TRUE(cs);
        if (!cycref::keyed(cs)) {
            cycref::destroy(cs);
            continue;
        }
        Pool pool;
        const DDS_TypeCode *tc = c.type(pool);
        ASSERT_TRUE(tc);
        DDS_DynamicData *dd = DDS_DynamicData_new(tc, nullptr);
        c.fill_ours(dd);
        const Bytes hash = cycref::keyhash(cs);
        ASSERT_EQ(hash.size(), 16u);
        DDS_KeyHash_t kh;
        memcpy(kh.value, hash.data(), 16);
        kh.length = 16;

        DDS_DynamicData *holder = DDS_DynamicData_new(tc, nullptr);
        // The key of a new sample, kept so that a refused hash can be shown to have changed
        // nothing.
        const Bytes untouched = key_bytes(holder);
        const bool md5 = std::find(digested.begin(), digested.end(), c.cyclone_case) != digested.end();
        if (md5) {
            // A digest cannot be turned back into the key, so the call has to report this and must
            // not store the 16 bytes as if they were key values.
            EXPECT_EQ(DDS_DynamicData_set_key_from_keyhashI(holder, &kh), DDS_RETCODE_PRECONDITION_NOT_MET);
            EXPECT_EQ(hex(key_bytes(holder)), hex(untouched));
        } else {
            ++rebuilt_cases;
            ASSERT_EQ(DDS_DynamicData_set_key_from_keyhashI(holder, &kh), DDS_RETCODE_OK);
            // holder received only the hash, so equal key bytes mean that each key member was
            // recovered from it, while its other members still have their defaults.
            EXPECT_EQ(hex(key_bytes(holder)), hex(key_bytes(dd)));
            DDS_KeyHash_t again;
            ASSERT_EQ(DDS_DynamicData_get_keyhash(holder, &again), DDS_RETCODE_OK);
            EXPECT_EQ(hex(Bytes(again.value, again.value + 16)), hex(hash));
            // With a key shorter than 16 bytes the last byte of the hash is zero padding. For
            // TwoKeys the key fills bytes 0 to 11, so a changed byte 15 belongs to no possible key
            // and the hash has to be refused.
            if (QELXCdrInterpreter_get_max_key_size_for_keyhash(DDS_DynamicData_get_programs(dd)) < 16) {
                DDS_KeyHash_t padded = kh;
                padded.value[15] ^= 0x5A;
                DDS_DynamicData *other = DDS_DynamicData_new(tc, nullptr);
                EXPECT_EQ(DDS_DynamicData_set_key_from_keyhashI(other, &padded), DDS_RETCODE_PRECONDITION_NOT_MET);
                EXPECT_EQ(hex(key_bytes(other)), hex(untouched));
                DDS_DynamicData_delete(other);
            }
        }
        DDS_DynamicData_delete(holder);
        DDS_DynamicData_delete(dd);
        cycref::destroy(cs);
    }
    // Guards against a table or a keyed test that sends no case through the rebuilding branch, in
    // which case the loop would pass without checking it.
    EXPECT_GE(rebuilt_cases, 5);
}

} // namespace
