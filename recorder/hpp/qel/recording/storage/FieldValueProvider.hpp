// Column by column conversion between the values of a stored row and the in-memory objects of
// one stream: the sample info, the sample (dynamic data, or a pass-through serialized sample) and,
// for the three discovery streams, the builtin-topic records.
#ifndef QEL_RECORDING_STORAGE_FIELD_VALUE_PROVIDER_HPP
#define QEL_RECORDING_STORAGE_FIELD_VALUE_PROVIDER_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "qel/recording/export.hpp"
#include "qel/recording/storage/EStorageFormat.hpp"
#include "qel/rodidave/util/LockedBuffer.hpp"
#include "vesk/apputils/dynamic_data_converter.h"
#include "vesk/dds/infrastructure.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/typecode.h"

namespace qel::recording::storage {

// Accessor declarations: getters take (const sample info, sample) and setters (sample info,
// sample, value, setter context); getters that hand out bytes or text return a reference to a
// buffer of the provider, valid until the next getter that uses the same buffer.
#define QEL_FVP_INT64_GET(name) int64_t get_##name(const DDS_SampleInfo &info, void *sample);
// The sample info is a mutable reference here and const in the getter, because a setter rebuilds
// the in-memory object from a stored row. Flags, kinds and counts use the same int64_t as
// timestamps, so a setter may receive a 64-bit value for a narrower DDS field.
#define QEL_FVP_INT64_SET(name) void set_##name(DDS_SampleInfo &info, void *sample, int64_t value, void *context);
// The class has a single byte vector, bytes_, so a caller that needs two byte columns at once, say
// the instance handle and the publication handle, must copy the first before asking for the
// second.
#define QEL_FVP_BLOB_GET(name) std::vector<unsigned char> &get_##name(const DDS_SampleInfo &info, void *sample);
// The value comes in by const reference and stays the caller's. The backslash must remain the last
// character of its line, or the macro ends there with an empty body.
#define QEL_FVP_BLOB_SET(name) \
    void set_##name(DDS_SampleInfo &info, void *sample, const std::vector<unsigned char> &value, void *context);
// The reference is not const, so a caller may move the text out or change it in place, which
// alters the provider's own buffer.
#define QEL_FVP_STRING_GET(name) std::string &get_##name(const DDS_SampleInfo &info, void *sample);
#define QEL_FVP_STRING_SET(name) void set_##name(DDS_SampleInfo &info, void *sample, const std::string &value, void *context);
// The pair macros suit columns that are converted in both directions. Each half brings its own
// semicolon, so uses in the class body carry none: QEL_FVP_INT64(sampleinfo_flag) declares
// get_sampleinfo_flag and set_sampleinfo_flag.
#define QEL_FVP_INT64(name) QEL_FVP_INT64_GET(name) QEL_FVP_INT64_SET(name)
// Where one direction is declared, the single macros are used instead: participant_key has just a
// getter, publication_typecode just a setter.
#define QEL_FVP_BLOB(name) QEL_FVP_BLOB_GET(name) QEL_FVP_BLOB_SET(name)
// These helper macros are undefined again at the end of the header so that they do not leak into
// including files; a new one needs its own #undef there.
#define QEL_FVP_STRING(name) QEL_FVP_STRING_GET(name) QEL_FVP_STRING_SET(name)

// Holds the state that the accessors of one stream share: its type, its format, the converter and
// the buffers that getters hand out. The sample travels as void *, so the compiler cannot check
// it: participant accessors expect DDS_ParticipantBuiltinTopicData, for example, and the caller
// must pair accessor and stream correctly. The getters are non-const because they may refill a
// buffer, and the class declares no lock, so concurrent calls on one provider need serialising by
// the caller.
class QEL_RECORDING_API FieldValueProvider {
public:
    // Prepares the conversions of the stream's type for the format: the native serializer for
    // the XCDR formats (structures, unions, sequences, arrays and value types), the JSON buffer
    // for JSON_SQLITE. Throws ServiceException.
    FieldValueProvider(const DDS_TypeCode *type, const EStorageFormat &format);
    // Virtual so that a derived provider is destroyed completely through a base pointer. The value
    // members clean up after themselves, but scratch_ is a raw pointer that no member destructor
    // frees.
    virtual ~FieldValueProvider();
    // A copy would hold the same scratch_ pointer as its source, leaving two owners of one sample.
    // Declaring this also suppresses the implicit move operations, so a provider is shared by
    // pointer, as FieldProvider does.
    FieldValueProvider(const FieldValueProvider &) = delete;
    // Assignment would also overwrite scratch_, losing the sample it pointed at, and change
    // buffers to which callers may still hold references.
    FieldValueProvider &operator=(const FieldValueProvider &) = delete;

