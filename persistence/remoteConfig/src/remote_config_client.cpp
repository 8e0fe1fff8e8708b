// The administration client of the persistence service: a participant "QEL Persistence Service:
// Shell: " on the administration domain that sends one command request at a time and waits for
// the matching response.
//
// Hand-over of the answer: the response listener runs on a middleware thread. Under the client's
// mutex it copies the first answer whose id equals the waiting command's id into the client's
// own storage and wakes the sender; it never waits for the sender. Answers with another id (other
// clients', or late answers to an earlier command that timed out) are dropped, so a command never
// sees a stale answer.
#include "persistence/remoteConfig/remote_config.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "PersistenceServiceAdministration.h"
#include "PersistenceServiceAdministrationSupport.h"
#include "remote_config_topics.hpp"
#include "persistence/cfgManager/utils.h"
#include "persistence/common/log.h"
#include "vesk/core/log_templates.h"

// State shared by the sending thread, the listener's middleware thread and a thread that aborts.
// The fields are read and written under the mutex. Each send resets the two flags, and kind and
// message mean something only while hasAnswer is true.
struct PERSISTENCERemoteConfigClientSync {
    std::mutex mutex;
    std::condition_variable arrived;
    // The id the waiting command expects.
    QEL_PersistenceService_Administration_CommandId expected{};
    bool hasAnswer = false;
    // Set by an abort; it ends the wait just as an answer does, but the sender reports it
    // differently.
    bool aborted = false;
    DDS_Long kind = 0;
    std::string message;
};

namespace {

constexpr DDS_Long kSubmodule = PERSISTENCE_SUBMODULE_MASK_SERVICE;
// Largest value of a signed 32-bit integer. Sending stops there, because one more increment would
// overflow the invocation counter.
constexpr DDS_Long kInvocationMax = 2147483647;

using Request = QEL_PersistenceService_Administration_CommandRequest;
using Response = QEL_PersistenceService_Administration_CommandResponse;
using CommandKind = QEL_PersistenceService_Administration_CommandKind;

// Only logs; the caller still has to leave or clean up by itself.
void fail(const char *what) { PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, what); }

// Host and app tell clients apart, invocation tells one client's commands apart. Two clients that
// are both at invocation 3 still differ in host or app, so neither takes the other's answer.
bool sameId(const QEL_PersistenceService_Administration_CommandId &a,
            const QEL_PersistenceService_Administration_CommandId &b)
{
    return a.host == b.host && a.app == b.app && a.invocation == b.invocation;
}

// A null result is allowed and means the caller doesn't want the details. Messages beyond 2048
// characters are cut and stay terminated.
void setResult(PERSISTENCERemoteConfigResult *result, DDS_Long code, const char *message)
{
    if (result == nullptr) return;
    result->code = code;
    std::snprintf(result->message, sizeof(result->message), "%s", message);
}

// Takes everything the reader holds in one go, looks for the awaited id and gives the loan back.
// Samples that don't match are consumed as well, so they can't fill the reader.
void onDataAvailable(void *data, DDS_DataReader *reader)
{
    auto *self = static_cast<PERSISTENCERemoteConfigClient *>(data);
    void **samples = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    // Nothing was lent in this case, so there is no loan to return.
    if (DDS_DataReader_take_untypedI(reader, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                     DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
        return;
    }
    PERSISTENCERemoteConfigClientSync *sync = self->sync;
    {
        // Held only for the scan and the copy. The sender sets the expected id under the same
        // mutex, so the id can't change halfway through the loop.
        std::lock_guard<std::mutex> lock(sync->mutex);
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); ++i) {
            const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&infos, i);
            const auto *response = static_cast<const Response *>(samples[i]);
            // A sample without valid data carries no payload, only a state change, so validity is
            // tested before the id is read.
            if (!info->valid_data || response == nullptr || !sameId(response->id, sync->expected)) continue;
            // The first answer to the waiting command; later ones (another service answering the
            // same pattern) are dropped.
            if (__atomic_load_n(&self->waiting, __ATOMIC_ACQUIRE) != 0 && !sync->hasAnswer && !sync->aborted) {
                // Reached only while a send is waiting. After a time-out the expected id is still
                // the old one, and it is the cleared waiting flag that keeps a late answer out.
                sync->hasAnswer = true;
                sync->kind = response->kind;
                // The text is copied because the sample is only on loan and goes back to the
                // reader below.
                sync->message = response->message != nullptr ? response->message : "";
                sync->arrived.notify_all();
            }
            // Further samples with this id would be dropped anyway, whether or not this one was
            // stored.
            break;
        }
    }
    // Done after the mutex is released, and only once nothing points into the samples any more.
    DDS_DataReader_return_loan_untypedI(reader, samples, &infos);
}

