/*
 * Turns a read request on a DDS reader into an XML or JSON document. The setters of ReadProperties
 * check text parameters and convert them to DDS values, rebuilding the print format when a setting
 * affects it. DataReader::read then finds the reader, builds a condition from the state masks and
 * filter, waits on it if asked, borrows the matching samples and lets a SampleDocument write them
 * into a buffer. The loan must last until the document is written, and the condition until the
 * samples are fetched. Where per-worker state exists, its wait set and buffers are reused from one
 * read to the next.
 */
#include "dds_wrapper/DataReader.hpp"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "dds_wrapper/Dumrak.hpp"
#include "rest_api/Resources.hpp"
#include "utils/Log.hpp"
#include "vesk/dds/sample_print.h"

namespace qel::tamsel::wrapper {

// Upper bound in seconds for maxWait, shared by all requests; atomic so that it can be read while
// another thread changes it.
std::atomic<double> ReadProperties::max_wait_limit_{60.0};

namespace {

constexpr const char *TRUE_FALSE = "'true' and 'false'";

// Letter case is ignored, so "TRUE" passes, but "1", "yes" and an empty value are refused. The
// message and function name come from the caller, so the exception names the setter that was used.
bool parse_bool(const std::string &value, const char *name, const char *message, const char *function)
{
    if (strcasecmp(value.c_str(), "true") == 0) {
        return true;
    }
    if (strcasecmp(value.c_str(), "false") == 0) {
        return false;
    }
    throw Exception(INVALID_INPUT, message, ReadProperties::construct_error_message(name, value, TRUE_FALSE),
                    function);
}

using StateNames = std::initializer_list<std::pair<const char *, DDS_UnsignedLong>>;

// Builds a state mask from names joined by '|', OR-ing their bits, so a repeated name changes
// nothing. Names must match exactly, including case and without blanks around the bar. One unknown
// name refuses the whole value instead of being dropped, which would quietly change the set of
// samples selected.
DDS_UnsignedLong parse_mask(const std::string &value, StateNames names, const char *parameter, const char *message,
                            const char *function)
{
    const auto refuse = [&] {
        throw Exception(INVALID_INPUT, message, ReadProperties::construct_error_message(parameter, value, ""),
                        function);
    };
    if (value.empty()) {
        refuse();
    }
    DDS_UnsignedLong mask = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = value.find('|', start);
        // For "NEW|NOT_NEW" the first bar is at 3, giving "NEW", and the search goes on from 4,
        // where no bar is left and the rest, "NOT_NEW", is the last piece. A trailing bar, as in
        // "NEW|", leaves an empty piece, which matches no name and is refused.
        const std::string piece = value.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        bool known = false;
        for (const auto &[state, bit] : names) {
            if (piece == state) {
                mask |= bit;
                known = true;
            }
        }
        if (!known) {
            refuse();
        }
        if (bar == std::string::npos) {
            return mask;
        }
        start = bar + 1;
    }
}

const char *media_type(DDS_PrintFormatKind kind)
{
    return kind == DDS_JSON_PRINT_FORMAT ? "application/dds-web+json" : "application/dds-web+xml";
}

std::string relative_name(const EntityName &name)
{
    // A null name becomes an empty string, since a std::string must not be built from a null
    // pointer.
    const char *relative = name.to_entity_relative_full_name(ENTITY_LEVEL_0);
    return relative != nullptr ? relative : "";
}

// Deletes the read condition when the read ends, however it ends.
class ConditionGuard {
public:
    ConditionGuard(DDSDataReader *reader, DDSReadCondition *condition) : reader_(reader), condition_(condition) {}
    ~ConditionGuard()
    {
        // Runs after the explicit return_loan calls in read, because the guard is a local that
        // goes out of scope last. The condition must be deleted through the reader that created
        // it, hence the stored reader.
        if (condition_ != nullptr) {
            reader_->delete_readcondition(condition_);
        }
    }
    ConditionGuard(const ConditionGuard &) = delete;
    ConditionGuard &operator=(const ConditionGuard &) = delete;

private:
    DDSDataReader *reader_;
    DDSReadCondition *condition_;
};

} // namespace

// Derives print_format from the default settings, so an object on which no setter was called can
// already be used for printing.
ReadProperties::ReadProperties() { set_print_format(); }

