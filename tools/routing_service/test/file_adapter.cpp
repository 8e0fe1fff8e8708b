// A test adapter that lets a test process observe routing done by the launcher, another process:
// streams are files of a directory (the connection property "file.directory"). A stream reader
// of stream S delivers each line appended to "<directory>/S.in" as one sample (a text string); a
// stream writer of stream S appends each sample it writes, and a line feed, to
// "<directory>/S.out". The adapter discovers nothing: routes create their ports at once.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "basrel/basrel.h"

namespace {

// Moves text between files and the routing service through tables of function pointers: the
// plug-in makes connections, and a connection makes sessions, readers and writers. Connection,
// reader and writer objects each embed their table and put their own address in its user_object,
// which callbacks cast back and the delete functions use to release the whole object. A reader's
// thread polls its file, queues lines and notifies the listener; take then empties the queue, and
// return_loan frees what take handed out. A writer has no thread and appends within the call.
struct Connection {
    QEL_RoutingServiceConnectionExt table{};
    std::string directory;
};

// Shared by the poller thread and the threads that call take. The mutex guards lines; path,
// listener and table are set before the thread starts and are only read by it afterwards. The
// thread holds a plain pointer to this object, so it must be joined before the object goes away.
struct Reader {
    QEL_RoutingServiceStreamReaderExt table{};
    QEL_RoutingServiceStreamReaderListenerExt listener{};
    std::string path;
    std::mutex mutex;
    std::deque<std::string> lines;
    // Position just after the last complete line consumed. Only the poller thread uses it, so it
    // needs no lock.
    long offset = 0;
    std::atomic<bool> stop{false};
    std::thread poller;
};

struct Writer {
    QEL_RoutingServiceStreamWriterExt table{};
    std::string path;
};

// Reads the complete lines appended since the last call.
bool read_new_lines(Reader *reader)
{
    // The file need not exist yet: the poller simply tries again on its next pass. Reopening each
    // time also picks up what another process has appended since.
    FILE *file = fopen(reader->path.c_str(), "r");
    if (file == nullptr) {
        return false;
    }
    bool added = false;
    if (fseek(file, reader->offset, SEEK_SET) == 0) {
        char buffer[4096];
        while (fgets(buffer, sizeof buffer, file) != nullptr) {
            size_t length = strlen(buffer);
            if (length == 0 || buffer[length - 1] != '\n') {
                break;  // an incomplete line: read it again once it is complete
            }
            // Advances only past complete lines. With "ab\ncd" in the file, "ab" is queued and
            // offset becomes 3; "cd" stays unread until its line feed arrives, then is read from 3
            // and moves offset to 6.
            reader->offset += (long)length;
            buffer[length - 1] = '\0';
            // Locked for each line rather than for the whole read, so take does not wait for file
            // access.
            std::lock_guard<std::mutex> g(reader->mutex);
            reader->lines.emplace_back(buffer);
            added = true;
        }
    }
    fclose(file);
    return added;
}

// Announces new lines at once, and lines still not taken again every 100 ms (the route may not
// have been ready for the first announcement).
void poll(Reader *reader)
{
    int ticks = 0;
    while (!reader->stop.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool added = read_new_lines(reader);
        bool pending = false;
        {
            // The lock ends with this block, before the listener is called: a listener that calls
            // take from within the notification would otherwise deadlock on the same mutex.
            std::lock_guard<std::mutex> g(reader->mutex);
            pending = !reader->lines.empty();
        }
        // ticks advances only on passes that added nothing while lines are waiting, because of the
        // short-circuit. Ten such passes of 10 ms make one repeated announcement.
        if ((added || (pending && ++ticks % 10 == 0)) && reader->listener.on_data_available != nullptr) {
            reader->listener.on_data_available(&reader->table, reader->listener.listener_data);
        }
    }
}

// Hands over all queued lines as one loan. Samples are copies on the heap that stay valid until
// return_loan; infos stays null, so there is no per-sample information.
void reader_take(void *user, QEL_RoutingServiceSample **samples, QEL_RoutingServiceSampleInfo **infos, int *count,
                 QEL_RoutingServiceEnvironment *)
{
    auto *reader = static_cast<Reader *>(user);
    std::lock_guard<std::mutex> g(reader->mutex);
    *samples = nullptr;
    *infos = nullptr;
    *count = 0;
    if (reader->lines.empty()) {
        return;
    }
    // If this fails, the queue is left intact and the poller's repeated announcement leads to
    // another attempt.
    auto *array = static_cast<QEL_RoutingServiceSample *>(calloc(reader->lines.size(), sizeof(QEL_RoutingServiceSample)));
    if (array == nullptr) {
        return;
    }
    for (const std::string &line : reader->lines) {
        // *count doubles as the write index, so it ends as the number of entries filled.
        array[(*count)++] = strdup(line.c_str());
    }
    reader->lines.clear();
    *samples = array;
}

// Undoes one take: count must be the one take reported, since each string is freed separately
// before the array. An empty take gave null and 0, for which this does nothing.
void reader_return_loan(void *, QEL_RoutingServiceSample *samples, QEL_RoutingServiceSampleInfo *, int count,
                        QEL_RoutingServiceEnvironment *)
{
    for (int i = 0; i < count; ++i) {
        free(samples[i]);
    }
    free(samples);
}

int writer_write(void *user, const QEL_RoutingServiceSample *samples, const QEL_RoutingServiceSampleInfo *, int count,
                 QEL_RoutingServiceEnvironment *env)
{
    auto *writer = static_cast<Writer *>(user);
    // Opened and closed on every call, so the samples are flushed to the file by the time the call
    // returns and another process can read them. Append mode keeps earlier output.
    FILE *file = fopen(writer->path.c_str(), "a");
    if (file == nullptr) {
        QEL_RoutingServiceEnvironment_set_error(env, "cannot open %s", writer->path.c_str());
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        // A null sample still produces an empty line, so the number of lines matches the number of
        // samples.
        fprintf(file, "%s\n", samples[i] != nullptr ? static_cast<const char *>(samples[i]) : "");
    }
    fclose(file);
    return count;
}

// Sessions carry no state here: a zeroed table is enough, and it comes from calloc because
// delete_session releases it with free.
QEL_RoutingServiceSessionExt *create_session(void *, const QEL_RoutingServiceProperties *,
                                             QEL_RoutingServiceEnvironment *)
{
    return static_cast<QEL_RoutingServiceSessionExt *>(calloc(1, sizeof(QEL_RoutingServiceSessionExt)));
}

void delete_session(void *, QEL_RoutingServiceSessionExt *session, QEL_RoutingServiceEnvironment *) { free(session); }

QEL_RoutingServiceStreamReaderExt *create_stream_reader(void *user, QEL_RoutingServiceSessionExt *,
                                                        const QEL_RoutingServiceStreamInfo *info,
                                                        const QEL_RoutingServiceProperties *,
                                                        const QEL_RoutingServiceStreamReaderListenerExt *listener,
                                                        QEL_RoutingServiceEnvironment *env)
{
    if (info == nullptr || info->stream_name == nullptr) {
        QEL_RoutingServiceEnvironment_set_error(env, "stream name required");
        return nullptr;
    }
    auto *reader = new Reader();
    // user is the Connection stored in the table's user_object. Directory "/tmp/t" and stream "S"
    // give "/tmp/t/S.in".
    reader->path = static_cast<Connection *>(user)->directory + "/" + info->stream_name + ".in";
    if (listener != nullptr) {
        // Copied by value, so the poller does not depend on how long the caller's listener
        // structure lives. With no listener the zeroed copy has a null callback, which poll checks
        // for.
        reader->listener = *listener;
    }
    reader->table.take = reader_take;
    reader->table.return_loan = reader_return_loan;
    reader->table.user_object = reader;
    // Started last: the thread uses path, listener and table at once, so everything must be filled
    // in before it runs.
    reader->poller = std::thread(poll, reader);
    return &reader->table;
}

void delete_stream_reader(void *, QEL_RoutingServiceStreamReaderExt *table, QEL_RoutingServiceEnvironment *)
{
    if (table == nullptr) {
        return;
    }
    auto *reader = static_cast<Reader *>(table->user_object);
    // The order matters: raise the flag, wait for the thread, then delete. Deleting earlier would
    // leave the poller using freed memory, and destroying a thread that is still joinable
    // terminates the process. The wait covers a pass in progress, including a listener call.
    reader->stop.store(true);
    reader->poller.join();
    delete reader;
}

QEL_RoutingServiceStreamWriterExt *create_stream_writer(void *user, QEL_RoutingServiceSessionExt *,
                                                        const QEL_RoutingServiceStreamInfo *info,
                                                        const QEL_RoutingServiceProperties *,
                                                        const QEL_RoutingServiceStreamWriterListenerExt *,
                                                        QEL_RoutingServiceEnvironment *env)
{
    if (info == nullptr || info->stream_name == nullptr) {
        QEL_RoutingServiceEnvironment_set_error(env, "stream name required");
        return nullptr;
    }
    auto *writer = new Writer();
    writer->path = static_cast<Connection *>(user)->directory + "/" + info->stream_name + ".out";
    writer->table.write = writer_write;
    writer->table.user_object = writer;
    return &writer->table;
}

void delete_stream_writer(void *, QEL_RoutingServiceStreamWriterExt *table, QEL_RoutingServiceEnvironment *)
{
    if (table != nullptr) {
        // Deletes through user_object, which is the address new returned with its real type; the
        // table is only a member of it.
        delete static_cast<Writer *>(table->user_object);
    }
}

QEL_RoutingServiceConnectionExt *create_connection(void *, const char *, const char *,
                                                   const QEL_RoutingServiceStreamReaderListenerExt *,
                                                   const QEL_RoutingServiceStreamReaderListenerExt *,
                                                   QEL_RoutingServiceTypeInfo **, int,
                                                   const QEL_RoutingServiceProperties *properties,
                                                   QEL_RoutingServiceEnvironment *env)
{
    const char *directory =
        properties != nullptr ? QEL_RoutingServiceProperties_lookup_property(properties, "file.directory") : nullptr;
    // The directory is the one required setting; without it the connection is refused with an
    // error rather than guessing a location.
    if (directory == nullptr) {
        QEL_RoutingServiceEnvironment_set_error(env, "property file.directory required");
        return nullptr;
    }
    auto *connection = new Connection();
    connection->directory = directory;
    QEL_RoutingServiceConnectionExt &t = connection->table;
    t.create_session = create_session;
    t.delete_session = delete_session;
    t.create_stream_reader = create_stream_reader;
    t.delete_stream_reader = delete_stream_reader;
    t.create_stream_writer = create_stream_writer;
    t.delete_stream_writer = delete_stream_writer;
    // create_stream_reader and create_stream_writer receive this pointer as their user argument
    // and read the directory from it, so the connection must outlive those calls.
    t.user_object = connection;
    return &connection->table;
}

void delete_connection(void *, QEL_RoutingServiceConnectionExt *table, QEL_RoutingServiceEnvironment *)
{
    if (table != nullptr) {
        delete static_cast<Connection *>(table->user_object);
    }
}

void delete_adapter(QEL_RoutingServiceAdapterPluginExt *plugin, QEL_RoutingServiceEnvironment *) { free(plugin); }

}  // namespace

