/* SHA-256 (FIPS 180-4) and a comparison of secrets whose time does not depend on where the
 * inputs differ. Kept out of core.h: only the code that stores or checks secrets includes it. */
#ifndef VESK_CORE_SHA256_H
#define VESK_CORE_SHA256_H

#include "vesk/core/basic_types.h"

VESK_EXTERN_C_BEGIN

#define QEL_OSAPI_SHA256_DIGEST_LENGTH 32

/* SHA-256 digest of `length` bytes (data may be null when length is 0). */
VESKCORE_API void QELOsapiUtility_sha256(const void *data, size_t length,
                                         DDS_Octet digest[QEL_OSAPI_SHA256_DIGEST_LENGTH]);

/* Lower-case hexadecimal text of the digest of `length` bytes: 64 digits and a terminator, so out
 * needs 65 bytes; false when it is smaller. */
VESKCORE_API DDS_Boolean QELOsapiUtility_sha256Hex(const void *data, size_t length, char *out, size_t size);

/* True when the `length` bytes at a and b are equal. Every byte is read whatever the outcome, so
 * the time taken tells nothing of where the first difference lies. */
VESKCORE_API DDS_Boolean QELOsapiUtility_constantTimeEquals(const void *a, const void *b, size_t length);

VESK_EXTERN_C_END

#endif
