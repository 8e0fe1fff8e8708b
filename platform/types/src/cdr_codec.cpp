// XCDR1 / XCDR2 encoder, decoder and size computations over interpreter programs.
#include "cdr_codec.h"

#include <malloc.h>

#include <set>

namespace vesk::types {

namespace {

// Turns samples in memory into XCDR1 or XCDR2 bytes and back by walking a tree of Prog nodes, and
// works out size limits from the same tree. cdr_encode and cdr_decode dispatch on the node's kind,
// and the helpers for structs, unions and collections call back into them for nested values.
// Position, byte order and encoding version live in the shared Writer or Reader, where the first
// failure is recorded and makes the callers unwind. compute_sizes has to run before the decoder
// can use min_elem_cdr to limit sequence lengths. The key functions follow a second, flattened
// layout without member headers, which also feeds the key hash.
constexpr uint32_t kMaxDepth = 64;
// This flag sits just above the 14 id bits (0x3FFF) of an XCDR1 parameter header, so it can be
// ORed onto a short id.
constexpr uint16_t PID_MUST_UNDERSTAND = 0x4000;
// Top bit of an XCDR2 member header. Below it come three bits of length code and 28 bits of member
// id.
constexpr uint32_t EM_MUST_UNDERSTAND = 0x80000000u;

// Elements that need no DHEADER in XCDR2 collections: primitives and enums.
inline bool is_primitive_elem(const Prog *e) { return is_primitive_kind(e->kind) || e->kind == DDS_TK_ENUM; }

// CDR size / alignment of a primitive (wchar is one UTF-16 unit; long double 16 bytes, aligned 8).
inline uint32_t cdr_size(DDS_TCKind k) { return k == DDS_TK_WCHAR ? 2 : primitive_size(k); }
inline uint32_t cdr_align(DDS_TCKind k) { return k == DDS_TK_LONGDOUBLE ? 8 : cdr_size(k); }

inline const void *mptr(const void *s, const MemberProg &m) { return static_cast<const char *>(s) + m.offset; }
inline void *mptr(void *s, const MemberProg &m) { return static_cast<char *>(s) + m.offset; }

// ------------------------------------------------------------------------------ encode

void enc_prim(Writer &w, DDS_TCKind k, const void *s)
{
    switch (k) {
    // A nonzero byte in memory is written as 1, since dec_prim rejects a boolean other than 0 or
    // 1.
    case DDS_TK_BOOLEAN: w.u8(*static_cast<const uint8_t *>(s) ? 1 : 0); break;
    case DDS_TK_CHAR: case DDS_TK_OCTET: case DDS_TK_INT8: case DDS_TK_UINT8: w.u8(*static_cast<const uint8_t *>(s)); break;
    case DDS_TK_SHORT: case DDS_TK_USHORT: { uint16_t v; memcpy(&v, s, 2); w.u16(v); break; }
    case DDS_TK_LONG: case DDS_TK_ULONG: case DDS_TK_FLOAT: case DDS_TK_ENUM: { uint32_t v; memcpy(&v, s, 4); w.u32(v); break; }
    // A wide character takes four bytes in memory but two on the wire, so values above 0xFFFF are
    // refused rather than cut.
    case DDS_TK_WCHAR: {
        uint32_t v;
        memcpy(&v, s, 4);
        if (v > 0xFFFF) {
            VESK_TYPES_FAIL("wchar 0x%X does not fit one UTF-16 unit", v);
            w.ok = false;
            return;
        }
        w.u16((uint16_t)v);
        break;
    }
    case DDS_TK_LONGLONG: case DDS_TK_ULONGLONG: case DDS_TK_DOUBLE: { uint64_t v; memcpy(&v, s, 8); w.u64(v); break; }
    case DDS_TK_LONGDOUBLE: {
        w.align(8);
        unsigned char b[16];
        memcpy(b, s, 16);
        // Reversing the byte order of a 16-byte value means swapping byte 0 with 15, 1 with 14 and
        // so on, done here on a local copy so that the sample stays untouched.
        if (w.swap)
            for (int i = 0; i < 8; i++) std::swap(b[i], b[15 - i]);
        w.raw(b, 16);
        break;
    }
    default: w.ok = false;
    }
}

// Writes the length including the terminator, then the characters and the terminator. A null
// pointer is written like an empty string: length 1 and a single zero byte.
void enc_string(Writer &w, const Prog *p, const void *s)
{
    const char *str = *static_cast<char *const *>(s);
    size_t n = str ? strlen(str) : 0;
    if (p->bound && n > p->bound) {
        VESK_TYPES_FAIL("string of %zu characters exceeds its bound %u", n, p->bound);
        w.ok = false;
        return;
    }
    // The length on the wire is n + 1 in 32 bits, so this size would wrap to 0.
    if (n >= 0xFFFFFFFFu) {
        w.ok = false;
        return;
    }
    w.u32((uint32_t)(n + 1));
    if (str) w.raw(str, n + 1);
    else w.u8(0);
}

// Converts four-byte characters to UTF-16. The first pass validates the characters and counts code
// units, because the byte length must be written before the data. There is no terminator on the
// wire.
void enc_wstring(Writer &w, const Prog *p, const void *s)
{
    const DDS_Wchar *str = *static_cast<DDS_Wchar *const *>(s);
    size_t n = DDS_Wstring_length(str);
    // The bound counts characters, not UTF-16 units, so a character that needs two units still
    // counts once.
    if (p->bound && n > p->bound) {
        VESK_TYPES_FAIL("wide string of %zu characters exceeds its bound %u", n, p->bound);
        w.ok = false;
        return;
    }
    size_t units = 0;
    for (size_t i = 0; i < n; i++) {
        // Values past the Unicode range and lone surrogates have no valid UTF-16 form of their
        // own.
        if (str[i] > 0x10FFFF || (str[i] >= 0xD800 && str[i] <= 0xDFFF)) {
            VESK_TYPES_FAIL("invalid character 0x%X in wide string", str[i]);
            w.ok = false;
            return;
        }
        units += str[i] > 0xFFFF ? 2 : 1;
    }
    w.u32((uint32_t)(units * 2));
    for (size_t i = 0; i < n; i++) {
        uint32_t c = str[i];
        if (c > 0xFFFF) {
            // Splits the character into a surrogate pair. For 0x1F600 the rest is 0xF600; its
            // upper bits give 0x3D and its lower ten bits 0x200, so the units are 0xD83D and
            // 0xDE00. dec_wstring reverses this.
            c -= 0x10000;
            w.u16((uint16_t)(0xD800 + (c >> 10)));
            w.u16((uint16_t)(0xDC00 + (c & 0x3FF)));
        } else {
            w.u16((uint16_t)c);
        }
    }
}

// Writes n elements laid out e->size bytes apart, without a count or DHEADER, which are the
// caller's job. It has a block copy for numbers, a direct path for C strings, and cdr_encode for
// the rest.
void enc_elems(Writer &w, const Prog *e, const char *b, uint32_t n)
{
    // Returning before the alignment step matters: an empty collection must not gain padding bytes
    // that dec_elems would not skip.
    if (n == 0) return;
    // Copying the block as it is needs both matching byte order and elements as wide in memory as
    // on the wire. One alignment at the start is enough, since the element size is a multiple of
    // its alignment.
    if (is_num_prim(e->kind) && !w.swap) {
        uint32_t sz = cdr_size(e->kind);
        w.align(cdr_align(e->kind));
        w.raw(b, (size_t)n * sz);
        return;
    }
    if (e->kind == DDS_TK_STRING && !e->cai) {
        for (uint32_t i = 0; i < n && w.ok; i++) enc_string(w, e, b + (size_t)i * e->size);
        return;
    }
    for (uint32_t i = 0; i < n && w.ok; i++) cdr_encode(w, e, b + (size_t)i * e->size);
}

// XCDR2 length code of a mutable member and whether the member's own data provides NEXTINT.
uint32_t length_code(const Prog *t)
{
    if (is_primitive_kind(t->kind) || t->kind == DDS_TK_ENUM) {
        switch (t->kind == DDS_TK_ENUM ? 4 : cdr_size(t->kind)) {
        case 1: return 0;
        case 2: return 1;
        case 4: return 2;
        case 8: return 3;
        default: return 4;
        }
    }
    switch (t->kind) {
    // A string already starts with its length in bytes, terminator included, so that word can
    // serve as the member length.
    case DDS_TK_STRING: return 5;
    case DDS_TK_SEQUENCE: {
        const Prog *e = t->elem;
        // With such elements the sequence starts with a DHEADER, which is a byte count and so fits
        // code 5.
        if (!is_primitive_elem(e)) return 5;
        uint32_t sz = e->kind == DDS_TK_ENUM ? 4 : cdr_size(e->kind);
        // The sequence starts with its element count, which needs a code whose unit equals the
        // element size. Two-byte and sixteen-byte elements have no such code and fall back to the
        // separate length word.
        return sz == 1 ? 5 : sz == 4 ? 6 : sz == 8 ? 7 : 4;
    }
    // An array of primitives has no leading length word to reuse, while one of other elements
    // begins with a DHEADER.
    case DDS_TK_ARRAY: return is_primitive_elem(t->elem) ? 4 : 5;
    default: return 4;
    }
}

// Must-understand flag of member m of p: key members, and every key part of a type that is used
// as a key somewhere in the top-level type (as Cyclone marks them: by type, wherever it appears).
inline bool key_part(const Writer &, const Prog *p, const MemberProg &m)
{
    // If the type serves as a key but marks no member itself, its whole content is the key and
    // each member gets the flag.
    return m.key || (p->key_type && (p->keyed ? m.key : true));
}

void enc_value(Writer &w, const Prog *, const MemberProg &m, const void *v) { cdr_encode(w, m.type, v); }

// Writes a member that must be there. In this plain layout there is no way to mark it absent, so a
// null pointer is an error.
void enc_member_value(Writer &w, const Prog *p, const MemberProg &m, const void *s)
{
    const void *v = member_value(m, s);
    if (!v) {
        VESK_TYPES_FAIL("external member %s is null", m.name);
        w.ok = false;
        return;
    }
    enc_value(w, p, m, v);
}

// XCDR1 parameter: header, value, length back-patched (extended form when needed).
void enc_param(Writer &w, uint32_t id, bool must_understand, const Prog *t, const void *v)
{
    w.align(4);
    size_t at = w.pos;
    // High ids go into the 32-bit id field of the extended header, as the short header has just 14
    // bits and shares them with the reserved ids.
    bool ext = id >= 0x3F00;
    if (ext) {
        w.u16(kPidExtended | (must_understand ? PID_MUST_UNDERSTAND : 0));
        w.u16(8);
        w.u32(id);
        w.u32(0);
    } else {
        w.u16((uint16_t)id | (must_understand ? PID_MUST_UNDERSTAND : 0));
        w.u16(0);
    }
    size_t start = w.pos;
    if (v) cdr_encode(w, t, v);
    size_t len = w.pos - start;
    // After a failed write the positions may not match the buffer, so nothing is patched.
    if (!w.ok) return;
    if (ext) {
        // The extended header is two 16-bit fields, the id and the length, so the length sits 8
        // bytes after its start.
        w.patch32(at + 8, (uint32_t)len);
    } else if (len <= 0xFFFF) {
        // The short header's length field has 16 bits. A value of 65535 bytes still fits; one of
        // 65536 takes the branch below.
        w.patch16(at + 2, (uint16_t)len);
    } else {
        // switch to the extended header: moving the value by 8 keeps its alignment
        if (!w.reserve(8)) return;
        // In counting mode there are no bytes to move; just the position has to advance.
        if (!w.counting) {
            memmove(w.buf + start + 8, w.buf + start, len);
        }
        // Goes back to write the 12-byte header over the old 4-byte one and the gap opened by the
        // move, then steps over the value, which is already in place.
        w.pos = at;
        w.u16(kPidExtended | (must_understand ? PID_MUST_UNDERSTAND : 0));
        w.u16(8);
        w.u32(id);
        w.u32((uint32_t)len);
        w.pos += len;
    }
}

// Writes the members in declaration order without ids, so reader and writer depend on that order.
// An optional member is preceded by a presence byte in XCDR2 and wrapped in a parameter in XCDR1.
void enc_members_seq(Writer &w, const Prog *p, const void *s)
{
    for (const MemberProg &m : p->members) {
        if (!w.ok) return;
        if (m.optional) {
            const void *v = member_value(m, s);
            if (w.x2) {
                w.u8(v ? 1 : 0);
                if (v) enc_value(w, p, m, v);
            } else {
                enc_param(w, (uint32_t)m.id, false, m.type, v);
            }
            continue;
        }
        enc_member_value(w, p, m, s);
    }
}

// Picks the layout by extensibility. Final structs are bare members, and in XCDR1 extensible ones
// are too. XCDR1 mutable structs are a parameter list closed by a sentinel. The other XCDR2
// structs begin with a DHEADER holding their byte length.
void enc_struct(Writer &w, const Prog *p, const void *s)
{
    if (p->ext == DDS_FINAL_EXTENSIBILITY) {
        enc_members_seq(w, p, s);
        return;
    }
    if (!w.x2) {
        if (p->ext == DDS_EXTENSIBLE_EXTENSIBILITY) {
            enc_members_seq(w, p, s);
            return;
        }
        for (const MemberProg &m : p->members) {
            const void *v = member_value(m, s);
            // In a mutable struct an absent member is simply left out, header included, because
            // readers find members by id and not by place.
            if (!v) continue;
            enc_param(w, (uint32_t)m.id, key_part(w, p, m), m.type, v);
            if (!w.ok) return;
        }
        // The sentinel is a parameter header itself, so it needs the same 4-byte alignment as the
        // others. It ends the list for dec_struct, which has no total length to go by.
        w.align(4);
        w.u16(kPidSentinel);
        w.u16(0);
        return;
    }
    w.u32(0);
    // The position is taken after the write because w.u32 may first insert padding; stepping back
    // 4 bytes finds the word itself. The other length placeholders here use the same order.
    size_t at = w.pos - 4;
    if (p->ext == DDS_EXTENSIBLE_EXTENSIBILITY) {
        enc_members_seq(w, p, s);
    } else {
        for (const MemberProg &m : p->members) {
            const void *v = member_value(m, s);
            if (!v) continue;
            uint32_t lc = length_code(m.type);
            // For a key member of type long with id 3 the length code is 2, and the header is
            // 0x80000000 | 0x20000000 | 3 = 0xA0000003.
            w.u32((key_part(w, p, m) ? EM_MUST_UNDERSTAND : 0) | lc << 28 | ((uint32_t)m.id & 0x0FFFFFFFu));
            // Code 4 is the one case where a length word has to be added and patched. With the
            // others the reader gets the length from the code or from the value's first word.
            if (lc == 4) {
                w.u32(0);
                size_t nat = w.pos - 4, start = w.pos;
                enc_value(w, p, m, v);
                w.patch32(nat, (uint32_t)(w.pos - start));
            } else {
                enc_value(w, p, m, v);
            }
            if (!w.ok) return;
        }
    }
    // The DHEADER counts the bytes after itself, so its own 4 bytes are subtracted.
    w.patch32(at, (uint32_t)(w.pos - at - 4));
}

// Writes the discriminator and then the branch it selects. A discriminator that matches no branch
// is valid and is written alone. The discriminator lies at the start of the union in memory, which
// is why s is passed for it.
void enc_union(Writer &w, const Prog *p, const void *s)
{
    int64_t d = read_disc(p, s);
    int b = union_branch_for(p, d);
    const void *v = nullptr;
    if (b >= 0) {
        v = static_cast<const char *>(s) + union_branch_offset(p, b);
        if (p->members[b].external) v = *static_cast<void *const *>(v);
    }
    bool dh = w.x2 && p->ext != DDS_FINAL_EXTENSIBILITY;
    size_t at = 0;
    if (dh) {
        w.u32(0);
        at = w.pos - 4;
    }
    if (p->ext == DDS_MUTABLE_EXTENSIBILITY) {
        if (w.x2) {
            // In a mutable union the discriminator travels as member 0 with the must-understand
            // flag. No length word follows, so its type must have a length code below 4, as
            // integers, booleans, characters and enums do.
            w.u32(EM_MUST_UNDERSTAND | length_code(p->elem) << 28 | 0u);
            cdr_encode(w, p->elem, s);
            if (b >= 0) {
                uint32_t lc = length_code(p->members[b].type);
                w.u32(lc << 28 | ((uint32_t)p->members[b].id & 0x0FFFFFFFu));
                if (lc == 4) {
                    w.u32(0);
                    size_t nat = w.pos - 4, start = w.pos;
                    cdr_encode(w, p->members[b].type, v);
                    w.patch32(nat, (uint32_t)(w.pos - start));
                } else {
                    cdr_encode(w, p->members[b].type, v);
                }
            }
        } else {
            // The XCDR1 form of the same idea: parameter 0 is the discriminator, the branch
            // follows under its own id, and a sentinel closes the list.
            enc_param(w, 0, true, p->elem, s);
            if (b >= 0) enc_param(w, (uint32_t)p->members[b].id, false, p->members[b].type, v);
            w.align(4);
            w.u16(kPidSentinel);
            w.u16(0);
        }
    } else {
        cdr_encode(w, p->elem, s);
        if (b >= 0) cdr_encode(w, p->members[b].type, v);
    }
    if (dh) w.patch32(at, (uint32_t)(w.pos - at - 4));
}

// Characters of UTF-16 code units (a surrogate pair is one): wide-string bounds count characters,
// as for the C form.
uint32_t utf16_chars(const unsigned char *b, uint32_t units, bool swap)
{
    uint32_t chars = 0;
    for (uint32_t i = 0; i < units; i++, chars++) {
        uint16_t u;
        memcpy(&u, b + 2 * (size_t)i, 2);
        if (swap) u = __builtin_bswap16(u);
        // A high surrogate joins with the next unit only if that one is a low surrogate. An
        // unpaired one counts as a character by itself, so D83D DE00 0041 counts as two.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            uint16_t lo;
            memcpy(&lo, b + 2 * (size_t)(i + 1), 2);
            if (swap) lo = __builtin_bswap16(lo);
            if (lo >= 0xDC00 && lo <= 0xDFFF) i++;
        }
    }
    return chars;
}

// Class binding: strings and sequences held as container objects (std::string, std::u16string,
// std::vector<E>) through their container access. Same bytes as the C forms.
void enc_class_container(Writer &w, const Prog *p, const void *s)
{
    uint32_t n = class_seq_length(p, s);
    const char *b = n ? class_seq_buffer(p, const_cast<void *>(s)) : nullptr;
    // A length of 0xFFFFFFFF is taken as a failed query. It also must not reach n + 1 below, which
    // would wrap to 0.
    if (n == 0xFFFFFFFFu || (n && !b)) {
        w.ok = false;
        return;
    }
    // No swap here, since the container holds its units in host order. Only wide strings need the
    // scan; for the others the length is already what the bound counts.
    uint32_t count = p->kind == DDS_TK_WSTRING ? utf16_chars(reinterpret_cast<const unsigned char *>(b), n, false) : n;
    if (p->bound && count > p->bound) {
        VESK_TYPES_FAIL("%s of %u elements exceeds its bound %u", p->kind == DDS_TK_SEQUENCE ? "sequence" : "string", count,
                        p->bound);
        w.ok = false;
        return;
    }
    switch (p->kind) {
    case DDS_TK_STRING:
        // the C form ends at the first NUL: a string holding one cannot be written faithfully
        if (n && memchr(b, 0, n)) {
            VESK_TYPES_FAIL("string holds a NUL character");
            w.ok = false;
            return;
        }
        w.u32(n + 1);
        if (n) w.raw(b, n);
        w.u8(0);
        return;
    case DDS_TK_WSTRING:
        // UTF-16 code units as they are
        if (n > 0x7FFFFFFFu) {
            w.ok = false;
            return;
        }
        // Writes the length in bytes; the check above keeps n * 2 within 32 bits.
        w.u32(n * 2);
        if (!w.swap) {
            if (n) w.raw(b, (size_t)n * 2);
            return;
        }
        for (uint32_t i = 0; i < n; i++) {
            uint16_t u;
            memcpy(&u, b + 2 * (size_t)i, 2);
            w.u16(u);
        }
        return;
    default:
        // Same layout as the sequence case in cdr_encode: a DHEADER comes before the count unless
        // the elements are primitives or enums.
        if (w.x2 && !is_primitive_elem(p->elem)) {
            w.u32(0);
            size_t at = w.pos - 4;
            w.u32(n);
            enc_elems(w, p->elem, b, n);
            w.patch32(at, (uint32_t)(w.pos - at - 4));
        } else {
            w.u32(n);
            enc_elems(w, p->elem, b, n);
        }
        return;
    }
}

} // namespace

