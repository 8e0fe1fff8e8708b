// Adapters of the older plug-in interface behind the current tables: wrapping and its refusals,
// release of the older plug-in exactly once, connections and the objects they make, forwarding
// with the older handles, and the substitute listeners.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "testsupport/routing/test_plugins.h"
#include "testsupport/testsupport.h"
#include "vozuvi/legacy/legacy_adapter.h"
#include "vozuvi/service/service.h"

namespace {

using engine_test::LogCapture;
using engine_test::Property;

// An adapter of the older interface. Its handles are addresses inside the record, so a test can
// tell which handle an operation received; every call is recorded as "<slot>:<handle>".
struct OlderAdapter {
    // The slots are filled with lambdas that capture nothing, because they must convert to plain
    // function pointers. They find the record through g_current. Tests clear or replace slots here
    // to play a plug-in that lacks or fails an operation.
    QEL_RoutingServiceLegacyAdapterPlugin table{};
    // Kept in call order, so a test can compare the whole sequence. Tests clear it after the setup
    // calls to compare just the part that follows.
    std::vector<std::string> calls;
    // Counted apart from calls, because the delete slot writes no entry there and tests clear that
    // list.
    int deletes = 0;
    bool failDelete = false;      // the delete slot reports an error
    bool errorWithObject = false; // creating operations return an object and report an error
    // Creating operations return null and report no error. made() looks at this flag first, so it
    // wins when errorWithObject is set too.
    bool nullWithoutError = false;
    // The values of these members mean nothing; their addresses serve as the handles. Distinct
    // members have distinct addresses, which is what lets name() turn a handle back into a word.
    char connection = 0, session = 0, reader = 0, writer = 0, inputDiscovery = 0, outputDiscovery = 0;
    // Listener pointers as the create slots received them, null when none was passed. Tests call
    // through them to play the older plug-in announcing data. The pointer is stored and not the
    // record, so it may be used only while the object it was passed for still exists.
    const QEL_RoutingServiceStreamReaderListener *outputListener = nullptr;
    const QEL_RoutingServiceStreamReaderListener *inputListener = nullptr;
    const QEL_RoutingServiceStreamReaderListener *readerListener = nullptr;
    // Kept separately because the entry for create_stream_reader names just the connection handle.
    // It shows whether the wrapper passed on the older session handle or its own session table.
    void *sessionGivenToReader = nullptr;

    // The argument is ignored and the current record is returned, so one record at a time can
    // receive calls.
    static OlderAdapter *of(QEL_RoutingServiceLegacyAdapterPlugin *) { return g_current; }
    // The handles point into an OlderAdapter; find it back from any of them.
    static OlderAdapter *g_current;

    // Compares addresses without reading through them, so a foreign pointer does no harm. A
    // wrapper table passed where an older handle belongs comes out as "unknown", and the
    // comparison of calls then fails with a readable entry.
    std::string name(const void *handle) const
    {
        if (handle == &connection) return "connection";
        if (handle == &session) return "session";
        if (handle == &reader) return "reader";
        if (handle == &writer) return "writer";
        if (handle == &inputDiscovery) return "input_discovery";
        if (handle == &outputDiscovery) return "output_discovery";
        if (handle == nullptr) return "null";
        return "unknown";
    }
    // With the slot "take" and the address of reader, the entry is "take:reader".
    void record(const char *slot, const void *handle) { calls.push_back(std::string(slot) + ":" + name(handle)); }

    // Result of a creating operation: the object, an object with an error, or null.
    void *made(void *object, QEL_RoutingServiceEnvironment *env)
    {
        // Tested before the error flag, so this path leaves env untouched.
        if (nullWithoutError) {
            return nullptr;
        }
        // The object is still returned below. This is the awkward case for the wrapper: it holds a
        // live older object and an error at the same time, and has to give the object back.
        if (errorWithObject) {
            QEL_RoutingServiceEnvironment_set_error(env, "older create failed");
        }
        return object;
    }

