// The document model over libxml2: safe parsing, navigation, content, names, editing.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include "dom_internal.h"
#include "log.h"
#include "vesk/types/sequence.h"

namespace qelxml {

// Gives callers a C interface over libxml2 trees in which an object handle is a libxml2 element or
// document node. parse_memory turns text into a tree under size, depth and entity limits, and
// annotate_tree then records source files and lines in a NodeInfo hung on the node's _private
// field. Navigation, editing, merging and updating work directly on that tree and carry the file
// and line along when elements are copied. libxml2 does not release _private, so free_infos or
// free_document has to run before a tree is dropped. File names are kept through intern, whose
// strings outlive the documents.
const char *intern(const char *text) {
    static std::mutex mutex;
    // The set is allocated and never deleted, so names handed out stay valid even while other
    // static objects are being destroyed at exit.
    static std::set<std::string> *names = new std::set<std::string>(); // lives until exit
    std::lock_guard<std::mutex> lock(mutex);
    // Elements of a std::set do not move when others are inserted, so the returned pointer stays
    // good. A null text is stored as the empty string, and equal texts give the same pointer.
    return names->insert(text != nullptr ? text : "").first->c_str();
}

// Returns the record kept in the node's _private field, making it on demand when create is true.
// Nodes other than elements and documents get null, as does a failed allocation, so callers check
// the result even after asking for creation.
NodeInfo *node_info(xmlNodePtr node, bool create) {
    if (node == nullptr || (!is_element(node) && !is_doc(node))) {
        return nullptr;
    }
    auto *info = static_cast<NodeInfo *>(node->_private);
    if (info == nullptr && create) {
        info = new (std::nothrow) NodeInfo();
        if (info == nullptr) {
            QELXML_LOG_ERROR("out of memory for element information");
            return nullptr;
        }
        // From here the tree owns the record: it is reached again only through the node, and
        // free_infos is what deletes it.
        node->_private = info;
    }
    return info;
}

// Deletes the records of a node and of its whole subtree by recursion, leaving the nodes
// themselves in place. Resetting _private to null makes a second pass over the same tree harmless.
void free_infos(xmlNodePtr node) {
    if (node == nullptr) {
        return;
    }
    if (is_element(node) || is_doc(node)) {
        delete static_cast<NodeInfo *>(node->_private);
        node->_private = nullptr;
    }
    for (xmlNodePtr c = node->children; c != nullptr; c = c->next) {
        free_infos(c);
    }
}

// The records go first because they are found by walking the nodes; after xmlFreeDoc there is no
// tree left to walk.
void free_document(xmlDocPtr doc) {
    if (doc == nullptr) {
        return;
    }
    free_infos(reinterpret_cast<xmlNodePtr>(doc));
    xmlFreeDoc(doc);
}

// Finds the top element in three ways: from a document directly, from a node through its document,
// and for a node without a document by climbing to the highest element ancestor. The result is
// null for a document that has no root element.
xmlNodePtr root_element_of(xmlNodePtr node) {
    if (node == nullptr) {
        return nullptr;
    }
    if (is_doc(node)) {
        return xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(node));
    }
    if (node->doc != nullptr) {
        return xmlDocGetRootElement(node->doc);
    }
    while (node->parent != nullptr && is_element(node->parent)) {
        node = node->parent;
    }
    return node;
}

// Prefers the line recorded in NodeInfo, which includes shifts from line-number instructions, and
// falls back to libxml2's own count. Zero means unknown, and a document without a recorded line
// gives zero.
long line_of(const xmlNode *node) {
    if (node == nullptr) {
        return 0;
    }
    auto *info = static_cast<NodeInfo *>(node->_private);
    if ((is_element(node) || is_doc(node)) && info != nullptr && info->line > 0) {
        return info->line;
    }
    if (is_doc(node)) {
        return 0;
    }
    long line = xmlGetLineNo(node);
    return line < 0 ? 0 : line;
}

// Climbs from the node to the nearest ancestor with a recorded file, so an element without its own
// record inherits one. The result is never null, but it may point at the document's URL, which
// dies with the document; code that stores the name interns it first.
const char *file_of(const xmlNode *node) {
    for (const xmlNode *n = node; n != nullptr; n = n->parent) {
        if (is_element(n) || is_doc(n)) {
            auto *info = static_cast<NodeInfo *>(n->_private);
            if (info != nullptr && info->file != nullptr) {
                return info->file;
            }
        }
        if (is_doc(n)) {
            auto *doc = reinterpret_cast<const xmlDoc *>(n);
            return doc->URL != nullptr ? reinterpret_cast<const char *>(doc->URL) : "";
        }
    }
    // Reached when the climb ended without meeting a document node, as for a detached subtree that
    // still names its document.
    if (node != nullptr && node->doc != nullptr && node->doc->URL != nullptr) {
        return reinterpret_cast<const char *>(node->doc->URL);
    }
    return "";
}

// Joins the text and CDATA nodes directly below the node and leaves out text inside child
// elements. For <a>x<b>y</b>z</a> the result is "xz".
std::string element_text(const xmlNode *node) {
    std::string text;
    if (node == nullptr) {
        return text;
    }
    for (const xmlNode *c = node->children; c != nullptr; c = c->next) {
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content != nullptr) {
            text += reinterpret_cast<const char *>(c->content);
        }
    }
    return text;
}

// The text of a processing instruction without the blanks around it.
static std::string instruction_text(const xmlNode *pi) {
    std::string value = pi->content != nullptr ? reinterpret_cast<const char *>(pi->content) : "";
    size_t b = value.find_first_not_of(" \t\r\n");
    // An instruction holding nothing but blanks counts as empty, which annotate_children treats as
    // no file name.
    if (b == std::string::npos) {
        return std::string();
    }
    size_t e = value.find_last_not_of(" \t\r\n");
    return value.substr(b, e - b + 1);
}

// Applies the line-number and file-name instructions below `parent` with the inherited shift
// `delta` and the inherited file.
static void annotate_children(xmlNodePtr parent, const char *file, long delta) {
    long pending = -1;                   // a "qel-linenumber" value waiting for the next element
    const char *pending_file = nullptr;  // a "qel-filename" value waiting for the next element
    long current = delta;
    for (xmlNodePtr c = parent->children; c != nullptr; c = c->next) {
        if (c->type == XML_PI_NODE && c->name != nullptr &&
            std::strcmp(reinterpret_cast<const char *>(c->name), "qel-linenumber") == 0) {
            const std::string text = instruction_text(c);
            const char *value = text.c_str();
            // The end marker is compared over its 19 characters, so text after it is ignored. It
            // drops a waiting line or file that no element has taken up yet.
            if (std::strncmp(value, "END-OF-XML-FRAGMENT", 19) == 0) {
                pending = -1;
                pending_file = nullptr;
                current = delta;
            } else {
                char *end = nullptr;
                errno = 0;
                long n = std::strtol(value, &end, 10);
                // A value that does not start with a number, overflows or is negative is ignored,
                // and an earlier waiting value then stays in force.
                if (end != value && errno == 0 && n >= 0) {
                    pending = n;
                }
            }
            continue;
        }
        if (c->type == XML_PI_NODE && c->name != nullptr &&
            std::strcmp(reinterpret_cast<const char *>(c->name), "qel-filename") == 0) {
            const std::string text = instruction_text(c);
            // The local text is gone after this iteration, so the name is interned before it is
            // kept. An empty instruction cancels a file name that was still waiting.
            pending_file = text.empty() ? nullptr : intern(text.c_str());
            continue;
        }
        if (!is_element(c)) {
            continue;
        }
        NodeInfo *info = node_info(c, true);
        if (info == nullptr) {
            continue;
        }
        if (pending_file != nullptr) {
            info->file = pending_file; // the instruction covers this element and what it holds
            pending_file = nullptr;
        } else if (info->file == nullptr) {
            // Elements without an instruction of their own take the file handed down by the
            // parent, unless one is already recorded.
            info->file = file;
        }
        // The line noted during parsing is preferred, because record_start_element takes it from
        // the parser's input position rather than from the node's narrow line field.
        long parsed = info->line > 0 ? info->line : xmlGetLineNo(c);
        if (parsed < 0) {
            parsed = 0;
        }
        long shift = current;
        if (pending >= 0) {
            shift = pending - parsed;
            current = delta; // the instruction covers this element only
            pending = -1;
        }
        info->line = parsed + shift;
        // The element's own file and shift go down to its children, while its following siblings
        // go on with the parent's values.
        annotate_children(c, info->file, shift);
    }
}

