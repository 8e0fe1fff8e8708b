// Feeds requests through the REST dispatch of the web integration service on an in-memory
// connection: every resource's path parser, the choice of the operation, the origin and key
// checks, the reading of the body and the error answers with the captured log text. The
// operations themselves answer without touching DDS, so the run stays in the dispatch. The body
// also goes through the reader of websocket endpoint creation bodies.
//
// Input: byte 0 the method (low 3 bits) and whether the length is unknown (bit 3); byte 1 the
// resource; then, separated by line feeds, the path, "Content-Type", "Origin", "Host", the API key,
// and the rest is the body.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "rest_api/RequestHandler.hpp"
#include "rest_api/Rest.hpp"
#include "service/AccessController.hpp"
#include "service/ServiceProperty.hpp"
#include "utils/Exception.hpp"
#include "vesk/core/log.h"
#include "vesk/cpp/config_logger.hpp"
#include "vesk/cpp/dds.hpp"
#include "websocket_api/WebSocket.hpp"

namespace {

using namespace qel::tamsel;

class MemoryRequest : public rest::Request {
public:
    const char *get_uri() const override { return path.c_str(); }
    const char *get_header(const char *name) const override
    {
        const auto found = headers.find(name);
        return found == headers.end() ? nullptr : found->second.c_str();
    }
    bool get_uri_param(std::string &, const char *) const override { return false; }
    bool get_uri_params(std::map<std::string, std::string> &) const override { return false; }
    int get_body(char *buffer, std::size_t length) override
    {
        const std::size_t n = std::min(length, body.size() - read);
        std::memcpy(buffer, body.data() + read, n);
        read += n;
        return static_cast<int>(n);
    }
    void get_body(StringBuffer &buffer) override
    {
        const std::size_t length = get_body_length();
        buffer.ensure_capacity(length + 1);
        const int n = get_body(buffer.data(), length);
        buffer.data()[n] = '\0';
    }
    std::size_t get_body_length() const override
    {
        if (length_known) {
            return body.size();
        }
        if (method == HTTP_GET || method == HTTP_DELETE || method == HTTP_PUT) {
            return 0;
        }
        throw Exception(INVALID_INPUT, "Error Content-length of the HTTP request is invalid", "get_body_length");
    }
    HttpMethod get_http_method() const override { return method; }
    std::string get_allowed_origin() const override { return ""; }

