// Key hash of a whole serialized sample read straight from its bytes: the walk follows the type's
// program over the encoding, copies the key members into the key-hash form (big-endian XCDR2,
// structures flattened as cdr_encode_key does) and steps over everything else without decoding
// it. The hash is then the one cdr_key_hash gives for the decoded sample.
//
// Shapes covered: final and appendable structures (XCDR1 and XCDR2, either byte order) whose key
// members are primitives, enumerations, strings, structures of those, and arrays or sequences of
// numeric primitives; the members that are not part of the key may be of any type, mutable ones
// and unions included. Anything else (a mutable or union key, an optional key member, a key
// member missing from an appendable sample, wide strings and long doubles in the key, a string
// holding a NUL, a value the decoder refuses) makes the walk give up: the caller then decodes
// the sample as before, so that the answer, or the refusal, stays the decoder's.
//
// Most keyed types put their key first, or after members of fixed size only: then the walk does
// the same thing for every sample, and a plan made once per type (key_plan_build) replays it, a
// few DHEADER checks and copies at fixed offsets. The plan is made by walking the type as the
// walk over bytes would, and covers only what needs no look at the values: primitive, enumeration
// and array members that are stepped over, key members that are numbers or arrays of numbers, in
// final and appendable structures. Booleans and enumerations in the key (whose values are checked),
// strings, sequences, optional members and anything after an appendable nested structure leave
// the type without a plan. A sample the plan's checks do not accept is walked.
#include "key_scan.h"

#include <cstring>

namespace vesk::types {

namespace {

constexpr int kMaxDepth = 64;
constexpr size_t kMaxKey = 1024; // longer keys are decoded

// Encoded size and alignment of a primitive or enumeration (0 for other kinds).
uint32_t wire_size(DDS_TCKind k)
{
    if (k == DDS_TK_WCHAR) return 2;
    if (k == DDS_TK_ENUM) return 4;
    return is_primitive_kind(k) ? primitive_size(k) : 0;
}
uint32_t wire_align(DDS_TCKind k) { return k == DDS_TK_LONGDOUBLE ? 8 : wire_size(k); }

bool primitive_elem(const Prog *e) { return is_primitive_kind(e->kind) || e->kind == DDS_TK_ENUM; }

// The index of a structure's last key member (of its last member when it has no key member):
// the key walk stops there. False when the structure has no member at all.
bool last_key_member(const Prog *p, size_t &last)
{
    bool any = false;
    for (size_t i = 0; i < p->members.size(); i++) {
        if (!p->keyed || p->members[i].key) {
            last = i;
            any = true;
        }
    }
    return any;
}

class KeyScan {
public:
    KeyScan(const unsigned char *b, size_t n, bool le, bool x2) : b_(b), end_(n), le_(le), x2_(x2) {}

    // The key of a structure (all of its members when it has no key member). `to_end`: the walk
    // continues after the structure, so it must end up past the structure's last member.
    bool key_struct(const Prog *p, bool to_end)
    {
        if (p->ext == DDS_MUTABLE_EXTENSIBILITY || ++depth_ > kMaxDepth) return false;
        const bool dheader = x2_ && p->ext != DDS_FINAL_EXTENSIBILITY;
        size_t saved_end = end_;
        if (dheader && !open_dheader(saved_end)) return false;
        size_t last = 0;
        const bool any = last_key_member(p, last);
        for (size_t i = 0; any && i <= last; i++) {
            const MemberProg &m = p->members[i];
            // An appendable sample may end early; the decoder gives the missing members their
            // defaults, which the walk does not know.
            if (dheader && pos_ >= end_) return false;
            const DDS_TCKind k = m.type->kind;
            if (!m.optional && k != DDS_TK_ENUM && k != DDS_TK_LONGDOUBLE && is_primitive_kind(k)) {
                // the common case: a primitive member, read or stepped over in place
                if (!p->keyed || m.key) {
                    if (!key_primitive(m.type)) return false;
                } else {
                    const uint32_t size = wire_size(k);
                    if (!align(wire_align(k)) || !need(size)) return false;
                    pos_ += size;
                }
                continue;
            }
            if (!p->keyed || m.key) {
                if (m.optional || !key_value(m.type)) return false;
            } else if (!skip_member(m)) {
                return false;
            }
        }
        if (dheader) {
            pos_ = end_;
            end_ = saved_end;
        } else if (to_end) {
            for (size_t i = any ? last + 1 : 0; i < p->members.size(); i++)
                if (!skip_member(p->members[i])) return false;
        }
        --depth_;
        return true;
    }

