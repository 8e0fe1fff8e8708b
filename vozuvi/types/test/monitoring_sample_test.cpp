// Generated type support of the monitoring types: type descriptions (ids, defaults, markings,
// union labels, value-type bases), optional members of structure and sequence type, unions
// whose branches stand side by side, and the release of optional members by label.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>

#include "RoutingServiceMonitoringPlugin.h"
#include "ServiceCommonPlugin.h"

namespace {

using GetTc = DDS_TypeCode *(*)();

// The two sets differ in the second flag alone, the one for optional members. With kAllocAll every
// optional pointer of a new sample is set; with kAllocNoOptional those pointers are null and a
// test can attach just the members it needs.
const DDS_TypeAllocationParams_t kAllocAll = {DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE};
const DDS_TypeAllocationParams_t kAllocNoOptional = {DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE};

// Searches the members listed in this description in order. For a value type these are its own
// members, without those of the base. An unknown name is recorded as a test failure and gives
// null, which does not stop the calling test by itself.
const DDS_TypeCodeMember *find_member(DDS_TypeCode *tc, const char *name)
{
    for (DDS_Long i = 0; i < tc->member_count; i++)
        if (strcmp(tc->members[i].name, name) == 0) return &tc->members[i];
    ADD_FAILURE() << "no member " << name << " in " << tc->name;
    return nullptr;
}

// ---- type descriptions ----

TEST(MonitoringTypeCodeTest, EveryMemberHasTheHashedId)
{
    // Getters are listed, not descriptions, so each one is called inside the loop. A value type
    // that adds no member of its own, such as SessionConfig, would run through the loop without a
    // single check.
    const GetTc all[] = {
        QEL_Service_Monitoring_StatisticMetrics_get_typecode, QEL_Service_Monitoring_StatisticVariable_get_typecode,
        QEL_Service_Monitoring_CountStatus_get_typecode, QEL_Service_Monitoring_NetworkPerformance_get_typecode,
        QEL_Service_Monitoring_ThreadPeriodic_get_typecode, QEL_Service_Monitoring_ThreadPoolPeriodic_get_typecode,
        QEL_Service_Monitoring_EntityConfig_get_typecode, QEL_Service_Monitoring_EntityEvent_get_typecode,
        QEL_Service_Monitoring_HostConfig_get_typecode, QEL_Service_Monitoring_HostPeriodic_get_typecode,
        QEL_Service_Monitoring_ProcessConfig_get_typecode, QEL_Service_Monitoring_ProcessPeriodic_get_typecode,
        QEL_RoutingService_Monitoring_ConnectionConfigInfo_get_typecode,
        QEL_RoutingService_Monitoring_AutoRouteStreamPortInfo_get_typecode,
        QEL_RoutingService_Monitoring_TransformationInfo_get_typecode,
        QEL_RoutingService_Monitoring_ServiceConfig_get_typecode,
        QEL_RoutingService_Monitoring_DomainRouteConfig_get_typecode,
        QEL_RoutingService_Monitoring_AutoRouteConfig_get_typecode,
        QEL_RoutingService_Monitoring_RouteConfig_get_typecode,
        QEL_RoutingService_Monitoring_StreamPortConfig_get_typecode,
        QEL_RoutingService_Monitoring_ConfigUnion_get_typecode, QEL_RoutingService_Monitoring_Config_get_typecode,
        QEL_RoutingService_Monitoring_ConnectionEventInfo_get_typecode,
        QEL_RoutingService_Monitoring_DomainRouteEvent_get_typecode,
        QEL_RoutingService_Monitoring_StreamPortEvent_get_typecode,
        QEL_RoutingService_Monitoring_EventUnion_get_typecode, QEL_RoutingService_Monitoring_Event_get_typecode,
        QEL_RoutingService_Monitoring_ServicePeriodic_get_typecode,
        QEL_RoutingService_Monitoring_DomainRoutePeriodic_get_typecode,
        QEL_RoutingService_Monitoring_SessionPeriodic_get_typecode,
        QEL_RoutingService_Monitoring_AutoRoutePeriodic_get_typecode,
        QEL_RoutingService_Monitoring_RoutePeriodic_get_typecode,
        QEL_RoutingService_Monitoring_StreamPortPeriodic_get_typecode,
        QEL_RoutingService_Monitoring_PeriodicUnion_get_typecode, QEL_RoutingService_Monitoring_Periodic_get_typecode,
    };
    for (GetTc get : all) {
        DDS_TypeCode *tc = get();
        // The id is derived from the member's name alone, so renaming a member also changes its
        // id. Moving it within the structure does not.
        for (DDS_Long i = 0; i < tc->member_count; i++)
            EXPECT_EQ(tc->members[i].id, DDS_TypeCode_hash_member_id(tc->members[i].name))
                << tc->name << "." << tc->members[i].name;
    }
    // A few written out, so that the rule itself is checked too.
    EXPECT_EQ(find_member(QEL_RoutingService_Monitoring_Config_get_typecode(), "value")->id, 0x00C16320);
    // The hash is taken over the name as the description spells it. `class` is a reserved word in
    // C++, so this case also pins the name used in the description independently of what the C
    // field is called.
    EXPECT_EQ(find_member(QEL_RoutingService_Monitoring_ConnectionConfigInfo_get_typecode(), "class")->id,
              0x0FEDF2A2);
    EXPECT_EQ(find_member(QEL_Service_Monitoring_EntityEvent_get_typecode(), "state")->id, 0x0E9ED39E);
}

TEST(MonitoringTypeCodeTest, KindsMarkingsAndNames)
{
    const DDS_UnsignedLong A = DDS_TYPECODE_APPENDABLE_FLAG;
    // One row per type: the full kind word, the qualified name and whether the type is marked as
    // nested. In a row without `A` the appendable flag must be absent, because the whole word is
    // compared.
    struct {
        GetTc tc;
        DDS_UnsignedLong kind_word;
        const char *name;
        bool nested;
    } cases[] = {
        {QEL_Service_Monitoring_StatisticMetrics_get_typecode, DDS_TK_STRUCT, "QEL::Service::Monitoring::StatisticMetrics", true},
        {QEL_Service_Monitoring_StatisticVariable_get_typecode, DDS_TK_STRUCT, "QEL::Service::Monitoring::StatisticVariable", true},
        {QEL_Service_Monitoring_CountStatus_get_typecode, DDS_TK_STRUCT | A, "QEL::Service::Monitoring::CountStatus", true},
        {QEL_Service_Monitoring_NetworkPerformance_get_typecode, DDS_TK_STRUCT, "QEL::Service::Monitoring::NetworkPerformance", true},
        {QEL_Service_Monitoring_ThreadPeriodic_get_typecode, DDS_TK_STRUCT | A, "QEL::Service::Monitoring::ThreadPeriodic", true},
        {QEL_Service_Monitoring_ThreadPoolPeriodic_get_typecode, DDS_TK_STRUCT | A, "QEL::Service::Monitoring::ThreadPoolPeriodic", true},
        {QEL_Service_Monitoring_EntityConfig_get_typecode, DDS_TK_STRUCT | A, "QEL::Service::Monitoring::EntityConfig", true},
        {QEL_Service_Monitoring_EntityEvent_get_typecode, DDS_TK_STRUCT | A, "QEL::Service::Monitoring::EntityEvent", true},
        {QEL_Service_Monitoring_HostConfig_get_typecode, DDS_TK_STRUCT, "QEL::Service::Monitoring::HostConfig", true},
        {QEL_Service_Monitoring_HostPeriodic_get_typecode, DDS_TK_STRUCT, "QEL::Service::Monitoring::HostPeriodic", true},
        {QEL_Service_Monitoring_ProcessConfig_get_typecode, DDS_TK_STRUCT, "QEL::Service::Monitoring::ProcessConfig", true},
        {QEL_Service_Monitoring_ProcessPeriodic_get_typecode, DDS_TK_STRUCT | A, "QEL::Service::Monitoring::ProcessPeriodic", true},
        {QEL_RoutingService_Monitoring_AdapterClassKind_get_typecode, DDS_TK_ENUM, "QEL::RoutingService::Monitoring::AdapterClassKind", false},
        {QEL_RoutingService_Monitoring_BoundedString_get_typecode, DDS_TK_ALIAS, "QEL::RoutingService::Monitoring::BoundedString", false},
        {QEL_RoutingService_Monitoring_ServiceConfig_get_typecode, DDS_TK_VALUE | A, "QEL::RoutingService::Monitoring::ServiceConfig", true},
        {QEL_RoutingService_Monitoring_SessionConfig_get_typecode, DDS_TK_VALUE | A, "QEL::RoutingService::Monitoring::SessionConfig", true},
        {QEL_RoutingService_Monitoring_InputConfig_get_typecode, DDS_TK_VALUE | A, "QEL::RoutingService::Monitoring::InputConfig", true},
        {QEL_RoutingService_Monitoring_ConfigUnion_get_typecode, DDS_TK_UNION | A, "QEL::RoutingService::Monitoring::ConfigUnion", true},
        {QEL_RoutingService_Monitoring_EventUnion_get_typecode, DDS_TK_UNION | A, "QEL::RoutingService::Monitoring::EventUnion", true},
        {QEL_RoutingService_Monitoring_PeriodicUnion_get_typecode, DDS_TK_UNION | A, "QEL::RoutingService::Monitoring::PeriodicUnion", true},
        {QEL_RoutingService_Monitoring_DomainRoutePeriodic_get_typecode, DDS_TK_STRUCT | A, "QEL::RoutingService::Monitoring::DomainRoutePeriodic", true},
        {QEL_RoutingService_Monitoring_OutputPeriodic_get_typecode, DDS_TK_VALUE | A, "QEL::RoutingService::Monitoring::OutputPeriodic", true},
        {QEL_RoutingService_Monitoring_Config_get_typecode, DDS_TK_VALUE | A, "QEL::RoutingService::Monitoring::Config", false},
        {QEL_RoutingService_Monitoring_Event_get_typecode, DDS_TK_VALUE | A, "QEL::RoutingService::Monitoring::Event", false},
        {QEL_RoutingService_Monitoring_Periodic_get_typecode, DDS_TK_VALUE | A, "QEL::RoutingService::Monitoring::Periodic", false},
    };
    for (auto &c : cases) {
        DDS_TypeCode *tc = c.tc();
        // Adds the type name to every failure in this turn of the loop; the expectations alone
        // would not show which row was meant.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tc->kind, c.kind_word);
        EXPECT_STREQ(tc->name, c.name);
        // Nested types are those used inside other types. In the table the three sample types
        // Config, Event and Periodic are not nested, and neither are the enumeration and the
        // alias.
        EXPECT_EQ((tc->flags & DDS_TYPECODE_NESTED) != 0, c.nested);
        // The mask keeps the low byte, so flags higher up in the word do not disturb the
        // comparison of kinds.
        bool aggregate = (tc->kind & 0xFFu) != DDS_TK_ENUM && (tc->kind & 0xFFu) != DDS_TK_ALIAS;
        // Structures, value types and unions must have the mask 4. The enumeration and the alias
        // have 5, which is the same bit plus the lowest one.
        EXPECT_EQ(tc->representation_mask, aggregate ? 4 : 5);
    }

    // The name in the type description and the name used for registration are different strings:
    // `QEL::RoutingService::Monitoring::Config` here against `QEL::Service::Monitoring::Config`
    // further down. Both sets are written out so that one cannot silently replace the other.
    EXPECT_STREQ(QEL_RoutingService_Monitoring_ConfigTYPENAME, "QEL::RoutingService::Monitoring::Config");
    EXPECT_STREQ(QEL_RoutingService_Monitoring_EventTYPENAME, "QEL::RoutingService::Monitoring::Event");
    EXPECT_STREQ(QEL_RoutingService_Monitoring_PeriodicTYPENAME, "QEL::RoutingService::Monitoring::Periodic");
    EXPECT_STREQ(QEL_Service_Monitoring_CONFIG_TOPIC_NAME, "qel/service/monitoring/config");
    EXPECT_STREQ(QEL_Service_Monitoring_EVENT_TOPIC_NAME, "qel/service/monitoring/event");
    EXPECT_STREQ(QEL_Service_Monitoring_PERIODIC_TOPIC_NAME, "qel/service/monitoring/periodic");
    EXPECT_STREQ(QEL_Service_Monitoring_CONFIG_REGISTERED_TYPE_NAME, "QEL::Service::Monitoring::Config");
    EXPECT_STREQ(QEL_Service_Monitoring_EVENT_REGISTERED_TYPE_NAME, "QEL::Service::Monitoring::Event");
    EXPECT_STREQ(QEL_Service_Monitoring_PERIODIC_REGISTERED_TYPE_NAME, "QEL::Service::Monitoring::Periodic");
}

TEST(MonitoringTypeCodeTest, ValueTypeBasesAndUnionLabels)
{
    // Each row names the direct base only. InputConfig, for example, points to StreamPortConfig,
    // which in turn points to EntityConfig in a row of its own. `own_members` leaves out
    // everything inherited, hence the zeros.
    struct {
        GetTc tc;
        GetTc base;
        DDS_Long own_members;
    } bases[] = {
        {QEL_RoutingService_Monitoring_Config_get_typecode, QEL_Service_Monitoring_KeyedResource_get_typecode, 1},
        {QEL_RoutingService_Monitoring_Event_get_typecode, QEL_Service_Monitoring_KeyedResource_get_typecode, 1},
        {QEL_RoutingService_Monitoring_Periodic_get_typecode, QEL_Service_Monitoring_KeyedResource_get_typecode, 1},
        {QEL_RoutingService_Monitoring_ServiceConfig_get_typecode, QEL_Service_Monitoring_EntityConfig_get_typecode, 4},
        {QEL_RoutingService_Monitoring_SessionConfig_get_typecode, QEL_Service_Monitoring_EntityConfig_get_typecode, 0},
        {QEL_RoutingService_Monitoring_InputConfig_get_typecode, QEL_RoutingService_Monitoring_StreamPortConfig_get_typecode, 0},
        {QEL_RoutingService_Monitoring_OutputConfig_get_typecode, QEL_RoutingService_Monitoring_StreamPortConfig_get_typecode, 0},
        {QEL_RoutingService_Monitoring_StreamPortConfig_get_typecode, QEL_Service_Monitoring_EntityConfig_get_typecode, 4},
        {QEL_RoutingService_Monitoring_RouteEvent_get_typecode, QEL_Service_Monitoring_EntityEvent_get_typecode, 0},
        {QEL_RoutingService_Monitoring_OutputEvent_get_typecode, QEL_RoutingService_Monitoring_StreamPortEvent_get_typecode, 0},
        {QEL_RoutingService_Monitoring_InputPeriodic_get_typecode, QEL_RoutingService_Monitoring_StreamPortPeriodic_get_typecode, 0},
    };
    for (auto &b : bases) {
        DDS_TypeCode *tc = b.tc();
        SCOPED_TRACE(tc->name);
        // For a value type `content_type` refers to the base; the union check below finds the
        // discriminator's type in the same field. Both are compared by address, so a getter has to
        // return one and the same object each time.
        EXPECT_EQ(tc->content_type, b.base());
        EXPECT_EQ(tc->member_count, b.own_members);
    }

    // The C structure of a value type begins with its base's fields.
    EXPECT_EQ(offsetof(QEL_RoutingService_Monitoring_Config, object_guid), 0u);
    // InputConfig adds no members, so its fields must lie exactly where those of StreamPortConfig
    // lie. One inherited field and one field of StreamPortConfig itself are compared.
    EXPECT_EQ(offsetof(QEL_RoutingService_Monitoring_InputConfig, resource_id),
              offsetof(QEL_RoutingService_Monitoring_StreamPortConfig, resource_id));
    EXPECT_EQ(offsetof(QEL_RoutingService_Monitoring_InputConfig, transformation),
              offsetof(QEL_RoutingService_Monitoring_StreamPortConfig, transformation));

    // The order matters: position i in this list belongs to label 10000 + i, and the three unions
    // share both names and labels.
    const char *branches[] = {"routing_service", "routing_domain_route", "routing_session", "routing_auto_route",
                              "routing_route", "routing_input", "routing_output"};
    for (GetTc get : {QEL_RoutingService_Monitoring_ConfigUnion_get_typecode,
                      QEL_RoutingService_Monitoring_EventUnion_get_typecode,
                      QEL_RoutingService_Monitoring_PeriodicUnion_get_typecode}) {
        DDS_TypeCode *tc = get();
        SCOPED_TRACE(tc->name);
        EXPECT_EQ(tc->content_type, QEL_Service_Monitoring_ResourceKind_get_typecode());
        // -1 means that there is no default branch, so a discriminator outside the listed labels
        // selects nothing.
        EXPECT_EQ(tc->default_index, -1);
        // An assertion and not an expectation, because the loop below reads seven entries whatever
        // the count is.
        ASSERT_EQ(tc->member_count, 7);
        for (DDS_Long i = 0; i < 7; i++) {
            EXPECT_STREQ(tc->members[i].name, branches[i]);
            // Checked before `labels[0]` is read.
            ASSERT_EQ(tc->members[i].label_count, 1);
            // For example, i = 4 is `routing_route` with label 10004. The test for releasing
            // optional members relies on the same numbers.
            EXPECT_EQ(tc->members[i].labels[0], 10000 + i);
        }
    }
}

TEST(MonitoringTypeCodeTest, DefaultsAndRanges)
{
    // The expected range decides which field of the value is read below: the signed, the unsigned
    // or the floating-point one.
    enum Range { NONE, LONG, ULONG, LONGLONG, ULONGLONG, FLOAT };
    struct {
        GetTc tc;
        const char *member;
        Range range;
    } numbers[] = {
        {QEL_Service_Monitoring_HostConfig_get_typecode, "id", ULONG},
        {QEL_Service_Monitoring_HostConfig_get_typecode, "total_memory_kb", LONGLONG},
        {QEL_Service_Monitoring_ProcessConfig_get_typecode, "id", ULONGLONG},
        {QEL_Service_Monitoring_HostPeriodic_get_typecode, "uptime_sec", LONG},
        {QEL_Service_Monitoring_StatisticMetrics_get_typecode, "period_ms", ULONGLONG},
        {QEL_Service_Monitoring_StatisticMetrics_get_typecode, "count", LONGLONG},
        {QEL_Service_Monitoring_StatisticMetrics_get_typecode, "std_dev", FLOAT},
        {QEL_RoutingService_Monitoring_AutoRoutePeriodic_get_typecode, "route_count", LONGLONG},
        // optional and structure members carry none
        {QEL_Service_Monitoring_HostPeriodic_get_typecode, "cpu_usage_percentage", NONE},
        {QEL_Service_Monitoring_StatisticVariable_get_typecode, "publication_period_metrics", NONE},
        {QEL_Service_Monitoring_ThreadPoolPeriodic_get_typecode, "threads", NONE},
    };
    for (auto &c : numbers) {
        const DDS_TypeCodeMember *m = find_member(c.tc(), c.member);
        ASSERT_NE(m, nullptr);
        SCOPED_TRACE(c.member);
        switch (c.range) {
        case NONE:
            // Members without a numeric range carry neither a default nor a minimum, which shows
            // as the null kind and not as a zero value.
            EXPECT_EQ(m->default_value.kind, DDS_TK_NULL);
            EXPECT_EQ(m->min_value.kind, DDS_TK_NULL);
            break;
        case LONG:
            // 32-bit limits are held in the same wide field that holds the 64-bit limits further
            // down, so the range comes from the stored number and not from the width of the field.
            EXPECT_EQ(m->min_value.u.int_value, INT32_MIN);
            EXPECT_EQ(m->max_value.u.int_value, INT32_MAX);
            break;
        case ULONG:
            EXPECT_EQ(m->min_value.u.uint_value, 0u);
            EXPECT_EQ(m->max_value.u.uint_value, UINT32_MAX);
            break;
        case LONGLONG:
            EXPECT_EQ(m->min_value.u.int_value, INT64_MIN);
            EXPECT_EQ(m->max_value.u.int_value, INT64_MAX);
            break;
        case ULONGLONG:
            EXPECT_EQ(m->max_value.u.uint_value, UINT64_MAX);
            break;
        case FLOAT:
            // The limits are stored as double and narrowed before the comparison, since they are
            // the limits of a float.
            EXPECT_FLOAT_EQ((float)m->min_value.u.double_value, -FLT_MAX);
            EXPECT_FLOAT_EQ((float)m->max_value.u.double_value, FLT_MAX);
            break;
        }
        // Every member that has a range must also have an explicit default, and it must be zero.
        if (c.range != NONE) {
            EXPECT_NE(m->default_value.kind, DDS_TK_NULL);
            EXPECT_EQ(m->default_value.u.int_value, 0);
        }
    }
    // The enumeration member has a default of the enumeration kind, which the fresh-sample test
    // below sees as the INVALID state.
    const DDS_TypeCodeMember *state = find_member(QEL_Service_Monitoring_EntityEvent_get_typecode(), "state");
    EXPECT_EQ(state->default_value.kind, DDS_TK_ENUM);
    EXPECT_EQ(state->default_value.u.int_value, 0);
    const DDS_TypeCodeMember *rid = find_member(QEL_Service_Monitoring_EntityConfig_get_typecode(), "resource_id");
    // The default is an empty string and not a missing one: the comparison with "" would fail on a
    // null pointer.
    EXPECT_STREQ(rid->default_value.u.string_value, "");
}

// ---- structures with optional members ----

TEST(MonitoringSampleTest, FreshSamples)
{
    QEL_Service_Monitoring_EntityEvent ev;
    // Set to another state first, so that finding INVALID afterwards proves that the initialiser
    // wrote the field.
    ev.state = QEL_Service_RUNNING;
    ASSERT_TRUE(QEL_Service_Monitoring_EntityEvent_initialize(&ev));
    EXPECT_EQ(ev.state, QEL_Service_INVALID);

    QEL_Service_Monitoring_HostConfig host;
    ASSERT_TRUE(QEL_Service_Monitoring_HostConfig_initialize(&host));
    EXPECT_STREQ(host.name, "");
    EXPECT_STREQ(host.target, "");
    EXPECT_EQ(host.id, 0u);
    EXPECT_EQ(host.total_memory_kb, 0);
    EXPECT_EQ(host.total_swap_memory_kb, 0);
    QEL_Service_Monitoring_HostConfig_finalize(&host);
    // Finalising frees the string and also clears the pointer, so no stale address stays in the
    // structure.
    EXPECT_EQ(host.name, nullptr);

    // Asked for optional members: three present members with zero metrics; else three nulls.
    QEL_Service_Monitoring_NetworkPerformance with, without;
    ASSERT_TRUE(QEL_Service_Monitoring_NetworkPerformance_initialize_w_params(&with, &kAllocAll));
    ASSERT_TRUE(QEL_Service_Monitoring_NetworkPerformance_initialize_w_params(&without, &kAllocNoOptional));
    // The loop runs over the three pointers themselves, so each structure is checked for presence
    // before its metrics are read.
    for (auto *v : {with.samples_per_sec, with.bytes_per_sec, with.latency_millisec}) {
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->publication_period_metrics.count, 0);
        EXPECT_EQ(v->publication_period_metrics.period_ms, 0u);
        EXPECT_EQ(v->publication_period_metrics.maximum, 0.0f);
    }
    EXPECT_EQ(without.samples_per_sec, nullptr);
    EXPECT_EQ(without.bytes_per_sec, nullptr);
    EXPECT_EQ(without.latency_millisec, nullptr);
    // One finalise call must cope with both cases, members that are present and members that are
    // null.
    QEL_Service_Monitoring_NetworkPerformance_finalize(&with);
    QEL_Service_Monitoring_NetworkPerformance_finalize(&without);
    EXPECT_EQ(with.samples_per_sec, nullptr);

