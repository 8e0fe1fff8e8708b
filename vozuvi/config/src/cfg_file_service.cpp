// The configuration object of a routing_service element: group name, administration, monitoring,
// default entity monitoring, Java settings and internal clock.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cfg_file_common.h"
#include "cfg_file_internals.h"
#include "vesk/core/heap.h"
#include "vesk/dlog/dlog.h"
#include "vesk/core/ntp_time.h"
#include "vesk/core/osapi.h"
#include "vesk/core/string_util.h"
#include "vozuvi/config/cfg_file_qos.h"
#include "vozuvi/serviceLib/routing_service.h"

using namespace vozuvicfg;

// Builds the configuration object of a service element from XML and hands it out to the rest of
// the configuration code. VOZUVICfgFileService_new sets defaults, copies the update target if
// there is one, and then lets the parse functions overlay what the element says.
// VOZUVICfgFileService_setUp runs on the finished object: it passes monitoring settings down to
// entity monitoring and puts the group name into the participant QoS. The "given" flags recorded
// while parsing decide what is inherited. The remaining functions find objects through the user
// data of the element tree and convert text and logger settings.
const char *const VOZUVI_XML_SERVICE_TAGS[VOZUVI_XML_SERVICE_TAG_COUNT] = {
    "administration", "monitoring", "internal_clock", "entity_monitoring", "jvm", "domain_route"};
// The array size comes from the count constant, so a name added here needs the constant raised
// too; a constant that is too large would leave null entries at the end. Both participant QoS tags
// are listed because parseAdministration accepts either.
const char *const VOZUVI_XML_ADMINISTRATION_TAGS[VOZUVI_XML_ADMINISTRATION_TAG_COUNT] = {
    "domain_id",      "distributed_logger", "domain_participant_qos", "participant_qos",
    "publisher_qos",  "subscriber_qos",     "datareader_qos",         "datawriter_qos",
    "memory_management", "save_path",       "save_on_update",         "reuse_monitoring_participant"};
const char *const VOZUVI_XML_MONITORING_TAGS[VOZUVI_XML_MONITORING_TAG_COUNT] = {
    "enabled",         "domain_id",          "ignore_initialization_failure", "status_publication_period",
    "statistics_sampling_period", "domain_participant_qos", "participant_qos", "publisher_qos",
    "datawriter_qos"};

namespace {

const DDS_Duration_t kOneSecond = {1, 0};
const DDS_Duration_t kFiveSeconds = {5, 0};

// Returns false so that an initializer can log and leave in one statement.
bool fail(const char *what)
{
    VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, what);
    return false;
}

// ---- Distributed logger options -----------------------------------------------------------------

void distLogOptionsDelete(QEL_DL_Options *options)
{
    // Accepts null, so the copy and finalize functions can call it whether or not options were
    // ever created. The contents go first, because finalize still needs the structure.
    if (options != nullptr) {
        QEL_DL_Options_finalize(options);
        QELOsapiHeap_freeStructure(options);
    }
}

// Options with the distributed logger's defaults.
QEL_DL_Options *distLogOptionsNew()
{
    QEL_DL_Options *options = nullptr;
    // Returns null without logging; reporting the failure is up to the caller.
    if (!QELOsapiHeap_allocateStructure(&options, QEL_DL_Options)) {
        return nullptr;
    }
    QEL_DL_Options_initialize(options);
    return options;
}

// ---- Administration -------------------------------------------------------------------------------

bool readStringList(const QELXMLUTILSObject *list, DDS_StringSeq *seq, const char *what);

// Reads one optional QoS element. A missing element counts as success and leaves the QoS as it
// was, so false always means that an element was present and could not be read. The callback runs
// before this returns and is not kept, which is why callers may capture locals by reference.
bool readQos(QELXMLUTILSObject *element, const char *tag, const char *tag2, const char *failure,
             const std::function<bool(QELXMLUTILSObject *)> &read)
{
    QELXMLUTILSObject *qos = VOZUVIXmlUtils_getFirstChildWithTags(element, tag, tag2);
    if (qos == nullptr) {
        return true;
    }
    if (!read(qos)) {
        return parseFailure(qos, failure);
    }
    return true;
}

