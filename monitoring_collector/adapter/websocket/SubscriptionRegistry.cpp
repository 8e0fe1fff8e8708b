// The websocket subscription registry: class selectors, the aggregate counts, the connections'
// outboxes and the command that tells the forwarder what all clients want.
#include <algorithm>
#include <utility>

#include "qel/monitoring/collector/Log.hpp"
#include "qel/monitoring/collector/adapters/ObservableTables.hpp"
#include "qel/monitoring/collector/adapters/WebSocketExporter.hpp"
#include "vesk/core/string_util.h"

namespace qel::monitoring::collector::adapters {

namespace {

// Keeps track of which observables the websocket clients want and delivers messages to them. A
// client's selectors are resolved to class ids through one table and matched against that class's
// observables, and each match is counted in an aggregate map shared by all connections. When a
// count leaves or reaches zero the caller learns that the wanted set changed, and a command built
// from the aggregate is sent through the forwarder. The map must be filled from the catalogue
// before counting, because unknown classes and ids are refused. Outgoing text goes through a
// bounded outbox per connection, drained by its own thread, so a slow client does not block the
// others.
struct ClassEntry {
    const char *selector;
    std::uint32_t class_id;
    // A function instead of a pointer to the table, so the singleton behind it is reached when the
    // table is asked for and not while CLASSES is being initialised.
    const std::vector<Observable> *(*table)();
};

// In the order the aggregate map is filled: application, participant, type, topic, subscriber,
// publisher, reader, writer.
const ClassEntry CLASSES[] = {
        {"//applications/*", QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID,
         [] { return &ApplicationObservables::instance().observables; }},
        {"//domain_participants/*", QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID,
         [] { return &ParticipantObservables::instance().observables; }},
        {"//registered_types/*", QEL_MONITORING_TYPE_RESOURCE_CLASS_ID,
         [] { return &TypeObservables::instance().observables; }},
        {"//topics/*", QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID, [] { return &TopicObservables::instance().observables; }},
        {"//subscribers/*", QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID,
         [] { return &SubscriberObservables::instance().observables; }},
        {"//publishers/*", QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID,
         [] { return &PublisherObservables::instance().observables; }},
        {"//data_readers/*", QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID,
         [] { return &ReaderObservables::instance().observables; }},
        {"//data_writers/*", QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID,
         [] { return &WriterObservables::instance().observables; }},
};

// Gives null for an id outside the table; the callers turn that into an empty selector or a null
// observable list.
const ClassEntry *class_entry(std::uint32_t class_id)
{
    for (const ClassEntry &c : CLASSES) {
        if (c.class_id == class_id) {
            return &c;
        }
    }
    return nullptr;
}

void log_error(const char *function, const QELLogMessageTemplate &tmpl, const std::string &text)
{
    QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, function, tmpl, text.c_str());
}

}  // namespace

// ---- class selectors

std::uint32_t ResourceSelectorUtils::resource_selector_to_class_id(const std::string &selector)
{
    for (const ClassEntry &c : CLASSES) {
        if (selector == c.selector) {
            return c.class_id;
        }
    }
    // Zero means "no such class" to resource_selector_is_entity_type and set_subscription_state,
    // so a class added to the table must not have the id 0.
    return 0;
}

bool ResourceSelectorUtils::resource_selector_is_entity_type(const std::string &selector)
{
    return resource_selector_to_class_id(selector) != 0;
}

std::string ResourceSelectorUtils::class_selector(std::uint32_t class_id)
{
    const ClassEntry *c = class_entry(class_id);
    return c != nullptr ? c->selector : "";
}

// The returned pointer refers to the singleton's own vector; the caller does not own it and must
// check for null when the id is unknown.
const std::vector<Observable> *ResourceSelectorUtils::class_observables(std::uint32_t class_id)
{
    const ClassEntry *c = class_entry(class_id);
    return c != nullptr ? c->table() : nullptr;
}

// ---- aggregate counts

void AggregateSubscriptionMap::add_resource(std::uint32_t class_id)
{
    // Adding a class twice is harmless: the existing entry keeps its counts and its place, and
    // that place decides the selector's position in the command.
    if (find(class_id) == nullptr) {
        SubscriptionResource r;
        r.class_id = class_id;
        resources.push_back(std::move(r));
    }
}

