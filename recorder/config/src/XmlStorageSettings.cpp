// Storage, duration, enabled-flag and reference readers over the recording tools' documents.
#include "qel/recording/config/XmlStorageSettings.hpp"

#include <cctype>
#include <initializer_list>
#include <vector>

#include "qel/recording/config/XmlSupport.hpp"
#include "qel/recording/config/XmlTags.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/rodidave/util/Path.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/core/string_util.h"
#include "vesk/xml/log_templates.h"
#include "vesk/xml/qos_profile.h"

namespace qel::recording::config {

using qel::rodidave::ServiceException;

namespace {

const QELXMLUTILSObject *child(const QELXMLUTILSObject *element, const std::string &tag)
{
    // Passing null through lets lookups be nested: child(child(a, x), y) is null when either level
    // is missing.
    return element != nullptr ? QELXMLUTILSObject_getFirstChildWithTag(element, tag.c_str()) : nullptr;
}

// The text of the child with the tag; `fallback` when there is no such child.
std::string child_text(const QELXMLUTILSObject *element, const std::string &tag, const std::string &fallback = "")
{
    const QELXMLUTILSObject *c = child(element, tag);
    return c != nullptr ? QELXMLUTILSObject_getText(c) : fallback;
}

// Whether the element holds more than white space.
bool has_text(const QELXMLUTILSObject *element)
{
    return element != nullptr && QELXMLUTILSObject_hasText(element) == DDS_BOOLEAN_TRUE;
}

std::string trimmed(const std::string &text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    // The cast is needed because isspace is undefined for negative char values, as bytes above 127
    // can be. A text of nothing but white space ends with begin equal to end and gives an empty
    // string.
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])) != 0) {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0) {
        --end;
    }
    return text.substr(begin, end - begin);
}

int line_of(const QELXMLUTILSObject *element) { return static_cast<int>(QELXMLUTILSObject_getLineNumber(element)); }

const char *tag_of(const QELXMLUTILSObject *element) { return QELXMLUTILSObject_getTagName(element); }

// Logs what was refused with the element's file, line and tag ("record.xml:29: <file_size_limit>:
// illegal value "big" (...)"): the failures thrown name the line and the tag only, and a
// configuration is often read from several files.
void log_refusal(const QELXMLUTILSObject *element, const std::string &text)
{
    QELXMLUTILSObject_logError(element, text.c_str());
}

std::string illegal_text(const std::string &value, const char *expected)
{
    // The value is trimmed and cut to 100 characters, so that a long element text cannot swamp the
    // message.
    return "illegal value \"" + trimmed(value).substr(0, 100) + "\" (" + expected + " expected)";
}

// Logs the refused text first, because the exception carries only the operation, line and tag. For
// a value whose conversion has already logged it, refused_value throws without a second message.
[[noreturn]] void illegal_value(const char *operation, const QELXMLUTILSObject *element, const char *expected)
{
    log_refusal(element, illegal_text(QELXMLUTILSObject_getText(element), expected));
    throw ServiceException(operation, QELXML_LOG_PARSER_ILLEGAL_VALUE_ds, line_of(element), tag_of(element));
}

// A value that the platform's conversion has refused and logged with its file and line.
[[noreturn]] void refused_value(const char *operation, const QELXMLUTILSObject *element)
{
    throw ServiceException(operation, QELXML_LOG_PARSER_ILLEGAL_VALUE_ds, line_of(element), tag_of(element));
}

// A setting that cannot be used for the reason given: logged at the element, then thrown from
// `operation` naming the element's line and tag.
[[noreturn]] void refused_setting(const char *operation, const QELXMLUTILSObject *element, const std::string &why)
{
    log_refusal(element, why);
    throw ServiceException(operation, QELXML_LOG_PARSER_FAILURE_WITH_LINE_dss, line_of(element), tag_of(element),
                           why.c_str());
}

// The position of `text` among `names` (compared without regard to case); an UnsupportedError
// listing the names otherwise, after logging the refused text at `element` (the element that
// holds it, as its text or as an attribute).
std::size_t enumeration_index(const std::string &text, const std::string &type_name,
                              const std::vector<std::string> &names, const QELXMLUTILSObject *element)
{
    const std::string value = trimmed(text);
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The position is the result, and callers cast it to an enumerator or index a list with
        // it. The names must therefore stand in the order of the values they select: "kilobytes"
        // gives 1 among BYTES, KILOBYTES, MEGABYTES, GIGABYTES.
        if (REDAString_iCompare(value.c_str(), names[i].c_str()) == 0) {
            return i;
        }
        list += (i == 0 ? "" : ",") + names[i];
    }
    log_refusal(element, illegal_text(value, ("one of {" + list + "}").c_str()));
    throw dds::core::UnsupportedError("Unrecognized " + type_name + " value, must be one of {" + list + "}");
}

