// The monitoring adapter: the routing adapter through which the monitored applications' event,
// periodic and log samples enter the collector's routes and are published again. An INPUT
// connection owns a participant and, on it, the monitoring library's forwarder, whose readers
// become the connection's streams; an OUTPUT connection owns a participant with the library's
// writer set, whose writers publish what routes write to it.
#ifndef QEL_MONITORING_COLLECTOR_ADAPTERS_MONITORING_ADAPTER_HPP
#define QEL_MONITORING_COLLECTOR_ADAPTERS_MONITORING_ADAPTER_HPP

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qel/monitoring/collector/export.hpp"
#include "qel/routing/adapter/AdapterPlugin.hpp"
#include "vesk/cpp2/qos_provider.hpp"
#include "vesk/monitoring/monitoring.h"

namespace qel::monitoring::collector::adapters {

// Someone who uses the forwarder of the INPUT connection (the service object, the websocket
// registry). release_monitoring_forwarder is called before the forwarder is deleted; after it
// the holder must not touch the forwarder again.
class QEL_COLLECTOR_API MonitoringForwarderHolder {
public:
    virtual void monitoring_forwarder(QEL_MonitoringForwarder *forwarder) = 0;
    virtual void release_monitoring_forwarder(QEL_MonitoringForwarder *forwarder) = 0;
    virtual ~MonitoringForwarderHolder();
};

// Spaces the takes of a busy stream. A take asked for less than `interval` after a take that
// returned samples begins only when `interval` has passed since that take. Under a steady stream
// the route thus takes larger batches: meanwhile the route is busy, so the data notifications of
// the reader's receive thread coalesce instead of waking the route's thread for every few
// samples, and the two threads seldom meet on the reader's lock. A take after an empty one or
// after a quiet spell begins at once: a lone sample is routed without delay, and a sample waits
// at most `interval` longer than it would otherwise.
class QEL_COLLECTOR_API TakePacer {
public:
    using Clock = std::chrono::steady_clock;
    explicit TakePacer(std::chrono::microseconds interval) : interval_(interval) {}
    // When a take asked for at `now` may begin (`now` or later).
    Clock::time_point start(Clock::time_point now) const
    {
        return busy_ && now < last_ + interval_ ? last_ + interval_ : now;
    }
    // A take ended at `now`, returning samples or not.
    void taken(Clock::time_point now, bool samples)
    {
        last_ = now;
        busy_ = samples;
    }

private:
    std::chrono::microseconds interval_;
    Clock::time_point last_{};
    bool busy_ = false;
};

// A stream over one data reader: the engine's listener is called when data arrive, and take and
// read hand out the reader's loaned samples without copying them. Takes are spaced by a
// TakePacer with TAKE_INTERVAL unless the constructor is given another interval (0: none).
class QEL_COLLECTOR_API MonitoringStreamReader : public qel::routing::adapter::StreamReader {
public:
    static constexpr std::chrono::microseconds TAKE_INTERVAL{200};

    MonitoringStreamReader(DDS_DataReader *reader, std::string stream_name,
                           const qel::routing::adapter::StreamReaderListener *listener,
                           std::chrono::microseconds take_interval = TAKE_INTERVAL);
    ~MonitoringStreamReader() override;
    MonitoringStreamReader(const MonitoringStreamReader &) = delete;
    MonitoringStreamReader &operator=(const MonitoringStreamReader &) = delete;

    void take(std::vector<void *> &samples, std::vector<void *> &infos) override;
    void read(std::vector<void *> &samples, std::vector<void *> &infos) override;
    void take(std::vector<void *> &samples, std::vector<void *> &infos,
              const qel::routing::adapter::SelectorState &selector) override;
    void read(std::vector<void *> &samples, std::vector<void *> &infos,
              const qel::routing::adapter::SelectorState &selector) override;
    void return_loan(std::vector<void *> &samples, std::vector<void *> &infos) override;
    void *create_content_query(void *previous_query, const dds::topic::TFilter &filter) override;
    void delete_content_query(void *query) override;

private:
    static void on_data_available(void *listener_data, DDS_DataReader *reader);
    void read_or_take(bool take, std::vector<void *> &samples, std::vector<void *> &infos);