void AggregateSubscriptionMap::add_observable(std::uint32_t class_id, std::uint32_t observable_id)
{
    SubscriptionResource *r = find(class_id);
    if (r == nullptr) {
        log_error("add_observable", QEL_LOG_ANY_FAILURE_s, "Resource not found in AggregateSubscriptionMap");
        return;
    }
    // emplace leaves an existing count untouched, and the id is appended to order only when it was
    // new. So order holds each key of counts exactly once, which create_subscription_request
    // relies on when it looks up each id with at().
    if (r->counts.emplace(observable_id, 0).second) {
        r->order.push_back(observable_id);
    }
}

// Returns true only on the step from 0 to 1, when the first client starts to want the observable.
// With counts 0, 1, 2 before three calls, the results are true, false, false. An unknown class or
// id is logged and also gives false, so false does not prove that the count went up.
bool AggregateSubscriptionMap::increment_observable_reference_count(std::uint32_t class_id,
                                                                    std::uint32_t observable_id)
{
    SubscriptionResource *r = find(class_id);
    if (r == nullptr) {
        log_error("increment_observable_reference_count", QEL_LOG_ANY_FAILURE_s,
                  "Resource not found in AggregateSubscriptionMap");
        return false;
    }
    auto found = r->counts.find(observable_id);
    if (found == r->counts.end()) {
        log_error("increment_observable_reference_count", QEL_LOG_ANY_FAILURE_s,
                  "Observable not found in AggregateSubscriptionMap");
        return false;
    }
    // The post-increment compares the old value, so the count is raised whatever the result.
    return found->second++ == 0;
}

// The mirror of the increment: true only on the step from 1 to 0, when the last client lets go.
// From 2 the first call gives false and the second true.
bool AggregateSubscriptionMap::decrement_observable_reference_count(std::uint32_t class_id,
                                                                    std::uint32_t observable_id)
{
    SubscriptionResource *r = find(class_id);
    if (r == nullptr) {
        log_error("decrement_observable_reference_count", QEL_LOG_ANY_FAILURE_s,
                  "Resource not found in AggregateSubscriptionMap");
        return false;
    }
    auto found = r->counts.find(observable_id);
    if (found == r->counts.end()) {
        log_error("decrement_observable_reference_count", QEL_LOG_ANY_FAILURE_s,
                  "Observable not found in AggregateSubscriptionMap");
        return false;
    }
    // A count never goes below zero. A negative one would make a later increment miss its step
    // from 0 to 1, and the new interest would not be reported as a change.
    if (found->second <= 0) {
        found->second = 0;
        log_error("decrement_observable_reference_count", QEL_LOG_ANY_FAILURE_s, "Observable reference count underflow");
        return false;
    }
    return --found->second == 0;
}

std::size_t AggregateSubscriptionMap::get_observable_count(std::uint32_t class_id) const
{
    const SubscriptionResource *r = find(class_id);
    if (r == nullptr) {
        log_error("get_observable_count", QEL_LOG_ANY_FAILURE_s, "Resource not found in AggregateSubscriptionMap");
        return 0;
    }
    // Ids stay in the map after their count falls to zero, so its size is not the answer. Counts
    // of {3: 1, 7: 0, 9: 2} give 2.
    return static_cast<std::size_t>(
            std::count_if(r->counts.begin(), r->counts.end(), [](const auto &e) { return e.second > 0; }));
}

// Unlike get_observable_count, an unknown class is not logged here; it reads as zero, as an
// unknown id does.
std::int32_t AggregateSubscriptionMap::count(std::uint32_t class_id, std::uint32_t observable_id) const
{
    const SubscriptionResource *r = find(class_id);
    if (r == nullptr) {
        return 0;
    }
    auto found = r->counts.find(observable_id);
    return found != r->counts.end() ? found->second : 0;
}

AggregateSubscriptionMap::SubscriptionResource *AggregateSubscriptionMap::find(std::uint32_t class_id)
{
    for (SubscriptionResource &r : resources) {
        if (r.class_id == class_id) {
            return &r;
        }
    }
    return nullptr;
}

