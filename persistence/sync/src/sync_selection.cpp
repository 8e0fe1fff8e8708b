// Remote-provider selection, purge, signatures and filter updates over the synchronisation
// state, and the periodic and forced passes that run them.
#include "persistence/sync/sync_selection.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "persistence/sync/sync_announcement.h"
#include "sync_internal.h"
#include "vesk/core/heap.h"
#include "vesk/core/sha256.h"

using namespace persistence_sync;

namespace {

std::string tableRecord(const char *table) { return std::string(table) + " record"; }

// Only the first a.length bytes are compared, and the length test comes first so that both digests
// cover that range. Two zeroed signatures, as in a new provider record, count as equal: valid 0,
// length 0 and a memcmp over no bytes.
bool sameSignature(const PERSISTENCESyncSignature &a, const PERSISTENCESyncSignature &b)
{
    return a.valid == b.valid && a.length == b.length && std::memcmp(a.value, b.value, a.length) == 0;
}

// The (R, S) record that a provider-source record selects, through its weak reference; null when
// nothing is selected or the record is gone.
PERSISTENCESyncRemoteProviderSourceRecord *selectedRecord(REDACursor *c2, const PERSISTENCESyncProviderSourceRecord *rec)
{
    // On success c2 stays on the (R, S) record, so a caller that goes on using table 2 must
    // position the cursor again.
    if (isUnknown(rec->selectedRemoteProvider) || REDAWeakReference_isInvalid(&rec->selectedRemoteProviderRef) ||
        !REDACursor_gotoWeakReference(c2, &rec->selectedRemoteProviderRef)) {
        return nullptr;
    }
    return static_cast<PERSISTENCESyncRemoteProviderSourceRecord *>(REDACursor_getReadWriteArea(c2));
}

// The offer that the next candidate has to beat. It starts as the current selection when one is
// usable, otherwise as number 0 at infinite distance and path length, and each candidate taken
// replaces it.
struct Best {
    DDS_SequenceNumber_t sn;
    std::int64_t distance;
    std::int64_t pathLength;
};

// Chooses the remote provider of source S for provider P; the provider-source record is then
// queued for announcement. False on a table failure.
bool evaluateSource(PERSISTENCESyncState *self, PERSISTENCESyncProviderRecord *provider, const DDS_GUID_t &p,
                    const DDS_GUID_t &s, REDAWorker *worker)
{
    // Table 1 holds the (P, S) record, table 2 the (R, S) offers, and table 5 the (S, P, R) links
    // that tell which remote providers offer S to P.
    REDACursor *c1 = PERSISTENCESyncState_getCursor(self, 1, worker);
    REDACursor *c2 = PERSISTENCESyncState_getCursor(self, 2, worker);
    REDACursor *c5 = PERSISTENCESyncState_getCursor(self, 5, worker);
    if (c1 == nullptr || c2 == nullptr || c5 == nullptr) return false;
    // The GUIDs are copied out first, so the evaluation runs over a fixed list and does not depend
    // on where cursor 5 stands. They arrive in ascending order, so with no current selection the
    // lowest GUID wins among equal offers.
    std::vector<DDS_GUID_t> candidates;
    for (DDS_Boolean on = PERSISTENCESyncState_gotoNextSourceProviderRemoteProviderByGuid(c5, DDS_BOOLEAN_TRUE, &s, &p);
         on; on = PERSISTENCESyncState_gotoNextSourceProviderRemoteProviderByGuid(c5, DDS_BOOLEAN_FALSE, &s, &p)) {
        candidates.push_back(static_cast<const PERSISTENCESyncSourceProviderRemoteProviderKey *>(REDACursor_getKey(c5))
                                 ->remoteProvider);
    }
    // 1, 2: with nobody offering S to P the record is still evaluated when there is one: a
    // selection that went away with its remote provider must be announced as gone, or the peers
    // keep seeing that provider in P's path to S and reject P as a loop for good.
    const PERSISTENCESyncProviderSourceKey key1 = {p, s};
    if (!REDACursor_gotoKeyEqual(c1, &key1)) {
        // A link implies a record, because associateRemoteProviderSourceToProvider asserts the
        // record before it adds the link; a missing one is therefore logged. The result is still
        // true, which lets evaluateDirtyProviders take the source off its list instead of meeting
        // it again in the next pass.
        if (!candidates.empty()) {
            logFailure(&QEL_LOG_FAILED_TO_FIND_TEMPLATE, tableRecord(PERSISTENCE_SYNC_PROVIDER_SOURCE_TABLE));
        }
        return true;
    }
    auto *rec = static_cast<PERSISTENCESyncProviderSourceRecord *>(REDACursor_getReadWriteArea(c1));
    REDAWeakReference ref1;
    // Taken while the cursor is on the record; it ends up in the dirty entry that is queued at the
    // end.
    REDACursor_getWeakReference(c1, &ref1);
    // P's own progress on S. Candidates with a lower number are passed over below.
    const DDS_SequenceNumber_t own = rec->lastPublishedSn;
    // 3: the baseline.
    Best best = {{0, 0}, PERSISTENCE_SYNC_DISTANCE_INFINITE, PERSISTENCE_SYNC_DISTANCE_INFINITE};
    // Set when the current selection's number equals its previousSn, so it has not moved on since
    // that was recorded. A candidate with a higher number can then win without a gain in distance.
    bool stale = false;
    bool hasCurrent = false;
    const DDS_GUID_t current = rec->selectedRemoteProvider;
    if (const PERSISTENCESyncRemoteProviderSourceRecord *c = selectedRecord(c2, rec)) {
        const bool loop = pathContains(c->pathRemoteProviderGuids, p);
        // Comparing the GUIDs gives the two sides opposite answers, so one link of the circle
        // survives. If P ends in 02 and the selected provider in 01, the result is -1 and P lets
        // go; on the other side it is 1 and the selection stays.
        if (loop && PERSISTENCESyncGUID_compare(&current, &p) < 0) {
            // Two services selected each other: the one with the higher GUID lets go.
            traceText("Current selected remote provider " + guidHex(current) + " for source " + guidHex(s) +
                      " has a loop through provider " + guidHex(p) + ": dropped");
        } else {
            // Also reached when there is a loop but P has the lower GUID: the looping selection
            // then remains the baseline, while looping candidates are still refused below.
            hasCurrent = true;
            best = {c->lastPublishedSn, c->distance, c->pathRemoteProviderGuids.length};
            stale = sameSn(c->lastPublishedSn, c->previousSn);
            traceText("Current selected remote provider for this source: " + guidHex(current) + " distance " +
                      std::to_string(c->distance) + " number " + snText(c->lastPublishedSn));
        }
    }
    if (!hasCurrent) traceText("No selected remote provider for this source " + guidHex(s));
    traceText("Evaluating remote providers for source " + guidHex(s));
    // 4: the candidates, in remote provider GUID order.
    const std::int64_t threshold = self->settings.distanceThreshold;
    bool taken = false;
    DDS_GUID_t takenGuid = DDS_GUID_UNKNOWN;
    REDAWeakReference takenRef = REDA_WEAK_REFERENCE_INVALID;
    for (const DDS_GUID_t &r : candidates) {
        const PERSISTENCESyncRemoteProviderSourceKey key2 = {r, s};
        // A link whose (R, S) record is gone offers nothing to compare.
        if (!REDACursor_gotoKeyEqual(c2, &key2)) continue;
        auto *cand = static_cast<PERSISTENCESyncRemoteProviderSourceRecord *>(REDACursor_getReadWriteArea(c2));
        const DDS_SequenceNumber_t sn = cand->lastPublishedSn;
        const std::int64_t distance = cand->distance;
        const std::int64_t pathLength = cand->pathRemoteProviderGuids.length;
        const bool loop = pathContains(cand->pathRemoteProviderGuids, p);
        // Done ahead of the skips below, so it also covers looping candidates, those behind P and
        // the current selection. The stale flag had to be worked out before this write: afterwards
        // number and previousSn agree for each candidate visited.
        cand->previousSn = cand->lastPublishedSn;
        // a
        if (loop) {
            // P already lies on R's path to S, so selecting R would make that path run in a
            // circle.
            traceText("(loop detected) local provider is in the path to the source for this remote provider:\n"
                      "    remoteProviderVirtualGuid=" + guidHex(r) + "\n    sourceVirtualGuid=" + guidHex(s));
            continue;
        }
        // With P at number 10, a candidate at 9 is skipped, while one at 10 or 11 goes on to the
        // comparison.
        if (PERSISTENCESyncSequenceNumber_compare(&sn, &own) < 0) continue;
        // b
        if (hasCurrent && sameGuid(r, current)) continue;
        // c, d, e
        const std::int64_t dD = best.distance - distance;
        const std::int64_t dL = best.pathLength - pathLength;
        const int order = PERSISTENCESyncSequenceNumber_compare(&sn, &best.sn);
        bool take;
        if (!hasCurrent) {
            // There is no selection to protect, so the slightest gain counts, in the order number,
            // distance, path length. A candidate at number 0 can win too, since it ties with the
            // baseline's number and beats its infinite distance.
            take = order > 0 || (order == 0 && (dD > 0 || (dD == 0 && dL > 0)));
        } else if (order < 0) {
            // A provider that is behind the best one loses, however near it is.
            take = false;
        } else if (order > 0) {
            // Take threshold 2, a current distance of 3 and equal path lengths. A candidate ahead
            // in number at distance 2 gives dD = 1: it loses while the current selection still
            // advances and wins once that is stale.
            take = stale || dD >= threshold || dL >= threshold;
        } else {
            // At equal numbers staleness has no say, because the challenger is no further on; only
            // a gain of the full threshold justifies the switch.
            take = dD >= threshold || dL >= threshold;
        }
        if (!take) {
            if (hasCurrent) {
                traceText("No change in selection: remote provider " + guidHex(r) + " sequence number comparison " +
                          std::to_string(order) + ", distance difference " + std::to_string(dD));
            }
            continue;
        }
        // f
        best = {sn, distance, pathLength};
        // hasCurrent and stale go on describing the selection found on entry. After a switch,
        // later candidates therefore still have to gain the threshold over the new best, or be
        // ahead of it when stale is set.
        taken = true;
        takenGuid = r;
        // Fetched now, because cursor 2 moves on with the next candidate.
        REDACursor_getWeakReference(c2, &takenRef);
        PERSISTENCELog_local(kSubmodule, &QEL_LOG_ANY_s,
                             ("New selected remote provider " + guidHex(r) + " for source " + guidHex(s) +
                              " of provider " + guidHex(p) + ": distance " + std::to_string(distance) + ", number " +
                              snText(sn))
                                 .c_str());
    }
    // 5: the record again (the cursor stayed on it, but the position is cheap to make sure of).
    if (!REDACursor_gotoKeyEqual(c1, &key1)) return false;
    rec = static_cast<PERSISTENCESyncProviderSourceRecord *>(REDACursor_getReadWriteArea(c1));
    // Three outcomes are possible: a taken candidate is stored, a dropped or vanished selection is
    // cleared, and a kept selection is left as it was.
    if (taken) {
        rec->selectedRemoteProvider = takenGuid;
        rec->selectedRemoteProviderRef = takenRef;
    } else if (!hasCurrent && !isUnknown(rec->selectedRemoteProvider)) {
        // A dropped or vanished selection is not kept.
        rec->selectedRemoteProvider = DDS_GUID_UNKNOWN;
        // GUID and reference change as a pair; selectedRecord treats either one being unset as no
        // selection.
        REDAWeakReference_invalidate(&rec->selectedRemoteProviderRef);
    }
    // 6
    if (!PERSISTENCESyncState_markProviderSourceRecordAsDirty(self, &ref1, &key1, provider,
                                                              PERSISTENCE_SYNC_DIRTY_PROVIDER_SOURCE_LIST, worker)) {
        logFailure(&QEL_LOG_FAILED_TO_SET_TEMPLATE, "mark provider source record as dirty");
        // False keeps the source on the dirty list, so the next evaluation tries it again.
        return false;
    }
    return true;
}

// True when table 6 links remote provider R to a reader of provider P.
bool remoteProviderMatchesProvider(REDACursor *c6, const DDS_GUID_t &r, const DDS_GUID_t &p)
{
    // The unknown GUID serves as the lower bound of the second key part, so the walk begins at R's
    // first reader.
    const PERSISTENCESyncRemoteProviderReaderKey start = {r, DDS_GUID_UNKNOWN};
    for (bool on = REDACursor_gotoKeyLargerOrEqual(c6, &start); on; on = REDACursor_gotoNext(c6)) {
        const auto *k = static_cast<const PERSISTENCESyncRemoteProviderReaderKey *>(REDACursor_getKey(c6));
        // Keys sort by remote provider first, so the first foreign GUID ends R's range.
        if (!sameGuid(k->remoteProvider, r)) return false;
        if (sameGuid(*static_cast<const DDS_GUID_t *>(REDACursor_getReadOnlyArea(c6)), p)) return true;
    }
    return false;
}

// Hashes the provider's choices with SHA-256: for each source, its GUID and that of the selected
// remote provider, 32 bytes a pair, so three sources give 96 bytes. Table order is source order,
// which gives equal choices equal digests. Numbers and distances stay out, so progress of the data
// alone does not change the signature.
bool signProvider(PERSISTENCESyncState *self, PERSISTENCESyncProviderRecord *provider, const DDS_GUID_t &p,
                  REDAWorker *worker)
{
    REDACursor *c1 = PERSISTENCESyncState_getCursor(self, 1, worker);
    if (c1 == nullptr) return false;
    std::vector<DDS_Octet> bytes;
    const PERSISTENCESyncProviderSourceKey start = {p, DDS_GUID_UNKNOWN};
    for (bool on = REDACursor_gotoKeyLargerOrEqual(c1, &start); on; on = REDACursor_gotoNext(c1)) {
        const auto *k = static_cast<const PERSISTENCESyncProviderSourceKey *>(REDACursor_getKey(c1));
        if (!sameGuid(k->provider, p)) break;
        const auto *rec = static_cast<const PERSISTENCESyncProviderSourceRecord *>(REDACursor_getReadWriteArea(c1));
        bytes.insert(bytes.end(), k->source.value, k->source.value + 16);
        bytes.insert(bytes.end(), rec->selectedRemoteProvider.value, rec->selectedRemoteProvider.value + 16);
    }
    PERSISTENCESyncSignature signature;
    std::memset(&signature, 0, sizeof(signature));
    QELOsapiUtility_sha256(bytes.data(), bytes.size(), signature.value);
    signature.length = QEL_OSAPI_SHA256_DIGEST_LENGTH;
    signature.valid = 1;
    // Counts the signings in a row that gave the same result. Starting from a new record, the
    // results A, A, B, B leave the count at 0, 1, 0, 1. updateServiceTopicFilters holds it against
    // stableCount.
    if (!sameSignature(signature, provider->currentSignature)) {
        provider->currentSignature = signature;
        provider->stablePeriodCount = 0;
    } else {
        provider->stablePeriodCount++;
    }
    return true;
}

// One provider's filter change on its way from the first locked part of updateServiceTopicFilters,
// through the callback, to the last locked part. It owns the list entries, and copying it copies
// only the pointers, so one copy alone may be finalized. The signature is the record's current one
// at the time the list was built.
struct FilterWork {
    DDS_GUID_t provider;
    PERSISTENCESyncFilterChangeInfoList list;
    PERSISTENCESyncSignature signature;
};

}  // namespace

