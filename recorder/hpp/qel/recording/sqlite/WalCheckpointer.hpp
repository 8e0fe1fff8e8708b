// Checkpoints of a user-data file's write-ahead log off the storing thread.
//
// A checkpoint copies the log into the file and waits for the disk twice (log, then file): done
// by the storing thread after a commit, as SQLite does by default, it stops storing for as long.
// Here a thread with a connection of its own copies the log while the storing thread goes on
// committing; once what is left is small, the storing thread's next commit copies that rest
// itself (nothing is written meanwhile, so the whole log is then in the file) and the log starts
// over instead of growing.
#ifndef QEL_RECORDING_SQLITE_WAL_CHECKPOINTER_HPP
#define QEL_RECORDING_SQLITE_WAL_CHECKPOINTER_HPP

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "qel/recording/export.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"

struct sqlite3;

namespace qel::recording::sqlite {

class QEL_RECORDING_API WalCheckpointer : public rodidave::SQLiteConnection::AbstractSQLiteDisconnectListener {
public:
    // The log size (bytes) at which copying starts (SQLite's default checkpoint size, 1000 pages,
    // at the recorder's page size), and what may be left for the storing thread.
    static constexpr long long START_BYTES = 64ll << 20;
    static constexpr long long REST_BYTES = 4ll << 20;

    // Takes over the checkpoints of `writer`, the connection (connected) that stores into the
    // file at `path`, when the file is in write-ahead-log mode; otherwise changes nothing and
    // `active()` is false. The copying thread opens a connection of its own for each round of
    // copying and closes it after.
    WalCheckpointer(rodidave::SQLiteConnection &writer, const std::string &path, long long start_bytes = START_BYTES,
                    long long rest_bytes = REST_BYTES);
    // Gives the checkpoints back to the writer's commits (see on_disconnect).
    ~WalCheckpointer() override;
    WalCheckpointer(const WalCheckpointer &) = delete;
    WalCheckpointer &operator=(const WalCheckpointer &) = delete;

    bool active() const { return thread_.joinable(); }
    // Before the writer's connection closes: stops the thread (after its current pass) and gives
    // the checkpoints back to the writer's commits.
    void on_disconnect() override;

private:
    enum class State { IDLE, COPYING, REST_LEFT };

    static int on_commit(void *self, sqlite3 *db, const char *schema, int pages);
    int committed(sqlite3 *db, int pages);
    void run();
    // One round on the copying connection: passes until little is left.
    void copy(sqlite3 *own);
    void warn(const char *reason);

    rodidave::SQLiteConnection &writer_;
    std::string path_;
    std::string synchronous_;
    long long start_bytes_;
    long long rest_bytes_;
    long long page_size_ = 4096;
    std::mutex mutex_;
    std::condition_variable wake_;
    State state_ = State::IDLE;  // under mutex_
    bool stopping_ = false;      // under mutex_
    bool warned_ = false;        // under mutex_
    std::chrono::steady_clock::time_point next_warning_;  // under mutex_
    std::thread thread_;
};

}  // namespace qel::recording::sqlite

#endif
