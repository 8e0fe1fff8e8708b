// The resources that move samples: writes to a data writer, dispose and unregister of a writer's
// instances, and reads from data readers. The wrapper parses, writes, reads and prints; these
// handlers turn the request into its parameters and its result into the response.
#include <string>

#include "dds_wrapper/DataWriter.hpp"
#include "rest_api/RequestHandler.hpp"
#include "rest_api/Resources.hpp"

namespace qel::tamsel::rest {

void DataWriterHandler::process_write_properties(Connection &connection, wrapper::WriteProperties &properties)
{
    const char *content_type = connection.get_http_request().get_header("Content-Type");
    properties.set_sample_format(content_type != nullptr && content_type[0] != '\0' ? content_type
                                                                                     : "application/dds-web+xml");
}

void DataWriterHandler::write_operation(WebServer &, Connection &connection, const EntityName &name,
                                        const StringBuffer &body)
{
    wrapper::WriteProperties properties;
    process_write_properties(connection, properties);
    wrapper::DataWriter::write(name, body, properties);
    send_success(connection, 204, "Sample written");
}

void InstanceManagerHandler::custom_operation(WebServer &, Connection &connection, const EntityName &name,
                                              const std::string &custom_operation, const StringBuffer &body)
{
    wrapper::WriteProperties properties;
    DataWriterHandler::process_write_properties(connection, properties);
    if (custom_operation == "dispose") {
        wrapper::DataWriter::dispose_or_unregister_instance(name, body, wrapper::DataWriter::DISPOSE_INSTANCE,
                                                            properties);
        send_success(connection, 204, "Instance disposed successfully");
    } else if (custom_operation == "unregister") {
        wrapper::DataWriter::dispose_or_unregister_instance(name, body, wrapper::DataWriter::UNREGISTER_INSTANCE,
                                                            properties);
        send_success(connection, 204, "Instance unregistered successfully");
    } else {
        throw Exception(INVALID_INPUT, "Invalid instance method, only 'dispose' and 'unregister' are supported.",
                        "custom_operation");
    }
}

} // namespace qel::tamsel::rest
