// The administration server: a participant on the administration domain, a replier that reads
// the requests addressed to this service's application name (through the content-filtered topic
// "RequestTopic_CFT") and answers on the reply topic, and the dispatcher thread "rRsAdmin".
#include "vozuvi/remoteConfig/remote_config_server.h"

#include <atomic>
#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>

#include "ServiceAdminSupport.h"
#include "vesk/core/log_templates.h"
#include "vesk/dds/content_filter.h"
#include "vesk/rr/request_reply.h"
#include "vozuvi/common/log.h"
#include "vozuvi/remoteConfig/remote_service.h"
#include "vozuvi/service/service.h"
#ifdef OSPREL_WITH_CONFIG
#include "vozuvi/config/cfg_file_objects.h"
#endif

struct VOZUVIRemoteConfigServer {
    VOZUVIService *service = nullptr;
    DDS_DomainParticipant *participant = nullptr;
    DDS_Topic *requestTopic = nullptr;
    DDS_ContentFilteredTopic *requestFilter = nullptr;
    QEL_Veltrox_Replier *replier = nullptr;
    std::thread thread;
    std::atomic<bool> running{false};
    size_t maxRequestSize = VOZUVI_REMOTE_CONFIG_SERVER_MAX_REQUEST_SIZE;
};

namespace {

void logError(const char *text) { VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, text); }

// A text literal of the filter language: quoted, quotes doubled.
std::string quoted(const char *text)
{
    std::string out = "'";
    for (const char *c = text; *c != '\0'; ++c) {
        out += *c;
        if (*c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

size_t requestSize(const QEL_Service_Admin_CommandRequest *request)
{
    size_t size = static_cast<size_t>(DDS_OctetSeq_get_length(&request->octet_body));
    size += request->string_body != nullptr ? std::strlen(request->string_body) : 0;
    size += request->resource_identifier != nullptr ? std::strlen(request->resource_identifier) : 0;
    return size;
}

void sendReply(VOZUVIRemoteConfigServer *self, const QEL_Service_Admin_CommandReply *reply, const DDS_SampleInfo *info)
{
    DDS_SampleIdentity_t identity;
    DDS_SampleInfo_get_sample_identity(info, &identity);
    if (QEL_Veltrox_Replier_send_reply(self->replier, reply, &identity) != DDS_RETCODE_OK) {
        logError("send reply");
    }
}

// One request taken from the reader: the embedder's interceptor gets it when there is one;
// otherwise it runs as a remote command on the administration reply.
void handleRequest(VOZUVIRemoteConfigServer *self, const QEL_Service_Admin_CommandRequest *request,
                   const DDS_SampleInfo *info)
{
    VOZUVIService *service = self->service;
    VOZUVIRemoteService *remote = service->remoteService;
    if (remote == nullptr) {
        return;
    }
    QEL_Service_Admin_CommandReply *reply = VOZUVIRemoteService_getAdminReply(remote);
    // Oversized requests are refused before anything reads them.
    if (requestSize(request) > self->maxRequestSize) {
        VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "request too large");
        static const char text[] = "request too large";
        char *previous = reply->string_body;
        reply->retcode = QEL_Service_Admin_ERROR_RETCODE;
        reply->string_body = const_cast<char *>(text);
        sendReply(self, reply, info);
        reply->string_body = previous;
        return;
    }
    if (service->requestInterceptor.on_request != nullptr) {
        service->requestInterceptor.on_request(service->requestInterceptor.interceptor_data, request, info,
                                               reinterpret_cast<QEL_RoutingServiceAdminReplier *>(self->replier));
        return;
    }
    DDS_Boolean handled = DDS_BOOLEAN_FALSE;
    VOZUVIRemoteService_execute(remote, DDS_BOOLEAN_TRUE, reply, &handled, request);
    if (handled || reply->retcode != QEL_Service_Admin_OK_RETCODE) {
        sendReply(self, reply, info);
    }
    VOZUVIRemoteService_rewindReply(remote, reply);
}

void run(VOZUVIRemoteConfigServer *self)
{
    pthread_setname_np(pthread_self(), "rRsAdmin");
    VOZUVIService_onRemoteConfigServerThreadSpawned(self->service);
    const DDS_Duration_t wait = {0, 200000000};
    while (self->running.load()) {
        void **requests = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        const DDS_ReturnCode_t rc =
            QEL_Veltrox_Replier_receive_requests(self->replier, &requests, &infos, 1, DDS_LENGTH_UNLIMITED, &wait);
        if (rc == DDS_RETCODE_TIMEOUT || rc == DDS_RETCODE_NO_DATA) {
            continue;
        }
        if (rc != DDS_RETCODE_OK) {
            logError("take");
            continue;
        }
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); ++i) {
            const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&infos, i);
            if (info->valid_data && requests[i] != nullptr) {
                handleRequest(self, static_cast<const QEL_Service_Admin_CommandRequest *>(requests[i]), info);
            }
        }
        if (QEL_Veltrox_Replier_return_loan(self->replier, requests, &infos) != DDS_RETCODE_OK) {
            logError("return loan");
        }
    }
    VOZUVIService_onRemoteConfigServerThreadDeleted(self->service);
}

}  // namespace

