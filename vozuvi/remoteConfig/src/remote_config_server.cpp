// The administration server: a participant on the administration domain, a replier that reads
// the requests addressed to this service's application name (through the content-filtered topic
// "RequestTopic_CFT") and answers on the reply topic, and the dispatcher thread "rRsAdmin".
#include "vozuvi/remoteConfig/remote_config_server.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ServiceAdminSupport.h"
#include "vesk/core/log_templates.h"
#include "vesk/dds/async_waitset.h"
#include "vesk/dds/content_filter.h"
#include "vesk/rr/access_control.h"
#include "vesk/rr/request_reply.h"
#include "vesk/xml/qos.h"
#include "vozuvi/common/log.h"
#include "vozuvi/remoteConfig/remote_service.h"
#include "vozuvi/service/service.h"
#ifdef OSPREL_WITH_CONFIG
#include "vozuvi/config/cfg_file_objects.h"
#endif

// Serves remote administration commands for one service over DDS request-reply, and lends its
// dispatcher thread to condition handlers the service registers. Start builds the participant,
// endpoints, filter, replier and wait-set in dependency order and then launches the thread, which
// passes each valid request through the allow-list and the size limit to the interceptor or the
// command executor. Stop undoes this in reverse and also cleans up a start that failed halfway,
// relying on null fields for whatever was not built. The atomic running flag is the only state
// guarded between threads, so conditions must be attached before start, and callers must not
// overlap start, stop and delete.
struct VOZUVIRemoteConfigServer {
    // Borrowed, not owned: stop still reaches through it for the participant factory, so the
    // service must outlive this server.
    VOZUVIService *service = nullptr;
    DDS_DomainParticipant *participant = nullptr;
    // Name under which the participant is held from the service's participant factory (shared
    // with the monitoring or another user of the name); empty for a dedicated participant.
    std::string sharedParticipantName;
    DDS_Publisher *publisher = nullptr;
    DDS_Subscriber *subscriber = nullptr;
    DDS_Topic *requestTopic = nullptr;
    DDS_ContentFilteredTopic *requestFilter = nullptr;
    // Owned here. It holds the request reader, so the read condition made on that reader has to be
    // deleted before it.
    QEL_Veltrox_Replier *replier = nullptr;
    // The dispatcher thread sleeps on a wait-set until requests arrive or stop wakes it.
    DDS_WaitSet *waitset = nullptr;
    DDS_ReadCondition *requestsCondition = nullptr;
    DDS_GuardCondition *stopCondition = nullptr;
    // Conditions of the service whose handlers run on the dispatcher thread (each attached to the
    // wait-set whenever the server runs).
    std::vector<DDS_Condition *> handledConditions;
    // Joinable only after start launched the dispatcher; a server that takes no requests is
    // running without one, which is why stop tests joinable first.
    std::thread thread;
    // Set by start just before the thread is launched and cleared by stop before it joins. The
    // getters also read it, to hide entities that are not in service.
    std::atomic<bool> running{false};
    // The server's own copy, replaced at each start while no dispatcher exists, so the thread
    // reads it without a lock. Its address is also handed to the remote service in start.
    QEL_Veltrox_AccessControl accessControl{};
    // Requesters refused by the allow-list (GUID prefixes), each warned about once.
    std::set<std::string> refusedRequesters;
};

namespace {

void logError(const char *text) { VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, text); }

#ifndef OSPREL_WITH_CONFIG
struct VOZUVICfgFileAdministration;
#endif

// The administration settings the server starts with: those of the loaded configuration, or the
// defaults.
struct ServerSettings {
    // Borrowed from the loaded configuration and null when there is none; the accessors below turn
    // null into the defaults.
    const VOZUVICfgFileAdministration *administration = nullptr;
    QEL_Veltrox_AccessControl defaults{};
    // The defaults are initialized even when a configuration overrides them, so the destructor can
    // finalize them unconditionally.
    ServerSettings() { QEL_Veltrox_AccessControl_initialize(&defaults); }
    // Copying is disabled because two objects would otherwise finalize the same access-control
    // contents. The pointers the accessors return may point into this object, so they must not
    // outlive it.
    ServerSettings(const ServerSettings &) = delete;
    ServerSettings &operator=(const ServerSettings &) = delete;
    ~ServerSettings() { QEL_Veltrox_AccessControl_finalize(&defaults); }
#ifdef OSPREL_WITH_CONFIG
    const QEL_Veltrox_AccessControl *accessControl() const
    {
        return administration != nullptr ? &administration->accessControl : &defaults;
    }
    const char *requestTopic() const
    {
        // Only a null name falls back to the built-in topic; a configured name is passed on as it
        // stands.
        return administration != nullptr && administration->requestTopicName != nullptr
                   ? administration->requestTopicName
                   : VOZUVI_REMOTE_CONFIG_REQUEST_TOPIC;
    }
    const char *replyTopic() const
    {
        return administration != nullptr && administration->replyTopicName != nullptr ? administration->replyTopicName
                                                                                     : VOZUVI_REMOTE_CONFIG_REPLY_TOPIC;
    }
    // `shared_participant_ref`, or the monitoring participant's name with
    // `reuse_monitoring_participant`; null for a dedicated participant.
    const char *sharedParticipant() const
    {
        // Unlike the topic names, an empty string counts as absent here, because stop uses an
        // empty shared name to recognise a dedicated participant.
        return administration != nullptr && administration->sharedParticipantName != nullptr &&
                       administration->sharedParticipantName[0] != '\0'
                   ? administration->sharedParticipantName
                   : nullptr;
    }
#else
    // In a build without configuration support the administration pointer is never set, so the
    // built-in values are the only possible answers and the participant is a dedicated one.
    const QEL_Veltrox_AccessControl *accessControl() const { return &defaults; }
    const char *requestTopic() const { return VOZUVI_REMOTE_CONFIG_REQUEST_TOPIC; }
    const char *replyTopic() const { return VOZUVI_REMOTE_CONFIG_REPLY_TOPIC; }
    const char *sharedParticipant() const { return nullptr; }
#endif
};

