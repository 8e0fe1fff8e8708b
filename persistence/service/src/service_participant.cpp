// The service participants as far as the discovery loop needs them: a DomainParticipant per
// `participant` element with its builtin discovery readers on the discovery WaitSet.
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "persistence/cfgManager/utils.h"
#include "persistence/common/log.h"
#include "persistence/service/service.h"
#include "persistence/service/service_dursub.h"
#include "persistence/service/service_topic_set.h"
#include "persistence/sync/sync_manager.h"
#include "service_participant_internal.h"
#include "vesk/core/heap.h"
#include "vesk/core/log_templates.h"
#include "vesk/dds/builtin.h"

namespace {

// Builds a service participant from its configuration and takes it apart again.
// PERSISTENCEServiceParticipant_new prepares the QoS, creates the DomainParticipant disabled,
// looks up its builtin readers, enables it, then adds the durable-subscription manager, the
// virtual-subscription endpoints and the topic sets, and attaches the readers to the service's
// discovery WaitSet last. A step that fails after the allocation sends the half-built object
// through PERSISTENCEServiceParticipant_delete, which therefore has to cope with missing pieces.
// The port and participant id counters live in the participant object, start at -1 and advance as
// further QoS values are prepared.
constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_SERVICE;

// A null reader or a missing condition gives null, so the delete path can ask about readers that
// were not looked up yet. An entity has one StatusCondition, so the one fetched here for a detach
// is the same object attach() put into the WaitSet.
DDS_Condition *readerCondition(DDS_DataReader *reader)
{
    DDS_StatusCondition *c = reader != nullptr ? DDS_Entity_get_statuscondition(DDS_DataReader_as_entity(reader))
                                               : nullptr;
    return c != nullptr ? DDS_StatusCondition_as_condition(c) : nullptr;
}

// The condition is narrowed to data-available before it is attached, so that other status changes
// of the reader do not wake the discovery loop. The reader must not be null, and the chain stops
// at the first call that fails.
bool attach(DDS_WaitSet *waitSet, DDS_DataReader *reader)
{
    DDS_StatusCondition *c = DDS_Entity_get_statuscondition(DDS_DataReader_as_entity(reader));
    return c != nullptr && DDS_StatusCondition_set_enabled_statuses(c, DDS_DATA_AVAILABLE_STATUS) == DDS_RETCODE_OK &&
           DDS_WaitSet_attach_condition(waitSet, DDS_StatusCondition_as_condition(c)) == DDS_RETCODE_OK;
}

constexpr const char *kBindPortProperty = "dds.transport.tcp.server_bind_port";
constexpr const char *kPublicAddressProperty = "dds.transport.tcp.public_address";
// Limit on the whole "host:port" text, not on the host part alone.
constexpr size_t kMaxPublicAddress = 127;
constexpr const char *kWanCommPortsProperty = "dds.transport.UDPv4_WAN.builtin.comm_ports";

// Returns false so that a caller can log and leave in one statement.
bool failWith(const char *what)
{
    PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, what);
    return false;
}

// A whole decimal number in [min, max], or false.
bool parseNumber(const char *text, long min, long max, long *out)
{
    if (text == nullptr || *text == '\0') return false;
    long value = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        // Signs, blanks and decimal points are refused along with letters, so " 7400" and "+7400"
        // both fail.
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + (*c - '0');
        // Tested after each digit, so a long run of digits is given up before it can overflow.
        // With max 65535, "65536" fails at its fifth digit while "007400" yields 7400. The output
        // is written on success only, which lets callers keep their own default.
        if (value > max) return false;
    }
    if (value < min) return false;
    *out = value;
    return true;
}

bool assertProperty(DDS_DomainParticipantQos *qos, const char *name, const char *value, DDS_Boolean propagate)
{
    return DDS_PropertyQosPolicyHelper_assert_property(&qos->property, name, value, propagate) == DDS_RETCODE_OK;
}

// Advances a counter: the first use takes `configured`, each later one the next value.
long nextCounterValue(DDS_Long *counter, long configured)
{
    *counter = *counter == -1 ? (DDS_Long)configured : *counter + 1;
    // With 7400 configured, a counter at -1 becomes 7400, then 7401, then 7402. After the first
    // use the configured value is no longer looked at, so every DomainParticipant made from the
    // same configuration gets a number of its own.
    return *counter;
}

