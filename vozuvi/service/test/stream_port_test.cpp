// Stream ports: initialisation, type information and its compatibility checks, transformation
// completeness, update validation and monitoring settings.
#include <cstring>

#include "ports_test_support.h"

namespace {

using engine_test::LogCapture;
using ports_test::kRegisterA;
using ports_test::kTypes;
using ports_test::PortsTest;

// Route "r": input "in" on c1 and output "out" on c2, both stream "S" of type "A" (no type
// registered, so types come from discovery), with the built-in processor.
const char *const kRoute =
    "<route name=\"r\"><input name=\"in\" connection=\"c1\"><stream_name>S</stream_name>"
    "<registered_type_name>A</registered_type_name></input>"
    "<output name=\"out\" connection=\"c2\"><stream_name>S</stream_name>"
    "<registered_type_name>A</registered_type_name></output></route>\n";

// The same with a custom processor.
const char *const kCustomRoute =
    "<route name=\"rc\"><processor plugin_name=\"L::P\"/><input name=\"in\" connection=\"c1\"><stream_name>S</stream_name>"
    "<registered_type_name>A</registered_type_name></input>"
    "<output name=\"out\" connection=\"c2\"><stream_name>S</stream_name>"
    "<registered_type_name>A</registered_type_name></output></route>\n";

// Input "in" (type A) whose transformation gives B to the route; output "out" of type B.
const char *const kTransformedRoute =
    "<route name=\"rt\"><input name=\"in\" connection=\"c1\"><stream_name>S</stream_name>"
    "<registered_type_name>A</registered_type_name><transformation plugin_name=\"L::T\">"
    "<output_type_name>B</output_type_name></transformation></input>"
    "<output name=\"out\" connection=\"c2\"><stream_name>S2</stream_name>"
    "<registered_type_name>B</registered_type_name></output></route>\n";

// One port of each direction is built from a plain route, then its copied names, its links to
// connection, route and configuration, its resource names and its listener calls are checked. The
// refusal of a configuration of the wrong direction and the cleanup on deletion follow.
TEST_F(PortsTest, InitializationCopiesTheStreamAndLinksTheConfiguration)
{
    ASSERT_TRUE(load(kRoute));
    VOZUVIStreamReader *in = newReader("r", "in");
    VOZUVIStreamWriter *out = newWriter("r", "out");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    // The port is embedded in the reader as its parent member, so this pointer is valid just as
    // long as the reader. It must not be used after deleteReader(in) below.
    VOZUVIStreamPort *port = &in->parent;
    EXPECT_STREQ(port->streamInfo.stream_name, "S");
    EXPECT_STREQ(port->streamInfo.type_info.type_name, "A");
    // EXPECT_NE compares the two addresses, not the text. Equal text was shown above, so different
    // addresses prove that the port holds its own string.
    EXPECT_NE(port->streamInfo.stream_name, portConfig("r", "in")->streamName) << "a copy of its own";
    EXPECT_EQ(port->streamInfo.type_info.type_info_flag, 1);
    EXPECT_EQ(port->streamInfo.type_info.type_representation, nullptr);
    // The name A alone does not type the port: without a type representation it stays unknown
    // until discovery offers one.
    EXPECT_FALSE(port->typeKnown);
    EXPECT_TRUE(VOZUVIStreamPort_isInput(port));
    EXPECT_FALSE(VOZUVIStreamPort_isInput(&out->parent));
    EXPECT_STREQ(VOZUVIStreamPort_getName(port), "in");
    EXPECT_EQ(port->connection, connection("c1")) << "the connection the configuration names";
    EXPECT_EQ(out->parent.connection, connection("c2"));
    // The configuration points back to its port. The update functions in the later tests depend on
    // this, since they receive a configuration and have to reach the live port from it.
    EXPECT_EQ(VOZUVIStreamPort_fromConfiguration(&portConfig("r", "in")->parent), port);
    EXPECT_EQ(VOZUVIStreamPort_getTopicRoute(port), upper_.asRoute());

    // Generic ports tell the adapter their resource.
    EXPECT_STREQ(QEL_RoutingServiceProperties_lookup_property(&portConfig("r", "in")->parent.properties,
                                                              "qel.routing_service.entity.resource_name"),
                 "/routes/r/inputs/in");
    EXPECT_STREQ(QEL_RoutingServiceProperties_lookup_property(&portConfig("r", "out")->parent.properties,
                                                              "qel.routing_service.entity.resource_name"),
                 "/routes/r/outputs/out");
    EXPECT_STREQ(port->listenerContext.entity_name, RODIDAVEResourceIdentifier_get_fully_qualified_name(&port->resourceId));
    // The whole vector is compared, so one extra call or another order fails. The reader was made
    // first, so its before/after pair comes before the writer's. The check also stands ahead of
    // the refused creations below, so nothing they might report can enter it.
    EXPECT_EQ(listener_.calls, (std::vector<std::string>{"before_create 6 2", "after_create 6 2 1",
                                                         "before_create 7 2", "after_create 7 2 1"}));

    // A writer cannot be made from an input configuration and the other way round.
    {
        LogCapture log;
        // Each configuration is a valid one, but given to the constructor of the other direction.
        // One capture serves both refusals because neither message contains the other.
        EXPECT_EQ(VOZUVIStreamWriter_new(portConfig("r", "in"), &routeId_, &session_, nullptr, nullptr, &context_),
                  nullptr);
        EXPECT_TRUE(log.contains("Configuration is not an output")) << log.dump();
        EXPECT_EQ(VOZUVIStreamReader_new(portConfig("r", "out"), &routeId_, &session_, nullptr, nullptr, &context_),
                  nullptr);
        EXPECT_TRUE(log.contains("Configuration is not an input")) << log.dump();
    }

    // From here port dangles, which is why the last check goes through the configuration instead.
    deleteReader(in);
    EXPECT_EQ(VOZUVIStreamPort_fromConfiguration(&portConfig("r", "in")->parent), nullptr)
        << "the back pointer goes with the port";
}

// Forgetting is tried on both origins of a type: one resolved from the configuration, which has to
// stay, and one offered at run time, which has to go.
TEST_F(PortsTest, ConfiguredTypesAreKnownAtOnceAndSurviveForgetting)
{
    ASSERT_TRUE(load(kRoute, kTypes, kRegisterA));
    VOZUVIStreamReader *in = newReader("r", "in");
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(in->parent.typeKnown);
    // Pointer equality: the port refers to the configuration's own type code and makes no copy, so
    // that type code must stay alive while the port uses it.
    EXPECT_EQ(in->parent.streamInfo.type_info.type_representation, portConfig("r", "in")->type);
    VOZUVIStreamPort_forgetDiscoveredType(&in->parent);
    EXPECT_TRUE(in->parent.typeKnown) << "a configured type is kept";

    // A discovered type is forgotten (the session does so when it disables the route).
    ASSERT_TRUE(load(kRoute));
    VOZUVIStreamReader *discovered = newReader("r", "in");
    QEL_RoutingServiceTypeInfo a = typeInfo("A", structType("A", {{"x", DDS_TK_LONG}}));
    // The offer has to succeed first. A port without a configured type starts untyped, so after a
    // refused offer the checks below would pass without forgetting anything.
    ASSERT_TRUE(VOZUVIStreamPort_provideTypeInformation(&discovered->parent, &a, "c1", DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE));
    VOZUVIStreamPort_forgetDiscoveredType(&discovered->parent);
    EXPECT_FALSE(discovered->parent.typeKnown);
    // Flag and pointer are cleared together. A pointer left behind would still refer to a type
    // that the port no longer counts as known.
    EXPECT_EQ(discovered->parent.streamInfo.type_info.type_representation, nullptr);
}

// The return value does not tell whether the port became typed. An offer without a representation
// gives false and a message, an offer for another type name gives true and is ignored, and in both
// cases typeKnown stays false.
TEST_F(PortsTest, OffersWithoutRepresentationOrOfAnotherNameLeaveThePortUntyped)
{
    ASSERT_TRUE(load(kRoute));
    VOZUVIStreamReader *in = newReader("r", "in");
    ASSERT_NE(in, nullptr);
    // The "Other" case and the accepted offer at the end share this type code, so the name is the
    // one thing that decides between them.
    DDS_TypeCode *tc = structType("A", {{"x", DDS_TK_LONG}});
    // A null source stands for an unknown connection and is logged as '<unknown>'. A null logged
    // means that no message is checked for that case.
    struct Case {
        QEL_RoutingServiceTypeInfo info;
        const char *source;
        bool result;
        const char *logged;
    } cases[] = {
        {typeInfo("A", nullptr), nullptr, false,
         "Type information does not provide a type representation; registered type='A', source connection='<unknown>'"},
        {typeInfo("A", nullptr), "c1", false,
         "Type information does not provide a type representation; registered type='A', source connection='c1'"},
        {typeInfo("Other", tc), "c1", true, nullptr},
    };
    // The cases share one port, which works because none of them types it. The offer that does has
    // to stay after the loop. The reference is not const because the call takes a pointer to an
    // offer it may modify.
    for (Case &c : cases) {
        SCOPED_TRACE(c.info.type_name);
        LogCapture log;
        EXPECT_EQ(VOZUVIStreamPort_provideTypeInformation(&in->parent, &c.info, c.source, DDS_BOOLEAN_FALSE,
                                                          DDS_BOOLEAN_TRUE),
                  c.result);
        EXPECT_FALSE(in->parent.typeKnown);
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << log.dump();
        }
    }
    QEL_RoutingServiceTypeInfo a = typeInfo("A", tc);
    LogCapture log;
    ASSERT_TRUE(VOZUVIStreamPort_provideTypeInformation(&in->parent, &a, "c1", DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE));
    EXPECT_TRUE(in->parent.typeKnown);
    // The port keeps the pointer from the offer, not a copy, so whoever offers a type must keep
    // its type code alive while the port holds it.
    EXPECT_EQ(in->parent.streamInfo.type_info.type_representation, tc);
    EXPECT_TRUE(log.contains("Type information for stream port; registered type='A', stream name='S', source "
                             "connection = 'c1'"))
        << log.dump();
}

