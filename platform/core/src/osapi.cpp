// Process and host information, shared libraries, files and paths, environment, random
// numbers, calendar time, product version.
#include "vesk/core/osapi.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <random>
#include <string>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <vector>

#include "vesk/core/log.h"
#include "vesk/core/string_util.h"
#include "vesk/core/version.h"

namespace {

#define logBad(what) QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_BAD_PARAMETER_s, what)

// Copies the error number first, because the calls that follow may change errno. The do/while
// wrapper makes the macro a single statement, usable in an unbraced if.
#define logOs(what, err)                                                                                 \
    do {                                                                                                 \
        const int logOsError_ = (err);                                                                   \
        char logOsText_[128];                                                                            \
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_OS_FAILURE_sXs, (what), \
                     logOsError_, QELOsapiUtility_getErrorString(logOsText_, sizeof logOsText_, logOsError_)); \
    } while (0)

// Copies the whole value with its terminator or nothing at all: a buffer of 4 takes at most 3
// characters. On false buf is unchanged, so callers that need it empty must clear it themselves.
bool copyOut(char *buf, size_t size, const std::string &value)
{
    if (buf == nullptr || size == 0 || value.size() >= size) {
        return false;
    }
    memcpy(buf, value.c_str(), value.size() + 1);
    return true;
}

// Microseconds stay below one million here, so multiplying by 1000 fits 32 bits and stays under
// the one second that the fraction conversion expects.
void toNtp(const struct timeval &tv, QELNtpTime *t)
{
    t->sec = tv.tv_sec;
    t->frac = QELNtpTime_nanosecToFrac(static_cast<DDS_UnsignedLong>(tv.tv_usec) * 1000u);
}

// FNV-1a, 32 bits
DDS_UnsignedLong hash32(const char *s)
{
    DDS_UnsignedLong h = 2166136261u;
    for (; *s != '\0'; ++s) {
        // The cast keeps bytes above 127 from being sign-extended, which would flip the upper 24
        // bits and make the hash depend on whether char is signed.
        h ^= static_cast<unsigned char>(*s);
        h *= 16777619u;
    }
    return h;
}

}  // namespace

namespace {
// Each thread owns its engine, seeded from the system on first use, so no lock is needed. It also
// means that seeding affects only the calling thread.
std::mt19937 &rng()
{
    static thread_local std::mt19937 engine{std::random_device{}()};
    return engine;
}
}  // namespace

// Created by QELOsapiLibrary_open and destroyed by QELOsapiLibrary_close. The name is the path
// that actually loaded, and serves as message text when the loader offers none.
struct QELOsapiLibrary {
    void *handle;
    std::string name;
};

