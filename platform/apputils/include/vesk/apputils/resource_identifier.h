/* Resource identifiers: the path by which services name their resources in administration
 * commands, monitoring and logs.
 *
 * An identifier is a list of relative resources, each a kind (a collection name such as
 * "routing_services") and a name (possibly empty). Its text form is
 *
 *     "/" kind "/" name { "/" kind "/" name } [ ":" method ]
 *
 * e.g. "/routing_services/rs1/domain_routes/dr1" or "/recording_services/rec/storage/sqlite:rollover".
 * The identifier with no relative resource is "/". When parsing:
 *   - one trailing separator is ignored ("/routing_services//state/" = "/routing_services//state");
 *   - a level may end without a name ("/routing_services" is the kind with the empty name);
 *   - a well-known resource kind ("config", "state", "message") never takes a name: met where a
 *     name is expected it starts the next level ("/recording_services/state" is
 *     {recording_services, ""}, {state, ""}); so no element named like one of them can be
 *     addressed by a path;
 *   - the custom method is the text after the last ':' of the last segment when that ':' is not
 *     part of "::"; it is made of letters, digits, '_', '-' and '.'.
 * Kinds are non-empty and hold neither '/' nor ':'; names hold no '/'; the text is at most
 * RODIDAVE_RESOURCE_IDENTIFIER_MAX_LENGTH characters. */
#ifndef VESK_APPUTILS_RESOURCE_IDENTIFIER_H
#define VESK_APPUTILS_RESOURCE_IDENTIFIER_H

#include "vesk/apputils/export.h"
#include "vesk/core/basic_types.h"

VESK_EXTERN_C_BEGIN

#define RODIDAVE_RESOURCE_IDENTIFIER_SEPARATOR "/"
#define RODIDAVE_RESOURCE_IDENTIFIER_SEPARATOR_CHAR '/'
#define RODIDAVE_RESOURCE_IDENTIFIER_METHOD_SEPARATOR ':'
#define RODIDAVE_RESOURCE_IDENTIFIER_MAX_LENGTH 2048
/* Separator of the names in the fully qualified name. */
#define RODIDAVE_RESOURCE_IDENTIFIER_NAME_SEPARATOR "::"

/* Sub-resource kinds of every service element, index = sub-resource number: the element itself,
 * "config", "state", "message". */
#define QEL_SERVICE_WELL_KNOWN_RESOURCE_KIND_COUNT 4
QELRODIDAVEC_API extern const char *const QEL_SERVICE_WELL_KNOWN_RESOURCE_KIND_NAMES[QEL_SERVICE_WELL_KNOWN_RESOURCE_KIND_COUNT];

typedef struct RODIDAVERelativeResourceInfo {
    char *kind;
    char *name;
} RODIDAVERelativeResourceInfo;

typedef struct RODIDAVEResourceIdentifier {
    RODIDAVERelativeResourceInfo *resources;
    DDS_Long length;
    DDS_Long capacity;
    char *customMethod; /* null when none */
    /* texts made on demand; valid until the identifier changes */
    char *text;
    char *fullyQualifiedName;
    char *fullyQualifiedKind;
} RODIDAVEResourceIdentifier;

#define RODIDAVE_RESOURCE_IDENTIFIER_INITIALIZER {NULL, 0, 0, NULL, NULL, NULL, NULL}

/* Initialises `self` as a copy of `parent` (null: empty, the identifier "/"). */
QELRODIDAVEC_API DDS_Boolean RODIDAVEResourceIdentifier_initialize(RODIDAVEResourceIdentifier *self,
                                                                  const RODIDAVEResourceIdentifier *parent);
QELRODIDAVEC_API void RODIDAVEResourceIdentifier_finalize(RODIDAVEResourceIdentifier *self);
/* Makes dst (initialised) a copy of src. */
QELRODIDAVEC_API DDS_Boolean RODIDAVEResourceIdentifier_copy(RODIDAVEResourceIdentifier *dst,
                                                            const RODIDAVEResourceIdentifier *src);
/* Appends a level. name may be null (empty). False (logged) for a bad kind or name. */
QELRODIDAVEC_API DDS_Boolean RODIDAVEResourceIdentifier_add_relative_resource(RODIDAVEResourceIdentifier *self,
                                                                             const char *kind, const char *name);
