// Class-mapped samples through the interpreter: the same XCDR2 bytes as the procedural mapping of
// the same IDL (vozuvi/types) both ways, optional holders at every level, hostile input refused
// without allocating what it claims, and the per-type singletons.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "../class_types.hpp"
#include "RoutingServiceMonitoringPlugin.h"
#include "ServiceAdminPlugin.h"
#include "ServiceCommonPlugin.h"

// Counting allocator: the largest single request since the last reset.
namespace {
// Process-wide high-water mark: every allocation that passes through the replaced operator new can
// raise it, on any thread. A test that measures a call must store 0 directly before that call,
// otherwise earlier and larger requests hide the result.
std::atomic<size_t> g_largest_request{0};
// While this is true, requests of 4096 bytes or more fail in the whole process, the test
// framework's own included. A test sets it just around the call under test and clears it before
// checking anything.
std::atomic<bool> g_fail_large{false};
} // namespace

// Replaces the global allocator for the whole program, so the storage of std::vector and
// std::string is measured here too. Memory that C code takes directly from malloc is not seen.
void *operator new(size_t n)
{
    size_t prev = g_largest_request.load(std::memory_order_relaxed);
    // A failed exchange reloads prev, so the loop ends once the recorded value is at least n. If
    // 100 is recorded, n is 300 and another thread stores 500 first, the exchange fails, prev
    // becomes 500 and 500 stays.
    while (n > prev && !g_largest_request.compare_exchange_weak(prev, n)) {
    }
    // The size has been recorded by now, so a request refused here still counts towards the
    // largest one.
    if (g_fail_large.load(std::memory_order_relaxed) && n >= 4096) throw std::bad_alloc();
    // malloc(0) may return null, which the next line would take for exhaustion, while operator new
    // must return a non-null pointer even for size 0. A zero request therefore asks for one byte.
    void *p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
// The replaced operator new takes its blocks from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
#pragma GCC diagnostic pop
// Goes through the throwing form so that nothrow requests are recorded and made to fail by the
// same rules.
void *operator new(size_t n, const std::nothrow_t &) noexcept
{
    // The function is noexcept, so a bad_alloc that got past this block would end the process. It
    // becomes the null result that nothrow callers test for.
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using QEL::Service::Admin::CommandActionKind;
using QEL::Service::Admin::CommandRequest;
using QEL::Service::Monitoring::StatisticVariable;
using QEL::Service::Monitoring::ThreadPeriodic;
using QEL::Service::Monitoring::ThreadPoolPeriodic;
using Support = dds::topic::topic_type_support<CommandRequest>;
using PoolSupport = dds::topic::topic_type_support<ThreadPoolPeriodic>;

// Serializes in two passes: with a null buffer the plugin only reports the size needed, then the
// second call fills a vector of just that size. size is the capacity going into the second call.
std::vector<char> proc_bytes(const QEL_Service_Admin_CommandRequest &s)
{
    DDS_UnsignedLong size = 0;
    EXPECT_TRUE(QEL_Service_Admin_CommandRequestPlugin_serialize_to_cdr_buffer(nullptr, &size, &s));
    std::vector<char> out(size);
    EXPECT_TRUE(QEL_Service_Admin_CommandRequestPlugin_serialize_to_cdr_buffer(out.data(), &size, &s));
    return out;
}

// The common input of most tests, with the optional application_name set and the other members
// away from their defaults. The byte comparison test repeats these values by hand in a procedural
// sample, so a change here has to be made there as well.
CommandRequest sample_request()
{
    CommandRequest r;
    r.instance_id = 0x01020304;
    r.application_name = std::string("recorder");
    r.action = CommandActionKind::UPDATE_ACTION;
    r.resource_identifier = "/services/s1";
    r.string_body = "body text";
    r.octet_body = {0xAA, 0xBB, 0xCC};
    return r;
}

// Ties initialize and finalize to scope, so strings and sequences given to s are released even
// when an ASSERT leaves the test early. Do not copy it: both copies would finalize the same
// pointers.
struct ProcRequest {
    QEL_Service_Admin_CommandRequest s{};
    ProcRequest() { QEL_Service_Admin_CommandRequest_initialize(&s); }
    ~ProcRequest() { QEL_Service_Admin_CommandRequest_finalize(&s); }
};

TEST(ClassMappingTest, DynamicTypeIsTheNativeTypeCodeAndEquivalentToTheProcedural)
{
    // The first checks compare addresses, not contents: the dynamic type must wrap the very type
    // code that native_type_code returns, and repeated calls must give the same object. Only the
    // comparison with the procedural type codes is structural.
    const DDS_TypeCode *tc = qel::topic::native_type_code<CommandRequest>::get();
    EXPECT_EQ(&qel::topic::dynamic_type<CommandRequest>::get().native(), tc);
    EXPECT_EQ(&qel::topic::dynamic_type<CommandRequest>::get(), &qel::topic::dynamic_type<CommandRequest>::get());
    EXPECT_EQ(qel::topic::dynamic_type<CommandRequest>::get().name(), "QEL::Service::Admin::CommandRequest");
    EXPECT_TRUE(DDS_TypeCode_equivalent(tc, QEL_Service_Admin_CommandRequest_get_typecode(), nullptr));
    EXPECT_TRUE(DDS_TypeCode_equivalent(qel::topic::native_type_code<ThreadPoolPeriodic>::get(),
                                        QEL_Service_Monitoring_ThreadPoolPeriodic_get_typecode(), nullptr));
}

TEST(ClassMappingTest, CommandRequestBytesEqualTheProceduralMappingBothWays)
{
    for (bool with_name : {true, false}) {
        SCOPED_TRACE(with_name ? "application_name set" : "application_name absent");
        CommandRequest c = sample_request();
        // An unset optional on the class side corresponds to a null pointer on the procedural
        // side, which is why application_name is simply not assigned there in this round.
        if (!with_name) c.application_name.reset();
        std::vector<char> cls;
        Support::to_cdr_buffer(cls, c, DDS_XCDR2_DATA_REPRESENTATION);

        ProcRequest p;
        p.s.instance_id = 0x01020304;
        // The sample takes ownership of the duplicated string and finalize frees it, so a literal
        // must not be assigned here.
        if (with_name) p.s.application_name = DDS_String_dup("recorder");
        p.s.action = QEL_Service_Admin_UPDATE_ACTION;
        ASSERT_TRUE(DDS_String_replace(&p.s.resource_identifier, "/services/s1"));
        ASSERT_TRUE(DDS_String_replace(&p.s.string_body, "body text"));
        const DDS_Octet body[] = {0xAA, 0xBB, 0xCC};
        ASSERT_TRUE(DDS_OctetSeq_from_array(&p.s.octet_body, body, 3));
        std::vector<char> proc = proc_bytes(p.s);
        EXPECT_EQ(cls, proc);
        // The buffer starts with a four-byte encapsulation header, and its second byte is the low
        // byte of the representation identifier.
        EXPECT_EQ(cls[1], 0x07) << "XCDR2 little-endian encapsulation";

        // the procedural bytes read into a class object that held other values
        CommandRequest back;
        // The old values are chosen so that a read that merely adds to them would show: the name
        // must vanish in the round where it is absent, and 100 octets must shrink to 3.
        back.application_name = std::string("stale");
        back.octet_body.assign(100, 1);
        back.string_body = "old";
        Support::from_cdr_buffer(back, proc);
        EXPECT_EQ(back, c);
        EXPECT_EQ(back.application_name.is_set(), with_name);

        // and the class bytes into a procedural sample
        ProcRequest q;
        ASSERT_TRUE(QEL_Service_Admin_CommandRequestPlugin_deserialize_from_cdr_buffer(&q.s, cls.data(), (DDS_UnsignedLong)cls.size()));
        EXPECT_EQ(q.s.application_name != nullptr, with_name);
        EXPECT_STREQ(q.s.resource_identifier, "/services/s1");
        EXPECT_EQ(DDS_OctetSeq_get_length(&q.s.octet_body), 3u);
    }
}

TEST(ClassMappingTest, ToCdrBufferSizesTheVectorAndAutoPicksXcdr2)
{
    CommandRequest c = sample_request();
    // One vector is too small and one too large. Vector equality includes the size, so the
    // comparison below holds only if the first was grown and the second cut down to the same
    // length.
    std::vector<char> small(3, 'x'), large(4096, 'x');
    Support::to_cdr_buffer(small, c);
    Support::to_cdr_buffer(large, c);
    EXPECT_EQ(small, large);
    EXPECT_EQ(small[1], 0x07);
    EXPECT_THROW(Support::to_cdr_buffer(small, c, DDS_XCDR_DATA_REPRESENTATION), dds::core::Error)
        << "the type allows XCDR2 only";
    // EXPECT_THROW does not hand over the exception, so the call is repeated to look at its
    // message. That something is thrown at all is already checked above.
    try {
        Support::to_cdr_buffer(small, c, DDS_XCDR_DATA_REPRESENTATION);
    } catch (const dds::core::Error &e) {
        EXPECT_STREQ(e.what(), "Failed to calculate cdr buffer size");
    }

    DDS_UnsignedLong len = 0;
    // A null buffer asks for the size only. The result is compared with small, which also shows
    // that the two refused calls above left that vector at its earlier size.
    ASSERT_TRUE(qel::topic::interpreter::serialize_to_cdr_buffer(nullptr, &len, &c, DDS_AUTO_DATA_REPRESENTATION));
    EXPECT_EQ(len, small.size());
    std::vector<char> shorter(len - 1);
    // One byte less than needed must give a plain false from the interpreter, without an
    // exception. The call after it passes no length at all and must be refused in the same way.
    DDS_UnsignedLong cap = len - 1;
    EXPECT_FALSE(qel::topic::interpreter::serialize_to_cdr_buffer(shorter.data(), &cap, &c, DDS_AUTO_DATA_REPRESENTATION));
    EXPECT_FALSE(qel::topic::interpreter::serialize_to_cdr_buffer(shorter.data(), nullptr, &c, DDS_AUTO_DATA_REPRESENTATION));
}

TEST(ClassMappingTest, FromCdrBufferFailureNamesTheTypeAndLeavesADefaultSample)
{
    // Starts from a filled sample, so that equality with a default object at the end proves the
    // failed read cleared it. With a default object to begin with, the check would say nothing.
    CommandRequest c = sample_request();
    try {
        Support::from_cdr_buffer(c, std::vector<char>());
        FAIL() << "no exception";
    } catch (const dds::core::Error &e) {
        EXPECT_STREQ(e.what(), "Failed to create ::QEL::Service::Admin::CommandRequest from cdr buffer");
    }
    EXPECT_EQ(c, CommandRequest());
}

TEST(ClassMappingTest, ResetKeepsCapacityAndReleasesOptionals)
{
    CommandRequest c = sample_request();
    // A thousand characters force a heap buffer. The capacity is taken after this assignment, and
    // the same figure after the reset shows that the string was emptied without giving up its
    // storage.
    c.string_body.assign(1000, 'a');
    size_t cap = c.string_body.capacity();
    Support::reset_sample(c);
    EXPECT_EQ(c, CommandRequest());
    EXPECT_EQ(c.string_body.capacity(), cap);
    // Optionals are treated differently from strings: the reset must leave the member unset, not
    // set to an empty string.
    EXPECT_FALSE(c.application_name.is_set());
}

// Procedural ThreadPoolPeriodic from bytes, back to bytes.
std::vector<char> through_procedural(const std::vector<char> &in)
{
    QEL_Service_Monitoring_ThreadPoolPeriodic p{};
    // The checks here are EXPECT rather than ASSERT because ASSERT returns without a value, which
    // a function returning a vector cannot do. It also means that finalize is reached after a
    // failed check.
    EXPECT_TRUE(QEL_Service_Monitoring_ThreadPoolPeriodic_initialize(&p));
    EXPECT_TRUE(QEL_Service_Monitoring_ThreadPoolPeriodicPlugin_deserialize_from_cdr_buffer(&p, in.data(), (DDS_UnsignedLong)in.size()));
    DDS_UnsignedLong size = 0;
    EXPECT_TRUE(QEL_Service_Monitoring_ThreadPoolPeriodicPlugin_serialize_to_cdr_buffer(nullptr, &size, &p));
    std::vector<char> out(size);
    EXPECT_TRUE(QEL_Service_Monitoring_ThreadPoolPeriodicPlugin_serialize_to_cdr_buffer(out.data(), &size, &p));
    QEL_Service_Monitoring_ThreadPoolPeriodic_finalize(&p);
    return out;
}

// Builds one element for the nested optional tests. With with_cpu false the optional
// cpu_usage_percentage stays unset, so a list can mix elements with and without it.
ThreadPeriodic thread(uint64_t id, bool with_cpu)
{
    ThreadPeriodic t;
    t.id = id;
    if (with_cpu) {
        StatisticVariable v;
        v.publication_period_metrics.period_ms = 1000;
        v.publication_period_metrics.count = 5;
        v.publication_period_metrics.mean = 12.5f;
        v.publication_period_metrics.std_dev = 1.25f;
        t.cpu_usage_percentage = v;
    }
    return t;
}

TEST(ClassMappingTest, OptionalHoldersSurviveAtEveryLevel)
{
    struct Case {
        const char *name;
        ThreadPoolPeriodic value;
    };
    std::vector<Case> cases;
    cases.push_back({"no threads", {}});
    ThreadPoolPeriodic empty;
    // A set optional holding an empty sequence is a different value from an unset one, and the two
    // must not be merged on the way through the bytes.
    empty.threads = std::vector<ThreadPeriodic>();
    cases.push_back({"empty sequence", empty});
    ThreadPoolPeriodic mixed;
    // Presence alternates between the elements, so a holder carried over from one element to the
    // next would be noticed at index 1.
    mixed.threads = std::vector<ThreadPeriodic>{thread(1, true), thread(2, false), thread(3, true)};
    cases.push_back({"threads with and without cpu usage", mixed});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> bytes;
        PoolSupport::to_cdr_buffer(bytes, c.value);
        // The C form reads the class bytes and writes them again, so equality shows that both
        // mappings agree in reading and in writing.
        EXPECT_EQ(through_procedural(bytes), bytes);

        ThreadPoolPeriodic back;
        // The target starts with more elements than any case and with every inner optional set.
        // For the mixed case the read has to go from four elements to three and release the cpu
        // usage at index 1.
        back.threads = std::vector<ThreadPeriodic>{thread(9, true), thread(8, true), thread(7, true), thread(6, true)};
        PoolSupport::from_cdr_buffer(back, bytes);
        EXPECT_EQ(back, c.value);
        EXPECT_EQ(back.threads.is_set(), c.value.threads.is_set());
        if (back.threads.is_set()) {
            for (size_t i = 0; i < back.threads->size(); i++) {
                EXPECT_EQ((*back.threads)[i].cpu_usage_percentage.is_set(), (*c.value.threads)[i].cpu_usage_percentage.is_set());
            }
        }
    }
}

// A CommandRequest body in XCDR2: header, instance_id, presence flag, ...
std::vector<char> hostile(const char *what)
{
    // The encapsulation header takes four bytes, so alignment to 4 counted from the start of the
    // vector is the same as alignment counted from the start of the payload.
    std::vector<char> b = {0x00, 0x07, 0x00, 0x00};
    // Pads to a multiple of 4 and then appends the value with its lowest byte first: 7 becomes 07
    // 00 00 00. The padding is needed after the one-byte presence flags and after the strings.
    auto u32 = [&](uint32_t v) {
        while (b.size() % 4) b.push_back(0);
        for (int i = 0; i < 4; i++) b.push_back(char((v >> (8 * i)) & 0xFF));
    };
    std::string w = what;
    u32(7);  // instance_id
    if (w == "truncated optional") {
        // The flag is byte 8, padding fills 9 to 11 and the length lies in 12 to 15. With three
        // characters the input ends at 19 bytes, far short of the 200 claimed.
        b.push_back(1);  // application_name present
        u32(200);        // claims 200 characters, 3 follow
        b.insert(b.end(), {'a', 'b', 'c'});
        return b;
    }
    if (w == "string over its bound") {
        b.push_back(1);
        // All 300 bytes are supplied, 299 letters and the terminating zero, so the input is
        // complete and only the bound of 255 can be the reason to refuse it.
        u32(300);  // application_name is bounded to 255
        b.insert(b.end(), 299, 'n');
        b.push_back(0);
    } else {
        b.push_back(0);
    }
    u32(1);               // action
    // A string's length includes its terminating zero, so an empty string is written as length 1
    // followed by one zero byte.
    u32(1), b.push_back(0);  // resource_identifier ""
    u32(1), b.push_back(0);  // string_body ""
    if (w == "sequence above the bytes left") {
        // Claims 2147483392 elements with 8 bytes following. A reader that sized the container
        // before comparing with the bytes left would ask for about 2 GB.
        u32(0x7FFFFF00);  // octet_body length
        b.insert(b.end(), 8, 'x');
    } else {
        // Any name not tested above, such as "valid", ends here and gives a well-formed body with
        // an absent name and an empty octet_body.
        u32(0);
    }
    return b;
}

TEST(ClassMappingTest, HostileInputIsRefusedWithoutAllocatingTheClaimedSize)
{
    for (const char *what : {"sequence above the bytes left", "string over its bound", "truncated optional"}) {
        SCOPED_TRACE(what);
        std::vector<char> bytes = hostile(what);
        CommandRequest c = sample_request();
        // Reset after the input and the sample have been built, so that their allocations do not
        // count against the limit checked below.
        g_largest_request = 0;
        EXPECT_THROW(Support::from_cdr_buffer(c, bytes), dds::core::Error);
        EXPECT_LT(g_largest_request.load(), 4096u);
        EXPECT_EQ(c, CommandRequest()) << "the sample is left at its default";
        // and stays usable
        c = sample_request();
        // Uses the same object as source and as target, so the read must work on a sample that has
        // been through a refused read and been filled again.
        std::vector<char> ok;
        Support::to_cdr_buffer(ok, c);
        Support::from_cdr_buffer(c, ok);
        EXPECT_EQ(c, sample_request());
    }
    // the well-formed counterpart is read
    CommandRequest c;
    Support::from_cdr_buffer(c, hostile("valid"));
    EXPECT_EQ(c.instance_id, 7);
    EXPECT_FALSE(c.application_name.is_set());
}

TEST(ClassMappingTest, AllocationFailureInsideAContainerIsAFailedRead)
{
    CommandRequest big = sample_request();
    // 10000 octets need a block above the 4096-byte limit, so growing octet_body fails once the
    // flag is set. The input itself is valid and is written before that, as its own buffer is just
    // as large.
    big.octet_body.assign(10000, 0x5A);
    std::vector<char> bytes;
    Support::to_cdr_buffer(bytes, big);
    CommandRequest c;
    g_fail_large = true;
    bool threw = false;
    try {
        // Only dds::core::Error is caught below: the bad_alloc raised inside the container has to
        // be turned into a failed read before it leaves this call.
        Support::from_cdr_buffer(c, bytes);
    } catch (const dds::core::Error &) {
        threw = true;
    }
    g_fail_large = false;
    EXPECT_TRUE(threw);
    EXPECT_EQ(c, CommandRequest());
}

TEST(ClassMappingTest, ProgramsSingletonIsBuiltOnceAcrossThreads)
{
    using Singleton = qel::xcdr::ProgramsSingleton<ThreadPeriodic, 27, true, true, true, false,
                                                   qel::topic::interpreter::detail::PropertyConfigurator>;
    // Eight threads spin on one flag and are let go together, which makes their first calls to
    // get_instance likely to overlap. Each stores the address it got, and all must be equal.
    std::vector<std::thread> threads;
    std::atomic<Singleton *> seen[8];
    std::atomic<bool> go{false};
    for (int i = 0; i < 8; i++)
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            seen[i] = &Singleton::get_instance();
        });
    go = true;
    // The joins must come before the comparison: an entry of seen has no meaningful value until
    // its thread has stored one.
    for (auto &t : threads) t.join();
    for (int i = 1; i < 8; i++) EXPECT_EQ(seen[i].load(), seen[0].load());
    ASSERT_NE(seen[0].load()->get(), nullptr);
    EXPECT_EQ(seen[0].load()->property().external_reference_size, 24u);
    EXPECT_EQ(seen[0].load()->property().external_value_accessor, &qel::topic::interpreter::get_external_value_pointer);
    EXPECT_EQ(qel::topic::interpreter::detail::PropertyConfigurator::plugin_property().resolve_alias, DDS_BOOLEAN_FALSE);
}

