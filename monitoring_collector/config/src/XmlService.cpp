// Parsing of the collector_service element into its settings records.
#include "qel/monitoring/collector/config/XmlService.hpp"

#include <array>
#include <cctype>
#include <strings.h>

#include "qel/monitoring/collector/config/XmlTags.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/core/osapi.h"
#include "vesk/core/string_util.h"
#include "vesk/xml/log_templates.h"

namespace qel::monitoring::collector::config {

using qel::rodidave::ServiceException;

const std::string DEFAULT_BIND_ADDRESS = "127.0.0.1";

namespace {

const char PARSE[] = "parse";

// A null node simply has no children here, so callers can treat a missing parent and a missing
// child alike.
QELXMLUTILSObject *child(const QELXMLUTILSObject *node, const std::string &tag)
{
    return node != nullptr ? QELXMLUTILSObject_getFirstChildWithTag(node, tag.c_str()) : nullptr;
}

// Null text gives an empty string, and text of blanks only does too: begin then reaches the end,
// and the second loop stops at once because end is not above begin.
std::string trimmed(const char *text)
{
    std::string value = text != nullptr ? text : "";
    // The character is passed as unsigned char because std::isspace is undefined for negative
    // values, which a plain char may hold for non-ASCII text.
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    std::size_t begin = 0;
    while (begin < value.size() && blank(static_cast<unsigned char>(value[begin]))) {
        ++begin;
    }
    std::size_t end = value.size();
    while (end > begin && blank(static_cast<unsigned char>(value[end - 1]))) {
        --end;
    }
    return value.substr(begin, end - begin);
}

// The element's text without surrounding blanks.
std::string text_of(const QELXMLUTILSObject *element) { return trimmed(QELXMLUTILSObject_getText(element)); }

// The element's text exactly as written (credentials keep every character).
std::string raw_text_of(const QELXMLUTILSObject *element)
{
    const char *text = QELXMLUTILSObject_getText(element);
    return text != nullptr ? text : "";
}

// Returns 0 when there is no element to take a line from, so an error can still be raised.
int line_of(const QELXMLUTILSObject *element)
{
    return element != nullptr ? static_cast<int>(QELXMLUTILSObject_getLineNumber(element)) : 0;
}

[[noreturn]] void parse_failure(const std::string &text)
{
    // Every failure of this kind goes out as an exception that ends the parsing. Fields read
    // before it keep their new values, so a record whose parse threw is only partly filled.
    throw ServiceException(PARSE, QELXML_LOG_PARSER_PARSE_FAILURE_s, text);
}

// The illegal-value error about `element`, or about the missing child `tag` of `parent`.
[[noreturn]] void illegal_value(const QELXMLUTILSObject *element, const QELXMLUTILSObject *parent,
                                const std::string &tag)
{
    // A missing element has no line of its own, so the error points at the parent that should have
    // contained it, while the tag tells which child is meant.
    throw ServiceException(PARSE, QELXML_LOG_PARSER_ILLEGAL_VALUE_ds, line_of(element != nullptr ? element : parent),
                           tag);
}

// A domain_id child, when present, replaces `domain_id`.
void read_domain_id(const QELXMLUTILSObject *node, int32_t &domain_id)
{
    const QELXMLUTILSObject *element = child(node, DOMAIN_ID_TAG);
    if (element == nullptr) {
        return;
    }
    // The number is converted into a local first, so the caller's domain_id keeps its earlier
    // value unless the whole conversion succeeds.
    DDS_Long value = 0;
    if (!REDAString_strToLong(text_of(element).c_str(), &value)) {
        throw ServiceException(PARSE, QELXML_LOG_PARSER_UNEXPECTED_TEXT_FAILURE_ds, line_of(element), DOMAIN_ID_TAG);
    }
    domain_id = static_cast<int32_t>(value);
}

// A period child (seconds), when present, replaces `period`.
void read_period(const QELXMLUTILSObject *node, const std::string &tag, uint32_t &period)
{
    const QELXMLUTILSObject *element = child(node, tag);
    if (element == nullptr) {
        return;
    }
    DDS_UnsignedLong value = 0;
    if (!REDAString_strToUnsignedLong(text_of(element).c_str(), &value)) {
        illegal_value(element, node, tag);
    }
    period = static_cast<uint32_t>(value);
}

// Boolean of the schema: "true"/"1" and "false"/"0", with the middleware's conversion for
// anything else.
bool read_boolean(const QELXMLUTILSObject *element, bool &value)
{
    // The schema's spellings are matched exactly and in lower case before the middleware's
    // conversion is tried. When that fails too, the function returns false and leaves value as it
    // was, and the caller raises the error with its own tag.
    const std::string text = text_of(element);
    if (text == "true" || text == "1") {
        value = true;
        return true;
    }
    if (text == "false" || text == "0") {
        value = false;
        return true;
    }
    DDS_Boolean converted = DDS_BOOLEAN_FALSE;
    if (!REDAString_strToBoolean(text.c_str(), &converted)) {
        return false;
    }
    value = converted != DDS_BOOLEAN_FALSE;
    return true;
}

bool file_exists(const std::string &path) { return QELOsapiFile_exists(path.c_str()) != DDS_BOOLEAN_FALSE; }

// The telemetry mask of an exporter: which of the three words it names.
struct TelemetryMask {
    bool observable = false;
    bool metrics = false;
    bool logs = false;
};

// Reads the exporter's telemetry_mask; a missing mask is an illegal value.
TelemetryMask read_mask(const QELXMLUTILSObject *exporter)
{
    const QELXMLUTILSObject *element = child(exporter, TELEMETRY_MASK_TAG);
    if (element == nullptr) {
        illegal_value(nullptr, exporter, TELEMETRY_MASK_TAG);
    }
    const std::string text = text_of(element);
    TelemetryMask mask;
    // The words are searched anywhere in the text, so the separator between them does not matter:
    // a text with both METRICS and LOGS sets two flags. A text with none of the three words leaves
    // all flags false, which the exporters' own checks then reject.
    mask.observable = text.find("OBSERVABLE") != std::string::npos;
    mask.metrics = text.find("METRICS") != std::string::npos;
    mask.logs = text.find("LOGS") != std::string::npos;
    return mask;
}

// Each exporter passes its own rule on the mask as a condition already worked out. The mask
// element is looked up again only to give the error its line.
void check_mask(const QELXMLUTILSObject *exporter, bool allowed)
{
    if (!allowed) {
        illegal_value(child(exporter, TELEMETRY_MASK_TAG), exporter, TELEMETRY_MASK_TAG);
    }
}

// The required child `tag` of an exporter (illegal value when it is missing).
QELXMLUTILSObject *required_child(const QELXMLUTILSObject *exporter, const std::string &tag)
{
    QELXMLUTILSObject *element = child(exporter, tag);
    if (element == nullptr) {
        illegal_value(nullptr, exporter, tag);
    }
    return element;
}

bool is_ipv4_loopback(const std::string &host)
{
    // Four decimal parts of at most 255, the first 127.
    std::array<unsigned, 4> parts{};
    std::size_t part = 0;
    std::size_t digits = 0;
    for (char c : host) {
        if (c == '.') {
            // A dot with no digits before it (127..0.1) is refused, and so is a fourth dot. The
            // increment is tested before parts is indexed again, so part stays below 4.
            if (digits == 0 || ++part >= parts.size()) {
                return false;
            }
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            // At most three digits are taken, so the sum stays small and cannot overflow. It also
            // refuses long zero-padded forms such as 0001.
            if (++digits > 3) {
                return false;
            }
            parts[part] = parts[part] * 10 + static_cast<unsigned>(c - '0');
            if (parts[part] > 255) {
                return false;
            }
        } else {
            return false;
        }
    }
    // The last part has no dot after it, so its digits are checked here: 127.0.0. ends with digits
    // 0 and fails, and the short form 127.1 fails because part is only 1.
    return part == 3 && digits > 0 && parts[0] == 127;
}

// Loopback by name or address; no name is looked up.
bool is_loopback_host(const std::string &host)
{
    // The name is compared without regard to case, and the IPv6 address only in these two
    // spellings. Any other host counts as remote, which makes XmlHttpClient::parse ask for TLS or
    // the explicit permission.
    return strcasecmp(host.c_str(), "localhost") == 0 || host == "::1" || host == "[::1]" || is_ipv4_loopback(host);
}

}  // namespace

int32_t syslog_verbosity_from_string(const std::string &name)
{
    // Each level's value has one more low bit set than the level before it, so a mask includes all
    // the more severe levels. ERROR is 15, which contains the bits of EMERGENCY (1), ALERT (3) and
    // CRITICAL (7).
    static const std::array<std::pair<const char *, int32_t>, 9> LEVELS = {{
        {"SILENT", 0},
        {"EMERGENCY", 1},
        {"ALERT", 3},
        {"CRITICAL", 7},
        {"ERROR", 15},
        {"WARNING", 31},
        {"NOTICE", 63},
        {"INFORMATIONAL", 127},
        {"DEBUG", 255},
    }};
    for (const auto &[level, mask] : LEVELS) {
        // The comparison is exact, so a lower-case name is not found and ends in the exception
        // below.
        if (name == level) {
            return mask;
        }
    }
    throw ServiceException("syslog_verbosity_from_string", QEL_LOG_UNSUPPORTED_s, "logging verbosity");
}

std::string port_without_address(const std::string &port)
{
    const std::size_t colon = port.rfind(':');
    return colon == std::string::npos ? port : port.substr(colon + 1);
}

std::string ports_with_bind_address(const std::string &ports)
{
    std::string result;
    std::size_t begin = 0;
    while (begin <= ports.size() && !ports.empty()) {
        std::size_t end = ports.find(',', begin);
        if (end == std::string::npos) {
            end = ports.size();
        }
        const std::string port = ports.substr(begin, end - begin);
        if (!result.empty()) {
            result += ",";
        }
        result += port.find(':') == std::string::npos ? DEFAULT_BIND_ADDRESS + ":" + port : port;
        // After the last entry, end is the size of the text, so begin goes one past it and the
        // loop stops.
        begin = end + 1;
    }
    return result;
}

XmlEntity::~XmlEntity() = default;

// ---- Service monitoring and receivers --------------------------------------------------------------

void ServiceMonitoringProperty::parse()
{
    // An absent element leaves the record's default in place. Only a present one that cannot be
    // read as a boolean is an error.
    const QELXMLUTILSObject *element = child(node, ENABLED_TAG);
    if (element != nullptr && !read_boolean(element, enabled)) {
        illegal_value(element, node, ENABLED_TAG);
    }
    read_domain_id(node, domain_id);
}

void DdsReceiverProperty::parse() { read_domain_id(node, domain_id); }

void ReceiversProperty::parse()
{
    // Unlike most children, the receiver is required once the receivers element is there, since it
    // is the only kind this parser knows.
    QELXMLUTILSObject *element = child(node, DDS_RECEIVER_TAG);
    if (element == nullptr) {
        parse_failure("receiver not found. Expected tags are <dds_receiver>");
    }
    has_dds_receiver = true;
    dds_receiver.node = element;
    dds_receiver.parse();
}

// ---- Exporters -------------------------------------------------------------------------------------

void DdsExporterProperty::parse()
{
    read_domain_id(node, domain_id);
    // This setting is an attribute, not a child element, and takes only the four spellings below.
    // Other words do not reach the middleware's conversion as they do in read_boolean.
    const char *attribute = QELXMLUTILSObject_getAttribute(node, ENABLE_LOGS_ATT.c_str());
    if (attribute != nullptr) {
        const std::string text = trimmed(attribute);
        if (text == "true" || text == "1") {
            enable_logs = true;
        } else if (text == "false" || text == "0") {
            enable_logs = false;
        } else {
            illegal_value(node, node, ENABLE_LOGS_ATT);
        }
    }
}

void PrometheusExporterProperty::parse()
{
    const TelemetryMask mask = read_mask(node);
    // The mask must name METRICS and nothing else, because this exporter serves no other kind of
    // telemetry. The check comes first, so a wrong mask is reported before a missing http_server.
    check_mask(node, mask.metrics && !mask.observable && !mask.logs);
    http_server.node = required_child(node, HTTP_SERVER_TAG);
    http_server.parse();
}

void WebSocketExporterProperty::parse()
{
    const TelemetryMask mask = read_mask(node);
    check_mask(node, mask.observable && !mask.metrics && !mask.logs);
}

void LokiExporterProperty::parse()
{
    const TelemetryMask mask = read_mask(node);
    check_mask(node, mask.logs && !mask.observable && !mask.metrics);
    // A fresh record replaces the old one, so no optional setting from an earlier parse, such as
    // credentials or certificates, survives in it.
    http_log_client = XmlHttpClient();
    http_log_client.node = required_child(node, HTTP_LOG_CLIENT_TAG);
    http_log_client.parse();
    read_period(node, EXPORT_PERIOD_TAG, export_period);
}

void OtlpHttpExporterProperty::parse()
{
    const TelemetryMask mask = read_mask(node);
    // This exporter takes metrics, logs or both, but never OBSERVABLE. At least one of the two has
    // to be named, as neither would leave it nothing to send.
    check_mask(node, !mask.observable && (mask.metrics || mask.logs));
    QELXMLUTILSObject *metric_client = child(node, HTTP_METRIC_CLIENT_TAG);
    // The mask and the client elements have to agree in both directions: METRICS without a metric
    // client is an error, and so is a metric client without METRICS. The period is read only when
    // its client is in use.
    if (mask.metrics) {
        if (metric_client == nullptr) {
            illegal_value(nullptr, node, HTTP_METRIC_CLIENT_TAG);
        }
        http_metric_client = std::make_unique<XmlHttpClient>();
        http_metric_client->node = metric_client;
        http_metric_client->parse();
        read_period(node, EXPORT_METRIC_PERIOD_TAG, metric_export_period);
    } else if (metric_client != nullptr) {
        illegal_value(metric_client, node, HTTP_METRIC_CLIENT_TAG);
    }
    QELXMLUTILSObject *log_client = child(node, HTTP_LOG_CLIENT_TAG);
    // One comparison catches both mismatches for logs. With LOGS set and no client, log_client is
    // null and the error takes the exporter's line; with a client but no LOGS, it takes the
    // client's line.
    if (mask.logs != (log_client != nullptr)) {
        illegal_value(log_client, node, HTTP_LOG_CLIENT_TAG);
    }
    // Past the check above, a client is present exactly when the mask names LOGS, so testing the
    // pointer is enough.
    if (log_client != nullptr) {
        http_log_client = std::make_unique<XmlHttpClient>();
        http_log_client->node = log_client;
        http_log_client->parse();
        read_period(node, EXPORT_LOG_PERIOD_TAG, log_export_period);
    }
}

ExportersProperty::ExportersProperty() = default;

ExportersProperty::~ExportersProperty()
{
    // The exporters are released in the reverse of the order in which parse reads them, whatever
    // the order of the members in the class.
    websocket_exporter.reset();
    otlp_exporter.reset();
    loki_exporter.reset();
    prometheus_exporter.reset();
    dds_exporter.reset();
}

namespace {

// Reads the exporter element `tag` of `exporters` into a new record when it is present.
template <typename Record>
void parse_exporter(const QELXMLUTILSObject *exporters, const std::string &tag, std::unique_ptr<Record> &record)
{
    QELXMLUTILSObject *element = child(exporters, tag);
    if (element == nullptr) {
        return;
    }
    // The node has to be set before parse, which reads everything from it. An absent element
    // leaves the pointer null, and the rest of the code takes that as the exporter not being
    // configured.
    record = std::make_unique<Record>();
    record->node = element;
    record->parse();
}

}  // namespace

void ExportersProperty::parse()
{
    // Every exporter present is read: the generated routes connect each of them.
    parse_exporter(node, DDS_EXPORTER_TAG, dds_exporter);
    parse_exporter(node, PROMETHEUS_TAG, prometheus_exporter);
    parse_exporter(node, LOKI_TAG, loki_exporter);
    parse_exporter(node, OTLP_TAG, otlp_exporter);
    parse_exporter(node, WEBSOCKET_TAG, websocket_exporter);
    // The Loki exporter is left out of this test on purpose of its mask: it carries logs only, so
    // a configuration with Loki alone still has no metric exporter and fails.
    if (!dds_exporter && !prometheus_exporter && !otlp_exporter && !websocket_exporter) {
        parse_failure("metric exporter not found. Expected tags are <dds_exporter>,<prometheus_exporter>, "
                      "<otlp_exporter>, <websocket_exporter> ");
    }
}

// ---- HTTP clients and servers ---------------------------------------------------------------------

void XmlHttpClient::parse()
{
    const QELXMLUTILSObject *host = child(node, HOSTNAME_TAG);
    if (host == nullptr) {
        parse_failure("host tag required for http client");
    }
    hostname = text_of(host);
    https = false;
    const QELXMLUTILSObject *port_element = child(node, PORT_TAG);
    if (port_element == nullptr) {
        parse_failure("Port tag required for http client");
    }
    std::string port_text = text_of(port_element);
    // A trailing s marks a TLS port and is removed before the conversion: 443s gives https and
    // port 443, while 3100 stays plain. The text is already trimmed, so the suffix really is the
    // last character.
    if (!port_text.empty() && port_text.back() == 's') {
        https = true;
        port_text.pop_back();
    }
    DDS_UnsignedShort value = 0;
    if (!REDAString_strToUnsignedShort(port_text.c_str(), &value)) {
        parse_failure("Port out of range for http client");
    }
    port = static_cast<uint16_t>(value);
    if (const QELXMLUTILSObject *ca = child(node, SSL_CA_CERTIFICATE_TAG)) {
        ssl_ca_certificate = text_of(ca);
        // The file's existence is checked while parsing, so a wrong path stops the configuration
        // here and not at the first connection. Its content is not looked at.
        if (!file_exists(ssl_ca_certificate)) {
            parse_failure("SSL CA certificate file not found: " + ssl_ca_certificate);
        }
    }
    if (const QELXMLUTILSObject *certificate = child(node, SSL_CLIENT_CERTIFICATE_TAG)) {
        ssl_client_certificate = text_of(certificate);
        if (!file_exists(ssl_client_certificate)) {
            parse_failure("Client certificate file not found: " + ssl_client_certificate);
        }
    }
    if (const QELXMLUTILSObject *user = child(node, BASIC_AUTH_USERNAME_TAG)) {
        basic_auth_username = raw_text_of(user);
    }
    if (const QELXMLUTILSObject *password = child(node, BASIC_AUTH_PASSWORD_TAG)) {
        basic_auth_password = raw_text_of(password);
    }
    if (const QELXMLUTILSObject *allow = child(node, ALLOW_BASIC_AUTH_WITHOUT_TLS_TAG)) {
        if (!read_boolean(allow, allow_basic_auth_without_tls)) {
            illegal_value(allow, node, ALLOW_BASIC_AUTH_WITHOUT_TLS_TAG);
        }
    }
    // Basic credentials are only Base64-encoded: over a plain port they are readable by anyone
    // on the way to a remote host. Only the texts of the host and the element are shown.
    const bool has_credentials = !basic_auth_username.empty() || !basic_auth_password.empty();
    if (has_credentials && !https && !is_loopback_host(hostname) && !allow_basic_auth_without_tls) {
        const char *tag = QELXMLUTILSObject_getTagName(node);
        parse_failure(std::string("<") + (tag != nullptr ? tag : "http client") +
                      "> would send basic authentication credentials in clear to host '" + hostname +
                      "': use a secure port (\"<number>s\"), a loopback host, or set <" +
                      ALLOW_BASIC_AUTH_WITHOUT_TLS_TAG + "> to true");
    }
}

void XmlHttpServer::parse()
{
    if (const QELXMLUTILSObject *host = child(node, HOSTNAME_TAG)) {
        hostname = text_of(host);
    }
    // An explicit public port wins. Otherwise it is derived further down from the first listening
    // port.
    if (const QELXMLUTILSObject *public_port = child(node, PUBLIC_LISTENING_PORT_TAG)) {
        public_listening_port = port_without_address(text_of(public_port));
    }
    std::string ports;
    if (const QELXMLUTILSObject *list = child(node, LISTENING_PORTS_TAG)) {
        for (const QELXMLUTILSObject *port = child(list, PORT_TAG); port != nullptr;
             port = QELXMLUTILSObject_getNextSibling(port)) {
            ports += text_of(port) + ",";
        }
    }
    // The single port is appended after the list, so when both are given the list's first entry
    // decides the public port.
    if (const QELXMLUTILSObject *port = child(node, LISTENING_PORT_TAG)) {
        ports += text_of(port) + ",";
    }
    if (public_listening_port.empty() && !ports.empty()) {
        public_listening_port = port_without_address(ports.substr(0, ports.find(',')));
    }
    // Drops the comma left after the last entry, which would otherwise read as one more, empty
    // port.
    if (!ports.empty()) {
        ports.pop_back();
    }
    listening_ports = ports;
    const bool secure_port = listening_ports.find('s') != std::string::npos;
    if (const QELXMLUTILSObject *certificate = child(node, SSL_CERTIFICATE_TAG)) {
        ssl_certificate = text_of(certificate);
        if (!file_exists(ssl_certificate)) {
            parse_failure("SSL certificate file not found: " + ssl_certificate);
        }
    } else if (secure_port) {
        parse_failure("ssl_certificate tag required for secure port");
    }
    // The domain and the authentication file are accepted only together. After these two checks,
    // testing domain alone also answers for auth_file, which the code below relies on.
    const QELXMLUTILSObject *domain = child(node, AUTHENTICATION_DOMAIN_TAG);
    const QELXMLUTILSObject *auth_file = child(node, GLOBAL_AUTH_FILE_TAG);
    if (domain != nullptr && auth_file == nullptr) {
        parse_failure("global_auth_file tag required for authentication domain");
    }
    if (auth_file != nullptr && domain == nullptr) {
        parse_failure("authentication_domain tag required for global auth file");
    }
    if (domain != nullptr) {
        authentication_domain = text_of(domain);
        global_auth_file = text_of(auth_file);
        if (!file_exists(global_auth_file)) {
            parse_failure("Global authentication file not found: " + global_auth_file);
        }
    }
    if (const QELXMLUTILSObject *origin = child(node, "access_control_allow_origin")) {
        access_control_allow_origin = text_of(origin);
    }
    if (const QELXMLUTILSObject *threads = child(node, "num_threads")) {
        num_threads = text_of(threads);
        // The limit of six digits keeps std::stoi from overflowing, and the digit test keeps it
        // from throwing on other text. It runs only when digits is true, so an empty value never
        // reaches it; 0 passes the digit test but fails the one for at least 1.
        const bool digits = !num_threads.empty() && num_threads.size() <= 6 &&
                            num_threads.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::stoi(num_threads) < 1) {
            parse_failure("num_threads must be a positive integer: " + num_threads);
        }
    }
    // Security is all or nothing: a certificate with only plain ports fails, and so does a secure
    // port with a certificate but no authentication. With none of them the server is plain and
    // accepted.
    const bool any_secure = secure_port || !ssl_certificate.empty() || domain != nullptr;
    const bool all_secure = secure_port && !ssl_certificate.empty() && domain != nullptr;
    if (any_secure && !all_secure) {
        parse_failure("All of secure port, ssl_certificate, authentication_domain and global_auth_file tags are "
                      "required when any of them is provided");
    }
}

