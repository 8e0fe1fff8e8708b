// Validation of documents and elements against an XML Schema or a DTD given as text.
#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <libxml/parser.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include "dom_internal.h"
#include "log.h"

using namespace qelxml;

// Checks documents and elements against a schema or a DTD and logs the violations with their
// place. A DTD is parsed when the validator is created, whereas a schema is compiled on the first
// validation, which leaves time to add validation roots to its text. The outcome of compiling is
// kept, good or bad, until another root is added. Both kinds report through report_violation into
// an ErrorSink, and validation succeeds only if neither the library's result nor the sink shows an
// error.
struct QELXMLUTILSValidator {
    bool is_dtd = false;
    std::string text;
    // Pairs of element name and type name, in that order.
    std::vector<std::pair<std::string, std::string>> roots;
    xmlSchemaPtr schema = nullptr;
    // Keeps later validations from repeating a failed compilation and its messages; a new root
    // clears it.
    bool compile_failed = false;
    xmlDtdPtr dtd = nullptr;
};

namespace {

struct ErrorSink {
    int errors = 0;
};

std::string clean(const char *message) {
    std::string m = message != nullptr ? message : "validation error";
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) {
        m.pop_back();
    }
    return m;
}

// One violation: file, line and element of the offending node.
void report_violation(void *data, xmlErrorPtr error) {
    auto *sink = static_cast<ErrorSink *>(data);
    // Warnings are neither counted nor logged, so they do not make a document invalid.
    if (error == nullptr || error->level < XML_ERR_ERROR) {
        return;
    }
    ++sink->errors;
    auto *node = static_cast<xmlNodePtr>(error->node);
    if (node != nullptr && (is_element(node) || node->type == XML_ATTRIBUTE_NODE)) {
        // An attribute is reported through the element that carries it. Other kinds of node, and
        // errors without a node, fall back to the file and line in the error itself.
        xmlNodePtr element = node->type == XML_ATTRIBUTE_NODE ? node->parent : node;
        QELXML_LOG_ERROR("%s:%ld: element <%s>: %s", file_of(element), line_of(element),
                         reinterpret_cast<const char *>(element->name), clean(error->message).c_str());
    } else {
        QELXML_LOG_ERROR("%s:%d: %s", error->file != nullptr ? error->file : "", error->line,
                         clean(error->message).c_str());
    }
}

void report_schema_error(void *, xmlErrorPtr error) {
    if (error == nullptr || error->level < XML_ERR_ERROR) {
        return;
    }
    QELXML_LOG_ERROR("schema %s:%d: %s", error->file != nullptr ? error->file : "string://", error->line,
                     clean(error->message).c_str());
}

// The names are pasted between quotes into the schema text, so characters that could end the
// attribute or open a tag must be refused. The colon is allowed for prefixed type names such as
// t:Point.
bool valid_name(const std::string &s) {
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':')) {
            return false;
        }
    }
    return true;
}

// The schema text with one global element per validation root, inserted before the closing
// tag of the schema element.
bool schema_with_roots(const QELXMLUTILSValidator &v, std::string &out) {
    out = v.text;
    if (v.roots.empty()) {
        return true;
    }
    // The last end tag has to be that of the schema element, whatever its prefix. Declarations
    // must go inside it to count as global elements.
    size_t close = out.rfind("</");
    if (close == std::string::npos || out.find("schema", close) == std::string::npos) {
        QELXML_LOG_ERROR("the schema text does not end with its schema element");
        return false;
    }
    std::string declarations;
    for (const auto &root : v.roots) {
        // Each declaration binds its own prefix to the schema namespace, so it works whichever
        // prefix the text uses. A prefix in the type name is resolved by the bindings on the
        // schema element, so t:Point needs t declared there.
        declarations += "<qelxmlroot:element xmlns:qelxmlroot=\"http://www.w3.org/2001/XMLSchema\" name=\"" +
                        root.first + "\" type=\"" + root.second + "\"/>";
    }
    out.insert(close, declarations);
    return true;
}

bool compile(QELXMLUTILSValidator *v) {
    if (v->schema != nullptr || v->compile_failed) {
        return v->schema != nullptr;
    }
    std::string text;
    if (!schema_with_roots(*v, text)) {
        v->compile_failed = true;
        return false;
    }
    // The parser context keeps pointing at text, which therefore has to live until xmlSchemaParse
    // returns.
    xmlSchemaParserCtxtPtr pctxt = xmlSchemaNewMemParserCtxt(text.data(), static_cast<int>(text.size()));
    if (pctxt == nullptr) {
        QELXML_LOG_ERROR("cannot create a schema parser");
        v->compile_failed = true;
        return false;
    }
    xmlSchemaSetParserStructuredErrors(pctxt, report_schema_error, nullptr);
    v->schema = xmlSchemaParse(pctxt);
    xmlSchemaFreeParserCtxt(pctxt);
    if (v->schema == nullptr) {
        QELXML_LOG_ERROR("the schema could not be compiled");
        v->compile_failed = true;
        return false;
    }
    return true;
}

} // namespace

