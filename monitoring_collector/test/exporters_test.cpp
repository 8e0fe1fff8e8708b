// The Prometheus, OTLP and Loki exporters: the frame they share, what each renders from the
// registries, and what reaches small HTTP receivers on loopback.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "qel/rodidave/http/Http.hpp"
#include "collector_test_support.hpp"
#include "collectortest/hostile_names.hpp"
#include "http_receiver.hpp"
#include "qel/monitoring/collector/adapters/ExporterAdapters.hpp"
#include "qel/rodidave/http/Server.hpp"
#include "qel/rodidave/http/client/Connection.hpp"
#include "testsupport/log_capture.hpp"
#include "vesk/monitoring/monitoring.h"

namespace {

using namespace qel::monitoring::collector;
using adapters::ExportedLog;
using adapters::ExportedStream;
using nlohmann::json;
using utils::Metric;
using utils::MetricKind;
using utils::MetricValueType;

// The same number gives the same GUID, so tests can name a resource by k alone. The fixed first
// byte keeps the GUID from being all zero when k is 0, which the fan-out test uses.
utils::MonitoringGuid guid_of(std::uint8_t k)
{
    DDS_Octet o[16] = {};
    o[0] = 0xA0;
    o[15] = k;
    return utils::MonitoringGuid(o);
}

// A catalogue metric of the table with the kind and value type, not the presence metric.
const Metric &metric_of(const std::vector<Metric> &table, MetricKind kind, MetricValueType type)
{
    // Takes the first match in table order and returns a reference into the table, so the table
    // has to outlive it. A catalogue without such a metric ends the test by an exception instead
    // of a silent skip.
    for (const Metric &m : table) {
        if (m.kind == kind && m.value_type == type && m.name.find("presence") == std::string::npos) return m;
    }
    throw std::runtime_error("no such metric in the table");
}

// Fills a resource map by hand, without the event parser, so that a test controls exactly which
// labels, values and readiness the exporters find.
class RegistryFixture : public ::testing::Test {
protected:
    // A ready resource (presence inserted) with labels guid, owner_guid, name.
    service::Resource &add(std::uint8_t k, std::uint32_t class_id, const std::string &name = "entity",
                           bool ready = true)
    {
        service::Resource r;
        r.guid = guid_of(k);
        r.class_id = class_id;
        r.name = name;
        // The order counts: the presence metric is expected to carry guid, owner_guid and name in
        // this sequence, and tests index into it.
        r.labels = {service::Label("guid", r.guid.to_string()), service::Label("owner_guid", ""),
                    service::Label("name", name)};
        // The presence metric is what makes a resource ready for export. With ready false the
        // values are recorded all the same, but a scrape leaves the resource out.
        if (ready) r.metrics.insert_presence_metric(class_id);
        // Gives back the entry inside the map, not the local r. Tests hold this reference while
        // they add further resources.
        return map_.add_resource(r.guid, std::move(r)).second;
    }
    // Records a value of the metric (allowed by the resource's filter).
    template <typename V>
    static void set(service::Resource &r, const Metric &m, V v)
    {
        // A scrape skips metrics that the filter does not allow, so a value recorded without this
        // line would not show up.
        r.metrics.metric_filter.allowed.insert(m.id);
        r.metrics.add_value(m.id, v, true);
    }

    service::ResourceMap map_;
};

// ------------------------------------------------------------------ frame

TEST(ExporterFrame, ConnectionsAcceptTheirStreamsAndWritersDiscard)
{
    // The connection comes from a factory because the three classes differ and each case should
    // start with a fresh one.
    struct Case {
        const char *adapter;
        std::function<std::unique_ptr<adapters::ExporterConnection>()> make;
        std::string stream;
        bool accepted;
    };
    auto prometheus = [] { return std::make_unique<adapters::PrometheusConnection>(); };
    auto otlp = [] { return std::make_unique<adapters::OtlpConnection>(); };
    auto loki = [] { return std::make_unique<adapters::LokiConnection>(); };
    // Each exporter takes only the topics it can render: Loki just logs, Prometheus everything but
    // logs, OTLP all three. The last case shows that the topic name is compared with its case.
    const std::vector<Case> cases{
            {"Loki", loki, "DCPSEventStatusMonitoring", false},
            {"Loki", loki, "DCPSPeriodicStatusMonitoring", false},
            {"Loki", loki, "DCPSLoggingStatusMonitoring", true},
            {"OTLP", otlp, "DCPSEventStatusMonitoring", true},
            {"OTLP", otlp, "DCPSPeriodicStatusMonitoring", true},
            {"OTLP", otlp, "DCPSLoggingStatusMonitoring", true},
            {"Prometheus", prometheus, "DCPSEventStatusMonitoring", true},
            {"Prometheus", prometheus, "DCPSPeriodicStatusMonitoring", true},
            {"Prometheus", prometheus, "DCPSLoggingStatusMonitoring", false},
            {"Prometheus", prometheus, "dcpsperiodicstatusmonitoring", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.adapter) + " " + c.stream);
        auto connection = c.make();
        const qel::routing::StreamInfo info(c.stream, "SomeType");
        if (!c.accepted) {
            // Written out instead of EXPECT_THROW because the text has to name the refused topic.
            // ADD_FAILURE catches the path where nothing is thrown.
            try {
                connection->create_stream_writer(nullptr, info, qel::routing::PropertySet());
                ADD_FAILURE() << "accepted";
            } catch (const std::exception &e) {
                EXPECT_NE(std::string(e.what()).find("Unsupported topic for create_stream_reader() operation; topic name = " +
                                                     c.stream),
                          std::string::npos)
                        << e.what();
            }
            continue;
        }
        // The connection made the writer and takes it back through delete_stream_writer, so the
        // test does not delete it itself.
        qel::routing::adapter::StreamWriter *writer =
                connection->create_stream_writer(nullptr, info, qel::routing::PropertySet());
        ASSERT_NE(writer, nullptr);
        int sample = 0;
        // The pointers lead to a plain int and the infos are null, so the writer must not look at
        // either. Zero is the answer although three samples were passed: they are discarded.
        EXPECT_EQ(writer->write({&sample, &sample, &sample}, {nullptr, nullptr, nullptr}), 0);
        connection->delete_stream_writer(writer);
    }
}

TEST(ExporterFrame, PeriodZeroStartsNoThread)
{
    service::ResourceMap map;
    service::LogRegistry logs(map);
    config::LokiExporterProperty loki;
    loki.export_period = 0;
    config::OtlpHttpExporterProperty otlp;
    // The clients are there only because the OTLP exporters refuse to be built without them.
    // Nothing is sent. The OTLP periods stay at their defaults, which have to start no thread
    // either.
    otlp.http_metric_client = std::make_unique<config::XmlHttpClient>();
    otlp.http_log_client = std::make_unique<config::XmlHttpClient>();
    // Declared after the registries they read, so the exporters are destroyed first.
    adapters::LokiExporter l(logs, loki);
    adapters::OtlpHttpMetricsExporter m(map, otlp);
    adapters::OtlpHttpLogExporter g(logs, otlp);
    for (const adapters::PushExporter *e : std::vector<const adapters::PushExporter *>{&l, &m, &g}) {
        EXPECT_FALSE(e->handle_in_thread());
        EXPECT_FALSE(e->has_thread());
    }
}