// Entry point for a value of some kind, also used for nested ones. Class containers are tested
// first because they share kinds with the C strings and sequences but have a different memory
// layout. The result is the Writer's running state, so an earlier failure shows here too.
bool cdr_encode(Writer &w, const Prog *p, const void *s)
{
    if (p->cai) {
        enc_class_container(w, p, s);
        return w.ok;
    }
    switch (p->kind) {
    case DDS_TK_STRING: enc_string(w, p, s); break;
    case DDS_TK_WSTRING: enc_wstring(w, p, s); break;
    case DDS_TK_SEQUENCE: {
        const DDS_SeqHeader *h = static_cast<const DDS_SeqHeader *>(s);
        if (p->bound && h->_length > p->bound) {
            VESK_TYPES_FAIL("sequence of %u elements exceeds its bound %u", h->_length, p->bound);
            w.ok = false;
            return false;
        }
        if (w.x2 && !is_primitive_elem(p->elem)) {
            w.u32(0);
            size_t at = w.pos - 4;
            w.u32(h->_length);
            enc_elems(w, p->elem, seq_buf(h), h->_length);
            w.patch32(at, (uint32_t)(w.pos - at - 4));
        } else {
            w.u32(h->_length);
            enc_elems(w, p->elem, seq_buf(h), h->_length);
        }
        break;
    }
    // The element count of an array is part of the type and is not written, so only the optional
    // DHEADER comes before the elements.
    case DDS_TK_ARRAY:
        if (w.x2 && !is_primitive_elem(p->elem)) {
            w.u32(0);
            size_t at = w.pos - 4;
            enc_elems(w, p->elem, static_cast<const char *>(s), p->count);
            w.patch32(at, (uint32_t)(w.pos - at - 4));
        } else {
            enc_elems(w, p->elem, static_cast<const char *>(s), p->count);
        }
        break;
    case DDS_TK_STRUCT: case DDS_TK_VALUE: enc_struct(w, p, s); break;
    case DDS_TK_UNION: enc_union(w, p, s); break;
    default: enc_prim(w, p->kind, s); break;
    }
    return w.ok;
}

