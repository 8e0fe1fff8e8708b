// The Java adapter: instantiates the configured Java class and fills the older adapter table
// whose adapter, connection, session, update, text and discovery slots forward to Java.
#include "jni_adapter.h"

#include <string>

#include "jni_stream_info.h"
#include "jni_stream_writer.h"
#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"

namespace {

// Lets the routing engine drive a Java adapter object through a C function table. A slot call
// casts its opaque handle to the native structure, climbs from stream or session to connection to
// adapter for the shared VOZUVIJNIGlobal method ids, gets a JNIEnv and invokes the Java object
// held there as a global reference. VOZUVIJNIAdapter_create must succeed first, then connections,
// then sessions. Deletion has to run the other way, because deleting a child reads its parent.
// Failures are recorded as texts in the environment, and some creators still return a partly built
// object, so a non-null result alone does not mean success.
const char kEnvText[] = "error getting java environment";

// A JNIEnv is valid only on its own thread, so slots ask for one on entry and never store it in
// their structures. A null return already has its text recorded; callers add their own context or
// simply stop.
JNIEnv *envOrFail(const VOZUVIJNIGlobal *global, QEL_RoutingServiceEnvironment *env)
{
    JNIEnv *jenv = VOZUVIJNIGlobal_getEnv(global);
    if (jenv == nullptr) {
        VOZUVIJNI_fail(env, kEnvText);
    }
    return jenv;
}

// Prints and clears an exception left by a call whose result is read anyway (getters,
// toString), so that no Java call follows while it is pending.
void clearAfterCall(JNIEnv *jenv, QEL_RoutingServiceEnvironment *env, const char *text)
{
    // The result of the check is dropped on purpose: the caller goes on to use the value the Java
    // call returned.
    VOZUVIJNI_exceptionFails(jenv, env, text);
}

// Used both by adapterDelete and by a creation that failed halfway, so either reference may still
// be null. The global state is only forgotten, not released, since the adapter borrows it from the
// environment.
void releaseAdapter(VOZUVIJNIAdapter *self, JNIEnv *jenv)
{
    // Deleting a global reference needs a JNIEnv. With none, the native structure is still freed,
    // but the Java references cannot be dropped.
    if (jenv != nullptr) {
        if (self->adapter != nullptr) {
            jenv->DeleteGlobalRef(self->adapter);
        }
        if (self->adapterClass != nullptr) {
            jenv->DeleteGlobalRef(self->adapterClass);
        }
    }
    self->adapter = nullptr;
    self->adapterClass = nullptr;
    self->global = nullptr;
    QELOsapiHeap_freeStructure(self);
}

// ---- slots ----------------------------------------------------------------------------------

void adapterDelete(QEL_RoutingServiceLegacyAdapterPlugin *plugin, QEL_RoutingServiceEnvironment *env)
{
    // The engine holds the address of the embedded table, as returned by VOZUVIJNIAdapter_create.
    // This cast gets the adapter back only as long as table stays the first member of
    // VOZUVIJNIAdapter.
    auto *self = reinterpret_cast<VOZUVIJNIAdapter *>(plugin);
    if (self == nullptr) {
        return;
    }
    JNIEnv *jenv = envOrFail(self->global, env);
    // The Java finalize method is called explicitly, and before releaseAdapter, because the call
    // needs the global reference that releaseAdapter deletes. An exception from it is cleared and
    // does not stop the release.
    if (jenv != nullptr && self->adapter != nullptr && self->finalizeMethod != nullptr) {
        jenv->CallVoidMethod(self->adapter, self->finalizeMethod);
        VOZUVIJNI_exceptionFails(jenv, env, "exception");
    }
    releaseAdapter(self, jenv);
}

// Declared early because connectionCreate uses it to undo a half-built connection.
void connectionDelete(QEL_RoutingServiceLegacyAdapterPlugin *, void *connection, QEL_RoutingServiceEnvironment *env);

// Builds the native connection first, with a discovery reader and listener for each direction,
// because the Java createConnection call takes the two Java listeners as arguments. Failures of a
// listener or of the properties undo everything and return null. Once the Java call has been made,
// failures return the native connection with the error recorded, and its javaConnection or text
// may be null.
void *connectionCreate(QEL_RoutingServiceLegacyAdapterPlugin *plugin, const char *applicationName,
                       const char *groupName, const QEL_RoutingServiceStreamReaderListener *outputDiscoveryListener,
                       const QEL_RoutingServiceStreamReaderListener *inputDiscoveryListener,
                       QEL_RoutingServiceTypeInfo **, int, const QEL_RoutingServiceProperties *properties,
                       QEL_RoutingServiceEnvironment *env)
{
    static const char kFailed[] = "error creating  connection";
    auto *adapter = reinterpret_cast<VOZUVIJNIAdapter *>(plugin);
    const VOZUVIJNIGlobal *global = adapter->global;
    JNIEnv *jenv = envOrFail(global, env);
    if (jenv == nullptr) {
        VOZUVIJNI_fail(env, kFailed);
        return nullptr;
    }
    VOZUVIJNIConnection *self = nullptr;
    // Cleanup code tests pointer fields that may never have been assigned, such as javaConnection
    // and text, so it relies on this allocation handing back zeroed memory.
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVIJNIConnection)) {
        VOZUVIJNI_fail(env, "error creating JNI connection");
        VOZUVIJNI_fail(env, kFailed);
        return nullptr;
    }
    // Must be set before anything below can fail, since connectionDelete reaches the JVM state
    // through this field.
    self->adapter = adapter;
    // Each discovery listener is built on the discovery reader of its own direction.
    struct Direction {
        // Pointers to the connection's own fields, so the loop stores each new object straight
        // into the connection, where connectionDelete can find it.
        VOZUVIJNIStreamReader **reader;
        VOZUVIJNIStreamReaderListener **listener;
        const QEL_RoutingServiceStreamReaderListener *engineListener;
    } directions[] = {{&self->inputDiscoveryReader, &self->inputDiscoveryListener, inputDiscoveryListener},
                      {&self->outputDiscoveryReader, &self->outputDiscoveryListener, outputDiscoveryListener}};
    // The reader comes first in each pass because the listener's constructor takes it. If the
    // second pass fails at the output listener, the input pair from the first pass is already
    // stored in the connection and is deleted with it.
    for (const Direction &d : directions) {
        *d.reader = VOZUVIJNIStreamReaderDiscovery_new(self, env);
        if (*d.reader == nullptr) {
            VOZUVIJNI_fail(env, "error creating JNI stream reader listener");
            return self;
        }
        *d.listener = VOZUVIJNIStreamReaderListener_new(global, d.engineListener, *d.reader, env);
        if (*d.listener == nullptr) {
            VOZUVIJNI_fail(env, "error creating JNI stream reader listener");
            VOZUVIJNI_fail(env, kFailed);
            // The Java connection does not exist yet, so connectionDelete skips the Java
            // deleteConnection call and only releases the native parts.
            connectionDelete(plugin, self, env);
            return nullptr;
        }
    }
    VOZUVIJNILocalFrame frame(jenv);
    jstring application = VOZUVIJNI_newString(jenv, applicationName);
    jstring group = VOZUVIJNI_newString(jenv, groupName);
    jobject javaProps = nullptr;
    if (!VOZUVIJNIStreamInfo_javaPropertiesOrNull(global, jenv, properties, env, &javaProps)) {
        VOZUVIJNI_fail(env, kFailed);
        connectionDelete(plugin, self, env);
        return nullptr;
    }
    // The output listener goes before the input listener, the same order as in this slot's own
    // parameters. CallObjectMethod takes untyped variable arguments, so swapping them would still
    // compile and would cross the two discovery directions.
    jobject connection = jenv->CallObjectMethod(adapter->adapter, global->adapterCreateConnection, application, group,
                                                self->outputDiscoveryListener->javaListener,
                                                self->inputDiscoveryListener->javaListener, javaProps);
    // The exception has to be cleared before the next JNI call, because very few JNI functions may
    // be called while one is pending.
    if (VOZUVIJNI_exceptionFails(jenv, env, "exception creating connection")) {
        return self;
    }
    if (connection == nullptr) {
        VOZUVIJNI_fail(env, "null connection object");
        return self;
    }
    // Later slots use this object after the current call has returned, when a local reference
    // would no longer be valid.
    self->javaConnection = VOZUVIJNICommon_newGlobalRefReplacingLocalRef(jenv, &connection);
    if (self->javaConnection == nullptr) {
        VOZUVIJNI_fail(env, "global reference to connection instance");
        return self;
    }
    // The text is fetched once here and cached, so connectionText can answer later without
    // entering the JVM.
    auto text = static_cast<jstring>(jenv->CallObjectMethod(self->javaConnection, global->connectionToString));
    clearAfterCall(jenv, env, "exception calling Connection.toString()");
    if (text == nullptr) {
        VOZUVIJNI_fail(env, "toString returned null");
        return self;
    }
    const char *chars = jenv->GetStringUTFChars(text, nullptr);
    if (chars == nullptr) {
        VOZUVIJNI_clearException(jenv);
        VOZUVIJNI_fail(env, "error obtaining native string");
        return self;
    }
    // The characters belong to the JVM and become invalid at the release on the next line, so the
    // connection keeps its own copy, which connectionDelete frees.
    self->text = DDS_String_dup(chars);
    jenv->ReleaseStringUTFChars(text, chars);
    if (self->text == nullptr) {
        VOZUVIJNI_fail(env, "error allocating string");
    }
    return self;
}

