// The storage adapter: the routing adapter plug-in through which the routing engine of the
// recording tools reaches storage. It makes the output connections that hand recorded samples to a
// storage writer, the idle output connection of the replay service and the input connection that
// reads a recording back, and it ends (or loops) a replay or a conversion when the input runs dry.
#ifndef QEL_RECORDING_ADAPTERS_STORAGE_ADAPTER_HPP
#define QEL_RECORDING_ADAPTERS_STORAGE_ADAPTER_HPP

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "basrel/plugin.h"
#include "qel/recording/ApplicationRoleKind.hpp"
#include "qel/recording/config/SampleOrder.hpp"
#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/storage/ReplayTimer.hpp"
#include "qel/recording/storage/StoragePlugin.h"
#include "qel/recording/storage/StorageWriterFactory.hpp"
#include "qel/recording/storage/filesets/OutputFileSetInstance.hpp"
#include "vesk/types/dynamicdata.h"
#include "vesk/xml/xmlutils.h"

namespace qel::recording::config {

struct StartReplayLocalTime {
    bool is_set = false;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
};

// The replay settings of a service's playback element.
struct QEL_RECORDING_API PlaybackProperty {
    SampleOrder sample_order = RECEPTION_TIMESTAMP;
    StartReplayLocalTime start_replay_local_time;
    bool looping = false;
    double rate = 1.0;
    bool instance_history_replay = false;
    DebugProperty debug;
    bool reverse_mode = false;
    bool specified = false;
};

}  // namespace qel::recording::config

namespace qel::recording::sqlite {
class SQLiteStorageReader;
class SQLiteStorageWriter;
class IRolloverListener;
}

namespace qel::recording::adapters {

// Connection property that chooses the kind of a storage connection.
inline constexpr const char *CONNECTION_KIND_PROPERTY = "qel.recorder.connection.kind";
// Stream property naming the topic or topic group a recorded stream belongs to.
inline constexpr const char *RECORDER_TOPIC_FQN_PROPERTY = "qel.recorder.topic.fqn";
inline constexpr const char *REPLAY_TOPIC_FQN_PROPERTY = "qel.replay.topic.fqn";
inline constexpr const char *REPLAY_TOPIC_DOMAIN_ID_PROPERTY = "qel.replay.topic.domain_id";
// The internal stream whose route keeps the replay's stream discovery running.
inline constexpr const char *BUILTIN_STREAM_NAME = "qel.replay.builtin_stream";
inline constexpr const char *STORAGE_ADAPTER_PLUGIN_NAME = "StorageAdapterPlugin";

enum StorageAdapterConnectionKind : int32_t { INPUT = 0, OUTPUT = 1 };

// "INPUT" or "OUTPUT", exactly; ServiceException "unrecognized connection kind" otherwise.
QEL_RECORDING_API StorageAdapterConnectionKind connection_kind_from_string(const std::string &text);

// The adapter's settings: the role, the playback settings and the time range read from the
// service element of the tool document, and the storage settings of either connection kind.
class QEL_RECORDING_API StorageAdapterProperty {
public:
    // Reads the service element named `cfg_name` below `xml_root` (a null root, a missing
    // element or one that is not a service element: every default). ServiceException for values
    // that do not convert; dds::core::UnsupportedError for an unknown sample_order.
    StorageAdapterProperty(ApplicationRoleKind role, QELXMLUTILSObject *xml_root, const std::string &cfg_name);

    // The settings of the storage a connection of that kind works on.
    config::StorageProperty storage_property(StorageAdapterConnectionKind kind) const;
    // The service element, or null.
    QELXMLUTILSObject *service_element() const;

