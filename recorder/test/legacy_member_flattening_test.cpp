// Flattening of type codes into member paths and ids, and writing values into dynamic data at
// those members.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "legacy_types.hpp"
#include "qel/recording/legacy/DrtDynamicType.hpp"

using namespace qel::recording::legacy;
using namespace legacy_types;

namespace {

// One entry as text: "path|member_name|member_id|[parents]", with "|blob n" or "|seq" appended.
std::string describe(const char *path, const DRT_DynamicTypeMemberInfo &info)
{
    // A null member_name becomes an empty field here, since adding a null pointer to a std::string
    // is undefined.
    std::string text = std::string(path) + "|" + (info.member_name ? info.member_name : "") + "|" +
                       std::to_string(info.member_id) + "|[";
    // Parent ids are joined from the outermost inwards, so q[1].v ends in "[2,2]": member 2 of the
    // structure, then element 2 of q. A top-level member gives "[]".
    for (uint32_t i = 0; i < info.parents_id._count; ++i)
        text += (i ? "," : "") + std::to_string(info.parents_id._buffer[i]);
    text += "]";
    // The blob mark takes precedence. A compacted octet sequence therefore shows "|blob 8" and no
    // "|seq", while its length entry still shows "|seq".
    if (info.is_blob) text += "|blob " + std::to_string(info.element_count);
    else if (info.in_sequence) text += "|seq";
    return text;
}

// Walk callback whose user pointer is the vector to fill. It turns the record into text at once,
// so nothing has to outlive the call. Returning 0 lets the walk go on; a nonzero value ends up as
// its result.
int collect(void *user, const char *path, DRT_DynamicTypeMemberInfo *info)
{
    static_cast<std::vector<std::string> *>(user)->push_back(describe(path, *info));
    return 0;
}

struct Flattened {
    int result = 0;
    std::vector<std::string> entries;
    std::string output;
};

// Runs one walk over the whole type ("*") and gathers the result code, the entries and what was
// printed. Walk errors are reported on standard output, hence the capture. googletest permits one
// stdout capture at a time, so it is closed before returning.
Flattened flatten(const DDS_TypeCode *type, int flags = 0, uint32_t unbounded = DRT_MAX_ENTRIES)
{
    Flattened f;
    testing::internal::CaptureStdout();
    f.result = DRT_DynamicType_get_matching_fields_v3(type, "*", collect, flags, &f.entries, unbounded);
    f.output = testing::internal::GetCapturedStdout();
    return f;
}

// Copies of every entry of a walk, for the writer tests.
struct Members {
    // Finalizes the records that keep initialized. A copied Members would hold the same record
    // contents and finalize them a second time, so the tests make one object per walk and hand out
    // its address.
    ~Members()
    {
        for (auto &m : list) DRT_DynamicTypeMemberInfo_finalize_ex(&m);
    }
    // The record joins the list and is initialized before the copy, so the destructor also handles
    // it when the copy fails. The copy function reports success as nonzero while the walk expects
    // 0, which is why the result is turned round.
    static int keep(void *user, const char *, DRT_DynamicTypeMemberInfo *info)
    {
        auto *self = static_cast<Members *>(user);
        self->list.emplace_back();
        DRT_DynamicTypeMemberInfo_initialize_ex(&self->list.back());
        return DRT_DynamicTypeMemberInfo_copy(&self->list.back(), info) ? 0 : 1;
    }
    // Looks a record up by its full path. A miss marks the test as failed and yields the first
    // record, just to have something to return, so the list must not be empty: tests assert that
    // the walk succeeded before calling this.
    const DRT_DynamicTypeMemberInfo &at(const std::string &path) const
    {
        for (const auto &m : list)
            if (path == m.path) return m;
        ADD_FAILURE() << "no member " << path;
        return list.front();
    }
    std::vector<DRT_DynamicTypeMemberInfo> list;
};

// The kind tells the writer which field of the value to read, so kind and field are set together;
// the braces zero the rest.
DRT_DynamicDataValue long_value(int32_t v)
{
    DRT_DynamicDataValue value{};
    value.kind = DDS_TK_LONG;
    value.value.long_value = v;
    return value;
}

// Ids restart at 1 within each structure or collection, with the enclosing ids in brackets. For b,
// the second member of S1, element b[0] has id 1 and parent 2. A sequence spends id 1 on its
// length, so s[0] has id 2. Union discriminators have id 0, and members of a derived value type
// count on after those of the base, making c number 3.
TEST(LegacyMemberFlattening, PathsAndIdsOfEachKindOfMember)
{
    Types t;
    const DDS_TypeCode *l = &DDS_g_tc_long;
    const DDS_TypeCode *u = t.union_of("U", {{"x", l}, {"y", &DDS_g_tc_double}});
    const DDS_TypeCode *base = t.value("Base", nullptr, {{"a", l}, {"b", l}});
    // Expected entries when the char array is not compacted: one per element, from
    // "tag[0]|tag[0]|1|[1]" to "tag[15]|tag[15]|16|[1]". The flag for octet arrays has no effect
    // on chars.
    std::vector<std::string> tag16;
    for (int i = 0; i < 16; ++i)
        tag16.push_back("tag[" + std::to_string(i) + "]|tag[" + std::to_string(i) + "]|" + std::to_string(i + 1) + "|[1]");
    struct Case {
        const char *what;
        const DDS_TypeCode *type;
        int flags;
        // Number of elements laid out for a sequence without a bound. With 3, S8 yields the length
        // entry and s[0] to s[2].
        uint32_t unbounded;
        std::vector<std::string> expected;
    } cases[] = {
            {"scalar and array", t.structure("S1", {{"a", l}, {"b", t.array(l, {3})}}), 0, DRT_MAX_ENTRIES,
             {"a|a|1|[]", "b[0]|b[0]|1|[2]", "b[1]|b[1]|2|[2]", "b[2]|b[2]|3|[2]"}},
            {"two dimensions", t.structure("S2", {{"m", t.array(l, {2, 3})}}), 0, DRT_MAX_ENTRIES,
             {"m[0][0]|m[0][0]|1|[1]", "m[0][1]|m[0][1]|2|[1]", "m[0][2]|m[0][2]|3|[1]", "m[1][0]|m[1][0]|4|[1]",
              "m[1][1]|m[1][1]|5|[1]", "m[1][2]|m[1][2]|6|[1]"}},
            {"bounded sequence", t.structure("S3", {{"s", t.sequence(l, 4)}}), 0, DRT_MAX_ENTRIES,
             {"s.length|length|1|[1]|seq", "s[0]|s[0]|2|[1]|seq", "s[1]|s[1]|3|[1]|seq", "s[2]|s[2]|4|[1]|seq",
              "s[3]|s[3]|5|[1]|seq"}},
            {"compact char array", t.structure("S4", {{"tag", t.array(&DDS_g_tc_char, {16})}}), DRT_COMPACT_CHAR_ARRAY,
             DRT_MAX_ENTRIES, {"tag|tag|1|[1]|blob 16"}},
            {"char array without the flag", t.structure("S5", {{"tag", t.array(&DDS_g_tc_char, {16})}}),
             DRT_COMPACT_OCTET_ARRAY, DRT_MAX_ENTRIES, tag16},
            {"compact octet sequence", t.structure("S6", {{"d", t.sequence(&DDS_g_tc_octet, 8)}}),
             DRT_COMPACT_OCTET_SEQUENCE, DRT_MAX_ENTRIES, {"d.length|length|1|[1]|seq", "d|d|2|[1]|blob 8"}},
            {"union member", t.structure("S7", {{"k", l}, {"u", u}}), 0, DRT_MAX_ENTRIES,
             {"k|k|1|[]", "u._d|_d|0|[2]", "u.x|x|1|[2]", "u.y|y|2|[2]"}},
            {"top-level union", u, 0, DRT_MAX_ENTRIES, {"._d|_d|0|[]", "x|x|1|[]", "y|y|2|[]"}},
            {"value type with a base", t.value("V", base, {{"c", l}, {"d", l}}), 0, DRT_MAX_ENTRIES,
             {"a|a|1|[]", "b|b|2|[]", "c|c|3|[]", "d|d|4|[]"}},
            {"unbounded sequence, room for three", t.structure("S8", {{"s", t.sequence(l, 0)}}), 0, 3,
             {"s.length|length|1|[1]|seq", "s[0]|s[0]|2|[1]|seq", "s[1]|s[1]|3|[1]|seq", "s[2]|s[2]|4|[1]|seq"}},
            {"nested structure, alias and sequence of structures",
             t.structure("S9", {{"p", t.alias("P", t.structure("Pt", {{"x", l}, {"y", l}}))},
                                {"q", t.sequence(t.structure("Q", {{"v", l}}), 2)}}),
             0, DRT_MAX_ENTRIES,
             {"p.x|x|1|[1]", "p.y|y|2|[1]", "q.length|length|1|[2]|seq", "q[0].v|v|1|[2,1]", "q[1].v|v|1|[2,2]"}},
    };
    for (const auto &c : cases) {
        const Flattened f = flatten(c.type, c.flags, c.unbounded);
        // The captured output is added to the failure text, because it holds the reason for a
        // nonzero result.
        EXPECT_EQ(f.result, 0) << c.what << f.output;
        EXPECT_EQ(f.entries, c.expected) << c.what;
    }
}

// Each type breaks one limit. The path "p...p.abcd" has 1020 + 1 + 4 = 1025 characters, above
// 1023. The 148-character name grows to 151 with "[0]", above 150. The 10000 elements of L4 are
// within the element limit, but four members each make 40000 entries. Elements of an empty
// structure add no entries, so L5 is stopped by the element count instead of running through two
// billion steps.
TEST(LegacyMemberFlattening, OverlongPathsNamesAndTypesFailTheWalkWithAMessage)
{
    Types t;
    const std::string long_name(1100, 'n');
    const std::string name148(148, 'e');
    struct Case {
        const char *what;
        const DDS_TypeCode *type;
        const char *message;
    } cases[] = {
            {"1100-character path", t.structure("L1", {{long_name, &DDS_g_tc_long}}), "Member path longer than 1023"},
            {"path of a nested member",
             t.structure("L2", {{std::string(1020, 'p'), t.structure("In", {{"abcd", &DDS_g_tc_long}})}}),
             "Member path longer than 1023"},
            {"element name beyond 150 bytes", t.structure("L3", {{name148, t.sequence(&DDS_g_tc_long, 20)}}),
             "Failed to generate sequence element name"},
            {"more than 32767 entries",
             t.structure("L4", {{"big", t.array(t.structure("Q4", {{"a", &DDS_g_tc_long}, {"b", &DDS_g_tc_long},
                                                                   {"c", &DDS_g_tc_long}, {"d", &DDS_g_tc_long}}),
                                                {10000})}}),
             "more than 32767 members"},
            {"more than 32767 elements", t.structure("L6", {{"big", t.array(&DDS_g_tc_long, {40000})}}),
             "more than 32767 collection elements"},
            {"elements without members", t.structure("L5", {{"many", t.array(t.structure("Empty", {}), {2000000000})}}),
             "more than 32767 collection elements"},
    };
    for (const auto &c : cases) {
        const Flattened f = flatten(c.type);
        // A failed walk has to show three things: a nonzero result, the "exception:[" prefix, and
        // the text of the limit that was hit.
        EXPECT_NE(f.result, 0) << c.what;
        EXPECT_NE(f.output.find("exception:["), std::string::npos) << c.what;
        EXPECT_NE(f.output.find(c.message), std::string::npos) << c.what << ": " << f.output;
    }
}

// Fails at one nested member with 7, a value that can be told apart from a plain error code of 1
// or -1.
int fail_on_b(void *, const char *path, DRT_DynamicTypeMemberInfo *) { return strcmp(path, "s.b") == 0 ? 7 : 0; }

TEST(LegacyMemberFlattening, AFailureInsideANestedMemberIsNotHiddenByLaterMembers)
{
    Types t;
    // Member z follows the failing structure and its callback returns 0. If the outer loop kept
    // just the latest result, that 0 would replace the 7.
    const DDS_TypeCode *type =
            t.structure("F", {{"s", t.structure("In", {{"a", &DDS_g_tc_long}, {"b", &DDS_g_tc_long}})}, {"z", &DDS_g_tc_long}});
    testing::internal::CaptureStdout();
    const int result = DRT_DynamicType_get_matching_fields_v3(type, "*", fail_on_b, 0, nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 7);
}

// A pattern filters what is reported but does not renumber: pos remains member 2, so its x has
// parent [2] although a is left out.
TEST(LegacyMemberFlattening, PatternSelectsMembers)
{
    Types t;
    const DDS_TypeCode *type = t.structure("P", {{"a", &DDS_g_tc_long}, {"pos", t.structure("Pt", {{"x", &DDS_g_tc_long}})}});
    std::vector<std::string> entries;
    EXPECT_EQ(DRT_DynamicType_get_matching_fields_v3(type, "pos.*", collect, 0, &entries), 0);
    EXPECT_EQ(entries, std::vector<std::string>{"pos.x|x|1|[2]"});
}

// The capacity after each of five pushes is 1, 2, 4, 4, 8: the fourth id still fits in four places
// and the fifth doubles them.
TEST(LegacyMemberRecords, IdCollectionGrowsByDoublingAndRefusesPopOnEmpty)
{
    DRT_DynamicTypeMemberIdCollection ids{0, 0, nullptr};
    std::vector<uint32_t> capacities;
    for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(DRT_DynamicTypeMemberIdCollection_push_member_id(&ids, i), 1);
        capacities.push_back(ids._max_size);
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{1, 2, 4, 4, 8}));
    // Indexes start at 0, so index 4 is the fifth id pushed.
    EXPECT_EQ(DRT_DynamicTypeMemberIdCollection_get_index(&ids, 4), 5);
    DRT_DynamicTypeMemberIdCollection copy{0, 0, nullptr};
    EXPECT_EQ(DRT_DynamicTypeMemberIdCollection_copy(&copy, &ids), 1);
    EXPECT_EQ(DRT_DynamicTypeMemberIdCollection_get_count(&copy), 5);
    for (int i = 5; i >= 1; --i) EXPECT_EQ(DRT_DynamicTypeMemberIdCollection_pop_member_id(&ids), i);
    // On an empty collection both pop and get_index return -1, and the condition that failed is
    // printed to standard output, where the test looks for it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(DRT_DynamicTypeMemberIdCollection_pop_member_id(&ids), -1);
    EXPECT_EQ(DRT_DynamicTypeMemberIdCollection_get_index(&ids, 0), -1);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("self->_count == 0"), std::string::npos) << output;
    DRT_DynamicTypeMemberIdCollection_finalize(&ids);
    DRT_DynamicTypeMemberIdCollection_finalize(&copy);
}

