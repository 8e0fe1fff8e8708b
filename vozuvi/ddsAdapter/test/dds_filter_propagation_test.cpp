// Content-filter propagation through the DDS adapter's tables: a route reading domain A and
// writing domain B with filter_propagation on. Downstream readers in domain B are readers of the
// platform on content-filtered topics (they publish their filter) or native Cyclone readers
// (no filter information: they want everything); the route's input shows what it installed on
// its content-filtered topic and what it lets through.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cfg_test_support.h"
#include "dds_filter_propagation.h"
#include "dds_two_domain_test.h"
#include "testsupport/dds_reader.hpp"
#include "vesk/dds/content_filter.h"

namespace {

using namespace std::chrono_literals;

const char *const kReliable =
    "<reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history>";

// Inputs hand out decoded samples (the tests read their ids).
const char *const kDecoded = "<property><value><element><name>qel.routing_service.dds_adapter.enable_fast_forward</name>"
                             "<value>false</value></element></value></property>";

template <typename F>
bool waitUntil(F done, std::chrono::milliseconds timeout = 60000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

struct Filter {
    std::string expression;
    std::vector<std::string> parameters;
    bool operator==(const Filter &o) const { return expression == o.expression && parameters == o.parameters; }
};

std::ostream &operator<<(std::ostream &os, const Filter &f)
{
    os << '"' << f.expression << "\" [";
    for (const auto &p : f.parameters) os << p << ' ';
    return os << ']';
}

DDS_StringSeq toSeq(const std::vector<std::string> &values)
{
    DDS_StringSeq seq = DDS_SEQUENCE_INITIALIZER;
    DDS_StringSeq_ensure_length(&seq, (DDS_Long)values.size(), (DDS_Long)values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        DDS_String_replace(DDS_StringSeq_get_reference(&seq, (DDS_Long)i), values[i].c_str());
    }
    return seq;
}

// A participant of the platform in a domain with the Keyed topics it reads through
// content-filtered topics (each reader publishes its filter).
struct FilteredReaders {
    DDS_DomainParticipant *participant = nullptr;
    DDS_DynamicDataTypeSupport *typeSupport = nullptr;
    int counter = 0;

    FilteredReaders(int domain, const DDS_TypeCode *type)
    {
        DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
        DDS_DomainParticipantQos q = DDS_DomainParticipantQos_INITIALIZER;
        DDS_DomainParticipantFactory_get_default_participant_qos(factory, &q);
        participant = DDS_DomainParticipantFactory_create_participant(factory, domain, &q, nullptr, 0);
        DDS_DomainParticipantQos_finalize(&q);
        DDS_DynamicDataTypeProperty_t props = DDS_DYNAMIC_DATA_TYPE_PROPERTY_DEFAULT;
        typeSupport = DDS_DynamicDataTypeSupport_new(type, &props);
        if (participant != nullptr && typeSupport != nullptr) {
            DDS_DynamicDataTypeSupport_register_type(typeSupport, participant, "VeskTest::Keyed");
        }
    }
    ~FilteredReaders()
    {
        if (participant != nullptr) {
            DDS_DomainParticipant_delete_contained_entities(participant);
            DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant);
        }
        DDS_DynamicDataTypeSupport_delete(typeSupport);
    }
    DDS_DataReader *add(const std::string &topicName, const Filter &filter)
    {
        DDS_Topic *topic = DDS_DomainParticipant_find_topicI(participant, topicName.c_str());
        if (topic == nullptr) {
            topic = DDS_DomainParticipant_create_topic(participant, topicName.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
        }
        DDS_StringSeq params = toSeq(filter.parameters);
        const std::string name = "downstream_" + std::to_string(++counter);
        DDS_ContentFilteredTopic *cft =
            DDS_DomainParticipant_create_contentfilteredtopic(participant, name.c_str(), topic, filter.expression.c_str(), &params);
        DDS_StringSeq_finalize(&params);
        if (cft == nullptr) {
            return nullptr;
        }
        return DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(participant),
                                                DDS_ContentFilteredTopic_as_topicdescription(cft), nullptr, nullptr, 0);
    }
};

class DdsFilterPropagationTest : public DdsTwoDomainTest {
protected:
    DdsFilterPropagationTest() : DdsTwoDomainTest("Fp") {}

    void TearDown() override
    {
        downstream_.reset();
        DdsTwoDomainTest::TearDown();
    }

