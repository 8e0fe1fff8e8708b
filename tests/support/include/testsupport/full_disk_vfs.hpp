// A disk that runs out of room, for SQLite, without mounting anything: a VFS put in front of the
// process's default one while the object lives. While the directory given to `fill` is full, a
// write that would make one of its files larger fails as on a full disk (SQLITE_FULL, which the
// default VFS returns for ENOSPC); writes within a file's present size go through, as they do
// on a real full disk. Every other file, and every other call, goes to the default VFS as is.
//
// A connection keeps the VFS it was opened with until it closes, and may close after the object
// is gone (a service that a failed assertion left running is stopped after the test body, whose
// stack held the object): the VFS and its state therefore live as long as the process, and once
// the object is gone every write goes through.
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
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.real == nullptr) {
            s.real = sqlite3_vfs_find(nullptr);
            s.vfs = *s.real;
            s.vfs.zName = "full_disk_test";
            s.vfs.szOsFile = static_cast<int>(sizeof(File)) + s.real->szOsFile;
            s.vfs.xOpen = &FullDiskVfs::open;
        }
        s.full.clear();
        s.refused = 0;
        sqlite3_vfs_register(&s.vfs, 1);
    }
    ~FullDiskVfs()
    {
        clear();
        State &s = state();
        sqlite3_vfs_register(s.real, 1);
        // Unlisted, not freed: open connections still reach it.
        sqlite3_vfs_unregister(&s.vfs);
    }
    FullDiskVfs(const FullDiskVfs &) = delete;
    FullDiskVfs &operator=(const FullDiskVfs &) = delete;

    // Files under `directory` can no longer grow.
    void fill(const std::string &directory)
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.full = directory;
    }
    // Room again.
    void clear()
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.full.clear();
    }
    // Writes refused so far.
    int refused() const { return state().refused; }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file *real;
        char path[512];
    };
    struct State {
        sqlite3_vfs *real = nullptr;
        sqlite3_vfs vfs{};
        std::mutex mutex;
        std::string full;  // the full directory, or none
        std::atomic<int> refused{0};
    };

    // Never destroyed: connections may still use it while the process exits.
    static State &state()
    {
        static State *s = new State;
        return *s;
    }
    static sqlite3_file *real(sqlite3_file *f) { return reinterpret_cast<File *>(f)->real; }

    static bool refuses(const File *f)
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        return !s.full.empty() && std::strncmp(f->path, s.full.c_str(), s.full.size()) == 0;
    }

    static int open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *out_flags)
    {
        sqlite3_vfs *vfs = state().real;
        auto *f = reinterpret_cast<File *>(file);
        f->base.pMethods = nullptr;
        f->real = reinterpret_cast<sqlite3_file *>(f + 1);
        f->path[0] = '\0';
        if (name != nullptr) {
            std::strncpy(f->path, name, sizeof(f->path) - 1);
            f->path[sizeof(f->path) - 1] = '\0';
        }
        const int rc = vfs->xOpen(vfs, name, f->real, flags, out_flags);
        if (f->real->pMethods != nullptr) f->base.pMethods = &methods();
        return rc;
    }

    static int write(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
    {
        auto *f = reinterpret_cast<File *>(file);
        if (refuses(f)) {
            sqlite3_int64 size = 0;
            if (f->real->pMethods->xFileSize(f->real, &size) == SQLITE_OK && offset + amount > size) {
                ++state().refused;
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
};

#endif