// Labels a tree starting from a document or a single element. The top node gets the given file if
// it has none, then annotate_children handles everything below with a shift of zero. A null file
// is recorded as the empty string.
void annotate_tree(xmlNodePtr top, const char *file) {
    if (top == nullptr) {
        return;
    }
    const char *f = intern(file);
    if (is_doc(top)) {
        NodeInfo *info = node_info(top, true);
        if (info != nullptr && info->file == nullptr) {
            info->file = f;
        }
        annotate_children(top, f, 0);
        return;
    }
    NodeInfo *info = node_info(top, true);
    if (info != nullptr) {
        if (info->file == nullptr) {
            info->file = f;
        }
        if (info->line == 0) {
            info->line = xmlGetLineNo(top) > 0 ? xmlGetLineNo(top) : 0;
        }
    }
    annotate_children(top, f, 0);
}

// Walks two trees of the same shape in step and gives the copied elements the file and line of
// their originals. Only these two values are carried over; user data and cached text stay with the
// source. It suits trees made by xmlDocCopyNode, whose children come in the same order.
void copy_infos(xmlNodePtr source, xmlNodePtr copy) {
    if (source == nullptr || copy == nullptr) {
        return;
    }
    if (is_element(source) && is_element(copy)) {
        NodeInfo *info = node_info(copy, true);
        if (info != nullptr) {
            // The name is interned because file_of may return the source document's URL, and the
            // copy can outlive that document.
            info->file = file_of(source)[0] != '\0' ? intern(file_of(source)) : nullptr;
            info->line = line_of(source);
        }
    }
    xmlNodePtr s = source->children;
    xmlNodePtr c = copy->children;
    while (s != nullptr && c != nullptr) {
        copy_infos(s, c);
        s = s->next;
        c = c->next;
    }
}

// ---------------------------------------------------------------------------------------------
// Parsing

namespace {

// State shared by the parser callbacks during one parse. It lives on the stack of parse_memory and
// is reached through the parser context's _private field.
struct ParseState {
    // libxml2's own start-element handler, saved so that record_start_element can still have the
    // tree built.
    startElementNsSAX2Func start_element = nullptr;
    bool refused_entity = false;
    std::vector<NodeInfo *> infos; // made during the parse, freed here when libxml2 drops the tree
    const char *source = "";
};

// Takes the place of the handler that would store an entity declaration, so the entity is never
// defined. It reports the first declaration, sets refused_entity and stops the parser;
// parse_memory later fails on the flag, whatever libxml2 itself returned.
void refuse_entity_declaration(void *ctx, const xmlChar *name, int, const xmlChar *, const xmlChar *, xmlChar *) {
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    auto *state = static_cast<ParseState *>(ctxt->_private);
    if (!state->refused_entity) {
        state->refused_entity = true;
        QELXML_LOG_ERROR("%s:%d: the document declares the entity \"%s\"; documents declaring entities are refused",
                         state->source, ctxt->input != nullptr ? ctxt->input->line : 0,
                         name != nullptr ? reinterpret_cast<const char *>(name) : "");
    }
    xmlStopParser(ctxt);
}

// Wraps libxml2's handler to note the line of each new element. The original handler has to run
// first, because it creates the node and makes it ctxt->node, which is the node read below.
void record_start_element(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri,
                          int nb_namespaces, const xmlChar **namespaces, int nb_attributes, int nb_defaulted,
                          const xmlChar **attributes) {
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    auto *state = static_cast<ParseState *>(ctxt->_private);
    state->start_element(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes, nb_defaulted,
                         attributes);
    if (ctxt->node != nullptr && ctxt->input != nullptr) {
        bool fresh = ctxt->node->_private == nullptr;
        NodeInfo *info = node_info(ctxt->node, true);
        if (info != nullptr) {
            info->line = ctxt->input->line;
            // Only newly made records are listed. A record listed twice would be deleted twice
            // when parse_memory cleans up after a dropped tree.
            if (fresh) {
                state->infos.push_back(info);
            }
        }
    }
}

// Receives libxml2's structured errors and logs those of error level or above, leaving warnings
// out.
void record_error(void *user, xmlErrorPtr error) {
    auto *ctxt = static_cast<xmlParserCtxtPtr>(user);
    auto *state = static_cast<ParseState *>(ctxt->_private);
    if (error == nullptr || error->level < XML_ERR_ERROR) {
        return;
    }
    std::string message = error->message != nullptr ? error->message : "error";
    // libxml2 messages usually end in a newline, which would break the log entry in two.
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    QELXML_LOG_ERROR("%s:%d: parse failure: %s", state->source, error->line, message.c_str());
}

// Looks for entity references that stayed in the tree as nodes, in element content and in
// attribute values. The predefined ones such as &amp; are turned into text by the parser and are
// not found here.
bool has_entity_reference(const xmlNode *node) {
    for (const xmlNode *c = node->children; c != nullptr; c = c->next) {
        if (c->type == XML_ENTITY_REF_NODE || (c->type == XML_ELEMENT_NODE && has_entity_reference(c))) {
            return true;
        }
    }
    // Only elements have an attribute list, so for other node types the loop starts at null
    // instead of reading a field that is not there.
    for (const xmlAttr *a = node->type == XML_ELEMENT_NODE ? node->properties : nullptr; a != nullptr; a = a->next) {
        for (const xmlNode *t = a->children; t != nullptr; t = t->next) {
            if (t->type == XML_ENTITY_REF_NODE) {
                return true;
            }
        }
    }
    return false;
}

// Returns the deepest element level below the node, counting the node itself as the given depth.
// Called with 1 on a root that has a child and a grandchild, it returns 3.
long max_depth(const xmlNode *node, long depth) {
    long deepest = depth;
    for (const xmlNode *c = node->children; c != nullptr; c = c->next) {
        if (is_element(c)) {
            long d = max_depth(c, depth + 1);
            if (d > deepest) {
                deepest = d;
            }
        }
    }
    return deepest;
}

} // namespace

