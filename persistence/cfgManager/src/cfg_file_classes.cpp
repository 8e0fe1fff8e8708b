// The XML element classes of persistence_service, participant, administration and
// persistent_storage.
#include "persistence/cfgManager/cfg_file_classes.h"

#include <arpa/inet.h>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cfg_file_internal.h"
#include "persistence/cfgManager/cfg_file_topic_set.h"
#include "vesk/core/heap.h"
#include "vesk/core/osapi.h"
#include "vesk/core/string_util.h"
#include "vesk/dds/domain.h"

using namespace persistence_cfg;

namespace persistence_cfg {

// Replaces an owned string with a copy of text; a null text counts as empty. The copy is made
// before the old value is released, so a failed allocation leaves the field as it was, and text
// may even point into the old value. The failure is logged with the length alone and flagged in
// the context, which may be null.
bool replace_string(char **field, const char *text, DDS_XMLContext *context)
{
    char *copy = DDS_String_dup(text != nullptr ? text : "");
    if (copy == nullptr) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                             (int)std::strlen(text != nullptr ? text : ""));
        if (context != nullptr) {
            context->error = DDS_BOOLEAN_TRUE;
        }
        return false;
    }
    DDS_String_free(*field);
    *field = copy;
    return true;
}

// Looks a name up in an array that alternates names and values and ends at a null name: {"name",
// "a", "domain_id", "5", null} gives "5" for "domain_id". Names must match in case. The result
// points at the array's own string and is not a copy; a null array or an unknown name gives null.
const char *attribute(const char **attributes, const char *name)
{
    for (const char **a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
        if (std::strcmp(a[0], name) == 0) {
            return a[1];
        }
    }
    return nullptr;
}

}  // namespace persistence_cfg

namespace {

// ---- persistent_storage -------------------------------------------------------------------

// Copies the text into an unset field (the first occurrence wins). `what` names the tag in the
// allocation failure; the text itself is never logged.
void set_once(char **field, const char *text, const char *what, DDS_XMLContext *context)
{
    // A later duplicate is dropped without an error. The same test makes a <dsn> yield to a
    // connection string that <filesystem> has already built, since both use connection_string.
    if (*field != nullptr) {
        return;
    }
    *field = DDS_String_dup(text);
    if (*field == nullptr) {
        char message[64];
        // The size counts the terminator, so a value of 4 characters is reported as 5 bytes.
        std::snprintf(message, sizeof message, "%s XML tag (%zu bytes)", what, std::strlen(text) + 1);
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, message);
        if (context != nullptr) {
            context->error = DDS_BOOLEAN_TRUE;
        }
    }
}

// Case-insensitive match against the canonical values; the canonical constant or null.
const char *match_constant(const char *text, const char *const *values)
{
    // Blanks around the value are trimmed before comparing: for " wal\n" b is 1 and e is 3, so
    // substr(1, 3) leaves "wal", which matches "WAL". Null or blank text becomes empty and matches
    // no entry.
    std::string t = text != nullptr ? text : "";
    size_t b = t.find_first_not_of(" \t\r\n");
    size_t e = t.find_last_not_of(" \t\r\n");
    t = b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
    for (const char *const *v = values; *v != nullptr; ++v) {
        if (strcasecmp(t.c_str(), *v) == 0) {
            // Returning the table's own entry gives the caller a pointer that outlives the text
            // and must not be freed. The storage record keeps it as it is, without a copy.
            return *v;
        }
    }
    return nullptr;
}