// The 8-byte buffer holds at most 7 characters and the terminator. A plain append is all or
// nothing: "efgh" would need a ninth byte, so "abcd" stays as it was, whereas "efg" fills the
// buffer exactly.
TEST(LegacyMemberRecords, StringBuilderKeepsRoomForTheTerminator)
{
    char buffer[8];
    DRT_StringBuilder b;
    ASSERT_EQ(DRT_StringBuilder_initialize(&b, buffer, sizeof buffer), 1);
    EXPECT_EQ(DRT_StringBuilder_append(&b, "abcd"), 1);
    EXPECT_EQ(DRT_StringBuilder_append(&b, "efgh"), 0);  // 4 + 4 == capacity
    EXPECT_STREQ(DRT_StringBuilder_get_string(&b), "abcd");
    EXPECT_EQ(DRT_StringBuilder_append(&b, "efg"), 1);
    // The argument of trim is the length to keep, not the number of characters to drop. Keeping 9
    // of 7 is refused and changes nothing; keeping 2 turns "abcdefg" into "ab".
    EXPECT_EQ(DRT_StringBuilder_trim(&b, 9), 0);
    EXPECT_EQ(DRT_StringBuilder_length(&b), 7u);
    EXPECT_EQ(DRT_StringBuilder_trim(&b, 2), 1);
    // Unlike a plain append, a formatted one that does not fit leaves the part that did:
    // "[123456]" needs 8 characters, 5 are free, so "[1234" stays although the call returns 0.
    EXPECT_EQ(DRT_StringBuilder_append_format(&b, "[%d]", 123456), 0);
    EXPECT_EQ(DRT_StringBuilder_length(&b), 7u);
    EXPECT_STREQ(DRT_StringBuilder_get_string(&b), "ab[1234");
}