/* Sets (null or "": clears) the custom method. */
QELRODIDAVEC_API DDS_Boolean RODIDAVEResourceIdentifier_set_custom_method(RODIDAVEResourceIdentifier *self,
                                                                         const char *method);
/* Replaces the content of `self` with the parsed text. expectedTopLevel (may be null) is the
 * collection of the caller's service; it is kept for the callers' signature and does not
 * restrict the parse. False (logged, `self` left empty) on a malformed text. */
QELRODIDAVEC_API DDS_Boolean RODIDAVEResourceIdentifier_parse_formatted_identifier(RODIDAVEResourceIdentifier *self,
                                                                                  const char *text,
                                                                                  const char *expectedTopLevel);
/* Text form (see above). Null only on bad input or out of memory. */
QELRODIDAVEC_API const char *RODIDAVEResourceIdentifier_to_string(RODIDAVEResourceIdentifier *self);
/* The non-empty names joined by "::" ("" for none), e.g. "rs1::dr1::session". */
QELRODIDAVEC_API const char *RODIDAVEResourceIdentifier_get_fully_qualified_name(RODIDAVEResourceIdentifier *self);
/* "/" followed by the kinds joined by "/", e.g. "/recording_services/storage"; "/" for none. */
QELRODIDAVEC_API const char *RODIDAVEResourceIdentifier_get_fully_qualified_kind(RODIDAVEResourceIdentifier *self);
/* The custom method, "" when none. */
QELRODIDAVEC_API const char *RODIDAVEResourceIdentifier_get_custom_method(const RODIDAVEResourceIdentifier *self);
/* parent (initialised) receives self without its last level and without custom method. False
 * when self has no level. */
QELRODIDAVEC_API DDS_Boolean RODIDAVEResourceIdentifier_to_parent_id(const RODIDAVEResourceIdentifier *self,
                                                                    RODIDAVEResourceIdentifier *parent);
QELRODIDAVEC_API DDS_Long RODIDAVEResourceIdentifier_get_relative_resource_count(const RODIDAVEResourceIdentifier *self);
/* Level `index` (0 = top), null out of range. */
QELRODIDAVEC_API const RODIDAVERelativeResourceInfo *RODIDAVEResourceIdentifier_get_relative_resource(
    const RODIDAVEResourceIdentifier *self, DDS_Long index);
QELRODIDAVEC_API const RODIDAVERelativeResourceInfo *RODIDAVEResourceIdentifier_get_top_relative_resource(
    const RODIDAVEResourceIdentifier *self);
QELRODIDAVEC_API const RODIDAVERelativeResourceInfo *RODIDAVEResourceIdentifier_get_last_relative_resource(
    const RODIDAVEResourceIdentifier *self);
QELRODIDAVEC_API DDS_Boolean RODIDAVEResourceIdentifier_equals(const RODIDAVEResourceIdentifier *a,
                                                              const RODIDAVEResourceIdentifier *b);

/* Kind and name of a level ("" for a null info). */
QELRODIDAVEC_API const char *RODIDAVERelativeResourceInfo_get_kind(const RODIDAVERelativeResourceInfo *self);
QELRODIDAVEC_API const char *RODIDAVERelativeResourceInfo_get_name(const RODIDAVERelativeResourceInfo *self);

/* ---- monitoring GUIDs ----
 * The application GUID is the MD5 digest of the application name; a resource GUID is the MD5
 * digest of the application GUID followed by the resource identifier's text form. The identifier
 * "/" (no level) gives the application GUID itself. Stable across processes and hosts. */
QELRODIDAVEC_API DDS_Boolean RODIDAVEMonitoringSupport_compute_application_guid(DDS_Octet guid[16],
                                                                               const char *applicationName);
QELRODIDAVEC_API DDS_Boolean RODIDAVEMonitoringSupport_compute_resource_guid(DDS_Octet guid[16],
                                                                            const DDS_Octet applicationGuid[16],
                                                                            RODIDAVEResourceIdentifier *resourceId);

VESK_EXTERN_C_END

#endif
