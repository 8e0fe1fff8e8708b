// The type plug-in record, its default participant and endpoint data, and the interpreted entries.
#include "vesk/types/typeplugin.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "program.h"

using namespace vesk::types;

// Keeps the data a type plug-in holds for a participant and for an endpoint, and fills a plug-in
// record whose entries run a type through interpreted CDR programs. Attaching a participant
// obtains the programs for its type code from a global list; endpoints attached to it then borrow
// that pointer. The serialize, size and key entries check the endpoint first and pass its programs
// to the interpreter. Samples, key holders and buffers are reused through pools in the endpoint,
// guarded by one mutex. Delete endpoints before their participant, because deleting the
// participant gives the programs back.
struct PRESTypePluginDefaultEndpointData {
    PRESTypePluginDefaultParticipantData *participant = nullptr;
    // Borrowed, not owned: deleting the endpoint does not release them. Null for a type without
    // type code, in which case create_sample and destroy_sample must be set.
    const QELXCdrInterpreterPrograms *programs = nullptr;
    const DDS_TypeCode *type_code = nullptr;
    PRESTypePluginEndpointInfo info{};
    // Optional factories. When one is null, samples are built and torn down by the interpreter
    // instead. Create and destroy must be supplied as a pair, since each side is chosen by looking
    // at its own pointer only.
    PRESTypePluginDefaultEndpointDataCreateSampleFunction create_sample = nullptr;
    PRESTypePluginDefaultEndpointDataDestroySampleFunction destroy_sample = nullptr;
    // Optional as well; without them key holders are made and deleted exactly like samples.
    PRESTypePluginDefaultEndpointDataCreateSampleFunction create_key = nullptr;
    PRESTypePluginDefaultEndpointDataDestroySampleFunction destroy_key = nullptr;
    // Guards the three pools. The sizes and flags below are written without it, so they have to be
    // set before the endpoint is used by several threads.
    std::mutex lock;
    // Idle samples only. One handed out by getSample is not tracked here, so the endpoint's
    // deletion does not free it unless it was returned.
    std::vector<void *> sample_pool;
    std::vector<void *> key_pool;
    std::vector<char *> buffer_pool;
    DDS_UnsignedLong max_key_size = 0;
    // Smallest size getBuffer allocates, and the largest request the pool can serve. 0 turns
    // pooling off, so a returned buffer is freed at once.
    DDS_UnsignedLong buffer_size = 0;
    // Set once a key hash size has been recorded; it lets the getter tell "never set" from a
    // recorded size of 0.
    bool key_hash_stream = false;
    bool writer_pool = false;
    DDS_UnsignedLong writer_pool_max = 0;  // as asked for; buffer_size is what the pool uses
};

namespace {

using EP = PRESTypePluginDefaultEndpointData;

// A null handle stays null through the cast, so callers may convert first and test afterwards.
EP *ep_of(PRESTypePluginEndpointData ep) { return static_cast<EP *>(ep); }

// Gate for the entries that need the interpreter. It logs under the caller's label when the
// endpoint is null or has no programs, and the caller then returns its own failure value, such as
// false, 0 or null.
bool check(PRESTypePluginEndpointData ep, const char *what)
{
    if (!ep || !ep_of(ep)->programs) {
        VESK_TYPES_FAIL("%s: endpoint data without programs", what);
        return false;
    }
    return true;
}

// Samples come from the type's programs, or from the record's own functions for a type known only
// by name (no type code: its samples are never interpreted here).
bool check_samples(PRESTypePluginEndpointData ep, const char *what)
{
    // An endpoint with factories but no programs can still hand out samples; everything else falls
    // through to the stricter check, which also logs.
    if (ep && !ep_of(ep)->programs && ep_of(ep)->create_sample) return true;
    return check(ep, what);
}

// Makes one sample or key holder outside the pools. The choice runs from the key factory (keys
// only) to the sample factory to the interpreter, so a key request on an endpoint with only
// create_sample gets an object from create_sample.
void *new_sample(EP *e, bool key)
{
    PRESTypePluginDefaultEndpointDataCreateSampleFunction fn = key && e->create_key ? e->create_key : e->create_sample;
    if (fn) return fn();
    DDS_UnsignedLong n = QELXCdrInterpreter_get_sample_size(e->programs);
    // The memory is zeroed before the interpreter initializes it, and a reported size of 0 still
    // allocates 1 byte, so a null result means out of memory and not an empty type.
    void *s = calloc(1, n ? n : 1);
    if (s && !QELXCdrInterpreter_initialize_sample(e->programs, s, DDS_BOOLEAN_FALSE)) {
        // Initialization may have stopped part way, so what it did set up is finalized before the
        // block itself is freed.
        QELXCdrInterpreter_finalize_sample(e->programs, s);
        free(s);
        return nullptr;
    }
    return s;
}

// Mirror of new_sample: the key flag must match the one the object was made with, otherwise a key
// holder from create_key could go to the wrong destroy function.
void delete_sample(EP *e, void *s, bool key)
{
    if (!s) return;
    PRESTypePluginDefaultEndpointDataDestroySampleFunction fn = key && e->destroy_key ? e->destroy_key : e->destroy_sample;
    // A supplied destroy function takes over completely: neither the interpreter's finalize nor
    // free runs after it.
    if (fn) {
        fn(s);
        return;
    }
    QELXCdrInterpreter_finalize_sample(e->programs, s);
    free(s);
}

// Succeeds without touching the stream when no header is asked for; the caller's stream must then
// already stand at the payload.
bool read_header_if(QELCdrStream *stream, DDS_Boolean deserialize_encapsulation)
{
    return !deserialize_encapsulation || QELCdrStream_deserializeEncapsulation(stream);
}

} // namespace