// Key members flattened: a structure contributes its key members, or all members when it has none.
bool cdr_encode_key(Writer &w, const Prog *p, const void *s)
{
    // Anything but a struct is encoded whole, in the usual way. Struct members recurse into this
    // function, so nested structs add neither DHEADER nor member headers.
    if (p->kind != DDS_TK_STRUCT && p->kind != DDS_TK_VALUE) return cdr_encode(w, p, s);
    for (const MemberProg &m : p->members) {
        if (p->keyed && !m.key) continue;
        const void *v = member_value(m, s);
        // An absent key member is an error, because the flattened layout has no way to show that
        // it is missing.
        if (!v) {
            VESK_TYPES_FAIL("key member %s is absent", m.name);
            w.ok = false;
            return false;
        }
        if (!cdr_encode_key(w, m.type, v)) return false;
    }
    return w.ok;
}

// ------------------------------------------------------------------------------ decode

bool Reader::fail(uint32_t st, const char *what)
{
    if (status == 0) {
        status = st;
        VESK_TYPES_FAIL("cannot decode CDR at byte %zu: %s", pos, what);
    }
    return false;
}

namespace {

bool dec_prim(Reader &r, const Prog *p, void *s)
{
    switch (p->kind) {
    case DDS_TK_BOOLEAN: {
        uint8_t v;
        if (!r.u8(v)) return false;
        if (v > 1) return r.fail(2, "boolean other than 0 or 1");
        *static_cast<uint8_t *>(s) = v;
        return true;
    }
    case DDS_TK_CHAR: case DDS_TK_OCTET: case DDS_TK_INT8: case DDS_TK_UINT8: return r.u8(*static_cast<uint8_t *>(s));
    case DDS_TK_SHORT: case DDS_TK_USHORT: {
        uint16_t v;
        if (!r.u16(v)) return false;
        memcpy(s, &v, 2);
        return true;
    }
    case DDS_TK_ENUM: {
        uint32_t v;
        if (!r.u32(v)) return false;
        // Accepts an enum value only if the type code lists it as an ordinal, so a number the type
        // does not define never reaches the sample.
        for (DDS_Long i = 0; i < p->tc->member_count; i++)
            if (p->tc->members[i].ordinal == (int32_t)v) {
                memcpy(s, &v, 4);
                return true;
            }
        return r.fail(2, "unknown enumerator");
    }
    case DDS_TK_LONG: case DDS_TK_ULONG: case DDS_TK_FLOAT: {
        uint32_t v;
        if (!r.u32(v)) return false;
        memcpy(s, &v, 4);
        return true;
    }
    case DDS_TK_WCHAR: {
        uint16_t v;
        if (!r.u16(v)) return false;
        // Widens the two-byte unit to the four bytes a wide character takes in memory.
        uint32_t c = v;
        memcpy(s, &c, 4);
        return true;
    }
    case DDS_TK_LONGLONG: case DDS_TK_ULONGLONG: case DDS_TK_DOUBLE: {
        uint64_t v;
        if (!r.u64(v)) return false;
        memcpy(s, &v, 8);
        return true;
    }
    case DDS_TK_LONGDOUBLE: {
        if (!r.align(8) || !r.need(16)) return false;
        unsigned char *b = static_cast<unsigned char *>(s);
        memcpy(b, r.buf + r.pos, 16);
        if (r.swap)
            for (int i = 0; i < 8; i++) std::swap(b[i], b[15 - i]);
        r.pos += 16;
        return true;
    }
    default: return r.fail(3, "unsupported kind");
    }
}

// The length is checked against the remaining input before memory is requested, so a false length
// cannot cause a large allocation. The wire length includes the terminator, hence len - 1 in the
// bound check.
bool dec_string(Reader &r, const Prog *p, void *s)
{
    uint32_t len;
    if (!r.u32(len)) return false;
    if (!r.need(len)) return false;
    if (len == 0) return r.fail(2, "string without terminator");
    const unsigned char *src = r.buf + r.pos;
    if (src[len - 1] != 0) return r.fail(2, "string without terminator");
    if (p->bound && len - 1 > p->bound) return r.fail(2, "string longer than its bound");
    char **dst = static_cast<char **>(s);
    // reuse the string's own buffer when it is big enough (samples are decoded again and again)
    char *n = *dst;
    // malloc_usable_size and realloc require the old pointer to be null or come from the malloc
    // family. If realloc fails, the old buffer is still valid and *dst still points to it.
    if (!n || malloc_usable_size(n) < len) {
        n = static_cast<char *>(realloc(*dst, len));
        if (!n) return r.fail(3, "out of memory");
        *dst = n;
    }
    memcpy(n, src, len);
    r.pos += len;
    return true;
}

bool dec_wstring(Reader &r, const Prog *p, void *s)
{
    uint32_t bytes;
    if (!r.u32(bytes)) return false;
    if (bytes % 2) return r.fail(2, "odd wide-string length");
    if (!r.need(bytes)) return false;
    uint32_t units = bytes / 2;
    // One slot per code unit is an upper limit, as a surrogate pair merges two units into one
    // character.
    DDS_Wchar *n = DDS_Wstring_alloc(units);
    if (!n) return r.fail(3, "out of memory");
    uint32_t chars = 0;
    for (uint32_t i = 0; i < units; i++) {
        uint16_t u;
        memcpy(&u, r.buf + r.pos + 2 * i, 2);
        if (r.swap) u = __builtin_bswap16(u);
        uint32_t c = u;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            uint16_t lo;
            memcpy(&lo, r.buf + r.pos + 2 * (i + 1), 2);
            if (r.swap) lo = __builtin_bswap16(lo);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // The pair 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra
                // i++ skips the low half.
                c = 0x10000 + ((uint32_t)(u - 0xD800) << 10) + (lo - 0xDC00);
                i++;
            }
        }
        n[chars++] = c;
    }
    n[chars] = 0;
    // The bound can be tested only now, when pairs have been merged and the number of characters
    // is known.
    if (p->bound && chars > p->bound) {
        DDS_Wstring_free(n);
        return r.fail(2, "wide string longer than its bound");
    }
    DDS_Wchar **dst = static_cast<DDS_Wchar **>(s);
    // The old string is released only after the new one is complete, so a failed decode leaves the
    // member as it was.
    DDS_Wstring_free(*dst);
    *dst = n;
    r.pos += bytes;
    return true;
}

