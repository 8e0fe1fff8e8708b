// The exported administration and utility functions: argument checks, then the service object's
// operations (commands through the remote administration's command execution, lookups, update
// brackets, configuration variables, the clock, the heap-snapshot loop).
#include <cstdio>
#include <cstring>
#include <string>

#include "ServiceAdmin.h"
#include "vesk/core/osapi.h"
#include "vesk/core/string_util.h"
#include "vesk/dds/domain.h"
#include "vesk/xml/log_templates.h"
#include "vesk/xml/qos.h"
#include "vozuvi/common/log.h"
#include "vozuvi/config/cfg_file_parser.h"
#include "vozuvi/config/xml_values.h"
#include "vozuvi/service/domain_route.h"
#include "vozuvi/remoteConfig/remote_config_server.h"
#include "vozuvi/remoteConfig/remote_service.h"
#include "vozuvi/service/service_admin.h"

extern "C" {

namespace {

// Nearly all entry points that take a service handle call this first. A null result means the
// failure is already logged, so callers just return their own failure value (false or null)
// without logging again.
VOZUVIService *serviceOf(QEL_RoutingService *self)
{
    VOZUVIService *service = VOZUVIService_fromHandle(self);
    if (service == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "bad parameter self");
    }
    return service;
}

// True (logged "bad parameter <name>") when a pointer argument is null.
bool missing(const volatile void *value, const char *name)
{
    // The parameter is a pointer to volatile because the heap-snapshot function passes volatile
    // pointers; plain and const pointers convert to it as well, so one helper serves all argument
    // checks. Note the sense: true means the argument is absent and the caller must stop.
    if (value != nullptr) {
        return false;
    }
    const std::string text = std::string("bad parameter ") + name;
    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, text.c_str());
    return true;
}

// Runs one request through the administration's command execution. False (logged) when the
// service has no reply record to give.
bool execute(VOZUVIService *service, QEL_Service_Admin_CommandReply **reply,
             const QEL_Service_Admin_CommandRequest *request)
{
    // The numeric status is required by the call but not used here; success comes from the call's
    // result and from the presence of a reply. The record pointer starts as null so that a call
    // that leaves it untouched is recognised below as having produced no reply.
    DDS_Long status = 0;
    void *replyRecord = nullptr;
    const bool result = VOZUVIRemoteService_executeCommandI(service->remoteService, &status, &replyRecord,
                                                            request, nullptr) != 0;
    *reply = static_cast<QEL_Service_Admin_CommandReply *>(replyRecord);
    // A false return has two meanings. With a null reply there is nothing to give back; with a
    // non-null reply the command failed but the record is still held, so whoever receives it must
    // hand it back with QEL_RoutingService_return_reply.
    if (*reply == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "command reply");
        return false;
    }
    return result;
}

// A request as the in-process command functions fill it: instance 0, no application name, the
// caller's strings (borrowed), an empty octet body.
QEL_Service_Admin_CommandRequest makeRequest(QEL_Service_Admin_CommandActionKind action, const char *resource,
                                             const char *body)
{
    QEL_Service_Admin_CommandRequest request;
    // Zeroing the whole record is what makes the octet body empty and gives a defined value to
    // each field not set below.
    memset(&request, 0, sizeof request);
    request.instance_id = 0;
    request.application_name = nullptr;
    request.action = action;
    // The request's string fields are non-const, hence the casts. Null becomes an empty string, so
    // a request built here has no null resource or body. Since the pointers are borrowed, the
    // caller's strings must stay valid until the command has been executed.
    request.resource_identifier = const_cast<char *>(resource != nullptr ? resource : "");
    request.string_body = const_cast<char *>(body != nullptr ? body : "");
    return request;
}

