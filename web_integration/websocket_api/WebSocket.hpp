// The websocket interface of the web integration service: sessions (connections) with their
// states and maps, the messages they exchange (hello, bind, b_req, request and the answers), the
// message handler, and the process-wide asynchronous wait-set that pushes the samples of bound
// readers to the sessions that bound them.
#ifndef QEL_TAMSEL_WEBSOCKET_HPP
#define QEL_TAMSEL_WEBSOCKET_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dds_wrapper/DataReader.hpp"
#include "dds_wrapper/DataWriter.hpp"
#include "rest_api/EntityName.hpp"
#include "utils/Exception.hpp"
#include "utils/Export.hpp"
#include "utils/JsonDocument.hpp"
#include "utils/StringBuffer.hpp"
#include "vesk/cpp/dds.hpp"

namespace rapidxml {
template <class Ch> class xml_node;
template <class Ch> class xml_document;
} // namespace rapidxml

namespace qel::tamsel {
class ServiceProperty;
}

namespace qel::tamsel::websocket {

namespace asyncreader {
class WebSocketAsyncWaitSet;
}

enum _WebSocketContentType : std::uint32_t {
    CONTENT_TYPE_NONE = 0,
    CONTENT_TYPE_JSON = 1,
    CONTENT_TYPE_XML = 2
};

enum WebSocketConnectionState : std::uint32_t {
    CONNECTING = 1,
    AWAITING_HELLO = 2,
    OPEN = 3,
    CLOSING = 4
};

enum _WebSocketEntityKind : std::uint32_t { ENTITY_KIND_DATAWRITER = 0, ENTITY_KIND_DATAREADER = 1 };

enum WebSocketMessageKind : std::uint32_t {
    KIND_UNKNOWN = 0,
    KIND_B_PUSH = 1,
    KIND_BIND = 3,
    KIND_BIND_OK = 4,
    KIND_BIND_FAILED = 5,
    KIND_HELLO = 6,
    KIND_HELLO_OK = 7,
    KIND_HELLO_FAILED = 8,
    KIND_B_REQ = 9,
    KIND_REQUEST = 10,
    KIND_RESPONSE = 11,
    KIND_UNBIND = 12,
    KIND_UNBIND_OK = 13,
    KIND_UNBIND_FAILED = 14,
    KIND_EMPTY = 15
};

// " <text>\n" with the text escaped for the log.
TAMSEL_API std::string log_line(const std::string &text);
// Logs "[Tamsel|WebSocketAPI] <text>" at the debug level (log bit 0x100, which no verbosity of
// the service sets: the line is written only when the module's mask gets the bit otherwise).
TAMSEL_API void log_debug(const char *text);

// The kind of a kind name (case ignored), KIND_UNKNOWN when it is none.
TAMSEL_API WebSocketMessageKind message_kind(const char *name);

// A failed request: the exception plus the id of the request it answers.
class TAMSEL_API RequestException : public Exception {
public:
    RequestException(ReturnCode_t code, const std::string &message, const char *origin, std::string id)
        : Exception(code, message, origin), id_(std::move(id))
    {
    }
    const std::string &id() const { return id_; }

private:
    std::string id_;
};

// A failed hello; the session is answered "HELLO FAIL:" and closed.
class TAMSEL_API HandshakeException : public Exception {
public:
    using Exception::Exception;
};

// One websocket session.
class TAMSEL_API WebSocketConnection {
public:
    explicit WebSocketConnection(const ServiceProperty *property) : property_(property) {}
    virtual ~WebSocketConnection();
    WebSocketConnection(const WebSocketConnection &) = delete;
    WebSocketConnection &operator=(const WebSocketConnection &) = delete;

    virtual bool operator==(const WebSocketConnection &other) const = 0;
    // One text frame holding the buffer's text.
    virtual void send(const StringBuffer &buffer) = 0;
    virtual void close() = 0;

    // The value of a header of the accepted hello; INVALID_INPUT "Lost header." when missing.
    const std::string &header(const std::string &name) const;

    // The error message of an exception: {"error": {code, message, method}} or its XML form.
    void create_error(std::string &out, const Exception &exception) const;
    // The request error: {"response": {id, return_code, error, method}} or its XML form.
    void create_request_error(std::string &out, const RequestException &exception) const;
    void send_error(const Exception &exception);
    // One text frame of the text up to its first NUL.
    void send_text(const std::string &text);
    // One text frame of `length` bytes (send() of a buffer holding them, unless a connection
    // writes them straight away).
    virtual void send_text(const char *text, std::size_t length);

