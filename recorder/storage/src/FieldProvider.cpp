#include "qel/recording/storage/FieldProvider.hpp"

#include <cstring>

#include "qel/rodidave/ServiceException.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/dds/builtin.h"

namespace qel::recording::storage {

using rodidave::ServiceException;

namespace {

template <typename Getter, typename Setter>
void add(FieldProvider::Fields &fields, FieldValueProvider &provider, const char *name, Getter getter, Setter setter,
         bool valid_data_only = false)
{
    fields.push_back(std::make_shared<FieldModel>(name, getter, setter, provider, valid_data_only, nullptr));
}

}  // namespace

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

const rodidave::util::ComponentVersion FieldProvider_2_0::VERSION(2, 0);

FieldProvider_2_0::FieldProvider_2_0(const routing::StreamInfo &stream, const EStorageFormat &format)
    : FieldProvider(format, false,
                    new FieldValueProvider(static_cast<const DDS_TypeCode *>(stream.type_info().type_representation),
                                           format))
{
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
        if (ex == DDS_NO_EXCEPTION_CODE) keyed_ = keyed != 0;
        else if (ex == DDS_BADKIND_USER_EXCEPTION_CODE) keyed_ = false;
        else throw ServiceException("FieldProvider_2_0", QEL_LOG_ANY_FAILURE_ss, "get keyed type status for topic: ", name);
        prepare_user_type_fields(fields_, format);
    }
}

FieldProvider_2_0::~FieldProvider_2_0() = default;

void FieldProvider_2_0::prepare_leading_sampleinfo_fields(Fields &fields)
{
    add(fields, *value_provider_, "SampleInfo_reception_timestamp", &FieldValueProvider::get_sampleinfo_reception_timestamp, &FieldValueProvider::set_sampleinfo_reception_timestamp);
    add(fields, *value_provider_, "SampleInfo_source_timestamp", &FieldValueProvider::get_sampleinfo_source_timestamp, &FieldValueProvider::set_sampleinfo_source_timestamp);
    add(fields, *value_provider_, "SampleInfo_valid_data", &FieldValueProvider::get_sampleinfo_valid_data, &FieldValueProvider::set_sampleinfo_valid_data);
}

