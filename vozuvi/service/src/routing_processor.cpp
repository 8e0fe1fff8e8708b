// The built-in routing processor "qel.routingservice.RoutingProcessor": on data (and on each
// periodic action) it takes the samples of every input and writes them to every output.
//
// With the route's query proxy on (mode PROPAGATION), stream requests that arrive on an output are
// proxied to every input and the replies routed back to the output that asked. The requests are
// read from the output connection's service-request reader, whose samples are
// QEL_RoutingServiceStreamRequest records with DDS_SampleInfo infos. Stream requests (topic
// queries) do not exist on this platform: a connection without a service-request reader is taken
// as "nothing to proxy", without an error, and such a route routes data like any other.
#include <cstring>

#include "vesk/dds/infrastructure.h"

#include "vesk/core/heap.h"
#include "vozuvi/common/log.h"
#include "vozuvi/config/cfg_file_routes.h"
#include "vozuvi/service/processor.h"
#include "vozuvi/service/route_api.h"
#include "vozuvi/service/topic_route.h"

#include "stream_query_routing_table.h"


namespace {

#define RP_ERROR(tmpl, ...) VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, tmpl, ##__VA_ARGS__)

// The middleware's built-in topic carrying service requests.
const char *const kServiceRequestTopicName = "DCPSServiceRequest";
// Service id of topic queries among service requests.
constexpr DDS_Long kTopicQueryServiceRequestId = 1;
const QELLogMessageTemplate kIgnoredRequest_d = {0x021C0341, "ignored stream request with service id=%d\n"};
const QELLogMessageTemplate kNoReplyRecord = {0x021C0342, "no stream request recorded for a reply; sample dropped"};

// Per enabled output: the service-request reader of its connection, or null.
typedef struct VOZUVIRoutingProcessorOutputInfo {
    // Looked up once, when the output is enabled; it stays null when the connection offers no
    // lookup of built-in readers. The processor frees the record around it but leaves the reader
    // itself to the connection.
    QEL_RoutingServiceStreamReaderExt *serviceRequestReader;
} VOZUVIRoutingProcessorOutputInfo;

// One processor per route. createProcessor hands out the address of the embedded table and
// deleteProcessor gets back to the whole object through table.user_object, so that pointer must
// keep naming this structure. The flags are set at creation and do not change afterwards.
typedef struct VOZUVIRoutingProcessor {
    QEL_RoutingServiceProcessor table;
    QEL_RoutingServiceRouteImpl *route;
    // Holds two kinds of records: a request record for a request received on an output, found by
    // output and instance handle, and a proxy record for each request created on an input on its
    // behalf. Replies are matched through the proxy records.
    VOZUVIStreamQueryRoutingTable routingTable;
    // True only with the query proxy enabled and its mode PROPAGATION. When false, no output info
    // and no record is made, and whole loans are written to the outputs in one call each.
    DDS_Boolean proxy;
    DDS_Boolean publishWithOriginalInfo;
    DDS_Boolean publishWithOriginalTimestamp;
} VOZUVIRoutingProcessor;

// Used on related_source_guid, where all zeros mean that the sample answers no request. Exactly 16
// bytes are read, so the pointer must name a full GUID.
bool isZero(const DDS_Octet *guid)
{
    for (int i = 0; i < 16; ++i) {
        if (guid[i] != 0) {
            return false;
        }
    }
    return true;
}

// Takes everything the input has and writes it to every output, in output order. A failing
// output does not keep the others from getting the samples; the loan always goes back.
bool routeToMatchingOutputs(VOZUVIRoutingProcessor *self, QEL_RoutingServiceInputImpl *input,
                            QEL_RoutingServiceEnvironment *env)
{
    QEL_RoutingServiceLoanedSamples loan = {nullptr, nullptr, 0};
    if (!QEL_RoutingServiceInput_take(input, &loan)) {
        // Logged by the route API; the event ends without error.
        return true;
    }
    bool ok = true;
    DDS_Long outputs = QEL_RoutingServiceRoute_get_output_count(self->route);
    // Without the proxy there are no replies to single out, so each output gets the whole loan in
    // one write. For 5 samples and 2 outputs this makes 2 writes, against 10 sample writes in the
    // branch below when none of the 5 is a reply.
    if (loan.length > 0 && !self->proxy) {
        for (DDS_Long i = 0; i < outputs; ++i) {
            QEL_RoutingServiceOutputImpl *output = self->route->outputs[i];
            if (!QEL_RoutingServiceOutput_write(output, loan.sample_array, loan.info_array, loan.length)) {
                RP_ERROR(&QEL_LOG_ANY_FAILURE_s, "write samples to output");
                ok = false;
            }
        }
    } else if (loan.length > 0) {
        // With the proxy on, one loan can mix replies and ordinary data, which go to different
        // outputs, so each sample is looked at by itself. The info array may be null; then every
        // sample counts as ordinary data.
        for (DDS_Long s = 0; s < loan.length; ++s) {
            const auto *info =
                    loan.info_array != nullptr ? static_cast<const DDS_SampleInfo *>(loan.info_array[s]) : nullptr;
            // The related GUID tells whether the sample is a reply, but the lookup goes by the
            // input and the topic query GUID, which have to match the input and request GUID that
            // proxyToInput recorded.
            if (info != nullptr && !isZero(info->related_source_guid.value)) {
                // A reply: only to the output whose request it answers.
                VOZUVIStreamQueryRoutingTableProxyRecord *record = VOZUVIStreamQueryRoutingTable_lookUpProxyRecordByInputInfo(
                        &self->routingTable, input, info->topic_query_guid.value);
                // A reply may come in after its request was disposed or its output disabled, when
                // the record is gone. It is dropped rather than sent to every output, and ok stays
                // true, so the event reports no error for it.
                if (record == nullptr) {
                    VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &kNoReplyRecord);
                    continue;
                }
                DDS_WriteParams_t params;
                DDS_WriteParams_initialize(&params);
                // Both GUIDs are carried over from the input's sample, which lets the asking side
                // match the reply to its request. DDS_WriteParams_from_sample_info runs after
                // them, so whatever it sets takes precedence.
                params.source_guid = info->source_guid;
                params.related_source_guid = info->related_source_guid;
                if (self->publishWithOriginalInfo) {
                    DDS_WriteParams_from_sample_info(&params, info);
                }
                if (!QEL_RoutingServiceOutput_write_w_params(record->output, &loan.sample_array[s], &loan.info_array[s], 1,
                                                             &params)) {
                    ok = false;
                }
                continue;
            }
            for (DDS_Long i = 0; i < outputs; ++i) {
                if (!QEL_RoutingServiceOutput_write_sample(self->route->outputs[i], loan.sample_array[s],
                                                           loan.info_array != nullptr ? loan.info_array[s] : nullptr)) {
                    ok = false;
                }
            }
        }
    }
    // Reached on every path after a successful take, also for an empty loan; the continue
    // statements above leave only the current sample. An early return before this line would keep
    // the input's samples on loan.
    if (!QEL_RoutingServiceInput_return_loan(input, &loan)) {
        RP_ERROR(&QEL_LOG_ANY_FAILURE_s, "return_loan");
        ok = false;
    }
    if (!ok) {
        QEL_RoutingServiceEnvironment_set_error(env, "route data processing error");
    }
    return ok;
}

