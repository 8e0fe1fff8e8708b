// Pass-through transformation plug-in: the output samples are the input samples.
#include <cstdlib>
#include <cstring>

#include "records.h"

namespace vozuvi_test {
namespace {

struct PassThrough {
    int live = 0;
};

// The type infos, properties and environment are ignored, so each call gives a fresh PassThrough
// whatever the configuration.
QEL_RoutingServiceTransformation create_transformation(QEL_RoutingServiceTransformationPlugin *,
                                                       const QEL_RoutingServiceTypeInfo *,
                                                       const QEL_RoutingServiceTypeInfo *,
                                                       const QEL_RoutingServiceProperties *,
                                                       QEL_RoutingServiceEnvironment *)
{
    return new PassThrough();
}

void delete_transformation(QEL_RoutingServiceTransformationPlugin *, QEL_RoutingServiceTransformation transformation,
                           QEL_RoutingServiceEnvironment *)
{
    // The cast restores the type that create_transformation allocated with new, so that delete
    // matches it.
    delete static_cast<PassThrough *>(transformation);
}

// Lends the caller two newly allocated arrays, which return_loan frees. With inCount 3, three
// samples and three infos are copied and *outCount becomes 3.
void transform(QEL_RoutingServiceTransformation, QEL_RoutingServiceSample **outSamples,
               QEL_RoutingServiceSampleInfo **outInfos, int *outCount, const QEL_RoutingServiceSample *inSamples,
               const QEL_RoutingServiceSampleInfo *inInfos, int inCount, QEL_RoutingServiceEnvironment *env)
{
    *outSamples = nullptr;
    *outInfos = nullptr;
    *outCount = 0;
    // The outputs are already null and 0 here, so an empty or negative count yields no loan and no
    // error.
    if (inCount <= 0) {
        return;
    }
    auto *samples = static_cast<QEL_RoutingServiceSample *>(calloc((size_t)inCount, sizeof(QEL_RoutingServiceSample)));
    auto *infos = static_cast<QEL_RoutingServiceSampleInfo *>(calloc((size_t)inCount, sizeof(QEL_RoutingServiceSampleInfo)));
    // One allocation may have succeeded; free accepts null, so both can be released without
    // telling which failed. The outputs stay null and 0.
    if (samples == nullptr || infos == nullptr) {
        free(samples);
        free(infos);
        QEL_RoutingServiceEnvironment_set_error(env, "out of memory");
        return;
    }
    // A bytewise copy of the elements: anything a sample points to is shared with the input, not
    // duplicated.
    std::memcpy(samples, inSamples, sizeof(QEL_RoutingServiceSample) * (size_t)inCount);
    // Without input infos, the output infos keep the zeros from calloc.
    if (inInfos != nullptr) {
        std::memcpy(infos, inInfos, sizeof(QEL_RoutingServiceSampleInfo) * (size_t)inCount);
    }
    *outSamples = samples;
    *outInfos = infos;
    *outCount = inCount;
}

// Frees only the two arrays made by transform, not what their elements point to.
void return_loan(QEL_RoutingServiceTransformation, QEL_RoutingServiceSample *samples,
                 QEL_RoutingServiceSampleInfo *infos, int, QEL_RoutingServiceEnvironment *)
{
    free(samples);
    free(infos);
}

void delete_plugin(QEL_RoutingServiceTransformationPlugin *plugin, QEL_RoutingServiceEnvironment *)
{
    detail::record_delete();
    // Pairs with the calloc in new_pass_through_transformation.
    free(plugin);
}

}  // namespace

QEL_RoutingServiceTransformationPlugin *new_pass_through_transformation()
{
    // calloc zeroes the structure, so members not assigned below stay zero.
    auto *plugin = static_cast<QEL_RoutingServiceTransformationPlugin *>(
        calloc(1, sizeof(QEL_RoutingServiceTransformationPlugin)));
    if (plugin == nullptr) {
        return nullptr;
    }
    plugin->init_number = QEL_ROUTING_SERVICE_TRANSFORMATION_PLUGIN_INIT_NUMBER;
    plugin->built_with_version = detail::version(7, 7, 0);
    plugin->plugin_version = detail::version(1, 0, 0);
    plugin->delete_plugin = delete_plugin;
    plugin->create_transformation = create_transformation;
    plugin->delete_transformation = delete_transformation;
    plugin->transform = transform;
    plugin->return_loan = return_loan;
    return plugin;
}

}  // namespace vozuvi_test

// C linkage keeps the symbol name unmangled, so it can be looked up by that name.
extern "C" void *VOZUVITestPassThroughTransformation_create(const QEL_RoutingServiceProperties *properties,
                                                            QEL_RoutingServiceEnvironment *)
{
    // Recorded before the allocation, so a create call counts even if it returns null.
    vozuvi_test::detail::record_create("VOZUVITestPassThroughTransformation_create", properties);
    return vozuvi_test::new_pass_through_transformation();
}
