/*
 * Turns outside bytes into text that can stand inside a JSON string, XML or a log line. The JSON
 * and XML escapers share one UTF-8 walker, which hands their callbacks a code point with its
 * bytes, or -1 with a single undecodable byte. Log escaping works byte by byte instead, after
 * cutting the input to a limit.
 */
#include "utils/Escape.hpp"

#include <cstdio>

#include "vesk/core/encoding.h"

namespace qel::tamsel {

namespace {

constexpr const char *REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Calls emit(code point, bytes) for each valid UTF-8 sequence and emit(-1, byte) for each byte
// that does not start one.
template <typename Emit>
void for_each_code_point(std::string_view text, Emit emit)
{
    std::size_t i = 0;
    while (i < text.size()) {
        DDS_UnsignedLong cp = 0;
        size_t used = 0;
        // A length of zero counts as a failure too, since the loop would otherwise never advance.
        if (QELOsapiUtility_utf8DecodeCodePoint(text.data() + i, text.size() - i, &cp, &used) && used > 0) {
            emit(static_cast<long>(cp), text.substr(i, used));
            i += used;
        } else {
            // Only one byte is skipped, so decoding resumes at the very next byte.
            emit(-1L, text.substr(i, 1));
            ++i;
        }
    }
}

void append_hex(std::string &out, const char *format, unsigned value)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, format, value);
    out += buf;
}

std::string xml_escape(std::string_view text, bool attribute)
{
    std::string out;
    out.reserve(text.size());
    for_each_code_point(text, [&](long cp, std::string_view bytes) {
        switch (cp) {
        case '&': out += "&amp;"; return;
        case '<': out += "&lt;"; return;
        case '>': out += "&gt;"; return;
        case '"': out += attribute ? "&quot;" : "\""; return;
        case '\'': out += attribute ? "&apos;" : "'"; return;
        case '\t': out += attribute ? "&#x9;" : "\t"; return;
        case '\n': out += attribute ? "&#xA;" : "\n"; return;
        // Escaped in character data too, because an XML parser turns a literal carriage return
        // into a line feed.
        case '\r': out += "&#xD;"; return;
        default: break;
        }
        // Tab, line feed and carriage return have returned above, so what remains below 0x20 is
        // forbidden in XML 1.0.
        if (cp < 0 || cp < 0x20 || cp == 0xFFFE || cp == 0xFFFF) {
            out += REPLACEMENT_CHARACTER;
        } else {
            out += bytes;
        }
    });
    return out;
}

} // namespace

std::string json_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    for_each_code_point(text, [&](long cp, std::string_view bytes) {
        switch (cp) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
        }
        if (cp < 0) {
            out += "\\ufffd";
        } else if (cp < 0x20 || cp == 0x7F) {
            append_hex(out, "\\u%04x", static_cast<unsigned>(cp));
        } else {
            out += bytes;
        }
    });
    return out;
}

std::string xml_escape_text(std::string_view text) { return xml_escape(text, false); }

std::string xml_escape_attribute(std::string_view text) { return xml_escape(text, true); }

std::string log_escape(std::string_view text, std::size_t max_length)
{
    // The limit counts input bytes before escaping: 512 bytes of 0x01 become 2048 characters plus
    // the dots.
    bool cut = text.size() > max_length;
    if (cut) {
        text = text.substr(0, max_length);
    }
    std::string out;
    out.reserve(text.size() + (cut ? 3 : 0));
    for (char ch : text) {
        // Unsigned, so that bytes from 0x80 up do not compare as below 0x20; they pass through
        // unchanged.
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                append_hex(out, "\\x%02x", c);
            } else {
                out += ch;
            }
        }
    }
    if (cut) {
        out += "...";
    }
    return out;
}

} // namespace qel::tamsel
