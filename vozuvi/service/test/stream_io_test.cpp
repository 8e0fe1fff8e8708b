// Engine stream readers and writers over the loopback adapter: enable and disable with the entity
// listener, reads and takes with and without transformation, writes, notifications and updates.
#include <cstring>
#include <thread>
#include <sys/mman.h>
#include <unistd.h>

#include "ports_test_support.h"
#include "vesk/types/dynamicdata.h"
// The DDS adapter's pass-through sample references, when the adapter is built in.
#if __has_include("dds_streams_internal.h")
#include "dds_streams_internal.h"
// Compiles the pass-through test at the end in only when the adapter's internal header can be
// found, so the other tests build without it.
#define STREAM_IO_TEST_WITH_DDS_ADAPTER 1
#endif

namespace {

using engine_test::LogCapture;
using ports_test::kRegisterA;
using ports_test::kTypes;
using ports_test::PortsTest;
using ports_test::ScriptedTransformation;

// Route "r": input "in" (c1) and output "out" (c2) on stream "S" of type A; "lost" names a
// connection the session has no adapter for.
const char *const kRoute =
    "<route name=\"r\"><input name=\"in\" connection=\"c1\"><stream_name>S</stream_name>"
    "<registered_type_name>A</registered_type_name></input>"
    "<output name=\"out\" connection=\"c2\"><stream_name>S</stream_name>"
    "<registered_type_name>A</registered_type_name></output></route>\n";

// Route "ti": input on stream "T" with the scripted transformation; route "to": output on stream
// "U" with it. Types A.
const char *const kTransformedRoute =
    "<route name=\"ti\"><input name=\"in\" connection=\"c1\"><stream_name>T</stream_name>"
    "<registered_type_name>A</registered_type_name><transformation plugin_name=\"L::S\"/></input>"
    "<output name=\"out\" connection=\"c2\"><stream_name>T</stream_name>"
    "<registered_type_name>A</registered_type_name></output></route>\n"
    "<route name=\"to\"><input name=\"in\" connection=\"c1\"><stream_name>U</stream_name>"
    "<registered_type_name>A</registered_type_name></input>"
    "<output name=\"out\" connection=\"c2\"><stream_name>U</stream_name>"
    "<registered_type_name>A</registered_type_name><transformation plugin_name=\"L::S\"/></output></route>\n";

// Treats each sample as a null-terminated text, as the loopback adapter publishes them, and copies
// it. The result therefore stays valid after the loan has gone back.
std::vector<std::string> texts(QEL_RoutingServiceSample *samples, int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        out.emplace_back(static_cast<const char *>(samples[i]));
    }
    return out;
}

// Adds to the ports fixture what the stream tests share: reading with an immediate return of the
// loan, giving a port type A by hand, and cleaning up parsed updates.
class StreamIoTest : public PortsTest {
protected:
    // The updates are removed while parser_ is still usable, so the base class is torn down last.
    void TearDown() override
    {
        for (QELXMLUTILSObject *u : updates_) {
            VOZUVICfgFileParser_removeElement(parser_, u);
        }
        PortsTest::TearDown();
    }
    // Update elements parsed during a test. The port configurations taken from them point into
    // these elements, so they are kept until TearDown.
    std::vector<QELXMLUTILSObject *> updates_;

    // Reads or takes and returns the loan at once; the texts read.
    std::vector<std::string> readOrTake(VOZUVIStreamReader *reader, bool take)
    {
        QEL_RoutingServiceSample *samples = nullptr;
        QEL_RoutingServiceSampleInfo *infos = nullptr;
        int count = 0;
        // No selector is passed, so this uses the plain read and take slots of the adapter reader.
        VOZUVIStreamReader_readOrTakeI(reader, &samples, &infos, &count, take ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE,
                                       nullptr);
        // The texts are copied before the loan is returned, because the samples belong to the
        // adapter or the transformation.
        std::vector<std::string> out = texts(samples, count);
        // An empty result lends nothing, so there is nothing to return; callers may use this
        // helper on an empty stream.
        if (count > 0) {
            EXPECT_TRUE(VOZUVIStreamReader_returnLoan(reader, samples, infos, count));
        }
        return out;
    }
    // Gives the port a type as if it had been discovered: a struct A with one long member x. An
    // ASSERT in here ends only this helper, so the calling test goes on and fails at its next
    // enable.
    void provide(VOZUVIStreamPort *port)
    {
        QEL_RoutingServiceTypeInfo a = typeInfo("A", structType("A", {{"x", DDS_TK_LONG}}));
        ASSERT_TRUE(VOZUVIStreamPort_provideTypeInformation(port, &a, nullptr, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE));
    }
};

// Follows one input through its whole life: refused without a type, enabled, delivering data,
// disabled, enabled again and deleted while enabled. The listener calls are checked at each
// change.
TEST_F(StreamIoTest, AnInputEnablesOnceItsTypeIsKnownAndDeliversSamples)
{
    ASSERT_TRUE(load(kRoute));
    VOZUVIStreamReader *in = newReader("r", "in");
    ASSERT_NE(in, nullptr);
    listener_.calls.clear();
    {
        LogCapture log;
        // The type is only named in the configuration and not described there, so the first enable
        // has nothing to create an adapter reader with.
        EXPECT_FALSE(VOZUVIStreamReader_enable(in));
        EXPECT_TRUE(log.contains("input cannot be enabled because the type is not available yet")) << log.dump();
        EXPECT_TRUE(log.contains("create stream reader adapter")) << log.dump();
    }
    // A failed enable announces a single state change, and its after_state ends in 0. A successful
    // one, below, ends in 1 and goes on to a second pair of calls.
    EXPECT_EQ(listener_.calls, (std::vector<std::string>{"before_state 6 1", "after_state 6 1 0"}));
    EXPECT_EQ(vozuvi_test::reader_count(bus_, "S"), 0);

    provide(&in->parent);
    listener_.calls.clear();
    ASSERT_TRUE(VOZUVIStreamReader_enable(in));
    EXPECT_TRUE(VOZUVIStreamReader_isEnabled(in));
    EXPECT_EQ(listener_.calls, (std::vector<std::string>{"before_state 6 1", "after_state 6 1 1",
                                                         "before_state 6 3", "after_state 6 3 1"}));
    EXPECT_EQ(vozuvi_test::reader_count(bus_, "S"), 1);
    // The first adapter entry is the one for connection c1, which the input names; the port keeps
    // the session that its reader was created in.
    EXPECT_EQ(in->parent.sessionAdapter, adapterInfos_[0]->adapterSession);
    ASSERT_TRUE(VOZUVIStreamReader_enable(in));
    EXPECT_EQ(vozuvi_test::reader_count(bus_, "S"), 1) << "enabling again makes no second adapter reader";

    // Data available: the input is marked and the route hears of it.
    ASSERT_EQ(vozuvi_test::publish(bus_, "S", "one"), 1);
    ASSERT_EQ(vozuvi_test::publish(bus_, "S", "two"), 1);
    // One notification for each published sample, even though nothing was read in between.
    EXPECT_EQ(upper_.dataAvailable.load(), 2);
    EXPECT_TRUE(in->dataAvailable);
    EXPECT_EQ(readOrTake(in, false), (std::vector<std::string>{"one", "two"})) << "read leaves the samples";
    // The mark is cleared by the read although the samples are still there. It tells of news since
    // the last read, not of whether the stream holds data.
    EXPECT_FALSE(in->dataAvailable);
    EXPECT_EQ(readOrTake(in, true), (std::vector<std::string>{"one", "two"}));
    // The take removed both samples, so a further take finds nothing.
    EXPECT_TRUE(readOrTake(in, true).empty());

    listener_.calls.clear();
    ASSERT_TRUE(VOZUVIStreamReader_disable(in));
    EXPECT_FALSE(VOZUVIStreamReader_isEnabled(in));
    EXPECT_EQ(vozuvi_test::reader_count(bus_, "S"), 0);
    // Disabling announces two changes, each with its before and after call, and the adapter reader
    // is gone from the bus by then.
    EXPECT_EQ(listener_.calls, (std::vector<std::string>{"before_state 6 4", "after_state 6 4 1",
                                                         "before_state 6 2", "after_state 6 2 1"}));
    listener_.calls.clear();
    ASSERT_TRUE(VOZUVIStreamReader_enable(in)) << "the type stays known across disable";
    // The reader is deleted while still enabled, so the deletion has to disable it first; the
    // adapter reader must not stay behind.
    deleteReader(in);
    EXPECT_EQ(vozuvi_test::reader_count(bus_, "S"), 0) << "finalisation deletes the adapter reader";
    // Guards the index below: size() is unsigned, so size() - 2 on a shorter list would wrap
    // around.
    ASSERT_GE(listener_.calls.size(), 2u);
    EXPECT_EQ(listener_.calls[listener_.calls.size() - 2], "before_delete 6 2");
    EXPECT_EQ(listener_.calls.back(), "after_delete 6 2 1");
}