// Null covers two cases that the caller treats alike: an output without an info record, and one
// whose connection has no service-request reader.
QEL_RoutingServiceStreamReaderExt *serviceRequestReader(QEL_RoutingServiceOutputImpl *output)
{
    auto *info = static_cast<VOZUVIRoutingProcessorOutputInfo *>(QEL_RoutingServiceOutput_get_user_data(output));
    return info != nullptr ? info->serviceRequestReader : nullptr;
}

// An input whose enabling is requested but not finished counts as enabled here, while the data
// path in onRouteEvent asks for the active flag alone. An input without a stream reader is passed
// over.
bool inputEnabled(QEL_RoutingServiceInputImpl *input)
{
    return input->portInfo != nullptr &&
           (VOZUVITopicRoute_readVariable(&input->portInfo->active) ||
            VOZUVITopicRoute_readVariable(&input->portInfo->enable_requested)) &&
           QEL_RoutingServiceInput_get_stream_reader(input) != nullptr;
}

// Creates the stream request on an input on behalf of a received one and records it.
bool proxyToInput(VOZUVIRoutingProcessor *self, QEL_RoutingServiceInputImpl *input, QEL_RoutingServiceOutputImpl *output,
                  const QEL_RoutingServiceStreamRequest *request, const DDS_SampleInfo *info,
                  DDS_UnsignedLongLong instanceHandle)
{
    // The copy keeps the loaned sample unchanged. After the create call, copy.request_guid names
    // the request on the input and is stored as requestGuid, while the GUID of the request as it
    // was received is kept in instanceGuid.
    QEL_RoutingServiceStreamRequest copy = *request;
    if (QEL_RoutingServiceInput_create_stream_request(input, &copy, info) == nullptr) {
        RP_ERROR(&QEL_LOG_CREATION_FAILURE_s, "stream request from input");
        return false;
    }
    // The record ties both ends together: output and instance handle lead back to the received
    // request, input and request GUID to the created one. Without it replies would be dropped as
    // unknown and the proxied request could not be found for deletion.
    VOZUVIStreamQueryRoutingTableProxyRecord values{};
    values.serviceId = request->service_id;
    values.instanceHandle = instanceHandle;
    std::memcpy(values.requestGuid, copy.request_guid, sizeof(values.requestGuid));
    values.input = input;
    std::memcpy(values.instanceGuid, request->request_guid, sizeof(values.instanceGuid));
    std::memcpy(values.sampleGuid, info->source_guid.value, sizeof(values.sampleGuid));
    values.output = output;
    if (VOZUVIStreamQueryRoutingTable_addProxyRecord(&self->routingTable, &values) == nullptr) {
        RP_ERROR(&QEL_LOG_ADD_FAILURE_s, "record to stream query routing table");
        return false;
    }
    return true;
}

