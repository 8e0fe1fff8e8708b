// Configuration variables, name/value lists and the value readers of the routing configuration.
#include "vozuvi/config/xml_values.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cfg_log.h"
#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"
#include "vesk/core/thread.h"
#include "vesk/xml/qos_profile.h"

// Turns text from the XML configuration into typed values and collects the variables that other
// text may refer to. The expansor gathers name/value pairs from configuration_variables sections,
// and the platform expansor reaches them through a callback that searches the current list. The
// value readers trim their text first, try symbolic words where a table has them, and log before
// they return false. The remaining functions copy and match partition lists and compose
// participant names. The product name below starts each composed participant name; when it is
// null, the default is used.
const char *VOZUVIUtils_g_productName = VOZUVI_PRODUCT_NAME_DEFAULT;

namespace {

const char *const kConfigurationVariablesTag = "configuration_variables";

// Returns a new string, so the source text is left untouched. Null gives an empty string, and so
// does text made up only of white space, because begin then stops at the terminator and end cannot
// move below it.
std::string trimmed(const char *text)
{
    if (text == nullptr) {
        return std::string();
    }
    const char *begin = text;
    // The cast matters because isspace is undefined for negative values other than EOF, which a
    // plain char above 127 can produce.
    while (*begin != '\0' && std::isspace((unsigned char)*begin)) {
        ++begin;
    }
    const char *end = begin + std::strlen(begin);
    while (end > begin && std::isspace((unsigned char)end[-1])) {
        --end;
    }
    return std::string(begin, end);
}

// The text of the child `tag` of `element`, "" when there is none.
const char *childText(const QELXMLUTILSObject *element, const char *tag)
{
    const QELXMLUTILSObject *child = QELXMLUTILSObject_getFirstChildWithTag(element, tag);
    return child != nullptr ? QELXMLUTILSObject_getText(child) : "";
}

// Restores the type of the untyped pointer, so the lookup data registered with the platform
// expansor must be the VOZUVIXmlVariableExpansor itself.
const char *lookupCallback(void *lookupData, const char *name)
{
    return VOZUVIXmlVariableExpansor_getVarValue(static_cast<VOZUVIXmlVariableExpansor *>(lookupData), name);
}

DDS_Boolean visitCallback(void *visitorData, QELXMLUTILSObject *element)
{
    return VOZUVIXmlVariableExpansor_visit(static_cast<VOZUVIXmlVariableExpansor *>(visitorData), element);
}

// A symbolic word accepted in place of a number. When prefixAllowed is false, the form with "DDS_"
// in front is not recognised.
struct IntWord {
    const char *word;  // without the "DDS_" prefix
    bool prefixAllowed;
    DDS_Long value;
};

const IntWord kIntWords[] = {
    {"LENGTH_UNLIMITED", true, DDS_LENGTH_UNLIMITED},
    {"LENGTH_AUTO", true, DDS_LENGTH_AUTO},
    {"AUTO_MAX_TOTAL_INSTANCES", true, DDS_AUTO_MAX_TOTAL_INSTANCES},
    {"DURATION_INFINITE_SEC", true, DDS_DURATION_INFINITE_SEC},
    {"DURATION_INFINITE_NSEC", true, (DDS_Long)DDS_DURATION_INFINITE_NSEC},
    {"DURATION_ZERO_SEC", true, DDS_DURATION_ZERO_SEC},
    {"THREAD_PRIORITY_DEFAULT", true, DDS_THREAD_PRIORITY_DEFAULT},
    {"THREAD_PRIORITY_HIGH", true, DDS_THREAD_PRIORITY_HIGH},
    {"THREAD_PRIORITY_ABOVE_NORMAL", true, DDS_THREAD_PRIORITY_ABOVE_NORMAL},
    {"THREAD_PRIORITY_NORMAL", true, DDS_THREAD_PRIORITY_NORMAL},
    {"THREAD_PRIORITY_BELOW_NORMAL", true, DDS_THREAD_PRIORITY_BELOW_NORMAL},
    {"THREAD_PRIORITY_LOW", true, DDS_THREAD_PRIORITY_LOW},
    {"MAX_PRIORITY", false, DDS_THREAD_PRIORITY_DEFAULT},
    {"NORM_PRIORITY", false, DDS_THREAD_PRIORITY_DEFAULT},
    {"MIN_PRIORITY", false, DDS_THREAD_PRIORITY_DEFAULT},
    {"THREAD_STACK_SIZE_DEFAULT", true, DDS_THREAD_STACK_SIZE_DEFAULT},
    {"THREAD_SETTINGS_CPU_NO_ROTATION", false, 0},
    {"THREAD_SETTINGS_CPU_RR_ROTATION", false, 1},
};

// The value of a symbolic integer word, compared without regard to case.
bool lookUpIntWord(const std::string &text, DDS_Long *value)
{
    for (const IntWord &w : kIntWords) {
        // The whole text is compared first, then the part after a "DDS_" prefix. For example,
        // "dds_length_auto" fails the first test, passes the prefix test and matches LENGTH_AUTO
        // from offset 4. The size test requires at least one character after the prefix.
        if (REDAString_iCompare(text.c_str(), w.word) == 0 ||
            (w.prefixAllowed && text.size() > 4 && REDAString_inCompare(text.c_str(), "DDS_", 4) == 0 &&
             REDAString_iCompare(text.c_str() + 4, w.word) == 0)) {
            *value = w.value;
            return true;
        }
    }
    return false;
}

// Duration parts, through the middleware's XML integer helpers (which take the duration words):
// signed seconds, unsigned nanoseconds.
bool durationPart(const QELXMLUTILSObject *child, bool isSeconds, DDS_Long *sec, DDS_UnsignedLong *nanosec)
{
    std::string text = trimmed(QELXMLUTILSObject_getText(child));
    // An empty part counts as success and leaves both outputs alone, so the caller's initial zero
    // stands.
    if (text.empty()) {
        return true;
    }
    // The context takes the element's line and file into the helper and brings the error flag
    // back, which is the only sign of failure checked here.
    DDS_XMLContext context = DDS_XMLContext_INITIALIZER;
    context.currentLine = QELXMLUTILSObject_getLineNumber(child);
    context.filePath = QELXMLUTILSObject_getFilePath(child);
    if (isSeconds) {
        *sec = DDS_XMLHelper_str_to_int(text.c_str(), &context);
    } else {
        *nanosec = DDS_XMLHelper_str_to_unsigned_int(text.c_str(), &context);
    }
    if (context.error) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_BAD_STRING_FORMAT_ss, QELXMLUTILSObject_getTagName(child), text.c_str());
        return false;
    }
    return true;
}