// An adapter may leave out operations. Calling a missing one sets an error and gives a count of 0,
// while the reader stays enabled and its other operations keep working.
TEST_F(StreamIoTest, MissingReadSlotsFailTheirOperationOnly)
{
    ASSERT_TRUE(load(kRoute));
    VOZUVIStreamReader *in = newReader("r", "in");
    provide(&in->parent);
    ASSERT_TRUE(VOZUVIStreamReader_enable(in));
    // Removes the slot from the live reader's table. The two selector slots need no such step,
    // since the messages expected below show that the loopback reader has none.
    in->adapterReader->read = nullptr;
    vozuvi_test::publish(bus_, "S", "x");

    // Its contents do not matter here: a selector that is not null is enough to choose the
    // selector operations.
    QEL_RoutingServiceSelectorState selector{};
    struct Case {
        bool take;
        const QEL_RoutingServiceSelectorState *selector;
        const char *message;
    } cases[] = {
        {false, nullptr, "VOZUVIStreamReader_readOrTakeI: read operation not available"},
        {true, &selector, "VOZUVIStreamReader_readOrTakeI: take with selector operation not available"},
        {false, &selector, "VOZUVIStreamReader_readOrTakeI: read with selector operation not available"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // An error stays in the port's environment until it is cleared, so without this a later
        // case could pass on the error of an earlier one.
        QEL_RoutingServiceEnvironment_clear_error(&in->parent.environment);
        QEL_RoutingServiceSample *samples = nullptr;
        QEL_RoutingServiceSampleInfo *infos = nullptr;
        // Starts at -1 so that the 0 checked below can only have been written by the call.
        int count = -1;
        VOZUVIStreamReader_readOrTakeI(in, &samples, &infos, &count, c.take, c.selector);
        EXPECT_TRUE(QEL_RoutingServiceEnvironment_error_occurred(&in->parent.environment));
        EXPECT_STREQ(in->parent.environment.error_message, c.message);
        EXPECT_EQ(count, 0);
    }
    QEL_RoutingServiceEnvironment_clear_error(&in->parent.environment);
    // The sample published before the failed reads is still there: none of them consumed it.
    EXPECT_EQ(readOrTake(in, true), std::vector<std::string>{"x"}) << "take still works";
    EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&in->parent.environment));
}

// Adapter connection slots that misbehave, swapped into the loopback connection.
QEL_RoutingServiceStreamReaderExt g_brokenReader{};

// Returns null without recording an error. The engine has to treat that as a failure by itself,
// and reports it with retcode 0.
QEL_RoutingServiceStreamReaderExt *createNullWithoutError(void *, QEL_RoutingServiceSessionExt *,
                                                          const QEL_RoutingServiceStreamInfo *,
                                                          const QEL_RoutingServiceProperties *,
                                                          const QEL_RoutingServiceStreamReaderListenerExt *,
                                                          QEL_RoutingServiceEnvironment *)
{
    return nullptr;
}
// Records an error and returns a table all the same. The error decides the outcome, but the table
// still has to go back to the adapter.
QEL_RoutingServiceStreamReaderExt *createWithError(void *, QEL_RoutingServiceSessionExt *,
                                                   const QEL_RoutingServiceStreamInfo *,
                                                   const QEL_RoutingServiceProperties *,
                                                   const QEL_RoutingServiceStreamReaderListenerExt *,
                                                   QEL_RoutingServiceEnvironment *env)
{
    // The 9 is what the log shows again as retcode=9.
    QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_TRUE, 1, 9, "no reader for you");
    return &g_brokenReader;
}
// A fatal error goes beyond the failed creation: it asks for the shutdown that the fixture counts.
QEL_RoutingServiceStreamReaderExt *createFatal(void *, QEL_RoutingServiceSessionExt *,
                                               const QEL_RoutingServiceStreamInfo *,
                                               const QEL_RoutingServiceProperties *,
                                               const QEL_RoutingServiceStreamReaderListenerExt *,
                                               QEL_RoutingServiceEnvironment *env)
{
    QEL_RoutingServiceEnvironment_fatal_error(env, "adapter broke");
    return nullptr;
}
// Returns a table without any error, but the table is zero-initialized and so has no take. The
// engine must notice that before it uses the reader.
QEL_RoutingServiceStreamReaderExt *createWithoutTake(void *, QEL_RoutingServiceSessionExt *,
                                                     const QEL_RoutingServiceStreamInfo *,
                                                     const QEL_RoutingServiceProperties *,
                                                     const QEL_RoutingServiceStreamReaderListenerExt *,
                                                     QEL_RoutingServiceEnvironment *)
{
    return &g_brokenReader;
}
int g_deletedBroken = 0;
// Counts only the broken table, so the count tells whether exactly the object handed out by the
// failing create came back.
void deleteBroken(void *, QEL_RoutingServiceStreamReaderExt *reader, QEL_RoutingServiceEnvironment *)
{
    if (reader == &g_brokenReader) {
        ++g_deletedBroken;
    }
}

