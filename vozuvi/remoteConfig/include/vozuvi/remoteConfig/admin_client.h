/* The client side of remote administration, exported for programs that talk to an administered
 * service (the shell among them) and for a service's own command handling: states and samples in
 * the bodies of requests and replies, the reply's octet body buffer, a ready-made requester on
 * the administration topics, the requester's and replier's operations and their matching
 * checks.
 *
 * The requester and the replier are the platform's request-reply endpoints on the pair
 * QEL_Service_Admin_CommandRequest / QEL_Service_Admin_CommandReply: replies reach only the
 * requester that asked, each with its request's identity as related identity. */
#ifndef VOZUVI_REMOTECONFIG_ADMIN_CLIENT_H
#define VOZUVI_REMOTECONFIG_ADMIN_CLIENT_H

#include "ServiceAdmin.h"
#include "ServiceCommon.h"
#include "vesk/dds/domain.h"
#include "vesk/dds/infrastructure.h"
#include "vozuvi/serviceLib/routing_service.h"

VESK_EXTERN_C_BEGIN

typedef struct QEL_RoutingServiceAdminRequester QEL_RoutingServiceAdminRequester;

/* ---- States and samples in bodies ------------------------------------------------------------ */

/* The state a request names: in its string body (a state name, any case) when its octet body is
 * empty or selects a sub-resource ("resource://..."), else the CDR-serialised
 * QEL_Service_EntityState of its octet body. QEL_Service_INVALID (logged) when there is none. */
OSPREL_API QEL_Service_EntityStateKind
QEL_RoutingServiceAdminSupport_get_state_from_request(const QEL_Service_Admin_CommandRequest *request);
/* The same for a reply (an empty octet body: the string body). */
OSPREL_API QEL_Service_EntityStateKind
QEL_RoutingServiceAdminSupport_get_state_from_reply(const QEL_Service_Admin_CommandReply *reply);
/* Writes the state, CDR-serialised with its encapsulation, as the whole octet body (grown when
 * needed); the string body is not touched. False (logged) on failure. */
OSPREL_API DDS_Boolean QEL_RoutingServiceAdminSupport_set_state_in_request(QEL_Service_Admin_CommandRequest *request,
                                                                          QEL_Service_EntityStateKind state);
OSPREL_API DDS_Boolean QEL_RoutingServiceAdminSupport_set_state_in_reply(QEL_Service_Admin_CommandReply *reply,
                                                                        QEL_Service_EntityStateKind state);

/* The serialisation function of a type: with a null buffer it sets *length to the size the
 * sample takes; otherwise it writes into buffer (capacity *length) and sets *length. */
typedef DDS_Boolean (*QEL_RoutingServiceSerializeToCdrBufferFunction)(char *buffer, DDS_UnsignedLong *length,
                                                                       const void *sample);
/* A type's functions as the sample functions below use them (only serialize_to_cdr_buffer). */
typedef struct QEL_RoutingServiceTypePluginFunctions {
    void *reserved;
    QEL_RoutingServiceSerializeToCdrBufferFunction serialize_to_cdr_buffer;
} QEL_RoutingServiceTypePluginFunctions;

/* Serialises `sample` as the octet body. The body is not grown: its maximum must hold the sample
 * (for a reply see set_octet_body_contiguous_buffer). False (logged) on failure. */
OSPREL_API DDS_Boolean QEL_RoutingServiceAdminSupport_serialize_sample_into_request_octet_body(
    QEL_Service_Admin_CommandRequest *request, const QEL_RoutingServiceTypePluginFunctions *functions,
    const void *sample);
OSPREL_API DDS_Boolean QEL_RoutingServiceAdminSupport_serialize_sample_into_reply_octet_body(
    QEL_Service_Admin_CommandReply *reply, const QEL_RoutingServiceTypePluginFunctions *functions, const void *sample);

/* Gives the reply's octet body room for `length` bytes: its own buffer when large enough,
 * otherwise the holder (*buffer, *capacity; grown to exactly length when smaller), loaned to the
 * body with length 0. The holder stays the caller's; on failure (logged, false) a buffer this
 * call allocated is freed and the holder cleared. */
OSPREL_API DDS_Boolean QEL_RoutingServiceAdminSupport_set_octet_body_contiguous_buffer(
    QEL_Service_Admin_CommandReply *reply, char **buffer, DDS_Long *capacity, DDS_Long length);

/* ---- The ready-made requester --------------------------------------------------------------- */

