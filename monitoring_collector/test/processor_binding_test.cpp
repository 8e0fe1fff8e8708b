// The processor binding and the service object with a real engine built from XML: an in-memory
// adapter and a forwarding processor, both written as classes, route samples from one
// connection to the other; the service attaches them again after a stop and deletes each once.
#include <gtest/gtest.h>

#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "collectortest/engine_from_xml.hpp"
#include "qel/routing/RoutingServiceImpl.hpp"
#include "testsupport/testsupport.h"
#include "vesk/cpp2/core.hpp"
#include "vozuvi/service/route_api.h"
#include "vozuvi/serviceLib/routing_service_admin.h"

namespace {

using namespace qel::routing;

// What the adapter and the processor saw, shared with the test thread.
struct Bus {
    // Held around the queues, the written values, the event log, the listener and the route
    // handle, which engine threads and the test thread share. It is not recursive, so event() and
    // the other locking methods must not be called while it is held.
    std::mutex mutex;
    // A list and not a vector, because a sample is lent out by address and a list node keeps its
    // address when it moves to another list.
    std::list<int> pending;        // published on the input stream, not yet taken
    std::list<int> lent;           // taken, not yet returned
    std::vector<int> written;      // what the output wrote
    std::vector<std::string> events;
    // Null while no stream reader exists; publish() then just leaves the value pending.
    adapter::StreamReaderListener *listener = nullptr;
    QEL_RoutingServiceRouteImpl *route = nullptr;  // the route's handle, as its processor saw it
    int readers = 0;
    int writers = 0;
    int adapters_deleted = 0;
    // Counts deleted plug-in objects, not processors; the latter raise and lower processors_alive.
    int processors_deleted = 0;
    int processors_alive = 0;
    bool throw_on_input_enabled = false;
    std::string data_error;        // what on_data_available met, if anything

    void event(const std::string &text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(text);
    }
    bool has_event(const std::string &text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string &e : events) {
            if (e == text) {
                return true;
            }
        }
        return false;
    }
    // Queues a value and notifies the engine. The listener is copied under the lock but called
    // after its release, because the notification may lead to take(), which locks the same mutex
    // and would otherwise block.
    void publish(int value)
    {
        adapter::StreamReaderListener *l = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            pending.push_back(value);
            l = listener;
        }
        if (l != nullptr) {
            l->on_data_available(nullptr, l->listener_data);
        }
    }
    // Returns a copy, so the caller can compare it while the engine goes on writing.
    std::vector<int> written_values()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return written;
    }
};

// Its address is handed out for every sample, with const cast away because the interface wants
// void pointers. The object is const, so nobody may write through those pointers.
const int kInfo = 7;  // every sample's info

// Lends samples by address: take() moves values from pending to lent, and return_loan() removes
// them when the engine has finished with them.
class MemoryReader : public adapter::StreamReader {
public:
    explicit MemoryReader(Bus &bus) : bus_(bus) {}
    void take(std::vector<void *> &samples, std::vector<void *> &infos) override
    {
        std::lock_guard<std::mutex> lock(bus_.mutex);
        while (!bus_.pending.empty()) {
            // splice moves the node without copying, so the address taken on the next line stays
            // valid until the loan is returned.
            bus_.lent.splice(bus_.lent.end(), bus_.pending, bus_.pending.begin());
            samples.push_back(&bus_.lent.back());
            infos.push_back(const_cast<int *>(&kInfo));
        }
    }
    // Reading consumes here: it forwards to take(), so a value that was read is no longer pending.
    // The overloads with a selector ignore it and do the same.
    void read(std::vector<void *> &samples, std::vector<void *> &infos) override { take(samples, infos); }
    void take(std::vector<void *> &s, std::vector<void *> &i, const adapter::SelectorState &) override { take(s, i); }
    void read(std::vector<void *> &s, std::vector<void *> &i, const adapter::SelectorState &) override { take(s, i); }
    void return_loan(std::vector<void *> &samples, std::vector<void *> &) override
    {
        std::lock_guard<std::mutex> lock(bus_.mutex);
        // Removes as many nodes as were returned, oldest first, without comparing addresses. That
        // relies on loans coming back in the order they were taken; with three lent and three
        // returned the list ends up empty.
        for (size_t n = 0; n < samples.size() && !bus_.lent.empty(); ++n) {
            bus_.lent.pop_front();
        }
    }
    void *create_content_query(void *, const dds::topic::TFilter &) override { return nullptr; }
    void delete_content_query(void *) override {}

private:
    Bus &bus_;
};

