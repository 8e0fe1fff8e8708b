// The two exported create functions of the library and their plug-in tables.
#include "tolvane/tolvane.h"

#include <cstdlib>

#include "tolvane/arithmetic_transformation.h"
#include "tolvane/assign_transformation.h"
#include "transformation_support.h"

namespace {

// Builds the function tables through which the routing service creates, runs and deletes the two
// transformations. Both create functions start from newTable, which allocates a zeroed table and
// fills in the init number and versions, and then store their own callbacks in it. The table lives
// until its delete_plugin slot is called, which frees it. A failed allocation is recorded in the
// environment and reaches the caller as a null result.
const QEL_RoutingServiceVersion VERSION = {QEL_ROUTING_SERVICE_INTERFACE_VERSION_MAJOR,
                                           QEL_ROUTING_SERVICE_INTERFACE_VERSION_MINOR,
                                           QEL_ROUTING_SERVICE_INTERFACE_VERSION_RELEASE,
                                           QEL_ROUTING_SERVICE_INTERFACE_VERSION_REVISION};

// A zeroed table with the init number and the versions; null (error recorded) when memory runs
// out.
QEL_RoutingServiceTransformationPlugin *newTable(QEL_RoutingServiceEnvironment *env)
{
    // calloc matters here: a slot that a create function does not set has to read as null.
    auto *table = static_cast<QEL_RoutingServiceTransformationPlugin *>(
        std::calloc(1, sizeof(QEL_RoutingServiceTransformationPlugin)));
    if (table == nullptr) {
        tolvane::fail(env, "Memory allocation error");
        return nullptr;
    }
    table->init_number = QEL_ROUTING_SERVICE_TRANSFORMATION_PLUGIN_INIT_NUMBER;
    table->built_with_version = VERSION;
    table->plugin_version = VERSION;
    return table;
}

}  // namespace

extern "C" {

QEL_RoutingServiceTransformationPlugin *QEL_RoutingServiceAssignTransformationPlugin_create(
        const QEL_RoutingServiceProperties *, QEL_RoutingServiceEnvironment *env)
{
    VOZUVIAssignTransformationPlugin *table = newTable(env);
    // On null, newTable has already recorded the error, so null is passed on without a second
    // report.
    if (table != nullptr) {
        table->delete_plugin = VOZUVIAssignTransformationPlugin_delete;
        table->create_transformation = VOZUVIAssignTransformationPlugin_create_transformation;
        table->delete_transformation = VOZUVIAssignTransformationPlugin_delete_transformation;
        table->transform = VOZUVIAssignTransformation_transform;
        table->return_loan = VOZUVIAssignTransformation_return_loan;
        table->update = VOZUVIAssignTransformation_update;
    }
    return table;
}

QEL_RoutingServiceTransformationPlugin *VOZUVIArithmeticTransformationPlugin_create(
        const QEL_RoutingServiceProperties *, QEL_RoutingServiceEnvironment *env)
{
    VOZUVIArithmeticTransformationPlugin *table = newTable(env);
    if (table != nullptr) {
        // The update slot is not set in this table and stays null from calloc, unlike in the
        // assign table.
        table->delete_plugin = VOZUVIArithmeticTransformationPlugin_delete;
        table->create_transformation = VOZUVIArithmeticTransformationPlugin_create_transformation;
        table->delete_transformation = VOZUVIArithmeticTransformationPlugin_delete_transformation;
        table->transform = VOZUVIArithmeticTransformation_transform;
        table->return_loan = VOZUVIArithmeticTransformation_return_loan;
    }
    return table;
}

void VOZUVIAssignTransformationPlugin_delete(QEL_RoutingServiceTransformationPlugin *plugin,
                                             QEL_RoutingServiceEnvironment *)
{
    // Pairs with the calloc in newTable. The create functions store only numbers and function
    // pointers in the table, so no member is released first.
    std::free(plugin);
}

void VOZUVIArithmeticTransformationPlugin_delete(QEL_RoutingServiceTransformationPlugin *plugin,
                                                 QEL_RoutingServiceEnvironment *)
{
    std::free(plugin);
}

}  // extern "C"
