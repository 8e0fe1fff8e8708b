// The service object of the recording tools, built from tool documents (never started unless a
// test says so): the administration and monitoring decision, the replay start-time wait, the
// entity listener's resource map, activity contexts and observables, and clean destruction.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "qel/recording/RecordingServiceImpl.hpp"
#include "qel/recording/monitoring/Observable.hpp"
#include "qel/recording/service/Service.hpp"
#include "log_capture.hpp"
#include "testsupport/testsupport.h"

namespace {

using qel::recording::RECORDER;
using qel::recording::REPLAY;
using qel::recording::ServiceProperty;
using qel::recording::service::Service;
using Context = qel::routing::EntityListener::Context;

std::string recorder_xml(const std::string &inside_service, const std::string &storage_inside = "")
{
    return "<dds><recording_service name=\"R\"><storage>" + storage_inside +
           "</storage>" + inside_service +
           "<domain_participant name=\"P\"><domain_id>0</domain_id></domain_participant>"
           "<session name=\"S\" default_participant_ref=\"P\"><topic_group name=\"G\"><allow_topic_name_filter>"
           "NothingMatches</allow_topic_name_filter></topic_group></session></recording_service></dds>";
}

ServiceProperty property_for(const testsupport::TempDir &tmp, qel::recording::ApplicationRoleKind role,
                             const std::string &xml, const std::string &name)
{
    ServiceProperty property;
    property.application_role = role;
    property.cfg_name = name;
    property.cfg_file = tmp.write_file("tool.xml", xml).string();
    property.skip_default_files = true;
    property.enforce_xsd_validation = false;
    return property;
}

std::string sqlite_output(const testsupport::TempDir &tmp)
{
    return "<sqlite><fileset><workspace_dir>" + tmp.path().string() +
           "</workspace_dir><execution_dir_expression>rec</execution_dir_expression></fileset></sqlite>";
}

TEST(RecordingService, AdministrationAndMonitoringDecision)
{
    const std::string periods = "<statistics_sampling_period><sec>2</sec><nanosec>0</nanosec>"
                                "</statistics_sampling_period><status_publication_period><sec>7</sec>"
                                "<nanosec>0</nanosec></status_publication_period>";
    const struct {
        const char *name;
        std::string service_xml;  // inside the service element
        std::string storage_xml;  // inside the storage element, after the sqlite element
        bool command_line_monitoring;
        int command_line_monitoring_domain;
        bool command_line_administration;
        int command_line_administration_domain;
        bool monitoring;
        int monitoring_domain;
        int sampling_seconds;
    } cases[] = {
        {"command line wins over a disabled monitoring element, periods from the XML",
         "<monitoring><enabled>false</enabled>" + periods + "</monitoring>", "", true, 5, false, 0, true, 5, 2},
        {"buffering without administration turns monitoring on", "", "<enable_buffering_mode>true</enable_buffering_mode>",
         false, 0, false, 0, true, 0, 1},
        {"buffering, but monitoring disabled in the XML", "<monitoring><enabled>false</enabled></monitoring>",
         "<enable_buffering_mode>true</enable_buffering_mode>", false, 0, false, 0, false, 0, 1},
        {"monitoring without domain id takes the administration's",
         "<administration><enabled>false</enabled><domain_id>7</domain_id></administration><monitoring>" + periods +
             "</monitoring>",
         "", false, 0, false, 0, true, 7, 2},
        {"XML administration turns monitoring on", "<administration><domain_id>8</domain_id></administration>", "",
         false, 0, false, 0, true, 8, 1},
        {"nothing asked: everything off", "", "", false, 0, false, 0, false, 0, 1},
        {"command-line administration", "", "", false, 0, true, 4, true, 4, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir tmp;
        ServiceProperty property =
            property_for(tmp, RECORDER, recorder_xml(c.service_xml, sqlite_output(tmp) + c.storage_xml), "R");
        property.enable_monitoring = c.command_line_monitoring;
        property.monitoring_domain_id = c.command_line_monitoring_domain;
        property.enable_administration = c.command_line_administration;
        property.administration_domain_id = c.command_line_administration_domain;
        Service service(property, nullptr);
        const auto &engine = service.engine_settings();
        EXPECT_EQ(engine.enable_monitoring, c.monitoring);
        EXPECT_EQ(service.monitoring.property.enabled, c.monitoring);
        if (c.monitoring) {
            EXPECT_EQ(engine.monitoring_domain_id, c.monitoring_domain);
        }
        EXPECT_EQ(service.monitoring.property.statistics_sampling_period.sec(), c.sampling_seconds);
        // The engine's record always carries the command line's administration values.
        EXPECT_EQ(engine.enable_administration, c.command_line_administration);
        EXPECT_EQ(engine.administration_domain_id, c.command_line_administration_domain);
        // Monitoring on: the topics and the service's observable exist from construction.
        EXPECT_EQ(service.monitoring.started.load(), c.monitoring);
    }
}

TEST(RecordingService, NamesAndCleanDestruction)
{
    testsupport::TempDir tmp;
    const int before = Service::globals_reference_count();
    {
        ServiceProperty property = property_for(tmp, RECORDER, recorder_xml("", sqlite_output(tmp)), "R");
        Service service(property, nullptr);
        // An empty application name becomes the configuration name.
        EXPECT_EQ(service.property.application_name, "R");
        EXPECT_EQ(service.engine_settings().application_name, "R");
        EXPECT_EQ(service.resource_id.to_string(), "/recording_services/R");
        // Never started: destroyed cleanly (the sanitizer build checks the memory).
    }
    EXPECT_EQ(Service::globals_reference_count(), before);
    {
        // Stop, start, stop again and destroy, owning the plug-ins across both starts.
        ServiceProperty property = property_for(tmp, RECORDER, recorder_xml("", sqlite_output(tmp)), "R");
        property.application_name = "app";
        qel::recording::RecordingServiceImpl service(property);
        service.start();
        service.start();  // running already: nothing
        service.stop();
        service.start();
        service.stop();
        EXPECT_EQ(service.service().engine_settings().application_name, "app");
    }
    EXPECT_EQ(Service::globals_reference_count(), before);
    // A constructor that fails leaves the globals as they were.
    ServiceProperty missing = property_for(tmp, RECORDER, recorder_xml("", sqlite_output(tmp)), "Other");
    EXPECT_NE(testsupport::failure_of([&] { Service service(missing, nullptr); })
                  .find("entity 'Other' with tag 'recording_service' not present"),
              std::string::npos);
    EXPECT_EQ(Service::globals_reference_count(), before);
}

// The start of the elapsed time that periodic monitoring reports is read from the engine's clock:
// a clock that cannot be read fails the construction instead of starting the count at 0 (which
// would report the clock's whole count as elapsed).
TEST(RecordingService, StartTimeComesFromTheEnginesClockOrFails)
{
    const std::string failure = testsupport::failure_of([] { Service::engine_time_ns(nullptr); });
    EXPECT_NE(failure.find("current time"), std::string::npos) << failure;
    testsupport::TempDir tmp;
    Service service(property_for(tmp, RECORDER, recorder_xml("", sqlite_output(tmp)), "R"), nullptr);
    const int64_t first = Service::engine_time_ns(service.vozuvi->native());
    EXPECT_GT(first, 0);
    EXPECT_GE(Service::engine_time_ns(service.vozuvi->native()), first);
}

// A QoS value that the engine cannot read fails the construction, wherever it is in the service
// (also without schema validation, and also where the engine reads it only once a topic shows
// up, as a topic group's reader QoS): the parser names the file, the line and the element.
TEST(RecordingService, QosValuesTheEngineCannotReadFailTheConstruction)
{
    const std::string group_start = "<session name=\"S\" default_participant_ref=\"P\"><topic_group name=\"G\">"
                                    "<allow_topic_name_filter>*</allow_topic_name_filter>";
    const struct {
        const char *name;
        std::string participant_qos;  // inside the domain participant
        std::string group_qos;        // inside the topic group
        std::string refused;          // in the log; empty: constructed
    } cases[] = {
        {"reader history depth", "", "<datareader_qos><history><depth>ten</depth></history></datareader_qos>",
         "<depth>: illegal value \"ten\""},
        {"reader reliability kind", "",
         "<datareader_qos><reliability><kind>SOMETIMES</kind></reliability></datareader_qos>", "SOMETIMES"},
        {"reader deadline", "", "<datareader_qos><deadline><period><sec>soon</sec></period></deadline></datareader_qos>",
         "\"soon\""},
        {"participant QoS", "<participant_qos><participant_name><name>p</name></participant_name><database>"
                            "<shutdown_timeout><sec>later</sec></shutdown_timeout></database></participant_qos>",
         "", "\"later\""},
        {"good values and symbolic words", "",
         "<datareader_qos><history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>0x10</depth></history><deadline><period>"
         "<sec>DURATION_INFINITE_SEC</sec></period></deadline><resource_limits><max_samples>LENGTH_UNLIMITED"
         "</max_samples></resource_limits></datareader_qos>",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir tmp;
        const std::string xml = "<dds><recording_service name=\"R\"><storage>" + sqlite_output(tmp) +
                                "</storage>\n<domain_participant name=\"P\"><domain_id>0</domain_id>" +
                                c.participant_qos + "</domain_participant>\n" + group_start + "\n" + c.group_qos +
                                "</topic_group></session></recording_service></dds>";
        ServiceProperty property = property_for(tmp, RECORDER, xml, "R");
        LogCapture log;
        const std::string failure = testsupport::failure_of([&] { Service service(property, nullptr); });
        std::string logged;
        for (const std::string &line : log.lines()) logged += line;
        if (c.refused.empty()) {
            EXPECT_EQ(failure, "") << logged;
            continue;
        }
        EXPECT_NE(failure.find("check_qos_values"), std::string::npos) << failure;
        EXPECT_NE(failure.find("<recording_service> 'R'"), std::string::npos) << failure;
        // Each line that names the refused value names the file and the line of its element.
        const std::string at = "tool.xml:" + std::to_string(c.participant_qos.empty() ? 4 : 2) + ": ";
        EXPECT_GE(log.count_containing(c.refused), 1u) << logged;
        for (const std::string &entry : log.lines()) {
            if (entry.find(c.refused) != std::string::npos) {
                EXPECT_NE(entry.find(at), std::string::npos) << entry;
            }
        }
    }
}

// A replay service over an empty recording directory of the test storage library.
std::string replay_xml(const testsupport::TempDir &tmp, const std::tm &at)
{
    char time[64];
    std::snprintf(time, sizeof time, "<hour>%d</hour><minute>%d</minute><second>%d</second>", at.tm_hour, at.tm_min,
                  at.tm_sec);
    return "<dds><replay_service name=\"Y\"><storage><sqlite><database_dir>" + tmp.path().string() +
           "</database_dir></sqlite></storage><playback><start_replay_local_time>" + time +
           "</start_replay_local_time></playback><domain_participant name=\"P\"><domain_id>0</domain_id>"
           "</domain_participant></replay_service></dds>";
}

std::tm local_in(int seconds)
{
    const std::time_t t = std::time(nullptr) + seconds;
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

TEST(RecordingService, ReplayStartTimeWait)
{
    // Near midnight "later today" does not exist: the cases would not mean what they say.
    if (local_in(0).tm_yday != local_in(40).tm_yday || local_in(0).tm_yday != local_in(-40).tm_yday) {
        GTEST_SKIP() << "too close to midnight";
    }
    using Clock = std::chrono::steady_clock;
    const auto seconds_since = [](Clock::time_point t) {
        return std::chrono::duration<double>(Clock::now() - t).count();
    };
    testsupport::TempDir tmp;
    {
        // Two seconds ahead (whole seconds: more than one second away): start waits for it (the
        // engine then fails on the empty directory).
        Service service(property_for(tmp, REPLAY, replay_xml(tmp, local_in(2)), "Y"), nullptr);
        const auto begin = Clock::now();
        testsupport::failure_of([&] { service.start(); });
        EXPECT_GE(seconds_since(begin), 0.9);
    }
    {
        // Thirty seconds ahead: a stop from another thread ends the wait.
        Service service(property_for(tmp, REPLAY, replay_xml(tmp, local_in(30)), "Y"), nullptr);
        const auto begin = Clock::now();
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            service.interrupt_start();
        });
        testsupport::failure_of([&] { service.start(); });
        stopper.join();
        EXPECT_LT(seconds_since(begin), 20.0);
        EXPECT_TRUE(service.stop_requested);
    }
    {
        // Thirty seconds ahead, a stop asked for before start is called (a signal that came
        // while the service was being set up): start does not wait.
        Service service(property_for(tmp, REPLAY, replay_xml(tmp, local_in(30)), "Y"), nullptr);
        service.interrupt_start();
        const auto begin = Clock::now();
        testsupport::failure_of([&] { service.start(); });
        EXPECT_LT(seconds_since(begin), 20.0);
    }
    {
        // Earlier today: no date, so it starts at once.
        Service service(property_for(tmp, REPLAY, replay_xml(tmp, local_in(-30)), "Y"), nullptr);
        const auto begin = Clock::now();
        testsupport::failure_of([&] { service.start(); });
        EXPECT_LT(seconds_since(begin), 20.0);
    }
}

Context context(qel::routing::EntityKind kind, const std::string &name, qel::routing::EntityStateKind state,
                const void *native)
{
    Context c;
    c.kind = kind;
    c.name = name;
    c.state = state;
    c.native = native;
    return c;
}

TEST(RecordingService, EntityListener)
{
    testsupport::TempDir tmp;
    const std::string monitoring = "<monitoring><domain_id>" + std::to_string(testsupport::next_domain_id()) +
                                   "</domain_id></monitoring>";
    Service service(property_for(tmp, RECORDER, recorder_xml(monitoring, sqlite_output(tmp)), "R"), nullptr);
    auto &listener = service.entity_listener;
    // Monitoring started with the service: the service's own observable exists.
    ASSERT_TRUE(service.monitoring.started);
    const std::size_t seeded = listener.resource_count();
    int token = 0;

    // Domain routes, inputs and outputs: no entry, no observable.
    for (auto kind : {qel::routing::DOMAIN_ROUTE, qel::routing::INPUT, qel::routing::OUTPUT}) {
        Context c = context(kind, "R::Domain", qel::routing::ENABLED, &token);
        listener.on_before_create(c);
        listener.on_after_create(c);
    }
    EXPECT_EQ(listener.resource_count(), seeded);
    EXPECT_EQ(service.monitoring.observable_count(), 1u);

    // The recorder's storage connection: the entity "R::" of kind STORAGE under the service.
    Context storage =
        context(qel::routing::CONNECTION, "R::DomainRoute::qel.recorder.adapter.storage", qel::routing::ENABLED, &token);
    listener.on_before_create(storage);
    listener.on_after_create(storage);
    ASSERT_TRUE(listener.resource_of("R::").has_value());
    EXPECT_EQ(*listener.resource_of("R::"), "/recording_services/R/storage");
    // The storage has a resource but no observable.
    EXPECT_EQ(service.monitoring.find_observable("R::"), nullptr);
    // A second creation report keeps the first identifier.
    listener.on_before_create(storage);
    listener.on_after_create(storage);
    EXPECT_EQ(listener.resource_count(), seeded + 1);

    // The service's own state changes update its observable.
    const auto observable = service.monitoring.find_observable("R");
    ASSERT_NE(observable, nullptr);
    Context started = context(qel::routing::ROUTING_SERVICE, "R", qel::routing::STARTED, &token);
    listener.on_before_state_change(started);
    listener.on_after_state_change(started);
    const auto *typed = dynamic_cast<qel::recording::monitoring::ObservableService *>(observable.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_TRUE(observable->collecting());
    EXPECT_EQ(typed->event_sample.value().recording_service().state(), QEL::Service::EntityStateKind::STARTED);
    Context stopped = context(qel::routing::ROUTING_SERVICE, "R", qel::routing::STOPPED, &token);
    listener.on_before_state_change(stopped);
    EXPECT_FALSE(observable->collecting()) << "collection stops before the entity goes to STOPPED";
    listener.on_after_state_change(stopped);
    EXPECT_EQ(typed->event_sample.value().recording_service().state(), QEL::Service::EntityStateKind::STOPPED);

    // A stream event of an entity without entry changes nothing.
    qel::routing::StreamInfo stream("Topic", "Type");
    Context route = context(qel::routing::DOMAIN_ROUTE, "R::DomainRoute", qel::routing::INVALID_STATE, &token);
    listener.on_before_stream_event(route, stream);
    listener.on_after_stream_event(route, stream);
    EXPECT_EQ(listener.resource_count(), seeded + 1);

    // Deletion drops the entry and the observable.
    listener.on_before_delete(storage);
    listener.on_after_delete(storage);
    EXPECT_FALSE(listener.resource_of("R::").has_value());
    EXPECT_EQ(service.monitoring.find_observable("R::"), nullptr);
}

}  // namespace