TEST(ClassMappingTest, ClassBindingNeedsItsAccessorsAndNeverMixesWithTheCLayout)
{
    // without the external value accessor a type with optional members has no programs
    QELXCdrProgramProperty bare = QEL_XCDR_PROGRAM_PROPERTY_DEFAULT;
    // The default property carries no external value accessor, and CommandRequest has an optional
    // member, so construction must return null rather than programs that cannot reach that member.
    EXPECT_EQ(QELXCdrInterpreterPrograms_new(qel::topic::native_type_code<CommandRequest>::get(), &bare), nullptr);
    // the global list keeps class-bound and C-layout programs of equal type codes apart
    QELXCdrProgramProperty prop = qel::topic::interpreter::detail::PropertyConfigurator::plugin_property();
    DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
    QELXCdrInterpreterPrograms *cls = DDS_TypeCodeFactory_assert_programs_in_global_list_w_property(
        f, qel::topic::native_type_code<CommandRequest>::get(), &prop, 127);
    QELXCdrInterpreterPrograms *proc = DDS_TypeCodeFactory_assert_programs_in_global_list(
        f, QEL_Service_Admin_CommandRequest_get_typecode(), 127);
    // Asks again with the same type code and property. The list must return the entry it already
    // has, so cls2 is the same pointer as cls.
    QELXCdrInterpreterPrograms *cls2 = DDS_TypeCodeFactory_assert_programs_in_global_list_w_property(
        f, qel::topic::native_type_code<CommandRequest>::get(), &prop, 127);
    ASSERT_NE(cls, nullptr);
    ASSERT_NE(proc, nullptr);
    EXPECT_NE(cls, proc);
    EXPECT_EQ(cls, cls2);
    EXPECT_EQ(QELXCdrInterpreter_get_sample_size(cls), sizeof(CommandRequest));
    // One removal for each of the three asserts above. cls and cls2 are one pointer but were
    // asserted twice, so it is removed twice.
    DDS_TypeCodeFactory_remove_programs_from_global_list(f, cls2);
    DDS_TypeCodeFactory_remove_programs_from_global_list(f, cls);
    DDS_TypeCodeFactory_remove_programs_from_global_list(f, proc);
}

