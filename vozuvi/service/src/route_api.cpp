// The route API for processors: handles of routes, inputs, outputs and route events, and the
// functions that move samples through the route's engine stream readers and writers.
#include "vozuvi/service/route_api.h"

#include <cstdio>
#include <cstring>

#include "vesk/core/heap.h"
#include "vozuvi/common/log.h"
#include "vozuvi/config/cfg_file_routes.h"
#include "vozuvi/service/connection.h"
#include "vozuvi/service/session.h"
#include "vozuvi/service/stream_reader.h"
#include "vozuvi/service/stream_writer.h"
#include "vozuvi/service/topic_route.h"
#ifdef OSPREL_WITH_DDS_ADAPTER
#include "vozuvi/ddsAdapter/dds_adapter.h"
#endif


namespace {

// Takes a pointer to a message template plus its arguments. The ## before __VA_ARGS__ drops the
// comma when a template needs no arguments, so calls with the template alone still compile.
#define API_ERROR(tmpl, ...) VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, tmpl, ##__VA_ARGS__)

// Index errors name the valid range, 0..count-1.
const QELLogMessageTemplate kIndexOutOfBounds = {0x021C0301, "!%s=%d out of bounds [%d, %d]"};
// Takes the kind of port, "input" or "output", and then the index the caller asked for.
const QELLogMessageTemplate kPortNotEnabled = {0x021C0302, "!%s at index=%d not enabled"};
// Joins two strings with nothing between them, so the caller has to supply the separator in one of
// them, as in "input not enabled: " or ": stream_reader is not a DDS StreamReader".
const QELLogMessageTemplate kPortError_ss = {0x021C0303, "!%s%s"};


// What each sample-moving function logs when the port's environment holds an error.
struct ErrorTexts {
    // Used as a printf format with exactly two %s, the port name first and the environment's
    // message second. A new entry must keep that number and order, because the compiler cannot
    // check a format that arrives through a struct.
    const char *error;  // "Error taking samples from input %s: %s" and the like
    // Logged as finished text, without any formatting. Leaving it null only drops this extra line:
    // a fatal error still runs the shutdown hook.
    const char *fatal;  // null: no fatal text of its own
};

// Returns true when the handle is bad, so callers chain these checks with ||. Short-circuiting
// then keeps self from being dereferenced in the later operands and limits the log to the first
// bad argument.
bool badSelf(const void *self)
{
    if (self == nullptr) {
        API_ERROR(&QEL_LOG_BAD_PARAMETER_s, "self");
        return true;
    }
    return false;
}

// Same convention as badSelf, true meaning bad. The name goes to the log as it stands, so it
// should match the parameter name in the public signature.
bool badParameter(const void *value, const char *name)
{
    if (value == nullptr) {
        API_ERROR(&QEL_LOG_BAD_PARAMETER_s, name);
        return true;
    }
    return false;
}

// Gives the base part shared by readers and writers, which holds the name, environment, context
// and connection. Null means that the handle has no engine reader yet. The input pointer itself
// must already have been checked.
VOZUVIStreamPort *inputPort(QEL_RoutingServiceInputImpl *input)
{
    return input->reader != nullptr ? &input->reader->parent : nullptr;
}

// Counterpart of inputPort for the engine writer, with the same precondition and the same meaning
// of null.
VOZUVIStreamPort *outputPort(QEL_RoutingServiceOutputImpl *output)
{
    return output->writer != nullptr ? &output->writer->parent : nullptr;
}

// Logs the error left in the port's environment by the engine reader or writer (and the fatal
// text with the shutdown hook for a fatal one). False when there was an error.
bool checkPortError(VOZUVIStreamPort *port, const ErrorTexts &texts)
{
    // The environment is the only channel through which adapter and engine calls report failure
    // here. It keeps its error until somebody clears it, so callers clear it before the operation;
    // otherwise an old error would make a successful call look failed. This function does not
    // clear it either.
    QEL_RoutingServiceEnvironment *env = &port->environment;
    if (env->error_kind == QEL_ROUTING_SERVICE_ENVIRONMENT_NO_ERROR) {
        return true;
    }
    char line[QEL_ROUTING_SERVICE_ENVIRONMENT_MESSAGE_SIZE + 256];
    // The buffer leaves 256 bytes beyond the largest environment message for the fixed text and
    // the port name, and snprintf cuts off what does not fit. The finished line is then logged as
    // an argument of a template rather than as a format, so a percent sign inside an adapter's
    // message does no harm.
    std::snprintf(line, sizeof(line), texts.error, VOZUVIStreamPort_getName(port), env->error_message);
    API_ERROR(&QEL_LOG_ANY_FAILURE_s, line);
    // Ordinary errors end with the log line and a false result. Only the fatal kind goes on to ask
    // the service to shut down.
    if (env->error_kind == QEL_ROUTING_SERVICE_ENVIRONMENT_FATAL_ERROR) {
        if (texts.fatal != nullptr) {
            API_ERROR(&QEL_LOG_ANY_FAILURE_s, texts.fatal);
        }
        // The hook is optional and so is the context, hence both checks. The call only requests
        // the shutdown: control comes back here and the caller still receives false.
        if (port->context != nullptr && port->context->remoteShutdownHook.shutdown != nullptr) {
            port->context->remoteShutdownHook.shutdown(port->context->remoteShutdownHook.hook_data);
        }
    }
    return false;
}

// Goes from the port through the engine's connection object to the adapter's own connection. A
// null at any step yields null, which lets callers pass the result of inputPort or outputPort
// unchecked.
QEL_RoutingServiceConnectionExt *portConnection(VOZUVIStreamPort *port)
{
    return port != nullptr && port->connection != nullptr ? port->connection->adapterConnection : nullptr;
}

// Accepts 0 to count-1. With count 3, index 2 passes, while index 3 is refused and logged with the
// range [0, 2]. With count 0 every index is refused and the logged range reads [0, -1].
bool indexInRange(DDS_Long index, DDS_Long count)
{
    if (index < 0 || index >= count) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &kIndexOutOfBounds, "index", (int)index, 0, (int)count - 1);
        return false;
    }
    return true;
}

