// The XML element class of persistence_group: defaults and limits of its settings, its QoS
// getters and the synchronisation partitions.
#include "persistence/cfgManager/cfg_file_topic_set.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cfg_file_internal.h"
#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"

using namespace persistence_cfg;

namespace {

// Shared teardown for PERSISTENCECfgFileTopicSet_delete and for a constructor that fails after the
// base object is set up. It releases the strings, both cached QoS records and the base, but not
// the structure itself, which the caller frees next. A QoS that fails to finalise is logged and
// the remaining steps still run. The manager pointer comes from the extension class and is left
// alone.
void finalize_topic_set(PERSISTENCECfgFileTopicSet *self)
{
    DDS_String_free(self->filter);
    DDS_String_free(self->deny_filter);
    DDS_String_free(self->content_filter);
    self->filter = self->deny_filter = self->content_filter = nullptr;
    if (DDS_PublisherQos_finalize(&self->cached_publisher_qos) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_FAILED_TO_FINALIZE_TEMPLATE, "cached PublisherQos");
    }
    if (DDS_SubscriberQos_finalize(&self->cached_subscriber_qos) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_FAILED_TO_FINALIZE_TEMPLATE, "cached SubscriberQos");
    }
    // The constructor sets the base up before the other members, so it is taken down after them.
    DDS_XMLObject_finalize(&self->base);
}

// Stores the number when the parse left no error in the context, so a malformed text keeps the
// earlier value: late_joiner_read_batch, for example, stays at 20000. Without a context there is
// no error flag to test and the parse result is stored as it is.
void read_int(DDS_Long *field, const char *text, DDS_XMLContext *context)
{
    DDS_Long v = DDS_XMLHelper_str_to_int(text, context);
    if (context == nullptr || !context->error) {
        *field = v;
    }
}

// The QoS getters share their steps: the cache, else the first child of the tag, else the
// built-in default; all under the configuration mutex.
template <typename Qos>
DDS_Boolean get_qos(PERSISTENCECfgFileTopicSet *self, Qos *out, const Qos *cached, DDS_Long cachedValid,
                    const char *tag, Qos *(*configured)(DDS_XMLObject *),
                    DDS_ReturnCode_t (*copy)(Qos *, const Qos *), DDS_ReturnCode_t (*initialize)(Qos *),
                    DDS_ReturnCode_t (*finalize)(Qos *), const char *kind)
{
    DDS_Boolean taken = DDS_BOOLEAN_FALSE;
    // Between this call and exitMutex there is no early return: a failure is kept in ok, so the
    // mutex is released on the failing paths too. A new step here must follow the same pattern.
    if (!PERSISTENCECfgFileManager_enterMutex(self->manager, &taken)) {
        return DDS_BOOLEAN_FALSE;
    }
    bool ok = true;
    std::string what;
    // The cache is read here but not filled, so an element without a valid cached record looks its
    // child up again at each call.
    if (cachedValid) {
        ok = copy(out, cached) == DDS_RETCODE_OK;
        what = std::string("copy ") + kind;
    } else {
        // A child whose getter returns null is treated like a missing child: both leave qos null
        // and lead to the built-in default.
        DDS_XMLObject *child = DDS_XMLObject_get_first_child_with_tag(&self->base, tag);
        Qos *qos = child != nullptr ? configured(child) : nullptr;
        if (qos != nullptr) {
            ok = copy(out, qos) == DDS_RETCODE_OK;
            what = std::string("copy ") + kind;
        } else {
            // The record is finalised before it is initialised again, so the caller must pass in
            // an initialised one. Initialising straight over it would lose whatever memory it
            // holds. If finalising fails, initialising is skipped.
            ok = finalize(out) == DDS_RETCODE_OK && initialize(out) == DDS_RETCODE_OK;
            what = std::string("finalize ") + kind;
        }
    }
    if (!ok) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_ANY_FAILURE_s, what.c_str());
    }
    // A failed release turns the result to false even when the copy worked, so out may already be
    // changed when the caller sees a failure.
    if (!PERSISTENCECfgFileManager_exitMutex(self->manager, &taken)) {
        return DDS_BOOLEAN_FALSE;
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

}  // namespace

