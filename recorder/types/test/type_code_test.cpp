// Type codes of the class mapping, against the procedural mapping of the same IDL (vozuvitypes),
// which is the reference of every type code.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "ServiceAdmin.h"
#include "ServiceAdminPlugin.hpp"
#include "ServiceCommon.h"
#include "ServiceCommonPlugin.hpp"

// Counts the allocations of the process, to show that a completed entry point allocates nothing.
#include "testsupport/counting_new.hpp"

namespace {

using namespace QEL::Service;
using namespace QEL::Service::Monitoring;
using namespace QEL::Service::Admin;

// The pointers are kept uncalled, so building the table completes no type code; the tests decide
// when an entry point is first used. Two of them lead to the class mapping and the third to the
// procedural one, whose getter returns a non-const pointer.
struct TypeCase {
    const char *name;
    const DDS_TypeCode *(*class_tc)();
    const DDS_TypeCode *(*dynamic_tc)();
    DDS_TypeCode *(*procedural_tc)();
};

// Wraps the call chain in a plain function so that its address fits TypeCase::dynamic_tc. It
// returns the address of the type code that the dynamic type refers to, not of a copy, which lets
// the tests compare it by identity.
template <typename T>
const DDS_TypeCode *dynamic_of()
{
    return &qel::topic::dynamic_type<T>::get().native();
}

// TYPE_CASE(EntityState, QEL_Service_EntityState) gives the name "EntityState" for failure
// messages and pastes the getter QEL_Service_EntityState_get_typecode. T is looked up through the
// using directives above, while C needs the full prefix of the procedural name.
#define TYPE_CASE(T, C)                                                                                  \
    TypeCase                                                                                             \
    {                                                                                                    \
        #T, &qel::topic::native_type_code<T>::get, &dynamic_of<T>, &C##_get_typecode                     \
    }

// A type takes part in the equality and allocation tests through its row here, so a new type needs
// one. Aliases are named by their tag types, because a C++ alias is no type of its own and could
// not select a template specialization.
const TypeCase kTypes[] = {
    TYPE_CASE(XmlString_AliasTag_t, QEL_Service_XmlString),
    TYPE_CASE(ResourceId_AliasTag_t, QEL_Service_ResourceId),
    TYPE_CASE(FilePath_AliasTag_t, QEL_Service_FilePath),
    TYPE_CASE(BoundedString_AliasTag_t, QEL_Service_BoundedString),
    TYPE_CASE(EntityStateKind, QEL_Service_EntityStateKind),
    TYPE_CASE(EntityState, QEL_Service_EntityState),
    TYPE_CASE(BuiltinTopicKey, QEL_Service_BuiltinTopicKey),
    TYPE_CASE(ResourceGuid, QEL_Service_Monitoring_ResourceGuid),
    TYPE_CASE(KeyedResource, QEL_Service_Monitoring_KeyedResource),
    TYPE_CASE(ResourceKind, QEL_Service_Monitoring_ResourceKind),
    TYPE_CASE(ResourceKindIndex, QEL_Service_Monitoring_ResourceKindIndex),
    TYPE_CASE(DistributionTopicKind, QEL_Service_Monitoring_DistributionTopicKind),
    TYPE_CASE(EntityConfig, QEL_Service_Monitoring_EntityConfig),
    TYPE_CASE(EntityEvent, QEL_Service_Monitoring_EntityEvent),
    TYPE_CASE(HostConfig, QEL_Service_Monitoring_HostConfig),
    TYPE_CASE(ProcessConfig, QEL_Service_Monitoring_ProcessConfig),
    TYPE_CASE(StatisticMetrics, QEL_Service_Monitoring_StatisticMetrics),
    TYPE_CASE(StatisticVariable, QEL_Service_Monitoring_StatisticVariable),
    TYPE_CASE(HostPeriodic, QEL_Service_Monitoring_HostPeriodic),
    TYPE_CASE(ProcessPeriodic, QEL_Service_Monitoring_ProcessPeriodic),
    TYPE_CASE(ThreadPeriodic, QEL_Service_Monitoring_ThreadPeriodic),
    TYPE_CASE(ThreadPoolPeriodic, QEL_Service_Monitoring_ThreadPoolPeriodic),
    TYPE_CASE(NetworkPerformance, QEL_Service_Monitoring_NetworkPerformance),
    TYPE_CASE(CountStatus, QEL_Service_Monitoring_CountStatus),
    TYPE_CASE(CommandActionKind, QEL_Service_Admin_CommandActionKind),
    TYPE_CASE(CommandReplyRetcode, QEL_Service_Admin_CommandReplyRetcode),
    TYPE_CASE(OctetBody_AliasTag_t, QEL_Service_Admin_OctetBody),
    TYPE_CASE(StringBody_AliasTag_t, QEL_Service_Admin_StringBody),
    TYPE_CASE(ResourceIdentifier_AliasTag_t, QEL_Service_Admin_ResourceIdentifier),
    TYPE_CASE(EntityName_AliasTag_t, QEL_Service_Admin_EntityName),
    TYPE_CASE(CommandRequest, QEL_Service_Admin_CommandRequest),
    TYPE_CASE(CommandReply, QEL_Service_Admin_CommandReply),
};

// Every type code reachable from tc carries the class binding where it has an access record:
// named types and anonymous strings and sequences; anonymous arrays carry none.
void expect_class_binding(const DDS_TypeCode *tc, const std::string &path)
{
    // A missing type code is reported with its path and ends this branch, since everything below
    // dereferences tc.
    if (tc == nullptr) {
        ADD_FAILURE() << path << ": no type code";
        return;
    }
    // The kind field itself may also hold extensibility flags, as StatedFigures shows for
    // KeyedResource, so the kind is asked from the library instead of comparing tc->kind.
    const DDS_TCKind kind = DDS_TypeCode_kind(tc, nullptr);
    // Defined by exclusion: a kind that is not listed ends the walk here, before its binding is
    // looked at. A float member stops at this point.
    const bool primitive = kind != DDS_TK_STRUCT && kind != DDS_TK_VALUE && kind != DDS_TK_ENUM && kind != DDS_TK_ALIAS &&
                           kind != DDS_TK_STRING && kind != DDS_TK_SEQUENCE && kind != DDS_TK_ARRAY;
    if (primitive) return;
    // The array itself must have no binding, but the walk still goes on to its element type
    // through content_type below.
    if (kind == DDS_TK_ARRAY) {
        EXPECT_EQ(tc->sample_access_info, nullptr) << path;
    } else {
        const DDS_TypeCodeClassAccessInfo *info = DDS_TypeCodeSampleAccessInfo_as_class(tc->sample_access_info);
        // ASSERT leaves only this call, so the branch under this type code is skipped while the
        // caller goes on with its remaining members.
        ASSERT_NE(info, nullptr) << path << ": binding kind 6 expected";
        EXPECT_TRUE(info->access_option) << path;
        // Strings and sequences are reached through container access, whereas named types need a
        // member accessor and a type plugin.
        if (kind == DDS_TK_STRING || kind == DDS_TK_SEQUENCE) {
            EXPECT_NE(info->container_access, nullptr) << path;
        } else {
            EXPECT_NE(info->member_accessor, nullptr) << path;
            EXPECT_NE(tc->type_plugin_info, nullptr) << path;
        }
    }
    // Steps from an alias, sequence or array to what it holds, and the path grows with it: the
    // string under EntityName is reported as "EntityName_AliasTag_t/content/content", because
    // BoundedString lies between. Visited type codes are not remembered, so the walk relies on no
    // type containing itself.
    if (tc->content_type != nullptr) expect_class_binding(tc->content_type, path + "/content");
    // Enumerations have members as well, but those stand for ordinals, so only structures and
    // value types are descended into.
    if (kind == DDS_TK_STRUCT || kind == DDS_TK_VALUE)
        for (DDS_Long i = 0; i < tc->member_count; i++)
            expect_class_binding(tc->members[i].type, path + "/" + tc->members[i].name);
}

TEST(ServiceTypeCodes, EqualToTheProceduralMappingWithTheClassBinding)
{
    for (const auto &t : kTypes) {
        const DDS_TypeCode *tc = t.class_tc();
        const DDS_TypeCode *reference = t.procedural_tc();
        ASSERT_NE(tc, nullptr) << t.name;
        // The two mappings must own separate objects; if both returned the same pointer, the
        // comparison on the next line would prove nothing.
        EXPECT_NE(tc, reference) << t.name;
        EXPECT_TRUE(DDS_TypeCode_equal(tc, reference, nullptr)) << t.name;
        // The type codes are expected to be equal although their bindings differ, so equality
        // cannot cover the binding. That is why the binding kind is checked separately on both
        // sides.
        EXPECT_EQ(reference->sample_access_info->binding_kind, DDS_TYPECODE_BINDING_PROCEDURAL) << t.name;
        EXPECT_EQ(tc->sample_access_info->binding_kind, DDS_TYPECODE_BINDING_CLASS) << t.name;
        expect_class_binding(tc, t.name);
        // One object: both entry points, every call.
        EXPECT_EQ(t.dynamic_tc(), tc) << t.name;
        EXPECT_EQ(t.class_tc(), tc) << t.name;
    }
}

// DDS_TypeCode_equal would not see a fault shared by both mappings: the figures that the wire
// and the interpreter depend on, checked once against their stated values.
TEST(ServiceTypeCodes, StatedFigures)
{
    const DDS_TypeCode *keyed = qel::topic::native_type_code<KeyedResource>::get();
    // The type carries the AUTOID_HASH flag, so member ids derive from member names and not from
    // positions. Renaming a member therefore changes its id, and with it what peers expect.
    EXPECT_EQ(keyed->members[0].id, 0x0263467B);
    EXPECT_EQ(keyed->members[1].id, 0x09D8CBD2);
    EXPECT_EQ(keyed->members[0].flags, DDS_TYPECODE_KEY_MEMBER);
    // The kind field combines the kind with the extensibility flag in one number, so a comparison
    // with DDS_TK_STRUCT alone would fail.
    EXPECT_EQ(keyed->kind, static_cast<DDS_UnsignedLong>(DDS_TK_STRUCT) | DDS_TYPECODE_APPENDABLE_FLAG);
    EXPECT_EQ(keyed->flags, DDS_TYPECODE_AUTOID_HASH);  // a topic type: not nested
    EXPECT_EQ(keyed->representation_mask, 4);

    const DDS_TypeCode *request = qel::topic::native_type_code<CommandRequest>::get();
    const DDS_TypeCodeMember &instance_id = request->members[0];
    EXPECT_EQ(instance_id.flags, DDS_TYPECODE_KEY_MEMBER);
    // The bounds span the whole 32-bit range, meaning that the type code puts no narrower limit on
    // the number.
    EXPECT_EQ(instance_id.min_value.u.int_value, INT32_MIN);
    EXPECT_EQ(instance_id.max_value.u.int_value, INT32_MAX);
    const DDS_TypeCodeMember &application_name = request->members[1];
    EXPECT_EQ(application_name.flags, DDS_TYPECODE_NONKEY_MEMBER);
    // This member is optional: its default is absence, recorded as a null kind, and not an empty
    // string.
    EXPECT_EQ(application_name.default_value.kind, DDS_TK_NULL);
    EXPECT_EQ(application_name.type->length, 255u);
    EXPECT_EQ(application_name.type->name, nullptr);  // its own string type, not BoundedString

    const DDS_TypeCode *metrics = qel::topic::native_type_code<StatisticMetrics>::get();
    // Member 2 is the mean, a float whose bounds are stored as doubles. They are narrowed here so
    // that their exact bit patterns can be checked.
    const float lowest = static_cast<float>(metrics->members[2].min_value.u.double_value);
    const float largest = static_cast<float>(metrics->members[2].max_value.u.double_value);
    uint32_t bits_low, bits_high;
    // Copying the bytes reads the representation without breaking the aliasing rules, which a
    // pointer cast would do.
    std::memcpy(&bits_low, &lowest, 4);
    std::memcpy(&bits_high, &largest, 4);
    // These are the bits of the lowest and the largest finite float. One step further from zero,
    // 0xFF800000 or 0x7F800000, would be an infinity.
    EXPECT_EQ(bits_low, 0xFF7FFFFFu);
    EXPECT_EQ(bits_high, 0x7F7FFFFFu);
    // Narrowing to float could have hidden a rounding, so the stored double must also equal the
    // widened float exactly.
    EXPECT_EQ(metrics->members[2].min_value.u.double_value, static_cast<double>(lowest));
    EXPECT_EQ(metrics->flags, DDS_TYPECODE_AUTOID_HASH | DDS_TYPECODE_NESTED);

    // An enumeration's default is stated in its type code and need not be zero: 1 here, 0 for
    // ResourceKind below.
    EXPECT_EQ(qel::topic::native_type_code<ResourceKindIndex>::get()->default_value.u.int_value, 1);
    EXPECT_EQ(qel::topic::native_type_code<ResourceKind>::get()->default_value.u.int_value, 0);
    // Ordinals are independent of the position in the member list: the member at index 1 has
    // ordinal 10000.
    EXPECT_EQ(qel::topic::native_type_code<ResourceKind>::get()->members[1].ordinal, 10000);
}

TEST(ServiceTypeCodes, AliasesReachTheirBoundedStrings)
{
    const DDS_TypeCode *identifier = qel::topic::native_type_code<ResourceIdentifier_AliasTag_t>::get();
    // Compared by address: the outer alias must refer to the very object that the inner alias's
    // own entry point returns. The chain is ResourceIdentifier, ResourceId, then a string bounded
    // to 2048.
    EXPECT_EQ(identifier->content_type, qel::topic::native_type_code<ResourceId_AliasTag_t>::get());
    EXPECT_EQ(DDS_TypeCode_kind(identifier->content_type->content_type, nullptr), DDS_TK_STRING);
    EXPECT_EQ(identifier->content_type->content_type->length, 2048u);

    const DDS_TypeCode *name = qel::topic::native_type_code<EntityName_AliasTag_t>::get();
    EXPECT_EQ(name->content_type, qel::topic::native_type_code<BoundedString_AliasTag_t>::get());
    EXPECT_EQ(name->content_type->content_type->length, 255u);
    EXPECT_STREQ(name->default_value.u.string_value, "");
    // Unlike the string alias above, the sequence alias records no default value, which shows as a
    // null kind.
    EXPECT_EQ(qel::topic::native_type_code<OctetBody_AliasTag_t>::get()->default_value.kind, DDS_TK_NULL);
}

TEST(ServiceTypeCodes, FirstUseCompletesWhatTheTypeContains)
{
    // Follows one chain of containment from the top: HostPeriodic holds StatisticVariable, which
    // holds StatisticMetrics, which holds floats. Each link must be the shared object of its type
    // with its access record in place.
    const DDS_TypeCode *host = qel::topic::native_type_code<HostPeriodic>::get();
    const DDS_TypeCode *variable = host->members[0].type;
    // ASSERT, because the lines after it dereference this pointer.
    ASSERT_EQ(variable, qel::topic::native_type_code<StatisticVariable>::get());
    ASSERT_NE(variable->sample_access_info, nullptr);
    const DDS_TypeCode *metrics = variable->members[0].type;
    ASSERT_EQ(metrics, qel::topic::native_type_code<StatisticMetrics>::get());
    ASSERT_NE(metrics->sample_access_info, nullptr);
    // Primitive members refer to the library's own global type code, so there is nothing to
    // complete for them.
    EXPECT_EQ(metrics->members[5].type, &DDS_g_tc_float);
}

// The member table holds where each member lies in an object of the class.
TEST(ServiceTypeCodes, MemberPositionsMatchTheObjects)
{
    CommandRequest request;
    const auto *info = qel::topic::native_type_code<CommandRequest>::sample_access_info();
    // Checked first and fatally, since indices up to 5 are used below. The indices follow the
    // constructor's order: 0 instance_id, 1 application_name, 3 resource_identifier, 5 octet_body.
    ASSERT_EQ(info->member_count, 6);
    EXPECT_EQ(info->type_size, sizeof(CommandRequest));
    // Offsets count bytes, so the additions are done on a char pointer. The accessors return
    // references into the object, which makes the two addresses comparable.
    auto *base = reinterpret_cast<char *>(&request);
    EXPECT_EQ(base + info->member_offsets[0], reinterpret_cast<char *>(&request.instance_id()));
    EXPECT_EQ(base + info->member_offsets[1], reinterpret_cast<char *>(&request.application_name()));
    EXPECT_EQ(base + info->member_offsets[3], reinterpret_cast<char *>(&request.resource_identifier()));
    EXPECT_EQ(base + info->member_offsets[5], reinterpret_cast<char *>(&request.octet_body()));

    const auto *tag = qel::topic::native_type_code<OctetBody_AliasTag_t>::sample_access_info();
    // An alias has no object of its own: its record describes the aliased vector as one member
    // that starts at offset 0.
    EXPECT_EQ(tag->type_size, sizeof(std::vector<uint8_t>));
    EXPECT_EQ(tag->member_count, 1);
    EXPECT_EQ(tag->member_offsets[0], 0u);
}

TEST(ServiceTypeCodes, CompletedEntryPointsAllocateNothing)
{
    // Completes the class type codes before the count is read, because a first use may allocate.
    for (const auto &t : kTypes) (void)t.class_tc();
    const uint64_t before = testsupport::allocation_count().load();
    // With 32 types this makes 66 calls a round, 66,000 in all, and the count must match exactly,
    // so even a single allocation fails the test. No expectation is evaluated inside the loop,
    // since the counter covers the whole process.
    for (int i = 0; i < 1000; i++) {
        for (const auto &t : kTypes) {
            (void)t.class_tc();
            (void)t.dynamic_tc();
        }
        (void)qel::topic::native_type_code<HostPeriodic>::sample_access_info();
        (void)qel::topic::native_type_code<HostPeriodic>::type_plugin_info();
    }
    EXPECT_EQ(testsupport::allocation_count().load(), before);
}

// Eight threads make the first call at once: each gets the one, complete type code.
TEST(ServiceTypeCodes, ConcurrentFirstUse)
{
    // The threads gather at a spin barrier: each one reports in through ready and then waits for
    // go, so that the calls start as close together as possible.
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    // Sized before the threads start: each thread writes its own element, so no lock is needed and
    // nothing is reallocated meanwhile.
    std::vector<const DDS_TypeCode *> seen(kThreads, nullptr);
    std::vector<const DDS_TypeCode *> seen_member(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        // The index is captured by value because the loop goes on changing it; the rest is shared
        // by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            const DDS_TypeCode *tc = qel::topic::native_type_code<ProcessPeriodic>::get();
            seen[i] = tc;
            seen_member[i] = tc->members[0].type;
            // An incomplete type code is recorded as null, so the comparison after the join
            // reports it on the main thread.
            if (tc->sample_access_info == nullptr || tc->members[0].type->sample_access_info == nullptr) seen[i] = nullptr;
        });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    go.store(true);
    // Joining also makes the threads' writes to both vectors visible here, so they can be read
    // without atomics.
    for (auto &t : threads) t.join();
    const DDS_TypeCode *tc = qel::topic::native_type_code<ProcessPeriodic>::get();
    for (int i = 0; i < kThreads; i++) {
        EXPECT_EQ(seen[i], tc) << i;
        EXPECT_EQ(seen_member[i], qel::topic::native_type_code<StatisticVariable>::get()) << i;
    }
    EXPECT_TRUE(DDS_TypeCode_equal(tc, QEL_Service_Monitoring_ProcessPeriodic_get_typecode(), nullptr));
}