// The closing null of each table ends the loop in match_constant. The spelling given here is the
// one written to the connection string, whatever case the document used.
const char *const kSynchronizationValues[] = {"OFF", "NORMAL", "FULL", nullptr};
const char *const kVacuumValues[] = {"NONE", "INCREMENTAL", "FULL", nullptr};
const char *const kJournalModeValues[] = {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF", nullptr};

// Connection values are pasted into "...;Database=<directory>/<prefix>..." and
// ";Tracefile=<file>": a value that could end an attribute or open a braced one is refused.
bool check_connection_value(const char *tag, const char *text, DDS_XMLContext *context)
{
    // The prefix follows the narrower rule, a short list of allowed characters. The other values
    // are paths, so they follow a list of refused characters that still lets '/' and spaces
    // through.
    bool prefix = std::strcmp(tag, "file_prefix") == 0;
    bool ok = prefix ? PERSISTENCECfgFileDatabaseCx_isSafeFilePrefix(text)
                     : PERSISTENCECfgFileDatabaseCx_isSafeConnectionValue(text);
    if (!ok) {
        // The message names the tag and the rule but leaves out the refused value.
        std::string message = "<" + std::string(tag) + "> " +
                              (prefix ? "may hold only letters, digits, '_', '.' and '-'"
                                      : "must not hold ';', '{', '}' or control characters");
        reject(context, message.c_str());
    }
    return ok;
}

// Turns the collected settings into the two connection strings at </filesystem>. A setting read
// after that point changes its field but no longer reaches the strings. Each failure is logged and
// flagged in the context when there is one.
void build_connection_strings(PERSISTENCECfgFileDatabaseCx *self, DDS_XMLContext *context)
{
    // The defaults for directory and prefix are filled in here and not in _new_dom, because
    // set_once takes a non-null field as already set and would then ignore the document's own
    // <directory> or <file_prefix>.
    if (self->directory == nullptr && (self->directory = DDS_String_dup("")) == nullptr) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "filesystem XML tag (1 bytes)");
        if (context != nullptr) context->error = DDS_BOOLEAN_TRUE;
        return;
    }
    if (self->file_prefix == nullptr && (self->file_prefix = DDS_String_dup("PS")) == nullptr) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "File prefix (3 bytes)");
        if (context != nullptr) context->error = DDS_BOOLEAN_TRUE;
        return;
    }
    // A stand-alone record is filled in by the service: its values get the same check.
    if (!PERSISTENCECfgFileDatabaseCx_isSafeConnectionValue(self->directory) ||
        !PERSISTENCECfgFileDatabaseCx_isSafeFilePrefix(self->file_prefix) ||
        (self->trace_file != nullptr && !PERSISTENCECfgFileDatabaseCx_isSafeConnectionValue(self->trace_file))) {
        // This refusal comes before the old strings are freed, so any connection strings built or
        // read earlier stay in the record.
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &PERSISTENCE_LOG_DATABASE_MANAGER_ODBC_FAILURE_s,
                             "unsafe character in the storage directory, file prefix or trace file");
        if (context != nullptr) context->error = DDS_BOOLEAN_TRUE;
        return;
    }
    // Both strings are rebuilt from nothing: a <dsn> read earlier gives way to <filesystem>, and a
    // second build does not leak the first pair.
    DDS_String_free(self->connection_string);
    DDS_String_free(self->log_connection_string);
    self->connection_string = DDS_String_alloc(PERSISTENCE_CONNECTION_STRING_LENGTH);
    self->log_connection_string = DDS_String_alloc(PERSISTENCE_CONNECTION_STRING_LENGTH);
    if (self->connection_string == nullptr || self->log_connection_string == nullptr) {
        char message[32];
        std::snprintf(message, sizeof message, "DSN (%d bytes)", PERSISTENCE_CONNECTION_STRING_LENGTH);
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, message);
        if (context != nullptr) context->error = DDS_BOOLEAN_TRUE;
        return;
    }
    // The first three places take the synchronization, vacuum and journal mode, the last two the
    // trace key and the trace file. With the defaults and no trace file the main string contains
    // "SyncPragma=NORMAL;Vacuum=FULL;" and ends in "JournalMode=WAL;NoWCHAR=0".
    static const char kFormat[] = "StepAPI=0;Timeout=60000;SyncPragma=%s;Vacuum=%s;NoTXN=0;ShortNames=0;"
                                  "LongNames=0;NoCreat=0;JournalMode=%s;NoWCHAR=0%s%s";
    // The key brings its own leading ';', so without a trace file the whole attribute disappears
    // instead of being left with no value.
    const char *traceKey = self->trace_file != nullptr ? ";Tracefile=" : "";
    const char *trace = self->trace_file != nullptr ? self->trace_file : "";
    int n = std::snprintf(self->connection_string, PERSISTENCE_CONNECTION_STRING_LENGTH + 1, kFormat,
                          self->synchronization, self->vacuum, self->journal_mode, traceKey, trace);
    // The log string shares every setting with the main one except the journal mode, which is
    // fixed to OFF whatever <journal_mode> says.
    int m = std::snprintf(self->log_connection_string, PERSISTENCE_CONNECTION_STRING_LENGTH + 1, kFormat,
                          self->synchronization, self->vacuum, "OFF", traceKey, trace);
    // snprintf returns the length it needed without the terminator. A result equal to the limit
    // therefore still fits the size passed, and a larger one means the text was cut. A cut string
    // could end in half a path, so both strings are dropped even if only one was too long.
    if (n < 0 || n > PERSISTENCE_CONNECTION_STRING_LENGTH || m < 0 || m > PERSISTENCE_CONNECTION_STRING_LENGTH) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &PERSISTENCE_LOG_DATABASE_MANAGER_ODBC_FAILURE_s,
                             "connection string too long");
        DDS_String_free(self->connection_string);
        DDS_String_free(self->log_connection_string);
        self->connection_string = self->log_connection_string = nullptr;
        if (context != nullptr) context->error = DDS_BOOLEAN_TRUE;
    }
}

}  // namespace

