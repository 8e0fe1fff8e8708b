// The content filter of a service topic's synchronisation reader: its parts, their texts and
// their replacement when the provider selection changes.
#include "persistence/sync/content_filter_builder.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "persistence/sync/sync_log.h"
#include "vesk/core/heap.h"
#include "vesk/core/log_templates.h"
#include "vesk/dds/sync_filter.h"
#include "vesk/types/sequence.h"

namespace {

constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_SYNC;
// Copied for each synchronisation builder rather than referenced, because delete releases the
// expression with DDS_String_free.
constexpr const char *kOriginalProvider = "@rsg.v = &hex(0)";

void logFailure(const QELLogMessageTemplate *tmpl, const char *what)
{
    PERSISTENCELog_error(kSubmodule, tmpl, what);
}

// Compares all 16 bytes for equality only; nothing here depends on an order of GUIDs.
bool sameGuid(const DDS_GUID_t &a, const DDS_GUID_t &b) { return std::memcmp(a.value, b.value, 16) == 0; }

// Leaves the slot null after freeing. Both generators take a non-null slot as a finished text, so
// a stale pointer here would be returned to callers.
void dropText(char **slot)
{
    DDS_String_free(*slot);
    *slot = nullptr;
}

// Empties the list but keeps the list builder itself, with its GUID and original-provider part, so
// the same helper serves both deletion and refilling.
void freeProviders(PERSISTENCEProviderListBuilder *list)
{
    while (list->head != nullptr) {
        PERSISTENCEProviderBuilder *b = list->head;
        // The next pointer is read before the node is freed.
        list->head = b->next;
        DDS_String_free(b->expression);
        QELOsapiHeap_freeStructure(b);
    }
    // The tail must be reset with the head, or the next append would write through a freed node.
    list->tail = nullptr;
    list->count = 0;
    dropText(&list->expression);
}

// One source component per provider builder, in list order.
bool sourceComponents(const PERSISTENCESyncContentFilterBuilder *self,
                      std::vector<DDS_ReplicationFilterSourceComponent> *out)
{
    // Growing the vector can throw; the exception is turned into a logged false here so that it
    // does not leave through the C interface.
    try {
        // A builder made without synchronisation has no provider list. That is a success with no
        // components, and the filter then rests on the user expression alone.
        if (self->providerList == nullptr) return true;
        for (const PERSISTENCEProviderBuilder *b = self->providerList->head; b != nullptr; b = b->next) {
            // The values are filled in by position, so their order must match the fields of the
            // platform's component type.
            out->push_back({b->source, b->provider, b->high, b->low});
        }
    } catch (const std::bad_alloc &) {
        logFailure(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "source components");
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// Builds the parts the arguments ask for: synchronisation adds the self-excluder and an empty
// provider list, both carrying the writer's GUID, and a non-empty user filter adds its own part.
// Neither filter text is made yet. Any failure returns null after releasing what was built.
PERSISTENCESyncContentFilterBuilder *PERSISTENCESyncContentFilterBuilder_new(const DDS_GUID_t *writerGuid,
                                                                            DDS_Boolean synchronization,
                                                                            const char *userFilter)
{
    PERSISTENCESyncContentFilterBuilder *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, PERSISTENCESyncContentFilterBuilder)) {
        logFailure(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "struct PERSISTENCESyncContentFilterBuilder");
        return nullptr;
    }
    // Zeroed before anything else can fail, because delete decides from null pointers which parts
    // exist.
    std::memset(self, 0, sizeof(*self));
    bool good = true;
    if (synchronization) {
        good = writerGuid != nullptr;
        if (good && !QELOsapiHeap_allocateStructure(&self->selfExcluder, PERSISTENCESelfExcluderBuilder)) {
            logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "self-excluder builder");
            good = false;
        }
        if (good) {
            std::memset(self->selfExcluder, 0, sizeof(*self->selfExcluder));
            self->selfExcluder->guid = *writerGuid;
        }
        if (good && !QELOsapiHeap_allocateStructure(&self->providerList, PERSISTENCEProviderListBuilder)) {
            logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "provider list builder");
            good = false;
        }
        if (good) {
            // Head, tail and the original-provider pointer must be null before the next
            // allocation, since a failure there hands this half-built list to delete.
            std::memset(self->providerList, 0, sizeof(*self->providerList));
            self->providerList->guid = *writerGuid;
            if (!QELOsapiHeap_allocateStructure(&self->providerList->originalProvider,
                                                PERSISTENCEOriginalProviderBuilder)) {
                logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "original provider builder");
                good = false;
            } else {
                self->providerList->originalProvider->expression = DDS_String_dup(kOriginalProvider);
                if (self->providerList->originalProvider->expression == nullptr) {
                    logFailure(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "original provider filter expression string");
                    good = false;
                }
            }
        }
    }
    // An empty filter string counts as no filter, which avoids building the expression "()".
    if (good && userFilter != nullptr && userFilter[0] != '\0') {
        if (!QELOsapiHeap_allocateStructure(&self->userFilter, PERSISTENCEUserFilterBuilder)) {
            logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "user filter builder");
            good = false;
        } else {
            // The parentheses keep the user's filter a single operand when it is joined to other
            // conditions: "x > 1 OR y > 2" becomes "(x > 1 OR y > 2)".
            self->userFilter->expression = DDS_String_dup((std::string("(") + userFilter + ")").c_str());
            if (self->userFilter->expression == nullptr) {
                logFailure(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "user filter expression string");
                good = false;
            }
        }
    }
    if (!good) {
        PERSISTENCESyncContentFilterBuilder_delete(self);
        return nullptr;
    }
    return self;
}