    DDS_DataReader *reader_;
    std::string stream_name_;
    qel::routing::adapter::StreamReaderListener listener_;
    void **loaned_samples_ = nullptr;
    DDS_SampleInfoSeq infos_;
    TakePacer pacer_;
};

// How long the event stream's writer waits for a matched reader before it writes anyway.
struct MatchWait {
    std::chrono::milliseconds poll_interval{100};
    int max_polls = 50;
    // Pauses between polls; empty: the calling thread sleeps.
    std::function<void(std::chrono::milliseconds)> pause;
};

// Whether the event writer has a matched reader, kept by its publication-matched listener:
// `matched` follows the current matched count, `changes` counts the count's changes.
struct ReaderMatch {
    std::atomic<int32_t> matched{0};
    std::atomic<uint32_t> changes{0};
};

// The event writer's publication-matched callback; listener data is the writer's ReaderMatch.
QEL_COLLECTOR_API void MonitorEventWriter_on_publication_matched(void *listener_data, DDS_DataWriter *writer,
                                                                 const DDS_PublicationMatchedStatus *status);

// A stream over one data writer. With a ReaderMatch, a write waits (once per call, at most
// max_polls polls) for a matched reader; after a wait that timed out it does not wait again
// until the matched count changes.
class QEL_COLLECTOR_API MonitoringStreamWriter : public qel::routing::adapter::StreamWriter {
public:
    MonitoringStreamWriter(DDS_DataWriter *writer, std::string stream_name, ReaderMatch *match, MatchWait wait);
    int write(const std::vector<const void *> &samples, const std::vector<const void *> &infos) override;

private:
    void wait_for_reader();

    DDS_DataWriter *writer_;
    std::string stream_name_;
    ReaderMatch *match_;
    MatchWait wait_;
    std::optional<uint32_t> gave_up_at_;  // `changes` when the last wait timed out
};

class MonitoringAdapter;

// The QoS of one connection, taken from the adapter's QoS provider, with the collector's service
// kind on the participant, readers and writers. A reader or writer without a named profile gets
// the monitoring library's defaults for the stream (filled in once the participant exists), which
// are what the monitored applications' writers and readers match.
struct MonitoringConnectionQos {
    dds::domain::qos::DomainParticipantQos participant;
    std::optional<dds::sub::qos::SubscriberQos> subscriber;
    std::optional<dds::pub::qos::PublisherQos> publisher;
    std::vector<std::optional<dds::sub::qos::DataReaderQos>> readers;  // event, periodic[, logging]
    std::vector<std::optional<dds::pub::qos::DataWriterQos>> writers;  // event, periodic, logging

    // Fills the unnamed reader and writer QoS with the library's defaults on `participant`.
    void complete(DDS_DomainParticipant *participant);
};

// An INPUT connection: a participant of its own with the forwarder on it.
class QEL_COLLECTOR_API InputMonitoringConnection : public qel::routing::adapter::Connection {
public:
    InputMonitoringConnection(MonitoringAdapter &adapter, int32_t domain_id, MonitoringConnectionQos qos);
    ~InputMonitoringConnection() override;

    qel::routing::adapter::StreamWriter *create_stream_writer(qel::routing::adapter::Session *session,
                                                              const qel::routing::StreamInfo &stream_info,
                                                              const qel::routing::PropertySet &properties) override;
    void delete_stream_writer(qel::routing::adapter::StreamWriter *writer) override;
    qel::routing::adapter::StreamReader *create_stream_reader(
            qel::routing::adapter::Session *session, const qel::routing::StreamInfo &stream_info,
            const qel::routing::PropertySet &properties,
            qel::routing::adapter::StreamReaderListener *listener) override;
    void delete_stream_reader(qel::routing::adapter::StreamReader *reader) override;

    QEL_MonitoringForwarder *forwarder() const { return forwarder_; }
    DDS_DomainParticipant *participant() const { return participant_; }
    int32_t domain_id() const { return domain_id_; }

private:
    void destroy() noexcept;

    MonitoringAdapter &adapter_;
    int32_t domain_id_;
    MonitoringConnectionQos qos_;
    DDS_DomainParticipant *participant_ = nullptr;
    QEL_MonitoringForwarder *forwarder_ = nullptr;
    bool logging_enabled_ = false;
};

// An OUTPUT connection: a participant of its own with the writer set on it. Its service-request
// reader and writer are handed to the INPUT connection's forwarder, and taken back from it before
// the participant goes.
class QEL_COLLECTOR_API OutputMonitoringConnection : public qel::routing::adapter::Connection {
public:
    OutputMonitoringConnection(MonitoringAdapter &adapter, int32_t domain_id, MonitoringConnectionQos qos,
                               QEL_MonitoringForwarder *forwarder);
    ~OutputMonitoringConnection() override;

    qel::routing::adapter::StreamWriter *create_stream_writer(qel::routing::adapter::Session *session,
                                                              const qel::routing::StreamInfo &stream_info,
                                                              const qel::routing::PropertySet &properties) override;
    void delete_stream_writer(qel::routing::adapter::StreamWriter *writer) override;
    qel::routing::adapter::StreamReader *create_stream_reader(
            qel::routing::adapter::Session *session, const qel::routing::StreamInfo &stream_info,
            const qel::routing::PropertySet &properties,
            qel::routing::adapter::StreamReaderListener *listener) override;
    void delete_stream_reader(qel::routing::adapter::StreamReader *reader) override;