void FieldProvider_2_0::prepare_trailing_sampleinfo_fields(Fields &fields)
{
    add(fields, *value_provider_, "SampleInfo_instance_state", &FieldValueProvider::get_sampleinfo_instance_state, &FieldValueProvider::set_sampleinfo_instance_state);
    add(fields, *value_provider_, "SampleInfo_instance_handle", &FieldValueProvider::get_sampleinfo_instance_handle, &FieldValueProvider::set_sampleinfo_instance_handle);
    add(fields, *value_provider_, "SampleInfo_instance_handle_valid", &FieldValueProvider::get_sampleinfo_instance_handle_valid, &FieldValueProvider::set_sampleinfo_instance_handle_valid);
    add(fields, *value_provider_, "SampleInfo_sample_state", &FieldValueProvider::get_sampleinfo_sample_state, &FieldValueProvider::set_sampleinfo_sample_state);
    add(fields, *value_provider_, "SampleInfo_view_state", &FieldValueProvider::get_sampleinfo_view_state, &FieldValueProvider::set_sampleinfo_view_state);
    add(fields, *value_provider_, "SampleInfo_publication_handle", &FieldValueProvider::get_sampleinfo_publication_handle, &FieldValueProvider::set_sampleinfo_publication_handle);
    add(fields, *value_provider_, "SampleInfo_disposed_generation_count", &FieldValueProvider::get_sampleinfo_disposed_generation_count, &FieldValueProvider::set_sampleinfo_disposed_generation_count);
    add(fields, *value_provider_, "SampleInfo_no_writers_generation_count", &FieldValueProvider::get_sampleinfo_no_writers_generation_count, &FieldValueProvider::set_sampleinfo_no_writers_generation_count);
    add(fields, *value_provider_, "SampleInfo_sample_rank", &FieldValueProvider::get_sampleinfo_sample_rank, &FieldValueProvider::set_sampleinfo_sample_rank);
    add(fields, *value_provider_, "SampleInfo_generation_rank", &FieldValueProvider::get_sampleinfo_generation_rank, &FieldValueProvider::set_sampleinfo_generation_rank);
    add(fields, *value_provider_, "SampleInfo_absolute_generation_rank", &FieldValueProvider::get_sampleinfo_absolute_generation_rank, &FieldValueProvider::set_sampleinfo_absolute_generation_rank);
    add(fields, *value_provider_, "SampleInfo_publication_sequence_number", &FieldValueProvider::get_sampleinfo_publication_sequence_number, &FieldValueProvider::set_sampleinfo_publication_sequence_number);
    add(fields, *value_provider_, "SampleInfo_reception_sequence_number", &FieldValueProvider::get_sampleinfo_reception_sequence_number, &FieldValueProvider::set_sampleinfo_reception_sequence_number);
    add(fields, *value_provider_, "SampleInfo_publication_virtual_guid", &FieldValueProvider::get_sampleinfo_publication_virtual_guid, &FieldValueProvider::set_sampleinfo_publication_virtual_guid);
    add(fields, *value_provider_, "SampleInfo_publication_virtual_sequence_number", &FieldValueProvider::get_sampleinfo_publication_virtual_sequence_number, &FieldValueProvider::set_sampleinfo_publication_virtual_sequence_number);
    add(fields, *value_provider_, "SampleInfo_original_publication_virtual_guid", &FieldValueProvider::get_sampleinfo_original_publication_virtual_guid, &FieldValueProvider::set_sampleinfo_original_publication_virtual_guid);
    add(fields, *value_provider_, "SampleInfo_original_publication_virtual_sequence_number", &FieldValueProvider::get_sampleinfo_original_publication_virtual_sequence_number, &FieldValueProvider::set_sampleinfo_original_publication_virtual_sequence_number);
    add(fields, *value_provider_, "SampleInfo_related_original_publication_virtual_guid", &FieldValueProvider::get_sampleinfo_related_original_publication_virtual_guid, &FieldValueProvider::set_sampleinfo_related_original_publication_virtual_guid);
    add(fields, *value_provider_, "SampleInfo_related_original_publication_virtual_sequence_number", &FieldValueProvider::get_sampleinfo_related_original_publication_virtual_sequence_number, &FieldValueProvider::set_sampleinfo_related_original_publication_virtual_sequence_number);
    add(fields, *value_provider_, "SampleInfo_flag", &FieldValueProvider::get_sampleinfo_flag, &FieldValueProvider::set_sampleinfo_flag);
    add(fields, *value_provider_, "SampleInfo_source_guid", &FieldValueProvider::get_sampleinfo_source_guid, &FieldValueProvider::set_sampleinfo_source_guid);
    add(fields, *value_provider_, "SampleInfo_related_source_guid", &FieldValueProvider::get_sampleinfo_related_source_guid, &FieldValueProvider::set_sampleinfo_related_source_guid);
    add(fields, *value_provider_, "SampleInfo_related_subscription_guid", &FieldValueProvider::get_sampleinfo_related_subscription_guid, &FieldValueProvider::set_sampleinfo_related_subscription_guid);
    add(fields, *value_provider_, "SampleInfo_topic_query_guid", &FieldValueProvider::get_sampleinfo_topic_query_guid, &FieldValueProvider::set_sampleinfo_topic_query_guid);
}

