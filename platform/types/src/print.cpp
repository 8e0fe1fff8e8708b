// Printing samples as JSON, XML and text; building samples from JSON.
#include "vesk/types/print.h"

#include <charconv>
#include <cinttypes>
#include <cstring>
#include <functional>
#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "program.h"

using namespace vesk::types;

namespace {

// ---------------------------------------------------------------- UTF-8

void utf8_append(std::string &o, uint32_t c)
{
    // The lead byte carries the sequence length and the top bits, and six bits go into each byte
    // that follows. U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC. No range check is made here,
    // so callers replace values above 0x10FFFF before the call.
    if (c < 0x80) {
        o += (char)c;
    } else if (c < 0x800) {
        o += (char)(0xC0 | (c >> 6));
        o += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        o += (char)(0xE0 | (c >> 12));
        o += (char)(0x80 | ((c >> 6) & 0x3F));
        o += (char)(0x80 | (c & 0x3F));
    } else {
        o += (char)(0xF0 | (c >> 18));
        o += (char)(0x80 | ((c >> 12) & 0x3F));
        o += (char)(0x80 | ((c >> 6) & 0x3F));
        o += (char)(0x80 | (c & 0x3F));
    }
}

// Decodes UTF-8; false on malformed input.
bool utf8_decode(const std::string &s, std::vector<uint32_t> &out)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        uint32_t cp;
        int n;
        // The lead byte's high bits give n, the number of continuation bytes still to come, and
        // the mask keeps its payload bits. For E2 the payload is 2 and n is 2. A byte of the form
        // 10xxxxxx in this place matches no case and ends the decoding.
        if (c < 0x80) { cp = c; n = 0; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; n = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; n = 2; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; n = 3; }
        else return false;
        // The last byte needed is at i + n, so that index must lie inside the string before the
        // loop below reads it. With two bytes left and a three-byte lead, i + 2 equals the size
        // and the text is refused.
        if (i + (size_t)n >= s.size() && n > 0) return false;
        for (int k = 1; k <= n; k++) {
            unsigned char d = (unsigned char)s[i + k];
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        // Code points are appended as they are found, so after a false result the vector holds
        // those decoded before the bad byte. The callers here drop it in that case.
        out.push_back(cp);
        i += (size_t)n + 1;
    }
    return true;
}