// Reply writer and request reader QoS: the settings' (the participant's defaults without),
// reliable; the request reader's sample pool keeps buffers up to sample_buffer_min_size bytes.
void configureEndpointQos(DDS_DomainParticipant *participant, const ServerSettings &settings,
                          DDS_Long sampleBufferMinSize, DDS_DataWriterQos *writerQos, DDS_DataReaderQos *readerQos)
{
#ifdef OSPREL_WITH_CONFIG
    // Configured QoS is taken whole, including its history kind; keep-all is forced only on the
    // participant defaults in the other branch.
    if (settings.administration != nullptr) {
        DDS_DataWriterQos_copy(writerQos, &settings.administration->writerQos);
        DDS_DataReaderQos_copy(readerQos, &settings.administration->readerQos);
    } else
#endif
    {
        (void)settings;
        DDS_DomainParticipant_get_default_datawriter_qos(participant, writerQos);
        DDS_DomainParticipant_get_default_datareader_qos(participant, readerQos);
        // Keep-all history stops a burst of commands or replies from overwriting samples not yet
        // taken or acknowledged, which a keep-last depth would allow.
        writerQos->history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        readerQos->history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    }
    // Set after both branches so that it overrides a configured best-effort kind: a lost request
    // or reply would leave the client waiting with no explanation.
    writerQos->reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    readerQos->reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    // The property takes text, so 4096 becomes "4096", while the unlimited constant has to be
    // spelled by name rather than printed as its numeric value.
    const std::string poolSize =
        sampleBufferMinSize == DDS_LENGTH_UNLIMITED ? "DDS_LENGTH_UNLIMITED" : std::to_string(sampleBufferMinSize);
    // The last argument keeps the property local instead of propagating it through discovery. A
    // failure is only logged, and the endpoints are then created without this pool setting.
    if (DDS_PropertyQosPolicyHelper_assert_property(&readerQos->property, VOZUVI_REMOTE_CONFIG_FAST_POOL_PROPERTY,
                                                    poolSize.c_str(), DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
        logError("assert Memory manager fast pool property");
    }
}

// A text literal of the filter language: quoted, quotes doubled.
std::string quoted(const char *text)
{
    // For it's the loop copies i and t, writes the quote twice, then copies s, giving 'it''s' once
    // the closing quote is added. Without the doubling, a quote in the name would end the literal
    // early. An empty text gives just the two quotes.
    std::string out = "'";
    for (const char *c = text; *c != '\0'; ++c) {
        out += *c;
        if (*c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

// Counts the three variable-length parts: binary body, text body and resource identifier. Null
// strings count as zero, and terminating zeros are left out, so 600 octets, a 300-character body
// and a 150-character identifier make 1050.
size_t requestSize(const QEL_Service_Admin_CommandRequest *request)
{
    size_t size = static_cast<size_t>(DDS_OctetSeq_get_length(&request->octet_body));
    size += request->string_body != nullptr ? std::strlen(request->string_body) : 0;
    size += request->resource_identifier != nullptr ? std::strlen(request->resource_identifier) : 0;
    return size;
}

// The allow-list: a requester that is not on it is dropped without reply. Each refused requester
// leaves one line at the error level, so that an operator whose shell gets no reply finds why in
// the service's log at its default verbosity (exceptions and errors only).
bool requesterAllowed(VOZUVIRemoteConfigServer *self, const DDS_SampleInfo *info)
{
    // An empty list means no restriction, and the identity lookup is skipped altogether.
    if (DDS_StringSeq_get_length(&self->accessControl.allowed_requesters) == 0) {
        return true;
    }
    QEL_Veltrox_RequesterIdentity requester;
    // A requester whose identity cannot be established is refused rather than let through, since
    // it cannot be matched against the list.
    if (QEL_Veltrox_Replier_get_requester_identity(self->replier, info, &requester) != DDS_RETCODE_OK) {
        logError("get requester identity");
        return false;
    }
    if (QEL_Veltrox_AccessControl_is_requester_allowed(&self->accessControl, &requester)) {
        return true;
    }
    // Bounded: past the limit every refusal is warned about.
    if (self->refusedRequesters.size() < VOZUVI_REMOTE_CONFIG_SERVER_REFUSED_REQUESTERS_MAX) {
        // The insert reports false for a prefix already in the set, which is how a repeated
        // refusal stays silent. Once the set is full this block is skipped, so even remembered
        // requesters are logged again; that is the price of bounding the memory unknown requesters
        // can take up.
        if (!self->refusedRequesters.insert(requester.guid_prefix).second) {
            return false;
        }
    }
    const std::string text = std::string("request from a requester not in allowed_requesters dropped: participant=\"") +
                             requester.participant_name + "\" guid_prefix=" + requester.guid_prefix;
    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, text.c_str());
    return false;
}

void sendReply(VOZUVIRemoteConfigServer *self, const QEL_Service_Admin_CommandReply *reply, const DDS_SampleInfo *info)
{
    // The identity of the request sample travels with the reply, so the requester can match the
    // answer to the command it sent. A failed send is only logged; nothing here retries it.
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
    // Without a remote service there is neither an executor nor a reply object to fill, so the
    // request is dropped unanswered.
    if (remote == nullptr) {
        return;
    }
    // Checked before the size limit, so a refused requester gets no reply at all, not even the one
    // about an oversized request.
    if (!requesterAllowed(self, info)) {
        return;
    }
    // The reply object belongs to the remote service and is used again for later requests, so
    // whatever is changed in it here has to be put back before returning.
    QEL_Service_Admin_CommandReply *reply = VOZUVIRemoteService_getAdminReply(remote);
    // Oversized requests are refused before anything reads them.
    if (requestSize(request) > static_cast<size_t>(self->accessControl.max_request_size)) {
        VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "request too large");
        static const char text[] = "request too large";
        // The body pointer is lent to a static literal for the send only. It is restored
        // afterwards so that the reply's owner never writes to or frees the literal, and its own
        // buffer is not lost.
        char *previous = reply->string_body;
        reply->retcode = QEL_Service_Admin_ERROR_RETCODE;
        reply->string_body = const_cast<char *>(text);
        sendReply(self, reply, info);
        reply->string_body = previous;
        return;
    }
    // An interceptor takes over completely: the built-in execution is skipped and nothing is
    // replied here, so answering through the replier it receives is its own task. It sees only
    // requests that passed the allow-list and the size limit.
    if (service->requestInterceptor.on_request != nullptr) {
        service->requestInterceptor.on_request(service->requestInterceptor.interceptor_data, request, info,
                                               reinterpret_cast<QEL_RoutingServiceAdminReplier *>(self->replier));
        return;
    }
    DDS_Boolean handled = DDS_BOOLEAN_FALSE;
    VOZUVIRemoteService_execute(remote, DDS_BOOLEAN_TRUE, reply, &handled, request);
    // An error is reported even when no handler claimed the command. The one silent case is a
    // command left unhandled with an OK return code.
    if (handled || reply->retcode != QEL_Service_Admin_OK_RETCODE) {
        sendReply(self, reply, info);
    }
    // Has to follow sendReply, which still reads the contents, and runs whether or not a reply was
    // sent, so the next command starts from a rewound reply.
    VOZUVIRemoteService_rewindReply(remote, reply);
}

// Runs the handler of every handled condition that is triggered (each handler resets its own
// trigger).
void dispatchTriggered(VOZUVIRemoteConfigServer *self)
{
    // Iterated without a lock, because attachCondition refuses to change the list while the server
    // runs. A failing handler is logged and the remaining conditions still get their turn.
    for (DDS_Condition *condition : self->handledConditions) {
        if (DDS_Condition_get_trigger_value(condition) && DDS_Condition_dispatch(condition) != DDS_RETCODE_OK) {
            logError("dispatch condition handler");
        }
    }
}

// Body of the dispatcher thread: wait, run triggered handlers, take every pending request, handle
// them in order, return the loan. Handlers and commands share this one thread, so they never run
// at the same time as each other, and a slow command delays everything behind it.
void run(VOZUVIRemoteConfigServer *self)
{
    pthread_setname_np(pthread_self(), "rRsAdmin");
    VOZUVIService_onRemoteConfigServerThreadSpawned(self->service);
    const DDS_Duration_t forever = {DDS_DURATION_INFINITE_SEC, DDS_DURATION_INFINITE_NSEC};
    // Wait needs a sequence to report into, but its contents are not consulted: dispatchTriggered
    // tests the trigger values itself, and the take shows whether requests arrived.
    DDS_ConditionSeq active = {nullptr, 0, 0};
    while (self->running.load()) {
        const DDS_ReturnCode_t waited = DDS_WaitSet_wait(self->waitset, &active, &forever);
        // Tested again after the wait, because stop clears the flag before it triggers the guard
        // condition; a wake-up caused by stop must not start another take.
        if (!self->running.load()) {
            break;
        }
        if (waited != DDS_RETCODE_OK && waited != DDS_RETCODE_TIMEOUT) {
            logError("wait for requests");
            break;
        }
        // Runs before the take, so a wake-up caused only by a handled condition is served even
        // though no request is waiting.
        dispatchTriggered(self);
        void **requests = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        const DDS_ReturnCode_t rc =
            QEL_Veltrox_Replier_take_requests(self->replier, &requests, &infos, DDS_LENGTH_UNLIMITED);
        // The normal outcome when the thread was woken for a condition rather than a request. No
        // samples were lent, so there is no loan to return.
        if (rc == DDS_RETCODE_NO_DATA) {
            continue;
        }
        if (rc != DDS_RETCODE_OK) {
            logError("take");
            continue;
        }
        // The running flag is not tested inside the batch, so stop waits in its join until every
        // request already taken has been handled.
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); ++i) {
            const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&infos, i);
            // Samples without valid data only announce a change of instance state, such as a
            // requester going away, and carry no command to run.
            if (info->valid_data && requests[i] != nullptr) {
                // A command taken in the same batch as the one that started the service finds
                // the thread ready for what that start asked of it.
                dispatchTriggered(self);
                handleRequest(self, static_cast<const QEL_Service_Admin_CommandRequest *>(requests[i]), info);
            }
        }
        // Requests and infos are on loan from the reader until this call, so nothing may keep a
        // pointer into them past the end of the batch.
        if (QEL_Veltrox_Replier_return_loan(self->replier, requests, &infos) != DDS_RETCODE_OK) {
            logError("return loan");
        }
    }
    DDS_ConditionSeq_finalize(&active);
    VOZUVIService_onRemoteConfigServerThreadDeleted(self->service);
}

