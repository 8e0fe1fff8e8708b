// The forwarder's commands: what the collector's selectors mean is resolved against the
// forwarder's registry (resources, metric ids, log levels), one command per application is written
// on the participant's "DDSServiceRequest" topic, and the applications' acknowledgments are
// awaited. No registry lock is held across a DDS call or a wait.
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "monitoring_internal.h"
#include "vesk/core/log_templates.h"
#include "vesk/core/string_util.h"

using namespace qelmonitoring;

namespace {

// Orders GUIDs by their raw octets so that they can be map keys. The order carries no other
// meaning, but it fixes the sequence in which applications are sent to and in which refusals are
// looked for.
struct GuidLess {
    bool operator()(const DDS_Monitoring_GUID_t &a, const DDS_Monitoring_GUID_t &b) const
    {
        return std::memcmp(a.value, b.value, sizeof a.value) < 0;
    }
};

// The result of a command; the message is what the caller reads.
struct Outcome {
    DDS_Long code = QEL_MONITORING_COMMAND_OK;
    std::string message;
    bool failed() const { return code != QEL_MONITORING_COMMAND_OK; }
    // Overwrites any earlier outcome, so code that sets a failure returns right after it and the
    // first problem found is the one reported.
    void set(DDS_Long c, std::string m)
    {
        code = c;
        message = std::move(m);
    }
};

// One application's command, built before anything is sent.
struct Outgoing {
    // The encoded body stays here until the command ends because a resend writes the same bytes,
    // with the same command id. The code and message mean something only once acknowledged is
    // true; until then the code reads as OK.
    DDS_Monitoring_GUID_t app{};
    std::vector<char> body;
    bool acknowledged = false;
    DDS_Long code = QEL_MONITORING_COMMAND_OK;
    std::string message;
};

// Common exit of the commands: turns an outcome into the caller's error record, a log entry and
// the return value. The error record is optional. It is filled on success too, with an empty
// message, so a record reused between calls does not keep the text of an earlier failure.
DDS_Boolean finish(DDS_Monitoring_MonitoringCommandError *error, const Outcome &o, const char *what)
{
    if (error != nullptr) {
        error->code = o.code;
        (void)DDS_String_replace(&error->message, o.message.c_str());
    }
    // A selector or pattern that matches nothing still makes the call return false, but it is left
    // to the caller to judge and is not logged as an error.
    if (o.failed() && o.code != QEL_MONITORING_COMMAND_NOT_FOUND) {
        const std::string text = std::string(what) + ": " + o.message;
        QELLog_error(&QELMONITORING_g_logModule, QEL_MONITORING_SUBMODULE_FORWARDER, &QEL_LOG_ANY_FAILURE_s,
                     text.c_str());
    }
    return o.failed() ? DDS_BOOLEAN_FALSE : DDS_BOOLEAN_TRUE;
}

// Reads a sequence of patterns from the caller, bounded.
bool read_patterns(const DDS_StringSeq &seq, std::vector<std::string> &out, size_t &total, Outcome &o)
{
    const DDS_Long n = DDS_StringSeq_get_length(&seq);
    for (DDS_Long i = 0; i < n; ++i) {
        const char *p = *DDS_StringSeq_get_reference(const_cast<DDS_StringSeq *>(&seq), i);
        // The scan stops after 256 characters, however long the string is. A pattern of 255
        // characters yields 255 and passes; one of 256 or more yields 256 and is rejected.
        if (p == nullptr || strnlen(p, kMetricPatternMax + 1) > kMetricPatternMax) {
            o.set(QEL_MONITORING_COMMAND_FAILURE, "a metric pattern is missing or longer than 255 characters");
            return false;
        }
        // The counter belongs to the caller and runs on across its selectors and across both the
        // subscribe and unsubscribe lists, so the limit is for the whole call: pattern 1024 is
        // accepted and pattern 1025 fails.
        if (++total > kMetricPatternsMax) {
            o.set(QEL_MONITORING_COMMAND_FAILURE, "more than 1024 metric patterns");
            return false;
        }
        out.emplace_back(p);
    }
    return true;
}

// The selector text of one record, checked before matching.
bool read_selector(const char *text, std::string &out, Outcome &o)
{
    // Checking one character past the limit tells a text of exactly the maximum length from a
    // longer one without measuring the rest. An empty selector passes here and is left to the
    // registry to judge.
    if (text == nullptr || strnlen(text, QEL_MONITORING_SELECTOR_MAX_LENGTH + 1) > QEL_MONITORING_SELECTOR_MAX_LENGTH) {
        o.set(QEL_MONITORING_COMMAND_FAILURE, "a selector is missing or longer than 4096 characters");
        return false;
    }
    out = text;
    return true;
}

bool select(QEL_MonitoringForwarder *f, const std::string &selector, bool applications_only,
            std::vector<CommandTarget> &targets, Outcome &o)
{
    std::string why;
    // Selectors go to the registry one at a time rather than as a list, because the caller has to
    // pair the targets of each selector with that selector's own patterns, ids or levels.
    if (!f->registry->select({selector}, applications_only, targets, why)) {
        // The selector may be up to 4096 characters long, so just its first 128 are quoted in the
        // message.
        o.set(QEL_MONITORING_COMMAND_FAILURE, "selector \"" + selector.substr(0, 128) + "\": " + why);
        return false;
    }
    return true;
}

// Serializes one command into its body; false (outcome set) when it cannot be or is too big.
bool encode(DDS_Monitoring_MonitoringCommand &cmd, std::vector<char> &body, Outcome &o)
{
    DDS_UnsignedLong size = 0;
    // With a null buffer this call only computes the encoded size. The limit is therefore checked
    // before any memory is reserved for the body.
    if (!DDS_Monitoring_MonitoringCommandPlugin_serialize_to_cdr_buffer(nullptr, &size, &cmd) || size == 0 ||
        size > kCommandBodyMax) {
        o.set(QEL_MONITORING_COMMAND_FAILURE, "the command cannot be encoded within 4 MiB");
        return false;
    }
    body.resize(size);
    if (!DDS_Monitoring_MonitoringCommandPlugin_serialize_to_cdr_buffer(body.data(), &size, &cmd)) {
        o.set(QEL_MONITORING_COMMAND_FAILURE, "the command cannot be encoded");
        return false;
    }
    // The second call may update the size, so the body is cut to what was actually written; its
    // length is later sent as the length of the request.
    body.resize(size);
    return true;
}

// A command record with its id and discriminator set, owned by the caller.
struct Command {
    // Creation can fail and leave this null, which dispatch checks before use. Copying is disabled
    // because two owners would destroy the same sample.
    DDS_Monitoring_MonitoringCommand *sample = DDS_Monitoring_MonitoringCommandPluginSupport_create_data();
    Command() = default;
    Command(const Command &) = delete;
    Command &operator=(const Command &) = delete;
    ~Command()
    {
        if (sample != nullptr) DDS_Monitoring_MonitoringCommandPluginSupport_destroy_data(sample);
    }
};

// Writes one application's command, for the first send and for resends alike. The request is built
// anew each time and destroyed whether or not the write succeeds.
bool write_request(QEL_MonitoringForwarder *f, const Outgoing &out)
{
    DDS_Monitoring_ServiceRequest *r = DDS_Monitoring_ServiceRequestPluginSupport_create_data();
    if (r == nullptr) return false;
    r->service_id = DDS_Monitoring_MONITORING_COMMAND_SERVICE_ID;
    // The instance id names the application the command is meant for. An acknowledgment carries
    // the same GUID in this field, which is how take_acks finds the entry it belongs to.
    r->instance_id = out.app;
    bool ok = DDS_OctetSeq_from_array(&r->request_body, reinterpret_cast<const DDS_Octet *>(out.body.data()),
                                      static_cast<DDS_Long>(out.body.size())) &&
              DDS_DataWriter_write_untypedI(f->request_writer, r, nullptr) == DDS_RETCODE_OK;
    DDS_Monitoring_ServiceRequestPluginSupport_destroy_data(r);
    return ok;
}

// Takes the acknowledgments that arrived and files those of the command among `pending`.
void take_acks(QEL_MonitoringForwarder *f, DDS_UnsignedLongLong command_id, std::vector<Outgoing> &pending)
{
    // One record is reused to decode every sample. If it cannot be created, nothing is taken from
    // the reader, so the acknowledgments remain there for the next polling round.
    DDS_Monitoring_MonitoringCommandAck *ack = DDS_Monitoring_MonitoringCommandAckPluginSupport_create_data();
    if (ack == nullptr) return;
    // Empties the reader, including late acknowledgments of earlier commands, which the id
    // comparison drops. No other command loses its answers this way, since dispatch lets one
    // command run at a time.
    take_samples(f->ack_reader, DDS_LENGTH_UNLIMITED, [&](void *sample, const DDS_SampleInfo &info) {
        const auto *r = static_cast<const DDS_Monitoring_ServiceRequest *>(sample);
        const DDS_Long len = info.valid_data ? DDS_OctetSeq_get_length(&r->request_body) : 0;
        // The order of the tests matters: the sample's fields are read only if it holds valid
        // data, the body is decoded only if its length is between 1 and 4096, and the command id
        // is compared only after decoding has filled it in.
        if (!info.valid_data || r->service_id != DDS_Monitoring_MONITORING_COMMAND_ACK_SERVICE_ID || len <= 0 ||
            len > 4096 ||
            !DDS_Monitoring_MonitoringCommandAckPlugin_deserialize_from_cdr_buffer(
                ack, reinterpret_cast<const char *>(r->request_body._contiguous_buffer), static_cast<DDS_UnsignedLong>(len)) ||
            ack->command_id != command_id) {
            return;
        }
        for (Outgoing &o : pending) {
            // The first acknowledgment of an application counts. Resending can bring several for
            // the same command, and the later ones must not replace the recorded result.
            if (!o.acknowledged && std::memcmp(o.app.value, r->instance_id.value, 16) == 0) {
                o.acknowledged = true;
                o.code = ack->code;
                // The text is copied because the next sample is decoded into the same record,
                // which is destroyed at the end.
                o.message = ack->message != nullptr ? ack->message : "";
            }
        }
    });
    DDS_Monitoring_MonitoringCommandAckPluginSupport_destroy_data(ack);
}

// Sends the commands and waits for their acknowledgments (no registry lock held).
void send_and_wait(QEL_MonitoringForwarder *f, DDS_UnsignedLongLong command_id, std::vector<Outgoing> &out,
                   Outcome &o)
{
    using clock = std::chrono::steady_clock;
    // Every command is written before any waiting starts, so the applications work in parallel and
    // share one timeout. If a write fails the whole call fails, but the commands already written
    // are not taken back.
    for (const Outgoing &x : out) {
        if (!write_request(f, x)) {
            o.set(QEL_MONITORING_COMMAND_FAILURE, "the command could not be written");
            return;
        }
    }
    // With a timeout of zero or less the outcome stays OK once everything is written, so a refusal
    // goes unreported. Acknowledgments that arrive afterwards are discarded by the next command
    // that waits.
    const DDS_Long timeout = f->command_ack_timeout_sec;
    if (timeout <= 0) return;  // nobody waits: written is done
    // The deadline is measured on a steady clock, so a change of the system time neither shortens
    // nor prolongs the wait.
    const auto deadline = clock::now() + std::chrono::seconds(timeout);
    auto last_sent = clock::now();
    for (;;) {
        // Acknowledgments are collected before the deadline is tested, so one that came in during
        // the last sleep still counts.
        take_acks(f, command_id, out);
        size_t waiting = 0;
        for (const Outgoing &x : out) waiting += x.acknowledged ? 0 : 1;
        if (waiting == 0) break;
        const auto now = clock::now();
        // A timeout takes precedence over refusals: if 2 of 5 applications are silent for 10 s,
        // the message says so even if a third one refused.
        if (now >= deadline) {
            o.set(QEL_MONITORING_COMMAND_FAILURE, std::to_string(waiting) + " of " + std::to_string(out.size()) +
                                                      " applications did not acknowledge the command within " +
                                                      std::to_string(timeout) + " s");
            return;
        }
        // A reader that matched late (or a lost sample) gets the command again.
        if (now - last_sent >= std::chrono::seconds(1)) {
            // Only silent applications are written to again. A failed resend is ignored because
            // the next attempt follows about a second later; with a timeout of 10 s there are at
            // most nine, since the deadline is tested first.
            for (const Outgoing &x : out) {
                if (!x.acknowledged) (void)write_request(f, x);
            }
            last_sent = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Reached only when every application has answered. The first refusal in GUID order is
    // reported; further refusals are not mentioned, and applications that accepted keep the
    // command.
    for (const Outgoing &x : out) {
        if (x.code != QEL_MONITORING_COMMAND_OK) {
            o.set(QEL_MONITORING_COMMAND_FAILURE, "application " + guid_text(x.app.value) + " refused the command: " +
                                                      x.message);
            return;
        }
    }
}

// Fills each application's command through `fill`, encodes and sends them all.
template <class Fill>
void dispatch(QEL_MonitoringForwarder *f, const std::vector<DDS_Monitoring_GUID_t> &apps, DDS_Long kind, Fill fill,
              Outcome &o)
{
    // Held until the acknowledgments are in or the timeout has passed, so a second command waits
    // here for that long. It protects the id counter and keeps two commands from taking each
    // other's acknowledgments from the shared reader.
    std::lock_guard<std::mutex> g(f->command_mutex);
    // The same id goes to all applications of this command; their GUIDs tell the answers apart. An
    // id is used up even if building the command then fails.
    const DDS_UnsignedLongLong command_id = ++f->next_command_id;
    std::vector<Outgoing> out;
    // All bodies are encoded before the first is written, so a failure to fill or encode any one
    // of them leaves nothing sent.
    for (const DDS_Monitoring_GUID_t &app : apps) {
        Command cmd;
        if (cmd.sample == nullptr) {
            o.set(QEL_MONITORING_COMMAND_FAILURE, "out of memory");
            return;
        }
        cmd.sample->command_id = command_id;
        // The discriminator must agree with the union member that fill writes, because the encoder
        // goes by it to choose what to serialize.
        cmd.sample->value._d = kind;
        if (!fill(app, cmd.sample->value, o)) return;
        out.emplace_back();
        out.back().app = app;
        if (!encode(*cmd.sample, out.back().body, o)) return;
    }
    // With no applications the outcome is left as OK, so a call with an empty selector sequence
    // succeeds without sending anything.
    if (!out.empty()) send_and_wait(f, command_id, out, o);
}

// Metric ids of a class whose names match any of the patterns.
std::set<DDS_UnsignedLong> resolve(DDS_UnsignedLong class_id, const std::vector<std::string> &patterns)
{
    std::set<DDS_UnsignedLong> ids;
    for (size_t i = 0; i < g_metric_count; ++i) {
        const MetricRecord &m = g_metrics[i];
        if (m.class_id != class_id) continue;
        for (const std::string &p : patterns) {
            // One matching pattern is enough, so the loop stops there. A metric matched by several
            // patterns appears once in the result, and an empty pattern list gives an empty set.
            if (REDAString_fnmatch(p.c_str(), m.name, 0) == 0) {
                ids.insert(m.id);
                break;
            }
        }
    }
    return ids;
}

// The set is copied into a vector first because the sequence is filled from a contiguous array.
// The ids therefore go out in ascending order and without duplicates.
bool fill_ids(DDS_UnsignedLongSeq &seq, const std::set<DDS_UnsignedLong> &ids)
{
    const std::vector<DDS_UnsignedLong> v(ids.begin(), ids.end());
    return DDS_UnsignedLongSeq_from_array(&seq, v.data(), static_cast<DDS_Long>(v.size())) != DDS_BOOLEAN_FALSE;
}

// Resolves every selector into one merged table, then checks that something was found, and only
// then dispatches. A bad selector anywhere in the sequence thus fails the call before any
// application is sent a command.
DDS_Boolean metric_command(QEL_MonitoringForwarder *f, DDS_Monitoring_MonitoringCommandError *error,
                           const DDS_Monitoring_MetricSelectorSeq *selectors, bool update)
{
    const char *what = update ? "update metric subscription state" : "set metric subscription state";
    Outcome o;
    if (f == nullptr || selectors == nullptr) {
        o.set(QEL_MONITORING_COMMAND_FAILURE, "null forwarder or selector sequence");
        return finish(error, o, what);
    }
    struct Wanted {
        std::set<DDS_UnsignedLong> subscribe, unsubscribe;
    };
    // Keyed by application, then by resource. Selectors that overlap are merged, so an application
    // gets a single command with one record per resource, holding the union of the ids asked for.
    std::map<DDS_Monitoring_GUID_t, std::map<DDS_Monitoring_GUID_t, Wanted, GuidLess>, GuidLess> per_app;
    size_t total_patterns = 0;
    // Giving no patterns is different from giving patterns that match nothing: the first is sent
    // with empty id lists, the second is reported as not found. These flags keep the two cases
    // apart.
    bool any_pattern = false, any_resource = false, any_id = false;
    const DDS_Long n = DDS_Monitoring_MetricSelectorSeq_get_length(selectors);
    for (DDS_Long i = 0; i < n; ++i) {
        const DDS_Monitoring_MetricSelector *s =
            DDS_Monitoring_MetricSelectorSeq_get_reference(const_cast<DDS_Monitoring_MetricSelectorSeq *>(selectors), i);
        std::string selector;
        std::vector<std::string> sub, unsub;
        std::vector<CommandTarget> targets;
        // The checks run left to right and stop at the first failure, which has then set the
        // outcome. The unsubscribe patterns are read only for an update; for a set they are
        // ignored and the list stays empty.
        if (!read_selector(s->resource_selector, selector, o) ||
            !read_patterns(s->subscribe_metrics, sub, total_patterns, o) ||
            (update && !read_patterns(s->unsubscribe_metrics, unsub, total_patterns, o)) ||
            !select(f, selector, false, targets, o)) {
            return finish(error, o, what);
        }
        any_pattern = any_pattern || !sub.empty() || !unsub.empty();
        for (const CommandTarget &t : targets) {
            auto &resources = per_app[t.app];
            for (const auto &[guid, class_id] : t.resources) {
                any_resource = true;
                // The entry is created even if no metric of this resource's class matches, so the
                // resource is still listed in the command, with empty id lists.
                Wanted &w = resources[guid];
                // Patterns are resolved per class, so one pattern can give different ids for
                // different resources. An id matched by both the subscribe and the unsubscribe
                // patterns stays in both sets; no winner is chosen here.
                for (DDS_UnsignedLong id : resolve(class_id, sub)) w.subscribe.insert(id);
                for (DDS_UnsignedLong id : resolve(class_id, unsub)) w.unsubscribe.insert(id);
                any_id = any_id || !w.subscribe.empty() || !w.unsubscribe.empty();
            }
            // Counts distinct resources after merging: two selectors that match the same 5000
            // resources count 5000, not 10000. Exactly 8192 is still accepted.
            if (resources.size() > static_cast<size_t>(DDS_Monitoring_COMMAND_MAX_RESOURCES)) {
                o.set(QEL_MONITORING_COMMAND_FAILURE, "more than 8192 resources of one application selected");
                return finish(error, o, what);
            }
        }
    }
    if (n > 0 && !any_resource) {
        o.set(QEL_MONITORING_COMMAND_NOT_FOUND, "no application or resource matches the selectors");
        return finish(error, o, what);
    }
    // Judged over the whole call, so one metric matched by any pattern is enough; patterns that
    // match nothing beside it are passed over silently.
    if (any_pattern && !any_id) {
        o.set(QEL_MONITORING_COMMAND_NOT_FOUND, "no metric of the selected resources matches the patterns");
        return finish(error, o, what);
    }
    std::vector<DDS_Monitoring_GUID_t> apps;
    for (const auto &entry : per_app) apps.push_back(entry.first);
    // The lambda refers to local variables, which is sound because dispatch runs it before
    // returning. The applications passed in are keys of per_app, so the lookup inside finds an
    // existing entry.
    dispatch(
        f, apps, update ? DDS_Monitoring_METRIC_UPDATE_COMMAND : DDS_Monitoring_METRIC_SET_COMMAND,
        [&](const DDS_Monitoring_GUID_t &app, DDS_Monitoring_CommandValue &v, Outcome &out) {
            const auto &resources = per_app[app];
            const DDS_Long count = static_cast<DDS_Long>(resources.size());
            // Sets the length up front so that the references fetched below lie within the
            // sequence. The loop runs over the same unchanged map, so the index stays below count.
            if (!DDS_Monitoring_ResourceMetricCommandSeq_ensure_length(&v._u.metrics, count, count)) {
                out.set(QEL_MONITORING_COMMAND_FAILURE, "out of memory");
                return false;
            }
            DDS_Long i = 0;
            for (const auto &[guid, wanted] : resources) {
                DDS_Monitoring_ResourceMetricCommand *r = DDS_Monitoring_ResourceMetricCommandSeq_get_reference(&v._u.metrics, i++);
                r->guid = guid;
                if (!fill_ids(r->subscribe, wanted.subscribe) || !fill_ids(r->unsubscribe, wanted.unsubscribe)) {
                    out.set(QEL_MONITORING_COMMAND_FAILURE, "out of memory");
                    return false;
                }
            }
            return true;
        },
        o);
    return finish(error, o, what);
}

// Follows the same course as metric_command: everything is validated and merged before anything is
// sent. The forwarding flag changes only the kind of command and the text used in the log.
DDS_Boolean logging_command(QEL_MonitoringForwarder *f, DDS_Monitoring_MonitoringCommandError *error,
                            const DDS_Monitoring_LoggingGroupSeq *groups, bool forwarding)
{
    const char *what = forwarding ? "set logging forwarding level" : "set logging collection level";
    Outcome o;
    if (f == nullptr || groups == nullptr) {
        o.set(QEL_MONITORING_COMMAND_FAILURE, "null forwarder or group sequence");
        return finish(error, o, what);
    }
    // Per application, the level per facility (a later setting for a facility wins).
    std::map<DDS_Monitoring_GUID_t, std::map<DDS_Octet, DDS_UnsignedLong>, GuidLess> per_app;
    bool any_application = false;
    const DDS_Long n = DDS_Monitoring_LoggingGroupSeq_get_length(groups);
    for (DDS_Long i = 0; i < n; ++i) {
        const DDS_Monitoring_LoggingGroup *grp =
            DDS_Monitoring_LoggingGroupSeq_get_reference(const_cast<DDS_Monitoring_LoggingGroupSeq *>(groups), i);
        std::string selector;
        std::vector<CommandTarget> targets;
        if (!read_selector(grp->application_selector, selector, o)) return finish(error, o, what);
        const DDS_Long n_settings = DDS_Monitoring_LoggingSettingSeq_get_length(&grp->settings);
        // The limit applies to each group as given. It need not be repeated after merging, since
        // the merged table has one entry per facility and only valid facilities get into it.
        if (n_settings > DDS_Monitoring_COMMAND_MAX_LOGGING_SETTINGS) {
            o.set(QEL_MONITORING_COMMAND_FAILURE, "more than 16 logging settings in a group");
            return finish(error, o, what);
        }
        // All settings are checked before the selector is resolved, so an invalid facility or
        // verbosity is reported even if the selector would match no application.
        for (DDS_Long j = 0; j < n_settings; ++j) {
            const DDS_Monitoring_LoggingSetting *st = DDS_Monitoring_LoggingSettingSeq_get_reference(
                const_cast<DDS_Monitoring_LoggingSettingSeq *>(&grp->settings), j);
            if (!valid_facility(st->facility)) {
                o.set(QEL_MONITORING_COMMAND_FAILURE, "invalid facility " + std::to_string(st->facility));
                return finish(error, o, what);
            }
            if (!valid_verbosity(st->verbosity)) {
                o.set(QEL_MONITORING_COMMAND_FAILURE, "invalid verbosity " + std::to_string(st->verbosity));
                return finish(error, o, what);
            }
        }
        if (!select(f, selector, true, targets, o)) return finish(error, o, what);
        for (const CommandTarget &t : targets) {
            // Set even if the group has no settings, so a matching application with nothing to
            // change is not reported as not found.
            any_application = true;
            auto &levels = per_app[t.app];
            for (DDS_Long j = 0; j < n_settings; ++j) {
                const DDS_Monitoring_LoggingSetting *st = DDS_Monitoring_LoggingSettingSeq_get_reference(
                    const_cast<DDS_Monitoring_LoggingSettingSeq *>(&grp->settings), j);
                // Assignment makes the last setting win, within a group and across groups: if an
                // application matches two groups that give a facility 2 and then 5, it is sent 5.
                levels[st->facility] = st->verbosity;
            }
        }
    }
    if (n > 0 && !any_application) {
        o.set(QEL_MONITORING_COMMAND_NOT_FOUND, "no application matches the selectors");
        return finish(error, o, what);
    }
    std::vector<DDS_Monitoring_GUID_t> apps;
    for (const auto &entry : per_app) {
        // An application matched only by groups without settings has an empty table here and is
        // sent nothing.
        if (!entry.second.empty()) apps.push_back(entry.first);
    }
    dispatch(
        f, apps, forwarding ? DDS_Monitoring_LOGGING_FORWARDING_COMMAND : DDS_Monitoring_LOGGING_COLLECTION_COMMAND,
        [&](const DDS_Monitoring_GUID_t &app, DDS_Monitoring_CommandValue &v, Outcome &out) {
            const auto &levels = per_app[app];
            const DDS_Long count = static_cast<DDS_Long>(levels.size());
            if (!DDS_Monitoring_LoggingSettingSeq_ensure_length(&v._u.logging, count, count)) {
                out.set(QEL_MONITORING_COMMAND_FAILURE, "out of memory");
                return false;
            }
            DDS_Long i = 0;
            for (const auto &[facility, verbosity] : levels) {
                DDS_Monitoring_LoggingSetting *st = DDS_Monitoring_LoggingSettingSeq_get_reference(&v._u.logging, i++);
                st->facility = facility;
                st->verbosity = verbosity;
            }
            return true;
        },
        o);
    return finish(error, o, what);
}

}  // namespace

extern "C" {

// Unsubscribe patterns in the selectors are not read by this call, so they are neither checked nor
// counted towards the pattern limit.
QELMONITORING_API DDS_Boolean QEL_MonitoringForwarder_set_metric_subscription_state(
    QEL_MonitoringForwarder *self, DDS_Monitoring_MonitoringCommandError *error,
    const DDS_Monitoring_MetricSelectorSeq *selectors)
{
    return metric_command(self, error, selectors, false);
}

// Unlike the set call, this reads both pattern lists and sends both, as a different kind of
// command.
QELMONITORING_API DDS_Boolean QEL_MonitoringForwarder_update_metric_subscription_state(
    QEL_MonitoringForwarder *self, DDS_Monitoring_MonitoringCommandError *error,
    const DDS_Monitoring_MetricSelectorSeq *selectors)
{
    return metric_command(self, error, selectors, true);
}

// Works like metric_command, but the ids come from the caller as numbers: they are not checked
// against the class of the resource, and an unknown id is passed on unchanged.
QELMONITORING_API DDS_Boolean QEL_MonitoringForwarder_set_observable_subscription_state(
    QEL_MonitoringForwarder *self, DDS_Monitoring_MonitoringCommandError *error,
    const DDS_Monitoring_ObservableSelectorSeq *selectors)
{
    const char *what = "set observable subscription state";
    Outcome o;
    if (self == nullptr || selectors == nullptr) {
        o.set(QEL_MONITORING_COMMAND_FAILURE, "null forwarder or selector sequence");
        return finish(error, o, what);
    }
    std::map<DDS_Monitoring_GUID_t, std::map<DDS_Monitoring_GUID_t, std::set<DDS_UnsignedLong>, GuidLess>, GuidLess>
        per_app;
    bool any_resource = false;
    const DDS_Long n = DDS_Monitoring_ObservableSelectorSeq_get_length(selectors);
    for (DDS_Long i = 0; i < n; ++i) {
        const DDS_Monitoring_ObservableSelector *s = DDS_Monitoring_ObservableSelectorSeq_get_reference(
            const_cast<DDS_Monitoring_ObservableSelectorSeq *>(selectors), i);
        std::string selector;
        std::vector<CommandTarget> targets;
        if (!read_selector(s->resource_selector, selector, o)) return finish(error, o, what);
        const DDS_Long n_ids = DDS_UnsignedLongSeq_get_length(&s->observables);
        if (n_ids > DDS_Monitoring_COMMAND_MAX_OBSERVABLES) {
            o.set(QEL_MONITORING_COMMAND_FAILURE, "more than 256 observable ids in a selector");
            return finish(error, o, what);
        }
        if (!select(self, selector, false, targets, o)) return finish(error, o, what);
        for (const CommandTarget &t : targets) {
            for (const auto &resource : t.resources) {
                // Recorded before the test for an empty id list, so a selector that matches
                // resources but asks for nothing succeeds without sending anything.
                any_resource = true;
                if (n_ids == 0) continue;  // nothing asked of this resource
                auto &ids = per_app[t.app][resource.first];
                for (DDS_Long j = 0; j < n_ids; ++j) ids.insert(s->observables._contiguous_buffer[j]);
                // The earlier limit covers one selector, this one the merged set. Two selectors
                // with 200 ids each pass the first; on the same resource they fail here if the ids
                // all differ (400) and pass if they are the same (200).
                if (ids.size() > static_cast<size_t>(DDS_Monitoring_COMMAND_MAX_OBSERVABLES)) {
                    o.set(QEL_MONITORING_COMMAND_FAILURE, "more than 256 observable ids for one resource");
                    return finish(error, o, what);
                }
            }
            // The count is tested first because indexing the map would create an entry for an
            // application that was asked for nothing, and that application would then be sent an
            // empty command.
            if (per_app.count(t.app) != 0 &&
                per_app[t.app].size() > static_cast<size_t>(DDS_Monitoring_COMMAND_MAX_RESOURCES)) {
                o.set(QEL_MONITORING_COMMAND_FAILURE, "more than 8192 resources of one application selected");
                return finish(error, o, what);
            }
        }
    }
    if (n > 0 && !any_resource) {
        o.set(QEL_MONITORING_COMMAND_NOT_FOUND, "no application or resource matches the selectors");
        return finish(error, o, what);
    }
    std::vector<DDS_Monitoring_GUID_t> apps;
    for (const auto &entry : per_app) apps.push_back(entry.first);
    dispatch(
        self, apps, DDS_Monitoring_OBSERVABLE_COMMAND,
        [&](const DDS_Monitoring_GUID_t &app, DDS_Monitoring_CommandValue &v, Outcome &out) {
            const auto &resources = per_app[app];
            const DDS_Long count = static_cast<DDS_Long>(resources.size());
            if (!DDS_Monitoring_ResourceObservableCommandSeq_ensure_length(&v._u.observables, count, count)) {
                out.set(QEL_MONITORING_COMMAND_FAILURE, "out of memory");
                return false;
            }
            // The ids were merged in sets, so each resource has one record without repeated ids,
            // however many selectors named it.
            DDS_Long i = 0;
            for (const auto &[guid, ids] : resources) {
                DDS_Monitoring_ResourceObservableCommand *r =
                    DDS_Monitoring_ResourceObservableCommandSeq_get_reference(&v._u.observables, i++);
                r->guid = guid;
                if (!fill_ids(r->observables, ids)) {
                    out.set(QEL_MONITORING_COMMAND_FAILURE, "out of memory");
                    return false;
                }
            }
            return true;
        },
        o);
    return finish(error, o, what);
}

// Differs from the forwarding call below only in the command kind; selectors, facilities and
// levels go through the same checks.
QELMONITORING_API DDS_Boolean QEL_MonitoringForwarder_set_logging_collection_level(
    QEL_MonitoringForwarder *self, DDS_Monitoring_MonitoringCommandError *error,
    const DDS_Monitoring_LoggingGroupSeq *groups)
{
    return logging_command(self, error, groups, false);
}

QELMONITORING_API DDS_Boolean QEL_MonitoringForwarder_set_logging_forwarding_level(
    QEL_MonitoringForwarder *self, DDS_Monitoring_MonitoringCommandError *error,
    const DDS_Monitoring_LoggingGroupSeq *groups)
{
    return logging_command(self, error, groups, true);
}

}  // extern "C"