void ControlProperty::parse()
{
    // The server is optional here, so a control element without one keeps the defaults of
    // http_server.
    if (QELXMLUTILSObject *server = child(node, HTTP_SERVER_TAG)) {
        http_server.node = server;
        http_server.parse();
    }
}

// ---- Telemetry data ---------------------------------------------------------------------------------

void MetricSelection::parse()
{
    if (const QELXMLUTILSObject *selection = child(node, RESOURCE_SELECTION_TAG)) {
        resource_selection = text_of(selection);
    }
    const auto read_list = [this](const std::string &tag, std::vector<std::string> &list) {
        const QELXMLUTILSObject *element = child(node, tag);
        if (element == nullptr) {
            return;
        }
        // The list is replaced, not extended, and sized from the element's child count, with the
        // index bound keeping writes inside it. An absent element leaves the list alone, while an
        // empty one clears it.
        list.assign(static_cast<std::size_t>(QELXMLUTILSObject_getChildCount(element)), std::string());
        std::size_t i = 0;
        for (const QELXMLUTILSObject *entry = child(element, ELEMENT_TAG); entry != nullptr && i < list.size();
             entry = QELXMLUTILSObject_getNextSiblingWithTag(entry, ELEMENT_TAG.c_str()), ++i) {
            list[i] = text_of(entry);
        }
    };
    read_list(ENABLED_METRIC_SELECTION_TAG, enabled_metrics_selection);
    read_list(DISABLED_METRIC_SELECTION_TAG, disabled_metrics_selection);
}

