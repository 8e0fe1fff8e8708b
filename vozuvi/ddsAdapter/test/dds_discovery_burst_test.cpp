// Discovery data of many endpoints appearing at once: every publication and subscription that the
// connection's participant discovers passes the discovery listeners' work (the pass-through type
// check, the subscription filter table, the builtin-topic cache readers) and reaches the engine's
// stream discovery too, although the engine's discovery thread takes the same builtin readers
// whenever it is woken. Forty native applications (native_burst.c) each create their endpoints in
// a thread of their own, all released at once, then all leave at once.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dds_builtin_stream_reader.h"
#include "dds_streams_internal.h"
#include "dds_two_domain_test.h"

namespace {

using namespace std::chrono_literals;
using Key = std::array<DDS_Octet, 16>;

Key keyOf(const DDS_InstanceHandle_t &handle)
{
    Key k{};
    std::memcpy(k.data(), handle.keyHash.value, 16);
    return k;
}

// The engine's stream discovery as the service runs it: a thread woken by the discovery
// listeners' callback takes both discovery readers of a connection and keeps what they announced.
class EngineDiscovery {
public:
    void start(QEL_RoutingServiceConnectionExt *c)
    {
        stop_ = false;
        pending_ = 0;
        inputs_.clear();
        outputs_.clear();
        input_ = c->get_input_stream_discovery_reader(c->user_object, nullptr);
        output_ = c->get_output_stream_discovery_reader(c->user_object, nullptr);
        thread_ = std::thread([this] { run(); });
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> g(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }
    static void onDataAvailable(QEL_RoutingServiceStreamReaderExt *, void *data)
    {
        auto *self = static_cast<EngineDiscovery *>(data);
        {
            std::lock_guard<std::mutex> g(self->mutex_);
            ++self->pending_;
        }
        self->wake_.notify_one();
    }
    // Streams announced alive (and not disposed since) whose name starts with `prefix`.
    size_t liveStreams(const std::string &prefix, bool output)
    {
        std::lock_guard<std::mutex> g(mutex_);
        size_t n = 0;
        for (const auto &[name, alive] : output ? outputs_ : inputs_) n += alive && name.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    size_t announced(const std::string &prefix, bool output)
    {
        std::lock_guard<std::mutex> g(mutex_);
        size_t n = 0;
        for (const auto &entry : output ? outputs_ : inputs_) n += entry.first.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            wake_.wait_for(lock, 50ms, [this] { return stop_ || pending_ > 0; });
            pending_ = 0;
            lock.unlock();
            take(input_, false);
            take(output_, true);
            lock.lock();
        }
    }
    void take(QEL_RoutingServiceStreamReaderExt *r, bool output)
    {
        QEL_RoutingServiceSample *samples = nullptr;
        QEL_RoutingServiceSampleInfo *infos = nullptr;
        int count = 0;
        QEL_RoutingServiceEnvironment env{};
        r->take(r->user_object, &samples, &infos, &count, &env);
        {
            std::lock_guard<std::mutex> g(mutex_);
            for (int i = 0; i < count; ++i) {
                const auto *info = static_cast<const QEL_RoutingServiceStreamInfo *>(samples[i]);
                (output ? outputs_ : inputs_)[info->stream_name] = !info->disposed;
            }
        }
        if (count > 0) r->return_loan(r->user_object, samples, infos, count, &env);
    }

    QEL_RoutingServiceStreamReaderExt *input_ = nullptr;
    QEL_RoutingServiceStreamReaderExt *output_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    int pending_ = 0;
    bool stop_ = false;
    std::map<std::string, bool> inputs_, outputs_;
};

// A key from the 32 hex digits of a GUID.
Key keyOfHex(const std::string &hex)
{
    Key k{};
    for (size_t i = 0; i < k.size() && 2 * i + 1 < hex.size(); ++i) {
        k[i] = (DDS_Octet)std::stoi(hex.substr(2 * i, 2), nullptr, 16);
    }
    return k;
}

class DiscoveryBurstTest : public DdsTwoDomainTest {
protected:
    DiscoveryBurstTest() : DdsTwoDomainTest("Burst")
    {
        participantExtra_ = "<enable_builtin_stream_readers>true</enable_builtin_stream_readers>";
        listener_.listener_data = &engine_;
        listener_.on_data_available = EngineDiscovery::onDataAvailable;
    }

    void TearDown() override
    {
        engine_.stop();
        DdsTwoDomainTest::TearDown();
    }

