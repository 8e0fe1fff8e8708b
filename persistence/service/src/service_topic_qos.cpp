// QoS of a service topic's writer and reader: service-owned values, durable subscriptions, the
// discovered writer's durability service, and where the writer history and reader state live.
#include "persistence/service/service_topic.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "persistence/common/log.h"
#include "service_topic_internal.h"
#include "persistence/service/log_templates.h"
#include "vesk/core/log_templates.h"

namespace {

// Turns the inputs for one service topic into a complete writer or reader QoS. Each of the two
// entry points starts from the XML QoS, or from the publisher's or subscriber's default for the
// topic, replaces the values the service assigns itself, folds in the durability service and then
// picks a durability kind with matching storage properties. The order matters: the storage choice
// for the writer reads the history kind, sample limit and writer depth that the durability service
// step may just have changed. Results go into the caller's QoS, while the virtual GUIDs and the
// writer's dispose and unregister flags are also kept in the topic object. A false return can
// leave both partly changed.
constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_SERVICE;

// The value found under this name, first in the writer QoS and then in the participant QoS,
// decides whether the user's own history configuration replaces the service's.
const char kPluginName[] = "dds.data_writer.history.plugin_name";
// Doubles as the value of the plugin name property and, with a dot appended, as the prefix of the
// plugin's settings in ownWriterHistory.
const char kOdbcPlugin[] = "dds.data_writer.history.odbc_plugin.builtin";
const char kMemoryPlugin[] = "dds.data_writer.history.memory_plugin.builtin";
// For the reader, the mere presence of this property marks a state database configured by the
// user; its value is not examined here.
const char kStateDsn[] = "dds.data_reader.state.odbc.dsn";

// Needed because neither a %s conversion nor the std::string constructor accepts a null pointer.
const char *orEmpty(const char *text) { return text != nullptr ? text : ""; }

using persistence_service::format;
using persistence_service::info;

// Reports at the error level but returns nothing, so callers carry on after replacing the user's
// value.
void serviceOwned(const char *text) { PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s, text); }

// Adds a property that is never propagated; false (logged) on failure.
bool addProperty(DDS_PropertyQosPolicy *policy, const char *name, const char *value)
{
    // Adding is meant for a name the policy does not hold yet; assertProperty below is the variant
    // that also replaces an existing value.
    if (DDS_PropertyQosPolicyHelper_add_property(policy, name, value, DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ADD_FAILURE_s, "property");
        return false;
    }
    return true;
}

bool assertProperty(DDS_PropertyQosPolicy *policy, const char *name, const char *value, const char *what)
{
    if (DDS_PropertyQosPolicyHelper_assert_property(policy, name, value, DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
        // The caller supplies the text for the log, so the message can name the property that
        // failed.
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ASSERT_FAILURE_s, what);
        return false;
    }
    return true;
}

// The result points into the policy, so it must be copied before the policy is finalized or the
// property is changed. Null means the name is absent or has no value.
const char *propertyValue(const DDS_PropertyQosPolicy *policy, const char *name)
{
    const DDS_Property_t *p = DDS_PropertyQosPolicyHelper_lookup_property(policy, name);
    return p != nullptr ? p->value : nullptr;
}

// The value of `name` in the participant's QoS; false (logged) when the QoS cannot be read.
bool participantProperty(DDS_DomainParticipant *participant, const char *name, std::string *value, bool *found)
{
    *found = false;
    // No participant counts as "not found" rather than as a failure, so callers fall through to
    // their next choice.
    if (participant == nullptr) return true;
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    // The QoS is finalized on the failure path as well, because a failed read may already have
    // allocated part of it.
    if (DDS_DomainParticipant_get_qos(participant, &qos) != DDS_RETCODE_OK) {
        DDS_DomainParticipantQos_finalize(&qos);
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_GET_FAILURE_s, "participant qos");
        return false;
    }
    // The value is copied into the string before the finalize below releases the memory it points
    // to. When nothing is found, *value keeps its old content, so callers must look at *found.
    if (const char *v = propertyValue(&qos.property, name)) {
        *value = v;
        *found = true;
    }
    DDS_DomainParticipantQos_finalize(&qos);
    return true;
}

// One marker in either field is enough: {5, 0xFFFFFFFF} counts as infinite although its seconds
// are finite. The literal is accepted even where the named constant has another value.
bool isInfinite(const DDS_Duration_t &d)
{
    return d.sec == DDS_DURATION_INFINITE_SEC || d.nanosec == DDS_DURATION_INFINITE_NSEC || d.nanosec == 0xFFFFFFFFu;
}

// Only an exact zero matches; a delay of one nanosecond does not trigger the special handling of
// service_cleanup_delay.
bool isZero(const DDS_Duration_t &d) { return d.sec == 0 && d.nanosec == 0; }

// Any kind other than KEEP_ALL is printed as KEEP_LAST.
const char *historyKindName(DDS_HistoryQosPolicyKind kind)
{
    return kind == DDS_KEEP_ALL_HISTORY_QOS ? "KEEP_ALL" : "KEEP_LAST";
}

