// Removal of the sample-log files of a service topic.
#include "persistence/service/service_topic_log.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "persistence/common/log.h"
#include "vesk/core/encoding.h"
#include "vesk/core/log_templates.h"

namespace {

constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_SERVICE;

const char *orEmpty(const char *text) { return text != nullptr ? text : ""; }

}  // namespace

extern "C" {

DDS_Boolean PERSISTENCEServiceTopicLog_isLogFile(const struct dirent *entry)
{
    return entry != nullptr && strstr(entry->d_name, "LG") != nullptr ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean PERSISTENCEServiceTopicLog_isFileOfLog(const char *name, const char *prefix, const char *logName)
{
    if (name == nullptr || logName == nullptr || logName[0] == '\0') return DDS_BOOLEAN_FALSE;
    prefix = orEmpty(prefix);
    const size_t prefixLength = strlen(prefix);
    const size_t logLength = strlen(logName);
    if (strncmp(name, prefix, prefixLength) != 0) return DDS_BOOLEAN_FALSE;
    const char *rest = name + prefixLength;
    if (strncmp(rest, "LG", 2) != 0 || strncmp(rest + 2, logName, logLength) != 0) return DDS_BOOLEAN_FALSE;
    rest += 2 + logLength;
    if (rest[0] == '_') {
        const char *digits = ++rest;
        while (*rest >= '0' && *rest <= '9') ++rest;
        if (rest == digits) return DDS_BOOLEAN_FALSE;
    }
    return strcmp(rest, ".db") == 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

void PERSISTENCEServiceTopicLog_purge(PERSISTENCEDatabaseManager *manager, const DDS_Octet virtualGuid[16])
{
    if (manager == nullptr || manager->storage == nullptr || virtualGuid == nullptr) return;
    char logName[MIG_RTPS_GUID_BASE32_LENGTH + 1];
    if (!MIGRtpsGuid_toBase32(virtualGuid, logName, sizeof(logName))) return;
    const PERSISTENCECfgFileDatabaseCx *storage = manager->storage;
    const char *directory = orEmpty(storage->directory);
    const char *separator = directory[0] != '\0' ? "/" : "";
    DIR *dir = opendir(directory[0] != '\0' ? directory : ".");
    if (dir == nullptr) {
        PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s, "list log directory");
        return;
    }
    while (const struct dirent *entry = readdir(dir)) {
        if (!PERSISTENCEServiceTopicLog_isLogFile(entry) ||
            !PERSISTENCEServiceTopicLog_isFileOfLog(entry->d_name, storage->file_prefix, logName))
            continue;
        char path[PERSISTENCE_DATABASE_PATH_MAX + 1];
        const int n = std::snprintf(path, sizeof(path), "%s%s%s", directory, separator, entry->d_name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s, "log file path too long");
            continue;
        }
        struct stat st;
        if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (std::remove(path) != 0) {
            PERSISTENCELog_warn(kSubmodule, &QEL_LOG_FAILED_TO_REMOVE_TEMPLATE, "remove log file");
        }
    }
    closedir(dir);
}

}  // extern "C"