const AggregateSubscriptionMap::SubscriptionResource *AggregateSubscriptionMap::find(std::uint32_t class_id) const
{
    // Casting const away is sound because the other overload only searches, and the result becomes
    // const again on return.
    return const_cast<AggregateSubscriptionMap *>(this)->find(class_id);
}

// Registers each known class and observable with a count of zero. It has to run before the first
// subscription, since the increment and decrement refuse ids that are not in the map. Running it
// again adds nothing and resets nothing.
void AggregateSubscriptionMap::fill_from_catalogue()
{
    for (const ClassEntry &c : CLASSES) {
        add_resource(c.class_id);
        for (const Observable &o : *c.table()) {
            add_observable(c.class_id, o.id);
        }
    }
}

// ---- outboxes

ConnectionSender::ConnectionSender(ws::WebSocketConnection &connection, std::size_t max_frames, std::size_t max_bytes,
                                   ByteCount &total)
    : connection_(connection), max_frames_(max_frames), max_bytes_(max_bytes), total_(total)
{
    // Started in the body, not in the initialiser list, so the thread finds the members already
    // constructed. It uses connection_ by reference, so the connection must outlive this sender.
    thread_ = std::thread([this] { run(); });
}

// Stops accepting frames, then waits for the thread. If the connection has not failed, run() still
// sends what is waiting before it ends, so this can block for as long as those sends take.
ConnectionSender::~ConnectionSender()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    drop_waiting();
}

// Expects mutex_ to be held. The shared total is reduced by this outbox's waiting bytes before
// they are zeroed; a frame being sent has already left waiting_bytes_ and is taken off the total
// by run().
void ConnectionSender::drop_waiting()
{
    frames_.clear();
    total_.remove(waiting_bytes_);
    waiting_bytes_ = 0;
}

std::size_t ConnectionSender::waiting_bytes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_bytes_;
}

// Marks the connection as failed and discards its backlog, but leaves the closing to the outbox
// thread, which is woken for it. A caller therefore never waits on the socket here. Only the first
// call has an effect, so the warning is not repeated.
void ConnectionSender::give_up(const char *why)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_.load()) {
            return;
        }
        failed_.store(true);
        drop_waiting();
    }
    wake_.notify_all();
    QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "post", QEL_LOG_ANY_s,
                      (std::string("A websocket client does not read its messages (") + why +
                       "): its connection is closed")
                              .c_str());
}

// Queues a frame without waiting for the socket; true means queued, not sent. A false result means
// the sender is stopping or has failed, which includes failing now because this frame went over a
// bound.
bool ConnectionSender::post(std::string text)
{
    const char *overflow = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_.load() || stopping_) {
            return false;
        }
        // Both bounds apply only when something is already waiting, so an empty outbox takes a
        // single frame of any size. With a byte limit of 100 and 80 waiting, a frame of 20 is
        // queued and one of 21 is an overflow.
        if (!frames_.empty() && frames_.size() >= max_frames_) {
            overflow = "too many messages waiting";
        } else if (!frames_.empty() && waiting_bytes_ + text.size() > max_bytes_) {
            overflow = "too many bytes waiting";
        } else {
            // The size is counted before the move, since text has no dependable size afterwards.
            // The outbox and the process-wide total must grow by the same amount, or later
            // removals would leave the total wrong.
            waiting_bytes_ += text.size();
            total_.add(text.size());
            frames_.push_back(std::move(text));
        }
    }
    // give_up locks mutex_ itself, and that mutex is not recursive, so the overflow is only noted
    // under the lock and handled after it is released.
    if (overflow != nullptr) {
        give_up(overflow);
        return false;
    }
    wake_.notify_all();
    return true;
}