    // The forwarder is going away: the connection no longer touches it.
    void forget_forwarder(QEL_MonitoringForwarder *forwarder);
    DDS_DomainParticipant *participant() const { return participant_; }
    QEL_MonitoringWriterEntities *writers() const { return writers_; }
    const ReaderMatch &reader_match() const { return match_; }

private:
    void destroy() noexcept;

    MonitoringAdapter &adapter_;
    MonitoringConnectionQos qos_;
    QEL_MonitoringForwarder *forwarder_;
    DDS_DomainParticipant *participant_ = nullptr;
    QEL_MonitoringWriterEntities *writers_ = nullptr;
    DDS_DataReader *request_reader_ = nullptr;
    ReaderMatch match_;
};

class QEL_COLLECTOR_API MonitoringAdapter : public qel::routing::adapter::AdapterPlugin {
public:
    static constexpr const char *MODE_PROPERTY = "qel.monitoring.collector.mode";
    static constexpr const char *DOMAIN_ID_PROPERTY = "qel.monitoring.collector.domain_id";
    static constexpr int32_t DEFAULT_DOMAIN_ID = 2;

    // The holders are told of every INPUT connection's forwarder (and of its release); they must
    // outlive the adapter's connections.
    static constexpr const char *PARTICIPANT_QOS_PROFILE_PROPERTY = "qel.monitoring.collector.participant_qos_profile";
    static constexpr const char *SUBSCRIBER_QOS_PROFILE_PROPERTY = "qel.monitoring.collector.subscriber_qos_profile";
    static constexpr const char *EVENT_DATAREADER_QOS_PROFILE_PROPERTY =
            "qel.monitoring.collector.event_datareader_qos_profile";
    static constexpr const char *PERIODIC_DATAREADER_QOS_PROFILE_PROPERTY =
            "qel.monitoring.collector.periodic_datareader_qos_profile";
    static constexpr const char *LOGGING_DATAREADER_QOS_PROFILE_PROPERTY =
            "qel.monitoring.collector.logging_datareader_qos_profile";
    static constexpr const char *PUBLISHER_QOS_PROFILE_PROPERTY = "qel.monitoring.collector.publisher_qos_profile";
    static constexpr const char *EVENT_DATAWRITER_QOS_PROFILE_PROPERTY =
            "qel.monitoring.collector.event_datawriter_qos_profile";
    static constexpr const char *PERIODIC_DATAWRITER_QOS_PROFILE_PROPERTY =
            "qel.monitoring.collector.periodic_datawriter_qos_profile";
    static constexpr const char *LOGGING_DATAWRITER_QOS_PROFILE_PROPERTY =
            "qel.monitoring.collector.logging_datawriter_qos_profile";

    // Without a QoS provider the adapter uses one holding only the built-in profiles.
    MonitoringAdapter(int32_t domain_id_base, bool logs_wanted, std::vector<MonitoringForwarderHolder *> holders,
                      std::shared_ptr<qel::core::QosProviderImpl> qos_provider = nullptr, MatchWait match_wait = {});
    static std::string plugin_name() { return "qel.monitoring.collector.MonitoringAdapter"; }

    qel::routing::adapter::Connection *create_connection(qel::routing::adapter::StreamReaderListener *,
                                                         qel::routing::adapter::StreamReaderListener *,
                                                         const qel::routing::PropertySet &properties) override;
    void delete_connection(qel::routing::adapter::Connection *connection) override;

    // The domain a connection with these properties joins: DOMAIN_ID_PROPERTY read as a decimal
    // integer (2 when absent), plus the domain id base. Throws on a bad or negative value.
    int32_t domain_id(const qel::routing::PropertySet &properties) const;
    // True for an INPUT connection, false for OUTPUT (case ignored); throws otherwise.
    static bool is_input_mode(const qel::routing::PropertySet &properties);

    bool logs_wanted() const { return logs_wanted_; }
    const std::vector<MonitoringForwarderHolder *> &holders() const { return holders_; }
    InputMonitoringConnection *last_input_connection() const { return last_input_; }
    OutputMonitoringConnection *last_output_connection() const { return last_output_; }
    const MatchWait &match_wait() const { return match_wait_; }
    // The QoS a connection of that mode gets: profiles named by the properties (absent or empty:
    // "BuiltinQosLib::Generic.Monitoring2"), service kind set. Throws when a profile is missing.
    MonitoringConnectionQos connection_qos(bool input, const qel::routing::PropertySet &properties) const;

private:
    int32_t domain_id_base_;
    bool logs_wanted_;
    std::vector<MonitoringForwarderHolder *> holders_;
    std::shared_ptr<qel::core::QosProviderImpl> qos_provider_;
    MatchWait match_wait_;
    InputMonitoringConnection *last_input_ = nullptr;
    OutputMonitoringConnection *last_output_ = nullptr;
    std::vector<OutputMonitoringConnection *> outputs_;
};

}  // namespace qel::monitoring::collector::adapters

#endif