/* A requester on "qel/service/admin/command_request" / "qel/service/admin/command_reply" in a
 * participant of its own named "<product name>: Shell" on domain_id; requests are reliable and
 * block at most max_blocking_time_sec seconds when the queue (32 samples) is full. Null (logged)
 * on failure, leaving no participant behind. */
OSPREL_API QEL_RoutingServiceAdminRequester *QEL_RoutingServiceAdminSupport_create_requester(
    DDS_Long domain_id, DDS_Long max_blocking_time_sec);
/* The same with a participant name and topics of the caller's (null: the defaults above), for
 * services whose administration settings move the topics. */
OSPREL_API QEL_RoutingServiceAdminRequester *QEL_RoutingServiceAdminSupport_create_requester_w_params(
    DDS_Long domain_id, DDS_Long max_blocking_time_sec, const char *participant_name, const char *request_topic,
    const char *reply_topic);
/* Deletes the requester and its participant. False (logged) for null or on failure. */
OSPREL_API DDS_Boolean QEL_RoutingServiceAdminSupport_delete_requester(QEL_RoutingServiceAdminRequester *requester);

/* ---- Requester and replier operations --------------------------------------------------------- */

/* Sends a request; *identity (may be null) receives its identity, which its reply carries as
 * related identity. */
OSPREL_API DDS_ReturnCode_t QEL_RoutingServiceAdminRequester_send_request(
    QEL_RoutingServiceAdminRequester *self, const QEL_Service_Admin_CommandRequest *request,
    DDS_SampleIdentity_t *identity);
/* Waits up to timeout for a reply and takes the oldest: copied into *reply (initialised by the
 * caller), its info into *info (may be null). TIMEOUT when none came. */
OSPREL_API DDS_ReturnCode_t QEL_RoutingServiceAdminRequester_receive_reply(QEL_RoutingServiceAdminRequester *self,
                                                                          QEL_Service_Admin_CommandReply *reply,
                                                                          DDS_SampleInfo *info,
                                                                          const DDS_Duration_t *timeout);
/* Takes the oldest reply there is (NO_DATA when none), as receive_reply. */
OSPREL_API DDS_ReturnCode_t QEL_RoutingServiceAdminRequester_take_reply(QEL_RoutingServiceAdminRequester *self,
                                                                       QEL_Service_Admin_CommandReply *reply,
                                                                       DDS_SampleInfo *info);
/* Takes the reply to the request of that identity (NO_DATA while it has not come, or while
 * earlier requests' replies wait to be taken). */
OSPREL_API DDS_ReturnCode_t QEL_RoutingServiceAdminRequester_take_reply_for_related_request(
    QEL_RoutingServiceAdminRequester *self, QEL_Service_Admin_CommandReply *reply, DDS_SampleInfo *info,
    const DDS_SampleIdentity_t *related_request);
OSPREL_API DDS_DataWriter *QEL_RoutingServiceAdminRequester_get_request_datawriter(
    QEL_RoutingServiceAdminRequester *self);
OSPREL_API DDS_DataReader *QEL_RoutingServiceAdminRequester_get_reply_datareader(
    QEL_RoutingServiceAdminRequester *self);
/* The request writer is matched with at least one / count services' administration. A
 * service's reply writer for this requester is made with its first reply, so only the request
 * side counts. False (logged) for null. */
OSPREL_API DDS_Boolean QEL_RoutingServiceAdminRequester_has_matching_replier(QEL_RoutingServiceAdminRequester *self);
OSPREL_API DDS_Boolean QEL_RoutingServiceAdminRequester_has_matching_repliers(QEL_RoutingServiceAdminRequester *self,
                                                                             DDS_Long count);

/* Sends the reply to the request of that identity (DDS_SampleInfo_get_sample_identity of the
 * request's info), as an interceptor does. */
OSPREL_API DDS_ReturnCode_t QEL_RoutingServiceAdminReplier_send_reply(QEL_RoutingServiceAdminReplier *self,
                                                                     const QEL_Service_Admin_CommandReply *reply,
                                                                     const DDS_SampleIdentity_t *related_request);
OSPREL_API DDS_DataReader *QEL_RoutingServiceAdminReplier_get_request_datareader(QEL_RoutingServiceAdminReplier *self);
/* The request reader is matched with at least one requester. False (logged) for null. */
OSPREL_API DDS_Boolean QEL_RoutingServiceAdminReplier_has_matching_requester(QEL_RoutingServiceAdminReplier *self);

VESK_EXTERN_C_END

#endif