extern "C" {

// The constructor copies its filter through this pointer, which makes that step replaceable at run
// time. A replacement must return a string that DDS_String_free can release, since
// finalize_topic_set frees it; a null return is handled as a failed allocation.
char *(*PERSISTENCECfgFileTopicSet_g_copyFilter)(const char *) = DDS_String_dup;

// Allocates the object, sets up its base, fills in the defaults, then copies the filter and
// initialises both cached QoS records. The filter attribute is optional and becomes "*" when
// absent. On failure it logs or passes on the error as null, and what was built so far is released
// first.
DDS_XMLObject *PERSISTENCECfgFileTopicSet_new(const DDS_XMLExtensionClass *extensionClass, DDS_XMLObject *parent,
                                              const char **attributes, DDS_XMLContext *)
{
    const char *name = attribute(attributes, "name");
    const char *filter = attribute(attributes, "filter");
    PERSISTENCECfgFileTopicSet *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, PERSISTENCECfgFileTopicSet)) {
        return nullptr;
    }
    // At this point the strings and QoS records are not set up yet, so this path frees the
    // structure without calling finalize_topic_set.
    if (!DDS_XMLObject_initialize(&self->base, parent, "persistence_group", name)) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_INIT_FAILURE_s, "PERSISTENCECfgFileTopicSet object");
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    // These values stand until onEndElement reads a child element that replaces them; a setting
    // left out of the configuration keeps its default.
    self->propagate_dispose = DDS_BOOLEAN_TRUE;
    self->use_wait_set = DDS_BOOLEAN_TRUE;
    self->allow_durable_subscriptions = DDS_BOOLEAN_TRUE;
    self->reader_checkpoint_frequency = 1;
    // onEndElement stores 0 or 1 here, so -1 still tells a setting that was not given from an
    // explicit false.
    self->writer_in_memory_state = -1;
    self->writer_checkpoint_volume = 1;
    self->pool_sample_buffer_max_size = 4096;
    // -1 is the LENGTH_UNLIMITED value that onEndElement also accepts for this setting.
    self->persistent_sample_buffer_max_size = -1;
    self->sample_logging.log_file_size = 60;
    self->sample_logging.log_read_batch = 100;
    self->sample_logging.log_flush_period = 10000;
    self->sample_logging.log_bookmark_period = 1000;
    self->late_joiner_read_batch = 20000;
    // get_qos enters this manager's mutex, so the extension class must carry the manager as its
    // user data before elements are created.
    self->manager = static_cast<PERSISTENCECfgFileManager *>(DDS_XMLExtensionClass_get_user_data(extensionClass));
    const char *f = filter != nullptr ? filter : "*";
    self->filter = PERSISTENCECfgFileTopicSet_g_copyFilter(f);
    bool ok = self->filter != nullptr;
    if (!ok) {
        // The added 1 counts the terminator, so the default "*" is reported as 2 bytes.
        const std::string message = "Filter: " + std::string(f) + " (" + std::to_string(std::strlen(f) + 1) + " bytes)";
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, message.c_str());
    }
    // The cached records are initialised even after a failure so that finalisation is uniform.
    if (DDS_PublisherQos_initialize(&self->cached_publisher_qos) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_INIT_FAILURE_s, "cached PublisherQos");
        ok = false;
    }
    if (DDS_SubscriberQos_initialize(&self->cached_subscriber_qos) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_INIT_FAILURE_s, "cached SubscriberQos");
        ok = false;
    }
    if (!ok) {
        finalize_topic_set(self);
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return &self->base;
}

// Nothing is read at the start tag: the settings are in the element text, which is complete at the
// end tag.
void PERSISTENCECfgFileTopicSet_onStartElement(DDS_XMLObject *, const char *, const char **, DDS_XMLContext *) {}