// Counterpart of enc_elems and bound to the same rules: no alignment for zero elements, and a
// block copy only in host byte order. The destination must already have room for n elements.
bool dec_elems(Reader &r, const Prog *e, char *b, uint32_t n)
{
    if (n == 0) return true;
    if (is_num_prim(e->kind) && !r.swap) {
        uint32_t sz = cdr_size(e->kind);
        if (!r.align(cdr_align(e->kind)) || !r.need((size_t)n * sz)) return false;
        memcpy(b, r.buf + r.pos, (size_t)n * sz);
        r.pos += (size_t)n * sz;
        return true;
    }
    if (e->kind == DDS_TK_STRING && !e->cai) {
        for (uint32_t i = 0; i < n; i++)
            if (!dec_string(r, e, b + (size_t)i * e->size)) return false;
        return true;
    }
    for (uint32_t i = 0; i < n; i++)
        if (!cdr_decode(r, e, b + (size_t)i * e->size)) return false;
    return true;
}

// Reads a DHEADER and narrows the limit to it; returns the saved limit via `saved`.
bool open_dheader(Reader &r, size_t &saved)
{
    uint32_t len;
    if (!r.u32(len)) return false;
    // Checking the length before r.end is lowered keeps a nested limit within the outer one.
    if (!r.need(len)) return false;
    saved = r.end;
    r.end = r.pos + len;
    return true;
}

void close_dheader(Reader &r, size_t saved)
{
    // Jumps to the end of the region even if bytes are left, which skips members that a newer
    // writer has appended.
    r.pos = r.end;
    r.end = saved;
}

// Present optional / external member storage: allocates it when absent.
void *member_storage(Reader &r, const MemberProg &m, void *s)
{
    void *v = member_value_for_write(m, s);
    if (!v) r.fail(3, "out of memory");
    return v;
}

void release_optional(const MemberProg &m, void *s) { member_release(m, s); }

