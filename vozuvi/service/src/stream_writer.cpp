// Engine stream writers: route outputs over the output transformation and an adapter stream
// writer.
#include "vozuvi/service/stream_writer.h"

#include <sched.h>

#include "port_support.h"
#include "vesk/core/heap.h"
#include "vozuvi/service/connection.h"
#include "vozuvi/service/domain_route.h"
#include "vozuvi/service/session.h"
#include "vozuvi/service/transformation.h"

using vozuvi_ports::adapterNameOf;
using vozuvi_ports::EntityActivity;
using vozuvi_ports::errorOccurred;
using vozuvi_ports::findAdapterInfo;
using vozuvi_ports::setState;
using vozuvi_ports::shutDown;

namespace {

// Prefix of the error texts that the write call puts in the port environment.
const char *const WRITE = "VOZUVIStreamWriter_write";

const QELLogMessageTemplate LOG_TRANSFORM_FAILURE_s = {0x021C0131,
                                                       "!transform Samples before writing (stream name='%s')"};
// Takes its arguments in the order of the placeholders: stream name, native code as an int, then
// message text.
const QELLogMessageTemplate LOG_WRITE_ERROR_sds = {0x021C0132,
                                                   "!Error writing samples (stream='%s', native error=%d): %s"};
const QELLogMessageTemplate LOG_UPDATE_ERROR_sds = {0x021C0133,
                                                    "!Writer update error (adapter='%s'): native code=%d, %s)"};
const QELLogMessageTemplate LOG_UPDATE_FATAL_s = {0x021C0134, "!Fatal error in adapter '%s', service will shut down"};

// Gives an empty string in place of a null name, so the result can go straight into a %s
// placeholder.
const char *streamNameOf(const VOZUVIStreamWriter *self)
{
    return self->parent.streamInfo.stream_name != nullptr ? self->parent.streamInfo.stream_name : "";
}

// delete_stream_writer of the connection (under its EA, with the adapter-call convention).
bool deleteAdapterWriter(VOZUVIConnection *connection, QEL_RoutingServiceStreamWriterExt *writer)
{
    // Converts the C result to bool: any nonzero value means the adapter writer was deleted.
    return VOZUVIConnection_deleteStreamWriterAdapter(connection, writer) != 0;
}

// From now on the adapter's calls do not reach the route; returns once none is in progress.
void detachListener(VOZUVIStreamWriter *self)
{
    // The flag is stored before the counter is read, while the callback raises the counter before
    // it reads the flag. With sequentially consistent order, either the callback sees the flag and
    // skips the route, or the loop below sees its count and waits. Swapping the two steps on
    // either side would let a call slip through.
    __atomic_store_n(&self->listenerDetached, DDS_BOOLEAN_TRUE, __ATOMIC_SEQ_CST);
    // Must not be reached from inside the adapter callback itself: that call's own count would
    // keep the loop spinning forever.
    while (__atomic_load_n(&self->listenerCalls, __ATOMIC_SEQ_CST) != 0) {
        sched_yield();
    }
}

// Takes a void pointer because it is handed to the connection as the release function for an
// orphaned output. It frees only the structure; finalize has already run by then.
void freeWriter(void *writer)
{
    QELOsapiHeap_freeStructure(static_cast<VOZUVIStreamWriter *>(writer));
}

// Returns a usable adapter writer or null. Failures found here are reported before returning, and
// a writer that was created but cannot be used is deleted again, so the caller has nothing to
// clean up.
QEL_RoutingServiceStreamWriterExt *createAdapterWriter(VOZUVIStreamWriter *self, VOZUVISessionAdapterInfo *info)
{
    VOZUVIConnection *connection = info->connection;
    QEL_RoutingServiceConnectionExt *table = connection != nullptr ? connection->adapterConnection : nullptr;
    if (table == nullptr || table->create_stream_writer == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "create_stream_writer not defined");
        return nullptr;
    }
    // Checked before creating anything, because every later failure path, and disable, needs a way
    // to delete the writer.
    if (table->delete_stream_writer == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "delete_stream_writer not defined");
        return nullptr;
    }
    VOZUVIConcurrency *concurrency = connection->context != nullptr ? connection->context->concurrency : nullptr;
    // The area covers just the create call. It is left before the outcome is examined, and the
    // deletions below enter it again through the connection.
    if (!VOZUVIConcurrency_enterExclusiveArea(concurrency, connection->ea)) {
        VOZUVIPortLog_error(&QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "Connection EA.");
        return nullptr;
    }
    // An environment of this call alone: routes of other sessions create their ports on the same
    // connection at the same time, and the outcome is read after the area is left.
    QEL_RoutingServiceEnvironment env;
    VOZUVIServiceContext_initializeEnvironment(connection->context, &env);
    QEL_RoutingServiceStreamWriterExt *writer =
        table->create_stream_writer(connection->userObject, info->adapterSession, &self->parent.streamInfo,
                                    &self->parent.configuration->parent.properties, &self->adapterListener, &env);
    // A failure to leave is logged but does not discard the result, so a writer just created is
    // still checked and returned or deleted.
    if (!VOZUVIConcurrency_leaveExclusiveArea(concurrency, connection->ea)) {
        VOZUVIPortLog_error(&QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "Connection EA.");
    }
    // A null result without an error is turned into an error, so that the next branch reports both
    // kinds of failure in the same way.
    if (writer == nullptr && !errorOccurred(&env)) {
        QEL_RoutingServiceEnvironment_set_error(&env, "Function returned NULL");
    }
    if (errorOccurred(&env)) {
        VOZUVIServiceContext_reportPluginError(connection->context, &VOZUVI_LOG_ADAPTER_ERROR_sds,
                                               adapterNameOf(connection), &env);
        // An adapter may set an error and still return a writer; that writer is deleted here, or
        // it would leak.
        if (writer != nullptr) {
            deleteAdapterWriter(connection, writer);
        }
        return nullptr;
    }
    // Only write is demanded at creation. The operations write_with_params and update are optional
    // and are tested where they are used.
    if (writer->write == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "write not defined");
        deleteAdapterWriter(connection, writer);
        return nullptr;
    }
    return writer;
}

}  // namespace

