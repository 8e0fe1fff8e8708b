// The administration server of the persistence service: a participant of its own on the
// administration domain, a reader of command requests and a writer of command responses, and the
// thread "rPs<domain>######RAC" that executes the requests addressed to this service one after
// another through the service's callbacks.
#include "persistence/remoteConfig/remote_config.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fnmatch.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PersistenceServiceAdministration.h"
#include "PersistenceServiceAdministrationSupport.h"
#include "remote_config_topics.hpp"
#include "persistence/cfgManager/cfg_file_classes.h"
#include "persistence/cfgManager/utils.h"
#include "persistence/common/log.h"
#include "persistence/common/thread_name.h"
#include "vesk/core/log_templates.h"
#include "vesk/rr/request_reply.h"
#include "vesk/xml/qos_profile.h"

namespace {

constexpr DDS_Long kSubmodule = PERSISTENCE_SUBMODULE_MASK_SERVICE;
// In milliseconds: the longest time stop() lets the server's thread take to finish, including what
// finishAnswers() spends on a SHUTDOWN's answer.
constexpr DDS_Long kJoinTimeoutMs = 20000;
// How long an answer is kept for its requester's response reader, and a SHUTDOWN's answer waits
// for its acknowledgement. Both stay well below kJoinTimeoutMs together: the service's deletion
// joins the thread that waits.
constexpr auto kRequesterMatchWait = std::chrono::seconds(10);
// Adds up with kRequesterMatchWait: the ending thread can spend up to 10 s waiting for a reader to
// be matched and then 5 s on the acknowledgement, 15 s of the 20 s that stop() grants the join.
// Check this sum again before changing one of the three values.
constexpr DDS_Duration_t kShutdownAnswerWait = {5, 0};
// Answers kept at most (the oldest go first), and how often they are looked at meanwhile.
constexpr size_t kHeldAnswersMax = 256;
// The second field counts nanoseconds, so this is 0.1 s. It replaces the one-second wait in run()
// while answers are kept, and is therefore about how late a passed deadline can be noticed on an
// idle server.
constexpr DDS_Duration_t kHeldAnswerCheck = {0, 100000000};

using Request = QEL_PersistenceService_Administration_CommandRequest;
using Response = QEL_PersistenceService_Administration_CommandResponse;
using RefusedSet = std::set<std::string>;

// Logs with the text as the failed operation; it changes no control flow, so each caller still has
// to break, return or go on by itself.
void fail(const char *what) { PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, what); }

void info(const char *text) { PERSISTENCELog_local(kSubmodule, &QEL_LOG_ANY_s, text); }

// The first child of the settings' element whose tag is one of the two names.
DDS_XMLObject *settingsChild(const PERSISTENCERemoteConfigServer *self, const char *tag, const char *other)
{
    // Settings that did not come from an XML document have no children to search. The null result
    // makes start() fall back to the middleware's default QoS, the same as when the tag is absent.
    if (self->administration == nullptr || !self->administration->in_document) {
        return nullptr;
    }
    const DDS_XMLObject *element = &self->administration->base;
    for (DDS_XMLObject *c = element->firstChild; c != nullptr; c = c->nextSibling) {
        if (c->tagName != nullptr && std::strcmp(c->tagName, tag) == 0) return c;
    }
    // The second name gets a pass of its own, so the first name wins wherever it stands: with a
    // reader_qos before a datareader_qos, the datareader_qos is returned. Without an alternative
    // name the search ends after the first pass.
    if (other != nullptr) {
        for (DDS_XMLObject *c = element->firstChild; c != nullptr; c = c->nextSibling) {
            if (c->tagName != nullptr && std::strcmp(c->tagName, other) == 0) return c;
        }
    }
    return nullptr;
}

// The participant QoS of a `domain_participant_qos` / `participant_qos` child; null without.
DDS_XMLObject *participantQosChild(const PERSISTENCERemoteConfigServer *self)
{
    if (self->administration == nullptr || !self->administration->in_document) {
        return nullptr;
    }
    // Unlike settingsChild(), this is one pass for both tags: when both are present, the one that
    // comes first in the document is used.
    for (DDS_XMLObject *c = self->administration->base.firstChild; c != nullptr; c = c->nextSibling) {
        if (c->tagName != nullptr &&
            (std::strcmp(c->tagName, "domain_participant_qos") == 0 || std::strcmp(c->tagName, "participant_qos") == 0)) {
            return c;
        }
    }
    return nullptr;
}

bool setXcdr2(DDS_DataRepresentationIdSeq *ids)
{
    // Sets both the length and the maximum to one element. When that fails the sequence has no
    // element to write to, so the caller gives up the start.
    if (!DDS_DataRepresentationIdSeq_ensure_length(ids, 1, 1)) return false;
    *DDS_DataRepresentationIdSeq_get_reference(ids, 0) = DDS_XCDR2_DATA_REPRESENTATION;
    return true;
}

// Called by the middleware when a request writer is found whose offered QoS does not meet the
// request reader's. The two are then not matched and that writer's requests do not arrive, so this
// log line is the trace of why a command got no answer.
void onRequestedIncompatibleQos(void *data, DDS_DataReader *, const DDS_RequestedIncompatibleQosStatus *status)
{
    auto *self = static_cast<PERSISTENCERemoteConfigServer *>(data);
    char text[512];
    std::snprintf(text, sizeof(text),
                  "%s: AdministrationDataReader (Topic: %s) received onRequestedIncompatibleQos -> lastPolicyId=%d "
                  "lastPolicy=%s",
                  "PERSISTENCERemoteConfigServer_onRequestedIncompatibleQos",
                  QEL_PersistenceService_Administration_COMMAND_REQUEST_TOPIC_NAME, (int)status->last_policy_id,
                  DDS_QosPolicyId_to_string(status->last_policy_id));
    (void)self;
    info(text);
}