// Parses a block of memory and returns a tree that the caller owns, or null after logging the
// cause. The tree passes each check before it is annotated, so callers never see a partly accepted
// document. The text needs no terminator, as its length is given.
xmlDocPtr parse_memory(const char *text, size_t length, const char *source_name, bool keep_blanks) {
    const char *source = source_name != nullptr ? source_name : "string://";
    if (text == nullptr) {
        QELXML_LOG_ERROR("%s: no text to parse", source);
        return nullptr;
    }
    // Checking here also bounds the length before it is narrowed to int for libxml2.
    if (length > static_cast<size_t>(QELXMLUTILS_MAX_DOCUMENT_SIZE)) {
        QELXML_LOG_ERROR("%s: document of %zu bytes is larger than the limit of %d bytes", source, length,
                         QELXMLUTILS_MAX_DOCUMENT_SIZE);
        return nullptr;
    }
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) {
        QELXML_LOG_ERROR("%s: cannot create a parser", source);
        return nullptr;
    }
    ParseState state;
    state.source = source;
    // The callbacks read their state from this field without a null check, so it has to be set
    // before parsing begins.
    ctxt->_private = &state;
    ctxt->sax->entityDecl = refuse_entity_declaration;
    // The default handler is saved before it is replaced. In the other order record_start_element
    // would end up calling itself.
    state.start_element = ctxt->sax->startElementNs;
    ctxt->sax->startElementNs = record_start_element;
    // Errors arrive through the structured callback alone. The older text callbacks are cleared so
    // that libxml2 does not print to the standard error stream as well.
    ctxt->sax->serror = record_error;
    ctxt->sax->error = nullptr;
    ctxt->sax->warning = nullptr;
    ctxt->vctxt.error = nullptr;
    ctxt->vctxt.warning = nullptr;
    // No entity substitution, no DTD loading, no XInclude, no network.
    ensure_library_initialized();
    // NONET forbids network access and BIG_LINES keeps lines above 65535. NODICT gives nodes their
    // own name strings instead of ones shared through a parser dictionary, which suits a tree
    // whose nodes later move between documents. NOCDATA turns CDATA sections into plain text
    // nodes, and NOBLANKS drops ignorable blanks unless the caller wants them.
    const int options = XML_PARSE_NONET | XML_PARSE_BIG_LINES | XML_PARSE_NODICT | XML_PARSE_NOCDATA |
                        (keep_blanks ? 0 : XML_PARSE_NOBLANKS) | XML_PARSE_NOWARNING;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text, static_cast<int>(length), source, nullptr, options);
    bool ok = doc != nullptr && ctxt->wellFormed && !state.refused_entity;
    // Looks at the entity tables of the internal subset themselves, both general and parameter
    // entities, in addition to the flag set by the callback.
    if (ok && doc->intSubset != nullptr &&
        (doc->intSubset->entities != nullptr || doc->intSubset->pentities != nullptr)) {
        QELXML_LOG_ERROR("%s: the document type declares entities; documents declaring entities are refused",
                         source);
        ok = false;
    }
    if (ok && xmlDocGetRootElement(doc) == nullptr) {
        QELXML_LOG_ERROR("%s: the document has no root element", source);
        ok = false;
    }
    // A reference to an undeclared entity is not always a well-formedness error, for example when
    // the document names an external DTD that is not loaded. Refusing it also lets attribute_value
    // rely on values being plain text.
    if (ok && has_entity_reference(xmlDocGetRootElement(doc))) {
        QELXML_LOG_ERROR("%s: the document refers to entities that it does not define; refused", source);
        ok = false;
    }
    if (ok && max_depth(xmlDocGetRootElement(doc), 1) > QELXMLUTILS_MAX_DOCUMENT_DEPTH) {
        QELXML_LOG_ERROR("%s: the document is nested deeper than %d elements", source, QELXMLUTILS_MAX_DOCUMENT_DEPTH);
        ok = false;
    }
    // Exactly one owner releases the NodeInfo records. If a tree is left, they are freed through
    // its nodes; only when libxml2 has already dropped the tree are they freed from state.infos.
    // Doing both would delete them twice.
    if (!ok) {
        if (doc != nullptr) {
            free_document(doc);
        } else if (ctxt->myDoc != nullptr) {
            free_document(ctxt->myDoc);
            ctxt->myDoc = nullptr;
        } else {
            // libxml2 freed the partial tree itself: its element information goes here.
            for (NodeInfo *info : state.infos) {
                delete info;
            }
        }
        // A refused entity has already been reported by its callback, so the general message is
        // left out.
        if (!state.refused_entity) {
            QELXML_LOG_ERROR("%s: the document could not be parsed", source);
        }
        ctxt->_private = nullptr;
        xmlFreeParserCtxt(ctxt);
        return nullptr;
    }
    // The state is a local variable, so the context must not keep pointing at it.
    ctxt->_private = nullptr;
    xmlFreeParserCtxt(ctxt);
    // Runs after the whole tree has been accepted, since the line and file instructions are read
    // from the finished nodes. The source name also becomes the file of elements that have no
    // instruction.
    annotate_tree(reinterpret_cast<xmlNodePtr>(doc), source);
    return doc;
}

} // namespace qelxml

using namespace qelxml;

// ---------------------------------------------------------------------------------------------
// Parser API

static bool read_file(const char *path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        QELXML_LOG_ERROR("cannot open file \"%s\": %s", path, std::strerror(errno));
        return false;
    }
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    // tellg returns -1 when the position cannot be determined.
    if (size < 0) {
        QELXML_LOG_ERROR("cannot read file \"%s\"", path);
        return false;
    }
    // The size is compared before the buffer is resized, so an oversized file costs no memory.
    if (size > QELXMLUTILS_MAX_DOCUMENT_SIZE) {
        QELXML_LOG_ERROR("%s: document of %lld bytes is larger than the limit of %d bytes", path,
                         static_cast<long long>(size), QELXMLUTILS_MAX_DOCUMENT_SIZE);
        return false;
    }
    in.seekg(0, std::ios::beg);
    out.resize(static_cast<size_t>(size));
    // An empty file is read successfully as an empty string; it is refused later, in parse_memory,
    // for want of a root element.
    if (size > 0 && !in.read(&out[0], size)) {
        QELXML_LOG_ERROR("cannot read file \"%s\"", path);
        return false;
    }
    return true;
}

extern "C" QELXMLUTILSObject *QELXMLUTILSParser_parseFile(const char *path) {
    if (path == nullptr || *path == '\0') {
        QELXML_LOG_ERROR("no file name");
        return nullptr;
    }
    std::string text;
    if (!read_file(path, text)) {
        return nullptr;
    }
    return to_object(parse_memory(text.data(), text.size(), path));
}

extern "C" QELXMLUTILSObject *QELXMLUTILSParser_parseString(const char *text, const char *source_name) {
    if (text == nullptr) {
        QELXML_LOG_ERROR("null XML text");
        return nullptr;
    }
    return to_object(parse_memory(text, std::strlen(text), source_name != nullptr ? source_name : "string://"));
}

// Joins the pieces without any separator and parses the result as one document, so a tag may be
// split between two strings. A count of zero gives an empty text, which is refused because it has
// no root element.
extern "C" QELXMLUTILSObject *QELXMLUTILSParser_parseStringArray(const char *const *strings, DDS_UnsignedLong count) {
    if (strings == nullptr && count > 0) {
        QELXML_LOG_ERROR("null string array");
        return nullptr;
    }
    std::string text;
    for (DDS_UnsignedLong i = 0; i < count; ++i) {
        if (strings[i] == nullptr) {
            QELXML_LOG_ERROR("null string at index %u", i);
            return nullptr;
        }
        text += strings[i];
        // Checked after each piece, so the joined text cannot grow far past the limit before the
        // loop stops.
        if (text.size() > static_cast<size_t>(QELXMLUTILS_MAX_DOCUMENT_SIZE)) {
            QELXML_LOG_ERROR("document larger than the limit of %d bytes", QELXMLUTILS_MAX_DOCUMENT_SIZE);
            return nullptr;
        }
    }
    return to_object(parse_memory(text.data(), text.size(), "string://"));
}

