/* Arithmetic (batch average) transformation: adds up one long or double member of every input
 * sample and, each time a batch of `sampleBatch` samples is complete, emits one output sample
 * whose calculation member holds the batch's average. Batches run across calls.
 *
 * Properties (names compared without regard to case, a later pair overriding an earlier one):
 * "qel.routingservice.arithmetictransformation.input_field" (required),
 * "qel.routingservice.arithmetictransformation.calculation_field" (default: the input field),
 * "qel.routingservice.arithmetictransformation.sample_batch" (default 2, at least 1). */
#ifndef TOLVANE_ARITHMETIC_TRANSFORMATION_H
#define TOLVANE_ARITHMETIC_TRANSFORMATION_H

#include "basrel/plugin.h"
#include "vesk/types/typecode.h"

VESK_EXTERN_C_BEGIN

typedef QEL_RoutingServiceTransformationPlugin VOZUVIArithmeticTransformationPlugin;

typedef struct VOZUVIArithmeticTransformation {
    int sampleBatch;
    char *inputField;       /* own copy */
    char *calculationField; /* own copy */
    DDS_TCKind inputKind;   /* DDS_TK_LONG or DDS_TK_DOUBLE */
    DDS_TCKind outputKind;  /* DDS_TK_LONG or DDS_TK_DOUBLE */
    int accumulated;        /* samples added since the last average */
    double sum;             /* their sum, always finite */
    const DDS_TypeCode *outputTypeCode;
} VOZUVIArithmeticTransformation;

QEL_RoutingServiceTransformation VOZUVIArithmeticTransformationPlugin_create_transformation(
        QEL_RoutingServiceTransformationPlugin *plugin, const QEL_RoutingServiceTypeInfo *inputTypeInfo,
        const QEL_RoutingServiceTypeInfo *outputTypeInfo, const QEL_RoutingServiceProperties *properties,
        QEL_RoutingServiceEnvironment *env);

void VOZUVIArithmeticTransformationPlugin_delete_transformation(QEL_RoutingServiceTransformationPlugin *plugin,
                                                                QEL_RoutingServiceTransformation transformation,
                                                                QEL_RoutingServiceEnvironment *env);

/* Input infos are not used; the output info array is always null. A call that records an error
 * hands out no samples; the samples it added before the error stay in the running batch. */
void VOZUVIArithmeticTransformation_transform(QEL_RoutingServiceTransformation transformation,
                                              QEL_RoutingServiceSample **outSamples,
                                              QEL_RoutingServiceSampleInfo **outInfos, int *outCount,
                                              const QEL_RoutingServiceSample *inSamples,
                                              const QEL_RoutingServiceSampleInfo *inInfos, int inCount,
                                              QEL_RoutingServiceEnvironment *env);

void VOZUVIArithmeticTransformation_return_loan(QEL_RoutingServiceTransformation transformation,
                                                QEL_RoutingServiceSample *samples,
                                                QEL_RoutingServiceSampleInfo *infos, int count,
                                                QEL_RoutingServiceEnvironment *env);

VESK_EXTERN_C_END

#endif
