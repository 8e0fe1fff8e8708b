// The websocket exporter's event queue, its three delivery workers, the delivery and filtering of
// one event, the stream writer that feeds the queue and the adapter plug-in that owns it all.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "qel/monitoring/collector/Log.hpp"
#include "qel/monitoring/collector/adapters/EventFilters.hpp"
#include "qel/monitoring/collector/adapters/ObservableTables.hpp"
#include "qel/monitoring/collector/adapters/WebSocketExporter.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "vesk/core/heap.h"

namespace qel::monitoring::collector::adapters {

namespace {

void log_error(const char *function, const std::string &text)
{
    QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, function, QEL_LOG_ANY_FAILURE_s, text.c_str());
}

// The application member is read only after the discriminator check, since other classes use a
// different union member. process() relies on the result: for a RESOURCE_EVENT without a registry
// it dereferences resource_update unchecked.
bool is_resource_event(const DDS_Monitoring_Event &event)
{
    if (event.value._d != QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID) {
        return false;
    }
    const DDS_Monitoring_ApplicationEvent &a = event.value._u.application;
    return a.resource_update != nullptr || a.resource_registry != nullptr;
}

// Copies the filtered class record into the result's union member and destroys it.
template <typename T>
void place(DDS_Monitoring_Event &result, T *&filtered, T &member, DDS_Boolean (*copy)(T *, const T *),
           void (*destroy)(T *), std::uint32_t class_id, const char *what)
{
    // The guard takes over the record before anything can throw, so it is destroyed with the
    // matching function after a failed copy as well. Clearing filtered leaves the caller no
    // pointer to the destroyed record.
    std::unique_ptr<T, void (*)(T *)> owned(filtered, destroy);
    filtered = nullptr;
    result.value._d = class_id;
    if (!copy(&member, owned.get())) {
        throw rodidave::ServiceException("filter_event_data", QEL_LOG_FAILED_TO_COPY_TEMPLATE, what);
    }
}

}  // namespace

// ---- filter helpers

namespace detail {

// Always throws, and the helpers below count on that: they use the pointer right after the null
// check without an else. The message joins both names, for example "filtered_event->dds_guid with
// DDS_Monitoring_GUID_t_copy".
void throw_filter_failure(const char *operation, const QELLogMessageTemplate &tmpl, const char *what,
                          const std::string &function)
{
    throw rodidave::ServiceException(operation, tmpl, std::string(what) + " with " + function);
}

void filter_string(const char *operation, char *&out, const char *source, const char *what)
{
    out = DDS_String_dup(source);
    if (out == nullptr) {
        throw_filter_failure(operation, QEL_LOG_FAILED_TO_CREATE_TEMPLATE, what, "DDS_String_dup");
    }
}

// The block comes back uninitialised, so the caller must set its fields before they are read. It
// has to be released with DDS_Heap_free, not with free or delete.
void *filter_allocate(const char *operation, std::size_t size, const char *what, const QELLogMessageTemplate &tmpl)
{
    void *block = DDS_Heap_malloc(size);
    if (block == nullptr) {
        throw_filter_failure(operation, tmpl, what, "DDS_Heap_malloc");
    }
    return block;
}

// out is set before the length and the copy, so when a later step throws it already holds the new
// sequence, and the owner of the record has to release it.
void filter_type_object(const char *operation, DDS_OctetSeq *&out, const DDS_OctetSeq *source, const char *what)
{
    out = DDS_Monitoring_TypeObjectSerializedV1PluginSupport_create_data();
    if (out == nullptr) {
        throw_filter_failure(operation, QEL_LOG_FAILED_TO_CREATE_TEMPLATE, what,
                             "DDS_Monitoring_TypeObjectSerializedV1PluginSupport_create_data");
    }
    const DDS_Long length = DDS_OctetSeq_get_length(source);
    if (!DDS_OctetSeq_ensure_length(out, length, length)) {
        throw rodidave::ServiceException(operation, QEL_LOG_FAILED_TO_SET_TEMPLATE,
                                         std::string(what) + " length and maximum to " + std::to_string(length));
    }
    if (DDS_OctetSeq_copy(out, source) == nullptr) {
        throw_filter_failure(operation, QEL_LOG_FAILED_TO_COPY_TEMPLATE, what, "DDS_UInt8Seq_copy");
    }
}

// A null source is not an error: the GUID is then taken from the resource's user_resource_guid, so
// the filtered record gets a GUID either way.
void filter_guid(const char *operation, DDS_Monitoring_GUID_t *&out, const DDS_Monitoring_GUID_t *source,
                 const service::Resource &resource)
{
    out = DDS_Monitoring_GUID_tPluginSupport_create_data();
    if (out == nullptr) {
        throw_filter_failure(operation, QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "filtered_event->dds_guid",
                             "DDS_Monitoring_GUID_tPluginSupport_create_data");
    }
    const DDS_Monitoring_GUID_t *from = source != nullptr ? source : &resource.user_resource_guid.native();
    if (DDS_Monitoring_GUID_t_copy(out, from) != DDS_BOOLEAN_TRUE) {
        throw_filter_failure(operation, QEL_LOG_FAILED_TO_COPY_TEMPLATE, "filtered_event->dds_guid",
                             "DDS_Monitoring_GUID_t_copy");
    }
}

}  // namespace detail

