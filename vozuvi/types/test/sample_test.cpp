// Generated type support of the service types: type descriptions, fresh samples, copies,
// optional members, heap samples and printing.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ServiceAdminPlugin.h"
#include "ServiceCommonPlugin.h"

namespace {

using GetTc = DDS_TypeCode *(*)();

// Finds a member's index by name, then asks for the id at that index. A missing name records a
// failure and gives -1 early, because a negative index cast to unsigned would turn into a huge
// one: -1 becomes 4294967295.
DDS_Long member_id(DDS_TypeCode *tc, const char *name)
{
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    DDS_Long index = DDS_TypeCode_find_member_by_name(tc, name, &ex);
    EXPECT_GE(index, 0) << name;
    if (index < 0) return -1;
    return DDS_TypeCode_member_id(tc, (DDS_UnsignedLong)index, &ex);
}

// The ids are checked twice. Literal values come first, since comparing the descriptions with the
// library's hash function alone would miss an error shared by both. The loop afterwards extends
// the check to the members the table leaves out.
TEST(ServiceTypeCodeTest, MemberIdsAreTheHashedIds)
{
    // The id depends on the member's name and not on the type around it: "value" has 0x00C16320 in
    // both ResourceGuid and BuiltinTopicKey.
    struct {
        GetTc tc;
        const char *member;
        DDS_Long id;
    } cases[] = {
        {QEL_Service_Admin_CommandRequest_get_typecode, "instance_id", 0x0FCCAF51},
        {QEL_Service_Admin_CommandRequest_get_typecode, "application_name", 0x01392C44},
        {QEL_Service_Monitoring_KeyedResource_get_typecode, "object_guid", 0x0263467B},
        {QEL_Service_Monitoring_KeyedResource_get_typecode, "owner_guid", 0x09D8CBD2},
        {QEL_Service_Monitoring_ResourceGuid_get_typecode, "value", 0x00C16320},
        {QEL_Service_BuiltinTopicKey_get_typecode, "value", 0x00C16320},
        {QEL_Service_EntityState_get_typecode, "state", 0x0E9ED39E},
    };
    for (auto &c : cases) EXPECT_EQ(member_id(c.tc(), c.member), c.id) << c.member;

    // Every member of every aggregate carries the hash of its own name (the platform's rule).
    for (GetTc get : {QEL_Service_Admin_CommandRequest_get_typecode, QEL_Service_Admin_CommandReply_get_typecode,
                      QEL_Service_EntityState_get_typecode, QEL_Service_BuiltinTopicKey_get_typecode,
                      QEL_Service_Monitoring_ResourceGuid_get_typecode,
                      QEL_Service_Monitoring_KeyedResource_get_typecode}) {
        DDS_TypeCode *tc = get();
        // Reads the description's fields directly, bounded by its own member_count, so a member
        // added to one of these types is checked without a change here.
        for (DDS_Long i = 0; i < tc->member_count; i++)
            EXPECT_EQ(tc->members[i].id, DDS_TypeCode_hash_member_id(tc->members[i].name))
                << tc->name << "." << tc->members[i].name;
    }
}

// Table test over structs, enums and aliases. The kind word is compared whole, base kind together
// with the flag bits or-ed into it, so a type that loses or gains a marking fails even when its
// base kind is right.
TEST(ServiceTypeCodeTest, KindsMarkingsNamesAndRepresentations)
{
    // Nesting is checked apart from the kind word: BuiltinTopicKey and ResourceGuid both carry
    // 0x4000, yet only the first is nested. In this table the structs have mask 4, and the enums
    // and aliases have 5.
    struct {
        GetTc tc;
        const char *name;
        DDS_UnsignedLong kind_word;
        bool nested;
        DDS_UnsignedShort mask;
    } cases[] = {
        {QEL_Service_Admin_CommandRequest_get_typecode, "QEL::Service::Admin::CommandRequest", DDS_TK_STRUCT, false, 4},
        {QEL_Service_Admin_CommandReply_get_typecode, "QEL::Service::Admin::CommandReply", DDS_TK_STRUCT, false, 4},
        {QEL_Service_EntityState_get_typecode, "QEL::Service::EntityState", DDS_TK_STRUCT, false, 4},
        {QEL_Service_BuiltinTopicKey_get_typecode, "QEL::Service::BuiltinTopicKey", DDS_TK_STRUCT | 0x4000u, true, 4},
        {QEL_Service_Monitoring_ResourceGuid_get_typecode, "QEL::Service::Monitoring::ResourceGuid",
         DDS_TK_STRUCT | 0x4000u, false, 4},
        {QEL_Service_Monitoring_KeyedResource_get_typecode, "QEL::Service::Monitoring::KeyedResource",
         DDS_TK_STRUCT | 0x2000u, false, 4},
        {QEL_Service_Monitoring_ResourceKind_get_typecode, "QEL::Service::Monitoring::ResourceKind",
         DDS_TK_ENUM | 0x2000u, false, 5},
        {QEL_Service_Monitoring_ResourceKindIndex_get_typecode, "QEL::Service::Monitoring::ResourceKindIndex",
         DDS_TK_ENUM | 0x2000u, false, 5},
        {QEL_Service_Monitoring_DistributionTopicKind_get_typecode, "QEL::Service::Monitoring::DistributionTopicKind",
         DDS_TK_ENUM, false, 5},
        {QEL_Service_EntityStateKind_get_typecode, "QEL::Service::EntityStateKind", DDS_TK_ENUM, false, 5},
        {QEL_Service_Admin_CommandActionKind_get_typecode, "QEL::Service::Admin::CommandActionKind", DDS_TK_ENUM, false, 5},
        {QEL_Service_Admin_CommandReplyRetcode_get_typecode, "QEL::Service::Admin::CommandReplyRetcode", DDS_TK_ENUM,
         false, 5},
        {QEL_Service_BoundedString_get_typecode, "QEL::Service::BoundedString", DDS_TK_ALIAS, false, 5},
        {QEL_Service_Admin_OctetBody_get_typecode, "QEL::Service::Admin::OctetBody", DDS_TK_ALIAS, false, 5},
    };
    for (auto &c : cases) {
        // A new exception code for each type, so an error raised for one row is not carried into
        // the next.
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        DDS_TypeCode *tc = c.tc();
        EXPECT_STREQ(DDS_TypeCode_name(tc, &ex), c.name);
        EXPECT_EQ(DDS_TypeCode_kind_word(tc, &ex), c.kind_word) << c.name;
        EXPECT_EQ(DDS_TypeCode_is_nested(tc, &ex), c.nested ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE) << c.name;
        EXPECT_EQ(DDS_TypeCode_get_representation_mask(tc, &ex), c.mask) << c.name;
        EXPECT_EQ(ex, DDS_NO_EXCEPTION_CODE) << c.name;
    }
    // The registered names of the top-level types are their fully qualified names.
    EXPECT_STREQ(QEL_Service_Admin_CommandRequestTYPENAME, "QEL::Service::Admin::CommandRequest");
    EXPECT_STREQ(QEL_Service_Monitoring_KeyedResourceTYPENAME, "QEL::Service::Monitoring::KeyedResource");
    EXPECT_STREQ(QEL_Service_EntityStateTYPENAME, "QEL::Service::EntityState");
}

// DDS matches a writer with a reader by exact topic name and type name, so a single changed letter
// in one of these constants would keep applications built with the old text from communicating
// with this one.
TEST(ServiceTypeCodeTest, ModuleConstants)
{
    EXPECT_STREQ(QEL_Service_Admin_COMMAND_REQUEST_TOPIC_NAME, "qel/service/admin/command_request");
    EXPECT_STREQ(QEL_Service_Admin_COMMAND_REPLY_TOPIC_NAME, "qel/service/admin/command_reply");
    EXPECT_STREQ(QEL_Service_Monitoring_CONFIG_TOPIC_NAME, "qel/service/monitoring/config");
    EXPECT_STREQ(QEL_Service_Monitoring_EVENT_TOPIC_NAME, "qel/service/monitoring/event");
    EXPECT_STREQ(QEL_Service_Monitoring_PERIODIC_TOPIC_NAME, "qel/service/monitoring/periodic");
    EXPECT_STREQ(QEL_Service_Monitoring_CONFIG_REGISTERED_TYPE_NAME, "QEL::Service::Monitoring::Config");
    EXPECT_STREQ(QEL_Service_Monitoring_EVENT_REGISTERED_TYPE_NAME, "QEL::Service::Monitoring::Event");
    EXPECT_STREQ(QEL_Service_Monitoring_PERIODIC_REGISTERED_TYPE_NAME, "QEL::Service::Monitoring::Periodic");
}

// Walks the description of CommandRequest by member index: order, key and optional markings,
// member types with their bounds, and the default, minimum and maximum values. CommandReply serves
// as the unkeyed counterexample.
TEST(ServiceTypeCodeTest, CommandRequestDescription)
{
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    DDS_TypeCode *tc = QEL_Service_Admin_CommandRequest_get_typecode();
    // Fatal, because the checks below index members 0 to 5 and also read tc->members directly;
    // with fewer members they would go out of range.
    ASSERT_EQ(DDS_TypeCode_member_count(tc, &ex), 6u);
    // This order fixes the indexes used below: 0 is instance_id, 1 application_name, 2 action, 3
    // resource_identifier, 4 string_body and 5 octet_body. Inserting a member moves the later
    // ones.
    const char *names[] = {"instance_id", "application_name", "action", "resource_identifier", "string_body",
                           "octet_body"};
    for (DDS_UnsignedLong i = 0; i < 6; i++) EXPECT_STREQ(DDS_TypeCode_member_name(tc, i, &ex), names[i]);
    EXPECT_TRUE(DDS_TypeCode_is_keyed(tc, &ex));
    EXPECT_TRUE(DDS_TypeCode_is_member_key(tc, 0, &ex));
    EXPECT_TRUE(DDS_TypeCode_is_member_optional(tc, 1, &ex));
    EXPECT_TRUE(DDS_TypeCode_is_member_required(tc, 2, &ex));
    EXPECT_FALSE(DDS_TypeCode_is_keyed(QEL_Service_Admin_CommandReply_get_typecode(), &ex));

    // application_name: an anonymous string<255>; resource_identifier: the alias chain to string<2048>.
    DDS_TypeCode *app = DDS_TypeCode_member_type(tc, 1, &ex);
    EXPECT_EQ(DDS_TypeCode_kind(app, &ex), DDS_TK_STRING);
    EXPECT_EQ(DDS_TypeCode_length(app, &ex), 255u);
    const DDS_TypeCode *rid = DDS_TypeCode_resolve_alias(DDS_TypeCode_member_type(tc, 3, &ex));
    EXPECT_EQ(DDS_TypeCode_length(rid, &ex), 2048u);
    // The name is taken from the unresolved member type, which is the alias itself. The length
    // above needed the resolved type, so the two checks look at different ends of the same chain.
    EXPECT_STREQ(DDS_TypeCode_name(DDS_TypeCode_member_type(tc, 3, &ex), &ex), "QEL::Service::Admin::ResourceIdentifier");
    const DDS_TypeCode *body = DDS_TypeCode_resolve_alias(DDS_TypeCode_member_type(tc, 5, &ex));
    EXPECT_EQ(DDS_TypeCode_kind(body, &ex), DDS_TK_SEQUENCE);
    // A sequence declared without a bound reports 0x7FFFFFFF, which is 2147483647, the largest
    // 32-bit signed length. The struct as a whole then counts as unbounded.
    EXPECT_EQ(DDS_TypeCode_length(body, &ex), 0x7FFFFFFFu);
    EXPECT_TRUE(DDS_TypeCode_is_unbounded(tc, DDS_BOOLEAN_FALSE, &ex));

    // Defaults, minimum and maximum: numbers carry 0 and their full range, strings "", enums their
    // first enumerator, optional members nothing.
    EXPECT_EQ(tc->members[0].default_value.kind, DDS_TK_LONG);
    EXPECT_EQ(tc->members[0].min_value.u.int_value, -2147483648LL);
    EXPECT_EQ(tc->members[0].max_value.u.int_value, 2147483647LL);
    // DDS_TK_NULL marks a member that carries no default value. It holds for the optional string
    // here and for the octet sequence at index 5, while resource_identifier has a real default,
    // the empty string.
    EXPECT_EQ(tc->members[1].default_value.kind, DDS_TK_NULL);
    EXPECT_EQ(tc->members[2].default_value.kind, DDS_TK_ENUM);
    EXPECT_EQ(tc->members[2].default_value.u.int_value, 0);
    EXPECT_STREQ(tc->members[3].default_value.u.string_value, "");
    EXPECT_EQ(tc->members[5].default_value.kind, DDS_TK_NULL);
    // This enumeration starts at 1, so it tells "first enumerator" apart from "zero", which the
    // action member, whose first enumerator is 0, cannot do.
    EXPECT_EQ(QEL_Service_Monitoring_ResourceKindIndex_get_typecode()->default_value.u.int_value, 1);
    EXPECT_STREQ(QEL_Service_BoundedString_get_typecode()->default_value.u.string_value, "");
}

// Code that reaches members through this table adds an offset to the sample's address. A size or
// offset that disagrees with the compiler's layout would make it read or write the wrong bytes, so
// the entries are compared with sizeof and offsetof.
TEST(ServiceTypeCodeTest, SampleAccessInformationMatchesTheCompiler)
{
    const DDS_TypeCodeSampleAccessInfo *info = QEL_Service_Admin_CommandRequest_get_sample_access_info();
    ASSERT_EQ(info->member_count, 6);
    EXPECT_EQ(info->binding_kind, DDS_TYPECODE_BINDING_PROCEDURAL);
    EXPECT_EQ(info->type_size, sizeof(QEL_Service_Admin_CommandRequest));
    EXPECT_EQ(info->member_offsets[1], offsetof(QEL_Service_Admin_CommandRequest, application_name));
    EXPECT_EQ(info->member_offsets[5], offsetof(QEL_Service_Admin_CommandRequest, octet_body));
    DDS_TypeCode *tc = QEL_Service_Admin_CommandRequest_get_typecode();
    // Compares addresses, not contents: the description has to refer to the very table and plugin
    // information that the getters return.
    EXPECT_EQ(tc->sample_access_info, info);
    EXPECT_EQ(tc->type_plugin_info, QEL_Service_Admin_CommandRequest_get_type_plugin_info());
    EXPECT_EQ(QEL_Service_Monitoring_KeyedResource_get_sample_access_info()->member_offsets[1],
              offsetof(QEL_Service_Monitoring_KeyedResource, owner_guid));
}

// The eight threads must all receive the same description, and its first member must already point
// to the one ResourceGuid description, not to null or to a second copy.
TEST(ServiceTypeCodeTest, BuiltOnceEvenWhenThreadsRace)
{
    // Fresh threads ask for a description nobody asked for yet in this process.
    std::vector<DDS_TypeCode *> seen(8);
    // Each thread writes its own element of seen, which is not resized meanwhile, so no lock is
    // needed. The index is captured by value because the loop variable changes while threads run.
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); i++)
        threads.emplace_back([&seen, i] { seen[i] = QEL_Service_Monitoring_KeyedResource_get_typecode(); });
    // Joining first makes the threads' writes visible here, and no thread can outlive the vector
    // it writes to.
    for (auto &t : threads) t.join();
    for (auto *tc : seen) {
        EXPECT_EQ(tc, seen[0]);
        ASSERT_NE(tc->members[0].type, nullptr);
        EXPECT_EQ(tc->members[0].type, QEL_Service_Monitoring_ResourceGuid_get_typecode());
    }
}