// Makes the list exactly one entry long, so the writer offers XCDR2 and no other representation.
bool setXcdr2(DDS_DataRepresentationIdSeq *ids)
{
    if (!DDS_DataRepresentationIdSeq_ensure_length(ids, 1, 1)) return false;
    *DDS_DataRepresentationIdSeq_get_reference(ids, 0) = DDS_XCDR2_DATA_REPRESENTATION;
    return true;
}

// Undoes a connection at any stage, which lets createConnection use it after a partial failure and
// finalize use it at the end. A failed deletion is logged and remembered, but the remaining steps
// still run. A second call finds only null pointers and returns true.
bool closeConnection(PERSISTENCERemoteConfigClient *self)
{
    bool ok = true;
    if (self->participant != nullptr) {
        // Deletes the reader, writer, topics, publisher and subscriber; the participant can't be
        // deleted while it still has them.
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
    // These pointers all referred to the participant or its contents. They are cleared even when a
    // deletion failed, so nothing uses them again and the deletion isn't retried.
    self->participant = nullptr;
    self->publisher = nullptr;
    self->subscriber = nullptr;
    self->requestTopic = self->responseTopic = nullptr;
    self->requestWriter = nullptr;
    self->responseReader = nullptr;
    // The request comes from the type support and not from the participant, so it needs its own
    // deletion.
    if (self->request != nullptr) {
        QEL_PersistenceService_Administration_CommandRequestTypeSupport_delete_data(self->request);
        self->request = nullptr;
    }
    return ok;
}

// Each failing step logs and breaks out of the one-pass loop to the common end, which finalizes
// the three QoS and closes whatever was made. The participant starts disabled and is enabled as
// the last step, so no answer can reach the listener while the record is half filled.
bool createConnection(PERSISTENCERemoteConfigClient *self)
{
    DDS_DomainParticipantQos participantQos = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DataReaderQos readerQos = DDS_DataReaderQos_INITIALIZER;
    DDS_DataWriterQos writerQos = DDS_DataWriterQos_INITIALIZER;
    bool ok = false;
    do {
        const DDS_ReturnCode_t got = DDS_DomainParticipantFactory_get_default_participant_qos(
            DDS_DomainParticipantFactory_get_instance(), &participantQos);
        if (got != DDS_RETCODE_OK) {
            char text[64];
            std::snprintf(text, sizeof(text), "get default participant qos - Return code = %d", (int)got);
            fail(text);
            break;
        }
        if (!PERSISTENCEUtils_setParticipantName(&participantQos, PERSISTENCE_REMOTE_CONFIG_CLIENT_SERVICE_NAME, "")) {
            fail("set participant name");
            break;
        }
        // Unlike the name, the version isn't essential: a failure is logged and the set-up goes
        // on.
        if (!PERSISTENCEUtils_setServiceVersion(&participantQos)) fail("set service version");
        participantQos.service.kind = DDS_PERSISTENCE_SERVICE_QOS;
        // Replaces the whole mask, which leaves UDPv4 as the only built-in transport, without
        // shared memory.
        participantQos.transport_builtin.mask = DDS_TRANSPORTBUILTIN_UDPv4;
        self->participant = DDS_DomainParticipantFactory_create_participant_disabled(
            DDS_DomainParticipantFactory_get_instance(), self->domainId, &participantQos, nullptr,
            DDS_STATUS_MASK_NONE);
        if (self->participant == nullptr) {
            fail("participant");
            break;
        }
        if (DDS_DomainParticipant_get_default_datareader_qos(self->participant, &readerQos) != DDS_RETCODE_OK) {
            fail("get default dataReader qos");
            break;
        }
        readerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        // Keep-all stops a newer answer from replacing one not yet taken; the limit below bounds
        // the queue at 32 samples.
        readerQos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        readerQos.resource_limits.max_samples = 32;
        readerQos.service.kind = DDS_PERSISTENCE_SERVICE_QOS;
        if (DDS_DomainParticipant_get_default_datawriter_qos(self->participant, &writerQos) != DDS_RETCODE_OK) {
            fail("get default dataWriter qos");
            break;
        }
        writerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        // The write may block this long before the wait for the answer starts with the same
        // time-out. With 5 seconds, a send can therefore take about 10.
        writerQos.reliability.max_blocking_time.sec = self->timeoutSec;
        writerQos.reliability.max_blocking_time.nanosec = 0;
        writerQos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        writerQos.resource_limits.max_samples = 32;
        // Equal minimum and maximum fix the send window at 32, matching the writer's sample limit.
        writerQos.protocol.rtps_reliable_writer.min_send_window_size = 32;
        writerQos.protocol.rtps_reliable_writer.max_send_window_size = 32;
        writerQos.service.kind = DDS_PERSISTENCE_SERVICE_QOS;
        if (!setXcdr2(&writerQos.representation.value)) {
            fail("writer data representation");
            break;
        }
        self->publisher =
            DDS_DomainParticipant_create_publisher(self->participant, nullptr, nullptr, DDS_STATUS_MASK_NONE);
        if (self->publisher == nullptr) {
            fail("publisher");
            break;
        }
        self->subscriber =
            DDS_DomainParticipant_create_subscriber(self->participant, nullptr, nullptr, DDS_STATUS_MASK_NONE);
        if (self->subscriber == nullptr) {
            fail("subscriber");
            break;
        }
        if (!persistence::remoteConfig::createAdministrationTopics(self->participant, &self->requestTopic,
                                                                   &self->responseTopic)) {
            break;
        }
        self->requestWriter = DDS_Publisher_create_datawriter(self->publisher, self->requestTopic, &writerQos, nullptr,
                                                              DDS_STATUS_MASK_NONE);
        if (self->requestWriter == nullptr) {
            fail("writer");
            break;
        }
        // The listener gets the address of the client's record, so the caller must not move or
        // free the record before finalize. The callback also uses sync, which initialize creates
        // before it calls this function.
        DDS_DataReaderListener listener = DDS_DataReaderListener_INITIALIZER;
        listener.as_listener.listener_data = self;
        listener.on_data_available = onDataAvailable;
        self->responseReader =
            DDS_Subscriber_create_datareader(self->subscriber, DDS_Topic_as_topicdescription(self->responseTopic),
                                             &readerQos, &listener, DDS_STATUS_MASK_ALL);
        if (self->responseReader == nullptr) {
            fail("reader");
            break;
        }
        self->request = QEL_PersistenceService_Administration_CommandRequestTypeSupport_create_data();
        if (self->request == nullptr) {
            fail("data sample");
            break;
        }
        // The ids are read back from the created participant, and they become the part of the
        // command id that names this client.
        DDS_DomainParticipantQos current = DDS_DomainParticipantQos_INITIALIZER;
        if (DDS_DomainParticipant_get_qos(self->participant, &current) != DDS_RETCODE_OK) {
            // This QoS is local to the loop body and the cleanup after the loop doesn't reach it,
            // so both paths finalize it here.
            DDS_DomainParticipantQos_finalize(&current);
            fail("participant qos");
            break;
        }
        self->request->id.host = (DDS_Long)current.wire_protocol.rtps_host_id;
        self->request->id.app = (DDS_Long)current.wire_protocol.rtps_app_id;
        // sendCommand increments before it writes, so the first command goes out as invocation 1.
        self->request->id.invocation = 0;
        DDS_DomainParticipantQos_finalize(&current);
        // Has to stay last: from here on the entities communicate and the listener may be called.
        if (DDS_Entity_enable(DDS_DomainParticipant_as_entity(self->participant)) != DDS_RETCODE_OK) {
            fail("enable participant");
            break;
        }
        ok = true;
    } while (false);
    DDS_DomainParticipantQos_finalize(&participantQos);
    DDS_DataReaderQos_finalize(&readerQos);
    DDS_DataWriterQos_finalize(&writerQos);
    // Leaves the participant, its entities and the request null again, so the caller has only sync
    // to free.
    if (!ok) closeConnection(self);
    return ok;
}

// Common path of the four commands: checks the target, fills the one request sample that is reused
// for each command, gives it a new id and sends it. The sample is changed without a lock, which is
// why a client handles one command at a time.
DDS_Boolean sendCommand(PERSISTENCERemoteConfigClient *self, const char *target, CommandKind kind,
                        PERSISTENCERemoteConfigResult *result)
{
    if (self == nullptr || self->request == nullptr || target == nullptr) {
        fail("send command: bad parameter");
        return DDS_BOOLEAN_FALSE;
    }
    // A target of 254 characters passes and one of 255 is refused. Nothing is written and the
    // invocation counter doesn't move.
    if (std::strlen(target) > PERSISTENCE_REMOTE_CONFIG_TARGET_MAX) {
        PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s, "target persistence service name too long");
        if (result != nullptr) {
            std::snprintf(result->message, sizeof(result->message), "%s", "target persistence service name too long");
        }
        return DDS_BOOLEAN_FALSE;
    }
    // The size is 256: the 255 characters of the field's bound plus the terminator.
    std::snprintf(self->request->target_ps, PERSISTENCE_REMOTE_CONFIG_TARGET_MAX + 2, "%s", target);
    self->request->command._d = kind;
    // Tested before the increment. Once the limit is reached, every later command of this client
    // fails here too.
    if (self->request->id.invocation == kInvocationMax) {
        char text[96];
        std::snprintf(text, sizeof(text), "the maximum of IDs (%d) is reached", (int)kInvocationMax);
        fail(text);
        return DDS_BOOLEAN_FALSE;
    }
    // The new number is what makes old answers harmless: if command 4 timed out, its late answer
    // carries 4 and no longer equals the expected 5.
    ++self->request->id.invocation;
    return PERSISTENCERemoteConfigClient_sendCommandRequest(self, result, DDS_BOOLEAN_TRUE);
}

}  // namespace