// C linkage and default visibility keep the function findable by its plain name when the library
// is loaded at run time.
extern "C" __attribute__((visibility("default"))) void *RoutingServiceTestFileAdapter_create(
        const QEL_RoutingServiceProperties *, QEL_RoutingServiceEnvironment *)
{
    // calloc leaves every callback not assigned below null and the remaining version numbers 0.
    // delete_adapter releases the block with free, so the two must stay paired.
    auto *plugin =
        static_cast<QEL_RoutingServiceAdapterPluginExt *>(calloc(1, sizeof(QEL_RoutingServiceAdapterPluginExt)));
    if (plugin == nullptr) {
        return nullptr;
    }
    plugin->init_number = QEL_ROUTING_SERVICE_ADAPTER_PLUGIN_EXT_INIT_NUMBER;
    // These come from the headers this adapter is compiled against, so they record the interface
    // it was built for; plugin_version is the adapter's own number.
    plugin->built_with_version.major = QEL_ROUTING_SERVICE_INTERFACE_VERSION_MAJOR;
    plugin->built_with_version.minor = QEL_ROUTING_SERVICE_INTERFACE_VERSION_MINOR;
    plugin->built_with_version.release = QEL_ROUTING_SERVICE_INTERFACE_VERSION_RELEASE;
    plugin->plugin_version.major = 1;
    plugin->delete_plugin = delete_adapter;
    plugin->create_connection = create_connection;
    plugin->delete_connection = delete_connection;
    return plugin;
}
