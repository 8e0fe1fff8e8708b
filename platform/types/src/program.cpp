// Interpreter programs: building from a type code, sample layout and sample operations.
#include "program.h"

#include <cstdlib>
#include <map>

namespace vesk::types {

namespace {

// Rounds v up to the next multiple of a by integer division, so a must not be zero: align_up(13,
// 8) is 20 / 8 * 8 = 16, and align_up(16, 8) stays 16.
uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// Turns a type code into a graph of Prog nodes by recursive descent. node() handles the leaf
// kinds, sequences and arrays itself and hands structures and unions to aggregate() and union_(),
// which call node() again for each member. A node whose size is still 0 is one whose descent has
// not finished, and that is how recursion by value is recognised.
struct Builder {
    Programs *out;
    // Keyed by the resolved type code, so two members of the same type share one Prog and a
    // recursive type finds its own node instead of descending forever.
    std::map<const DDS_TypeCode *, Prog *> memo;
    // Set by fail() and kept, so the verdict also survives callers such as class_container() that
    // report through a bool.
    bool failed = false;
    const QELXCdrProgramProperty *prop = nullptr;   // set: class binding in use

    // Whether a node can live inside a class-mapped object: containers and structures carry
    // their class access (arrays: their elements), everything else is plain data.
    static bool class_bound(const Prog *t)
    {
        while (t->kind == DDS_TK_ARRAY) t = t->elem;
        switch (t->kind) {
        case DDS_TK_STRING: case DDS_TK_WSTRING: case DDS_TK_SEQUENCE: return t->cai != nullptr;
        case DDS_TK_STRUCT: case DDS_TK_VALUE: return t->cls != nullptr || t->size == 0;  // 0: being built
        case DDS_TK_UNION: return t->cls != nullptr;
        default: return true;
        }
    }

    // Class binding of a string or sequence node: its container access.
    bool class_container(Prog *p, const DDS_TypeCode *r)
    {
        const DDS_TypeCodeClassAccessInfo *c = DDS_TypeCodeSampleAccessInfo_as_class(r->sample_access_info);
        // Without a property or class access information the node keeps the C layout that node()
        // has already given it, and that counts as success.
        if (!prop || !c) return true;
        const DDS_TypeCodeContainerAccessInfo *a = c->container_access;
        // The last test accepts only powers of two as alignment: 16 & 15 is 0 and passes, 24 & 23
        // is 16 and is refused.
        if (!a || !a->get_length || !a->set_length || !a->construct || !a->destroy || !a->get_buffer ||
            a->container_size == 0 || a->container_alignment == 0 ||
            (a->container_alignment & (a->container_alignment - 1)) != 0) {
            fail("class-mapped string or sequence without complete container access", r);
            return false;
        }
        // The container must count in the same units as the program: one byte per character for a
        // narrow string, two for a wide one, and the element's sample size for a sequence. A
        // sequence of 24-byte structures therefore needs a container whose element_size is 24.
        uint32_t want = p->kind == DDS_TK_STRING ? 1 : p->kind == DDS_TK_WSTRING ? 2 : p->elem->size;
        if (a->element_size != want) {
            fail("container element size differs from the element type", r);
            return false;
        }
        if (p->kind == DDS_TK_SEQUENCE && !class_bound(p->elem)) {
            fail("class-mapped sequence of elements without class binding", r);
            return false;
        }
        // Setting cai sends the sample operations below to their class_sample_ versions. Size and
        // alignment replace the pointer or DDS_SeqHeader values set by node(), so an enclosing
        // type lays out the container itself.
        p->cai = a;
        p->size = a->container_size;
        p->align = a->container_alignment;
        return true;
    }

    Prog *fail(const char *what, const DDS_TypeCode *tc)
    {
        // Tolerates a null type code or name because node() reports a null type through here as
        // well. The null result lets a caller fail and return in one statement.
        VESK_TYPES_FAIL("malformed type code %s: %s", tc && tc->name ? tc->name : "?", what);
        failed = true;
        return nullptr;
    }

