// The storage adapter plug-in, the connection base and the output side: output and idle output
// connections and the stream writers that hand samples to a storage writer.
#include "qel/recording/adapters/StorageAdapter.hpp"

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "XmlDomains.hpp"

#include "qel/recording/config/XmlStorageSettings.hpp"
#include "qel/recording/legacy/DiscoveryChannel.hpp"
#include "qel/recording/legacy/LegacySQLiteStorageReader.hpp"
#include "qel/recording/sqlite/SQLiteStorageReader.hpp"
#include "qel/recording/sqlite/SQLiteStorageWriter.hpp"
#include "qel/recording/storage/StorageForwarder.hpp"
#include "qel/recording/storage/filesets/InputFileSetModel.hpp"
#include "qel/recording/storage/filesets/OutputFileSetModel.hpp"
#include "qel/rodidave/CBoundary.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/StreamInfo.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/core/version.h"
#include "vesk/types/typecode.h"
#include "vesk/xml/qos_profile.h"
#include "vozuvi/ddsAdapter/dds_adapter.h"

namespace qel::recording::adapters {

namespace {

using qel::rodidave::ServiceException;

// A null property list reads the same as a list without the property. The callers need no null
// test of their own and look at the result alone: create_connection and the writer constructor
// treat null as "not configured", parse_domain_id turns it into an error.
const char *lookup(const QEL_RoutingServiceProperties *properties, const char *name)
{
    return properties != nullptr ? QEL_RoutingServiceProperties_lookup_property_with_prefix(properties, "", name)
                                 : nullptr;
}

// Copies the C property list for the plug-in writer factory, which takes a map. Entries without a
// name are skipped and a null value becomes an empty string, because std::string cannot be built
// from null. emplace keeps the first of two equal names: a=1 followed by a=2 gives a=1.
std::map<std::string, std::string> to_map(const QEL_RoutingServiceProperties *properties)
{
    std::map<std::string, std::string> map;
    if (properties != nullptr) {
        for (DDS_Long i = 0; i < properties->count; ++i) {
            const QEL_RoutingServiceNameValue &entry = properties->properties[i];
            if (entry.name != nullptr) {
                map.emplace(entry.name, entry.value != nullptr ? entry.value : "");
            }
        }
    }
    return map;
}

// The engine's opaque pointer arrays seen as arrays of the records they point to.
template <typename T>
const T **as_array(const void *const *array)
{
    // Just the pointer type changes here; no element is copied or checked. T must therefore be the
    // record type the elements really point to, which write() ensures by choosing T from
    // stream_kind_.
    return const_cast<const T **>(reinterpret_cast<const T *const *>(array));
}

// Missing text is an error here, not domain 0: a null pointer skips the conversion and goes
// straight to the throw. The function argument is the name the exception reports, so the message
// points at the caller.
int32_t parse_domain_id(const char *text, const char *function)
{
    DDS_XMLContext context = DDS_XMLContext_INITIALIZER;
    const DDS_Long value = text != nullptr ? DDS_XMLHelper_str_to_int(text, &context) : 0;
    // The XML helper reports bad text through context.error and not through its return value, so
    // the value may be used only after this test. The null test comes first and also guards the
    // message text below.
    if (text == nullptr || context.error) {
        throw ServiceException(function, QEL_LOG_ANY_FAILURE_ss, "Failed to parse domain ID from string: ",
                               text != nullptr ? text : "(null)");
    }
    return value;
}

}  // namespace

namespace detail {

// A participant element without a domain_id child counts as domain 0, as if it held the text "0".
// Text that is present but cannot be parsed throws, so a typing error does not silently select
// domain 0.
int32_t participant_domain(const QELXMLUTILSObject *participant)
{
    const QELXMLUTILSObject *id = QELXMLUTILSObject_getFirstChildWithTag(participant, "domain_id");
    const char *text = id != nullptr ? QELXMLUTILSObject_getText(id) : "0";
    DDS_XMLContext context = DDS_XMLContext_INITIALIZER;
    const DDS_Long value = DDS_XMLHelper_str_to_int(text, &context);
    if (context.error) {
        throw ServiceException("get_domain_for_topic", QEL_LOG_ANY_FAILURE_ss, "Failed to parse domain ID from string: ",
                               text != nullptr ? text : "");
    }
    return value;
}

// Walks up from the topic to its session and service, then down to the participant that the topic
// refers to. Example: a topic without its own reference, in a session whose
// default_participant_ref is "P1", takes the domain of the service's domain_participant named
// "P1"; with domain_id 5 the result is 5. Each missing link on the way throws, so the caller gets
// a domain or an exception.
int32_t domain_for_topic(const QELXMLUTILSObject *topic)
{
    std::string participant = config::XmlTopic::get_participant_ref(topic);
    const QELXMLUTILSObject *session = QELXMLUTILSObject_getParent(topic);
    // The topic's own reference wins and the session's default is read only when that is empty.
    // The session is tested here as well as further down because this branch already reads an
    // attribute from it.
    if (participant.empty()) {
        if (session == nullptr) {
            throw ServiceException("get_default_participant_ref", QEL_LOG_GET_FAILURE_s, "parent session");
        }
        const char *reference = QELXMLUTILSObject_getAttribute(session, "default_participant_ref");
        participant = reference != nullptr ? reference : "";
    }
    if (participant.empty()) {
        throw ServiceException("get_domain_for_topic", QEL_LOG_GET_FAILURE_s,
                               "domain_participant_ref or session's default_domain_participant_ref");
    }
    if (session == nullptr) {
        throw ServiceException("get_domain_for_topic", QEL_LOG_GET_FAILURE_s,
                               "parent session of this topic or topic_group");
    }
    const QELXMLUTILSObject *service = QELXMLUTILSObject_getParent(session);
    if (service == nullptr) {
        throw ServiceException("get_domain_for_topic", QEL_LOG_GET_FAILURE_s,
                               "parent service of this topic or topic_group");
    }
    for (const QELXMLUTILSObject *p = QELXMLUTILSObject_getFirstChildWithTag(service, "domain_participant");
         p != nullptr; p = QELXMLUTILSObject_getNextSiblingWithTag(p, "domain_participant")) {
        // Participants are tested in document order and the search ends at the first match. An
        // element without a name is an error if it is met before the match; one behind the match
        // is not looked at.
        const char *name = QELXMLUTILSObject_getAttribute(p, "name");
        if (name == nullptr) {
            throw ServiceException("get_domain_for_topic", QEL_LOG_NULL_OBJECT, "'name' attribute");
        }
        if (participant != name) {
            continue;
        }
        return participant_domain(p);
    }
    throw ServiceException("get_domain_for_topic", QEL_LOG_GET_FAILURE_s,
                           "domain_participant associated with this topic or topic_group");
}

}  // namespace detail

// ---- StorageReaderFactory ---------------------------------------------------------------------

StorageReaderFactory::StorageReaderFactory(const config::StorageProperty &settings,
                                           config::TimeRangeProperty *time_range,
                                           const config::PlaybackProperty &playback)
    : settings_(settings), time_range_(time_range), playback_(playback)
{
}

// An empty library name is not an error at this point: it leaves library_ as it is, and
// load_library_function() then throws if no library is loaded. Call this before
// load_library_function().
void StorageReaderFactory::load_library()
{
    const std::string &name = settings_.plugin.dll;
    if (name.empty()) {
        return;
    }
    QELOsapiLibrary *library = QELOsapiLibrary_open(name.c_str(), QEL_OSAPI_LIBRARY_MODE_DECORATE);
    if (library == nullptr) {
        throw ServiceException("load_library", QEL_LOG_ANY_FAILURE_s,
                               "Failed to load dynamic library with discovery stream reader implementation");
    }
    // The shared owner closes the library when its last share goes. Readers made by
    // create_storage_reader() hold a share too, so replacing library_ by a later load does not
    // unload code that an older reader still needs.
    library_ = std::shared_ptr<QELOsapiLibrary>(library, storage::LibraryDeleter{});
    library_name_ = name;
}

// Finds the configured create function in the loaded library. The symbol is cast without any check
// of its signature, so the library must export it with exactly the type
// QEL_RecordingServiceStorageReaderCreateFunction.
void StorageReaderFactory::load_library_function()
{
    const std::string &function = settings_.plugin.create_function;
    if (!library_) {
        throw ServiceException("load_library_function", QEL_LOG_SYMBOL_NOT_FOUND_ss, function,
                               "no storage library loaded");
    }
    void *symbol = QELOsapiLibrary_getSymbolAddress(library_.get(), function.c_str());
    if (symbol == nullptr) {
        throw ServiceException("load_library_function", QEL_LOG_SYMBOL_NOT_FOUND_ss, function, library_name_);
    }
    create_function_ = reinterpret_cast<QEL_RecordingServiceStorageReaderCreateFunction>(symbol);
}

// Chooses the storage in a fixed order: legacy first, then the built-in SQLite storage when no
// plug-in is configured, then the plug-in library. All three come back as the same C record whose
// deleter calls delete_instance, so the caller need not know which storage it reads from.
std::shared_ptr<QEL_RecordingServiceStorageReader> StorageReaderFactory::create_storage_reader(
    const QEL_RoutingServiceProperties &properties)
{
    if (settings_.is_legacy) {
        auto reader = std::make_shared<legacy::LegacySQLiteStorageReader>(settings_, playback_.sample_order);
        QEL_RecordingServiceStorageReader *record = storage::wrap_storage_reader(std::move(reader));
        return std::shared_ptr<QEL_RecordingServiceStorageReader>(
            record, [](QEL_RecordingServiceStorageReader *r) { r->delete_instance(r); });
    }
    if (!settings_.is_plugin) {
        return create_sqlite_reader();
    }
    load_library();
    load_library_function();
    QEL_RecordingServiceStorageReader *record = create_function_(&properties);
    if (record == nullptr) {
        throw ServiceException("create_storage_reader", QEL_LOG_ANY_FAILURE_s,
                               "create QEL_RecordingServiceStorageReader instance from dynamic library");
    }
    // The deleter holds its own share of the library because delete_instance is code inside it.
    // Without this share the library could be unloaded first, when the factory goes away before
    // the reader, and the call would jump into unmapped memory.
    std::shared_ptr<QELOsapiLibrary> library = library_;
    return std::shared_ptr<QEL_RecordingServiceStorageReader>(
        record, [library](QEL_RecordingServiceStorageReader *r) { r->delete_instance(r); });
}

std::shared_ptr<QEL_RecordingServiceStorageReader> StorageReaderFactory::create_sqlite_reader()
{
    // The model opens the recording's metadata and resolves symbolic begin and end times into the
    // adapter's time range; it lives as long as the reader, whose file set it made.
    auto model = std::make_shared<storage::filesets::InputFileSetModel>();
    // This must run before the reader is built: the time range is passed to both, and the reader
    // is to see begin and end times that the model has already resolved. time_range_ points at the
    // adapter's own property and is dereferenced here without a test, so it must not be null.
    model->set_properties(settings_.input_file_set, *time_range_, playback_.instance_history_replay);
    model->instance_history(playback_.instance_history_replay);
    auto *reader = new sqlite::SQLiteStorageReader(settings_, *model, *time_range_, playback_);
    // The deleter captures the model, which the reader uses by reference. The reader is deleted
    // inside the deleter's body and the captured share is dropped only afterwards, so the model
    // outlives the reader's destructor.
    std::shared_ptr<sqlite::SQLiteStorageReader> owned(reader, [model](sqlite::SQLiteStorageReader *r) { delete r; });
    QEL_RecordingServiceStorageReader *record = storage::wrap_storage_reader(owned);
    sqlite_reader_.store(reader);
    return std::shared_ptr<QEL_RecordingServiceStorageReader>(
        record, [](QEL_RecordingServiceStorageReader *r) { r->delete_instance(r); });
}

// ---- StorageAdapter ---------------------------------------------------------------------------

StorageAdapter::StorageAdapter(const StorageAdapterProperty &property, const ShutdownHook *hook, int64_t start_time_ns)
    : property_(property),
      shutdown_hook_(hook),
      writer_factory_(property_.storage_property(OUTPUT)),
      reader_factory_(property_.storage_property(INPUT), &property_.time_range, property_.playback),
      start_time_(start_time_ns)
{
    // Fills the C table through which the engine calls this adapter. The static functions get the
    // adapter back as a void pointer and cast it to StorageAdapter, so user_object must be this
    // object, and the object must keep its address while the table is in use.
    plugin_.init_number = QEL_ROUTING_SERVICE_ADAPTER_PLUGIN_EXT_INIT_NUMBER;
    plugin_.built_with_version = {QEL_ROUTING_SERVICE_INTERFACE_VERSION_MAJOR, QEL_ROUTING_SERVICE_INTERFACE_VERSION_MINOR,
                                  QEL_ROUTING_SERVICE_INTERFACE_VERSION_RELEASE,
                                  QEL_ROUTING_SERVICE_INTERFACE_VERSION_REVISION};
    const DDS_ProductVersion_t product = VESK_Config_Version_get_product_version();
    plugin_.plugin_version = {product.major, product.minor, product.release, product.revision};
    plugin_.delete_plugin = &StorageAdapter::delete_instance;
    plugin_.create_connection = &StorageAdapter::create_connection;
    plugin_.delete_connection = &StorageAdapter::delete_connection;
    plugin_.user_object = this;
}

StorageAdapter::~StorageAdapter() = default;

void StorageAdapter::delete_instance(QEL_RoutingServiceAdapterPluginExt *, QEL_RoutingServiceEnvironment *)
{
    // The service owns the adapter.
}

// Entry point for the engine. The member function below throws when a setting is missing, and a
// C++ exception must not run into the engine's C code, so the call is made through call_from_c,
// with a null table as the value for the failure case.
QEL_RoutingServiceConnectionExt *StorageAdapter::create_connection(
    void *adapter, const char *, const char *, const QEL_RoutingServiceStreamReaderListenerExt *,
    const QEL_RoutingServiceStreamReaderListenerExt *input_discovery_listener, QEL_RoutingServiceTypeInfo **, int,
    const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env)
{
    return qel::rodidave::call_from_c(env, "create_connection", static_cast<QEL_RoutingServiceConnectionExt *>(nullptr),
                                      [&] {
                                          return static_cast<StorageAdapter *>(adapter)->create_connection(
                                              properties, input_discovery_listener);
                                      });
}

// The role decides the kind of connection. A recorder has only outputs. A replay makes an input
// unless the kind property says OUTPUT, which gives an idle connection. A converter needs both
// directions, so there the property is mandatory and its absence throws. An unknown role is logged
// and gives null.
QEL_RoutingServiceConnectionExt *StorageAdapter::create_connection(
    const QEL_RoutingServiceProperties *properties, const QEL_RoutingServiceStreamReaderListenerExt *listener)
{
    const auto make_input = [&]() -> QEL_RoutingServiceConnectionExt * {
        // The unique_ptr owns the connection until its table is handed out, so an exception before
        // release() deletes it. After release() the engine holds it through the table, and
        // delete_connection() ends its life.
        auto connection = std::make_unique<StorageAdapterInputConnection>(properties, *this, listener);
        {
            // The pointer is published under input_mutex_, which update_periodic_info() holds
            // while it uses the connection. It is also atomic, since rewind() and
            // notify_termination() load it without the lock. One input is remembered: a further
            // input connection would take the place of the earlier one.
            std::lock_guard<std::mutex> lock(input_mutex_);
            input_connection_ = connection.get();
        }
        return connection.release()->table();
    };
    switch (property_.role) {
    case RECORDER:
        return (new StorageAdapterOutputConnection(properties, *this))->table();
    case REPLAY: {
        const char *kind = lookup(properties, CONNECTION_KIND_PROPERTY);
        if (kind != nullptr && connection_kind_from_string(kind) == OUTPUT) {
            return (new StorageAdapterIdleOutputConnection(*this))->table();
        }
        return make_input();
    }
    case CONVERTER: {
        const char *kind = lookup(properties, CONNECTION_KIND_PROPERTY);
        if (kind == nullptr) {
            throw ServiceException("create_connection", QEL_LOG_GET_FAILURE_s,
                                   "connection kind: configuration property is missing");
        }
        if (connection_kind_from_string(kind) == INPUT) {
            return make_input();
        }
        return (new StorageAdapterOutputConnection(properties, *this))->table();
    }
    default:
        QEL_RECORDING_LOG(2, "create_connection", QEL_LOG_ANY_s, "unsupported application role kind\n");
        return nullptr;
    }
}

void StorageAdapter::delete_connection(void *adapter, QEL_RoutingServiceConnectionExt *table,
                                       QEL_RoutingServiceEnvironment *env)
{
    qel::rodidave::call_from_c_void(env, "delete_connection", [&] {
        // The user_object was stored by the base class constructor as a StorageAdapterConnection
        // pointer, so it has to be cast back to exactly that type and not to a derived class. A
        // null table or null user_object makes the call do nothing.
        auto *self = static_cast<StorageAdapter *>(adapter);
        auto *connection = table != nullptr ? static_cast<StorageAdapterConnection *>(table->user_object) : nullptr;
        if (connection == nullptr) {
            return;
        }
        {
            // Once cleared, the periodic monitoring no longer reads the connection's clock.
            std::lock_guard<std::mutex> lock(self->input_mutex_);
            if (connection == self->input_connection_.load()) {
                self->input_connection_ = nullptr;
            }
        }
        // Deleted after the lock is released and after the pointer is cleared. A monitoring call
        // that already held input_mutex_ has finished by then, and a later one finds null, so
        // neither can meet a half-destroyed connection.
        delete connection;
    });
}

// Both the hook and its function are optional; without them the end of the data is simply not
// passed on to the application.
void StorageAdapter::call_shutdown_hook()
{
    if (shutdown_hook_ != nullptr && shutdown_hook_->shutdown != nullptr) {
        QEL_RECORDING_LOG(8, "notify_termination", QEL_LOG_ANY_s, "Calling shutdown hook...");
        shutdown_hook_->shutdown(shutdown_hook_->hook_data);
    }
}

// Reacts to the end of the input according to the role. A recorder only sets the flag. A replay
// either rewinds for another pass or calls the shutdown hook. A converter first copies the
// discovery data and then calls the hook, in this order because the hook may end the service that
// still holds the output open.
void StorageAdapter::notify_termination()
{
    // Set before the role is examined, so the flag is already true while the hook runs. Only the
    // looping replay takes it back at the end of its branch; in the other cases it stays true and
    // marks that the end was already handled.
    terminating_ = true;
    switch (property_.role) {
    case RECORDER:
        return;
    case REPLAY: {
        // Called on a session's thread, which runs only while the input connection exists.
        StorageAdapterInputConnection *const input = input_connection_.load();
        if (property_.playback.looping && input != nullptr && !input->window_has_length()) {
            // A window without length is played at once: rewound at every poll of the finished
            // input, it would replay its samples over and over without pause. It plays once.
            QEL_RECORDING_LOG(4, "notify_termination", QEL_LOG_ANY_s,
                              "The replay window spans no time (it ends before it starts or lies outside the "
                              "recording): it is played once, without looping");
            call_shutdown_hook();
        } else if (property_.playback.looping) {
            // The end always comes, once per pass: a window without data is rewound when the
            // clock has reached its end, not at every poll of the finished input.
            if (input == nullptr || input->window_played()) {
                rewind();
            }
            terminating_ = false;
        } else {
            // The end comes once: the input keeps polling until the service stops, and later
            // notifications find the adapter still terminating.
            call_shutdown_hook();
        }
        return;
    }
    case CONVERTER:
        // The end always comes: a failed discovery copy is logged and the hook still called.
        try {
            copy_discovery_file();
        } catch (const std::exception &e) {
            QEL_RECORDING_LOG(2, "notify_termination", QEL_LOG_ANY_FAILURE_s, e.what());
        } catch (...) {
            QEL_RECORDING_LOG(2, "notify_termination", QEL_LOG_ANY_FAILURE_s, "unknown exception");
        }
        call_shutdown_hook();
        return;
    default:
        QEL_RECORDING_LOG(2, "notify_termination", QEL_LOG_ANY_s, "unsupported application role kind\n");
        return;
    }
}

// Loads the pointer once and works with that copy, so the null test and the call concern the same
// connection. It takes no lock and depends on running while the input connection exists, as it
// does on a session's thread.
void StorageAdapter::rewind()
{
    if (StorageAdapterInputConnection *const input = input_connection_.load()) {
        input->rewind();
    }
}

// Copies discovery data only if the output is the built-in storage and the input is built-in or
// legacy. With a plug-in on either side, or a legacy output, the function logs its two messages
// and copies nothing, since it knows the file layout of neither.
void StorageAdapter::copy_discovery_file()
{
    QEL_RECORDING_LOG(8, "copy_discovery_file", QEL_LOG_ANY_s, "Copying discovery files...\n");
    const config::StorageProperty input = property_.storage_property(INPUT);
    const config::StorageProperty output = property_.storage_property(OUTPUT);
    // A storage without plug-in or legacy element is the built-in SQLite storage.
    const bool output_builtin = !output.is_plugin && !output.is_legacy;
    if (output_builtin && !input.is_plugin) {
        // The adapter refers to the writer weakly, so the output connection must still exist when
        // the copy runs. The share taken here keeps the writer, and with it the file set and the
        // mutex locked below, alive to the end of the copy; being declared before the lock, it is
        // released after it.
        const std::shared_ptr<sqlite::SQLiteStorageWriter> writer = sqlite_writer();
        if (writer == nullptr && property_.role == CONVERTER &&
            output.output_file_set.overwrite_policy == config::OVERWRITE) {
            // No stream was converted, so the output was never opened: an earlier output stays
            // as it was, its discovery database included.
            QEL_RECORDING_LOG(8, "copy_discovery_file", QEL_LOG_ANY_s,
                              "Nothing was converted: the output is left as it was\n");
            return;
        }
        // Reached with a null writer only when the output is not a deferred conversion. Such an
        // output is opened by the connection's constructor, so a missing writer means that there
        // is no open file set to copy into, and the copy fails instead of passing unnoticed.
        if (writer == nullptr) {
            throw ServiceException("copy_discovery_file", QEL_LOG_GET_FAILURE_s, "built-in SQLite storage writer");
        }
        storage::filesets::OutputFileSetInstance &file_set = writer->file_set();
        // No discovery store of the output interleaves with the copy.
        std::lock_guard<std::mutex> lock(file_set.guard()->mutex());
        if (input.is_legacy) {
            legacy::copy_legacy_discovery(input.legacy, file_set.discovery_file());
        } else {
            sqlite::copy_discovery_database(rodidave::util::Path(input.input_file_set.database_dir()),
                                            file_set.discovery_file());
        }
    }
    QEL_RECORDING_LOG(8, "copy_discovery_file", QEL_LOG_ANY_s, "Discovery files copying done\n");
}

// Fills only the fields that suit the role and leaves the others as the caller set them. A replay
// reports the recorded time it has reached, a built-in recording its current file, file size and
// running time. Other roles throw, so a converter must not be asked.
void StorageAdapter::update_periodic_info(ServicePeriodicInfo &sample, int64_t now_ns)
{
    switch (property_.role) {
    case REPLAY: {
        // The monitoring's thread: the engine's stop may delete the connection meanwhile.
        std::lock_guard<std::mutex> lock(input_mutex_);
        if (StorageAdapterInputConnection *const input = input_connection_.load()) {
            // The connection's timer may not exist yet; until it does, the timer factory supplies
            // the timestamp. Both are used under input_mutex_, which keeps delete_connection()
            // from destroying the connection in between.
            const auto &timer = input->timer();
            sample.current_timestamp_nanos =
                timer ? timer->current_recorded_timestamp() : input->timer_factory().current_recorded_timestamp();
        }
        return;
    }
    case RECORDER:
        // Only the built-in SQLite writer has files to report; a storage library's recording
        // has none of its own. The state is read through the file set's locked accessor.
        if (const auto state = output_file_set_state()) {
            ServicePeriodicInfo::BuiltinSqlite builtin;
            rodidave::util::Path path = state->directory;
            path.append(state->current_file);
            builtin.current_file = path.str();
            // The overload with error_code is used so that a file that cannot be read, for example
            // because it is not there yet, does not throw out of the monitoring. It gives a
            // warning and a size of 0, and the rest of the sample is still filled in.
            std::error_code error;
            const auto size = std::filesystem::file_size(path.str(), error);
            if (error) {
                const std::string text = "Failed to get file size for file: " + path.str();
                QEL_RECORDING_LOG(4, "update_periodic_info", QEL_LOG_ANY_s, text.c_str());
                builtin.current_file_size = 0;
            } else {
                builtin.current_file_size = static_cast<uint64_t>(size);
            }
            sample.builtin_sqlite = builtin;
            // For a recording the timestamp is the time since the start, in nanoseconds: a start
            // at 2000000000 and now at 5000000000 give 3000000000. If the clock was set back
            // behind the start the difference is negative, and 0 is reported instead.
            const int64_t elapsed = now_ns - start_time_;
            sample.current_timestamp_nanos = elapsed > 0 ? elapsed : 0;
        }
        return;
    default:
        throw ServiceException("update_periodic_info", QEL_LOG_ANY_s, "unsupported application role kind\n");
    }
}

// Replaces the listener, or removes it when given null. The old one is taken off the current
// writer before the new one is added, so the file set does not call both. Without a writer the
// pointer is just remembered and attach_sqlite_writer() adds it later. The adapter does not own
// the listener: it must live until it is replaced or removed here.
void StorageAdapter::rollover_listener(sqlite::IRolloverListener *listener)
{
    // Lock order for this class: listener_mutex_ first, then writer_mutex_, as in
    // attach_sqlite_writer() and detach_sqlite_writer(). The outer lock makes a change of listener
    // and a change of writer exclude each other. The inner one covers only the weak pointer and is
    // released before the file set is called, so sqlite_writer() never waits for a file set.
    std::lock_guard<std::mutex> lock(listener_mutex_);
    std::shared_ptr<sqlite::SQLiteStorageWriter> writer;
    {
        std::lock_guard<std::mutex> writer_lock(writer_mutex_);
        writer = sqlite_writer_.lock();
    }
    if (writer && rollover_listener_ != nullptr) {
        writer->file_set().remove_rollover_listener(*rollover_listener_);
    }
    rollover_listener_ = listener;
    if (writer && listener != nullptr) {
        writer->file_set().add_rollover_listener(listener);
    }
}

// Returns a real share, so the writer cannot disappear while the caller uses it, even if the
// connection is deleted meanwhile. Null means that no built-in writer is open: a storage library
// is in use, a conversion has had no stream yet, or the output connection is gone.
std::shared_ptr<sqlite::SQLiteStorageWriter> StorageAdapter::sqlite_writer() const
{
    std::lock_guard<std::mutex> lock(writer_mutex_);
    return sqlite_writer_.lock();
}

// Returns the state by value, so the caller can read it after the writer has been released. An
// empty result is a normal answer and tells the monitoring to leave the file fields out.
std::optional<storage::filesets::OutputFileSetState> StorageAdapter::output_file_set_state() const
{
    const std::shared_ptr<sqlite::SQLiteStorageWriter> writer = sqlite_writer();
    if (!writer) {
        return std::nullopt;
    }
    return writer->file_set().state();
}

// Makes a newly opened writer known to the adapter and gives it the listener that was registered
// earlier, if any. Holding listener_mutex_ across both steps means that a listener set at the same
// moment is added exactly once, either here or in rollover_listener().
void StorageAdapter::attach_sqlite_writer(const std::shared_ptr<sqlite::SQLiteStorageWriter> &writer)
{
    std::lock_guard<std::mutex> lock(listener_mutex_);
    {
        std::lock_guard<std::mutex> writer_lock(writer_mutex_);
        sqlite_writer_ = writer;
    }
    if (writer && rollover_listener_ != nullptr) {
        writer->file_set().add_rollover_listener(rollover_listener_);
    }
}

// Called from the destructor of the output connection that opened the writer. The argument serves
// only for comparison and is not dereferenced.
void StorageAdapter::detach_sqlite_writer(const sqlite::SQLiteStorageWriter *writer)
{
    std::lock_guard<std::mutex> lock(listener_mutex_);
    std::shared_ptr<sqlite::SQLiteStorageWriter> current;
    {
        std::lock_guard<std::mutex> writer_lock(writer_mutex_);
        current = sqlite_writer_.lock();
        // If another writer has been attached since, this call comes from an older connection and
        // must leave the newer writer and its listener alone. An expired pointer passes this test
        // and is simply reset.
        if (current && current.get() != writer) {
            return;
        }
        sqlite_writer_.reset();
    }
    // A share taken before (an administration command) may keep the writer, and roll it over,
    // after the adapter lets it go: the listener leaves it now, since a later
    // rollover_listener(nullptr) no longer finds this writer.
    if (current && rollover_listener_ != nullptr) {
        current->file_set().remove_rollover_listener(*rollover_listener_);
    }
}

// ---- StorageAdapterConnection -----------------------------------------------------------------

StorageAdapterConnection::StorageAdapterConnection(StorageAdapter &adapter) : adapter_(adapter)
{
    // One table serves input and output connections alike. The reader functions find out by
    // dynamic_cast whether they were called on an input; the writer function calls a virtual
    // method whose base version returns null.
    table_.create_stream_reader = &StorageAdapterConnection::create_stream_reader_s;
    table_.delete_stream_reader = &StorageAdapterConnection::delete_stream_reader_s;
    table_.create_stream_writer = &StorageAdapterConnection::create_stream_writer_s;
    table_.delete_stream_writer = &StorageAdapterConnection::delete_stream_writer_s;
    table_.get_input_stream_discovery_reader = &StorageAdapterConnection::get_input_discovery_reader_s;
    table_.user_object = this;
}

StorageAdapterConnection::~StorageAdapterConnection() = default;

// Default for connections without an output side: the null result makes create_stream_writer_s()
// report an error to the engine. Output connections override it.
StorageAdapterWriter *StorageAdapterConnection::create_stream_writer(const QEL_RoutingServiceStreamInfo &,
                                                                     const QEL_RoutingServiceProperties *)
{
    return nullptr;
}

// Bridges the engine's C call to the virtual create_stream_writer(). Missing stream information is
// treated like a refused writer: the environment gets an error, if there is one, and the engine
// gets null. Otherwise the engine receives the table inside the writer, not the writer itself, and
// gives it back to delete_stream_writer_s().
QEL_RoutingServiceStreamWriterExt *StorageAdapterConnection::create_stream_writer_s(
    void *connection, QEL_RoutingServiceSessionExt *, const QEL_RoutingServiceStreamInfo *info,
    const QEL_RoutingServiceProperties *properties, const QEL_RoutingServiceStreamWriterListenerExt *,
    QEL_RoutingServiceEnvironment *env)
{
    return qel::rodidave::call_from_c(
        env, "create_stream_writer_s", static_cast<QEL_RoutingServiceStreamWriterExt *>(nullptr),
        [&]() -> QEL_RoutingServiceStreamWriterExt * {
            StorageAdapterWriter *writer =
                info != nullptr ? static_cast<StorageAdapterConnection *>(connection)->create_stream_writer(*info, properties)
                                : nullptr;
            if (writer == nullptr) {
                if (env != nullptr) {
                    QEL_RoutingServiceEnvironment_set_error(env, "%s",
                                                            "Invalid StreamWriter returned by create_stream_writer()");
                }
                return nullptr;
            }
            return writer->table();
        });
}

void StorageAdapterConnection::delete_stream_writer_s(void *, QEL_RoutingServiceStreamWriterExt *table,
                                                      QEL_RoutingServiceEnvironment *env)
{
    qel::rodidave::call_from_c_void(env, "delete_stream_writer_s", [&] {
        if (table != nullptr) {
            delete static_cast<StorageAdapterWriter *>(table->user_object);
        }
    });
}

// Only an input connection can make readers. On an output connection the dynamic_cast gives null,
// which ends in the same error as missing stream information or a null reader.
QEL_RoutingServiceStreamReaderExt *StorageAdapterConnection::create_stream_reader_s(
    void *connection, QEL_RoutingServiceSessionExt *, const QEL_RoutingServiceStreamInfo *info,
    const QEL_RoutingServiceProperties *properties, const QEL_RoutingServiceStreamReaderListenerExt *listener,
    QEL_RoutingServiceEnvironment *env)
{
    return qel::rodidave::call_from_c(
        env, "create_stream_reader_s", static_cast<QEL_RoutingServiceStreamReaderExt *>(nullptr),
        [&]() -> QEL_RoutingServiceStreamReaderExt * {
            auto *input = dynamic_cast<StorageAdapterInputConnection *>(static_cast<StorageAdapterConnection *>(connection));
            StorageAdapterReader *reader =
                input != nullptr && info != nullptr ? input->create_stream_reader(*info, properties, listener) : nullptr;
            if (reader == nullptr) {
                if (env != nullptr) {
                    QEL_RoutingServiceEnvironment_set_error(env, "%s",
                                                            "Invalid StreamReader returned by create_stream_reader()");
                }
                return nullptr;
            }
            return reader->table();
        });
}

void StorageAdapterConnection::delete_stream_reader_s(void *connection, QEL_RoutingServiceStreamReaderExt *table,
                                                      QEL_RoutingServiceEnvironment *env)
{
    qel::rodidave::call_from_c_void(env, "delete_stream_reader_s", [&] {
        auto *reader = table != nullptr ? static_cast<StorageAdapterReader *>(table->user_object) : nullptr;
        if (reader == nullptr) {
            return;
        }
        // An input connection gets its reader back through its own method, so that it can take
        // part in the removal. A plain delete is left for a connection that is not an input.
        auto *input = dynamic_cast<StorageAdapterInputConnection *>(static_cast<StorageAdapterConnection *>(connection));
        if (input != nullptr) {
            input->delete_stream_reader(reader);
        } else {
            delete reader;
        }
    });
}

// Null is a regular answer here and sets no error: output connections have no discovery reader,
// and an input connection may have none either.
QEL_RoutingServiceStreamReaderExt *StorageAdapterConnection::get_input_discovery_reader_s(
    void *connection, QEL_RoutingServiceEnvironment *env)
{
    return qel::rodidave::call_from_c(
        env, "get_input_discovery_reader_s", static_cast<QEL_RoutingServiceStreamReaderExt *>(nullptr),
        [&]() -> QEL_RoutingServiceStreamReaderExt * {
            auto *input = dynamic_cast<StorageAdapterInputConnection *>(static_cast<StorageAdapterConnection *>(connection));
            return input != nullptr && input->discovery_reader() != nullptr ? input->discovery_reader()->table()
                                                                            : nullptr;
        });
}

// ---- Output connections -----------------------------------------------------------------------

StorageAdapterOutputConnection::StorageAdapterOutputConnection(const QEL_RoutingServiceProperties *properties,
                                                               StorageAdapter &adapter)
    : StorageAdapterConnection(adapter)
{
    storage::StorageWriterFactory &factory = adapter.writer_factory();
    const config::StorageProperty &settings = factory.settings();
    if (settings.is_plugin) {
        storage_writer_ = factory.create(to_map(properties));
        return;
    }
    // Overwriting removes the earlier output when the files are opened: a conversion waits for
    // its first stream before it does so. Under DO_NOT_TOUCH nothing is removed, and an existing
    // output still refuses the start.
    if (adapter.property().role == CONVERTER && settings.output_file_set.overwrite_policy == config::OVERWRITE) {
        deferred_ = true;
        return;
    }
    open_builtin();
}

// Builds the chain from file set model to SQLite writer to C record, then makes it known to the
// adapter. Called from the constructor, or under open_mutex_ from storage_writer_for_stream(), so
// that one connection opens its output no more than once.
void StorageAdapterOutputConnection::open_builtin()
{
    const config::StorageProperty &settings = adapter_.writer_factory().settings();
    // The built-in SQLite storage: one writer lock (the model's guard) for everything that writes
    // this recording; the model lives as long as the writer that lays out its files.
    const storage::EStorageFormat format =
        settings.is_output ? settings.output_file_set.storage_format : settings.input_file_set.storage_format();
    auto model = std::make_shared<storage::filesets::OutputFileSetModel>(settings.output_file_set,
                                                                         settings.instance_indexing);
    auto *writer = new sqlite::SQLiteStorageWriter(format, model->guard(), *model, settings.instance_indexing);
    // The routing threads copy each batch and go on taking samples while the recorder's own
    // thread stores the batches before.
    writer->pipeline_stores();
    // The writer holds a reference to the model, so the deleter keeps a share of it. The writer is
    // deleted first and the model is released after that, so the writer's destructor can still use
    // the file set.
    std::shared_ptr<sqlite::SQLiteStorageWriter> owned(writer, [model](sqlite::SQLiteStorageWriter *w) { delete w; });
    QEL_RecordingServiceStorageWriter *record = storage::wrap_storage_writer(owned);
    storage_writer_ = std::shared_ptr<QEL_RecordingServiceStorageWriter>(
        record, [](QEL_RecordingServiceStorageWriter *r) { r->delete_instance(r); });
    // Set only after the steps that can fail when files are opened. If one of them throws, this
    // pointer stays null and the adapter is not told about the writer, so the destructor has
    // nothing to detach.
    sqlite_writer_ = writer;
    sqlite_owned_ = owned;
    adapter_.attach_sqlite_writer(owned);
}

// Gives the storage writer for a new stream and opens a deferred output when the first real stream
// asks for it. Several sessions may create streams at once: open_mutex_ lets one of them open the
// output while the others wait and then get the same writer, or the same failure.
std::shared_ptr<QEL_RecordingServiceStorageWriter> StorageAdapterOutputConnection::storage_writer_for_stream()
{
    if (!deferred_) {
        return storage_writer_;
    }
    std::lock_guard<std::mutex> guard(open_mutex_);
    // deferred_ is not cleared by the open, so in such a conversion every stream creation comes
    // through the lock and normally leaves here with the writer that the first one opened.
    if (storage_writer_) {
        return storage_writer_;
    }
    // An empty open_failure_ means that no attempt has failed so far. After a failure the text is
    // kept and later streams throw it again without a second attempt, which could remove or create
    // files once more.
    if (open_failure_.empty()) {
        try {
            open_builtin();
            return storage_writer_;
        } catch (const std::exception &e) {
            open_failure_ = e.what();
        } catch (...) {
            open_failure_ = "unknown exception";
        }
        // An exception may carry an empty text. It is replaced because an empty string would be
        // read as "not tried yet", and the next stream would repeat the open.
        if (open_failure_.empty()) {
            open_failure_ = "unknown exception";
        }
        // Nothing can be converted: the conversion ends, and the tool reports the failure (the
        // stream's failure below is logged where the engine gets it).
        adapter_.note_failed_output();
        // Ends the conversion once. The call runs with open_mutex_ held, which a std::mutex does
        // not allow to be taken again, so the shutdown hook must not create a stream through this
        // connection or wait for one.
        if (!adapter_.terminating()) {
            adapter_.notify_termination();
        }
    }
    throw ServiceException("create_stream_writer", QEL_LOG_ANY_FAILURE_s,
                           "the conversion's output cannot be opened: " + open_failure_);
}

// Tells the adapter to forget the writer before the members release it, so the adapter also
// removes its rollover listener in time. With a storage library, or a deferred output that was
// never opened, sqlite_writer_ is null and there is nothing to undo.
StorageAdapterOutputConnection::~StorageAdapterOutputConnection()
{
    if (sqlite_writer_ != nullptr) {
        adapter_.detach_sqlite_writer(sqlite_writer_);
    }
}

StorageAdapterWriter *StorageAdapterOutputConnection::create_stream_writer(const QEL_RoutingServiceStreamInfo &info,
                                                                           const QEL_RoutingServiceProperties *properties)
{
    // The builtin stream stores nothing: it does not open a deferred output.
    if (info.stream_name != nullptr && std::strcmp(info.stream_name, BUILTIN_STREAM_NAME) == 0) {
        return new StorageAdapterWriter(info, properties, adapter_.property());
    }
    auto *writer = new StorageAdapterWriter(storage_writer_for_stream(), info, properties, adapter_.property());
    // Must be read after storage_writer_for_stream(), since that call may open the deferred output
    // and set this pointer. Only the built-in writer gets samples in serialized form; for a
    // storage library the stream writer keeps its default and decodes them.
    if (sqlite_writer_ != nullptr) {
        writer->pass_serialized_samples();
        writer->store_through(sqlite_writer_);
    }
    return writer;
}

StorageAdapterIdleOutputConnection::StorageAdapterIdleOutputConnection(StorageAdapter &adapter)
    : StorageAdapterConnection(adapter)
{
}

StorageAdapterIdleOutputConnection::~StorageAdapterIdleOutputConnection() = default;

// In a replay the output connection has no storage behind it. The writer made here has a table
// whose write function reports each batch as written and discards it.
StorageAdapterWriter *StorageAdapterIdleOutputConnection::create_stream_writer(
    const QEL_RoutingServiceStreamInfo &info, const QEL_RoutingServiceProperties *properties)
{
    return new StorageAdapterWriter(info, properties, adapter_.property());
}

// ---- StorageAdapterWriter ---------------------------------------------------------------------

void StorageAdapterWriter::fill_table(bool builtin)
{
    // The choice between discarding and storing is made once, when the writer is created, so
    // write() has no test for the builtin stream. The table points back to this object, which
    // therefore must not move.
    table_.write = builtin ? &StorageAdapterWriter::write_builtin : &StorageAdapterWriter::write;
    table_.write_with_params = nullptr;
    table_.get_guid = nullptr;
    table_.update = &StorageAdapterWriter::update;
    table_.user_object = this;
}

// Writer without a storage: it has no stream writer or type code, and its table uses
// write_builtin(). It serves the builtin stream and the idle connection of a replay.
StorageAdapterWriter::StorageAdapterWriter(const QEL_RoutingServiceStreamInfo &info, const QEL_RoutingServiceProperties *,
                                           const StorageAdapterProperty &property)
    : stream_name_(info.stream_name != nullptr ? info.stream_name : ""), role_(property.role)
{
    fill_table(true);
}

// Prepares one stream in this order: fill the table, find the domain, check the type
// representation, then create the writer that fits the stream name. The three DCPS names get
// discovery writers, other names a user data writer. A throw means that the stream is not created
// at all.
StorageAdapterWriter::StorageAdapterWriter(std::shared_ptr<QEL_RecordingServiceStorageWriter> storage_writer,
                                           const QEL_RoutingServiceStreamInfo &info,
                                           const QEL_RoutingServiceProperties *properties,
                                           const StorageAdapterProperty &property)
    : storage_writer_(std::move(storage_writer)),
      stream_name_(info.stream_name != nullptr ? info.stream_name : ""),
      role_(property.role)
{
    if (stream_name_ == BUILTIN_STREAM_NAME) {
        fill_table(true);
        return;
    }
    fill_table(false);
    // A converter takes the domain from a property, and a missing or unreadable one throws.
    // Otherwise it comes from the XML topic named by the property; if the property, the XML root
    // or the topic is missing, domain_id_ keeps its initial value.
    if (role_ == CONVERTER) {
        domain_id_ = parse_domain_id(lookup(properties, REPLAY_TOPIC_DOMAIN_ID_PROPERTY), "StorageAdapterWriter");
    } else {
        const char *fqn = lookup(properties, RECORDER_TOPIC_FQN_PROPERTY);
        if (fqn != nullptr && property.xml_root != nullptr) {
            const QELXMLUTILSObject *topic = QELXMLUTILSObject_lookUp(property.xml_root, fqn);
            if (topic != nullptr) {
                domain_id_ = detail::domain_for_topic(topic);
            }
        }
    }
    if (info.type_info.type_representation_kind != 0) {
        // One error here; the writes of this stream are then dropped without a message each.
        QEL_RECORDING_LOG(2, "StorageAdapterWriter", QEL_LOG_ANY_FAILURE_s, "unsupported representation kind");
        // The table is already filled, so the engine can go on calling write(), which returns the
        // full count without storing. No storage writers are created for such a stream, and the
        // destructor finds only empty pointers.
        dropping_ = true;
        return;
    }
    QEL_RecordingServiceStorageWriter *storage = storage_writer_.get();
    // Discovery writers are deleted through the storage writer that made them; the shared owner
    // keeps the storage writer alive until then.
    std::shared_ptr<QEL_RecordingServiceStorageWriter> keep = storage_writer_;
    // Creates one discovery writer through the function pair of the C interface. A missing create
    // function or a null result is only a warning: the target stays empty, the stream exists, and
    // write() later skips its samples. User data is treated more strictly further down, where a
    // null writer throws.
    const auto discovery = [&](auto create, auto destroy, auto &target, const char *kind, const char *missing,
                               const char *null_result) {
        if (create == nullptr) {
            QEL_RECORDING_LOG(4, "StorageAdapterWriter", QEL_LOG_ANY_s, missing);
            return;
        }
        auto *writer = create(storage->storage_writer_data);
        if (writer == nullptr) {
            QEL_RECORDING_LOG(4, "StorageAdapterWriter", QEL_LOG_ANY_s, null_result);
            return;
        }
        using Record = std::remove_pointer_t<decltype(writer)>;
        // The deleter carries both the library's delete function and a share of the storage
        // writer, since that function needs the storage writer as its argument. The share is
        // dropped after the call, so the discovery writer goes first and the storage writer after
        // it.
        target = std::shared_ptr<Record>(writer, [keep, destroy](Record *w) { destroy(keep.get(), w); });
        (void)kind;
    };
    if (stream_name_ == "DCPSParticipant") {
        stream_kind_ = PARTICIPANT;
        discovery(storage->create_participant_writer, storage->delete_participant_writer, participant_writer_,
                  "participant",
                  "create_participant_writer() function not defined. No stream writer will be created for the "
                  "'DCPSParticipant' built-in topic",
                  "Null StorageParticipantWriter instance received. If you're using a C implementation, this could "
                  "mean a failure in the creation function implementation (create_participant_writer).No data will "
                  "be stored for the 'DCPSParticipant'topic.");
    } else if (stream_name_ == "DCPSPublication") {
        stream_kind_ = PUBLICATION;
        discovery(storage->create_publication_writer, storage->delete_publication_writer, publication_writer_,
                  "publication",
                  "create_publication_writer() function not defined. No stream writer will be created for the "
                  "'DCPSPublication' built-in topic",
                  "Null StoragePublicationWriter instance received. If you're using a C implementation, this could "
                  "mean a failure in the creation function implementation (create_publication_writer).No data will "
                  "be stored for the 'DCPSPublication'topic.");
    } else if (stream_name_ == "DCPSSubscription") {
        stream_kind_ = SUBSCRIPTION;
        discovery(storage->create_subscription_writer, storage->delete_subscription_writer, subscription_writer_,
                  "subscription",
                  "create_subscription_writer() function not defined. No stream writer will be created for the "
                  "'DCPSSubscription' built-in topic",
                  "Null StorageSubscriptionWriter instance received. If you're using a C implementation, this could "
                  "mean a failure in the creation function implementation (create_subscription_writer).No data will "
                  "be stored for the 'DCPSSubscription'topic.");
    } else {
        stream_kind_ = USER_DATA;
        // The C interface has no parameter for the domain, so it travels as a text property:
        // domain 5 is passed as "5". The list is local and lives just for the create call, so a
        // storage has to copy what it wants to keep.
        QEL_RoutingServiceProperties list{};
        QEL_RoutingServiceProperties_initialize(&list);
        const std::string domain = std::to_string(domain_id_);
        QEL_RoutingServiceProperties_add(&list, QEL_RECORDING_SERVICE_PROPERTY_DOMAIN_ID, domain.c_str());
        QEL_RecordingServiceStorageStreamWriter *writer =
            storage->create_stream_writer(storage->storage_writer_data, &info, &list);
        // Finalized before the null test, because the throw below would otherwise leave the list's
        // memory behind.
        QEL_RoutingServiceProperties_finalize(&list);
        if (writer == nullptr) {
            throw ServiceException("valid_ptr_filter", QEL_LOG_ANY_FAILURE_s, "received invalid stream writer pointer");
        }
        stream_writer_ = std::shared_ptr<QEL_RecordingServiceStorageStreamWriter>(
            writer, [keep](QEL_RecordingServiceStorageStreamWriter *w) { keep->delete_stream_writer(keep.get(), w); });
        const auto *tc = static_cast<const DDS_TypeCode *>(info.type_info.type_representation);
        if (tc != nullptr) {
            // The stream information belongs to the caller, so the writer clones the type code for
            // later use in decoded(). Without a type code type_code_ stays null, which matters
            // only if a serialized sample has to be decoded.
            type_code_ = DDS_TypeCodeFactory_clone_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr);
        }
    }
}

