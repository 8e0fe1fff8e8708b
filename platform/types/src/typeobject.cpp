// XTypes 1.3 TypeObject / TypeIdentifier / TypeInformation / TypeMapping from type codes and back.
#include "vesk/types/typeobject.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cdr_codec.h"

using namespace vesk::types;

namespace {

// XTypes kinds and flags.
enum : uint8_t {
    // Numeric order matters here: read_ti takes each kind up to TK_CHAR16 as an identifier of a
    // single byte, so a kind that carries further data must not get a value in that range.
    TK_NONE = 0x00, TK_BOOLEAN = 0x01, TK_BYTE = 0x02, TK_INT16 = 0x03, TK_INT32 = 0x04, TK_INT64 = 0x05,
    TK_UINT16 = 0x06, TK_UINT32 = 0x07, TK_UINT64 = 0x08, TK_FLOAT32 = 0x09, TK_FLOAT64 = 0x0A, TK_FLOAT128 = 0x0B,
    TK_INT8 = 0x0C, TK_UINT8 = 0x0D, TK_CHAR8 = 0x10, TK_CHAR16 = 0x11, TK_STRING8 = 0x20, TK_STRING16 = 0x21,
    TK_ALIAS = 0x30, TK_ENUM = 0x40, TK_BITMASK = 0x41, TK_ANNOTATION = 0x50, TK_STRUCTURE = 0x51, TK_UNION = 0x52,
    TK_BITSET = 0x53, TK_SEQUENCE = 0x60, TK_ARRAY = 0x61, TK_MAP = 0x62,
    TI_STRING8_SMALL = 0x70, TI_STRING8_LARGE = 0x71, TI_STRING16_SMALL = 0x72, TI_STRING16_LARGE = 0x73,
    TI_PLAIN_SEQUENCE_SMALL = 0x80, TI_PLAIN_SEQUENCE_LARGE = 0x81, TI_PLAIN_ARRAY_SMALL = 0x90,
    TI_PLAIN_ARRAY_LARGE = 0x91, TI_STRONGLY_CONNECTED_COMPONENT = 0xB0,
    EK_MINIMAL = 0xF1, EK_COMPLETE = 0xF2, EK_BOTH = 0xF3
};
// Flags of members, elements, discriminators and literals. The writer sets MF_TRY_CONSTRUCT1 on
// members, discriminators and collection elements, and sets MF_IS_MUST_UNDERSTAND together with
// MF_IS_KEY.
constexpr uint16_t MF_TRY_CONSTRUCT1 = 0x0001, MF_IS_EXTERNAL = 0x0004, MF_IS_OPTIONAL = 0x0008,
                   MF_IS_MUST_UNDERSTAND = 0x0010, MF_IS_KEY = 0x0020, MF_IS_DEFAULT = 0x0040;
// Flags of a type. ext_flags yields exactly one of the first three; TF_NESTED and TF_AUTOID_HASH
// are ORed on top for structures and unions.
constexpr uint16_t TF_FINAL = 0x1, TF_APPENDABLE = 0x2, TF_MUTABLE = 0x4, TF_NESTED = 0x8, TF_AUTOID_HASH = 0x10;

using Hash = std::array<unsigned char, 14>;

// ---------------------------------------------------------------- writer (XCDR2 little endian)

struct W {
    // Bytes written so far. Alignment counts from the start of this string, so a buffer appended
    // to another one keeps its padding correct only if it lands on a multiple of 4, the widest
    // alignment used here.
    std::string b;
    // Pads with zero bytes up to the next multiple of a: with 5 bytes written, align(4) adds 3. A
    // size that is already a multiple gets nothing.
    void align(size_t a)
    {
        while (b.size() % a) b.push_back(0);
    }
    void u8(uint8_t v) { b.push_back((char)v); }
    void u16(uint16_t v)
    {
        align(2);
        b.push_back((char)(v & 0xFF));
        b.push_back((char)(v >> 8));
    }
    void u32(uint32_t v)
    {
        align(4);
        for (int i = 0; i < 4; i++) b.push_back((char)(v >> (8 * i)));
    }
    // The length counts the terminator, so "abc" becomes 4, a, b, c, 0, and an empty string has
    // length 1. A null pointer is written as an empty string.
    void str(const char *s)
    {
        size_t n = strlen(s ? s : "");
        u32((uint32_t)(n + 1));
        b.append(s ? s : "", n);
        b.push_back(0);
    }
    // Reserves a DHEADER, the byte length that precedes a delimited value, and returns its offset
    // for end(). The offset is taken after the write because u32 may pad first: with 5 bytes
    // written, the header lands at 8 and 8 is returned.
    size_t dh()
    {
        u32(0);
        return b.size() - 4;
    }
    // Fills in the length reserved by dh(), not counting the header's own 4 bytes: a header at 8
    // with 20 bytes in the buffer gets 20 - 8 - 4 = 8. Call it before writing anything that
    // follows the delimited value, or those bytes are counted too.
    void end(size_t at)
    {
        uint32_t n = (uint32_t)(b.size() - at - 4);
        for (int i = 0; i < 4; i++) b[at + i] = (char)(n >> (8 * i));
    }
    // Appends without aligning; callers pad to 4 first unless the position is already a multiple
    // of 4.
    void raw(const std::string &s) { b += s; }
};

// Keeps the first 4 bytes of the MD5 of the name and leaves the other 10 at zero. member_detail
// writes just those 4, which identify a member in a minimal object.
Hash name_hash4(const char *name)
{
    unsigned char d[16];
    md5(name, strlen(name), d);
    Hash h{};
    memcpy(h.data(), d, 4);
    return h;
}

// True for the kinds that are referred to by the hash of their own TypeObject. Sequences, arrays,
// strings and primitives are spelled out inside the identifier instead and get no object from the
// Builder.
bool is_hashed(const DDS_TypeCode *tc)
{
    switch (kind_of(tc)) {
    case DDS_TK_STRUCT: case DDS_TK_VALUE: case DDS_TK_UNION: case DDS_TK_ENUM: case DDS_TK_ALIAS: return true;
    default: return false;
    }
}

// Gives the one-byte identifier of a primitive, or -1 for other kinds, which type_id takes as the
// sign to go on. The mapping does not round trip for the 8-bit integers: from_ti reads TK_CHAR8
// back as char and TK_BYTE as octet.
int prim_kind(DDS_TCKind k)
{
    switch (k) {
    case DDS_TK_BOOLEAN: return TK_BOOLEAN;
    case DDS_TK_OCTET: return TK_BYTE;
    case DDS_TK_SHORT: return TK_INT16;
    case DDS_TK_LONG: return TK_INT32;
    case DDS_TK_LONGLONG: return TK_INT64;
    case DDS_TK_USHORT: return TK_UINT16;
    case DDS_TK_ULONG: return TK_UINT32;
    case DDS_TK_ULONGLONG: return TK_UINT64;
    case DDS_TK_FLOAT: return TK_FLOAT32;
    case DDS_TK_DOUBLE: return TK_FLOAT64;
    case DDS_TK_LONGDOUBLE: return TK_FLOAT128;
    case DDS_TK_CHAR: return TK_CHAR8;
    case DDS_TK_WCHAR: return TK_CHAR16;
    case DDS_TK_INT8: return TK_CHAR8;  // as idlc 0.10 maps int8
    case DDS_TK_UINT8: return TK_BYTE;  // as idlc 0.10 maps uint8
    default: return -1;
    }
}

// Builds identifiers and objects by mutual recursion: type_id needs hash, hash needs object, and
// object calls type_id for each referenced type. The caches are keyed by type code pointer, so the
// type codes must stay alive and unchanged while a Builder is in use.
struct Builder {
    // Serialized objects by type code and equivalence kind. Callers hold references to the strings
    // while further objects are added, which works because a std::map does not move its elements
    // on insertion.
    std::map<std::pair<const DDS_TypeCode *, int>, std::string> objects;
    std::map<std::pair<const DDS_TypeCode *, int>, Hash> hashes;
    // Types whose object is being written further up the call stack; meeting one of them again
    // means the type contains itself.
    std::set<const DDS_TypeCode *> in_progress;
    // Cleared by the first failure and never set again. Writing carries on after a failure, so the
    // bytes may be used only if this is still true at the end.
    bool ok = true;

    // Reports only the first failure, since later ones tend to follow from it.
    bool fail(const char *what, const DDS_TypeCode *tc)
    {
        if (ok) VESK_TYPES_FAIL("cannot describe type %s as a TypeObject: %s", tc && tc->name ? tc->name : "?", what);
        ok = false;
        return false;
    }