// The middleware's XML conversion of the element's text (logged with the element's file and line
// when it fails); `failed` tells whether the text was refused.
template <typename Convert>
auto xml_conversion(const QELXMLUTILSObject *element, Convert convert, bool &failed)
{
    DDS_XMLContext context = DDS_XMLContext_INITIALIZER;
    // Line and path are set before the conversion, which uses them when it logs a refused text.
    context.currentLine = QELXMLUTILSObject_getLineNumber(element);
    context.filePath = QELXMLUTILSObject_getFilePath(element);
    const auto value = convert(QELXMLUTILSObject_getText(element), &context);
    // The outcome comes from the context because a returned 0 may be a genuine value. The flag is
    // overwritten on each call, so a caller has to test it before converting the next element.
    failed = context.error == DDS_BOOLEAN_TRUE;
    return value;
}

// The platform's boolean conversion of the element's text; ILLEGAL_VALUE from `operation`.
bool boolean_text(const QELXMLUTILSObject *element, const char *operation)
{
    DDS_Boolean value = DDS_BOOLEAN_FALSE;
    if (REDAString_strToBoolean(QELXMLUTILSObject_getText(element), &value) != DDS_BOOLEAN_TRUE) {
        illegal_value(operation, element, "boolean");
    }
    return value == DDS_BOOLEAN_TRUE;
}

// An integer text of a rollover time limit part, which is kept in 8 bits: a larger or negative
// value is refused rather than cut.
uint8_t time_part(const QELXMLUTILSObject *time_limit, const std::string &tag, const char *operation)
{
    const QELXMLUTILSObject *element = child(time_limit, tag);
    if (element == nullptr) {
        // A part left out counts as zero, so a limit may name just the parts it needs.
        return 0;
    }
    DDS_Long value = 0;
    // Checked in the wider type before narrowing: 300 would otherwise be stored as 44.
    if (REDAString_strToLong(QELXMLUTILSObject_getText(element), &value) != DDS_BOOLEAN_TRUE || value < 0 ||
        value > 255) {
        illegal_value(operation, element, "integer from 0 to 255");
    }
    return static_cast<uint8_t>(value);
}

