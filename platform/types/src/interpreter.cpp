// The C API of the interpreter: encapsulations, CDR streams, programs (and their process-wide
// list), sample operations, buffers with headers, sizes and key hashes.
#include "vesk/types/cdr.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "cdr_codec.h"
#include "key_scan.h"

using namespace vesk::types;

// Exposes compiled type programs through a C API: encapsulation ids are chosen from a type code,
// and samples are initialized, copied, encoded, decoded and hashed by walking the root program. A
// stream carries buffer, position, alignment origin and swap flag; each encode or decode copies
// these into a Writer or Reader and stores the position back only on success. The encapsulation is
// therefore set or read before the payload, since it fixes the XCDR version, byte order and
// origin. The buffer functions wrap those steps, adding a 4-byte header, and the key hash
// functions build on them. Programs in the process-wide list are shared and counted under one
// mutex, while those from QELXCdrInterpreterPrograms_new belong to the caller.
struct QELXCdrInterpreterPrograms {
    Programs p;
};

namespace {

// A null handle gives a null root, so the single test of the root in each entry point covers both
// a missing handle and a missing program.
const Prog *root_of(const QELXCdrInterpreterPrograms *ps) { return ps ? ps->p.root : nullptr; }

bool host_is_le() { return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__; }

// Atomic because the getter and setter below touch it without taking a lock.
std::atomic<DDS_UnsignedLong> g_compliance_mask{0x70};

// Copies the stream state into a Reader and leaves the stream alone; callers write the position
// back after a successful decode. False means the position already lies beyond the buffer, in
// which case the Reader must not be used.
bool reader_from_stream(Reader &r, const QELCdrStream *s)
{
    r.buf = reinterpret_cast<const unsigned char *>(s->buffer);
    r.end = s->buffer_length;
    r.pos = s->position;
    r.origin = s->origin;
    r.swap = s->needs_byte_swap;
    r.x2 = s->xcdr2;
    return s->position <= s->buffer_length;
}

void writer_from_stream(Writer &w, const QELCdrStream *s)
{
    w.buf = s->buffer;
    w.cap = s->buffer_length;
    w.pos = s->position;
    w.origin = s->origin;
    w.swap = s->needs_byte_swap;
    w.x2 = s->xcdr2;
    // A stream without a buffer turns into a counting writer: the position advances as if bytes
    // were written, which is how callers measure a size before allocating.
    w.counting = s->buffer == nullptr;
}

} // namespace