// ---- samples ----------------------------------------------------------------------------------

struct RequestFixture : ::testing::Test {
    // In the copy tests a is mostly the source and b the destination. They start zeroed because
    // googletest runs TearDown even after a failed SetUp, and finalize must then find null
    // pointers instead of garbage.
    QEL_Service_Admin_CommandRequest a{}, b{};
    void SetUp() override
    {
        ASSERT_TRUE(QEL_Service_Admin_CommandRequest_initialize(&a));
        ASSERT_TRUE(QEL_Service_Admin_CommandRequest_initialize(&b));
    }
    void TearDown() override
    {
        QEL_Service_Admin_CommandRequest_finalize(&a);
        QEL_Service_Admin_CommandRequest_finalize(&b);
    }
};

// Builds its own heap sample, which has to go back through destroy_data. Plain strings start as
// allocated empty strings, so they can be read at once, whereas the optional name is null and
// needs a check before use.
TEST_F(RequestFixture, FreshRequestHoldsTheDefaults)
{
    QEL_Service_Admin_CommandRequest *r = QEL_Service_Admin_CommandRequestPluginSupport_create_data();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->instance_id, 0);
    EXPECT_EQ(r->application_name, nullptr);  // optional members are not allocated by default
    EXPECT_EQ(r->action, QEL_Service_Admin_CREATE_ACTION);
    ASSERT_NE(r->resource_identifier, nullptr);
    EXPECT_STREQ(r->resource_identifier, "");
    ASSERT_NE(r->string_body, nullptr);
    EXPECT_STREQ(r->string_body, "");
    EXPECT_EQ(DDS_OctetSeq_get_length(&r->octet_body), 0);
    // Maximum 0 means no room for elements has been reserved yet. The absolute maximum is the
    // limit for growth, equal to the sequence bound in the type description.
    EXPECT_EQ(DDS_OctetSeq_get_maximum(&r->octet_body), 0);
    EXPECT_EQ(DDS_OctetSeq_get_absolute_maximum(&r->octet_body), 0x7FFFFFFF);
    QEL_Service_Admin_CommandRequestPluginSupport_destroy_data(r);
}

