#include "websocket_api/CivetWebSocket.hpp"

#include <civetweb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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

// The size of the pieces a frame is written in: the write timeout is checked between them.
constexpr std::size_t WRITE_PIECE = 64 * 1024;

std::size_t send_queue_size(const ServiceProperty *property)
{
    return property != nullptr ? property->max_websocket_send_queue_size()
                               : ServiceProperty::DEFAULT_MAX_WEBSOCKET_SEND_QUEUE_SIZE;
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

namespace {

// The header of an unmasked frame with FIN set.
void append_header(std::string &out, int opcode, std::uint64_t size)
{
    out += static_cast<char>(0x80u | (static_cast<unsigned>(opcode) & 0x0fu));
    if (size < 126) {
        out += static_cast<char>(size);
    } else if (size <= 0xffff) {
        out += static_cast<char>(126);
        out += static_cast<char>(size >> 8);
        out += static_cast<char>(size);
    } else {
        out += static_cast<char>(127);
        for (int i = 0; i < 8; ++i) {
            out += static_cast<char>(size >> (56 - 8 * i));
        }
    }
}

} // namespace

bool write_frames(mg_connection *connection, const std::vector<SessionSender::Frame> &frames, double timeout_seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    std::string gathered;
    bool written = true;
    const auto write = [&](const char *data, std::size_t size) {
        if (written && size > 0) {
            written = std::chrono::steady_clock::now() <= deadline &&
                      mg_write(connection, data, size) == static_cast<int>(size);
        }
    };
    mg_lock_connection(connection);
    for (const SessionSender::Frame &frame : frames) {
        append_header(gathered, frame.opcode, frame.payload.size());
        if (gathered.size() + frame.payload.size() <= WRITE_PIECE) {
            gathered += frame.payload;
            continue;
        }
        write(gathered.data(), gathered.size());
        gathered.clear();
        for (std::size_t at = 0; written && at < frame.payload.size(); at += WRITE_PIECE) {
            write(frame.payload.data() + at, std::min(WRITE_PIECE, frame.payload.size() - at));
        }
    }
    write(gathered.data(), gathered.size());
    mg_unlock_connection(connection);
    return written;
}

CivetWebSocketConnection::CivetWebSocketConnection(const ServiceProperty *property, mg_connection *connection)
    : WebSocketConnection(property),
      connection_(connection),
      send_timeout_(property != nullptr ? property->websocket_send_timeout()
                                        : ServiceProperty::DEFAULT_WEBSOCKET_SEND_TIMEOUT),
      sender_(
          send_queue_size(property),
          [this](const std::vector<SessionSender::Frame> &frames) {
              return write_frames(connection_, frames, send_timeout_);
          },
          [this](unsigned status, const std::string &reason, bool at_frame_boundary) {
              end_session(status, reason, at_frame_boundary);
          })
{
}

CivetWebSocketConnection::~CivetWebSocketConnection() { sender_.finish(); }

bool CivetWebSocketConnection::operator==(const WebSocketConnection &other) const
{
    const auto *civet = dynamic_cast<const CivetWebSocketConnection *>(&other);
    return civet != nullptr && civet->connection_ == connection_;
}

void CivetWebSocketConnection::send(const StringBuffer &buffer)
{
    sender_.push(MG_WEBSOCKET_OPCODE_TEXT, std::string(buffer.c_str()));
}

void CivetWebSocketConnection::send_text(const char *text, std::size_t length)
{
    sender_.push(MG_WEBSOCKET_OPCODE_TEXT, std::string(text, length));
}

void CivetWebSocketConnection::send_close(unsigned status)
{
    const char payload[2] = {static_cast<char>((status >> 8) & 0xff), static_cast<char>(status & 0xff)};
    sender_.push(MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, std::string(payload, sizeof payload));
}

void CivetWebSocketConnection::close()
{
    state = CLOSING;
    send_close(CLOSE_NORMAL);
}

void CivetWebSocketConnection::session_ending()
{
    std::lock_guard<std::mutex> lock(ending_mutex_);
    civetweb_ending_ = true;
}

void CivetWebSocketConnection::finish_sending() { sender_.finish(); }

void CivetWebSocketConnection::end_session(unsigned status, const std::string &reason, bool at_frame_boundary)
{
    log_error("end_session", "Closing the websocket session with status " + std::to_string(status) + ": " + reason);
    if (at_frame_boundary) {
        const char payload[2] = {static_cast<char>((status >> 8) & 0xff), static_cast<char>(status & 0xff)};
        write_frames(connection_, {{MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, std::string(payload, sizeof payload)}},
                     send_timeout_);
    }
    // civetweb ends a session whose data loop it is told to leave; once its close callback runs,
    // the connection is civetweb's alone.
    std::lock_guard<std::mutex> lock(ending_mutex_);
    if (!civetweb_ending_) {
        mg_close_connection(connection_);
    }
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
        {
            std::lock_guard<std::mutex> lock(sessions_mutex_);
            sessions_[connection] = session;
        }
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
    if (session == nullptr) {
        return true;
    }
    if (session->sending_failed()) {
        // The service is ending the session: nothing more of it is handled.
        session->state = CLOSING;
        return false;
    }
    if ((bits & 0x0f) != MG_WEBSOCKET_OPCODE_TEXT) {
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
    return session->state != CLOSING && !session->sending_failed();
}

void CivetWebSocketHandlerImpl::handleClose(CivetServer *, const mg_connection *connection)
{
    CivetWebSocketConnection *session = nullptr;
    {
        std::lock_guard<std::mutex> lock(sessions_mutex_);
        const auto found = sessions_.find(connection);
        if (found == sessions_.end()) {
            return;
        }
        session = found->second;
        sessions_.erase(found);
    }
    session->session_ending();
    if (session->state != CLOSING) {
        log_debug("Connection closed\n");
    }
    // Every close, the service's own included, takes the session out of every reader handler
    // before the object goes: no push refers to it afterwards.
    try {
        waitset_->remove_connection(session);
    } catch (const Exception &e) {
        log_error(e.origin(), e.what());
    } catch (...) {
        log_error("handleClose", "Unknown exception");
    }
    session->state = CLOSING;
    // What is still queued (an answer, a close frame) goes out before civetweb closes the socket.
    session->finish_sending();
    mg_set_user_connection_data(connection, nullptr);
    delete session;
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