// A class-mapped value type reaches its base's members through the base's own record: the bytes of
// the procedural mapping both ways, with one optional member present and one absent.
TEST(ClassMappingTest, DerivedClassBytesEqualTheProceduralMappingBothWays)
{
    using QEL::RoutingService::Monitoring::AutoRouteConfig;
    using QEL::RoutingService::Monitoring::AutoRouteStreamPortInfo;
    AutoRouteConfig c;
    c.resource_id = "/services/s1/auto_routes/a";
    c.configuration = "<auto_route/>";
    // Only input is set. output stays unset and must arrive as a null pointer in the procedural
    // sample.
    c.input = AutoRouteStreamPortInfo{"<input/>"};
    std::vector<char> cls;
    dds::topic::topic_type_support<AutoRouteConfig>::to_cdr_buffer(cls, c, DDS_XCDR2_DATA_REPRESENTATION);

    QEL_RoutingService_Monitoring_AutoRouteConfig p{};
    ASSERT_TRUE(QEL_RoutingService_Monitoring_AutoRouteConfig_initialize(&p));
    ASSERT_TRUE(QEL_RoutingService_Monitoring_AutoRouteConfigPlugin_deserialize_from_cdr_buffer(
        &p, cls.data(), static_cast<DDS_UnsignedLong>(cls.size())));
    EXPECT_STREQ(p.resource_id, "/services/s1/auto_routes/a");
    EXPECT_STREQ(p.configuration, "<auto_route/>");
    ASSERT_NE(p.input, nullptr);
    EXPECT_STREQ(p.input->configuration, "<input/>");
    EXPECT_EQ(p.output, nullptr);
    DDS_UnsignedLong size = 0;
    ASSERT_TRUE(QEL_RoutingService_Monitoring_AutoRouteConfigPlugin_serialize_to_cdr_buffer(nullptr, &size, &p));
    std::vector<char> proc(size);
    ASSERT_TRUE(QEL_RoutingService_Monitoring_AutoRouteConfigPlugin_serialize_to_cdr_buffer(proc.data(), &size, &p));
    QEL_RoutingService_Monitoring_AutoRouteConfig_finalize(&p);
    EXPECT_EQ(cls, proc);

    // Read into an object that held other values: the base's strings are replaced, the absent
    // output is released.
    AutoRouteConfig back;
    back.resource_id = "stale";
    back.output = AutoRouteStreamPortInfo{"stale"};
    dds::topic::topic_type_support<AutoRouteConfig>::from_cdr_buffer(back, proc);
    EXPECT_EQ(back, c);
    EXPECT_FALSE(back.output.is_set());
}