// The durability service's limits, with the initial values lowered to them.
void applyLimits(DDS_ResourceLimitsQosPolicy *limits, const DDS_DurabilityServiceQosPolicy *ds)
{
    // The three maxima replace the configured ones unconditionally, whether they are higher or
    // lower.
    limits->max_samples = ds->max_samples;
    limits->max_instances = ds->max_instances;
    limits->max_samples_per_instance = ds->max_samples_per_instance;
    // An initial count above its maximum would make the limits inconsistent: initial 32 with
    // maximum 10 becomes 10, while initial 4 stays 4. The test for unlimited comes first because
    // that marker is a negative number, and 32 compared with it would otherwise turn the initial
    // count negative.
    if (limits->max_instances != DDS_LENGTH_UNLIMITED && limits->initial_instances > limits->max_instances)
        limits->initial_instances = limits->max_instances;
    if (limits->max_samples != DDS_LENGTH_UNLIMITED && limits->initial_samples > limits->max_samples)
        limits->initial_samples = limits->max_samples;
}

// Takes the finished history and limits rather than the durability service itself, so it must be
// called after they are merged. The depth shown may therefore be larger than the one the
// durability service asked for.
void logDurabilityService(const char *participantName, const char *endpoint, const char *topic,
                          const DDS_HistoryQosPolicy &history, const DDS_ResourceLimitsQosPolicy &limits)
{
    info(format("%s: %s (Topic: %s) configured from the following DurabilityServiceQos parameters:\n\thistory_kind: "
                "%s\n\thistory_depth: %d\n\tmax_samples: %d\n\tmax_instances: %d\n\tmax_samples_per_instance: %d\n",
                participantName, endpoint, topic, historyKindName(history.kind), history.depth, limits.max_samples,
                limits.max_instances, limits.max_samples_per_instance));
}

// These overloads give the writer and reader calls one name each, which lets the template below
// serve both QoS types.
void initializeQos(DDS_DataWriterQos *q) { DDS_DataWriterQos_initialize(q); }
void initializeQos(DDS_DataReaderQos *q) { DDS_DataReaderQos_initialize(q); }
void finalizeQos(DDS_DataWriterQos *q) { DDS_DataWriterQos_finalize(q); }
void finalizeQos(DDS_DataReaderQos *q) { DDS_DataReaderQos_finalize(q); }

// The object id, virtual GUID and durability kind belong to the service: XML values are reported
// (at the error level, not a failure) and replaced (the kind later, with the history).
template <typename Qos>
void serviceOwnedValues(Qos *qos, const char *endpoints)
{
    // A default QoS is built just to learn its durability kind. The kind is copied out so that the
    // QoS can be finalized at once.
    Qos defaults{};
    initializeQos(&defaults);
    const DDS_DurabilityQosPolicyKind defaultKind = defaults.durability.kind;
    finalizeQos(&defaults);
    const char *owned = "the %s of the %s is assigned automatically by the persistence service. The XML values will be "
                        "ignored";
    // Any value other than automatic must have come from the starting QoS, so it is reported and
    // put back to automatic.
    if (qos->protocol.rtps_object_id != DDS_RTPS_AUTO_ID) {
        serviceOwned(format(owned, "rtps_object_id", endpoints).c_str());
        qos->protocol.rtps_object_id = DDS_RTPS_AUTO_ID;
    }
    // The reset is an interim value: both entry points store the service's own GUID later, after
    // the durability service step.
    if (std::memcmp(&qos->protocol.virtual_guid, &DDS_GUID_UNKNOWN, sizeof(DDS_GUID_t)) != 0) {
        serviceOwned(format(owned, "virtual_guid", endpoints).c_str());
        qos->protocol.virtual_guid = DDS_GUID_AUTO;
    }
    // This only reports. Each branch of the later storage choice assigns the kind, so a
    // replacement here would be overwritten. A configured kind equal to the default cannot be told
    // from an unset one and goes unreported.
    if (qos->durability.kind != defaultKind) serviceOwned(format(owned, "durability kind", endpoints).c_str());
}

// "<connection>;Database=<directory>[/]<prefix><kind><name>.db"; false (logged) when too long.
bool dataFileDsn(const PERSISTENCECfgFileDatabaseCx *storage, const char *kind, const char *guidName, char *out)
{
    // An empty directory also drops the slash, which keeps the file name relative instead of
    // placing it at the root.
    const char *directory = orEmpty(storage->directory);
    // With connection string "DSN=x", directory "/data", prefix "p_", kind "WH" and name "01" the
    // result is "DSN=x;Database=/data/p_WH01.db". The kind keeps the writer's file (WH) and the
    // reader's file (RS) apart when they share a directory and prefix.
    const int n = std::snprintf(out, PERSISTENCE_SERVICE_TOPIC_DSN_MAX, "%s;Database=%s%s%s%s%s.db",
                                orEmpty(storage->connection_string), directory, directory[0] != '\0' ? "/" : "",
                                orEmpty(storage->file_prefix), kind, guidName);
    // snprintf returns the length it wanted to write, without the terminator, so a result equal to
    // the buffer size is already cut. A cut path would name a different file, hence the refusal.
    if (n < 0 || n >= PERSISTENCE_SERVICE_TOPIC_DSN_MAX) {
        PERSISTENCELog_error(kSubmodule, &PERSISTENCE_LOG_DATABASE_MANAGER_ODBC_FAILURE_s, "connection string too long");
        return false;
    }
    return true;
}

// A credential is never printed: only whether it is set.
const char *secretText(const char *value) { return value != nullptr && value[0] != '\0' ? "<set>" : "<none>"; }
// For values that may appear in the log, such as the user name; passwords go through secretText
// instead.
const char *plainText(const char *value) { return value != nullptr && value[0] != '\0' ? value : "<none>"; }
// An empty string counts as unset, so no empty user name or password property is added.
bool isSet(const char *value) { return value != nullptr && value[0] != '\0'; }