    static std::string port(const char *tag, const char *participant, const std::string &topic, const std::string &extra)
    {
        const bool input = std::string(tag) == "input";
        return std::string("<") + tag + " participant=\"" + participant + "\"><topic_name>" + topic +
               "</topic_name><registered_type_name>VeskTest::Keyed</registered_type_name><" +
               (input ? "datareader_qos>" : "datawriter_qos>") + kReliable + (input ? kDecoded : "") +
               (input ? "</datareader_qos>" : "</datawriter_qos>") +
               extra + "</" + tag + ">";
    }

    // Loads a topic route "r" with one input on A (extra elements `input`) and one output on B per
    // entry of `outputTopics`, connects A and B and makes their sessions.
    bool load(const std::string &input, const std::vector<std::string> &outputTopics,
              const std::string &propagation = "<filter_propagation><enabled>true</enabled></filter_propagation>")
    {
        std::string outputs;
        for (const auto &t : outputTopics) {
            outputs += port("output", "B", t, "");
        }
        // Discovery is not followed: the connections get no listener.
        return DdsTwoDomainTest::load("<topic_route name=\"r\">" + propagation + port("input", "A", topic_, input) + outputs +
                                          "</topic_route>",
                                      nullptr);
    }

    // The route's input, or its output number `index`.
    VOZUVICfgFileRouteStreamPort *portConfig(bool input, int index = 0) const
    {
        auto *r = object<VOZUVICfgFileAbstractRoute>("rs::dr::s::r");
        VOZUVICfgFileStreamPort *p =
            input ? VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(r) : VOZUVICfgFileAbstractRoute_getFirstOutputStreamPort(r);
        for (int i = 0; i < index && p != nullptr; ++i) {
            p = VOZUVICfgFileAbstractRoute_getNextOutputStreamPort(p);
        }
        return reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(p);
    }

    const DDS_TypeCode *keyedType() const { return portConfig(true)->type; }

    QEL_RoutingServiceStreamInfo streamInfo(VOZUVICfgFileRouteStreamPort *p)
    {
        QEL_RoutingServiceStreamInfo info{};
        info.stream_name = p->streamName;
        info.type_info.type_name = const_cast<char *>("VeskTest::Keyed");
        info.type_info.type_info_flag = DDS_BOOLEAN_TRUE;
        info.type_info.type_representation_kind = QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE;
        info.type_info.type_representation = p->type;
        return info;
    }

