// Engine stream readers: route inputs over an adapter stream reader and the input
// transformation.
#include "vozuvi/service/stream_reader.h"

#include <sched.h>

#include <cstring>

#include "port_support.h"
#include "vesk/core/heap.h"
#include "vozuvi/service/connection.h"
#include "vozuvi/service/domain_route.h"
#include "vozuvi/service/session.h"
#include "vozuvi/service/transformation.h"

using vozuvi_ports::clearEnvironment;
using vozuvi_ports::EntityActivity;
using vozuvi_ports::adapterNameOf;
using vozuvi_ports::errorOccurred;
using vozuvi_ports::findAdapterInfo;
using vozuvi_ports::setState;
using vozuvi_ports::shutDown;

namespace {

// Runs a route input from creation to release: it creates an adapter stream reader on enable,
// reads or takes samples through it, passes them through an optional transformation and hands the
// result to the caller as a loan. The loan goes back to whoever made it, the transformation if
// there is one and the adapter otherwise. Outcomes of reads and loans are left in the port's
// environment, while creation and updates use one of their own. The adapter calls back when data
// arrives, possibly while the input is being torn down, so atomic flags and a call counter guard
// that path. An input whose adapter reader could not be deleted is kept in memory until its
// connection is gone.
const char *const READ_OR_TAKE = "VOZUVIStreamReader_readOrTakeI";

const QELLogMessageTemplate LOG_READ_ERROR_ssd = {
    0x021C0121, "!Error reading/taking samples (stream='%s'); error message: %s, native error=%d"};
const QELLogMessageTemplate LOG_NULL_SAMPLE_LIST_ds = {
    0x021C0122, "!Read/take operation returned %d samples but sample list is NULL (stream='%s')"};
const QELLogMessageTemplate LOG_TRANSFORM_FAILURE_s = {0x021C0123, "!transform Read samples (stream name: '%s')"};
const QELLogMessageTemplate LOG_INPUT_INFOS_RETURNED_ss = {
    0x021C0124,
    "!sample info list: transformation cannot return input sample info list as output (stream name='%s', "
    "transformation plugin='%s')"};
const QELLogMessageTemplate LOG_INPUT_SAMPLES_RETURNED_ss = {
    0x021C0125,
    "!sample info list: transformation cannot return input samples as output (stream name='%s', transformation "
    "plugin='%s')"};
const QELLogMessageTemplate LOG_TRANSFORMATION_LOAN_s = {0x021C0126, "!return Transformation loan (stream name: '%s')"};
const QELLogMessageTemplate LOG_ADAPTER_LOAN_ssd = {
    0x021C0127, "!return Loan from Stream Reader (stream name='%s'); error message: %s, native error=%d"};
// Takes the native code before the message, the reverse of the read and loan templates above, so
// arguments cannot be copied from one call to another.
const QELLogMessageTemplate LOG_UPDATE_ERROR_sds = {
    0x021C0128, "!Stream Reader update error (adapter='%s'): native code=%d, %s)"};
const QELLogMessageTemplate LOG_UPDATE_FATAL = {0x021C0129,
                                                "!Fatal error updating StreamReader adapter, service will shut down"};

const char *streamNameOf(const VOZUVIStreamReader *self)
{
    // An empty string stands in for a missing name, because the result is passed to %s in the log
    // templates.
    return self->parent.streamInfo.stream_name != nullptr ? self->parent.streamInfo.stream_name : "";
}

// delete_stream_reader of the connection (under its EA, with the adapter-call convention).
bool deleteAdapterReader(VOZUVIConnection *connection, QEL_RoutingServiceStreamReaderExt *reader)
{
    return VOZUVIConnection_deleteStreamReaderAdapter(connection, reader) != 0;
}

// From now on the adapter's calls do not reach the route; returns once none is in progress.
void detachListener(VOZUVIStreamReader *self)
{
    // The order matters: the flag is set before the counter is read, while
    // VOZUVIStreamReader_onDataAvailable raises the counter before it reads the flag. With
    // sequentially consistent operations, a callback either sees the flag and does nothing, or is
    // already counted and is waited for below.
    __atomic_store_n(&self->listenerDetached, DDS_BOOLEAN_TRUE, __ATOMIC_SEQ_CST);
    // Must not be reached from inside the callback itself: that thread's own count would never
    // drop to zero and the loop would not end.
    while (__atomic_load_n(&self->listenerCalls, __ATOMIC_SEQ_CST) != 0) {
        sched_yield();
    }
}

void freeReader(void *reader)
{
    // Has the void pointer signature that VOZUVIConnection_keepOrphan is given; the cast restores
    // the type for the heap call.
    QELOsapiHeap_freeStructure(static_cast<VOZUVIStreamReader *>(reader));
}

// Creates the adapter stream reader; null (logged) on failure.
QEL_RoutingServiceStreamReaderExt *createAdapterReader(VOZUVIStreamReader *self, VOZUVISessionAdapterInfo *info)
{
    VOZUVIConnection *connection = info->connection;
    QEL_RoutingServiceConnectionExt *table = connection != nullptr ? connection->adapterConnection : nullptr;
    if (table == nullptr || table->create_stream_reader == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "create_stream_reader not defined");
        return nullptr;
    }
    // Checked before anything is created, because the failure paths below have to be able to
    // delete a reader they reject.
    if (table->delete_stream_reader == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "delete_stream_reader not defined");
        return nullptr;
    }
    // The connection is shared between sessions, so the adapter call runs inside the connection's
    // exclusive area.
    VOZUVIConcurrency *concurrency = connection->context != nullptr ? connection->context->concurrency : nullptr;
    if (!VOZUVIConcurrency_enterExclusiveArea(concurrency, connection->ea)) {
        VOZUVIPortLog_error(&QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "Connection EA.");
        return nullptr;
    }
    // An environment of this call alone: routes of other sessions create their ports on the same
    // connection at the same time, and the outcome is read after the area is left.
    QEL_RoutingServiceEnvironment env;
    VOZUVIServiceContext_initializeEnvironment(connection->context, &env);
    QEL_RoutingServiceStreamReaderExt *reader =
        table->create_stream_reader(connection->userObject, info->adapterSession, &self->parent.streamInfo,
                                    &self->parent.configuration->parent.properties, &self->adapterListener, &env);
    // A failure to leave is only logged: the adapter has already answered, and its reader still
    // has to be checked and either returned or deleted.
    if (!VOZUVIConcurrency_leaveExclusiveArea(concurrency, connection->ea)) {
        VOZUVIPortLog_error(&QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "Connection EA.");
    }
    // Turns a silent null into an error, so that the block below is the one place that reports a
    // failed creation.
    if (reader == nullptr && !errorOccurred(&env)) {
        QEL_RoutingServiceEnvironment_set_error(&env, "Function returned NULL");
    }
    if (errorOccurred(&env)) {
        VOZUVIServiceContext_reportPluginError(connection->context, &VOZUVI_LOG_ADAPTER_ERROR_sds,
                                               adapterNameOf(connection), &env);
        // An adapter can both return a reader and record an error. The caller receives null and
        // could not delete it, so it is deleted here.
        if (reader != nullptr) {
            deleteAdapterReader(connection, reader);
        }
        return nullptr;
    }
    // These two are called later without a null check, so a reader lacking either is refused now.
    // The read, selector and update operations are optional and are checked where they are used.
    const char *missing = reader->take == nullptr ? "take not defined"
                          : reader->return_loan == nullptr ? "return_loan not defined"
                                                           : nullptr;
    if (missing != nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, missing);
        deleteAdapterReader(connection, reader);
        return nullptr;
    }
    return reader;
}

