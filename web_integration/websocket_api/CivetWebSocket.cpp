#include "websocket_api/CivetWebSocket.hpp"

#include <civetweb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <set>

#include "qel/rodidave/websocket/Frame.hpp"
#include "qel/rodidave/websocket/SessionStream.hpp"
#include "rest_api/civetweb/CivetWeb.hpp"
#include "service/ServiceProperty.hpp"
#include "utils/Escape.hpp"
#include "utils/MediaType.hpp"
#include "utils/Log.hpp"

namespace qel::tamsel::websocket::civetweb {

using rodidave::websocket::Message;
using rodidave::websocket::MessageReader;
using rodidave::websocket::ReadResult;

namespace {

constexpr unsigned CLOSE_NORMAL = 1000;
constexpr unsigned CLOSE_PROTOCOL_ERROR = 1002;
constexpr unsigned CLOSE_TOO_BIG = 1009;
// After the service's close frame: how long the client's answer is awaited.
constexpr std::chrono::milliseconds CLOSE_LINGER{2000};

std::mutex g_shared_mutex;
std::weak_ptr<asyncreader::WebSocketAsyncWaitSet> g_waitset;
std::weak_ptr<WebSocketHandlerFactory<CivetWebSocketHandlerImpl>> g_table;

void log_error(const char *origin, const std::string &text)
{
    TAMSEL_LOG_ERROR_IN(origin, &log::ANY_s, log_line(text).c_str());
}

// Frames up to this size (headers included) are gathered into one write.
constexpr std::size_t GATHER_LIMIT = 64 * 1024;

double send_timeout(const ServiceProperty *property)
{
    return property != nullptr ? property->websocket_send_timeout() : ServiceProperty::DEFAULT_WEBSOCKET_SEND_TIMEOUT;
}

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

std::string close_payload(unsigned status)
{
    return std::string{static_cast<char>((status >> 8) & 0xff), static_cast<char>(status & 0xff)};
}

} // namespace

bool write_frames(SessionStream &stream, const std::vector<SessionSender::Frame> &frames,
                  std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const bool closing = !frames.empty() && frames.back().opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE;
    std::string gathered;
    bool written = true;
    const auto write = [&](const char *data, std::size_t size, bool last) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (written && size > 0) {
            written = left.count() > 0 && stream.write(data, size, left, last && closing);
        }
    };
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const SessionSender::Frame &frame = frames[i];
        append_header(gathered, frame.opcode, frame.payload.size());
        if (gathered.size() + frame.payload.size() <= GATHER_LIMIT) {
            gathered += frame.payload;
            continue;
        }
        write(gathered.data(), gathered.size(), false);
        gathered.clear();
        write(frame.payload.data(), frame.payload.size(), i + 1 == frames.size());
    }
    write(gathered.data(), gathered.size(), true);
    return written;
}

CivetWebSocketConnection::CivetWebSocketConnection(const ServiceProperty *property, SessionStream &stream)
    : WebSocketConnection(property),
      stream_(stream),
      send_timeout_(static_cast<long long>(send_timeout(property) * 1000)),
      sender_(
          send_queue_size(property), [this](const std::vector<SessionSender::Frame> &frames) { return write(frames); },
          [this](unsigned status, const std::string &reason, bool at_frame_boundary) {
              end_session(status, reason, at_frame_boundary);
          })
{
}

CivetWebSocketConnection::~CivetWebSocketConnection() { sender_.finish(); }

bool CivetWebSocketConnection::operator==(const WebSocketConnection &other) const { return &other == this; }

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
    sender_.push(MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, close_payload(status));
}

void CivetWebSocketConnection::send_frame(int opcode, std::string payload) { sender_.push(opcode, std::move(payload)); }

void CivetWebSocketConnection::close()
{
    state = CLOSING;
    send_close(CLOSE_NORMAL);
}

void CivetWebSocketConnection::finish_sending() { sender_.finish(); }

