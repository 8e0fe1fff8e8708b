// Resource identifiers and monitoring GUIDs.
#include "vesk/apputils/resource_identifier.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "apputils_internal.h"
#include "vesk/core/encoding.h"

extern "C" {
// Builds, parses and prints resource paths such as "/routing_services/rs/config", held as an array
// of kind and name pairs plus an optional custom method, and derives 16-byte GUIDs from them.
// Levels enter through RODIDAVEResourceIdentifier_add_relative_resource, which the parser, the
// copy and the parent builder share, so validation and string ownership sit in one place. The text
// forms are made when first asked for and kept in the identifier until a level or the method
// changes. An identifier must be initialized before it is filled, because filling frees what its
// pointers hold, and finalized at the end.
QEL_LOG_MODULE_DEFINE(RODIDAVE_g_logModule, "RODIDAVE", RODIDAVE_LOG_MODULE_ID, QEL_LOG_SERVICE_KIND_MIDDLEWARE)

const QELLogMessageTemplate RODIDAVE_LOG_HTTP_SENT_RESPONSE_us = {0x2303001, "Sent response %u '%s'\n"};

// These kinds stand alone in a path and take no name. The parser and
// RODIDAVEResourceIdentifier_to_string both rely on this list, so a new entry changes how existing
// paths split into levels.
const char *const QEL_SERVICE_WELL_KNOWN_RESOURCE_KIND_NAMES[QEL_SERVICE_WELL_KNOWN_RESOURCE_KIND_COUNT] = {
    "", "config", "state", "message"};
}

namespace {

#define logBad(what) QELLog_error(&RODIDAVE_g_logModule, RODIDAVE_SUBMODULE_UTILS, &QEL_LOG_BAD_PARAMETER_s, what)

// The text argument is evaluated twice, so it must have no side effects.
#define logMalformed(text, why) QELLog_error(&RODIDAVE_g_logModule, RODIDAVE_SUBMODULE_UTILS, &QEL_LOG_ANY_FAILURE_ss, (why), (text) != nullptr ? (text) : "(null)")

bool isWellKnownKind(const std::string &s)
{
    // Starts at 1, so entry 0 of the table never matches.
    for (int i = 1; i < QEL_SERVICE_WELL_KNOWN_RESOURCE_KIND_COUNT; ++i) {
        if (s == QEL_SERVICE_WELL_KNOWN_RESOURCE_KIND_NAMES[i]) return true;
    }
    return false;
}

// A kind must be non-empty and free of '/', ':' and control characters, because '/' ends a segment
// and ':' can introduce the custom method. The cast to unsigned char keeps bytes from 0x80 up, as
// in UTF-8 text, from comparing as negative and being refused.
bool validKind(const char *kind)
{
    if (kind == nullptr || kind[0] == '\0') return false;
    for (const char *p = kind; *p != '\0'; ++p) {
        if (*p == '/' || *p == ':' || static_cast<unsigned char>(*p) < 0x20) return false;
    }
    return true;
}

// Unlike a kind, a name may be empty and may hold ':'. The pointer must not be null;
// RODIDAVEResourceIdentifier_add_relative_resource turns null into an empty name first.
bool validName(const char *name)
{
    for (const char *p = name; *p != '\0'; ++p) {
        if (*p == '/' || static_cast<unsigned char>(*p) < 0x20) return false;
    }
    return true;
}

bool validMethod(const std::string &m)
{
    if (m.empty()) return false;
    for (char c : m) {
        // isalnum is defined only for values of unsigned char and EOF, hence the cast for a char
        // that may be negative.
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
    }
    return true;
}

// Uses malloc because the owners release with free. Returns null when out of memory; s itself must
// not be null.
char *dup(const char *s)
{
    size_t n = strlen(s);
    char *c = static_cast<char *>(malloc(n + 1));
    if (c != nullptr) memcpy(c, s, n + 1);
    return c;
}

// A change of the levels or the method has to come through here, or readers would keep getting
// text made from the old contents. Pointers handed out earlier by the text getters end with it.
void dropTexts(RODIDAVEResourceIdentifier *self)
{
    free(self->text);
    free(self->fullyQualifiedName);
    free(self->fullyQualifiedKind);
    self->text = nullptr;
    self->fullyQualifiedName = nullptr;
    self->fullyQualifiedKind = nullptr;
}

// Empties the identifier but keeps the resources array and its capacity for the next fill;
// RODIDAVEResourceIdentifier_finalize frees the array itself.
void clear(RODIDAVEResourceIdentifier *self)
{
    for (DDS_Long i = 0; i < self->length; ++i) {
        free(self->resources[i].kind);
        free(self->resources[i].name);
    }
    self->length = 0;
    free(self->customMethod);
    self->customMethod = nullptr;
    dropTexts(self);
}

// The texts are made on demand by readers of an identifier that does not change, and several
// threads read one identifier (an entity's, pushed as activity context by every thread that works
// on the entity): a slot is read with an acquire load and filled once by a compare-exchange, and
// the thread that loses the exchange frees its own copy and returns the winner's. A slot is only
// emptied by a change of the identifier, which its owner never makes while others read it.
const char *cached(char **slot)
{
    return std::atomic_ref<char *>(*slot).load(std::memory_order_acquire);
}

// Stores a made text in the empty cache slot; the text already there when another thread filled
// it first; null on out of memory.
const char *cache(char **slot, const std::string &value)
{
    char *made = dup(value.c_str());
    if (made == nullptr) {
        QELLog_error(&RODIDAVE_g_logModule, RODIDAVE_SUBMODULE_UTILS, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                     static_cast<int>(value.size()));
        return nullptr;
    }
    char *expected = nullptr;
    // On failure the exchange writes the pointer it found in the slot into expected, which is how
    // the other thread's text can be returned below. The release half makes the characters written
    // by dup visible before the pointer is.
    if (!std::atomic_ref<char *>(*slot).compare_exchange_strong(expected, made, std::memory_order_acq_rel,
                                                                std::memory_order_acquire)) {
        free(made);
        return expected;
    }
    return made;
}

}  // namespace

