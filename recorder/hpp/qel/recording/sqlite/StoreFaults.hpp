// Failures to store samples into the files of one recording, reported without flooding the log:
// one error when a file starts failing (which file, why), then at most one reminder a minute with
// the count of samples not stored since, and one line when storing into it works again, with how
// many samples were not stored meanwhile. A full disk is the usual way a long recording runs out
// of room: a line per failed batch would then fill the next disk with the log.
#ifndef QEL_RECORDING_SQLITE_STORE_FAULTS_HPP
#define QEL_RECORDING_SQLITE_STORE_FAULTS_HPP

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "qel/recording/export.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"

namespace qel::recording::sqlite {

// A batch that could not be stored because its file cannot be written (a full disk, an I/O
// error, a read-only or vanished file): SQLite's code and text, and the file.
class QEL_RECORDING_API StoreFault : public rodidave::ServiceException {
public:
    StoreFault(const char *operation, std::string file, int code, std::string reason);
    ~StoreFault() override;
    const std::string &file() const { return file_; }
    int code() const { return code_; }
    const std::string &reason() const { return reason_; }

private:
    std::string file_;
    int code_;
    std::string reason_;
};

class QEL_RECORDING_API StoreFaults {
public:
    using Clock = std::chrono::steady_clock;

    // Whether a SQLite result code says the file cannot be written, rather than that the
    // statement or the data are wrong.
    static bool file_fault(int code);

    explicit StoreFaults(Clock::duration reminder_period = std::chrono::minutes(1))
        : reminder_period_(reminder_period)
    {
    }
    // Says how many samples a file still failing lost, as the recording ends.
    ~StoreFaults();
    StoreFaults(const StoreFaults &) = delete;
    StoreFaults &operator=(const StoreFaults &) = delete;

    // `samples` could not be stored into `file` for `reason`.
    void failed(const std::string &file, const std::string &reason, uint64_t samples);
    // Storing into `file` worked.
    void stored(const std::string &file);
    // Samples not stored since the recording began.
    uint64_t lost() const;
    // Whether storing into some file fails now.
    bool failing() const;

private:
    // One file's account. A file that fails again within a period after it was said to resume
    // (a disk that frees a little room now and then) is not announced anew: its losses go into
    // the next line said about it.
    struct Spell {
        bool failing = false;
        std::string reason;
        uint64_t lost = 0;                 // not stored since the last resume said (or the start)
        uint64_t lost_since_reminder = 0;
        Clock::time_point next_reminder;
        Clock::time_point quiet_until;     // no new start or resume line before
    };

    const Clock::duration reminder_period_;
    mutable std::mutex mutex_;
    std::map<std::string, Spell> files_;
    uint64_t lost_ = 0;
};

}  // namespace qel::recording::sqlite

#endif
