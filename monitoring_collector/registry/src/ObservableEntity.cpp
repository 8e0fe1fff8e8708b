/*
 * Creates the observable entity that matches a resource's class and guards later access to it. The
 * entity is made when a resource is built for websocket use and is owned by that resource. Event
 * handlers then fetch it through entity_of, which checks presence and class before they write to
 * it, as registered_type_observable does for type events.
 */
#include "qel/monitoring/collector/service/ObservableEntity.hpp"

#include "qel/monitoring/collector/adapters/MonitoringEventParser.hpp"
#include "qel/monitoring/collector/service/ObservableEntities.hpp"
#include "qel/monitoring/collector/service/ResourceMap.hpp"
#include "qel/rodidave/ServiceException.hpp"

namespace qel::monitoring::collector {

using qel::rodidave::ServiceException;

service::ObservableEntity::~ObservableEntity() = default;

// Does not return: setters call it after a failed DDS copy, and the message names both the setter
// and the copied type.
void service::detail::throw_copy_failure(const char *setter, const char *type_name)
{
    throw ServiceException(setter, QEL_LOG_FAILED_TO_COPY_TEMPLATE, ServiceException::Format("%s with %s_copy"), setter,
                           type_name);
}

service::ObservableEntity &service::detail::entity_of(Resource &resource, const char *function, std::int32_t kind)
{
    // Empty when the resource was registered without the websocket flag.
    if (!resource.observable) {
        throw ServiceException(function, QEL_LOG_FAILURE_TEMPLATE,
                               ServiceException::Format("Resource observable not found. Inconsistency detected"));
    }
    // The event's class comes from the sample, the entity's from the resource's registration: a
    // peer can send an event of one class for a resource of another.
    if (resource.observable->entity_kind != kind) {
        throw ServiceException(function, QEL_LOG_FAILURE_TEMPLATE,
                               ServiceException::Format("Resource observable of another class. Inconsistency detected"));
    }
    return *resource.observable;
}

// The first call wins: once an identifier has been built, later octets are ignored, so repeated
// type events do not replace it.
void service::ObservableRegisteredType::type_identifier(const DDS_OctetSeq &octets)
{
    if (!type_identifier_) {
        type_identifier_ = std::make_unique<utils::TypeIdentifier>(octets);
    }
}

// Only class_id is read, so build_resource can pass a resource that is still being filled in. An
// unknown class throws instead of returning null, which stops that resource from being registered.
std::unique_ptr<service::ObservableEntity>
adapters::MonitoringEventParser::create_observable_entity(const service::Resource &resource)
{
    switch (resource.class_id) {
    case QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID:
        return std::make_unique<service::ObservableApplication>();
    case QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID:
        return std::make_unique<service::ObservableParticipant>();
    case QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID:
        return std::make_unique<service::ObservablePublisher>();
    case QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID:
        return std::make_unique<service::ObservableSubscriber>();
    case QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID:
        return std::make_unique<service::ObservableTopic>();
    case QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID:
        return std::make_unique<service::ObservableDataReader>();
    case QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID:
        return std::make_unique<service::ObservableDataWriter>();
    case QEL_MONITORING_TYPE_RESOURCE_CLASS_ID:
        return std::make_unique<service::ObservableRegisteredType>();
    default:
        throw ServiceException("create_observable_entity", QEL_LOG_FAILURE_TEMPLATE,
                               ServiceException::Format("Unknown class_id. Unable to create Observable entity"));
    }
}

void adapters::MonitoringEventParser::registered_type_observable(service::Resource &resource,
                                                                 const DDS_Monitoring_RegisteredTypeEvent &event)
{
    // Throws before anything is written if the resource has no observable or has one of another
    // class.
    auto &entity = service::detail::entity_of<service::ObservableRegisteredType>(resource, "registered_type_observable");
    // The caller checked that all five members are present.
    static const DDS_OctetSeq empty = DDS_SEQUENCE_INITIALIZER;
    // The identifier is preferred, then the v1 form, then an empty sequence. With identifier
    // length 0 and v1 length 12, the v1 octets are used. Since the setter keeps its first value,
    // even an empty choice is final for this entity.
    if (DDS_OctetSeq_get_length(event.identifier) != 0) {
        entity.type_identifier(*event.identifier);
    } else if (DDS_OctetSeq_get_length(event.identifier_v1) != 0) {
        entity.type_identifier(*event.identifier_v1);
    } else {
        entity.type_identifier(empty);
    }
    entity.registered_type_name(event.registered_type_name);
    // Both serialised forms are passed on as received, whichever one supplied the identifier
    // above.
    entity.type_identifier_serialized_v1(*event.identifier_v1);
    entity.type_identifier_serialized(*event.identifier);
}

}  // namespace qel::monitoring::collector