StorageAdapterWriter::~StorageAdapterWriter()
{
    // The stream writers are released before the decoded samples and the type code. The samples go
    // before type_code_, because they were created from it and refer to it.
    subscription_writer_.reset();
    publication_writer_.reset();
    participant_writer_.reset();
    stream_writer_.reset();
    for (DDS_DynamicData *sample : decoded_samples_) {
        DDS_DynamicData_delete(sample);
    }
    if (type_code_ != nullptr) {
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), type_code_, nullptr);
    }
}

// Returning the full count tells the engine that the batch was taken, so it does not see discarded
// samples as a failure. The writer pointer is not used.
int StorageAdapterWriter::write_builtin(void *, const QEL_RoutingServiceSample *, const QEL_RoutingServiceSampleInfo *,
                                        int count, QEL_RoutingServiceEnvironment *)
{
    return count;
}

void StorageAdapterWriter::update(void *, const QEL_RoutingServiceProperties *, QEL_RoutingServiceEnvironment *) {}

// Returns an array that the storage can read, either the caller's own or one held by this writer.
// In the second case it is valid until the next batch, which overwrites both the pointers and the
// decoded samples, so store() must be done with them when it returns.
void *const *StorageAdapterWriter::decoded(const QEL_RoutingServiceSample *samples, int count)
{
    if (pass_serialized_) {
        return samples;
    }
    bool serialized = false;
    // Stops at the first serialized sample; a batch without one is passed on with no copy. Null
    // entries are allowed and count as not serialized.
    for (int i = 0; i < count && !serialized; ++i) {
        serialized = samples[i] != nullptr && VOZUVIDdsSample_getSerializedSample(samples[i]) != nullptr;
    }
    if (!serialized) {
        return samples;
    }
    // A storage library only understands dynamic data: a sample that still arrives serialized is
    // decoded into a sample kept by this writer (reused for the next batch).
    decoded_pointers_.assign(samples, samples + count);
    // The pool grows to the largest batch seen and does not shrink. With 2 samples in it and a
    // batch of 5, three are added; a later batch of 4 adds none. Sample i of the batch uses pool
    // entry i, so entries for samples that arrive decoded stay unused.
    while (decoded_samples_.size() < static_cast<std::size_t>(count)) {
        DDS_DynamicData *sample =
            type_code_ != nullptr ? DDS_DynamicData_new(type_code_, &DDS_DYNAMIC_DATA_PROPERTY_DEFAULT_VALUE) : nullptr;
        if (sample == nullptr) {
            throw ServiceException("write", QEL_LOG_CREATION_FAILURE_s, "DynamicData sample");
        }
        decoded_samples_.push_back(sample);
    }
    for (int i = 0; i < count; ++i) {
        const VESK_SerializedSample *bytes =
            samples[i] != nullptr ? VOZUVIDdsSample_getSerializedSample(samples[i]) : nullptr;
        if (bytes == nullptr) {
            continue;
        }
        // One sample that cannot be decoded throws before store() is called, so the whole batch is
        // left out and not just that sample.
        if (DDS_DynamicData_from_cdr_buffer(decoded_samples_[i], reinterpret_cast<const char *>(bytes->bytes),
                                            bytes->length) != DDS_RETCODE_OK) {
            throw ServiceException("write", QEL_LOG_ANY_FAILURE_s, "decode serialized sample");
        }
        decoded_pointers_[i] = decoded_samples_[i];
    }
    return decoded_pointers_.data();
}

