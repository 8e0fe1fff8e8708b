// Cyclone DDS side of the byte-level comparisons (see cyclone_ref.h).
#include "cyclone_ref.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

extern "C" {
#include "dds/dds.h"
#include "dds/ddsi/ddsi_cdrstream.h"
#include "dds/ddsi/ddsi_serdata_default.h"
#include "dds/ddsrt/md5.h"
#include "xtypes_cases.h"
}

namespace cycref {

// Builds fixed C samples of the idlc types and turns them into plain byte vectors with Cyclone's
// own stream functions, so that other encoders can be compared byte by byte. A case id selects a
// descriptor and a filler; make() joins them into a Sample, and the write, key hash and benchmark
// functions then walk the descriptor's op list over its data. The same op list frees the sample,
// so whatever a filler hangs on it must come from Cyclone's allocator. Type information takes a
// separate path, looked up by C type name without any sample.
struct Sample {
    const dds_topic_descriptor_t *desc;
    void *data;
};

namespace {

// Duplicates the literal because dds_stream_free_sample later frees each string member; a pointer
// to the literal itself would end up in that free.
char *cstr(const char *s) { return dds_string_dup(s); }

// Room for n elements from Cyclone's allocator, to match the free in destroy(). No constructors
// run, so the fillers assign the elements themselves.
template <class T>
T *cbuf(size_t n)
{
    return static_cast<T *>(dds_alloc(n * sizeof(T)));
}

// Keeps the descriptor apart from the case id, so one type can serve several cases: Outer and
// OuterBig share X_Outer, and three WithUnion cases share X_WithUnion.
struct Filler {
    const dds_topic_descriptor_t *desc;
    std::function<void(void *)> fill;
};

// Keyed by case id, not by C type name; desc_by_c_name() has the map for those. The lambdas run
// only when make() calls them, on zeroed memory of the descriptor's size.
const std::map<std::string, Filler> &fillers()
{
    static const std::map<std::string, Filler> m = {
        {"Prims",
         {&X_Prims_desc,
          [](void *s) {
              auto *x = static_cast<X_Prims *>(s);
              // Several values need the full unsigned range: 65000 is above 32767 and 4000000000
              // above 2147483647, so a signed mix-up would show. The floating-point values are
              // exact in binary, which leaves no rounding to differ.
              x->b = true; x->c = 'q'; x->o = 0xAB; x->s = -2; x->us = 65000; x->l = -100000; x->ul = 4000000000u;
              x->ll = -5000000000LL; x->ull = 18000000000000000000ull; x->f = 1.5f; x->d = -2.25; x->i8 = -7;
              x->u8 = 200; x->col = X_BLUE;
          }}},
        {"Outer",
         {&X_Outer_desc,
          [](void *s) {
              auto *x = static_cast<X_Outer *>(s);
              x->id = 42;
              x->in.a = 1;
              strcpy(x->in.s, "inner");
              // _release marks the buffer as owned by the sample, so that freeing the sample frees
              // the buffer too. The same three settings go with each sequence below.
              x->items._length = x->items._maximum = 2;
              x->items._buffer = cbuf<X_Inner>(2);
              x->items._release = true;
              x->items._buffer[0].a = 10;
              // The lengths differ on purpose for padding: "a" takes 4 + 2 = 6 bytes with its
              // length and terminator and ends off a 4-byte boundary, while "bcdefgh" takes 4 + 8
              // = 12 and ends on one.
              strcpy(x->items._buffer[0].s, "a");
              x->items._buffer[1].a = 11;
              strcpy(x->items._buffer[1].s, "bcdefgh");
              x->names._length = x->names._maximum = 3;
              x->names._buffer = cbuf<char *>(3);
              x->names._release = true;
              x->names._buffer[0] = cstr("x");
              // An empty string is still a real allocation holding the terminator, and is written
              // with length 1; it is not a null pointer.
              x->names._buffer[1] = cstr("");
              x->names._buffer[2] = cstr("hello");
              x->arr[0] = 7; x->arr[1] = 8; x->arr[2] = 9;
              x->arr2[0].a = 3;
              strcpy(x->arr2[0].s, "p");
              x->arr2[1].a = 4;
              strcpy(x->arr2[1].s, "qq");
              x->text = cstr("tail text");
          }}},
        {"OuterBig",
         {&X_Outer_desc,
          [](void *s) {
              auto *x = static_cast<X_Outer *>(s);
              x->id = 4242;
              x->in.a = 1;
              strcpy(x->in.s, "inner");
              x->items._length = x->items._maximum = 10;
              x->items._buffer = cbuf<X_Inner>(10);
              x->items._release = true;
              x->names._length = x->names._maximum = 10;
              x->names._buffer = cbuf<char *>(10);
              x->names._release = true;
              // Each name gets its own copy, since the strings of a sequence are freed one by one.
              for (int i = 0; i < 10; i++) {
                  x->items._buffer[i].a = i;
                  strcpy(x->items._buffer[i].s, "item");
                  x->names._buffer[i] = cstr("a name of some length");
              }
              x->arr[0] = 7; x->arr[1] = 8; x->arr[2] = 9;
              x->arr2[0].a = 3;
              strcpy(x->arr2[0].s, "p");
              x->arr2[1].a = 4;
              strcpy(x->arr2[1].s, "qq");
              x->text = cstr("a text member that is a little longer than the others");
          }}},
        {"NestedKey",
         {&X_NestedKey_desc,
          [](void *s) {
              auto *x = static_cast<X_NestedKey *>(s);
              x->k.x = 5;
              x->k.y = 77;
              strcpy(x->tag, "tagged");
              x->payload = 3.25;
          }}},
        {"WithUnion.a",
         {&X_WithUnion_desc,
          [](void *s) {
              auto *x = static_cast<X_WithUnion *>(s);
              x->id = 9;
              x->color = X_GREEN;
              // The writer picks the branch from _d, so the discriminator and the member assigned
              // have to belong together. The same pairing decides in WithUnion.b whether the
              // string gets freed.
              x->u._d = 1;
              x->u._u.a = -4;
          }}},
        {"WithUnion.b",
         {&X_WithUnion_desc,
          [](void *s) {
              auto *x = static_cast<X_WithUnion *>(s);
              x->id = 9;
              x->color = X_GREEN;
              x->u._d = 3;
              x->u._u.b = cstr("union text");
          }}},
        {"WithUnion.c",
         {&X_WithUnion_desc,
          [](void *s) {
              auto *x = static_cast<X_WithUnion *>(s);
              x->id = 9;
              x->color = X_GREEN;
              x->u._d = 0;
              x->u._u.c = 6.5;
          }}},
        {"Opt",
         {&X_Opt_desc,
          [](void *s) {
              auto *x = static_cast<X_Opt *>(s);
              x->id = 1;
              // A null pointer is how the C mapping shows an absent optional member. calloc in
              // make() already left it null; the line spells out the point of the case.
              x->maybe = nullptr;
              x->text = cstr("present");
              x->tail = 99;
          }}},
        {"Mut",
         {&X_Mut_desc,
          [](void *s) {
              auto *x = static_cast<X_Mut *>(s);
              x->id = 77;
              // A member held by pointer needs its own block from dds_alloc, because it is
              // released with the sample.
              x->d = static_cast<double *>(dds_alloc(sizeof(double)));
              *x->d = 0.5;
              x->s = cstr("mutable");
              x->seq._length = x->seq._maximum = 3;
              x->seq._buffer = cbuf<int32_t>(3);
              x->seq._release = true;
              x->seq._buffer[0] = 1; x->seq._buffer[1] = 2; x->seq._buffer[2] = 3;
              x->inner.a = 5;
              strcpy(x->inner.s, "in");
              x->blob._length = x->blob._maximum = 5;
              x->blob._buffer = cbuf<uint8_t>(5);
              x->blob._release = true;
              // Copies five bytes and leaves out the literal's terminator, matching the length set
              // above.
              memcpy(x->blob._buffer, "\x01\x02\x03\x04\x05", 5);
              x->sh = -3;
          }}},
        {"App",
         {&X_App_desc,
          [](void *s) {
              auto *x = static_cast<X_App *>(s);
              strcpy(x->name, "appendable");
              x->in.a = 8;
              strcpy(x->in.s, "zz");
              x->bounded._length = x->bounded._maximum = 1;
              x->bounded._buffer = cbuf<X_Inner>(1);
              x->bounded._release = true;
              x->bounded._buffer[0].a = 6;
              strcpy(x->bounded._buffer[0].s, "b");
              x->flag = true;
          }}},
        {"BigKey",
         {&X_BigKey_desc,
          [](void *s) {
              auto *x = static_cast<X_BigKey *>(s);
              x->name = cstr("k");
              x->n = 3;
          }}},
        {"Hashed",
         {&X_Hashed_desc,
          [](void *s) {
              auto *x = static_cast<X_Hashed *>(s);
              x->instance_id = 12;
              x->text = cstr("hashed ids");
              x->extra = static_cast<int32_t *>(dds_alloc(sizeof(int32_t)));
              *x->extra = -1;
          }}},
        {"Derived",
         {&X_Derived_desc,
          [](void *s) {
              auto *x = static_cast<X_Derived *>(s);
              // C has no inheritance, so the base type's members sit in the nested parent struct.
              x->parent.k = 3;
              strcpy(x->parent.label, "base");
              x->extra = 1.25;
              x->shorts._length = x->shorts._maximum = 2;
              x->shorts._buffer = cbuf<int16_t>(2);
              x->shorts._release = true;
              x->shorts._buffer[0] = -1;
              x->shorts._buffer[1] = 300;
          }}},
        {"WithAlias",
         {&X_WithAlias_desc,
          [](void *s) {
              auto *x = static_cast<X_WithAlias *>(s);
              strcpy(x->n, "aliased");
              x->names._length = x->names._maximum = 2;
              // The elements are character arrays, not pointers as in Outer's names, so the text
              // is copied in place and needs no cstr().
              x->names._buffer = cbuf<X_Name>(2);
              x->names._release = true;
              strcpy(x->names._buffer[0], "one");
              strcpy(x->names._buffer[1], "two");
              x->c = X_RED;
          }}},
        {"KeyedRes",
         {&X_KeyedRes_desc,
          [](void *s) {
              auto *x = static_cast<X_KeyedRes *>(s);
              // The two arrays hold 0 to 15 and 100 to 115. No byte value occurs twice, so swapped
              // members or a wrong offset show in the output.
              for (int i = 0; i < 16; i++) {
                  x->object_guid.value[i] = (uint8_t)i;
                  x->owner_guid.value[i] = (uint8_t)(100 + i);
              }
          }}},
        {"TwoKeys",
         {&X_TwoKeys_desc,
          [](void *s) {
              auto *x = static_cast<X_TwoKeys *>(s);
              x->x = 1;
              x->y = 2;
          }}},
    };
    return m;
}

// A hand-built serializer type with just the descriptor's data filled in and the rest zero, for
// the stream functions that want a sertype instead of an op list. Don't copy it: st points into
// this object's own keys vector, and a copy would still point at the first one's.
struct CycType {
    ddsi_sertype_default st{};
    std::vector<ddsi_sertype_default_desc_key_t> keys;
    explicit CycType(const dds_topic_descriptor_t *d)
    {
        for (uint32_t i = 0; i < d->m_nkeys; i++) keys.push_back({d->m_keys[i].m_offset, d->m_keys[i].m_idx});
        st.type.keys.nkeys = d->m_nkeys;
        // Taken only after the last push_back, because a growing vector moves its elements and
        // would leave this pointer dangling.
        st.type.keys.keys = keys.data();
        // The cast only satisfies the field's type; the op list still belongs to the static
        // descriptor and is not freed here.
        st.type.ops.ops = const_cast<uint32_t *>(d->m_ops);
        st.type.ops.nops = dds_stream_countops(d->m_ops, d->m_nkeys, d->m_keys);
        st.type.size = d->m_size;
        st.type.align = d->m_align;
        st.type.flagset = d->m_flagset;
    }
};

// The one place where bodies are serialized, for write() and read_and_rewrite() alike, so both
// results are directly comparable.
Bytes write_raw(const dds_topic_descriptor_t *d, const void *data, int xv, bool be)
{
    dds_ostream_t os;
    dds_ostream_init(&os, 0, (uint32_t)xv);
    dds_stream_write_with_byte_order(&os, static_cast<const char *>(data), d->m_ops, be ? DDSRT_BOSEL_BE : DDSRT_BOSEL_LE);
    // m_index is the number of bytes written, which can be less than the buffer's size. The copy
    // has to come before dds_ostream_fini releases the buffer.
    Bytes b(os.m_buffer, os.m_buffer + os.m_index);
    dds_ostream_fini(&os);
    return b;
}

} // namespace

// Returns null for an unknown id; otherwise the caller owns the sample and passes it to destroy().
Sample *make(const std::string &id)
{
    auto it = fillers().find(id);
    if (it == fillers().end()) return nullptr;
    // Zeroing matters: members a filler doesn't touch get a fixed value, and their pointers are
    // null when the sample is freed.
    auto *s = new Sample{it->second.desc, calloc(1, it->second.desc->m_size)};
    it->second.fill(s->data);
    return s;
}

void destroy(Sample *s)
{
    if (!s) return;
    // Frees strings, sequence buffers and other pointed-to members first, while the struct that
    // holds their addresses still exists. The struct itself came from calloc and is freed
    // separately.
    dds_stream_free_sample(s->data, s->desc->m_ops);
    free(s->data);
    delete s;
}

Bytes write(const Sample *s, int xv, bool be) { return write_raw(s->desc, s->data, xv, be); }

// Only the descriptor of like is used; its data is neither read nor changed. An empty result means
// the byte order is not the host's, so nothing was read.
Bytes read_and_rewrite(const Sample *like, const Bytes &body, int xv, bool be)
{
    // Cyclone reads in the host's byte order only
    if (be != (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)) return {};
    // The reader may look at pointers and sequence buffers already in the target in order to reuse
    // them, so it must start out zeroed.
    void *d = calloc(1, like->desc->m_size);
    dds_istream_t is;
    dds_istream_init(&is, (uint32_t)body.size(), body.data(), (uint32_t)xv);
    dds_stream_read(&is, static_cast<char *>(d), like->desc->m_ops);
    Bytes out = write_raw(like->desc, d, xv, be);
    dds_stream_free_sample(d, like->desc->m_ops);
    free(d);
    return out;
}

bool keyed(const Sample *s) { return s->desc->m_nkeys > 0; }

// Serializes the key members big-endian in XCDR2, whatever version the body uses. A key whose type
// fits in 16 bytes is the hash itself, padded with zeros: 8 key bytes are followed by 8 zero
// bytes. Other keys are reduced with MD5.
Bytes keyhash(const Sample *s)
{
    CycType t(s->desc);
    dds_ostreamBE_t os;
    dds_ostreamBE_init(&os, 0, 2);
    dds_stream_write_keyBE(&os, static_cast<const char *>(s->data), &t.st);
    Bytes key(os.x.m_buffer, os.x.m_buffer + os.x.m_index);
    dds_ostreamBE_fini(&os);
    Bytes h(16, 0);
    // The flag is a property of the type, not of this sample's key length. It guarantees at most
    // 16 bytes, so the copy fits in h.
    if (s->desc->m_flagset & DDS_TOPIC_FIXED_KEY_XCDR2) {
        memcpy(h.data(), key.data(), key.size());
    } else {
        ddsrt_md5_state_t st;
        ddsrt_md5_init(&st);
        ddsrt_md5_append(&st, key.data(), (uint32_t)key.size());
        ddsrt_md5_finish(&st, h.data());
    }
    return h;
}

// Also covers types that have no sample case, such as X_Inner and X_Ord2, since type information
// needs only the descriptor. Unknown names give null.
static const dds_topic_descriptor_t *desc_by_c_name(const std::string &n)
{
    static const std::map<std::string, const dds_topic_descriptor_t *> m = {
        {"X_Prims", &X_Prims_desc},     {"X_Inner", &X_Inner_desc},   {"X_Outer", &X_Outer_desc},
        {"X_KeyIn", &X_KeyIn_desc},     {"X_NestedKey", &X_NestedKey_desc}, {"X_WithUnion", &X_WithUnion_desc},
        {"X_Opt", &X_Opt_desc},         {"X_Mut", &X_Mut_desc},       {"X_App", &X_App_desc},
        {"X_BigKey", &X_BigKey_desc},   {"X_TwoKeys", &X_TwoKeys_desc}, {"X_Hashed", &X_Hashed_desc},
        {"X_Derived", &X_Derived_desc}, {"X_WithAlias", &X_WithAlias_desc},
        {"X_Ord2", &X_Ord2_desc},       {"X_KeyedRes", &X_KeyedRes_desc},
        {"X_WithEmpty", &X_WithEmpty_desc}};
    auto it = m.find(n);
    return it == m.end() ? nullptr : it->second;
}

// Copies the serialized bytes as idlc stored them in the descriptor, without decoding. An unknown
// name gives an empty vector, as in type_map().
Bytes type_info(const std::string &n)
{
    const dds_topic_descriptor_t *d = desc_by_c_name(n);
    if (!d) return {};
    return Bytes(d->type_information.data, d->type_information.data + d->type_information.sz);
}

Bytes type_map(const std::string &n)
{
    const dds_topic_descriptor_t *d = desc_by_c_name(n);
    if (!d) return {};
    return Bytes(d->type_mapping.data, d->type_mapping.data + d->type_mapping.sz);
}

// Keeps the type and the stream per thread, so repeated calls with one descriptor measure
// serialization and not setup. Returns the body size in bytes.
size_t bench_write(const Sample *s, int xv)
{
    static thread_local CycType *type = nullptr;
    static thread_local const dds_topic_descriptor_t *for_desc = nullptr;
    static thread_local dds_ostream_t os;
    // for_desc starts null, so the first call sets up both the type and the stream.
    if (for_desc != s->desc) {
        delete type;
        type = new CycType(s->desc);
        for_desc = s->desc;
        dds_ostream_init(&os, 4096, (uint32_t)xv);
    }
    // Rewinds the stream but keeps its buffer, so a body that fitted before needs no new
    // allocation.
    os.m_index = 0;
    // Set on every call, because the version can change while the descriptor, and so the cached
    // type, stays the same.
    os.m_xcdr_version = (uint32_t)xv;
    dds_stream_write_sample(&os, s->data, &type->st);
    return os.m_index;
}

// Reads into the same target each time, over the values of the last read, so the target has to be
// a sample from make(). The type cache is separate from the one in bench_write().
bool bench_read(Sample *target, const Bytes &body, int xv)
{
    static thread_local CycType *type = nullptr;
    static thread_local const dds_topic_descriptor_t *for_desc = nullptr;
    if (for_desc != target->desc) {
        delete type;
        type = new CycType(target->desc);
        for_desc = target->desc;
    }
    dds_istream_t is;
    dds_istream_init(&is, (uint32_t)body.size(), body.data(), (uint32_t)xv);
    dds_stream_read_sample(&is, target->data, &type->st);
    return true;
}

// Two digits per byte and a space after every fourth, so 01 02 03 04 05 becomes "01020304 05". A
// length that is a multiple of four leaves a trailing space.
std::string hex(const Bytes &b)
{
    std::string s;
    char t[4];
    for (size_t i = 0; i < b.size(); i++) {
        snprintf(t, sizeof t, "%02x", b[i]);
        s += t;
        if (i % 4 == 3) s += ' ';
    }
    return s;
}

} // namespace cycref
