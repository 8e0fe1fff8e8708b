/* Digests and text encodings: MD5, the base-32 text of a GUID, Base64, a quick hash of 16-byte
 * keys. */
#ifndef VESK_CORE_ENCODING_H
#define VESK_CORE_ENCODING_H

#include "vesk/core/basic_types.h"

VESK_EXTERN_C_BEGIN

/* MD5 digest (RFC 1321) of `length` bytes. */
VESKCORE_API void QELOsapiUtility_md5(const void *data, size_t length, DDS_Octet digest[16]);

/* Base-32 text of a 16-byte GUID: the GUID read as four 32-bit words in network byte order, each
 * written as 7 digits of the alphabet "0123456789ABCDEFGHIJKLMNOPQRSTUV" (most significant
 * first), 28 characters in all. The alphabet and layout never change: file names depend on them.
 * out needs 29 bytes; false (logged) otherwise. */
#define MIG_RTPS_GUID_BASE32_LENGTH 28
VESKCORE_API DDS_Boolean MIGRtpsGuid_toBase32(const DDS_Octet guid[16], char *out, size_t size);

/* Base64 (RFC 4648, with padding). Encoding needs 4 * ((length + 2) / 3) + 1 bytes; returns the
 * text length, or -1 (logged) when it does not fit. */
VESKCORE_API DDS_Long QELOsapiUtility_base64Encode(const void *data, size_t length, char *out, size_t size);
/* Decodes padded Base64 (no blanks); returns the byte count, or -1 (logged) for bad text or a
 * too small buffer. */
VESKCORE_API DDS_Long QELOsapiUtility_base64Decode(const char *text, void *out, size_t size);
/* The value (0 to 63) of a character of the Base64 alphabet, -1 for any other character ('='
 * included). */
VESKCORE_API DDS_Long QELOsapiUtility_base64Value(char c);

/* ---- UTF-8 (strict: no overlong forms, no surrogates, nothing above U+10FFFF) ---- */
/* Decodes the code point at the start of text (at most `length` bytes); *consumed receives its
 * byte count. False for bad or truncated UTF-8 (no log line: callers report the member). */
VESKCORE_API DDS_Boolean QELOsapiUtility_utf8DecodeCodePoint(const char *text, size_t length,
                                                            DDS_UnsignedLong *codePoint, size_t *consumed);
/* Writes the UTF-8 form of a code point into out (at least 4 bytes); returns its length, 0 for
 * a surrogate or a value above U+10FFFF. */
VESKCORE_API size_t QELOsapiUtility_utf8EncodeCodePoint(DDS_UnsignedLong codePoint, char out[4]);
/* Converts terminated UTF-8 text to UTF-16 code units. With out null only *units is computed.
 * Otherwise out receives the units and a terminating 0 (outSize counts units, terminator
 * included). False for bad UTF-8 or a too small out. */
VESKCORE_API DDS_Boolean QELOsapiUtility_utf8ToUtf16(const char *utf8, DDS_UnsignedShort *out, size_t outSize,
                                                    size_t *units);
/* Converts `units` UTF-16 code units to terminated UTF-8 (size in bytes, terminator included);
 * *length receives the byte count without terminator. False for unpaired surrogates or a too
 * small out (out may be null to measure). */
VESKCORE_API DDS_Boolean QELOsapiUtility_utf16ToUtf8(const DDS_UnsignedShort *utf16, size_t units, char *out,
                                                    size_t size, size_t *length);

/* Hash of a 16-byte key (e.g. a GUID) made from its four 32-bit words. */
VESKCORE_API DDS_UnsignedLong REDAHash_quadInt(const void *key16);

VESK_EXTERN_C_END

#endif
