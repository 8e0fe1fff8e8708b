// Failure logging and MD5 for the type system.
#include "types_internal.h"

#include <cstdarg>

#include "vesk/core/log.h"
#include "vesk/core/log_templates.h"

// The type system's log module: failures are written at the error level.
extern "C" {
// Defines the TYPES_g_logModule object that log_failure tests and prints through. C linkage keeps
// its name unmangled.
QEL_LOG_MODULE_DEFINE(TYPES_g_logModule, "TYPES", 0x1A0000, QEL_LOG_SERVICE_KIND_MIDDLEWARE)
}

namespace vesk::types {

// Formats the message here and hands the finished text to the log. The enabled test comes first,
// so a module with this level switched off costs no formatting.
void log_failure(const char *file, int line, const char *func, const char *fmt, ...)
{
    if (!QELLogModule_isEnabled(&TYPES_g_logModule, QEL_LOG_BIT_EXCEPTION, 0x1)) return;
    // vsnprintf cuts longer text to 511 characters plus the terminator, so an overlong message is
    // shortened and cannot overrun the buffer.
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    QELLogModule_print(&TYPES_g_logModule, QEL_LOG_BIT_EXCEPTION, file, line, func, &QEL_LOG_ANY_FAILURE_s, msg);
}

namespace {
// c must stay between 1 and 31, because shifting a 32-bit value by 32 is undefined. The amounts in
// R run from 4 to 23.
inline uint32_t rol(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }
const uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// Indexed by step like K. Each run of 16 steps repeats its own four amounts, for example 7, 12,
// 17, 22 for steps 0 to 15.
const int R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                   14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                   4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
} // namespace

// Mixes one 64-byte chunk into a, b, c and d. The steps work on copies, because the old state is
// added back at the end.
void Md5::block(const unsigned char *p)
{
    uint32_t w[16];
    // Builds each word low byte first with shifts, so the result does not depend on the byte order
    // of the host and p needs no alignment: bytes 01 02 03 04 give 0x04030201.
    for (int i = 0; i < 16; i++)
        w[i] = uint32_t(p[i * 4]) | uint32_t(p[i * 4 + 1]) << 8 | uint32_t(p[i * 4 + 2]) << 16 |
               uint32_t(p[i * 4 + 3]) << 24;
    uint32_t A = a, B = b, C = c, D = d;
    for (int i = 0; i < 64; i++) {
        uint32_t F;
        int g;
        // g picks the message word. Each group of 16 steps uses every word once in another order:
        // steps 16, 17 and 18 take words 1, 6 and 11.
        if (i < 16) { F = (B & C) | (~B & D); g = i; }
        else if (i < 32) { F = (D & B) | (~D & C); g = (5 * i + 1) % 16; }
        else if (i < 48) { F = B ^ C ^ D; g = (3 * i + 5) % 16; }
        else { F = C ^ (B | ~D); g = (7 * i) % 16; }
        // The old D has to be saved before the registers shift, since it becomes the next A.
        uint32_t tmp = D;
        D = C;
        C = B;
        B = B + rol(A + F + K[i] + w[g], R[i]);
        A = tmp;
    }
    a += A; b += B; c += C; d += D;
}

// Collects input in buf and runs block whenever 64 bytes are there, so the digest does not depend
// on how the data is split over calls. Between calls used stays below 64.
void Md5::update(const void *data, size_t len)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    total += len;
    while (len > 0) {
        size_t n = 64 - used;
        if (n > len) n = len;
        memcpy(buf + used, p, n);
        used += n;
        p += n;
        len -= n;
        if (used == 64) {
            block(buf);
            used = 0;
        }
    }
}

void Md5::final(unsigned char out[16])
{
    // Must be read before the padding, because update counts padding bytes in total as well.
    uint64_t bits = total * 8;
    unsigned char pad = 0x80;
    // Pads with 0x80 and zeros until 8 bytes are left in a chunk. After 3 bytes of data that takes
    // 52 zeros; after 60 bytes the chunk fills up first and a second one gets 56 zeros.
    update(&pad, 1);
    unsigned char zero = 0;
    while (used != 56) update(&zero, 1);
    unsigned char len[8];
    for (int i = 0; i < 8; i++) len[i] = (unsigned char)(bits >> (8 * i));
    // These 8 bytes bring used from 56 to 64, so the last block runs inside this call and the
    // state read below is final.
    update(len, 8);
    uint32_t v[4] = {a, b, c, d};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) out[i * 4 + j] = (unsigned char)(v[i] >> (8 * j));
}

void md5(const void *data, size_t len, unsigned char out[16])
{
    Md5 m;
    m.update(data, len);
    m.final(out);
}

} // namespace vesk::types
