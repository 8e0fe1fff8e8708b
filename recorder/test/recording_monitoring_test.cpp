// Monitoring of the recording tools end to end: a recorder with monitoring on (short periods)
// publishes its Config, Event and Periodic samples on the shared monitoring topics, and a reader
// of the recording classes on the same loopback domain checks what arrives: keys and owners,
// states, rates of a topic written at a steady rate, the sums of its session, rollover events,
// and what stop disposes. Also the settings' defaults and the name helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "RecordingServiceMonitoringPlugin.hpp"
#include "log_capture.hpp"
#include "qel/recording/adapters/StorageAdapter.hpp"
#include "qel/recording/monitoring/MonitoringService.hpp"
#include "qel/recording/monitoring/Observable.hpp"
#include "qel/recording/service/Service.hpp"
#include "qel/recording/sqlite/SQLiteStorageWriter.hpp"
#include "qel/recording/storage/filesets/OutputFileSetModel.hpp"
#include "recording_fixtures.hpp"
#include "testsupport/dds_reader.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"

namespace {

namespace rm = QEL::RecordingService::Monitoring;
namespace sm = QEL::Service::Monitoring;
using qel::recording::RECORDER;
using qel::recording::ServiceProperty;
using qel::recording::service::Service;
using qel::recording::monitoring::MonitoringService;

// ---- a reader of the three topics --------------------------------------------------------------

template <typename T>
struct Received {
    std::vector<T> samples;  // valid samples, in arrival order
    std::vector<sm::ResourceGuid> disposed;
    std::vector<sm::ResourceGuid> first_disposed;  // the disposals that came in the first take that had any
};

class MonitoringReader {
public:
    explicit MonitoringReader(int domain)
    {
        factory_ = DDS_DomainParticipantFactory_get_instance();
        DDS_DomainParticipantQos pq = DDS_DomainParticipantQos_INITIALIZER;
        DDS_DomainParticipantFactory_get_default_participant_qos(factory_, &pq);
        participant_ = DDS_DomainParticipantFactory_create_participant(factory_, domain, &pq, nullptr, 0);
        DDS_DomainParticipantQos_finalize(&pq);
        if (participant_ == nullptr) return;
        DDS_DomainParticipant_register_type_pluginI(participant_, sm::CONFIG_REGISTERED_TYPE_NAME, rm::ConfigPlugin_new(),
                                                    nullptr, rm::ConfigPlugin_delete);
        DDS_DomainParticipant_register_type_pluginI(participant_, sm::EVENT_REGISTERED_TYPE_NAME, rm::EventPlugin_new(),
                                                    nullptr, rm::EventPlugin_delete);
        DDS_DomainParticipant_register_type_pluginI(participant_, sm::PERIODIC_REGISTERED_TYPE_NAME, rm::PeriodicPlugin_new(),
                                                    nullptr, rm::PeriodicPlugin_delete);
        config_ = reader(sm::CONFIG_TOPIC_NAME, sm::CONFIG_REGISTERED_TYPE_NAME);
        event_ = reader(sm::EVENT_TOPIC_NAME, sm::EVENT_REGISTERED_TYPE_NAME);
        periodic_ = reader(sm::PERIODIC_TOPIC_NAME, sm::PERIODIC_REGISTERED_TYPE_NAME);
    }
    ~MonitoringReader()
    {
        if (participant_ != nullptr) {
            DDS_DomainParticipant_delete_contained_entities(participant_);
            DDS_DomainParticipantFactory_delete_participant(factory_, participant_);
        }
    }
    bool ok() const { return config_ != nullptr && event_ != nullptr && periodic_ != nullptr; }
    // The recorder's three writers matched on this side.
    bool matched() const
    {
        return testsupport::reader_matched(config_) && testsupport::reader_matched(event_) &&
               testsupport::reader_matched(periodic_);
    }

    void poll()
    {
        take(config_, configs);
        take(event_, events);
        take(periodic_, periodics);
    }
    // Polls until `done` holds (generous timeout).
    bool wait(const std::function<bool()> &done, int ms = 60000)
    {
        return testsupport::wait_until(
            [&] {
                poll();
                return done();
            },
            ms);
    }

    Received<rm::Config> configs;
    Received<rm::Event> events;
    Received<rm::Periodic> periodics;

private:
    template <typename T>
    static void take(DDS_DataReader *r, Received<T> &into)
    {
        void **loaned = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_take_untypedI(r, &loaned, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                         DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
            return;
        }
        const bool first_take = into.disposed.empty();
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
            const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&infos, i);
            if (info->valid_data) {
                into.samples.push_back(*static_cast<const T *>(loaned[i]));
            } else if (info->instance_state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE) {
                T key;
                if (DDS_DataReader_get_key_value_untypedI(r, &key, &info->instance_handle) == DDS_RETCODE_OK) {
                    if (first_take) {
                        into.first_disposed.push_back(key.object_guid());
                    }
                    into.disposed.push_back(key.object_guid());
                }
            }
        }
        DDS_DataReader_return_loan_untypedI(r, loaned, &infos);
    }

    DDS_DataReader *reader(const char *topic_name, const char *type_name)
    {
        DDS_TopicQos tq = DDS_TopicQos_INITIALIZER;
        DDS_DomainParticipant_get_default_topic_qos(participant_, &tq);
        DDS_Topic *t = DDS_DomainParticipant_create_topic(participant_, topic_name, type_name, &tq, nullptr, 0);
        DDS_TopicQos_finalize(&tq);
        if (t == nullptr) return nullptr;
        DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
        DDS_DomainParticipant_get_default_datareader_qos(participant_, &q);
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        q.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
        q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        const DDS_DataRepresentationId_t xcdr2 = DDS_XCDR2_DATA_REPRESENTATION;
        DDS_DataRepresentationQosPolicy_set(&q.representation, &xcdr2, 1);
        DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(participant_),
                                                             DDS_Topic_as_topicdescription(t), &q, nullptr, 0);
        DDS_DataReaderQos_finalize(&q);
        return r;
    }

    DDS_DomainParticipantFactory *factory_ = nullptr;
    DDS_DomainParticipant *participant_ = nullptr;
    DDS_DataReader *config_ = nullptr;
    DDS_DataReader *event_ = nullptr;
    DDS_DataReader *periodic_ = nullptr;
};

