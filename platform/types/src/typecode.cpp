// Type codes: predefined records, queries, the factory (reference-counted heap records),
// comparisons (equal, equivalent, assignable, subset) and the process-wide type-code list.
#include "vesk/types/typecode.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "types_internal.h"

using namespace vesk::types;

// The initialiser is positional, so its values must follow the field order of DDS_TypeCode. If a
// field is added or moved there, change this macro and the two string records below with it. No
// record built here carries DDS_TYPECODE_FACTORY_OWNED, so retain and release leave it alone and
// its address stays good for the life of the process.
#define PRIM_TC(var, k, n) \
    DDS_TypeCode var = {k, n, 0, nullptr, 0, 0, nullptr, nullptr, -1, 0, DDS_DATA_REPRESENTATION_MASK_DEFAULT, {}, nullptr, nullptr, nullptr}

extern "C" {
// DDS_TypeCodeFactory_get_primitive_tc hands out the addresses of these primitive records, and
// is_predefined lists them by address so that cloning returns them as they are. A new predefined
// primitive has to be added in both places.
PRIM_TC(DDS_g_tc_null, DDS_TK_NULL, "null");
PRIM_TC(DDS_g_tc_short, DDS_TK_SHORT, "short");
PRIM_TC(DDS_g_tc_long, DDS_TK_LONG, "long");
PRIM_TC(DDS_g_tc_ushort, DDS_TK_USHORT, "unsigned short");
PRIM_TC(DDS_g_tc_ulong, DDS_TK_ULONG, "unsigned long");
PRIM_TC(DDS_g_tc_float, DDS_TK_FLOAT, "float");
PRIM_TC(DDS_g_tc_double, DDS_TK_DOUBLE, "double");
PRIM_TC(DDS_g_tc_boolean, DDS_TK_BOOLEAN, "boolean");
PRIM_TC(DDS_g_tc_char, DDS_TK_CHAR, "char");
PRIM_TC(DDS_g_tc_octet, DDS_TK_OCTET, "octet");
PRIM_TC(DDS_g_tc_longlong, DDS_TK_LONGLONG, "long long");
PRIM_TC(DDS_g_tc_ulonglong, DDS_TK_ULONGLONG, "unsigned long long");
PRIM_TC(DDS_g_tc_longdouble, DDS_TK_LONGDOUBLE, "long double");
PRIM_TC(DDS_g_tc_wchar, DDS_TK_WCHAR, "wchar");
PRIM_TC(DDS_g_tc_int8, DDS_TK_INT8, "int8");
PRIM_TC(DDS_g_tc_uint8, DDS_TK_UINT8, "uint8");
// The strings are written out because their length must be the unlimited bound, where PRIM_TC puts
// 0. is_predefined knows both of them, but DDS_TypeCodeFactory_get_primitive_tc does not return
// them.
DDS_TypeCode DDS_g_tc_string = {DDS_TK_STRING, "string", 0, nullptr, DDS_TYPECODE_BOUND_UNLIMITED, 0, nullptr, nullptr, -1,
                                0, DDS_DATA_REPRESENTATION_MASK_DEFAULT, {}, nullptr, nullptr, nullptr};
DDS_TypeCode DDS_g_tc_wstring = {DDS_TK_WSTRING, "wstring", 0, nullptr, DDS_TYPECODE_BOUND_UNLIMITED, 0, nullptr, nullptr,
                                 -1, 0, DDS_DATA_REPRESENTATION_MASK_DEFAULT, {}, nullptr, nullptr, nullptr};
}

struct DDS_TypeCodeFactory {
    int unused;
};

