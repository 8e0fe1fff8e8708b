// Stream discovery of a DDS connection: the topic, endpoint and type tables fed by the builtin
// publication and subscription readers, and the two discovery stream readers that announce
// streams to the engine.
//
// A stream is a topic. It is announced when its first endpoint appears, again when the set of
// partition names its endpoints use changes, and disposed when its last endpoint disappears.
// Partition names are counted by exact name: patterns only matter when routes match streams.
#include <cstring>
#include <new>

#include "dds_adapter_internal.h"
#include "dds_filter_propagation.h"
#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"

namespace {

// Turns the samples of the builtin publication and subscription readers into stream records for
// the engine. On arrival a listener reads the unread samples, does the per-endpoint work, such as
// filter records and cache-reader copies, and notifies the engine. The engine's take then removes
// only samples already read, updates the topic and endpoint tables from them, and hands out a
// pooled record where a stream appeared, changed or vanished. Returning the loan puts the records
// back in the pool. Types are shared by name under their own mutex and freed only when no pin, use
// count or outstanding loan holds them.
const char *const DEFAULT_PARTITION = "";

// A missing policy or an empty name list gives the single entry DEFAULT_PARTITION. The result is
// therefore never empty, and each endpoint counts in at least one partition.
std::vector<std::string> partitionNamesOf(const DDS_PartitionQosPolicy *policy)
{
    std::vector<std::string> names;
    DDS_Long n = policy != nullptr ? DDS_StringSeq_get_length(&policy->name) : 0;
    for (DDS_Long i = 0; i < n; ++i) {
        // A null element still yields an entry, so the number of names matches the policy's.
        const char *name = policy->name._contiguous_buffer[i];
        names.emplace_back(name != nullptr ? name : "");
    }
    if (names.empty()) {
        names.emplace_back(DEFAULT_PARTITION);
    }
    return names;
}

// Counts one more use of each name; a new name sets *changed.
void assertPartitions(VOZUVIDiscoveredTopic *topic, DDS_Boolean *changed, const std::vector<std::string> &names)
{
    // With endpoints using {A, B} and then {B}, the counts become A 1 and B 2, and only the first
    // call reports a change. The flag is only ever raised here, so the caller has to clear it
    // beforehand.
    for (const std::string &name : names) {
        bool found = false;
        for (VOZUVIPartitionInfo &info : topic->partitions) {
            if (info.name == name) {
                ++info.useCount;
                found = true;
                break;
            }
        }
        if (!found) {
            topic->partitions.push_back(VOZUVIPartitionInfo{name, 1});
            *changed = DDS_BOOLEAN_TRUE;
        }
    }
}

// Counts one use less of each name; a name that is no longer used sets *changed.
void removePartitions(VOZUVIDiscoveredTopic *topic, DDS_Boolean *changed, const std::vector<std::string> &names)
{
    // The exact counterpart of the counting above: from A 1 and B 2, removing {A, B} erases A and
    // leaves B at 1, which sets the flag because of A. A name that is not in the list is passed
    // over.
    for (const std::string &name : names) {
        for (auto it = topic->partitions.begin(); it != topic->partitions.end(); ++it) {
            if (it->name == name) {
                if (--it->useCount <= 0) {
                    // Erasing invalidates the iterator, so the break that follows is needed before
                    // the loop would advance it.
                    topic->partitions.erase(it);
                    *changed = DDS_BOOLEAN_TRUE;
                }
                break;
            }
        }
    }
}

void freeEntity(VOZUVIDiscoveredEntity *entity)
{
    // The type code was obtained from the global list of unique type codes, so it is given back to
    // that list and not deleted directly.
    if (entity->typeCode != nullptr) {
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        DDS_TypeCodeFactory_remove_tc_from_global_list(DDS_TypeCodeFactory_get_instance(), entity->typeCode, &ex);
    }
    delete entity;
}

// Frees the duplicated name and the type support, and with the latter the type code that records
// may point to. The caller must have made sure that no loaned record still refers to it.
void freeType(VOZUVITypeInfo *type)
{
    DDS_String_free(type->typeName);
    if (type->typeSupport != nullptr) {
        DDS_DynamicDataTypeSupport_delete(type->typeSupport);
    }
    delete type;
}

// One use more or less of a type by a discovered endpoint or topic (discovery thread only).
void retainType(VOZUVITypeInfo *type)
{
    // Null is allowed because an endpoint without a type name, or whose type could not be
    // asserted, has no type entry.
    if (type != nullptr) {
        ++type->discoveryUses;
    }
}

void releaseType(VOZUVITypeInfo *type)
{
    // The count is kept from going below zero, since a negative value would hide a later use from
    // the unused-type sweep.
    if (type != nullptr && type->discoveryUses > 0) {
        --type->discoveryUses;
    }
}

void freeFilterInfo(VOZUVISubscriptionFilterInfo *info)
{
    // The strings and the sequence are copies owned by this record. Fields a failed copy never
    // reached are still null or empty, so a half-filled record can be freed here too.
    DDS_ContentFilterProperty_t &p = info->contentFilterProperty;
    DDS_String_free(p.content_filtered_topic_name);
    DDS_String_free(p.related_topic_name);
    DDS_String_free(p.filter_class_name);
    DDS_String_free(p.filter_expression);
    DDS_StringSeq_finalize(&p.expression_parameters);
    delete info;
}

bool copyContentFilterProperty(DDS_ContentFilterProperty_t *dst, const DDS_ContentFilterProperty_t *src)
{
    // A null source is a valid value and must clear the destination without counting as a failure.
    // The comma expression therefore discards the result of the replace and yields true.
    auto copy = [](char **out, const char *in) { return in == nullptr ? (DDS_String_replace(out, nullptr), true) : DDS_String_replace(out, in) != nullptr; };
    // The chain stops at the first failure, leaving earlier fields replaced and later ones
    // untouched. A caller that gets false must not take the destination for a complete filter.
    return copy(&dst->content_filtered_topic_name, src->content_filtered_topic_name) &&
           copy(&dst->related_topic_name, src->related_topic_name) &&
           copy(&dst->filter_class_name, src->filter_class_name) &&
           copy(&dst->filter_expression, src->filter_expression) &&
           DDS_StringSeq_copy(&dst->expression_parameters, &src->expression_parameters) != nullptr;
}

// ---- Pooled stream information records ----

void finalizeStreamInfoBuffer(QEL_RoutingServiceStreamInfo *info)
{
    // Runs to the maximum and not to the length: a record that once held three partitions and now
    // holds one still owns three strings.
    for (DDS_Long i = 0; i < info->partition.maximum; ++i) {
        DDS_String_free(info->partition.buffer[i]);
    }
    QELOsapiHeap_freeArray(info->partition.buffer);
    DDS_String_free(info->stream_name);
    DDS_String_free(info->type_info.type_name);
    QELOsapiHeap_freeStructure(info);
}

QEL_RoutingServiceStreamInfo *poolTake(VOZUVIDdsBuiltinDiscoveryReader *reader)
{
    // A reused record still carries the text and flags of its last use. The function that fills it
    // has to reset each field the engine reads.
    if (!reader->pool.empty()) {
        QEL_RoutingServiceStreamInfo *info = reader->pool.back();
        reader->pool.pop_back();
        return info;
    }
    QEL_RoutingServiceStreamInfo *info = nullptr;
    if (!QELOsapiHeap_allocateStructure(&info, struct QEL_RoutingServiceStreamInfo)) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "StreamInfo object from pool");
        return nullptr;
    }
    info->type_info.type_info_flag = DDS_BOOLEAN_TRUE;
    // Counts records that exist, whether they lie in the pool or are on loan, so taking one from
    // the pool does not change it.
    ++reader->poolAllocated;
    return info;
}