extern "C" {

// Refuses null, the characters with a meaning in a connection string and control characters. An
// empty value passes.
DDS_Boolean PERSISTENCECfgFileDatabaseCx_isSafeConnectionValue(const char *value)
{
    if (value == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // The bytes are read as unsigned because a plain char may be signed: the bytes of a UTF-8 path
    // from 0x80 up would then be negative, fall below 0x20 and be refused.
    for (const unsigned char *p = (const unsigned char *)value; *p != 0; ++p) {
        if (*p == ';' || *p == '{' || *p == '}' || *p < 0x20 || *p == 0x7f) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// Allows only letters, digits, '_', '.' and '-', so "PS_1" passes while "a/b" fails on the '/'.
// Null is refused and an empty prefix passes.
DDS_Boolean PERSISTENCECfgFileDatabaseCx_isSafeFilePrefix(const char *prefix)
{
    if (prefix == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // isalnum is defined only for unsigned char values and EOF, so the unsigned pointer is needed
    // for bytes from 0x80 up.
    for (const unsigned char *p = (const unsigned char *)prefix; *p != 0; ++p) {
        if (!std::isalnum(*p) && *p != '_' && *p != '.' && *p != '-') {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// Creates the record with the values that hold when the document leaves a tag out. The caller gets
// the address of base, and the other callbacks cast it back to the record, so base must stay the
// first member.
DDS_XMLObject *PERSISTENCECfgFileDatabaseCx_new_dom(const DDS_XMLExtensionClass *, DDS_XMLObject *parent,
                                                    const char **, DDS_XMLContext *)
{
    PERSISTENCECfgFileDatabaseCx *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, PERSISTENCECfgFileDatabaseCx)) {
        return nullptr;
    }
    // These three point to constants, as do the values match_constant returns later, so _delete
    // must not free them.
    self->synchronization = "NORMAL";
    self->journal_mode = "WAL";
    self->vacuum = "FULL";
    self->restore = DDS_BOOLEAN_TRUE;
    self->type_object_max_serialized_length = 1048576;
    // A record made without a parent is a stand-alone one, not part of a parsed document.
    self->in_document = parent != nullptr ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    if (!DDS_XMLObject_initialize(&self->base, parent, "persistent_storage", nullptr)) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_INIT_FAILURE_s, "PERSISTENCECfgFileDatabaseCx object");
        // The structure is released directly here, because _delete would also finalize a base
        // whose initialisation has just failed.
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return &self->base;
}

void PERSISTENCECfgFileDatabaseCx_onStartElement(DDS_XMLObject *, const char *tagName, const char **,
                                                 DDS_XMLContext *context)
{
    // The refusal happens at the opening tag, before any settings inside the element are read.
    if (is(tagName, "external_database")) {
        reject(context, "External databases are not supported anymore. Use <filesystem> instead.");
    }
}

// Stores one setting at each closing tag, where its text is complete. The tags inside <filesystem>
// close before it does, so their fields are ready when it builds the connection strings.
void PERSISTENCECfgFileDatabaseCx_onEndElement(DDS_XMLObject *object, const char *tagName, const char *text,
                                               DDS_XMLContext *context)
{
    auto *self = reinterpret_cast<PERSISTENCECfgFileDatabaseCx *>(object);
    if (text == nullptr) {
        text = "";
    }
    if (is(tagName, "dsn")) {
        set_once(&self->connection_string, text, "dsn", context);
    } else if (is(tagName, "directory") || is(tagName, "file_prefix")) {
        // The field is tested before the value, so a duplicate tag is skipped without being
        // checked or reported. A refused value leaves the field null, and a later occurrence may
        // still set it.
        char **field = is(tagName, "directory") ? &self->directory : &self->file_prefix;
        if (*field == nullptr && check_connection_value(tagName, text, context)) {
            set_once(field, text, tagName, context);
        }
    } else if (is(tagName, "synchronization")) {
        const char *v = match_constant(text, kSynchronizationValues);
        if (v == nullptr) {
            // A value outside the table leaves the earlier setting in place, at first the default.
            reject(context, "unexpected value. The expected values are: OFF, NORMAL or FULL");
        } else {
            self->synchronization = v;
        }
    } else if (is(tagName, "vacuum")) {
        const char *v = match_constant(text, kVacuumValues);
        if (v == nullptr) {
            reject(context, "unexpected value. The expected values are: NONE, FULL or INCREMENTAL");
        } else {
            self->vacuum = v;
        }
    } else if (is(tagName, "journal_mode")) {
        const char *v = match_constant(text, kJournalModeValues);
        if (v == nullptr) {
            reject(context, "unexpected value. The expected values are: DELETE, TRUNCATE, PERSIST, MEMORY, WAL, or OFF");
        } else {
            self->journal_mode = v;
        }
    } else if (is(tagName, "username")) {
        set_once(&self->username, text, "username", context);
    } else if (is(tagName, "password")) {
        set_once(&self->password, text, "password", context);
    } else if (is(tagName, "trace_file")) {
        // As with the directory, the first accepted value wins and a duplicate is not looked at.
        if (self->trace_file == nullptr && check_connection_value(tagName, text, context)) {
            set_once(&self->trace_file, text, "trace_file", context);
        }
    } else if (is(tagName, "restore")) {
        read_boolean(&self->restore, text, context);
    } else if (is(tagName, "type_object_max_serialized_length")) {
        if (context != nullptr) {
            DDS_UnsignedLong v = DDS_XMLHelper_str_to_unsigned_int(text, context);
            if (!context->error) {
                if (v == 0) {
                    report(context, "unexpected value. type_object_max_serialized_length must be greater than 0");
                }
                self->type_object_max_serialized_length = v;
            }
        }
    } else if (is(tagName, "filesystem")) {
        build_connection_strings(self, context);
    }
}

void PERSISTENCECfgFileDatabaseCx_delete(DDS_XMLObject *object)
{
    auto *self = reinterpret_cast<PERSISTENCECfgFileDatabaseCx *>(object);
    if (self == nullptr) {
        return;
    }
    // The list holds just the strings this record owns. The synchronization, vacuum and journal
    // mode values are missing from it because they point to constants.
    for (char *s : {self->connection_string, self->log_connection_string, self->directory, self->file_prefix,
                    self->trace_file, self->username, self->password}) {
        DDS_String_free(s);
    }
    DDS_XMLObject_finalize(&self->base);
    QELOsapiHeap_freeStructure(self);
}

// ---- administration -------------------------------------------------------------------------

DDS_XMLObject *PERSISTENCECfgFileAdministration_new_dom(const DDS_XMLExtensionClass *, DDS_XMLObject *parent,
                                                        const char **, DDS_XMLContext *)
{
    PERSISTENCECfgFileAdministration *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, PERSISTENCECfgFileAdministration)) {
        return nullptr;
    }
    // -1 stands for no domain ID yet; the check at </administration> relies on it being negative.
    self->domain_id = -1;
    self->in_document = parent != nullptr ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    QEL_Veltrox_AccessControl_initialize(&self->access_control);
    if (!DDS_XMLObject_initialize(&self->base, parent, "administration", nullptr)) {
        // The access control settings were initialised before the XML base, so this path has to
        // finalize them itself before the structure goes.
        QEL_Veltrox_AccessControl_finalize(&self->access_control);
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_INIT_FAILURE_s,
                             "PERSISTENCECfgFileAdministration object");
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return &self->base;
}

void PERSISTENCECfgFileAdministration_onStartElement(DDS_XMLObject *object, const char *tagName, const char **,
                                                     DDS_XMLContext *)
{
    auto *self = reinterpret_cast<PERSISTENCECfgFileAdministration *>(object);
    if (is(tagName, "access_control")) {
        // From this tag until </access_control>, _onEndElement hands each closing tag to the
        // access control parser and not to the administration's own settings.
        self->parsing_access_control = DDS_BOOLEAN_TRUE;
    }
}

void PERSISTENCECfgFileAdministration_onEndElement(DDS_XMLObject *object, const char *tagName, const char *text,
                                                   DDS_XMLContext *context)
{
    auto *self = reinterpret_cast<PERSISTENCECfgFileAdministration *>(object);
    if (self->parsing_access_control) {
        // The settings and their checks are the platform's, shared with the routing service.
        if (!QEL_Veltrox_AccessControl_parse_setting(&self->access_control, tagName, text)) {
            reject(context, "invalid access_control setting");
        } else if (is(tagName, "access_control")) {
            self->parsing_access_control = DDS_BOOLEAN_FALSE;
            if (!QEL_Veltrox_AccessControl_check(&self->access_control)) {
                reject(context, "invalid access_control");
            }
        }
        // The return keeps tags inside <access_control> away from the code below, so a tag named
        // domain_id in there would not change the administration's domain.
        return;
    }
    if (is(tagName, "domain_id")) {
        // A context of its own ties the error flag to this one conversion; an error already set in
        // the shared context would otherwise look like a bad domain ID. The current line is copied
        // over so that the conversion knows its place in the document.
        DDS_XMLContext local = DDS_XMLContext_INITIALIZER;
        local.currentLine = context != nullptr ? context->currentLine : 0;
        DDS_UnsignedLong v = DDS_XMLHelper_str_to_unsigned_int(text, &local);
        if (local.error) {
            reject(context, "invalid domain ID");
        } else {
            self->domain_id = (DDS_Long)v;
        }
    } else if (is(tagName, "administration") && self->domain_id < 0) {
        // Whether the ID is missing can be told only at the closing tag, because <domain_id> may
        // stand anywhere inside the element.
        reject(context, "domain ID must be specified for administration");
    }
}

void PERSISTENCECfgFileAdministration_delete(DDS_XMLObject *object)
{
    auto *self = reinterpret_cast<PERSISTENCECfgFileAdministration *>(object);
    if (self == nullptr) {
        return;
    }
    QEL_Veltrox_AccessControl_finalize(&self->access_control);
    DDS_XMLObject_finalize(&self->base);
    QELOsapiHeap_freeStructure(self);
}

// ---- participant ----------------------------------------------------------------------------

DDS_XMLObject *PERSISTENCECfgFileParticipant_new(const DDS_XMLExtensionClass *extensionClass, DDS_XMLObject *parent,
                                                 const char **attributes, DDS_XMLContext *context)
{
    // The attributes are read before anything is allocated, so a bad domain_id can return null
    // with nothing to release. The name may be null.
    const char *name = attribute(attributes, "name");
    const char *domain = attribute(attributes, "domain_id");
    // -1 remains when the attribute is absent. A <domain_id> element read later replaces the value
    // from the attribute.
    DDS_Long domainId = -1;
    if (domain != nullptr) {
        DDS_XMLContext local = DDS_XMLContext_INITIALIZER;
        local.currentLine = context != nullptr ? context->currentLine : 0;
        DDS_UnsignedLong v = DDS_XMLHelper_str_to_unsigned_int(domain, &local);
        if (local.error) {
            reject(context, "invalid domain_id attribute of <participant>");
            return nullptr;
        }
        domainId = (DDS_Long)v;
    }
    PERSISTENCECfgFileParticipant *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, PERSISTENCECfgFileParticipant)) {
        return nullptr;
    }
    self->domain_id = domainId;
    // The manager is borrowed from the extension class: _getQos takes its mutex through this
    // pointer, and _delete does not free it.
    self->manager = static_cast<PERSISTENCECfgFileManager *>(DDS_XMLExtensionClass_get_user_data(extensionClass));
    if (!DDS_XMLObject_initialize(&self->base, parent, "participant", name)) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_INIT_FAILURE_s, "PERSISTENCECfgFileParticipant object");
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    if (DDS_DomainParticipantQos_initialize(&self->cached_qos) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_INIT_FAILURE_s, "cached input DomainParticipantQos");
        // The base is already initialised here, so it is finalized before the structure is freed.
        // The steps undone are exactly those that succeeded.
        DDS_XMLObject_finalize(&self->base);
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return &self->base;
}