// Accepts a connection at any stage of construction, since connectionCreate also calls it to undo
// its work. It needs the adapter alive, because the Java deletion is a method of the adapter
// object and not of the connection.
void connectionDelete(QEL_RoutingServiceLegacyAdapterPlugin *, void *connection, QEL_RoutingServiceEnvironment *env)
{
    auto *self = static_cast<VOZUVIJNIConnection *>(connection);
    if (self == nullptr) {
        return;
    }
    const VOZUVIJNIAdapter *adapter = self->adapter;
    JNIEnv *jenv = envOrFail(adapter->global, env);
    if (jenv == nullptr) {
        return;
    }
    // The Java side goes first, while the native readers and listeners it was given at creation
    // still exist. A null javaConnection means that Java never handed one over, so there is
    // nothing to report to it.
    if (self->javaConnection != nullptr) {
        jenv->CallVoidMethod(adapter->adapter, adapter->global->adapterDeleteConnection, self->javaConnection);
        VOZUVIJNI_exceptionFails(jenv, env, "exception");
        jenv->DeleteGlobalRef(self->javaConnection);
        self->javaConnection = nullptr;
    }
    VOZUVIJNIStreamReaderDiscovery_delete(self->inputDiscoveryReader, env);
    VOZUVIJNIStreamReaderDiscovery_delete(self->outputDiscoveryReader, env);
    DDS_String_free(self->text);
    VOZUVIJNIStreamReaderListener_delete(self->inputDiscoveryListener, env);
    VOZUVIJNIStreamReaderListener_delete(self->outputDiscoveryListener, env);
    QELOsapiHeap_freeStructure(self);
}