    // Looks through nested collections to the innermost element: a sequence of arrays of long is
    // fully descriptive, a sequence of a structure is not. type_id picks EK_BOTH on this basis.
    bool fully_descriptive(const DDS_TypeCode *tc)
    {
        switch (kind_of(tc)) {
        case DDS_TK_SEQUENCE: case DDS_TK_ARRAY: return fully_descriptive(tc->content_type);
        default: return !is_hashed(tc);
        }
    }

    // The hash is the first 14 of the 16 MD5 bytes over the whole serialized object, including its
    // leading DHEADER. record_object computes it over the same range, so a change to either side
    // breaks the lookup of referenced types.
    const Hash &hash(const DDS_TypeCode *tc, int ek)
    {
        auto key = std::make_pair(tc, ek);
        auto it = hashes.find(key);
        if (it != hashes.end()) return it->second;
        const std::string &o = object(tc, ek);
        unsigned char d[16];
        md5(o.data(), o.size(), d);
        Hash h;
        memcpy(h.data(), d, 14);
        // The assignment yields a reference to the element in the map, so the returned reference
        // lives as long as the Builder.
        return hashes[key] = h;
    }

    // Writes the identifier of tc at the current position: one byte for a primitive, kind and
    // bound for a string, a nested identifier for a collection, or the kind and 14 hash bytes for
    // a hashed type. The last case builds the object of tc first if it is not cached yet.
    void type_id(W &w, const DDS_TypeCode *tc, int ek)
    {
        if (!tc) {
            fail("missing type", tc);
            return;
        }
        DDS_TCKind k = kind_of(tc);
        int pk = prim_kind(k);
        if (pk >= 0) {
            w.u8((uint8_t)pk);
            return;
        }
        switch (k) {
        case DDS_TK_STRING: case DDS_TK_WSTRING: {
            // Unbounded is written as 0, which also selects the small form. Bounds up to 255 fit
            // its single byte; 256 and above need the large form with a 32-bit bound.
            uint32_t bound = tc->length >= DDS_TYPECODE_BOUND_UNLIMITED ? 0 : tc->length;
            bool wide = k == DDS_TK_WSTRING;
            if (bound < 256) {
                w.u8(wide ? TI_STRING16_SMALL : TI_STRING8_SMALL);
                w.u8((uint8_t)bound);
            } else {
                w.u8(wide ? TI_STRING16_LARGE : TI_STRING8_LARGE);
                w.u32(bound);
            }
            return;
        }
        case DDS_TK_SEQUENCE: {
            uint32_t bound = tc->length >= DDS_TYPECODE_BOUND_UNLIMITED ? 0 : tc->length;
            const DDS_TypeCode *e = tc->content_type;
            // EK_BOTH says that the element's identifier is the same in minimal and complete form.
            // If a hash is involved, the two differ and the kind being written is given.
            uint8_t eqk = fully_descriptive(e) ? (uint8_t)EK_BOTH : (uint8_t)ek;
            w.u8(bound < 256 ? TI_PLAIN_SEQUENCE_SMALL : TI_PLAIN_SEQUENCE_LARGE);
            w.u8(eqk);
            // Aligned to 2, so the padding depends on where the identifier starts. At an even
            // offset a sequence of long with bound 10 is 80 F3 01 00 0A 04: kind, EK_BOTH, flags,
            // bound, element.
            w.u16(MF_TRY_CONSTRUCT1);
            if (bound < 256) w.u8((uint8_t)bound);
            else w.u32(bound);
            type_id(w, e, ek);
            return;
        }
        case DDS_TK_ARRAY: {
            // One dimension of 256 or more switches the whole array to the large form: [10][300]
            // writes both dimensions as 32-bit values, [10][20] writes both as single bytes.
            bool small = true;
            for (DDS_Long i = 0; i < tc->dimension_count; i++) small = small && tc->dimensions[i] < 256;
            const DDS_TypeCode *e = tc->content_type;
            uint8_t eqk = fully_descriptive(e) ? (uint8_t)EK_BOTH : (uint8_t)ek;
            w.u8(small ? TI_PLAIN_ARRAY_SMALL : TI_PLAIN_ARRAY_LARGE);
            w.u8(eqk);
            w.u16(MF_TRY_CONSTRUCT1);
            w.u32((uint32_t)tc->dimension_count);
            for (DDS_Long i = 0; i < tc->dimension_count; i++) {
                if (small) w.u8((uint8_t)tc->dimensions[i]);
                else w.u32(tc->dimensions[i]);
            }
            type_id(w, e, ek);
            return;
        }
        default:
            if (!is_hashed(tc)) {
                fail("unsupported kind", tc);
                return;
            }
            // Together with the 14 bytes below this makes 15, so whatever needs alignment after a
            // hashed identifier usually has padding in front of it.
            w.u8((uint8_t)ek);
            const Hash &h = hash(tc, ek);
            w.b.append(reinterpret_cast<const char *>(h.data()), h.size());
        }
    }

    // A minimal object carries no type name, which is why two types that differ only in name can
    // share one minimal hash.
    void type_detail(W &w, const DDS_TypeCode *tc, int ek)
    {
        if (ek != EK_COMPLETE) return;
        w.u8(0); // ann_builtin absent
        w.u8(0); // ann_custom absent
        w.str(tc->name);
    }

    // The complete form holds the full name and two absent annotation flags, the minimal form only
    // the 4-byte name hash. Converter::member_detail reads the fields in the same order.
    void member_detail(W &w, const char *name, int ek)
    {
        if (ek == EK_COMPLETE) {
            w.str(name);
            w.u8(0);
            w.u8(0);
        } else {
            Hash h = name_hash4(name);
            w.b.append(reinterpret_cast<const char *>(h.data()), 4);
        }
    }

    // Kinds of extensibility other than extensible and mutable fall back to final, so one of the
    // three flags is always set.
    uint16_t ext_flags(const DDS_TypeCode *tc)
    {
        switch (extensibility_of(tc)) {
        case DDS_EXTENSIBLE_EXTENSIBILITY: return TF_APPENDABLE;
        case DDS_MUTABLE_EXTENSIBILITY: return TF_MUTABLE;
        default: return TF_FINAL;
        }
    }

    // An alias of tc->content_type named tc->name.
    void alias_object(W &w, const DDS_TypeCode *tc, int ek)
    {
        // Layout read back by the TK_ALIAS case of from_object: kind, flags, delimited header with
        // the name, delimited body with the aliased type's identifier.
        w.u8(TK_ALIAS);
        w.u16(0);
        size_t h = w.dh();
        type_detail(w, tc, ek);
        w.end(h);
        size_t bd = w.dh();
        w.u16(0);
        type_id(w, tc->content_type, ek);
        if (ek == EK_COMPLETE) {
            w.u8(0); // ann_builtin absent
            w.u8(0); // ann_custom absent
        }
        w.end(bd);
    }