// Runs an enable through each way the creation can fail. Every case must end with no adapter
// reader in the port and the input ready for another attempt, since the same input is used
// throughout.
TEST_F(StreamIoTest, AdapterFailuresWhileEnablingAreReportedAndCleanedUp)
{
    ASSERT_TRUE(load(kRoute));
    VOZUVIStreamReader *in = newReader("r", "in");
    provide(&in->parent);
    // The loopback connection's own function table is changed in place and put back from the copy
    // at the end, so that the connection can be used and torn down normally.
    QEL_RoutingServiceConnectionExt *table = connection("c1")->adapterConnection;
    const QEL_RoutingServiceConnectionExt saved = *table;
    table->delete_stream_reader = deleteBroken;
    struct Case {
        decltype(table->create_stream_reader) create;
        const char *logged;
        // deleted is 1 where the create slot returned a table, and 0 where it returned null or
        // there was no slot to call.
        int deleted;
        int shutdowns;
    } cases[] = {
        {createNullWithoutError, "Adapter error (adapter=loopback, retcode=0: Function returned NULL)", 0, 0},
        {createWithError, "Adapter error (adapter=loopback, retcode=9: no reader for you)", 1, 0},
        {createFatal, "Fatal error. Razadur Evuruza will shut down.", 0, 1},
        {createWithoutTake, "take not defined", 1, 0},
        {nullptr, "create_stream_reader not defined", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged);
        table->create_stream_reader = c.create;
        // Both counters are reset for each case, so the expected numbers are per case and not
        // running totals.
        g_deletedBroken = 0;
        shutdowns_ = 0;
        LogCapture log;
        EXPECT_FALSE(VOZUVIStreamReader_enable(in));
        EXPECT_EQ(in->adapterReader, nullptr);
        EXPECT_TRUE(log.contains(c.logged)) << log.dump();
        EXPECT_TRUE(log.contains("create stream reader adapter")) << log.dump();
        EXPECT_EQ(g_deletedBroken, c.deleted) << "a table returned with an error or unusable goes back";
        EXPECT_EQ(shutdowns_, c.shutdowns);
    }
    *table = saved;

    // A port whose connection has no session adapter cannot be enabled.
    adapterInfos_[0]->connectionName = "elsewhere";
    // The entry for c1 was renamed above and lookups go by connection name, so the session now
    // appears to have no adapter for this input.
    LogCapture log;
    EXPECT_FALSE(VOZUVIStreamReader_enable(in));
    EXPECT_TRUE(log.contains("adapter information not found in Session")) << log.dump();
    // The name is put back so that the fixture finds its entry again at teardown.
    adapterInfos_[0]->connectionName = "c1";
}

// The loopback connection's own create slot, and a create that refuses the stream "Refused" with
// an error of its own and hands the others to the loopback connection.
decltype(QEL_RoutingServiceConnectionExt::create_stream_reader) g_loopbackCreate = nullptr;
QEL_RoutingServiceStreamReaderExt *createRefusingOneStream(void *connection, QEL_RoutingServiceSessionExt *session,
                                                           const QEL_RoutingServiceStreamInfo *info,
                                                           const QEL_RoutingServiceProperties *properties,
                                                           const QEL_RoutingServiceStreamReaderListenerExt *listener,
                                                           QEL_RoutingServiceEnvironment *env)
{
    if (std::strcmp(info->stream_name, "Refused") == 0) {
        // Recorded with code 7, which the log line counted in the test contains. The other stream
        // never produces that code, so a mixed-up outcome would be noticed.
        QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_TRUE, 1, 7, "stream refused");
        return nullptr;
    }
    // Uses the slot saved before the replacement; calling through the connection's table would
    // come straight back to this function.
    return g_loopbackCreate(connection, session, info, properties, listener, env);
}

// Routes of different sessions create their inputs on one connection at the same time. Each
// creation's outcome is its own: the error of a refused stream never fails the other input, and
// the refused one always fails with its own error.
TEST_F(StreamIoTest, InputsCreatedOnOneConnectionAtOnceEachGetTheirOwnOutcome)
{
    // Two routes with one input each, both on connection c1: S is accepted and Refused is turned
    // down. Sharing the connection is the point, as both creations go through the same adapter
    // object.
    ASSERT_TRUE(load("<route name=\"r\"><input name=\"in\" connection=\"c1\"><stream_name>S</stream_name>"
                     "<registered_type_name>A</registered_type_name></input></route>\n"
                     "<route name=\"x\"><input name=\"in\" connection=\"c1\"><stream_name>Refused</stream_name>"
                     "<registered_type_name>A</registered_type_name></input></route>\n"));
    VOZUVIStreamReader *good = newReader("r", "in");
    VOZUVIStreamReader *refused = newReader("x", "in");
    ASSERT_NE(good, nullptr);
    ASSERT_NE(refused, nullptr);
    provide(&good->parent);
    provide(&refused->parent);
    QEL_RoutingServiceConnectionExt *table = connection("c1")->adapterConnection;
    const QEL_RoutingServiceConnectionExt saved = *table;
    // Saved before the slot is replaced, since the replacement forwards to it as soon as it is
    // called.
    g_loopbackCreate = saved.create_stream_reader;
    table->create_stream_reader = createRefusingOneStream;
    constexpr int kRounds = 300;
    std::atomic<int> goodFailures{0};
    std::atomic<int> refusedEnabled{0};
    {
        // Captures the messages of both threads, and its scope ends only after the second thread
        // has been joined.
        LogCapture log;
        // Enables the refused input over and over while the main thread does the same with the
        // good one, so the creations overlap in time.
        std::thread other([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (VOZUVIStreamReader_enable(refused)) {
                    ++refusedEnabled;
                    // Not expected to run. If the input is ever enabled, this brings it back to
                    // the state from which the next round has to start.
                    VOZUVIStreamReader_disable(refused);
                }
            }
        });
        for (int i = 0; i < kRounds; ++i) {
            if (!VOZUVIStreamReader_enable(good)) {
                ++goodFailures;
                // A failed enable leaves nothing to disable; the failure is counted and reported
                // once after the loop.
                continue;
            }
            EXPECT_TRUE(VOZUVIStreamReader_disable(good));
        }
        // Joined before the log is counted, so that all of the other thread's messages are in it.
        other.join();
        // Exactly 300 lines, one for each refused enable. Fewer would mean that a refusal lost its
        // error or took over another outcome.
        EXPECT_EQ(log.count("retcode=7: stream refused"), kRounds) << log.dump();
    }
    *table = saved;
    EXPECT_EQ(goodFailures.load(), 0) << "another input's error failed the creation";
    EXPECT_EQ(refusedEnabled.load(), 0);
}

// A reader slot pair handing out one fixed sample with an info, counting the loans returned.
int g_info = 0;
// Arrays with fixed addresses. The test depends on the engine seeing exactly these pointers, both
// to notice when a transformation hands them back and to return them as a loan.
QEL_RoutingServiceSample g_fixedSamples[1] = {const_cast<char *>("c")};
// Holds the address of g_info, so the info list is present and its entry is not null.
QEL_RoutingServiceSampleInfo g_fixedInfos[1] = {&g_info};
int g_fixedLoans = 0;
void takeFixed(void *, QEL_RoutingServiceSample **samples, QEL_RoutingServiceSampleInfo **infos, int *count,
               QEL_RoutingServiceEnvironment *)
{
    *samples = g_fixedSamples;
    *infos = g_fixedInfos;
    *count = 1;
}
// Counts by the address of the array: a loan returned with other samples, such as those of the
// transformation, is not counted.
void returnFixed(void *, QEL_RoutingServiceSample *samples, QEL_RoutingServiceSampleInfo *, int, QEL_RoutingServiceEnvironment *)
{
    if (samples == g_fixedSamples) {
        ++g_fixedLoans;
    }
}

