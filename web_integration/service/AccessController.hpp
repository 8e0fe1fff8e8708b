// API-key access control over an SQLite file with the table `acl`. Keys are never stored: the
// `api_key` column holds "sha256:" and the 64 hexadecimal digits of the key's SHA-256 digest, the
// in-memory cache holds the same digests, and a presented key is hashed and compared with every
// cached digest in constant time. A polling thread reloads the cache whenever the file changes,
// in this process or another one.
#ifndef QEL_TAMSEL_ACCESS_CONTROLLER_HPP
#define QEL_TAMSEL_ACCESS_CONTROLLER_HPP

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "qel/rodidave/SQLiteConnection.hpp"
#include "utils/Export.hpp"
#include "utils/Semaphore.hpp"
#include "utils/Thread.hpp"

namespace qel::tamsel {

// The stored form of a key: "sha256:" followed by 64 lower-case hexadecimal digits.
TAMSEL_API std::string api_key_digest(std::string_view key);
// What logs and listings show of a stored key: the first 8 hexadecimal digits of its digest.
TAMSEL_API std::string api_key_fingerprint(const std::string &digest);

struct TAMSEL_API ACLInfo {
    std::string creation_date;
    std::string description;
    // The `api_key` column as stored: the digest, or the key itself in a file written before
    // keys were hashed (such keys are still accepted and can be deleted).
    std::string stored_key;
};

// Map from digest to the row's information.
using ACLMap = std::map<std::string, ACLInfo>;

class AccessControlListDatabase;

class TAMSEL_API AccessControlListDatabaseThread : public Thread {
public:
    explicit AccessControlListDatabaseThread(AccessControlListDatabase &database);
    ~AccessControlListDatabaseThread() override;
    void stop() { stop_.store(true, std::memory_order_release); }

protected:
    void run() override;

private:
    AccessControlListDatabase &database_;
    std::atomic<bool> stop_{false};
};

class TAMSEL_API AccessControlListDatabase {
public:
    // Empty path: no database and no polling thread.
    explicit AccessControlListDatabase(const std::string &path);
    ~AccessControlListDatabase();
    AccessControlListDatabase(const AccessControlListDatabase &) = delete;
    AccessControlListDatabase &operator=(const AccessControlListDatabase &) = delete;

    const std::string &path() const { return path_; }
    // Reloads the cache from the table; on failure the cache keeps its contents.
    void refresh_api_keys();
    // Whether the key's digest is cached (compared in constant time with every entry).
    bool api_key_exists(std::string_view key);
    // The cached digest the text designates: the digest of a key, a stored digest, or a listed
    // fingerprint shared by no other row. Empty when none.
    std::string resolve_digest(std::string_view key_or_fingerprint);
    void copy_cache(ACLMap &keys);

    void insert_api_key(const std::string &digest, const std::string &description);
    // Deletes the row of a cached digest.
    void delete_api_key(const std::string &digest);

    // Whether the file changed since the last call: its modification time (nanoseconds), size,
    // inode and device, a write through this connection, or (every `data_version_every` calls)
    // SQLite's data version, which sees commits of other connections that left the file's
    // status unchanged.
    bool changed_since_last_poll(int data_version_every = 100);
    // Makes the next poll reload (after a failed reload).
    void force_reload();

private:
    struct FileSignature {
        int64_t mtime_sec = -1;
        int64_t mtime_nsec = -1;
        int64_t size = -1;
        uint64_t inode = 0;
        uint64_t device = 0;
        bool operator==(const FileSignature &) const = default;
    };
    int64_t data_version();

    std::string path_;
    qel::rodidave::SQLiteConnection connection_;
    // The connection is used by the polling thread and by the key commands.
    std::mutex connection_mutex_;
    ACLMap cache_;
    std::unique_ptr<Semaphore> cache_semaphore_;
    std::unique_ptr<AccessControlListDatabaseThread> thread_;
    std::atomic<bool> own_write_{false};
    FileSignature last_signature_;
    int64_t last_data_version_ = -1;
    int polls_ = 0;
};

class TAMSEL_API AccessController {
public:
    // Null or empty path: no database (access control disabled).
    explicit AccessController(const char *path);
    virtual ~AccessController();
    AccessController(const AccessController &) = delete;
    AccessController &operator=(const AccessController &) = delete;

    // A new key (40 base-64 characters of 30 random bytes), stored as its digest; the key
    // itself is returned once and kept nowhere.
    virtual std::string create_api_key(const char *description);
    // Deletes the row of a key (or of a stored digest or listed fingerprint); INVALID_INPUT when
    // the cache does not hold it.
    virtual void delete_api_key(const char *key);
    virtual void check_permission(const char *entity_name, const char *operation, const char *key);
    virtual void check_api_key(const char *key);
    virtual void get_api_keys(ACLMap &keys);

    const std::string &path() const { return path_; }
    AccessControlListDatabase &database() { return *database_; }

private:
    void check(const char *key, const char *origin);

    std::string path_;
    std::unique_ptr<AccessControlListDatabase> database_;
};

// Access control switched off: every request passes, no key is made.
class TAMSEL_API DisabledAccessController : public AccessController {
public:
    DisabledAccessController() : AccessController(nullptr) {}
    ~DisabledAccessController() override;
    std::string create_api_key(const char *description) override;
    void delete_api_key(const char *key) override;
    void check_permission(const char *entity_name, const char *operation, const char *key) override;
    void check_api_key(const char *key) override;
};

} // namespace qel::tamsel

#endif