    // Returns the serialized TypeObject of a hashed type, from the cache if it was built before.
    // On recursion it returns an empty string and clears ok, so the hash taken from it is never
    // published.
    const std::string &object(const DDS_TypeCode *tc, int ek)
    {
        static const std::string empty;
        auto key = std::make_pair(tc, ek);
        auto it = objects.find(key);
        if (it != objects.end()) return it->second;
        // The set holds no equivalence kind, as one descent uses the same ek throughout. Without
        // this check a structure that contains a sequence of itself would recurse through type_id
        // and hash without end.
        if (!in_progress.insert(tc).second) {
            fail("recursive types are not supported", tc);
            return empty;
        }
        // A buffer of its own makes the padding independent of where the object is later placed,
        // so its bytes and its hash are the same in each container.
        W w;
        size_t top = w.dh();
        w.u8((uint8_t)ek);
        switch (kind_of(tc)) {
        case DDS_TK_VALUE:
            if (tc->member_count == 0 && tc->content_type) {
                // A value type without members of its own is its base on the wire; it is described
                // as an alias of the base, since peers refuse a structure without members of its own.
                alias_object(w, tc, ek);
                break;
            }
            // A value type with members of its own, or with no base at all, is written as a
            // structure.
            [[fallthrough]];
        case DDS_TK_STRUCT: {
            w.u8(TK_STRUCTURE);
            uint16_t f = ext_flags(tc);
            if (tc->flags & DDS_TYPECODE_NESTED) f |= TF_NESTED;
            if (tc->flags & DDS_TYPECODE_AUTOID_HASH) f |= TF_AUTOID_HASH;
            w.u16(f);
            size_t h = w.dh();
            // The base comes first in the header and TK_NONE stands for no base; from_object
            // relies on the byte being there in both cases.
            if (kind_of(tc) == DDS_TK_VALUE && tc->content_type) type_id(w, tc->content_type, ek);
            else w.u8(TK_NONE);
            type_detail(w, tc, ek);
            w.end(h);
            size_t s = w.dh();
            w.u32((uint32_t)tc->member_count);
            for (DDS_Long i = 0; i < tc->member_count; i++) {
                const DDS_TypeCodeMember &m = tc->members[i];
                size_t md = w.dh();
                w.u32((uint32_t)m.id);
                uint16_t mf = MF_TRY_CONSTRUCT1;
                // A reader must not ignore a key member it does not know, since key values tell
                // instances apart; hence both flags.
                if (member_is_key(m)) mf |= MF_IS_KEY | MF_IS_MUST_UNDERSTAND;
                if (member_is_optional(m)) mf |= MF_IS_OPTIONAL;
                if (m.is_pointer) mf |= MF_IS_EXTERNAL;
                w.u16(mf);
                // Type codes of members may be hashed types, so this call can build other objects
                // before the current one is finished. They go into their own buffers and do not
                // disturb w.
                type_id(w, m.type, ek);
                member_detail(w, m.name, ek);
                w.end(md);
            }
            w.end(s);
            break;
        }
        case DDS_TK_UNION: {
            w.u8(TK_UNION);
            uint16_t f = ext_flags(tc);
            if (tc->flags & DDS_TYPECODE_NESTED) f |= TF_NESTED;
            if (tc->flags & DDS_TYPECODE_AUTOID_HASH) f |= TF_AUTOID_HASH;
            w.u16(f);
            size_t h = w.dh();
            type_detail(w, tc, ek);
            w.end(h);
            size_t d = w.dh();
            // The discriminator decides which branch follows, so it is marked must-understand like
            // a key.
            w.u16(MF_TRY_CONSTRUCT1 | MF_IS_MUST_UNDERSTAND);
            type_id(w, tc->content_type, ek);
            if (ek == EK_COMPLETE) {
                w.u8(0);
                w.u8(0);
            }
            w.end(d);
            size_t s = w.dh();
            w.u32((uint32_t)tc->member_count);
            for (DDS_Long i = 0; i < tc->member_count; i++) {
                const DDS_TypeCodeMember &m = tc->members[i];
                size_t md = w.dh();
                w.u32((uint32_t)m.id);
                uint16_t mf = MF_TRY_CONSTRUCT1;
                // A default_index outside 0 to member_count - 1 matches no branch, and the union
                // is then described without a default.
                if (i == tc->default_index) mf |= MF_IS_DEFAULT;
                if (m.is_pointer) mf |= MF_IS_EXTERNAL;
                w.u16(mf);
                type_id(w, m.type, ek);
                w.u32((uint32_t)m.label_count);
                // Labels are written as 32-bit patterns whatever the discriminator type. A label
                // of -1 goes out as FFFFFFFF and from_object casts it back to -1.
                for (DDS_Long l = 0; l < m.label_count; l++) w.u32((uint32_t)m.labels[l]);
                member_detail(w, m.name, ek);
                w.end(md);
            }
            w.end(s);
            break;
        }
        case DDS_TK_ENUM: {
            w.u8(TK_ENUM);
            w.u16(ext_flags(tc));
            size_t h = w.dh();
            // Bit bound of the enumeration, fixed at 32 because ordinals are written as 32-bit
            // values.
            w.u16(32);
            type_detail(w, tc, ek);
            w.end(h);
            size_t s = w.dh();
            w.u32((uint32_t)tc->member_count);
            for (DDS_Long i = 0; i < tc->member_count; i++) {
                const DDS_TypeCodeMember &m = tc->members[i];
                // Each literal has two nested lengths: the outer spans the whole literal, the
                // inner only value and flags. The inner one must be closed before the name is
                // written.
                size_t ld = w.dh();
                size_t cd = w.dh();
                w.u32((uint32_t)m.ordinal);
                w.u16(0);
                w.end(cd);
                member_detail(w, m.name, ek);
                w.end(ld);
            }
            w.end(s);
            break;
        }
        case DDS_TK_ALIAS: alias_object(w, tc, ek); break;
        default: fail("not a hashed type", tc);
        }
        w.end(top);
        // Needed beyond this call: the same type is built a second time for the other equivalence
        // kind, and a leftover entry would report that as recursion.
        in_progress.erase(tc);
        return objects[key] = w.b;
    }

    // Hashed types reachable from tc (not tc itself), in the order of first reference, depth
    // first: the order in which idlc lists dependencies.
    void deps(const DDS_TypeCode *tc, std::vector<const DDS_TypeCode *> &out, int depth = 0)
    {
        // The search through out already stops cycles and repeats; the depth limit bounds the call
        // stack for long chains of distinct types.
        if (!tc || depth > 100) return;
        auto visit = [&](const DDS_TypeCode *t) {
            // follow through anonymous collections to hashed types
            while (t && (kind_of(t) == DDS_TK_SEQUENCE || kind_of(t) == DDS_TK_ARRAY)) t = t->content_type;
            if (t && is_hashed(t) && std::find(out.begin(), out.end(), t) == out.end()) {
                // Pushed before descending, so a type comes ahead of its own dependencies and a
                // cycle finds it already listed. For a structure with members of types A and B,
                // where A uses C, the order is A, C, B.
                out.push_back(t);
                deps(t, out, depth + 1);
            }
        };
        // Base of a value type, target of an alias or discriminator of a union; it is visited
        // ahead of the members, as object also writes it first.
        if (tc->content_type) visit(tc->content_type);
        // Enumeration members are literals with an ordinal, not members with a type to follow.
        if (kind_of(tc) != DDS_TK_ENUM)
            for (DDS_Long i = 0; i < tc->member_count; i++) visit(tc->members[i].type);
    }