// Failures before the Java call free the structure and return null. Failures from the Java call
// onwards return the session with javaSession null and the error recorded, which sessionDelete
// accepts.
void *sessionCreate(void *connection, const QEL_RoutingServiceProperties *properties,
                    QEL_RoutingServiceEnvironment *env)
{
    static const char kFailed[] = "error creating JNI session";
    auto *owner = static_cast<VOZUVIJNIConnection *>(connection);
    VOZUVIJNISession *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVIJNISession)) {
        VOZUVIJNI_fail(env, kFailed);
        VOZUVIJNI_fail(env, kFailed);
        return nullptr;
    }
    self->connection = owner;
    const VOZUVIJNIGlobal *global = owner->adapter->global;
    JNIEnv *jenv = envOrFail(global, env);
    if (jenv == nullptr) {
        VOZUVIJNI_fail(env, kFailed);
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    VOZUVIJNILocalFrame frame(jenv);
    jobject javaProps = nullptr;
    if (!VOZUVIJNIStreamInfo_javaPropertiesOrNull(global, jenv, properties, env, &javaProps)) {
        VOZUVIJNI_fail(env, kFailed);
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    // Sessions are created by the Java connection, so the owner must have a valid javaConnection
    // by now.
    jobject session = jenv->CallObjectMethod(owner->javaConnection, global->connectionCreateSession, javaProps);
    if (VOZUVIJNI_exceptionFails(jenv, env, "exception")) {
        return self;
    }
    if (session == nullptr) {
        VOZUVIJNI_fail(env, "null session object");
        return self;
    }
    self->javaSession = VOZUVIJNICommon_newGlobalRefReplacingLocalRef(jenv, &session);
    if (self->javaSession == nullptr) {
        VOZUVIJNI_fail(env, "global reference to session instance");
    }
    return self;
}

// Ignores the connection argument and uses the one stored at creation. That connection must still
// exist, because its Java object performs the deletion.
void sessionDelete(void *, void *session, QEL_RoutingServiceEnvironment *env)
{
    auto *self = static_cast<VOZUVIJNISession *>(session);
    if (self == nullptr) {
        return;
    }
    const VOZUVIJNIConnection *owner = self->connection;
    const VOZUVIJNIGlobal *global = owner->adapter->global;
    JNIEnv *jenv = envOrFail(global, env);
    if (jenv == nullptr) {
        return;
    }
    // Null when the Java createSession call failed; only the native structure is left to free
    // then.
    if (self->javaSession != nullptr) {
        jenv->CallVoidMethod(owner->javaConnection, global->connectionDeleteSession, self->javaSession);
        VOZUVIJNI_exceptionFails(jenv, env, "exception");
        jenv->DeleteGlobalRef(self->javaSession);
    }
    QELOsapiHeap_freeStructure(self);
}

// Returns one of the two readers made in connectionCreate and enables it with the Java getter for
// the chosen direction. The connection keeps ownership and deletes the reader itself. Null is also
// the normal answer for a Java connection that does not offer discovery, and no text is recorded
// in that case.
void *discoveryReader(void *connection, QEL_RoutingServiceEnvironment *env, bool input)
{
    auto *self = static_cast<VOZUVIJNIConnection *>(connection);
    const VOZUVIJNIGlobal *global = self->adapter->global;
    JNIEnv *jenv = envOrFail(global, env);
    if (jenv == nullptr) {
        return nullptr;
    }
    // The null test is not redundant: JNI's IsInstanceOf answers true for a null object, so a
    // connection without a Java object would otherwise pass as one supporting discovery.
    if (self->javaConnection == nullptr || !jenv->IsInstanceOf(self->javaConnection, global->discoveryConnectionClass)) {
        return nullptr;  // no stream discovery
    }
    VOZUVIJNIStreamReader *reader = input ? self->inputDiscoveryReader : self->outputDiscoveryReader;
    VOZUVIJNIStreamReaderDiscovery_enable(reader, input ? global->discoveryGetInputReader
                                                        : global->discoveryGetOutputReader, env);
    return reader;
}

void *inputDiscoveryReader(void *connection, QEL_RoutingServiceEnvironment *env)
{
    return discoveryReader(connection, env, true);
}

void *outputDiscoveryReader(void *connection, QEL_RoutingServiceEnvironment *env)
{
    return discoveryReader(connection, env, false);
}

// The returned text stays owned by the connection and is valid until connectionDelete. It is null
// if toString failed during creation.
const char *connectionText(void *connection, QEL_RoutingServiceEnvironment *)
{
    return connection != nullptr ? static_cast<VOZUVIJNIConnection *>(connection)->text : nullptr;
}

void connectionUpdate(void *connection, const QEL_RoutingServiceProperties *properties,
                      QEL_RoutingServiceEnvironment *env)
{
    auto *self = static_cast<VOZUVIJNIConnection *>(connection);
    // The shared helper has already recorded the cause; this adds which kind of entity was being
    // updated. The session, reader and writer slots follow the same pattern.
    if (!VOZUVIJNIEntity_update(self->javaConnection, self->adapter, properties, env)) {
        VOZUVIJNI_fail(env, "error calling Connection.update()");
    }
}

void sessionUpdate(void *session, const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env)
{
    auto *self = static_cast<VOZUVIJNISession *>(session);
    if (!VOZUVIJNIEntity_update(self->javaSession, self->connection->adapter, properties, env)) {
        VOZUVIJNI_fail(env, "error calling Session.update()");
    }
}

void streamReaderUpdate(void *streamReader, const QEL_RoutingServiceProperties *properties,
                        QEL_RoutingServiceEnvironment *env)
{
    auto *self = static_cast<VOZUVIJNIStreamReader *>(streamReader);
    if (!VOZUVIJNIEntity_update(self->javaReader, self->connection->adapter, properties, env)) {
        VOZUVIJNI_fail(env, "error calling StreamReader.update()");
    }
}

// ---- creation -------------------------------------------------------------------------------

// The Java side of the adapter; false (text recorded) on the first failure.
bool allocateJava(VOZUVIJNIAdapter *self, JNIEnv *jenv, const char *className,
                  const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env)
{
    const VOZUVIJNIGlobal *global = self->global;
    // The name reaches FindClass unchanged, so it has to be in JNI form with slashes, such as
    // java/lang/String. A null name takes the same failure path as a class that is not found.
    jobject local = className != nullptr ? jenv->FindClass(className) : nullptr;
    if (local == nullptr) {
        VOZUVIJNI_clearException(jenv);
        VOZUVIJNI_fail(env, "error finding class");
        return false;
    }
    // References are stored in the adapter as soon as they exist, so a later failure can return
    // without cleanup here: VOZUVIJNIAdapter_create passes the adapter to releaseAdapter.
    self->adapterClass = static_cast<jclass>(VOZUVIJNICommon_newGlobalRefReplacingLocalRef(jenv, &local));
    if (self->adapterClass == nullptr) {
        VOZUVIJNI_clearException(jenv);
        VOZUVIJNI_fail(env, "error getting adapter class");
        return false;
    }
    // A constructor taking Properties is preferred. Its id also serves as the flag that selects
    // the constructor call further down, so it must stay null when the lookup fails.
    self->propertiesConstructor = jenv->GetMethodID(self->adapterClass, "<init>", "(Ljava/util/Properties;)V");
    if (self->propertiesConstructor == nullptr) {
        std::string text = std::string("VOZUVIJNIAdapter_allocateJava:Could not find constructor ") + className +
                           "(java.util.Properties) - will use default constructor\n";
        VOZUVIJNI_warn(&QEL_LOG_ANY_s, text.c_str());
        // The failed lookup leaves a NoSuchMethodError pending, which must be cleared before the
        // second GetMethodID call.
        jenv->ExceptionClear();
        self->defaultConstructor = jenv->GetMethodID(self->adapterClass, "<init>", "()V");
        if (self->defaultConstructor == nullptr) {
            VOZUVIJNI_clearException(jenv);
            VOZUVIJNI_fail(env, "error getting adapter default constructor");
            return false;
        }
    }
    // GetMethodID also finds inherited methods, so a class that does not define finalize yields
    // the one from java.lang.Object, and adapterDelete then makes a call that does nothing.
    self->finalizeMethod = jenv->GetMethodID(self->adapterClass, "finalize", "()V");
    if (self->finalizeMethod == nullptr) {
        VOZUVIJNI_clearException(jenv);
        VOZUVIJNI_fail(env, "error getting adapter finalize");
        return false;
    }
    jobject object;
    if (self->propertiesConstructor != nullptr) {
        jobject javaProps = nullptr;
        if (!VOZUVIJNIStreamInfo_javaPropertiesOrNull(global, jenv, properties, env, &javaProps)) {
            VOZUVIJNI_fail(env, "null properties object");
            return false;
        }
        object = jenv->NewObject(self->adapterClass, self->propertiesConstructor, javaProps);
    } else {
        object = jenv->NewObject(self->adapterClass, self->defaultConstructor);
    }
    // An exception and a null object end the same way, and the check also clears the exception
    // before any further JNI call.
    if (VOZUVIJNI_exceptionFails(jenv, env, "exception") || object == nullptr) {
        VOZUVIJNI_fail(env, "error getting adapter object");
        return false;
    }
    self->adapter = VOZUVIJNICommon_newGlobalRefReplacingLocalRef(jenv, &object);
    if (self->adapter == nullptr) {
        VOZUVIJNI_fail(env, "error getting adapter object");
        return false;
    }
    jobject version = jenv->CallObjectMethod(self->adapter, global->adapterGetVersion);
    if (VOZUVIJNI_exceptionFails(jenv, env, "exception calling Adapter.getVersion()")) {
        return false;
    }
    if (version == nullptr) {
        VOZUVIJNI_fail(env, "error getting Version object");
        return false;
    }
    QEL_RoutingServiceVersion &v = self->table.plugin_version;
    // Pairs each field of the table's plugin_version with its Java getter. An adapter whose
    // getters return 1, 2, 0 and 5 is stored as major 1, minor 2, release 0, revision 5.
    struct {
        DDS_Long *field;
        jmethodID getter;
    } numbers[] = {{&v.major, global->versionGetMajor},
                   {&v.minor, global->versionGetMinor},
                   {&v.release, global->versionGetRelease},
                   {&v.revision, global->versionGetRevision}};
    // A getter that throws does not end the loop or make the function return false; the exception
    // is cleared so that the next getter can be called.
    for (const auto &n : numbers) {
        *n.field = jenv->CallIntMethod(version, n.getter);
        clearAfterCall(jenv, env, "exception calling Version getter");
    }
    return true;
}

void streamWriterUpdate(void *streamWriter, const QEL_RoutingServiceProperties *properties,
                        QEL_RoutingServiceEnvironment *env)
{
    auto *self = static_cast<VOZUVIJNIStreamWriter *>(streamWriter);
    // A writer has no direct link to its connection, so the adapter is reached through the
    // session, unlike the reader's shorter path.
    if (!VOZUVIJNIEntity_update(self->javaWriter, self->session->connection->adapter, properties, env)) {
        VOZUVIJNI_fail(env, "error calling StreamWriter.update()");
    }
}

// Every slot but the type-representation pair (the bridge's type representations are the
// engine's own type codes).
void fillSlots(QEL_RoutingServiceLegacyAdapterPlugin *table)
{
    // Runs only after the Java object has been built, so the engine never receives a table whose
    // slots lack a Java adapter behind them.
    table->delete_plugin = adapterDelete;
    table->create_connection = connectionCreate;
    table->delete_connection = connectionDelete;
    table->create_session = sessionCreate;
    table->delete_session = sessionDelete;
    table->get_input_stream_discovery_reader = inputDiscoveryReader;
    table->get_output_stream_discovery_reader = outputDiscoveryReader;
    table->copy_type_representation = nullptr;
    table->delete_type_representation = nullptr;
    table->connection_to_string = connectionText;
    table->connection_update = connectionUpdate;
    table->session_update = sessionUpdate;
    table->create_stream_reader = VOZUVIJNIConnection_create_stream_reader;
    table->delete_stream_reader = VOZUVIJNIConnection_delete_stream_reader;
    table->create_stream_writer = VOZUVIJNIConnection_create_stream_writer;
    table->delete_stream_writer = VOZUVIJNIConnection_delete_stream_writer;
    table->stream_reader_take = VOZUVIJNIStreamReader_read;
    table->stream_reader_return_loan = VOZUVIJNIStreamReader_return_loan;
    table->stream_reader_update = streamReaderUpdate;
    table->stream_writer_write = VOZUVIJNIStreamWriter_write;
    table->stream_writer_update = streamWriterUpdate;
}
}  // namespace

