// The client side of remote administration: states and samples in bodies, the reply's octet body
// buffer, the ready-made requester and the requester's and replier's operations.
#include "vozuvi/remoteConfig/admin_client.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "ServiceAdminSupport.h"
#include "ServiceCommonPlugin.h"
#include "vesk/core/log_templates.h"
#include "vesk/rr/request_reply.h"
#include "vesk/xml/qos.h"
#include "vozuvi/common/log.h"
#include "vozuvi/remoteConfig/admin_support.h"
#include "vozuvi/remoteConfig/remote_config_server.h"
#include "vozuvi/service/service.h"

namespace {

// The index of a name is its QEL_Service_EntityStateKind value: stateFromStringBody casts the
// index straight to the enum. The order must therefore follow the enum, and a new state has to be
// added at the matching position. "PAUSED", for instance, sits at index 6 and is returned as kind
// 6.
const char *const STATE_NAMES[] = {"INVALID", "ENABLED", "DISABLED", "STARTED", "STOPPED", "RUNNING", "PAUSED"};
// Doubles as the upper bound for kinds read from an octet body: with seven names, kinds 0 to 6 are
// accepted and 7 is refused.
constexpr int STATE_COUNT = sizeof STATE_NAMES / sizeof STATE_NAMES[0];
// One number sizes the reader's queue, the writer's queue and both ends of the writer's send
// window, so that the window and the queue behind it fill up together.
constexpr DDS_Long REQUESTER_QUEUE = 32;

// The template joins the two strings, which is why callers end the operation with a space or a
// colon and a space. Helpers log their own step first and their callers' context second, so one
// failed call can leave several lines.
void fail(const char *operation, const char *what)
{
    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_ss, operation, what);
}

// The public requester and replier types are the generic ones under another name: no wrapper
// object exists, and create_requester_w_params casts the other way. The casts hold only while the
// handles come from the generic request-reply layer.
QEL_Veltrox_Requester *rr(QEL_RoutingServiceAdminRequester *self) { return reinterpret_cast<QEL_Veltrox_Requester *>(self); }
QEL_Veltrox_Replier *rr(QEL_RoutingServiceAdminReplier *self) { return reinterpret_cast<QEL_Veltrox_Replier *>(self); }

// Matches the whole text without regard to case, so "paused" gives kind 6 but "paused " with a
// trailing blank matches nothing. Null and unknown text log two errors and give
// QEL_Service_INVALID. The text "INVALID" is itself a match at index 0 and logs nothing.
QEL_Service_EntityStateKind stateFromStringBody(const char *text, const char *where)
{
    if (text != nullptr) {
        for (int i = 0; i < STATE_COUNT; ++i) {
            if (strcasecmp(text, STATE_NAMES[i]) == 0) {
                return static_cast<QEL_Service_EntityStateKind>(i);
            }
        }
    }
    fail("QEL_RoutingServiceAdminSupport_getStateFromStringBody: get ", "state from string body");
    fail("get ", where);
    return QEL_Service_INVALID;
}

// Deserializes a CDR-encoded entity state and returns its kind, or logs and returns
// QEL_Service_INVALID. A body without a buffer, bytes that do not deserialize and a kind outside
// the table all end the same way.
QEL_Service_EntityStateKind stateFromOctetBody(const DDS_OctetSeq &body, const char *where)
{
    QEL_Service_EntityState state;
    QEL_Service_EntityState_initialize(&state);
    const DDS_Octet *bytes = DDS_OctetSeq_get_contiguous_buffer(&body);
    const bool ok = bytes != nullptr &&
                    QEL_Service_EntityStatePlugin_deserialize_from_cdr_buffer(
                        &state, reinterpret_cast<const char *>(bytes),
                        static_cast<DDS_UnsignedLong>(DDS_OctetSeq_get_length(&body)));
    // Read before the sample is finalized, and judged afterwards, so that a single finalize serves
    // both success and failure.
    QEL_Service_EntityStateKind kind = state.state;
    QEL_Service_EntityState_finalize(&state);
    // The bytes may carry a number that is no state. Checking both ends keeps every other return
    // value inside STATE_NAMES; -1 and 7 are both refused.
    if (!ok || static_cast<int>(kind) < 0 || static_cast<int>(kind) >= STATE_COUNT) {
        fail("QEL_RoutingServiceAdminSupport_getStateFromOctetBody: deserialize ", "state from octet body");
        fail("deserialize ", where);
        return QEL_Service_INVALID;
    }
    return kind;
}

