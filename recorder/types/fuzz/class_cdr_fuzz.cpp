// Fuzz target: the class mapping's deserialisers meet untrusted bytes (administration bodies come
// from remote clients, monitoring contents from any service on the network). Any input gives false or a decoded sample, never a crash or a leak; a
// decoded sample serialises again and reads back equal. The first byte picks the type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "RecordingServiceMonitoringPlugin.hpp"
#include "RecordingServiceTypesPlugin.hpp"
#include "ServiceAdminPlugin.hpp"
#include "ServiceCommonPlugin.hpp"
#include "vesk/core/log.h"

namespace {

template <typename T>
void check(const char *data, size_t size)
{
    T sample;
    if (!qel::topic::interpreter::deserialize_from_cdr_buffer<T>(&sample, data, static_cast<DDS_UnsignedLong>(size))) return;
    // A sample read from bytes may still break a bound on the way out (the reader does not check
    // every bound); then both conversions fail alike.
    DDS_UnsignedLong length = 0;
    if (!qel::topic::interpreter::serialize_to_cdr_buffer<T>(nullptr, &length, &sample, DDS_AUTO_DATA_REPRESENTATION)) return;
    std::vector<char> again(length);
    if (!qel::topic::interpreter::serialize_to_cdr_buffer<T>(again.data(), &length, &sample, DDS_AUTO_DATA_REPRESENTATION))
        abort();
    T back;
    if (!qel::topic::interpreter::deserialize_from_cdr_buffer<T>(&back, again.data(), length) || !(back == sample)) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool silenced = [] {
        VESK_Config_Logger_set_verbosity(VESK_Config_Logger_get_instance(), QEL_LOG_VERBOSITY_SILENT);
        return true;
    }();
    (void)silenced;
    if (size == 0) return 0;
    const char *bytes = reinterpret_cast<const char *>(data) + 1;
    const size_t n = size - 1;
    namespace rm = QEL::RecordingService::Monitoring;
    switch (data[0] % 32) {
    case 0: check<QEL::Service::EntityState>(bytes, n); break;
    case 1: check<QEL::Service::Admin::CommandRequest>(bytes, n); break;
    case 2: check<QEL::Service::Admin::CommandReply>(bytes, n); break;
    case 3: check<QEL::Service::Monitoring::KeyedResource>(bytes, n); break;
    case 4: check<QEL::Service::Monitoring::ThreadPoolPeriodic>(bytes, n); break;
    // The recording family's administration bodies.
    case 5: check<QEL::RecordingService::TimestampHolder>(bytes, n); break;
    case 6: check<QEL::RecordingService::DebugStatus>(bytes, n); break;
    case 7: check<QEL::RecordingService::ContinueParams>(bytes, n); break;
    case 8: check<QEL::RecordingService::BreakpointParams>(bytes, n); break;
    case 9: check<QEL::RecordingService::DataTagParams>(bytes, n); break;
    // The recording family's monitoring contents.
    case 10: check<rm::ServiceConfig>(bytes, n); break;
    case 11: check<rm::ServiceEvent>(bytes, n); break;
    case 12: check<rm::ServicePeriodic>(bytes, n); break;
    case 13: check<rm::SessionConfig>(bytes, n); break;
    case 14: check<rm::SessionEvent>(bytes, n); break;
    case 15: check<rm::SessionPeriodic>(bytes, n); break;
    case 16: check<rm::TopicGroupConfig>(bytes, n); break;
    case 17: check<rm::TopicGroupEvent>(bytes, n); break;
    case 18: check<rm::TopicGroupPeriodic>(bytes, n); break;
    case 19: check<rm::TopicConfig>(bytes, n); break;
    case 20: check<rm::TopicEvent>(bytes, n); break;
    case 21: check<rm::TopicPeriodic>(bytes, n); break;
    case 22: check<rm::SqliteDatabaseConfig>(bytes, n); break;
    case 23: check<rm::SqliteDatabaseEvent>(bytes, n); break;
    case 24: check<rm::SqliteDatabasePeriodic>(bytes, n); break;
    case 25: check<rm::ParticipantInfo>(bytes, n); break;
    // The recording family's monitoring samples (any service's discriminators: another range
    // reads as no branch) and their unions.
    case 26: check<rm::Config>(bytes, n); break;
    case 27: check<rm::Event>(bytes, n); break;
    case 28: check<rm::Periodic>(bytes, n); break;
    case 29: check<rm::ConfigUnion>(bytes, n); break;
    case 30: check<rm::EventUnion>(bytes, n); break;
    default: check<rm::PeriodicUnion>(bytes, n); break;
    }
    return 0;
}
