// Expansion of $(NAME) references in element text and attribute values.
#include <cstdlib>
#include <cstring>
#include <string>

#include "dom_internal.h"
#include "log.h"
#include "vesk/types/sequence.h"

using namespace qelxml;

// Replaces $(NAME) references with values in a single string, in one element's text and
// attributes, or in each element a tree visit reaches. The expanding calls all end in expand,
// which builds its result in a separate string and asks variable_value for each name: the
// environment first, then the name and value arrays, then the lookup callback. The expansor must
// be initialized before any of this, and it stores only the pointers it is given, so the arrays
// and callback data must outlive its use. An undefined or unterminated reference fails the call.
extern "C" DDS_Boolean QELXMLUTILSVariableExpansor_initialize(QELXMLUTILSVariableExpansor *self,
                                                             const char *const *names, const char *const *values,
                                                             DDS_UnsignedLong count,
                                                             QELXMLUTILSVariableLookupFunction lookup,
                                                             void *lookup_data) {
    if (self == nullptr || (count > 0 && (names == nullptr || values == nullptr))) {
        QELXML_LOG_ERROR("bad expansor arguments");
        return DDS_BOOLEAN_FALSE;
    }
    self->names = names;
    self->values = values;
    self->count = count;
    self->lookup = lookup;
    self->lookup_data = lookup_data;
    return DDS_BOOLEAN_TRUE;
}

// The first source that knows the name wins, so an environment variable overrides an array entry
// of the same name. Null means undefined, while an array entry with a null value counts as defined
// and empty.
static const char *variable_value(const QELXMLUTILSVariableExpansor *self, const std::string &name) {
    const char *env = std::getenv(name.c_str());
    if (env != nullptr) {
        return env;
    }
    for (DDS_UnsignedLong i = 0; i < self->count; ++i) {
        if (self->names[i] != nullptr && name == self->names[i]) {
            return self->values[i] != nullptr ? self->values[i] : "";
        }
    }
    if (self->lookup != nullptr) {
        return self->lookup(self->lookup_data, name.c_str());
    }
    return nullptr;
}

// Expands `text` into `out`; false (after logging) on an undefined or unterminated reference.
static bool expand(const QELXMLUTILSVariableExpansor *self, const char *text, const xmlNode *where, std::string &out) {
    out.clear();
    for (const char *p = text; *p != '\0';) {
        // "$$(" is the escape for a literal "$(": "$$(A)" becomes "$(A)". Without this branch the
        // second dollar would start a reference. Expanding the result once more would therefore
        // treat it as a reference.
        if (p[0] == '$' && p[1] == '$' && p[2] == '(') {
            out += "$(";
            p += 3;
            continue;
        }
        if (p[0] == '$' && p[1] == '(') {
            // The name ends at the first closing parenthesis, so references do not nest:
            // "$(A$(B))" looks up "A$(B".
            const char *close = std::strchr(p + 2, ')');
            if (close == nullptr) {
                if (where != nullptr) {
                    QELXML_LOG_ERROR("%s:%ld: unterminated variable reference in \"%.100s\"", file_of(where),
                                     line_of(where), text);
                } else {
                    QELXML_LOG_ERROR("unterminated variable reference in \"%.100s\"", text);
                }
                return false;
            }
            // For "$(AB)" close is p + 4, which gives a length of 2. An empty name is reported as
            // undefined without asking any source.
            std::string name(p + 2, static_cast<size_t>(close - p - 2));
            const char *value = name.empty() ? nullptr : variable_value(self, name);
            if (value == nullptr) {
                if (where != nullptr) {
                    QELXML_LOG_ERROR("%s:%ld: variable \"%s\" is not defined", file_of(where), line_of(where),
                                     name.c_str());
                } else {
                    QELXML_LOG_ERROR("variable \"%s\" is not defined", name.c_str());
                }
                return false;
            }
            // The value is appended as it stands and scanning resumes after the parenthesis, so
            // references inside a value are not expanded.
            out += value;
            p = close + 1;
            continue;
        }
        out += *p++;
    }
    return true;
}

// The element only supplies the file and line for error messages and may be null. The returned
// string is a separate copy that the caller owns.
extern "C" char *QELXMLUTILSVariableExpansor_expandString(const QELXMLUTILSVariableExpansor *self, const char *text,
                                                         const QELXMLUTILSObject *element) {
    if (self == nullptr || text == nullptr) {
        QELXML_LOG_ERROR("null expansor or text");
        return nullptr;
    }
    std::string out;
    if (!expand(self, text, to_node(element), out)) {
        return nullptr;
    }
    char *result = DDS_String_dup(out.c_str());
    if (result == nullptr) {
        QELXML_LOG_ERROR("out of memory for an expanded string");
    }
    return result;
}

// Changes the element in place, direct text first and then attributes. On failure, the pieces
// already expanded keep their new values.
extern "C" DDS_Boolean QELXMLUTILSVariableExpansor_expandElement(const QELXMLUTILSVariableExpansor *self,
                                                                QELXMLUTILSObject *element) {
    xmlNodePtr n = to_node(element);
    if (self == nullptr || n == nullptr || !is_element(n)) {
        QELXML_LOG_ERROR("null expansor or element");
        return DDS_BOOLEAN_FALSE;
    }
    std::string out;
    for (xmlNodePtr c = n->children; c != nullptr; c = c->next) {
        if ((c->type != XML_TEXT_NODE && c->type != XML_CDATA_SECTION_NODE) || c->content == nullptr ||
            std::strstr(reinterpret_cast<const char *>(c->content), "$(") == nullptr) {
            continue;
        }
        if (!expand(self, reinterpret_cast<const char *>(c->content), n, out)) {
            return DDS_BOOLEAN_FALSE;
        }
        xmlNodeSetContent(c, nullptr);
        xmlNodeAddContent(c, reinterpret_cast<const xmlChar *>(out.c_str()));
    }
    for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
        const char *value = QELXMLUTILSObject_getAttribute(element, reinterpret_cast<const char *>(a->name));
        if (value == nullptr || std::strstr(value, "$(") == nullptr) {
            continue;
        }
        if (!expand(self, value, n, out)) {
            return DDS_BOOLEAN_FALSE;
        }
        if (!QELXMLUTILSObject_setAttribute(element, reinterpret_cast<const char *>(a->name), out.c_str())) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

static DDS_Boolean expand_visit(void *data, QELXMLUTILSObject *element) {
    return QELXMLUTILSVariableExpansor_expandElement(static_cast<const QELXMLUTILSVariableExpansor *>(data), element);
}

// The const_cast only fits the visitor's void pointer; expand_visit casts it back to const.
extern "C" DDS_Boolean QELXMLUTILSVariableExpansor_expandTree(const QELXMLUTILSVariableExpansor *self,
                                                             QELXMLUTILSObject *object) {
    if (self == nullptr || object == nullptr) {
        QELXML_LOG_ERROR("null expansor or object");
        return DDS_BOOLEAN_FALSE;
    }
    return QELXMLUTILSObject_visit(object, expand_visit, const_cast<QELXMLUTILSVariableExpansor *>(self));
}
