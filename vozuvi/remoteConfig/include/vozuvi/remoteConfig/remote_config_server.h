/* The administration server of a routing service: created at the first load when
 * administration is enabled (the XML's administration element or the start-up property; off
 * otherwise), started there, stopped and deleted with the service. Requests addressed to another
 * application name never reach it; requests larger than
 * VOZUVI_REMOTE_CONFIG_SERVER_MAX_REQUEST_SIZE are answered "request too large" without being
 * executed; the embedder's request interceptor, when set, receives every other request. */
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
/* Refused requesters remembered so that each is warned about once. */
#define VOZUVI_REMOTE_CONFIG_SERVER_REFUSED_REQUESTERS_MAX 1024

struct VOZUVIRemoteConfigServer *VOZUVIRemoteConfigServer_new(struct VOZUVIService *service);
void VOZUVIRemoteConfigServer_delete(struct VOZUVIRemoteConfigServer *self);
DDS_Boolean VOZUVIRemoteConfigServer_isStarted(const struct VOZUVIRemoteConfigServer *self);
/* The replier while the server runs, else null. */
QEL_RoutingServiceAdminReplier *VOZUVIRemoteConfigServer_getReplier(struct VOZUVIRemoteConfigServer *self);
/* The administration participant while the server runs, else null. */
DDS_DomainParticipant *VOZUVIRemoteConfigServer_getParticipant(struct VOZUVIRemoteConfigServer *self);

VESK_EXTERN_C_END

#endif