// Decimal digits of `text` from `at`, at most two, stopping at the first other character.
uint8_t two_digits(const std::string &text, std::size_t at)
{
    int value = 0;
    // In "08:30:00", position 0 gives 8, position 3 gives 30 and position 6 gives 0. A position
    // past the end gives 0, and two digits reach 99 at most, which fits the return type.
    for (std::size_t i = at; i < at + 2 && i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0;
         ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return static_cast<uint8_t>(value);
}

// days x 86400 + hours x 3600 + minutes x 60 + seconds.
uint64_t limit_seconds(const TimeLimitProperty &limit)
{
    // Each factor is widened first, as 50000 days alone make 4320000000 seconds, more than 32 bits
    // hold. One day and two hours give 86400 + 7200 = 93600.
    return static_cast<uint64_t>(limit.days) * 86400u + static_cast<uint64_t>(limit.hours) * 3600u +
           static_cast<uint64_t>(limit.minutes) * 60u + limit.seconds;
}

// Fills in the size limit, time limit, start time and enabled flag. Whatever the document leaves
// out keeps the value the file set was constructed with, and so does everything when there is no
// rollover element.
void read_rollover(SqliteOutputFileSetProperty &file_set, const QELXMLUTILSObject *rollover)
{
    if (rollover == nullptr) {
        return;
    }
    if (const QELXMLUTILSObject *limit = child(rollover, FILE_SIZE_LIMIT_TAG)) {
        DDS_UnsignedLong value = 0;
        if (REDAString_strToUnsignedLong(QELXMLUTILSObject_getText(limit), &value) != DDS_BOOLEAN_TRUE) {
            illegal_value("get_file_size_limit", limit, "unsigned integer");
        }
        file_set.file_size_limit.value = value;
        // A limit without a unit counts in megabytes, so a bare 10 means 10 megabytes. A unit that
        // is present must be one of the four names, in upper or lower case.
        const char *unit = QELXMLUTILSObject_getAttribute(limit, FILE_SIZE_UNIT_ATTR.c_str());
        file_set.file_size_limit.unit =
            unit == nullptr ? SizeProperty::MEGABYTES
                            : static_cast<SizeProperty::Unit>(enumeration_index(
                                  unit, "SizeUnit", {"BYTES", "KILOBYTES", "MEGABYTES", "GIGABYTES"}, limit));
    }
    if (const QELXMLUTILSObject *time_limit = child(rollover, TIME_LIMIT_TAG)) {
        file_set.time_limit.given = true;
        file_set.time_limit.seconds = time_part(time_limit, SECONDS_TAG, "get_seconds");
        file_set.time_limit.minutes = time_part(time_limit, MINUTES_TAG, "get_minutes");
        file_set.time_limit.hours = time_part(time_limit, HOURS_TAG, "get_hours");
        if (const QELXMLUTILSObject *days = child(time_limit, DAYS_TAG)) {
            // Days are read here and not by time_part because they are not held to its 255: a
            // limit of 400 days is accepted.
            DDS_UnsignedLong value = 0;
            if (REDAString_strToUnsignedLong(QELXMLUTILSObject_getText(days), &value) != DDS_BOOLEAN_TRUE) {
                illegal_value("get_days", days, "unsigned integer");
            }
            file_set.time_limit.days = value;
        }
        // A limit of zero would start a new file at every check of the timer (ten a second).
        if (limit_seconds(file_set.time_limit) == 0) {
            refused_setting("get_time_limit", time_limit,
                            "a time limit of zero: give days, hours, minutes or seconds, or leave the time_limit out");
        }
        // The start time is an attribute of the time limit, so a rollover by size alone has none.
        if (const char *start = QELXMLUTILSObject_getAttribute(time_limit, START_TIME_ATTR.c_str())) {
            // Eight characters cover hh:mm:ss and drop what may follow, such as a fraction or a
            // time zone: "08:30:00.5Z" is read as "08:30:00".
            const std::string text = std::string(start).substr(0, 8);
            file_set.start_time.given = true;
            // Offsets 0, 3 and 6 step over the separators. The characters at 2 and 5 are not
            // examined, and a missing part reads as 0.
            file_set.start_time.hour = two_digits(text, 0);
            file_set.start_time.minute = two_digits(text, 3);
            file_set.start_time.second = two_digits(text, 6);
            // A time of day that never comes (24:00:00 is a valid xs:time) would keep the first
            // rollover waiting for ever.
            if (file_set.start_time.hour > 23 || file_set.start_time.minute > 59 || file_set.start_time.second > 59) {
                const std::string why = "start_time '" + std::string(start) +
                                        "' is no time of day: hours 00 to 23, minutes and seconds 00 to 59";
                refused_setting("get_start_time", time_limit, why);
            }
        }
    }
    // Read last and independent of the limits: a rollover that is switched off still has its
    // limits checked, and an illegal one is refused.
    if (const QELXMLUTILSObject *enabled = child(rollover, ENABLED_TAG)) {
        file_set.rollover_enabled = boolean_text(enabled, "get_enabled");
    }
}

// A file-name expression names one file inside the execution directory: no directory part and
// no way out of it.
void check_file_name_expression(const std::string &expression, const QELXMLUTILSObject *element)
{
    // With '/' ruled out, only the whole text ".." names the parent directory, so a name like
    // "a..b" is accepted.
    if (expression.find('/') != std::string::npos || expression == "..") {
        refused_setting("get_storage", element, "a file name expression names one file, without '/' or '..'");
    }
}

// Fills an output file set from one of two forms: a single file path, or a file set with a
// workspace, expressions and rollover. The single file wins when both are present. Name check,
// overwrite policy, format and SQL text are then handled alike for both.
void read_output_file_set(StorageProperty &property, const QELXMLUTILSObject *sqlite, ApplicationRoleKind role)
{
    SqliteOutputFileSetProperty file_set;
    // Follows the element that supplied the file name, so a refusal is logged at that element's
    // line; a default name is reported at the sqlite element.
    const QELXMLUTILSObject *name_source = sqlite;
    if (const QELXMLUTILSObject *file = child(sqlite, FILE_TAG)) {
        const std::vector<std::string> parts = rodidave::util::Path(QELXMLUTILSObject_getText(file)).split();
        rodidave::util::Path workspace;
        // Everything but the last part forms the workspace. Writing i + 1 < size() keeps the loop
        // from running on an empty path, where size() - 1 would wrap around.
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            workspace.append(parts[i]);
        }
        const std::string last = parts.empty() ? std::string() : parts.back();
        const std::size_t dot = last.rfind('.');
        file_set.workspace_dir = workspace.str();
        // The constructor has set the default "%ts%" here; a single named file goes straight into
        // its workspace.
        file_set.execution_dir_expression.clear();
        // The last extension is replaced by the configured suffix: "log.db" with the suffix "dat"
        // gives "log.dat", and "a.b.db" gives "a.b.dat". A leading directory has already been
        // split off.
        file_set.filename_expression =
            (dot == std::string::npos ? last : last.substr(0, dot)) + "." + child_text(sqlite, FILE_SUFFIX_TAG);
        name_source = file;
    } else {
        // May be null, which the helpers accept: the workspace text is then empty, the default
        // expressions apply and no rollover is read.
        const QELXMLUTILSObject *fileset = child(sqlite, FILESET_TAG);
        file_set.workspace_dir = rodidave::util::Path(child_text(fileset, WORKSPACE_DIR_TAG)).str();
        // Only the recorder role uses an execution directory; for other roles the expression is
        // empty even if the document gives one.
        file_set.execution_dir_expression =
            role == RECORDER ? child_text(fileset, EXEC_DIR_EXPRESSION_TAG, SqliteOutputFileSetProperty::DEFAULT_EXEC_DIR_EXPR())
                             : std::string();
        if (const QELXMLUTILSObject *expression = child(fileset, FILENAME_EXPRESSION_TAG)) {
            file_set.filename_expression = QELXMLUTILSObject_getText(expression);
            name_source = expression;
        } else {
            file_set.filename_expression = SqliteOutputFileSetProperty::DEFAULT_FILE_NAME_EXPR();
        }
        read_rollover(file_set, child(fileset, ROLLOVER_TAG));
    }
    check_file_name_expression(file_set.filename_expression, name_source);

    const QELXMLUTILSObject *policy = child(sqlite, OVERWRITE_POLICY_TAG);
    // An empty policy element counts as a missing one and means OVERWRITE. The two names stand in
    // the order of the enumerators they are cast to.
    file_set.overwrite_policy =
        has_text(policy) ? static_cast<OverwritePolicyKind>(enumeration_index(
                               QELXMLUTILSObject_getText(policy), "OverwritePolicy", {"OVERWRITE", "DO_NOT_TOUCH"}, policy))
                         : OVERWRITE;
    file_set.storage_format = XmlStorageSqlite::get_storage_format(sqlite);
    const QELXMLUTILSObject *sql = child(sqlite, SQLITE_INIT_STRING_TAG);
    // A blank element keeps the default SQL text, so it cannot be used to switch the
    // initialisation off.
    if (has_text(sql)) {
        file_set.sql_initialization_string = QELXMLUTILSObject_getText(sql);
    }
    property.output_file_set = file_set;
    property.is_output = true;
}

