// The transformation wrapper: creation checks, type collection, enable/transform/disable and
// configuration updates.
#include <cstring>

#include "ports_test_support.h"

namespace {

using engine_test::LogCapture;
using ports_test::kRegisterA;
using ports_test::kTypes;
using ports_test::PortsTest;
using ports_test::ScriptedTransformation;

// Exercises a transformation wrapper against a loaded one-route configuration and a plug-in whose
// behaviour the tests script. loadRoute supplies the configuration, and make builds the wrapper
// from the element that transformationConfig finds. The tests then feed it types, enable it, pass
// samples through it or update it, and read the results from the plug-in's call record, the
// captured log and the shutdown counter. A route must be loaded before make, and both types must
// be known before an enable can succeed. The fixture owns the wrappers and deletes them before the
// base fixture is torn down.
class TransformationTest : public PortsTest {
protected:
    // Route "r": input "in" (c1, type A) with a transformation of `plugin`, output "out" (c2).
    bool loadRoute(const char *plugin, const std::string &connectionBody = "", const std::string &transformationBody = "")
    {
        // The arguments are spliced into the XML unescaped, so plugin must be valid attribute text
        // and transformationBody must hold whole elements. connectionBody travels separately;
        // passing kRegisterA there makes type A known without discovery, while the empty default
        // leaves the wrapper without types.
        return load(std::string("<route name=\"r\"><input name=\"in\" connection=\"c1\"><stream_name>S</stream_name>"
                                "<registered_type_name>A</registered_type_name><transformation plugin_name=\"") +
                        plugin + "\">" + transformationBody +
                        "</transformation></input><output name=\"out\" connection=\"c2\"><stream_name>S</stream_name>"
                        "<registered_type_name>A</registered_type_name></output></route>\n",
                    kTypes, connectionBody);
    }
    // Looks the element up again on each call and returns the parsed object stored as its user
    // data, or null when the input has no transformation child. The pointer is borrowed from the
    // configuration and must not be freed by a test.
    VOZUVICfgFileTransformation *transformationConfig()
    {
        QELXMLUTILSObject *e = QELXMLUTILSObject_getFirstChildWithTag(find("rs::dr::s::r::in"), "transformation");
        return e != nullptr ? static_cast<VOZUVICfgFileTransformation *>(QELXMLUTILSObject_getUserData(e)) : nullptr;
    }
    VOZUVITransformation *make()
    {
        VOZUVITransformation *t = VOZUVITransformation_new(transformationConfig(), context_.pluginManager, &context_);
        // A refused creation yields null and is not recorded, so the refusal tests can call make
        // repeatedly and leave nothing behind to delete.
        if (t != nullptr) {
            made_.push_back(t);
        }
        return t;
    }
    void TearDown() override
    {
        // The wrappers were built from the configuration, plug-in manager and context that the
        // base fixture supplies, so they are deleted before its TearDown runs.
        for (VOZUVITransformation *t : made_) {
            VOZUVITransformation_delete(t);
        }
        PortsTest::TearDown();
    }
    // Owned here rather than by the tests, so a wrapper is still deleted when a failed ASSERT
    // leaves the test body early.
    std::vector<VOZUVITransformation *> made_;
    // Parsed update elements. The configuration objects returned by the parse helper belong to
    // them, so an element has to outlive the last use of its object.
    std::vector<QELXMLUTILSObject *> updates_;
};

TEST_F(TransformationTest, ConfiguredTypesEnableWithoutDiscoveryAndTheDataPathUsesThePlugin)
{
    ScriptedTransformation &plugin = scripted();
    ASSERT_TRUE(loadRoute("L::S", kRegisterA));
    VOZUVITransformation *t = make();
    ASSERT_NE(t, nullptr);
    // The configuration element leads back to its wrapper. VOZUVITransformation_update depends on
    // this kind of link, since it receives configurations and no wrapper.
    EXPECT_EQ(VOZUVITransformation_fromConfiguration(transformationConfig()), t);
    ASSERT_TRUE(VOZUVITransformation_hasTypes(t)) << "both sides come from the registered type A";
    ASSERT_TRUE(VOZUVITransformation_enable(t));
    ASSERT_TRUE(VOZUVITransformation_enable(t)) << "enabling twice keeps the object";
    EXPECT_STREQ(plugin.createdInput.type_name, "A");
    EXPECT_STREQ(plugin.createdOutput.type_name, "A");
    EXPECT_NE(plugin.createdInput.type_representation, nullptr);

    char a[] = "a", b[] = "b";
    QEL_RoutingServiceSample in[] = {a, b};
    QEL_RoutingServiceSample *out = nullptr;
    QEL_RoutingServiceSampleInfo *outInfos = nullptr;
    int outCount = 0;
    // The input infos may be null. The output arrays are a loan from the plug-in, which is why the
    // same pointers and count go back through returnLoan below.
    ASSERT_TRUE(VOZUVITransformation_transform(t, &out, &outInfos, &outCount, in, nullptr, 2));
    ASSERT_EQ(outCount, 2);
    EXPECT_STREQ(static_cast<const char *>(out[1]), "b");
    ASSERT_TRUE(VOZUVITransformation_returnLoan(t, out, outInfos, outCount));

    // Disabling deletes the plug-in's object but not the collected types, so the next enable can
    // create a new object without another round of discovery.
    ASSERT_TRUE(VOZUVITransformation_disable(t));
    EXPECT_FALSE(VOZUVITransformation_isEnabled(t));
    EXPECT_TRUE(VOZUVITransformation_hasTypes(t)) << "disable keeps the types";
    ASSERT_TRUE(VOZUVITransformation_enable(t)) << "and enables again";
    // The two enables in a row account for a single "create", the disable for "delete", and the
    // last enable for the second "create". The wrapper itself is deleted later, in TearDown, so
    // that deletion is not in this list.
    EXPECT_EQ(plugin.calls, (std::vector<std::string>{"create", "transform 2", "return_loan 2", "delete", "create"}));
}

TEST_F(TransformationTest, TypesAreCollectedByNameAndSourceConnection)
{
    ASSERT_TRUE(loadRoute("L::T"));
    VOZUVITransformation *t = make();
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(VOZUVITransformation_hasTypes(t));
    // Both type infos share one type code and differ only in name, so the outcomes below depend on
    // the name and the connection, not on the structure.
    DDS_TypeCode *tc = structType("A", {{"x", DDS_TK_LONG}});
    QEL_RoutingServiceTypeInfo other = typeInfo("Z", tc);
    QEL_RoutingServiceTypeInfo a = typeInfo("A", tc);

    // A name matching neither side changes nothing and succeeds.
    EXPECT_TRUE(VOZUVITransformation_provideTypeInformation(t, &other, "c1", DDS_BOOLEAN_FALSE));
    EXPECT_FALSE(t->inputTypeKnown);
    EXPECT_FALSE(t->outputTypeKnown);
    // The input side (the port's) takes A only from the port's connection c1, unless the route
    // routes types; the output side names no connection and takes it from anywhere.
    EXPECT_TRUE(VOZUVITransformation_provideTypeInformation(t, &a, "c9", DDS_BOOLEAN_FALSE));
    EXPECT_FALSE(t->inputTypeKnown);
    EXPECT_TRUE(t->outputTypeKnown);
    EXPECT_FALSE(VOZUVITransformation_enable(t)) << "one type is still missing";
    // The same type from c9 was just refused for the input; the true flag lifts the connection
    // check, and the input side is filled.
    EXPECT_TRUE(VOZUVITransformation_provideTypeInformation(t, &a, "c9", DDS_BOOLEAN_TRUE))
        << "a routed type comes from any connection";
    EXPECT_TRUE(VOZUVITransformation_hasTypes(t));
    // Compares addresses, not text: the names are equal, but the wrapper must not depend on the
    // caller's string staying alive.
    EXPECT_NE(t->inputType.type_name, a.type_name) << "the wrapper keeps its own copy of the name";
    EXPECT_TRUE(VOZUVITransformation_enable(t));
}

// One wrapper goes through all the cases, which also shows that a failed enable leaves it disabled
// and able to try again.
TEST_F(TransformationTest, CreateFailuresFailEnableWithTheirReports)
{
    ScriptedTransformation &plugin = scripted();
    ASSERT_TRUE(loadRoute("L::S", kRegisterA));
    VOZUVITransformation *t = make();
    ASSERT_NE(t, nullptr);
    struct Case {
        ScriptedTransformation::Create create;
        const char *logged;
        int shutdowns;
    } cases[] = {
        {ScriptedTransformation::Create::NullWithoutError,
         "Transformation error (transformation=L::S, retcode=0: Function returned NULL)", 0},
        {ScriptedTransformation::Create::Error, "Transformation error (transformation=L::S, retcode=5: cannot create)", 0},
        {ScriptedTransformation::Create::Fatal, "Fatal error. Razadur Evuruza will shut down.", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged);
        plugin.create = c.create;
        // Reset so that each case counts its own shutdown requests, whatever order the table has.
        shutdowns_ = 0;
        // A new capture for each case keeps a report from an earlier case from satisfying this
        // one's check.
        LogCapture log;
        EXPECT_FALSE(VOZUVITransformation_enable(t));
        EXPECT_FALSE(VOZUVITransformation_isEnabled(t));
        EXPECT_TRUE(log.contains(c.logged)) << log.dump();
        EXPECT_EQ(shutdowns_, c.shutdowns);
    }
    // The environment keeps the text of the last failure, here the fatal case. The next enable
    // fails without an error text of its own, and the default message must replace "broken"
    // instead of the old text being reported again.
    EXPECT_STREQ(t->environment.error_message, "broken");
    plugin.create = ScriptedTransformation::Create::NullWithoutError;
    EXPECT_FALSE(VOZUVITransformation_enable(t));
    EXPECT_STREQ(t->environment.error_message, "Function returned NULL");
}

TEST_F(TransformationTest, PluginsThatCannotServeAreRefused)
{
    // Tables missing one required slot each, a wrong init number, an unknown plug-in.
    auto *noCreate = new ScriptedTransformation();
    // Each table loses one slot or gets a wrong number and is otherwise left as constructed, so
    // the logged text identifies the check that refused it.
    noCreate->table.create_transformation = nullptr;
    auto *noDelete = new ScriptedTransformation();
    noDelete->table.delete_transformation = nullptr;
    auto *noTransform = new ScriptedTransformation();
    noTransform->table.transform = nullptr;
    auto *noLoan = new ScriptedTransformation();
    noLoan->table.return_loan = nullptr;
    auto *badInit = new ScriptedTransformation();
    badInit->table.init_number = 1234;
    std::unique_ptr<ScriptedTransformation> owned[] = {std::unique_ptr<ScriptedTransformation>(noCreate),
                                                       std::unique_ptr<ScriptedTransformation>(noDelete),
                                                       std::unique_ptr<ScriptedTransformation>(noTransform),
                                                       std::unique_ptr<ScriptedTransformation>(noLoan),
                                                       std::unique_ptr<ScriptedTransformation>(badInit)};
    struct Case {
        ScriptedTransformation *table;
        const char *logged;
    } cases[] = {
        {noCreate, "transformation_plugin_create_transformation not defined"},
        {noDelete, "transformation_plugin_delete_transformation not defined"},
        {noTransform, "transformation_transform not defined"},
        {noLoan, "transformation_return_loan not defined"},
        {badInit, "invalid transformation plugin instance"},
        {nullptr, "transformation plugin; plugin name = 'L::S'"},
    };
    ASSERT_TRUE(loadRoute("L::S", kRegisterA));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged);
        // Every case uses the name L::S, so the previous registration is dropped first. With a
        // null table nothing is registered afterwards, and the lookup by name fails.
        VOZUVIPluginManager_deletePlugins(context_.pluginManager);
        if (c.table != nullptr) {
            addTransformationPlugin("L::S", &c.table->table, false);
        }
        LogCapture log;
        // Refusal comes at creation, before any enable. The log must carry both the specific cause
        // and the general creation failure.
        EXPECT_EQ(make(), nullptr);
        EXPECT_TRUE(log.contains(c.logged)) << log.dump();
        EXPECT_TRUE(log.contains("transformation class object")) << log.dump();
        EXPECT_EQ(VOZUVITransformation_fromConfiguration(transformationConfig()), nullptr)
            << "a failed creation leaves no back pointer";
    }
    // The tables belong to the local array above, which is destroyed when the test body ends,
    // before TearDown. The manager has to let go of the last one while it still exists.
    VOZUVIPluginManager_deletePlugins(context_.pluginManager);
}