// Checks who owns what when an input has a transformation. The caller gets the transformation's
// samples and returns them to it, while the adapter's own loan goes back separately.
TEST_F(StreamIoTest, TransformedInputsLendTheTransformationsSamples)
{
    ScriptedTransformation &plugin = scripted();
    // The types are defined and registered in the configuration here, so the input can be enabled
    // without a call to provide().
    ASSERT_TRUE(load(kTransformedRoute, kTypes, kRegisterA));
    VOZUVIStreamReader *in = newReader("ti", "in");
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(VOZUVIStreamReader_enable(in)) << "configured types make the transformation complete";
    EXPECT_TRUE(VOZUVITransformation_isEnabled(in->parent.transformation));

    vozuvi_test::publish(bus_, "T", "a");
    vozuvi_test::publish(bus_, "T", "b");
    // Cleared after the enable, so the list holds only the calls made by the take and by the
    // return of its loan.
    plugin.calls.clear();
    EXPECT_EQ(readOrTake(in, true), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(plugin.calls, (std::vector<std::string>{"transform 2", "return_loan 2"}))
        << "the caller's loan goes back to the transformation";

    // A transformation that hands back the caller's arrays as its output is refused; its loan goes
    // back at once and the caller gets nothing.
    struct Case {
        bool infos;
        bool samples;
        const char *message;
        const char *logged;
    } cases[] = {
        {true, false, "VOZUVIStreamReader_readOrTakeI: transformation cannot return input sample info list as output",
         "sample info list: transformation cannot return input sample info list as output (stream name='T', "
         "transformation plugin='L::S')"},
        {false, true, "VOZUVIStreamReader_readOrTakeI: transformation cannot return input samples as output",
         "sample info list: transformation cannot return input samples as output (stream name='T', transformation "
         "plugin='L::S')"},
    };
    // A copy of the whole reader table, since two slots are replaced for the cases below.
    const QEL_RoutingServiceStreamReaderExt saved = *in->adapterReader;
    // Replaced by slots whose arrays are known, so the scripted transformation has an info list
    // and a sample list that it can hand straight back.
    in->adapterReader->take = takeFixed;
    in->adapterReader->return_loan = returnFixed;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // Each case switches on one of the two mistakes, so each check is exercised alone and must
        // report its own message.
        plugin.returnInputInfos = c.infos;
        plugin.returnInputSamples = c.samples;
        plugin.calls.clear();
        g_fixedLoans = 0;
        QEL_RoutingServiceEnvironment_clear_error(&in->parent.environment);
        LogCapture log;
        QEL_RoutingServiceSample *samples = nullptr;
        QEL_RoutingServiceSampleInfo *infos = nullptr;
        int count = -1;
        VOZUVIStreamReader_readOrTakeI(in, &samples, &infos, &count, DDS_BOOLEAN_TRUE, nullptr);
        EXPECT_EQ(count, 0);
        // The caller must not receive a pointer next to a count of 0; a list left in place could
        // be returned as a loan by mistake.
        EXPECT_EQ(samples, nullptr);
        EXPECT_STREQ(in->parent.environment.error_message, c.message);
        EXPECT_TRUE(log.contains(c.logged)) << log.dump();
        // The transform itself succeeded and lent one sample, so that loan is returned even though
        // its result is refused.
        EXPECT_EQ(plugin.calls, (std::vector<std::string>{"transform 1", "return_loan 1"}));
        EXPECT_EQ(g_fixedLoans, 1) << "the adapter's loan went back too";
    }
    *in->adapterReader = saved;
    // Switched off again, so that the failure below comes from transformError alone.
    plugin.returnInputInfos = false;
    plugin.returnInputSamples = false;

    // A failing transform gives nothing and an error.
    plugin.transformError = true;
    // Published after the real slots are back; the fixed samples never passed through the bus.
    vozuvi_test::publish(bus_, "T", "d");
    QEL_RoutingServiceEnvironment_clear_error(&in->parent.environment);
    LogCapture log;
    EXPECT_TRUE(readOrTake(in, true).empty());
    EXPECT_TRUE(QEL_RoutingServiceEnvironment_error_occurred(&in->parent.environment));
    EXPECT_TRUE(log.contains("Read samples (stream name: 'T')")) << log.dump();
    EXPECT_TRUE(log.contains("Transformation error (transformation=L::S, retcode=0: transform refused)")) << log.dump();
}

// Write slots of the loopback writer are replaced to see exactly what the engine passes.
struct WriteCapture {
    int count = -1;
    const void *first = nullptr;
    const void *info0 = nullptr;
} g_write;

// Returns count as the number of samples written, so the engine's result shows how many it passed
// down.
int writeWithParams(void *, const QEL_RoutingServiceSample *samples, const QEL_RoutingServiceSampleInfo *infos, int count,
                    QEL_RoutingServiceEnvironment *)
{
    g_write.count = count;
    g_write.first = samples[0];
    // The info list is optional, so a missing one is recorded as a null first entry.
    g_write.info0 = infos != nullptr ? infos[0] : nullptr;
    return count;
}

// Covers a plain write, a write with parameters, a null sample list and a write on a disabled
// output. The return value is the number of samples written, and 0 stands for failure as well as
// for nothing to do.
TEST_F(StreamIoTest, WritesGoThroughTheAdapterAndParametersWriteOneSample)
{
    ASSERT_TRUE(load(kRoute));
    VOZUVIStreamWriter *out = newWriter("r", "out");
    ASSERT_NE(out, nullptr);
    {
        LogCapture log;
        // As with inputs, an output without a known type is refused before any adapter writer
        // exists.
        EXPECT_FALSE(VOZUVIStreamWriter_enable(out));
        EXPECT_TRUE(log.contains("output cannot be enabled because the type is not available yet")) << log.dump();
    }
    provide(&out->parent);
    ASSERT_TRUE(VOZUVIStreamWriter_enable(out));
    EXPECT_EQ(vozuvi_test::writer_count(bus_, "S"), 1);

    const char *a = "a";
    const char *b = "b";
    QEL_RoutingServiceSample samples[] = {const_cast<char *>(a), const_cast<char *>(b)};
    EXPECT_EQ(VOZUVIStreamWriter_write(out, samples, nullptr, 2, nullptr), 2);
    EXPECT_EQ(vozuvi_test::take_written(bus_, "S"), (std::vector<std::string>{"a", "b"}));

    // With parameters only the first sample is written, its parameters as the info array.
    int params = 0;
    // params is an int only because some address is needed; the engine passes parameters on
    // without looking at them.
    EXPECT_EQ(VOZUVIStreamWriter_write(out, samples, nullptr, 2, &params), 0)
        << "the loopback writer has no write_with_params";
    EXPECT_STREQ(out->parent.environment.error_message, "VOZUVIStreamWriter_write: write_w_params operation not available");
    QEL_RoutingServiceEnvironment_clear_error(&out->parent.environment);
    // Adds the missing operation to the live writer, so the same call that just failed can now go
    // through.
    out->adapterWriter->write_with_params = writeWithParams;
    // The caller passes two samples, but the slot is given a count of 1 and the result is 1:
    // parameters belong to a single sample.
    EXPECT_EQ(VOZUVIStreamWriter_write(out, samples, nullptr, 2, &params), 1);
    EXPECT_EQ(g_write.count, 1);
    // Compares addresses, not texts: the sample reaches the adapter without being copied.
    EXPECT_EQ(g_write.first, a);
    EXPECT_EQ(g_write.info0, &params);
    EXPECT_EQ(VOZUVIStreamWriter_write(out, nullptr, nullptr, 2, nullptr), 0) << "a null list writes nothing";

    ASSERT_TRUE(VOZUVIStreamWriter_disable(out));
    EXPECT_EQ(vozuvi_test::writer_count(bus_, "S"), 0);
    // The adapter writer is gone after the disable, so a write has to return 0 without touching
    // it.
    EXPECT_EQ(VOZUVIStreamWriter_write(out, samples, nullptr, 2, nullptr), 0);
}