// The input side reads only the directory, format and SQL text; a blank SQL element keeps the
// default here too.
void read_input_file_set(StorageProperty &property, const QELXMLUTILSObject *sqlite)
{
    SqliteInputFileSetProperty file_set;
    file_set.database_dir(child_text(sqlite, DATABASE_DIR_TAG));
    file_set.storage_format(XmlStorageSqlite::get_storage_format(sqlite));
    const QELXMLUTILSObject *sql = child(sqlite, SQLITE_INIT_STRING_TAG);
    if (has_text(sql)) {
        file_set.sqlite_init_string(QELXMLUTILSObject_getText(sql));
    }
    property.input_file_set = file_set;
    property.is_output = false;
}

// The domain id of the service's participant of that name; 0 without such a participant or
// without its domain_id.
int32_t participant_domain_id(const QELXMLUTILSObject *service, const std::string &name)
{
    // The first participant with the name decides, even if it has no domain_id. Participants
    // without a name are passed over.
    for (const QELXMLUTILSObject *p = child(service, DOMAIN_PARTICIPANT_TAG); p != nullptr;
         p = QELXMLUTILSObject_getNextSiblingWithTag(p, DOMAIN_PARTICIPANT_TAG.c_str())) {
        const char *n = QELXMLUTILSObject_getName(p);
        if (n == nullptr || name != n) {
            continue;
        }
        const QELXMLUTILSObject *id = child(p, DOMAIN_ID_TAG);
        if (id == nullptr) {
            return 0;
        }
        DDS_Long value = 0;
        if (REDAString_strToLong(QELXMLUTILSObject_getText(id), &value) != DDS_BOOLEAN_TRUE) {
            log_refusal(id, illegal_text(QELXMLUTILSObject_getText(id), "integer"));
            throw ServiceException("get_domain_id", QEL_LOG_GET_FAILURE_s, "domain ID as integer from string");
        }
        return value;
    }
    return 0;
}

