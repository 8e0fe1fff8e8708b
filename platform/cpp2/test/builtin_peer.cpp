// A program of ours in another process: reads the DCPSParticipant builtin topic through the
// class API's views and reports the service kind a named participant announces.
//
//   cpp2_builtin_peer <domain> <participant name> <timeout s>
//       prints "SERVICE kind" for the first participant sample with that name and exits 0;
//       "TIMEOUT" and exit 1 after the time-out.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "vesk/cpp2/cpp2.hpp"

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <domain> <participant name> <timeout s>\n", argv[0]);
        return 2;
    }
    const std::string wanted = argv[2];
    dds::domain::DomainParticipant p(std::atoi(argv[1]));
    DDS_DataReader *r = DDS_Subscriber_lookup_datareader(DDS_DomainParticipant_get_builtin_subscriber(p.native_participant()),
                                                         DDS_PARTICIPANT_TOPIC_NAME);
    if (r == nullptr) return 2;
    std::printf("READY\n");
    std::fflush(stdout);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
    while (std::chrono::steady_clock::now() < deadline) {
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_take_untypedI(r, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                         DDS_ANY_INSTANCE_STATE) == DDS_RETCODE_OK) {
            int kind = -1;
            for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
                const auto &info = dds::sub::SampleInfo::from_native(*DDS_SampleInfoSeq_get_reference(&infos, i));
                if (!info.valid() || samples[i] == nullptr) continue;
                const auto &data =
                    dds::topic::ParticipantBuiltinTopicData::from_native(*static_cast<DDS_ParticipantBuiltinTopicData *>(samples[i]));
                if (data.participant_name() == wanted) kind = static_cast<int>(data.service_kind());
            }
            DDS_DataReader_return_loan_untypedI(r, samples, &infos);
            if (kind >= 0) {
                std::printf("SERVICE %d\n", kind);
                std::fflush(stdout);
                return 0;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("TIMEOUT\n");
    return 1;
}