class MemoryWriter : public adapter::StreamWriter {
public:
    explicit MemoryWriter(Bus &bus) : bus_(bus) {}
    int write(const std::vector<const void *> &samples, const std::vector<const void *> &) override
    {
        std::lock_guard<std::mutex> lock(bus_.mutex);
        for (const void *sample : samples) {
            // Stores the value and not the pointer, since the sample is on loan from the reader
            // and its node goes away when the loan is returned.
            bus_.written.push_back(*static_cast<const int *>(sample));
        }
        return static_cast<int>(samples.size());
    }

private:
    Bus &bus_;
};

class MemoryConnection : public adapter::Connection {
public:
    explicit MemoryConnection(Bus &bus) : bus_(bus) {}
    // Keeps the listener for publish(). There is one slot, so a second reader would replace the
    // first one's listener; route_ready() accepts exactly one reader.
    adapter::StreamReader *create_stream_reader(adapter::Session *, const StreamInfo &, const PropertySet &,
                                                adapter::StreamReaderListener *listener) override
    {
        std::lock_guard<std::mutex> lock(bus_.mutex);
        bus_.listener = listener;
        ++bus_.readers;
        return new MemoryReader(bus_);
    }
    void delete_stream_reader(adapter::StreamReader *reader) override
    {
        std::lock_guard<std::mutex> lock(bus_.mutex);
        // Cleared under the lock and before the reader is deleted, so a later publish() finds no
        // listener and merely queues its value.
        bus_.listener = nullptr;
        --bus_.readers;
        delete reader;
    }
    adapter::StreamWriter *create_stream_writer(adapter::Session *, const StreamInfo &, const PropertySet &) override
    {
        std::lock_guard<std::mutex> lock(bus_.mutex);
        ++bus_.writers;
        return new MemoryWriter(bus_);
    }
    void delete_stream_writer(adapter::StreamWriter *writer) override
    {
        std::lock_guard<std::mutex> lock(bus_.mutex);
        --bus_.writers;
        delete writer;
    }

private:
    Bus &bus_;
};

class MemoryAdapter : public adapter::AdapterPlugin {
public:
    explicit MemoryAdapter(Bus &bus) : bus_(bus) {}
    // The count lets a test tell when, and how often, the owner of the plug-in deletes it.
    ~MemoryAdapter() override { ++bus_.adapters_deleted; }
    // The two listeners offered at connection level are not used; data notifications go through
    // the one given to create_stream_reader().
    adapter::Connection *create_connection(adapter::StreamReaderListener *, adapter::StreamReaderListener *,
                                           const PropertySet &) override
    {
        return new MemoryConnection(bus_);
    }
    void delete_connection(adapter::Connection *connection) override { delete connection; }

private:
    Bus &bus_;
};

// Writes every sample of input 0, with its info, to every output.
class ForwardingProcessor : public processor::Processor {
public:
    explicit ForwardingProcessor(Bus &bus) : bus_(bus) {}
    void on_input_enabled(processor::Route &, processor::Input &input) override
    {
        // Throws before the event is logged, so a refused input leaves no "input enabled" entry.
        if (bus_.throw_on_input_enabled) {
            throw std::runtime_error("input refused");
        }
        bus_.event("input enabled " + input.name() + " " + input.stream_info().stream_name());
    }
    void on_input_disabled(processor::Route &, processor::Input &input) override
    {
        bus_.event("input disabled " + input.name());
    }
    void on_output_enabled(processor::Route &, processor::Output &output) override
    {
        bus_.event("output enabled " + output.name());
    }
    void on_start(processor::Route &route) override
    {
        {
            // The lock ends with this inner block because event() below takes the same mutex.
            std::lock_guard<std::mutex> lock(bus_.mutex);
            bus_.route = route.native();
        }
        bus_.event("start " + route.name());
    }
    void on_periodic_action(processor::Route &) override { bus_.event("periodic"); }
    void on_data_available(processor::Route &route) override
    {
        bus_.event("data");
        try {
            // Sample and info are both int, matching what MemoryReader points its void pointers
            // at. Another type here would reinterpret that memory.
            processor::TypedInput<int, int> input(route.input(0));
            // The taken samples are a loan that lives as long as this object, so writing to the
            // outputs has to happen inside this scope.
            auto samples = input.take();
            for (const auto &sample : samples) {
                for (processor::Output &output : route.outputs()) {
                    output.write(sample);
                }
            }
        } catch (const std::exception &e) {
            std::lock_guard<std::mutex> lock(bus_.mutex);
            bus_.data_error = e.what();
            // Passes the same exception on after noting its text, so the caller still sees the
            // failure.
            throw;
        }
    }

private:
    Bus &bus_;
};