static std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) {
        return std::string();
    }
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Splits a URL group list into its entries; a "str://" entry may be quoted.
static bool split_url_group(const char *group, std::vector<std::string> &entries) {
    std::string s(group);
    size_t i = 0;
    while (i <= s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) {
            ++i;
        }
        if (i >= s.size()) {
            break;
        }
        if (s.compare(i, 6, "str://") == 0 && i + 6 < s.size() && s[i + 6] == '"') {
            size_t close = s.find('"', i + 7);
            if (close == std::string::npos) {
                QELXML_LOG_ERROR("unterminated quoted str:// entry in URL group");
                return false;
            }
            entries.push_back("str://" + s.substr(i + 7, close - i - 7));
            i = close + 1;
            // Only blanks may stand between the closing quote and the next semicolon or the end.
            while (i < s.size() && s[i] != ';') {
                if (s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '\n') {
                    QELXML_LOG_ERROR("unexpected text after a quoted str:// entry in URL group");
                    return false;
                }
                ++i;
            }
            ++i;
            continue;
        }
        size_t end = s.find(';', i);
        if (end == std::string::npos) {
            end = s.size();
        }
        std::string entry = trim(s.substr(i, end - i));
        // Empty entries, as in "a.xml;;b.xml", are dropped without an error.
        if (!entry.empty()) {
            entries.push_back(entry);
        }
        i = end + 1;
    }
    return true;
}

// Parses the entries from left to right and merges each later document into the first, so the
// result has the first entry's root and the children of all in list order. Any failure releases
// what was built so far and returns null; a group is never partly loaded.
extern "C" QELXMLUTILSObject *QELXMLUTILSParser_parseUrlGroupList(const char *url_group) {
    if (url_group == nullptr) {
        QELXML_LOG_ERROR("null URL group");
        return nullptr;
    }
    std::vector<std::string> entries;
    if (!split_url_group(url_group, entries)) {
        return nullptr;
    }
    if (entries.empty()) {
        QELXML_LOG_ERROR("empty URL group \"%s\"", url_group);
        return nullptr;
    }
    QELXMLUTILSObject *result = nullptr;
    for (const std::string &entry : entries) {
        QELXMLUTILSObject *doc = nullptr;
        if (entry.compare(0, 6, "str://") == 0) {
            doc = QELXMLUTILSParser_parseString(entry.c_str() + 6, "str://");
        } else if (entry.compare(0, 7, "file://") == 0) {
            doc = QELXMLUTILSParser_parseFile(entry.c_str() + 7);
        } else {
            doc = QELXMLUTILSParser_parseFile(entry.c_str());
        }
        if (doc == nullptr) {
            QELXML_LOG_ERROR("failed to parse URL group entry \"%.200s\"", entry.c_str());
            QELXMLUTILSParser_freeDom(result);
            return nullptr;
        }
        if (result == nullptr) {
            result = doc;
            continue;
        }
        bool merged = QELXMLUTILSParser_mergeRoot(result, doc);
        // The merged elements now belong to the result, so freeing the remains of the source
        // document does not touch them.
        QELXMLUTILSParser_freeDom(doc);
        if (!merged) {
            QELXMLUTILSParser_freeDom(result);
            return nullptr;
        }
    }
    return result;
}

// Moves the child elements and instructions of one root to the end of another. Both roots must
// have the same tag. Attributes of the source root, comments and text stay behind, and the caller
// still owns and frees the source document.
extern "C" DDS_Boolean QELXMLUTILSParser_mergeRoot(QELXMLUTILSObject *root, QELXMLUTILSObject *document) {
    xmlNodePtr target = root_element_of(to_node(root));
    xmlNodePtr source = root_element_of(to_node(document));
    if (target == nullptr || source == nullptr) {
        QELXML_LOG_ERROR("merge of a document without a root element");
        return DDS_BOOLEAN_FALSE;
    }
    if (target == source) {
        QELXML_LOG_ERROR("cannot merge a document into itself");
        return DDS_BOOLEAN_FALSE;
    }
    if (!xmlStrEqual(target->name, source->name)) {
        QELXML_LOG_ERROR("%s:%ld: cannot merge a <%s> document into a <%s> document", file_of(source),
                         line_of(source), reinterpret_cast<const char *>(source->name),
                         reinterpret_cast<const char *>(target->name));
        return DDS_BOOLEAN_FALSE;
    }
    // Every element (and the instructions before it) moves; the file of the source document is
    // recorded on each moved element first, as the source document is freed later.
    xmlNodePtr c = source->children;
    while (c != nullptr) {
        // Unlinking clears the node's sibling pointers, so the next node is read beforehand.
        xmlNodePtr next = c->next;
        if (is_element(c)) {
            NodeInfo *info = node_info(c, true);
            if (info != nullptr && info->file == nullptr) {
                info->file = intern(file_of(c));
            }
        }
        // Instructions move as well, keeping their place before the elements they belong to.
        if (is_element(c) || c->type == XML_PI_NODE) {
            xmlUnlinkNode(c);
            if (xmlAddChild(target, c) == nullptr) {
                QELXML_LOG_ERROR("failed to move an element while merging");
                xmlFreeNode(c);
                return DDS_BOOLEAN_FALSE;
            }
        }
        c = next;
    }
    return DDS_BOOLEAN_TRUE;
}

// Frees a whole document or a single element with its subtree. Strings returned from the freed
// nodes, such as attribute values and cached text, become invalid with it.
extern "C" void QELXMLUTILSParser_freeDom(QELXMLUTILSObject *object) {
    xmlNodePtr node = to_node(object);
    if (node == nullptr) {
        return;
    }
    if (is_doc(node)) {
        free_document(reinterpret_cast<xmlDocPtr>(node));
        return;
    }
    // The element is taken out of its parent first, otherwise the parent and siblings would keep
    // pointers to freed memory.
    xmlUnlinkNode(node);
    free_infos(node);
    xmlFreeNode(node);
}

// ---------------------------------------------------------------------------------------------
// Navigation

static xmlNodePtr first_element(xmlNodePtr n) {
    while (n != nullptr && !is_element(n)) {
        n = n->next;
    }
    return n;
}

// Compares with the name alone, without a namespace prefix, so a tag parsed as xs:element in a
// declared namespace is matched by "element".
static bool tag_is(const xmlNode *n, const char *tag) {
    return tag != nullptr && n->name != nullptr && std::strcmp(reinterpret_cast<const char *>(n->name), tag) == 0;
}

extern "C" QELXMLUTILSObject *QELXMLUTILSObject_getFirstChild(const QELXMLUTILSObject *self) {
    xmlNodePtr n = to_node(self);
    return n == nullptr ? nullptr : to_object(first_element(n->children));
}

extern "C" QELXMLUTILSObject *QELXMLUTILSObject_getFirstChildWithTag(const QELXMLUTILSObject *self, const char *tag) {
    xmlNodePtr n = to_node(self);
    if (n == nullptr) {
        return nullptr;
    }
    for (xmlNodePtr c = first_element(n->children); c != nullptr; c = first_element(c->next)) {
        if (tag_is(c, tag)) {
            return to_object(c);
        }
    }
    return nullptr;
}

extern "C" QELXMLUTILSObject *QELXMLUTILSObject_getNextSibling(const QELXMLUTILSObject *self) {
    xmlNodePtr n = to_node(self);
    return n == nullptr || is_doc(n) ? nullptr : to_object(first_element(n->next));
}

extern "C" QELXMLUTILSObject *QELXMLUTILSObject_getNextSiblingWithTag(const QELXMLUTILSObject *self, const char *tag) {
    xmlNodePtr n = to_node(self);
    if (n == nullptr || is_doc(n)) {
        return nullptr;
    }
    for (xmlNodePtr c = first_element(n->next); c != nullptr; c = first_element(c->next)) {
        if (tag_is(c, tag)) {
            return to_object(c);
        }
    }
    return nullptr;
}

extern "C" QELXMLUTILSObject *QELXMLUTILSObject_getPreviousSibling(const QELXMLUTILSObject *self) {
    xmlNodePtr n = to_node(self);
    if (n == nullptr || is_doc(n)) {
        return nullptr;
    }
    for (xmlNodePtr p = n->prev; p != nullptr; p = p->prev) {
        if (is_element(p)) {
            return to_object(p);
        }
    }
    return nullptr;
}