// Length of the well-formed UTF-8 sequence at s[i] (1 to 4), or 0 when the bytes there are not
// one (stray continuation byte, overlong form, surrogate, above U+10FFFF, cut short).
size_t utf8_sequence_length(const char *s, size_t size, size_t i)
{
    const unsigned char c = (unsigned char)s[i];
    if (c < 0x80) return 1;
    size_t n;
    uint32_t cp, min;
    // min is the smallest code point that needs this length, which is how overlong forms are
    // caught: C0 80 has the right shape but gives cp 0, below 0x80, and so the result is 0.
    if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; min = 0x10000; }
    else return 0;
    // This has to come before the loop, which reads up to s[i + n - 1].
    if (i + n > size) return 0;
    for (size_t k = 1; k < n; k++) {
        const unsigned char d = (unsigned char)s[i + k];
        if ((d & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Appends the text escaped for JSON: quotes, backslashes and control characters escaped; a byte
// that does not start a well-formed UTF-8 sequence becomes U+FFFD, so the text always parses as
// JSON. A run without anything to replace is appended at once.
void json_escape_append(std::string &o, const char *s, size_t n)
{
    // run marks the start of the text not yet copied. Bytes that need no change just move i
    // forward. A byte to be replaced first flushes s[run, i), then writes its substitute and
    // restarts run behind it.
    size_t run = 0;
    for (size_t i = 0; i < n;) {
        const unsigned char c = (unsigned char)s[i];
        if (c >= 0x80) {
            // A well-formed sequence is stepped over whole and stays in the current run. Otherwise
            // one byte is replaced and the scan goes on at the next, so a cut-off E2 82 at the end
            // gives two U+FFFD.
            const size_t len = utf8_sequence_length(s, n, i);
            if (len != 0) {
                i += len;
                continue;
            }
            o.append(s + run, i - run);
            o += "\xEF\xBF\xBD";
            run = ++i;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            i++;
            continue;
        }
        o.append(s + run, i - run);
        run = ++i;
        switch (c) {
        case '"': o += "\\\""; break;
        case '\\': o += "\\\\"; break;
        case '\n': o += "\\n"; break;
        case '\r': o += "\\r"; break;
        case '\t': o += "\\t"; break;
        case '\b': o += "\\b"; break;
        case '\f': o += "\\f"; break;
        default: {
            char b[8];
            snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
        }
        }
    }
    o.append(s + run, n - run);
}

// Appends the text escaped for XML.
void xml_escape_append(std::string &o, const char *s, size_t n)
{
    // Works by runs like json_escape_append: unchanged text between two special characters is
    // copied in one append. Bytes outside the five characters below are passed through as they
    // are.
    size_t run = 0;
    for (size_t i = 0; i < n; i++) {
        const char *entity;
        switch (s[i]) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&apos;"; break;
        // The continue belongs to the for loop, not the switch, so an ordinary character skips the
        // flush below and stays in the run.
        default: continue;
        }
        o.append(s + run, i - run);
        o += entity;
        run = i + 1;
    }
    o.append(s + run, n - run);
}

std::string json_escape(const std::string &s)
{
    std::string o;
    json_escape_append(o, s.data(), s.size());
    return o;
}

std::string xml_escape(const std::string &s)
{
    std::string o;
    xml_escape_append(o, s.data(), s.size());
    return o;
}

// Turns a scoped type name into one usable as a tag: "a::b" becomes "a_b". The inner p++ together
// with the loop's own step consumes both colons. A single colon is kept, and a null name gives
// "sample".
std::string xml_name(const char *n)
{
    std::string s;
    for (const char *p = n ? n : "sample"; *p; p++) {
        if (p[0] == ':' && p[1] == ':') {
            s += '_';
            p++;
        } else {
            s += *p;
        }
    }
    return s;
}

// ---------------------------------------------------------------- scalar text

std::string num_text(const Prog *p, const void *v, bool enum_as_int, bool quote_enum, bool &is_string)
{
    // is_string tells the caller whether the text needs quotes in JSON. It starts false, and the
    // cases whose text is not a JSON number or literal set it.
    is_string = false;
    char b[64];
    switch (p->kind) {
    case DDS_TK_BOOLEAN: return *static_cast<const uint8_t *>(v) ? "true" : "false";
    case DDS_TK_FLOAT: case DDS_TK_DOUBLE: {
        double d;
        if (p->kind == DDS_TK_FLOAT) {
            float f;
            memcpy(&f, v, 4);
            d = f;
            // Nine significant digits are enough to read the same float back, and seventeen do so
            // for a double below. The price is that a float 0.1 prints as 0.100000001.
            snprintf(b, sizeof b, "%.9g", d);
        } else {
            memcpy(&d, v, 8);
            snprintf(b, sizeof b, "%.17g", d);
        }
        // JSON has no literal for these values, so they are marked as strings. Filler accepts the
        // same three spellings, which lets a printed sample be read back.
        if (std::isnan(d)) { is_string = true; return "NaN"; }
        if (std::isinf(d)) { is_string = true; return d > 0 ? "Infinity" : "-Infinity"; }
        return b;
    }
    case DDS_TK_ULONGLONG: {
        uint64_t u;
        memcpy(&u, v, 8);
        snprintf(b, sizeof b, "%" PRIu64, u);
        return b;
    }
    case DDS_TK_ENUM: {
        int64_t x = load_int(DDS_TK_ENUM, v);
        // An ordinal that matches no enumerator falls out of the loop and is printed as a plain
        // number. If two enumerators share an ordinal, the first one's name is used.
        if (!enum_as_int) {
            for (DDS_Long i = 0; i < p->tc->member_count; i++)
                if (p->tc->members[i].ordinal == x) {
                    is_string = quote_enum;
                    return p->tc->members[i].name;
                }
        }
        snprintf(b, sizeof b, "%" PRId64, x);
        return b;
    }
    case DDS_TK_CHAR: {
        is_string = true;
        char c = *static_cast<const char *>(v);
        std::string s;
        // The byte is taken as a code point from 0 to 0xFF, so 0xE9 prints as the two UTF-8 bytes
        // C3 A9. Zero gives an empty string, and Filler turns an empty string back into zero.
        utf8_append(s, (unsigned char)c);
        return c ? s : std::string();
    }
    case DDS_TK_WCHAR: {
        is_string = true;
        uint32_t c;
        memcpy(&c, v, 4);
        std::string s;
        // utf8_append has no range check, so a value beyond the last Unicode code point is
        // replaced with U+FFFD first. Zero gives an empty string, as for the narrow character.
        if (c) utf8_append(s, c > 0x10FFFF ? 0xFFFD : c);
        return s;
    }
    case DDS_TK_LONGDOUBLE: {
        is_string = true;
        std::string s;
        // The sixteen bytes are written in memory order as 32 hexadecimal digits, with no
        // conversion to a decimal number. The text therefore depends on the byte order of the
        // machine, and Filler reads the same form.
        for (int i = 0; i < 16; i++) {
            snprintf(b, sizeof b, "%02x", static_cast<const unsigned char *>(v)[i]);
            s += b;
        }
        return s;
    }
    default: {
        snprintf(b, sizeof b, "%" PRId64, load_int(p->kind, v));
        return b;
    }
    }
}

// v is the address of the member's pointer, not of the characters. A null pointer of either width
// reads as an empty string. Wide text is converted one element at a time up to its zero
// terminator.
std::string str_value(const Prog *p, const void *v)
{
    if (p->kind == DDS_TK_STRING) {
        const char *s = *static_cast<char *const *>(v);
        return s ? s : "";
    }
    const DDS_Wchar *w = *static_cast<DDS_Wchar *const *>(v);
    std::string o;
    for (size_t i = 0; w && w[i]; i++) utf8_append(o, w[i] > 0x10FFFF ? 0xFFFD : w[i]);
    return o;
}

// ---------------------------------------------------------------- printers

struct Printer {
    // The format is borrowed and must outlive the printer. The methods append to o and hand
    // nothing back, so the order of calls is the order of the text. depth counts the calls of
    // value() that are open.
    const DDS_PrintFormat *f;
    std::string o;
    int depth = 0;

    void nl(int indent)
    {
        // Without pretty_print this writes nothing, which is what makes compact output a single
        // line. An indent of -1, used by top() when the root is left out, gives no units when
        // initial_indent is 0.
        if (!f->pretty_print) return;
        o += f->line_break;
        for (int i = 0; i < indent + f->initial_indent; i++) o += f->indent_unit;
    }

    // elements of an array of several dimensions
    void array_dims(const Prog *p, const char *base, int dim, size_t &index, int indent)
    {
        // The elements lie flat in memory with the last dimension running fastest, and index
        // counts them across the recursive calls. For dimensions 2 and 3 the first row prints
        // elements 0 to 2, and the second goes on at 3 because index is passed by reference.
        const DDS_TypeCode *tc = p->tc;
        uint32_t n = tc->dimensions[dim];
        bool last = dim == tc->dimension_count - 1;
        if (f->kind == DDS_JSON_PRINT_FORMAT) o += "[";
        // A block write is possible only in the last dimension, where the n elements are adjacent.
        // When it succeeds it has written the whole row, so index must be moved past it and the
        // loop below must not run.
        const bool written = last && integer_items(p->elem, base + index * p->elem->size, n);
        if (written) index += n;
        for (uint32_t i = 0; i < n && !written; i++) {
            if (f->kind == DDS_JSON_PRINT_FORMAT) {
                if (i) o += ",";
                nl(indent + 1);
            }
            if (last) {
                element(p->elem, base + index * p->elem->size, "item", i, indent + 1);
                index++;
            } else {
                if (f->kind != DDS_JSON_PRINT_FORMAT) {
                    open("item", i, indent + 1);
                    array_dims(p, base, dim + 1, index, indent + 1);
                    close("item", indent + 1, true);
                } else {
                    array_dims(p, base, dim + 1, index, indent + 1);
                }
            }
        }
        if (f->kind == DDS_JSON_PRINT_FORMAT) {
            // An empty row stays "[]" with no line break inside.
            if (n) nl(indent);
            o += "]";
        }
    }

    void open(const char *name, int64_t index, int indent)
    {
        // XML gets a tag on a line of its own when pretty. The text form indents by four blanks a
        // level whatever indent_unit holds, and shows "[2]:" for an element with an index or
        // "name:" when index is negative. JSON writes nothing here.
        if (f->kind == DDS_XML_PRINT_FORMAT) {
            nl(indent);
            o += "<";
            o += name;
            o += ">";
        } else if (f->kind == DDS_DEFAULT_PRINT_FORMAT) {
            o += std::string((size_t)(indent + f->initial_indent) * 4, ' ');
            if (index >= 0) o += "[" + std::to_string(index) + "]";
            else o += name;
            o += ":";
        }
    }
    void close(const char *name, int indent, bool complex)
    {
        if (f->kind == DDS_XML_PRINT_FORMAT) {
            // A nested value ends on a line further in, so its closing tag needs its own line. A
            // scalar keeps both tags on one line, as in <x>5</x>.
            if (complex) nl(indent);
            o += "</";
            o += name;
            o += ">";
        }
    }

    // one member / element of a container (XML and text wrap it; JSON prints the value only)
    void element(const Prog *p, const void *v, const char *name, int64_t index, int indent)
    {
        // JSON writes names and commas in the caller, since a comma depends on what was printed
        // before and an array element has no name.
        if (f->kind == DDS_JSON_PRINT_FORMAT) {
            value(p, v, indent);
            return;
        }
        // Kinds with members or elements of their own. In the text form their contents start on
        // the line after the label, and each inner entry ends its own line. Strings count as
        // simple and stay on the label's line.
        bool complex = p->kind == DDS_TK_STRUCT || p->kind == DDS_TK_VALUE || p->kind == DDS_TK_UNION ||
                       p->kind == DDS_TK_SEQUENCE || p->kind == DDS_TK_ARRAY;
        open(name, f->kind == DDS_DEFAULT_PRINT_FORMAT ? index : -1, indent);
        if (f->kind == DDS_DEFAULT_PRINT_FORMAT) {
            if (complex) o += "\n";
            else o += " ";
        }
        value(p, v, indent);
        if (f->kind == DDS_DEFAULT_PRINT_FORMAT && !complex) o += "\n";
        close(name, indent, complex);
    }

    // The recursive centre of the printer: containers call element() or array_dims(), which come
    // back here for each inner value, and scalars end the recursion. It writes the value alone;
    // its label or tag is the caller's work.
    void value(const Prog *p, const void *v, int indent)
    {
        // Stops recursion past 100 levels. The count is taken back on both ways out so that
        // siblings start from the same depth, which is why the cases below end with break and not
        // return.
        if (++depth > 100) {
            --depth;
            return;
        }
        switch (p->kind) {
        case DDS_TK_STRUCT: case DDS_TK_VALUE: {
            bool json = f->kind == DDS_JSON_PRINT_FORMAT;
            if (json) o += "{";
            bool first = true;
            for (const MemberProg &m : p->members) {
                const void *mv = member_value(m, v);
                // A member without a value is left out with its name. first is cleared only after
                // this test, so a skipped leading member leaves no stray comma: with a absent and
                // b set to 1 the result is {"b":1}.
                if (!mv) continue;
                if (json) {
                    if (!first) o += ",";
                    nl(indent + 1);
                    member_name(m.name);
                }
                first = false;
                element(m.type, mv, m.name, -1, indent + 1);
            }
            if (json) {
                // The closing brace goes on its own line only if a member was printed, so an empty
                // object stays "{}".
                if (!first) nl(indent);
                o += "}";
            }
            break;
        }
        case DDS_TK_UNION: {
            bool json = f->kind == DDS_JSON_PRINT_FORMAT;
            // The stored discriminator decides which branch is read, as the others do not hold a
            // live value. A negative result means that no branch is selected, and then the
            // discriminator is printed alone.
            int b = union_branch_for(p, read_disc(p, v));
            if (json) {
                o += "{";
                nl(indent + 1);
                o += f->pretty_print ? "\"discriminator\": " : "\"discriminator\":";
            }
            // The discriminator sits at the start of the union, so the union's own address is
            // passed for it.
            element(p->elem, v, "discriminator", -1, indent + 1);
            if (b >= 0) {
                const MemberProg &m = p->members[b];
                const void *bv = static_cast<const char *>(v) + union_branch_offset(p, b);
                // The slot of an external branch holds a pointer to the value, so one more step is
                // needed. If that pointer is null, JSON prints null to keep the name paired with a
                // value, while XML and text leave the branch out.
                if (m.external) bv = *static_cast<void *const *>(bv);
                if (json) {
                    o += ",";
                    nl(indent + 1);
                    member_name(m.name);
                }
                if (bv) element(m.type, bv, m.name, -1, indent + 1);
                else if (json) o += "null";
            }
            if (json) {
                nl(indent);
                o += "}";
            }
            break;
        }
        case DDS_TK_SEQUENCE: {
            const DDS_SeqHeader *h = static_cast<const DDS_SeqHeader *>(v);
            bool json = f->kind == DDS_JSON_PRINT_FORMAT;
            if (json) o += "[";
            // True means that the elements are already written, or that there were none to write.
            // False sends them through element() one by one; the brackets around them are written
            // here in both cases.
            if (!integer_items(p->elem, seq_buf(h), h->_length)) {
                for (uint32_t i = 0; i < h->_length; i++) {
                    if (json) {
                        if (i) o += ",";
                        nl(indent + 1);
                    }
                    element(p->elem, seq_buf(h) + (size_t)i * p->elem->size, "item", i, indent + 1);
                }
            }
            if (json) {
                if (h->_length) nl(indent);
                o += "]";
            }
            break;
        }
        case DDS_TK_ARRAY: {
            size_t index = 0;
            array_dims(p, static_cast<const char *>(v), 0, index, indent);
            break;
        }
        case DDS_TK_STRING: case DDS_TK_WSTRING: {
            std::string wide;
            const char *s;
            if (p->kind == DDS_TK_STRING) {
                s = *static_cast<char *const *>(v);
                if (!s) s = "";
            } else {
                // wide owns the converted text and is declared outside the branch because s points
                // into it until the end of the case.
                wide = str_value(p, v);
                s = wide.c_str();
            }
            size_t n = p->kind == DDS_TK_STRING ? strlen(s) : wide.size();
            if (f->kind == DDS_JSON_PRINT_FORMAT) {
                o += '"';
                json_escape_append(o, s, n);
                o += '"';
            } else if (f->kind == DDS_XML_PRINT_FORMAT) {
                xml_escape_append(o, s, n);
            } else {
                o += '"';
                o.append(s, n);
                o += '"';
            }
            break;
        }
        default: {
            // Integers and booleans look the same in each form and need no quoting or escaping, so
            // they are written straight from a stack buffer without a temporary string.
            if (integer(p->kind, v)) break;
            bool is_string;
            std::string t = num_text(p, v, f->enum_as_int, f->kind == DDS_JSON_PRINT_FORMAT, is_string);
            // The escaping matters for characters: a char holding a quote or a line feed would
            // otherwise break the JSON string.
            if (f->kind == DDS_JSON_PRINT_FORMAT && is_string) o += "\"" + json_escape(t) + "\"";
            else if (f->kind == DDS_XML_PRINT_FORMAT) o += xml_escape(t);
            else o += t;
        }
        }
        --depth;
    }

    // "name": (with a blank when pretty)
    void member_name(const char *name)
    {
        o += '"';
        json_escape_append(o, name, strlen(name));
        o += f->pretty_print ? "\": " : "\":";
    }

    // The most characters integer_chars writes for a kind; 0 for a kind it does not write.
    static size_t integer_width(DDS_TCKind k)
    {
        // The widths include the minus sign: 11 for -2147483648, 6 for -32768, 4 for -128, and 5
        // for "false". integer_items sizes its buffer from them, so a width that is too small
        // would let it write past the end.
        switch (k) {
        case DDS_TK_BOOLEAN: return 5;
        case DDS_TK_OCTET: case DDS_TK_UINT8: return 3;
        case DDS_TK_INT8: return 4;
        case DDS_TK_SHORT: return 6;
        case DDS_TK_USHORT: return 5;
        case DDS_TK_LONG: return 11;
        case DDS_TK_ULONG: return 10;
        case DDS_TK_LONGLONG: case DDS_TK_ULONGLONG: return 20;
        default: return 0;
        }
    }

    // Writes the value of an integer or boolean (the same text in every form) at w and returns
    // its end; the kind must have an integer_width.
    static char *integer_chars(DDS_TCKind k, const void *v, char *w)
    {
        int64_t x;
        // The multi-byte kinds are read with memcpy, so v need not be aligned for its type.
        // Everything but ULONGLONG fits in int64_t and shares the signed conversion at the end.
        switch (k) {
        case DDS_TK_BOOLEAN: {
            const bool b = *static_cast<const uint8_t *>(v) != 0;
            memcpy(w, b ? "true" : "false", b ? 4 : 5);
            return w + (b ? 4 : 5);
        }
        case DDS_TK_OCTET: case DDS_TK_UINT8: x = *static_cast<const uint8_t *>(v); break;
        case DDS_TK_INT8: x = *static_cast<const int8_t *>(v); break;
        case DDS_TK_SHORT: { int16_t y; memcpy(&y, v, 2); x = y; break; }
        case DDS_TK_USHORT: { uint16_t y; memcpy(&y, v, 2); x = y; break; }
        case DDS_TK_LONG: { int32_t y; memcpy(&y, v, 4); x = y; break; }
        case DDS_TK_ULONG: { uint32_t y; memcpy(&y, v, 4); x = y; break; }
        case DDS_TK_ULONGLONG: {
            uint64_t u;
            memcpy(&u, v, 8);
            // Twenty characters hold both 18446744073709551615 and -9223372036854775808, so the
            // conversion cannot run out of room. Unsigned 64-bit values go separately because the
            // upper half would turn negative in x.
            return std::to_chars(w, w + 20, u).ptr;
        }
        // Reads eight bytes, which is right for LONGLONG. A kind of zero width must not get here,
        // as it would be read as one too.
        default: memcpy(&x, v, 8); break;
        }
        return std::to_chars(w, w + 20, x).ptr;
    }

    // The value of an integer or boolean member; false for other kinds.
    bool integer(DDS_TCKind k, const void *v)
    {
        if (integer_width(k) == 0) return false;
        char b[24];
        o.append(b, integer_chars(k, v, b));
        return true;
    }

    // The elements of a sequence or of an array's last dimension when they are integers and
    // the form is compact JSON or XML: the text element() gives each, written in blocks.
    bool integer_items(const Prog *elem, const char *base, size_t count)
    {
        const bool json = f->kind == DDS_JSON_PRINT_FORMAT;
        const size_t width = integer_width(elem->kind);
        // At depth 100 value() would print nothing for an element one level further in, so the
        // block path steps aside there to give the same text. It also refuses pretty output, which
        // needs a line break before each element, and the text form with its index labels.
        if (width == 0 || f->pretty_print || depth >= 100 || (!json && f->kind != DDS_XML_PRINT_FORMAT)) return false;
        // The largest room one element can take: its digits plus a comma in JSON, or plus the 13
        // characters of the two tags in XML. A LONG needs at most 12 bytes in JSON and 24 in XML.
        const size_t per = width + (json ? 1 : sizeof "<item></item>" - 1);
        for (size_t done = 0; done < count;) {
            // Blocks of up to 4096 elements limit the surplus room requested at a time. For LONG
            // in JSON one block asks for at most 4096 * 12 = 49152 bytes.
            const size_t block = count - done < 4096 ? count - done : 4096;
            const size_t at = o.size();
            o.resize(at + block * per);
            // Taken after the resize, which may move the string's storage. A pointer from the
            // previous block must not be kept, and for that reason the position is held as the
            // offset at.
            char *w = o.data() + at;
            for (size_t i = done; i < done + block; i++) {
                if (json) {
                    // i counts from the start of the whole sequence and not of the block, so a
                    // comma also joins two blocks and is missing only before element 0.
                    if (i) *w++ = ',';
                } else {
                    memcpy(w, "<item>", 6);
                    w += 6;
                }
                w = integer_chars(elem->kind, base + i * elem->size, w);
                if (!json) {
                    memcpy(w, "</item>", 7);
                    w += 7;
                }
            }
            // Cuts the string back to what was written, since most numbers are shorter than their
            // width. The next block continues exactly at this end.
            o.resize((size_t)(w - o.data()));
            done += block;
        }
        return true;
    }

    // Entry point for a whole sample: picks the root name and decides whether a wrapper goes
    // around the value. Without a root, value() starts at indent -1 so that the members land on
    // level 0.
    void top(const Prog *p, const void *v)
    {
        const char *name = p->tc && p->tc->name ? p->tc->name : "sample";
        bool agg = p->kind == DDS_TK_STRUCT || p->kind == DDS_TK_VALUE || p->kind == DDS_TK_UNION;
        switch (f->kind) {
        case DDS_JSON_PRINT_FORMAT:
            if (!f->include_root_elements && agg) {
                // members only, as for embedding into another object: the braces are dropped
                size_t start = o.size();
                value(p, v, -1);  // members one level in, at the initial indentation
                // value() has written "{...}" for the aggregate. The closing brace goes first, as
                // it is the last character, then the opening one at start, so {"a":1} becomes
                // "a":1.
                if (o.size() - start >= 2 && o[start] == '{') {
                    o.pop_back();
                    o.erase(start, 1);
                }
            } else {
                value(p, v, 0);
            }
            break;
        case DDS_XML_PRINT_FORMAT: {
            std::string root = xml_name(name);
            if (f->include_root_elements) o += "<" + root + ">";
            value(p, v, f->include_root_elements ? 0 : -1);
            if (f->include_root_elements) {
                nl(0);
                o += "</" + root + ">";
            }
            break;
        }
        default:
            if (f->include_root_elements) o += std::string(name) + ":\n";
            value(p, v, f->include_root_elements ? 0 : -1);
        }
    }
};

// Writes the opening of a record printed through the callbacks: "{", a tag or "name:". When the
// root is not wanted it reports success without calling w. Otherwise the writer's own result is
// returned, so a failed write reaches the caller.
DDS_Boolean fmt_begin_root(const DDS_PrintFormat *f, DDS_PrintWriteFn w, void *out, const char *name)
{
    if (!f->include_root_elements) return DDS_BOOLEAN_TRUE;
    std::string s = f->kind == DDS_JSON_PRINT_FORMAT ? "{" : f->kind == DDS_XML_PRINT_FORMAT ? "<" + xml_name(name) + ">" : std::string(name ? name : "") + ":";
    return w(out, s.data(), s.size());
}

DDS_Boolean fmt_end_root(const DDS_PrintFormat *f, DDS_PrintWriteFn w, void *out, const char *name)
{
    if (!f->include_root_elements) return DDS_BOOLEAN_TRUE;
    std::string s = f->kind == DDS_JSON_PRINT_FORMAT ? "}" : f->kind == DDS_XML_PRINT_FORMAT ? "</" + xml_name(name) + ">" : "";
    // The closing brace or tag goes on a new line in pretty output. The text form has no closing
    // mark, and w is then called with a length of zero.
    if (f->pretty_print && f->kind != DDS_DEFAULT_PRINT_FORMAT) s = f->line_break + s;
    return w(out, s.data(), s.size());
}

// The element callbacks run once per member of every printed record: they build their text in a
// buffer the thread keeps, instead of a new string each time.
DDS_Boolean fmt_begin_element(const DDS_PrintFormat *f, DDS_PrintWriteFn w, void *out, const char *name, DDS_Long indent)
{
    const char *n = name ? name : "";
    // Kept per thread, so threads that print at the same time do not share it. clear() has to come
    // first because the text of the previous call is still in it.
    thread_local std::string s;
    s.clear();
    if (f->pretty_print) {
        s += f->line_break;
        for (DDS_Long i = 0; i < indent + f->initial_indent; i++) s += f->indent_unit;
    }
    if (f->kind == DDS_JSON_PRINT_FORMAT) {
        // The comma between members is not written here; the format carries it separately in
        // member_separator.
        s += '"';
        json_escape_append(s, n, strlen(n));
        s += f->pretty_print ? "\": " : "\":";
    } else if (f->kind == DDS_XML_PRINT_FORMAT) {
        s += '<';
        s += n;
        s += '>';
    } else {
        s += n;
        s += ": ";
    }
    return w(out, s.data(), s.size());
}

DDS_Boolean fmt_end_element(const DDS_PrintFormat *f, DDS_PrintWriteFn w, void *out, const char *name, DDS_Long)
{
    if (f->kind != DDS_XML_PRINT_FORMAT) return DDS_BOOLEAN_TRUE;
    thread_local std::string s;
    s.assign("</");
    s += name ? name : "";
    s += '>';
    return w(out, s.data(), s.size());
}

// Serves both steps of a size query. With out null it only reports the bytes needed, terminator
// included: 3 for "{}". With a buffer, *length is its capacity on entry and the needed size on
// return, also when the buffer is too small, so the caller can grow it and try again.
DDS_ReturnCode_t deliver(const std::string &text, char *out, DDS_UnsignedLong *length)
{
    if (!length) return DDS_RETCODE_BAD_PARAMETER;
    // Keeps the cast below from cutting off the size: the length with its terminator has to fit in
    // 32 bits.
    if (text.size() + 1 > 0xFFFFFFFFu) return DDS_RETCODE_OUT_OF_RESOURCES;
    DDS_UnsignedLong need = (DDS_UnsignedLong)text.size() + 1;
    if (!out) {
        *length = need;
        return DDS_RETCODE_OK;
    }
    if (*length < need) {
        *length = need;
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    memcpy(out, text.c_str(), need);
    *length = need;
    return DDS_RETCODE_OK;
}

// ---------------------------------------------------------------- JSON input

using json = nlohmann::json;

// Walks a parsed JSON value and a Prog side by side and stores into the sample as it goes. A false
// result stops the whole walk, and what was stored before it stays in the sample. Positions are
// reported as paths such as a.b[2].
struct Filler {
    std::string error;
    int depth = 0;

    bool fail(const std::string &path, const char *what)
    {
        // The first message is kept, so the innermost cause is not overwritten by a caller further
        // out. Returning false lets callers write "return fail(...)". The empty path stands for
        // the sample itself.
        if (error.empty()) error = (path.empty() ? std::string("sample") : path) + ": " + what;
        return false;
    }

    // Stores a JSON integer after checking it against the range of the member's kind, so a value
    // is refused and not wrapped: 300 for an OCTET fails. A number written with a fraction, even
    // 3.0, is not an integer to the JSON library and is refused too.
    bool integer(const Prog *p, void *v, const json &j, const std::string &path)
    {
        int64_t lo, hi;
        uint64_t uhi = 0;
        bool unsig = false;
        switch (p->kind) {
        case DDS_TK_SHORT: lo = INT16_MIN; hi = INT16_MAX; break;
        case DDS_TK_USHORT: lo = 0; hi = UINT16_MAX; break;
        case DDS_TK_LONG: lo = INT32_MIN; hi = INT32_MAX; break;
        case DDS_TK_ULONG: lo = 0; hi = UINT32_MAX; break;
        case DDS_TK_LONGLONG: lo = INT64_MIN; hi = INT64_MAX; break;
        case DDS_TK_ULONGLONG: unsig = true; uhi = UINT64_MAX; lo = 0; hi = 0; break;
        case DDS_TK_OCTET: case DDS_TK_UINT8: lo = 0; hi = 255; break;
        case DDS_TK_INT8: lo = -128; hi = 127; break;
        default: return fail(path, "not an integer member");
        }
        if (!j.is_number_integer()) return fail(path, "integer expected");
        // ULONGLONG is handled apart since its upper half does not fit the int64_t bounds. The
        // library keeps signed and unsigned integers as different types, so both are read, and a
        // negative one is refused.
        if (unsig) {
            if (j.is_number_unsigned()) {
                uint64_t u = j.get<uint64_t>();
                memcpy(v, &u, 8);
                return true;
            }
            int64_t x = j.get<int64_t>();
            if (x < 0) return fail(path, "value out of range");
            memcpy(v, &x, 8);
            (void)uhi;
            return true;
        }
        int64_t x;
        if (j.is_number_unsigned()) {
            uint64_t u = j.get<uint64_t>();
            // Without this check the cast would wrap: 18446744073709551615 would become -1 and
            // pass the range test for a signed member.
            if (u > (uint64_t)INT64_MAX) return fail(path, "value out of range");
            x = (int64_t)u;
        } else {
            x = j.get<int64_t>();
        }
        if (x < lo || x > hi) return fail(path, "value out of range");
        store_int(p->kind, v, x);
        return true;
    }

    bool fill(const Prog *p, void *v, const json &j, const std::string &path)
    {
        // Goes with the depth-100 limit on printing. The count is not taken back on refusal
        // because the false result ends the fill at each caller.
        if (++depth > 100) return fail(path, "nested too deep");
        bool ok = fill_inner(p, v, j, path);
        --depth;
        return ok;
    }

    bool fill_inner(const Prog *p, void *v, const json &j, const std::string &path)
    {
        switch (p->kind) {
        case DDS_TK_STRUCT: case DDS_TK_VALUE: {
            if (!j.is_object()) return fail(path, "object expected");
            // The library's default object type iterates in key order, not in the order of the
            // text. With several bad members, the one reported is therefore the first by name.
            for (auto it = j.begin(); it != j.end(); ++it) {
                const MemberProg *m = nullptr;
                for (const MemberProg &c : p->members)
                    if (it.key() == c.name) m = &c;
                std::string mp = path.empty() ? it.key() : path + "." + it.key();
                // Unknown names are an error and are not skipped, so a misspelt member cannot pass
                // silently.
                if (!m) return fail(mp, "no such member");
                if (it.value().is_null()) {
                    if (!m->optional) return fail(mp, "null for a member that is not optional");
                    // Null makes an optional member absent, while a member that is missing from
                    // the text is not touched by this loop.
                    member_release(*m, v);
                    continue;
                }
                void *mv = member_value_for_write(*m, v);
                if (!mv) return fail(mp, "out of memory");
                if (!fill(m->type, mv, it.value(), mp)) return false;
            }
            return true;
        }
        case DDS_TK_UNION: {
            if (!j.is_object()) return fail(path, "object expected");
            const json *branch = nullptr;
            int b = -1;
            // Finds the one key besides "discriminator" and the branch it names. The discriminator
            // is skipped here and read afterwards, so the order of the two keys does not matter. b
            // is still -1 at the test below if no member has that name.
            for (auto it = j.begin(); it != j.end(); ++it) {
                if (it.key() == "discriminator") continue;
                if (branch) return fail(path, "more than one union branch");
                for (size_t i = 0; i < p->members.size(); i++)
                    if (it.key() == p->members[i].name) b = (int)i;
                if (b < 0) return fail(path + "." + it.key(), "no such union branch");
                branch = &it.value();
            }
            int64_t d;
            // The discriminator comes from one of three places: the text, where it must select the
            // branch that is given; the branch alone, from which a matching value is derived; or
            // the default, when the object has neither.
            if (j.contains("discriminator")) {
                // A scratch buffer wide and aligned enough for a 64-bit integer. The value goes
                // through fill(), so an enumerator name or an out-of-range number is treated as
                // for a member, and the sample is left alone until the checks have passed.
                alignas(8) unsigned char db[8] = {0};
                if (!fill(p->elem, db, j["discriminator"], path + ".discriminator")) return false;
                d = load_int(p->elem->kind, db);
                if (branch && union_branch_for(p, d) != b) return fail(path, "discriminator selects another branch");
            } else if (branch) {
                if (!union_disc_for_branch(p, b, d)) return fail(path, "no discriminator value selects the branch");
            } else {
                d = union_default_disc(p);
            }
            // Must come before the branch is written: it switches the union to d, and the pointer
            // of an external branch is read from its slot only afterwards.
            if (!union_select(p, v, d)) return fail(path, "out of memory");
            // With a discriminator but no branch, the selected branch keeps what union_select left
            // in it.
            if (!branch) return true;
            char *bv = static_cast<char *>(v) + union_branch_offset(p, b);
            if (p->members[b].external) bv = *reinterpret_cast<char **>(bv);
            return bv && fill(p->members[b].type, bv, *branch, path + "." + p->members[b].name);
        }
        case DDS_TK_SEQUENCE: {
            if (!j.is_array()) return fail(path, "array expected");
            // A bound of 0 means unbounded. The first test keeps the count within a positive
            // 32-bit signed value, so the cast below loses nothing.
            if (j.size() > 0x7FFFFFFF || (p->bound && j.size() > p->bound)) return fail(path, "more elements than the bound");
            DDS_SeqHeader *h = static_cast<DDS_SeqHeader *>(v);
            // The sequence gets its final length before elements are filled, and the buffer
            // address is read after that. If an element then fails, the length stays at the full
            // count.
            if (!seq_resize(p, h, (uint32_t)j.size())) return fail(path, "cannot size the sequence");
            for (size_t i = 0; i < j.size(); i++)
                if (!fill(p->elem, seq_buf(h) + i * p->elem->size, j[i], path + "[" + std::to_string(i) + "]")) return false;
            return true;
        }
        case DDS_TK_ARRAY: {
            // nested arrays per dimension, or one flat array
            std::vector<const json *> flat;
            // Collects pointers to the leaf values in storage order, provided that the nesting
            // matches the dimensions exactly. It is a std::function because the lambda has to call
            // itself by name. The pointers refer into j, which outlives this case.
            std::function<bool(const json &, int)> walk = [&](const json &a, int dim) {
                if (!a.is_array() || a.size() != p->tc->dimensions[dim]) return false;
                for (const json &e : a) {
                    if (dim + 1 < p->tc->dimension_count) {
                        if (!walk(e, dim + 1)) return false;
                    } else {
                        flat.push_back(&e);
                    }
                }
                return true;
            };
            if (!walk(j, 0)) {
                // A walk that fails halfway may have collected some leaves, so they are dropped
                // before the flat form is tried. For dimensions 2 and 3 both [[1,2,3],[4,5,6]] and
                // [1,2,3,4,5,6] are accepted.
                flat.clear();
                if (!j.is_array() || j.size() != p->count) return fail(path, "array of the wrong size");
                for (const json &e : j) flat.push_back(&e);
            }
            // The index in the error path is the flat one: in a 2 by 3 array the middle element of
            // the second row is reported as [4], also when the text was nested.
            for (size_t i = 0; i < flat.size(); i++)
                if (!fill(p->elem, static_cast<char *>(v) + i * p->elem->size, *flat[i], path + "[" + std::to_string(i) + "]"))
                    return false;
            return true;
        }
        case DDS_TK_STRING: {
            if (!j.is_string()) return fail(path, "string expected");
            const std::string &s = j.get_ref<const std::string &>();
            // The bound counts UTF-8 bytes here, while the wide string below counts code points.
            // The text "é" has length 2 for this check and 1 for the other.
            if (p->bound && s.size() > p->bound) return fail(path, "string longer than its bound");
            if (s.find('\0') != std::string::npos) return fail(path, "string with a NUL character");
            char *n = DDS_String_dup(s.c_str());
            if (!n) return fail(path, "out of memory");
            // The old string is released only once the copy exists, so running out of memory
            // leaves the member as it was.
            free(*static_cast<char **>(v));
            *static_cast<char **>(v) = n;
            return true;
        }
        case DDS_TK_WSTRING: {
            if (!j.is_string()) return fail(path, "string expected");
            std::vector<uint32_t> cps;
            if (!utf8_decode(j.get_ref<const std::string &>(), cps)) return fail(path, "invalid UTF-8");
            if (p->bound && cps.size() > p->bound) return fail(path, "string longer than its bound");
            DDS_Wchar *n = DDS_Wstring_alloc(cps.size());
            if (!n) return fail(path, "out of memory");
            // Stores the characters alone; the terminating zero that str_value() looks for has to
            // come from DDS_Wstring_alloc. The new string is not yet owned by the sample, so the
            // NUL case must free it before leaving.
            for (size_t i = 0; i < cps.size(); i++) {
                if (cps[i] == 0) {
                    DDS_Wstring_free(n);
                    return fail(path, "string with a NUL character");
                }
                n[i] = cps[i];
            }
            DDS_Wstring_free(*static_cast<DDS_Wchar **>(v));
            *static_cast<DDS_Wchar **>(v) = n;
            return true;
        }
        case DDS_TK_BOOLEAN:
            if (!j.is_boolean()) return fail(path, "true or false expected");
            *static_cast<uint8_t *>(v) = j.get<bool>() ? 1 : 0;
            return true;
        case DDS_TK_CHAR: case DDS_TK_WCHAR: {
            if (!j.is_string()) return fail(path, "one-character string expected");
            std::vector<uint32_t> cps;
            if (!utf8_decode(j.get_ref<const std::string &>(), cps) || cps.size() > 1) return fail(path, "one character expected");
            // An empty string stands for the zero character, matching how num_text() prints it.
            // The check is on code points, so "é" counts as one character and is stored in a char
            // as the byte 0xE9.
            uint32_t c = cps.empty() ? 0 : cps[0];
            if (p->kind == DDS_TK_CHAR) {
                if (c > 0xFF) return fail(path, "character out of range");
                *static_cast<char *>(v) = (char)c;
            } else {
                if (c > 0xFFFF) return fail(path, "character out of range");
                memcpy(v, &c, 4);
            }
            return true;
        }
        case DDS_TK_FLOAT: case DDS_TK_DOUBLE: {
            double d;
            if (j.is_number()) {
                d = j.get<double>();
            } else if (j.is_string()) {
                // These are the spellings num_text() prints for values that JSON numbers cannot
                // express. Other strings are refused, even if they hold digits.
                const std::string &s = j.get_ref<const std::string &>();
                if (s == "NaN") d = std::numeric_limits<double>::quiet_NaN();
                else if (s == "Infinity") d = std::numeric_limits<double>::infinity();
                else if (s == "-Infinity") d = -std::numeric_limits<double>::infinity();
                else return fail(path, "number expected");
            } else {
                return fail(path, "number expected");
            }
            if (p->kind == DDS_TK_FLOAT) {
                // A finite value that a float cannot hold, such as 1e39, is refused before the
                // cast, while an infinity given by name passes. Excess precision is not an error
                // and is rounded by the cast.
                if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return fail(path, "value out of range");
                float f = (float)d;
                memcpy(v, &f, 4);
            } else {
                memcpy(v, &d, 8);
            }
            return true;
        }
        case DDS_TK_ENUM: {
            int64_t x;
            if (j.is_string()) {
                const std::string &s = j.get_ref<const std::string &>();
                bool found = false;
                // The loop stops at the first match, so x is set whenever found is true.
                for (DDS_Long i = 0; i < p->tc->member_count && !found; i++)
                    if (s == p->tc->members[i].name) {
                        x = p->tc->members[i].ordinal;
                        found = true;
                    }
                if (!found) return fail(path, "unknown enumerator");
            } else if (j.is_number_integer()) {
                // Numbers are accepted because enum_as_int prints them. They must belong to an
                // enumerator, unlike in printing, where an unknown ordinal is written as it is.
                x = j.get<int64_t>();
                bool found = false;
                for (DDS_Long i = 0; i < p->tc->member_count; i++) found = found || p->tc->members[i].ordinal == x;
                if (!found) return fail(path, "unknown enumerator");
            } else {
                return fail(path, "enumerator expected");
            }
            store_int(DDS_TK_ENUM, v, x);
            return true;
        }
        case DDS_TK_LONGDOUBLE: {
            if (!j.is_string() || j.get_ref<const std::string &>().size() != 32) return fail(path, "32 hexadecimal digits expected");
            const std::string &s = j.get_ref<const std::string &>();
            unsigned char *b = static_cast<unsigned char *>(v);
            for (int i = 0; i < 16; i++) {
                // The pair is copied out with its own terminator so that strtoul stops after two
                // digits and does not run into the next pair. Digits 6 and 7 make byte 3, in the
                // memory order num_text() uses.
                char t[3] = {s[2 * i], s[2 * i + 1], 0};
                char *end;
                unsigned long x = strtoul(t, &end, 16);
                if (*end) return fail(path, "32 hexadecimal digits expected");
                b[i] = (unsigned char)x;
            }
            return true;
        }
        default: return integer(p, v, j, path);
        }
    }
};

// Rejects nesting deeper than the limit before parsing (the parser would follow it).
bool nesting_ok(const char *s, int limit)
{
    // Counts open brackets without building anything. Whether they match is left to the parser, so
    // d may fall below zero on text that the parser then refuses.
    int d = 0;
    bool in_str = false;
    for (; *s; s++) {
        if (in_str) {
            // Skips the escaped character so that \" does not end the string. Brackets inside
            // strings are not counted: "[[" as a value adds no depth. The test of s[1] keeps a
            // final backslash from stepping over the terminator.
            if (*s == '\\' && s[1]) s++;
            else if (*s == '"') in_str = false;
        } else if (*s == '"') {
            in_str = true;
        } else if (*s == '{' || *s == '[') {
            if (++d > limit) return false;
        } else if (*s == '}' || *s == ']') {
            d--;
        }
    }
    return true;
}

} // namespace

extern "C" {

// Expands the caller's few choices into a full format. The strings set here are literals and the
// callbacks plain functions, so the result owns nothing and can be copied or dropped freely.
DDS_ReturnCode_t DDS_PrintFormatProperty_to_print_format(const DDS_PrintFormatProperty *prop, DDS_PrintFormat *f)
{
    if (!prop || !f) return DDS_RETCODE_BAD_PARAMETER;
    if (prop->kind != DDS_DEFAULT_PRINT_FORMAT && prop->kind != DDS_XML_PRINT_FORMAT && prop->kind != DDS_JSON_PRINT_FORMAT) {
        VESK_TYPES_FAIL("unknown print format kind %d", (int)prop->kind);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Clears the format first, so a field that is not set below holds zero and not old contents.
    memset(f, 0, sizeof *f);
    f->kind = prop->kind;
    f->pretty_print = prop->pretty_print;
    f->enum_as_int = prop->enum_as_int;
    f->include_root_elements = prop->include_root_elements;
    f->print_enclosing_element = DDS_BOOLEAN_FALSE;
    f->line_break = prop->pretty_print || prop->kind == DDS_DEFAULT_PRINT_FORMAT ? "\n" : "";
    f->indent_unit = prop->pretty_print ? "    " : "";
    f->initial_indent = 0;
    bool json_kind = prop->kind == DDS_JSON_PRINT_FORMAT;
    // Printer reads neither these strings nor the callbacks; it works out quotes and commas from
    // kind. A change to the JSON style therefore has to be made in both places.
    f->string_open = json_kind ? "\"" : "";
    f->string_close = json_kind ? "\"" : "";
    f->member_separator = json_kind ? "," : "";
    // Enumerators need quotes when printed by name but not when printed as numbers.
    f->enum_prefix = json_kind && !prop->enum_as_int ? "\"" : "";
    f->enum_suffix = f->enum_prefix;
    f->begin_root = fmt_begin_root;
    f->end_root = fmt_end_root;
    f->begin_element = fmt_begin_element;
    f->end_element = fmt_end_element;
    return DDS_RETCODE_OK;
}

// The whole sample is printed before the buffer is looked at, so a size query followed by the real
// call prints it twice. The sample must not change in between, or the size may no longer fit.
DDS_ReturnCode_t DDS_DynamicDataFormatter_to_string_w_format(const DDS_DynamicData *data, char *out,
                                                             DDS_UnsignedLong *length, const DDS_PrintFormat *format)
{
    if (!data || !data->_prog || !length || !format) return DDS_RETCODE_BAD_PARAMETER;
    Printer pr{format, {}, 0};
    pr.top(static_cast<const Prog *>(data->_prog), data->_sample);
    return deliver(pr.o, out, length);
}

DDS_ReturnCode_t DDS_DynamicDataFormatter_write_w_format(const DDS_DynamicData *data, const DDS_PrintFormat *format,
                                                         DDS_PrintWriteFn write, void *out)
{
    if (!data || !data->_prog || !format || !write) return DDS_RETCODE_BAD_PARAMETER;
    // The text of the thread's last print lends its storage to this one.
    thread_local std::string kept;
    // Moving the storage out means that a write callback which prints another sample on this
    // thread finds kept without this text and cannot disturb it. The clear() below is needed
    // because the moved string still holds the previous output.
    Printer pr{format, std::move(kept), 0};
    pr.o.clear();
    pr.top(static_cast<const Prog *>(data->_prog), data->_sample);
    // The writer gets the complete text in one call. The size excludes the terminator, unlike the
    // length reported by deliver().
    const DDS_Boolean written = write(out, pr.o.data(), pr.o.size());
    // Storage above 1 MiB is not kept, so one very large sample does not hold that memory for the
    // rest of the thread's life.
    if (pr.o.capacity() <= ((size_t)1 << 20)) kept = std::move(pr.o);
    return written ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;
}

static DDS_ReturnCode_t print_kind(const DDS_DynamicData *data, char *out, DDS_UnsignedLong *length,
                                   const DDS_PrintFormatProperty *prop, DDS_PrintFormatKind kind, bool pretty_default)
{
    DDS_PrintFormatProperty p = {kind, pretty_default ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE,
                                 DDS_BOOLEAN_TRUE};
    // The caller's settings replace the defaults as a whole, but the kind is set again from the
    // function that was called. Passing an XML property to the JSON function still prints JSON.
    if (prop) {
        p = *prop;
        p.kind = kind;
    }
    DDS_PrintFormat f;
    DDS_ReturnCode_t rc = DDS_PrintFormatProperty_to_print_format(&p, &f);
    if (rc != DDS_RETCODE_OK) return rc;
    return DDS_DynamicDataFormatter_to_string_w_format(data, out, length, &f);
}

DDS_ReturnCode_t DDS_DynamicDataFormatter_to_json(const DDS_DynamicData *data, char *out, DDS_UnsignedLong *length,
                                                  const DDS_PrintFormatProperty *prop)
{
    return print_kind(data, out, length, prop, DDS_JSON_PRINT_FORMAT, false);
}

DDS_ReturnCode_t DDS_DynamicDataFormatter_to_xml(const DDS_DynamicData *data, char *out, DDS_UnsignedLong *length,
                                                 const DDS_PrintFormatProperty *prop)
{
    return print_kind(data, out, length, prop, DDS_XML_PRINT_FORMAT, false);
}

DDS_ReturnCode_t DDS_DynamicDataFormatter_to_string(const DDS_DynamicData *data, char *out, DDS_UnsignedLong *length)
{
    // Asks for pretty output, although Printer lays out the text form without looking at that
    // flag.
    return print_kind(data, out, length, nullptr, DDS_DEFAULT_PRINT_FORMAT, true);
}

// Replaces the contents of the sample with those in the text. Checks on arguments, nesting and
// syntax come before the clearing, so those errors leave the sample as it was. A failure in fill()
// comes after it, and the sample then holds what was set up to that point.
DDS_ReturnCode_t DDS_DynamicDataFormatter_from_json(DDS_DynamicData *data, const char *text)
{
    if (!data || !data->_prog || !text) return DDS_RETCODE_BAD_PARAMETER;
    if (!nesting_ok(text, 100)) {
        VESK_TYPES_FAIL("JSON sample nested too deep");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The last argument turns exceptions off: bad text gives a discarded value to test, and no
    // parse error is thrown through this C interface.
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        VESK_TYPES_FAIL("text is not valid JSON");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    const Prog *p = static_cast<const Prog *>(data->_prog);
    // members absent from the text take their defaults
    DDS_ReturnCode_t rc = DDS_DynamicData_clear_all_members(data);
    if (rc != DDS_RETCODE_OK) return rc;
    Filler f;
    if (!f.fill(p, data->_sample, j, "")) {
        VESK_TYPES_FAIL("cannot set a sample of %s from JSON: %s", p->tc && p->tc->name ? p->tc->name : "?", f.error.c_str());
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return DDS_RETCODE_OK;
}

// ---------------------------------------------------------------- generated-code print helpers

void QELCdrType_printIndent(DDS_Long indent)
{
    for (DDS_Long i = 0; i < indent; i++) fputs("   ", stdout);
}

// Shared last step of the scalar helpers. The value goes through %s, so a percent sign in the data
// is printed as it is. With a null description the value stands alone on its line.
static void print_line(const char *desc, DDS_Long indent, const char *value)
{
    QELCdrType_printIndent(indent);
    if (desc) printf("%s: %s\n", desc, value);
    else printf("%s\n", value);
}

void QELCdrType_printLong(const DDS_Long *v, const char *desc, DDS_Long indent)
{
    char b[32];
    // The value is formatted even for a null pointer, with 0 in its place, so v is not
    // dereferenced; the call below then prints NULL. The other numeric helpers use the same
    // pattern.
    snprintf(b, sizeof b, "%d", v ? *v : 0);
    print_line(desc, indent, v ? b : "NULL");
}

void QELCdrType_printUnsignedLong(const DDS_UnsignedLong *v, const char *desc, DDS_Long indent)
{
    char b[32];
    snprintf(b, sizeof b, "%u", v ? *v : 0);
    print_line(desc, indent, v ? b : "NULL");
}

void QELCdrType_printLongLong(const DDS_LongLong *v, const char *desc, DDS_Long indent)
{
    char b[32];
    snprintf(b, sizeof b, "%lld", v ? (long long)*v : 0LL);
    print_line(desc, indent, v ? b : "NULL");
}

void QELCdrType_printUnsignedLongLong(const DDS_UnsignedLongLong *v, const char *desc, DDS_Long indent)
{
    char b[32];
    snprintf(b, sizeof b, "%llu", v ? (unsigned long long)*v : 0ULL);
    print_line(desc, indent, v ? b : "NULL");
}

void QELCdrType_printFloat(const DDS_Float *v, const char *desc, DDS_Long indent)
{
    char b[48];
    snprintf(b, sizeof b, "%.9g", v ? (double)*v : 0.0);
    print_line(desc, indent, v ? b : "NULL");
}

void QELCdrType_printDouble(const DDS_Double *v, const char *desc, DDS_Long indent)
{
    char b[48];
    snprintf(b, sizeof b, "%.17g", v ? *v : 0.0);
    print_line(desc, indent, v ? b : "NULL");
}

void QELCdrType_printBoolean(const DDS_Boolean *v, const char *desc, DDS_Long indent)
{
    print_line(desc, indent, v ? (*v ? "true" : "false") : "NULL");
}

void QELCdrType_printOctet(const DDS_Octet *v, const char *desc, DDS_Long indent)
{
    char b[8];
    snprintf(b, sizeof b, "0x%02x", v ? *v : 0);
    print_line(desc, indent, v ? b : "NULL");
}

void QELCdrType_printString(const char *v, const char *desc, DDS_Long indent)
{
    if (!v) {
        print_line(desc, indent, "NULL");
        return;
    }
    // The quotes tell an empty string from a missing one, which prints as NULL without quotes. The
    // contents are not escaped, so a line break in the string also breaks the output line.
    std::string s = std::string("\"") + v + "\"";
    print_line(desc, indent, s.c_str());
}

void QELCdrType_printOctetArray(const DDS_Octet *values, DDS_UnsignedLong length, const char *desc, DDS_Long indent)
{
    QELCdrType_printIndent(indent);
    printf("%s:\n", desc ? desc : "");
    // A null array prints the heading alone, whatever the length. The elements go one level
    // further in, labelled "[0]", "[1]" and so on; the longest label, "[4294967295]", takes 13
    // bytes with its terminator.
    for (DDS_UnsignedLong i = 0; values && i < length; i++) {
        char d[24];
        snprintf(d, sizeof d, "[%u]", i);
        QELCdrType_printOctet(&values[i], d, indent + 1);
    }
}

void QELCdrType_printEnum(const DDS_Enum *v, const char *enum_name, const char *desc, DDS_Long indent)
{
    QELCdrType_printIndent(indent);
    printf("%s:\n", desc ? desc : "");
    // Prints the ordinal and not the enumerator's name, with enum_name as the label of the second
    // line. A null v gives NULL there.
    QELCdrType_printLong(v, enum_name, indent + 1);
}

} // extern "C"