void poolGive(VOZUVIDdsBuiltinDiscoveryReader *reader, QEL_RoutingServiceStreamInfo *info)
{
    // Growing the vector can throw. The record is then freed instead of leaked, and no exception
    // escapes into the engine's call that returns the loan.
    try {
        reader->pool.push_back(info);
    } catch (...) {
        finalizeStreamInfoBuffer(info);
        --reader->poolAllocated;
    }
}

// Replaces the record's partition names by `names` (strings kept in place where possible).
bool copyPartition(QEL_RoutingServiceStreamInfo *info, const std::vector<VOZUVIPartitionInfo> *names)
{
    // Null and an empty list both lead to a length of 0, with the buffer kept for later use.
    const DDS_Long n = names != nullptr ? (DDS_Long)names->size() : 0;
    // The buffer only grows. With a maximum of 2 and 5 names, a new array of 5 is made; with 3
    // names on the next use it stays at 5.
    if (n > info->partition.maximum) {
        char **buffer = nullptr;
        if (!QELOsapiHeap_allocateArray(&buffer, n, char *)) {
            return false;
        }
        // The string pointers move to the new array unchanged, so afterwards only the old array is
        // freed and not the strings.
        for (DDS_Long i = 0; i < info->partition.maximum; ++i) {
            buffer[i] = info->partition.buffer[i];
        }
        QELOsapiHeap_freeArray(info->partition.buffer);
        info->partition.buffer = buffer;
        info->partition.maximum = n;
    }
    for (DDS_Long i = 0; i < n; ++i) {
        if (DDS_String_replace(&info->partition.buffer[i], (*names)[i].name.c_str()) == nullptr) {
            // A half-copied list is not exposed. The strings copied so far stay owned through the
            // maximum and are reused or freed later.
            info->partition.length = 0;
            return false;
        }
    }
    info->partition.length = n;
    return true;
}

}  // namespace

QEL_RoutingServiceStreamInfo *VOZUVIDdsBuiltinDiscoveryReader_getStreamInfoFromPool(
    VOZUVIDdsBuiltinDiscoveryReader *reader, const char *streamName, const char *typeName, const DDS_TypeCode *representation)
{
    QEL_RoutingServiceStreamInfo *info = poolTake(reader);
    if (info == nullptr) {
        return nullptr;
    }
    // On failure the record returns to the pool, where its remaining strings are kept for the next
    // use.
    if (DDS_String_replace(&info->stream_name, streamName) == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy stream name");
        poolGive(reader, info);
        return nullptr;
    }
    // Without a type name the old buffer is kept and just emptied, so a name from the record's
    // previous stream does not show through.
    if (typeName != nullptr) {
        if (DDS_String_replace(&info->type_info.type_name, typeName) == nullptr) {
            VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy registered type name");
            poolGive(reader, info);
            return nullptr;
        }
    } else if (info->type_info.type_name != nullptr) {
        info->type_info.type_name[0] = '\0';
    }
    info->type_info.type_info_flag = DDS_BOOLEAN_TRUE;
    info->type_info.type_representation_kind = QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE;
    // The type code is borrowed from the type table, not copied. This is why types are not dropped
    // while records are out on loan.
    info->type_info.type_representation = const_cast<DDS_TypeCode *>(representation);
    // A pooled record may last have announced a disposed stream, so the flag is cleared here and
    // set again only by the caller that needs it.
    info->disposed = DDS_BOOLEAN_FALSE;
    // Only the length is reset. The strings stay for reuse, and the caller fills in partitions if
    // they are enabled.
    info->partition.length = 0;
    return info;
}

// ---- Discovery tables ---------------------------------------------------------------------------

VOZUVIEndpointKey VOZUVIDdsDiscovery_keyOf(const DDS_InstanceHandle_t *handle)
{
    // Zeroed first, so the bytes after a short key hash are the same each time and equal handles
    // give equal keys.
    VOZUVIEndpointKey key{};
    // The limit of 16 matches the size of the key hash array and keeps the copy below within it.
    const DDS_UnsignedLong length = handle->keyHash.length <= 16 ? handle->keyHash.length : 16;
    // A shorter key sorts first: the length leads, then the key bytes.
    key[0] = (DDS_Octet)(length >> 24);
    // The most significant octet comes first, so comparing the bytes agrees with comparing the
    // lengths: 16 is stored as 0, 0, 0, 16.
    key[1] = (DDS_Octet)(length >> 16);
    key[2] = (DDS_Octet)(length >> 8);
    key[3] = (DDS_Octet)length;
    std::memcpy(key.data() + 4, handle->keyHash.value, length);
    return key;
}

// Only stores the settings. The buffer sizes take effect when a type support is created, so they
// have to be in place before the first type is asserted.
DDS_Boolean VOZUVIDdsDiscovery_initialize(VOZUVIDdsDiscovery *self, DDS_Boolean streamPartitionsEnabled,
                                          DDS_Long sampleBufferMinSize, DDS_Boolean sampleBufferTrimToSize)
{
    self->streamPartitionsEnabled = streamPartitionsEnabled;
    self->sampleBufferMinSize = sampleBufferMinSize;
    self->sampleBufferTrimToSize = sampleBufferTrimToSize;
    return DDS_BOOLEAN_TRUE;
}

