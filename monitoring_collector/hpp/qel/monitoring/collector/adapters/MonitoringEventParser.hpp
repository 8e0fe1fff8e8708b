// Turns the monitored applications' event samples into changes of the resource registry: which
// resources exist (registries and resource updates), their labels, event metrics and logging
// levels, their observable entities and the registered types.
//
// Samples come from any participant on the receiver domain: every optional member is tested
// before it is read, and a sample that lacks what an operation needs is refused (false, logged)
// without leaving the registry half changed. Operations that return false have logged why; the
// event processor drops such samples. ServiceException marks an inconsistency.
#ifndef QEL_MONITORING_COLLECTOR_ADAPTERS_MONITORING_EVENT_PARSER_HPP
#define QEL_MONITORING_COLLECTOR_ADAPTERS_MONITORING_EVENT_PARSER_HPP

#include <memory>
#include <string>
#include <unordered_set>

#include "Monitoring.h"
#include "qel/monitoring/collector/export.hpp"
#include "qel/monitoring/collector/service/ResourceMap.hpp"
#include "qel/monitoring/collector/service/TypeMap.hpp"
#include "qel/monitoring/collector/utils/MonitoringGuid.hpp"

namespace qel::monitoring::collector::adapters {

class QEL_COLLECTOR_API MonitoringEventParser {
public:
    using GuidSet = service::ResourceMap::GuidSet;

    // Resources.
    static void create_resource(service::ResourceMap &map, const DDS_Monitoring_Resource &element,
                                const utils::MonitoringGuid &guid, service::Resource *parent, bool websocket);
    static bool resource_update(service::ResourceMap &map, const DDS_Monitoring_ResourceUpdate &update,
                                bool websocket);
    static bool resource_registry(service::ResourceMap &map, const DDS_Monitoring_ResourceRegistry &registry,
                                  bool websocket);
    static void validate_application(service::ResourceMap &map, const utils::MonitoringGuid &application,
                                     const DDS_Monitoring_ResourceRegistry &registry, bool websocket);
    static void validate_application_recursive(service::ResourceMap &map, const utils::MonitoringGuid &guid,
                                               const GuidSet &listed);
    static void remove_resource(service::ResourceMap &map, utils::MonitoringGuid guid);

    // Event metrics, labels, logging levels and observables.
    static bool participant_metric(service::ResourceMap &map, const utils::MonitoringGuid &guid,
                                   const DDS_Monitoring_ParticipantEvent &event, DDS_Boolean snapshot, bool websocket);
    static bool topic_metric(service::ResourceMap &map, const utils::MonitoringGuid &guid,
                             const DDS_Monitoring_TopicEvent &event, DDS_Boolean snapshot, bool websocket);
    static bool writer_metric(service::ResourceMap &map, const utils::MonitoringGuid &guid,
                              const DDS_Monitoring_DataWriterEvent &event, DDS_Boolean snapshot, bool websocket);
    static bool reader_metric(service::ResourceMap &map, const utils::MonitoringGuid &guid,
                              const DDS_Monitoring_DataReaderEvent &event, DDS_Boolean snapshot, bool websocket);
    static bool publisher_metric(service::ResourceMap &map, const utils::MonitoringGuid &guid,
                                 const DDS_Monitoring_PublisherEvent &event, bool websocket);
    static bool subscriber_metric(service::ResourceMap &map, const utils::MonitoringGuid &guid,
                                  const DDS_Monitoring_SubscriberEvent &event, bool websocket);
    static bool application_metric(service::ResourceMap &map, const utils::MonitoringGuid &guid,
                                   const DDS_Monitoring_ApplicationEvent &event, const std::string &control_url,
                                   DDS_Boolean snapshot, bool websocket);
    static bool type_metric(service::ResourceMap &map, const utils::MonitoringGuid &guid, service::TypeMap &types,
                            const DDS_Monitoring_RegisteredTypeEvent &event, bool websocket);

    // Observable entities: a new entity for the resource's class (ServiceException "Unknown
    // class_id. Unable to create Observable entity" for any other class), and the update of an
    // entity from an event of its class: every member the event carries replaces the held one.
    static std::unique_ptr<service::ObservableEntity> create_observable_entity(const service::Resource &resource);
    static void application_observable(service::Resource &resource, const DDS_Monitoring_ApplicationEvent &event);
    static void participant_observable(service::Resource &resource, const DDS_Monitoring_ParticipantEvent &event);
    static void publisher_observable(service::Resource &resource, const DDS_Monitoring_PublisherEvent &event);
    static void subscriber_observable(service::Resource &resource, const DDS_Monitoring_SubscriberEvent &event);
    static void topic_observable(service::Resource &resource, const DDS_Monitoring_TopicEvent &event);
    static void reader_observable(service::Resource &resource, const DDS_Monitoring_DataReaderEvent &event);
    static void writer_observable(service::Resource &resource, const DDS_Monitoring_DataWriterEvent &event);
    static void registered_type_observable(service::Resource &resource,
                                           const DDS_Monitoring_RegisteredTypeEvent &event);
};

}  // namespace qel::monitoring::collector::adapters

#endif
