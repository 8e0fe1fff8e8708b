// Dynamic data: typed access to samples laid out by interpreter programs.
#include "vesk/types/dynamicdata.h"

#include <cmath>
#include <limits>
#include <vector>

#include "cdr_codec.h"

using namespace vesk::types;

// Gives callers typed, run-time access to samples whose memory layout is described by a Prog tree
// instead of a compiled struct. A DDS_DynamicData pairs a program with a sample. Member access
// goes through locate, which turns a name or one-based id into a Target holding the value's type
// and address; the accessors then check the kind and convert or copy at that address. The same
// object can hold a sample of its own or, while bound, be a view into a parent's sample, and the
// saved fields keep its own state until it is unbound. Serialisation and key hashing run the same
// program over the same sample, and the type support at the end hands out objects for one type.
extern "C" const DDS_DynamicDataProperty_t DDS_DYNAMIC_DATA_PROPERTY_DEFAULT_VALUE = DDS_DYNAMIC_DATA_PROPERTY_DEFAULT;

namespace {

// The C struct keeps its program, sample and program set as untyped pointers; these helpers are
// the casts back. They do not test for null, so callers check dd and its fields first.
inline const Prog *prog_of(const DDS_DynamicData *dd) { return static_cast<const Prog *>(dd->_prog); }
inline char *sample_of(const DDS_DynamicData *dd) { return static_cast<char *>(dd->_sample); }
inline Programs *programs_of(const DDS_DynamicData *dd) { return static_cast<Programs *>(dd->_programs); }

// Type name for messages. Falls back to "?" when the program, its type code or the name is null,
// so the result can always be passed to a %s.
const char *tname(const Prog *p) { return p && p->tc && p->tc->name ? p->tc->name : "?"; }

// Reports a failure and returns BAD_PARAMETER, so a caller can do both in one return statement.
// Two string arguments are always passed on, which is why formats that need one name end in an
// extra %s that receives the empty default of b.
DDS_ReturnCode_t bad(const char *fmt, const char *a, const char *b = "")
{
    VESK_TYPES_FAIL(fmt, a, b);
    return DDS_RETCODE_BAD_PARAMETER;
}

// Result of a lookup: where a value lives and how to interpret it. It owns nothing; ptr points
// into the sample that was searched, so it holds only until that storage is moved or released.
struct Target {
    const Prog *type = nullptr;
    char *ptr = nullptr;
    // Stays null when the target is a sequence or array element, or the whole object, since those
    // have no member description.
    const MemberProg *member = nullptr;
    // Zero-based position, one less than the id used by callers. It stays -1 when
    // locate_collection returns the object itself.
    int index = -1;
};

// Linear search with a case-sensitive comparison, returning the zero-based index or -1. The name
// must not be null; callers test it before choosing between name and id.
int find_by_name(const Prog *p, const char *name)
{
    for (size_t i = 0; i < p->members.size(); i++)
        if (strcmp(p->members[i].name, name) == 0) return (int)i;
    return -1;
}

// Central lookup behind the member accessors. A non-null name wins over id. With write false the
// sample is left unchanged and an absent value gives NO_DATA; with write true an absent member is
// created, a union is switched to the requested branch and a sequence is grown to reach the
// element.
DDS_ReturnCode_t locate(const DDS_DynamicData *dd, const char *name, DDS_Long id, bool write, Target &t)
{
    if (!dd) return DDS_RETCODE_BAD_PARAMETER;
    const Prog *p = prog_of(dd);
    char *s = sample_of(dd);
    if (!p || !s) {
        VESK_TYPES_FAIL("dynamic data has no type");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    switch (p->kind) {
    case DDS_TK_STRUCT: case DDS_TK_VALUE: {
        // Ids are positions counted from 1, not the ids declared in the type. In a struct of 3
        // members, id 3 gives index 2, while ids 0 and 4 give -1 and are refused below.
        int idx = name ? find_by_name(p, name) : (id >= 1 && (size_t)id <= p->members.size() ? id - 1 : -1);
        if (idx < 0) {
            if (name) return bad("no member %s in %s", name, tname(p));
            VESK_TYPES_FAIL("no member with id %d in %s", id, tname(p));
            return DDS_RETCODE_BAD_PARAMETER;
        }
        const MemberProg &m = p->members[idx];
        // member_value yields null when the member has no storage at present. A reader stops there
        // with NO_DATA; a writer asks for storage, so null from the second call means that
        // allocation failed.
        char *ptr = const_cast<char *>(static_cast<const char *>(member_value(m, s)));
        if (!ptr) {
            if (!write) return DDS_RETCODE_NO_DATA;
            ptr = static_cast<char *>(member_value_for_write(m, s));
            if (!ptr) return DDS_RETCODE_OUT_OF_RESOURCES;
        }
        t.type = m.type;
        t.ptr = ptr;
        t.member = &m;
        t.index = idx;
        return DDS_RETCODE_OK;
    }
    case DDS_TK_UNION: {
        int idx = name ? find_by_name(p, name) : (id >= 1 && (size_t)id <= p->members.size() ? id - 1 : -1);
        if (idx < 0) {
            if (name) return bad("no branch %s in %s", name, tname(p));
            VESK_TYPES_FAIL("no branch with id %d in %s", id, tname(p));
            return DDS_RETCODE_BAD_PARAMETER;
        }
        // The discriminator decides which branch is live, so it is compared with the requested one
        // before the branch storage is interpreted.
        int cur = union_branch_for(p, read_disc(p, s));
        if (cur != idx) {
            if (!write) return DDS_RETCODE_NO_DATA;
            // Writing to another branch first needs a discriminator value that selects it. The
            // switch happens before the address is taken, so the storage already belongs to the
            // new branch when the caller writes to it.
            int64_t d;
            if (!union_disc_for_branch(p, idx, d)) return bad("no discriminator value selects branch %s of %s", p->members[idx].name, tname(p));
            if (!union_select(p, s, d)) return DDS_RETCODE_OUT_OF_RESOURCES;
        }
        const MemberProg &m = p->members[idx];
        char *ptr = s + union_branch_offset(p, idx);
        // An external branch stores a pointer in the union instead of the value, so one more step
        // is needed to reach the value. If that pointer is null the lookup ends in ERROR below.
        if (m.external) ptr = *reinterpret_cast<char **>(ptr);
        t.type = m.type;
        t.ptr = ptr;
        t.member = &m;
        t.index = idx;
        return ptr ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;
    }
    case DDS_TK_SEQUENCE: {
        // Elements have no names. The id test also guarantees that id - 1 is not negative before
        // it is converted to unsigned.
        if (name || id < 1) return bad("sequence elements are addressed by id%s%s", "", "");
        DDS_SeqHeader *h = reinterpret_cast<DDS_SeqHeader *>(s);
        uint32_t i = (uint32_t)(id - 1);
        if (i >= h->_length) {
            if (!write) {
                VESK_TYPES_FAIL("element %u beyond the sequence length %u", i, h->_length);
                return DDS_RETCODE_BAD_PARAMETER;
            }
            // Writing past the end extends the sequence just far enough: id 5 on a sequence of
            // length 2 gives i = 4 and a new length of 5.
            if (!seq_resize(p, h, i + 1)) return DDS_RETCODE_OUT_OF_RESOURCES;
        }
        t.type = p->elem;
        // The buffer is fetched after the possible resize, because growing may replace it. The
        // index is widened to size_t before the multiplication so that large offsets do not wrap
        // at 32 bits.
        t.ptr = seq_buf(h) + (size_t)i * p->elem->size;
        t.index = (int)i;
        return DDS_RETCODE_OK;
    }
    case DDS_TK_ARRAY: {
        // Arrays have a fixed element count, so an id outside 1..count is an error for writers as
        // well as readers; nothing grows here.
        if (name || id < 1 || (uint32_t)id > p->count) {
            VESK_TYPES_FAIL("array element id %d outside 1..%u", id, p->count);
            return DDS_RETCODE_BAD_PARAMETER;
        }
        t.type = p->elem;
        t.ptr = s + (size_t)(id - 1) * p->elem->size;
        t.index = id - 1;
        return DDS_RETCODE_OK;
    }
    default:
        VESK_TYPES_FAIL("dynamic data of kind %d has no members", (int)p->kind);
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
}

// Which member kinds a getter of kind `want` reads (lossless widening).
bool readable_as(DDS_TCKind have, DDS_TCKind want)
{
    if (have == want) return true;
    switch (want) {
    case DDS_TK_SHORT: return have == DDS_TK_OCTET || have == DDS_TK_INT8 || have == DDS_TK_UINT8;
    case DDS_TK_USHORT: return have == DDS_TK_OCTET || have == DDS_TK_UINT8;
    // ULONG is missing on purpose of range: 3000000000 fits an unsigned 32-bit value but exceeds
    // the signed maximum of 2147483647. Enumerators can be read as LONG or LONGLONG.
    case DDS_TK_LONG:
        return have == DDS_TK_SHORT || have == DDS_TK_USHORT || have == DDS_TK_OCTET || have == DDS_TK_INT8 ||
               have == DDS_TK_UINT8 || have == DDS_TK_ENUM;
    case DDS_TK_ULONG: return have == DDS_TK_USHORT || have == DDS_TK_OCTET || have == DDS_TK_UINT8;
    case DDS_TK_LONGLONG:
        return have == DDS_TK_LONG || have == DDS_TK_ULONG || have == DDS_TK_SHORT || have == DDS_TK_USHORT ||
               have == DDS_TK_OCTET || have == DDS_TK_INT8 || have == DDS_TK_UINT8 || have == DDS_TK_ENUM;
    case DDS_TK_ULONGLONG:
        return have == DDS_TK_ULONG || have == DDS_TK_USHORT || have == DDS_TK_OCTET || have == DDS_TK_UINT8;
    // A double holds integers of up to 53 bits exactly, so the 32-bit kinds are accepted and the
    // 64-bit kinds are not.
    case DDS_TK_DOUBLE:
        return have == DDS_TK_FLOAT || have == DDS_TK_LONG || have == DDS_TK_ULONG || have == DDS_TK_SHORT ||
               have == DDS_TK_USHORT || have == DDS_TK_OCTET || have == DDS_TK_INT8 || have == DDS_TK_UINT8;
    // A float has 24 significant bits. 16-bit values such as 65535 are exact, but a 32-bit value
    // such as 16777217 would be rounded, so LONG and ULONG are left out.
    case DDS_TK_FLOAT: return have == DDS_TK_SHORT || have == DDS_TK_USHORT || have == DDS_TK_OCTET;
    case DDS_TK_OCTET: return have == DDS_TK_UINT8;
    case DDS_TK_UINT8: return have == DDS_TK_OCTET;
    case DDS_TK_INT8: return false;
    case DDS_TK_WCHAR: return have == DDS_TK_CHAR;
    default: return false;
    }
}

// Stricter than readable_as, because a write does not widen: a SHORT cannot be stored in a LONG
// member. The exceptions are OCTET and UINT8, which are interchangeable, and enums, which take a
// LONG or ULONG. Apart from enums, accepted pairs have the same width, and set_prim and
// set_prim_array rely on that when they copy raw bytes.
bool writable_as(DDS_TCKind have, DDS_TCKind given)
{
    if (have == given) return true;
    if (have == DDS_TK_ENUM) return given == DDS_TK_LONG || given == DDS_TK_ULONG;
    if (have == DDS_TK_OCTET) return given == DDS_TK_UINT8;
    if (have == DDS_TK_UINT8) return given == DDS_TK_OCTET;
    return false;
}

bool is_float_kind(DDS_TCKind k) { return k == DDS_TK_FLOAT || k == DDS_TK_DOUBLE; }

// Reads a primitive of kind `have` at p into *out of kind `want`.
void convert_read(DDS_TCKind have, const void *p, DDS_TCKind want, void *out)
{
    // Equal kinds are copied byte for byte. Long double is given 16 bytes explicitly instead of
    // using primitive_size; get_prim_array and ops_for use the same width, so the three must stay
    // in step.
    if (have == want) {
        memcpy(out, p, want == DDS_TK_LONGDOUBLE ? 16 : primitive_size(want));
        // Any non-zero stored byte is returned as 1, so callers can compare booleans directly.
        if (want == DDS_TK_BOOLEAN) *static_cast<uint8_t *>(out) = *static_cast<const uint8_t *>(p) ? 1 : 0;
        return;
    }
    if (is_float_kind(want)) {
        double v;
        // Float is the one floating source that gets here with a different target kind:
        // readable_as admits no conversion from double. Other sources are integers and go through
        // load_int, so a stored octet 7 becomes 7.0.
        if (have == DDS_TK_FLOAT) {
            float f;
            memcpy(&f, p, 4);
            v = f;
        } else {
            v = (double)load_int(have, p);
        }
        if (want == DDS_TK_FLOAT) {
            float f = (float)v;
            memcpy(out, &f, 4);
        } else {
            memcpy(out, &v, 8);
        }
        return;
    }
    // The source kind decides how the bytes are read and the wanted kind decides how many are
    // written. readable_as has to be checked first, since no range test is made here.
    store_int(want, out, load_int(have, p));
}

// Common body of the scalar getters. K is the kind the caller wants and T its C type, which must
// have the size of K because convert_read writes to value untyped. An absent optional member or
// unselected branch comes back as NO_DATA with value untouched.
template <DDS_TCKind K, class T>
DDS_ReturnCode_t get_prim(const DDS_DynamicData *dd, T *value, const char *name, DDS_Long id)
{
    if (!value) return DDS_RETCODE_BAD_PARAMETER;
    Target t;
    DDS_ReturnCode_t rc = locate(dd, name, id, false, t);
    if (rc != DDS_RETCODE_OK) return rc;
    if (!readable_as(t.type->kind, K)) {
        VESK_TYPES_FAIL("member %s of kind %d cannot be read as kind %d", name ? name : "", (int)t.type->kind, (int)K);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    convert_read(t.type->kind, t.ptr, K, value);
    return DDS_RETCODE_OK;
}

// Scans the enumerators for this ordinal. The program must belong to an enum type, as only the
// member list of its type code is consulted.
bool enum_has(const Prog *e, int64_t v)
{
    for (DDS_Long i = 0; i < e->tc->member_count; i++)
        if (e->tc->members[i].ordinal == v) return true;
    return false;
}

// Common body of the scalar setters. The lookup runs in write mode, so setting a value also
// creates an absent member, selects its union branch or extends its sequence.
template <DDS_TCKind K, class T>
DDS_ReturnCode_t set_prim(DDS_DynamicData *dd, const char *name, DDS_Long id, T value)
{
    Target t;
    DDS_ReturnCode_t rc = locate(dd, name, id, true, t);
    if (rc != DDS_RETCODE_OK) return rc;
    if (!writable_as(t.type->kind, K)) {
        VESK_TYPES_FAIL("member %s of kind %d cannot be written as kind %d", name ? name : "", (int)t.type->kind, (int)K);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (t.type->kind == DDS_TK_ENUM) {
        // The value is widened according to the caller's signedness. A ULONG of 4294967295 stays
        // 4294967295 and does not match an enumerator with ordinal -1, while a LONG of -1 does.
        int64_t v = K == DDS_TK_ULONG ? (int64_t)(uint32_t)value : (int64_t)(int32_t)value;
        if (!enum_has(t.type, v)) {
            VESK_TYPES_FAIL("%lld is no enumerator of %s", (long long)v, tname(t.type));
            return DDS_RETCODE_BAD_PARAMETER;
        }
        store_int(DDS_TK_ENUM, t.ptr, v);
        return DDS_RETCODE_OK;
    }
    // Stores exactly 0 or 1, whatever non-zero value the caller passed.
    if (K == DDS_TK_BOOLEAN) {
        *reinterpret_cast<uint8_t *>(t.ptr) = value ? 1 : 0;
        return DDS_RETCODE_OK;
    }
    // writable_as has left only kinds of equal width at this point, so sizeof(T) bytes fill the
    // member exactly.
    memcpy(t.ptr, &value, sizeof(T));
    return DDS_RETCODE_OK;
}

// The collection a whole-array / whole-sequence accessor works on: a member, or self.
DDS_ReturnCode_t locate_collection(const DDS_DynamicData *dd, const char *name, DDS_Long id, bool write, Target &t)
{
    // Member ids start at 1, which leaves a null name with id 0 free to mean the object itself.
    // That is how a DDS_DynamicData whose own type is a sequence or array is read or written as a
    // whole.
    if (!name && id == 0) {
        if (!dd || !prog_of(dd)) return DDS_RETCODE_PRECONDITION_NOT_MET;
        t.type = prog_of(dd);
        t.ptr = sample_of(dd);
        return DDS_RETCODE_OK;
    }
    return locate(dd, name, id, write, t);
}

// Copies a whole sequence or array into caller memory, converting element by element. length
// carries the capacity in elements on entry and the number copied on successful return.
DDS_ReturnCode_t get_prim_array(const DDS_DynamicData *dd, DDS_TCKind k, void *out, DDS_UnsignedLong *length,
                                const char *name, DDS_Long id)
{
    if (!out || !length) return DDS_RETCODE_BAD_PARAMETER;
    Target t;
    DDS_ReturnCode_t rc = locate_collection(dd, name, id, false, t);
    if (rc != DDS_RETCODE_OK) return rc;
    const char *src;
    uint32_t n;
    if (t.type->kind == DDS_TK_SEQUENCE) {
        const DDS_SeqHeader *h = reinterpret_cast<const DDS_SeqHeader *>(t.ptr);
        src = seq_buf(h);
        n = h->_length;
    } else if (t.type->kind == DDS_TK_ARRAY) {
        src = t.ptr;
        n = t.type->count;
    } else {
        return bad("member %s is not a sequence or array%s", name ? name : "");
    }
    const Prog *e = t.type->elem;
    // The element kind is checked once for the whole collection, before anything is written to
    // out.
    if (!readable_as(e->kind, k)) return bad("elements of %s are not of the requested kind%s", name ? name : "");
    // There is no partial copy: with room for 3 elements and 5 present, the call fails and both
    // out and *length keep their values.
    if (*length < n) {
        VESK_TYPES_FAIL("array of %u elements too small for %u", *length, n);
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    uint32_t osz = k == DDS_TK_LONGDOUBLE ? 16 : primitive_size(k);
    // Source and destination advance by different strides when widening. For octets read as LONG,
    // element 3 is read at offset 3 and written at offset 12.
    for (uint32_t i = 0; i < n; i++) convert_read(e->kind, src + (size_t)i * e->size, k, static_cast<char *>(out) + (size_t)i * osz);
    *length = n;
    return DDS_RETCODE_OK;
}

// Replaces the content of a sequence, or the leading elements of an array, from caller memory. A
// null input is accepted only together with a length of 0.
DDS_ReturnCode_t set_prim_array(DDS_DynamicData *dd, DDS_TCKind k, const char *name, DDS_Long id,
                                DDS_UnsignedLong length, const void *in)
{
    if (!in && length) return DDS_RETCODE_BAD_PARAMETER;
    Target t;
    DDS_ReturnCode_t rc = locate_collection(dd, name, id, true, t);
    if (rc != DDS_RETCODE_OK) return rc;
    const Prog *e = t.type->elem;
    // elem is tested for null because the target may be a type without elements. Enum elements are
    // refused because the block copy below would skip the enumerator check that set_prim makes.
    if (!e || !writable_as(e->kind, k) || e->kind == DDS_TK_ENUM)
        return bad("member %s is not a sequence or array of the given kind%s", name ? name : "");
    char *dst;
    if (t.type->kind == DDS_TK_SEQUENCE) {
        DDS_SeqHeader *h = reinterpret_cast<DDS_SeqHeader *>(t.ptr);
        // A bound of 0 means unbounded. The test precedes the resize, so an oversized request
        // leaves the sequence as it was.
        if (t.type->bound && length > t.type->bound) {
            VESK_TYPES_FAIL("%u elements exceed the bound %u", length, t.type->bound);
            return DDS_RETCODE_BAD_PARAMETER;
        }
        // The sequence takes exactly the given length, so setting 2 elements on a sequence of 5
        // shortens it to 2. The buffer is read afterwards because the resize may have replaced it.
        if (!seq_resize(t.type, h, length)) return DDS_RETCODE_OUT_OF_RESOURCES;
        dst = seq_buf(h);
    } else if (t.type->kind == DDS_TK_ARRAY) {
        // A shorter input is allowed for an array: the first length elements are overwritten and
        // the rest keep their values.
        if (length > t.type->count) {
            VESK_TYPES_FAIL("%u elements for an array of %u", length, t.type->count);
            return DDS_RETCODE_BAD_PARAMETER;
        }
        dst = t.ptr;
    } else {
        return bad("member %s is not a sequence or array%s", name ? name : "");
    }
    // One block copy is enough because writable_as accepted only element kinds of the same width
    // as the input kind.
    if (length) memcpy(dst, in, (size_t)length * e->size);
    // The raw copy may have brought in bytes other than 0 and 1, so they are normalised, as the
    // scalar setter does.
    if (k == DDS_TK_BOOLEAN)
        for (uint32_t i = 0; i < length; i++) dst[i] = dst[i] ? 1 : 0;
    return DDS_RETCODE_OK;
}

// Chooses the sequence element operations by width, not by kind, so LONG, ULONG and FLOAT share
// the 4-byte set. The default case serves the 16-byte long double.
const DDS_SeqElementOps *ops_for(DDS_TCKind k)
{
    switch (k == DDS_TK_LONGDOUBLE ? 16 : primitive_size(k)) {
    case 1: return &DDS_g_seq_ops_1;
    case 2: return &DDS_g_seq_ops_2;
    case 4: return &DDS_g_seq_ops_4;
    case 8: return &DDS_g_seq_ops_8;
    default: return &DDS_g_seq_ops_16;
    }
}

// Reads a collection into a caller's sequence. It measures the source first to make room, then
// lets get_prim_array repeat the lookup and do the checking and copying.
DDS_ReturnCode_t get_prim_seq(const DDS_DynamicData *dd, DDS_TCKind k, DDS_SeqHeader *seq, const char *name, DDS_Long id)
{
    if (!seq) return DDS_RETCODE_BAD_PARAMETER;
    Target t;
    DDS_ReturnCode_t rc = locate_collection(dd, name, id, false, t);
    if (rc != DDS_RETCODE_OK) return rc;
    // A target that is neither a sequence nor an array counts as 0 elements here; get_prim_array
    // then reports it, so the error is raised in one place.
    uint32_t n = t.type->kind == DDS_TK_SEQUENCE ? reinterpret_cast<const DDS_SeqHeader *>(t.ptr)->_length
                 : t.type->kind == DDS_TK_ARRAY  ? t.type->count
                                                 : 0;
    // The destination grows only when its maximum is too small: 10 elements into a maximum of 4
    // ask for 10, while 3 elements reuse the existing buffer.
    if (n > seq->_maximum && !DDS_Seq_set_maximum(seq, n, ops_for(k))) return DDS_RETCODE_OUT_OF_RESOURCES;
    DDS_UnsignedLong len = seq->_maximum;
    // get_prim_array rejects a null output pointer. An empty source may meet a sequence that has
    // no buffer yet, and the string literal serves as a non-null address to which nothing is
    // written.
    rc = get_prim_array(dd, k, seq->_contiguous_buffer ? seq->_contiguous_buffer : (void *)"", &len, name, id);
    if (rc == DDS_RETCODE_OK) seq->_length = len;
    return rc;
}

DDS_ReturnCode_t set_prim_seq(DDS_DynamicData *dd, DDS_TCKind k, const DDS_SeqHeader *seq, const char *name, DDS_Long id)
{
    if (!seq) return DDS_RETCODE_BAD_PARAMETER;
    return set_prim_array(dd, k, name, id, seq->_length, seq->_contiguous_buffer ? seq->_contiguous_buffer : "");
}

// Builds the state of an object and, when a type is given, a default sample of it. The old
// contents of dd are wiped without being released, so dd must not own a sample at this point.
bool init_dd(DDS_DynamicData *dd, const DDS_TypeCode *tc, const DDS_DynamicDataProperty_t *prop)
{
    memset(dd, 0, sizeof *dd);
    // dd has already been cleared here, so prop must not point into dd itself. Callers that keep
    // an object's existing property copy it to a local variable first.
    dd->_property = prop ? *prop : DDS_DYNAMIC_DATA_PROPERTY_DEFAULT_VALUE;
    dd->_initialized = DDS_BOOLEAN_TRUE;
    // No type is a valid state: the object is initialised but has no program. It can get a type
    // later from a copy, or temporarily from a binding.
    if (!tc) return true;
    QELXCdrInterpreterPrograms *ps =
        DDS_TypeCodeFactory_assert_programs_in_global_list(DDS_TypeCodeFactory_get_instance(), tc, QEL_XCDR_PROGRAM_MASK_ALL);
    if (!ps) return false;
    Programs *p = reinterpret_cast<Programs *>(ps);
    void *s = calloc(1, p->root->size);
    if (!s) {
        DDS_TypeCodeFactory_remove_programs_from_global_list(DDS_TypeCodeFactory_get_instance(), ps);
        return false;
    }
    // A failed initialisation can leave some members already built, so they are finalised before
    // the memory is freed. The zeroed allocation means that members not yet reached hold null
    // pointers, not garbage.
    if (!sample_init(p->root, s)) {
        sample_fini(p->root, s);
        free(s);
        DDS_TypeCodeFactory_remove_programs_from_global_list(DDS_TypeCodeFactory_get_instance(), ps);
        return false;
    }
    // These fields are set only after every step has succeeded, so a failure leaves an object
    // without a type and with nothing to release.
    dd->_programs = p;
    dd->_prog = p->root;
    dd->_sample = s;
    dd->_owns_sample = DDS_BOOLEAN_TRUE;
    return true;
}

// Counterpart of init_dd. Without ownership it does nothing, which protects a parent's sample and
// programs. The sample is finalised before the programs are given up, because prog belongs to them
// and describes what has to be freed.
void release_own(void *programs, const void *prog, void *sample, bool owns)
{
    if (owns && sample && prog) {
        sample_fini(static_cast<const Prog *>(prog), sample);
        free(sample);
    }
    if (owns && programs)
        DDS_TypeCodeFactory_remove_programs_from_global_list(DDS_TypeCodeFactory_get_instance(),
                                                            reinterpret_cast<QELXCdrInterpreterPrograms *>(programs));
}

} // namespace

extern "C" {

// Prepares caller-provided memory. A null type succeeds and gives an object without a type; a true
// result needs a matching DDS_DynamicData_finalize.
DDS_Boolean DDS_DynamicData_initialize(DDS_DynamicData *self, const DDS_TypeCode *type, const DDS_DynamicDataProperty_t *prop)
{
    if (!self) return DDS_BOOLEAN_FALSE;
    if (!init_dd(self, type, prop)) {
        VESK_TYPES_FAIL("cannot create dynamic data of type %s", type && type->name ? type->name : "?");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDS_DynamicData_finalize(DDS_DynamicData *self)
{
    // Finalising clears the whole struct, so a second call finds _initialized at 0 and returns
    // false without releasing anything twice.
    if (!self || !self->_initialized) return DDS_BOOLEAN_FALSE;
    // While bound, the current fields describe the parent's storage and _owns_sample is false.
    // Without the unbind, release_own would skip the object's own sample kept in the saved fields,
    // and it would leak.
    if (self->_bound_parent) {
        // still bound: give back the own state first
        DDS_DynamicData_unbind_complex_member(self->_bound_parent, self);
    }
    release_own(self->_programs, self->_prog, self->_sample, self->_owns_sample);
    memset(self, 0, sizeof *self);
    return DDS_BOOLEAN_TRUE;
}

// Heap version of DDS_DynamicData_initialize. The result must go back through
// DDS_DynamicData_delete, which finalises it and frees the struct as well.
DDS_DynamicData *DDS_DynamicData_new(const DDS_TypeCode *type, const DDS_DynamicDataProperty_t *prop)
{
    DDS_DynamicData *dd = static_cast<DDS_DynamicData *>(calloc(1, sizeof(DDS_DynamicData)));
    if (!dd) return nullptr;
    if (!DDS_DynamicData_initialize(dd, type, prop)) {
        free(dd);
        return nullptr;
    }
    return dd;
}

void DDS_DynamicData_delete(DDS_DynamicData *self)
{
    if (!self) return;
    DDS_DynamicData_finalize(self);
    free(self);
}

// For a bound object these are the parent's programs, whose root describes the parent's type and
// not the bound member. Code that needs the member's own program has to use _prog.
const QELXCdrInterpreterPrograms *DDS_DynamicData_get_programs(const DDS_DynamicData *self)
{
    return self ? reinterpret_cast<const QELXCdrInterpreterPrograms *>(self->_programs) : nullptr;
}

// The pointer is borrowed, not a copy. For a bound object it points into the parent's sample.
void *DDS_DynamicData_get_sample(DDS_DynamicData *self) { return self ? self->_sample : nullptr; }

const DDS_TypeCode *DDS_DynamicData_get_type(const DDS_DynamicData *self)
{
    return self && self->_prog ? prog_of(self)->tc : nullptr;
}

DDS_TCKind DDS_DynamicData_get_type_kind(const DDS_DynamicData *self)
{
    return self && self->_prog ? prog_of(self)->kind : DDS_TK_NULL;
}

DDS_ReturnCode_t DDS_DynamicData_copy(DDS_DynamicData *self, const DDS_DynamicData *src)
{
    // The source must have a type, while the destination may lack one and then takes over the type
    // of the source.
    if (!self || !src || !src->_prog) return DDS_RETCODE_BAD_PARAMETER;
    if (self == src) return DDS_RETCODE_OK;
    if (!self->_prog) {
        // The property is copied to a local variable because init_dd clears self before reading
        // it; passing the address of self->_property would lose the settings.
        DDS_DynamicDataProperty_t prop = self->_initialized ? self->_property : DDS_DYNAMIC_DATA_PROPERTY_DEFAULT_VALUE;
        if (!init_dd(self, prog_of(src)->tc, &prop)) return DDS_RETCODE_OUT_OF_RESOURCES;
    } else if (self->_prog != src->_prog && !DDS_TypeCode_equal(prog_of(self)->tc, prog_of(src)->tc, nullptr)) {
        VESK_TYPES_FAIL("cannot copy %s into %s", tname(prog_of(src)), tname(prog_of(self)));
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return sample_copy(prog_of(self), self->_sample, src->_sample) ? DDS_RETCODE_OK : DDS_RETCODE_OUT_OF_RESOURCES;
}

DDS_Boolean DDS_DynamicData_equal(const DDS_DynamicData *a, const DDS_DynamicData *b)
{
    // Two null pointers are equal, and so are two objects without a type. An object with a type
    // never equals one without.
    if (!a || !b) return a == b;
    if (!a->_prog || !b->_prog) return a->_prog == b->_prog;
    if (a->_prog != b->_prog && !DDS_TypeCode_equal(prog_of(a)->tc, prog_of(b)->tc, nullptr)) return DDS_BOOLEAN_FALSE;
    return sample_equal(prog_of(a), a->_sample, b->_sample);
}

DDS_ReturnCode_t DDS_DynamicData_clear_all_members(DDS_DynamicData *self)
{
    if (!self || !self->_prog) return DDS_RETCODE_BAD_PARAMETER;
    const Prog *p = prog_of(self);
    // Setting the length to 0 avoids a new allocation when the sequence is filled again.
    if (p->kind == DDS_TK_SEQUENCE) {
        // keep the buffer, drop the elements
        reinterpret_cast<DDS_SeqHeader *>(self->_sample)->_length = 0;
        return DDS_RETCODE_OK;
    }
    // Other kinds are torn down and rebuilt with their defaults. The memory is zeroed in between
    // so that sample_init does not meet pointers that were just released. The block itself stays,
    // so a bound view still refers to its parent's member.
    sample_fini(p, self->_sample);
    memset(self->_sample, 0, p->size);
    return sample_init(p, self->_sample) ? DDS_RETCODE_OK : DDS_RETCODE_OUT_OF_RESOURCES;
}

DDS_ReturnCode_t DDS_DynamicData_clear_optional_member(DDS_DynamicData *self, const char *name, DDS_Long id)
{
    if (!self || !self->_prog) return DDS_RETCODE_BAD_PARAMETER;
    const Prog *p = prog_of(self);
    if (p->kind != DDS_TK_STRUCT && p->kind != DDS_TK_VALUE) return DDS_RETCODE_BAD_PARAMETER;
    // Looks up the member directly instead of through locate, because an optional member that is
    // already absent must be accepted here and not answered with NO_DATA.
    int idx = name ? find_by_name(p, name) : (id >= 1 && (size_t)id <= p->members.size() ? id - 1 : -1);
    if (idx < 0 || !p->members[idx].optional) return bad("no optional member %s in %s", name ? name : "", tname(p));
    member_release(p->members[idx], sample_of(self));
    return DDS_RETCODE_OK;
}

DDS_UnsignedLong DDS_DynamicData_get_member_count(const DDS_DynamicData *self)
{
    if (!self || !self->_prog) return 0;
    const Prog *p = prog_of(self);
    switch (p->kind) {
    case DDS_TK_STRUCT: case DDS_TK_VALUE: return (DDS_UnsignedLong)p->members.size();
    // A union counts at most one member: 1 when the discriminator selects a branch, 0 when its
    // value belongs to none.
    case DDS_TK_UNION: return union_branch_for(p, read_disc(p, self->_sample)) >= 0 ? 1 : 0;
    case DDS_TK_SEQUENCE: return reinterpret_cast<const DDS_SeqHeader *>(self->_sample)->_length;
    case DDS_TK_ARRAY: return p->count;
    default: return 0;
    }
}

// True when a read lookup succeeds. An absent optional member, an unselected union branch and an
// element beyond the sequence length therefore all give false.
DDS_Boolean DDS_DynamicData_member_exists(const DDS_DynamicData *self, const char *name, DDS_Long id)
{
    Target t;
    return locate(self, name, id, false, t) == DDS_RETCODE_OK;
}

// Fills the description from a lookup result. Clearing info first leaves name and declared id
// empty for elements, which have no member entry.
static void fill_info(DDS_DynamicDataMemberInfo *info, const Prog *container, const Target &t, bool exists, const Prog *mtype)
{
    memset(info, 0, sizeof *info);
    info->member_exists = exists;
    const Prog *ty = mtype;
    if (t.member) {
        info->member_name = t.member->name;
        info->xtypes_member_id = t.member->id;
    }
    // member_id is the one-based position that the accessors accept as id; xtypes_member_id above
    // is the id from the type and can differ from it.
    info->member_id = t.index + 1;
    (void)container;
    info->member_kind = ty ? ty->kind : DDS_TK_NULL;
    if (ty && ty->kind == DDS_TK_SEQUENCE) {
        info->element_kind = ty->elem->kind;
        // The length lives in the sample, so an absent sequence reports 0 elements. An array
        // reports its fixed count whether or not the member exists.
        info->element_count = exists && t.ptr ? reinterpret_cast<const DDS_SeqHeader *>(t.ptr)->_length : 0;
    } else if (ty && ty->kind == DDS_TK_ARRAY) {
        info->element_kind = ty->elem->kind;
        info->element_count = ty->count;
    }
}

DDS_ReturnCode_t DDS_DynamicData_get_member_info(const DDS_DynamicData *self, DDS_DynamicDataMemberInfo *info,
                                                 const char *name, DDS_Long id)
{
    if (!info) return DDS_RETCODE_BAD_PARAMETER;
    Target t;
    DDS_ReturnCode_t rc = locate(self, name, id, false, t);
    if (rc == DDS_RETCODE_OK) {
        fill_info(info, prog_of(self), t, true, t.type);
        return rc;
    }
    // NO_DATA comes only from the struct, value type and union cases of locate, after the name or
    // id was found valid. The index computed again below therefore cannot be out of range.
    if (rc != DDS_RETCODE_NO_DATA) return rc;
    // absent optional member or unselected branch: still describe it
    const Prog *p = prog_of(self);
    int idx = name ? find_by_name(p, name) : id - 1;
    t.member = &p->members[idx];
    t.index = idx;
    t.ptr = nullptr;
    fill_info(info, p, t, false, p->members[idx].type);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DynamicData_get_member_info_by_index(const DDS_DynamicData *self, DDS_DynamicDataMemberInfo *info,
                                                          DDS_UnsignedLong index)
{
    if (!self || !self->_prog) return DDS_RETCODE_BAD_PARAMETER;
    // Indexes start at 0 and ids at 1. In a union the index counts declared branches, so one that
    // is not selected is described with member_exists false.
    return DDS_DynamicData_get_member_info(self, info, nullptr, (DDS_Long)index + 1);
}

DDS_ReturnCode_t DDS_DynamicData_get_member_type(const DDS_DynamicData *self, const DDS_TypeCode **type, const char *name,
                                                 DDS_Long id)
{
    if (!type || !self || !self->_prog) return DDS_RETCODE_BAD_PARAMETER;
    const Prog *p = prog_of(self);
    // Elements share one type, so name and id are ignored for sequences and arrays and no element
    // has to exist.
    if (p->kind == DDS_TK_SEQUENCE || p->kind == DDS_TK_ARRAY) {
        *type = p->elem->tc;
        return DDS_RETCODE_OK;
    }
    if (p->kind != DDS_TK_STRUCT && p->kind != DDS_TK_VALUE && p->kind != DDS_TK_UNION) return DDS_RETCODE_BAD_PARAMETER;
    // The type comes from the program alone and the sample is not read, so absent optional members
    // and unselected branches are answered too.
    int idx = name ? find_by_name(p, name) : (id >= 1 && (size_t)id <= p->members.size() ? id - 1 : -1);
    if (idx < 0) return bad("no member %s in %s", name ? name : "", tname(p));
    *type = p->members[idx].tcm->type;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DynamicData_get_discriminator_value(const DDS_DynamicData *self, DDS_LongLong *value)
{
    // For a union, elem in the program is the discriminator type; the value is returned widened to
    // 64 bits even if no branch corresponds to it.
    if (!self || !value || !self->_prog || prog_of(self)->kind != DDS_TK_UNION) return DDS_RETCODE_BAD_PARAMETER;
    *value = read_disc(prog_of(self), self->_sample);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DynamicData_set_discriminator_value(DDS_DynamicData *self, DDS_LongLong value)
{
    if (!self || !self->_prog || prog_of(self)->kind != DDS_TK_UNION) return DDS_RETCODE_BAD_PARAMETER;
    const Prog *p = prog_of(self);
    // An enum discriminator accepts only ordinals that its type declares. Other discriminator
    // kinds are passed on to union_select without this test.
    if (p->elem->kind == DDS_TK_ENUM && !enum_has(p->elem, value)) {
        VESK_TYPES_FAIL("%lld is no enumerator of the discriminator of %s", (long long)value, tname(p));
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return union_select(p, self->_sample, value) ? DDS_RETCODE_OK : DDS_RETCODE_OUT_OF_RESOURCES;
}

// Turns value into a live view of a member of self: reads and writes through value act on the
// parent's sample without a copy. The address is taken once and not refreshed, so while bound the
// parent must not be finalised, nor the storage holding the member released or moved, for instance
// by growing an enclosing sequence.
DDS_ReturnCode_t DDS_DynamicData_bind_complex_member(DDS_DynamicData *self, DDS_DynamicData *value, const char *name,
                                                     DDS_Long id)
{
    if (!self || !value || self == value) return DDS_RETCODE_BAD_PARAMETER;
    // There is one set of saved fields, so binding a second time would overwrite the object's own
    // state with that of the first view.
    if (value->_bound_parent) {
        VESK_TYPES_FAIL("dynamic data already bound");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    Target t;
    // The lookup runs in write mode, so binding creates an absent optional member or selects the
    // union branch.
    DDS_ReturnCode_t rc = locate(self, name, id, true, t);
    if (rc != DDS_RETCODE_OK) return rc;
    DDS_TCKind k = t.type->kind;
    if (k != DDS_TK_STRUCT && k != DDS_TK_VALUE && k != DDS_TK_UNION && k != DDS_TK_SEQUENCE && k != DDS_TK_ARRAY)
        return bad("member %s is not a complex member%s", name ? name : "");
    // Uninitialised memory is accepted as value. Clearing it ensures that the fields saved below
    // are null and not leftover bytes.
    if (!value->_initialized) {
        memset(value, 0, sizeof *value);
        value->_initialized = DDS_BOOLEAN_TRUE;
        value->_property = DDS_DYNAMIC_DATA_PROPERTY_DEFAULT_VALUE;
    }
    // The object's own sample is set aside, not released. Dropping ownership makes sure that
    // finalising never frees memory that belongs to the parent.
    value->_saved_programs = value->_programs;
    value->_saved_prog = value->_prog;
    value->_saved_sample = value->_sample;
    value->_owns_sample = DDS_BOOLEAN_FALSE;
    value->_programs = self->_programs;
    value->_prog = t.type;
    value->_sample = t.ptr;
    value->_bound_parent = self;
    return DDS_RETCODE_OK;
}

// Ends the view and restores the state saved by the bind. Nothing is copied back, since changes
// were made in the parent's sample directly.
DDS_ReturnCode_t DDS_DynamicData_unbind_complex_member(DDS_DynamicData *self, DDS_DynamicData *value)
{
    if (!self || !value || value->_bound_parent != self) {
        VESK_TYPES_FAIL("dynamic data is not bound to this object");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    value->_programs = value->_saved_programs;
    value->_prog = value->_saved_prog;
    value->_sample = value->_saved_sample;
    // Ownership is derived from the restored state: an object that had its own sample owns it
    // again, and one that was bound without a type owns nothing.
    value->_owns_sample = value->_sample != nullptr;
    value->_saved_programs = value->_saved_sample = nullptr;
    value->_saved_prog = nullptr;
    value->_bound_parent = nullptr;
    return DDS_RETCODE_OK;
}

// Copies a member out, in contrast to a bind: later changes to value do not reach self. A value
// without a type takes the type of the member.
DDS_ReturnCode_t DDS_DynamicData_get_complex_member(const DDS_DynamicData *self, DDS_DynamicData *value, const char *name,
                                                    DDS_Long id)
{
    if (!value) return DDS_RETCODE_BAD_PARAMETER;
    Target t;
    DDS_ReturnCode_t rc = locate(self, name, id, false, t);
    if (rc != DDS_RETCODE_OK) return rc;
    if (!value->_prog) {
        // Kept in a local variable because init_dd clears value before it reads the property.
        DDS_DynamicDataProperty_t prop = value->_initialized ? value->_property : DDS_DYNAMIC_DATA_PROPERTY_DEFAULT_VALUE;
        if (!init_dd(value, t.type->tc, &prop)) return DDS_RETCODE_OUT_OF_RESOURCES;
    } else if (prog_of(value) != t.type && !DDS_TypeCode_equal(prog_of(value)->tc, t.type->tc, nullptr)) {
        return bad("member %s is not of the type of the destination%s", name ? name : "");
    }
    return sample_copy(prog_of(value), value->_sample, t.ptr) ? DDS_RETCODE_OK : DDS_RETCODE_OUT_OF_RESOURCES;
}

// Copies a value into a member, creating or selecting the member if necessary. value stays
// independent of self afterwards.
DDS_ReturnCode_t DDS_DynamicData_set_complex_member(DDS_DynamicData *self, const char *name, DDS_Long id,
                                                    const DDS_DynamicData *value)
{
    if (!value || !value->_prog) return DDS_RETCODE_BAD_PARAMETER;
    Target t;
    DDS_ReturnCode_t rc = locate(self, name, id, true, t);
    if (rc != DDS_RETCODE_OK) return rc;
    // The types must match as type codes even where two structs would have the same layout.
    if (prog_of(value) != t.type && !DDS_TypeCode_equal(prog_of(value)->tc, t.type->tc, nullptr))
        return bad("value is not of the type of member %s%s", name ? name : "");
    return sample_copy(t.type, t.ptr, value->_sample) ? DDS_RETCODE_OK : DDS_RETCODE_OUT_OF_RESOURCES;
}

// Generates the scalar getter and setter and the array getter and setter for one kind. T and K
// have to agree in size, because the array functions receive the pointer untyped and step by the
// width of K.
#define DD_PRIM(NAME, T, K)                                                                                        \
    DDS_ReturnCode_t DDS_DynamicData_get_##NAME(const DDS_DynamicData *self, T *value, const char *name, DDS_Long id) \
    {                                                                                                              \
        return get_prim<K, T>(self, value, name, id);                                                              \
    }                                                                                                              \
    DDS_ReturnCode_t DDS_DynamicData_set_##NAME(DDS_DynamicData *self, const char *name, DDS_Long id, T value)    \
    {                                                                                                              \
        return set_prim<K, T>(self, name, id, value);                                                              \
    }                                                                                                              \
    DDS_ReturnCode_t DDS_DynamicData_get_##NAME##_array(const DDS_DynamicData *self, T *array, DDS_UnsignedLong *length, \
                                                        const char *name, DDS_Long id)                             \
    {                                                                                                              \
        return get_prim_array(self, K, array, length, name, id);                                                   \
    }                                                                                                              \
    DDS_ReturnCode_t DDS_DynamicData_set_##NAME##_array(DDS_DynamicData *self, const char *name, DDS_Long id,     \
                                                        DDS_UnsignedLong length, const T *array)                   \
    {                                                                                                              \
        return set_prim_array(self, K, name, id, length, array);                                                   \
    }

// Generates the sequence getter and setter for one kind. The cast requires TSeq to have the layout
// of DDS_SeqHeader, and K must match its element width, since the type is lost after the cast.
#define DD_SEQ(NAME, TSeq, K)                                                                                      \
    DDS_ReturnCode_t DDS_DynamicData_get_##NAME##_seq(const DDS_DynamicData *self, TSeq *seq, const char *name,   \
                                                      DDS_Long id)                                                 \
    {                                                                                                              \
        return get_prim_seq(self, K, reinterpret_cast<DDS_SeqHeader *>(seq), name, id);                            \
    }                                                                                                              \
    DDS_ReturnCode_t DDS_DynamicData_set_##NAME##_seq(DDS_DynamicData *self, const char *name, DDS_Long id,       \
                                                      const TSeq *seq)                                             \
    {                                                                                                              \
        return set_prim_seq(self, K, reinterpret_cast<const DDS_SeqHeader *>(seq), name, id);                      \
    }

// To support another scalar kind, its entry here also needs entries in readable_as and writable_as
// if it should accept kinds other than its own.
DD_PRIM(short, DDS_Short, DDS_TK_SHORT)
DD_PRIM(long, DDS_Long, DDS_TK_LONG)
DD_PRIM(ushort, DDS_UnsignedShort, DDS_TK_USHORT)
DD_PRIM(ulong, DDS_UnsignedLong, DDS_TK_ULONG)
DD_PRIM(float, DDS_Float, DDS_TK_FLOAT)
DD_PRIM(double, DDS_Double, DDS_TK_DOUBLE)
DD_PRIM(boolean, DDS_Boolean, DDS_TK_BOOLEAN)
DD_PRIM(char, DDS_Char, DDS_TK_CHAR)
DD_PRIM(octet, DDS_Octet, DDS_TK_OCTET)
DD_PRIM(longlong, DDS_LongLong, DDS_TK_LONGLONG)
DD_PRIM(ulonglong, DDS_UnsignedLongLong, DDS_TK_ULONGLONG)
DD_PRIM(wchar, DDS_Wchar, DDS_TK_WCHAR)
DD_PRIM(int8, DDS_Int8, DDS_TK_INT8)
DD_PRIM(uint8, DDS_UInt8, DDS_TK_UINT8)

DDS_ReturnCode_t DDS_DynamicData_get_longdouble(const DDS_DynamicData *self, DDS_LongDouble *value, const char *name, DDS_Long id)
{
    if (!value) return DDS_RETCODE_BAD_PARAMETER;
    Target t;
    DDS_ReturnCode_t rc = locate(self, name, id, false, t);
    if (rc != DDS_RETCODE_OK) return rc;
    // Long double is matched exactly, with no widening, so a double member cannot be read through
    // this function.
    if (t.type->kind != DDS_TK_LONGDOUBLE) return bad("member %s is not a long double%s", name ? name : "");
    memcpy(value, t.ptr, sizeof *value);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DynamicData_set_longdouble(DDS_DynamicData *self, const char *name, DDS_Long id, DDS_LongDouble value)
{
    Target t;
    DDS_ReturnCode_t rc = locate(self, name, id, true, t);
    if (rc != DDS_RETCODE_OK) return rc;
    if (t.type->kind != DDS_TK_LONGDOUBLE) return bad("member %s is not a long double%s", name ? name : "");
    memcpy(t.ptr, &value, sizeof value);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DynamicData_get_longdouble_array(const DDS_DynamicData *self, DDS_LongDouble *array,
                                                      DDS_UnsignedLong *length, const char *name, DDS_Long id)
{
    return get_prim_array(self, DDS_TK_LONGDOUBLE, array, length, name, id);
}

DDS_ReturnCode_t DDS_DynamicData_set_longdouble_array(DDS_DynamicData *self, const char *name, DDS_Long id,
                                                      DDS_UnsignedLong length, const DDS_LongDouble *array)
{
    return set_prim_array(self, DDS_TK_LONGDOUBLE, name, id, length, array);
}

// Long double has no entry in this list; its whole-collection access goes through the array
// functions above.
DD_SEQ(short, DDS_ShortSeq, DDS_TK_SHORT)
DD_SEQ(long, DDS_LongSeq, DDS_TK_LONG)
DD_SEQ(ushort, DDS_UnsignedShortSeq, DDS_TK_USHORT)
DD_SEQ(ulong, DDS_UnsignedLongSeq, DDS_TK_ULONG)
DD_SEQ(float, DDS_FloatSeq, DDS_TK_FLOAT)
DD_SEQ(double, DDS_DoubleSeq, DDS_TK_DOUBLE)
DD_SEQ(boolean, DDS_BooleanSeq, DDS_TK_BOOLEAN)
DD_SEQ(char, DDS_CharSeq, DDS_TK_CHAR)
DD_SEQ(octet, DDS_OctetSeq, DDS_TK_OCTET)
DD_SEQ(longlong, DDS_LongLongSeq, DDS_TK_LONGLONG)
DD_SEQ(ulonglong, DDS_UnsignedLongLongSeq, DDS_TK_ULONGLONG)
DD_SEQ(wchar, DDS_WcharSeq, DDS_TK_WCHAR)
DD_SEQ(int8, DDS_Int8Seq, DDS_TK_INT8)
DD_SEQ(uint8, DDS_UInt8Seq, DDS_TK_UINT8)

DDS_ReturnCode_t DDS_DynamicData_get_string_reference(const DDS_DynamicData *self, const char **value, const char *name,
                                                      DDS_Long id)
{
    if (!value) return DDS_RETCODE_BAD_PARAMETER;
    Target t;
    DDS_ReturnCode_t rc = locate(self, name, id, false, t);
    if (rc != DDS_RETCODE_OK) return rc;
    if (t.type->kind != DDS_TK_STRING) return bad("member %s is not a string%s", name ? name : "");
    // The result points at the text inside the sample and must not be freed. It holds only until
    // the member is written again or the sample is released. An unset string reads as "".
    const char *s = *reinterpret_cast<char **>(t.ptr);
    *value = s ? s : "";
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DynamicData_get_string(const DDS_DynamicData *self, char **value, DDS_UnsignedLong *size,
                                            const char *name, DDS_Long id)
{
    if (!value) return DDS_RETCODE_BAD_PARAMETER;
    const char *s;
    DDS_ReturnCode_t rc = DDS_DynamicData_get_string_reference(self, &s, name, id);
    if (rc != DDS_RETCODE_OK) return rc;
    size_t n = strlen(s);
    // A null *value asks for an allocated copy, which then belongs to the caller. Otherwise *value
    // is the caller's buffer and size must give its capacity.
    if (!*value) {
        *value = DDS_String_dup(s);
        if (!*value) return DDS_RETCODE_OUT_OF_RESOURCES;
    } else {
        // The capacity includes the terminator, so "abc" needs 4. When the buffer is too small,
        // the needed size is written back and the caller can retry with a larger one.
        if (!size || *size < n + 1) {
            if (size) *size = (DDS_UnsignedLong)(n + 1);
            VESK_TYPES_FAIL("string buffer too small for %zu characters", n);
            return DDS_RETCODE_OUT_OF_RESOURCES;
        }
        memcpy(*value, s, n + 1);
    }
    if (size) *size = (DDS_UnsignedLong)(n + 1);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DynamicData_set_string(DDS_DynamicData *self, const char *name, DDS_Long id, const char *value)
{
    Target t;
    DDS_ReturnCode_t rc = locate(self, name, id, true, t);
    if (rc != DDS_RETCODE_OK) return rc;
    if (t.type->kind != DDS_TK_STRING) return bad("member %s is not a string%s", name ? name : "");
    // A null value stores an empty string instead of failing.
    if (!value) value = "";
    size_t n = strlen(value);
    // The bound counts characters without the terminator, and 0 means unbounded. With a bound of
    // 5, "hello" is accepted and a sixth character is refused.
    if (t.type->bound && n > t.type->bound) {
        VESK_TYPES_FAIL("string of %zu characters exceeds the bound %u", n, t.type->bound);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    char **dst = reinterpret_cast<char **>(t.ptr);
    // Text no longer than the current one is written in place, as "hi" over "hello". memmove is
    // used because value may point into this very buffer, for example after
    // DDS_DynamicData_get_string_reference. The test looks at the current text and not the
    // allocated size, so "hey" after "hi" allocates again.
    if (*dst && strlen(*dst) >= n) {
        memmove(*dst, value, n + 1);
        return DDS_RETCODE_OK;
    }
    // The copy is made before the old text is freed. A failed allocation thus keeps the old value,
    // and a value pointing into the old text is still readable while it is copied.
    char *c = DDS_String_dup(value);
    if (!c) return DDS_RETCODE_OUT_OF_RESOURCES;
    free(*dst);
    *dst = c;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DynamicData_get_wstring(const DDS_DynamicData *self, DDS_Wchar **value, DDS_UnsignedLong *size,
                                             const char *name, DDS_Long id)
{
    if (!value) return DDS_RETCODE_BAD_PARAMETER;
    Target t;
    DDS_ReturnCode_t rc = locate(self, name, id, false, t);
    if (rc != DDS_RETCODE_OK) return rc;
    if (t.type->kind != DDS_TK_WSTRING) return bad("member %s is not a wide string%s", name ? name : "");
    const DDS_Wchar *s = *reinterpret_cast<DDS_Wchar **>(t.ptr);
    static const DDS_Wchar empty[1] = {0};
    // An unset wide string is read as an empty one.
    if (!s) s = empty;
    size_t n = DDS_Wstring_length(s);
    if (!*value) {
        *value = DDS_Wstring_dup(s);
        if (!*value) return DDS_RETCODE_OUT_OF_RESOURCES;
    } else {
        // Sizes are counted in wide characters including the terminator, not in bytes; only the
        // memcpy below converts to bytes.
        if (!size || *size < n + 1) {
            if (size) *size = (DDS_UnsignedLong)(n + 1);
            return DDS_RETCODE_OUT_OF_RESOURCES;
        }
        memcpy(*value, s, (n + 1) * sizeof(DDS_Wchar));
    }
    if (size) *size = (DDS_UnsignedLong)(n + 1);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DynamicData_set_wstring(DDS_DynamicData *self, const char *name, DDS_Long id, const DDS_Wchar *value)
{
    Target t;
    DDS_ReturnCode_t rc = locate(self, name, id, true, t);
    if (rc != DDS_RETCODE_OK) return rc;
    if (t.type->kind != DDS_TK_WSTRING) return bad("member %s is not a wide string%s", name ? name : "");
    static const DDS_Wchar empty[1] = {0};
    if (!value) value = empty;
    size_t n = DDS_Wstring_length(value);
    if (t.type->bound && n > t.type->bound) {
        VESK_TYPES_FAIL("wide string of %zu characters exceeds the bound %u", n, t.type->bound);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Copying before freeing keeps the old value if the allocation fails and also allows value to
    // point at the member's present text.
    DDS_Wchar *c = DDS_Wstring_dup(value);
    if (!c) return DDS_RETCODE_OUT_OF_RESOURCES;
    DDS_Wchar **dst = reinterpret_cast<DDS_Wchar **>(t.ptr);
    DDS_Wstring_free(*dst);
    *dst = c;
    return DDS_RETCODE_OK;
}

// ---------------------------------------------------------------- serialisation

DDS_UnsignedLong DDS_DynamicData_get_serialized_size_ex(const DDS_DynamicData *self, DDS_Boolean header,
                                                       DDS_DataRepresentationId_t rep)
{
    if (!self || !self->_prog) return 0;
    const Prog *p = prog_of(self);
    DDS_UnsignedShort id = DDS_TypeCode_get_native_encapsulation(p->tc, rep);
    if (id == QEL_CDR_ENCAPSULATION_ID_INVALID) return 0;
    // The encoder runs in counting mode, so w.pos gives the size under the same alignment rules as
    // real output, without a buffer. A result of 0 stands for failure here, including a size that
    // does not fit 32 bits.
    Writer w;
    w.counting = true;
    w.x2 = QELCdrEncapsulation_isXcdr2(id);
    if (!cdr_encode(w, p, self->_sample)) return 0;
    size_t n = w.pos;
    // Adds the 4-byte header and pads the body to a multiple of 4. A body of 5 bytes becomes 5 + 4
    // + 3 = 12, and a body of 8 also becomes 12.
    if (header) n += 4 + ((4 - (n & 3)) & 3);
    return n > 0xFFFFFFFFu ? 0 : (DDS_UnsignedLong)n;
}

DDS_UnsignedLong DDS_DynamicData_get_serialized_size(const DDS_DynamicData *self, DDS_Boolean header)
{
    return DDS_DynamicData_get_serialized_size_ex(self, header, DDS_AUTO_DATA_REPRESENTATION);
}

DDS_ReturnCode_t DDS_DynamicData_to_cdr_buffer_ex(const DDS_DynamicData *self, char *buffer, DDS_UnsignedLong *length,
                                                  DDS_DataRepresentationId_t rep, DDS_Boolean be)
{
    if (!self || !self->_prog || !length) return DDS_RETCODE_BAD_PARAMETER;
    // a bound view serialises its member as a sample of the member's type
    Programs tmp;
    const QELXCdrInterpreterPrograms *ps = reinterpret_cast<const QELXCdrInterpreterPrograms *>(&tmp);
    // tmp presents this object's program as if it were the root of a program set. For a bound
    // object _programs would describe the parent, so it cannot be passed on.
    tmp.root = const_cast<Prog *>(prog_of(self));
    tmp.tc = const_cast<DDS_TypeCode *>(prog_of(self)->tc);
    DDS_Boolean ok = QELXCdrInterpreter_to_cdr_buffer(ps, self->_sample, rep, be, buffer, length);
    // Both pointers are only borrowed from the object, so they are taken out of tmp before it is
    // destroyed.
    tmp.tc = nullptr;
    tmp.root = nullptr;
    return ok ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDS_DynamicData_to_cdr_buffer(const DDS_DynamicData *self, char *buffer, DDS_UnsignedLong *length)
{
    // Uses the byte order of the host.
    return DDS_DynamicData_to_cdr_buffer_ex(self, buffer, length, DDS_AUTO_DATA_REPRESENTATION,
                                            __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
}

DDS_ReturnCode_t DDS_DynamicData_from_cdr_buffer(DDS_DynamicData *self, const char *buffer, DDS_UnsignedLong length)
{
    if (!self || !self->_prog || !buffer) return DDS_RETCODE_BAD_PARAMETER;
    // A negative buffer_max_size means no limit. The sign is tested first, as otherwise -1 would
    // become a huge unsigned number in the comparison.
    if (self->_property.buffer_max_size >= 0 && length > (DDS_UnsignedLong)self->_property.buffer_max_size) {
        VESK_TYPES_FAIL("serialized sample of %u bytes above the maximum %d", length, self->_property.buffer_max_size);
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    QELCdrStream s;
    QELCdrStream_init(&s, const_cast<char *>(buffer), length);
    // The header tells how the body is encoded, so it is parsed first; the stream then supplies
    // the start position, alignment origin, byte order and encoding version for the reader.
    if (!QELCdrStream_deserializeEncapsulation(&s)) return DDS_RETCODE_ERROR;
    Reader r;
    r.buf = reinterpret_cast<const unsigned char *>(buffer);
    // The reader spans the whole buffer and starts behind the header, so end is the full length
    // and positions stay relative to the start of the buffer.
    r.end = length;
    r.pos = s.position;
    r.origin = s.origin;
    r.swap = s.needs_byte_swap;
    r.x2 = s.xcdr2;
    const Prog *p = prog_of(self);
    if (!cdr_decode(r, p, self->_sample)) return DDS_RETCODE_ERROR;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DynamicData_get_keyhash(const DDS_DynamicData *self, DDS_KeyHash_t *kh)
{
    if (!self || !self->_prog || !kh) return DDS_RETCODE_BAD_PARAMETER;
    const Prog *p = prog_of(self);
    if (!cdr_key_hash(p, self->_sample, kh->value)) return DDS_RETCODE_ERROR;
    // A type without a key reports a hash length of 0, which distinguishes it from a keyed type
    // with its 16-byte hash.
    kh->length = p->keyed ? 16 : 0;
    return DDS_RETCODE_OK;
}

// Reverses DDS_DynamicData_get_keyhash where that is possible and sets just the key members of
// self. PRECONDITION_NOT_MET means that the hash cannot be turned back into a key of this type.
DDS_ReturnCode_t DDS_DynamicData_set_key_from_keyhashI(DDS_DynamicData *self, const DDS_KeyHash_t *kh)
{
    if (!self || !self->_prog || !kh) return DDS_RETCODE_BAD_PARAMETER;
    const Prog *p = prog_of(self);
    if (!p->keyed) {
        VESK_TYPES_FAIL("type %s has no key to set from a key hash", tname(p));
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Only a key of at most 16 bytes in big-endian XCDR2 is its own hash; a longer one is hashed
    // with MD5, which cannot be read back.
    const uint64_t max = p->max_size_known ? p->max_size[1][1] : cdr_max_end(p, 0, true, true);
    if (max == kUnbounded || max > 16) return DDS_RETCODE_PRECONDITION_NOT_MET;
    // Decoded aside, so that a hash that names no key leaves the sample as it was.
    std::vector<std::max_align_t> room((p->size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t) + 1);
    void *key = room.data();
    if (!sample_init(p, key)) {
        sample_fini(p, key);
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    Reader r;
    r.buf = kh->value;
    r.end = sizeof kh->value;
    // The hash holds the key in big-endian order, so a little-endian host has to swap while
    // reading.
    r.swap = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    r.x2 = true;
    unsigned char again[16];
    // The key read back must hash to the same 16 bytes: the padding after it is zero and every
    // value read is one the key can hold.
    const bool found = cdr_decode_key(r, p, key) && cdr_key_hash(p, key, again) && memcmp(again, kh->value, 16) == 0;
    // The sample is touched only after the hash has been confirmed. The scratch key is finalised
    // on both outcomes, since decoding may have allocated strings in it.
    const bool copied = found && cdr_copy_key(p, self->_sample, key);
    sample_fini(p, key);
    if (!found) return DDS_RETCODE_PRECONDITION_NOT_MET;
    return copied ? DDS_RETCODE_OK : DDS_RETCODE_OUT_OF_RESOURCES;
}

// ---------------------------------------------------------------- type support

} // extern "C"

// Handle that binds a type to the default properties of the objects it creates. It holds its own
// claim on the program set, given up in DDS_DynamicDataTypeSupport_delete.
struct DDS_DynamicDataTypeSupport {
    QELXCdrInterpreterPrograms *programs;
    // Taken from programs and not from the caller's argument, so it must not be freed here or used
    // after programs has been released.
    DDS_TypeCode *type;
    DDS_DynamicDataTypeProperty_t props;
};

extern "C" {

DDS_DynamicDataTypeSupport *DDS_DynamicDataTypeSupport_new(const DDS_TypeCode *type, const DDS_DynamicDataTypeProperty_t *props)
{
    if (!type) {
        VESK_TYPES_FAIL("null type code");
        return nullptr;
    }
    auto *ts = static_cast<DDS_DynamicDataTypeSupport *>(calloc(1, sizeof(DDS_DynamicDataTypeSupport)));
    if (!ts) return nullptr;
    static const DDS_DynamicDataTypeProperty_t def = DDS_DYNAMIC_DATA_TYPE_PROPERTY_DEFAULT;
    ts->props = props ? *props : def;
    // Claims the programs once for the handle. Objects created from it make their own claim in
    // init_dd, and each claim is given back separately.
    ts->programs = DDS_TypeCodeFactory_assert_programs_in_global_list(DDS_TypeCodeFactory_get_instance(), type,
                                                                      QEL_XCDR_PROGRAM_MASK_ALL);
    if (!ts->programs) {
        free(ts);
        return nullptr;
    }
    ts->type = const_cast<DDS_TypeCode *>(QELXCdrInterpreterPrograms_get_typecode(ts->programs));
    return ts;
}

void DDS_DynamicDataTypeSupport_delete(DDS_DynamicDataTypeSupport *self)
{
    if (!self) return;
    // Gives back the claim made in DDS_DynamicDataTypeSupport_new. self->type must not be used
    // from here on.
    DDS_TypeCodeFactory_remove_programs_from_global_list(DDS_TypeCodeFactory_get_instance(), self->programs);
    free(self);
}

const DDS_TypeCode *DDS_DynamicDataTypeSupport_get_data_type(const DDS_DynamicDataTypeSupport *self)
{
    return self ? self->type : nullptr;
}

const char *DDS_DynamicDataTypeSupport_get_type_name(const DDS_DynamicDataTypeSupport *self)
{
    return self && self->type ? self->type->name : nullptr;
}

const QELXCdrInterpreterPrograms *DDS_DynamicDataTypeSupport_get_programs(const DDS_DynamicDataTypeSupport *self)
{
    return self ? self->programs : nullptr;
}

DDS_DynamicData *DDS_DynamicDataTypeSupport_create_data(DDS_DynamicDataTypeSupport *self)
{
    // The new object gets the handle's data properties by copy, so it does not refer back to the
    // handle. It is released with DDS_DynamicDataTypeSupport_delete_data or
    // DDS_DynamicData_delete.
    return self ? DDS_DynamicData_new(self->type, &self->props.data) : nullptr;
}

DDS_ReturnCode_t DDS_DynamicDataTypeSupport_delete_data(DDS_DynamicDataTypeSupport *self, DDS_DynamicData *data)
{
    if (!self || !data) return DDS_RETCODE_BAD_PARAMETER;
    DDS_DynamicData_delete(data);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DynamicDataTypeSupport_initialize_data(DDS_DynamicDataTypeSupport *self, DDS_DynamicData *data)
{
    if (!self || !data) return DDS_RETCODE_BAD_PARAMETER;
    // For memory supplied by the caller: sets up its contents without allocating the struct
    // itself. DDS_DynamicDataTypeSupport_finalize_data is the counterpart and leaves the struct to
    // the caller.
    return DDS_DynamicData_initialize(data, self->type, &self->props.data) ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t DDS_DynamicDataTypeSupport_finalize_data(DDS_DynamicDataTypeSupport *self, DDS_DynamicData *data)
{
    if (!self || !data) return DDS_RETCODE_BAD_PARAMETER;
    // Finalising an object that is not initialised, or a second time, is reported as ERROR.
    return DDS_DynamicData_finalize(data) ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;
}

DDS_TypeCode *DDS_DynamicData2_assert_typecode(const DDS_TypeCode *type)
{
    // Hands back the type code that the factory's global list holds for this type, which can be a
    // different pointer from the argument.
    return DDS_TypeCodeFactory_assert_tc_in_global_list(DDS_TypeCodeFactory_get_instance(), type, nullptr);
}

} // extern "C"