// Reads a short or extended header. When sentinel is set, id and len are left unassigned, so
// callers have to test it first.
bool dec_param_header(Reader &r, uint32_t &id, bool &mu, size_t &len, bool &sentinel)
{
    uint16_t pid, slen;
    if (!r.align(4) || !r.u16(pid) || !r.u16(slen)) return false;
    sentinel = (pid & 0x3FFF) == kPidSentinel;
    mu = (pid & PID_MUST_UNDERSTAND) != 0;
    if (sentinel) return true;
    if ((pid & 0x3FFF) == kPidExtended) {
        uint32_t eid, elen;
        // The extended form must declare exactly the 8 bytes of its id and length fields.
        if (slen != 8 || !r.u32(eid) || !r.u32(elen)) return r.fail(2, "bad extended parameter header");
        id = eid & 0x0FFFFFFFu;
        len = elen;
    } else {
        id = pid & 0x3FFF;
        len = slen;
    }
    // Callers rely on this check: they skip len bytes or hand it to dec_bounded without testing
    // again.
    if (r.end - r.pos < len) return r.fail(1, "parameter longer than the input");
    return true;
}

// Decodes one value limited to [pos, pos+len), then moves past it.
bool dec_bounded(Reader &r, const Prog *t, void *v, size_t len)
{
    size_t saved = r.end;
    size_t mend = r.pos + len;
    r.end = mend;
    bool ok = cdr_decode(r, t, v);
    r.end = saved;
    if (!ok) return false;
    r.pos = mend;
    return true;
}

// stop_at_end is set only for XCDR2 extensible structs, where a DHEADER marks the end and a
// shorter sample is legal. In the other layouts running out of bytes is an error.
bool dec_members_seq(Reader &r, const Prog *p, void *s, bool stop_at_end)
{
    for (const MemberProg &m : p->members) {
        if (stop_at_end && r.pos >= r.end) {
            // members missing from an older writer's sample: optional ones become absent
            if (m.optional) release_optional(m, s);
            continue;
        }
        if (m.optional) {
            if (r.x2) {
                uint8_t present;
                if (!r.u8(present)) return false;
                if (present > 1) return r.fail(2, "bad presence flag");
                if (!present) {
                    release_optional(m, s);
                    continue;
                }
                void *v = member_storage(r, m, s);
                if (!v || !cdr_decode(r, m.type, v)) return false;
            } else {
                uint32_t id;
                bool mu, sentinel;
                size_t len;
                if (!dec_param_header(r, id, mu, len, sentinel)) return false;
                // The parameters stand in declaration order here, so the id must be that of the
                // member now expected.
                if (sentinel || id != (uint32_t)m.id) return r.fail(2, "unexpected parameter id for an optional member");
                // In this layout length 0 is how the writer marks an absent optional member.
                if (len == 0) {
                    release_optional(m, s);
                    continue;
                }
                void *v = member_storage(r, m, s);
                if (!v || !dec_bounded(r, m.type, v, len)) return false;
            }
            continue;
        }
        void *v = member_storage(r, m, s);
        if (!v || !cdr_decode(r, m.type, v)) return false;
    }
    return true;
}

const MemberProg *find_member(const Prog *p, uint32_t id)
{
    for (const MemberProg &m : p->members)
        if ((uint32_t)m.id == id) return &m;
    return nullptr;
}

// Reads a member header and works out the length of the value that follows, starting at r.pos on
// return. The length is checked against the current region in each case.
bool dec_emheader(Reader &r, uint32_t &id, bool &mu, size_t &len)
{
    uint32_t em;
    if (!r.u32(em)) return false;
    mu = (em & EM_MUST_UNDERSTAND) != 0;
    id = em & 0x0FFFFFFFu;
    uint32_t lc = (em >> 28) & 7;
    if (lc < 4) {
        len = (size_t)1 << lc;
    } else {
        uint32_t n;
        if (!r.need(4)) return false;
        // The word is peeked at first. With code 4 it is a separate length and gets consumed; with
        // codes 5 to 7 it belongs to the value and must stay for the value's own decoder.
        memcpy(&n, r.buf + r.pos, 4);
        if (r.swap) n = __builtin_bswap32(n);
        if (lc == 4) {
            r.pos += 4;
            len = n;
        } else {
            uint64_t mult = lc == 5 ? 1 : lc == 6 ? 4 : 8;
            // The length covers the word itself plus its units. Code 6 with a count of 3 gives 4 +
            // 3 * 4 = 16 bytes. Using 64 bits keeps a large count from wrapping past the check.
            uint64_t l = 4 + (uint64_t)n * mult;
            if (l > r.end - r.pos) return r.fail(1, "member longer than the input");
            len = (size_t)l;
        }
    }
    if (len > r.end - r.pos) return r.fail(1, "member longer than the input");
    return true;
}

bool dec_struct(Reader &r, const Prog *p, void *s)
{
    if (p->ext == DDS_FINAL_EXTENSIBILITY) return dec_members_seq(r, p, s, false);
    if (!r.x2) {
        if (p->ext == DDS_EXTENSIBLE_EXTENSIBILITY) return dec_members_seq(r, p, s, false);
        // Only members that are present appear in the list, so the optional ones are cleared
        // first. Otherwise a reused sample would keep values from an earlier decode.
        for (const MemberProg &m : p->members)
            if (m.optional) release_optional(m, s);
        for (;;) {
            uint32_t id;
            bool mu, sentinel;
            size_t len;
            if (!dec_param_header(r, id, mu, len, sentinel)) return false;
            if (sentinel) return true;
            const MemberProg *m = find_member(p, id);
            if (!m) {
                // An unknown member can be skipped by its length, unless the writer flagged it as
                // one the reader must understand.
                if (mu) return r.fail(2, "unknown must-understand member");
                r.pos += len;
                continue;
            }
            void *v = member_storage(r, *m, s);
            if (!v || !dec_bounded(r, m->type, v, len)) return false;
        }
    }
    size_t saved;
    if (!open_dheader(r, saved)) return false;
    bool ok = true;
    if (p->ext == DDS_EXTENSIBLE_EXTENSIBILITY) {
        ok = dec_members_seq(r, p, s, true);
    } else {
        for (const MemberProg &m : p->members)
            if (m.optional) release_optional(m, s);
        // XCDR2 has no sentinel: the members end where the DHEADER says.
        while (ok && r.pos < r.end) {
            uint32_t id;
            bool mu;
            size_t len;
            if (!dec_emheader(r, id, mu, len)) {
                ok = false;
                break;
            }
            const MemberProg *m = find_member(p, id);
            if (!m) {
                if (mu) {
                    ok = r.fail(2, "unknown must-understand member");
                    break;
                }
                r.pos += len;
                continue;
            }
            void *v = member_storage(r, *m, s);
            ok = v && dec_bounded(r, m->type, v, len);
        }
    }
    if (!ok) {
        r.end = saved;
        return false;
    }
    close_dheader(r, saved);
    return true;
}

// Prepares the union for discriminator d and decodes the branch. len counts only when bounded is
// set, that is, when the branch came with a member header; a plain union passes 0.
bool dec_branch(Reader &r, const Prog *p, void *s, int64_t d, size_t len, bool bounded)
{
    // Selecting comes first because the branch storage, including the target of an external
    // branch, is read right after it.
    if (!union_select(p, s, d)) return r.fail(3, "out of memory");
    int b = union_branch_for(p, d);
    if (b < 0) return bounded ? (r.pos += len, true) : true;
    void *v = static_cast<char *>(s) + union_branch_offset(p, b);
    if (p->members[b].external) v = *static_cast<void **>(v);
    if (!v) return r.fail(3, "out of memory");
    return bounded ? dec_bounded(r, p->members[b].type, v, len) : cdr_decode(r, p->members[b].type, v);
}

