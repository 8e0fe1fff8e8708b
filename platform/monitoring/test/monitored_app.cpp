// A monitored program for the monitoring tests: it switches the factory's monitoring on (unless
// told not to), creates a participant with a topic, a writer and a reader on domain A, writes and
// takes samples, logs one warning from a service module, and then follows commands given as
// files in a control folder.
//
//   qelmonitoring_app <monitoring domain> <domain A> <topic> <control dir> [off] [burst <n>] [commands] [rounds <n>]
//
// Prints "READY <samples taken>" when set up, "DELETED" after "<dir>/delete-writer" appeared
// (the writer is deleted), "BURST <n>" after creating n more publishers when "<dir>/burst"
// appeared, and exits normally (deleting everything) once "<dir>/exit" appears. Until
// "<dir>/delete-writer" appears, each "<dir>/warn" is removed and the service module's warning
// logged again: the monitoring logs are volatile, so a reader that matched after the first one
// asks for another. With "commands",
// warnings of the middleware's modules go to "<dir>/app.log", and until "<dir>/delete-writer"
// appears, each "<dir>/log-<k>" (k = 1, 2, ...) makes it log "middleware debug message <k>" at
// debug level from a middleware module and print "LOGGED <k>". "<dir>/crash" makes it end at once
// with status 3, as a crash would (nothing deleted, no exit handler run). "<dir>/incompatible"
// makes it create a best-effort writer on the topic, which its reliable reader cannot match,
// and print "INCOMPATIBLE"; "<dir>/best-effort-reader" a best-effort reader on the topic, which
// its writers match, and print "BEST_EFFORT_READER". "<dir>/disabled" makes it create a participant disabled on domain A
// with a publisher and delete it without enabling it, then create two more participants disabled,
// each with a publisher, enable them, and print "ENABLED".
//
// With "rounds <n>" it does only this, n times: switches monitoring on, creates a participant on
// domain A, prints "ROUND <k>", waits for "<dir>/next-<k>", deletes the participant, finalizes the
// participant factory and prints "FINALIZED <k>" (an embedding program that deletes a service and
// creates another); it exits 1 at once if a step fails.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vesk/core/log.h"
#include "vesk/core/log_templates.h"
#include "vesk/dds/domain.h"
#include "vesk/xml/qos.h"
#include "MonitoringSupport.h"

QELLogModule MyService_g_logModule = {"MyService", 0x7A0000, QEL_LOG_SERVICE_KIND_ROUTING, QEL_LOG_VERBOSITY_ERROR,
                                      0xFFFFFFFFu, nullptr, QEL_LOG_VERBOSITY_ERROR};
QELLogModule MyMiddleware_g_logModule = {"MyMiddleware", 0x7B0000, QEL_LOG_SERVICE_KIND_MIDDLEWARE,
                                         QEL_LOG_VERBOSITY_ERROR, 0xFFFFFFFFu, nullptr, QEL_LOG_VERBOSITY_ERROR};

static bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

static void wait_for(const std::string &path)
{
    while (!exists(path)) usleep(20000);
}

// Switches the factory's monitoring on or off, publishing on the monitoring domain every second.
static void set_monitoring(DDS_DomainParticipantFactory *f, int monitoring_domain, bool on)
{
    DDS_DomainParticipantFactoryQos fq = DDS_DomainParticipantFactoryQos_INITIALIZER;
    DDS_DomainParticipantFactory_get_qos(f, &fq);
    fq.monitoring.enable = on ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    fq.monitoring.domain_id = monitoring_domain;
    fq.monitoring.period.sec = 1;
    fq.monitoring.period.nanosec = 0;
    DDS_DomainParticipantFactory_set_qos(f, &fq);
    DDS_DomainParticipantFactoryQos_finalize(&fq);
}