    // An optional sequence is an empty, unbounded sequence object owned by the sample.
    QEL_Service_Monitoring_ThreadPoolPeriodic pool;
    ASSERT_TRUE(QEL_Service_Monitoring_ThreadPoolPeriodic_initialize_w_params(&pool, &kAllocAll));
    ASSERT_NE(pool.threads, nullptr);
    // The sequence object exists but has no element storage yet: length and maximum are 0, while
    // the absolute maximum is the value used for a sequence without a bound.
    EXPECT_EQ(pool.threads->_length, 0u);
    EXPECT_EQ(pool.threads->_maximum, 0u);
    EXPECT_EQ(pool.threads->_absolute_maximum, 0x7FFFFFFFu);
    QEL_Service_Monitoring_ThreadPoolPeriodic_finalize(&pool);
    EXPECT_EQ(pool.threads, nullptr);
}

TEST(MonitoringSampleTest, CopiesOfOptionalStructureMembers)
{
    // The source starts with no optional member and the destination with all of them. After one
    // member is attached to the source, a single copy has to keep that one and remove the others.
    QEL_Service_Monitoring_HostPeriodic src, dst;
    ASSERT_TRUE(QEL_Service_Monitoring_HostPeriodic_initialize_w_params(&src, &kAllocNoOptional));
    ASSERT_TRUE(QEL_Service_Monitoring_HostPeriodic_initialize_w_params(&dst, &kAllocAll));
    src.cpu_usage_percentage =
        QEL_Service_Monitoring_StatisticVariablePluginSupport_create_data_w_params(&kAllocAll);
    ASSERT_NE(src.cpu_usage_percentage, nullptr);
    src.cpu_usage_percentage->publication_period_metrics.mean = 12.5f;
    src.cpu_usage_percentage->publication_period_metrics.count = 3;
    src.uptime_sec = 77;
    // Gives the destination content in a member that the source lacks. A copy that skipped absent
    // members would leave this 9.0 in place.
    dst.free_memory_kb->publication_period_metrics.mean = 9.0f;

    ASSERT_TRUE(QEL_Service_Monitoring_HostPeriodic_copy(&dst, &src));
    ASSERT_NE(dst.cpu_usage_percentage, nullptr);
    // Equal content at a different address shows that the structure was copied and that each
    // sample frees its own.
    EXPECT_NE(dst.cpu_usage_percentage, src.cpu_usage_percentage);
    EXPECT_EQ(dst.cpu_usage_percentage->publication_period_metrics.mean, 12.5f);
    EXPECT_EQ(dst.cpu_usage_percentage->publication_period_metrics.count, 3);
    EXPECT_EQ(dst.free_memory_kb, nullptr);
    EXPECT_EQ(dst.free_swap_memory_kb, nullptr);
    EXPECT_EQ(dst.uptime_sec, 77);

    // Copying back into a sample without the member re-creates it with the source's metrics.
    QEL_Service_Monitoring_ThreadPeriodic t1, t2;
    // The roles are turned round here: `t1` has the optional member and is the destination, `t2`
    // lacks it and is the source.
    ASSERT_TRUE(QEL_Service_Monitoring_ThreadPeriodic_initialize_w_params(&t1, &kAllocAll));
    ASSERT_TRUE(QEL_Service_Monitoring_ThreadPeriodic_initialize_w_params(&t2, &kAllocNoOptional));
    t1.id = 42;
    t1.cpu_usage_percentage->publication_period_metrics.maximum = 99.0f;
    ASSERT_TRUE(QEL_Service_Monitoring_ThreadPeriodic_copy(&t1, &t2));
    EXPECT_EQ(t1.cpu_usage_percentage, nullptr);
    // The plain field is overwritten as well, from 42 to the source's 0, so the copy replaces the
    // sample and does not merge into it.
    EXPECT_EQ(t1.id, 0u);
    t2.id = 5;
    // The attached structure now belongs to `t2` and is freed when `t2` is finalised, so it must
    // not be deleted separately.
    t2.cpu_usage_percentage = QEL_Service_Monitoring_StatisticVariablePluginSupport_create_data_w_params(&kAllocAll);
    t2.cpu_usage_percentage->publication_period_metrics.maximum = 50.0f;
    ASSERT_TRUE(QEL_Service_Monitoring_ThreadPeriodic_copy(&t1, &t2));
    ASSERT_NE(t1.cpu_usage_percentage, nullptr);
    EXPECT_EQ(t1.cpu_usage_percentage->publication_period_metrics.maximum, 50.0f);

    QEL_Service_Monitoring_ThreadPeriodic_finalize(&t1);
    QEL_Service_Monitoring_ThreadPeriodic_finalize(&t2);
    QEL_Service_Monitoring_HostPeriodic_finalize(&src);
    QEL_Service_Monitoring_HostPeriodic_finalize(&dst);
}

