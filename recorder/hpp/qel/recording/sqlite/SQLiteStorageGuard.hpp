// The writer lock of one recording: every store and every file switch of the recording takes it,
// so no sample is written while the rollover changes files. It also keeps the recording's account
// of samples that could not be stored.
#ifndef QEL_RECORDING_SQLITE_SQLITE_STORAGE_GUARD_HPP
#define QEL_RECORDING_SQLITE_SQLITE_STORAGE_GUARD_HPP

#include <mutex>

#include "qel/recording/sqlite/StoreFaults.hpp"

namespace qel::recording::sqlite {

class SQLiteStorageGuard {
public:
    SQLiteStorageGuard() = default;
    SQLiteStorageGuard(const SQLiteStorageGuard &) = delete;
    SQLiteStorageGuard &operator=(const SQLiteStorageGuard &) = delete;

    std::mutex &mutex() { return mutex_; }
    StoreFaults &faults() { return faults_; }

private:
    std::mutex mutex_;
    StoreFaults faults_;
};

}  // namespace qel::recording::sqlite

#endif