// Overlays an administration element on a record that is already initialized or, for an update,
// already copied from the target. It stops at the first failure and leaves the record partly
// changed, so the caller has to discard the object.
bool parseAdministration(VOZUVICfgFileAdministration *admin, QELXMLUTILSObject *element, bool update)
{
    // The presence of the element turns administration on; the `enabled` child read below can turn
    // it off again.
    admin->enabled = DDS_BOOLEAN_TRUE;
    const char *shared = QELXMLUTILSObject_getAttribute(element, "shared_participant_ref");
    if (shared != nullptr && !replaceString(&admin->sharedParticipantName, shared)) {
        return parseFailure(element, "failed to set shared participant name");
    }
    if (!readBool(element, "enabled", &admin->enabled) || !readInt(element, "domain_id", &admin->domainId) ||
        !readText(element, "save_path", &admin->savePath) || !readBool(element, "save_on_update", &admin->saveOnUpdate)) {
        return false;
    }
    QELXMLUTILSObject *memory = child(element, "memory_management");
    if (memory != nullptr) {
        QELXMLUTILSObject *size = child(memory, "sample_buffer_min_size");
        if (size != nullptr) {
            DDS_Long value = 0;
            if (!VOZUVIXmlInt_getValue(size, &value)) {
                return parseFailure(size);
            }
            // DDS_LENGTH_UNLIMITED is -1, so it has to be recognized before the floor comparison,
            // which would otherwise take it for a value that is too small.
            if (value == DDS_LENGTH_UNLIMITED) {
                value = VOZUVI_XML_SAMPLE_BUFFER_UNLIMITED;
            } else if (value < VOZUVI_XML_SAMPLE_BUFFER_MIN_SIZE_FLOOR) {
                // A size under the floor is raised with a warning instead of failing the whole
                // configuration.
                VOZUVICfgLog_warn(&VOZUVI_LOG_XML_VALUE_TOO_SMALL_dd, VOZUVI_XML_LINE(size),
                                  VOZUVI_XML_SAMPLE_BUFFER_MIN_SIZE_FLOOR);
                value = VOZUVI_XML_SAMPLE_BUFFER_MIN_SIZE_FLOOR;
            }
            admin->sampleBufferMinSize = value;
        }
        if (!readBool(memory, "sample_buffer_trim_to_size", &admin->sampleBufferTrimToSize)) {
            return false;
        }
    }
    if (!readBool(element, "reuse_monitoring_participant", &admin->reuseMonitoringParticipant)) {
        return false;
    }
    QELXMLUTILSObject *access = child(element, "access_control");
    if (access != nullptr) {
        // A reference, so the values land directly in the administration record.
        QEL_Veltrox_AccessControl &control = admin->accessControl;
        if (!readBool(access, "read_only", &control.read_only) ||
            !readInt(access, "max_request_size", &control.max_request_size) ||
            !readText(access, "file_directory", &control.file_directory)) {
            return false;
        }
        QELXMLUTILSObject *requesters = child(access, "allowed_requesters");
        if (requesters != nullptr && !readStringList(requesters, &control.allowed_requesters, "allowed_requesters")) {
            return parseFailure(requesters);
        }
        // Checked once all children are read, because the check looks at the settings as a whole.
        // In an update that includes the values copied from the target.
        if (!QEL_Veltrox_AccessControl_check(&control)) {
            return parseFailure(access, "access_control");
        }
    }
    // Reusing the monitoring participant works by naming it as the shared one, with the same
    // constant that monitoringInitialize gives the monitoring participant. A name that is already
    // set, by shared_participant_ref or by the update target, is kept, so this has to come after
    // both have been taken in.
    if (admin->reuseMonitoringParticipant && admin->sharedParticipantName == nullptr &&
        !replaceString(&admin->sharedParticipantName, VOZUVI_XML_MONITORING_PARTICIPANT_NAME)) {
        return parseFailure(element, "failed to assign monitoring participant name as shared participant name");
    }
    if (!readText(element, "request_topic", &admin->requestTopicName) ||
        !readText(element, "reply_topic", &admin->replyTopicName) ||
        !readText(element, "request_type_name", &admin->requestTypeName) ||
        !readText(element, "reply_type_name", &admin->replyTypeName)) {
        return false;
    }
    // In an update snippet the QoS elements apply on top of the current QoS.
    auto base = [update](QELXMLUTILSObject *qos, const void *current) {
        // The base has to be attached to the element before the QoS getter reads it, so each
        // callback below calls this first. Outside an update no base is set.
        if (update) {
            VOZUVICfgFileParser_setQosUpdateBase(qos, current);
        }
    };
    // The reads are chained, so the first QoS that fails stops the rest. Reader and writer also
    // pass a topic name, the request topic for the reader and the reply topic for the writer.
    if (!readQos(element, "domain_participant_qos", "participant_qos", "administration participant QoS",
                 [&](QELXMLUTILSObject *q) {
                     base(q, &admin->participantQos);
                     return VOZUVICfgFileParser_getDomainParticipantQosOf(&admin->participantQos, q) != 0;
                 }) ||
        !readQos(element, "subscriber_qos", nullptr, "administration subscriber QoS",
                 [&](QELXMLUTILSObject *q) {
                     base(q, &admin->subscriberQos);
                     return VOZUVICfgFileParser_getSubscriberQos(&admin->subscriberQos, q) != 0;
                 }) ||
        !readQos(element, "publisher_qos", nullptr, "administration publisher QoS",
                 [&](QELXMLUTILSObject *q) {
                     base(q, &admin->publisherQos);
                     return VOZUVICfgFileParser_getPublisherQos(&admin->publisherQos, q) != 0;
                 }) ||
        !readQos(element, "datareader_qos", nullptr, "administration reader QoS",
                 [&](QELXMLUTILSObject *q) {
                     base(q, &admin->readerQos);
                     return VOZUVICfgFileParser_getDataReaderQos(&admin->readerQos, q, VOZUVI_XML_ADMIN_REQUEST_TOPIC) != 0;
                 }) ||
        !readQos(element, "datawriter_qos", nullptr, "administration writer QoS", [&](QELXMLUTILSObject *q) {
            base(q, &admin->writerQos);
            return VOZUVICfgFileParser_getDataWriterQos(&admin->writerQos, q, VOZUVI_XML_ADMIN_REPLY_TOPIC) != 0;
        })) {
        return false;
    }
    // Logger options are created only when this element is present. Until then the pointer stays
    // null, which VOZUVICfgFileAdministration_copy takes to mean that there are none.
    QELXMLUTILSObject *logger = child(element, "distributed_logger");
    if (logger != nullptr &&
        !VOZUVICfgFileParser_getDistLogOptions(VOZUVICfgFileParser_fromElement(logger), &admin->distLogOptions, logger)) {
        return parseFailure(logger);
    }
    return true;
}

// ---- Monitoring -----------------------------------------------------------------------------------

bool monitoringInitialize(VOZUVICfgFileMonitoring *m)
{
    *m = VOZUVICfgFileMonitoring{};
    // The record has just been cleared, so only the defaults that differ from the cleared state
    // are set here. On failure the record stays partly built and the caller finalizes it.
    m->statusPublicationPeriod = kFiveSeconds;
    m->statisticsSamplingPeriod = kOneSecond;
    m->ignoreInitializationFailure = DDS_BOOLEAN_TRUE;
    m->participantName = DDS_String_dup(VOZUVI_XML_MONITORING_PARTICIPANT_NAME);
    if (m->participantName == nullptr) {
        return fail("set monitoring participant ref");
    }
    if (DDS_DomainParticipantQos_initialize(&m->participantQos) != DDS_RETCODE_OK) {
        return fail("Default Participant QoS");
    }
    // Has to follow the initialize call, which fills in the whole QoS. The limit bounds the string
    // of propagated participant properties, and VOZUVICfgFileService_setUp adds the group name to
    // those.
    m->participantQos.resource_limits.participant_property_string_max_length = VOZUVI_XML_PARTICIPANT_RESOURCE_LIMIT_MIN;
    if (DDS_PublisherQos_initialize(&m->publisherQos) != DDS_RETCODE_OK) {
        return fail("Default Publisher QoS");
    }
    return true;
}

// Releases the name and both QoS values but not the record, which is embedded in the service
// object. The element the service parsed is not touched.
void monitoringFinalize(VOZUVICfgFileMonitoring *m)
{
    DDS_String_free(m->participantName);
    m->participantName = nullptr;
    DDS_DomainParticipantQos_finalize(&m->participantQos);
    DDS_PublisherQos_finalize(&m->publisherQos);
}

// The index ties three lists together: with i = 1, "one_minute" is read into values[1] and its
// presence noted through given[1]. Both callers therefore have to build their pointer arrays in
// exactly the order of the tags.
bool parseHistoricalWindows(const QELXMLUTILSObject *history, DDS_Boolean *values[5], DDS_Boolean *given[5])
{
    static const char *const tags[5] = {"five_second", "one_minute", "five_minute", "one_hour", "up_time"};
    for (int i = 0; i < 5; ++i) {
        if (!readBool(history, tags[i], values[i], given[i])) {
            return false;
        }
    }
    return true;
}

