// What the service topics report to the synchronisation state: their creation, the samples they
// write, the sources their history empties, and the per-reader duplicate filter used without
// persistent storage.
#include "persistence/sync/sync_hooks.h"

#include <array>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "sync_internal.h"

// Connects the service topics to the synchronisation state and, when there is no persistent
// storage, filters out samples already written. Creating a topic registers its reader, then its
// provider, then the sources found in the writer's history. Around each write,
// onBeforeSampleWritten compares the sample's number with the last one kept for its source and
// instance, and onAfterSampleWritten stores the new number and reports it to the provider source.
// The filter state hangs off the reader record as a pointer, so both hooks reach the same map
// through copies of that record. The before hook only reads, so the filter advances only if the
// after hook follows a write.
struct PERSISTENCESyncReaderState {
    // (source GUID, instance key hash) -> stamp of the last sample written.
    std::map<std::array<unsigned char, 32>, DDS_SequenceNumber_t> nodes;
};

namespace {

using persistence_sync::logFailure;
using persistence_sync::TableLock;

// The first 16 bytes are the source GUID, the last 16 the instance key hash. Two sources writing
// the same instance therefore get separate entries, and the array's built-in ordering lets it
// serve as a map key.
std::array<unsigned char, 32> nodeKey(const DDS_GUID_t *source, const DDS_InstanceHandle_t *instance)
{
    std::array<unsigned char, 32> key{};
    std::memcpy(key.data(), source->value, 16);
    std::memcpy(key.data() + 16, instance->keyHash.value, 16);
    return key;
}

// The reader record of `reader` copied into *out; false when there is none.
bool findReader(PERSISTENCESyncState *self, const DDS_GUID_t *reader, REDAWorker *worker,
                PERSISTENCESyncReaderRecord *out)
{
    // A cursor that cannot be had and a reader that is not registered both give false, so callers
    // cannot tell them apart.
    REDACursor *c3 = PERSISTENCESyncState_getCursor(self, 3, worker);
    if (c3 == nullptr || !REDACursor_gotoKeyEqual(c3, reader)) return false;
    *out = *static_cast<const PERSISTENCESyncReaderRecord *>(REDACursor_getReadOnlyArea(c3));
    return true;
}

}  // namespace