// The entities the server made on a shared participant, after the replier has gone: the
// content-filtered topic, the request topic, the publisher and the subscriber.
void deleteOwnEntities(VOZUVIRemoteConfigServer *self)
{
    // The filter goes before the topic because DDS refuses to delete a topic that a
    // content-filtered topic still refers to. Each failure is logged and the teardown carries on,
    // to release as much as possible of a participant that others keep using.
    if (self->requestFilter != nullptr &&
        DDS_DomainParticipant_delete_contentfilteredtopic(self->participant, self->requestFilter) != DDS_RETCODE_OK) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DESTRUCTION_FAILURE_s, "CFT on request topic");
    }
    if (self->requestTopic != nullptr &&
        DDS_DomainParticipant_delete_topic(self->participant, self->requestTopic) != DDS_RETCODE_OK) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DESTRUCTION_FAILURE_s, "request topic");
    }
    if (self->publisher != nullptr) {
        // A publisher cannot be deleted while it still contains writers, so it is emptied first;
        // the subscriber below is treated the same way for its readers.
        if (DDS_Publisher_delete_contained_entities(self->publisher) != DDS_RETCODE_OK) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DESTRUCTION_FAILURE_s, "publisher's contained entities");
        }
        if (DDS_DomainParticipant_delete_publisher(self->participant, self->publisher) != DDS_RETCODE_OK) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DESTRUCTION_FAILURE_s, "CommandResponse publisher");
        }
    }
    if (self->subscriber != nullptr) {
        if (DDS_Subscriber_delete_contained_entities(self->subscriber) != DDS_RETCODE_OK) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DESTRUCTION_FAILURE_s, "subscriber's contained entities");
        }
        if (DDS_DomainParticipant_delete_subscriber(self->participant, self->subscriber) != DDS_RETCODE_OK) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DESTRUCTION_FAILURE_s, "CommandRequest subscriber");
        }
    }
}

}  // namespace