// Accepts null and a topic without a name, so failed constructions can pass through here. It
// leaves the use count of the type alone: the caller has to release that first where the type
// table lives on.
void VOZUVIDiscoveredTopic_finalize(VOZUVIDiscoveredTopic *self)
{
    if (self != nullptr) {
        DDS_String_free(self->topicName);
        DDS_DataRepresentationQosPolicy_finalize(&self->representation);
        delete self;
    }
}

// Topics and endpoints are freed without releasing their types one by one, because the type table
// is emptied right after, whatever the counts and pins say. Records still on loan would be left
// with dangling type codes, so they must be back by then.
void VOZUVIDdsDiscovery_finalize(VOZUVIDdsDiscovery *self)
{
    for (VOZUVITopicTable *table : {&self->publicationTopics, &self->subscriptionTopics}) {
        for (auto &entry : *table) {
            VOZUVIDiscoveredTopic_finalize(entry.second);
        }
        table->clear();
    }
    for (VOZUVIEntityTable *table : {&self->publicationEntities, &self->subscriptionEntities}) {
        for (auto &entry : *table) {
            freeEntity(entry.second);
        }
        table->clear();
    }
    // Held to the end of the function, and so also over the freeing of the subscription filters.
    std::lock_guard<std::mutex> guard(self->typesMutex);
    for (auto &entry : self->types) {
        freeType(entry.second);
    }
    self->types.clear();
    for (auto &entry : self->subscriptionFilters) {
        freeFilterInfo(entry.second);
    }
    self->subscriptionFilters.clear();
}

static DDS_Boolean assertTypePlugin(VOZUVITypeInfo *type, const DDS_TypeCode *typeCode, DDS_Long minSize, DDS_Boolean trim)
{
    // The first definition of a type stays in force. A later type code under the same name does
    // not replace it, which keeps the pointers handed out so far valid.
    if (type->typeSupport != nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    DDS_DynamicDataTypeProperty_t props = DDS_DYNAMIC_DATA_TYPE_PROPERTY_DEFAULT;
    // The library property is unsigned, so both ways of saying unlimited become its largest value,
    // 0xFFFFFFFF. Any other value, such as 1024, passes through as it is.
    props.serialization.min_size_serialized = minSize == DDS_LENGTH_UNLIMITED || minSize == VOZUVI_XML_SAMPLE_BUFFER_UNLIMITED
                                                  ? 0xFFFFFFFFu
                                                  : (DDS_UnsignedLong)minSize;
    props.serialization.trim_to_size = trim;
    type->typeSupport = DDS_DynamicDataTypeSupport_new(typeCode, &props);
    if (type->typeSupport == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_CREATION_FAILURE_s, "dynamic data type support");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

namespace {

// The caller must hold the types mutex. An entry may be made without a type support when only the
// name is known, and gets one on the first later call that brings a type code.
VOZUVITypeInfo *assertTypeLocked(VOZUVIDdsDiscovery *self, const char *typeName, const DDS_TypeCode *typeCode)
{
    if (typeName == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_BAD_PARAMETER_s, "typeName");
        return nullptr;
    }
    VOZUVITypeInfo *type = nullptr;
    auto it = self->types.find(typeName);
    if (it != self->types.end()) {
        type = it->second;
    } else {
        type = new (std::nothrow) VOZUVITypeInfo{DDS_String_dup(typeName), nullptr};
        // If the allocation succeeded but the name could not be duplicated, only the struct is
        // left to delete. Deleting null covers the other case.
        if (type == nullptr || type->typeName == nullptr) {
            delete type;
            VOZUVIDdsLog_error(&QEL_LOG_CREATION_FAILURE_s, "type info");
            return nullptr;
        }
        // Inserting can throw. The entry is not in the table then, so both the name and the struct
        // are freed here.
        try {
            self->types.emplace(typeName, type);
        } catch (...) {
            DDS_String_free(type->typeName);
            delete type;
            VOZUVIDdsLog_error(&QEL_LOG_ADD_FAILURE_s, "assert type skip list node");
            return nullptr;
        }
    }
    if (typeCode != nullptr) {
        // Comparing whole type codes has a cost and serves only the message below, so it is done
        // only when that log level is on. A difference is reported, but the existing definition
        // stays in use.
        if (type->typeSupport != nullptr &&
            QELLogModule_isEnabled(&VOZUVILog_g_module, QEL_LOG_BIT_CONTENT, VOZUVI_SUBMODULE_MASK_DDS_ADAPTER)) {
            DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
            const DDS_Boolean equal =
                DDS_TypeCode_equal(DDS_DynamicDataTypeSupport_get_data_type(type->typeSupport), typeCode, &ex);
            if (ex != DDS_NO_EXCEPTION_CODE) {
                VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "type code equal");
                return nullptr;
            }
            if (!equal) {
                VOZUVIDdsLog_status(&QEL_LOG_ANY_ss, "found two different type definitions with the same name=", typeName);
            }
        }
        if (!assertTypePlugin(type, typeCode, self->sampleBufferMinSize, self->sampleBufferTrimToSize)) {
            VOZUVIDdsLog_error(&QEL_LOG_ASSERT_FAILURE_s, "assert type plug-in");
            return nullptr;
        }
    }
    return type;
}

}  // namespace

// The lock ends with the call. The returned pointer stays valid afterwards only as long as a pin,
// a use count or a record loan keeps the sweep from freeing the entry.
VOZUVITypeInfo *VOZUVIDdsDiscovery_assertType(VOZUVIDdsDiscovery *self, const char *typeName, const DDS_TypeCode *typeCode)
{
    std::lock_guard<std::mutex> guard(self->typesMutex);
    return assertTypeLocked(self, typeName, typeCode);
}

VOZUVITypeInfo *VOZUVIDdsDiscovery_assertPinnedType(VOZUVIDdsDiscovery *self, const char *typeName,
                                                    const DDS_TypeCode *typeCode)
{
    std::lock_guard<std::mutex> guard(self->typesMutex);
    VOZUVITypeInfo *type = assertTypeLocked(self, typeName, typeCode);
    if (type != nullptr) {
        // Set under the same lock as the lookup, so no sweep can free the type in between. Nothing
        // here clears the flag, so a pinned type lasts until the discovery tables are finalized.
        type->pinned = true;
    }
    return type;
}

