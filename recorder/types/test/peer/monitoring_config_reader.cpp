// A second process on the shared monitoring configuration topic: registers one service's Config
// under the shared registered name, reads the topic, and reports every sample's discriminator,
// the instances, and the type the matched writer announced.
//
//   corvane_types_monitoring_reader <domain> <recording|routing> <samples> <timeout s>
//       "recording": the recording family's class-mapped Config; "routing": the routing service's
//       procedural Config. Prints "READY" once its reader exists, one "SAMPLE <discriminator>"
//       per sample, then "SAMPLES <n> INSTANCES <m>" and "WRITER <type name>" (the name of the
//       type the writer described in discovery, "-" when it described none); exit 0 when n
//       samples arrived, 1 at the timeout.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "RecordingServiceMonitoringPlugin.hpp"
#include "RoutingServiceMonitoringSupport.h"
#include "reader_peer.hpp"
#include "vesk/dds/builtin.h"

namespace {

// The type name the writer on the configuration topic described in discovery, as the
// participant's publication reader gives it once the type is resolved; "-" when it described none.
std::string writer_type(DDS_DomainParticipant *participant, std::chrono::steady_clock::time_point deadline)
{
    DDS_DataReader *publications = DDS_Subscriber_lookup_datareader(DDS_DomainParticipant_get_builtin_subscriber(participant),
                                                                    DDS_PUBLICATION_TOPIC_NAME);
    if (publications == nullptr) return "no publication reader";
    std::string name;
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_read_untypedI(publications, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                         DDS_ANY_VIEW_STATE, DDS_ALIVE_INSTANCE_STATE) != DDS_RETCODE_OK) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
            const auto *d = static_cast<const DDS_PublicationBuiltinTopicData *>(samples[i]);
            if (d == nullptr || std::strcmp(d->topic_name, QEL::Service::Monitoring::CONFIG_TOPIC_NAME) != 0) continue;
            seen = true;
            name = d->type_code != nullptr ? DDS_TypeCode_name(static_cast<const DDS_TypeCode *>(d->type_code), nullptr) : "-";
        }
        DDS_DataReader_return_loan_untypedI(publications, samples, &infos);
    }
    return seen ? name : "no writer";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5 || (std::strcmp(argv[2], "recording") != 0 && std::strcmp(argv[2], "routing") != 0)) {
        std::fprintf(stderr, "usage: %s <domain> <recording|routing> <samples> <timeout s>\n", argv[0]);
        return 2;
    }
    const int domain = std::atoi(argv[1]), wanted = std::atoi(argv[3]), timeout = std::atoi(argv[4]);
    const bool recording = std::strcmp(argv[2], "recording") == 0;
    namespace sm = QEL::Service::Monitoring;
    dds::domain::DomainParticipant participant(domain);
    DDS_DomainParticipant *p = participant->native_participant();
    if (recording)
        dds::topic::topic_type_support<QEL::RecordingService::Monitoring::Config>::register_type(participant,
                                                                                                 sm::CONFIG_REGISTERED_TYPE_NAME);
    else if (QEL_RoutingService_Monitoring_ConfigTypeSupport_register_type(p, sm::CONFIG_REGISTERED_TYPE_NAME) != DDS_RETCODE_OK)
        return 2;
    DDS_DataReader *reader = reader_peer::reliable_reader(p, sm::CONFIG_TOPIC_NAME, sm::CONFIG_REGISTERED_TYPE_NAME);
    if (reader == nullptr) {
        std::fprintf(stderr, "cannot create the reader\n");
        return 2;
    }
    std::printf("READY\n");
    std::fflush(stdout);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    const int samples = reader_peer::take_samples(reader, wanted, deadline, [recording](const void *sample) {
        const int d = recording ? static_cast<int>(static_cast<const QEL::RecordingService::Monitoring::Config *>(sample)->value()._d())
                                : static_cast<int>(static_cast<const QEL_RoutingService_Monitoring_Config *>(sample)->value._d);
        std::printf("SAMPLE %d\n", d);
    });
    std::printf("WRITER %s\n", writer_type(p, deadline).c_str());
    std::fflush(stdout);
    return samples >= wanted ? 0 : 1;
}