// After a read or take that recorded an error: whatever the adapter handed out goes back to it
// at once (through a scratch environment, so that the error stays the one the caller sees) and
// the caller receives nothing. The caller of a failed take returns no loan; without this the
// adapter would keep the samples loaned, and an adapter that hands out what it still holds on
// its next take (the Java bridge's lists) would fail the same way on every later take.
void giveBackFailedLoan(VOZUVIStreamReader *self, QEL_RoutingServiceStreamReaderExt *reader,
                        QEL_RoutingServiceSample **samples, QEL_RoutingServiceSampleInfo **infos, int *count)
{
    // Any one of the three signs is enough to return the loan: infos without samples, for
    // instance, are still something the adapter handed out.
    if (*samples != nullptr || *infos != nullptr || *count > 0) {
        QEL_RoutingServiceEnvironment loanEnv;
        clearEnvironment(&loanEnv);
        reader->return_loan(reader->user_object, *samples, *infos, *count, &loanEnv);
        if (errorOccurred(&loanEnv)) {
            VOZUVIPortLog_error(&LOG_ADAPTER_LOAN_ssd, streamNameOf(self), loanEnv.error_message,
                                (int)loanEnv.native_code);
        }
    }
    *samples = nullptr;
    *infos = nullptr;
    *count = 0;
}

}  // namespace