    VOZUVIDdsStreamReader *createInput()
    {
        QEL_RoutingServiceConnectionExt *c = connections_[0];
        VOZUVICfgFileRouteStreamPort *p = portConfig(true);
        QEL_RoutingServiceStreamInfo info = streamInfo(p);
        QEL_RoutingServiceEnvironment_clear_error(&env_);
        QEL_RoutingServiceStreamReaderExt *r =
            c->create_stream_reader(c->user_object, sessions_[0].second, &info, &p->parent.properties, nullptr, &env_);
        if (r == nullptr) {
            return nullptr;
        }
        EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env_));
        readers_.emplace_back(c, r);
        return static_cast<VOZUVIDdsStreamReader *>(r->user_object);
    }

    QEL_RoutingServiceStreamWriterExt *createOutput(int index = 0)
    {
        QEL_RoutingServiceConnectionExt *c = connections_[1];
        VOZUVICfgFileRouteStreamPort *p = portConfig(false, index);
        QEL_RoutingServiceStreamInfo info = streamInfo(p);
        QEL_RoutingServiceEnvironment_clear_error(&env_);
        QEL_RoutingServiceStreamWriterExt *w =
            c->create_stream_writer(c->user_object, sessions_[1].second, &info, &p->parent.properties, nullptr, &env_);
        if (w != nullptr) {
            writers_.emplace_back(c, w);
        }
        return w;
    }

    void deleteOutput(QEL_RoutingServiceStreamWriterExt *w)
    {
        for (auto it = writers_.begin(); it != writers_.end(); ++it) {
            if (it->second == w) {
                QEL_RoutingServiceEnvironment_clear_error(&env_);
                it->first->delete_stream_writer(it->first->user_object, w, &env_);
                EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env_));
                writers_.erase(it);
                return;
            }
        }
    }

    FilteredReaders &downstream()
    {
        if (!downstream_) {
            downstream_ = std::make_unique<FilteredReaders>(domainB_, keyedType());
        }
        return *downstream_;
    }

    // The filter installed on the input's content-filtered topic.
    static Filter installed(VOZUVIDdsStreamReader *input)
    {
        Filter f;
        char *e = DDS_ContentFilteredTopic_get_filter_expression(input->contentFilteredTopic);
        f.expression = e != nullptr ? e : "";
        DDS_String_free(e);
        DDS_StringSeq params = DDS_SEQUENCE_INITIALIZER;
        DDS_ContentFilteredTopic_get_expression_parameters(input->contentFilteredTopic, &params);
        for (DDS_Long i = 0; i < DDS_StringSeq_get_length(&params); ++i) {
            const char *p = *DDS_StringSeq_get_reference(&params, i);
            f.parameters.push_back(p != nullptr ? p : "");
        }
        DDS_StringSeq_finalize(&params);
        return f;
    }

    // Waits until the input installs one of `expected`; the last installed filter on failure.
    static testing::AssertionResult installs(VOZUVIDdsStreamReader *input, const std::vector<Filter> &expected)
    {
        Filter last;
        const bool ok = waitUntil([&] {
            last = installed(input);
            for (const auto &f : expected) {
                if (f == last) return true;
            }
            return false;
        });
        if (ok) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "installed " << last << ", expected " << expected.front();
    }

    // Ids of the samples with data the input hands out within `wait`. With `expected` ids it
    // keeps taking until that many came (for 20 s at most) and then `wait` longer, so that a
    // loaded machine that delivers late is told apart from a sample that was let through wrongly.
    static std::vector<int> takeIds(VOZUVIDdsStreamReader *input, std::chrono::milliseconds wait, size_t expected = 0)
    {
        std::vector<int> ids;
        const auto start = std::chrono::steady_clock::now();
        auto deadline = start + wait;
        bool extended = expected == 0;
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if (!extended && (ids.size() >= expected || now >= start + 20s)) {
                extended = true;
                deadline = now + wait;
            }
            if (extended && now >= deadline) break;
            QEL_RoutingServiceSample *samples = nullptr;
            QEL_RoutingServiceSampleInfo *infos = nullptr;
            int count = 0;
            QEL_RoutingServiceEnvironment env{};
            input->table.take(input, &samples, &infos, &count, &env);
            for (int i = 0; i < count; ++i) {
                DDS_Long id = -1;
                if (static_cast<const DDS_SampleInfo *>(infos[i])->valid_data &&
                    DDS_DynamicData_get_long(static_cast<DDS_DynamicData *>(samples[i]), &id, "id",
                                             DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED) == DDS_RETCODE_OK) {
                    ids.push_back(id);
                }
            }
            input->table.return_loan(input, samples, infos, count, &env);
            std::this_thread::sleep_for(20ms);
        }
        return ids;
    }

    // Whether the input's reader has matched the upstream writer on its own side: the reader is
    // volatile, so what the writer writes before that is lost to it.
    static bool matchedOnItsSide(VOZUVIDdsStreamReader *input)
    {
        return testsupport::reader_matched(input->parent.reader);
    }

    VOZUVIDdsSubscriptionFilterTracker *tracker() const
    {
        return VOZUVIDdsSubscriptionFilterTracker_get(adapter_);
    }

    // Runs `work` on the filter tracker's thread, as an event due now, and waits until it has
    // run: the composition then runs on one thread at a time, as in the service, after every
    // recomputation posted before (the tracker runs its events one after the other, in time
    // order). False when the event could not be posted or did not run.
    bool onTrackerThread(const std::function<void()> &work)
    {
        struct Run {
            const std::function<void()> *work;
            std::atomic<bool> done{false};
        } run{&work};
        QELEventListener listener{};
        listener.listenerData = &run;
        listener.onEvent = [](const QELEventListener *l, QELNtpTime *, QELNtpTime *, const QELNtpTime *,
                              const QELNtpTime *, const QELNtpTime *, const void *, DDS_Long) -> DDS_Boolean {
            auto *r = static_cast<Run *>(l->listenerData);
            (*r->work)();
            r->done = true;
            return DDS_BOOLEAN_FALSE;
        };
        VOZUVIDdsSubscriptionFilterTracker *t = tracker();
        QELNtpTime now = QEL_NTP_TIME_ZERO;
        const QELNtpTime snooze = QEL_NTP_TIME_ZERO;
        const char storage[16] = {};
        if (t == nullptr || !QELClock_getTime(t->clock, &now) ||
            !QELEventActiveGenerator_postEvent(t->generator, &now, &snooze, &listener, storage, sizeof(storage), nullptr)) {
            return false;
        }
        if (waitUntil([&] { return run.done.load(); })) return true;
        // Not run within the deadline: withdrawn (or waited for while it runs), as it points here.
        QELEventActiveGenerator_cancelEvents(t->generator, &listener, nullptr, 0);
        return run.done.load();
    }

    std::unique_ptr<FilteredReaders> downstream_;
};