// Common body of the four read and take functions. They differ only in the take flag, the selector
// (null for the plain variants) and the log texts. The callers have already checked self and
// loaned, so a failure at the port check means that the handle has no engine reader.
bool readOrTake(QEL_RoutingServiceInputImpl *self, QEL_RoutingServiceLoanedSamples *loaned, bool take,
                const QEL_RoutingServiceSelectorState *selector, const ErrorTexts &texts)
{
    VOZUVIStreamPort *port = inputPort(self);
    if (port == nullptr) {
        API_ERROR(&QEL_LOG_BAD_PARAMETER_s, "self");
        return false;
    }
    // The loan is emptied before the reader is called, so arrays left over from an earlier call
    // cannot be mistaken for new samples if this one fails without filling them in.
    loaned->sample_array = nullptr;
    loaned->info_array = nullptr;
    loaned->length = 0;
    // Must come before the engine call, since checkPortError judges the call solely by what the
    // environment holds afterwards.
    QEL_RoutingServiceEnvironment_clear_error(&port->environment);
    // The engine reports the count through an int while the public structure holds its own length
    // type, so the value passes through a local and is copied over afterwards.
    int count = 0;
    VOZUVIStreamReader_readOrTakeI(self->reader, &loaned->sample_array, &loaned->info_array, &count,
                                   take ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE, selector);
    loaned->length = count;
    // No samples is not an error. A call that finds nothing returns true with length 0, so callers
    // have to look at the length as well as the result.
    return checkPortError(port, texts);
}

const ErrorTexts kTakeTexts = {"Error taking samples from input %s: %s",
                               "Fatal error taking samples, Razadur Evuruza will shut down"};
const ErrorTexts kReadTexts = {"Error reading samples from input %s: %s",
                               "Fatal error reading samples, Razadur Evuruza will shut down"};
const ErrorTexts kTakeSelectorTexts = {"Error taking samples (with selector) from input %s: %s",
                                       "Fatal error taking samples, Razadur Evuruza will shut down"};
const ErrorTexts kReadSelectorTexts = {"Error reading samples (with selector) from input %s: %s",
                                       "Fatal error reading samples, Razadur Evuruza will shut down"};
const ErrorTexts kReturnTexts = {"Error returning samples for input %s: %s",
                                 "Fatal error returning samples, Razadur Evuruza will shut down"};
const ErrorTexts kCreateQueryTexts = {"Error creating content query for input %s: %s",
                                      "Fatal error creating content query, Razadur Evuruza will shut down"};
const ErrorTexts kDeleteQueryTexts = {"Error deleting content query for input %s: %s",
                                      "Fatal error deleting content query, Razadur Evuruza will shut down"};
const ErrorTexts kCreateRequestTexts = {"Error creating stream request for input %s: %s",
                                        "Fatal error creating stream request, Razadur Evuruza will shut down"};
const ErrorTexts kDeleteRequestTexts = {"Error deleting stream request for input %s: %s",
                                        "Fatal error deleting stream request, Razadur Evuruza will shut down"};
// The write texts have no fatal line of their own; a fatal write error logs just the formatted
// error before the shutdown hook runs.
const ErrorTexts kWriteTexts = {"Error writing samples from output %s: %s", nullptr};
const ErrorTexts kWriteSampleTexts = {"Error writing sample from output %s: %s", nullptr};

// Returns the adapter's reader behind the engine's reader. It can be null even when inputPort is
// not, which is why the query and request functions test both.
QEL_RoutingServiceStreamReaderExt *adapterReaderOf(QEL_RoutingServiceInputImpl *self)
{
    return self->reader != nullptr ? self->reader->adapterReader : nullptr;
}

// Common body of the write functions. The engine writer's return value plays no part: success
// means that the port's environment is still free of errors after the write. A null params marks a
// plain write, and infos may be null as well.
bool writeThrough(QEL_RoutingServiceOutputImpl *self, const QEL_RoutingServiceSample *samples,
                  const QEL_RoutingServiceSampleInfo *infos, DDS_Long length, void *params, const ErrorTexts &texts)
{
    VOZUVIStreamPort *port = outputPort(self);
    if (port == nullptr) {
        API_ERROR(&QEL_LOG_BAD_PARAMETER_s, "self");
        return false;
    }
    QEL_RoutingServiceEnvironment_clear_error(&port->environment);
    VOZUVIStreamWriter_write(self->writer, samples, infos, (int)length, params);
    return checkPortError(port, texts);
}

}  // namespace