// With a list of valid values the text reads " Invalid 'prettyPrint' value: 'yes'; valid values:
// 'true' and 'false'."; with an empty list it ends right after the quoted value.
std::string ReadProperties::construct_error_message(const std::string &name, const std::string &value,
                                                    const std::string &valid_values)
{
    std::string text = " Invalid '" + name + "' value: '" + value;
    return valid_values.empty() ? text + "'." : text + "'; valid values: " + valid_values + ".";
}

void ReadProperties::set_sample_format(const std::string &value)
{
    if (strcasecmp(value.c_str(), "xml") == 0) {
        sample_format = DDS_XML_PRINT_FORMAT;
    } else if (strcasecmp(value.c_str(), "json") == 0) {
        sample_format = DDS_JSON_PRINT_FORMAT;
    } else {
        // Thrown before anything is assigned, so a refused value leaves the earlier format in
        // force.
        throw Exception(INVALID_INPUT, "Invalid sample format",
                        construct_error_message("sampleFormat", value, "'xml' and 'json'"), "set_sample_format");
    }
    set_print_format();
}

void ReadProperties::set_remove_from_reader_cache(const std::string &value)
{
    // Only chooses between take and read later on; the print format does not depend on it and is
    // not rebuilt.
    remove_from_reader_cache = parse_bool(value, "removeFromReaderCache", "Invalid removeFromReaderCache option.",
                                          "set_remove_from_reader_cache");
}

void ReadProperties::set_pretty_print(const std::string &value)
{
    pretty_print = parse_bool(value, "prettyPrint", "Invalid prettyPrint option", "set_pretty_print");
    // print_format holds a derived copy of this flag, so changing the flag alone would have no
    // effect on the output.
    set_print_format();
}

void ReadProperties::set_enums_as_integers(const std::string &value)
{
    enums_as_integers =
        parse_bool(value, "enumsAsIntegers", "Invalid enumsAsIntegers option.", "set_enums_as_integers");
    set_print_format();
}

void ReadProperties::set_max_wait(const std::string &value)
{
    // Text that does not start with a number converts to 0, which means no waiting.
    const double seconds = std::strtod(value.c_str(), nullptr);
    if (seconds < 0) {
        throw Exception(INVALID_INPUT, "Invalid maxWait option", construct_error_message("maxWait", value, "> 0"),
                        "set_max_wait");
    }
    const double limit = max_wait_limit();
    // NaN passes the negative test above because comparisons with it are false, so it has to be
    // caught here, along with infinity. This check must also precede the integer conversion below,
    // which is undefined for values that do not fit.
    if (!std::isfinite(seconds) || seconds > limit) {
        char valid[64];
        std::snprintf(valid, sizeof valid, "<= %g", limit);
        throw Exception(INVALID_INPUT, "Invalid maxWait option", construct_error_message("maxWait", value, valid),
                        "set_max_wait");
    }
    // Splits through whole microseconds, dropping finer fractions: "1.5" gives 1500000, hence sec
    // 1 and nanosec 500000000. The remainder is below one million, so nanosec stays below one
    // second.
    const auto microseconds = static_cast<unsigned long long>(seconds * 1000000.0);
    max_wait.sec = static_cast<DDS_Long>(microseconds / 1000000ull);
    max_wait.nanosec = static_cast<DDS_UnsignedLong>((microseconds % 1000000ull) * 1000ull);
}

void ReadProperties::set_max_samples(const std::string &value)
{
    // strtol sets errno on overflow but never clears it, so an older ERANGE would otherwise be
    // taken for this call's result.
    errno = 0;
    // Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8.
    const long parsed = std::strtol(value.c_str(), nullptr, 0);
    // Negative or too large numbers mean "no limit" rather than an error: "-1" and "5000000000"
    // both give DDS_LENGTH_UNLIMITED. The explicit upper bound matters where long is wider than
    // the 32-bit DDS_Long.
    if (errno == ERANGE || parsed < 0 || parsed > 0x7FFFFFFFL) {
        max_samples = DDS_LENGTH_UNLIMITED;
    } else {
        max_samples = static_cast<DDS_Long>(parsed);
    }
}

