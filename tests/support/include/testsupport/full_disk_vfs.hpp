// A disk that runs out of room, for SQLite, without mounting anything: a VFS put in front of the
// process's default one while the object lives. While the directory given to `fill` is full, a
// write that would make one of its files larger fails as on a full disk (SQLITE_FULL, which the
// default VFS returns for ENOSPC); writes within a file's present size go through, as they do
// on a real full disk. Every other file, and every other call, goes to the default VFS as is.
#ifndef TESTSUPPORT_FULL_DISK_VFS_HPP
#define TESTSUPPORT_FULL_DISK_VFS_HPP

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

class FullDiskVfs {
public:
    FullDiskVfs()
    {
        real_ = sqlite3_vfs_find(nullptr);
        vfs_ = *real_;
        vfs_.zName = "full_disk_test";
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
        vfs_.xOpen = &FullDiskVfs::open;
        self() = this;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~FullDiskVfs()
    {
        sqlite3_vfs_register(real_, 1);
        sqlite3_vfs_unregister(&vfs_);
        self() = nullptr;
    }
    FullDiskVfs(const FullDiskVfs &) = delete;
    FullDiskVfs &operator=(const FullDiskVfs &) = delete;

    // Files under `directory` can no longer grow.
    void fill(const std::string &directory)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        full_ = directory;
    }
    // Room again.
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        full_.clear();
    }
    // Writes refused so far.
    int refused() const { return refused_; }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file *real;
        char path[512];
    };

    static FullDiskVfs *&self()
    {
        static FullDiskVfs *instance = nullptr;
        return instance;
    }
    static sqlite3_file *real(sqlite3_file *f) { return reinterpret_cast<File *>(f)->real; }

    bool refuses(const File *f)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return !full_.empty() && std::strncmp(f->path, full_.c_str(), full_.size()) == 0;
    }

    static int open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *out_flags)
    {
        FullDiskVfs *vfs = self();
        auto *f = reinterpret_cast<File *>(file);
        f->base.pMethods = nullptr;
        f->real = reinterpret_cast<sqlite3_file *>(f + 1);
        f->path[0] = '\0';
        if (name != nullptr) {
            std::strncpy(f->path, name, sizeof(f->path) - 1);
            f->path[sizeof(f->path) - 1] = '\0';
        }
        const int rc = vfs->real_->xOpen(vfs->real_, name, f->real, flags, out_flags);
        if (f->real->pMethods != nullptr) f->base.pMethods = &methods();
        return rc;
    }

    static int write(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
    {
        auto *f = reinterpret_cast<File *>(file);
        FullDiskVfs *vfs = self();
        if (vfs != nullptr && vfs->refuses(f)) {
            sqlite3_int64 size = 0;
            if (f->real->pMethods->xFileSize(f->real, &size) == SQLITE_OK && offset + amount > size) {
                ++vfs->refused_;
                return SQLITE_FULL;
            }
        }
        return f->real->pMethods->xWrite(f->real, data, amount, offset);
    }

    static const sqlite3_io_methods &methods()
    {
        static const sqlite3_io_methods m = {
                3,
                [](sqlite3_file *f) {
                    const int rc = real(f)->pMethods->xClose(real(f));
                    f->pMethods = nullptr;
                    return rc;
                },
                [](sqlite3_file *f, void *p, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), p, n, o); },
                &FullDiskVfs::write,
                [](sqlite3_file *f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); },
                [](sqlite3_file *f, int flags) { return real(f)->pMethods->xSync(real(f), flags); },
                [](sqlite3_file *f, sqlite3_int64 *size) { return real(f)->pMethods->xFileSize(real(f), size); },
                [](sqlite3_file *f, int lock) { return real(f)->pMethods->xLock(real(f), lock); },
                [](sqlite3_file *f, int lock) { return real(f)->pMethods->xUnlock(real(f), lock); },
                [](sqlite3_file *f, int *out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); },
                [](sqlite3_file *f, int op, void *arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); },
                [](sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); },
                [](sqlite3_file *f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
                [](sqlite3_file *f, int region, int size, int extend, void volatile **out) {
                    return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
                },
                [](sqlite3_file *f, int offset, int n, int flags) {
                    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
                },
                [](sqlite3_file *f) { real(f)->pMethods->xShmBarrier(real(f)); },
                [](sqlite3_file *f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); },
                [](sqlite3_file *f, sqlite3_int64 offset, int n, void **out) {
                    if (real(f)->pMethods->iVersion < 3) {
                        *out = nullptr;
                        return SQLITE_OK;
                    }
                    return real(f)->pMethods->xFetch(real(f), offset, n, out);
                },
                [](sqlite3_file *f, sqlite3_int64 offset, void *p) {
                    if (real(f)->pMethods->iVersion < 3) return SQLITE_OK;
                    return real(f)->pMethods->xUnfetch(real(f), offset, p);
                },
        };
        return m;
    }

    sqlite3_vfs *real_;
    sqlite3_vfs vfs_;
    std::mutex mutex_;
    std::string full_;
    std::atomic<int> refused_{0};
};

#endif