// Executes the request and hands the reply back; true when it says OK. With `body`, a copy of the
// reply's string body is returned through it.
bool executeAndReturn(QEL_RoutingService *self, VOZUVIService *service, const QEL_Service_Admin_CommandRequest &request,
                      char **body)
{
    QEL_Service_Admin_CommandReply *reply = nullptr;
    // The boolean result is deliberately not consulted: a failed command can still come with a
    // reply, and that reply must go through the return step below. Only a missing reply ends the
    // function early.
    execute(service, &reply, &request);
    if (reply == nullptr) {
        return false;
    }
    // The verdict is the reply's own return code. Any value other than OK gives false and leaves
    // the caller's body pointer as it was.
    bool ok = reply->retcode == QEL_Service_Admin_OK_RETCODE;
    if (ok && body != nullptr) {
        *body = DDS_String_dup(reply->string_body != nullptr ? reply->string_body : "");
        // A failed duplication turns an OK reply into a failure, so a true result with a body
        // requested guarantees a non-null string. The caller owns that string and releases it with
        // DDS_String_free.
        ok = *body != nullptr;
    }
    // This must come after the copy, because returning the reply resets its string body. It runs
    // for OK and failed replies alike, so each reply obtained here is given back exactly once.
    QEL_RoutingService_return_reply(self, reply);
    return ok;
}

