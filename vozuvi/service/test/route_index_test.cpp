// A discovered or disposed stream among many routes, in a running service over the loopback
// adapter: it reaches the routes that read it (and those still waiting for a type), not the
// others; a route whose port could not be made is asked for it again at the next stream; an auto
// route with many generated routes finds, steps over and removes each by its stream name.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "route_service_test_support.h"
#include "topology_test_support.h"
#include "vozuvi/service/stream_port.h"

namespace {

using route_service_test::RouteServiceTest;
using route_service_test::waitFor;

std::string numbered(const char *prefix, int i)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s%03d", prefix, i);
    return text;
}

// A route from stream `in` of connection "in" to stream `out` of connection "out", of a type
// registered under `type`.
std::string route(const std::string &name, const std::string &in, const std::string &out,
                  const char *inMode = "ON_DOMAIN_MATCH", const char *outMode = "IMMEDIATE",
                  const char *attributes = "", const char *type = "A")
{
    return "<route name=\"" + name + "\" " + attributes + "><input connection=\"in\"><stream_name>" + in +
           "</stream_name><registered_type_name>" + type + "</registered_type_name><creation_mode>" + inMode +
           "</creation_mode></input><output connection=\"out\"><stream_name>" + out +
           "</stream_name><registered_type_name>" + type + "</registered_type_name><creation_mode>" + outMode +
           "</creation_mode></output></route>";
}

// `count` routes "F000".. reading "S000".. when published: filler among which the routes of a test
// must be found.
std::string fillers(int count)
{
    std::string body;
    for (int i = 0; i < count; ++i) {
        body += route(numbered("F", i), numbered("S", i), numbered("S", i));
    }
    return body;
}

VOZUVITopicRoute *routeNamed(const VOZUVISession *session, const std::string &name)
{
    for (VOZUVITopicRoute *r = session->topicRouteHead; r != nullptr; r = r->next) {
        if (name == VOZUVITopicRoute_getName(r)) {
            return r;
        }
    }
    return nullptr;
}

bool inputMatched(const VOZUVITopicRoute *route)
{
    return VOZUVITopicRoute_readVariable(&route->inputs.head->domain_matched) != 0;
}

class RouteIndexTest : public RouteServiceTest {
};

TEST_F(RouteIndexTest, AStreamReachesTheRoutesThatReadItAmongManyAndLeavesTheOthers)
{
    // Two routes read S150; every other filler reads a stream of its own.
    start(fillers(300) + route("Twin", "S150", "T150"));
    const std::set<std::string> readers = {"F007", "F150", "Twin", "F299"};
    for (const char *stream : {"Other", "S007", "S150", "S299"}) {
        vozuvi_test::announce_publication(in_, stream, "A");
    }
    ASSERT_TRUE(waitFor([&] {
        return vozuvi_test::reader_count(in_, "S007") == 1 && vozuvi_test::reader_count(in_, "S150") == 2 &&
               vozuvi_test::reader_count(in_, "S299") == 1;
    }));
    heldFromDiscovery([&] {
        ASSERT_EQ(session_->topicRouteCount, 301);
        for (VOZUVITopicRoute *r = session_->topicRouteHead; r != nullptr; r = r->next) {
            EXPECT_EQ(inputMatched(r), readers.count(VOZUVITopicRoute_getName(r)) == 1) << VOZUVITopicRoute_getName(r);
        }
    });
    EXPECT_EQ(vozuvi_test::reader_count(in_, "S008"), 0);

    // Its disposal reaches both of its routes and only them.
    vozuvi_test::dispose_publication(in_, "S150");
    ASSERT_TRUE(waitFor([&] { return vozuvi_test::reader_count(in_, "S150") == 0; }));
    heldFromDiscovery([&] {
        for (const char *name : {"F150", "Twin"}) {
            EXPECT_FALSE(inputMatched(routeNamed(session_, name))) << name;
        }
        for (const char *name : {"F007", "F299"}) {
            EXPECT_TRUE(inputMatched(routeNamed(session_, name))) << name;
        }
    });
    EXPECT_EQ(vozuvi_test::reader_count(in_, "S007"), 1);
}

