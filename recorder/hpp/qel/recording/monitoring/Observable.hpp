// The monitoring side of one recording tool entity: an observable owns the entity's Config, Event
// and Periodic samples, publishes and disposes them through the MonitoringService, and while it
// collects it is registered with the routing engine, whose monitoring threads call it back every
// statistics sampling period (sample_status) and every status publication period
// (publish_status, which publishes the Periodic sample).
//
// The concrete observables: the service's (host and process statistics, the built-in SQLite
// storage's files and rollovers), a session's (thread-pool CPU use, summed topic rates), a topic
// group's (summed rates of the topics its auto route created) and a topic's (sample and byte
// rates of its route's processor, the DDS matched status).
#ifndef QEL_RECORDING_MONITORING_OBSERVABLE_HPP
#define QEL_RECORDING_MONITORING_OBSERVABLE_HPP

#include <array>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "RecordingServiceMonitoring.hpp"
#include "qel/recording/monitoring/MonitoringService.hpp"
#include "qel/recording/sqlite/IRolloverListener.hpp"

struct QEL_RoutingServiceMonitorable;
struct QEL_RoutingServiceStatsCalculator;
struct VOZUVIMonitorableSession;
struct QEL_Service_Monitoring_ThreadPeriodicSeq;

namespace qel::recording::processors {
class AbstractProcessor;
}

namespace qel::recording::monitoring {

class QEL_RECORDING_API Observable {
public:
    // The identifier under the parent's (a null parent: the observable is its own parent, the
    // service's case); entered in the parent's children under its own last name (an existing
    // entry stays).
    Observable(const RecorderEntityId &entity, MonitoringService &monitoring, Observable *parent);
    // Erases the parent's child entry only when it points to this observable. Never unregisters
    // nor disposes: the owner stops collection and disposes first.
    virtual ~Observable();
    Observable(const Observable &) = delete;
    Observable &operator=(const Observable &) = delete;

    // Engine callbacks, with the engine's current time of the monitoring event.
    virtual void sample_status(const dds::core::Duration &now) = 0;
    virtual void publish_status(const dds::core::Duration &now) = 0;

    virtual const QEL::Service::Monitoring::ResourceGuid &guid() const = 0;
    virtual void publish_event() = 0;
    virtual void publish_config() = 0;
    // Disposes the Config, Event and Periodic instances in that order; the first failure throws.
    virtual void dispose() = 0;
    virtual void state(routing::EntityStateKind state) = 0;
    // Unregisters from the engine (which returns once no callback runs). Never call it while
    // holding the monitorable access or from a monitoring thread. Nothing when not collecting.
    virtual void stop_collection();
    // Registers with the engine; ServiceException "register native monitorable" when refused
    // (`collecting` stays false). Nothing when collecting already.
    virtual void start_collection(const dds::core::Duration &sampling_period,
                                  const dds::core::Duration &publication_period);

    bool collecting() const { return collecting_.load(); }
    const rodidave::ResourceIdentifier &resource_identifier() const { return resource_identifier_; }
    std::string resource_text() const { return resource_identifier_.to_string(); }
    const std::string &name() const { return name_; }
    Observable *parent() const { return parent_; }
    MonitoringService &monitoring() const { return *monitoring_service_; }

    // The child observables by their last name; changed under the monitorable access.
    std::map<std::string, Observable *> children;

protected:
    rodidave::ResourceIdentifier resource_identifier_;
    MonitoringService *monitoring_service_;
    Observable *parent_;
    std::string name_;
    std::atomic<bool> collecting_{false};
    std::unique_ptr<QEL_RoutingServiceMonitorable> registered_;
};

// Branch selection of the recording samples per entity kind.
template <config::EntityKind::type K>
struct ObservableBranches;

template <config::EntityKind::type K>
class QEL_RECORDING_API TypedObservable : public Observable {
public:
    using Branches = ObservableBranches<K>;

    // Key: object GUID from the application GUID and the identifier; owner the parent's GUID (the
    // service: GUID_AUTO). Config resource_id = the identifier's text; Event state DISABLED.
    TypedObservable(const RecorderEntityId &entity, MonitoringService &monitoring, Observable *parent);

