/* The storage plug-in interface: the records through which the recording tools create and drive
 * storage writers and readers. Plain C: a storage library needs nothing but this header (and the
 * routing plug-in SDK and platform headers it includes).
 *
 * A storage library exports a create function of the writer form
 *     QEL_RecordingServiceStorageWriter *create(const QEL_RoutingServiceProperties *properties);
 * or of the reader form
 *     QEL_RecordingServiceStorageReader *create(const QEL_RoutingServiceProperties *properties);
 * named in the configuration. It is called once per storage connection with that connection's
 * properties; the caller owns the record and destroys it through its delete_instance. Null is a
 * failure.
 *
 * Every record is a sequence of function pointers followed by one data pointer that belongs to
 * the implementation. Operation slots are called with the record's data pointer as first
 * argument. The delete_* slots of a storage writer or reader get the storage record itself (not
 * its data pointer) followed by the object to delete; delete_instance gets the record. Booleans
 * are one byte; timestamps and times are signed 64-bit nanoseconds. Stream objects are deleted
 * before the storage that made them. */
#ifndef QEL_RECORDING_STORAGE_STORAGE_PLUGIN_H
#define QEL_RECORDING_STORAGE_STORAGE_PLUGIN_H

#include "basrel/records.h"
#include "vesk/core/basic_types.h"
#include "vesk/dds/builtin.h"
#include "vesk/dds/infrastructure.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What one read asks for. A selector set up by default
 * holds sample_state DDS_ANY_SAMPLE_STATE, begin_time zero, end_time DDS_TIME_MAX, max_samples 1024
 * and instance_history 0. 48 bytes. */
typedef struct QEL_RecordingServiceSelectorState {
    /* A DDS sample-state mask. */
    DDS_Long sample_state;
    /* Zero: continue from where the reader is; otherwise start reading at this time (a jump). */
    DDS_Time_t begin_time;
    /* Samples are returned up to this time (in reverse replay: down to it). */
    DDS_Time_t end_time;
    /* Most samples one read returns; zero or negative means no limit. */
    DDS_Long max_samples;
    /* Greater than 0: the instance history up to end_time instead of the next samples. */
    DDS_Long instance_history;
} QEL_RecordingServiceSelectorState;

#define QEL_RECORDING_SERVICE_SELECTOR_DEFAULT_MAX_SAMPLES 1024

/* Stream writers: store(data, samples, sample infos, count). The info array may be null. */
typedef struct QEL_RecordingServiceStorageStreamWriter {
    void (*store)(void *stream_writer_data, void *const *samples, void *const *sample_infos, int count);
    void *stream_writer_data;
} QEL_RecordingServiceStorageStreamWriter;

typedef struct QEL_RecordingServiceStorageParticipantWriter {
    void (*store)(void *stream_writer_data, const DDS_ParticipantBuiltinTopicData **samples,
                  const DDS_SampleInfo **sample_infos, int count);
    void *stream_writer_data;
} QEL_RecordingServiceStorageParticipantWriter;

typedef struct QEL_RecordingServiceStoragePublicationWriter {
    void (*store)(void *stream_writer_data, const DDS_PublicationBuiltinTopicData **samples,
                  const DDS_SampleInfo **sample_infos, int count);
    void *stream_writer_data;
} QEL_RecordingServiceStoragePublicationWriter;

typedef struct QEL_RecordingServiceStorageSubscriptionWriter {
    void (*store)(void *stream_writer_data, const DDS_SubscriptionBuiltinTopicData **samples,
                  const DDS_SampleInfo **sample_infos, int count);
    void *stream_writer_data;
} QEL_RecordingServiceStorageSubscriptionWriter;

typedef struct QEL_RecordingServiceStorageWriter {
    /* Writer of one user-data stream; null means failure. */
    QEL_RecordingServiceStorageStreamWriter *(*create_stream_writer)(
            void *storage_writer_data, const QEL_RoutingServiceStreamInfo *stream_info,
            const QEL_RoutingServiceProperties *properties);
    /* Discovery writers: a null slot means the storage keeps no data of that kind; a null result
     * means the writer could not be made. */
    QEL_RecordingServiceStorageParticipantWriter *(*create_participant_writer)(void *storage_writer_data);
    QEL_RecordingServiceStoragePublicationWriter *(*create_publication_writer)(void *storage_writer_data);
    QEL_RecordingServiceStorageSubscriptionWriter *(*create_subscription_writer)(void *storage_writer_data);
    void (*delete_stream_writer)(struct QEL_RecordingServiceStorageWriter *storage_writer,
                                 QEL_RecordingServiceStorageStreamWriter *stream_writer);
    void (*delete_participant_writer)(struct QEL_RecordingServiceStorageWriter *storage_writer,
                                      QEL_RecordingServiceStorageParticipantWriter *writer);
    void (*delete_publication_writer)(struct QEL_RecordingServiceStorageWriter *storage_writer,
                                      QEL_RecordingServiceStoragePublicationWriter *writer);
    void (*delete_subscription_writer)(struct QEL_RecordingServiceStorageWriter *storage_writer,
                                       QEL_RecordingServiceStorageSubscriptionWriter *writer);
    void (*delete_instance)(struct QEL_RecordingServiceStorageWriter *storage_writer);
    void *storage_writer_data;
} QEL_RecordingServiceStorageWriter;

