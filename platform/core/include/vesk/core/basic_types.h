/* Primitive types, return codes and time records shared by every platform module.
 * Plain C: plug-ins written in C include it. */
#ifndef VESK_CORE_BASIC_TYPES_H
#define VESK_CORE_BASIC_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include "vesk/core/export.h"

VESK_EXTERN_C_BEGIN

typedef unsigned char DDS_Boolean;
typedef char DDS_Char;
/* Fixed at 32 bits, whereas wchar_t is 16 bits on Windows. */
typedef uint32_t DDS_Wchar;
typedef unsigned char DDS_Octet;
typedef int8_t DDS_Int8;
typedef uint8_t DDS_UInt8;
typedef int16_t DDS_Short;
typedef uint16_t DDS_UnsignedShort;
typedef int32_t DDS_Long;
typedef uint32_t DDS_UnsignedLong;
typedef int64_t DDS_LongLong;
typedef uint64_t DDS_UnsignedLongLong;
typedef float DDS_Float;
typedef double DDS_Double;
/* Held as 16 raw bytes, because the size and format of the C long double differ between platforms.
   Arithmetic needs a conversion first. */
typedef struct DDS_LongDouble {
    unsigned char bytes[16];
} DDS_LongDouble;
typedef DDS_Long DDS_Enum;

#define DDS_BOOLEAN_TRUE ((DDS_Boolean)1)
#define DDS_BOOLEAN_FALSE ((DDS_Boolean)0)

typedef DDS_Long DDS_ReturnCode_t;
/* Success is 0, so a bare truth test on a return code reads the opposite way from one on a
   DDS_Boolean. */
#define DDS_RETCODE_OK 0
#define DDS_RETCODE_ERROR 1
#define DDS_RETCODE_UNSUPPORTED 2
#define DDS_RETCODE_BAD_PARAMETER 3
#define DDS_RETCODE_PRECONDITION_NOT_MET 4
#define DDS_RETCODE_OUT_OF_RESOURCES 5
#define DDS_RETCODE_NOT_ENABLED 6
#define DDS_RETCODE_IMMUTABLE_POLICY 7
#define DDS_RETCODE_INCONSISTENT_POLICY 8
#define DDS_RETCODE_ALREADY_DELETED 9
#define DDS_RETCODE_TIMEOUT 10
#define DDS_RETCODE_NO_DATA 11
#define DDS_RETCODE_ILLEGAL_OPERATION 12
#define DDS_RETCODE_NOT_ALLOWED_BY_SECURITY 13

/* Text name of a return code ("DDS_RETCODE_OK", ...); "UNKNOWN" for other values. */
VESKCORE_API const char *DDS_ReturnCode_to_string(DDS_ReturnCode_t code);

#define DDS_LENGTH_UNLIMITED (-1)

typedef struct DDS_Duration_t {
    DDS_Long sec;
    DDS_UnsignedLong nanosec;
} DDS_Duration_t;

/* Seconds are 64 bits wide here but 32 in DDS_Duration_t, so moving a value from a time to a
   duration can overflow. */
typedef struct DDS_Time_t {
    DDS_LongLong sec;
    DDS_UnsignedLong nanosec;
} DDS_Time_t;

/* The largest DDS_Long. The matching nanosecond value, 2147483647, exceeds 999999999 and so cannot
   be mistaken for a normal fraction of a second. */
#define DDS_DURATION_INFINITE_SEC 0x7fffffff
#define DDS_DURATION_INFINITE_NSEC 0x7fffffffu
#define DDS_DURATION_ZERO_SEC 0
#define DDS_DURATION_ZERO_NSEC 0u
#define DDS_TIME_INVALID_SEC (-1)
#define DDS_TIME_INVALID_NSEC 0xffffffffu

VESK_EXTERN_C_END

#endif