void FieldProvider_2_0::prepare_user_type_fields(Fields &fields, const EStorageFormat &format)
{
    const int32_t kind = format.kind();
    if (kind != EStorageFormat::XCDR_KIND && kind != EStorageFormat::XCDR2_KIND &&
        kind != EStorageFormat::XCDR_AUTO_KIND && kind != EStorageFormat::JSON_SQLITE_KIND &&
        kind != EStorageFormat::DESERIALIZED_KIND)
        throw ServiceException("prepare_user_type_fields", QEL_LOG_ANY_s, "unsupported DB format");
    prepare_leading_sampleinfo_fields(fields);
    add(fields, *value_provider_, "SampleInfo_instance_state", &FieldValueProvider::get_sampleinfo_instance_state, &FieldValueProvider::set_sampleinfo_instance_state);
    add(fields, *value_provider_, "SampleInfo_instance_handle", &FieldValueProvider::get_sampleinfo_instance_handle, &FieldValueProvider::set_sampleinfo_instance_handle);
    add(fields, *value_provider_, "SampleInfo_instance_handle_valid", &FieldValueProvider::get_sampleinfo_instance_handle_valid, &FieldValueProvider::set_sampleinfo_instance_handle_valid);
    if (kind == EStorageFormat::JSON_SQLITE_KIND) {
        add(fields, *value_provider_, "qel_json_sample", &FieldValueProvider::get_json_sample,
            &FieldValueProvider::set_json_sample, true);
    } else if (kind != EStorageFormat::DESERIALIZED_KIND) {
        add(fields, *value_provider_, "qel_cdr_sample", &FieldValueProvider::get_cdr_sample,
            &FieldValueProvider::set_cdr_sample, true);
    }
    add(fields, *value_provider_, "SampleInfo_sample_state", &FieldValueProvider::get_sampleinfo_sample_state, &FieldValueProvider::set_sampleinfo_sample_state);
    add(fields, *value_provider_, "SampleInfo_view_state", &FieldValueProvider::get_sampleinfo_view_state, &FieldValueProvider::set_sampleinfo_view_state);
    add(fields, *value_provider_, "SampleInfo_publication_handle", &FieldValueProvider::get_sampleinfo_publication_handle, &FieldValueProvider::set_sampleinfo_publication_handle);
    add(fields, *value_provider_, "SampleInfo_disposed_generation_count", &FieldValueProvider::get_sampleinfo_disposed_generation_count, &FieldValueProvider::set_sampleinfo_disposed_generation_count);
    add(fields, *value_provider_, "SampleInfo_no_writers_generation_count", &FieldValueProvider::get_sampleinfo_no_writers_generation_count, &FieldValueProvider::set_sampleinfo_no_writers_generation_count);
    add(fields, *value_provider_, "SampleInfo_sample_rank", &FieldValueProvider::get_sampleinfo_sample_rank, &FieldValueProvider::set_sampleinfo_sample_rank);
    add(fields, *value_provider_, "SampleInfo_generation_rank", &FieldValueProvider::get_sampleinfo_generation_rank, &FieldValueProvider::set_sampleinfo_generation_rank);
    add(fields, *value_provider_, "SampleInfo_absolute_generation_rank", &FieldValueProvider::get_sampleinfo_absolute_generation_rank, &FieldValueProvider::set_sampleinfo_absolute_generation_rank);
    add(fields, *value_provider_, "SampleInfo_publication_sequence_number", &FieldValueProvider::get_sampleinfo_publication_sequence_number, &FieldValueProvider::set_sampleinfo_publication_sequence_number);
    add(fields, *value_provider_, "SampleInfo_reception_sequence_number", &FieldValueProvider::get_sampleinfo_reception_sequence_number, &FieldValueProvider::set_sampleinfo_reception_sequence_number);
    add(fields, *value_provider_, "SampleInfo_publication_virtual_guid", &FieldValueProvider::get_sampleinfo_publication_virtual_guid, &FieldValueProvider::set_sampleinfo_publication_virtual_guid);
    add(fields, *value_provider_, "SampleInfo_publication_virtual_sequence_number", &FieldValueProvider::get_sampleinfo_publication_virtual_sequence_number, &FieldValueProvider::set_sampleinfo_publication_virtual_sequence_number);
    add(fields, *value_provider_, "SampleInfo_original_publication_virtual_guid", &FieldValueProvider::get_sampleinfo_original_publication_virtual_guid, &FieldValueProvider::set_sampleinfo_original_publication_virtual_guid);
    add(fields, *value_provider_, "SampleInfo_original_publication_virtual_sequence_number", &FieldValueProvider::get_sampleinfo_original_publication_virtual_sequence_number, &FieldValueProvider::set_sampleinfo_original_publication_virtual_sequence_number);
    add(fields, *value_provider_, "SampleInfo_related_original_publication_virtual_guid", &FieldValueProvider::get_sampleinfo_related_original_publication_virtual_guid, &FieldValueProvider::set_sampleinfo_related_original_publication_virtual_guid);
    add(fields, *value_provider_, "SampleInfo_related_original_publication_virtual_sequence_number", &FieldValueProvider::get_sampleinfo_related_original_publication_virtual_sequence_number, &FieldValueProvider::set_sampleinfo_related_original_publication_virtual_sequence_number);
    add(fields, *value_provider_, "SampleInfo_flag", &FieldValueProvider::get_sampleinfo_flag, &FieldValueProvider::set_sampleinfo_flag);
    add(fields, *value_provider_, "SampleInfo_source_guid", &FieldValueProvider::get_sampleinfo_source_guid, &FieldValueProvider::set_sampleinfo_source_guid);
    add(fields, *value_provider_, "SampleInfo_related_source_guid", &FieldValueProvider::get_sampleinfo_related_source_guid, &FieldValueProvider::set_sampleinfo_related_source_guid);
    add(fields, *value_provider_, "SampleInfo_related_subscription_guid", &FieldValueProvider::get_sampleinfo_related_subscription_guid, &FieldValueProvider::set_sampleinfo_related_subscription_guid);
    add(fields, *value_provider_, "SampleInfo_topic_query_guid", &FieldValueProvider::get_sampleinfo_topic_query_guid, &FieldValueProvider::set_sampleinfo_topic_query_guid);
}

