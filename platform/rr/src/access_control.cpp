// Access control of remote administration: the settings record, the requester allow-list and the
// resolution of file paths named by remote requests.
#include "vesk/rr/access_control.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <string>
#include <sys/stat.h>

#include "vesk/core/log.h"
#include "vesk/core/log_templates.h"
#include "vesk/core/string_util.h"
#include "vesk/xml/qos_profile.h"

// Builds, validates and applies the limits on remote administration requests. A record starts with
// initialize, is filled by one parse_setting call per XML element or by copy, and is then passed
// to check, because parse_setting accepts values that only check rejects. After that the decision
// functions just read it: is_requester_allowed, allows_command and resolve_file. With a null
// record the first two allow, while resolve_file refuses. The record owns its pattern list and
// directory string until finalize. max_request_size is stored and range-checked here, but none of
// these functions compares a request with it.
extern QELLogModule RR_g_logModule;

namespace {

void refuse(const char *what, const char *detail)
{
    QELLog_error(&RR_g_logModule, 1, &QEL_LOG_ANY_FAILURE_ss, what, detail != nullptr ? detail : "");
}

// Duplicates before freeing, so a failed allocation leaves the old string in place and value may
// even point at the string being replaced. A null value clears the field and counts as success.
bool replaceString(char **field, const char *value)
{
    char *copy = value != nullptr ? DDS_String_dup(value) : nullptr;
    if (value != nullptr && copy == nullptr) {
        return false;
    }
    DDS_String_free(*field);
    *field = copy;
    return true;
}

const char *patternAt(const DDS_StringSeq *seq, DDS_Long i)
{
    // The const_cast is needed because the accessor takes a non-const sequence; the slot is only
    // read here.
    char **slot = DDS_StringSeq_get_reference(const_cast<DDS_StringSeq *>(seq), i);
    return slot != nullptr ? *slot : nullptr;
}

// Null equals only null: an unset directory and an empty one count as different.
bool sameText(const char *a, const char *b)
{
    return (a == nullptr || b == nullptr) ? a == b : std::strcmp(a, b) == 0;
}

// The canonical form of a path that exists (symbolic links and ".." resolved), or "".
std::string canonical(const char *path)
{
    // With a null buffer realpath allocates the result itself, so it is released with free and not
    // DDS_String_free. A resolved path starts with '/', so the empty string can stand for failure
    // without ambiguity.
    char *resolved = realpath(path, nullptr);
    if (resolved == nullptr) {
        return std::string();
    }
    std::string out(resolved);
    free(resolved);
    return out;
}

}  // namespace

