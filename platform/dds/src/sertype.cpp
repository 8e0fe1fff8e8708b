// The platform's sertype and serdata for Cyclone: a serdata holds the sample's XCDR bytes (with
// the encapsulation header) and its key hash, both computed by the type's codec; the sertype
// hands Cyclone the XTypes TypeInformation / TypeMapping of the codec so that discovery carries
// them and peers can resolve the type.
//
// What Cyclone sees as a "sample" of this sertype (dds_lookup_instance, topic filters,
// to_sample) is a veskc::SampleRef: pointers to the key hash and the serialized bytes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <tuple>
#include <unordered_map>


#include "internal.hpp"
#include "sample_ref.hpp"

namespace veskc {

// The type information of each type that has one, parsed once: Cyclone asks for the type's
// identifiers (and information) for every topic entity, reader and writer made on it and for each
// reference it drops, and parsing the bytes every time made a routing service's routes spend a
// good part of their creation in it. Entries go with their type.
namespace {
std::mutex &parsed_infos_mutex()
{
    static std::mutex m;
    return m;
}
std::unordered_map<const TypeEntry *, ddsi_typeinfo_t *> &parsed_infos()
{
    static auto *m = new std::unordered_map<const TypeEntry *, ddsi_typeinfo_t *>; // outlives static destructors
    return *m;
}
} // namespace

TypeEntry::~TypeEntry()
{
    ddsi_typeinfo_t *info = nullptr;
    {
        std::lock_guard<std::mutex> g(parsed_infos_mutex());
        auto it = parsed_infos().find(this);
        if (it != parsed_infos().end()) {
            info = it->second;
            parsed_infos().erase(it);
        }
    }
    if (info != nullptr) {
        ddsi_typeinfo_fini(info);
        ddsrt_free(info);
    }
    if (codec.finalize != nullptr) {
        codec.finalize(codec.codec_data);
    }
}

void TypeEntry::load_type_info()
{
    std::call_once(info_once, [this] {
        if (codec.type_info == nullptr) {
            return;
        }
        VESK_Bytes info{nullptr, 0}, map{nullptr, 0};
        if (!codec.type_info(codec.codec_data, &info, &map)) {
            VESKC_FAIL("type information of type \"%s\" could not be computed; it is announced without it",
                       name.c_str());
        } else {
            if (info.data != nullptr && map.data != nullptr && info.length > 0 && map.length > 0) {
                type_information.assign(info.data, info.data + info.length);
                type_mapping.assign(map.data, map.data + map.length);
            }
        }
        free(info.data);
        free(map.data);
    });
}

static inline Sertype *our_type(const ddsi_sertype *t)
{
    return reinterpret_cast<Sertype *>(const_cast<ddsi_sertype *>(t));
}

static inline Serdata *our_data(const ddsi_serdata *d)
{
    return reinterpret_cast<Serdata *>(const_cast<ddsi_serdata *>(d));
}

static uint32_t key_hash_code(const uint8_t kh[16], uint32_t base)
{
    return ddsrt_mh3(kh, 16, base);
}

// XCDR version of an encapsulation id (the first two bytes of a payload, big-endian).
static DDS_Long representation_of(const uint8_t *bytes, uint32_t size)
{
    if (size < 2) {
        return VESK_CODEC_XCDR2;
    }
    const unsigned id = ((unsigned)bytes[0] << 8) | bytes[1];
    return id <= 3 ? VESK_CODEC_XCDR : VESK_CODEC_XCDR2;
}

// ---- pooled blocks ---------------------------------------------------------------------------
// Serialized samples are made on one thread (receive, or the writing application) and released
// on another (the application's take, or acknowledgement handling). Through the C library's
// allocator every such release takes the lock of the allocating thread's arena, and at a hundred
// thousand samples per second the receive thread and the taking thread spend more time waiting for
// each other on that lock than working. Blocks are recycled per power-of-two size class instead:
// each thread keeps a small cache of its own and moves blocks to and from the shared lists a batch
// at a time, so that a thread takes a shared lock once per batch, not once per sample.
// A block carries its size class in a 16-byte prefix, and whether it was cut from a slab.
// A pool that runs dry cuts a slab of blocks in one allocation (as many blocks as its class's slabs
// so far, at least a batch, up to the class's shared cap): the pool grows to a burst's demand in a
// few steps rather than with one allocation per sample, and once a route's history has been as
// full as it gets, sending and acknowledging samples allocates nothing. Slab blocks are never
// freed; blocks past the cap are allocated and freed one by one.
namespace {
constexpr unsigned k_min_shift = 6, k_max_shift = 16; // 64 B .. 64 KiB pooled
constexpr unsigned k_classes = k_max_shift - k_min_shift + 1;
constexpr size_t k_prefix = 16;
// Under AddressSanitizer blocks go straight back to the C library: a recycled block would hide a
// sample used after its release from the sanitizer.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool k_pooling = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool k_pooling = false;
#else
constexpr bool k_pooling = true;
#endif
#else
constexpr bool k_pooling = true;
#endif

// Blocks moved between a thread's cache and the shared lists at once: 32 small ones, fewer large
// ones (at most 256 KiB a batch, at least 2 blocks).
constexpr uint32_t batch_of(unsigned cls)
{
    const size_t b = ((size_t)256 << 10) >> (cls + k_min_shift);
    return b < 2 ? 2 : b > 32 ? 32 : (uint32_t)b;
}
constexpr uint32_t k_cache_max = 2 * batch_of(0);
// Blocks kept in the shared lists per class, enough for a reader's backlog of small samples: at
// most 8192 and at most 4 MiB; the rest is freed.
constexpr size_t shared_cap_of(unsigned cls)
{
    const size_t b = ((size_t)4 << 20) >> (cls + k_min_shift);
    return b > 8192 ? 8192 : b;
}

struct SharedLists {
    std::mutex mutex[k_classes];
    std::vector<void *> blocks[k_classes];
    size_t slab_blocks[k_classes] = {}; // blocks cut from slabs so far
};

struct BlockPrefix {
    uint32_t shift;
    uint32_t from_slab;
};
static_assert(sizeof(BlockPrefix) <= k_prefix, "a block's prefix holds its class and origin");

// Slab blocks not handed out yet are listed with the low bit of their address set: their prefix
// is written when they are first handed out, so a slab's memory is touched only as it is used.
void *as_fresh(void *block) { return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(block) | 1u); }
bool is_fresh(const void *entry) { return (reinterpret_cast<uintptr_t>(entry) & 1u) != 0; }
void *block_of(void *entry) { return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(entry) & ~(uintptr_t)1u); }
bool from_slab(const void *entry)
{
    return is_fresh(entry) || static_cast<const BlockPrefix *>(entry)->from_slab != 0;
}