// For outputs the engine is itself the borrower: it transforms the samples, writes the result, and
// returns the transformation's loan before write comes back.
TEST_F(StreamIoTest, TransformedOutputsWriteTheTransformationsSamplesAndReturnTheLoan)
{
    ScriptedTransformation &plugin = scripted();
    ASSERT_TRUE(load(kTransformedRoute, kTypes, kRegisterA));
    VOZUVIStreamWriter *out = newWriter("to", "out");
    ASSERT_TRUE(VOZUVIStreamWriter_enable(out));
    const char *x = "x";
    QEL_RoutingServiceSample samples[] = {const_cast<char *>(x)};
    plugin.calls.clear();
    EXPECT_EQ(VOZUVIStreamWriter_write(out, samples, nullptr, 1, nullptr), 1);
    EXPECT_EQ(vozuvi_test::take_written(bus_, "U"), std::vector<std::string>{"x"});
    // Both calls are already there when write has returned; unlike with an input, no caller has to
    // return anything.
    EXPECT_EQ(plugin.calls, (std::vector<std::string>{"transform 1", "return_loan 1"}));

    // A failed transform must stop the write: untransformed samples must not reach the adapter, as
    // the empty bus below shows.
    plugin.transformError = true;
    LogCapture log;
    EXPECT_EQ(VOZUVIStreamWriter_write(out, samples, nullptr, 1, nullptr), 0);
    EXPECT_TRUE(vozuvi_test::take_written(bus_, "U").empty());
    EXPECT_TRUE(log.contains("Samples before writing (stream name='U')")) << log.dump();

    // Disabling the output deletes the transformation's plug-in object too.
    plugin.calls.clear();
    ASSERT_TRUE(VOZUVIStreamWriter_disable(out));
    EXPECT_EQ(plugin.calls, std::vector<std::string>{"delete"});
}

// The pooled loopback lends its samples directly and its writer only counts. The test follows one
// loan from the input to the output and back, then checks that the reader can still go on.
TEST_F(StreamIoTest, PooledLoopbackConnectionsLendTheirRingAndCountWrites)
{
    // Set ahead of load(), so the fixture knows of it when it sets up the connections.
    pooled_ = true;
    ASSERT_TRUE(load(kRoute));
    VOZUVIStreamReader *in = newReader("r", "in");
    VOZUVIStreamWriter *out = newWriter("r", "out");
    provide(&in->parent);
    provide(&out->parent);
    ASSERT_TRUE(VOZUVIStreamReader_enable(in));
    ASSERT_TRUE(VOZUVIStreamWriter_enable(out));
    for (const char *text : {"a", "b", "c"}) {
        vozuvi_test::publish(bus_, "S", text);
    }
    EXPECT_EQ(readOrTake(in, false), (std::vector<std::string>{"a", "b", "c"}));
    QEL_RoutingServiceSample *samples = nullptr;
    QEL_RoutingServiceSampleInfo *infos = nullptr;
    int count = 0;
    // Called directly and not through readOrTake(), because the loan has to stay open while the
    // samples are being written.
    VOZUVIStreamReader_readOrTakeI(in, &samples, &infos, &count, DDS_BOOLEAN_TRUE, nullptr);
    ASSERT_EQ(count, 3);
    // The lent texts go straight to the writer, which only counts them.
    EXPECT_EQ(VOZUVIStreamWriter_write(out, samples, infos, count, nullptr), 3);
    // Returned only after the write, since the writer was given the very pointers that were lent.
    ASSERT_TRUE(VOZUVIStreamReader_returnLoan(in, samples, infos, count));
    EXPECT_EQ(vozuvi_test::written_count(bus_, "S"), 3);
    // Empty although three samples were written: in this mode the writer keeps no texts, and only
    // written_count shows them.
    EXPECT_TRUE(vozuvi_test::take_written(bus_, "S").empty());
    EXPECT_TRUE(readOrTake(in, true).empty());
    vozuvi_test::publish(bus_, "S", "d");
    EXPECT_EQ(readOrTake(in, true), std::vector<std::string>{"d"}) << "the ring goes on after the loan came back";
}

// Samples an adapter of another kind hands out: each `size` bytes long, placed at the very end
// of a page that is followed by an inaccessible one, so that reading one byte past a sample stops
// the process.
class GuardedSamples {
public:
    // Gives each sample two pages, a readable one and an inaccessible one behind it. The size must
    // not exceed one page, because the sample is placed backwards from the inaccessible page.
    GuardedSamples(int count, size_t size) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE)))
    {
        // For two samples and a page of 4096 bytes this is 2 * 4096 * 2 = 16384 bytes.
        length_ = 2 * page_ * static_cast<size_t>(count);
        auto *base = static_cast<char *>(mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // On failure samples_ stays empty and count() is 0, which the test catches with its ASSERT
        // on the count.
        if (base == MAP_FAILED) {
            return;
        }
        base_ = base;
        for (int i = 0; i < count; ++i) {
            // The odd pages are the guards: page 1 for sample 0 and page 3 for sample 1.
            char *guard = base + (2 * static_cast<size_t>(i) + 1) * page_;
            mprotect(guard, page_, PROT_NONE);
            // The last byte of the sample is the last byte of the readable page. A sample of 2
            // bytes therefore starts 2 bytes before the guard.
            char *sample = guard - size;
            // Fills the first sample with 'a' and the second with 'b', without a terminating null,
            // so reading one as a text would run into the guard page too.
            std::memset(sample, 'a' + i, size);
            samples_.push_back(sample);
        }
    }
    ~GuardedSamples()
    {
        // base_ is set only when the mapping succeeded, so a failed construction has nothing to
        // unmap.
        if (base_ != nullptr) {
            munmap(base_, length_);
        }
    }
    QEL_RoutingServiceSample *samples() { return samples_.data(); }
    int count() const { return static_cast<int>(samples_.size()); }

private:
    size_t page_;
    size_t length_ = 0;
    char *base_ = nullptr;
    // Points into the mapping, so the samples end with this object and must not be used after it.
    std::vector<QEL_RoutingServiceSample> samples_;
};

