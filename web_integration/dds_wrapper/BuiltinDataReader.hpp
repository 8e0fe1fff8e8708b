// Reading discovery data: the participant's builtin readers of the participant, publication and
// subscription topics, and the printers that write their samples member by member into the
// same "read_sample_seq" document as ordinary samples. Every text a remote peer announced
// (names, partitions, properties, locators) is escaped for the output form.
#ifndef QEL_TAMSEL_BUILTIN_DATA_READER_HPP
#define QEL_TAMSEL_BUILTIN_DATA_READER_HPP

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dds_wrapper/DataReader.hpp"
#include "rest_api/EntityName.hpp"
#include "utils/Export.hpp"
#include "utils/StringBuffer.hpp"
#include "vesk/cpp/dds.hpp"
#include "vesk/dds/builtin.h"
#include "vesk/dds/class_support.h"
#include "vesk/types/print.h"
#include "vesk/xml/xmlutils.h"

namespace qel::tamsel::wrapper {

namespace utils {

// The samples of one builtin read. The sequence of the kind is loaned from `reader`; destroying
// the object returns the loan.
class TAMSEL_API BuiltinDataSampleSeq {
public:
    enum Kind { PARTICIPANT = 0, PUBLICATION = 1, SUBSCRIPTION = 2 };

    explicit BuiltinDataSampleSeq(Kind kind) : kind_(kind) {}
    ~BuiltinDataSampleSeq();
    BuiltinDataSampleSeq(const BuiltinDataSampleSeq &) = delete;
    BuiltinDataSampleSeq &operator=(const BuiltinDataSampleSeq &) = delete;

    Kind kind() const { return kind_; }
    DDS_Long length() const;

    // Reads or takes through the typed builtin reader of the kind; the loan is kept until the
    // object goes. DDS_RETCODE_PRECONDITION_NOT_MET when the reader is not of the kind.
    DDS_ReturnCode_t read_or_take(DDSDataReader *reader, bool take, DDS_Long max_samples,
                                  DDSReadCondition *condition);

    DDS_SampleInfoSeq &infos() { return infos_; }
    DDS_ParticipantBuiltinTopicDataSeq participants = DDS_ParticipantBuiltinTopicDataSeq VESK_LOAN_SEQUENCE_INITIALIZER;
    DDS_PublicationBuiltinTopicDataSeq publications = DDS_PublicationBuiltinTopicDataSeq VESK_LOAN_SEQUENCE_INITIALIZER;
    DDS_SubscriptionBuiltinTopicDataSeq subscriptions =
        DDS_SubscriptionBuiltinTopicDataSeq VESK_LOAN_SEQUENCE_INITIALIZER;

private:
    Kind kind_;
    DDSDataReader *loaned_from_ = nullptr;
    DDS_SampleInfoSeq infos_ = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
};

// Prints the members of discovery samples through a print format into a save context. Members
// of one level are separated by the format's member separator; structures and sequences open a
// level. In XML a sequence's elements are "item" elements; in JSON it is an array.
class TAMSEL_API DiscoveryPrinter {
public:
    using Labels = std::initializer_list<std::pair<long, const char *>>;

    DiscoveryPrinter(const DDS_PrintFormat &format, QELXMLSaveContext *context);

    // Scalars: inside a sequence the name is not used.
    void print_boolean(bool value, const char *name);
    void print_long(long long value, const char *name);
    void print_unsigned(unsigned long long value, const char *name);
    // The text escaped for the output form; null prints as an empty string.
    void print_string(const char *value, const char *name);
    // The label listed for the value (an empty one when none is); the number with a format
    // that prints enumerations as integers.
    void print_enum(long value, Labels labels, const char *name);

    void begin_struct(const char *name) { open(name, false); }
    void end_struct(const char *name) { close(name, false); }
    void begin_sequence(const char *name) { open(name, true); }
    void end_sequence(const char *name) { close(name, true); }

    // The compound members of discovery samples.
    void print_string_seq(const DDS_StringSeq &value, const char *name);
    void print_octets(const DDS_Octet *values, std::size_t count, const char *name);
    void print_duration(const DDS_Duration_t &value, const char *name);
    void print_lifespan_qos_policy(const DDS_Duration_t &duration, const char *name);
    void print_group_data_qos_policy(const DDS_OctetSeq &value, const char *name);
    void print_builtin_topic_key(const DDS_BuiltinTopicKey_t &value, const char *name);
    void print_entity_name_qos_policy(const DDS_EntityNameQosPolicy &value, const char *name);
    void print_locator_seq(const DDS_LocatorSeq &value, const char *name);
    void print_durability_qos_policy(const DDS_DurabilityQosPolicy &value);
    void print_ownership_qos_policy(const DDS_OwnershipQosPolicy &value);
    void print_presentation_qos_policy(const DDS_PresentationQosPolicy &value);
    void print_guid(const DDS_GUID_t &value);
    void print_service_qos_policy(const DDS_ServiceQosPolicy &value);
    void print_protocol_version(const DDS_ProtocolVersion_t &value);
    void print_vendor_id(const DDS_VendorId_t &value);
    void print_product_version(DDS_Char major, DDS_Char minor, DDS_Char release, DDS_Char revision);
    void print_liveliness_qos_policy(const DDS_LivelinessQosPolicy &value);
    void print_reliability_qos_policy(const DDS_ReliabilityQosPolicy &value);
    void print_destination_order_qos_policy(const DDS_DestinationOrderQosPolicy &value);
    void print_data_representation_qos_policy(const DDS_DataRepresentationQosPolicy &value);
    // The records carry no data tags: an empty "tags" sequence.
    void print_data_tag_qos_policy();
    // Entries without a name are skipped with a warning.
    void print_property_qos_policy(const DDS_PropertyQosPolicy &value);

    // The members of one sample of each kind.
    void print(const DDS_ParticipantBuiltinTopicData &data);
    void print(const DDS_PublicationBuiltinTopicData &data);
    void print(const DDS_SubscriptionBuiltinTopicData &data);

    bool ok() const { return !context_->error; }

private:
    struct Frame {
        bool sequence;
        bool empty;
    };

    void open(const char *name, bool sequence);
    void close(const char *name, bool sequence);
    void begin(const char *name);
    void end(const char *name);
    void scalar(const char *name, const std::string &text);
    std::string indent(std::size_t level) const;
    std::size_t level() const { return frames_.size() - 1; }
    void text(const std::string &s);

    const DDS_PrintFormat &format_;
    QELXMLSaveContext *context_;
    bool json_;
    std::vector<Frame> frames_;
};

// The text form of a locator's address: dotted IPv4 (the last four bytes) for UDPv4, IPv6
// otherwise; "" when it cannot be converted.
TAMSEL_API std::string locator_address(const DDS_Locator_t &locator);

} // namespace utils

class TAMSEL_API BuiltinDataReader {
public:
    // Reads (or takes) from the participant's builtin reader named by the entity name
    // (configuration, application, participant, "Default", reader name) and returns the
    // document, with the read parameters of ordinary readers.
    static std::shared_ptr<StringBuffer> read(const EntityName &name, const ReadProperties &properties);

    // The document of the samples into a save context: "data" is printed for every sample.
    static void read(QELXMLSaveContext *context, utils::BuiltinDataSampleSeq &samples,
                     const DDS_PrintFormat &format, DDS_Long indentation);
};

} // namespace qel::tamsel::wrapper

#endif