TEST(MonitoringSampleTest, OptionalSequences)
{
    // Covers the two states that are easily confused: a sequence that is present with no elements,
    // and no sequence at all, which is a null pointer. A copy has to preserve the difference.
    QEL_Service_Monitoring_ThreadPoolPeriodic present_empty, absent, dst;
    ASSERT_TRUE(QEL_Service_Monitoring_ThreadPoolPeriodic_initialize_w_params(&present_empty, &kAllocAll));
    ASSERT_TRUE(QEL_Service_Monitoring_ThreadPoolPeriodic_initialize_w_params(&absent, &kAllocNoOptional));
    ASSERT_TRUE(QEL_Service_Monitoring_ThreadPoolPeriodic_initialize_w_params(&dst, &kAllocNoOptional));

    // A present, empty sequence copies as a present, empty sequence, not as a null one.
    ASSERT_TRUE(QEL_Service_Monitoring_ThreadPoolPeriodic_copy(&dst, &present_empty));
    ASSERT_NE(dst.threads, nullptr);
    EXPECT_EQ(dst.threads->_length, 0u);

    // Elements copy with their own optional members.
    ASSERT_TRUE(QEL_Service_Monitoring_ThreadPeriodicSeq_ensure_length(present_empty.threads, 2, 2));
    QEL_Service_Monitoring_ThreadPeriodic *e0 = QEL_Service_Monitoring_ThreadPeriodicSeq_get_reference(present_empty.threads, 0);
    e0->id = 7;
    // The elements were made with the sequence's allocation parameters (optional members too).
    ASSERT_NE(e0->cpu_usage_percentage, nullptr);
    e0->cpu_usage_percentage->publication_period_metrics.mean = 3.0f;
    // Element 1 loses its optional member while element 0 keeps one, so the copy below must handle
    // both states within one sequence.
    QEL_Service_Monitoring_ThreadPeriodic_finalize_optional_members(
        QEL_Service_Monitoring_ThreadPeriodicSeq_get_reference(present_empty.threads, 1), DDS_BOOLEAN_TRUE);
    ASSERT_TRUE(QEL_Service_Monitoring_ThreadPoolPeriodic_copy(&dst, &present_empty));
    // The destination's sequence had length 0 after the previous copy and has to grow to 2. The
    // assertion guards the two references that follow.
    ASSERT_EQ(dst.threads->_length, 2u);
    QEL_Service_Monitoring_ThreadPeriodic *d0 = QEL_Service_Monitoring_ThreadPeriodicSeq_get_reference(dst.threads, 0);
    QEL_Service_Monitoring_ThreadPeriodic *d1 = QEL_Service_Monitoring_ThreadPeriodicSeq_get_reference(dst.threads, 1);
    EXPECT_EQ(d0->id, 7u);
    ASSERT_NE(d0->cpu_usage_percentage, nullptr);
    // The copy goes deep through three levels: the optional sequence, its element and that
    // element's own optional member.
    EXPECT_NE(d0->cpu_usage_percentage, e0->cpu_usage_percentage);
    EXPECT_EQ(d0->cpu_usage_percentage->publication_period_metrics.mean, 3.0f);
    EXPECT_EQ(d1->cpu_usage_percentage, nullptr);

    // Finalising without releasing optional members frees nothing; with it, everything.
    const DDS_TypeDeallocationParams_t keep = {DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE};
    // The pointer stays in the sample and still owns its sequence, so the second call, with the
    // flag set, can release it.
    QEL_Service_Monitoring_ThreadPoolPeriodic_finalize_w_params(&dst, &keep);
    EXPECT_NE(dst.threads, nullptr);
    const DDS_TypeDeallocationParams_t release = {DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE};
    QEL_Service_Monitoring_ThreadPoolPeriodic_finalize_w_params(&dst, &release);
    EXPECT_EQ(dst.threads, nullptr);

    // Copying a sample without the sequence removes the destination's.
    ASSERT_TRUE(QEL_Service_Monitoring_ThreadPoolPeriodic_copy(&dst, &present_empty));
    ASSERT_NE(dst.threads, nullptr);
    ASSERT_TRUE(QEL_Service_Monitoring_ThreadPoolPeriodic_copy(&dst, &absent));
    EXPECT_EQ(dst.threads, nullptr);

    QEL_Service_Monitoring_ThreadPoolPeriodic_finalize(&present_empty);
    QEL_Service_Monitoring_ThreadPoolPeriodic_finalize(&absent);
    QEL_Service_Monitoring_ThreadPoolPeriodic_finalize(&dst);
}