    // Refers to the provider's own member, so the reference lasts as long as the provider.
    // FieldProvider keeps a separate format_, and the two must agree for columns and conversions
    // to match.
    const EStorageFormat &format() const { return format_; }

    // ---- samples
    // The serialized sample (encapsulation header and payload), lent without a copy; (null, 0)
    // without valid data. A pass-through sample is handed out as received when its
    // representation is the format's, else re-encoded.
    rodidave::util::LockedBuffer<unsigned char> &get_cdr_sample(const DDS_SampleInfo &info, void *sample);
    // Written out rather than generated by a macro because the value is a LockedBuffer, not a
    // vector. It is the counterpart of get_cdr_sample and expects the same layout, encapsulation
    // header first and then the payload.
    void set_cdr_sample(DDS_SampleInfo &info, void *sample, const rodidave::util::LockedBuffer<unsigned char> &value,
                        void *context);
    // The text counterpart of the serialized sample, for JSON_SQLITE, whose buffer the constructor
    // prepares.
    QEL_FVP_STRING(json_sample)

    // ---- sample info
    QEL_FVP_INT64(sampleinfo_reception_timestamp)
    QEL_FVP_INT64(sampleinfo_source_timestamp)
    QEL_FVP_INT64(sampleinfo_valid_data)
    QEL_FVP_INT64(sampleinfo_instance_state)
    QEL_FVP_BLOB(sampleinfo_instance_handle)
    QEL_FVP_INT64(sampleinfo_instance_handle_valid)
    QEL_FVP_INT64(sampleinfo_sample_state)
    QEL_FVP_INT64(sampleinfo_view_state)
    QEL_FVP_BLOB(sampleinfo_publication_handle)
    QEL_FVP_INT64(sampleinfo_disposed_generation_count)
    QEL_FVP_INT64(sampleinfo_no_writers_generation_count)
    QEL_FVP_INT64(sampleinfo_sample_rank)
    QEL_FVP_INT64(sampleinfo_generation_rank)
    QEL_FVP_INT64(sampleinfo_absolute_generation_rank)
    QEL_FVP_INT64(sampleinfo_publication_sequence_number)
    QEL_FVP_INT64(sampleinfo_reception_sequence_number)
    QEL_FVP_BLOB(sampleinfo_publication_virtual_guid)
    QEL_FVP_INT64(sampleinfo_publication_virtual_sequence_number)
    QEL_FVP_BLOB(sampleinfo_original_publication_virtual_guid)
    QEL_FVP_INT64(sampleinfo_original_publication_virtual_sequence_number)
    QEL_FVP_BLOB(sampleinfo_related_original_publication_virtual_guid)
    QEL_FVP_INT64(sampleinfo_related_original_publication_virtual_sequence_number)
    QEL_FVP_INT64(sampleinfo_flag)
    QEL_FVP_BLOB(sampleinfo_source_guid)
    QEL_FVP_BLOB(sampleinfo_related_source_guid)
    QEL_FVP_BLOB(sampleinfo_related_subscription_guid)
    QEL_FVP_BLOB(sampleinfo_topic_query_guid)

    // ---- participant data (DDS_ParticipantBuiltinTopicData)
    QEL_FVP_BLOB_GET(participant_key)
    QEL_FVP_BLOB(participant_user_data)
    QEL_FVP_STRING_GET(participant_property)
    QEL_FVP_STRING(participant_rtps_protocol_version)
    QEL_FVP_BLOB(participant_rtps_vendor_id)
    QEL_FVP_INT64(participant_dds_builtin_endpoints)
    QEL_FVP_INT64_GET(participant_available_builtin_endpoints_ext)
    QEL_FVP_STRING_GET(participant_metatraffic_unicast_locators)
    QEL_FVP_STRING_GET(participant_metatraffic_multicast_locators)
    QEL_FVP_STRING_GET(participant_default_unicast_locators)
    QEL_FVP_INT64_GET(participant_lease_duration)
    QEL_FVP_STRING(participant_product_version)
    QEL_FVP_STRING_GET(participant_partition)
    QEL_FVP_STRING(participant_participant_name)
    QEL_FVP_STRING(participant_participant_role_name)
    QEL_FVP_INT64_GET(participant_domain_id)
    QEL_FVP_STRING_GET(participant_transport_info)
    QEL_FVP_INT64_GET(participant_reachability_lease_duration)
    QEL_FVP_INT64_GET(participant_vendor_builtin_endpoints)
    QEL_FVP_INT64_GET(participant_service)
    QEL_FVP_INT64_GET(participant_partial_configuration)