void read_legacy(StorageProperty &property, const QELXMLUTILSObject *storage, const QELXMLUTILSObject *legacy)
{
    property.legacy.file_path = rodidave::util::Path(child_text(legacy, LEGACY_FILE_PATH_TAG)).str();
    // The participants are children of the service, so the storage element has to sit directly
    // below it for participant references to be found.
    const QELXMLUTILSObject *service = QELXMLUTILSObject_getParent(storage);
    // Without a domain mapping the inner lookup gives null, the outer one passes it on and the
    // loop does not run.
    for (const QELXMLUTILSObject *map = child(child(legacy, LEGACY_DOMAIN_MAPPING_TAG), LEGACY_DOMAIN_MAP_TAG);
         map != nullptr; map = QELXMLUTILSObject_getNextSiblingWithTag(map, LEGACY_DOMAIN_MAP_TAG.c_str())) {
        DomainMapProperty entry;
        const char *domain_name = QELXMLUTILSObject_getAttribute(map, LEGACY_DOMAIN_NAME_ATTR.c_str());
        // A missing attribute becomes an empty name, because a std::string must not be built from
        // a null pointer.
        entry.legacy_domain_name = domain_name != nullptr ? domain_name : "";
        // A participant reference takes precedence and is turned into that participant's domain
        // id; the domain_id attribute is looked at only without one. With neither, the entry keeps
        // its initial domain id.
        if (const char *participant = QELXMLUTILSObject_getAttribute(map, LEGACY_PARTICIPANT_ATTR.c_str())) {
            entry.domain_id = participant_domain_id(service, participant);
        } else if (const char *id = QELXMLUTILSObject_getAttribute(map, DOMAIN_ID_TAG.c_str())) {
            DDS_Long value = 0;
            if (REDAString_strToLong(id, &value) != DDS_BOOLEAN_TRUE) {
                log_refusal(map, "illegal value \"" + trimmed(id).substr(0, 100) +
                                     "\" of attribute domain_id (integer expected)");
                throw ServiceException("get_domain_mapping", QELXML_LOG_PARSER_UNEXPECTED_TEXT_FAILURE_ds,
                                       line_of(map), "domain_id");
            }
            entry.domain_id = value;
        }
        property.legacy.domain_mapping.push_back(entry);
    }
    // The caller may have set is_plugin already if both elements are present; clearing it here
    // makes the legacy storage win.
    property.is_plugin = false;
    property.is_sqlite = false;
}

// Resolves the plug-in's qualified name to its library entry and copies the dll and create
// function from there. Plug-in elements written by StorageUtilsProperty::generate_plugin_tag are
// resolved in the same way.
void read_plugin(StorageProperty &property, const QELXMLUTILSObject *storage, const QELXMLUTILSObject *plugin)
{
    const char *attribute = QELXMLUTILSObject_getAttribute(plugin, STORAGE_PLUGIN_ATTR.c_str());
    const std::string name = attribute != nullptr ? attribute : "";
    const QELXMLUTILSObject *service = QELXMLUTILSObject_getParent(storage);
    // Libraries are siblings of the service, so the search starts two levels above the storage. A
    // missing level leads to the same "not found" failure as an unknown name.
    const QELXMLUTILSObject *root = service != nullptr ? QELXMLUTILSObject_getParent(service) : nullptr;
    const QELXMLUTILSObject *entry = root != nullptr ? QELXMLUTILSObject_lookUp(root, name.c_str()) : nullptr;
    if (entry == nullptr) {
        throw ServiceException("get_storage_library_property", QEL_LOG_GET_FAILURE_s, "storage_plugin named " + name);
    }
    // The lookup goes by name alone and may return an element of another kind, so the tag is
    // checked before its children are read.
    if (PLUGIN_TAG != QELXMLUTILSObject_getTagName(entry)) {
        throw ServiceException("get_storage_library_property", QEL_LOG_GET_FAILURE_s, "plugin storage");
    }
    property.plugin.create_function = child_text(entry, CREATE_FUNCTION_TAG);
    property.plugin.dll = child_text(entry, DLL_TAG);
    property.is_legacy = false;
}

