// A second process of the class mapping: registers KeyedResource with register_type, reads the
// topic and reports how many samples arrived and in how many instances.
//
//   corvane_types_keyed_reader <domain> <topic> <samples> <timeout s>
//       prints "READY" once its reader exists, then "SAMPLES <n> INSTANCES <m>" when n samples
//       arrived (exit 0), or the same line at the timeout (exit 1).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <thread>

#include "ServiceCommonPlugin.hpp"
#include "vesk/dds/domain.h"

using QEL::Service::Monitoring::KeyedResource;

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <domain> <topic> <samples> <timeout s>\n", argv[0]);
        return 2;
    }
    const int domain = std::atoi(argv[1]), wanted = std::atoi(argv[3]), timeout = std::atoi(argv[4]);
    dds::domain::DomainParticipant participant(domain);
    dds::topic::topic_type_support<KeyedResource>::register_type(participant, "QEL::Service::Monitoring::KeyedResource");
    DDS_DomainParticipant *p = participant->native_participant();
    DDS_TopicQos tq = DDS_TopicQos_INITIALIZER;
    DDS_DomainParticipant_get_default_topic_qos(p, &tq);
    DDS_Topic *topic = DDS_DomainParticipant_create_topic(p, argv[2], "QEL::Service::Monitoring::KeyedResource", &tq, nullptr, 0);
    DDS_TopicQos_finalize(&tq);
    DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
    DDS_DomainParticipant_get_default_datareader_qos(p, &q);
    q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    DDS_DataReader *reader = topic == nullptr ? nullptr
                                              : DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(p),
                                                                                 DDS_Topic_as_topicdescription(topic), &q, nullptr, 0);
    DDS_DataReaderQos_finalize(&q);
    if (reader == nullptr) {
        std::fprintf(stderr, "cannot create the reader\n");
        return 2;
    }
    std::printf("READY\n");
    std::fflush(stdout);

    int samples = 0;
    std::vector<DDS_InstanceHandle_t> instances;  // distinct handles
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    while (samples < wanted && std::chrono::steady_clock::now() < deadline) {
        void **data = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_take_untypedI(reader, &data, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                         DDS_ANY_INSTANCE_STATE) == DDS_RETCODE_OK) {
            for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
                const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&infos, i);
                if (!info->valid_data) continue;
                samples++;
                bool known = false;
                for (const DDS_InstanceHandle_t &h : instances) known = known || DDS_InstanceHandle_equals(&h, &info->instance_handle);
                if (!known) instances.push_back(info->instance_handle);
            }
            DDS_DataReader_return_loan_untypedI(reader, data, &infos);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::printf("SAMPLES %d INSTANCES %zu\n", samples, instances.size());
    std::fflush(stdout);
    return samples >= wanted ? 0 : 1;
}