// Overlays a monitoring element on defaults or on the values copied from an update target. It
// stops at the first failure, with the earlier fields already changed.
bool parseMonitoring(VOZUVICfgFileMonitoring *m, QELXMLUTILSObject *element, bool update)
{
    // A monitoring element turns monitoring on unless it says otherwise; an update that does not
    // name `enabled` keeps the current value.
    if (!update) {
        m->enabled = DDS_BOOLEAN_TRUE;
    }
    if (!readBool(element, "enabled", &m->enabled, &m->enabledGiven) || !readInt(element, "domain_id", &m->domainId) ||
        !readBool(element, "ignore_initialization_failure", &m->ignoreInitializationFailure) ||
        !readDuration(element, "status_publication_period", &m->statusPublicationPeriod) ||
        !readDuration(element, "statistics_sampling_period", &m->statisticsSamplingPeriod)) {
        return false;
    }
    QELXMLUTILSObject *history = child(element, "historical_statistics");
    if (history != nullptr) {
        // Set by the presence of the element alone, so an empty historical_statistics also counts
        // as given. Entity monitoring that takes over these settings takes over this flag with
        // them.
        m->historicalStatisticsGiven = DDS_BOOLEAN_TRUE;
        DDS_Boolean *values[5] = {&m->fiveSecond, &m->oneMinute, &m->fiveMinute, &m->oneHour, &m->upTime};
        DDS_Boolean *given[5] = {&m->fiveSecondGiven, &m->oneMinuteGiven, &m->fiveMinuteGiven, &m->oneHourGiven,
                                 &m->upTimeGiven};
        if (!parseHistoricalWindows(history, values, given)) {
            return false;
        }
    }
    QELXMLUTILSObject *participantQos = VOZUVIXmlUtils_getFirstChildWithTags(element, "domain_participant_qos", "participant_qos");
    QELXMLUTILSObject *publisherQos = child(element, "publisher_qos");
    // The bases have to be in place before the getters below run, so that a snippet naming a
    // single policy keeps the rest of the QoS copied from the target.
    if (update) {
        VOZUVICfgFileParser_setQosUpdateBase(participantQos, &m->participantQos);
        VOZUVICfgFileParser_setQosUpdateBase(publisherQos, &m->publisherQos);
    }
    if (participantQos != nullptr && !VOZUVICfgFileParser_getDomainParticipantQosOf(&m->participantQos, participantQos)) {
        return parseFailure(participantQos, "monitoring participant QoS");
    }
    if (publisherQos != nullptr && !VOZUVICfgFileParser_getPublisherQos(&m->publisherQos, publisherQos)) {
        return parseFailure(publisherQos, "monitoring publisher QoS");
    }
    return true;
}

// ---- Java settings --------------------------------------------------------------------------------

bool readStringList(const QELXMLUTILSObject *list, DDS_StringSeq *seq, const char *what)
{
    // Collects the text pointers first, because the sequence is built from an array. Only children
    // tagged "element" count; others are skipped.
    std::vector<const char *> texts;
    for (QELXMLUTILSObject *e = QELXMLUTILSObject_getFirstChildWithTag(list, "element"); e != nullptr;
         e = QELXMLUTILSObject_getNextSiblingWithTag(e, "element")) {
        texts.push_back(QELXMLUTILSObject_getText(e));
    }
    DDS_StringSeq copy;
    DDS_StringSeq_initialize(&copy);
    // The list is built in a temporary and copied over only when complete, so a failure while
    // building leaves seq untouched. The copy replaces the old contents, so a list in an update
    // snippet takes the place of the target's list and is not appended to it.
    bool ok = DDS_StringSeq_from_array(&copy, const_cast<char **>(texts.data()), (DDS_Long)texts.size()) &&
              DDS_StringSeq_copy(seq, &copy) != nullptr;
    // Runs on success and on failure, since the temporary owns its strings either way.
    DDS_StringSeq_finalize(&copy);
    if (!ok) {
        char count[32];
        // The number carries a leading space to stand apart in the message: three entries give "
        // 3".
        std::snprintf(count, sizeof(count), " %zu", texts.size());
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_FAILURE_ss, what, count);
    }
    return ok;
}

// Reads the library name and the two string lists. A list that is absent keeps its contents, so an
// update that names only the options leaves the class path copied from the target.
bool parseJvm(VOZUVICfgFileService *self, const QELXMLUTILSObject *jvm)
{
    if (!readText(jvm, "dll", &self->jvmLibrary)) {
        return false;
    }
    QELXMLUTILSObject *classPath = child(jvm, "class_path");
    if (classPath != nullptr && !readStringList(classPath, &self->jvmClassPath, "classPath")) {
        return parseFailure(classPath);
    }
    QELXMLUTILSObject *options = child(jvm, "options");
    if (options != nullptr && !readStringList(options, &self->jvmOptions, "options")) {
        return parseFailure(options);
    }
    return true;
}

// ---- Creation -------------------------------------------------------------------------------------

void copyFromTarget(VOZUVICfgFileService *self, const VOZUVICfgFileService *target, bool *ok)
{
    // Runs after the defaults are set and before the snippet is parsed, so that what the snippet
    // names wins over the target. The chained copies stop at the first failure, which the caller
    // learns through ok and answers by discarding the object.
    self->enabled = target->enabled;
    *ok = replaceString(&self->groupName, target->groupName) && replaceString(&self->jvmLibrary, target->jvmLibrary) &&
          DDS_StringSeq_copy(&self->jvmClassPath, &target->jvmClassPath) != nullptr &&
          DDS_StringSeq_copy(&self->jvmOptions, &target->jvmOptions) != nullptr &&
          VOZUVICfgFileAdministration_copy(&self->administration, &target->administration) != nullptr;
    // Copied field by field because the record owns a string and two QoS values; assigning it
    // whole would leave both objects releasing the same memory. participantName is left out, since
    // monitoringInitialize has already set it here. A new monitoring field has to be added to this
    // list, or updates lose it.
    const VOZUVICfgFileMonitoring &from = target->monitoring;
    VOZUVICfgFileMonitoring &to = self->monitoring;
    to.enabled = from.enabled;
    to.enabledGiven = from.enabledGiven;
    to.domainId = from.domainId;
    to.statusPublicationPeriod = from.statusPublicationPeriod;
    to.statisticsSamplingPeriod = from.statisticsSamplingPeriod;
    to.ignoreInitializationFailure = from.ignoreInitializationFailure;
    to.historicalStatisticsGiven = from.historicalStatisticsGiven;
    to.fiveSecond = from.fiveSecond;
    to.fiveSecondGiven = from.fiveSecondGiven;
    to.oneMinute = from.oneMinute;
    to.oneMinuteGiven = from.oneMinuteGiven;
    to.fiveMinute = from.fiveMinute;
    to.fiveMinuteGiven = from.fiveMinuteGiven;
    to.oneHour = from.oneHour;
    to.oneHourGiven = from.oneHourGiven;
    to.upTime = from.upTime;
    to.upTimeGiven = from.upTimeGiven;
    *ok = *ok && DDS_DomainParticipantQos_copy(&to.participantQos, &from.participantQos) == DDS_RETCODE_OK &&
          DDS_PublisherQos_copy(&to.publisherQos, &from.publisherQos) == DDS_RETCODE_OK;
    // Entity monitoring is assigned whole, with its "given" flags, so a setting the target named
    // itself still counts as given after the update. VOZUVICfgFileService_finalize releases
    // nothing of this record.
    self->entityMonitoring = target->entityMonitoring;
}