// Both types are called A and differ in member x alone, a long in one and a string in the other.
// Comparing names would not tell them apart, so a refusal has to come from the structural check.
TEST_F(PortsTest, TheBuiltinProcessorTakesOnlyTypesAssignableAcrossTheRoute)
{
    // Both routes are loaded together: "r" with the built-in processor and "rc" with a custom one,
    // so the same pair of types can be tried on each.
    ASSERT_TRUE(load(std::string(kRoute) + kCustomRoute));
    DDS_TypeCode *number = structType("A", {{"x", DDS_TK_LONG}});
    DDS_TypeCode *text = structType("A", {{"x", DDS_TK_STRING}});
    QEL_RoutingServiceTypeInfo numberInfo = typeInfo("A", number);
    QEL_RoutingServiceTypeInfo textInfo = typeInfo("A", text);

    VOZUVIStreamReader *in = newReader("r", "in");
    VOZUVIStreamWriter *out = newWriter("r", "out");
    // The output knows its type first: nothing on the other side to compare with.
    ASSERT_TRUE(VOZUVIStreamPort_provideTypeInformation(&out->parent, &numberInfo, "c2", DDS_BOOLEAN_FALSE,
                                                        DDS_BOOLEAN_TRUE));
    {
        LogCapture log;
        // The output already holds x as a long, so an input offering x as a string fails. The port
        // stays untyped after the refusal, which lets the same reader take a matching offer
        // further down.
        EXPECT_FALSE(VOZUVIStreamPort_provideTypeInformation(&in->parent, &textInfo, "c1", DDS_BOOLEAN_FALSE,
                                                             DDS_BOOLEAN_TRUE));
        EXPECT_FALSE(in->parent.typeKnown);
        EXPECT_TRUE(log.contains("Provided type is not compatible with matching stream port(s); registered type='A'"))
            << log.dump();
        EXPECT_TRUE(log.contains("registered type='A', source connection='c1'")) << log.dump();
    }
    // An assignable type is taken; without the simple-route optimisation the fast-forward flag of
    // the offer is cleared.
    QEL_RoutingServiceTypeInfo again = typeInfo("A", number);
    ASSERT_TRUE(VOZUVIStreamPort_provideTypeInformation(&in->parent, &again, "c1", DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE));
    EXPECT_TRUE(in->parent.typeKnown);
    EXPECT_EQ(again.type_info_flag, 0);

    // Without the check requested, or with a custom processor, the type is taken as offered.
    VOZUVIStreamReader *unchecked = newReader("rc", "in");
    VOZUVIStreamWriter *customOut = newWriter("rc", "out");
    // This repeats the pair refused on route "r", long on the output and string on the input, with
    // the same flags. The processor is what makes the outcome differ.
    ASSERT_TRUE(VOZUVIStreamPort_provideTypeInformation(&customOut->parent, &numberInfo, "c2", DDS_BOOLEAN_FALSE,
                                                        DDS_BOOLEAN_TRUE));
    LogCapture log;
    EXPECT_TRUE(VOZUVIStreamPort_provideTypeInformation(&unchecked->parent, &textInfo, "c1", DDS_BOOLEAN_FALSE,
                                                        DDS_BOOLEAN_TRUE));
    EXPECT_TRUE(unchecked->parent.typeKnown);
    EXPECT_TRUE(log.contains("Using a custom processor; skipping type compatibility check; topic route='rc', stream "
                             "name='S'"))
        << log.dump();
}