// A listed block ready to hand out.
void *handed_out(unsigned cls, void *entry)
{
    if (!is_fresh(entry)) return entry;
    void *block = block_of(entry);
    *static_cast<BlockPrefix *>(block) = BlockPrefix{cls + k_min_shift, 1};
    return block;
}
// Never destroyed: threads that end after the static destructors ran still hand their blocks back.
SharedLists &shared_lists()
{
    static SharedLists *lists = new SharedLists;
    return *lists;
}

struct ThreadCache {
    uint32_t count[k_classes] = {};
    void *blocks[k_classes][k_cache_max];
};
// Trivially destructible, so that frees in the thread's last destructors still find out that the
// cache is gone.
struct CacheSlot {
    ThreadCache *cache;
    bool ended;
};
thread_local CacheSlot t_cache_slot;

// The shared list keeps every slab block and single blocks up to the class's cap; the list's room
// for both is reserved when a slab is cut, so handing blocks back allocates nothing.
void give_back(unsigned cls, void *const *blocks, uint32_t n)
{
    SharedLists &s = shared_lists();
    void *spare[2 * batch_of(0)];
    uint32_t spares = 0;
    {
        std::lock_guard<std::mutex> g(s.mutex[cls]);
        std::vector<void *> &l = s.blocks[cls];
        for (uint32_t i = 0; i < n; i++) {
            if (from_slab(blocks[i]) || l.size() < shared_cap_of(cls)) {
                l.push_back(blocks[i]);
            } else {
                spare[spares++] = blocks[i];
            }
        }
    }
    for (uint32_t i = 0; i < spares; i++) free(spare[i]);
}