// The parent of a root element is the document, so a climb reaches the document object before it
// ends in null.
extern "C" QELXMLUTILSObject *QELXMLUTILSObject_getParent(const QELXMLUTILSObject *self) {
    xmlNodePtr n = to_node(self);
    if (n == nullptr || is_doc(n)) {
        return nullptr;
    }
    return to_object(n->parent);
}

// Counts by walking the list, so the cost grows with the number of children.
extern "C" DDS_Long QELXMLUTILSObject_getChildCount(const QELXMLUTILSObject *self) {
    xmlNodePtr n = to_node(self);
    DDS_Long count = 0;
    if (n != nullptr) {
        for (xmlNodePtr c = first_element(n->children); c != nullptr; c = first_element(c->next)) {
            ++count;
        }
    }
    return count;
}

extern "C" QELXMLUTILSObject *QELXMLUTILSObject_getDocument(const QELXMLUTILSObject *self) {
    xmlNodePtr n = to_node(self);
    if (n == nullptr) {
        return nullptr;
    }
    if (is_doc(n)) {
        return to_object(n);
    }
    return to_object(n->doc);
}

extern "C" QELXMLUTILSObject *QELXMLUTILSObject_getRootElement(const QELXMLUTILSObject *self) {
    return to_object(root_element_of(to_node(self)));
}

extern "C" DDS_Boolean QELXMLUTILSObject_isDocument(const QELXMLUTILSObject *self) {
    return is_doc(to_node(self)) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// ---------------------------------------------------------------------------------------------
// Content

extern "C" const char *QELXMLUTILSObject_getTagName(const QELXMLUTILSObject *self) {
    xmlNodePtr n = to_node(self);
    if (n == nullptr || !is_element(n)) {
        return nullptr;
    }
    return reinterpret_cast<const char *>(n->name);
}

extern "C" DDS_Boolean QELXMLUTILSObject_setTagName(QELXMLUTILSObject *self, const char *tag) {
    xmlNodePtr n = to_node(self);
    if (n == nullptr || !is_element(n) || tag == nullptr || *tag == '\0') {
        QELXML_LOG_ERROR("bad element or tag");
        return DDS_BOOLEAN_FALSE;
    }
    xmlNodeSetName(n, reinterpret_cast<const xmlChar *>(tag));
    return DDS_BOOLEAN_TRUE;
}

// Returns the element's direct text from a cache in its NodeInfo. The pointer holds until the next
// call for the same element or until the element is freed. The result is the empty string, not
// null, when there is no text or no element.
extern "C" const char *QELXMLUTILSObject_getText(const QELXMLUTILSObject *self) {
    xmlNodePtr n = to_node(self);
    if (n == nullptr || !is_element(n)) {
        return "";
    }
    NodeInfo *info = node_info(n, true);
    if (info == nullptr) {
        return "";
    }
    info->text = element_text(n);
    return info->text.c_str();
}

// Text made up only of blanks, such as the indentation between child elements, does not count as
// text.
extern "C" DDS_Boolean QELXMLUTILSObject_hasText(const QELXMLUTILSObject *self) {
    std::string text = element_text(to_node(self));
    return text.find_first_not_of(" \t\r\n") != std::string::npos ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Replaces the direct text of an element and keeps its child elements, comments and instructions.
// The new text is put before whatever remains, so <a>x<b/>y</a> set to "z" becomes <a>z<b/></a>.
// Null only removes the text.
extern "C" DDS_Boolean QELXMLUTILSObject_setText(QELXMLUTILSObject *self, const char *text) {
    xmlNodePtr n = to_node(self);
    if (n == nullptr || !is_element(n)) {
        QELXML_LOG_ERROR("not an element");
        return DDS_BOOLEAN_FALSE;
    }
    xmlNodePtr c = n->children;
    xmlNodePtr first_element_child = nullptr;
    while (c != nullptr) {
        xmlNodePtr next = c->next;
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            xmlUnlinkNode(c);
            xmlFreeNode(c);
        } else if (first_element_child == nullptr) {
            first_element_child = c;
        }
        c = next;
    }
    if (text == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    // xmlNewDocText takes the text literally, so characters such as & and < need no escaping by
    // the caller.
    xmlNodePtr t = xmlNewDocText(n->doc, reinterpret_cast<const xmlChar *>(text));
    if (t == nullptr) {
        QELXML_LOG_ERROR("out of memory for element text");
        return DDS_BOOLEAN_FALSE;
    }
    if (n->children == nullptr) {
        xmlAddChild(n, t);
    } else {
        xmlAddPrevSibling(n->children, t);
    }
    return DDS_BOOLEAN_TRUE;
}

static xmlAttrPtr find_attribute(xmlNodePtr n, const char *name) {
    if (n == nullptr || !is_element(n) || name == nullptr) {
        return nullptr;
    }
    // A name with a colon is split into prefix and local name, and both have to match. The prefix
    // itself is compared, not the namespace it stands for.
    const char *colon = std::strchr(name, ':');
    for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
        if (colon != nullptr && a->ns != nullptr && a->ns->prefix != nullptr) {
            size_t plen = static_cast<size_t>(colon - name);
            // The prefix within the given name is not terminated, so the lengths are compared
            // first; otherwise a prefix "ab" would match the name "abc:x".
            if (std::strlen(reinterpret_cast<const char *>(a->ns->prefix)) == plen &&
                std::strncmp(reinterpret_cast<const char *>(a->ns->prefix), name, plen) == 0 &&
                std::strcmp(reinterpret_cast<const char *>(a->name), colon + 1) == 0) {
                return a;
            }
        } else if (colon == nullptr && std::strcmp(reinterpret_cast<const char *>(a->name), name) == 0) {
            return a;
        }
    }
    return nullptr;
}

// Tells a missing attribute, which gives null, from an empty one, which gives the empty string. It
// reads only the first child node, which works because values are held as a single text node, both
// after parsing and after setAttribute. The string belongs to the attribute.
static const char *attribute_value(xmlAttrPtr a) {
    if (a == nullptr) {
        return nullptr;
    }
    if (a->children == nullptr || a->children->content == nullptr) {
        return "";
    }
    return reinterpret_cast<const char *>(a->children->content);
}

extern "C" const char *QELXMLUTILSObject_getAttribute(const QELXMLUTILSObject *self, const char *name) {
    return attribute_value(find_attribute(to_node(self), name));
}

extern "C" const char *QELXMLUTILSObject_getName(const QELXMLUTILSObject *self) {
    return QELXMLUTILSObject_getAttribute(self, "name");
}

// Replaces or creates an attribute. Replacing frees the old string, so pointers from earlier
// getAttribute calls for this attribute become invalid.
extern "C" DDS_Boolean QELXMLUTILSObject_setAttribute(QELXMLUTILSObject *self, const char *name, const char *value) {
    xmlNodePtr n = to_node(self);
    if (n == nullptr || !is_element(n) || name == nullptr || *name == '\0' || value == nullptr) {
        QELXML_LOG_ERROR("bad element, attribute name or value");
        return DDS_BOOLEAN_FALSE;
    }
    xmlAttrPtr existing = find_attribute(n, name);
    if (existing != nullptr) {
        // xmlNodeSetContent on the attribute would parse entity references; set a plain text child.
        xmlNodePtr text = xmlNewDocText(n->doc, reinterpret_cast<const xmlChar *>(value));
        if (text == nullptr) {
            QELXML_LOG_ERROR("out of memory for attribute \"%s\"", name);
            return DDS_BOOLEAN_FALSE;
        }
        xmlFreeNodeList(existing->children);
        // The text node is attached by hand, so children, last and parent all have to be set for
        // libxml2 to see a consistent list.
        existing->children = text;
        existing->last = text;
        text->parent = reinterpret_cast<xmlNodePtr>(existing);
        return DDS_BOOLEAN_TRUE;
    }
    xmlAttrPtr a = xmlNewProp(n, reinterpret_cast<const xmlChar *>(name), nullptr);
    if (a == nullptr) {
        QELXML_LOG_ERROR("out of memory for attribute \"%s\"", name);
        return DDS_BOOLEAN_FALSE;
    }
    xmlNodePtr text = xmlNewDocText(n->doc, reinterpret_cast<const xmlChar *>(value));
    if (text == nullptr) {
        // Takes the new attribute away again, so a failure does not leave it behind with an empty
        // value.
        xmlRemoveProp(a);
        QELXML_LOG_ERROR("out of memory for attribute \"%s\"", name);
        return DDS_BOOLEAN_FALSE;
    }
    a->children = text;
    a->last = text;
    text->parent = reinterpret_cast<xmlNodePtr>(a);
    return DDS_BOOLEAN_TRUE;
}

// Removing an attribute that is not there counts as success, so the call can be repeated.
extern "C" DDS_Boolean QELXMLUTILSObject_removeAttribute(QELXMLUTILSObject *self, const char *name) {
    xmlAttrPtr a = find_attribute(to_node(self), name);
    if (a != nullptr) {
        xmlRemoveProp(a);
    }
    return DDS_BOOLEAN_TRUE;
}

// Walks to the attribute at a zero-based position in document order; a negative index or one past
// the end gives null. Removing an attribute shifts the positions of those after it.
static xmlAttrPtr attribute_at(const QELXMLUTILSObject *self, DDS_Long index) {
    xmlNodePtr n = to_node(self);
    if (n == nullptr || !is_element(n) || index < 0) {
        return nullptr;
    }
    xmlAttrPtr a = n->properties;
    for (DDS_Long i = 0; a != nullptr && i < index; ++i) {
        a = a->next;
    }
    return a;
}

extern "C" DDS_Long QELXMLUTILSObject_getAttributeCount(const QELXMLUTILSObject *self) {
    xmlNodePtr n = to_node(self);
    DDS_Long count = 0;
    if (n != nullptr && is_element(n)) {
        for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
            ++count;
        }
    }
    return count;
}