class ForwardingPlugin : public processor::ProcessorPlugin {
public:
    explicit ForwardingPlugin(Bus &bus) : bus_(bus) {}
    ~ForwardingPlugin() override { ++bus_.processors_deleted; }
    // Each processor created must come back through delete_processor(), which brings
    // processors_alive down again; the tests expect 0 after a stop.
    processor::Processor *create_processor(processor::Route &, const PropertySet &) override
    {
        ++bus_.processors_alive;
        return new ForwardingProcessor(bus_);
    }
    void delete_processor(processor::Route &, processor::Processor *p) override
    {
        --bus_.processors_alive;
        delete p;
    }

private:
    Bus &bus_;
};

// Builds one route with an input on connection "in" and an output on connection "out", both served
// by the plug-in named "memory". The plug-in names must equal those used in make_service(), and
// the element names make up the path svc::dr::s::r that the tests look for.
std::string route_config()
{
    const std::string types = "<types><struct name=\"A\"><member name=\"x\" type=\"int32\"/></struct></types>";
    auto connection = [](const std::string &name) {
        return "<connection name=\"" + name + "\" plugin_name=\"memory\"><register_type name=\"A\" type_ref=\"A\"/></connection>";
    };
    // The port takes the name of its connection, which is why the events read "input enabled in S"
    // and "output enabled out".
    auto port = [](const std::string &tag, const std::string &connection) {
        return "<" + tag + " name=\"" + connection + "\" connection=\"" + connection + "\"><stream_name>S</stream_name>"
               "<registered_type_name>A</registered_type_name><creation_mode>IMMEDIATE</creation_mode></" + tag + ">";
    };
    return "<dds>" + types + "<routing_service name=\"svc\"><domain_route name=\"dr\">" + connection("in") +
           connection("out") + "<session name=\"s\"><route name=\"r\"><processor plugin_name=\"forward\"/>" +
           port("input", "in") + port("output", "out") + "</route></session></domain_route></routing_service></dds>";
}

class ProcessorBinding : public ::testing::Test {
protected:
    // Attaches both plug-ins before the service is started and hands their ownership over, so the
    // tests do not delete them. They refer to bus, a fixture member, which outlives a service held
    // in a test's local variable.
    std::unique_ptr<RoutingServiceImpl> make_service()
    {
        auto service = std::make_unique<RoutingServiceImpl>(collectortest::engine_from_xml(route_config()));
        service->attach_adapter_plugin(new MemoryAdapter(bus), "memory");
        service->attach_processor_plugin(new ForwardingPlugin(bus), "forward");
        return service;
    }
    // Waits for one reader, one writer and a listener together. After that a published value is
    // notified at once instead of just queued.
    bool route_ready()
    {
        return testsupport::wait_until([&] {
            std::lock_guard<std::mutex> lock(bus.mutex);
            return bus.readers == 1 && bus.writers == 1 && bus.listener != nullptr;
        });
    }
    bool written_reaches(size_t n)
    {
        // Tests for at least n values, so the callers compare the exact contents afterwards to
        // catch extra ones.
        return testsupport::wait_until([&] { return bus.written_values().size() >= n; });
    }

    Bus bus;
};