bool dec_union(Reader &r, const Prog *p, void *s)
{
    // The discriminator is decoded into this scratch buffer, as the union's memory may not be
    // touched before the new branch is known.
    alignas(8) unsigned char dbuf[8] = {0};
    bool dh = r.x2 && p->ext != DDS_FINAL_EXTENSIBILITY;
    size_t saved = 0;
    if (dh && !open_dheader(r, saved)) return false;
    bool ok;
    if (p->ext == DDS_MUTABLE_EXTENSIBILITY) {
        uint32_t id;
        bool mu, sentinel = false;
        size_t len;
        ok = r.x2 ? dec_emheader(r, id, mu, len) : dec_param_header(r, id, mu, len, sentinel);
        ok = ok && !sentinel && id == 0 && dec_bounded(r, p->elem, dbuf, len);
        if (ok) {
            int64_t d = load_int(p->elem->kind, dbuf);
            // Done before looking for a branch, so that a union carrying just its discriminator is
            // set up as well.
            if (!union_select(p, s, d)) return r.fail(3, "out of memory");
            // In XCDR2 the DHEADER tells whether a branch follows. In XCDR1 another header has to
            // come, either the branch or the sentinel.
            bool more = r.x2 ? r.pos < r.end : true;
            if (more) {
                ok = r.x2 ? dec_emheader(r, id, mu, len) : dec_param_header(r, id, mu, len, sentinel);
                if (ok && !sentinel) {
                    int b = union_branch_for(p, d);
                    if (b < 0 || (uint32_t)p->members[b].id != id) ok = r.fail(2, "union branch does not match its discriminator");
                    else ok = dec_branch(r, p, s, d, len, true);
                    // After the branch the closing sentinel must follow; a further parameter is an
                    // error.
                    if (ok && !r.x2) ok = dec_param_header(r, id, mu, len, sentinel) && sentinel;
                }
            }
        } else if (r.status == 0) {
            r.fail(2, "bad union discriminator");
        }
    } else {
        ok = cdr_decode(r, p->elem, dbuf) && dec_branch(r, p, s, load_int(p->elem->kind, dbuf), 0, false);
    }
    if (dh) {
        if (!ok) {
            r.end = saved;
            return false;
        }
        close_dheader(r, saved);
    }
    return ok;
}

// Checks the count before it sizes the sequence: first the type's bound, then the bytes left, then
// the memory needed, then the sequence's own maximum. A count from the wire must pass them all
// before memory is taken.
bool dec_sequence(Reader &r, const Prog *p, void *s)
{
    DDS_SeqHeader *h = static_cast<DDS_SeqHeader *>(s);
    bool dh = r.x2 && !is_primitive_elem(p->elem);
    size_t saved = 0;
    if (dh && !open_dheader(r, saved)) return false;
    uint32_t n;
    bool ok = r.u32(n);
    if (ok && p->bound && n > p->bound) ok = r.fail(2, "sequence longer than its bound");
    if (ok) {
        // A minimum of 0 counts as 1, so n cannot exceed the bytes left. With a minimum of 8 and
        // 100 bytes left, 12 elements pass and 13 are refused.
        uint64_t min = p->elem->min_elem_cdr ? p->elem->min_elem_cdr : 1;
        if ((uint64_t)n * min > r.end - r.pos) ok = r.fail(1, "sequence longer than the input");
        // memory taken by the elements stays proportional to the input: a few bytes of input may
        // not stand for a large element (a union with a big branch, say) many times over
        uint64_t mem = (uint64_t)n * p->elem->size;
        // Requests up to 64 MiB pass. Beyond that, each input byte may stand for at most 256 bytes
        // of memory: a million elements of 1000 bytes need at least 3906250 bytes of input left.
        if (ok && mem > (64u << 20) && mem > (uint64_t)(r.end - r.pos) * 256) ok = r.fail(1, "sequence too large for the input");
    }
    if (ok && n > h->_absolute_maximum) ok = r.fail(2, "sequence longer than its maximum");
    if (ok && !seq_resize(p, h, n)) ok = r.fail(3, "cannot size the sequence");
    if (ok) ok = dec_elems(r, p->elem, seq_buf(h), n);
    if (!ok) {
        if (dh) r.end = saved;
        return false;
    }
    if (dh) close_dheader(r, saved);
    return true;
}

bool dec_array(Reader &r, const Prog *p, void *s)
{
    bool dh = r.x2 && !is_primitive_elem(p->elem);
    size_t saved = 0;
    if (dh && !open_dheader(r, saved)) return false;
    // The count comes from the type, and the destination already has that many slots, so nothing
    // has to be sized.
    bool ok = dec_elems(r, p->elem, static_cast<char *>(s), p->count);
    if (!ok) {
        if (dh) r.end = saved;
        return false;
    }
    if (dh) close_dheader(r, saved);
    return true;
}

// Class binding: reads a string or sequence into its container object. Every length is checked
// against the type's bound and the bytes left before the container is resized.
bool dec_class_container(Reader &r, const Prog *p, void *s)
{
    const DDS_TypeCodeContainerAccessInfo *a = p->cai;
    if (p->kind == DDS_TK_STRING) {
        uint32_t len;
        if (!r.u32(len)) return false;
        if (!r.need(len)) return false;
        if (len == 0) return r.fail(2, "string without terminator");
        const unsigned char *src = r.buf + r.pos;
        if (src[len - 1] != 0) return r.fail(2, "string without terminator");
        if (p->bound && len - 1 > p->bound) return r.fail(2, "string longer than its bound");
        // as the C form: the string ends at its first NUL
        size_t n = strnlen(reinterpret_cast<const char *>(src), len - 1);
        // Where the container offers assign, contents and length are set in one call. Otherwise it
        // is resized first and its buffer fetched afterwards, since resizing may move it.
        if (a->assign) {
            if (!a->assign(s, src, (DDS_UnsignedLong)n)) return r.fail(3, "cannot size the string");
        } else {
            if (!a->set_length(s, (DDS_UnsignedLong)n)) return r.fail(3, "cannot size the string");
            if (n) memcpy(class_seq_buffer(p, s), src, n);
        }
        r.pos += len;
        return true;
    }
    if (p->kind == DDS_TK_WSTRING) {
        uint32_t bytes;
        if (!r.u32(bytes)) return false;
        if (bytes % 2) return r.fail(2, "odd wide-string length");
        if (!r.need(bytes)) return false;
        uint32_t units = bytes / 2;
        // There are never more characters than units, so the scan for surrogate pairs is needed
        // only when the units alone exceed the bound.
        if (p->bound && units > p->bound && utf16_chars(r.buf + r.pos, units, r.swap) > p->bound)
            return r.fail(2, "wide string longer than its bound");
        if (!a->set_length(s, units)) return r.fail(3, "cannot size the wide string");
        char *d = units ? class_seq_buffer(p, s) : nullptr;
        for (uint32_t i = 0; i < units; i++) {
            uint16_t u;
            memcpy(&u, r.buf + r.pos + 2 * (size_t)i, 2);
            // The container keeps UTF-16 units in host order and does not merge pairs, unlike
            // dec_wstring.
            if (r.swap) u = __builtin_bswap16(u);
            memcpy(d + 2 * (size_t)i, &u, 2);
        }
        r.pos += bytes;
        return true;
    }
    bool dh = r.x2 && !is_primitive_elem(p->elem);
    size_t saved = 0;
    if (dh && !open_dheader(r, saved)) return false;
    uint32_t n;
    // The same count checks as in dec_sequence; a change to one belongs in the other as well.
    bool ok = r.u32(n);
    if (ok && p->bound && n > p->bound) ok = r.fail(2, "sequence longer than its bound");
    if (ok) {
        uint64_t min = p->elem->min_elem_cdr ? p->elem->min_elem_cdr : 1;
        if ((uint64_t)n * min > r.end - r.pos) ok = r.fail(1, "sequence longer than the input");
        uint64_t mem = (uint64_t)n * p->elem->size;
        if (ok && mem > (64u << 20) && mem > (uint64_t)(r.end - r.pos) * 256) ok = r.fail(1, "sequence too large for the input");
    }
    if (ok && a->assign && a->element_size == 1 && is_num_prim(p->elem->kind)) {
        // one-byte elements straight from the input
        if (!r.need(n)) ok = false;
        else if (!a->assign(s, r.buf + r.pos, n)) ok = r.fail(3, "cannot size the sequence");
        else r.pos += n;
    } else {
        if (ok && !a->set_length(s, n)) ok = r.fail(3, "cannot size the sequence");
        if (ok && n) ok = dec_elems(r, p->elem, class_seq_buffer(p, s), n);
    }
    if (!ok) {
        if (dh) r.end = saved;
        return false;
    }
    if (dh) close_dheader(r, saved);
    return true;
}

} // namespace

