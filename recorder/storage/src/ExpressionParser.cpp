/*
 * Turns a name expression holding %...% parameters into a concrete file or directory name, and can
 * search for a name that is still free. The parser's constructor scans the expression once and
 * builds one transformer per recognised parameter kind; substitute() then passes the text through
 * them in order. Clock transformers read the time afresh on each call, while the auto-numeric one
 * keeps a counter, so successive calls can give different names. The search overload relies on
 * this: it calls substitute() until a name is free, waits for the clock if that can help, and
 * finally lets the overwrite policy decide whether a used name may be returned.
 */
#include "qel/recording/storage/filesets/ExpressionParser.hpp"

#include <cctype>
#include <cstdlib>
#include <ctime>

#include <chrono>
#include <thread>

#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/core/osapi.h"

namespace qel::recording::storage::filesets {

using rodidave::ServiceException;

namespace {

// The current local time formatted into a buffer of this call (transformers of different file
// sets may run at the same time).
std::string local_time_text(const char *format)
{
    const time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1)) throw ServiceException("transform", QEL_LOG_ANY_FAILURE_s, "failed to get the current time");
    struct tm local {};
    // The result goes into a struct on this stack frame, not into the static one that plain
    // localtime() shares between callers.
    if (!QELOsapiUtility_localtime(&now, &local))
        throw ServiceException("transform", QEL_LOG_ANY_FAILURE_s, "QELOsapiUtility_localtime");
    char buffer[32];
    // strftime returns 0 when the result and its terminator do not fit. The longest format used
    // here gives 23 characters in the C locale, as in "Thu Jan 01 T000000 1970", so 32 bytes leave
    // some room for longer day and month names.
    if (strftime(buffer, sizeof buffer, format, &local) == 0)
        throw ServiceException("transform", QEL_LOG_ANY_FAILURE_s, "failed format the current time string");
    return buffer;
}

// An unsigned 32-bit decimal made of digits only.
bool parse_bound(const std::string &text, uint32_t &value)
{
    // Ten digits are enough for 4294967295, and ten digits can't overflow the 64-bit accumulator
    // below. The limit counts leading zeros too, so "00000000001" is refused.
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c))) return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    // Catches ten-digit values beyond 32 bits, such as 4294967296. The output is written only
    // after this check, so a refused text leaves the caller's variable as it was.
    if (v > 4294967295u) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// Log levels of the directory choice: "Available directory not found" is local status (the
// directory is still chosen below); the fallback that reuses a directory is a warning, since it
// may replace an earlier recording's files.
constexpr QELLogMessageTemplate RECORDER_LOG_NO_AVAILABLE_DIRECTORY_s = {0x29030002, "Available directory not found: %s\n"};
constexpr QELLogMessageTemplate RECORDER_LOG_OVERWRITING_FIRST_DIRECTORY_s = {
    0x29030003, "No available directories. Overwriting the first directory %s\n"};

// Whether the expression holds a parameter whose value changes with the clock's seconds.
bool holds_time_parameter(const std::string &expression)
{
    // %F% is left out on purpose of this test: it gives a date, so waiting for the next second
    // would normally produce the same name again.
    return expression.find("%ts%") != std::string::npos || expression.find("%T%") != std::string::npos ||
           expression.find("%c%") != std::string::npos;
}

}  // namespace

AbstractParameterTransformer::~AbstractParameterTransformer() = default;

// Replaces each occurrence of the token, and returns the text unchanged when there is none. The
// auto-numeric transformer does not use this, because it replaces a single occurrence and treats a
// missing one as an error.
std::string AbstractParameterTransformer::time_transform(const std::string &replacement, std::string text) const
{
    // An empty token would match at every position and the loop below would never end.
    if (token_.empty()) return text;
    size_t at = text.find(token_);
    while (at != std::string::npos) {
        text.replace(at, token_.size(), replacement);
        // The search resumes behind the inserted text, so a replacement is never itself searched
        // for the token.
        at = text.find(token_, at + replacement.size());
    }
    return text;
}

// Gives text such as "Thu Jan 01 T000000 1970". The result contains spaces, which therefore end up
// in the file or directory name.
std::string DateAndTimeParameterTransformer::transform(std::string text)
{
    return time_transform(local_time_text("%a %b %d T%H%M%S %Y"), std::move(text));
}