// Accepts null and partly built builders. Contents go before the structure that points to them,
// and both cached texts go too, so pointers obtained from the generators end here.
void PERSISTENCESyncContentFilterBuilder_delete(PERSISTENCESyncContentFilterBuilder *self)
{
    if (self == nullptr) return;
    if (self->selfExcluder != nullptr) {
        DDS_String_free(self->selfExcluder->expression);
        QELOsapiHeap_freeStructure(self->selfExcluder);
    }
    if (self->providerList != nullptr) {
        freeProviders(self->providerList);
        if (self->providerList->originalProvider != nullptr) {
            DDS_String_free(self->providerList->originalProvider->expression);
            QELOsapiHeap_freeStructure(self->providerList->originalProvider);
        }
        QELOsapiHeap_freeStructure(self->providerList);
    }
    if (self->userFilter != nullptr) {
        DDS_String_free(self->userFilter->expression);
        QELOsapiHeap_freeStructure(self->userFilter);
    }
    DDS_String_free(self->expression);
    DDS_String_free(self->customExpression);
    QELOsapiHeap_freeStructure(self);
}

// Builds the SQL-like text on first use and caches it. The builder owns the result, which stays
// valid until the next content filter update or delete. After a failure nothing is cached, so a
// later call tries again.
const char *PERSISTENCESyncContentFilterBuilder_generate(PERSISTENCESyncContentFilterBuilder *self)
{
    if (self == nullptr) return nullptr;
    if (self->expression != nullptr) return self->expression;
    std::vector<DDS_ReplicationFilterSourceComponent> components;
    if (!sourceComponents(self, &components)) return nullptr;
    char *text = nullptr;
    // The platform writes the text its synchronisation filter stands for: both forms accept the
    // same samples.
    if (DDS_SyncFilter_build_expression(self->selfExcluder != nullptr ? &self->selfExcluder->guid : nullptr,
                                        components.data(), (DDS_UnsignedLong)components.size(),
                                        self->userFilter != nullptr ? self->userFilter->expression : nullptr,
                                        &text) != DDS_RETCODE_OK) {
        logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "sync content filter expression string");
        return nullptr;
    }
    self->expression = text;
    return self->expression;
}

// Carries the same parts as the plain expression, but as an encoded replication filter, cached in
// a slot of its own with the same lifetime.
const char *PERSISTENCESyncContentFilterBuilder_generateCustomFilter(PERSISTENCESyncContentFilterBuilder *self)
{
    if (self == nullptr) return nullptr;
    if (self->customExpression != nullptr) return self->customExpression;
    std::vector<DDS_ReplicationFilterSourceComponent> components;
    if (!sourceComponents(self, &components)) return nullptr;
    DDS_ReplicationFilter filter;
    if (!DDS_ReplicationFilter_initialize(&filter)) {
        logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "synchronization content filter");
        return nullptr;
    }
    // From here failures only clear this flag instead of returning, so that every path reaches the
    // finalize call below.
    bool good = true;
    if (self->userFilter != nullptr) {
        filter.filter_expression = DDS_String_dup(self->userFilter->expression);
        // The comma expression logs the failure and then yields false.
        good = filter.filter_expression != nullptr || (logFailure(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "user filter"), false);
    }
    if (self->selfExcluder != nullptr) filter.self_guid = self->selfExcluder->guid;
    const DDS_Long count = (DDS_Long)components.size();
    // Length and maximum are both set to the component count, so each index used in the copy loop
    // exists; with no components the loop does nothing.
    if (good && !DDS_ReplicationFilterSourceComponentSeq_ensure_length(&filter.source_components, count, count)) {
        char text[96];
        std::snprintf(text, sizeof(text), "ensure source components seq length (required: %d)", (int)count);
        logFailure(&QEL_LOG_ANY_FAILURE_s, text);
        good = false;
    }
    for (DDS_Long i = 0; good && i < count; ++i) {
        *DDS_ReplicationFilterSourceComponentSeq_get_reference(&filter.source_components, i) = components[(size_t)i];
    }
    char *encoded = good ? DDS_SyncFilter_encodeReplicationFilter(&filter) : nullptr;
    if (good && encoded == nullptr) logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "Replication Filter");
    // Finalised only after encoding, which reads the filter. A null result is then stored as it is
    // and leaves the slot open for another attempt.
    DDS_ReplicationFilter_finalize(&filter);
    self->customExpression = encoded;
    return self->customExpression;
}