// Rebuilds from the record what names the proxied request, its service id and GUID. The record
// stays in the table; callers remove it afterwards and not before, because it is read here.
void deleteProxied(VOZUVIStreamQueryRoutingTableProxyRecord *record)
{
    QEL_RoutingServiceStreamRequest request{};
    request.service_id = record->serviceId;
    DDS_GUID_t guid;
    std::memcpy(guid.value, record->requestGuid, sizeof(guid.value));
    QEL_RoutingServiceInput_delete_stream_request(record->input, &request, &guid);
}

// Removes the records (and the proxied requests) of one request received on an output.
bool forgetRequest(VOZUVIRoutingProcessor *self, QEL_RoutingServiceOutputImpl *output, DDS_UnsignedLongLong instanceHandle)
{
    // False means that there is no request record, and then nothing is touched. This function
    // therefore reaches proxy records only while their request record is in the table.
    VOZUVIStreamQueryRoutingTableRequestRecord *request =
            VOZUVIStreamQueryRoutingTable_lookUpRequestRecord(&self->routingTable, output, instanceHandle);
    if (request == nullptr) {
        return false;
    }
    REDASkiplistNode *node;
    // Each pass looks the key up afresh because the removal at its end takes the found node out of
    // the list. One record goes per pass, so the loop ends when the key has none left; the request
    // record follows after that.
    while ((node = VOZUVIStreamQueryRoutingTable_startIteratorForKey(&self->routingTable, output, instanceHandle)) != nullptr) {
        auto *record = static_cast<VOZUVIStreamQueryRoutingTableProxyRecord *>(REDASkiplistNode_getUserData(node));
        deleteProxied(record);
        VOZUVIStreamQueryRoutingTable_removeProxyRecord(&self->routingTable, record);
    }
    VOZUVIStreamQueryRoutingTable_removeRequestRecord(&self->routingTable, request);
    return true;
}

