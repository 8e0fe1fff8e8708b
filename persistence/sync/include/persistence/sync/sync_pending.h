/*
 * Declares the operations that bring events from the service topic's readers into the
 * synchronisation state: an announcement received with its instance handle, and a local reader
 * gaining or losing a remote provider, named by physical and provider GUID. They have C linkage,
 * act on the same state object and take the calling thread's worker; as with the state's other
 * operations, true means success.
 */
#ifndef PERSISTENCE_SYNC_SYNC_PENDING_H
#define PERSISTENCE_SYNC_SYNC_PENDING_H
#include "ServiceSyncProtoType.h"
#include "persistence/sync/sync_state.h"
VESK_EXTERN_C_BEGIN
DDS_Boolean PERSISTENCESyncState_onAliveDataAnnouncement(PERSISTENCESyncState *self,
                                                         const QEL_PersistenceService_Sync_Announcement *announcement,
                                                         const DDS_InstanceHandle_t *handle, REDAExclusiveArea *readerEA,
                                                         REDAWorker *worker);
DDS_Boolean PERSISTENCESyncState_onSubscriptionMatched(PERSISTENCESyncState *self, const DDS_GUID_t *physical,
                                                       const DDS_GUID_t *remoteProvider, const DDS_GUID_t *reader,
                                                       DDS_Boolean isSource, REDAWorker *worker);
DDS_Boolean PERSISTENCESyncState_onSubscriptionUnmatchedI(PERSISTENCESyncState *self, const DDS_GUID_t *physical,
                                                          const DDS_GUID_t *remoteProvider, const DDS_GUID_t *reader,
                                                          DDS_Boolean isSource, DDS_Boolean rematch, REDAWorker *worker);
VESK_EXTERN_C_END
#endif