void ReadProperties::set_instance_states(const std::string &value)
{
    // No single name covers both not-alive states; a client has to list the two joined by '|'.
    instance_states = parse_mask(value,
                                 {{"ALIVE", DDS_ALIVE_INSTANCE_STATE},
                                  {"NOT_ALIVE_DISPOSED", DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE},
                                  {"NOT_ALIVE_NO_WRITERS", DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE}},
                                 "instanceStateMask", "Error processing instance_state_mask param",
                                 "set_instance_states");
}

void ReadProperties::set_sample_states(const std::string &value)
{
    sample_states =
        parse_mask(value, {{"READ", DDS_READ_SAMPLE_STATE}, {"NOT_READ", DDS_NOT_READ_SAMPLE_STATE}},
                   "sampleStateMask", "Error processing sample_state_mask param", "set_sample_states");
}

void ReadProperties::set_view_states(const std::string &value)
{
    view_states = parse_mask(value, {{"NEW", DDS_NEW_VIEW_STATE}, {"NOT_NEW", DDS_NOT_NEW_VIEW_STATE}},
                             "viewStateMask", "Error processing view_state_mask param", "set_view_states");
}

// Must be called after each change to sample_format, pretty_print or enums_as_integers, the three
// settings it copies.
void ReadProperties::set_print_format()
{
    DDS_PrintFormatProperty property = DDS_PrintFormatProperty_INITIALIZER;
    property.kind = sample_format;
    property.pretty_print = pretty_print ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    property.enum_as_int = enums_as_integers ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    // SampleDocument::write produces the surrounding elements itself, so the formatter must not
    // add its own root.
    property.include_root_elements = DDS_BOOLEAN_FALSE;
    if (DDS_PrintFormatProperty_to_print_format(&property, &print_format) != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Unsupported content type", "set_print_format");
    }
    // Set after the conversion, which fills the same structure. Pretty output gets a newline and
    // two blanks per level; compact output gets empty strings.
    print_format.line_break = pretty_print ? "\n" : "";
    print_format.indent_unit = pretty_print ? "  " : "";
    print_format.initial_indent = 0;
}

// The callbacks capture both sequences by reference, so the document may only be written while the
// sequences exist and their loan has not been returned.
SampleDocument SampleDocument::of_dynamic_data(const DDS_PrintFormat &format, DDS_Long indentation, DDS_Long count,
                                               DDS_DynamicDataSeq &samples, DDS_SampleInfoSeq &infos)
{
    return SampleDocument{
        format, indentation, count,
        [&infos](DDS_Long i, const DDS_PrintFormat &f, QELXMLSaveContext *c) {
            return DDS_SampleInfoFormatter_print(DDS_SampleInfoSeq_get_reference(&infos, i), &f, c) == DDS_RETCODE_OK;
        },
        [&samples](DDS_Long i, const DDS_PrintFormat &f, QELXMLSaveContext *c) {
            return DDS_DynamicDataFormatter_print(DDS_DynamicDataSeq_get_reference(&samples, i), &f, c) ==
                   DDS_RETCODE_OK;
        },
        [&infos](DDS_Long i) { return DDS_SampleInfoSeq_get_reference(&infos, i)->valid_data != 0; }};
}

