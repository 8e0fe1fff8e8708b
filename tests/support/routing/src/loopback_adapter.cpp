// In-memory loopback adapter with stream discovery.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "records.h"
#include "vesk/types/dynamicdata.h"

namespace vozuvi_test {
namespace {

// Implements a routing adapter whose connections meet in named in-process buses instead of on a
// network. Announcing, disposing or publishing changes the bus state and queues events or samples
// under one global lock, then calls the listeners after releasing it; the engine answers by
// calling take on the reader's table. Written samples go the other way, into a per-stream list and
// counter that tests query. Connections, readers and writers are heap objects reached through the
// user_object of their C tables, and pooled ones use a fixed ring in place of per-sample copies.
struct Connection;
struct Reader;

// Everything a bus knows about one stream, kept from the first lookup by name until reset_buses.
// Publication and subscription share the single type text, so the latest announcement of either
// kind decides what later connections are told.
struct StreamState {
    std::string type;
    bool published = false;
    bool subscribed = false;
    std::set<Reader *> readers;
    // Counted up and down by create and delete; the writers themselves are owned through their
    // connection's set.
    int writers = 0;
    // Texts from writers that are not pooled, in write order, held until take_written moves them
    // out.
    std::vector<std::string> written;
    long long writtenCount = 0; // every sample written, also by pooled writers
};

// Both containers hold plain pointers to readers and connections, so each object must take itself
// out before it is deleted.
struct Bus {
    std::map<std::string, StreamState> streams;
    std::set<Connection *> connections;
};

// One lock for every bus; listener callbacks run after it is released.
std::mutex &bus_mutex()
{
    // The mutex is not recursive: code that holds it must not call a function here that locks it
    // again.
    static std::mutex m;
    return m;
}

// Callers hold bus_mutex while they use the map. Indexing it creates missing buses and streams, so
// even a count query on an unknown name leaves an empty entry behind.
std::map<std::string, Bus> &buses()
{
    static std::map<std::string, Bus> b;
    return b;
}

using Callbacks = std::vector<std::function<void()>>;

// Call this with bus_mutex released, since a listener may call take at once and that locks the
// same mutex.
void run(const Callbacks &callbacks)
{
    for (const auto &cb : callbacks) {
        cb();
    }
}

// A discovery reader: its samples are stream descriptions.
struct DiscoveryReader {
    QEL_RoutingServiceStreamReaderExt table{};
    QEL_RoutingServiceStreamReaderListenerExt listener{};
    // Owns its descriptions until discovery_take hands them to the caller or delete_connection
    // frees them.
    std::deque<QEL_RoutingServiceStreamInfo *> pending;
};

// Slots of a pooled reader, and the text capacity reserved in each.
constexpr size_t kPoolSlots = 1024;
// A slot takes texts of up to 64 characters without allocating; a longer one makes its string
// grow.
constexpr size_t kPoolSlotText = 64;

// The table handed to the engine is a member and points back to this object, so a reader must stay
// at one address for its whole life.
struct Reader {
    QEL_RoutingServiceStreamReaderExt table{};
    QEL_RoutingServiceStreamReaderListenerExt listener{};
    std::string bus;
    std::string stream;
    // Used by readers that are not pooled; it has no upper limit.
    std::deque<std::string> queue;
    // Pooled readers keep samples in a ring of preallocated texts: [head - loaned, head) are lent
    // by take, [head, head + queued) wait. A full ring drops new samples.
    bool pooled = false;
    std::vector<std::string> ring;
    // Ring index of the oldest waiting sample, or of the next free slot when nothing waits.
    size_t head = 0;
    size_t queued = 0;
    size_t loaned = 0;
    // Take and read lend separate pointer arrays, so a read does not overwrite the array of an
    // outstanding take, and return_loan can tell the two apart by address.
    std::vector<QEL_RoutingServiceSample> takeLoan;
    std::vector<QEL_RoutingServiceSample> readLoan;
};

// Keeps the names of its bus and stream rather than a pointer to the state, which is looked up
// anew on each write.
struct Writer {
    QEL_RoutingServiceStreamWriterExt table{};
    std::string bus;
    std::string stream;
    bool pooled = false;
};

// Owns its readers and writers, and embeds both discovery readers, whose tables therefore live
// exactly as long as the connection.
struct Connection {
    QEL_RoutingServiceConnectionExt table{};
    std::string bus;
    bool pooled = false; // "loopback.pooled": readers and writers that allocate nothing per sample
    DiscoveryReader input;  // streams published on the bus
    DiscoveryReader output; // streams subscribed on the bus
    // The connection's readers and writers (under the bus lock): those not deleted (a test may
    // make their deletion fail) go with the connection.
    std::set<Reader *> readers;
    std::set<Writer *> writers;
};

// Queues a discovery event on a reader and returns the listener call (run outside the lock).
std::function<void()> queue_discovery(DiscoveryReader &reader, QEL_RoutingServiceStreamInfo *info)
{
    // The caller holds bus_mutex. Ownership of the description passes to the queue here.
    reader.pending.push_back(info);
    // The listener is copied so that the returned call does not have to read the reader's fields
    // outside the lock; only the table's address is kept.
    QEL_RoutingServiceStreamReaderListenerExt listener = reader.listener;
    QEL_RoutingServiceStreamReaderExt *table = &reader.table;
    return [listener, table]() {
        if (listener.on_data_available != nullptr) {
            listener.on_data_available(table, listener.listener_data);
        }
    };
}

// A sample is its text in a zeroed buffer at least as large as a dynamic data record. The streams
// carry the type codes of the configuration, which promise dynamic data; where the engine looks
// into a sample as such (port statistics measure sample lengths), it finds an empty record instead
// of reading past a short text. Freed with free().
char *padded_text(const std::string &text)
{
    // The extra byte is the terminator, already zero from calloc. A 5-character text needs 6 bytes
    // but gets the size of the record whenever that is larger.
    auto *buffer = static_cast<char *>(calloc(std::max(text.size() + 1, sizeof(DDS_DynamicData)), 1));
    if (buffer != nullptr) {
        memcpy(buffer, text.data(), text.size());
    }
    return buffer;
}

// Builds an array of separately allocated copies of the first n texts, and leaves the source as it
// is. With n zero, or if the array cannot be allocated, the outputs stay null and zero. The infos
// are null in every case.
void copy_out(const std::deque<std::string> &source, size_t n, QEL_RoutingServiceSample **samples,
              QEL_RoutingServiceSampleInfo **infos, int *count)
{
    *samples = nullptr;
    *infos = nullptr;
    *count = 0;
    if (n == 0) {
        return;
    }
    auto *array = static_cast<QEL_RoutingServiceSample *>(calloc(n, sizeof(QEL_RoutingServiceSample)));
    if (array == nullptr) {
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        array[i] = padded_text(source[i]);
    }
    *samples = array;
    *count = (int)n;
}

// ---- Discovery readers ----

void discovery_take(void *user, QEL_RoutingServiceSample **samples, QEL_RoutingServiceSampleInfo **infos, int *count,
                    QEL_RoutingServiceEnvironment *)
{
    // Drains the whole queue in one call. The descriptions are not copied: the array receives the
    // queued pointers, and discovery_return_loan later deletes them.
    auto *reader = static_cast<DiscoveryReader *>(user);
    std::lock_guard<std::mutex> g(bus_mutex());
    *samples = nullptr;
    *infos = nullptr;
    *count = 0;
    if (reader->pending.empty()) {
        return;
    }
    // Allocated before anything is popped, so a failed allocation leaves the events queued for a
    // later take.
    auto *array = static_cast<QEL_RoutingServiceSample *>(calloc(reader->pending.size(), sizeof(QEL_RoutingServiceSample)));
    if (array == nullptr) {
        return;
    }
    int n = 0;
    while (!reader->pending.empty()) {
        array[n++] = reader->pending.front();
        reader->pending.pop_front();
    }
    *samples = array;
    *count = n;
}

// Frees what discovery_take handed out: first each description, then the array. It needs no lock
// because the loan is no longer part of the shared queue. An empty take passes through as a count
// of zero and a null array.
void discovery_return_loan(void *, QEL_RoutingServiceSample *samples, QEL_RoutingServiceSampleInfo *, int count,
                           QEL_RoutingServiceEnvironment *)
{
    for (int i = 0; i < count; ++i) {
        QEL_RoutingServiceStreamInfo_delete(static_cast<QEL_RoutingServiceStreamInfo *>(samples[i]));
    }
    free(samples);
}

void init_discovery_reader(DiscoveryReader &reader, const QEL_RoutingServiceStreamReaderListenerExt *listener)
{
    reader.table.take = discovery_take;
    // Discovery events can only be taken, not peeked at.
    reader.table.read = nullptr;
    reader.table.return_loan = discovery_return_loan;
    reader.table.user_object = &reader;
    // Without a listener the zeroed one stays in place, and the call made by queue_discovery then
    // does nothing.
    if (listener != nullptr) {
        reader.listener = *listener;
    }
}

// ---- Stream readers ----

// Lends the queued texts of a pooled reader through `loan` (take consumes them).
void pooled_lend(Reader *reader, std::vector<QEL_RoutingServiceSample> &loan, bool take,
                 QEL_RoutingServiceSample **samples, int *count, QEL_RoutingServiceEnvironment *env)
{
    *samples = nullptr;
    *count = 0;
    // A second take would overwrite the pointer array and the loaned count of the first, so it is
    // refused with an error and an empty result, even when samples are waiting.
    if (take && reader->loaned > 0) {
        QEL_RoutingServiceEnvironment_set_error(env, "pooled reader: the previous take was not returned");
        return;
    }
    if (reader->queued == 0) {
        return;
    }
    // The waiting samples may wrap around the end of the ring: with head 1000 and 100 queued,
    // entries 0 to 23 point to slots 1000 to 1023 and entries 24 to 99 to slots 0 to 75.
    for (size_t i = 0; i < reader->queued; ++i) {
        loan[i] = reader->ring[(reader->head + i) % kPoolSlots].data();
    }
    *samples = loan.data();
    *count = (int)reader->queued;
    // Taking moves the waiting range into the loaned range without touching the texts. In the
    // example above head becomes 76, loaned 100 and queued 0. A read skips this, so the same
    // samples stay waiting.
    if (take) {
        reader->head = (reader->head + reader->queued) % kPoolSlots;
        reader->loaned = reader->queued;
        reader->queued = 0;
    }
}

// Consumes all waiting samples, either by lending ring slots or by handing out copies that
// reader_return_loan frees.
void reader_take(void *user, QEL_RoutingServiceSample **samples, QEL_RoutingServiceSampleInfo **infos, int *count,
                 QEL_RoutingServiceEnvironment *env)
{
    auto *reader = static_cast<Reader *>(user);
    std::lock_guard<std::mutex> g(bus_mutex());
    if (reader->pooled) {
        *infos = nullptr;
        pooled_lend(reader, reader->takeLoan, true, samples, count, env);
        return;
    }
    copy_out(reader->queue, reader->queue.size(), samples, infos, count);
    // Erases by the count that was handed out, not by the queue size: if copy_out could not
    // allocate its array the count is 0 and the samples stay queued.
    reader->queue.erase(reader->queue.begin(), reader->queue.begin() + *count);
}

// Like reader_take but consumes nothing, so a later read or take delivers the same samples again.
void reader_read(void *user, QEL_RoutingServiceSample **samples, QEL_RoutingServiceSampleInfo **infos, int *count,
                 QEL_RoutingServiceEnvironment *env)
{
    auto *reader = static_cast<Reader *>(user);
    std::lock_guard<std::mutex> g(bus_mutex());
    if (reader->pooled) {
        *infos = nullptr;
        pooled_lend(reader, reader->readLoan, false, samples, count, env);
        return;
    }
    copy_out(reader->queue, reader->queue.size(), samples, infos, count);
}

void reader_return_loan(void *user, QEL_RoutingServiceSample *samples, QEL_RoutingServiceSampleInfo *, int count,
                        QEL_RoutingServiceEnvironment *)
{
    auto *reader = static_cast<Reader *>(user);
    if (reader->pooled) {
        // publish reads the loaned count under this lock to decide whether a slot is free.
        std::lock_guard<std::mutex> g(bus_mutex());
        // Only the return of a take frees slots. A read loan moved nothing in the ring, so its
        // return has nothing to undo.
        if (samples == reader->takeLoan.data()) {
            reader->loaned = 0;
        }
        return;
    }
    // The copies belong to the caller's loan alone, so they are freed without the lock.
    for (int i = 0; i < count; ++i) {
        free(samples[i]);
    }
    free(samples);
}

// ---- Stream writers ----

int writer_write(void *user, const QEL_RoutingServiceSample *samples, const QEL_RoutingServiceSampleInfo *, int count,
                 QEL_RoutingServiceEnvironment *)
{
    auto *writer = static_cast<Writer *>(user);
    std::lock_guard<std::mutex> g(bus_mutex());
    StreamState &state = buses()[writer->bus].streams[writer->stream];
    // Counted before the pooled check, because a pooled writer stores no text and this total is
    // its only trace.
    state.writtenCount += count;
    if (writer->pooled) {
        return count;
    }
    for (int i = 0; i < count; ++i) {
        // Samples are read as zero-terminated text and copied; a null sample is kept as an empty
        // string so that the list still matches the count.
        state.written.emplace_back(samples[i] != nullptr ? static_cast<const char *>(samples[i]) : "");
    }
    return count;
}

// ---- Connection ----

QEL_RoutingServiceSessionExt *create_session(void *, const QEL_RoutingServiceProperties *,
                                             QEL_RoutingServiceEnvironment *)
{
    // A session carries no state of its own here; the zeroed table only gives the engine something
    // to pass back.
    return static_cast<QEL_RoutingServiceSessionExt *>(calloc(1, sizeof(QEL_RoutingServiceSessionExt)));
}

void delete_session(void *, QEL_RoutingServiceSessionExt *session, QEL_RoutingServiceEnvironment *) { free(session); }

QEL_RoutingServiceStreamReaderExt *create_stream_reader(void *user, QEL_RoutingServiceSessionExt *,
                                                        const QEL_RoutingServiceStreamInfo *info,
                                                        const QEL_RoutingServiceProperties *,
                                                        const QEL_RoutingServiceStreamReaderListenerExt *listener,
                                                        QEL_RoutingServiceEnvironment *env)
{
    auto *connection = static_cast<Connection *>(user);
    // The stream name is the key into the bus, so without it nothing is created and the error goes
    // to the environment.
    if (info == nullptr || info->stream_name == nullptr) {
        QEL_RoutingServiceEnvironment_set_error(env, "stream name required");
        return nullptr;
    }
    auto *reader = new Reader();
    reader->bus = connection->bus;
    reader->stream = info->stream_name;
    if (listener != nullptr) {
        reader->listener = *listener;
    }
    reader->table.take = reader_take;
    reader->table.read = reader_read;
    reader->table.return_loan = reader_return_loan;
    reader->table.user_object = reader;
    // The pool is sized once, here. The vectors are not resized later, which keeps the addresses
    // returned by data() stable for the loan check in reader_return_loan.
    if (connection->pooled) {
        reader->pooled = true;
        reader->ring.resize(kPoolSlots);
        for (std::string &slot : reader->ring) {
            slot.reserve(kPoolSlotText);
        }
        reader->takeLoan.resize(kPoolSlots);
        reader->readLoan.resize(kPoolSlots);
    }
    // The reader is inserted only after it is fully set up, since publish can find it as soon as
    // the lock is released. It goes into two sets: the stream's for delivery, the connection's for
    // cleanup.
    std::lock_guard<std::mutex> g(bus_mutex());
    buses()[reader->bus].streams[reader->stream].readers.insert(reader);
    connection->readers.insert(reader);
    return &reader->table;
}

void delete_stream_reader(void *user, QEL_RoutingServiceStreamReaderExt *table, QEL_RoutingServiceEnvironment *)
{
    if (table == nullptr) {
        return;
    }
    auto *reader = static_cast<Reader *>(table->user_object);
    {
        // Leaving both sets comes before the delete, so that neither publish nor delete_connection
        // can find the freed reader.
        std::lock_guard<std::mutex> g(bus_mutex());
        buses()[reader->bus].streams[reader->stream].readers.erase(reader);
        static_cast<Connection *>(user)->readers.erase(reader);
    }
    delete reader;
}

QEL_RoutingServiceStreamWriterExt *create_stream_writer(void *user, QEL_RoutingServiceSessionExt *,
                                                        const QEL_RoutingServiceStreamInfo *info,
                                                        const QEL_RoutingServiceProperties *,
                                                        const QEL_RoutingServiceStreamWriterListenerExt *,
                                                        QEL_RoutingServiceEnvironment *env)
{
    auto *connection = static_cast<Connection *>(user);
    if (info == nullptr || info->stream_name == nullptr) {
        QEL_RoutingServiceEnvironment_set_error(env, "stream name required");
        return nullptr;
    }
    auto *writer = new Writer();
    writer->bus = connection->bus;
    writer->stream = info->stream_name;
    writer->table.write = writer_write;
    writer->table.user_object = writer;
    // The mode is copied from the connection and fixed for the writer's life.
    writer->pooled = connection->pooled;
    std::lock_guard<std::mutex> g(bus_mutex());
    ++buses()[writer->bus].streams[writer->stream].writers;
    connection->writers.insert(writer);
    return &writer->table;
}

void delete_stream_writer(void *user, QEL_RoutingServiceStreamWriterExt *table, QEL_RoutingServiceEnvironment *)
{
    if (table == nullptr) {
        return;
    }
    auto *writer = static_cast<Writer *>(table->user_object);
    {
        // The counter and the connection's set change together, so delete_connection does not
        // count this writer down a second time.
        std::lock_guard<std::mutex> g(bus_mutex());
        --buses()[writer->bus].streams[writer->stream].writers;
        static_cast<Connection *>(user)->writers.erase(writer);
    }
    delete writer;
}

// Returns a table embedded in the connection: nothing is allocated, and the pointer is valid until
// the connection is deleted.
QEL_RoutingServiceStreamReaderExt *get_input_discovery(void *user, QEL_RoutingServiceEnvironment *)
{
    return &static_cast<Connection *>(user)->input.table;
}

QEL_RoutingServiceStreamReaderExt *get_output_discovery(void *user, QEL_RoutingServiceEnvironment *)
{
    return &static_cast<Connection *>(user)->output.table;
}

const char *connection_to_string(void *user, QEL_RoutingServiceEnvironment *)
{
    // Points into the connection's own string, which does not change after create_connection.
    return static_cast<Connection *>(user)->bus.c_str();
}

// ---- Adapter ----

QEL_RoutingServiceConnectionExt *create_connection(
    void *, const char *, const char *, const QEL_RoutingServiceStreamReaderListenerExt *outputListener,
    const QEL_RoutingServiceStreamReaderListenerExt *inputListener, QEL_RoutingServiceTypeInfo **, int,
    const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *)
{
    auto *connection = new Connection();
    const char *bus = properties != nullptr ? QEL_RoutingServiceProperties_lookup_property(properties, "loopback.bus")
                                            : nullptr;
    // Connections without the property all share the bus named "default".
    connection->bus = bus != nullptr ? bus : "default";
    const char *pooled =
        properties != nullptr ? QEL_RoutingServiceProperties_lookup_property(properties, "loopback.pooled") : nullptr;
    // Only the exact text "true" turns pooling on; "TRUE" or "1" does not.
    connection->pooled = pooled != nullptr && std::strcmp(pooled, "true") == 0;
    init_discovery_reader(connection->input, inputListener);
    init_discovery_reader(connection->output, outputListener);
    QEL_RoutingServiceConnectionExt &t = connection->table;
    t.create_session = create_session;
    t.delete_session = delete_session;
    t.create_stream_reader = create_stream_reader;
    t.delete_stream_reader = delete_stream_reader;
    t.create_stream_writer = create_stream_writer;
    t.delete_stream_writer = delete_stream_writer;
    t.get_input_stream_discovery_reader = get_input_discovery;
    t.get_output_stream_discovery_reader = get_output_discovery;
    t.to_string = connection_to_string;
    t.user_object = connection;
    Callbacks callbacks;
    {
        // Registering and replaying the known streams happen under one lock. An announcement on
        // another thread therefore comes either before, and is replayed here, or after, and finds
        // the connection in the set; it is neither lost nor doubled.
        std::lock_guard<std::mutex> g(bus_mutex());
        Bus &b = buses()[connection->bus];
        b.connections.insert(connection);
        // A stream that is both published and subscribed yields two events, one on each discovery
        // reader. Disposed publications are skipped.
        for (auto &[name, state] : b.streams) {
            if (state.published) {
                callbacks.push_back(queue_discovery(
                    connection->input, QEL_RoutingServiceStreamInfo_new_discovered(name.c_str(), state.type.c_str(), 0,
                                                                                   nullptr)));
            }
            if (state.subscribed) {
                callbacks.push_back(queue_discovery(
                    connection->output, QEL_RoutingServiceStreamInfo_new_discovered(name.c_str(), state.type.c_str(),
                                                                                    0, nullptr)));
            }
        }
    }
    // The discovery listeners run before this function returns, so they may be called before the
    // engine has the connection's table.
    run(callbacks);
    return &connection->table;
}

void delete_connection(void *, QEL_RoutingServiceConnectionExt *table, QEL_RoutingServiceEnvironment *)
{
    if (table == nullptr) {
        return;
    }
    auto *connection = static_cast<Connection *>(table->user_object);
    {
        std::lock_guard<std::mutex> g(bus_mutex());
        buses()[connection->bus].connections.erase(connection);
        // Readers and writers that were not deleted one by one are unhooked from their streams and
        // freed here, which keeps the counts of the bus right.
        for (Reader *reader : connection->readers) {
            buses()[reader->bus].streams[reader->stream].readers.erase(reader);
            delete reader;
        }
        for (Writer *writer : connection->writers) {
            --buses()[writer->bus].streams[writer->stream].writers;
            delete writer;
        }
        // Discovery events that nobody took still belong to the connection.
        for (auto *reader : {&connection->input, &connection->output}) {
            for (auto *info : reader->pending) {
                QEL_RoutingServiceStreamInfo_delete(info);
            }
            reader->pending.clear();
        }
    }
    delete connection;
}

void delete_adapter(QEL_RoutingServiceAdapterPluginExt *plugin, QEL_RoutingServiceEnvironment *)
{
    // Counted so that tests can compare deletions with creations through deleted_plugin_count.
    detail::record_delete();
    free(plugin);
}

// The caller holds bus_mutex. fn runs at once for each connection and queues its event; the
// listener calls it returns are only collected, for the caller to run after unlocking.
template <typename Fn>
Callbacks for_each_connection(const std::string &bus, Fn fn)
{
    Callbacks callbacks;
    Bus &b = buses()[bus];
    for (Connection *c : b.connections) {
        callbacks.push_back(fn(*c));
    }
    return callbacks;
}

}  // namespace

// Builds the plug-in table with calloc, so slots not set here are null. The table is released with
// free in delete_adapter, and null is returned when the allocation fails.
QEL_RoutingServiceAdapterPluginExt *new_loopback_adapter()
{
    auto *plugin =
        static_cast<QEL_RoutingServiceAdapterPluginExt *>(calloc(1, sizeof(QEL_RoutingServiceAdapterPluginExt)));
    if (plugin == nullptr) {
        return nullptr;
    }
    plugin->init_number = QEL_ROUTING_SERVICE_ADAPTER_PLUGIN_EXT_INIT_NUMBER;
    plugin->built_with_version = detail::version(7, 7, 0);
    plugin->plugin_version = detail::version(1, 0, 0);
    plugin->delete_plugin = delete_adapter;
    plugin->create_connection = create_connection;
    plugin->delete_connection = delete_connection;
    return plugin;
}

void announce_publication(const std::string &bus, const std::string &stream, const std::string &type)
{
    Callbacks callbacks;
    {
        std::lock_guard<std::mutex> g(bus_mutex());
        // The reference stays valid while for_each_connection looks up the same bus again, because
        // map entries do not move.
        StreamState &state = buses()[bus].streams[stream];
        state.published = true;
        state.type = type;
        // Each connection gets a description of its own, since each discovery reader deletes what
        // it handed out. Repeating an announcement queues another event.
        callbacks = for_each_connection(bus, [&](Connection &c) {
            return queue_discovery(c.input, QEL_RoutingServiceStreamInfo_new_discovered(stream.c_str(), type.c_str(),
                                                                                        0, nullptr));
        });
    }
    run(callbacks);
}

// Mirrors announce_publication but reports on the output discovery readers. The subscribed flag
// stays set until reset_buses.
void announce_subscription(const std::string &bus, const std::string &stream, const std::string &type)
{
    Callbacks callbacks;
    {
        std::lock_guard<std::mutex> g(bus_mutex());
        StreamState &state = buses()[bus].streams[stream];
        state.subscribed = true;
        state.type = type;
        callbacks = for_each_connection(bus, [&](Connection &c) {
            return queue_discovery(c.output, QEL_RoutingServiceStreamInfo_new_discovered(stream.c_str(), type.c_str(),
                                                                                         0, nullptr));
        });
    }
    run(callbacks);
}

void dispose_publication(const std::string &bus, const std::string &stream)
{
    Callbacks callbacks;
    {
        std::lock_guard<std::mutex> g(bus_mutex());
        // Clearing the flag stops the replay to later connections. The type and the subscription
        // remain, and the disposed event is sent even if the stream was not published.
        buses()[bus].streams[stream].published = false;
        callbacks = for_each_connection(bus, [&](Connection &c) {
            return queue_discovery(c.input, QEL_RoutingServiceStreamInfo_new_disposed(stream.c_str()));
        });
    }
    run(callbacks);
}

// Returns how many readers accepted the sample, including those without a listener callback. With
// three readers, one of them pooled and full, the result is 2.
int publish(const std::string &bus, const std::string &stream, const std::string &sample)
{
    // The listeners to call once the lock is released; the list keeps its capacity, so a
    // steady publisher allocates nothing here.
    thread_local std::vector<std::pair<QEL_RoutingServiceStreamReaderListenerExt, QEL_RoutingServiceStreamReaderExt *>>
        notify;
    notify.clear();
    {
        std::lock_guard<std::mutex> g(bus_mutex());
        for (Reader *reader : buses()[bus].streams[stream].readers) {
            if (reader->pooled) {
                // Loaned slots count as occupied because the engine still holds pointers into
                // them. With 100 loaned and head 76, 924 samples fit; the last lands in slot 999,
                // just before the loan that starts at 1000.
                if (reader->queued + reader->loaned >= kPoolSlots) {
                    continue; // the ring is full: dropped
                }
                // Assigning reuses the capacity already held by the slot, so a text that fits
                // allocates nothing.
                reader->ring[(reader->head + reader->queued) % kPoolSlots].assign(sample);
                ++reader->queued;
            } else {
                reader->queue.push_back(sample);
            }
            notify.emplace_back(reader->listener, &reader->table);
        }
    }
    for (const auto &[listener, table] : notify) {
        if (listener.on_data_available != nullptr) {
            listener.on_data_available(table, listener.listener_data);
        }
    }
    return (int)notify.size();
}

// Swapping empties the stored list and hands it over in one step, so each text is returned once.
// The running total behind written_count is not touched.
std::vector<std::string> take_written(const std::string &bus, const std::string &stream)
{
    std::lock_guard<std::mutex> g(bus_mutex());
    std::vector<std::string> out;
    out.swap(buses()[bus].streams[stream].written);
    return out;
}

// A running total over all writers of the stream; it goes back to zero only through reset_buses.
long long written_count(const std::string &bus, const std::string &stream)
{
    std::lock_guard<std::mutex> g(bus_mutex());
    return buses()[bus].streams[stream].writtenCount;
}

int connection_count(const std::string &bus)
{
    std::lock_guard<std::mutex> g(bus_mutex());
    return (int)buses()[bus].connections.size();
}

int reader_count(const std::string &bus, const std::string &stream)
{
    std::lock_guard<std::mutex> g(bus_mutex());
    return (int)buses()[bus].streams[stream].readers.size();
}

// Covers pooled and other writers alike, across all connections of the bus.
int writer_count(const std::string &bus, const std::string &stream)
{
    std::lock_guard<std::mutex> g(bus_mutex());
    return buses()[bus].streams[stream].writers;
}

// Drops the bus state but deletes no connection, reader or writer, as the sets hold plain
// pointers. A connection that is still open is no longer found by announcements.
void reset_buses()
{
    std::lock_guard<std::mutex> g(bus_mutex());
    buses().clear();
}

}  // namespace vozuvi_test

extern "C" void *VOZUVITestLoopbackAdapter_create(const QEL_RoutingServiceProperties *properties,
                                                  QEL_RoutingServiceEnvironment *)
{
    // Recorded before the table is built, so the call is counted whether or not the allocation
    // succeeds.
    vozuvi_test::detail::record_create("VOZUVITestLoopbackAdapter_create", properties);
    return vozuvi_test::new_loopback_adapter();
}