// Cuts a slab for class `cls` when the class has room for more slab blocks: hands one block out
// and puts up to `cached` more into `cache` (a thread's cache, count in `*count`), the rest into
// the shared list. Null when the class's slabs are at the cap or memory is short.
void *cut_slab(unsigned cls, void **cache, uint32_t *count, uint32_t cached)
{
    SharedLists &s = shared_lists();
    const size_t stride = k_prefix + ((size_t)1 << (cls + k_min_shift));
    std::lock_guard<std::mutex> g(s.mutex[cls]);
    const size_t cap = shared_cap_of(cls);
    if (s.slab_blocks[cls] >= cap) return nullptr;
    size_t n = s.slab_blocks[cls] > batch_of(cls) ? s.slab_blocks[cls] : batch_of(cls);
    if (n > cap - s.slab_blocks[cls]) n = cap - s.slab_blocks[cls];
    std::vector<void *> &l = s.blocks[cls];
    // Room for every slab block and the cap's worth of single blocks (give_back relies on it).
    if (l.capacity() < s.slab_blocks[cls] + n + cap) {
        try {
            l.reserve(s.slab_blocks[cls] + n + cap);
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
    }
    char *slab = static_cast<char *>(malloc(n * stride));
    if (slab == nullptr) return nullptr;
    s.slab_blocks[cls] += n;
    for (size_t i = 1; i < n; i++) {
        void *b = as_fresh(slab + i * stride);
        if (cache != nullptr && *count < cached) {
            cache[(*count)++] = b;
        } else {
            l.push_back(b);
        }
    }
    return handed_out(cls, as_fresh(slab));
}

// Hands the cache's blocks back when its thread ends.
struct CacheOwner {
    bool armed = false;
    ~CacheOwner()
    {
        ThreadCache *c = t_cache_slot.cache;
        t_cache_slot.cache = nullptr;
        t_cache_slot.ended = true;
        if (c == nullptr) return;
        for (unsigned cls = 0; cls < k_classes; cls++) give_back(cls, c->blocks[cls], c->count[cls]);
        delete c;
    }
};
thread_local CacheOwner t_cache_owner;

ThreadCache *thread_cache()
{
    if (t_cache_slot.cache == nullptr && !t_cache_slot.ended) {
        t_cache_slot.cache = new (std::nothrow) ThreadCache;
        t_cache_owner.armed = t_cache_slot.cache != nullptr;
    }
    return t_cache_slot.cache;
}

void *pooled_block(unsigned cls)
{
    ThreadCache *c = thread_cache();
    SharedLists &s = shared_lists();
    if (c == nullptr) {
        {
            std::lock_guard<std::mutex> g(s.mutex[cls]);
            if (!s.blocks[cls].empty()) {
                void *b = s.blocks[cls].back();
                s.blocks[cls].pop_back();
                return handed_out(cls, b);
            }
        }
        return cut_slab(cls, nullptr, nullptr, 0);
    }
    if (c->count[cls] == 0) {
        std::lock_guard<std::mutex> g(s.mutex[cls]);
        std::vector<void *> &l = s.blocks[cls];
        for (uint32_t n = batch_of(cls); n > 0 && !l.empty(); n--) {
            c->blocks[cls][c->count[cls]++] = l.back();
            l.pop_back();
        }
    }
    if (c->count[cls] == 0) return cut_slab(cls, c->blocks[cls], &c->count[cls], batch_of(cls));
    void *block = handed_out(cls, c->blocks[cls][--c->count[cls]]);
    if (c->count[cls] > 0) {
        // The next block this thread will hand out was most often released on another thread (a
        // reader's take, a writer's acknowledgement), its lines in another core's cache: ask for
        // them now, for writing, so that they are here by the next sample.
        const char *next = static_cast<const char *>(block_of(c->blocks[cls][c->count[cls] - 1]));
        const size_t span = k_prefix + ((size_t)1 << (cls + k_min_shift));
        for (size_t off = 0; off < span && off < 256; off += 64) __builtin_prefetch(next + off, 1, 3);
    }
    return block;
}

void recycle_block(unsigned cls, void *block)
{
    ThreadCache *c = thread_cache();
    if (c == nullptr) {
        give_back(cls, &block, 1);
        return;
    }
    const uint32_t batch = batch_of(cls);
    if (c->count[cls] >= 2 * batch) {
        c->count[cls] -= batch;
        give_back(cls, &c->blocks[cls][c->count[cls]], batch);
    }
    c->blocks[cls][c->count[cls]++] = block;
}

uint8_t *buffer_alloc(size_t n)
{
    const unsigned shift = n <= ((size_t)1 << k_min_shift) ? k_min_shift : 64u - (unsigned)__builtin_clzll(n - 1);
    void *block = k_pooling && shift <= k_max_shift ? pooled_block(shift - k_min_shift) : nullptr;
    if (block == nullptr) {
        block = malloc(k_prefix + (shift <= k_max_shift ? ((size_t)1 << shift) : n));
        if (block == nullptr) return nullptr;
        *static_cast<BlockPrefix *>(block) = BlockPrefix{shift, 0};
    }
    return static_cast<uint8_t *>(block) + k_prefix;
}

void buffer_free(uint8_t *p)
{
    if (p == nullptr) return;
    void *block = p - k_prefix;
    const uint32_t shift = static_cast<BlockPrefix *>(block)->shift;
    if (k_pooling && shift <= k_max_shift) {
        recycle_block(shift - k_min_shift, block);
    } else {
        free(block);
    }
}
} // namespace

// ---- serdata -------------------------------------------------------------------------------
// A serdata record and, for a small sample, its bytes share one pooled block.
static constexpr size_t k_record = (sizeof(Serdata) + 15) & ~(size_t)15;
static constexpr size_t k_inline_block = 1024;

static uint8_t *inline_bytes(Serdata *d) { return reinterpret_cast<uint8_t *>(d) + k_record; }

static void unindex_key(Serdata *u);

static void serdata_free(ddsi_serdata *dcmn)
{
    // Called by whichever thread dropped the last reference: every other holder's reads of the
    // sample happened before its own drop, and the block goes back to the pool for the next sample.
    // Acquire on the count orders those reads before the block's reuse (a drop is a full-barrier
    // decrement, so this costs a plain load); the thread sanitizer sees the order through it too,
    // for the drops made outside the DDS library (a reader's take, a loan's return).
    (void)__atomic_load_n(&dcmn->refc.v, __ATOMIC_ACQUIRE);
    Serdata *d = our_data(dcmn);
    if (d->indexed != nullptr) {
        unindex_key(d);
    }
    if (d->bytes != inline_bytes(d)) {
        buffer_free(d->bytes);
    }
    d->~Serdata();
    buffer_free(reinterpret_cast<uint8_t *>(d));
}

// A serdata without bytes.
static Serdata *serdata_alloc(const ddsi_sertype *st, ddsi_serdata_kind kind, uint32_t room = 0)
{
    const bool in_block = room > 0 && k_record + room <= k_inline_block;
    uint8_t *block = buffer_alloc(k_record + (in_block ? room : 0));
    if (block == nullptr) {
        VESKC_FAIL("out of memory for a serialized sample");
        return nullptr;
    }
    Serdata *d = new (block) Serdata;
    memset(&d->c, 0, sizeof d->c);
    ddsi_serdata_init(&d->c, st, kind);
    d->keyed = our_type(st)->type->codec.keyed != 0;
    if (in_block) {
        d->bytes = inline_bytes(d);
    }
    return d;
}