// Reads the request's service-request instance and proxies it to every enabled input (or to
// `onlyInput`), or forgets it when it was disposed.
bool onOutputStreamRequestReceived(VOZUVIRoutingProcessor *self, QEL_RoutingServiceOutputImpl *output,
                                   const QEL_RoutingServiceOutputStreamRequestStatus *status,
                                   QEL_RoutingServiceInputImpl *onlyInput = nullptr)
{
    if (!self->proxy || output == nullptr || status == nullptr) {
        return true;
    }
    // Requests with another service id, for instance 2, are logged at debug level and count as
    // success, so they put no error on the route.
    if (status->service_id != kTopicQueryServiceRequestId) {
        VOZUVILog_debug(VOZUVI_SUBMODULE_SERVICE, &kIgnoredRequest_d, (int)status->service_id);
        return true;
    }
    QEL_RoutingServiceStreamReaderExt *reader = serviceRequestReader(output);
    if (reader == nullptr || reader->read_with_selector == nullptr || reader->return_loan == nullptr) {
        return true; // no service requests on this connection: nothing to proxy
    }
    QEL_RoutingServiceSelectorState selector{};
    // All mask bits are set so that instances no longer alive are returned too, which is how a
    // disposal is noticed below. The selection is then narrowed to the one instance named by the
    // status.
    selector.sample_state_mask = 0xFFFFFFFFu;
    selector.view_state_mask = 0xFFFFFFFFu;
    selector.instance_state_mask = 0xFFFFFFFFu;
    selector.instance_selection = QEL_ROUTING_SERVICE_SELECTOR_SPECIFIC_INSTANCE;
    // The handle fills the first bytes of the key hash in native byte order and the others stay
    // zero from selector{}, while the length is given as the full 16.
    std::memcpy(selector.instance_handle.key_hash, &status->instance_handle, sizeof(status->instance_handle));
    selector.instance_handle.key_hash_length = 16;
    selector.instance_handle.is_valid = 1;
    selector.max_sample_count = -1;
    QEL_RoutingServiceSample *samples = nullptr;
    QEL_RoutingServiceSampleInfo *infos = nullptr;
    int count = 0;
    QEL_RoutingServiceEnvironment env;
    std::memset(&env, 0, sizeof(env));
    reader->read_with_selector(reader->user_object, &samples, &infos, &count, &selector, &env);
    if (env.error_kind != QEL_ROUTING_SERVICE_ENVIRONMENT_NO_ERROR) {
        RP_ERROR(&QEL_LOG_ANY_FAILURE_s, "read service request instance");
        // Whatever the failed read handed out goes back: nothing stays loaned to a failed read.
        if (samples != nullptr || infos != nullptr || count > 0) {
            std::memset(&env, 0, sizeof(env));
            reader->return_loan(reader->user_object, samples, infos, count, &env);
        }
        return false;
    }
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        const auto *request = static_cast<const QEL_RoutingServiceStreamRequest *>(samples[i]);
        const auto *info = infos != nullptr ? static_cast<const DDS_SampleInfo *>(infos[i]) : nullptr;
        if (request == nullptr || info == nullptr) {
            continue;
        }
        // The state comes from the sample info and not from the status. A disposal for which no
        // record is left is logged but does not fail the call.
        if (info->instance_state != DDS_ALIVE_INSTANCE_STATE) {
            if (!forgetRequest(self, output, status->instance_handle)) {
                RP_ERROR(&QEL_LOG_ANY_FAILURE_s, "no record found for disposed stream query");
            }
            continue;
        }
        // The request record must exist before anything is proxied, as forgetRequest finds the
        // proxy records through it. When an input is enabled later, the same request passes here
        // again with its record already in the table.
        if (VOZUVIStreamQueryRoutingTable_assertRequestRecord(&self->routingTable, request->service_id,
                                                              status->instance_handle, output) == nullptr) {
            RP_ERROR(&QEL_LOG_ADD_FAILURE_s, "record to stream query routing table");
            ok = false;
            continue;
        }
        for (DDS_Long in = 0; in < self->route->inputCount; ++in) {
            QEL_RoutingServiceInputImpl *input = self->route->inputs[in];
            if ((onlyInput == nullptr || input == onlyInput) && inputEnabled(input) && !proxyToInput(self, input, output, request, info, status->instance_handle)) {
                RP_ERROR(&QEL_LOG_ANY_FAILURE_s, "proxy received stream query");
                ok = false;
            }
        }
    }
    std::memset(&env, 0, sizeof(env));
    // Samples and infos are on loan until here. The request and info pointers used in the loop
    // must not be kept past this call, which is why proxyToInput copies the GUIDs into its record.
    reader->return_loan(reader->user_object, samples, infos, count, &env);
    if (env.error_kind != QEL_ROUTING_SERVICE_ENVIRONMENT_NO_ERROR) {
        RP_ERROR(&QEL_LOG_ANY_FAILURE_s, "ServiceRequest Stream Reader return loan error");
        ok = false;
    }
    return ok;
}