extern "C" {

// Builds the output without contacting the adapter; the adapter writer is made by enable. If
// beginCreate fails, only the memory is freed. After any later failure the port and its resource
// id are finalized first.
VOZUVIStreamWriter *VOZUVIStreamWriter_new(VOZUVICfgFileRouteStreamPort *configuration,
                                           const RODIDAVEResourceIdentifier *routeResourceId,
                                           struct VOZUVISession *session, struct VOZUVITopicRoute *route,
                                           const VOZUVIStreamWriterUpperListener *listener,
                                           VOZUVIServiceContext *context)
{
    if (configuration == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_BAD_PARAMETER_s, "configuration");
        return nullptr;
    }
    VOZUVIStreamWriter *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVIStreamWriter)) {
        return nullptr;
    }
    VOZUVIStreamPort *port = &self->parent;
    if (!vozuvi_ports::beginCreate(port, configuration, routeResourceId, false, context)) {
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    bool ok = true;
    {
        // The inner block ends this activity before the failure path below finalizes the resource
        // id that its name was taken from.
        EntityActivity activity(context, RODIDAVEResourceIdentifier_to_string(&port->resourceId), "CREATE");
        ok = vozuvi_ports::initializeCreatedPort(port, configuration, session, route, context);
        if (ok) {
            // The listener is copied by value, so the caller's structure need not outlive this
            // call. Without one, the adapter callback finds no function to call and does nothing.
            if (listener != nullptr) {
                self->upperListener = *listener;
            }
            // Filled in before enable, which passes the address of this embedded listener to the
            // adapter. The structure must therefore stay at the same address while the adapter
            // writer can call back.
            self->adapterListener.listener_data = self;
            self->adapterListener.on_output_stream_request = VOZUVIStreamWriter_onAdapterOutputStreamRequestReceived;
            ok = vozuvi_ports::loadFirstTransformation(port, configuration, context);
        }
        vozuvi_ports::notifyAfterCreate(port, ok);
    }
    if (!ok) {
        VOZUVIStreamPort_finalize(port);
        vozuvi_ports::finalizeResourceId(port);
        QELOsapiHeap_freeStructure(self);
        VOZUVIPortLog_error(&QEL_LOG_CREATION_FAILURE_s, "output");
        return nullptr;
    }
    return self;
}

