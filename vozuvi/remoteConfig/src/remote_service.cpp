// The command execution record of a routing service, the command dispatch, and the configuration
// get and save commands.
#include "vozuvi/remoteConfig/remote_service.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "vesk/apputils/resource_identifier.h"
#include "vesk/core/log.h"
#include "vesk/core/log_templates.h"
#include "vesk/core/string_util.h"
#include "vesk/core/thread.h"
#include "vozuvi/common/log.h"
#include "vozuvi/remoteConfig/admin_client.h"
#include "vozuvi/remoteConfig/admin_support.h"
#include "remote_internal.h"
#include "vozuvi/service/admin_monitoring.h"
#include "vozuvi/service/service.h"
#include "vozuvi/service/service_admin.h"
#ifdef OSPREL_WITH_CONFIG
#include "vozuvi/config/cfg_file_objects.h"
#include "vozuvi/config/cfg_file_parser.h"
#include "vozuvi/config/cfg_file_remote.h"
#endif

namespace {

// A reply with its two string buffers: the preallocated one (the string body between commands)
// and the large one that grows for long texts.
struct ReplyBuffers {
    // Outside a large reply, reply.string_body is an alias of the preallocated buffer, so the two
    // must never be freed separately; finalizeBuffers relies on that.
    QEL_Service_Admin_CommandReply reply;
    // Null here marks buffers that were not set up or are already finalized; finalizeBuffers then
    // does nothing, which lets deletion run more than once on the same buffers.
    char *preallocated = nullptr;
    DDS_Long preallocatedCapacity = 0;  // characters, terminator included
    // Null until a first long text needs it. It is kept for later replies unless trimToSize is
    // set, in which case rewind frees it.
    char *large = nullptr;
    DDS_Long largeCapacity = 0;
};

// Path collections that may end a resource path without a name after them. resolvePath also lists
// these entries by index, 0 to 7, for its spelling hint, so a new entry has to be added there too.
const char *const COLLECTION_NAMES[] = {"routing_services", "domain_routes", "connections", "sessions",
                                        "auto_routes",      "routes",        "inputs",      "outputs"};
// The position of a name is the method number that methodNumber returns, so the order must agree
// with the VOZUVI_CUSTOM_METHOD constants: "save" stands at 2 and yields 2. Position 0 is an
// unused placeholder for "no method".
const char *const METHOD_NAMES[] = {"", "announce", "save", "add_peer", "remove_peer"};

// An access control record that copies and frees itself.
struct AccessControlRecord {
    QEL_Veltrox_AccessControl control;
    AccessControlRecord() { QEL_Veltrox_AccessControl_initialize(&control); }
    // The control is initialized before the assignment runs, because the assignment copies into it
    // and may finalize it; both need an initialized record.
    AccessControlRecord(const AccessControlRecord &other) : AccessControlRecord() { *this = other; }
    AccessControlRecord &operator=(const AccessControlRecord &other)
    {
        // Assigning a record to itself is skipped, so the source is never overwritten while it is
        // being read.
        if (this != &other && !QEL_Veltrox_AccessControl_copy(&control, &other.control)) {
            // Out of memory: the most restrictive settings rather than a half copy.
            QEL_Veltrox_AccessControl_finalize(&control);
            // The record is initialized again after finalize because the destructor will finalize
            // it once more, and because read_only has to be set on a valid record.
            QEL_Veltrox_AccessControl_initialize(&control);
            control.read_only = DDS_BOOLEAN_TRUE;
        }
        return *this;
    }
    ~AccessControlRecord() { QEL_Veltrox_AccessControl_finalize(&control); }
};

// Administration settings whose change by a remote load is refused.
struct AdministrationInForce {
    // False until rememberAdministration has taken a first snapshot. While it is false,
    // checkRemoteAdministration has nothing to compare with and accepts the load.
    bool known = false;
    bool enabled = false;
    DDS_Long domainId = 0;
    std::string savePath;
    bool saveOnUpdate = false;
    DDS_Long sampleBufferMinSize = 0;
    bool sampleBufferTrimToSize = false;
    std::string requestTopic;
    std::string replyTopic;
    std::string sharedParticipant;
    bool reuseMonitoringParticipant = false;
    AccessControlRecord accessControl;
};

}  // namespace

// State that lives as long as the service's administration, across loads and unloads of the
// configuration. It owns its reply buffers, parse object and access control, but not the service
// it points to.
struct VOZUVIRemoteService {
    VOZUVIService *service = nullptr;
    // The configured value as it was read, even when the preallocated buffers were made smaller
    // because of the upper limit in VOZUVIRemoteService_new.
    DDS_Long sampleBufferMinSize = VOZUVI_ADMINISTRATION_SAMPLE_BUFFER_MIN_SIZE_DEFAULT;
    bool trimToSize = false;
    ReplyBuffers admin;
    ReplyBuffers inProcess;
    // One parse object reused by each path-form command. execute parses into it inside the
    // service's exclusive area, so two commands do not overwrite each other's result.
    RODIDAVEResourceIdentifier resourceId = RODIDAVE_RESOURCE_IDENTIFIER_INITIALIZER;
    // The in-process reply: held by one thread from execute to return.
    std::mutex inProcessMutex;
    std::condition_variable inProcessFree;
    bool inProcessHeld = false;
    // Has a meaning only while inProcessHeld is true; it is not reset on release. Both are read
    // and written under inProcessMutex.
    std::thread::id inProcessHolder;
    // A service that ran when its configuration was unloaded starts again after the next load.
    bool startAfterLoad = false;
    // The access control of remote requests, set when the administration server starts.
    AccessControlRecord accessControl;
    // Snapshot of the settings that remote loads are compared with. It is taken when this object
    // is created with a configuration present, and again after an in-process update of the service
    // element.
    AdministrationInForce administrationInForce;
};

namespace {

using vozuvi_remote::logError;
using vozuvi_remote::logError2;
using vozuvi_remote::logWarning;
#ifdef OSPREL_WITH_CONFIG
using vozuvi_remote::lockDom;
using vozuvi_remote::unlockDom;
#endif

// preallocatedCapacity counts the terminator and must be at least 1. On failure everything made
// here is undone and buffers.preallocated stays null, so the caller has no cleanup to do for this
// pair.
bool initializeBuffers(ReplyBuffers &buffers, DDS_Long preallocatedCapacity)
{
    std::memset(&buffers.reply, 0, sizeof buffers.reply);
    if (!QEL_Service_Admin_CommandReply_initialize(&buffers.reply)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "reply buffer");
        return false;
    }
    // DDS_String_alloc takes the number of characters and adds the terminator itself, hence the
    // minus one: a capacity of 1001 asks for 1000 characters.
    buffers.preallocated = DDS_String_alloc(static_cast<size_t>(preallocatedCapacity - 1));
    if (buffers.preallocated == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d, preallocatedCapacity);
        QEL_Service_Admin_CommandReply_finalize(&buffers.reply);
        return false;
    }
    buffers.preallocated[0] = '\0';
    buffers.preallocatedCapacity = preallocatedCapacity;
    // The reply's initialize gave it a string of its own. It is freed before the body is pointed
    // at the preallocated buffer, since nothing would refer to it afterwards.
    DDS_String_free(buffers.reply.string_body);
    buffers.reply.string_body = buffers.preallocated;
    return true;
}

void finalizeBuffers(ReplyBuffers &buffers)
{
    if (buffers.preallocated == nullptr) {
        return;
    }
    // The reply's finalize frees the string body: make it the preallocated buffer.
    buffers.reply.string_body = buffers.preallocated;
    // This releases the preallocated buffer through the string body, so the pointer is merely
    // cleared next. The large buffer is no longer reachable from the reply and needs its own free.
    QEL_Service_Admin_CommandReply_finalize(&buffers.reply);
    buffers.preallocated = nullptr;
    free(buffers.large);
    buffers.large = nullptr;
    buffers.largeCapacity = 0;
}

// Makes the reply ready for the next command. The text itself is not cleared: execute writes a
// body for each outcome, and the large buffer stays allocated for reuse when trimming is off.
void rewind(VOZUVIRemoteService *self, ReplyBuffers &buffers)
{
    // Must come before the large buffer is freed, because the string body may still point into it
    // after a long reply.
    buffers.reply.string_body = buffers.preallocated;
    if (self->trimToSize) {
        free(buffers.large);
        buffers.large = nullptr;
        buffers.largeCapacity = 0;
        // Finalize and initialize together give back the octet memory and leave a valid empty
        // sequence for the next command.
        DDS_OctetSeq_finalize(&buffers.reply.octet_body);
        DDS_OctetSeq_initialize(&buffers.reply.octet_body);
    }
}