TEST_F(TransformationTest, UpdatePassesNewPropertiesToThePluginAndRefusesIdentityChanges)
{
    ScriptedTransformation &plugin = scripted();
    ASSERT_TRUE(loadRoute("L::S", kRegisterA,
                          "<property><value><element><name>k</name><value>1</value></element></value></property>"));
    VOZUVITransformation *t = make();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(VOZUVITransformation_enable(t));
    VOZUVICfgFileTransformation *current = transformationConfig();

    // Parses a route fragment as an update of route r and returns its transformation object, or
    // null if any step finds nothing, which the callers assert on.
    auto parse = [&](const std::string &transformation) -> VOZUVICfgFileTransformation * {
        QELXMLUTILSObject *update = VOZUVICfgFileParser_parseUpdate(
            parser_, find("rs::dr::s::r"),
            ("<route name=\"r\"><input name=\"in\" connection=\"c1\">" + transformation + "</input></route>").c_str());
        if (update == nullptr) {
            return nullptr;
        }
        // Recorded before the lookups, so an update without a transformation is still removed at
        // the end.
        updates_.push_back(update);
        QELXMLUTILSObject *port = QELXMLUTILSObject_getFirstChildWithTag(update, "input");
        QELXMLUTILSObject *e = port != nullptr ? QELXMLUTILSObject_getFirstChildWithTag(port, "transformation") : nullptr;
        return e != nullptr ? static_cast<VOZUVICfgFileTransformation *>(QELXMLUTILSObject_getUserData(e)) : nullptr;
    };

    // Only the properties change: the plug-in gets them and the configuration takes them.
    VOZUVICfgFileTransformation *update = parse(
        "<transformation plugin_name=\"L::S\"><property><value><element><name>k</name><value>2</value></element>"
        "</value></property></transformation>");
    ASSERT_NE(update, nullptr);
    DDS_Boolean changed = DDS_BOOLEAN_FALSE;
    ASSERT_TRUE(VOZUVITransformation_update(current, update, &changed));
    EXPECT_TRUE(changed);
    EXPECT_STREQ(QEL_RoutingServiceProperties_lookup_property(&plugin.lastUpdate, "k"), "2");
    EXPECT_STREQ(QEL_RoutingServiceProperties_lookup_property(&current->properties, "k"), "2");
    // Cleared so that the true left by the first call cannot be taken for this call's answer. Both
    // sides now hold k=2.
    changed = DDS_BOOLEAN_FALSE;
    ASSERT_TRUE(VOZUVITransformation_update(current, update, &changed));
    EXPECT_FALSE(changed) << "equal properties change nothing";

    // A failing plug-in update fails the update and leaves the configuration; a fatal one stops
    // the service.
    plugin.updateError = true;
    // The value 3 differs from the stored 2, so there is a real change for the plug-in to refuse.
    VOZUVICfgFileTransformation *third = parse(
        "<transformation plugin_name=\"L::S\"><property><value><element><name>k</name><value>3</value></element>"
        "</value></property></transformation>");
    ASSERT_NE(third, nullptr);
    {
        LogCapture log;
        EXPECT_FALSE(VOZUVITransformation_update(current, third, &changed));
        EXPECT_TRUE(log.contains("Error updating transformation 'L::S' (native code=0: update refused)")) << log.dump();
        EXPECT_STREQ(QEL_RoutingServiceProperties_lookup_property(&current->properties, "k"), "2");
    }
    plugin.fatalUpdate = true;
    {
        LogCapture log;
        EXPECT_FALSE(VOZUVITransformation_update(current, third, &changed));
        EXPECT_TRUE(log.contains("Fatal error in transformation 'L::S': service will shut down")) << log.dump();
        // The counter was not reset in this test, so a total of 1 also shows that the ordinary
        // refusal above requested no shutdown.
        EXPECT_EQ(shutdowns_, 1);
    }

    // Identity changes are refused whatever the plug-in would say.
    struct Case {
        void (*mutate)(VOZUVICfgFileTransformation *);
        const char *logged;
    } cases[] = {
        {[](VOZUVICfgFileTransformation *u) { u->pluginName = const_cast<char *>("L::T"); },
         "changing the plug-in type is not allowed"},
        {[](VOZUVICfgFileTransformation *u) { u->inputRegisteredTypeName = const_cast<char *>("B"); },
         "changing the input type is not allowed"},
        {[](VOZUVICfgFileTransformation *u) { u->outputRegisteredTypeName = const_cast<char *>("B"); },
         "changing the output type is not allowed"},
        {[](VOZUVICfgFileTransformation *u) { u->inputConnectionName = const_cast<char *>("c2"); },
         "changing the input type connection is not allowed"},
        {[](VOZUVICfgFileTransformation *u) { u->outputConnectionName = const_cast<char *>("c1"); },
         "changing the output type connection is not allowed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged);
        // A shallow copy: mutate swaps one pointer in it while update stays intact for the next
        // case. The properties still equal the current ones (k=2), so the swapped field is the
        // difference under test. The copy shares its strings with update and may point to
        // literals, so it must not be finalized.
        VOZUVICfgFileTransformation copy = *update;
        c.mutate(&copy);
        LogCapture log;
        EXPECT_FALSE(VOZUVITransformation_update(current, &copy, &changed));
        EXPECT_TRUE(log.contains(c.logged)) << log.dump();
    }
    // Removed after the last use, because update and third point into these elements.
    for (QELXMLUTILSObject *u : updates_) {
        VOZUVICfgFileParser_removeElement(parser_, u);
    }
}

}  // namespace
