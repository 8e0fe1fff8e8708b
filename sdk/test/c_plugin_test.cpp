// Drives an adapter plug-in written in C and built as its own shared library, the way the engine
// does: open the library, find the create function by name, call through the tables, and read
// the records the plug-in filled. The C compiler's view of every record must equal this one.
#include <dlfcn.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basrel/basrel.h"

namespace {

using CreateFunction = QEL_RoutingServiceAdapterPluginExt *(*)(const QEL_RoutingServiceProperties *,
                                                               QEL_RoutingServiceEnvironment *);
using NotesFunction = const QEL_RoutingServiceProperties *(*)(QEL_RoutingServiceConnectionExt *);
using LayoutFunction = int (*)(long *, int);

// Loads the plug-in library anew for each test and looks up its three exported functions. A test
// creates a plug-in through create_, works through the returned tables and reads the results
// through notes_ or env_. Everything the plug-in made must be deleted before the test body ends,
// because TearDown unloads the code that the table pointers refer to.
class CPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW resolves every function symbol at load, so a missing SDK function fails here
        // and not in the middle of a test. RTLD_LOCAL keeps the plug-in's symbols out of the
        // lookup for other libraries, which leaves dlsym on this handle as the way to reach them.
        library_ = dlopen(BASREL_C_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        // The plain names work because C does not mangle them. The casts are unchecked, so the
        // aliases above must match the signatures in the plug-in by hand.
        create_ = reinterpret_cast<CreateFunction>(dlsym(library_, "CPluginAdapter_create"));
        notes_ = reinterpret_cast<NotesFunction>(dlsym(library_, "CPluginConnection_notes"));
        layout_ = reinterpret_cast<LayoutFunction>(dlsym(library_, "CPlugin_layout"));
        ASSERT_NE(create_, nullptr);
        ASSERT_NE(notes_, nullptr);
        ASSERT_NE(layout_, nullptr);
        // A zeroed environment means no error, a state the tests rely on when they check that
        // creation reported nothing.
        std::memset(&env_, 0, sizeof env_);
        ASSERT_TRUE(QEL_RoutingServiceProperties_initialize(&properties_));
    }

    void TearDown() override
    {
        QEL_RoutingServiceProperties_finalize(&properties_);
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the handle may still be
        // null if the library did not load.
        if (library_ != nullptr) {
            dlclose(library_);
        }
    }

    std::string note(QEL_RoutingServiceConnectionExt *connection, const char *name)
    {
        // The value belongs to the notes; returning a std::string copies it, so it outlives the
        // connection.
        const char *value = QEL_RoutingServiceProperties_lookup_property(notes_(connection), name);
        // The marker lets a comparison show a missing note, which a null pointer could not do in a
        // std::string.
        return value != nullptr ? value : "<none>";
    }

    void *library_ = nullptr;
    CreateFunction create_ = nullptr;
    NotesFunction notes_ = nullptr;
    LayoutFunction layout_ = nullptr;
    QEL_RoutingServiceEnvironment env_{};
    QEL_RoutingServiceProperties properties_{};
};

