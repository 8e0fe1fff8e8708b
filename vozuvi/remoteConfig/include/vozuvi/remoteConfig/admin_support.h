/* Administration support functions for programs that talk to an administered routing service
 * and for the service's own command handling: the scheme and content of a text body, unquoting
 * an XML body, and the growing string-body buffer of a reply. */
#ifndef VOZUVI_REMOTECONFIG_ADMIN_SUPPORT_H
#define VOZUVI_REMOTECONFIG_ADMIN_SUPPORT_H

#include "ServiceAdmin.h"
#include "vozuvi/serviceLib/routing_service.h"

VESK_EXTERN_C_BEGIN

#define QEL_SERVICE_ADMIN_SCHEME_FILE_NAME "file://"
#define QEL_SERVICE_ADMIN_SCHEME_STRING_NAME "str://"
#define QEL_SERVICE_ADMIN_SCHEME_SERVICE_NAME "service://"
/* In an octet body: selects a sub-resource or a custom method. */
#define QEL_SERVICE_ADMIN_SCHEME_RESOURCE_NAME "resource://"

#define QEL_SERVICE_ADMIN_SCHEME_KIND_FILE 0
#define QEL_SERVICE_ADMIN_SCHEME_KIND_STRING 1
#define QEL_SERVICE_ADMIN_SCHEME_KIND_SERVICE 2
#define QEL_SERVICE_ADMIN_SCHEME_KIND_NONE 3

/* The scheme of a text after its blanks (space, tab, line feed, form feed, carriage return; not
 * vertical tab): 0 "file://", 1 "str://", 2 "service://", 3 none (case matters). Null: 3. */
OSPREL_API DDS_Long QEL_RoutingServiceAdminSupport_get_scheme_kind(const char *text);
/* The text after the blanks and the scheme prefix (nothing copied). Null: null. */
OSPREL_API const char *QEL_RoutingServiceAdminSupport_get_body_content(const char *text);
/* Unquotes an XML body in place: a text that begins with a double quote and has another one
 * later loses the first character and everything from its last double quote on; any other text
 * comes back unchanged. Null: null. */
OSPREL_API char *QEL_RoutingServiceAdminSupport_get_xml_from_string_body_content(char *text);
/* Makes the reply's string body able to take a text of `length` characters: below
 * `min_size` (or with min_size DDS_LENGTH_UNLIMITED) the current body stays; otherwise the holder
 * (*buffer, *capacity) grows to length + 1 when smaller and becomes the body. False (logged)
 * when it cannot. The holder stays the caller's (the reply must not free it). */
OSPREL_API DDS_Boolean QEL_RoutingServiceAdminSupport_set_string_body_buffer(QEL_Service_Admin_CommandReply *reply,
                                                                             DDS_Long min_size, char **buffer,
                                                                             DDS_Long *capacity, DDS_Long length);

VESK_EXTERN_C_END

#endif
