// Values, errors, optional, semaphores and configuration values of the class-style API.
#include <atomic>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "vesk/core/ntp_time.h"
#include "vesk/core/version.h"
#include "vesk/cpp2/cpp2.hpp"

namespace {

using dds::core::Duration;
using dds::core::Time;

TEST(Cpp2Values, DurationsMatchTheCRecord)
{
    // One row is one duration with the fields and flags expected of it. Infinity is marked by
    // 0x7fffffff in both fields, so its nanosec of 2147483647 is above the usual limit of
    // 999999999 and must not be normalised.
    struct Case {
        Duration d;
        int32_t sec;
        uint32_t nanosec;
        bool zero, infinite;
    };
    const Case cases[] = {
        {Duration::zero(), 0, 0, true, false},
        {Duration::infinite(), 0x7fffffff, 0x7fffffffu, false, true},
        {Duration(1, 5), 1, 5, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.sec) + "." + std::to_string(c.nanosec));
        EXPECT_EQ(c.d.sec(), c.sec);
        EXPECT_EQ(c.d.nanosec(), c.nanosec);
        EXPECT_EQ(c.d.is_zero(), c.zero);
        EXPECT_EQ(c.d.is_infinite(), c.infinite);
        const DDS_Duration_t n = c.d.native();
        EXPECT_EQ(n.sec, c.sec);
        EXPECT_EQ(n.nanosec, c.nanosec);
        // Converting to the C record and back must give the same value, for infinity too.
        EXPECT_EQ(Duration::from_native(n), c.d);
        EXPECT_EQ(DDS_Duration_is_infinite(&n) != 0, c.infinite);
        EXPECT_EQ(DDS_Duration_is_zero(&n) != 0, c.zero);
    }
    EXPECT_EQ(Duration::from_native(DDS_DURATION_INFINITE), Duration::infinite());
    EXPECT_EQ(Duration(1, 5).to_nanosecs(), 1000000005);
    // Infinity is a case of its own, not a clamped product: its fields multiplied out would give
    // about 2.1e18, well below INT64_MAX.
    EXPECT_EQ(Duration::infinite().to_nanosecs(), INT64_MAX);
    // Seconds decide before nanoseconds, so the larger nanosec value on the left doesn't matter.
    EXPECT_LT(Duration(1, 5), Duration(2, 0));
}

TEST(Cpp2Values, TimeToNanosecondsSaturates)
{
    struct Case {
        int64_t sec;
        uint32_t nanosec;
        int64_t expected;
    };
    // INT64_MAX is 9223372036854775807, so 9223372036 s and 854775807 ns reach it exactly and one
    // more nanosecond is clamped. Negative times clamp at INT64_MIN. DDS_TIME_MAX still fits and
    // must come out unclamped.
    const Case cases[] = {
        {2, 5, 2000000005LL},
        {0, 0, 0},
        {-1, 0, -1000000000LL},
        {9223372036LL, 854775807u, INT64_MAX},          // exactly the largest value
        {9223372036LL, 854775808u, INT64_MAX},          // one past it
        {10000000000LL, 0, INT64_MAX},                  // beyond 2^63 ns
        {INT64_MAX, 999999999u, INT64_MAX},             // the product itself overflows 64 bits
        {DDS_TIME_MAX_SEC, DDS_TIME_MAX_NSEC, 2147483647999999999LL},
        {INT64_MIN, 0, INT64_MIN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.sec) + "." + std::to_string(c.nanosec));
        EXPECT_EQ(Time(c.sec, c.nanosec).to_nanosecs(), c.expected);
    }
    const DDS_Time_t n = Time(2, 5).native();
    EXPECT_EQ(n.sec, 2);
    EXPECT_EQ(n.nanosec, 5u);
    EXPECT_EQ(Time::from_native(DDS_TIME_INVALID), Time::invalid());
}

TEST(Cpp2Values, SixteenBitStrings)
{
    dds::core::basic_string<char16_t> s = u"grüße";
    static_assert(sizeof(dds::core::basic_string<char16_t>::value_type) == 2);
    // Each of these letters takes one 16-bit unit, so the size is 5; as UTF-8 the same word would
    // take 7 bytes.
    EXPECT_EQ(s.size(), 5u);
    EXPECT_EQ(s[2], u'ü');
}

// ---- errors ------------------------------------------------------------------------------------