    const unsigned char *key() const { return key_; }
    size_t key_size() const { return kpos_; }

private:
    const unsigned char *b_;
    size_t pos_ = 4, end_;
    const size_t origin_ = 4;
    const bool le_, x2_;
    int depth_ = 0;
    unsigned char key_[kMaxKey];
    size_t kpos_ = 0;

    bool align(uint32_t a)
    {
        if (a > (x2_ ? 4u : 8u)) a = x2_ ? 4 : 8;
        if (a <= 1) return pos_ <= end_;
        const size_t p = origin_ + ((pos_ - origin_ + a - 1) & ~(size_t)(a - 1));
        if (p > end_) return false;
        pos_ = p;
        return true;
    }
    bool need(size_t n) const { return end_ - pos_ >= n; }
    uint32_t load32(size_t at) const
    {
        uint32_t v;
        memcpy(&v, b_ + at, 4);
        return le_ == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) ? v : __builtin_bswap32(v);
    }
    uint16_t load16(size_t at) const
    {
        uint16_t v;
        memcpy(&v, b_ + at, 2);
        return le_ == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) ? v : __builtin_bswap16(v);
    }
    bool u32(uint32_t &v)
    {
        if (!align(4) || !need(4)) return false;
        v = load32(pos_);
        pos_ += 4;
        return true;
    }
    bool open_dheader(size_t &saved_end)
    {
        uint32_t len;
        if (!u32(len) || !need(len)) return false;
        saved_end = end_;
        end_ = pos_ + len;
        return true;
    }
    bool skip_dheader()
    {
        uint32_t len;
        if (!u32(len) || !need(len)) return false;
        pos_ += len;
        return true;
    }

    // ---- output: the key in big-endian XCDR2 (alignment at most 4, from the key's start)
    bool out_align(uint32_t a)
    {
        if (a > 4) a = 4;
        const size_t p = (kpos_ + a - 1) & ~(size_t)(a - 1);
        if (p > kMaxKey) return false;
        memset(key_ + kpos_, 0, p - kpos_);
        kpos_ = p;
        return true;
    }
    // Copies `n` values of `size` bytes from the input, each turned big-endian.
    bool out_values(const unsigned char *src, uint32_t size, size_t n)
    {
        if (!out_align(size) || n > (kMaxKey - kpos_) / (size ? size : 1)) return false;
        if (!le_ || size == 1) {
            memcpy(key_ + kpos_, src, n * size);
        } else {
            for (size_t i = 0; i < n; i++)
                for (uint32_t j = 0; j < size; j++) key_[kpos_ + i * size + j] = src[i * size + size - 1 - j];
        }
        kpos_ += n * size;
        return true;
    }
    bool out_u32(uint32_t v)
    {
        if (!out_align(4) || kMaxKey - kpos_ < 4) return false;
        const uint32_t be = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? __builtin_bswap32(v) : v;
        memcpy(key_ + kpos_, &be, 4);
        kpos_ += 4;
        return true;
    }

