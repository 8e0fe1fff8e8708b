// Internals of the document model: a QELXMLUTILSObject is a libxml2 node (an element or a
// document). Each node parsed or made by this library carries a NodeInfo in its `_private`
// field with the file it came from, its source line and the user data.
#pragma once

#include <string>

#include <libxml/tree.h>

#include "vesk/xml/xmlutils.h"

namespace qelxml {

struct NodeInfo {
    void *user_data = nullptr;
    const char *file = nullptr; // interned, never freed
    long line = 0;
    std::string text; // cache of getText
};

inline xmlNodePtr to_node(const QELXMLUTILSObject *o) {
    return reinterpret_cast<xmlNodePtr>(const_cast<QELXMLUTILSObject *>(o));
}
inline QELXMLUTILSObject *to_object(const void *n) {
    return reinterpret_cast<QELXMLUTILSObject *>(const_cast<void *>(n));
}
inline bool is_doc(const xmlNode *n) {
    return n != nullptr && (n->type == XML_DOCUMENT_NODE || n->type == XML_HTML_DOCUMENT_NODE);
}
inline bool is_element(const xmlNode *n) { return n != nullptr && n->type == XML_ELEMENT_NODE; }

// The info of a node, created when `create` and absent.
NodeInfo *node_info(xmlNodePtr node, bool create);
// A string kept for the life of the process (file names).
const char *intern(const char *text);
// Frees the infos of a node and its subtree (before the nodes themselves are freed).
void free_infos(xmlNodePtr node);
// Frees a whole document with its infos.
void free_document(xmlDocPtr doc);
// Root element of a document or element's document.
xmlNodePtr root_element_of(xmlNodePtr node);
// Gives every element of the subtree an info with the given file when it has none, and applies
// "qel-linenumber" and "qel-filename" instructions.
void annotate_tree(xmlNodePtr top, const char *file);
// Copies infos (file, line; not user data) from a source subtree to its copy.
void copy_infos(xmlNodePtr source, xmlNodePtr copy);
// Parses XML text with the library's safety options. Null (after logging) on failure.
// Blank text between elements is dropped unless `keep_blanks` (stylesheets need it).
xmlDocPtr parse_memory(const char *text, size_t length, const char *source_name, bool keep_blanks = false);
// Registered text resources (globals.cpp): the text registered under a name that `url` ends
// with, or null.
const std::string *find_resource(const char *url);
// Ensures the library globals (parser, EXSLT, entity loader) are set up once per process.
void ensure_library_initialized();
// Line and file of a node for messages.
long line_of(const xmlNode *node);
const char *file_of(const xmlNode *node);
// Element text joined from text and CDATA children.
std::string element_text(const xmlNode *node);

} // namespace qelxml