// A serdata with room for `size` bytes, which the caller fills: the room is padded with zeros to
// a multiple of 4 (the protocol may read up to there).
static Serdata *serdata_with_room(const ddsi_sertype *st, ddsi_serdata_kind kind, uint32_t size)
{
    uint32_t padded = (size + 3u) & ~3u;
    if (padded == 0) padded = 4;
    Serdata *d = serdata_alloc(st, kind, padded);
    if (d == nullptr) {
        return nullptr;
    }
    if (d->bytes == nullptr) {
        d->bytes = buffer_alloc(padded);
        if (d->bytes == nullptr) {
            VESKC_FAIL("out of memory for a serialized sample of %u bytes", size);
            serdata_free(&d->c);
            return nullptr;
        }
    }
    memset(d->bytes + padded - 4, 0, 4);
    d->size = size;
    return d;
}

namespace {
// The instance index (see instance_keys_after): per domain, key hash and type name, the live key
// copies. Made once and never freed: key copies may be freed while the process ends. The type name
// is the one of the sample the copy was made from: a reader's instance may have been made by a
// writer of the process whose type has another name, so lookups go by domain and key hash.
using IndexKey = std::tuple<const void *, std::array<uint8_t, 16>, std::string>;
struct DomainInstances {
    std::mutex mutex;
    std::map<IndexKey, std::vector<const Serdata *>> keys;
};
DomainInstances &domain_instances()
{
    static DomainInstances *d = new DomainInstances;
    return *d;
}
const void *domain_of(const ddsi_sertype *st)
{
    return st != nullptr ? ddsrt_atomic_ldvoidp(&st->gv) : nullptr;
}
IndexKey index_key_of(const void *gv, const char *type_name, const uint8_t kh[16])
{
    std::array<uint8_t, 16> key{};
    if (kh != nullptr) memcpy(key.data(), kh, 16);
    return IndexKey(gv, key, type_name != nullptr ? type_name : "");
}
} // namespace

// A key copy of the instance map counts its key in the index, under the domain and the type
// name of the sample it was made from.
static void index_key(Serdata *u, const ddsi_sertype *st)
{
    const void *gv = domain_of(st);
    if (gv == nullptr) return;
    IndexKey key = index_key_of(gv, st->type_name, u->keyhash);
    DomainInstances &d = domain_instances();
    std::lock_guard<std::mutex> g(d.mutex);
    auto it = d.keys.emplace(std::move(key), std::vector<const Serdata *>()).first;
    it->second.push_back(u);
    u->indexed = &it->first;
}

// The key copy goes: its key leaves the index with the last copy of it.
static void unindex_key(Serdata *u)
{
    DomainInstances &d = domain_instances();
    std::lock_guard<std::mutex> g(d.mutex);
    auto it = d.keys.find(*static_cast<const IndexKey *>(u->indexed));
    if (it != d.keys.end()) {
        auto &copies = it->second;
        copies.erase(std::remove(copies.begin(), copies.end(), u), copies.end());
        if (copies.empty()) d.keys.erase(it);
    }
    u->indexed = nullptr;
}

std::vector<std::array<uint8_t, 16>> instance_keys_after(const ddsi_sertype *st, const uint8_t *after, size_t max)
{
    std::vector<std::array<uint8_t, 16>> out;
    const void *gv = domain_of(st);
    if (gv == nullptr) return out;
    // Past every entry of the key `after` (whatever its type name), or from the domain's first.
    std::array<uint8_t, 16> from{};
    if (after != nullptr) memcpy(from.data(), after, 16);
    DomainInstances &d = domain_instances();
    std::lock_guard<std::mutex> g(d.mutex);
    auto it = d.keys.lower_bound(IndexKey(gv, from, std::string()));
    while (after != nullptr && it != d.keys.end() && std::get<0>(it->first) == gv && std::get<1>(it->first) == from) ++it;
    for (; it != d.keys.end() && std::get<0>(it->first) == gv; ++it) {
        if (out.empty() || out.back() != std::get<1>(it->first)) {
            if (out.size() == max) break;
            out.push_back(std::get<1>(it->first));
        }
    }
    return out;
}

bool instance_key_bytes(const ddsi_sertype *st, const uint8_t kh[16], std::vector<uint8_t> *out)
{
    const void *gv = domain_of(st);
    if (gv == nullptr) return false;
    std::array<uint8_t, 16> key;
    memcpy(key.data(), kh, 16);
    // A copy is counted from before it is in the instance map until its free, which takes it out
    // under the lock first: while it is found here its bytes are there. Any type's copy of the
    // key will do: the key's serialized form is the same.
    DomainInstances &d = domain_instances();
    std::lock_guard<std::mutex> g(d.mutex);
    for (auto it = d.keys.lower_bound(IndexKey(gv, key, std::string()));
         it != d.keys.end() && std::get<0>(it->first) == gv && std::get<1>(it->first) == key; ++it) {
        for (const Serdata *copy : it->second) {
            if (copy->size > 0 && copy->bytes != nullptr) {
                out->assign(copy->bytes, copy->bytes + copy->size);
                return true;
            }
        }
    }
    return false;
}