// Shared by the four update slots. It converts the properties, calls update on the Java object and
// returns false with a text recorded if that throws. An exception with the message "bad rate"
// records "bad rate"; one without a message records the general text below. The calling slot then
// adds its own line.
bool VOZUVIJNIEntity_update(jobject entity, const VOZUVIJNIAdapter *adapter,
                            const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env)
{
    const VOZUVIJNIGlobal *global = adapter->global;
    JNIEnv *jenv = envOrFail(global, env);
    if (jenv == nullptr) {
        return false;
    }
    VOZUVIJNILocalFrame frame(jenv);
    jobject javaProps = nullptr;
    if (!VOZUVIJNIStreamInfo_javaPropertiesOrNull(global, jenv, properties, env, &javaProps)) {
        VOZUVIJNI_fail(env, "error creating java Properties");
        return false;
    }
    jenv->CallVoidMethod(entity, global->entityUpdate, javaProps);
    // The throwable is fetched before the exception is cleared, because its message is read
    // afterwards and getMessage may not be called while an exception is pending. The local
    // reference stays usable after the clearing.
    jthrowable thrown = jenv->ExceptionOccurred();
    if (thrown == nullptr) {
        return true;
    }
    jenv->ExceptionDescribe();
    jenv->ExceptionClear();
    auto message = static_cast<jstring>(jenv->CallObjectMethod(thrown, global->throwableGetMessage));
    const char *chars = nullptr;
    // getMessage can itself throw, and it may return null for an exception created without a
    // message. Both cases leave chars null and lead to the general text.
    if (!VOZUVIJNI_clearException(jenv) && message != nullptr) {
        chars = jenv->GetStringUTFChars(message, nullptr);
        VOZUVIJNI_clearException(jenv);
    }
    if (chars != nullptr) {
        VOZUVIJNI_fail(env, chars);
        jenv->ReleaseStringUTFChars(message, chars);
    } else {
        VOZUVIJNI_fail(env, "exception calling Entity.update()");
    }
    return false;
}