    void sample_status(const dds::core::Duration &now) override;
    void publish_status(const dds::core::Duration &now) override;
    const QEL::Service::Monitoring::ResourceGuid &guid() const override { return config_sample.object_guid(); }
    void publish_event() override;
    void publish_config() override;
    void dispose() override;
    void state(routing::EntityStateKind state) override;

    virtual void update_periodic(const dds::core::Duration &) {}
    virtual void collect_periodic(const dds::core::Duration &) {}

    QEL::RecordingService::Monitoring::Config config_sample;
    QEL::RecordingService::Monitoring::Event event_sample;
    QEL::RecordingService::Monitoring::Periodic periodic_sample;
    RecorderEntityId entity_id;
};

#define QEL_RECORDING_OBSERVABLE_BRANCHES(KIND, LABEL, BRANCH, PREFIX)                                          \
    template <>                                                                                             \
    struct ObservableBranches<config::EntityKind::KIND> {                                                  \
        static constexpr QEL::Service::Monitoring::ResourceKind kind = QEL::Service::Monitoring::ResourceKind::LABEL; \
        using ConfigBranch = QEL::RecordingService::Monitoring::PREFIX##Config;                            \
        using EventBranch = QEL::RecordingService::Monitoring::PREFIX##Event;                              \
        using PeriodicBranch = QEL::RecordingService::Monitoring::PREFIX##Periodic;                        \
        static ConfigBranch &config(QEL::RecordingService::Monitoring::Config &s) { return s.value().BRANCH(); } \
        static EventBranch &event(QEL::RecordingService::Monitoring::Event &s) { return s.value().BRANCH(); }    \
        static PeriodicBranch &periodic(QEL::RecordingService::Monitoring::Periodic &s)                    \
        {                                                                                                   \
            return s.value().BRANCH();                                                                      \
        }                                                                                                   \
        static void select(QEL::RecordingService::Monitoring::Config &c, QEL::RecordingService::Monitoring::Event &e, \
                           QEL::RecordingService::Monitoring::Periodic &p)                                  \
        {                                                                                                   \
            c.value().BRANCH(ConfigBranch());                                                               \
            e.value().BRANCH(EventBranch());                                                                \
            p.value().BRANCH(PeriodicBranch());                                                             \
        }                                                                                                   \
    };
QEL_RECORDING_OBSERVABLE_BRANCHES(SERVICE, RECORDING_SERVICE, recording_service, Service)
QEL_RECORDING_OBSERVABLE_BRANCHES(SESSION, RECORDING_SESSION, recording_session, Session)
QEL_RECORDING_OBSERVABLE_BRANCHES(TOPIC_GROUP, RECORDING_TOPIC_GROUP, recording_topic_group, TopicGroup)
QEL_RECORDING_OBSERVABLE_BRANCHES(TOPIC, RECORDING_TOPIC, recording_topic, Topic)
#undef QEL_RECORDING_OBSERVABLE_BRANCHES

extern template class TypedObservable<config::EntityKind::SERVICE>;
extern template class TypedObservable<config::EntityKind::SESSION>;
extern template class TypedObservable<config::EntityKind::TOPIC_GROUP>;
extern template class TypedObservable<config::EntityKind::TOPIC>;

// ---- the service ----------------------------------------------------------------------------------

class QEL_RECORDING_API ObservableService : public TypedObservable<config::EntityKind::SERVICE>,
                                            public sqlite::IRolloverListener {
public:
    // ServiceException "built-in MonitorableApplication" when the engine cannot sample the host.
    ObservableService(const RecorderEntityId &entity, MonitoringService &monitoring);
    // Releases the engine's monitorable application.
    ~ObservableService() override;

    void start_collection(const dds::core::Duration &sampling_period,
                          const dds::core::Duration &publication_period) override;
    void update_periodic(const dds::core::Duration &now) override;
    void collect_periodic(const dds::core::Duration &now) override;
    // Refreshes the recorder's directory, current file and rollover count, then publishes.
    void publish_event() override;
    // Publishes an Event; a failure is logged (a rollover never fails because of monitoring).
    void on_rollover(const std::string &file_name) override;

private:
    QEL_RoutingServiceMonitorable *application_ = nullptr;
};

// ---- sessions, topic groups, topics --------------------------------------------------------------

class ObservableTopic;

// Three metric slots: samples, bytes, latency.
using MetricSlots = std::array<QEL::Service::Monitoring::StatisticMetrics, 3>;

class QEL_RECORDING_API ObservableSession : public TypedObservable<config::EntityKind::SESSION> {
public:
    ObservableSession(const RecorderEntityId &entity, MonitoringService &monitoring, Observable *parent);
    ~ObservableSession() override;

