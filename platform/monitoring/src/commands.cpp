// What the forwarder and the publishing agent share about commands: the metric catalogue, the
// GUID text form and the valid log levels and facilities.
#include <cstdio>

#include "monitoring_internal.h"

namespace qelmonitoring {

const MetricRecord g_metrics[] = {
#include "metric_table.inc"
};
const size_t g_metric_count = sizeof g_metrics / sizeof g_metrics[0];

std::string guid_text(const DDS_Octet *g)
{
    char b[40];
    std::snprintf(b, sizeof b, "%02X%02X%02X%02X.%02X%02X%02X%02X.%02X%02X%02X%02X.%02X%02X%02X%02X", g[0], g[1], g[2],
                  g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return b;
}

bool valid_verbosity(DDS_UnsignedLong v)
{
    // Each level holds every more severe one: 0, 1, 3, 7, ... 255.
    return v <= 0xFF && (v & (v + 1)) == 0;
}

bool valid_facility(DDS_Octet f)
{
    return f == QEL_MONITORING_FACILITY_USER || f == QEL_MONITORING_FACILITY_SECURITY_EVENT ||
           f == QEL_MONITORING_FACILITY_SERVICE || f == QEL_MONITORING_FACILITY_MIDDLEWARE;
}

}  // namespace qelmonitoring
