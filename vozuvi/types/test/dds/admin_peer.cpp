// The other process of the administration-topic tests: publishes CommandRequest samples with
// our own type support.
//
//   vozuvitypes_admin_peer write <domain> <topic> <instance_id> <count> <timeout s>
//       waits for a reader, writes count requests (instance_id, GET_ACTION, resource identifier
//       "/routing_services/peer/<i>", string body "peer", no application name), waits for
//       their acknowledgement and prints "WROTE <count>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ServiceAdminSupport.h"
#include "vesk/dds/domain.h"

namespace {

// Returns the exit status, so a failing step can leave with a single return statement. The message
// goes to stderr, which keeps stdout for the WROTE line the test compares.
int fail(const char *what)
{
    fprintf(stderr, "admin_peer: %s\n", what);
    return 2;
}

// Returns 0 only after the reader has acknowledged the requests; a failing step ends in fail() and
// status 2.
int run_write(int domain, const char *topic_name, int instance_id, int count, int timeout)
{
    DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipantQos pq = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantFactory_get_default_participant_qos(f, &pq);
    DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(f, domain, &pq, nullptr, 0);
    DDS_DomainParticipantQos_finalize(&pq);
    if (!p) return fail("participant");
    if (QEL_Service_Admin_CommandRequestTypeSupport_register_type(p, QEL_Service_Admin_CommandRequestTYPENAME) !=
        DDS_RETCODE_OK)
        return fail("register type");
    DDS_TopicQos tq = DDS_TopicQos_INITIALIZER;
    DDS_DomainParticipant_get_default_topic_qos(p, &tq);
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic_name, QEL_Service_Admin_CommandRequestTYPENAME, &tq,
                                                      nullptr, 0);
    DDS_TopicQos_finalize(&tq);
    if (!t) return fail("topic");
    DDS_DataWriterQos wq = DDS_DataWriterQos_INITIALIZER;
    DDS_DomainParticipant_get_default_datawriter_qos(p, &wq);
    // Reliability gives the wait for acknowledgements below its meaning. Keeping the whole history
    // matters because all requests share one instance_id, so a shorter history could replace one
    // request by the next.
    wq.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    wq.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    // The service types allow XCDR2 only.
    const DDS_DataRepresentationId_t xcdr2 = DDS_XCDR2_DATA_REPRESENTATION;
    DDS_DataRepresentationQosPolicy_set(&wq.representation, &xcdr2, 1);
    DDS_DataWriter *w =
        DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(p), t, &wq, nullptr, 0);
    DDS_DataWriterQos_finalize(&wq);
    if (!w) return fail("writer");

    // The steady clock is not moved by changes of the system time, so the timeout keeps its
    // length.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    for (;;) {
        DDS_PublicationMatchedStatus st{};
        DDS_DataWriter_get_publication_matched_status(w, &st);
        // Writing starts after a match, since a volatile reader does not receive what was written
        // before it was matched. The match is tested before the deadline, so a reader found in the
        // last round still counts.
        if (st.current_count > 0) break;
        if (std::chrono::steady_clock::now() > deadline) return fail("no reader");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // application_name is not assigned anywhere below. The test relies on it staying null and
    // arriving absent.
    QEL_Service_Admin_CommandRequest *r = QEL_Service_Admin_CommandRequestPluginSupport_create_data();
    if (!r) return fail("sample");
    for (int i = 0; i < count; i++) {
        r->instance_id = instance_id;
        r->action = QEL_Service_Admin_GET_ACTION;
        // The index makes the requests distinguishable: with a count of 3 they end in 0, 1 and 2,
        // and the test uses that to check their order.
        std::string rid = "/routing_services/peer/" + std::to_string(i);
        DDS_String_replace(&r->resource_identifier, rid.c_str());
        DDS_String_replace(&r->string_body, "peer");
        if (DDS_DataWriter_write_untypedI(w, r, nullptr) != DDS_RETCODE_OK) return fail("write");
    }
    DDS_Duration_t wait = {timeout, 0};
    // Deleting the writer right after the last write could drop samples still on their way, so the
    // entities are kept until the reader has confirmed them or the timeout has passed.
    if (DDS_DataWriter_wait_for_acknowledgments(w, &wait) != DDS_RETCODE_OK) return fail("acknowledgements");
    QEL_Service_Admin_CommandRequestPluginSupport_destroy_data(r);
    printf("WROTE %d\n", count);
    // Output to a pipe is buffered, so the line is pushed out here and does not wait for the
    // cleanup below.
    fflush(stdout);
    DDS_DomainParticipant_delete_contained_entities(p);
    DDS_DomainParticipantFactory_delete_participant(f, p);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Seven arguments are the program name, the word write and the five values. atoi turns text
    // that is not a number into 0.
    if (argc == 7 && std::string(argv[1]) == "write")
        return run_write(atoi(argv[2]), argv[3], atoi(argv[4]), atoi(argv[5]), atoi(argv[6]));
    fprintf(stderr, "usage: %s write <domain> <topic> <instance_id> <count> <timeout s>\n", argv[0]);
    return 2;
}
