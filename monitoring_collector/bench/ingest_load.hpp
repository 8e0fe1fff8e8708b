// The load of the collector's ingest benchmark, shared by the benchmark and its publisher program:
// one application with a participant, a topic, a type, a publisher with ten data writers and a
// subscriber with ten data readers, and the periodic sample of a data writer that the publisher
// writes as fast as it can.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collectortest/monitoring_samples.hpp"

namespace ingestbench {

constexpr int WRITERS = 10;
constexpr int READERS = 10;
constexpr int FIRST_WRITER = 6;  // index of the first writer in resources()

// The resources of publisher process `process`: GUIDs distinct from every other process's.
inline std::vector<collectortest::SampleResource> resources(int process)
{
    using collectortest::SampleResource;
    std::vector<SampleResource> out;
    const auto add = [&](int parent, std::uint32_t class_id, const std::string &name) {
        DDS_Monitoring_GUID_t guid = collectortest::sample_guid(static_cast<std::uint8_t>(out.size() + 1));
        guid.value[0] = static_cast<DDS_Octet>(0xA0 + process);
        out.push_back(SampleResource{guid, parent, class_id, name});
    };
    add(-1, QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID, std::string("ingest_app_").append(std::to_string(process)));
    add(0, QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID, "dp");
    add(1, QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID, "t");
    add(1, QEL_MONITORING_TYPE_RESOURCE_CLASS_ID, "type");
    add(1, QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID, "pub");
    add(1, QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID, "sub");
    // Names built by appending: GCC 12's -Wrestrict misfires on `"w" + std::to_string(i)` at -O2.
    const auto indexed = [](char prefix, int i) { return std::string(1, prefix).append(std::to_string(i)); };
    for (int i = 0; i < WRITERS; ++i) add(4, QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID, indexed('w', i));
    for (int i = 0; i < READERS; ++i) add(5, QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID, indexed('r', i));
    return out;
}

// The periodic sample of a data writer: its cache statistics (the sample points at `cache`).
inline DDS_Monitoring_Periodic writer_periodic(const DDS_Monitoring_GUID_t &writer,
                                               DDS_Monitoring_WriterCacheStatistics &cache)
{
    DDS_Monitoring_Periodic sample{};
    sample.guid = writer;
    sample.value._d = QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID;
    sample.value._u.data_writer.cache_statistics = &cache;
    return sample;
}

// The serialised size of that sample.
inline std::uint32_t periodic_size()
{
    DDS_Monitoring_WriterCacheStatistics cache{1, 2, 3, 4};
    const DDS_Monitoring_Periodic sample = writer_periodic(resources(0)[FIRST_WRITER].guid, cache);
    DDS_UnsignedLong length = 0;
    return DDS_Monitoring_PeriodicPlugin_serialize_to_cdr_buffer(nullptr, &length, &sample) ? length : 0;
}

}  // namespace ingestbench
