// The publisher of the collector's ingest benchmark: on <domain>, with the monitoring library's
// writer set, it announces one application (registry and snapshots of every resource), prints
// "GO", then writes data-writer periodic samples as fast as it can for <seconds> and prints
// "SENT <count> <CPU seconds the process used>". It writes through the writer set a monitored
// program's agent uses (batching writers), one periodic sample per data writer a pass, but it
// flushes only every FLUSH_PASSES passes and at the end, not after each pass as the agent does:
// the batching writers fill their packets, as `ddsperf pub` fills its own, so that both loads put
// comparable packets on the wire (an agent's pass comes once a period, and a flush per pass
// would make this load one small packet per ten samples).
//
//   kalvic_ingest_publisher <domain> <seconds> <process index>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ingest_load.hpp"
#include "vesk/dds/domain.h"
#include "vesk/dds/passthrough.h"
#include "vesk/monitoring/monitoring.h"

namespace {

constexpr int FLUSH_PASSES = 100;  // 1000 samples, some ten full packets

bool matched(DDS_DataWriter *writer)
{
    for (int i = 0; i < 3000; ++i) {
        DDS_PublicationMatchedStatus status;
        if (DDS_DataWriter_get_publication_matched_status(writer, &status) == DDS_RETCODE_OK &&
            status.current_count > 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <domain> <seconds> <process index>\n", argv[0]);
        return 2;
    }
    const int domain = std::atoi(argv[1]);
    const int seconds = std::atoi(argv[2]);
    const int process = std::atoi(argv[3]);
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipant *participant = DDS_DomainParticipantFactory_create_participant(factory, domain, nullptr, nullptr, 0);
    DDS_DataWriterQos qos = DDS_DataWriterQos_INITIALIZER;
    const bool qos_ok = participant != nullptr && QEL_Monitoring_get_default_writer_qos(participant, &qos) &&
                        DDS_PropertyQosPolicyHelper_add_property(&qos.property, DDS_DATA_WRITER_WRITE_BATCHING_PROPERTY,
                                                                 "1", DDS_BOOLEAN_FALSE) == DDS_RETCODE_OK;
    QEL_MonitoringWriterEntitiesProperty property = QEL_MonitoringWriterEntitiesProperty_INITIALIZER;
    property.event_writer_qos = &qos;
    property.periodic_writer_qos = &qos;
    property.logging_writer_qos = &qos;
    QEL_MonitoringWriterEntities *writers = qos_ok ? QEL_MonitoringWriterEntities_new(participant, &property) : nullptr;
    DDS_DataWriterQos_finalize(&qos);
    if (writers == nullptr || !QEL_MonitoringWriterEntities_enable(writers)) {
        std::fprintf(stderr, "cannot create the writer set\n");
        return 1;
    }
    DDS_DataWriter *events = QEL_MonitoringWriterEntities_get_event_writer(writers);
    DDS_DataWriter *periodic = QEL_MonitoringWriterEntities_get_periodic_writer(writers);
    if (!matched(events) || !matched(periodic)) {
        std::fprintf(stderr, "no collector matched\n");
        return 1;
    }
    const auto resources = ingestbench::resources(process);
    {
        collectortest::RegistrySample registry(resources);
        collectortest::EventSample announce(resources[0].guid, QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID);
        announce.application().resource_registry = &registry.get();
        DDS_DataWriter_write_untypedI(events, &announce.get(), &DDS_HANDLE_NIL);
        announce.application().resource_registry = nullptr;  // the registry's own
    }
    for (const auto &r : resources) {
        collectortest::EventSample snapshot(r.guid, r.class_id, true);
        collectortest::snapshot_of(snapshot, r);
        DDS_DataWriter_write_untypedI(events, &snapshot.get(), &DDS_HANDLE_NIL);
    }
    QEL_MonitoringWriterEntities_flush(writers);
    std::printf("GO\n");
    std::fflush(stdout);
    DDS_Monitoring_WriterCacheStatistics cache{0, 0, 1, 1};
    long long sent = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (int pass = 1; std::chrono::steady_clock::now() < end; ++pass) {
        for (int i = 0; i < ingestbench::WRITERS; ++i, ++sent) {
            cache.samples = sent;
            const DDS_Monitoring_Periodic sample =
                    ingestbench::writer_periodic(resources[ingestbench::FIRST_WRITER + i].guid, cache);
            DDS_DataWriter_write_untypedI(periodic, &sample, &DDS_HANDLE_NIL);
        }
        if (pass % FLUSH_PASSES == 0) QEL_MonitoringWriterEntities_flush(writers);
    }
    QEL_MonitoringWriterEntities_flush(writers);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("SENT %lld %.3f\n", sent, cpu);
    std::fflush(stdout);
    QEL_MonitoringWriterEntities_delete(writers);
    DDS_DomainParticipant_delete_contained_entities(participant);
    DDS_DomainParticipantFactory_delete_participant(factory, participant);
    return 0;
}
