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

/* Hash of a 16-byte key (e.g. a GUID) made from its four 32-bit words. */
VESKCORE_API DDS_UnsignedLong REDAHash_quadInt(const void *key16);

VESK_EXTERN_C_END

#endif
