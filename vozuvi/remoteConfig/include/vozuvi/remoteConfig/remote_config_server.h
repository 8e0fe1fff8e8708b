/* The administration server of a routing service: created and started by the first load that
 * enables administration (the XML's administration element or the start-up property; off
 * otherwise), kept running by later loads, stopped and deleted first when the service is
 * deleted. Requests addressed to another application name never reach it; requests larger than
 * the access control's max_request_size are answered "request too large" without being
 * executed, up to a serialized size of twice max_request_size plus
 * VOZUVI_REMOTE_CONFIG_SERVER_REQUEST_OVERHEAD bytes: larger ones are dropped where they arrive,
 * without reply, before the process copies them; the embedder's request interceptor, when set,
 * receives every other request. */
#ifndef VOZUVI_REMOTECONFIG_REMOTE_CONFIG_SERVER_H
#define VOZUVI_REMOTECONFIG_REMOTE_CONFIG_SERVER_H

#include "vesk/dds/domain.h"
#include "vozuvi/serviceLib/routing_service.h"

VESK_EXTERN_C_BEGIN

struct VOZUVIService;
struct VOZUVIRemoteConfigServer;

#define VOZUVI_REMOTE_CONFIG_REQUEST_TOPIC "qel/service/admin/command_request"
#define VOZUVI_REMOTE_CONFIG_REPLY_TOPIC "qel/service/admin/command_reply"
#define VOZUVI_REMOTE_CONFIG_REQUEST_FILTER "RequestTopic_CFT"
#define VOZUVI_REMOTE_CONFIG_SERVER_MAX_REQUEST_SIZE (4 * 1024 * 1024)
#define VOZUVI_REMOTE_CONFIG_SERVER_APPLICATION_NAME_MAX 255
/* What a request's serialized form holds beyond the bodies and resource identifier that
 * max_request_size counts (header, key, application name, action, lengths, padding), rounded up. */
#define VOZUVI_REMOTE_CONFIG_SERVER_REQUEST_OVERHEAD 1024
/* Refused requesters remembered so that each is warned about once. */
#define VOZUVI_REMOTE_CONFIG_SERVER_REFUSED_REQUESTERS_MAX 1024

/* Product version announced by the administration participant ("qel.service.version"). */
#define VOZUVI_REMOTE_CONFIG_SERVICE_VERSION "7.7.0.0"
/* Request reader property bounding the buffers its sample pool keeps. */
#define VOZUVI_REMOTE_CONFIG_FAST_POOL_PROPERTY "dds.data_reader.history.memory_manager.fast_pool.pool_buffer_max_size"

/* The administration participant's QoS into *qos: a copy of `given` (the factory's default when
 * null), named "<product name>: <application name>" unless it has a name, with the propagated
 * property "qel.service.version" and the service kind. False (logged) on failure. */
DDS_Boolean VOZUVIRemoteConfigServer_configureRemoteAdminParticipantQos(struct DDS_DomainParticipantQos *qos,
                                                                      const struct DDS_DomainParticipantQos *given,
                                                                      const char *applicationName,
                                                                      DDS_Long serviceKind);
/* A participant on domainId with that QoS, or null (logged). */
DDS_DomainParticipant *VOZUVIRemoteConfigServer_createRemoteAdminParticipant(
    DDS_Long domainId, const struct DDS_DomainParticipantQos *given, const char *applicationName,
    DDS_Long serviceKind);

struct VOZUVIRemoteConfigServer *VOZUVIRemoteConfigServer_new(struct VOZUVIService *service);
void VOZUVIRemoteConfigServer_delete(struct VOZUVIRemoteConfigServer *self);
DDS_Boolean VOZUVIRemoteConfigServer_isStarted(const struct VOZUVIRemoteConfigServer *self);
/* Hands the server a condition whose handler (DDS_Condition_set_handler) must run on the
 * administration thread: the condition is attached to the server's wait-set whenever the server
 * runs, and the thread calls the handler whenever the condition is triggered, before it handles the
 * next request; the handler resets the trigger. The condition stays the caller's and must outlive
 * the server. Refused (false, logged) without a handler or while the server runs. */
DDS_Boolean VOZUVIRemoteConfigServer_attachCondition(struct VOZUVIRemoteConfigServer *self, DDS_Condition *condition);
/* The replier while the server runs, else null. */
QEL_RoutingServiceAdminReplier *VOZUVIRemoteConfigServer_getReplier(struct VOZUVIRemoteConfigServer *self);
/* The administration participant while the server runs, else null. */
DDS_DomainParticipant *VOZUVIRemoteConfigServer_getParticipant(struct VOZUVIRemoteConfigServer *self);

VESK_EXTERN_C_END

#endif