// One flag word in its short form; lookUpMaskWord builds the longer spellings from it.
struct MaskWord {
    const char *word;
    DDS_UnsignedLong bit;
};

const MaskWord kMaskWords[] = {
    {"MASK_DEFAULT", 0},
    {"FLOATING_POINT", VOZUVI_THREAD_SETTINGS_FLOATING_POINT},
    {"STDIO", VOZUVI_THREAD_SETTINGS_STDIO},
    {"REALTIME_PRIORITY", VOZUVI_THREAD_SETTINGS_REALTIME_PRIORITY},
    {"PRIORITY_ENFORCE", VOZUVI_THREAD_SETTINGS_PRIORITY_ENFORCE},
};

bool lookUpMaskWord(const std::string &word, DDS_UnsignedLong *bit)
{
    for (const MaskWord &m : kMaskWords) {
        // MASK_DEFAULT is written THREAD_SETTINGS_KIND_MASK_DEFAULT in its long forms.
        std::string longForm = std::string(m.bit == 0 ? "THREAD_SETTINGS_KIND_" : "THREAD_SETTINGS_") + m.word;
        // Three spellings match, without regard to case: STDIO, THREAD_SETTINGS_STDIO and
        // DDS_THREAD_SETTINGS_STDIO. The zero bit selects the KIND prefix above, so a further row
        // with bit 0 would get that prefix too.
        if (REDAString_iCompare(word.c_str(), m.word) == 0 || REDAString_iCompare(word.c_str(), longForm.c_str()) == 0 ||
            REDAString_iCompare(word.c_str(), ("DDS_" + longForm).c_str()) == 0) {
            *bit = m.bit;
            return true;
        }
    }
    return false;
}

// A partition list with the empty list read as the list of one empty name.
struct PartitionView {
    const char *const *names;
    DDS_Long count;
};

const char *const kDefaultPartition[] = {""};

