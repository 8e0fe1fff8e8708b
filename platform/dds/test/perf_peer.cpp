// The platform's side of the throughput and latency benchmarks: the same modes as
// native_peer.c (src, sink, echo, ping), written with the platform API and the type module's
// type code for VeskTest::Plain.
//
//   veskc_perf_peer sink <domain> <topic> <count> <timeout s> [go file]       -> "RECEIVED n ns"
//     (n samples taken, ns from the first to the last take). With VESKC_PERF_SINK_LISTENER=1 the
//     sink takes in its data-available listener, otherwise on its own thread after a wait-set wait.
//   veskc_perf_peer src <domain> <topic> <count> <size> <timeout s> [go file]  -> "DONE"
//     With a go file the source writes a probe (value -1) every 10 ms until the file exists; the
//     sink does not count probes and creates the file when the first one arrives. With
//     VESKC_PERF_WRITE_BATCHING=1 the source's writer batches its writes (the write-batching
//     property; packets go out when full, when the writer waits for acknowledgements, and at the
//     flush after the last write), as `ddsperf pub` does.
//   veskc_perf_peer echo <domain> <ping> <pong> <timeout s>
//   veskc_perf_peer ping <domain> <ping> <pong> <count> <size> <timeout s> -> "RTT median p99"
//
// With VESKC_PERF_MONITORING_DOMAIN=<domain> in the environment the peer monitors itself (the
// factory's monitoring policy on, a 1 s period, publishing on that domain).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vesk/dds/domain.h"
#include "vesk/dds/passthrough.h"

namespace {

struct PlainC {
    char *text;
    int32_t value;
};

using Clock = std::chrono::steady_clock;

long long now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

DDS_TypeCode *plain_typecode()
{
    DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    DDS_TypeCode *tc = DDS_TypeCodeFactory_create_struct_tc(f, "VeskTest::Plain", DDS_FINAL_EXTENSIBILITY, &ex);
    DDS_TypeCode *str = DDS_TypeCodeFactory_create_string_tc(f, 0, &ex);
    DDS_TypeCode_add_member(tc, "text", DDS_TYPECODE_MEMBER_ID_INVALID, str, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
    DDS_TypeCode_add_member(tc, "value", DDS_TYPECODE_MEMBER_ID_INVALID,
                            DDS_TypeCodeFactory_get_primitive_tc(f, DDS_TK_LONG), DDS_TYPECODE_NONKEY_REQUIRED_MEMBER,
                            &ex);
    DDS_TypeCodeFactory_delete_tc(f, str, &ex);
    return tc;
}

void sink_on_data(void *data, DDS_DataReader *r); // the sink's data-available listener

struct Node {
    DDS_DomainParticipant *p = nullptr;
    DDS_TypeCode *tc = nullptr;
    explicit Node(int domain)
    {
        p = DDS_DomainParticipantFactory_create_participant(DDS_DomainParticipantFactory_get_instance(), domain, nullptr,
                                                           nullptr, 0);
        if (p == nullptr) {
            fprintf(stderr, "create participant\n");
            exit(2);
        }
        tc = plain_typecode();
        DDS_DomainParticipant_register_typecodeI(p, "VeskTest::Plain", tc);
    }
    ~Node()
    {
        DDS_DomainParticipant_delete_contained_entities(p);
        DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), p);
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr);
    }
    DDS_Topic *topic(const char *name)
    {
        return DDS_DomainParticipant_create_topic(p, name, "VeskTest::Plain", nullptr, nullptr, 0);
    }
    DDS_DataWriter *writer(DDS_Topic *t, bool keep_all, bool batching = false)
    {
        DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
        DDS_DomainParticipant_get_default_datawriter_qos(p, &q);
        if (batching) {
            DDS_PropertyQosPolicyHelper_add_property(&q.property, DDS_DATA_WRITER_WRITE_BATCHING_PROPERTY, "1",
                                                     DDS_BOOLEAN_FALSE);
        }
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        q.reliability.max_blocking_time = DDS_Duration_t{10, 0};
        q.history.kind = keep_all ? DDS_KEEP_ALL_HISTORY_QOS : DDS_KEEP_LAST_HISTORY_QOS;
        q.history.depth = 16;
        DDS_DataWriter *w =
            DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(p), t, &q, nullptr, 0);
        DDS_DataWriterQos_finalize(&q);
        return w;
    }
    DDS_DataReader *reader(DDS_Topic *t, bool keep_all, void *sink = nullptr)
    {
        DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
        DDS_DomainParticipant_get_default_datareader_qos(p, &q);
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        q.history.kind = keep_all ? DDS_KEEP_ALL_HISTORY_QOS : DDS_KEEP_LAST_HISTORY_QOS;
        q.history.depth = 16;
        q.reader_resource_limits.max_samples_per_read = 256;
        DDS_DataReaderListener l = DDS_DataReaderListener_INITIALIZER;
        l.as_listener.listener_data = sink;
        l.on_data_available = sink_on_data;
        DDS_DataReader *r =
            DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(p),
                                             DDS_Topic_as_topicdescription(t), &q, sink != nullptr ? &l : nullptr,
                                             sink != nullptr ? DDS_DATA_AVAILABLE_STATUS : 0);
        DDS_DataReaderQos_finalize(&q);
        return r;
    }
};

