// Save contexts and the indented XML writer.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "dom_internal.h"
#include "log.h"
#include "vesk/types/sequence.h"

using namespace qelxml;

// Serialises a DOM tree as indented XML into a file, into a caller's buffer or into nothing but a
// byte count. All output passes through put, which picks the target, adds to the length and
// records a failed file write in the error flag without stopping the writer.
// QELXMLUTILSObject_save chooses what to write, write_element recurses through the tree, and the
// flag becomes the result once at the end. Saving does not reset the context, so length, depth and
// error carry over until QELXMLSaveContext_initialize clears them.
static void put(QELXMLSaveContext *self, const char *text, size_t n) {
    if (n == 0) {
        return;
    }
    if (self->fout != nullptr) {
        if (std::fwrite(text, 1, n, self->fout) != n) {
            self->error = DDS_BOOLEAN_TRUE;
        }
    } else if (self->buffer != nullptr && self->capacity > 0) {
        // Write what fits, keeping room for the terminator; the length counts everything.
        if (self->length < self->capacity - 1) {
            // With capacity 8, length 5 and n 4, room is 8 - 1 - 5 = 2, so two bytes go to offsets
            // 5 and 6 and the terminator to offset 7. The length still becomes 9, which tells the
            // caller that the text was cut.
            size_t room = self->capacity - 1 - self->length;
            size_t k = n < room ? n : room;
            std::memcpy(self->buffer + self->length, text, k);
            self->buffer[self->length + k] = '\0';
        }
    }
    self->length += static_cast<DDS_UnsignedLong>(n);
}

extern "C" void QELXMLSaveContext_write(QELXMLSaveContext *self, const char *text, size_t length) {
    if (self != nullptr && text != nullptr) {
        put(self, text, length);
    }
}

// Returns true even after a failed write; the failure stays in the context's error flag, which has
// to be checked separately.
extern "C" DDS_Boolean QELXMLSaveContext_printWrite(void *context, const char *text, size_t length) {
    QELXMLSaveContext_write(static_cast<QELXMLSaveContext *>(context), text, length);
    return DDS_BOOLEAN_TRUE;
}

// Resets the progress but keeps the target. Buffer and capacity must be set before the call,
// because the buffer is made an empty string here.
extern "C" void QELXMLSaveContext_initialize(QELXMLSaveContext *self) {
    if (self == nullptr) {
        return;
    }
    self->length = 0;
    self->depth = 0;
    self->error = DDS_BOOLEAN_FALSE;
    if (self->buffer != nullptr && self->capacity > 0) {
        self->buffer[0] = '\0';
    }
}

// Formats on the stack first and goes to the heap only for longer output. The arguments are then
// read twice, so the first pass uses a copy. The text is written without escaping.
extern "C" void QELXMLSaveContext_freeform_v(QELXMLSaveContext *self, const char *format, va_list args) {
    if (self == nullptr || format == nullptr) {
        return;
    }
    char small[512];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) {
        self->error = DDS_BOOLEAN_TRUE;
        QELXML_LOG_ERROR("formatting failure");
        return;
    }
    // The count excludes the terminator, so 511 bytes still fit into the array and 512 do not.
    if (static_cast<size_t>(n) < sizeof small) {
        put(self, small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&big[0], big.size(), format, args);
    put(self, big.data(), static_cast<size_t>(n));
}

extern "C" void QELXMLSaveContext_freeform(QELXMLSaveContext *self, const char *format, ...) {
    va_list args;
    va_start(args, format);
    QELXMLSaveContext_freeform_v(self, format, args);
    va_end(args);
}

// Writes unescaped stretches in one go; run marks the first byte not yet written. For a<b it
// writes a, then the entity, and moves run to b, which the final put writes.
extern "C" void QELXMLSaveContext_writeEscaped(QELXMLSaveContext *self, const char *text, DDS_Boolean in_attribute) {
    if (self == nullptr || text == nullptr) {
        return;
    }
    const char *run = text;
    for (const char *p = text; *p != '\0'; ++p) {
        const char *entity = nullptr;
        switch (*p) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = in_attribute ? "&quot;" : nullptr; break;
        // Parsers turn a literal newline or tab in an attribute value into a space, so both become
        // character references there; in element text they can stay.
        case '\n': entity = in_attribute ? "&#10;" : nullptr; break;
        // Escaped in text too, because parsers turn a literal carriage return into a newline.
        case '\r': entity = "&#13;"; break;
        case '\t': entity = in_attribute ? "&#9;" : nullptr; break;
        default: break;
        }
        if (entity != nullptr) {
            put(self, run, static_cast<size_t>(p - run));
            put(self, entity, std::strlen(entity));
            run = p + 1;
        }
    }
    put(self, run, std::strlen(run));
}