    ApplicationRoleKind role;
    QELXMLUTILSObject *xml_root;
    config::PlaybackProperty playback;
    config::TimeRangeProperty time_range;
    std::string cfg_name;
};

class StorageAdapterInputConnection;
class StorageAdapterReader;

// Input side shared by the input connections of one adapter: the input settings, the loaded
// storage library and its create function.
class QEL_RECORDING_API StorageReaderFactory {
public:
    // `time_range` is the adapter's: the built-in SQLite reader resolves its symbolic times there.
    StorageReaderFactory(const config::StorageProperty &settings, config::TimeRangeProperty *time_range,
                         const config::PlaybackProperty &playback);

    // A storage reader record (held with its own delete_instance): from the configured library,
    // the built-in SQLite reader of the input file set's recording, or the legacy reader of a
    // recording made by an older recorder.
    std::shared_ptr<QEL_RecordingServiceStorageReader> create_storage_reader(
        const QEL_RoutingServiceProperties &properties);

    const config::StorageProperty &settings() const { return settings_; }
    // The built-in SQLite reader of the input connection that exists now, or null.
    sqlite::SQLiteStorageReader *sqlite_reader() const { return sqlite_reader_.load(); }
    void clear_sqlite_reader() { sqlite_reader_.store(nullptr); }

private:
    void load_library();
    void load_library_function();
    std::shared_ptr<QEL_RecordingServiceStorageReader> create_sqlite_reader();

    config::StorageProperty settings_;
    config::TimeRangeProperty *time_range_;
    std::atomic<sqlite::SQLiteStorageReader *> sqlite_reader_{nullptr};
    config::PlaybackProperty playback_;
    std::shared_ptr<QELOsapiLibrary> library_;
    std::string library_name_;
    QEL_RecordingServiceStorageReaderCreateFunction create_function_ = nullptr;
};

// What the adapter calls when a replay or conversion has ended: the service's remote shutdown
// hook (the same layout as the engine's hook record).
struct ShutdownHook {
    void *hook_data = nullptr;
    void (*shutdown)(void *hook_data) = nullptr;
};

// The fields of the service's periodic monitoring sample that the adapter fills.
struct ServicePeriodicInfo {
    struct BuiltinSqlite {
        std::optional<std::string> current_file;
        std::optional<uint64_t> current_file_size;
    };
    int64_t current_timestamp_nanos = 0;
    std::optional<BuiltinSqlite> builtin_sqlite;
};

class QEL_RECORDING_API StorageAdapter {
public:
    StorageAdapter(const StorageAdapterProperty &property, const ShutdownHook *hook,
                   int64_t start_time_ns = 0);
    virtual ~StorageAdapter();
    StorageAdapter(const StorageAdapter &) = delete;
    StorageAdapter &operator=(const StorageAdapter &) = delete;

    // The table the engine is given.
    QEL_RoutingServiceAdapterPluginExt *plugin() { return &plugin_; }
    const StorageAdapterProperty &property() const { return property_; }
    storage::StorageWriterFactory &writer_factory() { return writer_factory_; }
    StorageReaderFactory &reader_factory() { return reader_factory_; }
    // The replay's or conversion's input connection that exists now, or null. Made and deleted
    // by the engine's start and stop: a caller on another thread uses it under the service's run
    // mutex (administration) or through the adapter (periodic monitoring).
    StorageAdapterInputConnection *input_connection() const { return input_connection_.load(); }

    // The input has no more data: loops, or copies discovery (conversion) and calls the hook.
    void notify_termination();
    void copy_discovery_file();
    bool terminating() const { return terminating_.load(); }
    // A conversion that found no stream to convert: it ends, and the tool reports a failure.
    void note_empty_conversion() { empty_conversion_ = true; }
    bool empty_conversion() const { return empty_conversion_.load(); }
    // A conversion whose output could not be opened for its first stream: it ends, and the tool
    // reports a failure.
    void note_failed_output() { failed_output_ = true; }
    // Either of the two: nothing (or not everything) was converted.
    bool conversion_failed() const { return empty_conversion_.load() || failed_output_.load(); }