extern "C" {

// Fills qos in steps: a copy of the given QoS or the factory default, then a name if none is set,
// then the version property and the service kind. The caller passes an initialized structure and
// finalizes it on failure too, since an early return can leave it partly filled.
DDS_Boolean VOZUVIRemoteConfigServer_configureRemoteAdminParticipantQos(DDS_DomainParticipantQos *qos,
                                                                      const DDS_DomainParticipantQos *given,
                                                                      const char *applicationName, DDS_Long serviceKind)
{
    if (qos == nullptr || applicationName == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "participant QoS");
        return DDS_BOOLEAN_FALSE;
    }
    if (given != nullptr) {
        if (DDS_DomainParticipantQos_copy(qos, given) != DDS_RETCODE_OK) {
            logError("copy participant qos");
            return DDS_BOOLEAN_FALSE;
        }
    } else if (DDS_DomainParticipantFactory_get_default_participant_qos(DDS_DomainParticipantFactory_get_instance(),
                                                                        qos) != DDS_RETCODE_OK) {
        logError("get default participant qos");
        return DDS_BOOLEAN_FALSE;
    }
    // A configured name is kept. Otherwise the product name and the application name are joined,
    // so a product called Router with application edge1 shows up as "Router: edge1".
    if (qos->participant_name.name == nullptr || qos->participant_name.name[0] == '\0') {
        const std::string name = std::string(VOZUVIService_getProductInfo()->info.product_name) + ": " + applicationName;
        if (DDS_EntityNameQosPolicy_set_name(&qos->participant_name, name.c_str()) != DDS_RETCODE_OK) {
            logError("set participant name");
            logError("set up participant QoS");
            return DDS_BOOLEAN_FALSE;
        }
    }
    // Asserted with propagation on, so remote participants can read the version through discovery.
    if (DDS_PropertyQosPolicyHelper_assert_property(&qos->property, "qel.service.version",
                                                    VOZUVI_REMOTE_CONFIG_SERVICE_VERSION, DDS_BOOLEAN_TRUE) !=
        DDS_RETCODE_OK) {
        logError("add qel.service.version property");
        logError("set service version");
        logError("set up participant QoS");
        return DDS_BOOLEAN_FALSE;
    }
    qos->service.kind = static_cast<DDS_ServiceQosPolicyKind>(serviceKind);
    return DDS_BOOLEAN_TRUE;
}

