// Adapters of the older plug-in interface: wrapper records that present the current tables and
// forward each call to the older flat table with the older handles substituted.
#include "vozuvi/legacy/legacy_adapter.h"

#include "vesk/core/heap.h"
#include "vozuvi/common/log.h"

extern "C" {

namespace {

using LegacyTable = QEL_RoutingServiceLegacyAdapterPlugin;

// Fills a presented reader table with what the older table supports: it has a single reading
// operation, offered as take, and no read, selectors, content queries, GUID or stream requests.
// The table's user object was set with the substitute listener: the older plug-in may call that
// listener, which reads it, from its own threads as soon as the reader exists.
void fillReaderTable(VOZUVILegacyStreamReader *reader, const LegacyTable *legacy)
{
    // A slot is filled only when the older table has the matching function, so the forwarding
    // shims can call through the older slot without a null test. Slots with no counterpart are not
    // touched here. The user object is not set here either, because substituteListener has already
    // stored it.
    QEL_RoutingServiceStreamReaderExt &table = reader->table;
    table.take = legacy->stream_reader_take != nullptr ? VOZUVILegacyStreamReader_take : nullptr;
    table.return_loan = legacy->stream_reader_return_loan != nullptr ? VOZUVILegacyStreamReader_returnLoan : nullptr;
    table.update = legacy->stream_reader_update != nullptr ? VOZUVILegacyStreamReader_update : nullptr;
}

// Remembers the engine's listener (if any) and builds the record handed to the older plug-in in
// its place: it calls back with the wrapper's reader table. Returns the record, or null when the
// engine gave no listener.
const QEL_RoutingServiceStreamReaderListener *substituteListener(VOZUVILegacyStreamReader *reader,
                                                                 const QEL_RoutingServiceStreamReaderListenerExt *listener)
{
    // Set before the listener test because the reader table needs its user object with or without
    // a listener: the shims and the delete call get back to this record through it.
    reader->table.user_object = reader;
    if (listener == nullptr) {
        // Clearing both fields keeps the record consistent: without an engine listener there is no
        // callback to forward to, and the older plug-in is told so by the null return.
        reader->listenerData = nullptr;
        reader->onDataAvailable = nullptr;
        return nullptr;
    }
    reader->listenerData = listener->listener_data;
    reader->onDataAvailable = listener->on_data_available;
    // The older plug-in gets the address of the table, not of the record, as its listener data.
    // VOZUVILegacyStreamReader_legacyOnDataAvailable casts it back to a table and finds the record
    // through user_object, so the two functions must change together.
    reader->legacyListener.listener_data = &reader->table;
    reader->legacyListener.on_data_available = VOZUVILegacyStreamReader_legacyOnDataAvailable;
    // The returned record is a member of the reader, so the older plug-in may use the pointer only
    // as long as the reader's memory exists.
    return &reader->legacyListener;
}

// Valid only for the user_object of a connection table built by
// VOZUVILegacyAdapter_createConnection, which is what the connection functions receive as their
// first argument.
VOZUVILegacyConnection *connectionOf(void *userObject) { return static_cast<VOZUVILegacyConnection *>(userObject); }

// Logs "<failureText>" when the older plug-in's last call reported an error (which stays in env).
void logReportedError(const QEL_RoutingServiceEnvironment *env, const char *failureText)
{
    // The result is meaningful only if env was cleared before the call being checked; otherwise an
    // older error would be logged under this text. The delete functions clear it just before they
    // call the plug-in.
    if (QEL_RoutingServiceEnvironment_error_occurred(env)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, failureText);
    }
}

// The older plug-in's own session behind a session of the wrapper, or null.
void *legacySessionOf(const QEL_RoutingServiceSessionExt *session)
{
    // A stream may be created without a session, in which case the older plug-in receives null
    // too. Otherwise the wrapper session is unpacked, since the older plug-in would not recognise
    // the wrapper's own pointer.
    return session != nullptr ? static_cast<VOZUVILegacySession *>(session->user_object)->legacySession : nullptr;
}

// Releases the older plug-in through its delete slot; an error it reports is logged and stays in env.
void deleteLegacyPlugin(LegacyTable *legacy, QEL_RoutingServiceEnvironment *env)
{
    // Without this, an error left from an earlier step would be logged as a failure of the delete
    // slot.
    QEL_RoutingServiceEnvironment_clear_error(env);
    // The slot is called unchecked, so callers must have tested delete_plugin. The older interface
    // takes its own table as the first argument, where the current one takes a user object.
    legacy->delete_plugin(legacy, env);
    logReportedError(env, "delete adapter plugin");
}

}  // namespace