    OlderAdapter()
    {
        // The record constructed last receives the calls. A test that builds its own record while
        // the fixture holds another one therefore takes over from it.
        g_current = this;
        table.init_number = QEL_ROUTING_SERVICE_LEGACY_ADAPTER_PLUGIN_INIT_NUMBER;
        // The four numbers within each version differ, so a wrapper that mixed up the fields would
        // be noticed: here major is 6 and revision 3, while plugin_version has minor 2 and
        // revision 4.
        table.built_with_version = {6, 1, 2, 3};
        table.plugin_version = {1, 2, 3, 4};
        // The count goes up before the error is reported, so a failing delete still counts as one
        // release. Tests use this to show that an error does not lead to a second attempt.
        table.delete_plugin = [](QEL_RoutingServiceLegacyAdapterPlugin *t, QEL_RoutingServiceEnvironment *env) {
            OlderAdapter *self = of(t);
            ++self->deletes;
            if (self->failDelete) {
                QEL_RoutingServiceEnvironment_set_error(env, "older delete failed");
            }
        };
        // No handle exists yet, so the entry holds the arguments instead: names "app" and "group"
        // with no types give "create_connection:app:group:0". The listeners are stored before
        // made() runs, so they are kept even when the creation is made to fail.
        table.create_connection = [](QEL_RoutingServiceLegacyAdapterPlugin *t, const char *app, const char *group,
                                     const QEL_RoutingServiceStreamReaderListener *output,
                                     const QEL_RoutingServiceStreamReaderListener *input,
                                     QEL_RoutingServiceTypeInfo **, int typeCount,
                                     const QEL_RoutingServiceProperties *, QEL_RoutingServiceEnvironment *env) -> void * {
            OlderAdapter *self = of(t);
            self->calls.push_back(std::string("create_connection:") + app + ":" + group + ":" +
                                  std::to_string(typeCount));
            self->outputListener = output;
            self->inputListener = input;
            return self->made(&self->connection, env);
        };
        table.delete_connection = [](QEL_RoutingServiceLegacyAdapterPlugin *t, void *c, QEL_RoutingServiceEnvironment *) {
            of(t)->record("delete_connection", c);
        };
        // Slots below the plug-in level receive a connection, session, reader or writer handle and
        // not the table, so they go straight to g_current.
        table.create_session = [](void *c, const QEL_RoutingServiceProperties *,
                                  QEL_RoutingServiceEnvironment *env) -> void * {
            g_current->record("create_session", c);
            return g_current->made(&g_current->session, env);
        };
        // Two entries, first the connection it was called on and then the object deleted. With the
        // session handle the second is "deleted:session". The reader and writer delete slots
        // follow the same pattern.
        table.delete_session = [](void *c, void *s, QEL_RoutingServiceEnvironment *) {
            g_current->record("delete_session", c);
            g_current->record("deleted", s);
        };
        // The session goes into its own field and not into calls; a test that cares about it
        // checks sessionGivenToReader.
        table.create_stream_reader = [](void *c, void *s, const QEL_RoutingServiceStreamInfo *,
                                        const QEL_RoutingServiceProperties *,
                                        const QEL_RoutingServiceStreamReaderListener *listener,
                                        QEL_RoutingServiceEnvironment *env) -> void * {
            g_current->record("create_stream_reader", c);
            g_current->sessionGivenToReader = s;
            g_current->readerListener = listener;
            return g_current->made(&g_current->reader, env);
        };
        table.delete_stream_reader = [](void *c, void *r, QEL_RoutingServiceEnvironment *) {
            g_current->record("delete_stream_reader", c);
            g_current->record("deleted", r);
        };
        // The older signature has no listener for writers, unlike the current one, and the session
        // is not recorded here.
        table.create_stream_writer = [](void *c, void *, const QEL_RoutingServiceStreamInfo *,
                                        const QEL_RoutingServiceProperties *,
                                        QEL_RoutingServiceEnvironment *env) -> void * {
            g_current->record("create_stream_writer", c);
            return g_current->made(&g_current->writer, env);
        };
        table.delete_stream_writer = [](void *c, void *w, QEL_RoutingServiceEnvironment *) {
            g_current->record("delete_stream_writer", c);
            g_current->record("deleted", w);
        };
        // Does not go through made(), so the failure flags have no effect on the discovery
        // readers. The test of their failures replaces this slot instead.
        table.get_input_stream_discovery_reader = [](void *c, QEL_RoutingServiceEnvironment *) -> void * {
            g_current->record("get_input_stream_discovery_reader", c);
            return &g_current->inputDiscovery;
        };
        table.get_output_stream_discovery_reader = [](void *c, QEL_RoutingServiceEnvironment *) -> void * {
            g_current->record("get_output_stream_discovery_reader", c);
            return &g_current->outputDiscovery;
        };
        // Hands the representation back as it came, so the matching delete slot has nothing to
        // free and just records the call.
        table.copy_type_representation = [](void *c, QEL_RoutingServiceTypeRepresentationKind,
                                            QEL_RoutingServiceTypeRepresentation r,
                                            QEL_RoutingServiceEnvironment *) -> QEL_RoutingServiceTypeRepresentation {
            g_current->record("copy_type_representation", c);
            return r;
        };
        table.delete_type_representation = [](void *c, QEL_RoutingServiceTypeRepresentationKind,
                                              QEL_RoutingServiceTypeRepresentation, QEL_RoutingServiceEnvironment *) {
            g_current->record("delete_type_representation", c);
        };
        table.connection_to_string = [](void *c, QEL_RoutingServiceEnvironment *) -> const char * {
            g_current->record("to_string", c);
            return "older connection";
        };
        table.connection_update = [](void *c, const QEL_RoutingServiceProperties *, QEL_RoutingServiceEnvironment *) {
            g_current->record("connection_update", c);
        };
        table.session_update = [](void *s, const QEL_RoutingServiceProperties *, QEL_RoutingServiceEnvironment *) {
            g_current->record("session_update", s);
        };
        // Reports zero samples and leaves the two array pointers as the caller set them, so the
        // return_loan that follows has no memory to release.
        table.stream_reader_take = [](void *r, QEL_RoutingServiceSample **, QEL_RoutingServiceSampleInfo **, int *count,
                                      QEL_RoutingServiceEnvironment *) {
            g_current->record("take", r);
            *count = 0;
        };
        table.stream_reader_return_loan = [](void *r, QEL_RoutingServiceSample *, QEL_RoutingServiceSampleInfo *, int,
                                             QEL_RoutingServiceEnvironment *) { g_current->record("return_loan", r); };
        table.stream_reader_update = [](void *r, const QEL_RoutingServiceProperties *, QEL_RoutingServiceEnvironment *) {
            g_current->record("reader_update", r);
        };
        // Returns the count it was given, which lets a test see the older result come back through
        // the wrapper: writing 3 must give 3.
        table.stream_writer_write = [](void *w, const QEL_RoutingServiceSample *, const QEL_RoutingServiceSampleInfo *,
                                       int count, QEL_RoutingServiceEnvironment *) -> int {
            g_current->record("write", w);
            return count;
        };
        table.stream_writer_update = [](void *w, const QEL_RoutingServiceProperties *, QEL_RoutingServiceEnvironment *) {
            g_current->record("writer_update", w);
        };
    }
    // Clears the pointer and does not restore an earlier record. After a local record is
    // destroyed, the fixture's record can no longer receive calls, and a slot called then would go
    // through null.
    ~OlderAdapter() { g_current = nullptr; }
    // A copy would have other handle addresses while g_current still pointed at the original, so
    // name() would answer "unknown" for its handles.
    OlderAdapter(const OlderAdapter &) = delete;
    OlderAdapter &operator=(const OlderAdapter &) = delete;
};
OlderAdapter *OlderAdapter::g_current = nullptr;

// Engine-side listener: records which reader table and listener data it was called with.
struct EngineListener {
    // Both arguments are kept because the wrapper has to translate both: the reader must be the
    // wrapper's table, and the data must be the engine's own pointer.
    std::vector<std::pair<QEL_RoutingServiceStreamReaderExt *, void *>> calls;
    // The returned listener carries the address of this object as its data, and the callback casts
    // it back to store the call. The object must therefore stay in place and outlive the
    // connection or reader created with the listener.
    QEL_RoutingServiceStreamReaderListenerExt record()
    {
        return {this, [](QEL_RoutingServiceStreamReaderExt *reader, void *data) {
                    static_cast<EngineListener *>(data)->calls.emplace_back(reader, data);
                }};
    }
};

// Calls the wrapper directly, without a service. A test ends by deleting its wrapper while older_
// still exists, since that deletion calls the older delete slot.
class LegacyAdapterTest : public ::testing::Test {
protected:
    // The tests that finish by checking that no error occurred rely on starting from a clear env_.
    void SetUp() override { QEL_RoutingServiceEnvironment_clear_error(&env_); }