// DDS refuses to delete a participant that still contains entities, hence the contained ones go
// first. Null is accepted, and a failed deletion is logged without being reported to the caller.
void deleteDomainParticipant(DDS_DomainParticipant *participant)
{
    if (participant == nullptr) return;
    DDS_DomainParticipant_delete_contained_entities(participant);
    if (DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant) !=
        DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "DomainParticipant");
    }
}

// Names copied into the group-information rows: at most PERSISTENCE_DATABASE_NAME_MAX characters.
bool checkNameLength(const char *name, const char *what)
{
    // A name of exactly PERSISTENCE_DATABASE_NAME_MAX characters still fits; a null name fails
    // like one that is too long.
    if (name != nullptr && std::strlen(name) <= PERSISTENCE_DATABASE_NAME_MAX) return true;
    // The message carries at most the first 64 characters of the name, which keeps the log line
    // bounded whatever the configuration contains.
    std::string text = std::string(what) + " name longer than " + std::to_string(PERSISTENCE_DATABASE_NAME_MAX) +
                       " characters: " + std::string(name != nullptr ? name : "").substr(0, 64) + "...";
    PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s, text.c_str());
    return false;
}

// The participant's durable-subscription manager, from the service's `synchronization` settings.
bool createDurSubManager(PERSISTENCEService *service, PERSISTENCEServiceParticipant *self)
{
    // The manager belongs to the participant from here on. After a failure below it stays in
    // self->durSubManager, and PERSISTENCEServiceParticipant_delete finalizes and frees it.
    if (!QELOsapiHeap_allocateStructure(&self->durSubManager, PERSISTENCEServiceDurSubManager)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "PersistenceServiceDurSubManager object");
        return false;
    }
    // Set before initialize is called, because the delete path hands this object to finalize even
    // when initialize did not succeed.
    self->durSubManager->mark = PERSISTENCE_DURSUB_MANAGER_FINALIZED;
    PERSISTENCEServiceDurSubManagerSettings settings;
    // Without service settings, synchronisation is off, the period is 5000 and the maximum is 0.
    settings.synchronize = self->serviceCfg != nullptr && self->serviceCfg->synchronize_durable_subscription;
    settings.period = self->serviceCfg != nullptr ? self->serviceCfg->durable_subscription_synchronization_period : 5000;
    settings.maxDurableSubscriptions = self->serviceCfg != nullptr ? self->serviceCfg->max_durable_subscriptions : 0;
    // The last two arguments form a pair: the manager calls
    // PERSISTENCEServiceParticipant_refreshDurSubInfo with self as its untyped argument, which is
    // cast back there. So self must outlive the manager, and the delete path finalizes the manager
    // before it frees self.
    if (!PERSISTENCEServiceDurSubManager_initialize(self->durSubManager, &settings, service->eventThread,
                                                    self->participant, PERSISTENCEServiceParticipant_refreshDurSubInfo,
                                                    self)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "durable subscription manager");
        return false;
    }
    return true;
}

// The participant's publication ignore rules: the discovery rule, with and without
// synchronisation between services.
DDS_Boolean ignoredPublication(const DDS_PublicationBuiltinTopicData *d, DDS_Boolean synchronization)
{
    // The answer is inverted: an endpoint the matching rule accepts is not ignored. Reusing that
    // rule keeps the early ignore decision in step with the one made when discovery data is taken.
    return PERSISTENCEService_isEndpointMatched(d->topic_name, d->durability.kind, d->service.kind, &d->partition.name,
                                                synchronization)
               ? DDS_BOOLEAN_FALSE
               : DDS_BOOLEAN_TRUE;
}

// The rule is registered with a null context, so the synchronisation choice is carried by which of
// these two functions is registered.
DDS_Boolean ignoredWithSynchronization(void *, const DDS_PublicationBuiltinTopicData *d)
{
    return ignoredPublication(d, DDS_BOOLEAN_TRUE);
}

DDS_Boolean ignoredWithoutSynchronization(void *, const DDS_PublicationBuiltinTopicData *d)
{
    return ignoredPublication(d, DDS_BOOLEAN_FALSE);
}

}  // namespace

