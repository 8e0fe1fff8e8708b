// Announcements and remote-provider matching over the synchronisation state: received
// announcements and their disposal, the announcements of the local providers, and the matching
// and unmatching of remote writers with the local readers.
#include "persistence/sync/sync_announcement.h"

#include <cstring>
#include <vector>

#include "sync_internal.h"

using namespace persistence_sync;

namespace {

// Keeps the synchronisation tables in step with remote announcements and matched physical writers,
// and turns dirty local provider sources into outgoing announcements. A match stores the pair of
// remote provider and reader in table 6, and an announcement stores remote provider and source in
// table 2. Whichever comes second finds the other by a key scan and links the source to the
// reader's local provider. Not-alive announcements and unmatches take those links away again. The
// send pass walks the dirty lists, sends what differs from the last announcement and drops the
// handled nodes. Entry points call one another while already holding TableLock.
const DDS_SequenceNumber_t kUnknownSn = {PERSISTENCE_SYNC_SN_UNKNOWN_HIGH, PERSISTENCE_SYNC_SN_UNKNOWN_LOW};
// In the send pass, a source with this lastPublishedSn and no selected remote provider is disposed
// instead of announced.
const DDS_SequenceNumber_t kZeroSn = {0, 0};

std::string tableRecord(const char *table) { return std::string(table) + " record"; }

// Order counts: a path [A, B] differs from [B, A], so a rerouted source is announced again even
// when its distance stays the same.
bool pathEquals(const PERSISTENCESyncGuidSeq &a, const PERSISTENCESyncGuidSeq &b)
{
    if (a.length != b.length) return false;
    // The zero-length test comes first so that memcmp is not handed the buffers of empty paths,
    // which may be null.
    return a.length == 0 || std::memcmp(a.buffer, b.buffer, (size_t)a.length * sizeof(DDS_GUID_t)) == 0;
}

// Creates (R, S) in table 2 when absent (numbers 0, distance 0, empty path) and leaves the cursor
// on it.
PERSISTENCESyncRemoteProviderSourceRecord *assertRemoteProviderSource(REDACursor *c2,
                                                                      const PERSISTENCESyncRemoteProviderSourceKey *key)
{
    if (!REDACursor_gotoKeyEqual(c2, key)) {
        PERSISTENCESyncRemoteProviderSourceRecord fresh;
        // The zeroed record is what gives a new entry its sequence number 0, distance 0 and empty
        // path.
        std::memset(&fresh, 0, sizeof(fresh));
        DDS_Boolean existed = DDS_BOOLEAN_FALSE;
        if (!REDACursor_assertRecord(c2, key, nullptr, &fresh, &existed, nullptr)) {
            logFailure(&QEL_LOG_FAILED_TO_ADD_TEMPLATE, tableRecord(PERSISTENCE_SYNC_REMOTE_PROVIDER_SOURCE_TABLE));
            return nullptr;
        }
        // When the assert reports that the key was there after all, the zeroed record is not the
        // one stored, so the cursor is moved to the existing entry and its values are kept.
        if (existed && !REDACursor_gotoKeyEqual(c2, key)) {
            logFailure(&QEL_LOG_FAILED_TO_FIND_TEMPLATE,
                       tableRecord(PERSISTENCE_SYNC_REMOTE_PROVIDER_SOURCE_TABLE) + " after unique key violation");
            return nullptr;
        }
    }
    // The pointer leads into the table's own record: writes through it change the stored entry,
    // and it should not be used once c2 has moved elsewhere.
    return static_cast<PERSISTENCESyncRemoteProviderSourceRecord *>(REDACursor_getReadWriteArea(c2));
}

// Appends `guid` to the banned list; a full list drops its oldest entry with a warning.
bool addGuidBanned(PERSISTENCESyncState *self, PERSISTENCESyncGuidSeq *banned, const DDS_GUID_t &guid,
                   const DDS_GUID_t &remoteProvider, const DDS_GUID_t &reader)
{
    // Works on a copy, so the source of the later copyGuidSeq call does not overlap the list that
    // the call overwrites.
    std::vector<DDS_GUID_t> guids(banned->buffer, banned->buffer + banned->length);
    if ((DDS_Long)guids.size() >= PERSISTENCE_SYNC_MAX_BANNED_PHYSICAL_GUIDS) {
        PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s,
                            ("banned physical GUIDs of remote provider " + guidHex(remoteProvider) + " for reader " +
                             guidHex(reader) + " reached " + std::to_string(PERSISTENCE_SYNC_MAX_BANNED_PHYSICAL_GUIDS) +
                             ": the oldest is dropped")
                                .c_str());
        // Keeps the newest MAX - 1 entries to leave room for the one appended below. With exactly
        // MAX entries this erases one from the front, and the list ends at MAX again. The dropped
        // GUID is no longer recognised as banned if its writer shows up later.
        guids.erase(guids.begin(), guids.end() - (PERSISTENCE_SYNC_MAX_BANNED_PHYSICAL_GUIDS - 1));
    }
    guids.push_back(guid);
    if (!PERSISTENCESyncState_copyGuidSeq(self, banned, guids.data(), (DDS_Long)guids.size())) {
        logFailure(&QEL_LOG_FAILED_TO_ADD_TEMPLATE, "banned list sequence");
        logFailure(&QEL_LOG_FAILED_TO_ADD_TEMPLATE, "banned physical GUID");
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// The handle depends on nothing but the GUID. That lets onSubscriptionMatched register a source's
// own announcement and onSubscriptionUnmatchedI find it again later without storing the handle
// anywhere.
void PERSISTENCESyncState_handleFromGuid(DDS_InstanceHandle_t *handle, const DDS_GUID_t *guid)
{
    DDS_GUID_to_instance_handle(guid, handle);
}

// Handles both announcements received from a remote provider and the one that
// onSubscriptionMatched makes up for a matched original writer. It stores the announced state
// first, then ties the handle to (R, S), and links last, so the links are made against an
// up-to-date record. An early failure leaves the earlier steps in place.
DDS_Boolean PERSISTENCESyncState_onAliveDataAnnouncement(PERSISTENCESyncState *self,
                                                         const PERSISTENCESyncAnnouncementInfo *announcement,
                                                         const DDS_InstanceHandle_t *handle, REDAExclusiveArea *,
                                                         REDAWorker *worker)
{
    if (self == nullptr || announcement == nullptr || handle == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_s, "sync announcement");
        return DDS_BOOLEAN_FALSE;
    }
    // No return path below unlocks by hand; the lock is released when this object goes out of
    // scope.
    TableLock lock(self, worker);
    if (!lock.locked()) return DDS_BOOLEAN_FALSE;
    REDACursor *c2 = PERSISTENCESyncState_getCursor(self, 2, worker);
    REDACursor *c6 = PERSISTENCESyncState_getCursor(self, 6, worker);
    if (c2 == nullptr || c6 == nullptr) return DDS_BOOLEAN_FALSE;
    const DDS_GUID_t &r = announcement->provider;
    const DDS_GUID_t &s = announcement->source;
    // 1, 2
    const PERSISTENCESyncRemoteProviderSourceKey key = {r, s};
    PERSISTENCESyncRemoteProviderSourceRecord *record = assertRemoteProviderSource(c2, &key);
    if (record == nullptr) return DDS_BOOLEAN_FALSE;
    // An unknown number means the announcement says nothing about the position, so the stored one
    // stays. If {0, 7} is stored and the unknown value arrives, {0, 7} remains; a new record keeps
    // its 0. Distance and path are replaced in either case.
    if (!sameSn(announcement->lastPublishedSn, kUnknownSn)) record->lastPublishedSn = announcement->lastPublishedSn;
    record->distance = announcement->distance;
    if (!PERSISTENCESyncState_copyGuidSeq(self, &record->pathRemoteProviderGuids, announcement->path,
                                          announcement->pathLength)) {
        logFailure(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "GUID sequence");
        return DDS_BOOLEAN_FALSE;
    }
    // 3
    if (!PERSISTENCESyncState_assertHandleToRemoteProviderSourceKey(self, handle, &r, &s)) {
        logFailure(&QEL_LOG_FAILED_TO_ADD_TEMPLATE, "handle to remote provider source key");
        return DDS_BOOLEAN_FALSE;
    }
    // 4: every local reader matched with R gets (R, S) for its provider.
    std::vector<DDS_GUID_t> providers;
    // Pairing r with DDS_GUID_UNKNOWN positions the scan at the first reader entry of r. This
    // relies on the table being ordered by remote provider before reader, as does stopping at the
    // first key with another provider.
    const PERSISTENCESyncRemoteProviderReaderKey start = {r, DDS_GUID_UNKNOWN};
    for (bool on = REDACursor_gotoKeyLargerOrEqual(c6, &start); on; on = REDACursor_gotoNext(c6)) {
        const auto *k = static_cast<const PERSISTENCESyncRemoteProviderReaderKey *>(REDACursor_getKey(c6));
        if (!sameGuid(k->remoteProvider, r)) break;
        // The read-only area of a table 6 record holds the reader's local provider, put there by
        // onSubscriptionMatched. The GUIDs are collected before linking because the associate
        // calls work on the same state and may move c6. Two readers of one provider yield the same
        // GUID twice.
        providers.push_back(*static_cast<const DDS_GUID_t *>(REDACursor_getReadOnlyArea(c6)));
    }
    bool good = true;
    // One failed link does not stop the others; the failure shows up in the return value once the
    // loop is done.
    for (const DDS_GUID_t &p : providers) {
        if (!PERSISTENCESyncState_associateRemoteProviderSourceToProvider(self, &r, &s, &p, worker)) {
            logFailure(&QEL_LOG_ANY_FAILURE_s, "link remote provider, source, and provider");
            good = false;
        }
    }
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Reverses onAliveDataAnnouncement: looks the handle up to get (R, S), removes the links, then the
// table 2 record, then the handle entry. An unknown handle is an error here, which is why
// onSubscriptionUnmatchedI checks for the handle before calling.
DDS_Boolean PERSISTENCESyncState_onNotAliveDataAnnouncement(PERSISTENCESyncState *self,
                                                            const DDS_InstanceHandle_t *handle,
                                                            DDS_UnsignedLong instanceState, REDAWorker *worker)
{
    if (self == nullptr || handle == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_s, "sync announcement handle");
        return DDS_BOOLEAN_FALSE;
    }
    PERSISTENCESyncHandleToAnnouncementData entry;
    if (!PERSISTENCESyncState_findHandleToAnnouncement(self, handle, &entry)) {
        logFailure(&QEL_LOG_FAILED_TO_FIND_TEMPLATE, "announcement handle in handleToAnnouncementKeyList");
        return DDS_BOOLEAN_FALSE;
    }
    TableLock lock(self, worker);
    if (!lock.locked()) return DDS_BOOLEAN_FALSE;
    REDACursor *c2 = PERSISTENCESyncState_getCursor(self, 2, worker);
    if (c2 == nullptr) return DDS_BOOLEAN_FALSE;
    const PERSISTENCESyncRemoteProviderSourceKey key = {entry.remoteProvider, entry.source};
    bool good = true;
    // A missing record is not a failure; the handle entry is still removed below.
    if (REDACursor_gotoKeyEqual(c2, &key)) {
        auto *record = static_cast<PERSISTENCESyncRemoteProviderSourceRecord *>(REDACursor_getReadWriteArea(c2));
        // The record owns its path buffer, so the buffer is released before the record is removed;
        // afterwards nothing would point to it.
        PERSISTENCESyncState_releaseGuidSeq(self, &record->pathRemoteProviderGuids);
        // Only an explicit dispose gives FALSE. Any other state, such as the NO_WRITERS state
        // passed by onSubscriptionUnmatchedI, gives TRUE.
        const DDS_Boolean force =
            instanceState != DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        if (!PERSISTENCESyncState_removeAllRemoteProvideSourceProviderLinks(self, &entry.remoteProvider, &entry.source,
                                                                            nullptr, force, worker)) {
            logFailure(&QEL_LOG_FAILED_TO_REMOVE_TEMPLATE, "remote provider, source, and provider links");
            good = false;
        }
        // The cursor is positioned again because removing the links may have moved it, and
        // removeRecord acts on the record the cursor stands on.
        if (!REDACursor_gotoKeyEqual(c2, &key) || !REDACursor_removeRecord(c2)) {
            logFailure(&QEL_LOG_FAILED_TO_REMOVE_TEMPLATE, tableRecord(PERSISTENCE_SYNC_REMOTE_PROVIDER_SOURCE_TABLE));
            good = false;
        }
    }
    // The handle stands for nothing any more, whether its record was still there or not.
    if (!PERSISTENCESyncState_removeHandleToAnnouncement(self, handle)) good = false;
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Visits each provider's dirty list and decides per source whether to dispose, announce or stay
// silent. A node leaves the list only after its source has been dealt with, so when a send fails
// the function returns at once and that node, with those not yet reached, is still there for the
// next call.
DDS_Boolean PERSISTENCESyncState_sendAnnouncementsForDirtyProviderSources(PERSISTENCESyncState *self,
                                                                          REDAWorker *worker)
{
    if (self == nullptr) return DDS_BOOLEAN_FALSE;
    TableLock lock(self, worker);
    if (!lock.locked()) return DDS_BOOLEAN_FALSE;
    REDACursor *c0 = PERSISTENCESyncState_getCursor(self, 0, worker);
    REDACursor *c1 = PERSISTENCESyncState_getCursor(self, 1, worker);
    REDACursor *c2 = PERSISTENCESyncState_getCursor(self, 2, worker);
    if (c0 == nullptr || c1 == nullptr || c2 == nullptr) return DDS_BOOLEAN_FALSE;
    const PERSISTENCESyncGuidSeq emptyPath = PERSISTENCE_SYNC_GUID_SEQ_INITIALIZER;
    REDACursor_gotoTop(c0);
    while (REDACursor_gotoNext(c0)) {
        auto *provider = static_cast<PERSISTENCESyncProviderRecord *>(REDACursor_getReadWriteArea(c0));
        const DDS_GUID_t providerGuid = *static_cast<const DDS_GUID_t *>(REDACursor_getKey(c0));
        for (REDASkiplistNode *node = REDASkiplist_getFirstNode(provider->dirtyProviderSources); node != nullptr;) {
            // Fetched before the node can be deleted; reading the successor from a deleted node
            // would be invalid.
            REDASkiplistNode *next = REDASkiplistNode_getNext(node);
            const auto *dirty = static_cast<const PERSISTENCESyncDirtyProviderSourceData *>(REDASkiplistNode_getUserData(node));
            // A copy, because the dirty data belongs to the node, and the source is still passed
            // along while that node is being deleted.
            const DDS_GUID_t source = dirty->source;
            // 1
            if (!REDACursor_gotoWeakReference(c1, &dirty->providerSourceRef)) {
                if (!PERSISTENCESyncState_deleteNodeFromDirtyList(self, provider, node,
                                                                  PERSISTENCE_SYNC_DIRTY_PROVIDER_SOURCE_LIST, &source)) {
                    return DDS_BOOLEAN_FALSE;
                }
                node = next;
                continue;
            }
            auto *record = static_cast<PERSISTENCESyncProviderSourceRecord *>(REDACursor_getReadWriteArea(c1));
            const PERSISTENCESyncProviderSourceKey key = {providerGuid, source};
            // 2, 3: what the record is to say.
            const PERSISTENCESyncRemoteProviderSourceRecord *selected = nullptr;
            // Both tests are needed: a remote provider may never have been selected, or its table
            // 2 record may have gone since. In either case selected stays null and the source is
            // treated as held locally or not at all.
            if (!isUnknown(record->selectedRemoteProvider) &&
                REDACursor_gotoWeakReference(c2, &record->selectedRemoteProviderRef)) {
                selected = static_cast<const PERSISTENCESyncRemoteProviderSourceRecord *>(REDACursor_getReadWriteArea(c2));
            }
            // These defaults apply when the source has published samples but no remote provider is
            // selected: it is announced with infinite distance and an empty path.
            DDS_Long distance = PERSISTENCE_SYNC_DISTANCE_INFINITE;
            const PERSISTENCESyncGuidSeq *path = &emptyPath;
            if (selected != nullptr) {
                distance = selected->distance;
                // Points into the record under c2, so c2 must stay where it is until the path has
                // been sent and copied into lastAnnouncedPath.
                path = &selected->pathRemoteProviderGuids;
            } else if (sameSn(record->lastPublishedSn, kZeroSn)) {
                // Nothing held and nothing selected: the instance goes, once.
                if (!(record->announced && record->disposed)) {
                    // A missing callback counts as a successful send, so the flags are still
                    // updated.
                    if (self->callbacks.onSendDisposeAnnouncement != nullptr &&
                        !self->callbacks.onSendDisposeAnnouncement(self->callbacks.manager, &source, &key,
                                                                   provider->serviceTopic)) {
                        logFailure(&QEL_LOG_ANY_FAILURE_s, "send dispose announcement");
                        return DDS_BOOLEAN_FALSE;
                    }
                    record->announced = 1;
                    record->disposed = 1;
                }
                if (!PERSISTENCESyncState_deleteNodeFromDirtyList(self, provider, node,
                                                                  PERSISTENCE_SYNC_DIRTY_PROVIDER_SOURCE_LIST, &source)) {
                    return DDS_BOOLEAN_FALSE;
                }
                node = next;
                continue;
            }
            // 4
            const bool unchanged = record->announced && !record->disposed &&
                                   sameSn(record->lastAnnouncedSn, record->lastPublishedSn) &&
                                   record->lastAnnouncedDistance == distance && pathEquals(*path, record->lastAnnouncedPath);
            if (!unchanged) {
                if (self->callbacks.onSendAnnouncement != nullptr &&
                    !self->callbacks.onSendAnnouncement(self->callbacks.manager, &source, &key, distance, record, path,
                                                        provider->serviceTopic)) {
                    logFailure(&QEL_LOG_ANY_FAILURE_s, "send announcement");
                    return DDS_BOOLEAN_FALSE;
                }
                // 5
                record->announced = 1;
                record->disposed = 0;
                record->lastAnnouncedDistance = distance;
                record->lastAnnouncedSn = record->lastPublishedSn;
                if (!PERSISTENCESyncState_copyGuidSeq(self, &record->lastAnnouncedPath, path->buffer, path->length)) {
                    logFailure(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "GUID sequence");
                    return DDS_BOOLEAN_FALSE;
                }
            }
            // 6
            if (!PERSISTENCESyncState_deleteNodeFromDirtyList(self, provider, node,
                                                              PERSISTENCE_SYNC_DIRTY_PROVIDER_SOURCE_LIST, &source)) {
                return DDS_BOOLEAN_FALSE;
            }
            node = next;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// Links what the remote provider offers to the reader's local provider. Table 6 remembers, per
// remote provider and reader, which physical writer currently stands behind the virtual GUID and
// which ones it replaced. Calling it again with the current writer repeats the linking without
// adding a second pair.
DDS_Boolean PERSISTENCESyncState_onSubscriptionMatched(PERSISTENCESyncState *self, const DDS_GUID_t *physicalGuid,
                                                       const DDS_GUID_t *remoteProvider, const DDS_GUID_t *reader,
                                                       DDS_Boolean isSource, REDAWorker *worker)
{
    if (self == nullptr || physicalGuid == nullptr || remoteProvider == nullptr || reader == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_s, "subscription matched");
        return DDS_BOOLEAN_FALSE;
    }
    const DDS_GUID_t r = *remoteProvider;
    const DDS_GUID_t g = *physicalGuid;
    const DDS_GUID_t d = *reader;
    TableLock lock(self, worker);
    if (!lock.locked()) return DDS_BOOLEAN_FALSE;
    REDACursor *c2 = PERSISTENCESyncState_getCursor(self, 2, worker);
    REDACursor *c3 = PERSISTENCESyncState_getCursor(self, 3, worker);
    REDACursor *c6 = PERSISTENCESyncState_getCursor(self, 6, worker);
    if (c2 == nullptr || c3 == nullptr || c6 == nullptr) return DDS_BOOLEAN_FALSE;
    // 1
    if (!REDACursor_gotoKeyEqual(c3, &d)) {
        logFailure(&QEL_LOG_FAILED_TO_FIND_TEMPLATE, tableRecord(PERSISTENCE_SYNC_READER_TABLE) + " " + guidHex(d));
        return DDS_BOOLEAN_FALSE;
    }
    const DDS_GUID_t p = static_cast<const PERSISTENCESyncReaderRecord *>(REDACursor_getReadOnlyArea(c3))->provider;
    // 2
    const PERSISTENCESyncRemoteProviderReaderKey key6 = {r, d};
    if (!REDACursor_gotoKeyEqual(c6, &key6)) {
        PERSISTENCESyncRemoteProviderReaderRecord fresh;
        std::memset(&fresh, 0, sizeof(fresh));
        fresh.currentPhysicalGuid = g;
        // The provider goes in as the read-only area, where onAliveDataAnnouncement and
        // onSubscriptionUnmatchedI read it back. The banned list starts empty.
        if (!REDACursor_assertRecord(c6, &key6, &p, &fresh, nullptr, nullptr)) {
            logFailure(&QEL_LOG_FAILED_TO_ADD_TEMPLATE, tableRecord(PERSISTENCE_SYNC_REMOTE_PROVIDER_READER_TABLE));
            return DDS_BOOLEAN_FALSE;
        }
    } else {
        auto *record = static_cast<PERSISTENCESyncRemoteProviderReaderRecord *>(REDACursor_getReadWriteArea(c6));
        // A late match from a replaced writer is accepted but ignored. If writer A was replaced by
        // B, the list holds A and the current writer is B; without this check, a delayed match of
        // A would take the virtual GUID back from B.
        if (pathContains(record->bannedPhysicalGuids, g)) return DDS_BOOLEAN_TRUE;
        if (!sameGuid(record->currentPhysicalGuid, g)) {
            // A new physical writer took the virtual GUID over: the old one is banned, what R
            // offered through it is unlinked and linked again through the new one.
            PERSISTENCELog_local(kSubmodule, &QEL_LOG_ANY_s,
                                 ("remote provider " + guidHex(r) + " now written by physical writer " + guidHex(g) +
                                  ", " + guidHex(record->currentPhysicalGuid) + " banned for reader " + guidHex(d))
                                     .c_str());
            // Must come before currentPhysicalGuid is overwritten, because the GUID to ban is read
            // from that very field.
            if (!addGuidBanned(self, &record->bannedPhysicalGuids, record->currentPhysicalGuid, r, d)) {
                return DDS_BOOLEAN_FALSE;
            }
            // Set before the unmatch, which does nothing unless the GUID it is given equals the
            // current one. It also makes the nested match below find g as the current writer, so
            // the recursion goes one level deep.
            record->currentPhysicalGuid = g;
            // The TRUE for rematch keeps the table 6 record, and with it the banned list and the
            // new current writer; the links are still removed.
            if (!PERSISTENCESyncState_onSubscriptionUnmatchedI(self, &g, &r, &d, isSource, DDS_BOOLEAN_TRUE, worker)) {
                logFailure(&QEL_LOG_ANY_FAILURE_s, "unmatch remote provider");
                return DDS_BOOLEAN_FALSE;
            }
            if (!PERSISTENCESyncState_onSubscriptionMatched(self, &g, &r, &d, isSource, worker)) {
                logFailure(&QEL_LOG_ANY_FAILURE_s, "match remote provider");
                return DDS_BOOLEAN_FALSE;
            }
            return DDS_BOOLEAN_TRUE;
        }
    }
    // 3: a matched original writer is its own remote provider.
    if (isSource) {
        const PERSISTENCESyncRemoteProviderSourceKey self2 = {r, r};
        // Created ahead of the scan so that (r, r) is among the sources linked in the next step,
        // even if no announcement for it has arrived.
        if (assertRemoteProviderSource(c2, &self2) == nullptr) return DDS_BOOLEAN_FALSE;
    }
    // 4
    std::vector<DDS_GUID_t> sources;
    const PERSISTENCESyncRemoteProviderSourceKey start = {r, DDS_GUID_UNKNOWN};
    for (bool on = REDACursor_gotoKeyLargerOrEqual(c2, &start); on; on = REDACursor_gotoNext(c2)) {
        const auto *k = static_cast<const PERSISTENCESyncRemoteProviderSourceKey *>(REDACursor_getKey(c2));
        if (!sameGuid(k->remoteProvider, r)) break;
        // Collected first and linked afterwards, since the associate calls may move c2 in the
        // middle of the scan.
        sources.push_back(k->source);
    }
    bool good = true;
    for (const DDS_GUID_t &s : sources) {
        if (!PERSISTENCESyncState_associateRemoteProviderSourceToProvider(self, &r, &s, &p, worker)) {
            logFailure(&QEL_LOG_ANY_FAILURE_s, "link remote provider, source, and provider");
            good = false;
        }
    }
    // 5
    if (isSource) {
        // The original writer is announced as its own source at distance 0 with an empty path.
        // This also registers the handle that the unmatch looks for, and links (r, r) for the
        // other readers already matched with r.
        PERSISTENCESyncAnnouncementInfo announcement;
        std::memset(&announcement, 0, sizeof(announcement));
        announcement.source = r;
        announcement.provider = r;
        announcement.distance = 0;
        // The match says nothing about what was published, so the unknown number keeps a position
        // that is already stored.
        announcement.lastPublishedSn = kUnknownSn;
        DDS_InstanceHandle_t handle;
        PERSISTENCESyncState_handleFromGuid(&handle, &r);
        if (!PERSISTENCESyncState_onAliveDataAnnouncement(self, &announcement, &handle, nullptr, worker)) {
            logFailure(&QEL_LOG_FAILED_TO_ADD_TEMPLATE, "remote provider source");
            good = false;
        }
    }
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Removes what a match set up for one reader. With rematch set, the pair itself survives, because
// the caller is about to match it again through another physical writer.
DDS_Boolean PERSISTENCESyncState_onSubscriptionUnmatchedI(PERSISTENCESyncState *self, const DDS_GUID_t *physicalGuid,
                                                          const DDS_GUID_t *remoteProvider, const DDS_GUID_t *reader,
                                                          DDS_Boolean isSource, DDS_Boolean rematch, REDAWorker *worker)
{
    if (self == nullptr || physicalGuid == nullptr || remoteProvider == nullptr || reader == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_s, "subscription unmatched");
        return DDS_BOOLEAN_FALSE;
    }
    const DDS_GUID_t r = *remoteProvider;
    const DDS_GUID_t d = *reader;
    TableLock lock(self, worker);
    if (!lock.locked()) return DDS_BOOLEAN_FALSE;
    REDACursor *c6 = PERSISTENCESyncState_getCursor(self, 6, worker);
    if (c6 == nullptr) return DDS_BOOLEAN_FALSE;
    const PERSISTENCESyncRemoteProviderReaderKey key6 = {r, d};
    // A pair that is already gone counts as success, so a repeated unmatch has no effect.
    if (!REDACursor_gotoKeyEqual(c6, &key6)) return DDS_BOOLEAN_TRUE;
    const auto *record = static_cast<const PERSISTENCESyncRemoteProviderReaderRecord *>(REDACursor_getReadWriteArea(c6));
    // Ignores the departure of a writer that has been replaced. If B took over from A, the unmatch
    // of A arrives with a GUID that is no longer current, and the links made through B must stay.
    if (!sameGuid(record->currentPhysicalGuid, *physicalGuid)) return DDS_BOOLEAN_TRUE;
    // Copied now, because the nested calls below may move c6 away from this record.
    const DDS_GUID_t p = *static_cast<const DDS_GUID_t *>(REDACursor_getReadOnlyArea(c6));
    bool good = true;
    if (isSource) {
        DDS_InstanceHandle_t handle;
        PERSISTENCESyncState_handleFromGuid(&handle, &r);
        // Another reader's unmatch may have taken the source's own announcement already.
        if (PERSISTENCESyncState_findHandleToAnnouncement(self, &handle, nullptr) &&
            !PERSISTENCESyncState_onNotAliveDataAnnouncement(self, &handle, DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE,
                                                             worker)) {
            good = false;
        }
    }
    // Names the provider but no source, unlike the call in onNotAliveDataAnnouncement, which names
    // the source but no provider.
    if (!PERSISTENCESyncState_removeAllRemoteProvideSourceProviderLinks(self, &r, nullptr, &p, DDS_BOOLEAN_TRUE,
                                                                        worker)) {
        logFailure(&QEL_LOG_FAILED_TO_REMOVE_TEMPLATE, "remote provider, source, and provider links");
        good = false;
    }
    if (!rematch) {
        // Back to the pair before removing it, as the nested calls share the state's cursors.
        if (!REDACursor_gotoKeyEqual(c6, &key6)) return DDS_BOOLEAN_FALSE;
        auto *rw = static_cast<PERSISTENCESyncRemoteProviderReaderRecord *>(REDACursor_getReadWriteArea(c6));
        // The banned list belongs to the record and is released with it, so a later match of the
        // same pair starts with no banned writers.
        PERSISTENCESyncState_releaseGuidSeq(self, &rw->bannedPhysicalGuids);
        if (!REDACursor_removeRecord(c6)) {
            logFailure(&QEL_LOG_FAILED_TO_REMOVE_TEMPLATE, tableRecord(PERSISTENCE_SYNC_REMOTE_PROVIDER_READER_TABLE));
            good = false;
        }
    }
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

}  // extern "C"
