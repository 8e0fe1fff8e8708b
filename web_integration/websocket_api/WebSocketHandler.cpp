/*
 * Turns the text messages of a session into DDS reads, writes and binds. handle_data gives the
 * first text to hello, which fixes the content type and opens the session; a later text becomes a
 * RequestMessage in XML form whose kind picks the bind, the bound write or the single request. A
 * bind stores an entity name under its bind id and a bound write looks that id up, so the bind
 * must come first. Errors leave as exceptions, those of a request carrying its id, except that a
 * bind answers an entity it could not look up or attach by itself and goes on.
 */
#include <json-parser/json.h>
#include <rapidxml/rapidxml.hpp>
#include <strings.h>

#include <cstring>
#include <string>

#include "service/ServiceProperty.hpp"
#include "utils/Escape.hpp"
#include "utils/Log.hpp"
#include "vesk/dds/xml_application.h"
#include "websocket_api/WebSocket.hpp"
#include "rest_api/RequestHandler.hpp"

namespace qel::tamsel::websocket {

namespace {

using Node = rapidxml::xml_node<char>;

constexpr const char *INVALID_URL = "Invalid URL or operation";

// A missing node reads as "", so callers check once for an element that is absent or empty.
std::string text_of(const Node *node) { return node != nullptr ? std::string(node->value(), node->value_size()) : ""; }

// The last child element named `name` (case ignored), or null.
const Node *last_child(const Node *parent, const char *name)
{
    // The loop does not stop at the first match, so of two elements with the same name the later
    // one counts.
    const Node *found = nullptr;
    for (const Node *child = parent->first_node(); child != nullptr; child = child->next_sibling()) {
        if (child->type() == rapidxml::node_element && strcasecmp(child->name(), name) == 0) {
            found = child;
        }
    }
    return found;
}

void status_line(const char *text)
{
    TAMSEL_LOG_LOCAL(&log::STATUS_sss, log::MODULE_NAME, "WebSocketAPI", text);
}

} // namespace

// Builds the name from the configuration name followed by four parts of the path. When a part is
// refused, those added before it stay in `name`; the callers here pass a fresh local name and drop
// it with the exception.
void process_uri(EntityName &name, const std::string &uri, const std::string &cfg_name, _WebSocketEntityKind kind)
{
    constexpr const char *function = "qel::tamsel::websocket::process_uri";
    const bool reader = kind == ENTITY_KIND_DATAREADER;
    if ((kind != ENTITY_KIND_DATAREADER && kind != ENTITY_KIND_DATAWRITER) ||
        uri.find(reader ? "/data_readers/" : "/data_writers/") == std::string::npos) {
        throw Exception(MALFORMED_MESSAGE, INVALID_URL, function);
    }
    // The parser gets a writable pointer, so it works on a copy and the caller's uri keeps its
    // text.
    std::string copy = uri;
    char *cursor = copy.data();
    name.add_name(cfg_name);
    // One offset for each part, in path order. Only the third depends on the kind: 12 for a reader
    // path, 11 for a writer path.
    const std::size_t offsets[] = {24, 20, reader ? std::size_t{12} : std::size_t{11}, 13};
    for (std::size_t offset : offsets) {
        // A uri too short for its offsets names no entity: refused like any other bad uri.
        const char *part = rest::RequestHandler::parse_entity_name(cursor, offset);
        if (part == nullptr) {
            throw Exception(MALFORMED_MESSAGE, INVALID_URL, function);
        }
        name.add_name(rest::RequestHandler::decode_path_segment(part));
    }
}

void WebSocketHandler::handle_data(WebSocketConnection &connection, const StringBuffer &text)
{
    log_debug("New message received\n");
    DDS_DomainParticipantFactory_create_worker_per_threadI(DDS_DomainParticipantFactory_get_instance(),
                                                           "WebSocketWorker");
    // Both conditions hold until a hello succeeds, so a refused one leaves the way open for
    // another attempt as far as this state goes.
    if (connection.state == AWAITING_HELLO && connection.content_type == CONTENT_TYPE_NONE) {
        hello(connection, text.c_str());
        return;
    }
    // A message that arrives while the session is connecting or closing is dropped without an
    // answer.
    if (connection.state != OPEN) {
        return;
    }
    // Nodes found in the message belong to its document, so none of them may be kept after this
    // method returns.
    RequestMessage message;
    if (connection.content_type == CONTENT_TYPE_JSON) {
        message.transform_to_xml(text.c_str());
    } else if (connection.content_type == CONTENT_TYPE_XML) {
        message.parse(text.c_str());
    } else {
        throw Exception(INVALID_INPUT, "Invalid sample format", "parse");
    }
    switch (message.kind()) {
    case KIND_BIND: BindMessageManager::operate(connection, message, waitset_, property_->cfgname()); return;
    case KIND_B_REQ: bound_write(connection, message); return;
    case KIND_REQUEST: request(connection, message); return;
    // Any kind but the three above ends here, and the session's state is left as it was.
    default:
        log_debug("Unsupported message kind\n");
        throw Exception(NOT_IMPLEMENTED, "This kind of message is not a supported one", "handle_data");
    }
}

void WebSocketHandler::hello(WebSocketConnection &connection, const char *text)
{
    // Every attempt starts afresh: a refused hello leaves nothing for the next one.
    connection.header_map.clear();
    std::string rest = text;
    // Takes four lines in any order, each ended by CRLF; text after the fourth is ignored.
    for (int line = 0; line < 4; ++line) {
        const std::size_t end = rest.find("\r\n");
        const std::size_t colon = rest.find(':');
        // A line without a colon of its own finds the one of a later line, which then lies beyond
        // `end`.
        if (end == std::string::npos || colon == std::string::npos || colon > end) {
            throw HandshakeException(INVALID_INPUT, " Malformed message", "parse_headers");
        }
        // The value is kept exactly as written. "Version:1" gives "Version" and "1", while
        // "Version: 1" gives " 1", which the version check below refuses.
        if (!connection.header_map.emplace(rest.substr(0, colon), rest.substr(colon + 1, end - colon - 1)).second) {
            throw HandshakeException(INVALID_INPUT, "Handshake header already exists", "insert_header");
        }
        rest.erase(0, end + 2);
    }
    try {
        // The header is read before the access controller is looked at, so a hello without a key
        // is refused even when no controller is set. The lost header is then reported as an
        // invalid key too.
        const std::string &key = connection.header("OMG-DDS-API-Key");
        if (AccessController *acl = property_->acl(); acl != nullptr) {
            acl->check_api_key(key.c_str());
        }
    } catch (const Exception &e) {
        throw HandshakeException(e.code(), " Invalid API key", "operate");
    }
    // Outside the try block a lost header leaves as the exception of header() itself, not as a
    // HandshakeException, which would close the session.
    const std::string &content_type = connection.header("Content-Type");
    // This comparison is exact although the ones below ignore case: two spellings of the same type
    // that differ only in case are refused.
    if (content_type != connection.header("Accept")) {
        throw HandshakeException(INVALID_INPUT, "Inconsitent Content-Type and Accept, both must be equal.", "operate");
    }
    _WebSocketContentType chosen = CONTENT_TYPE_NONE;
    if (strcasecmp(content_type.c_str(), "application/dds-web+json") == 0) {
        chosen = CONTENT_TYPE_JSON;
    } else if (strcasecmp(content_type.c_str(), "application/dds-web+xml") == 0) {
        chosen = CONTENT_TYPE_XML;
    } else {
        throw HandshakeException(INVALID_INPUT, "Unsupported content type.", "operate");
    }
    // The session takes its content type only with a complete hello, so that a hello refused
    // for a lost header can be followed by another.
    if (connection.header("Version") != "1") {
        throw HandshakeException(INVALID_INPUT, "The version is not supported.", "operate");
    }
    // From here on handle_data no longer passes text to hello, and the wait-set threads can read
    // the form in which to push samples.
    connection.content_type = chosen;
    connection.state = OPEN;
    connection.send_text("HELLO OK:Handshake succeeded");
    status_line("QEL WebSocket handshake ends\n");
}

// Serves one read or write named by its uri and sends one answer. Once the id is known, the
// failures of the checks, the lookup and the read or write leave as a RequestException with that
// id, so that the client can match the error to its request.
void WebSocketHandler::request(WebSocketConnection &connection, RequestMessage &message)
{
    const RequestMessage::Iterator found = message.find_node("request");
    if (!found) {
        // Without a request element the id is searched for in the whole message, so that the error
        // can still name it.
        const RequestMessage::Iterator id = message.find_node("id");
        throw RequestException(INVALID_INPUT, "No REQUEST tag", "operate", id ? text_of(id.node) : "NO-ID");
    }
    std::string uri;
    std::string method;
    std::string id;
    // Children may come in any order and unknown ones are skipped; a repeated one replaces the
    // value before it.
    for (const Node *child = found.node->first_node(); child != nullptr; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element) {
            continue;
        }
        if (strcasecmp(child->name(), "uri") == 0) {
            uri = text_of(child);
        } else if (strcasecmp(child->name(), "method") == 0) {
            method = text_of(child);
        } else if (strcasecmp(child->name(), "id") == 0) {
            id = text_of(child);
        }
    }
    // The id is checked first because the errors after it carry it.
    if (id.empty()) {
        throw RequestException(MALFORMED_MESSAGE, "No METHOD tag", "get_tags", "NO-ID");
    }
    if (uri.empty()) {
        throw RequestException(MALFORMED_MESSAGE, INVALID_URL, "get_tags", id);
    }
    if (method.empty()) {
        throw RequestException(MALFORMED_MESSAGE, "No METHOD tag", "get_tags", id);
    }
    const bool post = strcasecmp(method.c_str(), "POST") == 0;
    if (!post && strcasecmp(method.c_str(), "GET") != 0) {
        throw RequestException(INVALID_INPUT, "Invalid REQUEST message METHOD.", "operate", id);
    }
    const bool json = connection.content_type == CONTENT_TYPE_JSON;
    std::string answer;
    try {
        EntityName name;
        if (post) {
            process_uri(name, uri, property_->cfgname(), ENTITY_KIND_DATAWRITER);
            wrapper::WriteProperties properties;
            properties.set_sample_format(connection.header("Content-Type"));
            wrapper::WriteResources resources = wrapper::DataWriter::lookup_write_resources(name);
            if (json) {
                // A JSON session writes from the JSON tree as received, not from its XML
                // translation.
                const json_value *body = json_document::find_node(message.json_root(), "body");
                wrapper::DataWriter::write(resources, body);
            } else {
                const RequestMessage::Iterator body = message.find_node("body");
                if (!body) {
                    throw Exception(INVALID_INPUT, "No BODY tag", "write");
                }
                // Text and comment nodes, such as the line break after the body tag, are passed
                // over up to the first element.
                const Node *samples = body.node->first_node();
                while (samples != nullptr && samples->type() != rapidxml::node_element) {
                    samples = samples->next_sibling();
                }
                if (samples == nullptr) {
                    throw Exception(INVALID_INPUT, "No WRITE_SAMPLE_SEQ tag", "write");
                }
                wrapper::DataWriter::write(name, resources, samples, properties);
            }
            // The id is the client's own text, so it is escaped for the form it is put into.
            answer = json ? "{\"response\":{\"id\":\"" + json_escape(id) + "\",\"return_code\":\"OK\"}}"
                          : "<response><id>" + xml_escape_text(id) + "</id><return_code>OK</return_code></response>";
        } else {
            process_uri(name, uri, property_->cfgname(), ENTITY_KIND_DATAREADER);
            wrapper::ReadProperties properties;
            properties.sample_format = json ? DDS_JSON_PRINT_FORMAT : DDS_XML_PRINT_FORMAT;
            properties.set_print_format();
            const std::shared_ptr<StringBuffer> samples = wrapper::DataReader::read(name, properties);
            // The samples are already printed in the session's form and go in unescaped. For id 7
            // in JSON the answer is
            // {"response":{"id":"7","return_code":"OK","body":{"read_sample_seq":...}}}.
            answer = json ? "{\"response\":{\"id\":\"" + json_escape(id) +
                                "\",\"return_code\":\"OK\",\"body\":{\"read_sample_seq\":" + samples->c_str() + "}}}"
                          : "<response><id>" + xml_escape_text(id) + "</id><return_code>OK</return_code><body>" +
                                samples->c_str() + "</body></response>";
        }
    } catch (const RequestException &) {
        // RequestException is itself an Exception: without this clause the next one would catch it
        // and wrap it again under another origin.
        throw;
    } catch (const Exception &e) {
        throw RequestException(e.code(), e.what(), "operate", id);
    }
    // Sent outside the try block, so a failure to send is not reported as a failure of the
    // request.
    connection.send_text(answer);
}