void FieldProvider_2_0::prepare_participant_fields(Fields &fields)
{
    prepare_leading_sampleinfo_fields(fields);
    add(fields, *value_provider_, "ParticipantData_key", &FieldValueProvider::get_participant_key, FieldModel::BlobSetter(nullptr));
    add(fields, *value_provider_, "ParticipantData_user_data", &FieldValueProvider::get_participant_user_data, FieldModel::BlobSetter(nullptr));
    add(fields, *value_provider_, "ParticipantData_property", &FieldValueProvider::get_participant_property, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "ParticipantData_rtps_protocol_version", &FieldValueProvider::get_participant_rtps_protocol_version, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "ParticipantData_rtps_vendor_id", &FieldValueProvider::get_participant_rtps_vendor_id, FieldModel::BlobSetter(nullptr));
    add(fields, *value_provider_, "ParticipantData_dds_builtin_endpoints", &FieldValueProvider::get_participant_dds_builtin_endpoints, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "ParticipantData_available_builtin_endpoints_ext", &FieldValueProvider::get_participant_available_builtin_endpoints_ext, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "ParticipantData_metatraffic_unicast_locators", &FieldValueProvider::get_participant_metatraffic_unicast_locators, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "ParticipantData_metatraffic_multicast_locators", &FieldValueProvider::get_participant_metatraffic_multicast_locators, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "ParticipantData_default_unicast_locators", &FieldValueProvider::get_participant_default_unicast_locators, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "ParticipantData_lease_duration", &FieldValueProvider::get_participant_lease_duration, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "ParticipantData_product_version", &FieldValueProvider::get_participant_product_version, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "ParticipantData_partition", &FieldValueProvider::get_participant_partition, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "ParticipantData_participant_name", &FieldValueProvider::get_participant_participant_name, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "ParticipantData_participant_role_name", &FieldValueProvider::get_participant_participant_role_name, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "ParticipantData_domain_id", &FieldValueProvider::get_participant_domain_id, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "ParticipantData_transport_info", &FieldValueProvider::get_participant_transport_info, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "ParticipantData_reachability_lease_duration", &FieldValueProvider::get_participant_reachability_lease_duration, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "ParticipantData_vendor_builtin_endpoints", &FieldValueProvider::get_participant_vendor_builtin_endpoints, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "ParticipantData_service", &FieldValueProvider::get_participant_service, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "ParticipantData_partial_configuration", &FieldValueProvider::get_participant_partial_configuration, FieldModel::Int64Setter(nullptr));
    prepare_trailing_sampleinfo_fields(fields);
}

