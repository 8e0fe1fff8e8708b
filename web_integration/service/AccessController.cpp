/*
 * Checks API keys against an in-memory map that mirrors the `acl` table, and creates and deletes
 * the rows behind it. Key checks read only the map; inserts and deletes go to SQLite and raise
 * own_write_, and the polling thread then rebuilds the map, so a change takes effect at its next
 * successful reload. connection_mutex_ guards the SQL statements and cache_semaphore_ guards the
 * map, and no method holds both at once. The constructor fills the map before it starts the
 * thread, and the destructor ends the thread before the members it uses go away.
 */
#include "service/AccessController.hpp"

#include <sys/stat.h>

#include <cstring>

#include "utils/Escape.hpp"
#include "utils/Exception.hpp"
#include "utils/Log.hpp"
#include "vesk/core/clock.h"
#include "vesk/core/encoding.h"
#include "vesk/core/log_templates.h"
#include "vesk/core/osapi.h"
#include "vesk/core/sha256.h"

namespace qel::tamsel {

namespace {

constexpr const char *DIGEST_PREFIX = "sha256:";
constexpr std::size_t DIGEST_PREFIX_LENGTH = 7;
constexpr std::size_t DIGEST_LENGTH = DIGEST_PREFIX_LENGTH + 64;
constexpr std::size_t FINGERPRINT_LENGTH = 8;
// 30 is a multiple of 3, so base-64 gives 30 / 3 * 4 = 40 characters without padding, the length
// generate_api_key insists on.
constexpr std::size_t KEY_BYTES = 30;

const char *const CREATE_TABLE_SQL =
    "CREATE TABLE IF NOT EXISTS acl (api_key TEXT PRIMARY KEY ,timestamp DATETIME DEFAULT CURRENT_TIMESTAMP "
    ",description TEXT)";
const char *const CONNECTION_SQL = "PRAGMA SYNCHRONOUS = OFF; PRAGMA JOURNAL_MODE = MEMORY;";
const char *const THREAD_NAME = "rWsACL######Dtb";

bool is_digest(const std::string &text)
{
    if (text.size() != DIGEST_LENGTH || text.compare(0, DIGEST_PREFIX_LENGTH, DIGEST_PREFIX) != 0) {
        return false;
    }
    for (std::size_t i = DIGEST_PREFIX_LENGTH; i < text.size(); ++i) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::string generate_api_key()
{
    unsigned char bytes[KEY_BYTES];
    // Four bytes per call, as the generator hands them out.
    for (std::size_t offset = 0; offset < KEY_BYTES; offset += 4) {
        // Offsets run from 0 to 28 in steps of 4; the last call asks for 30 - 28 = 2 bytes, so
        // nothing is written past the array.
        std::size_t count = KEY_BYTES - offset < 4 ? KEY_BYTES - offset : 4;
        if (!QELOsapiUtility_randSecure(bytes + offset, count)) {
            std::memset(bytes, 0, sizeof bytes);
            throw Exception(GENERIC_SERVICE_ERROR, "Error generating API key", "Error generating API key",
                            "operator()");
        }
    }
    char text[4 * ((KEY_BYTES + 2) / 3) + 1];
    DDS_Long length = QELOsapiUtility_base64Encode(bytes, sizeof bytes, text, sizeof text);
    std::memset(bytes, 0, sizeof bytes);
    if (length != 40) {
        throw Exception(GENERIC_SERVICE_ERROR, "Error generating API key", "Error generating API key", "operator()");
    }
    return std::string(text, static_cast<std::size_t>(length));
}

} // namespace

std::string api_key_digest(std::string_view key)
{
    char hex[2 * QEL_OSAPI_SHA256_DIGEST_LENGTH + 1];
    QELOsapiUtility_sha256Hex(key.data(), key.size(), hex, sizeof hex);
    return std::string(DIGEST_PREFIX) + hex;
}

std::string api_key_fingerprint(const std::string &digest)
{
    if (digest.size() >= DIGEST_PREFIX_LENGTH + FINGERPRINT_LENGTH &&
        digest.compare(0, DIGEST_PREFIX_LENGTH, DIGEST_PREFIX) == 0) {
        return digest.substr(DIGEST_PREFIX_LENGTH, FINGERPRINT_LENGTH);
    }
    // Text that is not in the stored form is taken for a key and hashed first. The recursion ends
    // after one step, because api_key_digest returns text with the prefix and enough digits.
    return api_key_fingerprint(api_key_digest(digest));
}

// ---- polling thread ----

AccessControlListDatabaseThread::AccessControlListDatabaseThread(AccessControlListDatabase &database)
    : Thread(THREAD_NAME, true), database_(database)
{
}

AccessControlListDatabaseThread::~AccessControlListDatabaseThread() = default;

void AccessControlListDatabaseThread::run()
{
    const QELNtpTime pause = {0, 4295}; // about one millisecond
    bool failing = false;
    while (!stop_.load(std::memory_order_acquire)) {
        // A failed reload is logged once and polling goes on: a later change (or the same one,
        // seen again) reloads the keys, so a deleted key never stays valid for good.
        try {
            if (database_.changed_since_last_poll()) {
                database_.refresh_api_keys();
            }
            failing = false;
        } catch (const std::exception &e) {
            if (!failing) {
                TAMSEL_LOG_ERROR(&QEL_LOG_ANY_FAILURE_ss, "reload of the ACL file failed: ", log_escape(e.what()).c_str());
            }
            failing = true;
            // The failed round has already cleared own_write_ and may have recorded the new file
            // signature, so without this the next poll could see no change and leave the old map
            // in place.
            database_.force_reload();
        }
        QELOsapiThread_sleep(&pause);
    }
}

// ---- database ----

AccessControlListDatabase::AccessControlListDatabase(const std::string &path)
    : path_(path), connection_(CONNECTION_SQL), cache_semaphore_(std::make_unique<Semaphore>(QEL_OSAPI_SEMAPHORE_KIND_MUTEX))
{
    if (path_.empty()) {
        return;
    }
    try {
        connection_.connect(path_, true, false);
    } catch (const std::exception &e) {
        throw Exception(INVALID_INPUT, " error connection ACL database", std::string(e.what()),
                        "AccessControlListDatabase");
    }
    {
        std::lock_guard<std::mutex> lock(connection_mutex_);
        connection_.exec(CREATE_TABLE_SQL);
    }
    // Loading here puts the keys in place before the constructor returns, and a failure reaches
    // the caller before any thread exists. The first poll that can read the file's status loads
    // once more, because last_signature_ still holds its initial values.
    refresh_api_keys();
    thread_ = std::make_unique<AccessControlListDatabaseThread>(*this);
    thread_->start();
}

AccessControlListDatabase::~AccessControlListDatabase()
{
    if (thread_) {
        thread_->stop();
        // The thread reads this object until it ends, so it is waited for even past the time-out
        // (a reload can wait on another process's lock of the file); each time-out is logged.
        for (;;) {
            try {
                thread_->join(10);
                break;
            } catch (const Exception &) {
                if (!thread_->running()) {
                    break; // it ended with an exception, logged by the thread
                }
            }
        }
        thread_.reset();
    }
    cache_.clear();
}

void AccessControlListDatabase::force_reload() { own_write_.store(true, std::memory_order_release); }

void AccessControlListDatabase::refresh_api_keys()
{
    // The new map is built aside and swapped in at the end, so an exception leaves cache_ as it
    // was and readers wait only for the swap. The old entries end up in this variable, which is
    // destroyed after the guard has released the semaphore.
    ACLMap fresh;
    {
        std::lock_guard<std::mutex> lock(connection_mutex_);
        // Columns are read by position, so they must stay in the order of CREATE_TABLE_SQL: key,
        // timestamp, description.
        qel::rodidave::SQLiteConnection::RowIterator row("SELECT * from acl", connection_);
        for (; row.status() == 100; ++row) {
            ACLInfo info;
            row.get(0, info.stored_key);
            // An empty cell would be hashed like a key and make api_key_exists true for empty
            // text.
            if (info.stored_key.empty()) {
                continue;
            }
            row.get(1, info.creation_date);
            row.get(2, info.description);
            // A plain key in the table is mapped by its digest, while stored_key keeps the
            // original text for delete_api_key. If two rows give the same digest, emplace keeps
            // the first one read.
            std::string digest = is_digest(info.stored_key) ? info.stored_key : api_key_digest(info.stored_key);
            fresh.emplace(std::move(digest), std::move(info));
        }
    }
    SemaphoreGuard guard(*cache_semaphore_);
    cache_.swap(fresh);
}

bool AccessControlListDatabase::api_key_exists(std::string_view key)
{
    const std::string digest = api_key_digest(key);
    bool found = false;
    SemaphoreGuard guard(*cache_semaphore_);
    // Every entry is compared, so the time taken does not tell where a match lies.
    for (const auto &entry : cache_) {
        if (entry.first.size() == digest.size() &&
            QELOsapiUtility_constantTimeEquals(entry.first.data(), digest.data(), digest.size())) {
            found = true;
        }
    }
    return found;
}

std::string AccessControlListDatabase::resolve_digest(std::string_view text)
{
    if (api_key_exists(text)) {
        return api_key_digest(text);
    }
    const std::string given(text);
    SemaphoreGuard guard(*cache_semaphore_);
    if (cache_.count(given) != 0) {
        return given;
    }
    std::string match;
    if (given.size() == FINGERPRINT_LENGTH) {
        int matches = 0;
        for (const auto &entry : cache_) {
            if (api_key_fingerprint(entry.first) == given) {
                match = entry.first;
                ++matches;
            }
        }
        // Two rows sharing the 8 digits give matches = 2 and an empty result, so a deletion is
        // refused rather than hitting the wrong row.
        if (matches != 1) {
            match.clear();
        }
    }
    return match;
}

void AccessControlListDatabase::copy_cache(ACLMap &keys)
{
    keys.clear();
    SemaphoreGuard guard(*cache_semaphore_);
    keys = cache_;
}

void AccessControlListDatabase::insert_api_key(const std::string &digest, const std::string &description)
{
    std::lock_guard<std::mutex> lock(connection_mutex_);
    qel::rodidave::SQLiteConnection::RowIterator insert("INSERT INTO acl (api_key, description) VALUES (?1, ?2)",
                                                         connection_);
    insert.bind(1, digest);
    insert.bind(2, description);
    ++insert;
    // Raised after the statement, so a poll that consumes the flag reloads a table that already
    // has the row. The map itself is not touched here.
    own_write_.store(true, std::memory_order_release);
}

void AccessControlListDatabase::delete_api_key(const std::string &digest)
{
    // The row must be named by what its column holds. A plain key `abc` is mapped by its digest,
    // but its row is found only by `abc`. The digest itself is the fallback when the map has no
    // such entry.
    std::string stored = digest;
    {
        SemaphoreGuard guard(*cache_semaphore_);
        auto it = cache_.find(digest);
        if (it != cache_.end()) {
            stored = it->second.stored_key;
        }
    }
    std::lock_guard<std::mutex> lock(connection_mutex_);
    qel::rodidave::SQLiteConnection::RowIterator remove("DELETE FROM acl WHERE api_key = ?1", connection_);
    remove.bind(1, stored);
    ++remove;
    own_write_.store(true, std::memory_order_release);
}

// SQLite changes this number when another connection commits, not for commits of this connection,
// which own_write_ covers instead. Without a value the result is -1, equal to the initial
// last_data_version_.
int64_t AccessControlListDatabase::data_version()
{
    std::lock_guard<std::mutex> lock(connection_mutex_);
    qel::rodidave::SQLiteConnection::RowIterator row("PRAGMA data_version", connection_);
    std::string text;
    if (row.status() == 100) {
        row.get(0, text);
    }
    return text.empty() ? -1 : std::stoll(text);
}

bool AccessControlListDatabase::changed_since_last_poll(int data_version_every)
{
    // The exchange reads and clears the flag in one step, so a write made just after it is kept
    // for the next poll. The signature, poll count and data version have no lock, so calls must
    // come from a single thread.
    bool changed = own_write_.exchange(false, std::memory_order_acq_rel);
    struct stat status;
    // If stat fails, only the flag decides, and the old signature stays for comparison once the
    // file can be read again.
    if (::stat(path_.c_str(), &status) == 0) {
        FileSignature now;
        now.mtime_sec = status.st_mtim.tv_sec;
        now.mtime_nsec = status.st_mtim.tv_nsec;
        now.size = status.st_size;
        now.inode = status.st_ino;
        now.device = status.st_dev;
        if (!(now == last_signature_)) {
            last_signature_ = now;
            changed = true;
        }
        // With 100, the query runs on the 100th call whose stat succeeded and the count restarts
        // at 0; a value of 0 or less turns the query off.
        if (data_version_every > 0 && ++polls_ >= data_version_every) {
            polls_ = 0;
            int64_t version = data_version();
            if (version != last_data_version_) {
                last_data_version_ = version;
                changed = true;
            }
        }
    }
    return changed;
}

// ---- controller ----

AccessController::AccessController(const char *path) : path_(path != nullptr ? path : "")
{
    database_ = std::make_unique<AccessControlListDatabase>(path_);
    QELClock *clock = QELSystemClock_new();
    // database_ is already a constructed member here, so throwing destroys it and thereby stops
    // its polling thread.
    if (clock == nullptr) {
        throw Exception(GENERIC_SERVICE_ERROR, "could not create Clock", "Clock");
    }
    QELNtpTime now = {0, 0};
    clock->getTime(clock, &now);
    QELSystemClock_delete(clock);
    QELOsapiUtility_srandWithSeed(static_cast<DDS_UnsignedLong>(now.sec) ^ now.frac);
}

AccessController::~AccessController() = default;

std::string AccessController::create_api_key(const char *description)
{
    std::string key;
    // A key is drawn again if the map already holds it, since api_key is the primary key and a
    // second row with the same digest would be rejected.
    do {
        key = generate_api_key();
    } while (database_->api_key_exists(key));
    database_->insert_api_key(api_key_digest(key), description != nullptr ? description : "");
    return key;
}

void AccessController::delete_api_key(const char *key)
{
    const std::string given = key != nullptr ? key : "";
    const std::string digest = database_->resolve_digest(given);
    if (digest.empty()) {
        // Named as asked for: a fingerprint as given, a stored digest and a key by their
        // fingerprint (a key is never logged).
        const bool fingerprint = given.size() == FINGERPRINT_LENGTH &&
                                 given.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
        throw Exception(INVALID_INPUT, " error executing DELETE query on ACL file",
                        fingerprint ? given : api_key_fingerprint(given), " key is not present in the ACL file",
                        "delete_key");
    }
    database_->delete_api_key(digest);
}

void AccessController::check(const char *key, const char *origin)
{
    if (key == nullptr || key[0] == '\0') {
        throw Exception(ACCESS_DENIED, "Access Denied", "Missing API key in the request. Please, provide a valid API Key.",
                        "OMG-DDS-API-Key", origin);
    }
    if (database_->api_key_exists(key)) {
        return;
    }
    throw Exception(ACCESS_DENIED, "Access Denied", "The following key does not grant access to this operation: ",
                    api_key_fingerprint(api_key_digest(key)), origin);
}

// Entity and operation are ignored: a cached key grants each operation alike.
void AccessController::check_permission(const char *, const char *, const char *key) { check(key, "check_permission"); }

void AccessController::check_api_key(const char *key) { check(key, "check_api_key"); }

// Also serves DisabledAccessController, whose database has no path and so yields an empty map.
void AccessController::get_api_keys(ACLMap &keys) { database_->copy_cache(keys); }

DisabledAccessController::~DisabledAccessController() = default;

std::string DisabledAccessController::create_api_key(const char *) { return std::string(); }

void DisabledAccessController::delete_api_key(const char *) {}

void DisabledAccessController::check_permission(const char *, const char *, const char *) {}

void DisabledAccessController::check_api_key(const char *) {}

} // namespace qel::tamsel