void PERSISTENCECfgFileParticipant_onStartElement(DDS_XMLObject *object, const char *tagName, const char **,
                                                  DDS_XMLContext *context)
{
    auto *self = reinterpret_cast<PERSISTENCECfgFileParticipant *>(object);
    if (is(tagName, "durable_subscriptions")) {
        self->in_durable_subscriptions = DDS_BOOLEAN_TRUE;
    } else if (is(tagName, "element") && self->in_durable_subscriptions) {
        // The new subscription is held in current_durable_subscription while its tags are read,
        // and joins the list only at </element>.
        PERSISTENCECfgDurableSubscription *s = nullptr;
        if (!QELOsapiHeap_allocateStructure(&s, PERSISTENCECfgDurableSubscription)) {
            if (context != nullptr) context->error = DDS_BOOLEAN_TRUE;
            return;
        }
        // A subscription without a <quorum_count> keeps a quorum of 1.
        s->quorum_count = 1;
        self->current_durable_subscription = s;
    }
}

static void free_durable_subscription(PERSISTENCECfgDurableSubscription *s)
{
    if (s != nullptr) {
        DDS_String_free(s->name);
        DDS_String_free(s->topic_name);
        QELOsapiHeap_freeStructure(s);
    }
}

void PERSISTENCECfgFileParticipant_onEndElement(DDS_XMLObject *object, const char *tagName, const char *text,
                                                DDS_XMLContext *context)
{
    auto *self = reinterpret_cast<PERSISTENCECfgFileParticipant *>(object);
    PERSISTENCECfgDurableSubscription *current = self->current_durable_subscription;
    if (is(tagName, "domain_id")) {
        DDS_UnsignedLong v = DDS_XMLHelper_str_to_unsigned_int(text, context);
        if (context == nullptr || !context->error) {
            self->domain_id = (DDS_Long)v;
        }
    } else if (is(tagName, "name") && current != nullptr) {
        // A <name> or <topic_name> counts only while a subscription is being built and is
        // otherwise ignored, unlike <quorum_count>, which is rejected out of place. A repeated tag
        // replaces the earlier text.
        replace_string(&current->name, text, context);
    } else if (is(tagName, "quorum_count")) {
        if (!self->in_durable_subscriptions || current == nullptr) {
            reject(context, "quorum_count should be inside durable_subscriptions element");
            return;
        }
        DDS_Long v = DDS_XMLHelper_str_to_int(text, context);
        if (context != nullptr && context->error) {
            return;
        }
        // Zero and negative numbers are refused and leave the quorum as it was, so "0" after no
        // other value keeps 1.
        if (v <= 0) {
            reject(context, "unexpected value for quorum_count; cannot be UNLIMITED");
            return;
        }
        current->quorum_count = v;
    } else if (is(tagName, "topic_name") && current != nullptr) {
        replace_string(&current->topic_name, text, context);
    } else if (is(tagName, "element") && self->in_durable_subscriptions && current != nullptr) {
        // Walking to the last link and writing through it keeps the subscriptions in document
        // order and needs no special case for an empty list.
        PERSISTENCECfgDurableSubscription **tail = &self->durable_subscriptions;
        while (*tail != nullptr) {
            tail = &(*tail)->next;
        }
        *tail = current;
        // The list owns the subscription now. Without this reset _delete would free it twice, once
        // from the list and once as the current one.
        self->current_durable_subscription = nullptr;
    }
}