// Ownership is told by address: a reply that is neither of the two members belongs to the caller,
// and null is returned for it. That is an expected answer, not an error.
ReplyBuffers *buffersOf(VOZUVIRemoteService *self, QEL_Service_Admin_CommandReply *reply)
{
    if (reply == &self->admin.reply) {
        return &self->admin;
    }
    if (reply == &self->inProcess.reply) {
        return &self->inProcess;
    }
    return nullptr;
}

// Makes the reply's string body able to hold `length` characters and returns it: the
// preallocated buffer when it fits, else the large buffer (grown to exactly the need). A reply of
// the caller gets a string of its own. Null (logged) when out of memory.
char *stringBodyFor(VOZUVIRemoteService *self, QEL_Service_Admin_CommandReply *reply, DDS_UnsignedLong length)
{
    // Counts the terminator. With a preallocatedCapacity of 11, a text of 10 characters needs 11
    // and fits, while one of 11 characters needs 12 and goes to the large buffer.
    const DDS_Long need = static_cast<DDS_Long>(length + 1);
    ReplyBuffers *buffers = buffersOf(self, reply);
    if (buffers == nullptr) {
        char *text = DDS_String_alloc(length);
        if (text == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d, need);
            return nullptr;
        }
        text[0] = '\0';
        // The old string is freed only after the new one exists, so a failed allocation leaves the
        // caller's reply with a valid body.
        DDS_String_free(reply->string_body);
        reply->string_body = text;
        return text;
    }
    if (need <= buffers->preallocatedCapacity) {
        reply->string_body = buffers->preallocated;
        return reply->string_body;
    }
    // The helper gets the addresses of the pointer and the capacity so that it can replace both
    // when the buffer grows. It takes the length without the terminator, hence need - 1.
    if (!QEL_RoutingServiceAdminSupport_set_string_body_buffer(reply, 0, &buffers->large, &buffers->largeCapacity,
                                                              need - 1)) {
        logError("set reply's string body buffer");
        return nullptr;
    }
    return reply->string_body;
}

// Copies text into a body obtained from stringBodyFor. text must not be the reply's present body:
// for a reply of the caller, that string is freed before the copy is made.
bool setReplyText(VOZUVIRemoteService *self, QEL_Service_Admin_CommandReply *reply, const char *text)
{
    size_t length = std::strlen(text);
    char *body = stringBodyFor(self, reply, static_cast<DDS_UnsignedLong>(length));
    if (body == nullptr) {
        logError("Reply body");
        return false;
    }
    std::memcpy(body, text, length);
    body[length] = '\0';
    return true;
}

// Operations a failure message may name: "!<verb> ..." reads "failed to <verb> ...".
const char *const FAILED_OPERATIONS[] = {
    "add",       "allocate", "assert",   "attach",     "change",  "close",    "configure", "convert",
    "copy",      "create",   "delete",   "deserialize", "destroy", "detach",  "disable",   "dispose",
    "enable",    "execute",  "finalize", "find",       "follow",  "get",      "handle",    "init",
    "initialize", "load",    "loan",     "lock",       "open",    "parse",    "pause",     "post",
    "process",   "publish",  "read",     "register",   "remove",  "rename",   "resolve",   "resume",
    "return",    "save",     "send",     "serialize",  "set",     "start",    "stop",      "take",
    "unblock",   "unload",   "unlock",   "update",     "wait",    "write"};

// One message of the logger in the user's words. The middleware's failure templates begin with
// "!": the text after it names the operation that failed ("!find XML entity x" reads "failed to
// find XML entity x"); a text that says what went wrong in its own words ("!file paths are not
// accepted ...", "!failed to lock ...", "!update not defined") only loses the mark.
std::string inUsersWords(std::string line)
{
    // A message without the mark is returned unchanged. The same goes for an empty one, which is
    // tested first so that line[0] is not looked at.
    if (line.empty() || line[0] != '!') {
        return line;
    }
    line.erase(0, 1);
    const size_t end = line.find(' ');
    const std::string first = line.substr(0, end);
    // For "find XML entity x" the first space is at 4 and the next at 8, so 8 - 4 - 1 = 3
    // characters give "XML". With no second space the count is huge and substr stops at the end of
    // the text.
    const std::string second =
        end == std::string::npos ? std::string() : line.substr(end + 1, line.find(' ', end + 1) - end - 1);
    for (const char *operation : FAILED_OPERATIONS) {
        // The first word must match an operation entirely. The second word is tested so that
        // "update not defined" stays as it is and does not turn into "failed to update not
        // defined".
        if (first == operation && second != "not") {
            return "failed to " + line;
        }
    }
    return line;
}

// The error outcome: the errors the command logged, one per line, in the user's words (without
// the functions that logged them).
void setErrorOutcome(VOZUVIRemoteService *self, QEL_Service_Admin_CommandReply *reply)
{
    // Relies on execute having emptied the logger's queue when the command began; otherwise errors
    // of an earlier command on this thread would appear in the reply. The return code is set
    // first, so it stands even if no text can be stored.
    reply->retcode = QEL_Service_Admin_ERROR_RETCODE;
    char errors[VOZUVI_REMOTE_SERVICE_ERROR_TEXT_MAX + 1];
    ADVLOGLogger_getLastErrorTexts(errors, sizeof errors);
    std::string text;
    for (const char *line = errors; *line != '\0';) {
        const char *newline = std::strchr(line, '\n');
        const size_t length = newline != nullptr ? static_cast<size_t>(newline - line) : std::strlen(line);
        // Empty lines are dropped, and each kept line gets exactly one newline, whether or not the
        // last one had it.
        if (length > 0) {
            text += inUsersWords(std::string(line, length)) + "\n";
        }
        // Steps over the newline where there is one. On the last line without a newline it lands
        // on the terminator, which ends the loop.
        line += length + (newline != nullptr ? 1 : 0);
    }
    if (text.empty()) {
        // The logger keeps every error of this thread whatever the verbosity; a failure that
        // logged nothing still says it failed.
        text = "command failed\n";
    }
    // Although the logger's text fits its buffer, the rewritten text can be longer: replacing the
    // "!" with "failed to " adds nine characters to a message.
    if (text.size() > VOZUVI_REMOTE_SERVICE_ERROR_TEXT_MAX) {
        // The latest messages, cut at a line.
        text.erase(0, text.size() - VOZUVI_REMOTE_SERVICE_ERROR_TEXT_MAX);
        // The cut from the front may fall inside a message, so the remains of that message go as
        // well. If the first newline is the last character there is a single message left, and its
        // tail is kept rather than nothing.
        const size_t newline = text.find('\n');
        if (newline != std::string::npos && newline + 1 < text.size()) {
            text.erase(0, newline + 1);
        }
    }
    // When no buffer can be had for the error text, the body still in the reply is emptied so that
    // it does not show an earlier reply's text beside the error code.
    if (!setReplyText(self, reply, text.c_str()) && reply->string_body != nullptr) {
        reply->string_body[0] = '\0';
    }
}

// ---- Configuration document ---------------------------------------------------------------------

#ifdef OSPREL_WITH_CONFIG
VOZUVICfgFileService *configurationOf(VOZUVIRemoteService *self)
{
    // Null while no configuration is loaded, so callers must check service->configuration before
    // using the result.
    return static_cast<VOZUVICfgFileService *>(self->service->configuration);
}

// Tells writeDocument which service elements to leave out. Get shows the configuration in use,
// while Save keeps services that are present in the document but not loaded, so that saving does
// not drop them from the file.
enum class Walk { Get, Save };

// The XML declaration, the root's opening tag, each child in document order (get leaves out the
// routing_service elements that are not loaded, save the one named "default"), the closing tag.
void writeDocument(VOZUVICfgFileParser *parser, QELXMLSaveContext *context, Walk walk)
{
    // Both callers hold the DOM lock during this walk, because it follows sibling links that
    // another thread could otherwise change. Errors are not returned: they are left in
    // context->error for the caller to test.
    QELXMLSaveContext_freeform(context, "<?xml version=\"1.0\"?>\n");
    QELXMLUTILSObject *root = parser->root != nullptr ? QELXMLUTILSObject_getRootElement(parser->root) : nullptr;
    if (root == nullptr) {
        return;
    }
    const char *serviceTag = VOZUVIService_getProductInfo()->configurationTag;
    VOZUVIXmlObject_saveElementTag(root, context, VOZUVI_XML_SAVE_TAG_OPEN | VOZUVI_XML_SAVE_TAG_OPEN_CHILDREN);
    for (QELXMLUTILSObject *child = QELXMLUTILSObject_getFirstChild(root); child != nullptr;
         child = QELXMLUTILSObject_getNextSibling(child)) {
        const char *tag = QELXMLUTILSObject_getTagName(child);
        if (tag != nullptr && serviceTag != nullptr && std::strcmp(tag, serviceTag) == 0) {
            // An element's user data is its configuration object, so null means that the service
            // element was not loaded.
            if (walk == Walk::Get && QELXMLUTILSObject_getUserData(child) == nullptr) {
                continue;
            }
            const char *name = QELXMLUTILSObject_getName(child);
            if (walk == Walk::Save && name != nullptr && std::strcmp(name, "default") == 0) {
                continue;
            }
        }
        // Elements with another tag than the service's reach this point without a filter, so
        // shared definitions beside the services are written in both kinds of walk.
        VOZUVIXmlObject_save(child, context);
    }
    VOZUVIXmlObject_saveElementTag(root, context, VOZUVI_XML_SAVE_TAG_CLOSE_INDENT);
}

