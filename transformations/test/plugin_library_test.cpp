// The shared library as the routing engine sees it: opened by path, its two create functions
// found by name, their tables checked, and one transformation run through a table.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "basrel/plugin.h"
#include "type_fixtures.h"

namespace {

using tolvane_test::Environment;
using tolvane_test::Outputs;
using tolvane_test::Properties;
using tolvane_test::typeInfo;
using tolvane_test::Types;

// Opens the library anew for each test and closes it afterwards. The table slots are code inside
// the library, so a test must delete its transformations and tables in its own body, before
// TearDown closes the handle.
class PluginLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW resolves the library's undefined functions during the load, so a missing one
        // fails here and not in the middle of a test. RTLD_LOCAL keeps its symbols out of the
        // global scope, which leaves dlsym on this handle as the way to reach them.
        library_ = dlopen(TOLVANE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
    }
    void TearDown() override
    {
        // TearDown also runs after the assertion in SetUp has failed, and library_ is then still
        // null.
        if (library_ != nullptr) {
            dlclose(library_);
        }
    }
    QEL_RoutingServiceTransformationPlugin *create(const char *function)
    {
        auto create = reinterpret_cast<QEL_RoutingServicePluginCreateFunction>(dlsym(library_, function));
        // A fatal ASSERT needs a function returning void, so a missing symbol is recorded here and
        // null goes back for the caller to assert on.
        EXPECT_NE(create, nullptr) << function;
        return create != nullptr ? static_cast<QEL_RoutingServiceTransformationPlugin *>(create(nullptr, env_.get()))
                                 : nullptr;
    }
    void *library_ = nullptr;
    Environment env_;
};

TEST_F(PluginLibraryTest, BothCreateFunctionsReturnTransformationTables)
{
    const struct {
        const char *function;
        // Whether the table must fill its update slot: the assign table does, the arithmetic table
        // leaves it null.
        bool updates;
    } cases[] = {{"QEL_RoutingServiceAssignTransformationPlugin_create", true},
                 {"VOZUVIArithmeticTransformationPlugin_create", false}};
    for (const auto &c : cases) {
        QEL_RoutingServiceTransformationPlugin *table = create(c.function);
        ASSERT_NE(table, nullptr) << c.function;
        EXPECT_EQ(table->init_number, 9876543);
        for (const QEL_RoutingServiceVersion &v : {table->plugin_version, table->built_with_version}) {
            EXPECT_EQ(v.major, 7);
            EXPECT_EQ(v.minor, 7);
            EXPECT_EQ(v.release, 0);
            EXPECT_EQ(v.revision, 0);
        }
        EXPECT_NE(table->delete_plugin, nullptr);
        EXPECT_NE(table->create_transformation, nullptr);
        EXPECT_NE(table->delete_transformation, nullptr);
        EXPECT_NE(table->transform, nullptr);
        EXPECT_NE(table->return_loan, nullptr);
        EXPECT_EQ(table->update != nullptr, c.updates) << c.function;
        EXPECT_EQ(table->user_object, nullptr);
        table->delete_plugin(table, env_.get());
    }
    // Nothing else is exported.
    EXPECT_EQ(dlsym(library_, "VOZUVIAssignTransformation_transform"), nullptr);
    EXPECT_EQ(dlsym(library_, "VOZUVIDynamicDataAccessTree_new"), nullptr);
}

TEST_F(PluginLibraryTest, ATransformationRunsThroughTheLoadedTable)
{
    Types types;
    QEL_RoutingServiceTransformationPlugin *table = create("QEL_RoutingServiceAssignTransformationPlugin_create");
    ASSERT_NE(table, nullptr);
    const QEL_RoutingServiceTypeInfo in = typeInfo(types.in.get()), out = typeInfo(types.out.get());
    // The output's position.y takes the input's s32, while text takes a quoted literal. The quotes
    // belong to the property value only: the output string is compared with routed, without them.
    Properties properties{{"position.y", "s32"}, {"text", "\"routed\""}};
    void *t = table->create_transformation(table, &in, &out, properties.get(), env_.get());
    ASSERT_NE(t, nullptr) << env_.message();
    auto sample = tolvane_test::newSample(types.in.get());
    DDS_DynamicData_set_long(sample.get(), "s32", 0, 12);
    QEL_RoutingServiceSample input[] = {sample.get()};
    Outputs o;
    table->transform(t, &o.samples, &o.infos, &o.count, input, nullptr, 1, env_.get());
    ASSERT_FALSE(env_.failed()) << env_.message();
    ASSERT_EQ(o.count, 1);
    const char *text = nullptr;
    ASSERT_EQ(DDS_DynamicData_get_string_reference(o.at(0), &text, "text", 0), DDS_RETCODE_OK);
    EXPECT_STREQ(text, "routed");
    // Teardown runs in reverse order of creation: the loan goes back to the transformation that
    // made it, then the transformation goes, then the table whose slots did the work. The text is
    // compared before this, while the output sample is still on loan.
    table->return_loan(t, o.samples, o.infos, o.count, env_.get());
    table->delete_transformation(table, t, env_.get());
    table->delete_plugin(table, env_.get());
}

}  // namespace
