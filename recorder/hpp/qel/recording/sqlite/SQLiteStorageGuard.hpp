// The writer lock of one recording: every store and every file switch of the recording takes it,
// so no sample is written while the rollover changes files.
#ifndef QEL_RECORDING_SQLITE_SQLITE_STORAGE_GUARD_HPP
#define QEL_RECORDING_SQLITE_SQLITE_STORAGE_GUARD_HPP

#include <mutex>

namespace qel::recording::sqlite {

class SQLiteStorageGuard {
public:
    SQLiteStorageGuard() = default;
    SQLiteStorageGuard(const SQLiteStorageGuard &) = delete;
    SQLiteStorageGuard &operator=(const SQLiteStorageGuard &) = delete;

    std::mutex &mutex() { return mutex_; }

private:
    std::mutex mutex_;
};

}  // namespace qel::recording::sqlite

#endif
