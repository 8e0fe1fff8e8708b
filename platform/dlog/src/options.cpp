// Levels, the options record and the `distributed_logger` XML extension class.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "dlog_internal.h"
#include "vesk/core/heap.h"
#include "vesk/core/log.h"
#include "vesk/core/string_util.h"
#include "vesk/core/thread.h"

namespace {

// Turns text from XML elements into a record of logger options and converts between level names,
// level numbers and the platform's log bits. While a document is parsed, the class callbacks
// create one config object per element, fill its options as inner elements end, and release it on
// deletion. Small parsers do the conversions and report a bad value by returning false, which the
// end callback turns into an error carrying the current line. A mutex-guarded set records the
// extension classes made here, and the tree search relies on it to recognise config objects before
// casting them. Options must be initialized before they are copied into or finalized, because both
// of those steps release the strings the record already holds.
const char *const kLevelNames[] = {"SILENT", "FATAL", "SEVERE", "ERROR", "WARNING",
                                   "NOTICE", "INFO",  "DEBUG",  "TRACE"};

// Null becomes an empty string, and so does text made up of blanks, since find_first_not_of then
// returns npos. For "  ab " b is 2 and e is 3, so substr(2, 2) gives "ab".
std::string trimmed(const char *text)
{
    std::string s = text != nullptr ? text : "";
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool iequals(const std::string &a, const char *b)
{
    return REDAString_iCompare(a.c_str(), b) == 0;
}

// The platform's text forms: decimal or 0x-hexadecimal, blanks around allowed, nothing else.
bool parseLong(const char *text, long long *value)
{
    // Parsing into a local keeps the caller's value untouched when the text is rejected.
    DDS_LongLong v = 0;
    if (text == nullptr || !REDAString_strToLongLong(text, &v)) {
        return false;
    }
    *value = v;
    return true;
}

// 1/true/yes/on and 0/false/no/off (any case), as the platform reads booleans.
bool parseBool(const char *text, DDS_Boolean *value)
{
    return text != nullptr && REDAString_strToBoolean(text, value);
}

// Words of the thread mask, with or without "DDS_THREAD_SETTINGS_".
bool parseThreadMask(const char *text, DDS_Long *mask)
{
    static const struct {
        const char *word;
        DDS_Long bit;
    } words[] = {{"MASK_DEFAULT", DDS_THREAD_SETTINGS_KIND_MASK_DEFAULT},
                 {"KIND_MASK_DEFAULT", DDS_THREAD_SETTINGS_KIND_MASK_DEFAULT},
                 {"FLOATING_POINT", DDS_THREAD_SETTINGS_FLOATING_POINT},
                 {"STDIO", DDS_THREAD_SETTINGS_STDIO},
                 {"REALTIME_PRIORITY", DDS_THREAD_SETTINGS_REALTIME_PRIORITY},
                 {"PRIORITY_ENFORCE", DDS_THREAD_SETTINGS_PRIORITY_ENFORCE}};
    // A plain number is tried first and must fit in one byte: 255 is accepted, while 256 is
    // refused outright and not retried as a word.
    long long number = 0;
    if (parseLong(text, &number)) {
        if (number < 0 || number > 0xFF) {
            return false;
        }
        *mask = static_cast<DDS_Long>(number);
        return true;
    }
    std::string s = trimmed(text);
    DDS_Long result = 0;
    size_t pos = 0;
    // The text is cut at '|' or ','. For "STDIO | DDS_THREAD_SETTINGS_FLOATING_POINT" the first
    // cut is at 6, giving "STDIO"; pos becomes 7 and the second piece loses its prefix before the
    // lookup. Using <= lets an empty piece be examined too, so empty text or a trailing '|' is
    // rejected as an unknown word.
    while (pos <= s.size()) {
        size_t next = s.find_first_of("|,", pos);
        std::string word = trimmed(s.substr(pos, next == std::string::npos ? std::string::npos : next - pos).c_str());
        // The prefix is matched case-sensitively, although the word after it is compared without
        // regard to case.
        if (word.rfind("DDS_THREAD_SETTINGS_", 0) == 0) {
            word = word.substr(std::strlen("DDS_THREAD_SETTINGS_"));
        }
        bool known = false;
        for (const auto &w : words) {
            if (iequals(word, w.word)) {
                result |= w.bit;
                known = true;
            }
        }
        // One unknown word rejects the whole mask, and *mask is written only after the last piece,
        // so no partial result gets out.
        if (!known) {
            return false;
        }
        if (next == std::string::npos) {
            break;
        }
        pos = next + 1;
    }
    *mask = result;
    return true;
}

// Tries the symbolic names first, with or without "DDS_", then a number. The output is left alone
// on failure.
bool parsePriority(const char *text, DDS_Long *priority)
{
    static const struct {
        const char *word;
        DDS_Long value;
    } words[] = {{"THREAD_PRIORITY_DEFAULT", DDS_THREAD_PRIORITY_DEFAULT},
                 {"THREAD_PRIORITY_HIGH", DDS_THREAD_PRIORITY_HIGH},
                 {"THREAD_PRIORITY_ABOVE_NORMAL", DDS_THREAD_PRIORITY_ABOVE_NORMAL},
                 {"THREAD_PRIORITY_NORMAL", DDS_THREAD_PRIORITY_NORMAL},
                 {"THREAD_PRIORITY_BELOW_NORMAL", DDS_THREAD_PRIORITY_BELOW_NORMAL},
                 {"THREAD_PRIORITY_LOW", DDS_THREAD_PRIORITY_LOW}};
    std::string s = trimmed(text);
    if (s.rfind("DDS_", 0) == 0) {
        s = s.substr(4);
    }
    for (const auto &w : words) {
        if (iequals(s, w.word)) {
            *priority = w.value;
            return true;
        }
    }
    long long number = 0;
    // The number is read from the original text, not from the shortened copy, so "DDS_5" is
    // refused. The range test keeps the cast to DDS_Long from changing the value.
    if (!parseLong(text, &number) || number < INT_MIN || number > INT_MAX) {
        return false;
    }
    *priority = static_cast<DDS_Long>(number);
    return true;
}

// Accepts the default by name or by its number, and otherwise a byte count within the minimum and
// maximum, both inclusive.
bool parseStackSize(const char *text, DDS_Long *size)
{
    std::string s = trimmed(text);
    if (iequals(s, "THREAD_STACK_SIZE_DEFAULT") || iequals(s, "DDS_THREAD_STACK_SIZE_DEFAULT")) {
        *size = DDS_THREAD_STACK_SIZE_DEFAULT;
        return true;
    }
    long long number = 0;
    if (!parseLong(text, &number)) {
        return false;
    }
    // The default's number is recognised before the range test, so it is accepted whether or not
    // it lies within the limits.
    if (number == DDS_THREAD_STACK_SIZE_DEFAULT) {
        *size = DDS_THREAD_STACK_SIZE_DEFAULT;
        return true;
    }
    if (number < QEL_DL_STACK_SIZE_MIN || number > QEL_DL_STACK_SIZE_MAX) {
        return false;
    }
    *size = static_cast<DDS_Long>(number);
    return true;
}

// "0" and "1" are compared as text, not parsed, so other spellings such as "00" or "0x1" are
// rejected and *rotation stays as it was.
bool parseCpuRotation(const char *text, DDS_Long *rotation)
{
    std::string s = trimmed(text);
    if (s.rfind("DDS_", 0) == 0) {
        s = s.substr(4);
    }
    if (iequals(s, "THREAD_SETTINGS_CPU_NO_ROTATION") || iequals(s, "NO_ROTATION") || s == "0") {
        *rotation = QEL_DL_CPU_ROTATION_NONE;
        return true;
    }
    if (iequals(s, "THREAD_SETTINGS_CPU_RR_ROTATION") || iequals(s, "ROUND_ROBIN") || s == "1") {
        *rotation = QEL_DL_CPU_ROTATION_ROUND_ROBIN;
        return true;
    }
    return false;
}

// ---- XML class ----

// The classes made here: only their objects are read as options.
std::mutex &classesMutex()
{
    // A function-local static is built on first use and its initialization is thread-safe, so a
    // class may be registered even while other static objects are still being constructed.
    static std::mutex m;
    return m;
}

std::set<const DDS_XMLExtensionClass *> &classes()
{
    static std::set<const DDS_XMLExtensionClass *> s;
    return s;
}

// User data attached to each extension class. It is allocated together with the class and freed
// with it, and it lets the callbacks find the error logger they should report to.
struct ClassData {
    QEL_DL_XMLErrorLogger errorLogger;
};

// Sends the message to the class's own error logger if it has one, otherwise to the platform log.
// The text belongs to the caller and is valid only during the call, so a logger that keeps it must
// copy it. Without a context the line is given as 0.
void reportError(const DDS_XMLExtensionClass *cls, DDS_XMLContext *context, const char *function,
                 const std::string &message)
{
    const DDS_Long line = context != nullptr ? context->currentLine : 0;
    ClassData *data = cls != nullptr ? static_cast<ClassData *>(DDS_XMLExtensionClass_get_user_data(cls)) : nullptr;
    if (data != nullptr && data->errorLogger != nullptr) {
        data->errorLogger(message.c_str(), function, line);
    } else {
        QELLog_error(&QELDLC_g_logModule, QEL_DL_SUBMODULE_XML, &QEL_DL_LOG_PARSE_FAILURE_ds, static_cast<int>(line),
                     message.c_str());
    }
    // The context is marked as failed whichever way the message went, so installing an error
    // logger does not hide the failure from the parser.
    if (context != nullptr) {
        context->error = DDS_BOOLEAN_TRUE;
    }
}

DDS_XMLObject *onNew(const DDS_XMLExtensionClass *cls, DDS_XMLObject *parent, const char **attributes,
                     DDS_XMLContext *context)
{
    const char *name = nullptr;
    // Attributes come as name/value pairs ended by a null name, hence the step of 2. Without a
    // "name" attribute, name stays null and is passed on like that.
    for (const char **a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
        if (std::strcmp(a[0], "name") == 0) {
            name = a[1];
        }
    }
    QEL_DL_XMLConfig *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, QEL_DL_XMLConfig)) {
        reportError(cls, context, __func__, "out of memory");
        return nullptr;
    }
    // The options are initialized first. If the base then fails, the options still hold no
    // strings, so freeing the structure alone is enough.
    if (!QEL_DL_Options_initialize(&self->options) ||
        !DDS_XMLObject_initialize(&self->base, parent, QEL_DL_XML_TAG, name)) {
        QELOsapiHeap_freeStructure(self);
        reportError(cls, context, __func__, "cannot initialize the object");
        return nullptr;
    }
    return &self->base;
}

