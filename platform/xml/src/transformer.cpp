// XSLT transformations with parameters, EXSLT, the line-number extension and security limits.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include "dom_internal.h"
#include "log.h"

using namespace qelxml;

// Compiles stylesheets and applies them to documents or single elements. Both constructors gather
// text, parse it and pass it to from_document, which yields a transformer owning the compiled
// stylesheet. A run picks or builds an input document, prepares a context with message capture,
// security limits and parameters, applies the stylesheet and returns an annotated copy of the
// result. Compile errors are logged as they arrive, while messages of a run are collected first,
// because only the outcome decides whether they are logged as errors or warnings.
struct QELXMLUTILSTransformer {
    xsltStylesheetPtr style = nullptr;
    std::string source;
};

namespace {

// Messages and errors of one transformation, collected line by line.
struct MessageSink {
    // Text received since the last newline, waiting for the rest of its line.
    std::string partial;
    std::vector<std::string> lines;
};

// One message can arrive in several calls, so text is gathered until a newline comes. If partial
// holds ab and a call brings c, a newline and d, the line abc is stored and d stays in partial.
// Empty lines are dropped, and one call adds at most 2047 bytes.
void collect_message(void *data, const char *format, ...) {
    auto *sink = static_cast<MessageSink *>(data);
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    sink->partial += text;
    size_t nl;
    while ((nl = sink->partial.find('\n')) != std::string::npos) {
        std::string line = sink->partial.substr(0, nl);
        if (!line.empty()) {
            sink->lines.push_back(line);
        }
        sink->partial.erase(0, nl + 1);
    }
}

// Needed once a run is over, because a last message without a newline would otherwise be lost.
void flush(MessageSink &sink) {
    if (!sink.partial.empty()) {
        sink.lines.push_back(sink.partial);
        sink.partial.clear();
    }
}

// Here data is the stylesheet's name, not a sink. Each call is logged by itself, so trailing
// newlines and blanks are cut, and a call holding nothing else logs nothing.
void compile_error(void *data, const char *format, ...) {
    auto *source = static_cast<const char *>(data);
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == ' ')) {
        text[--n] = '\0';
    }
    if (n > 0) {
        QELXML_LOG_ERROR("stylesheet %s: %s", source, text);
    }
}

