/*
 * Sends log records to Loki's HTTP push endpoint as JSON, on the thread the PushExporter base
 * runs. Each pass takes streams from the log registry through pending_, turns them into one
 * document and posts it over a single connection. Streams whose request failed go back to pending_
 * with keep(). The constructor has to finish the connection, the credentials and the attachment
 * before it starts the thread, because the first pass uses all three.
 */
#include "qel/monitoring/collector/adapters/LokiExporter.hpp"

#include "qel/rodidave/http/Http.hpp"
#include <nlohmann/json.hpp>

#include "qel/monitoring/collector/Log.hpp"
#include "qel/rodidave/http/client/Connection.hpp"

namespace qel::monitoring::collector::adapters {

namespace http = qel::rodidave::http::client;

LokiExporter::LokiExporter(service::LogRegistry &registry, const config::LokiExporterProperty &settings)
    : PushExporter(settings.export_period, Schedule::sleep_then_export),
      log_registry(&registry),
      pending_("Loki")
{
    const config::XmlHttpClient &client = settings.http_log_client;
    http::SslConfig ssl;
    ssl.enabled = client.https;
    ssl.client_certificate = client.ssl_client_certificate;
    ssl.server_certificate = client.ssl_ca_certificate;
    connection = std::make_unique<http::Connection>(client.hostname, client.port, ssl);
    // Both parts are needed here: with only a username or only a password, the requests carry no
    // Authorization header.
    if (!client.basic_auth_username.empty() && !client.basic_auth_password.empty()) {
        authorization = qel::rodidave::http::base64_encode(client.basic_auth_username + ":" + client.basic_auth_password);
    }
    if (handle_in_thread()) {
        pending_.attach(registry);  // every record from now on waits for this exporter too
    }
    start_thread();
}

// The thread is joined while the members and the export_data() override still exist; the base
// destructor runs too late for that. This schedule makes one last export after the stop, and that
// pass still needs them.
LokiExporter::~LokiExporter() { stop_thread(); }

// A stream labelled app=x with one record of timestamp 5 and text "up" becomes
// {"streams":[{"stream":{"app":"x"},"values":[["5","up"]]}]}. Loki's format wants the timestamp as
// a string.
std::string LokiExporter::push_document(const std::vector<ExportedStream> &streams)
{
    nlohmann::json streams_json = nlohmann::json::array();
    for (const ExportedStream &s : streams) {
        nlohmann::json stream = nlohmann::json::object();
        for (const auto &[name, value] : s.labels) {
            stream[name] = value;  // a repeated name keeps its last value
        }
        nlohmann::json values = nlohmann::json::array();
        for (const ExportedLog &r : s.records) {
            values.push_back(nlohmann::json::array({std::to_string(r.timestamp), r.text}));
        }
        streams_json.push_back(nlohmann::json{{"stream", std::move(stream)}, {"values", std::move(values)}});
    }
    nlohmann::json document{{"streams", std::move(streams_json)}};
    // Invalid UTF-8 in a record is replaced. The default handler would throw, and the pass would
    // end before keep() could return the streams.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool LokiExporter::export_data()
{
    bool registry_empty = false;
    std::vector<ExportedStream> streams = pending_.take(*log_registry, registry_empty);
    if (streams.empty()) {
        if (registry_empty) {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, "export_data", QEL_LOG_ANY_s, "No records to export");
        }
        return true;
    }
    http::Request request;
    request.method = http::Method::POST;
    request.target = "/loki/api/v1/push";
    request.headers.emplace_back("Content-Type", "application/json");
    if (!authorization.empty()) {
        request.headers.emplace_back("Authorization", "Basic " + authorization);
    }
    request.body = push_document(streams);
    QEL_COLLECTOR_LOG(QEL_LOG_BIT_CONTENT, "export_data", QEL_LOG_ANY_s, request.body.c_str());

    http::Response response;
    try {
        response = connection->exchange(request, RESPONSE_TIMEOUT_MS);
    } catch (const http::SendError &e) {
        const std::string text = std::string("Error sending request to Loki: ") + e.what();
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_ERROR, "export_data", QEL_LOG_ANY_s, text.c_str());
        pending_.keep(std::move(streams));
        return false;
    } catch (const std::exception &e) {
        const std::string text = std::string("Error receiving response from Loki: ") + e.what();
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_ERROR, "export_data", QEL_LOG_ANY_s, text.c_str());
        // The request may have reached Loki before the answer was lost, so keeping the streams
        // means at-least-once delivery.
        pending_.keep(std::move(streams));
        return false;
    }
    // 204 No Content is Loki's normal answer to an accepted push.
    if (response.code == 204) {
        return true;
    }
    std::string text = "Loki: HTTP status code = " + std::to_string(response.code);
    if (response.code >= 200 && response.code <= 299) {
        // Delivered, though not with the answer Loki gives: not sent again.
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "export_data", QEL_LOG_ANY_s, text.c_str());
        return false;
    }
    if (response.code == 401) {
        text += " Bad Basic Authentication credentials.";
    }
    QEL_COLLECTOR_LOG(QEL_LOG_BIT_ERROR, "export_data", QEL_LOG_ANY_s, text.c_str());
    // Any status outside 2xx keeps the streams, a 400 as well as a 503.
    pending_.keep(std::move(streams));
    return false;
}

}  // namespace qel::monitoring::collector::adapters