void TelemetryDataProperty::parse()
{
    if (const QELXMLUTILSObject *metrics = child(node, METRIC_SELECTION_TAG)) {
        // All records are created before any is parsed, so each one is filled in place and the
        // vector does not grow during the loop.
        metric_selections.resize(static_cast<std::size_t>(QELXMLUTILSObject_getChildCount(metrics)));
        std::size_t i = 0;
        for (QELXMLUTILSObject *entry = child(metrics, ELEMENT_TAG); entry != nullptr && i < metric_selections.size();
             entry = QELXMLUTILSObject_getNextSiblingWithTag(entry, ELEMENT_TAG.c_str()), ++i) {
            metric_selections[i].node = entry;
            metric_selections[i].parse();
        }
    }
    if (const QELXMLUTILSObject *logs = child(node, LOGS_TAG)) {
        // Each tag is paired with the field it sets, so a new level needs only one more row and a
        // larger array size. A level that is absent keeps its default, and an unknown name throws
        // from syslog_verbosity_from_string.
        const std::array<std::pair<const std::string *, int32_t *>, 4> levels = {{
            {&MIDDLEWARE_FORWARDING_LEVEL_TAG, &middleware_forwarding_level},
            {&SECURITY_EVENT_FORWARDING_LEVEL_TAG, &security_event_forwarding_level},
            {&SERVICE_FORWARDING_LEVEL_TAG, &service_forwarding_level},
            {&USER_FORWARDING_LEVEL_TAG, &user_forwarding_level},
        }};
        for (const auto &[tag, level] : levels) {
            if (const QELXMLUTILSObject *element = child(logs, *tag)) {
                *level = syslog_verbosity_from_string(text_of(element));
            }
        }
    }
}