void PERSISTENCECfgFileParticipant_delete(DDS_XMLObject *object)
{
    auto *self = reinterpret_cast<PERSISTENCECfgFileParticipant *>(object);
    if (self == nullptr) {
        return;
    }
    for (PERSISTENCECfgDurableSubscription *s = self->durable_subscriptions; s != nullptr;) {
        // The link is read before the node is freed, as it lies inside that node.
        PERSISTENCECfgDurableSubscription *next = s->next;
        free_durable_subscription(s);
        s = next;
    }
    // A subscription is still current if parsing stopped before its </element>. It is not on the
    // list then, so it has to be freed separately.
    free_durable_subscription(self->current_durable_subscription);
    if (DDS_DomainParticipantQos_finalize(&self->cached_qos) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_FAILED_TO_FINALIZE_TEMPLATE,
                             "cached input DDS_DomainParticipantQos");
    }
    DDS_XMLObject_finalize(&self->base);
    QELOsapiHeap_freeStructure(self);
}

// Finds the first persistence_group child with exactly this name; children without a name are
// passed over. The result belongs to the XML tree and is valid no longer than the tree. Null for a
// null argument or no match.
PERSISTENCECfgFileTopicSet *PERSISTENCECfgFileParticipant_getTopicSetByName(PERSISTENCECfgFileParticipant *self,
                                                                           const char *name)
{
    if (self == nullptr || name == nullptr) {
        return nullptr;
    }
    for (DDS_XMLObject *c = DDS_XMLObject_get_first_child_with_tag(&self->base, "persistence_group"); c != nullptr;
         c = DDS_XMLObject_get_next_sibling_with_tag(c, "persistence_group")) {
        if (c->name != nullptr && std::strcmp(c->name, name) == 0) {
            return reinterpret_cast<PERSISTENCECfgFileTopicSet *>(c);
        }
    }
    return nullptr;
}