extern "C" const char *QELXMLUTILSObject_getAttributeName(const QELXMLUTILSObject *self, DDS_Long index) {
    xmlAttrPtr a = attribute_at(self, index);
    return a == nullptr ? nullptr : reinterpret_cast<const char *>(a->name);
}

extern "C" const char *QELXMLUTILSObject_getAttributeValue(const QELXMLUTILSObject *self, DDS_Long index) {
    return attribute_value(attribute_at(self, index));
}

extern "C" DDS_Long QELXMLUTILSObject_getLineNumber(const QELXMLUTILSObject *self) {
    return static_cast<DDS_Long>(line_of(to_node(self)));
}

extern "C" const char *QELXMLUTILSObject_getFilePath(const QELXMLUTILSObject *self) {
    return to_node(self) == nullptr ? "" : file_of(to_node(self));
}

extern "C" void QELXMLUTILSObject_logError(const QELXMLUTILSObject *self, const char *text) {
    const xmlNode *n = to_node(self);
    if (n == nullptr) {
        return;
    }
    QELXML_LOG_ERROR("%s:%ld: <%s>: %s", file_of(n), line_of(n),
                     n->name != nullptr ? reinterpret_cast<const char *>(n->name) : "", text != nullptr ? text : "");
}

// Reads the text of the first documentation element inside the first annotation child. A missing
// level gives the empty string. The returned pointer follows the same rule as getText, with the
// cache held on the documentation element.
extern "C" const char *QELXMLUTILSObject_getDocumentation(const QELXMLUTILSObject *self) {
    QELXMLUTILSObject *annotation = QELXMLUTILSObject_getFirstChildWithTag(self, "annotation");
    QELXMLUTILSObject *doc = QELXMLUTILSObject_getFirstChildWithTag(annotation, "documentation");
    return doc == nullptr ? "" : QELXMLUTILSObject_getText(doc);
}

extern "C" void QELXMLUTILSObject_setUserData(QELXMLUTILSObject *self, void *user_data) {
    NodeInfo *info = node_info(to_node(self), true);
    if (info == nullptr) {
        QELXML_LOG_ERROR("cannot set user data on this object");
        return;
    }
    info->user_data = user_data;
}

extern "C" void *QELXMLUTILSObject_getUserData(const QELXMLUTILSObject *self) {
    NodeInfo *info = node_info(to_node(self), false);
    return info == nullptr ? nullptr : info->user_data;
}

// Returns the content of the first matching instruction directly below the node. Null means there
// is none, and the empty string means it has no content.
extern "C" const char *QELXMLUTILSObject_getProcessingInstruction(const QELXMLUTILSObject *self, const char *target) {
    xmlNodePtr n = to_node(self);
    if (n == nullptr || target == nullptr) {
        return nullptr;
    }
    for (xmlNodePtr c = n->children; c != nullptr; c = c->next) {
        if (c->type == XML_PI_NODE && tag_is(c, target)) {
            return c->content != nullptr ? reinterpret_cast<const char *>(c->content) : "";
        }
    }
    return nullptr;
}

extern "C" DDS_Boolean QELXMLUTILSObject_addProcessingInstruction(QELXMLUTILSObject *self, const char *target,
                                                                 const char *value) {
    xmlNodePtr n = to_node(self);
    // The sequence ?> would end the instruction early once the document is written out, so a value
    // holding it is refused.
    if (n == nullptr || !is_element(n) || target == nullptr || *target == '\0' ||
        (value != nullptr && std::strstr(value, "?>") != nullptr)) {
        QELXML_LOG_ERROR("bad element, instruction target or value");
        return DDS_BOOLEAN_FALSE;
    }
    xmlNodePtr pi = xmlNewDocPI(n->doc, reinterpret_cast<const xmlChar *>(target),
                                reinterpret_cast<const xmlChar *>(value != nullptr ? value : ""));
    if (pi == nullptr) {
        QELXML_LOG_ERROR("out of memory for processing instruction \"%s\"", target);
        return DDS_BOOLEAN_FALSE;
    }
    // New instructions go before the first child. When the same target is added twice, the later
    // one comes first and is the one getProcessingInstruction returns.
    if (n->children == nullptr) {
        xmlAddChild(n, pi);
    } else {
        xmlAddPrevSibling(n->children, pi);
    }
    return DDS_BOOLEAN_TRUE;
}

// ---------------------------------------------------------------------------------------------
// Names

static std::string quote_name(const char *name) {
    std::string n(name);
    // A name that itself contains the separator is put in quotes, so split_fqn can tell it from
    // two separate names.
    if (n.find("::") != std::string::npos) {
        return "\"" + n + "\"";
    }
    return n;
}

// Builds the path of names from below the root element down to this one, leaving out elements
// without a name attribute. With elements named "a" and "b::c" nested below the root, the inner
// one gives a::"b::c". The root itself gives an empty string. The caller owns the returned copy.
extern "C" char *QELXMLUTILSObject_getFullyQualifiedName(const QELXMLUTILSObject *self) {
    xmlNodePtr n = to_node(self);
    if (n == nullptr) {
        QELXML_LOG_ERROR("null element");
        return nullptr;
    }
    xmlNodePtr root = root_element_of(n);
    std::vector<std::string> parts;
    for (xmlNodePtr p = n; p != nullptr && is_element(p) && p != root; p = p->parent) {
        const char *name = attribute_value(find_attribute(p, "name"));
        if (name != nullptr) {
            parts.push_back(quote_name(name));
        }
    }
    std::string fqn;
    // The names were collected from the inside out, so they are joined in reverse.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!fqn.empty()) {
            fqn += "::";
        }
        fqn += *it;
    }
    return DDS_String_dup(fqn.c_str());
}

