// The column model of recordings made by 5.0.0 (and 4.x) recorders: every column of a user-data or
// discovery table carries one field of the stored sample's sample info, of the builtin-topic data
// or of the user sample, and every listed column is always selected. FieldValueProvider500 holds
// the setters only this layout needs: builtin-topic keys and durations as separate integer
// columns, sample-info timestamps, handles and sequence numbers in their 5.0.0 forms (decimal
// texts, four-word handles), the virtual-GUID text and the serialized sample with its separate
// endianness column.
#ifndef QEL_RECORDING_LEGACY_FIELD_PROVIDER_500_HPP
#define QEL_RECORDING_LEGACY_FIELD_PROVIDER_500_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qel/recording/export.hpp"
#include "qel/recording/legacy/FieldProvider51Plus.hpp"
#include "qel/recording/legacy/LegacyFileSet.hpp"
#include "qel/recording/legacy/TypeDeserializer.hpp"
#include "qel/recording/storage/FieldProvider.hpp"
#include "qel/recording/storage/FieldValueProvider.hpp"
#include "qel/routing/StreamInfo.hpp"

namespace qel::recording::legacy {

// A signed decimal text as a 64-bit value: a text that is not exactly one number in range logs the
// warning "int64 value from string; string value = <text>" and gives its leading number, saturated
// at the 64-bit range (0 when there is none).
QEL_RECORDING_API int64_t legacy_decimal_text(const std::string &text);

class QEL_RECORDING_API FieldValueProvider500 : public storage::FieldValueProvider {
public:
    FieldValueProvider500(const DDS_TypeCode *type, const storage::EStorageFormat &format);
    ~FieldValueProvider500() override;

    int32_t serialized_endian() const { return serialized_endian_; }

#define QEL_FVP500_INT(name) void set_##name(DDS_SampleInfo &info, void *sample, int64_t value, void *context);
#define QEL_FVP500_TEXT(name) \
    void set_##name(DDS_SampleInfo &info, void *sample, const std::string &value, void *context);
#define QEL_FVP500_KEYS(prefix) \
    QEL_FVP500_INT(prefix##_host_id) QEL_FVP500_INT(prefix##_app_id) QEL_FVP500_INT(prefix##_instance_id) \
    QEL_FVP500_INT(prefix##_obj_id)
#define QEL_FVP500_DURATION(prefix) QEL_FVP500_INT(prefix##_sec) QEL_FVP500_INT(prefix##_nanosec)

    QEL_FVP500_KEYS(participantdata)
    QEL_FVP500_KEYS(publicationdata)
    QEL_FVP500_KEYS(publicationdata_participant)
    QEL_FVP500_KEYS(subscriptiondata)
    QEL_FVP500_KEYS(subscriptiondata_participant)

    QEL_FVP500_DURATION(publicationdata_deadline_period)
    QEL_FVP500_DURATION(publicationdata_latency_budget_duration)
    QEL_FVP500_DURATION(publicationdata_liveliness_lease_duration)
    QEL_FVP500_DURATION(publicationdata_reliability_max_blocking_time)
    QEL_FVP500_DURATION(publicationdata_lifespan_duration)
    QEL_FVP500_DURATION(publicationdata_durability_service_cleanup_delay)
    QEL_FVP500_DURATION(subscriptiondata_deadline_period)
    QEL_FVP500_DURATION(subscriptiondata_latency_budget_duration)
    QEL_FVP500_DURATION(subscriptiondata_liveliness_lease_duration)
    QEL_FVP500_DURATION(subscriptiondata_reliability_max_blocking_time)
    QEL_FVP500_DURATION(subscriptiondata_time_based_filter_minimum_separation)

    QEL_FVP500_TEXT(publicationdata_product_version)
    QEL_FVP500_TEXT(subscriptiondata_product_version)
    QEL_FVP500_TEXT(publicationdata_partition)
    QEL_FVP500_TEXT(subscriptiondata_partition)
    QEL_FVP500_TEXT(participantdata_property)
    QEL_FVP500_TEXT(publicationdata_property)
    QEL_FVP500_TEXT(subscriptiondata_property)
    // Sixteen '.'-ended decimal numbers, one octet each; numbers after the sixteenth are ignored.
    QEL_FVP500_TEXT(publicationdata_virtual_guid)
    QEL_FVP500_TEXT(subscriptiondata_virtual_guid)
    QEL_FVP500_TEXT(subscriptiondata_content_filter_property)

    QEL_FVP500_INT(source_timestamp_sec)
    QEL_FVP500_INT(source_timestamp_nsec)
    QEL_FVP500_INT(instance_handle0)
    QEL_FVP500_INT(instance_handle1)
    QEL_FVP500_INT(instance_handle2)
    QEL_FVP500_INT(instance_handle3)
    QEL_FVP500_INT(publication_handle0)
    QEL_FVP500_INT(publication_handle1)
    QEL_FVP500_INT(publication_handle2)
    QEL_FVP500_INT(publication_handle3)
    // Microseconds; the sequence numbers as 64-bit decimal texts.
    QEL_FVP500_TEXT(reception_timestamp)
    QEL_FVP500_TEXT(publication_seq_nr)
    QEL_FVP500_TEXT(subscription_seq_nr)
    QEL_FVP500_INT(serialized_endian)

#undef QEL_FVP500_INT
#undef QEL_FVP500_TEXT
#undef QEL_FVP500_KEYS
#undef QEL_FVP500_DURATION

    // Rebuilds the user sample from serialized bytes stored without their encapsulation header;
    // garbage is logged and the row goes on.
    void set_serialized_sample(DDS_SampleInfo &info, void *sample, const std::vector<unsigned char> &value,
                               void *context);

private:
    int32_t serialized_endian_ = 0;
    // Delegates the texts whose form is shared with the 5.1+ layout.
    std::unique_ptr<FieldValueProvider51Plus> texts_;
};

class QEL_RECORDING_API FieldProvider500 : public storage::FieldProvider {
public:
    // Discovery tables ("DCPSParticipant" 33 columns, "DCPSPublication" 69, "DCPSSubscription"
    // 61); any other name gives no columns. The file set is not consulted.
    FieldProvider500(const std::string &table_name, LegacyFileSet &file_set);
    // A user-data table of the stream: the 22 sample-info columns, then "serialized_endian" and
    // "serialized_sample", or for DESERIALIZED the deserializer's member columns. Throws
    // ServiceException when the type's keys cannot be told.
    FieldProvider500(const routing::StreamInfo &stream, const storage::EStorageFormat &format, LegacyFileSet &file_set,
                     TypeDeserializer &deserializer);
    ~FieldProvider500() override;

    void prepare_participant_fields(Fields &fields);
    void prepare_publication_fields(Fields &fields);
    void prepare_subscription_fields(Fields &fields);

private:
    FieldValueProvider500 &values() const;
};

}  // namespace qel::recording::legacy

#endif
