/* The transformation wrapper: one instance of a transformation plug-in attached to a stream
 * port. It collects the input and output type information, creates the plug-in's transformation
 * once both are known (enable), calls transform and return_loan on the data path, forwards
 * configuration updates and deletes the plug-in object at disable. For an input the input type
 * is the stream's and the output type the processor's; for an output the other way round. */
#ifndef VOZUVI_SERVICE_TRANSFORMATION_H
#define VOZUVI_SERVICE_TRANSFORMATION_H

#include "basrel/plugin.h"
#include "vozuvi/config/cfg_file_routes.h"
#include "vozuvi/service/plugin_manager.h"
#include "vozuvi/service/service_context.h"

VESK_EXTERN_C_BEGIN

typedef struct VOZUVITransformation {
    VOZUVICfgFileTransformation *configuration; /* keeps a back pointer to this object */
    QEL_RoutingServiceTransformationPlugin *plugin;
    QEL_RoutingServiceTransformation object; /* null until enabled */
    QEL_RoutingServiceTypeInfo inputType;    /* type_name is our copy */
    char *inputSourceConnection;             /* unset: any connection */
    DDS_Boolean inputTypeKnown;
    QEL_RoutingServiceTypeInfo outputType;
    char *outputSourceConnection;
    DDS_Boolean outputTypeKnown;
    QEL_RoutingServiceEnvironment environment;
    VOZUVIServiceContext *context;
} VOZUVITransformation;

/* Null (logged "transformation class object") on failure. */
VOZUVITransformation *VOZUVITransformation_new(VOZUVICfgFileTransformation *configuration,
                                               VOZUVIPluginManager *pluginManager, VOZUVIServiceContext *context);
/* Deletes the plug-in object (if any), frees the type names and clears the back pointer. */
void VOZUVITransformation_finalize(VOZUVITransformation *self);
/* Finalises and frees (null is ignored). */
void VOZUVITransformation_delete(VOZUVITransformation *self);
DDS_Boolean VOZUVITransformation_provideTypeInformation(VOZUVITransformation *self,
                                                        const QEL_RoutingServiceTypeInfo *info,
                                                        const char *sourceConnectionName,
                                                        DDS_Boolean fromConfiguration);
DDS_Boolean VOZUVITransformation_enable(VOZUVITransformation *self);
DDS_Boolean VOZUVITransformation_disable(VOZUVITransformation *self);
DDS_Boolean VOZUVITransformation_isEnabled(const VOZUVITransformation *self);
DDS_Boolean VOZUVITransformation_hasTypes(const VOZUVITransformation *self);
DDS_Boolean VOZUVITransformation_transform(VOZUVITransformation *self, QEL_RoutingServiceSample **outSamples,
                                           QEL_RoutingServiceSampleInfo **outInfos, int *outCount,
                                           const QEL_RoutingServiceSample *inSamples,
                                           const QEL_RoutingServiceSampleInfo *inInfos, int inCount);
DDS_Boolean VOZUVITransformation_returnLoan(VOZUVITransformation *self, QEL_RoutingServiceSample *samples,
                                            QEL_RoutingServiceSampleInfo *infos, int count);
/* Applies a transformation configuration update to the object of `current` (if any) and to
 * `current`; refuses changes of plug-in, types and type connections. */
DDS_Boolean VOZUVITransformation_update(VOZUVICfgFileTransformation *current,
                                        const VOZUVICfgFileTransformation *update, DDS_Boolean *changed);
/* The object whose configuration this is, or null. */
VOZUVITransformation *VOZUVITransformation_fromConfiguration(const VOZUVICfgFileTransformation *configuration);
/* The plug-in name (the configuration's). */
const char *VOZUVITransformation_getPluginName(const VOZUVITransformation *self);

VESK_EXTERN_C_END

#endif
