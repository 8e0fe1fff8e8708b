// Conversions of XML texts into numbers and booleans, with the DDS words.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "log.h"
#include "vesk/xml/qos_profile.h"

namespace {

// Turns XML text into integers, doubles and booleans. The exported functions strip outer white
// space with trimmed; integers then go through parse_integer, which tries the word table before
// digits, and the exported function checks the range of its own result. A refused text goes to
// fail, which logs it and sets the error flag of the caller's context. The integer and double
// functions then return 0, so only that flag tells a failure from a real zero. Null text counts as
// empty and is refused.
std::string trimmed(const char *text) {
    std::string s = text != nullptr ? text : "";
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) {
        return std::string();
    }
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The context may be null, and one without a file path gets the shorter message, but its error
// flag is set either way.
void fail(DDS_XMLContext *context, const char *what, const char *text) {
    if (context != nullptr && context->filePath != nullptr) {
        context->error = DDS_BOOLEAN_TRUE;
        QELXML_LOG_ERROR("%s:%d: %s expected, found \"%.100s\"", context->filePath != nullptr ? context->filePath : "",
                         context->currentLine, what, text != nullptr ? text : "");
    } else {
        if (context != nullptr) {
            context->error = DDS_BOOLEAN_TRUE;
        }
        QELXML_LOG_ERROR("%s expected, found \"%.100s\"", what, text != nullptr ? text : "");
    }
}

struct Word {
    const char *name;
    long long value;
};

const Word kWords[] = {
    {"LENGTH_UNLIMITED", DDS_LENGTH_UNLIMITED},
    {"LENGTH_AUTO", DDS_LENGTH_AUTO},
    {"AUTO_MAX_TOTAL_INSTANCES", DDS_AUTO_MAX_TOTAL_INSTANCES},
    {"AUTO_WRITER_DEPTH", DDS_AUTO_WRITER_DEPTH},
    {"DURATION_INFINITE_SEC", DDS_DURATION_INFINITE_SEC},
    {"DURATION_INFINITE_NSEC", DDS_DURATION_INFINITE_NSEC},
    {"DURATION_ZERO_SEC", DDS_DURATION_ZERO_SEC},
    {"DURATION_ZERO_NSEC", DDS_DURATION_ZERO_NSEC},
};

// Ignores case and strips one leading DDS_, so dds_length_auto and LENGTH_AUTO both match the
// second entry. Without a match, value is left alone for the digits to fill.
bool word_value(const std::string &s, long long &value) {
    const char *t = s.c_str();
    if (strncasecmp(t, "DDS_", 4) == 0) {
        t += 4;
    }
    for (const Word &w : kWords) {
        if (strcasecmp(t, w.name) == 0) {
            value = w.value;
            return true;
        }
    }
    return false;
}

// Whole-text integer: words, decimal or hexadecimal, optional sign.
bool parse_integer(const char *text, long long &value) {
    std::string s = trimmed(text);
    if (s.empty()) {
        return false;
    }
    if (word_value(s, value)) {
        return true;
    }
    const char *p = s.c_str();
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // A leading zero alone stays decimal, so 010 is ten, while -0x10 gives base 16, magnitude 16
    // and value -16.
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    // strtoull would itself accept blanks or a second sign, so a digit must follow the sign and
    // prefix here; this stops --5 and a bare 0x.
    if (*p == '\0' || !std::isxdigit(static_cast<unsigned char>(*p))) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    unsigned long long magnitude = std::strtoull(p, &end, base);
    // Capping the magnitude at LLONG_MAX keeps the negation below from overflowing, at the price
    // of refusing the lowest long long.
    if (errno != 0 || *end != '\0' || magnitude > static_cast<unsigned long long>(LLONG_MAX)) {
        return false;
    }
    value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return true;
}

} // namespace

extern "C" DDS_Long DDS_XMLHelper_str_to_int(const char *text, DDS_XMLContext *context) {
    long long v = 0;
    if (!parse_integer(text, v) || v < INT32_MIN || v > INT32_MAX) {
        fail(context, "integer", text);
        return 0;
    }
    return static_cast<DDS_Long>(v);
}

extern "C" DDS_UnsignedLong DDS_XMLHelper_str_to_unsigned_int(const char *text, DDS_XMLContext *context) {
    long long v = 0;
    if (!parse_integer(text, v) || v < 0 || v > static_cast<long long>(UINT32_MAX)) {
        fail(context, "unsigned integer", text);
        return 0;
    }
    return static_cast<DDS_UnsignedLong>(v);
}

// Both bounds are inclusive, and the table's words are held to them as well as digits.
extern "C" DDS_Long DDS_XMLHelper_str_to_int_with_interval(const char *text, DDS_Long min, DDS_Long max,
                                                           DDS_XMLContext *context) {
    long long v = 0;
    if (!parse_integer(text, v) || v < min || v > max) {
        std::string what = "integer in [" + std::to_string(min) + ", " + std::to_string(max) + "]";
        fail(context, what.c_str(), text);
        return 0;
    }
    return static_cast<DDS_Long>(v);
}

extern "C" DDS_Double DDS_XMLHelper_str_to_double(const char *text, DDS_XMLContext *context) {
    std::string s = trimmed(text);
    char *end = nullptr;
    errno = 0;
    double v = s.empty() ? 0.0 : std::strtod(s.c_str(), &end);
    // end stays null for empty text, so the empty test must come before *end is read. isfinite
    // refuses inf and nan, which strtod accepts without an error.
    if (s.empty() || errno != 0 || *end != '\0' || !std::isfinite(v)) {
        fail(context, "number", text);
        return 0.0;
    }
    return v;
}

// Returns -1 for a refused text, so callers that pass no context can still detect the failure.
extern "C" DDS_Long DDS_XMLHelper_str_to_boolean(const char *text, DDS_XMLContext *context) {
    std::string s = trimmed(text);
    static const char *const truths[] = {"true", "1", "yes", "DDS_BOOLEAN_TRUE", "BOOLEAN_TRUE"};
    static const char *const falsities[] = {"false", "0", "no", "DDS_BOOLEAN_FALSE", "BOOLEAN_FALSE"};
    for (const char *t : truths) {
        if (strcasecmp(s.c_str(), t) == 0) {
            return 1;
        }
    }
    for (const char *f : falsities) {
        if (strcasecmp(s.c_str(), f) == 0) {
            return 0;
        }
    }
    fail(context, "boolean", text);
    return -1;
}