    // One pass-through input per application topic: without type coercion, a publication of
    // another type on its topic ends pass-through.
    std::string routes(int count) const
    {
        std::string xml;
        for (int i = 0; i < count; ++i) {
            xml += "<topic_route name=\"r" + std::to_string(i) + "\"><input participant=\"A\"><topic_name>" + topicOf(i) +
                   "</topic_name><registered_type_name>VeskTest::Keyed</registered_type_name><datareader_qos>"
                   "<type_consistency><kind>DISALLOW_TYPE_COERCION</kind></type_consistency></datareader_qos></input>"
                   "<output participant=\"B\"><topic_name>" + topicOf(i) +
                   "</topic_name><registered_type_name>VeskTest::Keyed</registered_type_name></output></topic_route>";
        }
        return xml;
    }

    std::string topicOf(int i) const { return topic_ + "_" + std::to_string(i); }

    VOZUVIDdsStreamReader *createReader(int i)
    {
        const std::string name = "rs::dr::s::r" + std::to_string(i);
        auto *route = object<VOZUVICfgFileAbstractRoute>(name.c_str());
        auto *port = route != nullptr ? reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(
                                            VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(route))
                                      : nullptr;
        if (port == nullptr) return nullptr;
        const std::string topic = topicOf(i);
        QEL_RoutingServiceStreamInfo info{};
        info.stream_name = const_cast<char *>(topic.c_str());
        info.type_info.type_name = const_cast<char *>("VeskTest::Keyed");
        info.type_info.type_info_flag = DDS_BOOLEAN_TRUE;
        info.type_info.type_representation_kind = QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE;
        info.type_info.type_representation = port->type;
        QEL_RoutingServiceConnectionExt *c = connections_[0];
        QEL_RoutingServiceStreamReaderListenerExt none{nullptr, nullptr};
        QEL_RoutingServiceStreamReaderExt *r = c->create_stream_reader(c->user_object, sessions_[0].second, &info,
                                                                       &port->parent.properties, &none, &env_);
        if (r == nullptr) return nullptr;
        readers_.emplace_back(c, r);
        return static_cast<VOZUVIDdsStreamReader *>(r->user_object);
    }

    // The instances of cache reader `index` of connection A and whether each is alive.
    std::map<Key, bool> cacheReaderInstances(int index, std::set<std::string> *typedTopics = nullptr)
    {
        std::map<Key, bool> out;
        DDS_DataReader *reader = VOZUVIDdsConnection_fromTable(connections_[0])->builtin.cacheReaders[index];
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (reader == nullptr || DDS_DataReader_read_untypedI(reader, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                                              DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
            return out;
        }
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); ++i) {
            const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&infos, i);
            out[keyOf(info->instance_handle)] = info->instance_state == DDS_ALIVE_INSTANCE_STATE;
            // The topics of the publications that came with a type code (a type look-up that
            // times out leaves it out; then there is nothing to check the type of).
            const auto *d = static_cast<const DDS_PublicationBuiltinTopicData *>(samples[i]);
            if (typedTopics != nullptr && info->valid_data && d != nullptr && d->type_code != nullptr && d->topic_name != nullptr) {
                typedTopics->insert(d->topic_name);
            }
        }
        DDS_DataReader_return_loan_untypedI(reader, samples, &infos);
        return out;
    }

    // The subscriptions connection A keeps a filter record of.
    std::set<Key> filterRecords()
    {
        std::set<Key> out;
        VOZUVIDdsConnection *c = VOZUVIDdsConnection_fromTable(connections_[0]);
        if (!VOZUVIDds_enter(adapter_, c->outputEa)) return out;
        for (const auto &entry : c->discovery.subscriptionFilters) {
            Key k{};
            std::memcpy(k.data(), entry.first.data() + 4, 16);
            out.insert(k);
        }
        VOZUVIDds_leave(adapter_, c->outputEa);
        return out;
    }

    static size_t countIn(const std::map<Key, bool> &instances, const std::set<Key> &keys, bool alive)
    {
        size_t n = 0;
        for (const Key &k : keys) {
            auto it = instances.find(k);
            n += it != instances.end() && it->second == alive ? 1 : 0;
        }
        return n;
    }

    static size_t countIn(const std::set<Key> &records, const std::set<Key> &keys)
    {
        size_t n = 0;
        for (const Key &k : keys) n += records.count(k);
        return n;
    }

    void burst();

    size_t typedInputs_ = 0; // inputs of all bursts whose publication came with a type code
    QEL_RoutingServiceStreamReaderListenerExt listener_{};
    EngineDiscovery engine_;
};

