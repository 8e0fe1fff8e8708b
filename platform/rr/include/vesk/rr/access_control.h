/* Access control of a service's remote administration: what requests arriving over the
 * administration topics may do. Requests over DDS are unauthenticated: the requester's name and
 * GUID prefix are what the requester announces, so an allow-list only keeps out requesters that
 * do not pretend to be another.
 *
 * Without settings: any requester, full access, requests up to
 * QEL_VELTROX_ACCESS_CONTROL_MAX_REQUEST_SIZE_DEFAULT bytes, no file paths.
 *  - read_only: only reading commands are taken (the service decides which those are);
 *  - max_request_size: larger requests are refused, not executed;
 *  - allowed_requesters: patterns (shell wildcards '*', '?', '[...]') on the requester
 *    participant's name or its GUID prefix as 24 lower-case hex digits; empty: any requester;
 *  - file_directory: remote requests may name files that resolve (".." and symbolic links
 *    followed) to a regular file inside it; unset: no file paths. */
#ifndef VESK_RR_ACCESS_CONTROL_H
#define VESK_RR_ACCESS_CONTROL_H

#include "vesk/core/basic_types.h"
#include "vesk/dds/infrastructure.h"
#include "vesk/rr/export.h"

VESK_EXTERN_C_BEGIN

#define QEL_VELTROX_ACCESS_CONTROL_MAX_REQUEST_SIZE_DEFAULT (4 * 1024 * 1024)
#define QEL_VELTROX_PARTICIPANT_NAME_MAX 255

typedef struct QEL_Veltrox_AccessControl {
    DDS_Boolean read_only;
    DDS_Long max_request_size;
    DDS_StringSeq allowed_requesters;
    char *file_directory; /* DDS_String; null: no file paths */
} QEL_Veltrox_AccessControl;

/* The participant that wrote a request. */
typedef struct QEL_Veltrox_RequesterIdentity {
    char participant_name[QEL_VELTROX_PARTICIPANT_NAME_MAX + 1]; /* empty when it announced none */
    char guid_prefix[25];                                         /* 24 lower-case hex digits */
} QEL_Veltrox_RequesterIdentity;

/* The defaults above. */
QELVELTROXMSGC_API void QEL_Veltrox_AccessControl_initialize(QEL_Veltrox_AccessControl *self);
QELVELTROXMSGC_API void QEL_Veltrox_AccessControl_finalize(QEL_Veltrox_AccessControl *self);
/* False (dst unchanged in part) when out of memory. */
QELVELTROXMSGC_API DDS_Boolean QEL_Veltrox_AccessControl_copy(QEL_Veltrox_AccessControl *dst,
                                                              const QEL_Veltrox_AccessControl *src);
QELVELTROXMSGC_API DDS_Boolean QEL_Veltrox_AccessControl_equals(const QEL_Veltrox_AccessControl *a,
                                                                const QEL_Veltrox_AccessControl *b);
/* Checks the settings: a positive max_request_size, non-empty patterns, an absolute existing
 * directory. False with the reason logged. */
QELVELTROXMSGC_API DDS_Boolean QEL_Veltrox_AccessControl_check(const QEL_Veltrox_AccessControl *self);

/* One setting of an `access_control` element, from the tag and text of one of its child
 * elements: "read_only" (boolean), "max_request_size" (integer), "file_directory" (text) and
 * "element" (a pattern of `allowed_requesters`, appended). The containers "access_control" and
 * "allowed_requesters" are accepted and change nothing. False with the reason logged for a bad
 * value or another tag; run QEL_Veltrox_AccessControl_check on the whole record afterwards. */
QELVELTROXMSGC_API DDS_Boolean QEL_Veltrox_AccessControl_parse_setting(QEL_Veltrox_AccessControl *self,
                                                                       const char *tag, const char *text);

/* True when the requester may send requests. */
QELVELTROXMSGC_API DDS_Boolean QEL_Veltrox_AccessControl_is_requester_allowed(
    const QEL_Veltrox_AccessControl *self, const QEL_Veltrox_RequesterIdentity *requester);

/* The reply text of a command that read_only refuses. */
#define QEL_VELTROX_ACCESS_CONTROL_READ_ONLY_TEXT "administration is read-only"

/* True when a remote command may run: any command without read_only, only reading commands
 * (`reading`: the service's judgement, GET for most) with it. A null record allows all. */
QELVELTROXMSGC_API DDS_Boolean QEL_Veltrox_AccessControl_allows_command(const QEL_Veltrox_AccessControl *self,
                                                                         DDS_Boolean reading);

/* Resolves a file path of a remote request: relative paths are taken from file_directory; the
 * result (resolved, ".." and symbolic links followed) must be a regular file inside
 * file_directory. Returns the resolved path (free with DDS_String_free), or null with the reason
 * logged: no file_directory, not found, outside, not a regular file. */
QELVELTROXMSGC_API char *QEL_Veltrox_AccessControl_resolve_file(const QEL_Veltrox_AccessControl *self,
                                                                 const char *path);

VESK_EXTERN_C_END

#endif