template <typename E>
bool throws_as(DDS_ReturnCode_t code, const std::string &text, std::string &what)
{
    // Catching E also catches classes derived from it, so typeid compares the dynamic type and a
    // more special exception returns false. The message is stored in either case, for the caller
    // to check.
    try {
        qel::core::detail::throw_return_code_ex(code, text.c_str());
    } catch (const E &e) {
        what = e.what();
        return typeid(e) == typeid(E);
    } catch (...) {
        // An exception of an unrelated type becomes a failed check instead of ending the test.
        return false;
    }
    // Reached only if the call returned without throwing, which also counts as a failure.
    return false;
}

TEST(Cpp2Errors, ReturnCodesRaiseTheirClassWithTheGivenText)
{
    struct Case {
        DDS_ReturnCode_t code;
        // Hides the exception class behind one function type, so that cases for different classes
        // fit in one vector.
        std::function<bool(const std::string &, std::string &)> check;
        std::string expected_what;
    };
    const std::string text = "Failed to copy cdr buffer";
// The macro pastes the code constant into the lambda body, so nothing has to be captured. The
// expected message is the local text.
#define CASE(code, E) {code, [](const std::string &t, std::string &w) { return throws_as<E>(code, t, w); }, text}
    const std::vector<Case> cases = {
        CASE(DDS_RETCODE_ERROR, dds::core::Error),
        CASE(DDS_RETCODE_UNSUPPORTED, dds::core::UnsupportedError),
        CASE(DDS_RETCODE_BAD_PARAMETER, dds::core::InvalidArgumentError),
        CASE(DDS_RETCODE_PRECONDITION_NOT_MET, dds::core::PreconditionNotMetError),
        CASE(DDS_RETCODE_OUT_OF_RESOURCES, dds::core::OutOfResourcesError),
        CASE(DDS_RETCODE_NOT_ENABLED, dds::core::NotEnabledError),
        CASE(DDS_RETCODE_IMMUTABLE_POLICY, dds::core::ImmutablePolicyError),
        CASE(DDS_RETCODE_INCONSISTENT_POLICY, dds::core::InconsistentPolicyError),
        CASE(DDS_RETCODE_ALREADY_DELETED, dds::core::AlreadyClosedError),
        CASE(DDS_RETCODE_TIMEOUT, dds::core::TimeoutError),
        CASE(DDS_RETCODE_ILLEGAL_OPERATION, dds::core::IllegalOperationError),
        CASE(DDS_RETCODE_NOT_ALLOWED_BY_SECURITY, dds::core::NotAllowedBySecurityError),
    };
#undef CASE
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        std::string what;
        EXPECT_TRUE(c.check(text, what));
        // For these codes the text comes through unchanged; a return code is appended only for
        // codes without a class of their own.
        EXPECT_EQ(what, c.expected_what);
    }
}

TEST(Cpp2Errors, CodesWithoutAClassAreNamedNotGuessed)
{
    // OK and NO_DATA are in the list because throw_return_code_ex throws whatever code it gets.
    // Telling success from failure is left to check_return_code, tested below.
    for (DDS_ReturnCode_t code : {DDS_RETCODE_OK, DDS_RETCODE_NO_DATA, 14, -1, 99}) {
        SCOPED_TRACE(code);
        try {
            qel::core::detail::throw_return_code_ex(code, "take untyped data");
            ADD_FAILURE() << "returned";
        } catch (const qel::core::ReturnCodeError &e) {
            EXPECT_EQ(e.code(), code);
            // For code 99 the message is "take untyped data (return code 99)", so the number isn't
            // lost.
            EXPECT_EQ(std::string(e.what()), "take untyped data (return code " + std::to_string(code) + ")");
        }
    }
    EXPECT_NO_THROW(qel::core::detail::check_return_code(DDS_RETCODE_OK, "x"));
    // The third argument makes NO_DATA acceptable. Without it the same code throws, as the next
    // line shows.
    EXPECT_NO_THROW(qel::core::detail::check_return_code(DDS_RETCODE_NO_DATA, "x", true));
    EXPECT_THROW(qel::core::detail::check_return_code(DDS_RETCODE_NO_DATA, "x"), qel::core::ReturnCodeError);
}