    // ---- publication data (DDS_PublicationBuiltinTopicData)
    QEL_FVP_STRING(publication_topic_name)
    QEL_FVP_STRING(publication_type_name)
    QEL_FVP_BLOB(publication_type)
    QEL_FVP_BLOB_SET(publication_typecode)
    QEL_FVP_BLOB_GET(publication_key)
    QEL_FVP_BLOB_GET(publication_participant_key)
    QEL_FVP_INT64(publication_durability_kind)
    QEL_FVP_INT64(publication_durability_direct_communication)
    QEL_FVP_INT64(publication_durability_service_cleanup_delay)
    QEL_FVP_INT64(publication_durability_service_history_kind)
    QEL_FVP_INT64(publication_durability_service_history_depth)
    QEL_FVP_INT64(publication_durability_service_max_samples)
    QEL_FVP_INT64(publication_durability_service_max_instances)
    QEL_FVP_INT64(publication_durability_service_max_samples_per_instance)
    QEL_FVP_INT64(publication_deadline_period)
    QEL_FVP_INT64(publication_latency_budget_duration)
    QEL_FVP_INT64(publication_liveliness_kind)
    QEL_FVP_INT64(publication_liveliness_lease_duration)
    QEL_FVP_INT64_GET(publication_liveliness_assertions_per_lease_duration)
    QEL_FVP_INT64(publication_reliability_kind)
    QEL_FVP_INT64(publication_reliability_max_blocking_time)
    QEL_FVP_INT64(publication_reliability_acknowledgment_kind)
    QEL_FVP_INT64(publication_lifespan_duration)
    QEL_FVP_BLOB(publication_user_data)
    QEL_FVP_INT64(publication_ownership_kind)
    QEL_FVP_INT64(publication_ownership_strength)
    QEL_FVP_INT64(publication_destination_order_kind)
    QEL_FVP_INT64(publication_destination_order_scope)
    QEL_FVP_INT64(publication_destination_order_source_timestamp_tolerance)
    QEL_FVP_INT64(publication_presentation_access_scope)
    QEL_FVP_INT64(publication_presentation_coherent_access)
    QEL_FVP_INT64(publication_presentation_ordered_access)
    QEL_FVP_STRING_GET(publication_partition)
    QEL_FVP_BLOB(publication_topic_data)
    QEL_FVP_BLOB(publication_group_data)
    QEL_FVP_BLOB_GET(publication_publisher_key)
    QEL_FVP_STRING_GET(publication_property)
    QEL_FVP_STRING_GET(publication_unicast_locators)
    QEL_FVP_BLOB(publication_virtual_guid)
    QEL_FVP_INT64(publication_service)
    QEL_FVP_STRING(publication_rtps_protocol_version)
    QEL_FVP_BLOB(publication_rtps_vendor_id)
    QEL_FVP_STRING(publication_product_version)
    QEL_FVP_STRING_GET(publication_locator_filter)
    QEL_FVP_INT64(publication_disable_positive_acks)
    QEL_FVP_STRING(publication_publication_name)
    QEL_FVP_STRING(publication_publication_role_name)