TEST(MonitoringSampleTest, EntityConfigStrings)
{
    // Two strings that are filled in different ways: one is replaced by a longer allocation, the
    // other is written into the buffer that the initialiser provided.
    QEL_Service_Monitoring_EntityConfig a, b;
    ASSERT_TRUE(QEL_Service_Monitoring_EntityConfig_initialize(&a));
    ASSERT_TRUE(QEL_Service_Monitoring_EntityConfig_initialize(&b));
    // The opening tag has 16 characters and each input element 57, so the loop below stops after
    // 702 elements with 40030 characters, far more than the 2048 used for the resource id.
    std::string xml = "<route name=\"r\">";
    while (xml.size() < 40000) xml += "<input participant=\"1\"><topic_name>T</topic_name></input>";
    ASSERT_TRUE(DDS_String_replace(&a.configuration, xml.c_str()));
    std::string rid(2048, 'r');
    // Writes in place, so the buffer made by the initialiser must hold 2049 bytes: 2048 characters
    // and the terminator.
    strcpy(a.resource_id, rid.c_str());
    ASSERT_TRUE(QEL_Service_Monitoring_EntityConfig_copy(&b, &a));
    // Comparing with a std::string compares the characters and the full length, not the addresses.
    EXPECT_EQ(b.configuration, xml);
    EXPECT_EQ(b.resource_id, rid);
    QEL_Service_Monitoring_EntityConfig_finalize(&a);
    QEL_Service_Monitoring_EntityConfig_finalize(&b);
}

