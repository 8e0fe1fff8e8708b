// The other process of the monitoring-topic tests: publishes the routing service's monitoring
// samples with our own type support, registered under the shared monitoring type names.
//
//   vozuvitypes_monitoring_peer write <domain> <timeout s>
//       waits for a reader on each of the three monitoring topics, then writes:
//         config:   two samples of object GUID 0x51.., the first a route (owner 0x01..,
//                   resource "/routing_services/peer/routes/r", auto_route_guid 0x0A..), the
//                   second a session (owner 0x02.., resource "/routing_services/peer/sessions/s");
//         event:    one domain route (STARTED) with two connections "p1" (participant key
//                   1,2,3,4) and "p2" (no key);
//         periodic: one session with in_samples_per_sec (mean 12.5) and a thread pool of one
//                   thread (id 77, cpu mean 3.5);
//       waits for their acknowledgement and prints "WROTE 4".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "RoutingServiceMonitoringSupport.h"
#include "vesk/dds/domain.h"

namespace {

// The middle flag controls optional members. With this set they are allocated along with the
// sample and can be filled without creating them one by one.
const DDS_TypeAllocationParams_t kAllocAll = {DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE};
// Optional members start as null, so exactly those attached by hand are sent.
const DDS_TypeAllocationParams_t kAllocNone = {DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE};

// Yields the exit status 2 for a direct return from run_write. Messages go to stderr and leave
// stdout to the final WROTE line.
int fail(const char *what)
{
    fprintf(stderr, "monitoring_peer: %s\n", what);
    return 2;
}

// Creates the topic and a writer on it. The type must already be registered under type_name. Null
// means that either step failed; run_write checks its three writers together.
DDS_DataWriter *writer(DDS_DomainParticipant *p, const char *topic_name, const char *type_name)
{
    DDS_TopicQos tq = DDS_TopicQos_INITIALIZER;
    DDS_DomainParticipant_get_default_topic_qos(p, &tq);
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic_name, type_name, &tq, nullptr, 0);
    DDS_TopicQos_finalize(&tq);
    if (!t) return nullptr;
    DDS_DataWriterQos wq = DDS_DataWriterQos_INITIALIZER;
    DDS_DomainParticipant_get_default_datawriter_qos(p, &wq);
    wq.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    // Two configuration samples are written to one instance. A history of one sample could let the
    // second push out the first before delivery.
    wq.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    const DDS_DataRepresentationId_t xcdr2 = DDS_XCDR2_DATA_REPRESENTATION;
    DDS_DataRepresentationQosPolicy_set(&wq.representation, &xcdr2, 1);
    DDS_DataWriter *w =
        DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(p), t, &wq, nullptr, 0);
    DDS_DataWriterQos_finalize(&wq);
    return w;
}

// Reads the number of readers matched at this moment, so it turns false again if a reader goes
// away.
bool matched(DDS_DataWriter *w)
{
    DDS_PublicationMatchedStatus st{};
    DDS_DataWriter_get_publication_matched_status(w, &st);
    return st.current_count > 0;
}

// Builds a statistic with a given mean and fixed values for period and count; the test checks the
// period of 1000 as well. The result is handed to the sample it is attached to, which then owns
// it. Null if it could not be created.
QEL_Service_Monitoring_StatisticVariable *stat(float mean)
{
    QEL_Service_Monitoring_StatisticVariable *v =
        QEL_Service_Monitoring_StatisticVariablePluginSupport_create_data_w_params(&kAllocAll);
    if (v) {
        v->publication_period_metrics.period_ms = 1000;
        v->publication_period_metrics.count = 4;
        v->publication_period_metrics.mean = mean;
    }
    return v;
}