// Writes samples through a writer bound earlier by this session. A successful write sends no
// answer; failures leave as plain exceptions, since the message has no request id.
void WebSocketHandler::bound_write(WebSocketConnection &connection, RequestMessage &message)
{
    const RequestMessage::Iterator b_req = message.find_node("b_req");
    if (!b_req) {
        throw Exception(INVALID_INPUT, "No BODY tag", "operate");
    }
    const std::string bind_id = text_of(last_child(b_req.node, "bind_id"));
    if (bind_id.empty()) {
        throw Exception(MALFORMED_MESSAGE, INVALID_URL, "operate");
    }
    const RequestMessage::Iterator body = message.find_node("body");
    if (!body) {
        throw Exception(INVALID_INPUT, "No BODY tag", "operate");
    }
    // Searched below the body only, whereas the body itself is searched for in the whole message.
    const RequestMessage::Iterator samples = body.find_node("write_sample_seq");
    if (!samples) {
        throw Exception(INVALID_INPUT, "No WRITE_SAMPLE_SEQ tag", "operate");
    }
    wrapper::WriteProperties properties;
    properties.set_sample_format(connection.header("Content-Type"));
    // Only writer binds fill this map, so the bind id of a reader is refused here as unknown.
    const auto resources = connection.writer_map.find(bind_id);
    if (resources == connection.writer_map.end()) {
        throw Exception(INVALID_INPUT, "Unknown bind id.", "lookup_write_resources");
    }
    const EntityName *name = connection.binding(bind_id);
    if (name == nullptr) {
        throw Exception(INVALID_INPUT, "Lost header.", "entity_name");
    }
    // The writer is looked up again by its name: one deleted (over REST) since the bind is then
    // refused instead of written through a stale pointer.
    resources->second = wrapper::DataWriter::lookup_write_resources(*name);
    // The node is in XML form in a JSON session too, where transform_to_xml made it. Had the
    // lookup above thrown, the old map entry would have stayed and the next message would look the
    // writer up again.
    wrapper::DataWriter::write(*name, resources->second, samples.node, properties);
}

