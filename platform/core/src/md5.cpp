// MD5 (RFC 1321), base-32 GUID text, Base64 and the 16-byte key hash.
#include "vesk/core/encoding.h"

#include <cstdint>
#include <cstring>

#include "vesk/core/log.h"

namespace {

// Turns raw bytes into digests, printable text or a table hash, and turns Base64 text back into
// bytes. The digest entry point feeds 64-byte blocks to a compression helper that updates four
// running words, then sends the padded remainder through the same helper. The text converters
// check pointers and buffer sizes first, logging an error and returning a failure value when they
// refuse. Apart from that logging, calls share only constant tables, so they need no set order.
constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kTable[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// The count must stay within 1 to 31, since a shift by 32 is undefined; kShift holds only 4 to 23.
uint32_t rotl(uint32_t x, uint32_t c) { return (x << c) | (x >> (32 - c)); }

// Folds one 64-byte block into state, so blocks must be passed in message order.
void block(uint32_t state[4], const uint8_t *p)
{
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        // Assembling little-endian words byte by byte gives the same digest on any host and lets p
        // be unaligned.
        m[i] = static_cast<uint32_t>(p[i * 4]) | (static_cast<uint32_t>(p[i * 4 + 1]) << 8) |
               (static_cast<uint32_t>(p[i * 4 + 2]) << 16) | (static_cast<uint32_t>(p[i * 4 + 3]) << 24);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t f, g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Each round visits all 16 message words in its own order: here i = 16, 17, 18 picks
            // words 1, 6, 11.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The old d is saved because the moves below overwrite it. They run from d back to b, so
        // each variable is read before it is replaced, and a changes only after b has used it.
        uint32_t tmp = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kTable[i] + m[g], kShift[i]);
        a = tmp;
    }
    // Adding to the incoming state, rather than replacing it, chains this block to those before
    // it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

const char kBase32[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

extern "C" {

VESKCORE_API void QELOsapiUtility_md5(const void *data, size_t length, DDS_Octet digest[16])
{
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const uint8_t *p = static_cast<const uint8_t *>(data);
    size_t full = length / 64;
    for (size_t i = 0; i < full; ++i) {
        block(state, p + i * 64);
    }
    uint8_t tail[128] = {};
    size_t rest = length % 64;
    // With no remainder nothing is copied, so a null data pointer works with length 0. A padding
    // block is still hashed.
    if (rest > 0) memcpy(tail, p + full * 64, rest);
    tail[rest] = 0x80;
    // The 0x80 marker and 8 length bytes must fit after the remainder: 55 + 1 + 8 fills 64
    // exactly, while 56 needs a second block.
    size_t tailLen = rest < 56 ? 64 : 128;
    uint64_t bits = static_cast<uint64_t>(length) * 8;
    for (int i = 0; i < 8; ++i) {
        // The length is stored in bits, low byte first, in the last 8 bytes of the final block.
        tail[tailLen - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    block(state, tail);
    if (tailLen == 128) block(state, tail + 64);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            digest[i * 4 + j] = static_cast<uint8_t>(state[i] >> (8 * j));
        }
    }
}

// Each big-endian 32-bit word becomes 7 digits, 28 in total. Fixed width and an ascending alphabet
// make the text sort like the GUID bytes.
VESKCORE_API DDS_Boolean MIGRtpsGuid_toBase32(const DDS_Octet guid[16], char *out, size_t size)
{
    if (guid == nullptr || out == nullptr || size < MIG_RTPS_GUID_BASE32_LENGTH + 1) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_STRING, &QEL_LOG_BAD_PARAMETER_s, "guid or buffer");
        return DDS_BOOLEAN_FALSE;
    }
    for (int w = 0; w < 4; ++w) {
        uint32_t word = (static_cast<uint32_t>(guid[4 * w]) << 24) | (static_cast<uint32_t>(guid[4 * w + 1]) << 16) |
                        (static_cast<uint32_t>(guid[4 * w + 2]) << 8) | static_cast<uint32_t>(guid[4 * w + 3]);
        // Digits are filled from the right, lowest 5 bits first. Seven digits could hold 35 bits,
        // so the leading one carries just the top 2 bits and is at most '3'.
        for (int d = 6; d >= 0; --d) {
            out[w * 7 + d] = kBase32[word & 31u];
            word >>= 5;
        }
    }
    out[MIG_RTPS_GUID_BASE32_LENGTH] = '\0';
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_Long QELOsapiUtility_base64Encode(const void *data, size_t length, char *out, size_t size)
{
    // Every started group of 3 bytes takes 4 characters, plus the terminator: 4 bytes need 4 * 2 +
    // 1 = 9.
    const size_t needed = 4 * ((length + 2) / 3) + 1;
    if ((data == nullptr && length > 0) || out == nullptr || size < needed || needed > 0x7fffffff) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_STRING, &QEL_LOG_BAD_PARAMETER_s, "base64 buffer");
        return -1;
    }
    const uint8_t *p = static_cast<const uint8_t *>(data);
    size_t o = 0;
    for (size_t i = 0; i < length; i += 3) {
        uint32_t v = static_cast<uint32_t>(p[i]) << 16;
        if (i + 1 < length) v |= static_cast<uint32_t>(p[i + 1]) << 8;
        if (i + 2 < length) v |= p[i + 2];
        out[o++] = kBase64[(v >> 18) & 63];
        out[o++] = kBase64[(v >> 12) & 63];
        out[o++] = i + 1 < length ? kBase64[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < length ? kBase64[v & 63] : '=';
    }
    out[o] = '\0';
    // The count excludes the terminator, so empty input returns 0 and writes an empty string.
    return static_cast<DDS_Long>(o);
}

// Returns -1 for '=' too, which leaves padding to the decoder.
VESKCORE_API DDS_Long QELOsapiUtility_base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Returns the byte count and adds no terminator. A failure partway through leaves earlier groups
// already written to out.
VESKCORE_API DDS_Long QELOsapiUtility_base64Decode(const char *text, void *out, size_t size)
{
    if (text == nullptr || (out == nullptr && size > 0)) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_STRING, &QEL_LOG_BAD_PARAMETER_s, "base64 text");
        return -1;
    }
    const size_t n = strlen(text);
    if (n % 4 != 0 || n / 4 * 3 > 0x7fffffff) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_STRING, &QEL_LOG_BAD_STRING_FORMAT_s, "base64");
        return -1;
    }
    uint8_t *dst = static_cast<uint8_t *>(out);
    size_t o = 0;
    for (size_t i = 0; i < n; i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            // Padding is accepted only as the third or fourth character of the last group. Once
            // one is seen, anything but another '=' fails, so "QQ=A" is rejected.
            if (c == '=' && i + 4 == n && k >= 2) {
                v[k] = 0;
                pad++;
            } else if (pad > 0 || (v[k] = QELOsapiUtility_base64Value(c)) < 0) {
                QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_STRING, &QEL_LOG_BAD_STRING_FORMAT_s,
                             "base64");
                return -1;
            }
        }
        const uint32_t bits = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12) |
                              (static_cast<uint32_t>(v[2]) << 6) | static_cast<uint32_t>(v[3]);
        // Each '=' drops one byte: "QUI=" gives bits 0x414200 and pad 1, so only 0x41 and 0x42 are
        // written.
        const int bytes = 3 - pad;
        if (o + static_cast<size_t>(bytes) > size) {
            QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_STRING, &QEL_LOG_BAD_PARAMETER_s,
                         "base64 output buffer too small");
            return -1;
        }
        for (int k = 0; k < bytes; ++k) {
            dst[o++] = static_cast<uint8_t>(bits >> (16 - 8 * k));
        }
    }
    return static_cast<DDS_Long>(o);
}

VESKCORE_API DDS_UnsignedLong REDAHash_quadInt(const void *key16)
{
    if (key16 == nullptr) return 0;
    uint32_t w[4];
    // Copying avoids any alignment demand on the key. The words take host byte order, so the hash
    // can differ between machines of different endianness.
    memcpy(w, key16, sizeof w);
    // mix the four words so that keys differing in any word spread over the table
    uint32_t h = w[0] * 0x9E3779B1u;
    h ^= (w[1] + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= (w[2] + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= (w[3] + 0x27D4EB2Fu) * 0x27D4EB2Du;
    // Products carry only upward, so the low bits would miss differences high in the words; the
    // shift folds upper bits into them.
    return h ^ (h >> 15);
}

}  // extern "C"