// These writes report success (0) and still leave the sample alone. Callers can therefore pass on
// every recorded column without first sorting out the ones that have no member to set.
TEST(LegacyMemberWriter, LengthEntriesNullValuesAndDiscriminatorsWriteNothing)
{
    Types t;
    const DDS_TypeCode *type = t.structure(
            "W", {{"s", t.sequence(&DDS_g_tc_long, 4)}, {"u", t.union_of("U", {{"x", &DDS_g_tc_long}})}, {"a", &DDS_g_tc_long}});
    Members m;
    ASSERT_EQ(DRT_DynamicType_get_matching_fields_v3(type, "*", Members::keep, 0, &m), 0);
    Sample sample(type);
    Sample fresh(type);
    DRT_DynamicDataValue length = long_value(3);
    length.kind = DDS_TK_ULONG;
    EXPECT_EQ(DRT_DynamicData_set_field_value(sample.data, &length, &m.at("s.length")), 0);
    EXPECT_EQ(DRT_DynamicData_set_field_value(sample.data, &length, &m.at("u._d")), 0);
    // A zeroed value has kind 0, the null kind, and stands for a column without a value.
    DRT_DynamicDataValue none{};
    EXPECT_EQ(DRT_DynamicData_set_field_value(sample.data, &none, &m.at("a")), 0);
    // Compared with an untouched sample of the same type, since the return codes alone cannot show
    // that nothing was written.
    EXPECT_TRUE(DDS_DynamicData_equal(sample.data, fresh.data));
}