TEST_F(ProcessorBinding, SamplesGoThroughTheClassProcessorAndSurviveStopAndStart)
{
    auto service = make_service();
    ASSERT_TRUE(service->start());
    ASSERT_TRUE(route_ready());
    // The reader and the writer can exist before the processor is told about them, so this event
    // needs its own wait. The two checks after it do not wait: those events must have come
    // earlier.
    EXPECT_TRUE(testsupport::wait_until([&] { return bus.has_event("output enabled out"); }));
    EXPECT_TRUE(bus.has_event("input enabled in S"));
    EXPECT_TRUE(bus.has_event("start svc::dr::s::r")) << testing::PrintToString(bus.events);
    for (int value : {1, 2, 3}) {
        bus.publish(value);
    }
    ASSERT_TRUE(written_reaches(3));
    EXPECT_EQ(bus.written_values(), (std::vector<int>{1, 2, 3}));

    // Attaching is refused while the engine runs; the plug-in stays the caller's.
    auto late = std::make_unique<MemoryAdapter>(bus);
    try {
        service->attach_adapter_plugin(late.get(), "late");
        ADD_FAILURE() << "attach while started succeeded";
    } catch (const dds::core::Error &e) {
        EXPECT_STREQ(e.what(), "failed to attach native adapter");
    }
    // Deletes the refused plug-in from the test's side. The count of 1 is this object alone; the
    // attached adapter is still alive.
    late.reset();
    EXPECT_EQ(bus.adapters_deleted, 1);

    // The engine forgets its plug-ins on a stop; the service attaches them again.
    ASSERT_TRUE(service->stop());
    ASSERT_TRUE(service->start());
    ASSERT_TRUE(route_ready());
    // Reaches the output through the reader and listener created by the second start, since the
    // first ones went with the stop.
    bus.publish(4);
    ASSERT_TRUE(written_reaches(4));
    EXPECT_EQ(bus.written_values(), (std::vector<int>{1, 2, 3, 4}));
    ASSERT_TRUE(service->stop());
    // A stop ends the processors but not the plug-ins: the adapter count is still the 1 from the
    // refused object, and no processor plug-in has been deleted.
    EXPECT_EQ(bus.processors_alive, 0);
    EXPECT_EQ(bus.adapters_deleted, 1);
    EXPECT_EQ(bus.processors_deleted, 0);
    {
        std::lock_guard<std::mutex> lock(bus.mutex);
        EXPECT_TRUE(bus.lent.empty()) << "every loan went back";
    }
    service.reset();
    // The attached adapter adds one to the refused one, giving 2. The processor plug-in was put
    // into the engine twice and is still deleted once.
    EXPECT_EQ(bus.adapters_deleted, 2);
    EXPECT_EQ(bus.processors_deleted, 1);
}

TEST_F(ProcessorBinding, AnInputWhoseEnablingThrowsHasNoViewAndItsDisablingSkipsTheProcessor)
{
    // Has to be set before the start, because the input is enabled while the route comes up.
    bus.throw_on_input_enabled = true;
    auto service = make_service();
    ASSERT_TRUE(service->start());
    // The output is still enabled after the input was refused, so the exception does not stop the
    // rest of the route.
    EXPECT_TRUE(testsupport::wait_until([&] { return bus.has_event("output enabled out"); }));
    bus.publish(1);
    ASSERT_TRUE(service->stop());
    // The processor was not told of a successful enabling and so must not hear of a disabling.
    // Checking after the stop leaves no later event that could still break the expectation.
    EXPECT_FALSE(bus.has_event("input disabled in")) << testing::PrintToString(bus.events);
    EXPECT_TRUE(bus.written_values().empty());
    EXPECT_EQ(bus.processors_alive, 0);
}