namespace {

// The factory functions work without any state in this object; it only gives callers an address to
// pass around. Shared state sits in the global list further down, behind its own mutex.
DDS_TypeCodeFactory g_factory{0};

// Heap record behind a factory-made type code.
struct TcBox {
    // Callers get the address of this field, not of the box. Its raw pointers lead into the
    // containers below, and its _internal pointer leads back to the box, so the box must stay
    // where it was allocated.
    DDS_TypeCode tc{};
    // Starts at 1, and that first reference belongs to whoever asked the factory for the record.
    std::atomic<int> refs{1};
    std::string name;
    // tc.members points into this vector's buffer. A push_back can move the buffer, so tc.members
    // and tc.member_count are set again after each append, and a member pointer taken earlier must
    // not be used afterwards.
    std::vector<DDS_TypeCodeMember> members;
    // Holds the text that members and annotation values point to. It is a deque because appending
    // leaves earlier elements in place; in a growing vector a short string, whose characters can
    // lie inside the string object, would move and leave those pointers dangling.
    std::deque<std::string> strings;
    // Label lists of union branches. Members keep a raw pointer to a list's data, so a list must
    // not be resized once a member refers to it.
    std::deque<std::vector<DDS_Long>> labels;
    std::vector<DDS_UnsignedLong> dims;
};

// Tells heap records from static ones. Null and records without the factory flag give null, which
// is why retain_tc and release can be called on predefined type codes with no effect. The flag has
// to be tested before _internal is read as a TcBox.
TcBox *box_of(const DDS_TypeCode *tc)
{
    if (!tc || !(tc->flags & DDS_TYPECODE_FACTORY_OWNED)) return nullptr;
    return static_cast<TcBox *>(tc->_internal);
}

void release(DDS_TypeCode *tc);

// Adds a reference when the record is factory-made and returns the same pointer. The const_cast
// lets stored links such as content_type hold it; for static records it gives no licence to write.
DDS_TypeCode *retain_tc(const DDS_TypeCode *tc)
{
    // Relaxed order is enough here, because the caller must already hold a valid reference and
    // nothing is read on the strength of the new count.
    if (TcBox *b = box_of(tc)) b->refs.fetch_add(1, std::memory_order_relaxed);
    return const_cast<DDS_TypeCode *>(tc);
}

// Drops one reference, and on the last one releases the types this record refers to before
// deleting its box. Those links are raw pointers, so deleting the box alone would leak the
// references taken by retain_tc.
void release(DDS_TypeCode *tc)
{
    TcBox *b = box_of(tc);
    if (!b) return;
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // Acquire-release order makes writes done by other holders before their release visible to the
    // thread that deletes the box.
    if (b->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Enumerators have no type, and a clone that failed halfway can hold a member without one,
    // hence the null test.
    for (auto &m : b->members)
        if (m.type) release(m.type);
    if (b->tc.content_type) release(b->tc.content_type);
    delete b;
}

// Builds an empty record with one reference. The kind argument is the full word, that is the kind
// with its extensibility bit already merged in. Returns null when the box cannot be allocated,
// which make and clone_rec check for.
TcBox *new_box(DDS_UnsignedLong kind, const char *name)
{
    TcBox *b = new (std::nothrow) TcBox();
    if (!b) return nullptr;
    b->name = name ? name : "";
    b->tc.kind = kind;
    // The pointer is taken from the box's own copy, so the caller's name buffer may go away after
    // the call.
    b->tc.name = b->name.c_str();
    b->tc.default_index = -1;
    // This flag and the _internal pointer set below belong together: box_of trusts _internal as
    // soon as it sees the flag.
    b->tc.flags = DDS_TYPECODE_FACTORY_OWNED;
    b->tc.representation_mask = DDS_DATA_REPRESENTATION_MASK_DEFAULT;
    b->tc._internal = b;
    return b;
}

// The result is merged into the kind word, where extensibility_of reads it back. Final has no bit
// of its own and is the absence of the other two.
DDS_UnsignedLong ext_flag(DDS_ExtensibilityKind e)
{
    switch (e) {
    case DDS_EXTENSIBLE_EXTENSIBILITY: return DDS_TYPECODE_APPENDABLE_FLAG;
    case DDS_MUTABLE_EXTENSIBILITY: return DDS_TYPECODE_MUTABLE_FLAG;
    default: return 0;
    }
}

// Common entry check of the queries. Besides rejecting null it resets the exception to success, so
// a caller that finds a kind or bounds error must set its code after this call, or it would be
// wiped out.
bool check_tc(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex)
{
    if (!tc) {
        set_ex(ex, DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE);
        return false;
    }
    set_ex(ex, DDS_NO_EXCEPTION_CODE);
    return true;
}

// Enumerations count as having members because their enumerators are stored in the same array.
// Code that needs ids or member types has to exclude them itself.
bool has_members(DDS_TCKind k)
{
    return k == DDS_TK_STRUCT || k == DDS_TK_VALUE || k == DDS_TK_UNION || k == DDS_TK_ENUM;
}

// Checks null, then kind, then index, and leaves the matching exception code behind, so the member
// queries only add the checks special to them. An index equal to the count is already out of
// bounds: with 3 members, 0 to 2 are valid. The pointer is borrowed from the record.
const DDS_TypeCodeMember *member_at(const DDS_TypeCode *tc, DDS_UnsignedLong i, DDS_ExceptionCode_t *ex)
{
    if (!check_tc(tc, ex)) return nullptr;
    if (!has_members(kind_of(tc))) {
        set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
        return nullptr;
    }
    if (i >= (DDS_UnsignedLong)tc->member_count) {
        set_ex(ex, DDS_BOUNDS_USER_EXCEPTION_CODE);
        return nullptr;
    }
    return &tc->members[i];
}

} // namespace

namespace vesk::types {
// Reads the extensibility bits out of the kind word, testing mutable first. Alias records are
// created without either bit, so an unresolved alias reads as final; code that means the target
// type has to resolve it first.
DDS_ExtensibilityKind extensibility_of(const DDS_TypeCode *tc)
{
    if (!tc) return DDS_FINAL_EXTENSIBILITY;
    if (tc->kind & DDS_TYPECODE_MUTABLE_FLAG) return DDS_MUTABLE_EXTENSIBILITY;
    if (tc->kind & DDS_TYPECODE_APPENDABLE_FLAG) return DDS_EXTENSIBLE_EXTENSIBILITY;
    return DDS_FINAL_EXTENSIBILITY;
}
} // namespace vesk::types

extern "C" {

DDS_TCKind DDS_TypeCode_kind(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex)
{
    return check_tc(tc, ex) ? kind_of(tc) : DDS_TK_NULL;
}

// Returns the kind with its extensibility bit still in it, unlike DDS_TypeCode_kind.
DDS_UnsignedLong DDS_TypeCode_kind_word(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex)
{
    return check_tc(tc, ex) ? tc->kind : 0;
}

DDS_ExtensibilityKind DDS_TypeCode_extensibility_kind(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex)
{
    if (!check_tc(tc, ex)) return DDS_FINAL_EXTENSIBILITY;
    return extensibility_of(tc);
}

// Strings, sequences and arrays do carry text such as "sequence" in their name field, but that is
// a filler and not a declared type name, so they get the bad-kind code.
const char *DDS_TypeCode_name(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex)
{
    if (!check_tc(tc, ex)) return nullptr;
    DDS_TCKind k = kind_of(tc);
    if (!has_members(k) && k != DDS_TK_ALIAS) {
        set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
        return nullptr;
    }
    return tc->name;
}

DDS_UnsignedLong DDS_TypeCode_member_count(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex)
{
    if (!check_tc(tc, ex)) return 0;
    if (!has_members(kind_of(tc))) {
        set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
        return 0;
    }
    return (DDS_UnsignedLong)tc->member_count;
}

const char *DDS_TypeCode_member_name(const DDS_TypeCode *tc, DDS_UnsignedLong i, DDS_ExceptionCode_t *ex)
{
    const DDS_TypeCodeMember *m = member_at(tc, i, ex);
    return m ? m->name : nullptr;
}

// The result is borrowed; a caller that keeps it longer than the parent must retain it. An
// enumerator has no type, so enumerations fail with bad kind instead of quietly returning null.
DDS_TypeCode *DDS_TypeCode_member_type(const DDS_TypeCode *tc, DDS_UnsignedLong i, DDS_ExceptionCode_t *ex)
{
    const DDS_TypeCodeMember *m = member_at(tc, i, ex);
    if (m && kind_of(tc) == DDS_TK_ENUM) {
        set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
        return nullptr;
    }
    return m ? m->type : nullptr;
}

DDS_Long DDS_TypeCode_member_id(const DDS_TypeCode *tc, DDS_UnsignedLong i, DDS_ExceptionCode_t *ex)
{
    const DDS_TypeCodeMember *m = member_at(tc, i, ex);
    return m ? m->id : DDS_TYPECODE_MEMBER_ID_INVALID;
}

// Asking about an enumerator gives false with no exception, because only a failed member_at sets
// one here.
DDS_Boolean DDS_TypeCode_is_member_key(const DDS_TypeCode *tc, DDS_UnsignedLong i, DDS_ExceptionCode_t *ex)
{
    const DDS_TypeCodeMember *m = member_at(tc, i, ex);
    return m && kind_of(tc) != DDS_TK_ENUM && member_is_key(*m);
}

DDS_Boolean DDS_TypeCode_is_member_required(const DDS_TypeCode *tc, DDS_UnsignedLong i, DDS_ExceptionCode_t *ex)
{
    const DDS_TypeCodeMember *m = member_at(tc, i, ex);
    return m && !member_is_optional(*m);
}

// Union branches and enumerators give false without an exception, whatever their flags say.
DDS_Boolean DDS_TypeCode_is_member_optional(const DDS_TypeCode *tc, DDS_UnsignedLong i, DDS_ExceptionCode_t *ex)
{
    const DDS_TypeCodeMember *m = member_at(tc, i, ex);
    return m && kind_of(tc) != DDS_TK_ENUM && kind_of(tc) != DDS_TK_UNION && member_is_optional(*m);
}

DDS_Long DDS_TypeCode_member_ordinal(const DDS_TypeCode *tc, DDS_UnsignedLong i, DDS_ExceptionCode_t *ex)
{
    const DDS_TypeCodeMember *m = member_at(tc, i, ex);
    if (m && kind_of(tc) != DDS_TK_ENUM) {
        set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
        return 0;
    }
    return m ? m->ordinal : 0;
}

// A branch that is reachable only as the default has 0 labels, which is a valid answer; look at
// the exception code to tell it from an error.
DDS_UnsignedLong DDS_TypeCode_member_label_count(const DDS_TypeCode *tc, DDS_UnsignedLong i, DDS_ExceptionCode_t *ex)
{
    const DDS_TypeCodeMember *m = member_at(tc, i, ex);
    if (m && kind_of(tc) != DDS_TK_UNION) {
        set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
        return 0;
    }
    return m ? (DDS_UnsignedLong)m->label_count : 0;
}

// Both indexes are checked: mi by member_at, li against that branch's own label count. Since 0 is
// also a possible label, only the exception code tells a failure from a real value.
DDS_Long DDS_TypeCode_member_label(const DDS_TypeCode *tc, DDS_UnsignedLong mi, DDS_UnsignedLong li, DDS_ExceptionCode_t *ex)
{
    const DDS_TypeCodeMember *m = member_at(tc, mi, ex);
    if (!m) return 0;
    if (kind_of(tc) != DDS_TK_UNION) {
        set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
        return 0;
    }
    if (li >= (DDS_UnsignedLong)m->label_count) {
        set_ex(ex, DDS_BOUNDS_USER_EXCEPTION_CODE);
        return 0;
    }
    return m->labels[li];
}

// A name that is not found gives -1 with the exception still at success; the codes are set only
// for a bad argument or kind. Aliases are not resolved and a value type's base members are not
// searched.
DDS_Long DDS_TypeCode_find_member_by_name(const DDS_TypeCode *tc, const char *name, DDS_ExceptionCode_t *ex)
{
    if (!check_tc(tc, ex)) return -1;
    if (!has_members(kind_of(tc))) {
        set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
        return -1;
    }
    if (!name) {
        set_ex(ex, DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE);
        return -1;
    }
    for (DDS_Long i = 0; i < tc->member_count; i++)
        if (tc->members[i].name && strcmp(tc->members[i].name, name) == 0) return i;
    return -1;
}

// As with the search by name, an unknown id gives -1 without an exception, and only this type's
// own members are looked at.
DDS_Long DDS_TypeCode_find_member_by_id(const DDS_TypeCode *tc, DDS_Long id, DDS_ExceptionCode_t *ex)
{
    if (!check_tc(tc, ex)) return -1;
    DDS_TCKind k = kind_of(tc);
    if (!is_aggregate_kind(k)) {
        set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
        return -1;
    }
    for (DDS_Long i = 0; i < tc->member_count; i++)
        if (tc->members[i].id == id) return i;
    return -1;
}

// Resolves aliases first, so a typedef of an enumeration works too.
DDS_Long DDS_TypeCode_find_enumerator_ordinal(const DDS_TypeCode *tc, const char *name, DDS_ExceptionCode_t *ex)
{
    const DDS_TypeCode *r = resolve(tc);
    if (!check_tc(r, ex)) return 0;
    if (kind_of(r) != DDS_TK_ENUM) {
        set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
        return 0;
    }
    for (DDS_Long i = 0; name && i < r->member_count; i++)
        if (strcmp(r->members[i].name, name) == 0) return r->members[i].ordinal;
    // Unlike the member searches, a miss sets an exception, because the returned 0 could be a real
    // ordinal. A null name skips the loop and ends here as well.
    set_ex(ex, DDS_BAD_MEMBER_NAME_USER_EXCEPTION_CODE);
    return 0;
}

// A miss returns null and leaves the exception at success, since null cannot be mistaken for a
// found name.
const char *DDS_TypeCode_find_enumerator_name(const DDS_TypeCode *tc, DDS_Long ordinal, DDS_ExceptionCode_t *ex)
{
    const DDS_TypeCode *r = resolve(tc);
    if (!check_tc(r, ex)) return nullptr;
    if (kind_of(r) != DDS_TK_ENUM) {
        set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
        return nullptr;
    }
    for (DDS_Long i = 0; i < r->member_count; i++)
        if (r->members[i].ordinal == ordinal) return r->members[i].name;
    return nullptr;
}

// This is the bound of a string or sequence, not a current size. Arrays keep their extents in
// dimensions and are refused here.
DDS_UnsignedLong DDS_TypeCode_length(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex)
{
    if (!check_tc(tc, ex)) return 0;
    DDS_TCKind k = kind_of(tc);
    if (k != DDS_TK_STRING && k != DDS_TK_WSTRING && k != DDS_TK_SEQUENCE) {
        set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
        return 0;
    }
    return tc->length;
}

// The content_type field has several uses: element of a sequence or array, target of an alias,
// discriminator of a union, base of a value type. This query serves the first two; the last two
// have their own queries below and are refused here.
DDS_TypeCode *DDS_TypeCode_content_type(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex)
{
    if (!check_tc(tc, ex)) return nullptr;
    DDS_TCKind k = kind_of(tc);
    if (k != DDS_TK_SEQUENCE && k != DDS_TK_ARRAY && k != DDS_TK_ALIAS) {
        set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
        return nullptr;
    }
    return tc->content_type;
}

DDS_TypeCode *DDS_TypeCode_discriminator_type(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex)
{
    if (!check_tc(tc, ex)) return nullptr;
    if (kind_of(tc) != DDS_TK_UNION) {
        set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
        return nullptr;
    }
    return tc->content_type;
}

// A plain struct cannot have a base, so it returns null with no exception; a value type without a
// base looks the same to the caller.
DDS_TypeCode *DDS_TypeCode_concrete_base_type(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex)
{
    if (!check_tc(tc, ex)) return nullptr;
    DDS_TCKind k = kind_of(tc);
    if (k != DDS_TK_VALUE && k != DDS_TK_STRUCT) {
        set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
        return nullptr;
    }
    return k == DDS_TK_VALUE ? tc->content_type : nullptr;
}

// The result is the position of the default branch in the member list, or -1 when the union has
// none.
DDS_Long DDS_TypeCode_default_index(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex)
{
    if (!check_tc(tc, ex)) return -1;
    if (kind_of(tc) != DDS_TK_UNION) {
        set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
        return -1;
    }
    return tc->default_index;
}

DDS_UnsignedLong DDS_TypeCode_array_dimension_count(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex)
{
    if (!check_tc(tc, ex)) return 0;
    if (kind_of(tc) != DDS_TK_ARRAY) {
        set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
        return 0;
    }
    return (DDS_UnsignedLong)tc->dimension_count;
}

DDS_UnsignedLong DDS_TypeCode_array_dimension(const DDS_TypeCode *tc, DDS_UnsignedLong i, DDS_ExceptionCode_t *ex)
{
    if (!check_tc(tc, ex)) return 0;
    if (kind_of(tc) != DDS_TK_ARRAY) {
        set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
        return 0;
    }
    if (i >= (DDS_UnsignedLong)tc->dimension_count) {
        set_ex(ex, DDS_BOUNDS_USER_EXCEPTION_CODE);
        return 0;
    }
    return tc->dimensions[i];
}

// Multiplies the dimensions: 3 by 4 gives 12.
DDS_UnsignedLong DDS_TypeCode_element_count(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex)
{
    if (!check_tc(tc, ex)) return 0;
    if (kind_of(tc) != DDS_TK_ARRAY) {
        set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
        return 0;
    }
    uint64_t n = 1;
    for (DDS_Long i = 0; i < tc->dimension_count; i++) {
        n *= tc->dimensions[i];
        // Checked after each factor, so the 64-bit product cannot wrap: before a step it is below
        // 2^32, and so is the next factor. 70000 by 70000 is 4900000000, too large for the result
        // type, and is reported as a bad type code.
        if (n > 0xFFFFFFFFull) {
            set_ex(ex, DDS_BAD_TYPECODE_SYSTEM_EXCEPTION_CODE);
            return 0;
        }
    }
    return (DDS_UnsignedLong)n;
}

// Looks for a key member in the type itself and then up the chain of bases. The depth limit of 64
// ends a base chain that loops back on itself.
static bool keyed_rec(const DDS_TypeCode *tc, int depth)
{
    if (!tc || depth > 64) return false;
    for (DDS_Long i = 0; i < tc->member_count; i++)
        if (member_is_key(tc->members[i])) return true;
    if (kind_of(tc) == DDS_TK_VALUE && tc->content_type) return keyed_rec(resolve(tc->content_type), depth + 1);
    return false;
}

// Aliases are resolved before the null check, so the check applies to the target. Other kinds,
// unions included, are reported as bad kind instead of simply unkeyed.
DDS_Boolean DDS_TypeCode_is_keyed(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex)
{
    const DDS_TypeCode *r = resolve(tc);
    if (!check_tc(r, ex)) return DDS_BOOLEAN_FALSE;
    DDS_TCKind k = kind_of(r);
    if (k != DDS_TK_STRUCT && k != DDS_TK_VALUE) {
        set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
        return DDS_BOOLEAN_FALSE;
    }
    return keyed_rec(r, 0);
}

// True when some reachable string or sequence has no bound. A length of 0 counts as unbounded too,
// so hand-written static records may use either form. A recursive type ends at depth 64 and counts
// as bounded on that path.
static bool unbounded_rec(const DDS_TypeCode *tc, bool key_only, int depth)
{
    tc = resolve(tc);
    if (!tc || depth > 64) return false;
    switch (kind_of(tc)) {
    case DDS_TK_STRING: case DDS_TK_WSTRING: return tc->length == 0 || tc->length >= DDS_TYPECODE_BOUND_UNLIMITED;
    case DDS_TK_SEQUENCE:
        // Elements are examined with key_only off: once a sequence is part of the key its whole
        // elements are, including element members not marked as keys.
        return tc->length == 0 || tc->length >= DDS_TYPECODE_BOUND_UNLIMITED || unbounded_rec(tc->content_type, false, depth + 1);
    case DDS_TK_ARRAY: return unbounded_rec(tc->content_type, key_only, depth + 1);
    case DDS_TK_STRUCT: case DDS_TK_VALUE: case DDS_TK_UNION: {
        // A type with no key members at all is checked in full even when only the key is asked
        // for. For struct {@key long id; string text;} the key-only answer is false, as text is
        // skipped; for a nested struct holding just the string it is true.
        bool any_key = key_only && keyed_rec(tc, 0);
        // The base's members are not in this type's member array, so they need their own pass.
        if (kind_of(tc) == DDS_TK_VALUE && tc->content_type && unbounded_rec(tc->content_type, key_only, depth + 1))
            return true;
        for (DDS_Long i = 0; i < tc->member_count; i++) {
            if (any_key && !member_is_key(tc->members[i])) continue;
            if (unbounded_rec(tc->members[i].type, key_only, depth + 1)) return true;
        }
        return false;
    }
    default: return false;
    }
}

DDS_Boolean DDS_TypeCode_is_unbounded(const DDS_TypeCode *tc, DDS_Boolean key_only, DDS_ExceptionCode_t *ex)
{
    if (!check_tc(tc, ex)) return DDS_BOOLEAN_FALSE;
    return unbounded_rec(tc, key_only, 0);
}

DDS_Boolean DDS_TypeCode_is_nested(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex)
{
    return check_tc(tc, ex) && (tc->flags & DDS_TYPECODE_NESTED) != 0;
}

DDS_UnsignedShort DDS_TypeCode_get_representation_mask(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex)
{
    return check_tc(tc, ex) ? tc->representation_mask : 0;
}

DDS_Boolean DDS_TypeCode_is_flat_data_language_binding(const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex)
{
    // Called only for its effect on the exception code; the answer is false either way.
    check_tc(tc, ex);
    return DDS_BOOLEAN_FALSE;
}

const DDS_TypeCode *DDS_TypeCode_resolve_alias(const DDS_TypeCode *tc) { return resolve(tc); }

// Member ids from names: the first four MD5 bytes read as a little-endian number, cut to 28 bits.
// Bytes 70 DD A5 DF give 0xDFA5DD70 and then 0x0FA5DD70. The byte shifts make the id the same on
// machines of either byte order, and the mask keeps it within the range add_member_impl accepts.
DDS_Long DDS_TypeCode_hash_member_id(const char *name)
{
    unsigned char d[16];
    md5(name ? name : "", name ? strlen(name) : 0, d);
    uint32_t v = uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
    return (DDS_Long)(v & 0x0FFFFFFFu);
}

} // extern "C"

// ---------------------------------------------------------------- comparisons

namespace {

bool annot_equal(const DDS_AnnotationValue &a, const DDS_AnnotationValue &b)
{
    if (a.kind != b.kind) return false;
    // Two values that are both absent are equal; the union holds nothing worth comparing then.
    if (a.kind == DDS_TK_NULL) return true;
    if (a.kind == DDS_TK_STRING || a.kind == DDS_TK_WSTRING)
        return strcmp(a.u.string_value ? a.u.string_value : "", b.u.string_value ? b.u.string_value : "") == 0;
    return a.u.uint_value == b.u.uint_value;
}

// A null name and an empty one count as the same.
bool names_equal(const char *a, const char *b) { return strcmp(a ? a : "", b ? b : "") == 0; }

using PairSet = std::set<std::pair<const DDS_TypeCode *, const DDS_TypeCode *>>;

// strict: DDS_TypeCode_equal; otherwise equivalence.
bool compare(const DDS_TypeCode *a, const DDS_TypeCode *b, bool strict, PairSet &seen, int depth)
{
    // Equivalence looks through aliases at every level, because each nested call passes here
    // again. Strict equality keeps them, so a typedef of a type is not equal to the type itself.
    if (!strict) {
        a = resolve(a);
        b = resolve(b);
    }
    if (a == b) return true;
    if (!a || !b || depth > 100) return false;
    // Pairs are never taken out of the set again. That holds because a false result anywhere makes
    // the whole comparison false at once, so a pair met a second time is either still in progress
    // or was found to match.
    if (!seen.insert({a, b}).second) return true; // recursion: assume equal on the cycle
    DDS_TCKind k = kind_of(a);
    if (k != kind_of(b)) return false;
    if (is_primitive_kind(k)) return true;
    // The base kinds match already, so a difference in the full word can only come from the bits
    // beside the kind.
    if (a->kind != b->kind) return false; // extensibility flag
    // Strict mode also compares representation mask, flags and default value. The factory-owned
    // bit is left out, otherwise a static record would never equal its own clone and the global
    // list could not find it again.
    if (strict && (a->representation_mask != b->representation_mask ||
                   (a->flags & ~DDS_TYPECODE_FACTORY_OWNED) != (b->flags & ~DDS_TYPECODE_FACTORY_OWNED) ||
                   !annot_equal(a->default_value, b->default_value)))
        return false;
    switch (k) {
    case DDS_TK_STRING: case DDS_TK_WSTRING: return a->length == b->length;
    case DDS_TK_SEQUENCE: return a->length == b->length && compare(a->content_type, b->content_type, strict, seen, depth + 1);
    case DDS_TK_ARRAY:
        if (a->dimension_count != b->dimension_count) return false;
        for (DDS_Long i = 0; i < a->dimension_count; i++)
            if (a->dimensions[i] != b->dimensions[i]) return false;
        return compare(a->content_type, b->content_type, strict, seen, depth + 1);
    // Reached only in strict mode, since equivalence has resolved aliases by now.
    case DDS_TK_ALIAS:
        return names_equal(a->name, b->name) && compare(a->content_type, b->content_type, strict, seen, depth + 1);
    case DDS_TK_ENUM:
    case DDS_TK_STRUCT:
    case DDS_TK_VALUE:
    case DDS_TK_UNION: {
        if (!names_equal(a->name, b->name) || a->member_count != b->member_count) return false;
        if (k == DDS_TK_UNION && a->default_index != b->default_index) return false;
        if (k == DDS_TK_UNION || k == DDS_TK_VALUE) {
            // A value type may lack a base, so presence has to match before the two are compared.
            // For a union the same field holds the discriminator.
            if ((a->content_type == nullptr) != (b->content_type == nullptr)) return false;
            if (a->content_type && !compare(a->content_type, b->content_type, strict, seen, depth + 1)) return false;
        }
        // Members are compared position by position, so the same members in another order do not
        // match.
        for (DDS_Long i = 0; i < a->member_count; i++) {
            const DDS_TypeCodeMember &x = a->members[i], &y = b->members[i];
            if (!names_equal(x.name, y.name)) return false;
            if (k == DDS_TK_ENUM) {
                if (x.ordinal != y.ordinal) return false;
                // Enumerators have only a name and an ordinal to compare; the id, flags and type
                // checks below do not apply to them.
                continue;
            }
            if (x.id != y.id || x.flags != y.flags || x.is_pointer != y.is_pointer) return false;
            if (k == DDS_TK_UNION) {
                if (x.label_count != y.label_count) return false;
                for (DDS_Long l = 0; l < x.label_count; l++)
                    if (x.labels[l] != y.labels[l]) return false;
            }
            // Visibility, default and range are ignored by equivalence, so two types that differ
            // only in a member's default value are equivalent but not equal.
            if (strict && (x.visibility != y.visibility || !annot_equal(x.default_value, y.default_value) ||
                           !annot_equal(x.min_value, y.min_value) || !annot_equal(x.max_value, y.max_value)))
                return false;
            if (!compare(x.type, y.type, strict, seen, depth + 1)) return false;
        }
        return true;
    }
    default: return true;
    }
}

// Members of an aggregate with its bases' members first.
void flatten(const DDS_TypeCode *tc, std::vector<const DDS_TypeCodeMember *> &out, int depth = 0)
{
    tc = resolve(tc);
    if (!tc || depth > 64) return;
    // Only value types are followed through content_type. For a union that field is the
    // discriminator, whose members do not belong in the list.
    if (kind_of(tc) == DDS_TK_VALUE && tc->content_type) flatten(tc->content_type, out, depth + 1);
    // The list holds pointers into the member arrays, so it is valid only until a member is added
    // to one of those types.
    for (DDS_Long i = 0; i < tc->member_count; i++) out.push_back(&tc->members[i]);
}

// One assignability check: can data of type from be read as type to. The direction matters, for
// instance for bounds. The options and the set of visited pairs stay in the object while its
// methods call each other, so use a fresh object for each check.
struct Assign {
    DDS_TypeConsistencyEnforcementQosPolicy opt;
    PairSet seen;