TEST_F(RequestFixture, OptionalMembersAllocatedOnRequest)
{
    // Starts from the default parameters and changes one flag, so the difference from create_data
    // comes from that flag alone.
    DDS_TypeAllocationParams_t params = DDS_TYPE_ALLOCATION_PARAMS_DEFAULT;
    params.allocate_optional_members = DDS_BOOLEAN_TRUE;
    QEL_Service_Admin_CommandRequest *r = QEL_Service_Admin_CommandRequestPluginSupport_create_data_w_params(&params);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->application_name, nullptr);
    EXPECT_STREQ(r->application_name, "");
    // Room for 255 characters: filled in place.
    char *before = r->application_name;
    // 255 characters are the member's bound and need 256 bytes with the terminator. An unchanged
    // pointer after the copy shows that the string allocated at creation already had that room.
    std::string name(255, 'n');
    a.application_name = DDS_String_dup(name.c_str());
    ASSERT_TRUE(QEL_Service_Admin_CommandRequest_copy(r, &a));
    EXPECT_EQ(r->application_name, before);
    EXPECT_EQ(std::string(r->application_name), name);
    // Releases the string and sets the pointer to null. The null matters because destroy_data goes
    // over the same sample next and must not free the string a second time.
    QEL_Service_Admin_CommandRequest_finalize_optional_members(r, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(r->application_name, nullptr);
    QEL_Service_Admin_CommandRequestPluginSupport_destroy_data(r);
}