    // Fills the periodic monitoring fields: the replay's current recorded time; for a recorder,
    // the built-in SQLite file's state (when that writer exists). ServiceException "unsupported
    // application role kind" for other roles.
    void update_periodic_info(ServicePeriodicInfo &sample, int64_t now_ns);

    // The monitoring's rollover listener: told of every rollover of the recorder's built-in
    // SQLite file set, the one that exists now and those of later output connections. Null takes
    // it back; once this returns, no rollover reaches the listener given before.
    void rollover_listener(sqlite::IRolloverListener *listener);
    // The built-in SQLite output file set's directory, current file and rollover count, when a
    // recorder's SQLite writer exists; safe while its connection is deleted meanwhile.
    std::optional<storage::filesets::OutputFileSetState> output_file_set_state() const;
    // The built-in SQLite writer of the output connection that exists now, or null. The adapter
    // holds it weakly and a caller gets a share, so a connection that goes while the adapter
    // copies discovery data or an administration command tags the recording does not free the
    // writer under that caller.
    std::shared_ptr<sqlite::SQLiteStorageWriter> sqlite_writer() const;
    // The output connection's built-in writer comes and goes (the rollover listener follows it).
    void attach_sqlite_writer(const std::shared_ptr<sqlite::SQLiteStorageWriter> &writer);
    void detach_sqlite_writer(const sqlite::SQLiteStorageWriter *writer);

    // C entries of the plug-in table.
    static void delete_instance(QEL_RoutingServiceAdapterPluginExt *plugin, QEL_RoutingServiceEnvironment *env);
    static QEL_RoutingServiceConnectionExt *create_connection(
        void *adapter, const char *service_name, const char *group_name,
        const QEL_RoutingServiceStreamReaderListenerExt *output_discovery_listener,
        const QEL_RoutingServiceStreamReaderListenerExt *input_discovery_listener,
        QEL_RoutingServiceTypeInfo **registered_types, int registered_type_count,
        const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env);
    static void delete_connection(void *adapter, QEL_RoutingServiceConnectionExt *connection,
                                  QEL_RoutingServiceEnvironment *env);

private:
    friend class StorageAdapterInputConnection;
    QEL_RoutingServiceConnectionExt *create_connection(const QEL_RoutingServiceProperties *properties,
                                                       const QEL_RoutingServiceStreamReaderListenerExt *listener);
    void rewind();
    void call_shutdown_hook();

    QEL_RoutingServiceAdapterPluginExt plugin_{};
    StorageAdapterProperty property_;
    const ShutdownHook *shutdown_hook_;
    storage::StorageWriterFactory writer_factory_;
    // Set and cleared under `input_mutex_`, which the periodic monitoring holds while it reads
    // the connection's clock, so that the connection is not deleted under it. A leaf lock: only
    // the connection's clock is read under it.
    mutable std::mutex input_mutex_;
    std::atomic<StorageAdapterInputConnection *> input_connection_{nullptr};
    StorageReaderFactory reader_factory_;
    int64_t start_time_;
    std::atomic<bool> terminating_{false};
    std::atomic<bool> empty_conversion_{false};
    std::atomic<bool> failed_output_{false};
    // Rollover listener and its registration with the current writer; taken before writer_mutex_
    // and before the writer lock, never while either is held.
    std::mutex listener_mutex_;
    sqlite::IRolloverListener *rollover_listener_ = nullptr;
    mutable std::mutex writer_mutex_;
    std::weak_ptr<sqlite::SQLiteStorageWriter> sqlite_writer_;
};

// ---- Connections -------------------------------------------------------------------------------

class QEL_RECORDING_API StorageAdapterWriter;

// The common base of the storage connections: the routing connection table.
class QEL_RECORDING_API StorageAdapterConnection {
public:
    explicit StorageAdapterConnection(StorageAdapter &adapter);
    virtual ~StorageAdapterConnection();
    StorageAdapterConnection(const StorageAdapterConnection &) = delete;
    StorageAdapterConnection &operator=(const StorageAdapterConnection &) = delete;

