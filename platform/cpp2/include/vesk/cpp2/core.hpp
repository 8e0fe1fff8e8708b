// Values, errors and utilities of the class-style API: durations and times, 16-bit strings, the
// error classes and the return-code mapping, the optional value, semaphores, the retainable base
// and the guard for code that C calls back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include "vesk/core/basic_types.h"
#include "vesk/core/log.h"
#include "vesk/core/thread.h"
#include "vesk/cpp2/export.hpp"

// ================================================================================================
// Values
// ================================================================================================
namespace dds::core {

// A span of time: signed 32-bit seconds and unsigned 32-bit nanoseconds, laid out as
// DDS_Duration_t. The values are kept as given (the infinite duration has nanoseconds 0x7fffffff).
class VESKCPP2_API Duration {
public:
    constexpr Duration() = default;
    constexpr explicit Duration(int32_t sec, uint32_t nanosec = 0) : sec_(sec), nanosec_(nanosec) {}
    constexpr explicit Duration(const DDS_Duration_t &native) : sec_(native.sec), nanosec_(native.nanosec) {}

    static constexpr Duration zero() { return Duration(DDS_DURATION_ZERO_SEC, DDS_DURATION_ZERO_NSEC); }
    static constexpr Duration infinite() { return Duration(DDS_DURATION_INFINITE_SEC, DDS_DURATION_INFINITE_NSEC); }
    static constexpr Duration from_native(const DDS_Duration_t &native) { return Duration(native); }

    constexpr int32_t sec() const { return sec_; }
    constexpr uint32_t nanosec() const { return nanosec_; }
    Duration &sec(int32_t s)
    {
        sec_ = s;
        return *this;
    }
    Duration &nanosec(uint32_t ns)
    {
        nanosec_ = ns;
        return *this;
    }

    constexpr bool is_infinite() const
    {
        return sec_ == DDS_DURATION_INFINITE_SEC && nanosec_ == DDS_DURATION_INFINITE_NSEC;
    }
    constexpr bool is_zero() const { return sec_ == 0 && nanosec_ == 0; }
    // Nanoseconds; the infinite duration gives INT64_MAX (no 32-bit duration overflows 64 bits).
    constexpr int64_t to_nanosecs() const
    {
        return is_infinite() ? INT64_MAX : static_cast<int64_t>(sec_) * 1000000000LL + nanosec_;
    }

    constexpr DDS_Duration_t native() const { return DDS_Duration_t{sec_, nanosec_}; }
    constexpr operator DDS_Duration_t() const { return native(); }

    friend constexpr bool operator==(const Duration &a, const Duration &b)
    {
        return a.sec_ == b.sec_ && a.nanosec_ == b.nanosec_;
    }
    friend constexpr bool operator!=(const Duration &a, const Duration &b) { return !(a == b); }
    friend constexpr bool operator<(const Duration &a, const Duration &b)
    {
        return a.sec_ != b.sec_ ? a.sec_ < b.sec_ : a.nanosec_ < b.nanosec_;
    }

private:
    int32_t sec_ = 0;
    uint32_t nanosec_ = 0;
};
static_assert(sizeof(Duration) == sizeof(DDS_Duration_t) && std::is_standard_layout_v<Duration>);

// A point in time: signed 64-bit seconds and unsigned 32-bit nanoseconds, laid out as DDS_Time_t.
class VESKCPP2_API Time {
public:
    constexpr Time() = default;
    constexpr explicit Time(int64_t sec, uint32_t nanosec = 0) : sec_(sec), nanosec_(nanosec) {}
    constexpr explicit Time(const DDS_Time_t &native) : sec_(native.sec), nanosec_(native.nanosec) {}

    static constexpr Time from_native(const DDS_Time_t &native) { return Time(native); }
    static constexpr Time invalid() { return Time(DDS_TIME_INVALID_SEC, DDS_TIME_INVALID_NSEC); }
    static constexpr Time zero() { return Time(0, 0); }

    constexpr int64_t sec() const { return sec_; }
    constexpr uint32_t nanosec() const { return nanosec_; }
    Time &sec(int64_t s)
    {
        sec_ = s;
        return *this;
    }
    Time &nanosec(uint32_t ns)
    {
        nanosec_ = ns;
        return *this;
    }

    // seconds x 10^9 + nanoseconds, saturated: a time beyond the 64-bit range gives INT64_MAX
    // (INT64_MIN below it), never a wrapped value.
    constexpr int64_t to_nanosecs() const
    {
        const __int128 ns = static_cast<__int128>(sec_) * 1000000000 + nanosec_;
        if (ns > INT64_MAX) return INT64_MAX;
        if (ns < INT64_MIN) return INT64_MIN;
        return static_cast<int64_t>(ns);
    }