// Detaches (begin of an update) or attaches (end) each started domain route; stops at the first
// failure, logged "<failureText>".
DDS_Boolean forEachStartedRoute(QEL_RoutingService *self, DDS_Boolean (*step)(VOZUVIService *, VOZUVIDomainRoute *),
                                const char *failureText)
{
    // The handle is resolved once for the whole walk, and the step receives the service object
    // rather than the public handle.
    VOZUVIService *service = serviceOf(self);
    if (service == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    for (VOZUVIDomainRoute *route = service->domainRouteHead; route != nullptr; route = route->next) {
        // The started test comes first, so a route that is not started is skipped and does not
        // count as a failure. When a step fails, the routes before it keep their new state: with
        // three started routes and a failure on the second, the first has been changed and the
        // third is never reached.
        if (VOZUVIDomainRoute_isStarted(route) && !step(service, route)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, failureText);
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

}  // namespace

// ---- Commands -----------------------------------------------------------------------------------

DDS_Boolean QEL_RoutingService_execute_command(QEL_RoutingService *self, QEL_Service_Admin_CommandReply **reply,
                                               const QEL_Service_Admin_CommandRequest *request)
{
    // Unlike the create, delete and configuration functions, this one leaves the reply with the
    // caller, who reads it and then passes it to QEL_RoutingService_return_reply. The reply
    // pointer is checked before execution because the result is written through it without a
    // further test.
    VOZUVIService *service = serviceOf(self);
    if (service == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (missing(reply, "reply")) {
        return DDS_BOOLEAN_FALSE;
    }
    if (missing(request, "request")) {
        return DDS_BOOLEAN_FALSE;
    }
    return execute(service, reply, request) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Ends the use of a reply obtained from QEL_RoutingService_execute_command; the in-process helper
// above also goes through it. Anything needed from the string body has to be copied before this
// call.
DDS_Boolean QEL_RoutingService_return_reply(QEL_RoutingService *self, QEL_Service_Admin_CommandReply *reply)
{
    VOZUVIService *service = serviceOf(self);
    if (service == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (missing(reply, "reply")) {
        return DDS_BOOLEAN_FALSE;
    }
    // The reply goes back to the service: its string body points at the preallocated buffer
    // again and, with sample_buffer_trim_to_size, the large buffers are freed.
    return VOZUVIRemoteService_releaseInProcessReply(service->remoteService, reply);
}

// Neither string is checked for null here: a null parent is sent as an empty resource identifier,
// and the result depends on whether the command is answered with OK.
DDS_Boolean QEL_RoutingService_create_entity(QEL_RoutingService *self, const char *parent_resource_identifier,
                                             const char *xml_url, const char *xml_content)
{
    VOZUVIService *service = serviceOf(self);
    if (service == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // One body field carries either form of the XML, and the URL wins when both are given. With a
    // URL and a content string, the content is ignored; with neither, the body is empty.
    const QEL_Service_Admin_CommandRequest request = makeRequest(
            QEL_Service_Admin_CREATE_ACTION, parent_resource_identifier, xml_url != nullptr ? xml_url : xml_content);
    return executeAndReturn(self, service, request, nullptr) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// The name is mandatory here, whereas creation accepts a null parent. Without this check a null
// name would be turned into an empty resource identifier and still be sent as a delete command.
DDS_Boolean QEL_RoutingService_delete_entity(QEL_RoutingService *self, const char *entity_name)
{
    VOZUVIService *service = serviceOf(self);
    if (service == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (missing(entity_name, "entity_name")) {
        return DDS_BOOLEAN_FALSE;
    }
    const QEL_Service_Admin_CommandRequest request = makeRequest(QEL_Service_Admin_DELETE_ACTION, entity_name, nullptr);
    return executeAndReturn(self, service, request, nullptr) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Returns a copy of the reply's text that the caller must release with DDS_String_free, or null on
// failure. An OK reply without a string body gives an empty string, so null always means failure.
char *QEL_RoutingService_get_configuration(QEL_RoutingService *self)
{
    VOZUVIService *service = serviceOf(self);
    if (service == nullptr) {
        return nullptr;
    }
    // The empty resource identifier means the command names no particular entity.
    const QEL_Service_Admin_CommandRequest request = makeRequest(QEL_Service_Admin_GET_ACTION, "", nullptr);
    char *text = nullptr;
    if (!executeAndReturn(self, service, request, &text)) {
        // On the failure paths the text is still null, either because no copy was attempted or
        // because the duplication failed.
        DDS_String_free(text);
        return nullptr;
    }
    return text;
}

// ---- Administration endpoints and the request receiver ------------------------------------------

QEL_RoutingServiceAdminReplier *QEL_RoutingService_get_admin_replier(QEL_RoutingService *self)
{
    VOZUVIService *service = VOZUVIService_fromHandle(self);
    if (service == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "self");
        return nullptr;
    }
    // The replier is obtained from the service's remote configuration server, a different member
    // from the remote service that executes the in-process commands above.
    return VOZUVIRemoteConfigServer_getReplier(service->remoteConfigServer);
}

// Works without a service handle: everything needed comes from the arguments, so it can be called
// when no service exists. The caller receives the participant, or null after a logged failure.
DDS_DomainParticipant *QEL_RoutingService_create_remote_admin_participant(DDS_Long domain_id,
                                                                          const DDS_DomainParticipantQos *participant_qos,
                                                                          const char *service_name,
                                                                          DDS_Long service_kind)
{
    if (missing(participant_qos, "participant_qos")) {
        return nullptr;
    }
    if (missing(service_name, "service_name")) {
        return nullptr;
    }
    // The caller's QoS is const, so the changes are made on a local copy. The copy starts from the
    // initializer so that it can be finalized even if the copying below fails.
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipant *participant = nullptr;
    // The suffix is appended without a separator: a service name of "Edge" gives the participant
    // name "EdgeAdministration".
    const std::string name = std::string(service_name) + "Administration";
    const DDS_ProductVersion_t version = {7, 7, 0, 0};
    char versionText[32];
    // The steps are chained so that the first failure skips the rest. No participant is then
    // created with a partly prepared QoS; the pointer simply stays null.
    if (DDS_DomainParticipantQos_copy(&qos, participant_qos) != DDS_RETCODE_OK ||
        DDS_EntityNameQosPolicy_set_name(&qos.participant_name, name.c_str()) != DDS_RETCODE_OK ||
        DDS_ProductVersion_to_string(&version, versionText, sizeof versionText) == nullptr ||
        DDS_PropertyQosPolicyHelper_assert_property(&qos.property, "qel.service.version", versionText,
                                                    DDS_BOOLEAN_TRUE) != DDS_RETCODE_OK) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "administration participant QoS");
    } else {
        // The kind arrives as a plain integer and is cast without a range check, so the caller
        // must pass a valid DDS service kind.
        qos.service.kind = (DDS_ServiceQosPolicyKind)service_kind;
        participant = DDS_DomainParticipantFactory_create_participant(DDS_DomainParticipantFactory_get_instance(),
                                                                      domain_id, &qos, nullptr, DDS_STATUS_MASK_NONE);
        // A creation failure is only logged at this point; control still goes on to the shared
        // cleanup, which returns the null pointer.
        if (participant == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "administration participant");
        }
    }
    // Reached on success and on failure, so the strings and properties held by the local copy are
    // released either way. Creating a participant copies its QoS, so the new participant does not
    // depend on this one.
    DDS_DomainParticipantQos_finalize(&qos);
    return participant;
}

const QEL_Veltrox_AccessControl *QEL_RoutingService_get_access_control(QEL_RoutingService *self)
{
    VOZUVIService *service = serviceOf(self);
    if (service == nullptr) {
        return nullptr;
    }
    return VOZUVIRemoteService_getAccessControl(service->remoteService);
}

DDS_Boolean QEL_RoutingService_set_config_interceptor(QEL_RoutingService *self,
                                                      const QEL_RoutingServiceRequestInterceptor *interceptor)
{
    VOZUVIService *service = serviceOf(self);
    if (service == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (missing(interceptor, "config_interceptor")) {
        return DDS_BOOLEAN_FALSE;
    }
    // An interceptor without its request callback is refused here, before the service's current
    // interceptor setting is touched.
    if (interceptor->on_request == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "bad command interceptor implementation");
        return DDS_BOOLEAN_FALSE;
    }
    return VOZUVIService_setConfigInterceptor(service, interceptor);
}

// ---- Lookups ------------------------------------------------------------------------------------

QELXMLUTILSObject *QEL_RoutingService_lookup_xml_entity(QEL_RoutingService *self, DDS_Long expected_kind,
                                                        const char *xml_entity_full_name)
{
    VOZUVIService *service = serviceOf(self);
    if (service == nullptr) {
        return nullptr;
    }
    if (missing(xml_entity_full_name, "xml_entity_full_name")) {
        return nullptr;
    }
    QELXMLUTILSObject *element = nullptr;
    // The lookup reports the kind it found through this variable, which is then compared with the
    // kind the caller expects.
    DDS_Long kind = QEL_ROUTING_SERVICE_ENTITY_KIND_ANY;
    if (!VOZUVIService_findEntity(service, &element, &kind, xml_entity_full_name)) {
        return nullptr;  // logged as not found
    }
    // ANY as the expected kind switches the comparison off and accepts whatever the name resolves
    // to. Otherwise an element that exists under the name but has another kind is treated as a
    // failure, and the caller gets null rather than an element of the wrong kind.
    if (expected_kind != QEL_ROUTING_SERVICE_ENTITY_KIND_ANY && kind != expected_kind) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_ss, "expected entity did not match XML object with name=",
                        xml_entity_full_name);
        return nullptr;
    }
    return element;
}

// Forwards to a different service lookup than QEL_RoutingService_find_enabled_processor below; the
// two take the same arguments, so take care not to swap them.
QEL_RoutingServiceProcessor *QEL_RoutingService_lookup_processor(QEL_RoutingService *self,
                                                                const char *processor_full_name)
{
    VOZUVIService *service = serviceOf(self);
    if (service == nullptr) {
        return nullptr;
    }
    if (missing(processor_full_name, "processor_full_name")) {
        return nullptr;
    }
    return VOZUVIService_lookUpProcessor(service, processor_full_name);
}

QEL_RoutingServiceProcessor *QEL_RoutingService_find_enabled_processor(QEL_RoutingService *self,
                                                                      const char *processor_full_name)
{
    VOZUVIService *service = serviceOf(self);
    // The order of the two tests matters only for logging: with a bad handle the name is not
    // examined, so a single message is written.
    if (service == nullptr || missing(processor_full_name, "processor_full_name")) {
        return nullptr;
    }
    return VOZUVIService_findEnabledProcessor(service, processor_full_name);
}

// ---- Update brackets ----------------------------------------------------------------------------

DDS_Boolean QEL_RoutingService_begin_update(QEL_RoutingService *self)
{
    // Pairs with QEL_RoutingService_end_update, which walks the same list with the attach step.
    // Both test at the time of their own call whether a route is started, so a route that changes
    // state between the two calls is seen by only one of them.
    return forEachStartedRoute(self, VOZUVIService_detachDomainRoute, "detach domain route");
}

DDS_Boolean QEL_RoutingService_end_update(QEL_RoutingService *self)
{
    return forEachStartedRoute(self, VOZUVIService_attachDomainRoute, "attach domain route");
}

// ---- Utilities ----------------------------------------------------------------------------------

DDS_Boolean QEL_RoutingService_expand_xml_variables(QELXMLUTILSObject *xml_element,
                                                    const QEL_RoutingServiceProperties *user_environment)
{
    // This function has no service handle, so the element and the environment are all it works
    // from; both are required.
    if (xml_element == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "bad parameter=xmlElement");
        return DDS_BOOLEAN_FALSE;
    }
    if (user_environment == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "bad parameter=user_environment");
        return DDS_BOOLEAN_FALSE;
    }
    // A document whose user data is an earlier document (the recording tools merge several
    // files) also takes the configuration variables of that earlier document first.
    QELXMLUTILSObject *earlier = QELXMLUTILSObject_isDocument(xml_element)
                                         ? static_cast<QELXMLUTILSObject *>(QELXMLUTILSObject_getUserData(xml_element))
                                         : nullptr;
    // The expansor gathers its variables from the element given at initialization and is then
    // applied to each node of the walk. For a merged document these are two different trees:
    // variables come from the earlier document's root, while the nodes visited belong to the new
    // one.
    VOZUVIXmlVariableExpansor expansor;
    if (!VOZUVIXmlVariableExpansor_initialize(&expansor, user_environment,
                                              earlier != nullptr ? QELXMLUTILSObject_getRootElement(earlier)
                                                                 : xml_element)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "variable expansor visitor");
        return DDS_BOOLEAN_FALSE;
    }
    // Pre-order walk: the element (a document: its root element), then each child subtree.
    bool ok = true;
    // The walk needs an element to start from, so a document is replaced by its root element. A
    // document without a root gives null, the loop does not run, and the call succeeds.
    QELXMLUTILSObject *top =
            QELXMLUTILSObject_isDocument(xml_element) ? QELXMLUTILSObject_getRootElement(xml_element) : xml_element;
    // The top is remembered separately because it bounds the climb back up. When expanding a
    // subtree, its siblings and ancestors must stay untouched.
    QELXMLUTILSObject *node = top;
    while (ok && node != nullptr) {
        // A failed visit clears the flag, which ends the outer loop at its next test; nodes
        // already expanded stay expanded.
        ok = VOZUVIXmlVariableExpansor_visit(&expansor, node) != 0;
        QELXMLUTILSObject *next = QELXMLUTILSObject_getFirstChild(node);
        // Without a child, take the next sibling, climbing until one is found or the top is
        // reached. For a top A with children B and D, where B has child C, the order is A, B, C,
        // D: from C the climb reaches B and finds D; from D it reaches A, where next stays null
        // and the walk ends. The walk needs no recursion or stack.
        while (next == nullptr && node != nullptr && node != top) {
            next = QELXMLUTILSObject_getNextSibling(node);
            if (next == nullptr) {
                node = QELXMLUTILSObject_getParent(node);
            }
        }
        node = next;
    }
    // The expansor is finalized before the result is examined, so a failed walk releases it too.
    VOZUVIXmlVariableExpansor_finalize(&expansor);
    if (!ok) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "visit object");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean QEL_RoutingService_print_available_config(const QEL_RoutingServiceProperty *property)
{
    // Lists the configurations without creating a service, using only the property record. Its
    // strings and environment are borrowed and must stay valid during the call.
    if (missing(property, "property")) {
        return DDS_BOOLEAN_FALSE;
    }
    char directory[VOZUVI_PROGRAM_DIRECTORY_MAX + 1];
    if (!QELOsapiUtility_getSelfDirectoryPath(directory, sizeof directory)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "executable path");
        // Not knowing the program's directory is not fatal: the current directory takes its place
        // and the listing goes on.
        snprintf(directory, sizeof directory, "%s", ".");
    }
    // The parser needs the process-wide set-up (the schema definitions) even when no service exists.
    if (!VOZUVIService_initializeGlobals()) {
        // The finalize call is made even after a failed set-up, so that from here on each way out
        // of the function has one finalize matching the initialize.
        VOZUVIService_finalizeGlobals();
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "routing service globals");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVICfgFileParserProperty parserProperty = VOZUVICfgFileParserProperty_INITIALIZER;
    parserProperty.enforce_xsd_validation = property->enforce_xsd_validation;
    parserProperty.skip_default_files = property->skip_default_files;
    // The parser settings point into the caller's property rather than copying it, so the parser
    // must not outlive this call; it is deleted below.
    parserProperty.user_environment = &property->user_environment;
    parserProperty.service_property = property;
    VOZUVICfgFileParser *parser =
        VOZUVICfgFileParser_newWithParams(&parserProperty, QEL_ROUTING_SERVICE_KIND_ROUTING_SERVICE, directory);
    if (parser == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "xml support");
        VOZUVIService_finalizeGlobals();
        return DDS_BOOLEAN_FALSE;
    }
    // Starts as true because giving neither a file nor strings is not an error; the listing then
    // shows whatever the parser holds already.
    bool loaded = true;
    // A configuration file takes precedence: when it is set, the strings are not looked at, even
    // if loading the file fails.
    if (property->cfg_file != nullptr) {
        if (!VOZUVICfgFileParser_loadUrlGroup(parser, property->cfg_file)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QELXMLUTILS_LOG_PARSER_LOAD_FILE_s, property->cfg_file);
            loaded = false;
        }
    } else if (property->cfg_strings != nullptr && property->cfg_strings_count > 0) {
        if (!VOZUVICfgFileParser_loadString(parser, property->cfg_strings, property->cfg_strings_count)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "load string");
            loaded = false;
        }
    }
    if (loaded) {
        // The element tag to list comes from the product information, so the filter follows the
        // product's setting instead of a fixed name.
        const char *tag = VOZUVIService_getProductInfo()->configurationTag;
        QELLog_printToStdout("Available configurations:\n");
        int found = 0;
        // Both the parsed document and its root element may be null; the loop then has no children
        // to visit and the output reports that no configurations were found.
        QELXMLUTILSObject *root = parser->root != nullptr ? QELXMLUTILSObject_getRootElement(parser->root) : nullptr;
        for (QELXMLUTILSObject *child = root != nullptr ? QELXMLUTILSObject_getFirstChild(root) : nullptr;
             child != nullptr; child = QELXMLUTILSObject_getNextSibling(child)) {
            const char *childTag = QELXMLUTILSObject_getTagName(child);
            // Only direct children of the root with exactly this tag count. Other elements are
            // passed over silently, and a null tag on either side counts as no match because
            // strcmp must not receive null.
            if (childTag == nullptr || tag == nullptr || strcmp(childTag, tag) != 0) {
                continue;
            }
            ++found;
            const char *name = QELXMLUTILSObject_getName(child);
            const char *file = QELXMLUTILSObject_getFilePath(child);
            const char *documentation = QELXMLUTILSObject_getDocumentation(child);
            // Documentation is printed on its own indented line, and only when there is text; null
            // and empty are treated alike. Missing names and paths are printed as empty strings,
            // since a null must not reach a %s conversion.
            if (documentation != nullptr && documentation[0] != '\0') {
                QELLog_printToStdout("- %s:(%s)\n\t%s\n", name != nullptr ? name : "", file != nullptr ? file : "",
                                     documentation);
            } else {
                QELLog_printToStdout("- %s (%s)\n", name != nullptr ? name : "", file != nullptr ? file : "");
            }
        }
        if (found == 0) {
            QELLog_printToStdout("No configurations found\n");
        }
    }
    // The parser goes first and the globals last, the reverse of their creation, because the
    // parser relies on the process-wide schema definitions.
    VOZUVICfgFileParser_delete(parser);
    VOZUVIService_finalizeGlobals();
    // Finding no matching configuration still counts as success; only a failed load gives false.
    return loaded ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean QEL_RoutingService_get_time(QEL_RoutingService *self, QELNtpTime *time)
{
    VOZUVIService *service = serviceOf(self);
    if (service == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // The tests run in this order so that the clock is called only when both it and the
    // destination exist. A null destination, an absent clock and a failing clock all produce the
    // same log message.
    if (time == nullptr || service->context.clock == nullptr ||
        !service->context.clock->getTime(service->context.clock, time)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "current time");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Needs no service handle. Once both pointers have passed their checks the function returns true,
// so the result tells only that the loop was run, not how it went.
DDS_Boolean QEL_RoutingService_execute_heap_snapshot_loop(const volatile QEL_RoutingServiceHeapSnapshotProperty *property,
                                                          DDS_Long duration_sec, const volatile DDS_Boolean *exit_loop_flag)
{
    if (missing(property, "property")) {
        return DDS_BOOLEAN_FALSE;
    }
    if (missing(exit_loop_flag, "exit_loop_flag")) {
        return DDS_BOOLEAN_FALSE;
    }
    // The exit flag is handed over as a pointer, not as a value read here, so that a change made
    // by another thread while the loop is running can be noticed. Both pointers must therefore
    // stay valid until the call returns.
    VOZUVIUtils_executeHeapSnapshotLoop(property, duration_sec, exit_loop_flag, 200);
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
