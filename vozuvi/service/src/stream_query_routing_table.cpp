// The routing processor's stream query routing table: pooled request and proxy records in three
// ordered lists.
#include "stream_query_routing_table.h"

#include <cstring>

#include "vozuvi/common/log.h"

namespace {

// Stores requests received on outputs in one skiplist and the proxies created for them on inputs
// in two skiplists that index the same proxy records under different keys. Each record is a buffer
// from one of two pools, and the lists hold only pointers to it. Adding a proxy first makes sure
// that its request is recorded, then enters the copy in both proxy lists or in neither. Removal
// takes a record out of its lists before its buffer goes back to the pool. No lock is taken here,
// so calls on one table have to be serialised by the caller.
#define TABLE_ERROR(tmpl, ...) VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, tmpl, ##__VA_ARGS__)

template <typename T>
int comparePointers(const T *a, const T *b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

int compareHandles(DDS_UnsignedLongLong a, DDS_UnsignedLongLong b)
{
    // Compares instead of subtracting: the handles are 64-bit and unsigned, so a difference such
    // as 0x100000000 - 0 cut down to a 32-bit int would be 0 and make two different handles look
    // equal.
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

extern "C" {

int VOZUVIStreamQueryRoutingTable_compareRequestRecord(const void *left, const void *right)
{
    const auto *a = static_cast<const VOZUVIStreamQueryRoutingTableRequestRecord *>(left);
    const auto *b = static_cast<const VOZUVIStreamQueryRoutingTableRequestRecord *>(right);
    // The service id takes no part in the key, so two requests with the same output and handle
    // count as one even if their service ids differ.
    int c = comparePointers(a->output, b->output);
    return c != 0 ? c : compareHandles(a->instanceHandle, b->instanceHandle);
}

int VOZUVIStreamQueryRoutingTable_compareProxyRecordByInputInfo(const void *left, const void *right)
{
    const auto *a = static_cast<const VOZUVIStreamQueryRoutingTableProxyRecord *>(left);
    const auto *b = static_cast<const VOZUVIStreamQueryRoutingTableProxyRecord *>(right);
    int c = comparePointers(a->input, b->input);
    // The GUID is compared as 16 raw bytes; the order has no meaning beyond being consistent,
    // which is all that the list needs.
    return c != 0 ? c : std::memcmp(a->requestGuid, b->requestGuid, sizeof(a->requestGuid));
}

int VOZUVIStreamQueryRoutingTable_compareProxyRecordByRequestMapInfo(const void *left, const void *right)
{
    const auto *a = static_cast<const VOZUVIStreamQueryRoutingTableProxyRecord *>(left);
    const auto *b = static_cast<const VOZUVIStreamQueryRoutingTableProxyRecord *>(right);
    int c = comparePointers(a->output, b->output);
    if (c == 0) {
        c = compareHandles(a->instanceHandle, b->instanceHandle);
    }
    // The input comes last so that all proxies of one output and handle lie next to each other;
    // VOZUVIStreamQueryRoutingTable_startIteratorForKey depends on that.
    return c != 0 ? c : comparePointers(a->input, b->input);
}

DDS_Boolean VOZUVIStreamQueryRoutingTable_initialize(VOZUVIStreamQueryRoutingTable *self)
{
    if (self == nullptr) {
        TABLE_ERROR(&QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    // Zeroed before anything is created, because the failure paths below call finalize, which
    // tells from null pointers what was never built.
    std::memset(self, 0, sizeof(*self));
    self->requestPool = REDAFastBufferPool_new(sizeof(VOZUVIStreamQueryRoutingTableRequestRecord), 8, nullptr, nullptr,
                                               nullptr, nullptr, nullptr);
    self->proxyPool = REDAFastBufferPool_new(sizeof(VOZUVIStreamQueryRoutingTableProxyRecord), 8, nullptr, nullptr,
                                             nullptr, nullptr, nullptr);
    // One description serves all three lists, so it has to outlive them.
    self->description = REDASkiplist_newDefaultAllocator(31, 6);
    if (self->requestPool == nullptr || self->proxyPool == nullptr || self->description == nullptr) {
        TABLE_ERROR(&QEL_LOG_CREATION_FAILURE_s, "stream query routing table pools");
        VOZUVIStreamQueryRoutingTable_finalize(self);
        return DDS_BOOLEAN_FALSE;
    }
    self->requests = REDASkiplist_new(self->description, VOZUVIStreamQueryRoutingTable_compareRequestRecord);
    self->proxiesByInputInfo = REDASkiplist_new(self->description, VOZUVIStreamQueryRoutingTable_compareProxyRecordByInputInfo);
    self->proxiesByRequestMapInfo =
            REDASkiplist_new(self->description, VOZUVIStreamQueryRoutingTable_compareProxyRecordByRequestMapInfo);
    if (self->requests == nullptr || self->proxiesByInputInfo == nullptr || self->proxiesByRequestMapInfo == nullptr) {
        TABLE_ERROR(&QEL_LOG_CREATION_FAILURE_s, "stream query routing table lists");
        VOZUVIStreamQueryRoutingTable_finalize(self);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

void VOZUVIStreamQueryRoutingTable_finalize(VOZUVIStreamQueryRoutingTable *self)
{
    if (self == nullptr) {
        return;
    }
    // The request-map list holds every proxy record once.
    if (self->proxiesByRequestMapInfo != nullptr) {
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(self->proxiesByRequestMapInfo); n != nullptr;
             n = REDASkiplistNode_getNext(n)) {
            // Only the record is recycled here; the node stays in the list until the list is
            // deleted, so the loop can still step on from it.
            REDAFastBufferPool_returnBuffer(self->proxyPool, REDASkiplistNode_getUserData(n));
        }
        REDASkiplist_delete(self->proxiesByRequestMapInfo);
    }
    if (self->proxiesByInputInfo != nullptr) {
        // The records of this list are the ones returned above, so only the list itself goes;
        // returning them again would put each buffer in the pool twice.
        REDASkiplist_delete(self->proxiesByInputInfo);
    }
    if (self->requests != nullptr) {
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(self->requests); n != nullptr; n = REDASkiplistNode_getNext(n)) {
            REDAFastBufferPool_returnBuffer(self->requestPool, REDASkiplistNode_getUserData(n));
        }
        REDASkiplist_delete(self->requests);
    }
    if (self->description != nullptr) {
        // Comes after the three lists, which were created from this description.
        REDASkiplist_deleteDefaultAllocator(self->description);
    }
    if (self->requestPool != nullptr) {
        REDAFastBufferPool_delete(self->requestPool);
    }
    if (self->proxyPool != nullptr) {
        REDAFastBufferPool_delete(self->proxyPool);
    }
    // Leaves null pointers behind, so a second finalize finds nothing to release.
    std::memset(self, 0, sizeof(*self));
}

VOZUVIStreamQueryRoutingTableRequestRecord *VOZUVIStreamQueryRoutingTable_lookUpRequestRecord(
        VOZUVIStreamQueryRoutingTable *self, QEL_RoutingServiceOutputImpl *output, DDS_UnsignedLongLong instanceHandle)
{
    // The zero is the service id, which the comparison ignores, so any value would find the same
    // record.
    VOZUVIStreamQueryRoutingTableRequestRecord key{0, instanceHandle, output};
    return static_cast<VOZUVIStreamQueryRoutingTableRequestRecord *>(REDASkiplist_find(self->requests, &key));
}

VOZUVIStreamQueryRoutingTableRequestRecord *VOZUVIStreamQueryRoutingTable_assertRequestRecord(
        VOZUVIStreamQueryRoutingTable *self, DDS_Long serviceId, DDS_UnsignedLongLong instanceHandle,
        QEL_RoutingServiceOutputImpl *output)
{
    VOZUVIStreamQueryRoutingTableRequestRecord *existing =
            VOZUVIStreamQueryRoutingTable_lookUpRequestRecord(self, output, instanceHandle);
    if (existing != nullptr) {
        // The stored record is returned unchanged: a different service id passed for a known
        // output and handle is not written to it.
        return existing;
    }
    auto *record = static_cast<VOZUVIStreamQueryRoutingTableRequestRecord *>(REDAFastBufferPool_getBuffer(self->requestPool));
    if (record == nullptr) {
        TABLE_ERROR(&QEL_LOG_GET_FAILURE_s, "request record from pool");
        return nullptr;
    }
    record->serviceId = serviceId;
    record->instanceHandle = instanceHandle;
    record->output = output;
    if (REDASkiplist_assertNodeEA(self->requests, nullptr, record) == nullptr) {
        TABLE_ERROR(&QEL_LOG_ADD_FAILURE_s, "record in list of requests");
        // The record is in no list at this point, so finalize would not find it; it has to go back
        // to the pool here.
        REDAFastBufferPool_returnBuffer(self->requestPool, record);
        return nullptr;
    }
    return record;
}

VOZUVIStreamQueryRoutingTableProxyRecord *VOZUVIStreamQueryRoutingTable_addProxyRecord(
        VOZUVIStreamQueryRoutingTable *self, const VOZUVIStreamQueryRoutingTableProxyRecord *values)
{
    if (self == nullptr || values == nullptr) {
        TABLE_ERROR(&QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "values");
        return nullptr;
    }
    // A request record asserted by this step stays in the table even if a later step fails; only
    // the proxy record is rolled back.
    if (VOZUVIStreamQueryRoutingTable_assertRequestRecord(self, values->serviceId, values->instanceHandle,
                                                          values->output) == nullptr) {
        return nullptr;
    }
    auto *record = static_cast<VOZUVIStreamQueryRoutingTableProxyRecord *>(REDAFastBufferPool_getBuffer(self->proxyPool));
    if (record == nullptr) {
        TABLE_ERROR(&QEL_LOG_GET_FAILURE_s, "proxy record from pool");
        return nullptr;
    }
    *record = *values;
    DDS_Boolean existed = DDS_BOOLEAN_FALSE;
    // An equal key counts as a failure too. Adding the same input and GUID twice returns null the
    // second time, and the fresh copy goes back to the pool while the first record stays in use.
    if (REDASkiplist_assertNodeEA(self->proxiesByInputInfo, &existed, record) == nullptr || existed) {
        TABLE_ERROR(&QEL_LOG_ADD_FAILURE_s, "record in list indexed by input information");
        REDAFastBufferPool_returnBuffer(self->proxyPool, record);
        return nullptr;
    }
    // A record can pass the first list and still be refused here: the same output, handle and
    // input with a new GUID is unique by input information but not by request map. So one request
    // has at most one proxy per input, and the entry just made in the first list must be undone
    // before the buffer is recycled.
    if (REDASkiplist_assertNodeEA(self->proxiesByRequestMapInfo, &existed, record) == nullptr || existed) {
        TABLE_ERROR(&QEL_LOG_ADD_FAILURE_s, "record in list indexed by request map information");
        REDASkiplist_removeNodeEA(self->proxiesByInputInfo, record);
        REDAFastBufferPool_returnBuffer(self->proxyPool, record);
        return nullptr;
    }
    return record;
}

VOZUVIStreamQueryRoutingTableProxyRecord *VOZUVIStreamQueryRoutingTable_lookUpProxyRecordbyRequestMap(
        VOZUVIStreamQueryRoutingTable *self, QEL_RoutingServiceOutputImpl *output, DDS_UnsignedLongLong instanceHandle,
        QEL_RoutingServiceInputImpl *input)
{
    // Only the three fields that the request-map comparison reads need values; the rest stay zero.
    VOZUVIStreamQueryRoutingTableProxyRecord key{};
    key.output = output;
    key.instanceHandle = instanceHandle;
    key.input = input;
    return static_cast<VOZUVIStreamQueryRoutingTableProxyRecord *>(REDASkiplist_find(self->proxiesByRequestMapInfo, &key));
}

VOZUVIStreamQueryRoutingTableProxyRecord *VOZUVIStreamQueryRoutingTable_lookUpProxyRecordByInputInfo(
        VOZUVIStreamQueryRoutingTable *self, QEL_RoutingServiceInputImpl *input, const DDS_Octet requestGuid[16])
{
    VOZUVIStreamQueryRoutingTableProxyRecord key{};
    key.input = input;
    std::memcpy(key.requestGuid, requestGuid, sizeof(key.requestGuid));
    return static_cast<VOZUVIStreamQueryRoutingTableProxyRecord *>(REDASkiplist_find(self->proxiesByInputInfo, &key));
}

REDASkiplistNode *VOZUVIStreamQueryRoutingTable_startIteratorForKey(VOZUVIStreamQueryRoutingTable *self,
                                                                   QEL_RoutingServiceOutputImpl *output,
                                                                   DDS_UnsignedLongLong instanceHandle)
{
    VOZUVIStreamQueryRoutingTableProxyRecord key{};
    key.output = output;
    key.instanceHandle = instanceHandle;
    key.input = nullptr; // the lowest input
    // With no real input below null, this finds the first proxy of the group, if there is one.
    REDASkiplistNode *node = REDASkiplist_findFirstNotLess(self->proxiesByRequestMapInfo, &key);
    if (node == nullptr) {
        return nullptr;
    }
    const auto *record = static_cast<const VOZUVIStreamQueryRoutingTableProxyRecord *>(REDASkiplistNode_getUserData(node));
    // The node found may belong to a later group. If the list holds handles 4 and 7 of an output
    // and 5 is asked for, the search stops at 7, and the mismatch turns that into null.
    return record->output == output && record->instanceHandle == instanceHandle ? node : nullptr;
}

void VOZUVIStreamQueryRoutingTable_removeProxyRecord(VOZUVIStreamQueryRoutingTable *self,
                                                     VOZUVIStreamQueryRoutingTableProxyRecord *record)
{
    if (self == nullptr || record == nullptr) {
        return;
    }
    // The record must leave both lists while its key fields are still intact, since the lists find
    // it by comparing them; recycled first, the buffer could be handed out again while still
    // listed.
    REDASkiplist_removeNodeEA(self->proxiesByInputInfo, record);
    REDASkiplist_removeNodeEA(self->proxiesByRequestMapInfo, record);
    REDAFastBufferPool_returnBuffer(self->proxyPool, record);
}

void VOZUVIStreamQueryRoutingTable_removeRequestRecord(VOZUVIStreamQueryRoutingTable *self,
                                                       VOZUVIStreamQueryRoutingTableRequestRecord *record)
{
    if (self == nullptr || record == nullptr) {
        return;
    }
    // Proxy records are not looked at here, so any left for this request would stay in both proxy
    // lists.
    REDASkiplist_removeNodeEA(self->requests, record);
    REDAFastBufferPool_returnBuffer(self->requestPool, record);
}

}  // extern "C"