bool cdr_decode(Reader &r, const Prog *p, void *s)
{
    // Input can drive recursive types to any depth, so nesting stops after 64 levels to protect
    // the stack. Each return path below has to undo this increment, or siblings would use up the
    // limit.
    if (++r.depth > (int)kMaxDepth) {
        --r.depth;
        return r.fail(2, "nesting too deep");
    }
    bool ok;
    if (p->cai) {
        ok = dec_class_container(r, p, s);
        --r.depth;
        return ok;
    }
    switch (p->kind) {
    case DDS_TK_STRING: ok = dec_string(r, p, s); break;
    case DDS_TK_WSTRING: ok = dec_wstring(r, p, s); break;
    case DDS_TK_SEQUENCE: ok = dec_sequence(r, p, s); break;
    case DDS_TK_ARRAY: ok = dec_array(r, p, s); break;
    case DDS_TK_STRUCT: case DDS_TK_VALUE: ok = dec_struct(r, p, s); break;
    case DDS_TK_UNION: ok = dec_union(r, p, s); break;
    default: ok = dec_prim(r, p, s); break;
    }
    --r.depth;
    return ok;
}

// Reads the layout cdr_encode_key writes: key members in declaration order, with nested structs
// flattened. Members outside the key are not touched in s.
bool cdr_decode_key(Reader &r, const Prog *p, void *s)
{
    if (p->kind != DDS_TK_STRUCT && p->kind != DDS_TK_VALUE) return cdr_decode(r, p, s);
    if (++r.depth > (int)kMaxDepth) {
        --r.depth;
        return r.fail(2, "nesting too deep");
    }
    bool ok = true;
    for (const MemberProg &m : p->members) {
        if (p->keyed && !m.key) continue;
        void *v = member_storage(r, m, s);
        if (!v || !cdr_decode_key(r, m.type, v)) {
            ok = false;
            break;
        }
    }
    --r.depth;
    return ok;
}

// ------------------------------------------------------------------------------ sizes

namespace {

// Rounds off up to a multiple of a, with the alignment capped at 4 in XCDR2 and 8 in XCDR1. An
// 8-byte value after 4 bytes thus starts at 4 in XCDR2 and at 8 in XCDR1.
inline uint64_t up(uint64_t off, uint32_t a, bool x2)
{
    uint32_t m = x2 ? 4 : 8;
    if (a > m) a = m;
    return (off + a - 1) / a * a;
}

// Adds without wrapping: an overflow gives kUnbounded, and kUnbounded stays what it is.
inline uint64_t add(uint64_t a, uint64_t b) { return (a == kUnbounded || b == kUnbounded || a + b < a) ? kUnbounded : a + b; }

// Finds the largest offset at which a value can end when it starts at a given offset. Offsets
// rather than sizes are passed along because padding depends on where a value starts. The stack
// holds the structs and unions now being measured; meeting one again means a recursive type, which
// has no limit.
struct MaxCalc {
    bool x2;
    std::set<const Prog *> stack;

    uint64_t elems(const Prog *e, uint64_t off, uint64_t n)
    {
        if (n == 0) return off;
        if (is_primitive_kind(e->kind) || e->kind == DDS_TK_ENUM) {
            uint32_t sz = e->kind == DDS_TK_ENUM ? 4 : cdr_size(e->kind);
            uint64_t o = up(off, e->kind == DDS_TK_ENUM ? 4 : cdr_align(e->kind), x2);
            return add(o, n * sz);
        }
        // Measures the first element at its real offset and charges the others a fixed worst case.
        // In XCDR2, three elements that take 5 bytes from offset 0, starting at 8, give 13 + 2 *
        // (5 + 3) = 29.
        uint64_t first = end(e, off);
        if (first == kUnbounded) return kUnbounded;
        uint64_t per = end(e, 0);
        if (per == kUnbounded) return kUnbounded;
        per += x2 ? 3 : 7; // worst-case padding before each element
        // The division tests whether the product below would overflow without computing it.
        if (per && (n - 1) > (kUnbounded - first) / per) return kUnbounded;
        return first + (n - 1) * per;
    }

    uint64_t member(const MemberProg &m, uint64_t off, bool in_mutable)
    {
        uint64_t o = off;
        if (in_mutable) {
            // Assumes the larger header form: member header plus length word in XCDR2, the 12-byte
            // extended header in XCDR1.
            o = up(o, 4, x2) + (x2 ? 8 : 12);
            return end(m.type, o);
        }
        if (m.optional) {
            if (x2) return end(m.type, o + 1);
            return end(m.type, up(o, 4, x2) + 12);
        }
        return end(m.type, o);
    }

    uint64_t end(const Prog *p, uint64_t off)
    {
        if (off == kUnbounded) return kUnbounded;
        switch (p->kind) {
        case DDS_TK_STRING:
            if (!p->bound) return kUnbounded;
            // Length word, bound characters and terminator: a bound of 10 from offset 0 ends at
            // 15.
            return up(off, 4, x2) + 4 + p->bound + 1;
        case DDS_TK_WSTRING:
            if (!p->bound) return kUnbounded;
            // Four bytes per character, because each may need a surrogate pair.
            return up(off, 4, x2) + 4 + 4ull * p->bound;
        case DDS_TK_SEQUENCE: {
            if (!p->bound) return kUnbounded;
            uint64_t o = up(off, 4, x2) + 4;
            if (x2 && !is_primitive_elem(p->elem)) o += 4;
            return elems(p->elem, o, p->bound);
        }
        case DDS_TK_ARRAY: {
            uint64_t o = off;
            if (x2 && !is_primitive_elem(p->elem)) o = up(o, 4, x2) + 4;
            return elems(p->elem, o, p->count);
        }
        case DDS_TK_STRUCT: case DDS_TK_VALUE: {
            if (!stack.insert(p).second) return kUnbounded;
            uint64_t o = off;
            bool mut = p->ext == DDS_MUTABLE_EXTENSIBILITY;
            if (x2 && p->ext != DDS_FINAL_EXTENSIBILITY) o = up(o, 4, x2) + 4;
            for (const MemberProg &m : p->members) {
                o = member(m, o, mut);
                if (o == kUnbounded) break;
            }
            if (!x2 && mut && o != kUnbounded) o = up(o, 4, x2) + 4;
            // Leaving the stack lets the same type appear again beside this one; only a type
            // inside itself counts as recursive.
            stack.erase(p);
            return o;
        }
        case DDS_TK_UNION: {
            if (!stack.insert(p).second) return kUnbounded;
            uint64_t o = off;
            bool mut = p->ext == DDS_MUTABLE_EXTENSIBILITY;
            if (x2 && p->ext != DDS_FINAL_EXTENSIBILITY) o = up(o, 4, x2) + 4;
            if (mut) o = up(o, 4, x2) + (x2 ? 8 : 12);
            o = end(p->elem, o);
            // Starts from the discriminator alone, as no branch may be selected. The branches are
            // alternatives, so each is measured from the same offset and the largest wins.
            uint64_t best = o;
            for (const MemberProg &m : p->members) {
                uint64_t mo = mut ? up(o, 4, x2) + (x2 ? 8 : 12) : o;
                uint64_t e = end(m.type, mo);
                if (e == kUnbounded || e > best) best = e;
                if (best == kUnbounded) break;
            }
            if (!x2 && mut && best != kUnbounded) best = up(best, 4, x2) + 4;
            stack.erase(p);
            return best;
        }
        case DDS_TK_ENUM: return up(off, 4, x2) + 4;
        default: return up(off, cdr_align(p->kind), x2) + cdr_size(p->kind);
        }
    }