std::string ShortDateParameterTransformer::transform(std::string text)
{
    return time_transform(local_time_text("%Y-%m-%d"), std::move(text));
}

std::string TimeParameterTransformer::transform(std::string text)
{
    return time_transform(local_time_text("T%H%M%S"), std::move(text));
}

// Inserts the seconds since the epoch, which do not depend on the local time zone as the other
// three clock parameters do.
std::string TimestampParameterTransformer::transform(std::string text)
{
    const time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1)) throw ServiceException("transform", QEL_LOG_ANY_FAILURE_s, "failed to get the current time");
    return time_transform(std::to_string(static_cast<long long>(now)), std::move(text));
}

// The counter starts at the lower bound, so the first transform() inserts that bound itself.
AutoNumericParameterTransformer::AutoNumericParameterTransformer(uint32_t lower, uint32_t upper, bool rollover_allowed,
                                                                 std::string written)
    : lower_(lower), upper_(upper), next_(lower), rollover_allowed_(rollover_allowed), written_(std::move(written))
{
    generate_text();
}

void AutoNumericParameterTransformer::generate_text()
{
    // The parameter is searched for exactly as it was written. Rebuilding it from the numbers
    // would lose its spelling: "%auto:007%" has the lower bound 7 and would become "%auto:7%",
    // which transform() could not find in the expression.
    if (!written_.empty()) {
        token_ = written_;
        return;
    }
    token_ = "%auto:" + std::to_string(lower_);
    if (upper_ != NO_UPPER_BOUND) token_ += "-" + std::to_string(upper_);
    token_ += "%";
}

// Inserts the current number and moves the counter on. With bounds 1 and 3, successive calls give
// 1, 2 and 3; the fourth gives 1 again if rollover is allowed and throws otherwise.
std::string AutoNumericParameterTransformer::transform(std::string text)
{
    if (next_ > upper_) {
        if (!rollover_allowed_)
            throw ServiceException("transform", QEL_LOG_ANY_s, "Auto-numeric limit reached and rollover disabled");
        next_ = lower_;
    }
    const size_t at = text.find(token_);
    // Just the first occurrence is replaced. Throwing here happens before the increment, so a text
    // without the parameter uses up no number.
    if (at == std::string::npos)
        throw ServiceException("transform", QEL_LOG_ANY_s, "Could not locate auto-numeric parameter in string: " + text);
    text.replace(at, token_.size(), std::to_string(next_));
    ++next_;
    return text;
}

// Finds the first "%auto:" parameter and reads its bounds: "%auto:5%" gives 5 without an upper
// bound, "%auto:5-9%" gives 5 and 9. A false result leaves the outputs untouched. A reversed range
// such as "%auto:9-5%" throws instead of being taken as plain text.
bool AutoNumericParameterTransformer::detect(const std::string &expression, uint32_t &lower, uint32_t &upper,
                                             std::string *parameter)
{
    static const std::string start = "%auto:";
    const size_t begin = expression.find(start);
    if (begin == std::string::npos) return false;
    const size_t end = expression.find('%', begin + start.size());
    if (end == std::string::npos) return false;
    const std::string text = expression.substr(begin, end - begin + 1);
    // For "%auto:5-9%", begin is 0, end is 9 and the prefix has 6 characters, so this takes 3
    // characters from position 6: "5-9".
    const std::string inner = expression.substr(begin + start.size(), end - begin - start.size());
    const size_t dash = inner.find('-');
    if (dash == std::string::npos) {
        // A text that is no number counts from 0, as a plain decimal read would.
        const unsigned long long v = strtoull(inner.c_str(), nullptr, 10);
        lower = v > 4294967295u ? 0u : static_cast<uint32_t>(v);
        upper = NO_UPPER_BOUND;
    } else {
        if (dash == 0) return false;
        uint32_t lo = 0;
        uint32_t hi = 0;
        if (!parse_bound(inner.substr(0, dash), lo) || !parse_bound(inner.substr(dash + 1), hi)) return false;
        if (hi < lo)
            throw ServiceException("detect", QEL_LOG_ANY_s, "Invalid range (upper < lower) in auto-numeric expression: " + text);
        lower = lo;
        upper = hi;
    }
    if (parameter) *parameter = text;
    return true;
}