bool wait_matched(DDS_DataWriter *w, long long deadline)
{
    while (now_ns() < deadline) {
        DDS_PublicationMatchedStatus st{};
        DDS_DataWriter_get_publication_matched_status(w, &st);
        if (st.current_count > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string text_of_size(int size) { return std::string(size > 12 ? size - 12 : 1, 'x'); }

// Takes what is there; calls fn for each valid sample. Returns the number taken.
template <typename F>
int take_all(DDS_DataReader *r, F fn)
{
    void **samples = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    if (DDS_DataReader_take_untypedI(r, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                     DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
        return 0;
    }
    const int n = DDS_SampleInfoSeq_get_length(&infos);
    for (int i = 0; i < n; i++) {
        if (samples[i] != nullptr) fn(static_cast<PlainC *>(samples[i]));
    }
    DDS_DataReader_return_loan_untypedI(r, samples, &infos);
    return n;
}

struct Waiter {
    DDS_WaitSet *ws;
    DDS_ReadCondition *rc;
    DDS_DataReader *r;
    DDS_ConditionSeq active;
    explicit Waiter(DDS_DataReader *reader) : r(reader)
    {
        ws = DDS_WaitSet_new();
        rc = DDS_DataReader_create_readcondition(r, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
        DDS_WaitSet_attach_condition(ws, DDS_ReadCondition_as_condition(rc));
        DDS_ConditionSeq_initialize(&active);
    }
    ~Waiter()
    {
        DDS_ConditionSeq_finalize(&active);
        DDS_WaitSet_delete(ws);
        DDS_DataReader_delete_readcondition(r, rc);
    }
    void wait(int ms)
    {
        const DDS_Duration_t d{ms / 1000, (DDS_UnsignedLong)(ms % 1000) * 1000000u};
        DDS_WaitSet_wait(ws, &active, &d);
    }
};

bool file_exists(const char *path)
{
    FILE *f = fopen(path, "r");
    if (f == nullptr) return false;
    fclose(f);
    return true;
}

bool touch(const char *path)
{
    FILE *f = fopen(path, "w");
    if (f == nullptr) return false;
    fclose(f);
    return true;
}

// What a sink counts; filled by whichever thread takes (the sink's own or, in listener mode, the
// receive thread that calls the listener).
struct SinkCount {
    const char *go_file = nullptr;
    bool go_written = false;
    std::atomic<int> got{0};
    std::atomic<long long> first{0};
    std::atomic<long long> last{0};
    void take(DDS_DataReader *r)
    {
        int g = got.load(std::memory_order_relaxed);
        const int before = g;
        take_all(r, [&](PlainC *x) {
            if (go_file != nullptr && x->value < 0) { // a probe of the source: the path is open
                if (!go_written) go_written = touch(go_file);
                return;
            }
            if (g == 0) first.store(now_ns(), std::memory_order_relaxed);
            g++;
        });
        if (g != before) {
            last.store(now_ns(), std::memory_order_relaxed);
            got.store(g, std::memory_order_release);
        }
    }
};

void sink_on_data(void *data, DDS_DataReader *r) { static_cast<SinkCount *>(data)->take(r); }

// With VESKC_PERF_SINK_LISTENER=1 the sink takes in its data-available listener (on the thread
// that received the data, as `ddsperf sub` does by default); otherwise its own thread takes
// after a wait-set wait on a read condition.
int run_sink(int domain, const char *topic, int count, int timeout, const char *go_file)
{
    Node n(domain);
    const char *mode = getenv("VESKC_PERF_SINK_LISTENER");
    const bool listener = mode != nullptr && strcmp(mode, "1") == 0;
    SinkCount c;
    c.go_file = go_file;
    DDS_DataReader *r = n.reader(n.topic(topic), true, listener ? &c : nullptr);
    std::optional<Waiter> w;
    if (!listener) w.emplace(r);
    printf("READY\n");
    fflush(stdout);
    const long long deadline = now_ns() + (long long)timeout * 1000000000LL;
    while (c.got.load(std::memory_order_acquire) < count && now_ns() < deadline) {
        if (listener) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else {
            w->wait(100);
            c.take(r);
        }
    }
    DDS_DataReader_set_listener(r, nullptr, 0);
    const int got = c.got.load(std::memory_order_acquire);
    printf("RECEIVED %d %lld\n", got, c.last.load() - c.first.load());
    fflush(stdout);
    return got >= count ? 0 : 1;
}

int run_src(int domain, const char *topic, int count, int size, int timeout, const char *go_file)
{
    Node n(domain);
    const char *batch = getenv("VESKC_PERF_WRITE_BATCHING");
    const bool batching = batch != nullptr && strcmp(batch, "1") == 0;
    DDS_DataWriter *w = n.writer(n.topic(topic), true, batching);
    const long long deadline = now_ns() + (long long)timeout * 1000000000LL;
    if (!wait_matched(w, deadline)) {
        printf("NOMATCH\n");
        return 1;
    }
    std::string text = text_of_size(size);
    PlainC s{text.data(), -1};
    if (go_file != nullptr) {
        // Probes (value -1) every 10 ms until the sink saw one: its reader then knows this writer
        // and nothing written from now on is lost to a late match.
        while (!file_exists(go_file) && now_ns() < deadline) {
            DDS_DataWriter_write_untypedI(w, &s, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!file_exists(go_file)) {
            printf("NOGO\n");
            return 1;
        }
        remove(go_file);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (int i = 0; i < count; i++) {
        s.value = i;
        if (DDS_DataWriter_write_untypedI(w, &s, nullptr) != DDS_RETCODE_OK) {
            printf("WRITE FAILED\n");
            break;
        }
    }
    const DDS_Duration_t wait{timeout, 0};
    DDS_DataWriter_flushI(w);
    DDS_DataWriter_wait_for_acknowledgments(w, &wait);
    printf("DONE\n");
    fflush(stdout);
    return 0;
}

int run_echo(int domain, const char *ping, const char *pong, int timeout)
{
    Node n(domain);
    DDS_DataReader *r = n.reader(n.topic(ping), false);
    DDS_DataWriter *w = n.writer(n.topic(pong), false);
    Waiter wt(r);
    printf("READY\n");
    fflush(stdout);
    const long long deadline = now_ns() + (long long)timeout * 1000000000LL;
    bool stop = false;
    while (!stop && now_ns() < deadline) {
        wt.wait(100);
        take_all(r, [&](PlainC *s) {
            if (strcmp(s->text, "END") == 0) stop = true;
            DDS_DataWriter_write_untypedI(w, s, nullptr);
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}

int run_ping(int domain, const char *ping, const char *pong, int count, int size, int timeout)
{
    Node n(domain);
    DDS_DataWriter *w = n.writer(n.topic(ping), false);
    DDS_DataReader *r = n.reader(n.topic(pong), false);
    Waiter wt(r);
    const long long deadline = now_ns() + (long long)timeout * 1000000000LL;
    if (!wait_matched(w, deadline)) {
        printf("NOMATCH\n");
        return 1;
    }
    while (now_ns() < deadline) {
        DDS_SubscriptionMatchedStatus st{};
        DDS_DataReader_get_subscription_matched_status(r, &st);
        if (st.current_count > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string text = text_of_size(size);
    PlainC s{text.data(), 0};
    std::vector<long long> rtt;
    for (int i = 0; i < count + 100 && now_ns() < deadline; i++) {
        s.value = i;
        const long long t0 = now_ns();
        DDS_DataWriter_write_untypedI(w, &s, nullptr);
        bool got = false;
        while (!got && now_ns() < deadline) {
            wt.wait(1000);
            take_all(r, [&](PlainC *x) { got = got || x->value == i; });
        }
        if (i >= 100) rtt.push_back(now_ns() - t0);
    }
    char end[] = "END";
    PlainC e{end, 0};
    DDS_DataWriter_write_untypedI(w, &e, nullptr);
    std::sort(rtt.begin(), rtt.end());
    printf("RTT %lld %lld\n", rtt.empty() ? 0 : rtt[rtt.size() / 2], rtt.empty() ? 0 : rtt[(rtt.size() * 99) / 100]);
    fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (const char *monitoring = getenv("VESKC_PERF_MONITORING_DOMAIN")) {
        DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
        DDS_DomainParticipantFactoryQos q = DDS_DomainParticipantFactoryQos_INITIALIZER;
        DDS_DomainParticipantFactory_get_qos(f, &q);
        q.monitoring.enable = DDS_BOOLEAN_TRUE;
        q.monitoring.domain_id = atoi(monitoring);
        q.monitoring.period.sec = 1;
        q.monitoring.period.nanosec = 0;
        DDS_DomainParticipantFactory_set_qos(f, &q);
        DDS_DomainParticipantFactoryQos_finalize(&q);
    }
    if (argc >= 6 && strcmp(argv[1], "sink") == 0)
        return run_sink(atoi(argv[2]), argv[3], atoi(argv[4]), atoi(argv[5]), argc >= 7 ? argv[6] : nullptr);
    if (argc >= 7 && strcmp(argv[1], "src") == 0)
        return run_src(atoi(argv[2]), argv[3], atoi(argv[4]), atoi(argv[5]), atoi(argv[6]), argc >= 8 ? argv[7] : nullptr);
    if (argc >= 6 && strcmp(argv[1], "echo") == 0) return run_echo(atoi(argv[2]), argv[3], argv[4], atoi(argv[5]));
    if (argc >= 8 && strcmp(argv[1], "ping") == 0)
        return run_ping(atoi(argv[2]), argv[3], argv[4], atoi(argv[5]), atoi(argv[6]), atoi(argv[7]));
    fprintf(stderr, "usage: see the comment at the top of perf_peer.cpp\n");
    return 2;
}