    // A primitive or enumeration of the key, checked as the decoder checks it.
    bool key_primitive(const Prog *t)
    {
        const DDS_TCKind k = t->kind;
        if (k == DDS_TK_LONGDOUBLE) return false;
        const uint32_t size = wire_size(k);
        if (size == 0 || !align(wire_align(k)) || !need(size)) return false;
        const unsigned char *src = b_ + pos_;
        if (k == DDS_TK_BOOLEAN && src[0] > 1) return false;
        if (k == DDS_TK_ENUM) {
            const int32_t v = (int32_t)load32(pos_);
            bool known = false;
            for (DDS_Long i = 0; i < t->tc->member_count && !known; i++) known = t->tc->members[i].ordinal == v;
            if (!known) return false;
        }
        pos_ += size;
        return out_values(src, size, 1);
    }

    bool key_string(const Prog *t)
    {
        uint32_t len;
        if (!u32(len) || !need(len) || len == 0) return false;
        const unsigned char *src = b_ + pos_;
        // no terminator, a NUL inside (the decoded string would end there), over the bound
        if (src[len - 1] != 0 || memchr(src, 0, len - 1) != nullptr || (t->bound && len - 1 > t->bound)) return false;
        pos_ += len;
        if (!out_u32(len) || kMaxKey - kpos_ < len) return false;
        memcpy(key_ + kpos_, src, len);
        kpos_ += len;
        return true;
    }

    // Numeric elements of an array or a sequence of the key.
    bool key_elements(const Prog *e, size_t n)
    {
        if (n == 0) return true;
        const uint32_t size = wire_size(e->kind);
        if (!align(wire_align(e->kind)) || n > (end_ - pos_) / size) return false;
        const unsigned char *src = b_ + pos_;
        pos_ += n * size;
        return out_values(src, size, n);
    }

    bool key_value(const Prog *t)
    {
        if (t->kind == DDS_TK_STRUCT || t->kind == DDS_TK_VALUE) return key_struct(t, true);
        if (t->kind == DDS_TK_STRING) return key_string(t);
        if (t->kind == DDS_TK_ENUM || is_primitive_kind(t->kind)) return key_primitive(t);
        if ((t->kind == DDS_TK_ARRAY || t->kind == DDS_TK_SEQUENCE) && is_num_prim(t->elem->kind)) {
            if (t->kind == DDS_TK_ARRAY) return key_elements(t->elem, t->count);
            uint32_t n;
            if (!u32(n) || (t->bound && n > t->bound) || !out_u32(n)) return false;
            return key_elements(t->elem, n);
        }
        return false;
    }

    // ---- stepping over values that are not part of the key

    bool skip_elements(const Prog *e, uint64_t n)
    {
        if (primitive_elem(e)) {
            const uint32_t size = wire_size(e->kind);
            if (n == 0) return true;
            if (!align(wire_align(e->kind)) || n > (end_ - pos_) / size) return false;
            pos_ += n * size;
            return true;
        }
        const uint64_t min = e->min_elem_cdr ? e->min_elem_cdr : 1;
        if (n * min > end_ - pos_) return false;
        for (uint64_t i = 0; i < n; i++)
            if (!skip_value(e)) return false;
        return true;
    }

    // A parameter list (XCDR1 mutable), up to and including its sentinel.
    bool skip_parameters()
    {
        for (;;) {
            if (!align(4) || !need(4)) return false;
            const uint16_t pid = load16(pos_), len = load16(pos_ + 2);
            pos_ += 4;
            if ((pid & 0x3FFF) == kPidSentinel) return true;
            size_t n = len;
            if ((pid & 0x3FFF) == kPidExtended) {
                if (len != 8 || !need(8)) return false;
                n = load32(pos_ + 4);
                pos_ += 8;
            }
            if (!need(n)) return false;
            pos_ += n;
        }
    }