    // Follows cdr_encode_key's walk, with the same member choice and no headers for structs, so
    // the two have to change together.
    uint64_t key_end(const Prog *p, uint64_t off)
    {
        if (p->kind != DDS_TK_STRUCT && p->kind != DDS_TK_VALUE) return end(p, off);
        if (!stack.insert(p).second) return kUnbounded;
        uint64_t o = off;
        for (const MemberProg &m : p->members) {
            if (p->keyed && !m.key) continue;
            o = key_end(m.type, o);
            if (o == kUnbounded) break;
        }
        stack.erase(p);
        return o;
    }
};

// Finds a lower limit for where a value ends, with strings and sequences empty and optional
// members absent. Where the exact figure would cost too much, it errs on the low side.
struct MinCalc {
    bool x2;
    int depth = 0;
    uint64_t end(const Prog *p, uint64_t off)
    {
        // Ends the walk for recursive types. Counting nothing for the deeper levels can only make
        // the result smaller, which a lower limit allows.
        if (++depth > 64) {
            --depth;
            return off;
        }
        uint64_t r;
        switch (p->kind) {
        case DDS_TK_STRING: r = up(off, 4, x2) + 5; break;
        case DDS_TK_WSTRING: r = up(off, 4, x2) + 4; break;
        case DDS_TK_SEQUENCE: r = up(off, 4, x2) + ((x2 && !is_primitive_elem(p->elem)) ? 8 : 4); break;
        case DDS_TK_ARRAY: {
            uint64_t o = off;
            if (x2 && !is_primitive_elem(p->elem)) o = up(o, 4, x2) + 4;
            // Stopping after 4096 elements keeps the walk short for large arrays, and the result
            // is still a lower limit.
            for (uint32_t i = 0; i < p->count && i < 4096; i++) o = end(p->elem, o);
            r = o;
            break;
        }
        case DDS_TK_STRUCT: case DDS_TK_VALUE: {
            uint64_t o = off;
            bool mut = p->ext == DDS_MUTABLE_EXTENSIBILITY;
            if (x2 && p->ext != DDS_FINAL_EXTENSIBILITY) o = up(o, 4, x2) + 4;
            for (const MemberProg &m : p->members) {
                if (m.optional) {
                    // An absent optional member still costs its presence byte in XCDR2 or an empty
                    // parameter header in XCDR1. In a mutable struct it costs nothing.
                    if (!mut) o = x2 ? o + 1 : up(o, 4, x2) + 4;
                    continue;
                }
                if (mut) o = up(o, 4, x2) + 4;
                o = end(m.type, o);
            }
            if (!x2 && mut) o = up(o, 4, x2) + 4;
            r = o;
            break;
        }
        case DDS_TK_UNION: {
            uint64_t o = off;
            if (x2 && p->ext != DDS_FINAL_EXTENSIBILITY) o = up(o, 4, x2) + 4;
            // Only the discriminator is counted, since a union may carry no branch.
            r = end(p->elem, o);
            break;
        }
        case DDS_TK_ENUM: r = up(off, 4, x2) + 4; break;
        default: r = up(off, cdr_align(p->kind), x2) + cdr_size(p->kind); break;
        }
        --depth;
        return r;
    }
};

} // namespace

uint64_t cdr_max_end(const Prog *p, uint64_t off, bool x2, bool key_only)
{
    MaxCalc c{x2, {}};
    uint64_t r = key_only ? c.key_end(p, off) : c.end(p, off);
    // Very large limits are reported as kUnbounded too, so callers have a single case for types
    // without a usable maximum.
    if (r != kUnbounded && r > 0x7FFFFBFFull) r = kUnbounded;
    return r;
}

uint64_t cdr_min_end(const Prog *p, uint64_t off, bool x2)
{
    MinCalc c{x2};
    return c.end(p, off);
}

// Fills in the figures the codec reads later: a minimum for each node, and for the root the
// maximum sizes by encoding and by whole sample or key.
void compute_sizes(Programs *ps)
{
    for (auto &n : ps->nodes) {
        Prog *p = n.get();
        // minimum bytes of one element in a collection, used to bound allocations when decoding
        MinCalc c{true};
        uint64_t m = c.end(p, 0);
        // The cap at 0xFFFF only lowers the figure, so it loosens the length check in the decoder
        // and cannot reject input by itself.
        p->min_elem_cdr = m > 0xFFFF ? 0xFFFF : (uint32_t)m;
        if (p->kind == DDS_TK_STRUCT || p->kind == DDS_TK_VALUE || p->kind == DDS_TK_UNION) {
            // struct minimum with XCDR1 may be smaller (no DHEADER): take the smaller of both
            MinCalc c1{false};
            uint64_t m1 = c1.end(p, 0);
            if (m1 < p->min_elem_cdr) p->min_elem_cdr = (uint32_t)m1;
        }
        if (p->kind == DDS_TK_STRING && p->min_elem_cdr > 4) p->min_elem_cdr = 4;
    }
    // The first index is 1 for XCDR2 and the second 1 for the key alone, so cdr_key_hash finds its
    // limit at [1][1].
    for (int x2 = 0; x2 < 2; x2++)
        for (int k = 0; k < 2; k++) ps->root->max_size[x2][k] = cdr_max_end(ps->root, 0, x2 != 0, k != 0);
    ps->root->max_size_known = true;
}

// ------------------------------------------------------------------------------ key hash and key copy

bool cdr_key_hash(const Prog *p, const void *sample, unsigned char out[16])
{
    memset(out, 0, 16);
    if (!p->keyed) return true;
    // The key is written to the stack when it fits (a writer hashes every sample it writes), else
    // to a growing buffer.
    char local[256];
    Writer w;
    w.x2 = true;
    // Swapping on little-endian hosts makes the key big-endian everywhere, so hosts of either byte
    // order get the same hash for the same key.
    w.swap = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    w.buf = local;
    w.cap = sizeof local;
    bool ok = cdr_encode_key(w, p, sample) && w.ok;
    if (!ok) {
        // The first pass may have failed just for lack of room, so it is repeated from the start
        // with a buffer that grows. A real error, such as an absent key member, fails again here.
        w = Writer{};
        w.x2 = true;
        w.grow = true;
        w.swap = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
        ok = cdr_encode_key(w, p, sample) && w.ok;
        if (!ok) {
            free(w.buf);
            return false;
        }
    }
    const uint64_t max = p->max_size_known ? p->max_size[1][1] : cdr_max_end(p, 0, true, true);
    // The type's maximum decides, not the size of this key, so a type sticks to one form. A string
    // key bounded to 20 can take 25 bytes and is hashed even when it holds one character; a long
    // key is copied and followed by 12 zero bytes.
    if (max != kUnbounded && max <= 16) {
        if (w.pos) memcpy(out, w.buf, w.pos);
    } else {
        md5(w.buf ? w.buf : "", w.pos, out);
    }
    // The buffer belongs to the heap only after the second pass; the local array must not be
    // freed.
    if (w.buf != local) free(w.buf);
    return true;
}

// Copies the key members from src to dst with the same choice of members as the key encoding, and
// leaves the rest of dst alone. Values that are not structs are copied whole.
bool cdr_copy_key(const Prog *p, void *dst, const void *src)
{
    if (p->kind != DDS_TK_STRUCT && p->kind != DDS_TK_VALUE) return sample_copy(p, dst, src);
    for (const MemberProg &m : p->members) {
        if (p->keyed && !m.key) continue;
        const void *sv = member_value(m, src);
        // An absent source member is passed over without an error, and dst keeps what it had
        // there.
        if (!sv) continue;
        void *dv = member_value_for_write(m, dst);
        if (!dv || !cdr_copy_key(m.type, dv, sv)) return false;
    }
    return true;
}

} // namespace vesk::types