#endif

// GET: the document into the reply's string body (measured, then written).
bool getConfigurationCommand(VOZUVIRemoteService *self, QEL_Service_Admin_CommandReply *reply)
{
    // The first call measures and the second writes, with the DOM lock taken separately for each.
    // The size is valid for the second call only as long as the document does not change between
    // them; the command runs inside the service's exclusive area.
    DDS_UnsignedLong length = 0;
    if (!VOZUVIRemoteService_getConfiguration(self, &length, nullptr) || length == 0) {
        logError("get XML configuration string size");
        return false;
    }
    char *body = stringBodyFor(self, reply, length);
    if (body == nullptr) {
        logError("set reply's string body buffer");
        return false;
    }
    // getConfiguration wants the capacity with the terminator: a document of 500 characters is
    // written with a capacity of 501, and a capacity of 500 would be reported as a failure.
    DDS_UnsignedLong capacity = length + 1;
    if (!VOZUVIRemoteService_getConfiguration(self, &capacity, body)) {
        logError("get configuration");
        return false;
    }
    return true;
}

// ---- Commands -----------------------------------------------------------------------------------

struct Target {
    // What a request addresses, in the same shape for the path form and the name form. The
    // defaults mean the element itself with no custom method, so the resolvers fill in only what
    // the request states.
    std::string name;
    int subResource = VOZUVI_SUBRESOURCE_SELF;
    int method = VOZUVI_CUSTOM_METHOD_NONE;
    // Kept beside the number because an unknown name becomes VOZUVI_CUSTOM_METHOD_OTHER, and the
    // error message needs the text the caller sent.
    std::string methodName;
};

// An unknown name is not refused here but mapped to VOZUVI_CUSTOM_METHOD_OTHER;
// customMethodCommand reports it later with its name.
int methodNumber(const std::string &name)
{
    if (name.empty()) {
        return VOZUVI_CUSTOM_METHOD_NONE;
    }
    // The bound is the number of entries in METHOD_NAMES and has to grow with that table; entry 0
    // is skipped because the empty name was answered above.
    for (int i = 1; i < 5; ++i) {
        if (name == METHOD_NAMES[i]) {
            return i;
        }
    }
    return VOZUVI_CUSTOM_METHOD_OTHER;
}

// NotForUs is not a failure: execute then returns success with an empty text and handled set to
// false, so the caller can tell that another service was meant.
enum class Resolution { Accepted, Error, NotForUs };

// The path form: "/routing_services/<service>/<collection>/<name>.../<sub-resource>[:method]".
Resolution resolvePath(VOZUVIRemoteService *self, const char *text, Target *target)
{
    RODIDAVEResourceIdentifier *id = &self->resourceId;
    if (!RODIDAVEResourceIdentifier_parse_formatted_identifier(id, text, VOZUVI_SERVICE_RESOURCE_COLLECTION)) {
        logError("parse resource identifier");
        return Resolution::Error;
    }
    const RODIDAVERelativeResourceInfo *top = RODIDAVEResourceIdentifier_get_top_relative_resource(id);
    const char *topKind = RODIDAVERelativeResourceInfo_get_kind(top);
    const char *topName = RODIDAVERelativeResourceInfo_get_name(top);
    const char *const validTop[] = {VOZUVI_SERVICE_RESOURCE_COLLECTION, ""};
    int closest = -1;
    int distance = 0;
    // A nonzero result means that the kind is one of validTop. Otherwise closest and distance
    // describe the nearest candidate, and the distance decides below whether this looks like a
    // typing mistake.
    const bool valid = REDAString_validateName(topKind, validTop, &closest, &distance) != 0;
    // Three kinds of top element pass: one without a name, which is judged as the last element
    // further down if it is the only one, a "domain_routes" collection given without the service,
    // and the service's own collection.
    if (!(topName[0] == '\0' || std::strcmp(topKind, "domain_routes") == 0 || valid)) {
        // Near misses are tested before the "_services" test on purpose. A misspelt name of this
        // service's own collection also contains "_services" and would otherwise be passed over
        // silently as another service's resource.
        if (distance >= -2 && distance <= 2) {
            logError2("syntax error in top-level resource. Found closest valid resource=",
                      VOZUVI_SERVICE_RESOURCE_COLLECTION);
            return Resolution::Error;
        }
        if (std::strstr(topKind, "_services") != nullptr) {
            VOZUVILog_local(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "top-level resource targets a different service");
            return Resolution::NotForUs;
        }
        logError2("unknown or unsupported top-level resource=", topKind);
        return Resolution::Error;
    }
    const RODIDAVERelativeResourceInfo *last = RODIDAVEResourceIdentifier_get_last_relative_resource(id);
    const char *lastKind = RODIDAVERelativeResourceInfo_get_kind(last);
    // A last element without a name is either a sub-resource such as "config" or a collection. One
    // with a name is an ordinary element, and its kind is not checked here.
    if (RODIDAVERelativeResourceInfo_get_name(last)[0] == '\0') {
        bool known = false;
        for (int i = 1; i < QEL_SERVICE_WELL_KNOWN_RESOURCE_KIND_COUNT; ++i) {
            if (std::strcmp(lastKind, QEL_SERVICE_WELL_KNOWN_RESOURCE_KIND_NAMES[i]) == 0) {
                // The table index is stored as the sub-resource number, so the table's order must
                // agree with the VOZUVI_SUBRESOURCE constants that dispatch compares with.
                target->subResource = i;
                known = true;
            }
        }
        // A collection is accepted but leaves subResource at its default, so the request is
        // treated as one on the element itself.
        for (const char *collection : COLLECTION_NAMES) {
            known = known || std::strcmp(lastKind, collection) == 0;
        }
        if (!known) {
            const char *const names[] = {"config", "state", "message", COLLECTION_NAMES[0], COLLECTION_NAMES[1],
                                         COLLECTION_NAMES[2], COLLECTION_NAMES[3], COLLECTION_NAMES[4],
                                         COLLECTION_NAMES[5], COLLECTION_NAMES[6], COLLECTION_NAMES[7], ""};
            // Called for its hint alone: the name is already known to be wrong, and closest picks
            // the suggestion put into the message.
            REDAString_validateName(lastKind, names, &closest, &distance);
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s,
                            (std::string("unknown resource=") + lastKind + ". Did you mean '" +
                             (closest >= 0 ? names[closest] : "") + "'?")
                                .c_str());
            return Resolution::Error;
        }
    }
    // The strings are copied into the target, so they outlive the next parse into the shared
    // identifier.
    target->name = RODIDAVEResourceIdentifier_get_fully_qualified_name(id);
    target->methodName = RODIDAVEResourceIdentifier_get_custom_method(id);
    target->method = methodNumber(target->methodName);
    return Resolution::Accepted;
}

// The name form: the text names the element; an octet body "resource://<name>" selects a
// sub-resource or a custom method.
void resolveName(const char *text, const QEL_Service_Admin_CommandRequest *request, Target *target)
{
    target->name = text;
    // The octet body is optional. Without the resource prefix the function returns with the
    // defaults, and the request addresses the named element itself.
    const DDS_Long length = DDS_OctetSeq_get_length(&request->octet_body);
    const DDS_Octet *bytes = DDS_OctetSeq_get_contiguous_buffer(&request->octet_body);
    const size_t prefixLength = std::strlen(QEL_SERVICE_ADMIN_SCHEME_RESOURCE_NAME);
    // The length is tested before memcmp so that no byte past the body is read; it also keeps the
    // subtraction below from going under zero.
    if (bytes == nullptr || length < static_cast<DDS_Long>(prefixLength) ||
        std::memcmp(bytes, QEL_SERVICE_ADMIN_SCHEME_RESOURCE_NAME, prefixLength) != 0) {
        return;
    }
    std::string name(reinterpret_cast<const char *>(bytes) + prefixLength, static_cast<size_t>(length) - prefixLength);
    // Senders may include a terminator in the octets, so the name ends at the first zero byte.
    // Without one, find returns npos and the whole rest is kept.
    name = name.substr(0, name.find('\0'));
    for (int i = 0; i < QEL_SERVICE_WELL_KNOWN_RESOURCE_KIND_COUNT; ++i) {
        if (name == QEL_SERVICE_WELL_KNOWN_RESOURCE_KIND_NAMES[i]) {
            target->subResource = i;
            return;
        }
    }
    target->methodName = name;
    target->method = methodNumber(name);
}