    // Uses EXPECT because the fatal ASSERT macros need a function that returns void. A failure
    // here does not stop the test, so callers check the pointer again with ASSERT_NE before using
    // it.
    QEL_RoutingServiceAdapterPluginExt *wrap()
    {
        QEL_RoutingServiceAdapterPluginExt *wrapper = VOZUVILegacyAdapter_new(&older_.table, &env_);
        EXPECT_NE(wrapper, nullptr) << QEL_RoutingServiceEnvironment_get_error_message(&env_);
        return wrapper;
    }
    // Opens a connection without listeners, type information or properties. As in wrap(), the
    // caller has to check the result for null.
    QEL_RoutingServiceConnectionExt *connect(QEL_RoutingServiceAdapterPluginExt *wrapper)
    {
        QEL_RoutingServiceConnectionExt *c = wrapper->create_connection(
                wrapper->user_object, "app", "group", nullptr, nullptr, nullptr, 0, nullptr, &env_);
        EXPECT_NE(c, nullptr) << QEL_RoutingServiceEnvironment_get_error_message(&env_);
        return c;
    }

    // Passed by the address of its table, so the wrapper works on this very record and a test can
    // still change slots and flags after wrapping.
    OlderAdapter older_;
    QEL_RoutingServiceEnvironment env_{};
};

TEST_F(LegacyAdapterTest, WrapperPresentsTheCurrentAdapterTableAndDeletesTheOlderPluginOnce)
{
    QEL_RoutingServiceAdapterPluginExt *wrapper = wrap();
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->init_number, QEL_ROUTING_SERVICE_ADAPTER_PLUGIN_EXT_INIT_NUMBER);
    EXPECT_EQ(wrapper->built_with_version.major, 6);
    EXPECT_EQ(wrapper->built_with_version.revision, 3);
    EXPECT_EQ(wrapper->plugin_version.minor, 2);
    EXPECT_EQ(wrapper->plugin_version.revision, 4);
    // The wrapper is its own user object, so passing either pointer to the slots reaches the same
    // adapter.
    EXPECT_EQ(wrapper->user_object, wrapper);
    // Wrapping alone must not release the older plug-in; the count may rise only at the deletion
    // below.
    EXPECT_EQ(older_.deletes, 0);
    // Deletes through the slot of the presented table, as a user of a current plug-in would. Other
    // tests call VOZUVILegacyAdapter_delete directly, so both ways are exercised.
    wrapper->delete_plugin(wrapper, &env_);
    EXPECT_EQ(older_.deletes, 1);
    EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env_));
}

TEST_F(LegacyAdapterTest, DeleteErrorOfTheOlderPluginIsLoggedAndLeftForTheCaller)
{
    QEL_RoutingServiceAdapterPluginExt *wrapper = wrap();
    ASSERT_NE(wrapper, nullptr);
    older_.failDelete = true;
    LogCapture log;
    VOZUVILegacyAdapter_delete(wrapper, &env_);
    EXPECT_EQ(older_.deletes, 1);
    EXPECT_TRUE(log.contains("delete adapter plugin")) << log.dump();
    // The message set by the older delete slot must still be in env_ afterwards, so logging the
    // failure may not clear it.
    EXPECT_STREQ(QEL_RoutingServiceEnvironment_get_error_message(&env_), "older delete failed");
}

// A table without a required adapter slot is refused; the older plug-in is released through its
// delete slot when it has one, and the error in env says it is no longer the caller's.
TEST_F(LegacyAdapterTest, MissingAdapterSlotsRefuseTheWrapping)
{
    // One slot to clear, the message expected for it, and how often the older delete slot must
    // have run by the time the wrapping is refused.
    struct Case {
        const char *missing;
        const char *message;
        int deletes;
    };
    // With the delete slot missing there is nothing to call, so its count stays 0. In the other
    // two cases the slot exists and must run once.
    const Case cases[] = {
        {"delete", "delete adapter plugin function not defined", 0},
        {"create_connection", "create connection function not defined", 1},
        {"delete_connection", "delete connection function not defined", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.missing);
        // A fresh record for each case, so slots cleared earlier and old counts do not carry over.
        // It replaces the fixture's older_ as the current record, which is fine because this test
        // does not use older_.
        OlderAdapter older;
        if (std::string(c.missing) == "delete") older.table.delete_plugin = nullptr;
        if (std::string(c.missing) == "create_connection") older.table.create_connection = nullptr;
        if (std::string(c.missing) == "delete_connection") older.table.delete_connection = nullptr;
        // A new environment for each case keeps the error of one refusal from satisfying the check
        // of the next.
        QEL_RoutingServiceEnvironment env{};
        LogCapture log;
        EXPECT_EQ(VOZUVILegacyAdapter_new(&older.table, &env), nullptr);
        EXPECT_EQ(older.deletes, c.deletes);
        EXPECT_TRUE(QEL_RoutingServiceEnvironment_error_occurred(&env));
        EXPECT_STREQ(QEL_RoutingServiceEnvironment_get_error_message(&env), c.message);
        // The same text is expected in two places: in env for the caller, and in the log together
        // with the name of the adapter module.
        EXPECT_TRUE(log.contains(c.message)) << log.dump();
        EXPECT_TRUE(log.contains("VOZUVILegacyAdapter")) << log.dump();
    }
}

// The loader wraps an older adapter from a create function; when the wrapping fails after it
// released the older plug-in, neither the loader nor the record's finalization releases it again.
class LegacyAdapterLoadTest : public ::testing::Test {
protected:
    // The create function receives properties and an environment but no user data, so the table it
    // should return has to be reached through a static. adapterRecord() must set it before the
    // instance is requested.
    static OlderAdapter *g_older;
    // Returns the older table untyped, just as a plug-in library would, so the loader has to find
    // out by itself which interface it was given.
    static void *create(const QEL_RoutingServiceProperties *, QEL_RoutingServiceEnvironment *)
    {
        return &g_older->table;
    }

    void SetUp() override
    {
        // The service is not started in these tests. It supplies the context that a plug-in record
        // is created with.
        service_ = QEL_RoutingService_new(&property_.value);
        ASSERT_NE(service_, nullptr);
    }
    void TearDown() override { QEL_RoutingService_delete(service_); }

    // A configured adapter plug-in record whose create function returns the older table.
    VOZUVIPlugin *adapterRecord(OlderAdapter *older)
    {
        g_older = older;
        // The name "older" given here is the one expected in the log as "adapter=older" when
        // loading fails.
        VOZUVIPlugin *plugin = VOZUVIPlugin_newStatic(&create, nullptr, "older", &VOZUVIService_fromHandle(service_)->context);
        if (plugin != nullptr) {
            // Fills in the configuration by hand, marking the record as an adapter, so no XML is
            // needed. If the creation returned null, null goes back to the test, which asserts on
            // it.
            plugin->hasConfiguration = DDS_BOOLEAN_TRUE;
            plugin->configuration.kind = VOZUVI_PLUGIN_KIND_ADAPTER;
        }
        return plugin;
    }

