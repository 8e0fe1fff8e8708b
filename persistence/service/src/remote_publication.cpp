// Remote publication processing: a discovered or restored application writer becomes one service
// topic per accepting persistence group, with its virtual GUIDs and its group-information row.
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "persistence/common/log.h"
#include "persistence/service/globals.h"
#include "persistence/service/log_templates.h"
#include "persistence/service/service.h"
#include "persistence/service/service_dursub.h"
#include "persistence/service/service_topic_set.h"
#include "service_participant_internal.h"
#include "vesk/core/encoding.h"
#include "vesk/core/log_templates.h"
#include "vesk/core/osapi.h"
#include "vesk/core/string_util.h"
#include "vesk/dds/builtin.h"
#include "vesk/types/typecode.h"
#include "vesk/types/typeobject.h"
#include "vesk/xml/qos_profile.h"
#include "vesk/xml/xml_types.h"

namespace {

// The submodule is passed with the messages logged here, through failWith or directly, so that
// they are filed under the service part of the log.
constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_SERVICE;
// sizeof counts the terminating null of the literal, which is not stored, hence the minus one.
// storeRow writes exactly this many marker bytes in front of a serialized TypeObject V2, and
// storedTypeCode checks and skips the same number, so both must keep using this constant.
constexpr size_t kPrefixLength = sizeof(DDS_TYPEOBJECT_V2_STORAGE_PREFIX) - 1;

struct TypeCodeDeleter {
    // Type codes are released through the factory rather than with delete, so the clones and
    // decoded type codes held in a TypeCodePtr need this deleter. The null last argument means
    // that a failure to delete goes unreported.
    void operator()(DDS_TypeCode *tc) const { DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr); }
};
using TypeCodePtr = std::unique_ptr<DDS_TypeCode, TypeCodeDeleter>;

// The service participant's DomainParticipants are added by the discovery thread alone, which
// reads them without a lock; the accessors (any thread) read them under `participantsMutex`, which
// the discovery thread also takes to add one. It is a leaf: nothing is called while holding it.
struct Runtime {
    std::mutex participantsMutex;
    std::vector<DDS_DomainParticipant *> participants;
    // Keyed by type name and typeId, so two types that share a name but differ in their type
    // information get separate entries. The value is an owned clone, or null when the type was
    // registered without a type code. Entries are not removed before the Runtime is deleted.
    std::map<std::pair<std::string, DDS_UnsignedLongLong>, TypeCodePtr> types;
};

// Dereferences self->runtime unchecked, so it must already hold the object made by
// PERSISTENCEServiceParticipant_newRuntime. getParticipantCount tests for null before it comes
// here.
Runtime &runtime(PERSISTENCEServiceParticipant *self) { return *static_cast<Runtime *>(self->runtime); }

// Logs one message and returns false, so that a failing step can log and leave in a single return
// statement. The text is handed over as the template's one string argument and not as a format, so
// percent signs in topic or type names do no harm.
bool failWith(const QELLogMessageTemplate *tmpl, const std::string &what)
{
    PERSISTENCELog_error(kSubmodule, tmpl, what.c_str());
    return false;
}

// Whether the writer's entity kind (last byte of its GUID, lower six bits) is a keyed one.
bool isKeyed(const DDS_BuiltinTopicKey_t &key)
{
    DDS_GUID_t guid;
    DDS_BuiltinTopicKey_to_guid(&key, &guid);
    // The mask drops the two upper bits, so that user and built-in entities of the same kind
    // compare alike: 0xC2 & 0x3F and 0x02 both give 0x02, which is keyed, while 0x03 falls to the
    // default and is not.
    switch (guid.value[15] & 0x3F) {
    case 0x02: case 0x07: case 0x0B: case 0x0E: case 0x3D: return true;
    default: return false;
    }
}

// *error is written on every call, set or cleared, so that a false result from types that differ
// can be told from a false result because the comparison itself failed.
bool equivalent(const DDS_TypeCode *a, const DDS_TypeCode *b, bool *error)
{
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    const bool same = DDS_TypeCode_equivalent(a, b, &ex);
    *error = ex != DDS_NO_EXCEPTION_CODE;
    return same;
}

// What a publication tells of its type.
struct TypeFacts {
    // Borrowed from the publication, the configuration or a caller's TypeCodePtr and not freed
    // through this struct. It may be null, and then types can be compared by name alone.
    const DDS_TypeCode *typeCode;
    bool hasTypeInformation;
    // Stays 0 when there is no type information. Together with the type name it selects the entry
    // in Runtime::types and is saved in the row as typeId.
    DDS_UnsignedLongLong typeId;
};

