/*
 * Turns websocket messages and endpoint creation bodies, given as JSON or XML, into rapidxml
 * trees, and holds the parts of a connection that do not depend on the web server. JSON is parsed
 * first and then copied member by member into an XML tree, with a translator kind choosing how
 * arrays and naming members are mapped; XML is parsed straight into the tree. Either way the
 * readers that follow, the node search and the endpoint name list, see one shape only. The
 * connection part prints errors in the client's format, passes them to the virtual send, and keeps
 * the table of bind ids under its own mutex.
 */
#include <json-parser/json.h>
#include <rapidxml/rapidxml.hpp>
#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dds_wrapper/DynamicDataTransformer.hpp"
#include "utils/Escape.hpp"
#include "utils/Log.hpp"
#include "websocket_api/WebSocket.hpp"

namespace qel::tamsel::websocket {

namespace {

constexpr const char *MALFORMED = " Malformed message";

struct KindName {
    const char *name;
    WebSocketMessageKind kind;
};
// The spelling and letter case on the left are for the reader only: message_kind compares without
// regard to case, so "HELLO_ok" also finds KIND_HELLO_OK.
constexpr KindName KINDS[] = {{"b_push", KIND_B_PUSH},       {"bind", KIND_BIND},
                              {"BIND_OK", KIND_BIND_OK},     {"BIND_FAILED", KIND_BIND_FAILED},
                              {"hello", KIND_HELLO},         {"HELLO_OK", KIND_HELLO_OK},
                              {"HELLO_FAILED", KIND_HELLO_FAILED}, {"b_req", KIND_B_REQ},
                              {"request", KIND_REQUEST},     {"response", KIND_RESPONSE},
                              {"unbind", KIND_UNBIND},       {"UNBIND_OK", KIND_UNBIND_OK},
                              {"UNBIND_FAILED", KIND_UNBIND_FAILED}, {"empty", KIND_EMPTY}};

using Node = rapidxml::xml_node<char>;
using Document = rapidxml::xml_document<char>;

// Copies the text into the document's memory pool, because rapidxml nodes keep pointers and not
// copies. The extra byte takes the terminator along; strcmp on node names and the measured length
// of an attribute value depend on it.
const char *pooled(Document &document, const std::string &text)
{
    return document.allocate_string(text.c_str(), text.size() + 1);
}

// Appends a child to the parent and returns it. Name and value are both pooled, so the caller's
// strings may be temporaries. A null value leaves the node without one, for elements that only
// hold children.
Node *element(Document &document, Node *parent, const std::string &name, const std::string *value = nullptr)
{
    Node *node = document.allocate_node(rapidxml::node_element, pooled(document, name), nullptr, name.size());
    if (value != nullptr) {
        node->value(pooled(document, *value), value->size());
    }
    parent->append_node(node);
    return node;
}

// Anything but a string, a missing member included, gives an empty string instead of an error, so
// callers that must tell the cases apart check the type first.
std::string member_text(const json_value *value)
{
    if (value != nullptr && value->type == json_string) {
        return std::string(value->u.string.ptr, value->u.string.length);
    }
    return {};
}

// Skipped string members of each translator (compared without regard to case).
bool skipped(TranslatorKind translator, const char *name, const json_value *value, bool root_member)
{
    if (value == nullptr || name == nullptr) {
        return false;
    }
    // This test comes before the type test because a "bind" member at the root is dropped whatever
    // it holds, an object or array included. The same name deeper down is kept.
    if (translator == GENERIC_TRANSLATOR && root_member && strcasecmp(name, "bind") == 0) {
        return true;
    }
    // The names below are dropped only when their value is a string: "kind":"hello" disappears,
    // while "kind":{"a":1} is translated like any other member.
    if (value->type != json_string) {
        return false;
    }
    // What is dropped here has been used already: the message kind decided the translator and root
    // element, "bind_kind" became an element name, and "name" became an attribute.
    switch (translator) {
    case GENERIC_TRANSLATOR: return strcasecmp(name, "kind") == 0;
    case BIND_TRANSLATOR:
    case REQUEST_TRANSLATOR: return strcasecmp(name, "kind") == 0 || strcasecmp(name, "bind_kind") == 0;
    case CREATION_TRANSLATOR: return strcasecmp(name, "name") == 0;
    }
    return false;
}

// Writes a scalar as the text of a new element. Integers print in decimal, doubles with six
// decimals (0.5 becomes 0.500000), and booleans as True or False. JSON null, and any type not
// listed, ends the translation with an exception.
void translate_simple_type(Document &document, Node *parent, const json_value *value, const char *name)
{
    std::string text;
    char number[64];
    switch (value != nullptr ? value->type : json_none) {
    case json_integer:
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(value->u.integer));
        text = number;
        break;
    case json_double:
        std::snprintf(number, sizeof number, "%f", value->u.dbl);
        text = number;
        break;
    case json_string: text.assign(value->u.string.ptr, value->u.string.length); break;
    case json_boolean: text = value->u.boolean ? "True" : "False"; break;
    default: throw Exception(MALFORMED_MESSAGE, MALFORMED, "translate_simple_type");
    }
    element(document, parent, name, &text);
}

// Translates each member of a JSON object into a child of the node, in source order. The value
// must be an object, since its union is read unchecked. The recursion through translate_value
// passes root as false, so the root-only rule of skipped holds for the top level alone.
void translate_members(TranslatorKind translator, Document &document, Node *node, const json_value *value,
                       bool root)
{
    for (unsigned int i = 0; i < value->u.object.length; ++i) {
        const char *member = value->u.object.values[i].name;
        const json_value *member_value = value->u.object.values[i].value;
        if (skipped(translator, member, member_value, root)) {
            continue;
        }
        translate_value(translator, document, node, member_value, member, false);
    }
}

} // namespace