// Set by the test, because the slot functions below are plain functions with no other way to reach
// its local object.
GuardedSamples *g_guarded = nullptr;
// Lends the guarded samples without an info list, which the engine has to accept.
void guardedTake(void *, QEL_RoutingServiceSample **samples, QEL_RoutingServiceSampleInfo **infos, int *count,
                 QEL_RoutingServiceEnvironment *)
{
    *samples = g_guarded->samples();
    *infos = nullptr;
    *count = g_guarded->count();
}
// Nothing to do: the memory belongs to the GuardedSamples object, which lends the same samples on
// each take.
void guardedReturnLoan(void *, QEL_RoutingServiceSample *, QEL_RoutingServiceSampleInfo *, int,
                       QEL_RoutingServiceEnvironment *)
{
}

// A monitored input of an adapter other than the DDS adapter counts every sample it takes, and
// reads a sample only as what its stream's type representation says it is: samples of another
// representation are never read (their bytes are not counted), so a small one is never read past;
// dynamic data is counted by its serialized size plus the encapsulation header, rounded up to 8,
// and never taken for a DDS sample in pass-through.
TEST_F(StreamIoTest, MonitoredInputsOfOtherAdaptersReadNoSampleBeyondWhatItIs)
{
    ASSERT_TRUE(load(kRoute));
    VOZUVIStreamReader *in = newReader("r", "in");
    provide(&in->parent);
    ASSERT_TRUE(VOZUVIStreamReader_enable(in));
    // The slots of the live reader are replaced and the saved table is put back at the end, so the
    // loopback adapter later deletes the reader as it made it.
    QEL_RoutingServiceStreamReaderExt *table = in->adapterReader;
    const QEL_RoutingServiceStreamReaderExt saved = *table;
    table->take = guardedTake;
    table->return_loan = guardedReturnLoan;
    // Switches on the counting of samples and bytes in the port; this is the part of a take that
    // may look into samples.
    in->parent.monitoringEnabled = DDS_BOOLEAN_TRUE;
    QEL_RoutingServiceEnvironment_clear_error(&in->parent.environment);

    // Two-byte samples of a representation of the adapter's own.
    GuardedSamples small(2, 2);
    // Makes sure that the mapping worked. With no samples the take below would prove nothing.
    ASSERT_EQ(small.count(), 2);
    g_guarded = &small;
    // Kept so that the second half of the test can go back to the representation that came with
    // type A.
    const DDS_Long representation = in->parent.streamInfo.type_info.type_representation_kind;
    in->parent.streamInfo.type_info.type_representation_kind = 1;
    QEL_RoutingServiceSample *samples = nullptr;
    QEL_RoutingServiceSampleInfo *infos = nullptr;
    int count = 0;
    VOZUVIStreamReader_readOrTakeI(in, &samples, &infos, &count, DDS_BOOLEAN_TRUE, nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(in->parent.sampleCount, 2u);
    // Two samples counted but no bytes. Reading either of them as a larger structure would have
    // crossed into the guard page and ended the process.
    EXPECT_EQ(in->parent.byteCount, 0u);
    EXPECT_TRUE(VOZUVIStreamReader_returnLoan(in, samples, infos, count));
    in->parent.streamInfo.type_info.type_representation_kind = representation;

    // Dynamic data: its serialized size.
    DDS_DynamicData *data = DDS_DynamicData_new(structType("A", {{"x", DDS_TK_LONG}}), nullptr);
    ASSERT_NE(data, nullptr);
    QEL_RoutingServiceSample dataSamples[] = {data};
    // Static because the lambda used as a slot cannot capture the local array.
    static QEL_RoutingServiceSample *s_data;
    s_data = dataSamples;
    // Only take is replaced again. return_loan is still the empty one, so the dynamic data stays
    // owned by the test, which deletes it at the end.
    table->take = [](void *, QEL_RoutingServiceSample **out, QEL_RoutingServiceSampleInfo **outInfos, int *n,
                     QEL_RoutingServiceEnvironment *) {
        *out = s_data;
        *outInfos = nullptr;
        *n = 1;
    };
    VOZUVIStreamReader_readOrTakeI(in, &samples, &infos, &count, DDS_BOOLEAN_TRUE, nullptr);
    EXPECT_EQ(count, 1);
    // The counters keep adding up across takes: 2 samples from before plus this one.
    EXPECT_EQ(in->parent.sampleCount, 3u);
    // Adds 4 for the header, then 7 and a mask to round up to a multiple of 8. A serialized size
    // of 4 gives 4 + 4 + 7 = 15, masked to 8. The first take added no bytes, so this is the whole
    // count.
    EXPECT_EQ(in->parent.byteCount, (DDS_DynamicData_get_serialized_size(data, DDS_BOOLEAN_FALSE) + 4 + 7) & ~7u);
    EXPECT_TRUE(VOZUVIStreamReader_returnLoan(in, samples, infos, count));

    in->parent.monitoringEnabled = DDS_BOOLEAN_FALSE;
    *table = saved;
    // Cleared because it points at a local object that ends with the test.
    g_guarded = nullptr;
    DDS_DynamicData_delete(data);
}

// A take the adapter reports as failed hands the caller nothing, and what the adapter handed out
// goes back to it at once: the caller of a failed take returns no loan, and nothing may stay
// loaned (an adapter that keeps what is loaned would hand it out again on every later take).
TEST_F(StreamIoTest, AFailedTakeGivesTheAdaptersLoanBackAndHandsOutNothing)
{
    ASSERT_TRUE(load(kRoute));
    VOZUVIStreamReader *in = newReader("r", "in");
    provide(&in->parent);
    ASSERT_TRUE(VOZUVIStreamReader_enable(in));
    QEL_RoutingServiceStreamReaderExt *table = in->adapterReader;
    const QEL_RoutingServiceStreamReaderExt saved = *table;
    struct Case {
        const char *name;
        bool error;        // the take records an error
        bool nullSamples;  // a count without a sample list
    };
    const Case cases[] = {{"error recorded", true, false}, {"count without samples", false, true}};
    // Static, like the variables after it, because the captureless slot functions have to reach
    // them.
    static QEL_RoutingServiceSample s_samples[2] = {const_cast<char *>("x"), const_cast<char *>("y")};
    static QEL_RoutingServiceSampleInfo s_infos[2] = {nullptr, nullptr};
    static const Case *s_case;
    static std::vector<std::string> s_calls;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Tells the shared slot functions which case is running; it points into the cases array,
        // which outlives the loop.
        s_case = &c;
        s_calls.clear();
        table->take = [](void *, QEL_RoutingServiceSample **samples, QEL_RoutingServiceSampleInfo **infos, int *count,
                         QEL_RoutingServiceEnvironment *env) {
            *samples = s_case->nullSamples ? nullptr : s_samples;
            *infos = s_infos;
            *count = 2;
            // The lists and the count are filled in before the error is recorded, so the failed
            // take really does leave something on loan.
            if (s_case->error) {
                QEL_RoutingServiceEnvironment_set_error(env, "take refused");
            }
            s_calls.push_back("take");
        };
        table->return_loan = [](void *, QEL_RoutingServiceSample *samples, QEL_RoutingServiceSampleInfo *infos,
                                int count, QEL_RoutingServiceEnvironment *) {
            // Records which arrays came back by comparing addresses, so a loan returned with null
            // or foreign lists gives a different text.
            s_calls.push_back(std::string("return_loan ") + (samples == s_samples ? "samples " : "null ") +
                              (infos == s_infos ? "infos " : "null ") + std::to_string(count));
        };
        // The caller's variables start with real pointers and a count of 7, so that the null and 0
        // checked below must have been written by the call.
        QEL_RoutingServiceSample *samples = s_samples;
        QEL_RoutingServiceSampleInfo *infos = s_infos;
        int count = 7;
        QEL_RoutingServiceEnvironment_clear_error(&in->parent.environment);
        {
            LogCapture log;
            VOZUVIStreamReader_readOrTakeI(in, &samples, &infos, &count, DDS_BOOLEAN_TRUE, nullptr);
        }
        // In the second case the adapter recorded no error, so it is the engine that has to turn a
        // count without samples into one.
        EXPECT_NE(in->parent.environment.error_kind, QEL_ROUTING_SERVICE_ENVIRONMENT_NO_ERROR);
        EXPECT_EQ(samples, nullptr);
        EXPECT_EQ(infos, nullptr);
        EXPECT_EQ(count, 0);
        // The loan goes back exactly as it was handed out: "return_loan samples infos 2" in the
        // first case and "return_loan null infos 2" in the second.
        const std::string returned =
            std::string("return_loan ") + (c.nullSamples ? "null " : "samples ") + "infos 2";
        // One take followed by one return, both inside the failed call; the test itself returns
        // nothing.
        EXPECT_EQ(s_calls, (std::vector<std::string>{"take", returned}));
        QEL_RoutingServiceEnvironment_clear_error(&in->parent.environment);
    }
    *table = saved;
}

