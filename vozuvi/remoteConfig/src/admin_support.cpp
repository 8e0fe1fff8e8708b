// The exported administration support functions on text bodies and reply buffers.
#include "vozuvi/remoteConfig/admin_support.h"

#include <cstdlib>
#include <cstring>

#include "vesk/core/log_templates.h"
#include "vesk/core/string_util.h"
#include "vozuvi/common/log.h"

namespace {

// The terminating '\0' is not in the set, and that is what ends the loop in skipBlanks on an empty
// or all-blank text.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

const char *skipBlanks(const char *text)
{
    while (isBlank(*text)) {
        ++text;
    }
    return text;
}

// A text shorter than the prefix does not match: strncmp stops at its terminator and reads no
// further. The comparison is case-sensitive.
bool startsWith(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

}  // namespace

extern "C" {

DDS_Long QEL_RoutingServiceAdminSupport_get_scheme_kind(const char *text)
{
    if (text == nullptr) {
        return QEL_SERVICE_ADMIN_SCHEME_KIND_NONE;
    }
    const char *rest = skipBlanks(text);
    if (startsWith(rest, QEL_SERVICE_ADMIN_SCHEME_FILE_NAME)) {
        return QEL_SERVICE_ADMIN_SCHEME_KIND_FILE;
    }
    if (startsWith(rest, QEL_SERVICE_ADMIN_SCHEME_STRING_NAME)) {
        return QEL_SERVICE_ADMIN_SCHEME_KIND_STRING;
    }
    if (startsWith(rest, QEL_SERVICE_ADMIN_SCHEME_SERVICE_NAME)) {
        return QEL_SERVICE_ADMIN_SCHEME_KIND_SERVICE;
    }
    return QEL_SERVICE_ADMIN_SCHEME_KIND_NONE;
}

const char *QEL_RoutingServiceAdminSupport_get_body_content(const char *text)
{
    if (text == nullptr) {
        return nullptr;
    }
    // The blanks go first so that the prefix length is added at the position where the scheme was
    // matched. The result points into the caller's text; nothing is copied.
    const char *rest = skipBlanks(text);
    switch (QEL_RoutingServiceAdminSupport_get_scheme_kind(rest)) {
    case QEL_SERVICE_ADMIN_SCHEME_KIND_FILE:
        return rest + std::strlen(QEL_SERVICE_ADMIN_SCHEME_FILE_NAME);
    case QEL_SERVICE_ADMIN_SCHEME_KIND_STRING:
        return rest + std::strlen(QEL_SERVICE_ADMIN_SCHEME_STRING_NAME);
    case QEL_SERVICE_ADMIN_SCHEME_KIND_SERVICE:
        return rest + std::strlen(QEL_SERVICE_ADMIN_SCHEME_SERVICE_NAME);
    // Without a known scheme the whole text after the leading blanks is the content.
    default:
        return rest;
    }
}

char *QEL_RoutingServiceAdminSupport_get_xml_from_string_body_content(char *text)
{
    // Only a quoted text is unquoted: XML that merely contains quotes (attribute values) keeps
    // its first character and its content.
    if (text == nullptr || text[0] != '"') {
        return text;
    }
    // The last quote closes the text, so inner quotes survive and what follows it is dropped: "<a
    // b="1"/>" becomes <a b="1"/>. A lone quote is its own last quote and comes back unchanged.
    // The cut is made in the caller's text.
    char *last = std::strrchr(text, '"');
    if (last == text) {
        return text;
    }
    *last = '\0';
    return text + 1;
}

DDS_Boolean QEL_RoutingServiceAdminSupport_set_string_body_buffer(QEL_Service_Admin_CommandReply *reply,
                                                                  DDS_Long min_size, char **buffer,
                                                                  DDS_Long *capacity, DDS_Long length)
{
    if (reply == nullptr || buffer == nullptr || capacity == nullptr || length < 0) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "string body buffer for reply");
        return DDS_BOOLEAN_FALSE;
    }
    // One more for the terminator: a length of 10 needs 11.
    const DDS_Long need = length + 1;
    // A body below min_size succeeds without touching the reply. With min_size 100, length 98
    // needs 99 and returns here, while length 99 needs 100 and goes on.
    if (min_size == DDS_LENGTH_UNLIMITED || need < min_size) {
        return DDS_BOOLEAN_TRUE;
    }
    // An unlimited capacity is taken as large enough and never grown. Otherwise realloc keeps the
    // old content, so *buffer must be null or come from the malloc family; on failure the old
    // buffer stays valid and in place.
    if (*capacity != DDS_LENGTH_UNLIMITED && *capacity < need) {
        char *grown = static_cast<char *>(realloc(*buffer, static_cast<size_t>(need)));
        if (grown == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d, need);
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "string body buffer for reply");
            return DDS_BOOLEAN_FALSE;
        }
        *buffer = grown;
        *capacity = need;
    }
    if (*buffer == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "string body buffer for reply");
        return DDS_BOOLEAN_FALSE;
    }
    // The reply shares the caller's buffer, so a later growth that moves the buffer leaves this
    // pointer stale.
    reply->string_body = *buffer;
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