// The buffer conversions allocate nothing of their own: only the vector grows (once), and
// reading members without strings or sequences allocates nothing at all.
TEST(ServiceTypeCodes, BufferConversionsAllocateOnlyTheVectorsGrowth)
{
    const CommandRequest request(7, std::string("app"), CommandActionKind::GET_ACTION, "/services/s1", "body", {1, 2, 3});
    const KeyedResource keyed;
    std::vector<char> warm;
    dds::topic::topic_type_support<CommandRequest>::to_cdr_buffer(warm, request);  // programs built here
    std::vector<char> keyed_bytes;
    dds::topic::topic_type_support<KeyedResource>::to_cdr_buffer(keyed_bytes, keyed);

    std::vector<char> buffer;
    // Room for exactly one encoded request. The loop can only stay free of allocations if each
    // conversion overwrites the buffer instead of appending to it.
    buffer.reserve(warm.size());
    KeyedResource read;
    const uint64_t before = testsupport::allocation_count().load();
    for (int i = 0; i < 100; i++) {
        dds::topic::topic_type_support<CommandRequest>::to_cdr_buffer(buffer, request);
        dds::topic::topic_type_support<KeyedResource>::from_cdr_buffer(read, keyed_bytes);
    }
    EXPECT_EQ(testsupport::allocation_count().load(), before);

    std::vector<char> empty;
    const uint64_t growth = testsupport::allocation_count().load();
    dds::topic::topic_type_support<CommandRequest>::to_cdr_buffer(empty, request);
    // Exactly one allocation means that the vector reaches its full size in one step; growing it
    // piece by piece would count several.
    EXPECT_EQ(testsupport::allocation_count().load(), growth + 1) << "one growth of the vector";
}

} // namespace
