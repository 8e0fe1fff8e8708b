/* The transformation plug-in library (libtolvane): the routing engine opens it through the `dll`
 * of a `transformation_plugin` element and calls the function its `create_function` names.
 *
 *   QEL_RoutingServiceAssignTransformationPlugin_create    the assign transformation
 *   VOZUVIArithmeticTransformationPlugin_create            the batch average
 *
 * Each returns a transformation plug-in table (init number 9876543, versions 7.7.0.0), or null
 * with "Memory allocation error" in the environment. The property list is not used. */
#ifndef TOLVANE_TOLVANE_H
#define TOLVANE_TOLVANE_H

#include "basrel/plugin.h"

#define TOLVANE_API __attribute__((visibility("default")))

VESK_EXTERN_C_BEGIN

TOLVANE_API QEL_RoutingServiceTransformationPlugin *QEL_RoutingServiceAssignTransformationPlugin_create(
        const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env);

TOLVANE_API QEL_RoutingServiceTransformationPlugin *VOZUVIArithmeticTransformationPlugin_create(
        const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env);

/* The delete slots of the two tables: free the record. */
void VOZUVIAssignTransformationPlugin_delete(QEL_RoutingServiceTransformationPlugin *plugin,
                                             QEL_RoutingServiceEnvironment *env);
void VOZUVIArithmeticTransformationPlugin_delete(QEL_RoutingServiceTransformationPlugin *plugin,
                                                 QEL_RoutingServiceEnvironment *env);

VESK_EXTERN_C_END

#endif