// The outbox thread's loop. Each turn takes one frame under the lock and sends it without the
// lock, so post() stays quick while a send blocks. After a failure it makes one more turn to close
// the connection if that was not done yet, then ends.
void ConnectionSender::run()
{
    bool closed = false;
    for (;;) {
        std::string text;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Testing the condition under the lock means that a frame or stop signalled before the
            // wait began is not missed.
            wake_.wait(lock, [&] { return stopping_ || failed_.load() || !frames_.empty(); });
            if (failed_.load()) {
                drop_waiting();
                // A failure set by give_up arrives here with closed still false, so the thread
                // goes on with an empty text to close the connection. If closing is done, or the
                // sender is being destroyed, there is nothing more to do.
                if (closed || stopping_) {
                    return;
                }
            } else if (frames_.empty()) {
                return;  // stopping with nothing left
            } else {
                text = std::move(frames_.front());
                frames_.pop_front();
                waiting_bytes_ -= text.size();  // in flight: still counted in the total
            }
        }
        // Zero when the turn was entered only to close a failed connection, which makes the
        // removal from the total below harmless.
        const std::size_t in_flight = text.size();
        try {
            // Checked again because give_up may have run on another thread after the lock was
            // released; the frame is then dropped, not sent.
            if (!failed_.load()) {
                connection_.send(rodidave::GenericStringBuffer<1000>(text));
                total_.remove(in_flight);
                continue;
            }
        } catch (const std::exception &e) {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "send", QEL_LOG_ANY_FAILURE_s, e.what());
            failed_.store(true);
        }
        total_.remove(in_flight);
        // A failed or stalled connection is closed once; later frames are dropped.
        closed = true;
        // Errors while closing are swallowed, since an exception leaving the thread's function
        // would terminate the process.
        try {
            connection_.state = ws::CLOSED;
            connection_.close();
        } catch (...) {
        }
    }
}

// ---- registry

ConnectionRegistry::ConnectionRegistry() = default;

ConnectionRegistry::~ConnectionRegistry()
{
    // The connections are moved out under the mutex but destroyed after it is released, because
    // destroying a sender joins its thread and that may wait for a send. The shared byte total is
    // still alive then, as members are destroyed after this body.
    std::unordered_map<ws::WebSocketConnection *, ManagedConnection> gone;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        gone.swap(connections);
    }
}

void ConnectionRegistry::release_monitoring_forwarder(QEL_MonitoringForwarder *forwarder)
{
    // A copy, because a failed exchange overwrites it with the value found. The pointer is cleared
    // only if it still names this forwarder, so releasing an old one does not detach its
    // successor.
    QEL_MonitoringForwarder *expected = forwarder;
    forwarder_.compare_exchange_strong(expected, nullptr);
    // A command reads the forwarder and calls it under the command mutex: taking it here waits for
    // one in flight, so the forwarder is not deleted under it.
    std::lock_guard<std::mutex> lock(command_mutex_);
}

// The pointer leads into the map, so it is valid only while the caller holds the mutex and the
// entry is not erased.
ManagedConnection *ConnectionRegistry::find(ws::WebSocketConnection *connection)
{
    auto found = connections.find(connection);
    return found != connections.end() ? &found->second : nullptr;
}

void ConnectionRegistry::add_connection(ws::WebSocketConnection &connection)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // A second add for the same connection keeps the existing outbox and subscriptions.
    if (connections.count(&connection) != 0) {
        return;
    }
    ManagedConnection managed;
    managed.connection = &connection;
    managed.sender = std::make_unique<ConnectionSender>(connection, max_queued_frames, max_queued_bytes, outbox_bytes);
    connections.emplace(&connection, std::move(managed));
}

// Takes a connection out, releases its counts and, if some observable is no longer wanted by
// anyone, sends the new aggregate. The sender's thread is joined before this returns, so the
// caller must keep the connection alive until then.
void ConnectionRegistry::remove_connection(ws::WebSocketConnection &connection)
{
    ManagedConnection gone;  // its outbox thread is joined after the mutex is released
    bool dropped = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        auto found = connections.find(&connection);
        if (found == connections.end()) {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "remove_connection", QEL_LOG_ANY_s, "Connection not found in Registry");
            return;
        }
        // Done while the entry is still in the map and under the same lock as the erase, so no
        // command can be built from a state where the connection is gone but its counts remain.
        dropped = remove_connection_subscription_references(found->second.resources);
        gone = std::move(found->second);
        connections.erase(found);
    }
    if (dropped) {
        // Called after the mutex is released: the command may wait for acknowledgements, and the
        // command mutex must be taken before the registry's, never the other way round.
        const int result = send_current_subscription_state_command("");
        if (result == 3) {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, "remove_connection", QEL_LOG_ANY_s,
                              "No Resources found while sending current subscription state command after "
                              "removing connection");
        } else if (result != 0) {
            log_error("remove_connection", QEL_LOG_ANY_FAILURE_s,
                      "Failed to send current subscription state command after removing connection");
        }
    }
}

