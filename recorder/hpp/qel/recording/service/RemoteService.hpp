// Remote administration of a recording tool run. This build executes no recording administration
// command: execute_command answers every request with an error reply saying so, and the request
// interceptor lets every request the engine receives pass untouched.
#ifndef QEL_RECORDING_SERVICE_REMOTE_SERVICE_HPP
#define QEL_RECORDING_SERVICE_REMOTE_SERVICE_HPP

#include "qel/recording/export.hpp"
#include "vozuvi/serviceLib/routing_service.h"

// The administration request and reply classes (ServiceAdmin.hpp; declared here so that this
// header goes with the tool XML's topic-name constants).
namespace QEL::Service::Admin {
class CommandRequest;
class CommandReply;
}  // namespace QEL::Service::Admin

namespace qel::recording::service {

class Service;

// The text of the error reply of every command.
inline constexpr const char *REMOTE_ADMINISTRATION_UNAVAILABLE = "remote administration is not available in this build";

class QEL_RECORDING_API RemoteService {
public:
    explicit RemoteService(Service &service);
    ~RemoteService();
    RemoteService(const RemoteService &) = delete;
    RemoteService &operator=(const RemoteService &) = delete;

    QEL::Service::Admin::CommandReply execute_command(const QEL::Service::Admin::CommandRequest &request);
    void execute_command(QEL::Service::Admin::CommandReply &reply, const QEL::Service::Admin::CommandRequest &request);

    Service &service;
};

}  // namespace qel::recording::service

namespace qel::service::admin {

class QEL_RECORDING_API RequestInterceptorForwarder {
public:
    // The engine's request interceptor; the data is a RemoteService. Requests pass untouched.
    static void on_request_forwarder(void *interceptor_data, const struct QEL_Service_Admin_CommandRequest *request,
                                     const DDS_SampleInfo *sample_info, QEL_RoutingServiceAdminReplier *replier);
};

}  // namespace qel::service::admin

#endif