    // ---- subscription data (DDS_SubscriptionBuiltinTopicData)
    QEL_FVP_STRING(subscription_topic_name)
    QEL_FVP_STRING(subscription_type_name)
    QEL_FVP_BLOB_GET(subscription_key)
    QEL_FVP_BLOB_GET(subscription_participant_key)
    QEL_FVP_INT64(subscription_durability_kind)
    QEL_FVP_INT64(subscription_durability_direct_communication)
    QEL_FVP_INT64_GET(subscription_deadline_period)
    QEL_FVP_INT64(subscription_latency_budget_duration)
    QEL_FVP_INT64(subscription_liveliness_kind)
    QEL_FVP_INT64(subscription_liveliness_lease_duration)
    QEL_FVP_INT64_GET(subscription_liveliness_assertions_per_lease_duration)
    QEL_FVP_INT64(subscription_reliability_kind)
    QEL_FVP_INT64(subscription_reliability_max_blocking_time)
    QEL_FVP_INT64(subscription_reliability_acknowledgment_kind)
    QEL_FVP_INT64(subscription_ownership_kind)
    QEL_FVP_INT64(subscription_destination_order_kind)
    QEL_FVP_INT64(subscription_destination_order_scope)
    QEL_FVP_INT64(subscription_destination_order_source_timestamp_tolerance)
    QEL_FVP_BLOB(subscription_user_data)
    QEL_FVP_INT64(subscription_time_based_filter_minimum_separation)
    QEL_FVP_INT64(subscription_presentation_access_scope)
    QEL_FVP_INT64(subscription_presentation_coherent_access)
    QEL_FVP_INT64(subscription_presentation_ordered_access)
    QEL_FVP_STRING_GET(subscription_partition)
    QEL_FVP_BLOB(subscription_topic_data)
    QEL_FVP_BLOB(subscription_group_data)
    QEL_FVP_INT64_GET(subscription_type_consistency_kind)
    QEL_FVP_BLOB_GET(subscription_subscriber_key)
    QEL_FVP_STRING_GET(subscription_property)
    QEL_FVP_STRING_GET(subscription_unicast_locators)
    QEL_FVP_STRING_GET(subscription_multicast_locators)
    QEL_FVP_STRING_GET(subscription_content_filter_property)
    QEL_FVP_BLOB(subscription_virtual_guid)
    QEL_FVP_INT64(subscription_service)
    QEL_FVP_STRING(subscription_rtps_protocol_version)
    QEL_FVP_BLOB(subscription_rtps_vendor_id)
    QEL_FVP_STRING(subscription_product_version)
    QEL_FVP_INT64(subscription_disable_positive_acks)
    QEL_FVP_STRING(subscription_subscription_name)
    QEL_FVP_STRING(subscription_subscription_role_name)

private:
    // The returned sample stays the provider's, so callers must not delete it. One object serves
    // successive samples, and its content holds only until the next decode into it.
    DDS_DynamicData *scratch_sample();

    // Kept as a member so that a returned reference outlives the getter call and the capacity can
    // be reused from row to row.
    std::vector<unsigned char> bytes_;
    // A separate object from bytes_, so filling it leaves a byte column obtained earlier intact.
    std::string text_;
    // Must stay declared before lent_: members are destroyed in reverse order, so the lent buffer
    // goes first, while its converter still exists.
    rodidave::DynamicDataConverter converter_;
    // The converter object exists whatever the format, so its presence says nothing about whether
    // it was prepared; this flag does, and it starts false.
    bool converter_set_ = false;
    // Its type belongs to the converter, and it is a member rather than a local so that lent bytes
    // can remain valid after the getter has returned.
    rodidave::DynamicDataConverter::ScopedBuffer lent_;
    // get_cdr_sample returns a reference, which needs an object that outlives the call. As the
    // bytes are lent and not copied, a pass-through sample must stay alive until the caller has
    // finished with them.
    rodidave::util::LockedBuffer<unsigned char> locked_;
    // Distinct from text_, so filling one of the two strings does not disturb a reference to the
    // other.
    std::string json_;
    // Declared after the converter and the buffers, and therefore initialised after them: their
    // initialisers must not read format_ or type_, whatever order the constructor's list shows.
    EStorageFormat format_;
    // Unlike scratch_ it has no default value, so each constructor must set it. The pointer is to
    // const, so the type cannot be changed through it.
    const DDS_TypeCode *type_;
    // A sample of the stream's type into which a pass-through sample of another representation
    // is decoded before it is encoded again; made on first need.
    DDS_DynamicData *scratch_ = nullptr;
};

#undef QEL_FVP_INT64_GET
#undef QEL_FVP_INT64_SET
#undef QEL_FVP_BLOB_GET
#undef QEL_FVP_BLOB_SET
#undef QEL_FVP_STRING_GET
#undef QEL_FVP_STRING_SET
#undef QEL_FVP_INT64
#undef QEL_FVP_BLOB
#undef QEL_FVP_STRING

}  // namespace qel::recording::storage

#endif
