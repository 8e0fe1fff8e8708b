// The adapter class binding seen from the engine's side: a small plug-in written as classes is
// driven through the function tables, as the routing engine drives it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/adapter/AdapterPlugin.hpp"
#include "vesk/cpp2/core.hpp"

namespace {

using namespace qel::routing;
using namespace qel::routing::adapter;

// The one %s takes the word given at the throw site, such as "reader", and the exception test
// looks for that word in the environment's message.
const QELLogMessageTemplate TEST_FAILURE_s = {0x01010001, "test failure: %s"};

// What the fake reader hands out on its next take, and what the fake objects were asked.
struct Script {
    // Takes copy these two lists and do not use them up, so they stay in force until a test
    // changes them. They hold addresses of test locals, and their lengths may differ on purpose to
    // provoke the mismatch error.
    std::vector<void *> samples;
    std::vector<void *> infos;
    bool throw_fatal_on_create_reader = false;
    bool throw_fatal_on_delete_query = false;
    bool return_null_connection = false;
    // The fakes raise these counters and the tests read them, which shows that a call on the
    // function table reached the class method behind it.
    int returned_loans = 0;
    int deleted_readers = 0;
    int deleted_connections = 0;
    std::string seen_stream_name;
    PropertySet seen_properties;
    std::vector<const void *> written;
};

class FakeReader : public StreamReader {
public:
    explicit FakeReader(Script &script) : script_(script) {}
    void take(std::vector<void *> &samples, std::vector<void *> &infos) override
    {
        // Appending copies the scripted pointers and leaves the script untouched, so two takes in
        // a row hand out the same samples. That is how a test gets two equal loans that differ
        // only in their holder.
        samples.insert(samples.end(), script_.samples.begin(), script_.samples.end());
        infos.insert(infos.end(), script_.infos.begin(), script_.infos.end());
    }
    void read(std::vector<void *> &samples, std::vector<void *> &infos) override { take(samples, infos); }
    // The selector overloads add nothing to the vectors; these tests take only without a selector.
    void take(std::vector<void *> &, std::vector<void *> &, const SelectorState &) override {}
    void read(std::vector<void *> &, std::vector<void *> &, const SelectorState &) override {}
    // The samples are locals of the test, so a returned loan is counted and nothing is freed.
    void return_loan(std::vector<void *> &, std::vector<void *> &) override { ++script_.returned_loans; }
    void *create_content_query(void *, const dds::topic::TFilter &) override { return nullptr; }
    void delete_content_query(void *) override
    {
        // The throw comes from a method without a result, so the error can reach the engine's side
        // only through the environment record.
        if (script_.throw_fatal_on_delete_query) {
            throw qel::rodidave::FatalServiceException("delete_content_query", TEST_FAILURE_s, "query");
        }
    }

private:
    Script &script_;
};

class FakeWriter : public StreamWriter {
public:
    explicit FakeWriter(Script &script) : script_(script) {}
    int write(const std::vector<const void *> &samples, const std::vector<const void *> &) override
    {
        // Pointers are stored, not the data behind them, so a test can compare addresses to prove
        // that the samples passed through unchanged.
        script_.written.insert(script_.written.end(), samples.begin(), samples.end());
        // This count is what the table's write function returns to its caller: 2 for two samples.
        return static_cast<int>(samples.size());
    }

private:
    Script &script_;
};

class FakeConnection : public Connection {
public:
    explicit FakeConnection(Script &script) : script_(script) {}
    StreamWriter *create_stream_writer(Session *, const StreamInfo &, const PropertySet &) override
    {
        // The writer is a plain new object whose counterpart is delete_stream_writer below;
        // whoever asks for one must hand it back there.
        return new FakeWriter(script_);
    }
    void delete_stream_writer(StreamWriter *writer) override { delete writer; }
    StreamReader *create_stream_reader(Session *session, const StreamInfo &info, const PropertySet &,
                                       StreamReaderListener *) override
    {
        EXPECT_EQ(session, nullptr);  // the default create_session makes none
        // The name is noted before the scripted throw, so it is recorded even when the creation
        // fails.
        script_.seen_stream_name = info.stream_name();
        if (script_.throw_fatal_on_create_reader) {
            throw qel::rodidave::FatalServiceException("create_stream_reader", TEST_FAILURE_s, "reader");
        }
        return new FakeReader(script_);
    }
    void delete_stream_reader(StreamReader *reader) override
    {
        // Counting comes before the delete, and the count lives in the script, so it outlasts the
        // reader.
        ++script_.deleted_readers;
        delete reader;
    }

private:
    Script &script_;
};

class FakePlugin : public AdapterPlugin {
public:
    explicit FakePlugin(Script &script) : script_(script) {}
    Connection *create_connection(StreamReaderListener *, StreamReaderListener *, const PropertySet &properties) override
    {
        // The properties are overwritten on each call and before the null decision, so the script
        // shows those of the latest attempt, including one that yields no connection.
        script_.seen_properties = properties;
        return script_.return_null_connection ? nullptr : new FakeConnection(script_);
    }
    void delete_connection(Connection *connection) override
    {
        ++script_.deleted_connections;
        delete connection;
    }

private:
    Script &script_;
};

// An adapter table over a FakePlugin, one connection and one stream reader, with a fresh
// environment record per call.
class AdapterBinding : public ::testing::Test {
protected:
    // Everything goes through the C tables from here on: the fixture keeps no pointer to the
    // plug-in object, only the table made over it.
    void SetUp() override
    {
        table_ = detail::make_adapter_plugin_table(new FakePlugin(script_));
        // The null before env() stands where the property test passes its property struct, so this
        // connection is created without properties.
        connection_ = table_->create_connection(table_->user_object, "app", "group", nullptr, nullptr, nullptr, 0,
                                                nullptr, env());
        ASSERT_NE(connection_, nullptr);
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of creation, because each object is deleted through
        // the table of the one that made it: the reader needs the connection, and the connection
        // needs the plug-in table. Not every test makes a reader, hence the check.
        if (reader_ != nullptr) {
            connection_->delete_stream_reader(connection_->user_object, reader_, env());
        }
        table_->delete_connection(table_->user_object, connection_, env());
        table_->delete_plugin(table_, env());
    }
    // Each use wipes the record, so an error left by an earlier call cannot be mistaken for one of
    // the current call. It also means env_ must be checked before the next table call, since even
    // give_back() clears it.
    QEL_RoutingServiceEnvironment *env()
    {
        std::memset(&env_, 0, sizeof env_);
        return &env_;
    }
    QEL_RoutingServiceStreamReaderExt *make_reader(const char *stream)
    {
        // Only the stream and type names are filled in; the other members stay zero. The casts are
        // needed because the C struct holds non-const char pointers. The caller stores the result
        // in reader_ so that TearDown deletes it.
        QEL_RoutingServiceStreamInfo info{};
        info.stream_name = const_cast<char *>(stream);
        info.type_info.type_name = const_cast<char *>("T");
        return connection_->create_stream_reader(connection_->user_object, nullptr, &info, nullptr, nullptr, env());
    }
    struct Loan {
        QEL_RoutingServiceSample *samples = nullptr;
        QEL_RoutingServiceSampleInfo *infos = nullptr;
        // Starting at -1 tells a take that never wrote the count from one that reported 0 samples.
        int count = -1;
    };
    Loan take()
    {
        Loan loan;
        reader_->take(reader_->user_object, &loan.samples, &loan.infos, &loan.count, env());
        return loan;
    }
    // The loan goes back with the same arrays and count that take() delivered, since the holder is
    // found behind the last sample of the array.
    void give_back(const Loan &loan) { reader_->return_loan(reader_->user_object, loan.samples, loan.infos, loan.count, env()); }