extern "C" {

// Treats the memory as raw, so calling it on an identifier that already holds data would lose its
// allocations. A non-null parent supplies the starting path, to which the caller can add levels.
QELRODIDAVEC_API DDS_Boolean RODIDAVEResourceIdentifier_initialize(RODIDAVEResourceIdentifier *self,
                                                                  const RODIDAVEResourceIdentifier *parent)
{
    if (self == nullptr) {
        logBad("resource identifier");
        return DDS_BOOLEAN_FALSE;
    }
    // Must come before the copy, which begins by clearing its target and would otherwise free
    // garbage pointers.
    memset(self, 0, sizeof *self);
    if (parent != nullptr && !RODIDAVEResourceIdentifier_copy(self, parent)) {
        RODIDAVEResourceIdentifier_finalize(self);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Leaves null pointers and zero counts, so a second call has nothing to free and the identifier
// can be filled again without another initialize.
QELRODIDAVEC_API void RODIDAVEResourceIdentifier_finalize(RODIDAVEResourceIdentifier *self)
{
    if (self == nullptr) return;
    clear(self);
    free(self->resources);
    self->resources = nullptr;
    self->capacity = 0;
}

// Rebuilds dst level by level, so the two identifiers own separate strings. Cached texts are not
// carried over. dst must be initialized, and ends up empty if a step fails midway.
QELRODIDAVEC_API DDS_Boolean RODIDAVEResourceIdentifier_copy(RODIDAVEResourceIdentifier *dst,
                                                            const RODIDAVEResourceIdentifier *src)
{
    if (dst == nullptr || src == nullptr) {
        logBad("resource identifier");
        return DDS_BOOLEAN_FALSE;
    }
    // Without this, clearing dst would erase the source.
    if (dst == src) return DDS_BOOLEAN_TRUE;
    clear(dst);
    for (DDS_Long i = 0; i < src->length; ++i) {
        if (!RODIDAVEResourceIdentifier_add_relative_resource(dst, src->resources[i].kind, src->resources[i].name)) {
            clear(dst);
            return DDS_BOOLEAN_FALSE;
        }
    }
    if (!RODIDAVEResourceIdentifier_set_custom_method(dst, src->customMethod)) {
        clear(dst);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Appends one level at the end with its own copies of both strings. A failure leaves the existing
// levels and method as they were.
QELRODIDAVEC_API DDS_Boolean RODIDAVEResourceIdentifier_add_relative_resource(RODIDAVEResourceIdentifier *self,
                                                                             const char *kind, const char *name)
{
    if (self == nullptr) {
        logBad("resource identifier");
        return DDS_BOOLEAN_FALSE;
    }
    if (name == nullptr) name = "";
    if (!validKind(kind)) {
        logBad("resource kind");
        return DDS_BOOLEAN_FALSE;
    }
    if (!validName(name)) {
        logBad("resource name");
        return DDS_BOOLEAN_FALSE;
    }
    // The limit covers this one level; the length of the whole path is not checked here.
    if (strlen(kind) + strlen(name) > RODIDAVE_RESOURCE_IDENTIFIER_MAX_LENGTH) {
        logBad("resource name too long");
        return DDS_BOOLEAN_FALSE;
    }
    if (self->length == self->capacity) {
        // Capacity goes 4, 8, 16 and so on, so most additions need no realloc.
        DDS_Long next = self->capacity > 0 ? self->capacity * 2 : 4;
        void *grown = realloc(self->resources, static_cast<size_t>(next) * sizeof(RODIDAVERelativeResourceInfo));
        if (grown == nullptr) {
            QELLog_error(&RODIDAVE_g_logModule, RODIDAVE_SUBMODULE_UTILS, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                         static_cast<int>(static_cast<size_t>(next) * sizeof(RODIDAVERelativeResourceInfo)));
            return DDS_BOOLEAN_FALSE;
        }
        // Stored at once, because realloc has released the old block and the array must stay valid
        // even if a string copy below fails.
        self->resources = static_cast<RODIDAVERelativeResourceInfo *>(grown);
        self->capacity = next;
    }
    char *k = dup(kind);
    char *n = dup(name);
    // One of the copies may have succeeded; free accepts null, so both are released without asking
    // which.
    if (k == nullptr || n == nullptr) {
        free(k);
        free(n);
        QELLog_error(&RODIDAVE_g_logModule, RODIDAVE_SUBMODULE_UTILS, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                     static_cast<int>(strlen(kind) + strlen(name)));
        return DDS_BOOLEAN_FALSE;
    }
    self->resources[self->length].kind = k;
    self->resources[self->length].name = n;
    self->length++;
    // Comes after kind and name are copied, so the arguments may point into one of these texts.
    dropTexts(self);
    return DDS_BOOLEAN_TRUE;
}

// Null or an empty string removes the method, so customMethod is either null or a non-empty
// string. The old method survives a refused or failed call.
QELRODIDAVEC_API DDS_Boolean RODIDAVEResourceIdentifier_set_custom_method(RODIDAVEResourceIdentifier *self,
                                                                         const char *method)
{
    if (self == nullptr) {
        logBad("resource identifier");
        return DDS_BOOLEAN_FALSE;
    }
    if (method != nullptr && method[0] != '\0' && !validMethod(method)) {
        logBad("custom method");
        return DDS_BOOLEAN_FALSE;
    }
    char *copy = nullptr;
    if (method != nullptr && method[0] != '\0') {
        copy = dup(method);
        if (copy == nullptr) {
            QELLog_error(&RODIDAVE_g_logModule, RODIDAVE_SUBMODULE_UTILS, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                         static_cast<int>(strlen(method)));
            return DDS_BOOLEAN_FALSE;
        }
    }
    // The copy already exists here, so method may be the identifier's current customMethod.
    free(self->customMethod);
    self->customMethod = copy;
    dropTexts(self);
    return DDS_BOOLEAN_TRUE;
}

// Cuts a custom method off the end, splits the rest at '/' and pairs the segments as kind and
// name. "/routing_services/rs:start" gives the level (routing_services, rs) and the method
// "start". Malformed text leaves self empty, whatever it held before.
QELRODIDAVEC_API DDS_Boolean RODIDAVEResourceIdentifier_parse_formatted_identifier(RODIDAVEResourceIdentifier *self,
                                                                                  const char *text,
                                                                                  const char *expectedTopLevel)
{
    (void)expectedTopLevel;
    if (self == nullptr || text == nullptr) {
        logBad(self == nullptr ? "resource identifier" : "text");
        return DDS_BOOLEAN_FALSE;
    }
    clear(self);
    const size_t len = strlen(text);
    if (len == 0 || text[0] != RODIDAVE_RESOURCE_IDENTIFIER_SEPARATOR_CHAR) {
        logMalformed(text, "resource identifier must start with '/': ");
        return DDS_BOOLEAN_FALSE;
    }
    if (len > RODIDAVE_RESOURCE_IDENTIFIER_MAX_LENGTH) {
        logMalformed("", "resource identifier too long");
        return DDS_BOOLEAN_FALSE;
    }
    std::string body(text + 1);
    // One trailing slash is ignored, so "/a/b/" equals "/a/b". A second one stays: "/a//" leaves
    // "a/", which is level a with an empty name.
    if (!body.empty() && body.back() == '/') body.pop_back();
    // custom method: after the last ':' of the last segment, when not part of "::"
    std::string method;
    size_t lastSep = body.rfind('/');
    // A ':' before segStart belongs to an earlier segment: in "/a/b:c/d" the name is "b:c" and
    // there is no method.
    size_t segStart = lastSep == std::string::npos ? 0 : lastSep + 1;
    size_t colon = body.rfind(':');
    // For the body "a/b:start", segStart is 2 and colon is 3, so the method becomes "start" and
    // the body "a/b". In "a/b::c" the last ':' follows another one, so the name stays "b::c". A
    // single ':' at the very end gives an empty method, which validMethod refuses.
    if (colon != std::string::npos && colon >= segStart && (colon == 0 || body[colon - 1] != ':') &&
        (colon + 1 >= body.size() || body[colon + 1] != ':')) {
        method = body.substr(colon + 1);
        if (!validMethod(method)) {
            logMalformed(text, "bad custom method in resource identifier: ");
            return DDS_BOOLEAN_FALSE;
        }
        body.erase(colon);
    }
    // A path may consist of a method alone, as in "/:shutdown".
    if (body.empty()) {
        if (!method.empty() && !RODIDAVEResourceIdentifier_set_custom_method(self, method.c_str())) {
            clear(self);
            return DDS_BOOLEAN_FALSE;
        }
        return DDS_BOOLEAN_TRUE;  // "/" alone: no level
    }
    std::vector<std::string> segs;
    size_t start = 0;
    // Empty segments are kept, since one of them can stand for a missing name: "a//b/c" splits
    // into "a", "", "b" and "c", which pair up as (a, "") and (b, c).
    while (true) {
        size_t slash = body.find('/', start);
        segs.push_back(body.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    for (size_t i = 0; i < segs.size();) {
        const std::string &kind = segs[i];
        if (!validKind(kind.c_str())) {
            logMalformed(text, "empty or bad resource kind in resource identifier: ");
            clear(self);
            return DDS_BOOLEAN_FALSE;
        }
        std::string name;
        size_t next = i + 1;
        // A segment becomes a name only if neither it nor the kind before it is well known.
        // "/routing_services/rs/config" gives (routing_services, rs) and (config, ""), while
        // "/routing_services/config" gives (routing_services, "") and (config, "").
        if (!isWellKnownKind(kind) && next < segs.size() && !isWellKnownKind(segs[next])) {
            name = segs[next];
            next++;
        }
        if (!validName(name.c_str()) ||
            !RODIDAVEResourceIdentifier_add_relative_resource(self, kind.c_str(), name.c_str())) {
            logMalformed(text, "bad resource in resource identifier: ");
            clear(self);
            return DDS_BOOLEAN_FALSE;
        }
        i = next;
    }
    if (!method.empty() && !RODIDAVEResourceIdentifier_set_custom_method(self, method.c_str())) {
        clear(self);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// The returned text belongs to the identifier and lasts until the identifier changes or is
// finalized. The pointer is non-const because the first call fills the cache.
QELRODIDAVEC_API const char *RODIDAVEResourceIdentifier_to_string(RODIDAVEResourceIdentifier *self)
{
    if (self == nullptr) {
        logBad("resource identifier");
        return nullptr;
    }
    if (const char *text = cached(&self->text)) return text;
    std::string s;
    for (DDS_Long i = 0; i < self->length; ++i) {
        s.push_back('/');
        s.append(self->resources[i].kind);
        // A nameless level before a well-known kind needs no empty segment, since the parser does
        // not take such a kind for a name.
        if (self->resources[i].name[0] != '\0') {
            s.push_back('/');
            s.append(self->resources[i].name);
        } else if (i + 1 < self->length && !isWellKnownKind(self->resources[i + 1].kind) &&
                   !isWellKnownKind(self->resources[i].kind)) {
            s.push_back('/');  // empty name before a further level: "/routing_services//domain_routes/dr"
        }
    }
    // No levels print as "/", or as "/:shutdown" with a method, both of which the parser accepts.
    if (s.empty()) s.push_back('/');
    if (self->customMethod != nullptr) {
        s.push_back(':');
        s.append(self->customMethod);
    }
    return cache(&self->text, s);
}

// Joins the names and leaves out kinds and method. When no level has a name the result is an empty
// string, not null; null means a null identifier or no memory.
QELRODIDAVEC_API const char *RODIDAVEResourceIdentifier_get_fully_qualified_name(RODIDAVEResourceIdentifier *self)
{
    if (self == nullptr) {
        logBad("resource identifier");
        return nullptr;
    }
    if (const char *text = cached(&self->fullyQualifiedName)) return text;
    std::string s;
    for (DDS_Long i = 0; i < self->length; ++i) {
        if (self->resources[i].name[0] == '\0') continue;
        // Testing s instead of i avoids a leading separator when the first levels have no name.
        if (!s.empty()) s.append(RODIDAVE_RESOURCE_IDENTIFIER_NAME_SEPARATOR);
        s.append(self->resources[i].name);
    }
    return cache(&self->fullyQualifiedName, s);
}

// Keeps the kinds alone: (routing_services, rs) and (domain_routes, dr) give
// "/routing_services/domain_routes".
QELRODIDAVEC_API const char *RODIDAVEResourceIdentifier_get_fully_qualified_kind(RODIDAVEResourceIdentifier *self)
{
    if (self == nullptr) {
        logBad("resource identifier");
        return nullptr;
    }
    if (const char *text = cached(&self->fullyQualifiedKind)) return text;
    std::string s;
    for (DDS_Long i = 0; i < self->length; ++i) {
        s.push_back('/');
        s.append(self->resources[i].kind);
    }
    if (s.empty()) s.push_back('/');
    return cache(&self->fullyQualifiedKind, s);
}

// Returns an empty string instead of null, so RODIDAVEResourceIdentifier_equals can pass the
// result straight to strcmp.
QELRODIDAVEC_API const char *RODIDAVEResourceIdentifier_get_custom_method(const RODIDAVEResourceIdentifier *self)
{
    return (self != nullptr && self->customMethod != nullptr) ? self->customMethod : "";
}

// Copies every level but the last and leaves the method out: "/routing_services/rs/config:get" has
// the parent "/routing_services/rs". A single level gives the root, and the root itself fails.
// parent must be initialized and must differ from self, because it is cleared before the levels
// are read.
QELRODIDAVEC_API DDS_Boolean RODIDAVEResourceIdentifier_to_parent_id(const RODIDAVEResourceIdentifier *self,
                                                                    RODIDAVEResourceIdentifier *parent)
{
    if (self == nullptr || parent == nullptr || self == parent) {
        logBad("resource identifier");
        return DDS_BOOLEAN_FALSE;
    }
    if (self->length == 0) {
        QELLog_error(&RODIDAVE_g_logModule, RODIDAVE_SUBMODULE_UTILS, &QEL_LOG_GET_FAILURE_s,
                     "parent of the root resource identifier");
        return DDS_BOOLEAN_FALSE;
    }
    clear(parent);
    for (DDS_Long i = 0; i + 1 < self->length; ++i) {
        if (!RODIDAVEResourceIdentifier_add_relative_resource(parent, self->resources[i].kind, self->resources[i].name)) {
            clear(parent);
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

QELRODIDAVEC_API DDS_Long RODIDAVEResourceIdentifier_get_relative_resource_count(const RODIDAVEResourceIdentifier *self)
{
    return self != nullptr ? self->length : 0;
}

// The pointer leads into the resources array, so adding a level, which may move the array, can
// invalidate it.
QELRODIDAVEC_API const RODIDAVERelativeResourceInfo *RODIDAVEResourceIdentifier_get_relative_resource(
    const RODIDAVEResourceIdentifier *self, DDS_Long index)
{
    if (self == nullptr || index < 0 || index >= self->length) return nullptr;
    return &self->resources[index];
}

QELRODIDAVEC_API const RODIDAVERelativeResourceInfo *RODIDAVEResourceIdentifier_get_top_relative_resource(
    const RODIDAVEResourceIdentifier *self)
{
    return RODIDAVEResourceIdentifier_get_relative_resource(self, 0);
}

QELRODIDAVEC_API const RODIDAVERelativeResourceInfo *RODIDAVEResourceIdentifier_get_last_relative_resource(
    const RODIDAVEResourceIdentifier *self)
{
    // An empty identifier gives index -1, which the callee answers with null.
    return self != nullptr ? RODIDAVEResourceIdentifier_get_relative_resource(self, self->length - 1) : nullptr;
}

// Compares levels and method directly and not the cached texts, so it allocates nothing and works
// on const identifiers. Two null pointers count as equal.
QELRODIDAVEC_API DDS_Boolean RODIDAVEResourceIdentifier_equals(const RODIDAVEResourceIdentifier *a,
                                                              const RODIDAVEResourceIdentifier *b)
{
    if (a == nullptr || b == nullptr) return a == b ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    if (a->length != b->length || strcmp(RODIDAVEResourceIdentifier_get_custom_method(a),
                                         RODIDAVEResourceIdentifier_get_custom_method(b)) != 0) {
        return DDS_BOOLEAN_FALSE;
    }
    for (DDS_Long i = 0; i < a->length; ++i) {
        if (strcmp(a->resources[i].kind, b->resources[i].kind) != 0 ||
            strcmp(a->resources[i].name, b->resources[i].name) != 0) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// Accepts null, so the result of a level lookup can be passed on unchecked.
QELRODIDAVEC_API const char *RODIDAVERelativeResourceInfo_get_kind(const RODIDAVERelativeResourceInfo *self)
{
    return (self != nullptr && self->kind != nullptr) ? self->kind : "";
}

QELRODIDAVEC_API const char *RODIDAVERelativeResourceInfo_get_name(const RODIDAVERelativeResourceInfo *self)
{
    return (self != nullptr && self->name != nullptr) ? self->name : "";
}

// The GUID is the 16-byte MD5 digest of the name without its terminator, so equal names give equal
// GUIDs.
QELRODIDAVEC_API DDS_Boolean RODIDAVEMonitoringSupport_compute_application_guid(DDS_Octet guid[16],
                                                                               const char *applicationName)
{
    if (guid == nullptr || applicationName == nullptr) {
        logBad(guid == nullptr ? "guid" : "application name");
        return DDS_BOOLEAN_FALSE;
    }
    QELOsapiUtility_md5(applicationName, strlen(applicationName), guid);
    return DDS_BOOLEAN_TRUE;
}

// Hashes the application GUID followed by the path text, so the same path under two applications
// is hashed from different bytes. The root without a method stands for the application and gets
// its GUID unchanged.
QELRODIDAVEC_API DDS_Boolean RODIDAVEMonitoringSupport_compute_resource_guid(DDS_Octet guid[16],
                                                                            const DDS_Octet applicationGuid[16],
                                                                            RODIDAVEResourceIdentifier *resourceId)
{
    if (guid == nullptr || applicationGuid == nullptr || resourceId == nullptr) {
        logBad(guid == nullptr ? "guid" : (applicationGuid == nullptr ? "application guid" : "resource identifier"));
        return DDS_BOOLEAN_FALSE;
    }
    if (resourceId->length == 0 && resourceId->customMethod == nullptr) {
        // memmove allows guid and applicationGuid to be the same array.
        memmove(guid, applicationGuid, 16);
        return DDS_BOOLEAN_TRUE;
    }
    const char *text = RODIDAVEResourceIdentifier_to_string(resourceId);
    if (text == nullptr) return DDS_BOOLEAN_FALSE;
    // The explicit length is needed because a GUID may contain zero bytes.
    std::string bytes(reinterpret_cast<const char *>(applicationGuid), 16);
    bytes.append(text);
    QELOsapiUtility_md5(bytes.data(), bytes.size(), guid);
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
