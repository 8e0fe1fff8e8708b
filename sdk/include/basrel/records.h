/* Records exchanged between the routing engine and its plug-ins: property lists, the error
 * environment, string lists, type and stream descriptions, versions.
 *
 * Plug-ins built separately read and write these fields directly, so every layout below is
 * fixed and checked at compile time. Plain C: plug-ins written in C include this header. */
#ifndef BASREL_RECORDS_H
#define BASREL_RECORDS_H

#include <stddef.h>

#include "vesk/core/basic_types.h"
#include "basrel/export.h"
#include "basrel/platform_forward.h"

VESK_EXTERN_C_BEGIN

/* ----------------------------------------------------------------------------------------- */
/* Property lists                                                                            */
/* ----------------------------------------------------------------------------------------- */

/* One property. `name` is always a private copy owned by the list; `value` is a private copy
 * when the list owns its values, otherwise the caller's pointer (and may be null). */
typedef struct QEL_RoutingServiceNameValue {
    char *name;
    char *value;
} QEL_RoutingServiceNameValue;

/* Ordered property list. Names may repeat; insertion order is kept. The array holds exactly
 * `count` elements. */
typedef struct QEL_RoutingServiceProperties {
    QEL_RoutingServiceNameValue *properties;
    DDS_Long count;
    DDS_Boolean owns_values;
} QEL_RoutingServiceProperties;

/* Empties the record (no array, count 0) and makes it own its values. Returns true. */
BASREL_API DDS_Boolean QEL_RoutingServiceProperties_initialize(QEL_RoutingServiceProperties *self);

/* Frees every name (and every value when owned) and the array; count becomes 0.
 * `owns_values` is kept. */
BASREL_API void QEL_RoutingServiceProperties_finalize(QEL_RoutingServiceProperties *self);

/* Appends a pair without checking for duplicates. False (list unchanged) when memory runs out. */
BASREL_API DDS_Boolean QEL_RoutingServiceProperties_add(
        QEL_RoutingServiceProperties *self, const char *name, const char *value);

/* Sets the value of the first pair whose name matches ignoring case, or appends a pair when
 * there is none. An existing pair is left alone unless `override` is true. */
BASREL_API DDS_Boolean QEL_RoutingServiceProperties_assert_w_override(
        QEL_RoutingServiceProperties *self, const char *name, const char *value,
        DDS_Boolean override_value);

/* assert_w_override with override true. */
BASREL_API DDS_Boolean QEL_RoutingServiceProperties_assert(
        QEL_RoutingServiceProperties *self, const char *name, const char *value);

/* Value of the first pair whose name equals `name` exactly (case-sensitive), or null. */
BASREL_API const char *QEL_RoutingServiceProperties_lookup_property(
        const QEL_RoutingServiceProperties *self, const char *name);

/* Value of the first pair whose name, reduced to the text after the first occurrence of
 * `prefix`, equals `name` reduced the same way (a string without `prefix` is taken whole). */
BASREL_API const char *QEL_RoutingServiceProperties_lookup_property_with_prefix(
        const QEL_RoutingServiceProperties *self, const char *prefix, const char *name);

/* Same count, same ownership and, position by position, equal names and values (string
 * comparison for owned values, pointer identity for borrowed ones). */
BASREL_API DDS_Boolean QEL_RoutingServiceProperties_equals(
        const QEL_RoutingServiceProperties *a, const QEL_RoutingServiceProperties *b);

/* Makes `dst` an equal copy of `src`. Both lists must have the same ownership of values.
 * Returns `dst`, or null on failure. */
BASREL_API QEL_RoutingServiceProperties *QEL_RoutingServiceProperties_copy(
        QEL_RoutingServiceProperties *dst, const QEL_RoutingServiceProperties *src);

/* ----------------------------------------------------------------------------------------- */
/* Environment: the error channel of every plug-in operation                                 */
/* ----------------------------------------------------------------------------------------- */

#define QEL_ROUTING_SERVICE_ENVIRONMENT_NO_ERROR 0
#define QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR 1
#define QEL_ROUTING_SERVICE_ENVIRONMENT_FATAL_ERROR 2

/* Size of the message buffer, terminating NUL included. */
#define QEL_ROUTING_SERVICE_ENVIRONMENT_MESSAGE_SIZE 1024