    // The reader's bound must be at least the writer's. A reader bound of 10 refuses a writer
    // bound of 20, while the reverse is fine. Zero is first turned into the unlimited value,
    // otherwise an unbounded reader written as 0 would look like the smallest one.
    bool bound_ok(DDS_UnsignedLong to, DDS_UnsignedLong from, bool ignore)
    {
        if (ignore) return true;
        auto norm = [](DDS_UnsignedLong v) { return v == 0 ? DDS_TYPECODE_BOUND_UNLIMITED : v; };
        return norm(to) >= norm(from);
    }

    // Resolves aliases on both sides, then sends the pair to the rule for its kind. It is also the
    // step the other methods use for member types, which is how nested types are checked under the
    // same options.
    bool run(const DDS_TypeCode *to, const DDS_TypeCode *from, int depth)
    {
        to = resolve(to);
        from = resolve(from);
        if (!to || !from || depth > 100) return false;
        if (to == from) return true;
        // A pair seen before is taken as assignable, which ends recursion in self-referring types.
        // As in compare, this is sound because the first failure ends the whole check.
        if (!seen.insert({to, from}).second) return true;
        DDS_TCKind kt = kind_of(to), kf = kind_of(from);
        bool agg_t = kt == DDS_TK_STRUCT || kt == DDS_TK_VALUE, agg_f = kf == DDS_TK_STRUCT || kf == DDS_TK_VALUE;
        // Struct and value types can be assigned to each other, so this comes before the test for
        // equal kinds. A value type with a base is compared by its flattened members.
        if (agg_t && agg_f) return structs(to, from, depth);
        if (kt != kf) return false;
        // Primitives must be of the same kind; there is no widening, so a long reader does not
        // accept a short writer.
        if (is_primitive_kind(kt)) return true;
        switch (kt) {
        case DDS_TK_STRING: case DDS_TK_WSTRING: return bound_ok(to->length, from->length, opt.ignore_string_bounds);
        case DDS_TK_SEQUENCE:
            return bound_ok(to->length, from->length, opt.ignore_sequence_bounds) &&
                   run(to->content_type, from->content_type, depth + 1);
        case DDS_TK_ARRAY:
            // Arrays have no ignorable bounds: the number of dimensions and each extent must agree
            // exactly.
            if (to->dimension_count != from->dimension_count) return false;
            for (DDS_Long i = 0; i < to->dimension_count; i++)
                if (to->dimensions[i] != from->dimensions[i]) return false;
            return run(to->content_type, from->content_type, depth + 1);
        case DDS_TK_ENUM: return enums(to, from);
        case DDS_TK_UNION: return unions(to, from, depth);
        default: return false;
        }
    }