// The view borrows the list's buffer and owns nothing, so it must not outlive the list or a change
// to it. The fallback array is static and can be returned freely.
PartitionView partitionView(const QEL_RoutingServiceStringSeq *list)
{
    if (list == nullptr || list->length <= 0 || list->buffer == nullptr) {
        return {kDefaultPartition, 1};
    }
    return {list->buffer, list->length};
}

// Reads a null entry as the empty name, so the matching code never handles a null string.
const char *nameOf(const PartitionView &v, DDS_Long i)
{
    return v.names[i] != nullptr ? v.names[i] : "";
}

}  // namespace

// ---- Configuration variables ------------------------------------------------------------------

DDS_Boolean VOZUVIXmlVariableExpansor_initialize(VOZUVIXmlVariableExpansor *self,
                                                 const QEL_RoutingServiceProperties *dictionary,
                                                 QELXMLUTILSObject *element)
{
    if (self == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    // Clearing the structure before any step that can fail means finalize, which the failure paths
    // call, finds null array pointers rather than garbage.
    std::memset(self, 0, sizeof(*self));
    QEL_RoutingServiceProperties_initialize(&self->configurationVariables);
    self->configurationVariables.owns_values = DDS_BOOLEAN_TRUE;

    DDS_Long count = dictionary != nullptr ? dictionary->count : 0;
    if (count > 0) {
        // These arrays hold the dictionary's own string pointers, not copies. Finalize frees the
        // arrays and leaves the strings to the dictionary's owner.
        if (!QELOsapiHeap_allocateArray(&self->dictionaryNames, count, const char *) ||
            !QELOsapiHeap_allocateArray(&self->dictionaryValues, count, const char *)) {
            VOZUVIXmlVariableExpansor_finalize(self);
            return DDS_BOOLEAN_FALSE;
        }
        for (DDS_Long i = 0; i < count; ++i) {
            self->dictionaryNames[i] = dictionary->properties[i].name;
            // A variable defined without a value expands to the empty text.
            self->dictionaryValues[i] = dictionary->properties[i].value != nullptr ? dictionary->properties[i].value : "";
        }
    }
    // Both this call and the visitor below store the address of self, so the structure must not be
    // copied or moved once initialized. The callback searches the list at the time of the lookup,
    // so variables added later by visit are found as well.
    if (!QELXMLUTILSVariableExpansor_initialize(&self->platformExpansor, self->dictionaryNames, self->dictionaryValues,
                                                (DDS_UnsignedLong)count, lookupCallback, self)) {
        VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, "platform variable expansor");
        VOZUVIXmlVariableExpansor_finalize(self);
        return DDS_BOOLEAN_FALSE;
    }
    if (element != nullptr) {
        // Sections are read in document order into one list, so a later section overrides an
        // earlier one that sets the same name.
        for (QELXMLUTILSObject *child = QELXMLUTILSObject_getFirstChildWithTag(element, kConfigurationVariablesTag);
             child != nullptr; child = QELXMLUTILSObject_getNextSiblingWithTag(child, kConfigurationVariablesTag)) {
            if (!VOZUVIXmlProperty_parseWithOverride(child, &self->configurationVariables)) {
                VOZUVICfgLog_error(&VOZUVI_LOG_XML_PARSE_FAILURE_ds, VOZUVI_XML_LINE(child), VOZUVI_XML_TAG(child));
                VOZUVIXmlVariableExpansor_finalize(self);
                return DDS_BOOLEAN_FALSE;
            }
        }
    }
    self->visitor.visitorData = self;
    self->visitor.visit = visitCallback;
    return DDS_BOOLEAN_TRUE;
}

void VOZUVIXmlVariableExpansor_finalize(VOZUVIXmlVariableExpansor *self)
{
    if (self == nullptr) {
        return;
    }
    QEL_RoutingServiceProperties_finalize(&self->configurationVariables);
    QELOsapiHeap_freeArray(self->dictionaryNames);
    QELOsapiHeap_freeArray(self->dictionaryValues);
    self->dictionaryNames = nullptr;
    self->dictionaryValues = nullptr;
    self->visitor.visit = nullptr;
}