// Returns null on any failure, having logged the cause. A participant it returns belongs to the
// caller, who has to delete its contained entities before the participant itself.
DDS_DomainParticipant *VOZUVIRemoteConfigServer_createRemoteAdminParticipant(DDS_Long domainId,
                                                                             const DDS_DomainParticipantQos *given,
                                                                             const char *applicationName,
                                                                             DDS_Long serviceKind)
{
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipant *participant = nullptr;
    if (!VOZUVIRemoteConfigServer_configureRemoteAdminParticipantQos(&qos, given, applicationName, serviceKind)) {
        logError("configure participant QoS");
    } else {
        participant = DDS_DomainParticipantFactory_create_participant(DDS_DomainParticipantFactory_get_instance(),
                                                                      domainId, &qos, nullptr, DDS_STATUS_MASK_NONE);
        if (participant == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "participant");
        }
    }
    // Reached on both paths, so the strings and properties gathered in the QoS are released even
    // when configuring it failed.
    DDS_DomainParticipantQos_finalize(&qos);
    return participant;
}

VOZUVIRemoteConfigServer *VOZUVIRemoteConfigServer_new(VOZUVIService *service)
{
    if (service == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "service");
        return nullptr;
    }
    // The non-throwing form lets an allocation failure come back as null, keeping exceptions away
    // from callers behind the C interface.
    auto *self = new (std::nothrow) VOZUVIRemoteConfigServer();
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "VOZUVIRemoteConfigServer");
        return nullptr;
    }
    self->service = service;
    // Start and delete both finalize this member, so it has to be initialized from the beginning,
    // even for a server that is never started.
    QEL_Veltrox_AccessControl_initialize(&self->accessControl);
    return self;
}

