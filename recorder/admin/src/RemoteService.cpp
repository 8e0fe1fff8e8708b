// Remote administration of a recording tool run: no command is executed in this build.
#include "qel/recording/service/RemoteService.hpp"

#include "ServiceAdmin.hpp"

namespace qel::recording::service {

RemoteService::RemoteService(Service &owner) : service(owner) {}

RemoteService::~RemoteService() = default;

QEL::Service::Admin::CommandReply RemoteService::execute_command(const QEL::Service::Admin::CommandRequest &request)
{
    QEL::Service::Admin::CommandReply reply;
    execute_command(reply, request);
    return reply;
}

void RemoteService::execute_command(QEL::Service::Admin::CommandReply &reply,
                                    const QEL::Service::Admin::CommandRequest &)
{
    // Never a success for a command that did nothing.
    reply = QEL::Service::Admin::CommandReply(QEL::Service::Admin::CommandReplyRetcode::ERROR_RETCODE, 0,
                                              REMOTE_ADMINISTRATION_UNAVAILABLE, {});
}

}  // namespace qel::recording::service

namespace qel::service::admin {

void RequestInterceptorForwarder::on_request_forwarder(void *, const struct QEL_Service_Admin_CommandRequest *,
                                                       const DDS_SampleInfo *, QEL_RoutingServiceAdminReplier *)
{
}

}  // namespace qel::service::admin