// Replaces whatever the octet body held with the CDR form of one state, in two passes: the first
// measures, the second writes. The body is enlarged in between if needed, unlike in
// serializeSample, where the caller must provide the room beforehand.
bool setStateInOctetBody(DDS_OctetSeq *body, QEL_Service_EntityStateKind kind, const char *where)
{
    QEL_Service_EntityState state;
    QEL_Service_EntityState_initialize(&state);
    state.state = kind;
    DDS_UnsignedLong length = 0;
    bool ok = false;
    // With a null buffer the plugin writes nothing and puts the needed size into length.
    if (!QEL_Service_EntityStatePlugin_serialize_to_cdr_buffer_ex(nullptr, &length, &state,
                                                                  DDS_AUTO_DATA_REPRESENTATION)) {
        fail("QEL_RoutingServiceAdminSupport_setStateInOctetBody: get ", "CDR buffer size for state");
    } else if (!DDS_OctetSeq_ensure_length(body, static_cast<DDS_Long>(length), static_cast<DDS_Long>(length))) {
        // Sets the length and, where the maximum is too small, reallocates. A sequence that
        // borrows its buffer cannot be reallocated, so a loan that is too small ends here as a
        // failure.
        fail("QEL_RoutingServiceAdminSupport_setStateInOctetBody: create ", "CDR buffer for state");
    } else if (!QEL_Service_EntityStatePlugin_serialize_to_cdr_buffer_ex(
                   reinterpret_cast<char *>(DDS_OctetSeq_get_contiguous_buffer(body)), &length, &state,
                   DDS_AUTO_DATA_REPRESENTATION)) {
        fail("QEL_RoutingServiceAdminSupport_setStateInOctetBody: serialize ", "state in octet body");
    } else {
        // The writing pass also receives length by pointer, so the body's length is taken from it
        // again after the write.
        DDS_OctetSeq_set_length(body, static_cast<DDS_Long>(length));
        ok = true;
    }
    QEL_Service_EntityState_finalize(&state);
    if (!ok) {
        fail("serialize ", where);
    }
    return ok;
}

// Writes a sample of a caller-defined type into the octet body through the type's own serialize
// function, called once to measure and once to write. The body's maximum is a hard limit: a sample
// of 120 bytes fails on a body with maximum 100, even though its current length may be 0.
bool serializeSample(DDS_OctetSeq *body, const QEL_RoutingServiceTypePluginFunctions *functions, const void *sample)
{
    if (functions == nullptr || functions->serialize_to_cdr_buffer == nullptr || sample == nullptr) {
        fail("QEL_RoutingServiceDataPlugin_serializeSampleIntoOctetSequence: ", "bad parameter");
        return false;
    }
    DDS_UnsignedLong length = 0;
    if (!functions->serialize_to_cdr_buffer(nullptr, &length, sample)) {
        fail("QEL_RoutingServiceDataPlugin_serializeSampleIntoOctetSequence: ", "get size of CDR-serialized sample");
        return false;
    }
    // The body is not grown here: its buffer must already be large enough.
    if (static_cast<DDS_Long>(length) > DDS_OctetSeq_get_maximum(body) ||
        !DDS_OctetSeq_set_length(body, static_cast<DDS_Long>(length))) {
        fail("QEL_RoutingServiceDataPlugin_serializeSampleIntoOctetSequence: ", "DDS_OctetSeq_ensure_length");
        return false;
    }
    // The length was set from the measuring pass before this write, because a body fresh from
    // set_octet_body_contiguous_buffer has length 0 even though its buffer is large enough.
    return functions->serialize_to_cdr_buffer(reinterpret_cast<char *>(DDS_OctetSeq_get_contiguous_buffer(body)),
                                              &length, sample) != 0;
}