extern "C" {

/* ---- process and host ---- */

VESKCORE_API DDS_UnsignedLongLong QELOsapiProcess_getId(void)
{
    return static_cast<DDS_UnsignedLongLong>(getpid());
}

// A name longer than the caller's buffer is cut to fit and still reported as success. If the
// system call fails, buf becomes an empty string.
VESKCORE_API DDS_Boolean QELOsapiHost_getHostName(char *buf, size_t size)
{
    if (buf == nullptr || size == 0) {
        logBad("host name buffer");
        return DDS_BOOLEAN_FALSE;
    }
    char name[256];
    if (gethostname(name, sizeof name) != 0) {
        logOs("gethostname", errno);
        buf[0] = '\0';
        return DDS_BOOLEAN_FALSE;
    }
    // POSIX leaves it open whether a truncated name is terminated.
    name[sizeof name - 1] = '\0';
    snprintf(buf, size, "%s", name);
    return DDS_BOOLEAN_TRUE;
}

// Derives the identifier once, in a static initialiser that C++ runs under its own guard, so
// concurrent first calls are fine and later calls return the cached value. Changing the machine id
// or host name has no effect on a running process.
VESKCORE_API DDS_UnsignedLong QELOsapiHost_getId(void)
{
    static const DDS_UnsignedLong id = [] {
        size_t len = 0;
        char *machineId = QELOsapiFile_readAll("/etc/machine-id", 4096, &len);
        DDS_UnsignedLong h;
        // An unreadable or empty file falls back to the host name. Otherwise the text is hashed as
        // read, including any line end, up to the first zero byte.
        if (machineId != nullptr && len > 0) {
            h = hash32(machineId);
        } else {
            char host[256] = "";
            // The array starts zero-filled and its last byte is withheld from the call, so the
            // text is terminated even if the call fails or truncates.
            gethostname(host, sizeof host - 1);
            h = hash32(host);
        }
        free(machineId);
        return h;
    }();
    return id;
}

// Asks the user database for the real user id first and uses the USER variable only if that gives
// no entry. With neither, buf is left empty and the result is false.
VESKCORE_API DDS_Boolean QELOsapiProcess_getUserName(char *buf, size_t size)
{
    if (buf == nullptr || size == 0) {
        logBad("user name buffer");
        return DDS_BOOLEAN_FALSE;
    }
    struct passwd pw;
    struct passwd *result = nullptr;
    // The strings in pw point into this buffer, so it must live until pw_name has been copied.
    char scratch[1024];
    // A return of 0 alone is not enough: a user without an entry also gives 0, with result left
    // null.
    if (getpwuid_r(getuid(), &pw, scratch, sizeof scratch, &result) == 0 && result != nullptr) {
        snprintf(buf, size, "%s", result->pw_name);
        return DDS_BOOLEAN_TRUE;
    }
    const char *env = getenv("USER");
    snprintf(buf, size, "%s", env != nullptr ? env : "");
    return env != nullptr ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

VESKCORE_API const char *QELOsapiUtility_getTargetName(void)
{
#if defined(__x86_64__)
    return "x86_64Linux";
#elif defined(__aarch64__)
    return "aarch64Linux";
#else
    return "unknownLinux";
#endif
}

VESKCORE_API const char *QELOsapiUtility_getBuildNumber(void)
{
    // Written out here rather than built from the VESK_PRODUCT_VERSION macros used below, so
    // changing one does not change the other.
    return "7.7.0.0";
}

VESKCORE_API DDS_Long QELOsapiHost_getClockTicksPerSecond(void)
{
    long ticks = sysconf(_SC_CLK_TCK);
    return ticks > 0x7fffffff ? 0x7fffffff : static_cast<DDS_Long>(ticks);
}

VESKCORE_API DDS_Long QELOsapiHost_getProcessorCount(void)
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf reports failure as -1, which becomes 1, so callers can divide by the count or size a
    // pool with it.
    return n < 1 ? 1 : static_cast<DDS_Long>(n);
}

VESKCORE_API DDS_Boolean QELOsapiHost_getMemoryInfo(QELOsapiHostMemoryInfo *info)
{
    if (info == nullptr) {
        logBad("info");
        return DDS_BOOLEAN_FALSE;
    }
    struct sysinfo si;
    if (sysinfo(&si) != 0) {
        logOs("sysinfo", errno);
        return DDS_BOOLEAN_FALSE;
    }
    // The kernel reports sizes in multiples of mem_unit, with 0 treated here as plain bytes. A
    // totalram of 1000 with a unit of 4096 means 4096000 bytes.
    const unsigned long long unit = si.mem_unit == 0 ? 1 : si.mem_unit;
    info->totalRamBytes = si.totalram * unit;
    info->freeRamBytes = si.freeram * unit;
    info->totalSwapBytes = si.totalswap * unit;
    info->freeSwapBytes = si.freeswap * unit;
    info->uptimeSec = si.uptime;
    return DDS_BOOLEAN_TRUE;
}

// Reads the first line of /proc/stat, which sums all processors since boot. The counters are
// cumulative, so a load figure needs the difference between two calls. The outputs are written
// only on success.
VESKCORE_API DDS_Boolean QELOsapiHost_getCpuTicks(DDS_UnsignedLongLong *busyTicks, DDS_UnsignedLongLong *idleTicks)
{
    if (busyTicks == nullptr || idleTicks == nullptr) {
        logBad("cpu ticks");
        return DDS_BOOLEAN_FALSE;
    }
    FILE *f = fopen("/proc/stat", "r");
    if (f == nullptr) {
        logOs("open /proc/stat", errno);
        return DDS_BOOLEAN_FALSE;
    }
    char label[16] = "";
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
    // The width 15 leaves room for the terminator in label.
    int n = fscanf(f, "%15s %llu %llu %llu %llu %llu %llu %llu", label, &user, &nice, &system, &idle, &iowait, &irq,
                   &softirq);
    fclose(f);
    // All eight fields must be present. Time spent waiting for I/O is then counted as busy, not
    // idle.
    if (n != 8 || strcmp(label, "cpu") != 0) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_PARSER_FAILURE_s, "/proc/stat");
        return DDS_BOOLEAN_FALSE;
    }
    *busyTicks = user + nice + system + iowait + irq + softirq;
    *idleTicks = idle;
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_Boolean QELOsapiProcess_getCpuInfo(QELNtpTime *userTime, QELNtpTime *kernelTime)
{
    if (userTime == nullptr || kernelTime == nullptr) {
        logBad("cpu time");
        return DDS_BOOLEAN_FALSE;
    }
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) != 0) {
        logOs("getrusage", errno);
        return DDS_BOOLEAN_FALSE;
    }
    toNtp(ru.ru_utime, userTime);
    toNtp(ru.ru_stime, kernelTime);
    return DDS_BOOLEAN_TRUE;
}