TEST(Cpp2Errors, EveryClassIsAnErrorAndAStandardException)
{
    // The constructor takes the bare entity name and builds the message around it; entity() still
    // returns the name alone.
    const qel::core::EntityCreationError creation("MonitoringForwarder");
    EXPECT_EQ(std::string(creation.what()), "failed to create MonitoringForwarder");
    EXPECT_EQ(creation.entity(), "MonitoringForwarder");
    const qel::core::EntityLookupError lookup("Service Request Reader");
    EXPECT_EQ(std::string(lookup.what()), "entity not found: Service Request Reader");
    try {
        // Caught below as OutOfResourcesError, so handlers written for that class cover memory
        // failures too. Without that inheritance the exception would escape and fail the test.
        throw qel::core::OutOfMemoryError("holder");
    } catch (const dds::core::OutOfResourcesError &e) {
        EXPECT_STREQ(e.what(), "holder");
    }
    try {
        throw dds::core::Error("failed to start RoutingService");
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "failed to start RoutingService");
    }
}

// An exception inside code that C calls comes back as the failure value.
extern "C" int cpp2_test_callback(int fail)
{
    // The first argument is what C gets if the body throws; otherwise it gets the body's own
    // result. The exception has to stop here because C code has no means of handling it.
    return VESKCPP2_CALL_FOR_C(-1, [&] {
        if (fail) throw dds::core::InvalidArgumentError("bad input from C");
        return 7;
    });
}

TEST(Cpp2Errors, NoExceptionCrossesIntoC)
{
    EXPECT_EQ(cpp2_test_callback(0), 7);
    EXPECT_EQ(cpp2_test_callback(1), -1);
    bool ran = false;
    VESKCPP2_CALL_FOR_C_VOID([&] {
        ran = true;
        // An int is no std::exception, so the wrapper must catch everything and not just the
        // standard classes.
        throw 42;
    });
    // Without this check, a wrapper that never ran its body would pass as well.
    EXPECT_TRUE(ran);
}

// ---- optional ----------------------------------------------------------------------------------

using qel::core::optional;

TEST(Cpp2Optional, LayoutIsOnePointerToItsBlock)
{
    // The size is one pointer whatever the value type, even for a char, since the value lives in a
    // block outside the object.
    static_assert(sizeof(optional<std::string>) == sizeof(void *));
    static_assert(sizeof(optional<char>) == sizeof(void *));
    static_assert(sizeof(optional<std::vector<int>>) == sizeof(void *));
    optional<std::string> o;
    // Looks at the raw word inside the object: absent is stored as a null pointer, with no
    // separate flag.
    EXPECT_EQ(*reinterpret_cast<void **>(&o), nullptr);
    o = std::string("held");
    // The stored pointer leads straight to the value, so code that reads the word as a std::string
    // pointer finds the string there.
    EXPECT_EQ(*reinterpret_cast<std::string **>(&o), o.get_ptr());
    EXPECT_EQ(**reinterpret_cast<std::string **>(&o), "held");
}

TEST(Cpp2Optional, ReadingAnAbsentValueThrows)
{
    optional<int64_t> o;
    // Read through a const reference so that access on a const object is covered as well.
    const optional<int64_t> &co = o;
    EXPECT_FALSE(o.is_set());
    const std::vector<std::function<void()>> reads = {
        [&] { (void)o.get(); }, [&] { (void)co.get(); }, [&] { (void)*o; }, [&] { (void)o.value(); },
    };
    for (const auto &read : reads) {
        try {
            read();
            ADD_FAILURE() << "no exception";
        } catch (const dds::core::PreconditionNotMetError &e) {
            EXPECT_STREQ(e.what(), "uninitialized optional value");
        }
    }
    optional<std::string> s;
    // A string is used because the arrow needs a type with members, which int64_t doesn't have.
    EXPECT_THROW((void)s->size(), dds::core::PreconditionNotMetError);
}

// An optional inside an optional. Equality takes in inner, so two values with the same a still
// differ if only one has its inner set.
struct Nested {
    int32_t a = 0;
    optional<std::string> inner;
    friend bool operator==(const Nested &x, const Nested &y) { return x.a == y.a && x.inner == y.inner; }
};