    QEL_RoutingServiceConnectionExt *table() { return &table_; }
    StorageAdapter &adapter() { return adapter_; }

    // Null: this connection makes no stream writers.
    virtual StorageAdapterWriter *create_stream_writer(const QEL_RoutingServiceStreamInfo &info,
                                                       const QEL_RoutingServiceProperties *properties);

    static QEL_RoutingServiceStreamReaderExt *create_stream_reader_s(
        void *connection, QEL_RoutingServiceSessionExt *session, const QEL_RoutingServiceStreamInfo *info,
        const QEL_RoutingServiceProperties *properties, const QEL_RoutingServiceStreamReaderListenerExt *listener,
        QEL_RoutingServiceEnvironment *env);
    static void delete_stream_reader_s(void *connection, QEL_RoutingServiceStreamReaderExt *reader,
                                       QEL_RoutingServiceEnvironment *env);
    static QEL_RoutingServiceStreamWriterExt *create_stream_writer_s(
        void *connection, QEL_RoutingServiceSessionExt *session, const QEL_RoutingServiceStreamInfo *info,
        const QEL_RoutingServiceProperties *properties, const QEL_RoutingServiceStreamWriterListenerExt *listener,
        QEL_RoutingServiceEnvironment *env);
    static void delete_stream_writer_s(void *connection, QEL_RoutingServiceStreamWriterExt *writer,
                                       QEL_RoutingServiceEnvironment *env);
    static QEL_RoutingServiceStreamReaderExt *get_input_discovery_reader_s(void *connection,
                                                                           QEL_RoutingServiceEnvironment *env);

protected:
    QEL_RoutingServiceConnectionExt table_{};
    StorageAdapter &adapter_;
};

// Feeds a storage writer: one stream writer per output stream.
class QEL_RECORDING_API StorageAdapterOutputConnection : public StorageAdapterConnection {
public:
    StorageAdapterOutputConnection(const QEL_RoutingServiceProperties *properties, StorageAdapter &adapter);
    ~StorageAdapterOutputConnection() override;
    StorageAdapterWriter *create_stream_writer(const QEL_RoutingServiceStreamInfo &info,
                                               const QEL_RoutingServiceProperties *properties) override;

private:
    // Opens the built-in SQLite output (its directory, metadata, discovery and first user-data
    // file), applying the overwrite policy.
    void open_builtin();
    // The storage writer for a stream: a converter's built-in output that overwrites is opened
    // for the first stream converted, so that a conversion that finds nothing to convert (another
    // domain than the recording's, say) leaves an earlier output as it was.
    std::shared_ptr<QEL_RecordingServiceStorageWriter> storage_writer_for_stream();

    std::shared_ptr<QEL_RecordingServiceStorageWriter> storage_writer_;
    sqlite::SQLiteStorageWriter *sqlite_writer_ = nullptr;  // the built-in writer inside storage_writer_
    std::shared_ptr<sqlite::SQLiteStorageWriter> sqlite_owned_;
    bool deferred_ = false;     // the built-in output waits for the first stream
    std::mutex open_mutex_;     // the deferred opening, once, whichever stream comes first
    std::string open_failure_;  // why the deferred opening failed; later streams fail the same way
};

// The replay service's output: every stream written there is accepted and dropped.
class QEL_RECORDING_API StorageAdapterIdleOutputConnection : public StorageAdapterConnection {
public:
    explicit StorageAdapterIdleOutputConnection(StorageAdapter &adapter);
    ~StorageAdapterIdleOutputConnection() override;
    StorageAdapterWriter *create_stream_writer(const QEL_RoutingServiceStreamInfo &info,
                                               const QEL_RoutingServiceProperties *properties) override;
};

// The routing stream writer of one output stream: user data to the storage's stream writer, the
// three discovery streams to its discovery writers.
class QEL_RECORDING_API StorageAdapterWriter {
public:
    enum StreamKind : int32_t { PARTICIPANT = 0, PUBLICATION = 1, SUBSCRIPTION = 2, USER_DATA = 3 };