// The attribute, or a ServiceException naming the element's line and what is missing.
std::string required_attribute(const char *value, const QELXMLUTILSObject *element, const char *missing)
{
    if (value == nullptr) {
        refused_setting("get_participant_ref", element, missing);
    }
    // Reached only with a value, since refused_setting does not return.
    return value;
}

const char *attribute(const QELXMLUTILSObject *element, const std::string &name)
{
    // Accepts null because participant_or_default passes in a parent that may not exist.
    return element != nullptr ? QELXMLUTILSObject_getAttribute(element, name.c_str()) : nullptr;
}

// The element's participant_ref, else its parent's default_participant_ref.
std::string participant_or_default(const QELXMLUTILSObject *element)
{
    const char *ref = attribute(element, PARTICIPANT_REF_ATTR);
    if (ref == nullptr) {
        ref = attribute(QELXMLUTILSObject_getParent(element), DEFAULT_PARTICIPANT_REF_ATTR);
    }
    return required_attribute(ref, element, "missing participant_ref (and no default_participant_ref on its session)");
}

std::string connection_ref(const QELXMLUTILSObject *element)
{
    return required_attribute(attribute(element, CONNECTION_REF_ATTR), element, "missing connection_ref");
}

}  // namespace

// Turns one storage element into its settings: first those common to all kinds, then those of a
// single kind, chosen in the order legacy, plug-in, sqlite. A null element gives the default
// settings; `output` matters for sqlite alone.
StorageProperty XmlStorageEntities::get_storage(const QELXMLUTILSObject *storage, ApplicationRoleKind role, bool output)
{
    StorageProperty property;
    if (storage == nullptr) {
        return property;
    }
    // Only the presence of the flush period is recorded here; its value is not read.
    property.periodic_flush = child(storage, FLUSH_PERIOD_TAG) != nullptr;
    if (const QELXMLUTILSObject *max = child(storage, MAX_SAMPLES_PER_READ_TAG)) {
        bool failed = false;
        property.max_samples_per_read = xml_conversion(max, DDS_XMLHelper_str_to_int, failed);
        if (failed) {
            throw ServiceException("max_samples_per_read", QEL_LOG_GET_FAILURE_s,
                                   "max_samples_per_read as integer from string");
        }
    }
    if (const QELXMLUTILSObject *buffering = child(storage, ENABLE_BUFFERING_MODE_TAG)) {
        bool failed = false;
        const DDS_Long value = xml_conversion(buffering, DDS_XMLHelper_str_to_boolean, failed);
        // The conversion can report a refusal through a negative result or through the context.
        // Only the first case is logged here, as the second has been logged already; both then
        // throw.
        if (value < 0 && !failed) {
            log_refusal(buffering, illegal_text(QELXMLUTILSObject_getText(buffering), "boolean"));
        }
        if (value < 0 || failed) {
            throw ServiceException("buffering_mode_enabled", QEL_LOG_GET_FAILURE_s,
                                   "<enable_buffering_mode> as boolean from string");
        }
        // Negative results have been thrown out above, so anything other than 1 means off.
        property.buffering_mode = value == 1;
    }
    const QELXMLUTILSObject *legacy = child(storage, STORAGE_LEGACY_TAG);
    const QELXMLUTILSObject *plugin = child(storage, STORAGE_PLUGIN_TAG);
    property.is_legacy = legacy != nullptr;
    property.is_plugin = plugin != nullptr;
    // Read before the kind of storage is examined, so an illegal indexing setting is refused for
    // every kind.
    if (const QELXMLUTILSObject *indexing = child(storage, INSTANCE_INDEXING_TAG)) {
        if (const QELXMLUTILSObject *enabled = child(indexing, ENABLED_TAG)) {
            property.instance_indexing.enabled = boolean_text(enabled, "instance_indexing");
        }
        if (const QELXMLUTILSObject *timestamps = child(indexing, TIMESTAMPS_TAG)) {
            property.instance_indexing.timestamps = static_cast<InstanceIndexingTimestamps>(
                enumeration_index(QELXMLUTILSObject_getText(timestamps), "InstanceIndexingTimestamps",
                                  {"RECEPTION", "SOURCE", "BOTH"}, timestamps));
        }
    }

    const QELXMLUTILSObject *sqlite = child(storage, SQLITE_TAG);
    // The order of these tests decides when several elements are present: a legacy element hides a
    // plug-in, and either hides sqlite, which is then not even checked. With none of them, the
    // common settings are returned alone.
    if (property.is_legacy) {
        read_legacy(property, storage, legacy);
    } else if (property.is_plugin) {
        read_plugin(property, storage, plugin);
    } else if (sqlite != nullptr) {
        if (output) {
            read_output_file_set(property, sqlite, role);
        } else {
            read_input_file_set(property, sqlite);
        }
        property.is_sqlite = true;
        property.is_legacy = false;
        property.is_plugin = false;
    }
    return property;
}