// The samples of one resource, found by its resource identifier in the Config samples.
const rm::Config *config_of(const MonitoringReader &r, const std::string &resource)
{
    for (const rm::Config &c : r.configs.samples) {
        const auto d = c.value()._d();
        const std::string id = d == sm::ResourceKind::RECORDING_SERVICE       ? c.value().recording_service().resource_id()
                               : d == sm::ResourceKind::RECORDING_SESSION     ? c.value().recording_session().resource_id()
                               : d == sm::ResourceKind::RECORDING_TOPIC_GROUP ? c.value().recording_topic_group().resource_id()
                               : d == sm::ResourceKind::RECORDING_TOPIC       ? c.value().recording_topic().resource_id()
                                                                              : std::string();
        if (id == resource) return &c;
    }
    return nullptr;
}

QEL::Service::EntityStateKind state_of(const rm::Event &e)
{
    switch (e.value()._d()) {
    case sm::ResourceKind::RECORDING_SERVICE: return e.value().recording_service().state();
    case sm::ResourceKind::RECORDING_SESSION: return e.value().recording_session().state();
    case sm::ResourceKind::RECORDING_TOPIC_GROUP: return e.value().recording_topic_group().state();
    case sm::ResourceKind::RECORDING_TOPIC: return e.value().recording_topic().state();
    default: return QEL::Service::EntityStateKind::INVALID;
    }
}

std::vector<QEL::Service::EntityStateKind> states_of(const MonitoringReader &r, const sm::ResourceGuid &guid)
{
    std::vector<QEL::Service::EntityStateKind> states;
    for (const rm::Event &e : r.events.samples) {
        if (e.object_guid() == guid) states.push_back(state_of(e));
    }
    return states;
}

std::vector<const rm::Periodic *> periodics_of(const MonitoringReader &r, const sm::ResourceGuid &guid)
{
    std::vector<const rm::Periodic *> found;
    for (const rm::Periodic &p : r.periodics.samples) {
        if (p.object_guid() == guid) found.push_back(&p);
    }
    return found;
}

sm::ResourceGuid auto_guid()
{
    sm::ResourceGuid g;
    g.value()[15] = 1;
    return g;
}

// ---- a steady writer on a user topic --------------------------------------------------------------

// Writes samples of the recording Event class on `topic` every `period_ms` until stopped. A
// durable one keeps its last 100 samples for readers that come later. The class is registered
// under `type_name`: the recorder meets a type name it has not seen as a new type.
class SteadyWriter {
public:
    SteadyWriter(int domain, const std::string &topic, int period_ms, bool durable = false,
                 const std::string &type_name = "RateSample")
        : period_ms_(period_ms)
    {
        factory_ = DDS_DomainParticipantFactory_get_instance();
        DDS_DomainParticipantQos pq = DDS_DomainParticipantQos_INITIALIZER;
        DDS_DomainParticipantFactory_get_default_participant_qos(factory_, &pq);
        participant_ = DDS_DomainParticipantFactory_create_participant(factory_, domain, &pq, nullptr, 0);
        DDS_DomainParticipantQos_finalize(&pq);
        if (participant_ == nullptr) return;
        DDS_DomainParticipant_register_type_pluginI(participant_, type_name.c_str(), rm::EventPlugin_new(), nullptr,
                                                    rm::EventPlugin_delete);
        DDS_TopicQos tq = DDS_TopicQos_INITIALIZER;
        DDS_DomainParticipant_get_default_topic_qos(participant_, &tq);
        DDS_Topic *t = DDS_DomainParticipant_create_topic(participant_, topic.c_str(), type_name.c_str(), &tq, nullptr, 0);
        DDS_TopicQos_finalize(&tq);
        if (t == nullptr) return;
        DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
        DDS_DomainParticipant_get_default_datawriter_qos(participant_, &q);
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        if (durable) {
            q.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
            q.history.kind = DDS_KEEP_LAST_HISTORY_QOS;
            q.history.depth = 100;
        }
        writer_ = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(participant_), t, &q,
                                                  nullptr, 0);
        DDS_DataWriterQos_finalize(&q);
    }
    ~SteadyWriter()
    {
        stop();
        if (participant_ != nullptr) {
            DDS_DomainParticipant_delete_contained_entities(participant_);
            DDS_DomainParticipantFactory_delete_participant(factory_, participant_);
        }
    }
    DDS_DataWriter *writer() const { return writer_; }
    // Writes `count` samples now; false when a write fails.
    bool write(int count)
    {
        rm::Event sample;
        sample.value().recording_topic(rm::TopicEvent());
        for (int i = 0; i < count; ++i) {
            if (DDS_DataWriter_write_untypedI(writer_, &sample, &DDS_HANDLE_NIL) != DDS_RETCODE_OK) return false;
        }
        return true;
    }
    void start()
    {
        thread_ = std::thread([this] {
            rm::Event sample;
            sample.value().recording_topic(rm::TopicEvent());
            auto next = std::chrono::steady_clock::now();
            while (!stop_) {
                DDS_DataWriter_write_untypedI(writer_, &sample, &DDS_HANDLE_NIL);
                next += std::chrono::milliseconds(period_ms_);
                std::this_thread::sleep_until(next);
            }
        });
    }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    int period_ms_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    DDS_DomainParticipantFactory *factory_ = nullptr;
    DDS_DomainParticipant *participant_ = nullptr;
    DDS_DataWriter *writer_ = nullptr;
};

// ---- the recorder ---------------------------------------------------------------------------------