extern "C" {

// Returns the participant still disabled, or null after logging the reason. The caller owns it and
// has to enable it with PERSISTENCEServiceParticipant_enableDomainParticipant once the readers it
// needs are in place.
DDS_DomainParticipant *PERSISTENCEServiceParticipant_createDomainParticipant(PERSISTENCEServiceParticipant *self)
{
    DDS_DomainParticipantQos qos;
    std::memset(&qos, 0, sizeof(qos));
    DDS_DomainParticipantQos_initialize(&qos);
    DDS_DomainParticipant *participant = nullptr;
    bool good = PERSISTENCECfgFileParticipant_getQos(self->cfg, &qos);
    if (!good) PERSISTENCELog_error(kSubmodule, &QEL_LOG_GET_FAILURE_s, "DomainParticipantQos");
    // Must run before the creation below: besides editing the QoS it resolves self->domainId when
    // that is still -1, and the creation uses the resolved value.
    if (good && !PERSISTENCEServiceParticipant_setSpecialQosValues(self, &qos, nullptr)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_SET_FAILURE_s, "service specific DDS_DomainParticipantQos values");
        good = false;
    }
    if (good) {
        // Created disabled: the builtin readers exist before it appears on the wire.
        participant = DDS_DomainParticipantFactory_create_participant_disabled(
            DDS_DomainParticipantFactory_get_instance(), self->domainId, &qos, nullptr, 0);
        if (participant == nullptr) PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "dds participant pub side");
    }
    // Reached on success and failure alike, so the QoS is released on each path out of this
    // method.
    DDS_DomainParticipantQos_finalize(&qos);
    return participant;
}

DDS_Boolean PERSISTENCEServiceParticipant_enableDomainParticipant(PERSISTENCEServiceParticipant *self,
                                                                  DDS_DomainParticipant *participant)
{
    // Works on a participant that is already registered in the service participant's list as well
    // as on one that is not. On failure the participant is left as it is, and its deletion is up
    // to the caller.
    DDS_Entity *entity = DDS_DomainParticipant_as_entity(participant);
    if (DDS_Entity_enable(entity) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_FAILED_TO_ENABLE_TEMPLATE, "dds participant");
        return DDS_BOOLEAN_FALSE;
    }
    // Blind to itself and to the service participant's other DomainParticipants.
    DDS_InstanceHandle_t own = DDS_Entity_get_instance_handle(entity);
    bool good = DDS_DomainParticipant_ignore_participant(participant, &own) == DDS_RETCODE_OK;
    // The condition includes good, so the first participant that cannot be ignored ends the loop
    // and its failure is not overwritten by a later success.
    for (DDS_Long i = 0; good && i < PERSISTENCEServiceParticipant_getParticipantCount(self); ++i) {
        DDS_DomainParticipant *other = PERSISTENCEServiceParticipant_getParticipant(self, i);
        // PERSISTENCEServiceParticipant_new registers the participant before enabling it, so it
        // meets itself in this list. It was ignored just above.
        if (other == participant) continue;
        DDS_InstanceHandle_t handle = DDS_Entity_get_instance_handle(DDS_DomainParticipant_as_entity(other));
        good = DDS_DomainParticipant_ignore_participant(participant, &handle) == DDS_RETCODE_OK;
    }
    if (!good) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "ignore participants");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Gives each DomainParticipant made from one configuration its own TCP ports. With a current QoS