// The strings owned by the options and the base's contents are released before the memory that
// holds them. The cast back from DDS_XMLObject relies on base being at the very start of
// QEL_DL_XMLConfig; the other callbacks depend on this as well.
void onDelete(DDS_XMLObject *object)
{
    QEL_DL_XMLConfig *self = reinterpret_cast<QEL_DL_XMLConfig *>(object);
    QEL_DL_Options_finalize(&self->options);
    DDS_XMLObject_finalize(&self->base);
    QELOsapiHeap_freeStructure(self);
}

void onStart(DDS_XMLObject *object, const char *tag, const char **, DDS_XMLContext *)
{
    QEL_DL_XMLConfig *self = reinterpret_cast<QEL_DL_XMLConfig *>(object);
    if (std::strcmp(tag, "cpu_list") == 0) {
        // Opening a cpu_list empties the list, so a second cpu_list replaces the first instead of
        // adding to it. The flag makes onEnd treat "element" tags as CPU numbers until the list
        // closes.
        self->options.thread.cpuListLength = 0;
        self->inCpuList = DDS_BOOLEAN_TRUE;
    }
}

// Both limits are inclusive. The parsed number is stored even when it is out of range, which is
// why callers pass a scratch variable and copy it to the option only on success.
bool readCount(const char *text, long long min, long long max, long long *value)
{
    return parseLong(text, value) && *value >= min && *value <= max;
}

