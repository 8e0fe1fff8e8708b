// Activity-context scopes: entries pushed on the calling thread's activity-context stack, so that
// every message logged meanwhile names the resource being worked on and the action.
#ifndef QEL_ADVLOG_CONTEXT_SCOPE_HPP
#define QEL_ADVLOG_CONTEXT_SCOPE_HPP

#include <cstdint>

#include "qel/rodidave/export.hpp"
#include "vesk/core/log.h"

namespace qel::advlog {

// Up to four entries, popped together when the scope ends. The scope pops exactly what it
// pushed (the platform counts a push on a full stack, so depth stays balanced).
class QEL_RODIDAVE_API ContextScope {
public:
    static constexpr uint32_t CAPACITY = 4;

    ContextScope() = default;
    virtual ~ContextScope();
    ContextScope(const ContextScope &) = delete;
    ContextScope &operator=(const ContextScope &) = delete;

    // Pushes the text as a resource entry. Ignored once the scope holds four entries.
    void enter(const char *text);
    // Pushes the template, with its one text parameter when `parameter` is not null.
    void enter(const QELLogMessageTemplate &tmpl, const char *parameter);

    uint32_t count() const { return count_; }

private:
    uint32_t count_ = 0;
};

// Two entries (a resource and an activity) whose popping is left to the caller: the routing
// engine's entity events enter them in a before-callback and leave them in the matching
// after-callback, on the same thread.
class QEL_RODIDAVE_API Entries {
public:
    // Pushes {resource} and {template with its parameter, or without one when it is null}.
    void enter(const char *resource, const QELLogMessageTemplate &tmpl, const char *parameter);
    // Pops what enter pushed (nothing when it did not run, or ran already).
    void leave();
    uint32_t count() const { return count_; }

private:
    uint32_t count_ = 0;
};

}  // namespace qel::advlog

#endif