// Collects the type facts of a discovered writer. restore does not use it: there the publication
// carries no type information and the facts come from the stored row.
TypeFacts typeFacts(const DDS_PublicationBuiltinTopicData *pub)
{
    TypeFacts facts{static_cast<const DDS_TypeCode *>(pub->type_code), false, 0};
    const DDS_Long length = DDS_OctetSeq_get_length(&pub->type_information);
    DDS_Octet hash[14];
    if (length > 0 && DDS_XTypes_TypeInformation_get_complete_equivalence_hash(
                          DDS_OctetSeq_get_contiguous_buffer(&pub->type_information),
                          static_cast<DDS_UnsignedLong>(length), hash)) {
        facts.hasTypeInformation = true;
        // The type id is the first 8 of the 14 hash bytes, copied in memory order. It serves as an
        // identity to compare and store, so its numeric value has no meaning, and changing how it
        // is built would no longer match ids in rows already stored.
        std::memcpy(&facts.typeId, hash, sizeof(facts.typeId));
    }
    return facts;
}

// The type that the configuration's `types` elements define under a type name, or null. It lets a
// writer that announces no type (many writers do not) be persisted with its keys read from the
// samples; without it the platform keys the samples by the key hashes the writer sends.
const DDS_TypeCode *configuredType(PERSISTENCEServiceParticipant *self, const char *typeName)
{
    // Both a missing configuration and a missing type name mean that there is no configured type,
    // which callers treat as an ordinary case and not as an error.
    if (self->cfg == nullptr || typeName == nullptr) return nullptr;
    const DDS_XMLObject *root = &self->cfg->base;
    // Climbs to the topmost XML object, because the lookup has to cover type definitions that lie
    // outside this participant's own element. If the participant has no parent, the search starts
    // at its own element. The result is not freed here, and registerType clones it before keeping
    // it.
    for (const DDS_XMLObject *up = DDS_XMLObject_get_parent(root); up != nullptr; up = DDS_XMLObject_get_parent(up)) {
        root = up;
    }
    return DDS_XMLParser_lookup_type_code(root, typeName);
}

// The DomainParticipant where the topic lives or may live, its topic description when the topic
// exists, and whether the type must be registered. Null participant: none fits.
struct Placement {
    DDS_DomainParticipant *participant = nullptr;
    DDS_TopicDescription *description = nullptr;
    bool registerType = false;
};

// Takes the first DomainParticipant that fits, in the order they were added. For example, if the
// first one has the topic with a different type and the second has neither topic nor type, the
// second is chosen with registerType set. It returns false only when comparing type codes fails;
// finding no participant is a success with a null participant, which makes process create one.
bool place(PERSISTENCEServiceParticipant *self, const DDS_PublicationBuiltinTopicData *pub, const TypeFacts &facts,
           Placement *out)
{
    for (DDS_DomainParticipant *dp : runtime(self).participants) {
        DDS_TopicDescription *description = DDS_DomainParticipant_lookup_topicdescription(dp, pub->topic_name);
        if (description != nullptr) {
            const char *typeName = DDS_TopicDescription_get_type_name(description);
            auto *registered = static_cast<const DDS_TypeCode *>(DDS_DomainParticipant_get_typecode(dp, typeName));
            bool match;
            // The structure decides only when the writer sent type information and both type codes
            // are known. Two types with different names but equivalent structure then match, and
            // the topic is shared. In the other cases the names must be equal.
            if (facts.hasTypeInformation && registered != nullptr && facts.typeCode != nullptr) {
                bool error = false;
                match = equivalent(registered, facts.typeCode, &error);
                if (error) return failWith(&QEL_LOG_ANY_s, std::string("error comparing typecodes for type ") + pub->type_name);
            } else {
                match = std::strcmp(typeName, pub->type_name) == 0;
            }
            if (match) {
                out->participant = dp;
                out->description = description;
                return true;
            }
            // The topic name is taken here by another type, and a DomainParticipant cannot hold
            // two topics of one name with different types, so the search moves on to the next one.
            continue;
        }
        // Neither the topic nor the type name is in use here, so both can be created. registerType
        // tells process to register the type before it creates the topic.
        if (!DDS_DomainParticipant_is_type_registered(dp, pub->type_name)) {
            out->participant = dp;
            out->registerType = true;
            return true;
        }
        auto *registered = static_cast<const DDS_TypeCode *>(DDS_DomainParticipant_get_typecode(dp, pub->type_name));
        bool error = false;
        // The type name is registered but the topic does not exist yet. Without type information
        // or without a type code on either side, the registered type is reused on its name alone;
        // otherwise it has to be equivalent. registerType stays false, because the name is already
        // bound in this participant.
        if (!facts.hasTypeInformation || registered == nullptr || facts.typeCode == nullptr ||
            equivalent(registered, facts.typeCode, &error)) {
            out->participant = dp;
            return true;
        }
    }
    return true;
}