// Sets the key hash and the hash Cyclone's maps use.
static Serdata *serdata_keyed(Serdata *d, const ddsi_sertype *st, const uint8_t *keyhash)
{
    if (d->keyed && keyhash != nullptr) {
        memcpy(d->keyhash, keyhash, 16);
    }
    d->c.hash = d->keyed ? key_hash_code(d->keyhash, st->serdata_basehash) : st->serdata_basehash;
    return d;
}

Serdata *serdata_copy(const ddsi_sertype *st, ddsi_serdata_kind kind, const uint8_t *bytes, uint32_t size,
                      const uint8_t *keyhash)
{
    Serdata *d = serdata_with_room(st, kind, size);
    if (d == nullptr) {
        return nullptr;
    }
    if (size > 0) {
        memcpy(d->bytes, bytes, size);
    }
    return serdata_keyed(d, st, keyhash);
}

Serdata *serdata_new(const ddsi_sertype *st, ddsi_serdata_kind kind, uint8_t *bytes, uint32_t size,
                     const uint8_t *keyhash)
{
    Serdata *d = serdata_copy(st, kind, bytes, size, keyhash);
    free(bytes);
    return d;
}

Serdata *serdata_from_keyhash(const ddsi_sertype *st, const uint8_t keyhash[16])
{
    Serdata *d = serdata_alloc(st, SDK_KEY);
    if (d == nullptr) {
        return nullptr;
    }
    if (d->keyed) {
        memcpy(d->keyhash, keyhash, 16);
    }
    d->c.hash = d->keyed ? key_hash_code(d->keyhash, st->serdata_basehash) : st->serdata_basehash;
    return d;
}

void payload_key_hash(const uint8_t *bytes, uint32_t size, uint8_t keyhash[16])
{
    const uint32_t skip = size >= 4 ? 4 : size;
    ddsrt_md5_state_t md5st;
    ddsrt_md5_init(&md5st);
    ddsrt_md5_append(&md5st, (const ddsrt_md5_byte_t *)bytes + skip, size - skip);
    ddsrt_md5_finish(&md5st, (ddsrt_md5_byte_t *)keyhash);
}

// Completes a serdata of received or forwarded bytes: the key hash comes from the codec, or for a
// codec that cannot find keys in bytes, from the wire (wire_keyhash, null when the writer sent
// none) or else from the whole payload.
static ddsi_serdata *serdata_from_bytes(Serdata *d, const ddsi_sertype *st, const uint8_t *wire_keyhash = nullptr)
{
    if (d == nullptr) {
        return nullptr;
    }
    const TypeEntry &type = *our_type(st)->type;
    const ddsi_serdata_kind kind = (ddsi_serdata_kind)d->c.kind;
    uint8_t kh[16] = {0};
    if (type.codec.keyed && kind != SDK_EMPTY && type.codec.key_hash == nullptr) {
        if (wire_keyhash != nullptr) {
            memcpy(kh, wire_keyhash, 16);
        } else {
            payload_key_hash(d->bytes, d->size, kh);
            if (!type.told_payload_keys.exchange(true)) {
                VESKC_FAIL("samples of keyed type \"%s\" come without key hashes and the type is known only by "
                           "name: each distinct sample is kept as an instance of its own",
                           type.name.c_str());
            }
        }
    } else if (type.codec.keyed && kind != SDK_EMPTY) {
        if (!type.codec.key_hash(type.codec.codec_data, d->bytes, d->size, kind == SDK_KEY, kh)) {
            VESKC_FAIL("key hash of a received sample of type \"%s\" (%u bytes): dropped", type.name.c_str(), d->size);
            serdata_free(&d->c);
            return nullptr;
        }
    }
    serdata_keyed(d, st, kh);
    d->reception = dds_time();
    return &d->c;
}

// A received sample larger than its type's limit (the registration's max_received_size): the
// wire layer has it in its receive buffers, the platform never copies it; it is dropped (Cyclone
// takes a null sample as one it cannot read, acknowledges it and delivers nothing).
static bool over_received_limit(const ddsi_sertype *st, size_t size)
{
    const TypeEntry &type = *our_type(st)->type;
    const uint32_t limit = type.max_received_size.load(std::memory_order_relaxed);
    if (limit == 0 || size <= limit) {
        return false;
    }
    VESKC_FAIL("a received sample of type \"%s\" of %zu bytes is larger than the %u bytes its readers accept: dropped",
               type.name.c_str(), size, limit);
    return true;
}