std::string recorder_xml(int domain, const testsupport::TempDir &tmp, const std::string &topic,
                         const std::string &monitoring = "", const std::string &group_filter = "NothingMatches")
{
    const std::string d = std::to_string(domain);
    const std::string settings =
        monitoring.empty() ? "<monitoring><domain_id>" + d +
                                 "</domain_id><statistics_sampling_period><sec>0</sec><nanosec>100000000</nanosec>"
                                 "</statistics_sampling_period><status_publication_period><sec>0</sec><nanosec>500000000"
                                 "</nanosec></status_publication_period></monitoring>"
                           : monitoring;
    return "<dds><recording_service name=\"R\">" + settings + "<storage><sqlite><fileset><workspace_dir>" +
           tmp.path().string() +
           "</workspace_dir><execution_dir_expression>rec</execution_dir_expression></fileset></sqlite></storage>"
           "<domain_participant name=\"P\"><domain_id>" +
           d +
           "</domain_id></domain_participant><session name=\"S\" default_participant_ref=\"P\">"
           "<topic name=\"T\"><topic_name>" +
           topic +
           "</topic_name><registered_type_name>RateSample</registered_type_name></topic><topic_group name=\"G\"><allow_topic_name_filter>" + group_filter + "</allow_topic_name_filter>"
           "</topic_group></session></recording_service></dds>";
}

ServiceProperty property_for(const testsupport::TempDir &tmp, const std::string &xml)
{
    ServiceProperty property;
    property.application_role = RECORDER;
    property.cfg_name = "R";
    property.cfg_file = tmp.write_file("tool.xml", xml).string();
    property.skip_default_files = true;
    property.enforce_xsd_validation = false;
    return property;
}

TEST(RecordingMonitoring, SettingsDefaultsAndNames)
{
    const auto defaults = MonitoringService::property_default();
    EXPECT_FALSE(defaults.enabled);
    EXPECT_EQ(defaults.statistics_sampling_period, dds::core::Duration(1));
    EXPECT_EQ(defaults.status_publication_period, dds::core::Duration(5));

    using qel::recording::monitoring::last_name;
    using qel::recording::monitoring::parent_name;
    struct Case {
        const char *name;
        const char *parent;
        const char *last;
    };
    const Case cases[] = {
        {"A::B::C", "A::B", "C"},
        {"A::\"B::X\"::C", "A::\"B::X\"", "C"},
        {"A::B::\"C::D\"", "A::B", "C::D"},
        {"A", "", "A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parent_name(c.name), c.parent);
        EXPECT_EQ(last_name(c.name), c.last);
    }
    // A quoted last component goes into the resource identifier without its quotes.
    const qel::rodidave::ResourceIdentifier parent("/recording_services/R/sessions/S");
    EXPECT_EQ(qel::recording::monitoring::to_resource_id({"R::S::\"a::b\"", qel::recording::config::EntityKind::TOPIC},
                                                         RECORDER, parent)
                  .to_string(),
              "/recording_services/R/sessions/S/topics/a::b");
    // An unbalanced quote is a warning, and the quote an ordinary character.
    VESK_Config_Logger_set_verbosity(VESK_Config_Logger_get_instance(), 7);
    testsupport::LogCapture log;
    EXPECT_EQ(parent_name("A::B::\"C"), "A::B");
    EXPECT_EQ(log.count_containing("detected unbalanced escaped name. Missing closing '\"'?"), 1u);
}

TEST(RecordingMonitoring, DisabledMonitoringRegistersNothing)
{
    testsupport::TempDir tmp;
    const int domain = testsupport::next_domain_id();
    Service service(property_for(tmp, recorder_xml(domain, tmp, "X", "<monitoring><enabled>false</enabled></monitoring>")),
                    nullptr);
    EXPECT_FALSE(service.monitoring.started);
    EXPECT_EQ(service.monitoring.observable_count(), 0u);
    service.monitoring.add_observable({"R::S", qel::recording::config::EntityKind::SESSION});
    EXPECT_EQ(service.monitoring.observable_count(), 0u);
    service.monitoring.stop();
}

// Observables added by hand on a service that is not started: duplicates, missing parents,
// unknown names.
TEST(RecordingMonitoring, DuplicateNamesAndMissingParents)
{
    using qel::recording::config::EntityKind;
    testsupport::TempDir tmp;
    const int domain = testsupport::next_domain_id();
    Service service(property_for(tmp, recorder_xml(domain, tmp, "X")), nullptr);
    MonitoringService &monitoring = service.monitoring;
    ASSERT_TRUE(monitoring.started);
    ASSERT_EQ(monitoring.observable_count(), 1u) << "the service's";

    monitoring.add_observable({"R::S", EntityKind::SESSION});
    const auto first = monitoring.find_observable("R::S");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->parent(), monitoring.find_observable("R").get());
    // The same name again: the first one stays, and stays its parent's child.
    monitoring.add_observable({"R::S", EntityKind::SESSION});
    EXPECT_EQ(monitoring.find_observable("R::S"), first);
    EXPECT_EQ(monitoring.observable_count(), 2u);
    ASSERT_EQ(monitoring.find_observable("R")->children.count("S"), 1u);
    EXPECT_EQ(monitoring.find_observable("R")->children.at("S"), first.get());
    // Its children still work.
    monitoring.add_observable({"R::S::G", EntityKind::TOPIC_GROUP});
    ASSERT_NE(monitoring.find_observable("R::S::G"), nullptr);
    EXPECT_EQ(monitoring.find_observable("R::S::G")->parent(), first.get());

    // A missing parent is a clear error; nothing is kept.
    EXPECT_NE(testsupport::failure_of([&] { monitoring.add_observable({"R::Nope::G", EntityKind::TOPIC_GROUP}); })
                  .find("parent observable 'R::Nope' of entity R::Nope::G"),
              std::string::npos);
    EXPECT_EQ(monitoring.observable_count(), 3u);
    // Storage and participants get none; an unknown name removes nothing.
    monitoring.add_observable({"R::", EntityKind::STORAGE});
    monitoring.add_observable({"R::P", EntityKind::DOMAIN_PARTICIPANT});
    monitoring.remove_observable({"R::Other", EntityKind::SESSION});
    EXPECT_EQ(monitoring.observable_count(), 3u);
    monitoring.remove_observable({"R::S::G", EntityKind::TOPIC_GROUP});
    EXPECT_EQ(monitoring.find_observable("R::S::G"), nullptr);
    EXPECT_EQ(first->children.count("G"), 0u);
}