// Picks the setting by tag name alone. The sample-logging tags, such as enable, go through the
// same chain as the group's own tags, so a new tag name must not clash with either set. A tag
// without a branch is ignored here, and a repeated element replaces the value read before.
void PERSISTENCECfgFileTopicSet_onEndElement(DDS_XMLObject *object, const char *tagName, const char *text,
                                             DDS_XMLContext *context)
{
    // This cast, like the one in PERSISTENCECfgFileTopicSet_delete, relies on base being the first
    // member of the structure, because the constructor hands out the address of base.
    auto *self = reinterpret_cast<PERSISTENCECfgFileTopicSet *>(object);
    PERSISTENCECfgFileSampleLogging &log = self->sample_logging;
    if (is(tagName, "enable")) {
        read_boolean(&log.enable, text, context);
    } else if (is(tagName, "log_file_size")) {
        read_int(&log.log_file_size, text, context);
    } else if (is(tagName, "log_read_batch")) {
        read_int(&log.log_read_batch, text, context);
    } else if (is(tagName, "late_joiner_read_batch")) {
        read_int(&self->late_joiner_read_batch, text, context);
    } else if (is(tagName, "log_flush_period")) {
        read_int(&log.log_flush_period, text, context);
        // The limit is tested only after a clean parse, so that a malformed text is not also
        // reported as out of range. 1 passes and 0 is refused.
        if ((context == nullptr || !context->error) && log.log_flush_period <= 0) {
            report(context, "log_flush_period must be greater than 0");
        }
    } else if (is(tagName, "log_bookmark_period")) {
        read_int(&log.log_bookmark_period, text, context);
        // Unlike log_flush_period, 0 is accepted here; -1 is reported.
        if ((context == nullptr || !context->error) && log.log_bookmark_period < 0) {
            report(context, "log_bookmark_period must be greater or equal to 0");
        }
    } else if (is(tagName, "filter")) {
        replace_string(&self->filter, text, context);
    } else if (is(tagName, "deny_filter")) {
        replace_string(&self->deny_filter, text, context);
    } else if (is(tagName, "content_filter")) {
        replace_string(&self->content_filter, text, context);
    } else if (is(tagName, "single_publisher")) {
        read_boolean(&self->single_publisher, text, context);
    } else if (is(tagName, "single_subscriber")) {
        read_boolean(&self->single_subscriber, text, context);
    } else if (is(tagName, "use_durability_service")) {
        read_boolean(&self->use_durability_service, text, context);
    } else if (is(tagName, "propagate_dispose")) {
        read_boolean(&self->propagate_dispose, text, context);
    } else if (is(tagName, "propagate_unregister")) {
        read_boolean(&self->propagate_unregister, text, context);
    } else if (is(tagName, "propagate_source_timestamp")) {
        read_boolean(&self->propagate_source_timestamp, text, context);
    } else if (is(tagName, "propagate_related_source_guid")) {
        read_boolean(&self->propagate_related_source_guid, text, context);
    } else if (is(tagName, "allow_durable_subscriptions")) {
        read_boolean(&self->allow_durable_subscriptions, text, context);
    } else if (is(tagName, "share_database_connection")) {
        // The tag is recognised in order to be refused, whatever its text. Without this branch it
        // would pass silently like an unknown tag.
        reject(context, "<share_database_connection> is not supported anymore.");
    } else if (is(tagName, "reader_checkpoint_frequency") || is(tagName, "datareader_checkpoint_frequency")) {
        // Both spellings set the same field. The helper is given the accepted interval of 1 to
        // 1000000, and after an error in the context the field keeps its earlier value.
        DDS_Long v = DDS_XMLHelper_str_to_int_with_interval(text, 1, 1000000, context);
        if (context == nullptr || !context->error) {
            self->reader_checkpoint_frequency = v;
        }
    } else if (is(tagName, "writer_in_memory_state") || is(tagName, "datawriter_in_memory_state")) {
        DDS_Long v = DDS_XMLHelper_str_to_boolean(text, context);
        // A negative result means that no boolean was read, and the field keeps its earlier value.
        // Other results are reduced to 0 or 1.
        if (v >= 0) {
            self->writer_in_memory_state = v != 0 ? 1 : 0;
        }
    } else if (is(tagName, "writer_checkpoint_period")) {
        read_int(&self->writer_checkpoint_period, text, context);
    } else if (is(tagName, "writer_ack_period")) {
        read_int(&self->writer_ack_period, text, context);
    } else if (is(tagName, "writer_checkpoint_volume")) {
        read_int(&self->writer_checkpoint_volume, text, context);
    } else if (is(tagName, "use_wait_set")) {
        read_boolean(&self->use_wait_set, text, context);
        // Only the presence of the variable counts, not its value. When it is set, false is kept;
        // otherwise the setting is logged and put back to true.
        if (!self->use_wait_set && std::getenv("QEL_PERSISTENCE_ALLOW_LISTENER") == nullptr) {
            PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_ANY_s,
                                 "Setting <use_wait_set> to false is not supported anymore. This setting is "
                                 "deprecated and will be removed in a future release. The value will be ignored.");
            self->use_wait_set = DDS_BOOLEAN_TRUE;
        }
    } else if (is(tagName, "pool_sample_buffer_max_size")) {
        DDS_Long v = DDS_XMLHelper_str_to_int(text, context);
        if (context != nullptr && context->error) {
            return;
        }
        // 0, 4096 and -1 pass, -2 is rejected. The value is checked in a local variable first, so
        // a rejected one leaves the field unchanged.
        if (v < 0 && v != -1) {
            reject(context, "pool_sample_buffer_max_size must be greater or equal to 0 or LENGTH_UNLIMITED");
        } else {
            self->pool_sample_buffer_max_size = v;
        }
    } else if (is(tagName, "persistent_sample_buffer_max_size")) {
        DDS_Long v = DDS_XMLHelper_str_to_int(text, context);
        if (context != nullptr && context->error) {
            return;
        }
        // Stricter than the pool limit: 0 is rejected here as well, while 1 and -1 pass.
        if (v <= 0 && v != -1) {
            reject(context, "persistent_sample_buffer_max_size must be greater than 0 or LENGTH_UNLIMITED");
        } else {
            self->persistent_sample_buffer_max_size = v;
        }
    }
}

