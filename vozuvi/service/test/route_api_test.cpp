// The route API as processors use it: kind names, port access by index and name, argument
// checks, period refusals, and the operations an adapter may lack.
#include <cstring>

#include "route_test_support.h"

namespace {

using route_test::kScripted;
using route_test::TopicRouteTest;

// The position in the table is the numeric kind, so kind 9 must give "DATA_ON_INPUTS" and kind 13
// "INVALID". The comparison is exact, which makes the spelling here, PERODIC_ACTION included, the
// text callers receive. A new kind means changing the table, the loop bound and the out-of-range
// check together.
TEST(RouteEventKind, NamesAreTheStoredOnes)
{
    const char *const expected[] = {"NONE",           "INPUT_ENABLED", "INPUT_DISABLED",       "OUTPUT_ENABLED",
                                    "OUTPUT_DISABLED", "ROUTE_STARTED", "ROUTE_STOPPED",        "ROUTE_RUNNING",
                                    "ROUTE_PAUSED",   "DATA_ON_INPUTS", "PERODIC_ACTION",      "OUTPUT_STREAM_REQUEST",
                                    "WAKEUP",         "INVALID"};
    for (int kind = 0; kind < 14; ++kind) {
        const char *name = QEL_RoutingServiceRouteEventKind_to_string(static_cast<QEL_RoutingServiceRouteEventKind>(kind));
        ASSERT_NE(name, nullptr) << kind;
        EXPECT_STREQ(name, expected[kind]) << kind;
    }
    // 14 is the first value past the table and -1 the first below it; both must give null rather
    // than read outside the names.
    EXPECT_EQ(QEL_RoutingServiceRouteEventKind_to_string(static_cast<QEL_RoutingServiceRouteEventKind>(14)), nullptr);
    EXPECT_EQ(QEL_RoutingServiceRouteEventKind_to_string(static_cast<QEL_RoutingServiceRouteEventKind>(-1)), nullptr);
}

TEST(RouteEventKind, RequestStatusCopiesEveryFieldAndRefusesNull)
{
    QEL_RoutingServiceOutputStreamRequestStatus a{};
    for (int i = 0; i < 16; ++i) {
        // The bytes become 1 to 16, all different and none zero, so a shortened or shifted copy of
        // the guid cannot match.
        a.request_guid[i] = (DDS_Octet)(i + 1);
    }
    a.instance_handle = 0x1122334455667788ull;
    a.service_id = 3;
    a.instance_state = 2;
    QEL_RoutingServiceOutputStreamRequestStatus b{};
    EXPECT_EQ(QEL_RoutingServiceOutputStreamRequestStatus_copy(&b, &a), &b);
    // b started zeroed, so a field that copy skips shows up here only if a holds a non-zero value
    // in it. Give any field added later such a value above.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
    EXPECT_EQ(QEL_RoutingServiceOutputStreamRequestStatus_copy(nullptr, &a), nullptr);
    EXPECT_EQ(QEL_RoutingServiceOutputStreamRequestStatus_copy(&b, nullptr), nullptr);
    QEL_RoutingServiceOutputStreamRequestStatus_finalize(&b);
    EXPECT_EQ(b.service_id, 0);
    EXPECT_EQ(b.instance_handle, 0u);
}

TEST_F(TopicRouteTest, PortAccessByIndexLogsTheValidRangeAndSkipsPortsNotEnabled)
{
    // One input and two outputs fix the index ranges used below: [0, 0] for inputs and [0, 1] for
    // outputs.
    makeRoute(port("input", "in", "c1", "S") + port("output", "o1", "c2", "S1") + port("output", "o2", "c2", "S2") +
              kScripted);
    QEL_RoutingServiceRouteImpl *route = route_->routeHandle;
    EXPECT_EQ(QEL_RoutingServiceRoute_get_input_count(route), 1);
    EXPECT_EQ(QEL_RoutingServiceRoute_get_output_count(route), 2);
    {
        engine_test::LogCapture log;
        // The bounds check works from the configured ports, before the route is enabled. The
        // logged range is inclusive, so two outputs give [0, 1] and index 2 is the first one
        // refused.
        EXPECT_EQ(QEL_RoutingServiceRoute_get_output_at(route, 2), nullptr);
        EXPECT_TRUE(log.contains("index=2 out of bounds [0, 1]")) << log.dump();
        EXPECT_EQ(QEL_RoutingServiceRoute_get_input_at(route, -1), nullptr);
        EXPECT_TRUE(log.contains("index=-1 out of bounds [0, 0]")) << log.dump();
        // Not enabled yet.
        EXPECT_EQ(QEL_RoutingServiceRoute_get_input_at(route, 0), nullptr);
        // A valid index can also return null, when the port is not enabled yet. Only the log
        // message tells this apart from a bad index, so callers must handle null even inside the
        // range.
        EXPECT_TRUE(log.contains("input at index=0 not enabled")) << log.dump();
        EXPECT_FALSE(QEL_RoutingServiceRoute_is_output_enabled(route, 1));
    }
    // The route is enabled and processed before the ports are fetched again; input 0, refused
    // above, must be available afterwards.
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    process();
    QEL_RoutingServiceOutputImpl *o2 = QEL_RoutingServiceRoute_get_output_at(route, 1);
    ASSERT_NE(o2, nullptr);
    EXPECT_STREQ(QEL_RoutingServiceOutput_get_name(o2), "o2");
    EXPECT_STREQ(QEL_RoutingServiceOutput_get_stream_info(o2)->stream_name, "S2");
    EXPECT_TRUE(QEL_RoutingServiceRoute_is_output_enabled(route, 1));
    // Lookup by name must return the very same object as access by index, not an equivalent one.
    // An unknown name and a null name both give null.
    EXPECT_EQ(QEL_RoutingServiceRoute_lookup_output_by_name(route, "o2"), o2);
    EXPECT_EQ(QEL_RoutingServiceRoute_lookup_output_by_name(route, "none"), nullptr);
    EXPECT_EQ(QEL_RoutingServiceRoute_lookup_output_by_name(route, nullptr), nullptr);
    // Iteration in configuration order.
    QEL_RoutingServiceOutputImpl *first = QEL_RoutingServiceRoute_get_first_output(route);
    EXPECT_STREQ(QEL_RoutingServiceOutput_get_name(first), "o1");
    EXPECT_EQ(QEL_RoutingServiceRoute_get_next_output(route, first), o2);
    // Null after the last output is what ends a get_first_output and get_next_output loop: here
    // o1, then o2, then null.
    EXPECT_EQ(QEL_RoutingServiceRoute_get_next_output(route, o2), nullptr);
    // The processor's user data and the active flag.
    QEL_RoutingServiceInputImpl *in = QEL_RoutingServiceRoute_get_input_at(route, 0);
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(QEL_RoutingServiceInput_is_active(in));
    int marker = 0;
    EXPECT_TRUE(QEL_RoutingServiceInput_set_user_data(in, &marker));
    // The port hands back the same address it was given, so a processor can hang its own state on
    // it.
    EXPECT_EQ(QEL_RoutingServiceInput_get_user_data(in), &marker);
    EXPECT_NE(QEL_RoutingServiceInput_get_connection(in), nullptr);
    EXPECT_NE(QEL_RoutingServiceInput_get_stream_reader(in), nullptr);
    EXPECT_NE(std::strstr(QEL_RoutingServiceRoute_get_full_name(route), "r"), nullptr);
}

TEST_F(TopicRouteTest, NullArgumentsAreRefusedWithTheirNames)
{
    makeRoute(port("input", "in", "c1", "S") + port("output", "out", "c2", "S1") + kScripted);
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    process();
    QEL_RoutingServiceInputImpl *in = QEL_RoutingServiceRoute_get_input_at(route_->routeHandle, 0);
    QEL_RoutingServiceOutputImpl *out = QEL_RoutingServiceRoute_get_output_at(route_->routeHandle, 0);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    QEL_RoutingServiceLoanedSamples loan{};
    // A valid sample lets the array_length case pass a good array, leaving the length of 0 as the
    // argument to be refused.
    QEL_RoutingServiceSample sample = const_cast<char *>("x");
    struct Case {
        const char *text;
        bool result;
    };
    // The capture must exist before the table below, because the calls run while the table is
    // being initialized and the loop afterwards only inspects stored results. One capture serves
    // all the cases, which works because every expected text is different.
    engine_test::LogCapture log;
    // Calls that return a pointer are compared with null and the others are cast to bool, so false
    // means refused in every row.
    const Case cases[] = {
        {"bad parameter: self", (bool)QEL_RoutingServiceInput_take(nullptr, &loan)},
        {"bad parameter: loaned_samples", (bool)QEL_RoutingServiceInput_read(in, nullptr)},
        {"bad parameter: selector", (bool)QEL_RoutingServiceInput_take_w_selector(in, &loan, nullptr)},
        {"bad parameter: content", QEL_RoutingServiceInput_create_content_query(in, nullptr, nullptr) != nullptr},
        {"bad parameter: query_data", (bool)QEL_RoutingServiceInput_delete_content_query(in, nullptr)},
        {"bad parameter: sample_array", (bool)QEL_RoutingServiceOutput_write(out, nullptr, nullptr, 1)},
        {"bad parameter: array_length", (bool)QEL_RoutingServiceOutput_write(out, &sample, nullptr, 0)},
        {"bad parameter: data", (bool)QEL_RoutingServiceOutput_write_sample(out, nullptr, nullptr)},
        {"bad parameter: prev_input", QEL_RoutingServiceRoute_get_next_input(route_->routeHandle, nullptr) != nullptr},
        {"bad parameter: period", (bool)QEL_RoutingServiceRoute_set_period(route_->routeHandle, nullptr)},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(c.result) << c.text;
        EXPECT_TRUE(log.contains(c.text)) << c.text << "\n" << log.dump();
    }
    // Nothing was written by the refused calls.
    EXPECT_TRUE(vozuvi_test::take_written(bus_, "S1").empty());
}

// Checking the period needs neither ports nor an enabled route, so the route is built from the
// processor fragment alone. Either field can make a period infinite: one second with
// DDS_DURATION_INFINITE_NSEC is refused just like an infinite seconds field, and so is a
// nanosecond field of 0xFFFFFFFF.
TEST_F(TopicRouteTest, ZeroAndInfinitePeriodsAreRefused)
{
    makeRoute(kScripted);
    struct Case {
        DDS_Duration_t period;
        const char *text;
    };
    const Case cases[] = {
        {{0, 0}, "bad parameter=period. It cannot be zero."},
        {{DDS_DURATION_INFINITE_SEC, 0}, "bad parameter=period. It cannot be infinite."},
        {{1, DDS_DURATION_INFINITE_NSEC}, "bad parameter=period. It cannot be infinite."},
        {{1, 0xFFFFFFFFu}, "bad parameter=period. It cannot be infinite."},
    };
    for (const Case &c : cases) {
        // Each case gets a fresh capture because three of them expect the same text; with a shared
        // one, the message from an earlier case would satisfy a later check.
        engine_test::LogCapture log;
        EXPECT_FALSE(QEL_RoutingServiceRoute_set_period(route_->routeHandle, &c.period));
        EXPECT_TRUE(log.contains(c.text)) << log.dump();
    }
}

TEST_F(TopicRouteTest, StreamRequestOnAnAdapterWithoutTheSlotLeavesItsMessageInThePortEnvironment)
{
    makeRoute(port("input", "in", "c1", "S") + kScripted);
    ASSERT_TRUE(VOZUVITopicRoute_enable(route_));
    process();
    QEL_RoutingServiceInputImpl *in = QEL_RoutingServiceRoute_get_input_at(route_->routeHandle, 0);
    ASSERT_NE(in, nullptr);
    // This is the precondition of the test: the reader's create_stream_request slot is null. If
    // the test adapter ever filled it, the call below would no longer reach the refusal being
    // checked.
    ASSERT_EQ(QEL_RoutingServiceInput_get_stream_reader(in)->create_stream_request, nullptr);
    QEL_RoutingServiceStreamRequest request{};
    DDS_SampleInfo info{};
    engine_test::LogCapture log;
    EXPECT_EQ(QEL_RoutingServiceInput_create_stream_request(in, &request, &info), nullptr);
    // The failure is reported in three ways: a null result, this message in the environment of the
    // input's reader, and a log line that names the input.
    EXPECT_STREQ(in->reader->parent.environment.error_message,
                 "QEL_RoutingServiceInput_create_stream_request: create stream request operation not available");
    EXPECT_TRUE(log.contains("Error creating stream request for input in: ")) << log.dump();
    // Not fatal: no shutdown.
    EXPECT_EQ(shutdowns_, 0);
}

}  // namespace