// The counterpart for answers: a response reader asks for more than the response writer offers, so
// it is not matched and serveAnswers() will not find it among the matched readers.
void onOfferedIncompatibleQos(void *data, DDS_DataWriter *, const DDS_OfferedIncompatibleQosStatus *status)
{
    auto *self = static_cast<PERSISTENCERemoteConfigServer *>(data);
    char text[512];
    std::snprintf(text, sizeof(text),
                  "%s: AdministrationDataWriter (Topic: %s) received onOfferedIncompatibleQos -> lastPolicyId=%d "
                  "lastPolicy=%s",
                  "PERSISTENCERemoteConfigServer_onOfferedIncompatibleQos",
                  QEL_PersistenceService_Administration_COMMAND_RESPONSE_TOPIC_NAME, (int)status->last_policy_id,
                  DDS_QosPolicyId_to_string(status->last_policy_id));
    (void)self;
    info(text);
}

// The allow-list: a requester not on it is dropped without an answer, warned about once.
bool requesterAllowed(PERSISTENCERemoteConfigServer *self, const DDS_SampleInfo *info)
{
    // An empty list means that no restriction is configured, so everyone is let in before any
    // identity is looked up.
    if (DDS_StringSeq_get_length(&self->accessControl.allowed_requesters) == 0) {
        return true;
    }
    QEL_Veltrox_RequesterIdentity requester;
    // A requester whose identity cannot be determined cannot be compared with the list, so with a
    // list configured its request is dropped.
    if (QEL_Veltrox_get_requester_identity(self->participant, info, &requester) != DDS_RETCODE_OK) {
        fail("get requester identity");
        return false;
    }
    if (QEL_Veltrox_AccessControl_is_requester_allowed(&self->accessControl, &requester)) {
        return true;
    }
    // The set remembers the GUID prefixes already warned about. insert().second is false for a
    // prefix that is already there, which returns without another log line. The size is tested
    // before the insertion, so the set stops growing at its maximum however many participants come
    // and go.
    auto *refused = static_cast<RefusedSet *>(self->refusedRequesters);
    if (refused != nullptr && refused->size() < PERSISTENCE_REMOTE_CONFIG_SERVER_REFUSED_REQUESTERS_MAX &&
        !refused->insert(requester.guid_prefix).second) {
        return false;
    }
    const std::string text = std::string("request from a requester not in allowed_requesters dropped: participant=\"") +
                             requester.participant_name + "\" guid_prefix=" + requester.guid_prefix;
    PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s, text.c_str());
    return false;
}

bool started(PERSISTENCERemoteConfigServer *self)
{
    // The acquire load pairs with the release stores in start() and stop(), which may run on
    // another thread than the one that asks here.
    return __atomic_load_n(&self->state, __ATOMIC_ACQUIRE) == PERSISTENCE_REMOTE_CONFIG_SERVER_STATE_STARTED;
}

// An answer kept for the participant that sent its request. The response topic has no partition
// per requester: every matched reader gets every answer and keeps those with its command's id.
// Each shell is a new participant, and discovery tells the two sides about each other in their
// own time, so a request can be taken before its requester's response reader is matched; an
// answer written then reaches nobody. So the command runs at once and its answer is written once a
// reader of that participant is matched, and again to any reader of it matched later: with two
// requesters in one participant, the reader already matched may be the other one's. The answer is
// kept until its deadline or until its requester has gone, while the server goes on with other
// requests.
struct HeldAnswer {
    // Copied from the request; the requester uses it to pick out its own answer among those that
    // the shared response topic delivers.
    QEL_PersistenceService_Administration_CommandId id{};
    QEL_PersistenceService_Administration_CommandResponseKind kind{};
    std::string message;
    // Compared with the writers currently matched to tell whether the requester is still there.
    // The GUID below is derived from the same handle and serves the other question, which readers
    // belong to that participant.
    DDS_InstanceHandle_t requestWriter = DDS_HANDLE_NIL;
    DDS_GUID_t requester{};               // the request writer: its first twelve bytes name the participant
    // Makes serveAnswers() react to each reader once. Without it, an answer that is still kept
    // would be written again in every round until its deadline.
    std::vector<std::string> reached;     // readers it was written to (GUID bytes)
    // Written does not mean finished: the answer stays in the list for readers matched later. The
    // flag decides whether dropping it is worth a warning and whether finishAnswers() still has to
    // wait for it.
    bool written = false;
    bool shutdown = false;                // the answer to a SHUTDOWN that was carried out
    // Taken from the steady clock, so setting the system time neither shortens nor extends the
    // wait.
    std::chrono::steady_clock::time_point deadline;
};

// Belongs to the server's thread while that runs, which is why there is no lock: start() creates
// it before the thread, and finalize() deletes it after stop(). An access from another thread
// would need one.
struct HeldAnswers {
    std::deque<HeldAnswer> kept;
    // Kept here and not in the answer, because the answer may have reached its deadline and been
    // erased long before finishAnswers() asks whether an acknowledgement is still to be awaited.
    bool shutdownAnswered = false;        // a SHUTDOWN's answer was written: its acknowledgement is awaited at the end
};

// The server structure holds a plain pointer, so the cast belongs here alone. It is dereferenced
// unchecked: start() must have created the object first.
HeldAnswers &heldAnswers(PERSISTENCERemoteConfigServer *self) { return *static_cast<HeldAnswers *>(self->heldAnswers); }

// The length is passed explicitly because a GUID is binary and may contain zero bytes, at which a
// conversion from a C string would stop.
std::string guidBytes(const DDS_GUID_t &g) { return std::string(reinterpret_cast<const char *>(g.value), sizeof g.value); }

// The response readers the response writer has matched.
std::vector<DDS_GUID_t> matchedResponseReaders(PERSISTENCERemoteConfigServer *self)
{
    // Collected anew in each round, as readers come and go between two calls. When the query fails
    // the list is empty, no reader counts as fresh, and the answers stay unwritten for now.
    std::vector<DDS_GUID_t> readers;
    DDS_InstanceHandleSeq handles;
    DDS_InstanceHandleSeq_initialize(&handles);
    if (DDS_DataWriter_get_matched_subscriptions(self->responseWriter, &handles) == DDS_RETCODE_OK) {
        for (DDS_Long i = 0; i < DDS_InstanceHandleSeq_get_length(&handles); ++i) {
            DDS_GUID_t reader;
            DDS_GUID_from_instance_handle(&reader, DDS_InstanceHandleSeq_get_reference(&handles, i));
            readers.push_back(reader);
        }
    }
    DDS_InstanceHandleSeq_finalize(&handles);
    return readers;
}