// Counterpart of PERSISTENCECfgFileTopicSet_new; null is ignored. The object must be fully built,
// because the teardown finalises its members without testing whether they were set up.
void PERSISTENCECfgFileTopicSet_delete(DDS_XMLObject *object)
{
    auto *self = reinterpret_cast<PERSISTENCECfgFileTopicSet *>(object);
    if (self == nullptr) {
        return;
    }
    finalize_topic_set(self);
    QELOsapiHeap_freeStructure(self);
}

// The caller gets a copy and not a pointer into the element, so it can use and change the result
// after the mutex is released.
DDS_Boolean PERSISTENCECfgFileTopicSet_getPublisherQos(PERSISTENCECfgFileTopicSet *self, struct DDS_PublisherQos *qos)
{
    return get_qos<DDS_PublisherQos>(self, qos, &self->cached_publisher_qos, self->cached_publisher_qos_valid,
                                     "publisher_qos", DDS_XMLPublisherQos_get_dds_qos, DDS_PublisherQos_copy,
                                     DDS_PublisherQos_initialize, DDS_PublisherQos_finalize, "PublisherQos");
}

// Takes the same path as the publisher getter but has its own validity flag, so one QoS may come
// from the cache while the other is looked up.
DDS_Boolean PERSISTENCECfgFileTopicSet_getSubscriberQos(PERSISTENCECfgFileTopicSet *self,
                                                        struct DDS_SubscriberQos *qos)
{
    return get_qos<DDS_SubscriberQos>(self, qos, &self->cached_subscriber_qos, self->cached_subscriber_qos_valid,
                                      "subscriber_qos", DDS_XMLSubscriberQos_get_dds_qos, DDS_SubscriberQos_copy,
                                      DDS_SubscriberQos_initialize, DDS_SubscriberQos_finalize, "SubscriberQos");
}