    // A writer that drops what it is given (the idle connection's, and the builtin stream's).
    StorageAdapterWriter(const QEL_RoutingServiceStreamInfo &info, const QEL_RoutingServiceProperties *properties,
                         const StorageAdapterProperty &property);
    StorageAdapterWriter(std::shared_ptr<QEL_RecordingServiceStorageWriter> storage_writer,
                         const QEL_RoutingServiceStreamInfo &info, const QEL_RoutingServiceProperties *properties,
                         const StorageAdapterProperty &property);
    virtual ~StorageAdapterWriter();
    StorageAdapterWriter(const StorageAdapterWriter &) = delete;
    StorageAdapterWriter &operator=(const StorageAdapterWriter &) = delete;

    QEL_RoutingServiceStreamWriterExt *table() { return &table_; }
    int32_t domain_id() const { return domain_id_; }
    StreamKind stream_kind() const { return stream_kind_; }
    uint32_t samples_written() const { return samples_written_; }
    // The storage takes serialized (pass-through) samples as they come (the built-in SQLite
    // storage does): they are no longer decoded into dynamic data first.
    void pass_serialized_samples() { pass_serialized_ = true; }
    // The built-in storage writer that this writer's batches go through (set for the built-in
    // SQLite storage; it outlives the stream writers of its connection).
    void store_through(sqlite::SQLiteStorageWriter *writer) { sqlite_writer_ = writer; }
    // Returns once the batches written before are stored (the built-in storage may store them on
    // a thread of its own).
    void wait_stored();

    static int write(void *writer, const QEL_RoutingServiceSample *samples, const QEL_RoutingServiceSampleInfo *infos,
                     int count, QEL_RoutingServiceEnvironment *env);
    static int write_builtin(void *writer, const QEL_RoutingServiceSample *samples,
                             const QEL_RoutingServiceSampleInfo *infos, int count, QEL_RoutingServiceEnvironment *env);
    static void update(void *writer, const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env);

private:
    void fill_table(bool builtin);
    void write_user_data(const QEL_RoutingServiceSample *samples, const QEL_RoutingServiceSampleInfo *infos, int count);
    // Samples that arrive serialized (pass-through) are decoded into dynamic data first.
    void *const *decoded(const QEL_RoutingServiceSample *samples, int count);

    QEL_RoutingServiceStreamWriterExt table_{};
    std::shared_ptr<QEL_RecordingServiceStorageWriter> storage_writer_;
    sqlite::SQLiteStorageWriter *sqlite_writer_ = nullptr;
    std::shared_ptr<QEL_RecordingServiceStorageStreamWriter> stream_writer_;
    std::shared_ptr<QEL_RecordingServiceStorageParticipantWriter> participant_writer_;
    std::shared_ptr<QEL_RecordingServiceStoragePublicationWriter> publication_writer_;
    std::shared_ptr<QEL_RecordingServiceStorageSubscriptionWriter> subscription_writer_;
    std::string stream_name_;
    uint32_t samples_written_ = 0;
    int32_t domain_id_ = 0;
    ApplicationRoleKind role_;
    StreamKind stream_kind_ = PARTICIPANT;
    bool dropping_ = false;  // a stream of a representation the storages do not take
    bool pass_serialized_ = false;
    DDS_TypeCode *type_code_ = nullptr;  // a clone, for decoding serialized samples
    std::vector<void *> decoded_pointers_;
    std::vector<DDS_DynamicData *> decoded_samples_;
};

// ---- Input --------------------------------------------------------------------------------------

// Which recorded streams a replay or conversion wants: one filter per topic or topic group.
struct QEL_RECORDING_API StreamFilter {
    StreamFilter(std::string allow_type, std::string allow_topic, std::string deny_type, std::string deny_topic,
                 std::string fqn);
    bool matches(const std::string &stream_name, const std::string &type_name) const;