void onRouteEvent(void *userObject, QEL_RoutingServiceRouteEventImpl *event, QEL_RoutingServiceEnvironment *env)
{
    auto *self = static_cast<VOZUVIRoutingProcessor *>(userObject);
    switch (QEL_RoutingServiceRouteEvent_get_kind(event)) {
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_DATA_ON_INPUTS:
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_PERIODIC_ACTION: {
        bool ok = true;
        DDS_Long inputs = QEL_RoutingServiceRoute_get_input_count(self->route);
        for (DDS_Long i = 0; i < inputs; ++i) {
            QEL_RoutingServiceInputImpl *input = self->route->inputs[i];
            // Both event kinds go through every active input, since the event is not asked which
            // one has data. An input that is still being enabled is skipped until its active flag
            // is set.
            if (input->reader == nullptr || input->portInfo == nullptr || !VOZUVITopicRoute_readVariable(&input->portInfo->active)) {
                continue;
            }
            if (!routeToMatchingOutputs(self, input, env)) {
                ok = false;
            }
        }
        if (!ok) {
            RP_ERROR(&QEL_LOG_ANY_FAILURE_s, "route data");
        }
        break;
    }
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_ENABLED: {
        if (!self->proxy || REDASkiplist_getNodeCount(self->routingTable.requests) == 0) {
            break;
        }
        // Pending requests are proxied to the new input from their service-request instances.
        auto *input = static_cast<QEL_RoutingServiceInputImpl *>(QEL_RoutingServiceRouteEvent_get_affected_entity(event));
        bool ok = true;
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(self->routingTable.requests); n != nullptr;
             n = REDASkiplistNode_getNext(n)) {
            auto *request = static_cast<VOZUVIStreamQueryRoutingTableRequestRecord *>(REDASkiplistNode_getUserData(n));
            // The table does not keep the request itself, so a status is made up from the record
            // and the regular handler reads the instance again, limited to the new input. The
            // handler takes the instance state from the samples, so the value set here decides
            // nothing.
            QEL_RoutingServiceOutputStreamRequestStatus status{};
            status.service_id = request->serviceId;
            status.instance_handle = request->instanceHandle;
            status.instance_state = 1;
            // The call stands left of && so that it runs for a pending request even after an
            // earlier one failed.
            ok = onOutputStreamRequestReceived(self, request->output, &status, input) && ok;
        }
        if (!ok) {
            RP_ERROR(&QEL_LOG_ANY_FAILURE_s, "process input enabled");
            QEL_RoutingServiceEnvironment_set_error(env, "input enabled processing error");
        }
        break;
    }
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_ENABLED: {
        if (!self->proxy) {
            break;
        }
        auto *output = static_cast<QEL_RoutingServiceOutputImpl *>(QEL_RoutingServiceRouteEvent_get_affected_entity(event));
        QEL_RoutingServiceConnectionExt *connection = QEL_RoutingServiceOutput_get_connection(output);
        VOZUVIRoutingProcessorOutputInfo *info = nullptr;
        if (!QELOsapiHeap_allocateStructure(&info, struct VOZUVIRoutingProcessorOutputInfo)) {
            RP_ERROR(&QEL_LOG_ANY_FAILURE_s, "process output enabled");
            QEL_RoutingServiceEnvironment_set_error(env, "output enabled processing error");
            break;
        }
        if (connection != nullptr && connection->lookup_builtin_stream_reader != nullptr) {
            QEL_RoutingServiceEnvironment lookupEnv;
            std::memset(&lookupEnv, 0, sizeof(lookupEnv));
            // The lookup has an environment of its own that is not examined: a connection that
            // cannot supply the reader leaves the field null and the event without an error.
            info->serviceRequestReader =
                    connection->lookup_builtin_stream_reader(connection->user_object, kServiceRequestTopicName, &lookupEnv);
        }
        // The output's user data slot holds the record from here on. It is freed when the output
        // is disabled, or by deleteProcessor if that comes first.
        QEL_RoutingServiceOutput_set_user_data(output, info);
        break;
    }
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_DISABLED: {
        if (!self->proxy) {
            break;
        }
        auto *input = static_cast<QEL_RoutingServiceInputImpl *>(QEL_RoutingServiceRouteEvent_get_affected_entity(event));
        // With everything but the input zero, this key sorts no later than the input's real
        // records, so the search lands on the first of them; the list has to be ordered by input
        // first. Each pass removes that record and searches again until it meets another input's
        // record or none.
        VOZUVIStreamQueryRoutingTableProxyRecord key{};
        key.input = input;
        REDASkiplistNode *node;
        while ((node = REDASkiplist_findFirstNotLess(self->routingTable.proxiesByInputInfo, &key)) != nullptr) {
            auto *record = static_cast<VOZUVIStreamQueryRoutingTableProxyRecord *>(REDASkiplistNode_getUserData(node));
            if (record->input != input) {
                break;
            }
            deleteProxied(record);
            VOZUVIStreamQueryRoutingTable_removeProxyRecord(&self->routingTable, record);
        }
        break;
    }
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_DISABLED: {
        auto *output = static_cast<QEL_RoutingServiceOutputImpl *>(QEL_RoutingServiceRouteEvent_get_affected_entity(event));
        if (self->proxy) {
            // Every request of this output, with what was proxied for it.
            VOZUVIStreamQueryRoutingTableRequestRecord key{0, 0, output};
            REDASkiplistNode *node;
            // The same search by output: zero id and handle lead to the output's first request.
            // The handle is passed on by value, so it outlives the record that forgetRequest
            // removes.
            while ((node = REDASkiplist_findFirstNotLess(self->routingTable.requests, &key)) != nullptr) {
                auto *request =
                        static_cast<VOZUVIStreamQueryRoutingTableRequestRecord *>(REDASkiplistNode_getUserData(node));
                if (request->output != output) {
                    break;
                }
                forgetRequest(self, output, request->instanceHandle);
            }
        }
        void *info = QEL_RoutingServiceOutput_get_user_data(output);
        if (info != nullptr) {
            QELOsapiHeap_freeStructure(info);
            // Cleared after the free, so that deleteProcessor does not free the same record again.
            QEL_RoutingServiceOutput_set_user_data(output, nullptr);
        }
        break;
    }
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_STREAM_REQUEST:
        if (!onOutputStreamRequestReceived(
                    self, static_cast<QEL_RoutingServiceOutputImpl *>(QEL_RoutingServiceRouteEvent_get_affected_entity(event)),
                    static_cast<const QEL_RoutingServiceOutputStreamRequestStatus *>(
                            QEL_RoutingServiceRouteEvent_get_event_data(event)))) {
            QEL_RoutingServiceEnvironment_set_error(env, "output stream request processing error");
        }
        break;
    default:
        break;
    }
}