extern "C" {

PERSISTENCESyncReaderState *PERSISTENCESyncReaderState_new(void)
{
    // The nothrow form turns a failed allocation of the struct into a null return, which the
    // caller must check.
    auto *self = new (std::nothrow) PERSISTENCESyncReaderState();
    if (self == nullptr) logFailure(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "struct PERSISTENCESyncReaderState");
    return self;
}

// Takes an untyped pointer, as the reader record holds it. Null is accepted, which the failure
// path in onServiceTopicCreation relies on when persistent storage leaves readerState unset.
void PERSISTENCESyncReaderState_delete(void *readerState)
{
    delete static_cast<PERSISTENCESyncReaderState *>(readerState);
}

DDS_Boolean PERSISTENCESyncReaderState_assertSourceInstanceState(PERSISTENCESyncReaderState *self,
                                                                 const DDS_GUID_t *source,
                                                                 const DDS_InstanceHandle_t *instance,
                                                                 const DDS_SequenceNumber_t *sn)
{
    if (self == nullptr || source == nullptr || instance == nullptr || sn == nullptr) return DDS_BOOLEAN_FALSE;
    try {
        // Overwrites without comparing: storing 5 and then 3 leaves 3. Keeping the numbers rising
        // is the job of the check in onBeforeSampleWritten.
        self->nodes[nodeKey(source, instance)] = *sn;
    } catch (const std::bad_alloc &) {
        logFailure(&QEL_LOG_FAILED_TO_ADD_TEMPLATE, "source instance state");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Returns FALSE when no sample has been recorded for the pair. sn may be null if only existence
// matters, but source and instance are read unconditionally and must be valid.
DDS_Boolean PERSISTENCESyncReaderState_findSourceInstanceState(const PERSISTENCESyncReaderState *self,
                                                               const DDS_GUID_t *source,
                                                               const DDS_InstanceHandle_t *instance,
                                                               DDS_SequenceNumber_t *sn)
{
    if (self == nullptr) return DDS_BOOLEAN_FALSE;
    auto it = self->nodes.find(nodeKey(source, instance));
    if (it == self->nodes.end()) return DDS_BOOLEAN_FALSE;
    if (sn != nullptr) *sn = it->second;
    return DDS_BOOLEAN_TRUE;
}

// Splits a 64-bit stamp into the two halves of a sequence number. For example, 4294967301, which
// is 2^32 + 5, becomes high 1 and low 5.
void PERSISTENCESyncSequenceNumber_fromStamp(DDS_SequenceNumber_t *sn, DDS_UnsignedLongLong stamp)
{
    sn->high = static_cast<DDS_Long>(stamp >> 32);
    sn->low = static_cast<DDS_UnsignedLong>(stamp & 0xFFFFFFFFu);
}

DDS_Boolean PERSISTENCESyncState_onServiceTopicCreation(PERSISTENCESyncState *self, const DDS_GUID_t *provider,
                                                        const DDS_GUID_t *reader, REDAExclusiveArea *writerEA,
                                                        REDAExclusiveArea *readerEA, void *serviceTopic,
                                                        const DDS_VirtualWriterInfo *virtualWriters,
                                                        DDS_Long virtualWriterCount, REDAWorker *worker)
{
    if (self == nullptr || provider == nullptr || reader == nullptr || worker == nullptr) return DDS_BOOLEAN_FALSE;
    {
        // The lock covers only the reader registration; the enclosing block ends before the
        // provider is asserted.
        TableLock lock(self, worker);
        if (!lock.locked()) return DDS_BOOLEAN_FALSE;
        REDACursor *c3 = PERSISTENCESyncState_getCursor(self, 3, worker);
        if (c3 == nullptr) return DDS_BOOLEAN_FALSE;
        // A reader that is already registered keeps its record and its filter state, so a repeated
        // call does not forget what was written.
        if (!REDACursor_gotoKeyEqual(c3, reader)) {
            PERSISTENCESyncReaderRecord record;
            std::memset(&record, 0, sizeof(record));
            record.provider = *provider;
            record.readerEA = readerEA;
            record.serviceTopic = serviceTopic;
            // With persistent storage the pointer stays null from the memset, and the two sample
            // hooks skip the filter.
            if (!self->settings.persistentStorage) {
                record.readerState = PERSISTENCESyncReaderState_new();
                if (record.readerState == nullptr) {
                    logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "readerState for " PERSISTENCE_SYNC_READER_TABLE);
                    return DDS_BOOLEAN_FALSE;
                }
            }
            // On success the stored record carries the readerState pointer onwards. On failure
            // nothing else refers to it, so it is deleted here.
            if (!REDACursor_assertRecord(c3, reader, &record, nullptr, nullptr, nullptr)) {
                PERSISTENCESyncReaderState_delete(record.readerState);
                logFailure(&QEL_LOG_FAILED_TO_ADD_TEMPLATE, std::string(PERSISTENCE_SYNC_READER_TABLE) + " record");
                return DDS_BOOLEAN_FALSE;
            }
        }
    }
    // The provider is registered before the loop asserts sources under it. If this fails, the
    // reader record added above remains.
    if (!PERSISTENCESyncState_assertProvider(self, provider, writerEA, serviceTopic, worker)) return DDS_BOOLEAN_FALSE;
    bool good = true;
    // A count of 0 skips the loop, so virtualWriters is not read then. A source that fails is
    // logged and the rest are still tried, with FALSE returned at the end.
    for (DDS_Long i = 0; i < virtualWriterCount; ++i) {
        const DDS_VirtualWriterInfo &v = virtualWriters[i];
        // The writer's own samples (written without a source identity) are not a source.
        if (std::memcmp(v.virtual_guid.value, provider->value, 16) == 0 ||
            std::memcmp(v.virtual_guid.value, DDS_GUID_UNKNOWN.value, 16) == 0) {
            continue;
        }
        DDS_SequenceNumber_t sn;
        PERSISTENCESyncSequenceNumber_fromStamp(&sn, v.last_stamp);
        if (!PERSISTENCESyncState_assertProviderSource(self, provider, &v.virtual_guid, DDS_BOOLEAN_FALSE,
                                                       DDS_BOOLEAN_FALSE, &sn, DDS_BOOLEAN_FALSE, nullptr, nullptr,
                                                       worker)) {
            logFailure(&QEL_LOG_FAILED_TO_ADD_TEMPLATE, "PROVIDER_SOURCE record");
            good = false;
        }
    }
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// TRUE means the sample should be written. FALSE stands for a duplicate as well as for an error;
// the missing reader record and missing filter state are logged, a duplicate is not.
DDS_Boolean PERSISTENCESyncState_onBeforeSampleWritten(PERSISTENCESyncState *self, const DDS_GUID_t *reader,
                                                       const DDS_GUID_t *source, const DDS_InstanceHandle_t *instance,
                                                       const DDS_SequenceNumber_t *sn, REDAWorker *worker)
{
    if (self == nullptr) return DDS_BOOLEAN_FALSE;
    if (self->settings.persistentStorage) return DDS_BOOLEAN_TRUE;
    PERSISTENCESyncReaderRecord record;
    if (!findReader(self, reader, worker, &record)) {
        logFailure(&QEL_LOG_FAILED_TO_FIND_TEMPLATE, "reader record");
        return DDS_BOOLEAN_FALSE;
    }
    if (record.readerState == nullptr) {
        logFailure(&QEL_LOG_FAILED_TO_FIND_TEMPLATE, "readerState");
        return DDS_BOOLEAN_FALSE;
    }
    DDS_SequenceNumber_t written;
    if (!PERSISTENCESyncReaderState_findSourceInstanceState(static_cast<PERSISTENCESyncReaderState *>(record.readerState),
                                                            source, instance, &written)) {
        // Nothing recorded yet for this source and instance, so the first sample passes whatever
        // its number.
        return DDS_BOOLEAN_TRUE;
    }
    // The comparison is strict. With 7 recorded, a sample numbered 8 passes, while 7 again or 6 is
    // held back.
    return PERSISTENCESyncSequenceNumber_compare(&written, sn) < 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean PERSISTENCESyncState_onAfterSampleWritten(PERSISTENCESyncState *self, const DDS_GUID_t *provider,
                                                      const DDS_GUID_t *reader, const DDS_GUID_t *source,
                                                      const DDS_InstanceHandle_t *instance,
                                                      const DDS_SequenceNumber_t *sn, REDAWorker *worker)
{
    if (self == nullptr) return DDS_BOOLEAN_FALSE;
    // A failure here does not skip the filter update below: the sample has been written, and
    // without the update a repeat of it would pass onBeforeSampleWritten.
    bool good = PERSISTENCESyncState_assertProviderSource(self, provider, source, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE,
                                                          sn, DDS_BOOLEAN_FALSE, nullptr, nullptr, worker) != 0;
    if (!self->settings.persistentStorage) {
        PERSISTENCESyncReaderRecord record;
        // The record is a copy, but its readerState pointer is the stored one, so the update
        // reaches the map that the next onBeforeSampleWritten reads.
        if (!findReader(self, reader, worker, &record) || record.readerState == nullptr ||
            !PERSISTENCESyncReaderState_assertSourceInstanceState(
                static_cast<PERSISTENCESyncReaderState *>(record.readerState), source, instance, sn)) {
            logFailure(&QEL_LOG_FAILED_TO_ADD_TEMPLATE, "source instance state");
            good = false;
        }
    }
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Reports that a source's history has become empty, but only for a source already known to the
// provider.
DDS_Boolean PERSISTENCESyncState_onEmptyVirtualWriter(PERSISTENCESyncState *self, const DDS_GUID_t *provider,
                                                      const DDS_GUID_t *source, const DDS_SequenceNumber_t *sn,
                                                      REDAWorker *worker)
{
    if (self == nullptr) return DDS_BOOLEAN_FALSE;
    {
        REDACursor *c1 = PERSISTENCESyncState_getCursor(self, 1, worker);
        if (c1 == nullptr) return DDS_BOOLEAN_FALSE;
        const PERSISTENCESyncProviderSourceKey key = {*provider, *source};
        TableLock lock(self, worker);
        if (!lock.locked()) return DDS_BOOLEAN_FALSE;
        // An unknown source has nothing to update. Returning here keeps the assert below from
        // being called for a source without a record.
        if (!REDACursor_gotoKeyEqual(c1, &key)) return DDS_BOOLEAN_TRUE;
    }
    // Runs after the block above has released its lock. Of the assertProviderSource calls here,
    // this is the one that sets the second flag.
    return PERSISTENCESyncState_assertProviderSource(self, provider, source, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE, sn,
                                                     DDS_BOOLEAN_FALSE, nullptr, nullptr, worker);
}

// Compares the source GUID with the GUID of the writer in the sample's identity. They match when
// the source wrote the sample itself and differ when another writer passed it on. A null info
// gives FALSE.
DDS_Boolean PERSISTENCESyncState_isFromSource(const DDS_SampleInfo *info)
{
    if (info == nullptr) return DDS_BOOLEAN_FALSE;
    DDS_SampleIdentity_t identity;
    DDS_SampleInfo_get_sample_identity(info, &identity);
    return std::memcmp(info->source_guid.value, identity.writer_guid.value, 16) == 0 ? DDS_BOOLEAN_TRUE
                                                                                       : DDS_BOOLEAN_FALSE;
}

}  // extern "C"
