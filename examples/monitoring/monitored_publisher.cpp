// A DDS program that monitors itself: it switches the participant factory's monitoring policy on
// before creating its participant, so the DDS layer loads the monitoring library and publishes
// this program's entities, statistics and warnings on the monitoring domain.
//
//   monitored_publisher [data domain (0)] [monitoring domain (2)] [seconds (30)]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "../example_usage.h"
#include "vesk/core/log.h"
#include "vesk/core/log_templates.h"
#include "vesk/dds/domain.h"
#include "vesk/types/typecode.h"
#include "vesk/xml/qos.h"

QELLogModule Example_g_logModule = {"MonitoredPublisher", 0x7B0000, 15, QEL_LOG_VERBOSITY_ERROR, 0xFFFFFFFFu, nullptr,
                                    QEL_LOG_VERBOSITY_ERROR};

int main(int argc, char **argv)
{
    static const char usage[] = "usage: monitored_publisher [data domain (0)] [monitoring domain (2)] [seconds (30)]\n";
    if (example_help_requested(argc, argv)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc > 4 || !example_ints_at(argc, argv, 1, 2, 3, -1)) {
        std::fputs(usage, stderr);
        return 2;
    }
    const int domain = argc > 1 ? std::atoi(argv[1]) : 0;
    const int monitoring_domain = argc > 2 ? std::atoi(argv[2]) : 2;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 30;
    QELLogModule_register(&Example_g_logModule);

    // 1. Monitoring on (every participant created from now on is monitored).
    DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipantFactoryQos fq = DDS_DomainParticipantFactoryQos_INITIALIZER;
    DDS_DomainParticipantFactory_get_qos(f, &fq);
    fq.monitoring.enable = DDS_BOOLEAN_TRUE;
    fq.monitoring.domain_id = monitoring_domain;
    fq.monitoring.period.sec = 1;
    DDS_String_replace(&fq.monitoring.application_name, "MonitoredPublisher");
    DDS_DomainParticipantFactory_set_qos(f, &fq);
    DDS_DomainParticipantFactoryQos_finalize(&fq);

    // 2. An ordinary DDS program: a topic of struct Counter { long value; } and a writer.
    DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(f, domain, nullptr, nullptr, 0);
    if (p == nullptr) return 1;
    DDS_TypeCodeFactory *tf = DDS_TypeCodeFactory_get_instance();
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    DDS_TypeCode *tc = DDS_TypeCodeFactory_create_struct_tc(tf, "Counter", DDS_FINAL_EXTENSIBILITY, &ex);
    DDS_TypeCode_add_member(tc, "value", DDS_TYPECODE_MEMBER_ID_INVALID, DDS_TypeCodeFactory_get_primitive_tc(tf, DDS_TK_LONG),
                            DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
    DDS_DomainParticipant_register_typecodeI(p, "Counter", tc);
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, "ExampleCounter", "Counter", nullptr, nullptr, 0);
    DDS_Publisher *pub = DDS_DomainParticipant_create_publisher(p, nullptr, nullptr, 0);
    DDS_DataWriter *w = DDS_Publisher_create_datawriter(pub, t, nullptr, nullptr, 0);
    if (w == nullptr) return 1;
    for (int i = 0; i < seconds * 10; ++i) {
        DDS_Long sample = i;
        DDS_DataWriter_write_untypedI(w, &sample, nullptr);
        if (i % 50 == 0) QELLog_warn(&Example_g_logModule, 0x1, &QEL_LOG_ANY_s, "a warning the listener shows");
        // A debug line a second: it reaches the monitoring domain only once a listener has raised
        // this application's collection and forwarding levels to DEBUG (both WARNING until then).
        if (i % 10 == 0) {
            char text[64];
            std::snprintf(text, sizeof text, "%d samples written", i + 1);
            QELLog_log(&Example_g_logModule, QEL_LOG_BIT_DEBUG, 0x1, &QEL_LOG_ANY_s, text);
        }
        usleep(100000);
    }
    // 3. An orderly end: the listener sees the application's deletion.
    DDS_DomainParticipant_delete_contained_entities(p);
    DDS_DomainParticipantFactory_delete_participant(f, p);
    DDS_TypeCodeFactory_delete_tc(tf, tc, &ex);
    return 0;
}