// The first two fields of statm are the total and the resident size in pages. With 4096-byte
// pages, "500 200" gives 2048000 total and 819200 physical bytes.
VESKCORE_API DDS_Boolean QELOsapiProcess_getMemoryInfo(DDS_UnsignedLongLong *physicalBytes,
                                                      DDS_UnsignedLongLong *totalBytes)
{
    if (physicalBytes == nullptr || totalBytes == nullptr) {
        logBad("memory");
        return DDS_BOOLEAN_FALSE;
    }
    // Read with a stack buffer: monitoring samples this periodically and allocates nothing.
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        logOs("open /proc/self/statm", errno);
        return DDS_BOOLEAN_FALSE;
    }
    char text[128];
    const ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    // A failed read returns -1 and yields an empty string here, so it is caught below as a parse
    // failure instead of indexing before the buffer.
    text[length > 0 ? length : 0] = '\0';
    unsigned long long pagesTotal = 0, pagesResident = 0;
    int n = sscanf(text, "%llu %llu", &pagesTotal, &pagesResident);
    if (n != 2) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_PARSER_FAILURE_s, "/proc/self/statm");
        return DDS_BOOLEAN_FALSE;
    }
    const unsigned long long page = static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
    *physicalBytes = pagesResident * page;
    *totalBytes = pagesTotal * page;
    return DDS_BOOLEAN_TRUE;
}

// The id is a pthread_t carried as an integer, not a kernel thread id, and the thread must still
// exist when this is called.
VESKCORE_API DDS_Boolean QELOsapiThread_getCpuTimeOfThread(DDS_UnsignedLongLong threadId, QELNtpTime *cpuTime)
{
    if (cpuTime == nullptr) {
        logBad("cpu time");
        return DDS_BOOLEAN_FALSE;
    }
    clockid_t cid;
    int err = pthread_getcpuclockid(static_cast<pthread_t>(threadId), &cid);
    if (err != 0) {
        // The pthread functions return their error number instead of setting errno, so err is what
        // gets logged.
        logOs("pthread_getcpuclockid", err);
        return DDS_BOOLEAN_FALSE;
    }
    struct timespec ts;
    if (clock_gettime(cid, &ts) != 0) {
        logOs("clock_gettime(thread cpu)", errno);
        return DDS_BOOLEAN_FALSE;
    }
    cpuTime->sec = ts.tv_sec;
    cpuTime->frac = QELNtpTime_nanosecToFrac(static_cast<DDS_UnsignedLong>(ts.tv_nsec));
    return DDS_BOOLEAN_TRUE;
}

/* ---- shared libraries ---- */

