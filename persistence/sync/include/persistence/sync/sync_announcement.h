/* Announcements and remote-provider matching over the synchronisation state.
 *
 * Inbound: an announcement of remote provider R about source S records R's progress (table 2)
 * and links (R, S) to every local provider whose reader is matched with R (tables 4 and 5); its
 * disposal removes both. Outbound: the dirty provider-source records of every local provider are
 * announced through the state's send callbacks, unless nothing changed since their last
 * announcement. Matching: a remote writer matched with a local reader (table 6) links what it
 * offers to the reader's provider; a writer that is not a persistence service is its own remote
 * provider of itself. A second physical writer with a matched virtual GUID replaces the first,
 * which stays banned for that reader (at most PERSISTENCE_SYNC_MAX_BANNED_PHYSICAL_GUIDS, the
 * oldest dropped with a warning). */
#ifndef PERSISTENCE_SYNC_SYNC_ANNOUNCEMENT_H
#define PERSISTENCE_SYNC_SYNC_ANNOUNCEMENT_H

#include "persistence/sync/sync_state.h"

VESK_EXTERN_C_BEGIN

/* Most banned physical GUIDs kept per (remote provider, reader): a flapping peer cannot grow the
 * list without bound. */
#define PERSISTENCE_SYNC_MAX_BANNED_PHYSICAL_GUIDS 1024
/* The announced number that leaves the stored one as it is. */
#define PERSISTENCE_SYNC_SN_UNKNOWN_HIGH (-1)
#define PERSISTENCE_SYNC_SN_UNKNOWN_LOW 0u
/* Distance of a provider that has nothing selected. */
#define PERSISTENCE_SYNC_DISTANCE_INFINITE 2147483647

/* What an announcement says, apart from its wire form. path holds pathLength GUIDs (may be null
 * when 0). */
typedef struct PERSISTENCESyncAnnouncementInfo {
    DDS_GUID_t source;
    DDS_GUID_t provider;
    DDS_Long distance;
    DDS_SequenceNumber_t lastPublishedSn;
    const DDS_GUID_t *path;
    DDS_Long pathLength;
} PERSISTENCESyncAnnouncementInfo;

/* A GUID as the instance handle that stands for it (the announcements of matched sources). */
void PERSISTENCESyncState_handleFromGuid(DDS_InstanceHandle_t *handle, const DDS_GUID_t *guid);

/* Alive announcement of remote provider R (announcement->provider) about source S: creates or
 * updates (R, S) (the number is kept when announced as (-1, 0)), records the instance handle and
 * links (R, S) to the provider of every reader matched with R. readerEA is the exclusive area of
 * the reader that received it (may be null; the table lock guards the records). */
DDS_Boolean PERSISTENCESyncState_onAliveDataAnnouncement(PERSISTENCESyncState *self,
                                                         const PERSISTENCESyncAnnouncementInfo *announcement,
                                                         const DDS_InstanceHandle_t *handle,
                                                         REDAExclusiveArea *readerEA, REDAWorker *worker);
/* The announcement instance of `handle` is not alive any more: its (R, S) record and links go;
 * selections of R for S are cleared (with forced filter changes unless instanceState is
 * not-alive-disposed). False, with nothing changed, for a handle never seen. */
DDS_Boolean PERSISTENCESyncState_onNotAliveDataAnnouncement(PERSISTENCESyncState *self,
                                                            const DDS_InstanceHandle_t *handle,
                                                            DDS_UnsignedLong instanceState, REDAWorker *worker);

/* Announces the dirty provider-source records of every provider: a change of number, distance,
 * path or disposal is sent, an unchanged record is not; a record with number 0 and nothing
 * selected is disposed once. A node whose send failed stays queued and the pass ends (false). */
DDS_Boolean PERSISTENCESyncState_sendAnnouncementsForDirtyProviderSources(PERSISTENCESyncState *self,
                                                                          REDAWorker *worker);

/* Remote writer R (physical GUID physicalGuid) matched with local reader D; isSource when it is
 * not a persistence service's writer. */
DDS_Boolean PERSISTENCESyncState_onSubscriptionMatched(PERSISTENCESyncState *self, const DDS_GUID_t *physicalGuid,
                                                       const DDS_GUID_t *remoteProvider, const DDS_GUID_t *reader,
                                                       DDS_Boolean isSource, REDAWorker *worker);
/* Remote writer R unmatched from D: when physicalGuid is R's current one, R's links for D's
 * provider go (forced filter change); without rematch the (R, D) record and its banned list go. */
DDS_Boolean PERSISTENCESyncState_onSubscriptionUnmatchedI(PERSISTENCESyncState *self, const DDS_GUID_t *physicalGuid,
                                                          const DDS_GUID_t *remoteProvider, const DDS_GUID_t *reader,
                                                          DDS_Boolean isSource, DDS_Boolean rematch,
                                                          REDAWorker *worker);

VESK_EXTERN_C_END

#endif