std::string log_line(const std::string &text)
{
    std::string line(1, ' ');
    line.append(log_escape(text));
    line.push_back('\n');
    return line;
}

void log_debug(const char *text)
{
    QELLog_logWithFunction(&TAMSEL_g_logModule, QEL_LOG_BIT_DEBUG, log::SUBMODULE_ALL, "WebSocketAPI",
                           &log::STATUS_sss, log::MODULE_NAME, "WebSocketAPI", text);
}

// A null or unlisted name gives KIND_UNKNOWN; it is left to the caller whether that is an error.
WebSocketMessageKind message_kind(const char *name)
{
    for (const KindName &k : KINDS) {
        if (name != nullptr && strcasecmp(name, k.name) == 0) {
            return k.kind;
        }
    }
    return KIND_UNKNOWN;
}

// Central recursion of the translation: an object becomes an element with its members below, an
// array becomes repeated elements, and a scalar goes to translate_simple_type. array_item tells an
// object that it stands in an array, where it may have to supply its own element name.
void translate_value(TranslatorKind translator, Document &document, Node *parent, const json_value *value,
                     const char *name, bool array_item)
{
    if (value == nullptr) {
        throw Exception(MALFORMED_MESSAGE, MALFORMED, "translate_simple_type");
    }
    if (value->type == json_object) {
        std::string element_name = name;
        std::string attribute;
        if (array_item) {
            switch (translator) {
            case BIND_TRANSLATOR: {
                // Array items have no member name in JSON, so a bind item names its element
                // itself: {"bind_kind":"x","a":1} becomes an element x with a child a. An item
                // without that member is refused.
                const json_value *kind = find_json_node(const_cast<json_value *>(value), "bind_kind");
                if (kind == nullptr) {
                    throw Exception(MALFORMED_MESSAGE, MALFORMED, "translate_complex_type");
                }
                element_name = member_text(kind);
                break;
            }
            case CREATION_TRANSLATOR: {
                const json_value *item_name = find_json_node(const_cast<json_value *>(value), "name");
                if (item_name == nullptr) {
                    throw Exception(MALFORMED_MESSAGE, MALFORMED, "translate_complex_type");
                }
                // For creation bodies the element name is fixed and the endpoint name goes into an
                // attribute, the form array_values reads from XML bodies too: {"name":"a"} becomes
                // a websocket_connection element with name="a".
                element_name = "websocket_connection";
                attribute = member_text(item_name);
                break;
            }
            default: break;
            }
        }
        Node *node = element(document, parent, element_name);
        if (translator == CREATION_TRANSLATOR && array_item) {
            node->append_attribute(document.allocate_attribute("name", pooled(document, attribute)));
        }
        translate_members(translator, document, node, value, false);
        return;
    }
    if (value->type == json_array) {
        // By default the items go straight under the parent and the array's own name is lost,
        // which is what bind and creation bodies rely on. Generic and request messages get an
        // element for the array itself.
        Node *holder = parent;
        const char *item_name = "websocket_elem";
        // With [{"a":1},{"a":2}] as write_sample_seq, the result is one write_sample_seq element
        // with two sample children. The name is matched in any letter case but written in lower
        // case, since later searches by strcmp are exact.
        if (translator == REQUEST_TRANSLATOR && strcasecmp(name, "write_sample_seq") == 0) {
            holder = element(document, parent, "write_sample_seq");
            item_name = "sample";
        } else if (translator == GENERIC_TRANSLATOR || translator == REQUEST_TRANSLATOR) {
            holder = element(document, parent, name);
        }
        for (unsigned int i = 0; i < value->u.array.length; ++i) {
            translate_value(translator, document, holder, value->u.array.values[i], item_name, true);
        }
        return;
    }
    translate_simple_type(document, parent, value, name);
}

