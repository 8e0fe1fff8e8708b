// Class binding (sample-access records of kind 6): samples are C++ objects reached through the
// accessors that the class API's templates put into the type codes. Strings and sequences are
// container objects (length, contiguous buffer, resize through DDS_TypeCodeContainerAccessInfo),
// structures are constructed and destroyed by their member accessor, optional members are holders
// reached through the program property's external value accessor (MemberProg::ext). A union is
// an object with the discriminator first and every branch side by side at its own position.
#include <cstring>

#include "program.h"

namespace vesk::types {

uint32_t class_seq_length(const Prog *p, const void *c)
{
    DDS_UnsignedLong n = p->cai->get_length(c);
    return n > 0xFFFFFFFEu ? 0xFFFFFFFFu : (uint32_t)n;
}

char *class_seq_buffer(const Prog *p, void *c) { return static_cast<char *>(p->cai->get_buffer(c)); }

bool class_sample_init(const Prog *p, void *s)
{
    if (p->cai) return p->cai->construct(s) != DDS_BOOLEAN_FALSE;
    return p->cls->member_accessor(s, DDS_TYPECODE_CLASS_CONSTRUCT, &p->cls->base) != nullptr;
}

void class_sample_fini(const Prog *p, void *s)
{
    if (p->cai) p->cai->destroy(s);
    else p->cls->member_accessor(s, DDS_TYPECODE_CLASS_DESTROY, &p->cls->base);
}

bool class_sample_copy(const Prog *p, void *d, const void *s)
{
    if (p->cai) {
        void *sc = const_cast<void *>(s);
        uint32_t n = class_seq_length(p, s);
        if (!p->cai->set_length(d, n)) return false;
        if (n == 0) return true;
        char *db = class_seq_buffer(p, d), *sb = class_seq_buffer(p, sc);
        if (p->kind != DDS_TK_SEQUENCE || p->elem->plain) {
            memcpy(db, sb, (size_t)n * p->cai->element_size);
            return true;
        }
        for (uint32_t i = 0; i < n; i++)
            if (!sample_copy(p->elem, db + (size_t)i * p->elem->size, sb + (size_t)i * p->elem->size)) return false;
        return true;
    }
    if (p->kind == DDS_TK_UNION) {
        // Every branch is kept, selected or not: copy the discriminator and every branch.
        write_disc(p, d, read_disc(p, s));
        for (const MemberProg &m : p->members)
            if (!sample_copy(m.type, static_cast<char *>(d) + m.offset, static_cast<const char *>(s) + m.offset))
                return false;
        return true;
    }
    for (const MemberProg &m : p->members) {
        if (m.ext) {
            const void *sv = member_value(m, s);
            if (!sv) {
                member_release(m, d);
                continue;
            }
            void *dv = member_value_for_write(m, d);
            if (!dv || !sample_copy(m.type, dv, sv)) return false;
            continue;
        }
        if (!sample_copy(m.type, static_cast<char *>(d) + m.offset, static_cast<const char *>(s) + m.offset))
            return false;
    }
    return true;
}

bool class_sample_equal(const Prog *p, const void *a, const void *b)
{
    if (p->cai) {
        uint32_t n = class_seq_length(p, a);
        if (n != class_seq_length(p, b)) return false;
        if (n == 0) return true;
        char *ab = class_seq_buffer(p, const_cast<void *>(a)), *bb = class_seq_buffer(p, const_cast<void *>(b));
        if (p->kind != DDS_TK_SEQUENCE) return memcmp(ab, bb, (size_t)n * p->cai->element_size) == 0;
        for (uint32_t i = 0; i < n; i++)
            if (!sample_equal(p->elem, ab + (size_t)i * p->elem->size, bb + (size_t)i * p->elem->size)) return false;
        return true;
    }
    if (p->kind == DDS_TK_UNION) {
        // Equal discriminators, then the selected branch only.
        int64_t d = read_disc(p, a);
        if (d != read_disc(p, b)) return false;
        int br = union_branch_for(p, d);
        if (br < 0) return true;
        const MemberProg &m = p->members[br];
        return sample_equal(m.type, static_cast<const char *>(a) + m.offset, static_cast<const char *>(b) + m.offset);
    }
    for (const MemberProg &m : p->members) {
        const void *x = member_value(m, a), *y = member_value(m, b);
        if (!x || !y) {
            if (x != y) return false;
            continue;
        }
        if (!sample_equal(m.type, x, y)) return false;
    }
    return true;
}

// Back to the default value, keeping what containers have reserved: containers emptied, optional
// members released, numbers zero, enumerations their default.
bool class_sample_reset(const Prog *p, void *s) { return class_sample_reset(p, s, false); }

// keep_holders: a present optional keeps its block and has its value reset instead (a read that
// follows reuses it; the reader releases the holders the bytes say are absent).
bool class_sample_reset(const Prog *p, void *s, bool keep_holders)
{
    if (p->cai) return p->cai->set_length(s, 0) != DDS_BOOLEAN_FALSE;
    switch (p->kind) {
    case DDS_TK_STRUCT: case DDS_TK_VALUE: {
        if (!p->cls) {
            sample_fini(p, s);
            return sample_init(p, s);
        }
        bool ok = true;
        for (const MemberProg &m : p->members) {
            if (m.ext) {
                void *v = keep_holders ? m.ext(static_cast<char *>(s) + m.offset, QEL_XCDR_EXTERNAL_GET, m.type->tc, m.type->size)
                                       : nullptr;
                if (v) ok = class_sample_reset(m.type, v, true) && ok;
                else member_release(m, s);
            } else {
                ok = class_sample_reset(m.type, static_cast<char *>(s) + m.offset, keep_holders) && ok;
            }
        }
        return ok;
    }
    case DDS_TK_ARRAY: {
        bool ok = true;
        for (uint32_t i = 0; i < p->count; i++)
            ok = class_sample_reset(p->elem, static_cast<char *>(s) + (size_t)i * p->elem->size, keep_holders) && ok;
        return ok;
    }
    case DDS_TK_ENUM: return sample_init(p, s);
    case DDS_TK_UNION:
        if (p->cls) {
            // Every branch back to its default (containers keep their capacity), then the
            // default discriminator. Branches release their optional holders even before a read:
            // the read fills only the branch its discriminator selects, and every other branch
            // must come out at its default, not with a present default-valued holder.
            bool ok = true;
            for (const MemberProg &m : p->members)
                ok = class_sample_reset(m.type, static_cast<char *>(s) + m.offset, false) && ok;
            write_disc(p, s, union_default_disc(p));
            return ok;
        }
        sample_fini(p, s);
        return sample_init(p, s);
    case DDS_TK_STRING: case DDS_TK_WSTRING: case DDS_TK_SEQUENCE:
        sample_fini(p, s);
        return sample_init(p, s);
    default: memset(s, 0, p->size); return true;
    }
}

} // namespace vesk::types