    constexpr DDS_Time_t native() const { return DDS_Time_t{sec_, nanosec_}; }
    constexpr operator DDS_Time_t() const { return native(); }

    friend constexpr bool operator==(const Time &a, const Time &b) { return a.sec_ == b.sec_ && a.nanosec_ == b.nanosec_; }
    friend constexpr bool operator!=(const Time &a, const Time &b) { return !(a == b); }
    friend constexpr bool operator<(const Time &a, const Time &b)
    {
        return a.sec_ != b.sec_ ? a.sec_ < b.sec_ : a.nanosec_ < b.nanosec_;
    }

private:
    int64_t sec_ = 0;
    uint32_t nanosec_ = 0;
};
static_assert(sizeof(Time) == sizeof(DDS_Time_t) && std::is_standard_layout_v<Time>);

// Strings of a given character type; basic_string<char16_t> is the 16-bit (UTF-16) wide string.
template <typename CharT>
using basic_string = std::basic_string<CharT>;
using string16 = basic_string<char16_t>;

// ================================================================================================
// Errors. Every class derives from Error, whose what() is the text given at construction.
// ================================================================================================
class VESKCPP2_API Error : public std::exception {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    const char *what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

#define VESKCPP2_DECLARE_ERROR(Name)                                   \
    class VESKCPP2_API Name : public Error {                           \
    public:                                                            \
        explicit Name(std::string message) : Error(std::move(message)) {} \
    }

VESKCPP2_DECLARE_ERROR(UnsupportedError);          // return code 2
VESKCPP2_DECLARE_ERROR(InvalidArgumentError);      // 3
VESKCPP2_DECLARE_ERROR(PreconditionNotMetError);   // 4
VESKCPP2_DECLARE_ERROR(OutOfResourcesError);       // 5
VESKCPP2_DECLARE_ERROR(NotEnabledError);           // 6
VESKCPP2_DECLARE_ERROR(ImmutablePolicyError);      // 7
VESKCPP2_DECLARE_ERROR(InconsistentPolicyError);   // 8
VESKCPP2_DECLARE_ERROR(AlreadyClosedError);        // 9
VESKCPP2_DECLARE_ERROR(TimeoutError);              // 10
VESKCPP2_DECLARE_ERROR(IllegalOperationError);     // 12
VESKCPP2_DECLARE_ERROR(NotAllowedBySecurityError); // 13
VESKCPP2_DECLARE_ERROR(NullReferenceError);        // a nil reference was used

} // namespace dds::core

namespace qel::core {

// Memory could not be had (heap refused a request).
class VESKCPP2_API OutOfMemoryError : public dds::core::OutOfResourcesError {
public:
    explicit OutOfMemoryError(std::string message) : OutOfResourcesError(std::move(message)) {}
};

// An entity or record could not be created; what() is "failed to create " + the name.
class VESKCPP2_API EntityCreationError : public dds::core::Error {
public:
    explicit EntityCreationError(const std::string &entity) : Error("failed to create " + entity), entity_(entity) {}
    const std::string &entity() const noexcept { return entity_; }

private:
    std::string entity_;
};

// An entity that should exist was not found; what() is "entity not found: " + the name.
class VESKCPP2_API EntityLookupError : public dds::core::Error {
public:
    explicit EntityLookupError(const std::string &entity) : Error("entity not found: " + entity), entity_(entity) {}
    const std::string &entity() const noexcept { return entity_; }

private:
    std::string entity_;
};

// A return code that has no error class (OK, NO_DATA, or a value outside the known codes) was
// handed to the return-code mapping; what() is the text, " (return code " and the number ")".
class VESKCPP2_API ReturnCodeError : public dds::core::Error {
public:
    ReturnCodeError(DDS_ReturnCode_t code, const std::string &message)
        : Error(message + " (return code " + std::to_string(code) + ")"), code_(code)
    {
    }
    DDS_ReturnCode_t code() const noexcept { return code_; }

private:
    DDS_ReturnCode_t code_;
};

namespace detail {

// Raises the error class of the return code with `message` as its text: 1 Error, 2 Unsupported,
// 3 InvalidArgument, 4 PreconditionNotMet, 5 OutOfResources, 6 NotEnabled, 7 ImmutablePolicy,
// 8 InconsistentPolicy, 9 AlreadyClosed, 10 Timeout, 12 IllegalOperation, 13 NotAllowedBySecurity.
// OK, NO_DATA and unknown codes raise ReturnCodeError. Never returns.
[[noreturn]] VESKCPP2_API void throw_return_code_ex(DDS_ReturnCode_t code, const char *message);
[[noreturn]] inline void throw_return_code_ex(DDS_ReturnCode_t code, const std::string &message)
{
    throw_return_code_ex(code, message.c_str());
}

// Raises the error of `code` unless it is OK (or NO_DATA when no_data_ok).
inline void check_return_code(DDS_ReturnCode_t code, const char *message, bool no_data_ok = false)
{
    if (code == DDS_RETCODE_OK || (no_data_ok && code == DDS_RETCODE_NO_DATA)) return;
    throw_return_code_ex(code, message);
}

// Logs, with the given source position, an exception caught at a boundary to C code.
VESKCPP2_API void log_exception_at_c_boundary(const char *file, int line, const char *function, const char *text);

// Runs `body` for a C caller: an exception does not cross into C; it is logged with the file and
// line of the call site and `failure` is returned instead.
template <typename R, typename F>
R call_for_c(const char *file, int line, const char *function, R failure, F &&body) noexcept
{
    try {
        return std::forward<F>(body)();
    } catch (const std::exception &e) {
        log_exception_at_c_boundary(file, line, function, e.what());
    } catch (...) {
        log_exception_at_c_boundary(file, line, function, "unknown exception");
    }
    return failure;
}

template <typename F>
void call_for_c_void(const char *file, int line, const char *function, F &&body) noexcept
{
    try {
        std::forward<F>(body)();
    } catch (const std::exception &e) {
        log_exception_at_c_boundary(file, line, function, e.what());
    } catch (...) {
        log_exception_at_c_boundary(file, line, function, "unknown exception");
    }
}

// A base that marks a class as handed out by reference by the class API. It holds nothing.
template <typename T>
class RetainableType {
public:
    RetainableType() = default;
    RetainableType(const RetainableType &) = default;
    RetainableType &operator=(const RetainableType &) = default;
    virtual ~RetainableType() = default;
};

} // namespace detail
} // namespace qel::core

// In a function that C calls: VESKCPP2_CALL_FOR_C(DDS_RETCODE_ERROR, [&] { ...; return DDS_RETCODE_OK; })
#define VESKCPP2_CALL_FOR_C(failure, body) ::qel::core::detail::call_for_c(__FILE__, __LINE__, __func__, failure, body)
#define VESKCPP2_CALL_FOR_C_VOID(body) ::qel::core::detail::call_for_c_void(__FILE__, __LINE__, __func__, body)

// ================================================================================================
// optional<T>
// ================================================================================================
namespace qel::core {

// Either absent or holding one T in a block of its own.
//
// Layout (fixed; the interpreter of generated type support reads and writes it): exactly one
// pointer, `T *`. Null means absent; otherwise it points to a block obtained with malloc (aligned
// for T; aligned_alloc when alignof(T) exceeds alignof(max_align_t)) holding a constructed T.
// Releasing runs ~T and then free. sizeof(optional<T>) == sizeof(void *) for every T, and the
// pointer is at offset 0.
//
// Copying a present value into an absent optional makes a new block; copy assignment between two
// present optionals assigns the value in place; assigning an absent one releases the target's
// block; swap exchanges the two pointers (no copy, no allocation). A refused allocation raises
// std::bad_alloc; a T constructor that throws leaves the block released. Reading an absent value
// raises dds::core::PreconditionNotMetError "uninitialized optional value".
template <typename T>
class optional {
public:
    using value_type = T;

