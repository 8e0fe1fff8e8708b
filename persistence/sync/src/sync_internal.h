// Helpers shared by the synchronisation sources: logging with the object words, GUID texts and
// the scoped table lock.
#ifndef PERSISTENCE_SYNC_SRC_SYNC_INTERNAL_H
#define PERSISTENCE_SYNC_SRC_SYNC_INTERNAL_H

#include <cstdio>
#include <string>

#include "persistence/sync/sync_log.h"
#include "persistence/sync/sync_state.h"
#include "vesk/core/log_templates.h"

namespace persistence_sync {

// These inline helpers serve the synchronisation code: they log under one submodule mask, turn
// GUIDs and sequence numbers into text, compare them, and hold the exclusive area that guards the
// tables. The text and comparison helpers keep no state. TableLock enters the area in its
// constructor and leaves it in unlock or the destructor, so code that uses the tables must test
// locked() first and keep the object alive meanwhile.
constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_SYNC;

inline void logFailure(const QELLogMessageTemplate *tmpl, const std::string &what)
{
    PERSISTENCELog_error(kSubmodule, tmpl, what.c_str());
}

inline void logText(const std::string &text) { PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s, text.c_str()); }
inline void traceText(const std::string &text) { PERSISTENCELog_trace(kSubmodule, &QEL_LOG_ANY_s, text.c_str()); }

// 32 upper-case hexadecimal digits, byte 0 first.
inline std::string guidHex(const DDS_GUID_t &guid)
{
    char text[40];
    // Each call writes two digits and a terminator that the next call overwrites: byte 1 of 0x0A
    // puts "0A" at offsets 2 and 3. The last terminator lands at offset 32.
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02X", guid.value[i]);
    return text;
}

inline std::string snText(const DDS_SequenceNumber_t &sn)
{
    return "(" + std::to_string(sn.high) + ", " + std::to_string(sn.low) + ")";
}

inline bool isUnknown(const DDS_GUID_t &guid) { return DDS_GUID_equals(&guid, &DDS_GUID_UNKNOWN) == DDS_BOOLEAN_TRUE; }
inline bool sameGuid(const DDS_GUID_t &a, const DDS_GUID_t &b) { return DDS_GUID_equals(&a, &b) == DDS_BOOLEAN_TRUE; }
inline bool sameSn(const DDS_SequenceNumber_t &a, const DDS_SequenceNumber_t &b)
{
    return PERSISTENCESyncSequenceNumber_compare(&a, &b) == 0;
}

inline bool pathContains(const PERSISTENCESyncGuidSeq &path, const DDS_GUID_t &guid)
{
    for (DDS_Long i = 0; i < path.length; ++i) {
        if (sameGuid(path.buffer[i], guid)) return true;
    }
    return false;
}

// Holds the tables' exclusive area "tableEA" for a scope (re-entrant for the worker).
class TableLock {
public:
    TableLock(PERSISTENCESyncState *state, REDAWorker *worker) : state_(state), worker_(worker)
    {
        // The null tests come first because the area is read through state. A null worker or state
        // counts as a failed lock.
        locked_ = worker != nullptr && state != nullptr &&
                  REDAWorker_enterExclusiveArea(worker, nullptr, state->tableEA) == DDS_BOOLEAN_TRUE;
        if (!locked_) logFailure(&QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "table EA");
    }
    ~TableLock() { unlock(); }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;
    bool locked() const { return locked_; }
    // Leaves early; false when leaving failed.
    bool unlock()
    {
        if (!locked_) return true;
        // Cleared before leaving, so that the destructor does not leave a second time, even when
        // leaving fails here.
        locked_ = false;
        if (!REDAWorker_leaveExclusiveArea(worker_, nullptr, state_->tableEA)) {
            logFailure(&QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "table EA");
            return false;
        }
        return true;
    }

private:
    PERSISTENCESyncState *state_;
    REDAWorker *worker_;
    bool locked_;
};

}  // namespace persistence_sync

#endif