// The check is called directly on type codes, without a port or a route. isInput tells which side
// the provided type is on, and with it which type has to be assignable to which.
TEST_F(PortsTest, CompatibilityIsDirectional)
{
    // An output may read more members than the input writes (appendable), not fewer.
    DDS_TypeCode *small = structType("A", {{"x", DDS_TK_LONG}});
    DDS_TypeCode *large = structType("A", {{"x", DDS_TK_LONG}, {"y", DDS_TK_DOUBLE}});
    DDS_TypeCode *text = structType("A", {{"x", DDS_TK_STRING}});
    struct Case {
        DDS_TypeCode *provided;
        DDS_TypeCode *other;
        bool isInput;
        bool compatible;
    } cases[] = {
        {small, small, true, true},
        {text, small, true, false},
        {small, text, false, false},
    };
    for (const Case &c : cases) {
        // fastForward starts as true, so the false expected for a compatible pair has to be
        // written by the call. compatible starts as false for the same reason: a true result
        // cannot be left over.
        DDS_Boolean compatible = DDS_BOOLEAN_FALSE;
        DDS_Boolean fastForward = DDS_BOOLEAN_TRUE;
        // The return value says that the check could be carried out, not that the types fit. The
        // string and long pairs return true here and report their mismatch through compatible.
        ASSERT_TRUE(VOZUVIStreamPort_checkTypeCodeCompatibility(&compatible, &fastForward, c.provided, c.other,
                                                                c.isInput, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE));
        EXPECT_EQ(compatible != 0, c.compatible);
        if (c.compatible) {
            EXPECT_FALSE(fastForward) << "no fast-forward check was asked";
        }
    }
    // Asked for, fast forwarding of the same type is possible.
    DDS_Boolean compatible = DDS_BOOLEAN_FALSE;
    // Now it starts as false, so the true expected below must come from the call. Compared with
    // the first case of the table, the last argument is the one that changed.
    DDS_Boolean fastForward = DDS_BOOLEAN_FALSE;
    ASSERT_TRUE(VOZUVIStreamPort_checkTypeCodeCompatibility(&compatible, &fastForward, small, small, DDS_BOOLEAN_TRUE,
                                                            DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE));
    EXPECT_TRUE(compatible);
    EXPECT_TRUE(fastForward);
    // Appendable: the reading side may have members the writing side lacks.
    DDS_Boolean forward = DDS_BOOLEAN_FALSE;
    DDS_Boolean backward = DDS_BOOLEAN_FALSE;
    DDS_Boolean ff = DDS_BOOLEAN_FALSE;
    // Both calls receive the same provided and other types, and isInput alone changes. Any
    // difference between forward and backward therefore comes from the direction.
    ASSERT_TRUE(VOZUVIStreamPort_checkTypeCodeCompatibility(&forward, &ff, small, large, DDS_BOOLEAN_TRUE,
                                                            DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE));
    ASSERT_TRUE(VOZUVIStreamPort_checkTypeCodeCompatibility(&backward, &ff, small, large, DDS_BOOLEAN_FALSE,
                                                            DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE));
    // The expected values come from the library's own assignability test, with the operands
    // swapped between the two lines. For an input providing {x} against an output with {x, y} the
    // question is is_assignable(large, small), and for an output it is is_assignable(small,
    // large). Fixed booleans would tie the test to the library's rules instead of to the
    // direction.
    EXPECT_EQ(forward, DDS_TypeCode_is_assignable(large, small, nullptr, nullptr));
    EXPECT_EQ(backward, DDS_TypeCode_is_assignable(small, large, nullptr, nullptr));
}