    Property property_;
    QEL_RoutingService *service_ = nullptr;
};
OlderAdapter *LegacyAdapterLoadTest::g_older = nullptr;

TEST_F(LegacyAdapterLoadTest, FailedWrappingReleasesTheOlderPluginExactlyOnce)
{
    // Both outcomes of the delete slot matter: a delete that reports an error has still been made,
    // and must not be repeated by the loader or by the record.
    for (bool failDelete : {false, true}) {
        SCOPED_TRACE(failDelete ? "delete slot reports an error" : "delete slot succeeds");
        OlderAdapter older;
        // A missing required slot makes the wrapping fail after the create function has already
        // delivered the older table.
        older.table.create_connection = nullptr;
        older.failDelete = failDelete;
        VOZUVIPlugin *plugin = adapterRecord(&older);
        ASSERT_NE(plugin, nullptr);
        LogCapture log;
        EXPECT_EQ(VOZUVIPlugin_getInstance(plugin), nullptr);
        EXPECT_TRUE(log.contains("Adapter error (adapter=older")) << log.dump();
        // Checked twice on purpose. Here the count shows that the failed wrapping released the
        // plug-in; after the record is deleted it must still be 1, or the record released it
        // again.
        EXPECT_EQ(older.deletes, 1);
        VOZUVIPlugin_delete(plugin);
        EXPECT_EQ(older.deletes, 1);
    }
}

TEST_F(LegacyAdapterLoadTest, WrappedPluginIsTheInstanceAndItsDeletionReleasesTheOlderPlugin)
{
    OlderAdapter older;
    VOZUVIPlugin *plugin = adapterRecord(&older);
    ASSERT_NE(plugin, nullptr);
    // The instance comes back untyped. The init number checked below confirms that it is a current
    // adapter table before anything else relies on the cast.
    auto *table = static_cast<QEL_RoutingServiceAdapterPluginExt *>(VOZUVIPlugin_getInstance(plugin));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->init_number, QEL_ROUTING_SERVICE_ADAPTER_PLUGIN_EXT_INIT_NUMBER);
    // The instance must be a separate wrapper table and not the older table passed through under
    // another type.
    EXPECT_NE(static_cast<void *>(table), static_cast<void *>(&older.table));
    // Deleting the record has to reach the older delete slot through the wrapper, since the older
    // table itself is not the instance.
    VOZUVIPlugin_delete(plugin);
    EXPECT_EQ(older.deletes, 1);
}

TEST_F(LegacyAdapterTest, ConnectionForwardsToTheOlderTableAndOffersOnlyItsOperations)
{
    QEL_RoutingServiceAdapterPluginExt *wrapper = wrap();
    ASSERT_NE(wrapper, nullptr);
    QEL_RoutingServiceConnectionExt *c = connect(wrapper);
    ASSERT_NE(c, nullptr);
    // Also shows that no older operation was recorded before the connection was requested, as this
    // is the first entry.
    EXPECT_EQ(older_.calls.at(0), "create_connection:app:group:0");
    EXPECT_NE(c->create_session, nullptr);
    EXPECT_NE(c->create_stream_reader, nullptr);
    EXPECT_NE(c->create_stream_writer, nullptr);
    // Every slot the older record can offer is filled at this point, so an empty slot here means
    // that the older interface has no counterpart for the operation. The same holds for the empty
    // reader and writer slots below.
    EXPECT_EQ(c->lookup_builtin_stream_reader, nullptr);

    // Drops the connection entry, so the expected list further down begins with the creation of
    // the session.
    older_.calls.clear();
    QEL_RoutingServiceSessionExt *s = c->create_session(c->user_object, nullptr, &env_);
    ASSERT_NE(s, nullptr);
    QEL_RoutingServiceStreamReaderExt *r = c->create_stream_reader(c->user_object, s, nullptr, nullptr, nullptr, &env_);
    ASSERT_NE(r, nullptr);
    // The call above passed the wrapper's session table, yet the older slot must see its own
    // handle. A wrapper that forwarded the table unchanged would fail here.
    EXPECT_EQ(older_.sessionGivenToReader, &older_.session);
    // Without an engine listener the older plug-in must receive none either, so it has nothing to
    // call back.
    EXPECT_EQ(older_.readerListener, nullptr);
    // The older reader has a single reading operation, offered as take.
    EXPECT_NE(r->take, nullptr);
    EXPECT_EQ(r->read, nullptr);
    EXPECT_EQ(r->take_with_selector, nullptr);
    EXPECT_EQ(r->create_content_query, nullptr);
    QEL_RoutingServiceStreamWriterExt *w = c->create_stream_writer(c->user_object, s, nullptr, nullptr, nullptr, &env_);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->write_with_params, nullptr);

    QEL_RoutingServiceSample *samples = nullptr;
    QEL_RoutingServiceSampleInfo *infos = nullptr;
    // Starts at -1, a value the older take slot does not produce. It writes 0, and that is what
    // goes on to return_loan.
    int count = -1;
    r->take(r->user_object, &samples, &infos, &count, &env_);
    r->return_loan(r->user_object, samples, infos, count, &env_);
    r->update(r->user_object, nullptr, &env_);
    EXPECT_EQ(w->write(w->user_object, nullptr, nullptr, 3, &env_), 3);
    w->update(w->user_object, nullptr, &env_);
    s->update(s->user_object, nullptr, &env_);
    c->update(c->user_object, nullptr, &env_);
    EXPECT_STREQ(c->to_string(c->user_object, &env_), "older connection");
    // The record ignores the kind and the representation, so these two calls check just that they
    // are forwarded with the connection handle.
    c->copy_type_representation(c->user_object, 1, nullptr, &env_);
    c->delete_type_representation(c->user_object, 1, nullptr, &env_);
    // Objects are deleted before the connection that made them, because their delete slots need
    // the connection handle.
    c->delete_stream_writer(c->user_object, w, &env_);
    c->delete_stream_reader(c->user_object, r, &env_);
    c->delete_session(c->user_object, s, &env_);
    wrapper->delete_connection(wrapper->user_object, c, &env_);
    // Compared as a whole, so a missing, extra or reordered call fails as well as a wrong handle.
    // Reader, writer and session operations must show their own handle, the others the connection;
    // an entry ending in "unknown" would mean that a wrapper table slipped through.
    const std::vector<std::string> expected = {
        "create_session:connection", "create_stream_reader:connection", "create_stream_writer:connection",
        "take:reader", "return_loan:reader", "reader_update:reader", "write:writer", "writer_update:writer",
        "session_update:session", "connection_update:connection", "to_string:connection",
        "copy_type_representation:connection", "delete_type_representation:connection",
        "delete_stream_writer:connection", "deleted:writer", "delete_stream_reader:connection", "deleted:reader",
        "delete_session:connection", "deleted:session", "delete_connection:connection"};
    EXPECT_EQ(older_.calls, expected);
    EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env_));
    VOZUVILegacyAdapter_delete(wrapper, &env_);
}