// Handles one element of the tree. A configuration_variables element counts only when its parent
// is the root; elsewhere it is merely expanded like other elements.
DDS_Boolean VOZUVIXmlVariableExpansor_visit(VOZUVIXmlVariableExpansor *self, QELXMLUTILSObject *element)
{
    QELXMLUTILSObject *parent = QELXMLUTILSObject_getParent(element);
    if (parent != nullptr && parent == QELXMLUTILSObject_getRootElement(element) &&
        std::strcmp(QELXMLUTILSObject_getTagName(element), kConfigurationVariablesTag) == 0) {
        // Reading the section before the expansion below puts its variables in the list by the
        // time this element's own text is expanded.
        if (!VOZUVIXmlProperty_parseWithOverride(element, &self->configurationVariables)) {
            VOZUVICfgLog_error(&VOZUVI_LOG_XML_PARSE_FAILURE_ds, VOZUVI_XML_LINE(element), VOZUVI_XML_TAG(element));
            return DDS_BOOLEAN_FALSE;
        }
    }
    if (!QELXMLUTILSVariableExpansor_expandElement(&self->platformExpansor, element)) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_PARSE_FAILURE_ds, VOZUVI_XML_LINE(element), VOZUVI_XML_TAG(element));
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Returns a pointer into the list, not a copy, so it holds only until that entry is changed or the
// list is finalized. Null tells the caller that the name is not defined; names are compared with
// regard to case.
const char *VOZUVIXmlVariableExpansor_getVarValue(VOZUVIXmlVariableExpansor *self, const char *name)
{
    if (self == nullptr || name == nullptr) {
        return nullptr;
    }
    const QEL_RoutingServiceProperties &list = self->configurationVariables;
    for (DDS_Long i = 0; i < list.count; ++i) {
        if (std::strcmp(list.properties[i].name, name) == 0) {
            return list.properties[i].value;
        }
    }
    return nullptr;
}

// ---- Name/value lists -------------------------------------------------------------------------

