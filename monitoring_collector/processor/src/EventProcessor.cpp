#include "qel/monitoring/collector/processors/EventProcessor.hpp"

#include <exception>
#include <mutex>

#include "qel/monitoring/collector/Log.hpp"
#include "qel/monitoring/collector/adapters/MonitoringEventParser.hpp"
#include "RouteSamples.hpp"
#include "vesk/dds/infrastructure.h"
#include "vesk/monitoring/monitoring.h"

namespace qel::monitoring::collector::processors {

using adapters::MonitoringEventParser;
using qel::routing::processor::Route;

std::string control_url(const std::string &hostname, const std::string &port)
{
    if (port.empty()) {
        return std::string();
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
        std::lock_guard<std::mutex> lock(wake_mutex_);
        stop_.store(true);
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void EventProcessor::asynchronous_unready_resources()
{
    while (!stop_.load()) {
        // A failing pass must not end the thread: the resources still queued are retried at the
        // next pass.
        try {
            std::lock_guard<std::recursive_mutex> lock(resource_map_.mutex);
            resource_map_.process_unready_resources();
        } catch (const std::exception &e) {
            failed_passes_.fetch_add(1);
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "asynchronous_unready_resources", QEL_LOG_ANY_FAILURE_s,
                              e.what());
        } catch (...) {
            failed_passes_.fetch_add(1);
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "asynchronous_unready_resources",
                              QEL_LOG_UNEXPECTED_EXCEPTION);
        }
        passes_.fetch_add(1);
        std::unique_lock<std::mutex> lock(wake_mutex_);
        wake_.wait_for(lock, pass_interval_, [this] { return stop_.load(); });
    }
}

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

void EventProcessor::on_data_available(Route &route)
{
    detail::forward_processed<DDS_Monitoring_Event>(route, "Event sample",
                                                    [this](const DDS_Monitoring_Event &s) { return process_sample(s); });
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
