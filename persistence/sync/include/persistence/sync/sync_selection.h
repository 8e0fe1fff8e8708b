/* Remote-provider selection and filter updates over the synchronisation state.
 *
 * Every selection period each local provider P chooses, for every source S queued in its dirty
 * source list, at most one remote provider to read S from: a higher announced number wins; with
 * a current selection a candidate must also be closer by the distance threshold T, or the
 * current one must have stalled since the previous evaluation. A candidate whose path holds P, or
 * whose number is below P's own, is never taken. The result is announced, empty provider-source
 * records are purged, and a signature of P's choices decides when P's service topic gets a filter
 * change: once the signature has been stable for the stable count of periods, or after the max
 * change count of periods with a pending change. */
#ifndef PERSISTENCE_SYNC_SYNC_SELECTION_H
#define PERSISTENCE_SYNC_SYNC_SELECTION_H

#include "persistence/sync/sync_state.h"

VESK_EXTERN_C_BEGIN

/* Chooses the remote providers of every dirty source of every provider and queues the
 * provider-source records for announcement. */
DDS_Boolean PERSISTENCESyncState_evaluateDirtyProviders(PERSISTENCESyncState *self, REDAWorker *worker);
/* Removes the provider-source records that hold nothing: no selection, last published number 0,
 * no remote provider offering the source, and no announcement pending. */
DDS_Boolean PERSISTENCESyncState_purgeProviderSourceRecords(PERSISTENCESyncState *self, REDAWorker *worker);
/* Recomputes the signature of the choices of provider `provider` (null: every provider): a new
 * signature clears the stable-period counter, the same one advances it. */
DDS_Boolean PERSISTENCESyncState_updateRemoteProviderSignatures(PERSISTENCESyncState *self, const DDS_GUID_t *provider,
                                                                REDAWorker *worker);
/* Hands provider `provider` (null: every provider) a filter change through the state's
 * filter-change callback when its choices changed and are stable or pending long enough, or
 * always with force. The callback runs outside "tableEA". */
DDS_Boolean PERSISTENCESyncState_updateServiceTopicFilters(PERSISTENCESyncState *self, const DDS_GUID_t *provider,
                                                           DDS_Boolean force, REDAWorker *worker);
/* Fills `list` with provider P's selected remote providers ({source, remote provider, P's last
 * published number}, in source order). False, logged, when a selected remote provider is not
 * matched with a reader of P. The caller finalises the list. */
DDS_Boolean PERSISTENCESyncState_getFilterChangeInfoForProvider(PERSISTENCESyncState *self, const DDS_GUID_t *provider,
                                                                PERSISTENCESyncFilterChangeInfoList *list,
                                                                REDAWorker *worker);

/* The periodic pass: evaluate, announce, purge and sign under "tableEA", then update the filters.
 * Every step runs even when an earlier one failed (false then, logged). */
DDS_Boolean PERSISTENCESyncState_onSelectionEvaluationTimer(PERSISTENCESyncState *self, REDAWorker *worker);
/* Applies provider P's current choices at once: its signature, then a forced filter change. */
DDS_Boolean PERSISTENCESyncState_forceFilterChange(PERSISTENCESyncState *self, const DDS_GUID_t *provider,
                                                   REDAWorker *worker);

VESK_EXTERN_C_END

#endif
