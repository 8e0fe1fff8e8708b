// The recorder's storage resource (rollover, tags) and the replay service's playback resource
// (state, rate, jumps, breakpoints), and the tokens that hold the engine while the replay clock
// is re-anchored.
//
// A command runs under the service's run mutex (taken after the remote service's command lock):
// the engine's start and stop, which make and delete the replay's input connection and the
// routes the tokens hold, wait for it, and it finds the engine either started with its input
// connection or stopped.
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "AdminObjects.hpp"
#include "RecordingServiceTypesPlugin.hpp"
#include "qel/recording/adapters/StorageAdapter.hpp"
#include "qel/recording/service/Service.hpp"
#include "qel/recording/sqlite/SQLiteStorageReader.hpp"
#include "qel/recording/sqlite/SQLiteStorageWriter.hpp"
#include "qel/recording/sqlite/metadata/MetadataFile.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/core/ntp_time.h"
#include "vesk/core/string_util.h"
#include "vozuvi/serviceLib/routing_service_admin.h"

namespace qel::recording::service {

using rodidave::ServiceException;

namespace {

// Thrown for legacy recordings by on_jump_command and by goto_breakpoint and next_breakpoint, the
// commands that move the replay to a chosen time. The other breakpoint methods do not test for
// legacy mode.
constexpr const char *LEGACY_JUMP_TEXT =
    "The remote options /current_timestamp and /current_tagare not allowed on Legacy mode. Please convert "
    "yourdatabase to the latest Recording Service versionto use those remote option.";

// Puts the text into the common command-failure message under the given function name. Being
// noreturn, it lets callers use a checked pointer or value right after the test without an else
// branch.
[[noreturn]] void fail(const char *function, const std::string &text)
{
    throw ServiceException(function, QEL_SERVICE_LOG_REMOTE_SERVICE_COMMAND_FAILURE_s, text);
}

// A null identifier reads as an empty string, so it can be handed on as a C string without a
// further test.
const char *identifier_of(const QEL_Service_Admin_CommandRequest &request)
{
    return request.resource_identifier != nullptr ? request.resource_identifier : "";
}

// A null body and an empty body look the same to callers. on_jump_command relies on this: either
// one sends it to the octet body.
const char *string_body_of(const QEL_Service_Admin_CommandRequest &request)
{
    return request.string_body != nullptr ? request.string_body : "";
}

// Decodes the octet body into T. Untrusted bytes: false for a truncated or damaged body, and
// for one that decodes into a value its type does not allow (a string over its bound), which
// then does not serialise again.
template <typename T>
bool decode(const QEL_Service_Admin_CommandRequest &request, T &sample)
{
    const auto length = static_cast<DDS_UnsignedLong>(DDS_OctetSeq_get_length(&request.octet_body));
    // The buffer pointer is tested as well as the length, so an empty sequence is refused before
    // the deserializer sees it.
    const char *bytes = reinterpret_cast<const char *>(DDS_OctetSeq_get_contiguous_buffer(&request.octet_body));
    if (bytes == nullptr || length == 0 ||
        !qel::topic::interpreter::deserialize_from_cdr_buffer<T>(&sample, bytes, length)) {
        return false;
    }
    // The null buffer asks for the serialised size alone, so nothing is written. The size itself
    // is unused: what counts is whether the decoded sample can be serialised at all.
    DDS_UnsignedLong size = 0;
    return qel::topic::interpreter::serialize_to_cdr_buffer<T>(nullptr, &size, &sample, DDS_AUTO_DATA_REPRESENTATION) !=
           0;
}

// A tag's time (milliseconds) in nanoseconds; refused as out of bound when it does not fit.
int64_t tag_nanoseconds(int64_t milliseconds, const char *function)
{
    // The limit is divided beforehand so that the product cannot overflow: 9223372036854 ms is the
    // largest value accepted, and one more would exceed int64_t once multiplied. 1500 ms becomes
    // 1500000000 ns.
    if (milliseconds < 0 || milliseconds > std::numeric_limits<int64_t>::max() / 1000000) {
        fail(function, "requested timestamp out of bound [begin_timestamp, end_timestamp]");
    }
    return milliseconds * 1000000;
}

// Finds the replay's input connection or refuses the command, so callers get a reference that
// needs no null test. The reference shares no ownership: it is good while the caller holds the run
// mutex, which on_command takes.
adapters::StorageAdapterInputConnection &input_connection(RemoteService &remote, const char *function)
{
    const std::shared_ptr<adapters::StorageAdapter> &adapter = remote.service.storage_adapter;
    adapters::StorageAdapterInputConnection *input = adapter ? adapter->input_connection() : nullptr;
    if (input == nullptr) {
        fail(function, "the replay has no input connection");
    }
    return *input;
}

std::pair<int64_t, int64_t> window_of(adapters::StorageAdapterInputConnection &input)
{
    // Both bounds are taken in one callback and copied out as a pair, so no reference to the
    // manager outlives the call.
    return input.timer_factory().with_breakpoints(
        [](storage::AbstractBreakpointManager &manager) { return std::make_pair(manager.lower_bound(), manager.upper_bound()); });
}

void check_in_window(adapters::StorageAdapterInputConnection &input, int64_t t, const char *function)
{
    const auto [begin, end] = window_of(input);
    // Both ends belong to the window: a time equal to begin or end is accepted. Times are in
    // nanoseconds, so a tag has to go through tag_nanoseconds first.
    if (t < begin || t > end) {
        fail(function, "requested timestamp out of bound [begin_timestamp, end_timestamp]");
    }
}

// The milliseconds of a tag in the input recording's metadata database.
int64_t tag_milliseconds(RemoteService &remote, const std::string &tag, const char *function)
{
    // The reader is null when there is no storage adapter or the adapter has no SQLite reader.
    // Callers test is_sqlite first, so that a different storage gets its own message instead of
    // this one.
    sqlite::SQLiteStorageReader *reader =
        remote.service.storage_adapter ? remote.service.storage_adapter->reader_factory().sqlite_reader() : nullptr;
    if (reader == nullptr || !reader->file_set().metadata_file()) {
        fail(function, "the recording's metadata database is not open");
    }
    // The result is still in milliseconds. Both callers pass it straight to tag_nanoseconds, which
    // also rejects negative values.
    return reader->file_set().metadata_file()->tags_table().retrieve_symbolic_timestamp(tag);
}

}  // namespace

// ---- tokens --------------------------------------------------------------------------------------

RoutingServiceUpdateToken::RoutingServiceUpdateToken(QEL_RoutingService *engine) : engine_(engine)
{
    // If the update cannot begin, the constructor throws and the destructor does not run, so
    // end_update is called just for an update that did begin.
    if (!QEL_RoutingService_begin_update(engine_)) {
        throw ServiceException("RoutingServiceUpdateToken", QEL_LOG_ANY_FAILURE_s, "native vozuvi begin update");
    }
}

// Commands declare this token before the session token. Destruction runs in reverse, so the
// sessions resume first and the update ends last, on a normal return and on an exception alike.
RoutingServiceUpdateToken::~RoutingServiceUpdateToken() { QEL_RoutingService_end_update(engine_); }

RoutingServiceSuspendSessionsToken::RoutingServiceSuspendSessionsToken(QEL_RoutingService *engine) : engine_(engine)
{
    // When suspending fails, this token's destructor does not run, but the update token the caller
    // built before it is unwound and ends its update.
    if (!QEL_RoutingService_suspend_sessions(engine_)) {
        throw ServiceException("RoutingServiceSuspendSessionsToken", QEL_LOG_ANY_FAILURE_s, "suspend sessions");
    }
}

RoutingServiceSuspendSessionsToken::~RoutingServiceSuspendSessionsToken() { QEL_RoutingService_resume_sessions(engine_); }

// ---- storage -------------------------------------------------------------------------------------

void StorageAdminObject::on_command(const QEL_Service_Admin_CommandRequest &request, const DDS_SampleInfo &info)
{
    // Held until the command returns, so the writer lookup and the file set work below cannot
    // overlap the engine's start or stop.
    const std::lock_guard<std::mutex> run(remote_service.service.run_mutex());
    // Called for its exception alone: a service that is not started refuses the command here, and
    // the returned engine is not needed.
    started_engine(remote_service);
    const int action = action_of(request);
    // Create, get and delete are known actions that this resource does not offer. Other values
    // than update are reported as unknown, since the request can carry any integer.
    if (action == QEL_Service_Admin_CREATE_ACTION || action == QEL_Service_Admin_GET_ACTION ||
        action == QEL_Service_Admin_DELETE_ACTION) {
        throw ServiceException("on_command", QEL_SERVICE_LOG_REMOTE_SERVICE_UNSUPPORTED_COMMAND_ss, action_name(action),
                               identifier_of(request));
    }
    if (action != QEL_Service_Admin_UPDATE_ACTION) {
        throw ServiceException("on_command", QEL_SERVICE_LOG_REMOTE_SERVICE_UNKNOWN_COMMAND_d, action);
    }
    RODIDAVEResourceIdentifier &id = remote_service.impl().resource_identifier.native();
    // The name of the last resource level selects the plugin: /storage/sqlite:rollover gives
    // "sqlite" here, and its method "rollover" is read later in on_sqlite_command.
    const std::string child =
        RODIDAVERelativeResourceInfo_get_name(RODIDAVEResourceIdentifier_get_last_relative_resource(&id));
    if (child != "sqlite") {
        if (!child.empty()) {
            fail("on_command", "Unrecognized storage name: " + child);
        }
        fail("on_storage_command", "Resource identifier 'storage' has no associated commands");
    }
    on_sqlite_command(request, info);
}

// Checks run from the configuration to the method name to the open writer, so each refusal names
// its own cause and nothing is changed before all of them pass.
void StorageAdminObject::on_sqlite_command(const QEL_Service_Admin_CommandRequest &request, const DDS_SampleInfo &info)
{
    if (!remote_service.service.storage_property.is_sqlite) {
        fail("on_sqlite_command", "command only applies to the built-in SQLite plugin");
    }
    const std::string method = RODIDAVEResourceIdentifier_get_custom_method(&remote_service.impl().resource_identifier.native());
    if (method.empty()) {
        fail("on_sqlite_command", "no method to invoke");
    }
    if (method != "rollover" && method != "tag_timestamp") {
        fail("on_sqlite_command", "unrecognized SQLite plugin command method: " + method);
    }
    // A share of the writer: the recording's output connection may go while the command runs.
    const std::shared_ptr<sqlite::SQLiteStorageWriter> writer =
        remote_service.service.storage_adapter ? remote_service.service.storage_adapter->sqlite_writer()
                                               : nullptr;
    // No writer means no adapter or no open output connection, which can happen although the
    // service is started.
    if (writer == nullptr) {
        fail("on_sqlite_command", "the recording is not open");
    }
    if (method == "rollover") {
        // The next file of the configured file-name expression: the command names no file.
        writer->file_set().rollover();
        reply_text(request, ": invoked rollover operation");
        return;
    }
    tag_timestamp(request, info, *writer);
    reply_text(request, ": invoked tag_timestamp operation");
}

// Stores one tag in the metadata database. The arguments come from the octet body, the base time
// from the request's source timestamp, and the result is kept in milliseconds, the unit that
// tag_milliseconds reads back for the replay.
void StorageAdminObject::tag_timestamp(const QEL_Service_Admin_CommandRequest &request, const DDS_SampleInfo &info,
                                       sqlite::SQLiteStorageWriter &writer)
{
    QEL::RecordingService::DataTagParams params;
    if (!decode(request, params)) {
        fail("on_sqlite_command", "deserialize tag arguments from cdr buffer");
    }
    // The request's source time plus the offset, the offset's milliseconds computed in single
    // precision and truncated toward zero.
    const float offset = params.timestamp_offset();
    // An offset of 0.0015 s gives 1.5 and is cut to 1 ms, and -0.0015 s gives -1 ms. A float holds
    // 24 significant bits, so beyond 16777216 ms (about 4.7 hours) not every whole millisecond can
    // be expressed.
    const float offset_ms = offset * 1000.0f;
    constexpr float LIMIT = 9.0e18f;
    // Converting a float outside the int64_t range is undefined, so the limit lies just below 2^63
    // (about 9.22e18). A finite offset whose product overflows to infinity is caught by the second
    // test, and NaN by the first.
    if (!std::isfinite(offset) || std::fabs(offset_ms) >= LIMIT) {
        fail("on_sqlite_command", "tag timestamp_offset out of bound");
    }
    const int64_t source_ms = DDS_Time_to_millisecs(&info.source_timestamp);
    const auto shift = static_cast<int64_t>(std::trunc(offset_ms));
    int64_t timestamp_ms = 0;
    // The sign test runs after the addition is known not to have overflowed. A source time of 5000
    // ms with an offset of -6 s gives -1000 and is refused.
    if (__builtin_add_overflow(source_ms, shift, &timestamp_ms) || timestamp_ms < 0) {
        fail("on_sqlite_command", "tag timestamp out of bound");
    }
    storage::filesets::OutputFileSetInstance &file_set = writer.file_set();
    // The rollover timer writes the same metadata connection: the writer lock keeps them apart.
    std::lock_guard<std::mutex> guard(file_set.guard()->mutex());
    rodidave::SQLiteConnection::RowIterator insert("INSERT INTO SymbolicTimestamps VALUES( ?1 ,?2, ?3 );",
                                                   file_set.metadata_file().connection(), true, false);
    // The statement lists no columns, so the order name, milliseconds, description must follow the
    // table's own. Values are bound as parameters, so quotes in a tag's text cannot alter the SQL.
    // The increment below runs the insert, which is why all three binds come first.
    insert.bind(1, params.tag_name());
    insert.bind(2, timestamp_ms);
    insert.bind(3, params.tag_description());
    ++insert;
}

// ---- playback ------------------------------------------------------------------------------------

void PlaybackAdminObject::on_command(const QEL_Service_Admin_CommandRequest &request, const DDS_SampleInfo &)
{
    // Covers the whole dispatch, including the handlers below. They use plain references to the
    // input connection, which a stop of the engine would delete.
    const std::lock_guard<std::mutex> run(remote_service.service.run_mutex());
    started_engine(remote_service);
    const int action = action_of(request);
    RODIDAVEResourceIdentifier &id = remote_service.impl().resource_identifier.native();
    const RODIDAVERelativeResourceInfo *last = RODIDAVEResourceIdentifier_get_last_relative_resource(&id);
    // "state" is a level of its own (it never takes a name).
    const std::string child = std::strcmp(RODIDAVERelativeResourceInfo_get_kind(last), "state") == 0
                                  ? std::string("state")
                                  : std::string(RODIDAVERelativeResourceInfo_get_name(last));
    // The playback state is the one thing that can be read. A get on another resource, such as the
    // rate, is refused.
    if (action == QEL_Service_Admin_GET_ACTION) {
        if (child != "state") {
            // The conversion to text may give null, which must not be appended to a std::string.
            const char *text = RODIDAVEResourceIdentifier_to_string(&id);
            fail("on_command", std::string("Unrecognized command request: ") + (text != nullptr ? text : ""));
        }
        // Without an input connection (none was made) the replay is in the state it starts in
        // (at its first breakpoint in debug mode).
        const std::shared_ptr<adapters::StorageAdapter> &adapter = remote_service.service.storage_adapter;
        adapters::StorageAdapterInputConnection *input = adapter ? adapter->input_connection() : nullptr;
        const bool at_breakpoint =
            input != nullptr ? input->timer_factory().state() == storage::ReplayTimerState::BREAKPOINT
                             : adapter && adapter->property().playback.debug.enabled;
        // Just two states are reported: a timer in some state other than BREAKPOINT counts as
        // WORKING.
        QEL::RecordingService::DebugStatus status(at_breakpoint ? QEL::RecordingService::TimerState::BREAKPOINT
                                                                : QEL::RecordingService::TimerState::WORKING);
        std::vector<char> bytes;
        dds::topic::topic_type_support<QEL::RecordingService::DebugStatus>::to_cdr_buffer(bytes, status,
                                                                                          DDS_AUTO_DATA_REPRESENTATION);
        // The status travels as CDR bytes in the reply's octet body, while the text body carries
        // the usual confirmation. Assigning replaces whatever the buffer held.
        std::vector<uint8_t> &octets = remote_service.impl().reply.octets();
        octets.assign(bytes.begin(), bytes.end());
        reply_text(request, ": ran get operation");
        return;
    }
    if (action == QEL_Service_Admin_CREATE_ACTION || action == QEL_Service_Admin_DELETE_ACTION) {
        throw ServiceException("on_command", QEL_SERVICE_LOG_REMOTE_SERVICE_UNSUPPORTED_COMMAND_ss, action_name(action),
                               identifier_of(request));
    }
    if (action != QEL_Service_Admin_UPDATE_ACTION) {
        throw ServiceException("on_command", QEL_SERVICE_LOG_REMOTE_SERVICE_UNKNOWN_COMMAND_d, action);
    }
    // Property names are matched before methods. With another name the method decides, and an
    // update without a method, such as one on "state", ends in the unrecognized-command failure.
    if (child == "rate") {
        on_rate_command(request);
    } else if (child == "current_timestamp") {
        on_jump_command(request, true);
    } else if (child == "current_tag") {
        on_jump_command(request, false);
    } else if (RODIDAVEResourceIdentifier_get_custom_method(&id)[0] == '\0') {
        fail("on_command", "Unrecognized command request: " + child);
    } else {
        // Debug mode is required for the breakpoint methods alone; rate changes and jumps work
        // without it.
        if (!input_connection(remote_service, "on_command").timer_factory().debug_mode()) {
            fail("on_command", "Debug mode not enable");
        }
        on_breakpoint_command(request);
    }
}

// Takes the rate as decimal text from the string body. Parsing and checks come before the tokens,
// so a refused rate leaves the engine and its sessions undisturbed.
void PlaybackAdminObject::on_rate_command(const QEL_Service_Admin_CommandRequest &request)
{
    DDS_Double rate = 0;
    // "nan" and "inf" convert, but are no rate: refused as a body that is not a number.
    if (!QELOsapiUtility_strtod(string_body_of(request), &rate) || !std::isfinite(rate)) {
        throw ServiceException("on_rate_command", QEL_LOG_PARSER_NUMERIC_CONVERSION_FAILURE_s, string_body_of(request));
    }
    // NaN compares false with everything and would slip through this test, so the finite check
    // above has to come first.
    if (rate <= 0) {
        fail("on_rate_command", "the rate cannot be lower or equal to 0");
    }
    // Looked up before the tokens are taken, so a missing input connection fails without pausing
    // the engine.
    adapters::StorageAdapterInputConnection &input = input_connection(remote_service, "on_rate_command");
    QEL_RoutingService *engine = remote_service.engine();
    // Both tokens last until the function returns, so no session runs while the clock takes the
    // new rate.
    RoutingServiceUpdateToken update(engine);
    RoutingServiceSuspendSessionsToken sessions(engine);
    input.admin_change_rate(rate);
    reply_text(request, ": updated");
}

// Works out the target time in nanoseconds from text, octets or a tag, checks it against the
// replay window, and then moves the clock and readers with the engine held.
void PlaybackAdminObject::on_jump_command(const QEL_Service_Admin_CommandRequest &request, bool timestamp)
{
    const config::StorageProperty &storage = remote_service.service.storage_property;
    if (storage.is_legacy) {
        throw ServiceException("on_jump_command", QEL_LOG_INIT_FAILURE_s, LEGACY_JUMP_TEXT);
    }
    int64_t target = 0;
    if (timestamp) {
        const char *body = string_body_of(request);
        // A non-empty string body wins over the octet body. The text "1500000000" means 1.5 s, as
        // the number is in nanoseconds; with no text, a serialised TimestampHolder is expected.
        if (body[0] != '\0') {
            DDS_LongLong value = 0;
            if (!QELOsapiUtility_strtoll(body, &value)) {
                throw ServiceException("on_jump_command", QEL_LOG_PARSER_NUMERIC_CONVERSION_FAILURE_s, body);
            }
            target = value;
        } else {
            QEL::RecordingService::TimestampHolder holder;
            if (!decode(request, holder)) {
                fail("on_jump_command", "deserialize timestamp holder from cdr buffer");
            }
            target = holder.timestamp_nanos();
        }
    } else {
        if (!storage.is_sqlite) {
            fail("on_jump_command", "/current_tag command only applies to the built-in SQLite plugin");
        }
        // Here the string body is the tag's name. A tag stored at 1500 ms becomes the target
        // 1500000000 ns.
        target = tag_nanoseconds(tag_milliseconds(remote_service, string_body_of(request), "on_jump_command"),
                                 "on_jump_command");
    }
    adapters::StorageAdapterInputConnection &input = input_connection(remote_service, "on_jump_command");
    // Checked for all three kinds of target, and before the tokens, so a time outside the window
    // costs the running replay no pause.
    check_in_window(input, target, "on_jump_command");
    QEL_RoutingService *engine = remote_service.engine();
    RoutingServiceUpdateToken update(engine);
    RoutingServiceSuspendSessionsToken sessions(engine);
    jump(target, 1);
    reply_text(request, ": updated");
}

// Callers hold both tokens, since the readers and the clock are moved together. The time is in
// nanoseconds and is not checked again here.
void PlaybackAdminObject::jump(int64_t t, int reposition)
{
    adapters::StorageAdapterInputConnection &input = input_connection(remote_service, "jump");
    // Stays empty for values other than 1 and 3, which tells the input connection to move the
    // clock without giving the readers a new state.
    std::optional<adapters::StorageReaderState> state;
    if (reposition == 1) {
        state = adapters::StorageReaderState::JUMP;
    } else if (reposition == 3) {
        state = adapters::StorageReaderState::BREAKPOINT_JUMP;
    }
    input.admin_reposition(t, state);
}

// Runs a debug-mode method. The branches share a pattern: check the arguments, hold the engine
// with both tokens, change the breakpoint manager, move the clock if the method calls for it, set
// the timer state and write the reply. An exception on the way releases the tokens by unwinding.
void PlaybackAdminObject::on_breakpoint_command(const QEL_Service_Admin_CommandRequest &request)
{
    using QEL::RecordingService::BreakpointFormat;
    using QEL::RecordingService::BreakpointParams;
    using QEL::RecordingService::ContinueFormat;
    using QEL::RecordingService::ContinueParams;
    constexpr const char *F = "on_breakpoint_command";
    const std::string method = RODIDAVEResourceIdentifier_get_custom_method(&remote_service.impl().resource_identifier.native());
    adapters::StorageAdapterInputConnection &input = input_connection(remote_service, F);
    storage::ReplayTimerFactory &clock = input.timer_factory();
    const config::StorageProperty &storage = remote_service.service.storage_property;
    // Add, remove and goto need a body and continue takes one optionally; next_breakpoint and
    // next_slice do not look at it.
    const bool has_body = DDS_OctetSeq_get_length(&request.octet_body) > 0;
    QEL_RoutingService *engine = remote_service.engine();
    const auto read_breakpoint = [&](const char *empty_text, BreakpointParams &params) {
        if (!has_body) {
            fail(F, empty_text);
        }
        // A damaged body can decode with a discriminator that is neither of these two. It is
        // refused here because the branches below treat everything that is not TAG_NAME as a
        // timestamp.
        if (!decode(request, params) || (params.value()._d() != BreakpointFormat::TIMESTAMP &&
                                         params.value()._d() != BreakpointFormat::TAG_NAME)) {
            fail(F, "deserialize breakpoint arguments from cdr buffer");
        }
    };
    const auto refuse_legacy = [&] {
        if (storage.is_legacy) {
            throw ServiceException(F, QEL_LOG_INIT_FAILURE_s, LEGACY_JUMP_TEXT);
        }
    };
    // Reads the manager's current breakpoint time, which next() changes, so the moment of the call
    // matters.
    const auto current = [&] {
        return clock.with_breakpoints([](storage::AbstractBreakpointManager &manager) { return manager.current(); });
    };
    if (method == "add_breakpoint") {
        BreakpointParams params;
        read_breakpoint("Add breakpoint require a serialized BreakpointParams", params);
        int64_t t = 0;
        if (params.value()._d() == BreakpointFormat::TAG_NAME) {
            if (!storage.is_sqlite) {
                fail(F, "Add breakpoint from tag only applies to the built-in SQLite plugin");
            }
            // The tag is resolved once, when the breakpoint is added; the manager receives a plain
            // time and keeps no link to the tag.
            t = tag_nanoseconds(tag_milliseconds(remote_service, params.value().tag_name(), F), F);
        } else {
            t = params.value().timestamp_nanos();
        }
        check_in_window(input, t, F);
        // A missing label is stored as an empty one. Remove and goto refuse empty labels, so such
        // a breakpoint has to be addressed by its timestamp.
        const std::string label = params.label().has_value() ? params.label().get() : std::string();
        RoutingServiceUpdateToken update(engine);
        RoutingServiceSuspendSessionsToken sessions(engine);
        clock.with_breakpoints([&](storage::AbstractBreakpointManager &manager) { manager.add(t, label); });
        reply_text(request, ": invoked add breakpoint operation");
    } else if (method == "remove_breakpoint") {
        BreakpointParams params;
        read_breakpoint("remove breakpoint require a serialized BreakpointParams", params);
        if (params.value()._d() == BreakpointFormat::TAG_NAME) {
            fail(F, "remove breakpoint through tag name is not allowed");
        }
        // An absent label is fine and selects removal by timestamp, but a label that is present
        // must have text.
        if (params.label().has_value() && params.label().get().empty()) {
            fail(F, "breakpoint label set value");
        }
        RoutingServiceUpdateToken update(engine);
        RoutingServiceSuspendSessionsToken sessions(engine);
        clock.with_breakpoints([&](storage::AbstractBreakpointManager &manager) {
            // The label takes precedence: with the label "start" and a timestamp of 5, the
            // breakpoint is removed by label and the 5 is ignored.
            if (params.label().has_value()) {
                manager.remove(params.label().get());
            } else {
                manager.remove(params.value().timestamp_nanos());
            }
        });
        reply_text(request, ": invoked remove breakpoint operation");
    } else if (method == "goto_breakpoint") {
        refuse_legacy();
        // Drops the temporary breakpoint that an earlier next_slice or continue may have left, so
        // the search below works on the breakpoints that were added.
        clock.with_breakpoints([](storage::AbstractBreakpointManager &manager) { manager.remove_virtual_breakpoint(); });
        BreakpointParams params;
        read_breakpoint("go to breakpoint require a serialized BreakpointParams", params);
        if (params.value()._d() == BreakpointFormat::TAG_NAME) {
            fail(F, "go to breakpoint through tag name is not allowed");
        }
        if (params.label().has_value() && params.label().get().empty()) {
            fail(F, "BreakpointParams with empty label");
        }
        RoutingServiceUpdateToken update(engine);
        RoutingServiceSuspendSessionsToken sessions(engine);
        // The manager makes the chosen breakpoint its current one and hands back its time, which
        // the jump then needs. As in removal, a label wins over the timestamp.
        const int64_t t = clock.with_breakpoints([&](storage::AbstractBreakpointManager &manager) {
            if (params.label().has_value()) {
                return manager.goto_breakpoint(params.label().get());
            }
            return manager.goto_breakpoint(params.value().timestamp_nanos());
        });
        jump(t, 3);
        // The replay stays stopped at the breakpoint. next_slice and continue require exactly this
        // state before they let it run on.
        clock.state(storage::ReplayTimerState::BREAKPOINT);
        reply_text(request, ": invoked go to breakpoint operation");
    } else if (method == "next_breakpoint") {
        refuse_legacy();
        RoutingServiceUpdateToken update(engine);
        RoutingServiceSuspendSessionsToken sessions(engine);
        // The virtual breakpoint goes first, so next() cannot stop at it. Doing all three steps in
        // one callback keeps the time returned in line with the step just made.
        const int64_t t = clock.with_breakpoints([](storage::AbstractBreakpointManager &manager) {
            manager.remove_virtual_breakpoint();
            manager.next();
            return manager.current();
        });
        // A current time of zero or less means that no breakpoint is left. The exception releases
        // both tokens, so the sessions resume, and neither the clock nor the timer state has been
        // touched.
        if (t <= 0) {
            fail(F, "No more breakpoints from the current timestamp");
        }
        jump(t, 3);
        clock.state(storage::ReplayTimerState::BREAKPOINT);
        reply_text(request, ": invoked next breakpoint operation");
    } else if (method == "next_slice" || method == "continue") {
        // These methods resume a stopped replay, so they make no sense while it is running.
        if (clock.state() != storage::ReplayTimerState::BREAKPOINT) {
            fail(F, "Service state should be set to Breakpoint");
        }
        const int64_t slice = input.adapter().property().playback.debug.slice_timestamp();
        const int64_t direction = clock.reverse_mode() ? -1 : 1;
        // Must be read before next() below, which moves the current breakpoint on. The clock
        // restarts from this time.
        const int64_t c = current();
        // Left empty for a continue without a body, which means running to the next breakpoint
        // already set instead of to a temporary one.
        std::optional<int64_t> step;
        if (method == "next_slice") {
            step = slice;
        } else if (has_body) {
            ContinueParams params;
            if (!decode(request, params)) {
                fail(F, "deserialize continue arguments from cdr buffer");
            }
            if (params.value()._d() == ContinueFormat::OFFSET) {
                // Steps are given as positive lengths; the direction of the replay is applied
                // later, so a negative offset is no way to go backwards.
                if (params.value().offset() <= 0) {
                    fail(F, "offset can't be equal or lower than 0");
                }
                step = params.value().offset();
            } else {
                // Any other discriminator reads the SLICE branch, whose accessor refuses it.
                const int64_t slices = params.value().slices();
                if (slices <= 0) {
                    fail(F, "number of slices can't be equal or lower than 0");
                }
                int64_t span = 0;
                // Three slices of 1000000000 ns give a span of 3000000000 ns. The count comes from
                // the request, so the product is checked before use.
                if (__builtin_mul_overflow(slices, slice, &span)) {
                    fail(F, "requested timestamp out of bound [begin_timestamp, end_timestamp]");
                }
                step = span;
            }
        }
        // Both tokens are taken before the virtual breakpoint is set, so that no session thread
        // passes it half-made.
        RoutingServiceUpdateToken update(engine);
        RoutingServiceSuspendSessionsToken sessions(engine);
        if (step) {
            int64_t t = 0;
            // The first operation signs the step and the second adds the current time to it. From
            // 5000000000 with a step of 2000000000, the target is 7000000000 forwards and
            // 3000000000 in reverse.
            if (__builtin_mul_overflow(*step, direction, &t) || __builtin_add_overflow(c, t, &t)) {
                fail(F, "requested timestamp out of bound [begin_timestamp, end_timestamp]");
            }
            clock.with_breakpoints([&](storage::AbstractBreakpointManager &manager) {
                // The temporary breakpoint has to exist before next() runs, or the manager could
                // not choose it as the next stop.
                manager.virtual_breakpoint(t, "virtual");
                manager.next();
            });
        } else {
            clock.with_breakpoints([](storage::AbstractBreakpointManager &manager) { manager.next(); });
        }
        // Re-anchors the clock at the time where the replay stopped, not at the target: the data
        // between the two is still to be played. The value 4 leaves the readers' states alone, so
        // they carry on from where they were.
        jump(c, 4);
        // Set after the clock is re-anchored and while the sessions are still suspended, so they
        // wake to a clock that is already in place.
        clock.state(storage::ReplayTimerState::WORKING);
        reply_text(request, method == "next_slice" ? ": invoked next slice operation" : ": invoked continue operation");
    } else {
        // Reached for an unknown method name once the debug mode check in on_command has passed;
        // nothing has been changed by then.
        fail(F, "unrecognized playback method: " + method);
    }
}

}  // namespace qel::recording::service