// Copy assignment by the holder table: target/source absent or present.
TEST(Cpp2Optional, AssignmentFollowsTheHolderTable)
{
    struct Case {
        bool target_set, source_set;
        bool result_set;
        bool same_block; // the target keeps its block
    };
    // In order: nothing to do; a new block is made; the value is assigned inside the existing
    // block; the target becomes absent.
    const Case cases[] = {
        {false, false, false, false},
        {false, true, true, false},
        {true, true, true, true},
        {true, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.target_set) + std::to_string(c.source_set));
        optional<Nested> target, source;
        // The target's inner value is set and the source's is not, so an assignment that copied
        // only present members would leave "old" behind.
        if (c.target_set) target = Nested{1, std::string("old")};
        if (c.source_set) source = Nested{2, optional<std::string>()};
        // Taken before the assignment, to tell reuse of the block from a replacement; it is null
        // if the target was absent.
        const Nested *before = target.get_ptr();
        target = source;
        EXPECT_EQ(target.is_set(), c.result_set);
        // Only a true entry is checked; false makes no claim about the address.
        if (c.same_block) {
            EXPECT_EQ(target.get_ptr(), before);
        }
        if (c.result_set) {
            EXPECT_NE(target.get_ptr(), source.get_ptr()); // a block of its own
            EXPECT_EQ(target->a, 2);
            // Present over present, nested: the inner holder of the target was released.
            EXPECT_FALSE(target->inner.is_set());
            EXPECT_EQ(target, source);
        }
    }
}

TEST(Cpp2Optional, CopyMakesABlockOfItsOwnWithNestedPresence)
{
    optional<Nested> a = Nested{3, optional<std::string>()};
    optional<Nested> b(a);
    ASSERT_TRUE(b.is_set());
    EXPECT_NE(a.get_ptr(), b.get_ptr());
    EXPECT_FALSE(b->inner.is_set());
    // Changing the original after the copy must not show in b. Afterwards the two differ in
    // nothing but the presence of inner.
    a->inner = std::string("x");
    EXPECT_FALSE(b->inner.is_set());
    EXPECT_NE(a, b);
}

TEST(Cpp2Optional, SwapExchangesBlocks)
{
    optional<std::string> a = std::string("a"), b = std::string("b"), absent;
    // The addresses are noted first, because equal strings alone couldn't tell exchanged blocks
    // from copied values.
    std::string *pa = a.get_ptr(), *pb = b.get_ptr();
    a.swap(b);
    EXPECT_EQ(a.get_ptr(), pb);
    EXPECT_EQ(b.get_ptr(), pa);
    EXPECT_EQ(*a, "b");
    // After the first swap a holds the block pb. Swapping with an absent optional hands that block
    // on and leaves a absent.
    swap(a, absent);
    EXPECT_FALSE(a.is_set());
    EXPECT_EQ(absent.get_ptr(), pb);
}

TEST(Cpp2Optional, EqualityAndPrinting)
{
    // Two absent values are equal, an absent and a present one are not, and two present ones
    // compare by value.
    optional<int> a, b;
    EXPECT_EQ(a, b);
    b = 1;
    EXPECT_NE(a, b);
    a = 1;
    EXPECT_EQ(a, b);
    std::ostringstream os;
    os << optional<int>() << " " << a;
    EXPECT_EQ(os.str(), "null 1");
}

// Copy construction throws, while default and move construction work. That way a value can be put
// in place, and the failure comes exactly when an optional copies it into a new block.
struct ThrowsOnCopy {
    ThrowsOnCopy() = default;
    ThrowsOnCopy(const ThrowsOnCopy &) { throw std::runtime_error("copy refused"); }
    ThrowsOnCopy(ThrowsOnCopy &&) = default;
    ThrowsOnCopy &operator=(const ThrowsOnCopy &) = default;
};

// A failing construction releases the new block (the address sanitizer reports a leak otherwise)
// and leaves the target as it was.
TEST(Cpp2Optional, FailedConstructionReleasesTheBlock)
{
    optional<ThrowsOnCopy> src;
    // Builds the value inside the block, without the copy constructor that would throw.
    src.emplace();
    optional<ThrowsOnCopy> dst;
    // dst is absent, so the assignment has to construct a new value. With a value already there it
    // would use the copy assignment, which doesn't throw.
    EXPECT_THROW(dst = src, std::runtime_error);
    EXPECT_FALSE(dst.is_set());
    // If a constructor throws, the destructor of that object never runs, so the constructor has to
    // release the block itself.
    EXPECT_THROW(optional<ThrowsOnCopy> copy(src), std::runtime_error);
}

TEST(Cpp2Optional, OverAlignedValues)
{
    // 64 bytes is more than plain operator new guarantees on common platforms, so the allocation
    // must take the type's alignment into account.
    struct alignas(64) Wide {
        int v = 0;
        bool operator==(const Wide &o) const { return v == o.v; }
    };
    optional<Wide> w = Wide{5};
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w.get_ptr()) % 64, 0u);
    EXPECT_EQ(w->v, 5);
}