#ifdef STREAM_IO_TEST_WITH_DDS_ADAPTER
// With monitoring on, a port counts the bytes of the samples a DDS input hands out in pass-through
// from their serialized length, and those of dynamic data from their serialized size plus the
// encapsulation header, each rounded up to 8.
TEST_F(StreamIoTest, MonitoredPortsCountPassThroughSamplesByTheirLength)
{
    pooled_ = true;  // the writer only counts, it does not look into the samples
    ASSERT_TRUE(load(kRoute));
    VOZUVIStreamWriter *out = newWriter("r", "out");
    provide(&out->parent);
    ASSERT_TRUE(VOZUVIStreamWriter_enable(out));
    out->parent.monitoringEnabled = DDS_BOOLEAN_TRUE;

    const DDS_Octet bytes[21] = {};
    VESK_SerializedSample longer{}, shorter{};
    // Both samples share one buffer of 21 bytes. Only their lengths differ, and those decide the
    // counts.
    longer.bytes = shorter.bytes = bytes;
    longer.length = 21;
    shorter.length = 8;
    // The mark in front of each reference is what tells it from other samples. The vector must not
    // grow after this, since the sample list holds the addresses of its elements.
    std::vector<VOZUVIDdsSerializedSampleRef> refs = {{VOZUVI_DDS_SERIALIZED_SAMPLE_MARK, &longer},
                                                      {VOZUVI_DDS_SERIALIZED_SAMPLE_MARK, &shorter}};
    DDS_DynamicData *data = DDS_DynamicData_new(structType("A", {{"x", DDS_TK_LONG}}), nullptr);
    ASSERT_NE(data, nullptr);
    // The dynamic data stands between the two references, so a kind decided once from the first
    // sample would give a wrong count.
    QEL_RoutingServiceSample samples[] = {&refs[0], data, &refs[1]};
    EXPECT_EQ(VOZUVIStreamWriter_write(out, samples, nullptr, 3, nullptr), 3);
    EXPECT_EQ(out->parent.sampleCount, 3u);
    const DDS_UnsignedLong dataBytes = (DDS_DynamicData_get_serialized_size(data, DDS_BOOLEAN_FALSE) + 4 + 7) & ~7u;
    // The length 21 rounds up to 24 and 8 stays 8. Pass-through lengths get no extra header:
    // adding 4 would make them 32 and 16.
    EXPECT_EQ(out->parent.byteCount, 24u + dataBytes + 8u);
    out->parent.monitoringEnabled = DDS_BOOLEAN_FALSE;
    DDS_DynamicData_delete(data);
}
#endif

// Checks both directions in which an adapter calls into the engine: data arriving on an input and
// a stream request on an output, each passed up to the route.
TEST_F(StreamIoTest, NotificationsReachTheRoute)
{
    ASSERT_TRUE(load(kRoute));
    VOZUVIStreamReader *in = newReader("r", "in");
    VOZUVIStreamWriter *out = newWriter("r", "out");
    provide(&in->parent);
    provide(&out->parent);
    ASSERT_TRUE(VOZUVIStreamReader_enable(in));
    ASSERT_TRUE(VOZUVIStreamWriter_enable(out));

    // An output stream request travels with the writer and the adapter's status.
    auto *status = reinterpret_cast<const QEL_RoutingServiceOutputStreamRequestStatus *>(&upper_);
    // Called by hand through the listener that the port registered, the way an adapter would do
    // it. The status is just some address that is passed along and compared, not read.
    out->adapterListener.on_output_stream_request(out->adapterWriter, out->adapterListener.listener_data, status);
    EXPECT_EQ(upper_.streamRequests.load(), 1);
    EXPECT_EQ(upper_.lastWriter, out);
    EXPECT_EQ(upper_.lastStatus, status);

    // A route that cannot fire its event is logged; the adapter's thread goes on.
    upper_.fail = true;
    // Started after the route was told to fail, so the two messages below belong to the two
    // notifications that follow.
    LogCapture log;
    // Reaches the enabled input, whose notification is then refused by the route. The call returns
    // normally, as a failure up there is not the publisher's concern.
    vozuvi_test::publish(bus_, "S", "x");
    out->adapterListener.on_output_stream_request(out->adapterWriter, out->adapterListener.listener_data, status);
    EXPECT_TRUE(log.contains("fire DATA_ON_INPUTS event")) << log.dump();
    EXPECT_TRUE(log.contains("fire OUTPUT_STREAM_REQUEST event")) << log.dump();
}

// Delete slots that refuse: the adapter object stays and may still call back.
void refuseReaderDelete(void *, QEL_RoutingServiceStreamReaderExt *, QEL_RoutingServiceEnvironment *env)
{
    // Records an error and deletes nothing, so the loopback reader stays on the bus and goes on
    // receiving samples.
    QEL_RoutingServiceEnvironment_set_error(env, "reader is busy");
}
void refuseWriterDelete(void *, QEL_RoutingServiceStreamWriterExt *, QEL_RoutingServiceEnvironment *env)
{
    QEL_RoutingServiceEnvironment_set_error(env, "writer is busy");
}