// The three types are the port's stream type and the transformation's input and output types. On
// an input port the first two are both A, so two offers, A and then B, complete it.
TEST_F(PortsTest, APortWithATransformationIsCompleteOnlyWithAllThreeTypes)
{
    ASSERT_TRUE(load(kTransformedRoute));
    VOZUVIStreamReader *in = newReader("rt", "in");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(in->parent.transformation, nullptr);
    QEL_RoutingServiceTypeInfo a = typeInfo("A", structType("A", {{"x", DDS_TK_LONG}}));
    QEL_RoutingServiceTypeInfo b = typeInfo("B", structType("B", {{"x", DDS_TK_LONG}, {"y", DDS_TK_DOUBLE}}));

    // False does not mean refused here. A is stored in the port and in the transformation, as the
    // next checks show, but B is still missing, so the port is not complete.
    EXPECT_FALSE(VOZUVIStreamPort_provideTypeInformation(&in->parent, &a, "c1", DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE));
    EXPECT_TRUE(in->parent.typeKnown);
    EXPECT_TRUE(in->parent.transformation->inputTypeKnown) << "the stream's type also feeds the transformation";
    EXPECT_FALSE(in->parent.transformation->outputTypeKnown);
    EXPECT_FALSE(VOZUVIStreamPort_hasCompleteType(&in->parent));
    // The route's type B reaches the transformation's other side through the port.
    EXPECT_TRUE(VOZUVIStreamPort_provideTypeInformation(&in->parent, &b, "c2", DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE));
    EXPECT_TRUE(VOZUVIStreamPort_hasCompleteType(&in->parent));
    EXPECT_EQ(in->parent.streamInfo.type_info.type_representation, a.type_representation) << "the port keeps A";

    // A second transformation is refused.
    LogCapture log;
    // This is the very configuration the port's transformation was built from, so nothing in it is
    // at fault. The refusal comes from the port already having a transformation.
    QELXMLUTILSObject *e = QELXMLUTILSObject_getFirstChildWithTag(find("rs::dr::s::rt::in"), "transformation");
    EXPECT_FALSE(VOZUVIStreamPort_loadTransformation(
        &in->parent, static_cast<VOZUVICfgFileTransformation *>(QELXMLUTILSObject_getUserData(e)),
        context_.pluginManager));
    EXPECT_TRUE(log.contains("StreamPort already has a Transformation")) << log.dump();
}