extern "C" {

VOZUVIRemoteConfigServer *VOZUVIRemoteConfigServer_new(VOZUVIService *service)
{
    if (service == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "service");
        return nullptr;
    }
    auto *self = new (std::nothrow) VOZUVIRemoteConfigServer();
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "VOZUVIRemoteConfigServer");
        return nullptr;
    }
    self->service = service;
    return self;
}

DDS_Boolean VOZUVIRemoteConfigServer_isStarted(const VOZUVIRemoteConfigServer *self)
{
    return self != nullptr && self->running.load() ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean VOZUVIRemoteConfigServer_start(VOZUVIRemoteConfigServer *self)
{
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (self->running.load()) {
        return DDS_BOOLEAN_TRUE;
    }
    VOZUVIService *service = self->service;
    const char *applicationName = service->context.applicationName != nullptr ? service->context.applicationName
                                                                              : service->property.service_name;
    if (applicationName == nullptr || std::strlen(applicationName) > VOZUVI_REMOTE_CONFIG_SERVER_APPLICATION_NAME_MAX) {
        logError("application name missing or longer than 255 characters");
        return DDS_BOOLEAN_FALSE;
    }
    // The access control settings in force: those of the configuration the server starts with.
    bool readOnly = false;
    self->maxRequestSize = VOZUVI_REMOTE_CONFIG_SERVER_MAX_REQUEST_SIZE;
#ifdef OSPREL_WITH_CONFIG
    if (service->configuration != nullptr) {
        const VOZUVICfgFileAdministration &administration =
            static_cast<VOZUVICfgFileService *>(service->configuration)->administration;
        readOnly = administration.accessReadOnly != 0;
        self->maxRequestSize = static_cast<size_t>(administration.maxRequestSize);
    }
#endif
    VOZUVIRemoteService_setReadOnly(service->remoteService, readOnly ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE);
    bool ok = false;
    do {
        const std::string participantName =
            std::string(VOZUVIService_getProductInfo()->info.product_name) + ": " + applicationName;
        DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
        DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
        if (DDS_DomainParticipantFactory_get_default_participant_qos(factory, &qos) != DDS_RETCODE_OK ||
            DDS_EntityNameQosPolicy_set_name(&qos.participant_name, participantName.c_str()) != DDS_RETCODE_OK) {
            DDS_DomainParticipantQos_finalize(&qos);
            logError("configure admin participant QoS");
            break;
        }
        qos.service.kind = static_cast<DDS_ServiceQosPolicyKind>(service->serviceKind);
        self->participant = DDS_DomainParticipantFactory_create_participant(factory, service->administration.domainId,
                                                                           &qos, nullptr, DDS_STATUS_MASK_NONE);
        DDS_DomainParticipantQos_finalize(&qos);
        if (self->participant == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "participant");
            break;
        }
        if (QEL_Service_Admin_CommandRequestTypeSupport_register_type(self->participant,
                                                                      QEL_Service_Admin_CommandRequestTYPENAME) !=
                DDS_RETCODE_OK ||
            QEL_Service_Admin_CommandReplyTypeSupport_register_type(self->participant,
                                                                    QEL_Service_Admin_CommandReplyTYPENAME) !=
                DDS_RETCODE_OK) {
            logError("register request type");
            break;
        }
        DDS_TopicQos topicQos = DDS_TopicQos_INITIALIZER;
        DDS_DomainParticipant_get_default_topic_qos(self->participant, &topicQos);
        self->requestTopic = DDS_DomainParticipant_create_topic(self->participant, VOZUVI_REMOTE_CONFIG_REQUEST_TOPIC,
                                                                QEL_Service_Admin_CommandRequestTYPENAME, &topicQos,
                                                                nullptr, DDS_STATUS_MASK_NONE);
        DDS_TopicQos_finalize(&topicQos);
        if (self->requestTopic == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "request topic");
            break;
        }
        // The application name is a parameter of the filter: compared exactly, never read as
        // filter text.
        const std::string parameter = quoted(applicationName);
        DDS_StringSeq parameters = DDS_SEQUENCE_INITIALIZER;
        const char *values[] = {parameter.c_str()};
        DDS_StringSeq_from_array(&parameters, const_cast<char **>(values), 1);
        self->requestFilter = DDS_DomainParticipant_create_contentfilteredtopic(
            self->participant, VOZUVI_REMOTE_CONFIG_REQUEST_FILTER, self->requestTopic,
            "application_name = NULLOR application_name = %0", &parameters);
        DDS_StringSeq_finalize(&parameters);
        if (self->requestFilter == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "CFT on request topic");
            break;
        }
        QEL_Veltrox_EntityParams params = QEL_Veltrox_EntityParams_INITIALIZER;
        params.participant = self->participant;
        params.request_topic_name = VOZUVI_REMOTE_CONFIG_REQUEST_FILTER;
        params.reply_topic_name = VOZUVI_REMOTE_CONFIG_REPLY_TOPIC;
        params.request_type_name = QEL_Service_Admin_CommandRequestTYPENAME;
        params.reply_type_name = QEL_Service_Admin_CommandReplyTYPENAME;
        self->replier = QEL_Veltrox_Replier_new(&params);
        if (self->replier == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "QEL_RoutingServiceAdminReplier");
            break;
        }
        self->running.store(true);
        self->thread = std::thread(run, self);
        ok = true;
    } while (false);
    if (!ok) {
        VOZUVIRemoteConfigServer_stop(self);
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVILog_local(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_ss, "remote administration enabled on domain=",
                    std::to_string(service->administration.domainId).c_str());
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIRemoteConfigServer_stop(VOZUVIRemoteConfigServer *self)
{
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    self->running.store(false);
    if (self->thread.joinable()) {
        self->thread.join();
    }
    if (self->replier != nullptr) {
        QEL_Veltrox_Replier_delete(self->replier);
        self->replier = nullptr;
    }
    if (self->participant != nullptr) {
        DDS_DomainParticipant_delete_contained_entities(self->participant);
        DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), self->participant);
        self->participant = nullptr;
    }
    self->requestTopic = nullptr;
    self->requestFilter = nullptr;
    return DDS_BOOLEAN_TRUE;
}

void VOZUVIRemoteConfigServer_delete(VOZUVIRemoteConfigServer *self)
{
    if (self == nullptr) {
        return;
    }
    VOZUVIRemoteConfigServer_stop(self);
    delete self;
}

QEL_RoutingServiceAdminReplier *VOZUVIRemoteConfigServer_getReplier(VOZUVIRemoteConfigServer *self)
{
    return self != nullptr && self->running.load() ? reinterpret_cast<QEL_RoutingServiceAdminReplier *>(self->replier)
                                                   : nullptr;
}

DDS_DomainParticipant *VOZUVIRemoteConfigServer_getParticipant(VOZUVIRemoteConfigServer *self)
{
    return self != nullptr && self->running.load() ? self->participant : nullptr;
}

}  // extern "C"