    // The bind id under which this session bound `reader_full_name`: the first in byte order,
    // "" when none. Safe against the session's own binds running at the same time.
    std::string bind_id_of(const std::string &reader_full_name) const;
    // Adds bind id -> name unless the bind id is taken; whether it was added.
    bool add_binding(const std::string &bind_id, const EntityName &name);
    // The entity name bound under the id (null when none); only for the session's own thread.
    const EntityName *binding(const std::string &bind_id) const;

    bool xml() const { return content_type != CONTENT_TYPE_JSON; }

    std::uint32_t state = CONNECTING;
    // Set by the session's hello, read by the wait-set thread that pushes samples.
    std::atomic<_WebSocketContentType> content_type{CONTENT_TYPE_NONE};
    std::map<std::string, wrapper::WriteResources> writer_map;
    std::map<std::string, std::string> header_map;
    const ServiceProperty *property_;

private:
    mutable std::mutex bind_mutex_;
    std::map<std::string, EntityName> bind_map_;
};

// A received message: its XML form (parsed XML, or JSON translated into XML), its kind, and
// the JSON tree of a JSON message.
class TAMSEL_API RequestMessage {
public:
    // An element found by find_node with its next sibling and parent.
    struct Iterator {
        rapidxml::xml_node<char> *node = nullptr;
        rapidxml::xml_node<char> *next = nullptr;
        rapidxml::xml_node<char> *parent = nullptr;
        explicit operator bool() const { return node != nullptr; }
        Iterator find_node(const char *name) const;
    };

    RequestMessage();
    ~RequestMessage();
    RequestMessage(const RequestMessage &) = delete;
    RequestMessage &operator=(const RequestMessage &) = delete;

    // Parses a JSON message and translates it (MALFORMED_MESSAGE on failure).
    void transform_to_xml(const char *text);
    // Parses an XML message; the first element's name is the kind.
    void parse(const char *text);

    Iterator find_node(const char *name) const;
    WebSocketMessageKind kind() const { return kind_; }
    json_value *json_root() const { return json_.root(); }
    rapidxml::xml_document<char> &document() { return *document_; }

    // The depth-first element search below `element` (children first, then deeper).
    static Iterator find_below(rapidxml::xml_node<char> *element, const char *name);

private:
    std::unique_ptr<rapidxml::xml_document<char>> document_;
    std::vector<char> text_;
    WebSocketMessageKind kind_ = KIND_UNKNOWN;
    json_document json_;
};

// The JSON-to-XML translators: generic (RequestMessage), bind, request and endpoint creation.
enum TranslatorKind { GENERIC_TRANSLATOR, BIND_TRANSLATOR, REQUEST_TRANSLATOR, CREATION_TRANSLATOR };
// Translates `value` known by `name` under `parent` (appending its elements as last children).
TAMSEL_API void translate_value(TranslatorKind translator, rapidxml::xml_document<char> &document,
                                rapidxml::xml_node<char> *parent, const json_value *value, const char *name,
                                bool array_item);

struct BindMessageManager {
    // Processes a bind message of the session.
    static void operate(WebSocketConnection &connection, RequestMessage &message,
                        const std::shared_ptr<asyncreader::WebSocketAsyncWaitSet> &waitset,
                        const std::string &cfg_name);
};

// Fills an empty entity name from a reader or writer path.
TAMSEL_API void process_uri(EntityName &name, const std::string &uri, const std::string &cfg_name,
                            _WebSocketEntityKind kind);

// The names of a creation body of "/dds/v1/websocket_connections" (JSON array of {"name": ...}
// or XML websocket_connection_list); `json` chooses the form.
TAMSEL_API std::vector<std::string> array_values(bool json, const char *body);

class TAMSEL_API WebSocketHandler {
public:
    WebSocketHandler(const ServiceProperty *property, std::shared_ptr<asyncreader::WebSocketAsyncWaitSet> waitset)
        : property_(property), waitset_(std::move(waitset))
    {
    }
    void handle_data(WebSocketConnection &connection, const StringBuffer &text);

private:
    void hello(WebSocketConnection &connection, const char *text);
    void request(WebSocketConnection &connection, RequestMessage &message);
    void bound_write(WebSocketConnection &connection, RequestMessage &message);