// ---- The service ----------------------------------------------------------------------------------

void XmlService::parse()
{
    // Every section is optional at this level. A section's node is set only when its element
    // exists, so a null node later means that it was absent.
    if (QELXMLUTILSObject *element = child(node, SERVICE_MONITORING_TAG)) {
        service_monitoring.node = element;
        service_monitoring.parse();
    }
    if (QELXMLUTILSObject *element = child(node, RECEIVERS_TAG)) {
        receivers.node = element;
        receivers.parse();
    }
    if (QELXMLUTILSObject *element = child(node, EXPORTERS_TAG)) {
        exporters.node = element;
        exporters.parse();
    }
    if (QELXMLUTILSObject *element = child(node, CONTROL_TAG)) {
        control.node = element;
        control.parse();
    }
    if (QELXMLUTILSObject *element = child(node, TELEMETRY_DATA_TAG)) {
        telemetry_data.node = element;
        telemetry_data.parse();
    }
    // This rule spans two sections, so it can be tested only after both have been read. A control
    // element is enough to satisfy it, even one without an http_server child.
    if (exporters.websocket_exporter && control.node == nullptr) {
        throw ServiceException(PARSE, QEL_LOG_ANY_FAILURE_s, "WebSocket Exporter requires Control to be enabled.");
    }
}

}  // namespace qel::monitoring::collector::config
