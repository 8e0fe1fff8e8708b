/* Assign transformation: every input sample becomes one output sample of the output type. When
 * both types have the same name the input is first copied whole; then each assignment sets one
 * member of the output from a member of the input or from a literal text, converting between
 * member kinds. Samples are DDS_DynamicData, infos DDS_SampleInfo.
 *
 * Properties: "instance.clear_handle" (any value) gives every output info the nil instance
 * handle; every other property is one assignment, its name the output path and its value an
 * input path (first character a letter or '_') or a literal (one leading and one trailing
 * double quote removed). Errors go to the plug-in environment. */
#ifndef TOLVANE_ASSIGN_TRANSFORMATION_H
#define TOLVANE_ASSIGN_TRANSFORMATION_H

#include "basrel/plugin.h"
#include "tolvane/access_tree.h"

VESK_EXTERN_C_BEGIN

typedef QEL_RoutingServiceTransformationPlugin VOZUVIAssignTransformationPlugin;

typedef struct VOZUVIAssignTransformationFieldMapping {
    VOZUVIDynamicDataAccessTreeLeaf *outputLeaf;
    VOZUVIDynamicDataAccessTreeLeaf *inputLeaf; /* null for a literal */
    char *literal;                              /* the literal text, quotes removed */
} VOZUVIAssignTransformationFieldMapping;

typedef struct VOZUVIAssignTransformation {
    VOZUVIAssignTransformationFieldMapping **mappings; /* in the order of the properties */
    int mappingCount;
    int mappingCapacity;
    VOZUVIDynamicDataAccessTree *inputTree;
    VOZUVIDynamicDataAccessTree *outputTree;
    DDS_Boolean sameType;
    const DDS_TypeCode *inputTypeCode;
    const DDS_TypeCode *outputTypeCode;
    DDS_Boolean clearInstanceHandle; /* stays set once a configuration asked for it */
} VOZUVIAssignTransformation;

QEL_RoutingServiceTransformation VOZUVIAssignTransformationPlugin_create_transformation(
        QEL_RoutingServiceTransformationPlugin *plugin, const QEL_RoutingServiceTypeInfo *inputTypeInfo,
        const QEL_RoutingServiceTypeInfo *outputTypeInfo, const QEL_RoutingServiceProperties *properties,
        QEL_RoutingServiceEnvironment *env);

void VOZUVIAssignTransformationPlugin_delete_transformation(QEL_RoutingServiceTransformationPlugin *plugin,
                                                            QEL_RoutingServiceTransformation transformation,
                                                            QEL_RoutingServiceEnvironment *env);

/* Replaces the assignments with those of `properties`. False (error recorded) when one is not
 * valid; the assignments accepted before it stay. */
DDS_Boolean VOZUVIAssignTransformation_configure(VOZUVIAssignTransformation *self,
                                                 const QEL_RoutingServiceProperties *properties,
                                                 QEL_RoutingServiceEnvironment *env);

/* A call that records an error hands out no samples (count 0, null arrays) and frees what it
 * made. */
void VOZUVIAssignTransformation_transform(QEL_RoutingServiceTransformation transformation,
                                          QEL_RoutingServiceSample **outSamples,
                                          QEL_RoutingServiceSampleInfo **outInfos, int *outCount,
                                          const QEL_RoutingServiceSample *inSamples,
                                          const QEL_RoutingServiceSampleInfo *inInfos, int inCount,
                                          QEL_RoutingServiceEnvironment *env);

void VOZUVIAssignTransformation_return_loan(QEL_RoutingServiceTransformation transformation,
                                            QEL_RoutingServiceSample *samples, QEL_RoutingServiceSampleInfo *infos,
                                            int count, QEL_RoutingServiceEnvironment *env);

/* The update slot: VOZUVIAssignTransformation_configure. */
void VOZUVIAssignTransformation_update(QEL_RoutingServiceTransformation transformation,
                                       const QEL_RoutingServiceProperties *properties,
                                       QEL_RoutingServiceEnvironment *env);

VESK_EXTERN_C_END

#endif
