/*
 * Turns the monitoring event samples of a route into updates of the resource map and passes the
 * accepted ones on to the route's outputs. on_data_available takes the samples of input 0,
 * note_instance remembers which application stands behind a DDS instance, and process_sample picks
 * the MonitoringEventParser method that applies the event. When an instance stops being alive,
 * instance_gone builds the deletion event that the application did not send, so that the map and
 * the outputs learn of it too. Meanwhile a thread owned by the processor retries unready resources
 * at intervals, under the resource map's mutex.
 */
#include "qel/monitoring/collector/processors/EventProcessor.hpp"

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "qel/monitoring/collector/Log.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/monitoring/collector/adapters/MonitoringEventParser.hpp"
#include "RouteSamples.hpp"
#include "vesk/core/osapi.h"
#include "vesk/dds/infrastructure.h"
#include "vesk/monitoring/monitoring.h"

namespace qel::monitoring::collector::processors {

using adapters::MonitoringEventParser;
using qel::routing::processor::Route;

std::string control_url(const std::string &configured_hostname, const std::string &port)
{
    if (port.empty()) {
        return std::string();
    }
    std::string hostname = configured_hostname;
    if (hostname.empty()) {
        // Without a configured name, the name of the host the collector runs on.
        char name[256] = {};
        if (QELOsapiHost_getHostName(name, sizeof name)) {
            hostname = name;
        }
    }
    if (port.back() == 's') {
        return "https://" + hostname + ":" + port.substr(0, port.size() - 1);
    }
    return "http://" + hostname + ":" + port;
}

EventProcessor::EventProcessor(service::TypeMap &type_map, service::ResourceMap &resource_map, std::string url,
                               bool websocket, std::chrono::milliseconds pass_interval)
    : type_map_(type_map),
      resource_map_(resource_map),
      control_url_(std::move(url)),
      websocket_(websocket),
      pass_interval_(pass_interval)
{
    thread_ = std::thread([this] { asynchronous_unready_resources(); });
}

EventProcessor::~EventProcessor()
{
    {
        // The flag changes under wake_mutex_ so that it cannot slip in between the thread's check
        // of the predicate and its going to sleep. The notification would then be lost and join
        // could last a whole pass interval.
        std::lock_guard<std::mutex> lock(wake_mutex_);
        stop_.store(true);
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        // Waits for a running pass to finish, so the destructor must not be called with
        // resource_map_.mutex held: the pass may be waiting for it.
        thread_.join();
    }
}

void EventProcessor::asynchronous_unready_resources()
{
    while (!stop_.load()) {
        // A failing pass must not end the thread: the resources still queued are retried at the
        // next pass.
        bool failed = false;
        try {
            // The lock ends with the try block, so the map is free for event processing while the
            // thread sleeps, and it is released when a pass throws as well.
            std::lock_guard<std::recursive_mutex> lock(resource_map_.mutex);
            resource_map_.process_unready_resources();
        } catch (const std::exception &e) {
            failed = true;
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "asynchronous_unready_resources", QEL_LOG_ANY_FAILURE_s,
                              e.what());
        } catch (...) {
            failed = true;
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "asynchronous_unready_resources",
                              QEL_LOG_UNEXPECTED_EXCEPTION);
        }
        // The pass is counted before its failure: the failed passes never outnumber the passes.
        passes_.fetch_add(1);
        if (failed) {
            failed_passes_.fetch_add(1);
        }
        std::unique_lock<std::mutex> lock(wake_mutex_);
        wake_.wait_for(lock, pass_interval_, [this] { return stop_.load(); });
    }
}

