// Watches a monitoring domain with the monitoring library's forwarder and prints, one line each,
// the applications and resources that monitored programs announce, their statistics and their
// forwarded log lines, in the order the applications wrote them. Given an application's name, it
// also raises that application's log collection and forwarding levels to DEBUG for every facility,
// once the application has appeared: an application forwards a line only when its level is both
// collected and forwarded (both WARNING until then).
//
//   monitoring_listener [monitoring domain (2)] [seconds (60)] [application name]
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../example_usage.h"
#include "vesk/monitoring/monitoring.h"

static std::string guid(const DDS_Monitoring_GUID_t &g)
{
    char b[40];
    std::snprintf(b, sizeof b, "%02X%02X%02X%02X.%02X%02X%02X%02X.%02X%02X%02X%02X.%02X%02X%02X%02X", g.value[0],
                  g.value[1], g.value[2], g.value[3], g.value[4], g.value[5], g.value[6], g.value[7], g.value[8],
                  g.value[9], g.value[10], g.value[11], g.value[12], g.value[13], g.value[14], g.value[15]);
    return b;
}

static const char *class_name(DDS_UnsignedLong class_id)
{
    switch (class_id) {
    case QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID: return "application";
    case QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID: return "participant";
    case QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID: return "topic";
    case QEL_MONITORING_TYPE_RESOURCE_CLASS_ID: return "type";
    case QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID: return "publisher";
    case QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID: return "subscriber";
    case QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID: return "writer";
    case QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID: return "reader";
    default: return "unknown";
    }
}

// A line to print, with the time its sample was written.
struct Line {
    DDS_Time_t written;
    std::string text;
};

// Collects the output of one sample; `show` functions print into it.
static std::string *g_out = nullptr;
static void out(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void out(const char *format, ...)
{
    char b[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(b, sizeof b, format, args);
    va_end(args);
    *g_out += b;
}

// Takes everything available from a reader and adds what `show` prints of each valid sample to
// `lines`, with the sample's source time.
template <class T, class F> static void take(DDS_DataReader *r, F show, std::vector<Line> &lines)
{
    void **samples = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    if (r == nullptr || DDS_DataReader_read_or_take_untypedI(r, DDS_BOOLEAN_TRUE, &samples, &infos, DDS_LENGTH_UNLIMITED,
                                                             DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                             DDS_ANY_INSTANCE_STATE, VESK_ALL_INSTANCES, nullptr,
                                                             nullptr) != DDS_RETCODE_OK) {
        return;
    }
    for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); ++i) {
        const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&infos, i);
        if (!info->valid_data) continue;
        Line line{info->source_timestamp, std::string()};
        g_out = &line.text;
        show(*static_cast<const T *>(samples[i]));
        g_out = nullptr;
        if (!line.text.empty()) lines.push_back(std::move(line));
    }
    DDS_DataReader_return_loan_untypedI(r, samples, &infos);
}

static void show_event(const DDS_Monitoring_Event &e)
{
    const DDS_Monitoring_ApplicationEvent &a = e.value._u.application;
    if (e.value._d == QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID && a.resource_registry != nullptr) {
        const DDS_Monitoring_ResourceReferenceSeq &s = a.resource_registry->resources;
        out("REGISTRY %s: %d resources\n", guid(e.info.application_guid).c_str(), (int)s._length);
        for (DDS_UnsignedLong i = 0; i < s._length; ++i) {
            out("  %-11s %s %s\n", class_name(s._contiguous_buffer[i].class_id),
                        guid(s._contiguous_buffer[i].guid).c_str(), s._contiguous_buffer[i].name);
        }
    } else if (e.value._d == QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID && a.resource_update != nullptr) {
        const DDS_Monitoring_ResourceUpdate &u = *a.resource_update;
        if (u.kind == DDS_Monitoring_RESOURCE_UPDATE_CREATION_KIND) {
            out("CREATED %-11s %s %s\n", class_name(u.creation.class_id), guid(u.creation.guid).c_str(),
                        u.creation.name);
        } else if (u.kind == DDS_Monitoring_RESOURCE_UPDATE_DELETION_KIND) {
            out("DELETED %s\n", guid(u.deletion.guid).c_str());
        }
    } else if (e.snapshot) {
        out("SNAPSHOT %-11s %s", class_name(e.value._d), guid(e.resource_guid).c_str());
        if (e.value._d == QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID && a.hostname != nullptr) {
            out(" host %s pid %llu", a.hostname, a.process_id ? (unsigned long long)*a.process_id : 0ull);
        }
        if (e.value._d == QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID && e.value._u.data_writer.topic_name) {
            out(" topic %s", e.value._u.data_writer.topic_name);
        }
        out("\n");
    }
}

static void show_periodic(const DDS_Monitoring_Periodic &p)
{
    if (p.value._d == QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID && p.value._u.application.process_memory_usage) {
        out("STATS %s memory resident %llu bytes\n", guid(p.guid).c_str(),
                    (unsigned long long)p.value._u.application.process_memory_usage->resident_memory_bytes);
    } else if (p.value._d == QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID && p.value._u.data_writer.protocol_statistics) {
        out("STATS %s samples written %lld\n", guid(p.guid).c_str(),
                    (long long)p.value._u.data_writer.protocol_statistics->pushed_samples);
    }
}