// that has both properties, the old values are copied over and no counter moves; otherwise the two
// counters supply the numbers. The counters belong to the caller and must be -1 before the first
// use.
DDS_Boolean PERSISTENCEServiceParticipant_configureTcpPorts(DDS_Long *bindPortCounter, DDS_Long *publicPortCounter,
                                                            DDS_DomainParticipantQos *qos,
                                                            const DDS_DomainParticipantQos *current)
{
    if (current != nullptr) {
        const DDS_Property_t *bind = DDS_PropertyQosPolicyHelper_lookup_property(&current->property, kBindPortProperty);
        const DDS_Property_t *pub = DDS_PropertyQosPolicyHelper_lookup_property(&current->property, kPublicAddressProperty);
        // Both old values are needed for this shortcut. With just one of them present the method
        // goes on to the counters as if there were no current QoS.
        if (bind != nullptr && pub != nullptr) {
            if (!assertProperty(qos, kBindPortProperty, bind->value, bind->propagate)) {
                PERSISTENCELog_error(kSubmodule, &QEL_LOG_ASSERT_FAILURE_s, "old TCP server_bind_port property");
                return DDS_BOOLEAN_FALSE;
            }
            if (!assertProperty(qos, kPublicAddressProperty, pub->value, pub->propagate)) {
                PERSISTENCELog_error(kSubmodule, &QEL_LOG_ASSERT_FAILURE_s, "old TCP public_address property");
                return DDS_BOOLEAN_FALSE;
            }
            return DDS_BOOLEAN_TRUE;
        }
    }
    const DDS_Property_t *bind = DDS_PropertyQosPolicyHelper_lookup_property(&qos->property, kBindPortProperty);
    long port = 0;
    // A bind port that is missing or does not parse leaves both the property and its counter
    // alone; this is not treated as an error.
    if (bind != nullptr && parseNumber(bind->value, 1, 65535, &port)) {
        bool first = *bindPortCounter == -1;
        port = nextCounterValue(bindPortCounter, port);
        // The first participant keeps the configured text. With 7400 configured the second one
        // gets "7401" written over it, keeping the propagate setting of the configured property.
        if (!first) {
            const std::string text = std::to_string(port);
            if (!assertProperty(qos, kBindPortProperty, text.c_str(), bind->propagate)) {
                return failWith("TCP server_bind_port property");
            }
        }
    }
    const DDS_Property_t *pub = DDS_PropertyQosPolicyHelper_lookup_property(&qos->property, kPublicAddressProperty);
    if (pub != nullptr && pub->value != nullptr) {
        const std::string value = pub->value;
        if (value.size() > kMaxPublicAddress) return failWith("TCP public_address too long");
        const size_t colon = value.find(':');
        // The first colon splits host and port. A value without a colon or with nothing in front
        // of it is refused, and one with a second colon fails in the port check because a port may
        // hold digits only.
        if (colon == std::string::npos || colon == 0) return failWith("TCP public_address addr. string");
        const std::string address = value.substr(0, colon);
        long publicPort = 0;
        if (!parseNumber(value.c_str() + colon + 1, 1, 65535, &publicPort)) {
            return failWith("TCP public_address port string");
        }
        bool first = *publicPortCounter == -1;
        publicPort = nextCounterValue(publicPortCounter, publicPort);
        // As for the bind port, the text is rewritten from the second use on: "host:7400" becomes
        // "host:7401".
        if (!first) {
            // Counting up can leave the port range even though the configured value was in it:
            // after 65535 the counter gives 65536, and the QoS is refused.
            if (publicPort > 65535) return failWith("TCP public_address port string");
            const std::string text = address + ":" + std::to_string(publicPort);
            if (!assertProperty(qos, kPublicAddressProperty, text.c_str(), pub->propagate)) {
                return failWith("TCP public_address property");
            }
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// The WAN counterpart of the TCP method: an old comm_ports value is taken over whole, otherwise
// the numbers inside the JSON text count up. With {"default":{"host":7400,"public":8400}} the
// first call keeps these numbers and the second writes 7401 and 8401.
DDS_Boolean PERSISTENCEServiceParticipant_configureWanPorts(DDS_LongLong *hostCounter, DDS_LongLong *publicCounter,
                                                            DDS_DomainParticipantQos *qos,
                                                            const DDS_DomainParticipantQos *current)
{
    if (current != nullptr) {
        const DDS_Property_t *old = DDS_PropertyQosPolicyHelper_lookup_property(&current->property, kWanCommPortsProperty);
        if (old != nullptr) {
            if (!assertProperty(qos, kWanCommPortsProperty, old->value, old->propagate)) {
                PERSISTENCELog_error(kSubmodule, &QEL_LOG_ASSERT_FAILURE_s, "dds.transport.UDPv4_WAN.builtin.comm_ports property");
                return DDS_BOOLEAN_FALSE;
            }
            return DDS_BOOLEAN_TRUE;
        }
    }
    const DDS_Property_t *property = DDS_PropertyQosPolicyHelper_lookup_property(&qos->property, kWanCommPortsProperty);
    if (property == nullptr) return DDS_BOOLEAN_TRUE;
    // Exceptions are switched off in this parse, so malformed text comes back as a discarded value
    // and is tested below instead of being thrown through a C interface.
    nlohmann::json ports = nlohmann::json::parse(property->value != nullptr ? property->value : "", nullptr, false);
    if (ports.is_discarded() || !ports.is_object()) return failWith("parse WAN comm_ports property");
    if (ports.contains("mappings")) return failWith("WAN comm_ports: \"mappings\" are not supported");
    // Without a "default" member there is nothing to count, and the property stays exactly as
    // configured.
    if (!ports.contains("default")) return DDS_BOOLEAN_TRUE;
    nlohmann::json &ports0 = ports["default"];
    if (!ports0.is_object()) return failWith("WAN comm_ports \"default\" member");
    // Only the members that are there count up and are written back.
    const struct {
        const char *member;
        DDS_LongLong *counter;
    } members[] = {{"host", hostCounter}, {"public", publicCounter}};
    for (const auto &m : members) {
        if (!ports0.contains(m.member)) continue;
        const nlohmann::json &value = ports0[m.member];
        // Strings, booleans and fractions are refused; even 7400.0 counts as a floating-point
        // number in this JSON library.
        if (!value.is_number_integer()) {
            return failWith((std::string("WAN comm_ports \"") + m.member + "\" member").c_str());
        }
        *m.counter = *m.counter == -1 ? value.get<DDS_LongLong>() : *m.counter + 1;
        ports0[m.member] = *m.counter;
    }
    // The whole object is written back, so members of "default" other than these two, and other
    // top-level members, survive the rewrite.
    const std::string text = ports.dump();
    if (!assertProperty(qos, kWanCommPortsProperty, text.c_str(), property->propagate)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ASSERT_FAILURE_s, "dds.transport.UDPv4_WAN.builtin.comm_ports property");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Applies the values the service insists on over those from the configuration. Pass a current QoS
// when an existing participant's identity and ports are to be kept, and null for a new
// participant, which then draws on the counters in self.
DDS_Boolean PERSISTENCEServiceParticipant_setSpecialQosValues(PERSISTENCEServiceParticipant *self,
                                                              DDS_DomainParticipantQos *qos,
                                                              const DDS_DomainParticipantQos *current)
{
    if (qos->wire_protocol.rtps_instance_id != 0) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s,
                             "the rtps_instance_id of the DomainParticipants is assigned automatically by the "
                             "Persistence Service. The provided value will be ignored.");
        qos->wire_protocol.rtps_instance_id = 0;
    }
    // Raises small limits and leaves larger ones: 1024 becomes 2048, 4096 stays.
    if (qos->resource_limits.writer_property_string_max_length <= 2047) {
        qos->resource_limits.writer_property_string_max_length = 2048;
    }
    if (!assertProperty(qos, "dds.builtin_type.auto_register", "0", DDS_BOOLEAN_FALSE)) {
        return failWith("disabling auto registration of builtin types");
    }
    static const char *const kDelayProperty =
        "dds.participant.discovery_config.type_lookup_service.delay_builtin_sample_until_type_resolution";
    if (!assertProperty(qos, kDelayProperty, "1", DDS_BOOLEAN_FALSE)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_ss, "property: ", kDelayProperty);
        return DDS_BOOLEAN_FALSE;
    }
    // A filter from the configuration wins; "*" fills in only where there is none.
    if (qos->discovery_config.request_types_filter == nullptr) {
        qos->discovery_config.request_types_filter = DDS_String_dup("*");
        if (qos->discovery_config.request_types_filter == nullptr) return failWith("request_types_filter (\"*\")");
    }
    // A missing name is logged but does not stop the service, and the same holds for the version
    // below. The other failures in this method return false.
    if (!PERSISTENCEUtils_setParticipantName(qos, self->serviceName, DDS_XMLObject_get_name(&self->cfg->base))) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "set participant name ");
    }
    if (!PERSISTENCEUtils_setServiceVersion(qos)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "set service version");
    }
    // -1 means that the service was given no domain. The participant's configured id is used when
    // it is 0 or more, otherwise domain 0. The result is stored in self, so later calls find it
    // settled.
    if (self->domainId == -1) {
        self->domainId = self->cfg->domain_id >= 0 ? self->cfg->domain_id : 0;
    }
    qos->service.kind = DDS_PERSISTENCE_SERVICE_QOS;
    // Taking over these ids keeps the participant's wire identity the same. Without a current QoS,
    // an explicit participant id counts up, for example 10, then 11, while -1 is passed on
    // untouched.
    if (current != nullptr) {
        qos->wire_protocol.participant_id = current->wire_protocol.participant_id;
        qos->wire_protocol.rtps_host_id = current->wire_protocol.rtps_host_id;
        qos->wire_protocol.rtps_app_id = current->wire_protocol.rtps_app_id;
    } else if (qos->wire_protocol.participant_id != -1) {
        qos->wire_protocol.participant_id =
            (DDS_Long)nextCounterValue(&self->lastParticipantId, qos->wire_protocol.participant_id);
    }
    if (!PERSISTENCEServiceParticipant_configureTcpPorts(&self->tcpBindPort, &self->tcpPublicPort, qos, current)) {
        return failWith("configure TCP ports ");
    }
    if (!PERSISTENCEServiceParticipant_configureWanPorts(&self->wanHostPort, &self->wanPublicPort, qos, current)) {
        return failWith("configure WAN ports");
    }
    if (self->serviceCfg != nullptr && self->serviceCfg->synchronize_data) {
        qos->resource_limits.contentfilter_property_max_length = 65535;
    }
    return DDS_BOOLEAN_TRUE;
}