static int run_rounds(int monitoring_domain, int domain, const std::string &dir, int rounds)
{
    for (int k = 1; k <= rounds; ++k) {
        DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
        set_monitoring(f, monitoring_domain, true);
        DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(f, domain, nullptr, nullptr, 0);
        if (p == nullptr) return 1;
        std::printf("ROUND %d\n", k);
        std::fflush(stdout);
        wait_for(dir + "/next-" + std::to_string(k));
        if (DDS_DomainParticipantFactory_delete_participant(f, p) != DDS_RETCODE_OK ||
            DDS_DomainParticipantFactory_finalize_instance() != DDS_RETCODE_OK) {
            return 1;
        }
        std::printf("FINALIZED %d\n", k);
        std::fflush(stdout);
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <monitoring domain> <domain> <topic> <control dir> [off] [burst <n>] [rounds <n>]\n", argv[0]);
        return 2;
    }
    const int monitoring_domain = std::atoi(argv[1]);
    const int domain = std::atoi(argv[2]);
    const std::string topic_name = argv[3];
    const std::string dir = argv[4];
    bool monitored = true;
    bool commands = false;
    int burst = 0;
    int rounds = 0;
    for (int i = 5; i < argc; ++i) {
        if (std::strcmp(argv[i], "off") == 0) monitored = false;
        if (std::strcmp(argv[i], "commands") == 0) commands = true;
        if (std::strcmp(argv[i], "burst") == 0 && i + 1 < argc) burst = std::atoi(argv[++i]);
        if (std::strcmp(argv[i], "rounds") == 0 && i + 1 < argc) rounds = std::atoi(argv[++i]);
    }
    QELLogModule_register(&MyService_g_logModule);
    QELLogModule_register(&MyMiddleware_g_logModule);
    if (commands) {
        VESK_Config_Logger *logger = VESK_Config_Logger_get_instance();
        VESK_Config_Logger_set_output_file(logger, (dir + "/app.log").c_str());
        VESK_Config_Logger_set_verbosity(logger, QEL_LOG_VERBOSITY_WARNING);
    }
    if (rounds > 0) return run_rounds(monitoring_domain, domain, dir, rounds);
    DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
    set_monitoring(f, monitoring_domain, monitored);

    DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(f, domain, nullptr, nullptr, 0);
    if (p == nullptr || DDS_Monitoring_ServiceRequestTypeSupport_register_type(p, nullptr) != DDS_RETCODE_OK) return 1;
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic_name.c_str(), DDS_Monitoring_ServiceRequestTYPENAME,
                                                      nullptr, nullptr, 0);
    DDS_Publisher *pub = DDS_DomainParticipant_create_publisher(p, nullptr, nullptr, 0);
    DDS_Subscriber *sub = DDS_DomainParticipant_create_subscriber(p, nullptr, nullptr, 0);
    DDS_DataWriterQos wq = DDS_DataWriterQos_INITIALIZER;
    DDS_Publisher_get_default_datawriter_qos(pub, &wq);
    wq.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    wq.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    DDS_DataReaderQos rq = DDS_DataReaderQos_INITIALIZER;
    DDS_Subscriber_get_default_datareader_qos(sub, &rq);
    rq.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    rq.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    DDS_DataReader *r = DDS_Subscriber_create_datareader(sub, DDS_Topic_as_topicdescription(t), &rq, nullptr, 0);
    DDS_DataWriter *w = DDS_Publisher_create_datawriter(pub, t, &wq, nullptr, 0);
    DDS_DataWriterQos_finalize(&wq);
    DDS_DataReaderQos_finalize(&rq);
    if (t == nullptr || r == nullptr || w == nullptr) return 1;
    DDS_PublicationMatchedStatus m{};
    while (DDS_DataWriter_get_publication_matched_status(w, &m) == DDS_RETCODE_OK && m.current_count == 0) {
        usleep(10000);
    }
    DDS_Monitoring_ServiceRequest sample;
    DDS_Monitoring_ServiceRequest_initialize(&sample);
    int taken = 0;
    for (int i = 0; i < 100; ++i) {
        sample.service_id = i;
        DDS_DataWriter_write_untypedI(w, &sample, nullptr);
    }
    for (int tries = 0; taken < 100 && tries < 2000; ++tries) {
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_read_or_take_untypedI(r, DDS_BOOLEAN_TRUE, &samples, &infos, DDS_LENGTH_UNLIMITED,
                                                 DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE,
                                                 VESK_ALL_INSTANCES, nullptr, nullptr) == DDS_RETCODE_OK) {
            taken += DDS_SampleInfoSeq_get_length(&infos);
            DDS_DataReader_return_loan_untypedI(r, samples, &infos);
        } else {
            usleep(5000);
        }
    }
    QELLog_warn(&MyService_g_logModule, 0x1, &QEL_LOG_ANY_s, "the service module warns");
    std::printf("READY %d\n", taken);
    std::fflush(stdout);
    if (burst > 0) {
        wait_for(dir + "/burst");
        std::vector<DDS_Publisher *> extra;
        for (int i = 0; i < burst; ++i) extra.push_back(DDS_DomainParticipant_create_publisher(p, nullptr, nullptr, 0));
        std::printf("BURST %d\n", burst);
        std::fflush(stdout);
    }
    DDS_DataWriter *best_effort = nullptr;
    DDS_DataReader *best_effort_reader = nullptr;
    std::vector<DDS_DomainParticipant *> made;
    for (int k = 1; !exists(dir + "/delete-writer");) {
        if (exists(dir + "/crash")) _exit(3);
        if (best_effort == nullptr && exists(dir + "/incompatible")) {
            DDS_DataWriterQos bq = DDS_DataWriterQos_INITIALIZER;
            DDS_Publisher_get_default_datawriter_qos(pub, &bq);
            bq.reliability.kind = DDS_BEST_EFFORT_RELIABILITY_QOS;
            best_effort = DDS_Publisher_create_datawriter(pub, t, &bq, nullptr, 0);
            DDS_DataWriterQos_finalize(&bq);
            if (best_effort == nullptr) return 1;
            std::printf("INCOMPATIBLE\n");
            std::fflush(stdout);
        }
        if (best_effort_reader == nullptr && exists(dir + "/best-effort-reader")) {
            DDS_DataReaderQos bq = DDS_DataReaderQos_INITIALIZER;
            DDS_Subscriber_get_default_datareader_qos(sub, &bq);
            bq.reliability.kind = DDS_BEST_EFFORT_RELIABILITY_QOS;
            best_effort_reader = DDS_Subscriber_create_datareader(sub, DDS_Topic_as_topicdescription(t), &bq, nullptr, 0);
            DDS_DataReaderQos_finalize(&bq);
            if (best_effort_reader == nullptr) return 1;
            std::printf("BEST_EFFORT_READER\n");
            std::fflush(stdout);
        }
        if (made.empty() && exists(dir + "/disabled")) {
            DDS_DomainParticipantFactoryQos dq = DDS_DomainParticipantFactoryQos_INITIALIZER;
            DDS_DomainParticipantFactory_get_qos(f, &dq);
            dq.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
            DDS_DomainParticipantFactory_set_qos(f, &dq);
            // One that never gets enabled: created with a publisher, then deleted.
            DDS_DomainParticipant *never = DDS_DomainParticipantFactory_create_participant(f, domain, nullptr, nullptr, 0);
            if (never == nullptr || DDS_DomainParticipant_create_publisher(never, nullptr, nullptr, 0) == nullptr ||
                DDS_DomainParticipant_delete_contained_entities(never) != DDS_RETCODE_OK ||
                DDS_DomainParticipantFactory_delete_participant(f, never) != DDS_RETCODE_OK) {
                return 1;
            }
            for (int i = 0; i < 2; ++i) {
                DDS_DomainParticipant *d = DDS_DomainParticipantFactory_create_participant(f, domain, nullptr, nullptr, 0);
                if (d == nullptr || DDS_DomainParticipant_create_publisher(d, nullptr, nullptr, 0) == nullptr) return 1;
                made.push_back(d);
            }
            dq.entity_factory.autoenable_created_entities = DDS_BOOLEAN_TRUE;
            DDS_DomainParticipantFactory_set_qos(f, &dq);
            DDS_DomainParticipantFactoryQos_finalize(&dq);
            for (auto *d : made) {
                if (DDS_Entity_enable(DDS_DomainParticipant_as_entity(d)) != DDS_RETCODE_OK) return 1;
            }
            std::printf("ENABLED\n");
            std::fflush(stdout);
        }
        if (exists(dir + "/warn")) {
            unlink((dir + "/warn").c_str());
            QELLog_warn(&MyService_g_logModule, 0x1, &QEL_LOG_ANY_s, "the service module warns");
        }
        if (commands && exists(dir + "/log-" + std::to_string(k))) {
            QELLog_content(&MyMiddleware_g_logModule, 0x1, &QEL_LOG_ANY_s,
                           ("middleware debug message " + std::to_string(k)).c_str());
            std::printf("LOGGED %d\n", k++);
            std::fflush(stdout);
        }
        usleep(20000);
    }
    wait_for(dir + "/delete-writer");
    DDS_Publisher_delete_datawriter(pub, w);
    std::printf("DELETED\n");
    std::fflush(stdout);
    wait_for(dir + "/exit");
    DDS_Monitoring_ServiceRequest_finalize(&sample);
    for (DDS_DomainParticipant *d : made) {
        DDS_DomainParticipant_delete_contained_entities(d);
        DDS_DomainParticipantFactory_delete_participant(f, d);
    }
    DDS_DomainParticipant_delete_contained_entities(p);
    DDS_DomainParticipantFactory_delete_participant(f, p);
    return 0;
}