extern "C" {

// ---- Route handle (engine side) ----------------------------------------------------------------------

QEL_RoutingServiceRouteImpl *VOZUVIRoutingServiceRoute_new(VOZUVITopicRoute *topicRoute)
{
    // Creates a handle that refers to the topic route without owning it. The input and output
    // tables are not built here but by VOZUVIRoutingServiceRoute_setupStreamPorts, which has to
    // run before ports can be found through the handle.
    QEL_RoutingServiceRouteImpl *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct QEL_RoutingServiceRouteImpl)) {
        API_ERROR(&QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d, (int)sizeof(QEL_RoutingServiceRouteImpl));
        return nullptr;
    }
    self->topicRoute = topicRoute;
    // A null topic route is accepted and gives the environment a null context. Functions that need
    // the route test topicRoute themselves.
    VOZUVIServiceContext_initializeEnvironment(topicRoute != nullptr ? topicRoute->context : nullptr, &self->env);
    return self;
}

// Builds two flat tables of pointers from the route's linked lists of ports, so that the public
// functions can address ports by index. The table order is the list order. It may be called again,
// in which case the old tables are replaced and indexes follow the lists as they are then.
DDS_Boolean VOZUVIRoutingServiceRoute_setupStreamPorts(QEL_RoutingServiceRouteImpl *self)
{
    if (self == nullptr || self->topicRoute == nullptr) {
        API_ERROR(&QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVITopicRoute *route = self->topicRoute;
    // These fields must hold either null or a table from an earlier setup, because whatever they
    // hold is freed.
    QELOsapiHeap_freeArray(self->inputs);
    QELOsapiHeap_freeArray(self->outputs);
    self->inputs = nullptr;
    self->outputs = nullptr;
    // The counts go back to zero before anything is allocated, so an early return leaves a handle
    // that reports no ports instead of one whose counts refer to freed tables.
    self->inputCount = 0;
    self->outputCount = 0;
    // A route without inputs is valid: nothing is allocated, the table stays null and the count
    // stays 0, which makes the index functions refuse every index.
    if (route->inputs.count > 0 &&
        !QELOsapiHeap_allocateArray(&self->inputs, route->inputs.count, QEL_RoutingServiceInputImpl *)) {
        API_ERROR(&QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, (int)route->inputs.count,
                  (int)sizeof(QEL_RoutingServiceInputImpl *));
        return DDS_BOOLEAN_FALSE;
    }
    if (route->outputs.count > 0 &&
        !QELOsapiHeap_allocateArray(&self->outputs, route->outputs.count, QEL_RoutingServiceOutputImpl *)) {
        API_ERROR(&QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, (int)route->outputs.count,
                  (int)sizeof(QEL_RoutingServiceOutputImpl *));
        // The input table allocated above is kept on this path, but inputCount is still 0, so
        // nobody reads its unfilled entries. The next setup or the delete function frees it.
        return DDS_BOOLEAN_FALSE;
    }
    // The table is sized by the list's count and filled by walking its nodes, so the two must
    // agree; the loop itself has no bound check. The entries point into the list nodes, so each
    // handle lives only as long as its node and is never freed through the table.
    for (VOZUVITopicRouteStreamPortInfo *info = route->inputs.head; info != nullptr; info = info->next) {
        self->inputs[self->inputCount++] = &info->handle.input;
    }
    for (VOZUVITopicRouteStreamPortInfo *info = route->outputs.head; info != nullptr; info = info->next) {
        self->outputs[self->outputCount++] = &info->handle.output;
    }
    return DDS_BOOLEAN_TRUE;
}

// Frees the two tables and the handle itself. The port handles belong to the topic route's list
// nodes and the topic route to its creator, so both are left alone. Null is accepted and ignored.
void VOZUVIRoutingServiceRoute_delete(QEL_RoutingServiceRouteImpl *self)
{
    if (self == nullptr) {
        return;
    }
    QELOsapiHeap_freeArray(self->inputs);
    QELOsapiHeap_freeArray(self->outputs);
    QELOsapiHeap_freeStructure(self);
}

// ---- Route -------------------------------------------------------------------------------------------

DDS_Long QEL_RoutingServiceRoute_get_input_count(QEL_RoutingServiceRouteImpl *self)
{
    // A null handle yields 0 and a log entry, so a caller's loop over the ports simply does not
    // run.
    return badSelf(self) ? 0 : self->inputCount;
}

DDS_Long QEL_RoutingServiceRoute_get_output_count(QEL_RoutingServiceRouteImpl *self)
{
    return badSelf(self) ? 0 : self->outputCount;
}

// False covers both a disabled input and a bad index or handle, but only the latter two are
// logged. This makes it the quiet way to test a port before calling get_input_at, which logs an
// error for a disabled one.
DDS_Boolean QEL_RoutingServiceRoute_is_input_enabled(QEL_RoutingServiceRouteImpl *self, DDS_Long index)
{
    if (badSelf(self) || !indexInRange(index, self->inputCount)) {
        return DDS_BOOLEAN_FALSE;
    }
    return VOZUVIStreamReader_isEnabled(self->inputs[index]->reader);
}

DDS_Boolean QEL_RoutingServiceRoute_is_output_enabled(QEL_RoutingServiceRouteImpl *self, DDS_Long index)
{
    if (badSelf(self) || !indexInRange(index, self->outputCount)) {
        return DDS_BOOLEAN_FALSE;
    }
    return VOZUVIStreamWriter_isEnabled(self->outputs[index]->writer);
}

// Hands out only enabled inputs. The lookup by name and the first/next functions do not make this
// test, so an input obtained from them may still be disabled.
QEL_RoutingServiceInputImpl *QEL_RoutingServiceRoute_get_input_at(QEL_RoutingServiceRouteImpl *self, DDS_Long index)
{
    if (badSelf(self) || !indexInRange(index, self->inputCount)) {
        return nullptr;
    }
    if (!VOZUVIStreamReader_isEnabled(self->inputs[index]->reader)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &kPortNotEnabled, "input", (int)index);
        return nullptr;
    }
    return self->inputs[index];
}

// Mirrors get_input_at: the output must exist and be enabled, and each of the two refusals has its
// own log message.
QEL_RoutingServiceOutputImpl *QEL_RoutingServiceRoute_get_output_at(QEL_RoutingServiceRouteImpl *self, DDS_Long index)
{
    if (badSelf(self) || !indexInRange(index, self->outputCount)) {
        return nullptr;
    }
    if (!VOZUVIStreamWriter_isEnabled(self->outputs[index]->writer)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &kPortNotEnabled, "output", (int)index);
        return nullptr;
    }
    return self->outputs[index];
}

