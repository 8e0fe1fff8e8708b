/*
 * Turns an HTTP request into one operation on a named resource. handle_request lets the resource's
 * parse_uri cut the path into an EntityName, selects an operation from a table, checks size,
 * origin and permission, and only then reads the body and dispatches. Resources override the
 * operations they support, and the versions here refuse the rest. Parsing must come first, because
 * selection and the permission check depend on the parsed name. Errors travel as exceptions up to
 * handle_request, which turns them into error responses and lets none out.
 */
#include "rest_api/RequestHandler.hpp"

#include <cstring>
#include <string>

#include "log/LoggerDevice.hpp"
#include "service/ServiceProperty.hpp"
#include "utils/Escape.hpp"
#include "utils/Log.hpp"
#include "vesk/dds/xml_application.h"

namespace qel::tamsel::rest {

RequestHandler::~RequestHandler() = default;

// Skips offset characters of fixed path text without comparing them, then cuts the next segment
// out in place. With offset 5, "/abc/Foo/x" gives "Foo" and leaves the cursor on "x", so the next
// offset counts from after the slash. Null means the path has ended, and the cursor stays null for
// later calls. The result points into the caller's buffer, which must be writable and outlive it.
char *RequestHandler::parse_entity_name(char *&cursor, std::size_t offset)
{
    // A length equal to the offset means that only the fixed text is left, which counts as no
    // name.
    if (cursor == nullptr || std::strlen(cursor) <= offset) {
        cursor = nullptr;
        return nullptr;
    }
    char *name = cursor + offset;
    char *slash = std::strchr(name, '/');
    if (slash == nullptr) {
        cursor = nullptr;
    } else {
        *slash = '\0';
        cursor = slash + 1;
    }
    return name;
}

// Decodes percent escapes: "%41" becomes 4 * 16 + 1 = 65, the letter A. Malformed escapes are
// copied unchanged, and a plus sign stays a plus sign. Decoded text is not decoded again, so
// "%2541" ends as "%41".
std::string RequestHandler::decode_path_segment(const char *segment)
{
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string name;
    for (const char *p = segment; *p != '\0'; ++p) {
        const int high = *p == '%' ? hex(p[1]) : -1;
        // Read only when the first digit is valid, so an escape cut off by the end of the string
        // never reads past the terminator.
        const int low = high >= 0 ? hex(p[2]) : -1;
        // "%00" would cut the name short wherever it is passed on as a C string: kept as it is.
        if (low >= 0 && (high | low) != 0) {
            name += static_cast<char>(high * 16 + low);
            // Skips the two digits; the loop's own step skips the percent sign.
            p += 2;
        } else {
            name += *p;
        }
    }
    return name;
}

// Appends one name per offset, preceded by the configuration name if there is one. A missing
// middle group is added as an empty name so that later ones keep their level. A missing last group
// is left out when last_optional is set, which is how a collection differs from an entity.
void RequestHandler::parse_groups(EntityName &name, char *&cursor, const std::string *cfg_name,
                                  std::initializer_list<std::size_t> offsets, bool last_optional)
{
    // Takes level 0 and moves the path's names up by one. Types, domain libraries and QoS
    // resources pass null, so their first path name is level 0.
    if (cfg_name != nullptr) {
        name.add_name(*cfg_name);
    }
    std::size_t remaining = offsets.size();
    for (std::size_t group_offset : offsets) {
        const char *group = parse_entity_name(cursor, group_offset);
        // Counted down before the test below, so zero marks the last group.
        --remaining;
        if (group != nullptr) {
            // Decoding comes after splitting, so an escaped slash, "%2F", becomes part of the name
            // instead of separating two.
            name.add_name(decode_path_segment(group));
        } else if (remaining > 0 || !last_optional) {
            name.add_name("");
        }
    }
}

void DdsHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &)
{
    // The segment's text is ignored: anything after the root prefix yields the one fixed name.
    if (parse_entity_name(cursor, offset::ROOT) != nullptr) {
        name.add_name("dds");
    }
}

void TypesHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &)
{
    parse_groups(name, cursor, nullptr, {offset::TYPE});
}

void DomainLibraryHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &)
{
    parse_groups(name, cursor, nullptr, {offset::DOMAIN_LIBRARY});
}

void QosLibraryHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &)
{
    parse_groups(name, cursor, nullptr, {offset::QOS_LIBRARY});
}

void QosProfileHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &)
{
    // For a path with only a library this adds a single name, leaving the profile level unfilled.
    parse_groups(name, cursor, nullptr, {offset::QOS_LIBRARY, offset::QOS_PROFILE});
}

void ApplicationHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &cfg)
{
    parse_groups(name, cursor, &cfg, {offset::APPLICATION});
}

void DomainParticipantHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &cfg)
{
    // With configuration "cfg" and a path that stops after application "App", the names are "cfg"
    // and "App"; level 2 is unfilled and the request addresses the participant collection.
    parse_groups(name, cursor, &cfg, {offset::APPLICATION, offset::PARTICIPANT});
}

void PublisherHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &cfg)
{
    parse_groups(name, cursor, &cfg, {offset::APPLICATION, offset::PARTICIPANT, offset::PUBLISHER});
}

void SubscriberHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &cfg)
{
    parse_groups(name, cursor, &cfg, {offset::APPLICATION, offset::PARTICIPANT, offset::SUBSCRIBER});
}

void TopicHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &cfg)
{
    parse_groups(name, cursor, &cfg, {offset::APPLICATION, offset::PARTICIPANT, offset::TOPIC});
}

void RegisteredTypeHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &cfg)
{
    parse_groups(name, cursor, &cfg, {offset::APPLICATION, offset::PARTICIPANT, offset::REGISTERED_TYPE});
}

void BuiltinSubscriberHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &cfg)
{
    parse_groups(name, cursor, &cfg, {offset::APPLICATION, offset::PARTICIPANT, offset::BUILTIN_SUBSCRIBER});
}

void DataWriterHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &cfg)
{
    parse_groups(name, cursor, &cfg,
                 {offset::APPLICATION, offset::PARTICIPANT, offset::PUBLISHER, offset::DATA_WRITER});
}

void DataReaderHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &cfg)
{
    parse_groups(name, cursor, &cfg,
                 {offset::APPLICATION, offset::PARTICIPANT, offset::SUBSCRIBER, offset::DATA_READER});
}

void BuiltinDataReaderHandler::parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &cfg)
{
    parse_groups(name, cursor, &cfg,
                 {offset::APPLICATION, offset::PARTICIPANT, offset::BUILTIN_SUBSCRIBER,
                  offset::BUILTIN_DATA_READER});
}

void InstanceManagerHandler::parse_uri(EntityName &name, std::string &custom_operation, char *&cursor,
                                       const std::string &cfg)
{
    // The writer's name is always present in a path routed here; the instance method follows.
    parse_groups(name, cursor, &cfg,
                 {offset::APPLICATION, offset::PARTICIPANT, offset::PUBLISHER, offset::DATA_WRITER}, false);
    // If the path ended with the writer's name, the cursor is null by now and custom_operation
    // stays as it was, which handle_request reads as no custom method.
    const char *operation = parse_entity_name(cursor, offset::INSTANCE_METHOD);
    if (operation != nullptr) {
        custom_operation = decode_path_segment(operation);
    }
}

} // namespace qel::tamsel::rest

// ---- Request dispatch ----