// ---- Adapter ------------------------------------------------------------------------------------

QEL_RoutingServiceAdapterPluginExt *VOZUVILegacyAdapter_new(void *legacyAdapter, QEL_RoutingServiceEnvironment *env)
{
    auto *legacy = static_cast<LegacyTable *>(legacyAdapter);
    // A null plug-in is both logged and put in env. There is nothing to release on this path, so
    // no delete slot is involved.
    if (legacy == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "legacyAdapter");
        QEL_RoutingServiceEnvironment_set_error(env, "bad parameter legacyAdapter");
        return nullptr;
    }
    VOZUVILegacyAdapter *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVILegacyAdapter)) {
        return nullptr;  // the older plug-in is untouched: the caller releases it
    }
    // Only the first missing function is reported. A table that lacks both create_connection and
    // delete_connection, for example, yields the text about create connection. These three are
    // mandatory because the wrapper calls them without testing the slots again when connections
    // come and go; the other slots are optional and are looked at when a connection is created.
    const char *missing = nullptr;
    if (legacy->delete_plugin == nullptr) {
        missing = "delete adapter plugin function not defined";
    } else if (legacy->create_connection == nullptr) {
        missing = "create connection function not defined";
    } else if (legacy->delete_connection == nullptr) {
        missing = "delete connection function not defined";
    }
    if (missing != nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, missing);
        // The rejected plug-in is released here if it can be. When delete_plugin is the missing
        // function there is no way to release it, and only the error is reported.
        if (legacy->delete_plugin != nullptr) {
            deleteLegacyPlugin(legacy, env);
        }
        // The error tells the caller that the older plug-in is no longer its to release (an
        // error of the delete slot, already in env, is kept in its place).
        QEL_RoutingServiceEnvironment_set_error(env, "%s", missing);
        // Only the wrapper is freed here. It holds no reference to the older plug-in yet, because
        // self->legacy is assigned after the checks have passed.
        QELOsapiHeap_freeStructure(self);
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "VOZUVILegacyAdapter");
        return nullptr;
    }
    // From here on the wrapper owns the older plug-in, and VOZUVILegacyAdapter_delete releases
    // both. The older table must stay in place until then, since connections, sessions and streams
    // reach it through their adapter pointer on each forwarded call.
    self->legacy = legacy;
    // The init number is that of the current interface, because the table handed out has the
    // current layout whatever the age of the plug-in behind it.
    self->table.init_number = QEL_ROUTING_SERVICE_ADAPTER_PLUGIN_EXT_INIT_NUMBER;
    // The versions the loader checks and logs are the older plug-in's own.
    self->table.built_with_version = legacy->built_with_version;
    self->table.plugin_version = legacy->plugin_version;
    self->table.delete_plugin = VOZUVILegacyAdapter_delete;
    self->table.create_connection = VOZUVILegacyAdapter_createConnection;
    self->table.delete_connection = VOZUVILegacyAdapter_deleteConnection;
    // This is what comes back as the adapter argument of the connection functions, which cast it
    // to the wrapper. The delete function receives the table instead and reads the same field.
    self->table.user_object = self;
    // The table is part of the wrapper's own allocation, so it must be given back through
    // delete_plugin and not freed by itself.
    return &self->table;
}

// Releases the older plug-in first and the wrapper afterwards. An error from the plug-in does not
// stop the wrapper from being freed; it is logged and left in env for the caller. Connections must
// already be gone, because they keep a pointer to this wrapper.
void VOZUVILegacyAdapter_delete(QEL_RoutingServiceAdapterPluginExt *wrapper, QEL_RoutingServiceEnvironment *env)
{
    if (wrapper == nullptr) {
        return;
    }
    auto *self = static_cast<VOZUVILegacyAdapter *>(wrapper->user_object);
    if (self->legacy != nullptr && self->legacy->delete_plugin != nullptr) {
        deleteLegacyPlugin(self->legacy, env);
    }
    self->legacy = nullptr;
    QELOsapiHeap_freeStructure(self);
}