    optional() noexcept = default;
    optional(const T &value) : holder_(make(value)) {}
    optional(T &&value) : holder_(make(std::move(value))) {}
    optional(const optional &other) : holder_(other.holder_ != nullptr ? make(*other.holder_) : nullptr) {}
    optional(optional &&other) noexcept : holder_(other.holder_) { other.holder_ = nullptr; }
    ~optional() { reset(); }

    optional &operator=(const optional &other)
    {
        if (this == &other) return *this;
        if (other.holder_ == nullptr) {
            reset();
        } else if (holder_ != nullptr) {
            *holder_ = *other.holder_;
        } else {
            holder_ = make(*other.holder_);
        }
        return *this;
    }
    optional &operator=(optional &&other) noexcept
    {
        if (this != &other) {
            reset();
            holder_ = other.holder_;
            other.holder_ = nullptr;
        }
        return *this;
    }
    optional &operator=(const T &value)
    {
        if (holder_ != nullptr) {
            *holder_ = value;
        } else {
            holder_ = make(value);
        }
        return *this;
    }
    optional &operator=(T &&value)
    {
        if (holder_ != nullptr) {
            *holder_ = std::move(value);
        } else {
            holder_ = make(std::move(value));
        }
        return *this;
    }

    bool is_set() const noexcept { return holder_ != nullptr; }
    bool has_value() const noexcept { return holder_ != nullptr; }
    explicit operator bool() const noexcept { return holder_ != nullptr; }