DDS_Boolean VOZUVIRemoteConfigServer_isStarted(const VOZUVIRemoteConfigServer *self)
{
    // Also true for a server that takes no requests because its command listener has no callback.
    // A null server counts as not started.
    return self != nullptr && self->running.load() ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Builds everything from the participant down to the thread. Starting a running server succeeds
// without doing anything, and a server that was stopped can be started again, picking up the
// configuration loaded by then.
DDS_Boolean VOZUVIRemoteConfigServer_start(VOZUVIRemoteConfigServer *self)
{
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (self->running.load()) {
        return DDS_BOOLEAN_TRUE;
    }
    VOZUVIService *service = self->service;
    // The name from the context takes precedence over the service property. Whichever is chosen
    // feeds both the participant name and the request filter, so clients must address the service
    // by exactly this name.
    const char *applicationName = service->context.applicationName != nullptr ? service->context.applicationName
                                                                              : service->property.service_name;
    if (applicationName == nullptr || std::strlen(applicationName) > VOZUVI_REMOTE_CONFIG_SERVER_APPLICATION_NAME_MAX) {
        logError("application name missing or longer than 255 characters");
        return DDS_BOOLEAN_FALSE;
    }
    // The settings in force: those of the configuration the server starts with (defaults without
    // one); later loads do not change them.
    ServerSettings settings;
#ifdef OSPREL_WITH_CONFIG
    if (service->configuration != nullptr) {
        settings.administration = &static_cast<VOZUVICfgFileService *>(service->configuration)->administration;
    }
#endif
    // Contents left from an earlier start are released before the copy below, and the record of
    // refused requesters starts afresh because the allow-list may have changed.
    QEL_Veltrox_AccessControl_finalize(&self->accessControl);
    QEL_Veltrox_AccessControl_initialize(&self->accessControl);
    self->refusedRequesters.clear();
    // The values are copied because settings ends with this function while the dispatcher goes on
    // reading them. No DDS entity exists yet, so a failure can return directly without going
    // through stop.
    if (!QEL_Veltrox_AccessControl_copy(&self->accessControl, settings.accessControl()) ||
        !VOZUVIRemoteService_setAccessControl(service->remoteService, &self->accessControl)) {
        logError("set access control");
        return DDS_BOOLEAN_FALSE;
    }
    bool ok = false;
    // Runs once; it exists so that a failure at any stage can break out to the single cleanup
    // below, with ok still false.
    do {
#ifdef OSPREL_WITH_CONFIG
        const DDS_DomainParticipantQos *givenQos =
            settings.administration != nullptr ? &settings.administration->participantQos : nullptr;
#else
        const DDS_DomainParticipantQos *givenQos = nullptr;
#endif
        if (const char *shared = settings.sharedParticipant()) {
            // Held by name from the service's participant factory: the first holder of the name
            // creates it with this QoS, later ones share it; a participant of that name made
            // outside the service is used as it is and never deleted here.
            DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
            // If configuring fails, no participant is requested and the null check below catches
            // both cases. The QoS is finalized before that check so that neither way out leaks it.
            if (VOZUVIRemoteConfigServer_configureRemoteAdminParticipantQos(&qos, givenQos, applicationName,
                                                                            service->serviceKind)) {
                self->participant = VOZUVIServiceParticipantFactory_assertParticipant(
                    &service->participantFactory, shared, service->administration.domainId, &qos);
            }
            DDS_DomainParticipantQos_finalize(&qos);
            if (self->participant == nullptr) {
                logError("configure admin participant QoS");
                break;
            }
            // Recorded only once the participant is held, because stop takes a filled name
            // together with a participant as the sign that it must release it by name.
            self->sharedParticipantName = shared;
        } else {
            self->participant = VOZUVIRemoteConfigServer_createRemoteAdminParticipant(
                service->administration.domainId, givenQos, applicationName, service->serviceKind);
            if (self->participant == nullptr) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "participant");
                break;
            }
        }
        self->publisher = settings.administration != nullptr
                              ? DDS_DomainParticipant_create_publisher(self->participant,
                                                                       &settings.administration->publisherQos, nullptr,
                                                                       DDS_STATUS_MASK_NONE)
                              : DDS_DomainParticipant_create_publisher(self->participant, nullptr, nullptr,
                                                                       DDS_STATUS_MASK_NONE);
        if (self->publisher == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "publisher");
            break;
        }
        self->subscriber = settings.administration != nullptr
                               ? DDS_DomainParticipant_create_subscriber(self->participant,
                                                                         &settings.administration->subscriberQos,
                                                                         nullptr, DDS_STATUS_MASK_NONE)
                               : DDS_DomainParticipant_create_subscriber(self->participant, nullptr, nullptr,
                                                                         DDS_STATUS_MASK_NONE);
        if (self->subscriber == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "subscriber");
            break;
        }
        if (service->commandListenerWithoutCallback) {
            // The embedder gave a command listener without a callback: the server stands on the
            // administration domain but takes no requests (no request reader, no reply writer).
            self->running.store(true);
            ok = true;
            break;
        }
        // Both types are registered before the topic and the replier are created, because DDS
        // creates a topic only for a type name its participant already knows.
        if (QEL_Service_Admin_CommandRequestTypeSupport_register_type(self->participant,
                                                                      QEL_Service_Admin_CommandRequestTYPENAME) !=
                DDS_RETCODE_OK ||
            QEL_Service_Admin_CommandReplyTypeSupport_register_type(self->participant,
                                                                    QEL_Service_Admin_CommandReplyTYPENAME) !=
                DDS_RETCODE_OK) {
            logError("register request type");
            break;
        }
        // A request far larger than the limit is never copied into this process: dropped where it
        // arrives. Up to twice the limit it is still taken and answered "request too large", so
        // that a client that sent a little too much learns why.
        const unsigned long long wanted = 2ull * static_cast<unsigned long long>(self->accessControl.max_request_size) +
                                          VOZUVI_REMOTE_CONFIG_SERVER_REQUEST_OVERHEAD;
        const DDS_UnsignedLong largest = wanted > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DDS_UnsignedLong>(wanted);
        if (DDS_DomainParticipant_set_type_max_received_sizeI(self->participant, QEL_Service_Admin_CommandRequestTYPENAME,
                                                             largest) != DDS_RETCODE_OK) {
            logError("set the largest request");
            break;
        }
        DDS_TopicQos topicQos = DDS_TopicQos_INITIALIZER;
        DDS_DomainParticipant_get_default_topic_qos(self->participant, &topicQos);
        self->requestTopic = DDS_DomainParticipant_create_topic(self->participant, settings.requestTopic(),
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
        DDS_DataWriterQos writerQos = DDS_DataWriterQos_INITIALIZER;
        DDS_DataReaderQos readerQos = DDS_DataReaderQos_INITIALIZER;
        configureEndpointQos(self->participant, settings, service->administration.sampleBufferMinSize, &writerQos,
                             &readerQos);
        QEL_Veltrox_EntityParams params = QEL_Veltrox_EntityParams_INITIALIZER;
        params.participant = self->participant;
        // The replier is given the name of the content-filtered topic made above, not that of the
        // request topic, so its reader receives only what the filter lets through. The filter
        // therefore has to exist before the replier.
        params.request_topic_name = VOZUVI_REMOTE_CONFIG_REQUEST_FILTER;
        params.reply_topic_name = settings.replyTopic();
        params.request_type_name = QEL_Service_Admin_CommandRequestTYPENAME;
        params.reply_type_name = QEL_Service_Admin_CommandReplyTYPENAME;
        params.datawriter_qos = &writerQos;
        params.datareader_qos = &readerQos;
        params.publisher = self->publisher;
        params.subscriber = self->subscriber;
        self->replier = QEL_Veltrox_Replier_new(&params);
        DDS_DataWriterQos_finalize(&writerQos);
        DDS_DataReaderQos_finalize(&readerQos);
        if (self->replier == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "QEL_RoutingServiceAdminReplier");
            break;
        }
        // The dispatcher waits for requests (or for stop) on a wait-set: no polling.
        self->waitset = DDS_WaitSet_new();
        self->stopCondition = DDS_GuardCondition_new();
        // Any state will do, because the dispatcher takes samples instead of reading them: the
        // condition stays true while something is left in the reader and turns false once a take
        // has emptied it.
        self->requestsCondition =
            DDS_DataReader_create_readcondition(QEL_Veltrox_Replier_get_request_datareader(self->replier),
                                                DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
        // The null checks come first, so the attach calls run only when all three objects exist.
        // On failure, stop deletes whichever of them were made.
        if (self->waitset == nullptr || self->stopCondition == nullptr || self->requestsCondition == nullptr ||
            DDS_WaitSet_attach_condition(self->waitset, DDS_ReadCondition_as_condition(self->requestsCondition)) !=
                DDS_RETCODE_OK ||
            DDS_WaitSet_attach_condition(self->waitset, DDS_GuardCondition_as_condition(self->stopCondition)) !=
                DDS_RETCODE_OK) {
            logError("attach command handler to wait-set");
            break;
        }
        bool handledAttached = true;
        for (DDS_Condition *condition : self->handledConditions) {
            // After the first failure the short-circuit skips the remaining conditions, since the
            // start is abandoned anyway and stop deletes the wait-set.
            handledAttached = handledAttached && DDS_WaitSet_attach_condition(self->waitset, condition) == DDS_RETCODE_OK;
        }
        if (!handledAttached) {
            logError("attach condition handler to wait-set");
            break;
        }
        // Must precede the launch: run tests the flag before its first wait and would leave at
        // once if it were still false.
        self->running.store(true);
        try {
            self->thread = std::thread(run, self);
        } catch (const std::exception &) {
            self->running.store(false);
            logError("start administration dispatcher thread");
            break;
        }
        ok = true;
    } while (false);
    // Stop doubles as the rollback: it tests each field for null, so it copes with a start that
    // ended at any stage.
    if (!ok) {
        VOZUVIRemoteConfigServer_stop(self);
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVILog_local(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_ss, "remote administration enabled on domain=",
                    std::to_string(service->administration.domainId).c_str());
    return DDS_BOOLEAN_TRUE;
}