// Behind a transformation, what crosses the route is B and not the stream's A. So it is the
// transformation's output type that has to fit the type of the route's output port.
TEST_F(PortsTest, TransformationTypeFacingTheRouteIsCheckedAgainstTheOtherSide)
{
    ASSERT_TRUE(load(kTransformedRoute));
    VOZUVIStreamReader *in = newReader("rt", "in");
    VOZUVIStreamWriter *out = newWriter("rt", "out");
    QEL_RoutingServiceTypeInfo b = typeInfo("B", structType("B", {{"x", DDS_TK_LONG}}));
    // Same name as b but with x as a string, so it gets past the name match and fails on
    // structure.
    QEL_RoutingServiceTypeInfo badB = typeInfo("B", structType("B", {{"x", DDS_TK_STRING}}));
    // The output is typed first, since the check needs a type on the other side to compare with.
    ASSERT_TRUE(VOZUVIStreamPort_provideTypeInformation(&out->parent, &b, "c2", DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE));
    LogCapture log;
    // The result is left unchecked. A is not offered in this test, so the port stays incomplete
    // either way, and outputTypeKnown shows what became of B.
    VOZUVIStreamPort_provideTypeInformation(&in->parent, &badB, "c2", DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE);
    EXPECT_FALSE(in->parent.transformation->outputTypeKnown);
    EXPECT_TRUE(log.contains("Type provided for transformation is not compatible with matching ports; registered "
                             "type='B', source connection='c2'"))
        << log.dump();
    // The earlier refusal left no trace, so a fitting B is still accepted by the same
    // transformation.
    VOZUVIStreamPort_provideTypeInformation(&in->parent, &b, "c2", DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE);
    EXPECT_TRUE(in->parent.transformation->outputTypeKnown);
}

