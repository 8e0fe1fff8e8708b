// SHA-256 (FIPS 180-4) and the constant-time comparison of secrets.
#include "vesk/core/sha256.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must stay between 1 and 31: a shift by 32, as n = 0 would need, is undefined for a 32-bit
// value. The calls here pass constants from 2 to 25.
uint32_t rotr(uint32_t x, uint32_t n) { return (x >> n) | (x << (32 - n)); }

// Folds one 64-byte block into the running state h, which is both input and output, so blocks must
// be fed in message order. The block is read bytewise, so p needs no alignment.
void compress(uint32_t h[8], const uint8_t *p)
{
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        // Words are big-endian whatever the host: bytes 61 62 63 80 become 0x61626380. The casts
        // come first because a promoted uint8_t is a signed int, whose sign bit << 24 could reach.
        w[i] = (static_cast<uint32_t>(p[i * 4]) << 24) | (static_cast<uint32_t>(p[i * 4 + 1]) << 16) |
               (static_cast<uint32_t>(p[i * 4 + 2]) << 8) | static_cast<uint32_t>(p[i * 4 + 3]);
    }
    // Each new word looks back as far as 16 places, so the loop must run upwards from 16. The sums
    // are meant to wrap modulo 2^32.
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        uint32_t ch = (e & f) ^ (~e & g);
        uint32_t t1 = k + s1 + ch + kRound[i] + w[i];
        uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = s0 + maj;
        // The values move down from last to first so that each is read before it is overwritten;
        // t1 and t2 already hold what is needed of the old ones.
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the old state instead of replacing it chains this block to the blocks before it.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
}

} // namespace

extern "C" {

// Compresses whole blocks straight from the caller's memory and copies just the remainder for
// padding. With length 0, data is not read.
void QELOsapiUtility_sha256(const void *data, size_t length, DDS_Octet digest[QEL_OSAPI_SHA256_DIGEST_LENGTH])
{
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const uint8_t *p = static_cast<const uint8_t *>(data);
    size_t full = length / 64;
    for (size_t i = 0; i < full; ++i) {
        compress(h, p + i * 64);
    }
    // The last partial block, the 0x80 marker and the 64-bit bit count: one or two blocks.
    uint8_t tail[128] = {0};
    size_t rest = length % 64;
    if (rest > 0) {
        std::memcpy(tail, p + full * 64, rest);
    }
    tail[rest] = 0x80;
    // With rest = 55 the sum is 64 and one block is enough; with rest = 56 it is 65, so the count
    // goes to the end of a second block.
    size_t tailLength = rest + 1 + 8 <= 64 ? 64 : 128;
    uint64_t bits = static_cast<uint64_t>(length) * 8u;
    for (int i = 0; i < 8; ++i) {
        // Big-endian, low byte last: a 3-byte message has 24 bits, so tail[63] becomes 24 and the
        // seven bytes before it 0.
        tail[tailLength - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    for (size_t off = 0; off < tailLength; off += 64) {
        compress(h, tail + off);
    }
    for (int i = 0; i < 8; ++i) {
        digest[i * 4] = static_cast<DDS_Octet>(h[i] >> 24);
        digest[i * 4 + 1] = static_cast<DDS_Octet>(h[i] >> 16);
        digest[i * 4 + 2] = static_cast<DDS_Octet>(h[i] >> 8);
        digest[i * 4 + 3] = static_cast<DDS_Octet>(h[i]);
    }
}

DDS_Boolean QELOsapiUtility_sha256Hex(const void *data, size_t length, char *out, size_t size)
{
    // Two digits per byte plus the terminator must fit; otherwise out is left untouched.
    if (out == nullptr || size < 2 * QEL_OSAPI_SHA256_DIGEST_LENGTH + 1) {
        return DDS_BOOLEAN_FALSE;
    }
    static const char kDigits[] = "0123456789abcdef";
    DDS_Octet digest[QEL_OSAPI_SHA256_DIGEST_LENGTH];
    QELOsapiUtility_sha256(data, length, digest);
    for (int i = 0; i < QEL_OSAPI_SHA256_DIGEST_LENGTH; ++i) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    out[2 * QEL_OSAPI_SHA256_DIGEST_LENGTH] = '\0';
    return DDS_BOOLEAN_TRUE;
}

// Collects the differences of all bytes and decides after the last, so the running time follows
// length and not the position of the first mismatch. The volatile reads keep the compiler from
// ending the loop early. Length 0 compares as equal.
DDS_Boolean QELOsapiUtility_constantTimeEquals(const void *a, const void *b, size_t length)
{
    const volatile uint8_t *x = static_cast<const volatile uint8_t *>(a);
    const volatile uint8_t *y = static_cast<const volatile uint8_t *>(b);
    uint8_t difference = 0;
    for (size_t i = 0; i < length; ++i) {
        difference = static_cast<uint8_t>(difference | (x[i] ^ y[i]));
    }
    return difference == 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

} // extern "C"