    std::string fqn;
    std::string allow_type;
    std::string allow_topic;
    std::string deny_type;
    std::string deny_topic;
};

class QEL_RECORDING_API StreamFilterCollection : public std::vector<StreamFilter> {
public:
    void add_all_filters(const QELXMLUTILSObject *service);
};

// A repositioning request left for a replay stream reader by the playback administration.
enum class StorageReaderState : int32_t { NORMAL = 0, JUMP = 1, BREAKPOINT_JUMP = 2 };

class StorageAdapterDiscoveryReader;

class QEL_RECORDING_API StorageAdapterInputConnection : public StorageAdapterConnection {
public:
    StorageAdapterInputConnection(const QEL_RoutingServiceProperties *properties, StorageAdapter &adapter,
                                  const QEL_RoutingServiceStreamReaderListenerExt *listener);
    ~StorageAdapterInputConnection() override;

    StorageAdapterReader *create_stream_reader(const QEL_RoutingServiceStreamInfo &info,
                                               const QEL_RoutingServiceProperties *properties,
                                               const QEL_RoutingServiceStreamReaderListenerExt *listener);
    void delete_stream_reader(StorageAdapterReader *reader);
    void notify_discovered_streams(const std::vector<QEL_RoutingServiceStreamInfo> &infos);
    void remove_fqn_from_pending_streams(const std::string &stream_name, const std::string &fqn);
    void notify_no_more_discovery();
    // Which domains the recording holds, for the message of an empty conversion.
    std::string recorded_domains();
    // Whether a recorded stream is offered to the routes: the built-in storage offers a stream
    // only when its recording lists a table of it in a domain of the service's participants (the
    // domains the routes read), so that no route tries to read a table that was never recorded.
    // A recording without that list, and a storage library, offer every stream.
    bool offered(const std::string &stream_name);
    void validate_alive_discovered_streams();
    void hit_breakpoint();
    void release_breakpoint();

    // Looping rewind (run by the adapter).
    void rewind();
    // Whether the replay clock has reached the end of the window (its start in reverse replay).
    bool window_played();
    // Whether the window (the time range within the recording) spans any time: one that ends
    // before it starts, or lies outside the recording, does not.
    bool window_has_length();
    bool rewinding() const { return rewinding_.load(); }

    // Playback administration, with the engine's sessions suspended: re-anchors the replay at
    // recorded time t (every timer running from t, the stream readers and the discovery reader
    // told to reposition when `reposition` is given, their states untouched otherwise), or
    // continues from the current recorded time at another rate (finite, above 0).
    void admin_reposition(int64_t t, std::optional<StorageReaderState> reposition);
    void admin_change_rate(double rate);

    storage::ReplayTimerFactory &timer_factory() { return *timer_factory_; }
    const std::shared_ptr<storage::ReplayTimer> &timer() const { return timer_; }
    StorageAdapterDiscoveryReader *discovery_reader() const { return discovery_reader_.get(); }
    const StreamFilterCollection &filters() const { return filters_; }
    // Copies under the connection lock, for tests and monitoring.
    std::map<std::string, std::vector<std::string>> pending_streams() const;
    std::size_t stream_reader_count() const;
    int32_t empty_discovery_polls() const;
    int64_t service_start_time() const { return service_start_time_; }
    int64_t service_stop_time() const { return service_stop_time_; }
    int64_t jump_timestamp() const { return jump_timestamp_; }
    const std::shared_ptr<QEL_RecordingServiceStorageReader> &storage_reader() const { return storage_reader_; }

private:
    friend class StorageAdapterDiscoveryReader;
    struct PendingStream {
        std::vector<std::string> fqns;
        int64_t inserted = 0;
    };

