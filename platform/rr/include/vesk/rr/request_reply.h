/* Request-reply over DDS topics: requesters send requests on a request topic and receive the
 * replies to them on a reply topic; repliers receive requests and send replies.
 *
 * Correlation. The wire carries no related sample identity, and the request and reply types stay
 * exactly as the application defines them. So:
 *  - a replier learns the GUID of each request's writer from its sample info and writes the
 *    reply through a publisher whose partition is named from that GUID
 *    (QEL_VELTROX_REPLY_PARTITION_PREFIX + 32 upper-case hex digits), one publisher and writer
 *    per requester, made on first use;
 *  - a requester subscribes to replies only in its own partition (the GUID of its request
 *    writer), so it sees only replies meant for it. Each request is written with a source
 *    timestamp unique within the requester; the replier writes the reply with its request's
 *    timestamp, and the requester gives the reply that request's identity as its related
 *    identity (DDS_SampleInfo_get_related_sample_identity). A reply without a known timestamp
 *    answers the oldest request not answered otherwise (request order).
 *  - Requests are identified by the request writer's GUID and a sequence number the requester
 *    counts from 1.
 * Requesters of other implementations must subscribe to that partition to see the replies.
 *
 * Reply writers. A replier keeps one reply writer per requester (at most
 * QEL_VELTROX_REPLIER_WRITERS_MAX: the least recently used goes first) and drops the writer of a
 * requester that went away (its reply reader was matched and is no more) when it next takes
 * requests or sends a reply. Incompatible QoS between a replier's reply writers or request reader
 * and a requester is logged (local level) with the topic and the last policy.
 *
 * Types are registered with the participant by the caller (under request_type_name and
 * reply_type_name) before a requester or replier is made. Samples are the types' own samples.
 * Structure style: null / return codes and a log line on every failure. */
#ifndef VESK_RR_REQUEST_REPLY_H
#define VESK_RR_REQUEST_REPLY_H

#include "vesk/core/basic_types.h"
#include "vesk/dds/domain.h"
#include "vesk/dds/infrastructure.h"
#include "vesk/rr/access_control.h"
#include "vesk/rr/export.h"

VESK_EXTERN_C_BEGIN

#define QEL_VELTROX_REPLY_PARTITION_PREFIX "qel.rr."
/* Unanswered requests whose timestamps a replier keeps for their replies. */
#define QEL_VELTROX_REPLIER_STAMPS_MAX 4096
/* Reply writers (requesters) a replier keeps at most. */
#define QEL_VELTROX_REPLIER_WRITERS_MAX 64
/* Replies a replier holds at most for one requester whose reply reader is not matched yet. */
#define QEL_VELTROX_REPLIER_HELD_MAX 32

/* Entity parameters. Topic names default to service_name + "Request" / "Reply". QoS: the given
 * writer / reader QoS, else reliable, KEEP_ALL. publisher / subscriber: where the request
 * writer / request reader go (default: the participant's implicit ones); reply writers and the
 * requester's reply reader always get their own partitioned publisher / subscriber. The QoS
 * library and profile names are kept for the callers' sake (profiles are not looked up). */
typedef struct QEL_Veltrox_EntityParams {
    DDS_DomainParticipant *participant;
    const char *service_name;
    const char *request_topic_name;
    const char *reply_topic_name;
    const char *request_type_name;
    const char *reply_type_name;
    const char *qos_library_name;
    const char *qos_profile_name;
    const struct DDS_DataWriterQos *datawriter_qos;
    const struct DDS_DataReaderQos *datareader_qos;
    DDS_Publisher *publisher;
    DDS_Subscriber *subscriber;
} QEL_Veltrox_EntityParams;

#define QEL_Veltrox_EntityParams_INITIALIZER {NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL}

/* The partition name of a requester's replies (buffer of at least 40 bytes). */
QELVELTROXMSGC_API void QEL_Veltrox_reply_partition_name(const DDS_GUID_t *request_writer_guid, char *buffer);

/* The participant that wrote the sample of `info`, as `participant` knows it: the GUID prefix of
 * the sample's writer, and the participant's announced name when `participant` has discovered it
 * (else empty). For readers outside a replier too. BAD_PARAMETER without a publication handle. */
QELVELTROXMSGC_API DDS_ReturnCode_t QEL_Veltrox_get_requester_identity(DDS_DomainParticipant *participant,
                                                                     const DDS_SampleInfo *info,
                                                                     QEL_Veltrox_RequesterIdentity *identity);

/* ---- requester ------------------------------------------------------------------------------- */
typedef struct QEL_Veltrox_Requester QEL_Veltrox_Requester;

QELVELTROXMSGC_API QEL_Veltrox_Requester *QEL_Veltrox_Requester_new(const QEL_Veltrox_EntityParams *params);
QELVELTROXMSGC_API DDS_ReturnCode_t QEL_Veltrox_Requester_delete(QEL_Veltrox_Requester *self);

/* Writes a request; identity (may be null) receives its identity. */
QELVELTROXMSGC_API DDS_ReturnCode_t QEL_Veltrox_Requester_send_request(QEL_Veltrox_Requester *self, const void *request,
                                                                       DDS_SampleIdentity_t *identity);
/* params: source timestamp used; identity out as above. */
QELVELTROXMSGC_API DDS_ReturnCode_t QEL_Veltrox_Requester_send_request_w_params(QEL_Veltrox_Requester *self,
                                                                                const void *request,
                                                                                DDS_WriteParams_t *params);
/* Waits up to timeout until at least min_count replies are there, then takes up to max_count
 * (DDS_LENGTH_UNLIMITED: all). TIMEOUT when fewer arrived. Loans: return_loan. */