// An adapter reader or writer whose deletion fails may still exist and call back: the port is
// disabled and can be enabled again, and once the route deletes the port, the adapter's late calls
// reach neither the freed port nor the route; the connection frees the port after the adapter
// connection is gone.
TEST_F(StreamIoTest, PortsOutliveAnAdapterObjectThatRefusedItsDeletion)
{
    ASSERT_TRUE(load(kRoute));
    VOZUVIStreamReader *in = newReader("r", "in");
    VOZUVIStreamWriter *out = newWriter("r", "out");
    provide(&in->parent);
    provide(&out->parent);
    ASSERT_TRUE(VOZUVIStreamReader_enable(in));
    ASSERT_TRUE(VOZUVIStreamWriter_enable(out));
    // The input is on c1 and the output on c2, so the refusing slots go into two different
    // connection tables.
    QEL_RoutingServiceConnectionExt *inputTable = connection("c1")->adapterConnection;
    QEL_RoutingServiceConnectionExt *outputTable = connection("c2")->adapterConnection;
    // The original slots are kept on their own, because they are put back at different times: the
    // reader's before the input is enabled again, the writer's at the end.
    const auto deleteReaderSlot = inputTable->delete_stream_reader;
    const auto deleteWriterSlot = outputTable->delete_stream_writer;
    inputTable->delete_stream_reader = refuseReaderDelete;
    outputTable->delete_stream_writer = refuseWriterDelete;
    // Copied now, together with the writer pointer below, because the port is deleted before they
    // are used and must not be read by then.
    const QEL_RoutingServiceStreamWriterListenerExt writerListener = out->adapterListener;
    QEL_RoutingServiceStreamWriterExt *refusedWriter = out->adapterWriter;
    {
        LogCapture log;
        // Both disables report the failure, yet the ports count as disabled afterwards; the return
        // value tells of the adapter object, not of the port's state.
        EXPECT_FALSE(VOZUVIStreamReader_disable(in));
        EXPECT_FALSE(VOZUVIStreamWriter_disable(out));
        EXPECT_TRUE(log.contains("reader is busy")) << log.dump();
    }
    EXPECT_FALSE(VOZUVIStreamReader_isEnabled(in));
    EXPECT_FALSE(VOZUVIStreamWriter_isEnabled(out));

    // Enabled again, the input reads through a new adapter reader; the refused one still calls.
    inputTable->delete_stream_reader = deleteReaderSlot;
    ASSERT_TRUE(VOZUVIStreamReader_enable(in));
    // Two readers are reached: the one that refused its deletion and the new one.
    EXPECT_EQ(vozuvi_test::publish(bus_, "S", "one"), 2);
    // The text comes back once, although both adapter readers received it, because the port reads
    // only through its current one.
    EXPECT_EQ(readOrTake(in, true), std::vector<std::string>{"one"});

    // Deleted: late calls of the refused adapter objects reach nobody.
    deleteReader(in);
    deleteWriter(out);
    // Taken after the deletions, so any increase from here on would come from a late call.
    const int dataBefore = upper_.dataAvailable;
    // Only the refused reader is left on the bus. It still receives the sample and calls its
    // listener, which makes this a real late call.
    EXPECT_EQ(vozuvi_test::publish(bus_, "S", "late"), 1);
    auto *status = reinterpret_cast<const QEL_RoutingServiceOutputStreamRequestStatus *>(&upper_);
    // Uses the copied listener data from the time when the port was alive. That the call is
    // harmless depends on the memory behind it being kept by the connection.
    writerListener.on_output_stream_request(refusedWriter, writerListener.listener_data, status);
    EXPECT_EQ(upper_.dataAvailable, dataBefore);
    EXPECT_EQ(upper_.streamRequests, 0);
    // Each connection keeps what its adapter object may still refer to in this list.
    EXPECT_NE(connection("c1")->orphans, nullptr);
    EXPECT_NE(connection("c2")->orphans, nullptr);
    // The writer's deletion refused up to here, including when its port was deleted; the table now
    // gets its own slot back.
    outputTable->delete_stream_writer = deleteWriterSlot;
}

// An update slot for the loopback reader.
std::string g_updated;
// Reports through g_updated the value of property k that reached the adapter, or an empty string
// if the property is missing.
void recordUpdate(void *, const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *)
{
    const char *value = QEL_RoutingServiceProperties_lookup_property(properties, "k");
    g_updated = value != nullptr ? value : "";
}

// The same two updates are applied by different rules: a disabled input only stores them in its
// configuration, while an enabled one refuses a new stream name and needs the adapter to take
// part.
TEST_F(StreamIoTest, UpdatesOfEnabledAndDisabledInputs)
{
    ASSERT_TRUE(load(kRoute));
    VOZUVIStreamReader *in = newReader("r", "in");
    provide(&in->parent);
    VOZUVICfgFileRouteStreamPort *current = portConfig("r", "in");
    // Parses an update of route r around the given input element and returns the configuration of
    // its first input, or null when the parser refuses it.
    auto parse = [&](const std::string &input) -> VOZUVICfgFileRouteStreamPort * {
        QELXMLUTILSObject *update =
            VOZUVICfgFileParser_parseUpdate(parser_, find("rs::dr::s::r"), ("<route name=\"r\">" + input + "</route>").c_str());
        if (update == nullptr) {
            return nullptr;
        }
        // Kept for TearDown: the returned port configuration is part of this element and must
        // outlive the update calls.
        updates_.push_back(update);
        auto *route = static_cast<VOZUVICfgFileAbstractRoute *>(QELXMLUTILSObject_getUserData(update));
        return reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(route));
    };
    const std::string property = "<property><value><element><name>k</name><value>1</value></element></value></property>";
    VOZUVICfgFileRouteStreamPort *renamed =
        parse("<input name=\"in\" connection=\"c1\"><stream_name>Other</stream_name></input>");
    // Names no stream, so unlike the other update it does not ask for a change of the topic.
    VOZUVICfgFileRouteStreamPort *withProperty = parse("<input name=\"in\" connection=\"c1\">" + property + "</input>");
    ASSERT_NE(renamed, nullptr);
    ASSERT_NE(withProperty, nullptr);

    // Disabled: the configuration takes the update.
    DDS_Boolean changed = DDS_BOOLEAN_FALSE;
    // The configuration is changed in place, so current shows the new property without a reader
    // having to be enabled.
    ASSERT_TRUE(VOZUVIStreamReader_updateI(&changed, current, withProperty));
    EXPECT_STREQ(QEL_RoutingServiceProperties_lookup_property(&current->parent.properties, "k"), "1");

    // Enabled: the stream cannot change, the adapter must take updates.
    ASSERT_TRUE(VOZUVIStreamReader_enable(in));
    {
        LogCapture log;
        EXPECT_FALSE(VOZUVIStreamReader_updateI(&changed, current, renamed));
        EXPECT_TRUE(log.contains("changing the topic is not allowed")) << log.dump();
        EXPECT_TRUE(log.contains("input configuration update")) << log.dump();
        // The refused update must leave the configuration as it was; otherwise it would name a
        // stream that the running adapter reader does not read.
        EXPECT_STREQ(current->streamName, "S");
        // This update would be allowed, but the loopback reader has no update slot, so an enabled
        // input cannot pass it on and refuses it.
        EXPECT_FALSE(VOZUVIStreamReader_updateI(&changed, current, withProperty));
        EXPECT_TRUE(log.contains("update not defined")) << log.dump();
    }
    in->adapterReader->update = recordUpdate;
    // Emptied first, so that the "1" below can only come from the update that follows.
    g_updated.clear();
    ASSERT_TRUE(VOZUVIStreamReader_updateI(&changed, current, withProperty));
    EXPECT_EQ(g_updated, "1");
}

}  // namespace