void VOZUVIDdsDiscovery_dropUnusedTypes(VOZUVIDdsDiscovery *self)
{
    std::lock_guard<std::mutex> guard(self->typesMutex);
    // Loaned records may point into type codes whose endpoints are gone. The sweep is put off as a
    // whole and comes again when a loan is returned.
    if (self->recordLoans > 0) {
        return;
    }
    for (auto it = self->types.begin(); it != self->types.end();) {
        VOZUVITypeInfo *type = it->second;
        if (type->pinned || type->discoveryUses > 0) {
            ++it;
            continue;
        }
        // Erasing yields the next iterator and takes the entry out before it is freed, so the
        // table does not hold a dangling pointer.
        it = self->types.erase(it);
        freeType(type);
    }
}

VOZUVIDiscoveredTopic *VOZUVIDdsDiscovery_lookupDiscoveredTopic(VOZUVITopicTable *topics, const char *topicName)
{
    auto it = topics->find(topicName);
    return it != topics->end() ? it->second : nullptr;
}

// Finds or makes the topic, then the endpoint, and returns the topic, or null on failure. The
// change flag is raised for a new topic or a changed partition set: a second writer on a known
// topic with the same partitions leaves it false, so the engine hears nothing.
VOZUVIDiscoveredTopic *VOZUVIDdsDiscovery_assertDiscoveredEntity(VOZUVIDdsDiscovery *self, DDS_Boolean *changed,
                                                                 VOZUVITopicTable *topics, VOZUVIEntityTable *entities,
                                                                 const DDS_InstanceHandle_t *handle,
                                                                 const VOZUVIDiscoveredEndpointData *data)
{
    *changed = DDS_BOOLEAN_FALSE;
    if (data->topicName == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_BAD_PARAMETER_s, "topic name");
        return nullptr;
    }
    VOZUVITypeInfo *type = nullptr;
    if (data->typeName != nullptr) {
        type = VOZUVIDdsDiscovery_assertType(self, data->typeName, data->typeCode);
        // An unusable type is not fatal. The topic is still recorded and announced, only without a
        // type representation.
        if (type == nullptr) {
            VOZUVIDdsLog_warn(&QEL_LOG_ASSERT_FAILURE_s, "discovered type information");
        }
    }
    VOZUVIDiscoveredTopic *topic = VOZUVIDdsDiscovery_lookupDiscoveredTopic(topics, data->topicName);
    bool newTopic = false;
    if (topic == nullptr) {
        topic = new (std::nothrow) VOZUVIDiscoveredTopic();
        // The order of the tests matters: the name is duplicated only if the topic was allocated,
        // and the finalizer accepts either partial result.
        if (topic == nullptr || (topic->topicName = DDS_String_dup(data->topicName)) == nullptr) {
            VOZUVIDiscoveredTopic_finalize(topic);
            VOZUVIDdsLog_error(&QEL_LOG_CREATION_FAILURE_s, "VOZUVIDiscoveredTopic object");
            return nullptr;
        }
        // The topic holds a use of its own beside those of its endpoints, so the type survives
        // changes among them for as long as the topic does.
        topic->typeInfo = type;
        retainType(type);
        // The QoS kinds come from the first endpoint alone; endpoints that join later do not alter
        // them.
        topic->ownershipKind = data->ownership->kind;
        topic->reliabilityKind = data->reliability->kind;
        topic->durabilityKind = data->durability->kind;
        topic->destinationOrderKind = data->destinationOrder->kind;
        topic->destinationOrderScope = data->destinationOrder->scope;
        if (DDS_DataRepresentationQosPolicy_copy(&topic->representation, data->representation) != DDS_RETCODE_OK) {
            // The finalizer does not touch the count, so the use taken above is given back first.
            // Otherwise the type could never be swept.
            releaseType(topic->typeInfo);
            VOZUVIDiscoveredTopic_finalize(topic);
            VOZUVIDdsLog_error(&QEL_LOG_CREATION_FAILURE_s, "Data Representation QoS");
            return nullptr;
        }
        try {
            topics->emplace(data->topicName, topic);
        } catch (...) {
            releaseType(topic->typeInfo);
            VOZUVIDiscoveredTopic_finalize(topic);
            VOZUVIDdsLog_error(&QEL_LOG_ADD_FAILURE_s, "vozuvi topic");
            return nullptr;
        }
        // Remembered so that a failure further down can take the topic out again, since one
        // without endpoints would never be removed by a disappearing endpoint.
        newTopic = true;
        *changed = DDS_BOOLEAN_TRUE;
    }
    const VOZUVIEndpointKey key = VOZUVIDdsDiscovery_keyOf(handle);
    std::vector<std::string> names;
    // The names are copied before any endpoint is entered, so a failed allocation here has only a
    // new topic to undo.
    try {
        names = partitionNamesOf(data->partition);
    } catch (...) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy PartitionQos");
        if (newTopic) {
            topics->erase(data->topicName);
            releaseType(topic->typeInfo);
            VOZUVIDiscoveredTopic_finalize(topic);
        }
        return nullptr;
    }
    // Found by instance handle: an endpoint announced again with new QoS is an update of the same
    // entity and is not counted twice.
    auto found = entities->find(key);
    VOZUVIDiscoveredEntity *entity = found != entities->end() ? found->second : nullptr;
    try {
        if (entity == nullptr) {
            entity = new VOZUVIDiscoveredEntity();
            entity->topic = topic;
            if (data->typeCode != nullptr) {
                // The entity takes a reference to a shared, unique type code, which outlives the
                // sample the original belongs to. Failing to get one costs only a warning.
                entity->typeCode = DDS_DynamicData2_assert_typecode(data->typeCode);
                if (entity->typeCode == nullptr) {
                    VOZUVIDdsLog_warn(&QEL_LOG_ASSERT_FAILURE_s, "unique TypeCode");
                }
            } else {
                VOZUVIDdsLog_status(&QEL_LOG_ANY_ss, "TypeCode not available for type name=",
                                    data->typeName != nullptr ? data->typeName : "");
            }
            entity->partitions = names;
            // The overall table comes first and the topic's own second. The handler below relies
            // on this order to tell how far the insertion got.
            entities->emplace(key, entity);
            topic->entities.emplace(key, entity);
            // The type use and the endpoint count are taken only after both insertions have
            // succeeded, so a failed insertion has no counts to give back.
            entity->type = type;
            retainType(type);
            ++topic->endpointCount;
            if (self->streamPartitionsEnabled) {
                assertPartitions(topic, changed, names);
            }
        } else if (self->streamPartitionsEnabled && entity->partitions != names) {
            // The old names are released before the new ones are counted. If another endpoint also
            // uses A, a move from {A} to {B} lowers A from 2 to 1 and adds B, which raises the
            // flag.
            removePartitions(entity->topic, changed, entity->partitions);
            entity->partitions = names;
            assertPartitions(entity->topic, changed, names);
            // The partitions counted are those of the entity's own topic, so that is the one
            // returned for the record.
            topic = entity->topic;
        }
    } catch (...) {
        VOZUVIDdsLog_error(&QEL_LOG_ADD_FAILURE_s, "discovered entity");
        if (entity != nullptr && found == entities->end() && topic->entities.find(key) == topic->entities.end()) {
            entities->erase(key); // made here and not in its topic's table: it goes
        }
        // An entity found in no table belongs to nobody else and is freed here. One that is still
        // in the table stays, as the topic points to it.
        if (entity != nullptr && entities->find(key) == entities->end()) {
            freeEntity(entity);
        }
        // A topic that already counts an endpoint is kept even if the partition step failed.
        if (newTopic && topic->endpointCount == 0) {
            topics->erase(data->topicName);
            releaseType(topic->typeInfo);
            VOZUVIDiscoveredTopic_finalize(topic);
        }
        return nullptr;
    }
    return topic;
}

