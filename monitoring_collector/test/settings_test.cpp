// The collector_service settings records: defaults, rules and error texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "collector_test_support.hpp"
#include "qel/monitoring/collector/config/XmlService.hpp"

using namespace qel::monitoring::collector::config;
using collectortest::Document;
using collectortest::failure_of;

namespace {

// A parsed collector_service and the document it came from.
struct Parsed {
    // The service keeps pointers to nodes of this document. Members are destroyed in reverse
    // order, so with the document declared first the service goes before the tree it points into.
    Document document{nullptr, QELXMLUTILSParser_freeDom};
    XmlService service;
};

// This is the smallest document around the exporters under test. The rest goes after them, still
// inside collector_service, and is used for control, telemetry_data and the like.
std::string service_text(const std::string &exporters, const std::string &rest = "")
{
    return "<dds><collector_service name=\"C\"><receivers><dds_receiver/></receivers><exporters>" + exporters +
           "</exporters>" + rest + "</collector_service></dds>";
}

// The document is parsed, the element is looked up by its name "C", and the record reads itself
// from that node. Errors in the settings leave as exceptions from parse(). The result is on the
// heap, so record and document stay together for as long as the caller reads them.
std::unique_ptr<Parsed> parse_service(const std::string &text)
{
    auto parsed = std::make_unique<Parsed>();
    parsed->document = collectortest::parse_text(text);
    // A text that is not well formed is a mistake in the test, so it gets a message of its own
    // that cannot pass for one of the expected settings errors.
    if (!parsed->document) {
        throw std::runtime_error("test document not parsed");
    }
    parsed->service.node = QELXMLUTILSObject_lookUp(parsed->document.get(), "C");
    parsed->service.parse();
    return parsed;
}

// The result is the exception's text, or an empty string if the service was accepted; the mask
// test relies on the empty case.
std::string failure_of_service(const std::string &text)
{
    return failure_of([&] { (void)parse_service(text); });
}

// This exporter needs no ports or clients, but it is valid only beside a control element, so the
// tests that expect success pair the two.
const char WEBSOCKET[] = "<websocket_exporter><telemetry_mask>OBSERVABLE</telemetry_mask></websocket_exporter>";

// An empty argument still leaves an http_server element, which is accepted; leaving the element
// out is an error.
std::string prometheus(const std::string &server) {
    return "<prometheus_exporter><telemetry_mask>METRICS</telemetry_mask><http_server>" + server +
           "</http_server></prometheus_exporter>";
}

// Mask and clients are passed separately so that the tests can make them disagree.
std::string otlp(const std::string &mask, const std::string &clients)
{
    return "<otlp_exporter><telemetry_mask>" + mask + "</telemetry_mask>" + clients + "</otlp_exporter>";
}

std::string client(const std::string &tag, const std::string &host, const std::string &port,
                   const std::string &rest = "")
{
    return "<" + tag + "><hostname>" + host + "</hostname><port>" + port + "</port>" + rest + "</" + tag + ">";
}

// A service whose only exporter is an OTLP exporter with one metric client.
std::unique_ptr<Parsed> parse_metric_client(const std::string &host, const std::string &port,
                                            const std::string &rest = "")
{
    return parse_service(service_text(otlp("METRICS", client("http_metric_client", host, port, rest))));
}

// This is for messages that also hold a line number or other text a test does not want to fix;
// whole messages are compared with EXPECT_EQ.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(Settings, DefaultsOfARecordWithOnlyTheRequiredElements)
{
    // The receiver and the control are present but empty, and service_monitoring and
    // telemetry_data are absent. Both ways must lead to defaults: domain 2 for the receiver,
    // domain 0 and disabled for the service's own monitoring, and 31 for the forwarding level,
    // which is WARNING.
    const auto parsed = parse_service(service_text(WEBSOCKET, "<control/>"));
    const XmlService &s = parsed->service;
    EXPECT_TRUE(s.receivers.has_dds_receiver);
    EXPECT_EQ(s.receivers.dds_receiver.domain_id, 2);
    EXPECT_EQ(s.service_monitoring.domain_id, 0);
    EXPECT_FALSE(s.service_monitoring.enabled);
    ASSERT_TRUE(s.exporters.websocket_exporter);
    EXPECT_FALSE(s.exporters.dds_exporter);
    // The node tells an empty control element from a missing one, and the WebSocket rule depends
    // on that difference. The port list stays empty because no port is made up.
    EXPECT_NE(s.control.node, nullptr);
    EXPECT_TRUE(s.control.http_server.listening_ports.empty());
    EXPECT_EQ(s.telemetry_data.user_forwarding_level, 31);
    EXPECT_TRUE(s.telemetry_data.metric_selections.empty());
}

TEST(Settings, ExporterPresenceRules)
{
    // The Loki exporter is correct in itself, but it carries logs only and does not count as the
    // metric exporter that every service needs.
    EXPECT_TRUE(contains(failure_of_service(service_text(
                             "<loki_exporter><telemetry_mask>LOGS</telemetry_mask>" +
                             client("http_log_client", "localhost", "3100") +
                             "<export_period>5</export_period></loki_exporter>")),
                         "parse failure: metric exporter not found. Expected tags are <dds_exporter>,"
                         "<prometheus_exporter>, <otlp_exporter>, <websocket_exporter> "));
    EXPECT_EQ(failure_of_service(service_text(WEBSOCKET)), "parse:!WebSocket Exporter requires Control to be enabled.");
    // An empty receivers element is as bad as none. The rest of the document is valid, control
    // included, so this is the only rule that can fail.
    EXPECT_EQ(failure_of_service("<dds><collector_service name=\"C\"><receivers/><exporters>" + std::string(WEBSOCKET) +
                                 "</exporters><control/></collector_service></dds>"),
              "parse:!parse failure: receiver not found. Expected tags are <dds_receiver>");

    // Every exporter present is read, the DDS exporter among them.
    const auto both = parse_service(
        service_text("<dds_exporter enable_logs=\"0\"><domain_id>7</domain_id></dds_exporter>" +
                     prometheus("<listening_port>9100</listening_port>")));
    // The exporters are optional members, so their presence is asserted before they are read.
    ASSERT_TRUE(both->service.exporters.dds_exporter);
    ASSERT_TRUE(both->service.exporters.prometheus_exporter);
    EXPECT_EQ(both->service.exporters.dds_exporter->domain_id, 7);
    EXPECT_FALSE(both->service.exporters.dds_exporter->enable_logs);
    EXPECT_EQ(both->service.exporters.prometheus_exporter->http_server.listening_ports, "9100");
    // ...so a wrong mask of an exporter beside the DDS exporter is found.
    EXPECT_TRUE(contains(failure_of_service(service_text(
                             "<dds_exporter/><prometheus_exporter><telemetry_mask>METRICS|LOGS</telemetry_mask>"
                             "<http_server/></prometheus_exporter>")),
                         "illegal value 'telemetry_mask'"));
    // Together with the "0" above, this shows that the numeric spellings of a boolean are accepted
    // as well as the words.
    EXPECT_TRUE(parse_service(service_text("<dds_exporter enable_logs=\"1\"/>"))->service.exporters.dds_exporter->enable_logs);
}

TEST(Settings, TelemetryMasks)
{
    struct Case {
        std::string exporters;
        bool accepted;
    };
    const std::string metric_client = client("http_metric_client", "localhost", "4318");
    const std::string log_client = client("http_log_client", "localhost", "4318");
    // Prometheus takes METRICS alone and must have its http_server. For OTLP the clients must
    // match the mask in both directions: a client the mask does not name is refused just like a
    // missing one. Spaces around the bar are allowed, and OBSERVABLE, the WebSocket exporter's
    // mask, is refused here.
    const Case cases[] = {
        {prometheus("") , true},
        {"<prometheus_exporter><telemetry_mask>METRICS|LOGS</telemetry_mask><http_server/></prometheus_exporter>", false},
        {"<prometheus_exporter><telemetry_mask>METRICS</telemetry_mask></prometheus_exporter>", false},
        {"<prometheus_exporter><http_server/></prometheus_exporter>", false},
        {otlp("METRICS", metric_client), true},
        {otlp("METRICS", metric_client + log_client), false},
        {otlp("LOGS", log_client), true},
        {otlp("LOGS", metric_client + log_client), false},
        {otlp("METRICS | LOGS", metric_client + log_client), true},
        {otlp("METRICS|LOGS", metric_client), false},
        {otlp("OBSERVABLE", metric_client), false},
    };
    for (const Case &c : cases) {
        const std::string failure = failure_of_service(service_text(c.exporters));
        // Both directions are checked, so a case that is wrongly accepted fails just like one that
        // is wrongly refused.
        EXPECT_EQ(failure.empty(), c.accepted) << c.exporters << ": " << failure;
        if (!c.accepted) {
            // A mask error has to say in which line of the document it lies.
            EXPECT_TRUE(contains(failure, "parse:!line ")) << failure;
        }
    }
    // The two periods are independent: the log period is the 3 given here, while the metric
    // period, which is not given, stays 0.
    const auto both = parse_service(service_text(otlp("METRICS | LOGS", metric_client + log_client +
                                                                        "<log_export_period>3</log_export_period>")));
    const auto &o = *both->service.exporters.otlp_exporter;
    ASSERT_TRUE(o.http_metric_client);
    ASSERT_TRUE(o.http_log_client);
    EXPECT_EQ(o.metric_export_period, 0u);
    EXPECT_EQ(o.log_export_period, 3u);
}

TEST(Settings, ClientPortsAndHosts)
{
    // A trailing "s" on the port selects HTTPS and is not part of the number, so "443s" becomes
    // port 443 with https set.
    const auto secure = parse_metric_client("collector.example", "443s");
    EXPECT_TRUE(secure->service.exporters.otlp_exporter->http_metric_client->https);
    EXPECT_EQ(secure->service.exporters.otlp_exporter->http_metric_client->port, 443);
    EXPECT_EQ(secure->service.exporters.otlp_exporter->http_metric_client->hostname, "collector.example");
    // These fail for different reasons but with one message: 70000 is above 65535, the largest
    // port, an empty text and a lone "s" have no digits, and "80x" ends in a letter that is not
    // the secure mark.
    for (const char *port : {"70000", "", "s", "80x"}) {
        EXPECT_EQ(failure_of([&] { (void)parse_metric_client("localhost", port); }),
                  "parse:!parse failure: Port out of range for http client")
            << port;
    }
    // A missing element has its own message, different from the one for a port that is present but
    // cannot be used.
    EXPECT_EQ(failure_of_service(service_text(otlp("METRICS", "<http_metric_client><port>80</port></http_metric_client>"))),
              "parse:!parse failure: host tag required for http client");
    EXPECT_EQ(failure_of_service(service_text(otlp("METRICS", "<http_metric_client><hostname>h</hostname></http_metric_client>"))),
              "parse:!parse failure: Port tag required for http client");
    // The certificate file is looked for while the settings are read, so a wrong path shows at
    // once and not at the first export.
    EXPECT_EQ(failure_of([] { (void)parse_metric_client("localhost", "80", "<ssl_ca_certificate>/nonexistent/ca.pem</ssl_ca_certificate>"); }),
              "parse:!parse failure: SSL CA certificate file not found: /nonexistent/ca.pem");
}

TEST(Settings, BasicCredentialsNeedTlsOrLoopback)
{
    const std::string credentials =
        "<basic_auth_username>collector</basic_auth_username><basic_auth_password>S3cr3t-Pa55</basic_auth_password>";
    // The message must help to repair the configuration, so it names the host, the client element
    // and the setting that lifts the rule. It must not contain the password, as error texts end up
    // in logs.
    const std::string refused = failure_of([&] { (void)parse_metric_client("otel.example", "4318", credentials); });
    EXPECT_TRUE(contains(refused, "'otel.example'")) << refused;
    EXPECT_TRUE(contains(refused, "<http_metric_client>")) << refused;
    EXPECT_TRUE(contains(refused, "allow_basic_auth_without_tls")) << refused;
    EXPECT_FALSE(contains(refused, "S3cr3t-Pa55"));
    // The Loki client follows the same rule, naming its own element.
    EXPECT_TRUE(contains(failure_of_service(service_text(
                             std::string(WEBSOCKET) + "<loki_exporter><telemetry_mask>LOGS</telemetry_mask>" +
                             client("http_log_client", "loki.example", "3100", credentials) +
                             "<export_period>5</export_period></loki_exporter>",
                             "<control/>")),
                         "<http_log_client>"));

    struct Case {
        const char *host;
        const char *port;
        std::string extra;
    };
    const Case accepted[] = {
        {"localhost", "4318", ""},
        {"LOCALHOST", "4318", ""},
        {"127.0.0.1", "4318", ""},
        {"127.200.3.4", "4318", ""},
        {"::1", "4318", ""},
        {"otel.example", "4318s", ""},
        {"otel.example", "4318", "<allow_basic_auth_without_tls>true</allow_basic_auth_without_tls>"},
    };
    for (const Case &c : accepted) {
        const auto parsed = parse_metric_client(c.host, c.port, credentials + c.extra);
        EXPECT_EQ(parsed->service.exporters.otlp_exporter->http_metric_client->basic_auth_password, "S3cr3t-Pa55");
    }
    const Case refused_hosts[] = {
        {"128.0.0.1", "4318", ""},
        {"127.0.0.1.example", "4318", ""},
        {"localhost.example", "4318", ""},
        {"otel.example", "4318", "<allow_basic_auth_without_tls>false</allow_basic_auth_without_tls>"},
    };
    for (const Case &c : refused_hosts) {
        EXPECT_FALSE(failure_of([&] { (void)parse_metric_client(c.host, c.port, credentials + c.extra); }).empty())
            << c.host;
    }
    // A user name alone is a credential too; no credentials need nothing.
    EXPECT_FALSE(failure_of([] {
                     (void)parse_metric_client("otel.example", "4318", "<basic_auth_username>u</basic_auth_username>");
                 }).empty());
    // The same host and port are accepted without credentials, so it is the credentials that cause
    // the refusal and not the plain connection.
    EXPECT_NO_THROW((void)parse_metric_client("otel.example", "4318"));
}

TEST(Settings, ServerPorts)
{
    testsupport::TempDir files("kalvic_test");
    // The files must really exist, because their paths are checked while the settings are read.
    const std::string certificate = collectortest::file_in(files, "server.pem");
    const std::string passwords = collectortest::file_in(files, "htpasswd");
    // Both forms of giving ports are used at once, and one of the three ports is secure, which
    // brings the certificate rule into play.
    const std::string ports = "<listening_ports><port>8080</port><port>8443s</port></listening_ports>"
                              "<listening_port>9090</listening_port>";
    const std::string mixed = "parse:!parse failure: All of secure port, ssl_certificate, authentication_domain and "
                              "global_auth_file tags are required when any of them is provided";

    // With the certificate missing, this more exact message comes before the general one. Once the
    // certificate is given, the authentication tags are still absent and the general rule fails.
    EXPECT_EQ(failure_of_service(service_text(prometheus(ports))),
              "parse:!parse failure: ssl_certificate tag required for secure port");
    EXPECT_EQ(failure_of_service(service_text(prometheus(ports + "<ssl_certificate>" + certificate + "</ssl_certificate>"))),
              mixed);
    // With the secure port, the certificate, the domain and the password file all present, the
    // rule is met. The ports are joined in one list, those of listening_ports first and the single
    // one after them. The public port is 8080, taken from the list because none is given, and it
    // is not the secure one.
    const auto secure = parse_service(service_text(prometheus(
        ports + "<ssl_certificate>" + certificate + "</ssl_certificate><authentication_domain>d</authentication_domain>"
                "<global_auth_file>" + passwords + "</global_auth_file>")));
    const XmlHttpServer &server = secure->service.exporters.prometheus_exporter->http_server;
    EXPECT_EQ(server.listening_ports, "8080,8443s,9090");
    EXPECT_EQ(server.public_listening_port, "8080");
    EXPECT_EQ(server.ssl_certificate, certificate);
    EXPECT_EQ(server.global_auth_file, passwords);

    struct Case {
        std::string server;
        std::string failure;
    };
    // The first two cases give part of the set without a secure port. In the others a narrower
    // check answers first: a domain without its file, a file without its domain, or a path that
    // does not exist. The last two would break the general rule as well, so they also fix the
    // order of the checks.
    const Case cases[] = {
        {"<listening_port>80</listening_port><ssl_certificate>" + certificate + "</ssl_certificate>", mixed},
        {"<listening_port>80</listening_port><authentication_domain>d</authentication_domain><global_auth_file>" +
             passwords + "</global_auth_file>",
         mixed},
        {"<authentication_domain>d</authentication_domain>",
         "parse:!parse failure: global_auth_file tag required for authentication domain"},
        {"<global_auth_file>" + passwords + "</global_auth_file>",
         "parse:!parse failure: authentication_domain tag required for global auth file"},
        {"<listening_port>80s</listening_port><ssl_certificate>/nonexistent.pem</ssl_certificate>",
         "parse:!parse failure: SSL certificate file not found: /nonexistent.pem"},
        {"<authentication_domain>d</authentication_domain><global_auth_file>/nonexistent</global_auth_file>",
         "parse:!parse failure: Global authentication file not found: /nonexistent"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(failure_of_service(service_text(prometheus(c.server))), c.failure) << c.server;
    }

    // A public port is only noted and does not open a port: the list to listen on stays empty.
    const auto public_only = parse_service(service_text(prometheus("<public_listening_port>80</public_listening_port>")));
    EXPECT_TRUE(public_only->service.exporters.prometheus_exporter->http_server.listening_ports.empty());
    EXPECT_EQ(public_only->service.exporters.prometheus_exporter->http_server.public_listening_port, "80");
}

TEST(Settings, ServerPortsWithBindAddress)
{
    const auto parsed = parse_service(service_text(
        WEBSOCKET, "<control><http_server><listening_ports><port>0.0.0.0:8080</port><port>8081</port></listening_ports>"
                   "</http_server></control>"));
    const XmlHttpServer &server = parsed->service.control.http_server;
    // The list keeps the address as it was written, while the public port is the bare number
    // without it.
    EXPECT_EQ(server.listening_ports, "0.0.0.0:8080,8081");
    EXPECT_EQ(server.public_listening_port, "8080");
    EXPECT_EQ(ports_with_bind_address(server.listening_ports), "0.0.0.0:8080,127.0.0.1:8081");
    EXPECT_EQ(ports_with_bind_address("8443s"), "127.0.0.1:8443s");
    // An empty list must stay empty and not turn into an address without a port.
    EXPECT_EQ(ports_with_bind_address(""), "");
    // The address is removed, but the "s" stays, since it belongs to the port and marks it as
    // secure.
    EXPECT_EQ(port_without_address("192.0.2.7:8443s"), "8443s");

    // A public port that is given explicitly loses its address in the same way as one taken from
    // the list.
    const auto given = parse_service(service_text(
        WEBSOCKET, "<control><http_server><public_listening_port>192.0.2.7:80</public_listening_port>"
                   "<listening_port>192.0.2.7:80</listening_port></http_server></control>"));
    EXPECT_EQ(given->service.control.http_server.public_listening_port, "80");
}

TEST(Settings, TelemetryData)
{
    // The three selections have an enabled list, a disabled list and neither, so a selection
    // without any list must still be kept. Of the four forwarding levels only the user's is set,
    // and the other three must stay at their default of 31.
    const auto parsed = parse_service(service_text(
        prometheus(""), "<telemetry_data><metrics>"
                        "<element><resource_selection>//*</resource_selection>"
                        "<enabled_metrics_selection><element>a</element><element>b</element></enabled_metrics_selection>"
                        "</element><element><resource_selection>/x</resource_selection>"
                        "<disabled_metrics_selection><element>c</element></disabled_metrics_selection></element>"
                        "<element><resource_selection>/y</resource_selection></element></metrics>"
                        "<logs><user_forwarding_level>NOTICE</user_forwarding_level></logs></telemetry_data>"));
    const TelemetryDataProperty &t = parsed->service.telemetry_data;
    // The size is asserted first because the lines below index into the vector.
    ASSERT_EQ(t.metric_selections.size(), 3u);
    EXPECT_EQ(t.metric_selections[0].resource_selection, "//*");
    EXPECT_EQ(t.metric_selections[0].enabled_metrics_selection, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(t.metric_selections[1].disabled_metrics_selection, (std::vector<std::string>{"c"}));
    EXPECT_EQ(t.metric_selections[2].resource_selection, "/y");
    EXPECT_EQ(t.user_forwarding_level, 63);
    EXPECT_EQ(t.middleware_forwarding_level, 31);
    EXPECT_EQ(t.security_event_forwarding_level, 31);
    EXPECT_EQ(t.service_forwarding_level, 31);

    // Level names are compared exactly, so the lower-case form is an error and does not fall back
    // to the default.
    EXPECT_EQ(failure_of_service(service_text(
                  prometheus(""), "<telemetry_data><logs><user_forwarding_level>notice</user_forwarding_level></logs>"
                                  "</telemetry_data>")),
              "syslog_verbosity_from_string:unsupported logging verbosity");
    // Each level includes the more severe ones, so its mask has one bit more than the level before
    // it. WARNING is the fifth and gives 31, which is 2 to the power 5 less 1; DEBUG is the eighth
    // and gives 255. SILENT has no bit set.
    const std::pair<const char *, int32_t> levels[] = {{"SILENT", 0},  {"EMERGENCY", 1}, {"ALERT", 3},
                                                       {"CRITICAL", 7}, {"ERROR", 15},    {"WARNING", 31},
                                                       {"NOTICE", 63}, {"INFORMATIONAL", 127}, {"DEBUG", 255}};
    for (const auto &[name, mask] : levels) {
        EXPECT_EQ(syslog_verbosity_from_string(name), mask) << name;
    }
}

TEST(Settings, NumbersAndBooleans)
{
    // The values differ from the defaults, which are 0 for the service's monitoring and 2 for the
    // receiver, so a value that was not read would be noticed.
    const auto parsed = parse_service(
        "<dds><collector_service name=\"C\"><service_monitoring><enabled>true</enabled><domain_id>9</domain_id>"
        "</service_monitoring><receivers><dds_receiver><domain_id>4</domain_id></dds_receiver></receivers>"
        "<exporters>" + prometheus("") + "</exporters></collector_service></dds>");
    EXPECT_TRUE(parsed->service.service_monitoring.enabled);
    EXPECT_EQ(parsed->service.service_monitoring.domain_id, 9);
    EXPECT_EQ(parsed->service.receivers.dds_receiver.domain_id, 4);

    // The line break after dds_receiver puts the wrong number on the second line, which the
    // message must report. It names the element, domain_id, and not the text "two".
    EXPECT_TRUE(contains(failure_of_service("<dds><collector_service name=\"C\"><receivers><dds_receiver>\n"
                                            "<domain_id>two</domain_id></dds_receiver></receivers><exporters>" +
                                            prometheus("") + "</exporters></collector_service></dds>"),
                         "parse:!line 2: unexpected text 'domain_id'"));
    // A period cannot be negative, and "-1" must not wrap round to a huge unsigned number. The
    // Prometheus exporter is there to satisfy the rule about metric exporters, so that only the
    // period is wrong.
    EXPECT_TRUE(contains(failure_of_service(service_text(
                             "<loki_exporter><telemetry_mask>LOGS</telemetry_mask>" +
                             client("http_log_client", "localhost", "3100") +
                             "<export_period>-1</export_period></loki_exporter>" + prometheus(""))),
                         "illegal value 'export_period'"));
}