// ---- RequestMessage ----

RequestMessage::RequestMessage() : document_(std::make_unique<Document>()) {}
RequestMessage::~RequestMessage() = default;

// Fills the document from a JSON message and sets the kind. The text must be a terminated string.
// The kind is read before anything is built because it selects both the translator and the root
// element.
void RequestMessage::transform_to_xml(const char *text)
{
    constexpr const char *function = "transform_to_xml";
    try {
        // Comes before parsing and translation because translate_value recurses once for each
        // nesting level of the message.
        wrapper::DynamicDataTransformer::check_json_depth(text, std::strlen(text));
        json_.parse(text, std::strlen(text));
        json_value *root = json_.root();
        const json_value *kind_value = find_json_node(root, "kind");
        if (kind_value == nullptr) {
            throw Exception(MALFORMED_MESSAGE, MALFORMED, function);
        }
        if (kind_value->type != json_string) {
            throw Exception(MALFORMED_MESSAGE, MALFORMED, function);
        }
        const std::string kind_text = member_text(kind_value);
        const WebSocketMessageKind kind = message_kind(kind_text.c_str());
        if (kind == KIND_UNKNOWN) {
            throw Exception(MALFORMED_MESSAGE, "Unsupported message kind", function);
        }
        // These kinds get a root element of their own name. A b_req shares the request translator,
        // so its arrays are laid out like those of a request.
        if (kind == KIND_BIND || kind == KIND_B_REQ || kind == KIND_REQUEST) {
            if (root == nullptr || root->type != json_object) {
                throw Exception(MALFORMED_MESSAGE, MALFORMED, "translate");
            }
            const char *root_name = kind == KIND_BIND ? "bind" : kind == KIND_B_REQ ? "b_req" : "request";
            Node *node = document_->allocate_node(rapidxml::node_element, root_name);
            translate_members(kind == KIND_BIND ? BIND_TRANSLATOR : REQUEST_TRANSLATOR, *document_, node, root,
                              false);
            // The node joins the document only after its members are translated, so an exception
            // on the way leaves the document without a half-filled root.
            document_->append_node(node);
        } else {
            // Other kinds share the root name websocket_tamsel, which the kind table does not
            // hold: for these the kind is known from kind_, not from the root element.
            Node *node =
                document_->allocate_node(rapidxml::node_element, kind == KIND_EMPTY ? "empty" : "websocket_tamsel");
            if (root != nullptr && root->type == json_object) {
                translate_members(GENERIC_TRANSLATOR, *document_, node, root, true);
            } else {
                translate_value(GENERIC_TRANSLATOR, *document_, node, root, "websocket_elem", false);
            }
            document_->append_node(node);
        }
        // Set last, so a message that failed to translate does not change the kind.
        kind_ = kind;
    } catch (const Exception &e) {
        // Whatever code the failure carried, the caller sees MALFORMED_MESSAGE; the text and the
        // origin of the first exception are kept.
        throw Exception(MALFORMED_MESSAGE, e.what(), e.origin());
    } catch (const rapidxml::parse_error &e) {
        throw Exception(MALFORMED_MESSAGE, e.what(), function);
    }
}

// Fills the document from an XML message, whose root element name is the kind. Unlike
// transform_to_xml, an unlisted name does not throw here but leaves KIND_UNKNOWN for the caller to
// handle.
void RequestMessage::parse(const char *text)
{
    try {
        // rapidxml parses in place and its nodes point into the buffer, so the buffer is a member
        // that stays with the document.
        wrapper::DynamicDataTransformer::parse_xml(*document_, text_, text);
    } catch (const rapidxml::parse_error &e) {
        throw Exception(MALFORMED_MESSAGE, e.what(), "parse");
    }
    const Node *first = document_->first_node();
    if (first == nullptr) {
        throw Exception(MALFORMED_MESSAGE, MALFORMED, "parse");
    }
    if (first->name_size() == 0) {
        throw Exception(MALFORMED_MESSAGE, MALFORMED, "check_kind");
    }
    kind_ = message_kind(first->name());
}