bool ConnectionRegistry::set_registry_subscription_state(ws::WebSocketConnection &connection, bool state)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    ManagedConnection *m = find(&connection);
    if (m == nullptr) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "set_registry_subscription_state", QEL_LOG_ANY_s,
                          "Connection not found in Registry");
        return false;
    }
    m->registry_subscribed = state;
    return true;
}

bool ConnectionRegistry::set_observable_subscription_state(ws::WebSocketConnection &connection, bool state)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    ManagedConnection *m = find(&connection);
    if (m == nullptr) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "set_observable_subscription_state", QEL_LOG_ANY_s,
                          "Connection not found in Registry");
        return false;
    }
    m->observables_subscribed = state;
    return true;
}

// Gives back one count for each id the connection's filters allow, and returns true if some count
// reached zero. The filters are left as they were, so the caller must clear or discard them; a
// second call with the same filters would release the counts twice.
bool ConnectionRegistry::remove_connection_subscription_references(ConnectionResourceMap &resources)
{
    bool dropped = false;
    for (auto &[class_id, filter] : resources.filters) {
        AggregateSubscriptionMap::SubscriptionResource *r = subscriptions.find(class_id);
        if (r == nullptr) {
            continue;
        }
        for (std::uint32_t id : r->order) {
            if (filter.is_allowed(id) && subscriptions.decrement_observable_reference_count(class_id, id)) {
                dropped = true;
            }
        }
    }
    return dropped;
}

// Replaces the connection's whole subscription; it does not add to it. The old counts are released
// first, then each matching observable is counted once. An empty selector list thus unsubscribes
// from everything. changed can be true even when the result is false, because the old counts are
// already released when a selector is rejected.
bool ConnectionRegistry::set_subscription_state(ws::WebSocketConnection &connection,
                                                const std::vector<ObservableSelection> &selectors, bool &changed)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    changed = false;
    ManagedConnection *m = find(&connection);
    if (m == nullptr) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "set_subscription_state", QEL_LOG_ANY_s, "Connection not found in Registry");
        return false;
    }
    // changed reports crossings of zero, not a difference between the old and new sets. If the
    // only client of id 5 asks for id 5 again, the count goes 1, 0, 1 and changed is true.
    changed = remove_connection_subscription_references(m->resources);
    // These ids have just been released, so they are forgotten at once. If they stayed, an early
    // return below would leave them to be released again by the next call.
    for (auto &entry : m->resources.filters) {
        entry.second.allowed.clear();
    }
    // Entries naming one class are merged: their patterns in request order.
    std::vector<std::pair<std::uint32_t, std::vector<std::string>>> merged;
    for (const ObservableSelection &selection : selectors) {
        // All selectors are resolved before anything is counted, so an unknown class is rejected
        // without leaving some of the new counts behind.
        const std::uint32_t class_id = ResourceSelectorUtils::resource_selector_to_class_id(selection.resource_selector);
        if (class_id == 0) {
            log_error("set_subscription_state", QEL_LOG_ANY_FAILURE_s, "Invalid entity type in MetricSelector");
            return false;
        }
        // Merging keeps one count per connection and observable: two entries for the topic class
        // with patterns that both match one observable would otherwise raise its count twice,
        // while the release lowers it once.
        auto at = std::find_if(merged.begin(), merged.end(), [&](const auto &e) { return e.first == class_id; });
        if (at == merged.end()) {
            merged.emplace_back(class_id, selection.patterns);
        } else {
            at->second.insert(at->second.end(), selection.patterns.begin(), selection.patterns.end());
        }
    }
    for (const auto &[class_id, patterns] : merged) {
        const std::vector<Observable> *table = ResourceSelectorUtils::class_observables(class_id);
        if (table == nullptr) {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "set_subscription_state", QEL_LOG_ANY_FAILURE_s,
                              ("Entity observables not found for class_id " + std::to_string(class_id)).c_str());
            return false;
        }
        DDS_UnsignedLongSeq ids = DDS_SEQUENCE_INITIALIZER;
        for (const Observable &o : *table) {
            for (const std::string &pattern : patterns) {
                // A result of 0 means that the pattern matches.
                if (REDAString_fnmatch(pattern.c_str(), o.name.c_str(), 0) == 0) {
                    // Lets send_current_subscription_state_command send commands aimed at a single
                    // application; until some observable has matched, those are skipped.
                    observables_requested = true;
                    if (subscriptions.increment_observable_reference_count(class_id, o.id)) {
                        changed = true;
                    }
                    if (!DDS_UnsignedLongSeq_assertElement(&ids, o.id)) {
                        log_error("set_subscription_state", QEL_LOG_FAILED_TO_SET_TEMPLATE,
                                  "Sequence length and maximum to " +
                                          std::to_string(DDS_UnsignedLongSeq_get_length(&ids) + 1));
                        DDS_UnsignedLongSeq_finalize(&ids);
                        return false;
                    }
                    // One match is enough. An observable named by two patterns must still be
                    // counted once, to balance the single decrement on release.
                    break;
                }
            }
        }
        ObservableFilterManager &filter = m->resources.filters[class_id];
        filter.allowed.clear();
        filter.add_allowed(ids);
        DDS_UnsignedLongSeq_finalize(&ids);
    }
    return true;
}