// Prepares the port and its transformation through beginEnable, then creates the adapter writer,
// and lets finishEnable settle the result. Calling it on an enabled output succeeds without doing
// anything.
DDS_Boolean VOZUVIStreamWriter_enable(VOZUVIStreamWriter *self)
{
    if (self == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIStreamPort *port = &self->parent;
    if (self->adapterWriter != nullptr) {
        // Already enabled: a second adapter writer would leak the first.
        return DDS_BOOLEAN_TRUE;
    }
    EntityActivity activity(port->context, RODIDAVEResourceIdentifier_to_string(&port->resourceId), "ENABLE");
    VOZUVISessionAdapterInfo *info = vozuvi_ports::beginEnable(
        port, "output cannot be enabled because the type is not available yet", &QEL_LOG_CREATION_FAILURE_s,
        "Transformation for output");
    if (info != nullptr) {
        // Stored before the writer is created, because disable deletes through this connection and
        // delete hands an orphan to it.
        port->connection = info->connection;
        port->sessionAdapter = info->adapterSession;
        self->adapterWriter = createAdapterWriter(self, info);
    }
    // The pointer test covers both failures: when beginEnable returns null no writer is attempted,
    // and when creation fails the result is null.
    return vozuvi_ports::finishEnable(port, self->adapterWriter != nullptr, "create stream writer adapter");
}

// Returns false if the adapter writer could not be deleted, but still completes the remaining
// steps through finishDisable.
DDS_Boolean VOZUVIStreamWriter_disable(VOZUVIStreamWriter *self)
{
    if (self == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIStreamPort *port = &self->parent;
    // Both parts are tested, so an output whose transformation is enabled but which has no adapter
    // writer still goes through the full disable.
    if (self->adapterWriter == nullptr && !VOZUVITransformation_isEnabled(port->transformation)) {
        return DDS_BOOLEAN_TRUE;
    }
    EntityActivity activity(port->context, RODIDAVEResourceIdentifier_to_string(&port->resourceId), "DISABLE");
    vozuvi_ports::beginDisable(port);
    bool ok = true;
    if (self->adapterWriter != nullptr) {
        if (!deleteAdapterWriter(port->connection, self->adapterWriter)) {
            // Whether the adapter deleted it is unknown: it is not deleted twice, but it may still
            // call back, so this output outlives the route (see VOZUVIStreamWriter_delete).
            ok = false;
            self->adapterUndeleted = DDS_BOOLEAN_TRUE;
        }
        // Cleared whether or not the deletion worked, so from here isEnabled returns false and
        // write refuses samples. The adapterUndeleted mark is not reset, so finalize and delete
        // still see it later.
        self->adapterWriter = nullptr;
    }
    return vozuvi_ports::finishDisable(port, ok);
}

// Without a transformation the adapter writer alone decides; with one, both must be enabled. A
// null output counts as not enabled.
DDS_Boolean VOZUVIStreamWriter_isEnabled(const VOZUVIStreamWriter *self)
{
    return self != nullptr && self->adapterWriter != nullptr &&
           (self->parent.transformation == nullptr || VOZUVITransformation_isEnabled(self->parent.transformation));
}

// Disables the output and tears down the port but leaves the memory to delete, which may have to
// keep it for late adapter calls.
void VOZUVIStreamWriter_finalize(VOZUVIStreamWriter *self)
{
    if (self == nullptr) {
        return;
    }
    VOZUVIStreamPort *port = &self->parent;
    EntityActivity activity(port->context, RODIDAVEResourceIdentifier_to_string(&port->resourceId), "DELETE");
    // Has to run before the test below, since this is where adapterUndeleted may be set. Its
    // return value is not needed, as the mark carries the outcome.
    VOZUVIStreamWriter_disable(self);
    if (self->adapterUndeleted) {
        // An adapter writer that could not be deleted may outlive the output: its calls no longer
        // reach the route.
        detachListener(self);
    }
    vozuvi_ports::finalizeDisabledPort(port);
}

void VOZUVIStreamWriter_delete(VOZUVIStreamWriter *self)
{
    if (self == nullptr) {
        return;
    }
    // Read before finalize tears the port down, because an orphaned output still has to be handed
    // to its connection afterwards.
    VOZUVIConnection *connection = self->parent.connection;
    VOZUVIStreamWriter_finalize(self);
    if (self->adapterUndeleted) {
        // Freed once the adapter connection is gone, and with it the adapter writer.
        VOZUVIConnection_keepOrphan(connection, self, freeWriter);
        return;
    }
    QELOsapiHeap_freeStructure(self);
}

// Sends samples through the transformation, if there is one, and on to the adapter. Returns the
// number reported as written, or 0 when nothing could be sent. Errors are left in the port's
// environment, so a 0 alone does not tell an error from an empty batch.
int VOZUVIStreamWriter_write(VOZUVIStreamWriter *self, const QEL_RoutingServiceSample *samples,
                             const QEL_RoutingServiceSampleInfo *infos, int count, void *params)
{
    if (self == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_BAD_PARAMETER_s, "self");
        return 0;
    }
    VOZUVIStreamPort *port = &self->parent;
    QEL_RoutingServiceEnvironment *env = &port->environment;
    QEL_RoutingServiceStreamWriterExt *writer = self->adapterWriter;
    if (writer == nullptr) {
        QEL_RoutingServiceEnvironment_set_error(env, "%s: output is not enabled", WRITE);
        return 0;
    }
    VOZUVITransformation *transformation = port->transformation;
    QEL_RoutingServiceSample *outSamples = nullptr;
    QEL_RoutingServiceSampleInfo *outInfos = nullptr;
    int outCount = 0;
    const QEL_RoutingServiceSample *toWrite = samples;
    const QEL_RoutingServiceSampleInfo *toWriteInfos = infos;
    int toWriteCount = count;
    // Without a transformation the caller's arrays go to the adapter directly. With one, the
    // output arrays are on loan, and their count may differ from the input count.
    if (transformation != nullptr) {
        if (!VOZUVITransformation_transform(transformation, &outSamples, &outInfos, &outCount, samples, infos,
                                            count)) {
            VOZUVIPortLog_error(&LOG_TRANSFORM_FAILURE_s, streamNameOf(self));
            QEL_RoutingServiceEnvironment_set_error(env, "%s: transformation failed", WRITE);
            return 0;
        }
        toWrite = outSamples;
        toWriteInfos = outInfos;
        toWriteCount = outCount;
    }
    int written = 0;
    // A transformation may yield no samples. The adapter is then not called, 0 is returned without
    // a new error, and the loan is still given back below.
    if (toWrite != nullptr && toWriteCount > 0) {
        if (params == nullptr) {
            written = writer->write(writer->user_object, toWrite, toWriteInfos, toWriteCount, env);
        } else if (writer->write_with_params == nullptr) {
            QEL_RoutingServiceEnvironment_set_error(env, "%s: write_w_params operation not available\n", WRITE);
        } else {
            // Only the first sample is written; its write parameters travel as the info array.
            void *paramsArray[1] = {params};
            writer->write_with_params(writer->user_object, toWrite, paramsArray, 1, env);
            // This operation's result is not used as a count, so success is read from the
            // environment: 1 without an error, otherwise 0.
            written = errorOccurred(env) ? 0 : 1;
        }
        if (errorOccurred(env)) {
            VOZUVIPortLog_error(&LOG_WRITE_ERROR_sds, streamNameOf(self), (int)env->native_code, env->error_message);
        }
        if (written > 0) {
            // Statistics are taken from the caller's input samples, so the number is capped at
            // their count. If 2 samples become 5 and the adapter writes all 5, only 2 are counted,
            // which avoids reading past the input array, while 5 is still returned.
            vozuvi_ports::countSamples(port, samples, written < count ? written : count, vozuvi_ports::SampleSource::Writer);
        }
    }
    // Done only after the adapter call, because toWrite points into the loaned arrays. A failure
    // here is logged and leaves the returned count unchanged.
    if (transformation != nullptr && !VOZUVITransformation_returnLoan(transformation, outSamples, outInfos, outCount)) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "return loan to Transformation");
    }
    return written;
}