// Ends the thread first and then removes entities, dependents before what they depend on. It may
// be called repeatedly or on a server that never started, and it keeps the attached conditions for
// the next start. It must not be called from the dispatcher thread, for instance in a condition
// handler, because a thread cannot join itself.
DDS_Boolean VOZUVIRemoteConfigServer_stop(VOZUVIRemoteConfigServer *self)
{
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    self->running.store(false);
    if (self->stopCondition != nullptr) {
        // The guard condition stays triggered, so the wake-up is not lost if the dispatcher is
        // busy at this moment; its next wait returns immediately. The flag has already been
        // cleared, so the thread then leaves.
        DDS_GuardCondition_set_trigger_value(self->stopCondition, DDS_BOOLEAN_TRUE);
    }
    if (self->thread.joinable()) {
        self->thread.join();
    }
    // From here on the dispatcher is gone, so the wait-set and its conditions can be deleted
    // without a wait in progress. The wait-set goes first because the conditions are still
    // attached to it.
    if (self->waitset != nullptr) {
        DDS_WaitSet_delete(self->waitset);
        self->waitset = nullptr;
    }
    if (self->stopCondition != nullptr) {
        DDS_GuardCondition_delete(self->stopCondition);
        self->stopCondition = nullptr;
    }
    if (self->requestsCondition != nullptr) {
        // The condition belongs to the replier's reader, so it is deleted while the replier still
        // exists. A non-null condition implies a non-null replier, since start creates them in
        // that order.
        DDS_DataReader_delete_readcondition(QEL_Veltrox_Replier_get_request_datareader(self->replier),
                                            self->requestsCondition);
        self->requestsCondition = nullptr;
    }
    if (self->replier != nullptr) {
        QEL_Veltrox_Replier_delete(self->replier);
        self->replier = nullptr;
    }
    if (self->participant != nullptr && !self->sharedParticipantName.empty()) {
        // A shared participant keeps everything the server did not make: the server deletes its
        // own entities and releases the participant by name.
        deleteOwnEntities(self);
        // The factory gets the name rather than the pointer, as the participant may have other
        // holders who go on using it.
        if (!VOZUVIServiceParticipantFactory_deleteParticipant(&self->service->participantFactory,
                                                               self->sharedParticipantName.c_str())) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DESTRUCTION_FAILURE_s, "participant");
        }
    } else if (self->participant != nullptr) {
        // A dedicated participant has no other users, so everything in it is removed in one call,
        // including publisher, subscriber, topic and filter. DDS refuses to delete a participant
        // that still contains entities.
        DDS_DomainParticipant_delete_contained_entities(self->participant);
        DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), self->participant);
    }
    // The remaining pointers now refer to deleted entities. Clearing them lets a second stop pass
    // through harmlessly and a new start begin from nothing.
    self->participant = nullptr;
    self->sharedParticipantName.clear();
    self->publisher = nullptr;
    self->subscriber = nullptr;
    self->requestTopic = nullptr;
    self->requestFilter = nullptr;
    return DDS_BOOLEAN_TRUE;
}

