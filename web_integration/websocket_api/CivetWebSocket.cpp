#include "websocket_api/CivetWebSocket.hpp"

#include <civetweb.h>

#include <cstring>
#include <set>

#include "rest_api/civetweb/CivetWeb.hpp"
#include "service/ServiceProperty.hpp"
#include "utils/Escape.hpp"
#include "utils/MediaType.hpp"
#include "utils/Log.hpp"

namespace qel::tamsel::websocket::civetweb {

namespace {

constexpr unsigned CLOSE_NORMAL = 1000;
constexpr unsigned CLOSE_TOO_BIG = 1009;

std::mutex g_shared_mutex;
std::weak_ptr<asyncreader::WebSocketAsyncWaitSet> g_waitset;
std::weak_ptr<WebSocketHandlerFactory<CivetWebSocketHandlerImpl>> g_table;

void log_error(const char *origin, const std::string &text)
{
    TAMSEL_LOG_ERROR_IN(origin, &log::ANY_s, log_line(text).c_str());
}

// Every frame, close and session destruction goes under one lock of this service, so frames
// from different threads never interleave and a sender never sees its session destroyed. It is
// not civetweb's context lock: civetweb's websocket write takes the connection's own lock, which
// must not be taken while the context lock is held.
std::mutex &frame_mutex()
{
    static std::mutex mutex;
    return mutex;
}

template <typename F>
void under_frame_lock(F send)
{
    std::lock_guard<std::mutex> lock(frame_mutex());
    send();
}

} // namespace

std::shared_ptr<asyncreader::WebSocketAsyncWaitSet> shared_waitset()
{
    std::lock_guard<std::mutex> lock(g_shared_mutex);
    std::shared_ptr<asyncreader::WebSocketAsyncWaitSet> waitset = g_waitset.lock();
    if (waitset == nullptr) {
        waitset = std::make_shared<asyncreader::WebSocketAsyncWaitSet>();
        g_waitset = waitset;
    }
    return waitset;
}

std::shared_ptr<WebSocketHandlerFactory<CivetWebSocketHandlerImpl>> shared_endpoint_table()
{
    std::lock_guard<std::mutex> lock(g_shared_mutex);
    auto table = g_table.lock();
    if (table == nullptr) {
        table = std::make_shared<WebSocketHandlerFactory<CivetWebSocketHandlerImpl>>();
        g_table = table;
    }
    return table;
}

bool valid_endpoint_name(const std::string &name)
{
    if (name.empty() || name.size() > 64) {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// ---- Connection ----

bool CivetWebSocketConnection::operator==(const WebSocketConnection &other) const
{
    const auto *civet = dynamic_cast<const CivetWebSocketConnection *>(&other);
    return civet != nullptr && civet->connection_ == connection_;
}

void CivetWebSocketConnection::send(const StringBuffer &buffer)
{
    under_frame_lock([&] {
        mg_websocket_write(connection_, MG_WEBSOCKET_OPCODE_TEXT, buffer.c_str(), std::strlen(buffer.c_str()));
    });
}

void CivetWebSocketConnection::send_text(const char *text, std::size_t length)
{
    under_frame_lock([&] { mg_websocket_write(connection_, MG_WEBSOCKET_OPCODE_TEXT, text, length); });
}

void CivetWebSocketConnection::send_close(unsigned status)
{
    const char payload[2] = {static_cast<char>((status >> 8) & 0xff), static_cast<char>(status & 0xff)};
    under_frame_lock([&] {
        mg_websocket_write(connection_, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, payload, sizeof payload);
    });
}

void CivetWebSocketConnection::close()
{
    state = CLOSING;
    send_close(CLOSE_NORMAL);
}

// ---- Endpoint callbacks ----

CivetWebSocketHandlerImpl::CivetWebSocketHandlerImpl(const ServiceProperty *property,
                                                     std::shared_ptr<asyncreader::WebSocketAsyncWaitSet> waitset)
    : handler_(property, waitset), property_(property), waitset_(std::move(waitset))
{
}

CivetWebSocketHandlerImpl::~CivetWebSocketHandlerImpl() = default;

bool CivetWebSocketHandlerImpl::handleConnection(CivetServer *, const mg_connection *connection)
{
    try {
        // Browsers apply no same-origin rule to websockets: a page of another site is refused
        // here, before the handshake.
        const char *allowed = mg_get_option(mg_get_context(connection), "access_control_allow_origin");
        if (!rest::origin_admitted(mg_get_header(connection, "Origin"), mg_get_header(connection, "Host"),
                                   allowed != nullptr ? allowed : "")) {
            log_error("handleConnection", "Cross-origin websocket session refused");
            return false;
        }
        auto *session = new CivetWebSocketConnection(property_, const_cast<mg_connection *>(connection));
        log_debug("New connection\n");
        mg_set_user_connection_data(connection, session);
        return true;
    } catch (...) {
        return false;
    }
}

void CivetWebSocketHandlerImpl::handleReadyState(CivetServer *, mg_connection *connection)
{
    auto *session = static_cast<CivetWebSocketConnection *>(mg_get_user_connection_data(connection));
    if (session != nullptr && session->state == CONNECTING) {
        session->state = AWAITING_HELLO;
        session->content_type = CONTENT_TYPE_NONE;
    }
    log_debug("WebSocket handshake has ended succesfully\n");
}

bool CivetWebSocketHandlerImpl::handleData(CivetServer *, mg_connection *connection, int bits, char *data,
                                           std::size_t length)
{
    auto *session = static_cast<CivetWebSocketConnection *>(mg_get_user_connection_data(connection));
    if (session == nullptr || (bits & 0x0f) != MG_WEBSOCKET_OPCODE_TEXT) {
        return true;
    }
    try {
        if (length > property_->max_websocket_message_size()) {
            log_error("handleData", "Websocket message of " + std::to_string(length) + " bytes exceeds the limit of " +
                                        std::to_string(property_->max_websocket_message_size()) +
                                        " bytes; closing the session");
            session->state = CLOSING;
            session->send_close(CLOSE_TOO_BIG);
            return false;
        }
        const StringBuffer text(std::string(data, strnlen(data, length)));
        try {
            handler_.handle_data(*session, text);
        } catch (const HandshakeException &e) {
            log_error(e.origin(), e.what());
            session->send_text(std::string("HELLO FAIL:") + e.what());
            session->close();
        } catch (const RequestException &e) {
            std::string answer;
            session->create_request_error(answer, e);
            session->send_text(answer);
        } catch (const Exception &e) {
            log_error(e.origin(), e.what());
            session->send_error(e);
        }
    } catch (...) {
        try {
            session->send_text("Unexpected exception. The connection will be closed.: handleData");
            log_error("handleData", "Unexpected exception. The connection will be closed.");
            session->close();
        } catch (...) {
        }
        session->state = CLOSING;
    }
    return session->state != CLOSING;
}

void CivetWebSocketHandlerImpl::handleClose(CivetServer *, const mg_connection *connection)
{
    auto *session = static_cast<CivetWebSocketConnection *>(mg_get_user_connection_data(connection));
    if (session == nullptr) {
        return;
    }
    if (session->state != CLOSING) {
        log_debug("Connection closed\n");
    }
    // Every close, the service's own included, takes the session out of every reader handler
    // before the object goes.
    try {
        waitset_->remove_connection(session);
    } catch (const Exception &e) {
        log_error(e.origin(), e.what());
    } catch (...) {
        log_error("handleClose", "Unknown exception");
    }
    session->state = CLOSING;
    std::lock_guard<std::mutex> lock(frame_mutex());
    delete session;
    mg_set_user_connection_data(connection, nullptr);
}

} // namespace qel::tamsel::websocket::civetweb

namespace qel::tamsel::rest {

namespace {
constexpr const char *ENDPOINT_PREFIX = "/dds/websocket/";
}

void RestWebSocket<websocket::civetweb::CivetWebSocketHandlerImpl>::create_operation(WebServer &server,
                                                                                      Connection &connection,
                                                                                      const EntityName &,
                                                                                      const StringBuffer &body)
{
    using websocket::civetweb::CivetWebSocketHandlerImpl;
    using websocket::civetweb::shared_waitset;
    using websocket::civetweb::valid_endpoint_name;
    const auto log_error = [](const char *origin, const std::string &text) {
        TAMSEL_LOG_ERROR_IN(origin, &log::ANY_s, websocket::log_line(text).c_str());
    };
    constexpr const char *function = "qel::tamsel::rest::RestWebSocket::create_operation";
    const auto answer = [&](std::uint16_t status, ReturnCode_t code) {
        Response response;
        response.status = status;
        response.reason = ReturnCode::STR_VALUE[code];
        response.content_type = "application/dds-web+xml";
        connection.send_http_response(response);
    };
    // A body that is not JSON is read as XML.
    const bool json =
        media_format(connection.get_http_request().get_header("Content-Type")) == MediaFormat::JSON;
    auto *civet = dynamic_cast<rest::civetweb::CivetWebServer *>(&server);
    if (table_ == nullptr || civet == nullptr) {
        answer(500, DDS_ERROR);
        return;
    }
    std::vector<std::string> names;
    try {
        names = websocket::array_values(json, body.c_str());
        for (const std::string &name : names) {
            if (!valid_endpoint_name(name)) {
                throw Exception(INVALID_INPUT, "Invalid websocket endpoint name '" + name + "'", function);
            }
        }
    } catch (const Exception &e) {
        log_error(e.origin(), e.what());
        answer(422, INVALID_INPUT);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(table_->mutex);
        std::set<std::string> added;
        for (const std::string &name : names) {
            const std::string path = ENDPOINT_PREFIX + name;
            if (table_->handlers.find(path) == table_->handlers.end()) {
                added.insert(path);
            }
        }
        if (table_->handlers.size() + added.size() > property_->max_websocket_endpoints()) {
            log_error(function, "Websocket endpoint limit of " + std::to_string(property_->max_websocket_endpoints()) +
                                    " reached");
            answer(422, INVALID_INPUT);
            return;
        }
        for (const std::string &name : names) {
            const std::string path = ENDPOINT_PREFIX + name;
            auto found = table_->handlers.find(path);
            if (found == table_->handlers.end()) {
                auto handler = std::make_shared<CivetWebSocketHandlerImpl>(property_, shared_waitset());
                found = table_->handlers.emplace(path, std::move(handler)).first;
            }
            civet->add_websocket_handler(path, found->second.get());
        }
    }
    answer(204, OK_NO_CONTENT);
}

} // namespace qel::tamsel::rest