PERSISTENCEServiceParticipant *PERSISTENCEServiceParticipant_new(PERSISTENCEService *service,
                                                                 PERSISTENCECfgFileParticipant *cfg)
{
    // An object that was not allocated has nothing to clean up, so this is the one failure that
    // returns without going through PERSISTENCEServiceParticipant_delete.
    PERSISTENCEServiceParticipant *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, PERSISTENCEServiceParticipant)) {
        return nullptr;
    }
    // The configuration, the service name, the database manager and the event thread are borrowed
    // from the service and are not freed by the delete method, so they must outlive this object.
    self->cfg = cfg;
    self->serviceCfg = service->cfgFileManager != nullptr ? service->cfgFileManager->application : nullptr;
    self->serviceName = service->serviceName;
    self->domainId = service->domainId;
    // -1 is the "not used yet" mark nextCounterValue looks for; the zero of a cleared structure
    // would be taken for a number already handed out.
    self->tcpBindPort = self->tcpPublicPort = self->lastParticipantId = -1;
    self->wanHostPort = self->wanPublicPort = -1;
    self->databaseManager = service->databaseManager;
    self->eventThread = service->eventThread;
    self->synchronization = self->serviceCfg != nullptr && self->serviceCfg->synchronize_data;
    self->runtime = PERSISTENCEServiceParticipant_newRuntime();
    // Names are checked up front, before any DDS entity exists, because they are later copied into
    // database rows of fixed size.
    bool good = checkNameLength(DDS_XMLObject_get_fully_qualified_name(&cfg->base), "participant");
    for (DDS_XMLObject *c = DDS_XMLObject_get_first_child(&cfg->base); good && c != nullptr;
         c = DDS_XMLObject_get_next_sibling(c)) {
        if (std::strcmp(DDS_XMLObject_get_tag_name(c), "persistence_group") == 0) {
            good = checkNameLength(DDS_XMLObject_get_fully_qualified_name(c), "persistence_group");
        }
    }
    self->participant = good ? PERSISTENCEServiceParticipant_createDomainParticipant(self) : nullptr;
    good = self->participant != nullptr;
    // The writers the service must not read (see PERSISTENCEService_isEndpointMatched) are also
    // ignored when their discovery data is taken, but that can come after their first samples:
    // another service's application-facing writer sends its whole history as soon as a reader
    // matches, and those samples carry that service as their source, not the original writer.
    if (good && DDS_DomainParticipant_set_publication_ignore_ruleI(
                    self->participant, self->synchronization ? ignoredWithSynchronization : ignoredWithoutSynchronization,
                    nullptr) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_SET_FAILURE_s, "publication ignore rule");
        good = false;
    }
    // Registered before it is enabled. From here on the delete method finds the participant
    // through the list; before this point it has to fall back on self->participant.
    if (good) PERSISTENCEServiceParticipant_addParticipant(self, self->participant);
    if (good) {
        // The lookup creates the builtin readers while the participant is still disabled, so they
        // are there before the first discovery data can arrive.
        DDS_Subscriber *builtin = DDS_DomainParticipant_get_builtin_subscriber(self->participant);
        self->publicationReader = builtin != nullptr ? DDS_Subscriber_lookup_datareader(builtin, DDS_PUBLICATION_TOPIC_NAME)
                                                     : nullptr;
        self->subscriptionReader = builtin != nullptr
                                       ? DDS_Subscriber_lookup_datareader(builtin, DDS_SUBSCRIPTION_TOPIC_NAME)
                                       : nullptr;
        good = self->publicationReader != nullptr && self->subscriptionReader != nullptr;
        if (!good) PERSISTENCELog_error(kSubmodule, &QEL_LOG_GET_FAILURE_s, "lookup datareader");
    }
    // Enabled, then blind to itself: its own endpoints never reach its builtin readers.
    good = good && PERSISTENCEServiceParticipant_enableDomainParticipant(self, self->participant);
    // The manager comes before the virtual-subscription endpoints, since their creation reads
    // manager->synchronize to decide whether a writer is needed.
    good = good && createDurSubManager(service, self);
    good = good && PERSISTENCEServiceParticipant_createVirtualSubscriptionEndpoints(self);
    // Synchronisation between services: the announcement endpoints on this participant.
    PERSISTENCESyncManager *syncManager = service->syncManager;
    // A passive sync manager is treated like none: nothing is attached, no hooks are taken and the
    // groups keep their configured settings.
    const bool activeSync = syncManager != nullptr && !syncManager->passive;
    if (good && activeSync && !PERSISTENCESyncManager_attachToParticipant(syncManager, self->participant)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "attach Sync Manager to PERSISTENCEServiceParticipantNode");
        good = false;
    }
    if (good && activeSync) {
        self->syncHooks = syncManager->hookTable;
        self->enableSyncBuiltinFilter = syncManager->enableSyncBuiltinFilter;
    }
    // One topic set per persistence group, in document order, each restored when there is a
    // group-information database.
    PERSISTENCEServiceTopicSet *tail = nullptr;
    for (DDS_XMLObject *c = DDS_XMLObject_get_first_child(&cfg->base); good && c != nullptr;
         c = DDS_XMLObject_get_next_sibling(c)) {
        if (std::strcmp(DDS_XMLObject_get_tag_name(c), "persistence_group") != 0) continue;
        auto *group = reinterpret_cast<PERSISTENCECfgFileTopicSet *>(c);
        // These settings are changed in the configuration object itself, and before the topic set
        // is created from it.
        if (activeSync) {
            PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s, "WaitSet for reading samples (synchronization is ON)");
            group->use_wait_set = DDS_BOOLEAN_TRUE;
            PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s, "Propagate related source GUID (synchronization is ON)");
            group->propagate_related_source_guid = DDS_BOOLEAN_FALSE;
        }
        PERSISTENCEServiceTopicSet *set = PERSISTENCEServiceTopicSet_new(group, self->synchronization, self->participant);
        if (set == nullptr) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "service topic set");
            good = false;
            break;
        }
        // The tail pointer keeps the list in document order without walking it for each group. A
        // set is linked as soon as it exists, so a later failure still finds it for deletion.
        if (tail == nullptr) {
            self->topicSets = set;
        } else {
            tail->next = set;
        }
        tail = set;
        self->topicSetCount++;
    }
    // Restoring waits until the whole list of topic sets is linked. Without a database manager the
    // step counts as done.
    good = good && (self->databaseManager == nullptr || PERSISTENCEServiceParticipant_restore(self));
    // Attaching comes last, so the discovery loop cannot be woken by these readers while the
    // participant is only partly built.
    if (good) {
        good = attach(service->discoveryWaitSet, self->subscriptionReader) &&
               attach(service->discoveryWaitSet, self->publicationReader);
        if (good) {
            // attach() is not needed for this reader, because its enabled statuses were set when
            // it was created. The flag records that the condition is really in the WaitSet, and
            // the delete method detaches it on that basis.
            good = DDS_WaitSet_attach_condition(service->discoveryWaitSet, readerCondition(self->virtualSubscriptionReader)) ==
                   DDS_RETCODE_OK;
            self->virtualSubscriptionConditionAttached = good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        }
        // The manager has a reader of its own only in some setups, so its absence is not an error.
        if (good && self->durSubManager->reader != nullptr) {
            good = DDS_WaitSet_attach_condition(service->discoveryWaitSet,
                                                DDS_StatusCondition_as_condition(self->durSubManager->readerCondition)) ==
                   DDS_RETCODE_OK;
            self->durSubConditionAttached = good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        }
        if (!good) PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "attach builtin readers to discovery waitset");
    }
    if (!good) {
        // The attachments go before the DomainParticipants they live on.
        if (activeSync) PERSISTENCESyncManager_detachFromAllParticipants(syncManager);
        PERSISTENCEServiceParticipant_delete(service, self);
        return nullptr;
    }
    return self;
}

