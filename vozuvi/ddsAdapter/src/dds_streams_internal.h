// Internals of the DDS adapter's data path: the simple stream reader (one DataReader presented to
// the engine as a stream reader), the DDS stream reader of route inputs (post-processing, loans,
// pass-through) and the DDS stream writer of route outputs.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "dds_adapter_internal.h"
#include "vesk/apputils/data_vector.h"
#include "vesk/apputils/dynamic_data_converter.h"
#include "vesk/dds/content_filter.h"
#include "vesk/dds/passthrough.h"
#include "vozuvi/config/cfg_file_routes.h"
#include "vozuvi/ddsAdapter/sql_filter_builder.h"

// Reads and takes ask for at most this many samples when the reader's max_samples_per_read is
// unlimited: the loan records are sized from the request.
#define VOZUVI_DDS_UNLIMITED_READ_BATCH 1024

// ---- Simple stream reader ------------------------------------------------------------------------

struct VOZUVIDdsSimpleStreamReader {
    // Membership in a connection's list of builtin stream readers (null when not linked).
    void *listOwner;
    VOZUVIDdsSimpleStreamReader *listNext;
    VOZUVIDdsSimpleStreamReader *listPrev;
    QEL_RoutingServiceStreamReaderExt table;
    DDS_DataReader *reader; // borrowed
    char *name;
    void *listenerData;
    void (*listenerCallback)(QEL_RoutingServiceStreamReaderExt *streamReader, void *listenerData);
    // The largest request of one read or take: the DataReader's max_samples_per_read, or
    // VOZUVI_DDS_UNLIMITED_READ_BATCH when that is unlimited.
    DDS_Long readBatch;
    // The table handed to the engine's listener (the simple reader's own, or its owner's).
    QEL_RoutingServiceStreamReaderExt *notifiedTable;
};

// A new simple reader on `reader` (borrowed), or null (logged). The name is copied; the listener
// record (may be null) is copied. Free it with VOZUVIDdsSimpleStreamReader_delete.
VOZUVIDdsSimpleStreamReader *VOZUVIDdsSimpleStreamReader_newWithListner(DDS_DataReader *reader, const char *name,
                                                                        const QEL_RoutingServiceStreamReaderListenerExt *listener);
// A reader whose own table stands for this one (`notified`, with its `readBatch`) passes them here:
// the listener, installed last, may be called before this returns.
DDS_Boolean VOZUVIDdsSimpleStreamReader_initializeWithListener(VOZUVIDdsSimpleStreamReader *self, DDS_DataReader *reader,
                                                               const char *name,
                                                               const QEL_RoutingServiceStreamReaderListenerExt *listener,
                                                               QEL_RoutingServiceStreamReaderExt *notified = nullptr,
                                                               DDS_Long readBatch = 0);
// Removes the DataReader listener and frees the name (the DataReader stays).
void VOZUVIDdsSimpleStreamReader_finalize(VOZUVIDdsSimpleStreamReader *self);
void VOZUVIDdsSimpleStreamReader_delete(VOZUVIDdsSimpleStreamReader *self);

// One read or take on the DataReader with loaned buffers, of at most `maxSamples` (the selector's
// maximum when smaller). Returns the middleware's code of the read (OK, NO_DATA or the error,
// which is logged and recorded in env).
DDS_ReturnCode_t VOZUVIDdsSimpleStreamReader_readOrTakeMaxI(VOZUVIDdsSimpleStreamReader *self, QEL_RoutingServiceSample **samples,
                                                            QEL_RoutingServiceSampleInfo **infos, int *count,
                                                            DDS_Boolean take, const QEL_RoutingServiceSelectorState *selector,
                                                            DDS_Long maxSamples, QEL_RoutingServiceEnvironment *env);
DDS_ReturnCode_t VOZUVIDdsSimpleStreamReader_readOrTakeI(VOZUVIDdsSimpleStreamReader *self, QEL_RoutingServiceSample **samples,
                                                         QEL_RoutingServiceSampleInfo **infos, int *count, DDS_Boolean take,
                                                         const QEL_RoutingServiceSelectorState *selector,
                                                         QEL_RoutingServiceEnvironment *env);
void VOZUVIDdsSimpleStreamReader_returnLoanI(VOZUVIDdsSimpleStreamReader *self, QEL_RoutingServiceSample *samples,
                                             QEL_RoutingServiceSampleInfo *infos, int count, QEL_RoutingServiceEnvironment *env);
QEL_RoutingServiceContentQuery VOZUVIDdsSimpleStreamReader_createContentQueryI(VOZUVIDdsSimpleStreamReader *self,
                                                                               QEL_RoutingServiceContentQuery previous,
                                                                               const QEL_RoutingServiceSelectorContent *content,
                                                                               QEL_RoutingServiceEnvironment *env);