// A body of CREATE: XML text or a file path (one of the two is left empty).
struct Body {
    bool isFile = false;
    std::string text;
};

// Sorts a body into text or path. With the string scheme it is text whatever it begins with;
// otherwise a leading "<" marks XML and anything else counts as a path.
Body parseBody(const char *stringBody)
{
    Body body;
    const char *content = QEL_RoutingServiceAdminSupport_get_body_content(stringBody);
    if (QEL_RoutingServiceAdminSupport_get_scheme_kind(stringBody) == QEL_SERVICE_ADMIN_SCHEME_KIND_STRING) {
        // Unquoted on a copy: the request itself is never changed.
        std::string copy(content);
        if (!copy.empty() && copy[0] == '"') {
            const size_t last = copy.rfind('"');
            // The text between the first and the last quote is kept: for "abc"x the last quote is
            // at 4, so three characters from position 1 give abc. A lone quote at position 0 has
            // no partner and stays in the text.
            if (last != 0) {
                copy = copy.substr(1, last - 1);
            }
        }
        body.text = copy;
        return body;
    }
    body.text = content;
    // An empty body also counts as a file, with an empty path, because its first character is the
    // terminator and not "<". loadCommand depends on this to load the configured file again.
    body.isFile = content[0] != '<';
    return body;
}

#ifdef OSPREL_WITH_CONFIG
// Copies everything, so the snapshot does not depend on the configuration object, which goes away
// on unload. Null strings are stored as empty ones, so an absent setting and an empty one compare
// as equal.
void rememberAdministration(VOZUVIRemoteService *self, const VOZUVICfgFileAdministration *administration)
{
    AdministrationInForce &force = self->administrationInForce;
    force.known = true;
    force.enabled = administration->enabled != 0;
    force.domainId = administration->domainId;
    force.savePath = administration->savePath != nullptr ? administration->savePath : "";
    force.saveOnUpdate = administration->saveOnUpdate != 0;
    force.sampleBufferMinSize = administration->sampleBufferMinSize;
    force.sampleBufferTrimToSize = administration->sampleBufferTrimToSize != 0;
    force.requestTopic = administration->requestTopicName != nullptr ? administration->requestTopicName : "";
    force.replyTopic = administration->replyTopicName != nullptr ? administration->replyTopicName : "";
    force.sharedParticipant = administration->sharedParticipantName != nullptr ? administration->sharedParticipantName : "";
    force.reuseMonitoringParticipant = administration->reuseMonitoringParticipant != 0;
    QEL_Veltrox_AccessControl_copy(&force.accessControl.control, &administration->accessControl);
}

// Compares the settings but not known, which says only whether a snapshot was taken. A new
// administration setting must be added to the struct, to rememberAdministration and here, or a
// remote load could change it unnoticed.
bool sameAdministration(const AdministrationInForce &a, const AdministrationInForce &b)
{
    return a.enabled == b.enabled && a.domainId == b.domainId && a.savePath == b.savePath &&
           a.saveOnUpdate == b.saveOnUpdate && a.sampleBufferMinSize == b.sampleBufferMinSize &&
           a.sampleBufferTrimToSize == b.sampleBufferTrimToSize && a.requestTopic == b.requestTopic &&
           a.replyTopic == b.replyTopic && a.sharedParticipant == b.sharedParticipant &&
           a.reuseMonitoringParticipant == b.reuseMonitoringParticipant &&
           QEL_Veltrox_AccessControl_equals(&a.accessControl.control, &b.accessControl.control);
}

// A remote load may not change the administration settings in force (among them the save path):
// the configuration is parsed on the side and its settings compared before anything changes.
bool checkRemoteAdministration(VOZUVIRemoteService *self, const std::string &serviceName, const std::string &xml,
                               const std::string &file)
{
    if (!self->administrationInForce.known) {
        return true;
    }
    VOZUVIService *service = self->service;
    // The side parser gets the same validation, default-file and environment settings as the
    // service, so that it reads the document under the same rules as the real load that follows.
    VOZUVICfgFileParserProperty parserProperty = VOZUVICfgFileParserProperty_INITIALIZER;
    parserProperty.enforce_xsd_validation = service->property.enforce_xsd_validation;
    parserProperty.skip_default_files = service->property.skip_default_files;
    parserProperty.user_environment = &service->property.user_environment;
    parserProperty.service_property = &service->property;
    VOZUVICfgFileParser *parser =
        VOZUVICfgFileParser_newWithParams(&parserProperty, service->serviceKind, service->context.programDirectory);
    if (parser == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "XML Support");
        return false;
    }
    bool ok = false;
    const char *strings[] = {xml.c_str()};
    // Stays true when no source is given at all; looking up the service by name in the next step
    // then decides.
    bool loaded = true;
    // The sources are tried in the order text, file, configured file. loadCommand passes at most
    // one of xml and file, and both are empty for a body without content.
    if (!xml.empty()) {
        loaded = VOZUVICfgFileParser_loadString(parser, strings, 1) != 0;
    } else if (!file.empty()) {
        loaded = VOZUVICfgFileParser_loadUrlGroup(parser, file.c_str()) != 0;
    } else if (service->property.cfg_file != nullptr) {
        loaded = VOZUVICfgFileParser_loadUrlGroup(parser, service->property.cfg_file) != 0;
    }
    auto *configuration = loaded ? static_cast<VOZUVICfgFileService *>(VOZUVICfgFileParser_loadService(
                                       parser, serviceName.c_str()))
                                 : nullptr;
    // If the document does not parse or does not hold the named service, ok stays false and the
    // load is refused before the service's own properties are touched.
    if (configuration != nullptr) {
        // Serves just as a holder for a second snapshot, so that rememberAdministration can be
        // reused. Its reply buffers are never set up, so leaving the scope needs no
        // finalizeBuffers.
        VOZUVIRemoteService probe;
        rememberAdministration(&probe, &configuration->administration);
        ok = sameAdministration(probe.administrationInForce, self->administrationInForce);
        if (!ok) {
            logError("administration settings cannot be changed remotely");
        }
    }
    // The comparison has to be finished by now: the configuration came from this parser, and it
    // must not be used once the parser is deleted.
    VOZUVICfgFileParser_delete(parser);
    return ok;
}
#endif

// Replaces an owned string property; a null value clears it. The copy is made before the old
// string is freed, so a failure leaves the field as it was, and value may even be the field's
// present string.
bool setPropertyString(char **field, const char *value)
{
    char *copy = value != nullptr ? DDS_String_dup(value) : nullptr;
    if (value != nullptr && copy == nullptr) {
        return false;
    }
    DDS_String_free(*field);
    *field = copy;
    return true;
}

// Declared ahead because loadCommand resolves the path first and the definition comes further
// down.
bool resolveRemoteFile(VOZUVIRemoteService *self, bool remote, Body *body);

// CREATE of "config": loads the configuration named by the target (or the one loaded before)
// from the body's text, the body's file, or the configured file.
bool loadCommand(VOZUVIRemoteService *self, bool remote, const Target &target, Body body)
{
    VOZUVIService *service = self->service;
    QEL_RoutingServiceProperty &property = service->property;
    // Comes first because the administration check and the real load must both see the resolved
    // path, not the text the request carried.
    if (!resolveRemoteFile(self, remote, &body)) {
        return false;
    }
    // Without a name in the target the configuration loaded before is used again; the check below
    // needs the same name that the real load will use.
    const std::string serviceName =
        !target.name.empty() ? target.name : (property.service_name != nullptr ? property.service_name : "");
#ifdef OSPREL_WITH_CONFIG
    // Runs before any property is changed, so a refused remote load leaves the service's name and
    // file settings untouched. In-process loads are not subject to this check.
    if (remote && !checkRemoteAdministration(self, serviceName, body.isFile ? std::string() : body.text,
                                             body.isFile ? body.text : std::string())) {
        return false;
    }
#endif
    if (!target.name.empty() && !setPropertyString(&property.service_name, target.name.c_str())) {
        logError("set configuration name");
        return false;
    }
    // A file body replaces the configured file, except that an empty path keeps it. A text body
    // clears the file name, so that the load does not read the earlier file beside the text.
    if (body.isFile) {
        if (!body.text.empty() && !setPropertyString(&property.cfg_file, body.text.c_str())) {
            logError("set file name");
            return false;
        }
    } else if (!setPropertyString(&property.cfg_file, nullptr)) {
        logError("set file name");
        return false;
    }
    // The text is used during this load only.
    const char *strings[] = {body.text.c_str()};
    if (!body.isFile) {
        // Points at a local array whose text lives in body. It is reset right after the load, on
        // success and on failure alike, because the pointer would dangle once this function
        // returns.
        property.cfg_strings = strings;
        property.cfg_strings_count = 1;
    }
    bool ok = VOZUVIService_load(service, nullptr) != 0;
    if (!body.isFile) {
        property.cfg_strings = nullptr;
        property.cfg_strings_count = 0;
    }
    // Restarts just a service that was running when its configuration was unloaded, and not one
    // that the load has already left running.
    if (ok && self->startAfterLoad && !VOZUVIService_isStarted(service)) {
        ok = VOZUVIService_start(service) != 0;
        if (!ok) {
            logError("start service");
        }
    }
    if (!ok) {
        logError("load service");
        return false;
    }
    // Reached only when load and start both succeeded. After a failure the flag stays set, so the
    // next successful load still starts the service.
    self->startAfterLoad = false;
    return true;
}

