// The content filter of a service topic's synchronisation reader: its parts, their texts and
// their replacement when the provider selection changes.
#include "persistence/sync/content_filter_builder.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "persistence/sync/sync_log.h"
#include "vesk/core/heap.h"
#include "vesk/core/log_templates.h"
#include "vesk/types/sequence.h"

namespace {

constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_SYNC;
constexpr const char *kOriginalProvider = "@rsg.v = &hex(0)";

void logFailure(const QELLogMessageTemplate *tmpl, const char *what)
{
    PERSISTENCELog_error(kSubmodule, tmpl, what);
}

std::string hex(const DDS_GUID_t &guid)
{
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02X", guid.value[i]);
    return std::string(text, 32);
}

bool sameGuid(const DDS_GUID_t &a, const DDS_GUID_t &b) { return std::memcmp(a.value, b.value, 16) == 0; }

// Replaces *slot by a copy of text (null on failure, logged with `what`).
const char *cache(char **slot, const std::string &text, const char *what)
{
    DDS_String_free(*slot);
    *slot = DDS_String_dup(text.c_str());
    if (*slot == nullptr) logFailure(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, what);
    return *slot;
}

void dropText(char **slot)
{
    DDS_String_free(*slot);
    *slot = nullptr;
}

void freeProviders(PERSISTENCEProviderListBuilder *list)
{
    while (list->head != nullptr) {
        PERSISTENCEProviderBuilder *b = list->head;
        list->head = b->next;
        DDS_String_free(b->expression);
        QELOsapiHeap_freeStructure(b);
    }
    list->tail = nullptr;
    list->count = 0;
    dropText(&list->expression);
}

}  // namespace

extern "C" {

const char *PERSISTENCESelfExcluderBuilder_generate(PERSISTENCESelfExcluderBuilder *self)
{
    if (self->expression != nullptr) return self->expression;
    return cache(&self->expression, "@sg.v <> &hex(" + hex(self->guid) + ")", "self-excluder filter expression");
}

const char *PERSISTENCEProviderBuilder_generate(PERSISTENCEProviderBuilder *self)
{
    if (self->expression != nullptr) return self->expression;
    // A provider that is the source itself reads the source straight: the related source GUID of
    // such samples is zero.
    const DDS_GUID_t provider = sameGuid(self->provider, self->source) ? DDS_GUID_UNKNOWN : self->provider;
    const char *format = "(@rsg.v = &hex(%s) OR @rsg.v = &hex(0)) AND @si.wg.v = &hex(%s) AND (@si.sn.h > %d OR "
                         "(@si.sn.h = %d AND @si.sn.l > %u))";
    const std::string r = hex(provider);
    const std::string s = hex(self->source);
    const int n = std::snprintf(nullptr, 0, format, r.c_str(), s.c_str(), (int)self->high, (int)self->high,
                                (unsigned)self->low);
    if (n <= 0) {
        logFailure(&QEL_LOG_FAILED_TO_GET_TEMPLATE, "length for provider filter expression");
        return nullptr;
    }
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, r.c_str(), s.c_str(), (int)self->high, (int)self->high,
                  (unsigned)self->low);
    text.resize(static_cast<size_t>(n));
    return cache(&self->expression, text, "provider filter expression string");
}

const char *PERSISTENCEProviderListBuilder_generate(PERSISTENCEProviderListBuilder *self)
{
    if (self->expression != nullptr) return self->expression;
    std::string text = "((";
    text += self->originalProvider != nullptr && self->originalProvider->expression != nullptr
                ? self->originalProvider->expression
                : kOriginalProvider;
    for (PERSISTENCEProviderBuilder *b = self->head; b != nullptr; b = b->next) {
        text += " AND @si.wg.v <> &hex(" + hex(b->source) + ")";
    }
    text += ")";
    for (PERSISTENCEProviderBuilder *b = self->head; b != nullptr; b = b->next) {
        const char *part = PERSISTENCEProviderBuilder_generate(b);
        if (part == nullptr) {
            logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "provider filter expression");
            return nullptr;
        }
        text += " OR (";
        text += part;
        text += ")";
    }
    text += ")";
    return cache(&self->expression, text, "provider list filter expression string");
}