extern "C" void QELXMLSaveContext_indent(QELXMLSaveContext *self) {
    if (self == nullptr) {
        return;
    }
    static const char blanks[] = "                                                                ";
    long n = static_cast<long>(self->depth) * QELXMLSAVECONTEXT_INDENT_WIDTH;
    while (n > 0) {
        long k = n < 64 ? n : 64;
        put(self, blanks, static_cast<size_t>(k));
        n -= k;
    }
}

static void put_str(QELXMLSaveContext *c, const char *s) { put(c, s, std::strlen(s)); }

static std::string qualified(const xmlNode *n) {
    std::string name;
    if (n->ns != nullptr && n->ns->prefix != nullptr) {
        name = reinterpret_cast<const char *>(n->ns->prefix);
        name += ':';
    }
    name += reinterpret_cast<const char *>(n->name);
    return name;
}

// Leaves the tag without its closing bracket, because the caller decides between an empty element
// and one with content. With name_only, namespace declarations and all attributes but the name are
// left out.
static void write_start_tag(const xmlNode *n, QELXMLSaveContext *c, bool name_only) {
    QELXMLSaveContext_indent(c);
    put_str(c, "<");
    put_str(c, qualified(n).c_str());
    if (name_only) {
        const char *name = QELXMLUTILSObject_getName(to_object(n));
        if (name != nullptr) {
            put_str(c, " name=\"");
            QELXMLSaveContext_writeEscaped(c, name, DDS_BOOLEAN_TRUE);
            put_str(c, "\"");
        }
        return;
    }
    // libxml2 keeps namespace declarations apart from the attributes, so both lists are walked;
    // otherwise prefixes in the output would be undeclared.
    for (xmlNsPtr ns = n->nsDef; ns != nullptr; ns = ns->next) {
        put_str(c, ns->prefix != nullptr ? " xmlns:" : " xmlns");
        if (ns->prefix != nullptr) {
            put_str(c, reinterpret_cast<const char *>(ns->prefix));
        }
        put_str(c, "=\"");
        QELXMLSaveContext_writeEscaped(c, ns->href != nullptr ? reinterpret_cast<const char *>(ns->href) : "",
                                       DDS_BOOLEAN_TRUE);
        put_str(c, "\"");
    }
    for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
        put_str(c, " ");
        if (a->ns != nullptr && a->ns->prefix != nullptr) {
            put_str(c, reinterpret_cast<const char *>(a->ns->prefix));
            put_str(c, ":");
        }
        put_str(c, reinterpret_cast<const char *>(a->name));
        put_str(c, "=\"");
        std::string value;
        for (xmlNodePtr t = a->children; t != nullptr; t = t->next) {
            if (t->content != nullptr) {
                value += reinterpret_cast<const char *>(t->content);
            }
        }
        QELXMLSaveContext_writeEscaped(c, value.c_str(), DDS_BOOLEAN_TRUE);
        put_str(c, "\"");
    }
}

static void write_pi(const xmlNode *n, QELXMLSaveContext *c, bool in_line) {
    if (!in_line) {
        QELXMLSaveContext_indent(c);
    }
    put_str(c, "<?");
    put_str(c, reinterpret_cast<const char *>(n->name));
    if (n->content != nullptr && n->content[0] != '\0') {
        put_str(c, " ");
        put_str(c, reinterpret_cast<const char *>(n->content));
    }
    put_str(c, in_line ? "?>" : "?>\n");
}