// The discriminator _d says which member of the value is set, so a case reads just its own one.
// False, from the parser or for an unknown class, makes on_data_available keep the sample from the
// outputs.
bool EventProcessor::process_sample(const DDS_Monitoring_Event &sample)
{
    const utils::MonitoringGuid guid(sample.resource_guid);
    const DDS_Monitoring_EventValue &value = sample.value;
    switch (value._d) {
    case QEL_MONITORING_TYPE_RESOURCE_CLASS_ID:
        return MonitoringEventParser::type_metric(resource_map_, guid, type_map_, value._u.type, websocket_);
    case QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID:
        return MonitoringEventParser::topic_metric(resource_map_, guid, value._u.topic, sample.snapshot, websocket_);
    case QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID:
        return MonitoringEventParser::writer_metric(resource_map_, guid, value._u.data_writer, sample.snapshot,
                                                    websocket_);
    case QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID:
        return MonitoringEventParser::reader_metric(resource_map_, guid, value._u.data_reader, sample.snapshot,
                                                    websocket_);
    case QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID:
        return MonitoringEventParser::participant_metric(resource_map_, guid, value._u.domain_participant,
                                                         sample.snapshot, websocket_);
    case QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID:
        return MonitoringEventParser::publisher_metric(resource_map_, guid, value._u.publisher, websocket_);
    case QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID:
        return MonitoringEventParser::subscriber_metric(resource_map_, guid, value._u.subscriber, websocket_);
    case QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID: {
        const DDS_Monitoring_ApplicationEvent &application = value._u.application;
        // An application event can carry an update, a registry or plain metrics. The pointers are
        // tested in this order, so an update wins if both are set, and metrics are the case where
        // both are null.
        if (application.resource_update != nullptr) {
            return MonitoringEventParser::resource_update(resource_map_, *application.resource_update, websocket_);
        }
        if (application.resource_registry != nullptr) {
            return MonitoringEventParser::resource_registry(resource_map_, *application.resource_registry,
                                                            websocket_);
        }
        return MonitoringEventParser::application_metric(resource_map_, guid, application, control_url_,
                                                         sample.snapshot, websocket_);
    }
    default:
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "process_sample", QEL_LOG_FAILED_TO_FIND_TEMPLATE, detail::UNEXPECTED_CLASS);
        return false;
    }
}

// The key bytes are read as two 64-bit words, by memcpy because the array need not be aligned for
// such access. Without the multiplication, keys with two equal halves would all hash to 0.
std::size_t EventProcessor::HandleHash::operator()(const DDS_InstanceHandle_t &h) const
{
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, h.keyHash.value, sizeof a);
    std::memcpy(&b, h.keyHash.value + sizeof a, sizeof b);
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ULL));
}

bool EventProcessor::HandleEqual::operator()(const DDS_InstanceHandle_t &a, const DDS_InstanceHandle_t &b) const
{
    return DDS_InstanceHandle_equals(&a, &b) != DDS_BOOLEAN_FALSE;
}

// Keeps instances_ as the link from an instance handle to the application's GUID. instance_gone
// needs it because a notice without valid data is looked up by its handle alone.
void EventProcessor::note_instance(const DDS_InstanceHandle_t &handle, const DDS_Monitoring_Event &sample)
{
    if (sample.value._d != QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID || DDS_InstanceHandle_is_nil(&handle)) {
        return;
    }
    const utils::MonitoringGuid guid(sample.resource_guid);
    const DDS_Monitoring_ResourceUpdate *update = sample.value._u.application.resource_update;
    // The GUIDs are compared because a deletion may concern another resource than the application
    // itself; such an event leaves it running and must keep the entry.
    if (update != nullptr && update->kind == DDS_Monitoring_RESOURCE_UPDATE_DELETION_KIND &&
        utils::MonitoringGuid(update->deletion.guid) == guid) {
        instances_.erase(handle);  // the application ended in order
        return;
    }
    instances_.insert_or_assign(handle, guid);
}