    std::vector<const DDS_TypeCode *> deps_of(const DDS_TypeCode *tc)
    {
        std::vector<const DDS_TypeCode *> v;
        deps(tc, v);
        // A type that refers to itself lists itself as a dependency. Callers treat tc separately,
        // so it is taken out here; the recursion is reported later, by object.
        v.erase(std::remove(v.begin(), v.end(), tc), v.end());
        return v;
    }
};

// Copies the bytes into the caller's sequence and reports a failure to store them, so callers need
// only pass the result on.
bool to_seq(const std::string &s, DDS_OctetSeq *out)
{
    if (!DDS_OctetSeq_from_array(out, reinterpret_cast<const DDS_Octet *>(s.data()), (DDS_Long)s.size())) {
        VESK_TYPES_FAIL("cannot store %zu bytes", s.size());
        return false;
    }
    return true;
}

// Writes a mutable structure with one member for the minimal and one for the complete form. Each
// holds the identifier of tc and the size of its object, followed by the same pair for each
// dependency. out is left alone on failure.
bool type_information(const DDS_TypeCode *tc, std::string &out)
{
    if (!tc || !is_hashed(tc)) {
        VESK_TYPES_FAIL("type information needs a structure, union, enumeration or alias");
        return false;
    }
    Builder b;
    std::vector<const DDS_TypeCode *> dep = b.deps_of(tc);
    W w;
    size_t top = w.dh();
    for (int ek : {EK_MINIMAL, EK_COMPLETE}) {
        // Types that differ only in names (two value types without members of their own on one
        // base, say) have one minimal identifier: it is listed once, as a peer lists it.
        std::vector<const DDS_TypeCode *> listed;
        // Starts with the hash of tc, so a dependency whose object equals that of tc itself is
        // dropped too.
        std::set<Hash> seen{b.hash(tc, ek)};
        for (const DDS_TypeCode *d : dep) {
            if (seen.insert(b.hash(d, ek)).second) listed.push_back(d);
        }
        // Member header: length code 4 in bits 28 to 30, member id below. The minimal member gives
        // 0x40001001, which read_information_id splits back into code 4 and id 0x1001. Code 4
        // means that a 32-bit length follows, here the one reserved as nx.
        w.u32(0x40000000u | (ek == EK_MINIMAL ? 0x1001u : 0x1002u));
        size_t nx = w.dh();
        size_t d1 = w.dh();
        size_t d2 = w.dh();
        b.type_id(w, tc, ek);
        // Size of the serialized object with its DHEADER, the same bytes that type_mapping stores
        // for this type.
        w.u32((uint32_t)b.object(tc, ek).size());
        w.end(d2);
        // The count appears twice: here as a field of its own and below as the length of the
        // delimited sequence.
        w.u32((uint32_t)listed.size());
        size_t d3 = w.dh();
        w.u32((uint32_t)listed.size());
        for (const DDS_TypeCode *d : listed) {
            size_t d4 = w.dh();
            b.type_id(w, d, ek);
            w.u32((uint32_t)b.object(d, ek).size());
            w.end(d4);
        }
        w.end(d3);
        w.end(d1);
        w.end(nx);
    }
    w.end(top);
    // Failures inside type_id or object surface only here, after all bytes are written.
    if (!b.ok) return false;
    out = w.b;
    return true;
}

// Writes three delimited sequences: minimal identifier and object pairs, the same for complete,
// then pairs of complete and minimal identifiers. The type itself leads each list, followed by its
// dependencies in the order of deps.
bool type_mapping(const DDS_TypeCode *tc, std::string &out)
{
    if (!tc || !is_hashed(tc)) {
        VESK_TYPES_FAIL("type mapping needs a structure, union, enumeration or alias");
        return false;
    }
    Builder b;
    std::vector<const DDS_TypeCode *> all = b.deps_of(tc);
    all.insert(all.begin(), tc);
    W w;
    for (int ek : {EK_MINIMAL, EK_COMPLETE}) {
        size_t d = w.dh();
        w.u32((uint32_t)all.size());
        for (const DDS_TypeCode *t : all) {
            b.type_id(w, t, ek);
            // The object was laid out from offset 0 of its own buffer and needs a multiple of 4
            // here. In the first pair, length and count take bytes 0 to 7, the 15-byte identifier
            // 8 to 22, one pad byte follows and the object starts at 24.
            w.align(4);
            w.raw(b.object(t, ek));
        }
        w.end(d);
    }
    size_t d = w.dh();
    w.u32((uint32_t)all.size());
    for (const DDS_TypeCode *t : all) {
        b.type_id(w, t, EK_COMPLETE);
        b.type_id(w, t, EK_MINIMAL);
    }
    w.end(d);
    if (!b.ok) return false;
    out = w.b;
    return true;
}

// ---------------------------------------------------------------- reader

struct R {
    // The position in the input and its end; the methods around it return false on failure, so
    // calls can be chained with && and ||.
    Reader r;
    explicit R(const unsigned char *p, size_t n)
    {
        r.buf = p;
        r.end = n;
        r.x2 = true;
        // The input is little endian, so multi-byte values are swapped only on a big endian host.
        r.swap = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    }
    bool u8(uint8_t &v) { return r.u8(v); }
    bool u16(uint16_t &v) { return r.u16(v); }
    bool u32(uint32_t &v) { return r.u32(v); }
    // Copies raw bytes without alignment, as used for hashes.
    bool bytes(unsigned char *out, size_t n)
    {
        if (!r.need(n)) return false;
        memcpy(out, r.buf + r.pos, n);
        r.pos += n;
        return true;
    }
    bool str(std::string &s)
    {
        uint32_t n;
        // Even an empty string has length 1 for its terminator, so a length of 0 is malformed. The
        // need check must come before the terminator is looked up at pos + n - 1.
        if (!u32(n) || n == 0 || !r.need(n)) return r.fail(2, "bad string");
        if (r.buf[r.pos + n - 1] != 0) return r.fail(2, "string without terminator");
        s.assign(reinterpret_cast<const char *>(r.buf + r.pos), n - 1);
        r.pos += n;
        return true;
    }
    // DHEADER: returns the end position
    bool dh(size_t &end)
    {
        uint32_t n;
        if (!u32(n)) return false;
        // Compares with the bytes left instead of computing pos + n first, so a huge length cannot
        // wrap around.
        if (n > r.end - r.pos) return r.fail(1, "length beyond the input");
        end = r.pos + n;
        return true;
    }
    // Moves to the end of a delimited value. Extra fields at its end are passed over, so longer
    // values from a peer still parse, while an end behind the position means the fields read more
    // than the declared length and is refused.
    bool skip_to(size_t end)
    {
        if (end < r.pos || end > r.end) return r.fail(2, "inconsistent lengths");
        r.pos = end;
        return true;
    }
    // presence flag of an optional member followed by an appendable value (skipped)
    bool skip_optional_appendable()
    {
        uint8_t present;
        if (!u8(present)) return false;
        if (present > 1) return r.fail(2, "bad presence flag");
        if (!present) return true;
        size_t e = 0;
        return dh(e) && skip_to(e);
    }
};

// A parsed type identifier. kind decides which other fields count: bound for strings and
// sequences, dims for arrays, elem for both collections, hash for EK_MINIMAL and EK_COMPLETE. A
// kind of 0 also marks an identifier that was never read.
struct TI {
    uint8_t kind = 0;
    uint32_t bound = 0;
    std::vector<uint32_t> dims;
    std::unique_ptr<TI> elem;
    Hash hash{};
};

bool read_ti(R &in, TI &t, int depth = 0)
{
    // Each nested collection costs only a few input bytes but one stack frame, so the nesting is
    // capped.
    if (depth > 32) return in.r.fail(2, "type identifier nested too deep");
    if (!in.u8(t.kind)) return false;
    switch (t.kind) {
    case TI_STRING8_SMALL: case TI_STRING16_SMALL: case TI_PLAIN_SEQUENCE_SMALL: case TI_PLAIN_SEQUENCE_LARGE:
    case TI_PLAIN_ARRAY_SMALL: case TI_PLAIN_ARRAY_LARGE: case TI_STRING8_LARGE: case TI_STRING16_LARGE: break;
    case EK_MINIMAL: case EK_COMPLETE: return in.bytes(t.hash.data(), 14);
    default:
        // No more bytes follow these kinds. TK_NONE passes on purpose, as it stands for a
        // structure without a base; values in this range without a type code are turned down later
        // by from_ti.
        if (t.kind <= TK_CHAR16) return true;
        return in.r.fail(2, "unsupported type identifier");
    }
    if (t.kind == TI_STRING8_SMALL || t.kind == TI_STRING16_SMALL) {
        uint8_t b;
        if (!in.u8(b)) return false;
        t.bound = b;
        return true;
    }
    if (t.kind == TI_STRING8_LARGE || t.kind == TI_STRING16_LARGE) return in.u32(t.bound);
    uint8_t eqk;
    uint16_t ef;
    // The equivalence kind and element flags are read to advance the position; the element's own
    // identifier, read last, carries what the conversion needs.
    if (!in.u8(eqk) || !in.u16(ef)) return false;
    if (t.kind == TI_PLAIN_SEQUENCE_SMALL) {
        uint8_t b;
        if (!in.u8(b)) return false;
        t.bound = b;
    } else if (t.kind == TI_PLAIN_SEQUENCE_LARGE) {
        if (!in.u32(t.bound)) return false;
    } else {
        uint32_t n;
        if (!in.u32(n)) return false;
        // Bounds the loop before any dimension is read, so dims holds at most 32 entries.
        if (n == 0 || n > 32) return in.r.fail(2, "bad array dimension count");
        for (uint32_t i = 0; i < n; i++) {
            uint32_t d;
            if (t.kind == TI_PLAIN_ARRAY_SMALL) {
                uint8_t b;
                if (!in.u8(b)) return false;
                d = b;
            } else if (!in.u32(d)) {
                return false;
            }
            if (d == 0) return in.r.fail(2, "zero array dimension");
            t.dims.push_back(d);
        }
    }
    // The element's identifier follows bounds or dimensions directly, mirroring the order in
    // type_id.
    t.elem = std::make_unique<TI>();
    return read_ti(in, *t.elem, depth + 1);
}

// A view into the input, not a copy: the buffer has to outlive the Converter that records it.
struct Span {
    const unsigned char *p;
    size_t n = 0;
};

// Turns recorded objects into type codes. record_object must have filed the objects before from_ti
// or from_hash is called, as references are looked up by hash and may point to objects later in
// the input.
struct Converter {
    // The equivalence kind is part of the key, so minimal and complete objects of one type stand
    // side by side.
    std::map<std::pair<uint8_t, Hash>, Span> objects;
    // Finished types. A type referenced from several places is converted once and its type code
    // reused; the pointers are owned through the owned list.
    std::map<std::pair<uint8_t, Hash>, DDS_TypeCode *> made;
    std::set<std::pair<uint8_t, Hash>> in_progress;
    // Type codes created here, released by the destructor whether or not the conversion succeeded.
    // A result that leaves the Converter has to be retained first.
    std::vector<DDS_TypeCode *> owned;
    bool ok = true;
    DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();