extern "C" {

// Works off the dirtySources list of each provider. A source leaves the list once its evaluation
// succeeds; after a failure it stays for a later pass, and the remaining sources are still
// handled. Evaluation in turn puts the record on the dirtyProviderSources list, the input for the
// announcements.
DDS_Boolean PERSISTENCESyncState_evaluateDirtyProviders(PERSISTENCESyncState *self, REDAWorker *worker)
{
    if (self == nullptr) return DDS_BOOLEAN_FALSE;
    TableLock lock(self, worker);
    if (!lock.locked()) return DDS_BOOLEAN_FALSE;
    REDACursor *c0 = PERSISTENCESyncState_getCursor(self, 0, worker);
    if (c0 == nullptr) return DDS_BOOLEAN_FALSE;
    bool good = true;
    REDACursor_gotoTop(c0);
    while (REDACursor_gotoNext(c0)) {
        auto *provider = static_cast<PERSISTENCESyncProviderRecord *>(REDACursor_getReadWriteArea(c0));
        const DDS_GUID_t p = *static_cast<const DDS_GUID_t *>(REDACursor_getKey(c0));
        traceText("Checking provider record " + guidHex(p) + " (" +
                  std::to_string(REDASkiplist_getNodeCount(provider->dirtySources)) + " dirty sources)");
        for (REDASkiplistNode *node = REDASkiplist_getFirstNode(provider->dirtySources); node != nullptr;) {
            // Read before deleteNodeFromDirtyList can take the node away; the GUID below is copied
            // for the same reason.
            REDASkiplistNode *next = REDASkiplistNode_getNext(node);
            const DDS_GUID_t s = static_cast<const PERSISTENCESyncDirtySourceData *>(REDASkiplistNode_getUserData(node))->source;
            traceText("Checking dirty source " + guidHex(s));
            if (!evaluateSource(self, provider, p, s, worker)) {
                good = false;
            } else if (!PERSISTENCESyncState_deleteNodeFromDirtyList(self, provider, node,
                                                                     PERSISTENCE_SYNC_DIRTY_SOURCE_LIST, &s)) {
                good = false;
            }
            node = next;
        }
    }
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Removes provider-source records that no longer carry anything: no selection, number 0, no linked
// remote provider and no announcement due. In the timer pass it follows the announcements, so a
// record that has just left the announcement list can go in the same pass.
DDS_Boolean PERSISTENCESyncState_purgeProviderSourceRecords(PERSISTENCESyncState *self, REDAWorker *worker)
{
    if (self == nullptr) return DDS_BOOLEAN_FALSE;
    TableLock lock(self, worker);
    if (!lock.locked()) return DDS_BOOLEAN_FALSE;
    REDACursor *c0 = PERSISTENCESyncState_getCursor(self, 0, worker);
    REDACursor *c1 = PERSISTENCESyncState_getCursor(self, 1, worker);
    REDACursor *c5 = PERSISTENCESyncState_getCursor(self, 5, worker);
    if (c0 == nullptr || c1 == nullptr || c5 == nullptr) return DDS_BOOLEAN_FALSE;
    const DDS_SequenceNumber_t zero = {0, 0};
    bool good = true;
    REDACursor_gotoTop(c1);
    while (REDACursor_gotoNext(c1)) {
        const PERSISTENCESyncProviderSourceKey key = *static_cast<const PERSISTENCESyncProviderSourceKey *>(REDACursor_getKey(c1));
        auto *rec = static_cast<PERSISTENCESyncProviderSourceRecord *>(REDACursor_getReadWriteArea(c1));
        // Both conditions are needed: a record with number 5 stays even when no remote provider is
        // selected.
        if (!isUnknown(rec->selectedRemoteProvider) || !sameSn(rec->lastPublishedSn, zero)) continue;
        // A link in table 5 keeps the record, because the link holds a weak reference to it and
        // the next evaluation may select that remote provider.
        if (PERSISTENCESyncState_gotoNextSourceProviderRemoteProviderByGuid(c5, DDS_BOOLEAN_TRUE, &key.source,
                                                                           &key.provider)) {
            continue;
        }
        // A record still waiting for its (dispose) announcement stays until it is sent.
        if (REDACursor_gotoKeyEqual(c0, &key.provider)) {
            const auto *provider = static_cast<const PERSISTENCESyncProviderRecord *>(REDACursor_getReadWriteArea(c0));
            // Without a provider record there is no list to wait for, and the provider-source
            // record is removed.
            if (REDASkiplist_findNode(provider->dirtyProviderSources, &key.source) != nullptr) continue;
        }
        // The path buffer comes from the state's GUID pool, so it has to go back before the record
        // that points to it disappears.
        PERSISTENCESyncState_releaseGuidSeq(self, &rec->lastAnnouncedPath);
        if (!REDACursor_removeRecord(c1)) {
            logFailure(&QEL_LOG_FAILED_TO_REMOVE_TEMPLATE, tableRecord(PERSISTENCE_SYNC_PROVIDER_SOURCE_TABLE));
            good = false;
        }
    }
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// With a GUID, signs that provider alone and fails if it has no record. With null, signs each
// provider in the table, carries on past a failure and reports it at the end. An unchanged result
// raises stablePeriodCount, so the rate of calls decides how soon a selection counts as stable.
DDS_Boolean PERSISTENCESyncState_updateRemoteProviderSignatures(PERSISTENCESyncState *self, const DDS_GUID_t *provider,
                                                                REDAWorker *worker)
{
    if (self == nullptr) return DDS_BOOLEAN_FALSE;
    TableLock lock(self, worker);
    if (!lock.locked()) return DDS_BOOLEAN_FALSE;
    REDACursor *c0 = PERSISTENCESyncState_getCursor(self, 0, worker);
    if (c0 == nullptr) return DDS_BOOLEAN_FALSE;
    if (provider != nullptr) {
        if (!REDACursor_gotoKeyEqual(c0, provider)) {
            logFailure(&QEL_LOG_FAILED_TO_FIND_TEMPLATE, tableRecord(PERSISTENCE_SYNC_PROVIDER_TABLE));
            return DDS_BOOLEAN_FALSE;
        }
        return signProvider(self, static_cast<PERSISTENCESyncProviderRecord *>(REDACursor_getReadWriteArea(c0)),
                            *provider, worker)
                   ? DDS_BOOLEAN_TRUE
                   : DDS_BOOLEAN_FALSE;
    }
    bool good = true;
    REDACursor_gotoTop(c0);
    while (REDACursor_gotoNext(c0)) {
        const DDS_GUID_t p = *static_cast<const DDS_GUID_t *>(REDACursor_getKey(c0));
        if (!signProvider(self, static_cast<PERSISTENCESyncProviderRecord *>(REDACursor_getReadWriteArea(c0)), p,
                          worker)) {
            logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "remote provider signature hash stream");
            good = false;
        }
    }
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Appends one entry per source of P that has a selected remote provider, in source GUID order. The
// list must come in empty, and the caller finalizes it after a failure too, since the entries made
// up to then remain in it.
DDS_Boolean PERSISTENCESyncState_getFilterChangeInfoForProvider(PERSISTENCESyncState *self, const DDS_GUID_t *provider,
                                                                PERSISTENCESyncFilterChangeInfoList *list,
                                                                REDAWorker *worker)
{
    if (self == nullptr || provider == nullptr || list == nullptr) return DDS_BOOLEAN_FALSE;
    TableLock lock(self, worker);
    if (!lock.locked()) return DDS_BOOLEAN_FALSE;
    REDACursor *c0 = PERSISTENCESyncState_getCursor(self, 0, worker);
    REDACursor *c1 = PERSISTENCESyncState_getCursor(self, 1, worker);
    REDACursor *c6 = PERSISTENCESyncState_getCursor(self, 6, worker);
    if (c0 == nullptr || c1 == nullptr || c6 == nullptr) return DDS_BOOLEAN_FALSE;
    const DDS_GUID_t p = *provider;
    list->provider = p;
    // A missing provider record is no failure here: the topic is null and the list is still built.
    list->serviceTopic = REDACursor_gotoKeyEqual(c0, &p)
                             ? static_cast<PERSISTENCEServiceTopic *>(
                                   static_cast<const PERSISTENCESyncProviderRecord *>(REDACursor_getReadWriteArea(c0))
                                       ->serviceTopic)
                             : nullptr;
    const PERSISTENCESyncProviderSourceKey start = {p, DDS_GUID_UNKNOWN};
    for (bool on = REDACursor_gotoKeyLargerOrEqual(c1, &start); on; on = REDACursor_gotoNext(c1)) {
        const auto *k = static_cast<const PERSISTENCESyncProviderSourceKey *>(REDACursor_getKey(c1));
        if (!sameGuid(k->provider, p)) break;
        const auto *rec = static_cast<const PERSISTENCESyncProviderSourceRecord *>(REDACursor_getReadWriteArea(c1));
        const DDS_GUID_t r = rec->selectedRemoteProvider;
        // A source without a selection has no remote provider to name. signProvider does include
        // it, so losing a selection still shows as a change.
        if (isUnknown(r)) continue;
        // A selected remote provider that has no reader of P linked to it fails the whole list, so
        // no partial filter is handed out. updateServiceTopicFilters then leaves
        // pendingChangeCount standing and a later pass tries again.
        if (!remoteProviderMatchesProvider(c6, r, p)) {
            logText("Could not find record that associates the remote provider GUID=" + guidHex(r) +
                    " with the provider GUID=" + guidHex(p) + " in " + PERSISTENCE_SYNC_REMOTE_PROVIDER_READER_TABLE +
                    " table");
            return DDS_BOOLEAN_FALSE;
        }
        PERSISTENCESyncFilterChangeInfo *entry = nullptr;
        if (!QELOsapiHeap_allocateStructure(&entry, PERSISTENCESyncFilterChangeInfo)) {
            logFailure(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "PERSISTENCESyncFilterChangeInfo instance");
            return DDS_BOOLEAN_FALSE;
        }
        entry->source = k->source;
        entry->remoteProvider = r;
        entry->lastPublishedSn = rec->lastPublishedSn;
        entry->prev = list->tail;
        if (list->tail != nullptr) {
            list->tail->next = entry;
        } else {
            list->head = entry;
        }
        list->tail = entry;
        list->count++;
    }
    return DDS_BOOLEAN_TRUE;
}

// Brings the service topics into line with the selections in three steps: choose the providers and
// build their lists under the lock, call onFilterChange without it, then lock again to store the
// signatures and free the lists. A null provider stands for all in the table; force skips the
// signature and counter tests.
DDS_Boolean PERSISTENCESyncState_updateServiceTopicFilters(PERSISTENCESyncState *self, const DDS_GUID_t *provider,
                                                           DDS_Boolean force, REDAWorker *worker)
{
    if (self == nullptr) return DDS_BOOLEAN_FALSE;
    bool good = true;
    std::vector<FilterWork> work;
    {
        // 1, 2 under the table lock: which providers change, with what.
        TableLock lock(self, worker);
        if (!lock.locked()) return DDS_BOOLEAN_FALSE;
        REDACursor *c0 = PERSISTENCESyncState_getCursor(self, 0, worker);
        if (c0 == nullptr) return DDS_BOOLEAN_FALSE;
        // Collected up front, because the loop below moves cursor 0 and would upset a walk over
        // the same table.
        std::vector<DDS_GUID_t> providers;
        if (provider != nullptr) {
            providers.push_back(*provider);
        } else {
            REDACursor_gotoTop(c0);
            while (REDACursor_gotoNext(c0)) providers.push_back(*static_cast<const DDS_GUID_t *>(REDACursor_getKey(c0)));
        }
        for (const DDS_GUID_t &p : providers) {
            if (!REDACursor_gotoKeyEqual(c0, &p)) {
                logFailure(&QEL_LOG_FAILED_TO_FIND_TEMPLATE, tableRecord(PERSISTENCE_SYNC_PROVIDER_TABLE));
                good = false;
                continue;
            }
            auto *rec = static_cast<PERSISTENCESyncProviderRecord *>(REDACursor_getReadWriteArea(c0));
            if (!force) {
                // The selection matches what was last applied. One that went from A to B and back
                // to A in the meantime ends here without work.
                if (sameSignature(rec->currentSignature, rec->appliedSignature)) continue;
                // Counts the passes that find a difference outstanding, not the number of distinct
                // selections.
                rec->pendingChangeCount++;
                // At or past the limits: a pass abandoned for want of a matched reader is tried
                // again in the next period rather than waiting for the next change.
                if ((DDS_UnsignedLong)rec->pendingChangeCount < self->settings.maxChangeCount &&
                    (DDS_UnsignedLong)rec->stablePeriodCount < self->settings.stableCount) {
                    // Both counters are under their limits, so the selection gets time to settle.
                    // With maxChangeCount 5 and stableCount 2, a steady selection is applied once
                    // its signature has repeated twice, and one that keeps changing on the fifth
                    // pass that finds a difference.
                    continue;
                }
            }
            FilterWork item;
            // Gives the list the empty start that getFilterChangeInfoForProvider needs.
            std::memset(&item, 0, sizeof(item));
            item.provider = p;
            item.signature = rec->currentSignature;
            if (!PERSISTENCESyncState_getFilterChangeInfoForProvider(self, &p, &item.list, worker)) {
                // This item never reaches the work vector, whose lists are freed at the end, so
                // its partial list is freed here.
                PERSISTENCESyncFilterChangeInfoList_finalize(&item.list);
                good = false;
                continue;
            }
            // The list was built on other cursors: the provider record is found again.
            if (REDACursor_gotoKeyEqual(c0, &p)) {
                static_cast<PERSISTENCESyncProviderRecord *>(REDACursor_getReadWriteArea(c0))->pendingChangeCount = 0;
            }
            work.push_back(item);
        }
    }
    // 3: the service topics recreate their readers, outside the table lock.
    for (FilterWork &item : work) {
        // The entries hold copies of GUIDs and numbers, so table changes made meanwhile do not
        // reach them. With no callback set, the step counts as done.
        if (self->callbacks.onFilterChange != nullptr &&
            !self->callbacks.onFilterChange(self->callbacks.manager, &item.list, force)) {
            good = false;
        }
    }
    {
        TableLock lock(self, worker);
        // A null cursor, after a failed lock, does not end the work: the loop has to run so that
        // the lists are freed.
        REDACursor *c0 = lock.locked() ? PERSISTENCESyncState_getCursor(self, 0, worker) : nullptr;
        for (FilterWork &item : work) {
            if (c0 != nullptr && REDACursor_gotoKeyEqual(c0, &item.provider)) {
                // The saved signature is stored, not the record's present one. If the provider was
                // signed anew during the callback, the two differ and a later pass picks up the
                // change.
                static_cast<PERSISTENCESyncProviderRecord *>(REDACursor_getReadWriteArea(c0))->appliedSignature =
                    item.signature;
            } else {
                good = false;
            }
            PERSISTENCESyncFilterChangeInfoList_finalize(&item.list);
        }
    }
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// The periodic pass. Its order matters: evaluation fills the announcement list, the purge spares
// records still on that list, and signing comes after the new selections so that the filter update
// sees them. The first four steps share one hold of the table lock.
DDS_Boolean PERSISTENCESyncState_onSelectionEvaluationTimer(PERSISTENCESyncState *self, REDAWorker *worker)
{
    bool good = true;
    bool updateFilters = true;
    // A failed step is logged and remembered, and the later steps still run.
    const auto step = [&](DDS_Boolean ok, const char *what) {
        if (!ok) {
            logFailure(&QEL_LOG_ANY_FAILURE_s, what);
            good = false;
        }
    };
    {
        TableLock lock(self, worker);
        if (!lock.locked()) {
            good = false;
            updateFilters = false;
        } else {
            step(PERSISTENCESyncState_evaluateDirtyProviders(self, worker), "evaluate dirty providers");
            step(PERSISTENCESyncState_sendAnnouncementsForDirtyProviderSources(self, worker),
                 "send announcements for dirty provider sources");
            step(PERSISTENCESyncState_purgeProviderSourceRecords(self, worker), "purge provider source records");
            step(PERSISTENCESyncState_updateRemoteProviderSignatures(self, nullptr, worker),
                 "update remote provider signatures");
            // Released by hand to learn whether it worked. If not, the filter update is left out,
            // because its callbacks are meant to run outside the table lock.
            if (!lock.unlock()) {
                good = false;
                updateFilters = false;
            }
        }
    }
    if (updateFilters) {
        step(PERSISTENCESyncState_updateServiceTopicFilters(self, nullptr, DDS_BOOLEAN_FALSE, worker),
             "update service topic filters");
    }
    if (!good) logFailure(&QEL_LOG_ANY_FAILURE_s, "on selection evaluation timer event (synchronization state)");
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Signing comes first because updateServiceTopicFilters stores the current signature as the
// applied one. With an outdated signature, the next periodic signing would differ and bring the
// same filter change again. The filters are updated even when signing fails, and a null provider
// covers all providers.
DDS_Boolean PERSISTENCESyncState_forceFilterChange(PERSISTENCESyncState *self, const DDS_GUID_t *provider,
                                                   REDAWorker *worker)
{
    bool good = true;
    if (!PERSISTENCESyncState_updateRemoteProviderSignatures(self, provider, worker)) {
        logFailure(&QEL_LOG_ANY_FAILURE_s, "update remote provider signatures");
        good = false;
    }
    if (!PERSISTENCESyncState_updateServiceTopicFilters(self, provider, DDS_BOOLEAN_TRUE, worker)) {
        logFailure(&QEL_LOG_ANY_FAILURE_s, "update service topic filters");
        good = false;
    }
    if (!good) logFailure(&QEL_LOG_ANY_FAILURE_s, "cannot force filter change for provider");
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

}  // extern "C"