    T &get() { return checked(); }
    const T &get() const { return checked(); }
    T &value() { return checked(); }
    const T &value() const { return checked(); }
    T &operator*() { return checked(); }
    const T &operator*() const { return checked(); }
    T *operator->() { return &checked(); }
    const T *operator->() const { return &checked(); }

    // The block's address, or null (for code that must not throw).
    T *get_ptr() noexcept { return holder_; }
    const T *get_ptr() const noexcept { return holder_; }

    // Makes the optional absent, releasing the block.
    void reset() noexcept
    {
        if (holder_ != nullptr) {
            T *h = holder_;
            holder_ = nullptr;
            h->~T();
            std::free(h);
        }
    }

    // Constructs a new value in place of any held one.
    template <typename... Args>
    T &emplace(Args &&...args)
    {
        reset();
        holder_ = make(std::forward<Args>(args)...);
        return *holder_;
    }

    void swap(optional &other) noexcept { std::swap(holder_, other.holder_); }
    friend void swap(optional &a, optional &b) noexcept { a.swap(b); }

    friend bool operator==(const optional &a, const optional &b)
    {
        if (a.holder_ == nullptr || b.holder_ == nullptr) return a.holder_ == b.holder_;
        return *a.holder_ == *b.holder_;
    }
    friend bool operator!=(const optional &a, const optional &b) { return !(a == b); }

private:
    T &checked() const
    {
        if (holder_ == nullptr) throw dds::core::PreconditionNotMetError("uninitialized optional value");
        return *holder_;
    }

    template <typename... Args>
    static T *make(Args &&...args)
    {
        void *block = alignof(T) > alignof(std::max_align_t)
                          ? std::aligned_alloc(alignof(T), (sizeof(T) + alignof(T) - 1) / alignof(T) * alignof(T))
                          : std::malloc(sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        try {
            return ::new (block) T(std::forward<Args>(args)...);
        } catch (...) {
            std::free(block);
            throw;
        }
    }

    T *holder_ = nullptr;
};

// Prints the value when present and "null" when absent (for printable T only).
template <typename T>
auto operator<<(std::ostream &os, const optional<T> &o) -> decltype(os << std::declval<const T &>())
{
    if (!o.is_set()) return os << "null";
    return os << *o.get_ptr();
}

// ================================================================================================
// Semaphore
// ================================================================================================

// A semaphore of the core (QELOsapiSemaphore). Kinds:
//   KIND_PLAIN (0, a binary semaphore created available): a non-recursive lock that any thread may
//       give; a give while available leaves it available;
//   KIND_MUTEX (1) and KIND_MUTEX_CODE (0x0202000A, the same kind under its long code): a recursive
//       mutex owned by the taking thread;
//   KIND_COUNTING (2): a counting semaphore starting at the count given (0 by default).
// Any other kind raises InvalidArgumentError; a semaphore the core cannot make raises
// OutOfResourcesError.
class VESKCPP2_API Semaphore {
public:
    static constexpr uint32_t KIND_PLAIN = QEL_OSAPI_SEMAPHORE_KIND_BINARY;
    static constexpr uint32_t KIND_MUTEX = QEL_OSAPI_SEMAPHORE_KIND_MUTEX;
    static constexpr uint32_t KIND_COUNTING = QEL_OSAPI_SEMAPHORE_KIND_COUNTING;
    static constexpr uint32_t KIND_MUTEX_CODE = 0x0202000Au;

    explicit Semaphore(uint32_t kind = KIND_PLAIN, int32_t initial_count = -1);
    ~Semaphore();
    Semaphore(const Semaphore &) = delete;
    Semaphore &operator=(const Semaphore &) = delete;

    // Waits without a limit; raises Error when the core reports a failure (a mutex given by a
    // thread that does not own it, ...).
    void take();
    // Waits at most `timeout`; false on time-out.
    bool take(const dds::core::Duration &timeout);
    void give();

    uint32_t kind() const noexcept { return kind_; }
    QELOsapiSemaphore *native() const noexcept { return native_; }

    // Takes the semaphore for the guard's lifetime.
    class VESKCPP2_API Guard {
    public:
        explicit Guard(Semaphore &s) : s_(s) { s_.take(); }
        ~Guard() { s_.give_noexcept(); }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;

    private:
        Semaphore &s_;
    };

private:
    void give_noexcept() noexcept;
    uint32_t kind_;
    QELOsapiSemaphore *native_ = nullptr;
};

using SemaphoreGuard = Semaphore::Guard;

} // namespace qel::core