// Binds the entities of one message in their order. A malformed entry throws and ends the message,
// while an entity that cannot be looked up or attached costs only itself.
void BindMessageManager::operate(WebSocketConnection &connection, RequestMessage &message,
                                 const std::shared_ptr<asyncreader::WebSocketAsyncWaitSet> &waitset,
                                 const std::string &cfg_name)
{
    const RequestMessage::Iterator bind = message.find_node("bind");
    if (!bind) {
        throw Exception(INVALID_INPUT, "No BODY tag", "operate");
    }
    bool reader_bound = false;
    for (const Node *child = bind.node->first_node(); child != nullptr; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element) {
            continue;
        }
        // The kind is found anywhere in the element's name, whatever its case, so "DataReader" and
        // "my_datareader" both mean a reader. The writer is tested first and wins if a name holds
        // both words.
        std::string lower(child->name(), child->name_size());
        for (char &c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        _WebSocketEntityKind kind;
        if (lower.find("datawriter") != std::string::npos) {
            kind = ENTITY_KIND_DATAWRITER;
        } else if (lower.find("datareader") != std::string::npos) {
            kind = ENTITY_KIND_DATAREADER;
        } else {
            throw Exception(MALFORMED_MESSAGE, " Malformed message", "operate");
        }
        const std::string uri = text_of(last_child(child, "uri"));
        const std::string bind_id = text_of(last_child(child, "bind_id"));
        if (uri.empty()) {
            throw Exception(MALFORMED_MESSAGE, INVALID_URL, "operate");
        }
        if (bind_id.empty()) {
            throw Exception(MALFORMED_MESSAGE, "Message does not contain a bind_id", "operate");
        }
        EntityName name;
        process_uri(name, uri, cfg_name, kind);
        connection.add_binding(bind_id, name);
        // With three writers of which the second does not exist, the first and third are bound and
        // the client gets one error. Only this step is guarded; a bad path has already thrown from
        // process_uri.
        try {
            if (kind == ENTITY_KIND_DATAREADER) {
                waitset->bind_reader(&connection, name, bind_id);
                reader_bound = true;
            } else {
                // emplace leaves resources already stored under the bind id in place, just as
                // add_binding keeps the first name.
                connection.writer_map.emplace(bind_id, wrapper::DataWriter::lookup_write_resources(name));
            }
        } catch (const Exception &e) {
            TAMSEL_LOG_ERROR_IN(e.origin(), &log::ANY_s, log_line(e.what()).c_str());
            connection.send_error(e);
        }
    }
    // Reached after the whole list, so one start serves all its readers. A message that bound only
    // writers, or whose readers all failed, leaves the wait-set alone.
    if (reader_bound) {
        std::lock_guard<std::mutex> lock(waitset->semaphore());
        waitset->start_locked();
    }
}

} // namespace qel::tamsel::websocket