TEST(ClassMappingTest, DerivedClassOverABaseWithoutClassBindingIsRefused)
{
    // The same derived record over the procedural EntityConfig: its members cannot be reached in
    // the object, so no programs are built.
    DDS_TypeCode mixed = *qel::topic::native_type_code<QEL::RoutingService::Monitoring::AutoRouteConfig>::get();
    // content_type refers to the base type. mixed is a copy by value, so replacing the pointer
    // here leaves the shared type code of AutoRouteConfig as it was for the other tests.
    mixed.content_type = QEL_Service_Monitoring_EntityConfig_get_typecode();
    QELXCdrProgramProperty prop = qel::topic::interpreter::detail::PropertyConfigurator::plugin_property();
    EXPECT_EQ(QELXCdrInterpreterPrograms_new(&mixed, &prop), nullptr);
}

TEST(ClassMappingTest, KeyHashOfAClassSampleEqualsTheProcedural)
{
    QELXCdrProgramProperty prop = qel::topic::interpreter::detail::PropertyConfigurator::plugin_property();
    QELXCdrInterpreterPrograms *cls = QELXCdrInterpreterPrograms_new(qel::topic::native_type_code<CommandRequest>::get(), &prop);
    ASSERT_NE(cls, nullptr);
    CommandRequest c = sample_request();
    DDS_KeyHash_t a{}, b{};
    // The hash is computed twice with the same programs, first from the object and then from its
    // serialized bytes. Both routes must give the same 16 bytes.
    ASSERT_TRUE(QELXCdrInterpreter_instance_to_keyhash(cls, &c, &a));
    std::vector<char> bytes;
    Support::to_cdr_buffer(bytes, c);
    ASSERT_TRUE(QELXCdrInterpreter_serialized_sample_to_keyhash(cls, bytes.data(), (DDS_UnsignedLong)bytes.size(), DDS_BOOLEAN_FALSE, &b));
    EXPECT_EQ(0, memcmp(a.value, b.value, 16));
    EXPECT_EQ(a.length, 16u);
    // copies and comparisons work on class objects too
    CommandRequest d;
    // d starts at its defaults, so the copy must also create the optional application_name, not
    // just overwrite values that exist.
    ASSERT_TRUE(QELXCdrInterpreter_copy_sample(cls, &d, &c));
    EXPECT_EQ(d, c);
    EXPECT_TRUE(QELXCdrInterpreter_equal_sample(cls, &d, &c));
    // Dropping one optional while all else stays equal must be enough to make the samples differ,
    // so presence takes part in the comparison.
    d.application_name.reset();
    EXPECT_FALSE(QELXCdrInterpreter_equal_sample(cls, &d, &c));
    QELXCdrInterpreterPrograms_delete(cls);
}