// Stores an element's text when its closing tag is reached. A repeated element overwrites the
// earlier value, and a bad one is reported without ending the callback sequence from here, so
// several errors can be reported for one document.
void onEnd(DDS_XMLObject *object, const char *tag, const char *text, DDS_XMLContext *context)
{
    QEL_DL_XMLConfig *self = reinterpret_cast<QEL_DL_XMLConfig *>(object);
    const DDS_XMLExtensionClass *cls = object->extensionClass;
    QEL_DL_Options &o = self->options;
    const std::string value = trimmed(text);
    // The function name is passed as a literal because __func__ inside a lambda would name the
    // lambda's call operator.
    auto bad = [&](const char *what) {
        reportError(cls, context, "QEL_DL_XMLConfig_onEndElement",
                    std::string("invalid value '") + value + "' for <" + tag + ">: " + what);
    };
    long long number = 0;
    if (std::strcmp(tag, "enabled") == 0) {
        if (!parseBool(text, &o.enabled)) bad("expected a boolean");
    } else if (std::strcmp(tag, "echo_to_stdout") == 0) {
        if (!parseBool(text, &o.echoToStdout)) bad("expected a boolean");
    } else if (std::strcmp(tag, "log_infrastructure_messages") == 0) {
        if (!parseBool(text, &o.logInfrastructureMessages)) bad("expected a boolean");
    } else if (std::strcmp(tag, "domain_id") == 0) {
        if (!readCount(text, 0, 232, &number)) {
            bad("expected a domain id 0..232");
        } else {
            o.domainId = static_cast<DDS_Long>(number);
        }
    } else if (std::strcmp(tag, "filter_level") == 0) {
        if (!QEL_DL_Level_fromString(text, &o.filterLevel)) {
            bad("expected SILENT, FATAL, SEVERE, ERROR, WARNING, NOTICE, INFO, DEBUG, TRACE or a number 0..8");
        }
    } else if (std::strcmp(tag, "queue_size") == 0) {
        if (!readCount(text, QEL_DL_QUEUE_SIZE_MIN, QEL_DL_QUEUE_SIZE_MAX, &number)) {
            bad("expected a number 1..1000000");
        } else {
            o.queueSize = static_cast<DDS_Long>(number);
        }
    } else if (std::strcmp(tag, "application_kind") == 0 || std::strcmp(tag, "instance_name") == 0) {
        // Only two tags reach this branch, so the first letter is enough to tell them apart.
        // Another tag added to the condition would need a different test.
        char **field = tag[0] == 'a' ? &o.applicationKind : &o.instanceName;
        if (value.empty()) {
            // Blank text is an error here, and the string set earlier is kept.
            bad("expected a non-empty text");
        } else if (DDS_String_replace(field, value.c_str()) == nullptr) {
            bad("out of memory");
        }
    } else if (std::strcmp(tag, "mask") == 0) {
        if (!parseThreadMask(text, &o.thread.mask)) {
            bad("expected FLOATING_POINT, STDIO, REALTIME_PRIORITY, PRIORITY_ENFORCE joined by '|', or a number");
        }
    } else if (std::strcmp(tag, "priority") == 0) {
        if (!parsePriority(text, &o.thread.priority)) bad("expected a number or THREAD_PRIORITY_*");
    } else if (std::strcmp(tag, "stack_size") == 0) {
        if (!parseStackSize(text, &o.thread.stackSize)) {
            bad("expected THREAD_STACK_SIZE_DEFAULT, -1 or a number of bytes 65536..67108864");
        }
    } else if (std::strcmp(tag, "element") == 0 && self->inCpuList) {
        if (!readCount(text, 0, 1023, &number)) {
            bad("expected a CPU number 0..1023");
        } else if (o.thread.cpuListLength >= QEL_DL_CPU_LIST_MAX) {
            bad("too many CPUs (at most 64)");
        } else {
            o.thread.cpuList[o.thread.cpuListLength++] = static_cast<DDS_Long>(number);
        }
    } else if (std::strcmp(tag, "cpu_list") == 0) {
        self->inCpuList = DDS_BOOLEAN_FALSE;
    } else if (std::strcmp(tag, "cpu_rotation") == 0) {
        if (!parseCpuRotation(text, &o.thread.cpuRotation)) bad("expected NO_ROTATION, ROUND_ROBIN, 0 or 1");
    }
    // `distributed_logger` itself, `thread` and unknown tags (the schema rejects those) carry no value.
}