void EventDeleter::operator()(DDS_Monitoring_Event *event) const
{
    if (event != nullptr) {
        DDS_Monitoring_EventPluginSupport_destroy_data(event);
    }
}

// ---- one event

DDS_Monitoring_Event *WebSocketEvent::filter_event_data(const ConnectionResourceMap &resources,
                                                        const DDS_Monitoring_Event *source)
{
    // Builds a reduced copy of the event for one connection, and the caller owns it. Null means
    // there is nothing to send: the resource is unknown, the connection has no filter for the
    // class, or the class filter returned null. The map lock stays held to the end because
    // resource refers to an entry of the map and the class filters read it.
    std::lock_guard<std::recursive_mutex> map_lock(resource_map->mutex);
    const utils::MonitoringGuid guid(source->resource_guid);
    service::ResourceMap::Entry *entry = resource_map->find_resource(guid);
    if (entry == nullptr) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "filter_event_data", QEL_LOG_ANY_FAILURE_s,
                          ("Resource for GUID " + guid.to_string() + " not found").c_str());
        return nullptr;
    }
    const service::Resource &resource = entry->second;
    const std::uint32_t class_id = source->value._d;
    const service::FilterManager *filter = resources.find(class_id);
    if (filter == nullptr) {
        return nullptr;
    }
    EventPtr result(DDS_Monitoring_EventPluginSupport_create_data());
    if (result == nullptr) {
        throw rodidave::ServiceException("filter_event_data", QEL_LOG_FAILED_TO_CREATE_TEMPLATE,
                                         "filtered_event with DDS_Monitoring_EventPluginSupport_create_data");
    }
    if (!DDS_Monitoring_GUID_t_copy(&result->resource_guid, &source->resource_guid)) {
        throw rodidave::ServiceException("filter_event_data", QEL_LOG_FAILED_TO_COPY_TEMPLATE,
                                         "filtered_event->resource_guid with DDS_Monitoring_GUID_t_copy");
    }
    if (!DDS_Monitoring_EventInfo_copy(&result->info, &source->info)) {
        throw rodidave::ServiceException("filter_event_data", QEL_LOG_FAILED_TO_COPY_TEMPLATE,
                                         "filtered_event->info with DDS_Monitoring_EventInfo_copy");
    }
    const auto &in = source->value._u;
    auto &out = result->value._u;
    // Each known class runs its own filter, and place() then copies the outcome into the matching
    // union member and sets the discriminator. Returning null from a case also frees result. In a
    // new case the filter call, the union member and the copy and destroy functions must all
    // belong to the same type.
    switch (class_id) {
    case QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID: {
        auto *f = filter_application_event_data(*filter, &in.application);
        if (f == nullptr) return nullptr;
        place(*result, f, out.application, &DDS_Monitoring_ApplicationEventPluginSupport_copy_data,
              &DDS_Monitoring_ApplicationEventPluginSupport_destroy_data, class_id,
              "filtered_event->value._u.application with DDS_Monitoring_ApplicationEventPluginSupport_copy_data");
        break;
    }
    case QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID: {
        auto *f = filter_participant_event_data(*filter, resource, &in.domain_participant);
        if (f == nullptr) return nullptr;
        place(*result, f, out.domain_participant, &DDS_Monitoring_ParticipantEventPluginSupport_copy_data,
              &DDS_Monitoring_ParticipantEventPluginSupport_destroy_data, class_id,
              "filtered_event->value._u.domain_participant with DDS_Monitoring_ParticipantEventPluginSupport_copy_data");
        break;
    }
    case QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID: {
        auto *f = filter_topic_event_data(*filter, resource, &in.topic);
        if (f == nullptr) return nullptr;
        place(*result, f, out.topic, &DDS_Monitoring_TopicEventPluginSupport_copy_data,
              &DDS_Monitoring_TopicEventPluginSupport_destroy_data, class_id,
              "filtered_event->value._u.topic with DDS_Monitoring_TopicEventPluginSupport_copy_data");
        break;
    }
    case QEL_MONITORING_TYPE_RESOURCE_CLASS_ID: {
        auto *f = filter_type_event_data(*filter, &in.type);
        if (f == nullptr) return nullptr;
        place(*result, f, out.type, &DDS_Monitoring_RegisteredTypeEventPluginSupport_copy_data,
              &DDS_Monitoring_RegisteredTypeEventPluginSupport_destroy_data, class_id,
              "filtered_event->value._u.type with DDS_Monitoring_RegisteredTypeEventPluginSupport_copy_data");
        break;
    }
    case QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID: {
        auto *f = filter_subscriber_event_data(*filter, resource, &in.subscriber);
        if (f == nullptr) return nullptr;
        place(*result, f, out.subscriber, &DDS_Monitoring_SubscriberEventPluginSupport_copy_data,
              &DDS_Monitoring_SubscriberEventPluginSupport_destroy_data, class_id,
              "filtered_event->value._u.subscriber with DDS_Monitoring_SubscriberEventPluginSupport_copy_data");
        break;
    }
    case QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID: {
        auto *f = filter_publisher_event_data(*filter, resource, &in.publisher);
        if (f == nullptr) return nullptr;
        place(*result, f, out.publisher, &DDS_Monitoring_PublisherEventPluginSupport_copy_data,
              &DDS_Monitoring_PublisherEventPluginSupport_destroy_data, class_id,
              "filtered_event->value._u.publisher with DDS_Monitoring_PublisherEventPluginSupport_copy_data");
        break;
    }
    case QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID: {
        auto *f = filter_reader_event_data(*filter, resource, &in.data_reader);
        if (f == nullptr) return nullptr;
        place(*result, f, out.data_reader, &DDS_Monitoring_DataReaderEventPluginSupport_copy_data,
              &DDS_Monitoring_DataReaderEventPluginSupport_destroy_data, class_id,
              "filtered_event->value._u.data_reader with DDS_Monitoring_DataReaderEventPluginSupport_copy_data");
        break;
    }
    case QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID: {
        auto *f = filter_writer_event_data(*filter, resource, &in.data_writer);
        if (f == nullptr) return nullptr;
        place(*result, f, out.data_writer, &DDS_Monitoring_DataWriterEventPluginSupport_copy_data,
              &DDS_Monitoring_DataWriterEventPluginSupport_destroy_data, class_id,
              "filtered_event->value._u.data_writer with DDS_Monitoring_DataWriterEventPluginSupport_copy_data");
        break;
    }
    default:
        throw rodidave::ServiceException(
                "filter_event_data", QEL_LOG_ANY_FAILURE_s,
                "Found incorrect observable resource entity typeExpected values(QEL_MONITORING_APPLICATION_RESOURCE_"
                "CLASS_ID,QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID,QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID,"
                "QEL_MONITORING_TYPE_RESOURCE_CLASS_ID,QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID,QEL_MONITORING_"
                "PUBLISHER_RESOURCE_CLASS_ID,QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID,QEL_MONITORING_DATA_WRITER_"
                "RESOURCE_CLASS_ID)");
    }
    return result.release();
}