// The role decides the direction: for the recorder the storage is an output, for every other role
// an input. Without a storage element the role is not looked up.
StorageProperty XmlService::get_storage(const QELXMLUTILSObject *service)
{
    const QELXMLUTILSObject *storage = child(service, STORAGE_TAG);
    if (storage == nullptr) {
        return StorageProperty();
    }
    const ApplicationRoleKind role = XmlSupport::application_role(service);
    return XmlStorageEntities::get_storage(storage, role, role == RECORDER);
}

storage::EStorageFormat XmlStorageSqlite::get_storage_format(const QELXMLUTILSObject *sqlite)
{
    const QELXMLUTILSObject *format = child(sqlite, STORAGE_FORMAT_TAG);
    if (!has_text(format)) {
        return storage::EStorageFormat::XCDR_AUTO();
    }
    // The names are taken from this list in the same order, so the index found among the names
    // selects the matching format.
    const std::vector<storage::EStorageFormat> formats = {
        storage::EStorageFormat::XCDR(), storage::EStorageFormat::XCDR2(), storage::EStorageFormat::XCDR_AUTO(),
        storage::EStorageFormat::JSON_SQLITE()};
    std::vector<std::string> names;
    for (const storage::EStorageFormat &f : formats) {
        names.push_back(f.name());
    }
    return formats[enumeration_index(QELXMLUTILSObject_getText(format), "DB Format", names, format)];
}

void duration(dds::core::Duration &target, const QELXMLUTILSObject *element)
{
    // Each part is set (0 when absent or empty) before a refused text is reported.
    bool failed = false;
    const QELXMLUTILSObject *sec = child(element, "sec");
    // A missing or blank part is 0, so a duration with only <sec>2</sec> is 2 s and 0 ns.
    target.sec(has_text(sec) ? xml_conversion(sec, DDS_XMLHelper_str_to_int, failed) : 0);
    // Tested before the nanoseconds are converted, because that conversion resets the flag and
    // would hide the failure.
    if (failed) {
        refused_value("duration", sec);
    }
    const QELXMLUTILSObject *nanosec = child(element, "nanosec");
    target.nanosec(has_text(nanosec) ? xml_conversion(nanosec, DDS_XMLHelper_str_to_unsigned_int, failed) : 0u);
    if (failed) {
        refused_value("duration", nanosec);
    }
}

void XmlMonitoring::is_enabled(monitoring::MonitoringProperty &property, const QELXMLUTILSObject *element)
{
    const QELXMLUTILSObject *enabled = child(element, ENABLED_TAG);
    // Monitoring is on unless an enabled element says otherwise; a null element also gives true.
    property.enabled = enabled != nullptr ? boolean_text(enabled, "is_enabled") : true;
}

// Joins the child entries into the single text the csv plug-in's property takes: "a" with max_size
// 10 and "b" with max_size 20 become "a=10,b=20,", including the last comma. Without entries the
// text is empty.
void process_unbounded_seq_size_limits(const QELXMLUTILSObject *element, std::map<std::string, std::string> &properties)
{
    static const std::string FIELD_NAME_EXPR_TAG = "field_name_expr";
    std::string text;
    for (const QELXMLUTILSObject *entry = child(element, FIELD_NAME_EXPR_TAG); entry != nullptr;) {
        const char *max_size = QELXMLUTILSObject_getAttribute(entry, "max_size");
        if (max_size == nullptr) {
            throw ServiceException("process_unbounded_seq_size_limits", QEL_LOG_PARSER_FAILURE_s,
                                   "missing max_size attribute");
        }
        const std::string expression = QELXMLUTILSObject_getText(entry);
        // Trimming serves this test only; the expression is joined with its white space as
        // written.
        if (trimmed(expression).empty()) {
            throw ServiceException("process_unbounded_seq_size_limits", QEL_LOG_PARSER_FAILURE_s,
                                   "empty <field_name_expr>");
        }
        text += expression + "=" + max_size + ",";
        // Steps to the next sibling of any tag, so that a foreign element after an entry is
        // refused. Elements ahead of the first entry are not examined.
        entry = QELXMLUTILSObject_getNextSibling(entry);
        if (entry != nullptr && FIELD_NAME_EXPR_TAG != QELXMLUTILSObject_getTagName(entry)) {
            throw ServiceException("process_unbounded_seq_size_limits", QEL_LOG_PARSER_FAILURE_s,
                                   "invalid element after <field_name_expr>");
        }
    }
    // StorageUtilsProperty::generate_plugin_tag has stored the element's plain text under this
    // key; the assignment replaces it.
    properties["unbounded_seq_size_limits"] = text;
}