// The count goes up only after store() has returned, so a batch whose decoding throws is not
// counted. The total is an unsigned 32-bit number and starts again at 0 after 4294967295 samples.
void StorageAdapterWriter::write_user_data(const QEL_RoutingServiceSample *samples,
                                           const QEL_RoutingServiceSampleInfo *infos, int count)
{
    if (!stream_writer_) {
        return;
    }
    stream_writer_->store(stream_writer_->stream_writer_data, decoded(samples, count), infos, count);
    samples_written_ += static_cast<uint32_t>(count);
    if (role_ == CONVERTER) {
        char line[512];
        // snprintf limits the line to the buffer: a very long stream name is cut off, and with it
        // the number at the end, but the text stays terminated.
        std::snprintf(line, sizeof line, "Stream [%s]: total samples written = %u\n", stream_name_.c_str(),
                      samples_written_);
        QEL_RECORDING_LOG(QEL_LOG_BIT_LOCAL, "write", QEL_LOG_ANY_s, line);
    }
}

// Matters only for the built-in storage, whose writer stores batches on a thread of its own, so a
// return from write() does not yet mean stored. Without that writer the call returns at once.
void StorageAdapterWriter::wait_stored()
{
    if (sqlite_writer_ != nullptr) sqlite_writer_->wait_stored();
}