TEST_F(RequestFixture, CopyFollowsTheOptionalMember)
{
    // Absent in the source, present in the destination: released.
    b.application_name = DDS_String_dup("router");
    // a still has the null name from SetUp. The copy has to free b's string as well as clear the
    // pointer; clearing alone would leak it.
    ASSERT_TRUE(QEL_Service_Admin_CommandRequest_copy(&b, &a));
    EXPECT_EQ(b.application_name, nullptr);
    // Present in the source, absent in the destination: allocated and copied.
    a.application_name = DDS_String_dup("router");
    a.instance_id = 42;
    a.action = QEL_Service_Admin_UPDATE_ACTION;
    ASSERT_TRUE(QEL_Service_Admin_CommandRequest_copy(&b, &a));
    ASSERT_NE(b.application_name, nullptr);
    // The strings must be separate, since TearDown finalizes both samples and a shared one would
    // be freed twice.
    EXPECT_NE(b.application_name, a.application_name);
    EXPECT_STREQ(b.application_name, "router");
    EXPECT_EQ(b.instance_id, 42);
    EXPECT_EQ(b.action, QEL_Service_Admin_UPDATE_ACTION);
}

TEST_F(RequestFixture, CopyIsDeep)
{
    // The comma expression first runs the replace, which stores a new string through the address,
    // and then yields a.string_body, so the assignment writes the same pointer back. The temporary
    // std::string lives until the whole statement ends, which keeps c_str() valid during the call.
    a.string_body = (DDS_String_replace(&a.string_body, std::string(5000, 's').c_str()), a.string_body);
    const DDS_Octet bytes[] = {1, 2, 3};
    ASSERT_TRUE(DDS_OctetSeq_from_array(&a.octet_body, bytes, 3));
    ASSERT_TRUE(QEL_Service_Admin_CommandRequest_copy(&b, &a));
    EXPECT_NE(b.string_body, a.string_body);
    EXPECT_EQ(std::string(b.string_body), std::string(5000, 's'));
    ASSERT_EQ(DDS_OctetSeq_get_length(&b.octet_body), 3);
    // Equal lengths and values would also hold if b merely borrowed a's buffer; different
    // addresses rule that out.
    EXPECT_NE(b.octet_body._contiguous_buffer, a.octet_body._contiguous_buffer);
    EXPECT_EQ(b.octet_body._contiguous_buffer[2], 3);
    // Copying onto itself changes nothing.
    ASSERT_TRUE(QEL_Service_Admin_CommandRequest_copy(&b, &b));
    // A copy that emptied or released its destination before reading the source would lose the
    // three octets here, as both are the same sample.
    EXPECT_EQ(DDS_OctetSeq_get_length(&b.octet_body), 3);
}

