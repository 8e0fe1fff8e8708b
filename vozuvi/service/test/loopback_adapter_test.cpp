// The loopback test adapter, driven through its tables the way the engine drives adapters.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/routing/test_plugins.h"
#include "testsupport/testsupport.h"

namespace {

// Counts listener callbacks. The record carries the object's address as listener data and on_data
// casts it back, so a Listener must stay at the same address for as long as the connection or
// reader that got its record can call it.
struct Listener {
    int calls = 0;
    static void on_data(QEL_RoutingServiceStreamReaderExt *, void *data) { ++static_cast<Listener *>(data)->calls; }
    QEL_RoutingServiceStreamReaderListenerExt record() { return {this, &Listener::on_data}; }
};

// Takes whatever the discovery reader holds and renders each stream as "name:type". A null type
// name gives an empty second part, so a stream without a type reads "Early:". The strings are
// copied before the loan goes back, since samples and infos belong to the reader.
std::vector<std::string> take_streams(QEL_RoutingServiceStreamReaderExt *reader, std::vector<bool> *disposed = nullptr)
{
    QEL_RoutingServiceSample *samples = nullptr;
    QEL_RoutingServiceSampleInfo *infos = nullptr;
    int count = 0;
    reader->take(reader->user_object, &samples, &infos, &count, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        auto *info = static_cast<QEL_RoutingServiceStreamInfo *>(samples[i]);
        names.push_back(std::string(info->stream_name) + ":" +
                        (info->type_info.type_name != nullptr ? info->type_info.type_name : ""));
        // The vector is optional and is appended to without being cleared, so its entries line up
        // with the returned names only if the caller passes an empty one.
        if (disposed != nullptr) {
            disposed->push_back(info->disposed != 0);
        }
    }
    reader->return_loan(reader->user_object, samples, infos, count, nullptr);
    return names;
}

std::vector<std::string> take_samples(QEL_RoutingServiceStreamReaderExt *reader)
{
    QEL_RoutingServiceSample *samples = nullptr;
    QEL_RoutingServiceSampleInfo *infos = nullptr;
    int count = 0;
    reader->take(reader->user_object, &samples, &infos, &count, nullptr);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        // Samples on the loopback bus are C strings; the std::string built here is a copy that
        // stays valid after return_loan below.
        out.emplace_back(static_cast<const char *>(samples[i]));
    }
    reader->return_loan(reader->user_object, samples, infos, count, nullptr);
    return out;
}

class LoopbackAdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus_ = testsupport::unique_topic_name("bus");
        adapter_ = vozuvi_test::new_loopback_adapter();
        ASSERT_NE(adapter_, nullptr);
        QEL_RoutingServiceProperties_initialize(&properties_);
        // This property ties the adapter to the bus that the vozuvi_test helpers address by the
        // same name. The name is unique to the test, so streams and counts of one test do not show
        // up in another.
        QEL_RoutingServiceProperties_add(&properties_, "loopback.bus", bus_.c_str());
    }
    void TearDown() override
    {
        QEL_RoutingServiceProperties_finalize(&properties_);
        vozuvi_test::delete_plugin_table(adapter_);
    }
    QEL_RoutingServiceConnectionExt *connect(Listener &output, Listener &input)
    {
        // The records are locals and end with this call, while the Listener objects they point to
        // live in the test body, where later callbacks raise their counts.
        QEL_RoutingServiceStreamReaderListenerExt out = output.record();
        QEL_RoutingServiceStreamReaderListenerExt in = input.record();
        QEL_RoutingServiceEnvironment env{};
        return adapter_->create_connection(adapter_->user_object, "app", "group", &out, &in, nullptr, 0, &properties_,
                                           &env);
    }

    std::string bus_;
    QEL_RoutingServiceAdapterPluginExt *adapter_ = nullptr;
    QEL_RoutingServiceProperties properties_{};
};

TEST_F(LoopbackAdapterTest, DiscoveryReportsStreamsAnnouncedBeforeAndAfterTheConnection)
{
    vozuvi_test::announce_publication(bus_, "Early", "EarlyType");
    Listener output, input;
    QEL_RoutingServiceConnectionExt *connection = connect(output, input);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(vozuvi_test::connection_count(bus_), 1);
    // Early was announced before the connection existed, yet it has caused one input callback by
    // the time connect returns. The stream itself waits in the discovery reader until it is taken.
    EXPECT_EQ(input.calls, 1);
    QEL_RoutingServiceStreamReaderExt *inputDiscovery =
        connection->get_input_stream_discovery_reader(connection->user_object, nullptr);
    QEL_RoutingServiceStreamReaderExt *outputDiscovery =
        connection->get_output_stream_discovery_reader(connection->user_object, nullptr);
    EXPECT_EQ(take_streams(inputDiscovery), (std::vector<std::string>{"Early:EarlyType"}));

    vozuvi_test::announce_subscription(bus_, "Wanted", "WantedType");
    // Subscriptions are reported on the output side and publications on the input side, so Wanted
    // raises output.calls from 0 to 1.
    EXPECT_EQ(output.calls, 1);
    EXPECT_EQ(take_streams(outputDiscovery), (std::vector<std::string>{"Wanted:WantedType"}));
    vozuvi_test::dispose_publication(bus_, "Early");
    std::vector<bool> disposed;
    // The disposal arrives as one more sample for Early, with no type name and the disposed flag
    // set. Early was already taken once above, so a single entry is expected here, and the next
    // take finds nothing.
    EXPECT_EQ(take_streams(inputDiscovery, &disposed), (std::vector<std::string>{"Early:"}));
    EXPECT_EQ(disposed, (std::vector<bool>{true}));
    EXPECT_TRUE(take_streams(inputDiscovery).empty());
    adapter_->delete_connection(adapter_->user_object, connection, nullptr);
    EXPECT_EQ(vozuvi_test::connection_count(bus_), 0);
}