    // ServiceException "MonitorableSession" when the engine has no session of that name.
    void start_collection(const dds::core::Duration &sampling_period,
                          const dds::core::Duration &publication_period) override;
    void stop_collection() override;
    void update_periodic(const dds::core::Duration &now) override;
    void collect_periodic(const dds::core::Duration &now) override;

    // Every topic whose parent is this session, in order of creation (under the access).
    std::list<ObservableTopic *> topics;

private:
    VOZUVIMonitorableSession *session_monitorable_ = nullptr;
    QEL_Service_Monitoring_ThreadPeriodicSeq *threads_ = nullptr;
};

class QEL_RECORDING_API ObservableTopicGroup : public TypedObservable<config::EntityKind::TOPIC_GROUP> {
public:
    ObservableTopicGroup(const RecorderEntityId &entity, MonitoringService &monitoring, Observable *parent);
    // Clears the group link of its topics.
    ~ObservableTopicGroup() override;

    void collect_periodic(const dds::core::Duration &now) override;

    // The topics its auto route created (under the access).
    std::list<ObservableTopic *> topics;
};

class QEL_RECORDING_API ObservableTopic : public TypedObservable<config::EntityKind::TOPIC> {
public:
    // ServiceException when a declared topic's element is not a topic element, or when the parent
    // is not a session.
    ObservableTopic(const RecorderEntityId &entity, MonitoringService &monitoring, Observable *parent);
    // Leaves its group's and its session's topic lists.
    ~ObservableTopic() override;

    // Starts fresh calculators; the route's processor is looked up every period (it exists only
    // while the route's streams do).
    void start_collection(const dds::core::Duration &sampling_period,
                          const dds::core::Duration &publication_period) override;
    void stop_collection() override;
    void update_periodic(const dds::core::Duration &now) override;
    void collect_periodic(const dds::core::Duration &now) override;

    // The window of calculator `slot` since reader `reader`'s previous snapshot (access held).
    // False (record untouched) when not collecting.
    bool snapshot(int slot, int reader, QEL::Service::Monitoring::StatisticMetrics &metrics);

    ObservableTopicGroup *group_observable = nullptr;
    ObservableSession *session_observable = nullptr;

private:
    // The route's processor now, or null while the route has none; ServiceException naming the
    // topic when the route's processor is not a recording or replay processor (access held).
    processors::AbstractProcessor *current_processor();
    // Takes the processor's totals into the running totals (access held).
    void count(processors::AbstractProcessor *processor);

    std::array<QEL_RoutingServiceStatsCalculator *, 3> calculators_{};
    processors::AbstractProcessor *counted_processor_ = nullptr;
    bool started_counting_ = false;
    int64_t carried_samples_ = 0;
    int64_t carried_bytes_ = 0;
    int64_t base_samples_ = 0;
    int64_t base_bytes_ = 0;
    int64_t seen_samples_ = 0;
    int64_t seen_bytes_ = 0;
};

// The sums over a list of topics as reader `reader` sees them, rates per second; a list without
// contributing topic gives zeros.
QEL_RECORDING_API MetricSlots aggregate_topics(const std::list<ObservableTopic *> &topics, int reader,
                                              const dds::core::Duration &publication_period);

}  // namespace qel::recording::monitoring

#endif
