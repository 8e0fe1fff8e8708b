// The service resource (shutdown, flush) and the state resource (start, stop, pause, resume) of
// every recording tool, and the engine commands they send in process.
#include <strings.h>

#include <cstring>
#include <vector>

#include "AdminObjects.hpp"
#include "ServiceCommonPlugin.hpp"
#include "qel/recording/config/XmlVozuviAdapter.hpp"
#include "qel/recording/service/Service.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/cpp2/core.hpp"
#include "vesk/xml/xmlutils.h"
#include "vozuvi/serviceLib/routing_service_admin.h"

namespace qel::recording::service {

using rodidave::ServiceException;

// ---- engine commands -----------------------------------------------------------------------------

EngineCommand::EngineCommand(QEL_RoutingService *engine, QEL_Service_Admin_CommandActionKind action)
    : engine_(engine), action_(action)
{
}

EngineCommand::~EngineCommand() = default;

// Sends one command and takes the reply from the same call. text_ holds the outcome of the latest
// run, so a caller that reuses the object must read text() before the next one. The request
// borrows the characters of resource and body, which must last until the call returns.
bool EngineCommand::run(const std::string &resource, const std::string &body)
{
    QEL_Service_Admin_CommandRequest request;
    std::memset(&request, 0, sizeof request);
    request.action = action_;
    request.resource_identifier = const_cast<char *>(resource.c_str());
    request.string_body = const_cast<char *>(body.c_str());
    DDS_OctetSeq_initialize(&request.octet_body);
    QEL_Service_Admin_CommandReply *reply = nullptr;
    QEL_RoutingService_execute_command(engine_, &reply, &request);
    if (reply == nullptr) {
        text_ = "no reply from the routing engine";
        return false;
    }
    const bool ok = reply->retcode == QEL_Service_Admin_OK_RETCODE;
    // The text has to be copied, and ok worked out, before the reply is given back to the engine;
    // reply must not be read after that.
    text_ = reply->string_body != nullptr ? reply->string_body : "";
    QEL_RoutingService_return_reply(engine_, reply);
    return ok;
}

// ---- the service resource ------------------------------------------------------------------------

namespace {

// Nests processor, property, value and element inside an element named by entity, so
// flush_body("route", 3) yields a route whose qel.recording.flush_count is 3. Nothing is escaped,
// so entity must be a valid XML element name.
std::string flush_body(const char *entity, uint64_t count)
{
    return std::string("<") + entity + "><processor><property><value><element><name>qel.recording.flush_count</name>"
                                       "<value>" +
           std::to_string(count) + "</value></element></value></property></processor></" + entity + ">";
}

std::string full_name_of(const QELXMLUTILSObject *element)
{
    char *name = QELXMLUTILSObject_getFullyQualifiedName(element);
    // Copied before the free, as this function has to release the name it was given. A null name
    // gives an empty text.
    const std::string text = name != nullptr ? name : "";
    DDS_String_free(name);
    return text;
}

}  // namespace

// Takes UPDATE for custom methods and DELETE for shutdown, and throws for the rest, which the
// caller of dispatch() turns into the error reply. An unsupported action is reported by name, an
// unknown one by number, since action_name() has no name for it.
void ServiceAdminObject::on_command(const QEL_Service_Admin_CommandRequest &request, const DDS_SampleInfo &info)
{
    const int action = action_of(request);
    switch (action) {
    case QEL_Service_Admin_UPDATE_ACTION:
        on_update_command(request, info);
        return;
    case QEL_Service_Admin_CREATE_ACTION:
    case QEL_Service_Admin_GET_ACTION:
        throw ServiceException("on_command", QEL_SERVICE_LOG_REMOTE_SERVICE_UNSUPPORTED_COMMAND_ss, action_name(action),
                               request.resource_identifier != nullptr ? request.resource_identifier : "");
    case QEL_Service_Admin_DELETE_ACTION: {
        QEL_RoutingService *engine = remote_service.engine();
        if (engine == nullptr) {
            throw ServiceException("on_command", QEL_SERVICE_LOG_REMOTE_SERVICE_COMMAND_FAILURE_s, "no routing engine");
        }
        // An empty resource identifier is the engine's own service: it calls the shutdown hook.
        EngineCommand shutdown(engine, QEL_Service_Admin_DELETE_ACTION);
        // The success text is written after the engine has reported OK; on a failure the engine's
        // own text goes into the error.
        if (!shutdown.run("", "")) {
            throw ServiceException("on_command", QEL_SERVICE_LOG_REMOTE_SERVICE_COMMAND_FAILURE_s, shutdown.text());
        }
        reply_text(request, ": ran shutdown operation");
        return;
    }
    default:
        throw ServiceException("on_command", QEL_SERVICE_LOG_REMOTE_SERVICE_UNKNOWN_COMMAND_d, action);
    }
}

void ServiceAdminObject::on_update_command(const QEL_Service_Admin_CommandRequest &request, const DDS_SampleInfo &)
{
    // Reads the identifier that on_commandI() parsed for this same request; the lock held during
    // the command keeps it from being replaced.
    const std::string method = RODIDAVEResourceIdentifier_get_custom_method(&remote_service.impl().resource_identifier.native());
    if (method.empty()) {
        throw ServiceException("on_update_command", QEL_SERVICE_LOG_REMOTE_SERVICE_COMMAND_FAILURE_s, "no method to invoke");
    }
    if (method != "flush") {
        throw ServiceException("on_update_command", QEL_SERVICE_LOG_REMOTE_SERVICE_COMMAND_FAILURE_s,
                               "unrecognized service method: " + method);
    }
    // Counted before the engine is tested, so an attempt that fails below uses up a number too.
    ++flush_count;
    QEL_RoutingService *engine = remote_service.engine();
    if (engine == nullptr) {
        throw ServiceException("on_update_command", QEL_SERVICE_LOG_REMOTE_SERVICE_COMMAND_FAILURE_s, "no routing engine");
    }
    EngineCommand update(engine, QEL_Service_Admin_UPDATE_ACTION);
    const config::XmlVozuviAdapter &adapter = config::XmlVozuviAdapter::instance();
    const std::string auto_route_body = flush_body("auto_route", flush_count);
    const std::string route_body = flush_body("route", flush_count);
    const QELXMLUTILSObject *service_element = remote_service.service.service_element;
    // Walks the configured sessions and sends one update for each topic group and topic. The first
    // failure throws and skips the rest, while updates already sent stand. A service without such
    // elements reaches the success reply without sending anything.
    for (const QELXMLUTILSObject *session = QELXMLUTILSObject_getFirstChildWithTag(service_element, "session");
         session != nullptr; session = QELXMLUTILSObject_getNextSiblingWithTag(session, "session")) {
        for (const QELXMLUTILSObject *group = QELXMLUTILSObject_getFirstChildWithTag(session, "topic_group");
             group != nullptr; group = QELXMLUTILSObject_getNextSiblingWithTag(group, "topic_group")) {
            const std::string name = full_name_of(group);
            // The adapter turns the recorder's name for the group into the engine's name, which
            // serves as the resource. The error below quotes the recorder's name.
            const std::string route = adapter.from_recorder_entity(config::EntityKind::TOPIC_GROUP, name).name;
            if (!update.run(route, auto_route_body)) {
                throw ServiceException("on_update_command", QEL_SERVICE_LOG_REMOTE_SERVICE_COMMAND_FAILURE_s,
                                       "auto_route update for flush command failed; \n    reply msg=" + update.text() +
                                           "\n    auto_route FQN=" + name);
            }
        }
        for (const QELXMLUTILSObject *topic = QELXMLUTILSObject_getFirstChildWithTag(session, "topic"); topic != nullptr;
             topic = QELXMLUTILSObject_getNextSiblingWithTag(topic, "topic")) {
            const std::string name = full_name_of(topic);
            const std::string route = adapter.from_recorder_entity(config::EntityKind::TOPIC, name).name;
            // Topics are sent as routes and topic groups as auto routes, so the outer element of
            // the body differs between the two loops.
            if (!update.run(route, route_body)) {
                throw ServiceException("on_update_command", QEL_SERVICE_LOG_REMOTE_SERVICE_COMMAND_FAILURE_s,
                                       "route update for flush command failed;\n    reply msg=" + update.text() +
                                           "\n    route FQN=" + name);
            }
        }
    }
    reply_text(request, ": invoked flush operation");
}

// ---- the state resource --------------------------------------------------------------------------

void validate_state_resource_id(const std::string &identifier)
{
    // Parses into an object of its own, so the shared identifier stays as it is. A state level
    // must have no name and be the last: at index 1 of two levels, 2 < 2 is false and it passes;
    // with three levels, 2 < 3 is true and it throws. An identifier without a state level passes
    // as well.
    rodidave::ResourceIdentifier id;
    if (!RODIDAVEResourceIdentifier_parse_formatted_identifier(&id.native(), identifier.c_str(), nullptr)) {
        throw ServiceException("parse", QEL_SERVICE_LOG_MALFORMED_RESOURCE_IDENTIFIER_s, identifier);
    }
    const char *state = QEL_SERVICE_WELL_KNOWN_RESOURCE_KIND_NAMES[2];
    for (DDS_Long i = 0; i < RODIDAVEResourceIdentifier_get_relative_resource_count(&id.native()); ++i) {
        const RODIDAVERelativeResourceInfo *level = RODIDAVEResourceIdentifier_get_relative_resource(&id.native(), i);
        if (std::strcmp(RODIDAVERelativeResourceInfo_get_kind(level), state) == 0) {
            if (RODIDAVERelativeResourceInfo_get_name(level)[0] != '\0' ||
                i + 1 < RODIDAVEResourceIdentifier_get_relative_resource_count(&id.native())) {
                throw ServiceException("validate_state_resource_id", QEL_LOG_GET_FAILURE_s,
                                       "invalid resource ID. Nothing is allowed after 'state'");
            }
            return;
        }
    }
}

namespace {

// A request gives its target state as text or as octets; both forms are reduced to one of these
// before the service is called.
enum class StateOperation { START, STOP, PAUSE, RESUME };

// Compares the whole text without regard to case: "paused" gives PAUSE, while a trailing blank
// makes it match nothing and throw, as does a null or empty body.
StateOperation state_from_string(const char *text)
{
    const std::pair<const char *, StateOperation> names[] = {{"STARTED", StateOperation::START},
                                                             {"STOPPED", StateOperation::STOP},
                                                             {"PAUSED", StateOperation::PAUSE},
                                                             {"RUNNING", StateOperation::RESUME}};
    for (const auto &[name, operation] : names) {
        if (strcasecmp(text != nullptr ? text : "", name) == 0) {
            return operation;
        }
    }
    throw ServiceException("get_state_from_request_body", QEL_LOG_GET_FAILURE_s, "state from request string body");
}

// Decodes the octets as a CDR encoded EntityState. A missing buffer or a failed decoding throws
// before the state is looked at. Enabled counts as started and disabled as stopped, so six states
// lead to four operations.
StateOperation state_from_octets(const QEL_Service_Admin_CommandRequest &request)
{
    QEL::Service::EntityState state;
    const auto length = static_cast<DDS_UnsignedLong>(DDS_OctetSeq_get_length(&request.octet_body));
    const char *bytes = reinterpret_cast<const char *>(DDS_OctetSeq_get_contiguous_buffer(&request.octet_body));
    if (bytes == nullptr || !QEL::Service::EntityStatePlugin_deserialize_from_cdr_buffer(&state, bytes, length)) {
        throw dds::core::Error("Failed to create ::QEL::Service::EntityState from cdr buffer");
    }
    // Switching on the number sends a value without a case of its own to the default, which
    // refuses it.
    switch (static_cast<int>(state.state())) {
    case 1:  // ENABLED
    case 3:  // STARTED
        return StateOperation::START;
    case 2:  // DISABLED
    case 4:  // STOPPED
        return StateOperation::STOP;
    case 6:  // PAUSED
        return StateOperation::PAUSE;
    case 5:  // RUNNING
        return StateOperation::RESUME;
    default:
        throw ServiceException("on_command", QEL_SERVICE_LOG_REMOTE_SERVICE_COMMAND_FAILURE_s, "unrecognized target state");
    }
}

}  // namespace

// The identifier is checked before the action, so a malformed one is reported as such whatever the
// action. The success text is written after the service call returns, so an exception from that
// call leaves none behind.
void ServiceStateAdminObject::on_command(const QEL_Service_Admin_CommandRequest &request, const DDS_SampleInfo &)
{
    const char *identifier = request.resource_identifier != nullptr ? request.resource_identifier : "";
    validate_state_resource_id(identifier);
    const int action = action_of(request);
    if (action == QEL_Service_Admin_CREATE_ACTION || action == QEL_Service_Admin_GET_ACTION ||
        action == QEL_Service_Admin_DELETE_ACTION) {
        throw ServiceException("on_command", QEL_SERVICE_LOG_REMOTE_SERVICE_UNSUPPORTED_COMMAND_ss, action_name(action),
                               identifier);
    }
    if (action != QEL_Service_Admin_UPDATE_ACTION) {
        throw ServiceException("on_command", QEL_SERVICE_LOG_REMOTE_SERVICE_UNKNOWN_COMMAND_d, action);
    }
    // Octets win when both bodies are present; the string is read when there is not a single
    // octet.
    const StateOperation operation = DDS_OctetSeq_get_length(&request.octet_body) >= 1 ? state_from_octets(request)
                                                                                      : state_from_string(request.string_body);
    Service &service = remote_service.service;
    switch (operation) {
    case StateOperation::START:
        service.start();
        reply_text(request, ": ran start operation");
        break;
    case StateOperation::STOP:
        service.stop();
        reply_text(request, ": ran stop operation");
        break;
    case StateOperation::PAUSE:
        service.pause();
        reply_text(request, ": ran pause operation");
        break;
    case StateOperation::RESUME:
        // Resuming goes through run(), matching the RUNNING target state, and not through start().
        service.run();
        reply_text(request, ": ran resume operation");
        break;
    }
}

}  // namespace qel::recording::service