// A property that is already there is kept, so a value set in the QoS wins over the service's own
// group name, and a second call adds no duplicate. The last argument makes the property propagate,
// so remote participants see it in discovery.
bool addGroupNameProperty(DDS_DomainParticipantQos *qos, const char *groupName)
{
    if (DDS_PropertyQosPolicyHelper_lookup_property(&qos->property, VOZUVI_XML_GROUP_NAME_PROPERTY) != nullptr) {
        return true;
    }
    return DDS_PropertyQosPolicyHelper_add_property(&qos->property, VOZUVI_XML_GROUP_NAME_PROPERTY, groupName,
                                                    DDS_BOOLEAN_TRUE) == DDS_RETCODE_OK;
}

}  // namespace

// ---- Entity monitoring ------------------------------------------------------------------------------

void VOZUVICfgFileEntityMonitoring_initialize(VOZUVICfgFileEntityMonitoring *self)
{
    *self = VOZUVICfgFileEntityMonitoring{};
    // These defaults hold only until inheritEntityMonitoring runs, which replaces what was not
    // given. An exception is the sampling period, which the caller can ask to keep.
    self->enabled = DDS_BOOLEAN_TRUE;
    self->statusPublicationPeriod = DDS_DURATION_INFINITE;
    self->statisticsSamplingPeriod = kOneSecond;
}