// One burst: the applications appear while the engine takes, then leave.
void DiscoveryBurstTest::burst()
{
    const int kApplications = 40;
    const int kEndpointsEach = 5; // writers and as many readers
    ASSERT_TRUE(load(routes(kApplications), &listener_));
    engine_.start(connections_[0]);
    std::vector<VOZUVIDdsStreamReader *> inputs;
    for (int i = 0; i < kApplications; ++i) {
        VOZUVIDdsStreamReader *r = createReader(i);
        ASSERT_NE(r, nullptr) << QEL_RoutingServiceEnvironment_get_error_message(&env_);
        ASSERT_TRUE(r->passThrough) << i;
        inputs.push_back(r);
    }

    // The applications write VeskTest::Plain: not the inputs' type.
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
    testsupport::GoFile leave;
    testsupport::ChildProcess burst(std::string(VOZUVI_DDS_NATIVE_BURST) + " " + std::to_string(domainA_) + " " + topic_ +
                                    " " + std::to_string(kApplications) + " " + std::to_string(kEndpointsEach) + " " +
                                    leave.path() + " 120");
    ASSERT_TRUE(burst.started());
    std::set<Key> publications, subscriptions;
    std::string line;
    for (line = burst.line(); line.rfind("pub ", 0) == 0 || line.rfind("sub ", 0) == 0; line = burst.line()) {
        (line[0] == 'p' ? publications : subscriptions).insert(keyOfHex(line.substr(4)));
    }
    ASSERT_EQ(line, "JOINED");
    ASSERT_EQ(publications.size(), (size_t)(kApplications * kEndpointsEach));
    ASSERT_EQ(subscriptions.size(), (size_t)(kApplications * kEndpointsEach));
    const size_t streams = (size_t)(kApplications * kEndpointsEach);

    // Every publication went through the pass-through check of its topic's input, and into the
    // publication cache reader; every subscription into the filter table and its cache reader.
    // An input's check needs the type code of the publication on its topic.
    auto typedInputs = [&] {
        std::set<std::string> typed;
        cacheReaderInstances(1, &typed);
        size_t n = 0;
        for (int i = 0; i < kApplications; ++i) n += typed.count(topicOf(i));
        return n;
    };
    auto leftPassThrough = [&] {
        size_t n = 0;
        for (VOZUVIDdsStreamReader *r : inputs) n += r->passThrough ? 0 : 1;
        return n;
    };
    auto arrived = [&] {
        return leftPassThrough() == typedInputs() && countIn(cacheReaderInstances(1), publications, true) == publications.size() &&
               countIn(cacheReaderInstances(2), subscriptions, true) == subscriptions.size() &&
               countIn(filterRecords(), subscriptions) == subscriptions.size() &&
               engine_.liveStreams(topic_, false) == streams && engine_.liveStreams(topic_, true) == streams;
    };
    EXPECT_TRUE(testsupport::wait_until(arrived))
        << "inputs out of pass-through " << leftPassThrough() << "/" << typedInputs() << ", publications cached "
        << countIn(cacheReaderInstances(1), publications, true) << "/" << publications.size() << ", subscriptions cached "
        << countIn(cacheReaderInstances(2), subscriptions, true) << "/" << subscriptions.size() << ", filter records "
        << countIn(filterRecords(), subscriptions) << "/" << subscriptions.size() << ", input streams announced "
        << engine_.liveStreams(topic_, false) << "/" << streams << ", output streams announced "
        << engine_.liveStreams(topic_, true) << "/" << streams;

    typedInputs_ += typedInputs();

    // All leave at once: every instance goes away in the cache readers and the filter table, and
    // every stream is announced disposed.
    leave.create();
    EXPECT_EQ(burst.line(), "LEFT");
    auto gone = [&] {
        return countIn(cacheReaderInstances(1), publications, false) == publications.size() &&
               countIn(cacheReaderInstances(2), subscriptions, false) == subscriptions.size() &&
               countIn(filterRecords(), subscriptions) == 0 && engine_.liveStreams(topic_, false) == 0 &&
               engine_.liveStreams(topic_, true) == 0;
    };
    EXPECT_TRUE(testsupport::wait_until(gone))
        << "publications gone " << countIn(cacheReaderInstances(1), publications, false) << "/" << publications.size()
        << ", subscriptions gone " << countIn(cacheReaderInstances(2), subscriptions, false) << "/" << subscriptions.size()
        << ", filter records left " << countIn(filterRecords(), subscriptions) << ", input streams still live "
        << engine_.liveStreams(topic_, false) << ", output streams still live " << engine_.liveStreams(topic_, true);
    EXPECT_EQ(engine_.announced(topic_, false), streams);
    EXPECT_EQ(engine_.announced(topic_, true), streams);
    // "LEFT" said it all (under a sanitizer the program's exit status reports the uninstrumented
    // middleware library's threads).
    burst.finish();
}

// A lost sample is a matter of timing: three bursts, each with fresh domains and connections.
TEST_F(DiscoveryBurstTest, EveryEndpointOfABurstPassesTheListenersAndReachesTheEngine)
{
    for (int round = 0; round < 3 && !HasFailure(); ++round) {
        SCOPED_TRACE("burst " + std::to_string(round + 1));
        if (round > 0) restart();
        burst();
    }
    // The type look-up of the applications' type did not time out every time.
    EXPECT_GT(typedInputs_, 0u);
}

} // namespace
