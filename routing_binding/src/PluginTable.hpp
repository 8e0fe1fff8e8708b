// Allocation of the engine's plug-in tables, shared by the adapter and processor bindings.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "basrel/plugin.h"
#include "vesk/cpp2/config.hpp"
#include "vesk/cpp2/core.hpp"

namespace qel::routing::detail {

// Allocates a zeroed Table stamped with the interface version it was built with and the
// plug-in's own version. The table is freed again when get_version throws.
template <typename Table, typename Plugin>
Table *allocate_plugin_table(Plugin *plugin, int32_t init_number, const char *table_name)
{
    auto *table = static_cast<Table *>(calloc(1, sizeof(Table)));
    if (table == nullptr) {
        throw qel::core::EntityCreationError(table_name);
    }
    table->init_number = init_number;
    table->built_with_version = {QEL_ROUTING_SERVICE_INTERFACE_VERSION_MAJOR, QEL_ROUTING_SERVICE_INTERFACE_VERSION_MINOR,
                                 QEL_ROUTING_SERVICE_INTERFACE_VERSION_RELEASE,
                                 QEL_ROUTING_SERVICE_INTERFACE_VERSION_REVISION};
    try {
        const qel::config::LibraryVersion version = plugin->get_version();
        table->plugin_version = {version.major_version(), version.minor_version(),
                                 static_cast<int32_t>(version.release_version()), 0};
    } catch (...) {
        free(table);
        throw;
    }
    return table;
}

}  // namespace qel::routing::detail