// ---- unions and the routing samples ----

std::string printed_config(const QEL_RoutingService_Monitoring_Config *c)
{
    // The print function writes to standard output, so its text is caught between these two calls.
    // They belong together: every start of a capture has to be followed by fetching the text
    // before the next one starts.
    testing::internal::CaptureStdout();
    QEL_RoutingService_Monitoring_ConfigPluginSupport_print_data(c, "config", 0);
    return testing::internal::GetCapturedStdout();
}

TEST(MonitoringUnionTest, FreshConfigHoldsEveryBranchButShowsNone)
{
    // All optional members are requested, so the presence checks below can look into several
    // branches at once.
    QEL_RoutingService_Monitoring_Config *c =
        QEL_RoutingService_Monitoring_ConfigPluginSupport_create_data_w_params(&kAllocAll);
    ASSERT_NE(c, nullptr);
    // The discriminator names no branch although all of them exist. The branches lie side by side
    // in the structure and do not overlap, so reading one that is not selected is well defined.
    EXPECT_EQ(c->value._d, QEL_Service_Monitoring_UNKNOWN);
    // The bitwise or of the two bytes is zero only if both are, so one loop checks all 16 bytes of
    // both identifiers.
    for (int i = 0; i < 16; i++) EXPECT_EQ(c->object_guid.value[i] | c->owner_guid.value[i], 0);
    // Every branch is initialised whatever _d holds: their strings and optional members exist.
    EXPECT_STREQ(c->value._u.routing_service.application_name, "");
    EXPECT_NE(c->value._u.routing_service.host, nullptr);
    EXPECT_NE(c->value._u.routing_domain_route.connections, nullptr);
    EXPECT_STREQ(c->value._u.routing_output.stream_name, "");
    EXPECT_NE(c->value._u.routing_output.transformation, nullptr);

    // Printed: the two GUIDs and _d only.
    std::string out = printed_config(c);
    EXPECT_NE(out.find("object_guid"), std::string::npos) << out;
    EXPECT_NE(out.find("owner_guid"), std::string::npos) << out;
    EXPECT_NE(out.find("_d"), std::string::npos) << out;
    // Lines for a branch start with `_u.`, so its absence means that no branch was printed at all.
    // The search for `resource_id` confirms it through a field name.
    EXPECT_EQ(out.find("_u."), std::string::npos) << out;
    EXPECT_EQ(out.find("resource_id"), std::string::npos) << out;

    // Copied: the two GUIDs and _d only; the destination's branches keep their content.
    QEL_RoutingService_Monitoring_Config *d =
        QEL_RoutingService_Monitoring_ConfigPluginSupport_create_data_w_params(&kAllocAll);
    // Gives the destination a selected branch with content, so that two effects can be told apart
    // after the copy: `_d` is overwritten, the branch is not touched.
    d->value._d = QEL_Service_Monitoring_ROUTING_SESSION;
    strcpy(d->value._u.routing_session.resource_id, "/keep");
    memset(c->object_guid.value, 0xA1, 16);
    ASSERT_TRUE(QEL_RoutingService_Monitoring_ConfigPlugin_copy_sample(nullptr, d, c));
    EXPECT_EQ(d->value._d, QEL_Service_Monitoring_UNKNOWN);
    // The last of the 16 bytes is checked, which shows that the copy reached the end of the
    // identifier.
    EXPECT_EQ(d->object_guid.value[15], 0xA1);
    // Old content may thus remain in a branch after a copy, so a reader has to look at `_d` before
    // using any branch.
    EXPECT_STREQ(d->value._u.routing_session.resource_id, "/keep");

    // A selected branch prints under its label.
    c->value._d = QEL_Service_Monitoring_ROUTING_ROUTE;
    strcpy(c->value._u.routing_route.resource_id, "/routing_services/rs/routes/r1");
    // The same sample is printed again; only the discriminator and one string have changed, so the
    // new lines come from the selection.
    out = printed_config(c);
    EXPECT_NE(out.find("_u.routing_route"), std::string::npos) << out;
    EXPECT_NE(out.find("/routing_services/rs/routes/r1"), std::string::npos) << out;
    EXPECT_EQ(out.find("_u.routing_service"), std::string::npos) << out;

    QEL_RoutingService_Monitoring_ConfigPluginSupport_destroy_data(c);
    QEL_RoutingService_Monitoring_ConfigPluginSupport_destroy_data(d);
}