// The request writers the request reader has matched: their requesters have not gone away.
std::vector<DDS_InstanceHandle_t> matchedRequestWriters(PERSISTENCERemoteConfigServer *self)
{
    std::vector<DDS_InstanceHandle_t> writers;
    DDS_InstanceHandleSeq handles;
    DDS_InstanceHandleSeq_initialize(&handles);
    if (DDS_DataReader_get_matched_publications(self->requestReader, &handles) == DDS_RETCODE_OK) {
        for (DDS_Long i = 0; i < DDS_InstanceHandleSeq_get_length(&handles); ++i) {
            writers.push_back(*DDS_InstanceHandleSeq_get_reference(&handles, i));
        }
    }
    DDS_InstanceHandleSeq_finalize(&handles);
    return writers;
}

void writeAnswer(PERSISTENCERemoteConfigServer *self, const HeldAnswer &answer)
{
    // Uses the one response sample of the server and overwrites what it holds. Whoever fills
    // self->response for a new answer must therefore have copied it into a HeldAnswer before
    // anything calls serveAnswers().
    Response *response = self->response;
    response->id = answer.id;
    response->kind = answer.kind;
    // The size relies on the sample's message buffer having room for the maximum length plus the
    // terminator. Longer text is cut off, not written past the end.
    std::snprintf(response->message, PERSISTENCE_REMOTE_CONFIG_MESSAGE_MAX + 1, "%s", answer.message.c_str());
    if (DDS_DataWriter_write_untypedI(self->responseWriter, response, &DDS_HANDLE_NIL) != DDS_RETCODE_OK) {
        fail("write");
    }
}

void dropAnswer(const HeldAnswer &answer, const char *why)
{
    // An answer that was written at least once leaves the list silently; its deadline passing is
    // the normal end, not a loss.
    if (!answer.written) {
        PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s, why);
    }
}

// Writes each kept answer that a reader of its requester's participant has not had yet, and
// drops those past their deadline or whose requester has gone. Reading the writer's matched
// status also resets the condition that woke the thread.
void serveAnswers(PERSISTENCERemoteConfigServer *self)
{
    DDS_PublicationMatchedStatus status{};
    // Must come before the return for an empty list. The status condition stays triggered until
    // the status is read, so a reader matched while nothing is kept would otherwise make every
    // following wait return at once and the thread spin.
    DDS_DataWriter_get_publication_matched_status(self->responseWriter, &status);
    HeldAnswers &answers = heldAnswers(self);
    if (answers.kept.empty()) return;
    const std::vector<DDS_GUID_t> readers = matchedResponseReaders(self);
    const std::vector<DDS_InstanceHandle_t> writers = matchedRequestWriters(self);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = answers.kept.begin(); it != answers.kept.end();) {
        bool fresh = false;
        for (const DDS_GUID_t &reader : readers) {
            // The first 12 of the 16 GUID bytes are the participant's prefix, the last 4 name the
            // endpoint inside it. A request writer and a response reader of the same participant
            // thus agree in the first 12 and differ after them, so comparing all 16 would find no
            // reader.
            if (std::memcmp(reader.value, it->requester.value, 12) == 0 &&
                std::find(it->reached.begin(), it->reached.end(), guidBytes(reader)) == it->reached.end()) {
                it->reached.push_back(guidBytes(reader));
                fresh = true;
            }
        }
        // One write per round is enough even if two readers of the participant are new, since a
        // write goes to every matched reader. For the same reason a reader that already had the
        // answer can receive it again and has to recognise it by its id.
        if (fresh) {
            writeAnswer(self, *it);
            it->written = true;
            answers.shutdownAnswered = answers.shutdownAnswered || it->shutdown;
        }
        // The request writer has disappeared from the matched ones, so its requester has left and
        // nobody is expected to read the answer any more. This is tested after the write, so a
        // reader that is still matched gets its answer first.
        const bool gone = std::none_of(writers.begin(), writers.end(), [&](const DDS_InstanceHandle_t &w) {
            return DDS_InstanceHandle_equals(&w, &it->requestWriter) != 0;
        });
        if (now >= it->deadline || gone) {
            dropAnswer(*it, "the requester's response reader was not matched: its answer is dropped");
            // erase() returns the next element; the iterator is advanced by hand in the other
            // branch only, or an element would be skipped after each removal.
            it = answers.kept.erase(it);
        } else {
            ++it;
        }
    }
}

// Keeps the answer in self->response for the requester of the request and writes it when a
// reader of its participant is matched. A request without a writer's handle is answered at once.
void answer(PERSISTENCERemoteConfigServer *self, const DDS_SampleInfo *sampleInfo, bool shutdown)
{
    Response *response = self->response;
    if (!sampleInfo->publication_handle.isValid) {
        if (DDS_DataWriter_write_untypedI(self->responseWriter, response, &DDS_HANDLE_NIL) != DDS_RETCODE_OK) {
            fail("write");
        }
        return;
    }
    HeldAnswers &answers = heldAnswers(self);
    // Makes room before the new answer is added: with 256 kept, the oldest goes, 255 remain, and
    // the new one brings the list back to 256. The list is in order of arrival, so the front one
    // is also the closest to its deadline.
    if (answers.kept.size() >= kHeldAnswersMax) {
        dropAnswer(answers.kept.front(), "too many answers wait for their requesters' response readers: the oldest is dropped");
        answers.kept.pop_front();
    }
    HeldAnswer held;
    // These copies have to be complete before serveAnswers() below, which may write older answers
    // through the same self->response and so overwrite it.
    held.id = response->id;
    held.kind = response->kind;
    held.message = response->message != nullptr ? response->message : "";
    held.requestWriter = sampleInfo->publication_handle;
    DDS_GUID_from_instance_handle(&held.requester, &sampleInfo->publication_handle);
    held.shutdown = shutdown;
    held.deadline = std::chrono::steady_clock::now() + kRequesterMatchWait;
    answers.kept.push_back(std::move(held));
    // If the requester's reader is already matched, the answer goes out within this call;
    // otherwise it waits for the match that wakes the thread. Either way it stays in the list
    // afterwards.
    serveAnswers(self);
}