namespace qel::tamsel::rest {

namespace {

constexpr const char *INVALID_OPERATION = "Invalid URL or operation";

// Indexed by method + 5 * has_custom_method + 10 * has_no_body + 20 * has_name.
constexpr RestOperation OPERATION_TABLE[40] = {
    // collection, body, no custom method
    REST_OPERATION_NONE, CREATE_OPERATION, REST_OPERATION_NONE, REST_OPERATION_NONE, REST_OPERATION_NONE,
    // collection, body, custom method
    REST_OPERATION_NONE, REST_OPERATION_NONE, REST_OPERATION_NONE, REST_OPERATION_NONE, REST_OPERATION_NONE,
    // collection, no body, no custom method
    REST_OPERATION_NONE, REST_OPERATION_NONE, REST_OPERATION_NONE, LIST_OPERATION, REST_OPERATION_NONE,
    // collection, no body, custom method
    REST_OPERATION_NONE, REST_OPERATION_NONE, REST_OPERATION_NONE, REST_OPERATION_NONE, REST_OPERATION_NONE,
    // entity, body, no custom method
    REST_OPERATION_NONE, WRITE_OPERATION, UPDATE_OPERATION, REST_OPERATION_NONE, REST_OPERATION_NONE,
    // entity, body, custom method
    REST_OPERATION_NONE, CUSTOM_OPERATION, REST_OPERATION_NONE, REST_OPERATION_NONE, REST_OPERATION_NONE,
    // entity, no body, no custom method
    REST_OPERATION_NONE, REST_OPERATION_NONE, ENABLE_OPERATION, READ_OPERATION, DELETE_OPERATION,
    // entity, no body, custom method
    REST_OPERATION_NONE, REST_OPERATION_NONE, REST_OPERATION_NONE, REST_OPERATION_NONE, REST_OPERATION_NONE};

// Shared by the default operations below, and marked noreturn because it does nothing but throw.
[[noreturn]] void refuse(RestOperation operation, const EntityName &name, const char *origin)
{
    throw Exception(INVALID_INPUT, INVALID_OPERATION,
                    RequestHandler::get_invalid_operation_message(operation, name), origin);
}

bool origin_admitted(const Request &request)
{
    // The qualifier is needed: inside this function the plain name finds the one-argument version
    // and hides the three-argument one.
    return rest::origin_admitted(request.get_header("Origin"), request.get_header("Host"),
                                 request.get_allowed_origin());
}

} // namespace

// Decides whether a request may come from a page of the given origin. A request without an Origin
// header is admitted. The allowed value is a single origin or "*", compared as a whole and not as
// a list.
bool origin_admitted(const char *origin, const char *host, const std::string &allowed)
{
    if (origin == nullptr || origin[0] == '\0') {
        return true;
    }
    if (!allowed.empty() && (allowed == "*" || allowed == origin)) {
        return true;
    }
    if (host == nullptr || host[0] == '\0') {
        return false;
    }
    return std::string("http://") + host == origin || std::string("https://") + host == origin;
}

RestOperation RequestHandler::select_operation(HttpMethod method, bool has_custom_method, bool has_no_body,
                                               bool has_name)
{
    // Keeps the index inside the table, whose 40 entries are 5 methods times 2 * 2 * 2 flags.
    if (method < 0 || method >= HTTP_METHOD_COUNT) {
        return REST_OPERATION_NONE;
    }
    // The flags count as 0 or 1. Method 3 without custom method, body or name gives 3 + 10 = 13,
    // LIST_OPERATION; with a name it gives 33, READ_OPERATION. A new method would change the
    // factors and the table together.
    return OPERATION_TABLE[method + 5 * has_custom_method + 10 * has_no_body + 20 * has_name];
}

std::string RequestHandler::get_invalid_operation_message(RestOperation operation, const EntityName &name)
{
    // The count is tested first because subtracting one from zero would wrap around.
    const std::string last = name.count() > 0 ? name.get_name(name.count() - 1) : std::string();
    return std::string(" Invalid ") + rest_operation_to_c_str(operation) + " on '" + last + "'";
}

// Reached when a resource does not override the operation that was selected; the same holds for
// the other defaults below.
void RequestHandler::create_operation(WebServer &, Connection &, const EntityName &name, const StringBuffer &)
{
    refuse(CREATE_OPERATION, name, "qel::tamsel::rest::RequestHandler::create_operation");
}

void RequestHandler::enable_operation(WebServer &, Connection &, const EntityName &name)
{
    refuse(ENABLE_OPERATION, name, "qel::tamsel::rest::RequestHandler::enable_operation");
}

void RequestHandler::update_operation(WebServer &, Connection &, const EntityName &name, const StringBuffer &)
{
    refuse(UPDATE_OPERATION, name, "qel::tamsel::rest::RequestHandler::update_operation");
}

void RequestHandler::delete_operation(WebServer &, Connection &, const EntityName &name)
{
    refuse(DELETE_OPERATION, name, "qel::tamsel::rest::RequestHandler::delete_operation");
}

void RequestHandler::list_operation(WebServer &, Connection &, const EntityName &name)
{
    refuse(LIST_OPERATION, name, "qel::tamsel::rest::RequestHandler::list_operation");
}

void RequestHandler::write_operation(WebServer &, Connection &, const EntityName &name, const StringBuffer &)
{
    refuse(WRITE_OPERATION, name, "qel::tamsel::rest::RequestHandler::write_operation");
}

void RequestHandler::read_operation(WebServer &, Connection &, const EntityName &name)
{
    refuse(READ_OPERATION, name, "qel::tamsel::rest::RequestHandler::read_operation");
}

void RequestHandler::custom_operation(WebServer &, Connection &, const EntityName &name, const std::string &,
                                      const StringBuffer &)
{
    refuse(CUSTOM_OPERATION, name, "qel::tamsel::rest::RequestHandler::custom_operation");
}

void RequestHandler::perform_rest_operation(WebServer &server, Connection &connection, RestOperation operation,
                                            HttpMethod method, const EntityName &name,
                                            const std::string &custom_operation, const StringBuffer &body)
{
    const char *relative = name.count() > 0 ? name.full_name().c_str() : "";
    // The name has been decoded and may hold a line break from "%0A", so it goes through
    // log_escape before it is logged.
    TAMSEL_LOG_LOCAL(&log::STATUS_sss, log::MODULE_NAME, "RestAPI",
                     ("'" + std::string(http_method_to_c_str(method)) + "' request resolved to '" +
                      rest_operation_to_c_str(operation) + "' on '" + log_escape(relative) + "'\n")
                         .c_str());
    switch (operation) {
    case CREATE_OPERATION: create_operation(server, connection, name, body); return;
    case DELETE_OPERATION: delete_operation(server, connection, name); return;
    case UPDATE_OPERATION: update_operation(server, connection, name, body); return;
    case ENABLE_OPERATION: enable_operation(server, connection, name); return;
    case LIST_OPERATION: list_operation(server, connection, name); return;
    case WRITE_OPERATION: write_operation(server, connection, name, body); return;
    case READ_OPERATION: read_operation(server, connection, name); return;
    // The explicit this is needed because the parameter custom_operation hides the method of the
    // same name.
    case CUSTOM_OPERATION: this->custom_operation(server, connection, name, custom_operation, body); return;
    case REST_OPERATION_NONE: break;
    }
    // Reached only for REST_OPERATION_NONE, since every other case returns.
    const std::string message = std::string(http_method_to_c_str(method)) + " on '" + name.full_name() +
                                "' with content length " +
                                (body.c_str()[0] == '\0' ? "equal to zero" : "greater than zero") +
                                " is an invalid operation";
    throw Exception(INVALID_INPUT, INVALID_OPERATION, message, "qel::tamsel::rest::RequestHandler::handle_request");
}

// Being noexcept, this function would end the process if an exception escaped, so both handlers
// below also guard the sending of the error response.
void RequestHandler::handle_request(WebServer &server, Connection &connection, const ServiceProperty &property,
                                    HttpMethod method) noexcept
{
    LoggerDevice *device = property.logger_device();
    // Remembers whether capture was really switched on, so that the end of the function switches
    // off only what was started here.
    const bool capturing = device != nullptr && device->enable_string_output_for_thread();
    try {
        Request &request = connection.get_http_request();
        const char *uri = request.get_uri();
        // A private copy, because parsing writes terminators into the path. A null URI becomes an
        // empty path.
        std::string path = uri != nullptr ? uri : "";
        // Logged before parse_uri, which cuts the path into pieces.
        TAMSEL_LOG_LOCAL(&log::STATUS_sss, log::MODULE_NAME, "RestAPI",
                         ("Received request '" + std::string(http_method_to_c_str(method)) + "' on '" +
                          log_escape(path) + "'\n")
                             .c_str());
        EntityName name;
        std::string custom;
        char *cursor = path.data();
        parse_uri(name, custom, cursor, property.cfgname());
        // An empty entry at the resource's own level means that the request addresses the
        // collection, not one entity.
        const bool has_name = !name.get_name(static_cast<std::size_t>(get_entity_level())).empty();
        const bool has_custom_method = !custom.empty();

        StringBuffer body;
        const std::size_t length = request.get_body_length();
        // A body of exactly the limit is accepted. This refusal is sent directly instead of
        // thrown, and control still reaches the capture cleanup at the end.
        if (length > property.max_body_size()) {
            // Refused before anything is allocated or read; civetweb drops the unread body.
            connection.send_error_response(413, ReturnCode::STR_VALUE[INVALID_INPUT], "Request body too large",
                                           "Request body of " + std::to_string(length) +
                                               " bytes exceeds the limit of " +
                                               std::to_string(property.max_body_size()) + " bytes");
        } else {
            // The origin and the key are checked before the body is read: a refused request
            // costs no more than its headers (civetweb drops the unread body with the connection).
            const RestOperation operation = select_operation(method, has_custom_method, length == 0, has_name);
            if (!origin_admitted(request)) {
                throw Exception(PERMISSIONS_ERROR, "Cross-origin request refused",
                                "qel::tamsel::rest::RequestHandler::handle_request");
            }
            // Without an access controller no permission check takes place. With one, a refusal
            // has to come as an exception, since no result is looked at; the check also runs for
            // REST_OPERATION_NONE, before that is rejected as invalid.
            if (AccessController *acl = property.acl(); acl != nullptr) {
                acl->check_permission(name.full_name().c_str(), rest_operation_to_c_str(operation),
                                      request.get_api_key());
            }
            if (length != 0) {
                request.get_body(body);
            }
            DDS_DomainParticipantFactory_create_worker_per_threadI(DDS_DomainParticipantFactory_get_instance(),
                                                                   "RequestHandlerWorker");
            perform_rest_operation(server, connection, operation, method, name, custom, body);
        }
    } catch (const Exception &e) {
        // Sending can fail as well; the failure is swallowed because nothing is left to report it
        // to.
        try {
            connection.send_error_exception_response(e);
        } catch (...) {
        }
    } catch (...) {
        try {
            connection.send_error_exception_response(
                Exception(GENERIC_SERVICE_ERROR, "Unknown exception.", "handle_request"));
        } catch (...) {
        }
    }
    // Runs on success and on failure alike, after any error response has been sent.
    if (capturing) {
        device->disable_string_output_for_thread();
    }
}

} // namespace qel::tamsel::rest