    ~Converter()
    {
        for (auto *tc : owned) DDS_TypeCodeFactory_delete_tc(f, tc, nullptr);
    }
    // Takes over each newly created type code. A failed creation clears ok and comes back as null,
    // so callers can return the result directly.
    DDS_TypeCode *keep(DDS_TypeCode *tc)
    {
        if (tc) owned.push_back(tc);
        else ok = false;
        return tc;
    }
    // Returns null so that a failing step can end with it, and reports only the first problem.
    DDS_TypeCode *bad(const char *what)
    {
        if (ok) VESK_TYPES_FAIL("cannot convert a type object: %s", what);
        ok = false;
        return nullptr;
    }

    DDS_TypeCode *from_ti(const TI &t, int depth)
    {
        // The depth covers collections and hashed types together. A reference by hash costs two
        // levels: starting from from_ti at 0, the members of the top type are at 2, those of a
        // member's type at 4.
        if (depth > 64) return bad("nested too deep");
        switch (t.kind) {
        // These are shared static type codes, so they do not go through keep and are not released
        // by the destructor.
        case TK_BOOLEAN: return &DDS_g_tc_boolean;
        case TK_BYTE: return &DDS_g_tc_octet;
        case TK_INT16: return &DDS_g_tc_short;
        case TK_INT32: return &DDS_g_tc_long;
        case TK_INT64: return &DDS_g_tc_longlong;
        case TK_UINT16: return &DDS_g_tc_ushort;
        case TK_UINT32: return &DDS_g_tc_ulong;
        case TK_UINT64: return &DDS_g_tc_ulonglong;
        case TK_FLOAT32: return &DDS_g_tc_float;
        case TK_FLOAT64: return &DDS_g_tc_double;
        case TK_FLOAT128: return &DDS_g_tc_longdouble;
        // The writer does not produce TK_INT8 or TK_UINT8, but identifiers from other sources may
        // contain them.
        case TK_INT8: return &DDS_g_tc_int8;
        case TK_UINT8: return &DDS_g_tc_uint8;
        case TK_CHAR8: return &DDS_g_tc_char;
        case TK_CHAR16: return &DDS_g_tc_wchar;
        case TI_STRING8_SMALL: case TI_STRING8_LARGE:
            return keep(DDS_TypeCodeFactory_create_string_tc(f, t.bound, nullptr));
        case TI_STRING16_SMALL: case TI_STRING16_LARGE:
            return keep(DDS_TypeCodeFactory_create_wstring_tc(f, t.bound, nullptr));
        case TI_PLAIN_SEQUENCE_SMALL: case TI_PLAIN_SEQUENCE_LARGE: {
            DDS_TypeCode *e = from_ti(*t.elem, depth + 1);
            // The element is converted first and checked, so a failure below ends the conversion
            // without creating the collection.
            return e ? keep(DDS_TypeCodeFactory_create_sequence_tc(f, t.bound, e, nullptr)) : nullptr;
        }
        case TI_PLAIN_ARRAY_SMALL: case TI_PLAIN_ARRAY_LARGE: {
            DDS_TypeCode *e = from_ti(*t.elem, depth + 1);
            return e ? keep(DDS_TypeCodeFactory_create_array_tc(f, (DDS_UnsignedLong)t.dims.size(), t.dims.data(), e, nullptr))
                     : nullptr;
        }
        case EK_MINIMAL: case EK_COMPLETE: return from_hash(t.kind, t.hash, depth + 1);
        default: return bad("unsupported type identifier");
        }
    }

    DDS_TypeCode *from_hash(uint8_t ek, const Hash &h, int depth)
    {
        auto key = std::make_pair(ek, h);
        auto it = made.find(key);
        // Checked before in_progress, so two members of the same type are a plain cache hit and
        // not taken for recursion.
        if (it != made.end()) return it->second;
        auto ot = objects.find(key);
        if (ot == objects.end()) return bad("a referenced type object is missing");
        // The object is being converted further up the stack, so it refers to itself. The key is
        // removed again once the conversion returns.
        if (!in_progress.insert(key).second) return bad("recursive types are not supported");
        DDS_TypeCode *tc = from_object(ot->second, ek, h, depth);
        in_progress.erase(key);
        if (tc) made[key] = tc;
        return tc;
    }

    // Stands in for the name that a minimal object lacks, built from the first 6 hash bytes as 12
    // hex digits. The same object therefore gets the same name each time, and the 22 characters
    // fit the buffer.
    static std::string anon_name(const Hash &h)
    {
        char buf[40];
        int n = snprintf(buf, sizeof buf, "anonymous_");
        for (int i = 0; i < 6; i++) n += snprintf(buf + n, sizeof buf - n, "%02x", h[i]);
        return buf;
    }

    // Reads what Builder::type_detail writes: two optional annotation parts, then the name. For a
    // minimal object nothing is read and name keeps the value the caller put in, the one from
    // anon_name.
    bool type_detail(R &in, int ek, std::string &name)
    {
        if (ek != EK_COMPLETE) return true;
        return in.skip_optional_appendable() && skip_optional_seq(in) && in.str(name);
    }
    // Presence byte, then a delimited sequence that is jumped over by its length; annotations are
    // not carried into the type code.
    bool skip_optional_seq(R &in)
    {
        uint8_t present;
        if (!in.u8(present)) return false;
        if (present > 1) return in.r.fail(2, "bad presence flag");
        if (!present) return true;
        size_t e = 0;
        return in.dh(e) && in.skip_to(e);
    }
    bool member_detail(R &in, int ek, std::string &name, uint32_t id)
    {
        if (ek == EK_COMPLETE) return in.str(name) && in.skip_optional_appendable() && skip_optional_seq(in);
        // The 4 hash bytes cannot be turned back into a name, so one is made from the id: id 7
        // gives member_7. Ids are distinct within a valid type, which keeps the made-up names
        // distinct as well.
        unsigned char nh[4];
        if (!in.bytes(nh, 4)) return false;
        name = "member_" + std::to_string(id);
        return true;
    }
    static DDS_ExtensibilityKind ext_of(uint16_t f)
    {
        // Mutable is tested first and wins if several bits are set; no bit at all counts as final.
        return (f & TF_MUTABLE) ? DDS_MUTABLE_EXTENSIBILITY : (f & TF_APPENDABLE) ? DDS_EXTENSIBLE_EXTENSIBILITY : DDS_FINAL_EXTENSIBILITY;
    }