// Joins the pieces without separators and only stores them, so an error in schema text shows up at
// the first validation and not here.
static QELXMLUTILSValidator *new_validator(const char *const *pieces, DDS_UnsignedLong count, bool dtd) {
    ensure_library_initialized();
    if (pieces == nullptr || count == 0) {
        QELXML_LOG_ERROR("no %s text", dtd ? "DTD" : "schema");
        return nullptr;
    }
    auto *v = new (std::nothrow) QELXMLUTILSValidator();
    if (v == nullptr) {
        QELXML_LOG_ERROR("out of memory for a validator");
        return nullptr;
    }
    v->is_dtd = dtd;
    for (DDS_UnsignedLong i = 0; i < count; ++i) {
        if (pieces[i] == nullptr) {
            QELXML_LOG_ERROR("null piece %u", i);
            delete v;
            return nullptr;
        }
        v->text += pieces[i];
    }
    return v;
}

extern "C" QELXMLUTILSValidator *QELXMLUTILSValidator_newFromStringArray(const char *const *pieces,
                                                                        DDS_UnsignedLong count) {
    return new_validator(pieces, count, false);
}

extern "C" QELXMLUTILSValidator *QELXMLUTILSValidator_newDtdFromStringArray(const char *const *pieces,
                                                                           DDS_UnsignedLong count) {
    QELXMLUTILSValidator *v = new_validator(pieces, count, true);
    if (v == nullptr) {
        return nullptr;
    }
    xmlParserInputBufferPtr buffer =
        xmlParserInputBufferCreateMem(v->text.data(), static_cast<int>(v->text.size()), XML_CHAR_ENCODING_NONE);
    if (buffer != nullptr) {
        // The handler would also receive errors of unrelated parsing, so it is installed just for
        // this parse and cleared afterwards.
        xmlSetStructuredErrorFunc(nullptr, report_schema_error);
        v->dtd = xmlIOParseDTD(nullptr, buffer, XML_CHAR_ENCODING_NONE); // takes the buffer
        xmlSetStructuredErrorFunc(nullptr, nullptr);
    }
    if (v->dtd == nullptr) {
        QELXML_LOG_ERROR("the DTD could not be parsed");
        delete v;
        return nullptr;
    }
    return v;
}

// A root name can be used once, since two global elements of the same name would make the schema
// invalid. DTD validators refuse roots.
extern "C" DDS_Boolean QELXMLUTILSValidator_addValidationRoot(QELXMLUTILSValidator *self, const char *root_name,
                                                             const char *type_name) {
    if (self == nullptr || self->is_dtd || root_name == nullptr || type_name == nullptr ||
        !valid_name(root_name) || !valid_name(type_name)) {
        QELXML_LOG_ERROR("bad validator, root name or type name");
        return DDS_BOOLEAN_FALSE;
    }
    for (const auto &r : self->roots) {
        if (r.first == root_name) {
            QELXML_LOG_ERROR("validation root \"%s\" already exists", root_name);
            return DDS_BOOLEAN_FALSE;
        }
    }
    self->roots.emplace_back(root_name, type_name);
    // A compiled schema lacks the new root, so it is dropped and compile builds it again on the
    // next validation. Clearing compile_failed gives a text that failed before another try.
    if (self->schema != nullptr) {
        xmlSchemaFree(self->schema);
        self->schema = nullptr;
    }
    self->compile_failed = false;
    return DDS_BOOLEAN_TRUE;
}

// Validates `node` and, unless the DTD declares it ANY, the elements below it. An element
// declared ANY is opaque here: its attributes are checked, what it holds is left to whoever
// reads it (the QoS parser and the QoS schema for QoS elements and libraries).
static int validate_dtd_tree(xmlValidCtxtPtr vctxt, xmlDocPtr doc, xmlDtdPtr dtd, xmlNodePtr node) {
    // The results, 1 for valid and 0 for not, are combined with &=, which always evaluates the
    // call on its right. Checking thus goes on after a failure, and further violations are
    // reported too.
    int ok = xmlValidateOneElement(vctxt, doc, node);
    for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
        xmlChar *value = xmlNodeListGetString(doc, a->children, 0);
        ok &= xmlValidateOneAttribute(vctxt, doc, node, a, value);
        xmlFree(value);
    }
    for (xmlNsPtr ns = node->nsDef; ns != nullptr; ns = ns->next) {
        ok &= xmlValidateOneNamespace(vctxt, doc, node, ns->prefix, ns, ns->href);
    }
    xmlElementPtr decl = xmlGetDtdElementDesc(dtd, node->name);
    if (decl != nullptr && decl->etype == XML_ELEMENT_TYPE_ANY) {
        return ok;
    }
    for (xmlNodePtr c = node->children; c != nullptr; c = c->next) {
        if (is_element(c)) {
            ok &= validate_dtd_tree(vctxt, doc, dtd, c);
        }
    }
    return ok;
}

