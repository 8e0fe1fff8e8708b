/*
 * Connects CivetWeb's websocket callbacks to an application handler and turns the handler's
 * exceptions into JSON or XML error messages. handleConnection() creates a connection object and
 * stores it as CivetWeb's user data, the later callbacks fetch it from there, and handleClose()
 * deletes it. handleData() joins text fragments into whole messages and passes them to deliver(),
 * which calls the handler and answers its errors. The state CLOSED, set after a serious failure,
 * makes handleData() return false, which tells CivetWeb to end the connection.
 */
#include "qel/rodidave/websocket/WebSocket.hpp"

#include <civetweb.h>

#include <cstring>
#include <exception>
#include <limits>
#include <mutex>

#include "../../http/src/HttpLog.hpp"
#include "nlohmann/json.hpp"
#include "vesk/types/print.h"

namespace qel::rodidave::websocket {

namespace {

constexpr const char *UNEXPECTED_EXCEPTION = "Unexpected exception. The connection will be closed.";

void warn(const char *function, const char *text)
{
    QEL_RODIDAVE_HTTP_LOG(QEL_LOG_BIT_WARN, function, QEL_LOG_ANY_FAILURE_s, text);
}

// A string member's text in the form's escaping (no quotes: the format writes its own marks).
void write_text(QELXMLSaveContext &context, const DDS_PrintFormat &format, const std::string &text)
{
    // dump() puts the text in quotes, which are cut off here: a"b becomes 6 characters with its
    // quotes and backslash, of which the middle 4 are written. The replace handler swaps invalid
    // UTF-8 for a substitute character, where the default would throw while an error is being
    // reported.
    if (format.kind == DDS_JSON_PRINT_FORMAT) {
        const std::string quoted = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        QELXMLSaveContext_write(&context, quoted.data() + 1, quoted.size() - 2);
    } else {
        QELXMLSaveContext_writeEscaped(&context, text.c_str(), DDS_BOOLEAN_FALSE);
    }
}

// Content type 1 selects JSON, any other value XML. A format that cannot be set up throws status
// 500.
DDS_PrintFormat print_format(std::int32_t content_type, const char *function)
{
    DDS_PrintFormatProperty property = {content_type == 1 ? DDS_JSON_PRINT_FORMAT : DDS_XML_PRINT_FORMAT,
                                        DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE};
    DDS_PrintFormat format{};
    if (DDS_PrintFormatProperty_to_print_format(&property, &format) != DDS_RETCODE_OK) {
        throw http::HttpException(500, function, "Unsupported content type");
    }
    return format;
}

// Writes root{integer, string, string} with the format's callbacks.
void write_document(QELXMLSaveContext &context, const DDS_PrintFormat &f, const char *root, const char *code_name,
                    std::int32_t code, const char *text_name, const std::string &text, const std::string &method)
{
    // The order of the calls forms the document: separators stand between members but not after
    // the last, and the code is written bare, so that it is a number in JSON, while both texts get
    // string marks. The format's marks are passed as "%s" arguments, so a percent sign in them
    // does no harm.
    void *out = &context;
    const DDS_PrintWriteFn w = &QELXMLSaveContext_printWrite;
    f.begin_root(&f, w, out, root);
    f.begin_element(&f, w, out, code_name, 1);
    QELXMLSaveContext_freeform(&context, "%d", code);
    f.end_element(&f, w, out, code_name, 1);
    QELXMLSaveContext_freeform(&context, "%s", f.member_separator);
    f.begin_element(&f, w, out, text_name, 1);
    QELXMLSaveContext_freeform(&context, "%s", f.string_open);
    write_text(context, f, text);
    QELXMLSaveContext_freeform(&context, "%s", f.string_close);
    f.end_element(&f, w, out, text_name, 1);
    QELXMLSaveContext_freeform(&context, "%s", f.member_separator);
    f.begin_element(&f, w, out, "method", 1);
    QELXMLSaveContext_freeform(&context, "%s", f.string_open);
    write_text(context, f, method);
    QELXMLSaveContext_freeform(&context, "%s", f.string_close);
    f.end_element(&f, w, out, "method", 1);
    f.end_root(&f, w, out, root);
}

// Writes the document into the buffer, growing it once when the first pass did not fit.
template <typename Write>
void build(GenericStringBuffer<1000> &buffer, const char *function, Write write)
{
    // The write callback may run twice, so it must produce the same output each time and have no
    // other effect. The first pass also measures: the length is taken as the full size even if the
    // buffer was too small.
    buffer.clear();
    QELXMLSaveContext context = QELXMLSaveContext_INITIALIZER;
    context.buffer = buffer.data();
    context.capacity = static_cast<DDS_UnsignedLong>(buffer.capacity);
    QELXMLSaveContext_initialize(&context);
    write(context);
    // The extra 1 is for the terminating zero: a document of 1500 bytes needs 1501. The sum is
    // made in 64 bits so that it cannot wrap before the limit check.
    if (buffer.capacity < static_cast<std::uint64_t>(context.length) + 1) {
        const std::uint64_t needed = static_cast<std::uint64_t>(context.length) + 1;
        if (needed > std::numeric_limits<std::uint32_t>::max()) {
            throw http::HttpException(500, function, "Error allocating string");
        }
        buffer.ensure_capacity(needed);
        // Growing may move the storage, so the pointer must be fetched again before the second
        // pass.
        context.buffer = buffer.data();
        context.capacity = static_cast<DDS_UnsignedLong>(needed);
        QELXMLSaveContext_initialize(&context);
        write(context);
    }
}

}  // namespace

RequestException::~RequestException() = default;
WebSocketConnection::~WebSocketConnection() = default;

// Form for errors not tied to one request: root "error" with the status, the text after "Error "
// and a fixed method name.
void WebSocketConnection::create_error(QELXMLSaveContext &context, const http::HttpException &e)
{
    const DDS_PrintFormat f = print_format(content_type, "create_error");
    write_document(context, f, "error", "code", e.status, "message", std::string("Error ") + e.what(),
                   "create_error");
}

// Form for a failed request: root "response", with the method taken from the exception, so the
// client can tell which call failed.
void WebSocketConnection::create_request_error(QELXMLSaveContext &context, const RequestException &e)
{
    const DDS_PrintFormat f = print_format(content_type, "create_request_error");
    write_document(context, f, "response", "return_code", e.status, "error", e.what(), e.method);
}

// The document is built completely before sending, so a failure while building leaves no partial
// message on the wire. Exceptions from building or sending reach the caller; in deliver() they end
// the connection.
void WebSocketConnection::send_error(const http::HttpException &e)
{
    GenericStringBuffer<1000> buffer;
    build(buffer, "send_error", [&](QELXMLSaveContext &c) { create_error(c, e); });
    send(buffer);
}

void WebSocketConnection::send_request_error(const RequestException &e)
{
    GenericStringBuffer<1000> buffer;
    build(buffer, "send_request_error", [&](QELXMLSaveContext &c) { create_request_error(c, e); });
    send(buffer);
}

namespace civetweb {

namespace {

// Writes one frame under the connection's own lock; civetweb's websocket write takes the
// connection's lock as well and ends on error, on server stop or after its request timeout.
int write_frame(CivetWebSocketConnection &c, int opcode, const char *data, std::size_t length)
{
    std::lock_guard<std::mutex> lock(c.write_mutex);
    return mg_websocket_write(c.connection, opcode, data, length);
}

// Null until handleConnection() has stored the object and again after handleClose(), so each
// callback tests for it.
CivetWebSocketConnection *connection_of(const mg_connection *c)
{
    return static_cast<CivetWebSocketConnection *>(mg_get_user_connection_data(c));
}

}  // namespace

CivetWebSocketConnection::~CivetWebSocketConnection() = default;

// Two objects are equal when they stand for the same CivetWeb connection. Null or another
// connection type fails the cast and gives false.
bool CivetWebSocketConnection::operator==(WebSocketConnection *other)
{
    auto *o = dynamic_cast<CivetWebSocketConnection *>(other);
    return o != nullptr && o->connection == connection;
}

void CivetWebSocketConnection::send(const GenericStringBuffer<1000> &buffer)
{
    // The text is sent up to its terminating zero. Both 0 and negative results count as not
    // written and throw, so a handler learns that its message was lost.
    if (write_frame(*this, MG_WEBSOCKET_OPCODE_TEXT, buffer.c_str(), std::strlen(buffer.c_str())) <= 0) {
        throw ServiceException("send", QEL_LOG_ANY_FAILURE_s, "websocket frame not written");
    }
}

void CivetWebSocketConnection::send_pong(const GenericStringBuffer<1000> &buffer)
{
    // Unlike in send(), a failed write raises no error here.
    write_frame(*this, MG_WEBSOCKET_OPCODE_PONG, buffer.c_str(), std::strlen(buffer.c_str()));
}

void CivetWebSocketConnection::close() { close_with_status(1000); }

// Sends the close frame only; state and object stay as they are until others change them. The
// status goes out highest byte first, as the protocol demands: 1000 is 0x03E8 and becomes 0x03,
// 0xE8.
void CivetWebSocketConnection::close_with_status(std::uint16_t status)
{
    const char payload[2] = {static_cast<char>(status >> 8), static_cast<char>(status & 0xff)};
    write_frame(*this, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, payload, sizeof(payload));
}

CivetWebSocketHandlerImpl::~CivetWebSocketHandlerImpl() = default;

// Browsers send the page's origin, and this check keeps pages of other sites from using the
// connection. Accepted are a missing origin, the configured one or "*", and the server's own: for
// Host "box:8443" with secure set, exactly the https scheme followed by box:8443. The comparison
// is exact, including case and port.
bool origin_allowed(const char *origin, const char *host, bool secure, const std::string &allowed_origin)
{
    if (origin == nullptr) {
        return true;  // not a browser: nothing to guard against
    }
    const std::string o(origin);
    if (!allowed_origin.empty() && (allowed_origin == "*" || o == allowed_origin)) {
        return true;
    }
    return host != nullptr && o == std::string(secure ? "https://" : "http://") + host;
}

// Runs before the handshake is answered; returning false refuses the upgrade. An exception from
// the handler counts as a refusal.
bool CivetWebSocketHandlerImpl::handleConnection(CivetServer *, const mg_connection *conn)
{
    const mg_request_info *info = mg_get_request_info(conn);
    if (!origin_allowed(mg_get_header(conn, "Origin"), mg_get_header(conn, "Host"), info != nullptr && info->is_ssl,
                        allowed_origin)) {
        warn("handleConnection", "websocket upgrade from a foreign origin refused");
        return false;
    }
    auto *connection = new CivetWebSocketConnection(const_cast<mg_connection *>(conn));
    try {
        handler.handle_connection(*connection);
    } catch (const std::exception &e) {
        warn("handleConnection", e.what());
        // The object is not yet stored in CivetWeb, so no later callback would free it.
        delete connection;
        return false;
    } catch (...) {
        delete connection;
        return false;
    }
    // From here the object belongs to the CivetWeb connection and is freed in handleClose().
    mg_set_user_connection_data(conn, connection);
    return true;
}

// The handshake is done by now, so this is the first callback in which the handler can send
// frames.
void CivetWebSocketHandlerImpl::handleReadyState(CivetServer *, mg_connection *conn)
{
    CivetWebSocketConnection *connection = connection_of(conn);
    if (connection == nullptr) {
        return;
    }
    // Exceptions stop here, as in the other callbacks, because they must not travel through
    // CivetWeb's C code.
    try {
        handler.handle_ready_state(*connection);
    } catch (const std::exception &e) {
        warn("handleReadyState", e.what());
    } catch (...) {
        warn("handleReadyState", UNEXPECTED_EXCEPTION);
    }
}

// Hands one complete message to the handler. Request and HTTP exceptions are answered and the
// connection goes on; any other exception, or a failure while answering, falls to the outer
// handlers and ends it.
void CivetWebSocketHandlerImpl::deliver(WebSocketConnection &connection, const char *data, std::size_t length)
{
    try {
        // The received bytes need not end in a zero, so the search for one is bounded by the
        // length.
        const GenericStringBuffer<1000> buffer(data, strnlen(data, length));
        try {
            handler.handle_data(connection, buffer);
        } catch (const RequestException &e) {
            warn("handleData", e.what());
            connection.send_request_error(e);
        } catch (const http::HttpException &e) {
            warn("handleData", e.what());
            connection.send_error(e);
        }
        return;
    } catch (const std::exception &e) {
        warn("handleData", e.what());
    } catch (...) {
        warn("handleData", UNEXPECTED_EXCEPTION);
    }
    // Anything else (an unexpected failure, or one while answering): the connection ends.
    try {
        const GenericStringBuffer<1000> text(std::string(UNEXPECTED_EXCEPTION) + ": handleData");
        // The text must go out before the close frame, after which no data may follow. If sending
        // throws, the state still becomes CLOSED. The object is not deleted, since handleData()
        // reads its state next.
        connection.send(text);
        connection.state = CLOSED;
        connection.close();
    } catch (...) {
        connection.state = CLOSED;
    }
}

bool CivetWebSocketHandlerImpl::handleData(CivetServer *, mg_connection *conn, int bits, char *data, size_t length)
{
    CivetWebSocketConnection *connection = connection_of(conn);
    if (connection == nullptr || connection->state == CLOSED) {
        return false;
    }
    // The low four bits are the opcode and 0x80 marks the final fragment: 0x81 is a whole text
    // message, 0x01 the start of a split one and 0x80 its last piece.
    const int kind = bits & 0x0f;
    const bool final_fragment = (bits & 0x80) != 0;
    try {
        switch (kind) {
        case MG_WEBSOCKET_OPCODE_TEXT:
            if (length > MAX_MESSAGE_SIZE) {
                // Leaves the switch for the size-limit handling at the end; the other paths
                // return.
                break;
            }
            if (final_fragment) {
                connection->collecting = false;
                deliver(*connection, data, length);
            } else {
                // Replaces whatever an unfinished earlier message left behind.
                connection->pending.assign(data, length);
                connection->collecting = true;
            }
            // Read after deliver(), which may have set CLOSED.
            return connection->state != CLOSED;
        case MG_WEBSOCKET_OPCODE_CONTINUATION:
            // A continuation without a started text, such as the rest of a binary message, is
            // skipped.
            if (!connection->collecting) {
                return true;
            }
            // Tested before appending, so the collected text does not grow past the limit however
            // many fragments arrive.
            if (connection->pending.size() + length > MAX_MESSAGE_SIZE) {
                break;
            }
            connection->pending.append(data, length);
            if (final_fragment) {
                std::string message;
                // Moves the text out, so the connection is ready for the next message before the
                // handler runs.
                message.swap(connection->pending);
                connection->collecting = false;
                deliver(*connection, message.data(), message.size());
            }
            return connection->state != CLOSED;
        // A ping may arrive between the fragments of a message, so the collected text is left
        // alone.
        case MG_WEBSOCKET_OPCODE_PING: {
            const GenericStringBuffer<1000> payload(data, strnlen(data, length));
            connection->send_pong(payload);
            return true;
        }
        // Other frames, binary ones among them, are ignored and the connection stays open.
        default:
            return true;
        }
    } catch (const std::exception &e) {
        warn("handleData", e.what());
        return true;
    } catch (...) {
        return true;
    }
    // A message above the limit.
    warn("handleData", "websocket message above the size limit: the connection will be closed");
    connection->pending.clear();
    connection->collecting = false;
    // Set even if the close frame cannot be written, so that further data is refused.
    connection->state = CLOSED;
    try {
        connection->close_with_status(CLOSE_MESSAGE_TOO_BIG);
    } catch (...) {
    }
    return false;
}

// Last callback for a connection. The handler is told first, while the object still exists, and
// must keep no pointer to it afterwards.
void CivetWebSocketHandlerImpl::handleClose(CivetServer *, const mg_connection *conn)
{
    CivetWebSocketConnection *connection = connection_of(conn);
    if (connection == nullptr) {
        return;
    }
    // Also for a connection closed by this layer: the handler drops what it holds of it.
    try {
        handler.handle_close(*connection);
    } catch (const std::exception &e) {
        warn("handleClose", e.what());
    } catch (...) {
        warn("handleClose", UNEXPECTED_EXCEPTION);
    }
    delete connection;
    // Clears the dangling pointer, so that connection_of() gives null from now on.
    mg_set_user_connection_data(conn, nullptr);
}

}  // namespace civetweb
}  // namespace qel::rodidave::websocket