// Everything a running recorder publishes, read by a monitor on the same domain.
TEST(RecordingMonitoring, RecorderPublishesItsEntitiesRatesAndRollovers)
{
    testsupport::TempDir tmp;
    const int domain = testsupport::next_domain_id();
    const std::string topic = testsupport::unique_topic_name("Rate");
    MonitoringReader monitor(domain);
    ASSERT_TRUE(monitor.ok());
    auto service = std::make_unique<Service>(property_for(tmp, recorder_xml(domain, tmp, topic)), nullptr);
    ASSERT_TRUE(service->monitoring.started);
    // The monitor sees every Event from the first one: both sides matched before anything starts.
    ASSERT_TRUE(monitor.matched());
    SteadyWriter writer(domain, topic, 10);
    ASSERT_NE(writer.writer(), nullptr);
    service->start();
    ASSERT_TRUE(testsupport::writer_matched(writer.writer())) << "the recorder's reader of the topic";
    writer.start();

    // Configs of the service, the session, the group and the topic; owners are the parents.
    const std::string service_id = "/recording_services/R";
    const std::string session_id = service_id + "/sessions/S";
    const std::string group_id = session_id + "/topic_groups/G";
    const std::string topic_id = session_id + "/topics/T";
    ASSERT_TRUE(monitor.wait([&] {
        return config_of(monitor, service_id) && config_of(monitor, session_id) && config_of(monitor, group_id) &&
               config_of(monitor, topic_id);
    }));
    const rm::Config service_config = *config_of(monitor, service_id);
    const rm::Config session_config = *config_of(monitor, session_id);
    const rm::Config group_config = *config_of(monitor, group_id);
    const rm::Config topic_config = *config_of(monitor, topic_id);
    EXPECT_EQ(service_config.owner_guid(), auto_guid());
    EXPECT_EQ(session_config.owner_guid(), service_config.object_guid());
    EXPECT_EQ(group_config.owner_guid(), session_config.object_guid());
    EXPECT_EQ(topic_config.owner_guid(), session_config.object_guid());
    const rm::ServiceConfig &sc = service_config.value().recording_service();
    EXPECT_EQ(sc.application_name(), "R");
    EXPECT_NE(sc.configuration().find("recording_service"), std::string::npos);
    ASSERT_TRUE(sc.builtin_sqlite().has_value());
    EXPECT_EQ(sc.builtin_sqlite()->db_directory(), tmp.path().string());
    ASSERT_TRUE(sc.host().has_value());
    EXPECT_FALSE(sc.host()->name().empty());
    EXPECT_EQ(session_config.value().recording_session().default_participant_name(), "P");
    // A declared topic is named by its element's name attribute.
    EXPECT_EQ(topic_config.value().recording_topic().topic_name(), "T");

    // Events: the service starts ENABLED, the others DISABLED, then one per state change.
    const auto started = [&](const rm::Config &c) {
        const auto states = states_of(monitor, c.object_guid());
        return std::find(states.begin(), states.end(), QEL::Service::EntityStateKind::STARTED) != states.end();
    };
    const auto describe = [&] {
        std::string out;
        for (const rm::Config *c : {&service_config, &session_config, &group_config, &topic_config}) {
            out += "[";
            for (auto s : states_of(monitor, c->object_guid())) out += std::to_string(static_cast<int>(s)) + " ";
            out += "]";
        }
        return out;
    };
    ASSERT_TRUE(monitor.wait([&] {
        return started(service_config) && started(session_config) && started(group_config) && started(topic_config);
    })) << describe();
    EXPECT_EQ(states_of(monitor, service_config.object_guid()).front(), QEL::Service::EntityStateKind::ENABLED);
    for (const rm::Config *c : {&session_config, &group_config, &topic_config}) {
        EXPECT_EQ(states_of(monitor, c->object_guid()).front(), QEL::Service::EntityStateKind::DISABLED);
    }

    // The topic's rates: the writer's 100 samples per second, within generous bounds; the session
    // sums its one topic, the group (no topic of its own) publishes zeros.
    const auto topic_rate_seen = [&] {
        for (const rm::Periodic *p : periodics_of(monitor, topic_config.object_guid())) {
            const auto &perf = p->value().recording_topic().network_performance();
            if (perf && perf->samples_per_sec()->publication_period_metrics().count() > 0) return true;
        }
        return false;
    };
    ASSERT_TRUE(monitor.wait(topic_rate_seen)) << [&] {
        const auto p = periodics_of(monitor, topic_config.object_guid());
        std::ostringstream out;
        out << p.size() << " topic periodics";
        if (!p.empty()) out << ", last: " << p.back()->value().recording_topic();
        return out.str();
    }();
    // The rate is in samples per second: some window shows the writer's 100 per second, within
    // generous bounds. One window alone may show a stall or the burst that catches up after it
    // (the writer keeps its schedule) on a busy machine, so the test waits for a window that
    // shows the steady writing; a rate in the wrong unit never does.
    const auto steady = [](const rm::Periodic *p) {
        const sm::StatisticMetrics &m =
                p->value().recording_topic().network_performance()->samples_per_sec()->publication_period_metrics();
        return m.mean() > 30.0f && m.mean() < 300.0f && m.count() > 10 && m.count() < 150;
    };
    std::optional<rm::TopicPeriodic> steady_window;
    ASSERT_TRUE(monitor.wait([&] {
        for (const rm::Periodic *p : periodics_of(monitor, topic_config.object_guid())) {
            if (p->value().recording_topic().network_performance() && steady(p)) {
                steady_window = p->value().recording_topic();
                return true;
            }
        }
        return false;
    })) << [&] {
        std::ostringstream out;
        for (const rm::Periodic *p : periodics_of(monitor, topic_config.object_guid())) {
            const auto &perf = p->value().recording_topic().network_performance();
            if (perf) out << perf->samples_per_sec()->publication_period_metrics() << "\n";
        }
        return out.str();
    }();
    const rm::TopicPeriodic &tp = *steady_window;
    const sm::StatisticMetrics &samples = tp.network_performance()->samples_per_sec()->publication_period_metrics();
    EXPECT_EQ(samples.period_ms(), 500u);
    EXPECT_LE(samples.minimum(), samples.mean() + 0.5f);
    EXPECT_GE(samples.maximum(), samples.mean() - 0.5f);
    EXPECT_GT(tp.network_performance()->bytes_per_sec()->publication_period_metrics().count(), 0);
    EXPECT_EQ(tp.network_performance()->latency_millisec()->publication_period_metrics().mean(), 0.0f);
    ASSERT_TRUE(tp.matched_status().has_value());
    EXPECT_GE(tp.matched_status()->current_count(), 1);

    ASSERT_TRUE(monitor.wait([&] {
        for (const rm::Periodic *p : periodics_of(monitor, session_config.object_guid())) {
            if (p->value().recording_session().network_performance()->samples_per_sec()->publication_period_metrics().count() > 0)
                return true;
        }
        return false;
    }));
    const auto group_periodics = periodics_of(monitor, group_config.object_guid());
    ASSERT_FALSE(group_periodics.empty());
    const sm::StatisticMetrics &group_samples =
        group_periodics.back()->value().recording_topic_group().network_performance()->samples_per_sec()->publication_period_metrics();
    EXPECT_EQ(group_samples.count(), 0);
    EXPECT_EQ(group_samples.mean(), 0.0f);
    EXPECT_EQ(group_samples.minimum(), 0.0f) << "no infinity without contributors";
    EXPECT_EQ(group_samples.maximum(), 0.0f);
    EXPECT_EQ(group_samples.period_ms(), 500u);

    // The service's Periodic: host, process and the current file with its size.
    ASSERT_TRUE(monitor.wait([&] {
        const auto p = periodics_of(monitor, service_config.object_guid());
        return !p.empty() && p.back()->value().recording_service().builtin_sqlite().has_value() &&
               p.back()->value().recording_service().builtin_sqlite()->current_file().has_value();
    }));
    {
        const rm::ServicePeriodic &sp = periodics_of(monitor, service_config.object_guid()).back()->value().recording_service();
        ASSERT_TRUE(sp.host().has_value());
        ASSERT_TRUE(sp.process().has_value());
        EXPECT_GT(sp.process()->uptime_sec(), -1);
        EXPECT_NE(sp.builtin_sqlite()->current_file()->find("rec"), std::string::npos);
        EXPECT_GT(sp.current_timestamp_nanos(), 0);
    }

    // A rollover: an Event with the new file and one more rollover, then a Periodic naming it.
    const auto sqlite = service->storage_adapter->sqlite_writer();
    ASSERT_NE(sqlite, nullptr);
    const std::string before = sqlite->file_set().state().current_file;
    sqlite->file_set().rollover();
    const std::string after = sqlite->file_set().state().current_file;
    ASSERT_NE(before, after);
    const auto rollover_event = [&]() -> const rm::ServiceEvent * {
        for (const rm::Event &e : monitor.events.samples) {
            if (e.object_guid() != service_config.object_guid()) continue;
            const auto &b = e.value().recording_service().builtin_sqlite();
            if (b && b->rollover_count() && *b->rollover_count() == 1) return &e.value().recording_service();
        }
        return nullptr;
    };
    ASSERT_TRUE(monitor.wait([&] { return rollover_event() != nullptr; }));
    EXPECT_NE(rollover_event()->builtin_sqlite()->current_file()->find(after), std::string::npos);
    ASSERT_TRUE(monitor.wait([&] {
        const auto p = periodics_of(monitor, service_config.object_guid());
        const auto &b = p.back()->value().recording_service().builtin_sqlite();
        return b && b->current_file() && b->current_file()->find(after) != std::string::npos && b->current_file_size();
    }));

    // Every sample of one entity carries the same key: Periodic keys are Config keys.
    for (const rm::Periodic &p : monitor.periodics.samples) {
        bool known = false;
        for (const rm::Config &c : monitor.configs.samples) known = known || c.object_guid() == p.object_guid();
        EXPECT_TRUE(known);
    }

    // Monitoring stopped while the sessions live disposes the service's instances only.
    writer.stop();
    service->monitoring.stop();
    EXPECT_FALSE(service->monitoring.started);
    EXPECT_EQ(service->monitoring.observable_count(), 0u);
    ASSERT_TRUE(monitor.wait([&] {
        return !monitor.configs.disposed.empty() && !monitor.events.disposed.empty() && !monitor.periodics.disposed.empty();
    }));
    service.reset();
    // The service's instances are disposed first; the others go with the writers (whose default
    // lifecycle disposes what they leave registered), not by a dispose of their own. A take returns
    // the disposals it finds together in instance order, so the first is among the first take's.
    for (const auto *first : {&monitor.configs.first_disposed, &monitor.events.first_disposed,
                              &monitor.periodics.first_disposed}) {
        EXPECT_NE(std::find(first->begin(), first->end(), service_config.object_guid()), first->end());
    }
}