// Registers the writer's type under its name in one DomainParticipant, as a keyed or an unkeyed
// service type. The type code is cloned on first use and then shared: when the same name and
// typeId are needed in a second participant, the cached clone is used again.
bool registerType(PERSISTENCEServiceParticipant *self, DDS_DomainParticipant *dp,
                  const DDS_PublicationBuiltinTopicData *pub, const TypeFacts &facts, bool keyed)
{
    auto key = std::make_pair(std::string(pub->type_name), facts.typeId);
    auto &types = runtime(self).types;
    auto it = types.find(key);
    if (it == types.end()) {
        // Remains null when no type code is known. The null is cached as well, and the type is
        // then registered as opaque.
        TypeCodePtr clone;
        if (facts.typeCode != nullptr) {
            DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
            clone.reset(DDS_TypeCodeFactory_clone_tc(DDS_TypeCodeFactory_get_instance(), facts.typeCode, &ex));
            if (clone == nullptr) return failWith(&QEL_LOG_CREATION_FAILURE_s, "typecode");
        }
        it = types.emplace(key, std::move(clone)).first;
    }
    if (!PERSISTENCE_globalLock()) return failWith(&QEL_LOG_ANY_FAILURE_s, "take service mutex");
    // The register functions take no type code argument, so it is handed over in this global
    // variable. The global lock has to cover setting it, the registration and the reset, or
    // another thread could register its type with this one's type code. The pointer refers to the
    // clone in the map, which outlives this call.
    ServiceType_g_typeCode = it->second.get();
    const DDS_ReturnCode_t rc = keyed ? ServiceKeyedTypeTypeSupport_register_type(dp, pub->type_name)
                                      : ServiceTypeTypeSupport_register_type(dp, pub->type_name);
    ServiceType_g_typeCode = nullptr;
    // A failed unlock is logged but does not change the result, since the registration has already
    // taken place and rc tells how it went.
    if (!PERSISTENCE_globalUnlock()) PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "give service mutex");
    return rc == DDS_RETCODE_OK || failWith(&QEL_LOG_REGISTER_TEMPLATE, "register dds type");
}

// Fills and stores the group-information row of a new service topic.
bool storeRow(PERSISTENCEServiceParticipant *self, PERSISTENCEDatabaseManager *manager,
              PERSISTENCEServiceTopicSet *set, const DDS_PublicationBuiltinTopicData *pub, const TypeFacts &facts,
              bool keyed, const DDS_GUID_t &writerGuid, const DDS_GUID_t &readerGuid)
{
    // The row is the manager's own buffer, shared by writing and reading: restore fetches rows
    // into the same tsInfo. Every field and indicator must therefore be set here, or values of an
    // earlier row would be stored again.
    PERSISTENCEDatabaseTsInfo &row = manager->tsInfo;
    const char *participantName = DDS_XMLObject_get_fully_qualified_name(&self->cfg->base);
    const char *groupName = DDS_XMLObject_get_fully_qualified_name(&set->cfg->base);
    if (participantName == nullptr || std::strlen(participantName) > PERSISTENCE_DATABASE_NAME_MAX) {
        return failWith(&QEL_LOG_ANY_FAILURE_s, "get fully qualified name");
    }
    std::snprintf(row.participantName, sizeof(row.participantName), "%s", participantName);
    std::snprintf(row.topicSetName, sizeof(row.topicSetName), "%s", groupName);
    std::snprintf(row.topicName, sizeof(row.topicName), "%s", pub->topic_name);
    std::snprintf(row.typeName, sizeof(row.typeName), "%s", pub->type_name);
    std::memcpy(row.dwVirtualGuid, writerGuid.value, 16);
    std::memcpy(row.drVirtualGuid, readerGuid.value, 16);
    row.maxSerializedSize = pub->max_serialized_sample_size;
    row.keyed = keyed ? 1 : 0;
    row.typeId = static_cast<DDS_LongLong>(facts.typeId);
    // Both type columns start as NULL, and at most one of them gets a length below. When
    // serializing fails or the object is too large, the row is still stored without a type, and on
    // restore process falls back to the configured type of that name.
    row.typeCodeLength = SQL_NULL_DATA;
    row.typeObjectLength = SQL_NULL_DATA;
    const DDS_UnsignedLong maxObject = manager->typeObjectMaxLength;
    if (facts.hasTypeInformation && facts.typeCode != nullptr) {
        DDS_TypeObjectV2 *object = DDS_TypeObjectV2_create_from_typecode(facts.typeCode);
        if (object == nullptr) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "TypeCode to TypeObject V2");
        } else {
            const DDS_UnsignedLong size = DDS_TypeObject_get_serialized_size(object);
            // The first test keeps the unsigned subtraction from wrapping when the limit is
            // smaller than the prefix. With a limit of 100 and a prefix of, say, 10 bytes, an
            // object of 90 bytes still fits and one of 91 is left out with a warning.
            if (maxObject < kPrefixLength || size > maxObject - kPrefixLength) {
                char text[512];
                std::snprintf(text, sizeof(text),
                              "Discovered TypeObject V2 for topic %s and type %s cannot be persisted. Increase "
                              "<type_object_max_serialized_length> under <persistent_storage>. Actual size: %u "
                              "Required size: %u.",
                              pub->topic_name, pub->type_name, static_cast<unsigned>(maxObject),
                              static_cast<unsigned>(size + kPrefixLength));
                PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s, text);
            } else {
                std::memcpy(row.typeObject, DDS_TYPEOBJECT_V2_STORAGE_PREFIX, kPrefixLength);
                // In and out value: it goes in as the room left behind the prefix and comes back
                // as the number of bytes written. The column length stored below adds the prefix
                // again.
                DDS_UnsignedLong length = maxObject - kPrefixLength;
                if (DDS_TypeObjectV2_serialize(object, reinterpret_cast<char *>(row.typeObject) + kPrefixLength, &length)) {
                    row.typeObjectLength = static_cast<SQLLEN>(length + kPrefixLength);
                } else {
                    PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "TypeObject V2");
                }
            }
            DDS_TypeObjectV2_delete(object);
        }
    } else if (facts.typeCode != nullptr) {
        DDS_UnsignedLong length = PERSISTENCE_DATABASE_TYPE_CODE_MAX;
        if (QELCdrTypeCode_serialize(facts.typeCode, reinterpret_cast<char *>(row.typeCode), &length)) {
            row.typeCodeLength = static_cast<SQLLEN>(length);
        } else {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "TypeCode");
        }
    }
    const bool durabilityService = set->cfg->use_durability_service;
    const DDS_DurabilityServiceQosPolicy &ds = pub->durability_service;
    row.historyKind = ds.history_kind;
    row.historyDepth = ds.history_depth;
    row.maxSamples = ds.max_samples;
    row.maxInstances = ds.max_instances;
    row.maxSamplesPerInstance = ds.max_samples_per_instance;
    row.cleanupDelaySec = ds.service_cleanup_delay.sec;
    row.cleanupDelayNanosec = static_cast<DDS_Long>(ds.service_cleanup_delay.nanosec);
    // An indicator of SQL_NULL_DATA makes ODBC store NULL whatever the value field holds, so the
    // fields above can be filled in either case. The six indicators are set together, which lets
    // restore judge the whole policy by the history kind alone.
    const SQLLEN indicator = durabilityService ? 0 : SQL_NULL_DATA;
    row.historyKindIndicator = row.historyDepthIndicator = row.maxSamplesIndicator = indicator;
    row.maxInstancesIndicator = row.maxSamplesPerInstanceIndicator = row.cleanupDelayIndicator = indicator;
    if (!PERSISTENCEDatabaseManager_assertTsInfo(manager)) return failWith(&QEL_LOG_ASSERT_FAILURE_s, "topic info");
    return true;
}

