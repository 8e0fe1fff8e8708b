// The callbacks through which the monitoring library's selector matcher walks the registry.
// Every handle is a `Resource *` of the registry in `resource_map_`, which the caller sets (under
// the registry lock) before it calls the matcher and holds the lock around the whole call.
#ifndef QEL_MONITORING_COLLECTOR_UTILS_RESOURCE_ACCESSOR_MANAGER_HPP
#define QEL_MONITORING_COLLECTOR_UTILS_RESOURCE_ACCESSOR_MANAGER_HPP

#include "qel/monitoring/collector/export.hpp"
#include "qel/monitoring/collector/service/ResourceMap.hpp"
#include "vesk/monitoring/monitoring.h"

namespace qel::monitoring::collector::utils {

class QEL_COLLECTOR_API ResourceAccessorManager {
public:
    static service::ResourceMap *resource_map_;

    // The record handed to the matcher: the telemetry set, then the websocket set.
    static const QEL_MonitoringResourceAccessors &accessors();

    static QEL_MonitoringOpaqueResource get_parent(QEL_MonitoringOpaqueResource resource);
    static void get_info(QEL_MonitoringOpaqueResource resource, QEL_MonitoringOpaqueResourceInfo *info);
    static QEL_MonitoringOpaqueResource telemetry_get_first_child(QEL_MonitoringOpaqueResource resource);
    static QEL_MonitoringOpaqueResource websocket_get_first_child(QEL_MonitoringOpaqueResource resource);
    static QEL_MonitoringOpaqueResource telemetry_get_next_sibling(QEL_MonitoringOpaqueResource resource);
    static QEL_MonitoringOpaqueResource websocket_get_next_sibling(QEL_MonitoringOpaqueResource resource);
    static QEL_MonitoringOpaqueResource telemetry_get_resource_by_guid(QEL_MonitoringOpaqueResource context,
                                                                       const DDS_Octet *guid);
    static QEL_MonitoringOpaqueResource websocket_get_resource_by_guid(QEL_MonitoringOpaqueResource context,
                                                                       const DDS_Octet *guid);

    static service::Resource *get_first_child(service::ResourceMap &map, service::Resource &resource);
    static service::Resource *get_next_sibling(service::ResourceMap &map, service::Resource &resource);
    static service::Resource *get_resource_by_guid(service::ResourceMap &map, const DDS_Octet *guid);
};

}  // namespace qel::monitoring::collector::utils

#endif