// Passes an adapter request on to the route's listener, unless the output has been detached. A
// false result from that listener is only logged.
void VOZUVIStreamWriter_onAdapterOutputStreamRequestReceived(QEL_RoutingServiceStreamWriterExt *, void *listenerData,
                                                             const QEL_RoutingServiceOutputStreamRequestStatus *status)
{
    auto *self = static_cast<VOZUVIStreamWriter *>(listenerData);
    if (self == nullptr) {
        return;
    }
    // Raised before the detached flag is read, which is the order detachListener relies on.
    __atomic_add_fetch(&self->listenerCalls, 1, __ATOMIC_SEQ_CST);
    if (!__atomic_load_n(&self->listenerDetached, __ATOMIC_SEQ_CST) &&
        self->upperListener.onOutputStreamRequest != nullptr &&
        !self->upperListener.onOutputStreamRequest(self->upperListener.listenerData, self, status)) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "fire OUTPUT_STREAM_REQUEST event");
    }
    // Lowered only after the last use of the upper listener, since detachListener lets the
    // teardown continue once the count reaches zero.
    __atomic_sub_fetch(&self->listenerCalls, 1, __ATOMIC_SEQ_CST);
}

// Applies a new configuration to an output. When it is enabled, the adapter must accept the new
// properties before they are stored; otherwise only the port and the stored configuration change.
DDS_Boolean VOZUVIStreamWriter_updateI(DDS_Boolean *changed, VOZUVICfgFileRouteStreamPort *current,
                                       const VOZUVICfgFileRouteStreamPort *update)
{
    if (current == nullptr || update == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_BAD_PARAMETER_s, current == nullptr ? "current" : "update");
        return DDS_BOOLEAN_FALSE;
    }
    // The cast from port to writer holds only while the port is the first member of the writer
    // structure.
    auto *self = reinterpret_cast<VOZUVIStreamWriter *>(VOZUVIStreamPort_fromConfiguration(&current->parent));
    // With no enabled writer the adapter is not involved. A later enable passes the stored
    // properties to create_stream_writer, so the update takes effect then.
    if (self == nullptr || !VOZUVIStreamWriter_isEnabled(self)) {
        if (!VOZUVIStreamPort_updateI(changed, current, update)) {
            return DDS_BOOLEAN_FALSE;
        }
        if (!VOZUVICfgFileRouteStreamPort_update(changed, current, update)) {
            VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "update configuration");
            return DDS_BOOLEAN_FALSE;
        }
        return DDS_BOOLEAN_TRUE;
    }
    // Runs before anything is changed, so a rejected update leaves an enabled output as it was.
    if (!VOZUVIStreamPort_checkValidConfigurationUpdate(current, update)) {
        VOZUVIPortLog_error(&QEL_LOG_INVALID_s, "output configuration update");
        return DDS_BOOLEAN_FALSE;
    }
    if (!VOZUVIStreamPort_updateI(changed, current, update)) {
        return DDS_BOOLEAN_FALSE;
    }
    QEL_RoutingServiceStreamWriterExt *writer = self->adapterWriter;
    if (writer->update == nullptr) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "update not defined");
        return DDS_BOOLEAN_FALSE;
    }
    // A local environment keeps the outcome of this call apart from the port environment that
    // write uses.
    QEL_RoutingServiceEnvironment env;
    VOZUVIServiceContext_initializeEnvironment(self->parent.context, &env);
    writer->update(writer->user_object, &update->parent.properties, &env);
    if (errorOccurred(&env)) {
        const char *adapter = adapterNameOf(self->parent.connection);
        VOZUVIPortLog_error(&LOG_UPDATE_ERROR_sds, adapter, (int)env.native_code, env.error_message);
        // Any adapter error rejects the update, but only a fatal one also shuts down the whole
        // service.
        if (env.error_kind == QEL_ROUTING_SERVICE_ENVIRONMENT_FATAL_ERROR) {
            VOZUVIPortLog_error(&LOG_UPDATE_FATAL_s, adapter);
            shutDown(self->parent.context);
        }
        return DDS_BOOLEAN_FALSE;
    }
    // Stored last: if the adapter refuses, the current configuration has not been overwritten by
    // this step.
    if (!VOZUVICfgFileRouteStreamPort_update(changed, current, update)) {
        VOZUVIPortLog_error(&QEL_LOG_ANY_FAILURE_s, "update configuration");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