// Common path for discovery and restore. A null groupName means discovery: matching groups are
// considered, virtual GUIDs are generated and rows are written. Restore passes the stored group
// name and GUIDs, so that only this group is served and no row is written again. The result is
// true also when no group accepts the topic, and false as soon as a step fails; service topics
// already created for earlier groups then stay in place.
DDS_Boolean process(PERSISTENCEServiceParticipant *self, PERSISTENCEDatabaseManager *manager,
                    const DDS_PublicationBuiltinTopicData *pub, const TypeFacts &given, const char *groupName,
                    const DDS_GUID_t *writerVirtualGuid, const DDS_GUID_t *readerVirtualGuid)
{
    if (pub->topic_name == nullptr || pub->type_name == nullptr) return failWith(&QEL_LOG_GET_FAILURE_s, "topic name");
    // No type code known (the writer announced none, or the stored row holds none): the
    // configuration's type of that name, when it defines one; else the opaque type is
    // registered without a type code.
    TypeFacts facts = given;
    if (facts.typeCode == nullptr) facts.typeCode = configuredType(self, pub->type_name);
    // Names are stored in fields of PERSISTENCE_DATABASE_NAME_MAX characters: refused before
    // anything is created.
    for (const char *name : {pub->topic_name, pub->type_name}) {
        if (std::strlen(name) > PERSISTENCE_DATABASE_NAME_MAX) {
            return failWith(&QEL_LOG_ANY_s, std::string("topic or type name longer than ") +
                                                std::to_string(PERSISTENCE_DATABASE_NAME_MAX) +
                                                " characters, not persisted: " + std::string(name).substr(0, 64) + "...");
        }
    }
    // At least one DomainParticipant must have been added before the first publication is
    // processed. More are created below when a type conflict requires it, but the first one is not
    // created here.
    if (runtime(self).participants.empty()) return failWith(&QEL_LOG_GET_FAILURE_s, "participants");
    const bool keyed = isKeyed(pub->key);
    Placement placement;
    if (!place(self, pub, facts, &placement)) return DDS_BOOLEAN_FALSE;
    // Restore skips this shortcut, because a topic served by one group may still have to be
    // restored for another. A topic that exists but is served by no group goes on to the loop
    // below.
    if (placement.description != nullptr && groupName == nullptr) {
        // Discovery of a further writer of a served topic: nothing changes.
        bool served = false;
        for (PERSISTENCEServiceTopicSet *set = self->topicSets; set != nullptr && !served; set = set->next) {
            served = PERSISTENCEServiceTopicSet_lookupTopic(set, pub->topic_name, placement.participant) != nullptr;
        }
        if (served) return DDS_BOOLEAN_TRUE;
    }
    // Reached when every existing DomainParticipant has the topic or the type name bound to a
    // different type. The new one is empty, so the type must be registered in it before the topic
    // can be created.
    if (placement.participant == nullptr) {
        DDS_DomainParticipant *dp = PERSISTENCEServiceParticipant_createDomainParticipant(self);
        if (dp == nullptr) return failWith(&QEL_LOG_CREATION_FAILURE_s, "domain participants");
        PERSISTENCEServiceParticipant_addParticipant(self, dp);
        if (!PERSISTENCEServiceParticipant_enableDomainParticipant(self, dp)) return DDS_BOOLEAN_FALSE;
        placement.participant = dp;
        placement.registerType = true;
    }
    DDS_DomainParticipant *dp = placement.participant;
    if (placement.registerType && !registerType(self, dp, pub, facts, keyed)) return DDS_BOOLEAN_FALSE;
    // An existing description that is not a plain topic, such as a content-filtered one, narrows
    // to null and is refused below.
    DDS_Topic *topic = placement.description != nullptr ? DDS_Topic_narrow(placement.description) : nullptr;
    if (placement.description == nullptr) {
        topic = DDS_DomainParticipant_create_topic(dp, pub->topic_name, pub->type_name, nullptr, nullptr, 0);
        if (topic == nullptr) return failWith(&QEL_LOG_CREATION_FAILURE_s, "dds topic");
    }
    if (topic == nullptr) return failWith(&QEL_LOG_ANY_FAILURE_s, "narrow topic description");
    const PERSISTENCECfgFileDatabaseCx *storage = manager != nullptr ? manager->storage : nullptr;
    // Every group of the call is checked the same way: at most one service topic per topic and
    // DomainParticipant in a group, and on restore only the stored group.
    for (PERSISTENCEServiceTopicSet *set = self->topicSets; set != nullptr; set = set->next) {
        PERSISTENCECfgFileTopicSet *group = set->cfg;
        if (group->filter == nullptr || !REDAString_hasMatchingElement(group->filter, pub->topic_name)) continue;
        // An empty deny filter counts as none. A topic that matches both filters is left out,
        // since the deny filter is applied after the filter has accepted it.
        if (group->deny_filter != nullptr && group->deny_filter[0] != '\0' &&
            REDAString_hasMatchingElement(group->deny_filter, pub->topic_name)) {
            continue;
        }
        if (groupName != nullptr &&
            strcasecmp(groupName, DDS_XMLObject_get_fully_qualified_name(&group->base)) != 0) {
            continue;
        }
        if (PERSISTENCEServiceTopicSet_lookupTopic(set, pub->topic_name, dp) != nullptr) continue;
        // The check matters only when samples go to a database and the group sets no limit on the
        // sample buffer. With no type code it cannot be made, and if it fails the error is logged
        // and the topic is served all the same.
        if (facts.typeCode != nullptr && storage != nullptr &&
            group->persistent_sample_buffer_max_size == DDS_LENGTH_UNLIMITED) {
            DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
            const bool unbounded = DDS_TypeCode_is_unbounded(facts.typeCode, DDS_BOOLEAN_FALSE, &ex);
            if (ex != DDS_NO_EXCEPTION_CODE) {
                PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "detect unbounded type");
            } else if (unbounded) {
                // The topic is not persisted by this group: logged at the error level so that the
                // default verbosity says which configured topic is left out, and why.
                PERSISTENCELog_error(kSubmodule, &PERSISTENCE_LOG_SERVICE_UNBOUNDED_WARNING_ss, pub->type_name,
                                     pub->topic_name);
                continue;
            }
        }
        PERSISTENCEServiceTopicParams params;
        std::memset(&params, 0, sizeof(params));
        if (!PERSISTENCE_globalLock()) return failWith(&QEL_LOG_GET_FAILURE_s, "get service lock");
        // Restored topics keep the virtual GUIDs from their row, so they have the same identity
        // after a restart. On discovery the GUIDs are generated inside the loop, so two groups
        // that accept the same topic get different ones.
        if (writerVirtualGuid != nullptr) {
            params.writerVirtualGuid = *writerVirtualGuid;
        } else {
            PERSISTENCEServiceParticipant_generateVirtualGuid(&params.writerVirtualGuid);
        }
        if (readerVirtualGuid != nullptr) {
            params.readerVirtualGuid = *readerVirtualGuid;
        } else {
            PERSISTENCEServiceParticipant_generateVirtualGuid(&params.readerVirtualGuid);
        }
        if (!PERSISTENCE_globalUnlock()) PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "give service lock");
        if (!PERSISTENCEServiceTopicSet_assertPubSub(set, dp)) {
            return failWith(&QEL_LOG_CREATION_FAILURE_s, "publisher/subscriber");
        }
        // The publisher and subscribers belong to one pair of group and DomainParticipant.
        // assertPubSub has to come first, as the lookup only finds what exists.
        PERSISTENCEServiceTopicSetPubSubNode *node = PERSISTENCEServiceTopicSet_findPubSub(set, dp);
        params.participant = dp;
        params.topic = topic;
        params.publisher = node != nullptr ? node->publisher : nullptr;
        params.subscriber = node != nullptr ? node->subscriber : nullptr;
        params.syncSubscriber = node != nullptr ? node->syncSubscriber : nullptr;
        params.topicSet = set;
        params.publication = pub;
        params.manager = manager;
        params.storage = storage;
        // Without a service configuration this is false, so purging is switched off only by a
        // configuration that says so.
        params.purgeOff = self->serviceCfg != nullptr && !self->serviceCfg->purge_samples_after_acknowledgment;
        // Passes the head of the linked list together with its length. With three subscriptions
        // configured, durableSubscriptions points to the first and the count is 3; with none, both
        // keep the zero from the memset.
        for (const PERSISTENCECfgDurableSubscription *d = self->cfg->durable_subscriptions; d != nullptr; d = d->next) {
            if (params.durableSubscriptions == nullptr) params.durableSubscriptions = d;
            params.durableSubscriptionCount++;
        }
        params.group = group;
        params.participantName = DDS_XMLObject_get_fully_qualified_name(&self->cfg->base);
        params.synchronization = self->synchronization;
        params.eventThread = self->eventThread;
        params.syncHooks = self->syncHooks;
        params.enableSyncBuiltinFilter = self->enableSyncBuiltinFilter;
        params.providerSelectionPeriod =
            self->serviceCfg != nullptr ? self->serviceCfg->remote_provider_selection_period : 0;
        PERSISTENCEServiceTopic *serviceTopic = PERSISTENCEServiceTopic_new(&params);
        if (serviceTopic == nullptr) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_INIT_FAILURE_s, "PERSISTENCEServiceTopic object");
            return failWith(&QEL_LOG_CREATION_FAILURE_s, "service topic");
        }
        PERSISTENCEServiceTopicSet_addSrvTopic(set, serviceTopic);
        // The durable subscriptions the new writer requires become known and active.
        PERSISTENCEServiceParticipant_attachDurableSubscriptions(self, pub->topic_name, serviceTopic->writer);
        // Restored topics already have their row.
        if (manager != nullptr && groupName == nullptr &&
            !storeRow(self, manager, set, pub, facts, keyed, params.writerVirtualGuid, params.readerVirtualGuid)) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// One stored row, copied out of the manager's buffers.