// Writes the skeleton shared by both forms and leaves the members to the callbacks. It keeps no
// state between calls. A failing callback throws with the text so far already in the context, so
// the caller must discard the output on an exception.
void SampleDocument::write(QELXMLSaveContext *context) const
{
    const bool json = format.kind == DDS_JSON_PRINT_FORMAT;
    const auto text = [&](const std::string &s) { QELXMLSaveContext_write(context, s.data(), s.size()); };
    // The line break and indentation that precede an item at the given level, shifted by the
    // document's base indentation; empty in compact output.
    const auto line = [&](DDS_Long level) {
        std::string s = format.pretty_print ? format.line_break : "";
        for (DDS_Long i = 0; format.pretty_print && i < level + indentation; ++i) {
            s += format.indent_unit;
        }
        return s;
    };
    const auto open = [&](const char *name, DDS_Long level) {
        text(line(level) + (json ? std::string("\"") + name + (format.pretty_print ? "\": {" : "\":{")
                                 : std::string("<") + name + ">"));
    };
    // An empty element closes on the line it was opened on, giving "data": {} or <data></data>.
    const auto close = [&](const char *name, DDS_Long level, bool empty) {
        text((empty ? "" : line(level)) + (json ? std::string("}") : std::string("</") + name + ">"));
    };
    DDS_PrintFormat members = format;
    members.initial_indent = indentation + 3;
    members.print_enclosing_element = DDS_BOOLEAN_FALSE;
    members.include_root_elements = DDS_BOOLEAN_FALSE;

    text(json ? "{" + line(1) + (format.pretty_print ? "\"sample\": [" : "\"sample\":[") : "<read_sample_seq>");
    for (DDS_Long i = 0; i < count; ++i) {
        if (i > 0) {
            text(format.member_separator);
        }
        text(json ? line(json ? 2 : 1) + "{" : line(1) + "<sample>");
        // JSON lies one level deeper because the array has a level of its own: document 0,
        // "sample" 1, object 2, content 3. XML has root 0, <sample> 1, content 2. The members go
        // one further, at 4 and 3.
        const DDS_Long inner = json ? 3 : 2;
        members.initial_indent = indentation + inner + 1;
        open("read_sample_info", inner);
        if (!info(i, members, context)) {
            throw Exception(DDS_ERROR, "Error getting XML representation of sample info", "read");
        }
        close("read_sample_info", inner, false);
        text(format.member_separator);
        open("data", inner);
        // A sample without valid data only reports a change of instance state, such as a dispose,
        // so its data is not printed. The empty "data" element is still written, which gives every
        // sample the same shape.
        const bool has_data = valid(i);
        if (has_data && !data(i, members, context)) {
            throw Exception(DDS_ERROR, "Error getting XML representation of sample data", "read");
        }
        close("data", inner, !has_data);
        text(json ? line(2) + "}" : line(1) + "</sample>");
    }
    // With no samples the JSON bracket closes at once, so the compact document is {"sample":[]}.
    text(json ? (count > 0 ? line(1) : "") + "]" + line(0) + "}" : line(0) + "</read_sample_seq>");
}

// The caller owns the result and must delete it through the same reader; a query condition is also
// a read condition, so both kinds are deleted alike. Null means that creation failed, for instance
// because of a malformed filter.
DDSReadCondition *DataReader::create_read_condition(DDSDataReader *reader, const ReadProperties &properties)
{
    if (properties.filter_expression.empty()) {
        return reader->create_readcondition(properties.sample_states, properties.view_states,
                                            properties.instance_states);
    }
    // No query parameters are passed, so a filter has to contain its values literally.
    DDS_StringSeq none = DDS_SEQUENCE_INITIALIZER;
    return reader->create_querycondition(properties.sample_states, properties.view_states, properties.instance_states,
                                         properties.filter_expression.c_str(), none);
}

// Blocks until a matching sample arrives, the unblock condition triggers or max_wait runs out. It
// does not report which one happened; the read that follows finds out whether there is data.
void DataReader::wait_for_data(DDSReadCondition *condition, const ReadProperties &properties)
{
    constexpr const char *function = "read";
    DataReaderStatePerWorker *state = Dumrak::get_datareader_state_per_worker();
    std::unique_ptr<DDSWaitSet> own;
    DDSWaitSet *waitset = state != nullptr ? &state->waitset : nullptr;
    if (waitset == nullptr) {
        own = std::make_unique<DDSWaitSet>();
        // A temporary wait set starts out empty, so the unblock condition is attached here;
        // without it nothing but data or the timeout could end the wait.
        DDSGuardCondition *unblock = Dumrak::unblock_waitsets_condition();
        if (unblock == nullptr || own->attach_condition(unblock) != DDS_RETCODE_OK) {
            throw Exception(DDS_ERROR, "Error attaching read condition to waitset", function);
        }
        waitset = own.get();
    }
    if (waitset->attach_condition(condition) != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Error attaching read condition to waitset", function);
    }
    DDSConditionSeq active;
    const DDS_ReturnCode_t result = waitset->wait(active, properties.max_wait);
    // The thread's wait-set outlives this condition: leave it holding only the unblock condition.
    waitset->detach_condition(condition);
    // A timeout is a normal outcome: the caller goes on to read and may produce a document without
    // samples. This test comes after the detach so that a failed wait does not leave the condition
    // attached.
    if (result != DDS_RETCODE_OK && result != DDS_RETCODE_TIMEOUT) {
        throw Exception(DDS_ERROR, "Error calling wait on waitset", function);
    }
}