// Reads each setting together with a flag that says whether the element named it. The flags matter
// as much as the values: without them, inheritEntityMonitoring could not tell an explicit setting
// from a default of the same value.
DDS_Boolean VOZUVICfgFileEntityMonitoring_parse(VOZUVICfgFileEntityMonitoring *self, const QELXMLUTILSObject *element)
{
    if (!readBool(element, "enabled", &self->enabled, &self->enabledGiven) ||
        !readDuration(element, "status_publication_period", &self->statusPublicationPeriod,
                      &self->statusPublicationPeriodGiven) ||
        !readDuration(element, "statistics_sampling_period", &self->statisticsSamplingPeriod,
                      &self->statisticsSamplingPeriodGiven)) {
        return DDS_BOOLEAN_FALSE;
    }
    QELXMLUTILSObject *history = child(element, "historical_statistics");
    if (history != nullptr) {
        // An empty element counts as given too, which stops the windows from being inherited.
        self->historicalStatisticsGiven = DDS_BOOLEAN_TRUE;
        DDS_Boolean *values[5] = {&self->fiveSecond, &self->oneMinute, &self->fiveMinute, &self->oneHour, &self->upTime};
        DDS_Boolean *given[5] = {&self->fiveSecondGiven, &self->oneMinuteGiven, &self->fiveMinuteGiven,
                                 &self->oneHourGiven, &self->upTimeGiven};
        if (!parseHistoricalWindows(history, values, given)) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// Fills the settings the entity did not give itself from the monitoring settings. Both records
// have to be fully parsed first, and an update or a default that arrives later would not be passed
// on.
void vozuvicfg::inheritEntityMonitoring(VOZUVICfgFileEntityMonitoring *e, const VOZUVICfgFileMonitoring *m,
                                        bool keepSamplingWhenPublicationAndHistoryGiven)
{
    if (!e->statusPublicationPeriodGiven) {
        e->statusPublicationPeriod = m->statusPublicationPeriod;
    }
    // Has to be tested before the block below overwrites historicalStatisticsGiven. Take an entity
    // that gives a publication period and historical statistics but no sampling period, with
    // monitoring sampling every 2 seconds: if the caller asks to keep it, the entity stays at its
    // default of 1 second; otherwise it gets 2 seconds.
    if (!e->statisticsSamplingPeriodGiven &&
        !(keepSamplingWhenPublicationAndHistoryGiven && e->statusPublicationPeriodGiven && e->historicalStatisticsGiven)) {
        e->statisticsSamplingPeriod = m->statisticsSamplingPeriod;
    }
    // The windows are inherited together or not at all. An entity that names only one_minute does
    // not get five_second from monitoring, since its own historical_statistics element already
    // counts as given.
    if (!e->historicalStatisticsGiven) {
        e->historicalStatisticsGiven = m->historicalStatisticsGiven;
        e->fiveSecond = m->fiveSecond;
        e->fiveSecondGiven = m->fiveSecondGiven;
        e->oneMinute = m->oneMinute;
        e->oneMinuteGiven = m->oneMinuteGiven;
        e->fiveMinute = m->fiveMinute;
        e->fiveMinuteGiven = m->fiveMinuteGiven;
        e->oneHour = m->oneHour;
        e->oneHourGiven = m->oneHourGiven;
        e->upTime = m->upTime;
        e->upTimeGiven = m->upTimeGiven;
    }
    if (!e->enabledGiven) {
        e->enabled = m->enabled;
    }
    // Taken over without a condition, because entity monitoring reads no such setting of its own.
    e->ignoreInitializationFailure = m->ignoreInitializationFailure;
}

// ---- Administration record ---------------------------------------------------------------------------

DDS_Boolean VOZUVICfgFileAdministration_initialize(VOZUVICfgFileAdministration *self)
{
    *self = VOZUVICfgFileAdministration{};
    // Default for when memory_management names no minimum size; a value from the file goes through
    // the floor check in parseAdministration.
    self->sampleBufferMinSize = 32768;
    QEL_Veltrox_AccessControl_initialize(&self->accessControl);
    // The QoS values have to be initialized before the adjustments further down, which change
    // single policies on top of the DDS defaults.
    if (DDS_DomainParticipantQos_initialize(&self->participantQos) != DDS_RETCODE_OK) {
        fail("Default Participant QoS");
        return DDS_BOOLEAN_FALSE;
    }
    if (DDS_SubscriberQos_initialize(&self->subscriberQos) != DDS_RETCODE_OK ||
        DDS_PublisherQos_initialize(&self->publisherQos) != DDS_RETCODE_OK ||
        DDS_DataReaderQos_initialize(&self->readerQos) != DDS_RETCODE_OK ||
        DDS_DataWriterQos_initialize(&self->writerQos) != DDS_RETCODE_OK) {
        fail("Default QoS");
        return DDS_BOOLEAN_FALSE;
    }
    // Commands and replies are kept until delivered, in bounded queues.
    self->readerQos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    // With keep-all history the depth does not limit the queue, so max_samples is what bounds it.
    self->readerQos.resource_limits.max_samples = 32;
    self->writerQos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    self->writerQos.resource_limits.max_samples = 32;
    // With keep-all history and a full queue, a write waits for room; after 60 seconds it gives up
    // with a timeout.
    self->writerQos.reliability.max_blocking_time = DDS_Duration_t{60, 0};
    DDS_RtpsReliableWriterProtocol_t &w = self->writerQos.protocol.rtps_reliable_writer;
    // The second member is in nanoseconds, so this is 0.1 seconds. Using it for all three
    // heartbeat periods keeps the rate the same in normal, fast and late-joiner operation.
    const DDS_Duration_t hundredMs = {0, 100000000};
    w.heartbeat_period = hundredMs;
    w.fast_heartbeat_period = hundredMs;
    w.late_joiner_heartbeat_period = hundredMs;
    // A reader that does not answer is not marked inactive for missed heartbeats, however many go
    // by.
    w.max_heartbeat_retries = DDS_LENGTH_UNLIMITED;
    // Spreads four heartbeats over a full queue: with 32 samples, one travels along with every 8th
    // sample.
    w.heartbeats_per_max_samples = 4;
    // Zero for both delays means a lost sample is resent as soon as it is asked for.
    w.min_nack_response_delay = DDS_Duration_t{0, 0};
    w.max_nack_response_delay = DDS_Duration_t{0, 0};
    // Equal limits fix the send window, and 32 matches max_samples, so the whole queue can be
    // waiting for acknowledgement at once.
    w.min_send_window_size = 32;
    w.max_send_window_size = 32;
    return DDS_BOOLEAN_TRUE;
}

// Copies into a record that is already initialized and returns it, or null on failure. A failure
// partway leaves the earlier fields changed, so the destination must then be discarded and not
// used as a mix of both.
VOZUVICfgFileAdministration *VOZUVICfgFileAdministration_copy(VOZUVICfgFileAdministration *dst,
                                                              const VOZUVICfgFileAdministration *src)
{
    dst->enabled = src->enabled;
    dst->domainId = src->domainId;
    dst->saveOnUpdate = src->saveOnUpdate;
    dst->sampleBufferMinSize = src->sampleBufferMinSize;
    dst->sampleBufferTrimToSize = src->sampleBufferTrimToSize;
    dst->reuseMonitoringParticipant = src->reuseMonitoringParticipant;
    if (!QEL_Veltrox_AccessControl_copy(&dst->accessControl, &src->accessControl)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "access control");
        return nullptr;
    }
    if (!replaceString(&dst->savePath, src->savePath) || !replaceString(&dst->requestTopicName, src->requestTopicName) ||
        !replaceString(&dst->replyTopicName, src->replyTopicName) ||
        !replaceString(&dst->requestTypeName, src->requestTypeName) ||
        !replaceString(&dst->replyTypeName, src->replyTypeName) ||
        !replaceString(&dst->sharedParticipantName, src->sharedParticipantName)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "administration names");
        return nullptr;
    }
    if (DDS_DomainParticipantQos_copy(&dst->participantQos, &src->participantQos) != DDS_RETCODE_OK ||
        DDS_SubscriberQos_copy(&dst->subscriberQos, &src->subscriberQos) != DDS_RETCODE_OK ||
        DDS_PublisherQos_copy(&dst->publisherQos, &src->publisherQos) != DDS_RETCODE_OK) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "administration QoS");
        return nullptr;
    }
    if (DDS_DataReaderQos_copy(&dst->readerQos, &src->readerQos) != DDS_RETCODE_OK) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "DataReader QoS");
        return nullptr;
    }
    if (DDS_DataWriterQos_copy(&dst->writerQos, &src->writerQos) != DDS_RETCODE_OK) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "DataWriter QoS");
        return nullptr;
    }
    // The destination ends up with options exactly when the source has them. Existing options are
    // reused, missing ones created, and those the source lacks are deleted. The two records never
    // share one options object, since each frees its own.
    if (src->distLogOptions != nullptr) {
        if (dst->distLogOptions == nullptr && (dst->distLogOptions = distLogOptionsNew()) == nullptr) {
            return nullptr;
        }
        if (!QEL_DL_Options_copy(dst->distLogOptions, src->distLogOptions)) {
            return nullptr;
        }
    } else {
        distLogOptionsDelete(dst->distLogOptions);
        dst->distLogOptions = nullptr;
    }
    return dst;
}

// Releases what the record owns but not the record itself, which is embedded in the service
// object.
void VOZUVICfgFileAdministration_finalize(VOZUVICfgFileAdministration *self)
{
    // Holds the addresses of the fields, not their values, so the loop can also reset each field
    // to null. A new string field has to be added here to be released.
    char **strings[] = {&self->savePath, &self->requestTopicName, &self->replyTopicName, &self->requestTypeName,
                        &self->replyTypeName, &self->sharedParticipantName};
    for (char **s : strings) {
        DDS_String_free(*s);
        *s = nullptr;
    }
    DDS_DomainParticipantQos_finalize(&self->participantQos);
    DDS_SubscriberQos_finalize(&self->subscriberQos);
    DDS_PublisherQos_finalize(&self->publisherQos);
    DDS_DataReaderQos_finalize(&self->readerQos);
    DDS_DataWriterQos_finalize(&self->writerQos);
    distLogOptionsDelete(self->distLogOptions);
    self->distLogOptions = nullptr;
    QEL_Veltrox_AccessControl_finalize(&self->accessControl);
}