// Splits "a::\"b::c\"::d" into its parts.
static bool split_fqn(const char *name, std::vector<std::string> &parts) {
    std::string s(name);
    // A leading separator is optional: "::a::b" means the same as "a::b".
    if (s.compare(0, 2, "::") == 0) {
        s.erase(0, 2);
    }
    size_t i = 0;
    while (i < s.size()) {
        std::string part;
        if (s[i] == '"') {
            size_t close = s.find('"', i + 1);
            if (close == std::string::npos) {
                return false;
            }
            part = s.substr(i + 1, close - i - 1);
            i = close + 1;
            // A closing quote must be followed by the separator or by the end of the name.
            if (i < s.size() && s.compare(i, 2, "::") != 0) {
                return false;
            }
        } else {
            size_t sep = s.find("::", i);
            if (sep == std::string::npos) {
                sep = s.size();
            }
            part = s.substr(i, sep - i);
            i = sep;
        }
        parts.push_back(part);
        // At this point i stands on a separator, so it is skipped. For a::"b::c"::d the parts
        // start at positions 0, 3 and 11, and the quoted one loses its quotes.
        if (i < s.size()) {
            i += 2;
            if (i == s.size()) {
                return false; // trailing "::"
            }
        }
    }
    return !parts.empty();
}

// The named element `name` directly below `parent`, looking through unnamed elements.
static xmlNodePtr find_named(xmlNodePtr parent, const std::string &name) {
    for (xmlNodePtr c = first_element(parent->children); c != nullptr; c = first_element(c->next)) {
        const char *n = attribute_value(find_attribute(c, "name"));
        if (n != nullptr) {
            if (name == n) {
                return c;
            }
        } else {
            // An element without a name does not form a level in a qualified name, so its children
            // are searched as if they stood here. Named elements that do not match are not
            // entered.
            xmlNodePtr found = find_named(c, name);
            if (found != nullptr) {
                return found;
            }
        }
    }
    return nullptr;
}

// Resolves a qualified name one part at a time, each part searched below the element found for the
// part before. The search starts below the given element, or below the root for a document, so the
// name does not include that starting element. A malformed or unknown name gives null without a
// log entry.
extern "C" QELXMLUTILSObject *QELXMLUTILSObject_lookUp(const QELXMLUTILSObject *root, const char *name) {
    xmlNodePtr n = to_node(root);
    if (n == nullptr || name == nullptr) {
        return nullptr;
    }
    if (is_doc(n)) {
        n = root_element_of(n);
        if (n == nullptr) {
            return nullptr;
        }
    }
    std::vector<std::string> parts;
    if (!split_fqn(name, parts)) {
        return nullptr;
    }
    for (const std::string &part : parts) {
        n = find_named(n, part);
        if (n == nullptr) {
            return nullptr;
        }
    }
    return to_object(n);
}

// ---------------------------------------------------------------------------------------------
// Walking and editing

static bool visit(xmlNodePtr n, QELXMLUTILSObject_VisitFunction function, void *data) {
    // The function sees an element before its children, and a false result ends the whole walk. It
    // must not free the element it is given, since the children are read from it right afterwards.
    // Children it adds to that element are visited too.
    if (!function(data, to_object(n))) {
        return false;
    }
    // The function may remove or add children: walk a snapshot of the element children and
    // skip those that left this parent meanwhile.
    std::vector<xmlNodePtr> children;
    for (xmlNodePtr c = first_element(n->children); c != nullptr; c = first_element(c->next)) {
        children.push_back(c);
    }
    for (size_t i = 0; i < children.size(); ++i) {
        bool still_child = false;
        // The saved pointer is only compared with the current children and not followed, because
        // the node it names may have been freed by now.
        for (xmlNodePtr c = n->children; c != nullptr; c = c->next) {
            if (c == children[i]) {
                still_child = true;
                break;
            }
        }
        if (still_child && !visit(children[i], function, data)) {
            return false;
        }
    }
    return true;
}