// Finds the first element below `element` that has the tag and sits directly under the wanted kind
// of storage, or returns null. StorageUtilsProperty::expand calls it repeatedly and stops at null.
QELXMLUTILSObject *StorageUtilsXmlSupport::get_xml_storage_custom_tag_node(const QELXMLUTILSObject *element,
                                                                           const std::string &tag,
                                                                           StorageUtilsPluginParentTagType parent_type)
{
    // Relies on STORAGE_PARENT being the lowest and ANY_STORAGE_PARENT the highest enumerator. A
    // value outside would match no case below and look like a document without the element.
    if (parent_type < STORAGE_PARENT || parent_type > ANY_STORAGE_PARENT) {
        throw ServiceException("get_xml_storage_custom_tag_node", QEL_LOG_ANY_FAILURE_ss,
                               "invalid parent tag type specified for ", tag);
    }
    struct Search {
        const QELXMLUTILSObject *root;
        const std::string &tag;
        StorageUtilsPluginParentTagType parent_type;
        QELXMLUTILSObject *found;
    } search{element, tag, parent_type, nullptr};
    QELXMLUTILSObject_visit(
        const_cast<QELXMLUTILSObject *>(element),
        [](void *data, QELXMLUTILSObject *e) -> DDS_Boolean {
            auto *s = static_cast<Search *>(data);
            // The starting element is skipped even when it carries the tag, and the walk goes on
            // below it.
            if (e == s->root || s->tag != QELXMLUTILSObject_getTagName(e)) {
                return DDS_BOOLEAN_TRUE;
            }
            const QELXMLUTILSObject *parent = QELXMLUTILSObject_getParent(e);
            if (parent == nullptr) {
                return DDS_BOOLEAN_FALSE;
            }
            const char *parent_tag = QELXMLUTILSObject_getTagName(parent);
            const std::string p = parent_tag != nullptr ? parent_tag : "";
            bool fits = false;
            switch (s->parent_type) {
            case STORAGE_PARENT:
                fits = p == qel::recording::STORAGE_TAG;
                break;
            case INPUT_STORAGE_PARENT:
                fits = p == config::INPUT_STORAGE_TAG;
                break;
            case OUTPUT_STORAGE_PARENT:
                fits = p == config::OUTPUT_STORAGE_TAG;
                break;
            case ANY_STORAGE_PARENT:
                // Matches by substring, so any parent whose tag contains "storage" will do, while
                // the other cases compare the whole tag.
                fits = p.find("storage") != std::string::npos;
                break;
            }
            if (fits) {
                s->found = e;
                return DDS_BOOLEAN_FALSE;
            }
            // The right tag under another parent is passed over, so the same word used elsewhere
            // in the document does not end the search.
            return DDS_BOOLEAN_TRUE;
        },
        &search);
    return search.found;
}

// A topic group names its participant itself or takes the default of its parent; every other
// element must carry a connection_ref. An absent reference is logged and thrown with the element's
// line.
std::string XmlTopicGroup::get_participant_ref(const QELXMLUTILSObject *element)
{
    if (TOPIC_GROUP_TAG == QELXMLUTILSObject_getTagName(element)) {
        return participant_or_default(element);
    }
    return connection_ref(element);
}

std::string XmlTopic::get_participant_ref(const QELXMLUTILSObject *element)
{
    // The test runs the other way round than for groups: only a stream uses connection_ref, and
    // any other tag falls to the participant rule.
    if (STREAM_TAG == QELXMLUTILSObject_getTagName(element)) {
        return connection_ref(element);
    }
    return participant_or_default(element);
}

}  // namespace qel::recording::config