extern "C" {

// Ids 4 and 5 are refused along with everything above 11. The other two predicates do not repeat
// this check, so an id from outside has to pass here first.
DDS_Boolean QELCdrEncapsulation_isValid(DDS_UnsignedShort id) { return id <= 3 || (id >= 6 && id <= 11); }
DDS_Boolean QELCdrEncapsulation_isXcdr2(DDS_UnsignedShort id) { return id >= 6 && id <= 11; }
// Valid ids come in pairs, the even one big-endian and the odd one little-endian: 6 is big-endian,
// 7 its little-endian twin. DDS_TypeCode_get_encapsulation relies on this pairing when it sets the
// low bit.
DDS_Boolean QELCdrEncapsulation_isBigEndian(DDS_UnsignedShort id) { return (id & 1) == 0; }

DDS_UnsignedShort DDS_TypeCode_get_encapsulation(const DDS_TypeCode *tc, DDS_DataRepresentationId_t rep, DDS_Boolean be)
{
    // Kind and extensibility are taken from the resolved type, but the representation mask below
    // comes from the type code as passed in, so an alias can carry its own mask.
    const DDS_TypeCode *r = resolve(tc);
    if (!r) return QEL_CDR_ENCAPSULATION_ID_INVALID;
    DDS_UnsignedShort mask = tc->representation_mask ? tc->representation_mask : DDS_DATA_REPRESENTATION_MASK_DEFAULT;
    // Automatic choice prefers XCDR whenever the mask permits it and takes XCDR2 only otherwise. A
    // mask with both bits set thus yields an XCDR id.
    if (rep == DDS_AUTO_DATA_REPRESENTATION) rep = (mask & DDS_XCDR_DATA_REPRESENTATION_MASK) ? DDS_XCDR_DATA_REPRESENTATION : DDS_XCDR2_DATA_REPRESENTATION;
    DDS_ExtensibilityKind ext = extensibility_of(r);
    bool agg = is_aggregate_kind(kind_of(r));
    DDS_UnsignedShort id;
    if (rep == DDS_XCDR_DATA_REPRESENTATION) {
        if (!(mask & DDS_XCDR_DATA_REPRESENTATION_MASK)) return QEL_CDR_ENCAPSULATION_ID_INVALID;
        // In XCDR only mutable aggregates need the parameter-list form; final and extensible types
        // share plain CDR. XCDR2 below tells all three apart, and non-aggregates are plain in
        // both.
        id = (agg && ext == DDS_MUTABLE_EXTENSIBILITY) ? QEL_CDR_ENCAPSULATION_ID_PL_CDR_BE : QEL_CDR_ENCAPSULATION_ID_CDR_BE;
    } else if (rep == DDS_XCDR2_DATA_REPRESENTATION) {
        if (!(mask & DDS_XCDR2_DATA_REPRESENTATION_MASK)) return QEL_CDR_ENCAPSULATION_ID_INVALID;
        id = !agg || ext == DDS_FINAL_EXTENSIBILITY ? QEL_CDR_ENCAPSULATION_ID_CDR2_BE
             : ext == DDS_EXTENSIBLE_EXTENSIBILITY ? QEL_CDR_ENCAPSULATION_ID_D_CDR2_BE
                                                   : QEL_CDR_ENCAPSULATION_ID_PL_CDR2_BE;
    } else {
        return QEL_CDR_ENCAPSULATION_ID_INVALID;
    }
    // The ids picked above are the big-endian ones, all even, so setting the low bit selects the
    // little-endian twin without a second table.
    return be ? id : (DDS_UnsignedShort)(id | 1);
}

// Answers true at the first type found that excludes XCDR by its mask, is a non-final aggregate,
// or has an optional member. A null type code is skipped and gives false.
DDS_Boolean DDS_TypeCode_requires_xcdr2(const DDS_TypeCode *tc)
{
    // Depth-first over the type and the types it contains; a type met again (shared or
    // recursive) is not looked at twice.
    std::vector<const DDS_TypeCode *> seen;
    // An explicit stack replaces recursion, so deeply nested types do not consume call stack. Null
    // entries may be pushed freely because they are dropped when popped.
    std::vector<const DDS_TypeCode *> todo{tc};
    while (!todo.empty()) {
        const DDS_TypeCode *t = todo.back();
        todo.pop_back();
        if (t == nullptr || std::find(seen.begin(), seen.end(), t) != seen.end()) continue;
        seen.push_back(t);
        // A zero mask means that nothing was specified and does not count as excluding XCDR; only
        // a nonzero mask lacking the XCDR bit does.
        if (t->representation_mask != 0 && !(t->representation_mask & DDS_XCDR_DATA_REPRESENTATION_MASK)) {
            return DDS_BOOLEAN_TRUE;
        }
        const DDS_TCKind k = kind_of(t);
        if (is_aggregate_kind(k) && extensibility_of(t) != DDS_FINAL_EXTENSIBILITY) return DDS_BOOLEAN_TRUE;
        if (k == DDS_TK_STRUCT || k == DDS_TK_VALUE || k == DDS_TK_UNION) {
            for (DDS_Long i = 0; i < t->member_count; i++) {
                // Union members are not asked whether they are optional, but their types are still
                // queued, so an optional member nested inside a union branch is found.
                if (k != DDS_TK_UNION && member_is_optional(t->members[i])) return DDS_BOOLEAN_TRUE;
                todo.push_back(t->members[i].type);
            }
        }
        // the base of a value type, the discriminator of a union, the element or aliased type
        if (k != DDS_TK_ENUM) todo.push_back(t->content_type);
    }
    return DDS_BOOLEAN_FALSE;
}

DDS_UnsignedShort DDS_TypeCode_get_native_encapsulation(const DDS_TypeCode *tc, DDS_DataRepresentationId_t rep)
{
    return DDS_TypeCode_get_encapsulation(tc, rep, !host_is_le());
}

// Zeroing sets position, origin, status, swap flag and XCDR version at once, which matches the
// native plain CDR id stored at the end. A null buffer is accepted and makes later serialization
// count only.
void QELCdrStream_init(QELCdrStream *s, char *buffer, DDS_UnsignedLong length)
{
    if (!s) return;
    memset(s, 0, sizeof *s);
    s->buffer = buffer;
    s->buffer_length = length;
    s->encapsulation_id = host_is_le() ? QEL_CDR_ENCAPSULATION_ID_CDR_LE : QEL_CDR_ENCAPSULATION_ID_CDR_BE;
}

DDS_Boolean QELCdrStream_setEncapsulation(QELCdrStream *s, DDS_UnsignedShort id)
{
    if (!s || !QELCdrEncapsulation_isValid(id)) {
        VESK_TYPES_FAIL("invalid encapsulation id %u", (unsigned)id);
        if (s) s->status = QEL_CDR_STREAM_STATUS_MALFORMED;
        return DDS_BOOLEAN_FALSE;
    }
    // Id, XCDR version and swap flag have to change together, because the readers and writers made
    // from the stream look at the last two and not at the id.
    s->encapsulation_id = id;
    s->xcdr2 = QELCdrEncapsulation_isXcdr2(id);
    // Swapping is needed when the two sides differ. On a little-endian host, id 0 is big-endian,
    // so true == true gives a swap; id 1 gives false == true and no swap. On a big-endian host the
    // results are reversed.
    s->needs_byte_swap = QELCdrEncapsulation_isBigEndian(id) == host_is_le();
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean QELCdrStream_serializeEncapsulation(QELCdrStream *s, DDS_UnsignedShort id, DDS_UnsignedShort options)
{
    if (!s || !QELCdrStream_setEncapsulation(s, id)) return DDS_BOOLEAN_FALSE;
    if (s->buffer && s->buffer_length - s->position < 4) {
        s->status = QEL_CDR_STREAM_STATUS_OVERFLOW;
        return DDS_BOOLEAN_FALSE;
    }
    // The header bytes are written one by one, high byte first, whatever the payload order is,
    // since a receiver must read the id before it can know that order. Without a buffer only the
    // position moves.
    if (s->buffer) {
        unsigned char *b = reinterpret_cast<unsigned char *>(s->buffer + s->position);
        b[0] = (unsigned char)(id >> 8);
        b[1] = (unsigned char)id;
        b[2] = (unsigned char)(options >> 8);
        b[3] = (unsigned char)options;
    }
    s->encapsulation_options = options;
    s->position += 4;
    // Alignment is counted from the first payload byte, not from the start of the buffer, so the
    // origin moves behind the header. Leaving it out would misplace the padding of payloads when
    // the position before the header is not suitably aligned.
    s->origin = s->position;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean QELXCdrStream_serializeAndSetCdrEncapsulationFromHeader(QELCdrStream *s, DDS_UnsignedShort id)
{
    return QELCdrStream_serializeEncapsulation(s, id, 0);
}

DDS_Boolean QELCdrStream_deserializeEncapsulation(QELCdrStream *s)
{
    if (!s || !s->buffer) return DDS_BOOLEAN_FALSE;
    // The position is compared first because the subtraction is unsigned: a position past the end
    // would wrap to a huge remainder and pass the second test.
    if (s->position > s->buffer_length || s->buffer_length - s->position < 4) {
        VESK_TYPES_FAIL("buffer of %u bytes too short for an encapsulation header", s->buffer_length);
        s->status = QEL_CDR_STREAM_STATUS_OVERFLOW;
        return DDS_BOOLEAN_FALSE;
    }
    const unsigned char *b = reinterpret_cast<const unsigned char *>(s->buffer + s->position);
    // Reading through unsigned char keeps a byte of 0x80 or more from being sign-extended into the
    // high half of the id.
    DDS_UnsignedShort id = (DDS_UnsignedShort)(b[0] << 8 | b[1]);
    // Sets version and byte order for everything decoded afterwards. On an unknown id the position
    // stays in front of the header and the status becomes malformed.
    if (!QELCdrStream_setEncapsulation(s, id)) return DDS_BOOLEAN_FALSE;
    s->encapsulation_options = (DDS_UnsignedShort)(b[2] << 8 | b[3]);
    s->position += 4;
    s->origin = s->position;
    return DDS_BOOLEAN_TRUE;
}

// Appends count elements of a primitive kind without a length prefix of its own. On failure the
// position is unchanged, although part of the buffer may already have been overwritten.
DDS_Boolean QELCdrStream_serializePrimitiveArray(QELCdrStream *s, const void *array, DDS_UnsignedLong count, DDS_TCKind kind)
{
    if (!s || (!array && count) || !is_primitive_kind(kind)) return DDS_BOOLEAN_FALSE;
    if (kind == DDS_TK_OCTET) { // no alignment, no byte order: one copy (a stream without a buffer counts)
        if (s->buffer != nullptr) {
            // Comparing count with the room left, rather than adding it to the position, avoids a
            // 32-bit overflow for large counts.
            if (s->position > s->buffer_length || count > s->buffer_length - s->position) {
                s->status = QEL_CDR_STREAM_STATUS_OVERFLOW;
                return DDS_BOOLEAN_FALSE;
            }
            if (count > 0) memcpy(s->buffer + s->position, array, count);
        }
        s->position += count;
        return DDS_BOOLEAN_TRUE;
    }
    // A throwaway program with only kind and size set lets the normal codec handle alignment and
    // byte swapping for each element, the same way as inside a full sample.
    Prog p;
    p.kind = kind;
    p.size = primitive_size(kind);
    Writer w;
    writer_from_stream(w, s);
    // The index is widened to size_t before multiplying, so the offset into large arrays does not
    // wrap at 32 bits. The loop stops at the first element that does not fit.
    for (DDS_UnsignedLong i = 0; i < count && w.ok; i++) cdr_encode(w, &p, static_cast<const char *>(array) + (size_t)i * p.size);
    if (!w.ok) {
        s->status = QEL_CDR_STREAM_STATUS_OVERFLOW;
        return DDS_BOOLEAN_FALSE;
    }
    s->position = (DDS_UnsignedLong)w.pos;
    return DDS_BOOLEAN_TRUE;
}

// Elements decoded before a failure stay in the caller's array, but the stream position is not
// advanced, so the array content should be used only on success.
DDS_Boolean QELCdrStream_deserializePrimitiveArray(QELCdrStream *s, void *array, DDS_UnsignedLong count, DDS_TCKind kind)
{
    if (!s || (!array && count) || !is_primitive_kind(kind)) return DDS_BOOLEAN_FALSE;
    if (kind == DDS_TK_OCTET && count > 0) { // one copy, as for serialization
        if (s->buffer == nullptr || s->position > s->buffer_length || count > s->buffer_length - s->position) {
            VESK_TYPES_FAIL("cannot decode CDR at byte %u: truncated input", s->position);
            s->status = QEL_CDR_STREAM_STATUS_OVERFLOW;
            return DDS_BOOLEAN_FALSE;
        }
        memcpy(array, s->buffer + s->position, count);
        s->position += count;
        return DDS_BOOLEAN_TRUE;
    }
    Prog p;
    p.kind = kind;
    p.size = primitive_size(kind);
    Reader r;
    if (!reader_from_stream(r, s)) return DDS_BOOLEAN_FALSE;
    for (DDS_UnsignedLong i = 0; i < count; i++) {
        if (!cdr_decode(r, &p, static_cast<char *>(array) + (size_t)i * p.size)) {
            s->status = r.status;
            return DDS_BOOLEAN_FALSE;
        }
    }
    s->position = (DDS_UnsignedLong)r.pos;
    return DDS_BOOLEAN_TRUE;
}

// ---------------------------------------------------------------- programs

QELXCdrInterpreterPrograms *QELXCdrInterpreterPrograms_new(const DDS_TypeCode *tc, const QELXCdrProgramProperty *property)
{
    if (!tc) {
        VESK_TYPES_FAIL("null type code");
        return nullptr;
    }
    Programs *p = programs_build(tc, property);
    if (!p) return nullptr;
    // Programs is the first (only) member: the public handle is the same object
    static_assert(sizeof(QELXCdrInterpreterPrograms) == sizeof(Programs));
    return reinterpret_cast<QELXCdrInterpreterPrograms *>(p);
}

// For programs obtained from QELXCdrInterpreterPrograms_new. Handles from the global list go
// through DDS_TypeCodeFactory_remove_programs_from_global_list instead, because the list would
// keep a pointer to the released object.
void QELXCdrInterpreterPrograms_delete(QELXCdrInterpreterPrograms *ps)
{
    if (ps) programs_release(&ps->p);
}

const DDS_TypeCode *QELXCdrInterpreterPrograms_get_typecode(const QELXCdrInterpreterPrograms *ps)
{
    return ps ? ps->p.tc : nullptr;
}

} // extern "C"

namespace {
// Guards the list and the global_refs count of its entries. Every access to either in the
// functions below happens with it held.
std::mutex g_programs_mutex;
// The vector is a function-local static, so it is constructed on first use and is ready even when
// called during the static initialization of another source file.
std::vector<Programs *> &programs_list()
{
    static std::vector<Programs *> l;
    return l;
}
} // namespace

extern "C" {

// Passing no property asks for the C layout, which is kept apart from class binding programs in
// the lookup.
QELXCdrInterpreterPrograms *DDS_TypeCodeFactory_assert_programs_in_global_list(DDS_TypeCodeFactory *f, const DDS_TypeCode *tc,
                                                                              DDS_Long mask)
{
    return DDS_TypeCodeFactory_assert_programs_in_global_list_w_property(f, tc, nullptr, mask);
}

QELXCdrInterpreterPrograms *DDS_TypeCodeFactory_assert_programs_in_global_list_w_property(
    DDS_TypeCodeFactory *, const DDS_TypeCode *tc, const QELXCdrProgramProperty *property, DDS_Long)
{
    if (!tc) return nullptr;
    // Held across both search and build. Released in between, two threads asking for the same new
    // type could each add an entry for it.
    std::lock_guard<std::mutex> lock(g_programs_mutex);
    // programs of the class binding lay samples out as the classes do: they are shared only with
    // callers of the same binding record and holder accessor, never with the C layout's
    QELXCdrExternalValueAccessor ext = property ? property->external_value_accessor : nullptr;
    for (Programs *p : programs_list()) {
        if (p->class_binding != (property != nullptr) || p->ext != ext) continue;
        if (p->class_binding && p->source_sai != tc->sample_access_info) continue;
        // The pointer comparison saves the full structural comparison when it is the same object;
        // otherwise equal type codes from different callers share one entry.
        if (p->tc == tc || DDS_TypeCode_equal(p->tc, tc, nullptr)) {
            p->global_refs++;
            return reinterpret_cast<QELXCdrInterpreterPrograms *>(p);
        }
    }
    // the list keeps its own copy of the type code so that callers may release theirs
    DDS_TypeCode *copy = DDS_TypeCodeFactory_clone_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr);
    if (!copy) return nullptr;
    Programs *p = programs_build(copy, property);
    DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), copy, nullptr);
    if (!p) return nullptr;
    // Recorded from the caller's type code, not from the copy, because later lookups compare this
    // pointer with the one in their caller's type code.
    p->source_sai = tc->sample_access_info;
    p->global_refs = 1;
    programs_list().push_back(p);
    return reinterpret_cast<QELXCdrInterpreterPrograms *>(p);
}

