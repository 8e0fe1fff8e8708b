// The abstract interfaces of the REST front end: the request and connection of one HTTP exchange,
// the response description, the web server and its registrator, the HTTP methods and REST
// operations, and the HTTP status of every return code.
#ifndef QEL_TAMSEL_REST_HPP
#define QEL_TAMSEL_REST_HPP

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "utils/Exception.hpp"
#include "utils/Export.hpp"
#include "utils/ReturnCode.hpp"
#include "utils/StringBuffer.hpp"

namespace qel::tamsel {

class ServiceProperty;

enum HttpMethod { HTTP_METHOD_NONE = 0, HTTP_POST = 1, HTTP_PUT = 2, HTTP_GET = 3, HTTP_DELETE = 4 };
constexpr int HTTP_METHOD_COUNT = 5;

enum RestOperation {
    REST_OPERATION_NONE = 0,
    CREATE_OPERATION = 1,
    DELETE_OPERATION = 2,
    UPDATE_OPERATION = 3,
    ENABLE_OPERATION = 4,
    LIST_OPERATION = 5,
    WRITE_OPERATION = 6,
    READ_OPERATION = 7,
    CUSTOM_OPERATION = 8
};

// "" for HTTP_METHOD_NONE and REST_OPERATION_NONE (and for values out of range).
TAMSEL_API const char *http_method_to_c_str(int method);
TAMSEL_API const char *rest_operation_to_c_str(int operation);

namespace ReturnCode {
// The HTTP status of each return code, indexed by value.
TAMSEL_API extern const std::uint16_t HTTP_STATUS_CODE[COUNT];
} // namespace ReturnCode

namespace rest {

class RequestHandler;

struct Response {
    std::uint16_t status = 200;
    const char *reason = "";
    const char *content_type = "";
    const char *body = nullptr;
    std::size_t body_length = 0;
};

class TAMSEL_API Request {
public:
    virtual ~Request();
    // The decoded local path without the query string, or null.
    virtual const char *get_uri() const = 0;
    // A header's value, or null when the request has none.
    virtual const char *get_header(const char *name) const = 0;
    virtual bool get_uri_param(std::string &value, const char *name) const = 0;
    virtual bool get_uri_params(std::map<std::string, std::string> &params) const = 0;
    virtual int get_body(char *buffer, std::size_t length) = 0;
    virtual void get_body(StringBuffer &buffer) = 0;
    // The declared body length; throws INVALID_INPUT when a POST declares none.
    virtual std::size_t get_body_length() const = 0;
    virtual HttpMethod get_http_method() const = 0;
    // The origin that the server admits besides the request's own host ("" for none).
    virtual std::string get_allowed_origin() const = 0;
    // The "OMG-DDS-API-Key" header (never a query parameter).
    virtual const char *get_api_key() const;
};

class TAMSEL_API Connection {
public:
    virtual Request &get_http_request() = 0;
    virtual void send_http_response(const Response &response) = 0;
    virtual ~Connection();

    // Answers the exception with its HTTP status and an XML or JSON error body.
    void send_error_exception_response(const Exception &exception);
    // Answers with an explicit status and code text (for refusals that have no return code of
    // their own, such as an oversized body).
    void send_error_response(std::uint16_t status, const char *code_text, const char *reason,
                             const std::string &message);
};

} // namespace rest

class TAMSEL_API WebServer {
public:
    virtual ~WebServer();
    virtual void close() = 0;
    virtual void add_handler(const std::string &pattern, void *handler) = 0;
};

class TAMSEL_API WebServerRegistrator {
public:
    virtual ~WebServerRegistrator();
    virtual void initialize(ServiceProperty &property) = 0;
    virtual void finalize() = 0;
};

} // namespace qel::tamsel

#endif