// ---- semaphores --------------------------------------------------------------------------------

TEST(Cpp2Semaphore, KindsTheServicesCreate)
{
    using qel::core::Semaphore;
    for (uint32_t kind : {Semaphore::KIND_MUTEX_CODE, Semaphore::KIND_MUTEX, Semaphore::KIND_PLAIN}) {
        SCOPED_TRACE(kind);
        Semaphore s(kind);
        ASSERT_NE(s.native(), nullptr);
        {
            qel::core::SemaphoreGuard g(s);
            // Held: another thread cannot take it.
            bool other = true;
            // The attempt needs another thread, because the mutex kinds would let the holder in
            // again. It waits 1 ms at most, and the join makes sure that other is written before
            // it is read.
            std::thread([&] { other = s.take(Duration(0, 1000000)); }).join();
            EXPECT_FALSE(other);
        }
        // The guard gave the semaphore back at the end of its scope, so even a take with no
        // waiting time succeeds.
        EXPECT_TRUE(s.take(Duration(0, 0)));
        s.give();
    }
    // The mutex kinds are recursive.
    Semaphore m(Semaphore::KIND_MUTEX_CODE);
    m.take();
    // The same thread takes it twice, so it must also give it twice before others can get in.
    EXPECT_TRUE(m.take(Duration(0, 0)));
    m.give();
    m.give();
    // The plain kind is not.
    Semaphore p(Semaphore::KIND_PLAIN);
    p.take();
    // The holder itself is kept out here and gives up after 1 ms. A failed take acquires nothing,
    // so a single give is enough.
    EXPECT_FALSE(p.take(Duration(0, 1000000)));
    p.give();
}

TEST(Cpp2Semaphore, UnknownKindsAreRefused)
{
    for (uint32_t kind : {3u, 0x02020008u, 0x0202000Bu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(kind);
        // The constructor must throw, so that no semaphore object exists for an unknown kind.
        EXPECT_THROW(qel::core::Semaphore s(kind), dds::core::InvalidArgumentError);
    }
}

TEST(Cpp2Semaphore, GuardExcludesOtherThreads)
{
    qel::core::Semaphore s(qel::core::Semaphore::KIND_MUTEX);
    // Deliberately not atomic: only the guard protects it. Without mutual exclusion, updates could
    // be lost and the sum would fall short of 4 * 10000.
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; i++) {
                qel::core::SemaphoreGuard g(s);
                counter++;
            }
        });
    }
    // The counter may be read without the guard only after all threads have ended.
    for (auto &t : threads) t.join();
    EXPECT_EQ(counter, 40000);
}

// ---- configuration -----------------------------------------------------------------------------

class Retained : public qel::core::detail::RetainableType<Retained> {
public:
    explicit Retained(int *destroyed) : destroyed_(destroyed) {}
    // Writes through the caller's pointer, so that int has to outlive the object.
    ~Retained() override { ++*destroyed_; }

private:
    int *destroyed_;
};

TEST(Cpp2Config, VersionsLevelsAndRetainableBase)
{
    const DDS_ProductVersion_t v = qel::config::product_version();
    EXPECT_EQ(v.major, 7);
    EXPECT_EQ(v.minor, 7);
    EXPECT_EQ(v.release, 0);
    EXPECT_EQ(v.revision, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // What follows the plus sign is left open.
    EXPECT_EQ(std::string(qel::config::c_build_number).rfind("7.7.0.0+", 0), 0u);
    EXPECT_EQ(qel::config::LibraryVersion(), qel::config::LibraryVersion(0, 0, 0));
    const qel::config::LibraryVersion lv(1, 2, 'a');
    EXPECT_EQ(lv.major_version(), 1);
    EXPECT_EQ(lv.minor_version(), 2);
    EXPECT_EQ(lv.release_version(), 'a');
    EXPECT_EQ(static_cast<int>(qel::config::LogLevel::ERROR), 1);
    EXPECT_EQ(static_cast<int>(qel::config::LogLevel::DEBUG), 5);
    int destroyed = 0;
    {
        // Held through the base type, so the deletion goes through the base class and reaches
        // ~Retained only because the destructor is virtual.
        std::unique_ptr<qel::core::detail::RetainableType<Retained>> r = std::make_unique<Retained>(&destroyed);
    }
    EXPECT_EQ(destroyed, 1);
}

} // namespace