// Each successful assert needs one matching removal. After two asserts of equal types the count is
// 2: the first removal leaves 1 and the second releases the programs. A handle that is not listed
// is logged and otherwise ignored.
void DDS_TypeCodeFactory_remove_programs_from_global_list(DDS_TypeCodeFactory *, QELXCdrInterpreterPrograms *ps)
{
    if (!ps) return;
    std::lock_guard<std::mutex> lock(g_programs_mutex);
    auto &l = programs_list();
    for (size_t i = 0; i < l.size(); i++) {
        if (l[i] != &ps->p) continue;
        if (--l[i]->global_refs == 0) {
            programs_release(l[i]);
            l.erase(l.begin() + (long)i);
        }
        return;
    }
    VESK_TYPES_FAIL("programs not in the global list");
}

DDS_UnsignedLong QELXCdrInterpreter_getGlobalXtypeComplianceMask(void) { return g_compliance_mask.load(); }
void QELXCdrInterpreter_setGlobalXtypeComplianceMask(DDS_UnsignedLong mask) { g_compliance_mask.store(mask); }

// ---------------------------------------------------------------- samples

DDS_UnsignedLong QELXCdrInterpreter_get_sample_size(const QELXCdrInterpreterPrograms *ps)
{
    const Prog *p = root_of(ps);
    return p ? p->size : 0;
}