// Delivers one event to the connections. A RESOURCE_EVENT is turned into text once, and the same
// text goes to each connection subscribed to the registry. An observable event is filtered by each
// connection's own selection, so its text is built anew every time. The worker calls this without
// the handler's mutex, so add_event is not held up by a slow delivery.
void WebSocketEvent::process()
{
    if (kind == WebSocketEventKind::RESOURCE_EVENT && event->value._u.application.resource_registry != nullptr) {
        // Before the registry's mutex is taken: the command waits for the application's
        // acknowledgement.
        const std::string owner = utils::MonitoringGuid(event->info.application_guid).to_string();
        const int result = connection_registry->send_current_subscription_state_command(owner);
        // Neither outcome stops the delivery: the registry snapshot below is sent even if the
        // command failed.
        if (result == 3) {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, "process", QEL_LOG_ANY_s,
                              "No Resources found while sending current subscription state command after "
                              "receiving resource registry");
        } else if (result != 0) {
            log_error("process", "Failed to send current subscription state command after receiving resource registry");
        }
    }
    std::lock_guard<std::recursive_mutex> lock(connection_registry->mutex);
    if (kind == WebSocketEventKind::RESOURCE_EVENT) {
        Json message;
        const DDS_Monitoring_ApplicationEvent &application = event->value._u.application;
        if (application.resource_registry != nullptr) {
            json_utils->create_resource_registry_response(message, ResponseKind::RESOURCE_REGISTRY_SNAPSHOT_RESPONSE, 0,
                                                          *application.resource_registry);
        } else {
            JsonMsgUtils::create_response_header(message, ResponseKind::RESOURCE_UPDATE_RESPONSE, 0);
            message["return_code"] = "OK";
            Json body;
            json_utils->resource_update_to_json(body, *application.resource_update);
            message["body"] = std::move(body);
        }
        const std::string text = JsonMsgUtils::dump(message);
        for (auto &[connection, managed] : connection_registry->connections) {
            if (managed.registry_subscribed) {
                connection_registry->post(managed, text);
            }
        }
        return;
    }
    for (auto &[connection, managed] : connection_registry->connections) {
        if (!managed.observables_subscribed || managed.sender == nullptr) {
            continue;
        }
        // The connection registry's mutex is held here and filter_event_data adds the resource
        // map's. Code that needs both must take them in this order.
        EventPtr filtered(filter_event_data(managed.resources, event.get()));
        if (filtered == nullptr) {
            continue;
        }
        // The destructor finalizes the sequence on each way out of the iteration, the continue
        // branches included. A failure there is only logged, because an exception leaving a
        // destructor would end the program.
        struct Sequence {
            DDS_Monitoring_EventSeq value = DDS_SEQUENCE_INITIALIZER;
            ~Sequence()
            {
                if (!DDS_Monitoring_EventSeq_finalize(&value)) {
                    log_error("process", "Failed to finalize event sequence");
                }
            }
        } events;
        if (!DDS_Monitoring_EventSeq_ensure_length(&events.value, 1, 1)) {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "process", QEL_LOG_FAILED_TO_SET_TEMPLATE,
                              "DDS_Monitoring_EventSeq length and maximum to 1");
            continue;
        }
        if (!DDS_Monitoring_Event_copy(DDS_Monitoring_EventSeq_get_reference(&events.value, 0), filtered.get())) {
            log_error("process", "Failed to copy filtered event to event sequence");
            continue;
        }
        Json message;
        json_utils->create_observable_set_subscription_state_response(message, 0, events.value);
        connection_registry->post(managed, JsonMsgUtils::dump(message));
    }
}