TEST(LegacyMemberWriter, CompactCollectionsSetTheirElements)
{
    Types t;
    // The member called "length" has the same name as the entry a sequence gets for its element
    // count, so the writer cannot tell the two apart by name alone.
    const DDS_TypeCode *type = t.structure("C", {{"d", t.sequence(&DDS_g_tc_octet, 8)},
                                                 {"tag", t.array(&DDS_g_tc_char, {4})},
                                                 {"length", t.sequence(&DDS_g_tc_char, 8)}});
    Members m;
    ASSERT_EQ(DRT_DynamicType_get_matching_fields_v3(type, "*", Members::keep, DRT_COMPACT_ALL, &m), 0);
    Sample sample(type);
    unsigned char bytes[5] = {1, 2, 3, 4, 5};
    DDS_OctetSeq seq;
    DDS_OctetSeq_initialize(&seq);
    // The sequence borrows the local array without copying it. The loan has to be given back
    // before seq is initialized again further down.
    ASSERT_TRUE(DDS_OctetSeq_loan_contiguous(&seq, bytes, 5, 5));
    DRT_DynamicDataValue value{};
    value.kind = DDS_TK_SEQUENCE;
    value.value.sequence_value = &seq;
    EXPECT_EQ(DRT_DynamicData_set_field_value(sample.data, &value, &m.at("d")), 0);
    // A compact sequence named "length" is a member, not a length entry.
    EXPECT_EQ(DRT_DynamicData_set_field_value(sample.data, &value, &m.at("length")), 0);
    DDS_OctetSeq_unloan(&seq);
    const unsigned char tag[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    // An array value is a bare pointer with a separate element count, so array_length must not
    // exceed what the pointer refers to.
    DRT_DynamicDataValue array{};
    array.kind = DDS_TK_ARRAY;
    array.value.array_value = tag;
    array.array_length = 6;  // longer than the array: its four elements are written
    EXPECT_EQ(DRT_DynamicData_set_field_value(sample.data, &array, &m.at("tag")), 0);

    Sample expected(type);
    DDS_OctetSeq_initialize(&seq);
    DDS_OctetSeq_from_array(&seq, bytes, 5);
    DDS_DynamicData_set_octet_seq(expected.data, "d", 0, &seq);
    DDS_OctetSeq_finalize(&seq);
    DDS_CharSeq chars;
    DDS_CharSeq_initialize(&chars);
    // The same five bytes went into a char sequence above, so the expected sample gets them
    // reinterpreted as chars.
    DDS_CharSeq_from_array(&chars, reinterpret_cast<const DDS_Char *>(bytes), 5);
    DDS_DynamicData_set_char_seq(expected.data, "length", 0, &chars);
    DDS_CharSeq_finalize(&chars);
    DDS_DynamicData_set_char_array(expected.data, "tag", 0, 4, reinterpret_cast<const DDS_Char *>(tag));
    EXPECT_TRUE(same_as_cdr_round_trip(sample.data, expected.data));
}

// Every member of a type with nested structures, unions, arrays and sequences written through the
// walk's records gives the sample set through the dynamic-data API.
TEST(LegacyMemberWriter, WritesEveryKindOfMemberAsTheDynamicDataApiDoes)
{
    Types t;
    const DDS_TypeCode *l = &DDS_g_tc_long;
    const DDS_TypeCode *point = t.structure("Pt", {{"x", l}, {"y", &DDS_g_tc_double}});
    const DDS_TypeCode *inner_union = t.union_of("IU", {{"n", l}, {"p", point}});
    // Two members share one union type so that a single sample can have a different branch set in
    // each: p in u, n in v.
    const DDS_TypeCode *type = t.structure(
            "All", {{"a", &DDS_g_tc_short}, {"pos", point}, {"m", t.array(l, {2, 2})}, {"s", t.sequence(&DDS_g_tc_ushort, 3)},
                    {"pts", t.sequence(point, 2)}, {"u", inner_union}, {"v", inner_union}, {"name", t.string(16)},
                    {"big", &DDS_g_tc_ulonglong}, {"f", &DDS_g_tc_float}, {"b", &DDS_g_tc_boolean}});
    Members m;
    ASSERT_EQ(DRT_DynamicType_get_matching_fields_v3(type, "*", Members::keep, 0, &m), 0);
    Sample sample(type);
    // Takes the kind from the member's record, so callers fill in the value field alone. The value
    // is passed by copy, which leaves the caller's v without the kind.
    auto write = [&](const char *path, DRT_DynamicDataValue value) {
        value.kind = m.at(path).kind;
        EXPECT_EQ(DRT_DynamicData_set_field_value(sample.data, &value, &m.at(path)), 0) << path;
    };
    DRT_DynamicDataValue v{};
    v.value.short_value = -7;
    write("a", v);
    write("pos.x", long_value(11));
    v.value.double_value = 2.5;
    write("pos.y", v);
    write("m[0][1]", long_value(21));
    write("m[1][1]", long_value(22));
    // Unsigned members take their bits from the signed field: 40000 - 65536 = -25536, which reads
    // as 40000 in 16 unsigned bits. In the same way, -1 in longlong_value becomes UINT64_MAX for
    // big.
    v.value.short_value = 40000 - 65536;
    write("s[0]", v);
    v.value.short_value = 5;
    write("s[1]", v);
    write("pts[0].x", long_value(31));
    write("pts[1].x", long_value(32));
    // Has no effect by itself; the branch comes from writing u.p.x next. The expected sample
    // accordingly sets no discriminator.
    write("u._d", long_value(2));
    write("u.p.x", long_value(41));
    write("v.n", long_value(51));
    v.value.string_value = "hello";
    write("name", v);
    v.value.longlong_value = -1;
    write("big", v);
    v.value.float_value = 0.25f;
    write("f", v);
    v.value.octet_value = 1;
    write("b", v);

    Sample expected(type);
    DDS_DynamicData *e = expected.data;
    DDS_DynamicData_set_short(e, "a", 0, -7);
    {
        Bound pos(e, "pos");
        DDS_DynamicData_set_long(pos.data, "x", 0, 11);
        DDS_DynamicData_set_double(pos.data, "y", 0, 2.5);
    }
    // Row-major order: m[0][1] is position 0*2+1 = 1 and m[1][1] is 1*2+1 = 3. Elements that were
    // not written stay 0.
    const DDS_Long grid[4] = {0, 21, 0, 22};
    DDS_DynamicData_set_long_array(e, "m", 0, 4, grid);
    {
        Bound s(e, "s");
        // Dynamic data numbers elements from 1, so path s[0] is element 1 here.
        DDS_DynamicData_set_ushort(s.data, nullptr, 1, 40000);
        DDS_DynamicData_set_ushort(s.data, nullptr, 2, 5);
    }
    {
        Bound pts(e, "pts");
        // An element is released at the end of each pass, before the next one is bound and before
        // pts itself goes. The values 30 + i give the 31 and 32 written above.
        for (DDS_Long i = 1; i <= 2; ++i) {
            Bound element(pts.data, nullptr, i);
            DDS_DynamicData_set_long(element.data, "x", 0, 30 + i);
        }
    }
    {
        Bound u(e, "u");
        Bound p(u.data, "p");
        DDS_DynamicData_set_long(p.data, "x", 0, 41);
    }
    {
        Bound v_union(e, "v");
        DDS_DynamicData_set_long(v_union.data, "n", 0, 51);
    }
    DDS_DynamicData_set_string(e, "name", 0, "hello");
    DDS_DynamicData_set_ulonglong(e, "big", 0, UINT64_MAX);
    DDS_DynamicData_set_float(e, "f", 0, 0.25f);
    DDS_DynamicData_set_boolean(e, "b", 0, DDS_BOOLEAN_TRUE);
    EXPECT_TRUE(same_as_cdr_round_trip(sample.data, expected.data));
}

TEST(LegacyMemberWriter, TopLevelUnionBranchesAreWrittenByName)
{
    Types t;
    const DDS_TypeCode *u = t.union_of("TU", {{"x", &DDS_g_tc_long}, {"p", t.structure("Pt", {{"y", &DDS_g_tc_long}})}});
    Members m;
    ASSERT_EQ(DRT_DynamicType_get_matching_fields_v3(u, "*", Members::keep, 0, &m), 0);
    Sample sample(u);
    DRT_DynamicDataValue v = long_value(9);
    EXPECT_EQ(DRT_DynamicData_set_field_value(sample.data, &v, &m.at("p.y")), 0);
    Sample expected(u);
    {
        Bound p(expected.data, "p");
        DDS_DynamicData_set_long(p.data, "y", 0, 9);
    }
    EXPECT_TRUE(same_as_cdr_round_trip(sample.data, expected.data));
    // Writing x into the sample that already holds branch p must switch the union over. The
    // comparison therefore uses a new sample in which x alone was set.
    EXPECT_EQ(DRT_DynamicData_set_field_value(sample.data, &v, &m.at("x")), 0);
    Sample expected_x(u);
    DDS_DynamicData_set_long(expected_x.data, "x", 0, 9);
    EXPECT_TRUE(same_as_cdr_round_trip(sample.data, expected_x.data));
}

}  // namespace