void FieldProvider_2_0::prepare_publication_fields(Fields &fields)
{
    prepare_leading_sampleinfo_fields(fields);
    add(fields, *value_provider_, "PublicationData_topic_name", &FieldValueProvider::get_publication_topic_name, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "PublicationData_type_name", &FieldValueProvider::get_publication_type_name, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "PublicationData_type", &FieldValueProvider::get_publication_type, FieldModel::BlobSetter(nullptr));
    add(fields, *value_provider_, "PublicationData_key", &FieldValueProvider::get_publication_key, FieldModel::BlobSetter(nullptr));
    add(fields, *value_provider_, "PublicationData_participant_key", &FieldValueProvider::get_publication_participant_key, FieldModel::BlobSetter(nullptr));
    add(fields, *value_provider_, "PublicationData_durability_kind", &FieldValueProvider::get_publication_durability_kind, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_durability_direct_communication", &FieldValueProvider::get_publication_durability_direct_communication, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_durability_service_cleanup_delay", &FieldValueProvider::get_publication_durability_service_cleanup_delay, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_durability_service_history_kind", &FieldValueProvider::get_publication_durability_service_history_kind, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_durability_service_history_depth", &FieldValueProvider::get_publication_durability_service_history_depth, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_durability_service_max_samples", &FieldValueProvider::get_publication_durability_service_max_samples, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_durability_service_max_instances", &FieldValueProvider::get_publication_durability_service_max_instances, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_durability_service_max_samples_per_instance", &FieldValueProvider::get_publication_durability_service_max_samples_per_instance, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_deadline_period", &FieldValueProvider::get_publication_deadline_period, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_latency_budget_duration", &FieldValueProvider::get_publication_latency_budget_duration, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_liveliness_kind", &FieldValueProvider::get_publication_liveliness_kind, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_liveliness_lease_duration", &FieldValueProvider::get_publication_liveliness_lease_duration, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_liveliness_assertions_per_lease_duration", &FieldValueProvider::get_publication_liveliness_assertions_per_lease_duration, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_reliability_kind", &FieldValueProvider::get_publication_reliability_kind, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_reliability_max_blocking_time", &FieldValueProvider::get_publication_reliability_max_blocking_time, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_reliability_acknowledgment_kind", &FieldValueProvider::get_publication_reliability_acknowledgment_kind, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_lifespan_duration", &FieldValueProvider::get_publication_lifespan_duration, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_user_data", &FieldValueProvider::get_publication_user_data, FieldModel::BlobSetter(nullptr));
    add(fields, *value_provider_, "PublicationData_ownership_kind", &FieldValueProvider::get_publication_ownership_kind, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_ownership_strength", &FieldValueProvider::get_publication_ownership_strength, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_destination_order_kind", &FieldValueProvider::get_publication_destination_order_kind, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_destination_order_scope", &FieldValueProvider::get_publication_destination_order_scope, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_destination_order_source_timestamp_tolerance", &FieldValueProvider::get_publication_destination_order_source_timestamp_tolerance, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_presentation_access_scope", &FieldValueProvider::get_publication_presentation_access_scope, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_presentation_coherent_access", &FieldValueProvider::get_publication_presentation_coherent_access, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_presentation_ordered_access", &FieldValueProvider::get_publication_presentation_ordered_access, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_partition", &FieldValueProvider::get_publication_partition, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "PublicationData_topic_data", &FieldValueProvider::get_publication_topic_data, FieldModel::BlobSetter(nullptr));
    add(fields, *value_provider_, "PublicationData_group_data", &FieldValueProvider::get_publication_group_data, FieldModel::BlobSetter(nullptr));
    add(fields, *value_provider_, "PublicationData_publisher_key", &FieldValueProvider::get_publication_publisher_key, FieldModel::BlobSetter(nullptr));
    add(fields, *value_provider_, "PublicationData_property", &FieldValueProvider::get_publication_property, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "PublicationData_unicast_locators", &FieldValueProvider::get_publication_unicast_locators, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "PublicationData_virtual_guid", &FieldValueProvider::get_publication_virtual_guid, FieldModel::BlobSetter(nullptr));
    add(fields, *value_provider_, "PublicationData_service", &FieldValueProvider::get_publication_service, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_rtps_protocol_version", &FieldValueProvider::get_publication_rtps_protocol_version, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "PublicationData_rtps_vendor_id", &FieldValueProvider::get_publication_rtps_vendor_id, FieldModel::BlobSetter(nullptr));
    add(fields, *value_provider_, "PublicationData_product_version", &FieldValueProvider::get_publication_product_version, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "PublicationData_locator_filter", &FieldValueProvider::get_publication_locator_filter, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "PublicationData_disable_positive_acks", &FieldValueProvider::get_publication_disable_positive_acks, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "PublicationData_publication_name", &FieldValueProvider::get_publication_publication_name, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "PublicationData_publication_role_name", &FieldValueProvider::get_publication_publication_role_name, FieldModel::StringSetter(nullptr));
    prepare_trailing_sampleinfo_fields(fields);
}

void FieldProvider_2_0::prepare_subscription_fields(Fields &fields)
{
    prepare_leading_sampleinfo_fields(fields);
    add(fields, *value_provider_, "SubscriptionData_topic_name", &FieldValueProvider::get_subscription_topic_name, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_type_name", &FieldValueProvider::get_subscription_type_name, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_key", &FieldValueProvider::get_subscription_key, FieldModel::BlobSetter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_participant_key", &FieldValueProvider::get_subscription_participant_key, FieldModel::BlobSetter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_durability_kind", &FieldValueProvider::get_subscription_durability_kind, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_durability_direct_communication", &FieldValueProvider::get_subscription_durability_direct_communication, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_deadline_period", &FieldValueProvider::get_subscription_deadline_period, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_latency_budget_duration", &FieldValueProvider::get_subscription_latency_budget_duration, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_liveliness_kind", &FieldValueProvider::get_subscription_liveliness_kind, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_liveliness_lease_duration", &FieldValueProvider::get_subscription_liveliness_lease_duration, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_liveliness_assertions_per_lease_duration", &FieldValueProvider::get_subscription_liveliness_assertions_per_lease_duration, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_reliability_kind", &FieldValueProvider::get_subscription_reliability_kind, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_reliability_max_blocking_time", &FieldValueProvider::get_subscription_reliability_max_blocking_time, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_reliability_acknowledgment_kind", &FieldValueProvider::get_subscription_reliability_acknowledgment_kind, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_ownership_kind", &FieldValueProvider::get_subscription_ownership_kind, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_destination_order_kind", &FieldValueProvider::get_subscription_destination_order_kind, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_destination_order_scope", &FieldValueProvider::get_subscription_destination_order_scope, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_destination_order_source_timestamp_tolerance", &FieldValueProvider::get_subscription_destination_order_source_timestamp_tolerance, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_user_data", &FieldValueProvider::get_subscription_user_data, FieldModel::BlobSetter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_time_based_filter_minimum_separation", &FieldValueProvider::get_subscription_time_based_filter_minimum_separation, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_presentation_access_scope", &FieldValueProvider::get_subscription_presentation_access_scope, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_presentation_coherent_access", &FieldValueProvider::get_subscription_presentation_coherent_access, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_presentation_ordered_access", &FieldValueProvider::get_subscription_presentation_ordered_access, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_partition", &FieldValueProvider::get_subscription_partition, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_topic_data", &FieldValueProvider::get_subscription_topic_data, FieldModel::BlobSetter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_group_data", &FieldValueProvider::get_subscription_group_data, FieldModel::BlobSetter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_type_consistency_kind", &FieldValueProvider::get_subscription_type_consistency_kind, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_subscriber_key", &FieldValueProvider::get_subscription_subscriber_key, FieldModel::BlobSetter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_property", &FieldValueProvider::get_subscription_property, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_unicast_locators", &FieldValueProvider::get_subscription_unicast_locators, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_multicast_locators", &FieldValueProvider::get_subscription_multicast_locators, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_content_filter_property", &FieldValueProvider::get_subscription_content_filter_property, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_virtual_guid", &FieldValueProvider::get_subscription_virtual_guid, FieldModel::BlobSetter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_service", &FieldValueProvider::get_subscription_service, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_rtps_protocol_version", &FieldValueProvider::get_subscription_rtps_protocol_version, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_rtps_vendor_id", &FieldValueProvider::get_subscription_rtps_vendor_id, FieldModel::BlobSetter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_product_version", &FieldValueProvider::get_subscription_product_version, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_disable_positive_acks", &FieldValueProvider::get_subscription_disable_positive_acks, FieldModel::Int64Setter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_subscription_name", &FieldValueProvider::get_subscription_subscription_name, FieldModel::StringSetter(nullptr));
    add(fields, *value_provider_, "SubscriptionData_subscription_role_name", &FieldValueProvider::get_subscription_subscription_role_name, FieldModel::StringSetter(nullptr));
    prepare_trailing_sampleinfo_fields(fields);
}

FieldProviderFactory::FieldProviderFactory() : VersionableComponent("Field Provider component", FieldProvider_2_0::VERSION) {}

FieldProviderFactory::~FieldProviderFactory() = default;

FieldProvider *FieldProviderFactory::create(const routing::StreamInfo &stream, const EStorageFormat &format) const
{
    return new FieldProvider_2_0(stream, format);
}

FieldProvider *FieldProviderFactory::create(const rodidave::util::ComponentVersion &stored,
                                            const routing::StreamInfo &stream, const EStorageFormat &format) const
{
    verify_version(stored);
    return create(stream, format);
}

}  // namespace qel::recording::storage
