// The monitoring settings of a recording tool run.
#ifndef QEL_RECORDING_MONITORING_MONITORING_PROPERTY_HPP
#define QEL_RECORDING_MONITORING_MONITORING_PROPERTY_HPP

#include "vesk/cpp2/core.hpp"

namespace qel::recording::monitoring {

// Off by default; statistics are sampled every second and the status is published every five.
struct MonitoringProperty {
    bool enabled = false;
    dds::core::Duration statistics_sampling_period = dds::core::Duration(1);
    dds::core::Duration status_publication_period = dds::core::Duration(5);
};

}  // namespace qel::recording::monitoring

#endif