// Copies the first valid reply of a loan (and its info) and returns the loan.
DDS_ReturnCode_t copyOut(QEL_Veltrox_Requester *rq, void **replies, DDS_SampleInfoSeq *infos,
                         QEL_Service_Admin_CommandReply *reply, DDS_SampleInfo *info, bool *found)
{
    // The code reports copying alone: it stays OK when the loan held no valid reply. Callers must
    // look at found before they trust it.
    DDS_ReturnCode_t rc = DDS_RETCODE_OK;
    *found = false;
    for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(infos) && !*found; ++i) {
        const DDS_SampleInfo *taken = DDS_SampleInfoSeq_get_reference(infos, i);
        // DDS also delivers samples that carry only a state change of an instance and no data.
        // They have an info but nothing to copy, so they are passed over.
        if (!taken->valid_data || replies[i] == nullptr) {
            continue;
        }
        *found = true;
        // A deep copy is needed because the loaned reply must not be touched after return_loan
        // below. If it fails, found is already true, so the caller sees
        // DDS_RETCODE_OUT_OF_RESOURCES instead of "no data".
        if (!QEL_Service_Admin_CommandReply_copy(reply, static_cast<const QEL_Service_Admin_CommandReply *>(replies[i]))) {
            fail("copy ", "reply");
            rc = DDS_RETCODE_OUT_OF_RESOURCES;
        }
        // The info is optional, and it is filled even when copying the reply failed.
        if (info != nullptr) {
            *info = *taken;
        }
    }
    // Reached on every path, with or without a valid reply or a successful copy. An early return
    // above this line would keep the requester's samples on loan.
    QEL_Veltrox_Requester_return_loan(rq, replies, infos);
    return rc;
}

