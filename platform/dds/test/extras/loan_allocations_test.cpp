// Heap allocations of a pass-through reader's takes: the loan blocks and serialized-sample records
// a reader keeps grow in a few steps while its takes grow to a full read, and a reader repeating
// takes no larger than before allocates nothing. Its own binary: it counts the allocations of the
// test thread by replacing malloc, calloc and realloc.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "forwarder.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LOAN_TEST_COUNTS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define LOAN_TEST_COUNTS 0
#else
#define LOAN_TEST_COUNTS 1
#endif
#else
#define LOAN_TEST_COUNTS 1
#endif

namespace {
thread_local bool t_counting = false;
thread_local long t_allocations = 0;
} // namespace

#if LOAN_TEST_COUNTS
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *malloc(size_t n)
{
    if (t_counting) t_allocations++;
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t m)
{
    if (t_counting) t_allocations++;
    return __libc_calloc(n, m);
}
void *realloc(void *p, size_t n)
{
    if (t_counting) t_allocations++;
    return __libc_realloc(p, n);
}
}
#endif

namespace {

// Takes of up to `takes[i]` samples; `hold` keeps every loan until the last take, then returns
// them newest first, otherwise each loan goes back before the next take.
struct Pattern {
    const char *name;
    std::vector<int> takes;
    bool hold;
};
void PrintTo(const Pattern &p, std::ostream *os) { *os << p.name; }

class LoanAllocations : public ::testing::TestWithParam<Pattern> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(p_.setup(testsupport::next_domain_id(), testsupport::next_domain_id(),
                             testsupport::unique_topic_name("la")));
        p_.deserialize = 0;
        // A second reader of the input's topic in the same domain: the writer delivers to both,
        // so once it has a burst, the input has it too.
        DDS_DataReaderQos rq = DDS_DataReaderQos_INITIALIZER;
        DDS_DomainParticipant_get_default_datareader_qos(p_.pa, &rq);
        rq.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        rq.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        probe_ = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(p_.pa),
                                                  DDS_DataReader_get_topicdescription(p_.in), &rq, nullptr, 0);
        DDS_DataReaderQos_finalize(&rq);
        ASSERT_NE(probe_, nullptr);
    }
    void TearDown() override { p_.teardown(); }

    // Writes `count` samples of one instance and waits until the input holds them.
    void publish(int count)
    {
        for (int i = 0; i < count; i++) {
            vesktest::KeyedSample s = vesktest::keyed(1, "burst", i);
            ASSERT_EQ(DDS_DataWriter_write_untypedI(p_.src, &s, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
        }
        int seen = 0;
        ASSERT_TRUE(vesktest::wait_until([&] {
            std::vector<vesktest::Taken> got;
            vesktest::read_or_take(probe_, true, got);
            seen += (int)got.size();
            return seen >= count;
        }));
    }

    // Runs the pattern on the input; the heap allocations its takes and returns made.
    long run(const Pattern &pattern, int *taken)
    {
        struct Held {
            VESK_SerializedSample **samples;
            DDS_SampleInfoSeq infos;
        };
        std::vector<Held> held;
        held.reserve(pattern.takes.size());
        long allocations = 0;
        auto counted = [&](auto &&op) {
            t_allocations = 0;
            t_counting = true;
            op();
            t_counting = false;
            allocations += t_allocations;
        };
        for (const int max : pattern.takes) {
            Held h{nullptr, DDS_SEQUENCE_INITIALIZER_SAMPLEINFO};
            DDS_ReturnCode_t rc = DDS_RETCODE_OK;
            counted([&] {
                rc = DDS_DataReader_read_or_take_serializedI(p_.in, DDS_BOOLEAN_TRUE, &h.samples, &h.infos, max,
                                                             DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                             DDS_ANY_INSTANCE_STATE, nullptr);
            });
            EXPECT_EQ(rc, DDS_RETCODE_OK) << max;
            if (rc != DDS_RETCODE_OK) continue;
            *taken += DDS_SampleInfoSeq_get_length(&h.infos);
            if (pattern.hold) {
                held.push_back(h);
            } else {
                counted([&] { DDS_DataReader_return_loan_untypedI(p_.in, reinterpret_cast<void **>(h.samples), &h.infos); });
            }
        }
        for (auto it = held.rbegin(); it != held.rend(); ++it) {
            counted([&] { DDS_DataReader_return_loan_untypedI(p_.in, reinterpret_cast<void **>(it->samples), &it->infos); });
        }
        return allocations;
    }

    fwdtest::Pipeline p_;
    DDS_DataReader *probe_ = nullptr;
};

TEST_P(LoanAllocations, GrowInFewStepsThenAllocateNothing)
{
#if !LOAN_TEST_COUNTS
    GTEST_SKIP() << "allocations are not counted under a sanitizer";
#endif
    const Pattern &pattern = GetParam();
    int total = 0;
    for (const int n : pattern.takes) total += n;

    // First round: the reader's pools (and the buffers of the first take on this thread) grow
    // from nothing, a few allocations per doubling of the largest take. One allocation per record
    // or per new largest loan would be 200 and more in every pattern here.
    publish(total);
    int taken = 0;
    const long growing = run(pattern, &taken);
    ASSERT_EQ(taken, total);
    EXPECT_LE(growing, 100) << pattern.name;

    // The same takes again: nothing new to make.
    publish(total);
    taken = 0;
    EXPECT_EQ(run(pattern, &taken), 0) << pattern.name;
    EXPECT_EQ(taken, total);
}

std::vector<int> doubling(int from, int to)
{
    std::vector<int> v;
    for (int n = from; n <= to; n *= 2) v.push_back(n);
    return v;
}

std::vector<int> counting(int from, int to)
{
    std::vector<int> v;
    for (int n = from; n <= to; n++) v.push_back(n);
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, LoanAllocations,
    ::testing::Values(Pattern{"one more sample per take", counting(1, 100), false},
                      Pattern{"doubling up to a full read", doubling(1, 1024), false},
                      Pattern{"loans held together", std::vector<int>(6, 120), true},
                      Pattern{"a full read after small ones", {1, 2, 1, 700, 3, 700}, false}),
    [](const ::testing::TestParamInfo<Pattern> &info) {
        std::string name = info.param.name;
        for (char &c : name)
            if (c == ' ') c = '_';
        return name;
    });

} // namespace