// Tries the bound from both sides: 2048 characters are accepted and 2049 refused. The first copy
// fits into the buffer that initialize made, so that buffer has room for at least 2049 bytes,
// terminator included.
TEST_F(RequestFixture, ResourceIdentifierBound)
{
    char *buffer = b.resource_identifier;
    std::string at_bound(2048, 'r');
    ASSERT_TRUE(DDS_String_replace(&a.resource_identifier, at_bound.c_str()));
    ASSERT_TRUE(QEL_Service_Admin_CommandRequest_copy(&b, &a));
    EXPECT_EQ(std::string(b.resource_identifier), at_bound);
    EXPECT_EQ(b.resource_identifier, buffer);  // copied in place, never reallocated

    std::string over(2049, 'x');
    // DDS_String_replace knows nothing of the member's bound, so the source can hold one character
    // too many. The bound is enforced by the copy, which returns false.
    ASSERT_TRUE(DDS_String_replace(&a.resource_identifier, over.c_str()));
    EXPECT_FALSE(QEL_Service_Admin_CommandRequest_copy(&b, &a));
    // After the refused copy the destination's identifier is still the 2048 characters from
    // before, neither cut nor cleared.
    EXPECT_EQ(std::string(b.resource_identifier), at_bound);
}

// With allocate_memory false, initialize resets the values but keeps the memory the sample owns.
// It is called here on a sample that SetUp has initialised and the test has filled, so its
// pointers are valid.
TEST_F(RequestFixture, InitializeWithoutMemoryResetsInPlace)
{
    ASSERT_TRUE(DDS_String_replace(&a.resource_identifier, "/routing_services/rs"));
    ASSERT_TRUE(DDS_String_replace(&a.string_body, "body"));
    const DDS_Octet bytes[] = {9, 9};
    ASSERT_TRUE(DDS_OctetSeq_from_array(&a.octet_body, bytes, 2));
    a.instance_id = 7;
    a.action = QEL_Service_Admin_DELETE_ACTION;
    // Both addresses are saved before the reset, so the checks below can tell a buffer emptied in
    // place from one that was released and allocated anew.
    char *rid = a.resource_identifier;
    DDS_Octet *buf = a.octet_body._contiguous_buffer;

    DDS_TypeAllocationParams_t params = DDS_TYPE_ALLOCATION_PARAMS_DEFAULT;
    params.allocate_memory = DDS_BOOLEAN_FALSE;
    // Asks for optional members while allocation is off. The second flag wins: the name was null
    // and is still null afterwards.
    params.allocate_optional_members = DDS_BOOLEAN_TRUE;
    ASSERT_TRUE(QEL_Service_Admin_CommandRequest_initialize_w_params(&a, &params));
    EXPECT_EQ(a.instance_id, 0);
    EXPECT_EQ(a.action, QEL_Service_Admin_CREATE_ACTION);
    EXPECT_EQ(a.resource_identifier, rid);
    EXPECT_STREQ(a.resource_identifier, "");
    EXPECT_STREQ(a.string_body, "");
    EXPECT_EQ(DDS_OctetSeq_get_length(&a.octet_body), 0);
    // The length went from 2 to 0 but the buffer is the same, so later octets can use it again.
    EXPECT_EQ(a.octet_body._contiguous_buffer, buf);
    EXPECT_EQ(a.application_name, nullptr);  // absent stays absent
}