// Searches the descendants of start, never start itself, without recursion. The result carries the
// match, its next sibling of whatever name, and its parent; without a match it is a default
// Iterator.
RequestMessage::Iterator RequestMessage::find_below(Node *start, const char *name)
{
    Iterator found;
    if (start == nullptr) {
        return found;
    }
    std::vector<Node *> stack{start};
    while (!stack.empty()) {
        Node *visited = stack.back();
        stack.pop_back();
        // All children of a node are tested before any is entered. If a holds b and then x, and b
        // holds another x, a search from a finds the x directly under a, though the one in b comes
        // first in the text.
        for (Node *child = visited->first_node(); child != nullptr; child = child->next_sibling()) {
            if (child->type() == rapidxml::node_element && std::strcmp(child->name(), name) == 0) {
                found.node = child;
                found.next = child->next_sibling();
                found.parent = visited;
                return found;
            }
        }
        // The sibling is pushed before the child, so the child's branch is taken first. Siblings
        // of start are left out, which keeps the search inside its subtree.
        if (visited != start && visited->next_sibling() != nullptr) {
            stack.push_back(visited->next_sibling());
        }
        if (visited->first_node() != nullptr) {
            stack.push_back(visited->first_node());
        }
    }
    return found;
}

RequestMessage::Iterator RequestMessage::find_node(const char *name) const
{
    Node *root = document_->first_node();
    // find_below does not test its starting node, so the root is compared here first.
    if (root != nullptr && std::strcmp(root->name(), name) == 0) {
        Iterator found;
        found.node = root;
        found.next = root->next_sibling();
        found.parent = document_.get();
        return found;
    }
    return find_below(root, name);
}

RequestMessage::Iterator RequestMessage::Iterator::find_node(const char *name) const
{
    return RequestMessage::find_below(node, name);
}

// ---- Endpoint creation bodies ----

std::vector<std::string> array_values(bool json, const char *body)
{
    constexpr const char *function = "array_values";
    auto document = std::make_unique<Document>();
    json_document parsed;
    // Declared outside the XML branch because the parsed nodes point into it and are still read in
    // the loop below.
    std::vector<char> text;
    if (json) {
        wrapper::DynamicDataTransformer::check_json_depth(body, std::strlen(body));
        parsed.parse(body, std::strlen(body));
        if (parsed.root() == nullptr || parsed.root()->type != json_array) {
            throw Exception(MALFORMED_MESSAGE, MALFORMED, "translate");
        }
        // The JSON array is given the same list element that an XML body brings along, so the
        // checks and the loop below serve both formats.
        Node *list = document->allocate_node(rapidxml::node_element, "websocket_connection_list");
        document->append_node(list);
        translate_value(CREATION_TRANSLATOR, *document, list, parsed.root(), "websocket_elem", false);
    } else {
        try {
            wrapper::DynamicDataTransformer::parse_xml(*document, text, body);
        } catch (const rapidxml::parse_error &e) {
            throw Exception(INVALID_INPUT, "Error parsing XML request", std::string(" Invalid XML object: ") + e.what(),
                            function);
        }
    }
    Node *list = document->first_node("websocket_connection_list");
    Node *item = list != nullptr ? list->first_node("websocket_connection") : nullptr;
    if (item == nullptr) {
        throw Exception(MALFORMED_MESSAGE, "Error creating WebSocket",
                        list == nullptr ? " The body holds no websocket_connection_list"
                                        : " The list names no endpoint: it holds no websocket_connection",
                        function);
    }
    std::vector<std::string> names;
    for (; item != nullptr; item = item->next_sibling()) {
        // Text and comments between the elements are passed over; a different element is an error.
        // The JSON body [{"name":"a"},5] fails here, because the 5 became a websocket_elem.
        if (item->type() != rapidxml::node_element) {
            continue;
        }
        if (strcasecmp(item->name(), "websocket_connection") != 0) {
            throw Exception(MALFORMED_MESSAGE, "Error creating WebSocket",
                            std::string(" The list holds <") + item->name() + "> where a websocket_connection belongs",
                            function);
        }
        const rapidxml::xml_attribute<char> *name = item->first_attribute("name");
        if (name == nullptr) {
            throw Exception(MALFORMED_MESSAGE, MALFORMED, "name");
        }
        // Names are returned in document order, with duplicates and empty ones kept.
        names.emplace_back(name->value(), name->value_size());
    }
    return names;
}