// The thread ends: a SHUTDOWN's answer that has not been written yet still waits for its
// requester's reader (until its deadline, or until the requester has gone), and the written
// ones for their acknowledgement, so that the shell is told what happened before the service
// ends. The other answers kept go.
void finishAnswers(PERSISTENCERemoteConfigServer *self)
{
    HeldAnswers &answers = heldAnswers(self);
    auto waiting = [&] {
        return std::any_of(answers.kept.begin(), answers.kept.end(),
                           [](const HeldAnswer &a) { return a.shutdown && !a.written; });
    };
    // This runs on the thread that normally waits on the waitset, so it polls every 5 ms instead.
    // The loop ends in any case: serveAnswers() erases an answer at its deadline, at most 10 s
    // after it was kept, or sooner when its requester has gone.
    for (serveAnswers(self); waiting(); serveAnswers(self)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A write only hands the answer to the middleware. Deleting the writer right after it could
    // lose the answer on its way, so the thread stays until the matched reliable readers have
    // acknowledged it or 5 s have passed.
    if (answers.shutdownAnswered &&
        DDS_DataWriter_wait_for_acknowledgments(self->responseWriter, &kShutdownAnswerWait) != DDS_RETCODE_OK) {
        PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s, "the answer to SHUTDOWN was not acknowledged in time");
    }
    for (const HeldAnswer &a : answers.kept) {
        dropAnswer(a, "the server stops before the requester's response reader was matched: its answer is dropped");
    }
    // The object itself outlives the thread and is used again by the next start(), so it has to be
    // left empty, with the flag reset.
    answers.kept.clear();
    answers.shutdownAnswered = false;
}

void setMessage(Response *response, const char *text)
{
    std::snprintf(response->message, PERSISTENCE_REMOTE_CONFIG_MESSAGE_MAX + 1, "%s", text);
}

// Executes one request addressed to this service and writes its answer.
void execute(PERSISTENCERemoteConfigServer *self, const Request *request, const DDS_SampleInfo *sampleInfo)
{
    Response *response = self->response;
    PERSISTENCERemoteConfigResult result;
    // Cleared before the callback runs, so that a callback which leaves the result untouched
    // reports success with an empty message.
    result.code = 0;
    result.message[0] = '\0';
    response->kind = QEL_PersistenceService_Administration_QEL_PERSISTENCE_SERVICE_COMMAND_RESPONSE_OK;
    response->message[0] = '\0';
    const bool readOnly = self->accessControl.read_only != 0;
    const size_t size = request->target_ps != nullptr ? std::strlen(request->target_ps) : 0;
    PERSISTENCERemoteConfigCallback callback = nullptr;
    const char *refusal = nullptr;
    // The size that counts is the length of the target name in the request, and the limit itself
    // is still accepted: with a limit of 100, a name of 100 characters passes and one of 101 is
    // refused. This comes before the command is looked at, so it holds for STATUS too.
    if (size > static_cast<size_t>(self->accessControl.max_request_size)) {
        PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s, "request too large");
        refusal = "request too large";
    } else {
        switch (request->command._d) {
        case QEL_PersistenceService_Administration_QEL_PERSISTENCE_SERVICE_COMMAND_SHUTDOWN:
            info("Remote command received: SHUTDOWN");
            callback = self->onShutdown;
            // Read-only is tested first, so on a read-only server the answer does not tell whether
            // SHUTDOWN would be supported. Of the four commands, STATUS alone has no such test, as
            // it is meant to be answered in either mode.
            if (readOnly) {
                refusal = "administration is read-only";
            } else if (callback == nullptr) {
                refusal = "Shutdown not supported";
            }
            break;
        case QEL_PersistenceService_Administration_QEL_PERSISTENCE_SERVICE_COMMAND_START:
            info("Remote command received: START");
            callback = self->onStart;
            if (readOnly) refusal = "administration is read-only";
            break;
        case QEL_PersistenceService_Administration_QEL_PERSISTENCE_SERVICE_COMMAND_STOP:
            info("Remote command received: STOP");
            callback = self->onStop;
            if (readOnly) refusal = "administration is read-only";
            break;
        case QEL_PersistenceService_Administration_QEL_PERSISTENCE_SERVICE_COMMAND_STATUS:
            info("Remote command received: STATUS");
            callback = self->onStatus;
            break;
        default:
            refusal = "Unknown command";
            break;
        }
    }
    // Set for refusals as well; without the request's id the requester could not tell that the
    // error is meant for it.
    response->id = request->id;
    if (refusal != nullptr) {
        response->kind = QEL_PersistenceService_Administration_QEL_PERSISTENCE_SERVICE_COMMAND_RESPONSE_ERROR;
        setMessage(response, refusal);
    } else {
        if (callback != nullptr) {
            // Runs on the server's own thread, so further requests wait until it returns. It must
            // not call stop() for this server: that joins this very thread, which cannot end while
            // it is inside the callback.
            callback(self->userData, &result);
        } else {
            // Reached by START, STOP and STATUS without a callback. A SHUTDOWN without one was
            // already turned into a refusal above, with a text of its own.
            result.code = 1;
            std::snprintf(result.message, sizeof(result.message), "%s", "ERROR");
        }
        // Ends the text at the last place of the array even if the callback filled it completely,
        // so that the copy into the response finds a terminator.
        result.message[PERSISTENCE_REMOTE_CONFIG_MESSAGE_MAX] = '\0';
        response->kind = result.code != 0
                             ? QEL_PersistenceService_Administration_QEL_PERSISTENCE_SERVICE_COMMAND_RESPONSE_ERROR
                             : QEL_PersistenceService_Administration_QEL_PERSISTENCE_SERVICE_COMMAND_RESPONSE_OK;
        setMessage(response, result.message);
    }
    // Set by a test while the server's thread runs: read atomically.
    const DDS_Long delay = __atomic_load_n(&PERSISTENCERemoteConfigServer_g_testAnswerDelayMs, __ATOMIC_RELAXED);
    // The sleep lies between the command and its answer: the command has taken effect while the
    // requester still waits. It also delays the requests behind it, which the same thread
    // executes.
    if (delay > 0) {
        QELOsapiThread_sleepMs(delay);
    }
    // A SHUTDOWN that was carried out ends the process soon: its answer goes before the thread
    // ends (finishAnswers).
    answer(self, sampleInfo,
           refusal == nullptr &&
               request->command._d == QEL_PersistenceService_Administration_QEL_PERSISTENCE_SERVICE_COMMAND_SHUTDOWN);
}