QELVELTROXMSGC_API DDS_ReturnCode_t QEL_Veltrox_Requester_receive_replies(QEL_Veltrox_Requester *self, void ***replies,
                                                                          DDS_SampleInfoSeq *infos, DDS_Long min_count,
                                                                          DDS_Long max_count,
                                                                          const DDS_Duration_t *timeout);
/* Takes / reads what is there (NO_DATA when nothing). */
QELVELTROXMSGC_API DDS_ReturnCode_t QEL_Veltrox_Requester_take_replies(QEL_Veltrox_Requester *self, void ***replies,
                                                                       DDS_SampleInfoSeq *infos, DDS_Long max_count);
QELVELTROXMSGC_API DDS_ReturnCode_t QEL_Veltrox_Requester_read_replies(QEL_Veltrox_Requester *self, void ***replies,
                                                                       DDS_SampleInfoSeq *infos, DDS_Long max_count);
/* The replies to one request (by the identity send_request gave). */
QELVELTROXMSGC_API DDS_ReturnCode_t QEL_Veltrox_Requester_take_replies_for_related_request(
    QEL_Veltrox_Requester *self, void ***replies, DDS_SampleInfoSeq *infos, DDS_Long max_count,
    const DDS_SampleIdentity_t *related_request);
QELVELTROXMSGC_API DDS_ReturnCode_t QEL_Veltrox_Requester_receive_replies_for_related_request(
    QEL_Veltrox_Requester *self, void ***replies, DDS_SampleInfoSeq *infos, DDS_Long min_count, DDS_Long max_count,
    const DDS_Duration_t *timeout, const DDS_SampleIdentity_t *related_request);
QELVELTROXMSGC_API DDS_ReturnCode_t QEL_Veltrox_Requester_return_loan(QEL_Veltrox_Requester *self, void **replies,
                                                                      DDS_SampleInfoSeq *infos);
/* The request writer is matched with at least one / at least count repliers' request readers
 * (a replier's reply writer for this requester is made with its first reply, so it does not
 * count). False for a null requester. */
QELVELTROXMSGC_API DDS_Boolean QEL_Veltrox_Requester_has_matching_replier(QEL_Veltrox_Requester *self);
QELVELTROXMSGC_API DDS_Boolean QEL_Veltrox_Requester_has_matching_repliers(QEL_Veltrox_Requester *self,
                                                                          DDS_Long count);
QELVELTROXMSGC_API DDS_DataWriter *QEL_Veltrox_Requester_get_request_datawriter(QEL_Veltrox_Requester *self);
QELVELTROXMSGC_API DDS_DataReader *QEL_Veltrox_Requester_get_reply_datareader(QEL_Veltrox_Requester *self);

/* ---- replier --------------------------------------------------------------------------------- */
typedef struct QEL_Veltrox_Replier QEL_Veltrox_Replier;

QELVELTROXMSGC_API QEL_Veltrox_Replier *QEL_Veltrox_Replier_new(const QEL_Veltrox_EntityParams *params);
QELVELTROXMSGC_API DDS_ReturnCode_t QEL_Veltrox_Replier_delete(QEL_Veltrox_Replier *self);

/* Like the requester's: requests with their infos (the request identity is
 * DDS_SampleInfo_get_sample_identity of the info). */
QELVELTROXMSGC_API DDS_ReturnCode_t QEL_Veltrox_Replier_receive_requests(QEL_Veltrox_Replier *self, void ***requests,
                                                                         DDS_SampleInfoSeq *infos, DDS_Long min_count,
                                                                         DDS_Long max_count,
                                                                         const DDS_Duration_t *timeout);
QELVELTROXMSGC_API DDS_ReturnCode_t QEL_Veltrox_Replier_take_requests(QEL_Veltrox_Replier *self, void ***requests,
                                                                      DDS_SampleInfoSeq *infos, DDS_Long max_count);
QELVELTROXMSGC_API DDS_ReturnCode_t QEL_Veltrox_Replier_read_requests(QEL_Veltrox_Replier *self, void ***requests,
                                                                      DDS_SampleInfoSeq *infos, DDS_Long max_count);
QELVELTROXMSGC_API DDS_ReturnCode_t QEL_Veltrox_Replier_return_loan(QEL_Veltrox_Replier *self, void **requests,
                                                                    DDS_SampleInfoSeq *infos);
/* Sends the reply to the request of that identity (its writer GUID picks the partition).
 * BAD_PARAMETER for DDS_UNKNOWN_SAMPLE_IDENTITY. */
QELVELTROXMSGC_API DDS_ReturnCode_t QEL_Veltrox_Replier_send_reply(QEL_Veltrox_Replier *self, const void *reply,
                                                                   const DDS_SampleIdentity_t *related_request);
/* The request reader is matched with at least one requester's request writer. */
QELVELTROXMSGC_API DDS_Boolean QEL_Veltrox_Replier_has_matching_requester(QEL_Veltrox_Replier *self);
/* The participant that wrote the request of `info` (taken from this replier): its GUID prefix,
 * and its name when the participant is known to the replier's participant (else empty).
 * BAD_PARAMETER without a publication handle. */
QELVELTROXMSGC_API DDS_ReturnCode_t QEL_Veltrox_Replier_get_requester_identity(QEL_Veltrox_Replier *self,
                                                                             const DDS_SampleInfo *info,
                                                                             QEL_Veltrox_RequesterIdentity *identity);
QELVELTROXMSGC_API DDS_DataReader *QEL_Veltrox_Replier_get_request_datareader(QEL_Veltrox_Replier *self);
/* The reply writer used last (null before the first reply). */
QELVELTROXMSGC_API DDS_DataWriter *QEL_Veltrox_Replier_get_reply_datawriter(QEL_Veltrox_Replier *self);

VESK_EXTERN_C_END

#endif