// ---- Service -------------------------------------------------------------------------------------

DDS_Boolean VOZUVICfgFileService_getDefaultServiceName(char *out, size_t size, const char *hostName,
                                                       DDS_UnsignedLong hostId, DDS_UnsignedLongLong processId)
{
    // Composes the prefix, host name, "_" and process ID, or the prefix, host ID and process ID
    // joined by "_" when the host name says nothing useful.
    if (out == nullptr || size == 0) {
        return DDS_BOOLEAN_FALSE;
    }
    // Terminates the buffer before the first step that can fail, since VOZUVICfgFileService_new
    // uses the name without testing the result.
    out[0] = '\0';
    // A 64-bit process ID has at most 20 digits, so it fits with its terminator.
    char pid[32];
    if (QELOsapiUtility_snprintf(pid, sizeof(pid), "%llu", (unsigned long long)processId) < 0) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "process ID as string");
        return DDS_BOOLEAN_FALSE;
    }
    if (QELOsapiUtility_strcpy(out, size, VOZUVI_XML_DEFAULT_SERVICE_NAME_PREFIX) == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "base name for default service name");
        return DDS_BOOLEAN_FALSE;
    }
    // The loopback names are the same on every machine, so they would not tell two hosts apart;
    // the numeric host ID is used in their place.
    bool namedHost = hostName != nullptr && hostName[0] != '\0' && std::strcmp(hostName, "localhost") != 0 &&
                     std::strcmp(hostName, "127.0.0.1") != 0;
    if (namedHost) {
        // The host name is cut so that "_<pid>" still fits.
        size_t used = std::strlen(out);
        // One byte is set aside for the terminator. With size 32, 10 characters in place and
        // process ID 1234, room is 21, suffix 5 and take 16, which makes 10 + 16 + 1 + 4 = 31
        // characters.
        size_t room = size - 1 - used;
        size_t suffix = 1 + std::strlen(pid);
        // Comparing first keeps the unsigned subtraction from wrapping around to a huge count when
        // even the suffix does not fit; then nothing of the host name is taken.
        size_t take = room > suffix ? room - suffix : 0;
        QELOsapiUtility_strncat(out, size, hostName, take);
        if (QELOsapiUtility_strncat(out, size, "_", 1) == nullptr) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "'_' character to default service name");
            return DDS_BOOLEAN_FALSE;
        }
        if (QELOsapiUtility_strncat(out, size, pid, std::strlen(pid)) == nullptr) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "app ID to default service name");
            return DDS_BOOLEAN_FALSE;
        }
        return DDS_BOOLEAN_TRUE;
    }
    // Writes the whole name anew from the start of the buffer, over the prefix copied above.
    if (QELOsapiUtility_snprintf(out, size, "%s_%u_%s", VOZUVI_XML_DEFAULT_SERVICE_NAME_PREFIX, (unsigned)hostId, pid) < 0) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "default service name");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Releases what the object owns but leaves the structure to the caller. The element pointers and
// the service property are not released, because the object only refers to them.
void VOZUVICfgFileService_finalize(VOZUVICfgFileService *self)
{
    if (self == nullptr) {
        return;
    }
    // Freed with the counterpart of the allocation in setGroupName, whereas jvmLibrary goes
    // through the DDS string functions.
    if (self->groupName != nullptr) {
        QELOsapiHeap_freeString(self->groupName);
        self->groupName = nullptr;
    }
    DDS_String_free(self->jvmLibrary);
    self->jvmLibrary = nullptr;
    DDS_StringSeq_finalize(&self->jvmClassPath);
    DDS_StringSeq_finalize(&self->jvmOptions);
    VOZUVICfgFileAdministration_finalize(&self->administration);
    monitoringFinalize(&self->monitoring);
}

// Undoes VOZUVICfgFileService_new: first the contents, then the structure. Null is ignored.
void VOZUVICfgFileService_delete(void *object)
{
    VOZUVICfgFileService *self = static_cast<VOZUVICfgFileService *>(object);
    if (self != nullptr) {
        VOZUVICfgFileService_finalize(self);
        QELOsapiHeap_freeStructure(self);
    }
}

namespace {

// The group name lives in a heap string of at least 256 bytes.
bool setGroupName(VOZUVICfgFileService *self, const char *name)
{
    size_t length = std::strlen(name);
    // The capacity leaves out the terminator. With a buffer size of 256, a name of 10 characters
    // gets a capacity of 255, and one of 300 characters gets 300.
    size_t capacity = length < VOZUVI_XML_GROUP_NAME_BUFFER_SIZE ? VOZUVI_XML_GROUP_NAME_BUFFER_SIZE - 1 : length;
    char *buffer = nullptr;
    if (!QELOsapiHeap_allocateString(&buffer, capacity)) {
        return false;
    }
    // The old name is freed only after the new buffer is filled, so a failed allocation keeps the
    // old name and the argument may even point to it. The extra byte copies the terminator.
    std::memcpy(buffer, name, length + 1);
    if (self->groupName != nullptr) {
        QELOsapiHeap_freeString(self->groupName);
    }
    self->groupName = buffer;
    return true;
}

}  // namespace