// Builds the connection wrapper in three steps: prepare the two embedded discovery readers with
// their substitute listeners, let the older plug-in create its connection, then offer just those
// operations the older table can serve. On failure nothing remains allocated by the wrapper and
// null is returned.
QEL_RoutingServiceConnectionExt *VOZUVILegacyAdapter_createConnection(
        void *adapter, const char *applicationName, const char *groupName,
        const QEL_RoutingServiceStreamReaderListenerExt *outputDiscoveryListener,
        const QEL_RoutingServiceStreamReaderListenerExt *inputDiscoveryListener,
        QEL_RoutingServiceTypeInfo **registeredTypes, int registeredTypeCount,
        const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env)
{
    auto *wrapper = static_cast<VOZUVILegacyAdapter *>(adapter);
    LegacyTable *legacy = wrapper->legacy;
    VOZUVILegacyConnection *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVILegacyConnection)) {
        QEL_RoutingServiceEnvironment_set_error(env, "allocate space for VOZUVILegacyConnection");
        return nullptr;
    }
    // The connection and both discovery readers need the adapter pointer, since the shims find the
    // older function table through it. The readers are members of the connection and get no
    // separate creation step, so it is set here.
    self->adapter = wrapper;
    self->inputDiscoveryReader.adapter = wrapper;
    self->outputDiscoveryReader.adapter = wrapper;
    // The listeners have to be ready before create_connection is called, because their addresses
    // are arguments of that call. Both records live inside self and stay valid until the
    // connection wrapper is freed.
    const QEL_RoutingServiceStreamReaderListener *output =
        substituteListener(&self->outputDiscoveryReader, outputDiscoveryListener);
    const QEL_RoutingServiceStreamReaderListener *input =
        substituteListener(&self->inputDiscoveryReader, inputDiscoveryListener);

    // Creation is judged by the error state as well as by the returned pointer, so an error from
    // before the call must not be taken for one of this call.
    QEL_RoutingServiceEnvironment_clear_error(env);
    void *connection = legacy->create_connection(legacy, applicationName, groupName, output, input, registeredTypes,
                                                 registeredTypeCount, properties, env);
    // Either sign counts as failure. A plug-in that returns a connection and also reports an error
    // still gets that connection back through delete_connection, so it is not leaked; a null
    // connection has nothing to undo.
    if (connection == nullptr || QEL_RoutingServiceEnvironment_error_occurred(env)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "legacy connection");
        if (connection != nullptr) {
            legacy->delete_connection(legacy, connection, env);
        }
        // The discovery readers and their listener records go with this allocation, so it is freed
        // only after the older connection has been deleted.
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    self->legacyConnection = connection;

    QEL_RoutingServiceConnectionExt &table = self->table;
    // Creation is offered only together with deletion. The create shim undoes a failed creation
    // through delete_session, and the delete shim calls that slot untested, so a table with
    // create_session but no delete_session gets neither function.
    if (legacy->create_session != nullptr && legacy->delete_session != nullptr) {
        table.create_session = VOZUVILegacyConnection_createSession;
        table.delete_session = VOZUVILegacyConnection_deleteSession;
    }
    // The same pairing holds for readers: both the failure path of the create shim and the delete
    // shim rely on delete_stream_reader being present.
    if (legacy->create_stream_reader != nullptr && legacy->delete_stream_reader != nullptr) {
        table.create_stream_reader = VOZUVILegacyConnection_createStreamReader;
        table.delete_stream_reader = VOZUVILegacyConnection_deleteStreamReader;
    }
    // Writers follow the same rule, with delete_stream_writer needed for cleaning up after a
    // failed creation.
    if (legacy->create_stream_writer != nullptr && legacy->delete_stream_writer != nullptr) {
        table.create_stream_writer = VOZUVILegacyConnection_createStreamWriter;
        table.delete_stream_writer = VOZUVILegacyConnection_deleteStreamWriter;
    }
    // Copying and deleting type representations are forwarded independently, so a plug-in may
    // offer one without the other.
    if (legacy->copy_type_representation != nullptr) {
        table.copy_type_representation = VOZUVILegacyConnection_copyTypeRepresentation;
    }
    if (legacy->delete_type_representation != nullptr) {
        table.delete_type_representation = VOZUVILegacyConnection_deleteTypeRepresentation;
    }
    // Testing the getter here is what allows discoveryReader to call the function pointer without
    // a check. The discovery reader's own table is filled later, when the getter is called.
    if (legacy->get_input_stream_discovery_reader != nullptr) {
        table.get_input_stream_discovery_reader = VOZUVILegacyConnection_getInputStreamDiscoveryReader;
    }
    if (legacy->get_output_stream_discovery_reader != nullptr) {
        table.get_output_stream_discovery_reader = VOZUVILegacyConnection_getOutputStreamDiscoveryReader;
    }
    if (legacy->connection_to_string != nullptr) {
        table.to_string = VOZUVILegacyConnection_toString;
    }
    if (legacy->connection_update != nullptr) {
        table.update = VOZUVILegacyConnection_update;
    }
    // The engine-facing functions of this connection take this pointer as their first argument,
    // and connectionOf turns it back into the wrapper.
    table.user_object = self;
    return &self->table;
}