struct StoredRow {
    std::string topicName, typeName;
    DDS_GUID_t writerGuid{}, readerGuid{};
    DDS_Long maxSerializedSize = 0;
    bool keyed = false;
    DDS_UnsignedLongLong typeId = 0;
    std::vector<DDS_Octet> typeCode, typeObject;
    // Tells a stored policy from NULL columns, whose value fields mean nothing.
    bool hasDurabilityService = false;
    DDS_DurabilityServiceQosPolicy durabilityService{};
};

std::vector<DDS_Octet> column(const DDS_Octet *buffer, SQLLEN length)
{
    // A NULL column and one of length zero both become an empty vector, so later code only has to
    // test for empty.
    if (length == SQL_NULL_DATA || length <= 0) return {};
    return std::vector<DDS_Octet>(buffer, buffer + length);
}

// The type code of a stored row, or null with *error set when the stored bytes do not decode.
TypeCodePtr storedTypeCode(const StoredRow &row, std::string *error)
{
    // The type object is preferred, and the type code column is read only when there is none. A
    // value no longer than the prefix is refused too, since nothing would be left to decode. A row
    // with neither column gives null without an error, which is valid and leaves the type to the
    // configuration.
    if (!row.typeObject.empty()) {
        if (row.typeObject.size() <= kPrefixLength ||
            std::memcmp(row.typeObject.data(), DDS_TYPEOBJECT_V2_STORAGE_PREFIX, kPrefixLength) != 0) {
            *error = "TypeObject V1 rows are not supported";
            return nullptr;
        }
        DDS_TypeObjectFactory *factory = DDS_TypeObjectFactory_new();
        DDS_TypeObject *object =
            factory != nullptr ? DDS_TypeObjectFactory_create_typeobject_from_serialize_buffer(
                                     factory, reinterpret_cast<const char *>(row.typeObject.data()) + kPrefixLength,
                                     static_cast<DDS_UnsignedLong>(row.typeObject.size() - kPrefixLength))
                               : nullptr;
        TypeCodePtr tc(object != nullptr ? DDS_TypeObjectV2_convert_to_typecode(object) : nullptr);
        // The object has to go back to the factory that made it, so it is deleted before the
        // factory. The converted type code is held separately and is returned to the caller.
        if (object != nullptr) DDS_TypeObjectFactory_delete_typeobject(factory, object);
        if (factory != nullptr) DDS_TypeObjectFactory_delete(factory);
        if (tc == nullptr) *error = "TypeObject V2 to TypeCode";
        return tc;
    }
    if (!row.typeCode.empty()) {
        TypeCodePtr tc(QELCdrTypeCode_deserialize(reinterpret_cast<const char *>(row.typeCode.data()),
                                                  static_cast<DDS_UnsignedLong>(row.typeCode.size())));
        if (tc == nullptr) *error = "TypeCode";
        return tc;
    }
    return nullptr;
}