// When the last endpoint goes, the topic is taken out of its table but not freed: it comes back
// through topicOut with an endpoint count of 0, and the caller has to finalize it. Otherwise
// topicOut points to a topic that is still in the table.
DDS_Boolean VOZUVIDdsDiscovery_removeDiscoveredEntity(VOZUVIDdsDiscovery *self, DDS_Boolean *changed,
                                                      VOZUVIDiscoveredTopic **topicOut, VOZUVITopicTable *topics,
                                                      VOZUVIEntityTable *entities, const DDS_InstanceHandle_t *handle)
{
    *changed = DDS_BOOLEAN_FALSE;
    *topicOut = nullptr;
    auto found = entities->find(VOZUVIDdsDiscovery_keyOf(handle));
    // An unknown handle is no failure. An endpoint that was never recorded, or was removed before,
    // leaves the flag false and topicOut null.
    if (found == entities->end()) {
        return DDS_BOOLEAN_TRUE;
    }
    VOZUVIDiscoveredEntity *entity = found->second;
    VOZUVIDiscoveredTopic *topic = entity->topic;
    // The key is read from the found entry, so the topic's table is served before that entry is
    // erased.
    topic->entities.erase(found->first);
    entities->erase(found);
    if (self->streamPartitionsEnabled) {
        removePartitions(topic, changed, entity->partitions);
    }
    // Released before the entity is freed, because the type pointer is read from it.
    releaseType(entity->type);
    freeEntity(entity);
    // From 2 endpoints down to 1 the topic stays, and only a partition change is reported. From 1
    // to 0 a change is reported even when partitions are not tracked.
    if (--topic->endpointCount <= 0) {
        topics->erase(topic->topicName);
        // The type stays in the table until the records that name it are returned.
        releaseType(topic->typeInfo);
        *changed = DDS_BOOLEAN_TRUE;
    }
    *topicOut = topic;
    return DDS_BOOLEAN_TRUE;
}

// ---- Discovery readers --------------------------------------------------------------------------