// Deletes the older connection before freeing the wrapper. The order matters: the wrapper contains
// the listener records that the plug-in was given at creation and may still use until its own
// delete has returned. A null connection is ignored and env is left as it was.
void VOZUVILegacyAdapter_deleteConnection(void *adapter, QEL_RoutingServiceConnectionExt *connection,
                                          QEL_RoutingServiceEnvironment *env)
{
    auto *wrapper = static_cast<VOZUVILegacyAdapter *>(adapter);
    if (connection == nullptr) {
        return;
    }
    VOZUVILegacyConnection *self = connectionOf(connection->user_object);
    QEL_RoutingServiceEnvironment_clear_error(env);
    // The older function takes the plug-in table and its own connection handle, so both wrapper
    // pointers are replaced. The slot is known to exist, because VOZUVILegacyAdapter_new refuses
    // plug-ins without it.
    wrapper->legacy->delete_connection(wrapper->legacy, self->legacyConnection, env);
    logReportedError(env, "delete connection");
    // Freed even when the plug-in reported an error, so the connection pointer is invalid after
    // this call in either case.
    QELOsapiHeap_freeStructure(self);
}

// ---- Connection ---------------------------------------------------------------------------------

QEL_RoutingServiceSessionExt *VOZUVILegacyConnection_createSession(void *connection,
                                                                   const QEL_RoutingServiceProperties *properties,
                                                                   QEL_RoutingServiceEnvironment *env)
{
    VOZUVILegacyConnection *owner = connectionOf(connection);
    LegacyTable *legacy = owner->adapter->legacy;
    VOZUVILegacySession *self = nullptr;
    // Allocating the wrapper first means that running out of memory is found before the older
    // plug-in has created anything that would need undoing.
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVILegacySession)) {
        QEL_RoutingServiceEnvironment_set_error(env, "allocate space for VOZUVILegacySession");
        return nullptr;
    }
    self->adapter = owner->adapter;
    QEL_RoutingServiceEnvironment_clear_error(env);
    void *session = legacy->create_session(owner->legacyConnection, properties, env);
    // Same rule as for connections: an error voids the result even when a session was returned,
    // and that session is handed back before the wrapper is freed.
    if (session == nullptr || QEL_RoutingServiceEnvironment_error_occurred(env)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "legacy session");
        if (session != nullptr) {
            legacy->delete_session(owner->legacyConnection, session, env);
        }
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    self->legacySession = session;
    // Update is the one session operation forwarded to the older plug-in; its slot is null when
    // the plug-in has no session_update.
    self->table.update = legacy->session_update != nullptr ? VOZUVILegacySession_update : nullptr;
    self->table.user_object = self;
    return &self->table;
}

void VOZUVILegacyConnection_deleteSession(void *connection, QEL_RoutingServiceSessionExt *session,
                                          QEL_RoutingServiceEnvironment *env)
{
    if (session == nullptr) {
        return;
    }
    VOZUVILegacyConnection *owner = connectionOf(connection);
    auto *self = static_cast<VOZUVILegacySession *>(session->user_object);
    QEL_RoutingServiceEnvironment_clear_error(env);
    // The older interface deletes a session through its connection, so both older handles are
    // needed. The session wrapper must still exist at this point, as legacySession is read from
    // it.
    owner->adapter->legacy->delete_session(owner->legacyConnection, self->legacySession, env);
    logReportedError(env, "delete legacy session");
    QELOsapiHeap_freeStructure(self);
}