VESKCORE_API DDS_Boolean QELOsapiLibrary_getFullName(char *out, size_t size, const char *name)
{
    if (out == nullptr || size == 0 || name == nullptr || name[0] == '\0') {
        logBad("library name");
        return DDS_BOOLEAN_FALSE;
    }
    std::string n(name);
    size_t slash = n.rfind('/');
    std::string dir = slash == std::string::npos ? "" : n.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? n : n.substr(slash + 1);
    std::string full;
    // A name that already ends in ".so" or carries a version such as "libfoo.so.1" is passed
    // through. Anything else gets prefix and suffix around its last component only: "/opt/foo"
    // becomes "/opt/libfoo.so".
    const bool decorated = (base.size() > 3 && base.compare(base.size() - 3, 3, ".so") == 0) ||
                           base.find(".so.") != std::string::npos;
    // Happens when the name ends in a slash, which leaves nothing to decorate.
    if (base.empty()) {
        logBad("library name");
        return DDS_BOOLEAN_FALSE;
    }
    full = decorated ? n : dir + "lib" + base + ".so";
    // The platform limit applies even when the caller's buffer is larger.
    if (full.size() > QEL_OSAPI_LIBRARY_FULL_NAME_MAX || !copyOut(out, size, full)) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_ANY_FAILURE_s,
                     "library name too long");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// The directory of the shared library holding this code ("" when it cannot be told).
static std::string ownLibraryDirectory()
{
    Dl_info info{};
    // Any function of this library would do here, since the loader maps its address back to the
    // file that contains it.
    if (dladdr(reinterpret_cast<const void *>(&QELOsapiLibrary_open), &info) == 0 || info.dli_fname == nullptr) {
        return "";
    }
    // Resolves symbolic links, so the result is the directory of the real file. realpath allocates
    // the string, hence the free below.
    char *real = realpath(info.dli_fname, nullptr);
    if (real == nullptr) {
        return "";
    }
    std::string file(real);
    free(real);
    const size_t slash = file.rfind('/');
    // A library directly in the root directory also gives "", which the caller treats as having no
    // directory to search.
    return slash == std::string::npos || slash == 0 ? std::string() : file.substr(0, slash);
}

// Tries the loader's own search first and then, for names without a slash, the directory of this
// library. Returns an object that the caller must release with QELOsapiLibrary_close, or null
// after logging.
VESKCORE_API QELOsapiLibrary *QELOsapiLibrary_open(const char *name, DDS_Long mode)
{
    if (name == nullptr || name[0] == '\0') {
        logBad("library name");
        return nullptr;
    }
    char full[QEL_OSAPI_LIBRARY_FULL_NAME_MAX + 1];
    const char *path = name;
    if (mode & QEL_OSAPI_LIBRARY_MODE_DECORATE) {
        if (!QELOsapiLibrary_getFullName(full, sizeof full, name)) {
            return nullptr;
        }
        path = full;
    }
    // NOW resolves all symbols during the load, so missing ones fail here rather than at first
    // call. KEEP_LOADED leaves the code mapped even after the library is closed.
    const int flags = ((mode & QEL_OSAPI_LIBRARY_MODE_NOW) ? RTLD_NOW : RTLD_LAZY) |
                      ((mode & QEL_OSAPI_LIBRARY_MODE_KEEP_LOADED) ? RTLD_NODELETE : 0);
    std::string opened = path;
    // Discards any older error, so the text read after dlopen belongs to this attempt.
    dlerror();
    void *h = dlopen(path, flags);
    if (h == nullptr) {
        const char *err = dlerror();
        // Copied because later loader calls may overwrite the message. If the second attempt fails
        // as well, this first error is the one logged.
        const std::string firstError = err != nullptr ? err : "unknown error";
        // A bare name is also looked for beside the platform's own library, where the project's
        // libraries and plug-ins are built and installed: the loader's search from here depends
        // on this library's run path, which a program that wraps dlopen (the address sanitizer's
        // runtime does) never gets to use.
        const std::string beside = std::strchr(path, '/') == nullptr ? ownLibraryDirectory() : std::string();
        // The second attempt is made only when such a file can be opened.
        if (!beside.empty() && QELOsapiFile_isReadable((beside + "/" + path).c_str())) {
            opened = beside + "/" + path;
            h = dlopen(opened.c_str(), flags);
        }
        if (h == nullptr) {
            QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_LIBRARY_OPEN_FAILURE_ss, path,
                         firstError.c_str());
            return nullptr;
        }
    }
    QELOsapiLibrary *lib = new (std::nothrow) QELOsapiLibrary{h, opened};
    if (lib == nullptr) {
        // Without the wrapper nobody could close the handle later, so it is released here and null
        // is returned.
        dlclose(h);
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                     static_cast<int>(sizeof(QELOsapiLibrary)));
    }
    return lib;
}

