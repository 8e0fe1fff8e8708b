// The log-line renderer: one DDS_Monitoring_LoggingMessage as one line of text.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "monitoring_internal.h"

namespace {

const char *facility_word(DDS_Octet facility)
{
    switch (facility) {
    case QEL_MONITORING_FACILITY_USER: return "USER";
    case QEL_MONITORING_FACILITY_SECURITY_EVENT: return "SECURITY_EVENT";
    case QEL_MONITORING_FACILITY_SERVICE: return "SERVICE";
    case QEL_MONITORING_FACILITY_MIDDLEWARE: return "MIDDLEWARE";
    // A null tells the caller to print the number instead, as in FACILITY_ followed by the value.
    default: return nullptr;
    }
}

const char *severity_word(DDS_Monitoring_SyslogVerbosity severity)
{
    static const char *const words[] = {"EMERGENCY", "ALERT", "CRITICAL", "ERROR",
                                        "WARNING", "NOTICE", "INFORMATIONAL", "DEBUG"};
    // The severity comes from the message and is checked as a signed number before it indexes the
    // table: 3 gives ERROR, while 8 or a negative value gives UNKNOWN.
    const int s = static_cast<int>(severity);
    return s >= 0 && s < 8 ? words[s] : "UNKNOWN";
}

// Appends within the buffer; `used` never passes size - 1.
struct Line {
    char *buffer;
    DDS_UnsignedLong size;
    DDS_UnsignedLong used = 0;

    void put(char c)
    {
        // One place is kept back for the terminator: with size 8, characters are taken while used
        // is below 7, and end can still write to buffer[7]. Further characters are dropped
        // silently. This needs a size of at least 1, which the caller checks.
        if (used + 1 < size) {
            buffer[used++] = c;
        }
    }
    void text(const char *s)
    {
        for (; s != nullptr && *s != '\0'; ++s) put(*s);
    }
    // Remote text: CR, LF and other control characters become visible escapes so that a
    // message cannot forge further lines; an escape that does not fit whole is left out.
    void escaped(const char *s)
    {
        for (; s != nullptr && *s != '\0'; ++s) {
            // Without the unsigned type, bytes from 0x80 up could be negative and pass for control
            // characters; as it is, UTF-8 text goes through unchanged.
            const unsigned char c = static_cast<unsigned char>(*s);
            char esc[5] = {0, 0, 0, 0, 0};
            if (c == '\r') {
                esc[0] = '\\', esc[1] = 'r';
            } else if (c == '\n') {
                esc[0] = '\\', esc[1] = 'n';
            } else if (c == '\\') {
                esc[0] = '\\', esc[1] = '\\';
            } else if (c < 0x20 || c == 0x7f) {
                // Byte 0x1B becomes \x1B: four characters, which with the terminator fill esc
                // exactly.
                std::snprintf(esc, sizeof esc, "\\x%02X", c);
            } else {
                put(static_cast<char>(c));
                continue;
            }
            const DDS_UnsignedLong n = static_cast<DDS_UnsignedLong>(std::strlen(esc));
            if (used + n + 1 > size) {
                used = size - 1;  // the line is full: nothing after a cut escape
                return;
            }
            text(esc);
        }
    }
    void end() { buffer[used] = '\0'; }
};

// The value of parameter `name` of the structured-data element `key`, or null.
const char *structured_value(const DDS_Monitoring_LoggingMessage &m, const char *key, const char *name)
{
    const DDS_Long n = DDS_Monitoring_StructuredDataMapEntrySeq_get_length(&m.structured_data);
    for (DDS_Long i = 0; i < n; ++i) {
        const DDS_Monitoring_StructuredDataMapEntry *e =
            DDS_Monitoring_StructuredDataMapEntrySeq_get_reference(
                const_cast<DDS_Monitoring_StructuredDataMapEntrySeq *>(&m.structured_data), i);
        // Keys are compared exactly. If the element has no usable parameter of that name, the
        // search goes on, so a later element with the same key can still supply it.
        if (e == nullptr || e->key == nullptr || std::strcmp(e->key, key) != 0) continue;
        const DDS_Long k = DDS_Monitoring_NameValuePairSeq_get_length(&e->parameters);
        for (DDS_Long j = 0; j < k; ++j) {
            const DDS_Monitoring_NameValuePair *p = DDS_Monitoring_NameValuePairSeq_get_reference(
                const_cast<DDS_Monitoring_NameValuePairSeq *>(&e->parameters), j);
            if (p != nullptr && p->name != nullptr && p->value != nullptr && std::strcmp(p->name, name) == 0) {
                // The pointer leads into the message itself, so it lives no longer than the
                // message does.
                return p->value;
            }
        }
    }
    return nullptr;
}

}  // namespace