// The converter publishes its Config, Events and, every period, host and process statistics
// without a storage part.
// Messages with their activity context, from a log tap on every service kind.
class ContextTap {
public:
    ContextTap()
    {
        DDS_UnsignedLong masks[QEL_LOG_SERVICE_KIND_MAX];
        std::fill(std::begin(masks), std::end(masks), 0x1ffu);
        tap_ = QELLog_addTap(
            [](void *data, const QELLogTapMessage *m) {
                auto *self = static_cast<ContextTap *>(data);
                std::lock_guard<std::mutex> lock(self->mutex_);
                self->messages_.emplace_back(m->activityContext, m->text);
            },
            this, masks);
    }
    ~ContextTap() { QELLog_removeTap(tap_); }
    ContextTap(const ContextTap &) = delete;
    ContextTap &operator=(const ContextTap &) = delete;
    bool ok() const { return tap_ != nullptr; }
    std::vector<std::pair<std::string, std::string>> messages()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

private:
    QELLogTap *tap_ = nullptr;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> messages_;  // (context, text)
};

// While the engine creates the route of a discovered topic, the entity listener puts the route's
// resource and the activity "CREATE" on the thread's context, so what is logged meanwhile carries
// both.
TEST(RecordingService, LinesLoggedWhileARouteIsCreatedCarryItsResourceAndCreate)
{
    testsupport::TempDir tmp;
    const int domain = testsupport::next_domain_id();
    const std::string topic = testsupport::unique_topic_name("Created");
    ContextTap tap;
    ASSERT_TRUE(tap.ok());
    RecordingVerbosity local(QEL_LOG_VERBOSITY_LOCAL);  // the listener's own line on each creation
    Service service(property_for(tmp, recorder_xml(domain, tmp, topic, "<monitoring><enabled>false</enabled></monitoring>")),
                    nullptr);
    SteadyWriter writer(domain, topic, 10);
    ASSERT_NE(writer.writer(), nullptr);
    service.start();
    ASSERT_TRUE(testsupport::writer_matched(writer.writer())) << "the route of the topic exists";
    const std::string resource = "/recording_services/R/sessions/S/topics/T";
    const auto during_creation = [&](const std::pair<std::string, std::string> &m) {
        return m.first.find(resource) != std::string::npos && m.first.find("CREATE") != std::string::npos;
    };
    std::vector<std::pair<std::string, std::string>> messages = tap.messages();
    std::string contexts;
    for (const auto &m : messages) contexts += m.first + " :: " + m.second + "\n";
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), during_creation)) << contexts;
    service.stop();
}