// ---- workers

WebSocketEventWorker::WebSocketEventWorker(WebSocketEventHandler &handler, std::uint64_t index)
    : handler(handler), job(std::make_unique<WebSocketJob>()), index(index)
{
}

// Polls for work: a pass finishes at most one job, then pauses for up to 100 ms. The stop flag is
// read between passes, so stop() waits until the running pass has handled its events or met one
// the gate holds back. With 5 events and the third held, next_event stays at 2 and the next pass
// begins with that same event, which keeps the order within the application.
void WebSocketEventWorker::asynchronous_export_event()
{
    while (!stop.load()) {
        // The job is this thread's once `done` reads false: the handler filled it before clearing
        // `done` and touches it again only after this thread set `done` (under the handler's
        // mutex). No lock is held while events are delivered.
        if (!job->done.load()) {
            while (job->next_event < job->event_count) {
                WebSocketEvent &event = job->application->processing_buffer->at(job->next_event);
                if (!handler.gate_passes(event)) {
                    break;  // tried again on the next pass
                }
                // A delivery that fails costs that event only: the worker goes on.
                try {
                    event.process();
                } catch (const std::exception &e) {
                    log_error("asynchronous_export_event", std::string("event dropped: ") + e.what());
                } catch (...) {
                    log_error("asynchronous_export_event", "event dropped: unexpected exception");
                }
                ++job->next_event;
            }
            // Only a job that has been worked through is given back. process_worker_action may
            // refill this same job for another application before it returns, and the next pass
            // then finds done false again.
            if (job->next_event >= job->event_count && !job->done.load()) {
                handler.process_worker_action(index, *job);
            }
        }
        std::unique_lock<std::mutex> pause_lock(pause_mutex);
        pause.wait_for(pause_lock, std::chrono::milliseconds(100), [&] { return stop.load(); });
    }
}