extern "C" {

DDS_Boolean PERSISTENCERemoteConfigClient_initialize(PERSISTENCERemoteConfigClient *self, DDS_Long domainId,
                                                     DDS_Long timeoutSec)
{
    if (self == nullptr) return DDS_BOOLEAN_FALSE;
    // The caller's memory may hold anything, while closeConnection relies on null for whatever
    // wasn't made. Calling this on a client in use would lose its pointers without deleting the
    // entities.
    std::memset(self, 0, sizeof(*self));
    self->domainId = domainId;
    self->timeoutSec = timeoutSec;
    // Comes before the connection, because the listener may lock this mutex as soon as the
    // participant is enabled.
    self->sync = new (std::nothrow) PERSISTENCERemoteConfigClientSync();
    if (self->sync == nullptr) {
        fail("client synchronisation");
        return DDS_BOOLEAN_FALSE;
    }
    // createConnection has already closed what it opened, which leaves only sync to delete.
    if (!createConnection(self)) {
        fail("create connection");
        delete self->sync;
        self->sync = nullptr;
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// This and the next three functions differ only in the command kind they pass on.
DDS_Boolean PERSISTENCERemoteConfigClient_sendCommandStart(PERSISTENCERemoteConfigClient *self, const char *target,
                                                           PERSISTENCERemoteConfigResult *result)
{
    return sendCommand(self, target, QEL_PersistenceService_Administration_QEL_PERSISTENCE_SERVICE_COMMAND_START,
                       result);
}

DDS_Boolean PERSISTENCERemoteConfigClient_sendCommandStop(PERSISTENCERemoteConfigClient *self, const char *target,
                                                          PERSISTENCERemoteConfigResult *result)
{
    return sendCommand(self, target, QEL_PersistenceService_Administration_QEL_PERSISTENCE_SERVICE_COMMAND_STOP,
                       result);
}

DDS_Boolean PERSISTENCERemoteConfigClient_sendCommandStatus(PERSISTENCERemoteConfigClient *self, const char *target,
                                                            PERSISTENCERemoteConfigResult *result)
{
    return sendCommand(self, target, QEL_PersistenceService_Administration_QEL_PERSISTENCE_SERVICE_COMMAND_STATUS,
                       result);
}

DDS_Boolean PERSISTENCERemoteConfigClient_sendCommandShutdown(PERSISTENCERemoteConfigClient *self,
                                                              const char *target,
                                                              PERSISTENCERemoteConfigResult *result)
{
    return sendCommand(self, target, QEL_PersistenceService_Administration_QEL_PERSISTENCE_SERVICE_COMMAND_SHUTDOWN,
                       result);
}

// Sends the request as it stands, without a new invocation number; a direct caller that doesn't
// change the id sends the same one again.
DDS_Boolean PERSISTENCERemoteConfigClient_sendCommandRequest(PERSISTENCERemoteConfigClient *self,
                                                             PERSISTENCERemoteConfigResult *result, DDS_Boolean wait)
{
    if (self == nullptr || self->sync == nullptr || self->request == nullptr) {
        fail("send command request: bad parameter");
        return DDS_BOOLEAN_FALSE;
    }
    PERSISTENCERemoteConfigClientSync *sync = self->sync;
    // Preset to an error with an empty message, which is what the caller sees after a failed
    // write, a time-out or a send that doesn't wait.
    setResult(result, 1, "");
    {
        // Everything the listener checks is set before the write, since the answer can arrive on
        // the middleware thread before the write call has returned. Set afterwards, it could miss
        // a quick answer or accept one for the previous id.
        std::lock_guard<std::mutex> lock(sync->mutex);
        sync->expected = self->request->id;
        sync->hasAnswer = false;
        sync->aborted = false;
        __atomic_store_n(&self->waiting, 1, __ATOMIC_RELEASE);
    }
    if (DDS_DataWriter_write_untypedI(self->requestWriter, self->request, &DDS_HANDLE_NIL) != DDS_RETCODE_OK) {
        fail("write");
        return DDS_BOOLEAN_FALSE;
    }
    // Here true only means that the request was written; the result still holds code 1 and an
    // empty message.
    if (!wait || self->noWait != 0) {
        return DDS_BOOLEAN_TRUE;
    }
    std::unique_lock<std::mutex> lock(sync->mutex);
    // The mutex is released while waiting. The predicate is tested first, so an answer or abort
    // that came between the write and this line ends the wait at once, and a spurious wake-up
    // doesn't end it.
    const bool woken = sync->arrived.wait_for(lock, std::chrono::seconds(self->timeoutSec),
                                              [sync] { return sync->hasAnswer || sync->aborted; });
    // Cleared with the mutex held again, so the listener can't store an answer after the outcome
    // has been decided.
    __atomic_store_n(&self->waiting, 0, __ATOMIC_RELEASE);
    // Tested before the answer: if both came before the sender woke, the abort wins and the answer
    // is discarded.
    if (sync->aborted) {
        setResult(result, 0, "Response not received");
        return DDS_BOOLEAN_TRUE;
    }
    if (!woken) {
        PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s, "No response received");
        return DDS_BOOLEAN_FALSE;
    }
    // The comparison itself is the code: 0 for an OK answer and 1 for any other kind.
    setResult(result, sync->kind != QEL_PersistenceService_Administration_QEL_PERSISTENCE_SERVICE_COMMAND_RESPONSE_OK,
              sync->message.c_str());
    return DDS_BOOLEAN_TRUE;
}

// Meant to be called from another thread while a send is blocked. It takes the same mutex as the
// wait, so the wake-up can't fall between the sender's test and its sleep.
DDS_Boolean PERSISTENCERemoteConfigClient_abortResponseWait(PERSISTENCERemoteConfigClient *self)
{
    if (self == nullptr || self->sync == nullptr) return DDS_BOOLEAN_TRUE;
    std::lock_guard<std::mutex> lock(self->sync->mutex);
    // Without a waiting command nothing is recorded, and an abort doesn't carry over: the next
    // send clears the flag before it writes.
    if (__atomic_load_n(&self->waiting, __ATOMIC_ACQUIRE) != 0) {
        __atomic_store_n(&self->waiting, 0, __ATOMIC_RELEASE);
        self->sync->aborted = true;
        self->sync->arrived.notify_all();
    }
    return DDS_BOOLEAN_TRUE;
}

// No send may be running, because the mutex it uses is destroyed here. A second call finds
// everything null and returns true.
DDS_Boolean PERSISTENCERemoteConfigClient_finalize(PERSISTENCERemoteConfigClient *self)
{
    if (self == nullptr) return DDS_BOOLEAN_TRUE;
    // The listener goes with the reader, before the storage it writes into.
    const bool closed = closeConnection(self);
    // Freed even when closing failed, so the record holds no storage afterwards in either case.
    delete self->sync;
    self->sync = nullptr;
    if (!closed) {
        fail("close connection");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