// Writes an element. Elements whose text is mixed with child elements or instructions are
// written on one line, children included, so that their text comes back exactly.
static void write_element(const xmlNode *n, QELXMLSaveContext *c, bool in_line) {
    if (in_line) {
        // The start tag indents by the depth, so 0 suppresses blanks that would become part of the
        // surrounding text. The old depth is restored for the lines that follow.
        DDS_Long depth = c->depth;
        c->depth = 0;
        write_start_tag(n, c, false);
        c->depth = depth;
    } else {
        write_start_tag(n, c, false);
    }
    bool has_structure = false;
    std::string text = element_text(n);
    // White space alone does not count as text: an element holding nothing else becomes an empty
    // tag, and outside inline output the blanks between children give way to fresh indentation.
    bool has_text = text.find_first_not_of(" \t\r\n") != std::string::npos;
    for (const xmlNode *k = n->children; k != nullptr; k = k->next) {
        if (k->type == XML_ELEMENT_NODE || k->type == XML_PI_NODE) {
            has_structure = true;
            break;
        }
    }
    const char *end = in_line ? "" : "\n";
    if (!has_structure && !has_text) {
        put_str(c, "/>");
        put_str(c, end);
        return;
    }
    // Covers text alone, text mixed with structure, and whatever lies inside such an element. If a
    // holds the text x and a child b, then b is written with in_line set, so no newline or blanks
    // appear around it.
    if (!has_structure || (has_text && has_structure) || in_line) {
        put_str(c, ">");
        for (const xmlNode *k = n->children; k != nullptr; k = k->next) {
            if (k->type == XML_ELEMENT_NODE) {
                write_element(k, c, true);
            } else if (k->type == XML_PI_NODE) {
                write_pi(k, c, true);
            } else if ((k->type == XML_TEXT_NODE || k->type == XML_CDATA_SECTION_NODE) && k->content != nullptr) {
                QELXMLSaveContext_writeEscaped(c, reinterpret_cast<const char *>(k->content), DDS_BOOLEAN_FALSE);
            }
        }
        put_str(c, "</");
        put_str(c, qualified(n).c_str());
        put_str(c, ">");
        put_str(c, end);
        return;
    }
    // Only structure without text gets here, so each child takes its own line one level deeper.
    // The depth must drop before the closing indent for the two tags to line up.
    put_str(c, ">\n");
    ++c->depth;
    for (const xmlNode *k = n->children; k != nullptr; k = k->next) {
        if (k->type == XML_ELEMENT_NODE) {
            write_element(k, c, false);
        } else if (k->type == XML_PI_NODE) {
            write_pi(k, c, false);
        }
    }
    --c->depth;
    QELXMLSaveContext_indent(c);
    put_str(c, "</");
    put_str(c, qualified(n).c_str());
    put_str(c, ">\n");
}

// For a document the kind is not looked at. For an element an unknown kind saves the whole
// element. A false result can leave partial output in the target.
extern "C" DDS_Boolean QELXMLUTILSObject_save(const QELXMLUTILSObject *self, QELXMLSaveContext *context, DDS_Long kind) {
    xmlNodePtr n = to_node(self);
    if (n == nullptr || context == nullptr) {
        QELXML_LOG_ERROR("null object or save context");
        return DDS_BOOLEAN_FALSE;
    }
    if (is_doc(n)) {
        put_str(context, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
        for (xmlNodePtr k = n->children; k != nullptr; k = k->next) {
            if (k->type == XML_ELEMENT_NODE) {
                write_element(k, context, false);
            } else if (k->type == XML_PI_NODE) {
                write_pi(k, context, false);
            }
        }
        return context->error ? DDS_BOOLEAN_FALSE : DDS_BOOLEAN_TRUE;
    }
    if (!is_element(n)) {
        QELXML_LOG_ERROR("only documents and elements can be saved");
        return DDS_BOOLEAN_FALSE;
    }
    switch (kind) {
    case QELXMLUTILS_SAVE_CHILDREN:
        for (xmlNodePtr k = n->children; k != nullptr; k = k->next) {
            if (k->type == XML_ELEMENT_NODE) {
                write_element(k, context, false);
            } else if (k->type == XML_PI_NODE) {
                write_pi(k, context, false);
            }
        }
        break;
    case QELXMLUTILS_SAVE_NAME_ONLY:
        write_start_tag(n, context, true);
        put_str(context, "/>\n");
        break;
    default:
        write_element(n, context, false);
        break;
    }
    if (context->error) {
        QELXML_LOG_ERROR("write failure while saving <%s>", reinterpret_cast<const char *>(n->name));
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Saves twice, first to learn the length and then into a string of that size, so the tree must not
// change in between. The caller owns the returned string.
extern "C" char *QELXMLUTILSObject_toString(const QELXMLUTILSObject *self) {
    if (self == nullptr) {
        QELXML_LOG_ERROR("null object");
        return nullptr;
    }
    QELXMLSaveContext measure = QELXMLSaveContext_INITIALIZER;
    if (!QELXMLUTILSObject_save(self, &measure, QELXMLUTILS_SAVE_ELEMENT)) {
        return nullptr;
    }
    char *text = DDS_String_alloc(measure.length);
    if (text == nullptr) {
        QELXML_LOG_ERROR("out of memory for a string of length %u", measure.length);
        return nullptr;
    }
    QELXMLSaveContext out = QELXMLSaveContext_INITIALIZER;
    out.buffer = text;
    // Without the extra byte for the terminator, put would cut off the last character.
    out.capacity = measure.length + 1;
    QELXMLSaveContext_initialize(&out);
    if (!QELXMLUTILSObject_save(self, &out, QELXMLUTILS_SAVE_ELEMENT)) {
        DDS_String_free(text);
        return nullptr;
    }
    return text;
}