// ---- the queue

WebSocketEventHandler::WebSocketEventHandler(service::ResourceMap *resource_map, ConnectionRegistry *connection_registry,
                                             JsonMsgUtils *json_utils, std::size_t max_queued_events,
                                             std::size_t max_application_bytes, std::size_t max_queued_bytes)
    : queued_bytes(max_queued_bytes),
      resource_map(resource_map),
      connection_registry(connection_registry),
      json_utils(json_utils),
      max_queued_events(max_queued_events),
      max_application_bytes(max_application_bytes)
{
    // All workers exist before the first thread starts, so no thread can see the vector grow. Each
    // one begins as idle and only polls until add_event gives it a job.
    for (std::uint64_t i = 0; i < WORKER_COUNT; ++i) {
        workers.push_back(std::make_unique<WebSocketEventWorker>(*this, i));
    }
    for (auto &worker : workers) {
        WebSocketEventWorker *w = worker.get();
        w->thread = std::thread([w] { w->asynchronous_export_event(); });
        idle_workers.push_back(w->index);
    }
}

WebSocketEventHandler::~WebSocketEventHandler() { stop(); }

// May run more than once: the adapter's destructor calls it, and this class's destructor calls it
// again when the threads are no longer joinable. All threads are signalled before the first join,
// so they wind down side by side. Events left in the buffers stay undelivered.
void WebSocketEventHandler::stop()
{
    for (auto &worker : workers) {
        {
            // The flag is set under pause_mutex; otherwise a worker that had just found it false
            // but was not yet waiting would miss the notification and sleep out its 100 ms.
            std::lock_guard<std::mutex> lock(worker->pause_mutex);
            worker->stop.store(true);
        }
        worker->pause.notify_all();
    }
    for (auto &worker : workers) {
        if (worker->thread.joinable()) {
            worker->thread.join();
        }
        worker->job->application = nullptr;
    }
}

// The caller holds the mutex and has made sure that the active buffer has events. Between jobs
// only that buffer can be filled, since process_worker_action clears the other, so picking the
// non-empty one picks the right one. If the events are in buffers[1], the worker gets buffers[1]
// and add_event then writes to buffers[0]. This is what lets the worker read its buffer without
// the mutex.
void WebSocketEventHandler::start_job(std::uint64_t index, WebSocketApplicationInfo &application)
{
    application.processing_buffer = !application.buffers[0].empty() ? &application.buffers[0] : &application.buffers[1];
    application.active_buffer =
            application.processing_buffer == &application.buffers[0] ? &application.buffers[1] : &application.buffers[0];
    // The worker is idle (its `done` is set): the job is filled here and handed over by clearing
    // `done`, which the worker reads before it reads the job.
    WebSocketJob &job = *workers[index]->job;
    job.event_count = application.processing_buffer->size();
    job.next_event = 0;
    job.application = &application;
    job.done.store(false);
    application.in_process = true;
    application.active_bytes = 0;  // the buffer that becomes active was emptied by the last job
    // Losses are counted in add_event and reported when a job starts, so a flood of events gives
    // one line instead of one for each dropped event.
    if (application.dropped > 0) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "add_event", QEL_LOG_ANY_s,
                          ("Websocket event queue of application " + application.guid.to_string() + " full: dropped " +
                           std::to_string(application.dropped) + " oldest events")
                                  .c_str());
        application.dropped = 0;
    }
}