std::shared_ptr<StringBuffer> DataReader::read(const EntityName &name, const ReadProperties &properties)
{
    constexpr const char *function = "read";
    const char *relative = nullptr;
    DDSDomainParticipant *participant = Dumrak::endpoint_participant(name, relative, function);
    DDSDataReader *reader = participant->lookup_datareader_by_name(relative);
    if (reader == nullptr) {
        throw Exception(INVALID_INPUT, "Could not retrieve datareader", function);
    }
    DDSDynamicDataReader *dynamic_reader = DDSDynamicDataReader::narrow(reader);
    // The narrow yields null for a reader that does not deliver DynamicData.
    if (dynamic_reader == nullptr) {
        throw Exception(DDS_ERROR, "Could not narrow dynamic datareader", function);
    }

    std::shared_ptr<StringBuffer> buffer;
    if (DataReaderStatePerWorker *state = Dumrak::get_datareader_state_per_worker()) {
        // One buffer per reader, created on first use and then kept for later reads.
        std::unique_ptr<StringBuffer> &cached = state->buffers[reader];
        if (cached == nullptr) {
            cached = std::make_unique<StringBuffer>();
        }
        // The map's unique_ptr stays the owner, so the shared pointer must not free the buffer.
        // The caller has to finish with the result before the same reader is read again with this
        // state, because that read fills the same buffer.
        buffer.reset(cached.get(), null_deleter());
    } else {
        buffer = std::make_shared<StringBuffer>();
    }

    DDSReadCondition *condition = create_read_condition(reader, properties);
    if (condition == nullptr) {
        throw Exception(INVALID_INPUT, "Invalid read condition",
                        " Invalid read condition. Check your read contions or filter expressions.", function);
    }
    ConditionGuard guard(reader, condition);
    if (properties.max_wait.sec > 0 || properties.max_wait.nanosec > 0) {
        wait_for_data(condition, properties);
    }

    // Both sequences start without storage of their own, which makes the reader lend its samples
    // instead of copying them. They must be returned together, to the same reader.
    DDS_DynamicDataSeq samples = DDS_DynamicDataSeq VESK_LOAN_SEQUENCE_INITIALIZER;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    const DDS_ReturnCode_t result =
        properties.remove_from_reader_cache
            ? dynamic_reader->take_w_condition(samples, infos, properties.max_samples, condition)
            : dynamic_reader->read_w_condition(samples, infos, properties.max_samples, condition);
    if (result != DDS_RETCODE_OK && result != DDS_RETCODE_NO_DATA) {
        throw Exception(INVALID_OBJECT, "Error reading sample", function);
    }
    // NO_DATA is not an error, but it brings no loan: the count is then 0, an empty document is
    // written and return_loan is skipped.
    const bool loaned = result == DDS_RETCODE_OK;
    const DDS_Long count = loaned ? DDS_DynamicDataSeq_get_length(&samples) : 0;
    const std::string reader_name = relative_name(name);
    rest::log_wrapper_status(reader_name + ": " + (properties.remove_from_reader_cache ? "Taken " : "Read ") +
                             std::to_string(count) + " DynamicData sample" + (count == 1 ? "" : "s") +
                             " from DataReader's cache");
    try {
        const SampleDocument document =
            SampleDocument::of_dynamic_data(properties.print_format, 0, count, samples, infos);
        Dumrak::save_growing(*buffer, function, [&](QELXMLSaveContext *context) { document.write(context); });
    } catch (...) {
        // The loan goes back before the exception continues. Samples that were taken are already
        // out of the reader's cache, so a failure here does not make them readable again.
        if (loaned) {
            dynamic_reader->return_loan(samples, infos);
        }
        throw;
    }
    rest::log_wrapper_status(reader_name + ": Transformed DynamicData samples into '" +
                             media_type(properties.sample_format) + "' format");
    // By now the document text has been written to the buffer, so the samples are no longer
    // needed.
    if (loaned) {
        dynamic_reader->return_loan(samples, infos);
    }
    return buffer;
}

} // namespace qel::tamsel::wrapper