    std::unique_ptr<StorageAdapterDiscoveryReader> discovery_reader_;
    QEL_RoutingServiceStreamReaderListenerExt discovery_listener_{};
    std::shared_ptr<QEL_RecordingServiceStorageReader> storage_reader_;
    const config::TimeRangeProperty *time_range_;
    int64_t jump_timestamp_ = 0;
    std::shared_ptr<QEL_RecordingServiceStorageStreamInfoReader> stream_info_reader_;
    int64_t service_start_time_ = 0;
    int64_t service_stop_time_ = 0;
    std::unique_ptr<storage::ReplayTimerFactory> timer_factory_;
    std::shared_ptr<storage::ReplayTimer> timer_;
    StreamFilterCollection filters_;
    std::vector<int> participant_domains_;  // the domain ids of the service's participants
    // pending_streams_, stream_readers_, empty_discovery_polls_ and not_offered_ are kept under lock_.
    mutable std::mutex lock_;
    std::map<std::string, PendingStream> pending_streams_;
    std::vector<StorageAdapterReader *> stream_readers_;
    int32_t empty_discovery_polls_ = 0;
    std::set<std::string> not_offered_;  // streams left out, each noted once
    std::atomic<bool> stop_tracking_streams_{false};
    std::mutex breakpoint_lock_;
    int32_t breakpoint_hits_ = 0;
    std::mutex rewinding_lock_;
    std::atomic<bool> rewinding_{false};
};

// Serves the engine's stream discovery from the recorded stream descriptions.
class QEL_RECORDING_API StorageAdapterDiscoveryReader {
public:
    StorageAdapterDiscoveryReader(StorageAdapterInputConnection &connection,
                                  std::shared_ptr<QEL_RecordingServiceStorageStreamInfoReader> stream_info_reader);
    virtual ~StorageAdapterDiscoveryReader();

    QEL_RoutingServiceStreamReaderExt *table() { return &table_; }

    static void take(void *reader, QEL_RoutingServiceSample **infos, QEL_RoutingServiceSampleInfo **unused,
                     int *count, QEL_RoutingServiceEnvironment *env);
    static void return_loan(void *reader, QEL_RoutingServiceSample *infos, QEL_RoutingServiceSampleInfo *unused,
                            int count, QEL_RoutingServiceEnvironment *env);

    std::atomic<int32_t> jump_pending{0};

private:
    friend class StorageAdapterInputConnection;
    void take(void ***infos, int *count);
    void return_loan();
    void report_breakpoint();
    void hand_out(void ***infos, int *count);

    QEL_RoutingServiceStreamReaderExt table_{};
    StorageAdapterInputConnection &connection_;
    std::shared_ptr<QEL_RecordingServiceStorageStreamInfoReader> stream_info_reader_;
    bool bootstrapped_ = false;
    std::shared_ptr<storage::ReplayTimer> timer_;
    ApplicationRoleKind role_;
    std::vector<QEL_RoutingServiceStreamInfo> infos_;
    std::vector<QEL_RoutingServiceStreamInfo *> info_pointers_;
    QEL_RoutingServiceStreamInfo **loan_infos_ = nullptr;
    int loan_count_ = 0;
    config::TimeRangeProperty time_range_;
    bool breakpoint_hit_ = false;
    bool reverse_mode_;
    bool instance_history_replay_;
    int64_t last_position_;
};

// The routing stream reader of one recorded stream: releases samples at the replay clock's pace
// (replay) or as fast as they are read (conversion).
class QEL_RECORDING_API StorageAdapterReader {
public:
    StorageAdapterReader(StorageAdapterInputConnection &connection, const QEL_RoutingServiceStreamInfo &info,
                         std::shared_ptr<QEL_RecordingServiceStorageStreamReader> stream_reader,
                         const QEL_RoutingServiceStreamReaderListenerExt *listener, bool bootstrapper = false);
    virtual ~StorageAdapterReader();
    StorageAdapterReader(const StorageAdapterReader &) = delete;
    StorageAdapterReader &operator=(const StorageAdapterReader &) = delete;

