// The built-in routing processor's stream query routing table: which stream requests (topic
// queries) arrived on which output, and which stream requests the processor created on the
// route's inputs on their behalf, so that replies go back to the output that asked.
#pragma once

#include "vesk/core/collections.h"
#include "vozuvi/service/route_api.h"

extern "C" {

// One stream request received on an output, ordered by output, then instance handle.
typedef struct VOZUVIStreamQueryRoutingTableRequestRecord {
    DDS_Long serviceId;
    DDS_UnsignedLongLong instanceHandle; // of the service-request instance
    QEL_RoutingServiceOutputImpl *output;
} VOZUVIStreamQueryRoutingTableRequestRecord;

// One stream request the processor created on an input for a received request.
typedef struct VOZUVIStreamQueryRoutingTableProxyRecord {
    DDS_Long serviceId;
    DDS_UnsignedLongLong instanceHandle;
    DDS_Octet requestGuid[16];   // of the stream request created on the input
    QEL_RoutingServiceInputImpl *input;
    DDS_Octet instanceGuid[16];  // the request's instance identity
    DDS_Octet sampleGuid[16];    // identity taken from the received sample's info
    QEL_RoutingServiceOutputImpl *output; // where replies go
} VOZUVIStreamQueryRoutingTableProxyRecord;

typedef struct VOZUVIStreamQueryRoutingTable {
    REDAFastBufferPool *requestPool;
    REDAFastBufferPool *proxyPool;
    REDASkiplistDescription *description;
    REDASkiplist *requests;                // by output, instance handle
    REDASkiplist *proxiesByInputInfo;      // by input, created request GUID
    REDASkiplist *proxiesByRequestMapInfo; // by output, instance handle, input
} VOZUVIStreamQueryRoutingTable;

DDS_Boolean VOZUVIStreamQueryRoutingTable_initialize(VOZUVIStreamQueryRoutingTable *self);
// Releases every record and the lists (safe on a zeroed or half-initialised table).
void VOZUVIStreamQueryRoutingTable_finalize(VOZUVIStreamQueryRoutingTable *self);

int VOZUVIStreamQueryRoutingTable_compareRequestRecord(const void *left, const void *right);
int VOZUVIStreamQueryRoutingTable_compareProxyRecordByInputInfo(const void *left, const void *right);
int VOZUVIStreamQueryRoutingTable_compareProxyRecordByRequestMapInfo(const void *left, const void *right);

// Records a request received on an output (at most once); the record, or null.
VOZUVIStreamQueryRoutingTableRequestRecord *VOZUVIStreamQueryRoutingTable_assertRequestRecord(
        VOZUVIStreamQueryRoutingTable *self, DDS_Long serviceId, DDS_UnsignedLongLong instanceHandle,
        QEL_RoutingServiceOutputImpl *output);
// Adds a proxy record (a copy of `values`), asserting its request record first. Null on failure
// (nothing of it is left in the lists).
VOZUVIStreamQueryRoutingTableProxyRecord *VOZUVIStreamQueryRoutingTable_addProxyRecord(
        VOZUVIStreamQueryRoutingTable *self, const VOZUVIStreamQueryRoutingTableProxyRecord *values);
VOZUVIStreamQueryRoutingTableProxyRecord *VOZUVIStreamQueryRoutingTable_lookUpProxyRecordbyRequestMap(
        VOZUVIStreamQueryRoutingTable *self, QEL_RoutingServiceOutputImpl *output, DDS_UnsignedLongLong instanceHandle,
        QEL_RoutingServiceInputImpl *input);
// The proxy record of the request created on `input` with `requestGuid` (where its replies go).
VOZUVIStreamQueryRoutingTableProxyRecord *VOZUVIStreamQueryRoutingTable_lookUpProxyRecordByInputInfo(
        VOZUVIStreamQueryRoutingTable *self, QEL_RoutingServiceInputImpl *input, const DDS_Octet requestGuid[16]);
// First proxy node (by request map) of an output and instance handle; walk with
// REDASkiplistNode_getNext while the records keep that output and handle.
REDASkiplistNode *VOZUVIStreamQueryRoutingTable_startIteratorForKey(VOZUVIStreamQueryRoutingTable *self,
                                                                   QEL_RoutingServiceOutputImpl *output,
                                                                   DDS_UnsignedLongLong instanceHandle);
// Removes and recycles a proxy record.
void VOZUVIStreamQueryRoutingTable_removeProxyRecord(VOZUVIStreamQueryRoutingTable *self,
                                                     VOZUVIStreamQueryRoutingTableProxyRecord *record);
// Removes a request record (its proxy records must be gone).
void VOZUVIStreamQueryRoutingTable_removeRequestRecord(VOZUVIStreamQueryRoutingTable *self,
                                                       VOZUVIStreamQueryRoutingTableRequestRecord *record);
VOZUVIStreamQueryRoutingTableRequestRecord *VOZUVIStreamQueryRoutingTable_lookUpRequestRecord(
        VOZUVIStreamQueryRoutingTable *self, QEL_RoutingServiceOutputImpl *output, DDS_UnsignedLongLong instanceHandle);

}  // extern "C"