extern "C" QELMONITORING_API DDS_UnsignedLong QEL_MonitoringForwarder_log_message_to_string(
    const DDS_Monitoring_LoggingMessage *message, char *buffer, DDS_UnsignedLong size)
{
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    // Done before the message is looked at, so a null message leaves the caller with an empty
    // string.
    buffer[0] = '\0';
    if (message == nullptr) {
        return 0;
    }
    Line line{buffer, size};
    // "2026-12-14T18:03:55.123456789Z"
    char stamp[64];
    std::tm tm{};
    const std::time_t sec = static_cast<std::time_t>(message->timestamp.sec);
    // A null result means the seconds cannot be expressed as a calendar date; the raw count is
    // printed then, so the line still starts with a time.
    if (gmtime_r(&sec, &tm) != nullptr) {
        // The tm fields count years from 1900 and months from 0. The remainder keeps the fraction
        // at nine digits: 1500000000 nanoseconds print as 500000000, with nothing carried into the
        // seconds.
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%09uZ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                      static_cast<unsigned>(message->timestamp.nanosec % 1000000000u));
    } else {
        std::snprintf(stamp, sizeof stamp, "%lld.%09u", static_cast<long long>(message->timestamp.sec),
                      static_cast<unsigned>(message->timestamp.nanosec % 1000000000u));
    }
    line.text(stamp);
    line.put(' ');
    if (message->facility == QEL_MONITORING_FACILITY_SECURITY_EVENT) {
        // "<time> SECURITY_EVENT <sequence> <SEVERITY> <text>": the collector keeps the head and
        // rewrites what follows the two words after SECURITY_EVENT.
        const char *sequence = structured_value(*message, "Veltrox", "sequence_number");
        line.text("SECURITY_EVENT ");
        // The fields are separated by spaces, so the sequence has to be one unbroken word: "17" is
        // printed as it is, while a missing or empty value, or one like "1 7", becomes "-".
        // Otherwise the severity would no longer be the second word after SECURITY_EVENT.
        if (sequence != nullptr && sequence[0] != '\0' && std::strpbrk(sequence, " \t\r\n") == nullptr) {
            line.escaped(sequence);
        } else {
            line.put('-');
        }
        line.put(' ');
        line.text(severity_word(message->severity));
        line.put(' ');
    } else {
        const char *facility = facility_word(message->facility);
        if (facility != nullptr) {
            line.text(facility);
        } else {
            char word[32];
            std::snprintf(word, sizeof word, "FACILITY_%u", static_cast<unsigned>(message->facility));
            line.text(word);
        }
        line.put(' ');
        line.text(severity_word(message->severity));
        line.put(' ');
        // The category is optional: with one, the line reads "MIDDLEWARE ERROR [category] text";
        // without one, the brackets are left out too.
        if (const char *category = structured_value(*message, "Veltrox", "category")) {
            line.put('[');
            line.escaped(category);
            line.text("] ");
        }
    }
    // The text comes last, so a small buffer cuts it before it costs any of the leading fields.
    line.escaped(message->text);
    line.end();
    // The count leaves out the terminator and is at most size - 1; a cut line is not reported in
    // any other way.
    return line.used;
}