// Wide strings: std::u16string (UTF-16 code units) against the C form (32-bit characters) of the
// same type code, which without a program property is laid out as C structures.
struct WideC {
    DDS_Wchar *w;
    DDS_Wchar *bounded;
};
struct WideClass {
    std::u16string w;
    std::u16string bounded;
};

// Builds by hand one type code that serves both layouts. The parts are function-local statics
// because the type code keeps pointers to them, and they are initialized in the order written, so
// each may use those above it.
const DDS_TypeCode *wide_tc()
{
    using H = qel::topic::interpreter::detail::sequence_helper<std::u16string, char16_t>;
    static DDS_TypeCode unbounded = [] {
        DDS_TypeCode t{};
        t.kind = DDS_TK_WSTRING;
        t.length = DDS_TYPECODE_BOUND_UNLIMITED;
        t.default_index = -1;
        t.representation_mask = DDS_DATA_REPRESENTATION_MASK_DEFAULT;
        t.sample_access_info = H::sample_access_info();
        return t;
    }();
    static DDS_TypeCode bounded = [] {
        // Takes over everything from the unbounded string, the access info included, and changes
        // only the bound to 3 characters.
        DDS_TypeCode t = unbounded;
        t.length = 3;
        return t;
    }();
    static DDS_TypeCodeMember members[2];
    static const DDS_UnsignedLong offsets[2] = {class_types_detail::position(&WideClass::w),
                                                class_types_detail::position(&WideClass::bounded)};
    static DDS_TypeCode tc = [] {
        // The members are filled inside the initializer of tc, so this happens once and is
        // finished before any caller can receive the pointer.
        members[0] = class_types_detail::member("w", DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &unbounded);
        members[1] = class_types_detail::member("bounded", DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &bounded);
        DDS_TypeCode t{};
        t.kind = DDS_TK_STRUCT;
        t.name = "Test::Wide";
        t.member_count = 2;
        t.members = members;
        t.default_index = -1;
        t.flags = DDS_TYPECODE_AUTOID_HASH;
        t.representation_mask = DDS_DATA_REPRESENTATION_MASK_DEFAULT;
        t.sample_access_info = &class_types_detail::class_info<WideClass>(2, offsets)->base;
        return t;
    }();
    return &tc;
}