// Starts at the root when given a document, so the function is called for elements only. A
// document without a root counts as a finished walk. False means that the function stopped the
// walk or that an argument was null.
extern "C" DDS_Boolean QELXMLUTILSObject_visit(QELXMLUTILSObject *self, QELXMLUTILSObject_VisitFunction function,
                                              void *visitor_data) {
    xmlNodePtr n = to_node(self);
    if (n == nullptr || function == nullptr) {
        QELXML_LOG_ERROR("null element or visit function");
        return DDS_BOOLEAN_FALSE;
    }
    if (is_doc(n)) {
        n = root_element_of(n);
        if (n == nullptr) {
            return DDS_BOOLEAN_TRUE;
        }
    }
    return visit(n, function, visitor_data) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Appends a deep copy of an element, or of a document's root, to the parent and returns the copy,
// which belongs to the parent's tree. The source is left unchanged.
extern "C" QELXMLUTILSObject *QELXMLUTILSObject_copyAsChild(QELXMLUTILSObject *parent, const QELXMLUTILSObject *source) {
    xmlNodePtr p = to_node(parent);
    xmlNodePtr s = to_node(source);
    if (p == nullptr || s == nullptr || (!is_element(p) && !is_doc(p))) {
        QELXML_LOG_ERROR("null parent or source");
        return nullptr;
    }
    if (is_doc(s)) {
        s = root_element_of(s);
    }
    if (!is_element(s)) {
        QELXML_LOG_ERROR("the source is not an element");
        return nullptr;
    }
    xmlDocPtr doc = is_doc(p) ? reinterpret_cast<xmlDocPtr>(p) : p->doc;
    // Instructions right before the source ("qel-linenumber", "qel-object-save") travel with it.
    std::vector<xmlNodePtr> pis;
    // Collects the unbroken run of instructions before the source; any other node, even blank
    // text, ends it. The walk goes backwards, so inserting at the front restores document order.
    for (xmlNodePtr prev = s->prev; prev != nullptr && prev->type == XML_PI_NODE; prev = prev->prev) {
        pis.insert(pis.begin(), prev);
    }
    xmlNodePtr copy = xmlDocCopyNode(s, doc, 1);
    if (copy == nullptr) {
        QELXML_LOG_ERROR("out of memory copying <%s>", reinterpret_cast<const char *>(s->name));
        return nullptr;
    }
    // xmlDocCopyNode does not carry over _private, so file and line are recorded on the copy
    // separately.
    copy_infos(s, copy);
    for (xmlNodePtr pi : pis) {
        xmlNodePtr pc = xmlDocCopyNode(pi, doc, 1);
        if (pc != nullptr) {
            xmlAddChild(p, pc);
        }
    }
    if (xmlAddChild(p, copy) == nullptr) {
        // The copy is not in any tree yet, so its records and nodes are released here, the records
        // first.
        free_infos(copy);
        xmlFreeNode(copy);
        QELXML_LOG_ERROR("failed to add the copy of <%s>", reinterpret_cast<const char *>(s->name));
        return nullptr;
    }
    return to_object(copy);
}

// Creates an element at the end of the parent, with optional literal text. The parent's tree owns
// it, and the returned pointer is only a reference.
extern "C" QELXMLUTILSObject *QELXMLUTILSObject_addChild(QELXMLUTILSObject *parent, const char *tag, const char *text) {
    xmlNodePtr p = to_node(parent);
    if (p == nullptr || !is_element(p) || tag == nullptr || *tag == '\0') {
        QELXML_LOG_ERROR("bad parent or tag");
        return nullptr;
    }
    xmlNodePtr child = xmlNewDocNode(p->doc, nullptr, reinterpret_cast<const xmlChar *>(tag), nullptr);
    if (child == nullptr) {
        QELXML_LOG_ERROR("out of memory for <%s>", tag);
        return nullptr;
    }
    // The text is added as a separate node because xmlNewDocNode would interpret entity references
    // in its content argument.
    if (text != nullptr) {
        xmlNodePtr t = xmlNewDocText(p->doc, reinterpret_cast<const xmlChar *>(text));
        if (t == nullptr) {
            xmlFreeNode(child);
            QELXML_LOG_ERROR("out of memory for <%s>", tag);
            return nullptr;
        }
        xmlAddChild(child, t);
    }
    xmlAddChild(p, child);
    NodeInfo *info = node_info(child, true);
    if (info != nullptr) {
        // A made element has no place in a source file, so it takes the parent's file and line to
        // give later error messages a useful position.
        info->file = intern(file_of(p));
        info->line = line_of(p);
    }
    return to_object(child);
}

// Pairs update children with target children: same tag and name; unnamed ones by position.
static xmlNodePtr matching_child(xmlNodePtr target, xmlNodePtr update_child) {
    const char *name = attribute_value(find_attribute(update_child, "name"));
    int position = 0;
    if (name == nullptr) {
        // Counts the earlier unnamed siblings with the same tag. The third unnamed <item> of an
        // update gets position 2 and so skips two unnamed <item> elements in the target.
        for (xmlNodePtr p = update_child->prev; p != nullptr; p = p->prev) {
            if (is_element(p) && xmlStrEqual(p->name, update_child->name) && find_attribute(p, "name") == nullptr) {
                ++position;
            }
        }
    }
    for (xmlNodePtr c = first_element(target->children); c != nullptr; c = first_element(c->next)) {
        if (!xmlStrEqual(c->name, update_child->name)) {
            continue;
        }
        const char *cn = attribute_value(find_attribute(c, "name"));
        if (name != nullptr) {
            if (cn != nullptr && std::strcmp(cn, name) == 0) {
                return c;
            }
        } else if (cn == nullptr) {
            if (position == 0) {
                return c;
            }
            --position;
        }
    }
    return nullptr;
}

// Applies an update to a target recursively: attributes are set, matching children are updated in
// turn, and children without a match are copied in. Nothing is removed just because the update
// does not mention it. A failure stops the work at once and leaves the changes already made in
// place.
static bool update_element(xmlNodePtr target, xmlNodePtr update) {
    for (xmlAttrPtr a = update->properties; a != nullptr; a = a->next) {
        // This attribute is not copied to the target.
        if (xmlStrEqual(a->name, reinterpret_cast<const xmlChar *>("qel_xml_object_update"))) {
            continue;
        }
        const char *value = attribute_value(a);
        // An attribute the update leaves as it is keeps its string: callers hold on to values
        // such as an entity's name, which an update repeats to say what it updates.
        const char *current = attribute_value(find_attribute(target, reinterpret_cast<const char *>(a->name)));
        if (current != nullptr && value != nullptr && std::strcmp(current, value) == 0) {
            continue;
        }
        if (!QELXMLUTILSObject_setAttribute(to_object(target), reinterpret_cast<const char *>(a->name), value)) {
            return false;
        }
    }
    bool has_child_elements = first_element(update->children) != nullptr;
    if (!has_child_elements) {
        std::string text = element_text(update);
        // Blank text in an update replaces the target's text only if the target has no child
        // elements. An empty <a/> thus clears <a>5</a> but leaves <a><b/></a> as it is, so an
        // update can name an element without changing its content.
        if (text.find_first_not_of(" \t\r\n") != std::string::npos || first_element(target->children) == nullptr) {
            return QELXMLUTILSObject_setText(to_object(target), text.c_str());
        }
        return true;
    }
    for (xmlNodePtr c = first_element(update->children); c != nullptr; c = first_element(c->next)) {
        xmlNodePtr match = matching_child(target, c);
        if (match == nullptr) {
            // The copy is appended to the target, which does not upset later matches by position:
            // a second unmatched sibling has a higher position and is still found missing.
            if (QELXMLUTILSObject_copyAsChild(to_object(target), to_object(c)) == nullptr) {
                return false;
            }
            continue;
        }
        if (!update_element(match, c)) {
            return false;
        }
    }
    return true;
}

// Accepts documents or elements on either side and works on the root elements of documents. The
// tags of the two top elements are not compared; only their children are matched by tag.
extern "C" DDS_Boolean QELXMLUTILSUtils_updateObject(QELXMLUTILSObject *target, const QELXMLUTILSObject *update) {
    xmlNodePtr t = to_node(target);
    xmlNodePtr u = to_node(update);
    if (is_doc(t)) {
        t = root_element_of(t);
    }
    if (is_doc(u)) {
        u = root_element_of(u);
    }
    if (!is_element(t) || !is_element(u)) {
        QELXML_LOG_ERROR("update of a non-element");
        return DDS_BOOLEAN_FALSE;
    }
    if (!update_element(t, u)) {
        QELXML_LOG_ERROR("%s:%ld: failed to update <%s>", file_of(t), line_of(t), reinterpret_cast<const char *>(t->name));
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Reorders the children to follow the given tag list, with unlisted tags after the listed ones.
// With tags b, a and children a1, c, b1, a2 the result is b1, a1, a2, c.
extern "C" DDS_Boolean QELXMLUTILSUtils_sortChildren(QELXMLUTILSObject *self, const char *const *tags,
                                                    DDS_UnsignedLong tag_count) {
    xmlNodePtr n = to_node(self);
    if (n == nullptr || !is_element(n) || (tags == nullptr && tag_count > 0)) {
        QELXML_LOG_ERROR("bad element or tag list");
        return DDS_BOOLEAN_FALSE;
    }
    // Each element forms a group with the non-element nodes right before it; what follows the
    // last element stays at the end.
    struct Group {
        std::vector<xmlNodePtr> nodes;
        DDS_UnsignedLong rank;
    };
    std::vector<Group> groups;
    std::vector<xmlNodePtr> pending;
    for (xmlNodePtr c = n->children; c != nullptr; c = c->next) {
        pending.push_back(c);
        if (is_element(c)) {
            // Starting from tag_count ranks an unlisted tag behind all listed ones. The search
            // stops at the first match, so a tag listed twice counts at its first place.
            DDS_UnsignedLong rank = tag_count;
            for (DDS_UnsignedLong i = 0; i < tag_count; ++i) {
                if (tags[i] != nullptr && tag_is(c, tags[i])) {
                    rank = i;
                    break;
                }
            }
            // The element is the last node of its group, so comments, text and instructions
            // standing before it move together with it.
            groups.push_back(Group{pending, rank});
            pending.clear();
        }
    }
    // The sort has to be stable, so elements of equal rank keep their document order.
    std::stable_sort(groups.begin(), groups.end(), [](const Group &a, const Group &b) { return a.rank < b.rank; });
    // All children are unlinked before any is added back, so the list is rebuilt from empty and
    // the order of the calls below becomes the order in the tree.
    for (const Group &g : groups) {
        for (xmlNodePtr node : g.nodes) {
            xmlUnlinkNode(node);
        }
    }
    for (xmlNodePtr node : pending) {
        xmlUnlinkNode(node);
    }
    for (const Group &g : groups) {
        for (xmlNodePtr node : g.nodes) {
            // xmlAddChild merges adjacent text nodes; text is kept as it is part of the group.
            xmlAddChild(n, node);
        }
    }
    for (xmlNodePtr node : pending) {
        xmlAddChild(n, node);
    }
    return DDS_BOOLEAN_TRUE;
}