namespace {

const char *kindText(const VOZUVIDdsBuiltinDiscoveryReader *r, const char *input, const char *output)
{
    return r->input ? input : output;
}

// Endpoint data of a builtin sample of the reader's kind.
VOZUVIDiscoveredEndpointData endpointDataOf(const VOZUVIDdsBuiltinDiscoveryReader *r, const void *sample)
{
    // The sample's struct depends on which builtin reader it came from; after this the rest of the
    // code needs no distinction. The result points into the sample, so it is valid only while the
    // sample's loan lasts.
    if (r->input) {
        const auto *d = static_cast<const DDS_PublicationBuiltinTopicData *>(sample);
        return {d->topic_name, d->type_name, static_cast<const DDS_TypeCode *>(d->type_code), &d->partition,
                &d->ownership, &d->reliability, &d->durability, &d->destination_order, &d->representation};
    }
    const auto *d = static_cast<const DDS_SubscriptionBuiltinTopicData *>(sample);
    return {d->topic_name, d->type_name, static_cast<const DDS_TypeCode *>(d->type_code), &d->partition,
            &d->ownership, &d->reliability, &d->durability, &d->destination_order, &d->representation};
}

const DDS_TypeCode *representationOf(const VOZUVIDiscoveredTopic *topic)
{
    // Null as long as no endpoint has supplied a type code for the type name.
    return topic->typeInfo != nullptr && topic->typeInfo->typeSupport != nullptr
               ? DDS_DynamicDataTypeSupport_get_data_type(topic->typeInfo->typeSupport)
               : nullptr;
}

// Builds the record of one taken sample, or none. False (with `error` set) on failure.
bool processSample(VOZUVIDdsBuiltinDiscoveryReader *r, const void *sample, const DDS_SampleInfo *info,
                   std::vector<QEL_RoutingServiceStreamInfo *> *out, const char **error)
{
    VOZUVIDdsDiscovery *discovery = &r->connection->discovery;
    // Input streams are what others publish, so the input reader works on the publication tables
    // and the output reader on the subscription tables.
    VOZUVITopicTable *topics = r->input ? &discovery->publicationTopics : &discovery->subscriptionTopics;
    VOZUVIEntityTable *entities = r->input ? &discovery->publicationEntities : &discovery->subscriptionEntities;
    DDS_Boolean changed = DDS_BOOLEAN_FALSE;
    if (info->instance_state == DDS_ALIVE_INSTANCE_STATE && info->valid_data && sample != nullptr) {
        const VOZUVIDiscoveredEndpointData data = endpointDataOf(r, sample);
        VOZUVIDiscoveredTopic *topic = VOZUVIDdsDiscovery_assertDiscoveredEntity(
            discovery, &changed, topics, entities, &info->instance_handle, &data);
        // One endpoint that cannot be recorded is logged and skipped. Returning true lets the rest
        // of the batch go on.
        if (topic == nullptr) {
            VOZUVIDdsLog_warn(&QEL_LOG_ANY_FAILURE_s, kindText(r, "Add publication", "Add subscription"));
            return true;
        }
        if (!changed) {
            return true;
        }
        QEL_RoutingServiceStreamInfo *record =
            VOZUVIDdsBuiltinDiscoveryReader_getStreamInfoFromPool(r, topic->topicName, data.typeName, representationOf(topic));
        if (record == nullptr) {
            *error = kindText(r, "create stream info", "Create stream info");
            return false;
        }
        // Handed to the caller before the partitions are copied, so a failed copy does not leak
        // the record: it is returned with the others.
        out->push_back(record);
        if (discovery->streamPartitionsEnabled && !copyPartition(record, &topic->partitions)) {
            *error = "copy StreamInfo's partition";
            return false;
        }
        return true;
    }
    // The mask covers disposed instances as well as those whose writers have gone, and both remove
    // the endpoint.
    if ((info->instance_state & DDS_NOT_ALIVE_INSTANCE_STATE) != 0) {
        VOZUVIDiscoveredTopic *topic = nullptr;
        VOZUVIDdsDiscovery_removeDiscoveredEntity(discovery, &changed, &topic, topics, entities, &info->instance_handle);
        if (!changed || topic == nullptr) {
            return true;
        }
        // The last endpoint is gone, so the stream is announced as disposed. No type
        // representation goes with it, only the names.
        if (topic->endpointCount <= 0) {
            QEL_RoutingServiceStreamInfo *record = VOZUVIDdsBuiltinDiscoveryReader_getStreamInfoFromPool(
                r, topic->topicName, topic->typeInfo != nullptr ? topic->typeInfo->typeName : nullptr, nullptr);
            // Freed only after the record has made its own copies of the names, and before the
            // null check so that both outcomes free it.
            VOZUVIDiscoveredTopic_finalize(topic);
            if (record == nullptr) {
                *error = "create stream info";
                return false;
            }
            record->disposed = DDS_BOOLEAN_TRUE;
            record->partition.length = 0;
            out->push_back(record);
            return true;
        }
        // Other endpoints remain but a partition name has dropped out, so the stream is announced
        // again with the shorter list.
        QEL_RoutingServiceStreamInfo *record = VOZUVIDdsBuiltinDiscoveryReader_getStreamInfoFromPool(
            r, topic->topicName, topic->typeInfo != nullptr ? topic->typeInfo->typeName : nullptr, representationOf(topic));
        if (record == nullptr) {
            *error = "create stream info";
            return false;
        }
        out->push_back(record);
        if (discovery->streamPartitionsEnabled && !copyPartition(record, &topic->partitions)) {
            *error = "copy StreamInfo's partition";
            return false;
        }
    }
    return true;
}

// Reads the samples not read yet (so marking them read) inside the given exclusive area and hands
// each to perSample: two threads doing a reader's discovery work at once then neither share a
// sample nor hand the cache reader an instance's later state first.
template <typename PerSample>
void readUnreadUnder(VOZUVIDdsBuiltinDiscoveryReader *r, REDAExclusiveArea *ea, const char *eaName,
                     PerSample perSample)
{
    VOZUVIDdsConnection *c = r->connection;
    // If the area cannot be entered nothing has been read, so the samples keep their unread state
    // and the next call picks them up.
    if (!VOZUVIDds_enter(c->adapter, ea)) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_LOCK_TEMPLATE, eaName);
        return;
    }
    void **samples = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    DDS_ReturnCode_t rc = DDS_DataReader_read_untypedI(r->reader, &samples, &infos, DDS_LENGTH_UNLIMITED,
                                                       DDS_NOT_READ_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                       DDS_ANY_INSTANCE_STATE);
    if (rc == DDS_RETCODE_OK) {
        const DDS_Long n = DDS_SampleInfoSeq_get_length(&infos);
        for (DDS_Long i = 0; i < n; ++i) {
            perSample(samples[i], DDS_SampleInfoSeq_get_reference(&infos, i));
        }
        // Returned while still inside the area, after the last callback, because the callbacks
        // work on the loaned samples.
        DDS_DataReader_return_loan_untypedI(r->reader, samples, &infos);
    } else if (rc != DDS_RETCODE_NO_DATA) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "read");
    }
    VOZUVIDds_leave(c->adapter, ea);
}

// The work due on every publication as soon as it is discovered: the pass-through check of the
// inputs of its topic, and its copy into the publication cache reader.
void processUnreadPublications(VOZUVIDdsBuiltinDiscoveryReader *r)
{
    VOZUVIDdsConnection *c = r->connection;
    readUnreadUnder(r, c->inputEa, "Input stream EA.", [c](void *sample, const DDS_SampleInfo *info) {
        const auto *d = static_cast<const DDS_PublicationBuiltinTopicData *>(sample);
        // Being new and alive limits the check to the first sight of a publication. Without a type
        // code there is nothing to check against.
        if (info->view_state == DDS_NEW_VIEW_STATE && info->instance_state == DDS_ALIVE_INSTANCE_STATE &&
            info->valid_data && d != nullptr && d->type_code != nullptr) {
            VOZUVIDdsConnection_checkPassthroughForPublicationType(c, d->topic_name,
                                                                  static_cast<const DDS_TypeCode *>(d->type_code));
        }
        // Runs for each sample, disposals included, so that the cache reader also learns of
        // publications that vanish.
        VOZUVIDdsBuiltin_addSampleToCacheReader(&c->builtin, 1, sample, info);
    });
}

// Keeps the content filter of every live subscription (filter propagation compares them).
bool assertSubscriptionFilter(VOZUVIDdsDiscovery *discovery, const DDS_SampleInfo *info,
                              const DDS_SubscriptionBuiltinTopicData *d)
{
    const VOZUVIEndpointKey key = VOZUVIDdsDiscovery_keyOf(&info->instance_handle);
    auto it = discovery->subscriptionFilters.find(key);
    if (it != discovery->subscriptionFilters.end()) {
        // A known subscription keeps its record and has the filter overwritten in place, so
        // pointers in the table stay the same.
        return copyContentFilterProperty(&it->second->contentFilterProperty, &d->content_filter_property);
    }
    auto *filter = new (std::nothrow) VOZUVISubscriptionFilterInfo();
    if (filter != nullptr) {
        // An owned, empty parameter sequence: the copies of filters with parameters grow it.
        DDS_StringSeq_initialize(&filter->contentFilterProperty.expression_parameters);
    }
    // Tested for null first, as the copy writes into the new record. On failure the record is
    // freed with whatever strings had been copied.
    if (filter == nullptr || !copyContentFilterProperty(&filter->contentFilterProperty, &d->content_filter_property)) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy DDS_ContentFilterProperty_t");
        if (filter != nullptr) {
            freeFilterInfo(filter);
        }
        return false;
    }
    // The table owns the filter once it is inserted; until then a throw must free it here.
    try {
        discovery->subscriptionFilters.emplace(key, filter);
    } catch (...) {
        freeFilterInfo(filter);
        return false;
    }
    return true;
}

