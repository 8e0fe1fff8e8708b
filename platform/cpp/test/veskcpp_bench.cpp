// Take of 64-byte samples from `ddsperf pub` (Cyclone's own performance tool, another process):
// through DDSDynamicDataReader (class API) against the C untyped take, in the same run, with
// `ddsperf sub`'s figure of that run beside them.
//
// Our participant learns ddsperf's type (KeyedSeq on "DDSPerfRDataKS") from discovery, registers
// it as dynamic data and makes two readers of it: every round takes everything from one through
// the class API and from the other through the function API, each call timed on its own. Both
// readers see the same traffic, so the delivered rates match; the figure of merit is the CPU
// time spent per sample inside the take (class against C: the layer is meant to be thin).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "testsupport/testsupport.h"
#include "vesk/cpp/dds.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the calling thread: a take is charged its own work only, not the time the thread
// was preempted (the figures are taken on a shared machine).
std::chrono::nanoseconds thread_cpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// A child process whose output a thread collects.
class Child {
public:
    explicit Child(const std::string &command)
    {
        pipe_ = popen(command.c_str(), "r");
        if (pipe_ != nullptr) {
            reader_ = std::thread([this] {
                char buf[1024];
                while (fgets(buf, sizeof buf, pipe_) != nullptr) {
                    std::lock_guard<std::mutex> g(mutex_);
                    lines_.emplace_back(buf);
                }
            });
        }
    }
    ~Child() { finish(); }
    void finish()
    {
        if (pipe_ == nullptr) return;
        reader_.join();
        pclose(pipe_);
        pipe_ = nullptr;
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> g(mutex_);
        return lines_;
    }

private:
    FILE *pipe_ = nullptr;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Mean of ddsperf sub's per-second "rate X kS/s" figures (the first second, with discovery,
// left out), in samples per second; 0 when none.
double ddsperf_sub_rate(const std::vector<std::string> &lines)
{
    double sum = 0;
    int n = 0, seen = 0;
    for (const auto &l : lines) {
        const char *p = strstr(l.c_str(), " rate ");
        if (p == nullptr || strstr(l.c_str(), "kS/s") == nullptr) continue;
        if (seen++ == 0) continue;
        sum += atof(p + 6) * 1000.0;
        n++;
    }
    return n > 0 ? sum / n : 0;
}

// The publication of topic on the participant's builtin reader: its type code, or null.
const DDS_TypeCode *discover_type(DDSDomainParticipant *p, const char *topic, std::string &type_name, int seconds)
{
    auto *pubs = DDSPublicationBuiltinTopicDataDataReader::narrow(
        p->get_builtin_subscriber()->lookup_datareader(DDS_PUBLICATION_TOPIC_NAME));
    if (pubs == nullptr) return nullptr;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    const DDS_TypeCode *tc = nullptr;
    while (tc == nullptr && Clock::now() < end) {
        DDS_PublicationBuiltinTopicDataSeq s = DDS_PublicationBuiltinTopicDataSeq VESK_LOAN_SEQUENCE_INITIALIZER;
        DDS_SampleInfoSeq i = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (pubs->read(s, i, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ALIVE_INSTANCE_STATE) ==
            DDS_RETCODE_OK) {
            for (DDS_Long k = 0; k < DDS_PublicationBuiltinTopicDataSeq_get_length(&s); k++) {
                const DDS_PublicationBuiltinTopicData *d = DDS_PublicationBuiltinTopicDataSeq_get_reference(&s, k);
                if (d != nullptr && d->topic_name != nullptr && strcmp(d->topic_name, topic) == 0 &&
                    d->type_code != nullptr) {
                    tc = static_cast<const DDS_TypeCode *>(d->type_code);
                    type_name = d->type_name;
                }
            }
            pubs->return_loan(s, i);
        }
        if (tc == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return tc;
}

DDS_DataReader *make_reader(DDSDomainParticipant *p, DDS_Topic *t)
{
    DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
    DDS_DomainParticipant_get_default_datareader_qos(p->get_c_participantI(), &q);
    q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    DDS_DataReader *r = DDS_Subscriber_create_datareader(p->get_implicit_subscriber()->get_c_subscriberI(),
                                                         DDS_Topic_as_topicdescription(t), &q, nullptr, 0);
    DDS_DataReaderQos_finalize(&q);
    return r;
}

void BM_TakeFromDdsperfPub64(benchmark::State &state)
{
    const int domain = testsupport::next_domain_id();
    const int seconds = 4;
    setenv("CYCLONEDDS_URI", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
    const std::string common = "ddsperf -i " + std::to_string(domain) + " -D " + std::to_string(seconds + 8);
    Child pub(common + " pub size 64 2>&1");
    Child sub(common + " sub 2>&1");

    DDSDomainParticipantFactory *f = DDSDomainParticipantFactory::get_instance();
    DDS_DomainParticipant *cp =
        DDS_DomainParticipantFactory_create_participant(f->get_c_factoryI(), domain, nullptr, nullptr, 0);
    DDSDomainParticipant *p = DDSDomainParticipant::from_c(cp);
    std::string type_name;
    const DDS_TypeCode *tc = p != nullptr ? discover_type(p, "DDSPerfRDataKS", type_name, 8) : nullptr;
    if (tc == nullptr) {
        state.SkipWithError("ddsperf's type was not learned from discovery");
        for (auto _ : state) {
        }
        if (p != nullptr) f->delete_participant(p);
        return;
    }
    DDS_DynamicDataTypeSupport *support = DDS_DynamicDataTypeSupport_new(tc, nullptr);
    DDS_DynamicDataTypeSupport_register_type(support, cp, type_name.c_str());
    DDS_Topic *t = DDS_DomainParticipant_create_topic(cp, "DDSPerfRDataKS", type_name.c_str(), nullptr, nullptr, 0);
    DDS_DataReader *c_reader = make_reader(p, t);
    DDSDynamicDataReader *class_reader = DDSDynamicDataReader::narrow(DDSDataReader::from_c(make_reader(p, t)));

    long long class_samples = 0, c_samples = 0;
    std::chrono::nanoseconds class_time{}, c_time{};
    for (auto _ : state) {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        bool class_first = true;
        while (Clock::now() < end) {
            // The first take of a round finds the larger batch: the order alternates.
            bool any = false;
            auto take_class = [&] {
                DDS_DynamicDataSeq s = DDS_DynamicDataSeq VESK_LOAN_SEQUENCE_INITIALIZER;
                DDS_SampleInfoSeq i = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
                const auto t0 = thread_cpu();
                if (class_reader->take(s, i, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                       DDS_ANY_INSTANCE_STATE) == DDS_RETCODE_OK) {
                    class_samples += DDS_DynamicDataSeq_get_length(&s);
                    class_reader->return_loan(s, i);
                    class_time += thread_cpu() - t0;
                    any = true;
                }
            };
            auto take_c = [&] {
                void **samples = nullptr;
                DDS_SampleInfoSeq i = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
                const auto t0 = thread_cpu();
                if (DDS_DataReader_take_untypedI(c_reader, &samples, &i, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                                 DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) == DDS_RETCODE_OK) {
                    c_samples += DDS_SampleInfoSeq_get_length(&i);
                    DDS_DataReader_return_loan_untypedI(c_reader, samples, &i);
                    c_time += thread_cpu() - t0;
                    any = true;
                }
            };
            if (class_first) {
                take_class();
                take_c();
            } else {
                take_c();
                take_class();
            }
            class_first = !class_first;
            if (!any) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    pub.finish();
    sub.finish();
    const double class_ns = class_samples > 0 ? std::chrono::duration<double, std::nano>(class_time).count() / class_samples : 0;
    const double c_ns = c_samples > 0 ? std::chrono::duration<double, std::nano>(c_time).count() / c_samples : 0;
    state.counters["class_kS_per_s"] = class_samples / 1000.0 / seconds;
    state.counters["c_kS_per_s"] = c_samples / 1000.0 / seconds;
    state.counters["class_ns_per_sample_in_take"] = class_ns;
    state.counters["c_ns_per_sample_in_take"] = c_ns;
    // Take throughput of the class API relative to the C take (goal: at least 0.95).
    state.counters["class_vs_c"] = class_ns > 0 ? c_ns / class_ns : 0;
    state.counters["ddsperf_sub_kS_per_s"] = ddsperf_sub_rate(sub.lines()) / 1000.0;

    DDS_DomainParticipant_delete_contained_entities(cp);
    DDS_DynamicDataTypeSupport_unregister_type(support, cp, type_name.c_str());
    DDS_DynamicDataTypeSupport_delete(support);
    f->delete_participant(p);
}

BENCHMARK(BM_TakeFromDdsperfPub64)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