TEST_F(LoopbackAdapterTest, SamplesFlowFromTheBusToReadersAndFromWritersToTheBus)
{
    Listener output, input, data;
    QEL_RoutingServiceConnectionExt *connection = connect(output, input);
    ASSERT_NE(connection, nullptr);
    QEL_RoutingServiceSessionExt *session = connection->create_session(connection->user_object, nullptr, nullptr);
    QEL_RoutingServiceStreamInfo *info = QEL_RoutingServiceStreamInfo_new_discovered("Square", "ShapeType", 0, nullptr);
    QEL_RoutingServiceStreamReaderListenerExt dataListener = data.record();
    QEL_RoutingServiceEnvironment env{};
    QEL_RoutingServiceStreamReaderExt *reader = connection->create_stream_reader(
        connection->user_object, session, info, nullptr, &dataListener, &env);
    QEL_RoutingServiceStreamWriterExt *writer =
        connection->create_stream_writer(connection->user_object, session, info, nullptr, nullptr, &env);
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(vozuvi_test::reader_count(bus_, "Square"), 1);
    EXPECT_EQ(vozuvi_test::writer_count(bus_, "Square"), 1);

    EXPECT_EQ(vozuvi_test::publish(bus_, "Square", "a"), 1);
    EXPECT_EQ(vozuvi_test::publish(bus_, "Square", "b"), 1);
    // The expected results follow the readers on each stream: 1 for Square, which has one, and 0
    // for Circle, which has none. Circle therefore adds nothing to data.calls, which stays at 2.
    EXPECT_EQ(vozuvi_test::publish(bus_, "Circle", "c"), 0);
    EXPECT_EQ(data.calls, 2);
    EXPECT_EQ(take_samples(reader), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(take_samples(reader).empty());

    QEL_RoutingServiceSample out[] = {const_cast<char *>("x"), const_cast<char *>("y")};
    EXPECT_EQ(writer->write(writer->user_object, out, nullptr, 2, &env), 2);
    EXPECT_EQ(vozuvi_test::take_written(bus_, "Square"), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(vozuvi_test::take_written(bus_, "Square").empty());

    // Children go before their parents: reader and writer, then the session, then the connection.
    // The counts are read while the connection still exists, so the zeros come from these
    // deletions and not from closing the connection.
    connection->delete_stream_reader(connection->user_object, reader, &env);
    connection->delete_stream_writer(connection->user_object, writer, &env);
    connection->delete_session(connection->user_object, session, &env);
    EXPECT_EQ(vozuvi_test::reader_count(bus_, "Square"), 0);
    EXPECT_EQ(vozuvi_test::writer_count(bus_, "Square"), 0);
    QEL_RoutingServiceStreamInfo_delete(info);
    adapter_->delete_connection(adapter_->user_object, connection, &env);
}

TEST(PassThroughTransformationTest, OutputIsTheInput)
{
    QEL_RoutingServiceTransformationPlugin *plugin = vozuvi_test::new_pass_through_transformation();
    ASSERT_NE(plugin, nullptr);
    QEL_RoutingServiceEnvironment env{};
    QEL_RoutingServiceTransformation t = plugin->create_transformation(plugin, nullptr, nullptr, nullptr, &env);
    int a = 1, b = 2;
    QEL_RoutingServiceSample in[] = {&a, &b};
    QEL_RoutingServiceSample *out = nullptr;
    QEL_RoutingServiceSampleInfo *outInfos = nullptr;
    int count = 0;
    plugin->transform(t, &out, &outInfos, &count, in, nullptr, 2, &env);
    ASSERT_EQ(count, 2);
    // Addresses are compared, not values: a transformation that copied 1 and 2 into new storage
    // would fail here.
    EXPECT_EQ(out[0], &a);
    EXPECT_EQ(out[1], &b);
    plugin->return_loan(t, out, outInfos, count, &env);
    plugin->delete_transformation(plugin, t, &env);
    vozuvi_test::delete_plugin_table(plugin);
}

}  // namespace
