#include "qel/recording/sqlite/WalCheckpointer.hpp"

#include <sqlite3.h>
#include <sys/statvfs.h>

#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"

namespace qel::recording::sqlite {

namespace {

constexpr QELLogMessageTemplate RECORDER_LOG_CHECKPOINT_ss = {0x29040012, "Checkpoint of %s: %s\n"};

// One value of a pragma on `db`, empty when it cannot be read.
std::string pragma_text(sqlite3 *db, const char *sql)
{
    std::string value;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char *text = sqlite3_column_text(statement, 0);
        if (text != nullptr) value = reinterpret_cast<const char *>(text);
    }
    sqlite3_finalize(statement);
    return value;
}

// The bytes the file system of `path` still has room for; -1 when unknown.
long long free_bytes(const std::string &path)
{
    struct statvfs fs {};
    if (statvfs(path.c_str(), &fs) != 0) return -1;
    return static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
}

}  // namespace

WalCheckpointer::WalCheckpointer(rodidave::SQLiteConnection &writer, const std::string &path, long long start_bytes,
                                 long long rest_bytes)
    : writer_(writer), path_(path), start_bytes_(start_bytes), rest_bytes_(rest_bytes)
{
    sqlite3 *db = writer_.database();
    if (db == nullptr || pragma_text(db, "PRAGMA journal_mode") != "wal") return;
    const std::string page_size = pragma_text(db, "PRAGMA page_size");
    if (!page_size.empty()) page_size_ = std::stoll(page_size);
    // The copies wait for the disk as the storing connection's commits would.
    synchronous_ = pragma_text(db, "PRAGMA synchronous");
    writer_.add_disconnect_listener(this);
    thread_ = std::thread([this] { run(); });
    // Replaces the automatic checkpoint of every commit.
    sqlite3_wal_hook(db, &WalCheckpointer::on_commit, this);
}

WalCheckpointer::~WalCheckpointer()
{
    on_disconnect();
    writer_.remove_disconnect_listener(this);
}

void WalCheckpointer::on_disconnect()
{
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // The default: a checkpoint by the commit that makes the log 1000 pages long.
    if (writer_.database() != nullptr) sqlite3_wal_autocheckpoint(writer_.database(), 1000);
}

int WalCheckpointer::on_commit(void *self, sqlite3 *db, const char *, int pages)
{
    return static_cast<WalCheckpointer *>(self)->committed(db, pages);
}

// On the storing thread, after each commit; `pages` is the size of the log. Copying also starts
// once the log takes a quarter of the room left on its file system: the copy needs room for
// the file to grow (up to the log's size), and a log left to take all the room could never be
// copied (the disk would stay full, with the recording in the log). On a file system that short
// of room the storing thread copies the log itself, after waiting for a round of copying that
// is running: commits that went on beside that round would take the room it needs, and once
// the log holds all the room neither copying nor committing can go on, even when room comes
// back elsewhere on the disk.
int WalCheckpointer::committed(sqlite3 *db, int pages)
{
    const long long log_bytes = static_cast<long long>(pages) * page_size_;
    bool short_of_room = false;
    if (log_bytes < start_bytes_) {
        const long long room = free_bytes(path_);
        if (room < 0 || 4 * log_bytes < room) return SQLITE_OK;
        short_of_room = true;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (short_of_room) {
        wake_.wait(lock, [this] { return stopping_ || state_ != State::COPYING; });
        if (stopping_) return SQLITE_OK;
        state_ = State::REST_LEFT;
    }
    switch (state_) {
    case State::IDLE:
        state_ = State::COPYING;
        lock.unlock();
        wake_.notify_all();
        return SQLITE_OK;
    case State::COPYING:
        return SQLITE_OK;
    case State::REST_LEFT:
        state_ = State::IDLE;
        break;
    }
    lock.unlock();
    // Nothing is committed while this runs: the log is then whole in the file and the next
    // transaction starts it over. A reader still on an older snapshot keeps part of it.
    const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) warn(sqlite3_errstr(rc));
    return SQLITE_OK;
}

// A failed checkpoint, said at most once a minute: on a full disk every round fails.
void WalCheckpointer::warn(const char *reason)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (warned_ && now < next_warning_) return;
        warned_ = true;
        next_warning_ = now + std::chrono::minutes(1);
    }
    QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "checkpoint", RECORDER_LOG_CHECKPOINT_ss, path_.c_str(), reason);
}

void WalCheckpointer::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || state_ == State::COPYING; });
        if (stopping_) return;
        lock.unlock();
        sqlite3 *own = nullptr;
        if (sqlite3_open_v2(path_.c_str(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
            if (!synchronous_.empty()) {
                sqlite3_exec(own, ("PRAGMA synchronous = " + synchronous_).c_str(), nullptr, nullptr, nullptr);
            }
            copy(own);
        } else {
            warn(sqlite3_errmsg(own));
        }
        sqlite3_close_v2(own);
        lock.lock();
        // The storing thread copies the rest after its next commit (also after a failed round).
        if (state_ == State::COPYING) state_ = State::REST_LEFT;
        // A storing thread short of room waits for the end of the round.
        wake_.notify_all();
    }
}

void WalCheckpointer::copy(sqlite3 *own)
{
    // Each pass copies what was committed while the one before waited for the disk.
    for (int pass = 0; pass < 8; ++pass) {
        int log = 0;
        int copied = 0;
        const int rc = sqlite3_wal_checkpoint_v2(own, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
        if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
            warn(sqlite3_errstr(rc));
            return;
        }
        if (rc == SQLITE_OK && static_cast<long long>(log - copied) * page_size_ <= rest_bytes_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
    }
}

}  // namespace qel::recording::sqlite