extern "C" {

PRESTypePluginParticipantData PRESTypePluginDefaultParticipantData_new(const PRESTypePluginParticipantInfo *info,
                                                                       const DDS_TypeCode *tc)
{
    // Zeroed allocation, so info and programs hold zero values when the caller passes no info or
    // no type code.
    auto *pd = static_cast<PRESTypePluginDefaultParticipantData *>(calloc(1, sizeof(PRESTypePluginDefaultParticipantData)));
    if (!pd) {
        VESK_TYPES_FAIL("out of memory");
        return nullptr;
    }
    if (info) pd->info = *info;
    // Only the pointer is kept, so the type code has to outlive this participant data.
    pd->type_code = tc;
    // No type code is not a failure: the participant is created without programs, and its
    // endpoints then need their own sample factories.
    if (tc) {
        pd->programs = DDS_TypeCodeFactory_assert_programs_in_global_list(DDS_TypeCodeFactory_get_instance(), tc,
                                                                          QEL_XCDR_PROGRAM_MASK_ALL);
        if (!pd->programs) {
            free(pd);
            return nullptr;
        }
    }
    return pd;
}

void PRESTypePluginDefaultParticipantData_delete(PRESTypePluginParticipantData participant_data)
{
    auto *pd = static_cast<PRESTypePluginDefaultParticipantData *>(participant_data);
    if (!pd) return;
    // Balances the assert made in PRESTypePluginDefaultParticipantData_new; it is skipped for a
    // participant that never obtained programs.
    if (pd->programs) DDS_TypeCodeFactory_remove_programs_from_global_list(DDS_TypeCodeFactory_get_instance(), pd->programs);
    free(pd);
}

// Builds endpoint data on top of a participant's programs. The four functions may all be null when
// programs exist; without programs the sample create and destroy functions are both required,
// while the key pair stays optional. No pool is filled here, so the first getSample or getKey
// creates its object.
PRESTypePluginEndpointData PRESTypePluginDefaultEndpointData_new(PRESTypePluginParticipantData participant_data,
                                                                 const PRESTypePluginEndpointInfo *info,
                                                                 PRESTypePluginDefaultEndpointDataCreateSampleFunction cs,
                                                                 PRESTypePluginDefaultEndpointDataDestroySampleFunction ds,
                                                                 PRESTypePluginDefaultEndpointDataCreateSampleFunction ck,
                                                                 PRESTypePluginDefaultEndpointDataDestroySampleFunction dk)
{
    auto *pd = static_cast<PRESTypePluginDefaultParticipantData *>(participant_data);
    // Without programs (a type without type code) the record makes and deletes its own samples.
    if (!pd || (!pd->programs && (!cs || !ds))) {
        VESK_TYPES_FAIL("participant data without programs");
        return nullptr;
    }
    EP *e = new (std::nothrow) EP();
    if (!e) return nullptr;
    e->participant = pd;
    e->programs = pd->programs;
    e->type_code = QELXCdrInterpreterPrograms_get_typecode(pd->programs);
    if (info) e->info = *info;
    e->create_sample = cs;
    e->destroy_sample = ds;
    e->create_key = ck;
    e->destroy_key = dk;
    return e;
}

// Endpoint data without a participant, for a caller that holds programs directly. It has no
// factories, so samples and keys come from the interpreter, and the programs must stay valid until
// the endpoint is deleted.
PRESTypePluginEndpointData PRESTypePluginDefaultEndpointData_newStandalone(const QELXCdrInterpreterPrograms *programs)
{
    if (!programs) return nullptr;
    EP *e = new (std::nothrow) EP();
    if (!e) return nullptr;
    e->programs = programs;
    e->type_code = QELXCdrInterpreterPrograms_get_typecode(programs);
    return e;
}

// Empties the pools before deleting the record, since delete_sample still reads its programs and
// factories. The lock is not taken: no other thread may be using the endpoint by now.
void PRESTypePluginDefaultEndpointData_delete(PRESTypePluginEndpointData ep)
{
    EP *e = ep_of(ep);
    if (!e) return;
    for (void *s : e->sample_pool) delete_sample(e, s, false);
    for (void *k : e->key_pool) delete_sample(e, k, true);
    for (char *b : e->buffer_pool) free(b);
    delete e;
}

const QELXCdrInterpreterPrograms *PRESTypePluginDefaultEndpointData_getPrograms(PRESTypePluginEndpointData ep)
{
    return ep ? ep_of(ep)->programs : nullptr;
}

// Makes a fresh sample and bypasses the pool. The caller owns it and ends it with deleteSample, or
// may hand it to returnSample to have it pooled.
DDS_Boolean PRESTypePluginDefaultEndpointData_createSample(PRESTypePluginEndpointData ep, void **sample)
{
    if (!sample || !check_samples(ep, "createSample")) return DDS_BOOLEAN_FALSE;
    *sample = new_sample(ep_of(ep), false);
    return *sample != nullptr;
}

void PRESTypePluginDefaultEndpointData_deleteSample(PRESTypePluginEndpointData ep, void *sample)
{
    if (ep) delete_sample(ep_of(ep), sample, false);
}

// Takes the most recently returned sample, or makes a new one when the pool is empty. Null means a
// failed check or a failed creation. The handle is only ever cleared, as returnSample ignores it.
void *PRESTypePluginDefaultEndpointData_getSample(PRESTypePluginEndpointData ep, void **handle)
{
    if (!check_samples(ep, "getSample")) return nullptr;
    EP *e = ep_of(ep);
    if (handle) *handle = nullptr;
    {
        // The lock covers just the pool access; it is released before new_sample runs, so a
        // factory never executes while the mutex is held.
        std::lock_guard<std::mutex> g(e->lock);
        if (!e->sample_pool.empty()) {
            void *s = e->sample_pool.back();
            e->sample_pool.pop_back();
            return s;
        }
    }
    return new_sample(e, false);
}

void PRESTypePluginDefaultEndpointData_returnSample(PRESTypePluginEndpointData ep, void *sample, void *)
{
    EP *e = ep_of(ep);
    if (!e || !sample) return;
    // pooled samples come back with every optional member absent
    QELXCdrInterpreter_finalize_optional_members(e->programs, sample);
    // The sample is cleaned before the lock is taken, which keeps the critical section down to the
    // push. The pool has no upper limit.
    std::lock_guard<std::mutex> g(e->lock);
    e->sample_pool.push_back(sample);
}

// Works like getSample on the separate key pool. A pooled holder still has the contents of its
// last use, because returnKey does not reset it.
void *PRESTypePluginDefaultEndpointData_getKey(PRESTypePluginEndpointData ep, void **handle)
{
    if (!check_samples(ep, "getKey")) return nullptr;
    EP *e = ep_of(ep);
    if (handle) *handle = nullptr;
    {
        std::lock_guard<std::mutex> g(e->lock);
        if (!e->key_pool.empty()) {
            void *k = e->key_pool.back();
            e->key_pool.pop_back();
            return k;
        }
    }
    return new_sample(e, true);
}

// Pools the holder as it is, optional members included; a user that needs them absent must
// finalize them after getKey, as the sample-to-key-hash entry does.
void PRESTypePluginDefaultEndpointData_returnKey(PRESTypePluginEndpointData ep, void *key, void *)
{
    EP *e = ep_of(ep);
    if (!e || !key) return;
    std::lock_guard<std::mutex> g(e->lock);
    e->key_pool.push_back(key);
}

// Returns a buffer of at least the requested size. With buffer_size 1000, a request for 200 takes
// a pooled buffer or allocates 1000 bytes, while a request for 1500 skips the pool and allocates
// 1500. With buffer_size 0, a request for 200 allocates exactly 200.
char *PRESTypePluginDefaultEndpointData_getBuffer(PRESTypePluginEndpointData ep, DDS_UnsignedLong size)
{
    EP *e = ep_of(ep);
    if (!e) return nullptr;
    {
        std::lock_guard<std::mutex> g(e->lock);
        if (size <= e->buffer_size && !e->buffer_pool.empty()) {
            char *b = e->buffer_pool.back();
            e->buffer_pool.pop_back();
            return b;
        }
    }
    // Small requests are rounded up to the pool's size, so the buffer can serve a later request of
    // up to buffer_size once it has been returned.
    DDS_UnsignedLong n = size > e->buffer_size ? size : e->buffer_size;
    char *b = static_cast<char *>(malloc(n ? n : 1));
    if (!b) VESK_TYPES_FAIL("out of memory for a buffer of %u bytes", n);
    return b;
}

void PRESTypePluginDefaultEndpointData_returnBuffer(PRESTypePluginEndpointData ep, char *buffer)
{
    EP *e = ep_of(ep);
    if (!e || !buffer) return;
    // only buffers of the pool's size are kept (bigger ones were made for one sample)
    std::lock_guard<std::mutex> g(e->lock);
    // At most 16 idle buffers are held; a further one is freed, as is every buffer when the pool
    // size is 0.
    if (e->buffer_size && e->buffer_pool.size() < 16) e->buffer_pool.push_back(buffer);
    else free(buffer);
}

// Creates no stream object: it records the largest key size and marks it as set, for
// getKeyHashStream to report. The endpoint info is ignored.
DDS_Boolean PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(PRESTypePluginEndpointData ep,
                                                                       const PRESTypePluginEndpointInfo *, DDS_UnsignedLong max)
{
    if (!ep) return DDS_BOOLEAN_FALSE;
    ep_of(ep)->max_key_size = max;
    ep_of(ep)->key_hash_stream = true;
    return DDS_BOOLEAN_TRUE;
}

// Allocates nothing yet; it only fixes the size that getBuffer and returnBuffer work with. A
// maximum of 1000 gives buffer_size 1000, while one at or above the unbounded limit gives 0. Call
// it before buffers are in circulation, since pooled buffers carry no size of their own.
DDS_Boolean PRESTypePluginDefaultEndpointData_createWriterPool(PRESTypePluginEndpointData ep,
                                                               const PRESTypePluginEndpointInfo *, DDS_UnsignedLong max)
{
    if (!ep) return DDS_BOOLEAN_FALSE;
    // an unbounded type (or a maximum of 0) gets no fixed-size buffers: each sample is sized on
    // its own
    ep_of(ep)->buffer_size = max >= QEL_CDR_MAX_SERIALIZED_SIZE_UNBOUNDED ? 0 : max;
    ep_of(ep)->writer_pool = true;
    // Keeps the maximum as requested, so getWriterPool reports the unbounded value even though
    // buffer_size became 0.
    ep_of(ep)->writer_pool_max = max;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean PRESTypePluginDefaultEndpointData_getKeyHashStream(PRESTypePluginEndpointData ep, DDS_UnsignedLong *max_key_size)
{
    if (!ep || !ep_of(ep)->key_hash_stream) return DDS_BOOLEAN_FALSE;
    if (max_key_size) *max_key_size = ep_of(ep)->max_key_size;
    return DDS_BOOLEAN_TRUE;
}

// Returns false until createWriterPool has run, and leaves the output untouched in that case. The
// size reported is the requested maximum, not the pool's buffer size.
DDS_Boolean PRESTypePluginDefaultEndpointData_getWriterPool(PRESTypePluginEndpointData ep, DDS_UnsignedLong *max_serialized_size)
{
    if (!ep || !ep_of(ep)->writer_pool) return DDS_BOOLEAN_FALSE;
    if (max_serialized_size) *max_serialized_size = ep_of(ep)->writer_pool_max;
    return DDS_BOOLEAN_TRUE;
}

// Tells whether a dedicated key factory was supplied. False does not mean getKey fails, because
// new_sample falls back to the sample factory or the interpreter.
DDS_Boolean PRESTypePluginDefaultEndpointData_hasKeyFactory(PRESTypePluginEndpointData ep)
{
    return ep && ep_of(ep)->create_key ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// ---------------------------------------------------------------- interpreted entries

DDS_Boolean PRESTypePlugin_interpretedSerialize(PRESTypePluginEndpointData ep, const void *sample, QELCdrStream *stream,
                                                DDS_Boolean serialize_encapsulation, DDS_UnsignedShort encapsulation_id,
                                                DDS_Boolean serialize_sample, void *)
{
    if (!check(ep, "serialize") || !stream) return DDS_BOOLEAN_FALSE;
    // The header goes first because the payload follows it in the stream. If the payload fails
    // later, the header has already been written and is not taken back here.
    if (serialize_encapsulation && !QELCdrStream_serializeEncapsulation(stream, encapsulation_id, 0)) return DDS_BOOLEAN_FALSE;
    // Header-only calls stop here, which is why the sample may be null when serialize_sample is
    // false.
    if (!serialize_sample) return DDS_BOOLEAN_TRUE;
    if (!sample) return DDS_BOOLEAN_FALSE;
    return QELXCdrInterpreter_serialize(ep_of(ep)->programs, sample, stream, DDS_BOOLEAN_FALSE);
}

DDS_Boolean PRESTypePlugin_interpretedDeserialize(PRESTypePluginEndpointData ep, void **sample, DDS_Boolean *drop_sample,
                                                  QELCdrStream *stream, DDS_Boolean deserialize_encapsulation,
                                                  DDS_Boolean deserialize_sample, void *)
{
    // Cleared before the checks so that the caller reads a defined value even when the call fails;
    // this entry never asks for a drop.
    if (drop_sample) *drop_sample = DDS_BOOLEAN_FALSE;
    // The sample must already exist here; interpretedDeserializeWithAlloc is the variant that
    // creates one for a null *sample.
    if (!check(ep, "deserialize") || !stream || !sample || !*sample) return DDS_BOOLEAN_FALSE;
    if (!read_header_if(stream, deserialize_encapsulation)) return DDS_BOOLEAN_FALSE;
    if (!deserialize_sample) return DDS_BOOLEAN_TRUE;
    // A reused sample keeps the storage of its optional members: the decoder releases each one the
    // data leaves absent and decodes into those present, so nothing of the previous contents
    // survives and a reader allocates nothing for them once its samples have been used.
    return QELXCdrInterpreter_deserialize(ep_of(ep)->programs, *sample, stream, DDS_BOOLEAN_FALSE);
}

// Adds creation on demand to interpretedDeserialize. If *sample is null, a new one is made outside
// the pool and left to the caller on success, even when only the header was read.
DDS_Boolean PRESTypePlugin_interpretedDeserializeWithAlloc(PRESTypePluginEndpointData ep, void **sample,
                                                           DDS_Boolean *drop_sample, QELCdrStream *stream,
                                                           DDS_Boolean deserialize_encapsulation,
                                                           DDS_Boolean deserialize_sample, void *qos)
{
    if (!check(ep, "deserialize") || !sample) return DDS_BOOLEAN_FALSE;
    bool made = false;
    if (!*sample) {
        *sample = new_sample(ep_of(ep), false);
        if (!*sample) return DDS_BOOLEAN_FALSE;
        made = true;
    }
    DDS_Boolean ok = PRESTypePlugin_interpretedDeserialize(ep, sample, drop_sample, stream, deserialize_encapsulation,
                                                           deserialize_sample, qos);
    // Only a sample made in this call is deleted on failure. One the caller passed in stays
    // theirs, possibly partly overwritten by the failed decode.
    if (!ok && made) {
        delete_sample(ep_of(ep), *sample, false);
        *sample = nullptr;
    }
    return ok;
}

// The last parameter is ignored, so the result does not depend on the current alignment. A return
// of 0 signals an endpoint without programs.
DDS_UnsignedLong PRESTypePlugin_interpretedGetSerializedSampleMaxSize(PRESTypePluginEndpointData ep, DDS_Boolean header,
                                                                     DDS_UnsignedShort id, DDS_UnsignedLong)
{
    if (!check(ep, "max size")) return 0;
    return QELXCdrInterpreter_get_max_serialized_size(ep_of(ep)->programs, header, id, DDS_BOOLEAN_FALSE);
}

DDS_UnsignedLong PRESTypePlugin_interpretedGetSerializedSampleMinSize(PRESTypePluginEndpointData ep, DDS_Boolean header,
                                                                     DDS_UnsignedShort id, DDS_UnsignedLong)
{
    if (!check(ep, "min size")) return 0;
    return QELXCdrInterpreter_get_min_serialized_size(ep_of(ep)->programs, header, id);
}

// Unlike the maximum and minimum, this measures one actual sample and passes the alignment on. A
// null sample yields 0.
DDS_UnsignedLong PRESTypePlugin_interpretedGetSerializedSampleSize(PRESTypePluginEndpointData ep, DDS_Boolean header,
                                                                  DDS_UnsignedShort id, DDS_UnsignedLong align,
                                                                  const void *sample)
{
    if (!check(ep, "size") || !sample) return 0;
    return QELXCdrInterpreter_get_serialized_size(ep_of(ep)->programs, sample, header, id, align);
}

// Same calculation as the sample maximum, but with the final flag true, which restricts it to the
// key.
DDS_UnsignedLong PRESTypePlugin_interpretedGetSerializedKeyMaxSize(PRESTypePluginEndpointData ep, DDS_Boolean header,
                                                                  DDS_UnsignedShort id, DDS_UnsignedLong)
{
    if (!check(ep, "key size")) return 0;
    return QELXCdrInterpreter_get_max_serialized_size(ep_of(ep)->programs, header, id, DDS_BOOLEAN_TRUE);
}

// Separate from the key maximum above because the key hash has its own size calculation; the
// encapsulation id and alignment play no part in it.
DDS_UnsignedLong PRESTypePlugin_interpretedGetSerializedKeyMaxSizeForKeyhash(PRESTypePluginEndpointData ep,
                                                                            DDS_UnsignedShort, DDS_UnsignedLong)
{
    if (!check(ep, "key size")) return 0;
    return QELXCdrInterpreter_get_max_key_size_for_keyhash(ep_of(ep)->programs);
}

DDS_Boolean PRESTypePlugin_interpretedInstanceToKeyHash(PRESTypePluginEndpointData ep, DDS_KeyHash_t *key_hash,
                                                        const void *instance)
{
    if (!check(ep, "key hash") || !key_hash || !instance) return DDS_BOOLEAN_FALSE;
    return QELXCdrInterpreter_instance_to_keyhash(ep_of(ep)->programs, instance, key_hash);
}

// Gets a key hash from a serialized full sample by decoding it into a borrowed key holder and
// hashing that. The stream is advanced past what was read, and the holder goes back to the pool.
DDS_Boolean PRESTypePlugin_interpretedSerializedSampleToKeyHash(PRESTypePluginEndpointData ep, QELCdrStream *stream,
                                                                DDS_KeyHash_t *key_hash,
                                                                DDS_Boolean deserialize_encapsulation, void *)
{
    if (!check(ep, "key hash") || !stream || !key_hash) return DDS_BOOLEAN_FALSE;
    if (!read_header_if(stream, deserialize_encapsulation)) return DDS_BOOLEAN_FALSE;
    void *handle = nullptr;
    void *holder = PRESTypePluginDefaultEndpointData_getKey(ep, &handle);
    if (!holder) {
        VESK_TYPES_FAIL("the endpoint has no key holder");
        return DDS_BOOLEAN_FALSE;
    }
    const QELXCdrInterpreterPrograms *ps = ep_of(ep)->programs;
    // The pooled holder may still carry optional members from its previous use, since returnKey
    // leaves them in place; they are released before the new data is decoded.
    QELXCdrInterpreter_finalize_optional_members(ps, holder);
    // The final false means the stream holds a whole sample, not just its key. Hashing is skipped
    // if decoding fails, so key_hash is not computed from partial data.
    DDS_Boolean ok = QELXCdrInterpreter_deserialize(ps, holder, stream, DDS_BOOLEAN_FALSE) &&
                     QELXCdrInterpreter_instance_to_keyhash(ps, holder, key_hash);
    // Runs for success and failure alike; an early return above this line would lose the holder.
    PRESTypePluginDefaultEndpointData_returnKey(ep, holder, handle);
    return ok;
}

// The stream contains a full sample, so all of it is decoded into the target and the key members
// are filled along the way. The target must exist, as nothing is allocated here.
DDS_Boolean PRESTypePlugin_interpretedSerializedSampleToKey(PRESTypePluginEndpointData ep, void *sample, QELCdrStream *stream,
                                                            DDS_Boolean deserialize_encapsulation, DDS_Boolean deserialize_key,
                                                            void *)
{
    if (!check(ep, "sample to key") || !stream || !sample) return DDS_BOOLEAN_FALSE;
    if (!read_header_if(stream, deserialize_encapsulation)) return DDS_BOOLEAN_FALSE;
    if (!deserialize_key) return DDS_BOOLEAN_TRUE;
    return QELXCdrInterpreter_deserialize(ep_of(ep)->programs, sample, stream, DDS_BOOLEAN_FALSE);
}

// Follows interpretedSerialize step by step, with the key-only flag set for the payload. A null
// sample is accepted only when serialize_key is false; otherwise the call fails after a requested
// header was written.
DDS_Boolean PRESTypePlugin_interpretedSerializeKey(PRESTypePluginEndpointData ep, const void *sample, QELCdrStream *stream,
                                                   DDS_Boolean serialize_encapsulation, DDS_UnsignedShort id,
                                                   DDS_Boolean serialize_key, void *)
{
    if (!check(ep, "serialize key") || !stream) return DDS_BOOLEAN_FALSE;
    if (serialize_encapsulation && !QELCdrStream_serializeEncapsulation(stream, id, 0)) return DDS_BOOLEAN_FALSE;
    if (!serialize_key) return DDS_BOOLEAN_TRUE;
    return sample && QELXCdrInterpreter_serialize(ep_of(ep)->programs, sample, stream, DDS_BOOLEAN_TRUE);
}

// Reads a stream holding only the key. A null *sample is replaced by a new key holder, made
// outside the pool, and this holder is deleted again if reading fails.
DDS_Boolean PRESTypePlugin_interpretedDeserializeKey(PRESTypePluginEndpointData ep, void **sample, DDS_Boolean *drop_sample,
                                                     QELCdrStream *stream, DDS_Boolean deserialize_encapsulation,
                                                     DDS_Boolean deserialize_key, void *)
{
    if (drop_sample) *drop_sample = DDS_BOOLEAN_FALSE;
    if (!check(ep, "deserialize key") || !stream || !sample) return DDS_BOOLEAN_FALSE;
    bool made = false;
    if (!*sample) {
        *sample = new_sample(ep_of(ep), true);
        if (!*sample) return DDS_BOOLEAN_FALSE;
        made = true;
    }
    DDS_Boolean ok = read_header_if(stream, deserialize_encapsulation) &&
                     (!deserialize_key || QELXCdrInterpreter_deserialize(ep_of(ep)->programs, *sample, stream, DDS_BOOLEAN_TRUE));
    if (!ok && made) {
        // Passes true because the object came from new_sample with the key flag, so the matching
        // destroy function is picked.
        delete_sample(ep_of(ep), *sample, true);
        *sample = nullptr;
    }
    return ok;
}

PRESTypePluginKeyKind PRESTypePlugin_interpretedGetKeyKind(PRESTypePluginEndpointData ep)
{
    if (!ep || !ep_of(ep)->type_code) return PRES_TYPEPLUGIN_NO_KEY;
    // Aliases are followed first, so that a typedef of a keyed structure is asked about the
    // structure itself. An endpoint without type code counts as unkeyed.
    const DDS_TypeCode *tc = DDS_TypeCode_resolve_alias(ep_of(ep)->type_code);
    DDS_ExceptionCode_t ex;
    return DDS_TypeCode_is_keyed(tc, &ex) ? PRES_TYPEPLUGIN_USER_KEY : PRES_TYPEPLUGIN_NO_KEY;
}

DDS_Boolean PRESTypePlugin_interpretedCopySample(PRESTypePluginEndpointData ep, void *dst, const void *src)
{
    return check(ep, "copy") && QELXCdrInterpreter_copy_sample(ep_of(ep)->programs, dst, src);
}

void PRESTypePlugin_interpretedFinalizeOptionalMembers(PRESTypePluginEndpointData ep, void *sample, DDS_Boolean)
{
    if (check(ep, "finalize optional members") && sample) QELXCdrInterpreter_finalize_optional_members(ep_of(ep)->programs, sample);
}

// Shares the interpreter's copy_key with interpretedKeyToInstance; the destination comes first, so
// the two entries differ only in which argument is written.
DDS_Boolean PRESTypePlugin_interpretedInstanceToKey(PRESTypePluginEndpointData ep, void *key, const void *instance)
{
    return check(ep, "instance to key") && key && instance && QELXCdrInterpreter_copy_key(ep_of(ep)->programs, key, instance);
}

DDS_Boolean PRESTypePlugin_interpretedKeyToInstance(PRESTypePluginEndpointData ep, void *instance, const void *key)
{
    return check(ep, "key to instance") && key && instance && QELXCdrInterpreter_copy_key(ep_of(ep)->programs, instance, key);
}

// ---------------------------------------------------------------- the generic record

static PRESTypePluginParticipantData interp_on_participant_attached(void *, const PRESTypePluginParticipantInfo *info,
                                                                    DDS_Boolean, void *, const DDS_TypeCode *tc)
{
    return PRESTypePluginDefaultParticipantData_new(info, tc);
}

// Builds an endpoint without factories, then adds what its role needs: a key hash size for keyed
// types and a buffer size for writers. A participant without programs is refused by
// PRESTypePluginDefaultEndpointData_new, so the programs are non-null after that call.
static PRESTypePluginEndpointData interp_on_endpoint_attached(PRESTypePluginParticipantData pd,
                                                              const PRESTypePluginEndpointInfo *info, DDS_Boolean, void *)
{
    PRESTypePluginEndpointData ep = PRESTypePluginDefaultEndpointData_new(pd, info, nullptr, nullptr, nullptr, nullptr);
    if (!ep) return nullptr;
    const QELXCdrInterpreterPrograms *ps = ep_of(ep)->programs;
    if (PRESTypePlugin_interpretedGetKeyKind(ep) == PRES_TYPEPLUGIN_USER_KEY &&
        !PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(ep, info, QELXCdrInterpreter_get_max_key_size_for_keyhash(ps))) {
        PRESTypePluginDefaultEndpointData_delete(ep);
        return nullptr;
    }
    // Readers get no writer pool. The size is the full-sample maximum including the header,
    // computed for little-endian CDR2.
    if (info && info->endpointKind == PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER &&
        !PRESTypePluginDefaultEndpointData_createWriterPool(
            ep, info,
            QELXCdrInterpreter_get_max_serialized_size(ps, DDS_BOOLEAN_TRUE, QEL_CDR_ENCAPSULATION_ID_CDR2_LE, DDS_BOOLEAN_FALSE))) {
        PRESTypePluginDefaultEndpointData_delete(ep);
        return nullptr;
    }
    return ep;
}

// Fills a record whose entries all use the interpreter. The type code is kept by pointer and must
// outlive the record, while the name is duplicated. The caller frees the record with
// PRESTypePlugin_delete.
PRESTypePlugin *PRESTypePlugin_newInterpreted(const DDS_TypeCode *type_code, const char *endpoint_type_name)
{
    if (!type_code) {
        VESK_TYPES_FAIL("null type code");
        return nullptr;
    }
    // Zeroed so that entries not assigned below read as null.
    auto *p = static_cast<PRESTypePlugin *>(calloc(1, sizeof(PRESTypePlugin)));
    if (!p) return nullptr;
    p->onParticipantAttached = interp_on_participant_attached;
    p->onParticipantDetached = PRESTypePluginDefaultParticipantData_delete;
    p->onEndpointAttached = interp_on_endpoint_attached;
    p->onEndpointDetached = PRESTypePluginDefaultEndpointData_delete;
    p->copySampleFnc = PRESTypePlugin_interpretedCopySample;
    p->createSampleFnc = PRESTypePluginDefaultEndpointData_createSample;
    p->destroySampleFnc = PRESTypePluginDefaultEndpointData_deleteSample;
    p->finalizeOptionalMembersFnc = PRESTypePlugin_interpretedFinalizeOptionalMembers;
    p->instanceToKeyHashFnc = PRESTypePlugin_interpretedInstanceToKeyHash;
    p->serializedSampleToKeyHashFnc = PRESTypePlugin_interpretedSerializedSampleToKeyHash;
    p->serializeFnc = PRESTypePlugin_interpretedSerialize;
    // The allocating variant is installed, so callers of the record may pass a null *sample.
    p->deserializeFnc = PRESTypePlugin_interpretedDeserializeWithAlloc;
    p->getSampleFnc = PRESTypePluginDefaultEndpointData_getSample;
    p->returnSampleFnc = PRESTypePluginDefaultEndpointData_returnSample;
    p->getSerializedSampleMaxSizeFnc = PRESTypePlugin_interpretedGetSerializedSampleMaxSize;
    p->getSerializedSampleMinSizeFnc = PRESTypePlugin_interpretedGetSerializedSampleMinSize;
    p->getSerializedSampleSizeFnc = PRESTypePlugin_interpretedGetSerializedSampleSize;
    p->getKeyKindFnc = PRESTypePlugin_interpretedGetKeyKind;
    p->getKeyFnc = PRESTypePluginDefaultEndpointData_getKey;
    p->returnKeyFnc = PRESTypePluginDefaultEndpointData_returnKey;
    p->getSerializedKeyMaxSizeFnc = PRESTypePlugin_interpretedGetSerializedKeyMaxSize;
    p->instanceToKeyFnc = PRESTypePlugin_interpretedInstanceToKey;
    p->keyToInstanceFnc = PRESTypePlugin_interpretedKeyToInstance;
    p->serializeKeyFnc = PRESTypePlugin_interpretedSerializeKey;
    p->deserializeKeyFnc = PRESTypePlugin_interpretedDeserializeKey;
    p->deserializeKeySampleFnc = PRESTypePlugin_interpretedDeserializeKey;
    p->getBufferFnc = PRESTypePluginDefaultEndpointData_getBuffer;
    p->returnBufferFnc = PRESTypePluginDefaultEndpointData_returnBuffer;
    p->typeCode = type_code;
    p->endpointTypeName = endpoint_type_name ? DDS_String_dup(endpoint_type_name) : nullptr;
    p->reservedWord1 = 0x554E4B4E;
    p->reservedWord2 = 2;
    return p;
}

// The entries and the type code pointer are shared with the source, but the name is duplicated:
// each record's delete frees its own name, and a shared one would be freed twice.
PRESTypePlugin *PRESTypePlugin_copy(const PRESTypePlugin *plugin)
{
    if (!plugin) return nullptr;
    auto *p = static_cast<PRESTypePlugin *>(malloc(sizeof(PRESTypePlugin)));
    if (!p) return nullptr;
    *p = *plugin;
    p->endpointTypeName = plugin->endpointTypeName ? DDS_String_dup(plugin->endpointTypeName) : nullptr;
    return p;
}

// Frees the record and its name only. The type code is left alone, and participant or endpoint
// data must be ended through their own detach entries.
void PRESTypePlugin_delete(PRESTypePlugin *plugin)
{
    if (!plugin) return;
    free(const_cast<char *>(plugin->endpointTypeName));
    free(plugin);
}

} // extern "C"