// The order of registration is the order of replacement: clock parameters first, the counter last.
// One auto-numeric parameter is supported per expression; a second one stays in the name as it was
// written. An invalid numeric range makes the constructor throw.
ExpressionParser::ExpressionParser(const std::string &expression, bool rollover_allowed) : expression_(expression)
{
    if (expression_.find("%c%") != std::string::npos)
        transformers_.push_back(std::make_shared<DateAndTimeParameterTransformer>());
    if (expression_.find("%F%") != std::string::npos)
        transformers_.push_back(std::make_shared<ShortDateParameterTransformer>());
    if (expression_.find("%T%") != std::string::npos)
        transformers_.push_back(std::make_shared<TimeParameterTransformer>());
    if (expression_.find("%ts%") != std::string::npos)
        transformers_.push_back(std::make_shared<TimestampParameterTransformer>());
    uint32_t lower = 0;
    uint32_t upper = AutoNumericParameterTransformer::NO_UPPER_BOUND;
    std::string written;
    if (AutoNumericParameterTransformer::detect(expression_, lower, upper, &written)) {
        transformers_.push_back(std::make_shared<AutoNumericParameterTransformer>(lower, upper, rollover_allowed, written));
        has_auto_numeric_ = true;
    }
}

ExpressionParser::~ExpressionParser() = default;

// Each call moves the auto-numeric counter on, so calling this merely to look at the name uses up
// a number.
std::string ExpressionParser::substitute()
{
    std::string text = expression_;
    for (const auto &transformer : transformers_) text = transformer->transform(std::move(text));
    return text;
}

std::string ExpressionParser::substitute(const rodidave::util::Path &base, config::OverwritePolicyKind policy)
{
    return substitute(base, policy, [](const rodidave::util::Path &) { return false; });
}

// Searches for a name under base that neither exists nor is claimed by the caller's predicate. The
// returned text is the name alone, without base.
std::string ExpressionParser::substitute(const rodidave::util::Path &base, config::OverwritePolicyKind policy,
                                         const std::function<bool(const rodidave::util::Path &)> &taken)
{
    // A fixed name has no alternatives, so it is returned without an existence check and without
    // consulting the policy.
    if (transformers_.empty()) return expression_;
    const auto is_taken = [&](const std::string &name) {
        rodidave::util::Path candidate(base);
        candidate.append(name);
        return candidate.exists() || taken(candidate);
    };
    // Declared outside the search so that the fallback at the end can still return it after the
    // search has thrown.
    std::string first;
    // Every name until one is free, or until the names come round to the first candidate.
    const auto choose = [&]() {
        std::string name = substitute();
        first = name;
        // With "%auto:1-2%", rollover allowed and both names taken, the third name is 1 again and
        // the search throws. With rollover disabled, the transformer itself throws on the third
        // call. A name made from the clock alone repeats within the same second and throws on the
        // first repetition.
        while (is_taken(name)) {
            name = substitute();
            if (name == first) throw ServiceException("substitute", QEL_LOG_ANY_s, "Available directories not found");
        }
        return name;
    };
    try {
        return choose();
    } catch (const ServiceException &e) {
        if (!holds_time_parameter(expression_)) {
            QEL_RECORDING_LOG(QEL_LOG_BIT_LOCAL, "substitute", RECORDER_LOG_NO_AVAILABLE_DIRECTORY_s, e.what());
        } else {
            // Two recorders started in the same second, or a restart: the next second gives a
            // new name. Wait for the clock to move on and try once more.
            const time_t started = time(nullptr);
            // At most 40 naps of 50 ms, about two seconds, so a clock that stands still cannot
            // block the caller for good.
            for (int i = 0; i < 40 && time(nullptr) == started; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            try {
                // The second search goes on with the counter where the first one left it, since
                // the transformers keep their state.
                return choose();
            } catch (const ServiceException &again) {
                QEL_RECORDING_LOG(QEL_LOG_BIT_LOCAL, "substitute", RECORDER_LOG_NO_AVAILABLE_DIRECTORY_s, again.what());
            }
        }
    }
    // This is the last stop before a used name is handed out; any other policy value falls through
    // to the reuse below.
    if (policy == config::DO_NOT_TOUCH)
        throw ServiceException("substitute", QEL_LOG_ANY_s, "available directories. Overwrite policy set to DO_NOT_TOUCH");
    QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "substitute", RECORDER_LOG_OVERWRITING_FIRST_DIRECTORY_s, first.c_str());
    return first;
}

}  // namespace qel::recording::storage::filesets