static ddsi_serdata *op_from_ser(const ddsi_sertype *st, ddsi_serdata_kind kind, const nn_rdata *fragchain,
                                 size_t size)
{
    if (size > UINT32_MAX || over_received_limit(st, size)) {
        return nullptr;
    }
    Serdata *d = serdata_with_room(st, kind, (uint32_t)size);
    if (d == nullptr) {
        return nullptr;
    }
    // The key hash the writer sent in the submessage's inline QoS (with the first fragment).
    const uint8_t *wire_keyhash = nullptr;
    if (fragchain != nullptr && fragchain->keyhash_zoff != 0) {
        wire_keyhash = NN_RMSG_PAYLOADOFF(fragchain->rmsg, NN_RDATA_KEYHASH_OFF(fragchain));
    }
    uint32_t off = 0;
    while (fragchain != nullptr) {
        if (fragchain->maxp1 > off) {
            const unsigned char *payload = NN_RMSG_PAYLOADOFF(fragchain->rmsg, NN_RDATA_PAYLOAD_OFF(fragchain));
            const uint32_t end = fragchain->maxp1 > size ? (uint32_t)size : fragchain->maxp1;
            if (end > off) {
                memcpy(d->bytes + off, payload + off - fragchain->min, end - off);
                off = end;
            }
        }
        fragchain = fragchain->nextfrag;
    }
    return serdata_from_bytes(d, st, wire_keyhash);
}

static ddsi_serdata *op_from_ser_iov(const ddsi_sertype *st, ddsi_serdata_kind kind, ddsrt_msg_iovlen_t niov,
                                     const ddsrt_iovec_t *iov, size_t size)
{
    if (size > UINT32_MAX || over_received_limit(st, size)) {
        return nullptr;
    }
    Serdata *d = serdata_with_room(st, kind, (uint32_t)size);
    if (d == nullptr) {
        return nullptr;
    }
    size_t off = 0;
    for (ddsrt_msg_iovlen_t i = 0; i < niov && off < size; i++) {
        size_t n = iov[i].iov_len;
        if (n > size - off) {
            n = size - off;
        }
        memcpy(d->bytes + off, iov[i].iov_base, n);
        off += n;
    }
    return serdata_from_bytes(d, st);
}

static ddsi_serdata *op_from_keyhash(const ddsi_sertype *st, const ddsi_keyhash *kh)
{
    Serdata *d = serdata_from_keyhash(st, kh->value);
    if (d != nullptr) {
        d->reception = dds_time();
    }
    return d ? &d->c : nullptr;
}

static ddsi_serdata *op_from_sample(const ddsi_sertype *st, ddsi_serdata_kind kind, const void *sample)
{
    const SampleRef *ref = static_cast<const SampleRef *>(sample);
    if (ref == nullptr) {
        return nullptr;
    }
    if (ref->bytes != nullptr && ref->size > 0) {
        if (ref->keyhash != nullptr) {
            Serdata *d = serdata_copy(st, kind, ref->bytes, ref->size, ref->keyhash);
            return d ? &d->c : nullptr;
        }
        Serdata *d = serdata_with_room(st, kind, ref->size);
        if (d != nullptr) {
            memcpy(d->bytes, ref->bytes, ref->size);
        }
        return serdata_from_bytes(d, st);
    }
    if (ref->keyhash != nullptr) {
        Serdata *d = serdata_from_keyhash(st, ref->keyhash);
        return d ? &d->c : nullptr;
    }
    return nullptr;
}

// Cyclone keeps one instance map per domain for all topics: a sample of a keyless type and a
// sample of a keyed type of another topic meet here whenever their hashes share a bucket. The
// comparison must be symmetric and must not take the keyless instance for a keyed one (nor a
// keyed one whose key hash is all zeros for the keyless one): the map removes the first entry
// that compares equal, and a wrong match there leaves a freed instance in the map.
static bool op_eqkey(const ddsi_serdata *a, const ddsi_serdata *b)
{
    // Either side may be an instance's key copy that another thread made and put into the map,
    // which is searched without a lock: acquire what op_to_untyped released.
    (void)__atomic_load_n(&a->refc.v, __ATOMIC_ACQUIRE);
    (void)__atomic_load_n(&b->refc.v, __ATOMIC_ACQUIRE);
    const Serdata *x = our_data(a), *y = our_data(b);
    if (x->keyed != y->keyed) {
        return false;
    }
    return !x->keyed || memcmp(x->keyhash, y->keyhash, 16) == 0;
}

static uint32_t op_get_size(const ddsi_serdata *d) { return our_data(d)->size; }

static void op_to_ser(const ddsi_serdata *dcmn, size_t off, size_t sz, void *buf)
{
    const Serdata *d = our_data(dcmn);
    size_t avail = off < d->size ? d->size - off : 0;
    size_t n = sz < avail ? sz : avail;
    if (n > 0) {
        memcpy(buf, d->bytes + off, n);
    }
    if (n < sz) {
        memset((char *)buf + n, 0, sz - n);
    }
}

static ddsi_serdata *op_to_ser_ref(const ddsi_serdata *dcmn, size_t off, size_t sz, ddsrt_iovec_t *ref)
{
    // The buffer is padded with zeros to a multiple of 4, which covers every range asked for.
    const Serdata *d = our_data(dcmn);
    ref->iov_base = d->bytes + off;
    ref->iov_len = (ddsrt_iov_len_t)sz;
    return ddsi_serdata_ref(dcmn);
}

static void op_to_ser_unref(ddsi_serdata *d, const ddsrt_iovec_t *) { ddsi_serdata_unref(d); }