    const ServiceProperty *property_;
    std::shared_ptr<asyncreader::WebSocketAsyncWaitSet> waitset_;
};

namespace asyncreader {

class WebSocketReaderStatusCondHandler;

// The process-wide wait-set whose threads push the samples of bound readers.
class TAMSEL_API WebSocketAsyncWaitSet {
public:
    WebSocketAsyncWaitSet();
    ~WebSocketAsyncWaitSet();
    WebSocketAsyncWaitSet(const WebSocketAsyncWaitSet &) = delete;
    WebSocketAsyncWaitSet &operator=(const WebSocketAsyncWaitSet &) = delete;

    // Starts the middleware wait-set once (the caller holds the semaphore).
    void start_locked();
    void stop();
    // Removes every entry of the session from every handler, detaching and destroying the
    // handlers left without session.
    void remove_connection(WebSocketConnection *connection);
    // Binds the reader of `name` for the session (the handler is made on the first bind).
    void bind_reader(WebSocketConnection *connection, const EntityName &name, const std::string &bind_id);
    // The handlers attached now (for tests).
    std::size_t handler_count();

    std::mutex &semaphore() { return semaphore_; }
    DDSAsyncWaitSet &waitset() { return *waitset_; }

private:
    // Drops the handlers whose condition is no longer attached: their reader was deleted (with
    // its conditions) while bound. The caller holds the semaphore.
    void prune_locked(const DDSConditionSeq &attached);

    std::unique_ptr<DDSAsyncWaitSet> waitset_;
    std::mutex semaphore_;
    bool started_ = false;
    // Every handler made, by the status condition it serves.
    std::map<DDSCondition *, std::unique_ptr<WebSocketReaderStatusCondHandler>> handlers_;
};

// The handler of one bound reader: takes its samples and pushes them to the sessions.
class TAMSEL_API WebSocketReaderStatusCondHandler : public DDSConditionHandler {
public:
    WebSocketReaderStatusCondHandler(DDSDataReader *reader, const EntityName &name);
    ~WebSocketReaderStatusCondHandler() override;

    void on_condition_triggered(DDSCondition *condition) override;
    void send(DDS_DynamicDataSeq &samples, DDS_SampleInfoSeq &infos);
    // Adds (session, bind id) unless listed.
    void add(WebSocketConnection *connection, const std::string &bind_id);
    // Removes every entry of the session; whether the list is empty afterwards.
    bool remove(WebSocketConnection *connection);
    // The reader went with its conditions: nothing of it is deleted any more.
    void forget_reader() { condition_ = nullptr; }

    // The "b_push" message of one push in one form. The samples are printed once, straight
    // into the message; each session's head (up to its bind id) is then written into the room
    // kept just before them, so a session's message is one piece of the buffer, sent as it is.
    class MessageTemplate {
    public:
        explicit MessageTemplate(bool json) : json_(json) {}
        // Prints the message of the samples, growing the buffer when they do not fit.
        void print(const std::function<void(QELXMLSaveContext *)> &samples);
        // The whole message with the bind id in its place (escaped for the form, else as it is).
        std::string_view fill(const std::string &bind_id);
        bool json() const { return json_; }

    private:
        bool json_;
        std::string buffer_;
        std::size_t end_ = 0;
        std::string spill_;
    };
    // Prints the message of the samples into the template of its form.
    static void create_message_template(MessageTemplate &message, DDS_DynamicDataSeq &samples,
                                        DDS_SampleInfoSeq &infos, const wrapper::ReadProperties &properties);

private:
    DDSDataReader *reader_;
    std::shared_ptr<EntityName> name_;
    std::mutex semaphore_;
    wrapper::ReadProperties json_properties_;
    wrapper::ReadProperties xml_properties_;
    DDSReadCondition *condition_ = nullptr;
    std::vector<std::pair<WebSocketConnection *, std::string>> connections_;
    // The messages of the pushes, reused from push to push (guarded by the semaphore), so that a
    // steady stream prints each batch once into a buffer already large enough.
    MessageTemplate json_message_{true};
    MessageTemplate xml_message_{false};
};

} // namespace asyncreader

} // namespace qel::tamsel::websocket

#endif