// One object serves all transformations. Freeing a context does not free it, and the static
// initialisation runs once even with several threads.
xsltSecurityPrefsPtr security_prefs() {
    // Built once: stylesheets may read files but never write files, create directories or use
    // the network.
    static xsltSecurityPrefsPtr prefs = [] {
        xsltSecurityPrefsPtr p = xsltNewSecurityPrefs();
        if (p != nullptr) {
            xsltSetSecurityPrefs(p, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
            xsltSetSecurityPrefs(p, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
            xsltSetSecurityPrefs(p, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
            xsltSetSecurityPrefs(p, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
        }
        return p;
    }();
    return prefs;
}

std::mutex g_compile_mutex; // libxslt's generic error function is process-wide

// Takes over doc in every case: it ends up in the transformer or is freed. The source text is
// copied into the transformer, but the error functions use the pointer itself while compiling.
QELXMLUTILSTransformer *from_document(xmlDocPtr doc, const char *source) {
    // The stylesheet owns its document from here; its nodes need no element information.
    free_infos(reinterpret_cast<xmlNodePtr>(doc));
    xsltStylesheetPtr style = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_compile_mutex);
        xsltSetGenericErrorFunc(const_cast<char *>(source), compile_error);
        xmlSetGenericErrorFunc(const_cast<char *>(source), compile_error);
        style = xsltParseStylesheetDoc(doc);
        // Both handlers go back to their defaults before the lock is released, so that neither
        // keeps a pointer to source after the call.
        xsltSetGenericErrorFunc(nullptr, nullptr);
        xmlSetGenericErrorFunc(nullptr, nullptr);
    }
    if (style == nullptr) {
        QELXML_LOG_ERROR("stylesheet %s could not be compiled", source);
        // Without a stylesheet nothing has taken the document, so it is freed here. The failures
        // below free the stylesheet, and its document with it, so they must not free doc again.
        xmlFreeDoc(doc);
        return nullptr;
    }
    if (style->errors > 0) {
        QELXML_LOG_ERROR("stylesheet %s has %d error(s)", source, style->errors);
        xsltFreeStylesheet(style);
        return nullptr;
    }
    auto *t = new (std::nothrow) QELXMLUTILSTransformer();
    if (t == nullptr) {
        xsltFreeStylesheet(style);
        QELXML_LOG_ERROR("out of memory for a transformer");
        return nullptr;
    }
    t->style = style;
    t->source = source;
    return t;
}

} // namespace

extern "C" QELXMLUTILSTransformer *QELXMLUTILSTransformer_newFromStringArray(const char *const *pieces,
                                                                            DDS_UnsignedLong count) {
    if (pieces == nullptr || count == 0) {
        QELXML_LOG_ERROR("no stylesheet text");
        return nullptr;
    }
    std::string text;
    // Pieces are joined without a separator, so a tag may be split between two of them.
    for (DDS_UnsignedLong i = 0; i < count; ++i) {
        if (pieces[i] == nullptr) {
            QELXML_LOG_ERROR("null stylesheet piece %u", i);
            return nullptr;
        }
        text += pieces[i];
    }
    xmlDocPtr doc = parse_memory(text.data(), text.size(), "string://", true);
    if (doc == nullptr) {
        return nullptr;
    }
    return from_document(doc, "string://");
}

extern "C" QELXMLUTILSTransformer *QELXMLUTILSTransformer_newFromFile(const char *path) {
    if (path == nullptr) {
        QELXML_LOG_ERROR("null stylesheet path");
        return nullptr;
    }
    QELXMLUTILSObject *doc = QELXMLUTILSParser_parseFile(path);
    if (doc == nullptr) {
        return nullptr;
    }
    // Re-parse keeping blank text, which matters inside stylesheets.
    char *text = QELXMLUTILSObject_toString(doc);
    QELXMLUTILSParser_freeDom(doc);
    if (text == nullptr) {
        return nullptr;
    }
    xmlDocPtr kept = parse_memory(text, std::strlen(text), path, true);
    std::free(text);
    if (kept == nullptr) {
        return nullptr;
    }
    return from_document(kept, path);
}

// A new document (without a dictionary, like parsed ones) holding a copy of the result.
static xmlDocPtr detach_result(xmlDocPtr result) {
    xmlDocPtr copy = xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0"));
    if (copy == nullptr) {
        return nullptr;
    }
    // Copies elements with everything below them, and instructions; top-level comments, text and
    // the document type are left out. The caller still has to free the result itself.
    for (xmlNodePtr c = result->children; c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE && c->type != XML_PI_NODE) {
            continue;
        }
        xmlNodePtr n = xmlDocCopyNode(c, copy, 1);
        if (n == nullptr) {
            xmlFreeDoc(copy);
            return nullptr;
        }
        xmlAddChild(reinterpret_cast<xmlNodePtr>(copy), n);
    }
    return copy;
}

