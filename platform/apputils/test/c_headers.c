/* Compiled as C: the application-utility headers must stay plain C. */
#include <string.h>

#include "vesk/apputils/resource_identifier.h"
#include "vesk/apputils/string_buffer.h"

/* Runs a parse, a level lookup and a formatted append from C, and returns 0 or the number of the
   first step that failed: 1 for the parse, 2 for the name of the last level, 3 for the string
   buffer. */
int vesk_apputils_c_header_check(void)
{
    RODIDAVEResourceIdentifier id = RODIDAVE_RESOURCE_IDENTIFIER_INITIALIZER;
    /* The initializer matters because sb is finalized below even when the chain stops before
       RODIDAVEStringBuffer_initialize. */
    RODIDAVEStringBuffer sb = RODIDAVE_STRING_BUFFER_INITIALIZER;
    int result = 0;
    if (!RODIDAVEResourceIdentifier_parse_formatted_identifier(&id, "/routing_services/rs", "routing_services")) {
        result = 1;
    } else if (strcmp(RODIDAVERelativeResourceInfo_get_name(RODIDAVEResourceIdentifier_get_last_relative_resource(&id)),
                      "rs") != 0) {
        result = 2;
    } else if (!RODIDAVEStringBuffer_initialize(&sb, 1) || !RODIDAVEStringBuffer_appendf(&sb, "%s/%d", "a", 1) ||
               strcmp(RODIDAVEStringBuffer_get_string(&sb), "a/1") != 0) {
        result = 3;
    }
    RODIDAVEStringBuffer_finalize(&sb);
    RODIDAVEResourceIdentifier_finalize(&id);
    return result;
}