extern "C" {

// Overwrites the fields without releasing anything, so it is meant for a raw or finalized record;
// on a filled one the old directory string would leak.
void QEL_Veltrox_AccessControl_initialize(QEL_Veltrox_AccessControl *self)
{
    if (self == nullptr) {
        return;
    }
    self->read_only = DDS_BOOLEAN_FALSE;
    self->max_request_size = QEL_VELTROX_ACCESS_CONTROL_MAX_REQUEST_SIZE_DEFAULT;
    DDS_StringSeq_initialize(&self->allowed_requesters);
    self->file_directory = nullptr;
}

void QEL_Veltrox_AccessControl_finalize(QEL_Veltrox_AccessControl *self)
{
    if (self == nullptr) {
        return;
    }
    DDS_StringSeq_finalize(&self->allowed_requesters);
    DDS_String_free(self->file_directory);
    // Nulled so that a second finalize does not free the string twice. read_only and
    // max_request_size keep their values, so initialize is needed to get the defaults back.
    self->file_directory = nullptr;
}

DDS_Boolean QEL_Veltrox_AccessControl_copy(QEL_Veltrox_AccessControl *dst, const QEL_Veltrox_AccessControl *src)
{
    if (dst == nullptr || src == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // dst must already be initialized, since its old directory string is freed here. The steps
    // that can fail run first: on failure the patterns may already be replaced, but read_only and
    // max_request_size are still the old ones.
    if (DDS_StringSeq_copy(&dst->allowed_requesters, &src->allowed_requesters) == nullptr ||
        !replaceString(&dst->file_directory, src->file_directory)) {
        refuse("copy access control settings", nullptr);
        return DDS_BOOLEAN_FALSE;
    }
    dst->read_only = src->read_only;
    dst->max_request_size = src->max_request_size;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean QEL_Veltrox_AccessControl_equals(const QEL_Veltrox_AccessControl *a, const QEL_Veltrox_AccessControl *b)
{
    if (a == nullptr || b == nullptr) {
        return a == b ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    // Flags are compared by truth value, so 1 and another non-zero value are equal.
    if ((a->read_only != 0) != (b->read_only != 0) || a->max_request_size != b->max_request_size ||
        !sameText(a->file_directory, b->file_directory)) {
        return DDS_BOOLEAN_FALSE;
    }
    const DDS_Long n = DDS_StringSeq_get_length(&a->allowed_requesters);
    if (n != DDS_StringSeq_get_length(&b->allowed_requesters)) {
        return DDS_BOOLEAN_FALSE;
    }
    // Compared position by position: the same patterns in another order make the records unequal.
    for (DDS_Long i = 0; i < n; ++i) {
        if (!sameText(patternAt(&a->allowed_requesters, i), patternAt(&b->allowed_requesters, i))) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean QEL_Veltrox_AccessControl_check(const QEL_Veltrox_AccessControl *self)
{
    // A null record is the one failure that is not logged.
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (self->max_request_size < 1) {
        refuse("access control: ", "max_request_size must be positive");
        return DDS_BOOLEAN_FALSE;
    }
    for (DDS_Long i = 0; i < DDS_StringSeq_get_length(&self->allowed_requesters); ++i) {
        const char *pattern = patternAt(&self->allowed_requesters, i);
        if (pattern == nullptr || pattern[0] == '\0') {
            refuse("access control: ", "an allowed requester pattern is empty");
            return DDS_BOOLEAN_FALSE;
        }
    }
    if (self->file_directory != nullptr) {
        struct stat st;
        // The tests run in this order so that st is read only after stat has filled it. An empty
        // string already fails the '/' test, and a symbolic link to a directory passes because
        // stat follows links.
        if (self->file_directory[0] != '/' || stat(self->file_directory, &st) != 0 || !S_ISDIR(st.st_mode)) {
            refuse("access control: file_directory is not an absolute path of a directory: ", self->file_directory);
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean QEL_Veltrox_AccessControl_parse_setting(QEL_Veltrox_AccessControl *self, const char *tag,
                                                    const char *text)
{
    if (self == nullptr || tag == nullptr) {
        refuse("access control: ", "bad parameter");
        return DDS_BOOLEAN_FALSE;
    }
    const char *value = text != nullptr ? text : "";
    // Surrounding white space of the element text is not part of the value.
    std::string trimmed(value);
    const size_t first = trimmed.find_first_not_of(" \t\r\n");
    // For "  ab " first is 2 and the last kept index is 3, giving length 3 - 2 + 1 = 2. Text of
    // white space only becomes empty.
    trimmed = first == std::string::npos ? std::string() : trimmed.substr(first, trimmed.find_last_not_of(" \t\r\n") - first + 1);
    if (std::strcmp(tag, "access_control") == 0 || std::strcmp(tag, "allowed_requesters") == 0) {
        return DDS_BOOLEAN_TRUE;
    }
    DDS_XMLContext context = DDS_XMLContext_INITIALIZER;
    if (std::strcmp(tag, "read_only") == 0) {
        const DDS_Long flag = DDS_XMLHelper_str_to_boolean(trimmed.c_str(), &context);
        if (context.error) {
            refuse("access control: read_only is not a boolean: ", value);
            return DDS_BOOLEAN_FALSE;
        }
        self->read_only = flag != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        return DDS_BOOLEAN_TRUE;
    }
    if (std::strcmp(tag, "max_request_size") == 0) {
        const DDS_Long size = DDS_XMLHelper_str_to_int(trimmed.c_str(), &context);
        if (context.error) {
            refuse("access control: max_request_size is not an integer: ", value);
            return DDS_BOOLEAN_FALSE;
        }
        // Stored without a range test: 0 or -5 is accepted here and refused by check.
        self->max_request_size = size;
        return DDS_BOOLEAN_TRUE;
    }
    if (std::strcmp(tag, "file_directory") == 0) {
        // Empty text stores an empty string, not null, so check refuses it instead of treating the
        // directory as unset.
        if (!replaceString(&self->file_directory, trimmed.c_str())) {
            refuse("access control: ", "out of memory");
            return DDS_BOOLEAN_FALSE;
        }
        return DDS_BOOLEAN_TRUE;
    }
    if (std::strcmp(tag, "element") == 0) {
        const DDS_Long n = DDS_StringSeq_get_length(&self->allowed_requesters);
        char *pattern = DDS_String_dup(trimmed.c_str());
        // The copy is made before the list grows, so running out of memory at either point leaves
        // no empty extra entry behind.
        if (pattern == nullptr || !DDS_StringSeq_ensure_length(&self->allowed_requesters, n + 1, n + 1)) {
            DDS_String_free(pattern);
            refuse("access control: ", "out of memory");
            return DDS_BOOLEAN_FALSE;
        }
        char **slot = DDS_StringSeq_get_reference(&self->allowed_requesters, n);
        // Releases whatever the new slot holds before it takes over pattern, which from then on
        // belongs to the sequence.
        DDS_String_free(*slot);
        *slot = pattern;
        return DDS_BOOLEAN_TRUE;
    }
    refuse("access control: unknown setting: ", tag);
    return DDS_BOOLEAN_FALSE;
}

DDS_Boolean QEL_Veltrox_AccessControl_is_requester_allowed(const QEL_Veltrox_AccessControl *self,
                                                           const QEL_Veltrox_RequesterIdentity *requester)
{
    // An empty list admits everyone, even a null requester; once there is a pattern, a null
    // requester is refused.
    if (self == nullptr || DDS_StringSeq_get_length(&self->allowed_requesters) == 0) {
        return DDS_BOOLEAN_TRUE;
    }
    if (requester == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    for (DDS_Long i = 0; i < DDS_StringSeq_get_length(&self->allowed_requesters); ++i) {
        const char *pattern = patternAt(&self->allowed_requesters, i);
        if (pattern == nullptr) {
            continue;
        }
        // One match on either text is enough. Empty texts are skipped because "*" would match
        // them. Names are case-sensitive, while the GUID prefix ignores case, so "01AB*" matches a
        // prefix starting with 01ab. With no path flags, '*' also matches '/'.
        if ((requester->participant_name[0] != '\0' && fnmatch(pattern, requester->participant_name, 0) == 0) ||
            (requester->guid_prefix[0] != '\0' && fnmatch(pattern, requester->guid_prefix, FNM_CASEFOLD) == 0)) {
            return DDS_BOOLEAN_TRUE;
        }
    }
    return DDS_BOOLEAN_FALSE;
}

DDS_Boolean QEL_Veltrox_AccessControl_allows_command(const QEL_Veltrox_AccessControl *self, DDS_Boolean reading)
{
    return (self == nullptr || !self->read_only || reading) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

char *QEL_Veltrox_AccessControl_resolve_file(const QEL_Veltrox_AccessControl *self, const char *path)
{
    if (self == nullptr || self->file_directory == nullptr) {
        refuse("file paths are not accepted in remote commands", nullptr);
        return nullptr;
    }
    if (path == nullptr || path[0] == '\0') {
        refuse("remote file path: ", "empty");
        return nullptr;
    }
    // The directory is resolved as well, since the comparison below needs both sides in canonical
    // form; otherwise a directory reached through a link would never match its own files.
    const std::string directory = canonical(self->file_directory);
    if (directory.empty()) {
        refuse("remote file path: file_directory cannot be resolved: ", self->file_directory);
        return nullptr;
    }
    // An absolute path is taken as it stands and still has to pass the inside test below.
    const std::string given = path[0] == '/' ? std::string(path) : directory + "/" + path;
    const std::string resolved = canonical(given.c_str());
    if (resolved.empty()) {
        refuse("remote file path: not found: ", path);
        return nullptr;
    }
    // The trailing slash stops sibling names from matching: with /srv/data, the file
    // /srv/database/x does not start with "/srv/data/". Root already ends in a slash, and "//"
    // would match no resolved path.
    const std::string inside = directory == "/" ? directory : directory + "/";
    // compare shortens the range when resolved is the shorter string, so the directory itself,
    // which lacks the final slash, counts as outside.
    if (resolved.compare(0, inside.size(), inside) != 0) {
        refuse("remote file path: outside file_directory: ", path);
        return nullptr;
    }
    struct stat st;
    if (stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        refuse("remote file path: not a regular file: ", path);
        return nullptr;
    }
    char *out = DDS_String_dup(resolved.c_str());
    if (out == nullptr) {
        refuse("remote file path: ", "out of memory");
    }
    // Null here means the copy failed, which has been logged; otherwise the caller owns the
    // string.
    return out;
}

}  // extern "C"