// A null address is treated as not found. The pointer stays usable only while the library is
// loaded, so it must not outlive the close unless the library was opened with KEEP_LOADED.
VESKCORE_API void *QELOsapiLibrary_getSymbolAddress(QELOsapiLibrary *library, const char *symbol)
{
    if (library == nullptr || symbol == nullptr) {
        logBad(library == nullptr ? "library" : "symbol");
        return nullptr;
    }
    dlerror();
    void *address = dlsym(library->handle, symbol);
    if (address == nullptr) {
        const char *err = dlerror();
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_SYMBOL_NOT_FOUND_ss, symbol,
                     err != nullptr ? err : library->name.c_str());
    }
    return address;
}

// The wrapper is deleted even when dlclose fails, so the pointer must not be used again whatever
// the result.
VESKCORE_API DDS_Boolean QELOsapiLibrary_close(QELOsapiLibrary *library)
{
    if (library == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    int r = dlclose(library->handle);
    delete library;
    return r == 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

/* ---- files ---- */

VESKCORE_API DDS_Boolean QELOsapiFile_exists(const char *path)
{
    // stat follows symbolic links, so a link whose target is gone counts as not existing.
    struct stat st;
    return (path != nullptr && stat(path, &st) == 0) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Opens the file instead of inspecting mode bits, so the system applies its real access rules.
VESKCORE_API DDS_Boolean QELOsapiFile_isReadable(const char *path)
{
    if (path == nullptr) return DDS_BOOLEAN_FALSE;
    FILE *f = fopen(path, "r");
    if (f == nullptr) return DDS_BOOLEAN_FALSE;
    fclose(f);
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_Boolean QELOsapiFile_isDirectory(const char *path)
{
    struct stat st;
    return (path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Returns -1 on failure, which keeps an empty file (0) distinct from a missing one.
VESKCORE_API DDS_LongLong QELOsapiFile_getSize(const char *path)
{
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_OSAPI_UTILITY_LOG_FILE_NOT_FOUND_s,
                     path != nullptr ? path : "(null)");
        return -1;
    }
    return static_cast<DDS_LongLong>(st.st_size);
}

// Whole seconds since the epoch. Unlike QELOsapiFile_getSize, a missing file gives -1 without a
// log entry, so this can be used to poll.
VESKCORE_API DDS_LongLong QELOsapiFile_getModificationTime(const char *path)
{
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) {
        return -1;
    }
    return static_cast<DDS_LongLong>(st.st_mtime);
}

// Returns a malloc'ed, zero-terminated copy that the caller must free. The terminator is not
// counted in length, and an empty file gives an empty string, not null. A maxBytes of 0 means no
// limit.
VESKCORE_API char *QELOsapiFile_readAll(const char *path, size_t maxBytes, size_t *length)
{
    // Cleared first so that every failure path reports length 0.
    if (length != nullptr) *length = 0;
    if (path == nullptr) {
        logBad("path");
        return nullptr;
    }
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_OSAPI_UTILITY_LOG_FILE_NOT_FOUND_s, path);
        return nullptr;
    }
    std::string text;
    char chunk[8192];
    size_t n;
    // Reads to the end instead of asking for the size, which also works for /proc files that
    // report a size of 0.
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        text.append(chunk, n);
        // Checked after each chunk, so an oversized file is abandoned at most one chunk past the
        // limit. A file of exactly maxBytes is accepted.
        if (maxBytes > 0 && text.size() > maxBytes) {
            fclose(f);
            QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_ANY_FAILURE_ss,
                         "file too large: ", path);
            return nullptr;
        }
    }
    // The error flag belongs to the stream and must be read before fclose.
    const bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) {
        logOs(path, errno);
        return nullptr;
    }
    char *out = static_cast<char *>(malloc(text.size() + 1));
    if (out == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                     static_cast<int>(text.size()));
        return nullptr;
    }
    memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    if (length != nullptr) *length = text.size();
    return out;
}