TEST(RecordingMonitoring, ConverterPublishesHostAndProcessPeriodic)
{
    testsupport::TempDir tmp;
    testsupport::TempDir input;
    const int domain = testsupport::next_domain_id();
    const std::filesystem::path library(TEST_STORAGE_LIBRARY_PATH);
    const std::string library_name = (library.parent_path() / library.stem().string().substr(3)).string();
    const std::string xml =
        "<dds><plugin_library name=\"Lib\"><storage_plugin name=\"Test\"><dll>" + library_name +
        "</dll><create_function>TestStorage_create_reader</create_function></storage_plugin></plugin_library>"
        "<converter name=\"C\"><monitoring><domain_id>" + std::to_string(domain) +
        "</domain_id><statistics_sampling_period><sec>0</sec><nanosec>100000000</nanosec></statistics_sampling_period>"
        "<status_publication_period><sec>0</sec><nanosec>300000000</nanosec></status_publication_period></monitoring>"
        "<input_storage><plugin plugin_name=\"Lib::Test\"><property><value><element><name>qel.test_storage.directory"
        "</name><value>" + input.path().string() + "</value></element></value></property></plugin></input_storage>"
        "<output_storage><sqlite><fileset><workspace_dir>" + tmp.path().string() +
        "</workspace_dir><execution_dir_expression>converted</execution_dir_expression></fileset></sqlite></output_storage>"
        "<domain_participant name=\"D\"><domain_id>0</domain_id></domain_participant>"
        "<session name=\"S\" default_participant_ref=\"D\"><topic_group name=\"G\"><allow_topic_name_filter>*"
        "</allow_topic_name_filter></topic_group></session></converter></dds>";
    ServiceProperty property = property_for(tmp, xml);
    property.application_role = qel::recording::CONVERTER;
    property.cfg_name = "C";
    MonitoringReader monitor(domain);
    ASSERT_TRUE(monitor.ok());
    Service service(property, nullptr);
    ASSERT_TRUE(service.monitoring.started);
    ASSERT_TRUE(monitor.matched());
    service.start();
    ASSERT_TRUE(monitor.wait([&] { return config_of(monitor, "/converters/C") != nullptr; }));
    const sm::ResourceGuid guid = config_of(monitor, "/converters/C")->object_guid();
    EXPECT_FALSE(states_of(monitor, guid).empty());
    ASSERT_TRUE(monitor.wait([&] { return !periodics_of(monitor, guid).empty(); }));
    const rm::ServicePeriodic &p = periodics_of(monitor, guid).back()->value().recording_service();
    ASSERT_TRUE(p.host().has_value());
    ASSERT_TRUE(p.process().has_value());
    EXPECT_EQ(p.process()->cpu_usage_percentage()->publication_period_metrics().period_ms(), 300u);
    EXPECT_FALSE(p.builtin_sqlite().has_value());
    EXPECT_EQ(p.current_timestamp_nanos(), 0);
}