// Fills qos from the first source that applies: the cached copy when it is marked valid, else the
// QoS element of this participant, else the factory's default. The whole choice runs under the
// manager's mutex, and qos must already be initialised by the caller.
DDS_Boolean PERSISTENCECfgFileParticipant_getQos(PERSISTENCECfgFileParticipant *self,
                                                 struct DDS_DomainParticipantQos *qos)
{
    DDS_Boolean taken = DDS_BOOLEAN_FALSE;
    if (!PERSISTENCECfgFileManager_enterMutex(self->manager, &taken)) {
        return DDS_BOOLEAN_FALSE;
    }
    // Failures are collected in ok and not returned at once, so that each path after a successful
    // enterMutex also reaches exitMutex.
    bool ok = true;
    if (self->cached_qos_valid) {
        ok = DDS_DomainParticipantQos_copy(qos, &self->cached_qos) == DDS_RETCODE_OK;
    } else {
        DDS_XMLObject *child = nullptr;
        // The loop stops at the first child with either tag name, so a second QoS element has no
        // effect.
        for (DDS_XMLObject *c = self->base.firstChild; c != nullptr && child == nullptr; c = c->nextSibling) {
            if (is(c->tagName, "domain_participant_qos") || is(c->tagName, "participant_qos")) {
                child = c;
            }
        }
        struct DDS_DomainParticipantQos *configured = child != nullptr ? DDS_XMLParticipantQos_get_dds_qos(child) : nullptr;
        if (configured != nullptr) {
            ok = DDS_DomainParticipantQos_copy(qos, configured) == DDS_RETCODE_OK;
        } else if (DDS_DomainParticipantFactory_get_default_participant_qos(DDS_DomainParticipantFactory_get_instance(),
                                                                            qos) != DDS_RETCODE_OK) {
            PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &DDS_LOG_GET_FAILURE_s, "default DDS_DomainParticipantQos");
            ok = false;
        }
        if (!ok && configured != nullptr) {
            PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_FAILED_TO_COPY_TEMPLATE, "DomainParticipantQos");
        }
    }
    if (!PERSISTENCECfgFileManager_exitMutex(self->manager, &taken)) {
        return DDS_BOOLEAN_FALSE;
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// ---- persistence_service ----------------------------------------------------------------------

DDS_XMLObject *PERSISTENCECfgFileApplication_new(const DDS_XMLExtensionClass *extensionClass, DDS_XMLObject *parent,
                                                 const char **attributes, DDS_XMLContext *)
{
    auto *manager = static_cast<PERSISTENCECfgFileManager *>(DDS_XMLExtensionClass_get_user_data(extensionClass));
    PERSISTENCECfgFileApplication *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, PERSISTENCECfgFileApplication)) {
        return nullptr;
    }
    self->durable_subscription_synchronization_period = 5000;
    self->legacy_data_synchronization = DDS_BOOLEAN_TRUE;
    self->remote_provider_selection_period = 5000;
    self->max_remote_provider_change_period_count = 1;
    self->stable_provider_period_count = 1;
    self->provider_distance_threshold = 1;
    self->enable_sync_builtin_filter = 1;
    self->max_durable_subscriptions = PERSISTENCE_DEFAULT_MAX_DURABLE_SUBSCRIPTIONS;
    if (manager != nullptr && manager->currentFile != nullptr) {
        // The extra 2 leaves room for the terminator and one more character: a path of 9
        // characters gives a size of 11.
        size_t size = std::strlen(manager->currentFile) + 2;
        self->sourceFile = DDS_String_alloc(size);
        if (self->sourceFile == nullptr) {
            PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_ANY_FAILURE_s,
                                 "failed to allocate memory for sourceFile string");
            QELOsapiHeap_freeStructure(self);
            return nullptr;
        }
        if (!QELOsapiUtility_normalizePath(self->sourceFile, size, manager->currentFile, 0)) {
            PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_FAILED_TO_FORMAT_TEMPLATE, manager->currentFile);
            DDS_String_free(self->sourceFile);
            QELOsapiHeap_freeStructure(self);
            return nullptr;
        }
    }
    if (!DDS_XMLObject_initialize(&self->base, parent, "persistence_service", attribute(attributes, "name"))) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_INIT_FAILURE_s, "PERSISTENCECfgFileApplication object");
        // sourceFile is freed by hand on this path, since _delete would also finalize the base
        // that failed to initialise.
        DDS_String_free(self->sourceFile);
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return &self->base;
}