const char *const kConfiguredFilter = "<content_filter><expression>value &gt; %0</expression>"
                                      "<expression_parameters><element>5</element></expression_parameters></content_filter>";

// Downstream readers "id = %0" [1] and "value = %0" [2] make the writer's filter their union; the
// input installs it, intersected with its own configured filter, parameters renumbered.
TEST_F(DdsFilterPropagationTest, InputInstallsTheUnionOfDownstreamFiltersIntersectedWithItsOwn)
{
    struct Case {
        const char *input;
        std::vector<Filter> expected; // either order of the two readers
    };
    const std::vector<Case> cases = {
        {"",
         {{"(id = %0) OR (value = %1)", {"1", "2"}}, {"(value = %0) OR (id = %1)", {"2", "1"}}}},
        {kConfiguredFilter,
         {{"((id = %0) OR (value = %1)) AND (value > %2)", {"1", "2", "5"}},
          {"((value = %0) OR (id = %1)) AND (value > %2)", {"2", "1", "5"}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        restart();
        ASSERT_TRUE(load(c.input, {topic_}));
        ASSERT_NE(createOutput(), nullptr);
        VOZUVIDdsStreamReader *input = createInput();
        ASSERT_NE(input, nullptr);
        ASSERT_NE(downstream().add(topic_, {"id = %0", {"1"}}), nullptr);
        ASSERT_NE(downstream().add(topic_, {"value = %0", {"2"}}), nullptr);
        EXPECT_TRUE(installs(input, c.expected));
    }
}

// Without a matched downstream reader the input installs the stop-band filter and receives
// nothing, also with a configured filter; one downstream reader without filter information (a
// native reader) makes the writer all-pass and the input falls back on its configured filter.
TEST_F(DdsFilterPropagationTest, StopBandWithoutDownstreamReadersAllPassWithAnUnfilteredOne)
{
    struct Case {
        const char *input;
        Filter allPass;
        std::vector<int> receivedAfterMatch; // of ids 1..3 written with values 3, 6, 9
    };
    const std::vector<Case> cases = {
        {"", {"1=1", {}}, {1, 2, 3}},
        {kConfiguredFilter, {"value > %0", {"5"}}, {2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        restart();
        ASSERT_TRUE(load(c.input, {topic_}));
        ASSERT_NE(createOutput(), nullptr);
        VOZUVIDdsStreamReader *input = createInput();
        ASSERT_NE(input, nullptr);
        EXPECT_TRUE(installs(input, {{"5<>5", {}}}));

        int upstreamTopic = 0;
        const int publisher = native_keyed_participant(domainA_, topic_.c_str(), &upstreamTopic);
        const int writer = native_keyed_writer(publisher, upstreamTopic);
        ASSERT_TRUE(waitUntil([&] { return native_keyed_matched(writer) > 0; }));
        ASSERT_TRUE(matchedOnItsSide(input));
        ASSERT_EQ(native_keyed_write(writer, 1, "a", 3), 0);
        EXPECT_TRUE(takeIds(input, 300ms).empty());

        const int subscriber = native_keyed_participant(domainB_, topic_.c_str(), &upstreamTopic);
        ASSERT_GT(native_keyed_reader(subscriber, upstreamTopic), 0);
        EXPECT_TRUE(installs(input, {c.allPass}));
        for (int id = 1; id <= 3; ++id) {
            ASSERT_EQ(native_keyed_write(writer, id, "b", 3 * id), 0);
        }
        std::vector<int> ids = takeIds(input, 300ms, c.receivedAfterMatch.size());
        EXPECT_EQ(ids, c.receivedAfterMatch);
        native_keyed_delete(subscriber);
        native_keyed_delete(publisher);
    }
}

// Downstream filters whose union exceeds what one filter holds (100 parameters) make the writer
// all-pass: no reader is left without the samples it wants.
TEST_F(DdsFilterPropagationTest, UnionBeyondTheParameterLimitFallsBackToAllPass)
{
    ASSERT_TRUE(load("", {topic_}));
    ASSERT_NE(createOutput(), nullptr);
    VOZUVIDdsStreamReader *input = createInput();
    ASSERT_NE(input, nullptr);
    std::vector<Filter> filters(2);
    for (int reader = 0; reader < 2; ++reader) {
        for (int i = 0; i < 60; ++i) {
            filters[reader].expression += (i > 0 ? " OR id = %" : "id = %") + std::to_string(i);
            filters[reader].parameters.push_back(std::to_string(100 * reader + i));
        }
    }
    ASSERT_NE(downstream().add(topic_, filters[0]), nullptr);
    ASSERT_TRUE(installs(input, {filters[0]}));
    // A new reader is all-pass until its filter is discovered; the union that follows must stay so.
    ASSERT_NE(downstream().add(topic_, filters[1]), nullptr);
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(installed(input), (Filter{"1=1", {}}));
}

// A combined filter beyond 100 parameters (the union of the route's writers, or that union
// intersected with the input's configured filter) cannot be installed: the input falls back on
// its configured filter alone, or on "1=1", instead of keeping the narrower filter it had. The
// writers' filters are set directly (no downstream reader), so no recomputation interferes.
TEST_F(DdsFilterPropagationTest, CombinedFilterBeyondTheParameterLimitFallsBackToTheConfiguredOne)
{
    auto manyParameters = [](int count, int base) {
        Filter f;
        for (int i = 0; i < count; ++i) {
            f.expression += (i > 0 ? " OR id = %" : "id = %") + std::to_string(i);
            f.parameters.push_back(std::to_string(base + i));
        }
        return f;
    };
    struct Case {
        const char *name;
        const char *input;
        std::vector<Filter> writers; // the filters of outputs 0 and 1; each fits (at most 100)
        Filter fallback;
    };
    const std::vector<Case> cases = {
        {"IntersectionWithTheConfiguredFilter", kConfiguredFilter, {manyParameters(100, 0), {}}, {"value > %0", {"5"}}},
        {"UnionOfTwoWriters", "", {manyParameters(60, 0), manyParameters(60, 100)}, {"1=1", {}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        ASSERT_TRUE(load(c.input, {topic_, topic_ + "_2"}));
        std::vector<VOZUVIDdsStreamWriter *> outputs;
        for (int i = 0; i < 2; ++i) {
            QEL_RoutingServiceStreamWriterExt *w = createOutput(i);
            ASSERT_NE(w, nullptr);
            outputs.push_back(static_cast<VOZUVIDdsStreamWriter *>(w->user_object));
        }
        VOZUVIDdsStreamReader *input = createInput();
        ASSERT_NE(input, nullptr);
        // The input's own first computation (no downstream reader yet: the stop band), on the
        // filter tracker's thread.
        ASSERT_TRUE(installs(input, {{"5<>5", {}}, {"(5<>5) AND (value > %0)", {"5"}}}));
        // The writers' filters are set by hand and the input's filter computed from them on the
        // tracker's thread, where the service computes it: the tracker may still recompute them
        // (the writers' enables, the input's request) and never does so at the same time.
        auto provides = [&](const std::vector<Filter> &writers, const Filter &expected) {
            bool provided = false;
            Filter last;
            if (!onTrackerThread([&] {
                    for (size_t i = 0; i < outputs.size(); ++i) {
                        VOZUVIFilterBuilder *b = outputs[i]->filterBuilder;
                        if (!b->setStopBand(b)) return;
                        if (i < writers.size() && !writers[i].expression.empty()) {
                            DDS_StringSeq params = toSeq(writers[i].parameters);
                            const VOZUVIFilterDescriptor d = {DDS_SQLFILTER_NAME, writers[i].expression.c_str(), &params};
                            const bool united = b->unionFilter(b, &d);
                            DDS_StringSeq_finalize(&params);
                            if (!united) return;
                        }
                    }
                    provided = VOZUVIDdsStreamWriter_provideFilterToSinglePeerInput(outputs[0], input);
                    last = installed(input);
                })) {
                return testing::AssertionFailure() << "the tracker's thread did not run the composition";
            }
            if (!provided) return testing::AssertionFailure() << "the writers' filters were not set or not provided";
            if (last == expected) return testing::AssertionSuccess();
            return testing::AssertionFailure() << "installed " << last << ", expected " << expected;
        };
        // A narrow filter first.
        const Filter narrow = c.input[0] == '\0' ? Filter{"id = %0", {"7"}} : Filter{"(id = %0) AND (value > %1)", {"7", "5"}};
        ASSERT_TRUE(provides({{"id = %0", {"7"}}}, narrow));
        // Then filters whose combination does not fit.
        EXPECT_TRUE(provides(c.writers, c.fallback));
    }
}

// An input configured without a filter expression whose update changes only the parameters has
// still no configured filter: the update succeeds and the input goes on following downstream.
TEST_F(DdsFilterPropagationTest, ParametersWithoutAnExpressionLeaveTheInputPropagating)
{
    ASSERT_TRUE(load("", {topic_}));
    ASSERT_NE(createOutput(), nullptr);
    VOZUVIDdsStreamReader *input = createInput();
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(installs(input, {{"5<>5", {}}}));

    VOZUVICfgFileRouteStreamPort *config = portConfig(true);
    ASSERT_TRUE(DDS_StringSeq_ensure_length(&config->parent.contentFilterParameters, 1, 1));
    ASSERT_NE(DDS_String_replace(DDS_StringSeq_get_reference(&config->parent.contentFilterParameters, 0), "3"), nullptr);
    QEL_RoutingServiceEnvironment env{};
    input->table.update(input, &config->parent.properties, &env);
    EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env));
    EXPECT_FALSE(input->configuredFilterInUse);

    ASSERT_NE(downstream().add(topic_, {"id = %0", {"2"}}), nullptr);
    EXPECT_TRUE(installs(input, {{"id = %0", {"2"}}}));
}

// What the installed filter lets through: only samples some downstream reader wants.
TEST_F(DdsFilterPropagationTest, InputReceivesOnlyWhatDownstreamReadersWant)
{
    ASSERT_TRUE(load("", {topic_}));
    ASSERT_NE(createOutput(), nullptr);
    VOZUVIDdsStreamReader *input = createInput();
    ASSERT_NE(input, nullptr);
    ASSERT_NE(downstream().add(topic_, {"id = %0", {"2"}}), nullptr);
    ASSERT_TRUE(installs(input, {{"id = %0", {"2"}}}));
    int topic = 0;
    const int publisher = native_keyed_participant(domainA_, topic_.c_str(), &topic);
    const int writer = native_keyed_writer(publisher, topic);
    ASSERT_TRUE(waitUntil([&] { return native_keyed_matched(writer) > 0; }));
    ASSERT_TRUE(matchedOnItsSide(input));
    for (int id = 1; id <= 3; ++id) {
        ASSERT_EQ(native_keyed_write(writer, id, "x", id), 0);
    }
    EXPECT_EQ(takeIds(input, 300ms, 1), std::vector<int>{2});
    native_keyed_delete(publisher);
}

// An input of a route with two outputs installs the union of both writers' filters; once one
// writer is deleted, the other's filter alone.
TEST_F(DdsFilterPropagationTest, DeletedWriterIsWithdrawnFromTheInputsFilter)
{
    const std::string second = topic_ + "_2";
    ASSERT_TRUE(load("", {topic_, second}));
    QEL_RoutingServiceStreamWriterExt *first = createOutput(0);
    QEL_RoutingServiceStreamWriterExt *other = createOutput(1);
    ASSERT_TRUE(first != nullptr && other != nullptr);
    VOZUVIDdsStreamReader *input = createInput();
    ASSERT_NE(input, nullptr);
    ASSERT_NE(downstream().add(topic_, {"id = %0", {"1"}}), nullptr);
    ASSERT_NE(downstream().add(second, {"value = %0", {"2"}}), nullptr);
    ASSERT_TRUE(installs(input, {{"(id = %0) OR (value = %1)", {"1", "2"}}}));
    deleteOutput(first);
    EXPECT_EQ(installed(input), (Filter{"value = %0", {"2"}}));
    deleteOutput(other);
    EXPECT_EQ(installed(input), (Filter{"5<>5", {}}));
}

// A configuration update of a propagating input recomputes with its new filter; an update that
// turns propagation off leaves the input on its configured filter alone.
TEST_F(DdsFilterPropagationTest, UpdatedInputRecomputesWithItsNewFilter)
{
    ASSERT_TRUE(load(kConfiguredFilter, {topic_}));
    ASSERT_NE(createOutput(), nullptr);
    VOZUVIDdsStreamReader *input = createInput();
    ASSERT_NE(input, nullptr);
    ASSERT_NE(downstream().add(topic_, {"id = %0", {"1"}}), nullptr);
    ASSERT_TRUE(installs(input, {{"(id = %0) AND (value > %1)", {"1", "5"}}}));

    VOZUVICfgFileRouteStreamPort *config = portConfig(true);
    ASSERT_NE(DDS_String_replace(&config->parent.contentFilterExpression, "value < %0"), nullptr);
    ASSERT_NE(DDS_String_replace(DDS_StringSeq_get_reference(&config->parent.contentFilterParameters, 0), "9"), nullptr);
    QEL_RoutingServiceEnvironment env{};
    input->table.update(input, &config->parent.properties, &env);
    EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env));
    EXPECT_TRUE(installs(input, {{"(id = %0) AND (value < %1)", {"1", "9"}}}));

    object<VOZUVICfgFileAbstractRoute>("rs::dr::s::r")->filterPropagationEnabled = DDS_BOOLEAN_FALSE;
    input->table.update(input, &config->parent.properties, &env);
    EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env));
    EXPECT_EQ(installed(input), (Filter{"value < %0", {"9"}}));
}

// A batch waiting for max_event_delay when its writer is deleted is dropped when it comes due:
// it never reaches the deleted writer.
TEST_F(DdsFilterPropagationTest, DelayedBatchOfADeletedWriterIsDropped)
{
    ASSERT_TRUE(load("", {topic_},
                     "<filter_propagation><enabled>true</enabled><max_event_count>-1</max_event_count>"
                     "<max_event_delay><sec>0</sec><nanosec>400000000</nanosec></max_event_delay></filter_propagation>"));
    QEL_RoutingServiceStreamWriterExt *w = createOutput();
    ASSERT_NE(w, nullptr);
    auto *writer = static_cast<VOZUVIDdsStreamWriter *>(w->user_object);
    ASSERT_TRUE(waitUntil([&] { return tracker()->handledBatchCount.load() == 1; })); // the enable's recomputation
    VOZUVIDdsWriterFilterStatePtr state = VOZUVIDdsStreamWriter_getFilterState(writer);
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(VOZUVIDdsSubscriptionFilterTracker_postSubscriptionChangeEvent(tracker(), state));
    state.reset();
    deleteOutput(w);
    // The batch comes due 400 ms later, or later still on a loaded machine.
    EXPECT_TRUE(waitUntil([&] { return tracker()->droppedEventCount.load() == 1; }));
    EXPECT_EQ(tracker()->droppedEventCount.load(), 1);
    EXPECT_EQ(tracker()->handledBatchCount.load(), 1);
}

// The same for a reader: its delayed filter request still runs (its writer lives) but no longer
// serves the deleted reader.
TEST_F(DdsFilterPropagationTest, DelayedRequestOfADeletedReaderIsNotServed)
{
    ASSERT_TRUE(load("", {topic_},
                     "<filter_propagation><enabled>true</enabled><max_event_count>-1</max_event_count>"
                     "<max_event_delay><sec>0</sec><nanosec>300000000</nanosec></max_event_delay></filter_propagation>"));
    ASSERT_NE(createOutput(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return tracker()->handledBatchCount.load() == 1; }));
    VOZUVIDdsStreamReader *input = createInput(); // its request waits 300 ms
    ASSERT_NE(input, nullptr);
    QEL_RoutingServiceConnectionExt *c = readers_.back().first;
    QEL_RoutingServiceEnvironment_clear_error(&env_);
    c->delete_stream_reader(c->user_object, &input->table, &env_);
    readers_.pop_back();
    EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env_));
    EXPECT_TRUE(waitUntil([&] { return tracker()->handledBatchCount.load() == 2; }));
    // A new input gets its filter as usual.
    VOZUVIDdsStreamReader *again = createInput();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(waitUntil([&] { return tracker()->handledBatchCount.load() == 3; }));
    EXPECT_EQ(installed(again), (Filter{"5<>5", {}}));
}