TEST(ExporterFrame, OtlpWithoutItsClientIsRefused)
{
    service::ResourceMap map;
    service::LogRegistry logs(map);
    // Neither client is set. The missing client has to be noticed in the constructor, before an
    // export could need it.
    config::OtlpHttpExporterProperty otlp;
    EXPECT_THROW(adapters::OtlpHttpMetricsExporter(map, otlp), dds::core::PreconditionNotMetError);
    EXPECT_THROW(adapters::OtlpHttpLogExporter(logs, otlp), dds::core::PreconditionNotMetError);
}

TEST(ExporterText, InvalidUtf8IsReplacedAndValidTextKept)
{
    // The replacement character U+FFFD as its three UTF-8 bytes.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    // Each byte that cannot be part of a valid sequence gives its own replacement: the cut-off
    // euro sign leaves two bytes and so yields two. The literal with \xff is split because a
    // following b would be read as another hex digit.
    const std::vector<Case> cases{
            {"plain", "plain"},
            {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
            {"a\xff" "b", "a" + r + "b"},
            {"cut \xe2\x82", "cut " + r + r},
            {"\xc0\xaf", r + r},            // overlong
            {"\xed\xa0\x80", r + r + r},    // a surrogate
            {"\xf4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
    };
    for (const Case &c : cases) {
        EXPECT_EQ(adapters::valid_utf8(c.in), c.out) << c.in;
    }
    // Five bytes are one group of three and a rest of two, hence one padding sign; two bytes alone
    // also give one, and three give none.
    EXPECT_EQ(qel::rodidave::http::base64_encode("user:"), "dXNlcjo=");
    EXPECT_EQ(qel::rodidave::http::base64_encode("ab"), "YWI=");
    EXPECT_EQ(qel::rodidave::http::base64_encode("abc"), "YWJj");
}

// ------------------------------------------------------------------ Prometheus

class PrometheusCollect : public RegistryFixture {
protected:
    // Builds a new collectable for every scrape, so anything that lasts from one scrape to the
    // next has to live in the map.
    std::vector<prometheus::MetricFamily> collect() { return adapters::PrometheusCollectable(map_).Collect(); }
    // The result refers into the vector passed in. Keep that vector in a variable, or read the
    // value within the same expression as the collect() call.
    static const prometheus::MetricFamily &family(const std::vector<prometheus::MetricFamily> &f, const std::string &name)
    {
        for (const auto &x : f) {
            if (x.name == name) return x;
        }
        throw std::runtime_error("no family " + name);
    }
    static std::vector<std::string> label_names(const prometheus::ClientMetric &m)
    {
        std::vector<std::string> names;
        for (const auto &l : m.label) names.push_back(l.name);
        return names;
    }
};

TEST_F(PrometheusCollect, EmptyRegistryGivesOneGaugeFamilyPerCatalogueMetric)
{
    const auto families = collect();
    std::size_t expected = 0;
    // The expected number comes from the six tables themselves, so a metric added to the catalogue
    // needs no change here.
    for (const auto *t : {&utils::ParticipantMetrics::instance().metrics, &utils::TopicMetrics::instance().metrics,
                          &utils::ReaderMetrics::instance().metrics, &utils::WriterMetrics::instance().metrics,
                          &utils::ApplicationMetrics::instance().metrics, &utils::TypeMetrics::instance().metrics}) {
        expected += t->size();
    }
    ASSERT_EQ(families.size(), expected);
    EXPECT_EQ(families.front().name, utils::ParticipantMetrics::instance().metrics.front().name);
    for (const auto &f : families) {
        // A family is reported even when no resource has a value for it.
        EXPECT_TRUE(f.metric.empty()) << f.name;
        EXPECT_EQ(f.type, prometheus::MetricType::Gauge) << f.name;  // counters too
    }
}

TEST_F(PrometheusCollect, PresenceCarriesAllLabelsOtherSamplesGuidOnly)
{
    const auto &table = utils::ReaderMetrics::instance().metrics;
    const Metric &counter = metric_of(table, MetricKind::counter, MetricValueType::int64);
    service::Resource &reader = add(1, QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID, "reader");
    set(reader, counter, 7L);
    // Has a value but no presence metric, so it must not add a second sample to the counter's
    // family.
    service::Resource &unready = add(2, QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID, "unready", false);
    set(unready, counter, 9L);

    const auto families = collect();
    const auto &presence = family(families, "dds_data_reader_presence");
    ASSERT_EQ(presence.metric.size(), 1U);
    EXPECT_EQ(label_names(presence.metric[0]), (std::vector<std::string>{"guid", "owner_guid", "name"}));
    EXPECT_EQ(presence.metric[0].label[0].value, reader.guid.to_string());
    const auto &c = family(families, counter.name);
    ASSERT_EQ(c.metric.size(), 1U);  // the unready resource is left out
    // The other labels travel on the presence metric alone; guid is what joins the two.
    EXPECT_EQ(label_names(c.metric[0]), (std::vector<std::string>{"guid"}));
    EXPECT_EQ(c.metric[0].gauge.value, 7);
    EXPECT_GT(c.metric[0].timestamp_ms, 0);

    // A metric its filter no longer allows is left out; presence is exempt.
    reader.metrics.metric_filter.allowed.clear();
    // Clearing the filter does not erase the recorded 7. It is the collector that checks the
    // filter on each scrape.
    const auto filtered = collect();
    EXPECT_TRUE(family(filtered, counter.name).metric.empty());
    EXPECT_EQ(family(filtered, "dds_data_reader_presence").metric.size(), 1U);
}

// The windowed kinds of one participant: minimum, maximum and mean of doubles, aggregation of
// integers.
struct WindowedMetrics {
    // Kept in the order minimum, maximum, mean, aggregation. The OTLP test matches its expected
    // values to these by index, so a new kind needs a value there too.
    std::vector<const Metric *> metrics;
    WindowedMetrics()
    {
        const auto &table = utils::ParticipantMetrics::instance().metrics;
        metrics = {&metric_of(table, MetricKind::minimum_value, MetricValueType::double_precision),
                   &metric_of(table, MetricKind::maximum_value, MetricValueType::double_precision),
                   &metric_of(table, MetricKind::mean_value, MetricValueType::double_precision),
                   &metric_of(table, MetricKind::aggregation_value, MetricValueType::int64)};
    }
    // Records each of `values` in each metric.
    template <typename Set>
    void feed(Set &&set, const std::vector<int> &values) const
    {
        // Finishes one metric before it starts the next, so each has the last of values as its
        // newest one.
        for (const Metric *m : metrics) {
            for (int v : values) {
                // The setter is generic and passes its argument's type on to add_value. The cast
                // makes that type agree with the metric's value type, where a plain int would
                // match neither.
                if (m->value_type == MetricValueType::int64) {
                    set(*m, static_cast<long>(v));
                } else {
                    set(*m, static_cast<double>(v));
                }
            }
        }
    }
};

// A scrape reads and changes nothing: every scraper (two Prometheus servers, an operator's curl)
// sees the window the application measured last, that is the last value recorded, however often
// and by whomever the metrics are read.
TEST_F(PrometheusCollect, WindowedValuesAreTheLastWindowAndScrapesChangeNothing)
{
    service::Resource &participant = add(3, QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID);
    const WindowedMetrics windowed;
    const auto set_value = [&](const Metric &m, auto v) { set(participant, m, v); };
    // After 2 and 8 all four kinds report 8 in a scrape: the minimum is not 2, the mean not 5 and
    // the sum not 10, because a scrape shows the last value recorded and does no arithmetic.
    windowed.feed(set_value, {2, 8});
    // Reading three times would expose a scrape that resets or consumes the window.
    for (int pass = 0; pass < 3; ++pass) {
        const auto families = collect();
        for (const Metric *m : windowed.metrics) {
            const auto &f = family(families, m->name);
            ASSERT_EQ(f.metric.size(), 1U) << f.name;
            EXPECT_EQ(f.metric[0].gauge.value, 8) << f.name << " " << pass;
        }
        // A plain value reports the same on every scrape.
        EXPECT_EQ(family(families, "dds_domain_participant_presence").metric.at(0).gauge.value, 1);
    }
    // One new value replaces the 8 everywhere, the maximum included, so nothing of the earlier
    // values is carried over.
    windowed.feed(set_value, {3});
    for (const Metric *m : windowed.metrics) {
        EXPECT_EQ(family(collect(), m->name).metric.at(0).gauge.value, 3) << m->name;
    }
}

// A scrape of the exposer: "/metrics" on 127.0.0.1, gauge-typed, hostile names in valid UTF-8.
TEST_F(PrometheusCollect, ExposerServesTheRegistryOnLoopback)
{
    // Counts up with each name so that every application gets its own GUID and none overwrites
    // another.
    std::uint8_t k = 10;
    for (const std::string &name : collectortest::hostile_names()) {
        add(k++, QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID, name);
    }
    config::PrometheusExporterProperty settings;
    // Port 0 lets the system choose a free one, so tests can run side by side. The real number is
    // read from listening_ports() afterwards.
    settings.http_server.listening_ports = "0";
    adapters::PrometheusExporter exporter(settings, map_);
    ASSERT_FALSE(exporter.listening_ports().empty());
    qel::rodidave::http::client::Connection client("127.0.0.1",
                                                   static_cast<std::uint16_t>(exporter.listening_ports().front()), {});
    qel::rodidave::http::client::Request get;
    get.method = qel::rodidave::http::client::Method::GET;
    get.target = "/metrics";
    const auto response = client.exchange(get, 30000);
    ASSERT_EQ(response.code, 200);
    EXPECT_NE(response.body.find("# TYPE dds_application_presence gauge"), std::string::npos);
    // Repairing text that is already valid changes nothing, so equality proves that the whole body
    // is valid UTF-8.
    EXPECT_EQ(adapters::valid_utf8(response.body), response.body);
    // The text format puts a backslash before quotes and backslashes in label values, and the C++
    // literal escapes each of those once more. On the wire it reads name="quote \" back\\slash".
    EXPECT_NE(response.body.find("name=\"quote \\\" back\\\\slash\""), std::string::npos) << response.body;
    EXPECT_NE(response.body.find("name=\"bad \xEF\xBF\xBD\xEF\xBF\xBD utf8\""), std::string::npos);
}

// Deleting the exporter while a client scrapes in a loop: the exposer stops serving cleanly
// (checked under the address sanitizer).
TEST_F(PrometheusCollect, DeletedWhileScraped)
{
    // Forty-nine writers give each scrape some work, which makes it likelier that the deletion
    // meets one in progress.
    for (std::uint8_t k = 1; k < 50; ++k) add(k, QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID);
    config::PrometheusExporterProperty settings;
    settings.http_server.listening_ports = "0";
    auto exporter = std::make_unique<adapters::PrometheusExporter>(settings, map_);
    // Read before the thread starts and captured as a plain number's reference, so the scraper
    // does not touch the exporter object that is about to go.
    const auto port = static_cast<std::uint16_t>(exporter->listening_ports().front());
    std::atomic<int> scrapes{0};
    std::atomic<bool> stop{false};
    std::thread scraper([&] {
        qel::rodidave::http::client::Connection client("127.0.0.1", port, {});
        qel::rodidave::http::client::Request get;
        get.method = qel::rodidave::http::client::Method::GET;
        get.target = "/metrics";
        while (!stop) {
            try {
                // Once the exporter is gone, requests fail with exceptions. That is the expected
                // end of the loop's work, so they are swallowed and only answers with 200 are
                // counted.
                if (client.exchange(get, 5000).code == 200) ++scrapes;
            } catch (const std::exception &) {
            }
        }
    });
    // Waits for three good answers, so the deletion hits a scraper known to be running rather than
    // one still starting up.
    EXPECT_TRUE(testsupport::wait_until([&] { return scrapes.load() >= 3; }, 60000));
    // Must come before stop is set, as the point is to delete while requests still arrive. The
    // join follows last, before the variables the thread captured go out of scope.
    exporter.reset();
    stop = true;
    scraper.join();
}

TEST(PrometheusOptions, PortsBindLoopbackAndAuthenticationNeedsBoth)
{
    config::XmlHttpServer server;
    server.listening_ports = "9100,0.0.0.0:9101";
    // Only half of the authentication settings: without the password file the realm is left out of
    // the options as well.
    server.authentication_domain = "realm";
    EXPECT_EQ(adapters::PrometheusExporter::server_options(server),
              (std::vector<std::string>{"listening_ports", "127.0.0.1:9100,0.0.0.0:9101"}));
    server.global_auth_file = "/auth";
    server.ssl_certificate = "/cert.pem";
    // The options form a flat list in which names and values alternate. With the file set, realm
    // and file appear together.
    EXPECT_EQ(adapters::PrometheusExporter::server_options(server),
              (std::vector<std::string>{"listening_ports", "127.0.0.1:9100,0.0.0.0:9101", "ssl_certificate",
                                        "/cert.pem", "authentication_domain", "realm", "global_auth_file", "/auth"}));
}

// A secure port serves "/metrics" over TLS: the installed civetweb would crash on the first
// hand-shake without the compatibility library that the HTTP layer loads first.
TEST(PrometheusTls, ASecurePortServesTheMetricsToAVerifyingClient)
{
    testsupport::TempDir dir;
    const collectortest::TestCertificates certificates(dir.path());
    // Created before the question about TLS and kept until the end of the test, so the library
    // stays loaded while the exporter serves.
    const qel::rodidave::http::server::CivetLibrary library;
    ASSERT_TRUE(qel::rodidave::http::server::CivetLibrary::tls_available());
    service::ResourceMap map;
    config::PrometheusExporterProperty secure;
    // The s after the port marks it as secure, and 0 again asks for a free one.
    secure.http_server.listening_ports = "0s";
    secure.http_server.ssl_certificate = certificates.server_pem;
    adapters::PrometheusExporter exporter(secure, map);
    ASSERT_FALSE(exporter.listening_ports().empty());
    qel::rodidave::http::client::SslConfig ssl;
    ssl.enabled = true;
    // The client trusts the test's own authority and connects by the name localhost, which is the
    // name the certificate holds. An address would fail the check.
    ssl.server_certificate = certificates.ca;
    qel::rodidave::http::client::Connection client(
            "localhost", static_cast<std::uint16_t>(exporter.listening_ports().front()), ssl);
    qel::rodidave::http::client::Request get;
    get.method = qel::rodidave::http::client::Method::GET;
    get.target = "/metrics";
    const auto response = client.exchange(get, 30000);
    EXPECT_EQ(response.code, 200) << response.body;
}

// ------------------------------------------------------------------ log registry fixture

class LogFixture : public RegistryFixture {
protected:
    // The registry is built on the map of the base class, which is constructed before it and
    // destroyed after it.
    LogFixture() : logs_(map_) {}
    // Files a record under a tag with the labels, under the registry's mutex as the log processor
    // does (the exporters' threads take records meanwhile).
    void log(std::uint8_t k, const std::vector<service::LabelPair> &labels, std::int64_t ts, const std::string &text,
             std::int32_t severity = 4)
    {
        std::lock_guard<std::recursive_mutex> lock(logs_.mutex);
        const utils::MonitoringGuid guid = guid_of(k);
        auto it = logs_.lists.find(guid);
        // The first record of a resource creates its list. Later records with the same k find it
        // and are added there.
        if (it == logs_.lists.end()) it = logs_.lists.emplace(guid, service::LogList(guid.to_string())).first;
        service::TagIdentifier tag;
        // The tag joins the labels in the order given, so b=2;a=1; and a=1;b=2; are different
        // tags. Records that should share a stream need the same order.
        for (const auto &l : labels) tag.tag += l.first + "=" + l.second + ";";
        tag.labels = labels;
        service::LogRecord record;
        record.timestamp = ts;
        record.severity = severity;
        // The record has a fixed text array. A longer text is cut to fit and still ends with a
        // zero byte.
        std::snprintf(record.text, sizeof record.text, "%s", text.c_str());
        logs_.insert_log(it->second, tag, record);
    }
    static config::XmlHttpClient client(int port, const std::string &user = "", const std::string &password = "")
    {
        config::XmlHttpClient c;
        c.hostname = "127.0.0.1";
        c.port = static_cast<std::uint16_t>(port);
        c.basic_auth_username = user;
        c.basic_auth_password = password;
        return c;
    }

    service::LogRegistry logs_;
    testsupport::LogCapture capture_;
    collectortest::Verbosity verbosity_{0xFF};
};

// ------------------------------------------------------------------ several log exporters

class LogFanOut : public LogFixture {
protected:
    static std::vector<std::string> texts(const std::vector<ExportedStream> &streams)
    {
        std::vector<std::string> out;
        for (const auto &s : streams)
            for (const auto &r : s.records) out.push_back(r.text);
        // Sorted because streams of different resources come in no promised order. The helper thus
        // compares what arrived, not in which sequence.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(LogFanOut, EveryLogExporterGetsEveryRecordAndARecordGoesOnceAllTookIt)
{
    adapters::PendingLogs loki("Loki"), otlp("OTLP logs");
    // Both attach before the first record, so the registry has to hold each record until both have
    // taken it.
    loki.attach(logs_);
    otlp.attach(logs_);
    log(1, {{"job", "x"}}, 1, "a");
    log(2, {{"job", "y"}}, 2, "b");
    bool empty = false;
    EXPECT_EQ(texts(loki.take(logs_, empty)), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(logs_.size(), 2U);  // the other exporter has not taken them yet
    // Filed between the two takes: Loki has had a and b already, while OTLP gets all three at
    // once.
    log(1, {{"job", "x"}}, 3, "c");
    EXPECT_EQ(texts(otlp.take(logs_, empty)), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(logs_.size(), 1U);  // "c" waits for the first exporter
    EXPECT_EQ(texts(loki.take(logs_, empty)), (std::vector<std::string>{"c"}));
    EXPECT_EQ(logs_.size(), 0U);
    // With everything taken, another take yields nothing, so records are not handed out twice.
    EXPECT_TRUE(loki.take(logs_, empty).empty());

    // An exporter that goes no longer holds records back; one that comes gets what is held.
    log(2, {{"job", "y"}}, 4, "d");
    {
        // The inner block ends this consumer's life. Its destruction takes it off the registry,
        // after which the count is back at two.
        adapters::PendingLogs late("late");
        late.attach(logs_);
        EXPECT_EQ(logs_.consumer_count(), 3U);
        EXPECT_EQ(texts(late.take(logs_, empty)), (std::vector<std::string>{"d"}));
        EXPECT_EQ(texts(loki.take(logs_, empty)), (std::vector<std::string>{"d"}));
        // Two of the three consumers have d by now. It stays for OTLP, which has not asked yet.
        EXPECT_EQ(logs_.size(), 1U);
    }
    EXPECT_EQ(logs_.consumer_count(), 2U);
    EXPECT_EQ(texts(otlp.take(logs_, empty)), (std::vector<std::string>{"d"}));
    EXPECT_EQ(logs_.size(), 0U);
    // Lists emptied by the exporters are marked, then removed, as with one exporter.
    loki.take(logs_, empty);
    // Each exporter makes one more pass over the emptied lists, as an empty list is not removed by
    // the pass that finds it first.
    otlp.take(logs_, empty);
    EXPECT_TRUE(logs_.lists.empty());
}

// The exporters of collector_push.xml, each on its thread: both back ends get every record.
TEST_F(LogFanOut, LokiAndOtlpLogsBothDeliverEveryRecord)
{
    // Each receiver answers with the code its back end uses for success: 204 for a Loki push and
    // 200 for OTLP.
    collectortest::HttpReceiver loki(204), otlp(200);
    config::LokiExporterProperty loki_settings;
    loki_settings.http_log_client = client(loki.port());
    loki_settings.export_period = 1;
    config::OtlpHttpExporterProperty otlp_settings;
    otlp_settings.http_log_client = std::make_unique<config::XmlHttpClient>(client(otlp.port()));
    otlp_settings.log_export_period = 1;
    adapters::LokiExporter loki_exporter(logs_, loki_settings);
    adapters::OtlpHttpLogExporter otlp_exporter(logs_, otlp_settings);
    // Forty records at 50 ms take about two seconds to file, so they arrive while both export
    // threads are working, spread over three resources.
    constexpr int records = 40;
    for (int i = 0; i < records; ++i) {
        log(static_cast<std::uint8_t>(i % 3), {{"job", "x"}}, i, "record " + std::to_string(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto received = [](collectortest::HttpReceiver &r, bool is_loki) {
        std::vector<std::string> out;
        for (const auto &request : r.requests()) {
            const json doc = json::parse(request.body);
            // A Loki value is a pair of timestamp and text, so the text is at index 1. OTLP wraps
            // it in the record's body.
            if (is_loki) {
                for (const auto &s : doc["streams"])
                    for (const auto &v : s["values"]) out.push_back(v[1].get<std::string>());
            } else {
                for (const auto &l : doc["resourceLogs"][0]["scopeLogs"][0]["logRecords"])
                    out.push_back(l["body"]["stringValue"].get<std::string>());
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    std::vector<std::string> expected;
    for (int i = 0; i < records; ++i) expected.push_back("record " + std::to_string(i));
    // Sorted as text like the received list, which puts record 10 before record 2. Both sides need
    // the same order to compare.
    std::sort(expected.begin(), expected.end());
    // Waits for at least the full number, so a record delivered twice also ends the wait and is
    // then caught by the exact comparison.
    EXPECT_TRUE(testsupport::wait_until([&] {
        return received(loki, true).size() >= records && received(otlp, false).size() >= records;
    }, 30000));
    EXPECT_EQ(received(loki, true), expected);
    EXPECT_EQ(received(otlp, false), expected);
    // Zero only when both exporters have taken everything, as either one alone would hold records
    // back.
    EXPECT_EQ(logs_.size(), 0U);
}

// ------------------------------------------------------------------ Loki

class LokiExport : public LogFixture {
protected:
    // The default period 0 starts no thread, so a pass happens exactly when the test calls
    // export_data(). The settings are a member and so outlive the exporter, which tests keep in a
    // local variable.
    std::unique_ptr<adapters::LokiExporter> exporter(int port, const std::string &user = "",
                                                     const std::string &password = "", std::uint32_t period = 0)
    {
        settings_.http_log_client = client(port, user, password);
        settings_.export_period = period;
        return std::make_unique<adapters::LokiExporter>(logs_, settings_);
    }
    config::LokiExporterProperty settings_;
};

TEST_F(LokiExport, PushDocumentOrdersLabelsAndKeepsRecordOrder)
{
    collectortest::HttpReceiver loki(204);
    // The labels are given as b, a but have to be sent as a, b.
    log(1, {{"b", "2"}, {"a", "1"}}, 1, "first");
    log(1, {{"b", "2"}, {"a", "1"}}, 2, "second");
    auto e = exporter(loki.port());
    EXPECT_TRUE(e->export_data());
    ASSERT_EQ(loki.requests().size(), 1U);
    // A copy in a local variable, so that r below refers to something that stays.
    const auto requests = loki.requests();
    const auto &r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.uri, "/loki/api/v1/push");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("host"), "127.0.0.1:" + std::to_string(loki.port()));
    EXPECT_FALSE(r.has_header("authorization"));
    // Compared byte by byte, which fixes the label order, the record order and the timestamps
    // written as strings.
    EXPECT_EQ(r.body, R"({"streams":[{"stream":{"a":"1","b":"2"},"values":[["1","first"],["2","second"]]}]})");
    EXPECT_EQ(logs_.size(), 0U);
}

TEST_F(LokiExport, AnswersDecideWhatIsLoggedAndWhatIsSentAgain)
{
    struct Case {
        std::deque<int> answers;
        std::vector<bool> results;        // of two passes
        std::size_t records_in_second;    // records of the second push
        std::string line;
    };
    // Only 204 counts as success. After a 200 the pass fails and is logged, but the record is not
    // sent again, so the second push holds 1. After 500 or 401 it is kept and the second push
    // holds 2.
    const std::vector<Case> cases{
            {{204, 204}, {true, true}, 1, ""},
            {{200, 204}, {false, true}, 1, "Loki: HTTP status code = 200"},
            {{500, 204}, {false, true}, 2, "Loki: HTTP status code = 500"},
            {{401, 204}, {false, true}, 2, "Loki: HTTP status code = 401 Bad Basic Authentication credentials."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answers.front());
        // A receiver of its own for each case, as the requests are counted and the prepared
        // answers used up per case.
        collectortest::HttpReceiver loki(204);
        loki.answer(c.answers);
        auto e = exporter(loki.port(), "user", "secret-password");
        log(1, {{"job", "x"}}, 1, "one");
        EXPECT_EQ(e->export_data(), c.results[0]);
        log(1, {{"job", "x"}}, 2, "two");
        EXPECT_EQ(e->export_data(), c.results[1]);
        ASSERT_EQ(loki.requests().size(), 2U);
        const json second = json::parse(loki.requests()[1].body);
        // A kept record may come back in its own stream or share one with the new record, so the
        // values are added over one or two streams. After a 500 that is 2, or 1 + 1.
        EXPECT_EQ(second["streams"].size() == 1 ? second["streams"][0]["values"].size()
                                                : second["streams"][0]["values"].size() +
                                                          second["streams"][1]["values"].size(),
                  c.records_in_second);
        EXPECT_EQ(loki.requests()[0].header("authorization"), "Basic " + qel::rodidave::http::base64_encode("user:secret-password"));
        if (!c.line.empty()) {
            // The capture spans all cases, yet each expected line names a different status code,
            // so one occurrence is right.
            EXPECT_EQ(capture_.count_containing(c.line), 1U);
        }
        // Neither the password nor its encoded form may reach the log. Base64 is no protection, so
        // both are searched for.
        EXPECT_EQ(capture_.count_containing("secret-password"), 0U);
        EXPECT_EQ(capture_.count_containing(qel::rodidave::http::base64_encode("user:secret-password")), 0U);
    }
}

TEST_F(LokiExport, EmptyPasswordSendsNoAuthorization)
{
    collectortest::HttpReceiver loki(204);
    // Loki needs a password before it sends credentials. This differs from the OTLP endpoint,
    // which sends them when only the user is set.
    auto e = exporter(loki.port(), "user", "");
    log(1, {{"job", "x"}}, 1, "one");
    EXPECT_TRUE(e->export_data());
    ASSERT_EQ(loki.requests().size(), 1U);
    EXPECT_FALSE(loki.requests()[0].has_header("authorization"));
}

TEST_F(LokiExport, EmptyRegistryConnectsNowhereAndEmptyListsGoAfterTheNextPass)
{
    auto e = exporter(1);  // nothing listens there
    // Having nothing to send counts as success, and no connection is tried.
    EXPECT_TRUE(e->export_data());
    EXPECT_EQ(capture_.count_containing("No records to export"), 1U);
    logs_.lists.emplace(guid_of(4), service::LogList(guid_of(4).to_string()));
    EXPECT_TRUE(e->export_data());  // marks it
    // Removal takes two passes: the first only marks the empty list, so a list that gets a record
    // in between need not be made again.
    EXPECT_EQ(logs_.lists.size(), 1U);
    EXPECT_TRUE(e->export_data());  // removes it
    EXPECT_TRUE(logs_.lists.empty());
    // A push to port 1 would have logged this error, so its absence shows that no pass tried to
    // connect.
    EXPECT_EQ(capture_.count_containing("Error sending request"), 0U);
}

TEST_F(LokiExport, UnreachableServerKeepsRecordsBounded)
{
    auto e = exporter(1);
    log(1, {{"job", "x"}}, 1, "one");
    EXPECT_FALSE(e->export_data());
    EXPECT_EQ(capture_.count_containing("Error sending request to Loki: "), 1U);
    // The record has left the registry and waits in the exporter, to go out with the next pass.
    EXPECT_EQ(e->pending().size(), 1U);

    // A limit of three records, counted over all streams together.
    adapters::PendingLogs pending("Test", 3);
    // Two and three records make five, two over the limit. The oldest go first: r1 and r2 are
    // dropped, their stream is left empty and disappears, and r3 becomes the first record of the
    // one stream that remains.
    pending.keep({ExportedStream{{{"a", "1"}}, {{1, 6, "r1"}, {2, 6, "r2"}}},
                  ExportedStream{{{"b", "2"}}, {{3, 6, "r3"}, {4, 6, "r4"}, {5, 6, "r5"}}}});
    EXPECT_EQ(pending.size(), 3U);
    EXPECT_EQ(pending.dropped(), 2U);
    EXPECT_EQ(capture_.count_containing("Test: 2 log records that could not be sent were dropped"), 1U);
    bool empty = false;
    const auto kept = pending.take(logs_, empty);
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(kept[0].records.front().text, "r3");
}

// The log route never waits for a back end: the registry is free while a push is in flight.
TEST_F(LokiExport, RegistryIsFreeWhileAPushWaitsForItsAnswer)
{
    collectortest::HttpReceiver loki(204);
    // The receiver takes the request but holds back its answer, which keeps the push in flight for
    // as long as the test needs.
    loki.hold(true);
    auto e = exporter(loki.port());
    log(1, {{"job", "x"}}, 1, "one");
    // Runs on its own thread because export_data() does not return before the answer comes.
    std::thread pass([&] { e->export_data(); });
    ASSERT_TRUE(loki.wait_for_requests(1));
    std::thread other([&] {
        // Trying instead of locking turns a registry held by the push into a failed check rather
        // than a test that hangs.
        std::unique_lock<std::recursive_mutex> lock(logs_.mutex, std::try_to_lock);
        EXPECT_TRUE(lock.owns_lock());
    });
    other.join();
    // Has to come before the join, since the pass ends only once its answer is released.
    loki.hold(false);
    pass.join();
}

TEST_F(LokiExport, HostileTextsArriveAsValidJson)
{
    collectortest::HttpReceiver loki(204);
    auto e = exporter(loki.port());
    std::int64_t ts = 1;
    // Each name serves as label value and as text. Both go through the same repair, so they must
    // still be equal on arrival, and different labels give each name its own stream.
    for (const std::string &name : collectortest::hostile_names()) log(1, {{"name", name}}, ts++, name);
    EXPECT_TRUE(e->export_data());
    ASSERT_EQ(loki.requests().size(), 1U);
    const json doc = json::parse(loki.requests()[0].body);  // throws on invalid UTF-8
    std::size_t n = 0;
    for (const auto &s : doc["streams"]) {
        const std::string text = s["values"][0][1];
        EXPECT_EQ(s["stream"]["name"].get<std::string>(), text);
        EXPECT_EQ(adapters::valid_utf8(text), text);
        ++n;
    }
    // As many streams as names, so repairing the text has not merged two of them or lost one.
    EXPECT_EQ(n, collectortest::hostile_names().size());
}

TEST_F(LokiExport, DeletionCutsTheSleepShortAndRunsOneLastExport)
{
    collectortest::HttpReceiver loki(204);
    // With a period of 3600 the thread would sleep far longer than the test may take, so it has to
    // be woken for the deletion.
    auto e = exporter(loki.port(), "", "", 3600);
    EXPECT_TRUE(e->has_thread());
    log(1, {{"job", "x"}}, 1, "last");
    const auto t0 = std::chrono::steady_clock::now();
    e.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
    // An empty registry sends nothing, so there is one request whichever pass picks up the record.
    ASSERT_EQ(loki.requests().size(), 1U);
    EXPECT_NE(loki.requests()[0].body.find("last"), std::string::npos);
}

// ------------------------------------------------------------------ OTLP

class OtlpExport : public LogFixture {
protected:
    // Copies the client for metrics and for logs, so later changes to c do not reach settings
    // already made. The caller keeps the result alive as long as its exporter.
    config::OtlpHttpExporterProperty settings(const config::XmlHttpClient &c, std::uint32_t period = 0)
    {
        config::OtlpHttpExporterProperty s;
        s.http_metric_client = std::make_unique<config::XmlHttpClient>(c);
        s.http_log_client = std::make_unique<config::XmlHttpClient>(c);
        s.metric_export_period = period;
        s.log_export_period = period;
        return s;
    }
};

TEST_F(OtlpExport, EndpointsAndCredentials)
{
    struct Case {
        bool https;
        std::string user, password;
        std::string url, authorization;
    };
    // The https flag alone picks the scheme. Either a user or a password is enough for an
    // authorization header, the missing half staying empty around the colon.
    const std::vector<Case> cases{
            {true, "", "", "https://collector.example:4318/v1/metrics", ""},
            {false, "", "", "http://collector.example:4318/v1/metrics", ""},
            {false, "user", "", "http://collector.example:4318/v1/metrics", "Basic " + qel::rodidave::http::base64_encode("user:")},
            {false, "", "pw", "http://collector.example:4318/v1/metrics", "Basic " + qel::rodidave::http::base64_encode(":pw")},
    };
    for (const Case &c : cases) {
        config::XmlHttpClient client;
        client.hostname = "collector.example";
        client.port = 4318;
        client.https = c.https;
        client.ssl_ca_certificate = "/ca.pem";
        client.basic_auth_username = c.user;
        client.basic_auth_password = c.password;
        adapters::OtlpEndpoint metrics(client, "/v1/metrics");
        EXPECT_EQ(metrics.url(), c.url);
        EXPECT_EQ(metrics.authorization(), c.authorization);
        EXPECT_EQ(metrics.ca_certificate(), "/ca.pem");
        // The path /v1/metrics has 11 characters, so cutting at the length less 11 skips scheme,
        // host and port and leaves only the path of the log address.
        EXPECT_EQ(adapters::OtlpEndpoint(client, "/v1/logs").url().substr(c.url.size() - 11), "/v1/logs");
    }
    // A port written "4318s" in the configuration sets the secure flag.
    auto doc = collectortest::parse_text(
            "<dds><collector_service name=\"C\"><receivers><dds_receiver/></receivers><exporters><otlp_exporter>"
            "<telemetry_mask>METRICS</telemetry_mask>"
            "<http_metric_client><hostname>h</hostname><port>4318s</port></http_metric_client>"
            "</otlp_exporter></exporters></collector_service></dds>");
    ASSERT_TRUE(doc);
    config::XmlService service;
    // The node has to be set before parse(), which reads the service from it.
    service.node = QELXMLUTILSObject_lookUp(doc.get(), "C");
    service.parse();
    ASSERT_TRUE(service.exporters.otlp_exporter && service.exporters.otlp_exporter->http_metric_client);
    EXPECT_EQ(adapters::OtlpEndpoint(*service.exporters.otlp_exporter->http_metric_client, "/v1/metrics").url(),
              "https://h:4318/v1/metrics");
}

TEST_F(OtlpExport, SeverityMap)
{
    // Several inputs share one output: 0 to 2 all give 21, and 5 and 6 both give 9. Values outside
    // 0 to 7 give 0, which OTLP defines as unspecified.
    const std::vector<std::pair<int, int>> cases{{0, 21}, {1, 21}, {2, 21}, {3, 17}, {4, 13},
                                                 {5, 9},  {6, 9},  {7, 5},  {8, 0},  {9, 0}, {-1, 0}};
    for (const auto &[in, out] : cases) EXPECT_EQ(adapters::otlp_severity(in), out) << in;
}

TEST_F(OtlpExport, MetricsAreCumulativeSumsWithTheirAttributes)
{
    collectortest::HttpReceiver otlp(200);
    const auto &table = utils::ReaderMetrics::instance().metrics;
    const Metric &counter = metric_of(table, MetricKind::counter, MetricValueType::int64);
    service::Resource &reader = add(1, QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID, collectortest::hostile_names()[0]);
    set(reader, counter, 5L);
    auto s = settings(client(otlp.port(), "user", ""));
    adapters::OtlpHttpMetricsExporter exporter(map_, s);
    EXPECT_TRUE(exporter.export_data());
    // Exported twice without a new value in between, to show that a counter is not reset by being
    // sent.
    EXPECT_TRUE(exporter.export_data());
    ASSERT_EQ(otlp.requests().size(), 2U);
    for (const auto &r : otlp.requests()) {
        EXPECT_EQ(r.uri, "/v1/metrics");
        EXPECT_EQ(r.header("content-type"), "application/json");
        EXPECT_EQ(r.header("authorization"), "Basic " + qel::rodidave::http::base64_encode("user:"));
        const json doc = json::parse(r.body);
        const json &scope = doc["resourceMetrics"][0]["scopeMetrics"][0];
        EXPECT_EQ(scope["scope"]["name"], "OtlpHttpMetricExporterMeter");
        // The checks in the loop run only for metrics that are found. These flags make a missing
        // counter or presence metric fail too.
        bool seen_counter = false, seen_presence = false;
        for (const json &m : scope["metrics"]) {
            ASSERT_EQ(m["sum"]["dataPoints"].size(), 1U) << m["name"];
            const json &p = m["sum"]["dataPoints"][0];
            // In OTLP 2 stands for cumulative, which is why the counter shows 5 in both exports
            // and not 5 and then 0.
            EXPECT_EQ(m["sum"]["aggregationTemporality"], 2);
            // The start of the sum is the moment the resource became ready, and it must be the
            // same in both exports for the series to be read as one.
            EXPECT_EQ(p["startTimeUnixNano"], std::to_string(reader.metrics.ready_time_ns));
            if (m["name"] == counter.name) {
                seen_counter = true;
                EXPECT_EQ(p["asInt"], "5");  // in both exports
                EXPECT_EQ(m["sum"]["isMonotonic"], true);
                ASSERT_EQ(p["attributes"].size(), 1U);
                EXPECT_EQ(p["attributes"][0]["key"], "guid");
            }
            if (m["name"] == "dds_data_reader_presence") {
                seen_presence = true;
                // Sent as a sum like the counter, but marked as one that may go down.
                EXPECT_EQ(m["sum"]["isMonotonic"], false);
                // All three labels as in a Prometheus scrape, with the name at index 2. Its
                // invalid bytes are expected to be repaired.
                ASSERT_EQ(p["attributes"].size(), 3U);
                EXPECT_EQ(p["attributes"][2]["value"]["stringValue"], adapters::valid_utf8(reader.name));
            }
        }
        EXPECT_TRUE(seen_counter && seen_presence) << r.body;
    }
}

namespace {

// The value of the metric's data point in an OTLP metrics request.
double point_value(const json &request, const std::string &name)
{
    for (const json &m : request["resourceMetrics"][0]["scopeMetrics"][0]["metrics"]) {
        if (m["name"] != name) continue;
        const json &p = m["sum"]["dataPoints"][0];
        // JSON for OTLP writes 64-bit integers as strings and doubles as numbers, so the two forms
        // are read differently and both returned as double.
        return p.contains("asInt") ? std::stod(p["asInt"].get<std::string>()) : p["asDouble"].get<double>();
    }
    throw std::runtime_error("no data point of " + name);
}

}  // namespace

// The OTLP exporter's windows are its own: scrapes in between take nothing from them, and the
// values of a push that failed go with the next one (minimum of both windows, maximum of both,
// mean weighed by the values of each, sum of both).
TEST_F(OtlpExport, WindowedMetricsAreTheExportersOwnAndAFailedPushKeepsThem)
{
    collectortest::HttpReceiver otlp(200);
    // The first push fails, and the two after it are accepted.
    otlp.answer({503, 200, 200});
    service::Resource &participant = add(3, QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID);
    const WindowedMetrics windowed;
    const auto set_value = [&](const Metric &m, auto v) { set(participant, m, v); };
    auto s = settings(client(otlp.port()));
    adapters::OtlpHttpMetricsExporter exporter(map_, s);
    // Stands for a Prometheus server reading the same map between the pushes. Its result is
    // dropped at first, as only a possible side effect matters.
    const auto scrape = [&] { return adapters::PrometheusCollectable(map_).Collect(); };

    windowed.feed(set_value, {2, 8});
    scrape();
    exporter.export_data();  // answered 503
    windowed.feed(set_value, {1, 20});
    scrape();
    exporter.export_data();
    exporter.export_data();  // nothing new
    ASSERT_EQ(otlp.requests().size(), 3U);
    const json failed = json::parse(otlp.requests()[0].body);
    const json delivered = json::parse(otlp.requests()[1].body);
    const json next = json::parse(otlp.requests()[2].body);
    // The first window holds 2 and 8: minimum 2, maximum 8, mean 5, sum 10. Joined with 1 and 20
    // it gives minimum 1, maximum 20, sum 31 and mean 31 / 4 = 7.75.
    const std::vector<double> first{2, 8, 5, 10}, joined{1, 20, 7.75, 31};
    for (std::size_t i = 0; i < windowed.metrics.size(); ++i) {
        const std::string &name = windowed.metrics[i]->name;
        EXPECT_DOUBLE_EQ(point_value(failed, name), first[i]) << name;
        EXPECT_DOUBLE_EQ(point_value(delivered, name), joined[i]) << name;
        // A window without values still gives a data point, as point_value() would throw
        // otherwise. The zero also shows that the accepted push cleared what it had sent.
        EXPECT_DOUBLE_EQ(point_value(next, name), 0) << name;  // an empty window
    }
    // Nor did the exporter take anything from what the scrapes see.
    for (const Metric *m : windowed.metrics) {
        for (const auto &f : scrape()) {
            if (f.name == m->name) {
                // For the scrapes the last recorded value is still 20 in each kind, after three
                // exports.
                EXPECT_EQ(f.metric.at(0).gauge.value, 20) << m->name;
            }
        }
    }
}

TEST_F(OtlpExport, LogsCarrySeverityBodyAttributesAndTime)
{
    collectortest::HttpReceiver otlp(200);
    auto s = settings(client(otlp.port()));
    adapters::OtlpHttpLogExporter exporter(logs_, s);
    // An empty registry is a success without a request.
    EXPECT_TRUE(exporter.export_data());
    EXPECT_EQ(capture_.count_containing("No records to export"), 1U);
    EXPECT_TRUE(otlp.requests().empty());

    // The two records differ in severity on purpose: 3 maps to 17, while 9 lies outside the known
    // levels and maps to 0.
    log(1, {{"category", "c"}, {"resource_guid", "g"}}, 11, "broken", 3);
    log(1, {{"category", "c"}, {"resource_guid", "g"}}, 12, collectortest::hostile_names()[0], 9);
    EXPECT_TRUE(exporter.export_data());
    ASSERT_EQ(otlp.requests().size(), 1U);
    EXPECT_EQ(otlp.requests()[0].uri, "/v1/logs");
    const json doc = json::parse(otlp.requests()[0].body);
    const json &scope = doc["resourceLogs"][0]["scopeLogs"][0];
    EXPECT_EQ(scope["scope"]["name"], "OtlpHttpLogsExporterLogger");
    ASSERT_EQ(scope["logRecords"].size(), 2U);
    const json &first = scope["logRecords"][0];
    EXPECT_EQ(first["severityNumber"], 17);
    EXPECT_EQ(first["timeUnixNano"], "11");
    EXPECT_EQ(first["body"]["stringValue"], "broken");
    // The attributes keep the order in which the record was filed, and each value is wrapped by
    // its type.
    EXPECT_EQ(first["attributes"], json::parse(R"([{"key":"category","value":{"stringValue":"c"}},
                                                   {"key":"resource_guid","value":{"stringValue":"g"}}])"));
    EXPECT_EQ(scope["logRecords"][1]["severityNumber"], 0);
}

TEST_F(OtlpExport, FailedStatusIsWarnedAndTheRecordsGoWithTheNextPush)
{
    collectortest::HttpReceiver otlp(200);
    // Only one answer is prepared. After it the receiver goes back to its usual 200.
    otlp.answer({503});
    auto s = settings(client(otlp.port()));
    adapters::OtlpHttpLogExporter exporter(logs_, s);
    log(1, {{"job", "x"}}, 1, "one");
    exporter.export_data();
    EXPECT_EQ(capture_.count_containing("OTLP logs: HTTP status code = 503"), 1U);
    log(1, {{"job", "x"}}, 2, "two");
    exporter.export_data();
    ASSERT_EQ(otlp.requests().size(), 2U);
    // The kept record and the new one travel together in a single push.
    EXPECT_EQ(json::parse(otlp.requests()[1].body)["resourceLogs"][0]["scopeLogs"][0]["logRecords"].size(), 2U);
}

TEST_F(OtlpExport, TlsReceiverIsVerifiedAgainstTheConfiguredCa)
{
    testsupport::TempDir dir;
    collectortest::TestCertificates certificates(dir.path());
    collectortest::TlsReceiver otlp(certificates.server_pem);
    config::XmlHttpClient c = client(otlp.port(), "user", "pw");
    // Has to be the name in the certificate, since the client checks it along with the authority.
    c.hostname = "localhost";
    c.https = true;
    c.ssl_ca_certificate = certificates.ca;
    // Its presence metric gives the exporter something to send.
    service::Resource &app = add(1, QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID);
    (void)app;
    auto s = settings(c);
    adapters::OtlpHttpMetricsExporter exporter(map_, s);
    exporter.export_data();
    ASSERT_EQ(otlp.requests().size(), 1U);
    EXPECT_EQ(otlp.requests()[0].header("authorization"), "Basic " + qel::rodidave::http::base64_encode("user:pw"));

    // Without the CA the system bundle does not know the test CA: nothing is sent.
    c.ssl_ca_certificate.clear();
    // The earlier settings hold their own copy of the client, so the changed one needs new
    // settings and a new exporter.
    auto unknown = settings(c);
    adapters::OtlpHttpMetricsExporter refused(map_, unknown);
    refused.export_data();
    // Still the one request from the first exporter: the handshake fails before anything,
    // credentials included, is sent.
    EXPECT_EQ(otlp.requests().size(), 1U);
    EXPECT_EQ(capture_.count_containing("OTLP metrics: export failed"), 1U);
    // A name the certificate does not hold is refused too.
    c.ssl_ca_certificate = certificates.ca;
    c.hostname = "127.0.0.1";  // the certificate names "localhost" only
    auto wrong_name = settings(c);
    adapters::OtlpHttpMetricsExporter misnamed(map_, wrong_name);
    // The authority is right again here, so it is the name alone that makes this connection fail.
    misnamed.export_data();
    EXPECT_EQ(otlp.requests().size(), 1U);
}

TEST_F(OtlpExport, DeletionDoesNotWaitOutThePeriod)
{
    collectortest::HttpReceiver otlp(200);
    add(1, QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID);
    auto s = settings(client(otlp.port()), 3600);
    auto exporter = std::make_unique<adapters::OtlpHttpMetricsExporter>(map_, s);
    // Waits for the first export so that the thread is in its long sleep, or about to be, when the
    // deletion comes.
    ASSERT_TRUE(otlp.wait_for_requests(1));  // the first export comes at once
    const auto t0 = std::chrono::steady_clock::now();
    exporter.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
    // Deleting the metrics exporter adds no last export, unlike the Loki exporter, which sends
    // what is left.
    EXPECT_EQ(otlp.requests().size(), 1U);
}

}  // namespace