extern "C" {

VOZUVIStreamReader *VOZUVIStreamReader_new(VOZUVICfgFileRouteStreamPort *configuration,
                                           const RODIDAVEResourceIdentifier *routeResourceId,
                                           struct VOZUVISession *session, struct VOZUVITopicRoute *route,
                                           const VOZUVIStreamReaderUpperListener *listener,
                                           VOZUVIServiceContext *context)
{
    if (configuration == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_BAD_PARAMETER_s, "configuration");
        return nullptr;
    }
    VOZUVIStreamReader *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVIStreamReader)) {
        return nullptr;
    }
    VOZUVIStreamPort *port = &self->parent;
    // If this fails, only the memory is released; the fuller cleanup further down is for a port
    // that got past this step.
    if (!vozuvi_ports::beginCreate(port, configuration, routeResourceId, true, context)) {
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    bool ok = true;
    {
        // The inner block ends this activity before the failure cleanup finalizes the resource id
        // from which its name was taken.
        EntityActivity activity(context, RODIDAVEResourceIdentifier_to_string(&port->resourceId), "CREATE");
        ok = vozuvi_ports::initializeCreatedPort(port, configuration, session, route, context);
        if (ok) {
            if (listener != nullptr) {
                // The struct is copied, so the caller's own may go away; the listenerData pointer
                // inside it must stay valid for as long as callbacks can arrive.
                self->upperListener = *listener;
            }
            self->self = self;
            // The adapter gives this pointer back with every notification, so the object must
            // neither move nor be freed while an adapter reader may still call. That is why
            // VOZUVIStreamReader_delete sometimes postpones the release.
            self->adapterListener.listener_data = self;
            self->adapterListener.on_data_available = VOZUVIStreamReader_onDataAvailable;
            ok = vozuvi_ports::loadFirstTransformation(port, configuration, context);
        }
        // Called for success and failure alike, with the result passed along.
        vozuvi_ports::notifyAfterCreate(port, ok);
    }
    if (!ok) {
        // The port goes first, then its resource id, and last the memory that holds both.
        VOZUVIStreamPort_finalize(port);
        vozuvi_ports::finalizeResourceId(port);
        QELOsapiHeap_freeStructure(self);
        VOZUVIPortLog_error(&QEL_LOG_CREATION_FAILURE_s, "input");
        return nullptr;
    }
    return self;
}

