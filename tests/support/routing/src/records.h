// Shared bookkeeping of the test plug-ins.
#pragma once

#include <mutex>
#include <string>

#include "testsupport/routing/test_plugins.h"

namespace vozuvi_test::detail {

// Declares the log that the test plug-ins share: each create, delete and processor call is
// appended under one mutex for later queries.
std::mutex &records_mutex();
void record_create(const char *function, const QEL_RoutingServiceProperties *properties);
void record_delete();
void record_processor_call(const std::string &call);
QEL_RoutingServiceVersion version(int major, int minor, int release);

}  // namespace vozuvi_test::detail