// Null samples and null parameters must be refused or ignored without a crash. Initialize and copy
// answer false, the void finalizers simply return, and the finalizer with a result counts a null
// sample as success, since there is nothing to release.
TEST(ServiceSampleTest, NullArguments)
{
    // Zeroed and not initialised: each call that receives r has null as its other argument, so r
    // gains no memory and needs no finalize.
    QEL_Service_Admin_CommandRequest r{};
    DDS_TypeAllocationParams_t params = DDS_TYPE_ALLOCATION_PARAMS_DEFAULT;
    EXPECT_FALSE(QEL_Service_Admin_CommandRequest_initialize(nullptr));
    EXPECT_FALSE(QEL_Service_Admin_CommandRequest_initialize_w_params(&r, nullptr));
    EXPECT_FALSE(QEL_Service_Admin_CommandRequest_initialize_w_params(nullptr, &params));
    EXPECT_FALSE(QEL_Service_Admin_CommandRequest_copy(nullptr, &r));
    EXPECT_FALSE(QEL_Service_Admin_CommandRequest_copy(&r, nullptr));
    QEL_Service_Admin_CommandRequest_finalize(nullptr);
    QEL_Service_Admin_CommandRequest_finalize_w_params(&r, nullptr);
    EXPECT_TRUE(QEL_Service_Admin_CommandRequest_finalize_w_return(nullptr));
    QEL_Service_Admin_CommandRequestPluginSupport_destroy_data(nullptr);

    // Heap samples: null parameters give null silently; allocate memory false is refused.
    EXPECT_EQ(QEL_Service_Admin_CommandRequestPluginSupport_create_data_w_params(nullptr), nullptr);
    // Unlike initialize_w_params, which accepts this flag for an existing sample, creation has no
    // earlier memory to reset and therefore gives null.
    params.allocate_memory = DDS_BOOLEAN_FALSE;
    EXPECT_EQ(QEL_Service_Admin_CommandRequestPluginSupport_create_data_w_params(&params), nullptr);
}

