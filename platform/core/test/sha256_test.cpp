/*
 * Checks the SHA-256 helper against published digests and the byte comparison against inputs that
 * differ at either end. The digest cases go through one wrapper, which turns the caller-supplied
 * buffer into a string.
 */
#include <gtest/gtest.h>

#include <string>

#include "vesk/core/sha256.h"

namespace {

std::string sha256Hex(const std::string &text)
{
    // 32 digest bytes make 64 hex digits, plus the terminator.
    char out[65];
    EXPECT_TRUE(QELOsapiUtility_sha256Hex(text.data(), text.size(), out, sizeof out));
    return out;
}

// The FIPS 180-4 example messages, the padding boundaries (55, 56 and 64 bytes) and a long input.
TEST(Sha256, KnownDigests)
{
    // Padding adds one marker byte and an eight-byte length. 55 bytes then fill a 64-byte block
    // exactly, 56 spill into a second one, and 64 leave the padding a block of its own.
    struct Case {
        std::string text;
        const char *digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sha256Hex(c.text), c.digest) << c.text.size() << " bytes";
    }
    // Holds the digits but not the terminator, so the call must refuse.
    char small[64];
    EXPECT_FALSE(QELOsapiUtility_sha256Hex("abc", 3, small, sizeof small));
}

TEST(Sha256, ConstantTimeEqualsComparesEveryByte)
{
    const char a[] = "0123456789abcdef";
    const char b[] = "0123456789abcdeF";
    const char c[] = "X123456789abcdef";
    EXPECT_TRUE(QELOsapiUtility_constantTimeEquals(a, a, sizeof a));
    EXPECT_FALSE(QELOsapiUtility_constantTimeEquals(a, b, sizeof a));
    EXPECT_FALSE(QELOsapiUtility_constantTimeEquals(a, c, sizeof a));
    // With a length of 0 no byte is compared, so even differing texts count as equal.
    EXPECT_TRUE(QELOsapiUtility_constantTimeEquals(a, c, 0));
}

} // namespace