// Routes of a type that no connection registers, among routes of a registered one, with the
// scripted adapter (its discovered streams may carry their type): a stream of that type reaches
// them whatever its name, and a route enabled again finds the type among the streams known.
TEST(RouteIndexTypeTest, ARouteWithoutItsTypeTakesItFromAStreamOfAnotherName)
{
    std::string routes;
    auto typedRoute = [](const std::string &name, const std::string &stream, const char *type, const char *attributes) {
        return "<route name=\"" + name + "\" " + attributes + "><input connection=\"c1\"><stream_name>" + stream +
               "</stream_name><registered_type_name>" + type +
               "</registered_type_name><creation_mode>ON_DOMAIN_MATCH</creation_mode></input>"
               "<output connection=\"c2\"><stream_name>" + stream + "</stream_name><registered_type_name>" + type +
               "</registered_type_name><creation_mode>ON_DOMAIN_MATCH</creation_mode></output></route>";
    };
    for (int i = 0; i < 100; ++i) {
        routes += typedRoute(numbered("F", i), numbered("S", i), "A", "");
    }
    routes += typedRoute("Late", "X", "B", "");
    const std::string registerA = "<register_type name=\"A\" type_ref=\"A\"/>";
    topology_test::ScriptedAdapter adapter;
    topology_test::ServiceFromXml service(topology_test::serviceXml(
        topology_test::scriptedConnection("c1", "scripted", registerA) +
            topology_test::scriptedConnection("c2", "scripted", registerA) + "<session name=\"s\">" + routes +
            "</session>",
        "<types><struct name=\"A\"><member name=\"x\" type=\"int32\"/></struct></types>"));
    ASSERT_TRUE(service.attachAndStart(adapter.plugin()));
    VOZUVISession *session = service.session();
    auto typed = [&](const char *name) {
        VOZUVITopicRoute *r = routeNamed(session, name);
        return r != nullptr && static_cast<const VOZUVIStreamPort *>(r->inputs.head->port)->typeKnown &&
               static_cast<const VOZUVIStreamPort *>(r->outputs.head->port)->typeKnown;
    };
    // Read with the domain route held away from the discovery thread, which writes them.
    auto heldTyped = [&](const char *name) {
        EXPECT_TRUE(QEL_RoutingService_begin_update(service.handle()));
        const bool known = typed(name);
        EXPECT_TRUE(QEL_RoutingService_end_update(service.handle()));
        return known;
    };
    EXPECT_FALSE(heldTyped("Late"));

    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    DDS_TypeCodeFactory *factory = DDS_TypeCodeFactory_get_instance();
    DDS_TypeCode *b = DDS_TypeCodeFactory_create_struct_tc(factory, "B", DDS_FINAL_EXTENSIBILITY, &ex);
    DDS_TypeCode_add_member(b, "x", DDS_TYPECODE_MEMBER_ID_INVALID, DDS_TypeCodeFactory_get_primitive_tc(factory, DDS_TK_LONG),
                            DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
    ASSERT_EQ(ex, DDS_NO_EXCEPTION_CODE);
    adapter.queue("c1", true, {{QEL_RoutingServiceStreamInfo_new_discovered("Unrelated", "B", 0, b)}});
    EXPECT_TRUE(waitFor([&] { return heldTyped("Late"); }));

    // Disabled, the route forgets the discovered type; enabled again, it finds it among the
    // streams known.
    ASSERT_TRUE(QEL_RoutingService_begin_update(service.handle()));
    VOZUVITopicRoute *late = routeNamed(session, "Late");
    EXPECT_TRUE(VOZUVISession_disableTopicRoute(session, late));
    EXPECT_FALSE(typed("Late"));
    EXPECT_TRUE(VOZUVISession_enableTopicRoute(session, late));
    EXPECT_TRUE(typed("Late"));
    ASSERT_TRUE(QEL_RoutingService_end_update(service.handle()));
    ASSERT_TRUE(service.stop());
    DDS_TypeCodeFactory_delete_tc(factory, b, &ex);
}

// Fails the creation of stream writers of one stream a given number of times.
struct FailingWriters {
    static inline std::atomic<int> failuresLeft{0};
    static inline std::string stream;
    static inline decltype(QEL_RoutingServiceAdapterPluginExt::create_connection) createConnection = nullptr;
    static inline std::atomic<decltype(QEL_RoutingServiceConnectionExt::create_stream_writer)> createWriter{nullptr};

    static void wrap(QEL_RoutingServiceAdapterPluginExt *adapter)
    {
        createConnection = adapter->create_connection;
        adapter->create_connection = [](void *user, const char *app, const char *group,
                                        const QEL_RoutingServiceStreamReaderListenerExt *output,
                                        const QEL_RoutingServiceStreamReaderListenerExt *input,
                                        QEL_RoutingServiceTypeInfo **types, int typeCount,
                                        const QEL_RoutingServiceProperties *properties,
                                        QEL_RoutingServiceEnvironment *env) {
            QEL_RoutingServiceConnectionExt *c =
                createConnection(user, app, group, output, input, types, typeCount, properties, env);
            if (c != nullptr) {
                createWriter = c->create_stream_writer;
                c->create_stream_writer = [](void *u, QEL_RoutingServiceSessionExt *session,
                                             const QEL_RoutingServiceStreamInfo *info,
                                             const QEL_RoutingServiceProperties *p,
                                             const QEL_RoutingServiceStreamWriterListenerExt *l,
                                             QEL_RoutingServiceEnvironment *e) -> QEL_RoutingServiceStreamWriterExt * {
                    if (info != nullptr && info->stream_name != nullptr && stream == info->stream_name &&
                        failuresLeft.load() > 0) {
                        QEL_RoutingServiceEnvironment_set_error(e, "writer refused by the test");
                        --failuresLeft;
                        return nullptr;
                    }
                    return createWriter.load()(u, session, info, p, l, e);
                };
            }
            return c;
        };
    }
};

TEST_F(RouteIndexTest, ARouteWhosePortCouldNotBeMadeAsksForItAgainAtTheNextStream)
{
    FailingWriters::stream = "Flaky";
    FailingWriters::failuresLeft = 1;
    start(fillers(100) + route("Flaky", "Flaky", "Flaky", "IMMEDIATE", "IMMEDIATE"), "",
          [&](VOZUVIService *) { FailingWriters::wrap(adapter_); });
    ASSERT_TRUE(waitFor([&] { return FailingWriters::failuresLeft.load() == 0; }));
    EXPECT_EQ(vozuvi_test::writer_count(out_, "Flaky"), 0);
    // Streams that no route reads: the route's state is updated again at one of them (the
    // failed port asks for that once its event is done), and the writer is made.
    int unrelated = 0;
    ASSERT_TRUE(waitFor([&] {
        vozuvi_test::announce_publication(in_, numbered("U", unrelated++), "A");
        return vozuvi_test::writer_count(out_, "Flaky") == 1;
    }));
    EXPECT_TRUE(travels("Flaky", "made"));
}

TEST_F(RouteIndexTest, AnAutoRouteFindsStepsOverAndRemovesItsRoutesByStreamName)
{
    start("<auto_route name=\"AR\"><input connection=\"in\"><allow_stream_name_filter>S*</allow_stream_name_filter>"
          "</input><output connection=\"out\"/></auto_route>");
    constexpr int kStreams = 200;
    for (int i = 0; i < kStreams; ++i) {
        vozuvi_test::announce_publication(in_, numbered("S", i), "A");
    }
    ASSERT_TRUE(waitFor([&] {
        for (int i = 0; i < kStreams; ++i) {
            if (!routed(numbered("S", i))) {
                return false;
            }
        }
        return true;
    }));
    // The generated routes in stream name order, by the collection's own steps.
    auto names = [&] {
        std::vector<std::string> out;
        for (VOZUVITopicRoute *r = VOZUVIAutoTopicRoute_getFirstTopicRoute(autoRoute()); r != nullptr;
             r = VOZUVIAutoTopicRoute_getNextTopicRoute(autoRoute(), r)) {
            out.emplace_back(VOZUVITopicRoute_getName(r));
        }
        return out;
    };
    std::vector<std::string> expected;
    for (int i = 0; i < kStreams; ++i) {
        expected.push_back("AR@" + numbered("S", i));
    }
    heldFromDiscovery([&] {
        EXPECT_EQ(VOZUVIAutoTopicRoute_getTopicRouteCount(autoRoute()), kStreams);
        EXPECT_EQ(names(), expected);
        VOZUVITopicRoute *found = VOZUVIAutoTopicRoute_findTopicRoute(autoRoute(), "S123");
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(VOZUVITopicRoute_getName(found), "AR@S123");

        // Ten routes deleted: the others are found and stepped over as before.
        for (int i = 50; i < 60; ++i) {
            VOZUVITopicRoute *r = VOZUVIAutoTopicRoute_findTopicRoute(autoRoute(), numbered("S", i).c_str());
            ASSERT_NE(r, nullptr);
            ASSERT_TRUE(VOZUVISession_deleteTopicRoute(session_, r));
            expected.erase(std::find(expected.begin(), expected.end(), "AR@" + numbered("S", i)));
        }
        EXPECT_EQ(VOZUVIAutoTopicRoute_getTopicRouteCount(autoRoute()), kStreams - 10);
        EXPECT_EQ(session_->topicRouteCount, kStreams - 10);
        EXPECT_EQ(names(), expected);
        EXPECT_EQ(VOZUVIAutoTopicRoute_findTopicRoute(autoRoute(), "S055"), nullptr);
        EXPECT_STREQ(VOZUVITopicRoute_getName(VOZUVIAutoTopicRoute_findTopicRoute(autoRoute(), "S060")), "AR@S060");

        // A stream that has its route gets no second one.
        QEL_RoutingServiceStreamInfo again{};
        again.stream_name = const_cast<char *>("S120");
        again.type_info.type_name = const_cast<char *>("A");
        EXPECT_EQ(VOZUVIAutoTopicRoute_matchStream(autoRoute(), "in", &again, DDS_BOOLEAN_TRUE), nullptr);
    });
    EXPECT_EQ(vozuvi_test::reader_count(in_, "S055"), 0);

    // Seen again, a stream whose route was deleted gets a new one, in its place in the order.
    vozuvi_test::announce_publication(in_, "S055", "A");
    ASSERT_TRUE(waitFor([&] { return routed("S055"); }));
    heldFromDiscovery([&] {
        expected.insert(std::lower_bound(expected.begin(), expected.end(), "AR@S055"), "AR@S055");
        EXPECT_EQ(VOZUVIAutoTopicRoute_getTopicRouteCount(autoRoute()), kStreams - 9);
        EXPECT_EQ(names(), expected);
    });
}

}  // namespace
