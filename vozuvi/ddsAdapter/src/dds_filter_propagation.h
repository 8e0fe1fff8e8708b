// Content-filter propagation inside the DDS adapter: the subscription filter tracker (one event
// thread "rRsFilterTr" per adapter that batches the indications of every propagating stream
// writer and runs the recomputations) and the filter composition it runs (a writer's filter is
// the union of its matched readers' filters; a reader installs the union of its route's writers'
// filters intersected with its own configured filter).
//
// The propagation marks of route ports ({enabled, serving DDS stream reader or writer}) are kept
// by the tracker, keyed by the port's configuration object; a route's inputs and outputs are
// walked in configuration order. Tracker events name a writer by a number that is never reused,
// so an event that runs after its writer was deleted (a delayed batch) finds nothing and is
// dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "dds_streams_internal.h"
#include "vesk/core/event.h"

// Indication kinds and the "none" kind of a fresh pending record.
#define VOZUVI_FILTER_TRACKER_MATCHED_SUBSCRIPTION 0
#define VOZUVI_FILTER_TRACKER_SUBSCRIPTION_CHANGE 1
#define VOZUVI_FILTER_TRACKER_PEER_FILTER_REQUEST 2
#define VOZUVI_FILTER_TRACKER_NONE 3

// Pending kind after an indication of kind `new` (row) arrives while `pending` (column) waits.
extern const DDS_Long VOZUVIFilterTrackerEventInfo_g_OVERRIDING_TABLE[3][3];

// The pending indications of one writer (guarded by the writer's connection's "RS_FILTER_EA").
struct VOZUVIFilterTrackerEventInfo {
    DDS_Long pendingKind = VOZUVI_FILTER_TRACKER_NONE;
    const VOZUVICfgFileAbstractRoute *settings = nullptr; // max_event_count, max_event_delay
    DDS_Long pendingCount = 0;
    std::vector<DDS_InstanceHandle_t> pendingSubscriptions; // matched-subscription handles
    std::vector<VOZUVIDdsStreamReader *> pendingPeers;       // readers that asked for their filter
};

// What the tracker keeps of one propagating DDS stream writer.
struct VOZUVIDdsWriterFilterState {
    VOZUVIDdsStreamWriter *writer = nullptr;
    std::uint64_t id = 0;
    std::atomic<bool> active{false}; // enabled and not being deleted
    std::atomic<DDS_Boolean> allPass{DDS_BOOLEAN_FALSE};
    VOZUVIFilterTrackerEventInfo eventInfo;
    DDS_DataWriterListener engineListener = DDS_DataWriterListener_INITIALIZER; // reinstalled at disable
};
using VOZUVIDdsWriterFilterStatePtr = std::shared_ptr<VOZUVIDdsWriterFilterState>;

// The propagation mark of a route input or output.
struct VOZUVIDdsPortPropagation {
    DDS_Long enabled = 0;
    void *stream = nullptr; // VOZUVIDdsStreamReader or VOZUVIDdsStreamWriter
};

struct VOZUVIDdsSubscriptionFilterTracker {
    VOZUVIDdsAdapter *adapter = nullptr;
    QELClock *clock = nullptr;
    // The thread: an active event generator running the events at their due time, in time
    // order; the stop hook signals `stopped` (the thread's worker is gone).
    QELEventActiveGenerator *generator = nullptr;
    QELEventGeneratorListener generatorListener{};
    std::atomic<bool> running{false};
    QELEventListener indicationListener{};
    QELEventListener synchronizationListener{};
    QELEventListener routePushListener{};
    // Leaf lock of the tables below (nothing else is taken while it is held).
    std::mutex mutex;
    std::map<std::uint64_t, VOZUVIDdsWriterFilterStatePtr> writersById;
    std::map<const VOZUVIDdsStreamWriter *, VOZUVIDdsWriterFilterStatePtr> writers;
    std::map<const VOZUVICfgFileStreamPort *, VOZUVIDdsPortPropagation> ports;
    std::uint64_t nextWriterId = 1;
    // Events that found their writer gone (deleted before a delayed batch ran).
    std::atomic<long> droppedEventCount{0};
    // Batches handled (events that found pending indications).
    std::atomic<long> handledBatchCount{0};
};

// ---- Tracker (dds_filter_tracker.cpp) ----

// The adapter's tracker, created with its thread at first use; null (logged) on failure.
VOZUVIDdsSubscriptionFilterTracker *VOZUVIDdsSubscriptionFilterTracker_assert(VOZUVIDdsAdapter *adapter);
// The tracker if it exists, else null.
VOZUVIDdsSubscriptionFilterTracker *VOZUVIDdsSubscriptionFilterTracker_get(VOZUVIDdsAdapter *adapter);
// Stops the thread and frees the tracker (with the adapter).
void VOZUVIDdsSubscriptionFilterTracker_delete(VOZUVIDdsAdapter *adapter);

DDS_Boolean VOZUVIDdsSubscriptionFilterTracker_processIndicationEvent(VOZUVIDdsSubscriptionFilterTracker *self, DDS_Long kind,
                                                                      const VOZUVIDdsWriterFilterStatePtr &writer,
                                                                      const DDS_InstanceHandle_t *subscription,
                                                                      VOZUVIDdsStreamReader *peer);
DDS_Boolean VOZUVIDdsSubscriptionFilterTracker_postMatchedSubscriptionEvent(VOZUVIDdsSubscriptionFilterTracker *self,
                                                                            const VOZUVIDdsWriterFilterStatePtr &writer,
                                                                            const DDS_InstanceHandle_t *subscription);