// Depth-first search in document order: each object is tested, then its children, then its next
// sibling. The first match wins and *found is written only then. Recursion goes as deep as the
// tree, while siblings are handled by the loop.
bool findConfig(DDS_XMLObject *object, QEL_DL_XMLConfig **found)
{
    for (DDS_XMLObject *c = object; c != nullptr; c = DDS_XMLObject_get_next_sibling(c)) {
        if (QEL_DL_XMLConfig_isConfigI(c)) {
            *found = reinterpret_cast<QEL_DL_XMLConfig *>(c);
            return true;
        }
        if (findConfig(DDS_XMLObject_get_first_child(c), found)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Identifies a config by its class pointer, not its tag, because callers cast the object to
// QEL_DL_XMLConfig on a true result and an object of another class would have a different layout.
// The pointer is only compared, never followed.
bool QEL_DL_XMLConfig_isConfigI(const DDS_XMLObject *object)
{
    if (object == nullptr || object->extensionClass == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(classesMutex());
    return classes().count(object->extensionClass) != 0;
}

extern "C" {

QELDLC_API DDS_Boolean QEL_DL_Level_fromString(const char *text, DDS_Long *level)
{
    if (text == nullptr || level == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    const std::string s = trimmed(text);
    // The index of a name is its level number, so the order of kLevelNames must agree with the
    // level constants, and raising QEL_DL_LEVEL_MAX requires a new name. "warning" matches index
    // 4, the same result as the text "4".
    for (DDS_Long i = 0; i <= QEL_DL_LEVEL_MAX; ++i) {
        if (iequals(s, kLevelNames[i])) {
            *level = i;
            return DDS_BOOLEAN_TRUE;
        }
    }
    long long number = 0;
    // Requiring a leading digit turns away signed forms such as "+4" that the number parser might
    // take. On failure *level is not changed.
    if (!s.empty() && std::isdigit(static_cast<unsigned char>(s[0])) && parseLong(s.c_str(), &number) &&
        number >= 0 && number <= QEL_DL_LEVEL_MAX) {
        *level = static_cast<DDS_Long>(number);
        return DDS_BOOLEAN_TRUE;
    }
    return DDS_BOOLEAN_FALSE;
}

// Returns static text that the caller must not free. Levels outside the table give "UNKNOWN"
// instead of reading past its ends.
QELDLC_API const char *QEL_DL_Level_toString(DDS_Long level)
{
    return level >= 0 && level <= QEL_DL_LEVEL_MAX ? kLevelNames[level] : "UNKNOWN";
}

// Bits are tested from the most severe down, so a value with several bits set gets its most severe
// level: WARN together with DEBUG gives WARNING. A value with no known bit, including 0, counts as
// TRACE. SEVERE is never returned, as no bit maps to it.
QELDLC_API DDS_Long QEL_DL_Level_fromLogBit(DDS_UnsignedLong bit)
{
    if (bit & QEL_LOG_BIT_FATAL) return QEL_DL_LEVEL_FATAL;
    if (bit & QEL_LOG_BIT_EXCEPTION) return QEL_DL_LEVEL_ERROR;
    if (bit & QEL_LOG_BIT_WARN) return QEL_DL_LEVEL_WARNING;
    if (bit & QEL_LOG_BIT_LOCAL) return QEL_DL_LEVEL_NOTICE;
    if (bit & (QEL_LOG_BIT_REMOTE | QEL_LOG_BIT_PERIODIC)) return QEL_DL_LEVEL_INFO;
    if (bit & (QEL_LOG_BIT_CONTENT | QEL_LOG_BIT_DEBUG)) return QEL_DL_LEVEL_DEBUG;
    if (bit & QEL_LOG_BIT_TRACE) return QEL_DL_LEVEL_TRACE;
    return QEL_DL_LEVEL_TRACE;
}

// Builds the mask by asking QEL_DL_Level_fromLogBit about each bit, so the two directions cannot
// drift apart. WARNING yields the FATAL, EXCEPTION and WARN bits; SEVERE yields the same mask as
// FATAL. A new log bit must be added to this table as well.
QELDLC_API DDS_UnsignedLong QEL_DL_Level_toLogMask(DDS_Long level)
{
    static const DDS_UnsignedLong bits[] = {QEL_LOG_BIT_FATAL,    QEL_LOG_BIT_EXCEPTION, QEL_LOG_BIT_WARN,
                                            QEL_LOG_BIT_LOCAL,    QEL_LOG_BIT_REMOTE,    QEL_LOG_BIT_PERIODIC,
                                            QEL_LOG_BIT_TRACE,    QEL_LOG_BIT_CONTENT,   QEL_LOG_BIT_DEBUG};
    DDS_UnsignedLong mask = 0;
    for (DDS_UnsignedLong bit : bits) {
        if (QEL_DL_Level_fromLogBit(bit) <= level) {
            mask |= bit;
        }
    }
    return level <= QEL_DL_LEVEL_SILENT ? 0 : mask;
}

// Expects raw memory or a finalized record: the memset overwrites string pointers without freeing
// them, so strings still held would leak. It also leaves the echo and infrastructure flags off,
// the CPU list empty and the participant null.
QELDLC_API DDS_Boolean QEL_DL_Options_initialize(QEL_DL_Options *self)
{
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    std::memset(self, 0, sizeof *self);
    self->enabled = DDS_BOOLEAN_TRUE;
    self->domainId = 0;
    self->filterLevel = QEL_DL_LEVEL_WARNING;
    self->queueSize = QEL_DL_QUEUE_SIZE_DEFAULT;
    self->thread.mask = DDS_THREAD_SETTINGS_KIND_MASK_DEFAULT;
    self->thread.priority = DDS_THREAD_PRIORITY_DEFAULT;
    self->thread.stackSize = DDS_THREAD_STACK_SIZE_DEFAULT;
    self->thread.cpuRotation = QEL_DL_CPU_ROTATION_NONE;
    return DDS_BOOLEAN_TRUE;
}

// The destination must already be initialized, since its old strings are freed or replaced.
// Strings are duplicated, while the participant pointer is shared with the source.
QELDLC_API DDS_Boolean QEL_DL_Options_copy(QEL_DL_Options *dst, const QEL_DL_Options *src)
{
    if (dst == nullptr || src == nullptr) {
        QELLog_error(&QELDLC_g_logModule, QEL_DL_SUBMODULE_LOGGER, &QEL_LOG_BAD_PARAMETER_s, "options");
        return DDS_BOOLEAN_FALSE;
    }
    if (dst == src) {
        return DDS_BOOLEAN_TRUE;
    }
    // The destination's own string pointers are saved across the structure assignment and put back
    // afterwards. Otherwise the old strings would leak and both records would own the source's
    // strings, which finalizing both would free twice.
    char *kind = dst->applicationKind;
    char *name = dst->instanceName;
    *dst = *src;
    dst->applicationKind = kind;
    dst->instanceName = name;
    bool ok = true;
    for (auto [to, from] : {std::pair{&dst->applicationKind, src->applicationKind},
                            std::pair{&dst->instanceName, src->instanceName}}) {
        if (from == nullptr) {
            DDS_String_free(*to);
            *to = nullptr;
        } else if (DDS_String_replace(to, from) == nullptr) {
            // The loop goes on after a failed copy, so the other string is still handled. A false
            // result therefore leaves a partly updated destination with the plain fields already
            // taken over, and it still needs finalizing.
            ok = false;
        }
    }
    if (!ok) {
        QELLog_error(&QELDLC_g_logModule, QEL_DL_SUBMODULE_LOGGER, &QEL_LOG_FAILED_TO_COPY_TEMPLATE, "options");
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

QELDLC_API void QEL_DL_Options_finalize(QEL_DL_Options *self)
{
    if (self == nullptr) {
        return;
    }
    // Clearing the pointers after freeing means a second finalize does not free the same strings
    // again. The participant is only forgotten here, not deleted.
    DDS_String_free(self->applicationKind);
    DDS_String_free(self->instanceName);
    self->applicationKind = nullptr;
    self->instanceName = nullptr;
    self->participant = nullptr;
}

QELDLC_API DDS_XMLExtensionClass *QEL_DL_XMLConfig_newExtensionClass(QEL_DL_XMLErrorLogger errorLogger)
{
    ClassData *data = nullptr;
    if (!QELOsapiHeap_allocateStructure(&data, ClassData)) {
        return nullptr;
    }
    data->errorLogger = errorLogger;
    DDS_XMLExtensionClass *cls = DDS_XMLExtensionClass_new(QEL_DL_XML_TAG, data, onStart, onEnd, onNew, onDelete);
    if (cls == nullptr) {
        // The user data has no owner if the class could not be made, so it is freed here.
        QELOsapiHeap_freeStructure(data);
        QELLog_error(&QELDLC_g_logModule, QEL_DL_SUBMODULE_XML, &QEL_LOG_CREATION_FAILURE_s,
                     "XML class extension <distributed_logger>");
        return nullptr;
    }
    // The class is registered only once it exists, and until then its objects would not be
    // recognised as configs. Release it through QEL_DL_XMLConfig_deleteExtensionClass, which
    // undoes the registration and frees the user data.
    std::lock_guard<std::mutex> lock(classesMutex());
    classes().insert(cls);
    return cls;
}

QELDLC_API void QEL_DL_XMLConfig_deleteExtensionClass(DDS_XMLExtensionClass *extensionClass)
{
    if (extensionClass == nullptr) {
        return;
    }
    {
        // The class is removed from the set before it is destroyed, so a later class that happens
        // to get the same address is not mistaken for this one. From here on, objects of this
        // class no longer count as configs. The inner scope drops the lock before the deletion
        // calls.
        std::lock_guard<std::mutex> lock(classesMutex());
        classes().erase(extensionClass);
    }
    // The user data must be fetched while the class still exists, and is freed after the class
    // that refers to it.
    ClassData *data = static_cast<ClassData *>(DDS_XMLExtensionClass_get_user_data(extensionClass));
    DDS_XMLExtensionClass_delete(extensionClass);
    QELOsapiHeap_freeStructure(data);
}

// Checks the root itself, then everything below it; the root's own siblings are not searched.
// Returns null if there is no config, and otherwise a pointer into the tree, which stays owned by
// the tree.
QELDLC_API QEL_DL_XMLConfig *QEL_DL_XMLConfig_getXMLConfigFromXMLRoot(DDS_XMLObject *root)
{
    if (root == nullptr) {
        return nullptr;
    }
    if (QEL_DL_XMLConfig_isConfigI(root)) {
        return reinterpret_cast<QEL_DL_XMLConfig *>(root);
    }
    QEL_DL_XMLConfig *found = nullptr;
    return findConfig(DDS_XMLObject_get_first_child(root), &found) ? found : nullptr;
}

// Gives a view into the object, not a copy, so it is valid only as long as the config. Use
// QEL_DL_Options_copy to keep the values beyond that.
QELDLC_API const QEL_DL_Options *QEL_DL_XMLConfig_getDLOptions(QEL_DL_XMLConfig *self)
{
    return self != nullptr ? &self->options : nullptr;
}

QELDLC_API DDS_XMLObject *QEL_DL_XMLConfig_asXMLObject(QEL_DL_XMLConfig *self)
{
    return self != nullptr ? &self->base : nullptr;
}

}  // extern "C"