// Creates the service object for an element, or returns null after releasing everything built so
// far. Settings are applied in rising priority: defaults, then the update target's values, then
// the element's own, and for monitoring finally the caller's property.
void *VOZUVICfgFileService_new(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element)
{
    VOZUVICfgFileService *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVICfgFileService)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "VOZUVICfgFileService");
        return nullptr;
    }
    // Carries the result through the function: once false, the later parsing steps are skipped and
    // control falls to the one cleanup block at the end.
    bool ok = true;
    QELXMLUTILSObject *root = QELXMLUTILSObject_getRootElement(element);
    // Tells whether the element is an update snippet, which changes how the defaults, the QoS
    // bases and the monitoring switches are handled below.
    bool update = VOZUVICfgFileParser_getUpdateTarget(parser, element) != nullptr;
    // An update snippet hangs beside its target under the dds root as well.
    if (root == nullptr || !isTag(root, VOZUVI_XML_ROOT_TAG)) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_PARSE_FAILURE_dss, VOZUVI_XML_LINE(element), VOZUVI_XML_TAG(element),
                           "invalid parent");
        ok = false;
    }
    self->enabled = DDS_BOOLEAN_TRUE;
    self->element = element;
    self->serviceProperty = VOZUVICfgFileParser_getServiceProperty(parser);
    // Initialized even when the root check has failed, because the cleanup finalizes both
    // sequences in any case.
    DDS_StringSeq_initialize(&self->jvmClassPath);
    DDS_StringSeq_initialize(&self->jvmOptions);
    if (ok && !VOZUVICfgFileAdministration_initialize(&self->administration)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "administration");
        ok = false;
    }
    if (ok && !monitoringInitialize(&self->monitoring)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "monitoring");
        ok = false;
    }
    VOZUVICfgFileEntityMonitoring_initialize(&self->entityMonitoring);
    if (ok) {
        // The default name is set first so that the object always has one. An update then replaces
        // it with the target's name, and a group_name attribute replaces either.
        char name[VOZUVI_XML_GROUP_NAME_BUFFER_SIZE];
        char host[VOZUVI_XML_GROUP_NAME_BUFFER_SIZE] = "";
        if (!QELOsapiHost_getHostName(host, sizeof(host))) {
            // An empty host name makes the default name fall back on the host ID.
            host[0] = '\0';
        }
        VOZUVICfgFileService_getDefaultServiceName(name, sizeof(name), host, QELOsapiHost_getId(),
                                                   QELOsapiProcess_getId());
        if (!setGroupName(self, name)) {
            VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "Group name buffer");
            ok = false;
        }
    }
    if (ok && update) {
        const VOZUVICfgFileService *target =
            static_cast<const VOZUVICfgFileService *>(VOZUVIXmlObject_getUpdateTargetExtensionObject(element));
        // The target element can be known while no object is attached to it; there is then nothing
        // to build on, and the update fails.
        if (target == nullptr) {
            ok = parseFailure(element, "update target has no object");
        } else {
            copyFromTarget(self, target, &ok);
            if (!ok) {
                VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "update target");
            }
        }
    }
    if (ok) {
        // Read after the target has been copied, otherwise the target's name would overwrite it.
        const char *groupName = QELXMLUTILSObject_getAttribute(element, "group_name");
        if (groupName != nullptr && !setGroupName(self, groupName)) {
            ok = parseFailure(element, "group_name");
        }
    }
    if (ok && !VOZUVIXmlObject_getEnabledAttribute(element, &self->enabled)) {
        ok = parseFailure(element);
    }
    QELXMLUTILSObject *administration = child(element, "administration");
    if (ok && administration != nullptr && !parseAdministration(&self->administration, administration, update)) {
        ok = parseFailure(administration);
    }
    QELXMLUTILSObject *monitoring = child(element, "monitoring");
    if (ok && monitoring != nullptr) {
        // Remembers the element itself besides the parsed values.
        self->monitoringElement = monitoring;
        if (!parseMonitoring(&self->monitoring, monitoring, update)) {
            ok = parseFailure(monitoring);
        }
    }
    QELXMLUTILSObject *clock = child(element, "internal_clock");
    if (ok && clock != nullptr) {
        // An internal_clock element without text is an error and not a request for a default; to
        // use none, the element has to be left out.
        if (!QELXMLUTILSObject_hasText(clock)) {
            ok = parseFailure(clock);
        } else {
            // Keeps the element's text without making a copy that finalize would release, so the
            // text has to stay valid as long as the object uses it.
            self->internalClock = QELXMLUTILSObject_getText(clock);
        }
    }
    // The caller's monitoring switches; an update leaves them to the file.
    const QEL_RoutingServiceProperty *property = self->serviceProperty;
    if (ok && !update && property != nullptr) {
        // An explicit request from the caller wins over the file, even over a monitoring element
        // that says it is disabled, and it replaces the domain as well.
        if (property->enable_monitoring) {
            self->monitoring.enabled = DDS_BOOLEAN_TRUE;
            self->monitoring.domainId = property->monitoring_domain_id;
        } else if (monitoring == nullptr) {
            if (property->enable_administration) {
                self->monitoring.enabled = DDS_BOOLEAN_TRUE;
                self->monitoring.domainId = property->administration_domain_id;
            } else if (self->administration.enabled) {
                self->monitoring.enabled = DDS_BOOLEAN_TRUE;
                self->monitoring.domainId = self->administration.domainId;
            }
        }
    } else if (ok && !update && monitoring == nullptr && self->administration.enabled) {
        self->monitoring.enabled = DDS_BOOLEAN_TRUE;
        self->monitoring.domainId = self->administration.domainId;
    }
    QELXMLUTILSObject *entityMonitoring = child(element, "entity_monitoring");
    // Only reads what the element gives; taking over the rest from the monitoring settings waits
    // for VOZUVICfgFileService_setUp.
    if (ok && entityMonitoring != nullptr && !VOZUVICfgFileEntityMonitoring_parse(&self->entityMonitoring, entityMonitoring)) {
        ok = parseFailure(entityMonitoring);
    }
    QELXMLUTILSObject *jvm = child(element, "jvm");
    if (ok && jvm != nullptr && !parseJvm(self, jvm)) {
        ok = parseFailure(jvm);
    }
    if (!ok) {
        parseFailure(element);
        // The object has not been handed out yet, so it is released here. Finalize only empties
        // it, which is why the structure is freed separately.
        VOZUVICfgFileService_finalize(self);
        QELOsapiHeap_freeStructure(self);
        VOZUVICfgLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVICfgFileService object");
        return nullptr;
    }
    return self;
}