// Builds the key that process expects from a discovered writer out of a stored GUID. The last byte
// is replaced by a keyed or unkeyed writer kind, so that isKeyed reads the stored flag back: 0x02
// gives true and 0x03 gives false. The real GUID is passed to process separately and stays
// unchanged.
void toBuiltinKey(const DDS_GUID_t &guid, bool keyed, DDS_BuiltinTopicKey_t *key)
{
    DDS_Octet bytes[16];
    std::memcpy(bytes, guid.value, 16);
    bytes[15] = keyed ? 0x02 : 0x03;
    for (int i = 0; i < 4; ++i) {
        // Packs four bytes into each word with the first byte highest, whatever the host's byte
        // order: 01 02 03 04 becomes 0x01020304. The casts come before the shifts so that a byte
        // of 0x80 or more is not shifted into the sign bit of an int.
        key->value[i] = (DDS_UnsignedLong)bytes[4 * i] << 24 | (DDS_UnsignedLong)bytes[4 * i + 1] << 16 |
                        (DDS_UnsignedLong)bytes[4 * i + 2] << 8 | bytes[4 * i + 3];
    }
}

}  // namespace

extern "C" {

void *PERSISTENCEServiceParticipant_newRuntime(void) { return new Runtime(); }

// Frees the cached type codes along with the Runtime. The DomainParticipants are plain pointers in
// the list and are not deleted here.
void PERSISTENCEServiceParticipant_deleteRuntime(void *r) { delete static_cast<Runtime *>(r); }

void PERSISTENCEServiceParticipant_addParticipant(PERSISTENCEServiceParticipant *self,
                                                  DDS_DomainParticipant *participant)
{
    Runtime &r = runtime(self);
    std::lock_guard<std::mutex> lock(r.participantsMutex);
    r.participants.push_back(participant);
}

DDS_Long PERSISTENCEServiceParticipant_getParticipantCount(PERSISTENCEServiceParticipant *self)
{
    // A service participant without a Runtime reports no participants, so the count can be asked
    // for before the Runtime is set.
    if (self->runtime == nullptr) return 0;
    Runtime &r = runtime(self);
    std::lock_guard<std::mutex> lock(r.participantsMutex);
    return static_cast<DDS_Long>(r.participants.size());
}

DDS_DomainParticipant *PERSISTENCEServiceParticipant_getParticipant(PERSISTENCEServiceParticipant *self,
                                                                    DDS_Long index)
{
    Runtime &r = runtime(self);
    std::lock_guard<std::mutex> lock(r.participantsMutex);
    // The index must lie between 0 and the count minus one. A negative value turns into a very
    // large size_t, and at() throws std::out_of_range for both kinds of bad index. The Runtime
    // must exist, as it is not tested here.
    return r.participants.at(static_cast<size_t>(index));
}

// Makes a GUID from the MD5 of host id, process id, time and a counter; the 16 digest bytes fill
// the GUID exactly. The buffer is zeroed first because bytes 20 to 23 are not written and would
// otherwise feed random memory into the hash.
void PERSISTENCEServiceParticipant_generateVirtualGuid(DDS_GUID_t *guid)
{
    static DDS_UnsignedLong counter = 0;
    DDS_Octet buffer[28] = {0};
    const DDS_UnsignedLong host = QELOsapiHost_getId();
    const DDS_UnsignedLong pid = static_cast<DDS_UnsignedLong>(getpid());
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const DDS_LongLong seconds = now.tv_sec;
    // Turns nanoseconds into a 32-bit binary fraction of a second: 500000000 gives 0x80000000. The
    // product stays below 2 to the power of 62 and so fits the 64-bit type, and the quotient stays
    // below 2 to the power of 32.
    const DDS_UnsignedLong fraction =
        static_cast<DDS_UnsignedLong>((static_cast<DDS_UnsignedLongLong>(now.tv_nsec) << 32) / 1000000000ull);
    // Separates GUIDs made by one process within the same clock reading, such as the writer and
    // reader GUIDs of one service topic. The increment is atomic, so two threads cannot get the
    // same count until it wraps.
    const DDS_UnsignedLong count = __atomic_add_fetch(&counter, 1u, __ATOMIC_SEQ_CST);
    std::memcpy(buffer, &host, 4);
    std::memcpy(buffer + 4, &pid, 4);
    std::memcpy(buffer + 8, &seconds, 8);
    std::memcpy(buffer + 16, &fraction, 4);
    std::memcpy(buffer + 24, &count, 4);
    QELOsapiUtility_md5(buffer, sizeof(buffer), guid->value);
}

DDS_Boolean PERSISTENCEServiceParticipant_processRemotePublication(
    PERSISTENCEServiceParticipant *self, PERSISTENCEDatabaseManager *manager,
    const DDS_PublicationBuiltinTopicData *publication, const char *groupName, const DDS_GUID_t *writerVirtualGuid,
    const DDS_GUID_t *readerVirtualGuid)
{
    return process(self, manager, publication, typeFacts(publication), groupName, writerVirtualGuid,
                   readerVirtualGuid);
}

// Recreates the service topics of every group from the stored rows. With no database manager there
// is nothing to restore, and this counts as success. The first row or query that fails ends the
// restore with false, while topics already restored remain.
DDS_Boolean PERSISTENCEServiceParticipant_restore(PERSISTENCEServiceParticipant *self)
{
    PERSISTENCEDatabaseManager *manager = self->databaseManager;
    if (manager == nullptr) return DDS_BOOLEAN_TRUE;
    const char *participantName = DDS_XMLObject_get_fully_qualified_name(&self->cfg->base);
    for (PERSISTENCEServiceTopicSet *set = self->topicSets; set != nullptr; set = set->next) {
        const char *groupName = DDS_XMLObject_get_fully_qualified_name(&set->cfg->base);
        // The rows are read first, so that processing them runs no statement inside the query.
        std::vector<StoredRow> rows;
        if (!PERSISTENCEDatabaseManager_beginTsInfoIteration(manager, participantName, groupName)) {
            return failWith(&QEL_LOG_ANY_FAILURE_s, "begin dw info iteration");
        }
        SQLRETURN rc;
        while ((rc = PERSISTENCEDatabaseManager_getNextTsInfo(manager)) == SQL_SUCCESS) {
            // The next fetch overwrites these buffers, and so does storeRow, which is why the
            // values are copied into a StoredRow and no pointers are kept.
            const PERSISTENCEDatabaseTsInfo &ts = manager->tsInfo;
            StoredRow row;
            row.topicName = ts.topicName;
            row.typeName = ts.typeName;
            std::memcpy(row.writerGuid.value, ts.dwVirtualGuid, 16);
            std::memcpy(row.readerGuid.value, ts.drVirtualGuid, 16);
            row.maxSerializedSize = ts.maxSerializedSize;
            row.keyed = ts.keyed != 0;
            row.typeId = static_cast<DDS_UnsignedLongLong>(ts.typeId);
            row.typeCode = column(ts.typeCode, ts.typeCodeLength);
            row.typeObject = column(ts.typeObject, ts.typeObjectLength);
            row.hasDurabilityService = ts.historyKindIndicator != SQL_NULL_DATA;
            row.durabilityService.history_kind = static_cast<DDS_HistoryQosPolicyKind>(ts.historyKind);
            row.durabilityService.history_depth = ts.historyDepth;
            row.durabilityService.max_samples = ts.maxSamples;
            row.durabilityService.max_instances = ts.maxInstances;
            row.durabilityService.max_samples_per_instance = ts.maxSamplesPerInstance;
            row.durabilityService.service_cleanup_delay.sec = ts.cleanupDelaySec;
            row.durabilityService.service_cleanup_delay.nanosec = static_cast<DDS_UnsignedLong>(ts.cleanupDelayNanosec);
            rows.push_back(std::move(row));
        }
        // The iteration is closed before rc is judged, so that a failed fetch does not leave the
        // query open. SQL_NO_DATA is the normal end; another code means that the rows may be
        // incomplete, and none of this group are processed.
        PERSISTENCEDatabaseManager_endTsInfoIteration(manager);
        if (rc != SQL_NO_DATA) return failWith(&QEL_LOG_GET_FAILURE_s, "fully qualified name");
        for (const StoredRow &row : rows) {
            std::string error;
            TypeCodePtr tc = storedTypeCode(row, &error);
            if (!error.empty()) {
                return failWith(&QEL_LOG_ANY_s, "cannot restore topic '" + row.topicName + "' from '" +
                                                     manager->databasePath + "': " + error);
            }
            DDS_PublicationBuiltinTopicData pub;
            std::memset(&pub, 0, sizeof(pub));
            toBuiltinKey(row.writerGuid, row.keyed, &pub.key);
            // The publication borrows the strings of the row and the type code of tc. Both live
            // until the end of this loop pass, which is after process has returned. The
            // const_casts are there because the struct's members are not const.
            pub.topic_name = const_cast<char *>(row.topicName.c_str());
            pub.type_name = const_cast<char *>(row.typeName.c_str());
            pub.type_code = tc.get();
            pub.max_serialized_sample_size = row.maxSerializedSize;
            // When the row has no policy, the zeros from the memset remain instead of values read
            // from NULL columns.
            if (row.hasDurabilityService) pub.durability_service = row.durabilityService;
            pub.durability.kind = DDS_PERSISTENT_DURABILITY_QOS;
            // The facts are put together by hand because pub has no type information for typeFacts
            // to read. A stored type object stands for it, and the stored typeId selects the same
            // entry in the type cache as at discovery.
            const TypeFacts facts{tc.get(), !row.typeObject.empty(), row.typeId};
            if (!process(self, manager, &pub, facts, groupName, &row.writerGuid, &row.readerGuid)) {
                return failWith(&QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, "publication; topic=" + row.topicName);
            }
        }
    }
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