// A batch of filter requests serves every reader that asked in it, not only the one whose
// request completed the batch.
TEST_F(DdsFilterPropagationTest, BatchedFilterRequestsServeEveryAskingReader)
{
    ASSERT_TRUE(load(kConfiguredFilter, {topic_},
                     "<filter_propagation><enabled>true</enabled><max_event_count>2</max_event_count></filter_propagation>"));
    QEL_RoutingServiceStreamWriterExt *w = createOutput();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(waitUntil([&] { return tracker()->handledBatchCount.load() == 1; }));
    VOZUVIDdsStreamReader *input = createInput(); // asks: the first indication of a batch of two
    ASSERT_NE(input, nullptr);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(installed(input), (Filter{"value > %0", {"5"}})); // its configured filter, as created
    VOZUVIDdsWriterFilterStatePtr state = VOZUVIDdsStreamWriter_getFilterState(static_cast<VOZUVIDdsStreamWriter *>(w->user_object));
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(VOZUVIDdsSubscriptionFilterTracker_postPeerStreamReaderFilterRequestEvent(tracker(), state, nullptr));
    EXPECT_TRUE(installs(input, {{"5<>5", {}}})); // no downstream reader: closed
}

// Readers and writers come and go while downstream readers appear: every deletion returns at
// once (no tracker event holds it), and the last input still gets the union.
TEST_F(DdsFilterPropagationTest, StreamsComeAndGoWhileDownstreamReadersAppear)
{
    ASSERT_TRUE(load("", {topic_}));
    for (int round = 0; round < 8; ++round) {
        QEL_RoutingServiceStreamWriterExt *w = createOutput();
        ASSERT_NE(w, nullptr);
        VOZUVIDdsStreamReader *input = createInput();
        ASSERT_NE(input, nullptr);
        ASSERT_NE(downstream().add(topic_, {"id = %0", {std::to_string(round)}}), nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
        // A deletion held by a tracker event would wait for it and, unanswered, log a timed-out wait.
        cfgtest::LogCapture log;
        QEL_RoutingServiceConnectionExt *c = readers_.back().first;
        QEL_RoutingServiceEnvironment_clear_error(&env_);
        c->delete_stream_reader(c->user_object, &input->table, &env_);
        readers_.pop_back();
        deleteOutput(w);
        EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env_));
        EXPECT_FALSE(log.contains("active wait timed out")) << log.all();
    }
    ASSERT_NE(createOutput(), nullptr);
    VOZUVIDdsStreamReader *input = createInput();
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(waitUntil([&] {
        const Filter f = installed(input);
        return f.parameters.size() == 8 && f.expression.find("5<>5") == std::string::npos &&
               f.expression.find("1=1") == std::string::npos;
    })) << installed(input);
}