DDS_Boolean VOZUVIStreamReader_enable(VOZUVIStreamReader *self)
{
    if (self == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIStreamPort *port = &self->parent;
    if (self->adapterReader != nullptr) {
        // Already enabled: a second adapter reader would leak the first.
        return DDS_BOOLEAN_TRUE;
    }
    EntityActivity activity(port->context, RODIDAVEResourceIdentifier_to_string(&port->resourceId), "ENABLE");
    VOZUVISessionAdapterInfo *info = vozuvi_ports::beginEnable(
        port, "input cannot be enabled because the type is not available yet", &QEL_LOG_FAILED_TO_ENABLE_TEMPLATE,
        "transformation");
    // A null info means that the port is not ready. The adapter reader then stays null, and
    // finishEnable below is told of the failure.
    if (info != nullptr) {
        // Cleared before the adapter reader exists, since its listener may fire as soon as it is
        // created; clearing afterwards could wipe out that first notification.
        __atomic_store_n(&self->dataAvailable, DDS_BOOLEAN_FALSE, __ATOMIC_RELAXED);
        // Kept for the teardown: disable deletes the adapter reader through this connection, and
        // delete hands an orphaned input to it.
        port->connection = info->connection;
        port->sessionAdapter = info->adapterSession;
        self->adapterReader = createAdapterReader(self, info);
    }
    return vozuvi_ports::finishEnable(port, self->adapterReader != nullptr, "create stream reader adapter");
}

DDS_Boolean VOZUVIStreamReader_disable(VOZUVIStreamReader *self)
{
    if (self == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIStreamPort *port = &self->parent;
    // Both are tested because either can be on without the other: an enable that fails at the
    // adapter reader may have enabled the transformation already.
    if (self->adapterReader == nullptr && !VOZUVITransformation_isEnabled(port->transformation)) {
        return DDS_BOOLEAN_TRUE;
    }
    EntityActivity activity(port->context, RODIDAVEResourceIdentifier_to_string(&port->resourceId), "DISABLE");
    vozuvi_ports::beginDisable(port);
    bool ok = true;
    if (self->adapterReader != nullptr) {
        if (!deleteAdapterReader(port->connection, self->adapterReader)) {
            // Whether the adapter deleted it is unknown: it is not deleted twice, but it may still
            // call back, so this input outlives the route (see VOZUVIStreamReader_delete).
            ok = false;
            self->adapterUndeleted = DDS_BOOLEAN_TRUE;
        }
        self->adapterReader = nullptr;
    }
    // Reached even when the adapter's delete failed, so the rest of the port is still disabled and
    // only the result reports the failure.
    return vozuvi_ports::finishDisable(port, ok);
}

DDS_Boolean VOZUVIStreamReader_isEnabled(const VOZUVIStreamReader *self)
{
    // With a transformation, both halves must be up: an adapter reader whose transformation is not
    // enabled counts as not enabled.
    return self != nullptr && self->adapterReader != nullptr &&
           (self->parent.transformation == nullptr || VOZUVITransformation_isEnabled(self->parent.transformation));
}

void VOZUVIStreamReader_finalize(VOZUVIStreamReader *self)
{
    if (self == nullptr) {
        return;
    }
    VOZUVIStreamPort *port = &self->parent;
    EntityActivity activity(port->context, RODIDAVEResourceIdentifier_to_string(&port->resourceId), "DELETE");
    // The result is not needed: what matters afterwards is adapterUndeleted, which this call may
    // set, so the test has to follow it.
    VOZUVIStreamReader_disable(self);
    if (self->adapterUndeleted) {
        // An adapter reader that could not be deleted may outlive the input: its calls no longer
        // reach the route.
        detachListener(self);
    }
    // Runs only after the listener is detached, so no callback is still using the route while the
    // port is taken apart.
    vozuvi_ports::finalizeDisabledPort(port);
}

void VOZUVIStreamReader_delete(VOZUVIStreamReader *self)
{
    if (self == nullptr) {
        return;
    }
    // Read before finalize, so that handing over an orphan does not depend on what the port's
    // field holds afterwards.
    VOZUVIConnection *connection = self->parent.connection;
    VOZUVIStreamReader_finalize(self);
    if (self->adapterUndeleted) {
        // Freed once the adapter connection is gone, and with it the adapter reader.
        VOZUVIConnection_keepOrphan(connection, self, freeReader);
        return;
    }
    // No adapter reader holding this pointer as its listener data is left, so the memory can go at
    // once.
    QELOsapiHeap_freeStructure(self);
}

void VOZUVIStreamReader_readOrTakeI(VOZUVIStreamReader *self, QEL_RoutingServiceSample **samples,
                                    QEL_RoutingServiceSampleInfo **infos, int *count, DDS_Boolean take,
                                    const QEL_RoutingServiceSelectorState *selector)
{
    if (self == nullptr || samples == nullptr || infos == nullptr || count == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "samples");
        return;
    }
    VOZUVIStreamPort *port = &self->parent;
    // The outcome is reported through this environment, and it is not cleared here. The caller has
    // to start with a clean one: an error left from an earlier call would make this read count as
    // failed and its samples go straight back.
    QEL_RoutingServiceEnvironment *env = &port->environment;
    *samples = nullptr;
    *infos = nullptr;
    *count = 0;
    // Cleared before the adapter is asked. A notification that arrives during the read sets the
    // flag again and is seen later; cleared after the read, it would be lost.
    __atomic_store_n(&self->dataAvailable, DDS_BOOLEAN_FALSE, __ATOMIC_RELAXED);
    QEL_RoutingServiceStreamReaderExt *reader = self->adapterReader;
    if (reader == nullptr) {
        QEL_RoutingServiceEnvironment_set_error(env, "%s: input is not enabled", READ_OR_TAKE);
        return;
    }
    if (selector != nullptr) {
        // Read and take with a selector share one signature, so one pointer and one call serve
        // both.
        auto operation = take ? reader->take_with_selector : reader->read_with_selector;
        if (operation == nullptr) {
            QEL_RoutingServiceEnvironment_set_error(env,
                                                    take ? "%s: take with selector operation not available\n"
                                                         : "%s: read with selector operation not available\n",
                                                    READ_OR_TAKE);
            return;
        }
        operation(reader->user_object, samples, infos, count, selector, env);
    } else if (take) {
        // Needs no null check, as creation refuses a reader without take; read below has no such
        // guarantee.
        reader->take(reader->user_object, samples, infos, count, env);
    } else {
        if (reader->read == nullptr) {
            QEL_RoutingServiceEnvironment_set_error(env, "%s: read operation not available\n", READ_OR_TAKE);
            return;
        }
        reader->read(reader->user_object, samples, infos, count, env);
    }
    if (errorOccurred(env)) {
        VOZUVIPortLog_error(&LOG_READ_ERROR_ssd, streamNameOf(self), env->error_message, (int)env->native_code);
        giveBackFailedLoan(self, reader, samples, infos, count);
        return;
    }
    // Three samples with a null list are an error, while a count of 0 with a null list is an
    // ordinary empty result. A null info list passes either way.
    if (*count > 0 && *samples == nullptr) {
        QEL_RoutingServiceEnvironment_set_error(env, "read/take operation returned %d samples but sample list is NULL",
                                                *count);
        VOZUVIPortLog_error(&LOG_NULL_SAMPLE_LIST_ds, *count, streamNameOf(self));
        // The count or the infos may still be on loan although the sample list is missing, so they
        // go back too.
        giveBackFailedLoan(self, reader, samples, infos, count);
        return;
    }
    // Counted before the transformation, so the figure is what the adapter delivered: 10 samples
    // that are merged into 2 count as 10.
    vozuvi_ports::countSamples(port, *samples, *count, vozuvi_ports::SampleSource::Input);
    VOZUVITransformation *transformation = port->transformation;
    if (transformation == nullptr) {
        // Without a transformation the caller holds the adapter's own loan, and
        // VOZUVIStreamReader_returnLoan makes the same test to send it back there.
        return;
    }

    // The caller receives the transformation's loan; the adapter's goes back at once.
    QEL_RoutingServiceSample *inSamples = *samples;
    QEL_RoutingServiceSampleInfo *inInfos = *infos;
    const int inCount = *count;
    QEL_RoutingServiceSample *outSamples = nullptr;
    QEL_RoutingServiceSampleInfo *outInfos = nullptr;
    int outCount = 0;
    // On failure the outputs are dropped, but control still runs on to the adapter's return_loan
    // below, so the input samples are not left on loan.
    if (!VOZUVITransformation_transform(transformation, &outSamples, &outInfos, &outCount, inSamples, inInfos,
                                        inCount)) {
        VOZUVIPortLog_error(&LOG_TRANSFORM_FAILURE_s, streamNameOf(self));
        QEL_RoutingServiceEnvironment_set_error(env, "%s: transformation failed", READ_OR_TAKE);
        outSamples = nullptr;
        outInfos = nullptr;
        // The adapter's lists are returned further down, so an output that is the same pointer
        // would leave the caller with samples already given back. Null is excluded because a null
        // info list on both sides is no overlap.
        outCount = 0;
    } else if ((outInfos != nullptr && outInfos == inInfos) || (outSamples != nullptr && outSamples == inSamples)) {
        // If both lists were passed through, the infos are the ones reported.
        if (outInfos != nullptr && outInfos == inInfos) {
            QEL_RoutingServiceEnvironment_set_error(
                env, "%s: transformation cannot return input sample info list as output", READ_OR_TAKE);
            VOZUVIPortLog_error(&LOG_INPUT_INFOS_RETURNED_ss, streamNameOf(self),
                                VOZUVITransformation_getPluginName(transformation));
        } else {
            QEL_RoutingServiceEnvironment_set_error(env, "%s: transformation cannot return input samples as output",
                                                    READ_OR_TAKE);
            VOZUVIPortLog_error(&LOG_INPUT_SAMPLES_RETURNED_ss, streamNameOf(self),
                                VOZUVITransformation_getPluginName(transformation));
        }
        // The transformation did succeed and counts its output as lent, so it gets it back, and it
        // does so while the adapter's lists underneath are still valid.
        if (!VOZUVITransformation_returnLoan(transformation, outSamples, outInfos, outCount)) {
            VOZUVIPortLog_error(&LOG_TRANSFORMATION_LOAN_s, streamNameOf(self));
        }
        outSamples = nullptr;
        outInfos = nullptr;
        outCount = 0;
    }
    // The adapter's loan goes back through a scratch environment: an error here must not hide
    // the outcome of the transformation above.
    QEL_RoutingServiceEnvironment loanEnv;
    clearEnvironment(&loanEnv);
    // The saved input pointers and count are passed, not the transformed ones: 10 samples taken go
    // back as 10 even if the caller is to receive 2.
    reader->return_loan(reader->user_object, inSamples, inInfos, inCount, &loanEnv);
    if (errorOccurred(&loanEnv)) {
        VOZUVIPortLog_error(&LOG_ADAPTER_LOAN_ssd, streamNameOf(self), loanEnv.error_message, (int)loanEnv.native_code);
        QEL_RoutingServiceEnvironment_set_error(env, "%s", loanEnv.error_message);
        // A failed take hands out nothing: the caller, told of the failure, returns no loan.
        if (outSamples != nullptr || outInfos != nullptr || outCount > 0) {
            // Not reached after a failed transformation or a rejected output, since those cleared
            // all three values; the loan is therefore not returned twice.
            if (!VOZUVITransformation_returnLoan(transformation, outSamples, outInfos, outCount)) {
                VOZUVIPortLog_error(&LOG_TRANSFORMATION_LOAN_s, streamNameOf(self));
            }
        }
        outSamples = nullptr;
        outInfos = nullptr;
        outCount = 0;
    }
    *samples = outSamples;
    *infos = outInfos;
    *count = outCount;
}

DDS_Boolean VOZUVIStreamReader_returnLoan(VOZUVIStreamReader *self, QEL_RoutingServiceSample *samples,
                                          QEL_RoutingServiceSampleInfo *infos, int count)
{
    if (self == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    QEL_RoutingServiceEnvironment *env = &self->parent.environment;
    // Has to choose the same way as VOZUVIStreamReader_readOrTakeI: with a transformation, the
    // adapter's loan went back during the read and only the transformation's is outstanding.
    if (self->parent.transformation != nullptr) {
        if (!VOZUVITransformation_returnLoan(self->parent.transformation, samples, infos, count)) {
            QEL_RoutingServiceEnvironment_set_error(env, "error returning samples loan to Transformation");
            return DDS_BOOLEAN_FALSE;
        }
        return DDS_BOOLEAN_TRUE;
    }
    QEL_RoutingServiceStreamReaderExt *reader = self->adapterReader;
    // Disabling drops the adapter reader, so a loan taken directly from the adapter must be
    // returned before the input is disabled.
    if (reader == nullptr) {
        QEL_RoutingServiceEnvironment_set_error(env, "VOZUVIStreamReader_returnLoan: input is not enabled");
        return DDS_BOOLEAN_FALSE;
    }
    reader->return_loan(reader->user_object, samples, infos, count, env);
    return errorOccurred(env) ? DDS_BOOLEAN_FALSE : DDS_BOOLEAN_TRUE;
}

void VOZUVIStreamReader_onDataAvailable(QEL_RoutingServiceStreamReaderExt *, void *listenerData)
{
    auto *self = static_cast<VOZUVIStreamReader *>(listenerData);
    if (self == nullptr) {
        return;
    }
    // Raised before the flag is read, as the counterpart of detachListener. Reading the flag first
    // would leave a gap in which the detaching thread sees a count of zero while this call is
    // about to enter the route.
    __atomic_add_fetch(&self->listenerCalls, 1, __ATOMIC_SEQ_CST);
    if (!__atomic_load_n(&self->listenerDetached, __ATOMIC_SEQ_CST)) {
        // Set before the route is told: if the upper listener leads to a read at once, that read
        // clears the flag, and setting it afterwards would announce data already read.
        __atomic_store_n(&self->dataAvailable, DDS_BOOLEAN_TRUE, __ATOMIC_RELAXED);
        if (self->upperListener.onDataAvailable != nullptr &&
            !self->upperListener.onDataAvailable(self->upperListener.listenerData)) {
            VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "fire DATA_ON_INPUTS event");
        }
    }
    // The last use of the object: once the count is zero, detachListener may return and the port
    // may be finalized. It runs on the detached path too, or the wait would never end.
    __atomic_sub_fetch(&self->listenerCalls, 1, __ATOMIC_SEQ_CST);
}

DDS_Boolean VOZUVIStreamReader_updateI(DDS_Boolean *changed, VOZUVICfgFileRouteStreamPort *current,
                                       const VOZUVICfgFileRouteStreamPort *update)
{
    if (current == nullptr || update == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_BAD_PARAMETER_s, current == nullptr ? "current" : "update");
        return DDS_BOOLEAN_FALSE;
    }
    // The input is found from its configuration, and the cast from port to reader holds only while
    // the port is the reader's first member.
    auto *self = reinterpret_cast<VOZUVIStreamReader *>(VOZUVIStreamPort_fromConfiguration(&current->parent));
    // Without an enabled adapter reader there is nothing to update live. The port and the stored
    // configuration are updated, and the new settings take effect when the input is enabled.
    if (self == nullptr || !VOZUVIStreamReader_isEnabled(self)) {
        if (!VOZUVIStreamPort_updateI(changed, current, update)) {
            return DDS_BOOLEAN_FALSE;
        }
        if (!VOZUVICfgFileRouteStreamPort_update(changed, current, update)) {
            VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "update configuration");
            return DDS_BOOLEAN_FALSE;
        }
        return DDS_BOOLEAN_TRUE;
    }
    // Applies to an enabled input only, and comes before any change so that a refused update
    // leaves everything as it was.
    if (!VOZUVIStreamPort_checkValidConfigurationUpdate(current, update)) {
        VOZUVIPortLog_error(&QEL_LOG_INVALID_s, "input configuration update");
        return DDS_BOOLEAN_FALSE;
    }
    if (!VOZUVIStreamPort_updateI(changed, current, update)) {
        return DDS_BOOLEAN_FALSE;
    }
    QEL_RoutingServiceStreamReaderExt *reader = self->adapterReader;
    // Creation does not insist on this operation, so an adapter without it can run but cannot take
    // a live update.
    if (reader->update == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "update not defined");
        return DDS_BOOLEAN_FALSE;
    }
    // A separate environment keeps an update error out of the port's own, where the outcomes of
    // reads and loans are left.
    QEL_RoutingServiceEnvironment env;
    VOZUVIServiceContext_initializeEnvironment(self->parent.context, &env);
    // The adapter gets the properties of the update, since the current configuration has not been
    // overwritten yet.
    reader->update(reader->user_object, &update->parent.properties, &env);
    if (errorOccurred(&env)) {
        VOZUVIPortLog_error(&LOG_UPDATE_ERROR_sds, adapterNameOf(self->parent.connection), (int)env.native_code,
                            env.error_message);
        // Only a fatal error stops the service; with any other, the update alone fails and the
        // input stays enabled.
        if (env.error_kind == QEL_ROUTING_SERVICE_ENVIRONMENT_FATAL_ERROR) {
            VOZUVIPortLog_error(&LOG_UPDATE_FATAL);
            shutDown(self->parent.context);
        }
        return DDS_BOOLEAN_FALSE;
    }
    // Comes last, so that the new settings are stored only after the adapter has accepted them.
    if (!VOZUVICfgFileRouteStreamPort_update(changed, current, update)) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "update configuration");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
