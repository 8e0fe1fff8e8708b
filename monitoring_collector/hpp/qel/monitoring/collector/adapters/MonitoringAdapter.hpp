// The monitoring adapter: the routing adapter through which the monitored applications' event,
// periodic and log samples enter the collector's routes. An INPUT connection owns a participant
// and, on it, the monitoring library's forwarder, whose readers become the connection's streams.
#ifndef QEL_MONITORING_COLLECTOR_ADAPTERS_MONITORING_ADAPTER_HPP
#define QEL_MONITORING_COLLECTOR_ADAPTERS_MONITORING_ADAPTER_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "qel/monitoring/collector/export.hpp"
#include "qel/routing/adapter/AdapterPlugin.hpp"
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

// A stream over one data reader: the engine's listener is called when data arrive, and take and
// read hand out the reader's loaned samples without copying them.
class QEL_COLLECTOR_API MonitoringStreamReader : public qel::routing::adapter::StreamReader {
public:
    MonitoringStreamReader(DDS_DataReader *reader, std::string stream_name,
                           const qel::routing::adapter::StreamReaderListener *listener);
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
};

class MonitoringAdapter;

// An INPUT connection: a participant of its own with the forwarder on it.
class QEL_COLLECTOR_API InputMonitoringConnection : public qel::routing::adapter::Connection {
public:
    InputMonitoringConnection(MonitoringAdapter &adapter, int32_t domain_id);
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
    DDS_DomainParticipant *participant_ = nullptr;
    QEL_MonitoringForwarder *forwarder_ = nullptr;
    bool logging_enabled_ = false;
};

class QEL_COLLECTOR_API MonitoringAdapter : public qel::routing::adapter::AdapterPlugin {
public:
    static constexpr const char *MODE_PROPERTY = "qel.monitoring.collector.mode";
    static constexpr const char *DOMAIN_ID_PROPERTY = "qel.monitoring.collector.domain_id";
    static constexpr int32_t DEFAULT_DOMAIN_ID = 2;

    // The holders are told of every INPUT connection's forwarder (and of its release); they must
    // outlive the adapter's connections.
    MonitoringAdapter(int32_t domain_id_base, bool logs_wanted, std::vector<MonitoringForwarderHolder *> holders);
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

private:
    int32_t domain_id_base_;
    bool logs_wanted_;
    std::vector<MonitoringForwarderHolder *> holders_;
    InputMonitoringConnection *last_input_ = nullptr;
};

}  // namespace qel::monitoring::collector::adapters

#endif