    // Checks the writer's enumerators against the reader's. Final enumerations need the same count
    // and a match for each one; otherwise an enumerator unknown to the reader is tolerated.
    bool enums(const DDS_TypeCode *to, const DDS_TypeCode *from)
    {
        if (extensibility_of(to) != extensibility_of(from)) return false;
        if (extensibility_of(to) == DDS_FINAL_EXTENSIBILITY && to->member_count != from->member_count) return false;
        for (DDS_Long i = 0; i < from->member_count; i++) {
            const DDS_TypeCodeMember &f = from->members[i];
            bool found = false;
            for (DDS_Long j = 0; j < to->member_count; j++) {
                const DDS_TypeCodeMember &t = to->members[j];
                // Normally enumerators are paired by name and their ordinals must then agree: RED
                // = 0 against RED = 1 fails. With literal names ignored they are paired by
                // ordinal, so RED = 0 matches ROUGE = 0.
                if (opt.ignore_enum_literal_names ? t.ordinal == f.ordinal : names_equal(t.name, f.name)) {
                    if (t.ordinal != f.ordinal) return false;
                    found = true;
                    break;
                }
            }
            if (!found && extensibility_of(to) == DDS_FINAL_EXTENSIBILITY) return false;
        }
        return true;
    }

    // Works on flattened member lists, so base members take part like own ones. Final and
    // appendable types are compared by position and mutable ones by member id, where order does
    // not matter.
    bool structs(const DDS_TypeCode *to, const DDS_TypeCode *from, int depth)
    {
        DDS_ExtensibilityKind e = extensibility_of(to);
        if (e != extensibility_of(from)) return false;
        std::vector<const DDS_TypeCodeMember *> mt, mf;
        flatten(to, mt);
        flatten(from, mf);
        if (e == DDS_FINAL_EXTENSIBILITY && mt.size() != mf.size()) return false;
        size_t common = 0;
        if (e != DDS_MUTABLE_EXTENSIBILITY) {
            // Only the common leading part is compared. Reader {a, b} and writer {a, b, c} agree
            // on n = 2, which is enough for appendable types; final types of different size have
            // already been refused.
            size_t n = std::min(mt.size(), mf.size());
            for (size_t i = 0; i < n; i++) {
                if (mt[i]->id != mf[i]->id) return false;
                if (!opt.ignore_member_names && !names_equal(mt[i]->name, mf[i]->name)) return false;
                if (member_is_key(*mt[i]) != member_is_key(*mf[i])) return false;
                if (!run(mt[i]->type, mf[i]->type, depth + 1)) return false;
            }
            // Members beyond the common part may exist on one side only if they are not keys. An
            // extra key would make the two sides identify instances differently.
            for (size_t i = n; i < mt.size(); i++)
                if (member_is_key(*mt[i])) return false;
            for (size_t i = n; i < mf.size(); i++)
                if (member_is_key(*mf[i])) return false;
            common = n;
        } else {
            for (auto *t : mt) {
                const DDS_TypeCodeMember *f = nullptr;
                for (auto *c : mf)
                    if (c->id == t->id) f = c;
                // In a mutable type the writer may lack a member of the reader, unless that member
                // is a key.
                if (!f) {
                    if (member_is_key(*t)) return false;
                    continue;
                }
                if (!opt.ignore_member_names && !names_equal(t->name, f->name)) return false;
                if (member_is_key(*t) != member_is_key(*f)) return false;
                if (!run(t->type, f->type, depth + 1)) return false;
                common++;
            }
            // The loop above starts from the reader's members and cannot see a key that only the
            // writer has, so that case is checked here.
            for (auto *f : mf) {
                if (!member_is_key(*f)) continue;
                bool found = false;
                for (auto *t : mt) found = found || t->id == f->id;
                if (!found) return false;
            }
        }
        // Two types with no member in common are not assignable, even if nothing contradicts,
        // except when both are empty.
        return common > 0 || (mt.empty() && mf.empty());
    }