// Appends the id unless it is already present; true means that it is in the sequence afterwards,
// false that the sequence could not grow. The linear scan and growth by one element suit short
// lists.
bool ConnectionRegistry::DDS_UnsignedLongSeq_assertElement(DDS_UnsignedLongSeq *sequence, std::uint32_t id)
{
    const DDS_Long n = DDS_UnsignedLongSeq_get_length(sequence);
    for (DDS_Long i = 0; i < n; ++i) {
        if (*DDS_UnsignedLongSeq_get_reference(sequence, i) == id) {
            return true;
        }
    }
    if (!DDS_UnsignedLongSeq_ensure_length(sequence, n + 1, n + 1)) {
        return false;
    }
    *DDS_UnsignedLongSeq_get_reference(sequence, n) = id;
    return true;
}

// Turns the aggregate into one selector per class, including classes nobody wants, which get no
// observable ids. The caller must hold the registry's mutex, and must finalize the sequence on
// failure too, since it may be partly filled.
bool ConnectionRegistry::create_subscription_request(DDS_Monitoring_ObservableSelectorSeq &selectors,
                                                     const std::string &application)
{
    const auto n = static_cast<DDS_Long>(subscriptions.resources.size());
    if (!DDS_Monitoring_ObservableSelectorSeq_ensure_length(&selectors, n, n)) {
        log_error("create_subscription_request", QEL_LOG_FAILED_TO_SET_TEMPLATE,
                  "Sequence length and maximum to " + std::to_string(n));
        return false;
    }
    DDS_Long index = 0;
    for (const AggregateSubscriptionMap::SubscriptionResource &r : subscriptions.resources) {
        const std::size_t count = subscriptions.get_observable_count(r.class_id);
        DDS_Monitoring_ObservableSelector *selector = DDS_Monitoring_ObservableSelectorSeq_get_reference(&selectors, index++);
        if (selector == nullptr) {
            log_error("create_subscription_request", QEL_LOG_ANY_FAILURE_s, "Failed to get MetricSelector reference");
            return false;
        }
        std::string selection = ResourceSelectorUtils::class_selector(r.class_id);
        if (!application.empty()) {
            const std::string prefix = "//applications/GUID(" + application + ")";
            selection = r.class_id == QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID ? prefix : prefix + selection;
        }
        // The element owns its string, so the old one is freed before the pointer is replaced;
        // finalizing the sequence frees the copy.
        DDS_String_free(selector->resource_selector);
        selector->resource_selector = DDS_String_dup(selection.c_str());
        if (selector->resource_selector == nullptr) {
            log_error("create_subscription_request", QEL_LOG_FAILED_TO_SET_TEMPLATE, "Resource selector to " + selection);
            return false;
        }
        if (count >= 1) {
            const auto length = static_cast<DDS_Long>(count);
            if (!DDS_UnsignedLongSeq_ensure_length(&selector->observables, length, length)) {
                log_error("create_subscription_request", QEL_LOG_FAILED_TO_SET_TEMPLATE,
                          "Sequence length and maximum to " + std::to_string(length));
                return false;
            }
            DDS_Long k = 0;
            // Uses the same test, a count above zero, as get_observable_count, so exactly as many
            // ids are written as the sequence has room for. With order 3, 7, 9 and counts 1, 0, 2
            // the length is 2 and the entries come from 3 and 9.
            for (std::uint32_t id : r.order) {
                if (r.counts.at(id) > 0) {
                    *DDS_UnsignedLongSeq_get_reference(&selector->observables, k++) =
                            ObservableMapping::instance().at(id).id;
                }
            }
        }
    }
    return true;
}