QEL_RoutingServiceProcessor *createProcessor(void *, QEL_RoutingServiceRouteImpl *route,
                                             const QEL_RoutingServiceProperties *, QEL_RoutingServiceEnvironment *env)
{
    if (route == nullptr) {
        QEL_RoutingServiceEnvironment_set_error(env, "initialize routing processor error");
        return nullptr;
    }
    VOZUVIRoutingProcessor *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVIRoutingProcessor)) {
        QEL_RoutingServiceEnvironment_set_error(env, "Memory allocation error");
        return nullptr;
    }
    self->table.on_route_event = onRouteEvent;
    self->table.update = nullptr;
    self->table.user_object = self;
    self->route = route;
    if (!VOZUVIStreamQueryRoutingTable_initialize(&self->routingTable)) {
        QEL_RoutingServiceEnvironment_set_error(env, "Error initializing Stream Query routing table");
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    const VOZUVITopicRoute *topicRoute = route->topicRoute;
    if (topicRoute != nullptr && topicRoute->configuration != nullptr) {
        const VOZUVICfgFileAbstractRoute *cfg = &topicRoute->configuration->parent;
        // Both settings are needed: a proxy enabled in another mode leaves this false, and the
        // route then carries data without looking at stream requests.
        self->proxy = cfg->queryProxyEnabled && cfg->queryProxyMode == VOZUVI_XML_QUERY_PROXY_MODE_PROPAGATION
                              ? DDS_BOOLEAN_TRUE
                              : DDS_BOOLEAN_FALSE;
        self->publishWithOriginalInfo = cfg->publishWithOriginalInfo;
        self->publishWithOriginalTimestamp = cfg->publishWithOriginalTimestamp;
    }
    return &self->table;
}

