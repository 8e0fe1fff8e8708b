// The replier side of the request-reply test, in its own process:
//   replier_peer <domain> <service> <requests to answer> <timeout s>
// answers each request {text, value} with {text, 2 * value}; prints "ANSWERED n" at the end.
#include <chrono>
#include <cstring>

#include "rr_common.hpp"

// Exits with 2 when the arguments or the setup fail, 0 when exactly the wanted number was answered
// and 1 otherwise, so the parent can judge the run by the exit code alone.
int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: replier_peer <domain> <service> <count> <timeout s>\n");
        return 2;
    }
    DDS_DomainParticipant *p = rrtest::participant(atoi(argv[1]));
    if (p == nullptr) return 2;
    QEL_Veltrox_EntityParams e = rrtest::params(p, argv[2]);
    QEL_Veltrox_Replier *r = QEL_Veltrox_Replier_new(&e);
    if (r == nullptr) return 2;
    printf("READY\n");
    // Output to a pipe is buffered, and the parent waits for this line before it goes on, so it
    // has to be pushed out now.
    fflush(stdout);
    const int want = atoi(argv[3]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(atoi(argv[4]));
    int answered = 0;
    // A fifth of a second, so that the loop looks at the time limit again even when no request
    // comes.
    const DDS_Duration_t wait = {0, 200000000};
    while (answered < want && std::chrono::steady_clock::now() < end) {
        void **reqs = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (QEL_Veltrox_Replier_receive_requests(r, &reqs, &infos, 1, DDS_LENGTH_UNLIMITED, &wait) != DDS_RETCODE_OK) {
            continue;
        }
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
            const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&infos, i);
            if (!info->valid_data) continue;
            const auto *rq = static_cast<const vesktest::KeyedSample *>(reqs[i]);
            vesktest::KeyedSample reply{};
            memcpy(reply.text, rq->text, sizeof reply.text);
            reply.value = rq->value * 2;
            DDS_SampleIdentity_t id;
            DDS_SampleInfo_get_sample_identity(info, &id);
            // Only replies that were sent count. A batch is not cut off at `want`, so surplus
            // requests in it would raise the count above it and give exit code 1.
            if (QEL_Veltrox_Replier_send_reply(r, &reply, &id) == DDS_RETCODE_OK) answered++;
        }
        QEL_Veltrox_Replier_return_loan(r, reqs, &infos);
    }
    printf("ANSWERED %d\n", answered);
    fflush(stdout);
    QEL_Veltrox_Replier_delete(r);
    rrtest::delete_participant(p);
    return answered == want ? 0 : 1;
}
