// Errors, the return-code mapping, the C-boundary guard, semaphores and configuration values.
#include "vesk/cpp2/config.hpp"
#include "vesk/cpp2/core.hpp"
#include "vesk/cpp2/qos.hpp"
#include "vesk/core/ntp_time.h"
#include "vesk/core/string_util.h"

#include "log.hpp"

// Forms the base that the rest of the binding builds on. Native return codes become typed C++
// exceptions, and a failure that has to stay on the C side goes to the log module defined here
// instead. The semaphore class owns one native handle from constructor to destructor, and its take
// and give calls turn native status values into a result, an exception or a log entry. The policy
// setters check or copy their value before they change the rest of the state, so a failed call
// leaves the earlier setting in place.
QEL_LOG_MODULE_DEFINE(VESKCPP2_g_logModule, "CPP2", 0x2E0000, QEL_LOG_SERVICE_KIND_MIDDLEWARE)

#ifndef VESKCPP2_PROJECT_VERSION
#define VESKCPP2_PROJECT_VERSION "0"
#endif

namespace qel::core::detail {

// Throws on every path, so a caller must have ruled out success first: passing DDS_RETCODE_OK
// still throws, as a ReturnCodeError from the default branch.
[[noreturn]] void throw_return_code_ex(DDS_ReturnCode_t code, const char *message)
{
    // Building a std::string from a null pointer is undefined, so a missing message becomes an
    // empty text.
    const std::string text = message != nullptr ? message : "";
    switch (code) {
    case DDS_RETCODE_ERROR: throw dds::core::Error(text);
    case DDS_RETCODE_UNSUPPORTED: throw dds::core::UnsupportedError(text);
    case DDS_RETCODE_BAD_PARAMETER: throw dds::core::InvalidArgumentError(text);
    case DDS_RETCODE_PRECONDITION_NOT_MET: throw dds::core::PreconditionNotMetError(text);
    case DDS_RETCODE_OUT_OF_RESOURCES: throw dds::core::OutOfResourcesError(text);
    case DDS_RETCODE_NOT_ENABLED: throw dds::core::NotEnabledError(text);
    case DDS_RETCODE_IMMUTABLE_POLICY: throw dds::core::ImmutablePolicyError(text);
    case DDS_RETCODE_INCONSISTENT_POLICY: throw dds::core::InconsistentPolicyError(text);
    case DDS_RETCODE_ALREADY_DELETED: throw dds::core::AlreadyClosedError(text);
    case DDS_RETCODE_TIMEOUT: throw dds::core::TimeoutError(text);
    case DDS_RETCODE_ILLEGAL_OPERATION: throw dds::core::IllegalOperationError(text);
    case DDS_RETCODE_NOT_ALLOWED_BY_SECURITY: throw dds::core::NotAllowedBySecurityError(text);
    default:
        // OK and NO_DATA are no failures, and an unknown code has no class: say which it was.
        throw qel::core::ReturnCodeError(code, text);
    }
}

void log_exception_at_c_boundary(const char *file, int line, const char *function, const char *text)
{
    // The module's mask is asked first, so nothing is formatted when exception logging is switched
    // off for the core submodule.
    if (QELLogModule_isEnabled(&VESKCPP2_g_logModule, QEL_LOG_BIT_EXCEPTION, VESKCPP2_SUBMODULE_CORE)) {
        QELLogModule_print(&VESKCPP2_g_logModule, QEL_LOG_BIT_EXCEPTION, file, line, function, &QEL_LOG_ANY_FAILURE_s,
                           text != nullptr ? text : "");
    }
}

void set_monitoring_policy(DDS_MonitoringQosPolicy &native, const qel::core::policy::Monitoring &p)
{
    // The name is copied first because this is the step that can fail: when it throws,
    // native.enable still has its old value.
    if (DDS_String_replace(&native.application_name, p.application_name().c_str()) == nullptr) {
        throw qel::core::OutOfMemoryError("monitoring application name");
    }
    native.enable = p.enable() ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

} // namespace qel::core::detail

namespace qel::core::policy {

Service &Service::kind(int32_t kind)
{
    // The check runs on the plain integer, before the cast, and accepts both bounds and whatever
    // lies between them. When it throws, kind_ is unchanged.
    if (kind < DDS_NO_SERVICE_QOS || kind > DDS_ADMIN_CONSOLE_SERVICE_QOS) {
        throw dds::core::InvalidArgumentError("unknown service kind " + std::to_string(kind));
    }
    kind_ = static_cast<ServiceKind>(kind);
    return *this;
}

} // namespace qel::core::policy

namespace qel::core {

// A negative count asks for the default of the kind: a plain semaphore then starts at 1, a
// counting one at 0. The two mutex kinds ignore the count and keep the default property. For
// example, KIND_PLAIN with -1 starts at 1, while KIND_COUNTING with 3 starts at 3.
Semaphore::Semaphore(uint32_t kind, int32_t initial_count) : kind_(kind)
{
    QELOsapiSemaphoreKind native_kind;
    QELOsapiSemaphoreProperty property = QEL_OSAPI_SEMAPHORE_PROPERTY_DEFAULT;
    switch (kind) {
    case KIND_PLAIN:
        native_kind = QEL_OSAPI_SEMAPHORE_KIND_BINARY;
        property.initialCount = initial_count < 0 ? 1 : initial_count;
        break;
    case KIND_MUTEX:
    case KIND_MUTEX_CODE:
        native_kind = QEL_OSAPI_SEMAPHORE_KIND_MUTEX;
        break;
    case KIND_COUNTING:
        native_kind = QEL_OSAPI_SEMAPHORE_KIND_COUNTING;
        property.initialCount = initial_count < 0 ? 0 : initial_count;
        break;
    default:
        throw dds::core::InvalidArgumentError("unknown semaphore kind " + std::to_string(kind));
    }
    // A binary semaphore has only two states, so a count of 2 is refused here, while a counting
    // one may start higher. The test comes before the native object exists, so the throw has
    // nothing to release.
    if (kind_ == KIND_PLAIN && property.initialCount > 1) {
        throw dds::core::InvalidArgumentError("a plain semaphore starts at 0 or 1");
    }
    native_ = QELOsapiSemaphore_new(native_kind, &property);
    if (native_ == nullptr) throw dds::core::OutOfResourcesError("failed to create semaphore");
}

Semaphore::~Semaphore()
{
    QELOsapiSemaphore_delete(native_);
}

void Semaphore::take()
{
    // The null time-out means waiting without a limit, the same form the timed overload uses for
    // an infinite duration.
    if (QELOsapiSemaphore_take(native_, nullptr) != QEL_OSAPI_SEMAPHORE_STATUS_OK) {
        throw dds::core::Error("failed to take semaphore");
    }
}

// Only an expired wait returns false. Every other failure throws, so a false result can be read as
// "not available in time".
bool Semaphore::take(const dds::core::Duration &timeout)
{
    QELOsapiSemaphoreStatus st;
    // Infinite is sorted out before the conversion, because it is handed over as a null pointer
    // and not as a very long time.
    if (timeout.is_infinite()) {
        st = QELOsapiSemaphore_take(native_, nullptr);
    } else {
        if (timeout.sec() < 0) throw dds::core::InvalidArgumentError("negative semaphore time-out");
        QELNtpTime t;
        // A zero duration passes the check above and is packed like any finite one; only negative
        // seconds are rejected.
        QELNtpTime_packFromNanosec(&t, timeout.sec(), timeout.nanosec());
        st = QELOsapiSemaphore_take(native_, &t);
    }
    if (st == QEL_OSAPI_SEMAPHORE_STATUS_TIMEOUT) return false;
    if (st != QEL_OSAPI_SEMAPHORE_STATUS_OK) throw dds::core::Error("failed to take semaphore");
    return true;
}

void Semaphore::give()
{
    if (!QELOsapiSemaphore_give(native_)) throw dds::core::Error("failed to give semaphore");
}

void Semaphore::give_noexcept() noexcept
{
    // An exception leaving a noexcept function would end the process through std::terminate, so a
    // failed give is only logged.
    if (!QELOsapiSemaphore_give(native_)) {
        QELLog_error(&VESKCPP2_g_logModule, VESKCPP2_SUBMODULE_CORE, &QEL_LOG_ANY_FAILURE_s, "give semaphore");
    }
}

} // namespace qel::core

namespace qel::config {

DDS_ProductVersion_t product_version()
{
    return VESK_Config_Version_get_product_version();
}

const char *const c_build_number = "7.7.0.0+" VESKCPP2_PROJECT_VERSION;

} // namespace qel::config
