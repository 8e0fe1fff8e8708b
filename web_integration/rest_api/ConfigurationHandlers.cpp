// The resources of the configuration: the whole system, applications, types, QoS libraries and
// profiles, domain libraries. Creating one loads its element from the request body into the
// participant factory's configuration, deleting one unloads it, listing one writes a summary.
#include <cstring>
#include <string>

#include "dds_wrapper/Dumrak.hpp"
#include "rest_api/RequestHandler.hpp"
#include "rest_api/Resources.hpp"
#include "utils/Escape.hpp"
#include "utils/Log.hpp"
#include "vesk/dds/full_name.hpp"
#include "vesk/dds/xml_application.h"

namespace qel::tamsel::rest {

// Common end of the handlers here. The body is passed on as a pointer, so the caller's buffer must
// live until this returns. The create and delete handlers omit body and length and take the
// declared defaults.
void send_success(Connection &connection, std::uint16_t status, const char *reason, const char *body,
                  std::size_t body_length)
{
    Response response;
    response.status = status;
    response.reason = reason;
    response.content_type = "application/dds-web+xml";
    response.body = body;
    response.body_length = body_length;
    connection.send_http_response(response);
}

// The text can hold names taken from a request, so it is escaped first. The line feed is appended
// afterwards, which keeps it a real line end instead of part of the escaped text.
void log_wrapper_status(const std::string &text)
{
    TAMSEL_LOG_LOCAL(&log::STATUS_sss, log::MODULE_NAME, "DDSWrapper", log_escape(text).append("\n").c_str());
}

// Returns the full name of the loaded element. Both ways to fail throw INVALID_INPUT with the same
// failure text, but only a missing tag adds the missing_tag explanation.
std::string load_element_from_body(const StringBuffer &body, const ElementLoad &load)
{
    // Whatever precedes the first match is skipped, so with an XML declaration in front of
    // "<types>" the loader still starts at "<types>".
    const char *start = std::strstr(body.c_str(), load.tag);
    if (start == nullptr) {
        throw Exception(INVALID_INPUT, load.failure, load.missing_tag, load.function);
    }
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    const std::string loaded = wrapper::Dumrak::load_xml_element(load.parent, start, result, load.failure, load.function);
    // The loader reports failure through result, so the returned name may only be used after this
    // check.
    if (result != DDS_RETCODE_OK) {
        throw Exception(INVALID_INPUT, load.failure, load.function);
    }
    return loaded;
}

// Logs and answers only after the group has been written, so an exception while saving leaves no
// success line behind. With parent "lib" and what "QoS profiles" the log reads "lib: Generated
// list of contained QoS profiles."
void list_elements(Connection &connection, int kind, const char *group, const char *child, const char *parent,
                   const char *reason, const char *what)
{
    StringBuffer buffer;
    wrapper::Dumrak::save_xml_elements_group(buffer, kind, group, child, parent);
    // parent is null for the lists that have no parent, and a std::string must not be built from a
    // null pointer.
    log_wrapper_status(std::string(parent != nullptr ? parent : "") + ": Generated list of contained " + what + ".");
    send_success(connection, 200, reason, buffer.c_str(), std::strlen(buffer.c_str()));
}

namespace {

// Loads the element of a create, logs it and answers 204.
void create_element(Connection &connection, const StringBuffer &body, const ElementLoad &load, const char *kind,
                    const char *reason)
{
    // Throws when the tag is missing or the load fails, so neither the log line nor the 204 can
    // follow a failed create.
    const std::string loaded = load_element_from_body(body, load);
    // Only the last level is logged, because the parent already stands in front: "lib::p" under
    // "lib" gives "p". Splitting by the full name rules keeps an escaped "::" inside a name from
    // cutting it.
    const std::string name = vesk::dds::split_full_name(loaded.c_str()).back();
    log_wrapper_status(load.parent + ": Created " + kind + " '" + name + "'.");
    send_success(connection, 204, reason);
}

// Removes an element by its full name. The failure and function texts only describe the exception;
// they don't influence what is unloaded.
void unload_element(Connection &connection, const std::string &full_name, const char *failure, const char *function,
                    const char *kind, const char *reason)
{
    // EntityName writes its levels in the factory's own escaped form, so the full name can be
    // passed on unchanged. Every result other than OK becomes the same INVALID_INPUT error.
    if (DDS_DomainParticipantFactory_unload_xml_element(DDS_DomainParticipantFactory_get_instance(),
                                                        full_name.c_str()) != DDS_RETCODE_OK) {
        throw Exception(INVALID_INPUT, failure, function);
    }
    log_wrapper_status(": Deleted " + std::string(kind) + " '" + full_name + "'.");
    send_success(connection, 204, reason);
}

} // namespace

// ---- The whole system ----

void DdsHandler::list_operation(WebServer &, Connection &connection, const EntityName &)
{
    StringBuffer buffer;
    // The lambda captures nothing and writes only to the context it is handed, so it depends on no
    // state from an earlier call. Its exception leaves this method before anything is logged or
    // answered.
    wrapper::Dumrak::save_growing(buffer, "save_xml_element", [](QELXMLSaveContext *context) {
        if (DDS_DomainParticipantFactory_save_xml_element(DDS_DomainParticipantFactory_get_instance(), context, "") !=
            DDS_RETCODE_OK) {
            throw Exception(INVALID_INPUT, "Could not access to the appropiate configuration", "save_xml_element");
        }
    });
    // This text is constant, so it bypasses log_wrapper_status and its escaping and has to bring
    // its own line feed.
    TAMSEL_LOG_LOCAL(&log::STATUS_sss, log::MODULE_NAME, "DDSWrapper",
                     "Generated XML object representation of the DDS system.\n");
    send_success(connection, 200, "Retrieved System Configuration", buffer.c_str(), std::strlen(buffer.c_str()));
}

// ---- Applications ----

void ApplicationHandler::create_operation(WebServer &, Connection &connection, const EntityName &name,
                                          const StringBuffer &body)
{
    // Any return value is ignored here, so only an exception prevents the 204.
    wrapper::Dumrak::create_application(body, name);
    send_success(connection, 204, "Created Application");
}

void ApplicationHandler::delete_operation(WebServer &, Connection &connection, const EntityName &name)
{
    wrapper::Dumrak::delete_application(name);
    send_success(connection, 204, "Deleted Application");
}

void ApplicationHandler::list_operation(WebServer &, Connection &connection, const EntityName &name)
{
    // Lists the applications under the first level of the request's name. get_name returns a
    // reference to a string held by name, so the pointer stays valid throughout the call.
    list_elements(connection, 2, "application_list", "application", name.get_name(0).c_str(),
                  "Retrieved Application list", "applications");
}

// ---- Types ----

void TypesHandler::create_operation(WebServer &, Connection &connection, const EntityName &, const StringBuffer &body)
{
    // Checked before anything is loaded, and only if the opening tag is there. "<types><struct/>"
    // is refused here for its missing end tag, while a body with neither tag goes on to the
    // opening tag error below.
    if (std::strstr(body.c_str(), "<types>") != nullptr && std::strstr(body.c_str(), "</types>") == nullptr) {
        throw Exception(INVALID_INPUT, "Could not load types from XML definition",
                        "Error parsing Types XML definition, could not find &lt;/types&gt; tag.", "create_types");
    }
    // The braces give tag, parent, failure text, missing tag text and function, in that order.
    // This tag includes its '>', whereas the library and profile tags stop before it so that
    // attributes can follow.
    create_element(connection, body,
                   {"<types>", "types", "Could not load types from XML definition",
                    "Error parsing Types XML definition, could not find &lt;types&gt; tag.", "create_types"},
                   "Type", "Created Type");
}

void TypesHandler::delete_operation(WebServer &, Connection &connection, const EntityName &name)
{
    // Types are removed through their own wrapper call instead of unload_element, so this handler
    // adds no log line itself.
    wrapper::Dumrak::delete_type(name);
    send_success(connection, 204, "Deleted Type");
}

void TypesHandler::list_operation(WebServer &, Connection &connection, const EntityName &)
{
    list_elements(connection, 1, "types", "types", nullptr, "Retreived Types", "types");
}

// ---- QoS libraries and profiles ----

void QosLibraryHandler::create_operation(WebServer &, Connection &connection, const EntityName &,
                                         const StringBuffer &body)
{
    // The request's name is unused: the library is named by the element in the body, and the
    // logged name comes from what the loader returns.
    create_element(connection, body,
                   {"<qos_library", "", "Could not create QoS library from XML definition",
                    "Error parsing QoS Library XML definition, could not find &lt;qos_library&qt; tag.",
                    "create_qos_library"},
                   "QoS Library", "Created QoS Library");
}

void QosLibraryHandler::delete_operation(WebServer &, Connection &connection, const EntityName &name)
{
    unload_element(connection, name.full_name(), "Could not unload QoS library",
                   "qel::tamsel::wrapper::Dumrak::delete_qos_library", "QoS Library", "Deleted QoS Library");
}

void QosLibraryHandler::list_operation(WebServer &, Connection &connection, const EntityName &)
{
    list_elements(connection, 0, "qos_library_list", "qos_library", nullptr, "Retrieved QoS Library list",
                  "QoS libraries");
}

void QosProfileHandler::create_operation(WebServer &, Connection &connection, const EntityName &name,
                                         const StringBuffer &body)
{
    // Here the request's name is the parent, so it must denote the library and not the new
    // profile. Posting a profile "p" to "lib" loads it below "lib".
    create_element(connection, body,
                   {"<qos_profile", name.full_name(), "Could not create QoS profile from XML definition",
                    "Error parsing QoS Profile XML definition, could not find &lt;qos_profile&qt; tag.",
                    "create_qos_profile"},
                   "QoS Profile", "Created QoS Profile");
}

void QosProfileHandler::delete_operation(WebServer &, Connection &connection, const EntityName &name)
{
    // Unlike in create, the full name has to reach down to the profile itself, as in "lib::p";
    // "lib" alone would name the library.
    unload_element(connection, name.full_name(), "Could not unload QoS profile",
                   "qel::tamsel::wrapper::Dumrak::delete_qos_profile", "QoS Profile", "Deleted QoS Profile");
}

void QosProfileHandler::list_operation(WebServer &, Connection &connection, const EntityName &name)
{
    // Only the first level, the library, selects the profiles; deeper levels of the name are
    // ignored.
    list_elements(connection, 0, "qos_profile_list", "qos_profile", name.get_name(0).c_str(),
                  "Retrieved QoS Profile List", "QoS profiles");
}

// ---- Domain libraries ----

void DomainLibraryHandler::create_operation(WebServer &, Connection &connection, const EntityName &,
                                            const StringBuffer &body)
{
    // As with QoS libraries, the name comes from the body's element and not from the request.
    create_element(connection, body,
                   {"<domain_library", "", "Could not create domain library from XML definition",
                    "Error parsing Domain Library XML definition, could not find &lt;domain_library&qt; tag.",
                    "create_domain_library"},
                   "Domain Library", "Created Domain Library");
}

void DomainLibraryHandler::delete_operation(WebServer &, Connection &connection, const EntityName &name)
{
    unload_element(connection, name.full_name(), "Could not unload domain library",
                   "qel::tamsel::wrapper::Dumrak::delete_domain_library", "Domain Library", "Deleted Domain Library");
}

void DomainLibraryHandler::list_operation(WebServer &, Connection &connection, const EntityName &)
{
    // The application list passes the same kind, so the group, child and parent arguments are what
    // set the two lists apart.
    list_elements(connection, 2, "domain_library_list", "domain_library", nullptr, "Retrieved Domain Library List",
                  "domain libraries");
}

} // namespace qel::tamsel::rest