    bool skip_member(const MemberProg &m)
    {
        if (!m.optional) return skip_value(m.type);
        if (x2_) {
            if (!need(1) || b_[pos_] > 1) return false;
            return b_[pos_++] == 0 || skip_value(m.type);
        }
        if (!align(4) || !need(4)) return false;
        const uint16_t pid = load16(pos_), len = load16(pos_ + 2);
        pos_ += 4;
        if ((pid & 0x3FFF) == kPidSentinel) return false;
        size_t n = len;
        uint32_t id = pid & 0x3FFF;
        if (id == kPidExtended) {
            if (len != 8 || !need(8)) return false;
            id = load32(pos_) & 0x0FFFFFFFu;
            n = load32(pos_ + 4);
            pos_ += 8;
        }
        if (id != (uint32_t)m.id || !need(n)) return false;
        pos_ += n;
        return true;
    }

    bool skip_union(const Prog *t)
    {
        const Prog *d = t->elem;
        const uint32_t size = wire_size(d->kind);
        if (size == 0 || d->kind == DDS_TK_WCHAR || d->kind == DDS_TK_LONGDOUBLE || !align(wire_align(d->kind)) ||
            !need(size))
            return false;
        unsigned char host[8] = {0};
        memcpy(host, b_ + pos_, size);
        if (size > 1 && le_ != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__))
            for (uint32_t j = 0; j < size / 2; j++) std::swap(host[j], host[size - 1 - j]);
        pos_ += size;
        const int b = union_branch_for(t, load_int(d->kind, host));
        return b < 0 || skip_value(t->members[b].type);
    }

    bool skip_value(const Prog *t)
    {
        if (++depth_ > kMaxDepth) return false;
        bool ok;
        switch (t->kind) {
        case DDS_TK_STRING: case DDS_TK_WSTRING: {
            uint32_t len;
            ok = u32(len) && need(len);
            if (ok) pos_ += len;
            break;
        }
        case DDS_TK_SEQUENCE: {
            if (x2_ && !primitive_elem(t->elem)) {
                ok = skip_dheader();
                break;
            }
            uint32_t n;
            ok = u32(n) && skip_elements(t->elem, n);
            break;
        }
        case DDS_TK_ARRAY:
            ok = x2_ && !primitive_elem(t->elem) ? skip_dheader() : skip_elements(t->elem, t->count);
            break;
        case DDS_TK_STRUCT: case DDS_TK_VALUE:
            if (x2_ && t->ext != DDS_FINAL_EXTENSIBILITY) {
                ok = skip_dheader();
            } else if (t->ext == DDS_MUTABLE_EXTENSIBILITY) {
                ok = skip_parameters();
            } else {
                ok = true;
                for (size_t i = 0; ok && i < t->members.size(); i++) ok = skip_member(t->members[i]);
            }
            break;
        case DDS_TK_UNION:
            if (x2_ && t->ext != DDS_FINAL_EXTENSIBILITY) ok = skip_dheader();
            else if (t->ext == DDS_MUTABLE_EXTENSIBILITY) ok = skip_parameters();
            else ok = skip_union(t);
            break;
        default: {
            const uint32_t size = wire_size(t->kind);
            ok = size > 0 && align(wire_align(t->kind)) && need(size);
            if (ok) pos_ += size;
            break;
        }
        }
        --depth_;
        return ok;
    }
};

// Makes a key plan by walking a type as KeyScan walks bytes: same alignment, same order, same
// members looked at; positions are known as long as everything stepped over has a fixed size.
class PlanBuilder {
public:
    explicit PlanBuilder(bool x2) : x2_(x2) {}

    bool build(const Prog *root, KeyPlan &plan)
    {
        plan_ = KeyPlan{};
        if (!key_struct(root, false) || plan_.copies.empty() || kpos_ > kMaxKey) return false;
        plan_.end = (uint32_t)reach_;
        plan_.key_size = (uint32_t)kpos_;
        plan_.valid = true;
        plan = std::move(plan_);
        return true;
    }

private:
    const bool x2_;
    size_t pos_ = 4;      // the walk's position, while `fixed_`
    size_t reach_ = 4;    // past the last byte read
    bool fixed_ = true;   // the position does not depend on the values
    int depth_ = 0;
    int32_t dheader_ = -1;
    size_t kpos_ = 0;
    KeyPlan plan_;

