// Remote administration of a recording tool run: the front end that the routing engine hands
// every administration request to (the engine's request interceptor), and the same dispatch run
// in process by execute_command.
//
// The front end answers the requests addressed to this tool's resources: the service (shutdown,
// flush), its state (start, stop, pause, resume), the recorder's SQLite storage (rollover, tags)
// and the replay service's playback (state, rate, jumps, breakpoints). Requests for another
// service get no reply. One lock covers a command and its reply, remote and local alike.
#ifndef QEL_RECORDING_SERVICE_REMOTE_SERVICE_HPP
#define QEL_RECORDING_SERVICE_REMOTE_SERVICE_HPP

#include <memory>

#include "qel/recording/export.hpp"
#include "vozuvi/serviceLib/routing_service.h"

// The administration request and reply classes (ServiceAdmin.hpp; declared here so that this
// header goes with the tool XML's topic-name constants).
namespace QEL::Service::Admin {
class CommandRequest;
class CommandReply;
}  // namespace QEL::Service::Admin

namespace qel::service::admin {

// The engine's view of an interceptor: every request of the command-request topic.
class QEL_RECORDING_API RequestInterceptor {
public:
    virtual void on_command(const QEL_Service_Admin_CommandRequest &request, const DDS_SampleInfo &sample_info,
                            QEL_RoutingServiceAdminReplier *replier) = 0;
    virtual ~RequestInterceptor();
};

class QEL_RECORDING_API RequestInterceptorForwarder {
public:
    // The engine's request interceptor; the data is a RequestInterceptor. Nothing reaches the
    // engine: exceptions are logged here.
    static void on_request_forwarder(void *interceptor_data, const struct QEL_Service_Admin_CommandRequest *request,
                                     const DDS_SampleInfo *sample_info, QEL_RoutingServiceAdminReplier *replier);
};

}  // namespace qel::service::admin

namespace qel::recording::service {

class Service;

class QEL_RECORDING_API RemoteService : public qel::service::admin::RequestInterceptor {
public:
    // Registers the admin objects of the service's role. Throws ServiceException.
    explicit RemoteService(Service &service);
    ~RemoteService() override;
    RemoteService(const RemoteService &) = delete;
    RemoteService &operator=(const RemoteService &) = delete;

    // The engine the commands act on (null: none yet, remote requests get no reply). Set by the
    // service object once the engine exists.
    void engine(QEL_RoutingService *engine);
    QEL_RoutingService *engine() const;

    // The interceptor entry, on the engine's administration thread.
    void on_command(const QEL_Service_Admin_CommandRequest &request, const DDS_SampleInfo &sample_info,
                    QEL_RoutingServiceAdminReplier *replier) override;

    // One command in process, on the caller's thread (no admission rules apply). A request for
    // another service leaves the reply at OK with empty bodies.
    QEL::Service::Admin::CommandReply execute_command(const QEL::Service::Admin::CommandRequest &request);
    QEL::Service::Admin::CommandReply &execute_command(QEL::Service::Admin::CommandReply &reply,
                                                       const QEL::Service::Admin::CommandRequest &request);

    Service &service;

    struct Impl;
    Impl &impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qel::recording::service

#endif