DDS_Boolean VOZUVIXmlProperty_parseWithOverride(const QELXMLUTILSObject *element, QEL_RoutingServiceProperties *list)
{
    // An element without children is a valid empty list. On a later failure, the pairs already
    // added stay in the list.
    const QELXMLUTILSObject *child = QELXMLUTILSObject_getFirstChild(element);
    if (child == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    // Accepts two layouts: the pairs directly below the element, or wrapped in a value element.
    // Only the first child is tested for the wrapper, and an empty wrapper adds nothing.
    if (std::strcmp(QELXMLUTILSObject_getTagName(child), "value") == 0) {
        child = QELXMLUTILSObject_getFirstChild(child);
    }
    for (; child != nullptr; child = QELXMLUTILSObject_getNextSibling(child)) {
        const char *name = childText(child, "name");
        const char *value = childText(child, "value");
        // An existing entry (same name without regard to case) takes the new value; otherwise
        // the pair is appended.
        if (!QEL_RoutingServiceProperties_assert(list, name, value)) {
            VOZUVICfgLog_error(&VOZUVI_LOG_XML_FAILURE_ss, "add property=", name);
            VOZUVICfgLog_error(&QEL_LOG_ADD_FAILURE_s, "property");
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// ---- Values -----------------------------------------------------------------------------------

DDS_Boolean VOZUVIXmlInt_getValueFromString(const char *text, const QELXMLUTILSObject *element, DDS_Long *value)
{
    std::string t = trimmed(text);
    if (lookUpIntWord(t, value)) {
        return DDS_BOOLEAN_TRUE;
    }
    const char *start = t.c_str();
    // Only a 0x prefix with something after it selects base 16. Leading zeros do not mean octal:
    // "010" reads as 10, while "0x10" reads as 16.
    int base = (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) ? 16 : 10;
    char *end = nullptr;
    errno = 0;
    // The result is narrowed through unsigned types to its low 32 bits, so where long has 64 bits,
    // 0xFFFFFFFF is stored as -1.
    long number = std::strtol(start, &end, base);
    if (end == start) {
        *value = 0;
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_ANY_s, "integer expected");
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_PARSE_FAILURE_ds, VOZUVI_XML_LINE(element), VOZUVI_XML_TAG(element));
        return DDS_BOOLEAN_FALSE;
    }
    *value = (DDS_Long)(DDS_UnsignedLong)(unsigned long)number;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIXmlInt_getValue(const QELXMLUTILSObject *element, DDS_Long *value)
{
    return VOZUVIXmlInt_getValueFromString(QELXMLUTILSObject_getText(element), element, value);
}

// A missing or empty part counts as zero, so a sec of 5 with no nanosec gives 5 seconds and 0
// nanoseconds. The seconds are stored before the nanoseconds are read, so a failure in the latter
// leaves value partly updated.
DDS_Boolean VOZUVIXmlDuration_getValue(const QELXMLUTILSObject *element, DDS_Duration_t *value)
{
    DDS_Long sec = 0;
    DDS_UnsignedLong nanosec = 0;
    const QELXMLUTILSObject *secElement = QELXMLUTILSObject_getFirstChildWithTag(element, "sec");
    if (secElement != nullptr && !durationPart(secElement, true, &sec, &nanosec)) {
        return DDS_BOOLEAN_FALSE;
    }
    value->sec = sec;
    const QELXMLUTILSObject *nanosecElement = QELXMLUTILSObject_getFirstChildWithTag(element, "nanosec");
    if (nanosecElement != nullptr && !durationPart(nanosecElement, false, &sec, &nanosec)) {
        return DDS_BOOLEAN_FALSE;
    }
    value->nanosec = nanosec;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIXmlBoolean_getValue(const QELXMLUTILSObject *element, DDS_Boolean *value)
{
    std::string text = trimmed(QELXMLUTILSObject_getText(element));
    if (!REDAString_strToBoolean(text.c_str(), value)) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_PARSE_FAILURE_dss, VOZUVI_XML_LINE(element), VOZUVI_XML_TAG(element),
                           "boolean expected");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIXmlUtils_getThreadSettingsKindMaskElement(DDS_UnsignedLong *mask, const char *text)
{
    if (mask == nullptr || text == nullptr) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_ANY_s, "trim string");
        return DDS_BOOLEAN_FALSE;
    }
    *mask = 0;
    std::string all = trimmed(text);
    size_t start = 0;
    // Empty text skips the loop and succeeds with mask 0. For "STDIO | REALTIME_PRIORITY" the
    // first bar is at 6, so "STDIO" is looked up and start becomes 7; no further bar is found, and
    // the loop ends after the second word. An empty word, as after a trailing bar, fails the
    // lookup. On failure the mask keeps the bits of the words before it.
    while (!all.empty()) {
        size_t bar = all.find('|', start);
        std::string word = trimmed(all.substr(start, bar == std::string::npos ? std::string::npos : bar - start).c_str());
        DDS_UnsignedLong bit = 0;
        if (!lookUpMaskWord(word, &bit)) {
            VOZUVICfgLog_error(&QEL_LOG_INVALID_s, "mask value");
            VOZUVICfgLog_error(&VOZUVI_LOG_XML_ANY_s, word.c_str());
            return DDS_BOOLEAN_FALSE;
        }
        *mask |= bit;
        if (bar == std::string::npos) {
            break;
        }
        start = bar + 1;
    }
    return DDS_BOOLEAN_TRUE;
}

// ---- Partitions and participant names --------------------------------------------------------

QEL_RoutingServiceStringSeq *VOZUVIUtils_copyStreamInfoPartition(QEL_RoutingServiceStringSeq *dst,
                                                                 const char *const *src, DDS_Long count)
{
    if (dst == nullptr || count < 0 || (count > 0 && src == nullptr)) {
        VOZUVICfgLog_error(&QEL_LOG_BAD_PARAMETER_s, "partition");
        return nullptr;
    }
    // The buffer and strings of a stream description come from the C allocator.
    if (count > dst->maximum) {
        char **grown = static_cast<char **>(std::realloc(dst->buffer, (size_t)count * sizeof(char *)));
        if (grown == nullptr) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "partition array");
            return nullptr;
        }
        // New slots must be null because realloc below then acts as malloc. With maximum 2 and
        // count 3, only slot 2 is cleared, and slots 0 and 1 keep their strings for resizing.
        for (DDS_Long i = dst->maximum; i < count; ++i) {
            grown[i] = nullptr;
        }
        dst->buffer = grown;
        dst->maximum = count;
    }
    dst->length = count;
    for (DDS_Long i = 0; i < count; ++i) {
        const char *name = src[i] != nullptr ? src[i] : "";
        size_t size = std::strlen(name) + 1;
        // The result goes into a local first, so if realloc fails the slot still owns its old
        // string. The list may then be partly updated, with its length already set to count.
        char *slot = static_cast<char *>(std::realloc(dst->buffer[i], size));
        if (slot == nullptr) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "partition string");
            return nullptr;
        }
        std::memcpy(slot, name, size);
        dst->buffer[i] = slot;
    }
    return dst;
}

