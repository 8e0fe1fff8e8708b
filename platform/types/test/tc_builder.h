// Test helper: builds type codes with the factory in a few lines and releases them at the end.
#pragma once

#include <initializer_list>
#include <vector>

#include "vesk/types/typecode.h"

namespace tctest {

// Describes type codes as plain initializer lists and turns them into factory calls. Mem and
// Branch are the input records for struct members and union branches; Pool reads them, creates the
// type codes and records each one for release. A type code made by one call can be passed as an
// element or member type to the next, so nested types are built from the inside out. The returned
// pointers belong to the Pool: callers must not delete them or use them after it is destroyed.
struct Mem {
    const char *name;
    const DDS_TypeCode *type;
    DDS_Octet flags = DDS_TYPECODE_NONKEY_REQUIRED_MEMBER;
    // The invalid id asks the type code to choose the id itself; an explicit value is passed on as
    // given.
    DDS_Long id = DDS_TYPECODE_MEMBER_ID_INVALID;
};

struct Branch {
    const char *name;
    const DDS_TypeCode *type;
    // One branch may answer to several discriminator values; {1, 2} selects it for both.
    std::vector<DDS_Long> labels;
    bool is_default = false;
};

constexpr DDS_Octet KEY = DDS_TYPECODE_KEY_MEMBER;
constexpr DDS_Octet OPT = DDS_TYPECODE_NONKEY_MEMBER;

// Owns every type code it makes.
class Pool {
public:
    ~Pool()
    {
        // Releases in creation order, so an element type goes before the sequence or struct built
        // on it.
        for (auto *tc : made_) DDS_TypeCodeFactory_delete_tc(F(), tc, nullptr);
    }
    static DDS_TypeCodeFactory *F() { return DDS_TypeCodeFactory_get_instance(); }

    // Every maker passes its result through here. Null is returned but not recorded, so a failed
    // creation leaves nothing to release.
    DDS_TypeCode *keep(DDS_TypeCode *tc)
    {
        if (tc) made_.push_back(tc);
        return tc;
    }
    DDS_TypeCode *str(DDS_UnsignedLong bound = 0) { return keep(DDS_TypeCodeFactory_create_string_tc(F(), bound, nullptr)); }
    DDS_TypeCode *wstr(DDS_UnsignedLong bound = 0) { return keep(DDS_TypeCodeFactory_create_wstring_tc(F(), bound, nullptr)); }
    DDS_TypeCode *seq(const DDS_TypeCode *e, DDS_UnsignedLong bound = 0)
    {
        return keep(DDS_TypeCodeFactory_create_sequence_tc(F(), bound, e, nullptr));
    }
    DDS_TypeCode *arr(const DDS_TypeCode *e, std::initializer_list<DDS_UnsignedLong> dims)
    {
        // The factory wants a count and a pointer, so {2, 3} arrives as two dimensions.
        std::vector<DDS_UnsignedLong> d(dims);
        return keep(DDS_TypeCodeFactory_create_array_tc(F(), (DDS_UnsignedLong)d.size(), d.data(), e, nullptr));
    }
    DDS_TypeCode *alias(const char *name, const DDS_TypeCode *t) { return keep(DDS_TypeCodeFactory_create_alias_tc(F(), name, t, nullptr)); }
    DDS_TypeCode *enm(const char *name, std::initializer_list<const char *> names, DDS_ExtensibilityKind e = DDS_FINAL_EXTENSIBILITY)
    {
        DDS_TypeCode *tc = keep(DDS_TypeCodeFactory_create_enum_tc(F(), name, e, nullptr));
        DDS_Long v = 0;
        // Values follow the list order from 0: {"RED", "GREEN"} gives RED 0 and GREEN 1.
        for (auto *n : names) DDS_TypeCode_add_enumerator(tc, n, v++, nullptr);
        return tc;
    }
    DDS_TypeCode *st(const char *name, DDS_ExtensibilityKind e, std::initializer_list<Mem> ms, const DDS_TypeCode *base = nullptr,
                     bool hashed = false)
    {
        // A base turns the result into a value type; without one it is a plain struct.
        DDS_TypeCode *tc = keep(base ? DDS_TypeCodeFactory_create_value_tc(F(), name, e, base, nullptr)
                                     : DDS_TypeCodeFactory_create_struct_tc(F(), name, e, nullptr));
        // Set before the members are added, because their automatic ids depend on it.
        if (hashed) DDS_TypeCode_set_flags(tc, DDS_TYPECODE_AUTOID_HASH, nullptr);
        for (auto &m : ms) DDS_TypeCode_add_member(tc, m.name, m.id, m.type, m.flags, nullptr);
        return tc;
    }
    DDS_TypeCode *un(const char *name, DDS_ExtensibilityKind e, const DDS_TypeCode *disc, std::initializer_list<Branch> bs)
    {
        DDS_TypeCode *tc = keep(DDS_TypeCodeFactory_create_union_tc(F(), name, e, disc, nullptr));
        for (auto &b : bs)
            DDS_TypeCode_add_union_member(tc, b.name, DDS_TYPECODE_MEMBER_ID_INVALID, b.type, (DDS_Long)b.labels.size(),
                                          b.labels.data(), b.is_default, nullptr);
        return tc;
    }

private:
    std::vector<DDS_TypeCode *> made_;
};

} // namespace tctest