void VOZUVIRemoteConfigServer_delete(VOZUVIRemoteConfigServer *self)
{
    if (self == nullptr) {
        return;
    }
    // Stopping comes first so that the dispatcher has ended before the access control it reads is
    // finalized and the object freed. The service itself is left alone.
    VOZUVIRemoteConfigServer_stop(self);
    QEL_Veltrox_AccessControl_finalize(&self->accessControl);
    delete self;
}

// Registers a condition whose handler is to run on the dispatcher thread. The caller keeps
// ownership and must keep the condition alive while it is registered, as only its pointer is
// stored and there is no call here to remove it.
DDS_Boolean VOZUVIRemoteConfigServer_attachCondition(VOZUVIRemoteConfigServer *self, DDS_Condition *condition)
{
    DDS_ConditionHandler handler = DDS_ConditionHandler_INITIALIZER;
    // A condition without a handler is rejected, because the dispatcher could only wake for it and
    // would have nothing to run that resets its trigger.
    if (self == nullptr || condition == nullptr || DDS_Condition_get_handler(condition, &handler) != DDS_RETCODE_OK ||
        handler.on_condition_triggered == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "condition");
        return DDS_BOOLEAN_FALSE;
    }
    // Start is the only place that attaches these conditions to the wait-set, and the dispatcher
    // walks the list without a lock, so a later addition would be both unnoticed and a data race.
    if (self->running.load()) {
        logError("attach a condition while the administration server runs");
        return DDS_BOOLEAN_FALSE;
    }
    // Registering the same condition twice succeeds but stores it once, so its handler is not
    // considered twice in a single pass.
    if (std::find(self->handledConditions.begin(), self->handledConditions.end(), condition) ==
        self->handledConditions.end()) {
        self->handledConditions.push_back(condition);
    }
    return DDS_BOOLEAN_TRUE;
}

// Gives the replier only while the server runs; the pointer becomes invalid at the next stop. Null
// also comes back from a running server that takes no requests.
QEL_RoutingServiceAdminReplier *VOZUVIRemoteConfigServer_getReplier(VOZUVIRemoteConfigServer *self)
{
    return self != nullptr && self->running.load() ? reinterpret_cast<QEL_RoutingServiceAdminReplier *>(self->replier)
                                                   : nullptr;
}

DDS_DomainParticipant *VOZUVIRemoteConfigServer_getParticipant(VOZUVIRemoteConfigServer *self)
{
    // The running check keeps callers from seeing a participant that start is still setting up.
    // The server goes on holding it, so the caller must not delete it or use it after stop.
    return self != nullptr && self->running.load() ? self->participant : nullptr;
}

}  // extern "C"
