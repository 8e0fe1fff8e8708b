// The exported service object over the Service.
#include "qel/recording/RecordingServiceImpl.hpp"

#include "ServiceAdmin.hpp"
#include "qel/recording/service/Service.hpp"
#include "vesk/cpp2/core.hpp"

namespace qel::recording {

// Without a forwarder the service gets no shutdown hook.
RecordingServiceImpl::RecordingServiceImpl(const ServiceProperty &property)
    : service_(std::make_unique<service::Service>(property, nullptr))
{
}

// Takes ownership of the forwarder only in the last statement. If the service's constructor
// throws, the forwarder has not been adopted and still belongs to the caller.
RecordingServiceImpl::RecordingServiceImpl(const ServiceProperty &property,
                                           routing::detail::AbstractShutdownHookForwarder *forwarder)
{
    if (forwarder == nullptr) {
        throw dds::core::InvalidArgumentError("null shutdown hook forwarder");
    }
    service_ = std::make_unique<service::Service>(property, &forwarder->hook());
    forwarder_.reset(forwarder);
}

RecordingServiceImpl::~RecordingServiceImpl()
{
    // The service goes before the forwarder, because it was built with a hook that belongs to the
    // forwarder and may use it until its own destruction ends. The explicit resets make this order
    // independent of how the members are declared.
    service_.reset();
    forwarder_.reset();
}

void RecordingServiceImpl::start() { service_->start(); }

void RecordingServiceImpl::stop() { service_->stop(); }

QEL::Service::Admin::CommandReply RecordingServiceImpl::execute_command(const QEL::Service::Admin::CommandRequest &request)
{
    return service_->remote_service.execute_command(request);
}

void RecordingServiceImpl::execute_command(QEL::Service::Admin::CommandReply &reply,
                                           const QEL::Service::Admin::CommandRequest &request)
{
    service_->remote_service.execute_command(reply, request);
}

}  // namespace qel::recording