void VOZUVIDdsSimpleStreamReader_deleteContentQueryI(VOZUVIDdsSimpleStreamReader *self, QEL_RoutingServiceContentQuery query,
                                                     QEL_RoutingServiceEnvironment *env);
void VOZUVIDdsSimpleStreamReader_getGuidI(VOZUVIDdsSimpleStreamReader *self, DDS_GUID_t *guid);

// ---- Serialized samples in pass-through mode -------------------------------------------------------

// What a pass-through reader hands out for a sample with data: a marked reference to the
// middleware's serialized sample. The mark sits where a DDS_DynamicData holds its first pointer
// and is not a valid address, so the two are told apart by their first eight bytes.
#define VOZUVI_DDS_SERIALIZED_SAMPLE_MARK 0x5653455244415441ull
struct VOZUVIDdsSerializedSampleRef {
    unsigned long long mark;
    VESK_SerializedSample *sample;
};

// ---- DDS stream reader ---------------------------------------------------------------------------

struct VOZUVIDdsStreamReader;

// One take or read as handed to the engine; pooled per reader.
struct VOZUVIDdsLoanInfo {
    VOZUVIDdsStreamReader *owner;
    // 2 * capacity + 1: every sample, a state change after each, and the record pointer in the
    // slot after the last sample handed out.
    void **outSamples;
    void **outInfos;
    DDS_SampleInfo *synthetic; // capacity: infos of state changes handed out after samples with data
    VOZUVIDdsSerializedSampleRef *refs; // capacity
    // The samples of one take the arrays hold: grown to the largest take seen, never past the
    // read batch (a route's reader that takes a sample at a time keeps small records).
    size_t capacity;
    // Key holders of the disposed and unregistered instances of this loan (kept per loan, so
    // that two loans outstanding at once never share a holder).
    RODIDAVEDataVector keyHolders;
    bool keyHoldersReady;
    // Samples the loan's serialized samples are decoded into (outside pass-through mode).
    RODIDAVEDataVector samples;
    bool samplesReady;
    void **ddsSamples;
    DDS_SampleInfo **ddsInfos;
    DDS_Long ddsCount;
};

struct VOZUVIDdsStreamReader {
    QEL_RoutingServiceStreamReaderExt table;
    VOZUVIDdsConnection *connection = nullptr;
    VOZUVIDdsSession *session = nullptr;
    VOZUVIDdsSimpleStreamReader parent{};
    const DDS_TypeCode *typeCode = nullptr;
    char *topicName = nullptr;
    char *typeName = nullptr;
    // Loan records: free ones, and every one made (freed with the reader).
    std::mutex poolMutex;
    std::vector<VOZUVIDdsLoanInfo *> freeLoans;
    std::vector<VOZUVIDdsLoanInfo *> allLoans;
    DDS_Long maxSamplesPerRead = DDS_LENGTH_UNLIMITED; // as configured
    DDS_Long readBatch = VOZUVI_DDS_UNLIMITED_READ_BATCH; // the request of one read or take
    const VESK_TypeCodec *typePlugin = nullptr;       // makes key holders
    DDS_Long keyHolderMaximum = DDS_LENGTH_UNLIMITED;
    DDS_Boolean propagateDispose = DDS_BOOLEAN_FALSE;
    DDS_Boolean propagateUnregister = DDS_BOOLEAN_FALSE;
    DDS_Boolean completeKeys = DDS_BOOLEAN_FALSE;
    VOZUVICfgFileAbstractRoute *route = nullptr;
    VOZUVICfgFileRouteStreamPort *port = nullptr;
    DDS_Boolean configuredFilterInUse = DDS_BOOLEAN_FALSE;
    char *filterExpression = nullptr;
    DDS_StringSeq filterParameters = DDS_SEQUENCE_INITIALIZER;
    VOZUVIFilterBuilder *filterBuilder = nullptr;
    DDS_Topic *topic = nullptr;
    DDS_ContentFilteredTopic *contentFilteredTopic = nullptr; // owned: deleted with the reader
    DDS_DataReader *reader = nullptr;
    // Pass-through: both change only under modeMutex, which a read also holds, so that every
    // loan is wholly serialized or wholly deserialized and the reader knows which.
    std::mutex modeMutex;
    std::atomic<DDS_Boolean> passThrough{DDS_BOOLEAN_FALSE};
    volatile DDS_Octet deserialize = 1;
    DDS_DataRepresentationId_t representation = DDS_XCDR_DATA_REPRESENTATION; // of the configured reader QoS
    DDS_TypeConsistencyEnforcementQosPolicy typeConsistency{};
    bool registeredForPassThrough = false;
};

// Connection slots.
QEL_RoutingServiceStreamReaderExt *VOZUVIDdsConnection_createStreamReader(void *connection, QEL_RoutingServiceSessionExt *session,
                                                                         const QEL_RoutingServiceStreamInfo *streamInfo,
                                                                         const QEL_RoutingServiceProperties *properties,
                                                                         const QEL_RoutingServiceStreamReaderListenerExt *listener,
                                                                         QEL_RoutingServiceEnvironment *env);