    void align(uint32_t a)
    {
        if (a > (x2_ ? 4u : 8u)) a = x2_ ? 4 : 8;
        if (a > 1) pos_ = 4 + ((pos_ - 4 + a - 1) & ~(size_t)(a - 1));
    }
    void read(size_t n)
    {
        pos_ += n;
        if (pos_ > reach_) reach_ = pos_;
    }
    void copy(uint32_t size, uint32_t count)
    {
        const uint32_t a = size > 4 ? 4 : size;
        kpos_ = (kpos_ + a - 1) & ~(size_t)(a - 1);
        plan_.copies.push_back(KeyPlan::Copy{(uint32_t)pos_, (uint32_t)kpos_, size, count});
        kpos_ += (size_t)size * count;
        read((size_t)size * count);
    }

    bool key_struct(const Prog *p, bool to_end)
    {
        if (!fixed_ || p->ext == DDS_MUTABLE_EXTENSIBILITY || ++depth_ > kMaxDepth) return false;
        const bool dheader = x2_ && p->ext != DDS_FINAL_EXTENSIBILITY;
        const int32_t outer = dheader_;
        size_t body = 0;
        if (dheader) {
            align(4);
            dheader_ = (int32_t)plan_.dheaders.size();
            plan_.dheaders.push_back(KeyPlan::Dheader{(uint32_t)pos_, 0, outer});
            read(4);
            body = pos_;
        }
        size_t last = 0;
        const bool any = last_key_member(p, last);
        for (size_t i = 0; any && i <= last; i++) {
            const MemberProg &m = p->members[i];
            if (!fixed_) return false;
            const bool key = !p->keyed || m.key;
            if (key ? (m.optional || !key_value(m.type)) : !skip_member(m)) return false;
        }
        if (dheader) {
            // what the key reads of the body must be there; past the structure the position
            // depends on its DHEADER
            plan_.dheaders[(size_t)dheader_].min_len = (uint32_t)(reach_ - body);
            dheader_ = outer;
            fixed_ = false;
        } else if (to_end) {
            for (size_t i = any ? last + 1 : 0; i < p->members.size(); i++)
                if (!skip_member(p->members[i])) return false;
        }
        --depth_;
        return true;
    }

    bool key_value(const Prog *t)
    {
        if (!fixed_) return false;
        if (t->kind == DDS_TK_STRUCT || t->kind == DDS_TK_VALUE) return key_struct(t, true);
        if (is_num_prim(t->kind)) {
            align(wire_align(t->kind));
            copy(wire_size(t->kind), 1);
            return true;
        }
        if (t->kind == DDS_TK_ARRAY && is_num_prim(t->elem->kind) && t->count > 0) {
            align(wire_align(t->elem->kind));
            copy(wire_size(t->elem->kind), t->count);
            return true;
        }
        return false; // booleans and enumerations (checked), strings, sequences, unions, ...
    }

    // Steps over a member whose encoded size does not depend on its value.
    bool skip_member(const MemberProg &m) { return !m.optional && skip_value(m.type); }

    bool skip_value(const Prog *t)
    {
        if (!fixed_ || ++depth_ > kMaxDepth) return false;
        bool ok = false;
        if (t->kind == DDS_TK_ARRAY) {
            if (primitive_elem(t->elem) && t->count > 0) {
                align(wire_align(t->elem->kind));
                read((size_t)wire_size(t->elem->kind) * t->count);
                ok = true;
            }
        } else if (t->kind == DDS_TK_STRUCT || t->kind == DDS_TK_VALUE) {
            if (t->ext == DDS_FINAL_EXTENSIBILITY || (!x2_ && t->ext == DDS_EXTENSIBLE_EXTENSIBILITY)) {
                ok = true;
                for (size_t i = 0; ok && i < t->members.size(); i++) ok = skip_member(t->members[i]);
            }
        } else if (t->kind != DDS_TK_STRING && t->kind != DDS_TK_WSTRING && t->kind != DDS_TK_SEQUENCE &&
                   t->kind != DDS_TK_UNION && wire_size(t->kind) > 0) {
            align(wire_align(t->kind));
            read(wire_size(t->kind));
            ok = true;
        }
        --depth_;
        return ok;
    }
};