TEST(MonitoringUnionTest, CopyFollowsTheSourceBranch)
{
    // The source starts without optional members and the destination with all of them, so a member
    // that disappears or stays in the destination reveals what the copy did.
    QEL_RoutingService_Monitoring_Config src, dst;
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Config_initialize_w_params(&src, &kAllocNoOptional));
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Config_initialize_w_params(&dst, &kAllocAll));

    // routing_session: the two EntityConfig strings and nothing else.
    src.value._d = QEL_Service_Monitoring_ROUTING_SESSION;
    strcpy(src.value._u.routing_session.resource_id, "/routing_services/rs/domain_routes/d/sessions/s");
    ASSERT_TRUE(DDS_String_replace(&src.value._u.routing_session.configuration, "<session name=\"s\"/>"));
    // Fills a branch that is not selected. It must not reach the destination, because the copy
    // follows the source's `_d` and not the content it finds.
    strcpy(src.value._u.routing_service.application_name, "not copied");
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Config_copy(&dst, &src));
    EXPECT_EQ(dst.value._d, QEL_Service_Monitoring_ROUTING_SESSION);
    EXPECT_STREQ(dst.value._u.routing_session.configuration, "<session name=\"s\"/>");
    EXPECT_STREQ(dst.value._u.routing_service.application_name, "");

    // routing_route without auto_route_guid removes the destination's.
    src.value._d = QEL_Service_Monitoring_ROUTING_ROUTE;
    // Still present, since the session copy did not touch this branch. Without this check the null
    // found after the next copy would prove nothing.
    ASSERT_NE(dst.value._u.routing_route.auto_route_guid, nullptr);
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Config_copy(&dst, &src));
    EXPECT_EQ(dst.value._u.routing_route.auto_route_guid, nullptr);
    // ... and a present one is allocated in the destination.
    src.value._u.routing_route.auto_route_guid =
        QEL_Service_Monitoring_ResourceGuidPluginSupport_create_data();
    // A single marked byte is enough to recognise the source's identifier in the destination.
    src.value._u.routing_route.auto_route_guid->value[3] = 9;
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Config_copy(&dst, &src));
    ASSERT_NE(dst.value._u.routing_route.auto_route_guid, nullptr);
    EXPECT_EQ(dst.value._u.routing_route.auto_route_guid->value[3], 9);

    // A bounded string of the branch beyond its bound fails the copy.
    src.value._d = QEL_Service_Monitoring_ROUTING_INPUT;
    // 256 characters, which is more than the member allows.
    std::string long_name(256, 'n');
    // The long name would not fit into the existing buffer, so the pointer is exchanged instead.
    // The original is kept and put back below, so that finalising `src` frees its own string.
    char *saved = src.value._u.routing_input.stream_name;
    src.value._u.routing_input.stream_name = DDS_String_dup(long_name.c_str());
    EXPECT_FALSE(QEL_RoutingService_Monitoring_Config_copy(&dst, &src));
    // The duplicate is freed by hand because the sample gives it up on the next line.
    DDS_String_free(src.value._u.routing_input.stream_name);
    src.value._u.routing_input.stream_name = saved;

    // A null destination or source is reported as a failed copy, both for the whole sample and for
    // the union alone.
    EXPECT_FALSE(QEL_RoutingService_Monitoring_Config_copy(nullptr, &src));
    EXPECT_FALSE(QEL_RoutingService_Monitoring_ConfigUnion_copy(&dst.value, nullptr));
    QEL_RoutingService_Monitoring_Config_finalize(&src);
    QEL_RoutingService_Monitoring_Config_finalize(&dst);
}