// Slots the older table lacks stay empty in the presented tables (pairs only when both exist).
TEST_F(LegacyAdapterTest, PresentedTablesLeaveOutWhatTheOlderTableLacks)
{
    // The slots are cleared before the connection is made, so that its table is built without
    // them. In the two pairs here one half stays filled, and the presented table must still leave
    // out both; otherwise a caller could create an object it has no way to delete.
    older_.table.delete_stream_writer = nullptr;  // writers need both
    older_.table.create_session = nullptr;        // sessions need both
    older_.table.connection_to_string = nullptr;
    older_.table.get_output_stream_discovery_reader = nullptr;
    older_.table.stream_reader_update = nullptr;
    older_.table.stream_writer_write = nullptr;
    // The wrapping must succeed even so: the slots refused when missing are those for deleting the
    // plug-in and for creating and deleting connections.
    QEL_RoutingServiceAdapterPluginExt *wrapper = wrap();
    ASSERT_NE(wrapper, nullptr);
    QEL_RoutingServiceConnectionExt *c = connect(wrapper);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->create_stream_writer, nullptr);
    EXPECT_EQ(c->delete_stream_writer, nullptr);
    EXPECT_EQ(c->create_session, nullptr);
    EXPECT_EQ(c->delete_session, nullptr);
    EXPECT_EQ(c->to_string, nullptr);
    EXPECT_EQ(c->get_output_stream_discovery_reader, nullptr);
    // The discovery slots are not a pair; the input one stays although the output one is gone.
    EXPECT_NE(c->get_input_stream_discovery_reader, nullptr);
    // With no session operations there is no session to pass, so a reader must be possible with a
    // null session, and the older slot must see null as well.
    QEL_RoutingServiceStreamReaderExt *r = c->create_stream_reader(c->user_object, nullptr, nullptr, nullptr, nullptr, &env_);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(older_.sessionGivenToReader, nullptr);
    EXPECT_NE(r->take, nullptr);
    EXPECT_EQ(r->update, nullptr);
    c->delete_stream_reader(c->user_object, r, &env_);
    wrapper->delete_connection(wrapper->user_object, c, &env_);
    VOZUVILegacyAdapter_delete(wrapper, &env_);
}

// A creating operation that fails leaves nothing behind: an object returned with an error is
// deleted through the older table; null without an error is handed on as null.
TEST_F(LegacyAdapterTest, FailedCreationsDeleteWhatTheOlderTableReturned)
{
    QEL_RoutingServiceAdapterPluginExt *wrapper = wrap();
    ASSERT_NE(wrapper, nullptr);
    QEL_RoutingServiceConnectionExt *c = connect(wrapper);
    ASSERT_NE(c, nullptr);
    // The connection and the session are made before the failure flags are set, so they stay valid
    // as parents for the creations that fail below.
    QEL_RoutingServiceSessionExt *s = c->create_session(c->user_object, nullptr, &env_);
    ASSERT_NE(s, nullptr);

    // The second field is the part of the log message after "create ", and the third is the entry
    // in calls that proves the object was given back.
    struct Case {
        const char *what;
        const char *logged;
        const char *deleted;
    };
    // The connection differs from the rest because its delete slot writes a single entry,
    // "delete_connection:connection", with no "deleted" entry after it.
    const Case cases[] = {
        {"session", "legacy session", "deleted:session"},
        {"reader", "legacy stream reader", "deleted:reader"},
        {"writer", "legacy stream writer", "deleted:writer"},
        {"connection", "legacy connection", "delete_connection:connection"},
    };
    for (bool withError : {true, false}) {
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(k.what) + (withError ? " with error" : " null"));
            // Exactly one of the two flags is set in each pass, so every kind of object is tried
            // once with an error and once as plain null.
            older_.errorWithObject = withError;
            older_.nullWithoutError = !withError;
            older_.calls.clear();
            // Separate from env_, so the error of one case does not reach the next one or the
            // cleanup calls at the end.
            QEL_RoutingServiceEnvironment env{};
            LogCapture log;
            void *result = nullptr;
            const std::string what = k.what;
            if (what == "session") {
                result = c->create_session(c->user_object, nullptr, &env);
            } else if (what == "reader") {
                result = c->create_stream_reader(c->user_object, s, nullptr, nullptr, nullptr, &env);
            } else if (what == "writer") {
                result = c->create_stream_writer(c->user_object, s, nullptr, nullptr, nullptr, &env);
            } else {
                result = wrapper->create_connection(wrapper->user_object, "a", "g", nullptr, nullptr, nullptr, 0,
                                                    nullptr, &env);
            }
            EXPECT_EQ(result, nullptr);
            // The failure must be logged in both passes, including the one where the older plug-in
            // returned null and gave no reason.
            EXPECT_TRUE(log.contains(std::string("create ") + k.logged)) << log.dump();
            bool deleted = false;
            // Searches for the entry instead of comparing the list, because calls also holds the
            // creation itself.
            for (const std::string &call : older_.calls) {
                deleted = deleted || call == k.deleted;
            }
            // With an error there is an object to give back, so a deletion must appear. With null
            // there is nothing to delete, and a deletion would be a call with a null handle.
            EXPECT_EQ(deleted, withError);
            // The older error must still reach the caller, while a null result must not gain an
            // error on the way.
            EXPECT_EQ(QEL_RoutingServiceEnvironment_error_occurred(&env), withError);
        }
    }
    older_.errorWithObject = false;
    older_.nullWithoutError = false;
    // The failed creations returned the same handle addresses that this session and connection
    // use. That does no harm, as the record notes deletions and frees nothing, so the live wrapper
    // objects can still be deleted here.
    c->delete_session(c->user_object, s, &env_);
    wrapper->delete_connection(wrapper->user_object, c, &env_);
    VOZUVILegacyAdapter_delete(wrapper, &env_);
}