// Checks the starting values of the remaining structs and of three enumerations. Storage is
// dirtied first where that is possible, so that a correct value can come from initialize alone.
TEST(ServiceSampleTest, FreshSamplesOfEveryType)
{
    QEL_Service_Admin_CommandReply reply;
    ASSERT_TRUE(QEL_Service_Admin_CommandReply_initialize(&reply));
    EXPECT_EQ(reply.retcode, QEL_Service_Admin_OK_RETCODE);
    EXPECT_EQ(reply.native_retcode, 0);
    EXPECT_STREQ(reply.string_body, "");
    EXPECT_EQ(DDS_OctetSeq_get_length(&reply.octet_body), 0);
    QEL_Service_Admin_CommandReply_finalize(&reply);

    QEL_Service_EntityState state;
    // Stack memory may happen to be zero. After this fill each byte is 0x5A, so a member that
    // initialize skipped would show up as a wrong value.
    memset(&state, 0x5A, sizeof state);
    ASSERT_TRUE(QEL_Service_EntityState_initialize(&state));
    EXPECT_EQ(state.state, QEL_Service_INVALID);

    QEL_Service_Monitoring_KeyedResource keyed;
    memset(&keyed, 0x5A, sizeof keyed);
    ASSERT_TRUE(QEL_Service_Monitoring_KeyedResource_initialize(&keyed));
    const DDS_Octet zero[16] = {};
    EXPECT_EQ(memcmp(keyed.object_guid.value, zero, 16), 0);
    EXPECT_EQ(memcmp(keyed.owner_guid.value, zero, 16), 0);

    QEL_Service_BuiltinTopicKey key;
    memset(&key, 0x5A, sizeof key);
    ASSERT_TRUE(QEL_Service_BuiltinTopicKey_initialize(&key));
    for (auto v : key.value) EXPECT_EQ(v, 0u);

    // The three variables start at other enumerators than the expected ones, so the checks fail if
    // initialize leaves them untouched.
    QEL_Service_Monitoring_ResourceKind kind = QEL_Service_Monitoring_ROUTING_SERVICE;
    QEL_Service_Monitoring_ResourceKindIndex index = QEL_Service_Monitoring_TORV_INDEX;
    QEL_Service_Monitoring_DistributionTopicKind topic = QEL_Service_Monitoring_PERIODIC;
    ASSERT_TRUE(QEL_Service_Monitoring_ResourceKind_initialize(&kind));
    ASSERT_TRUE(QEL_Service_Monitoring_ResourceKindIndex_initialize(&index));
    ASSERT_TRUE(QEL_Service_Monitoring_DistributionTopicKind_initialize(&topic));
    EXPECT_EQ(kind, QEL_Service_Monitoring_UNKNOWN);
    EXPECT_EQ(index, QEL_Service_Monitoring_DDS_INDEX);
    // Confirms that the reset goes to the first enumerator and not to zero: here that is 1.
    EXPECT_EQ((int)index, 1);
    EXPECT_EQ(topic, QEL_Service_Monitoring_CONFIG);
}