// Opening tags need no work here, because the service's settings are read from the text at their
// closing tags.
void PERSISTENCECfgFileApplication_onStartElement(DDS_XMLObject *, const char *, const char **, DDS_XMLContext *) {}

// Reads a count or period that must be at least 1. The field is written only at the end, so an
// unreadable value or a zero keeps the earlier one: "0" for <remote_provider_selection_period> is
// rejected and leaves 5000.
static void read_positive_unsigned(DDS_UnsignedLong *field, const char *text, const char *tag, DDS_XMLContext *context)
{
    DDS_UnsignedLong v = DDS_XMLHelper_str_to_unsigned_int(text, context);
    if (context != nullptr && context->error) {
        return;
    }
    if (v == 0) {
        std::string message = std::string("unexpected value for <") + tag + "> (cannot be negative or zero)";
        reject(context, message.c_str());
        return;
    }
    *field = v;
}

void PERSISTENCECfgFileApplication_onEndElement(DDS_XMLObject *object, const char *tagName, const char *text,
                                                DDS_XMLContext *context)
{
    auto *self = reinterpret_cast<PERSISTENCECfgFileApplication *>(object);
    if (is(tagName, "synchronize")) {
        read_boolean(&self->synchronize_data, text, context);
        // <synchronize> sets both switches at once. Since tags apply in document order, a
        // <synchronize_durable_subscription> after it can still change the second switch, while
        // one before it is overwritten.
        self->synchronize_durable_subscription = self->synchronize_data;
    } else if (is(tagName, "synchronize_data")) {
        read_boolean(&self->synchronize_data, text, context);
    } else if (is(tagName, "enable")) {
        read_boolean(&self->synchronize_data, text, context);
        // Only a true value turns the legacy mode off; <enable> with false clears synchronize_data
        // and leaves the legacy setting alone.
        if (self->synchronize_data && (context == nullptr || !context->error)) {
            self->legacy_data_synchronization = DDS_BOOLEAN_FALSE;
        }
    } else if (is(tagName, "remote_provider_selection_period")) {
        read_positive_unsigned(&self->remote_provider_selection_period, text, tagName, context);
    } else if (is(tagName, "stable_provider_period_count")) {
        read_positive_unsigned(&self->stable_provider_period_count, text, tagName, context);
    } else if (is(tagName, "max_remote_provider_change_period_count")) {
        read_positive_unsigned(&self->max_remote_provider_change_period_count, text,
                               "max_remote_provider_change_period", context);
    } else if (is(tagName, "provider_distance_threshold")) {
        DDS_UnsignedLong v = DDS_XMLHelper_str_to_unsigned_int(text, context);
        if (context != nullptr && context->error) {
            return;
        }
        if (v == 0) {
            reject(context, "unexpected value for <provider_distance_threshold> (cannot be negative or zero)");
        } else if (v > (DDS_UnsignedLong)INT_MAX) {
            reject(context, "unexpected value for <provider_distance_threshold> (cannot be greater than max signed "
                            "32-bit integer)");
        } else {
            self->provider_distance_threshold = v;
        }
    } else if (is(tagName, "enable_sync_builtin_filter")) {
        DDS_Long v = DDS_XMLHelper_str_to_boolean(text, context);
        // A negative result means the text was not a boolean, and the earlier value then stays.
        // Other results are reduced to exactly 0 or 1.
        if (v >= 0) {
            self->enable_sync_builtin_filter = v != 0 ? 1 : 0;
        }
    } else if (is(tagName, "durable_subscription_synchronization_period")) {
        DDS_Long v = DDS_XMLHelper_str_to_int(text, context);
        if (context != nullptr && context->error) {
            return;
        }
        // -1 is the one value accepted below 1, so -1 and 5000 pass while 0 and -2 are rejected.
        if (v != -1 && v <= 0) {
            reject(context, "unexpected value for durable_subscription_synchronization_period");
        } else {
            self->durable_subscription_synchronization_period = v;
        }
    } else if (is(tagName, "synchronize_durable_subscription")) {
        read_boolean(&self->synchronize_durable_subscription, text, context);
    } else if (is(tagName, "documentation")) {
        replace_string(&self->documentation, text, context);
    } else if (is(tagName, "purge_samples_after_acknowledgment")) {
        read_boolean(&self->purge_samples_after_acknowledgment, text, context);
    } else if (is(tagName, "max_durable_subscriptions")) {
        DDS_Long v = DDS_XMLHelper_str_to_int(text, context);
        if (context != nullptr && context->error) {
            return;
        }
        // A rejected count leaves the default set in _new.
        if (v <= 0) {
            reject(context, "unexpected value for <max_durable_subscriptions> (cannot be negative or zero)");
        } else {
            self->max_durable_subscriptions = v;
        }
    } else if (is(tagName, "health_check_address")) {
        in_addr parsed{};
        const char *address = text != nullptr ? text : "";
        if (inet_pton(AF_INET, address, &parsed) != 1) {
            reject(context, (std::string("unexpected value for <health_check_address> (not an IPv4 address): ") +
                             address).c_str());
        } else {
            replace_string(&self->health_check_address, address, context);
        }
    }
}