static void show_logging(const DDS_Monitoring_Logging &l)
{
    for (DDS_UnsignedLong i = 0; l.messages != nullptr && i < l.messages->_length; ++i) {
        char line[QEL_MONITORING_LOG_LINE_MAX];
        QEL_MonitoringForwarder_log_message_to_string(&l.messages->_contiguous_buffer[i], line, sizeof line);
        out("LOG %s %s\n", guid(l.guid).c_str(), line);
    }
}

// Asks the application of that name to collect and to forward its messages down to DEBUG, for
// every facility (a line is forwarded only when its level is both collected and forwarded). False
// while the application is not known yet (nothing found); prints each result otherwise.
static bool raise_log_levels(QEL_MonitoringForwarder *forwarder, const std::string &application)
{
    const std::string selector = "/applications/" + application;
    const DDS_Octet facilities[] = {QEL_MONITORING_FACILITY_USER, QEL_MONITORING_FACILITY_SECURITY_EVENT,
                                    QEL_MONITORING_FACILITY_SERVICE, QEL_MONITORING_FACILITY_MIDDLEWARE};
    DDS_Monitoring_LoggingGroupSeq groups;
    DDS_Monitoring_LoggingGroupSeq_initialize(&groups);
    bool done = false;
    if (DDS_Monitoring_LoggingGroupSeq_ensure_length(&groups, 1, 1)) {
        DDS_Monitoring_LoggingGroup *g = DDS_Monitoring_LoggingGroupSeq_get_reference(&groups, 0);
        DDS_String_replace(&g->application_selector, selector.c_str());
        DDS_Monitoring_LoggingSettingSeq_ensure_length(&g->settings, 4, 4);
        for (DDS_Long i = 0; i < 4; ++i) {
            g->settings._contiguous_buffer[i].facility = facilities[i];
            g->settings._contiguous_buffer[i].verbosity = DDS_Monitoring_SYSLOG_VERBOSITY_DEBUG;
        }
        using Command = DDS_Boolean (*)(QEL_MonitoringForwarder *, DDS_Monitoring_MonitoringCommandError *,
                                        const DDS_Monitoring_LoggingGroupSeq *);
        const struct {
            const char *name;
            Command command;
        } commands[] = {{"COLLECTION", QEL_MonitoringForwarder_set_logging_collection_level},
                        {"FORWARDING", QEL_MonitoringForwarder_set_logging_forwarding_level}};
        done = true;
        for (const auto &c : commands) {
            DDS_Monitoring_MonitoringCommandError error;
            DDS_Monitoring_MonitoringCommandError_initialize(&error);
            c.command(forwarder, &error, &groups);
            const bool found = error.code != QEL_MONITORING_COMMAND_NOT_FOUND;
            if (found) {
                std::printf("%s LEVEL of %s: %s\n", c.name, application.c_str(),
                            error.code == QEL_MONITORING_COMMAND_OK ? "DEBUG" : error.message);
            }
            DDS_Monitoring_MonitoringCommandError_finalize(&error);
            if (!found) {
                done = false;
                break;
            }
        }
    }
    DDS_Monitoring_LoggingGroupSeq_finalize(&groups);
    return done;
}

int main(int argc, char **argv)
{
    static const char usage[] = "usage: monitoring_listener [monitoring domain (2)] [seconds (60)] [application name]\n";
    if (example_help_requested(argc, argv)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc > 4 || !example_ints_at(argc, argv, 1, 2, -1)) {
        std::fputs(usage, stderr);
        return 2;
    }
    const int domain = argc > 1 ? std::atoi(argv[1]) : 2;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    std::string debug_application = argc > 3 ? argv[3] : "";
    DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(f, domain, nullptr, nullptr, 0);
    QEL_MonitoringForwarderProperty property = QEL_MonitoringForwarderProperty_INITIALIZER;
    property.domain_id = domain;
    property.logging_enabled = DDS_BOOLEAN_TRUE;
    QEL_MonitoringForwarder *forwarder = p != nullptr ? QEL_MonitoringForwarder_new_w_participant(p, &property) : nullptr;
    if (forwarder == nullptr) return 1;
    std::printf("listening on monitoring domain %d\n", domain);
    std::fflush(stdout);
    for (int i = 0; i < seconds * 10; ++i) {
        // Each pass prints what came in on the three streams in the order it was written (the
        // samples of one application carry its clock), so that, say, statistics written before
        // the application's deletion never show after it.
        std::vector<Line> lines;
        take<DDS_Monitoring_Event>(QEL_MonitoringForwarder_get_event_reader(forwarder), show_event, lines);
        take<DDS_Monitoring_Periodic>(QEL_MonitoringForwarder_get_periodic_reader(forwarder), show_periodic, lines);
        take<DDS_Monitoring_Logging>(QEL_MonitoringForwarder_get_logging_reader(forwarder), show_logging, lines);
        std::stable_sort(lines.begin(), lines.end(), [](const Line &a, const Line &b) {
            return a.written.sec != b.written.sec ? a.written.sec < b.written.sec
                                                  : a.written.nanosec < b.written.nanosec;
        });
        for (const Line &line : lines) std::fputs(line.text.c_str(), stdout);
        if (!debug_application.empty() && raise_log_levels(forwarder, debug_application)) {
            debug_application.clear();
        }
        std::fflush(stdout);
        usleep(100000);
    }
    QEL_MonitoringForwarder_delete(forwarder);
    DDS_DomainParticipant_delete_contained_entities(p);
    DDS_DomainParticipantFactory_delete_participant(f, p);
    return 0;
}
