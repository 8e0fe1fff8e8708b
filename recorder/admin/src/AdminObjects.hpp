// The recording tools' administration internals: the reply the commands write into, the admin
// objects of the service, state, storage and playback resources, and the scope tokens that hold
// the routing engine while the replay clock is changed.
#ifndef QEL_RECORDING_ADMIN_ADMIN_OBJECTS_HPP
#define QEL_RECORDING_ADMIN_ADMIN_OBJECTS_HPP

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ServiceAdmin.h"
#include "qel/recording/export.hpp"
#include "qel/recording/service/RemoteService.hpp"
#include "qel/rodidave/ResourceIdentifier.hpp"

namespace qel::recording::sqlite {
class SQLiteStorageWriter;
}

namespace qel::recording::admin {

// The reply of the command in progress: retcode, a NUL-terminated text and an octet body, in
// buffers that grow on demand and keep their size for later replies.
class QEL_RECORDING_API BodyManagedReply {
public:
    static constexpr uint32_t RESERVED_LENGTH = 32768;

    BodyManagedReply();

    // Empty text, empty octet body, OK.
    void clear();
    // A writable text of `length` bytes plus its NUL; the reply's text from now on. A length
    // without room for the NUL is refused (ServiceException "string_body").
    char *string_body(int64_t length);
    void set_text(const std::string &text);
    void set_error(const std::string &text);
    const char *text() const { return string_buffer_.data(); }
    std::vector<uint8_t> &octets() { return octet_buffer_; }
    QEL_Service_Admin_CommandReplyRetcode retcode = QEL_Service_Admin_OK_RETCODE;

private:
    std::vector<char> string_buffer_;
    std::vector<uint8_t> octet_buffer_;
};

}  // namespace qel::recording::admin

namespace qel::recording::service {

class RemoteService;

// The base of the admin objects: the back pointer to the front end, through which they reach
// the reply, the parsed resource identifier and the service object.
class AdminObjectBase {
public:
    explicit AdminObjectBase(RemoteService &remote) : remote_service(remote) {}
    virtual void on_command(const QEL_Service_Admin_CommandRequest &request, const DDS_SampleInfo &info) = 0;
    virtual ~AdminObjectBase() = default;

protected:
    // The request's resource identifier followed by `suffix`, as the reply text.
    void reply_text(const QEL_Service_Admin_CommandRequest &request, const char *suffix);
    RemoteService &remote_service;
};

class ServiceAdminObject : public virtual AdminObjectBase {
public:
    using AdminObjectBase::AdminObjectBase;
    void on_command(const QEL_Service_Admin_CommandRequest &request, const DDS_SampleInfo &info) override;
    void on_update_command(const QEL_Service_Admin_CommandRequest &request, const DDS_SampleInfo &info);
    uint64_t flush_count = 0;
};

class ServiceStateAdminObject : public virtual AdminObjectBase {
public:
    using AdminObjectBase::AdminObjectBase;
    void on_command(const QEL_Service_Admin_CommandRequest &request, const DDS_SampleInfo &info) override;
};

class StorageAdminObject : public virtual AdminObjectBase {
public:
    using AdminObjectBase::AdminObjectBase;
    void on_command(const QEL_Service_Admin_CommandRequest &request, const DDS_SampleInfo &info) override;

private:
    void on_sqlite_command(const QEL_Service_Admin_CommandRequest &request, const DDS_SampleInfo &info);
    void tag_timestamp(const QEL_Service_Admin_CommandRequest &request, const DDS_SampleInfo &info,
                       sqlite::SQLiteStorageWriter &writer);
};

class PlaybackAdminObject : public virtual AdminObjectBase {
public:
    using AdminObjectBase::AdminObjectBase;
    void on_command(const QEL_Service_Admin_CommandRequest &request, const DDS_SampleInfo &info) override;

private:
    void on_rate_command(const QEL_Service_Admin_CommandRequest &request);
    void on_jump_command(const QEL_Service_Admin_CommandRequest &request, bool timestamp);
    void on_breakpoint_command(const QEL_Service_Admin_CommandRequest &request);
    // Re-anchors the input connection at recorded time t; `reposition` = JUMP (1),
    // BREAKPOINT_JUMP (3) or none (4: the readers' states are left as they are).
    void jump(int64_t t, int reposition);
};

// Throws unless `identifier` names the state resource without a name after "state".
void validate_state_resource_id(const std::string &identifier);

// Holds the engine in an update (its domain routes detached from discovery) for the scope.
class RoutingServiceUpdateToken {
public:
    explicit RoutingServiceUpdateToken(QEL_RoutingService *engine);
    ~RoutingServiceUpdateToken();
    RoutingServiceUpdateToken(const RoutingServiceUpdateToken &) = delete;
    RoutingServiceUpdateToken &operator=(const RoutingServiceUpdateToken &) = delete;

private:
    QEL_RoutingService *engine_;
};

// Suspends every session of the engine for the scope.
class RoutingServiceSuspendSessionsToken {
public:
    explicit RoutingServiceSuspendSessionsToken(QEL_RoutingService *engine);
    ~RoutingServiceSuspendSessionsToken();
    RoutingServiceSuspendSessionsToken(const RoutingServiceSuspendSessionsToken &) = delete;
    RoutingServiceSuspendSessionsToken &operator=(const RoutingServiceSuspendSessionsToken &) = delete;

private:
    QEL_RoutingService *engine_;
};

// A command sent to the engine in process; the engine's reply is handed back when it goes.
class EngineCommand {
public:
    EngineCommand(QEL_RoutingService *engine, QEL_Service_Admin_CommandActionKind action);
    ~EngineCommand();
    EngineCommand(const EngineCommand &) = delete;
    EngineCommand &operator=(const EngineCommand &) = delete;

    // Runs the command with that resource identifier and string body; true when the engine
    // replied OK. text() is the engine reply's text until the next run.
    bool run(const std::string &resource, const std::string &body);
    const std::string &text() const { return text_; }

private:
    QEL_RoutingService *engine_;
    QEL_Service_Admin_CommandActionKind action_;
    std::string text_;
};

struct RemoteService::Impl {
    explicit Impl(RemoteService &owner);

    // Resets the reply, accepts or declines the request, dispatches it; true when an admin
    // object executed it. The caller holds `lock`.
    bool on_commandI(const QEL_Service_Admin_CommandRequest &request, const DDS_SampleInfo &info);
    // The access control in force refuses this remote request (read_only).
    void check_remote_access(const QEL_Service_Admin_CommandRequest &request);

    RemoteService &owner;
    std::map<std::string, std::shared_ptr<AdminObjectBase>> admin_objects;
    rodidave::ResourceIdentifier resource_identifier;
    admin::BodyManagedReply reply;
    std::mutex lock;
    std::atomic<QEL_RoutingService *> engine{nullptr};
    std::string service_collection;
};

// Reading the request's action as the integer it is (the wire may carry any value).
int action_of(const QEL_Service_Admin_CommandRequest &request);
const char *action_name(int action);
// The started engine of the service, or ServiceException "cannot invoke remote command if
// service is not started".
QEL_RoutingService *started_engine(RemoteService &remote);

}  // namespace qel::recording::service

#endif
