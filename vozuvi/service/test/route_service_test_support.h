// Fixture of the auto route and route update tests in a running service: loopback connections
// "in" and "out" on buses of their own, one session "s" whose body the test gives, and the objects
// and configuration elements of the session.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "testsupport/routing/test_plugins.h"
#include "vesk/core/thread.h"
#include "vozuvi/config/cfg_file_parser.h"
#include "vozuvi/config/cfg_file_routes.h"
#include "vozuvi/service/auto_topic_route.h"
#include "vozuvi/service/domain_route.h"
#include "testsupport/testsupport.h"
#include "vozuvi/service/service.h"
#include "vozuvi/service/session.h"
#include "vozuvi/service/topic_route.h"
#include "vozuvi/serviceLib/routing_service_admin.h"

namespace route_service_test {

// Polls `done` until it holds; the deadline only ends a hang (a loaded machine can take seconds
// to run a route's events).
inline bool waitFor(const std::function<bool()> &done, int ms = 60000)
{
    return testsupport::wait_until(done, ms);
}

// Gives the loopback adapter's stream readers and writers an update slot that counts its calls:
// an enabled port is updated through it.
struct UpdatableLoopback {
    static inline std::atomic<int> updates{0};
    static inline decltype(QEL_RoutingServiceAdapterPluginExt::create_connection) createConnection = nullptr;
    // Set by each connection made (the thread that starts the service or administration) while
    // session threads of the connections made before call through them.
    static inline std::atomic<decltype(QEL_RoutingServiceConnectionExt::create_stream_reader)> createReader{nullptr};
    static inline std::atomic<decltype(QEL_RoutingServiceConnectionExt::create_stream_writer)> createWriter{nullptr};

    static void count(void *, const QEL_RoutingServiceProperties *, QEL_RoutingServiceEnvironment *) { ++updates; }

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
                createReader = c->create_stream_reader;
                createWriter = c->create_stream_writer;
                c->create_stream_reader = [](void *u, QEL_RoutingServiceSessionExt *session,
                                             const QEL_RoutingServiceStreamInfo *info,
                                             const QEL_RoutingServiceProperties *p,
                                             const QEL_RoutingServiceStreamReaderListenerExt *l,
                                             QEL_RoutingServiceEnvironment *e) {
                    QEL_RoutingServiceStreamReaderExt *r = createReader.load()(u, session, info, p, l, e);
                    if (r != nullptr) {
                        r->update = &UpdatableLoopback::count;
                    }
                    return r;
                };
                c->create_stream_writer = [](void *u, QEL_RoutingServiceSessionExt *session,
                                             const QEL_RoutingServiceStreamInfo *info,
                                             const QEL_RoutingServiceProperties *p,
                                             const QEL_RoutingServiceStreamWriterListenerExt *l,
                                             QEL_RoutingServiceEnvironment *e) {
                    QEL_RoutingServiceStreamWriterExt *w = createWriter.load()(u, session, info, p, l, e);
                    if (w != nullptr) {
                        w->update = &UpdatableLoopback::count;
                    }
                    return w;
                };
            }
            return c;
        };
    }
};

// A service with the loopback connections "in" and "out" on buses of their own and one session
// "s" whose body the test gives.
class RouteServiceTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (service_ != nullptr) {
            EXPECT_TRUE(QEL_RoutingService_stop(service_));
            QEL_RoutingService_delete(service_);
        }
        if (adapter_ != nullptr) {
            vozuvi_test::delete_plugin_table(adapter_);
        }
        vozuvi_test::reset_buses();
    }

    // `top` goes beside the types (plug-in libraries); `beforeStart` sees the service before it
    // starts.
    void start(const std::string &session, const std::string &top = "",
               const std::function<void(VOZUVIService *)> &beforeStart = nullptr)
    {
        static std::atomic<int> counter{0};
        std::string prefix = "autoroute" + std::to_string(counter++) + "_";
        in_ = prefix + "in";
        out_ = prefix + "out";
        auto connection = [](const std::string &name, const std::string &bus) {
            return "<connection name=\"" + name + "\" plugin_name=\"loopback\"><property><value><element><name>"
                   "loopback.bus</name><value>" + bus + "</value></element></value></property>"
                   "<register_type name=\"A\" type_ref=\"A\"/></connection>";
        };
        property_.set_configuration("<dds><types><struct name=\"A\"><member name=\"x\" type=\"int32\"/></struct></types>" + top +
                                    "<routing_service name=\"svc\"><domain_route name=\"dr\">" +
                                    connection("in", in_) + connection("out", out_) + "<session name=\"s\">" + session +
                                    "</session></domain_route></routing_service></dds>");
        service_ = QEL_RoutingService_new(&property_.value);
        ASSERT_NE(service_, nullptr);
        adapter_ = vozuvi_test::new_loopback_adapter();
        if (updatableAdapter_) {
            UpdatableLoopback::wrap(adapter_);
        }
        ASSERT_TRUE(QEL_RoutingService_attach_adapter_plugin(service_, adapter_, "loopback"));
        if (beforeStart) {
            beforeStart(VOZUVIService_fromHandle(service_));
        }
        ASSERT_TRUE(QEL_RoutingService_start(service_));
        VOZUVIService *service = VOZUVIService_fromHandle(service_);
        ASSERT_NE(service->domainRouteHead, nullptr);
        session_ = service->domainRouteHead->sessionHead;
        ASSERT_NE(session_, nullptr);
    }

    VOZUVIAutoTopicRoute *autoRoute() const { return session_->autoRouteHead; }
    // Runs `change` with the domain route held away from the discovery thread, as administration
    // does around its changes: the discovery thread changes the session's routes and the
    // connections' stream lists, so the test thread changes or reads them only meanwhile.
    void heldFromDiscovery(const std::function<void()> &change) const
    {
        ASSERT_TRUE(QEL_RoutingService_begin_update(service_));
        change();
        ASSERT_TRUE(QEL_RoutingService_end_update(service_));
    }
    QELXMLUTILSObject *element(const std::string &name) const
    {
        VOZUVIService *service = VOZUVIService_fromHandle(service_);
        return QELXMLUTILSObject_lookUp(QELXMLUTILSObject_getRootElement(service->parser->root),
                                        ("svc::dr::s::" + name).c_str());
    }
    // Both ends of the stream's route exist.
    bool routed(const std::string &stream) const
    {
        return vozuvi_test::reader_count(in_, stream) == 1 && vozuvi_test::writer_count(out_, stream) == 1;
    }
    // Publishes on "in" and waits for the sample on "out".
    bool travels(const std::string &stream, const std::string &sample) const
    {
        if (vozuvi_test::publish(in_, stream, sample) != 1) {
            return false;
        }
        std::vector<std::string> received;
        return waitFor([&] {
            for (const std::string &s : vozuvi_test::take_written(out_, stream)) {
                received.push_back(s);
            }
            return !received.empty();
        }) && received == std::vector<std::string>{sample};
    }

    engine_test::Property property_;
    QEL_RoutingService *service_ = nullptr;
    QEL_RoutingServiceAdapterPluginExt *adapter_ = nullptr;
    VOZUVISession *session_ = nullptr;
    std::string in_;
    std::string out_;
    bool updatableAdapter_ = true; // false: stream readers and writers without update slot
};

using AutoRouteServiceTest = RouteServiceTest;

}  // namespace route_service_test