// The work due on every subscription as soon as it is discovered: its filter record (kept, changed
// or dropped) and its copy into the subscription cache reader; read as publications are. A filter
// record that cannot be made is logged and the remaining samples are processed all the same:
// they are marked read already and would otherwise never reach the cache reader.
void processUnreadSubscriptions(VOZUVIDdsBuiltinDiscoveryReader *r)
{
    VOZUVIDdsConnection *c = r->connection;
    readUnreadUnder(r, c->outputEa, "Output stream EA.", [c](void *sample, const DDS_SampleInfo *info) {
        // A subscription that has gone takes its filter record with it. The record is freed before
        // its entry is erased, since the pointer is read from that entry.
        if (!info->valid_data && (info->instance_state & DDS_NOT_ALIVE_INSTANCE_STATE) != 0) {
            auto it = c->discovery.subscriptionFilters.find(VOZUVIDdsDiscovery_keyOf(&info->instance_handle));
            if (it != c->discovery.subscriptionFilters.end()) {
                freeFilterInfo(it->second);
                c->discovery.subscriptionFilters.erase(it);
            }
        } else if (info->valid_data && sample != nullptr) {
            const auto *data = static_cast<const DDS_SubscriptionBuiltinTopicData *>(sample);
            // A filter that is new or changed reaches the propagating writers matched
            // with this subscription (also one that arrives after the match).
            const bool filterChanged = VOZUVIDdsConnection_subscriptionFilterDiffers(c, info, data);
            if (!assertSubscriptionFilter(&c->discovery, info, data)) {
                VOZUVIDdsLog_error(&QEL_LOG_CREATION_FAILURE_s, "VOZUVISubscriptionFilterInfo");
                VOZUVIDdsLog_error(&QEL_LOG_ASSERT_FAILURE_s, "assert subscription filter information");
            } else if (filterChanged) {
                VOZUVIDdsConnection_postSubscriptionFilterChange(c, info, data);
            }
        }
        // Reached whatever happened to the filter, so the cache reader gets each subscription
        // sample, disposals too.
        VOZUVIDdsBuiltin_addSampleToCacheReader(&c->builtin, 2, sample, info);
    });
}

void processUnread(VOZUVIDdsBuiltinDiscoveryReader *r)
{
    if (r->input) {
        processUnreadPublications(r);
    } else {
        processUnreadSubscriptions(r);
    }
}

void discoveryTake(void *userObject, QEL_RoutingServiceSample **sampleArray, QEL_RoutingServiceSampleInfo **infoArray,
                   int *count, QEL_RoutingServiceEnvironment *env)
{
    auto *r = static_cast<VOZUVIDdsBuiltinDiscoveryReader *>(userObject);
    *sampleArray = nullptr;
    // The caller may pass no info array. When it does, it gets null: the records carry all there
    // is to tell.
    if (infoArray != nullptr) {
        *infoArray = nullptr;
    }
    *count = 0;
    std::vector<QEL_RoutingServiceStreamInfo *> records;
    const char *error = nullptr;
    // The listener reads every sample before its work on it; a sample that arrived since its
    // last call gets that work here, and only samples that had it are taken. A take of every
    // sample would take some between their arrival and the listener's read, and their pass-through
    // check, filter record and cache-reader copy would never happen.
    processUnread(r);
    try {
        // A take returns at most max_samples_per_read samples: take until nothing is left, so a
        // peer announcing thousands of endpoints is served in one call.
        for (;;) {
            void **samples = nullptr;
            DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
            DDS_ReturnCode_t rc = DDS_DataReader_take_untypedI(r->reader, &samples, &infos, DDS_LENGTH_UNLIMITED,
                                                               DDS_READ_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                               DDS_ANY_INSTANCE_STATE);
            if (rc == DDS_RETCODE_NO_DATA) {
                break;
            }
            if (rc != DDS_RETCODE_OK) {
                VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "read");
                break;
            }
            const DDS_Long n = DDS_SampleInfoSeq_get_length(&infos);
            // A sample yields at most one record, so with 40 records held and 100 samples taken,
            // room for 140 means that adding records while processing does not reallocate.
            records.reserve(records.size() + (size_t)n);
            for (DDS_Long i = 0; i < n && error == nullptr; ++i) {
                processSample(r, samples[i], DDS_SampleInfoSeq_get_reference(&infos, i), &records, &error);
            }
            // Returned before the error is looked at, so a failed sample does not keep the loan.
            // The records hold copies of the names and no pointers into the samples.
            DDS_DataReader_return_loan_untypedI(r->reader, samples, &infos);
            // An empty batch also ends the loop, which would otherwise spin if a take kept
            // succeeding without samples.
            if (error != nullptr || n == 0) {
                break;
            }
        }
    } catch (...) {
        error = "Memory allocation error";
    }
    if (error != nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, error);
        QEL_RoutingServiceEnvironment_set_error(env, "%s", error);
    }
    if (records.empty()) {
        // Nothing handed out: the types the endpoints gone meanwhile no longer use can go now.
        VOZUVIDdsDiscovery_dropUnusedTypes(&r->connection->discovery);
        return;
    }
    // The records built before a failure are handed out too: the engine returns them with the
    // loan, and the streams they announce are not lost.
    QEL_RoutingServiceStreamInfo **array = nullptr;
    // Only this array of pointers is allocated per call. The records it points to come from the
    // pool and go back there.
    if (!QELOsapiHeap_allocateArray(&array, (DDS_Long)records.size(), QEL_RoutingServiceStreamInfo *)) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "struct QEL_RoutingServiceStreamInfo *");
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "Memory allocation error");
        QEL_RoutingServiceEnvironment_set_error(env, "Memory allocation error");
        for (QEL_RoutingServiceStreamInfo *info : records) {
            poolGive(r, info);
        }
        return;
    }
    for (size_t i = 0; i < records.size(); ++i) {
        array[i] = records[i];
    }
    *sampleArray = reinterpret_cast<QEL_RoutingServiceSample *>(array);
    *count = (int)records.size();
    // One loan is counted per call, however many records it holds. Until it is returned no type is
    // dropped, so the borrowed type codes stay valid.
    std::lock_guard<std::mutex> guard(r->connection->discovery.typesMutex);
    ++r->connection->discovery.recordLoans;
}