QEL_RoutingServiceStreamReaderExt *VOZUVILegacyConnection_createStreamReader(
        void *connection, QEL_RoutingServiceSessionExt *session, const QEL_RoutingServiceStreamInfo *streamInfo,
        const QEL_RoutingServiceProperties *properties, const QEL_RoutingServiceStreamReaderListenerExt *listener,
        QEL_RoutingServiceEnvironment *env)
{
    VOZUVILegacyConnection *owner = connectionOf(connection);
    LegacyTable *legacy = owner->adapter->legacy;
    VOZUVILegacyStreamReader *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVILegacyStreamReader)) {
        QEL_RoutingServiceEnvironment_set_error(env, "allocate space for VOZUVILegacyStreamReader");
        return nullptr;
    }
    self->adapter = owner->adapter;
    // Done before the older reader is created, because the substitute record is an argument of
    // that creation. It is null when the engine gave no listener, and the older plug-in then sees
    // no listener either.
    const QEL_RoutingServiceStreamReaderListener *substitute = substituteListener(self, listener);
    void *legacySession = legacySessionOf(session);
    QEL_RoutingServiceEnvironment_clear_error(env);
    void *reader =
        legacy->create_stream_reader(owner->legacyConnection, legacySession, streamInfo, properties, substitute, env);
    // On failure a reader that was returned with an error is deleted before self is freed, since
    // self contains the listener record that reader was given.
    if (reader == nullptr || QEL_RoutingServiceEnvironment_error_occurred(env)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "legacy stream reader");
        if (reader != nullptr) {
            legacy->delete_stream_reader(owner->legacyConnection, reader, env);
        }
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    // The handle is what the take, return and update shims pass on in place of the wrapper, so it
    // has to be stored before the table is filled and returned.
    self->legacyReader = reader;
    fillReaderTable(self, legacy);
    return &self->table;
}

void VOZUVILegacyConnection_deleteStreamReader(void *connection, QEL_RoutingServiceStreamReaderExt *streamReader,
                                               QEL_RoutingServiceEnvironment *env)
{
    if (streamReader == nullptr) {
        return;
    }
    VOZUVILegacyConnection *owner = connectionOf(connection);
    // Meant for readers made by createStreamReader, which are allocations of their own. The
    // discovery readers are members of the connection and are released with it, so they must not
    // be passed here.
    auto *self = static_cast<VOZUVILegacyStreamReader *>(streamReader->user_object);
    QEL_RoutingServiceEnvironment_clear_error(env);
    owner->adapter->legacy->delete_stream_reader(owner->legacyConnection, self->legacyReader, env);
    logReportedError(env, "delete legacy stream reader");
    QELOsapiHeap_freeStructure(self);
}

QEL_RoutingServiceStreamWriterExt *VOZUVILegacyConnection_createStreamWriter(
        void *connection, QEL_RoutingServiceSessionExt *session, const QEL_RoutingServiceStreamInfo *streamInfo,
        const QEL_RoutingServiceProperties *properties, const QEL_RoutingServiceStreamWriterListenerExt *,
        QEL_RoutingServiceEnvironment *env)
{
    VOZUVILegacyConnection *owner = connectionOf(connection);
    LegacyTable *legacy = owner->adapter->legacy;
    VOZUVILegacyStreamWriter *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVILegacyStreamWriter)) {
        QEL_RoutingServiceEnvironment_set_error(env, "allocate space for VOZUVILegacyStreamWriter");
        return nullptr;
    }
    self->adapter = owner->adapter;
    // Null when the writer is created without a session; otherwise the plug-in's own session
    // handle.
    void *legacySession = legacySessionOf(session);
    QEL_RoutingServiceEnvironment_clear_error(env);
    // Writers of the older interface take no listener.
    void *writer = legacy->create_stream_writer(owner->legacyConnection, legacySession, streamInfo, properties, env);
    // Mirrors the reader path: a writer that came with an error is deleted through the older
    // plug-in, then the wrapper is freed and the error stays in env.
    if (writer == nullptr || QEL_RoutingServiceEnvironment_error_occurred(env)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "legacy stream writer");
        if (writer != nullptr) {
            legacy->delete_stream_writer(owner->legacyConnection, writer, env);
        }
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    self->legacyWriter = writer;
    // Each slot depends on the older function being present, which lets the writer shims call
    // straight through.
    self->table.write = legacy->stream_writer_write != nullptr ? VOZUVILegacyStreamWriter_write : nullptr;
    self->table.update = legacy->stream_writer_update != nullptr ? VOZUVILegacyStreamWriter_update : nullptr;
    self->table.user_object = self;
    return &self->table;
}