void PERSISTENCECfgFileApplication_delete(DDS_XMLObject *object)
{
    auto *self = reinterpret_cast<PERSISTENCECfgFileApplication *>(object);
    if (self == nullptr) {
        return;
    }
    DDS_String_free(self->sourceFile);
    DDS_String_free(self->documentation);
    DDS_String_free(self->health_check_address);
    DDS_XMLObject_finalize(&self->base);
    QELOsapiHeap_freeStructure(self);
}

// Works like the topic set lookup one level down: the first participant with exactly this name,
// still owned by the tree, or null. Participants without a name cannot be found this way.
PERSISTENCECfgFileParticipant *PERSISTENCECfgFileApplication_getCfgFileParticipantByName(
    PERSISTENCECfgFileApplication *self, const char *name)
{
    if (self == nullptr || name == nullptr) {
        return nullptr;
    }
    for (DDS_XMLObject *c = DDS_XMLObject_get_first_child_with_tag(&self->base, "participant"); c != nullptr;
         c = DDS_XMLObject_get_next_sibling_with_tag(c, "participant")) {
        if (c->name != nullptr && std::strcmp(c->name, name) == 0) {
            return reinterpret_cast<PERSISTENCECfgFileParticipant *>(c);
        }
    }
    return nullptr;
}

}  // extern "C"