// Two lists match when any pair of their names matches. Beyond that, a list made up only of
// patterns is treated as if it also held the empty name, and the later tests apply this to each
// side.
DDS_Boolean VOZUVIUtils_hasMatchingPartition(const QEL_RoutingServiceStringSeq *a, const QEL_RoutingServiceStringSeq *b)
{
    PartitionView va = partitionView(a);
    PartitionView vb = partitionView(b);

    bool allPatternsB = true;
    for (DDS_Long j = 0; j < vb.count; ++j) {
        allPatternsB = allPatternsB && REDAString_isPattern(nameOf(vb, j));
    }
    bool allPatternsA = true;
    for (DDS_Long i = 0; i < va.count; ++i) {
        const char *name = nameOf(va, i);
        for (DDS_Long j = 0; j < vb.count; ++j) {
            if (REDAString_partitionElementsMatch(name, nameOf(vb, j))) {
                return DDS_BOOLEAN_TRUE;
            }
        }
        // The flag for b is computed before the loop so that it can be used here; the flag for a
        // is complete only after the loop, which is why its mirror test comes last.
        if (allPatternsB && REDAString_partitionElementsMatch(name, "")) {
            return DDS_BOOLEAN_TRUE;
        }
        allPatternsA = allPatternsA && REDAString_isPattern(name);
    }
    // Both lists then count as holding the empty name, so {"A*"} and {"B*"} match although their
    // patterns share no prefix.
    if (allPatternsA && allPatternsB) {
        return DDS_BOOLEAN_TRUE;
    }
    if (allPatternsA) {
        for (DDS_Long j = 0; j < vb.count; ++j) {
            if (REDAString_partitionElementsMatch(nameOf(vb, j), "")) {
                return DDS_BOOLEAN_TRUE;
            }
        }
    }
    return DDS_BOOLEAN_FALSE;
}

DDS_Boolean VOZUVIUtils_setParticipantNameWithSeparator(DDS_DomainParticipantQos *qos, const char *serviceName,
                                                        const char *name, const char *suffix, const char *separator)
{
    if (qos == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_BAD_PARAMETER_s, "qos");
        return DDS_BOOLEAN_FALSE;
    }
    const char *product = VOZUVIUtils_g_productName != nullptr ? VOZUVIUtils_g_productName : VOZUVI_PRODUCT_NAME_DEFAULT;
    const char *service = serviceName != nullptr ? serviceName : "";
    const char *entity = name != nullptr ? name : "";
    const char *tail = suffix != nullptr ? suffix : "";
    // The 3 covers the ": " after the product and the "." before the entity. With product "P",
    // service "s", entity "e", suffix "t" and separator "::", the total is 4 + 3 + 2 = 9, the
    // length of "P: s.e::t".
    size_t total = std::strlen(service) + std::strlen(entity) + std::strlen(product) + std::strlen(tail) + 3;
    if (separator != nullptr) {
        total += std::strlen(separator);
    }
    std::string text;
    // The total counts the entity, suffix and separator even when they are not appended below. At
    // 255 or more, the product name is used alone instead of a truncated text.
    if (total >= 255) {
        text = product;
    } else {
        text = std::string(product) + ": " + service;
        // The entity, separator and suffix are added together or not at all; if the entity or the
        // suffix is empty, the name ends after the service.
        if (*entity != '\0' && *tail != '\0') {
            text += std::string(".") + entity + (separator != nullptr ? separator : "") + tail;
        }
    }
    char *copy = DDS_String_dup(text.c_str());
    if (copy == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "participant name string");
        return DDS_BOOLEAN_FALSE;
    }
    // The old name is released only after the copy has succeeded, so a failed allocation leaves
    // the qos unchanged. The qos owns the new string.
    DDS_String_free(qos->participant_name.name);
    qos->participant_name.name = copy;
    return DDS_BOOLEAN_TRUE;
}