void VOZUVILegacyConnection_deleteStreamWriter(void *connection, QEL_RoutingServiceStreamWriterExt *streamWriter,
                                               QEL_RoutingServiceEnvironment *env)
{
    if (streamWriter == nullptr) {
        return;
    }
    VOZUVILegacyConnection *owner = connectionOf(connection);
    // The wrapper is recovered from the table's user object, and its older handle is used for the
    // delete call before the wrapper itself is freed.
    auto *self = static_cast<VOZUVILegacyStreamWriter *>(streamWriter->user_object);
    QEL_RoutingServiceEnvironment_clear_error(env);
    owner->adapter->legacy->delete_stream_writer(owner->legacyConnection, self->legacyWriter, env);
    logReportedError(env, "delete legacy stream writer");
    QELOsapiHeap_freeStructure(self);
}

namespace {

// Shared by the two discovery getters. It asks the older plug-in for its reader and presents it
// through the record already embedded in the connection, so nothing is allocated. Calling it again
// refills the same record and returns the same address. The listener part was prepared when the
// connection was created.
QEL_RoutingServiceStreamReaderExt *discoveryReader(VOZUVILegacyConnection *owner, VOZUVILegacyStreamReader *reader,
                                                   void *(*get)(void *, QEL_RoutingServiceEnvironment *),
                                                   const char *errorText, QEL_RoutingServiceEnvironment *env)
{
    QEL_RoutingServiceEnvironment_clear_error(env);
    void *handle = get(owner->legacyConnection, env);
    // An error outranks the returned handle. It is logged here and left in env, so the caller can
    // tell it from the quiet case below.
    if (QEL_RoutingServiceEnvironment_error_occurred(env)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, errorText);
        return nullptr;
    }
    // No handle and no error means that the plug-in has no such discovery reader; null is returned
    // without logging.
    if (handle == nullptr) {
        return nullptr;
    }
    reader->legacyReader = handle;
    fillReaderTable(reader, owner->adapter->legacy);
    // The table belongs to the connection and becomes invalid when the connection is deleted.
    return &reader->table;
}

}  // namespace

QEL_RoutingServiceStreamReaderExt *VOZUVILegacyConnection_getInputStreamDiscoveryReader(
        void *connection, QEL_RoutingServiceEnvironment *env)
{
    VOZUVILegacyConnection *owner = connectionOf(connection);
    // The input reader is paired with the input getter here, and with the input discovery listener
    // in createConnection. Swapping one of them would send discovery notices out under the wrong
    // reader.
    return discoveryReader(owner, &owner->inputDiscoveryReader,
                           owner->adapter->legacy->get_input_stream_discovery_reader,
                           "error getting input discovery stream reader", env);
}

QEL_RoutingServiceStreamReaderExt *VOZUVILegacyConnection_getOutputStreamDiscoveryReader(
        void *connection, QEL_RoutingServiceEnvironment *env)
{
    VOZUVILegacyConnection *owner = connectionOf(connection);
    return discoveryReader(owner, &owner->outputDiscoveryReader,
                           owner->adapter->legacy->get_output_stream_discovery_reader,
                           "error getting output discovery stream reader", env);
}

// ---- Forwarding shims: the older handle replaces the first argument --------------------------------

QEL_RoutingServiceTypeRepresentation VOZUVILegacyConnection_copyTypeRepresentation(
        void *connection, QEL_RoutingServiceTypeRepresentationKind kind,
        QEL_RoutingServiceTypeRepresentation representation, QEL_RoutingServiceEnvironment *env)
{
    // This and the following shims neither clear nor examine env: an error set by the older
    // plug-in reaches the engine unchanged. They also do not test the older slot, because the
    // engine is given a shim only where that slot was filled.
    VOZUVILegacyConnection *self = connectionOf(connection);
    return self->adapter->legacy->copy_type_representation(self->legacyConnection, kind, representation, env);
}

void VOZUVILegacyConnection_deleteTypeRepresentation(void *connection, QEL_RoutingServiceTypeRepresentationKind kind,
                                                     QEL_RoutingServiceTypeRepresentation representation,
                                                     QEL_RoutingServiceEnvironment *env)
{
    VOZUVILegacyConnection *self = connectionOf(connection);
    self->adapter->legacy->delete_type_representation(self->legacyConnection, kind, representation, env);
}