TEST_F(CPluginTest, RecordsHaveTheSameLayoutInCAndCpp)
{
    // The order mirrors CPlugin_layout value by value. If a comparison fails, the index of the
    // differing element names the record or field.
    const std::vector<long> expected = {
        sizeof(QEL_RoutingServiceProperties),
        offsetof(QEL_RoutingServiceProperties, owns_values),
        sizeof(QEL_RoutingServiceEnvironment),
        offsetof(QEL_RoutingServiceEnvironment, error_message),
        offsetof(QEL_RoutingServiceEnvironment, java_vm_handle),
        offsetof(QEL_RoutingServiceEnvironment, java_class_name),
        offsetof(QEL_RoutingServiceEnvironment, verbosity),
        sizeof(QEL_RoutingServiceStreamInfo),
        offsetof(QEL_RoutingServiceStreamInfo, type_info),
        offsetof(QEL_RoutingServiceStreamInfo, partition),
        offsetof(QEL_RoutingServiceStreamInfo, disposed),
        sizeof(QEL_RoutingServiceAdapterPluginExt),
        offsetof(QEL_RoutingServiceAdapterPluginExt, delete_plugin),
        sizeof(QEL_RoutingServiceConnectionExt),
        sizeof(QEL_RoutingServiceStreamReaderExt),
        sizeof(QEL_RoutingServiceStreamWriterExt),
        sizeof(QEL_RoutingServiceProcessorPlugin),
        sizeof(QEL_RoutingServiceProcessor),
        sizeof(QEL_RoutingServiceTransformationPlugin),
        offsetof(QEL_RoutingServiceTransformationPlugin, user_object),
        sizeof(QEL_RoutingServiceSelectorState),
        offsetof(QEL_RoutingServiceSelectorState, content_query),
        sizeof(QEL_RoutingServiceStreamRequest),
        sizeof(QEL_RoutingServiceLegacyAdapterPlugin),
        offsetof(QEL_RoutingServiceLegacyAdapterPlugin, stream_writer_update),
    };
    // 64 slots leave room beyond the 25 values in use. The filler -1 cannot be a size or an
    // offset, so a slot that was never written stands out.
    std::vector<long> from_c(64, -1);
    const int n = layout_(from_c.data(), static_cast<int>(from_c.size()));
    // Cutting the vector to the reported count makes a missing or extra value on the C side fail
    // as a size difference as well.
    from_c.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(from_c, expected);
}

TEST_F(CPluginTest, CreateFunctionFillsThePluginTable)
{
    // Null properties are a valid call and must not count as a refusal.
    QEL_RoutingServiceAdapterPluginExt *plugin = create_(nullptr, &env_);
    ASSERT_NE(plugin, nullptr);
    EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env_));

    // The cast relies on the plug-in table starting with the same fields as the common header. The
    // checks through header therefore also test that shared beginning.
    const auto *header = reinterpret_cast<const QEL_RoutingServicePluginHeader *>(plugin);
    EXPECT_EQ(header->init_number, QEL_ROUTING_SERVICE_ADAPTER_PLUGIN_EXT_INIT_NUMBER);
    // This is the interface version the SDK headers are expected to define, so it must follow when
    // they move to another major, minor or release. The last number does not matter, because the
    // comparison ignores the revision.
    const QEL_RoutingServiceVersion engine = {7, 7, 0, 0};
    EXPECT_EQ(QEL_RoutingServiceVersion_compare(&header->built_with_version, &engine), 0);
    EXPECT_EQ(header->plugin_version.major, 1);
    EXPECT_EQ(header->plugin_version.revision, 4);
    // The plug-in must be its own user_object, since its create_connection casts that pointer back
    // to the plug-in table.
    EXPECT_EQ(plugin->user_object, plugin);
    ASSERT_NE(plugin->create_connection, nullptr);
    ASSERT_NE(plugin->delete_connection, nullptr);
    plugin->delete_plugin(plugin, &env_);
}

TEST_F(CPluginTest, PluginReportsErrorsThroughTheEnvironment)
{
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&properties_, "refuse", "not today"));
    env_.error_kind = 0;
    // A refused creation returns no plug-in, so this test has nothing to delete.
    EXPECT_EQ(create_(&properties_, &env_), nullptr);
    EXPECT_EQ(env_.error_kind, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR);
    EXPECT_EQ(env_.native_code, 42);
    // The plug-in's format ends in a newline, but the stored message must not.
    EXPECT_STREQ(env_.error_message, "refused: not today");
}

// Filled by on_discovery_data through the listener's untyped data pointer, so it has to stay in
// scope while the listener can be called.
struct ListenerCalls {
    int calls = 0;
    QEL_RoutingServiceStreamReaderExt *reader = nullptr;
};

