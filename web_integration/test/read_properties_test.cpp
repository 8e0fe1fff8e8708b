// The read parameters of a request: accepted values, defaults and the detail of a refusal.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dds_wrapper/DataReader.hpp"
#include "test_support.hpp"

namespace {

using qel::tamsel::Exception;
using qel::tamsel::wrapper::ReadProperties;

// A request that names no parameter works with these values: samples are removed from the reader
// cache, their number is unlimited and the wait is zero, so a read does not block for data.
TEST(ReadProperties, DefaultsReadEverythingAtOnceAsCompactXml)
{
    const ReadProperties p;
    EXPECT_EQ(p.sample_format, DDS_XML_PRINT_FORMAT);
    EXPECT_TRUE(p.remove_from_reader_cache);
    EXPECT_EQ(p.max_samples, DDS_LENGTH_UNLIMITED);
    EXPECT_EQ(p.max_wait.sec, 0);
    EXPECT_EQ(p.max_wait.nanosec, 0u);
    EXPECT_EQ(p.instance_states, DDS_ANY_INSTANCE_STATE);
    EXPECT_FALSE(p.print_format.pretty_print);
    EXPECT_FALSE(p.print_format.enum_as_int);
}

// One setter call on fresh properties with its expected outcome. Either holds is set and checks
// the stored value, or it is null and detail gives the text expected in the log.
struct Case {
    std::function<void(ReadProperties &)> set;
    std::function<bool(const ReadProperties &)> holds;  // null: the value must be refused
    std::string detail = "";                             // logged detail of a refusal
};

// Numbers are read leniently and then checked for range: "abc" counts as 0 for both maxWait and
// maxSamples, "0x10" is 16, and a negative maxSamples means unlimited while a negative maxWait is
// refused. State masks are names joined by '|' in exact case: ALIVE (1) with NOT_ALIVE_NO_WRITERS
// (4) gives 5, but "alive" is refused.
TEST(ReadProperties, SettersAcceptAndRefuse)
{
    // The limit belongs to the class and not to one object, so it is set before any case runs. It
    // makes "61" fail with "<= 60" in its detail.
    ReadProperties::set_max_wait_limit(60.0);
    const std::vector<Case> cases = {
        {[](ReadProperties &p) { p.set_sample_format("JSON"); },
         [](const ReadProperties &p) { return p.sample_format == DDS_JSON_PRINT_FORMAT; }},
        {[](ReadProperties &p) { p.set_sample_format("yaml"); }, nullptr,
         " Invalid 'sampleFormat' value: 'yaml'; valid values: 'xml' and 'json'."},
        {[](ReadProperties &p) { p.set_pretty_print("TRUE"); },
         [](const ReadProperties &p) { return p.pretty_print && std::string(p.print_format.indent_unit) == "  "; }},
        {[](ReadProperties &p) { p.set_pretty_print("yes"); }, nullptr,
         " Invalid 'prettyPrint' value: 'yes'; valid values: 'true' and 'false'."},
        {[](ReadProperties &p) { p.set_remove_from_reader_cache("false"); },
         [](const ReadProperties &p) { return !p.remove_from_reader_cache; }},
        {[](ReadProperties &p) { p.set_enums_as_integers("true"); },
         [](const ReadProperties &p) { return p.print_format.enum_as_int != 0; }},
        {[](ReadProperties &p) { p.set_instance_states("ALIVE|NOT_ALIVE_NO_WRITERS"); },
         [](const ReadProperties &p) { return p.instance_states == 5u; }},
        {[](ReadProperties &p) { p.set_instance_states("ALIVE|alive"); }, nullptr,
         " Invalid 'instanceStateMask' value: 'ALIVE|alive'."},
        {[](ReadProperties &p) { p.set_sample_states(""); }, nullptr, " Invalid 'sampleStateMask' value: ''."},
        {[](ReadProperties &p) { p.set_view_states("NOT_NEW"); },
         [](const ReadProperties &p) { return p.view_states == 2u; }},
        {[](ReadProperties &p) { p.set_max_wait("0.5"); },
         [](const ReadProperties &p) { return p.max_wait.sec == 0 && p.max_wait.nanosec == 500000000u; }},
        {[](ReadProperties &p) { p.set_max_wait("abc"); },
         [](const ReadProperties &p) { return p.max_wait.sec == 0 && p.max_wait.nanosec == 0u; }},
        {[](ReadProperties &p) { p.set_max_wait("-1"); }, nullptr, " Invalid 'maxWait' value: '-1'; valid values: > 0."},
        {[](ReadProperties &p) { p.set_max_wait("61"); }, nullptr, " Invalid 'maxWait' value: '61'; valid values: <= 60."},
        {[](ReadProperties &p) { p.set_max_wait("nan"); }, nullptr, " Invalid 'maxWait' value: 'nan'"},
        {[](ReadProperties &p) { p.set_max_samples("0x10"); },
         [](const ReadProperties &p) { return p.max_samples == 16; }},
        {[](ReadProperties &p) { p.set_max_samples("abc"); }, [](const ReadProperties &p) { return p.max_samples == 0; }},
        {[](ReadProperties &p) { p.set_max_samples("-5"); },
         [](const ReadProperties &p) { return p.max_samples == DDS_LENGTH_UNLIMITED; }},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The index counts from 0 in the order of the table, so "case 1" is the refused "yaml".
        SCOPED_TRACE("case " + std::to_string(i));
        ReadProperties properties;
        // The collector exists before the setter runs, because the detail of a refusal goes to the
        // log and not into the exception's checks below.
        tamsel_test::LogCollector log;
        try {
            cases[i].set(properties);
            // Reached only when the setter did not throw. A null holds then means that a value was
            // wrongly accepted, and the assertion stops before the empty function is called.
            ASSERT_TRUE(cases[i].holds) << "accepted a value that must be refused";
            EXPECT_TRUE(cases[i].holds(properties));
        } catch (const Exception &e) {
            ASSERT_FALSE(cases[i].holds) << e.what();
            EXPECT_EQ(e.code(), qel::tamsel::INVALID_INPUT);
            // The detail needs only to be contained in the log, which lets the "nan" case give
            // just the start of its message.
            EXPECT_TRUE(log.contains(cases[i].detail)) << log.text();
        }
    }
}

} // namespace