// The engine's entry for a batch. stream_kind_, fixed in the constructor, says which record type
// the sample pointers really have. The discovery kinds hand the engine's arrays on without a copy;
// user data goes through write_user_data(), which may decode it first.
int StorageAdapterWriter::write(void *writer, const QEL_RoutingServiceSample *samples,
                                const QEL_RoutingServiceSampleInfo *infos, int count, QEL_RoutingServiceEnvironment *env)
{
    return qel::rodidave::call_from_c(env, "write", count, [&] {
        auto *self = static_cast<StorageAdapterWriter *>(writer);
        // Streams with an unsupported type representation end here. The full count is returned,
        // and no further message is logged because the constructor has already logged the error.
        if (self->dropping_) {
            return count;
        }
        auto info_array = as_array<DDS_SampleInfo>(infos);
        switch (self->stream_kind_) {
        case PARTICIPANT:
            if (self->participant_writer_) {
                self->participant_writer_->store(
                    self->participant_writer_->stream_writer_data,
                    as_array<DDS_ParticipantBuiltinTopicData>(samples), info_array,
                    count);
            } else {
                // The constructor has already warned that this writer is missing, so each batch
                // adds only a message at level 8. The samples are skipped and still counted as
                // written; the same holds for the two other discovery kinds.
                QEL_RECORDING_LOG(8, "write", QEL_LOG_ANY_s,
                                  "Invalid participant writer instance, cannot write 'DCPSParticipant' data samples");
            }
            break;
        case PUBLICATION:
            if (self->publication_writer_) {
                self->publication_writer_->store(
                    self->publication_writer_->stream_writer_data,
                    as_array<DDS_PublicationBuiltinTopicData>(samples), info_array,
                    count);
            } else {
                QEL_RECORDING_LOG(8, "write", QEL_LOG_ANY_s,
                                  "Invalid publication writer instance, cannot write 'DCPSPublication' data samples");
            }
            break;
        case SUBSCRIPTION:
            if (self->subscription_writer_) {
                self->subscription_writer_->store(
                    self->subscription_writer_->stream_writer_data,
                    as_array<DDS_SubscriptionBuiltinTopicData>(samples),
                    info_array, count);
            } else {
                QEL_RECORDING_LOG(8, "write", QEL_LOG_ANY_s,
                                  "Invalid subscription writer instance, cannot write 'DCPSSubscription' data samples");
            }
            break;
        case USER_DATA:
            self->write_user_data(samples, infos, count);
            break;
        }
        return count;
    });
}

}  // namespace qel::recording::adapters