// DELETE of "config": stops and unloads; the administration keeps running.
bool unloadCommand(VOZUVIRemoteService *self)
{
    VOZUVIService *service = self->service;
    // Read before the stop, after which the service would no longer count as started.
    const bool wasStarted = VOZUVIService_isStarted(service) != 0;
    if (!VOZUVIService_stop(service)) {
        logError2("Service", "stop");
        logError("unload service");
        return false;
    }
    if (!VOZUVIService_unload(service)) {
        logError("unload service");
        return false;
    }
    // An earlier true is kept. Suppose a load succeeds but its start fails: the flag is still set,
    // the service is not running, and a second unload with wasStarted false must not forget that
    // it should run.
    self->startAfterLoad = self->startAfterLoad || wasStarted;
    return true;
}

// Names are looked up below the service element: a leading service name goes.
std::string relativeName(VOZUVIRemoteService *self, const std::string &fullName)
{
    std::string name = fullName;
    const char *serviceName = self->service->property.service_name;
    if (serviceName != nullptr) {
        // The separator belongs to the prefix, so with a service named "rs" the name "rs2" is left
        // alone. "rs" itself becomes empty, which stands for the service element.
        const std::string prefix = std::string(serviceName) + RODIDAVE_RESOURCE_IDENTIFIER_NAME_SEPARATOR;
        if (name == serviceName) {
            name.clear();
        } else if (name.compare(0, prefix.size(), prefix) == 0) {
            name = name.substr(prefix.size());
        }
    }
    return name;
}

// A file path of a remote request must resolve to a regular file inside the access control's
// file directory (none is accepted without one); the body then names the resolved path.
bool resolveRemoteFile(VOZUVIRemoteService *self, bool remote, Body *body)
{
    // In-process requests, XML bodies and empty paths pass unchanged. An empty path names no file
    // from the request, so there is nothing to resolve.
    if (!remote || !body->isFile || body->text.empty()) {
        return true;
    }
    char *resolved = QEL_Veltrox_AccessControl_resolve_file(&self->accessControl.control, body->text.c_str());
    if (resolved == nullptr) {
        logError("remote file path refused");
        return false;
    }
    // The body takes the resolved path and not the requested one, so later steps open the path
    // that was checked.
    body->text = resolved;
    DDS_String_free(resolved);
    return true;
}

// CREATE of an element below the target, UPDATE of the target from the body, and DELETE of it.
bool createCommand(VOZUVIRemoteService *self, bool remote, const Target &target, Body body)
{
    if (!resolveRemoteFile(self, remote, &body)) {
        return false;
    }
    // The target names the parent of the new element. An empty name after relativeName means that
    // the element goes directly below the service element.
    const std::string parent = relativeName(self, target.name);
    // Exactly one of the file and text arguments is non-null; the other side tells the two forms
    // apart by that.
    const bool ok = VOZUVIRemoteService_createEntity(self, parent.c_str(), body.isFile ? body.text.c_str() : nullptr,
                                                     body.isFile ? nullptr : body.text.c_str()) != 0;
    if (!ok) {
        logWarning("create entity");
    }
    return ok;
}

// Differs from createCommand in that it also passes on whether the request was remote, so that the
// update itself can take it into account.
bool updateCommand(VOZUVIRemoteService *self, bool remote, const Target &target, Body body)
{
    if (!resolveRemoteFile(self, remote, &body)) {
        return false;
    }
    const std::string name = relativeName(self, target.name);
    const bool ok = VOZUVIRemoteService_updateEntity(self, name.c_str(), body.isFile ? body.text.c_str() : nullptr,
                                                     body.isFile ? nullptr : body.text.c_str(),
                                                     remote ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE) != 0;
    if (!ok) {
        logWarning("update entity");
        return false;
    }
#ifdef OSPREL_WITH_CONFIG
    // An in-process update may move the save path: later remote loads compare with the new one.
    if (!remote && name.empty() && self->administrationInForce.known) {
        // The configuration is read again after the update, so the snapshot holds the new values.
        // The name is empty just for the service element, which is where the administration
        // settings live.
        rememberAdministration(self, &configurationOf(self)->administration);
    }
#endif
    return true;
}

// The wanted state travels in the request's body, not in the target. A body that yields no valid
// state is refused before the element is looked up.
bool stateCommand(VOZUVIRemoteService *self, const Target &target, const QEL_Service_Admin_CommandRequest *request)
{
    const QEL_Service_EntityStateKind state = QEL_RoutingServiceAdminSupport_get_state_from_request(request);
    if (state == QEL_Service_INVALID) {
        logWarning("entity state from request");
        return false;
    }
    const std::string name = relativeName(self, target.name);
    const bool ok = VOZUVIRemoteService_updateState(self, name.c_str(), static_cast<DDS_Long>(state)) != 0;
    if (!ok) {
        logWarning("update entity state");
    }
    return ok;
}

bool deleteCommand(VOZUVIRemoteService *self, const Target &target)
{
    const std::string name = relativeName(self, target.name);
    const bool ok = VOZUVIRemoteService_deleteEntity(self, name.c_str()) != 0;
    if (!ok) {
        logWarning("delete entity");
    }
    return ok;
}

// UPDATE with a custom method on the element itself.
bool customMethodCommand(VOZUVIRemoteService *self, const Target &target, const char **replyText)
{
    // An unknown method is refused before the lookup, so the error names the method even if the
    // element does not exist either.
    if (target.method == VOZUVI_CUSTOM_METHOD_OTHER) {
        logError2("unsupported custom method with name=", target.methodName.c_str());
        return false;
    }
    const std::string name = relativeName(self, target.name);
    QELXMLUTILSObject *element = nullptr;
    DDS_Long kind = QEL_ROUTING_SERVICE_ENTITY_KIND_ANY;
    if (!VOZUVIService_findEntity(self->service, &element, &kind, name.c_str())) {
        logError2("find XML entity ", target.name.c_str());
        return false;
    }
    bool ok = false;
    switch (target.method) {
    case VOZUVI_CUSTOM_METHOD_ANNOUNCE:
    case VOZUVI_CUSTOM_METHOD_SAVE:
        // announce and save concern the service as a whole, so any other kind of element is
        // refused. The break leaves ok false, and the reply is built from the logged error.
        if (kind != QEL_ROUTING_SERVICE_ENTITY_KIND_SERVICE) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "unsupported resource");
            break;
        }
        // announce only gives its name back as the reply text, changing nothing; that is why
        // dispatch counts it as a reading command.
        if (target.method == VOZUVI_CUSTOM_METHOD_ANNOUNCE) {
            *replyText = "announce";
            ok = true;
        } else {
            ok = VOZUVIRemoteService_saveConfiguration(self) != 0;
            if (!ok) {
                logError("save configuration");
            }
        }
        break;
    // The method is add_peer or remove_peer here: NONE is kept away by dispatch, OTHER was refused
    // above, and the other two have their own cases. Each path through this branch ends with ok
    // false.
    default: {
        const bool add = target.method == VOZUVI_CUSTOM_METHOD_ADD_PEER;
        if (kind != QEL_ROUTING_SERVICE_ENTITY_KIND_CONNECTION) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "unsupported resource");
            break;
        }
        const char *tag = QELXMLUTILSObject_getTagName(element);
        if (tag == nullptr || std::strcmp(tag, "participant") != 0) {
            logError("entity is not a Participant");
        } else {
            // The platform's participants take no peers at run time.
            logError(add ? "add peer in participant" : "remove peer in participant");
        }
        logWarning(add ? "add peer" : "remove peer");
        break;
    }
    }
    if (!ok) {
        logWarning("handle custom method");
    }
    return ok;
}