// Appends the configured durable subscriptions of the topic (exact name), then applies the
// stored ones of the participant. False (logged) on failure.
bool durableSubscriptions(DDS_AvailabilityQosPolicy *availability, const char *topicName,
                          const PERSISTENCECfgDurableSubscription *configured, DDS_Long count,
                          PERSISTENCEDatabaseManager *manager, const char *participantName)
{
    DDS_EndpointGroupSeq *groups = &availability->required_matched_endpoint_groups;
    // Sets the length to zero and reserves room for the configured entries; a negative count is
    // treated as zero. Groups left from the starting QoS are dropped, so the list holds only what
    // is added below.
    if (!DDS_EndpointGroupSeq_ensure_length(groups, 0, count > 0 ? count : 0)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "availability ensure length");
        return false;
    }
    DDS_Long n = 0;
    // The walk ends at the end of the list or after count entries, whichever comes first. Skipped
    // entries count too, since continue still runs ++n: count limits the entries visited, not the
    // matches.
    for (const PERSISTENCECfgDurableSubscription *d = configured; d != nullptr && n < count; d = d->next, ++n) {
        if (d->topic_name == nullptr || std::strcmp(d->topic_name, topicName) != 0) continue;
        // A name of 255 characters is accepted and one of 256 is refused. Only this entry is
        // skipped and the call can still succeed; the log shows at most the first 64 characters.
        if (d->name == nullptr || std::strlen(d->name) > 255) {
            // Longer than a durable subscription's name may be anywhere: refused, not cut.
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s,
                                 ("Durable Subscription Name too long: " + std::string(orEmpty(d->name)).substr(0, 64) +
                                  "...")
                                     .c_str());
            continue;
        }
        // Unlike a refused name, a failure to add ends the whole call, so no writer is configured
        // with an incomplete list.
        if (DDS_AvailabilityQosPolicy_add_endpoint_group(availability, orEmpty(d->name), d->quorum_count) !=
            DDS_RETCODE_OK) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_SET_FAILURE_s, "availability set length");
            return false;
        }
    }
    // Without a database manager there are no stored subscriptions to merge, and the configured
    // ones stand alone.
    if (manager == nullptr) return true;
    char participant[PERSISTENCE_DATABASE_NAME_MAX + 1];
    // Copies the name into a buffer of the database's own limit; a longer name is cut and a null
    // one becomes empty.
    std::snprintf(participant, sizeof(participant), "%s", orEmpty(participantName));
    // A failed begin returns directly. Once it has succeeded, errors in the loop use break instead
    // of return, so that the matching end call still runs.
    if (!PERSISTENCEDatabaseManager_beginDurSubInfoIteration(manager, participant)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "begin durable subscriptions info iteration");
        return false;
    }
    bool good = true;
    for (;;) {
        // Each fetch refills manager->durSubInfo, so the row reference below describes the current
        // row only until the next fetch.
        const SQLRETURN rc = PERSISTENCEDatabaseManager_getNextDurSubInfo(manager);
        if (rc == SQL_NO_DATA) break;
        if (rc != SQL_SUCCESS) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_GET_FAILURE_s, "durable subscriptions info");
            good = false;
            break;
        }
        const PERSISTENCEDatabaseDurSubInfo &row = manager->durSubInfo;
        // A row marked deleted is passed over; it does not remove a configured subscription of the
        // same name.
        if (row.isDeleted != 0 || std::strncmp(row.topicName, topicName, PERSISTENCE_DATABASE_NAME_MAX) != 0) continue;
        bool known = false;
        // The length is read afresh for each row, so a group added from an earlier row is found by
        // a later one with the same name, which then updates it instead of adding a duplicate.
        for (DDS_Long i = 0; i < DDS_EndpointGroupSeq_get_length(groups) && !known; ++i) {
            DDS_EndpointGroup_t *g = DDS_EndpointGroupSeq_get_reference(groups, i);
            if (std::strncmp(orEmpty(g->role_name), row.name, PERSISTENCE_DATABASE_NAME_MAX) != 0) continue;
            known = true;
            // The stored quorum wins over the configured one: a subscription configured with
            // quorum 1 and stored with quorum 3 ends up with 3.
            if (g->quorum_count != row.quorum) g->quorum_count = row.quorum;
        }
        if (!known && DDS_AvailabilityQosPolicy_add_endpoint_group(availability, row.name, row.quorum) != DDS_RETCODE_OK) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "durable subscription");
            good = false;
            break;
        }
    }
    // Runs after success and failure alike. A failing end makes the result false even when the
    // rows were merged.
    if (PERSISTENCEDatabaseManager_endDurSubInfoIteration(manager) != 0) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "end durable subscriptions info iteration");
        good = false;
    }
    return good;
}