/* Reader of one recorded stream. Samples are DDS_DynamicData pointers and infos DDS_SampleInfo
 * pointers; the arrays belong to the reader until return_loan. */
typedef struct QEL_RecordingServiceStorageStreamReader {
    void (*read)(void *stream_reader_data, void ***samples, void ***sample_infos, int *count,
                 const QEL_RecordingServiceSelectorState *selector);
    void (*return_loan)(void *stream_reader_data, void **samples, void **sample_infos, int count);
    DDS_Boolean (*finished)(void *stream_reader_data);
    void (*reset)(void *stream_reader_data);
    void *stream_reader_data;
} QEL_RecordingServiceStorageStreamReader;

/* Reader of the recorded stream descriptions. The two times are the first and the last timestamp
 * of the recording. */
typedef struct QEL_RecordingServiceStorageStreamInfoReader {
    void (*read)(void *stream_info_reader_data, QEL_RoutingServiceStreamInfo ***stream_infos, int *count,
                 const QEL_RecordingServiceSelectorState *selector);
    void (*return_loan)(void *stream_info_reader_data, QEL_RoutingServiceStreamInfo **stream_infos, int count);
    DDS_LongLong (*get_service_start_time)(void *stream_info_reader_data);
    DDS_LongLong (*get_service_stop_time)(void *stream_info_reader_data);
    DDS_Boolean (*finished)(void *stream_info_reader_data);
    void (*reset)(void *stream_info_reader_data);
    void *stream_info_reader_data;
} QEL_RecordingServiceStorageStreamInfoReader;

typedef struct QEL_RecordingServiceStorageReader {
    QEL_RecordingServiceStorageStreamInfoReader *(*create_stream_info_reader)(
            void *storage_reader_data, const QEL_RoutingServiceProperties *properties);
    void (*delete_stream_info_reader)(struct QEL_RecordingServiceStorageReader *storage_reader,
                                      QEL_RecordingServiceStorageStreamInfoReader *reader);
    QEL_RecordingServiceStorageStreamReader *(*create_stream_reader)(
            void *storage_reader_data, const QEL_RoutingServiceStreamInfo *stream_info,
            const QEL_RoutingServiceProperties *properties);
    void (*delete_stream_reader)(struct QEL_RecordingServiceStorageReader *storage_reader,
                                 QEL_RecordingServiceStorageStreamReader *reader);
    void (*delete_instance)(struct QEL_RecordingServiceStorageReader *storage_reader);
    void *storage_reader_data;
} QEL_RecordingServiceStorageReader;

/* The two forms of a storage library's create function. */
typedef QEL_RecordingServiceStorageWriter *(*QEL_RecordingServiceStorageWriterCreateFunction)(
        const QEL_RoutingServiceProperties *properties);
typedef QEL_RecordingServiceStorageReader *(*QEL_RecordingServiceStorageReaderCreateFunction)(
        const QEL_RoutingServiceProperties *properties);

/* Names of the properties handed to the storage objects that the tools create. */
#define QEL_RECORDING_SERVICE_PROPERTY_DOMAIN_ID "qel.recording_service.domain_id"
#define QEL_RECORDING_SERVICE_PROPERTY_START_TIMESTAMP "qel.recording_service.start_timestamp"
#define QEL_RECORDING_SERVICE_PROPERTY_END_TIMESTAMP "qel.recording_service.end_timestamp"
#define QEL_RECORDING_SERVICE_PROPERTY_JUMP_TIMESTAMP "qel.recording_service.jump_timestamp"
#define QEL_RECORDING_SERVICE_PROPERTY_REVERSE_MODE "qel.recording_service.playback_settings.reverse_mode"
#define QEL_RECORDING_SERVICE_PROPERTY_SAMPLE_ORDER "qel.recording_service.playback_settings.sample_order"

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