// The older plug-in calls its listeners with its own handle; the engine must get the wrapper's
// reader table (the one it was handed) and its own listener data.
TEST_F(LegacyAdapterTest, SubstituteListenersCallTheEngineWithTheWrapperTables)
{
    QEL_RoutingServiceAdapterPluginExt *wrapper = wrap();
    ASSERT_NE(wrapper, nullptr);
    // Three separate engines, so a notification that reached the wrong one shows up in the sizes
    // checked below.
    EngineListener outputEngine, inputEngine, readerEngine;
    QEL_RoutingServiceStreamReaderListenerExt output = outputEngine.record();
    QEL_RoutingServiceStreamReaderListenerExt input = inputEngine.record();
    QEL_RoutingServiceConnectionExt *c = wrapper->create_connection(wrapper->user_object, "app", "group", &output,
                                                                    &input, nullptr, 0, nullptr, &env_);
    ASSERT_NE(c, nullptr);
    // Once the engine supplies listeners, the older plug-in must be given some too. They are the
    // wrapper's substitutes, as the older callback passes a handle of its own where the engine
    // expects a reader table.
    ASSERT_NE(older_.outputListener, nullptr);
    ASSERT_NE(older_.inputListener, nullptr);

    // Both discovery readers are fetched before any notification is sent, so the wrapper has
    // tables to hand to the engine and the test has pointers to compare them with.
    QEL_RoutingServiceStreamReaderExt *inputReader = c->get_input_stream_discovery_reader(c->user_object, &env_);
    QEL_RoutingServiceStreamReaderExt *outputReader = c->get_output_stream_discovery_reader(c->user_object, &env_);
    ASSERT_NE(inputReader, nullptr);
    ASSERT_NE(outputReader, nullptr);
    // Plays the older plug-in: it passes its own handle and the listener data it was given at
    // creation. The wrapper has to turn both into the values the engine expects.
    older_.inputListener->on_data_available(&older_.inputDiscovery, older_.inputListener->listener_data);
    older_.outputListener->on_data_available(&older_.outputDiscovery, older_.outputListener->listener_data);
    ASSERT_EQ(inputEngine.calls.size(), 1u);
    ASSERT_EQ(outputEngine.calls.size(), 1u);
    // Pointer equality matters here. The engine recognises its reader by the table it was handed,
    // so an equivalent second table would not do.
    EXPECT_EQ(inputEngine.calls[0].first, inputReader);
    EXPECT_EQ(inputEngine.calls[0].second, &inputEngine);
    EXPECT_EQ(outputEngine.calls[0].first, outputReader);
    EXPECT_EQ(outputEngine.calls[0].second, &outputEngine);

    // The discovery readers take through the older handles.
    older_.calls.clear();
    QEL_RoutingServiceSample *samples = nullptr;
    QEL_RoutingServiceSampleInfo *infos = nullptr;
    int count = 0;
    inputReader->take(inputReader->user_object, &samples, &infos, &count, &env_);
    outputReader->take(outputReader->user_object, &samples, &infos, &count, &env_);
    // Two different handles in the order of the calls show that the input and output readers are
    // not swapped or merged.
    EXPECT_EQ(older_.calls, (std::vector<std::string>{"take:input_discovery", "take:output_discovery"}));

    // Despite its name this is the listener record for the new reader, with readerEngine as its
    // data.
    QEL_RoutingServiceStreamReaderListenerExt data = readerEngine.record();
    QEL_RoutingServiceStreamReaderExt *r = c->create_stream_reader(c->user_object, nullptr, nullptr, nullptr, &data, &env_);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(older_.readerListener, nullptr);
    // The same translation is checked for an ordinary reader, whose table is created by the call
    // above and not by a discovery slot.
    older_.readerListener->on_data_available(&older_.reader, older_.readerListener->listener_data);
    ASSERT_EQ(readerEngine.calls.size(), 1u);
    EXPECT_EQ(readerEngine.calls[0].first, r);
    EXPECT_EQ(readerEngine.calls[0].second, &readerEngine);

    c->delete_stream_reader(c->user_object, r, &env_);
    wrapper->delete_connection(wrapper->user_object, c, &env_);
    VOZUVILegacyAdapter_delete(wrapper, &env_);
}

TEST_F(LegacyAdapterTest, DiscoveryReaderErrorsAndAbsenceGiveNull)
{
    QEL_RoutingServiceAdapterPluginExt *wrapper = wrap();
    ASSERT_NE(wrapper, nullptr);
    QEL_RoutingServiceConnectionExt *c = connect(wrapper);
    ASSERT_NE(c, nullptr);
    // Replaced after the connection exists, so its table already offers the discovery operations.
    // The test relies on the wrapper reading the older slot at the time of the call and not
    // keeping a copy of the earlier function.
    older_.table.get_input_stream_discovery_reader = [](void *, QEL_RoutingServiceEnvironment *env) -> void * {
        QEL_RoutingServiceEnvironment_set_error(env, "no discovery");
        return nullptr;
    };
    // Null without an error stands for an adapter that simply has no discovery reader, in contrast
    // to the failure above.
    older_.table.get_output_stream_discovery_reader = [](void *, QEL_RoutingServiceEnvironment *) -> void * {
        return nullptr;
    };
    LogCapture log;
    EXPECT_EQ(c->get_input_stream_discovery_reader(c->user_object, &env_), nullptr);
    EXPECT_TRUE(log.contains("error getting input discovery stream reader")) << log.dump();
    // Clears the first failure, so that the check after the next call speaks for that call alone.
    QEL_RoutingServiceEnvironment_clear_error(&env_);
    EXPECT_EQ(c->get_output_stream_discovery_reader(c->user_object, &env_), nullptr);
    EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env_));
    // Absence is not a failure, so nothing may be logged for it.
    EXPECT_FALSE(log.contains("error getting output discovery stream reader"));
    wrapper->delete_connection(wrapper->user_object, c, &env_);
    VOZUVILegacyAdapter_delete(wrapper, &env_);
}

// ---- Through the service --------------------------------------------------------------------------

// An adapter of the older interface over the loopback adapter: its handles are the loopback's
// tables, and each older operation calls the matching slot of that table.
struct OlderLoopback {
    QEL_RoutingServiceLegacyAdapterPlugin table{};
    // Owned by this record: made in the constructor and freed in the destructor, and not by the
    // older delete slot.
    QEL_RoutingServiceAdapterPluginExt *loopback = nullptr;
    int deletes = 0;