// Takes ownership of event at once, so an early return frees it. The event goes into the active
// buffer of the application's record, which is created on first use. If a worker is idle and the
// application has no running job, a job starts right here; otherwise the application waits in
// pending_applications for process_worker_action.
void WebSocketEventHandler::add_event(utils::MonitoringGuid guid, WebSocketEventKind kind, DDS_Monitoring_Event *event)
{
    EventPtr owned(event);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto found = applications.find(guid);
    if (found == applications.end()) {
        found = applications.try_emplace(guid, guid).first;
    }
    WebSocketApplicationInfo &application = found->second;
    DDS_UnsignedLong serialized = 0;
    // With a null buffer the call only reports the size needed. If it fails, the event is still
    // queued, but charged only for the structure and its marks.
    if (!DDS_Monitoring_EventPlugin_serialize_to_cdr_buffer(nullptr, &serialized, owned.get())) {
        serialized = 0;
    }
    const std::size_t bytes = serialized + sizeof(WebSocketEvent) + snapshot_marks.size() * sizeof(SnapshotMark);
    auto drop_oldest = [&] {
        // The amount is read from the front event, so it must be subtracted before pop_front
        // destroys that event.
        application.active_bytes -= application.active_buffer->front().charge.bytes();
        application.active_buffer->pop_front();
        ++application.dropped;
    };
    // Old events make way until count, application bytes and shared bytes all fit, or the buffer
    // is empty. With a limit of 3 events and 3 waiting, one is dropped and the new event becomes
    // the third. Since the loop ends on an empty buffer, a single event above
    // max_application_bytes is still accepted. The processing buffer is left alone because a
    // worker may be reading it.
    while (!application.active_buffer->empty() &&
           (application.active_buffer->size() >= max_queued_events ||
            application.active_bytes + bytes > max_application_bytes || !queued_bytes.fits(bytes))) {
        drop_oldest();
    }
    // When used() is 0 the event is queued even if it exceeds the bound on its own; otherwise it
    // could never get through.
    if (!queued_bytes.fits(bytes) && queued_bytes.used() > 0) {
        // The other applications' events hold the bound: this one waits for none of them.
        ++application.dropped;
        return;
    }
    WebSocketEvent queued;
    queued.charge = ByteCharge(queued_bytes, bytes);
    application.active_bytes += bytes;
    queued.event = std::move(owned);
    queued.kind = kind;
    queued.resource_map = resource_map;
    queued.connection_registry = connection_registry;
    queued.json_utils = json_utils;
    // The event takes a copy of the marks open at this moment. gate_passes looks only at these, so
    // a snapshot begun after the event was queued does not hold it back.
    queued.snapshot_marks = snapshot_marks;
    application.active_buffer->push_back(std::move(queued));
    if (!idle_workers.empty() && !application.in_process) {
        const std::uint64_t index = idle_workers.front();
        if (!workers[index]->job->done.load()) {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "add_event", QEL_LOG_FAILED_TO_GET_TEMPLATE,
                              "WebSocketEventWorker is still processing a job");
        } else {
            start_job(index, application);
            idle_workers.erase(idle_workers.begin());
            // queued mirrors membership in pending_applications. Without the removal, a worker
            // would later find the application in the list although its events are already in a
            // job.
            if (application.queued) {
                pending_applications.erase(
                        std::remove(pending_applications.begin(), pending_applications.end(), guid),
                        pending_applications.end());
                application.queued = false;
            }
            return;
        }
    }
    // Reached when no worker could be given the job or the application already has one running.
    // The flag keeps the application in the list only once: 10 events arriving during a job give
    // one entry, and the next job takes all that are still in the active buffer.
    if (!application.queued) {
        pending_applications.push_back(guid);
        application.queued = true;
    }
}

void WebSocketEventHandler::add_snapshot_mark(ws::WebSocketConnection *connection, WebSocketSnapshotKind kind)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The serial tells marks of the same connection apart. If the mark with serial 7 ends and the
    // connection starts another with serial 8, events that copied 7 no longer wait for it.
    snapshot_marks.push_back(SnapshotMark{connection, kind, next_serial_++});
}

void WebSocketEventHandler::remove_snapshot_mark(ws::WebSocketConnection *connection)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Matches by connection alone, whatever the kind, and removes one mark: the oldest, because
    // marks are appended in order.
    auto found = std::find_if(snapshot_marks.begin(), snapshot_marks.end(),
                              [&](const SnapshotMark &m) { return m.connection == connection; });
    if (found != snapshot_marks.end()) {
        snapshot_marks.erase(found);
    }
}

void WebSocketEventHandler::remove_app(const utils::MonitoringGuid &guid)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto found = applications.find(guid);
    if (found == applications.end()) {
        return;
    }
    // Only a flag is set, since a worker may be reading the record's processing buffer.
    // process_worker_action erases the record when a job ends with no further events waiting.
    found->second.removed = true;
}

