/* Sample-log files of a service topic.
 *
 * A logging service topic keeps its received samples in "<prefix>LG<name>_<n>.db" segment files
 * and its positions in the bookmark file "<prefix>LG<name>.db", in the storage directory; the
 * name is the base-32 text of the topic's writer virtual GUID. This header holds what removes
 * those files: a topic set up without logging, or a clean start, purges any earlier log. */
#ifndef PERSISTENCE_SERVICE_SERVICE_TOPIC_LOG_H
#define PERSISTENCE_SERVICE_SERVICE_TOPIC_LOG_H

#include <dirent.h>

#include "persistence/cfgManager/database_manager.h"

VESK_EXTERN_C_BEGIN

/* True when the entry's name contains "LG" (a candidate; purge checks the exact name). */
DDS_Boolean PERSISTENCEServiceTopicLog_isLogFile(const struct dirent *entry);

/* True when name is exactly "<prefix>LG<logName>.db" or "<prefix>LG<logName>_<digits>.db". */
DDS_Boolean PERSISTENCEServiceTopicLog_isFileOfLog(const char *name, const char *prefix, const char *logName);

/* Removes the bookmark and segment files of the log of virtualGuid from the storage directory:
 * regular files with exactly those names, nothing else. A path that does not fit is logged and
 * skipped; a failed removal is a warning. */
void PERSISTENCEServiceTopicLog_purge(PERSISTENCEDatabaseManager *manager, const DDS_Octet virtualGuid[16]);

VESK_EXTERN_C_END

#endif