void on_discovery_data(QEL_RoutingServiceStreamReaderExt *reader, void *listener_data)
{
    auto *calls = static_cast<ListenerCalls *>(listener_data);
    // Only records the call. It runs while create_connection is still working, so the reader is
    // checked and used later, when the connection is known.
    ++calls->calls;
    calls->reader = reader;
}

TEST_F(CPluginTest, ConnectionReadsWhatTheEngineGivesAndFillsItsProperties)
{
    QEL_RoutingServiceAdapterPluginExt *plugin = create_(nullptr, &env_);
    ASSERT_NE(plugin, nullptr);

    // The fixture's list now has the application name at index 0 and the two "dup" entries at 1
    // and 2. The positions matter for the checks on the notes below.
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&properties_, "qel.routing_service.app_name", "app"));
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&properties_, "dup", "1"));
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&properties_, "dup", "2"));
    // Kind 0 and the flag that the constructor sets are what the plug-in requires before it notes
    // a type. Only the type part of this description is used.
    QEL_RoutingServiceStreamInfo *described = QEL_RoutingServiceStreamInfo_new_discovered("S", "RegisteredType", 0, nullptr);
    ASSERT_NE(described, nullptr);
    // Points into described, which therefore has to live until create_connection has read it.
    QEL_RoutingServiceTypeInfo *types[] = {&described->type_info};
    char class_name[] = "org/example/JavaAdapter";
    env_.verbosity = 4;
    env_.java_class_name = class_name;
    ListenerCalls input_calls;
    // The listener's data comes first and the function second, so the order here must follow the
    // record's.
    const QEL_RoutingServiceStreamReaderListenerExt input_listener = {&input_calls, &on_discovery_data};

    QEL_RoutingServiceConnectionExt *connection =
            plugin->create_connection(plugin->user_object, "application", "group", nullptr, &input_listener, types, 1,
                                      &properties_, &env_);
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env_)) << env_.error_message;

    const QEL_RoutingServiceProperties *notes = notes_(connection);
    EXPECT_TRUE(notes->owns_values);
    // Fatal on purpose: the next lines index up to 2 and would read past a shorter list.
    ASSERT_GE(notes->count, 3);
    EXPECT_STREQ(notes->properties[1].name, "dup");
    // Both "dup" values survive in their order, which shows that the add and the copy keep
    // duplicates instead of merging them.
    EXPECT_STREQ(notes->properties[1].value, "1");
    EXPECT_STREQ(notes->properties[2].value, "2");
    EXPECT_EQ(note(connection, "application_name"), "application");
    EXPECT_EQ(note(connection, "group_name"), "group");
    EXPECT_EQ(note(connection, "type_count"), "1");
    EXPECT_EQ(note(connection, "type"), "RegisteredType");
    EXPECT_EQ(note(connection, "verbosity"), "4");
    EXPECT_EQ(note(connection, "plugin_major"), "1");
    // Compares the text, not the pointer, as note returns a std::string.
    EXPECT_EQ(note(connection, "java_class_name"), class_name);
    EXPECT_STREQ(connection->to_string(connection->user_object, &env_), "application/group");

    // The listener was called with the discovery reader the connection hands out.
    ASSERT_NE(connection->get_input_stream_discovery_reader, nullptr);
    // The plug-in never sets this entry, so it must be null from the zeroed allocation; an engine
    // can test for that before calling.
    EXPECT_EQ(connection->get_output_stream_discovery_reader, nullptr);
    QEL_RoutingServiceStreamReaderExt *reader =
            connection->get_input_stream_discovery_reader(connection->user_object, &env_);
    EXPECT_EQ(input_calls.calls, 1);
    // The listener and the getter must give the same reader address, otherwise the engine would be
    // told of data on a reader it cannot recognise.
    EXPECT_EQ(input_calls.reader, reader);

    QEL_RoutingServiceSample *samples = nullptr;
    QEL_RoutingServiceSampleInfo *infos = nullptr;
    int count = 0;
    reader->take(reader->user_object, &samples, &infos, &count, &env_);
    // Stops before samples[0] is read if the take failed, since the plug-in then leaves the array
    // null.
    ASSERT_EQ(count, 1);
    const auto *stream = static_cast<const QEL_RoutingServiceStreamInfo *>(samples[0]);
    EXPECT_STREQ(stream->stream_name, "CSquare");
    EXPECT_STREQ(stream->type_info.type_name, "CShapeType");
    EXPECT_EQ(stream->type_info.type_info_flag, 1);
    EXPECT_FALSE(stream->disposed);
    // The sample is only on loan: stream and its strings are gone after this call, so every check
    // on them comes before it.
    reader->return_loan(reader->user_object, samples, infos, count, &env_);

    // The connection goes before the plug-in, whose table supplies the delete function. The reader
    // is part of the connection and ends with it.
    plugin->delete_connection(plugin->user_object, connection, &env_);
    QEL_RoutingServiceStreamInfo_delete(described);
    plugin->delete_plugin(plugin, &env_);
}