    Prog *node(const DDS_TypeCode *tc, int depth)
    {
        if (!tc) return fail("null type", tc);
        // Bounds the recursion of the builder on deeply nested types; mark_key_types() uses the
        // same limit.
        if (depth > 100) return fail("nesting too deep", tc);
        const DDS_TypeCode *r = resolve(tc);
        if (!r || kind_of(r) == DDS_TK_ALIAS) return fail("alias without target", tc);
        auto it = memo.find(r);
        if (it != memo.end()) return it->second;
        // The nodes are owned by the unique_ptrs in out->nodes, so the raw Prog pointers held in
        // memo, elem, base and members stay valid when that container grows, and until the
        // Programs is deleted.
        out->nodes.push_back(std::make_unique<Prog>());
        Prog *p = out->nodes.back().get();
        // Must happen before the descent into members. A type that refers to itself then gets this
        // unfinished node back, with size 0, and the caller decides whether that is acceptable.
        memo[r] = p;
        p->tc = r;
        p->kind = kind_of(r);
        p->ext = extensibility_of(r);
        switch (p->kind) {
        case DDS_TK_NULL: return fail("null kind", r);
        case DDS_TK_ENUM:
            // type_default_int() reads members[0] when the type has no declared default, so an
            // enumeration must have at least one enumerator.
            if (r->member_count <= 0) return fail("enumeration without enumerators", r);
            p->size = p->align = 4;
            p->plain = true;
            return p;
        case DDS_TK_LONGDOUBLE:
            p->size = sizeof(DDS_LongDouble);
            p->align = alignof(DDS_LongDouble);
            p->plain = true;
            return p;
        case DDS_TK_STRING: case DDS_TK_WSTRING:
            p->size = p->align = sizeof(void *);
            // A bound of 0 means unbounded: a length of 100 is kept as 100, while the unlimited
            // marker becomes 0 and switches off the bound test.
            p->bound = r->length >= DDS_TYPECODE_BOUND_UNLIMITED ? 0 : r->length;
            if (!class_container(p, r)) return nullptr;
            return p;
        case DDS_TK_SEQUENCE:
            // The header has a fixed size whatever the element is, so it is set before the element
            // is built. A structure holding a sequence of itself is therefore legal: the sequence
            // points at the unfinished node and needs nothing from its layout.
            p->size = sizeof(DDS_SeqHeader);
            p->align = alignof(DDS_SeqHeader);
            p->bound = r->length >= DDS_TYPECODE_BOUND_UNLIMITED ? 0 : r->length;
            p->elem = node(r->content_type, depth + 1);
            if (!p->elem) return nullptr;
            if (!class_container(p, r)) return nullptr;
            return p;
        case DDS_TK_ARRAY: {
            if (r->dimension_count <= 0 || !r->dimensions) return fail("array without dimensions", r);
            uint64_t n = 1;
            for (DDS_Long i = 0; i < r->dimension_count; i++) {
                n *= r->dimensions[i];
                // Checked after each multiplication, so the product is caught as soon as it passes
                // 31 bits rather than after it could wrap. Dimensions 3 and 4 give 12; 65536 by
                // 65536 gives 4294967296 and is refused at the second step.
                if (r->dimensions[i] == 0 || n > 0x7FFFFFFF) return fail("bad array dimension", r);
            }
            p->count = (uint32_t)n;
            p->elem = node(r->content_type, depth + 1);
            if (!p->elem) return nullptr;
            // An array stores its elements in place, so an element type that is still being built
            // would have to contain itself.
            if (p->elem->size == 0 && !failed) return fail("recursive array", r);
            // Computed in 64 bits so that the 32-bit product on the next line cannot wrap. With
            // 1000 elements of 24 bytes the array takes 24000.
            if ((uint64_t)p->elem->size * n > 0x7FFFFFFF) return fail("array too large", r);
            p->size = p->elem->size * p->count;
            p->align = p->elem->align;
            // A plain type can be copied as one block and owns nothing to release. An array of
            // long doubles is not marked plain although a single one is, so a container with such
            // arrays as elements visits them one by one in sample_copy().
            p->plain = p->elem->plain && p->elem->kind != DDS_TK_LONGDOUBLE;
            return p;
        }
        case DDS_TK_STRUCT: case DDS_TK_VALUE: return aggregate(p, r, depth);
        case DDS_TK_UNION: return union_(p, r, depth);
        default:
            // The remaining kinds must be primitives, whose alignment equals their size.
            if (!is_primitive_kind(p->kind)) return fail("unknown kind", r);
            p->size = p->align = primitive_size(p->kind);
            p->plain = true;
            return p;
        }
    }

    Prog *aggregate(Prog *p, const DDS_TypeCode *r, int depth)
    {
        // off is the running end of the C layout and align the strictest alignment met so far.
        // Both are continued from the base type if there is one.
        uint32_t off = 0, align = 1;
        if (p->kind == DDS_TK_VALUE && r->content_type) {
            Prog *b = node(r->content_type, depth + 1);
            if (!b) return nullptr;
            if (b->kind != DDS_TK_STRUCT && b->kind != DDS_TK_VALUE) return fail("base is not a structure", r);
            // Size 0 means the base is still being built, so the type would derive from itself.
            if (b->size == 0) return fail("recursive base", r);
            p->base = b;
            // Base members are copied to the front with their offsets unchanged, so the sample
            // operations walk one flat list and need no separate pass for the base. Own members
            // start after the whole base: with a base of 16 bytes, a first own member of 4 bytes
            // gets computed offset 16.
            p->members = b->members;
            p->keyed = b->keyed;
            p->has_optional = b->has_optional;
            off = b->size;
            align = b->align;
        }
        // Index of the first member declared by this type itself; the entries before it came from
        // the base.
        p->own_member_start = (int)p->members.size();
        const DDS_TypeCodeSampleAccessInfo *sai = r->sample_access_info;
        // The offset table is used only if it has one entry per member and a real type size;
        // otherwise the layout computed in the loop below applies.
        bool use_sai = sai && sai->binding_kind == DDS_TYPECODE_BINDING_PROCEDURAL && sai->member_offsets &&
                       sai->member_count == r->member_count && sai->type_size > 0;
        const DDS_TypeCodeClassAccessInfo *cls = prop ? DDS_TypeCodeSampleAccessInfo_as_class(sai) : nullptr;
        if (cls) {
            // A derived class holds its base as the sub-object at its start: the base's members are
            // reached at the base's own positions (the generated access records refuse otherwise).
            if (p->base && !p->base->cls) return fail("class-mapped value type over a base without class binding", r);
            if (!cls->member_accessor || sai->type_size == 0 || sai->member_count != r->member_count ||
                (r->member_count > 0 && !sai->member_offsets))
                return fail("class-mapped structure without member accessor or member table", r);
            use_sai = true;
            // Set before the members are built, so a member that leads back to this type already
            // sees it as class bound.
            p->cls = cls;
        }
        for (DDS_Long i = 0; i < r->member_count; i++) {
            const DDS_TypeCodeMember &m = r->members[i];
            if (!m.name) return fail("member without name", r);
            MemberProg mp{};
            mp.name = m.name;
            mp.id = m.id;
            mp.key = member_is_key(m);
            mp.optional = member_is_optional(m);
            mp.external = m.is_pointer != 0;
            mp.tcm = &m;
            mp.type = node(m.type, depth + 1);
            if (!mp.type) return nullptr;
            // Optional and external members occupy one pointer in the sample, whatever the size of
            // their type.
            bool by_ptr = mp.optional || mp.external;
            // For a string the slot holds the character pointer directly instead of a pointer to a
            // string slot. member_release() therefore frees it in one step, and sample_init()
            // represents absence by a null slot.
            mp.inline_str = by_ptr && (mp.type->kind == DDS_TK_STRING || mp.type->kind == DDS_TK_WSTRING);
            if (cls) {
                if (mp.external && !mp.optional) return fail("class-mapped members are held by value or optional", r);
                if (mp.optional) {
                    // Optional values in a class are reached only through the accessor stored in
                    // mp.ext, so the property must supply one. inline_str is cleared for the same
                    // reason, since the slot is then not a bare character pointer.
                    if (!prop->external_value_accessor)
                        return fail("optional member of a class-mapped type without an external value accessor", r);
                    if (prop->external_reference_size < sizeof(void *))
                        return fail("external reference size smaller than a pointer", r);
                    mp.ext = prop->external_value_accessor;
                    mp.inline_str = false;
                }
                if (!class_bound(mp.type)) return fail("member of a class-mapped type without class binding", r);
                uint32_t need = mp.optional ? (uint32_t)sizeof(void *) : mp.type->size;
                // Widened to 64 bits so that a large offset cannot wrap past the test. With a type
                // size of 32, an 8-byte member at offset 28 would end at 36 and is refused.
                if ((uint64_t)sai->member_offsets[i] + need > sai->type_size)
                    return fail("member position outside the class", r);
            }
            // A member held by pointer may refer back to an unfinished type, as in a linked list,
            // because only the pointer's size matters here.
            if (!by_ptr && mp.type->size == 0) return fail("recursive member held by value", r);
            uint32_t msz = by_ptr ? sizeof(void *) : mp.type->size, mal = by_ptr ? alignof(void *) : mp.type->align;
            // Pads to the member's alignment before placing it. Members of 1, 8 and 4 bytes,
            // aligned to their own sizes, land at 0, 8 and 16 and end at 20.
            off = align_up(off, mal);
            // The computed offset keeps advancing even when the table supplies the real one; in
            // that case the final size comes from the table as well.
            mp.offset = use_sai ? sai->member_offsets[i] : off;
            off += msz;
            if (mal > align) align = mal;
            if (mp.key) p->keyed = true;
            if (mp.optional) p->has_optional = true;
            p->members.push_back(mp);
        }
        p->align = align;
        // Tail padding keeps elements aligned when structures are stored in a row: an end of 20
        // with alignment 8 gives 24. A structure without members gets size 1, because 0 is
        // reserved for nodes still being built.
        p->size = use_sai ? sai->type_size : (off == 0 ? 1 : align_up(off, align));
        return p;
    }