TEST(MonitoringUnionTest, KeyIsTheObjectGuidAlone)
{
    QEL_RoutingService_Monitoring_Event sample, key;
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Event_initialize(&sample));
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Event_initialize(&key));
    // Two different patterns, so that a mix-up of the two identifiers would show in the key.
    memset(sample.object_guid.value, 0x11, 16);
    memset(sample.owner_guid.value, 0x22, 16);
    sample.value._d = QEL_Service_Monitoring_ROUTING_SESSION;
    sample.value._u.routing_session.state = QEL_Service_STARTED;
    ASSERT_TRUE(QEL_RoutingService_Monitoring_EventPlugin_instance_to_key(nullptr, &key, &sample));
    // All 16 bytes of the object identifier must arrive in the key.
    EXPECT_EQ(memcmp(key.object_guid.value, sample.object_guid.value, 16), 0);
    // Everything outside the key keeps its initial value: the owner identifier is still zero, and
    // the selected branch of the sample has not carried over into `_d`.
    EXPECT_EQ(key.owner_guid.value[0], 0);
    EXPECT_EQ(key.value._d, QEL_Service_Monitoring_UNKNOWN);
    // A null destination gives failure here too, not a crash.
    EXPECT_FALSE(QEL_RoutingService_Monitoring_EventPlugin_key_to_instance(nullptr, nullptr, &key));
    QEL_RoutingService_Monitoring_Event_finalize(&sample);
    QEL_RoutingService_Monitoring_Event_finalize(&key);

    // The key holder has the layout of a whole sample, including the union and its strings, so it
    // has to be created and destroyed with the matching key functions.
    QEL_RoutingService_Monitoring_ConfigKeyHolder *holder = QEL_RoutingService_Monitoring_ConfigPluginSupport_create_key();
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->value._d, QEL_Service_Monitoring_UNKNOWN);
    EXPECT_STREQ(holder->value._u.routing_service.resource_id, "");
    QEL_RoutingService_Monitoring_ConfigPluginSupport_destroy_key(holder);
}

// Which optional members of a sample are present, by name.
struct Presence {
    // Points to a string literal. Where a field occurs in more than one branch, a prefix such as
    // `in.` or `out.` keeps the entries apart.
    const char *name;
    bool present;
};

// Looks at every branch regardless of `_d`, which works because the branches do not share storage.
// The names must be spelled as in the table of the release test, since they are matched as text.
std::vector<Presence> config_presence(const QEL_RoutingService_Monitoring_Config &c)
{
    const auto &u = c.value._u;
    return {{"host", u.routing_service.host != nullptr},
            {"process", u.routing_service.process != nullptr},
            {"connections", u.routing_domain_route.connections != nullptr},
            {"input", u.routing_auto_route.input != nullptr},
            {"output", u.routing_auto_route.output != nullptr},
            {"auto_route_guid", u.routing_route.auto_route_guid != nullptr},
            {"in.transformation", u.routing_input.transformation != nullptr},
            {"out.transformation", u.routing_output.transformation != nullptr}};
}

// Three entries suffice for the event type: in the release table, labels other than 10001, 10005
// and 10006 expect nothing to be released from it.
std::vector<Presence> event_presence(const QEL_RoutingService_Monitoring_Event &e)
{
    const auto &u = e.value._u;
    return {{"connections", u.routing_domain_route.connections != nullptr},
            {"in.endpoint_key", u.routing_input.endpoint_key != nullptr},
            {"out.endpoint_key", u.routing_output.endpoint_key != nullptr}};
}

