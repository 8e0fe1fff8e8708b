/*
 * Builds the list of columns for one recorded stream. The 2.0 provider compares the stream name
 * with the three discovery topics and adds either that topic's fixed columns or, for any other
 * stream, sample info around an optional payload column. Each column is a FieldModel that joins a
 * name to getter and setter members of the one FieldValueProvider owned by the base class. The
 * order of the add calls is the order of the list, and some setters depend on it. The factory
 * creates providers, checking a stored version first when one is given.
 */
#include "qel/recording/storage/FieldProvider.hpp"

#include <cstring>

#include "qel/rodidave/ServiceException.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/dds/builtin.h"

namespace qel::recording::storage {

using rodidave::ServiceException;

namespace {

// The types of getter and setter select the FieldModel constructor, and with it the kind of the
// column. The setter context is null for all columns made here, and valid_data_only is switched on
// just for the payload columns.
template <typename Getter, typename Setter>
void add(FieldProvider::Fields &fields, FieldValueProvider &provider, const char *name, Getter getter, Setter setter,
         bool valid_data_only = false)
{
    fields.push_back(std::make_shared<FieldModel>(name, getter, setter, provider, valid_data_only, nullptr));
}

}  // namespace

// One column each; builtin-topic columns have no setter.
#define SAMPLEINFO_COLUMN(field)                                                                                   \
    add(fields, *value_provider_, "SampleInfo_" #field, &FieldValueProvider::get_sampleinfo_##field,             \
        &FieldValueProvider::set_sampleinfo_##field)
// Builds names by pasting: ParticipantData, participant, key, Blob gives the column
// "ParticipantData_key" read by get_participant_key. Kind has to match what the getter returns,
// since FieldModel accepts only matching pairs; the cast gives the null setter that type. The
// column name is part of the stored layout, so renaming a field here renames its column.
#define TOPIC_COLUMN(prefix, entity, field, Kind)                                                                  \
    add(fields, *value_provider_, #prefix "_" #field, &FieldValueProvider::get_##entity##_##field,                \
        FieldModel::Kind##Setter(nullptr))

// Takes ownership of the raw provider pointer, so the caller must not delete it. The field list
// starts empty and is filled by the derived class.
FieldProvider::FieldProvider(const EStorageFormat &format, bool keyed, FieldValueProvider *provider)
    : format_(format), keyed_(keyed)
{
    try {
        value_provider_.reset(provider);
    } catch (...) {
        delete provider;
        throw;
    }
}

FieldProvider::~FieldProvider() = default;

// The version that goes with the column set below; the factory hands it to its version check, so a
// change to names or order of columns concerns this number too.
const rodidave::util::ComponentVersion FieldProvider_2_0::VERSION(2, 0);

// The base is built first, with a value provider for the stream's type and a provisional keyed
// status of false. The discovery branches leave that status alone, and just the user-type branch
// asks the type for it. The value provider must exist before fields are added, since each add call
// passes a reference to it.
FieldProvider_2_0::FieldProvider_2_0(const routing::StreamInfo &stream, const EStorageFormat &format)
    : FieldProvider(format, false,
                    new FieldValueProvider(static_cast<const DDS_TypeCode *>(stream.type_info().type_representation),
                                           format))
{
    // A stream without a name is compared as "" and so takes the user-type branch instead of
    // handing a null pointer to strcmp.
    const char *name = stream.stream_name() ? stream.stream_name() : "";
    if (strcmp(name, DDS_PARTICIPANT_TOPIC_NAME) == 0) {
        prepare_participant_fields(fields_);
    } else if (strcmp(name, DDS_PUBLICATION_TOPIC_NAME) == 0) {
        prepare_publication_fields(fields_);
    } else if (strcmp(name, DDS_SUBSCRIPTION_TOPIC_NAME) == 0) {
        prepare_subscription_fields(fields_);
    } else {
        const auto *type = static_cast<const DDS_TypeCode *>(stream.type_info().type_representation);
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        const DDS_Boolean keyed = DDS_TypeCode_is_keyed(type, &ex);
        // A "bad kind" answer means that this kind of type has no notion of keys, which is an
        // ordinary unkeyed type here. Other exceptions mean the type could not be examined, and
        // construction fails.
        if (ex == DDS_NO_EXCEPTION_CODE) keyed_ = keyed != 0;
        else if (ex == DDS_BADKIND_USER_EXCEPTION_CODE) keyed_ = false;
        else throw ServiceException("FieldProvider_2_0", QEL_LOG_ANY_FAILURE_ss, "get keyed type status for topic: ", name);
        prepare_user_type_fields(fields_, format);
    }
}

FieldProvider_2_0::~FieldProvider_2_0() = default;

// These three columns open each table. valid_data has to stay ahead of the payload column: the
// payload setters look at info.valid_data and do nothing when it is zero, so it must already be
// restored when fields are applied in list order.
void FieldProvider_2_0::prepare_leading_sampleinfo_fields(Fields &fields)
{
    SAMPLEINFO_COLUMN(reception_timestamp);
    SAMPLEINFO_COLUMN(source_timestamp);
    SAMPLEINFO_COLUMN(valid_data);
}

// The handle must come before its validity column. Setting the handle's bytes recomputes its
// validity from them, and instance_handle_valid then overrides the result with the stored flag; in
// reverse order the stored flag would be lost.
void FieldProvider_2_0::prepare_instance_fields(Fields &fields)
{
    SAMPLEINFO_COLUMN(instance_state);
    SAMPLEINFO_COLUMN(instance_handle);
    SAMPLEINFO_COLUMN(instance_handle_valid);
}

// The remaining sample info, placed behind the payload in user tables. None of these setters reads
// a value restored by another, so their order matters for the layout alone.
void FieldProvider_2_0::prepare_after_sample_fields(Fields &fields)
{
    SAMPLEINFO_COLUMN(sample_state);
    SAMPLEINFO_COLUMN(view_state);
    SAMPLEINFO_COLUMN(publication_handle);
    SAMPLEINFO_COLUMN(disposed_generation_count);
    SAMPLEINFO_COLUMN(no_writers_generation_count);
    SAMPLEINFO_COLUMN(sample_rank);
    SAMPLEINFO_COLUMN(generation_rank);
    SAMPLEINFO_COLUMN(absolute_generation_rank);
    SAMPLEINFO_COLUMN(publication_sequence_number);
    SAMPLEINFO_COLUMN(reception_sequence_number);
    SAMPLEINFO_COLUMN(publication_virtual_guid);
    SAMPLEINFO_COLUMN(publication_virtual_sequence_number);
    SAMPLEINFO_COLUMN(original_publication_virtual_guid);
    SAMPLEINFO_COLUMN(original_publication_virtual_sequence_number);
    SAMPLEINFO_COLUMN(related_original_publication_virtual_guid);
    SAMPLEINFO_COLUMN(related_original_publication_virtual_sequence_number);
    SAMPLEINFO_COLUMN(flag);
    SAMPLEINFO_COLUMN(source_guid);
    SAMPLEINFO_COLUMN(related_source_guid);
    SAMPLEINFO_COLUMN(related_subscription_guid);
    SAMPLEINFO_COLUMN(topic_query_guid);
}

// Discovery tables have no payload column between the two groups, so they use both in one go,
// after their topic columns.
void FieldProvider_2_0::prepare_trailing_sampleinfo_fields(Fields &fields)
{
    prepare_instance_fields(fields);
    prepare_after_sample_fields(fields);
}

// Lays out a user table as leading info, instance, payload, remaining info. The payload is JSON
// text, a CDR blob or, for DESERIALIZED_KIND, no column at all.
void FieldProvider_2_0::prepare_user_type_fields(Fields &fields, const EStorageFormat &format)
{
    const int32_t kind = format.kind();
    // Checked before anything is added, so an unknown format throws with the field list still
    // untouched.
    if (kind != EStorageFormat::XCDR_KIND && kind != EStorageFormat::XCDR2_KIND &&
        kind != EStorageFormat::XCDR_AUTO_KIND && kind != EStorageFormat::JSON_SQLITE_KIND &&
        kind != EStorageFormat::DESERIALIZED_KIND)
        throw ServiceException("prepare_user_type_fields", QEL_LOG_ANY_s, "unsupported DB format");
    prepare_leading_sampleinfo_fields(fields);
    prepare_instance_fields(fields);
    // Both payload columns are marked valid_data_only, as a sample without valid data has no
    // content to store. Their getters and setters also test the flag themselves: the getters
    // return an empty value and the setters leave the sample alone.
    if (kind == EStorageFormat::JSON_SQLITE_KIND) {
        add(fields, *value_provider_, "qel_json_sample", &FieldValueProvider::get_json_sample,
            &FieldValueProvider::set_json_sample, true);
    } else if (kind != EStorageFormat::DESERIALIZED_KIND) {
        // The three XCDR kinds share one column name. Which representation the bytes have is
        // settled in get_cdr_sample, from the same format, and not in the layout.
        add(fields, *value_provider_, "qel_cdr_sample", &FieldValueProvider::get_cdr_sample,
            &FieldValueProvider::set_cdr_sample, true);
    }
    prepare_after_sample_fields(fields);
}

// Column list for the participant discovery topic. Structured members are flattened: lists become
// delimited text, durations become nanoseconds in an integer, and keys become 16-byte blobs.
void FieldProvider_2_0::prepare_participant_fields(Fields &fields)
{
    prepare_leading_sampleinfo_fields(fields);
    TOPIC_COLUMN(ParticipantData, participant, key, Blob);
    TOPIC_COLUMN(ParticipantData, participant, user_data, Blob);
    // Stored as one text with a record for each property, made of name, value and propagate flag,
    // not as a separate table.
    TOPIC_COLUMN(ParticipantData, participant, property, String);
    TOPIC_COLUMN(ParticipantData, participant, rtps_protocol_version, String);
    // A blob of exactly two bytes.
    TOPIC_COLUMN(ParticipantData, participant, rtps_vendor_id, Blob);
    TOPIC_COLUMN(ParticipantData, participant, dds_builtin_endpoints, Int64);
    TOPIC_COLUMN(ParticipantData, participant, available_builtin_endpoints_ext, Int64);
    TOPIC_COLUMN(ParticipantData, participant, metatraffic_unicast_locators, String);
    TOPIC_COLUMN(ParticipantData, participant, metatraffic_multicast_locators, String);
    TOPIC_COLUMN(ParticipantData, participant, default_unicast_locators, String);
    // Nanoseconds. The infinite duration is stored as an ordinary large number and not as a null.
    TOPIC_COLUMN(ParticipantData, participant, lease_duration, Int64);
    TOPIC_COLUMN(ParticipantData, participant, product_version, String);
    TOPIC_COLUMN(ParticipantData, participant, partition, String);
    TOPIC_COLUMN(ParticipantData, participant, participant_name, String);
    TOPIC_COLUMN(ParticipantData, participant, participant_role_name, String);
    TOPIC_COLUMN(ParticipantData, participant, domain_id, Int64);
    // Text holding the class id and the maximum message size of each transport.
    TOPIC_COLUMN(ParticipantData, participant, transport_info, String);
    TOPIC_COLUMN(ParticipantData, participant, reachability_lease_duration, Int64);
    TOPIC_COLUMN(ParticipantData, participant, vendor_builtin_endpoints, Int64);
    TOPIC_COLUMN(ParticipantData, participant, service, Int64);
    TOPIC_COLUMN(ParticipantData, participant, partial_configuration, Int64);
    prepare_trailing_sampleinfo_fields(fields);
}

// Column list for the publication discovery topic. It is the one discovery table with a type
// column, and it carries the durability-service, lifespan and ownership-strength settings, which
// the subscription list lacks.
void FieldProvider_2_0::prepare_publication_fields(Fields &fields)
{
    prepare_leading_sampleinfo_fields(fields);
    TOPIC_COLUMN(PublicationData, publication, topic_name, String);
    TOPIC_COLUMN(PublicationData, publication, type_name, String);
    // The serialized type object. Its getter converts from a type code when the record has no type
    // object, and throws if conversion or serialization fails; with neither present the blob is
    // empty.
    TOPIC_COLUMN(PublicationData, publication, type, Blob);
    TOPIC_COLUMN(PublicationData, publication, key, Blob);
    TOPIC_COLUMN(PublicationData, publication, participant_key, Blob);
    // Policy kinds are stored as the number of the enumerator, not as its name.
    TOPIC_COLUMN(PublicationData, publication, durability_kind, Int64);
    TOPIC_COLUMN(PublicationData, publication, durability_direct_communication, Int64);
    TOPIC_COLUMN(PublicationData, publication, durability_service_cleanup_delay, Int64);
    TOPIC_COLUMN(PublicationData, publication, durability_service_history_kind, Int64);
    TOPIC_COLUMN(PublicationData, publication, durability_service_history_depth, Int64);
    TOPIC_COLUMN(PublicationData, publication, durability_service_max_samples, Int64);
    TOPIC_COLUMN(PublicationData, publication, durability_service_max_instances, Int64);
    TOPIC_COLUMN(PublicationData, publication, durability_service_max_samples_per_instance, Int64);
    // Periods and durations in this table are nanoseconds, like the participant's lease.
    TOPIC_COLUMN(PublicationData, publication, deadline_period, Int64);
    TOPIC_COLUMN(PublicationData, publication, latency_budget_duration, Int64);
    TOPIC_COLUMN(PublicationData, publication, liveliness_kind, Int64);
    TOPIC_COLUMN(PublicationData, publication, liveliness_lease_duration, Int64);
    TOPIC_COLUMN(PublicationData, publication, liveliness_assertions_per_lease_duration, Int64);
    TOPIC_COLUMN(PublicationData, publication, reliability_kind, Int64);
    TOPIC_COLUMN(PublicationData, publication, reliability_max_blocking_time, Int64);
    TOPIC_COLUMN(PublicationData, publication, reliability_acknowledgment_kind, Int64);
    TOPIC_COLUMN(PublicationData, publication, lifespan_duration, Int64);
    TOPIC_COLUMN(PublicationData, publication, user_data, Blob);
    TOPIC_COLUMN(PublicationData, publication, ownership_kind, Int64);
    TOPIC_COLUMN(PublicationData, publication, ownership_strength, Int64);
    TOPIC_COLUMN(PublicationData, publication, destination_order_kind, Int64);
    TOPIC_COLUMN(PublicationData, publication, destination_order_scope, Int64);
    TOPIC_COLUMN(PublicationData, publication, destination_order_source_timestamp_tolerance, Int64);
    TOPIC_COLUMN(PublicationData, publication, presentation_access_scope, Int64);
    TOPIC_COLUMN(PublicationData, publication, presentation_coherent_access, Int64);
    TOPIC_COLUMN(PublicationData, publication, presentation_ordered_access, Int64);
    // Partition names are joined by a separator character, so no partitions and a single empty
    // name both give empty text.
    TOPIC_COLUMN(PublicationData, publication, partition, String);
    TOPIC_COLUMN(PublicationData, publication, topic_data, Blob);
    TOPIC_COLUMN(PublicationData, publication, group_data, Blob);
    TOPIC_COLUMN(PublicationData, publication, publisher_key, Blob);
    TOPIC_COLUMN(PublicationData, publication, property, String);
    TOPIC_COLUMN(PublicationData, publication, unicast_locators, String);
    TOPIC_COLUMN(PublicationData, publication, virtual_guid, Blob);
    TOPIC_COLUMN(PublicationData, publication, service, Int64);
    TOPIC_COLUMN(PublicationData, publication, rtps_protocol_version, String);
    TOPIC_COLUMN(PublicationData, publication, rtps_vendor_id, Blob);
    TOPIC_COLUMN(PublicationData, publication, product_version, String);
    // Nested text, empty when the policy has no filter name.
    TOPIC_COLUMN(PublicationData, publication, locator_filter, String);
    TOPIC_COLUMN(PublicationData, publication, disable_positive_acks, Int64);
    TOPIC_COLUMN(PublicationData, publication, publication_name, String);
    TOPIC_COLUMN(PublicationData, publication, publication_role_name, String);
    prepare_trailing_sampleinfo_fields(fields);
}

// Column list for the subscription discovery topic. It shares many columns with publications but
// in its own order, so the two lists cannot be merged without changing a table's layout.
void FieldProvider_2_0::prepare_subscription_fields(Fields &fields)
{
    prepare_leading_sampleinfo_fields(fields);
    TOPIC_COLUMN(SubscriptionData, subscription, topic_name, String);
    TOPIC_COLUMN(SubscriptionData, subscription, type_name, String);
    TOPIC_COLUMN(SubscriptionData, subscription, key, Blob);
    TOPIC_COLUMN(SubscriptionData, subscription, participant_key, Blob);
    TOPIC_COLUMN(SubscriptionData, subscription, durability_kind, Int64);
    TOPIC_COLUMN(SubscriptionData, subscription, durability_direct_communication, Int64);
    TOPIC_COLUMN(SubscriptionData, subscription, deadline_period, Int64);
    TOPIC_COLUMN(SubscriptionData, subscription, latency_budget_duration, Int64);
    TOPIC_COLUMN(SubscriptionData, subscription, liveliness_kind, Int64);
    TOPIC_COLUMN(SubscriptionData, subscription, liveliness_lease_duration, Int64);
    TOPIC_COLUMN(SubscriptionData, subscription, liveliness_assertions_per_lease_duration, Int64);
    TOPIC_COLUMN(SubscriptionData, subscription, reliability_kind, Int64);
    TOPIC_COLUMN(SubscriptionData, subscription, reliability_max_blocking_time, Int64);
    TOPIC_COLUMN(SubscriptionData, subscription, reliability_acknowledgment_kind, Int64);
    TOPIC_COLUMN(SubscriptionData, subscription, ownership_kind, Int64);
    TOPIC_COLUMN(SubscriptionData, subscription, destination_order_kind, Int64);
    TOPIC_COLUMN(SubscriptionData, subscription, destination_order_scope, Int64);
    TOPIC_COLUMN(SubscriptionData, subscription, destination_order_source_timestamp_tolerance, Int64);
    TOPIC_COLUMN(SubscriptionData, subscription, user_data, Blob);
    // Nanoseconds between samples, converted like the other durations.
    TOPIC_COLUMN(SubscriptionData, subscription, time_based_filter_minimum_separation, Int64);
    TOPIC_COLUMN(SubscriptionData, subscription, presentation_access_scope, Int64);
    TOPIC_COLUMN(SubscriptionData, subscription, presentation_coherent_access, Int64);
    TOPIC_COLUMN(SubscriptionData, subscription, presentation_ordered_access, Int64);
    TOPIC_COLUMN(SubscriptionData, subscription, partition, String);
    TOPIC_COLUMN(SubscriptionData, subscription, topic_data, Blob);
    TOPIC_COLUMN(SubscriptionData, subscription, group_data, Blob);
    TOPIC_COLUMN(SubscriptionData, subscription, type_consistency_kind, Int64);
    TOPIC_COLUMN(SubscriptionData, subscription, subscriber_key, Blob);
    TOPIC_COLUMN(SubscriptionData, subscription, property, String);
    TOPIC_COLUMN(SubscriptionData, subscription, unicast_locators, String);
    TOPIC_COLUMN(SubscriptionData, subscription, multicast_locators, String);
    // Empty unless all four names and expressions of the filter are present; otherwise a labelled
    // text that ends with the parameter list.
    TOPIC_COLUMN(SubscriptionData, subscription, content_filter_property, String);
    TOPIC_COLUMN(SubscriptionData, subscription, virtual_guid, Blob);
    TOPIC_COLUMN(SubscriptionData, subscription, service, Int64);
    TOPIC_COLUMN(SubscriptionData, subscription, rtps_protocol_version, String);
    TOPIC_COLUMN(SubscriptionData, subscription, rtps_vendor_id, Blob);
    TOPIC_COLUMN(SubscriptionData, subscription, product_version, String);
    TOPIC_COLUMN(SubscriptionData, subscription, disable_positive_acks, Int64);
    TOPIC_COLUMN(SubscriptionData, subscription, subscription_name, String);
    TOPIC_COLUMN(SubscriptionData, subscription, subscription_role_name, String);
    prepare_trailing_sampleinfo_fields(fields);
}

FieldProviderFactory::FieldProviderFactory() : VersionableComponent("Field Provider component", FieldProvider_2_0::VERSION) {}

FieldProviderFactory::~FieldProviderFactory() = default;

// Returns a newly allocated provider to which nothing else holds a pointer, so the caller has to
// take ownership. Exceptions from the constructor, such as an unsupported format, pass through.
FieldProvider *FieldProviderFactory::create(const routing::StreamInfo &stream, const EStorageFormat &format) const
{
    return new FieldProvider_2_0(stream, format);
}

// For data recorded earlier: creation is reached only if verify_version returns. The stored
// version does not choose a layout, since whatever passes the check is given the 2.0 columns.
FieldProvider *FieldProviderFactory::create(const rodidave::util::ComponentVersion &stored,
                                            const routing::StreamInfo &stream, const EStorageFormat &format) const
{
    verify_version(stored);
    return create(stream, format);
}

}  // namespace qel::recording::storage