// Returns null if the handle is unknown or the resource has already left the map; otherwise the
// caller owns the returned event and has to destroy it.
DDS_Monitoring_Event *EventProcessor::instance_gone(const DDS_InstanceHandle_t &handle)
{
    auto found = instances_.find(handle);
    if (found == instances_.end()) {
        return nullptr;
    }
    const utils::MonitoringGuid guid = found->second;
    // Erased before the lookup in the map, so that a repeated notice for the same handle finds
    // nothing and yields no second deletion event.
    instances_.erase(found);
    {
        std::lock_guard<std::recursive_mutex> lock(resource_map_.mutex);
        if (resource_map_.find_resource(guid) == nullptr) {
            return nullptr;  // already deleted
        }
    }
    const std::string text = "Application " + guid.to_string() +
                             " is gone without deleting itself (its events' writer is no longer alive): removing it";
    QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "instance_gone", QEL_LOG_ANY_s, text.c_str());
    DDS_Monitoring_Event *event = DDS_Monitoring_EventPluginSupport_create_data();
    DDS_Monitoring_ResourceUpdate *update =
            event != nullptr ? DDS_Monitoring_ResourceUpdatePluginSupport_create_data() : nullptr;
    // update is null if either allocation failed, so this one test covers both.
    if (update == nullptr) {
        if (event != nullptr) {
            DDS_Monitoring_EventPluginSupport_destroy_data(event);
        }
        throw rodidave::ServiceException("instance_gone", QEL_LOG_ANY_FAILURE_s,
                                         "Allocation failure of an application's deletion event");
    }
    // The same GUID goes in as the event's resource and as the deleted resource, which is the form
    // note_instance recognises as an application's own deletion.
    event->resource_guid = guid.native();
    event->info.application_guid = guid.native();
    event->value._d = QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID;
    update->kind = DDS_Monitoring_RESOURCE_UPDATE_DELETION_KIND;
    update->deletion.guid = guid.native();
    event->value._u.application.resource_update = update;
    process_sample(*event);
    return event;
}

void EventProcessor::on_data_available(Route &route)
{
    qel::routing::processor::TypedInput<DDS_Monitoring_Event, DDS_SampleInfo> input(route.input(0));
    auto samples = input.take();
    for (const auto &sample : samples) {
        const DDS_SampleInfo &info = sample.info();
        if (!info.valid_data) {
            // DDS_NOT_ALIVE_INSTANCE_STATE is a mask of the disposed and the no-writers states,
            // hence the bit test. A notice for a living instance has nothing to process or
            // forward.
            if ((info.instance_state & DDS_NOT_ALIVE_INSTANCE_STATE) == 0) {
                continue;
            }
            std::unique_ptr<DDS_Monitoring_Event, void (*)(DDS_Monitoring_Event *)> deletion(
                    instance_gone(info.instance_handle), &DDS_Monitoring_EventPluginSupport_destroy_data);
            if (deletion == nullptr) {
                continue;
            }
            // The info came with a sample that had no data, while the deletion event has some; the
            // copy is marked valid so that the event goes out as a data sample.
            DDS_SampleInfo deletion_info = info;
            deletion_info.valid_data = DDS_BOOLEAN_TRUE;
            for (qel::routing::processor::Output &output : route.outputs()) {
                output.write(deletion.get(), &deletion_info);
            }
            continue;
        }
        // Comes before process_sample so that the application's handle is known even when its
        // event is then rejected.
        note_instance(info.instance_handle, sample.data());
        if (!process_sample(sample.data())) {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "on_data_available", QEL_LOG_FAILED_TO_PROCESS_TEMPLATE,
                              "Event sample");
            continue;
        }
        for (qel::routing::processor::Output &output : route.outputs()) {
            output.write(sample);
        }
    }
    samples.return_loan();
}

qel::routing::processor::Processor *EventProcessorPlugin::create_processor(qel::routing::processor::Route &,
                                                                           const qel::routing::PropertySet &)
{
    qel::routing::Logger::instance().message("EventProcessor created");
    const config::XmlHttpServer &server = control_.http_server;
    return new EventProcessor(type_map_, resource_map_, control_url(server.hostname, server.public_listening_port),
                              websocket_);
}

void EventProcessorPlugin::delete_processor(qel::routing::processor::Route &,
                                            qel::routing::processor::Processor *processor)
{
    delete processor;
}

}  // namespace qel::monitoring::collector::processors