/* Always owned by the caller (the engine); a plug-in only fills it. */
typedef struct QEL_RoutingServiceEnvironmentImpl {
    DDS_Long error_kind;  /* 0 no error, 1 error, 2 fatal error */
    DDS_Long native_code; /* plug-in specific code, 0 when not given */
    char error_message[QEL_ROUTING_SERVICE_ENVIRONMENT_MESSAGE_SIZE];
    DDS_Octet reserved[8]; /* never read or written by the system */
    void *java_vm_handle;  /* Java bridge handle, set by the engine for Java adapter creation */
    char *java_class_name; /* Java adapter class name for that same call, else null */
    DDS_Long verbosity;    /* 4 debug, 3 info, 2 warnings, 1 errors, 0 nothing */
} QEL_RoutingServiceEnvironment;

/* Records an error (kind 1, code 0) unless `env` is null or already holds one: the first error
 * wins. The message is truncated to the buffer and one trailing newline is removed. */
BASREL_API void QEL_RoutingServiceEnvironment_set_error(QEL_RoutingServiceEnvironment *env,
                                                        const char *format, ...)
        BASREL_PRINTF_FORMAT(2, 3);

/* Records kind, code and message; an earlier error is kept unless `override` is true. */
BASREL_API void QEL_RoutingServiceEnvironment_set_error_w_params(QEL_RoutingServiceEnvironment *env,
                                                                 DDS_Boolean override_error,
                                                                 DDS_Long kind,
                                                                 DDS_Long native_code,
                                                                 const char *format, ...)
        BASREL_PRINTF_FORMAT(5, 6);

/* Records a fatal error (kind 2, code 0), always replacing an earlier one. */
BASREL_API void QEL_RoutingServiceEnvironment_fatal_error(QEL_RoutingServiceEnvironment *env,
                                                          const char *format, ...)
        BASREL_PRINTF_FORMAT(2, 3);

BASREL_API void QEL_RoutingServiceEnvironment_clear_error(QEL_RoutingServiceEnvironment *env);
BASREL_API DDS_Boolean QEL_RoutingServiceEnvironment_error_occurred(
        const QEL_RoutingServiceEnvironment *env);
BASREL_API const char *QEL_RoutingServiceEnvironment_get_error_message(
        const QEL_RoutingServiceEnvironment *env);
BASREL_API DDS_Long QEL_RoutingServiceEnvironment_get_native_code(
        const QEL_RoutingServiceEnvironment *env);
BASREL_API DDS_Long QEL_RoutingServiceEnvironment_get_verbosity(
        const QEL_RoutingServiceEnvironment *env);

/* ----------------------------------------------------------------------------------------- */
/* String lists, type and stream descriptions                                                */
/* ----------------------------------------------------------------------------------------- */

/* String list; `maximum` slots, unused ones null. Strings and the slot array come from the C
 * allocator (malloc, realloc, free). */
typedef struct QEL_RoutingServiceStringSeq {
    char **buffer;
    DDS_Long length;
    DDS_Long maximum;
} QEL_RoutingServiceStringSeq;

/* Kind of a type representation. 0: the middleware's dynamic type code; any other value is
 * adapter-defined and the adapter's connection must copy and delete such representations. */
typedef DDS_Long QEL_RoutingServiceTypeRepresentationKind;
#define QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE 0

typedef void *QEL_RoutingServiceTypeRepresentation;

typedef struct QEL_RoutingServiceTypeInfo {
    char *type_name;                                   /* may be null */
    DDS_Boolean type_info_flag;                        /* set to 1 by every constructor */
    QEL_RoutingServiceTypeRepresentationKind type_representation_kind;
    QEL_RoutingServiceTypeRepresentation type_representation; /* kind 0: a DDS_TypeCode */
} QEL_RoutingServiceTypeInfo;

/* Stream description. A pointer to `type_info` is a valid QEL_RoutingServiceTypeInfo pointer. */
typedef struct QEL_RoutingServiceStreamInfo {
    char *stream_name;
    QEL_RoutingServiceTypeInfo type_info;
    QEL_RoutingServiceStringSeq partition;
    DDS_Boolean disposed;
} QEL_RoutingServiceStreamInfo;