// Returns the table embedded in the new adapter, or null with the error recorded. The caller owns
// the result and gives it back through the delete_plugin slot, which frees the whole adapter.
QEL_RoutingServiceLegacyAdapterPlugin *VOZUVIJNIAdapter_create(const QEL_RoutingServiceProperties *properties,
                                                               QEL_RoutingServiceEnvironment *env)
{
    VOZUVIJNIAdapter *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVIJNIAdapter)) {
        VOZUVIJNI_fail(env, "error creating JNI adapter");
        return nullptr;
    }
    self->table.init_number = 7654321;
    self->table.built_with_version = QEL_RoutingServiceVersion{7, 7, 0, 0};
    // Borrowed from the environment, so the JVM state must outlive the adapter and everything
    // created from it.
    self->global = env != nullptr ? static_cast<VOZUVIJNIGlobal *>(env->java_vm_handle) : nullptr;
    JNIEnv *jenv = envOrFail(self->global, env);
    bool ok = jenv != nullptr;
    if (ok) {
        // The inner block ends the frame's lifetime before the failure path below runs; only what
        // allocateJava turned into global references is kept.
        VOZUVIJNILocalFrame frame(jenv);
        ok = allocateJava(self, jenv, env->java_class_name, properties, env);
    }
    if (!ok) {
        VOZUVIJNI_fail(env, "error initializing JVM for JNI adapter");
        // Also handles a missing JNIEnv and an adapter with only some of its references set, and
        // frees the structure, so self must not be used afterwards.
        releaseAdapter(self, jenv);
        return nullptr;
    }
    fillSlots(&self->table);
    return &self->table;
}