// Builds the partition names used for synchronisation. Mode 1 keeps the input names and adds
// prefixed copies; other modes give the prefixed names alone. With prefix P and input {"A", "B*"},
// mode 1 gives {"A", "B*", "PA"} and another mode gives {"PA"}, as patterns get no prefixed copy.
// An empty input gives {"", "P"} in mode 1 and {"P"} otherwise.
DDS_Boolean PERSISTENCECfgFileTopicSet_updatePartitionsForSync(struct DDS_PartitionQosPolicy *output,
                                                               const struct DDS_PartitionQosPolicy *input,
                                                               DDS_Long mode)
{
    if (output == nullptr || input == nullptr) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_FAILED_TO_COPY_TEMPLATE, "partition QoS");
        return DDS_BOOLEAN_FALSE;
    }
    // The input names are read aside first, so that output and input may be the same policy.
    std::vector<std::string> names;
    for (DDS_UnsignedLong i = 0; i < input->name._length; ++i) {
        const char *n = input->name._contiguous_buffer[i];
        names.emplace_back(n != nullptr ? n : "");
    }
    std::vector<std::string> result;
    // In DDS an empty partition list stands for the default partition, whose name is the empty
    // string. Mode 1 must therefore write that name out: once the prefixed name is in the list,
    // the default partition is no longer implied.
    if (names.empty()) {
        if (mode == 1) {
            result.emplace_back("");
        }
        result.emplace_back(PERSISTENCE_SYNC_PARTITION_PREFIX);
    } else {
        if (mode == 1) {
            result = names;
        }
        for (const std::string &n : names) {
            if (REDAString_isPattern(n.c_str())) {
                continue;
            }
            char buffer[PERSISTENCE_PARTITION_NAME_BUFFER_SIZE];
            int length = std::snprintf(buffer, sizeof buffer, "%s%s", PERSISTENCE_SYNC_PARTITION_PREFIX, n.c_str());
            // snprintf returns the length without the terminator, so a length equal to the buffer
            // size already means a cut name. Output has not been written yet, so a failure here
            // leaves it as it was.
            if (length < 0 || length >= (int)sizeof buffer) {
                PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_FAILED_TO_FORMAT_TEMPLATE, "partition name");
                return DDS_BOOLEAN_FALSE;
            }
            result.emplace_back(buffer);
        }
        // In mode 1 the result already holds the input names, so it can be empty here only in the
        // other modes.
        if (mode != 1 && result.empty()) {
            // Only patterns: nothing is written (an output that is the input keeps its names).
            if (output != input && !DDS_StringSeq_set_length(&output->name, 0)) {
                PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &DDS_LOG_SET_FAILURE_s, "partition QoS length");
                return DDS_BOOLEAN_FALSE;
            }
            return DDS_BOOLEAN_TRUE;
        }
    }
    // These pointers lead into the strings of result, which must stay unchanged until the names
    // have been set.
    std::vector<const char *> pointers;
    for (const std::string &n : result) {
        pointers.push_back(n.c_str());
    }
    if (DDS_PartitionQosPolicy_set_names(output, pointers.data(), (DDS_Long)pointers.size()) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &DDS_LOG_SET_FAILURE_s, "partition QoS name");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Prepares a publisher QoS for use by the service. Output and input may be the same record, in
// which case the copy is skipped and the changes are made in place. After a failed partition
// update, output keeps the copied values with autoenable already switched off.
DDS_Boolean PERSISTENCECfgFileTopicSet_adaptPublisherQos(struct DDS_PublisherQos *output,
                                                         const struct DDS_PublisherQos *input,
                                                         DDS_Boolean synchronize)
{
    if (output != input && DDS_PublisherQos_copy(output, input) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_FAILED_TO_COPY_TEMPLATE, "publisher QoS");
        return DDS_BOOLEAN_FALSE;
    }
    // With autoenable off, the writers created by this publisher start disabled and have to be
    // enabled explicitly.
    output->entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
    // Mode 1 keeps the publisher in its original partitions and adds the synchronisation ones.
    if (synchronize && !PERSISTENCECfgFileTopicSet_updatePartitionsForSync(&output->partition, &input->partition, 1)) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_ANY_FAILURE_s, "update publisher partition QoS");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