// The service's own ODBC writer history; false (logged) on failure.
bool ownWriterHistory(PERSISTENCEServiceTopic *self, DDS_DataWriterQos *qos, const char *guidName,
                      PERSISTENCEDatabaseManager *manager, const PERSISTENCECfgFileDatabaseCx *storage,
                      const char *participantName)
{
    const PERSISTENCECfgFileTopicSet *group = self->group;
    // Set before the properties are added, so a false return leaves the QoS with this kind and
    // possibly some of the properties. The entry point then gives up as well.
    qos->durability.kind = DDS_PERSISTENT_DURABILITY_QOS;
    DDS_PropertyQosPolicy *p = &qos->property;
    const std::string prefix = std::string(kOdbcPlugin) + ".";
    // Returns a temporary string. Using its c_str() inside a call is fine because the temporary
    // lives until the end of the full expression, but the pointer must not be stored.
    auto name = [&](const char *suffix) { return prefix + suffix; };
    char dsn[PERSISTENCE_SERVICE_TOPIC_DSN_MAX];
    if (!dataFileDsn(storage, "WH", guidName, dsn)) return false;
    bool inMemoryState;
    // A negative setting means "not configured", and the value is then derived from the QoS below.
    // Zero or more is an explicit choice.
    if (group->writer_in_memory_state >= 0) {
        inMemoryState = group->writer_in_memory_state != 0;
    } else {
        // The state is kept out of memory only when nothing bounds it: KEEP_ALL history, unlimited
        // samples and automatic writer depth together. KEEP_LAST with depth 10, or KEEP_ALL with
        // max_samples 1000, gives true. These values must already include the durability
        // service's.
        inMemoryState = !(qos->history.kind == DDS_KEEP_ALL_HISTORY_QOS &&
                          qos->resource_limits.max_samples == DDS_LENGTH_UNLIMITED &&
                          qos->durability.writer_depth == DDS_AUTO_WRITER_DEPTH);
    }
    // The chain stops at the first failure, and good carries the result through the steps below to
    // a single check. Without a manager the driver text is empty; user name and password are added
    // only when set.
    bool good = addProperty(p, kPluginName, kOdbcPlugin) &&
                addProperty(p, name("driver_ptr").c_str(), manager != nullptr ? manager->driverText : "") &&
                addProperty(p, name("dsn").c_str(), dsn) &&
                (!isSet(storage->username) || addProperty(p, name("username").c_str(), storage->username)) &&
                (!isSet(storage->password) || addProperty(p, name("password").c_str(), storage->password)) &&
                addProperty(p, name("restore").c_str(), storage->restore ? "1" : "0") &&
                addProperty(p, name("cleanup_on_destroy").c_str(), "0") && addProperty(p, name("shared").c_str(), "0") &&
                addProperty(p, name("in_memory_state").c_str(), inMemoryState ? "1" : "0");
    const struct {
        const char *suffix;
        DDS_Long value;
    } numbers[] = {{"checkpoint_period", group->writer_checkpoint_period},
                   {"checkpoint_volume", group->writer_checkpoint_volume},
                   {"ack_period", group->writer_ack_period},
                   {"read_batch", group->late_joiner_read_batch}};
    // After one failure, the short circuit turns the remaining passes into no-ops.
    for (const auto &number : numbers) {
        good = good && addProperty(p, name(number.suffix).c_str(), std::to_string(number.value).c_str());
    }
    // A maximum set by the user is left alone together with its initial size. Otherwise both
    // become 2. The initial size is asserted rather than added because the user may have set it
    // alone: an initial 64 without a maximum must be replaced, or it would exceed the new maximum.
    if (good && propertyValue(p, name("sample_cache_max_size").c_str()) == nullptr) {
        good = addProperty(p, name("sample_cache_max_size").c_str(), "2") &&
               assertProperty(p, name("sample_cache_init_size").c_str(), "2", "sample_cache_init_size property");
    }
    const std::string refresh = name("refresh_virtual_writer_info_period");
    if (good && self->synchronization && propertyValue(p, refresh.c_str()) == nullptr) {
        // The period follows the provider selection period but does not go below 1000: 250 gives
        // 1000 and 5000 stays 5000. A value already in the QoS takes precedence.
        const DDS_UnsignedLong period = self->providerSelectionPeriod > 1000 ? self->providerSelectionPeriod : 1000;
        good = addProperty(p, refresh.c_str(), std::to_string(period).c_str());
    }
    if (!good) return false;
    // Prints the configured connection string, not the assembled one with the file path, and shows
    // of the password only whether it is set.
    info(format("%s: PRSTDataWriter queue (Topic: %s) persisted with the following database parameters:\n\tDSN: "
                "%s\n\tUsername: %s\n\tPassword: %s\n\tRestore: %s\n\tInMemoryState: %s\n\tCheckpointPeriod: "
                "%d\n\tCheckpointVolume: %d\n\tAckPeriod: %d\n\tAllowDurableSubscriptions: %d\n\tLateJoinerReadBatch: "
                "%d\n",
                participantName, self->topicName, orEmpty(storage->connection_string), plainText(storage->username),
                secretText(storage->password), storage->restore ? "true" : "false", inMemoryState ? "true" : "false",
                group->writer_checkpoint_period, group->writer_checkpoint_volume, group->writer_ack_period,
                group->allow_durable_subscriptions ? 1 : 0, group->late_joiner_read_batch));
    return true;
}

}  // namespace

