// A second process of this platform for the class-API tests: it reports the service kind that
// a participant of the given name announces in discovery.
//
//   veskcpp_probe_peer <domain> <participant name> <timeout s>
//       prints "KIND n" once the participant is discovered (exit 0), or "NONE" at the timeout.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "vesk/dds/builtin.h"
#include "vesk/dds/domain.h"

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: veskcpp_probe_peer <domain> <participant name> <timeout s>\n");
        return 2;
    }
    DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(f, atoi(argv[1]), nullptr, nullptr, 0);
    if (p == nullptr) return 2;
    DDS_DataReader *r =
        DDS_Subscriber_lookup_datareader(DDS_DomainParticipant_get_builtin_subscriber(p), DDS_PARTICIPANT_TOPIC_NAME);
    if (r == nullptr) return 2;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(atoi(argv[3]));
    int kind = -1;
    while (kind < 0 && std::chrono::steady_clock::now() < end) {
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_read_untypedI(r, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                         DDS_ANY_VIEW_STATE, DDS_ALIVE_INSTANCE_STATE) == DDS_RETCODE_OK) {
            for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
                auto *d = static_cast<DDS_ParticipantBuiltinTopicData *>(samples[i]);
                if (d != nullptr && d->participant_name.name != nullptr && strcmp(d->participant_name.name, argv[2]) == 0) {
                    kind = static_cast<int>(d->service.kind);
                }
            }
            DDS_DataReader_return_loan_untypedI(r, samples, &infos);
        }
        if (kind < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (kind >= 0) {
        printf("KIND %d\n", kind);
    } else {
        printf("NONE\n");
    }
    fflush(stdout);
    DDS_DomainParticipant_delete_contained_entities(p);
    DDS_DomainParticipantFactory_delete_participant(f, p);
    return kind >= 0 ? 0 : 1;
}
