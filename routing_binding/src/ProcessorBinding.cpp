// Function tables over processor plug-ins written as classes: processor creation and deletion,
// route events dispatched to the processor's operations, and the route and port views.
#include "qel/routing/processor/ProcessorPlugin.hpp"

#include <climits>
#include <cstdlib>
#include <memory>

#include "PluginTable.hpp"
#include "vesk/cpp2/core.hpp"
#include "vozuvi/serviceLib/routing_service_admin.h"

namespace qel::routing {

// Lets processors written as C++ classes run behind the engine's C function tables.
// make_processor_plugin_table wraps a ProcessorPlugin; its create function builds a
// ProcessorRecord that holds the native table, the processor and its Route, and later calls find
// that record through the table's user_object. Route events go through dispatch to the processor's
// methods. Input and Output views are created on enabling events, kept as the native port's user
// data and deleted on disabling events, and Route finds them there. Exceptions from processor and
// plug-in calls are caught in the table functions and reported to the environment.
Logger &Logger::instance()
{
    static Logger logger;
    return logger;
}

// The text is passed as an argument to a fixed "%s" format, so percent signs in it are printed and
// not read as conversions.
void Logger::message(const std::string &text) const { QEL_RoutingServiceLogger_log(3, "%s", text.c_str()); }

namespace processor {

// ---- route views -------------------------------------------------------------------------------

Route::Route(QEL_RoutingServiceRouteImpl *native, QEL_RoutingServiceEnvironment *env) : native_(native), env_(env) {}

// Returns the view stored as the port's user data. A missing port and a port without a view are
// treated alike: both throw, with the environment's message if it has a non-empty one, otherwise
// with a text naming the index. The reference is valid only until the input is disabled, when the
// view is deleted.
Input &Route::input(int32_t index) const
{
    QEL_RoutingServiceInputImpl *port = QEL_RoutingServiceRoute_get_input_at(native_, index);
    void *view = port == nullptr ? nullptr : QEL_RoutingServiceInput_get_user_data(port);
    if (view == nullptr) {
        const char *text = env_ != nullptr ? QEL_RoutingServiceEnvironment_get_error_message(env_) : nullptr;
        throw dds::core::InvalidArgumentError(text != nullptr && *text != '\0' ? text
                                                                               : "no enabled input at index " +
                                                                                         std::to_string(index));
    }
    return *static_cast<Input *>(view);
}

Route::OutputIterator::OutputIterator(QEL_RoutingServiceRouteImpl *route, QEL_RoutingServiceOutputImpl *port,
                                      int32_t index)
    : route_(route), port_(port), index_(index)
{
    skip_ports_without_view();
}

// Moves port_ forward to the next output that has a view, or to the end. Skipped ports still count
// in index_: with outputs 0, 1 and 2 where 1 has no view, iteration gives index 0 and then 2.
void Route::OutputIterator::skip_ports_without_view()
{
    // Outputs not enabled have no view: the iteration passes them by.
    while (port_ != nullptr && QEL_RoutingServiceOutput_get_user_data(port_) == nullptr) {
        port_ = QEL_RoutingServiceRoute_get_next_output(route_, port_);
        ++index_;
    }
    if (port_ == nullptr) {
        // Running out of ports gives the same null port and INT32_MAX index that outputs() uses
        // for its end iterator. Without this, a route with three outputs would finish at index 3
        // and differ from that end.
        index_ = INT32_MAX;
    }
}

Output &Route::OutputIterator::operator*() const
{
    // Needs an iterator that is not at the end. The constructor and the increment both skip ports
    // without a view, so a non-null port_ had one when the iterator stopped on it.
    return *static_cast<Output *>(QEL_RoutingServiceOutput_get_user_data(port_));
}

Route::OutputIterator &Route::OutputIterator::operator++()
{
    // Incrementing an end iterator changes nothing.
    if (port_ != nullptr) {
        port_ = QEL_RoutingServiceRoute_get_next_output(route_, port_);
        ++index_;
        skip_ports_without_view();
    }
    return *this;
}

Route::Outputs Route::outputs() const
{
    return Outputs{OutputIterator(native_, QEL_RoutingServiceRoute_get_first_output(native_), 0),
                   OutputIterator(native_, nullptr, INT32_MAX)};
}

void Output::write(const void *data, const void *info)
{
    // The native call takes non-const pointers, hence the casts; its zero result is turned into an
    // exception.
    if (!QEL_RoutingServiceOutput_write_sample(native(), const_cast<void *>(data), const_cast<void *>(info))) {
        throw dds::core::Error("error writing sample to native output");
    }
}

namespace detail {

void throw_sample_info_missing() { throw dds::core::PreconditionNotMetError("Sample Info not available"); }

void throw_iterator_out_of_range() { throw dds::core::IllegalOperationError("SampleIterator out of range"); }

// Fills loan from the input. Failure is reported by throwing, so the result is true whenever the
// function returns.
bool take_native(QEL_RoutingServiceInputImpl *input, QEL_RoutingServiceLoanedSamples &loan)
{
    if (!QEL_RoutingServiceInput_take(input, &loan)) {
        throw dds::core::Error("error taking samples from native input");
    }
    return true;
}

// The loan is handed back whatever raise says, because the native call is the left operand of the
// condition. With raise false a failure is dropped, which suits callers that must not throw.
void return_native(QEL_RoutingServiceInputImpl *input, QEL_RoutingServiceLoanedSamples &loan, bool raise)
{
    if (!QEL_RoutingServiceInput_return_loan(input, &loan) && raise) {
        throw dds::core::Error("error returning loaned samples to native input");
    }
}

}  // namespace detail

// ---- class defaults ----------------------------------------------------------------------------

void Processor::on_input_enabled(Route &, Input &) {}
// The defaults do nothing, so an event that a processor does not handle passes without effect.
void Processor::on_input_disabled(Route &, Input &) {}
void Processor::on_output_enabled(Route &, Output &) {}
void Processor::on_output_disabled(Route &, Output &) {}
void Processor::on_start(Route &) {}
void Processor::on_stop(Route &) {}
void Processor::on_run(Route &) {}
void Processor::on_pause(Route &) {}
void Processor::on_periodic_action(Route &) {}
void Processor::on_data_available(Route &) {}

// The default version ends up in the table's plugin_version through allocate_plugin_table.
qel::config::LibraryVersion ProcessorPlugin::get_version() { return {}; }
ProcessorPlugin::~ProcessorPlugin() = default;

// ---- forwarders --------------------------------------------------------------------------------

namespace detail {
namespace {

// Ties one native processor table to its C++ processor and Route. The engine holds a pointer to
// the table member inside this object, and the processor is given a reference to route, so the
// record must stay at one address until the processor is deleted.
struct ProcessorRecord {
    ProcessorRecord(QEL_RoutingServiceRouteImpl *route, QEL_RoutingServiceEnvironment *env) : route(route, env) {}
    QEL_RoutingServiceProcessor table{};
    Processor *processor = nullptr;
    Route route;
};

// Reads the port's index from the event data, or gives -1 when the event carries none.
int32_t port_index(QEL_RoutingServiceRouteEventImpl *event)
{
    const auto *data = static_cast<const int32_t *>(QEL_RoutingServiceRouteEvent_get_event_data(event));
    return data == nullptr ? -1 : *data;
}

// A port view made for an enabling event; the port keeps it only once the processor's call has
// returned, otherwise it is deleted.
template <typename View, typename NativePort, typename GetName, typename GetInfo, typename SetData, typename Call>
void enable_port(ProcessorRecord &record, QEL_RoutingServiceRouteEventImpl *event, const char *missing_info,
                 GetName get_name, GetInfo get_info, SetData set_data, Call call)
{
    auto *port = static_cast<NativePort *>(QEL_RoutingServiceRouteEvent_get_affected_entity(event));
    const QEL_RoutingServiceStreamInfo *info = get_info(port);
    if (info == nullptr) {
        throw dds::core::InvalidArgumentError(missing_info);
    }
    const char *name = get_name(port);
    // Held by a unique_ptr while the processor runs, so a throwing call frees the view and leaves
    // the port's user data unset. Route::input and the output iteration then treat the port as not
    // enabled.
    auto view = std::make_unique<View>(port, port_index(event), record.route.native(), *info, name != nullptr ? name : "");
    call(*view);
    // Stored only now, so during the enabling call the processor reaches the new port through its
    // argument and not yet through the route.
    set_data(port, view.release());
}

// The port loses its view after the processor's call; a call that throws leaves it in place.
template <typename View, typename NativePort, typename GetData, typename SetData, typename Call>
void disable_port(QEL_RoutingServiceRouteEventImpl *event, GetData get_data, SetData set_data, Call call)
{
    auto *port = static_cast<NativePort *>(QEL_RoutingServiceRouteEvent_get_affected_entity(event));
    auto *view = static_cast<View *>(get_data(port));
    if (view == nullptr) {
        return;  // enabling failed: the processor never saw the port
    }
    call(*view);
    // Cleared before the delete so that the port never points to a freed view.
    set_data(port, nullptr);
    delete view;
}

// Maps the event kind to one processor method. Only the four port events do more, since they also
// create or delete the view around the call. Exceptions pass through to processor_on_route_event.
void dispatch(ProcessorRecord &record, QEL_RoutingServiceRouteEventImpl *event)
{
    Processor &processor = *record.processor;
    Route &route = record.route;
    switch (QEL_RoutingServiceRouteEvent_get_kind(event)) {
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_ENABLED:
        enable_port<Input, QEL_RoutingServiceInputImpl>(
                record, event, "invalid argument: invalid StreamInfo for input", QEL_RoutingServiceInput_get_name,
                QEL_RoutingServiceInput_get_stream_info, QEL_RoutingServiceInput_set_user_data,
                [&](Input &input) { processor.on_input_enabled(route, input); });
        break;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_DISABLED:
        disable_port<Input, QEL_RoutingServiceInputImpl>(event, QEL_RoutingServiceInput_get_user_data,
                                                         QEL_RoutingServiceInput_set_user_data,
                                                         [&](Input &input) { processor.on_input_disabled(route, input); });
        break;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_ENABLED:
        enable_port<Output, QEL_RoutingServiceOutputImpl>(
                record, event, "invalid argument: invalid StreamInfo for output", QEL_RoutingServiceOutput_get_name,
                QEL_RoutingServiceOutput_get_stream_info, QEL_RoutingServiceOutput_set_user_data,
                [&](Output &output) { processor.on_output_enabled(route, output); });
        break;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_DISABLED:
        disable_port<Output, QEL_RoutingServiceOutputImpl>(
                event, QEL_RoutingServiceOutput_get_user_data, QEL_RoutingServiceOutput_set_user_data,
                [&](Output &output) { processor.on_output_disabled(route, output); });
        break;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_STARTED:
        processor.on_start(route);
        break;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_STOPPED:
        processor.on_stop(route);
        break;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_RUNNING:
        processor.on_run(route);
        break;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_PAUSED:
        processor.on_pause(route);
        break;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_DATA_ON_INPUTS:
        processor.on_data_available(route);
        break;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_PERIODIC_ACTION:
        processor.on_periodic_action(route);
        break;
    default:  // none, output stream requests, wake-ups
        break;
    }
}

void processor_on_route_event(void *user_object, QEL_RoutingServiceRouteEventImpl *event,
                              QEL_RoutingServiceEnvironment *env)
{
    auto &record = *static_cast<ProcessorRecord *>(user_object);
    try {
        if (record.processor != nullptr) {
            dispatch(record, event);
        }
    } catch (...) {
        // The exception is passed to the environment because it must not travel out through the C
        // function pointer.
        report_current_exception(env);
    }
}

void processor_update(void *user_object, const QEL_RoutingServiceProperties *properties,
                      QEL_RoutingServiceEnvironment *env)
{
    forward_update(static_cast<ProcessorRecord *>(user_object)->processor, properties, env);
}

// Builds the record completely before calling the plug-in, because create_processor receives the
// Route inside it and may already use its name. On an exception, including the one for a null
// processor, the error is reported, the unique_ptr frees the record and the engine gets null.
QEL_RoutingServiceProcessor *plugin_create_processor(void *user_object, QEL_RoutingServiceRouteImpl *route,
                                                     const QEL_RoutingServiceProperties *properties,
                                                     QEL_RoutingServiceEnvironment *env)
{
    auto *plugin = static_cast<ProcessorPlugin *>(user_object);
    std::unique_ptr<ProcessorRecord> record;
    try {
        // Converted before the record exists, so a failure here reaches the handler with record
        // still null; that is why the handler tests it first.
        const PropertySet set = property_set_from_native(properties);
        record = std::make_unique<ProcessorRecord>(route, env);
        record->table.on_route_event = processor_on_route_event;
        record->table.update = processor_update;
        // The way back from the native table to the record: events, updates and deletion all start
        // from this pointer.
        record->table.user_object = record.get();
        const char *name = QEL_RoutingServiceRoute_get_full_name(route);
        if (name == nullptr) {
            throw dds::core::InvalidArgumentError("Native Route has invalid full name");
        }
        record->route.name(name);
        record->processor = plugin->create_processor(record->route, set);
        if (record->processor == nullptr) {
            throw dds::core::Error("invalid return of NULL");
        }
    } catch (...) {
        if (record != nullptr && record->processor != nullptr) {
            try {
                plugin->delete_processor(record->route, record->processor);
            } catch (...) {
                report_current_exception(env);
            }
        }
        report_current_exception(env);
        return nullptr;
    }
    // Ownership leaves the unique_ptr here. plugin_delete_processor takes it back through the
    // table's user_object.
    return &record.release()->table;
}

void plugin_delete_processor(void *user_object, QEL_RoutingServiceProcessor *processor, QEL_RoutingServiceRouteImpl *,
                             QEL_RoutingServiceEnvironment *env)
{
    if (processor == nullptr) {
        return;
    }
    // Two user_object pointers are in play: the parameter is the plug-in, the one in the table is
    // the record. Taking ownership first means the record is freed even if delete_processor
    // throws, while its Route stays valid during that call.
    std::unique_ptr<ProcessorRecord> record(static_cast<ProcessorRecord *>(processor->user_object));
    if (record->processor != nullptr) {
        try {
            static_cast<ProcessorPlugin *>(user_object)->delete_processor(record->route, record->processor);
        } catch (...) {
            report_current_exception(env);
        }
        record->processor = nullptr;
    }
}

void plugin_delete(QEL_RoutingServiceProcessorPlugin *table, QEL_RoutingServiceEnvironment *env)
{
    if (table == nullptr) {
        return;
    }
    try {
        // The plug-in goes first because its address is read from the table, which is freed below.
        delete static_cast<ProcessorPlugin *>(table->user_object);
    } catch (...) {
        report_current_exception(env);
    }
    free_processor_plugin_table(table);
}

}  // namespace

// Once the table is returned, its delete_plugin function deletes the plug-in as well as the table.
// If allocation or get_version throws, there is no table and the plug-in is not deleted here.
QEL_RoutingServiceProcessorPlugin *make_processor_plugin_table(ProcessorPlugin *plugin)
{
    auto *table = routing::detail::allocate_plugin_table<QEL_RoutingServiceProcessorPlugin>(plugin, QEL_ROUTING_SERVICE_PROCESSOR_PLUGIN_INIT_NUMBER,
                                                              "QEL_RoutingServiceProcessorPlugin");
    table->delete_plugin = plugin_delete;
    table->create_processor = plugin_create_processor;
    table->delete_processor = plugin_delete_processor;
    table->user_object = plugin;
    return table;
}

// Pairs with the calloc in allocate_plugin_table and leaves the plug-in alone. A null table is
// fine, as free ignores it.
void free_processor_plugin_table(QEL_RoutingServiceProcessorPlugin *table) noexcept { free(table); }

}  // namespace detail
}  // namespace processor
}  // namespace qel::routing