// Deletes a requester and the participant it lives in (found through its request writer).
bool deleteRequesterI(QEL_Veltrox_Requester *requester)
{
    // The participant has to be looked up first: the path to it leads through the request writer,
    // which goes away with the requester.
    DDS_DataWriter *writer = QEL_Veltrox_Requester_get_request_datawriter(requester);
    DDS_Publisher *publisher = writer != nullptr ? DDS_DataWriter_get_publisher(writer) : nullptr;
    DDS_DomainParticipant *participant = publisher != nullptr ? DDS_Publisher_get_participant(publisher) : nullptr;
    if (QEL_Veltrox_Requester_delete(requester) != DDS_RETCODE_OK) {
        fail("VOZUVIRemoteConfigClient_deleteRequester: delete ", "QEL_RoutingServiceAdminRequester");
        return false;
    }
    // Without a way to the participant there is nothing more to delete, and the call counts as a
    // success.
    if (participant == nullptr) {
        return true;
    }
    // DDS refuses to delete a participant that still contains entities, so these go first. This
    // covers whatever else was created in that participant, not just what the requester made.
    if (DDS_DomainParticipant_delete_contained_entities(participant) != DDS_RETCODE_OK) {
        fail("VOZUVIRemoteConfigClient_deleteRequester: delete ", "participant contained entities");
        return false;
    }
    if (DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant) !=
        DDS_RETCODE_OK) {
        fail("VOZUVIRemoteConfigClient_deleteRequester: delete ", "participant");
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// Picks the body that holds the state. A non-empty octet body is decoded as CDR, unless it begins
// with the resource scheme prefix: then it names a resource and the state is in the string body.
// For example, an octet body with that prefix and the string body "paused" give kind 6. An empty
// octet body also leads to the string body.
QEL_Service_EntityStateKind QEL_RoutingServiceAdminSupport_get_state_from_request(
    const QEL_Service_Admin_CommandRequest *request)
{
    if (request == nullptr) {
        fail("QEL_RoutingServiceAdminSupport_getStateFromRequest: ", "bad parameter request");
        return QEL_Service_INVALID;
    }
    const DDS_Long length = DDS_OctetSeq_get_length(&request->octet_body);
    const DDS_Octet *bytes = DDS_OctetSeq_get_contiguous_buffer(&request->octet_body);
    const size_t prefix = std::strlen(QEL_SERVICE_ADMIN_SCHEME_RESOURCE_NAME);
    // The length is compared before memcmp so that a body shorter than the prefix is never read
    // past its end.
    const bool selectsResource = bytes != nullptr && static_cast<size_t>(length) >= prefix &&
                                 std::memcmp(bytes, QEL_SERVICE_ADMIN_SCHEME_RESOURCE_NAME, prefix) == 0;
    if (length > 0 && !selectsResource) {
        return stateFromOctetBody(request->octet_body, "state from request octet body");
    }
    return stateFromStringBody(request->string_body, "state from request string body");
}

// Any non-empty octet body wins here, with no look at the scheme prefix that requests may carry.
// If it cannot be decoded the result is QEL_Service_INVALID; the string body is not tried as a
// second source.
QEL_Service_EntityStateKind QEL_RoutingServiceAdminSupport_get_state_from_reply(const QEL_Service_Admin_CommandReply *reply)
{
    if (reply == nullptr) {
        fail("QEL_RoutingServiceAdminSupport_getStateFromReply: ", "bad parameter reply");
        return QEL_Service_INVALID;
    }
    if (DDS_OctetSeq_get_length(&reply->octet_body) < 1) {
        return stateFromStringBody(reply->string_body, "state from reply string body");
    }
    return stateFromOctetBody(reply->octet_body, "state from reply octet body");
}

// Only the octet body is written, and get_state_from_request then prefers it to any text in the
// string body. A resource selector that was stored in the octet body is overwritten.
DDS_Boolean QEL_RoutingServiceAdminSupport_set_state_in_request(QEL_Service_Admin_CommandRequest *request,
                                                               QEL_Service_EntityStateKind state)
{
    if (request == nullptr) {
        fail("QEL_RoutingServiceAdminSupport_setStateInRequest: ", "bad parameter request");
        return DDS_BOOLEAN_FALSE;
    }
    return setStateInOctetBody(&request->octet_body, state, "state in request octet body") ? DDS_BOOLEAN_TRUE
                                                                                           : DDS_BOOLEAN_FALSE;
}

// The string body is left as it was; get_state_from_reply does not look at it once the octet body
// is filled.
DDS_Boolean QEL_RoutingServiceAdminSupport_set_state_in_reply(QEL_Service_Admin_CommandReply *reply,
                                                             QEL_Service_EntityStateKind state)
{
    if (reply == nullptr) {
        fail("QEL_RoutingServiceAdminSupport_setStateInReply: ", "bad parameter reply");
        return DDS_BOOLEAN_FALSE;
    }
    return setStateInOctetBody(&reply->octet_body, state, "state in reply octet body") ? DDS_BOOLEAN_TRUE
                                                                                       : DDS_BOOLEAN_FALSE;
}

// The caller must have given the octet body enough maximum beforehand, since serializeSample does
// not enlarge it. A null request returns false without a log entry, whereas a null sample or
// function table is logged.
DDS_Boolean QEL_RoutingServiceAdminSupport_serialize_sample_into_request_octet_body(
    QEL_Service_Admin_CommandRequest *request, const QEL_RoutingServiceTypePluginFunctions *functions,
    const void *sample)
{
    return request != nullptr && serializeSample(&request->octet_body, functions, sample) ? DDS_BOOLEAN_TRUE
                                                                                          : DDS_BOOLEAN_FALSE;
}

// The same contract as for requests. For a reply, set_octet_body_contiguous_buffer is the means to
// provide the room first.
DDS_Boolean QEL_RoutingServiceAdminSupport_serialize_sample_into_reply_octet_body(
    QEL_Service_Admin_CommandReply *reply, const QEL_RoutingServiceTypePluginFunctions *functions, const void *sample)
{
    return reply != nullptr && serializeSample(&reply->octet_body, functions, sample) ? DDS_BOOLEAN_TRUE
                                                                                      : DDS_BOOLEAN_FALSE;
}

// Gives the reply's octet body room from a buffer the caller holds in *buffer and *capacity, which
// can serve several replies. The buffer must come from malloc or realloc or be null, because it is
// resized here. The body merely borrows it: the holder remains responsible for freeing it, and
// must not do so while the body still refers to it.
DDS_Boolean QEL_RoutingServiceAdminSupport_set_octet_body_contiguous_buffer(QEL_Service_Admin_CommandReply *reply,
                                                                          char **buffer, DDS_Long *capacity,
                                                                          DDS_Long length)
{
    if (reply == nullptr || buffer == nullptr || capacity == nullptr || length < 0) {
        fail("QEL_RoutingServiceAdminSupport_getBufferForContent: ", "bad parameter");
        return DDS_BOOLEAN_FALSE;
    }
    DDS_OctetSeq *body = &reply->octet_body;
    const DDS_Long maximum = DDS_OctetSeq_get_maximum(body);
    // The room the body already has is used only when it exceeds length. With maximum 100, a
    // length of 99 returns here, while a length of 100 goes on to the holder's buffer.
    if (length < maximum || maximum == DDS_LENGTH_UNLIMITED) {
        return DDS_BOOLEAN_TRUE;
    }
    bool allocated = false;
    if (*capacity < length && *capacity != DDS_LENGTH_UNLIMITED) {
        char *grown = static_cast<char *>(realloc(*buffer, static_cast<size_t>(length > 0 ? length : 1)));
        // The result went into a separate variable first: when realloc fails the old block is
        // still valid, and the holder keeps its pointer and capacity unchanged.
        if (grown == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d, length);
            fail("get ", "octet body contiguous buffer for reply");
            return DDS_BOOLEAN_FALSE;
        }
        *buffer = grown;
        *capacity = length;
        // Tells the failure path below whether this call resized the buffer. Only then is it freed
        // and the holder reset to null and 0; a buffer that was already large enough stays with
        // the holder.
        allocated = true;
    }
    // An empty holder gets here when nothing had to be allocated: with length, maximum and
    // capacity all 0 neither test above applies, and the call fails instead of lending a null
    // buffer.
    if (*buffer == nullptr) {
        fail("get ", "octet body contiguous buffer for reply");
        return DDS_BOOLEAN_FALSE;
    }
    if (reinterpret_cast<DDS_Octet *>(*buffer) == DDS_OctetSeq_get_contiguous_buffer(body)) {
        return DDS_BOOLEAN_TRUE;
    }
    // The body gives up its own buffer (freed) or its loan, then borrows the holder's.
    bool ok = DDS_OctetSeq_has_ownership(body) ? DDS_OctetSeq_finalize(body) && DDS_OctetSeq_initialize(body)
                                               : DDS_OctetSeq_unloan(body) != 0;
    // A sequence accepts a loan only while it has no buffer, hence the release just before. The
    // loan starts with length 0 and the whole capacity as maximum, so whoever writes the content
    // has to set the length.
    ok = ok && DDS_OctetSeq_loan_contiguous(body, reinterpret_cast<DDS_Octet *>(*buffer), 0, *capacity);
    if (!ok) {
        fail("loan ", "reply's octet body contiguous buffer");
        if (allocated) {
            free(*buffer);
            *buffer = nullptr;
            *capacity = 0;
        }
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Builds a requester in a participant of its own, which is why delete_requester removes the
// participant as well. Null for a name or topic selects the default. Each fatal step logs and
// breaks out to the shared cleanup, and ok becomes true only after the last one.
QEL_RoutingServiceAdminRequester *QEL_RoutingServiceAdminSupport_create_requester_w_params(
    DDS_Long domain_id, DDS_Long max_blocking_time_sec, const char *participant_name, const char *request_topic,
    const char *reply_topic)
{
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    // All three QoS structures are initialized before the first break can happen, because the
    // cleanup finalizes them whichever step failed.
    DDS_DomainParticipantQos participantQos = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DataReaderQos readerQos = DDS_DataReaderQos_INITIALIZER;
    DDS_DataWriterQos writerQos = DDS_DataWriterQos_INITIALIZER;
    DDS_DomainParticipant *participant = nullptr;
    QEL_Veltrox_Requester *requester = nullptr;
    bool ok = false;
    do {
        DDS_ReturnCode_t rc = DDS_DomainParticipantFactory_get_default_participant_qos(factory, &participantQos);
        if (rc != DDS_RETCODE_OK) {
            fail("VOZUVIRemoteConfigClient_createRequester: ", "get default participant qos");
            break;
        }
        // Without a given name the participant is called after the product, followed by ": Shell".
        const std::string name = participant_name != nullptr
                                     ? participant_name
                                     : std::string(VOZUVIService_getProductInfo()->info.product_name) + ": Shell";
        if (DDS_EntityNameQosPolicy_set_name(&participantQos.participant_name, name.c_str()) != DDS_RETCODE_OK) {
            fail("VOZUVIRemoteConfigClient_createRequester: ", "set participant name");
            break;
        }
        // The last argument makes the property travel with discovery, so that other participants
        // can see it. It is informative: a failure is logged but, unlike the other steps, does not
        // stop the creation.
        if (DDS_PropertyQosPolicyHelper_assert_property(&participantQos.property, "qel.service.version", "7.7.0.0",
                                                        DDS_BOOLEAN_TRUE) != DDS_RETCODE_OK) {
            fail("VOZUVIRemoteConfigClient_createRequester: ", "set service version");
        }
        participant = DDS_DomainParticipantFactory_create_participant(factory, domain_id, &participantQos, nullptr,
                                                                      DDS_STATUS_MASK_NONE);
        if (participant == nullptr) {
            fail("VOZUVIRemoteConfigClient_createRequester: create ", "participant");
            break;
        }
        // Both types are registered under the same names that the requester parameters pass on
        // below, and this must precede the creation of topics that use them.
        if (QEL_Service_Admin_CommandRequestTypeSupport_register_type(participant,
                                                                      QEL_Service_Admin_CommandRequestTYPENAME) !=
                DDS_RETCODE_OK ||
            QEL_Service_Admin_CommandReplyTypeSupport_register_type(participant, QEL_Service_Admin_CommandReplyTYPENAME) !=
                DDS_RETCODE_OK) {
            fail("VOZUVIRemoteConfigClient_createRequester: ", "register types");
            break;
        }
        if (DDS_DomainParticipant_get_default_datareader_qos(participant, &readerQos) != DDS_RETCODE_OK ||
            DDS_DomainParticipant_get_default_datawriter_qos(participant, &writerQos) != DDS_RETCODE_OK) {
            fail("VOZUVIRemoteConfigClient_createRequester: ", "get default endpoint qos");
            break;
        }
        // Reliable delivery with keep-all history prevents a newer reply from replacing one that
        // has not been taken yet; the queue limit bounds the memory this can use.
        readerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        readerQos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        readerQos.resource_limits.max_samples = REQUESTER_QUEUE;
        // With no delay the reader answers a heartbeat at once, so a lost reply is requested again
        // without waiting.
        readerQos.protocol.rtps_reliable_reader.min_heartbeat_response_delay = DDS_Duration_t{0, 0};
        readerQos.protocol.rtps_reliable_reader.max_heartbeat_response_delay = DDS_Duration_t{0, 0};
        // Limits the buffers kept by the reader's sample pool, so that one large reply does not
        // set the size of every pooled buffer. The property is local and not propagated.
        if (DDS_PropertyQosPolicyHelper_assert_property(
                &readerQos.property, "dds.data_reader.history.memory_manager.fast_pool.pool_buffer_max_size", "32768",
                DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
            fail("VOZUVIRemoteConfigClient_createRequester: assert ", "Memory manager fast pool property");
            break;
        }
        writerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        // Whole seconds that sending may block when the queue is full. With 32 requests still
        // unacknowledged, the next send waits up to this long before it gives up.
        writerQos.reliability.max_blocking_time = DDS_Duration_t{max_blocking_time_sec, 0};
        writerQos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        writerQos.resource_limits.max_samples = REQUESTER_QUEUE;
        // Equal minimum and maximum fix the send window at the queue size instead of letting it
        // adapt.
        writerQos.protocol.rtps_reliable_writer.min_send_window_size = REQUESTER_QUEUE;
        writerQos.protocol.rtps_reliable_writer.max_send_window_size = REQUESTER_QUEUE;
        QEL_Veltrox_EntityParams params = QEL_Veltrox_EntityParams_INITIALIZER;
        params.participant = participant;
        // The defaults are the administration topics of the routing service. A caller that names
        // its own topics must use those of the replier it wants to reach.
        params.request_topic_name = request_topic != nullptr ? request_topic : VOZUVI_REMOTE_CONFIG_REQUEST_TOPIC;
        params.reply_topic_name = reply_topic != nullptr ? reply_topic : VOZUVI_REMOTE_CONFIG_REPLY_TOPIC;
        params.request_type_name = QEL_Service_Admin_CommandRequestTYPENAME;
        params.reply_type_name = QEL_Service_Admin_CommandReplyTYPENAME;
        params.datawriter_qos = &writerQos;
        params.datareader_qos = &readerQos;
        requester = QEL_Veltrox_Requester_new(&params);
        if (requester == nullptr) {
            fail("VOZUVIRemoteConfigClient_createRequester: create ", "QEL_RoutingServiceAdminRequester");
            break;
        }
        ok = true;
    } while (false);
    DDS_DomainParticipantQos_finalize(&participantQos);
    DDS_DataReaderQos_finalize(&readerQos);
    DDS_DataWriterQos_finalize(&writerQos);
    if (!ok) {
        if (requester != nullptr) {
            QEL_Veltrox_Requester_delete(requester);
        }
        // The same order as in deleteRequesterI: contents first, then the participant, as DDS
        // demands. The results are ignored because the call is already failing.
        if (participant != nullptr) {
            DDS_DomainParticipant_delete_contained_entities(participant);
            DDS_DomainParticipantFactory_delete_participant(factory, participant);
        }
        fail("QEL_RoutingServiceAdminSupport_create_requester: ", "create requester");
        return nullptr;
    }
    return reinterpret_cast<QEL_RoutingServiceAdminRequester *>(requester);
}

QEL_RoutingServiceAdminRequester *QEL_RoutingServiceAdminSupport_create_requester(DDS_Long domain_id,
                                                                                DDS_Long max_blocking_time_sec)
{
    return QEL_RoutingServiceAdminSupport_create_requester_w_params(domain_id, max_blocking_time_sec, nullptr, nullptr,
                                                                   nullptr);
}

// False can also mean that the requester is gone and just its participant could not be deleted, so
// the handle must not be used again on the assumption that nothing happened.
DDS_Boolean QEL_RoutingServiceAdminSupport_delete_requester(QEL_RoutingServiceAdminRequester *requester)
{
    if (requester == nullptr) {
        fail("QEL_RoutingServiceAdminSupport_delete_requester: ", "bad parameter requester");
        return DDS_BOOLEAN_FALSE;
    }
    if (!deleteRequesterI(rr(requester))) {
        fail("QEL_RoutingServiceAdminSupport_delete_requester: ", "delete connection");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// The identity obtained here is what take_reply_for_related_request needs to pick out the answer
// to this particular request.
DDS_ReturnCode_t QEL_RoutingServiceAdminRequester_send_request(QEL_RoutingServiceAdminRequester *self,
                                                              const QEL_Service_Admin_CommandRequest *request,
                                                              DDS_SampleIdentity_t *identity)
{
    return QEL_Veltrox_Requester_send_request(rr(self), request, identity);
}

// Waits up to timeout for one reply and copies it out, so the caller holds no loan afterwards. If
// the one sample received has no data the result is DDS_RETCODE_NO_DATA, possibly before the
// timeout has passed; take_reply, in contrast, goes on to the next sample.
DDS_ReturnCode_t QEL_RoutingServiceAdminRequester_receive_reply(QEL_RoutingServiceAdminRequester *self,
                                                               QEL_Service_Admin_CommandReply *reply,
                                                               DDS_SampleInfo *info, const DDS_Duration_t *timeout)
{
    if (self == nullptr || reply == nullptr) {
        fail("QEL_RoutingServiceAdminRequester_receive_reply: ", "bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    void **replies = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    const DDS_ReturnCode_t rc = QEL_Veltrox_Requester_receive_replies(rr(self), &replies, &infos, 1, 1, timeout);
    // Without an OK there is no loan to give back, so returning directly is enough.
    if (rc != DDS_RETCODE_OK) {
        return rc;
    }
    bool found = false;
    const DDS_ReturnCode_t copied = copyOut(rr(self), replies, &infos, reply, info, &found);
    return found ? copied : DDS_RETCODE_NO_DATA;
}

// Does not wait. Samples without data are consumed one by one until a valid reply turns up or the
// requester returns something other than OK, which ends the loop and becomes the result.
DDS_ReturnCode_t QEL_RoutingServiceAdminRequester_take_reply(QEL_RoutingServiceAdminRequester *self,
                                                            QEL_Service_Admin_CommandReply *reply, DDS_SampleInfo *info)
{
    if (self == nullptr || reply == nullptr) {
        fail("QEL_RoutingServiceAdminRequester_take_reply: ", "bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    for (;;) {
        // Declared inside the loop so that each take starts with an empty pair; the previous loan
        // has been returned by copyOut.
        void **replies = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        const DDS_ReturnCode_t rc = QEL_Veltrox_Requester_take_replies(rr(self), &replies, &infos, 1);
        if (rc != DDS_RETCODE_OK) {
            return rc;
        }
        bool found = false;
        const DDS_ReturnCode_t copied = copyOut(rr(self), replies, &infos, reply, info, &found);
        if (found) {
            return copied;
        }
    }
}

// Makes a single attempt for the given request and leaves replies to other requests in the queue.
// A sample without data gives DDS_RETCODE_NO_DATA, with no further try as in take_reply.
DDS_ReturnCode_t QEL_RoutingServiceAdminRequester_take_reply_for_related_request(
    QEL_RoutingServiceAdminRequester *self, QEL_Service_Admin_CommandReply *reply, DDS_SampleInfo *info,
    const DDS_SampleIdentity_t *related_request)
{
    if (self == nullptr || reply == nullptr || related_request == nullptr) {
        fail("QEL_RoutingServiceAdminRequester_take_reply_for_related_request: ", "bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    void **replies = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    const DDS_ReturnCode_t rc =
        QEL_Veltrox_Requester_take_replies_for_related_request(rr(self), &replies, &infos, 1, related_request);
    if (rc != DDS_RETCODE_OK) {
        return rc;
    }
    bool found = false;
    const DDS_ReturnCode_t copied = copyOut(rr(self), replies, &infos, reply, info, &found);
    return found ? copied : DDS_RETCODE_NO_DATA;
}

DDS_DataWriter *QEL_RoutingServiceAdminRequester_get_request_datawriter(QEL_RoutingServiceAdminRequester *self)
{
    return QEL_Veltrox_Requester_get_request_datawriter(rr(self));
}

DDS_DataReader *QEL_RoutingServiceAdminRequester_get_reply_datareader(QEL_RoutingServiceAdminRequester *self)
{
    return QEL_Veltrox_Requester_get_reply_datareader(rr(self));
}

DDS_Boolean QEL_RoutingServiceAdminRequester_has_matching_repliers(QEL_RoutingServiceAdminRequester *self,
                                                                  DDS_Long count)
{
    if (self == nullptr) {
        fail("QEL_RoutingServiceAdminRequester_has_matching_repliers: ", "bad parameter self");
        return DDS_BOOLEAN_FALSE;
    }
    return QEL_Veltrox_Requester_has_matching_repliers(rr(self), count);
}

// A null self is caught in has_matching_repliers, so the log entry bears that function's name.
DDS_Boolean QEL_RoutingServiceAdminRequester_has_matching_replier(QEL_RoutingServiceAdminRequester *self)
{
    return QEL_RoutingServiceAdminRequester_has_matching_repliers(self, 1);
}

// The related request's identity ties the reply to its request; a requester relies on it when it
// takes replies for one request.
DDS_ReturnCode_t QEL_RoutingServiceAdminReplier_send_reply(QEL_RoutingServiceAdminReplier *self,
                                                          const QEL_Service_Admin_CommandReply *reply,
                                                          const DDS_SampleIdentity_t *related_request)
{
    return QEL_Veltrox_Replier_send_reply(rr(self), reply, related_request);
}

DDS_DataReader *QEL_RoutingServiceAdminReplier_get_request_datareader(QEL_RoutingServiceAdminReplier *self)
{
    return QEL_Veltrox_Replier_get_request_datareader(rr(self));
}

DDS_Boolean QEL_RoutingServiceAdminReplier_has_matching_requester(QEL_RoutingServiceAdminReplier *self)
{
    if (self == nullptr) {
        fail("QEL_RoutingServiceAdminReplier_has_matching_requester: ", "bad parameter self");
        return DDS_BOOLEAN_FALSE;
    }
    return QEL_Veltrox_Replier_has_matching_requester(rr(self));
}

}  // extern "C"