// The check compares two configurations, so no reader or writer is created. Each case changes at
// most one field, which ties each refusal to its own message.
TEST_F(PortsTest, EnabledPortsRefuseIdentityChangesInUpdates)
{
    ASSERT_TRUE(load(kRoute));
    VOZUVICfgFileRouteStreamPort *current = portConfig("r", "in");
    // mutate is a plain function pointer, which the lambdas convert to because they capture
    // nothing. A null logged marks an update that has to be accepted.
    struct Case {
        void (*mutate)(VOZUVICfgFileRouteStreamPort *);
        const char *logged;
    } cases[] = {
        {[](VOZUVICfgFileRouteStreamPort *) {}, nullptr},
        {[](VOZUVICfgFileRouteStreamPort *u) { u->registeredTypeName = const_cast<char *>(""); }, nullptr},
        {[](VOZUVICfgFileRouteStreamPort *u) { u->registeredTypeName = const_cast<char *>("B"); },
         "changing the type is not allowed"},
        {[](VOZUVICfgFileRouteStreamPort *u) { u->streamName = const_cast<char *>("S2"); },
         "changing the topic is not allowed"},
        {[](VOZUVICfgFileRouteStreamPort *u) { u->parent.creationMode = VOZUVI_XML_CREATION_MODE_ON_DOMAIN_MATCH; },
         "creation mode cannot be updated while enabled"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged != nullptr ? c.logged : "accepted");
        // This copy is shallow and shares its strings with current. The mutations replace pointers
        // and do not write through them, so current stays intact for the next case. Some of the
        // replacements are string literals, so they must not be freed or modified.
        VOZUVICfgFileRouteStreamPort update = *current;
        c.mutate(&update);
        LogCapture log;
        EXPECT_EQ(VOZUVIStreamPort_checkValidConfigurationUpdate(current, &update) != 0, c.logged == nullptr);
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << log.dump();
        }
    }
}

// One parsed update is applied twice, first to a port without a transformation, which must refuse
// it, and then to the port it was written for.
TEST_F(PortsTest, AnUpdateCannotAddATransformation)
{
    ASSERT_TRUE(load(std::string(kRoute) + kTransformedRoute));
    // An update of the transformed route's input, applied to the plain route's input.
    QELXMLUTILSObject *update = VOZUVICfgFileParser_parseUpdate(
        parser_, find("rs::dr::s::rt"),
        "<route name=\"rt\"><input name=\"in\" connection=\"c1\"><transformation plugin_name=\"L::T\">"
        "<property><value><element><name>k</name><value>1</value></element></value></property></transformation>"
        "</input></route>");
    ASSERT_NE(update, nullptr);
    auto *route = static_cast<VOZUVICfgFileAbstractRoute *>(QELXMLUTILSObject_getUserData(update));
    auto *withTransformation =
        reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(route));
    ASSERT_NE(withTransformation, nullptr);
    DDS_Boolean changed = DDS_BOOLEAN_FALSE;
    {
        LogCapture log;
        EXPECT_FALSE(VOZUVIStreamPort_updateI(&changed, portConfig("r", "in"), withTransformation));
        EXPECT_TRUE(log.contains("adding or removing transformations is not supported")) << log.dump();
    }
    // Its own port takes it: the transformation's properties change.
    ASSERT_TRUE(VOZUVIStreamPort_updateI(&changed, portConfig("rt", "in"), withTransformation));
    EXPECT_TRUE(changed);
    // The lookup goes to the transformation element of the loaded configuration, not to the parsed
    // update. Finding k there proves that the property was carried over.
    QELXMLUTILSObject *e = QELXMLUTILSObject_getFirstChildWithTag(find("rs::dr::s::rt::in"), "transformation");
    EXPECT_STREQ(QEL_RoutingServiceProperties_lookup_property(
                     &static_cast<VOZUVICfgFileTransformation *>(QELXMLUTILSObject_getUserData(e))->properties, "k"),
                 "1");
    // The route and port configurations used above were obtained from this element, so its removal
    // has to stay after their last use.
    VOZUVICfgFileParser_removeElement(parser_, update);
}