    QEL_RoutingServiceStreamReaderExt *table() { return &table_; }
    const std::string &stream_name() const { return stream_name_; }
    StorageAdapterInputConnection &connection() { return connection_; }
    std::string topic_fqn;
    std::atomic<StorageReaderState> reader_state{StorageReaderState::NORMAL};
    const std::shared_ptr<storage::ReplayTimer> &timer() const { return timer_; }
    bool finished() const { return finished_.load(); }
    bool bootstrapper() const { return bootstrapper_; }
    // The most samples one paced take has handed out (bounded-memory checks).
    int largest_take() const { return largest_take_; }

    // Looping rewind: from the start of the window again.
    void rewind(int64_t initial_timestamp);

    static void take_s(void *reader, QEL_RoutingServiceSample **samples, QEL_RoutingServiceSampleInfo **infos,
                       int *count, QEL_RoutingServiceEnvironment *env);
    static void return_loan_s(void *reader, QEL_RoutingServiceSample *samples, QEL_RoutingServiceSampleInfo *infos,
                              int count, QEL_RoutingServiceEnvironment *env);

private:
    void take(void ***samples, void ***infos, int *count);
    void return_loan(void **samples, void **infos, int count);
    void take_replay(void ***samples, void ***infos, int *count);
    void take_conversion(void ***samples, void ***infos, int *count);
    void return_replay();
    void get_next_sample();
    void apply_rewind();
    void get_instance_history(int64_t t);
    void drop_history();
    int64_t cached_timestamp() const;
    void *key_holder(const DDS_SampleInfo &info);

    QEL_RoutingServiceStreamReaderExt table_{};
    StorageAdapterInputConnection &connection_;
    std::string stream_name_;
    QEL_RoutingServiceStreamReaderListenerExt listener_{};
    std::shared_ptr<QEL_RecordingServiceStorageStreamReader> storage_stream_reader_;
    std::shared_ptr<QEL_RecordingServiceStorageReader> storage_reader_;
    ApplicationRoleKind role_;
    config::SampleOrder sample_order_;
    bool reverse_mode_;
    std::shared_ptr<storage::ReplayTimer> timer_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> rewind_requested_{false};
    DDS_TypeCode *type_code_ = nullptr;
    DDS_DynamicData *cached_sample_ = nullptr;
    DDS_SampleInfo cached_info_{};
    bool has_cached_sample_ = false;
    // Whether the cached sample holds data: a dispose or unregister stored without data is
    // handed out with a key holder of its instance (see key_holder), never with what the cache
    // held before.
    bool cached_sample_has_data_ = false;
    std::vector<void *> samples_;
    std::vector<void *> infos_;
    void **loan_samples_ = nullptr;
    void **loan_infos_ = nullptr;
    int loan_count_ = 0;
    bool looping_;
    bool instance_history_replay_;
    bool history_delivered_ = false;
    // History samples appended to samples_ by the last take (to be marked delivered at return).
    bool history_handed_out_ = false;
    std::vector<DDS_DynamicData *> history_samples_;  // null for samples stored without data (see key_holder)
    std::vector<DDS_SampleInfo> history_infos_;
    // Key holders handed out by the last take for entries stored without data; the first
    // key_holders_used_ are on loan.
    bool keyed_ = false;
    std::vector<DDS_DynamicData *> key_holders_;
    std::size_t key_holders_used_ = 0;
    bool breakpoint_hit_ = false;
    int32_t max_samples_per_read_;
    bool bootstrapper_;
    int largest_take_ = 0;
};

}  // namespace qel::recording::adapters

#endif