// Decides whether the event may be delivered now. It is held back as long as one of its copied
// marks is still open, the mark's connection still exists and that connection lacks the
// subscription the mark waits for. An event queued while no snapshot was open passes without
// taking a lock.
bool WebSocketEventHandler::gate_passes(const WebSocketEvent &event)
{
    if (event.snapshot_marks.empty()) {
        return true;
    }
    // The registry's mutex comes first and the handler's second. Code that needs both must keep
    // this order, or two threads could block each other.
    std::lock_guard<std::recursive_mutex> registry_lock(connection_registry->mutex);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (const SnapshotMark &mark : event.snapshot_marks) {
        ManagedConnection *managed = connection_registry->find(mark.connection);
        if (managed == nullptr) {
            continue;  // the connection has left: its mark goes with it
        }
        const bool current = std::any_of(snapshot_marks.begin(), snapshot_marks.end(),
                                         [&](const SnapshotMark &m) { return m.serial == mark.serial; });
        if (!current) {
            continue;  // that snapshot has ended (sent or failed)
        }
        // A registry mark waits for the registry subscription. Any other mark waits for the
        // observables subscription but lets resource events through, as process() sends those by
        // registry_subscribed alone.
        const bool satisfied = mark.kind == WebSocketSnapshotKind::REGISTRY_SNAPSHOT
                                       ? managed->registry_subscribed
                                       : managed->observables_subscribed || event.kind == WebSocketEventKind::RESOURCE_EVENT;
        if (!satisfied) {
            // Counts refused attempts, not events: one event held over three passes adds 3.
            ++held_events;
            return false;
        }
    }
    return true;
}

// Called by a worker that is through with its job, to close that job and look for the next.
// Clearing processing_buffer restores the state start_job relies on, with at most one buffer
// filled. Waiting applications are tried in order of arrival. If a job starts, the worker stays
// out of idle_workers; otherwise its index goes back there.
void WebSocketEventHandler::process_worker_action(const std::uint64_t &index, WebSocketJob &job)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    WebSocketApplicationInfo *finished = job.application;
    if (finished != nullptr) {
        finished->in_process = false;
        finished->processing_buffer->clear();
        // A removed application that still has events in the active buffer is kept, and goes after
        // the job that handles the last of them.
        if (finished->removed && finished->active_buffer->empty()) {
            // This is a copy because finished points into the record that the erase destroys.
            const utils::MonitoringGuid guid = finished->guid;
            pending_applications.erase(std::remove(pending_applications.begin(), pending_applications.end(), guid),
                                       pending_applications.end());
            applications.erase(guid);
        }
    }
    job.application = nullptr;
    job.done.store(true);
    while (!pending_applications.empty()) {
        const utils::MonitoringGuid head = pending_applications.front();
        auto found = applications.find(head);
        if (found == applications.end()) {
            log_error("process_worker_action", "Application info not found  during the end of an event worker job");
            pending_applications.erase(pending_applications.begin());
            continue;
        }
        WebSocketApplicationInfo &next = found->second;
        // The worker serving this application is still busy. The entry stays at the head, so that
        // worker can find it when its job ends.
        if (next.in_process) {
            break;
        }
        pending_applications.erase(pending_applications.begin());
        next.queued = false;
        if (next.active_buffer->empty()) {
            break;
        }
        start_job(index, next);
        return;
    }
    idle_workers.push_back(index);
}

// ---- stream writer, connection and adapter