// A replay service with monitoring on publishes its Config, its state Events and, every period,
// Periodic samples that carry the replay's recorded time (inside the recording, which is played
// from its first sample at 1000 s), beside the session's and topic group's Config.
TEST(RecordingMonitoring, ReplayPublishesItsSamples)
{
    using namespace recording_fixtures;
    constexpr int64_t S = 1000000000LL;
    testsupport::TempDir tmp;
    {
        qel::recording::config::SqliteOutputFileSetProperty settings;
        settings.workspace_dir = tmp.path().string();
        settings.execution_dir_expression = "rec";
        qel::recording::storage::filesets::OutputFileSetModel model(settings, {});
        SQLiteStorageWriter writer(qel::recording::storage::EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
        TypeCodePtr tc(column_fixtures::make_reading_type());
        qel::routing::StreamInfo info("Square", "Rec::Reading");
        info.type_info().type_representation = tc.get();
        StreamWriterPtr squares(writer.create_stream_writer(info, DOMAIN_0), {&writer});
        const Batch early(tc.get(), 3, 1000);
        squares->store(early.samples, early.info_pointers);
        const Batch late(tc.get(), 3, 2000);
        squares->store(late.samples, late.info_pointers);
    }
    const int domain = testsupport::next_domain_id();
    const std::string xml =
        "<dds><replay_service name=\"Y\"><monitoring><domain_id>" + std::to_string(domain) +
        "</domain_id><statistics_sampling_period><sec>0</sec><nanosec>100000000</nanosec></statistics_sampling_period>"
        "<status_publication_period><sec>0</sec><nanosec>300000000</nanosec></status_publication_period></monitoring>"
        "<storage><sqlite><database_dir>" + (tmp.path() / "rec").string() +
        "</database_dir></sqlite></storage><domain_participant name=\"P\"><domain_id>" + std::to_string(domain) +
        "</domain_id></domain_participant><session name=\"S\" default_participant_ref=\"P\"><topic_group name=\"G\">"
        "<allow_topic_name_filter>*</allow_topic_name_filter></topic_group></session></replay_service></dds>";
    ServiceProperty property = property_for(tmp, xml);
    property.application_role = qel::recording::REPLAY;
    property.cfg_name = "Y";
    MonitoringReader monitor(domain);
    ASSERT_TRUE(monitor.ok());
    Service service(property, nullptr);
    ASSERT_TRUE(service.monitoring.started);
    ASSERT_TRUE(monitor.matched());
    service.start();
    ASSERT_TRUE(monitor.wait([&] { return config_of(monitor, "/replay_services/Y") != nullptr; }));
    const sm::ResourceGuid guid = config_of(monitor, "/replay_services/Y")->object_guid();
    EXPECT_TRUE(monitor.wait([&] {
        return config_of(monitor, "/replay_services/Y/sessions/S") != nullptr &&
               config_of(monitor, "/replay_services/Y/sessions/S/topic_groups/G") != nullptr;
    }));
    EXPECT_TRUE(monitor.wait([&] {
        const auto states = states_of(monitor, guid);
        return std::find(states.begin(), states.end(), QEL::Service::EntityStateKind::STARTED) != states.end();
    }));
    // Periods whose recorded time lies in the recording and goes on from one to the next.
    const auto recorded = [](const rm::Periodic *p) { return p->value().recording_service().current_timestamp_nanos(); };
    ASSERT_TRUE(monitor.wait([&] {
        const auto found = periodics_of(monitor, guid);
        return found.size() >= 2 && recorded(found[found.size() - 2]) >= 1000 * S &&
               recorded(found.back()) > recorded(found[found.size() - 2]);
    })) << periodics_of(monitor, guid).size();
    const rm::ServicePeriodic &last = periodics_of(monitor, guid).back()->value().recording_service();
    EXPECT_LE(last.current_timestamp_nanos(), 2003 * S);
    EXPECT_TRUE(last.host().has_value());
    EXPECT_TRUE(last.process().has_value());
    service.monitoring.stop();
    EXPECT_TRUE(monitor.wait([&] {
        return std::find(monitor.configs.disposed.begin(), monitor.configs.disposed.end(), guid) !=
               monitor.configs.disposed.end();
    }));
}

// Two topics of a topic group's auto route: each names the group, and the group and the session
// sum their rates.
TEST(RecordingMonitoring, TopicGroupSumsItsAutoTopics)
{
    testsupport::TempDir tmp;
    const int domain = testsupport::next_domain_id();
    const std::string prefix = testsupport::unique_topic_name("Grp");
    MonitoringReader monitor(domain);
    ASSERT_TRUE(monitor.ok());
    Service service(property_for(tmp, recorder_xml(domain, tmp, "Unused", "", prefix + "*")), nullptr);
    ASSERT_TRUE(monitor.matched());
    SteadyWriter a(domain, prefix + "A", 20);  // 50 per second
    SteadyWriter b(domain, prefix + "B", 40);  // 25 per second
    service.start();
    ASSERT_TRUE(testsupport::writer_matched(a.writer()));
    ASSERT_TRUE(testsupport::writer_matched(b.writer()));
    a.start();
    b.start();
    const std::string group_id = "/recording_services/R/sessions/S/topic_groups/G";
    ASSERT_TRUE(monitor.wait([&] {
        return config_of(monitor, group_id) && config_of(monitor, "/recording_services/R/sessions/S/topics/G@" + prefix + "A") &&
               config_of(monitor, "/recording_services/R/sessions/S/topics/G@" + prefix + "B");
    })) << [&] {
        std::ostringstream out;
        for (const rm::Config &c : monitor.configs.samples) out << c.value() << "\n";
        return out.str();
    }();
    const sm::ResourceGuid group = config_of(monitor, group_id)->object_guid();
    for (const char *which : {"A", "B"}) {
        const rm::TopicConfig &t =
            config_of(monitor, "/recording_services/R/sessions/S/topics/G@" + prefix + which)->value().recording_topic();
        EXPECT_EQ(t.topic_group(), group) << which;
        EXPECT_EQ(t.topic_name(), prefix + which);
        EXPECT_EQ(t.participant_name(), "P");
    }
    // Both topics counted in one window of the group: its mean is about 75 per second. A window
    // of a stall, or of the burst after it, is not that: the test waits for a steady one, which
    // a group that counted one topic only (50 or 25) or a rate in another unit never shows.
    const auto group_mean = [&]() -> float {
        const auto p = periodics_of(monitor, group);
        return p.empty() ? 0.0f
                         : p.back()->value().recording_topic_group().network_performance()->samples_per_sec()->publication_period_metrics().mean();
    };
    ASSERT_TRUE(monitor.wait([&] { return group_mean() > 60.0f && group_mean() < 200.0f; })) << group_mean();
}

// Rows of a query on an SQLite file opened read-only (-1 when it cannot be run).
long long count_rows(const std::filesystem::path &file, const std::string &query)
{
    sqlite3 *db = nullptr;
    long long count = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            count = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A topic that appears while the recorder is paused, from a durable writer that wrote before the
// recorder's reader existed: the reader receives those samples as it is created, while paused. The
// recorder reports the topic PAUSED with nothing stored, and after the resume stores only what it
// received from then on.
TEST(RecordingMonitoring, ATopicFoundWhilePausedIsReportedPausedAndStoresNothingReceivedMeanwhile)
{
    testsupport::TempDir tmp;
    const int domain = testsupport::next_domain_id();
    const std::string prefix = testsupport::unique_topic_name("Durable");
    const std::string topic = prefix + "A";
    const std::string d = std::to_string(domain);
    const std::string xml =
        "<dds><recording_service name=\"R\"><monitoring><domain_id>" + d +
        "</domain_id><statistics_sampling_period><sec>0</sec><nanosec>100000000</nanosec></statistics_sampling_period>"
        "<status_publication_period><sec>0</sec><nanosec>500000000</nanosec></status_publication_period></monitoring>"
        "<storage><sqlite><fileset><workspace_dir>" + tmp.path().string() +
        "</workspace_dir><execution_dir_expression>rec</execution_dir_expression></fileset></sqlite></storage>"
        "<domain_participant name=\"P\"><domain_id>" + d + "</domain_id></domain_participant>"
        "<session name=\"S\" default_participant_ref=\"P\"><topic_group name=\"G\"><allow_topic_name_filter>" + prefix +
        "*</allow_topic_name_filter><datareader_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>"
        "<durability><kind>TRANSIENT_LOCAL_DURABILITY_QOS</kind></durability><history><kind>KEEP_LAST_HISTORY_QOS</kind>"
        "<depth>100</depth></history></datareader_qos></topic_group></session></recording_service></dds>";
    MonitoringReader monitor(domain);
    ASSERT_TRUE(monitor.ok());
    Service service(property_for(tmp, xml), nullptr);
    ASSERT_TRUE(monitor.matched());
    // A topic of the same type recorded from the start, so that the recorder knows the type before
    // the pause.
    SteadyWriter known(domain, prefix + "Known", 10, true);
    ASSERT_NE(known.writer(), nullptr);
    service.start();
    ASSERT_TRUE(testsupport::writer_matched(known.writer()));
    const auto group_started = [&] {
        const rm::Config *group = config_of(monitor, "/recording_services/R/sessions/S/topic_groups/G");
        if (group == nullptr) return false;
        const auto states = states_of(monitor, group->object_guid());
        return std::find(states.begin(), states.end(), QEL::Service::EntityStateKind::STARTED) != states.end();
    };
    ASSERT_TRUE(monitor.wait(group_started));
    service.pause();
    SteadyWriter writer(domain, topic, 10, true);
    ASSERT_NE(writer.writer(), nullptr);
    ASSERT_TRUE(writer.write(5));

    const std::string resource = "/recording_services/R/sessions/S/topics/G@" + topic;
    const auto reported = [&](QEL::Service::EntityStateKind state) {
        const rm::Config *config = config_of(monitor, resource);
        if (config == nullptr) return false;
        const auto states = states_of(monitor, config->object_guid());
        return std::find(states.begin(), states.end(), state) != states.end();
    };
    const auto describe = [&] {
        std::string out;
        const rm::Config *config = config_of(monitor, resource);
        if (config == nullptr) return std::string("no config of ") + resource;
        for (auto state : states_of(monitor, config->object_guid())) out += std::to_string(static_cast<int>(state)) + " ";
        return out;
    };
    ASSERT_TRUE(monitor.wait([&] { return reported(QEL::Service::EntityStateKind::PAUSED); })) << describe();
    ASSERT_TRUE(testsupport::writer_matched(writer.writer())) << "the recorder's reader of the topic";
    const std::filesystem::path file = tmp.path() / "rec" / "qel_recorder_default_0.db";
    const std::string rows = "SELECT count(*) FROM [" + topic + "@" + d + "]";
    // The samples the reader received when it was created, while paused, are not stored at the pause.
    EXPECT_LE(count_rows(file, rows), 0);

    const int64_t resumed_at = now_ns();
    service.run();
    writer.start();
    const std::string after = rows + " WHERE SampleInfo_reception_timestamp >= " + std::to_string(resumed_at);
    EXPECT_TRUE(testsupport::wait_until([&] { return count_rows(file, after) >= 5; })) << count_rows(file, after);
    writer.stop();
    EXPECT_EQ(count_rows(file, rows + " WHERE SampleInfo_reception_timestamp < " + std::to_string(resumed_at)), 0);
}

// Topics of types the recorder has not seen, from writers of this process made just after the
// start, while the recorder's discovery reads what they announce: each topic's route starts and
// runs, and its samples are stored. The recorder learns each type from its writer's announcement
// only; one announced without its type left the route enabled, never started, and the topic
// unrecorded.
TEST(RecordingMonitoring, TopicsOfTypesNotSeenBeforeFoundJustAfterTheStartAreRecorded)
{
    testsupport::TempDir tmp;
    const int domain = testsupport::next_domain_id();
    const std::string prefix = testsupport::unique_topic_name("Unseen");
    const std::string d = std::to_string(domain);
    MonitoringReader monitor(domain);
    ASSERT_TRUE(monitor.ok());
    Service service(property_for(tmp, recorder_xml(domain, tmp, "Unused", "", prefix + "*")), nullptr);
    ASSERT_TRUE(monitor.matched());
    service.start();
    // Each topic of a type of its own: a type the recorder learnt from one writer is not new to it
    // at the next.
    constexpr int kTopics = 4;
    std::vector<std::unique_ptr<SteadyWriter>> writers;
    for (int i = 0; i < kTopics; ++i) {
        const std::string n = std::to_string(i);
        writers.push_back(std::make_unique<SteadyWriter>(domain, prefix + "T" + n, 10, false, prefix + "Type" + n));
        ASSERT_NE(writers.back()->writer(), nullptr);
        writers.back()->start();
    }
    const std::filesystem::path file = tmp.path() / "rec" / "qel_recorder_default_0.db";
    for (int i = 0; i < kTopics; ++i) {
        const std::string topic = prefix + "T" + std::to_string(i);
        SCOPED_TRACE(topic);
        const std::string resource = "/recording_services/R/sessions/S/topics/G@" + topic;
        const auto states = [&] {
            const rm::Config *config = config_of(monitor, resource);
            return config != nullptr ? states_of(monitor, config->object_guid())
                                     : std::vector<QEL::Service::EntityStateKind>{};
        };
        const auto describe = [&] {
            if (config_of(monitor, resource) == nullptr) return "no config of " + resource;
            std::string out = "states:";
            for (auto state : states()) out += " " + std::to_string(static_cast<int>(state));
            return out;
        };
        EXPECT_TRUE(monitor.wait([&] {
            const auto s = states();
            return std::find(s.begin(), s.end(), QEL::Service::EntityStateKind::RUNNING) != s.end();
        })) << describe();
        const std::string rows = "SELECT count(*) FROM [" + topic + "@" + d + "]";
        EXPECT_TRUE(testsupport::wait_until([&] { return count_rows(file, rows) >= 5; })) << count_rows(file, rows);
    }
    for (auto &w : writers) w->stop();
}

}  // namespace