// More than a question: when the state is no longer STARTED it also records STOPPED, so it is
// meant for the server's own thread, at the points where that thread leaves its loop.
bool stopping(PERSISTENCERemoteConfigServer *self)
{
    if (!started(self)) {
        __atomic_store_n(&self->state, PERSISTENCE_REMOTE_CONFIG_SERVER_STATE_STOPPED, __ATOMIC_RELEASE);
        return true;
    }
    return false;
}

void *run(void *param)
{
    auto *self = static_cast<PERSISTENCERemoteConfigServer *>(param);
    const DDS_Duration_t second = {1, 0};
    DDS_ConditionSeq active = {nullptr, 0, 0};
    // One round waits, serves the kept answers and then takes what has arrived. The wait lasts at
    // most a second, so the state is looked at regularly even if nothing triggers a condition.
    while (!stopping(self)) {
        // While answers are kept, their requesters' going away and deadlines are looked at often.
        const DDS_ReturnCode_t waited =
            DDS_WaitSet_wait(self->waitset, &active, heldAnswers(self).kept.empty() ? &second : &kHeldAnswerCheck);
        // Asked again because stop() may have been what ended the wait. Requests that arrived in
        // the meantime are then not taken any more.
        if (stopping(self)) break;
        // Comes before the timeout is handled, since deadlines and departed requesters have to be
        // noticed precisely when nothing else happens.
        serveAnswers(self);
        if (waited == DDS_RETCODE_TIMEOUT) continue;
        if (waited != DDS_RETCODE_OK) {
            fail("wait for data");
            break;
        }
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        const DDS_ReturnCode_t rc =
            DDS_DataReader_take_untypedI(self->requestReader, &samples, &infos, DDS_LENGTH_UNLIMITED,
                                         DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
        // Normal after a wake-up by the response writer's condition, which says that a reader was
        // matched and not that a request has come. Nothing was lent in this case, so there is no
        // loan to return.
        if (rc == DDS_RETCODE_NO_DATA) continue;
        if (rc != DDS_RETCODE_OK) {
            fail("take");
            continue;
        }
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); ++i) {
            const DDS_SampleInfo *sampleInfo = DDS_SampleInfoSeq_get_reference(&infos, i);
            const auto *request = static_cast<const Request *>(samples[i]);
            // Samples without valid data report a change of the instance's state, for example that
            // its writer has gone. They carry no request, so this test has to precede any access
            // to the request's fields.
            if (!sampleInfo->valid_data || request == nullptr) continue;
            // The target comes before the allow-list, so a request meant for another service does
            // not lead to a warning here about its requester. It gets no answer either, as the
            // service it names will give one.
            if (!PERSISTENCERemoteConfigServer_targetMatches(request->target_ps, self->serviceName)) continue;
            if (!requesterAllowed(self, sampleInfo)) continue;
            execute(self, request, sampleInfo);
        }
        // The samples belong to the reader until here, so each request is executed within the loop
        // and its id and handles are copied into the kept answer. Without the return, the reader's
        // limited resources would stay in use and new requests would find no room.
        if (DDS_DataReader_return_loan_untypedI(self->requestReader, samples, &infos) != DDS_RETCODE_OK) {
            fail("return loan");
        }
    }
    // Also reached when the wait failed, so the kept answers are dealt with however the loop
    // ended.
    finishAnswers(self);
    DDS_ConditionSeq_finalize(&active);
    return nullptr;
}

}  // namespace

