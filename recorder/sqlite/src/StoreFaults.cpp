/*
 * Keeps, per file, a count of samples that could not be stored and decides when the log hears
 * about it. The storing side reports each failure to failed() and each success to stored(), which
 * together move a file's spell between failing and resumed while timestamps hold back repeated
 * messages. Both work under one mutex, as do the queries lost() and failing(). Whatever is still
 * unsaid at the end is logged by the destructor. StoreFault is the exception that carries the
 * file, code and reason of one failure.
 */
#include "qel/recording/sqlite/StoreFaults.hpp"

#include <sqlite3.h>

#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"

namespace qel::recording::sqlite {

namespace {

constexpr QELLogMessageTemplate RECORDER_LOG_STORE_FAILING_ss = {
        0x29040013, "Cannot store samples into %s: %s. Samples are not stored until it can be written again; "
                    "a reminder with their count follows at most once a minute.\n"};
constexpr QELLogMessageTemplate RECORDER_LOG_STORE_STILL_FAILING_sss = {
        0x29040014, "Still cannot store samples into %s: %s. %s\n"};
constexpr QELLogMessageTemplate RECORDER_LOG_STORE_RESUMED_ss = {0x29040015, "Storing samples into %s resumed. %s\n"};
constexpr QELLogMessageTemplate RECORDER_LOG_STORE_ENDED_FAILING_ss = {
        0x29040016, "Storing samples into %s failed until the recording ended: %s\n"};

}  // namespace

// The base class is built before the members, so file and reason are still whole when they are
// joined for the message and are moved from only afterwards.
StoreFault::StoreFault(const char *operation, std::string file, int code, std::string reason)
    : ServiceException(operation, QEL_LOG_ANY_FAILURE_s, file + ": " + reason),
      file_(std::move(file)),
      code_(code),
      reason_(std::move(reason))
{
}

StoreFault::~StoreFault() = default;

// Takes no lock, so no other thread may still be calling in. A spell that neither fails nor has
// unsaid losses is passed over.
StoreFaults::~StoreFaults()
{
    for (const auto &[file, spell] : files_) {
        if (spell.failing) {
            const std::string counts = std::to_string(spell.lost) +
                                       " samples were not stored since it began to fail (" + spell.reason + ").";
            QEL_RECORDING_LOG(QEL_LOG_BIT_EXCEPTION, "store", RECORDER_LOG_STORE_ENDED_FAILING_ss, file.c_str(),
                              counts.c_str());
        } else if (spell.lost > 0) {
            // Short spells after the last resume said.
            const std::string counts = std::to_string(spell.lost) +
                                       " samples were not stored while it failed again for short spells (" +
                                       spell.reason + ").";
            QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "store", RECORDER_LOG_STORE_RESUMED_ss, file.c_str(), counts.c_str());
        }
    }
}

bool StoreFaults::file_fault(int code)
{
    // The low byte of an extended SQLite result code is its primary code: SQLITE_IOERR_WRITE is
    // 778, and 778 & 0xff gives 10, SQLITE_IOERR. Without the mask the extended codes would fall
    // through to default.
    switch (code & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
        return true;
    default:
        return false;
    }
}

void StoreFaults::failed(const std::string &file, const std::string &reason, uint64_t samples)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The total over all files. Unlike spell.lost it is not set back when a file resumes.
    lost_ += samples;
    const Clock::time_point now = Clock::now();
    Spell &spell = files_[file];
    spell.lost += samples;
    spell.lost_since_reminder += samples;
    if (!spell.failing) {
        spell.failing = true;
        // Taken only when a spell begins; reminders repeat this first reason even if later
        // failures give another.
        spell.reason = reason;
        if (now >= spell.quiet_until) {
            // This message carries no count, and the reminder counter starts after it. If this
            // call loses 5 samples and later ones 3, the reminder says 3 since the last report and
            // 8 since storing began to fail.
            spell.lost_since_reminder = 0;
            spell.next_reminder = now + reminder_period_;
            QEL_RECORDING_LOG(QEL_LOG_BIT_EXCEPTION, "store", RECORDER_LOG_STORE_FAILING_ss, file.c_str(),
                              reason.c_str());
            return;
        }
        // Failing again soon after resuming: the reminder says it once the quiet period is over.
        spell.next_reminder = spell.quiet_until;
    }
    // With a period of 60 s and a resume logged at second 0, a failure at second 10 stays silent
    // here, and the first failure from second 60 on is logged as a reminder.
    if (now < spell.next_reminder) return;
    spell.next_reminder = now + reminder_period_;
    const std::string counts = std::to_string(spell.lost_since_reminder) + " samples not stored since the last report, " +
                               std::to_string(spell.lost) + " since storing began to fail.";
    spell.lost_since_reminder = 0;
    QEL_RECORDING_LOG(QEL_LOG_BIT_EXCEPTION, "store", RECORDER_LOG_STORE_STILL_FAILING_sss, file.c_str(),
                      spell.reason.c_str(), counts.c_str());
}

void StoreFaults::stored(const std::string &file)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (files_.empty()) return;
    auto found = files_.find(file);
    if (found == files_.end()) return;
    Spell &spell = found->second;
    if (!spell.failing && spell.lost == 0) return;
    // Cleared even when the message below is held back, so failing() is right at once. spell.lost
    // keeps its count until a resume is logged.
    spell.failing = false;
    const Clock::time_point now = Clock::now();
    // A short spell soon after the last resume said: said by the first store once a period has
    // passed since.
    if (now < spell.quiet_until) return;
    const std::string counts = std::to_string(spell.lost) + " samples were not stored while it failed.";
    spell.lost = 0;
    spell.lost_since_reminder = 0;
    spell.quiet_until = now + reminder_period_;
    QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "store", RECORDER_LOG_STORE_RESUMED_ss, file.c_str(), counts.c_str());
}

uint64_t StoreFaults::lost() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lost_;
}

bool StoreFaults::failing() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &entry : files_) {
        if (entry.second.failing) return true;
    }
    return false;
}

}  // namespace qel::recording::sqlite