// The key by the plan: false when the bytes do not pass its checks (the walk then decides).
bool key_by_plan(const KeyPlan &plan, const unsigned char *b, size_t n, bool le, unsigned char *key)
{
    if (plan.end > n) return false;
    const bool swap = le != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    uint32_t ends[8];
    if (plan.dheaders.size() > sizeof ends / sizeof ends[0]) return false;
    for (size_t i = 0; i < plan.dheaders.size(); i++) {
        const KeyPlan::Dheader &d = plan.dheaders[i];
        const size_t limit = d.parent < 0 ? n : ends[d.parent];
        if ((size_t)d.at + 4 > limit) return false;
        uint32_t len;
        memcpy(&len, b + d.at, 4);
        if (swap) len = __builtin_bswap32(len);
        if (len < d.min_len || len > limit - d.at - 4) return false;
        ends[i] = d.at + 4 + len;
    }
    memset(key, 0, plan.key_size);
    for (const KeyPlan::Copy &c : plan.copies) {
        const unsigned char *src = b + c.at;
        unsigned char *dst = key + c.out;
        if (!le || c.size == 1) {
            memcpy(dst, src, (size_t)c.size * c.count);
        } else {
            for (uint32_t i = 0; i < c.count; i++)
                for (uint32_t j = 0; j < c.size; j++) dst[i * c.size + j] = src[i * c.size + c.size - 1 - j];
        }
    }
    return true;
}

// The 16-byte hash of a key in the key-hash form.
bool hash_of_key(const Prog *p, const unsigned char *key, size_t size, unsigned char out[16])
{
    if (p->max_size[1][1] != kUnbounded && p->max_size[1][1] <= 16) {
        if (size > 16) return false;
        memset(out, 0, 16);
        memcpy(out, key, size);
    } else {
        md5(key, size, out);
    }
    return true;
}

} // namespace

void key_plan_build(Prog *root)
{
    if ((root->kind != DDS_TK_STRUCT && root->kind != DDS_TK_VALUE) || !root->keyed) return;
    for (int x2 = 0; x2 < 2; x2++) {
        PlanBuilder builder(x2 != 0);
        builder.build(root, root->key_plan[x2]);
    }
}

bool key_hash_from_bytes(const Prog *p, const unsigned char *b, size_t n, unsigned char out[16], bool use_plan)
{
    if ((p->kind != DDS_TK_STRUCT && p->kind != DDS_TK_VALUE) || n < 4) return false;
    if (!p->keyed) {
        memset(out, 0, 16);
        return true;
    }
    const unsigned id = ((unsigned)b[0] << 8) | b[1];
    if (!QELCdrEncapsulation_isValid((DDS_UnsignedShort)id)) return false;
    const bool le = (id & 1) != 0, x2 = QELCdrEncapsulation_isXcdr2((DDS_UnsignedShort)id) != 0;
    const KeyPlan &plan = p->key_plan[x2 ? 1 : 0];
    if (use_plan && plan.valid && plan.key_size <= 64) {
        unsigned char key[64];
        if (key_by_plan(plan, b, n, le, key)) return hash_of_key(p, key, plan.key_size, out);
    }
    KeyScan scan(b, n, le, x2);
    if (!scan.key_struct(p, false)) return false;
    return hash_of_key(p, scan.key(), scan.key_size(), out);
}

} // namespace vesk::types