#ifdef OSPREL_WITH_CONFIG
// The file a save writes: `path` with every symbolic link followed (a relative link from the
// directory that holds it). A link that leads nowhere yet names the file to create. False (logged)
// when a link cannot be read or there are too many of them.
bool resolveSaveTarget(const std::string &path, std::string *target)
{
    std::string current = path;
    // Each round looks at one path, so a chain of 40 links is still followed: the round with links
    // at 40 sees the final file. A 41st link ends the loop with the error, which also stops a link
    // that leads to itself.
    for (int links = 0; links <= 40; ++links) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            // Missing or not a link: the rename puts the file there (or reports what is wrong).
            *target = current;
            return true;
        }
        // One byte more than the link's length lets a complete read be recognised: for a length of
        // 10 the buffer has 11, and a result of 10 proves that nothing was cut. Where no size is
        // reported, 256 bytes are tried.
        std::string destination(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = 0;
        // readlink cuts a long result without an error, so a completely filled buffer may be
        // incomplete; it is doubled and the link read again, for instance if the link was changed
        // after lstat.
        while ((n = readlink(current.c_str(), destination.data(), destination.size())) >= 0 &&
               static_cast<size_t>(n) == destination.size()) {
            destination.resize(destination.size() * 2);
        }
        if (n < 0) {
            logError2("read symbolic link ", (current + ": " + std::strerror(errno)).c_str());
            return false;
        }
        destination.resize(static_cast<size_t>(n));
        if (destination.empty() || destination[0] != '/') {
            const size_t slash = current.rfind('/');
            destination = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + destination;
        }
        current = destination;
    }
    logError2("follow symbolic links of ", (path + ": too many levels of symbolic links").c_str());
    return false;
}

// Creates a new file with an unpredictable name beside `target` (mode 0666 less the umask, as
// any new file of the process); its descriptor, or -1 with errno set.
int createTemporaryBeside(const std::string &target, std::string *temporary)
{
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    // More attempts are made just for a name that already exists. Any other error returns at once
    // with the errno of open, which the caller puts into its message.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = target + ".";
        for (int i = 0; i < 8; ++i) {
            // sizeof counts the terminator of the array, so the minus one leaves the 36 usable
            // characters and keeps a zero byte out of the name.
            name += digits[random() % (sizeof digits - 1)];
        }
        // O_EXCL makes the call fail if the name exists, even as a symbolic link, so a descriptor
        // returned here belongs to a file this call created. O_CLOEXEC keeps it from programs the
        // process starts.
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            *temporary = name;
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// The new file takes the mode of the file it replaces, and its owner and group where the process
// may give them (the group alone otherwise); a new file keeps the mode it was created with.
void keepModeAndOwner(int fd, const std::string &target)
{
    struct stat old;
    // With no old file, or with something that is not a regular file, there is nothing to take
    // over. Failures further down do not stop the save.
    if (stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
        return;
    }
    // Owner first: a change of owner clears the set-user-ID and set-group-ID bits.
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        (void)fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    // The mask 07777 keeps the permission bits with set-user-ID, set-group-ID and sticky, and
    // drops the file type bits that st_mode also holds.
    if (fchmod(fd, old.st_mode & 07777) != 0) {
        logWarning(("keep the mode of " + target + ": " + std::strerror(errno)).c_str());
    }
}
#endif

// Returns false so that dispatch can log and leave in a single statement.
bool unsupported()
{
    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "unsupported resource");
    return false;
}

// The request's action as the integer that came from the wire: it may hold a value outside the
// enumeration, which is never loaded as the enumeration type.
int actionOf(const QEL_Service_Admin_CommandRequest *request)
{
    int action = 0;
    static_assert(sizeof request->action == sizeof action, "actions are 32-bit enumerations");
    std::memcpy(&action, &request->action, sizeof action);
    return action;
}

// Runs the request's command (its action read by actionOf); true on success with *replyText (may
// stay null) for the reply.
bool dispatch(VOZUVIRemoteService *self, bool remote, QEL_Service_Admin_CommandReply *reply,
              const QEL_Service_Admin_CommandRequest *request, int action, const Target &target,
              const char **replyText, bool *replySet)
{
    VOZUVIService *service = self->service;
    const int sub = target.subResource;
    // The range test needs CREATE to be the lowest action and DELETE the highest. It also lets the
    // default branch of the switch below stand for DELETE.
    if (action < QEL_Service_Admin_CREATE_ACTION || action > QEL_Service_Admin_DELETE_ACTION) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s,
                        ("unknown command action=" + std::to_string(action)).c_str());
        return false;
    }
    // GET and announce are the commands that change nothing; everything else, save included,
    // counts as writing for the access control.
    const bool reading = action == QEL_Service_Admin_GET_ACTION ||
                         (action == QEL_Service_Admin_UPDATE_ACTION && sub == VOZUVI_SUBRESOURCE_SELF &&
                          target.method == VOZUVI_CUSTOM_METHOD_ANNOUNCE);
    // Tested before the loaded state and before any command runs. In-process requests skip it.
    if (remote && !QEL_Veltrox_AccessControl_allows_command(&self->accessControl.control,
                                                            reading ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, QEL_VELTROX_ACCESS_CONTROL_READ_ONLY_TEXT);
        return false;
    }
    // While nothing is loaded, the one command that makes sense is the load itself. This test also
    // lets the commands below use the configuration without checking for it.
    if (!(action == QEL_Service_Admin_CREATE_ACTION && sub == VOZUVI_SUBRESOURCE_CONFIG) &&
        !service->configurationLoaded) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "service is unloaded");
        return false;
    }
    const char *stringBody = request->string_body != nullptr ? request->string_body : "";
    // Set by commands that alter the loaded configuration, which may then have to be saved. An
    // unload leaves it false because no configuration remains, and custom methods do too, since
    // save has already written the file.
    bool changed = false;
    bool ok = false;
    switch (action) {
    case QEL_Service_Admin_CREATE_ACTION:
        if (sub == VOZUVI_SUBRESOURCE_SELF) {
            ok = createCommand(self, remote, target, parseBody(stringBody));
            *replyText = "entity created OK";
            changed = true;
            break;
        }
        if (sub != VOZUVI_SUBRESOURCE_CONFIG) {
            return unsupported();
        }
        ok = loadCommand(self, remote, target, parseBody(stringBody));
        *replyText = "entity created OK";
        changed = true;
        break;
    case QEL_Service_Admin_GET_ACTION:
        // The element itself and "config" give the same answer: the whole document, whatever name
        // the target holds.
        if (sub != VOZUVI_SUBRESOURCE_SELF && sub != VOZUVI_SUBRESOURCE_CONFIG) {
            return unsupported();
        }
        // The document is already in the reply's body. replySet keeps execute from overwriting it
        // with a fixed text.
        ok = getConfigurationCommand(self, reply);
        *replySet = true;
        break;
    case QEL_Service_Admin_UPDATE_ACTION:
        // A custom method is tested first, since its target is also the element itself and would
        // otherwise be taken for an ordinary update. With a sub-resource such as "state" the
        // method is not looked at.
        if (sub == VOZUVI_SUBRESOURCE_SELF && target.method != VOZUVI_CUSTOM_METHOD_NONE) {
            ok = customMethodCommand(self, target, replyText);
            break;
        }
        if (sub == VOZUVI_SUBRESOURCE_SELF) {
            ok = updateCommand(self, remote, target, parseBody(stringBody));
        } else if (sub == VOZUVI_SUBRESOURCE_STATE) {
            ok = stateCommand(self, target, request);
        } else {
            return unsupported();
        }
        *replyText = "entity updated OK";
        changed = true;
        break;
    default:
        if (sub == VOZUVI_SUBRESOURCE_SELF) {
            ok = deleteCommand(self, target);
            *replyText = "entity deleted OK";
            changed = true;
            break;
        }
        if (sub != VOZUVI_SUBRESOURCE_CONFIG) {
            return unsupported();
        }
        ok = unloadCommand(self);
        *replyText = "entity deleted OK";
        break;
    }
    if (!ok) {
        return false;
    }
#ifdef OSPREL_WITH_CONFIG
    // The configuration is read after the command, because a load replaces it and the new one's
    // saveOnUpdate is what counts. A failed save is a warning and the command still succeeds, as
    // its change is already in effect.
    if (changed && service->configuration != nullptr && configurationOf(self)->administration.saveOnUpdate &&
        !VOZUVIRemoteService_saveConfiguration(self)) {
        logWarning("save configuration");
    }
#else
    (void)changed;
#endif
    return true;
}