    // The fakes keep references to this object, so it must outlive them; TearDown deletes them
    // while the fixture's members still exist.
    Script script_;
    QEL_RoutingServiceAdapterPluginExt *table_ = nullptr;
    QEL_RoutingServiceConnectionExt *connection_ = nullptr;
    QEL_RoutingServiceStreamReaderExt *reader_ = nullptr;
    QEL_RoutingServiceEnvironment env_{};
};

TEST_F(AdapterBinding, TableCarriesInitNumberInterfaceVersionAndDefaultPluginVersion)
{
    EXPECT_EQ(table_->init_number, 8283884);
    EXPECT_EQ(table_->built_with_version.major, 7);
    EXPECT_EQ(table_->built_with_version.minor, 7);
    // FakePlugin overrides nothing about its version, so these zeros are the default of the
    // adapter class.
    EXPECT_EQ(table_->plugin_version.major, 0);
    EXPECT_EQ(table_->plugin_version.release, 0);
}

TEST_F(AdapterBinding, LoansCarryTheirHolderAndComeBackInEitherOrder)
{
    reader_ = make_reader("S");
    ASSERT_NE(reader_, nullptr);
    EXPECT_EQ(script_.seen_stream_name, "S");

    // An empty take: count 0, a sample array whose element 0 is the holder, no info array.
    const Loan empty = take();
    EXPECT_EQ(empty.count, 0);
    ASSERT_NE(empty.samples, nullptr);
    EXPECT_NE(empty.samples[0], nullptr);
    EXPECT_EQ(empty.infos, nullptr);
    give_back(empty);

    int a = 1, b = 2, ia = 3, ib = 4;
    script_.samples = {&a, &b};
    script_.infos = {&ia, &ib};
    // Neither loan is returned before the other is taken, so two holders are needed. Each array is
    // one element longer than its count: with two samples the holder sits at index 2, with none at
    // index 0.
    const Loan first = take();
    const Loan second = take();
    ASSERT_EQ(first.count, 2);
    ASSERT_EQ(second.count, 2);
    EXPECT_EQ(first.samples[0], &a);
    EXPECT_EQ(first.samples[1], &b);
    EXPECT_EQ(first.infos[1], &ib);
    EXPECT_NE(first.samples[2], second.samples[2]);  // two holders out at once
    // The pointer is saved now because the loan must not be read once it has been given back.
    void *last_returned = first.samples[2];
    give_back(second);
    give_back(first);
    // The three returns are the empty loan, then second, then first, so an empty loan also reaches
    // the plug-in's return_loan.
    EXPECT_EQ(script_.returned_loans, 3);
    const Loan again = take();
    // The pool hands out the holder that came back last. Since first was returned after second,
    // its holder is the one reused here.
    EXPECT_EQ(again.samples[2], last_returned);
    give_back(again);

    // Samples without infos: a null info array.
    script_.infos.clear();
    const Loan bare = take();
    EXPECT_EQ(bare.count, 2);
    EXPECT_EQ(bare.infos, nullptr);
    give_back(bare);
}

TEST_F(AdapterBinding, InfoCountDifferentFromSampleCountIsAnError)
{
    reader_ = make_reader("S");
    int a = 1, ia = 3;
    // Two samples against one info is an error, whereas two samples with no infos at all is
    // allowed, as the previous test shows.
    script_.samples = {&a, &a};
    script_.infos = {&ia};
    const Loan loan = take();
    // The failed take reports no samples, and the test returns no loan for it.
    EXPECT_EQ(loan.count, 0);
    EXPECT_EQ(env_.error_kind, 1);
    EXPECT_STREQ(QEL_RoutingServiceEnvironment_get_error_message(&env_), "sample and info sequences length mismatch");
    // The holder went back to the pool: the next take still works.
    script_.infos = {&ia, &ia};
    const Loan good = take();
    EXPECT_EQ(good.count, 2);
    give_back(good);
}

TEST_F(AdapterBinding, ExceptionsBecomeEnvironmentErrorsOfTheirKind)
{
    script_.throw_fatal_on_create_reader = true;
    // The result is null, so there is nothing to keep for TearDown.
    EXPECT_EQ(make_reader("S"), nullptr);
    EXPECT_EQ(env_.error_kind, 2);
    EXPECT_NE(std::string(QEL_RoutingServiceEnvironment_get_error_message(&env_)).find("reader"), std::string::npos);

    script_.throw_fatal_on_create_reader = false;
    reader_ = make_reader("S");
    script_.throw_fatal_on_delete_query = true;
    reader_->delete_content_query(reader_->user_object, nullptr, env());
    // The same exception type gives kind 2 when creating a reader and kind 1 here, so the kind
    // depends on the failing operation as well as on the exception.
    EXPECT_EQ(env_.error_kind, 1);

    script_.return_null_connection = true;
    // The connection from SetUp was made before the flag was set and stays valid; only this second
    // creation gets null from the plug-in, which the binding turns into an error.
    EXPECT_EQ(table_->create_connection(table_->user_object, "app", "group", nullptr, nullptr, nullptr, 0, nullptr,
                                        env()),
              nullptr);
    EXPECT_STREQ(QEL_RoutingServiceEnvironment_get_error_message(&env_), "invalid return of NULL");
}

TEST_F(AdapterBinding, PropertiesArriveWithTheLastValueOfARepeatedName)
{
    // The name p comes twice, first with 1 and then with 2; the set that reaches the plug-in has
    // two entries, p with 2 and q with x.
    QEL_RoutingServiceNameValue pairs[] = {{const_cast<char *>("p"), const_cast<char *>("1")},
                                           {const_cast<char *>("q"), const_cast<char *>("x")},
                                           {const_cast<char *>("p"), const_cast<char *>("2")}};
    QEL_RoutingServiceProperties properties{pairs, 3, DDS_BOOLEAN_FALSE};
    auto *other = table_->create_connection(table_->user_object, "app", "group", nullptr, nullptr, nullptr, 0,
                                            &properties, env());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(script_.seen_properties, (PropertySet{{"p", "2"}, {"q", "x"}}));
    // TearDown knows only connection_, so this second connection has to be deleted here.
    table_->delete_connection(table_->user_object, other, env());
}

TEST_F(AdapterBinding, DefaultSessionAndDiscoveryTablesWorkAndWritesPassThrough)
{
    // FakeConnection does not override create_session, whose default makes no session object. The
    // table still returns a non-null handle, so null remains a sign of failure.
    auto *session = connection_->create_session(connection_->user_object, nullptr, env());
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(env_.error_kind, 0);
    for (auto *discovery : {connection_->get_input_stream_discovery_reader(connection_->user_object, env()),
                            connection_->get_output_stream_discovery_reader(connection_->user_object, env())}) {
        ASSERT_NE(discovery, nullptr);
        QEL_RoutingServiceSample *samples = nullptr;
        QEL_RoutingServiceSampleInfo *infos = nullptr;
        int count = -1;
        discovery->take(discovery->user_object, &samples, &infos, &count, env());
        EXPECT_EQ(count, 0);
        // An empty take is returned like a full one, because its sample array may still carry a
        // holder.
        discovery->return_loan(discovery->user_object, samples, infos, count, env());
    }
    QEL_RoutingServiceStreamInfo info{};
    info.stream_name = const_cast<char *>("W");
    auto *writer = connection_->create_stream_writer(connection_->user_object, session, &info, nullptr, nullptr, env());
    ASSERT_NE(writer, nullptr);
    int a = 1, b = 2;
    QEL_RoutingServiceSample samples[] = {&a, &b};
    // The null info array is accepted for a write, and the result is the count from FakeWriter.
    EXPECT_EQ(writer->write(writer->user_object, samples, nullptr, 2, env()), 2);
    EXPECT_EQ(script_.written, (std::vector<const void *>{&a, &b}));
    // The writer goes before the session it was created with, and both go here because TearDown
    // handles neither.
    connection_->delete_stream_writer(connection_->user_object, writer, env());
    connection_->delete_session(connection_->user_object, session, env());
}

}  // namespace