extern "C" {

// The steps run in a fixed order, since each may read what an earlier one wrote. The caller must
// pass an initialized QoS and still has to finalize it, because nothing here does so even on
// failure. The virtual GUID and propagate flags in self may already be changed when a later step
// returns false.
DDS_Boolean PERSISTENCEServiceTopic_initializeDwQos(
    PERSISTENCEServiceTopic *self, struct DDS_DataWriterQos *qos, DDS_DomainParticipant *participant,
    DDS_Publisher *publisher, const struct DDS_DataWriterQos *xmlQos, const DDS_GUID_t *writerVirtualGuid,
    const char *guidName, PERSISTENCEDatabaseManager *manager, const PERSISTENCECfgFileDatabaseCx *storage,
    DDS_Boolean purgeOff, const PERSISTENCECfgDurableSubscription *durableSubscriptionList, DDS_Long count,
    const struct DDS_DurabilityServiceQosPolicy *ds, DDS_Boolean useDurabilityService, const char *participantName)
{
    // The durability service may be null only while useDurabilityService is false. Participant,
    // manager and storage may be null; the publisher is needed only when there is no XML QoS.
    if (self == nullptr || self->group == nullptr || self->topicName == nullptr || qos == nullptr ||
        writerVirtualGuid == nullptr || guidName == nullptr || (useDurabilityService && ds == nullptr)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "DataWriter QoS: bad parameter");
        return DDS_BOOLEAN_FALSE;
    }
    const PERSISTENCECfgFileTopicSet *group = self->group;
    participantName = orEmpty(participantName);
    // 1: the starting point
    if (xmlQos != nullptr) {
        // The XML QoS replaces the publisher's default entirely; the two are not merged.
        if (DDS_DataWriterQos_copy(qos, xmlQos) != DDS_RETCODE_OK) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_FAILED_TO_COPY_TEMPLATE, "DataWriter QoS");
            return DDS_BOOLEAN_FALSE;
        }
    } else if (publisher == nullptr ||
               DDS_Publisher_get_default_datawriter_qos_w_topic_name(publisher, qos, self->topicName) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_GET_FAILURE_s, "default datawriter qos");
        return DDS_BOOLEAN_FALSE;
    }
    // 2: values the service owns
    serviceOwnedValues(qos, "PRSTDataWriters");
    if (DDS_EndpointGroupSeq_get_length(&qos->availability.required_matched_endpoint_groups) != 0) {
        serviceOwned("the required_matched_endpoint_groups of the PRSTDataWriters are assigned automatically by the "
                     "persistence service. The XML values will be ignored");
        // Emptied so that groups from the starting QoS cannot mix with those the service adds
        // next.
        if (!DDS_EndpointGroupSeq_set_length(&qos->availability.required_matched_endpoint_groups, 0)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "availability ensure length");
            return DDS_BOOLEAN_FALSE;
        }
    }
    // 3, 4: durable subscriptions
    if (!durableSubscriptions(&qos->availability, self->topicName, durableSubscriptionList, count, manager,
                              participantName))
        return DDS_BOOLEAN_FALSE;
    // 5
    DDS_EndpointGroupSeq *groups = &qos->availability.required_matched_endpoint_groups;
    // Logged after the merge, so the quorums shown are the stored ones where the database overrode
    // the configuration.
    if (DDS_EndpointGroupSeq_get_length(groups) == 0) {
        info(format("%s: PRSTDataWriter (Topic: %s) configured with no durable subscriptions\n", participantName,
                    self->topicName));
    } else {
        std::string text = format("%s: PRSTDataWriter (Topic: %s) configured with the following durable subscriptions:\n",
                                  participantName, self->topicName);
        for (DDS_Long i = 0; i < DDS_EndpointGroupSeq_get_length(groups); ++i) {
            const DDS_EndpointGroup_t *g = DDS_EndpointGroupSeq_get_reference(groups, i);
            text += format("(%s, %d)\n", orEmpty(g->role_name), g->quorum_count);
        }
        info(text);
    }
    // 6: the discovered writer's durability service
    if (useDurabilityService) {
        // The writer depth set here is read twice later: when the in-memory state is derived and
        // when required subscriptions are allowed or refused.
        qos->durability.writer_depth = ds->history_depth;
        // A KEEP_ALL history from the starting QoS is kept as it is; only KEEP_LAST gives way to
        // the durability service's kind.
        if (qos->history.kind == DDS_KEEP_LAST_HISTORY_QOS) {
            // The depth is only ever raised: 1 with a history_depth of 5 becomes 5, while 10 stays
            // 10. This keeps the history at least as deep as the writer depth. The automatic
            // marker is not a real depth and is left out of the comparison.
            if (ds->history_depth != DDS_AUTO_WRITER_DEPTH && qos->history.depth < ds->history_depth) {
                qos->history.depth = ds->history_depth;
                PERSISTENCELog_local(kSubmodule, &QEL_LOG_ANY_sssd, "the HistoryQosPolicy.depth of the PRSTDataWriters is ",
                                     "being set for consistency with the ",
                                     "DurabilityService.history_depth which is used to configure the "
                                     "Durability.writer_depth of the PRSTDataWriters.The new value is",
                                     ds->history_depth);
            }
            qos->history.kind = ds->history_kind;
        }
        applyLimits(&qos->resource_limits, ds);
        // The writer's own durability service settings are set to the same values, so they agree
        // with the history and limits just applied.
        qos->durability_service.history_kind = ds->history_kind;
        qos->durability_service.history_depth = ds->history_depth;
        qos->durability_service.max_samples = ds->max_samples;
        qos->durability_service.max_instances = ds->max_instances;
        qos->durability_service.max_samples_per_instance = ds->max_samples_per_instance;
        if (isZero(ds->service_cleanup_delay)) {
            DDS_Duration_t &delay = qos->writer_data_lifecycle.autopurge_disposed_instances_delay;
            // Only a finite, non-zero delay is reported as overridden: zero already agrees with
            // the forced value, and infinite is not treated as a user's choice.
            if (!isZero(delay) && !isInfinite(delay)) {
                serviceOwned("the WriterDataLifecycleQosPolicy.autopurge_disposed_instances_delay of the PRSTDataWriters "
                             "is assigned automatically by the persistence service when the "
                             "DurabilityServiceQosPolicy.service_cleanup_delay is set to 0. The XML values will be ignored");
            }
            delay = DDS_Duration_t{0, 0};
            // These two flags live in the topic object rather than in the QoS, so they outlast
            // this call. They are written only in this branch and otherwise keep their earlier
            // values.
            self->propagateDispose = DDS_BOOLEAN_TRUE;
            self->propagateUnregister = DDS_BOOLEAN_FALSE;
            info(format("%s: PRSTDataWriter (Topic: %s) service_cleaup_delay == 0. This setting will force the following "
                        "configuration: \nautopurge_disposed_instances_delay = 0\npropagate_dispose = true "
                        "\npropagate_unregister = false \n",
                        participantName, self->topicName));
        }
        logDurabilityService(participantName, "PRSTDataWriter", self->topicName, qos->history, qos->resource_limits);
    }
    // 7
    qos->protocol.virtual_guid = *writerVirtualGuid;
    // Keeps the topic object in step with the QoS, which receives the same GUID; the earlier
    // automatic value is replaced here.
    self->writerVirtualGuid = *writerVirtualGuid;
    // 8: the writer history
    if (!purgeOff && !addProperty(&qos->property, "dds.data_writer.history.local_durability", "DDS_VOLATILE_DURABILITY_QOS"))
        return DDS_BOOLEAN_FALSE;
    std::string plugin = orEmpty(propertyValue(&qos->property, kPluginName));
    // A name that is neither of the two built-in plugins counts as no choice, and the
    // participant's property is consulted instead.
    if (plugin != kOdbcPlugin && plugin != kMemoryPlugin) {
        bool found = false;
        if (!participantProperty(participant, kPluginName, &plugin, &found)) return DDS_BOOLEAN_FALSE;
        // When the participant has no value either, plugin may still hold the unrecognized name
        // from the writer QoS. Clearing it leaves the choice to storage alone.
        if (!found) plugin.clear();
    }
    bool odbcHistory = false;
    if (plugin == kOdbcPlugin) {
        qos->durability.kind = DDS_PERSISTENT_DURABILITY_QOS;  // the user's own ODBC configuration
        odbcHistory = true;
    } else if (plugin == kMemoryPlugin || storage == nullptr) {
        // Reached when the user asks for the memory plugin, even if storage is configured, or when
        // there is no storage at all. History then has no file behind it, hence TRANSIENT.
        qos->durability.kind = DDS_TRANSIENT_DURABILITY_QOS;
    } else {
        // Last choice: no plugin was recognized and storage is present. The call reads the
        // history, limits and writer depth, so it must stay after the durability service step.
        if (!ownWriterHistory(self, qos, guidName, manager, storage, participantName)) return DDS_BOOLEAN_FALSE;
        odbcHistory = true;
    }
    // 9: common settings
    if (!purgeOff) qos->reliability.acknowledgment_kind = DDS_APPLICATION_AUTO_ACKNOWLEDGMENT_MODE;
    // With autodispose on, unregistering an instance would also dispose it, and readers would see
    // a disposal that the original writer did not make.
    qos->writer_data_lifecycle.autodispose_unregistered_instances = DDS_BOOLEAN_FALSE;
    qos->service.kind = DDS_PERSISTENCE_SERVICE_QOS;
    // A role name set by the user is kept; the service's name only fills the gap.
    if (qos->publication_name.role_name == nullptr &&
        DDS_EntityNameQosPolicy_set_role_name(&qos->publication_name, PERSISTENCE_SERVICE_ROLE_NAME) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_SET_FAILURE_s, "role name");
        return DDS_BOOLEAN_FALSE;
    }
    // Off unless the depth check below allows it, whatever the starting QoS said.
    qos->availability.enable_required_subscriptions = DDS_BOOLEAN_FALSE;
    if (group->allow_durable_subscriptions) {
        // Required subscriptions need a writer depth that is automatic or equal to the history
        // depth. With history depth 10 and a durability service depth of 5, the history stays at
        // 10 and the writer depth is 5, so the feature stays off with a warning. The call itself
        // still succeeds.
        if (qos->durability.writer_depth == DDS_AUTO_WRITER_DEPTH || qos->durability.writer_depth == qos->history.depth) {
            qos->availability.enable_required_subscriptions = DDS_BOOLEAN_TRUE;
        } else {
            PERSISTENCELog_warn(kSubmodule, &PERSISTENCE_LOG_SERVICE_INCOMPATIBLE_WRITER_DEPTH_REQ_SUB_dd,
                                qos->durability.writer_depth, qos->history.depth);
        }
    }
    // Applies to both the user's and the service's ODBC history. A negative size means "not
    // configured", while zero is passed on as a value.
    if (odbcHistory && group->persistent_sample_buffer_max_size >= 0 &&
        !assertProperty(&qos->property, "dds.data_writer.history.odbc_plugin.builtin.database_sample_buffer_max_size",
                        std::to_string(group->persistent_sample_buffer_max_size).c_str(), "database_sample_buffer_max_size property"))
        return DDS_BOOLEAN_FALSE;
    // Asserted, so a different value from the starting QoS is replaced instead of causing a
    // failure.
    if (!assertProperty(&qos->property, "dds.data_writer.history.allow_out_of_order_write", "1",
                        "dds.data_writer.history.allow_out_of_order_write"))
        return DDS_BOOLEAN_FALSE;
    if (self->synchronization &&
        !assertProperty(&qos->property, "dds.data_writer.history.enable_virtual_writer_info_tracking", "1",
                        "dds.data_writer.history.enable_virtual_writer_info_tracking property"))
        return DDS_BOOLEAN_FALSE;
    return DDS_BOOLEAN_TRUE;
}