    std::string path;
    std::map<std::string, std::string> headers;
    std::string body;
    std::size_t read = 0;
    bool length_known = true;
    HttpMethod method = HTTP_GET;
};

class MemoryConnection : public rest::Connection {
public:
    rest::Request &get_http_request() override { return request; }
    void send_http_response(const rest::Response &response) override
    {
        ++responses;
        if (response.body != nullptr && response.body_length > 0) {
            // Touch every byte the answer claims to have.
            sum += static_cast<unsigned char>(response.body[response.body_length - 1]);
        }
    }
    MemoryRequest request;
    int responses = 0;
    unsigned sum = 0;
};

class NoServer : public WebServer {
public:
    void close() override {}
    void add_handler(const std::string &, void *) override {}
};

// Refuses every key but "k".
class OneKeyController : public AccessController {
public:
    OneKeyController() : AccessController(nullptr) {}
    void check_permission(const char *, const char *, const char *key) override
    {
        if (key == nullptr || std::strcmp(key, "k") != 0) {
            throw Exception(ACCESS_DENIED, "Access Denied", "check_permission");
        }
    }
};

// A resource with the real path parser of H whose operations only answer.
template <typename H>
class Dispatch : public H {
public:
    using H::H;
    void create_operation(WebServer &, rest::Connection &c, const EntityName &n, const StringBuffer &b) override
    {
        answer(c, n, b.c_str());
    }
    void enable_operation(WebServer &, rest::Connection &c, const EntityName &n) override { answer(c, n, ""); }
    void update_operation(WebServer &, rest::Connection &c, const EntityName &n, const StringBuffer &b) override
    {
        answer(c, n, b.c_str());
    }
    void delete_operation(WebServer &, rest::Connection &c, const EntityName &n) override { answer(c, n, ""); }
    void list_operation(WebServer &, rest::Connection &c, const EntityName &n) override { answer(c, n, ""); }
    void write_operation(WebServer &, rest::Connection &c, const EntityName &n, const StringBuffer &b) override
    {
        answer(c, n, b.c_str());
    }
    void read_operation(WebServer &, rest::Connection &c, const EntityName &n) override { answer(c, n, ""); }
    void custom_operation(WebServer &, rest::Connection &c, const EntityName &n, const std::string &op,
                          const StringBuffer &b) override
    {
        answer(c, n, op + b.c_str());
    }

private:
    static void answer(rest::Connection &connection, const EntityName &name, const std::string &extra)
    {
        const std::string text = name.full_name() + "|" + extra;
        rest::Response response;
        response.reason = "Done";
        response.content_type = "text/plain";
        response.body = text.c_str();
        response.body_length = text.size();
        connection.send_http_response(response);
    }
};

std::vector<std::unique_ptr<rest::RequestHandler>> make_handlers()
{
    std::vector<std::unique_ptr<rest::RequestHandler>> handlers;
    auto add = [&](auto tag) {
        using H = typename decltype(tag)::type;
        handlers.push_back(std::make_unique<Dispatch<H>>());
    };
    add(std::type_identity<rest::DdsHandler>{});
    add(std::type_identity<rest::TypesHandler>{});
    add(std::type_identity<rest::DomainLibraryHandler>{});
    add(std::type_identity<rest::QosLibraryHandler>{});
    add(std::type_identity<rest::QosProfileHandler>{});
    add(std::type_identity<rest::ApplicationHandler>{});
    add(std::type_identity<rest::DomainParticipantHandler>{});
    add(std::type_identity<rest::PublisherHandler>{});
    add(std::type_identity<rest::SubscriberHandler>{});
    add(std::type_identity<rest::BuiltinSubscriberHandler>{});
    add(std::type_identity<rest::InstanceManagerHandler>{});
    add(std::type_identity<rest::DataWriterHandler>{});
    add(std::type_identity<rest::DataReaderHandler>{});
    add(std::type_identity<rest::BuiltinDataReaderHandler>{});
    add(std::type_identity<rest::TopicHandler>{});
    add(std::type_identity<rest::RegisteredTypeHandler>{});
    return handlers;
}

struct Setup {
    Setup()
    {
        property.cfgname("cfg");
        // Silent: every line the device lets through would also go to standard error.
        VESKConfigLogger::get_instance()->set_verbosity_by_service(QEL_LOG_SERVICE_KIND_WEB_INTEGRATION, 0);
        VESKConfigLogger::get_instance()->set_verbosity(0);
        property.install_logger();
        property.acl(std::make_unique<OneKeyController>());
        handlers = make_handlers();
    }
    ServiceProperty property;
    std::vector<std::unique_ptr<rest::RequestHandler>> handlers;
    NoServer server;
};

std::string_view next_field(std::string_view &input)
{
    const std::size_t end = input.find('\n');
    const std::string_view field = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return field;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Setup setup;
    if (size < 2) {
        return 0;
    }
    std::string_view input(reinterpret_cast<const char *>(data) + 2, size - 2);
    MemoryConnection connection;
    MemoryRequest &request = connection.request;
    request.method = static_cast<HttpMethod>(data[0] % 5);
    request.length_known = (data[0] & 0x08) == 0;
    request.path = std::string(next_field(input));
    const char *names[] = {"Content-Type", "Origin", "Host", "OMG-DDS-API-Key"};
    for (const char *name : names) {
        const std::string_view value = next_field(input);
        if (!value.empty()) {
            request.headers[name] = std::string(value);
        }
    }
    request.body = std::string(input);
    rest::RequestHandler &handler = *setup.handlers[data[1] % setup.handlers.size()];
    handler.handle_request(setup.server, connection, setup.property, request.method);
    if (connection.responses != 1) {
        __builtin_trap(); // every request gets exactly one answer
    }
    // The body as a websocket endpoint creation would read it.
    try {
        websocket::array_values((data[0] & 0x10) != 0, request.body.c_str());
    } catch (const Exception &) {
    }
    return 0;
}