int WebSocketEventStreamWriter::write(const std::vector<const void *> &samples, const std::vector<const void *> &)
{
    // Each sample is deep-copied because delivery happens later on a worker thread, when the
    // caller's sample may be gone. A null entry is skipped, and the second vector is not used.
    for (const void *pointer : samples) {
        const auto *sample = static_cast<const DDS_Monitoring_Event *>(pointer);
        if (sample == nullptr) {
            continue;
        }
        const bool application = sample->value._d == QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID;
        const DDS_Monitoring_ResourceUpdate *update = application ? sample->value._u.application.resource_update : nullptr;
        if (update != nullptr && update->kind == 2) {
            continue;  // a change of metric selection: not for the websocket clients
        }
        EventPtr copy(DDS_Monitoring_EventPluginSupport_create_data());
        if (copy == nullptr) {
            throw rodidave::ServiceException("write", QEL_LOG_ANY_FAILURE_s,
                                             "Call to DDS_Monitoring_EventPluginSupport_create_data failed");
        }
        if (!DDS_Monitoring_EventPluginSupport_copy_data(copy.get(), sample)) {
            throw rodidave::ServiceException("write", QEL_LOG_ANY_FAILURE_s,
                                             "Call to DDS_Monitoring_EventPluginSupport_copy_data failed");
        }
        const WebSocketEventKind kind =
                is_resource_event(*sample) ? WebSocketEventKind::RESOURCE_EVENT : WebSocketEventKind::OBSERVABLE_EVENT;
        const utils::MonitoringGuid guid(sample->resource_guid);
        // A deletion counts as the application's own only if the sample carries the deleted GUID
        // or the default one. If a sample under GUID A reports the deletion of B, nothing is
        // removed here and the event goes to its owner's queue.
        const bool application_gone =
                update != nullptr && update->kind == 1 &&
                (guid == utils::MonitoringGuid::DEFAULT_GUID || utils::MonitoringGuid(update->deletion.guid) == guid);
        if (application_gone) {
            // The application's deletion (sent under its own GUID, or under none): its event
            // queue goes once this last event was handled.
            const utils::MonitoringGuid gone(update->deletion.guid);
            // add_event has to come first: it creates the record if there is none, whereas
            // remove_app does nothing for an unknown GUID.
            event_handler->add_event(gone, kind, copy.release());
            event_handler->remove_app(gone);
        } else {
            // Queued per owning application (its record goes when the application does); an
            // event without an owner is queued under its resource.
            const utils::MonitoringGuid owner(sample->info.application_guid);
            // Events of one owner share a queue and so keep their order, while different
            // applications can be served by different workers at the same time.
            event_handler->add_event(owner == utils::MonitoringGuid::DEFAULT_GUID ? guid : owner, kind,
                                     copy.release());
        }
    }
    return 0;
}

qel::routing::adapter::StreamWriter *WebSocketConnection::create_stream_writer(qel::routing::adapter::Session *,
                                                                              const qel::routing::StreamInfo &info,
                                                                              const qel::routing::PropertySet &)
{
    const std::string stream = info.stream_name() != nullptr ? info.stream_name() : "";
    if (stream != "DCPSEventStatusMonitoring") {
        throw rodidave::ServiceException(
                "create_stream_writer", QEL_LOG_ANY_FAILURE_s,
                ("Unsupported topic for create_stream_reader() operation; topic name = " + stream).c_str());
    }
    stream_writer = new WebSocketEventStreamWriter(event_handler, resource_map);
    return stream_writer;
}

void WebSocketConnection::delete_stream_writer(qel::routing::adapter::StreamWriter *writer)
{
    if (writer == stream_writer) {
        stream_writer = nullptr;
    }
    delete writer;
}

WebSocketAdapter::WebSocketAdapter(const config::WebSocketExporterProperty &settings, service::ResourceMap &resource_map)
    : property_(settings),
      resource_map_(&resource_map),
      connection_registry_(),
      event_handler_(&resource_map, &connection_registry_, &json_utils_),
      websocket_handler_(&connection_registry_, &json_utils_, &event_handler_, &resource_map),
      civet_handler_(websocket_handler_)
{
    // The workers of event_handler_ are already running here, but they use json_utils_ and the
    // registry only once they have been given a job.
    json_utils_.fill_pool(DYNAMIC_DATA_POOL_SIZE);
    connection_registry_.subscriptions.fill_from_catalogue();
}

// The workers use the registry and json_utils_, so they must be joined while these members still
// exist.
WebSocketAdapter::~WebSocketAdapter() { event_handler_.stop(); }

const std::string &WebSocketAdapter::plugin_name()
{
    static const std::string name = "qel.monitoring.collector.WebSocketAdapter";
    return name;
}

qel::routing::adapter::Connection *WebSocketAdapter::create_connection(qel::routing::adapter::StreamReaderListener *,
                                                                       qel::routing::adapter::StreamReaderListener *,
                                                                       const qel::routing::PropertySet &)
{
    // The connection passes the handler's address on to its stream writer, so both have to be gone
    // before the adapter is destroyed.
    connection_ = new WebSocketConnection(&property_, &event_handler_, resource_map_);
    return connection_;
}

void WebSocketAdapter::delete_connection(qel::routing::adapter::Connection *connection)
{
    // Clears the kept pointer if it refers to this connection, so that it does not dangle after
    // the delete.
    if (connection == connection_) {
        connection_ = nullptr;
    }
    delete connection;
}

}  // namespace qel::monitoring::collector::adapters