// Linear search with an exact, case-sensitive comparison. If two inputs share a name, the one that
// comes first in the table wins. An unknown name returns null without a log entry, so callers can
// use this to probe.
QEL_RoutingServiceInputImpl *QEL_RoutingServiceRoute_lookup_input_by_name(QEL_RoutingServiceRouteImpl *self,
                                                                          const char *input_name)
{
    if (badSelf(self) || badParameter(input_name, "input_name")) {
        return nullptr;
    }
    for (DDS_Long i = 0; i < self->inputCount; ++i) {
        const char *name = VOZUVIStreamPort_getName(&self->inputs[i]->reader->parent);
        if (name != nullptr && std::strcmp(name, input_name) == 0) {
            return self->inputs[i];
        }
    }
    return nullptr;
}

// Same search rules as for inputs: exact match, first hit wins, and a miss is silent.
QEL_RoutingServiceOutputImpl *QEL_RoutingServiceRoute_lookup_output_by_name(QEL_RoutingServiceRouteImpl *self,
                                                                            const char *output_name)
{
    if (badSelf(self) || badParameter(output_name, "output_name")) {
        return nullptr;
    }
    for (DDS_Long i = 0; i < self->outputCount; ++i) {
        const char *name = VOZUVIStreamPort_getName(&self->outputs[i]->writer->parent);
        if (name != nullptr && std::strcmp(name, output_name) == 0) {
            return self->outputs[i];
        }
    }
    return nullptr;
}

// Starts an iteration that get_next_input continues. A route without inputs gives null, which ends
// the caller's loop before its first step.
QEL_RoutingServiceInputImpl *QEL_RoutingServiceRoute_get_first_input(QEL_RoutingServiceRouteImpl *self)
{
    return badSelf(self) || self->inputCount == 0 ? nullptr : self->inputs[0];
}

QEL_RoutingServiceInputImpl *QEL_RoutingServiceRoute_get_next_input(QEL_RoutingServiceRouteImpl *self,
                                                                    QEL_RoutingServiceInputImpl *prev_input)
{
    if (badSelf(self) || badParameter(prev_input, "prev_input")) {
        return nullptr;
    }
    // The position is found again from the pointer on each call, so no iterator state is kept. The
    // bound i + 1 keeps the successor inside the table: with three inputs, i takes 0 and 1. The
    // last input therefore finds no match and returns null, the same answer as for an input that
    // is not in this route.
    for (DDS_Long i = 0; i + 1 < self->inputCount; ++i) {
        if (self->inputs[i] == prev_input) {
            return self->inputs[i + 1];
        }
    }
    return nullptr;
}

QEL_RoutingServiceOutputImpl *QEL_RoutingServiceRoute_get_first_output(QEL_RoutingServiceRouteImpl *self)
{
    return badSelf(self) || self->outputCount == 0 ? nullptr : self->outputs[0];
}

QEL_RoutingServiceOutputImpl *QEL_RoutingServiceRoute_get_next_output(QEL_RoutingServiceRouteImpl *self,
                                                                      QEL_RoutingServiceOutputImpl *prev_output)
{
    if (badSelf(self) || badParameter(prev_output, "prev_output")) {
        return nullptr;
    }
    // Same scheme as get_next_input; null means either the end of the table or a pointer this
    // route does not hold.
    for (DDS_Long i = 0; i + 1 < self->outputCount; ++i) {
        if (self->outputs[i] == prev_output) {
            return self->outputs[i + 1];
        }
    }
    return nullptr;
}

const char *QEL_RoutingServiceRoute_get_full_name(QEL_RoutingServiceRouteImpl *self)
{
    if (badSelf(self) || self->topicRoute == nullptr) {
        return nullptr;
    }
    return VOZUVITopicRoute_getFullName(self->topicRoute);
}

