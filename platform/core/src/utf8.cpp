// Strict UTF-8 decoding and UTF-8 / UTF-16 conversion.
#include <cstring>

#include "vesk/core/encoding.h"

extern "C" {

// Decodes the one code point at the start of text. The lead byte fixes the sequence length n, the
// first payload bits and min, the smallest value that needs that many bytes. On failure neither
// codePoint nor consumed is written, and a sequence cut off by length fails just like a malformed
// one.
VESKCORE_API DDS_Boolean QELOsapiUtility_utf8DecodeCodePoint(const char *text, size_t length,
                                                            DDS_UnsignedLong *codePoint, size_t *consumed)
{
    if (text == nullptr || length == 0 || codePoint == nullptr) return DDS_BOOLEAN_FALSE;
    // Plain char may be signed, and then a lead byte such as 0xE2 would be negative and pass the
    // b0 < 0x80 test.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char b0 = p[0];
    size_t n;
    DDS_UnsignedLong cp;
    DDS_UnsignedLong min;
    if (b0 < 0x80) {
        n = 1;
        cp = b0;
        min = 0;
    } else if ((b0 & 0xE0) == 0xC0) {
        n = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return DDS_BOOLEAN_FALSE;  // continuation byte or invalid lead byte
    }
    // Must come before the loop, which reads up to p[n - 1].
    if (n > length) return DDS_BOOLEAN_FALSE;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return DDS_BOOLEAN_FALSE;
        // Each continuation byte adds six bits. E2 82 AC starts with cp = 0x2, becomes 0x82, then
        // 0x20AC.
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The bit patterns alone let through overlong forms (C0 80 gives 0, below min 0x80), values
    // past the Unicode range (F4 90 80 80 gives 0x110000) and surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return DDS_BOOLEAN_FALSE;
    *codePoint = cp;
    if (consumed != nullptr) *consumed = n;
    return DDS_BOOLEAN_TRUE;
}

// Returns the number of bytes written, 1 to 4, or 0 for a value that has no UTF-8 form. No
// terminator is added.
VESKCORE_API size_t QELOsapiUtility_utf8EncodeCodePoint(DDS_UnsignedLong cp, char out[4])
{
    if (out == nullptr || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// With a null out this only validates and measures. The count stored in units leaves out the
// terminator, so a buffer needs units + 1 elements. On failure units is not set, though out may
// already hold a converted prefix.
VESKCORE_API DDS_Boolean QELOsapiUtility_utf8ToUtf16(const char *utf8, DDS_UnsignedShort *out, size_t outSize,
                                                    size_t *units)
{
    if (utf8 == nullptr) return DDS_BOOLEAN_FALSE;
    size_t remaining = strlen(utf8);
    size_t count = 0;
    const char *p = utf8;
    while (remaining > 0) {
        DDS_UnsignedLong cp;
        size_t used;
        if (!QELOsapiUtility_utf8DecodeCodePoint(p, remaining, &cp, &used)) return DDS_BOOLEAN_FALSE;
        const size_t need = cp >= 0x10000 ? 2 : 1;
        if (out != nullptr) {
            // The extra 1 keeps room for the terminator, and checking need as a whole means a
            // surrogate pair is never half written.
            if (count + need + 1 > outSize) return DDS_BOOLEAN_FALSE;
            if (need == 2) {
                // For U+1F600, v is 0xF600, which gives the units 0xD83D and 0xDE00.
                const DDS_UnsignedLong v = cp - 0x10000;
                out[count] = static_cast<DDS_UnsignedShort>(0xD800 | (v >> 10));
                out[count + 1] = static_cast<DDS_UnsignedShort>(0xDC00 | (v & 0x3FF));
            } else {
                out[count] = static_cast<DDS_UnsignedShort>(cp);
            }
        }
        count += need;
        p += used;
        remaining -= used;
    }
    if (out != nullptr) {
        // Matters for an empty string, where the loop never checked outSize.
        if (count + 1 > outSize) return DDS_BOOLEAN_FALSE;
        out[count] = 0;
    }
    if (units != nullptr) *units = count;
    return DDS_BOOLEAN_TRUE;
}

// The input is counted, not terminated, so a zero unit is converted like any other and null is
// accepted when units is 0. A null out measures only, and length excludes the terminator.
VESKCORE_API DDS_Boolean QELOsapiUtility_utf16ToUtf8(const DDS_UnsignedShort *utf16, size_t units, char *out,
                                                    size_t size, size_t *length)
{
    if (utf16 == nullptr && units > 0) return DDS_BOOLEAN_FALSE;
    size_t len = 0;
    for (size_t i = 0; i < units; ++i) {
        DDS_UnsignedLong cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= units || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF) return DDS_BOOLEAN_FALSE;
            // Joins the two ten-bit halves: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The largest pair gives 0x10FFFF, so the encoder below accepts every result.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return DDS_BOOLEAN_FALSE;
        }
        char bytes[4];
        const size_t n = QELOsapiUtility_utf8EncodeCodePoint(cp, bytes);
        if (out != nullptr) {
            if (len + n + 1 > size) return DDS_BOOLEAN_FALSE;
            memcpy(out + len, bytes, n);
        }
        len += n;
    }
    if (out != nullptr) {
        if (len + 1 > size) return DDS_BOOLEAN_FALSE;
        out[len] = '\0';
    }
    if (length != nullptr) *length = len;
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
