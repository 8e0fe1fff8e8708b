// The recording tools' service object: what a program builds from its command line to record,
// replay or convert, then starts, stops and destroys.
#ifndef QEL_RECORDING_RECORDING_SERVICE_IMPL_HPP
#define QEL_RECORDING_RECORDING_SERVICE_IMPL_HPP

#include <memory>

#include "qel/recording/ServiceProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/routing/EntityListener.hpp"
#include "qel/routing/RoutingServiceImpl.hpp"

// The administration request and reply classes (ServiceAdmin.hpp; declared here so that this
// header goes with the tool XML's topic-name constants).
namespace QEL::Service::Admin {
class CommandRequest;
class CommandReply;
}  // namespace QEL::Service::Admin

namespace qel::recording {

namespace service {
class Service;
}

class QEL_RECORDING_API RecordingServiceImpl {
public:
    // Loads the configuration and creates the engine; throws (ServiceException for nearly every
    // failure) and leaves nothing behind.
    explicit RecordingServiceImpl(const ServiceProperty &property);
    // The same with a shutdown hook: the service calls it when a replay or conversion has ended
    // (or the engine asks to shut down). Takes the forwarder (not null) once construction
    // succeeded; on failure it stays the caller's.
    RecordingServiceImpl(const ServiceProperty &property, routing::detail::AbstractShutdownHookForwarder *forwarder);
    // Stops and destroys the service, then the forwarder.
    ~RecordingServiceImpl();
    RecordingServiceImpl(const RecordingServiceImpl &) = delete;
    RecordingServiceImpl &operator=(const RecordingServiceImpl &) = delete;

    void start();
    void stop();

    QEL::Service::Admin::CommandReply execute_command(const QEL::Service::Admin::CommandRequest &request);
    void execute_command(QEL::Service::Admin::CommandReply &reply, const QEL::Service::Admin::CommandRequest &request);

    service::Service &service() { return *service_; }

private:
    std::unique_ptr<service::Service> service_;
    std::unique_ptr<routing::detail::AbstractShutdownHookForwarder> forwarder_;
};

}  // namespace qel::recording

#endif