// Completes the object once it is fully parsed, because both steps need final values: the
// monitoring settings to pass down and the group name that goes into the QoS. The parser argument
// is not used.
DDS_Boolean VOZUVICfgFileService_setUp(VOZUVICfgFileParser *, void *object)
{
    VOZUVICfgFileService *self = static_cast<VOZUVICfgFileService *>(object);
    // Historical statistics taken over from the monitoring settings do not count as given by the
    // service itself (its entities, which inherit the same way, count them as given).
    const DDS_Boolean historicalStatisticsGiven = self->entityMonitoring.historicalStatisticsGiven;
    // With false, a sampling period that was not given is taken from monitoring in each case, even
    // if the service gave its own publication period and windows.
    inheritEntityMonitoring(&self->entityMonitoring, &self->monitoring, false);
    // Puts back only the summary flag; the inherited windows and their own flags stay.
    self->entityMonitoring.historicalStatisticsGiven = historicalStatisticsGiven;
    if (!addGroupNameProperty(&self->administration.participantQos, self->groupName)) {
        VOZUVICfgLog_error(&QEL_LOG_ASSERT_FAILURE_s, "group_name property for administration participant QoS");
        return DDS_BOOLEAN_FALSE;
    }
    // Administration and monitoring have separate participant QoS values, so each needs the
    // property.
    if (!addGroupNameProperty(&self->monitoring.participantQos, self->groupName)) {
        VOZUVICfgLog_error(&QEL_LOG_ASSERT_FAILURE_s, "group_name property for monitoring participant QoS");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Start of a walk over the domain routes, continued with VOZUVICfgFileService_getNextDomainRoute
// until that returns null. A null service gives null, so the walk is simply empty.
VOZUVICfgFileDomainRoute *VOZUVICfgFileService_getFirstDomainRoute(const VOZUVICfgFileService *self)
{
    return self != nullptr ? static_cast<VOZUVICfgFileDomainRoute *>(firstObjectWithTag(self->element, "domain_route"))
                           : nullptr;
}

// Finds its place through the element stored in the route, so no separate iterator is needed, but
// the route has to be still alive.
VOZUVICfgFileDomainRoute *VOZUVICfgFileService_getNextDomainRoute(const VOZUVICfgFileDomainRoute *route)
{
    return route != nullptr ? static_cast<VOZUVICfgFileDomainRoute *>(nextObjectWithTag(route->element, "domain_route"))
                            : nullptr;
}

// ---- Shared helpers --------------------------------------------------------------------------------

void *vozuvicfg::nextObjectWithTag(const QELXMLUTILSObject *element, const char *tag1, const char *tag2)
{
    // Starts behind the given element and returns the object attached to the next match, not the
    // element. Update snippets are passed over because they only describe changes to another
    // object, and so are elements that have no object.
    for (QELXMLUTILSObject *s = element != nullptr ? QELXMLUTILSObject_getNextSibling(element) : nullptr; s != nullptr;
         s = QELXMLUTILSObject_getNextSibling(s)) {
        if ((isTag(s, tag1) || (tag2 != nullptr && isTag(s, tag2))) && !isUpdateSnippet(s) &&
            QELXMLUTILSObject_getUserData(s) != nullptr) {
            return QELXMLUTILSObject_getUserData(s);
        }
    }
    return nullptr;
}

// Has to test the first child itself, since nextObjectWithTag begins with the sibling after the
// element it is given. The conditions in both have to stay the same, or the first child would be
// judged by other rules than the rest.
void *vozuvicfg::firstObjectWithTag(const QELXMLUTILSObject *parent, const char *tag1, const char *tag2)
{
    QELXMLUTILSObject *first = parent != nullptr ? QELXMLUTILSObject_getFirstChild(parent) : nullptr;
    if (first == nullptr) {
        return nullptr;
    }
    if ((isTag(first, tag1) || (tag2 != nullptr && isTag(first, tag2))) && !isUpdateSnippet(first) &&
        QELXMLUTILSObject_getUserData(first) != nullptr) {
        return QELXMLUTILSObject_getUserData(first);
    }
    return nextObjectWithTag(first, tag1, tag2);
}

// Climbs from the element itself, so a service element finds its own object. Null can mean that no
// such element encloses it or that the nearest one has no object attached.
VOZUVICfgFileService *vozuvicfg::enclosingService(const QELXMLUTILSObject *element)
{
    for (const QELXMLUTILSObject *e = element; e != nullptr; e = QELXMLUTILSObject_getParent(e)) {
        if (isTag(e, VOZUVI_XML_ROUTING_SERVICE_TAG)) {
            return static_cast<VOZUVICfgFileService *>(QELXMLUTILSObject_getUserData(e));
        }
    }
    return nullptr;
}

// Returns the caller's property without copying it, so it has to outlive the objects that keep the
// pointer. The result can be null, which VOZUVICfgFileService_new handles as having no switches
// from the caller.
const QEL_RoutingServiceProperty *VOZUVICfgFileParser_getServiceProperty(const VOZUVICfgFileParser *self)
{
    return self != nullptr ? static_cast<const QEL_RoutingServiceProperty *>(self->property.service_property) : nullptr;
}

// Stores the text without the white space around it: " /tmp/a b \n" becomes "/tmp/a b", with inner
// blanks kept.
DDS_Boolean VOZUVIXmlUtils_copyText(char **out, const QELXMLUTILSObject *element)
{
    std::string text = QELXMLUTILSObject_getText(element);
    size_t begin = text.find_first_not_of(" \t\r\n");
    size_t end = text.find_last_not_of(" \t\r\n");
    // Text made only of white space gives an empty string. It needs its own case, because substr
    // throws when it starts at npos.
    text = begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
    return replaceString(out, text.c_str()) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// ---- Distributed logger settings ------------------------------------------------------------------

DDS_Boolean VOZUVICfgFileParser_getDistLogOptions(VOZUVICfgFileParser *parser, QEL_DL_Options **options,
                                                  QELXMLUTILSObject *element)
{
    // Existing options are reused, so a second call writes over them. Options created here belong
    // to the caller even when a later step fails; the administration record releases them in its
    // finalize.
    if (*options == nullptr && (*options = distLogOptionsNew()) == nullptr) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "create DL options object");
        return DDS_BOOLEAN_FALSE;
    }
    // Has the DDS XML parser turn the snippet into an object, which is then looked up in the
    // generated library of the QoS document.
    if (parser == nullptr || !VOZUVICfgFileParser_generateNativeExtensionObject(parser, element, nullptr)) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "parse XML snippet string");
        return DDS_BOOLEAN_FALSE;
    }
    DDS_XMLObject *library = parser->qosDocument != nullptr
                                 ? DDS_XMLObject_get_child(parser->qosDocument, VOZUVI_XML_GENERATED_QOS_LIBRARY_NAME)
                                 : nullptr;
    DDS_XMLObject *object = library != nullptr ? DDS_XMLObject_get_first_child_with_tag(library, "distributed_logger")
                                               : nullptr;
    QEL_DL_XMLConfig *config = QEL_DL_XMLConfig_getXMLConfigFromXMLRoot(object);
    if (config == nullptr) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_ENTITY_NOT_FOUND_s, "distributed_logger");
        VOZUVIXmlUtils_deleteDdsXmlObject(parser->ddsXmlParser, object);
        return DDS_BOOLEAN_FALSE;
    }
    // The config is obtained from the parsed object, so its options have to be copied before that
    // object is deleted.
    const bool copied = QEL_DL_Options_copy(*options, QEL_DL_XMLConfig_getDLOptions(config));
    // Deleted whether or not the copy worked. The lookup above takes the first distributed_logger
    // in the library, so one left behind could be found by the next call in place of its own.
    VOZUVIXmlUtils_deleteDdsXmlObject(parser->ddsXmlParser, object);
    if (!copied) {
        VOZUVICfgLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy DL options");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}