// Goes on after a set that cannot be disabled, so one failure does not leave the later sets
// running.
void PERSISTENCEServiceParticipant_disable(PERSISTENCEServiceParticipant *self)
{
    for (PERSISTENCEServiceTopicSet *set = self->topicSets; set != nullptr; set = set->next) {
        if (!PERSISTENCEServiceTopicSet_disable(set)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "disable service topic set");
        }
    }
}

// Accepts null and partly built objects. Conditions are detached before their readers go, entities
// before the DomainParticipant that contains them, and the structure itself last.
void PERSISTENCEServiceParticipant_delete(PERSISTENCEService *service, PERSISTENCEServiceParticipant *self)
{
    if (self == nullptr) return;
    // No flag tells whether these two were attached, so a detach may be tried for a condition that
    // is not in the WaitSet; its result is ignored.
    for (DDS_DataReader *reader : {self->subscriptionReader, self->publicationReader}) {
        DDS_Condition *c = readerCondition(reader);
        if (c != nullptr && service->discoveryWaitSet != nullptr) {
            DDS_WaitSet_detach_condition(service->discoveryWaitSet, c);
        }
    }
    if (self->virtualSubscriptionConditionAttached && service->discoveryWaitSet != nullptr) {
        DDS_WaitSet_detach_condition(service->discoveryWaitSet, readerCondition(self->virtualSubscriptionReader));
    }
    self->virtualSubscriptionConditionAttached = DDS_BOOLEAN_FALSE;
    if (self->participant != nullptr) PERSISTENCEServiceParticipant_deleteVirtualSubscriptionEndpoints(self);
    if (self->durSubManager != nullptr) {
        // The condition belongs to the manager, so it has to leave the WaitSet before the manager
        // is finalized.
        if (self->durSubConditionAttached && service->discoveryWaitSet != nullptr) {
            DDS_WaitSet_detach_condition(service->discoveryWaitSet,
                                         DDS_StatusCondition_as_condition(self->durSubManager->readerCondition));
        }
        self->durSubConditionAttached = DDS_BOOLEAN_FALSE;
        if (!PERSISTENCEServiceDurSubManager_finalize(self->durSubManager)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "finalize durable subscription manager");
        }
        QELOsapiHeap_freeStructure(self->durSubManager);
        self->durSubManager = nullptr;
    }
    while (self->topicSets != nullptr) {
        // The next pointer is saved in self->topicSets before the set is deleted, because it lies
        // inside the memory being released.
        PERSISTENCEServiceTopicSet *set = self->topicSets;
        self->topicSets = set->next;
        PERSISTENCEServiceTopicSet_delete(set);
    }
    self->topicSetCount = 0;
    // The further DomainParticipants first, then the first one.
    for (DDS_Long i = PERSISTENCEServiceParticipant_getParticipantCount(self) - 1; i >= 0; --i) {
        deleteDomainParticipant(PERSISTENCEServiceParticipant_getParticipant(self, i));
    }
    // Covers a DomainParticipant that was created but not registered, as when its publication
    // ignore rule could not be set. A registered one was deleted in the loop above, and the list
    // still counts it, so it is not deleted twice. The list must therefore stay intact until this
    // test.
    if (PERSISTENCEServiceParticipant_getParticipantCount(self) == 0 && self->participant != nullptr) {
        deleteDomainParticipant(self->participant);
    }
    PERSISTENCEServiceParticipant_deleteRuntime(self->runtime);
    // The endpoint deletion above already released the keys when there was a participant; this
    // call covers the case without one and does nothing the second time.
    PERSISTENCEServiceParticipant_releaseVirtualSubscriptionKeys(self);
    QELOsapiHeap_freeStructure(self);
}

}  // extern "C"
