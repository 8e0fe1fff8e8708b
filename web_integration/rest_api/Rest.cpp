#include "rest_api/Rest.hpp"

#include <cstring>

#include "log/LoggerDevice.hpp"
#include "utils/Escape.hpp"
#include "utils/MediaType.hpp"

namespace qel::tamsel {

namespace {
const char *const METHOD_TEXT[HTTP_METHOD_COUNT] = {"", "POST", "PUT", "GET", "DELETE"};
const char *const OPERATION_TEXT[] = {"",
                                      "CREATE_OPERATION",
                                      "DELETE_OPERATION",
                                      "UPDATE_OPERATION",
                                      "ENABLE_OPERATION",
                                      "LIST_OPERATION",
                                      "WRITE_OPERATION",
                                      "READ_OPERATION",
                                      "CUSTOM_OPERATION"};
constexpr int OPERATION_COUNT = sizeof(OPERATION_TEXT) / sizeof(OPERATION_TEXT[0]);
} // namespace

const char *http_method_to_c_str(int method)
{
    return method >= 0 && method < HTTP_METHOD_COUNT ? METHOD_TEXT[method] : "";
}

const char *rest_operation_to_c_str(int operation)
{
    return operation >= 0 && operation < OPERATION_COUNT ? OPERATION_TEXT[operation] : "";
}

namespace ReturnCode {
const std::uint16_t HTTP_STATUS_CODE[COUNT] = {200, 201, 204, 500, 409, 422, 404, 401, 409, 403, 500, 501, 400, 411};
} // namespace ReturnCode

WebServer::~WebServer() = default;
WebServerRegistrator::~WebServerRegistrator() = default;

namespace rest {

Request::~Request() = default;

const char *Request::get_api_key() const { return get_header("OMG-DDS-API-Key"); }

Connection::~Connection() = default;

void Connection::send_error_response(std::uint16_t status, const char *code_text, const char *reason,
                                     const std::string &message)
{
    // XML unless the request's body is JSON.
    const bool json = media_format(get_http_request().get_header("Content-Type")) == MediaFormat::JSON;
    // The message holds names from the request and the middleware's own text: escaped for the
    // body's form, so that the document stays well-formed whatever it says.
    StringBuffer body;
    std::size_t length;
    if (json) {
        length = StringBuffer_save_freeform(body, "{\"code\": \"%s\", \"message\": \"%s\"}",
                                            json_escape(code_text).c_str(), json_escape(message).c_str());
    } else {
        length = StringBuffer_save_freeform(body,
                                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                            "<error><code>%s</code><message>%s</message></error>",
                                            xml_escape_text(code_text).c_str(), xml_escape_text(message).c_str());
    }
    Response response;
    response.status = status;
    response.reason = reason;
    response.content_type = json ? "application/dds-web+json" : "application/dds-web+xml";
    response.body = body.c_str();
    response.body_length = length;
    send_http_response(response);
}

void Connection::send_error_exception_response(const Exception &exception)
{
    const int code = exception.code() >= 0 && exception.code() < ReturnCode::COUNT ? exception.code()
                                                                                    : GENERIC_SERVICE_ERROR;
    // The log lines captured on this thread explain a failure best; a refused key gets only the
    // exception's text (nothing of what ran before the check). An exception that logged nothing
    // of its own adds its text: the lines captured before it do not say what went wrong.
    std::string message;
    const char *captured = LoggerDevice::thread_string_output();
    if (code != ACCESS_DENIED && captured != nullptr && captured[0] != '\0') {
        message = captured;
        if (!exception.logged()) {
            message += exception.what();
        }
    } else {
        message = exception.what();
    }
    // The captured lines end as log lines do; a reply's message ends with its last word.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    send_error_response(ReturnCode::HTTP_STATUS_CODE[code], ReturnCode::STR_VALUE[code], exception.what(), message);
}

} // namespace rest
} // namespace qel::tamsel