// Route events made up by hand, given to the processor the engine made for the route: each kind
// reaches its operation, the others (output stream requests, wake-ups, none, out of range) call
// nothing. The samples taken for the data event are dropped unreturned, and the loan goes back.
TEST_F(ProcessorBinding, MadeUpRouteEventsReachTheirOperationsOnly)
{
    auto service = make_service();
    ASSERT_TRUE(service->start());
    ASSERT_TRUE(route_ready());
    // An event arriving late from the start-up would land in the log that the loop below compares
    // as a whole.
    ASSERT_TRUE(testsupport::wait_until([&] { return bus.has_event("output enabled out"); }));
    // The lookup path starts at the domain route, while the name the processor reports also has
    // the service name in front.
    QEL_RoutingServiceProcessor *processor = QEL_RoutingService_lookup_processor(service->native(), "dr::s::r");
    ASSERT_NE(processor, nullptr);
    QEL_RoutingServiceRouteImpl *route = nullptr;
    {
        // on_start() stores the handle under this mutex on the engine's side, so it is read under
        // it as well.
        std::lock_guard<std::mutex> lock(bus.mutex);
        route = bus.route;
    }
    ASSERT_NE(route, nullptr);
    struct Case {
        int kind;
        std::vector<std::string> events;  // what the processor reports
    };
    const Case cases[] = {
        {QEL_ROUTING_SERVICE_ROUTE_EVENT_DATA_ON_INPUTS, {"data"}},
        {QEL_ROUTING_SERVICE_ROUTE_EVENT_PERIODIC_ACTION, {"periodic"}},
        {QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_STREAM_REQUEST, {}},
        {QEL_ROUTING_SERVICE_ROUTE_EVENT_WAKEUP, {}},
        {QEL_ROUTING_SERVICE_ROUTE_EVENT_NONE, {}},
        {QEL_ROUTING_SERVICE_ROUTE_EVENT_INVALID, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        {
            std::lock_guard<std::mutex> lock(bus.mutex);
            bus.events.clear();
            bus.written.clear();
            // The value is the event kind itself, so what arrives on the output identifies the
            // case. Pushing it directly, without publish(), keeps the engine from taking it on its
            // own.
            bus.pending.push_back(c.kind);  // waiting on the input, no notification
        }
        QEL_RoutingServiceRouteEventImpl event{static_cast<QEL_RoutingServiceRouteEventKind>(c.kind), route, nullptr,
                                               nullptr};
        QEL_RoutingServiceEnvironment env{};
        // Runs the operation on the test thread. The lock above has been released by then, as the
        // processor's methods take it themselves. The environment starts zeroed, so a nonzero
        // error_kind must come from this call.
        processor->on_route_event(processor->user_object, &event, &env);
        EXPECT_EQ(env.error_kind, 0) << env.error_message;
        std::lock_guard<std::mutex> lock(bus.mutex);
        EXPECT_EQ(bus.events, c.events);
        const bool took = !c.events.empty() && c.events[0] == "data";
        // The waiting value is written for the data event alone; the other kinds leave the output
        // untouched.
        EXPECT_EQ(bus.written, took ? std::vector<int>{QEL_ROUTING_SERVICE_ROUTE_EVENT_DATA_ON_INPUTS} : std::vector<int>{});
        EXPECT_TRUE(bus.lent.empty()) << "the dropped loan went back";
        // The data event has already emptied the queue through take(). For the other kinds the
        // value is still waiting and is removed, so it does not stay behind on the input.
        if (!took) bus.pending.clear();
    }
    ASSERT_TRUE(service->stop());
}

// Builds the C table for a plug-in directly, without an engine, and checks its header fields and
// that deleting through the table reaches the C++ object.
TEST(ProcessorPluginTable, HeaderAndDefaultVersion)
{
    Bus bus;
    auto *plugin = new ForwardingPlugin(bus);
    QEL_RoutingServiceProcessorPlugin *table = processor::detail::make_processor_plugin_table(plugin);
    EXPECT_EQ(table->init_number, 8765432);
    EXPECT_EQ(table->built_with_version.major, 7);
    EXPECT_EQ(table->built_with_version.minor, 7);
    EXPECT_EQ(table->plugin_version.major, 0);
    // The table's functions get back to the C++ plug-in through this pointer, so it must be the
    // very object passed in.
    EXPECT_EQ(table->user_object, plugin);
    // Deletes the plug-in, which the count on the next line confirms; neither the plug-in nor the
    // table is used afterwards.
    table->delete_plugin(table, nullptr);
    EXPECT_EQ(bus.processors_deleted, 1);
}

}  // namespace