TEST(ServiceSampleTest, KeyedResourceCopiesBothGuids)
{
    QEL_Service_Monitoring_KeyedResource a, b;
    ASSERT_TRUE(QEL_Service_Monitoring_KeyedResource_initialize(&a));
    ASSERT_TRUE(QEL_Service_Monitoring_KeyedResource_initialize(&b));
    // The object GUID gets 0 to 15 and the owner GUID 100 to 115. The ranges do not overlap, so
    // swapping the two or copying one of them twice is noticed.
    for (int i = 0; i < 16; i++) {
        a.object_guid.value[i] = (DDS_Octet)i;
        a.owner_guid.value[i] = (DDS_Octet)(100 + i);
    }
    ASSERT_TRUE(QEL_Service_Monitoring_KeyedResource_copy(&b, &a));
    // Comparing raw bytes works because the GUID octets lie inside the struct. With members behind
    // pointers, such as the strings of CommandRequest, a deep copy would differ by its addresses.
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
    // No optional members: releasing them changes nothing.
    QEL_Service_Monitoring_KeyedResource_finalize_optional_members(&b, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
}

// These aliases are plain char pointers in C, so their functions share one signature and fit in a
// table. The bounded ones are tried at the bound and one past it, for example 255 accepted and 256
// refused.
TEST(ServiceSampleTest, StringAliasBounds)
{
    // Bound 0 in this table marks the unbounded string and selects the other branch below.
    struct {
        size_t bound;
        DDS_Boolean (*init)(char **);
        DDS_Boolean (*copy)(char **, char *const *);
        void (*fini)(char **);
    } cases[] = {
        {255, QEL_Service_BoundedString_initialize, QEL_Service_BoundedString_copy, QEL_Service_BoundedString_finalize},
        {1024, QEL_Service_FilePath_initialize, QEL_Service_FilePath_copy, QEL_Service_FilePath_finalize},
        {2048, QEL_Service_ResourceId_initialize, QEL_Service_ResourceId_copy, QEL_Service_ResourceId_finalize},
        {0, QEL_Service_XmlString_initialize, QEL_Service_XmlString_copy, QEL_Service_XmlString_finalize},
    };
    for (auto &c : cases) {
        char *dst = nullptr;
        ASSERT_TRUE(c.init(&dst));
        ASSERT_NE(dst, nullptr);
        EXPECT_STREQ(dst, "");
        if (c.bound) {
            std::string ok(c.bound, 'a'), too_long(c.bound + 1, 'b');
            // The cast satisfies the parameter type of copy. src points into the std::string,
            // which keeps ownership, so it must not be finalized.
            char *src = (char *)ok.c_str();
            EXPECT_TRUE(c.copy(&dst, &src)) << c.bound;
            EXPECT_EQ(std::string(dst), ok);
            src = (char *)too_long.c_str();
            EXPECT_FALSE(c.copy(&dst, &src)) << c.bound;
            // The refused copy leaves the earlier text whole, instead of storing a shortened
            // version of the long one.
            EXPECT_EQ(std::string(dst), ok);
        } else {
            // 100000 characters are far beyond 2048, the largest bound in the table, so a limit
            // applied by mistake would be seen.
            std::string any(100000, 'x');
            char *src = (char *)any.c_str();
            EXPECT_TRUE(c.copy(&dst, &src));
            EXPECT_EQ(std::string(dst), any);
        }
        c.fini(&dst);
        // Finalize takes the address of the pointer so that it can set it to null; the caller is
        // not left with a dangling one.
        EXPECT_EQ(dst, nullptr);
    }
}

// Growing a sequence must give ready elements, with strings allocated and enums at their first
// value, and copying a sequence must copy its elements deeply.
TEST(ServiceSampleTest, SequencesOfGeneratedTypes)
{
    QEL_Service_Admin_CommandRequestSeq seq, copy;
    ASSERT_TRUE(QEL_Service_Admin_CommandRequestSeq_initialize(&seq));
    ASSERT_TRUE(QEL_Service_Admin_CommandRequestSeq_initialize(&copy));
    ASSERT_TRUE(QEL_Service_Admin_CommandRequestSeq_ensure_length(&seq, 3, 3));
    for (DDS_Long i = 0; i < 3; i++) {
        QEL_Service_Admin_CommandRequest *r = QEL_Service_Admin_CommandRequestSeq_get_reference(&seq, i);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->action, QEL_Service_Admin_CREATE_ACTION);
        ASSERT_NE(r->resource_identifier, nullptr);
        // Numbers start at 1, so no element keeps the default 0. Element 2 holds 3, which is the
        // value looked up in the copy.
        r->instance_id = i + 1;
    }
    ASSERT_TRUE(QEL_Service_Admin_CommandRequestSeq_copy(&copy, &seq));
    ASSERT_EQ(QEL_Service_Admin_CommandRequestSeq_get_length(&copy), 3);
    EXPECT_EQ(QEL_Service_Admin_CommandRequestSeq_get_reference(&copy, 2)->instance_id, 3);
    // Both sequences are finalized below, and each releases the strings of its own elements, so
    // the copy must not share them.
    EXPECT_NE(QEL_Service_Admin_CommandRequestSeq_get_reference(&copy, 2)->resource_identifier,
              QEL_Service_Admin_CommandRequestSeq_get_reference(&seq, 2)->resource_identifier);
    QEL_Service_Admin_CommandRequestSeq_finalize(&seq);
    QEL_Service_Admin_CommandRequestSeq_finalize(&copy);

    // An enumeration's elements start at its first enumerator.
    QEL_Service_Monitoring_ResourceKindIndexSeq idx;
    ASSERT_TRUE(QEL_Service_Monitoring_ResourceKindIndexSeq_initialize(&idx));
    ASSERT_TRUE(QEL_Service_Monitoring_ResourceKindIndexSeq_ensure_length(&idx, 2, 2));
    // Element 1 was not assigned by the test. Memory that had only been zeroed would hold 0 here,
    // while the first enumerator is 1.
    EXPECT_EQ(*QEL_Service_Monitoring_ResourceKindIndexSeq_get_reference(&idx, 1), QEL_Service_Monitoring_DDS_INDEX);
    QEL_Service_Monitoring_ResourceKindIndexSeq_finalize(&idx);
}

// print_data writes to standard output, so the text is captured and searched for fragments.
// Indentation is three spaces per level: action stands at three, and its value one level deeper at
// six.
TEST(ServiceSampleTest, PrintData)
{
    QEL_Service_Admin_CommandRequest r;
    ASSERT_TRUE(QEL_Service_Admin_CommandRequest_initialize(&r));
    r.instance_id = 5;
    ASSERT_TRUE(DDS_String_replace(&r.resource_identifier, "/routing_services/rs"));
    testing::internal::CaptureStdout();
    QEL_Service_Admin_CommandRequestPluginSupport_print_data(&r, "request", 0);
    // A null sample with a null description must print just NULL, at the indentation of level 1,
    // instead of being dereferenced.
    QEL_Service_Admin_CommandRequestPluginSupport_print_data(nullptr, nullptr, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("request:\n"), std::string::npos) << out;
    EXPECT_NE(out.find("   instance_id: 5\n"), std::string::npos) << out;
    EXPECT_NE(out.find("   application_name: NULL\n"), std::string::npos) << out;
    EXPECT_NE(out.find("   action:\n      QEL_Service_Admin_CommandActionKind: 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("resource_identifier: \"/routing_services/rs\""), std::string::npos) << out;
    // Matches the null sample and not the application_name line, where a single space precedes
    // NULL; three are required here.
    EXPECT_NE(out.find("   NULL\n"), std::string::npos) << out;
    QEL_Service_Admin_CommandRequest_finalize(&r);
}

} // namespace
