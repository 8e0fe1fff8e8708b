// Function tables over adapter plug-ins written as classes: each entry converts the engine's
// arguments, calls the class, converts the result back and reports exceptions in the
// environment record.
#include "qel/routing/adapter/AdapterPlugin.hpp"

#include <cstdlib>
#include <memory>
#include <new>

#include "PluginTable.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "vesk/cpp2/core.hpp"

namespace qel::routing {

// The default ignores new properties; classes that can change while running override it. The base
// of connections, sessions, readers, writers and processors alike, so forward_update can serve
// them through one pointer type.
void UpdatableEntity::update(const PropertySet &) {}
UpdatableEntity::~UpdatableEntity() = default;

// Builds the set in list order by assignment, so the list a=1, b=2, a=3 gives a=3, b=2. A null
// list or a count of zero or less gives an empty set.
PropertySet property_set_from_native(const QEL_RoutingServiceProperties *properties)
{
    PropertySet set;
    if (properties == nullptr) {
        return set;
    }
    for (DDS_Long i = 0; i < properties->count; ++i) {
        const QEL_RoutingServiceNameValue &pair = properties->properties[i];
        // Entries with a null name or a null value are skipped, because a std::string cannot be
        // built from a null pointer.
        if (pair.name != nullptr && pair.value != nullptr) {
            set[pair.name] = pair.value;
        }
    }
    return set;
}

// Rethrows the exception in flight to sort it by type, which lets every catch (...) in the binding
// share one set of handlers. With no exception being handled, the bare throw would end the process
// through std::terminate.
void report_current_exception(QEL_RoutingServiceEnvironment *env) noexcept
{
    try {
        // The handlers below go from the special to the general: the fatal type must come before
        // std::exception, or the broader handler would take it and the fatal report would be lost.
        throw;
    } catch (const qel::rodidave::FatalServiceException &e) {
        // The exception's text is passed as an argument to "%s" and not as the format itself, so a
        // percent sign in it is printed as it stands.
        QEL_RoutingServiceEnvironment_fatal_error(env, "%s", e.what());
    } catch (const std::exception &e) {
        QEL_RoutingServiceEnvironment_set_error(env, "%s", e.what());
    } catch (...) {
        QEL_RoutingServiceEnvironment_set_error(env, "%s", "unexpected exception");
    }
}

// Shared by the update entries of connections, sessions, readers and writers. The set lives only
// for this call, so an entity that needs the properties later has to copy them.
void forward_update(UpdatableEntity *entity, const QEL_RoutingServiceProperties *properties,
                    QEL_RoutingServiceEnvironment *env) noexcept
{
    try {
        // The conversion stands inside the try because it allocates: the function is noexcept, and
        // an exception leaving it would end the process.
        const PropertySet set = property_set_from_native(properties);
        if (entity != nullptr) {
            entity->update(set);
        }
    } catch (...) {
        report_current_exception(env);
    }
}

namespace adapter {

qel::config::LibraryVersion AdapterPlugin::get_version() { return {}; }
AdapterPlugin::~AdapterPlugin() = default;

// A null session is a legal answer, unlike a null writer or reader: connection_create_session
// still gives the engine a session table, and session_of later turns it back into null for the
// class.
Session *Connection::create_session(const PropertySet &) { return nullptr; }
void Connection::delete_session(Session *) {}
// The null returned here becomes an "invalid return of NULL" error in
// connection_create_stream_reader, so a connection that is to be read from must override this.
StreamReader *Connection::create_stream_reader(Session *, const StreamInfo &, const PropertySet &,
                                               StreamReaderListener *)
{
    return nullptr;
}
void Connection::delete_stream_reader(StreamReader *) {}
// With null here, the engine still receives a discovery table; its take then reports zero streams.
DiscoveryStreamReader *Connection::input_stream_discovery_reader() { return nullptr; }
DiscoveryStreamReader *Connection::output_stream_discovery_reader() { return nullptr; }

namespace detail {
namespace {

// Runs body; an exception is reported in env and `failure` returned.
template <typename R, typename F>
R guarded(QEL_RoutingServiceEnvironment *env, R failure, F &&body) noexcept
{
    // The result type follows from the failure value, so callers must pass one of the exact type
    // the engine expects, such as the int 0 of writer_write or the cast null of
    // reader_create_content_query.
    try {
        return body();
    } catch (...) {
        report_current_exception(env);
        return failure;
    }
}

// The same barrier for calls without a result. The caller goes on after it in either case, which
// lets cleanup that follows the class call run even when the class threw.
template <typename F>
void guarded_void(QEL_RoutingServiceEnvironment *env, F &&body) noexcept
{
    try {
        body();
    } catch (...) {
        report_current_exception(env);
    }
}

// Runs a delete operation of the plug-in; standard exceptions are reported, others dropped.
template <typename F>
void guarded_delete(QEL_RoutingServiceEnvironment *env, F &&body) noexcept
{
    try {
        body();
    } catch (const std::exception &) {
        report_current_exception(env);
    } catch (...) {
    }
}

// Turns a null result of the class into an exception, so that it takes the same cleanup and
// reporting path as a class that throws.
void throw_null_return() { throw dds::core::Error("invalid return of NULL"); }

// A description the class code sees for the length of one call: own copies of the names.
StreamInfo stream_info_view(const QEL_RoutingServiceStreamInfo *native)
{
    // The constructor needs two names, so the view starts with empty ones that are replaced at
    // once.
    StreamInfo view("", "");
    // The empty names are freed first because the copy expects a destination without names and
    // would otherwise leak them. With a null description the view keeps null names.
    StreamInfoAdapter::finalize(view);
    if (native != nullptr) {
        StreamInfoAdapter::copy(view, *native);
    }
    return view;
}

// One outstanding loan: the lists handed to the engine. The holder's address travels in the
// sample array, one element past the last sample.
struct LoanHolder {
    // While the loan is out, this list holds one element more than the samples: for 3 samples its
    // size is 4 and element 3 is the holder's own address. The class sees it only without that
    // element.
    std::vector<void *> samples;
    std::vector<void *> infos;
};

struct StreamReaderRecord;

// Hands out a discovery reader's stream descriptions; the record exists also without a reader.
struct DiscoveryRecord {
    // The engine gets the address of this table; its user_object points back to the whole record,
    // which is how each entry finds its state.
    QEL_RoutingServiceStreamReaderExt table{};
    // Not owned: deleting the record leaves the reader alone, since it came from the class
    // connection.
    DiscoveryStreamReader *reader = nullptr;
    // There is one list per direction, so only one discovery loan can be out at a time.
    std::vector<StreamInfo *> infos;
};

// State of one connection, from plugin_create_connection until plugin_delete_connection. It owns
// both discovery records, while the class connection goes back to the plug-in through
// delete_connection.
struct ConnectionRecord {
    QEL_RoutingServiceConnectionExt table{};
    AdapterPlugin *plugin = nullptr;
    Connection *connection = nullptr;
    // Copies of the engine's listeners, whose addresses the class receives. They stay valid as
    // long as the record does, and a listener the engine did not give is an empty record instead
    // of a null pointer.
    StreamReaderListener input_listener{};
    StreamReaderListener output_listener{};
    DiscoveryRecord *input_discovery = nullptr;
    DiscoveryRecord *output_discovery = nullptr;
};

// Exists for every session the engine creates, also when the class connection works without
// sessions and the pointer below is null.
struct SessionRecord {
    QEL_RoutingServiceSessionExt table{};
    Session *session = nullptr;
};

// State of one reader. Its address is stored in its own table and in the listener, so it must stay
// at one place on the heap until the reader is deleted.
struct StreamReaderRecord {
    QEL_RoutingServiceStreamReaderExt table{};
    Connection *connection = nullptr;
    StreamReader *reader = nullptr;
    StreamReaderListener engine_listener{};  // the engine's, copied
    StreamReaderListener listener{};         // the one the class calls: names this record's table
    std::vector<std::unique_ptr<LoanHolder>> holders;  // every holder made, freed with the record
    std::vector<LoanHolder *> pool;                   // free holders; the back is the front
};

struct StreamWriterRecord {
    QEL_RoutingServiceStreamWriterExt table{};
    Connection *connection = nullptr;
    StreamWriter *writer = nullptr;
    // Both lists are refilled by every write and keep their capacity between calls, so writes
    // through one writer must not overlap.
    std::vector<const void *> samples;
    std::vector<const void *> infos;
};

// ---- stream readers ------------------------------------------------------------------------

LoanHolder *acquire_holder(StreamReaderRecord &record)
{
    // The holder released last is used first. Its cleared lists still have their capacity, so
    // steady traffic soon needs no further allocation.
    if (!record.pool.empty()) {
        LoanHolder *holder = record.pool.back();
        record.pool.pop_back();
        return holder;
    }
    // A new holder is made only when all others are out on loan. The record owns it from the
    // start, and the pool sees it first when it is released.
    record.holders.push_back(std::make_unique<LoanHolder>());
    return record.holders.back().get();
}

// Clearing drops only the pointers; the samples themselves must have gone back to the class
// before. After this call the arrays the engine held for this loan must no longer be used.
void release_holder(StreamReaderRecord &record, LoanHolder *holder) noexcept
{
    holder->samples.clear();
    holder->infos.clear();
    record.pool.push_back(holder);  // capacity reserved when the holder was made
}

// Common body of the four take and read entries: it gets a holder, lets the class fill its lists
// and hands their storage to the engine without copying. The storage stays untouched until
// reader_return_loan, and several loans may be out at once, each with its own holder.
template <typename Call>
void lend(void *user_object, QEL_RoutingServiceSample **sample_array, QEL_RoutingServiceSampleInfo **info_array,
          int *count, QEL_RoutingServiceEnvironment *env, Call &&call) noexcept
{
    auto &record = *static_cast<StreamReaderRecord *>(user_object);
    *count = 0;
    // Declared outside the try so that the handler can put it back, and null as long as none was
    // acquired.
    LoanHolder *holder = nullptr;
    try {
        // Room is made for all holders plus the one that may be made next, so the push in
        // release_holder cannot allocate and throw from a noexcept function. With 2 holders both
        // lent, this reserves 3 places before the third is made.
        record.pool.reserve(record.holders.size() + 1);
        holder = acquire_holder(record);
        // The class appends to lists that are empty, since a holder is cleared whenever it is
        // released.
        call(*record.reader, holder->samples, holder->infos);
        // Infos are all or nothing: 3 samples may come with 3 infos or with none, but 2 infos are
        // refused. The test has to run before the holder's address is added, which makes the
        // sample list one longer.
        if (!holder->infos.empty() && holder->infos.size() != holder->samples.size()) {
            throw dds::core::PreconditionNotMetError("sample and info sequences length mismatch");
        }
        // The holder travels as one more element after the last sample, inside the vector's size
        // (it is removed again before the loan goes back to the class).
        holder->samples.push_back(holder);
        *sample_array = holder->samples.data();
        *info_array = holder->infos.empty() ? nullptr : holder->infos.data();
        *count = static_cast<int>(holder->samples.size() - 1);
    } catch (...) {
        // The error is reported before the holder goes back to the pool, and the engine sees a
        // count of zero.
        report_current_exception(env);
        if (holder != nullptr) {
            release_holder(record, holder);
        }
        *count = 0;
    }
}

// The four entries below differ only in the class operation they hand to lend; loans from any of
// them are returned through reader_return_loan.
void reader_take(void *user_object, QEL_RoutingServiceSample **samples, QEL_RoutingServiceSampleInfo **infos,
                 int *count, QEL_RoutingServiceEnvironment *env)
{
    lend(user_object, samples, infos, count, env,
         [](StreamReader &r, std::vector<void *> &s, std::vector<void *> &i) { r.take(s, i); });
}

void reader_read(void *user_object, QEL_RoutingServiceSample **samples, QEL_RoutingServiceSampleInfo **infos,
                 int *count, QEL_RoutingServiceEnvironment *env)
{
    lend(user_object, samples, infos, count, env,
         [](StreamReader &r, std::vector<void *> &s, std::vector<void *> &i) { r.read(s, i); });
}

void reader_take_with_selector(void *user_object, QEL_RoutingServiceSample **samples,
                               QEL_RoutingServiceSampleInfo **infos, int *count,
                               const QEL_RoutingServiceSelectorState *selector, QEL_RoutingServiceEnvironment *env)
{
    // The selector is passed on by reference and must not be null; the class may use it only
    // during the call.
    lend(user_object, samples, infos, count, env,
         [selector](StreamReader &r, std::vector<void *> &s, std::vector<void *> &i) { r.take(s, i, *selector); });
}

void reader_read_with_selector(void *user_object, QEL_RoutingServiceSample **samples,
                               QEL_RoutingServiceSampleInfo **infos, int *count,
                               const QEL_RoutingServiceSelectorState *selector, QEL_RoutingServiceEnvironment *env)
{
    lend(user_object, samples, infos, count, env,
         [selector](StreamReader &r, std::vector<void *> &s, std::vector<void *> &i) { r.read(s, i, *selector); });
}

// Ends a loan made by lend. The engine must pass back the same sample array and the same count,
// because the count is the index at which the holder is found; the info array is not needed, as
// the holder has its own list.
void reader_return_loan(void *user_object, QEL_RoutingServiceSample *sample_array, QEL_RoutingServiceSampleInfo *,
                        int count, QEL_RoutingServiceEnvironment *env)
{
    auto &record = *static_cast<StreamReaderRecord *>(user_object);
    // A loan from lend has a non-null array even when empty, since the holder's address is then
    // element 0.
    if (sample_array == nullptr || count < 0) {
        QEL_RoutingServiceEnvironment_set_error(env, "%s", "return_loan of a loan this reader did not make");
        return;
    }
    auto *holder = static_cast<LoanHolder *>(sample_array[count]);
    // Takes the holder's address off again, so the class gets back exactly as many samples as it
    // handed out: with a count of 3 the list shrinks from 4 to 3.
    holder->samples.pop_back();
    // Only the class call is guarded; whatever it throws, the holder still returns to the pool on
    // the next line.
    guarded_void(env, [&] { record.reader->return_loan(holder->samples, holder->infos); });
    release_holder(record, holder);
}

QEL_RoutingServiceContentQuery reader_create_content_query(void *user_object,
                                                           QEL_RoutingServiceContentQuery previous_query,
                                                           const QEL_RoutingServiceSelectorContent *content,
                                                           QEL_RoutingServiceEnvironment *env)
{
    auto &record = *static_cast<StreamReaderRecord *>(user_object);
    // The filter is built inside the guard because copying the texts allocates. Null content gives
    // a filter with an empty expression and no parameters.
    return guarded(env, static_cast<QEL_RoutingServiceContentQuery>(nullptr), [&]() -> QEL_RoutingServiceContentQuery {
        std::vector<std::string> parameters;
        std::string expression;
        if (content != nullptr) {
            // The cast only satisfies the sequence's accessors; the loop below reads and changes
            // nothing.
            auto &seq = const_cast<DDS_StringSeq &>(content->expression_parameters);
            for (DDS_Long i = 0; i < DDS_StringSeq_get_length(&seq); ++i) {
                const DDS_String *parameter = DDS_StringSeq_get_reference(&seq, i);
                // A missing parameter becomes an empty string and is not skipped, so later ones
                // keep their position: "a", null, "c" gives three parameters with "c" still at
                // index 2.
                parameters.emplace_back(parameter != nullptr && *parameter != nullptr ? *parameter : "");
            }
            if (content->expression != nullptr) {
                expression = content->expression;
            }
        }
        return record.reader->create_content_query(previous_query,
                                                   dds::topic::TFilter(expression, std::move(parameters)));
    });
}

void reader_delete_content_query(void *user_object, QEL_RoutingServiceContentQuery query,
                                 QEL_RoutingServiceEnvironment *env)
{
    auto &record = *static_cast<StreamReaderRecord *>(user_object);
    try {
        record.reader->delete_content_query(query);
    } catch (const std::exception &e) {
        // Every standard exception, a fatal one included, is an ordinary error here.
        QEL_RoutingServiceEnvironment_set_error(env, "%s", e.what());
    } catch (...) {
        QEL_RoutingServiceEnvironment_set_error(env, "%s", "unexpected exception");
    }
}

// The class calls its listener with any reader argument; the engine hears of its own table.
void reader_data_available(QEL_RoutingServiceStreamReaderExt *, void *listener_data)
{
    auto &record = *static_cast<StreamReaderRecord *>(listener_data);
    // Without a listener from the engine the callback is empty and the notification is dropped.
    if (record.engine_listener.on_data_available != nullptr) {
        // The engine receives its own listener data and the table it knows as the reader, both
        // taken from the record and not from the class's arguments.
        record.engine_listener.on_data_available(&record.table, record.engine_listener.listener_data);
    }
}

void reader_update(void *user_object, const QEL_RoutingServiceProperties *properties,
                   QEL_RoutingServiceEnvironment *env)
{
    qel::routing::forward_update(static_cast<StreamReaderRecord *>(user_object)->reader, properties, env);
}

// ---- discovery readers ---------------------------------------------------------------------

void discovery_take(void *user_object, QEL_RoutingServiceSample **sample_array, QEL_RoutingServiceSampleInfo **info_array,
                    int *count, QEL_RoutingServiceEnvironment *env)
{
    // The outputs are set to "nothing" before the class is called, so a missing reader or an
    // exception leaves a count of zero.
    auto &record = *static_cast<DiscoveryRecord *>(user_object);
    *info_array = nullptr;
    *count = 0;
    if (record.reader == nullptr) {
        return;
    }
    guarded_void(env, [&] {
        // The class appends pointers to its stream descriptions. They can be handed on as samples
        // without conversion because a StreamInfo has the layout of the SDK's record.
        record.reader->take(record.infos);
        *count = static_cast<int>(record.infos.size());
        // The sample array is written only when there is something in it; with a count of zero the
        // engine's pointer stays as it was.
        if (!record.infos.empty()) {
            *sample_array = reinterpret_cast<QEL_RoutingServiceSample *>(record.infos.data());
        }
    });
}

// The selector is ignored: discovery hands out all the streams the reader has, whatever the engine
// selects.
void discovery_take_with_selector(void *user_object, QEL_RoutingServiceSample **sample_array,
                                  QEL_RoutingServiceSampleInfo **info_array, int *count,
                                  const QEL_RoutingServiceSelectorState *, QEL_RoutingServiceEnvironment *env)
{
    discovery_take(user_object, sample_array, info_array, count, env);
}

void discovery_return_loan(void *user_object, QEL_RoutingServiceSample *, QEL_RoutingServiceSampleInfo *, int,
                           QEL_RoutingServiceEnvironment *env)
{
    // The arguments of the engine are ignored, because the record's own list is the loan.
    auto &record = *static_cast<DiscoveryRecord *>(user_object);
    if (record.reader != nullptr) {
        guarded_void(env, [&] { record.reader->return_loan(record.infos); });
    }
    // Emptied even when the class threw or left entries behind; otherwise the next take would
    // append to them and report the old streams again.
    record.infos.clear();
}

QEL_RoutingServiceContentQuery discovery_create_content_query(void *, QEL_RoutingServiceContentQuery,
                                                              const QEL_RoutingServiceSelectorContent *,
                                                              QEL_RoutingServiceEnvironment *)
{
    return nullptr;
}

void discovery_delete_content_query(void *, QEL_RoutingServiceContentQuery, QEL_RoutingServiceEnvironment *) {}

// Wraps a discovery reader, or null when the class has none, in a table the engine can call. The
// caller owns the record but not the reader.
DiscoveryRecord *make_discovery_record(DiscoveryStreamReader *reader)
{
    auto *record = new DiscoveryRecord();
    record->reader = reader;
    record->table.take = discovery_take;
    // Reading and taking are the same operation here, so a read also calls the class's take.
    record->table.read = discovery_take;
    record->table.take_with_selector = discovery_take_with_selector;
    record->table.read_with_selector = discovery_take_with_selector;
    record->table.return_loan = discovery_return_loan;
    record->table.create_content_query = discovery_create_content_query;
    record->table.delete_content_query = discovery_delete_content_query;
    record->table.user_object = record;
    return record;
}

// ---- stream writers ------------------------------------------------------------------------

int writer_write(void *user_object, const QEL_RoutingServiceSample *sample_array,
                 const QEL_RoutingServiceSampleInfo *info_array, int count, QEL_RoutingServiceEnvironment *env)
{
    // The pointers are copied into the writer's own lists because the class interface takes
    // vectors; the samples themselves are not copied.
    auto &record = *static_cast<StreamWriterRecord *>(user_object);
    return guarded(env, 0, [&] {
        // A negative count is treated as zero, which keeps it from turning into a huge size_t.
        const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
        record.samples.assign(sample_array, sample_array + n);
        if (info_array != nullptr) {
            record.infos.assign(info_array, info_array + n);
        } else {
            // The list still holds the pointers of the previous write, so it must be cleared when
            // this one has no infos.
            record.infos.clear();
        }
        return record.writer->write(record.samples, record.infos);
    });
}

void writer_update(void *user_object, const QEL_RoutingServiceProperties *properties,
                   QEL_RoutingServiceEnvironment *env)
{
    qel::routing::forward_update(static_cast<StreamWriterRecord *>(user_object)->writer, properties, env);
}

// ---- sessions ------------------------------------------------------------------------------

void session_update(void *user_object, const QEL_RoutingServiceProperties *properties,
                    QEL_RoutingServiceEnvironment *env)
{
    auto &record = *static_cast<SessionRecord *>(user_object);
    // A session table may stand for no class session; its updates then have no receiver.
    if (record.session != nullptr) {
        qel::routing::forward_update(record.session, properties, env);
    }
}

// ---- connections ---------------------------------------------------------------------------

Session *session_of(QEL_RoutingServiceSessionExt *session)
{
    // Gives the class its own session object: null when the engine passes none, and also when the
    // class returned none on creation.
    return session == nullptr ? nullptr : static_cast<SessionRecord *>(session->user_object)->session;
}

QEL_RoutingServiceSessionExt *connection_create_session(void *user_object, const QEL_RoutingServiceProperties *properties,
                                                        QEL_RoutingServiceEnvironment *env)
{
    auto &record = *static_cast<ConnectionRecord *>(user_object);
    // The non-throwing form is used because this allocation happens outside the try; failure is
    // reported and answered with null.
    auto *session = new (std::nothrow) SessionRecord();
    if (session == nullptr) {
        QEL_RoutingServiceEnvironment_set_error(env, "%s", "out of memory: session");
        return nullptr;
    }
    session->table.update = session_update;
    session->table.user_object = session;
    try {
        // A null result is kept and not treated as an error; only an exception makes the creation
        // fail.
        session->session = record.connection->create_session(property_set_from_native(properties));
    } catch (...) {
        report_current_exception(env);
        delete session;
        return nullptr;
    }
    return &session->table;
}

void connection_delete_session(void *user_object, QEL_RoutingServiceSessionExt *session,
                               QEL_RoutingServiceEnvironment *env)
{
    auto &record = *static_cast<ConnectionRecord *>(user_object);
    if (session == nullptr) {
        return;
    }
    // Taking ownership first means the record is freed at the end of the function, after the class
    // has deleted its session, whether or not that call threw.
    std::unique_ptr<SessionRecord> owned(static_cast<SessionRecord *>(session->user_object));
    if (owned->session != nullptr) {
        guarded_delete(env, [&] { record.connection->delete_session(owned->session); });
    }
}

QEL_RoutingServiceStreamReaderExt *connection_create_stream_reader(
        void *user_object, QEL_RoutingServiceSessionExt *session, const QEL_RoutingServiceStreamInfo *stream_info,
        const QEL_RoutingServiceProperties *properties, const QEL_RoutingServiceStreamReaderListenerExt *listener,
        QEL_RoutingServiceEnvironment *env)
{
    auto &connection = *static_cast<ConnectionRecord *>(user_object);
    // Owns the record until the class has made its reader; every failure before that frees it, and
    // success passes it to the engine until connection_delete_stream_reader.
    std::unique_ptr<StreamReaderRecord> record;
    try {
        record = std::make_unique<StreamReaderRecord>();
        record->connection = connection.connection;
        if (listener != nullptr) {
            // Copied by value, so the record does not depend on how long the engine keeps its
            // listener structure.
            record->engine_listener = *listener;
        }
        // The class gets this listener instead of the engine's, so that reader_data_available can
        // find the record and name the right table.
        record->listener.listener_data = record.get();
        record->listener.on_data_available = reader_data_available;
        // The table is complete before the class can call the listener.
        auto &table = record->table;
        table.take = reader_take;
        table.read = reader_read;
        table.take_with_selector = reader_take_with_selector;
        table.read_with_selector = reader_read_with_selector;
        table.return_loan = reader_return_loan;
        table.create_content_query = reader_create_content_query;
        table.delete_content_query = reader_delete_content_query;
        table.update = reader_update;
        table.user_object = record.get();

        // The view and the property set end with this function; the class must copy what it wants
        // to keep from them.
        const StreamInfo view = stream_info_view(stream_info);
        const PropertySet set = property_set_from_native(properties);
        record->reader = connection.connection->create_stream_reader(session_of(session), view, set, &record->listener);
        if (record->reader == nullptr) {
            throw_null_return();
        }
    } catch (...) {
        if (record != nullptr && record->reader != nullptr) {
            guarded_void(env, [&] { connection.connection->delete_stream_reader(record->reader); });
        }
        report_current_exception(env);
        return nullptr;
    }
    return &record.release()->table;
}

void connection_delete_stream_reader(void *user_object, QEL_RoutingServiceStreamReaderExt *reader,
                                     QEL_RoutingServiceEnvironment *env)
{
    auto &connection = *static_cast<ConnectionRecord *>(user_object);
    if (reader == nullptr) {
        return;
    }
    // The record is found through user_object and freed after the class call. Its holders go with
    // it, so arrays of loans still out become invalid here.
    std::unique_ptr<StreamReaderRecord> record(static_cast<StreamReaderRecord *>(reader->user_object));
    if (record->reader != nullptr) {
        guarded_void(env, [&] { connection.connection->delete_stream_reader(record->reader); });
    }
}

// Follows the pattern of the reader's creation, except that the engine's listener is not passed
// on, since the class interface for writers has none.
QEL_RoutingServiceStreamWriterExt *connection_create_stream_writer(
        void *user_object, QEL_RoutingServiceSessionExt *session, const QEL_RoutingServiceStreamInfo *stream_info,
        const QEL_RoutingServiceProperties *properties, const QEL_RoutingServiceStreamWriterListenerExt *,
        QEL_RoutingServiceEnvironment *env)
{
    auto &connection = *static_cast<ConnectionRecord *>(user_object);
    std::unique_ptr<StreamWriterRecord> record;
    try {
        record = std::make_unique<StreamWriterRecord>();
        record->connection = connection.connection;
        const StreamInfo view = stream_info_view(stream_info);
        record->writer = connection.connection->create_stream_writer(session_of(session), view,
                                                                      property_set_from_native(properties));
        if (record->writer == nullptr) {
            throw_null_return();
        }
    } catch (...) {
        if (record != nullptr && record->writer != nullptr) {
            guarded_delete(env, [&] { connection.connection->delete_stream_writer(record->writer); });
        }
        report_current_exception(env);
        return nullptr;
    }
    // The table can be filled after the class call because the class was given nothing through
    // which the engine could reach this writer earlier.
    record->table.write = writer_write;
    record->table.update = writer_update;
    record->table.user_object = record.get();
    return &record.release()->table;
}

void connection_delete_stream_writer(void *user_object, QEL_RoutingServiceStreamWriterExt *writer,
                                     QEL_RoutingServiceEnvironment *env)
{
    auto &connection = *static_cast<ConnectionRecord *>(user_object);
    if (writer == nullptr) {
        return;
    }
    std::unique_ptr<StreamWriterRecord> record(static_cast<StreamWriterRecord *>(writer->user_object));
    if (record->writer != nullptr) {
        guarded_delete(env, [&] { connection.connection->delete_stream_writer(record->writer); });
    }
}

// Never null once the connection exists, as plugin_create_connection makes both records or fails.
// The table belongs to the connection and ends with it.
QEL_RoutingServiceStreamReaderExt *connection_input_discovery(void *user_object, QEL_RoutingServiceEnvironment *)
{
    return &static_cast<ConnectionRecord *>(user_object)->input_discovery->table;
}

QEL_RoutingServiceStreamReaderExt *connection_output_discovery(void *user_object, QEL_RoutingServiceEnvironment *)
{
    return &static_cast<ConnectionRecord *>(user_object)->output_discovery->table;
}

void connection_update(void *user_object, const QEL_RoutingServiceProperties *properties,
                       QEL_RoutingServiceEnvironment *env)
{
    qel::routing::forward_update(static_cast<ConnectionRecord *>(user_object)->connection, properties, env);
}

// Cleanup for a creation that failed part-way: discovery records not yet made are null, which
// delete accepts. The class connection is not touched and must be handed back to the plug-in
// before.
void free_connection_record(ConnectionRecord *record) noexcept
{
    delete record->input_discovery;
    delete record->output_discovery;
    delete record;
}

// ---- plug-in -------------------------------------------------------------------------------

QEL_RoutingServiceConnectionExt *plugin_create_connection(
        void *user_object, const char *, const char *,
        const QEL_RoutingServiceStreamReaderListenerExt *output_stream_discovery_listener,
        const QEL_RoutingServiceStreamReaderListenerExt *input_stream_discovery_listener,
        QEL_RoutingServiceTypeInfo **, int, const QEL_RoutingServiceProperties *properties,
        QEL_RoutingServiceEnvironment *env)
{
    // Here user_object is the plug-in itself and not a record, as set by
    // make_adapter_plugin_table.
    auto *plugin = static_cast<AdapterPlugin *>(user_object);
    ConnectionRecord *record = nullptr;
    try {
        const PropertySet set = property_set_from_native(properties);
        record = new ConnectionRecord();
        record->plugin = plugin;
        if (input_stream_discovery_listener != nullptr) {
            record->input_listener = *input_stream_discovery_listener;
        }
        if (output_stream_discovery_listener != nullptr) {
            record->output_listener = *output_stream_discovery_listener;
        }
        // The class may keep both listener pointers for the life of the connection, since they
        // point into the heap record and not to the engine's arguments.
        record->connection = plugin->create_connection(&record->input_listener, &record->output_listener, set);
        if (record->connection == nullptr) {
            throw_null_return();
        }
        // The class is asked for its discovery readers once, here; the engine's later requests are
        // answered from the records.
        record->input_discovery = make_discovery_record(record->connection->input_stream_discovery_reader());
        record->output_discovery = make_discovery_record(record->connection->output_stream_discovery_reader());
    } catch (...) {
        if (record != nullptr) {
            if (record->connection != nullptr) {
                // The class connection goes first, while the listeners it was given still exist.
                // The exception that made the creation fail is reported after that, as it is again
                // the current one once the guarded call has returned.
                guarded_delete(env, [&] { plugin->delete_connection(record->connection); });
            }
            free_connection_record(record);
        }
        report_current_exception(env);
        return nullptr;
    }
    auto &table = record->table;
    table.create_session = connection_create_session;
    table.delete_session = connection_delete_session;
    table.create_stream_reader = connection_create_stream_reader;
    table.delete_stream_reader = connection_delete_stream_reader;
    table.create_stream_writer = connection_create_stream_writer;
    table.delete_stream_writer = connection_delete_stream_writer;
    table.get_input_stream_discovery_reader = connection_input_discovery;
    table.get_output_stream_discovery_reader = connection_output_discovery;
    table.update = connection_update;
    table.user_object = record;
    return &table;
}

void plugin_delete_connection(void *user_object, QEL_RoutingServiceConnectionExt *connection,
                              QEL_RoutingServiceEnvironment *env)
{
    if (connection == nullptr) {
        return;
    }
    auto *record = static_cast<ConnectionRecord *>(connection->user_object);
    // The discovery records go before the connection because they point to readers that came from
    // it.
    delete record->input_discovery;
    record->input_discovery = nullptr;
    delete record->output_discovery;
    record->output_discovery = nullptr;
    if (record->connection != nullptr) {
        auto *plugin = static_cast<AdapterPlugin *>(user_object);
        guarded_delete(env, [&] { plugin->delete_connection(record->connection); });
    }
    // Deleted last: the class may still hold pointers to the listeners inside it while its
    // connection is being deleted.
    delete record;
}

void plugin_delete(QEL_RoutingServiceAdapterPluginExt *table, QEL_RoutingServiceEnvironment *env)
{
    if (table == nullptr) {
        return;
    }
    // The plug-in is destroyed before the table because its address is read from the table.
    guarded_void(env, [&] { delete static_cast<AdapterPlugin *>(table->user_object); });
    free_adapter_plugin_table(table);
}

}  // namespace

// Only the plug-in's entries are set here; the tables for connections, sessions, readers and
// writers are filled when those objects are created.
QEL_RoutingServiceAdapterPluginExt *make_adapter_plugin_table(AdapterPlugin *plugin)
{
    auto *table = routing::detail::allocate_plugin_table<QEL_RoutingServiceAdapterPluginExt>(plugin, QEL_ROUTING_SERVICE_ADAPTER_PLUGIN_EXT_INIT_NUMBER,
                                                              "QEL_RoutingServiceAdapterPluginExt");
    table->delete_plugin = plugin_delete;
    table->create_connection = plugin_create_connection;
    table->delete_connection = plugin_delete_connection;
    // Stored as an AdapterPlugin pointer, the very type the entries cast back to; a pointer to a
    // derived class stored through void * could give them a wrong address.
    table->user_object = plugin;
    return table;
}

// Releases only the table's memory, so it suits a table whose plug-in stays with the caller. It
// uses free, so the table must come from the C allocator.
void free_adapter_plugin_table(QEL_RoutingServiceAdapterPluginExt *table) noexcept { free(table); }

}  // namespace detail
}  // namespace adapter
}  // namespace qel::routing