const char *VOZUVILegacyConnection_toString(void *connection, QEL_RoutingServiceEnvironment *env)
{
    VOZUVILegacyConnection *self = connectionOf(connection);
    // The string pointer is passed on without a copy, so its lifetime is whatever the older
    // plug-in gives it.
    return self->adapter->legacy->connection_to_string(self->legacyConnection, env);
}

void VOZUVILegacyConnection_update(void *connection, const QEL_RoutingServiceProperties *properties,
                                   QEL_RoutingServiceEnvironment *env)
{
    VOZUVILegacyConnection *self = connectionOf(connection);
    self->adapter->legacy->connection_update(self->legacyConnection, properties, env);
}

void VOZUVILegacySession_update(void *session, const QEL_RoutingServiceProperties *properties,
                                QEL_RoutingServiceEnvironment *env)
{
    auto *self = static_cast<VOZUVILegacySession *>(session);
    // The adapter pointer stored at creation leads to the function table, and legacySession takes
    // the place of the wrapper.
    self->adapter->legacy->session_update(self->legacySession, properties, env);
}

void VOZUVILegacyStreamReader_take(void *streamReader, QEL_RoutingServiceSample **sampleArray,
                                   QEL_RoutingServiceSampleInfo **infoArray, int *count,
                                   QEL_RoutingServiceEnvironment *env)
{
    auto *self = static_cast<VOZUVILegacyStreamReader *>(streamReader);
    // Arrays and count are filled in by the older plug-in directly. The wrapper neither copies nor
    // records them.
    self->adapter->legacy->stream_reader_take(self->legacyReader, sampleArray, infoArray, count, env);
}

void VOZUVILegacyStreamReader_returnLoan(void *streamReader, QEL_RoutingServiceSample *sampleArray,
                                         QEL_RoutingServiceSampleInfo *infoArray, int count,
                                         QEL_RoutingServiceEnvironment *env)
{
    auto *self = static_cast<VOZUVILegacyStreamReader *>(streamReader);
    // Because take passes the arrays through untouched, the pointers coming back here are the
    // plug-in's own, and it can match them to its loan.
    self->adapter->legacy->stream_reader_return_loan(self->legacyReader, sampleArray, infoArray, count, env);
}

void VOZUVILegacyStreamReader_update(void *streamReader, const QEL_RoutingServiceProperties *properties,
                                     QEL_RoutingServiceEnvironment *env)
{
    auto *self = static_cast<VOZUVILegacyStreamReader *>(streamReader);
    self->adapter->legacy->stream_reader_update(self->legacyReader, properties, env);
}

int VOZUVILegacyStreamWriter_write(void *streamWriter, const QEL_RoutingServiceSample *sampleArray,
                                   const QEL_RoutingServiceSampleInfo *infoArray, int count,
                                   QEL_RoutingServiceEnvironment *env)
{
    auto *self = static_cast<VOZUVILegacyStreamWriter *>(streamWriter);
    // The plug-in's return value is handed to the engine as it is, without comparing it with
    // count.
    return self->adapter->legacy->stream_writer_write(self->legacyWriter, sampleArray, infoArray, count, env);
}

void VOZUVILegacyStreamWriter_update(void *streamWriter, const QEL_RoutingServiceProperties *properties,
                                     QEL_RoutingServiceEnvironment *env)
{
    auto *self = static_cast<VOZUVILegacyStreamWriter *>(streamWriter);
    self->adapter->legacy->stream_writer_update(self->legacyWriter, properties, env);
}

// Entry point for the older plug-in's data notices. It ignores the reader passed by the plug-in
// and finds the wrapper through the listener data, then calls the engine's listener with the
// wrapper's table, so that the engine sees the reader it knows. It may run on a thread of the
// plug-in.
void VOZUVILegacyStreamReader_legacyOnDataAvailable(void *, void *listenerData)
{
    auto *table = static_cast<QEL_RoutingServiceStreamReaderExt *>(listenerData);
    if (table == nullptr) {
        return;
    }
    auto *self = static_cast<VOZUVILegacyStreamReader *>(table->user_object);
    // The engine's listener record may itself hold no callback, in which case the notice is
    // dropped.
    if (self->onDataAvailable != nullptr) {
        self->onDataAvailable(&self->table, self->listenerData);
    }
}

}  // extern "C"