DDS_Boolean QELXCdrInterpreter_initialize_sample(const QELXCdrInterpreterPrograms *ps, void *sample, DDS_Boolean alloc_opt)
{
    const Prog *p = root_of(ps);
    if (!p || !sample) return DDS_BOOLEAN_FALSE;
    // Clears the memory without releasing anything, so a sample that already owns allocations must
    // be finalized first or they are lost.
    memset(sample, 0, p->size);
    return sample_init(p, sample, alloc_opt != 0);
}

void QELXCdrInterpreter_finalize_sample(const QELXCdrInterpreterPrograms *ps, void *sample)
{
    const Prog *p = root_of(ps);
    if (p && sample) sample_fini(p, sample);
}

// Goes over the direct members of a struct or value type and releases the optional ones. The other
// members stay as they are, and samples of other kinds are not touched.
void QELXCdrInterpreter_finalize_optional_members(const QELXCdrInterpreterPrograms *ps, void *sample)
{
    const Prog *p = root_of(ps);
    if (!p || !sample || (p->kind != DDS_TK_STRUCT && p->kind != DDS_TK_VALUE)) return;
    for (const MemberProg &m : p->members)
        if (m.optional) member_release(m, sample);
}

DDS_Boolean QELXCdrInterpreter_reset_sample(const QELXCdrInterpreterPrograms *ps, void *sample)
{
    const Prog *p = root_of(ps);
    if (!p || !sample) return DDS_BOOLEAN_FALSE;
    return class_sample_reset(p, sample) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean QELXCdrInterpreter_reset_sample_for_read(const QELXCdrInterpreterPrograms *ps, void *sample)
{
    const Prog *p = root_of(ps);
    if (!p || !sample) return DDS_BOOLEAN_FALSE;
    return class_sample_reset(p, sample, true) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean QELXCdrInterpreter_copy_sample(const QELXCdrInterpreterPrograms *ps, void *dst, const void *src)
{
    const Prog *p = root_of(ps);
    return p && dst && src && sample_copy(p, dst, src);
}

DDS_Boolean QELXCdrInterpreter_equal_sample(const QELXCdrInterpreterPrograms *ps, const void *a, const void *b)
{
    const Prog *p = root_of(ps);
    return p && a && b && sample_equal(p, a, b);
}

DDS_Boolean QELXCdrInterpreter_copy_key(const QELXCdrInterpreterPrograms *ps, void *dst, const void *src)
{
    const Prog *p = root_of(ps);
    return p && dst && src && cdr_copy_key(p, dst, src);
}

// ---------------------------------------------------------------- streams

DDS_Boolean QELXCdrInterpreter_serialize(const QELXCdrInterpreterPrograms *ps, const void *sample, QELCdrStream *s,
                                         DDS_Boolean key_only)
{
    const Prog *p = root_of(ps);
    if (!p || !sample || !s) return DDS_BOOLEAN_FALSE;
    Writer w;
    writer_from_stream(w, s);
    bool ok = key_only ? cdr_encode_key(w, p, sample) : cdr_encode(w, p, sample);
    if (!ok) {
        s->status = QEL_CDR_STREAM_STATUS_OVERFLOW;
        return DDS_BOOLEAN_FALSE;
    }
    // The position is stored only after full success, so a caller can enlarge the buffer and try
    // again from the same place.
    s->position = (DDS_UnsignedLong)w.pos;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean QELXCdrInterpreter_deserialize(const QELXCdrInterpreterPrograms *ps, void *sample, QELCdrStream *s,
                                           DDS_Boolean key_only)
{
    const Prog *p = root_of(ps);
    if (!p || !sample || !s || !s->buffer) return DDS_BOOLEAN_FALSE;
    Reader r;
    if (!reader_from_stream(r, s)) return DDS_BOOLEAN_FALSE;
    bool ok = key_only ? cdr_decode_key(r, p, sample) : cdr_decode(r, p, sample);
    if (!ok) {
        // The decoder's own status is passed on when it set one; otherwise a general error is
        // reported, so that a failed decode never leaves the status at zero through this path.
        s->status = r.status ? r.status : QEL_CDR_STREAM_STATUS_ERROR;
        return DDS_BOOLEAN_FALSE;
    }
    s->position = (DDS_UnsignedLong)r.pos;
    return DDS_BOOLEAN_TRUE;
}

DDS_UnsignedLong QELXCdrInterpreter_get_serialized_size(const QELXCdrInterpreterPrograms *ps, const void *sample,
                                                       DDS_Boolean include_encapsulation, DDS_UnsignedShort id,
                                                       DDS_UnsignedLong current_alignment)
{
    const Prog *p = root_of(ps);
    if (!p || !sample || !QELCdrEncapsulation_isValid(id)) return 0;
    Writer w;
    w.counting = true;
    w.x2 = QELCdrEncapsulation_isXcdr2(id);
    // Counting starts at the caller's current offset so that padding comes out as it would there,
    // and the offset is subtracted again afterwards. If encoding moves the position from 4 to 16,
    // the result is 12, or 16 with the header.
    w.pos = current_alignment;
    if (!cdr_encode(w, p, sample)) return 0;
    uint64_t n = w.pos - current_alignment + (include_encapsulation ? 4 : 0);
    // A size that does not fit in 32 bits is returned as 0, the same value as for bad arguments or
    // a failed encode.
    return n > 0xFFFFFFFFull ? 0 : (DDS_UnsignedLong)n;
}

// Turns a 64-bit bound into the public 32-bit value. The unbounded marker is tested before the
// header is added, since adding 4 would make it unrecognizable. Bounds too large to express are
// reported as unbounded too: 12 with a header gives 16, while anything above the limit is clamped
// to it.
static DDS_UnsignedLong report(uint64_t v, bool header)
{
    if (v == kUnbounded) return QEL_CDR_MAX_SERIALIZED_SIZE_UNBOUNDED;
    v += header ? 4 : 0;
    return v > QEL_CDR_MAX_SERIALIZED_SIZE_UNBOUNDED ? QEL_CDR_MAX_SERIALIZED_SIZE_UNBOUNDED : (DDS_UnsignedLong)v;
}

DDS_UnsignedLong QELXCdrInterpreter_get_max_serialized_size(const QELXCdrInterpreterPrograms *ps, DDS_Boolean header,
                                                           DDS_UnsignedShort id, DDS_Boolean key_only)
{
    const Prog *p = root_of(ps);
    if (!p || !QELCdrEncapsulation_isValid(id)) return 0;
    // The bounds are stored in the program, indexed first by XCDR version and then by whether only
    // the key counts, so this is a plain lookup. The minimum size below is computed on each call.
    return report(p->max_size[QELCdrEncapsulation_isXcdr2(id) ? 1 : 0][key_only ? 1 : 0], header);
}

DDS_UnsignedLong QELXCdrInterpreter_get_min_serialized_size(const QELXCdrInterpreterPrograms *ps, DDS_Boolean header,
                                                           DDS_UnsignedShort id)
{
    const Prog *p = root_of(ps);
    if (!p || !QELCdrEncapsulation_isValid(id)) return 0;
    return report(cdr_min_end(p, 0, QELCdrEncapsulation_isXcdr2(id)), header);
}

DDS_UnsignedLong QELXCdrInterpreter_get_max_key_size_for_keyhash(const QELXCdrInterpreterPrograms *ps)
{
    const Prog *p = root_of(ps);
    // The key bound is the XCDR2 one and leaves out the header.
    return p ? report(p->max_size[1][1], false) : 0;
}

// `quiet`: a failure (a buffer too small among others) is not logged; the caller retries sized.
static DDS_Boolean to_buffer(const QELXCdrInterpreterPrograms *ps, const void *sample, DDS_DataRepresentationId_t rep,
                             DDS_Boolean be, char *buffer, DDS_UnsignedLong *length, bool key_only, bool quiet = false)
{
    const Prog *p = root_of(ps);
    if (!p || !sample || !length) {
        if (!quiet) VESK_TYPES_FAIL("null argument");
        return DDS_BOOLEAN_FALSE;
    }
    // The id comes from the type code of the programs, so a representation that its mask excludes
    // is refused before any byte is written.
    DDS_UnsignedShort id = DDS_TypeCode_get_encapsulation(ps->p.tc, rep, be);
    if (id == QEL_CDR_ENCAPSULATION_ID_INVALID) {
        if (!quiet) {
            VESK_TYPES_FAIL("type %s has no encapsulation for representation %d", p->tc->name ? p->tc->name : "?", rep);
        }
        return DDS_BOOLEAN_FALSE;
    }
    // A key goes out in plain form even when its type is mutable or extensible. A long is not an
    // aggregate, so asking for its encapsulation in the same version and byte order gives the
    // plain CDR or CDR2 id.
    if (key_only) id = DDS_TypeCode_get_encapsulation(&DDS_g_tc_long, QELCdrEncapsulation_isXcdr2(id) ? 2 : 0, be);
    Writer w;
    w.x2 = QELCdrEncapsulation_isXcdr2(id);
    w.swap = QELCdrEncapsulation_isBigEndian(id) == host_is_le();
    // Position and origin both start behind the 4-byte header: the resulting length includes it,
    // while alignment is counted from the payload.
    w.origin = 4;
    w.pos = 4;
    // Without a buffer the call only measures, and length receives the size to allocate. With one,
    // length gives the capacity on entry and the bytes used on return; a failed call leaves it
    // unchanged.
    if (!buffer) {
        w.counting = true;
    } else {
        if (*length < 4) {
            if (!quiet) VESK_TYPES_FAIL("buffer of %u bytes too small", *length);
            return DDS_BOOLEAN_FALSE;
        }
        w.buf = buffer;
        w.cap = *length;
        buffer[0] = (char)(id >> 8);
        buffer[1] = (char)id;
        buffer[2] = 0;
        buffer[3] = 0;
    }
    bool ok = key_only ? cdr_encode_key(w, p, sample) : cdr_encode(w, p, sample);
    if (!ok) {
        if (!quiet) {
            VESK_TYPES_FAIL("cannot serialize a sample of %s (buffer of %u bytes)", p->tc->name ? p->tc->name : "?", *length);
        }
        return DDS_BOOLEAN_FALSE;
    }
    // the payload is padded to a multiple of 4, the padding recorded in the options
    size_t pad = (4 - (w.pos & 3)) & 3;
    // A payload ending at 13 gets (4 - 1) & 3 = 3 bytes and ends at 16; one ending at 16 gets (4 -
    // 0) & 3 = 0. The padding has to fit as well, so a buffer with room for just the unpadded data
    // is too small.
    if (pad) {
        w.raw("\0\0\0", pad);
        if (!w.ok) return DDS_BOOLEAN_FALSE;
        if (buffer) buffer[3] = (char)pad;
    }
    // Checked before narrowing, as otherwise a very large sample would report a small, wrapped
    // length.
    if (w.pos > 0xFFFFFFFFull) return DDS_BOOLEAN_FALSE;
    *length = (DDS_UnsignedLong)w.pos;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean QELXCdrInterpreter_to_cdr_buffer(const QELXCdrInterpreterPrograms *ps, const void *sample,
                                             DDS_DataRepresentationId_t rep, DDS_Boolean be, char *buffer,
                                             DDS_UnsignedLong *length)
{
    return to_buffer(ps, sample, rep, be, buffer, length, false);
}

DDS_Boolean QELXCdrInterpreter_to_cdr_buffer_onceI(const QELXCdrInterpreterPrograms *ps, const void *sample,
                                                   DDS_DataRepresentationId_t rep, DDS_Boolean be, char *buffer,
                                                   DDS_UnsignedLong *length, DDS_KeyHash_t *kh)
{
    const Prog *p = root_of(ps);
    // A null buffer is refused here instead of being measured, since the hash may be read back
    // from the written bytes. The failure is silent, which lets a caller try a buffer of guessed
    // size first.
    if (!p || !buffer || !to_buffer(ps, sample, rep, be, buffer, length, false, true)) return DDS_BOOLEAN_FALSE;
    if (kh == nullptr) return DDS_BOOLEAN_TRUE;
    // The key read back from the bytes just written when it lies at fixed offsets (a few copies),
    // else (or when the bytes hold a key value the decoder would refuse) from the sample.
    const bool x2 = QELCdrEncapsulation_isXcdr2((DDS_UnsignedShort)(((unsigned char)buffer[0] << 8) | (unsigned char)buffer[1]));
    if (p->keyed && p->key_plan[x2 ? 1 : 0].valid &&
        key_hash_from_bytes(p, reinterpret_cast<const unsigned char *>(buffer), *length, kh->value)) {
        kh->length = 16;
        return DDS_BOOLEAN_TRUE;
    }
    return QELXCdrInterpreter_instance_to_keyhash(ps, sample, kh);
}

DDS_Boolean QELXCdrInterpreter_key_to_cdr_buffer(const QELXCdrInterpreterPrograms *ps, const void *sample,
                                                 DDS_DataRepresentationId_t rep, DDS_Boolean be, char *buffer,
                                                 DDS_UnsignedLong *length)
{
    return to_buffer(ps, sample, rep, be, buffer, length, true);
}

DDS_Boolean QELXCdrInterpreter_from_cdr_buffer(const QELXCdrInterpreterPrograms *ps, void *sample, const char *buffer,
                                               DDS_UnsignedLong length, DDS_Boolean key_only)
{
    const Prog *p = root_of(ps);
    if (!p || !sample || !buffer) {
        VESK_TYPES_FAIL("null argument");
        return DDS_BOOLEAN_FALSE;
    }
    QELCdrStream s;
    // The stream type holds a non-const pointer; the cast is sound because the decoding calls that
    // follow only read from the buffer.
    QELCdrStream_init(&s, const_cast<char *>(buffer), length);
    if (!QELCdrStream_deserializeEncapsulation(&s)) return DDS_BOOLEAN_FALSE;
    return QELXCdrInterpreter_deserialize(ps, sample, &s, key_only);
}

DDS_Boolean QELXCdrInterpreter_instance_to_keyhash(const QELXCdrInterpreterPrograms *ps, const void *sample, DDS_KeyHash_t *kh)
{
    const Prog *p = root_of(ps);
    if (!p || !sample || !kh) return DDS_BOOLEAN_FALSE;
    if (!cdr_key_hash(p, sample, kh->value)) return DDS_BOOLEAN_FALSE;
    // A type without key fields still succeeds, with a hash length of 0, so callers tell the two
    // cases apart by the length and not by the return value.
    kh->length = p->keyed ? 16 : 0;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean QELXCdrInterpreter_serialized_sample_to_keyhash(const QELXCdrInterpreterPrograms *ps, const char *buffer,
                                                            DDS_UnsignedLong length, DDS_Boolean key_only,
                                                            DDS_KeyHash_t *kh)
{
    const Prog *p = root_of(ps);
    if (!p || !buffer || !kh) return DDS_BOOLEAN_FALSE;
    // The hash is first attempted straight from the encoded bytes, which avoids building a sample.
    // This applies to full samples only; a key-only payload, or bytes this route cannot handle,
    // goes through the decoder.
    if (!key_only && key_hash_from_bytes(p, reinterpret_cast<const unsigned char *>(buffer), length, kh->value)) {
        kh->length = p->keyed ? 16 : 0;
        return DDS_BOOLEAN_TRUE;
    }
    // Decode the sample, then hash its key. Small samples live on the stack.
    alignas(16) char small[512];
    std::vector<char> large;
    void *s = small;
    // Samples of up to 512 bytes use the stack buffer; one of 513 bytes takes the heap vector,
    // which frees itself on every return path.
    if (p->size > sizeof small) {
        large.resize(p->size);
        s = large.data();
    }
    memset(s, 0, p->size);
    // Finalizing also follows a failed initialization, to release what was allocated by then. The
    // zeroing just before matters here, because members not reached hold zeros instead of stack
    // garbage.
    if (!sample_init(p, s)) {
        sample_fini(p, s);
        return DDS_BOOLEAN_FALSE;
    }
    bool ok = QELXCdrInterpreter_from_cdr_buffer(ps, s, buffer, length, key_only) &&
              QELXCdrInterpreter_instance_to_keyhash(ps, s, kh);
    // Runs whether decoding succeeded or not, as a decode that fails halfway may already have
    // allocated members.
    sample_fini(p, s);
    return ok;
}

DDS_Boolean QELXCdrInterpreter_key_hash_from_bytesI(const QELXCdrInterpreterPrograms *ps, const char *buffer,
                                                    DDS_UnsignedLong length, DDS_Boolean by_plan, DDS_KeyHash_t *kh)
{
    const Prog *p = root_of(ps);
    if (!p || !buffer || !kh || length < 2) return DDS_BOOLEAN_FALSE;
    const unsigned id = ((unsigned)(unsigned char)buffer[0] << 8) | (unsigned char)buffer[1];
    // With by_plan set, the plan for the version named in the header must exist; the call then
    // fails instead of quietly hashing by another route. The length test above guarantees the two
    // id bytes read for this.
    if (by_plan && !p->key_plan[QELCdrEncapsulation_isXcdr2((DDS_UnsignedShort)id) ? 1 : 0].valid) return DDS_BOOLEAN_FALSE;
    if (!key_hash_from_bytes(p, reinterpret_cast<const unsigned char *>(buffer), length, kh->value, by_plan != 0))
        return DDS_BOOLEAN_FALSE;
    kh->length = p->keyed ? 16 : 0;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean QELXCdrInterpreter_has_key_planI(const QELXCdrInterpreterPrograms *ps, DDS_Boolean xcdr2)
{
    const Prog *p = root_of(ps);
    return p && p->key_plan[xcdr2 ? 1 : 0].valid;
}

DDS_UnsignedLong DDS_TypeCode_get_cdr_serialized_sample_max_size_all_representationI(const DDS_TypeCode *tc,
                                                                                     DDS_DataRepresentationId_t rep)
{
    // Builds complete programs just to read one bound and releases them again, so the cost grows
    // with the type; it is better not called per sample.
    Programs *p = programs_build(tc);
    if (!p) return 0;
    bool x2 = rep == DDS_XCDR2_DATA_REPRESENTATION;
    // Resolves the automatic choice through the encapsulation lookup, so the bound belongs to the
    // version that serialization would pick: XCDR if the mask allows it, otherwise XCDR2.
    if (rep == DDS_AUTO_DATA_REPRESENTATION)
        x2 = QELCdrEncapsulation_isXcdr2(DDS_TypeCode_get_native_encapsulation(tc, rep));
    DDS_UnsignedLong r = report(p->root->max_size[x2 ? 1 : 0][0], true);
    programs_release(p);
    return r;
}

DDS_Long DDS_TypeCode_max_serialized_size_compare(const DDS_TypeCode *a, const DDS_TypeCode *b, DDS_DataRepresentationId_t rep)
{
    DDS_UnsignedLong x = DDS_TypeCode_get_cdr_serialized_sample_max_size_all_representationI(a, rep);
    DDS_UnsignedLong y = DDS_TypeCode_get_cdr_serialized_sample_max_size_all_representationI(b, rep);
    // Compared explicitly because the difference of two unsigned sizes could not express a
    // negative result. Unbounded types share one value and compare equal, and a type whose
    // programs cannot be built counts as 0.
    return x < y ? -1 : x > y ? 1 : 0;
}

} // extern "C"