bool CivetWebSocketConnection::write(const std::vector<SessionSender::Frame> &frames)
{
    if (!write_frames(stream_, frames, send_timeout_)) {
        return false;
    }
    if (!frames.empty() && frames.back().opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) {
        // Nothing follows a close frame: the reading ends when the client closes in turn.
        stream_.finish_writing(CLOSE_LINGER);
        close_written_ = true;
    }
    return true;
}

void CivetWebSocketConnection::end_session(unsigned status, const std::string &reason, bool at_frame_boundary)
{
    log_error("end_session", "Closing the websocket session with status " + std::to_string(status) + ": " + reason);
    if (at_frame_boundary && write({{MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, close_payload(status)}})) {
        return;
    }
    // A frame cut short leaves nothing the client could read after it.
    stream_.shutdown();
}

// ---- Endpoint ----

CivetWebSocketHandlerImpl::CivetWebSocketHandlerImpl(const ServiceProperty *property,
                                                     std::shared_ptr<asyncreader::WebSocketAsyncWaitSet> waitset)
    : handler_(property, waitset), property_(property), waitset_(std::move(waitset))
{
}

CivetWebSocketHandlerImpl::~CivetWebSocketHandlerImpl() = default;

int CivetWebSocketHandlerImpl::serve(mg_connection *connection, SessionSet &sessions)
{
    const auto refuse = [&](int status, const char *reason, const char *headers = "") {
        const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + headers +
                                 "Content-Length: 0\r\nConnection: close\r\n\r\n";
        mg_write(connection, text.data(), text.size());
        return status;
    };
    // Browsers apply no same-origin rule to websockets: a page of another site is refused here,
    // before the handshake.
    const char *allowed = mg_get_option(mg_get_context(connection), "access_control_allow_origin");
    if (!rest::origin_admitted(mg_get_header(connection, "Origin"), mg_get_header(connection, "Host"),
                               allowed != nullptr ? allowed : "")) {
        log_error("handleConnection", "Cross-origin websocket session refused");
        return refuse(403, "Forbidden");
    }
    const std::string fault = rodidave::websocket::civetweb::upgrade_request_fault(connection);
    if (!fault.empty()) {
        log_error("handleConnection", "Websocket upgrade refused: " + fault);
        // A client of another protocol version is told the one served.
        const char *version = mg_get_header(connection, "Sec-WebSocket-Version");
        const bool other_version = version == nullptr || std::strcmp(version, "13") != 0;
        return refuse(400, "Bad Request", other_version ? "Sec-WebSocket-Version: 13\r\n" : "");
    }
    std::unique_ptr<SessionStream> stream = SessionStream::of(connection);
    if (stream == nullptr) {
        log_error("handleConnection", "The socket of a websocket upgrade was not found");
        return refuse(500, "Internal Server Error");
    }
    if (!sessions.add(stream.get())) {
        stream->retire();
        return refuse(503, "Service Unavailable");
    }
    struct Membership {
        SessionSet &sessions;
        SessionStream &stream;
        ~Membership()
        {
            stream.shutdown();
            sessions.remove(&stream);
            stream.retire();
        }
    } membership{sessions, *stream};

    const auto timeout = std::chrono::milliseconds(static_cast<long long>(send_timeout(property_) * 1000));
    if (!stream->write_frame(rodidave::websocket::civetweb::handshake_answer(
                                 mg_get_header(connection, "Sec-WebSocket-Key")),
                             timeout, false)) {
        return 101;
    }
    CivetWebSocketConnection session(property_, *stream);
    log_debug("New connection\n");
    session.state = AWAITING_HELLO;
    session.content_type = CONTENT_TYPE_NONE;
    log_debug("WebSocket handshake has ended succesfully\n");

    // Whatever happens while reading, the session leaves every reader handler below.
    try {
        const std::size_t limit = property_ != nullptr ? property_->max_websocket_message_size()
                                                       : ServiceProperty::DEFAULT_MAX_WEBSOCKET_MESSAGE_SIZE;
        MessageReader reader(limit);
        bool open = true;
        while (open && !session.sending_failed()) {
            Message message;
            const ReadResult result = reader.next(*stream, message);
            if (result == ReadResult::ENDED) {
                break;
            }
            if (result == ReadResult::TOO_BIG) {
                log_error("handleData", "Websocket message of " + std::to_string(reader.refused_length()) +
                                            " bytes exceeds the limit of " + std::to_string(limit) +
                                            " bytes; closing the session");
                session.state = CLOSING;
                session.send_close(CLOSE_TOO_BIG);
                break;
            }
            if (result == ReadResult::PROTOCOL_ERROR) {
                log_error("handleData", "Malformed or unmasked websocket frame; closing the session");
                session.state = CLOSING;
                session.send_close(CLOSE_PROTOCOL_ERROR);
                break;
            }
            switch (message.opcode) {
            case MG_WEBSOCKET_OPCODE_TEXT:
                open = handle_text(session, message.payload);
                break;
            case MG_WEBSOCKET_OPCODE_PING:
                session.send_frame(MG_WEBSOCKET_OPCODE_PONG, std::move(message.payload));
                break;
            case MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE: {
                unsigned status = CLOSE_NORMAL;
                if (message.payload.size() >= 2) {
                    status = (static_cast<unsigned char>(message.payload[0]) << 8) |
                             static_cast<unsigned char>(message.payload[1]);
                }
                // The peer's status is echoed, unless it is one no endpoint may send.
                if (status < 1000 || status > 4999 || (status >= 1004 && status <= 1006) || status == 1015) {
                    status = CLOSE_NORMAL;
                }
                session.state = CLOSING;
                session.send_close(status);
                open = false;
                break;
            }
            default:
                break; // binary messages and pongs carry nothing for the service
            }
        }
    } catch (const std::exception &e) {
        log_error("handleData", e.what());
    } catch (...) {
        log_error("handleData", "Unexpected exception. The connection will be closed.");
    }

    if (session.state != CLOSING) {
        log_debug("Connection closed\n");
    }
    // Every close, the service's own included, takes the session out of every reader handler
    // before the object goes: no push refers to it afterwards.
    try {
        waitset_->remove_connection(&session);
    } catch (const Exception &e) {
        log_error(e.origin(), e.what());
    } catch (...) {
        log_error("handleClose", "Unknown exception");
    }
    session.state = CLOSING;
    // What is still queued (an answer, a close frame) goes out before the connection closes;
    // after a close frame, what the client still sends is read until it closes (2 s at most).
    session.finish_sending();
    if (session.close_written()) {
        stream->drain();
    }
    return 101;
}

bool CivetWebSocketHandlerImpl::handle_text(CivetWebSocketConnection &session, const std::string &payload)
{
    if (session.sending_failed()) {
        // The service is ending the session: nothing more of it is handled.
        session.state = CLOSING;
        return false;
    }
    try {
        const StringBuffer text(std::string(payload.data(), strnlen(payload.data(), payload.size())));
        try {
            handler_.handle_data(session, text);
        } catch (const HandshakeException &e) {
            log_error(e.origin(), e.what());
            session.send_text(std::string("HELLO FAIL:") + e.what());
            session.close();
        } catch (const RequestException &e) {
            std::string answer;
            session.create_request_error(answer, e);
            session.send_text(answer);
        } catch (const Exception &e) {
            log_error(e.origin(), e.what());
            session.send_error(e);
        }
    } catch (...) {
        try {
            session.send_text("Unexpected exception. The connection will be closed.: handleData");
            log_error("handleData", "Unexpected exception. The connection will be closed.");
            session.close();
        } catch (...) {
        }
        session.state = CLOSING;
    }
    return session.state != CLOSING && !session.sending_failed();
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