PERSISTENCESyncContentFilterBuilder *PERSISTENCESyncContentFilterBuilder_new(const DDS_GUID_t *writerGuid,
                                                                            DDS_Boolean synchronization,
                                                                            const char *userFilter)
{
    PERSISTENCESyncContentFilterBuilder *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, PERSISTENCESyncContentFilterBuilder)) {
        logFailure(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "struct PERSISTENCESyncContentFilterBuilder");
        return nullptr;
    }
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
    if (good && userFilter != nullptr && userFilter[0] != '\0') {
        if (!QELOsapiHeap_allocateStructure(&self->userFilter, PERSISTENCEUserFilterBuilder)) {
            logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "user filter builder");
            good = false;
        } else {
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

const char *PERSISTENCESyncContentFilterBuilder_generate(PERSISTENCESyncContentFilterBuilder *self)
{
    if (self == nullptr) return nullptr;
    dropText(&self->expression);
    std::string text;
    const char *parts[3] = {nullptr, nullptr, nullptr};
    // A part that exists but cannot give its text fails the whole expression: a filter without
    // it would let through what it is there to keep out.
    if (self->selfExcluder != nullptr && (parts[0] = PERSISTENCESelfExcluderBuilder_generate(self->selfExcluder)) == nullptr) {
        logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "sync content filter expression string");
        return nullptr;
    }
    if (self->providerList != nullptr && (parts[1] = PERSISTENCEProviderListBuilder_generate(self->providerList)) == nullptr) {
        logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "sync content filter expression string");
        return nullptr;
    }
    if (self->userFilter != nullptr) parts[2] = self->userFilter->expression;
    for (const char *part : parts) {
        if (part == nullptr) continue;
        if (!text.empty()) text += " AND ";
        text += part;
    }
    if (text.empty()) return nullptr;
    return cache(&self->expression, text, "sync content filter expression string");
}

const char *PERSISTENCESyncContentFilterBuilder_generateCustomFilter(PERSISTENCESyncContentFilterBuilder *self)
{
    if (self == nullptr) return nullptr;
    dropText(&self->customExpression);
    logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "Replication Filter");
    return nullptr;
}

DDS_Boolean PERSISTENCESyncContentFilterBuilder_needsChange(const PERSISTENCESyncContentFilterBuilder *self,
                                                            const PERSISTENCESyncFilterChangeInfoList *changes,
                                                            DDS_Boolean force)
{
    if (self == nullptr || changes == nullptr) return DDS_BOOLEAN_FALSE;
    if (force) return DDS_BOOLEAN_TRUE;
    if (self->selfExcluder == nullptr || self->providerList == nullptr) return DDS_BOOLEAN_FALSE;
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

DDS_Boolean PERSISTENCESyncContentFilterBuilder_updateContentFilter(PERSISTENCESyncContentFilterBuilder *self,
                                                                    const PERSISTENCESyncFilterChangeInfoList *changes)
{
    if (self == nullptr || changes == nullptr || self->providerList == nullptr) {
        logFailure(&QEL_LOG_BAD_PARAMETER_s, "content filter");
        return DDS_BOOLEAN_FALSE;
    }
    PERSISTENCEProviderListBuilder *list = self->providerList;
    freeProviders(list);
    dropText(&self->expression);
    dropText(&self->customExpression);
    for (const PERSISTENCESyncFilterChangeInfo *e = changes->head; e != nullptr; e = e->next) {
        PERSISTENCEProviderBuilder *b = nullptr;
        if (!QELOsapiHeap_allocateStructure(&b, PERSISTENCEProviderBuilder)) {
            logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "provider builder");
            logFailure(&QEL_LOG_ANY_FAILURE_s, "update content filter");
            freeProviders(list);
            return DDS_BOOLEAN_FALSE;
        }
        std::memset(b, 0, sizeof(*b));
        b->source = e->source;
        b->provider = e->remoteProvider;
        b->high = e->lastPublishedSn.high;
        b->low = e->lastPublishedSn.low;
        b->prev = list->tail;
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
