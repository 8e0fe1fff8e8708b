/* The sample log of a service topic.
 *
 * A logging service topic does not publish what its reader receives at once: reception appends
 * each sample to the log (PERSISTENCEServiceTopicLog_addSample) and the topic's publication
 * thread reads the log back in batches (PERSISTENCEServiceTopicLog_getNextSamples), so that
 * samples received but not yet published survive a restart.
 *
 * Files, in the storage directory, named after the base-32 text of the topic's writer virtual
 * GUID: the segments "<prefix>LG<name>_<n>.db" (n from 0; table LG<name>, one row per sample, read
 * in ROWID order) and the bookmark "<prefix>LG<name>.db" (table LOG_BOOKMARK, one row: writer
 * segment, reader segment, last deleted segment, reader row). Every connection autocommits.
 *
 * Positions are shared between the appending thread, the reading thread and the service event
 * thread as atomics. The flush event (every log_flush_period) deletes the segments below the
 * reader's and stores the bookmark; the bookmark event (every log_bookmark_period when positive)
 * stores it too; with log_bookmark_period 0 the reader stores its position before each sample it
 * hands out. Delivery is at least once: after a restart the reader resumes at the stored row,
 * which may hand out again the samples read since the bookmark was last stored; a reader
 * bookmark that fails to store hands the same row out again on the next call.
 *
 * Purge removes the files of a log: used when a topic is set up without logging and on a clean
 * start. */
#ifndef PERSISTENCE_SERVICE_SERVICE_TOPIC_LOG_H
#define PERSISTENCE_SERVICE_SERVICE_TOPIC_LOG_H

#include <dirent.h>

#include "persistence/cfgManager/database_manager.h"
#include "persistence/common/event_thread.h"
#include "persistence/service/service_type.h"

VESK_EXTERN_C_BEGIN

/* Connection strings and file paths of a log are built in buffers of this size. */
#define PERSISTENCE_SERVICE_TOPIC_LOG_PATH_MAX 256
#define PERSISTENCE_SERVICE_TOPIC_LOG_BOOKMARK_TABLE "LOG_BOOKMARK"
/* The flush period used when the configured one is 0 or less. */
#define PERSISTENCE_SERVICE_TOPIC_LOG_DEFAULT_FLUSH_PERIOD 10000
/* Bytes counted per row on top of its sample data, for the segment size. */
#define PERSISTENCE_SERVICE_TOPIC_LOG_ROW_OVERHEAD 78

typedef struct PERSISTENCEServiceTopicLog PERSISTENCEServiceTopicLog;

typedef struct PERSISTENCEServiceTopicLogSettings {
    DDS_Octet virtualGuid[16];    /* the service topic's writer virtual GUID: names the files */
    DDS_Long logFileSize;         /* MiB per segment */
    DDS_Long maxSerializedSize;   /* largest sample data */
    DDS_Long logReadBatch;        /* samples per read */
    DDS_Long logFlushPeriod;      /* ms; 0 or less: the default, with a warning */
    DDS_Long logBookmarkPeriod;   /* ms; 0: stored before each sample read; negative: never periodic */
} PERSISTENCEServiceTopicLogSettings;

/* A log over the manager's storage (borrowed, as is the event thread), with its positions
 * restored from the bookmark file and its two events posted; null (logged) on failure. */
PERSISTENCEServiceTopicLog *PERSISTENCEServiceTopicLog_new(const PERSISTENCEServiceTopicLogSettings *settings,
                                                           PERSISTENCEDatabaseManager *manager,
                                                           PERSISTENCEServiceEventThread *eventThread);
/* Disables and finalises the log and frees it (null ignored). The files stay. */
void PERSISTENCEServiceTopicLog_delete(PERSISTENCEServiceTopicLog *self);

/* Appends a received sample (its data, header, batch flag and instance handle) with its info's
 * related source GUID, original virtual GUID and sequence number, instance state and source
 * timestamp. A sample without data (dispose, unregister) is stored with NULL data. False when the
 * sample is not stored (the failure is logged). */
DDS_Boolean PERSISTENCEServiceTopicLog_addSample(PERSISTENCEServiceTopicLog *self, const ServiceType *sample,
                                          const DDS_SampleInfo *info);
/* Reads up to log_read_batch samples into the log's own arrays, valid until the next call.
 * True with *count 0 when nothing is there; false on a database error (retry later). */
DDS_Boolean PERSISTENCEServiceTopicLog_getNextSamples(PERSISTENCEServiceTopicLog *self, DDS_SampleInfo **infos,
                                                      ServiceType ***samples, DDS_Long *count);
/* The connection string of segment `segment` (the bookmark file when negative) into buffer
 * (PERSISTENCE_SERVICE_TOPIC_LOG_PATH_MAX characters); null (logged) when it does not fit. */
char *PERSISTENCEServiceTopicLog_getDatabaseConnectionStr(const PERSISTENCEServiceTopicLog *self, char *buffer,
                                                          DDS_LongLong segment);

/* The events, run on the service event thread: true reschedules at *newTime. */
DDS_Boolean PERSISTENCEServiceTopicLog_onFlushLog(const QELEventListener *listener, QELNtpTime *newTime,
                                                  QELNtpTime *newSnooze, const QELNtpTime *now, const QELNtpTime *time,
                                                  const QELNtpTime *snooze, const void *storage, DDS_Long storageSize);
DDS_Boolean PERSISTENCEServiceTopicLog_onBookmarkLog(const QELEventListener *listener, QELNtpTime *newTime,
                                                     QELNtpTime *newSnooze, const QELNtpTime *now,
                                                     const QELNtpTime *time, const QELNtpTime *snooze,
                                                     const void *storage, DDS_Long storageSize);

/* Stops the two events and waits until they have ended; a second call does nothing. */
void PERSISTENCEServiceTopicLog_disable(PERSISTENCEServiceTopicLog *self);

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