    // Needed by the plug-in level slots, which reach the loopback adapter through it. The other
    // slots do without it, since the handle they receive is itself a loopback table.
    static OlderLoopback *g_self;
    using Connection = QEL_RoutingServiceConnectionExt;
    using Reader = QEL_RoutingServiceStreamReaderExt;
    using Writer = QEL_RoutingServiceStreamWriterExt;
    using Session = QEL_RoutingServiceSessionExt;
    // The older listener record has the layout of the current one (data, then a callback whose
    // first argument is the adapter's own reader handle).
    static const QEL_RoutingServiceStreamReaderListenerExt *current(const QEL_RoutingServiceStreamReaderListener *l)
    {
        // The cast changes no bytes and depends entirely on the two records having the same
        // layout. Null stays null, so a missing listener is passed on as missing.
        return reinterpret_cast<const QEL_RoutingServiceStreamReaderListenerExt *>(l);
    }

    OlderLoopback()
    {
        g_self = this;
        loopback = vozuvi_test::new_loopback_adapter();
        table.init_number = QEL_ROUTING_SERVICE_LEGACY_ADAPTER_PLUGIN_INIT_NUMBER;
        table.built_with_version = {7, 7, 0, 0};
        table.plugin_version = {2, 0, 0, 0};
        // Just counts. The loopback adapter stays alive until the destructor, so the count can
        // still be checked after the service has let go of the plug-in.
        table.delete_plugin = [](QEL_RoutingServiceLegacyAdapterPlugin *, QEL_RoutingServiceEnvironment *) {
            ++g_self->deletes;
        };
        // The listeners arriving here are the ones the wrapper supplied. The loopback adapter
        // calls them with its own reader table, which is also the handle returned by the slots
        // below, so the wrapper sees the older handle it expects.
        table.create_connection = [](QEL_RoutingServiceLegacyAdapterPlugin *, const char *app, const char *group,
                                     const QEL_RoutingServiceStreamReaderListener *output,
                                     const QEL_RoutingServiceStreamReaderListener *input,
                                     QEL_RoutingServiceTypeInfo **types, int count,
                                     const QEL_RoutingServiceProperties *properties,
                                     QEL_RoutingServiceEnvironment *env) -> void * {
            QEL_RoutingServiceAdapterPluginExt *l = g_self->loopback;
            return l->create_connection(l->user_object, app, group, current(output), current(input), types, count,
                                        properties, env);
        };
        table.delete_connection = [](QEL_RoutingServiceLegacyAdapterPlugin *, void *c, QEL_RoutingServiceEnvironment *env) {
            g_self->loopback->delete_connection(g_self->loopback->user_object, static_cast<Connection *>(c), env);
        };
        // The handle is the table the loopback adapter returned, so the slot casts it back and
        // calls it with its own user_object. The session, reader and writer slots work in the same
        // way.
        table.create_session = [](void *c, const QEL_RoutingServiceProperties *p, QEL_RoutingServiceEnvironment *env) -> void * {
            auto *connection = static_cast<Connection *>(c);
            return connection->create_session(connection->user_object, p, env);
        };
        table.delete_session = [](void *c, void *s, QEL_RoutingServiceEnvironment *env) {
            auto *connection = static_cast<Connection *>(c);
            connection->delete_session(connection->user_object, static_cast<Session *>(s), env);
        };
        table.create_stream_reader = [](void *c, void *s, const QEL_RoutingServiceStreamInfo *info,
                                        const QEL_RoutingServiceProperties *p,
                                        const QEL_RoutingServiceStreamReaderListener *listener,
                                        QEL_RoutingServiceEnvironment *env) -> void * {
            auto *connection = static_cast<Connection *>(c);
            return connection->create_stream_reader(connection->user_object, static_cast<Session *>(s), info, p,
                                                    current(listener), env);
        };
        table.delete_stream_reader = [](void *c, void *r, QEL_RoutingServiceEnvironment *env) {
            auto *connection = static_cast<Connection *>(c);
            connection->delete_stream_reader(connection->user_object, static_cast<Reader *>(r), env);
        };
        // Passes null for the listener argument of the current interface, since the older
        // signature has no such parameter.
        table.create_stream_writer = [](void *c, void *s, const QEL_RoutingServiceStreamInfo *info,
                                        const QEL_RoutingServiceProperties *p,
                                        QEL_RoutingServiceEnvironment *env) -> void * {
            auto *connection = static_cast<Connection *>(c);
            return connection->create_stream_writer(connection->user_object, static_cast<Session *>(s), info, p,
                                                    nullptr, env);
        };
        table.delete_stream_writer = [](void *c, void *w, QEL_RoutingServiceEnvironment *env) {
            auto *connection = static_cast<Connection *>(c);
            connection->delete_stream_writer(connection->user_object, static_cast<Writer *>(w), env);
        };
        // The returned table becomes the older handle. The wrapper presents its own reader around
        // it, so a take from the service passes through two tables before it reaches the bus.
        table.get_input_stream_discovery_reader = [](void *c, QEL_RoutingServiceEnvironment *env) -> void * {
            auto *connection = static_cast<Connection *>(c);
            return connection->get_input_stream_discovery_reader(connection->user_object, env);
        };
        table.get_output_stream_discovery_reader = [](void *c, QEL_RoutingServiceEnvironment *env) -> void * {
            auto *connection = static_cast<Connection *>(c);
            return connection->get_output_stream_discovery_reader(connection->user_object, env);
        };
        table.stream_reader_take = [](void *r, QEL_RoutingServiceSample **samples, QEL_RoutingServiceSampleInfo **infos,
                                      int *count, QEL_RoutingServiceEnvironment *env) {
            auto *reader = static_cast<Reader *>(r);
            reader->take(reader->user_object, samples, infos, count, env);
        };
        table.stream_reader_return_loan = [](void *r, QEL_RoutingServiceSample *samples,
                                             QEL_RoutingServiceSampleInfo *infos, int count,
                                             QEL_RoutingServiceEnvironment *env) {
            auto *reader = static_cast<Reader *>(r);
            reader->return_loan(reader->user_object, samples, infos, count, env);
        };
        table.stream_writer_write = [](void *w, const QEL_RoutingServiceSample *samples,
                                       const QEL_RoutingServiceSampleInfo *infos, int count,
                                       QEL_RoutingServiceEnvironment *env) -> int {
            auto *writer = static_cast<Writer *>(w);
            return writer->write(writer->user_object, samples, infos, count, env);
        };
    }
    // Must run after the service has been deleted, since until then the wrapper may still call
    // into the loopback tables. The tests delete the service in their body, before this local goes
    // out of scope.
    ~OlderLoopback()
    {
        vozuvi_test::delete_plugin_table(loopback);
        g_self = nullptr;
    }
    OlderLoopback(const OlderLoopback &) = delete;
    OlderLoopback &operator=(const OlderLoopback &) = delete;
};
OlderLoopback *OlderLoopback::g_self = nullptr;

