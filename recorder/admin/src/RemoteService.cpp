// The remote-administration front end of a recording tool run: accepts the requests addressed to
// this service, dispatches them by their fully qualified resource kind to an admin object and
// answers with the reply the object wrote.
#include "qel/recording/service/RemoteService.hpp"

#include <climits>
#include <cstring>
#include <stdexcept>

#include "AdminObjects.hpp"
#include "ServiceAdmin.hpp"
#include "qel/advlog/ContextScope.hpp"
#include "qel/recording/config/XmlSupport.hpp"
#include "qel/recording/service/Service.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/clock.h"
#include "vesk/core/log_templates.h"
#include "vesk/core/string_util.h"
#include "vesk/rr/access_control.h"
#include "vozuvi/remoteConfig/admin_client.h"
#include "vozuvi/serviceLib/routing_service_admin.h"

namespace qel::recording::admin {

using rodidave::ServiceException;

// An empty text is one NUL byte, not an empty vector, so text can be handed out as a C string
// before anything is written. Reserving up front lets a text of up to RESERVED_LENGTH bytes, NUL
// included, be written without reallocating.
BodyManagedReply::BodyManagedReply()
{
    string_buffer_.reserve(RESERVED_LENGTH);
    string_buffer_.assign(1, '\0');
    octet_buffer_.reserve(RESERVED_LENGTH);
}

// Readies the shared reply for the next request. Assigning and clearing keep the capacity of the
// vectors. The return code goes back to OK, so a command counts as a success unless something sets
// another code.
void BodyManagedReply::clear()
{
    string_buffer_.assign(1, '\0');
    octet_buffer_.clear();
    retcode = QEL_Service_Admin_OK_RETCODE;
}

// Sizes the buffer for the characters plus a NUL and returns it for the caller to fill. For a
// length of 3 it holds 4 bytes and index 3 is the NUL. Growing may move the buffer, so a pointer
// from an earlier call must not be used afterwards.
char *BodyManagedReply::string_body(int64_t length)
{
    // The text and its NUL must both fit the 32-bit length of the wire.
    if (length < 0 || length >= INT32_MAX) {
        QEL_RECORDING_LOG(2, "string_body", QEL_LOG_ANY_FAILURE_s, "BodyManagedReply::length");
        throw ServiceException("string_body", QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d, static_cast<int>(INT32_MAX));
    }
    try {
        string_buffer_.resize(static_cast<size_t>(length) + 1);
    } catch (const std::bad_alloc &) {
        throw ServiceException("ensure_length", QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d, static_cast<int>(length + 1));
    }
    // Shrinking keeps the old characters, so without this a shorter text would still have a
    // character of the longer one at its end.
    string_buffer_[static_cast<size_t>(length)] = '\0';
    return string_buffer_.data();
}

// string_body() has already written the NUL, so copying the characters alone completes the text.
// An empty text leaves just the NUL.
void BodyManagedReply::set_text(const std::string &text)
{
    char *buffer = string_body(static_cast<int64_t>(text.size()));
    std::memcpy(buffer, text.data(), text.size());
}

// clear() has to come first: it drops what the failed command had already written, and it sets the
// code to OK, which would undo the error code in the reverse order.
void BodyManagedReply::set_error(const std::string &text)
{
    clear();
    retcode = QEL_Service_Admin_ERROR_RETCODE;
    set_text(text);
}

}  // namespace qel::recording::admin

