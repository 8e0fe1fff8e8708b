// One-thread wait-set with condition handlers.
#include "vozuvi/common/waitset_thread.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "vesk/core/thread.h"
#include "vozuvi/common/log.h"

namespace {

// Runs one thread that waits on a DDS wait-set and calls the handler registered for each condition
// that becomes active. Attaching and detaching change the wait-set and the handler list together
// under the mutex that the thread holds during a handler call. A guard condition in the same
// wait-set has no handler and serves to wake the thread for a stop. The owner creates the object,
// starts it, and may stop and start it again. Deleting it stops the thread first. Attached
// conditions stay the property of their callers.
struct Attachment {
    DDS_Condition *condition;
    VOZUVIWaitSetThread_ConditionHandler handler;
    void *handlerData;
};

}  // namespace

struct VOZUVIWaitSetThread {
    std::string threadName;
    DDS_Long level = 0;
    VOZUVIWaitSetThreadListener listener{};
    DDS_WaitSet *waitset = nullptr;
    DDS_GuardCondition *wakeup = nullptr;
    // Held while a handler runs and while the attachment list changes: after detach returns no
    // handler of that condition runs.
    std::recursive_mutex dispatchMutex;
    std::vector<Attachment> attachments;
    // Set by stop and polled by the thread, both between waits and between handlers.
    std::atomic<bool> stopRequested{false};
    QELOsapiJoinableThread *thread = nullptr;
};

namespace {

// The spawned and deleted callbacks both run on this thread, around the whole wait loop.
void *threadMain(void *param)
{
    auto *self = static_cast<VOZUVIWaitSetThread *>(param);
    if (self->listener.onThreadSpawned != nullptr) {
        self->listener.onThreadSpawned(self->listener.listenerData);
    }
    DDS_ConditionSeq active;
    DDS_ConditionSeq_initialize(&active);
    const DDS_Duration_t timeout = {1, 0};
    while (!self->stopRequested.load()) {
        DDS_ReturnCode_t rc = DDS_WaitSet_wait(self->waitset, &active, &timeout);
        // A timeout lands here too. The one-second limit means the stop flag is looked at again
        // even if no condition triggers.
        if (rc != DDS_RETCODE_OK) {
            continue;
        }
        for (DDS_Long i = 0; i < DDS_ConditionSeq_get_length(&active) && !self->stopRequested.load(); ++i) {
            DDS_Condition *condition = DDS_ConditionSeq_get(&active, i);
            if (condition == DDS_GuardCondition_as_condition(self->wakeup)) {
                // A guard condition stays triggered until it is reset, so without this each wait
                // would return at once.
                DDS_GuardCondition_set_trigger_value(self->wakeup, DDS_BOOLEAN_FALSE);
                continue;
            }
            // Taken per condition rather than for the whole batch, so other threads can attach or
            // detach between handlers. A condition detached since the wait returned is no longer
            // in the list and is skipped.
            std::lock_guard<std::recursive_mutex> guard(self->dispatchMutex);
            for (const Attachment &a : self->attachments) {
                if (a.condition == condition) {
                    a.handler(a.handlerData, condition);
                    // The loop must end here: the mutex is recursive, so the handler may have
                    // attached or detached conditions itself, which can invalidate the iteration.
                    break;
                }
            }
        }
    }
    DDS_ConditionSeq_finalize(&active);
    if (self->listener.onThreadDeleted != nullptr) {
        self->listener.onThreadDeleted(self->listener.listenerData);
    }
    return nullptr;
}

}  // namespace

extern "C" {

// The listener struct is copied, but its listenerData pointer must stay valid while the thread can
// run. The level is only stored for getLevel. The thread does not run until start is called.
VOZUVIWaitSetThread *VOZUVIWaitSetThread_new(const char *threadName, DDS_Long level,
                                             const VOZUVIWaitSetThreadListener *listener)
{
    if (threadName == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_BAD_PARAMETER_s, "threadName");
        return nullptr;
    }
    auto *self = new (std::nothrow) VOZUVIWaitSetThread();
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                        (int)sizeof(VOZUVIWaitSetThread));
        return nullptr;
    }
    self->threadName = threadName;
    self->level = level;
    if (listener != nullptr) {
        self->listener = *listener;
    }
    self->waitset = DDS_WaitSet_new();
    // The guard condition is created only if the wait-set was, so one null check below covers both
    // failures.
    self->wakeup = self->waitset != nullptr ? DDS_GuardCondition_new() : nullptr;
    if (self->wakeup == nullptr ||
        DDS_WaitSet_attach_condition(self->waitset, DDS_GuardCondition_as_condition(self->wakeup)) != DDS_RETCODE_OK) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_CREATION_FAILURE_s, "wait-set");
        VOZUVIWaitSetThread_delete(self);
        return nullptr;
    }
    return self;
}

