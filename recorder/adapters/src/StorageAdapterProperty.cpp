// The storage adapter's settings read from the service element of a tool document.
#include <cmath>
#include <cstdlib>
#include <strings.h>

#include "qel/recording/adapters/StorageAdapter.hpp"
#include "qel/recording/config/XmlStorageSettings.hpp"
#include "qel/recording/config/XmlSupport.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/xml/log_templates.h"
#include "vesk/xml/qos_profile.h"

namespace qel::recording::adapters {

namespace {

using qel::rodidave::ServiceException;

// A null parent gives a null child, so calls can be nested: for data_selection/time_range a
// missing outer element ends as a missing inner one, with no check in between.
const QELXMLUTILSObject *child(const QELXMLUTILSObject *element, const char *tag)
{
    return element != nullptr ? QELXMLUTILSObject_getFirstChildWithTag(element, tag) : nullptr;
}

// A missing element and an element without text both come back as an empty string, because a
// std::string must not be built from a null pointer. Where the two cases differ, the caller has to
// test the element first.
std::string text_of(const QELXMLUTILSObject *element)
{
    const char *text = element != nullptr ? QELXMLUTILSObject_getText(element) : nullptr;
    return text != nullptr ? text : "";
}

// Logs a refused value with the element's file, line and tag (the failures thrown below name the
// line at most, and a configuration is often read from several files).
void log_illegal_value(const QELXMLUTILSObject *element, const std::string &value, const char *expected)
{
    // The value is cut to its first 100 characters, which keeps the message short whatever the
    // document holds.
    const std::string text = "illegal value \"" + value.substr(0, 100) + "\" (" + expected + " expected)";
    QELXMLUTILSObject_logError(element, text.c_str());
}

// A context for the platform's conversions: what they refuse is logged with the element's file
// and line.
DDS_XMLContext context_of(const QELXMLUTILSObject *element)
{
    // Each conversion gets a context of its own, so an error flag set for one element cannot make
    // the next element look refused.
    DDS_XMLContext context = DDS_XMLContext_INITIALIZER;
    context.currentLine = QELXMLUTILSObject_getLineNumber(element);
    context.filePath = QELXMLUTILSObject_getFilePath(element);
    return context;
}

// A boolean child: true only when the platform's conversion gives exactly 1.
bool boolean_child(const QELXMLUTILSObject *parent, const char *tag, bool fallback, const char *function,
                   const char *failure)
{
    // An absent element is no error: the callers pass the field's current value as the fallback,
    // so a setting left out keeps its default.
    const QELXMLUTILSObject *element = child(parent, tag);
    if (element == nullptr) {
        return fallback;
    }
    DDS_XMLContext context = context_of(element);
    const DDS_Long value = DDS_XMLHelper_str_to_boolean(QELXMLUTILSObject_getText(element), &context);
    // A negative result without the error flag is a refusal the conversion has not reported, so it
    // is logged here. With the flag set this step is skipped, which avoids a second message, and
    // the throw below covers both cases.
    if (value < 0 && !context.error) {
        log_illegal_value(element, text_of(element), "boolean");
    }
    if (value < 0 || context.error) {
        throw ServiceException(function, QEL_LOG_ANY_s, failure);
    }
    return value == 1;
}

// A part left out counts as 0, so a time with only an hour of 14 reads as 14, 0, 0. The accepted
// range is that of uint8_t, which keeps the final cast from changing the value: 255 passes, while
// 256 would become 0 and is refused.
uint8_t time_part(const QELXMLUTILSObject *time, const char *tag, const char *function)
{
    const QELXMLUTILSObject *element = child(time, tag);
    if (element == nullptr) {
        return 0;
    }
    DDS_XMLContext context = context_of(element);
    const DDS_Long value = DDS_XMLHelper_str_to_int(QELXMLUTILSObject_getText(element), &context);
    if (!context.error && (value < 0 || value > 255)) {
        log_illegal_value(element, text_of(element), "integer from 0 to 255");
    }
    if (context.error || value < 0 || value > 255) {
        throw ServiceException(function, QELXML_LOG_PARSER_ILLEGAL_VALUE_ds, QELXMLUTILSObject_getLineNumber(element),
                               QELXMLUTILSObject_getTagName(element));
    }
    return static_cast<uint8_t>(value);
}

// Settings that are not in the element keep the values they came with. Breakpoints are appended in
// document order, without sorting or removing duplicates.
void read_debug(config::DebugProperty &debug, const QELXMLUTILSObject *element)
{
    debug.enabled = boolean_child(element, "enabled", debug.enabled, "get_debug_property",
                                  "Invalid value for debug mode attribute");
    if (const QELXMLUTILSObject *slice = child(element, "slice_period")) {
        config::duration(debug.slice_period, slice);
    }
    if (const QELXMLUTILSObject *breakpoints = child(element, "initial_breakpoints")) {
        for (const QELXMLUTILSObject *e = QELXMLUTILSObject_getFirstChildWithTag(breakpoints, "element"); e != nullptr;
             e = QELXMLUTILSObject_getNextSiblingWithTag(e, "element")) {
            const char *label = QELXMLUTILSObject_getAttribute(e, "label");
            // This copy has to live through the whole check, since strtoll leaves the end pointer
            // inside its buffer.
            const std::string text = text_of(e);
            char *end = nullptr;
            // strtoll does not clear errno on success, so an ERANGE left by an earlier call would
            // make a good number look out of range.
            errno = 0;
            const long long value = std::strtoll(text.c_str(), &end, 10);
            // The four tests catch empty text, text with no leading number, characters after the
            // number and overflow. For "12ab" the conversion gives 12 but stops at the "a", so the
            // value is refused; "-5" passes, as the sign is not checked.
            if (text.empty() || end == text.c_str() || *end != '\0' || errno == ERANGE) {
                log_illegal_value(e, text, "64-bit integer of nanoseconds");
                throw ServiceException("get_initial_breakpoints", QEL_LOG_PARSER_NUMERIC_CONVERSION_FAILURE_s, text);
            }
            debug.initial_breakpoints.emplace_back(static_cast<int64_t>(value), label != nullptr ? label : "");
        }
    }
}

void read_playback(config::PlaybackProperty &playback, const QELXMLUTILSObject *element)
{
    if (const QELXMLUTILSObject *start = child(element, "start_replay_local_time")) {
        playback.start_replay_local_time.hour = time_part(start, "hour", "get_hour");
        playback.start_replay_local_time.minute = time_part(start, "minute", "get_minute");
        playback.start_replay_local_time.second = time_part(start, "second", "get_second");
        // The flag separates a given time of 0, 0, 0 from no time at all; an element without any
        // parts also sets it.
        playback.start_replay_local_time.is_set = true;
    }
    playback.looping = boolean_child(element, "enable_looping", playback.looping, "get_playback_property",
                                     "Invalid value for looping attribute");
    if (const QELXMLUTILSObject *rate = child(element, "rate")) {
        DDS_XMLContext context = context_of(rate);
        const double value = DDS_XMLHelper_str_to_double(QELXMLUTILSObject_getText(rate), &context);
        // The replay clock runs only at a finite rate above 0.
        if (!context.error && (!std::isfinite(value) || !(value > 0.0))) {
            log_illegal_value(rate, text_of(rate), "finite number above 0");
        }
        // The comparison is negated so that NaN, for which every ordering test is false, is
        // refused along with 0 and negative numbers. Infinity is above 0 and needs the isfinite
        // test.
        if (context.error || !std::isfinite(value) || !(value > 0.0)) {
            throw ServiceException("get_playback_property", QEL_LOG_ANY_s, "Invalid value of rate");
        }
        playback.rate = value;
    }
    if (const QELXMLUTILSObject *debug = child(element, "debug_mode")) {
        read_debug(playback.debug, debug);
    }
    playback.reverse_mode = boolean_child(element, "reverse_mode", playback.reverse_mode, "get_playback_property",
                                          "Invalid value for reverse mode attribute");
    if (const QELXMLUTILSObject *history = child(element, "instance_history_replay")) {
        playback.instance_history_replay =
            boolean_child(history, "enabled", playback.instance_history_replay, "get_playback_property",
                          "Invalid value for instance_history_replay/enabled attribute");
    }
    if (const QELXMLUTILSObject *order = child(element, "sample_order")) {
        const std::string text = text_of(order);
        // Case is ignored but the whole text must match: "source_timestamp" is accepted, "SOURCE"
        // is not.
        if (strcasecmp(text.c_str(), "RECEPTION_TIMESTAMP") == 0) {
            playback.sample_order = config::RECEPTION_TIMESTAMP;
        } else if (strcasecmp(text.c_str(), "SOURCE_TIMESTAMP") == 0) {
            playback.sample_order = config::SOURCE_TIMESTAMP;
        } else {
            log_illegal_value(order, text, "RECEPTION_TIMESTAMP or SOURCE_TIMESTAMP");
            // This refusal has another exception type than the ServiceException thrown for a bad
            // rate or boolean.
            throw dds::core::UnsupportedError(
                "Unrecognized sample_order value, must be one of {RECEPTION_TIMESTAMP, SOURCE_TIMESTAMP}");
        }
    }
    playback.specified = true;
}

void read_time_range(config::TimeRangeProperty &range, const QELXMLUTILSObject *element)
{
    // Set before any child is read, so an empty time_range element also counts as given.
    range.given = true;
    if (const QELXMLUTILSObject *begin = child(element, "begin_time")) {
        // The begin starts from zero and the end below from infinite. Each setter is called only
        // when its element exists; otherwise the range keeps its own value.
        dds::core::Duration d = dds::core::Duration::zero();
        config::duration(d, begin);
        range.begin_time(d);
    }
    if (const QELXMLUTILSObject *end = child(element, "end_time")) {
        dds::core::Duration d = dds::core::Duration::infinite();
        config::duration(d, end);
        range.end_time(d);
    }
    if (const QELXMLUTILSObject *tag = child(element, "begin_tag")) {
        range.begin_tag(text_of(tag));
        // The flag is kept apart from the text because a tag element may be empty and still be
        // given.
        range.begin_tag_given = true;
    }
    if (const QELXMLUTILSObject *tag = child(element, "end_tag")) {
        range.end_tag(text_of(tag));
        range.end_tag_given = true;
    }
}

}  // namespace

// The match is exact and case-sensitive: "input" throws.
StorageAdapterConnectionKind connection_kind_from_string(const std::string &text)
{
    if (text == "INPUT") {
        return INPUT;
    }
    if (text == "OUTPUT") {
        return OUTPUT;
    }
    throw ServiceException("connection_kind_from_string", QEL_LOG_ANY_FAILURE_s, "unrecognized connection kind");
}

// Playback and time range are read at once, so a refused value throws out of the constructor.
// Storage settings are looked up later through xml_root, so the XML tree must outlive this object.
StorageAdapterProperty::StorageAdapterProperty(ApplicationRoleKind role, QELXMLUTILSObject *xml_root,
                                               const std::string &cfg_name)
    : role(role), xml_root(xml_root), cfg_name(cfg_name)
{
    const QELXMLUTILSObject *service = service_element();
    if (service == nullptr) {
        return;
    }
    if (const QELXMLUTILSObject *playback_element = child(service, "playback")) {
        read_playback(playback, playback_element);
    }
    if (const QELXMLUTILSObject *range = child(child(service, "data_selection"), "time_range")) {
        read_time_range(time_range, range);
    }
}

// The lookup runs anew on each call. Null means no root, no element of that name, or an element
// that is not a service; only the second case is logged here.
QELXMLUTILSObject *StorageAdapterProperty::service_element() const
{
    if (xml_root == nullptr) {
        return nullptr;
    }
    QELXMLUTILSObject *element = QELXMLUTILSObject_lookUp(xml_root, cfg_name.c_str());
    if (element == nullptr) {
        QEL_RECORDING_LOG(8, "StorageAdapterProperty", QEL_LOG_ANY_ss, "no service element named ", cfg_name.c_str());
        return nullptr;
    }
    const ApplicationRoleKind element_role = config::XmlSupport::application_role(element);
    // The role is tested first because entity_kind needs it to classify the element.
    if (element_role == NO_ROLE || config::XmlSupport::entity_kind(element, element_role) != config::EntityKind::SERVICE) {
        return nullptr;
    }
    return element;
}

// The connection kind matters only for a converter, which has separate input and output storage;
// recorder and replay have one storage and ignore it.
config::StorageProperty StorageAdapterProperty::storage_property(StorageAdapterConnectionKind kind) const
{
    if (xml_root == nullptr) {
        return config::StorageProperty{};
    }
    const QELXMLUTILSObject *service = service_element();
    switch (role) {
    case RECORDER:
    case REPLAY:
        return service != nullptr ? config::XmlService::get_storage(service) : config::StorageProperty{};
    case CONVERTER: {
        if (service == nullptr) {
            return config::StorageProperty{};
        }
        const char *tag = kind == INPUT ? "input_storage" : "output_storage";
        const QELXMLUTILSObject *storage = child(service, tag);
        // Without a service element a converter gets default settings, but a service that lacks
        // the requested storage element is an error naming that tag.
        if (storage == nullptr) {
            throw ServiceException(kind == INPUT ? "get_input_storage" : "get_output_storage", QEL_LOG_GET_FAILURE_s,
                                   tag);
        }
        return config::XmlStorageEntities::get_storage(storage, CONVERTER, kind == OUTPUT);
    }
    default:
        QEL_RECORDING_LOG(2, "storage_property", QEL_LOG_ANY_s, "unsupported application role kind\n");
        return config::StorageProperty{};
    }
}

}  // namespace qel::recording::adapters