extern "C" {

volatile DDS_Long PERSISTENCERemoteConfigServer_g_testAnswerDelayMs = 0;

DDS_Boolean PERSISTENCERemoteConfigServer_threadName(DDS_Long domainId, char *buffer, size_t size)
{
    char middle[32];
    // Pads the domain to at least three digits: domain 7 gives "007######" and domain 123 gives
    // "123######". PERSISTENCEThreadName_compose() makes the full name from this and the suffix.
    std::snprintf(middle, sizeof(middle), "%.03d######", (int)domainId);
    return PERSISTENCEThreadName_compose(buffer, size, middle, "RAC");
}

DDS_Boolean PERSISTENCERemoteConfigServer_targetMatches(const char *target, const char *serviceName)
{
    if (target == nullptr || serviceName == nullptr) return DDS_BOOLEAN_FALSE;
    // The equality test comes first because a service name may contain pattern characters: a
    // service called "ps[1]" is found by its exact name, while fnmatch() would read that as a
    // pattern for "ps1". With flags of 0, a star also matches slashes and a leading dot, so "*"
    // addresses every service.
    return std::strcmp(target, serviceName) == 0 || fnmatch(target, serviceName, 0) == 0 ? DDS_BOOLEAN_TRUE
                                                                                          : DDS_BOOLEAN_FALSE;
}

DDS_Boolean PERSISTENCERemoteConfigServer_initialize(PERSISTENCERemoteConfigServer *self)
{
    if (self == nullptr) return DDS_BOOLEAN_FALSE;
    // Sets every pointer to null, which stop() and finalize() rely on to tell what exists. It
    // forgets earlier contents without freeing them, so it is for a new or a finalized structure.
    std::memset(self, 0, sizeof(*self));
    // Not a valid domain, so start() refuses until the owner has set one, along with the service
    // name.
    self->domainId = -1;
    self->state = PERSISTENCE_REMOTE_CONFIG_SERVER_STATE_STOPPED;
    QEL_Veltrox_AccessControl_initialize(&self->accessControl);
    self->response = QEL_PersistenceService_Administration_CommandResponseTypeSupport_create_data();
    if (self->response == nullptr) {
        fail("create CommandResponse sample");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean PERSISTENCERemoteConfigServer_start(PERSISTENCERemoteConfigServer *self)
{
    // Calls for a structure that was initialized and then given a domain and a service name.
    // Nothing has been created at this point, so it returns without a stop().
    if (self == nullptr || self->response == nullptr || self->domainId < 0 || self->serviceName == nullptr) {
        fail("start remote administration server: bad parameter");
        return DDS_BOOLEAN_FALSE;
    }
    // The access control is read once, here.
    const QEL_Veltrox_AccessControl *configured =
        self->administration != nullptr ? &self->administration->access_control : nullptr;
    // A copy, so later changes to the settings take effect at the next start(). Without settings,
    // the access control stays as initialize() left it.
    if (configured != nullptr && !QEL_Veltrox_AccessControl_copy(&self->accessControl, configured)) {
        fail("copy access control");
        return DDS_BOOLEAN_FALSE;
    }
    // Created on the first start and kept until finalize(). A requester already warned about is
    // therefore not warned about again after a stop and a new start.
    if (self->refusedRequesters == nullptr) self->refusedRequesters = new RefusedSet();
    if (self->heldAnswers == nullptr) self->heldAnswers = new HeldAnswers();

    DDS_DomainParticipantQos participantQos = DDS_DomainParticipantQos_INITIALIZER;
    DDS_PublisherQos publisherQos = DDS_PublisherQos_INITIALIZER;
    DDS_SubscriberQos subscriberQos = DDS_SubscriberQos_INITIALIZER;
    DDS_DataReaderQos readerQos = DDS_DataReaderQos_INITIALIZER;
    DDS_DataWriterQos writerQos = DDS_DataWriterQos_INITIALIZER;
    bool ok = false;
    // Runs once; each failure breaks out of it to the common end, where the QoS structures are
    // finalized and stop() removes whatever had been created by then.
    do {
        // 1, 2: participant QoS
        DDS_XMLObject *qosChild = participantQosChild(self);
        DDS_DomainParticipantQos *xmlQos = qosChild != nullptr ? DDS_XMLParticipantQos_get_dds_qos(qosChild) : nullptr;
        if (xmlQos != nullptr) {
            // The configured QoS is copied and not used in place, because the name, the version
            // and the service kind are set on it below and the settings should stay as they were
            // read.
            if (DDS_DomainParticipantQos_copy(&participantQos, xmlQos) != DDS_RETCODE_OK) {
                fail("copy participant qos");
                break;
            }
        } else if (DDS_DomainParticipantFactory_get_default_participant_qos(DDS_DomainParticipantFactory_get_instance(),
                                                                            &participantQos) != DDS_RETCODE_OK) {
            fail("get default participant qos");
            break;
        }
        if (!PERSISTENCEUtils_setParticipantName(&participantQos, self->serviceName,
                                                 PERSISTENCE_REMOTE_CONFIG_SERVER_ROLE)) {
            fail("set participant name");
            break;
        }
        // The one step here whose failure does not end the start: the server works without the
        // version in its QoS.
        if (!PERSISTENCEUtils_setServiceVersion(&participantQos)) fail("set service version");
        participantQos.service.kind = DDS_PERSISTENCE_SERVICE_QOS;
        // 3: created disabled, enabled once the endpoints' QoS are prepared
        self->participant = DDS_DomainParticipantFactory_create_participant_disabled(
            DDS_DomainParticipantFactory_get_instance(), self->domainId, &participantQos, nullptr, DDS_STATUS_MASK_NONE);
        if (self->participant == nullptr) {
            fail("participant");
            break;
        }
        // 4: publisher and subscriber QoS
        DDS_XMLObject *child = settingsChild(self, "publisher_qos", nullptr);
        DDS_PublisherQos *xmlPub = child != nullptr ? DDS_XMLPublisherQos_get_dds_qos(child) : nullptr;
        if (xmlPub != nullptr ? DDS_PublisherQos_copy(&publisherQos, xmlPub) != DDS_RETCODE_OK
                              : DDS_DomainParticipant_get_default_publisher_qos(self->participant, &publisherQos) !=
                                    DDS_RETCODE_OK) {
            fail("publisher qos");
            break;
        }
        child = settingsChild(self, "subscriber_qos", nullptr);
        DDS_SubscriberQos *xmlSub = child != nullptr ? DDS_XMLSubscriberQos_get_dds_qos(child) : nullptr;
        if (xmlSub != nullptr ? DDS_SubscriberQos_copy(&subscriberQos, xmlSub) != DDS_RETCODE_OK
                              : DDS_DomainParticipant_get_default_subscriber_qos(self->participant, &subscriberQos) !=
                                    DDS_RETCODE_OK) {
            fail("subscriber qos");
            break;
        }
        // 5: request reader QoS
        child = settingsChild(self, "datareader_qos", "reader_qos");
        DDS_DataReaderQos *xmlReader = child != nullptr ? DDS_XMLDataReaderQos_get_dds_qos(child) : nullptr;
        if (xmlReader != nullptr) {
            if (DDS_DataReaderQos_copy(&readerQos, xmlReader) != DDS_RETCODE_OK) {
                fail("reader qos");
                break;
            }
        } else {
            if (DDS_DomainParticipant_get_default_datareader_qos(self->participant, &readerQos) != DDS_RETCODE_OK) {
                fail("get default dataReader qos");
                break;
            }
            // These limits are defaults for a reader without configured QoS. A configured one
            // keeps its own history and limits, and just the reliability and the service kind
            // below are imposed on both.
            readerQos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
            readerQos.resource_limits.max_samples = 32;
        }
        // Set after the copy so that the configuration cannot change it: with best-effort delivery
        // a command could be lost without either side noticing.
        readerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        readerQos.service.kind = DDS_PERSISTENCE_SERVICE_QOS;
        // 6: response writer QoS
        child = settingsChild(self, "datawriter_qos", "writer_qos");
        DDS_DataWriterQos *xmlWriter = child != nullptr ? DDS_XMLDataWriterQos_get_dds_qos(child) : nullptr;
        if (xmlWriter != nullptr) {
            if (DDS_DataWriterQos_copy(&writerQos, xmlWriter) != DDS_RETCODE_OK) {
                fail("writer qos");
                break;
            }
        } else {
            if (DDS_DomainParticipant_get_default_datawriter_qos(self->participant, &writerQos) != DDS_RETCODE_OK) {
                fail("get default dataWriter qos");
                break;
            }
            writerQos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
            writerQos.resource_limits.max_samples = 32;
            // Minimum and maximum are equal, which fixes the window at 32 unacknowledged samples,
            // the same number as max_samples above, instead of letting it adapt.
            writerQos.protocol.rtps_reliable_writer.min_send_window_size = 32;
            writerQos.protocol.rtps_reliable_writer.max_send_window_size = 32;
        }
        writerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        writerQos.service.kind = DDS_PERSISTENCE_SERVICE_QOS;
        // XCDR2 is filled in only where the QoS names no representation; a configured list is left
        // as it is.
        if (DDS_DataRepresentationIdSeq_get_length(&writerQos.representation.value) == 0 &&
            !setXcdr2(&writerQos.representation.value)) {
            fail("writer data representation");
            break;
        }
        // 7
        const DDS_ReturnCode_t enabled = DDS_Entity_enable(DDS_DomainParticipant_as_entity(self->participant));
        if (enabled != DDS_RETCODE_OK) {
            char text[64];
            std::snprintf(text, sizeof(text), "enable participant - Return code = %d", (int)enabled);
            fail(text);
            break;
        }
        // 8: entities
        self->publisher = DDS_DomainParticipant_create_publisher(self->participant, &publisherQos, nullptr,
                                                                 DDS_STATUS_MASK_NONE);
        if (self->publisher == nullptr) {
            fail("publisher");
            break;
        }
        self->subscriber = DDS_DomainParticipant_create_subscriber(self->participant, &subscriberQos, nullptr,
                                                                   DDS_STATUS_MASK_NONE);
        if (self->subscriber == nullptr) {
            fail("subscriber");
            break;
        }
        if (!persistence::remoteConfig::createAdministrationTopics(self->participant, &self->requestTopic,
                                                                   &self->responseTopic)) {
            break;
        }
        DDS_DataWriterListener writerListener = DDS_DataWriterListener_INITIALIZER;
        writerListener.as_listener.listener_data = self;
        writerListener.on_offered_incompatible_qos = onOfferedIncompatibleQos;
        // Created before the request reader, so that a requester whose writer finds the reader can
        // already find the writer that will answer it. The listener gets just the incompatible-QoS
        // status; matches reach the thread through the condition attached below.
        self->responseWriter = DDS_Publisher_create_datawriter(self->publisher, self->responseTopic, &writerQos,
                                                               &writerListener, DDS_OFFERED_INCOMPATIBLE_QOS_STATUS);
        if (self->responseWriter == nullptr) {
            fail("writer");
            break;
        }
        DDS_DataReaderListener readerListener = DDS_DataReaderListener_INITIALIZER;
        readerListener.as_listener.listener_data = self;
        readerListener.on_requested_incompatible_qos = onRequestedIncompatibleQos;
        self->requestReader =
            DDS_Subscriber_create_datareader(self->subscriber, DDS_Topic_as_topicdescription(self->requestTopic),
                                             &readerQos, &readerListener, DDS_REQUESTED_INCOMPATIBLE_QOS_STATUS);
        if (self->requestReader == nullptr) {
            fail("reader");
            break;
        }
        self->waitset = DDS_WaitSet_new();
        if (self->waitset == nullptr) {
            fail("data waitset");
            break;
        }
        // Triggered by stop() to end the wait at once. Without it the thread would notice the new
        // state only when its wait runs out, up to a second later.
        self->guardCondition = DDS_GuardCondition_new();
        if (self->guardCondition == nullptr ||
            DDS_WaitSet_attach_condition(self->waitset, DDS_GuardCondition_as_condition(self->guardCondition)) !=
                DDS_RETCODE_OK) {
            fail("guard condition");
            break;
        }
        self->statusCondition = DDS_Entity_get_statuscondition(DDS_DataReader_as_entity(self->requestReader));
        if (self->statusCondition == nullptr) {
            fail("statuscondition");
            break;
        }
        // Narrows the condition to arriving data. Other status changes of the reader would also
        // end the wait, and run() does not read those statuses, so they would stay triggered.
        if (DDS_StatusCondition_set_enabled_statuses(self->statusCondition, DDS_DATA_AVAILABLE_STATUS) !=
            DDS_RETCODE_OK) {
            fail("set enabled statuses");
            break;
        }
        const DDS_ReturnCode_t attached =
            DDS_WaitSet_attach_condition(self->waitset, DDS_StatusCondition_as_condition(self->statusCondition));
        if (attached != DDS_RETCODE_OK) {
            char text[64];
            std::snprintf(text, sizeof(text), "attach condition - Return code = %d", (int)attached);
            fail(text);
            break;
        }
        // A response reader matched wakes the thread for the answers it keeps.
        self->answerCondition = DDS_Entity_get_statuscondition(DDS_DataWriter_as_entity(self->responseWriter));
        if (self->answerCondition == nullptr ||
            DDS_StatusCondition_set_enabled_statuses(self->answerCondition, DDS_PUBLICATION_MATCHED_STATUS) !=
                DDS_RETCODE_OK ||
            DDS_WaitSet_attach_condition(self->waitset, DDS_StatusCondition_as_condition(self->answerCondition)) !=
                DDS_RETCODE_OK) {
            fail("response writer statuscondition");
            break;
        }
        // 9: the thread
        __atomic_store_n(&self->state, PERSISTENCE_REMOTE_CONFIG_SERVER_STATE_STARTED, __ATOMIC_RELEASE);
        char name[PERSISTENCE_THREAD_NAME_BUFFER_SIZE];
        if (!PERSISTENCERemoteConfigServer_threadName(self->domainId, name, sizeof(name))) {
            fail("Receive Administration Command Request thread name");
            break;
        }
        self->thread = QELOsapiJoinableThread_new(name, QEL_OSAPI_THREAD_PRIORITY_DEFAULT, QEL_OSAPI_THREAD_OPTION_DEFAULT,
                                                  QEL_OSAPI_THREAD_STACK_SIZE_DEFAULT, nullptr, run, self);
        if (self->thread == nullptr) {
            fail("create Receive Administration Command Request thread");
            break;
        }
        ok = true;
    } while (false);
    DDS_DomainParticipantQos_finalize(&participantQos);
    DDS_PublisherQos_finalize(&publisherQos);
    DDS_SubscriberQos_finalize(&subscriberQos);
    DDS_DataReaderQos_finalize(&readerQos);
    DDS_DataWriterQos_finalize(&writerQos);
    if (!ok) {
        // Copes with every stage of the start: without a thread it skips the join, and each entity
        // is looked at only if its pointer was set.
        PERSISTENCERemoteConfigServer_stop(self);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean PERSISTENCERemoteConfigServer_stop(PERSISTENCERemoteConfigServer *self)
{
    if (self == nullptr) return DDS_BOOLEAN_FALSE;
    bool ok = true;
    // Without a thread there is nobody to wake, so a server that was not started, or is already
    // stopped, goes straight to the clean-up and finds nothing to do there.
    if (self->thread != nullptr) {
        // Stored before the trigger, so that the thread finds the new state when it wakes up.
        __atomic_store_n(&self->state, PERSISTENCE_REMOTE_CONFIG_SERVER_STATE_STOPPING, __ATOMIC_RELEASE);
        if (self->guardCondition == nullptr ||
            DDS_GuardCondition_set_trigger_value(self->guardCondition, DDS_BOOLEAN_TRUE) != DDS_RETCODE_OK) {
            fail("set guard condition trigger value");
            return DDS_BOOLEAN_FALSE;
        }
        // The entities below are still in use until the thread has ended, as finishAnswers()
        // writes and waits on them. Hence the join comes first, and when it fails the function
        // returns before deleting any of them.
        if (!QELOsapiJoinableThread_stopAndDelete(self->thread, kJoinTimeoutMs)) {
            self->thread = nullptr;
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s,
                                 "Receive Administration Command Request thread");
            return DDS_BOOLEAN_FALSE;
        }
        self->thread = nullptr;
    }
    __atomic_store_n(&self->state, PERSISTENCE_REMOTE_CONFIG_SERVER_STATE_STOPPED, __ATOMIC_RELEASE);
    // The conditions are detached while their entities still exist. The two status conditions
    // belong to the reader and the writer and go with them, so their pointers are merely cleared;
    // the guard condition is the server's own and is deleted at the end.
    if (self->waitset != nullptr) {
        if (self->statusCondition != nullptr) {
            DDS_WaitSet_detach_condition(self->waitset, DDS_StatusCondition_as_condition(self->statusCondition));
        }
        if (self->guardCondition != nullptr) {
            DDS_WaitSet_detach_condition(self->waitset, DDS_GuardCondition_as_condition(self->guardCondition));
        }
        if (self->answerCondition != nullptr) {
            DDS_WaitSet_detach_condition(self->waitset, DDS_StatusCondition_as_condition(self->answerCondition));
        }
    }
    self->statusCondition = nullptr;
    self->answerCondition = nullptr;
    if (self->participant != nullptr) {
        // A participant that still contains entities cannot be deleted, so its topics, endpoints,
        // publisher and subscriber go first. A failure is remembered in ok while the rest of the
        // clean-up continues.
        if (DDS_DomainParticipant_delete_contained_entities(self->participant) != DDS_RETCODE_OK) {
            fail("delete participant contained entities");
            ok = false;
        }
        if (DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(),
                                                            self->participant) != DDS_RETCODE_OK) {
            fail("delete participant");
            ok = false;
        }
    }
    // Cleared even after a failed deletion, so a further stop() does not try it again and a new
    // start() begins without old pointers.
    self->participant = nullptr;
    self->publisher = nullptr;
    self->subscriber = nullptr;
    self->requestTopic = self->responseTopic = nullptr;
    self->responseWriter = nullptr;
    self->requestReader = nullptr;
    if (self->waitset != nullptr && DDS_WaitSet_delete(self->waitset) != DDS_RETCODE_OK) {
        fail("delete waitset");
        ok = false;
    }
    self->waitset = nullptr;
    if (self->guardCondition != nullptr && DDS_GuardCondition_delete(self->guardCondition) != DDS_RETCODE_OK) {
        fail("delete guard condition");
        ok = false;
    }
    self->guardCondition = nullptr;
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean PERSISTENCERemoteConfigServer_finalize(PERSISTENCERemoteConfigServer *self)
{
    // Nothing to release counts as success here, whereas stop() reports a null server as an error.
    if (self == nullptr) return DDS_BOOLEAN_TRUE;
    // If stop() fails, the thread may still be running and using the response, the access control
    // and the two sets, so none of them is freed.
    if (!PERSISTENCERemoteConfigServer_stop(self)) {
        fail("close connection");
        return DDS_BOOLEAN_FALSE;
    }
    if (self->response != nullptr) {
        QEL_PersistenceService_Administration_CommandResponseTypeSupport_delete_data(self->response);
        self->response = nullptr;
    }
    QEL_Veltrox_AccessControl_finalize(&self->accessControl);
    // The structure stores these as untyped pointers, so the cast is needed for the right
    // destructor to run. Both are null if the server was not started, and deleting null does
    // nothing.
    delete static_cast<RefusedSet *>(self->refusedRequesters);
    self->refusedRequesters = nullptr;
    delete static_cast<HeldAnswers *>(self->heldAnswers);
    self->heldAnswers = nullptr;
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