// Takes at least one optional member from each of the seven branches, so that a release in the
// wrong branch would be noticed.
std::vector<Presence> periodic_presence(const QEL_RoutingService_Monitoring_Periodic &p)
{
    const auto &u = p.value._u;
    return {{"host", u.routing_service.host != nullptr},
            {"process", u.routing_service.process != nullptr},
            {"dr.in_samples_per_sec", u.routing_domain_route.in_samples_per_sec != nullptr},
            {"dr.latency_millisec", u.routing_domain_route.latency_millisec != nullptr},
            {"s.out_bytes_per_sec", u.routing_session.out_bytes_per_sec != nullptr},
            {"thread_pool", u.routing_session.thread_pool != nullptr},
            {"ar.in_bytes_per_sec", u.routing_auto_route.in_bytes_per_sec != nullptr},
            {"r.out_samples_per_sec", u.routing_route.out_samples_per_sec != nullptr},
            {"in.samples_per_sec", u.routing_input.samples_per_sec != nullptr},
            {"out.bytes_per_sec", u.routing_output.bytes_per_sec != nullptr}};
}

// Checks that exactly the named members were released (absent) and all others stay present.
void expect_released(const std::vector<Presence> &now, std::initializer_list<const char *> released, int d)
{
    for (const Presence &p : now) {
        // Both directions are checked: a listed member that is still there fails, and so does an
        // unlisted one that has gone. With {"host", "process"}, for instance, `connections` must
        // still be present.
        bool expected_absent = false;
        for (const char *r : released) expected_absent = expected_absent || strcmp(r, p.name) == 0;
        EXPECT_EQ(p.present, !expected_absent) << "_d " << d << ": " << p.name;
    }
}

TEST(MonitoringUnionTest, ReleaseOfOptionalMembersFollowsTheLabel)
{
    // One row per discriminator value, with the members that each of the three sample types must
    // lose. The number is a plain int so that values outside the labels can be tried as well: 0
    // and 20001 select no branch, and nothing may be released.
    struct Case {
        int d;
        std::initializer_list<const char *> config, event, periodic;
    } cases[] = {
        {10000, {"host", "process"}, {}, {"host", "process"}},
        {10001, {"connections"}, {"connections"}, {"dr.in_samples_per_sec", "dr.latency_millisec"}},
        {10002, {}, {}, {"s.out_bytes_per_sec", "thread_pool"}},
        {10003, {"input", "output"}, {}, {"ar.in_bytes_per_sec"}},
        {10004, {"auto_route_guid"}, {}, {"r.out_samples_per_sec"}},
        {10005, {"in.transformation"}, {"in.endpoint_key"}, {"in.samples_per_sec"}},
        {10006, {"out.transformation"}, {"out.endpoint_key"}, {"out.bytes_per_sec"}},
        {0, {}, {}, {}},
        {20001, {}, {}, {}},
    };
    for (const Case &c : cases) {
        // New samples in every turn, so that members released for one label cannot be mistaken for
        // the effect of the next.
        QEL_RoutingService_Monitoring_Config cfg;
        QEL_RoutingService_Monitoring_Event ev;
        QEL_RoutingService_Monitoring_Periodic per;
        ASSERT_TRUE(QEL_RoutingService_Monitoring_Config_initialize_w_params(&cfg, &kAllocAll));
        ASSERT_TRUE(QEL_RoutingService_Monitoring_Event_initialize_w_params(&ev, &kAllocAll));
        ASSERT_TRUE(QEL_RoutingService_Monitoring_Periodic_initialize_w_params(&per, &kAllocAll));
        // The same label goes into all three samples. The cast is needed because a plain int does
        // not convert to the enumeration by itself.
        cfg.value._d = ev.value._d = per.value._d = (QEL_Service_Monitoring_ResourceKind)c.d;

        // Called through the plugin layer, with a null first argument. Only the branch named by
        // `_d` is affected, although optional members of all branches are present.
        QEL_RoutingService_Monitoring_ConfigPlugin_finalize_optional_members(nullptr, &cfg, DDS_BOOLEAN_TRUE);
        QEL_RoutingService_Monitoring_EventPlugin_finalize_optional_members(nullptr, &ev, DDS_BOOLEAN_TRUE);
        QEL_RoutingService_Monitoring_PeriodicPlugin_finalize_optional_members(nullptr, &per, DDS_BOOLEAN_TRUE);
        // With 10001, for example, the config must lose `connections` and keep `host`, `input` and
        // the rest of its list.
        expect_released(config_presence(cfg), c.config, c.d);
        expect_released(event_presence(ev), c.event, c.d);
        expect_released(periodic_presence(per), c.periodic, c.d);

        // Follows the checks, because finalising a sample would remove the members whose presence
        // is being tested.
        QEL_RoutingService_Monitoring_Config_finalize(&cfg);
        QEL_RoutingService_Monitoring_Event_finalize(&ev);
        QEL_RoutingService_Monitoring_Periodic_finalize(&per);
    }
}

TEST(MonitoringUnionTest, FreshEventAndPeriodic)
{
    // Both are initialised with the default parameters, so these checks concern plain fields and
    // not optional members.
    QEL_RoutingService_Monitoring_Event ev;
    QEL_RoutingService_Monitoring_Periodic per;
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Event_initialize(&ev));
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Periodic_initialize(&per));
    EXPECT_EQ(ev.value._d, 0);
    // The first and the last branch are both checked although neither is selected, since defaults
    // have to be set in every branch.
    EXPECT_EQ(ev.value._u.routing_service.state, QEL_Service_INVALID);
    EXPECT_EQ(ev.value._u.routing_output.state, QEL_Service_INVALID);
    EXPECT_EQ(per.value._d, 0);
    EXPECT_EQ(per.value._u.routing_auto_route.route_count, 0);

    // A routing_session event carries only its state.
    QEL_RoutingService_Monitoring_Event copy;
    // `copy` starts with its states at INVALID, so the PAUSED found below can only have come from
    // the source.
    ASSERT_TRUE(QEL_RoutingService_Monitoring_Event_initialize(&copy));
    ev.value._d = QEL_Service_Monitoring_ROUTING_SESSION;
    ev.value._u.routing_session.state = QEL_Service_PAUSED;
    ASSERT_TRUE(QEL_RoutingService_Monitoring_EventPlugin_copy_sample(nullptr, &copy, &ev));
    EXPECT_EQ(copy.value._u.routing_session.state, QEL_Service_PAUSED);

    QEL_RoutingService_Monitoring_Event_finalize(&ev);
    QEL_RoutingService_Monitoring_Event_finalize(&copy);
    QEL_RoutingService_Monitoring_Periodic_finalize(&per);
}

} // namespace