TEST(ClassMappingTest, WideStringsAreUtf16CodeUnitsWithTheCFormsBytes)
{
    QELXCdrProgramProperty prop = qel::topic::interpreter::detail::PropertyConfigurator::plugin_property();
    QELXCdrInterpreterPrograms *cls = QELXCdrInterpreterPrograms_new(wide_tc(), &prop);
    QELXCdrInterpreterPrograms *c = QELXCdrInterpreterPrograms_new(wide_tc(), nullptr);
    ASSERT_NE(cls, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(QELXCdrInterpreter_get_sample_size(cls), sizeof(WideClass));
    EXPECT_EQ(QELXCdrInterpreter_get_sample_size(c), sizeof(WideC));

    // "aé" and U+1F600 (a surrogate pair in UTF-16)
    WideClass wc{u"a\u00e9\U0001F600", u"ok"};
    // The first string is 3 characters in the C form, while the class form needs 4 code units
    // because U+1F600 takes two. The arrays copied below add the terminating zero to each.
    WideC cc{DDS_Wstring_alloc(3), DDS_Wstring_alloc(2)};
    const DDS_Wchar w[] = {'a', 0xE9, 0x1F600, 0}, b[] = {'o', 'k', 0};
    memcpy(cc.w, w, sizeof w);
    memcpy(cc.bounded, b, sizeof b);
    for (auto rep : {DDS_XCDR_DATA_REPRESENTATION, DDS_XCDR2_DATA_REPRESENTATION}) {
        for (DDS_Boolean be : {DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE}) {
            std::vector<char> x(256), y(256);
            // Capacity on the way in and bytes used on the way out, so both are set anew for each
            // of the four combinations of representation and byte order.
            DDS_UnsignedLong nx = 256, ny = 256;
            ASSERT_TRUE(QELXCdrInterpreter_to_cdr_buffer(cls, &wc, rep, be, x.data(), &nx));
            ASSERT_TRUE(QELXCdrInterpreter_to_cdr_buffer(c, &cc, rep, be, y.data(), &ny));
            x.resize(nx);
            y.resize(ny);
            EXPECT_EQ(x, y);
            // The target holds other text first, and it reads the bytes that the C form produced,
            // not those of its own writer.
            WideClass back{u"stale", u"xx"};
            ASSERT_TRUE(QELXCdrInterpreter_from_cdr_buffer(cls, &back, y.data(), ny, DDS_BOOLEAN_FALSE));
            EXPECT_TRUE(back.w == wc.w && back.bounded == wc.bounded);
        }
    }
    // the bound counts characters: a surrogate pair is one
    wc.bounded = u"a\U0001F600b";
    std::vector<char> y(256);
    DDS_UnsignedLong ny = 256;
    EXPECT_TRUE(QELXCdrInterpreter_to_cdr_buffer(cls, &wc, DDS_XCDR2_DATA_REPRESENTATION, DDS_BOOLEAN_FALSE, y.data(), &ny));
    WideClass back;
    EXPECT_TRUE(QELXCdrInterpreter_from_cdr_buffer(cls, &back, y.data(), ny, DDS_BOOLEAN_FALSE));
    EXPECT_TRUE(back.bounded == wc.bounded);
    // over its bound: refused
    wc.bounded = u"four";
    std::vector<char> x(256);
    DDS_UnsignedLong nx = 256;
    EXPECT_FALSE(QELXCdrInterpreter_to_cdr_buffer(cls, &wc, DDS_XCDR2_DATA_REPRESENTATION, DDS_BOOLEAN_FALSE, x.data(), &nx));
    // Frees the two strings of cc through the C-layout programs, so it has to run before those
    // programs are deleted.
    QELXCdrInterpreter_finalize_sample(c, &cc);
    QELXCdrInterpreterPrograms_delete(cls);
    QELXCdrInterpreterPrograms_delete(c);
}

// A recursive class: each node optionally holds the next one.
struct Node {
    int32_t value = 0;
    // Node is still incomplete here, so the optional has to keep its value outside the object.
    // Each level of a chain is thus a separate holder that must be released.
    qel::core::optional<Node> next;
};

const DDS_TypeCode *node_tc()
{
    static DDS_TypeCodeMember members[2];
    static const DDS_UnsignedLong offsets[2] = {class_types_detail::position(&Node::value),
                                                class_types_detail::position(&Node::next)};
    static DDS_TypeCode tc;
    // The type code refers to itself through members[1], so tc is declared first and filled
    // afterwards through its address. The static flag makes that filling run exactly once, even
    // with several threads calling.
    static bool once = [] {
        members[0] = class_types_detail::member("value", DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &DDS_g_tc_long);
        members[1] = class_types_detail::member("next", DDS_TYPECODE_NONKEY_MEMBER, &tc);
        tc.kind = DDS_TK_STRUCT;
        tc.name = "Test::Node";
        tc.member_count = 2;
        tc.members = members;
        tc.default_index = -1;
        tc.flags = DDS_TYPECODE_AUTOID_HASH;
        tc.representation_mask = DDS_XCDR2_DATA_REPRESENTATION_MASK;
        tc.sample_access_info = &class_types_detail::class_info<Node>(2, offsets)->base;
        return true;
    }();
    (void)once;
    return &tc;
}

TEST(ClassMappingTest, NestingBeyondTheCapIsRefusedAndLeavesNoHolderBehind)
{
    QELXCdrProgramProperty prop = qel::topic::interpreter::detail::PropertyConfigurator::plugin_property();
    QELXCdrInterpreterPrograms *ps = QELXCdrInterpreterPrograms_new(node_tc(), &prop);
    ASSERT_NE(ps, nullptr);
    // Encodes a chain of the given length. Each node is a four-byte value and a one-byte flag,
    // padded to 4 before the next. Depth 10 gives 4 + 9 * 8 + 5 = 81 bytes.
    auto bytes_of_depth = [](int depth) {
        std::vector<char> b = {0x00, 0x07, 0x00, 0x00};
        for (int i = 0; i < depth; i++) {
            while (b.size() % 4) b.push_back(0);
            // Only the low byte of value is filled, from the index. It lets the levels be told
            // apart in the byte comparison and has no influence on the nesting.
            b.insert(b.end(), {char(i), 0, 0, 0});  // value
            b.push_back(i + 1 < depth ? 1 : 0);    // next present?
        }
        return b;
    };
    Node n;
    std::vector<char> ok = bytes_of_depth(10);
    ASSERT_TRUE(QELXCdrInterpreter_from_cdr_buffer(ps, &n, ok.data(), (DDS_UnsignedLong)ok.size(), DDS_BOOLEAN_FALSE));
    // Starts at 1 to count n itself, then follows the holders until one is unset.
    int depth = 1;
    for (const Node *p = &n; p->next.is_set(); p = p->next.get_ptr()) depth++;
    EXPECT_EQ(depth, 10);
    // the written form reads back the same
    std::vector<char> again(ok.size() + 16);
    // Capacity going in, length written coming out: the buffer offers 81 + 16 = 97 bytes, and 84
    // are expected back.
    DDS_UnsignedLong len = (DDS_UnsignedLong)again.size();
    ASSERT_TRUE(QELXCdrInterpreter_to_cdr_buffer(ps, &n, DDS_XCDR2_DATA_REPRESENTATION, DDS_BOOLEAN_FALSE, again.data(), &len));
    again.resize(len);
    // the written payload is padded to 4 (the pad count goes into the options)
    ASSERT_EQ(again.size(), (ok.size() + 3) / 4 * 4);
    // The first four bytes are left out because the pad count in the header options may differ.
    // The range covers the 81 bytes of ok, so the padding at the end of again is not compared.
    EXPECT_TRUE(std::equal(ok.begin() + 4, ok.end(), again.begin() + 4));

    // The same well-formed pattern with 200 levels, so that the nesting itself is the reason for
    // the refusal and not damaged input.
    std::vector<char> deep = bytes_of_depth(200);
    EXPECT_FALSE(QELXCdrInterpreter_from_cdr_buffer(ps, &n, deep.data(), (DDS_UnsignedLong)deep.size(), DDS_BOOLEAN_FALSE));
    // The refused read may leave part of a chain in n. The reset must succeed on such a sample and
    // release what is there, and it needs the programs, which are deleted only afterwards.
    ASSERT_TRUE(QELXCdrInterpreter_reset_sample(ps, &n));
    EXPECT_FALSE(n.next.is_set()) << "the reset releases the chain of holders";
    QELXCdrInterpreterPrograms_delete(ps);
}

} // namespace
