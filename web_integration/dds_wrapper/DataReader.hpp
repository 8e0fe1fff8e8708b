// Reading samples on a client's request: the read parameters with their accepted values, the
// read or query condition they make, the bounded wait for data, read or take, and the output
// document in XML or JSON.
#ifndef QEL_TAMSEL_DATA_READER_HPP
#define QEL_TAMSEL_DATA_READER_HPP

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "rest_api/EntityName.hpp"
#include "utils/Export.hpp"
#include "utils/StringBuffer.hpp"
#include "vesk/cpp/dds.hpp"
#include "vesk/dds/class_support.h"
#include "vesk/types/print.h"
#include "vesk/xml/xmlutils.h"

namespace qel::tamsel::wrapper {

class TAMSEL_API ReadProperties {
public:
    // XML, take, unlimited samples, no wait, no filter, any state, compact, enumerations as names.
    ReadProperties();

    void set_sample_format(const std::string &value);            // "xml" or "json"
    void set_remove_from_reader_cache(const std::string &value); // "true" or "false"
    void set_pretty_print(const std::string &value);
    void set_enums_as_integers(const std::string &value);
    // Seconds, fractions allowed; text that is not a number means no wait. Refused below 0 and
    // above the longest wait a request may hold a server thread (max_wait_limit()).
    void set_max_wait(const std::string &value);
    // An integer with C prefixes (0x, 0); text that is not a number gives 0; negative values
    // mean "as many as the reader gives at once".
    void set_max_samples(const std::string &value);
    void set_filter_expression(const std::string &value) { filter_expression = value; }
    // "|"-separated state names.
    void set_instance_states(const std::string &value);
    void set_sample_states(const std::string &value);
    void set_view_states(const std::string &value);
    // Recomputes the print format from the format, pretty-print and enumeration settings.
    void set_print_format();

    // " Invalid '<name>' value: '<value>'; valid values: <valid>." (or "'." without valid values).
    static std::string construct_error_message(const std::string &name, const std::string &value,
                                               const std::string &valid_values);

    // The longest maxWait accepted, in seconds (60 unless configured).
    static double max_wait_limit() { return max_wait_limit_.load(); }
    static void set_max_wait_limit(double seconds) { max_wait_limit_.store(seconds); }

    DDS_PrintFormatKind sample_format = DDS_XML_PRINT_FORMAT;
    bool remove_from_reader_cache = true;
    DDS_Long max_samples = DDS_LENGTH_UNLIMITED;
    DDS_Duration_t max_wait{0, 0};
    std::string filter_expression;
    DDS_InstanceStateMask instance_states = DDS_ANY_INSTANCE_STATE;
    DDS_SampleStateMask sample_states = DDS_ANY_SAMPLE_STATE;
    DDS_ViewStateMask view_states = DDS_ANY_VIEW_STATE;
    bool pretty_print = false;
    bool enums_as_integers = false;
    DDS_PrintFormat print_format{};

private:
    static std::atomic<double> max_wait_limit_;
};

// Writes the "read_sample_seq" document of `count` samples into a save context; `info(i)` and
// `data(i)` print the members of sample i (data is printed only when `valid(i)`, or always when
// `always_data`). A false result of a printer ends the document with DDS_ERROR.
struct TAMSEL_API SampleDocument {
    const DDS_PrintFormat &format;
    DDS_Long indentation;
    DDS_Long count;
    std::function<bool(DDS_Long, const DDS_PrintFormat &, QELXMLSaveContext *)> info;
    std::function<bool(DDS_Long, const DDS_PrintFormat &, QELXMLSaveContext *)> data;
    std::function<bool(DDS_Long)> valid;

    void write(QELXMLSaveContext *context) const;

    // The document of the first `count` DynamicData samples with their infos (data printed only
    // for valid samples); the sequences must outlive it.
    static SampleDocument of_dynamic_data(const DDS_PrintFormat &format, DDS_Long indentation, DDS_Long count,
                                          DDS_DynamicDataSeq &samples, DDS_SampleInfoSeq &infos);
};

class TAMSEL_API DataReader {
public:
    // A new read condition (no filter) or query condition (filter), or null.
    static DDSReadCondition *create_read_condition(DDSDataReader *reader, const ReadProperties &properties);

    // Reads (or takes) from the reader named by the entity name (five names) and returns the
    // document. With resource caching the buffer is the calling thread's for that reader: send
    // it before this thread reads the same reader again.
    static std::shared_ptr<StringBuffer> read(const EntityName &name, const ReadProperties &properties);

    // The wait for data of a read: at most the properties' max wait, ended at once by the
    // service's shut-down. Runs on the thread's cached wait-set when there is one.
    static void wait_for_data(DDSReadCondition *condition, const ReadProperties &properties);
};

} // namespace qel::tamsel::wrapper

#endif