void discoveryReturnLoan(void *userObject, QEL_RoutingServiceSample *sampleArray, QEL_RoutingServiceSampleInfo *,
                         int count, QEL_RoutingServiceEnvironment *)
{
    auto *r = static_cast<VOZUVIDdsBuiltinDiscoveryReader *>(userObject);
    auto **array = reinterpret_cast<QEL_RoutingServiceStreamInfo **>(sampleArray);
    // A null array, as handed out when there was nothing to announce, is accepted and the count is
    // then ignored.
    for (int i = 0; array != nullptr && i < count; ++i) {
        poolGive(r, array[i]);
    }
    QELOsapiHeap_freeArray(array);
    // An empty take counted no loan, so the counter must not be lowered for it.
    if (array == nullptr) {
        return;
    }
    VOZUVIDdsDiscovery *discovery = &r->connection->discovery;
    {
        // The block releases the mutex before the sweep, which locks the same one. A std::mutex
        // must not be locked twice by one thread.
        std::lock_guard<std::mutex> guard(discovery->typesMutex);
        if (discovery->recordLoans > 0) {
            --discovery->recordLoans;
        }
    }
    VOZUVIDdsDiscovery_dropUnusedTypes(discovery);
}

void onDataAvailable(void *listenerData, DDS_DataReader *)
{
    auto *r = static_cast<VOZUVIDdsBuiltinDiscoveryReader *>(listenerData);
    // Comes before the notification: it marks the samples read, and the engine's take collects
    // only those.
    processUnread(r);
    if (r->listener.on_data_available != nullptr) {
        r->listener.on_data_available(&r->table, r->listener.listener_data);
    }
}

}  // namespace

VOZUVIDdsBuiltinDiscoveryReader *VOZUVIDdsBuiltinDiscoveryReader_new(VOZUVIDdsConnection *connection, DDS_Boolean input,
                                                                     const QEL_RoutingServiceStreamReaderListenerExt *listener,
                                                                     DDS_Subscriber *builtinSubscriber)
{
    auto *r = new (std::nothrow) VOZUVIDdsBuiltinDiscoveryReader();
    if (r == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                           input ? "VOZUVIDdsInputStreamDiscoveryReader" : "VOZUVIDdsOutputStreamDiscoveryReader");
        return nullptr;
    }
    r->connection = connection;
    r->input = input;
    if (listener != nullptr) {
        // Copied by value, so the caller's listener struct need not outlive this call.
        r->listener = *listener;
    }
    // The reader belongs to the participant's builtin subscriber and is only borrowed, so deleting
    // this object does not delete it.
    r->reader = DDS_Subscriber_lookup_datareader(builtinSubscriber,
                                                 input ? DDS_PUBLICATION_TOPIC_NAME : DDS_SUBSCRIPTION_TOPIC_NAME);
    if (r->reader == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s,
                           input ? "lookup publications datareader" : "lookup subscriptions datareader");
        VOZUVIDdsLog_error(&QEL_LOG_INIT_FAILURE_s,
                           input ? "VOZUVIDdsInputStreamDiscoveryReader object" : "VOZUVIDdsOutputStreamDiscoveryReader object");
        delete r;
        return nullptr;
    }
    // The pool starts at the participant's remote-writer allocation and grows on demand without
    // a ceiling: a discovery record refused for want of a pool slot would lose a stream.
    DDS_DomainParticipantQos qos;
    DDS_DomainParticipantQos_initialize(&qos);
    // Without the QoS the pool just starts with no reserved room, so the failure is logged and the
    // construction goes on.
    if (DDS_DomainParticipant_get_qos(connection->participant, &qos) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "get participant QoS");
    } else {
        const DDS_Long initial = qos.resource_limits.remote_writer_allocation.initial_count;
        try {
            // Reserves room for pointers and creates no records. A count of 64 reserves 64, while
            // an unlimited count of -1 or anything from 65536 up reserves nothing. A failed
            // reservation is ignored, as the pool grows on demand.
            r->pool.reserve(initial > 0 && initial < 65536 ? (size_t)initial : 0);
        } catch (...) {
        }
    }
    DDS_DomainParticipantQos_finalize(&qos);
    // The engine calls these functions with the user object, which leads back to this reader. The
    // DDS listener is not set here, so no callback reaches the object before it is enabled.
    r->table.take = discoveryTake;
    r->table.return_loan = discoveryReturnLoan;
    r->table.user_object = r;
    return r;
}

DDS_Boolean VOZUVIDdsBuiltinDiscoveryReader_enable(VOZUVIDdsBuiltinDiscoveryReader *self)
{
    DDS_DataReaderListener listener = DDS_DataReaderListener_INITIALIZER;
    listener.as_listener.listener_data = self;
    listener.on_data_available = onDataAvailable;
    // On failure the object stays without a callback and remains the caller's to delete.
    if (DDS_DataReader_set_listener(self->reader, &listener, DDS_DATA_AVAILABLE_STATUS) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_SET_FAILURE_s, "set DataReader listener");
        return DDS_BOOLEAN_FALSE;
    }
    // Endpoints discovered between enabling the participant and attaching the listener raised
    // no callback: process them now.
    onDataAvailable(self, self->reader);
    return DDS_BOOLEAN_TRUE;
}

// Has to come before the deletion, because the installed listener carries a pointer to this
// object. Null, and an object without a reader, are accepted.
void VOZUVIDdsBuiltinDiscoveryReader_removeListener(VOZUVIDdsBuiltinDiscoveryReader *self)
{
    if (self != nullptr && self->reader != nullptr) {
        DDS_DataReader_set_listener(self->reader, nullptr, DDS_STATUS_MASK_NONE);
    }
}

void VOZUVIDdsBuiltinDiscoveryReader_delete(VOZUVIDdsBuiltinDiscoveryReader *self)
{
    if (self == nullptr) {
        return;
    }
    // Only records lying in the pool are freed. Those on loan are not in it, so loans have to be
    // returned before the reader is deleted.
    for (QEL_RoutingServiceStreamInfo *info : self->pool) {
        finalizeStreamInfoBuffer(info);
    }
    delete self;
}