void VOZUVIDdsConnection_deleteStreamReader(void *connection, QEL_RoutingServiceStreamReaderExt *streamReader,
                                            QEL_RoutingServiceEnvironment *env);
// Switches a pass-through reader to deserializing (for good).
void VOZUVIDdsStreamReader_leavePassThrough(VOZUVIDdsStreamReader *self);
// The port configuration of a stream's property list (exactly one "qeldds.port"), or null.
// Auto-configured QoS of a stream reader or writer: the policy kinds the configuration left at the
// participant's defaults take the kinds of the discovered topic.
template <typename EntityQos>
void VOZUVIDdsStream_inheritDiscoveredKinds(EntityQos *qos, const EntityQos &defaults, const VOZUVIDiscoveredTopic *topic)
{
    if (qos->durability.kind == defaults.durability.kind) qos->durability.kind = topic->durabilityKind;
    if (qos->reliability.kind == defaults.reliability.kind) qos->reliability.kind = topic->reliabilityKind;
    if (qos->ownership.kind == defaults.ownership.kind) qos->ownership.kind = topic->ownershipKind;
    if (qos->destination_order.kind == defaults.destination_order.kind) {
        qos->destination_order.kind = topic->destinationOrderKind;
    }
    if (qos->destination_order.scope == defaults.destination_order.scope) {
        qos->destination_order.scope = topic->destinationOrderScope;
    }
}

VOZUVICfgFileRouteStreamPort *VOZUVIDdsStream_getPortFromProperties(const QEL_RoutingServiceProperties *properties);
// The route configuration that owns a port (the user data of the port element's parent).
VOZUVICfgFileAbstractRoute *VOZUVIDdsStream_getRouteOfPort(const VOZUVICfgFileStreamPort *port);

// ---- DDS stream writer ---------------------------------------------------------------------------

struct VOZUVIDdsSimpleStreamWriter {
    QEL_RoutingServiceStreamWriterExt table;
    DDS_DataWriter *writer;
    DDS_DataRepresentationId_t representation;
    DDS_Boolean usesXcdr2;
    // Samples of another type than the DataWriter's pass through the converter.
    DDS_Boolean converterEnabled;
    RODIDAVEDynamicDataConverter converter;
    bool converterReady;
    const DDS_TypeCode *writerType;
    // The last sample type found equal to the writer's (samples of one reader share it).
    const DDS_TypeCode *knownEqualType;
    // The stream's registered type name when it names the records of a builtin topic (its
    // samples are then those records, as the builtin stream readers hand them out, written as
    // dynamic data of the writer's type, the record's standard type); null otherwise.
    const char *recordTypeName;
};

struct VOZUVIDdsStreamWriter {
    QEL_RoutingServiceStreamWriterExt table;
    VOZUVIDdsConnection *connection = nullptr;
    VOZUVIDdsSession *session = nullptr;
    QEL_RoutingServiceStreamWriterListenerExt listener{};
    VOZUVIDdsSimpleStreamWriter base{};
    DDS_Boolean publishWithOriginalInfo = DDS_BOOLEAN_FALSE;
    DDS_Boolean publishWithOriginalTimestamp = DDS_BOOLEAN_FALSE;
    DDS_Boolean propagateRelatedSourceGuid = DDS_BOOLEAN_FALSE;
    VOZUVICfgFileRouteStreamPort *port = nullptr;
    VOZUVICfgFileAbstractRoute *route = nullptr;
    VOZUVIFilterBuilder *filterBuilder = nullptr;
    DDS_Topic *topic = nullptr;
    DDS_Long previousRequestCount = 0;
};

QEL_RoutingServiceStreamWriterExt *VOZUVIDdsConnection_createStreamWriter(void *connection, QEL_RoutingServiceSessionExt *session,
                                                                         const QEL_RoutingServiceStreamInfo *streamInfo,
                                                                         const QEL_RoutingServiceProperties *properties,
                                                                         const QEL_RoutingServiceStreamWriterListenerExt *listener,
                                                                         QEL_RoutingServiceEnvironment *env);
void VOZUVIDdsConnection_deleteStreamWriter(void *connection, QEL_RoutingServiceStreamWriterExt *streamWriter,
                                            QEL_RoutingServiceEnvironment *env);
// The write parameters and the operation (0 write, 1 dispose, 2 unregister) of one sample with
// its info (or none). `full`: the DDS stream writer whose flags apply; null: the base's rules
// (automatic identity, middleware timestamp, the info's flag whole).
int VOZUVIDdsStreamWriter_paramsFromInfo(const VOZUVIDdsStreamWriter *full, const DDS_SampleInfo *info, DDS_WriteParams_t *params);