// Replaces existing content. The file is truncated on opening, so a failure part way leaves it
// incomplete.
VESKCORE_API DDS_Boolean QELOsapiFile_writeAll(const char *path, const void *data, size_t length)
{
    if (path == nullptr || (data == nullptr && length > 0)) {
        logBad("path or data");
        return DDS_BOOLEAN_FALSE;
    }
    FILE *f = fopen(path, "wb");
    if (f == nullptr) {
        logOs(path, errno);
        return DDS_BOOLEAN_FALSE;
    }
    bool ok = length == 0 || fwrite(data, 1, length, f) == length;
    // Buffered data may reach the file only at fclose, so its result counts as well. It stands
    // first in the expression so that the stream is closed even after a failed write.
    ok = (fclose(f) == 0) && ok;
    if (!ok) {
        logOs(path, errno);
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

VESKCORE_API DDS_Boolean QELOsapiFile_remove(const char *path)
{
    if (path == nullptr || remove(path) != 0) {
        logOs(path != nullptr ? path : "remove", errno);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// On POSIX systems an existing target is replaced in one step, and a move to a different file
// system fails.
VESKCORE_API DDS_Boolean QELOsapiFile_rename(const char *from, const char *to)
{
    if (from == nullptr || to == nullptr || rename(from, to) != 0) {
        logOs(from != nullptr ? from : "rename", errno);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Copies content only, not permissions or times. After a failure, a partly written target stays
// behind.
VESKCORE_API DDS_Boolean QELOsapiFile_copy(const char *from, const char *to)
{
    if (from == nullptr || to == nullptr) {
        logBad("path");
        return DDS_BOOLEAN_FALSE;
    }
    FILE *in = fopen(from, "rb");
    if (in == nullptr) {
        logOs(from, errno);
        return DDS_BOOLEAN_FALSE;
    }
    FILE *out = fopen(to, "wb");
    if (out == nullptr) {
        logOs(to, errno);
        fclose(in);
        return DDS_BOOLEAN_FALSE;
    }
    char buf[65536];
    size_t n;
    bool ok = true;
    while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0) {
        ok = fwrite(buf, 1, n, out) == n;
    }
    // fread returns 0 both at the end and on an error, and only ferror tells them apart.
    ok = ok && ferror(in) == 0;
    fclose(in);
    ok = (fclose(out) == 0) && ok;
    if (!ok) {
        logOs(to, errno);
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

VESKCORE_API DDS_Boolean QELOsapiFile_makeDirectories(const char *path)
{
    if (path == nullptr || path[0] == '\0') {
        logBad("path");
        return DDS_BOOLEAN_FALSE;
    }
    std::string p(path);
    // Starts at 1 so that the root slash does not produce an empty part, and runs to size() so
    // that the last component is created too: "/a/b" makes "/a", then "/a/b".
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/') {
            std::string part = p.substr(0, i);
            // An existing directory is fine, which also covers another process creating it at the
            // same moment and doubled slashes. The mode is further reduced by the process umask.
            if (mkdir(part.c_str(), 0775) != 0 && errno != EEXIST) {
                logOs(part.c_str(), errno);
                return DDS_BOOLEAN_FALSE;
            }
        }
    }
    // EEXIST is also returned when a plain file has that name, so the final path is checked once
    // more.
    if (!QELOsapiFile_isDirectory(path)) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_ANY_FAILURE_ss,
                     "not a directory: ", path);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_Boolean QELOsapiFile_listDirectory(const char *path, QELOsapiFile_DirectoryEntryFunction fn,
                                                   void *param)
{
    if (path == nullptr || fn == nullptr) {
        logBad(path == nullptr ? "path" : "function");
        return DDS_BOOLEAN_FALSE;
    }
    DIR *d = opendir(path);
    if (d == nullptr) {
        logOs(path, errno);
        return DDS_BOOLEAN_FALSE;
    }
    struct dirent *e;
    // Entries come in no particular order. The name belongs to the directory stream, so a callback
    // that wants to keep it must copy it.
    while ((e = readdir(d)) != nullptr) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        // A false result from the callback ends the listing early, and that still counts as
        // success.
        if (!fn(param, e->d_name)) break;
    }
    closedir(d);
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_Boolean QELOsapiUtility_getSelfFullpath(char *buf, size_t size)
{
    if (buf == nullptr || size == 0) {
        logBad("buffer");
        return DDS_BOOLEAN_FALSE;
    }
    char path[4097];
    // readlink does not add a terminator, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        logOs("readlink /proc/self/exe", errno);
        return DDS_BOOLEAN_FALSE;
    }
    path[n] = '\0';
    if (!copyOut(buf, size, path)) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_ANY_FAILURE_s, "path too long");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_Boolean QELOsapiUtility_getExecutablePath(char *buf, size_t size)
{
    return QELOsapiUtility_getSelfFullpath(buf, size);
}

// Cuts the executable's path at its last slash: "/usr/bin/tool" gives "/usr/bin", and "/tool"
// gives "/".
VESKCORE_API DDS_Boolean QELOsapiUtility_getSelfDirectoryPath(char *buf, size_t size)
{
    char full[4097];
    if (!QELOsapiUtility_getSelfFullpath(full, sizeof full)) {
        return DDS_BOOLEAN_FALSE;
    }
    std::string p(full);
    size_t slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    if (!copyOut(buf, size, dir)) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_ANY_FAILURE_s, "path too long");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_Boolean QELOsapiUtility_getCurrentDirectory(char *buf, size_t size)
{
    // getcwd fails instead of truncating when the buffer is too small.
    if (buf == nullptr || size == 0 || getcwd(buf, size) == nullptr) {
        logOs("getcwd", errno);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_Boolean QELOsapiUtility_normalizePath(char *out, size_t size, const char *path, DDS_Long flags)
{
    (void)flags;
    if (out == nullptr || size == 0 || path == nullptr) {
        logBad("path");
        return DDS_BOOLEAN_FALSE;
    }
    // The work is purely textual and the file system is not consulted, so ".." after a symbolic
    // link removes the link's name rather than following it. "a/./b/../c" becomes "a/c".
    const bool absolute = path[0] == '/';
    std::vector<std::string> parts;
    std::string cur;
    // Handles one finished component. Empty ones, from doubled or trailing slashes, and "." are
    // dropped.
    auto flush = [&] {
        if (cur.empty() || cur == ".") {
        } else if (cur == "..") {
            // ".." removes the previous component unless that is itself an unresolved "..". A
            // relative path then keeps it, so "../../x" is unchanged, while an absolute path drops
            // it, so "/../x" becomes "/x".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back("..");
            }
        } else {
            parts.push_back(cur);
        }
        cur.clear();
    };
    for (const char *p = path; *p != '\0'; ++p) {
        if (*p == '/') {
            flush();
        } else {
            cur.push_back(*p);
        }
    }
    // The last component has no slash after it, so the loop has not processed it yet.
    flush();
    std::string result;
    if (absolute) result.push_back('/');
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result.push_back('/');
        result.append(parts[i]);
    }
    // Only a relative path can end up empty here, as "a/.." does; it then means the current
    // directory.
    if (result.empty()) result.push_back('.');
    if (!copyOut(out, size, result)) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_NORMALIZE_PATH_FAILURE_s, path);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

/* ---- environment ---- */

VESKCORE_API DDS_Boolean QELOsapi_envVarOrFileGet(char *out, size_t size, const char *name)
{
    if (out == nullptr || size == 0 || name == nullptr || name[0] == '\0') {
        logBad("environment variable");
        return DDS_BOOLEAN_FALSE;
    }
    out[0] = '\0';
    const char *value = getenv(name);
    // A variable that is set wins over the file, even when it is empty. A value too long for the
    // buffer gives false with out left empty.
    if (value != nullptr) {
        return copyOut(out, size, value) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    // For a variable TOKEN this looks at TOKEN_FILE, whose value is the path of a file holding the
    // text.
    std::string fileVar = std::string(name) + "_FILE";
    const char *file = getenv(fileVar.c_str());
    if (file == nullptr || file[0] == '\0') {
        return DDS_BOOLEAN_FALSE;
    }
    FILE *f = fopen(file, "r");
    if (f == nullptr) {
        logOs(file, errno);
        return DDS_BOOLEAN_FALSE;
    }
    std::string line;
    int c;
    // Only the first line is taken and its line end is dropped, so a file written by a text editor
    // works. An empty file gives an empty string and success.
    while ((c = fgetc(f)) != EOF && c != '\n' && c != '\r') {
        line.push_back(static_cast<char>(c));
    }
    fclose(f);
    return copyOut(out, size, line) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

/* ---- random ---- */

VESKCORE_API void QELOsapiUtility_srandWithSeed(DDS_UnsignedLong seed)
{
    // Makes later QELOsapiUtility_randRange calls repeatable on this thread; other threads keep
    // their own seeds.
    rng().seed(seed);
}

VESKCORE_API DDS_Long QELOsapiUtility_randRange(DDS_Long low, DDS_Long high)
{
    // Both ends are included in the range. An empty or reversed one returns low without using up a
    // random number, because the distribution requires low not to exceed high.
    if (high <= low) return low;
    std::uniform_int_distribution<DDS_Long> d(low, high);
    return d(rng());
}

// Takes its bytes straight from the kernel, independent of the seedable engine above. On failure
// the buffer may be partly filled and must not be used.
VESKCORE_API DDS_Boolean QELOsapiUtility_randSecure(void *buffer, size_t length)
{
    if (buffer == nullptr && length > 0) {
        logBad("buffer");
        return DDS_BOOLEAN_FALSE;
    }
    size_t done = 0;
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // continues from what it already has.
    while (done < length) {
        ssize_t n = getrandom(static_cast<char *>(buffer) + done, length - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            logOs("getrandom", errno);
            return DDS_BOOLEAN_FALSE;
        }
        done += static_cast<size_t>(n);
    }
    return DDS_BOOLEAN_TRUE;
}

/* ---- calendar ---- */

VESKCORE_API DDS_Boolean QELOsapiUtility_localtime(const time_t *t, struct tm *out)
{
    // The _r variant writes into the caller's structure instead of a static one shared between
    // threads.
    return (t != nullptr && out != nullptr && localtime_r(t, out) != nullptr) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

VESKCORE_API DDS_Boolean QELOsapiUtility_gmtime(const time_t *t, struct tm *out)
{
    return (t != nullptr && out != nullptr && gmtime_r(t, out) != nullptr) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

/* ---- version ---- */

VESKCORE_API DDS_ProductVersion_t VESK_Config_Version_get_product_version(void)
{
    DDS_ProductVersion_t v = {VESK_PRODUCT_VERSION_MAJOR, VESK_PRODUCT_VERSION_MINOR, VESK_PRODUCT_VERSION_RELEASE,
                              VESK_PRODUCT_VERSION_REVISION};
    return v;
}

// Returns buf so that the call can be used directly as an argument, or null on bad arguments or
// lack of space.
VESKCORE_API const char *DDS_ProductVersion_to_string(const DDS_ProductVersion_t *version, char *buf, size_t size)
{
    if (version == nullptr || buf == nullptr || size == 0) {
        return nullptr;
    }
    int n = snprintf(buf, size, "%d.%d.%d.%d", version->major, version->minor, version->release, version->revision);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buf[0] = '\0';
        return nullptr;
    }
    return buf;
}

}  // extern "C"