// Sends four samples on three topics and returns 0 after all of them are acknowledged. A step that
// fails ends the run with status 2 through fail().
int run_write(int domain, int timeout)
{
    DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipantQos pq = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantFactory_get_default_participant_qos(f, &pq);
    DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(f, domain, &pq, nullptr, 0);
    DDS_DomainParticipantQos_finalize(&pq);
    if (!p) return fail("participant");
    if (QEL_RoutingService_Monitoring_ConfigTypeSupport_register_type(
            p, QEL_Service_Monitoring_CONFIG_REGISTERED_TYPE_NAME) != DDS_RETCODE_OK ||
        QEL_RoutingService_Monitoring_EventTypeSupport_register_type(
            p, QEL_Service_Monitoring_EVENT_REGISTERED_TYPE_NAME) != DDS_RETCODE_OK ||
        QEL_RoutingService_Monitoring_PeriodicTypeSupport_register_type(
            p, QEL_Service_Monitoring_PERIODIC_REGISTERED_TYPE_NAME) != DDS_RETCODE_OK)
        return fail("register types");
    DDS_DataWriter *cw = writer(p, QEL_Service_Monitoring_CONFIG_TOPIC_NAME, QEL_Service_Monitoring_CONFIG_REGISTERED_TYPE_NAME);
    DDS_DataWriter *ew = writer(p, QEL_Service_Monitoring_EVENT_TOPIC_NAME, QEL_Service_Monitoring_EVENT_REGISTERED_TYPE_NAME);
    DDS_DataWriter *pw =
        writer(p, QEL_Service_Monitoring_PERIODIC_TOPIC_NAME, QEL_Service_Monitoring_PERIODIC_REGISTERED_TYPE_NAME);
    // Checked before the loop below, which queries all three writers.
    if (!cw || !ew || !pw) return fail("writers");

    // One deadline covers all three topics; it does not start anew with each match.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    // All three must be matched in the same pass before the first write. Otherwise a volatile
    // reader that is discovered late would miss its sample.
    while (!matched(cw) || !matched(ew) || !matched(pw)) {
        if (std::chrono::steady_clock::now() > deadline) return fail("no readers");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Configuration: one instance, written as a route and then as a session with another owner.
    QEL_RoutingService_Monitoring_Config *c = QEL_RoutingService_Monitoring_ConfigPluginSupport_create_data_w_params(&kAllocNone);
    if (!c) return fail("config sample");
    // The object GUID decides the instance. It is set once and stays the same for both
    // configuration samples.
    memset(c->object_guid.value, 0x51, 16);
    memset(c->owner_guid.value, 0x01, 16);
    // The discriminator selects the branch that is sent, so it has to be set together with the
    // members of that branch.
    c->value._d = QEL_Service_Monitoring_ROUTING_ROUTE;
    // Copied into storage the sample already has, so the text must fit the bound of the member.
    // The configuration string below is replaced instead, which allocates what it needs.
    strcpy(c->value._u.routing_route.resource_id, "/routing_services/peer/routes/r");
    DDS_String_replace(&c->value._u.routing_route.configuration, "<route name=\"r\"/>");
    // The sample was created without optional members, so this one is still null and must be
    // created before it is filled. From here on it belongs to c and is released with it.
    c->value._u.routing_route.auto_route_guid = QEL_Service_Monitoring_ResourceGuidPluginSupport_create_data();
    if (!c->value._u.routing_route.auto_route_guid) return fail("guid");
    memset(c->value._u.routing_route.auto_route_guid->value, 0x0A, 16);
    if (DDS_DataWriter_write_untypedI(cw, c, nullptr) != DDS_RETCODE_OK) return fail("write config");
    // The sample is reused: owner and branch change, the object GUID does not. The reader
    // therefore sees a second sample of the same instance, not a new one.
    memset(c->owner_guid.value, 0x02, 16);
    c->value._d = QEL_Service_Monitoring_ROUTING_SESSION;
    strcpy(c->value._u.routing_session.resource_id, "/routing_services/peer/sessions/s");
    if (DDS_DataWriter_write_untypedI(cw, c, nullptr) != DDS_RETCODE_OK) return fail("write config");

    // Event: a started domain route with two connections.
    QEL_RoutingService_Monitoring_Event *e = QEL_RoutingService_Monitoring_EventPluginSupport_create_data_w_params(&kAllocAll);
    if (!e) return fail("event sample");
    memset(e->object_guid.value, 0x52, 16);
    e->value._d = QEL_Service_Monitoring_ROUTING_DOMAIN_ROUTE;
    e->value._u.routing_domain_route.state = QEL_Service_STARTED;
    // Optional as well, but already present because the event was created with kAllocAll.
    auto *conns = e->value._u.routing_domain_route.connections;
    // Sets both length and maximum to 2. It must precede the two get_reference calls, which need
    // existing elements.
    if (!QEL_RoutingService_Monitoring_ConnectionEventInfoSeq_ensure_length(conns, 2, 2)) return fail("connections");
    auto *c0 = QEL_RoutingService_Monitoring_ConnectionEventInfoSeq_get_reference(conns, 0);
    auto *c1 = QEL_RoutingService_Monitoring_ConnectionEventInfoSeq_get_reference(conns, 1);
    strcpy(c0->name, "p1");
    // Fills the key with 1, 2, 3, 4; the test looks at the last of them.
    for (int i = 0; i < 4; i++) c0->participant_key->value[i] = (DDS_UnsignedLong)(i + 1);
    strcpy(c1->name, "p2");
    // The elements come with their optional members allocated. Dropping those of the second one is
    // what makes p2 travel without a participant key, while p1 keeps its own.
    QEL_RoutingService_Monitoring_ConnectionEventInfo_finalize_optional_members(c1, DDS_BOOLEAN_TRUE);
    if (DDS_DataWriter_write_untypedI(ew, e, nullptr) != DDS_RETCODE_OK) return fail("write event");

    // Periodic: a session with one statistic and a thread pool of one thread.
    QEL_RoutingService_Monitoring_Periodic *s = QEL_RoutingService_Monitoring_PeriodicPluginSupport_create_data_w_params(&kAllocNone);
    if (!s) return fail("periodic sample");
    memset(s->object_guid.value, 0x53, 16);
    s->value._d = QEL_Service_Monitoring_ROUTING_SESSION;
    // The periodic sample began with no optional members. This statistic and the thread pool are
    // the two that get attached, so the others, such as the outgoing samples and the latency, are
    // absent at the reader.
    s->value._u.routing_session.in_samples_per_sec = stat(12.5f);
    // Created with its optional members, since the thread sequence is used below without being
    // created separately.
    s->value._u.routing_session.thread_pool =
        QEL_Service_Monitoring_ThreadPoolPeriodicPluginSupport_create_data_w_params(&kAllocAll);
    // Checked together before either is used. stat() returns null on failure too, so this covers
    // both calls.
    if (!s->value._u.routing_session.in_samples_per_sec || !s->value._u.routing_session.thread_pool)
        return fail("periodic members");
    auto *threads = s->value._u.routing_session.thread_pool->threads;
    if (!QEL_Service_Monitoring_ThreadPeriodicSeq_ensure_length(threads, 1, 1)) return fail("threads");
    auto *t0 = QEL_Service_Monitoring_ThreadPeriodicSeq_get_reference(threads, 0);
    t0->id = 77;
    // The statistic of the thread is optional and is written to directly, which relies on the pool
    // having been created with kAllocAll.
    t0->cpu_usage_percentage->publication_period_metrics.mean = 3.5f;
    if (DDS_DataWriter_write_untypedI(pw, s, nullptr) != DDS_RETCODE_OK) return fail("write periodic");

    // The limit applies to each writer separately, so with a timeout of 20 the three waits can add
    // up to 60 seconds.
    DDS_Duration_t wait = {timeout, 0};
    // Waits until the samples have reached their readers. Deleting the writers earlier could lose
    // what is still being sent.
    if (DDS_DataWriter_wait_for_acknowledgments(cw, &wait) != DDS_RETCODE_OK ||
        DDS_DataWriter_wait_for_acknowledgments(ew, &wait) != DDS_RETCODE_OK ||
        DDS_DataWriter_wait_for_acknowledgments(pw, &wait) != DDS_RETCODE_OK)
        return fail("acknowledgements");
    // Each call also releases the members attached to the sample, among them the GUID, the
    // statistic and the thread pool.
    QEL_RoutingService_Monitoring_ConfigPluginSupport_destroy_data(c);
    QEL_RoutingService_Monitoring_EventPluginSupport_destroy_data(e);
    QEL_RoutingService_Monitoring_PeriodicPluginSupport_destroy_data(s);
    printf("WROTE 4\n");
    // Pushes the line out before the cleanup, so the test can read it without waiting for this
    // process to end.
    fflush(stdout);
    DDS_DomainParticipant_delete_contained_entities(p);
    DDS_DomainParticipantFactory_delete_participant(f, p);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Four arguments are the program name, the word write, the domain and the timeout. Anything
    // else prints the usage and ends with status 2, as a failed run does.
    if (argc == 4 && std::string(argv[1]) == "write") return run_write(atoi(argv[2]), atoi(argv[3]));
    fprintf(stderr, "usage: %s write <domain> <timeout s>\n", argv[0]);
    return 2;
}
