// XCDR encodings Cyclone cannot check (XCDR1 of appendable, mutable and optional members, wide
// characters, long double) against fixtures worked out from the XTypes rules; decoder safety on
// truncated, corrupted and hostile buffers; sizes; key-only samples; native C structures.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tc_builder.h"
#include "vesk/types/dynamicdata.h"

using namespace tctest;

namespace {

using Bytes = std::vector<unsigned char>;

// Puts a space after every 4 bytes but none at the end, which is the layout of the fixtures: five
// bytes come out as "00010002 0a". A mismatch can then be read word by word.
std::string hex(const Bytes &b)
{
    std::string s;
    char t[4];
    for (size_t i = 0; i < b.size(); i++) {
        snprintf(t, sizeof t, "%02x", b[i]);
        s += t;
        if (i % 4 == 3 && i + 1 < b.size()) s += ' ';
    }
    return s;
}

// Returns an empty vector on failure. A successful result holds at least the 4-byte header, so the
// two cannot be confused, and callers test for empty where it matters.
Bytes encode(const DDS_DynamicData *dd, DDS_DataRepresentationId_t rep, bool be)
{
    DDS_UnsignedLong n = 0;
    if (DDS_DynamicData_to_cdr_buffer_ex(dd, nullptr, &n, rep, be) != DDS_RETCODE_OK) return {};
    Bytes b(n);
    if (DDS_DynamicData_to_cdr_buffer_ex(dd, reinterpret_cast<char *>(b.data()), &n, rep, be) != DDS_RETCODE_OK) return {};
    b.resize(n);
    return b;
}

// Passes the vector as it is, including an empty one, for which the size is 0 and the pointer may
// be null. The truncation test depends on that input being refused.
DDS_ReturnCode_t decode(DDS_DynamicData *dd, const Bytes &b)
{
    return DDS_DynamicData_from_cdr_buffer(dd, reinterpret_cast<const char *>(b.data()), (DDS_UnsignedLong)b.size());
}

// Reads two digits at a time and skips spaces between pairs, so a fixture can be grouped freely as
// long as no byte is split. std::stoul throws when a pair does not start with a hex digit.
Bytes from_hex(const std::string &h)
{
    Bytes b;
    for (size_t i = 0; i < h.size();) {
        if (h[i] == ' ') {
            i++;
            continue;
        }
        b.push_back((unsigned char)std::stoul(h.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return b;
}

// A type, the values of one sample and the exact bytes they must give. The bytes are used in both
// directions: as the expected output of the encoder and as input for the decoder.
struct Fixture {
    const char *name;
    std::function<const DDS_TypeCode *(Pool &)> type;
    // Members this function does not set keep their defaults, and an optional one stays absent.
    // The fixture with a parameter of length 0 relies on that.
    std::function<void(DDS_DynamicData *)> fill;
    DDS_DataRepresentationId_t rep;
    bool big_endian;
    const char *bytes; // header + body
};

// The third character lies above 0xFFFF, so UTF-16 needs the pair D834 DD1E for it. Three
// characters become four 16-bit units, which is why the fixtures carry the length 8: it counts
// bytes and leaves out the terminator.
const DDS_Wchar kWide[] = {0x61, 0xE9, 0x1D11E, 0};

std::vector<Fixture> fixtures()
{
    // a is written plainly and b, being optional, goes into a parameter of its own in XCDR1. Its
    // id is 1, the second position counted from 0.
    auto app_opt = [](Pool &p) {
        return p.st("F::AppOpt", DDS_EXTENSIBLE_EXTENSIBILITY, {{"a", &DDS_g_tc_long}, {"b", &DDS_g_tc_short, OPT}});
    };
    auto mut = [](Pool &p) {
        return p.st("F::Mut", DDS_MUTABLE_EXTENSIBILITY, {{"k", &DDS_g_tc_long, KEY}, {"s", p.str()}});
    };
    // The hashed id does not fit the short parameter header, so the fixture uses the extended one:
    // 0x7F01 with length 8, then the id 0x0FCCAF51 and the length 4 as full words, then the value.
    // The 0x4000 bit inside 0x7F01 is must-understand, set because the member is a key.
    auto hashed = [](Pool &p) {
        return p.st("F::Hashed", DDS_MUTABLE_EXTENSIBILITY, {{"instance_id", &DDS_g_tc_long, KEY}}, nullptr, true);
    };
    auto wide = [](Pool &p) {
        return p.st("F::Wide", DDS_FINAL_EXTENSIBILITY,
                    {{"w", &DDS_g_tc_wchar}, {"ws", p.wstr()}, {"ld", &DDS_g_tc_longdouble}});
    };
    auto fill_wide = [](DDS_DynamicData *d) {
        // A wide character takes two bytes. The two zero bytes after it are padding before the
        // string length; the big endian fixture shows this, with 00e9 in front and the padding
        // behind.
        DDS_DynamicData_set_wchar(d, "w", 0, 0xE9);
        DDS_DynamicData_set_wstring(d, "ws", 0, kWide);
        DDS_LongDouble ld;
        // Sixteen different bytes make a reversal visible: the big endian fixture holds them from
        // 10 down to 01. The value starts at body offset 16, a multiple of both 4 and 8, so the
        // XCDR1 and XCDR2 bodies are the same here.
        for (int i = 0; i < 16; i++) ld.bytes[i] = (unsigned char)(i + 1);
        DDS_DynamicData_set_longdouble(d, "ld", 0, ld);
    };
    return {
        {"XCDR1 appendable, optional present: a parameter with its length", app_opt,
         [](DDS_DynamicData *d) {
             // Read from the fixture: 0a000000 is a, 0100 is the id of b, 0200 its length, and
             // 0500 its value. The last two zero bytes are padding, which the header announces
             // with the 2 in its fourth byte.
             DDS_DynamicData_set_long(d, "a", 0, 10);
             DDS_DynamicData_set_short(d, "b", 0, 5);
         },
         DDS_XCDR_DATA_REPRESENTATION, false, "00010002 0a000000 01000200 05000000"},
        {"XCDR1 appendable, optional absent: a parameter of length 0", app_opt,
         [](DDS_DynamicData *d) { DDS_DynamicData_set_long(d, "a", 0, 10); }, DDS_XCDR_DATA_REPRESENTATION, false,
         "00010000 0a000000 01000000"},
        {"XCDR1 appendable, big endian", app_opt,
         [](DDS_DynamicData *d) {
             // The same values as in the first fixture, with each number turned around on its own.
             // The padding count stays in the fourth byte of the header, since the header does not
             // follow the byte order of the body.
             DDS_DynamicData_set_long(d, "a", 0, 10);
             DDS_DynamicData_set_short(d, "b", 0, 5);
         },
         DDS_XCDR_DATA_REPRESENTATION, true, "00000002 0000000a 00010002 00050000"},
        {"XCDR1 mutable: parameter list, key with must-understand, sentinel", mut,
         [](DDS_DynamicData *d) {
             // k has id 0 and the must-understand bit, giving 0x4000 with length 4. s has id 1 and
             // length 7: 4 bytes of string length plus "hi" and its terminator. One padding byte
             // follows before the sentinel 0x3F02, and that byte is not part of the length 7.
             DDS_DynamicData_set_long(d, "k", 0, 7);
             DDS_DynamicData_set_string(d, "s", 0, "hi");
         },
         DDS_XCDR_DATA_REPRESENTATION, false, "00030000 00400400 07000000 01000700 03000000 68690000 023f0000"},
        {"XCDR1 mutable, hashed id: extended parameter header", hashed,
         [](DDS_DynamicData *d) { DDS_DynamicData_set_long(d, "instance_id", 0, 1); }, DDS_XCDR_DATA_REPRESENTATION,
         false, "00030000 017f0800 51afcc0f 04000000 01000000 023f0000"},
        {"XCDR2 wchar, wide string (UTF-16 with a surrogate pair), long double", wide, fill_wide,
         DDS_XCDR2_DATA_REPRESENTATION, false,
         "00070000 e9000000 08000000 6100e900 34d81edd 01020304 05060708 090a0b0c 0d0e0f10"},
        {"XCDR1 wchar, wide string, long double aligned to 8", wide, fill_wide, DDS_XCDR_DATA_REPRESENTATION, false,
         "00010000 e9000000 08000000 6100e900 34d81edd 01020304 05060708 090a0b0c 0d0e0f10"},
        {"XCDR2 big endian wide characters and long double", wide, fill_wide, DDS_XCDR2_DATA_REPRESENTATION, true,
         "00060000 00e90000 00000008 006100e9 d834dd1e 100f0e0d 0c0b0a09 08070605 04030201"},
    };
}

// Encodes the sample and compares the bytes, then decodes the fixture itself rather than the
// encoder's output. An encoder and a decoder that share the same mistake would pass a round trip
// but not this.
TEST(CdrTest, HandCheckedFixtures)
{
    for (const Fixture &f : fixtures()) {
        SCOPED_TRACE(f.name);
        Pool pool;
        const DDS_TypeCode *tc = f.type(pool);
        DDS_DynamicData *dd = DDS_DynamicData_new(tc, nullptr);
        ASSERT_TRUE(dd);
        f.fill(dd);
        Bytes b = encode(dd, f.rep, f.big_endian);
        // The fixture goes through from_hex and hex as well, so both sides have the same spacing
        // and only the bytes count.
        EXPECT_EQ(hex(b), hex(from_hex(f.bytes)));
        DDS_DynamicData *back = DDS_DynamicData_new(tc, nullptr);
        EXPECT_EQ(decode(back, from_hex(f.bytes)), DDS_RETCODE_OK);
        EXPECT_TRUE(DDS_DynamicData_equal(back, dd));
        DDS_DynamicData_delete(back);
        DDS_DynamicData_delete(dd);
    }
}

// A sample touching every decoder path: nested, optional, sequences, union, strings.
const DDS_TypeCode *rich_type(Pool &p, DDS_ExtensibilityKind ext)
{
    // ext is applied to the nested structure, the union and the outer structure alike, so a
    // variant puts its kind of framing at every level and the corrupted and shortened inputs can
    // hit inner headers too.
    const DDS_TypeCode *color = p.enm("R::Color", {"RED", "GREEN"});
    const DDS_TypeCode *inner = p.st("R::Inner", ext, {{"a", &DDS_g_tc_long}, {"s", p.str(8)}});
    const DDS_TypeCode *u = p.un("R::U", ext, &DDS_g_tc_long, {{"x", &DDS_g_tc_long, {1}}, {"y", p.str(), {2}}});
    return p.st("R::Rich", ext,
                {{"id", &DDS_g_tc_long, KEY}, {"flag", &DDS_g_tc_boolean}, {"color", color}, {"in", inner},
                 {"items", p.seq(inner)}, {"names", p.seq(p.str())}, {"u", u}, {"maybe", &DDS_g_tc_double, OPT},
                 {"blob", p.seq(&DDS_g_tc_octet, 16)}});
}

// The handle named in is bound in turn to items, names and u, with an unbind before each new bind.
// The member that is also called "in" is not touched and is encoded with its defaults.
void fill_rich(DDS_DynamicData *d)
{
    DDS_DynamicData_set_long(d, "id", 0, 3);
    DDS_DynamicData_set_boolean(d, "flag", 0, 1);
    DDS_DynamicData_set_long(d, "color", 0, 1);
    DDS_DynamicData in;
    memset(&in, 0, sizeof in);
    DDS_DynamicData_bind_complex_member(d, &in, "items", 0);
    // Positions count from 1, and binding one past the current length makes the sequence grow, so
    // the loop creates the three elements as it fills them.
    for (DDS_Long i = 1; i <= 3; i++) {
        DDS_DynamicData e;
        memset(&e, 0, sizeof e);
        DDS_DynamicData_bind_complex_member(&in, &e, nullptr, i);
        DDS_DynamicData_set_long(&e, "a", 0, i);
        DDS_DynamicData_set_string(&e, "s", 0, "abc");
        DDS_DynamicData_unbind_complex_member(&in, &e);
    }
    DDS_DynamicData_unbind_complex_member(d, &in);
    DDS_DynamicData_bind_complex_member(d, &in, "names", 0);
    // Setting position 2 on an empty sequence also creates element 1, which stays an empty string.
    DDS_DynamicData_set_string(&in, nullptr, 2, "second");
    DDS_DynamicData_unbind_complex_member(d, &in);
    DDS_DynamicData_bind_complex_member(d, &in, "u", 0);
    DDS_DynamicData_set_string(&in, "y", 0, "branch");
    DDS_DynamicData_unbind_complex_member(d, &in);
    DDS_DynamicData_set_double(d, "maybe", 0, 2.5);
    // The zeros inside the data make sure the octets are copied by their count and not up to a
    // terminator.
    DDS_Octet blob[4] = {1, 0, 2, 0};
    DDS_DynamicData_set_octet_array(d, "blob", 0, 4, blob);
}

// One encoding for the shortened and corrupted input tests: ext shapes the type built by
// rich_type, and rep selects the rules for writing it.
struct Variant {
    const char *name;
    DDS_ExtensibilityKind ext;
    DDS_DataRepresentationId_t rep;
};
const Variant kVariants[] = {{"final XCDR1", DDS_FINAL_EXTENSIBILITY, DDS_XCDR_DATA_REPRESENTATION},
                             {"final XCDR2", DDS_FINAL_EXTENSIBILITY, DDS_XCDR2_DATA_REPRESENTATION},
                             {"appendable XCDR2", DDS_EXTENSIBLE_EXTENSIBILITY, DDS_XCDR2_DATA_REPRESENTATION},
                             {"mutable XCDR1", DDS_MUTABLE_EXTENSIBILITY, DDS_XCDR_DATA_REPRESENTATION},
                             {"mutable XCDR2", DDS_MUTABLE_EXTENSIBILITY, DDS_XCDR2_DATA_REPRESENTATION}};

// Decodes every proper prefix of a valid sample. The full sample is decoded first, because without
// that check a decoder refusing everything would pass.
TEST(CdrTest, EveryTruncationIsRejected)
{
    for (const Variant &v : kVariants) {
        SCOPED_TRACE(v.name);
        Pool pool;
        const DDS_TypeCode *tc = rich_type(pool, v.ext);
        DDS_DynamicData *dd = DDS_DynamicData_new(tc, nullptr);
        fill_rich(dd);
        Bytes full = encode(dd, v.rep, false);
        ASSERT_FALSE(full.empty());
        // One sample takes all the attempts. A refused prefix may leave it partly filled, and the
        // next decode has to cope with that state.
        DDS_DynamicData *out = DDS_DynamicData_new(tc, nullptr);
        ASSERT_EQ(decode(out, full), DDS_RETCODE_OK);
        EXPECT_TRUE(DDS_DynamicData_equal(out, dd));
        // the padding at the end is not part of the body: cut real bytes only
        size_t body_end = full.size() - full[3];
        // Starts at 0, so the empty input and the prefixes of 1 to 3 bytes, which do not even hold
        // a whole header, are tried too. The last prefix lacks just the final byte of the body.
        for (size_t n = 0; n < body_end; n++) {
            Bytes cut(full.begin(), full.begin() + (long)n);
            EXPECT_NE(decode(out, cut), DDS_RETCODE_OK) << "prefix of " << n << " bytes";
        }
        DDS_DynamicData_delete(out);
        DDS_DynamicData_delete(dd);
    }
}

// Has no expectation on the result of a decode: the test is passed by getting through all rounds
// without a crash.
TEST(CdrTest, RandomCorruptionNeverCrashes)
{
    // A fixed seed gives the same damage on each run, so a failing round can be repeated.
    std::mt19937 rng(12345);
    for (const Variant &v : kVariants) {
        SCOPED_TRACE(v.name);
        Pool pool;
        const DDS_TypeCode *tc = rich_type(pool, v.ext);
        DDS_DynamicData *dd = DDS_DynamicData_new(tc, nullptr);
        fill_rich(dd);
        // The mutable variants are written in big endian and the others in little endian, so the
        // decoder meets damaged input in both byte orders.
        Bytes full = encode(dd, v.rep, v.ext == DDS_MUTABLE_EXTENSIBILITY);
        DDS_DynamicData *out = DDS_DynamicData_new(tc, nullptr);
        for (int i = 0; i < 400; i++) {
            Bytes b = full;
            int flips = 1 + (int)(rng() % 4);
            // Flips bits from byte 4 on and leaves the header whole; otherwise many rounds would
            // end at the encapsulation id and not reach the body. Two flips can land on the same
            // bit and cancel out, in which case the input is valid again.
            for (int f = 0; f < flips; f++) b[4 + rng() % (b.size() - 4)] ^= (unsigned char)(1u << (rng() % 8));
            decode(out, b); // ok or an error; the sample stays usable either way
            // Encoding walks the whole sample after the decode, so a length or pointer left wrong
            // by a refused input is used here instead of going unnoticed.
            Bytes again = encode(out, v.rep, false);
            (void)again;
        }
        DDS_DynamicData_delete(out);
        DDS_DynamicData_delete(dd);
    }
}

// Most rows differ from the valid one in a single respect, so a row that is wrongly accepted
// points at the check that did not work.
TEST(CdrTest, MalformedInputsAreRejected)
{
    Pool p;
    const DDS_TypeCode *color = p.enm("M::Color", {"RED", "GREEN"});
    const DDS_TypeCode *tc = p.st("M::S", DDS_FINAL_EXTENSIBILITY,
                                  {{"b", &DDS_g_tc_boolean}, {"c", color}, {"s", p.str(4)}, {"q", p.seq(&DDS_g_tc_long)}});
    // In the rows for this type the first word is the DHEADER, then each member has a header word.
    // 0x20000005 means id 5 with a 4-byte value, and k has id 0. The refused row has 0xA0000005:
    // the top bit is must-understand, so an unknown id may no longer be skipped.
    const DDS_TypeCode *mut = p.st("M::Mut", DDS_MUTABLE_EXTENSIBILITY, {{"k", &DDS_g_tc_long, KEY}});
    struct {
        const char *what;
        const DDS_TypeCode *type;
        // The valid row reads as header, boolean 1 with three padding bytes, enumerator 1, string
        // length 3 with "ab", its terminator and one padding byte, one element, and the value 5.
        const char *bytes;
        bool ok;
    } cases[] = {
        {"valid", tc, "00070000 01000000 01000000 03000000 61620000 01000000 05000000", true},
        {"boolean 2", tc, "00070000 02000000 01000000 03000000 61620000 00000000", false},
        {"unknown enumerator", tc, "00070000 01000000 07000000 03000000 61620000 00000000", false},
        {"string longer than its bound", tc, "00070000 01000000 01000000 06000000 61626364 65000000 00000000", false},
        {"string without terminator", tc, "00070000 01000000 01000000 02000000 61620000 00000000", false},
        {"string length 0", tc, "00070000 01000000 01000000 00000000 00000000", false},
        {"sequence length far beyond the input", tc, "00070000 01000000 01000000 01000000 00000000 ffffff7f", false},
        {"encapsulation id 4", tc, "00040000 01000000 01000000 01000000 00000000 00000000", false},
        {"encapsulation id 5", tc, "00050000 01000000 01000000 01000000 00000000 00000000", false},
        {"encapsulation id 12", tc, "000c0000 01000000 01000000 01000000 00000000 00000000", false},
        {"header only", tc, "00070000", false},
        {"three bytes", tc, "000700", false},
        {"mutable: unknown member skipped", mut, "000b0000 10000000 05000020 01000000 00000020 07000000", true},
        {"mutable: unknown must-understand member", mut, "000b0000 10000000 050000a0 01000000 00000020 07000000", false},
        {"mutable: DHEADER beyond the input", mut, "000b0000 ff000000 00000020 07000000", false},
        {"mutable: member length beyond its DHEADER", mut, "000b0000 08000000 00000040 09000000 07000000", false},
    };
    for (auto &c : cases) {
        DDS_DynamicData *dd = DDS_DynamicData_new(c.type, nullptr);
        // Any error code counts as a refusal; the rows fix whether the input is accepted, not
        // which error is reported.
        EXPECT_EQ(decode(dd, from_hex(c.bytes)) == DDS_RETCODE_OK, c.ok) << c.what;
        DDS_DynamicData_delete(dd);
    }
}

// A length taken from the input must be checked against the bytes that are left before memory is
// reserved for it.
TEST(CdrTest, HugeSequenceLengthDoesNotAllocate)
{
    Pool p;
    // The smallest useful element, one octet, so the length cannot be refused on account of a
    // large element size.
    const DDS_TypeCode *inner = p.st("H::Empty", DDS_FINAL_EXTENSIBILITY, {{"o", &DDS_g_tc_octet}});
    const DDS_TypeCode *tc = p.st("H::S", DDS_FINAL_EXTENSIBILITY, {{"q", p.seq(inner)}});
    DDS_DynamicData *dd = DDS_DynamicData_new(tc, nullptr);
    struct mallinfo2 before = mallinfo2();
    // ffffff7f is the length 2147483647 in little endian, while just four bytes follow it.
    EXPECT_NE(decode(dd, from_hex("00070000 ffffff7f 00000000")), DDS_RETCODE_OK);
    struct mallinfo2 after = mallinfo2();
    // Leaves a margin of 4096 bytes for small blocks, which is tiny next to what two billion
    // elements would need.
    EXPECT_LT(after.uordblks, before.uordblks + 4096);
    DDS_DynamicData_delete(dd);
}

// Sizes computed from the type alone come first, then the size of an actual sample, which is what
// a caller needs for its buffer.
TEST(CdrTest, SizesAndUnboundedTypes)
{
    Pool p;
    const DDS_TypeCode *bounded = p.st("Z::B", DDS_FINAL_EXTENSIBILITY, {{"a", &DDS_g_tc_long}, {"s", p.str(8)}});
    const DDS_TypeCode *unbounded = p.st("Z::U", DDS_FINAL_EXTENSIBILITY, {{"a", &DDS_g_tc_long}, {"s", p.str()}});
    const DDS_TypeCode *keyed = p.st("Z::K", DDS_FINAL_EXTENSIBILITY,
                                     {{"x", &DDS_g_tc_long, KEY}, {"y", &DDS_g_tc_longlong, KEY}, {"s", p.str()}});
    const DDS_TypeCode *bigkey = p.st("Z::BK", DDS_FINAL_EXTENSIBILITY, {{"name", p.str(), KEY}});
    struct {
        const DDS_TypeCode *tc;
        DDS_DataRepresentationId_t rep;
        // For the bounded type this is 4 for the header, 4 for a, 4 for the string length and 9
        // for eight characters and the terminator, 21 in all. A type with an unbounded member has
        // no such sum and reports 0x7FFFFBFF.
        DDS_UnsignedLong max_with_header;
    } cases[] = {
        {bounded, DDS_XCDR2_DATA_REPRESENTATION, 4 + 4 + 4 + 9},
        {bounded, DDS_XCDR_DATA_REPRESENTATION, 4 + 4 + 4 + 9},
        {unbounded, DDS_XCDR2_DATA_REPRESENTATION, 0x7FFFFBFF},
    };
    for (auto &c : cases)
        EXPECT_EQ(DDS_TypeCode_get_cdr_serialized_sample_max_size_all_representationI(c.tc, c.rep), c.max_with_header);

    // These two types differ in their keys: x and y have a fixed size, whereas the unbounded name
    // in the second type leaves the key without a limit.
    QELXCdrInterpreterPrograms *pk = QELXCdrInterpreterPrograms_new(keyed, nullptr);
    QELXCdrInterpreterPrograms *pb = QELXCdrInterpreterPrograms_new(bigkey, nullptr);
    // 4 bytes for x and 8 for y. In XCDR2 the long long aligns to 4; aligned to 8 the key would
    // take 16. The unbounded s is no key member and does not count.
    EXPECT_EQ(QELXCdrInterpreter_get_max_key_size_for_keyhash(pk), 12u) << "padded, no MD5";
    EXPECT_EQ(QELXCdrInterpreter_get_max_key_size_for_keyhash(pb), 0x7FFFFBFFu) << "MD5 decided by the type";
    // Gives the same 12 although the type has an unbounded string, so with these arguments the
    // call measures the key alone and leaves out the encapsulation header.
    EXPECT_EQ(QELXCdrInterpreter_get_max_serialized_size(pk, DDS_BOOLEAN_FALSE, QEL_CDR_ENCAPSULATION_ID_CDR2_LE,
                                                         DDS_BOOLEAN_TRUE),
              12u);
    QELXCdrInterpreterPrograms_delete(pk);
    QELXCdrInterpreterPrograms_delete(pb);

    // a null buffer reports the size; a buffer one byte short fails
    DDS_DynamicData *dd = DDS_DynamicData_new(unbounded, nullptr);
    DDS_DynamicData_set_string(dd, "s", 0, "abcdef");
    DDS_UnsignedLong n = 0;
    ASSERT_EQ(DDS_DynamicData_to_cdr_buffer(dd, nullptr, &n), DDS_RETCODE_OK);
    // Header 4, a 4, string length 4, "abcdef" with its terminator 7, and one byte of padding: 20
    // bytes.
    EXPECT_EQ(n, 4u + 4 + 4 + 7 + 1);
    EXPECT_EQ(DDS_DynamicData_get_serialized_size(dd, DDS_BOOLEAN_TRUE), n);
    std::vector<char> buf(n);
    // The last byte of the 20 is padding, so even a buffer that could hold the whole body is
    // refused when the padding does not fit.
    DDS_UnsignedLong small = n - 1;
    EXPECT_NE(DDS_DynamicData_to_cdr_buffer(dd, buf.data(), &small), DDS_RETCODE_OK);
    DDS_DynamicData_delete(dd);
}

// Reaches one key hash on several paths: from the sample in memory, from key-only bytes and from
// the bytes of a whole sample. The hash must not depend on the representation or the byte order
// those bytes use.
TEST(CdrTest, KeyOnlySamplesAndKeyHashFromBytes)
{
    Pool p;
    // The payload stands before the keys, so they are not at the start of a whole sample. k2 can
    // take 4 + 21 bytes after the 4 of k1, 29 in all, so the hash is a digest.
    const DDS_TypeCode *tc = p.st("KO::S", DDS_MUTABLE_EXTENSIBILITY,
                                  {{"payload", p.str()}, {"k1", &DDS_g_tc_long, KEY}, {"k2", p.str(20), KEY}});
    DDS_DynamicData *dd = DDS_DynamicData_new(tc, nullptr);
    DDS_DynamicData_set_string(dd, "payload", 0, "not in the key");
    DDS_DynamicData_set_long(dd, "k1", 0, 99);
    DDS_DynamicData_set_string(dd, "k2", 0, "key text");
    const QELXCdrInterpreterPrograms *ps = DDS_DynamicData_get_programs(dd);
    void *sample = DDS_DynamicData_get_sample(dd);
    DDS_KeyHash_t expected;
    // Computed from memory without any serialized input, so it serves as the reference for both
    // representations in the loop.
    ASSERT_TRUE(QELXCdrInterpreter_instance_to_keyhash(ps, sample, &expected));

    for (DDS_DataRepresentationId_t rep : {DDS_XCDR_DATA_REPRESENTATION, DDS_XCDR2_DATA_REPRESENTATION}) {
        DDS_UnsignedLong n = 0;
        ASSERT_TRUE(QELXCdrInterpreter_key_to_cdr_buffer(ps, sample, rep, DDS_BOOLEAN_FALSE, nullptr, &n));
        std::vector<char> key(n);
        ASSERT_TRUE(QELXCdrInterpreter_key_to_cdr_buffer(ps, sample, rep, DDS_BOOLEAN_FALSE, key.data(), &n));
        DDS_KeyHash_t kh;
        // DDS_BOOLEAN_TRUE says that the bytes hold the key members alone. The call below passes
        // DDS_BOOLEAN_FALSE for a whole sample, from which the payload has to be left out.
        ASSERT_TRUE(QELXCdrInterpreter_serialized_sample_to_keyhash(ps, key.data(), n, DDS_BOOLEAN_TRUE, &kh));
        EXPECT_EQ(0, memcmp(kh.value, expected.value, 16));

        // Written in big endian while the key-only bytes are little endian, so equal hashes also
        // show that the input byte order has no influence.
        Bytes full = encode(dd, rep, true);
        ASSERT_TRUE(QELXCdrInterpreter_serialized_sample_to_keyhash(ps, reinterpret_cast<const char *>(full.data()),
                                                                    (DDS_UnsignedLong)full.size(), DDS_BOOLEAN_FALSE, &kh));
        EXPECT_EQ(0, memcmp(kh.value, expected.value, 16));

        DDS_DynamicData *holder = DDS_DynamicData_new(tc, nullptr);
        // Decodes key-only bytes into a new sample, with the same flag as above. The key members
        // get their values and the rest has to stay at its defaults.
        ASSERT_TRUE(QELXCdrInterpreter_from_cdr_buffer(DDS_DynamicData_get_programs(holder), DDS_DynamicData_get_sample(holder),
                                                       key.data(), n, DDS_BOOLEAN_TRUE));
        DDS_Long k1 = 0;
        const char *k2 = nullptr, *payload = nullptr;
        DDS_DynamicData_get_long(holder, &k1, "k1", 0);
        DDS_DynamicData_get_string_reference(holder, &k2, "k2", 0);
        DDS_DynamicData_get_string_reference(holder, &payload, "payload", 0);
        EXPECT_EQ(k1, 99);
        EXPECT_STREQ(k2, "key text");
        // The payload was not in the bytes, so it has to be the default empty string rather than a
        // null pointer.
        EXPECT_STREQ(payload, "");
        DDS_DynamicData_delete(holder);
    }
    // the same key in another sample gives the same hash; another key a different one
    DDS_DynamicData *other = DDS_DynamicData_new(tc, nullptr);
    // payload is left unset in this sample, so the equal hash below also shows that members
    // outside the key do not count.
    DDS_DynamicData_set_long(other, "k1", 0, 99);
    DDS_DynamicData_set_string(other, "k2", 0, "key text");
    DDS_KeyHash_t kh;
    DDS_DynamicData_get_keyhash(other, &kh);
    EXPECT_EQ(0, memcmp(kh.value, expected.value, 16));
    DDS_DynamicData_set_long(other, "k1", 0, 98);
    DDS_DynamicData_get_keyhash(other, &kh);
    EXPECT_NE(0, memcmp(kh.value, expected.value, 16));
    DDS_DynamicData_delete(other);
    DDS_DynamicData_delete(dd);
}

// ---- a native C structure described by static type-code records, as generated code keeps them

struct NativeInner {
    DDS_Long a;
    // The sample owns the text behind this pointer, so a string is put here as a heap copy and not
    // as a literal.
    char *s;
};
struct Native {
    DDS_Long id;
    NativeInner in;
    DDS_LongSeq values;
    // A null pointer means that the member is absent.
    char *opt_text; // optional
    DDS_Double d;
};

// One offset for each entry of g_inner_members, in the same order. offsetof includes the
// compiler's padding, so the table stays right on platforms with other alignments.
DDS_UnsignedLong g_inner_offsets[] = {offsetof(NativeInner, a), offsetof(NativeInner, s)};
// The size and the count of 2 describe the structure to code that does not know its C type. Both
// tables and the count have to change together when a member is added.
DDS_TypeCodeSampleAccessInfo g_inner_sai = {DDS_TYPECODE_BINDING_PROCEDURAL, sizeof(NativeInner), 2, g_inner_offsets};
// The second value of each record is the member id, counted from 0 in declaration order. The
// initializers in these records are positional, so their order has to follow the fields of
// DDS_TypeCodeMember.
DDS_TypeCodeMember g_inner_members[] = {
    {"a", 0, &DDS_g_tc_long, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, 0, 1, 0, 0, nullptr, {}, {}, {}},
    {"s", 1, &DDS_g_tc_string, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, 0, 1, 0, 0, nullptr, {}, {}, {}}};
DDS_TypeCode g_inner_tc = {DDS_TK_STRUCT, "N::Inner", 2, g_inner_members, 0, 0, nullptr, nullptr, -1,
                           DDS_TYPECODE_NESTED, 4, {}, &g_inner_sai, nullptr, nullptr};
// Describes DDS_LongSeq: an unlimited sequence whose element type is the predefined type code for
// long.
DDS_TypeCode g_long_seq_tc = {DDS_TK_SEQUENCE, "sequence", 0, nullptr, DDS_TYPECODE_BOUND_UNLIMITED, 0, nullptr,
                              &DDS_g_tc_long, -1, 0, 5, {}, nullptr, nullptr, nullptr};
// Same order as g_members below. The structure member in has one entry for its start; the offsets
// inside it come from the table of its own type code.
DDS_UnsignedLong g_offsets[] = {offsetof(Native, id), offsetof(Native, in), offsetof(Native, values),
                                offsetof(Native, opt_text), offsetof(Native, d)};
DDS_TypeCodeSampleAccessInfo g_sai = {DDS_TYPECODE_BINDING_PROCEDURAL, sizeof(Native), 5, g_offsets};
// opt_text is the one record marked DDS_TYPECODE_NONKEY_MEMBER. The other non-key records carry
// the REQUIRED form, and this difference is what makes the member optional.
DDS_TypeCodeMember g_members[] = {
    {"id", 0, &DDS_g_tc_long, DDS_TYPECODE_KEY_MEMBER, 0, 1, 0, 0, nullptr, {}, {}, {}},
    {"in", 1, &g_inner_tc, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, 0, 1, 0, 0, nullptr, {}, {}, {}},
    {"values", 2, &g_long_seq_tc, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, 0, 1, 0, 0, nullptr, {}, {}, {}},
    {"opt_text", 3, &DDS_g_tc_string, DDS_TYPECODE_NONKEY_MEMBER, 0, 1, 0, 0, nullptr, {}, {}, {}},
    {"d", 4, &DDS_g_tc_double, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, 0, 1, 0, 0, nullptr, {}, {}, {}}};
// The kind carries the extensibility as a flag bit, so code that compares kinds has to mask it
// first, as fill_member does with DDS_TK_KIND_MASK.
DDS_TypeCode g_native_tc = {DDS_TK_STRUCT | DDS_TYPECODE_APPENDABLE_FLAG, "N::Native", 5, g_members, 0, 0, nullptr,
                            nullptr, -1, 0, 4, {}, &g_sai, nullptr, nullptr};

// Puts the same values into a C structure and into dynamic data of the same type code and expects
// the same bytes, then decodes those bytes into a second C structure.
TEST(CdrTest, NativeStructuresAndDynamicDataShareTheEncoding)
{
    QELXCdrInterpreterPrograms *ps = QELXCdrInterpreterPrograms_new(&g_native_tc, nullptr);
    ASSERT_TRUE(ps);
    // The size comes from the access record in the type code. A mismatch would mean that the
    // programs and the compiler disagree about the layout, and the calls below would write to
    // wrong places.
    EXPECT_EQ(QELXCdrInterpreter_get_sample_size(ps), sizeof(Native));
    Native n;
    // n is plain uninitialized memory up to here. The sequence and the string pointers need
    // defined values before anything is assigned to them or released.
    ASSERT_TRUE(QELXCdrInterpreter_initialize_sample(ps, &n, DDS_BOOLEAN_FALSE));
    n.id = 5;
    n.in.a = 6;
    // A heap copy, because the sample owns its strings and they are released when it is finalized.
    n.in.s = DDS_String_dup("inner");
    DDS_Long vals[3] = {1, 2, 3};
    DDS_LongSeq_from_array(&n.values, vals, 3);
    n.opt_text = DDS_String_dup("there");
    n.d = 0.25;

    // The same type code as for the native structure, so both samples share member ids,
    // extensibility and optional flags, and a difference in the bytes can come only from how the
    // values are stored.
    DDS_DynamicData *dd = DDS_DynamicData_new(&g_native_tc, nullptr);
    DDS_DynamicData_set_long(dd, "id", 0, 5);
    DDS_DynamicData in;
    memset(&in, 0, sizeof in);
    DDS_DynamicData_bind_complex_member(dd, &in, "in", 0);
    DDS_DynamicData_set_long(&in, "a", 0, 6);
    DDS_DynamicData_set_string(&in, "s", 0, "inner");
    DDS_DynamicData_unbind_complex_member(dd, &in);
    DDS_DynamicData_set_long_array(dd, "values", 0, 3, vals);
    DDS_DynamicData_set_string(dd, "opt_text", 0, "there");
    DDS_DynamicData_set_double(dd, "d", 0, 0.25);

    DDS_UnsignedLong len = 0;
    ASSERT_TRUE(QELXCdrInterpreter_to_cdr_buffer(ps, &n, DDS_XCDR2_DATA_REPRESENTATION, DDS_BOOLEAN_FALSE, nullptr, &len));
    std::vector<char> native_bytes(len);
    ASSERT_TRUE(QELXCdrInterpreter_to_cdr_buffer(ps, &n, DDS_XCDR2_DATA_REPRESENTATION, DDS_BOOLEAN_FALSE,
                                                 native_bytes.data(), &len));
    Bytes dyn = encode(dd, DDS_XCDR2_DATA_REPRESENTATION, false);
    // Compares whole buffers including the header and the padding at the end.
    EXPECT_EQ(hex(Bytes(native_bytes.begin(), native_bytes.end())), hex(dyn));

    // and back into a native structure
    Native m;
    // The decoder writes into an existing sample, so m needs valid pointers and a valid sequence
    // beforehand, just like n.
    QELXCdrInterpreter_initialize_sample(ps, &m, DDS_BOOLEAN_FALSE);
    ASSERT_TRUE(QELXCdrInterpreter_from_cdr_buffer(ps, &m, native_bytes.data(), len, DDS_BOOLEAN_FALSE));
    EXPECT_EQ(m.id, 5);
    EXPECT_STREQ(m.in.s, "inner");
    ASSERT_EQ(m.values._length, 3u);
    // Reads the sequence buffer directly, as a C program would, to check that the decoder stored
    // longs next to each other in native form.
    EXPECT_EQ(m.values._contiguous_buffer[2], 3);
    ASSERT_TRUE(m.opt_text);
    EXPECT_STREQ(m.opt_text, "there");
    EXPECT_TRUE(QELXCdrInterpreter_equal_sample(ps, &m, &n));
    // Releases the optional text and sets its pointer to null. The required members stay in place,
    // so m still needs the full finalize below.
    QELXCdrInterpreter_finalize_optional_members(ps, &m);
    EXPECT_EQ(m.opt_text, nullptr);

    // Both samples are finalized before the programs are deleted, because the programs tell the
    // call where the strings and the sequence are.
    QELXCdrInterpreter_finalize_sample(ps, &m);
    QELXCdrInterpreter_finalize_sample(ps, &n);
    DDS_DynamicData_delete(dd);
    QELXCdrInterpreterPrograms_delete(ps);
}

} // namespace

// Key hashes taken straight from the bytes of whole samples (keys at fixed offsets) equal the
// key hashes of the decoded samples, in both representations and byte orders; shapes the
// direct reading does not cover (a key after a string, a mutable type) still hash, and a
// truncated sample is refused.
TEST(CdrTest, KeyHashFromBytesOfWholeSamples)
{
    struct Case {
        const char *what;
        std::function<const DDS_TypeCode *(Pool &)> type;
    };
    const std::vector<Case> cases = {
        {"sequence number, key, payload (a perf-test sample)",
         [](Pool &p) {
             // keyval follows one 4-byte member, so it is at body offset 4 whatever the length of
             // baggage behind it.
             return p.st("KH::Perf", DDS_FINAL_EXTENSIBILITY,
                         {{"seq", &DDS_g_tc_ulong}, {"keyval", &DDS_g_tc_ulong, KEY}, {"baggage", p.seq(&DDS_g_tc_octet)}});
         }},
        {"an 8-byte key after a 4-byte member: offsets differ between XCDR1 and XCDR2",
         [](Pool &p) {
             // k starts at body offset 8 in XCDR1 and at 4 in XCDR2, and b follows at 16 and 12.
             // An offset taken from the other representation would read a wrong value.
             return p.st("KH::Wide", DDS_FINAL_EXTENSIBILITY,
                         {{"a", &DDS_g_tc_long}, {"k", &DDS_g_tc_longlong, KEY}, {"b", &DDS_g_tc_octet, KEY}, {"s", p.str()}});
         }},
        {"appendable: the keys follow the DHEADER",
         [](Pool &p) {
             // In XCDR2 the DHEADER moves k to offset 4 and d to 8, and k2 ends up at 16. In XCDR1
             // k is at 0, d at 8 and k2 again at 16, so only the first key moves.
             return p.st("KH::App", DDS_EXTENSIBLE_EXTENSIBILITY,
                         {{"k", &DDS_g_tc_short, KEY}, {"d", &DDS_g_tc_double}, {"k2", &DDS_g_tc_long, KEY}, {"s", p.str()}});
         }},
        {"keys longer than 16 bytes: MD5",
         [](Pool &p) {
             // 8 + 8 + 1 = 17 bytes, one more than the hash can hold, which makes this the
             // smallest step into the digest.
             return p.st("KH::Long", DDS_FINAL_EXTENSIBILITY,
                         {{"x", &DDS_g_tc_longlong, KEY}, {"y", &DDS_g_tc_longlong, KEY}, {"z", &DDS_g_tc_octet, KEY}});
         }},
        {"a key after a string (decoded)",
         [](Pool &p) {
             // The offset of k depends on the length of the text in each sample, so it cannot be
             // fixed from the type.
             return p.st("KH::AfterString", DDS_FINAL_EXTENSIBILITY, {{"s", p.str()}, {"k", &DDS_g_tc_long, KEY}});
         }},
        {"mutable (decoded)",
         [](Pool &p) {
             // Members of a mutable type are found by their headers and not by position, so a
             // fixed offset for k would not be reliable.
             return p.st("KH::Mut", DDS_MUTABLE_EXTENSIBILITY, {{"k", &DDS_g_tc_long, KEY}, {"v", &DDS_g_tc_double}});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Pool p;
        const DDS_TypeCode *tc = c.type(p);
        DDS_DynamicData *dd = DDS_DynamicData_new(tc, nullptr);
        // distinct bytes in every member, so that a misplaced read shows
        for (DDS_Long i = 0; i < tc->member_count; i++) {
            const DDS_TypeCodeMember &m = tc->members[i];
            // The kind may carry extensibility flags; without the mask the comparisons below would
            // miss such a type.
            const DDS_TCKind k = (DDS_TCKind)(m.type->kind & DDS_TK_KIND_MASK);
            // Each byte of the pattern differs, and the factor gives each member its own pattern.
            // Narrower types keep the low bytes: the first member as a long gets 0x05060708. With
            // at most four members the product stays within range.
            const DDS_LongLong v = 0x0102030405060708LL * (i + 1);
            // Kinds that are not listed, such as the octet sequence of the first case, are left at
            // their defaults.
            if (k == DDS_TK_STRING) DDS_DynamicData_set_string(dd, m.name, 0, "text before");
            else if (k == DDS_TK_LONGLONG) DDS_DynamicData_set_longlong(dd, m.name, 0, v);
            else if (k == DDS_TK_LONG) DDS_DynamicData_set_long(dd, m.name, 0, (DDS_Long)v);
            else if (k == DDS_TK_ULONG) DDS_DynamicData_set_ulong(dd, m.name, 0, (DDS_UnsignedLong)v);
            else if (k == DDS_TK_SHORT) DDS_DynamicData_set_short(dd, m.name, 0, (DDS_Short)v);
            else if (k == DDS_TK_OCTET) DDS_DynamicData_set_octet(dd, m.name, 0, (DDS_Octet)(i + 0x41));
            else if (k == DDS_TK_DOUBLE) DDS_DynamicData_set_double(dd, m.name, 0, 2.5 * (i + 1));
        }
        const QELXCdrInterpreterPrograms *ps = DDS_DynamicData_get_programs(dd);
        DDS_KeyHash_t expected;
        // The expected hash comes from the sample in memory, so one value serves all four
        // combinations of representation and byte order.
        ASSERT_TRUE(QELXCdrInterpreter_instance_to_keyhash(ps, DDS_DynamicData_get_sample(dd), &expected));
        for (DDS_DataRepresentationId_t rep : {DDS_XCDR_DATA_REPRESENTATION, DDS_XCDR2_DATA_REPRESENTATION}) {
            for (bool be : {false, true}) {
                SCOPED_TRACE(std::string(rep == DDS_XCDR2_DATA_REPRESENTATION ? "XCDR2" : "XCDR1") + (be ? " BE" : " LE"));
                Bytes full = encode(dd, rep, be);
                ASSERT_FALSE(full.empty());
                DDS_KeyHash_t kh;
                ASSERT_TRUE(QELXCdrInterpreter_serialized_sample_to_keyhash(
                    ps, reinterpret_cast<const char *>(full.data()), (DDS_UnsignedLong)full.size(), DDS_BOOLEAN_FALSE, &kh));
                EXPECT_EQ(0, memcmp(kh.value, expected.value, 16));
                // Six bytes are the header and two bytes of body. No case has its whole key in two
                // bytes, so each has to be refused here, while the buffer behind them still holds
                // the rest.
                EXPECT_FALSE(QELXCdrInterpreter_serialized_sample_to_keyhash(ps, reinterpret_cast<const char *>(full.data()), 6,
                                                                             DDS_BOOLEAN_FALSE, &kh));
            }
        }
        DDS_DynamicData_delete(dd);
    }
}

namespace {

// Fills every member of a structure (recursively) with values that differ from member to member
// and from one call to the next, so that a key read from the wrong place shows.
void fill(DDS_DynamicData *dd, const DDS_TypeCode *tc, int seed);

// Sets one member according to its kind and recurses through fill for structures and through
// itself for the chosen union branch. It does not check the setters; the hash comparisons work
// with whatever the sample holds in the end.
void fill_member(DDS_DynamicData *dd, const char *name, const DDS_TypeCode *t, int seed)
{
    const DDS_TCKind k = (DDS_TCKind)(t->kind & DDS_TK_KIND_MASK);
    // wraps modulo 2^64 on purpose: large seeds still give distinct bit patterns
    const DDS_LongLong v = (DDS_LongLong)(0x0102030405060708ULL * (DDS_UnsignedLongLong)seed + (DDS_UnsignedLongLong)seed);
    switch (k) {
    case DDS_TK_LONG: DDS_DynamicData_set_long(dd, name, 0, (DDS_Long)v); break;
    case DDS_TK_ULONG: DDS_DynamicData_set_ulong(dd, name, 0, (DDS_UnsignedLong)v); break;
    case DDS_TK_SHORT: DDS_DynamicData_set_short(dd, name, 0, (DDS_Short)v); break;
    case DDS_TK_USHORT: DDS_DynamicData_set_ushort(dd, name, 0, (DDS_UnsignedShort)v); break;
    // The cast keeps the low 8 bits, so large seeds wrap and two members can share a value.
    case DDS_TK_OCTET: DDS_DynamicData_set_octet(dd, name, 0, (DDS_Octet)(0x40 + seed)); break;
    case DDS_TK_CHAR: DDS_DynamicData_set_char(dd, name, 0, (DDS_Char)('a' + seed % 26)); break;
    case DDS_TK_BOOLEAN: DDS_DynamicData_set_boolean(dd, name, 0, (DDS_Boolean)(seed & 1)); break;
    case DDS_TK_LONGLONG: DDS_DynamicData_set_longlong(dd, name, 0, v); break;
    case DDS_TK_ULONGLONG: DDS_DynamicData_set_ulonglong(dd, name, 0, (DDS_UnsignedLongLong)v); break;
    case DDS_TK_DOUBLE: DDS_DynamicData_set_double(dd, name, 0, 1.5 * seed); break;
    case DDS_TK_FLOAT: DDS_DynamicData_set_float(dd, name, 0, 0.25f * (float)seed); break;
    // Stays between 0 and member_count - 1. The decoder refuses values that are no enumerator, so
    // an arbitrary number would make the encoded sample unreadable.
    case DDS_TK_ENUM: DDS_DynamicData_set_long(dd, name, 0, seed % t->member_count); break;
    case DDS_TK_STRING: {
        // The length changes with the seed, which moves the members behind the string. Seed 9
        // gives "text xx9": two letters, from 9 % 7, and the seed itself.
        const std::string s = "text " + std::string((size_t)(seed % 7), 'x') + std::to_string(seed);
        DDS_DynamicData_set_string(dd, name, 0, s.c_str());
        break;
    }
    case DDS_TK_ARRAY: case DDS_TK_SEQUENCE: {
        const DDS_TCKind e = (DDS_TCKind)(t->content_type->kind & DDS_TK_KIND_MASK);
        // An array has to be set with its declared length, while a sequence gets 1 to 5 elements
        // depending on the seed.
        DDS_UnsignedLong n = k == DDS_TK_ARRAY ? t->dimensions[0] : (DDS_UnsignedLong)(seed % 5 + 1);
        std::vector<DDS_Long> longs(n);
        std::vector<DDS_Octet> octets(n);
        for (DDS_UnsignedLong i = 0; i < n; i++) {
            longs[i] = (DDS_Long)(v + i);
            octets[i] = (DDS_Octet)(seed * 16 + i);
        }
        // The setter has to fit the element type, so both vectors are prepared and one of them is
        // used.
        if (e == DDS_TK_OCTET) DDS_DynamicData_set_octet_array(dd, name, 0, n, octets.data());
        else if (e == DDS_TK_LONG) DDS_DynamicData_set_long_array(dd, name, 0, n, longs.data());
        break; // other elements keep their defaults
    }
    case DDS_TK_STRUCT: {
        DDS_DynamicData inner;
        memset(&inner, 0, sizeof inner);
        ASSERT_EQ(DDS_DynamicData_bind_complex_member(dd, &inner, name, 0), DDS_RETCODE_OK) << name;
        // The new seed keeps the nested members apart from their neighbours: a member with seed 8
        // fills its structure with seed 25, whose members then start at 176.
        fill(&inner, t, seed * 3 + 1);
        DDS_DynamicData_unbind_complex_member(dd, &inner);
        break;
    }
    case DDS_TK_UNION: {
        // the branch chosen by the seed
        DDS_DynamicData inner;
        memset(&inner, 0, sizeof inner);
        ASSERT_EQ(DDS_DynamicData_bind_complex_member(dd, &inner, name, 0), DDS_RETCODE_OK) << name;
        // Setting a member of a union selects its branch, so no discriminator is needed. With two
        // branches an even seed takes the first and an odd seed the second, and the loop over
        // seeds in the tests brings up both.
        const DDS_TypeCodeMember &b = t->members[seed % t->member_count];
        fill_member(&inner, b.name, b.type, seed + 5);
        DDS_DynamicData_unbind_complex_member(dd, &inner);
        break;
    }
    // Kinds without a case are skipped, wide strings among them. An optional wide string therefore
    // stays absent, which the case with an absent optional member relies on.
    default: break;
    }
}

// Gives the members consecutive seeds. For up to seven members the ranges of two neighbouring
// seeds do not overlap: seed 1 starts at 8 and seed 2 at 15.
void fill(DDS_DynamicData *dd, const DDS_TypeCode *tc, int seed)
{
    for (DDS_Long i = 0; i < tc->member_count; i++)
        fill_member(dd, tc->members[i].name, tc->members[i].type, seed * 7 + i + 1);
}

} // namespace

// Key hashes read from the bytes of whole samples of nested and variable-size shapes equal the
// key hash of the sample the decoder makes of the same bytes, for every representation and byte
// order and several values: nested key structures (keyed or not), key strings and arrays after
// strings, sequences, optional members, unions and mutable structures that are stepped over.
TEST(CdrTest, KeyHashFromBytesOfNestedAndVariableShapes)
{
    struct Case {
        const char *what;
        std::function<const DDS_TypeCode *(Pool &)> type;
    };
    const std::vector<Case> cases = {
        {"an appendable GUID of 16 octets, then an appendable union (the monitoring samples)",
         [](Pool &p) {
             const DDS_TypeCode *guid = p.st("KS::GUID", DDS_EXTENSIBLE_EXTENSIBILITY, {{"value", p.arr(&DDS_g_tc_octet, {16})}});
             // Holds a string and an optional member, so the union behind the key varies in size.
             // It comes after the key and has no influence on the hash.
             const DDS_TypeCode *stats = p.st("KS::Stats", DDS_EXTENSIBLE_EXTENSIBILITY,
                                              {{"a", &DDS_g_tc_long}, {"s", p.str()}, {"o", &DDS_g_tc_double, OPT}});
             const DDS_TypeCode *u = p.un("KS::Value", DDS_EXTENSIBLE_EXTENSIBILITY, &DDS_g_tc_ulong,
                                          {{"stats", stats, {1}}, {"d", &DDS_g_tc_double, {2}}});
             return p.st("KS::Periodic", DDS_EXTENSIBLE_EXTENSIBILITY, {{"guid", guid, KEY}, {"value", u}});
         }},
        {"a string key and a long key after a string, a sequence, a present and an absent optional member",
         [](Pool &p) {
             // o gets a value from fill and w does not, because fill_member has no case for wide
             // strings. Both keys come after members of varying size, so their place has to be
             // found by walking over the lengths.
             return p.st("KS::Strings", DDS_FINAL_EXTENSIBILITY,
                         {{"name", p.str()}, {"v", p.seq(&DDS_g_tc_long)}, {"o", &DDS_g_tc_short, OPT}, {"w", p.wstr(), OPT},
                          {"k", p.str(40), KEY}, {"n", &DDS_g_tc_long, KEY}, {"tail", &DDS_g_tc_double}});
         }},
        {"a keyed nested structure (its key alone), a key after it, sequences of structures after",
         [](Pool &p) {
             // Only y is a key, so x and z have to be stepped over inside the key structure. z is
             // a string, which makes the offset of id vary from sample to sample.
             const DDS_TypeCode *in = p.st("KS::Inner", DDS_FINAL_EXTENSIBILITY,
                                           {{"x", &DDS_g_tc_long}, {"y", &DDS_g_tc_short, KEY}, {"z", p.str()}});
             return p.st("KS::Outer", DDS_EXTENSIBLE_EXTENSIBILITY,
                         {{"in", in, KEY}, {"id", &DDS_g_tc_ulonglong, KEY}, {"rest", p.seq(in)}});
         }},
        {"enumeration, boolean, character and array keys",
         [](Pool &p) {
             const DDS_TypeCode *e = p.enm("KS::Color", {"RED", "GREEN", "BLUE"});
             // Keys of 4, 1 and 1 bytes before an array put padding into the key itself, in front
             // of arr, so the hash input has to be aligned by its own offsets and not by those in
             // the sample.
             return p.st("KS::Small", DDS_FINAL_EXTENSIBILITY,
                         {{"f", &DDS_g_tc_float}, {"e", e, KEY}, {"b", &DDS_g_tc_boolean, KEY}, {"c", &DDS_g_tc_char, KEY},
                          {"arr", p.arr(&DDS_g_tc_long, {3}), KEY}, {"d", &DDS_g_tc_double}});
         }},
        {"a mutable structure and a final union stepped over before the key",
         [](Pool &p) {
             // To step over m the reader uses the DHEADER in XCDR2, but in XCDR1 it has to go
             // through the parameters up to the sentinel.
             const DDS_TypeCode *m = p.st("KS::Mut", DDS_MUTABLE_EXTENSIBILITY, {{"a", &DDS_g_tc_long}, {"b", p.str()}});
             // The size of u depends on its discriminator, and a value that matches neither 1 nor
             // 2 means the double of the default branch.
             const DDS_TypeCode *u = p.un("KS::U", DDS_FINAL_EXTENSIBILITY, &DDS_g_tc_short,
                                          {{"l", &DDS_g_tc_long, {1}}, {"s", p.str(), {2}}, {"d", &DDS_g_tc_double, {}, true}});
             return p.st("KS::Skips", DDS_FINAL_EXTENSIBILITY, {{"m", m}, {"u", u}, {"k", &DDS_g_tc_octet, KEY}});
         }},
        {"an unkeyed nested structure of strings as the key (MD5), a sequence of octets key",
         [](Pool &p) {
             // No member of this structure is marked as key, so as a key member it counts as a
             // whole. Its strings are unbounded, which forces the digest.
             const DDS_TypeCode *name = p.st("KS::Name", DDS_EXTENSIBLE_EXTENSIBILITY, {{"first", p.str()}, {"last", p.str()}});
             return p.st("KS::Person", DDS_EXTENSIBLE_EXTENSIBILITY,
                         {{"age", &DDS_g_tc_short}, {"name", name, KEY}, {"tag", p.seq(&DDS_g_tc_octet, 8), KEY}});
         }},
        {"a union key (decoded)",
         [](Pool &p) {
             const DDS_TypeCode *u = p.un("KS::UK", DDS_FINAL_EXTENSIBILITY, &DDS_g_tc_long,
                                          {{"l", &DDS_g_tc_long, {1}}, {"s", p.str(), {2}}});
             return p.st("KS::UnionKey", DDS_FINAL_EXTENSIBILITY, {{"a", &DDS_g_tc_long}, {"u", u, KEY}});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Pool p;
        const DDS_TypeCode *tc = c.type(p);
        // The values of seed change string lengths, sequence lengths and union branches, so one
        // type is read with several layouts.
        for (int seed = 1; seed <= 4; seed++) {
            SCOPED_TRACE("values " + std::to_string(seed));
            DDS_DynamicData *dd = DDS_DynamicData_new(tc, nullptr);
            ASSERT_NE(dd, nullptr);
            fill(dd, tc, seed);
            const QELXCdrInterpreterPrograms *ps = DDS_DynamicData_get_programs(dd);
            DDS_KeyHash_t written;
            // Taken from the sample before it is encoded. The decoded copy must give the same
            // hash, which separates an encoding error from an error in reading the key out of the
            // bytes.
            ASSERT_TRUE(QELXCdrInterpreter_instance_to_keyhash(ps, DDS_DynamicData_get_sample(dd), &written));
            for (DDS_DataRepresentationId_t rep : {DDS_XCDR_DATA_REPRESENTATION, DDS_XCDR2_DATA_REPRESENTATION}) {
                for (bool be : {false, true}) {
                    SCOPED_TRACE(std::string(rep == DDS_XCDR2_DATA_REPRESENTATION ? "XCDR2" : "XCDR1") + (be ? " BE" : " LE"));
                    Bytes full = encode(dd, rep, be);
                    ASSERT_FALSE(full.empty());
                    // the full-decode path: the sample the decoder makes of these bytes
                    DDS_DynamicData *back = DDS_DynamicData_new(tc, nullptr);
                    ASSERT_EQ(decode(back, full), DDS_RETCODE_OK);
                    DDS_KeyHash_t decoded;
                    ASSERT_TRUE(QELXCdrInterpreter_instance_to_keyhash(DDS_DynamicData_get_programs(back),
                                                                       DDS_DynamicData_get_sample(back), &decoded));
                    DDS_DynamicData_delete(back);
                    EXPECT_EQ(0, memcmp(decoded.value, written.value, 16));
                    DDS_KeyHash_t kh;
                    ASSERT_TRUE(QELXCdrInterpreter_serialized_sample_to_keyhash(
                        ps, reinterpret_cast<const char *>(full.data()), (DDS_UnsignedLong)full.size(), DDS_BOOLEAN_FALSE, &kh));
                    // Compares the hash read from the bytes with the one from the decoded copy; on
                    // a failure both are printed.
                    EXPECT_EQ(0, memcmp(kh.value, decoded.value, 16)) << hex(Bytes(kh.value, kh.value + 16)) << " vs "
                                                                      << hex(Bytes(decoded.value, decoded.value + 16));
                    // corrupted bytes: never a crash; when the decoder takes them, the same hash
                    std::mt19937 rng(seed * 131 + (int)full.size());
                    // The test on seed sits in the loop condition, so the 200 rounds run for the
                    // first set of values only.
                    for (int round = 0; seed == 1 && round < 200; round++) {
                        Bytes bad = full;
                        for (int flips = 1 + (int)(rng() % 3); flips > 0; flips--)
                            bad[4 + rng() % (bad.size() - 4)] ^= (unsigned char)(1u << (rng() % 8));
                        DDS_KeyHash_t got;
                        const bool ok = QELXCdrInterpreter_serialized_sample_to_keyhash(
                            ps, reinterpret_cast<const char *>(bad.data()), (DDS_UnsignedLong)bad.size(), DDS_BOOLEAN_FALSE, &got);
                        DDS_DynamicData *again = DDS_DynamicData_new(tc, nullptr);
                        // The full decoder is the judge. If it accepts the damaged bytes, the
                        // direct reading has to succeed with the same hash. If it refuses them,
                        // nothing is expected of the direct reading, which may have stepped over
                        // the damage behind the key.
                        if (decode(again, bad) == DDS_RETCODE_OK) {
                            DDS_KeyHash_t want;
                            ASSERT_TRUE(QELXCdrInterpreter_instance_to_keyhash(DDS_DynamicData_get_programs(again),
                                                                               DDS_DynamicData_get_sample(again), &want));
                            EXPECT_TRUE(ok) << "round " << round;
                            EXPECT_EQ(0, memcmp(got.value, want.value, 16)) << "round " << round;
                        }
                        DDS_DynamicData_delete(again);
                    }
                    // every truncation is refused or, past the key, gives the same hash
                    for (size_t cut = 0; seed == 1 && cut < full.size(); cut++) {
                        DDS_KeyHash_t part;
                        if (QELXCdrInterpreter_serialized_sample_to_keyhash(ps, reinterpret_cast<const char *>(full.data()),
                                                                            (DDS_UnsignedLong)cut, DDS_BOOLEAN_FALSE, &part)) {
                            // Success on a shortened sample is allowed when the key was complete
                            // before the cut, but a hash made from half a key would differ here.
                            EXPECT_EQ(0, memcmp(part.value, decoded.value, 16)) << "cut at " << cut;
                        }
                    }
                }
            }
            DDS_DynamicData_delete(dd);
        }
    }
}

// The key plan (the key read at fixed offsets) gives what the walk over the bytes gives, for every
// layout it covers, representation, byte order and value, and for truncated and corrupted bytes
// too (both refuse, or both give the same hash); layouts it does not cover have no plan.
TEST(CdrTest, KeyPlanEqualsTheWalkOverTheBytes)
{
    struct Case {
        const char *what;
        std::function<const DDS_TypeCode *(Pool &)> type;
        // Whether a plan is expected, separately for each representation, because a key can have a
        // fixed offset in one and not in the other.
        bool plan_xcdr1, plan_xcdr2;
    };
    const std::vector<Case> cases = {
        {"a key first", [](Pool &p) {
             // The simplest layout: k is at body offset 0 and the string of varying length comes
             // after it.
             return p.st("KP::First", DDS_FINAL_EXTENSIBILITY, {{"k", &DDS_g_tc_ulong, KEY}, {"s", p.str()}});
         }, true, true},
        {"keys after fixed-size members (offsets differ between XCDR1 and XCDR2), MD5 of 25 bytes",
         [](Pool &p) {
             // Up to k3 the offsets agree: k1 is at 16, k2 at 30 and k3 at 32 to 44. Then k4
             // starts at 48 in XCDR1, which aligns the double to 8, and at 44 in XCDR2.
             const DDS_TypeCode *e = p.enm("KP::E", {"A", "B", "C"});
             return p.st("KP::AfterFixed", DDS_FINAL_EXTENSIBILITY,
                         {{"a", &DDS_g_tc_octet}, {"b", &DDS_g_tc_boolean}, {"e", e}, {"d", &DDS_g_tc_double},
                          {"k1", &DDS_g_tc_longlong, KEY}, {"arr", p.arr(&DDS_g_tc_short, {3})}, {"k2", &DDS_g_tc_octet, KEY},
                          {"k3", p.arr(&DDS_g_tc_long, {3}), KEY}, {"k4", &DDS_g_tc_double, KEY}, {"s", p.str()}});
         }, true, true},
        {"an appendable GUID of 16 octets, then an appendable union (the monitoring samples)",
         [](Pool &p) {
             const DDS_TypeCode *guid = p.st("KP::GUID", DDS_EXTENSIBLE_EXTENSIBILITY, {{"value", p.arr(&DDS_g_tc_octet, {16})}});
             // The union varies in size but comes after the last key, so it does not stand in the
             // way of a plan.
             const DDS_TypeCode *u = p.un("KP::Value", DDS_EXTENSIBLE_EXTENSIBILITY, &DDS_g_tc_ulong,
                                          {{"s", p.str(), {1}}, {"d", &DDS_g_tc_double, {2}}});
             return p.st("KP::Periodic", DDS_EXTENSIBLE_EXTENSIBILITY, {{"guid", guid, KEY}, {"value", u}});
         }, true, true},
        {"a final keyed structure with members after its key, then a key after it",
         [](Pool &p) {
             // z lies between the two keys but has a fixed size. In XCDR2 the outer DHEADER puts y
             // at 12 and in XCDR1 it is at 8, while id is at 24 in both.
             const DDS_TypeCode *in = p.st("KP::In", DDS_FINAL_EXTENSIBILITY,
                                           {{"x", &DDS_g_tc_short}, {"y", &DDS_g_tc_long, KEY}, {"z", &DDS_g_tc_double}});
             return p.st("KP::Outer", DDS_EXTENSIBLE_EXTENSIBILITY,
                         {{"f", &DDS_g_tc_float}, {"in", in, KEY}, {"id", &DDS_g_tc_ulonglong, KEY}, {"rest", p.seq(in)}});
         }, true, true},
        {"a key after an appendable nested structure: fixed in XCDR1 only",
         [](Pool &p) {
             // In XCDR2 this structure has its own DHEADER, and id starts wherever that length
             // says the structure ends, so its offset depends on the bytes. XCDR1 writes no such
             // header: y is at 0 and id at 4.
             const DDS_TypeCode *in = p.st("KP::AppIn", DDS_EXTENSIBLE_EXTENSIBILITY, {{"y", &DDS_g_tc_long, KEY}});
             return p.st("KP::AfterApp", DDS_FINAL_EXTENSIBILITY, {{"in", in, KEY}, {"id", &DDS_g_tc_long, KEY}});
         }, true, false},
        {"a key after a string", [](Pool &p) {
             return p.st("KP::AfterString", DDS_FINAL_EXTENSIBILITY, {{"s", p.str()}, {"k", &DDS_g_tc_long, KEY}});
         }, false, false},
        {"a key after a sequence and an optional member", [](Pool &p) {
             // Two obstacles before the key: the sequence length and the presence of o both move
             // k.
             return p.st("KP::AfterSeq", DDS_EXTENSIBLE_EXTENSIBILITY,
                         {{"v", p.seq(&DDS_g_tc_long)}, {"o", &DDS_g_tc_short, OPT}, {"k", &DDS_g_tc_long, KEY}});
         }, false, false},
        {"boolean and enumeration keys (their values are checked)", [](Pool &p) {
             const DDS_TypeCode *e = p.enm("KP::Color", {"RED", "GREEN"});
             return p.st("KP::Checked", DDS_FINAL_EXTENSIBILITY, {{"b", &DDS_g_tc_boolean, KEY}, {"e", e, KEY}});
         }, false, false},
        {"a union key and a string key", [](Pool &p) {
             const DDS_TypeCode *u = p.un("KP::UK", DDS_FINAL_EXTENSIBILITY, &DDS_g_tc_long,
                                          {{"l", &DDS_g_tc_long, {1}}, {"s", p.str(), {2}}});
             return p.st("KP::UnionKey", DDS_FINAL_EXTENSIBILITY, {{"u", u, KEY}, {"n", p.str(), KEY}});
         }, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Pool p;
        const DDS_TypeCode *tc = c.type(p);
        for (int seed = 1; seed <= 3; seed++) {
            SCOPED_TRACE("values " + std::to_string(seed));
            DDS_DynamicData *dd = DDS_DynamicData_new(tc, nullptr);
            ASSERT_NE(dd, nullptr);
            fill(dd, tc, seed);
            const QELXCdrInterpreterPrograms *ps = DDS_DynamicData_get_programs(dd);
            // The second argument selects the representation, false for XCDR1 and true for XCDR2.
            // Comparing with 0 turns the library's boolean into a bool that can be compared with
            // the expected flag.
            EXPECT_EQ(QELXCdrInterpreter_has_key_planI(ps, DDS_BOOLEAN_FALSE) != 0, c.plan_xcdr1);
            EXPECT_EQ(QELXCdrInterpreter_has_key_planI(ps, DDS_BOOLEAN_TRUE) != 0, c.plan_xcdr2);
            // The reference for intact bytes, needed because the plan and the walk could agree
            // with each other and still both be wrong.
            DDS_KeyHash_t written;
            ASSERT_TRUE(QELXCdrInterpreter_instance_to_keyhash(ps, DDS_DynamicData_get_sample(dd), &written));
            for (DDS_DataRepresentationId_t rep : {DDS_XCDR_DATA_REPRESENTATION, DDS_XCDR2_DATA_REPRESENTATION}) {
                const bool planned = rep == DDS_XCDR2_DATA_REPRESENTATION ? c.plan_xcdr2 : c.plan_xcdr1;
                for (bool be : {false, true}) {
                    SCOPED_TRACE(std::string(rep == DDS_XCDR2_DATA_REPRESENTATION ? "XCDR2" : "XCDR1") + (be ? " BE" : " LE"));
                    const Bytes full = encode(dd, rep, be);
                    ASSERT_FALSE(full.empty());
                    // Runs both readers over the first n bytes and returns whether the plan gave a
                    // hash. The buffer itself stays at full length, so for a shortened input the
                    // readers have to respect n.
                    const auto both = [&](const Bytes &b, size_t n, DDS_KeyHash_t &plan, DDS_KeyHash_t &walk) {
                        const char *data = reinterpret_cast<const char *>(b.data());
                        const bool by_plan = QELXCdrInterpreter_key_hash_from_bytesI(ps, data, (DDS_UnsignedLong)n,
                                                                                     DDS_BOOLEAN_TRUE, &plan);
                        const bool by_walk = QELXCdrInterpreter_key_hash_from_bytesI(ps, data, (DDS_UnsignedLong)n,
                                                                                     DDS_BOOLEAN_FALSE, &walk);
                        // Fixes the whole relation at once: with a plan both readers must accept
                        // and refuse the same inputs, and without a plan the planned reading must
                        // fail even where the walk succeeds.
                        EXPECT_EQ(by_plan, planned && by_walk);
                        // The two hashes are written only on success, so they are compared just
                        // when both readers reported one.
                        if (by_plan && by_walk) {
                            EXPECT_EQ(0, memcmp(plan.value, walk.value, 16));
                        }
                        return by_plan;
                    };
                    DDS_KeyHash_t plan, walk;
                    // both runs first in either case. The branch is entered when the plan worked
                    // or when none is expected; what is left is a plan that failed on intact
                    // bytes, reported in the else branch.
                    if (both(full, full.size(), plan, walk) || !planned) {
                        DDS_KeyHash_t kh;
                        ASSERT_TRUE(QELXCdrInterpreter_serialized_sample_to_keyhash(
                            ps, reinterpret_cast<const char *>(full.data()), (DDS_UnsignedLong)full.size(), DDS_BOOLEAN_FALSE,
                            &kh));
                        EXPECT_EQ(0, memcmp(kh.value, written.value, 16));
                        // Without a plan the variable holds no hash, so this comparison needs the
                        // test.
                        if (planned) {
                            EXPECT_EQ(0, memcmp(plan.value, written.value, 16));
                        }
                    } else {
                        ADD_FAILURE() << "no key by the plan: " << hex(full);
                    }
                    // The checks are inside both, so the returned value is not needed. The lengths
                    // start at 0 and include those that cut through the header.
                    for (size_t cut = 0; cut < full.size(); cut++) both(full, cut, plan, walk);
                    std::mt19937 rng(seed * 977 + (int)full.size());
                    for (int round = 0; round < 100; round++) {
                        Bytes bad = full;
                        // One to three bit flips behind the 4-byte header. The encapsulation id
                        // stays valid, so the readers get to the key, and damage in lengths or a
                        // DHEADER has to make both refuse or both go on with the same result.
                        for (int flips = 1 + (int)(rng() % 3); flips > 0; flips--)
                            bad[4 + rng() % (bad.size() - 4)] ^= (unsigned char)(1u << (rng() % 8));
                        both(bad, bad.size(), plan, walk);
                    }
                }
            }
            DDS_DynamicData_delete(dd);
        }
    }
}