    // Parses one recorded object and creates its type code, converting referenced types on the
    // way. The reader covers just this object's span, so its alignment starts at 0 as it did in
    // the buffer of Builder::object.
    DDS_TypeCode *from_object(const Span &s, uint8_t ek, const Hash &h, int depth)
    {
        R in(s.p, s.n);
        size_t top = 0;
        uint8_t oek, kind;
        if (!in.dh(top) || !in.u8(oek) || !in.u8(kind)) return bad("truncated type object");
        // The kind byte in the object must agree with the key it was looked up by, as it decides
        // below whether names or name hashes are read.
        if (oek != ek) return bad("equivalence kind differs from its identifier");
        std::string name = anon_name(h);
        switch (kind) {
        case TK_STRUCTURE: {
            uint16_t flags;
            size_t he = 0;
            TI base;
            // Minimal and complete headers both start with the base; skip_to then passes anything
            // that follows the fields known here.
            if (!in.u16(flags) || !in.dh(he) || !read_ti(in, base) || !type_detail(in, ek, name) || !in.skip_to(he))
                return bad("bad structure header");
            DDS_TypeCode *bt = nullptr;
            if (base.kind != TK_NONE) {
                bt = from_ti(base, depth + 1);
                if (!bt) return nullptr;
            }
            // A base makes it a value type, otherwise it is a plain structure. A value type that
            // Builder wrote as an alias of its base comes back through the TK_ALIAS case instead.
            DDS_TypeCode *tc = keep(bt ? DDS_TypeCodeFactory_create_value_tc(f, name.c_str(), ext_of(flags), bt, nullptr)
                                       : DDS_TypeCodeFactory_create_struct_tc(f, name.c_str(), ext_of(flags), nullptr));
            if (!tc) return nullptr;
            DDS_UnsignedLong tf = 0;
            if (flags & TF_NESTED) tf |= DDS_TYPECODE_NESTED;
            if (flags & TF_AUTOID_HASH) tf |= DDS_TYPECODE_AUTOID_HASH;
            DDS_TypeCode_set_flags(tc, tf, nullptr);
            DDS_TypeCode_set_representation_mask(tc, DDS_DATA_REPRESENTATION_MASK_DEFAULT, nullptr);
            size_t se = 0;
            uint32_t n;
            if (!in.dh(se) || !in.u32(n)) return bad("bad member list");
            // Each member takes at least its own length header, so a count above the bytes left
            // cannot be right and is refused before the loop.
            if (n > se - in.r.pos) return bad("member count beyond the input");
            for (uint32_t i = 0; i < n; i++) {
                size_t me = 0;
                uint32_t id;
                uint16_t mf;
                TI mt;
                std::string mname;
                // The member's type is converted only after the whole member has been read and its
                // length verified, so the position is already at the next member.
                if (!in.dh(me) || !in.u32(id) || !in.u16(mf) || !read_ti(in, mt) || !member_detail(in, ek, mname, id) ||
                    !in.skip_to(me))
                    return bad("bad member");
                DDS_TypeCode *t = from_ti(mt, depth + 1);
                if (!t) return nullptr;
                // Key takes precedence over optional, and a member with neither flag is required.
                DDS_Octet fl = (mf & MF_IS_KEY) ? DDS_TYPECODE_KEY_MEMBER
                               : (mf & MF_IS_OPTIONAL) ? DDS_TYPECODE_NONKEY_MEMBER
                                                       : DDS_TYPECODE_NONKEY_REQUIRED_MEMBER;
                if (DDS_TypeCode_add_member(tc, mname.c_str(), (DDS_Long)id, t, fl, nullptr) < 0) return bad("bad member");
                // Set on the member just added, the last in the list, since add_member has no
                // parameter for it.
                if (mf & MF_IS_EXTERNAL) tc->members[tc->member_count - 1].is_pointer = DDS_BOOLEAN_TRUE;
            }
            return in.skip_to(se) ? tc : bad("bad member list");
        }
        case TK_UNION: {
            uint16_t flags, df;
            size_t he = 0, de = 0;
            TI disc;
            if (!in.u16(flags) || !in.dh(he) || !type_detail(in, ek, name) || !in.skip_to(he)) return bad("bad union header");
            // Unlike the base of a structure, the discriminator has a delimited part of its own,
            // after the header.
            if (!in.dh(de) || !in.u16(df) || !read_ti(in, disc) || !in.skip_to(de)) return bad("bad discriminator");
            DDS_TypeCode *dt = from_ti(disc, depth + 1);
            if (!dt) return nullptr;
            DDS_TypeCode *tc = keep(DDS_TypeCodeFactory_create_union_tc(f, name.c_str(), ext_of(flags), dt, nullptr));
            if (!tc) return nullptr;
            if (flags & (TF_NESTED | TF_AUTOID_HASH))
                DDS_TypeCode_set_flags(tc, (flags & TF_NESTED ? DDS_TYPECODE_NESTED : 0) |
                                               (flags & TF_AUTOID_HASH ? DDS_TYPECODE_AUTOID_HASH : 0),
                                       nullptr);
            size_t se = 0;
            uint32_t n;
            if (!in.dh(se) || !in.u32(n)) return bad("bad branch list");
            if (n > se - in.r.pos) return bad("branch count beyond the input");
            for (uint32_t i = 0; i < n; i++) {
                size_t me = 0;
                uint32_t id, nl;
                uint16_t mf;
                TI mt;
                std::string mname;
                if (!in.dh(me) || !in.u32(id) || !in.u16(mf) || !read_ti(in, mt) || !in.u32(nl)) return bad("bad branch");
                // A label takes 4 bytes, so 12 bytes left in the branch allow at most 3. The check
                // comes before the vector is sized, so that a bad count does not cause a large
                // allocation.
                if (nl > (me - in.r.pos) / 4) return bad("label count beyond the input");
                std::vector<DDS_Long> labels(nl);
                for (uint32_t l = 0; l < nl; l++) {
                    uint32_t v;
                    if (!in.u32(v)) return bad("bad label");
                    labels[l] = (DDS_Long)v;
                }
                if (!member_detail(in, ek, mname, id) || !in.skip_to(me)) return bad("bad branch");
                DDS_TypeCode *t = from_ti(mt, depth + 1);
                if (!t) return nullptr;
                if (DDS_TypeCode_add_union_member(tc, mname.c_str(), (DDS_Long)id, t, (DDS_Long)nl, labels.data(),
                                                  (mf & MF_IS_DEFAULT) != 0, nullptr) < 0)
                    return bad("bad branch");
            }
            return in.skip_to(se) ? tc : bad("bad branch list");
        }
        case TK_ENUM: {
            uint16_t flags, bits;
            size_t he = 0;
            if (!in.u16(flags) || !in.dh(he) || !in.u16(bits) || !type_detail(in, ek, name) || !in.skip_to(he))
                return bad("bad enumeration header");
            if (bits > 32) return bad("enumeration wider than 32 bits");
            // Enumerations are created as final or extensible only; a mutable flag is lowered to
            // extensible.
            DDS_ExtensibilityKind ee = ext_of(flags) == DDS_MUTABLE_EXTENSIBILITY ? DDS_EXTENSIBLE_EXTENSIBILITY : ext_of(flags);
            DDS_TypeCode *tc = keep(DDS_TypeCodeFactory_create_enum_tc(f, name.c_str(), ee, nullptr));
            if (!tc) return nullptr;
            size_t se = 0;
            uint32_t n;
            if (!in.dh(se) || !in.u32(n)) return bad("bad literal list");
            if (n > se - in.r.pos) return bad("literal count beyond the input");
            DDS_Long default_value = 0;
            bool has_default = false;
            for (uint32_t i = 0; i < n; i++) {
                size_t le = 0, ce = 0;
                uint32_t v;
                uint16_t lf;
                std::string lname;
                // Minimal literals have no id, so the position in the list stands in for it and
                // the names become member_0, member_1 and so on.
                if (!in.dh(le) || !in.dh(ce) || !in.u32(v) || !in.u16(lf) || !in.skip_to(ce) ||
                    !member_detail(in, ek, lname, i) || !in.skip_to(le))
                    return bad("bad literal");
                if (DDS_TypeCode_add_enumerator(tc, lname.c_str(), (DDS_Long)v, nullptr) < 0) return bad("bad literal");
                // The first literal flagged as default wins, later ones are ignored. Without any
                // flag the default that create_enum_tc set stays in place.
                if ((lf & MF_IS_DEFAULT) && !has_default) {
                    has_default = true;
                    default_value = (DDS_Long)v;
                }
            }
            if (has_default) tc->default_value.u.int_value = default_value;
            return in.skip_to(se) ? tc : bad("bad literal list");
        }
        case TK_ALIAS: {
            uint16_t flags, rf;
            size_t he = 0, be = 0;
            TI rel;
            // The annotations that may follow the aliased type in a complete body are passed over
            // by skip_to.
            if (!in.u16(flags) || !in.dh(he) || !type_detail(in, ek, name) || !in.skip_to(he)) return bad("bad alias header");
            if (!in.dh(be) || !in.u16(rf) || !read_ti(in, rel) || !in.skip_to(be)) return bad("bad alias body");
            DDS_TypeCode *t = from_ti(rel, depth + 1);
            return t ? keep(DDS_TypeCodeFactory_create_alias_tc(f, name.c_str(), t, nullptr)) : nullptr;
        }
        // Builder never writes these, as it describes collections inside the identifier.
        // Collection objects from elsewhere become plain sequences and arrays, and a name in the
        // header is skipped.
        case TK_SEQUENCE: case TK_ARRAY: {
            uint16_t flags;
            size_t he = 0, ee = 0;
            uint32_t bound = 0;
            std::vector<uint32_t> dims;
            if (!in.u16(flags) || !in.dh(he)) return bad("bad collection header");
            if (kind == TK_SEQUENCE) {
                if (!in.u32(bound)) return bad("bad collection header");
            } else {
                uint32_t nd;
                if (!in.u32(nd) || nd == 0 || nd > 32) return bad("bad array bounds");
                for (uint32_t i = 0; i < nd; i++) {
                    uint32_t d;
                    if (!in.u32(d) || d == 0) return bad("bad array bounds");
                    dims.push_back(d);
                }
            }
            // Jumps past the rest of the header, including the detail of a complete object.
            if (!in.skip_to(he)) return bad("bad collection header");
            uint16_t ef;
            TI et;
            if (!in.dh(ee) || !in.u16(ef) || !read_ti(in, et) || !in.skip_to(ee)) return bad("bad collection element");
            DDS_TypeCode *e = from_ti(et, depth + 1);
            if (!e) return nullptr;
            return kind == TK_SEQUENCE
                       ? keep(DDS_TypeCodeFactory_create_sequence_tc(f, bound, e, nullptr))
                       : keep(DDS_TypeCodeFactory_create_array_tc(f, (DDS_UnsignedLong)dims.size(), dims.data(), e, nullptr));
        }
        default: return bad("unsupported type kind");
        }
    }

