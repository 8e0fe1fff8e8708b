/* Isolated readers ("local histories") and query conditions.
 *
 * A reader created with the property "dds.data_reader.is_isolated" = "true" never touches the
 * wire: its samples come only from remote-writer queues that the application adds for a writer GUID with a DataWriter QoS,
 * and from the samples, disposes and unregisters put into them. It keeps its history as its
 * QoS says (KEEP_LAST depth per instance, or KEEP_ALL up to the resource limits), so a reader
 * that reads late still finds the last samples of every instance; it keeps sample, view and
 * instance states and generation counts, hands out loans, serves read and query conditions
 * and calls its listener's on_data_available.
 * Query conditions (state masks plus an SQL expression, see sql_filter.h): isolated readers
 * evaluate them on their history; wire readers evaluate them in the wire layer's own query
 * conditions (at most 512 such conditions in a process; meta-fields are unknown there).
 * Reading or taking with a query condition returns only the samples that pass.
 * Plain C: plug-ins written in C include it. */
#ifndef VESK_DDS_LOCAL_HISTORY_H
#define VESK_DDS_LOCAL_HISTORY_H

#include "vesk/core/basic_types.h"
#include "vesk/dds/domain.h"
#include "vesk/dds/export.h"
#include "vesk/dds/infrastructure.h"
#include "vesk/types/sequence.h"

VESK_EXTERN_C_BEGIN

#define DDS_DATA_READER_IS_ISOLATED_PROPERTY "dds.data_reader.is_isolated"
#define DDS_DATA_READER_ISOLATE_IN_SERVICE_PROPERTY "dds.data_reader.isolate_in_service"

VESKC_API DDS_Boolean DDS_DataReader_is_isolatedI(DDS_DataReader *reader);

/* Creates the queue of a writer GUID (OK when it exists: its QoS is replaced; qos may be null).
 * Isolated readers and enabled wire readers have queues (PRECONDITION_NOT_MET otherwise). On a
 * wire reader (also one with "dds.data_reader.isolate_in_service" = "1", which stays on the
 * wire) a queued sample joins the samples from the wire in arrival order, in the same history
 * (its QoS, instance states, listener and conditions); the queue is one more writer of the
 * instances it writes (autodispose and ownership strength from its QoS). */
VESKC_API DDS_ReturnCode_t DDS_DataReader_assert_remote_writer_queue(DDS_DataReader *reader, const DDS_GUID_t *writer_guid,
                                                                     const struct DDS_DataWriterQos *qos);
/* Unregisters the queue's writer from every instance and removes the queue. */
VESKC_API DDS_ReturnCode_t DDS_DataReader_delete_remote_writer_queue(DDS_DataReader *reader, const DDS_GUID_t *writer_guid);

/* A sample of the reader's type from the queue's writer. params may be null; its source
 * timestamp (invalid: now), identity, related identity, flag and source GUIDs reach the
 * sample info (the publication handle is the queue's GUID). OUT_OF_RESOURCES when a KEEP_ALL
 * history is full. */
VESKC_API DDS_ReturnCode_t DDS_DataReader_add_sample_to_remote_writer_queue_untypedI(
    DDS_DataReader *reader, const DDS_GUID_t *writer_guid, const void *sample, const DDS_WriteParams_t *params);
/* Dispose / unregister of the instance of `key_sample` (a sample with the key members set), or
 * of params->handle when key_sample is null. */
VESKC_API DDS_ReturnCode_t DDS_DataReader_add_dispose_to_remote_writer_queue_untypedI(
    DDS_DataReader *reader, const DDS_GUID_t *writer_guid, const void *key_sample, const DDS_WriteParams_t *params);
VESKC_API DDS_ReturnCode_t DDS_DataReader_add_unregister_to_remote_writer_queue_untypedI(
    DDS_DataReader *reader, const DDS_GUID_t *writer_guid, const void *key_sample, const DDS_WriteParams_t *params);

/* An isolated reader of builtin records on the participant's builtin subscriber, for topic_name
 * "DCPSParticipant", "DCPSPublication" or "DCPSSubscription" (the QoS must carry the isolated
 * property). Its queues take DDS_*BuiltinTopicData records (copied; the instance is the GUID of
 * the record's key, or params->handle for a dispose or unregister without a record; one of an
 * instance the reader never held is ignored) and its reads hand out copies of them. No query
 * conditions. Delete it with
 * DDS_Subscriber_delete_datareader on the builtin subscriber. */
VESKC_API DDS_DataReader *DDS_Subscriber_create_builtin_isolated_datareaderI(DDS_Subscriber *builtin_subscriber,
                                                                           const char *topic_name,
                                                                           const struct DDS_DataReaderQos *qos,
                                                                           const DDS_DataReaderListener *listener,
                                                                           DDS_StatusMask mask);

/* ---- query conditions ---------------------------------------------------------------------------- */
typedef struct DDS_ConditionImpl DDS_QueryCondition;

/* A read condition whose samples must also pass the expression with its parameters (compiled
 * against the reader's type code). Null when the expression is refused. Delete it with
 * DDS_DataReader_delete_readcondition. */
VESKC_API DDS_QueryCondition *DDS_DataReader_create_querycondition(DDS_DataReader *reader, DDS_SampleStateMask sample_states,
                                                                   DDS_ViewStateMask view_states,
                                                                   DDS_InstanceStateMask instance_states,
                                                                   const char *query_expression,
                                                                   const DDS_StringSeq *query_parameters);
VESKC_API DDS_ReadCondition *DDS_QueryCondition_as_readcondition(DDS_QueryCondition *condition);
VESKC_API DDS_Condition *DDS_QueryCondition_as_condition(DDS_QueryCondition *condition);
/* The expression (owned by the condition). */
VESKC_API const char *DDS_QueryCondition_get_query_expression(DDS_QueryCondition *condition);
VESKC_API DDS_ReturnCode_t DDS_QueryCondition_get_query_parameters(DDS_QueryCondition *condition,
                                                                   DDS_StringSeq *parameters);
/* New parameters; a set that does not bind is refused (BAD_PARAMETER) and the old one kept. */
VESKC_API DDS_ReturnCode_t DDS_QueryCondition_set_query_parameters(DDS_QueryCondition *condition,
                                                                   const DDS_StringSeq *parameters);

VESK_EXTERN_C_END

#endif