// A service whose configuration routes stream S from connection "in" (bus `in`) to connection
// "out" (bus `out`), both of the adapter plug-in named "older".
std::string olderRouteXml(const std::string &in, const std::string &out)
{
    // The plugin_name "older" has to match the name used when the plug-in is attached. The
    // property loopback.bus selects the bus, which is how two connections of one adapter end up on
    // different buses.
    auto connection = [](const std::string &name, const std::string &bus) {
        return "<connection name=\"" + name + "\" plugin_name=\"older\"><property><value><element><name>loopback.bus"
               "</name><value>" + bus + "</value></element></value></property><register_type name=\"A\" type_ref=\"A\"/>"
               "</connection>";
    };
    // Serves for both ends of the route, since input and output differ in the tag and the
    // connection alone.
    auto port = [](const std::string &tag, const std::string &connectionName) {
        return "<" + tag + " connection=\"" + connectionName + "\"><stream_name>S</stream_name>"
               "<registered_type_name>A</registered_type_name></" + tag + ">";
    };
    // The connections are always named "in" and "out"; the parameters are the bus names. The route
    // copies stream S of type A, with the single int32 member x declared here.
    return "<dds><types><struct name=\"A\"><member name=\"x\" type=\"int32\"/></struct></types>"
           "<routing_service name=\"svc\"><domain_route name=\"dr\">" + connection("in", in) + connection("out", out) +
           "<session name=\"s\"><route name=\"r\">" + port("input", "in") + port("output", "out") +
           "</route></session></domain_route></routing_service></dds>";
}

bool waitFor(const std::function<bool()> &done)
{
    return testsupport::wait_until(done);
}

// A route of the configuration between two connections of an older adapter: discovery, the
// reader's data notifications and the writes all pass through the wrapper.
TEST(LegacyAdapterServiceTest, SamplesTravelThroughARouteBetweenConnectionsOfAnOlderAdapter)
{
    // The buses outlive a single test, so they are emptied before and after it. The unique names
    // in addition keep the two buses of this test apart from those of others.
    vozuvi_test::reset_buses();
    const std::string in = testsupport::unique_topic_name("older_in");
    const std::string out = testsupport::unique_topic_name("older_out");
    Property property;
    property.set_configuration(olderRouteXml(in, out));
    // Declared before the service is created and left alive until the end of the test, because the
    // attached table lives inside it.
    OlderLoopback older;
    QEL_RoutingService *service = QEL_RoutingService_new(&property.value);
    ASSERT_NE(service, nullptr);
    // The attach call takes a current adapter table, so the older one is passed by a cast and has
    // to be recognised and wrapped behind it. Attaching comes before the start, when the
    // connections of the configuration need a plug-in named "older".
    ASSERT_TRUE(QEL_RoutingService_attach_adapter_plugin(
            service, reinterpret_cast<QEL_RoutingServiceAdapterPluginExt *>(&older.table), "older"));
    ASSERT_TRUE(QEL_RoutingService_start(service));
    vozuvi_test::announce_publication(in, "S", "A");
    // The announcement lets the route discover S. Both ends must exist before publishing: a sample
    // sent while the reader is still missing would have nobody to receive it.
    ASSERT_TRUE(waitFor([&] { return vozuvi_test::reader_count(in, "S") == 1 && vozuvi_test::writer_count(out, "S") == 1; }));
    for (const char *sample : {"one", "two", "three"}) {
        ASSERT_EQ(vozuvi_test::publish(in, "S", sample), 1);
    }
    std::vector<std::string> received;
    // Each poll takes what has been written so far and adds it to received, because the samples
    // may arrive over several polls. Waiting ends at three or more, and the exact comparison below
    // then rejects duplicates and a changed order.
    EXPECT_TRUE(waitFor([&] {
        for (const std::string &sample : vozuvi_test::take_written(out, "S")) {
            received.push_back(sample);
        }
        return received.size() >= 3;
    }));
    EXPECT_EQ(received, (std::vector<std::string>{"one", "two", "three"}));
    ASSERT_TRUE(QEL_RoutingService_stop(service));
    // Stopping must delete the reader and both connections through the older slots; the bus counts
    // come from the loopback side and so do not depend on what the wrapper claims.
    EXPECT_EQ(vozuvi_test::reader_count(in, "S"), 0);
    EXPECT_EQ(vozuvi_test::connection_count(in), 0);
    EXPECT_EQ(vozuvi_test::connection_count(out), 0);
    // Stopping removed the attached plug-in: its wrapper released the older plug-in once.
    EXPECT_EQ(older.deletes, 1);
    QEL_RoutingService_delete(service);
    // Deleting the stopped service must not release the plug-in a second time.
    EXPECT_EQ(older.deletes, 1);
    vozuvi_test::reset_buses();
}

// Without stream writer operations the presented connection has no create_stream_writer: the
// route reads but cannot create its writer.
TEST(LegacyAdapterServiceTest, OlderAdapterWithoutWritersLeavesTheRouteWithoutOutput)
{
    vozuvi_test::reset_buses();
    const std::string in = testsupport::unique_topic_name("older_in");
    const std::string out = testsupport::unique_topic_name("older_out");
    Property property;
    property.set_configuration(olderRouteXml(in, out));
    OlderLoopback older;
    // Cleared before attaching, while the delete slot for writers stays. Half a pair is enough for
    // the wrapper to leave both out.
    older.table.create_stream_writer = nullptr;
    QEL_RoutingService *service = QEL_RoutingService_new(&property.value);
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(QEL_RoutingService_attach_adapter_plugin(
            service, reinterpret_cast<QEL_RoutingServiceAdapterPluginExt *>(&older.table), "older"));
    // Starts capturing before the service does, so the message is not missed if the route tries to
    // create its writer early.
    LogCapture log;
    ASSERT_TRUE(QEL_RoutingService_start(service));
    vozuvi_test::announce_publication(in, "S", "A");
    // Waits for the message, since the route reacts to the announcement in its own time. Checking
    // the writer count before that would prove nothing, as it is also 0 before the route has
    // tried.
    EXPECT_TRUE(waitFor([&] { return log.contains("create_stream_writer not defined"); })) << log.dump();
    EXPECT_EQ(vozuvi_test::writer_count(out, "S"), 0);
    ASSERT_TRUE(QEL_RoutingService_stop(service));
    QEL_RoutingService_delete(service);
    // A route that could not be completed must not change the release: the older plug-in is still
    // released exactly once.
    EXPECT_EQ(older.deletes, 1);
    vozuvi_test::reset_buses();
}

}  // namespace