    // Reads a TypeObject at the reader's position, recording its span under its hash.
    bool record_object(R &in, uint8_t ek_expected, const Hash *given)
    {
        // Objects start on a multiple of 4, and start has to be taken after the padding so that
        // the span begins at the DHEADER.
        in.r.align(4);
        size_t start = in.r.pos, end = 0;
        if (!in.dh(end)) return false;
        uint8_t ek;
        if (!in.u8(ek) || (ek != EK_MINIMAL && ek != EK_COMPLETE)) return in.r.fail(2, "bad type object");
        // An ek_expected of 0 would accept both kinds.
        if (ek_expected && ek != ek_expected) return in.r.fail(2, "type object of the other equivalence kind");
        Span sp{in.r.buf + start, end - start};
        Hash h;
        // In a mapping each object is filed under the identifier it is paired with. A list of bare
        // objects has no identifiers, so the key is computed as Builder::hash does, over the span
        // with its header.
        if (given) {
            h = *given;
        } else {
            unsigned char d[16];
            md5(sp.p, sp.n, d);
            memcpy(h.data(), d, 14);
        }
        // A second object under the same key replaces the first.
        objects[{ek, h}] = sp;
        return in.skip_to(end);
    }
};

// Records the objects of the first two sequences of a type mapping, the minimal and the complete
// pairs. The third one, which links complete to minimal identifiers, is not needed for the
// conversion and is left unread.
bool read_mapping(Converter &c, const unsigned char *p, size_t n)
{
    R in(p, n);
    for (int pass = 0; pass < 2; pass++) {
        size_t e = 0;
        uint32_t count;
        if (!in.dh(e) || !in.u32(count)) return false;
        if (count > e - in.r.pos) return in.r.fail(2, "pair count beyond the input");
        for (uint32_t i = 0; i < count; i++) {
            TI t;
            if (!read_ti(in, t)) return false;
            if (t.kind != EK_MINIMAL && t.kind != EK_COMPLETE) return in.r.fail(2, "pair without a hashed identifier");
            // Objects are filed by the kind in their identifier, not by the pass they are found
            // in.
            if (!c.record_object(in, t.kind, &t.hash)) return false;
        }
        if (!in.skip_to(e)) return false;
    }
    return true;
}

// Picks the identifiers of the type itself out of a type information; dependencies are jumped
// over. A member that does not occur leaves its TI at kind 0, which callers have to check.
bool read_information_id(const unsigned char *p, size_t n, TI &minimal, TI &complete)
{
    R in(p, n);
    size_t top = 0;
    if (!in.dh(top)) return false;
    // Narrows the reader to the structure, so the loop ends there even if more bytes follow.
    in.r.end = top;
    while (in.r.pos < in.r.end) {
        uint32_t em, len;
        if (!in.u32(em)) return false;
        // Bits 0 to 27 are the member id, bits 28 to 30 the length code; the top bit is dropped by
        // both masks. 0x40001002 gives id 0x1002 and code 4.
        uint32_t id = em & 0x0FFFFFFF, lc = (em >> 28) & 7;
        if (lc != 4) {
            // the members we know are structures with NEXTINT; skip others by their length code
            if (lc < 4) {
                if (!in.r.need((size_t)1 << lc)) return false;
                in.r.pos += (size_t)1 << lc;
                continue;
            }
            return in.r.fail(2, "unexpected length code in type information");
        }
        if (!in.u32(len) || len > in.r.end - in.r.pos) return in.r.fail(1, "member beyond the input");
        size_t mend = in.r.pos + len;
        if (id == 0x1001 || id == 0x1002) {
            size_t d1 = 0, d2 = 0;
            TI &t = id == 0x1001 ? minimal : complete;
            // The two lengths belong to the structures around the identifier and are read only to
            // get past them.
            if (!in.dh(d1) || !in.dh(d2) || !read_ti(in, t)) return false;
        }
        // Continues at the declared end, which skips the object size and the list of dependencies.
        in.r.pos = mend;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------- C API

struct DDS_TypeObject {
    std::string bytes; // sequence<TypeObject>, complete, top first
};

struct DDS_TypeObjectFactory {
    int unused;
};

extern "C" {

DDS_Boolean DDS_TypeCode_to_type_information(const DDS_TypeCode *tc, DDS_OctetSeq *out)
{
    std::string s;
    // out is tested first, so nothing is built for a null result; the sequence is filled only once
    // the whole encoding has succeeded.
    return out && type_information(tc, s) && to_seq(s, out);
}

DDS_Boolean DDS_TypeCode_to_type_mapping(const DDS_TypeCode *tc, DDS_OctetSeq *out)
{
    std::string s;
    return out && type_mapping(tc, s) && to_seq(s, out);
}

DDS_Boolean DDS_TypeCode_to_type_identifier(const DDS_TypeCode *tc, DDS_Octet ek, DDS_OctetSeq *out)
{
    // Unlike the other conversions this one also takes primitives, strings and collections, as
    // each of them has an identifier. For types without a hash inside, ek makes no difference to
    // the result.
    if (!tc || !out || (ek != EK_MINIMAL && ek != EK_COMPLETE)) return DDS_BOOLEAN_FALSE;
    Builder b;
    W w;
    b.type_id(w, tc, ek);
    return b.ok && to_seq(w.b, out);
}

DDS_Boolean DDS_TypeCode_to_type_object(const DDS_TypeCode *tc, DDS_Octet ek, DDS_OctetSeq *out)
{
    if (!tc || !out || !is_hashed(tc) || (ek != EK_MINIMAL && ek != EK_COMPLETE)) return DDS_BOOLEAN_FALSE;
    Builder b;
    std::string o = b.object(tc, ek);
    return b.ok && to_seq(o, out);
}

DDS_Boolean DDS_XTypes_TypeInformation_get_complete_equivalence_hash(const DDS_Octet *info, DDS_UnsignedLong n, DDS_Octet hash[14])
{
    if (!info || !hash) return DDS_BOOLEAN_FALSE;
    TI mi, co;
    // Information that names only the minimal type counts as failure, and hash is then left
    // untouched.
    if (!read_information_id(info, n, mi, co) || co.kind != EK_COMPLETE) return DDS_BOOLEAN_FALSE;
    memcpy(hash, co.hash.data(), 14);
    return DDS_BOOLEAN_TRUE;
}

DDS_TypeCode *DDS_TypeCode_from_type_information(const DDS_Octet *info, DDS_UnsignedLong info_len, const DDS_Octet *map,
                                                 DDS_UnsignedLong map_len)
{
    if (!info || !map) return nullptr;
    TI mi, co;
    if (!read_information_id(info, info_len, mi, co)) {
        VESK_TYPES_FAIL("malformed type information");
        return nullptr;
    }
    Converter c;
    if (!read_mapping(c, map, map_len)) {
        VESK_TYPES_FAIL("malformed type mapping");
        return nullptr;
    }
    // The complete type is preferred because it keeps the names, but only if the mapping holds its
    // object. Otherwise the minimal one is used, with generated names; the check below catches
    // information that gives neither.
    const TI &top = c.objects.count({EK_COMPLETE, co.hash}) ? co : mi;
    if (top.kind != EK_COMPLETE && top.kind != EK_MINIMAL) {
        VESK_TYPES_FAIL("type information names no hashed type");
        return nullptr;
    }
    DDS_TypeCode *tc = c.from_ti(top, 0);
    if (!tc || !c.ok) return nullptr;
    // Takes a reference for the caller before the Converter goes out of scope and releases its
    // own. The caller has to delete the result.
    return DDS_TypeCode_retain(tc);
}

DDS_TypeObject *DDS_TypeObject_create_from_typecode(const DDS_TypeCode *tc)
{
    if (!tc || !is_hashed(tc)) {
        VESK_TYPES_FAIL("a type object needs a structure, union, enumeration or alias");
        return nullptr;
    }
    Builder b;
    std::vector<const DDS_TypeCode *> dep = b.deps_of(tc);
    W w;
    size_t d = w.dh();
    w.u32((uint32_t)(dep.size() + 1));
    // The type itself must come first, because DDS_TypeObject_convert_to_typecode takes the first
    // object as the top one. Length and count fill 8 bytes, so no padding is needed here.
    w.raw(b.object(tc, EK_COMPLETE));
    for (const DDS_TypeCode *t : dep) {
        w.align(4);
        w.raw(b.object(t, EK_COMPLETE));
    }
    w.end(d);
    if (!b.ok) return nullptr;
    auto *o = new (std::nothrow) DDS_TypeObject();
    // The object is owned by the caller and freed with DDS_TypeObject_delete; null is returned if
    // it cannot be allocated.
    if (o) o->bytes = std::move(w.b);
    return o;
}

void DDS_TypeObject_delete(DDS_TypeObject *self) { delete self; }

DDS_UnsignedLong DDS_TypeObject_get_serialized_size(const DDS_TypeObject *self)
{
    return self ? (DDS_UnsignedLong)self->bytes.size() : 0;
}

DDS_Boolean DDS_TypeObject_serialize(const DDS_TypeObject *self, char *buffer, DDS_UnsignedLong *length)
{
    if (!self || !buffer || !length) return DDS_BOOLEAN_FALSE;
    // On entry length is the capacity of the buffer, on success it becomes the number of bytes
    // written. If the buffer is too small, neither is changed.
    if (*length < self->bytes.size()) {
        VESK_TYPES_FAIL("buffer of %u bytes too small for a type object of %zu", *length, self->bytes.size());
        return DDS_BOOLEAN_FALSE;
    }
    memcpy(buffer, self->bytes.data(), self->bytes.size());
    *length = (DDS_UnsignedLong)self->bytes.size();
    return DDS_BOOLEAN_TRUE;
}

// Records all objects under hashes computed from their bytes, then converts from the first one.
// The result belongs to the caller.
DDS_TypeCode *DDS_TypeObject_convert_to_typecode(const DDS_TypeObject *self)
{
    if (!self) return nullptr;
    Converter c;
    R in(reinterpret_cast<const unsigned char *>(self->bytes.data()), self->bytes.size());
    size_t e = 0;
    uint32_t n;
    if (!in.dh(e) || !in.u32(n) || n == 0 || n > e - in.r.pos) {
        VESK_TYPES_FAIL("malformed type object");
        return nullptr;
    }
    Hash first{};
    for (uint32_t i = 0; i < n; i++) {
        size_t before = in.r.pos;
        if (!c.record_object(in, EK_COMPLETE, nullptr)) {
            VESK_TYPES_FAIL("malformed type object");
            return nullptr;
        }
        if (i == 0) {
            // Repeats the padding that record_object applies, so that the hash covers the same
            // span as the key: a position of 21 becomes 24. The reader's position is now the end
            // of that object.
            size_t start = (before + 3) & ~(size_t)3;
            unsigned char d[16];
            md5(self->bytes.data() + start, in.r.pos - start, d);
            memcpy(first.data(), d, 14);
        }
    }
    DDS_TypeCode *tc = c.from_hash(EK_COMPLETE, first, 0);
    if (!tc || !c.ok) return nullptr;
    return DDS_TypeCode_retain(tc);
}

DDS_Boolean DDS_TypeObject_equal(const DDS_TypeObject *a, const DDS_TypeObject *b)
{
    // Compares the serialized bytes, so names and the order of members count; null is equal to
    // nothing, not even to null.
    return a && b && a->bytes == b->bytes;
}

DDS_Boolean DDS_TypeObject_is_assignable_w_property(const DDS_TypeObject *reader, const DDS_TypeObject *writer,
                                                    const DDS_TypeObjectAssignabilityProperty *prop)
{
    if (!reader || !writer) return DDS_BOOLEAN_FALSE;
    // Identical descriptions are assignable without conversion, before any of the options is
    // considered.
    if (reader->bytes == writer->bytes) return DDS_BOOLEAN_TRUE;
    DDS_TypeCode *r = DDS_TypeObject_convert_to_typecode(reader);
    DDS_TypeCode *w = DDS_TypeObject_convert_to_typecode(writer);
    DDS_TypeConsistencyEnforcementQosPolicy opt = DDS_TYPE_CONSISTENCY_ENFORCEMENT_QOS_POLICY_DEFAULT;
    // Without properties the default policy applies unchanged.
    if (prop) {
        opt.ignore_sequence_bounds = prop->ignore_sequence_bounds;
        opt.ignore_string_bounds = prop->ignore_string_bounds;
        opt.ignore_member_names = prop->ignore_member_names;
        opt.prevent_type_widening = prop->prevent_type_widening;
        opt.force_type_validation = prop->force_type_validation;
        opt.ignore_enum_literal_names = prop->ignore_enum_literal_names;
    }
    // A side that cannot be converted makes the answer false. Both type codes were retained for
    // this function and are given back below in either case.
    DDS_Boolean res = r && w && DDS_TypeCode_is_assignable(r, w, &opt, nullptr);
    DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), r, nullptr);
    DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), w, nullptr);
    return res;
}