// One port is followed through creation, a refused change, an accepted change, disabling, enabling
// again and deletion, with the provider counting the monitoring resources along the way.
TEST_F(PortsTest, MonitoringSettingsUpdates)
{
    // A provider that counts what the port asks of it.
    struct Provider {
        int created = 0, deleted = 0;
        std::vector<int> states;
    } provider;
    VOZUVIMonitoringProvider table{};
    table.providerData = &provider;
    // The callbacks capture nothing, so they can be stored as plain function pointers and find
    // their counters through the pointer they are given. Returning p makes provider and resource
    // the same address, so the casts in the other callbacks hold whichever of the two they
    // receive.
    table.createResource = [](void *p, const void *, const void *, VOZUVIServiceContext *, void *) -> void * {
        ++static_cast<Provider *>(p)->created;
        return p;
    };
    table.resourceStateChange = [](void *p, DDS_Long state, void *) -> DDS_Boolean {
        static_cast<Provider *>(p)->states.push_back(state);
        return DDS_BOOLEAN_TRUE;
    };
    table.deleteResource = [](void *p, void *) -> DDS_Boolean {
        ++static_cast<Provider *>(p)->deleted;
        return DDS_BOOLEAN_TRUE;
    };
    // This has to be in place before newReader, because the port creates its monitoring resource
    // while it is being constructed.
    context_.monitoringProvider = &table;
    context_.monitoringService = reinterpret_cast<VOZUVIMonitoringService *>(&provider);

    ASSERT_TRUE(load(kRoute));
    VOZUVICfgFileRouteStreamPort *configuration = portConfig("r", "in");
    // The route text has no monitoring settings, so the flag is set on the parsed configuration
    // before the port reads it.
    configuration->parent.entityMonitoring.enabled = DDS_BOOLEAN_TRUE;
    VOZUVIStreamReader *in = newReader("r", "in");
    ASSERT_TRUE(in->parent.monitoringEnabled);
    EXPECT_EQ(provider.created, 1);
    EXPECT_TRUE(provider.states.empty()) << "a disabled port reports no state at creation";

    VOZUVICfgFileEntityMonitoring settings = configuration->parent.entityMonitoring;
    settings.statisticsSamplingPeriod.sec += 1;
    {
        LogCapture log;
        // The first argument may be null when the caller does not need to know whether something
        // changed.
        VOZUVIStreamPort_updateMonitoringCfg(nullptr, configuration, &settings);
        EXPECT_TRUE(log.contains("statistic sampling period is immutable")) << log.dump();
        // settings is one second ahead of the configuration. Had the refused period been stored,
        // the two would now be equal.
        EXPECT_NE(configuration->parent.entityMonitoring.statisticsSamplingPeriod.sec, settings.statisticsSamplingPeriod.sec);
    }
    // Starting again from the stored settings drops the refused sampling period, so the
    // publication period is the one difference in the next call.
    settings = configuration->parent.entityMonitoring;
    settings.statusPublicationPeriod.sec = 7;
    settings.statusPublicationPeriod.nanosec = 0;
    DDS_Boolean changed = DDS_BOOLEAN_FALSE;
    VOZUVIStreamPort_updateMonitoringCfg(&changed, configuration, &settings);
    EXPECT_TRUE(changed) << "a new publication period is for the caller to apply";
    EXPECT_EQ(configuration->parent.entityMonitoring.statusPublicationPeriod.sec, 7);

    settings.enabled = DDS_BOOLEAN_FALSE;
    // Turning monitoring off deletes the port's resource, and turning it on again creates a new
    // one. This takes deleted from 0 to 1 and created from 1 to 2, while the port itself lives on.
    VOZUVIStreamPort_updateMonitoringCfg(nullptr, configuration, &settings);
    EXPECT_FALSE(in->parent.monitoringEnabled);
    EXPECT_EQ(provider.deleted, 1);
    settings.enabled = DDS_BOOLEAN_TRUE;
    VOZUVIStreamPort_updateMonitoringCfg(nullptr, configuration, &settings);
    EXPECT_TRUE(in->parent.monitoringEnabled);
    EXPECT_EQ(provider.created, 2);
    // The reader is deleted while the provider is still installed, so the removal of its second
    // resource is counted and two deletions match two creations.
    deleteReader(in);
    EXPECT_EQ(provider.deleted, 2);
    // table and provider are locals of this test while context_ belongs to the fixture, so
    // pointers left here would dangle once the test body returns.
    context_.monitoringProvider = nullptr;
    context_.monitoringService = nullptr;
}

}  // namespace
