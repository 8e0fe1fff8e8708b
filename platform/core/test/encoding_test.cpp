/*
 * Checks text and byte encodings against fixed expected values: MD5 digests, GUIDs in base 32,
 * base64, a hash of four integers, and UTF-8 with its conversion to UTF-16. Valid input is mostly
 * converted both ways, so that encoder and decoder check each other. Malformed input and output
 * buffers that are too small must be refused, and several buffers are sized one element short to
 * test that limit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "log_capture.h"
#include "vesk/core/encoding.h"

namespace {

std::string hex(const DDS_Octet *d, size_t n)
{
    std::string out;
    // Two digits and the terminator that snprintf writes.
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", d[i]);
        out += b;
    }
    return out;
}

TEST(Md5, KnownDigests)
{
    const struct {
        std::string text;
        const char *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases) {
        DDS_Octet d[16];
        QELOsapiUtility_md5(c.text.data(), c.text.size(), d);
        EXPECT_EQ(hex(d, 16), c.digest) << c.text;
    }
    // lengths around the padding boundary (55, 56, 63, 64, 65) digest differently and stably
    std::set<std::string> seen;
    // Padding adds at least one byte and an 8-byte length. 55 + 9 = 64 fills one block exactly,
    // while 56 spills into a second; likewise 119 + 9 = 128 fills two, and 120 needs a third.
    for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u}) {
        std::string s(n, 'x');
        DDS_Octet a[16], b[16];
        QELOsapiUtility_md5(s.data(), s.size(), a);
        QELOsapiUtility_md5(s.data(), s.size(), b);
        // Hashing the same input twice would expose state left over from an earlier call or
        // uninitialized bytes.
        EXPECT_EQ(hex(a, 16), hex(b, 16));
        seen.insert(hex(a, 16));
    }
    EXPECT_EQ(seen.size(), 7u);
}

TEST(Base32Guid, FourWordsOfSevenDigits)
{
    DDS_Octet zero[16] = {};
    char out[MIG_RTPS_GUID_BASE32_LENGTH + 1];
    ASSERT_TRUE(MIGRtpsGuid_toBase32(zero, out, sizeof out));
    EXPECT_STREQ(out, "0000000000000000000000000000");
    // Each group of four bytes is read as one number, high byte first. Seven digits of 5 bits hold
    // 35 bits, so the leading digit carries just the top 2 bits of a word and never exceeds 3.
    DDS_Octet g[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0, 0, 32, 0x12, 0x34, 0x56, 0x78};
    ASSERT_TRUE(MIGRtpsGuid_toBase32(g, out, sizeof out));
    // 0xFFFFFFFF -> "3VVVVVV"; 1 -> "0000001"; 32 -> "0000010"; 0x12345678 = 9*32^5 + 3*32^4 + 8*32^3
    // + 21*32^2 + 19*32 + 24 -> "0938LJO"
    EXPECT_STREQ(out, "3VVVVVV000000100000100938LJO");
    EXPECT_EQ(strlen(out), 28u);
    LogCapture capture;
    // Holds the 28 digits but not the terminator, so the call must fail.
    char small[28];
    EXPECT_FALSE(MIGRtpsGuid_toBase32(g, small, sizeof small));
}

TEST(Base64, RfcVectorsRoundTripAndBadText)
{
    const struct {
        const char *plain;
        const char *encoded;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto &c : cases) {
        char enc[32];
        // The returned length leaves out the terminator: "f" (0x66) splits into 25 and 32, giving
        // "Zg" plus two padding signs, and 4 is returned.
        EXPECT_EQ(QELOsapiUtility_base64Encode(c.plain, strlen(c.plain), enc, sizeof enc),
                  static_cast<DDS_Long>(strlen(c.encoded)));
        EXPECT_STREQ(enc, c.encoded);
        char dec[32] = {};
        EXPECT_EQ(QELOsapiUtility_base64Decode(c.encoded, dec, sizeof dec), static_cast<DDS_Long>(strlen(c.plain)));
        // Compares by explicit length, because decoded data is bytes and need not be terminated.
        EXPECT_EQ(std::string(dec, strlen(c.plain)), c.plain);
    }
    LogCapture capture;
    char dec[8];
    // In order: a length that is not a multiple of four, a lone digit whose 6 bits cannot fill a
    // byte, data after padding, a character outside the alphabet, and padding at the front.
    for (const char *bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v!A==", "=Zm9"}) {
        EXPECT_EQ(QELOsapiUtility_base64Decode(bad, dec, sizeof dec), -1) << bad;
    }
    // "Zm9v" decodes to three bytes, one more than fits.
    char tinyOut[2];
    EXPECT_EQ(QELOsapiUtility_base64Decode("Zm9v", tinyOut, sizeof tinyOut), -1);
    // "foo" encodes to four characters, which leaves no room for the terminator.
    char tinyEnc[4];
    EXPECT_EQ(QELOsapiUtility_base64Encode("foo", 3, tinyEnc, sizeof tinyEnc), -1);
}

TEST(QuadIntHash, SpreadsKeysDifferingInAnyWord)
{
    std::set<DDS_UnsignedLong> hashes;
    for (int word = 0; word < 4; ++word) {
        // Starts at 1 because a zero would give the same all-zero key for each word. The 4 * 64
        // keys are therefore distinct, and 256 hashes mean that none collide.
        for (int v = 1; v <= 64; ++v) {
            unsigned int key[4] = {0, 0, 0, 0};
            key[word] = static_cast<unsigned int>(v);
            hashes.insert(REDAHash_quadInt(key));
        }
    }
    EXPECT_EQ(hashes.size(), 256u);
    EXPECT_EQ(REDAHash_quadInt(nullptr), 0u);
}

}  // namespace

namespace {

TEST(Utf8, StrictDecodingOfCodePoints)
{
    // The refused sequences have plausible bit patterns, so checking lead and continuation bits is
    // not enough. ED A0 80 works out to 0xD800, a surrogate, and F4 90 80 80 to 0x110000, one past
    // the last code point. C0 AF spells 0x2F in two bytes where one suffices.
    const struct {
        const char *bytes;
        bool ok;
        DDS_UnsignedLong cp;
        size_t used;
    } cases[] = {
        {"A", true, 0x41, 1},
        {"\xC3\xA9", true, 0xE9, 2},              // é
        {"\xE2\x82\xAC", true, 0x20AC, 3},        // €
        {"\xF0\x9F\x98\x80", true, 0x1F600, 4},   // emoji
        {"\xC0\xAF", false, 0, 0},                // overlong '/'
        {"\xE0\x80\xAF", false, 0, 0},            // overlong
        {"\xED\xA0\x80", false, 0, 0},            // surrogate
        {"\xF4\x90\x80\x80", false, 0, 0},        // above U+10FFFF
        {"\x80", false, 0, 0},                    // lone continuation
        {"\xE2\x82", false, 0, 0},                // truncated
        {"\xC3(", false, 0, 0},                   // bad continuation
    };
    for (const auto &c : cases) {
        DDS_UnsignedLong cp = 0;
        size_t used = 0;
        EXPECT_EQ(static_cast<bool>(QELOsapiUtility_utf8DecodeCodePoint(c.bytes, strlen(c.bytes), &cp, &used)), c.ok)
            << hex(reinterpret_cast<const DDS_Octet *>(c.bytes), strlen(c.bytes));
        if (c.ok) {
            EXPECT_EQ(cp, c.cp);
            EXPECT_EQ(used, c.used);
            // Four bytes is the longest encoding; the result is compared by count and not as a
            // terminated string.
            char back[4];
            EXPECT_EQ(QELOsapiUtility_utf8EncodeCodePoint(cp, back), c.used);
            EXPECT_EQ(memcmp(back, c.bytes, c.used), 0);
        }
    }
    char out[4];
    // Zero bytes written signals a code point that has no valid encoding.
    EXPECT_EQ(QELOsapiUtility_utf8EncodeCodePoint(0xD800, out), 0u);
    EXPECT_EQ(QELOsapiUtility_utf8EncodeCodePoint(0x110000, out), 0u);
}

TEST(Utf8, ConversionToAndFromUtf16)
{
    const char *text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € emoji
    size_t units = 0;
    // A null output with zero capacity just measures; the count excludes the terminator, so the
    // real buffer needs units + 1.
    ASSERT_TRUE(QELOsapiUtility_utf8ToUtf16(text, nullptr, 0, &units));
    EXPECT_EQ(units, 5u);  // the emoji takes a surrogate pair
    DDS_UnsignedShort w[6];
    ASSERT_TRUE(QELOsapiUtility_utf8ToUtf16(text, w, 6, &units));
    // For the emoji, 0x1F600 - 0x10000 = 0xF600. Its top ten bits, 0x3D, give 0xD83D and its low
    // ten, 0x200, give 0xDE00. The comparison includes the closing zero.
    const DDS_UnsignedShort expected[] = {0x61, 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
    EXPECT_EQ(memcmp(w, expected, sizeof expected), 0);
    DDS_UnsignedShort small[5];
    EXPECT_FALSE(QELOsapiUtility_utf8ToUtf16(text, small, 5, &units));  // no room for the terminator
    // Measuring validates too, so bad input fails even with no output buffer.
    EXPECT_FALSE(QELOsapiUtility_utf8ToUtf16("bad \xC0\xAF", nullptr, 0, &units));
    char back[16];
    size_t len = 0;
    ASSERT_TRUE(QELOsapiUtility_utf16ToUtf8(w, 5, back, sizeof back, &len));
    EXPECT_STREQ(back, text);
    EXPECT_EQ(len, strlen(text));
    // A low surrogate with no high one before it.
    const DDS_UnsignedShort lone[] = {0x61, 0xDE00};
    EXPECT_FALSE(QELOsapiUtility_utf16ToUtf8(lone, 2, back, sizeof back, &len));
    // A high surrogate whose partner is cut off by the end of the input.
    const DDS_UnsignedShort cut[] = {0xD83D};
    EXPECT_FALSE(QELOsapiUtility_utf16ToUtf8(cut, 1, back, sizeof back, &len));
    // The text needs ten bytes plus a terminator; the first two characters alone fill these three.
    char tiny[3];
    EXPECT_FALSE(QELOsapiUtility_utf16ToUtf8(w, 5, tiny, sizeof tiny, &len));
}

}  // namespace