// ---- Connection ----

WebSocketConnection::~WebSocketConnection() = default;

// Returns a reference into the header map, valid while that entry stays. A missing header is an
// exception, not an empty string.
const std::string &WebSocketConnection::header(const std::string &name) const
{
    const auto found = header_map.find(name);
    if (found == header_map.end()) {
        throw Exception(INVALID_INPUT, "Lost header.", "header");
    }
    return found->second;
}

namespace {

// A complex element of string or bare members, in JSON or XML.
std::string print_complex(bool json, const char *root, const std::vector<std::pair<const char *, std::string>> &members,
                          const std::vector<bool> &bare)
{
    // A bare member is written as it is, others are quoted and escaped, so bare needs an entry for
    // each member. The root and member names are not escaped and must be plain literals. With id
    // "7" and bare return_code 3 the JSON starts {"response":{"id":"7","return_code":3.
    std::string out;
    if (json) {
        out = std::string("{\"") + root + "\":{";
        for (std::size_t i = 0; i < members.size(); ++i) {
            out += (i > 0 ? ",\"" : "\"") + std::string(members[i].first) + "\":";
            out += bare[i] ? members[i].second : "\"" + json_escape(members[i].second) + "\"";
        }
        return out + "}}";
    }
    out = std::string("<") + root + ">";
    for (std::size_t i = 0; i < members.size(); ++i) {
        out += std::string("<") + members[i].first + ">" + (bare[i] ? members[i].second : xml_escape_text(members[i].second)) +
               "</" + members[i].first + ">";
    }
    return out + "</" + root + ">";
}

} // namespace

void WebSocketConnection::create_error(std::string &out, const Exception &exception) const
{
    // The code is written by its name from STR_VALUE, so it must be a valid index there. A missing
    // origin becomes an empty method.
    out = print_complex(!xml(), "error",
                        {{"code", ReturnCode::STR_VALUE[exception.code()]},
                         {"message", std::string("Error ") + exception.what()},
                         {"method", exception.origin() != nullptr ? exception.origin() : ""}},
                        {false, false, false});
}

void WebSocketConnection::create_request_error(std::string &out, const RequestException &exception) const
{
    // Carries the request's id so that the client can match the answer to its request. The return
    // code is a number here, hence the bare flag in second place.
    out = print_complex(!xml(), "response",
                        {{"id", exception.id()},
                         {"return_code", std::to_string(static_cast<int>(exception.code()))},
                         {"error", exception.what()},
                         {"method", exception.origin() != nullptr ? exception.origin() : ""}},
                        {false, true, false, false});
}

void WebSocketConnection::send_error(const Exception &exception)
{
    std::string text;
    create_error(text, exception);
    send_text(text);
}

void WebSocketConnection::send_text(const std::string &text)
{
    // The text is taken as a C string: its length is measured up to the first null character. The
    // call goes to the virtual overload, so a connection that overrides it gets these messages
    // too.
    send_text(text.c_str(), std::strlen(text.c_str()));
}

void WebSocketConnection::send_text(const char *text, std::size_t length)
{
    const StringBuffer buffer(std::string(text, length));
    send(buffer);
}

// Reverse lookup by a scan of the whole table, as it is keyed by bind id. The first match in table
// order wins, and an empty string means that the reader has no binding.
std::string WebSocketConnection::bind_id_of(const std::string &reader_full_name) const
{
    std::lock_guard<std::mutex> lock(bind_mutex_);
    for (const auto &[id, name] : bind_map_) {
        if (name.full_name() == reader_full_name) {
            return id;
        }
    }
    return {};
}

bool WebSocketConnection::add_binding(const std::string &bind_id, const EntityName &name)
{
    std::lock_guard<std::mutex> lock(bind_mutex_);
    // emplace does not overwrite: a second binding under a used id returns false and the first one
    // stays.
    return bind_map_.emplace(bind_id, name).second;
}

const EntityName *WebSocketConnection::binding(const std::string &bind_id) const
{
    std::lock_guard<std::mutex> lock(bind_mutex_);
    const auto found = bind_map_.find(bind_id);
    // The pointer leads into the table and is used after the lock is released, so it holds only as
    // long as the entry is not removed. Null means an unknown id.
    return found != bind_map_.end() ? &found->second : nullptr;
}

} // namespace qel::tamsel::websocket