void deleteProcessor(void *, QEL_RoutingServiceProcessor *processor, QEL_RoutingServiceRouteImpl *,
                     QEL_RoutingServiceEnvironment *)
{
    if (processor == nullptr) {
        return;
    }
    auto *self = static_cast<VOZUVIRoutingProcessor *>(processor->user_object);
    // Output infos of outputs still enabled at deletion.
    if (self->route != nullptr) {
        for (DDS_Long i = 0; i < self->route->outputCount; ++i) {
            QEL_RoutingServiceOutputImpl *output = self->route->outputs[i];
            if (output->userData != nullptr) {
                QELOsapiHeap_freeStructure(output->userData);
                output->userData = nullptr;
            }
        }
    }
    // The table lies inside the processor, so it is finalized before the structure is freed.
    VOZUVIStreamQueryRoutingTable_finalize(&self->routingTable);
    QELOsapiHeap_freeStructure(self);
}

void deletePlugin(QEL_RoutingServiceProcessorPlugin *plugin, QEL_RoutingServiceEnvironment *)
{
    QELOsapiHeap_freeStructure(plugin);
}

}  // namespace

extern "C" {

// Create function of the built-in plug-in, registered by the service in createBuiltinPlugins. It
// returns null with an error in env when memory runs out; otherwise the object is given back
// through its delete_plugin slot, which frees it.
void *VOZUVIRoutingProcessorPlugin_new(const QEL_RoutingServiceProperties *, QEL_RoutingServiceEnvironment *env)
{
    QEL_RoutingServiceProcessorPlugin *plugin = nullptr;
    if (!QELOsapiHeap_allocateStructure(&plugin, struct QEL_RoutingServiceProcessorPlugin)) {
        QEL_RoutingServiceEnvironment_set_error(env, "Memory allocation error");
        return nullptr;
    }
    plugin->init_number = QEL_ROUTING_SERVICE_PROCESSOR_PLUGIN_INIT_NUMBER;
    plugin->built_with_version = {QEL_ROUTING_SERVICE_INTERFACE_VERSION_MAJOR, QEL_ROUTING_SERVICE_INTERFACE_VERSION_MINOR,
                                  QEL_ROUTING_SERVICE_INTERFACE_VERSION_RELEASE,
                                  QEL_ROUTING_SERVICE_INTERFACE_VERSION_REVISION};
    plugin->plugin_version = plugin->built_with_version;
    plugin->delete_plugin = deletePlugin;
    plugin->create_processor = createProcessor;
    plugin->delete_processor = deleteProcessor;
    plugin->user_object = plugin;
    return plugin;
}

}  // extern "C"