/* Fills a caller-provided description (whose `partition` the caller has zeroed). */
BASREL_API DDS_Boolean QEL_RoutingServiceStreamInfo_initialize(
        QEL_RoutingServiceStreamInfo *self, DDS_Boolean disposed, const char *stream_name,
        const char *type_name, QEL_RoutingServiceTypeRepresentationKind representation_kind,
        QEL_RoutingServiceTypeRepresentation representation);

/* New description of a discovered stream; free it with QEL_RoutingServiceStreamInfo_delete. */
BASREL_API QEL_RoutingServiceStreamInfo *QEL_RoutingServiceStreamInfo_new_discovered(
        const char *stream_name, const char *type_name,
        QEL_RoutingServiceTypeRepresentationKind representation_kind,
        QEL_RoutingServiceTypeRepresentation representation);

/* New description of a stream that has disappeared. */
BASREL_API QEL_RoutingServiceStreamInfo *QEL_RoutingServiceStreamInfo_new_disposed(
        const char *stream_name);

/* Frees the strings of the description (the representation is never freed here). */
BASREL_API void QEL_RoutingServiceStreamInfo_finalize(QEL_RoutingServiceStreamInfo *self);

/* Finalizes and frees a description made by new_discovered or new_disposed. */
BASREL_API void QEL_RoutingServiceStreamInfo_delete(QEL_RoutingServiceStreamInfo *self);

/* Copies `src` into `dst`, growing `dst` when it has fewer slots. Returns `dst` or null. */
BASREL_API QEL_RoutingServiceStringSeq *QEL_RoutingServiceStringSeq_copy(
        QEL_RoutingServiceStringSeq *dst, const QEL_RoutingServiceStringSeq *src);

/* ----------------------------------------------------------------------------------------- */
/* Versions                                                                                  */
/* ----------------------------------------------------------------------------------------- */

typedef struct QEL_RoutingServiceVersion {
    DDS_Long major;
    DDS_Long minor;
    DDS_Long release;
    DDS_Long revision;
} QEL_RoutingServiceVersion;

/* -1 when a is older than b, 1 when newer, 0 when equal; `revision` is not compared. */
BASREL_API int QEL_RoutingServiceVersion_compare(const QEL_RoutingServiceVersion *a,
                                                 const QEL_RoutingServiceVersion *b);

/* ----------------------------------------------------------------------------------------- */
/* Layout checks                                                                             */
/* ----------------------------------------------------------------------------------------- */

#if BASREL_CHECK_LAYOUT
BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceNameValue) == 16, "NameValue size");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceNameValue, value) == 8, "NameValue.value");

BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceProperties) == 16, "Properties size");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceProperties, properties) == 0, "Properties.properties");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceProperties, count) == 8, "Properties.count");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceProperties, owns_values) == 12, "Properties.owns_values");

BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceEnvironment, error_kind) == 0, "Environment.error_kind");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceEnvironment, native_code) == 4, "Environment.native_code");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceEnvironment, error_message) == 8, "Environment.error_message");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceEnvironment, reserved) == 1032, "Environment.reserved");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceEnvironment, java_vm_handle) == 1040, "Environment.java_vm_handle");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceEnvironment, java_class_name) == 1048, "Environment.java_class_name");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceEnvironment, verbosity) == 1056, "Environment.verbosity");
BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceEnvironment) == 1064, "Environment size");

BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceStringSeq) == 16, "StringSeq size");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStringSeq, length) == 8, "StringSeq.length");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStringSeq, maximum) == 12, "StringSeq.maximum");

BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceTypeInfo) == 24, "TypeInfo size");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceTypeInfo, type_info_flag) == 8, "TypeInfo.type_info_flag");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceTypeInfo, type_representation_kind) == 12, "TypeInfo.kind");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceTypeInfo, type_representation) == 16, "TypeInfo.representation");

BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceStreamInfo) == 56, "StreamInfo size");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamInfo, type_info) == 8, "StreamInfo.type_info");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamInfo, partition) == 32, "StreamInfo.partition");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceStreamInfo, disposed) == 48, "StreamInfo.disposed");

BASREL_STATIC_ASSERT(sizeof(QEL_RoutingServiceVersion) == 16, "Version size");
BASREL_STATIC_ASSERT(offsetof(QEL_RoutingServiceVersion, revision) == 12, "Version.revision");
#endif

VESK_EXTERN_C_END

#endif
