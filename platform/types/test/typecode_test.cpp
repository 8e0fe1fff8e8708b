// Type codes: kinds, member ids, the factory, comparisons and the process-wide list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vesk/types/typecode.h"

namespace {

// Checks type codes from creation through queries, comparison and release, mostly with small
// variations of one struct. The tests reach the factory singleton through this function, and most
// hold their type codes in TcPtr, so each is given back to the factory when its scope ends. The
// make_point function and the local make_ lambdas produce variants that differ in a single
// property, which lets a test tie each outcome to that property. Errors come back in two ways, a
// return value such as -1 or null and an exception code written through the last argument.
DDS_TypeCodeFactory *F() { return DDS_TypeCodeFactory_get_instance(); }

// Lets unique_ptr release a type code through the factory that made it instead of calling delete.
// The deleter is stateless because the factory is fetched on each call.
struct TcDeleter {
    void operator()(DDS_TypeCode *tc) const { DDS_TypeCodeFactory_delete_tc(F(), tc, nullptr); }
};
using TcPtr = std::unique_ptr<DDS_TypeCode, TcDeleter>;

// struct Point { @key long x; long y; @optional string<8> label; }
TcPtr make_point(const char *name = "Geo::Point", DDS_ExtensibilityKind ext = DDS_FINAL_EXTENSIBILITY,
                 bool with_label = true)
{
    DDS_ExceptionCode_t ex;
    TcPtr tc(DDS_TypeCodeFactory_create_struct_tc(F(), name, ext, &ex));
    EXPECT_EQ(ex, DDS_NO_EXCEPTION_CODE);
    DDS_TypeCode_add_member(tc.get(), "x", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, DDS_TYPECODE_KEY_MEMBER, &ex);
    DDS_TypeCode_add_member(tc.get(), "y", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long,
                            DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
    if (with_label) {
        // The string type is deleted at the end of this block, yet later tests still read
        // string<8> from the struct. Adding a member therefore must not leave the struct dependent
        // on the caller's object.
        TcPtr s(DDS_TypeCodeFactory_create_string_tc(F(), 8, &ex));
        DDS_TypeCode_add_member(tc.get(), "label", DDS_TYPECODE_MEMBER_ID_INVALID, s.get(), DDS_TYPECODE_NONKEY_MEMBER, &ex);
    }
    return tc;
}

TEST(TypeCodeTest, KindNumbersMatchTheLoggedValues)
{
    // Each kind is pinned to its number, so reordering or inserting an enumerator fails here even
    // if the code still compiles.
    struct {
        DDS_TCKind kind;
        int value;
    } cases[] = {{DDS_TK_NULL, 0},      {DDS_TK_SHORT, 1},     {DDS_TK_LONG, 2},       {DDS_TK_USHORT, 3},
                 {DDS_TK_ULONG, 4},     {DDS_TK_FLOAT, 5},     {DDS_TK_DOUBLE, 6},     {DDS_TK_BOOLEAN, 7},
                 {DDS_TK_CHAR, 8},      {DDS_TK_OCTET, 9},     {DDS_TK_STRUCT, 10},    {DDS_TK_UNION, 11},
                 {DDS_TK_ENUM, 12},     {DDS_TK_STRING, 13},   {DDS_TK_SEQUENCE, 14},  {DDS_TK_ARRAY, 15},
                 {DDS_TK_ALIAS, 16},    {DDS_TK_LONGLONG, 17}, {DDS_TK_ULONGLONG, 18}, {DDS_TK_LONGDOUBLE, 19},
                 {DDS_TK_WCHAR, 20},    {DDS_TK_WSTRING, 21},  {DDS_TK_VALUE, 22},     {DDS_TK_INT8, 23},
                 {DDS_TK_UINT8, 24}};
    for (auto &c : cases) EXPECT_EQ((int)c.kind, c.value);
}

TEST(TypeCodeTest, HashedMemberIds)
{
    // Expected ids are fixed numbers, so a change in the hash shows up even where both sides of a
    // program would change together. They all lie below 0x10000000, leaving the top four bits
    // clear.
    struct {
        const char *name;
        DDS_Long id;
    } cases[] = {{"instance_id", 0x0FCCAF51}, {"object_guid", 0x0263467B}, {"owner_guid", 0x09D8CBD2},
                 {"value", 0x00C16320},       {"resource_id", 0x0BEFF3E2}, {"configuration", 0x0306D1CC},
                 {"state", 0x0E9ED39E},       {"threads", 0x04FE1909}};
    for (auto &c : cases) EXPECT_EQ(DDS_TypeCode_hash_member_id(c.name), c.id) << c.name;
}

TEST(TypeCodeTest, ExtensibilityFlagsOnTheKindWord)
{
    // The low part, 0x000A, is 10, the number of DDS_TK_STRUCT. Extensible adds 0x2000 and mutable
    // adds 0x4000, while final adds nothing. DDS_TypeCode_kind has to strip these bits, or a
    // mutable struct would not compare equal to DDS_TK_STRUCT.
    struct {
        DDS_ExtensibilityKind ext;
        DDS_UnsignedLong word;
    } cases[] = {{DDS_FINAL_EXTENSIBILITY, 0x000A}, {DDS_EXTENSIBLE_EXTENSIBILITY, 0x200A}, {DDS_MUTABLE_EXTENSIBILITY, 0x400A}};
    for (auto &c : cases) {
        TcPtr tc = make_point("P", c.ext);
        EXPECT_EQ(DDS_TypeCode_kind_word(tc.get(), nullptr), c.word);
        EXPECT_EQ(DDS_TypeCode_kind(tc.get(), nullptr), DDS_TK_STRUCT);
        EXPECT_EQ(DDS_TypeCode_extensibility_kind(tc.get(), nullptr), c.ext);
    }
}

TEST(TypeCodeTest, QueriesAndErrors)
{
    TcPtr p = make_point();
    DDS_ExceptionCode_t ex;
    EXPECT_EQ(DDS_TypeCode_member_count(p.get(), &ex), 3u);
    EXPECT_STREQ(DDS_TypeCode_member_name(p.get(), 2, &ex), "label");
    // Automatic ids start at 0 and follow the order of adding, so y at index 1 also has id 1.
    EXPECT_EQ(DDS_TypeCode_member_id(p.get(), 1, &ex), 1);
    EXPECT_TRUE(DDS_TypeCode_is_member_key(p.get(), 0, &ex));
    EXPECT_TRUE(DDS_TypeCode_is_member_optional(p.get(), 2, &ex));
    EXPECT_EQ(DDS_TypeCode_find_member_by_name(p.get(), "y", &ex), 1);
    // A name that is not found gives -1, which cannot be mistaken for an index.
    EXPECT_EQ(DDS_TypeCode_find_member_by_name(p.get(), "z", &ex), -1);
    EXPECT_TRUE(DDS_TypeCode_is_keyed(p.get(), &ex));
    EXPECT_EQ(ex, DDS_NO_EXCEPTION_CODE);
    // The only string in the struct is limited to 8 characters, so nothing in it is unbounded.
    EXPECT_FALSE(DDS_TypeCode_is_unbounded(p.get(), DDS_BOOLEAN_FALSE, &ex));

    // Three members occupy indexes 0 to 2, so 3 is the first one out of range.
    DDS_TypeCode_member_name(p.get(), 3, &ex);
    EXPECT_EQ(ex, DDS_BOUNDS_USER_EXCEPTION_CODE);
    // A query that makes no sense for the kind reports a bad kind rather than just answering
    // false; asking a struct for its length does the same.
    DDS_TypeCode_is_keyed(&DDS_g_tc_long, &ex);
    EXPECT_EQ(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
    DDS_TypeCode_length(p.get(), &ex);
    EXPECT_EQ(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
    DDS_TypeCode_kind(nullptr, &ex);
    EXPECT_EQ(ex, DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE);
    EXPECT_FALSE(DDS_TypeCode_is_flat_data_language_binding(p.get(), &ex));
    // duplicate names and ids are refused
    EXPECT_EQ(DDS_TypeCode_add_member(p.get(), "x", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, 2, &ex), -1);
    EXPECT_EQ(ex, DDS_BAD_MEMBER_NAME_USER_EXCEPTION_CODE);
    // The name is new but id 1 already belongs to y, so this reaches the id check rather than the
    // name check.
    EXPECT_EQ(DDS_TypeCode_add_member(p.get(), "w", 1, &DDS_g_tc_long, 2, &ex), -1);
    EXPECT_EQ(ex, DDS_BAD_MEMBER_ID_USER_EXCEPTION_CODE);
    // predefined records are immutable
    EXPECT_EQ(DDS_TypeCode_add_member(&DDS_g_tc_long, "w", 5, &DDS_g_tc_long, 2, &ex), -1);
}

TEST(TypeCodeTest, ValueTypeContinuesBaseIdsAndInheritsKey)
{
    TcPtr base = make_point("Base");
    DDS_ExceptionCode_t ex;
    TcPtr v(DDS_TypeCodeFactory_create_value_tc(F(), "Derived", DDS_FINAL_EXTENSIBILITY, base.get(), &ex));
    // Returns the index of the new member, which counts only the members of the derived type
    // itself, hence 0 despite the three in the base.
    EXPECT_EQ(DDS_TypeCode_add_member(v.get(), "z", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_double, 2, &ex), 0);
    // The base uses ids 0, 1 and 2, so the derived type goes on with 3. Starting again at 0 would
    // give two members of one value the same id.
    EXPECT_EQ(DDS_TypeCode_member_id(v.get(), 0, &ex), 3);
    // The derived type adds no key of its own; the answer comes from x in the base.
    EXPECT_TRUE(DDS_TypeCode_is_keyed(v.get(), &ex));
    // The same pointer comes back, not a copy. Declaring base before v means that v is destroyed
    // first.
    EXPECT_EQ(DDS_TypeCode_concrete_base_type(v.get(), &ex), base.get());
    // base member names cannot be reused
    EXPECT_EQ(DDS_TypeCode_add_member(v.get(), "y", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_double, 2, &ex), -1);
}

TEST(TypeCodeTest, UnionLabelsAndDefault)
{
    DDS_ExceptionCode_t ex;
    TcPtr u(DDS_TypeCodeFactory_create_union_tc(F(), "U", DDS_FINAL_EXTENSIBILITY, &DDS_g_tc_long, &ex));
    DDS_Long l1[] = {1, 2};
    DDS_Long l3[] = {3};
    EXPECT_EQ(DDS_TypeCode_add_union_member(u.get(), "a", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, 2, l1, 0, &ex), 0);
    EXPECT_EQ(DDS_TypeCode_add_union_member(u.get(), "b", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_string, 1, l3, 0, &ex), 1);
    // Label 3 already selects b, so the branch is refused and uses up no index: the next branch
    // added gets 2.
    EXPECT_EQ(DDS_TypeCode_add_union_member(u.get(), "c", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_double, 1, l3, 0, &ex), -1)
        << "duplicate label";
    // A default branch needs no labels, so the count is 0 and the label pointer may be null.
    EXPECT_EQ(DDS_TypeCode_add_union_member(u.get(), "d", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_double, 0, nullptr, 1, &ex), 2);
    EXPECT_EQ(DDS_TypeCode_default_index(u.get(), &ex), 2);
    EXPECT_EQ(DDS_TypeCode_member_label_count(u.get(), 0, &ex), 2u);
    EXPECT_EQ(DDS_TypeCode_member_label(u.get(), 0, 1, &ex), 2);
    EXPECT_EQ(DDS_TypeCode_member_id(u.get(), 1, &ex), 1) << "union ids are sequential from 0";
    EXPECT_EQ(DDS_TypeCode_discriminator_type(u.get(), &ex), &DDS_g_tc_long);
    // A discriminator has to be a discrete type; double is refused and creation returns null.
    EXPECT_EQ(DDS_TypeCodeFactory_create_union_tc(F(), "Bad", DDS_FINAL_EXTENSIBILITY, &DDS_g_tc_double, &ex), nullptr);
}

TEST(TypeCodeTest, CloneIsEqualAndIndependent)
{
    TcPtr p = make_point();
    DDS_ExceptionCode_t ex;
    TcPtr seq(DDS_TypeCodeFactory_create_sequence_tc(F(), 0, p.get(), &ex));
    TcPtr c(DDS_TypeCodeFactory_clone_tc(F(), seq.get(), &ex));
    ASSERT_TRUE(c);
    // A different address shows that the element type was cloned along with the sequence, not
    // shared with it.
    EXPECT_NE(c->content_type, p.get());
    EXPECT_TRUE(DDS_TypeCode_equal(c.get(), seq.get(), &ex));
    // Both originals are released before the clone is read again, so a clone that still pointed
    // into either would be caught.
    seq.reset();
    p.reset();
    // the clone keeps its own element type alive
    EXPECT_STREQ(DDS_TypeCode_member_name(c->content_type, 2, &ex), "label");
}

TEST(TypeCodeTest, EqualAndEquivalent)
{
    DDS_ExceptionCode_t ex;
    TcPtr a = make_point();
    TcPtr b = make_point();
    TcPtr alias(DDS_TypeCodeFactory_create_alias_tc(F(), "PointAlias", a.get(), &ex));
    TcPtr other_name = make_point("Geo::Other");
    TcPtr appendable = make_point("Geo::Point", DDS_EXTENSIBLE_EXTENSIBILITY);
    TcPtr fewer = make_point("Geo::Point", DDS_FINAL_EXTENSIBILITY, false);
    TcPtr annotated = make_point();
    // Zeroed first, so that only the kind and the integer value are meaningful. It becomes the
    // default of member index 1, which is y; the null arguments leave the other annotations out.
    DDS_AnnotationValue dv{};
    dv.kind = DDS_TK_LONG;
    dv.u.int_value = 7;
    DDS_TypeCode_set_member_annotations(annotated.get(), 1, &dv, nullptr, nullptr, &ex);
    // Equality is the stricter test: the alias and the annotated struct fail it but remain
    // equivalent. A different type name, extensibility or member count breaks both.
    struct {
        const char *what;
        const DDS_TypeCode *x, *y;
        bool equal, equivalent;
    } cases[] = {
        {"same shape", a.get(), b.get(), true, true},
        {"alias resolves", alias.get(), a.get(), false, true},
        {"other name", a.get(), other_name.get(), false, false},
        {"other extensibility", a.get(), appendable.get(), false, false},
        {"fewer members", a.get(), fewer.get(), false, false},
        {"annotations ignored by equivalence", a.get(), annotated.get(), false, true},
    };
    for (auto &c : cases) {
        EXPECT_EQ((bool)DDS_TypeCode_equal(c.x, c.y, &ex), c.equal) << c.what;
        EXPECT_EQ((bool)DDS_TypeCode_equivalent(c.x, c.y, &ex), c.equivalent) << c.what;
    }
    // A null operand is reported as a bad type code, unlike DDS_TypeCode_kind, which reports null
    // as a bad parameter.
    DDS_TypeCode_equivalent(nullptr, a.get(), &ex);
    EXPECT_EQ(ex, DDS_BAD_TYPECODE_SYSTEM_EXCEPTION_CODE);
}

TEST(TypeCodeTest, EquivalenceOfEnumsUnionsAndValueTypes)
{
    DDS_ExceptionCode_t ex;
    // Only the value of the second enumerator varies; names and order stay the same, so a mismatch
    // between 1 and 5 must come from comparing values.
    auto make_enum = [&](DDS_Long second) {
        TcPtr e(DDS_TypeCodeFactory_create_enum_tc(F(), "E", DDS_FINAL_EXTENSIBILITY, &ex));
        DDS_TypeCode_add_enumerator(e.get(), "A", 0, &ex);
        DDS_TypeCode_add_enumerator(e.get(), "B", second, &ex);
        return e;
    };
    auto make_union = [&](DDS_Long label) {
        TcPtr u(DDS_TypeCodeFactory_create_union_tc(F(), "U", DDS_EXTENSIBLE_EXTENSIBILITY, &DDS_g_tc_long, &ex));
        // The label is passed as the address of a parameter that is gone once the lambda returns.
        // The comparisons below still depend on it, so the type code has to hold its own copy.
        DDS_TypeCode_add_union_member(u.get(), "a", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, 1, &label, 0, &ex);
        return u;
    };
    auto make_value = [&](const DDS_TypeCode *base) {
        TcPtr v(DDS_TypeCodeFactory_create_value_tc(F(), "V", DDS_FINAL_EXTENSIBILITY, base, &ex));
        DDS_TypeCode_add_member(v.get(), "z", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, 2, &ex);
        return v;
    };
    TcPtr e1 = make_enum(1), e2 = make_enum(1), e3 = make_enum(5);
    TcPtr u1 = make_union(1), u2 = make_union(1), u3 = make_union(2);
    // The two bases have the same members and differ only in name, and that is enough to make v1
    // and v3 differ. They are declared before the value types and so outlive them.
    TcPtr b1 = make_point("B"), b2 = make_point("B2");
    TcPtr v1 = make_value(b1.get()), v2 = make_value(b1.get()), v3 = make_value(b2.get());
    EXPECT_TRUE(DDS_TypeCode_equivalent(e1.get(), e2.get(), &ex));
    EXPECT_FALSE(DDS_TypeCode_equivalent(e1.get(), e3.get(), &ex));
    EXPECT_TRUE(DDS_TypeCode_equivalent(u1.get(), u2.get(), &ex));
    EXPECT_FALSE(DDS_TypeCode_equivalent(u1.get(), u3.get(), &ex));
    EXPECT_TRUE(DDS_TypeCode_equivalent(v1.get(), v2.get(), &ex));
    EXPECT_FALSE(DDS_TypeCode_equivalent(v1.get(), v3.get(), &ex)) << "different base";
}

TEST(TypeCodeTest, Assignability)
{
    DDS_ExceptionCode_t ex;
    TcPtr final3 = make_point();
    TcPtr final2 = make_point("Geo::Point", DDS_FINAL_EXTENSIBILITY, false);
    TcPtr app3 = make_point("Geo::Point", DDS_EXTENSIBLE_EXTENSIBILITY);
    TcPtr app2 = make_point("Geo::Point", DDS_EXTENSIBLE_EXTENSIBILITY, false);
    TcPtr mut3 = make_point("Geo::Point", DDS_MUTABLE_EXTENSIBILITY);
    TcPtr mut2 = make_point("Geo::Point", DDS_MUTABLE_EXTENSIBILITY, false);
    TcPtr s10(DDS_TypeCodeFactory_create_string_tc(F(), 10, &ex));
    TcPtr s20(DDS_TypeCodeFactory_create_string_tc(F(), 20, &ex));
    // Starts from the default policy and changes one switch, so the result for the shorter string
    // depends on that switch alone.
    DDS_TypeConsistencyEnforcementQosPolicy ignore_bounds = DDS_TYPE_CONSISTENCY_ENFORCEMENT_QOS_POLICY_DEFAULT;
    ignore_bounds.ignore_string_bounds = DDS_BOOLEAN_TRUE;
    // The first type is the reader's and the second the writer's; swapping them matters. A reader
    // bounded at 20 can take any string of at most 10, but not the reverse. Final types need the
    // same members, while appendable and mutable ones may have more or fewer. A null policy stands
    // for no special options.
    struct {
        const char *what;
        const DDS_TypeCode *to, *from;
        const DDS_TypeConsistencyEnforcementQosPolicy *opt;
        bool expected;
    } cases[] = {
        {"final same", final3.get(), final3.get(), nullptr, true},
        {"final member count differs", final3.get(), final2.get(), nullptr, false},
        {"appendable reader longer", app3.get(), app2.get(), nullptr, true},
        {"appendable writer longer", app2.get(), app3.get(), nullptr, true},
        {"mutable subset", mut2.get(), mut3.get(), nullptr, true},
        {"extensibility differs", app3.get(), final3.get(), nullptr, false},
        {"longer string bound reads shorter", s20.get(), s10.get(), nullptr, true},
        {"shorter string bound", s10.get(), s20.get(), nullptr, false},
        {"shorter string bound ignored", s10.get(), s20.get(), &ignore_bounds, true},
        {"kinds differ", &DDS_g_tc_long, &DDS_g_tc_short, nullptr, false},
    };
    for (auto &c : cases) EXPECT_EQ((bool)DDS_TypeCode_is_assignable(c.to, c.from, c.opt, &ex), c.expected) << c.what;

    // unions of the shared monitoring names: non-final ones with partly different label sets
    // are assignable, final ones are not
    auto make_union = [&](DDS_ExtensibilityKind e, DDS_Long first, DDS_Long second) {
        TcPtr u(DDS_TypeCodeFactory_create_union_tc(F(), "Mon::U", e, &DDS_g_tc_long, &ex));
        DDS_TypeCode_add_union_member(u.get(), "a", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, 1, &first, 0, &ex);
        DDS_TypeCode_add_union_member(u.get(), "b", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_string, 1, &second, 0, &ex);
        return u;
    };
    TcPtr routing = make_union(DDS_EXTENSIBLE_EXTENSIBILITY, 0, 10000);
    TcPtr recording = make_union(DDS_EXTENSIBLE_EXTENSIBILITY, 0, 20000);
    TcPtr routing_final = make_union(DDS_FINAL_EXTENSIBILITY, 0, 10000);
    TcPtr recording_final = make_union(DDS_FINAL_EXTENSIBILITY, 0, 20000);
    EXPECT_TRUE(DDS_TypeCode_is_assignable(routing.get(), recording.get(), nullptr, &ex));
    EXPECT_FALSE(DDS_TypeCode_is_assignable(routing_final.get(), recording_final.get(), nullptr, &ex));
}

TEST(TypeCodeTest, SubsetByName)
{
    DDS_ExceptionCode_t ex;
    // The type names differ on purpose: the result depends on the members, and only the larger
    // struct has label. The relation therefore holds in one direction only.
    TcPtr small = make_point("A", DDS_FINAL_EXTENSIBILITY, false);
    TcPtr big = make_point("B");
    EXPECT_TRUE(DDS_TypeCode_is_subset_of(small.get(), big.get(), &ex));
    EXPECT_FALSE(DDS_TypeCode_is_subset_of(big.get(), small.get(), &ex));
}

TEST(TypeCodeTest, GlobalListKeepsOneTypeCodePerType)
{
    DDS_ExceptionCode_t ex;
    TcPtr a = make_point("GL::Point");
    TcPtr b = make_point("GL::Point");
    // The list is shared by the whole process and may already hold entries from elsewhere, so
    // sizes are compared with this starting value and not with fixed numbers.
    DDS_UnsignedLong before = DDS_TypeCodeFactory_global_list_size(F());
    DDS_TypeCode *la = DDS_TypeCodeFactory_assert_tc_in_global_list(F(), a.get(), &ex);
    DDS_TypeCode *lb = DDS_TypeCodeFactory_assert_tc_in_global_list(F(), b.get(), &ex);
    // The second, equal type code yields the entry made for the first, and the list grows by one
    // instead of two.
    EXPECT_EQ(la, lb);
    EXPECT_EQ(DDS_TypeCodeFactory_global_list_size(F()), before + 1);
    // Both originals go away here, and la is still read below, so the entry must not be either of
    // them.
    a.reset();
    b.reset();
    // Entries are counted: two asserts need two removals. The first one succeeds but leaves the
    // entry in place and readable; the second takes it off the list.
    EXPECT_TRUE(DDS_TypeCodeFactory_remove_tc_from_global_list(F(), la, &ex));
    EXPECT_EQ(DDS_TypeCodeFactory_global_list_size(F()), before + 1);
    EXPECT_STREQ(DDS_TypeCode_member_name(la, 0, &ex), "x");
    EXPECT_TRUE(DDS_TypeCodeFactory_remove_tc_from_global_list(F(), la, &ex));
    EXPECT_EQ(DDS_TypeCodeFactory_global_list_size(F()), before);
    // With the count used up, one more removal reports failure.
    EXPECT_FALSE(DDS_TypeCodeFactory_remove_tc_from_global_list(F(), la, &ex));
}

TEST(TypeCodeTest, IdlTextNamesMembersAndFlags)
{
    TcPtr p = make_point();
    char *s = DDS_TypeCode_to_idl_string(p.get());
    std::string text(s);
    // The text is allocated for the caller and has to be released with DDS_String_free; it is
    // copied first so that the checks and their messages can use it afterwards.
    DDS_String_free(s);
    EXPECT_NE(text.find("struct Geo::Point"), std::string::npos) << text;
    EXPECT_NE(text.find("@key long x"), std::string::npos) << text;
    EXPECT_NE(text.find("@optional string<8> label"), std::string::npos) << text;
}

} // namespace

// C linkage keeps the plain, unmangled symbol name, which a function compiled as C has.
extern "C" int types_c_headers_compile(void);

TEST(TypeCodeTest, HeadersWorkFromC)
{
    // Linking already proves that the C side compiled; the call then checks that it returns a
    // nonzero value.
    EXPECT_TRUE(types_c_headers_compile());
}