// Returns a new document for the caller to free, or null on failure. The parameters may be null
// only if their count is 0.
extern "C" QELXMLUTILSObject *QELXMLUTILSTransformer_transformWithParams(
    QELXMLUTILSTransformer *self, const QELXMLUTILSObject *object, const QELXMLUTILSTransformationParameter *parameters,
    DDS_UnsignedLong parameter_count) {
    xmlNodePtr node = to_node(object);
    if (self == nullptr || node == nullptr || (parameters == nullptr && parameter_count > 0)) {
        QELXML_LOG_ERROR("null transformer, object or parameters");
        return nullptr;
    }
    xmlDocPtr input = nullptr;
    xmlDocPtr temporary = nullptr;
    if (is_doc(node)) {
        input = reinterpret_cast<xmlDocPtr>(node);
    } else if (node->doc != nullptr && xmlDocGetRootElement(node->doc) == node) {
        // A root element stands for its whole document, so the stylesheet also sees the
        // instructions and comments beside it.
        input = node->doc;
    } else {
        // An inner element is transformed as the root of a document of its own.
        temporary = xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0"));
        xmlNodePtr copy = temporary != nullptr ? xmlDocCopyNode(node, temporary, 1) : nullptr;
        if (copy == nullptr) {
            QELXML_LOG_ERROR("out of memory copying <%s> for a transformation", reinterpret_cast<const char *>(node->name));
            if (temporary != nullptr) {
                xmlFreeDoc(temporary);
            }
            return nullptr;
        }
        xmlDocSetRootElement(temporary, copy);
        copy_infos(node, copy);
        input = temporary;
    }
    // Taken from the caller's node and not from the temporary copy, because messages still use it
    // after that copy is freed.
    const char *source = file_of(node);
    xsltTransformContextPtr ctxt = xsltNewTransformContext(self->style, input);
    if (ctxt == nullptr) {
        QELXML_LOG_ERROR("cannot create a transformation context");
        free_document(temporary);
        return nullptr;
    }
    MessageSink sink;
    xsltSetTransformErrorFunc(ctxt, &sink, collect_message);
    // Messages and errors of the run go to this context's function; libxml2's own errors to the
    // thread's generic function.
    xmlSetGenericErrorFunc(&sink, collect_message);
    // Set before the parameters, since a parameter expression is already evaluated in this
    // context.
    xsltSetCtxtSecurityPrefs(security_prefs(), ctxt);
    bool params_ok = true;
    for (DDS_UnsignedLong i = 0; i < parameter_count && params_ok; ++i) {
        const QELXMLUTILSTransformationParameter &p = parameters[i];
        if (p.name == nullptr || p.value == nullptr) {
            QELXML_LOG_ERROR("transformation parameter %u has no name or value", i);
            params_ok = false;
            break;
        }
        // An expression is evaluated as XPath and any other kind is passed as a literal string:
        // the value 1+1 gives the number 2 in the first case and the text 1+1 in the second.
        int rc = p.kind == QELXMLUTILS_TRANSFORMATION_PARAMETER_KIND_EXPRESSION
                     ? xsltEvalOneUserParam(ctxt, reinterpret_cast<const xmlChar *>(p.name),
                                            reinterpret_cast<const xmlChar *>(p.value))
                     : xsltQuoteOneUserParam(ctxt, reinterpret_cast<const xmlChar *>(p.name),
                                             reinterpret_cast<const xmlChar *>(p.value));
        if (rc != 0) {
            QELXML_LOG_ERROR("transformation parameter \"%s\" could not be set", p.name);
            params_ok = false;
        }
    }
    xmlDocPtr result = nullptr;
    if (params_ok) {
        result = xsltApplyStylesheetUser(self->style, input, nullptr, nullptr, nullptr, ctxt);
    }
    // Has to be read before the context is freed. A stylesheet that ends itself with a terminating
    // message can still leave a result, so a non-null result alone does not mean success.
    bool stopped = ctxt->state == XSLT_STATE_STOPPED || ctxt->state == XSLT_STATE_ERROR;
    // The handler holds the address of sink and must be gone before sink leaves scope. The
    // temporary input is freed after the context that refers to it.
    xmlSetGenericErrorFunc(nullptr, nullptr);
    xsltFreeTransformContext(ctxt);
    free_document(temporary);
    flush(sink);
    if (result == nullptr || stopped) {
        for (const std::string &line : sink.lines) {
            QELXML_LOG_ERROR("transformation of %s: %s", source, line.c_str());
        }
        QELXML_LOG_ERROR("transformation of %s with stylesheet %s failed", source, self->source.c_str());
        if (result != nullptr) {
            xmlFreeDoc(result);
        }
        return nullptr;
    }
    for (const std::string &line : sink.lines) {
        QELXML_LOG_WARN("transformation of %s: %s", source, line.c_str());
    }
    xmlDocPtr detached = detach_result(result);
    xmlFreeDoc(result);
    // Output made of text alone has no root element and therefore counts as a failure.
    if (detached == nullptr || xmlDocGetRootElement(detached) == nullptr) {
        QELXML_LOG_ERROR("transformation of %s produced no document", source);
        if (detached != nullptr) {
            xmlFreeDoc(detached);
        }
        return nullptr;
    }
    annotate_tree(reinterpret_cast<xmlNodePtr>(detached), source);
    return to_object(detached);
}

extern "C" QELXMLUTILSObject *QELXMLUTILSTransformer_transform(QELXMLUTILSTransformer *self,
                                                               const QELXMLUTILSObject *object) {
    return QELXMLUTILSTransformer_transformWithParams(self, object, nullptr, 0);
}

// Frees the stylesheet together with the document it was compiled from, so no transformation may
// still be using it.
extern "C" void QELXMLUTILSTransformer_delete(QELXMLUTILSTransformer *self) {
    if (self == nullptr) {
        return;
    }
    if (self->style != nullptr) {
        xsltFreeStylesheet(self->style);
    }
    delete self;
}
