/*
 * Lets callers walk the resource tree through tables of plain functions that take opaque handles.
 * A handle is a pointer to a Resource inside the ResourceMap; parents are followed by pointer,
 * while children and siblings are stored as GUIDs and looked up in the map. The telemetry and
 * websocket functions forward to the same helpers. They dereference the shared resource_map_, so
 * it has to be set before the first of them is called.
 */
#include "qel/monitoring/collector/utils/ResourceAccessorManager.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "MonitoringSupport.h"
#include "qel/monitoring/collector/Log.hpp"

namespace qel::monitoring::collector::utils {

using service::Resource;
using service::ResourceMap;

// Starts as null and is dereferenced without a check by the child, sibling and by-GUID functions.
// get_parent and get_info do not use it.
ResourceMap *ResourceAccessorManager::resource_map_ = nullptr;

namespace {

// The handle must be a Resource pointer that came from these functions or from the map; the cast
// cannot check it.
Resource *as_resource(QEL_MonitoringOpaqueResource handle)
{
    return static_cast<Resource *>(handle);
}

// The registered resource of `guid`, or null with a log line.
Resource *lookup(ResourceMap &map, const MonitoringGuid &guid)
{
    // The result points into the map entry, not to a copy, so it is valid only while that resource
    // stays registered.
    ResourceMap::Entry *entry = map.find_resource(guid);
    if (entry == nullptr) {
        const std::string text = "resource on map with guid " + guid.to_string();
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "ResourceAccessorManager", QEL_LOG_FAILED_TO_FIND_TEMPLATE, text.c_str());
        return nullptr;
    }
    return &entry->second;
}

}  // namespace

// The order of the functions has to match the fields of the accessor struct. The record is built
// once, on the first call, and the reference stays valid afterwards.
const QEL_MonitoringResourceAccessors &ResourceAccessorManager::accessors()
{
    static const QEL_MonitoringResourceAccessors record = {
        {telemetry_get_next_sibling, telemetry_get_first_child, get_parent, telemetry_get_resource_by_guid, get_info},
        {websocket_get_next_sibling, websocket_get_first_child, get_parent, websocket_get_resource_by_guid, get_info},
    };
    return record;
}

QEL_MonitoringOpaqueResource ResourceAccessorManager::get_parent(QEL_MonitoringOpaqueResource resource)
{
    return as_resource(resource)->parent;
}

// Fills name, class id and GUID. A failed GUID copy is only logged, as the function has no return
// value; name and class id are already set by then.
void ResourceAccessorManager::get_info(QEL_MonitoringOpaqueResource resource, QEL_MonitoringOpaqueResourceInfo *info)
{
    const Resource &r = *as_resource(resource);
    // Bounded copy, always terminated.
    const std::size_t n = std::min(r.name.size(), sizeof info->name - 1);
    std::memcpy(info->name, r.name.data(), n);
    info->name[n] = '\0';
    info->class_id = r.class_id;
    if (DDS_Monitoring_GUID_t_copy(&info->guid, &r.guid.native()) != 1) {
        const std::string text = "unable to copy guid with content " + r.guid.to_string();
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "get_info", QEL_LOG_FAILED_TO_COPY_TEMPLATE, text.c_str());
    }
}

// Null has two meanings: an empty children list, which is not logged, or a first GUID that is not
// registered, which is.
Resource *ResourceAccessorManager::get_first_child(ResourceMap &map, Resource &resource)
{
    if (resource.children.empty()) {
        return nullptr;
    }
    return lookup(map, resource.children.front());
}

// Steps through the parent's children by position, so sibling_position has to be the resource's
// index in that list. With three children, position 1 leads to index 2, and position 2 gives null
// as the end of the list.
Resource *ResourceAccessorManager::get_next_sibling(ResourceMap &map, Resource &resource)
{
    if (resource.parent == nullptr) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "get_next_sibling", QEL_LOG_FAILED_TO_GET_TEMPLATE,
                          "resource parent not found");
        return nullptr;
    }
    const auto &siblings = resource.parent->children;
    const std::size_t next = resource.sibling_position + 1;
    if (next >= siblings.size()) {
        return nullptr;
    }
    return lookup(map, siblings[next]);
}

Resource *ResourceAccessorManager::get_resource_by_guid(ResourceMap &map, const DDS_Octet *guid)
{
    return lookup(map, MonitoringGuid::from_octets(guid));
}

QEL_MonitoringOpaqueResource ResourceAccessorManager::telemetry_get_first_child(QEL_MonitoringOpaqueResource resource)
{
    return get_first_child(*resource_map_, *as_resource(resource));
}

QEL_MonitoringOpaqueResource ResourceAccessorManager::websocket_get_first_child(QEL_MonitoringOpaqueResource resource)
{
    return get_first_child(*resource_map_, *as_resource(resource));
}

QEL_MonitoringOpaqueResource ResourceAccessorManager::telemetry_get_next_sibling(QEL_MonitoringOpaqueResource resource)
{
    return get_next_sibling(*resource_map_, *as_resource(resource));
}

QEL_MonitoringOpaqueResource ResourceAccessorManager::websocket_get_next_sibling(QEL_MonitoringOpaqueResource resource)
{
    return get_next_sibling(*resource_map_, *as_resource(resource));
}

// The handle argument is ignored; the search covers the whole map, not the subtree of that
// resource.
QEL_MonitoringOpaqueResource ResourceAccessorManager::telemetry_get_resource_by_guid(QEL_MonitoringOpaqueResource,
                                                                                     const DDS_Octet *guid)
{
    return get_resource_by_guid(*resource_map_, guid);
}

QEL_MonitoringOpaqueResource ResourceAccessorManager::websocket_get_resource_by_guid(QEL_MonitoringOpaqueResource,
                                                                                     const DDS_Octet *guid)
{
    return get_resource_by_guid(*resource_map_, guid);
}

}  // namespace qel::monitoring::collector::utils
