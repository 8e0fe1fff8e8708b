// Type codes built member by member for the tests of tables stored one column per member, and the
// reference the rebuilt samples are compared with: a sample set through the dynamic-data API,
// encoded and decoded by the platform's CDR.
#ifndef CORVANE_TEST_LEGACY_TYPES_HPP
#define CORVANE_TEST_LEGACY_TYPES_HPP

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vesk/types/dynamicdata.h"
#include "vesk/types/typecode.h"

namespace legacy_types {

// Builds type codes and dynamic-data samples for tests and compares two samples by way of CDR. A
// Types object makes type codes through the shared factory and remembers the pointers until its
// destructor deletes them, so a code must not be used after that object is gone. Sample and Bound
// tie dynamic-data objects to a scope in the same way. A test builds its types first, fills
// samples made from them, and hands the result to same_as_cdr_round_trip, which needs two samples
// that are still alive.
inline DDS_TypeCodeFactory *factory() { return DDS_TypeCodeFactory_get_instance(); }

// Releases the type codes a test made.
class Types {
public:
    Types() = default;
    ~Types()
    {
        // Runs backwards through creation order, so a struct or alias is deleted before the codes
        // that were passed in to build it.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) DDS_TypeCodeFactory_delete_tc(factory(), *it, nullptr);
    }
    // A copy would hold the same pointers and delete them a second time.
    Types(const Types &) = delete;
    Types &operator=(const Types &) = delete;