DDS_Boolean VOZUVIDdsSubscriptionFilterTracker_postSubscriptionChangeEvent(VOZUVIDdsSubscriptionFilterTracker *self,
                                                                           const VOZUVIDdsWriterFilterStatePtr &writer);
DDS_Boolean VOZUVIDdsSubscriptionFilterTracker_postPeerStreamReaderFilterRequestEvent(
    VOZUVIDdsSubscriptionFilterTracker *self, const VOZUVIDdsWriterFilterStatePtr &writer, VOZUVIDdsStreamReader *peer);

// The propagation state of a writer (null when it does not propagate).
VOZUVIDdsWriterFilterStatePtr VOZUVIDdsStreamWriter_getFilterState(VOZUVIDdsStreamWriter *writer);
// A copy of a port's propagation mark (zero when it has none).
VOZUVIDdsPortPropagation VOZUVIDdsConnection_getPortPropagation(VOZUVIDdsAdapter *adapter, const VOZUVICfgFileStreamPort *port);

// Writer life cycle hooks (dds_stream_writer.cpp):
// before the DataWriter is created: with a propagating route, registers the writer (not yet
// active) and adds the publication-matched callback to the listener and its status to the mask.
DDS_Boolean VOZUVIDdsStreamWriter_prepareFilterPropagation(VOZUVIDdsStreamWriter *writer, DDS_DataWriterListener *listener,
                                                           DDS_StatusMask *mask);
// after it is created: lists the writer in its topic's output stream information, marks its port
// and asks for a full recomputation (matches made before this point are picked up by it).
DDS_Boolean VOZUVIDdsStreamWriter_enableFilterPropagation(VOZUVIDdsStreamWriter *writer);
// a writer that failed its creation: forgets it.
void VOZUVIDdsStreamWriter_forgetFilterPropagation(VOZUVIDdsStreamWriter *writer);
// deletion: disables propagation (when the writer propagates) and withdraws the writer's filter
// from its route's inputs. False (environment error set where the deletion must stop) when the
// writer must be kept.
DDS_Boolean VOZUVIDdsStreamWriter_onDeleteFilterPropagation(VOZUVIDdsStreamWriter *writer, QEL_RoutingServiceEnvironment *env);

void VOZUVIDdsStreamWriter_onPublicationMatched(void *writer, DDS_DataWriter *dataWriter,
                                                const DDS_PublicationMatchedStatus *status);

DDS_Boolean VOZUVIDdsConnection_enableFilterPropagationForSR(VOZUVIDdsConnection *connection, VOZUVIDdsStreamReader *reader);
DDS_Boolean VOZUVIDdsConnection_disableFilterPropagationForSR(VOZUVIDdsConnection *connection, VOZUVIDdsStreamReader *reader);
// After a configuration update of a reader with a content-filtered topic: enables propagation
// when the route propagates (a new request when it was disabled for the update); otherwise
// disables it and installs what the configuration alone selects.
DDS_Boolean VOZUVIDdsStreamReader_updateFilterPropagation(VOZUVIDdsStreamReader *reader);
DDS_Boolean VOZUVIDdsConnection_disableFilterPropagationForSW(VOZUVIDdsConnection *connection, VOZUVIDdsStreamWriter *writer,
                                                              QEL_RoutingServiceEnvironment *env);

// Discovery hooks (dds_discovery.cpp, caller holds "RS_OUTPUT_EA"): whether a subscription sample
// brings a filter other than the stored one (or the first one), and the subscription-change
// indications for every propagating writer of the topic matched with that subscription.
bool VOZUVIDdsConnection_subscriptionFilterDiffers(VOZUVIDdsConnection *connection, const DDS_SampleInfo *info,
                                                   const DDS_SubscriptionBuiltinTopicData *data);
void VOZUVIDdsConnection_postSubscriptionFilterChange(VOZUVIDdsConnection *connection, const DDS_SampleInfo *info,
                                                      const DDS_SubscriptionBuiltinTopicData *data);

// ---- Composition (dds_filter_composition.cpp) ----

DDS_Boolean VOZUVIDdsStreamWriter_matchesContentFilter(VOZUVIFilterBuilder *builder, const char *filterClassName,
                                                       const char *filterExpression);
DDS_Boolean VOZUVIDdsStreamWriter_subscriptionDataMatchesFilterInfo(const DDS_SubscriptionBuiltinTopicData *data,
                                                                    const DDS_ContentFilterProperty_t *property);
// Unites the filters of newly matched subscriptions; *changed tells whether the builder changed.
DDS_Boolean VOZUVIDdsStreamWriter_onNewFiltersAvailable(VOZUVIDdsWriterFilterState *writer,
                                                        const std::vector<DDS_InstanceHandle_t> &subscriptions,
                                                        DDS_Boolean *changed);
DDS_Boolean VOZUVIDdsStreamWriter_onFilterChange(VOZUVIDdsWriterFilterState *writer);
DDS_Boolean VOZUVIDdsStreamWriter_provideFilterToSinglePeerInput(VOZUVIDdsStreamWriter *writer, VOZUVIDdsStreamReader *reader);
DDS_Boolean VOZUVIDdsStreamWriter_provideFilterToPeerInputs(VOZUVIDdsStreamWriter *writer);
// The same for a route whose writer is being withdrawn (tracker thread).
DDS_Boolean VOZUVIDdsConnection_provideFilterToRouteInputs(VOZUVIDdsAdapter *adapter, const VOZUVICfgFileAbstractRoute *route);
DDS_Boolean VOZUVIDdsStreamReader_appendCompositeFilter(VOZUVIDdsStreamReader *reader, const VOZUVIFilterDescriptor *descriptor);
DDS_Boolean VOZUVIDdsStreamReader_propagateFilter(VOZUVIDdsStreamReader *reader);
