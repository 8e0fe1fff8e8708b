// The resources that move samples: writes to a data writer, dispose and unregister of a writer's
// instances, and reads from data readers. The wrapper parses, writes, reads and prints; these
// handlers turn the request into its parameters and its result into the response.
#include <strings.h>

#include <cstring>
#include <map>
#include <string>

#include "dds_wrapper/BuiltinDataReader.hpp"
#include "dds_wrapper/DataReader.hpp"
#include "dds_wrapper/DataWriter.hpp"
#include "rest_api/RequestHandler.hpp"
#include "rest_api/Resources.hpp"

namespace qel::tamsel::rest {

// Fills in only the sample format; everything else in the properties keeps its constructed value.
// It is static because the dispose and unregister path parses its body under the same rule,
// without a writer handler at hand.
void DataWriterHandler::process_write_properties(Connection &connection, wrapper::WriteProperties &properties)
{
    const char *content_type = connection.get_http_request().get_header("Content-Type");
    // An empty header counts as absent. Any other value is handed over whole, so parameters such
    // as "; charset=utf-8" reach the setter too.
    properties.set_sample_format(content_type != nullptr && content_type[0] != '\0' ? content_type
                                                                                     : "application/dds-web+xml");
}

// The 204 goes out only once the write has returned; an exception from it skips the answer and is
// left to the caller.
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
    // The comparison is exact, so "Dispose" ends in the refusal below, and no instance is touched.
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

// Runs each parameter through the setter its name selects; the setter gets the raw text. With no
// parameters the loop does not run and the properties stay as constructed.
void DataReaderHandler::process_read_properties(Connection &connection, wrapper::ReadProperties &properties,
                                                const char *function)
{
    using Setter = void (wrapper::ReadProperties::*)(const std::string &);
    static const std::pair<const char *, Setter> SETTERS[] = {
        {"sampleFormat", &wrapper::ReadProperties::set_sample_format},
        {"removeFromReaderCache", &wrapper::ReadProperties::set_remove_from_reader_cache},
        {"prettyPrint", &wrapper::ReadProperties::set_pretty_print},
        {"enumsAsIntegers", &wrapper::ReadProperties::set_enums_as_integers},
        {"maxSamples", &wrapper::ReadProperties::set_max_samples},
        {"maxWait", &wrapper::ReadProperties::set_max_wait},
        {"filterExpression", &wrapper::ReadProperties::set_filter_expression},
        {"instanceStateMask", &wrapper::ReadProperties::set_instance_states},
        {"sampleStateMask", &wrapper::ReadProperties::set_sample_states},
        {"viewStateMask", &wrapper::ReadProperties::set_view_states},
    };
    // The map hands out names in byte order, not in URL order. "maxSamples=5&MAXSAMPLES=9" gives
    // two entries for one setter: "MAXSAMPLES" is applied first, then "maxSamples", since 'M'
    // sorts before 'm'.
    std::map<std::string, std::string> parameters;
    connection.get_http_request().get_uri_params(parameters);
    for (const auto &[name, value] : parameters) {
        Setter setter = nullptr;
        for (const auto &[known, set] : SETTERS) {
            // Names match without regard to case, so "maxwait" finds "maxWait".
            if (strcasecmp(name.c_str(), known) == 0) {
                setter = set;
                break;
            }
        }
        // Entries sorted before the unknown one have already been applied, so the properties are
        // partly filled when this throws. Both read operations call this before they read, so a
        // misspelled name ends the request with no sample read.
        if (setter == nullptr) {
            throw Exception(INVALID_INPUT, "Invalid URL or operation", " Invalid URI query parameter: '" + name + "'.",
                            function);
        }
        (properties.*setter)(value);
    }
}

namespace {

// The properties must be the ones the document was printed with, because the content type is
// derived from their format and not from the text.
void send_document(Connection &connection, const wrapper::ReadProperties &properties, const char *reason,
                   const StringBuffer &document)
{
    Response response;
    response.status = 200;
    response.reason = reason;
    response.content_type = properties.sample_format == DDS_JSON_PRINT_FORMAT ? "application/dds-web+json"
                                                                             : "application/dds-web+xml";
    // The response borrows the document's characters, so the document has to live until the send
    // returns.
    response.body = document.c_str();
    response.body_length = std::strlen(document.c_str());
    connection.send_http_response(response);
}

} // namespace

void DataReaderHandler::read_operation(WebServer &, Connection &connection, const EntityName &name)
{
    wrapper::ReadProperties properties;
    process_read_properties(connection, properties, "qel::tamsel::rest::DataReaderHandler::process_read_properties");
    // This local pointer keeps the document alive while send_document uses it.
    std::shared_ptr<StringBuffer> document = wrapper::DataReader::read(name, properties);
    send_document(connection, properties, "Samples read", *document);
}

void BuiltinDataReaderHandler::read_operation(WebServer &, Connection &connection, const EntityName &name)
{
    wrapper::ReadProperties properties;
    // Accepts the same parameters as an ordinary reader; only the origin reported with an unknown
    // one differs.
    DataReaderHandler::process_read_properties(connection, properties,
                                               "qel::tamsel::rest::BuiltinDataReaderHandler::process_read_properties");
    std::shared_ptr<StringBuffer> document = wrapper::BuiltinDataReader::read(name, properties);
    send_document(connection, properties, "Samples from discovery read", *document);
}

} // namespace qel::tamsel::rest