// Batching and precedence: with max_event_count 3 nothing is processed before the third
// indication; the batch's kind follows the overriding table (a change wins over a match, a match
// over a peer request).
TEST_F(DdsFilterPropagationTest, IndicationsAreBatchedByCountWithTheirPrecedence)
{
    ASSERT_TRUE(load("", {topic_},
                     "<filter_propagation><enabled>true</enabled><max_event_count>3</max_event_count></filter_propagation>"));
    QEL_RoutingServiceStreamWriterExt *w = createOutput();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(waitUntil([&] { return tracker()->handledBatchCount.load() == 1; }));
    VOZUVIDdsWriterFilterStatePtr state = VOZUVIDdsStreamWriter_getFilterState(static_cast<VOZUVIDdsStreamWriter *>(w->user_object));
    ASSERT_NE(state, nullptr);
    const DDS_InstanceHandle_t handle = DDS_HANDLE_NIL;
    struct Step {
        DDS_Long kind;
        DDS_Long pendingKind; // after the step, while the batch waits
    };
    const std::vector<std::vector<Step>> batches = {
        {{2, 2}, {0, 0}, {2, 0}},
        {{0, 0}, {1, 1}, {0, 1}},
        {{2, 2}, {2, 2}, {1, 1}},
    };
    long handled = tracker()->handledBatchCount.load();
    for (const auto &batch : batches) {
        for (size_t i = 0; i < batch.size(); ++i) {
            ASSERT_TRUE(VOZUVIDdsSubscriptionFilterTracker_processIndicationEvent(tracker(), batch[i].kind, state,
                                                                                 batch[i].kind == 0 ? &handle : nullptr, nullptr));
            if (i + 1 < batch.size()) {
                EXPECT_EQ(state->eventInfo.pendingKind, batch[i].pendingKind);
                EXPECT_EQ(state->eventInfo.pendingCount, (DDS_Long)i + 1);
            } else {
                EXPECT_TRUE(waitUntil([&] { return tracker()->handledBatchCount.load() == handled + 1; }));
                EXPECT_EQ(state->eventInfo.pendingKind, batch[i].pendingKind); // not reset when handled
                EXPECT_EQ(state->eventInfo.pendingCount, 0);
            }
        }
        ++handled;
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(tracker()->handledBatchCount.load(), handled);
}

} // namespace