static bool op_to_sample(const ddsi_serdata *dcmn, void *sample, void **, void *)
{
    const Serdata *d = our_data(dcmn);
    SampleRef *ref = static_cast<SampleRef *>(sample);
    ref->keyhash = d->keyed ? d->keyhash : nullptr;
    ref->bytes = d->bytes;
    ref->size = d->size;
    ref->key_only = dcmn->kind == SDK_KEY;
    ref->serdata = dcmn;
    return true;
}

static ddsi_serdata *op_to_untyped(const ddsi_serdata *dcmn)
{
    const Serdata *d = our_data(dcmn);
    const TypeEntry &type = *our_type(dcmn->type)->type;
    // The key's bytes: a key-only sample's own, else extracted from the sample.
    const uint8_t *key = nullptr;
    uint32_t key_size = 0;
    VESK_Bytes extracted{nullptr, 0};
    if (d->keyed && d->size > 0) {
        if (dcmn->kind == SDK_KEY) {
            key = d->bytes;
            key_size = d->size;
        } else if (type.codec.extract_key != nullptr &&
                   type.codec.extract_key(type.codec.codec_data, d->bytes, d->size,
                                          representation_of(d->bytes, d->size), &extracted)) {
            key = extracted.data;
            key_size = extracted.length;
        }
    }
    Serdata *u = key_size > 0 ? serdata_with_room(dcmn->type, SDK_KEY, key_size) : serdata_alloc(dcmn->type, SDK_KEY);
    if (u != nullptr) {
        if (key_size > 0) {
            memcpy(u->bytes, key, key_size);
        }
        if (d->keyed) {
            memcpy(u->keyhash, d->keyhash, 16);
            index_key(u, dcmn->type);
        }
        u->c.hash = dcmn->hash;
        u->c.type = nullptr;
        // The copy becomes the key of an instance in the library's instance map, where other
        // threads find it without a lock and compare it (op_eqkey): its count, not yet shared with
        // anyone, is stored again with release so that they see the fields written above.
        __atomic_store_n(&u->c.refc.v, u->c.refc.v, __ATOMIC_RELEASE);
    }
    free(extracted.data);
    return u ? &u->c : nullptr;
}

static bool op_untyped_to_sample(const ddsi_sertype *, const ddsi_serdata *d, void *sample, void **bufptr,
                                 void *buflim)
{
    return op_to_sample(d, sample, bufptr, buflim);
}

static size_t op_print(const ddsi_sertype *st, const ddsi_serdata *dcmn, char *buf, size_t size)
{
    const Serdata *d = our_data(dcmn);
    const Sertype *t = our_type(st);
    return (size_t)snprintf(buf, size, "%s sample of %u bytes", t ? t->type->name.c_str() : "untyped", d->size);
}

static void op_get_keyhash(const ddsi_serdata *dcmn, ddsi_keyhash *buf, bool force_md5)
{
    const Serdata *d = our_data(dcmn);
    if (!force_md5) {
        memcpy(buf->value, d->keyhash, 16);
        return;
    }
    ddsrt_md5_state_t md5st;
    ddsrt_md5_init(&md5st);
    ddsrt_md5_append(&md5st, (const ddsrt_md5_byte_t *)d->keyhash, 16);
    ddsrt_md5_finish(&md5st, (ddsrt_md5_byte_t *)buf->value);
}

static const ddsi_serdata_ops k_serdata_ops = {
    op_eqkey,         op_get_size,     op_from_ser,     op_from_ser_iov,      op_from_keyhash,
    op_from_sample,   op_to_ser,       op_to_ser_ref,   op_to_ser_unref,      op_to_sample,
    op_to_untyped,    op_untyped_to_sample, serdata_free, op_print,          op_get_keyhash,
#ifdef DDS_HAS_SHM
    nullptr,          nullptr,
#endif
};

bool is_our_serdata(const ddsi_serdata *d) { return d != nullptr && d->ops == &k_serdata_ops; }

// ---- sertype -------------------------------------------------------------------------------

static void st_free(ddsi_sertype *tp)
{
    Sertype *t = our_type(tp);
    ddsi_sertype_fini(&t->c);
    if (t->typeinfo != nullptr) {
        ddsi_typeinfo_fini((ddsi_typeinfo_t *)t->typeinfo);
        ddsrt_free(t->typeinfo);
    }
    delete t;
}

static void st_zero_samples(const ddsi_sertype *, void *samples, size_t count)
{
    memset(samples, 0, count * sizeof(SampleRef));
}

// Sample arrays (of SampleRef) come from the pool of serialized samples: Cyclone's topic filter
// makes and drops a one-sample array on the receive thread for every sample it looks at, and
// through the thread's cache that costs no lock and no call into the C library. An array that
// still has room is kept in place.
static size_t block_room(const void *p)
{
    const uint32_t shift = *reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(p) - k_prefix);
    return shift <= k_max_shift ? (size_t)1 << shift : 0; // larger blocks: exact size, not known here
}