namespace qel::recording::service {

using rodidave::ServiceException;

namespace {

constexpr QELLogMessageTemplate QEL_SERVICE_ACTIVITY_REMOTE_COMMAND = {0x29010010, "REMOTE COMMAND"};
constexpr const char *READ_ONLY_TEXT = "administration is read-only";


// An unknown action gets the general activity instead of an error, because the context is entered
// before the request is examined.
const QELLogMessageTemplate &activity_of(int action)
{
    switch (action) {
    case QEL_Service_Admin_CREATE_ACTION:
        return QEL_SERVICE_ACTIVITY_REMOTE_CREATE;
    case QEL_Service_Admin_GET_ACTION:
        return QEL_SERVICE_ACTIVITY_REMOTE_GET;
    case QEL_Service_Admin_UPDATE_ACTION:
        return QEL_SERVICE_ACTIVITY_REMOTE_UPDATE;
    case QEL_Service_Admin_DELETE_ACTION:
        return QEL_SERVICE_ACTIVITY_REMOTE_DELETE;
    default:
        return QEL_SERVICE_ACTIVITY_REMOTE_COMMAND;
    }
}

// The activity context of one command: the service's resource and the action.
struct CommandScope {
    // resource is declared before scope, so it is built first and destroyed last, and the C string
    // given to scope.enter() stays valid while scope exists. Both callers create this object
    // before they take the lock, so it must not touch the shared reply or the parsed identifier.
    CommandScope(RemoteService &remote, const QEL_Service_Admin_CommandRequest &request, const char *function)
        : resource(remote.service.resource_id.to_string())
    {
        scope.enter(resource.c_str());
        scope.enter(activity_of(action_of(request)), nullptr);
        QEL_RECORDING_LOG(16, function, QEL_LOG_ANY_ss, "\n\tresource_id=",
                          request.resource_identifier != nullptr ? request.resource_identifier : "");
    }
    std::string resource;
    advlog::ContextScope scope;
};

std::string service_collection_of(ApplicationRoleKind role)
{
    const auto &map = config::XmlSupport::entity_kind_to_resource_map(role);
    const auto found = map.find(config::EntityKind(config::EntityKind::SERVICE));
    if (found == map.end()) {
        throw ServiceException("RemoteService", QEL_LOG_INIT_FAILURE_s, "service collection of the role");
    }
    return found->second;
}

bool ends_with(const std::string &text, const std::string &end)
{
    // The size test must come first, since the unsigned subtraction would wrap for a text shorter
    // than the ending. For "routing_services" and "_services" the comparison starts at 16 - 9 = 7
    // and matches.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// Copies the bytes into an int, so a value outside the declared actions arrives unchanged and
// reaches the default branches of the switches.
int action_of(const QEL_Service_Admin_CommandRequest &request)
{
    int action = 0;
    static_assert(sizeof request.action == sizeof action, "actions are 32-bit enumerations");
    std::memcpy(&action, &request.action, sizeof action);
    return action;
}

// Returns null for an unknown action, so the service and state objects call it after they have
// matched the action against the known ones.
const char *action_name(int action)
{
    switch (action) {
    case QEL_Service_Admin_CREATE_ACTION:
        return "CREATE";
    case QEL_Service_Admin_GET_ACTION:
        return "GET";
    case QEL_Service_Admin_UPDATE_ACTION:
        return "UPDATE";
    case QEL_Service_Admin_DELETE_ACTION:
        return "DELETE";
    default:
        return nullptr;
    }
}

// The null test must stay in front, so that the started check is not made on a null engine.
QEL_RoutingService *started_engine(RemoteService &remote)
{
    QEL_RoutingService *engine = remote.engine();
    if (engine == nullptr || !QEL_RoutingService_is_started(engine)) {
        throw ServiceException("on_command", QEL_SERVICE_LOG_REMOTE_SERVICE_COMMAND_FAILURE_s,
                               "cannot invoke remote command if service is not started");
    }
    return engine;
}

// Puts the suffix behind the identifier as the client wrote it: "/state" gives "/state: ran start
// operation". It writes to the shared reply, so it must run inside a command, while the lock is
// held.
void AdminObjectBase::reply_text(const QEL_Service_Admin_CommandRequest &request, const char *suffix)
{
    const std::string text =
        std::string(request.resource_identifier != nullptr ? request.resource_identifier : "") + suffix;
    remote_service.impl().reply.set_text(text);
}

// ---- construction ------------------------------------------------------------------------------

RemoteService::Impl::Impl(RemoteService &remote) : owner(remote)
{
    const ApplicationRoleKind role = remote.service.property.application_role;
    service_collection = service_collection_of(role);
    const char *state = QEL_SERVICE_WELL_KNOWN_RESOURCE_KIND_NAMES[2];
    // Two passes, each with objects of its own: under the service collection, then at the root.
    for (int pass = 1; pass <= 2; ++pass) {
        // With a collection named c, the first pass registers "/c" and "/c/state", the second "/"
        // and "/state". The second join is empty because the prefix already ends in a slash;
        // another one would give a key that dispatch() does not find.
        const std::string prefix = pass == 1 ? "/" + service_collection : "/";
        const std::string join = pass == 1 ? "/" : "";
        admin_objects[prefix] = std::make_shared<ServiceAdminObject>(remote);
        admin_objects[prefix + join + state] = std::make_shared<ServiceStateAdminObject>(remote);
        if (role == RECORDER) {
            admin_objects[prefix + join + "storage"] = std::make_shared<StorageAdminObject>(remote);
        } else if (role == REPLAY) {
            admin_objects[prefix + join + "playback"] = std::make_shared<PlaybackAdminObject>(remote);
        }
    }
}

// Impl's constructor reads the service through this object, so service must be initialised before
// impl_. Members are initialised in the order the class declares them, not in the order of this
// list.
RemoteService::RemoteService(Service &owner) : service(owner), impl_(std::make_unique<Impl>(*this)) {}

RemoteService::~RemoteService() = default;

// Works without the command lock, so the engine can change while a command runs. Code that needs
// it has to load it and test for null itself, as the service object does.
void RemoteService::engine(QEL_RoutingService *engine) { impl_->engine.store(engine); }

QEL_RoutingService *RemoteService::engine() const { return impl_->engine.load(); }

// ---- acceptance and dispatch --------------------------------------------------------------------

bool RemoteService::Impl::on_commandI(const QEL_Service_Admin_CommandRequest &request, const DDS_SampleInfo &)
{
    // The reply and the parsed identifier are shared by successive commands, so the caller must
    // hold the lock. The result is true for a request to dispatch and false for one meant for
    // another service; a throw asks for an error reply.
    reply.clear();
    const char *text = request.resource_identifier != nullptr ? request.resource_identifier : "";
    RODIDAVEResourceIdentifier &id = resource_identifier.native();
    if (!RODIDAVEResourceIdentifier_parse_formatted_identifier(&id, text, service_collection.c_str())) {
        throw ServiceException("parse", QEL_SERVICE_LOG_MALFORMED_RESOURCE_IDENTIFIER_s, text);
    }
    const RODIDAVERelativeResourceInfo *top = RODIDAVEResourceIdentifier_get_top_relative_resource(&id);
    const std::string top_kind = RODIDAVERelativeResourceInfo_get_kind(top);
    const std::string top_name = RODIDAVERelativeResourceInfo_get_name(top);
    // The list does not depend on the role: storage and playback are accepted here even where no
    // such object was registered, and dispatch() then refuses them.
    const char *const valid_kinds[] = {service_collection.c_str(), "storage", "playback", ""};
    int closest = 3;
    int distance = 0;
    const bool valid = REDAString_validateName(top_kind.c_str(), valid_kinds, &closest, &distance) != 0;
    if (valid) {
        // An identifier without a name addresses whichever service receives it. A different name
        // is no error, as the request is left to the service that has it.
        if (top_kind == service_collection && !top_name.empty() && top_name != owner.service.property.cfg_name) {
            QEL_RECORDING_LOG(16, "accept_request", QEL_LOG_ANY_ss, "ignored command for different service with name=",
                              top_name.c_str());
            return false;
        }
    } else {
        // This runs before the test for other services, so a named kind this close to a valid one
        // counts as a misspelling even if it ends in "_services". Index 3, the empty kind, leaves
        // the suggestion blank.
        if (!top_name.empty() && distance >= -2 && distance <= 2) {
            const std::string closest_kind = closest >= 0 && closest < 3 ? valid_kinds[closest] : "";
            throw ServiceException("accept_request", QEL_LOG_ANY_ss,
                                   "syntax error in top-level resource. Found closest valid resource=", closest_kind);
        }
        // Another kind of service (a routing service, the other recording tools): not ours to
        // answer, whatever the name.
        if (ends_with(top_kind, "_services") || top_kind == "converters") {
            QEL_RECORDING_LOG(16, "accept_request", QEL_LOG_ANY_s, "top-level resource targets a different service");
            return false;
        }
        // An unknown kind without a name passes this point and returns true; the lookup in
        // dispatch() then throws for it if no admin object matches.
        if (!top_name.empty()) {
            throw ServiceException("accept_request", QEL_LOG_ANY_ss, "unknown or unsupported top-level resource=",
                                   top_name);
        }
    }
    return true;
}

namespace {

// Runs an accepted request's admin object. The caller holds the lock.
void dispatch(RemoteService::Impl &impl, const QEL_Service_Admin_CommandRequest &request, const DDS_SampleInfo &info)
{
    RODIDAVEResourceIdentifier &id = impl.resource_identifier.native();
    const char *kind = RODIDAVEResourceIdentifier_get_fully_qualified_kind(&id);
    auto found = impl.admin_objects.find(kind != nullptr ? kind : "");
    if (found == impl.admin_objects.end()) {
        // "state" never takes a name, so the parser makes it a level of its own: the playback's
        // "state" child is the level after "playback", and what follows a service's "state"
        // level belongs to the state resource (which refuses it).
        const char *state = QEL_SERVICE_WELL_KNOWN_RESOURCE_KIND_NAMES[2];
        std::string prefix;
        // Rebuilds the path of kinds up to the first state level. For the levels playback and
        // state, prefix is "/playback" by then, so the playback object is looked up. For state
        // followed by another level, prefix is still empty and "/state" is looked up.
        for (DDS_Long i = 0; i < RODIDAVEResourceIdentifier_get_relative_resource_count(&id); ++i) {
            const std::string level = RODIDAVERelativeResourceInfo_get_kind(RODIDAVEResourceIdentifier_get_relative_resource(&id, i));
            if (level == state) {
                // 9 is the length of "/playback". Including the slash makes a whole level match,
                // not the tail of a longer kind.
                const bool after_playback = i > 0 && prefix.size() >= 9 && prefix.compare(prefix.size() - 9, 9, "/playback") == 0;
                found = impl.admin_objects.find(after_playback ? prefix : prefix + "/" + level);
                break;
            }
            prefix += "/" + level;
        }
    }
    if (found == impl.admin_objects.end()) {
        throw ServiceException("on_commandI", QEL_SERVICE_LOG_UNSUPPORTED_RESOURCE);
    }
    const std::shared_ptr<AdminObjectBase> object = found->second;
    object->on_command(request, info);
}

// Turns what escaped a command into the error reply.
void error_reply(admin::BodyManagedReply &reply, const char *function, bool log)
{
    // Rethrows the exception being handled, so both command paths share one set of handlers. It
    // must be called from within a catch block: with no current exception, a bare throw ends the
    // program.
    try {
        throw;
    } catch (const ServiceException &e) {
        if (log) {
            rodidave::log::log_service_exception(routing::log::LogConfig::instance().verbosity(), e, function);
        }
        reply.set_error(e.what());
    } catch (const std::exception &e) {
        if (log) {
            QEL_RECORDING_LOG(2, function, QEL_LOG_ANY_FAILURE_s, e.what());
        }
        reply.set_error(e.what());
    } catch (...) {
        if (log) {
            QEL_RECORDING_LOG(2, function, QEL_LOG_ANY_FAILURE_s, "unexpected exception");
        }
        reply.set_error("unexpected exception");
    }
}

}  // namespace

// Passes on whether the action is a GET, so reading can be judged apart from changing. A refusal
// reaches the client as an error reply. The engine is loaded afresh and tested again, as it may
// have become null since on_command() looked.
void RemoteService::Impl::check_remote_access(const QEL_Service_Admin_CommandRequest &request)
{
    QEL_RoutingService *native = engine.load();
    const QEL_Veltrox_AccessControl *control = native != nullptr ? QEL_RoutingService_get_access_control(native) : nullptr;
    if (!QEL_Veltrox_AccessControl_allows_command(control, action_of(request) == QEL_Service_Admin_GET_ACTION)) {
        throw std::runtime_error(READ_ONLY_TEXT);
    }
}

// ---- remote commands ----------------------------------------------------------------------------

void RemoteService::on_command(const QEL_Service_Admin_CommandRequest &request, const DDS_SampleInfo &sample_info,
                               QEL_RoutingServiceAdminReplier *replier)
{
    // Without an engine the request is dropped and gets no reply.
    if (impl_->engine.load() == nullptr) {
        return;
    }
    CommandScope scope(*this, request, "on_command");
    // Held until the reply is sent, because the native reply points into the shared buffers, which
    // the next command clears.
    std::lock_guard<std::mutex> guard(impl_->lock);
    admin::BodyManagedReply &reply = impl_->reply;
    try {
        // Acceptance comes before the access check, so a request for another service is met with
        // silence and not with a read-only error from the wrong one.
        if (!impl_->on_commandI(request, sample_info)) {
            return;
        }
        impl_->check_remote_access(request);
        dispatch(*impl_, request, sample_info);
    } catch (...) {
        error_reply(reply, "on_command", true);
    }
    QEL_Service_Admin_CommandReply native;
    std::memset(&native, 0, sizeof native);
    native.retcode = reply.retcode;
    native.native_retcode = 0;
    native.string_body = const_cast<char *>(reply.text());
    DDS_OctetSeq_initialize(&native.octet_body);
    std::vector<uint8_t> &octets = reply.octets();
    if (!octets.empty()) {
        const auto length = static_cast<DDS_Long>(octets.size());
        // The sequence borrows the vector's memory. An empty vector is skipped both here and at
        // the unloan below, which keeps the two calls paired.
        DDS_OctetSeq_loan_contiguous(&native.octet_body, reinterpret_cast<DDS_Octet *>(octets.data()), length, length);
    }
    DDS_SampleIdentity_t identity = DDS_UNKNOWN_SAMPLE_IDENTITY;
    DDS_SampleInfo_get_sample_identity(&sample_info, &identity);
    const DDS_ReturnCode_t sent = QEL_RoutingServiceAdminReplier_send_reply(replier, &native, &identity);
    if (!octets.empty()) {
        DDS_OctetSeq_unloan(&native.octet_body);
    }
    // Tested after the unloan, so that throwing does not leave the loan behind.
    // on_request_forwarder() logs this exception.
    if (sent != DDS_RETCODE_OK) {
        throw ServiceException("on_command", QEL_LOG_ANY_FAILURE_s, "send reply");
    }
}

// ---- local commands -----------------------------------------------------------------------------

QEL::Service::Admin::CommandReply RemoteService::execute_command(const QEL::Service::Admin::CommandRequest &request)
{
    QEL::Service::Admin::CommandReply reply;
    execute_command(reply, request);
    return reply;
}

// Runs a command from inside the process through the same acceptance and dispatch as a remote one,
// with a sample info made up here. It does not call check_remote_access(), puts failures into the
// reply without logging them, and answers a request for another service with an error instead of
// silence.
QEL::Service::Admin::CommandReply &RemoteService::execute_command(QEL::Service::Admin::CommandReply &reply,
                                                                  const QEL::Service::Admin::CommandRequest &request)
{
    DDS_SampleInfo info;
    std::memset(&info, 0, sizeof info);
    QELNtpTime now{};
    QELOsapiUtility_getTime(&now);
    info.source_timestamp.sec = static_cast<DDS_Long>(now.sec);
    // NTP time counts fractions in units of 1/2^32 second, so a fraction of 2^31 becomes 500000000
    // nanoseconds.
    info.source_timestamp.nanosec = QELNtpTime_fracToNanosec(now.frac);
    info.valid_data = DDS_BOOLEAN_TRUE;

    // The native request refers to the class request's members (the octet body loaned).
    QEL_Service_Admin_CommandRequest native;
    std::memset(&native, 0, sizeof native);
    native.instance_id = request.instance_id();
    native.application_name =
        request.application_name().has_value() ? const_cast<char *>(request.application_name().get().c_str()) : nullptr;
    const int action = static_cast<int>(request.action());
    std::memcpy(&native.action, &action, sizeof action);
    native.resource_identifier = const_cast<char *>(request.resource_identifier().c_str());
    native.string_body = const_cast<char *>(request.string_body().c_str());
    DDS_OctetSeq_initialize(&native.octet_body);
    std::vector<uint8_t> &octets = const_cast<std::vector<uint8_t> &>(request.octet_body());
    if (!octets.empty()) {
        const auto length = static_cast<DDS_Long>(octets.size());
        DDS_OctetSeq_loan_contiguous(&native.octet_body, reinterpret_cast<DDS_Octet *>(octets.data()), length, length);
    }
    // Ends the loan on an exception too. Being declared before scope and guard, it is destroyed
    // after them, once the command is done with the octets.
    struct Unloan {
        DDS_OctetSeq *seq;
        bool loaned;
        ~Unloan()
        {
            if (loaned) DDS_OctetSeq_unloan(seq);
        }
    } unloan{&native.octet_body, !octets.empty()};

    CommandScope scope(*this, native, "execute_command");
    std::lock_guard<std::mutex> guard(impl_->lock);
    admin::BodyManagedReply &own = impl_->reply;
    try {
        if (impl_->on_commandI(native, info)) {
            dispatch(*impl_, native, info);
        } else {
            // Nothing ran: never a success.
            own.set_error("execute_command:the request is addressed to another service");
        }
    } catch (...) {
        error_reply(own, "execute_command", false);
    }
    // Must stay under the lock, since own is the shared reply. Codes other than OK collapse into
    // the one error code.
    reply.retcode(own.retcode == QEL_Service_Admin_OK_RETCODE ? QEL::Service::Admin::CommandReplyRetcode::OK_RETCODE
                                                              : QEL::Service::Admin::CommandReplyRetcode::ERROR_RETCODE);
    reply.native_retcode(0);
    reply.octet_body(own.octets());
    reply.string_body(own.text());
    return reply;
}

}  // namespace qel::recording::service

namespace qel::service::admin {

RequestInterceptor::~RequestInterceptor() = default;

// Bridges a plain callback to the interceptor object. interceptor_data must have been stored as a
// RequestInterceptor pointer, because a cast from void makes no adjustment for a derived class.
// What on_command() throws, such as a failed send, is logged here and not passed to the caller.
void RequestInterceptorForwarder::on_request_forwarder(void *interceptor_data,
                                                       const struct QEL_Service_Admin_CommandRequest *request,
                                                       const DDS_SampleInfo *sample_info,
                                                       QEL_RoutingServiceAdminReplier *replier)
{
    try {
        if (interceptor_data == nullptr || request == nullptr || sample_info == nullptr) {
            return;
        }
        static_cast<RequestInterceptor *>(interceptor_data)->on_command(*request, *sample_info, replier);
    } catch (const qel::rodidave::ServiceException &e) {
        qel::rodidave::log::log_service_exception(qel::routing::log::LogConfig::instance().verbosity(), e,
                                                  "on_request_forwarder");
    } catch (...) {
        QEL_RECORDING_LOG(2, "on_request_forwarder", QEL_LOG_UNEXPECTED_EXCEPTION);
    }
}

}  // namespace qel::service::admin