// Changes the document itself for the duration of the call, so nothing else may use the document
// meanwhile. The early returns all come before the first change and have nothing to restore.
static bool validate_dtd(QELXMLUTILSValidator *self, xmlNodePtr node, ErrorSink &sink) {
    xmlDocPtr doc = is_doc(node) ? reinterpret_cast<xmlDocPtr>(node) : node->doc;
    if (doc == nullptr) {
        QELXML_LOG_ERROR("element without a document");
        return false;
    }
    xmlNodePtr top = is_doc(node) ? xmlDocGetRootElement(doc) : node;
    if (top == nullptr) {
        QELXML_LOG_ERROR("document without a root element");
        return false;
    }
    xmlValidCtxtPtr vctxt = xmlNewValidCtxt();
    if (vctxt == nullptr) {
        QELXML_LOG_ERROR("cannot create a DTD validation context");
        return false;
    }
    vctxt->error = nullptr;
    vctxt->warning = nullptr;
    xmlStructuredErrorFunc saved = xmlStructuredError;
    void *saved_context = xmlStructuredErrorContext;
    xmlSetStructuredErrorFunc(&sink, report_violation);
    // The DTD stands in as the document's external subset while the tree is checked.
    xmlDtdPtr saved_ext = doc->extSubset;
    xmlDtdPtr saved_int = doc->intSubset;
    doc->extSubset = self->dtd;
    // With the internal subset out of the way, lookups find this validator's declarations even if
    // the document brought its own.
    doc->intSubset = nullptr;
    int ok = validate_dtd_tree(vctxt, doc, self->dtd, top);
    if (is_doc(node)) {
        // ID references can only be judged for a whole document; for a single element the target
        // may lie outside it.
        ok &= xmlValidateDocumentFinal(vctxt, doc);
    }
    // Both pointers must be put back: freeing a document also frees its subsets, which would
    // destroy the validator's DTD and leak the document's own.
    doc->extSubset = saved_ext;
    doc->intSubset = saved_int;
    xmlSetStructuredErrorFunc(saved_context, saved);
    xmlFreeValidCtxt(vctxt);
    return ok == 1 && sink.errors == 0;
}

extern "C" DDS_Boolean QELXMLUTILSValidator_validate(QELXMLUTILSValidator *self, const QELXMLUTILSObject *object) {
    xmlNodePtr node = to_node(object);
    if (self == nullptr || node == nullptr || (!is_doc(node) && !is_element(node))) {
        QELXML_LOG_ERROR("null validator or object");
        return DDS_BOOLEAN_FALSE;
    }
    ErrorSink sink;
    bool ok;
    if (self->is_dtd) {
        ok = validate_dtd(self, node, sink);
    } else {
        if (!compile(self)) {
            return DDS_BOOLEAN_FALSE;
        }
        xmlSchemaValidCtxtPtr vctxt = xmlSchemaNewValidCtxt(self->schema);
        if (vctxt == nullptr) {
            QELXML_LOG_ERROR("cannot create a schema validation context");
            return DDS_BOOLEAN_FALSE;
        }
        xmlSchemaSetValidStructuredErrors(vctxt, report_violation, &sink);
        // A single element needs a global declaration in the schema, which addValidationRoot can
        // supply.
        int rc = is_doc(node) ? xmlSchemaValidateDoc(vctxt, reinterpret_cast<xmlDocPtr>(node))
                              : xmlSchemaValidateOneElement(vctxt, node);
        xmlSchemaFreeValidCtxt(vctxt);
        // The library returns 0 for valid, a positive code for invalid and -1 for an internal
        // error, so validation can fail with no violation counted.
        ok = rc == 0 && sink.errors == 0;
    }
    if (!ok) {
        xmlNodePtr element = is_doc(node) ? root_element_of(node) : node;
        QELXML_LOG_ERROR("%s:%ld: <%s> is not valid (%d violation%s)", file_of(node), line_of(element),
                         element != nullptr ? reinterpret_cast<const char *>(element->name) : "",
                         sink.errors, sink.errors == 1 ? "" : "s");
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// At most one of the two is set, depending on the kind of validator. Documents checked earlier
// hold no pointer to the DTD, because validate_dtd takes it out again.
extern "C" void QELXMLUTILSValidator_delete(QELXMLUTILSValidator *self) {
    if (self == nullptr) {
        return;
    }
    if (self->schema != nullptr) {
        xmlSchemaFree(self->schema);
    }
    if (self->dtd != nullptr) {
        xmlFreeDtd(self->dtd);
    }
    delete self;
}