// While a command runs, log lines carry the service's resource (empty while no configuration is
// loaded) and "REMOTE <action>" when the service logs activity contexts.
class CommandActivity {
public:
    // The setting is read once and remembered, so the destructor leaves exactly what the
    // constructor entered, even if the command changes the setting in between.
    CommandActivity(VOZUVIService *service, int action)
        : pushed_(service->context.activityContextEnabled != 0)
    {
        if (!pushed_) {
            return;
        }
        const char *resource = nullptr;
        // During a load from the unloaded state there is no configuration, so the resource stays
        // null and is entered as an empty text.
        if (service->configuration != nullptr) {
            resource = VOZUVIServiceAdvlog_getResourceFormatKind() == 0
                           ? RODIDAVEResourceIdentifier_to_string(&service->resourceId)
                           : RODIDAVEResourceIdentifier_get_fully_qualified_name(&service->resourceId);
        }
        QELOsapiActivityContext_enterResourceAndVerb(resource != nullptr ? resource : "", verb(action));
    }
    ~CommandActivity()
    {
        if (pushed_) {
            // Two entries are left because the constructor entered two, the resource and the verb.
            QELOsapiActivityContext_leave(2);
        }
    }
    // A copy would leave the same two entries a second time, so copying is ruled out.
    CommandActivity(const CommandActivity &) = delete;
    CommandActivity &operator=(const CommandActivity &) = delete;

private:
    static const char *verb(int action)
    {
        switch (action) {
        case QEL_Service_Admin_CREATE_ACTION:
            return "REMOTE CREATE";
        case QEL_Service_Admin_GET_ACTION:
            return "REMOTE GET";
        case QEL_Service_Admin_UPDATE_ACTION:
            return "REMOTE UPDATE";
        case QEL_Service_Admin_DELETE_ACTION:
            return "REMOTE DELETE";
        // The object is created before dispatch tests the action's range, so a value outside the
        // enumeration can arrive here.
        default:
            return "REMOTE COMMAND";
        }
    }
    bool pushed_;
};

}  // namespace

extern "C" {

VOZUVIRemoteService *VOZUVIRemoteService_new(VOZUVIService *service)
{
    if (service == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "service");
        return nullptr;
    }
    auto *self = new (std::nothrow) VOZUVIRemoteService();
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                        static_cast<int>(sizeof(VOZUVIRemoteService)));
        return nullptr;
    }
    self->service = service;
    // Starts from the service's own settings. A loaded configuration then replaces the size, while
    // trimming is on if either of the two asks for it.
    DDS_Long minSize = service->administration.sampleBufferMinSize;
    self->trimToSize = service->administration.sampleBufferTrimToSize != 0;
#ifdef OSPREL_WITH_CONFIG
    if (service->configuration != nullptr) {
        const VOZUVICfgFileAdministration &administration = configurationOf(self)->administration;
        minSize = administration.sampleBufferMinSize;
        self->trimToSize = self->trimToSize || administration.sampleBufferTrimToSize;
        rememberAdministration(self, &administration);
    }
#endif
    self->sampleBufferMinSize = minSize;
    DDS_Long capacity = minSize;
    // A size of 1000 gives buffers of 1001 bytes with the terminator. A negative size or one at
    // the limit or above gets exactly VOZUVI_REMOTE_SERVICE_PREALLOCATED_MAX bytes; longer replies
    // then use the large buffer.
    if (minSize < 0 || minSize >= VOZUVI_REMOTE_SERVICE_PREALLOCATED_MAX) {
        VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s,
                       "sample_buffer_min_size is larger than 1 MiB: 1 MiB is preallocated for replies");
        capacity = VOZUVI_REMOTE_SERVICE_PREALLOCATED_MAX - 1;
    }
    // On failure deleting the object is enough here, because initializeBuffers has undone its own
    // work. The second call below must also give back the first pair.
    if (!initializeBuffers(self->admin, capacity + 1)) {
        delete self;
        return nullptr;
    }
    if (!initializeBuffers(self->inProcess, capacity + 1)) {
        finalizeBuffers(self->admin);
        delete self;
        return nullptr;
    }
    if (!RODIDAVEResourceIdentifier_initialize(&self->resourceId, nullptr)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "resource identifier");
        VOZUVIRemoteService_delete(self);
        return nullptr;
    }
    return self;
}

// Null is accepted. No command may be running and no thread may hold or wait for the in-process
// reply, because nothing here waits for them before the object goes.
void VOZUVIRemoteService_delete(VOZUVIRemoteService *self)
{
    if (self == nullptr) {
        return;
    }
    finalizeBuffers(self->admin);
    finalizeBuffers(self->inProcess);
    RODIDAVEResourceIdentifier_finalize(&self->resourceId);
    delete self;
}

DDS_Boolean VOZUVIRemoteService_execute(VOZUVIRemoteService *self, DDS_Boolean remote,
                                        QEL_Service_Admin_CommandReply *reply, DDS_Boolean *handled,
                                        const QEL_Service_Admin_CommandRequest *request)
{
    // Set before the parameter checks, so each early return leaves a defined value behind.
    if (handled != nullptr) {
        *handled = DDS_BOOLEAN_FALSE;
    }
    if (self == nullptr || reply == nullptr || request == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "command");
        return DDS_BOOLEAN_FALSE;
    }
    // Empties this thread's record of errors, so that setErrorOutcome later finds those of this
    // command alone.
    ADVLOGLogger_emptyMessageInfoQueue();
    const int action = actionOf(request);
    // Must live until the function returns: it labels the log lines of the whole command,
    // including those written while the reply is built.
    const CommandActivity activity(self->service, action);
    const char *resource = request->resource_identifier != nullptr ? request->resource_identifier : "";
    VOZUVILog_local(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_ss, "\n\tresource_id=", resource);
    VOZUVIServiceContext &context = self->service->context;
    reply->retcode = QEL_Service_Admin_OK_RETCODE;
    reply->native_retcode = 0;
    // Commands run one at a time within this area, which protects the shared parse object and the
    // configuration. Without it nothing is resolved or run, and the reply reports the failed lock.
    if (!VOZUVIConcurrency_enterExclusiveArea(context.concurrency, context.serviceEa)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "Service EA.");
        setErrorOutcome(self, reply);
        ADVLOGLogger_emptyMessageInfoQueue();
        return DDS_BOOLEAN_FALSE;
    }
    bool ok = false;
    bool isHandled = false;
    Target target;
    Resolution resolution = Resolution::Accepted;
    // A leading separator marks the path form; any other text, the empty one included, is taken as
    // an element name.
    if (resource[0] == RODIDAVE_RESOURCE_IDENTIFIER_SEPARATOR_CHAR) {
        resolution = resolvePath(self, resource, &target);
    } else {
        resolveName(resource, request, &target);
    }
    const char *replyText = nullptr;
    bool replySet = false;
    if (resolution == Resolution::Accepted) {
        // Set before the command runs, so a command that fails still counts as handled: it was
        // meant for this service. A resolution error leaves it false.
        isHandled = true;
        ok = dispatch(self, remote != 0, reply, request, action, target, &replyText, &replySet);
    } else if (resolution == Resolution::NotForUs) {
        ok = true;
    }
    // Left on every way through the command, since no return stands between entering and here. A
    // failed unlock turns a successful command into an error.
    if (!VOZUVIConcurrency_leaveExclusiveArea(context.concurrency, context.serviceEa)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "Service EA.");
        ok = false;
    }
    if (ok && !replySet) {
        // A reply without text of its own never carries an earlier reply's.
        ok = setReplyText(self, reply, replyText != nullptr ? replyText : "");
    }
    if (ok) {
        reply->retcode = QEL_Service_Admin_OK_RETCODE;
    } else {
        // Replaces whatever the command may have put into the reply, so a failed GET does not
        // return part of a document.
        setErrorOutcome(self, reply);
    }
    // The errors are now in the reply; emptying the queue keeps them from being reported again by
    // later work on this thread.
    ADVLOGLogger_emptyMessageInfoQueue();
    if (handled != nullptr) {
        *handled = isHandled ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean VOZUVIRemoteService_setAccessControl(VOZUVIRemoteService *self, const QEL_Veltrox_AccessControl *control)
{
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // Copied into a temporary first, so a failed copy leaves the access control in force
    // unchanged. A null control stores a freshly initialized record.
    AccessControlRecord record;
    if (control != nullptr && !QEL_Veltrox_AccessControl_copy(&record.control, control)) {
        logError("set access control");
        return DDS_BOOLEAN_FALSE;
    }
    self->accessControl = record;
    return DDS_BOOLEAN_TRUE;
}

const QEL_Veltrox_AccessControl *VOZUVIRemoteService_getAccessControl(const VOZUVIRemoteService *self)
{
    return self != nullptr ? &self->accessControl.control : nullptr;
}

VOZUVIService *VOZUVIRemoteService_getService(VOZUVIRemoteService *self)
{
    return self != nullptr ? self->service : nullptr;
}

// The reply and its body stay owned by this object: the caller hands it to execute and then to
// rewindReply, and must not finalize it.
QEL_Service_Admin_CommandReply *VOZUVIRemoteService_getAdminReply(VOZUVIRemoteService *self)
{
    return self != nullptr ? &self->admin.reply : nullptr;
}

// A reply that is neither of the two held here is left untouched, since its body is the caller's
// to free.
void VOZUVIRemoteService_rewindReply(VOZUVIRemoteService *self, QEL_Service_Admin_CommandReply *reply)
{
    if (self == nullptr) {
        return;
    }
    ReplyBuffers *buffers = buffersOf(self, reply);
    if (buffers != nullptr) {
        rewind(self, *buffers);
    }
}

QEL_Service_Admin_CommandReply *VOZUVIRemoteService_acquireInProcessReply(VOZUVIRemoteService *self)
{
    if (self == nullptr) {
        return nullptr;
    }
    std::unique_lock<std::mutex> lock(self->inProcessMutex);
    // A thread that still holds the reply would wait for itself without end, so it gets an error
    // and null instead of blocking.
    if (self->inProcessHeld && self->inProcessHolder == std::this_thread::get_id()) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s,
                        "the reply of the previous command was not returned");
        return nullptr;
    }
    // Other threads wait here until the reply is returned. The condition is tested again on each
    // wake-up, so a spurious one does not hand the reply to two threads.
    self->inProcessFree.wait(lock, [self] { return !self->inProcessHeld; });
    self->inProcessHeld = true;
    self->inProcessHolder = std::this_thread::get_id();
    return &self->inProcess.reply;
}