// Validates the period and passes it to the session's processing thread, which keeps the periodic
// event for this route. A refused value never reaches the thread, so the earlier period is not
// touched.
DDS_Boolean QEL_RoutingServiceRoute_set_period(QEL_RoutingServiceRouteImpl *self, const DDS_Duration_t *period)
{
    if (badSelf(self) || badParameter(period, "period")) {
        return DDS_BOOLEAN_FALSE;
    }
    // Both fields must be zero to be refused: 0 s with 1 ns passes this test, 0 s with 0 ns does
    // not.
    if (period->sec == 0 && period->nanosec == 0) {
        API_ERROR(&QEL_LOG_ANY_FAILURE_s, "bad parameter=period. It cannot be zero.");
        return DDS_BOOLEAN_FALSE;
    }
    // One infinite field is enough to refuse the period, whatever the other one holds.
    if (period->sec == DDS_DURATION_INFINITE_SEC || period->nanosec == DDS_DURATION_INFINITE_NSEC ||
        period->nanosec == 0xFFFFFFFFu) {
        API_ERROR(&QEL_LOG_ANY_FAILURE_s, "bad parameter=period. It cannot be infinite.");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVITopicRoute *route = self->topicRoute;
    // A handle without a route or session fails in the same way as a thread that refuses the
    // event, and all three cases share one log message.
    if (route == nullptr || route->session == nullptr ||
        !VOZUVISessionProcessingThread_setPeriodicEvent(&route->session->processingThread, route, period)) {
        API_ERROR(&QEL_LOG_ANY_FAILURE_s, "generate periodic event");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean QEL_RoutingServiceRoute_get_period(QEL_RoutingServiceRouteImpl *self, DDS_Duration_t *period)
{
    if (badSelf(self) || badParameter(period, "period") || self->topicRoute == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // The processing thread reports the period as NTP time, so it is converted to the seconds and
    // nanoseconds of a DDS duration before the caller sees it.
    QELNtpTime current;
    VOZUVISessionProcessingThread_getPeriod(self->topicRoute, &current);
    DDS_Duration_from_ntp_time(period, &current);
    return DDS_BOOLEAN_TRUE;
}

// Puts a WAKEUP event into the route's own scheduler. True says that the event was fired, not that
// a processor has already handled it.
DDS_Boolean QEL_RoutingServiceRoute_wakeup_route(QEL_RoutingServiceRouteImpl *self)
{
    if (badSelf(self) || self->topicRoute == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!VOZUVIProcessorEventScheduler_fireEvent(&self->topicRoute->scheduler, QEL_ROUTING_SERVICE_ROUTE_EVENT_WAKEUP,
                                                 nullptr, nullptr)) {
        API_ERROR(&QEL_LOG_ANY_FAILURE_s, "fire WAKEUP event");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// ---- Inputs ------------------------------------------------------------------------------------------

DDS_Boolean QEL_RoutingServiceInput_take(QEL_RoutingServiceInputImpl *self, QEL_RoutingServiceLoanedSamples *loaned_samples)
{
    if (badSelf(self) || badParameter(loaned_samples, "loaned_samples")) {
        return DDS_BOOLEAN_FALSE;
    }
    // Take mode removes the samples from the reader, whereas read leaves them there to be read
    // again. In both cases the arrays are on loan and go back through
    // QEL_RoutingServiceInput_return_loan.
    return readOrTake(self, loaned_samples, true, nullptr, kTakeTexts);
}

DDS_Boolean QEL_RoutingServiceInput_read(QEL_RoutingServiceInputImpl *self, QEL_RoutingServiceLoanedSamples *loaned_samples)
{
    if (badSelf(self) || badParameter(loaned_samples, "loaned_samples")) {
        return DDS_BOOLEAN_FALSE;
    }
    return readOrTake(self, loaned_samples, false, nullptr, kReadTexts);
}

DDS_Boolean QEL_RoutingServiceInput_take_w_selector(QEL_RoutingServiceInputImpl *self,
                                                    QEL_RoutingServiceLoanedSamples *loaned_samples,
                                                    const QEL_RoutingServiceSelectorState *selector)
{
    // The selector is mandatory here, because a null one would turn the call into a plain take
    // without the caller noticing.
    if (badSelf(self) || badParameter(loaned_samples, "loaned_samples") || badParameter(selector, "selector")) {
        return DDS_BOOLEAN_FALSE;
    }
    return readOrTake(self, loaned_samples, true, selector, kTakeSelectorTexts);
}

DDS_Boolean QEL_RoutingServiceInput_read_w_selector(QEL_RoutingServiceInputImpl *self,
                                                    QEL_RoutingServiceLoanedSamples *loaned_samples,
                                                    const QEL_RoutingServiceSelectorState *selector)
{
    if (badSelf(self) || badParameter(loaned_samples, "loaned_samples") || badParameter(selector, "selector")) {
        return DDS_BOOLEAN_FALSE;
    }
    return readOrTake(self, loaned_samples, false, selector, kReadSelectorTexts);
}

// Gives the arrays of an earlier read or take back to the reader. The structure must still hold
// the same pointers and length that the call filled in.
DDS_Boolean QEL_RoutingServiceInput_return_loan(QEL_RoutingServiceInputImpl *self,
                                                QEL_RoutingServiceLoanedSamples *loaned_samples)
{
    if (badSelf(self) || badParameter(loaned_samples, "loaned_samples")) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIStreamPort *port = inputPort(self);
    if (port == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    QEL_RoutingServiceEnvironment_clear_error(&port->environment);
    // The reader can fail in two ways: by leaving an error in the environment or by just returning
    // false. In the second case a general error is set, so that checkPortError sees the failure;
    // an error already present is kept because it says more.
    if (!VOZUVIStreamReader_returnLoan(self->reader, loaned_samples->sample_array, loaned_samples->info_array,
                                       (int)loaned_samples->length) &&
        port->environment.error_kind == QEL_ROUTING_SERVICE_ENVIRONMENT_NO_ERROR) {
        QEL_RoutingServiceEnvironment_set_error(&port->environment, "error returning samples loan to Transformation");
    }
    bool ok = checkPortError(port, kReturnTexts);
    // The structure is emptied only after success, so that it no longer points at arrays the
    // reader has taken back. After a failure it keeps its contents.
    if (ok) {
        loaned_samples->sample_array = nullptr;
        loaned_samples->info_array = nullptr;
        loaned_samples->length = 0;
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Passes the request straight to the adapter's reader. The previous query may be null and is not
// checked, only handed on. The returned query is the adapter's own object and is released with
// delete_content_query.
QEL_RoutingServiceContentQuery QEL_RoutingServiceInput_create_content_query(QEL_RoutingServiceInputImpl *self,
                                                                            QEL_RoutingServiceContentQuery previous_query,
                                                                            const QEL_RoutingServiceSelectorContent *content)
{
    if (badSelf(self) || badParameter(content, "content")) {
        return nullptr;
    }
    VOZUVIStreamPort *port = inputPort(self);
    QEL_RoutingServiceStreamReaderExt *reader = adapterReaderOf(self);
    if (port == nullptr || reader == nullptr) {
        // Reached when either the engine reader or the adapter reader is missing. The name can be
        // given only in the second case; in the first one the message ends after the colon.
        API_ERROR(&kPortError_ss, "input not enabled: ", port != nullptr ? VOZUVIStreamPort_getName(port) : "");
        return nullptr;
    }
    QEL_RoutingServiceEnvironment_clear_error(&port->environment);
    QEL_RoutingServiceContentQuery query = nullptr;
    // The operation is optional for adapters. A missing one is recorded as an ordinary error in
    // the environment, so that it takes the same path through checkPortError as an error raised by
    // the adapter.
    if (reader->create_content_query == nullptr) {
        QEL_RoutingServiceEnvironment_set_error(&port->environment, "%s: create content query operation not available\n",
                                                "QEL_RoutingServiceInput_create_content_query");
    } else {
        query = reader->create_content_query(reader->user_object, previous_query, content, &port->environment);
    }
    // If the adapter reports an error, the result is null even when it also returned a query.
    return checkPortError(port, kCreateQueryTexts) ? query : nullptr;
}

DDS_Boolean QEL_RoutingServiceInput_delete_content_query(QEL_RoutingServiceInputImpl *self,
                                                         QEL_RoutingServiceContentQuery query_data)
{
    if (badSelf(self) || badParameter(query_data, "query_data")) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIStreamPort *port = inputPort(self);
    QEL_RoutingServiceStreamReaderExt *reader = adapterReaderOf(self);
    if (port == nullptr || reader == nullptr) {
        API_ERROR(&kPortError_ss, "input not enabled: ", port != nullptr ? VOZUVIStreamPort_getName(port) : "");
        return DDS_BOOLEAN_FALSE;
    }
    QEL_RoutingServiceEnvironment_clear_error(&port->environment);
    if (reader->delete_content_query == nullptr) {
        QEL_RoutingServiceEnvironment_set_error(&port->environment, "%s: delete content query operation not available\n",
                                                "QEL_RoutingServiceInput_delete_content_query");
    } else {
        // The adapter's function has no result that is used here, so the environment is the only
        // sign of failure.
        reader->delete_content_query(reader->user_object, query_data, &port->environment);
    }
    return checkPortError(port, kDeleteQueryTexts) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// On success the return value is the caller's own stream_request pointer, not a new object, so
// ownership does not change. Null means that the request was not created.
QEL_RoutingServiceStreamRequest *QEL_RoutingServiceInput_create_stream_request(
        QEL_RoutingServiceInputImpl *self, QEL_RoutingServiceStreamRequest *stream_request,
        const DDS_SampleInfo *stream_request_info)
{
    if (badSelf(self) || badParameter(stream_request, "stream_request") ||
        badParameter(stream_request_info, "stream_request_info")) {
        return nullptr;
    }
    VOZUVIStreamPort *port = inputPort(self);
    QEL_RoutingServiceStreamReaderExt *reader = adapterReaderOf(self);
    if (port == nullptr || reader == nullptr) {
        API_ERROR(&kPortError_ss, "input not enabled: ", port != nullptr ? VOZUVIStreamPort_getName(port) : "");
        return nullptr;
    }
    QEL_RoutingServiceEnvironment_clear_error(&port->environment);
    if (reader->create_stream_request == nullptr) {
        QEL_RoutingServiceEnvironment_set_error(&port->environment, "%s: create stream request operation not available\n",
                                                "QEL_RoutingServiceInput_create_stream_request");
    } else {
        reader->create_stream_request(reader->user_object, stream_request, stream_request_info, &port->environment);
    }
    return checkPortError(port, kCreateRequestTexts) ? stream_request : nullptr;
}

DDS_Boolean QEL_RoutingServiceInput_delete_stream_request(QEL_RoutingServiceInputImpl *self,
                                                          const QEL_RoutingServiceStreamRequest *stream_request,
                                                          const DDS_GUID_t *request_guid)
{
    if (badSelf(self) || badParameter(stream_request, "stream_request") || badParameter(request_guid, "request_guid")) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIStreamPort *port = inputPort(self);
    QEL_RoutingServiceStreamReaderExt *reader = adapterReaderOf(self);
    if (port == nullptr || reader == nullptr) {
        API_ERROR(&kPortError_ss, "input not enabled: ", port != nullptr ? VOZUVIStreamPort_getName(port) : "");
        return DDS_BOOLEAN_FALSE;
    }
    QEL_RoutingServiceEnvironment_clear_error(&port->environment);
    if (reader->delete_stream_request == nullptr) {
        QEL_RoutingServiceEnvironment_set_error(&port->environment, "%s: delete stream request operation not available\n",
                                                "QEL_RoutingServiceInput_delete_stream_request");
    } else {
        // The adapter gets just the service id from the request, together with the GUID; no other
        // field of stream_request matters for the deletion.
        reader->delete_stream_request(reader->user_object, stream_request->service_id, request_guid, &port->environment);
    }
    return checkPortError(port, kDeleteRequestTexts) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Calls the data-available callback directly, on the calling thread, as if the adapter had
// announced new data. The listener is the one stored in the engine reader.
DDS_Boolean QEL_RoutingServiceInput_notify_stream_reader_listener(QEL_RoutingServiceInputImpl *self)
{
    if (badSelf(self) || self->reader == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    const QEL_RoutingServiceStreamReaderListenerExt &listener = self->reader->adapterListener;
    if (listener.on_data_available == nullptr) {
        API_ERROR(&QEL_LOG_ANY_FAILURE_s, "stream reader listener not set");
        return DDS_BOOLEAN_FALSE;
    }
    // The callback expects the adapter's reader as its source, as in a call made by the adapter
    // itself, and not the engine's reader.
    listener.on_data_available(self->reader->adapterReader, listener.listener_data);
    return DDS_BOOLEAN_TRUE;
}

const char *QEL_RoutingServiceInput_get_name(QEL_RoutingServiceInputImpl *self)
{
    return badSelf(self) || self->reader == nullptr ? nullptr : VOZUVIStreamPort_getName(&self->reader->parent);
}

// The result points into the engine reader's port and is not a copy, so it must not be freed or
// used after the reader is gone.
const QEL_RoutingServiceStreamInfo *QEL_RoutingServiceInput_get_stream_info(QEL_RoutingServiceInputImpl *self)
{
    return badSelf(self) || self->reader == nullptr ? nullptr : &self->reader->parent.streamInfo;
}

QEL_RoutingServiceConnectionExt *QEL_RoutingServiceInput_get_connection(QEL_RoutingServiceInputImpl *self)
{
    return badSelf(self) ? nullptr : portConnection(inputPort(self));
}

QEL_RoutingServiceStreamReaderExt *QEL_RoutingServiceInput_get_stream_reader(QEL_RoutingServiceInputImpl *self)
{
    return badSelf(self) ? nullptr : adapterReaderOf(self);
}

// Works only when the DDS adapter is compiled in. Without it the block below disappears, and each
// call with a valid handle logs the error and returns null.
struct DDS_DataReaderImpl *QEL_RoutingServiceInput_get_dds_reader(QEL_RoutingServiceInputImpl *self)
{
    if (badSelf(self)) {
        return nullptr;
    }
#ifdef OSPREL_WITH_DDS_ADAPTER
    // Null unless the input's connection belongs to the built-in DDS adapter.
    if (DDS_DataReader *reader = VOZUVIDdsStreamReader_getDataReader(portConnection(inputPort(self)), adapterReaderOf(self))) {
        return reader;
    }
#endif
    API_ERROR(&kPortError_ss, "QEL_RoutingServiceInput_get_dds_reader", ": stream_reader is not a DDS StreamReader");
    return nullptr;
}

// Returns the pointer last stored with set_user_data. Null can mean a bad handle or a stored null,
// and only the bad handle is logged.
void *QEL_RoutingServiceInput_get_user_data(QEL_RoutingServiceInputImpl *self)
{
    return badSelf(self) ? nullptr : self->userData;
}

DDS_Boolean QEL_RoutingServiceInput_set_user_data(QEL_RoutingServiceInputImpl *self, void *user_data)
{
    if (badSelf(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    // Only the pointer is stored. An earlier value is overwritten without being released, so the
    // caller stays responsible for both objects.
    self->userData = user_data;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean QEL_RoutingServiceInput_is_active(QEL_RoutingServiceInputImpl *self)
{
    if (badSelf(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    // The flag is read through the topic route's accessor rather than directly, and code added
    // here should do the same. A handle without port information counts as inactive.
    return self->portInfo != nullptr && VOZUVITopicRoute_readVariable(&self->portInfo->active) ? DDS_BOOLEAN_TRUE
                                                                                                : DDS_BOOLEAN_FALSE;
}

// ---- Outputs -----------------------------------------------------------------------------------------

DDS_Boolean QEL_RoutingServiceOutput_write(QEL_RoutingServiceOutputImpl *self, const QEL_RoutingServiceSample *sample_array,
                                           const QEL_RoutingServiceSampleInfo *info_array, DDS_Long array_length)
{
    if (badSelf(self) || badParameter(sample_array, "sample_array")) {
        return DDS_BOOLEAN_FALSE;
    }
    // An empty batch is refused as a bad parameter instead of being treated as a successful write
    // of nothing.
    if (array_length <= 0) {
        API_ERROR(&QEL_LOG_BAD_PARAMETER_s, "array_length");
        return DDS_BOOLEAN_FALSE;
    }
    return writeThrough(self, sample_array, info_array, array_length, nullptr, kWriteTexts) ? DDS_BOOLEAN_TRUE
                                                                                             : DDS_BOOLEAN_FALSE;
}

DDS_Boolean QEL_RoutingServiceOutput_write_sample(QEL_RoutingServiceOutputImpl *self, const QEL_RoutingServiceSample data,
                                                  const QEL_RoutingServiceSampleInfo info)
{
    if (badSelf(self) || badParameter(data, "data")) {
        return DDS_BOOLEAN_FALSE;
    }
    // The engine writer takes arrays, so the single sample and its info are wrapped in arrays of
    // length 1. These live on the stack and are valid only until this call returns.
    const QEL_RoutingServiceSample samples[1] = {data};
    const QEL_RoutingServiceSampleInfo infos[1] = {info};
    // A missing info has to become a null array. Passing infos regardless would hand the writer an
    // array whose only element is null, which is not the same thing.
    return writeThrough(self, samples, info != nullptr ? infos : nullptr, 1, nullptr, kWriteSampleTexts)
                   ? DDS_BOOLEAN_TRUE
                   : DDS_BOOLEAN_FALSE;
}

// Like the plain write, but the parameters are mandatory and the adapter must support them.
DDS_Boolean QEL_RoutingServiceOutput_write_w_params(QEL_RoutingServiceOutputImpl *self,
                                                    const QEL_RoutingServiceSample *sample_array,
                                                    const QEL_RoutingServiceSampleInfo *info_array, DDS_Long array_length,
                                                    const void *write_params)
{
    if (badSelf(self) || badParameter(sample_array, "sample_array") || badParameter(write_params, "write_params")) {
        return DDS_BOOLEAN_FALSE;
    }
    if (array_length <= 0) {
        API_ERROR(&QEL_LOG_BAD_PARAMETER_s, "array_length");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIStreamPort *port = outputPort(self);
    if (port == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // Checked before writing, so that the samples are not sent without the parameters the caller
    // asked for. The error goes through the environment so that the log line carries the output's
    // name; as it has just been set, this branch returns false.
    if (self->writer->adapterWriter != nullptr && self->writer->adapterWriter->write_with_params == nullptr) {
        QEL_RoutingServiceEnvironment_clear_error(&port->environment);
        QEL_RoutingServiceEnvironment_set_error(&port->environment, "%s: write_w_params operation not available\n",
                                                "QEL_RoutingServiceOutput_write_w_params");
        return checkPortError(port, kWriteTexts) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    // The cast only fits the const pointer to the engine writer's signature, which takes a plain
    // void pointer.
    return writeThrough(self, sample_array, info_array, array_length, const_cast<void *>(write_params), kWriteTexts)
                   ? DDS_BOOLEAN_TRUE
                   : DDS_BOOLEAN_FALSE;
}

const char *QEL_RoutingServiceOutput_get_name(QEL_RoutingServiceOutputImpl *self)
{
    return badSelf(self) || self->writer == nullptr ? nullptr : VOZUVIStreamPort_getName(&self->writer->parent);
}

const QEL_RoutingServiceStreamInfo *QEL_RoutingServiceOutput_get_stream_info(QEL_RoutingServiceOutputImpl *self)
{
    return badSelf(self) || self->writer == nullptr ? nullptr : &self->writer->parent.streamInfo;
}

QEL_RoutingServiceConnectionExt *QEL_RoutingServiceOutput_get_connection(QEL_RoutingServiceOutputImpl *self)
{
    return badSelf(self) ? nullptr : portConnection(outputPort(self));
}

// Gives direct access to the adapter's writer. Errors from calls made on it do not pass through
// the checks in this API unless the caller takes care of them.
QEL_RoutingServiceStreamWriterExt *QEL_RoutingServiceOutput_get_stream_writer(QEL_RoutingServiceOutputImpl *self)
{
    return badSelf(self) || self->writer == nullptr ? nullptr : self->writer->adapterWriter;
}

struct DDS_DataWriterImpl *QEL_RoutingServiceOutput_get_dds_writer(QEL_RoutingServiceOutputImpl *self)
{
    if (badSelf(self)) {
        return nullptr;
    }
#ifdef OSPREL_WITH_DDS_ADAPTER
    // Null unless the output's connection belongs to the built-in DDS adapter.
    if (DDS_DataWriter *writer = VOZUVIDdsStreamWriter_getDataWriter(
                portConnection(outputPort(self)), self->writer != nullptr ? self->writer->adapterWriter : nullptr)) {
        return writer;
    }
#endif
    API_ERROR(&kPortError_ss, "QEL_RoutingServiceOutput_get_dds_writer", ": stream_writer is not a DDS StreamReader");
    return nullptr;
}

void *QEL_RoutingServiceOutput_get_user_data(QEL_RoutingServiceOutputImpl *self)
{
    return badSelf(self) ? nullptr : self->userData;
}

DDS_Boolean QEL_RoutingServiceOutput_set_user_data(QEL_RoutingServiceOutputImpl *self, void *user_data)
{
    if (badSelf(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    // As for inputs, the handle stores the bare pointer and takes no ownership of what it points
    // to.
    self->userData = user_data;
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