    // Takes over tc and hands the same pointer back, so a create call can be wrapped in place. The
    // caller must not delete it, nor pass one pointer twice.
    DDS_TypeCode *keep(DDS_TypeCode *tc)
    {
        made_.push_back(tc);
        return tc;
    }
    DDS_TypeCode *structure(const std::string &name, const std::vector<std::pair<std::string, const DDS_TypeCode *>> &members)
    {
        DDS_TypeCode *tc = keep(DDS_TypeCodeFactory_create_struct_tc(factory(), name.c_str(), DDS_FINAL_EXTENSIBILITY, nullptr));
        add(tc, members);
        return tc;
    }
    DDS_TypeCode *value(const std::string &name, const DDS_TypeCode *base,
                        const std::vector<std::pair<std::string, const DDS_TypeCode *>> &members)
    {
        DDS_TypeCode *tc =
                keep(DDS_TypeCodeFactory_create_value_tc(factory(), name.c_str(), DDS_FINAL_EXTENSIBILITY, base, nullptr));
        add(tc, members);
        return tc;
    }
    // Branch i has the label i + 1.
    DDS_TypeCode *union_of(const std::string &name, const std::vector<std::pair<std::string, const DDS_TypeCode *>> &branches)
    {
        // The discriminator is a long, which is why the labels below are DDS_Long.
        DDS_TypeCode *tc = keep(
                DDS_TypeCodeFactory_create_union_tc(factory(), name.c_str(), DDS_FINAL_EXTENSIBILITY, &DDS_g_tc_long, nullptr));
        DDS_Long label = 1;
        for (const auto &[branch, type] : branches) {
            DDS_TypeCode_add_union_member(tc, branch.c_str(), DDS_TYPECODE_MEMBER_ID_INVALID, type, 1, &label,
                                          DDS_BOOLEAN_FALSE, nullptr);
            ++label;
        }
        return tc;
    }
    DDS_TypeCode *sequence(const DDS_TypeCode *element, DDS_UnsignedLong bound)
    {
        return keep(DDS_TypeCodeFactory_create_sequence_tc(factory(), bound, element, nullptr));
    }
    // The number of dimensions comes from the vector: {2, 3} makes a two-dimensional array.
    DDS_TypeCode *array(const DDS_TypeCode *element, std::vector<DDS_UnsignedLong> dimensions)
    {
        return keep(DDS_TypeCodeFactory_create_array_tc(factory(), static_cast<DDS_UnsignedLong>(dimensions.size()),
                                                        dimensions.data(), element, nullptr));
    }
    DDS_TypeCode *string(DDS_UnsignedLong bound) { return keep(DDS_TypeCodeFactory_create_string_tc(factory(), bound, nullptr)); }
    DDS_TypeCode *wstring(DDS_UnsignedLong bound)
    {
        return keep(DDS_TypeCodeFactory_create_wstring_tc(factory(), bound, nullptr));
    }
    DDS_TypeCode *alias(const std::string &name, const DDS_TypeCode *target)
    {
        return keep(DDS_TypeCodeFactory_create_alias_tc(factory(), name.c_str(), target, nullptr));
    }

private:
    // Shared by structure and value. Members keep the order of the vector, and they are added as
    // non-key, so types built here have no key members of their own.
    static void add(DDS_TypeCode *tc, const std::vector<std::pair<std::string, const DDS_TypeCode *>> &members)
    {
        for (const auto &[member, type] : members)
            DDS_TypeCode_add_member(tc, member.c_str(), DDS_TYPECODE_MEMBER_ID_INVALID, type,
                                    DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, nullptr);
    }
    std::vector<DDS_TypeCode *> made_;
};

// A dynamic-data sample deleted with the test.
struct Sample {
    explicit Sample(const DDS_TypeCode *type) : data(DDS_DynamicData_new(type, nullptr)) {}
    ~Sample() { DDS_DynamicData_delete(data); }
    Sample(const Sample &) = delete;
    Sample &operator=(const Sample &) = delete;
    DDS_DynamicData *data;
};

// Binds a complex member for the scope.
struct Bound {
    // The inner object starts without a type because the bind attaches it to the member. EXPECT is
    // used since ASSERT returns from its function and cannot stand in a constructor; after a
    // failed bind the object still exists and the test goes on.
    Bound(DDS_DynamicData *parent, const char *name, DDS_DynamicDataMemberId id = 0)
        : parent(parent), data(DDS_DynamicData_new(nullptr, nullptr))
    {
        EXPECT_EQ(DDS_DynamicData_bind_complex_member(parent, data, name, id), DDS_RETCODE_OK) << name;
    }
    ~Bound()
    {
        // Unbinding comes before the delete, while both objects still exist, so the parent must
        // outlive this object.
        DDS_DynamicData_unbind_complex_member(parent, data);
        DDS_DynamicData_delete(data);
    }
    Bound(const Bound &) = delete;
    Bound &operator=(const Bound &) = delete;
    DDS_DynamicData *parent;
    DDS_DynamicData *data;
};

// The expected sample after a CDR round trip (encode, decode into a fresh sample) equals the
// rebuilt one.
inline ::testing::AssertionResult same_as_cdr_round_trip(const DDS_DynamicData *rebuilt, const DDS_DynamicData *expected)
{
    DDS_UnsignedLong length = 0;
    // The call without a buffer only asks for the length; the second call fills a buffer of that
    // size.
    if (DDS_DynamicData_to_cdr_buffer(expected, nullptr, &length) != DDS_RETCODE_OK)
        return ::testing::AssertionFailure() << "expected sample does not encode";
    std::vector<char> buffer(length);
    if (DDS_DynamicData_to_cdr_buffer(expected, buffer.data(), &length) != DDS_RETCODE_OK)
        return ::testing::AssertionFailure() << "expected sample does not encode";
    // Uses the type of expected, not of rebuilt, and is deleted on whichever return follows.
    Sample decoded(DDS_DynamicData_get_type(expected));
    if (DDS_DynamicData_from_cdr_buffer(decoded.data, buffer.data(), length) != DDS_RETCODE_OK)
        return ::testing::AssertionFailure() << "expected sample does not decode";
    if (!DDS_DynamicData_equal(rebuilt, decoded.data)) return ::testing::AssertionFailure() << "samples differ";
    return ::testing::AssertionSuccess();
}

}  // namespace legacy_types

#endif