    bool unions(const DDS_TypeCode *to, const DDS_TypeCode *from, int depth)
    {
        if (extensibility_of(to) != extensibility_of(from)) return false;
        // The discriminators must be assignable too, since the labels compared below are values of
        // that type.
        if (!run(to->content_type, from->content_type, depth + 1)) return false;
        bool any_common = false;
        for (DDS_Long i = 0; i < from->member_count; i++) {
            const DDS_TypeCodeMember &f = from->members[i];
            for (DDS_Long l = 0; l < f.label_count; l++) {
                for (DDS_Long j = 0; j < to->member_count; j++) {
                    const DDS_TypeCodeMember &t = to->members[j];
                    for (DDS_Long m = 0; m < t.label_count; m++) {
                        // Branches are paired by label value, not by position or member id. When
                        // reader and writer share label 2, the types of the branches selected by 2
                        // must be assignable and, unless ignored, their names equal.
                        if (t.labels[m] != f.labels[l]) continue;
                        any_common = true;
                        if (!run(t.type, f.type, depth + 1)) return false;
                        if (!opt.ignore_member_names && !names_equal(t.name, f.name)) return false;
                    }
                }
            }
        }
        if (extensibility_of(to) == DDS_FINAL_EXTENSIBILITY) {
            // final unions: the same set of labels on both sides
            std::set<DDS_Long> lt, lf;
            for (DDS_Long j = 0; j < to->member_count; j++)
                for (DDS_Long m = 0; m < to->members[j].label_count; m++) lt.insert(to->members[j].labels[m]);
            for (DDS_Long j = 0; j < from->member_count; j++)
                for (DDS_Long m = 0; m < from->members[j].label_count; m++) lf.insert(from->members[j].labels[m]);
            if (lt != lf) return false;
        }
        return any_common || (to->member_count == 0 && from->member_count == 0);
    }
};

// Between structures, each member of tc needs a member of the same name in other whose type is in
// turn a superset; extra members of other do not matter. {a} is a subset of {a, b}, but not the
// reverse. Ids, key flags and extensibility are not looked at.
bool subset(const DDS_TypeCode *tc, const DDS_TypeCode *other, int depth)
{
    tc = resolve(tc);
    other = resolve(other);
    if (!tc || !other || depth > 64) return false;
    DDS_TCKind k = kind_of(tc), ko = kind_of(other);
    bool agg = k == DDS_TK_STRUCT || k == DDS_TK_VALUE, aggo = ko == DDS_TK_STRUCT || ko == DDS_TK_VALUE;
    if (agg && aggo) {
        std::vector<const DDS_TypeCodeMember *> a, b;
        flatten(tc, a);
        flatten(other, b);
        for (auto *m : a) {
            const DDS_TypeCodeMember *o = nullptr;
            for (auto *c : b)
                if (names_equal(c->name, m->name)) o = c;
            if (!o || !subset(m->type, o->type, depth + 1)) return false;
        }
        return true;
    }
    // Outside structures there is no partial match: both must be equivalent. A sequence of a
    // smaller struct is therefore not a subset of a sequence of a larger one.
    PairSet seen;
    return compare(tc, other, false, seen, 0);
}

} // namespace

extern "C" {

// Two null arguments are equal, and one null is simply unequal; neither case is reported as an
// error, unlike in DDS_TypeCode_equivalent.
DDS_Boolean DDS_TypeCode_equal(const DDS_TypeCode *a, const DDS_TypeCode *b, DDS_ExceptionCode_t *ex)
{
    set_ex(ex, DDS_NO_EXCEPTION_CODE);
    if (!a || !b) return a == b;
    PairSet seen;
    return compare(a, b, true, seen, 0);
}

DDS_Boolean DDS_TypeCode_equivalent(const DDS_TypeCode *a, const DDS_TypeCode *b, DDS_ExceptionCode_t *ex)
{
    if (!a || !b) {
        set_ex(ex, DDS_BAD_TYPECODE_SYSTEM_EXCEPTION_CODE);
        return DDS_BOOLEAN_FALSE;
    }
    set_ex(ex, DDS_NO_EXCEPTION_CODE);
    PairSet seen;
    return compare(a, b, false, seen, 0);
}

// Without options the default policy applies. A false result with the exception at success means
// the types do not fit, while bad arguments set a code as well.
DDS_Boolean DDS_TypeCode_is_assignable(const DDS_TypeCode *to, const DDS_TypeCode *from,
                                       const DDS_TypeConsistencyEnforcementQosPolicy *options, DDS_ExceptionCode_t *ex)
{
    if (!to || !from) {
        set_ex(ex, DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE);
        return DDS_BOOLEAN_FALSE;
    }
    set_ex(ex, DDS_NO_EXCEPTION_CODE);
    Assign a{DDS_TYPE_CONSISTENCY_ENFORCEMENT_QOS_POLICY_DEFAULT, {}};
    if (options) a.opt = *options;
    // With coercion disallowed the ignore options play no part: the types must be equivalent,
    // aliases aside.
    if (a.opt.kind == DDS_DISALLOW_TYPE_COERCION) {
        PairSet seen;
        return compare(to, from, false, seen, 0);
    }
    return a.run(to, from, 0);
}

DDS_Boolean DDS_TypeCode_is_subset_of(const DDS_TypeCode *tc, const DDS_TypeCode *other, DDS_ExceptionCode_t *ex)
{
    if (!tc || !other) {
        set_ex(ex, DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE);
        return DDS_BOOLEAN_FALSE;
    }
    set_ex(ex, DDS_NO_EXCEPTION_CODE);
    return subset(tc, other, 0);
}

// ---------------------------------------------------------------- factory

DDS_TypeCodeFactory *DDS_TypeCodeFactory_get_instance(void) { return &g_factory; }

// The result is a shared static record. Passing it to DDS_TypeCodeFactory_delete_tc does nothing,
// so callers need not treat it apart from factory-made ones. Strings are not primitive here and
// give null.
DDS_TypeCode *DDS_TypeCodeFactory_get_primitive_tc(DDS_TypeCodeFactory *, DDS_TCKind kind)
{
    switch (kind) {
    case DDS_TK_NULL: return &DDS_g_tc_null;
    case DDS_TK_SHORT: return &DDS_g_tc_short;
    case DDS_TK_LONG: return &DDS_g_tc_long;
    case DDS_TK_USHORT: return &DDS_g_tc_ushort;
    case DDS_TK_ULONG: return &DDS_g_tc_ulong;
    case DDS_TK_FLOAT: return &DDS_g_tc_float;
    case DDS_TK_DOUBLE: return &DDS_g_tc_double;
    case DDS_TK_BOOLEAN: return &DDS_g_tc_boolean;
    case DDS_TK_CHAR: return &DDS_g_tc_char;
    case DDS_TK_OCTET: return &DDS_g_tc_octet;
    case DDS_TK_LONGLONG: return &DDS_g_tc_longlong;
    case DDS_TK_ULONGLONG: return &DDS_g_tc_ulonglong;
    case DDS_TK_LONGDOUBLE: return &DDS_g_tc_longdouble;
    case DDS_TK_WCHAR: return &DDS_g_tc_wchar;
    case DDS_TK_INT8: return &DDS_g_tc_int8;
    case DDS_TK_UINT8: return &DDS_g_tc_uint8;
    default:
        VESK_TYPES_FAIL("kind %d is not primitive", (int)kind);
        return nullptr;
    }
}

// Shared last step of the create functions. It sets the exception to success or to out of memory,
// so callers can return its result directly, but must run their own checks before it.
static DDS_TypeCode *make(DDS_UnsignedLong kind, const char *name, DDS_ExceptionCode_t *ex)
{
    TcBox *b = new_box(kind, name);
    if (!b) {
        VESK_TYPES_FAIL("out of memory");
        set_ex(ex, DDS_NO_MEMORY_SYSTEM_EXCEPTION_CODE);
        return nullptr;
    }
    set_ex(ex, DDS_NO_EXCEPTION_CODE);
    return &b->tc;
}

static bool check_name(const char *name, DDS_ExceptionCode_t *ex)
{
    if (!name || !*name) {
        VESK_TYPES_FAIL("type name missing");
        set_ex(ex, DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE);
        return false;
    }
    return true;
}

DDS_TypeCode *DDS_TypeCodeFactory_create_struct_tc(DDS_TypeCodeFactory *, const char *name, DDS_ExtensibilityKind ext,
                                                   DDS_ExceptionCode_t *ex)
{
    if (!check_name(name, ex)) return nullptr;
    return make(DDS_TK_STRUCT | ext_flag(ext), name, ex);
}

// The base may be an alias of a structure; it is checked through resolve but stored as given, so
// the alias stays visible in DDS_TypeCode_concrete_base_type.
DDS_TypeCode *DDS_TypeCodeFactory_create_value_tc(DDS_TypeCodeFactory *, const char *name, DDS_ExtensibilityKind ext,
                                                  const DDS_TypeCode *base, DDS_ExceptionCode_t *ex)
{
    if (!check_name(name, ex)) return nullptr;
    if (base) {
        DDS_TCKind bk = kind_of(resolve(base));
        if (bk != DDS_TK_STRUCT && bk != DDS_TK_VALUE) {
            VESK_TYPES_FAIL("base of %s is not a structure", name);
            set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
            return nullptr;
        }
    }
    DDS_TypeCode *tc = make(DDS_TK_VALUE | ext_flag(ext), name, ex);
    // The new type holds its own reference to the base, so the caller may delete its handle on the
    // base afterwards.
    if (tc && base) tc->content_type = retain_tc(base);
    return tc;
}

// Accepts integer, character, boolean and enumeration types, also behind an alias. Floating-point
// and string types are refused.
static bool valid_discriminator(const DDS_TypeCode *d)
{
    d = resolve(d);
    if (!d) return false;
    switch (kind_of(d)) {
    case DDS_TK_SHORT: case DDS_TK_LONG: case DDS_TK_USHORT: case DDS_TK_ULONG: case DDS_TK_BOOLEAN:
    case DDS_TK_CHAR: case DDS_TK_OCTET: case DDS_TK_ENUM: case DDS_TK_LONGLONG: case DDS_TK_ULONGLONG:
    case DDS_TK_WCHAR: case DDS_TK_INT8: case DDS_TK_UINT8:
        return true;
    default: return false;
    }
}

DDS_TypeCode *DDS_TypeCodeFactory_create_union_tc(DDS_TypeCodeFactory *, const char *name, DDS_ExtensibilityKind ext,
                                                  const DDS_TypeCode *disc, DDS_ExceptionCode_t *ex)
{
    if (!check_name(name, ex)) return nullptr;
    if (!valid_discriminator(disc)) {
        VESK_TYPES_FAIL("invalid discriminator type for union %s", name);
        set_ex(ex, DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE);
        return nullptr;
    }
    DDS_TypeCode *tc = make(DDS_TK_UNION | ext_flag(ext), name, ex);
    // The discriminator is kept in content_type, which DDS_TypeCode_discriminator_type, compare
    // and Assign::unions read.
    if (tc) tc->content_type = retain_tc(disc);
    return tc;
}

DDS_TypeCode *DDS_TypeCodeFactory_create_enum_tc(DDS_TypeCodeFactory *, const char *name, DDS_ExtensibilityKind ext,
                                                 DDS_ExceptionCode_t *ex)
{
    if (!check_name(name, ex)) return nullptr;
    if (ext == DDS_MUTABLE_EXTENSIBILITY) {
        VESK_TYPES_FAIL("enumeration %s cannot be mutable", name);
        set_ex(ex, DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE);
        return nullptr;
    }
    return make(DDS_TK_ENUM | ext_flag(ext), name, ex);
}

// Takes no extensibility and sets no such bit; that property belongs to the target. The target is
// retained and not resolved, so chains of aliases are kept.
DDS_TypeCode *DDS_TypeCodeFactory_create_alias_tc(DDS_TypeCodeFactory *, const char *name, const DDS_TypeCode *target,
                                                  DDS_ExceptionCode_t *ex)
{
    if (!check_name(name, ex)) return nullptr;
    if (!target) {
        set_ex(ex, DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE);
        return nullptr;
    }
    DDS_TypeCode *tc = make(DDS_TK_ALIAS, name, ex);
    if (tc) tc->content_type = retain_tc(target);
    return tc;
}

DDS_TypeCode *DDS_TypeCodeFactory_create_string_tc(DDS_TypeCodeFactory *, DDS_UnsignedLong bound, DDS_ExceptionCode_t *ex)
{
    DDS_TypeCode *tc = make(DDS_TK_STRING, "string", ex);
    // A bound of 0 is stored as the unlimited value, so factory-made strings have a single form
    // for "no bound". Comparison needs that, because compare tests lengths for plain equality.
    if (tc) tc->length = bound == 0 ? DDS_TYPECODE_BOUND_UNLIMITED : bound;
    return tc;
}

DDS_TypeCode *DDS_TypeCodeFactory_create_wstring_tc(DDS_TypeCodeFactory *, DDS_UnsignedLong bound, DDS_ExceptionCode_t *ex)
{
    DDS_TypeCode *tc = make(DDS_TK_WSTRING, "wstring", ex);
    if (tc) tc->length = bound == 0 ? DDS_TYPECODE_BOUND_UNLIMITED : bound;
    return tc;
}

DDS_TypeCode *DDS_TypeCodeFactory_create_sequence_tc(DDS_TypeCodeFactory *, DDS_UnsignedLong bound,
                                                     const DDS_TypeCode *element, DDS_ExceptionCode_t *ex)
{
    if (!element) {
        set_ex(ex, DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE);
        return nullptr;
    }
    DDS_TypeCode *tc = make(DDS_TK_SEQUENCE, "sequence", ex);
    if (tc) {
        tc->length = bound == 0 ? DDS_TYPECODE_BOUND_UNLIMITED : bound;
        tc->content_type = retain_tc(element);
    }
    return tc;
}

// The caller's dimension list is copied and the element type retained. Dimensions must be non-zero
// and their product at most 2147483647: 50000 by 50000 gives 2500000000 and is refused.
DDS_TypeCode *DDS_TypeCodeFactory_create_array_tc(DDS_TypeCodeFactory *, DDS_UnsignedLong n,
                                                  const DDS_UnsignedLong *dims, const DDS_TypeCode *element,
                                                  DDS_ExceptionCode_t *ex)
{
    if (!element || n == 0 || !dims) {
        set_ex(ex, DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE);
        return nullptr;
    }
    uint64_t total = 1;
    for (DDS_UnsignedLong i = 0; i < n; i++) {
        // The product cannot overflow 64 bits, as it is below 2^31 before each step and the factor
        // is below 2^32.
        total *= dims[i];
        if (dims[i] == 0 || total > 0x7FFFFFFFull) {
            VESK_TYPES_FAIL("invalid array dimension %u", dims[i]);
            set_ex(ex, DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE);
            return nullptr;
        }
    }
    DDS_TypeCode *tc = make(DDS_TK_ARRAY, "array", ex);
    if (!tc) return nullptr;
    TcBox *b = box_of(tc);
    b->dims.assign(dims, dims + n);
    // The vector must not change size after this, because the record points straight at its data.
    tc->dimensions = b->dims.data();
    tc->dimension_count = (DDS_Long)n;
    tc->content_type = retain_tc(element);
    return tc;
}

// Gives the caller a reference of its own, to be paired with one call of
// DDS_TypeCodeFactory_delete_tc.
DDS_TypeCode *DDS_TypeCode_retain(DDS_TypeCode *tc) { return retain_tc(tc); }

// Drops the caller's reference only. A type still used as a member or element of another one lives
// on until that one releases it too.
void DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory *, DDS_TypeCode *tc, DDS_ExceptionCode_t *ex)
{
    set_ex(ex, DDS_NO_EXCEPTION_CODE);
    release(tc);
}

// Gate for the functions that change a type: static records are refused as immutable. It does not
// look at the reference count, so a change to a shared record is seen by each of its holders. On
// success the exception is reset, so callers set their own codes later.
static TcBox *mutable_box(DDS_TypeCode *tc, DDS_ExceptionCode_t *ex)
{
    TcBox *b = box_of(tc);
    if (!tc) {
        set_ex(ex, DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE);
        return nullptr;
    }
    if (!b) {
        VESK_TYPES_FAIL("type code %s is not factory-made and cannot change", tc->name ? tc->name : "");
        set_ex(ex, DDS_IMMUTABLE_TYPECODE_SYSTEM_EXCEPTION_CODE);
        return nullptr;
    }
    set_ex(ex, DDS_NO_EXCEPTION_CODE);
    return b;
}

// Copies text into the box and returns a pointer that lives as long as the box. Nothing is removed
// again, so replacing an annotation string leaves the old copy in place until the type is deleted.
static const char *keep_string(TcBox *b, const char *s)
{
    b->strings.emplace_back(s ? s : "");
    return b->strings.back().c_str();
}

// One more than the highest id in use, base members included, or 0 for an empty type. Gaps are not
// filled: ids 0 and 5 give 6.
static DDS_Long next_sequential_id(const DDS_TypeCode *tc)
{
    std::vector<const DDS_TypeCodeMember *> all;
    flatten(tc, all);
    DDS_Long next = 0;
    for (auto *m : all)
        if (m->id >= next) next = m->id + 1;
    return next;
}

// Common part of adding struct, value and union members. The checks come before the first change,
// so a refused call leaves the type untouched. Returns the new member's index, or -1 with the
// exception set.
static DDS_Long add_member_impl(DDS_TypeCode *tc, const char *name, DDS_Long id, const DDS_TypeCode *type,
                                DDS_Octet flags, DDS_ExceptionCode_t *ex)
{
    TcBox *b = mutable_box(tc, ex);
    if (!b) return -1;
    DDS_TCKind k = kind_of(tc);
    if (!is_aggregate_kind(k)) {
        set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
        return -1;
    }
    if (!name || !*name || !type) {
        VESK_TYPES_FAIL("member name or type missing in %s", tc->name);
        set_ex(ex, DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE);
        return -1;
    }
    std::vector<const DDS_TypeCodeMember *> all;
    flatten(tc, all);
    // An invalid id asks for an automatic one. The hash flag is read at this moment, so
    // DDS_TypeCode_set_flags must come before the first member that should get a hashed id.
    if (id == DDS_TYPECODE_MEMBER_ID_INVALID)
        id = (tc->flags & DDS_TYPECODE_AUTOID_HASH) ? DDS_TypeCode_hash_member_id(name) : next_sequential_id(tc);
    // This also catches a sequential id that runs out of range: after 0x0FFFFFFF the next would be
    // 0x10000000.
    if (id < 0 || id > 0x0FFFFFFF) {
        set_ex(ex, DDS_BAD_MEMBER_ID_USER_EXCEPTION_CODE);
        return -1;
    }
    // The flattened list is searched, so a derived value type cannot reuse a name or id of its
    // bases. Two names whose hashes collide are refused here as well.
    for (auto *m : all) {
        if (strcmp(m->name, name) == 0) {
            VESK_TYPES_FAIL("duplicate member name %s in %s", name, tc->name);
            set_ex(ex, DDS_BAD_MEMBER_NAME_USER_EXCEPTION_CODE);
            return -1;
        }
        if (m->id == id) {
            VESK_TYPES_FAIL("duplicate member id %d in %s", id, tc->name);
            set_ex(ex, DDS_BAD_MEMBER_ID_USER_EXCEPTION_CODE);
            return -1;
        }
    }
    DDS_TypeCodeMember m{};
    m.name = keep_string(b, name);
    m.id = id;
    m.type = retain_tc(type);
    m.flags = flags;
    m.visibility = DDS_PUBLIC_MEMBER;
    b->members.push_back(m);
    // Must be refreshed after the push_back, which may have moved the buffer.
    tc->members = b->members.data();
    tc->member_count = (DDS_Long)b->members.size();
    return tc->member_count - 1;
}

// Unions are sent away because a branch needs labels, which DDS_TypeCode_add_union_member takes.
// The flag test treats the non-key required value as the highest one allowed.
DDS_Long DDS_TypeCode_add_member(DDS_TypeCode *tc, const char *name, DDS_Long id, const DDS_TypeCode *type,
                                 DDS_Octet flags, DDS_ExceptionCode_t *ex)
{
    if (tc && kind_of(tc) == DDS_TK_UNION) {
        set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
        return -1;
    }
    if (flags > DDS_TYPECODE_NONKEY_REQUIRED_MEMBER) {
        set_ex(ex, DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE);
        return -1;
    }
    return add_member_impl(tc, name, id, type, flags, ex);
}

// Validates labels and default first, lets add_member_impl append the branch, then attaches the
// labels to it. The append cannot be undone here, so a new check belongs before that call.
DDS_Long DDS_TypeCode_add_union_member(DDS_TypeCode *tc, const char *name, DDS_Long id, const DDS_TypeCode *type,
                                       DDS_Long label_count, const DDS_Long *labels, DDS_Boolean is_default,
                                       DDS_ExceptionCode_t *ex)
{
    if (!tc || kind_of(tc) != DDS_TK_UNION) {
        set_ex(ex, tc ? DDS_BADKIND_USER_EXCEPTION_CODE : DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE);
        return -1;
    }
    // A branch without labels is allowed only as the default, since nothing could select it
    // otherwise. Labels and default may also be combined.
    if (label_count < 0 || (label_count > 0 && !labels) || (label_count == 0 && !is_default)) {
        set_ex(ex, DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE);
        return -1;
    }
    if (is_default && tc->default_index >= 0) {
        VESK_TYPES_FAIL("union %s already has a default branch", tc->name);
        set_ex(ex, DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE);
        return -1;
    }
    // A label may select one branch only, so the new ones are compared with those of the branches
    // already present.
    for (DDS_Long i = 0; i < tc->member_count; i++)
        for (DDS_Long l = 0; l < tc->members[i].label_count; l++)
            for (DDS_Long n = 0; n < label_count; n++)
                if (tc->members[i].labels[l] == labels[n]) {
                    VESK_TYPES_FAIL("duplicate label %d in union %s", labels[n], tc->name);
                    set_ex(ex, DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE);
                    return -1;
                }
    // Branches are stored as non-key and required, whatever the caller wants, as there is no flags
    // argument.
    DDS_Long idx = add_member_impl(tc, name, id, type, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, ex);
    if (idx < 0) return -1;
    TcBox *b = box_of(tc);
    b->labels.emplace_back(labels, labels + label_count);
    // The labels are copied into the box first, so the member never points at the caller's array.
    b->members[idx].labels = b->labels.back().data();
    b->members[idx].label_count = label_count;
    // Set only after the member exists, so a failed add leaves the union without a wrong default.
    if (is_default) tc->default_index = idx;
    return idx;
}

DDS_Long DDS_TypeCode_add_enumerator(DDS_TypeCode *tc, const char *name, DDS_Long ordinal, DDS_ExceptionCode_t *ex)
{
    TcBox *b = mutable_box(tc, ex);
    if (!b) return -1;
    if (kind_of(tc) != DDS_TK_ENUM) {
        set_ex(ex, DDS_BADKIND_USER_EXCEPTION_CODE);
        return -1;
    }
    if (!name || !*name) {
        set_ex(ex, DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE);
        return -1;
    }
    // Both name and ordinal must be new, which lets the two enumerator lookups work in either
    // direction without ambiguity.
    for (auto &m : b->members)
        if (strcmp(m.name, name) == 0 || m.ordinal == ordinal) {
            VESK_TYPES_FAIL("duplicate enumerator %s (%d) in %s", name, ordinal, tc->name);
            set_ex(ex, DDS_BAD_MEMBER_NAME_USER_EXCEPTION_CODE);
            return -1;
        }
    DDS_TypeCodeMember m{};
    m.name = keep_string(b, name);
    m.ordinal = ordinal;
    m.flags = DDS_TYPECODE_NONKEY_REQUIRED_MEMBER;
    m.visibility = DDS_PUBLIC_MEMBER;
    b->members.push_back(m);
    tc->members = b->members.data();
    tc->member_count = (DDS_Long)b->members.size();
    // The first enumerator added becomes the default value of the enumeration, whatever its
    // ordinal: if the first is B = 5, the default is 5. The order of the calls therefore matters.
    if (tc->member_count == 1) {
        tc->default_value.kind = DDS_TK_ENUM;
        tc->default_value.u.int_value = ordinal;
    }
    return tc->member_count - 1;
}

// Copies an annotation value and moves its string, if it has one, into the box, so the caller may
// free the original. A null pointer gives a zeroed value.
static DDS_AnnotationValue keep_annot(TcBox *b, const DDS_AnnotationValue *v)
{
    DDS_AnnotationValue r{};
    if (!v) return r;
    r = *v;
    if ((r.kind == DDS_TK_STRING || r.kind == DDS_TK_WSTRING) && r.u.string_value)
        r.u.string_value = keep_string(b, r.u.string_value);
    return r;
}

// Sets default, minimum and maximum together. A null argument clears that value instead of keeping
// the old one, so pass the current values again to change just one.
DDS_Boolean DDS_TypeCode_set_member_annotations(DDS_TypeCode *tc, DDS_UnsignedLong index, const DDS_AnnotationValue *dv,
                                                const DDS_AnnotationValue *minv, const DDS_AnnotationValue *maxv,
                                                DDS_ExceptionCode_t *ex)
{
    TcBox *b = mutable_box(tc, ex);
    if (!b) return DDS_BOOLEAN_FALSE;
    if (index >= b->members.size()) {
        set_ex(ex, DDS_BOUNDS_USER_EXCEPTION_CODE);
        return DDS_BOOLEAN_FALSE;
    }
    // The reference stays valid through the calls below, as they append to the string store and
    // not to the member vector.
    DDS_TypeCodeMember &m = b->members[index];
    m.default_value = keep_annot(b, dv);
    m.min_value = keep_annot(b, minv);
    m.max_value = keep_annot(b, maxv);
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDS_TypeCode_set_flags(DDS_TypeCode *tc, DDS_UnsignedLong flags, DDS_ExceptionCode_t *ex)
{
    if (!mutable_box(tc, ex)) return DDS_BOOLEAN_FALSE;
    // The factory bit is forced on whatever the caller passes. If it were lost, box_of would treat
    // the record as static: it could no longer be changed, and its memory would never be released.
    tc->flags = (flags & ~DDS_TYPECODE_FACTORY_OWNED) | DDS_TYPECODE_FACTORY_OWNED;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDS_TypeCode_set_representation_mask(DDS_TypeCode *tc, DDS_UnsignedShort mask, DDS_ExceptionCode_t *ex)
{
    if (!mutable_box(tc, ex)) return DDS_BOOLEAN_FALSE;
    tc->representation_mask = mask;
    return DDS_BOOLEAN_TRUE;
}

} // extern "C"

// ---------------------------------------------------------------- clone

namespace {

// Compares addresses, not contents, so a hand-made copy of a predefined record is not recognised
// and is cloned like other types.
bool is_predefined(const DDS_TypeCode *tc)
{
    return tc == &DDS_g_tc_null || tc == &DDS_g_tc_short || tc == &DDS_g_tc_long || tc == &DDS_g_tc_ushort ||
           tc == &DDS_g_tc_ulong || tc == &DDS_g_tc_float || tc == &DDS_g_tc_double || tc == &DDS_g_tc_boolean ||
           tc == &DDS_g_tc_char || tc == &DDS_g_tc_octet || tc == &DDS_g_tc_longlong || tc == &DDS_g_tc_ulonglong ||
           tc == &DDS_g_tc_longdouble || tc == &DDS_g_tc_wchar || tc == &DDS_g_tc_int8 || tc == &DDS_g_tc_uint8 ||
           tc == &DDS_g_tc_string || tc == &DDS_g_tc_wstring;
}

// Deep copy of a type and the types it refers to. The map links each source record to its copy, so
// a type used twice is copied once and retained for the second use. Predefined records are
// returned as they are. Null means failure when the source was not null.
DDS_TypeCode *clone_rec(const DDS_TypeCode *src, std::map<const DDS_TypeCode *, DDS_TypeCode *> &done, int depth)
{
    if (!src) return nullptr;
    if (is_predefined(src)) return const_cast<DDS_TypeCode *>(src);
    auto it = done.find(src);
    if (it != done.end()) return retain_tc(it->second);
    if (depth > 100) return nullptr;
    TcBox *b = new_box(src->kind, src->name);
    if (!b) return nullptr;
    DDS_TypeCode *tc = &b->tc;
    // Entered before the referred types are visited, so a type that reaches itself again finds
    // this copy instead of recursing further.
    done[src] = tc;
    tc->length = src->length;
    tc->default_index = src->default_index;
    // The source may be static; the copy is a heap record and needs the factory bit in either
    // case.
    tc->flags = (src->flags & ~DDS_TYPECODE_FACTORY_OWNED) | DDS_TYPECODE_FACTORY_OWNED;
    tc->representation_mask = src->representation_mask;
    tc->default_value = keep_annot(b, &src->default_value);
    // These two pointers are copied as they are, so the clone shares what they point to with the
    // source.
    tc->sample_access_info = src->sample_access_info;
    tc->type_plugin_info = src->type_plugin_info;
    if (src->dimension_count > 0) {
        b->dims.assign(src->dimensions, src->dimensions + src->dimension_count);
        tc->dimensions = b->dims.data();
        tc->dimension_count = src->dimension_count;
    }
    bool ok = true;
    if (src->content_type) {
        tc->content_type = clone_rec(src->content_type, done, depth + 1);
        ok = tc->content_type != nullptr;
    }
    b->members.reserve(src->member_count > 0 ? (size_t)src->member_count : 0);
    for (DDS_Long i = 0; ok && i < src->member_count; i++) {
        const DDS_TypeCodeMember &sm = src->members[i];
        // The plain fields come over in one go. The name, type, labels and annotation values are
        // then replaced by copies held by the new box, so that the clone does not depend on the
        // source's memory.
        DDS_TypeCodeMember m = sm;
        m.name = keep_string(b, sm.name);
        if (sm.type) {
            m.type = clone_rec(sm.type, done, depth + 1);
            if (!m.type) ok = false;
        }
        if (sm.label_count > 0) {
            b->labels.emplace_back(sm.labels, sm.labels + sm.label_count);
            m.labels = b->labels.back().data();
        }
        m.default_value = keep_annot(b, &sm.default_value);
        m.min_value = keep_annot(b, &sm.min_value);
        m.max_value = keep_annot(b, &sm.max_value);
        b->members.push_back(m);
    }
    // Set once after the loop, when the vector has its final buffer.
    tc->members = b->members.data();
    tc->member_count = (DDS_Long)b->members.size();
    // A failed nested clone ends the loop; releasing the partial copy also drops the references it
    // already took.
    if (!ok) {
        release(tc);
        return nullptr;
    }
    return tc;
}

} // namespace

// The caller gets one reference and must delete it. For a predefined type the result is the static
// record itself, where deleting has no effect.
extern "C" DDS_TypeCode *DDS_TypeCodeFactory_clone_tc(DDS_TypeCodeFactory *, const DDS_TypeCode *tc, DDS_ExceptionCode_t *ex)
{
    if (!tc) {
        set_ex(ex, DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE);
        return nullptr;
    }
    std::map<const DDS_TypeCode *, DDS_TypeCode *> done;
    DDS_TypeCode *r = clone_rec(tc, done, 0);
    if (!r) {
        VESK_TYPES_FAIL("cannot clone type code %s", tc->name ? tc->name : "");
        set_ex(ex, DDS_NO_MEMORY_SYSTEM_EXCEPTION_CODE);
        return nullptr;
    }
    // a clone of a static record still gets its own reference even if it was predefined
    if (is_predefined(tc)) {
        set_ex(ex, DDS_NO_EXCEPTION_CODE);
        return r;
    }
    set_ex(ex, DDS_NO_EXCEPTION_CODE);
    return r;
}

// ---------------------------------------------------------------- global list

namespace {
struct GlobalEntry {
    // The list holds one reference of its own, given up when the last assert is removed.
    DDS_TypeCode *tc;
    // Number of asserts not yet matched by a remove, kept apart from the record's reference count.
    int asserts;
};
std::mutex g_list_mutex;
// A local static is built on first use, so the list exists even when another static initialiser
// asserts a type early. Callers must hold g_list_mutex while they use the reference.
std::vector<GlobalEntry> &global_list()
{
    static std::vector<GlobalEntry> list;
    return list;
}
} // namespace

extern "C" {

// Returns one shared record for types that are strictly equal, adding a clone when none is found,
// so the argument may be deleted afterwards. The result is borrowed from the list: give it back
// with the remove function, not with delete, or retain it for longer use.
DDS_TypeCode *DDS_TypeCodeFactory_assert_tc_in_global_list(DDS_TypeCodeFactory *f, const DDS_TypeCode *tc,
                                                           DDS_ExceptionCode_t *ex)
{
    if (!tc) {
        set_ex(ex, DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE);
        return nullptr;
    }
    // Held over search and insert together; otherwise two threads could both miss and add the same
    // type twice.
    std::lock_guard<std::mutex> lock(g_list_mutex);
    for (auto &e : global_list()) {
        if (e.tc == tc || DDS_TypeCode_equal(e.tc, tc, nullptr)) {
            e.asserts++;
            set_ex(ex, DDS_NO_EXCEPTION_CODE);
            return e.tc;
        }
    }
    DDS_TypeCode *c = DDS_TypeCodeFactory_clone_tc(f, tc, ex);
    if (!c) return nullptr;
    global_list().push_back({c, 1});
    return c;
}

// Expects the pointer that the assert function returned, since entries are found by address. A
// merely equal type code is not found and gives a bad-parameter code.
DDS_Boolean DDS_TypeCodeFactory_remove_tc_from_global_list(DDS_TypeCodeFactory *, DDS_TypeCode *tc, DDS_ExceptionCode_t *ex)
{
    std::lock_guard<std::mutex> lock(g_list_mutex);
    auto &l = global_list();
    for (size_t i = 0; i < l.size(); i++) {
        if (l[i].tc != tc) continue;
        set_ex(ex, DDS_NO_EXCEPTION_CODE);
        // Two asserts need two removes; the first only lowers the count. The record itself
        // survives the erase if someone else has retained it.
        if (--l[i].asserts == 0) {
            release(l[i].tc);
            l.erase(l.begin() + (long)i);
        }
        return DDS_BOOLEAN_TRUE;
    }
    set_ex(ex, DDS_BAD_PARAM_SYSTEM_EXCEPTION_CODE);
    return DDS_BOOLEAN_FALSE;
}

// Counts distinct types, not asserts: asserting equal types three times adds 1.
DDS_UnsignedLong DDS_TypeCodeFactory_global_list_size(DDS_TypeCodeFactory *)
{
    std::lock_guard<std::mutex> lock(g_list_mutex);
    return (DDS_UnsignedLong)global_list().size();
}

} // extern "C"

// ---------------------------------------------------------------- IDL text

namespace {

// Text for using a type inside another declaration. Named types give just their name, while
// strings, sequences and arrays are spelled out: "string<16>", "sequence<long, 10>", "long[3][4]".
// A missing bound, stored as 0 or as the unlimited value, is left out.
std::string type_ref(const DDS_TypeCode *tc)
{
    if (!tc) return "?";
    DDS_TCKind k = kind_of(tc);
    // Built with += piece by piece: GCC 12 in Release warns falsely (-Wrestrict) on
    // "literal" + std::to_string(..) once inlined.
    switch (k) {
    case DDS_TK_STRING: case DDS_TK_WSTRING: {
        std::string s = k == DDS_TK_STRING ? "string" : "wstring";
        if (tc->length && tc->length < DDS_TYPECODE_BOUND_UNLIMITED) {
            s += '<';
            s += std::to_string(tc->length);
            s += '>';
        }
        return s;
    }
    case DDS_TK_SEQUENCE: {
        std::string s = "sequence<";
        s += type_ref(tc->content_type);
        if (tc->length && tc->length < DDS_TYPECODE_BOUND_UNLIMITED) {
            s += ", ";
            s += std::to_string(tc->length);
        }
        return s + ">";
    }
    case DDS_TK_ARRAY: {
        std::string s = type_ref(tc->content_type);
        for (DDS_Long i = 0; i < tc->dimension_count; i++) {
            s += '[';
            s += std::to_string(tc->dimensions[i]);
            s += ']';
        }
        return s;
    }
    default: return tc->name ? tc->name : "?";
    }
}

// Writes the declarations a type needs, dependencies first, so a name is defined before it is
// used. Sequences and arrays have no declaration of their own, but their element types are still
// visited. Primitives and strings add nothing.
void idl_rec(const DDS_TypeCode *tc, std::string &out, std::set<const DDS_TypeCode *> &done)
{
    if (!tc || done.count(tc)) return;
    DDS_TCKind k = kind_of(tc);
    if (k == DDS_TK_SEQUENCE || k == DDS_TK_ARRAY) {
        idl_rec(tc->content_type, out, done);
        return;
    }
    if (!has_members(k) && k != DDS_TK_ALIAS) return;
    // Marked before the dependencies are visited, so a type that refers back to itself is written
    // once and the recursion ends.
    done.insert(tc);
    if (tc->content_type) idl_rec(tc->content_type, out, done);
    for (DDS_Long i = 0; i < tc->member_count; i++) idl_rec(tc->members[i].type, out, done);
    // Indexed directly with the extensibility kind, so the order must follow that enumeration's
    // values: final, extensible, mutable.
    const char *ext[] = {"@final ", "@appendable ", "@mutable "};
    switch (k) {
    case DDS_TK_ALIAS: out += "typedef " + type_ref(tc->content_type) + " " + tc->name + ";\n"; return;
    case DDS_TK_ENUM:
        out += std::string(ext[extensibility_of(tc)]) + "enum " + tc->name + " {";
        for (DDS_Long i = 0; i < tc->member_count; i++)
            out += std::string(i ? ", " : " ") + tc->members[i].name + " = " + std::to_string(tc->members[i].ordinal);
        out += " };\n";
        return;
    case DDS_TK_UNION:
        out += std::string(ext[extensibility_of(tc)]) + "union " + tc->name + " switch (" + type_ref(tc->content_type) + ") {\n";
        for (DDS_Long i = 0; i < tc->member_count; i++) {
            const DDS_TypeCodeMember &m = tc->members[i];
            // Labels are written as numbers, also when the discriminator is an enumeration. A
            // default branch with label 3 comes out as "case 3:" followed by "default:".
            for (DDS_Long l = 0; l < m.label_count; l++) out += "  case " + std::to_string(m.labels[l]) + ":";
            if (i == tc->default_index) out += "  default:";
            out += " " + type_ref(m.type) + " " + m.name + ";\n";
        }
        out += "};\n";
        return;
    default:
        out += std::string(ext[extensibility_of(tc)]) + (k == DDS_TK_VALUE ? "valuetype " : "struct ") + tc->name;
        if (k == DDS_TK_VALUE && tc->content_type) out += std::string(" : ") + tc->content_type->name;
        out += " {\n";
        for (DDS_Long i = 0; i < tc->member_count; i++) {
            const DDS_TypeCodeMember &m = tc->members[i];
            char id[32];
            // The id is written as eight hex digits, for example 10 as @id(0x0000000A). The text
            // takes 16 characters, well within the buffer.
            snprintf(id, sizeof id, "@id(0x%08X) ", (unsigned)m.id);
            out += std::string("  ") + id + (member_is_key(m) ? "@key " : "") +
                   (member_is_optional(m) ? "@optional " : "") + type_ref(m.type) + " " + m.name + ";\n";
        }
        out += "};\n";
    }
}

} // namespace

// Returns a new string from DDS_String_dup that the caller has to free, or null for a null type
// code.
extern "C" char *DDS_TypeCode_to_idl_string(const DDS_TypeCode *tc)
{
    if (!tc) return nullptr;
    std::string out;
    std::set<const DDS_TypeCode *> done;
    idl_rec(tc, out, done);
    // Types without a declaration of their own leave the text empty, and their reference form is
    // used instead: a long gives "long" and a newline.
    if (out.empty()) out = type_ref(tc) + "\n";
    return DDS_String_dup(out.c_str());
}