DDS_Boolean VOZUVIRemoteService_releaseInProcessReply(VOZUVIRemoteService *self, QEL_Service_Admin_CommandReply *reply)
{
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    std::lock_guard<std::mutex> lock(self->inProcessMutex);
    // Refuses a foreign reply and a second release; otherwise the reply could be marked free while
    // another thread is using it.
    if (reply != &self->inProcess.reply || !self->inProcessHeld) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "reply");
        return DDS_BOOLEAN_FALSE;
    }
    // Done under the mutex and before the reply is marked free, so the next holder finds the body
    // back in the preallocated buffer. Texts read from the reply are not valid after this.
    rewind(self, self->inProcess);
    self->inProcessHeld = false;
    // There is a single reply to give, so waking one waiting thread is enough.
    self->inProcessFree.notify_one();
    return DDS_BOOLEAN_TRUE;
}

// With a null buffer it measures: *length receives the number of characters without the
// terminator. With a buffer, *length is read as its capacity including the terminator and is not
// changed.
DDS_Boolean VOZUVIRemoteService_getConfiguration(VOZUVIRemoteService *self, DDS_UnsignedLong *length, char *buffer)
{
#ifdef OSPREL_WITH_CONFIG
    VOZUVICfgFileParser *parser = self != nullptr ? self->service->parser : nullptr;
    if (parser == nullptr || length == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!lockDom(parser)) {
        return DDS_BOOLEAN_FALSE;
    }
    QELXMLSaveContext context = QELXMLSaveContext_INITIALIZER;
    // Without a buffer the context keeps its initial values, and the same walk just counts the
    // characters.
    if (buffer != nullptr) {
        context.buffer = buffer;
        context.capacity = *length;
    }
    QELXMLSaveContext_initialize(&context);
    writeDocument(parser, &context, Walk::Get);
    bool ok = !context.error;
    if (buffer == nullptr) {
        *length = context.length;
        ok = ok && context.length > 0;
    } else {
        // The strict comparison leaves room for the terminator: 500 characters pass with a
        // capacity of 501 but not with 500.
        ok = ok && *length > 0 && context.length < *length;
    }
    if (!unlockDom(parser)) {
        ok = false;
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
#else
    (void)self;
    (void)length;
    (void)buffer;
    return DDS_BOOLEAN_FALSE;
#endif
}

DDS_Boolean VOZUVIRemoteService_saveConfiguration(VOZUVIRemoteService *self)
{
#ifdef OSPREL_WITH_CONFIG
    if (self == nullptr || self->service->configuration == nullptr || self->service->parser == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "save path not configured");
        return DDS_BOOLEAN_FALSE;
    }
    // The path may carry a scheme like a request body does, so the content behind the scheme is
    // what counts. A scheme with nothing after it is treated as not configured.
    const char *savePath = configurationOf(self)->administration.savePath;
    if (savePath == nullptr || QEL_RoutingServiceAdminSupport_get_body_content(savePath)[0] == '\0') {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "save path not configured");
        return DDS_BOOLEAN_FALSE;
    }
    // A symbolic link is written through: the file it leads to is replaced, the link stays.
    std::string target;
    if (!resolveSaveTarget(QEL_RoutingServiceAdminSupport_get_body_content(savePath), &target)) {
        return DDS_BOOLEAN_FALSE;
    }
    // An exclusively created, unpredictably named file beside the target: the rename over the
    // target stays on one file system and never replaces a file someone else placed there.
    std::string temporary;
    const int fd = createTemporaryBeside(target, &temporary);
    if (fd < 0) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_ss, "create temporary file for ",
                        (target + ": " + std::strerror(errno)).c_str());
        return DDS_BOOLEAN_FALSE;
    }
    // Applied through the descriptor while the file still has its temporary name, so the target
    // does not appear with the wrong mode or owner after the rename.
    keepModeAndOwner(fd, target);
    FILE *file = fdopen(fd, "wb");
    if (file == nullptr) {
        // The stream takes over the descriptor only if fdopen succeeds, so here it must be closed
        // directly. Later paths close it through fclose, and closing it twice could hit an
        // unrelated file.
        close(fd);
        unlink(temporary.c_str());
        logError2("open file ", temporary.c_str());
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVICfgFileParser *parser = self->service->parser;
    // Held just for the walk over the document and given back before the flush, so that slow disk
    // writes do not block other users of the DOM.
    if (!lockDom(parser)) {
        fclose(file);
        unlink(temporary.c_str());
        return DDS_BOOLEAN_FALSE;
    }
    QELXMLSaveContext context = QELXMLSaveContext_INITIALIZER;
    // With a stream instead of a buffer the walk writes straight to the file, so no measuring pass
    // is needed.
    context.fout = file;
    QELXMLSaveContext_initialize(&context);
    writeDocument(parser, &context, Walk::Save);
    bool ok = !context.error;
    if (!ok) {
        logError("save configuration in file");
    }
    unlockDom(parser);
    // fflush hands the stream's buffer to the system and fsync then asks for it to reach the disk,
    // so the order matters. Both come before the rename, so the target's name is not given to a
    // file whose contents are still to be written.
    if (ok && (fflush(file) != 0 || fsync(fileno(file)) != 0)) {
        logError2("write file ", (temporary + ": " + std::strerror(errno)).c_str());
        ok = false;
    }
    // fclose stands first in the condition, so the file is closed even after an earlier error. Its
    // own failure is logged just when nothing failed before.
    if (fclose(file) != 0 && ok) {
        logError2("close file ", (temporary + ": " + std::strerror(errno)).c_str());
        ok = false;
    }
    // The old file stays in place until the rename replaces it in one step.
    if (ok && rename(temporary.c_str(), target.c_str()) != 0) {
        logError2("rename file with name=", (temporary + ": " + std::strerror(errno)).c_str());
        ok = false;
    }
    // Each failure since the stream was opened ends here, a failed rename included, so no
    // temporary file stays beside the target.
    if (!ok) {
        unlink(temporary.c_str());
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
#else
    (void)self;
    return DDS_BOOLEAN_FALSE;
#endif
}

// ---- What the engine calls ----------------------------------------------------------------------

DDS_Boolean VOZUVIRemoteService_executeCommandI(VOZUVIRemoteService *remoteService, DDS_Long *status, void **reply,
                                                const QEL_Service_Admin_CommandRequest *request, void *)
{
    // status is optional and starts at 0, so it has a defined value when the parameters are
    // refused or no reply can be had.
    if (status != nullptr) {
        *status = 0;
    }
    if (remoteService == nullptr || reply == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "remote service");
        return DDS_BOOLEAN_FALSE;
    }
    // A reply of the caller is filled as it is; otherwise the in-process reply is held until the
    // caller returns it.
    auto *target = static_cast<QEL_Service_Admin_CommandReply *>(*reply);
    // Once acquired, the reply is handed out through *reply even if the command then fails. The
    // caller must return it in both cases, or its own next call is refused and other threads wait.
    if (target == nullptr) {
        target = VOZUVIRemoteService_acquireInProcessReply(remoteService);
        if (target == nullptr) {
            return DDS_BOOLEAN_FALSE;
        }
        *reply = target;
    }
    DDS_Boolean handled = DDS_BOOLEAN_FALSE;
    // Passed as not remote, so neither the access control nor the comparison of administration
    // settings applies to commands from the process itself.
    const DDS_Boolean ok = VOZUVIRemoteService_execute(remoteService, DDS_BOOLEAN_FALSE, target, &handled, request);
    // Says whether the resource was meant for this service, which is separate from the return
    // value: a failed command gives 1 with false, a resource of another service gives 0 with true.
    if (status != nullptr) {
        *status = handled;
    }
    return ok;
}

}  // extern "C"
