// The column model of recordings made by 5.1 and later recorders: every column of a user-data or
// discovery table carries one field of the stored sample's sample info, of the builtin-topic data
// or of the user sample. FieldProvider51Plus lists the columns a table really has, in their order;
// FieldValueProvider51Plus holds the setters only this layout needs (builtin-topic keys as four
// integer columns, the texts of partitions, properties, transport information and content
// filters, headerless serialized samples, and the stream-description setters of the stream
// discovery).
#ifndef QEL_RECORDING_LEGACY_FIELD_PROVIDER_51_PLUS_HPP
#define QEL_RECORDING_LEGACY_FIELD_PROVIDER_51_PLUS_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qel/recording/config/SampleOrder.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/legacy/LegacyFileSet.hpp"
#include "qel/recording/legacy/TypeDeserializer.hpp"
#include "qel/recording/storage/FieldProvider.hpp"
#include "qel/recording/storage/FieldValueProvider.hpp"
#include "qel/routing/StreamInfo.hpp"
#include "vesk/types/typeobject.h"

namespace qel::recording::legacy {

class QEL_RECORDING_API FieldValueProvider51Plus : public storage::FieldValueProvider {
public:
    FieldValueProvider51Plus(const DDS_TypeCode *type, const storage::EStorageFormat &format);
    ~FieldValueProvider51Plus() override;

    int32_t serialized_endian() const { return serialized_endian_; }

    // Builtin-topic keys: the value's low 32 bits into one word of the key.
#define QEL_FVP51_KEY_SETTERS(name)                                                                \
    void set_##name##_0(DDS_SampleInfo &info, void *sample, int64_t value, void *context);          \
    void set_##name##_1(DDS_SampleInfo &info, void *sample, int64_t value, void *context);          \
    void set_##name##_2(DDS_SampleInfo &info, void *sample, int64_t value, void *context);          \
    void set_##name##_3(DDS_SampleInfo &info, void *sample, int64_t value, void *context);
    QEL_FVP51_KEY_SETTERS(participantdata_key)
    QEL_FVP51_KEY_SETTERS(publication_key)
    QEL_FVP51_KEY_SETTERS(publication_participant_key)
    QEL_FVP51_KEY_SETTERS(publication_publisher_key)
    QEL_FVP51_KEY_SETTERS(subscription_key)
    QEL_FVP51_KEY_SETTERS(subscription_participant_key)
    QEL_FVP51_KEY_SETTERS(subscription_subscriber_key)
#undef QEL_FVP51_KEY_SETTERS

    // The endianness of the row's headerless serialized sample (0 or 2 big-endian, else little).
    void set_serialized_endian(DDS_SampleInfo &info, void *sample, int64_t value, void *context);
    // Rebuilds the user sample from serialized bytes stored without their encapsulation header.
    void set_serialized_sample(DDS_SampleInfo &info, void *sample, const std::vector<unsigned char> &value,
                               void *context);

    // Texts of the discovery tables; an empty text changes nothing.
    void set_publicationdata_partition(DDS_SampleInfo &info, void *sample, const std::string &value, void *context);
    void set_subscriptiondata_partition(DDS_SampleInfo &info, void *sample, const std::string &value, void *context);
    void set_participantdata_property(DDS_SampleInfo &info, void *sample, const std::string &value, void *context);
    void set_publicationdata_property(DDS_SampleInfo &info, void *sample, const std::string &value, void *context);
    void set_subscriptiondata_property(DDS_SampleInfo &info, void *sample, const std::string &value, void *context);
    void set_participantdata_transport_info(DDS_SampleInfo &info, void *sample, const std::string &value, void *context);
    void set_subscriptiondata_content_filter_property(DDS_SampleInfo &info, void *sample, const std::string &value,
                                                      void *context);

    // Stream descriptions (the sample is a qel::routing::StreamInfo). The names become copies of
    // the text (std::bad_alloc when none can be made). The type setters decode the stored type
    // code or type object into a type code that becomes the description's type representation
    // (a type code it held before is destroyed); an empty value changes nothing; bytes that do
    // not decode throw ServiceException. Release the representation with
    // QELCdrTypeCode_destroyTypeCode.
    void set_streaminfo_publication_topic_name(DDS_SampleInfo &info, void *sample, const std::string &value,
                                               void *context);
    void set_streaminfo_publication_type_name(DDS_SampleInfo &info, void *sample, const std::string &value,
                                              void *context);
    void set_streaminfo_publication_type_code(DDS_SampleInfo &info, void *sample, const std::vector<unsigned char> &value,
                                              void *context);
    void set_streaminfo_publication_type_object(DDS_SampleInfo &info, void *sample,
                                                const std::vector<unsigned char> &value, void *context);

private:
    int32_t serialized_endian_ = 0;
    std::shared_ptr<DDS_TypeObjectFactory> type_object_factory_;
};

class QEL_RECORDING_API FieldProvider51Plus : public storage::FieldProvider {
public:
    // Discovery tables ("DCPSParticipant", "DCPSPublication", "DCPSSubscription"): their columns
    // that the table has; any other name gives no columns.
    FieldProvider51Plus(const std::string &table_name, LegacyFileSet &file_set);
    // A user-data table of the stream, built for the table of `deserializer`. Throws
    // ServiceException when the type's keys cannot be told or the table lacks the timestamp
    // column that the sample order needs.
    FieldProvider51Plus(const routing::StreamInfo &stream, const storage::EStorageFormat &format,
                        TypeDeserializer &deserializer, LegacyFileSet &file_set, bool raw,
                        config::SampleOrder sample_order);
    ~FieldProvider51Plus() override;

    void prepare_participant_fields(Fields &fields);
    void prepare_publication_fields(Fields &fields);
    void prepare_subscription_fields(Fields &fields);
    void prepare_user_type_fields(const storage::EStorageFormat &format, Fields &fields, TypeDeserializer &deserializer);

    bool raw() const { return raw_; }
    config::SampleOrder sample_order() const { return sample_order_; }

private:
    FieldValueProvider51Plus &values() const;

    LegacyFileSet &file_set_;
    bool raw_;
    config::SampleOrder sample_order_;
    // The table whose columns are listed.
    std::string table_;
};

}  // namespace qel::recording::legacy

#endif
