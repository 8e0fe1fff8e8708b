// Interpreter programs: a type code compiled into the form the interpreter walks. Each node
// knows its resolved kind, its size and alignment in a sample, member offsets (from the type's
// sample-access information when it has one, else by the C rules), the extensibility and the
// key members. Sample operations (initialise, finalise, copy, equal) work on any sample laid out
// as the node says: native C structures and dynamic data alike.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "types_internal.h"
#include "vesk/types/sequence.h"
#include "vesk/types/typecode.h"
#include "vesk/types/cdr.h"

namespace vesk::types {

struct Prog;

struct MemberProg {
    const char *name;
    int32_t id;          // XTypes member id
    Prog *type;
    uint32_t offset;     // in the containing sample (struct) or in the branch area (union: 0)
    bool key;
    bool optional;
    bool external;       // held through a pointer
    bool inline_str;     // optional or external string: the string pointer itself (null = absent)
    const DDS_Long *labels;
    int32_t label_count;
    bool is_default;
    const DDS_TypeCodeMember *tcm;
    // Class binding: the holder accessor of an optional member (null otherwise).
    QELXCdrExternalValueAccessor ext = nullptr;
};

// Where the key of a whole serialized sample lies when nothing of variable size comes before it
// (key_scan.cpp): the DHEADERs to check and the key's values to copy, all at fixed offsets.
struct KeyPlan {
    struct Dheader {
        uint32_t at;       // offset of the DHEADER (from the start of the buffer)
        uint32_t min_len;  // the bytes of its body the key reads
        int32_t parent;    // the enclosing DHEADER, -1 for none
    };
    struct Copy {
        uint32_t at;    // offset of the first value
        uint32_t out;   // its offset in the key
        uint32_t size;  // of one value
        uint32_t count;
    };
    bool valid = false;
    uint32_t end = 0;       // the walk reads nothing at or past this offset
    uint32_t key_size = 0;  // bytes of the key (big-endian XCDR2)
    std::vector<Dheader> dheaders;
    std::vector<Copy> copies;
};

struct Prog {
    DDS_TCKind kind = DDS_TK_NULL;
    const DDS_TypeCode *tc = nullptr;      // the resolved type code
    uint32_t size = 0, align = 1;          // in a sample
    DDS_ExtensibilityKind ext = DDS_FINAL_EXTENSIBILITY;
    uint32_t bound = 0;                    // strings, sequences: 0 = unbounded
    uint32_t count = 0;                    // arrays: element count
    Prog *elem = nullptr;                  // sequence / array element, union discriminator
    Prog *base = nullptr;                  // value type base (members already include it)
    std::vector<MemberProg> members;       // structs: flattened (base first); unions: branches
    uint32_t branch_offset = 0;            // unions: offset of the branch area
    // Unions of the procedural mapping whose sample-access information places every branch
    // (`members[b].offset`): branches side by side, all initialised whatever the
    // discriminator holds, so selecting a branch only writes the discriminator.
    bool side_by_side = false;
    int32_t default_branch = -1;
    bool keyed = false;                    // has key members (own or inherited)
    bool key_type = false;                 // used as (part of) a key in the top-level type
    bool plain = false;                    // sample bytes equal the CDR body (see below)
    bool has_optional = false;
    int own_member_start = 0;              // first own member in `members` (after the base's)
    // Cached sizes, computed at build time.
    uint64_t max_size[2][2] = {{0, 0}, {0, 0}};    // [xcdr2][key_only], unbounded = UINT64_MAX
    bool max_size_known = false;           // max_size holds the sizes (the root of its programs)
    KeyPlan key_plan[2];                   // [xcdr2], the root of its programs only
    uint32_t min_elem_cdr = 1;             // minimum encoded size of one element (>= 0)
    // Class binding (programs built with a property): strings and sequences held as container
    // objects, structures as C++ objects (see class_binding.cpp).
    const DDS_TypeCodeContainerAccessInfo *cai = nullptr;
    const DDS_TypeCodeClassAccessInfo *cls = nullptr;
};

constexpr uint64_t kUnbounded = UINT64_MAX;

// Offset of branch b in a union sample.
inline uint32_t union_branch_offset(const Prog *u, int b)
{
    return u->side_by_side ? u->members[b].offset : u->branch_offset;
}

// A compiled type: every node reachable from the root.
struct Programs {
    std::vector<std::unique_ptr<Prog>> nodes;
    Prog *root = nullptr;
    DDS_TypeCode *tc = nullptr;           // retained
    std::atomic<int> refs{1};
    int global_refs = 0;                  // asserts in the process-wide list
    bool class_binding = false;           // built with a program property
    QELXCdrExternalValueAccessor ext = nullptr;
    const void *source_sai = nullptr;     // global list: the asserting type code's access record
};

// Optional and external members are held through a pointer to their value, except strings,
// whose pointer is the value itself (null = absent).
inline bool held_by_pointer(const MemberProg &m) { return (m.optional || m.external) && !m.inline_str; }
// The member's value in sample s, null when an optional member is absent.
inline const void *member_value(const MemberProg &m, const void *s)
{
    const char *p = static_cast<const char *>(s) + m.offset;
    if (m.ext) return m.ext(const_cast<char *>(p), QEL_XCDR_EXTERNAL_GET, m.type->tc, m.type->size);
    if (!(m.optional || m.external)) return p;
    if (m.inline_str) return (*reinterpret_cast<void *const *>(p) || !m.optional) ? p : nullptr;
    return *reinterpret_cast<void *const *>(p);
}
void *member_value_for_write_slow(const MemberProg &m, void *s);
// The member's storage for writing: an absent optional member is created (a string stays null
// until written). Null when out of memory.
inline void *member_value_for_write(const MemberProg &m, void *s)
{
    if (!held_by_pointer(m)) return static_cast<char *>(s) + m.offset;
    return member_value_for_write_slow(m, s);
}
// Makes an optional member absent.
void member_release(const MemberProg &m, void *s);

// Builds programs for a type code; null (and a log line) when the type code is malformed.
Programs *programs_build(const DDS_TypeCode *tc);
// With a program property: the class binding of the type codes' kind-6 access records is used.
Programs *programs_build(const DDS_TypeCode *tc, const QELXCdrProgramProperty *property);
void programs_release(Programs *p);
Programs *programs_retain(Programs *p);

// Sample operations.
bool sample_init(const Prog *p, void *sample, bool alloc_optional = false);
void sample_fini(const Prog *p, void *sample);
bool sample_copy(const Prog *p, void *dst, const void *src);
bool sample_equal(const Prog *p, const void *a, const void *b);
// Union helpers: current branch index (-1 none) for a discriminator value.
int union_branch_for(const Prog *u, int64_t disc);
int64_t read_disc(const Prog *u, const void *sample);
void write_disc(const Prog *u, void *sample, int64_t v);
// Default discriminator value selecting the first branch (or a value selecting none).
int64_t union_default_disc(const Prog *u);
// A discriminator value selecting branch b (its first label, or for the default branch a value
// no label uses); false when there is none.
bool union_disc_for_branch(const Prog *u, int b, int64_t &out);
// Switches a union to a branch: finalises the old branch, initialises the new one.
bool union_select(const Prog *u, void *sample, int64_t disc);

// Sequence element management with a program element.
bool seq_resize(const Prog *seqp, DDS_SeqHeader *seq, uint32_t length);
// Finalise / initialise a range of elements.
inline char *seq_buf(const DDS_SeqHeader *s) { return static_cast<char *>(s->_contiguous_buffer); }

// Class binding: container operations (class_binding.cpp).
uint32_t class_seq_length(const Prog *p, const void *container);
char *class_seq_buffer(const Prog *p, void *container);
bool class_sample_init(const Prog *p, void *s);
void class_sample_fini(const Prog *p, void *s);
bool class_sample_copy(const Prog *p, void *d, const void *s);
bool class_sample_equal(const Prog *p, const void *a, const void *b);
bool class_sample_reset(const Prog *p, void *s);
bool class_sample_reset(const Prog *p, void *s, bool keep_holders);

// Primitive read/write of a value of a primitive or enum program at `ptr` as signed 64-bit.
int64_t load_int(DDS_TCKind k, const void *ptr);
void store_int(DDS_TCKind k, void *ptr, int64_t v);

} // namespace vesk::types