DDS_TypeObjectFactory *DDS_TypeObjectFactory_new(void)
{
    // Comes from calloc, so it has to be released with free, as DDS_TypeObjectFactory_delete does.
    // The factory holds no state, and the functions that take one ignore it.
    return static_cast<DDS_TypeObjectFactory *>(calloc(1, sizeof(DDS_TypeObjectFactory)));
}

void DDS_TypeObjectFactory_delete(DDS_TypeObjectFactory *self) { free(self); }

DDS_TypeObject *DDS_TypeObjectFactory_create_typeobject_from_serialize_buffer(DDS_TypeObjectFactory *, const char *buffer,
                                                                            DDS_UnsignedLong length)
{
    // The smallest input holds a 4-byte length and a 4-byte count.
    if (!buffer || length < 8) {
        VESK_TYPES_FAIL("no serialized type object");
        return nullptr;
    }
    auto *o = new (std::nothrow) DDS_TypeObject();
    if (!o) return nullptr;
    o->bytes.assign(buffer, length);
    // validate now so that a bad buffer fails here and not at first use
    DDS_TypeCode *tc = DDS_TypeObject_convert_to_typecode(o);
    if (!tc) {
        delete o;
        return nullptr;
    }
    // The trial result is not kept; each later conversion parses the bytes again.
    DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr);
    return o;
}

void DDS_TypeObjectFactory_delete_typeobject(DDS_TypeObjectFactory *, DDS_TypeObject *o) { delete o; }

// The V2 functions forward to the ones above, so both sets share one format and one object type.
DDS_TypeObjectV2 *DDS_TypeObjectV2_create_from_typecode(const DDS_TypeCode *tc) { return DDS_TypeObject_create_from_typecode(tc); }
void DDS_TypeObjectV2_delete(DDS_TypeObjectV2 *self) { DDS_TypeObject_delete(self); }
DDS_Boolean DDS_TypeObjectV2_serialize(const DDS_TypeObjectV2 *self, char *buffer, DDS_UnsignedLong *length)
{
    return DDS_TypeObject_serialize(self, buffer, length);
}
DDS_TypeCode *DDS_TypeObjectV2_convert_to_typecode(const DDS_TypeObjectV2 *self) { return DDS_TypeObject_convert_to_typecode(self); }

DDS_Boolean QELCdrTypeCode_serialize(const DDS_TypeCode *tc, char *buffer, DDS_UnsignedLong *length)
{
    if (!length) return DDS_BOOLEAN_FALSE;
    DDS_TypeObject *o = DDS_TypeObject_create_from_typecode(tc);
    if (!o) return DDS_BOOLEAN_FALSE;
    DDS_Boolean ok;
    // A null buffer asks for the size only: length receives the number of bytes needed, so a
    // caller can allocate and call again.
    if (!buffer) {
        *length = DDS_TypeObject_get_serialized_size(o);
        ok = DDS_BOOLEAN_TRUE;
    } else {
        ok = DDS_TypeObject_serialize(o, buffer, length);
    }
    DDS_TypeObject_delete(o);
    return ok;
}

DDS_TypeCode *QELCdrTypeCode_deserialize(const char *buffer, DDS_UnsignedLong length)
{
    // The factory argument is unused, so null will do. The bytes are converted twice, once for
    // validation and once for the result.
    DDS_TypeObject *o = DDS_TypeObjectFactory_create_typeobject_from_serialize_buffer(nullptr, buffer, length);
    if (!o) return nullptr;
    DDS_TypeCode *tc = DDS_TypeObject_convert_to_typecode(o);
    DDS_TypeObject_delete(o);
    return tc;
}

// Gives back the reference that QELCdrTypeCode_deserialize returned.
void QELCdrTypeCode_destroyTypeCode(DDS_TypeCode *tc) { DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr); }

DDS_TypeObject *QELCdrTypeObjectFactory_createTypeObjectFromTypeCode(DDS_TypeObjectFactory *f, const char *buffer,
                                                                    DDS_UnsignedLong length)
{
    // Despite its name it takes the serialized bytes, as written by QELCdrTypeCode_serialize, not
    // a type code.
    return DDS_TypeObjectFactory_create_typeobject_from_serialize_buffer(f, buffer, length);
}

} // extern "C"
