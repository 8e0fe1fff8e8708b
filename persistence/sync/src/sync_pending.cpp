// Stand-ins for the announcement handling, replaced when it is merged in.
#include "persistence/sync/sync_pending.h"

extern "C" {

// Weak definitions: a strong definition of the same name elsewhere in the link takes over without
// a duplicate-symbol error. The three bodies ignore their arguments and report success, so while
// they are the ones linked, a caller carries on as if the event had been handled although no state
// was touched.
__attribute__((weak)) DDS_Boolean PERSISTENCESyncState_onAliveDataAnnouncement(PERSISTENCESyncState *, const QEL_PersistenceService_Sync_Announcement *,
                                                                const DDS_InstanceHandle_t *, REDAExclusiveArea *,
                                                                REDAWorker *)
{
    return DDS_BOOLEAN_TRUE;
}
__attribute__((weak)) DDS_Boolean PERSISTENCESyncState_onSubscriptionMatched(PERSISTENCESyncState *, const DDS_GUID_t *, const DDS_GUID_t *,
                                                              const DDS_GUID_t *, DDS_Boolean, REDAWorker *)
{
    return DDS_BOOLEAN_TRUE;
}
__attribute__((weak)) DDS_Boolean PERSISTENCESyncState_onSubscriptionUnmatchedI(PERSISTENCESyncState *, const DDS_GUID_t *, const DDS_GUID_t *,
                                                                const DDS_GUID_t *, DDS_Boolean, DDS_Boolean, REDAWorker *)
{
    return DDS_BOOLEAN_TRUE;
}
}
