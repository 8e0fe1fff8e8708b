// A second process of the class mapping: registers KeyedResource with register_type, reads the
// topic and reports how many samples arrived and in how many instances.
//
//   corvane_types_keyed_reader <domain> <topic> <samples> <timeout s>
//       prints "READY" once its reader exists, then "SAMPLES <n> INSTANCES <m>" when n samples
//       arrived (exit 0), or the same line at the timeout (exit 1).
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ServiceCommonPlugin.hpp"
#include "reader_peer.hpp"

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
    DDS_DataReader *reader = reader_peer::reliable_reader(participant->native_participant(), argv[2],
                                                          "QEL::Service::Monitoring::KeyedResource");
    if (reader == nullptr) {
        std::fprintf(stderr, "cannot create the reader\n");
        return 2;
    }
    std::printf("READY\n");
    std::fflush(stdout);

    const int samples =
        reader_peer::take_samples(reader, wanted, std::chrono::steady_clock::now() + std::chrono::seconds(timeout));
    return samples >= wanted ? 0 : 1;
}