TEST_F(CPluginTest, UpdateErrorsFollowTheFirstErrorAndFatalRules)
{
    QEL_RoutingServiceAdapterPluginExt *plugin = create_(nullptr, &env_);
    ASSERT_NE(plugin, nullptr);
    QEL_RoutingServiceConnectionExt *connection =
            plugin->create_connection(plugin->user_object, "a", "g", nullptr, nullptr, nullptr, 0, nullptr, &env_);
    ASSERT_NE(connection, nullptr);

    // Each case is one update with the error kind, native code and message it should leave in the
    // environment. Kind 0 is no error, 1 an ordinary error and 2 a fatal one.
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, const char *>> pairs;
        DDS_Long kind;
        DDS_Long code;
        const char *message;
    } cases[] = {
        {"accepted", {{"Setting", "on"}}, 0, 0, ""},
        {"rejected", {{"reject", "bad value"}}, 1, 77, "update rejected: bad value"},
        {"fatal overwrites", {{"reject", "x"}, {"plugin.fatal", "stop"}}, 2, 0, "fatal: stop"},
    };
    for (const auto &c : cases) {
        QEL_RoutingServiceProperties update;
        QEL_RoutingServiceProperties_initialize(&update);
        for (const auto &[name, value] : c.pairs) {
            ASSERT_TRUE(QEL_RoutingServiceProperties_add(&update, name, value));
        }
        // The environment is shared by all cases, so an error left from the case before would
        // spoil the next result.
        QEL_RoutingServiceEnvironment_clear_error(&env_);
        connection->update(connection->user_object, &update, &env_);
        EXPECT_EQ(env_.error_kind, c.kind) << c.what;
        EXPECT_EQ(env_.native_code, c.code) << c.what;
        EXPECT_STREQ(env_.error_message, c.message) << c.what;
        QEL_RoutingServiceProperties_finalize(&update);
    }
    // Asserted with case ignored: "SETTING" replaces "Setting".
    QEL_RoutingServiceProperties update;
    QEL_RoutingServiceProperties_initialize(&update);
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&update, "SETTING", "off"));
    // The environment still holds the fatal error of the last case. That does not matter here, as
    // the plug-in merges the properties without looking at earlier errors.
    connection->update(connection->user_object, &update, &env_);
    QEL_RoutingServiceProperties_finalize(&update);
    // The value is replaced but the name keeps its first spelling. Lookup does respect case, so
    // "Setting" finds "off" and "SETTING" finds nothing; a second entry would have shown up under
    // the new spelling.
    EXPECT_EQ(note(connection, "Setting"), "off");
    EXPECT_EQ(note(connection, "SETTING"), "<none>");

    plugin->delete_connection(plugin->user_object, connection, &env_);
    plugin->delete_plugin(plugin, &env_);
}

} // namespace