// The reader's counterpart of initializeDwQos, with the same rules for ownership and failure. It
// differs in that the dispose settings go into the QoS itself rather than into self, and in that
// the accepted data representations are checked.
DDS_Boolean PERSISTENCEServiceTopic_initializeDrQos(
    PERSISTENCEServiceTopic *self, struct DDS_DataReaderQos *qos, DDS_DomainParticipant *participant,
    DDS_Subscriber *subscriber, const struct DDS_DataReaderQos *xmlQos, const DDS_GUID_t *readerVirtualGuid,
    const char *guidName, PERSISTENCEDatabaseManager *manager, const PERSISTENCECfgFileDatabaseCx *storage,
    const struct DDS_DurabilityServiceQosPolicy *ds, DDS_Boolean useDurabilityService, const char *participantName)
{
    // As for the writer, the durability service must be given when it is to be used, and the
    // subscriber matters only without an XML QoS.
    if (self == nullptr || self->group == nullptr || self->topicName == nullptr || qos == nullptr ||
        readerVirtualGuid == nullptr || guidName == nullptr || (useDurabilityService && ds == nullptr)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "DataReader QoS: bad parameter");
        return DDS_BOOLEAN_FALSE;
    }
    const PERSISTENCECfgFileTopicSet *group = self->group;
    participantName = orEmpty(participantName);
    // 1
    if (xmlQos != nullptr) {
        if (DDS_DataReaderQos_copy(qos, xmlQos) != DDS_RETCODE_OK) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_FAILED_TO_COPY_TEMPLATE, "DataReader QoS");
            return DDS_BOOLEAN_FALSE;
        }
    } else if (subscriber == nullptr ||
               DDS_Subscriber_get_default_datareader_qos_w_topic_name(subscriber, qos, self->topicName) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_GET_FAILURE_s, "default datareader qos");
        return DDS_BOOLEAN_FALSE;
    }
    // 2
    serviceOwnedValues(qos, "PRSTDataReaders");
    // 3
    if (useDurabilityService) {
        // KEEP_ALL from the starting QoS is kept. KEEP_LAST takes the durability service's kind,
        // and its depth is only raised: 1 with a history_depth of 10 becomes 10, while 20 stays
        // 20.
        if (qos->history.kind == DDS_KEEP_LAST_HISTORY_QOS) {
            qos->history.kind = ds->history_kind;
            if (qos->history.depth < ds->history_depth) qos->history.depth = ds->history_depth;
        }
        applyLimits(&qos->resource_limits, ds);
        if (isZero(ds->service_cleanup_delay)) {
            DDS_Duration_t &delay = qos->reader_data_lifecycle.autopurge_disposed_instances_delay;
            // As for the writer, zero and infinite delays are overridden without a report.
            if (!isZero(delay) && !isInfinite(delay)) {
                serviceOwned("the ReaderDataLifecycleQosPolicy.autopurge_disposed_instances_delay of the PRSTDataReaders "
                             "is assigned automatically by the persistence service when the "
                             "DurabilityServiceQosPolicy.service_cleanup_delay is set to 0. The XML values will be ignored");
            }
            info(format("%s: PRSTDataReader (Topic: %s) service_cleaup_delay == 0. This setting will force the following "
                        "configuration: \nautopurge_disposed_instances_delay = 0 "
                        "\npropagate_dispose_of_unregistered_instances = true "
                        "\npropagate_unregister_of_disposed_instances = false \nkeep_minimum_state_for_instances = false",
                        participantName, self->topicName));
            delay = DDS_Duration_t{0, 0};
            // A zero cleanup delay lets disposed instances go at once, so disposals must pass even
            // for unregistered instances, and no minimum state is kept for instances that are
            // gone.
            qos->protocol.propagate_dispose_of_unregistered_instances = DDS_BOOLEAN_TRUE;
            qos->protocol.propagate_unregister_of_disposed_instances = DDS_BOOLEAN_FALSE;
            qos->reader_resource_limits.keep_minimum_state_for_instances = DDS_BOOLEAN_FALSE;
        }
        logDurabilityService(participantName, "PRSTDataReader", self->topicName, qos->history, qos->resource_limits);
    }
    // 4
    if (self->synchronization) {
        // Set again here because synchronization needs it even when no durability service applies
        // or its cleanup delay is not zero.
        qos->protocol.propagate_dispose_of_unregistered_instances = DDS_BOOLEAN_TRUE;
        info(format("%s: PRSTDataReader (Topic: %s) synchronization is enabled. This setting will force the following "
                    "configuration: \npropagate_dispose_of_unregistered_instances = true \n",
                    participantName, self->topicName));
    }
    // 5, 6
    qos->protocol.virtual_guid = *readerVirtualGuid;
    // Recorded in the topic object too, so it matches the GUID the reader is created with.
    self->readerVirtualGuid = *readerVirtualGuid;
    if (!addProperty(&qos->property, "dds.data_reader.state.filter_redundant_samples", "1")) return DDS_BOOLEAN_FALSE;
    // 7: one representation per group
    bool xcdr = false, xcdr2 = false;
    // The whole list is scanned, so the order does not matter. XCDR alone, XCDR2 alone or an empty
    // list passes; a list with both is refused.
    for (DDS_Long i = 0; i < DDS_DataRepresentationIdSeq_get_length(&qos->representation.value); ++i) {
        const DDS_DataRepresentationId_t id = *DDS_DataRepresentationIdSeq_get_reference(&qos->representation.value, i);
        xcdr = xcdr || id == DDS_XCDR_DATA_REPRESENTATION;
        xcdr2 = xcdr2 || id == DDS_XCDR2_DATA_REPRESENTATION;
    }
    if (xcdr && xcdr2) {
        PERSISTENCELog_error(kSubmodule, &PERSISTENCE_LOG_SERVICE_READER_UNSUPPORTED_DATA_REPRESENTATION_s, self->topicName);
        return DDS_BOOLEAN_FALSE;
    }
    // 8: the reader state
    bool found = propertyValue(&qos->property, kStateDsn) != nullptr;
    // Only presence matters for the state DSN, but participantProperty needs somewhere to put the
    // value.
    std::string ignored;
    // The participant is asked only when the reader QoS has no DSN of its own. A QoS that cannot
    // be read is a failure, not a "not found".
    if (!found && !participantProperty(participant, kStateDsn, &ignored, &found)) return DDS_BOOLEAN_FALSE;
    // A mark is stored only once the writer has committed the row of its sample: a crash never
    // leaves a mark that would drop a relayed copy of a sample the WH file lacks.
    if ((found || storage != nullptr) &&
        !addProperty(&qos->property, "dds.data_reader.state.hold_until_stored", "1"))
        return DDS_BOOLEAN_FALSE;
    // The user's own state database is used as configured: the service adds no file, driver or
    // credentials and only sets the kind.
    if (found) {
        qos->durability.kind = DDS_PERSISTENT_DURABILITY_QOS;
    } else if (storage != nullptr) {
        qos->durability.kind = DDS_PERSISTENT_DURABILITY_QOS;
        char dsn[PERSISTENCE_SERVICE_TOPIC_DSN_MAX];
        DDS_PropertyQosPolicy *p = &qos->property;
        // The chain stops at the first failure, leaving the properties added so far in the QoS.
        // Without a manager the driver text is empty, as for the writer history.
        if (!dataFileDsn(storage, "RS", guidName, dsn) ||
            !addProperty(p, "dds.data_reader.state.odbc.driver_ptr", manager != nullptr ? manager->driverText : "") ||
            !addProperty(p, kStateDsn, dsn) ||
            (isSet(storage->username) && !addProperty(p, "dds.data_reader.state.odbc.username", storage->username)) ||
            (isSet(storage->password) && !addProperty(p, "dds.data_reader.state.odbc.password", storage->password)) ||
            !addProperty(p, "dds.data_reader.state.restore", storage->restore ? "1" : "0") ||
            !addProperty(p, "dds.data_reader.state.checkpoint_frequency",
                         std::to_string(group->reader_checkpoint_frequency).c_str()))
            return DDS_BOOLEAN_FALSE;
        info(format("%s: PRSTDataReader queue state (Topic: %s) persisted with the following database parameters:\n\tDSN: "
                    "%s\n\tUsername: %s\n\tPassword: %s\n\tRestore: %s\n\tCheckpointFrequency: %d\n",
                    participantName, self->topicName, orEmpty(storage->connection_string), plainText(storage->username),
                    secretText(storage->password), storage->restore ? "true" : "false", group->reader_checkpoint_frequency));
    } else {
        // Neither a DSN from the user nor storage from the service: the reader state is not kept
        // in a database.
        qos->durability.kind = DDS_TRANSIENT_DURABILITY_QOS;
    }
    // 9
    if (self->synchronization &&
        !assertProperty(&qos->property, "dds.data_reader.queue.force_read_by_topic_order", "true",
                        "'dds.data_reader.queue.force_read_by_topic_order' property"))
        return DDS_BOOLEAN_FALSE;
    // 10, 11, 12
    qos->durability.direct_communication = DDS_BOOLEAN_TRUE;
    // As for the writer, a role name that is already set is left alone.
    if (qos->subscription_name.role_name == nullptr &&
        DDS_EntityNameQosPolicy_set_role_name(&qos->subscription_name, PERSISTENCE_SERVICE_ROLE_NAME) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_SET_FAILURE_s, "role name");
        return DDS_BOOLEAN_FALSE;
    }
    // A negative size means "not configured" and leaves both settings untouched. From zero up, the
    // pool limit is set together with dynamic allocation of fragmented samples.
    if (group->pool_sample_buffer_max_size >= 0) {
        qos->reader_resource_limits.dynamically_allocate_fragmented_samples = DDS_BOOLEAN_TRUE;
        if (!assertProperty(&qos->property, "dds.data_reader.history.memory_manager.fast_pool.pool_buffer_max_size",
                            std::to_string(group->pool_sample_buffer_max_size).c_str(), "property"))
            return DDS_BOOLEAN_FALSE;
    }
    qos->service.kind = DDS_PERSISTENCE_SERVICE_QOS;
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