static void st_realloc_samples(void **ptrs, const ddsi_sertype *, void *old, size_t oldcount, size_t count)
{
    const size_t sz = sizeof(SampleRef);
    char *n = static_cast<char *>(old);
    if (n == nullptr || block_room(n) < count * sz) {
        n = reinterpret_cast<char *>(buffer_alloc(count > 0 ? count * sz : sz));
        if (n == nullptr) {
            VESKC_FAIL("out of memory for %zu samples", count);
            for (size_t i = 0; i < count; i++) ptrs[i] = nullptr;
            return;
        }
        if (old != nullptr) {
            memcpy(n, old, (oldcount < count ? oldcount : count) * sz);
            buffer_free(static_cast<uint8_t *>(old));
        }
    }
    if (count > oldcount || old == nullptr) {
        const size_t kept = old == nullptr ? 0 : oldcount;
        memset(n + kept * sz, 0, (count - kept) * sz);
    }
    for (size_t i = 0; i < count; i++) {
        ptrs[i] = n + i * sz;
    }
}

static void st_free_samples(const ddsi_sertype *, void **ptrs, size_t, dds_free_op_t op)
{
    if ((op & DDS_FREE_ALL_BIT) && ptrs != nullptr && ptrs[0] != nullptr) {
        buffer_free(static_cast<uint8_t *>(ptrs[0]));
    }
}

static bool st_equal(const ddsi_sertype *a, const ddsi_sertype *b)
{
    return our_type(a)->type.get() == our_type(b)->type.get();
}

static uint32_t st_hash(const ddsi_sertype *tp)
{
    const uintptr_t p = (uintptr_t)our_type(tp)->type.get();
    return (uint32_t)(p ^ (p >> 32));
}

static ddsi_typeinfo_t *deser_typeinfo(const TypeEntry &type)
{
    if (type.type_information.empty()) {
        return nullptr;
    }
    ddsi_sertype_cdr_data_t ser{(uint32_t)type.type_information.size(),
                                const_cast<uint8_t *>(type.type_information.data())};
    return ddsi_typeinfo_deser(&ser);
}

// The type's parsed information (see parsed_infos); null when it has none. Read only.
static const ddsi_typeinfo_t *parsed_typeinfo(const TypeEntry &type)
{
    if (type.type_information.empty()) {
        return nullptr;
    }
    std::lock_guard<std::mutex> g(parsed_infos_mutex());
    auto it = parsed_infos().find(&type);
    if (it != parsed_infos().end()) {
        return it->second;
    }
    ddsi_typeinfo_t *info = deser_typeinfo(type);
    if (info != nullptr) {
        parsed_infos().emplace(&type, info);
    }
    return info;
}

static ddsi_typeid_t *st_typeid(const ddsi_sertype *tp, ddsi_typeid_kind_t kind)
{
    const ddsi_typeinfo_t *info = parsed_typeinfo(*our_type(tp)->type);
    return info != nullptr ? ddsi_typeinfo_typeid(info, kind) : nullptr;
}

static ddsi_typemap_t *st_typemap(const ddsi_sertype *tp)
{
    const TypeEntry &type = *our_type(tp)->type;
    if (type.type_mapping.empty()) {
        return nullptr;
    }
    ddsi_sertype_cdr_data_t ser{(uint32_t)type.type_mapping.size(), const_cast<uint8_t *>(type.type_mapping.data())};
    return ddsi_typemap_deser(&ser);
}

static ddsi_typeinfo_t *st_typeinfo(const ddsi_sertype *tp)
{
    const ddsi_typeinfo_t *info = parsed_typeinfo(*our_type(tp)->type);
    return info != nullptr ? ddsi_typeinfo_dup(info) : nullptr;
}

static size_t st_get_serialized_size(const ddsi_sertype *, const void *sample)
{
    const SampleRef *ref = static_cast<const SampleRef *>(sample);
    return ref ? ref->size : 0;
}

static bool st_serialize_into(const ddsi_sertype *, const void *sample, void *dst, size_t dst_size)
{
    const SampleRef *ref = static_cast<const SampleRef *>(sample);
    if (ref == nullptr || ref->size > dst_size) {
        return false;
    }
    memcpy(dst, ref->bytes, ref->size);
    return true;
}

static const ddsi_sertype_ops k_sertype_ops = {
    ddsi_sertype_v0, nullptr, st_free, st_zero_samples, st_realloc_samples, st_free_samples, st_equal, st_hash,
    st_typeid, st_typemap, st_typeinfo, nullptr, st_get_serialized_size, st_serialize_into,
};

ddsi_sertype *sertype_new(const TypeRef &type, bool)
{
    type->load_type_info();
    Sertype *t = new (std::nothrow) Sertype;
    if (t == nullptr) {
        VESKC_FAIL("out of memory for the wire type of \"%s\"", type->name.c_str());
        return nullptr;
    }
    memset(&t->c, 0, sizeof t->c);
    t->type = type;
    ddsi_sertype_init(&t->c, type->name.c_str(), &k_sertype_ops, &k_serdata_ops, !type->codec.keyed);
    // Readers of a keyed type whose keys the codec cannot compute key samples by the key hash
    // the writers send: they ask for it (a request Cyclone writers honour).
    t->c.request_keyhash = type->codec.keyed && type->codec.key_hash == nullptr;
    // Both representations are allowed; the writer's QoS picks one and the codec writes it.
    t->c.allowed_data_representation = DDS_DATA_REPRESENTATION_FLAG_XCDR1 | DDS_DATA_REPRESENTATION_FLAG_XCDR2;
    return &t->c;
}

} // namespace veskc