// Tells whether the changes name other (source, remote provider) pairs than the list holds. Order
// and sequence numbers are not compared, so progress alone does not call for a new filter.
DDS_Boolean PERSISTENCESyncContentFilterBuilder_needsChange(const PERSISTENCESyncContentFilterBuilder *self,
                                                            const PERSISTENCESyncFilterChangeInfoList *changes,
                                                            DDS_Boolean force)
{
    if (self == nullptr || changes == nullptr) return DDS_BOOLEAN_FALSE;
    if (force) return DDS_BOOLEAN_TRUE;
    if (self->selfExcluder == nullptr || self->providerList == nullptr) return DDS_BOOLEAN_FALSE;
    // With equal counts and no repeated pair, finding each change in the list proves both sets
    // equal. For (S1,R1),(S2,R2) against (S1,R1),(S2,R3) the counts match at 2, but the second
    // pair is not found, so the answer is true.
    if (self->providerList->count != changes->count) return DDS_BOOLEAN_TRUE;
    for (const PERSISTENCESyncFilterChangeInfo *e = changes->head; e != nullptr; e = e->next) {
        bool found = false;
        for (const PERSISTENCEProviderBuilder *b = self->providerList->head; b != nullptr && !found; b = b->next) {
            found = sameGuid(b->provider, e->remoteProvider) && sameGuid(b->source, e->source);
        }
        if (!found) return DDS_BOOLEAN_TRUE;
    }
    return DDS_BOOLEAN_FALSE;
}

// Replaces the whole provider list instead of merging into it. The texts are not rebuilt here; the
// next generator call does that from the new list.
DDS_Boolean PERSISTENCESyncContentFilterBuilder_updateContentFilter(PERSISTENCESyncContentFilterBuilder *self,
                                                                    const PERSISTENCESyncFilterChangeInfoList *changes)
{
    if (self == nullptr || changes == nullptr || self->providerList == nullptr) {
        logFailure(&QEL_LOG_BAD_PARAMETER_s, "content filter");
        return DDS_BOOLEAN_FALSE;
    }
    PERSISTENCEProviderListBuilder *list = self->providerList;
    // The old providers go first, so a later allocation failure cannot bring them back.
    freeProviders(list);
    // Both texts must go with the list, since the generators return a cached text without looking
    // at the providers. Pointers they returned earlier become invalid.
    dropText(&self->expression);
    dropText(&self->customExpression);
    for (const PERSISTENCESyncFilterChangeInfo *e = changes->head; e != nullptr; e = e->next) {
        PERSISTENCEProviderBuilder *b = nullptr;
        if (!QELOsapiHeap_allocateStructure(&b, PERSISTENCEProviderBuilder)) {
            logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "provider builder");
            logFailure(&QEL_LOG_ANY_FAILURE_s, "update content filter");
            // Drops the entries added so far: a failed update leaves an empty list, not part of
            // the new selection.
            freeProviders(list);
            return DDS_BOOLEAN_FALSE;
        }
        // Zeroing gives the node a null next, which ends the list while it is last, and a null
        // expression for freeProviders.
        std::memset(b, 0, sizeof(*b));
        b->source = e->source;
        b->provider = e->remoteProvider;
        b->high = e->lastPublishedSn.high;
        b->low = e->lastPublishedSn.low;
        b->prev = list->tail;
        // Appending at the tail keeps the order of the changes, and so the order of the source
        // components. The first entry finds no tail and becomes the head as well.
        if (list->tail != nullptr) {
            list->tail->next = b;
        } else {
            list->head = b;
        }
        list->tail = b;
        list->count++;
    }
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