    Prog *union_(Prog *p, const DDS_TypeCode *r, int depth)
    {
        const DDS_TypeCodeSampleAccessInfo *sai = r->sample_access_info;
        const DDS_TypeCodeClassAccessInfo *cls = prop ? DDS_TypeCodeSampleAccessInfo_as_class(sai) : nullptr;
        if (cls && (!cls->member_accessor || sai->type_size == 0 || sai->member_count != r->member_count ||
                    (r->member_count > 0 && !sai->member_offsets)))
            return fail("class-mapped union without member accessor or branch table", r);
        Prog *d = node(r->content_type, depth + 1);
        if (!d) return nullptr;
        // The discriminator is read and written through load_int() and store_int(), so only
        // integer-like primitives and enumerations are accepted.
        if (!(is_primitive_kind(d->kind) || d->kind == DDS_TK_ENUM) || d->kind == DDS_TK_FLOAT ||
            d->kind == DDS_TK_DOUBLE || d->kind == DDS_TK_LONGDOUBLE)
            return fail("bad discriminator", r);
        p->elem = d;
        uint32_t msize = 0, malign = 1;
        // Index of the branch used when no label matches; code using it treats a negative index as
        // no branch.
        p->default_branch = r->default_index;
        for (DDS_Long i = 0; i < r->member_count; i++) {
            const DDS_TypeCodeMember &m = r->members[i];
            if (!m.name) return fail("branch without name", r);
            MemberProg mp{};
            mp.name = m.name;
            mp.id = m.id;
            mp.external = m.is_pointer != 0;
            mp.labels = m.labels;
            mp.label_count = m.label_count;
            mp.is_default = i == r->default_index;
            mp.tcm = &m;
            mp.type = node(m.type, depth + 1);
            if (!mp.type) return nullptr;
            // Branch values are stored inside the union, so an unfinished type is acceptable only
            // behind a pointer.
            if (!mp.external && mp.type->size == 0) return fail("recursive branch held by value", r);
            if (cls) {
                if (mp.external) return fail("class-mapped branches are held by value", r);
                if (!class_bound(mp.type)) return fail("branch of a class-mapped union without class binding", r);
                if ((uint64_t)sai->member_offsets[i] + mp.type->size > sai->type_size)
                    return fail("branch position outside the class", r);
            }
            uint32_t sz = mp.external ? sizeof(void *) : mp.type->size;
            uint32_t al = mp.external ? alignof(void *) : mp.type->align;
            // Branches share one area, so it takes the largest size and the strictest alignment,
            // which may come from different branches.
            if (sz > msize) msize = sz;
            if (al > malign) malign = al;
            p->members.push_back(mp);
        }
        // Shared layout: the discriminator, padding, then one area for all branches. A 4-byte
        // discriminator with branches of 1 and 8 bytes, the latter aligned to 8, puts the area at
        // 8 and makes the union 16 bytes.
        p->branch_offset = align_up(d->size, malign);
        p->align = d->align > malign ? d->align : malign;
        p->size = align_up(p->branch_offset + msize, p->align);
        if (cls) {
            // Class binding: an object whose first data member is the discriminator (offset 0)
            // and whose branches are kept side by side at the positions of the branch table.
            if (sai->type_size < d->size) return fail("union class smaller than its discriminator", r);
            p->cls = cls;
            // From here on every branch has storage of its own. union_select() then changes only
            // the discriminator, and sample_init() and sample_fini() handle all branches instead
            // of the selected one.
            p->side_by_side = true;
            for (DDS_Long i = 0; i < r->member_count; i++) p->members[i].offset = sai->member_offsets[i];
            p->size = sai->type_size;
        } else if (sai && sai->binding_kind == DDS_TYPECODE_BINDING_PROCEDURAL && sai->member_offsets &&
                   sai->member_count == r->member_count && sai->type_size > 0) {
            // Generated C layout: the discriminator first, then every branch at its own place.
            p->side_by_side = true;
            for (DDS_Long i = 0; i < r->member_count; i++) p->members[i].offset = sai->member_offsets[i];
            p->size = sai->type_size;
        }
        return p;
    }
};

} // namespace

void compute_sizes(Programs *p); // cdr.cpp
void key_plan_build(Prog *root);  // key_scan.cpp

// Marks the types reached through key members: their key parts are must-understand.
static void mark_key_types(Prog *p, int depth)
{
    // Arrays and sequences are looked through, because a key held in a collection makes the
    // element type a key type.
    if (!p || depth > 100) return;
    while (p->kind == DDS_TK_ARRAY || p->kind == DDS_TK_SEQUENCE) p = p->elem;
    if (p->kind != DDS_TK_STRUCT && p->kind != DDS_TK_VALUE) return;
    // The root is not marked at depth 0, since it is not reached through a key member. A type
    // already marked ends the walk, which also stops it on recursive types.
    if (depth > 0) {
        if (p->key_type) return;
        p->key_type = true;
    }
    // Inside a key member, a type with no key members of its own contributes all of them. If Root
    // has a key member of type Inner and Inner declares no keys, Inner and every structure inside
    // it are marked, while Root's members that are not keys are skipped.
    for (MemberProg &m : p->members)
        if (m.key || (depth > 0 && !p->keyed)) mark_key_types(m.type, depth + 1);
}

Programs *programs_build(const DDS_TypeCode *tc) { return programs_build(tc, nullptr); }

Programs *programs_build(const DDS_TypeCode *tc, const QELXCdrProgramProperty *property)
{
    // Returns null for a null type code, on allocation failure and for a malformed type. Otherwise
    // the caller holds a reference to be given back with programs_release().
    if (!tc) return nullptr;
    auto *out = new (std::nothrow) Programs();
    if (!out) return nullptr;
    Builder b{out, {}, false, property};
    out->class_binding = property != nullptr;
    out->ext = property ? property->external_value_accessor : nullptr;
    out->root = b.node(tc, 0);
    // The type code has not been retained at this point, so deleting the Programs is the whole
    // cleanup.
    if (!out->root || b.failed) {
        delete out;
        return nullptr;
    }
    // The nodes keep raw pointers into the type code, such as p->tc, mp.tcm and mp.labels, so it
    // has to live as long as the Programs does.
    out->tc = DDS_TypeCode_retain(const_cast<DDS_TypeCode *>(tc));
    mark_key_types(out->root, 0);
    compute_sizes(out);
    key_plan_build(out->root);
    return out;
}

Programs *programs_retain(Programs *p)
{
    // Relaxed order is enough because the caller already holds a reference, so the count cannot
    // reach zero meanwhile.
    if (p) p->refs.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void programs_release(Programs *p)
{
    // fetch_sub returns the count before the decrement, so only the caller that sees 1 goes on to
    // delete. Acquire-release order makes the work of the other holders visible before the memory
    // goes away.
    if (!p || p->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Must precede the delete, because p->tc is read from the object being destroyed.
    DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), p->tc, nullptr);
    delete p;
}

// ---------------------------------------------------------------- primitive access

int64_t load_int(DDS_TCKind k, const void *ptr)
{
    // Widens each integer kind to 64 bits according to its signedness: the bytes FF FF give -1 as
    // a short and 65535 as an unsigned short. Kinds that are not integers give 0.
    switch (k) {
    case DDS_TK_BOOLEAN: case DDS_TK_OCTET: case DDS_TK_UINT8: return *static_cast<const uint8_t *>(ptr);
    case DDS_TK_CHAR: return *static_cast<const char *>(ptr);
    case DDS_TK_INT8: return *static_cast<const int8_t *>(ptr);
    case DDS_TK_SHORT: { int16_t v; memcpy(&v, ptr, 2); return v; }
    case DDS_TK_USHORT: { uint16_t v; memcpy(&v, ptr, 2); return v; }
    case DDS_TK_LONG: case DDS_TK_ENUM: { int32_t v; memcpy(&v, ptr, 4); return v; }
    case DDS_TK_ULONG: case DDS_TK_WCHAR: { uint32_t v; memcpy(&v, ptr, 4); return v; }
    // An unsigned value of 2^63 or more comes back negative, but its bits are intact, so
    // store_int() writes the same value again and comparison for equality still works.
    case DDS_TK_LONGLONG: case DDS_TK_ULONGLONG: { int64_t v; memcpy(&v, ptr, 8); return v; }
    default: return 0;
    }
}

void store_int(DDS_TCKind k, void *ptr, int64_t v)
{
    switch (k) {
    // Stores exactly 0 or 1 whatever nonzero value is passed.
    case DDS_TK_BOOLEAN: *static_cast<uint8_t *>(ptr) = v != 0; break;
    // The narrower kinds keep only the low bits, so 300 written to an octet becomes 44; range
    // checks are up to the caller.
    case DDS_TK_OCTET: case DDS_TK_UINT8: case DDS_TK_CHAR: case DDS_TK_INT8: *static_cast<uint8_t *>(ptr) = (uint8_t)v; break;
    case DDS_TK_SHORT: case DDS_TK_USHORT: { uint16_t x = (uint16_t)v; memcpy(ptr, &x, 2); break; }
    case DDS_TK_LONG: case DDS_TK_ENUM: case DDS_TK_ULONG: case DDS_TK_WCHAR: { uint32_t x = (uint32_t)v; memcpy(ptr, &x, 4); break; }
    case DDS_TK_LONGLONG: case DDS_TK_ULONGLONG: memcpy(ptr, &v, 8); break;
    default: break;
    }
}

// ---------------------------------------------------------------- unions

int union_branch_for(const Prog *u, int64_t disc)
{
    // A boolean discriminator is matched by truth value, so a stored 2 still selects the branch
    // labelled 1. Other kinds need an exact match, and the first branch with a matching label
    // wins.
    bool bool_disc = u->elem->kind == DDS_TK_BOOLEAN;
    for (size_t i = 0; i < u->members.size(); i++) {
        const MemberProg &m = u->members[i];
        for (int32_t l = 0; l < m.label_count; l++) {
            int64_t label = m.labels[l];
            if (bool_disc ? ((label != 0) == (disc != 0)) : label == disc) return (int)i;
        }
    }
    // Negative if the union has no default branch, in which case the discriminator selects no
    // storage.
    return u->default_branch;
}

// The discriminator lies at offset 0 in the shared, generated C and class layouts alike, so the
// sample pointer serves as its address.
int64_t read_disc(const Prog *u, const void *sample) { return load_int(u->elem->kind, sample); }
void write_disc(const Prog *u, void *sample, int64_t v) { store_int(u->elem->kind, sample, v); }

static int64_t type_default_int(const Prog *p)
{
    if (p->kind == DDS_TK_ENUM) {
        // A declared default wins over the first enumerator, whose ordinal need not be 0. This is
        // why enumerations need care wherever other plain data is just zeroed.
        if (p->tc->default_value.kind != DDS_TK_NULL) return p->tc->default_value.u.int_value;
        return p->tc->members[0].ordinal;
    }
    return 0;
}

int64_t union_default_disc(const Prog *u) { return type_default_int(u->elem); }

static void *member_ptr(void *sample, const MemberProg &m) { return static_cast<char *>(sample) + m.offset; }

bool union_select(const Prog *u, void *sample, int64_t disc)
{
    int64_t cur = read_disc(u, sample);
    int ob = union_branch_for(u, cur), nb = union_branch_for(u, disc);
    char *area = static_cast<char *>(sample) + u->branch_offset;
    // If both values lead to the same branch, its content is kept. With labels 1 and 2 on one
    // branch and 3 on another, going from 1 to 2 preserves the value, while 1 to 3 releases it and
    // starts afresh.
    if (ob == nb || u->side_by_side) {
        write_disc(u, sample, disc);
        return true;
    }
    // The old branch is released while the discriminator still names it and before the shared area
    // is reused; afterwards its pointers would be overwritten and lost.
    if (ob >= 0) {
        const MemberProg &m = u->members[ob];
        if (m.external) {
            void *q = *reinterpret_cast<void **>(area);
            if (q) {
                sample_fini(m.type, q);
                free(q);
            }
            *reinterpret_cast<void **>(area) = nullptr;
        } else {
            sample_fini(m.type, area);
        }
    }
    write_disc(u, sample, disc);
    if (nb >= 0) {
        const MemberProg &m = u->members[nb];
        if (m.external) {
            // The discriminator already names the new branch here, so on failure the slot is set
            // to null and a later sample_fini() finds nothing to free.
            void *q = calloc(1, m.type->size);
            if (!q || !sample_init(m.type, q)) {
                free(q);
                *reinterpret_cast<void **>(area) = nullptr;
                return false;
            }
            *reinterpret_cast<void **>(area) = q;
        } else {
            // The area still holds bytes of the previous branch, which mean nothing to the new
            // type.
            memset(area, 0, m.type->size);
            return sample_init(m.type, area);
        }
    }
    return true;
}

// A discriminator value selecting branch b.
bool union_disc_for_branch(const Prog *u, int b, int64_t &out)
{
    // Gives the first label if the branch has one. On a false result out is left untouched.
    const MemberProg &m = u->members[b];
    if (m.label_count > 0) {
        out = m.labels[0];
        return true;
    }
    // the default branch: a value no label uses
    if (u->elem->kind == DDS_TK_ENUM) {
        // Only declared enumerators are tried, so the value found is one the enumeration defines.
        for (DDS_Long i = 0; i < u->elem->tc->member_count; i++)
            if (union_branch_for(u, u->elem->tc->members[i].ordinal) == b) {
                out = u->elem->tc->members[i].ordinal;
                return true;
            }
        return false;
    }
    if (u->elem->kind == DDS_TK_BOOLEAN) {
        for (int64_t v = 0; v < 2; v++)
            if (union_branch_for(u, v) == b) {
                out = v;
                return true;
            }
        return false;
    }
    // Searches upwards from 0 for a value that falls through to the default: with labels 0, 1 and
    // 3 the result is 2.
    for (int64_t v = 0; v < 100000; v++) {
        if (union_branch_for(u, v) == b) {
            out = v;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- sequences

bool seq_resize(const Prog *sp, DDS_SeqHeader *seq, uint32_t length)
{
    const Prog *e = sp->elem;
    // Shrinking only lowers the length. Elements up to _maximum stay initialised with their
    // memory, so growing again within that range allocates nothing.
    if (length <= seq->_maximum) {
        seq->_length = length;
        return true;
    }
    // The buffer of a loaned sequence is not the sequence's to free or replace, so only lengths
    // within its present room are possible.
    if (!seq->_owned) {
        VESK_TYPES_FAIL("loaned sequence cannot grow to %u", length);
        return false;
    }
    if ((sp->bound && length > sp->bound) || length > seq->_absolute_maximum) {
        VESK_TYPES_FAIL("sequence length %u above its bound", length);
        return false;
    }
    // A sequence that already holds elements and grows by a few (filled element by element, as
    // dynamic data setters do) at least doubles its room: one allocation per doubling instead of
    // one per element. A first sizing takes the length asked for.
    uint64_t room = length;
    // With room for 4, asking for 5 gives 8, or 6 if the bound is 6; asking for 20 gives exactly
    // 20 because doubling would not suffice.
    if (seq->_maximum > 0 && room < 2 * (uint64_t)seq->_maximum) {
        room = 2 * (uint64_t)seq->_maximum;
        if (sp->bound && room > sp->bound) room = sp->bound;
        if (room > seq->_absolute_maximum) room = seq->_absolute_maximum;
        if (room < length) room = length;
    }
    const uint32_t capacity = (uint32_t)room;
    size_t es = e->size;
    char *nb = static_cast<char *>(malloc((size_t)capacity * es));
    if (!nb) {
        VESK_TYPES_FAIL("out of memory for %u sequence elements", capacity);
        return false;
    }
    // Elements are moved as raw bytes, the spare ones beyond _length included. Whatever they point
    // to now belongs to the new buffer, which is why the old one is freed below without
    // sample_fini().
    if (seq->_maximum) memcpy(nb, seq->_contiguous_buffer, (size_t)seq->_maximum * es);
    memset(nb + (size_t)seq->_maximum * es, 0, (size_t)(capacity - seq->_maximum) * es);
    bool ok = true;
    // Zeroed memory already is the start value of primitives, but an enumeration may start at
    // another ordinal. sample_init() stands before ok in the expression so that a failure does not
    // leave later elements uninitialised.
    if (!e->plain || e->kind == DDS_TK_ENUM)
        for (uint32_t i = seq->_maximum; i < capacity; i++) ok = sample_init(e, nb + i * es) && ok;
    free(seq->_contiguous_buffer);
    seq->_contiguous_buffer = nb;
    seq->_maximum = capacity;
    seq->_length = length;
    // Even on false the header describes the new buffer completely, so the sequence can still be
    // released with sample_fini().
    return ok;
}

// ---------------------------------------------------------------- optional members

void *member_value_for_write_slow(const MemberProg &m, void *s)
{
    char *p = static_cast<char *>(s) + m.offset;
    // A class-mapped optional member creates its value through the accessor, which receives the
    // position inside the object along with the type and size of the value.
    if (m.ext) return m.ext(p, QEL_XCDR_EXTERNAL_CREATE, m.type->tc, m.type->size);
    void **pp = reinterpret_cast<void **>(p);
    if (!*pp) {
        // An absent value is allocated and initialised before it is stored in the slot, so on
        // failure the member stays absent and the caller gets null.
        void *q = calloc(1, m.type->size);
        if (!q || !sample_init(m.type, q)) {
            if (q) sample_fini(m.type, q);
            free(q);
            return nullptr;
        }
        *pp = q;
    }
    return *pp;
}

void member_release(const MemberProg &m, void *s)
{
    // Releasing by accessor mirrors the creation in member_value_for_write_slow(). For the other
    // members the slot is nulled at the end, so a second release does nothing.
    if (m.ext) {
        m.ext(static_cast<char *>(s) + m.offset, QEL_XCDR_EXTERNAL_RELEASE, m.type->tc, m.type->size);
        return;
    }
    void **pp = reinterpret_cast<void **>(static_cast<char *>(s) + m.offset);
    if (!*pp) return;
    // The slot points straight at the characters, so there is no inner value to finalise first.
    if (m.inline_str) {
        free(*pp);
    } else {
        sample_fini(m.type, *pp);
        free(*pp);
    }
    *pp = nullptr;
}

// ---------------------------------------------------------------- init / fini / copy / equal

bool sample_init(const Prog *p, void *s, bool alloc_optional)
{
    // Works on raw memory: pointer slots are overwritten, not freed, so a sample in use must go
    // through sample_fini() first. Nodes bound to a class take the class route, here and in the
    // three operations below.
    if (p->cai || p->cls) return class_sample_init(p, s);
    switch (p->kind) {
    case DDS_TK_ENUM: store_int(DDS_TK_ENUM, s, type_default_int(p)); return true;
    case DDS_TK_STRING: case DDS_TK_WSTRING: *static_cast<void **>(s) = nullptr; return true;
    case DDS_TK_SEQUENCE: {
        DDS_SeqHeader *h = static_cast<DDS_SeqHeader *>(s);
        DDS_Seq_initialize(h);
        // Copies the type's bound into the header, so the sequence carries its own limit, which
        // seq_resize() also checks.
        if (p->bound) h->_absolute_maximum = p->bound;
        return true;
    }
    case DDS_TK_ARRAY: {
        // Elements that are enumerations are plain too, but must be set one by one because their
        // default need not be 0.
        if (p->elem->plain && p->elem->kind != DDS_TK_ENUM) {
            memset(s, 0, p->size);
            return true;
        }
        bool ok = true;
        for (uint32_t i = 0; i < p->count; i++) ok = sample_init(p->elem, static_cast<char *>(s) + i * p->elem->size) && ok;
        return ok;
    }
    case DDS_TK_STRUCT: case DDS_TK_VALUE: {
        bool ok = true;
        for (const MemberProg &m : p->members) {
            void *mp = member_ptr(s, m);
            if (m.inline_str) {
                *static_cast<void **>(mp) = nullptr;
                // A requested optional string starts as an allocated empty string, since a null
                // slot would mean it is absent.
                if (m.optional && alloc_optional) {
                    void *e = m.type->kind == DDS_TK_STRING ? (void *)DDS_String_dup("") : (void *)DDS_Wstring_alloc(0);
                    if (!e) ok = false;
                    *static_cast<void **>(mp) = e;
                }
                continue;
            }
            if (m.optional || m.external) {
                *static_cast<void **>(mp) = nullptr;
                if (m.external || alloc_optional) {
                    void *q = calloc(1, m.type->size);
                    if (!q || !sample_init(m.type, q)) {
                        free(q);
                        ok = false;
                        // The slot stays null and the loop goes on, so after a failure every
                        // remaining member is still initialised and sample_fini() can run over the
                        // whole sample.
                        continue;
                    }
                    *static_cast<void **>(mp) = q;
                }
            } else {
                ok = sample_init(m.type, mp, alloc_optional) && ok;
            }
        }
        return ok;
    }
    case DDS_TK_UNION: {
        memset(s, 0, p->size);
        int64_t d = union_default_disc(p);
        // start with a discriminator value that selects no branch's storage, then select
        write_disc(p, s, d);
        // All branches are prepared at once, because union_select() does not initialise anything
        // in this layout.
        if (p->side_by_side) {
            bool ok = true;
            for (const MemberProg &m : p->members)
                ok = ok && sample_init(m.type, static_cast<char *>(s) + m.offset, alloc_optional);
            return ok;
        }
        int b = union_branch_for(p, d);
        // No branch belongs to the default discriminator, so the zeroed storage is left as it is.
        if (b < 0) return true;
        const MemberProg &m = p->members[b];
        char *area = static_cast<char *>(s) + p->branch_offset;
        if (m.external) {
            void *q = calloc(1, m.type->size);
            if (!q || !sample_init(m.type, q)) {
                free(q);
                return false;
            }
            *reinterpret_cast<void **>(area) = q;
            return true;
        }
        return sample_init(m.type, area);
    }
    default:
        memset(s, 0, p->size);
        return true;
    }
}

void sample_fini(const Prog *p, void *s)
{
    // Leaves the sample empty but does not free the block s itself, which stays with the caller.
    // Pointer slots are nulled and sequences reset, so finalising strings and sequences twice does
    // no harm.
    if (p->cai || p->cls) return class_sample_fini(p, s);
    switch (p->kind) {
    case DDS_TK_STRING: case DDS_TK_WSTRING:
        free(*static_cast<void **>(s));
        *static_cast<void **>(s) = nullptr;
        return;
    case DDS_TK_SEQUENCE: {
        DDS_SeqHeader *h = static_cast<DDS_SeqHeader *>(s);
        // A loaned buffer is left alone; the header just lets go of it and becomes an empty, owned
        // sequence.
        if (h->_owned && h->_contiguous_buffer) {
            // Runs to _maximum, not _length, because seq_resize() also initialises the spare
            // elements. A sequence of length 2 with room for 8 has 8 elements to release.
            if (!p->elem->plain)
                for (uint32_t i = 0; i < h->_maximum; i++) sample_fini(p->elem, seq_buf(h) + (size_t)i * p->elem->size);
            free(h->_contiguous_buffer);
        }
        h->_contiguous_buffer = nullptr;
        h->_maximum = h->_length = 0;
        h->_owned = DDS_BOOLEAN_TRUE;
        return;
    }
    case DDS_TK_ARRAY:
        if (p->elem->plain) return;
        for (uint32_t i = 0; i < p->count; i++) sample_fini(p->elem, static_cast<char *>(s) + i * p->elem->size);
        return;
    case DDS_TK_STRUCT: case DDS_TK_VALUE:
        for (const MemberProg &m : p->members) {
            void *mp = member_ptr(s, m);
            if (held_by_pointer(m)) {
                void *q = *static_cast<void **>(mp);
                if (q) {
                    sample_fini(m.type, q);
                    free(q);
                }
                *static_cast<void **>(mp) = nullptr;
            } else {
                sample_fini(m.type, mp);
            }
        }
        return;
    case DDS_TK_UNION: {
        if (p->side_by_side) {
            for (const MemberProg &m : p->members) sample_fini(m.type, static_cast<char *>(s) + m.offset);
            return;
        }
        // The discriminator decides which type the shared area is released as, so it must still
        // match the stored branch here. union_select() keeps the two in step.
        int b = union_branch_for(p, read_disc(p, s));
        if (b < 0) return;
        const MemberProg &m = p->members[b];
        char *area = static_cast<char *>(s) + p->branch_offset;
        if (m.external) {
            void *q = *reinterpret_cast<void **>(area);
            if (q) {
                sample_fini(m.type, q);
                free(q);
            }
            *reinterpret_cast<void **>(area) = nullptr;
        } else {
            sample_fini(m.type, area);
        }
        return;
    }
    default: return;
    }
}

static bool copy_string(void *dst, const void *src, bool wide)
{
    const void *sv = *static_cast<void *const *>(src);
    void **dv = static_cast<void **>(dst);
    if (!sv) {
        free(*dv);
        *dv = nullptr;
        return true;
    }
    // The copy is made before the old string is freed, so if memory runs out the destination keeps
    // its previous value.
    void *n = wide ? (void *)DDS_Wstring_dup(static_cast<const DDS_Wchar *>(sv)) : (void *)DDS_String_dup(static_cast<const char *>(sv));
    if (!n) return false;
    free(*dv);
    *dv = n;
    return true;
}

bool sample_copy(const Prog *p, void *d, const void *s)
{
    // The destination must be initialised, because its strings, buffers and optional values are
    // reused or freed. If the copy fails, it may hold a mix of old and new members but can still
    // be finalised.
    if (d == s) return true;
    if (p->cai || p->cls) return class_sample_copy(p, d, s);
    switch (p->kind) {
    case DDS_TK_STRING: return copy_string(d, s, false);
    case DDS_TK_WSTRING: return copy_string(d, s, true);
    case DDS_TK_SEQUENCE: {
        DDS_SeqHeader *dh = static_cast<DDS_SeqHeader *>(d);
        const DDS_SeqHeader *sh = static_cast<const DDS_SeqHeader *>(s);
        if (!seq_resize(p, dh, sh->_length)) return false;
        if (p->elem->plain) {
            // An empty source may have no buffer at all, and memcpy must not be given a null
            // pointer even for zero bytes.
            if (sh->_length) memcpy(dh->_contiguous_buffer, sh->_contiguous_buffer, (size_t)sh->_length * p->elem->size);
            return true;
        }
        for (uint32_t i = 0; i < sh->_length; i++)
            if (!sample_copy(p->elem, seq_buf(dh) + (size_t)i * p->elem->size, seq_buf(sh) + (size_t)i * p->elem->size))
                return false;
        return true;
    }
    case DDS_TK_ARRAY:
        if (p->elem->plain) {
            memcpy(d, s, p->size);
            return true;
        }
        for (uint32_t i = 0; i < p->count; i++)
            if (!sample_copy(p->elem, static_cast<char *>(d) + i * p->elem->size, static_cast<const char *>(s) + i * p->elem->size))
                return false;
        return true;
    case DDS_TK_STRUCT: case DDS_TK_VALUE:
        for (const MemberProg &m : p->members) {
            void *dm = member_ptr(d, m);
            const void *sm = static_cast<const char *>(s) + m.offset;
            if (held_by_pointer(m)) {
                const void *sq = *static_cast<void *const *>(sm);
                void *dq = *static_cast<void **>(dm);
                // An absent source value makes the destination absent too, releasing what it held.
                // If both are present, the destination's allocation is reused.
                if (!sq) {
                    if (dq) {
                        sample_fini(m.type, dq);
                        free(dq);
                    }
                    *static_cast<void **>(dm) = nullptr;
                    continue;
                }
                if (!dq) {
                    dq = calloc(1, m.type->size);
                    if (!dq || !sample_init(m.type, dq)) {
                        free(dq);
                        return false;
                    }
                    *static_cast<void **>(dm) = dq;
                }
                if (!sample_copy(m.type, dq, sq)) return false;
            } else if (!sample_copy(m.type, dm, sm)) {
                return false;
            }
        }
        return true;
    case DDS_TK_UNION: {
        int64_t disc = read_disc(p, s);
        // Must come before the branch is copied: it releases the destination's old branch and
        // initialises the new one, so the copy below writes into storage of the right type.
        if (!union_select(p, d, disc)) return false;
        int b = union_branch_for(p, disc);
        if (b < 0) return true;
        const MemberProg &m = p->members[b];
        const char *sa = static_cast<const char *>(s) + union_branch_offset(p, b);
        char *da = static_cast<char *>(d) + union_branch_offset(p, b);
        if (m.external) return sample_copy(m.type, *reinterpret_cast<void **>(da), *reinterpret_cast<void *const *>(sa));
        return sample_copy(m.type, da, sa);
    }
    default:
        memcpy(d, s, p->size);
        return true;
    }
}

bool sample_equal(const Prog *p, const void *a, const void *b)
{
    if (p->cai || p->cls) return class_sample_equal(p, a, b);
    switch (p->kind) {
    case DDS_TK_STRING: {
        const char *x = *static_cast<char *const *>(a), *y = *static_cast<char *const *>(b);
        // A null string and an empty one count as equal.
        return strcmp(x ? x : "", y ? y : "") == 0;
    }
    case DDS_TK_WSTRING: {
        const DDS_Wchar *x = *static_cast<DDS_Wchar *const *>(a), *y = *static_cast<DDS_Wchar *const *>(b);
        size_t nx = DDS_Wstring_length(x), ny = DDS_Wstring_length(y);
        return nx == ny && (nx == 0 || memcmp(x, y, nx * sizeof(DDS_Wchar)) == 0);
    }
    case DDS_TK_SEQUENCE: {
        const DDS_SeqHeader *x = static_cast<const DDS_SeqHeader *>(a), *y = static_cast<const DDS_SeqHeader *>(b);
        // Only the used elements are compared; a different _maximum does not make two sequences
        // unequal.
        if (x->_length != y->_length) return false;
        for (uint32_t i = 0; i < x->_length; i++)
            if (!sample_equal(p->elem, seq_buf(x) + (size_t)i * p->elem->size, seq_buf(y) + (size_t)i * p->elem->size))
                return false;
        return true;
    }
    case DDS_TK_ARRAY:
        // Arrays are compared element by element even when plain, because floating-point numbers
        // and booleans can be equal with different bytes.
        for (uint32_t i = 0; i < p->count; i++)
            if (!sample_equal(p->elem, static_cast<const char *>(a) + i * p->elem->size,
                              static_cast<const char *>(b) + i * p->elem->size))
                return false;
        return true;
    case DDS_TK_STRUCT: case DDS_TK_VALUE:
        for (const MemberProg &m : p->members) {
            const void *x = static_cast<const char *>(a) + m.offset, *y = static_cast<const char *>(b) + m.offset;
            // For an optional string presence is part of the value: an absent one differs from an
            // empty one, unlike a string held by value.
            if (m.inline_str && m.optional) {
                bool px = *static_cast<void *const *>(x) != nullptr, py = *static_cast<void *const *>(y) != nullptr;
                if (px != py) return false;
                if (!px) continue;
            } else if (held_by_pointer(m)) {
                x = *static_cast<void *const *>(x);
                y = *static_cast<void *const *>(y);
                // With at least one pointer null, the two are equal only if both are.
                if (!x || !y) {
                    if (x != y) return false;
                    continue;
                }
            }
            if (!sample_equal(m.type, x, y)) return false;
        }
        return true;
    case DDS_TK_UNION: {
        int64_t da = read_disc(p, a), db = read_disc(p, b);
        // Two discriminators that select the same branch still make the unions differ, so 1 and 2
        // are unequal even if both label one branch.
        if (da != db) return false;
        int br = union_branch_for(p, da);
        if (br < 0) return true;
        const MemberProg &m = p->members[br];
        const void *x = static_cast<const char *>(a) + union_branch_offset(p, br),
                   *y = static_cast<const char *>(b) + union_branch_offset(p, br);
        if (m.external) {
            x = *static_cast<void *const *>(x);
            y = *static_cast<void *const *>(y);
        }
        return sample_equal(m.type, x, y);
    }
    // Two NaNs count as equal, so a sample equals its own copy, and == treats 0.0 and -0.0 as
    // equal, which a byte comparison would not.
    case DDS_TK_FLOAT: { float x, y; memcpy(&x, a, 4); memcpy(&y, b, 4); return x == y || (x != x && y != y); }
    case DDS_TK_DOUBLE: { double x, y; memcpy(&x, a, 8); memcpy(&y, b, 8); return x == y || (x != x && y != y); }
    // Any two nonzero bytes are the same true value, matching how union_branch_for() treats
    // booleans.
    case DDS_TK_BOOLEAN: return (*static_cast<const uint8_t *>(a) != 0) == (*static_cast<const uint8_t *>(b) != 0);
    default: return memcmp(a, b, p->size) == 0;
    }
}

} // namespace vesk::types