// Also cleans up after a failed construction, where either pointer may be null. The thread has to
// be stopped first, because it uses the wait-set and the guard condition.
void VOZUVIWaitSetThread_delete(VOZUVIWaitSetThread *self)
{
    if (self == nullptr) {
        return;
    }
    VOZUVIWaitSetThread_stop(self);
    if (self->waitset != nullptr) {
        DDS_WaitSet_delete(self->waitset);
    }
    if (self->wakeup != nullptr) {
        DDS_GuardCondition_delete(self->wakeup);
    }
    delete self;
}

DDS_Boolean VOZUVIWaitSetThread_start(VOZUVIWaitSetThread *self)
{
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    if (self->thread != nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    // A previous stop leaves the flag set, and a restarted thread would leave its loop at once if
    // it were not cleared first.
    self->stopRequested = false;
    self->thread = QELOsapiJoinableThread_new(self->threadName.c_str(), DDS_THREAD_PRIORITY_DEFAULT,
                                              QEL_OSAPI_THREAD_OPTION_DEFAULT, DDS_THREAD_STACK_SIZE_DEFAULT, nullptr,
                                              threadMain, self);
    if (self->thread == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_CREATION_FAILURE_s, "wait-set thread");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIWaitSetThread_stop(VOZUVIWaitSetThread *self)
{
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    // This early return also keeps a half-built object from reaching the guard condition, which
    // may be null then.
    if (self->thread == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    // The flag goes first, so that the thread woken by the guard condition already sees it.
    self->stopRequested = true;
    DDS_GuardCondition_set_trigger_value(self->wakeup, DDS_BOOLEAN_TRUE);
    DDS_Boolean ok = QELOsapiJoinableThread_stopAndDelete(self->thread, -1);
    self->thread = nullptr;
    // The loop can end without handling the guard condition, so the trigger is reset here;
    // otherwise it would wake the next started thread for nothing.
    DDS_GuardCondition_set_trigger_value(self->wakeup, DDS_BOOLEAN_FALSE);
    return ok;
}

DDS_Boolean VOZUVIWaitSetThread_isStarted(const VOZUVIWaitSetThread *self)
{
    return self != nullptr && self->thread != nullptr;
}

DDS_Long VOZUVIWaitSetThread_getLevel(const VOZUVIWaitSetThread *self) { return self != nullptr ? self->level : -1; }

// The returned pointer belongs to the object and is valid until it is deleted.
const char *VOZUVIWaitSetThread_getThreadName(const VOZUVIWaitSetThread *self)
{
    return self != nullptr ? self->threadName.c_str() : nullptr;
}

// A condition can have one handler; attaching it again returns PRECONDITION_NOT_MET and keeps the
// first.
DDS_ReturnCode_t VOZUVIWaitSetThread_attachCondition(VOZUVIWaitSetThread *self, DDS_Condition *condition,
                                                     VOZUVIWaitSetThread_ConditionHandler handler, void *handlerData)
{
    if (self == nullptr || condition == nullptr || handler == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "condition");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // If the condition fires as soon as it joins the wait-set, the thread blocks on this mutex
    // until the handler is in the list, so the event is not missed.
    std::lock_guard<std::recursive_mutex> guard(self->dispatchMutex);
    for (const Attachment &a : self->attachments) {
        if (a.condition == condition) {
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
    }
    DDS_ReturnCode_t rc = DDS_WaitSet_attach_condition(self->waitset, condition);
    if (rc == DDS_RETCODE_OK) {
        self->attachments.push_back(Attachment{condition, handler, handlerData});
    }
    return rc;
}

// Blocks while another thread's handler is running. A handler may detach its own condition, since
// the mutex is recursive.
DDS_ReturnCode_t VOZUVIWaitSetThread_detachCondition(VOZUVIWaitSetThread *self, DDS_Condition *condition)
{
    if (self == nullptr || condition == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "condition");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    std::lock_guard<std::recursive_mutex> guard(self->dispatchMutex);
    for (auto it = self->attachments.begin(); it != self->attachments.end(); ++it) {
        if (it->condition == condition) {
            // The handler goes first, so it is no longer called even if the wait-set reports an
            // error, which is passed to the caller.
            self->attachments.erase(it);
            return DDS_WaitSet_detach_condition(self->waitset, condition);
        }
    }
    return DDS_RETCODE_PRECONDITION_NOT_MET;
}

}  // extern "C"