// An empty application addresses all of them. Returns 0 without sending if there is nothing to
// tell a single application, 2 if the command could not be prepared, and otherwise the code the
// command left in error.
int ConnectionRegistry::send_current_subscription_state_command(const std::string &application)
{
    // Commands are built and sent one at a time, in the order their states were taken, so the
    // applications end with the latest state. The forwarder waits for the applications'
    // acknowledgements (up to its timeout): only the building holds the registry's mutex, so
    // requests, deliveries and closes of other connections go on meanwhile.
    std::lock_guard<std::mutex> order(command_mutex_);
    DDS_Monitoring_MonitoringCommandError error;
    DDS_Monitoring_ObservableSelectorSeq selectors = DDS_SEQUENCE_INITIALIZER;
    QEL_MonitoringForwarder *f = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (!application.empty() && !observables_requested) {
            return 0;
        }
        // Read under the command mutex, which is held until the command returns.
        // release_monitoring_forwarder waits for that mutex, so the pointer stays usable for the
        // call below.
        f = forwarder_.load();
        if (f == nullptr) {
            log_error("send_current_subscription_state_command", QEL_LOG_ANY_FAILURE_s,
                      "Monitoring Forwarder is not initialized.");
            return 2;
        }
        if (!DDS_Monitoring_MonitoringCommandError_initialize(&error)) {
            log_error("send_current_subscription_state_command", QEL_LOG_ANY_FAILURE_s,
                      "Failed to initialize exception sequence");
            return 2;
        }
        if (!create_subscription_request(selectors, application)) {
            log_error("send_current_subscription_state_command", QEL_LOG_ANY_FAILURE_s,
                      "Failed to create subscription request");
            DDS_Monitoring_ObservableSelectorSeq_finalize(&selectors);
            DDS_Monitoring_MonitoringCommandError_finalize(&error);
            return 2;
        }
    }
    command(f, &error, &selectors);
    const int result = error.code;
    DDS_Monitoring_ObservableSelectorSeq_finalize(&selectors);
    DDS_Monitoring_MonitoringCommandError_finalize(&error);
    return result;
}

bool ConnectionRegistry::post(ws::WebSocketConnection &connection, std::string text)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    ManagedConnection *m = find(&connection);
    return m != nullptr && post(*m, std::move(text));
}

// Expects the registry's mutex to be held, as it walks all connections. Returns false if the
// target has failed or is given up here to make room.
bool ConnectionRegistry::post(ManagedConnection &managed, std::string text)
{
    if (managed.sender == nullptr || managed.sender->failed()) {
        return false;
    }
    // Over the process-wide bound: the outbox with the most bytes waiting belongs to the client
    // that reads least; it goes first, until the frame fits or no other outbox has anything
    // waiting (a frame for a client that keeps up is not refused for another's backlog).
    while (!outbox_bytes.fits(text.size())) {
        ConnectionSender *largest = nullptr;
        std::size_t most = 0;
        // Failed senders are skipped, and each round marks one more as failed, so the outer loop
        // ends. Only waiting bytes are compared: a frame being sent counts in the total but cannot
        // be reclaimed by giving up its sender.
        for (auto &entry : connections) {
            ConnectionSender *sender = entry.second.sender.get();
            if (sender == nullptr || sender->failed()) {
                continue;
            }
            const std::size_t waiting = sender->waiting_bytes();
            if (waiting > most) {
                most = waiting;
                largest = sender;
            }
        }
        // What remains in the total is then in flight, so the frame is queued even though the
        // total is over its bound.
        if (largest == nullptr) {
            break;
        }
        largest->give_up("the websocket clients' messages waiting together passed their bound");
        // The target itself had the largest backlog and has just been given up, so the frame has
        // nowhere to go.
        if (largest == managed.sender.get()) {
            return false;
        }
    }
    return managed.sender->post(std::move(text));
}

}  // namespace qel::monitoring::collector::adapters
