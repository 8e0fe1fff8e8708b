// Hand-written class mapping of a few shared service types, standing in for what the IDL
// generator's class back end writes: value classes, alias tags, type codes whose access records
// have binding kind 6, and the native_type_code specialisations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vesk/cpp2/type_support.hpp"

namespace QEL::Service::Admin {

// Builds DDS type codes that let samples be read from and written to ordinary C++ classes. A
// record type's get() fills a member table (name, flags, nested type code) and pairs it with a
// table of byte offsets; class_info joins the offsets to the class size. Asking for an outer type
// calls get() of the types inside it, so the inner codes are complete before the outer one points
// to them. The codes and their tables are function-local statics, built on the first call and
// shared by later ones. Entry i of the member table and entry i of the offset table must describe
// the same member.
enum class CommandActionKind : int32_t { CREATE_ACTION = 0, GET_ACTION = 1, UPDATE_ACTION = 2, DELETE_ACTION = 3 };

// These tags are only declared: they exist to select a native_type_code specialisation. The C++
// types cannot do that, since resource_identifier and string_body are both std::string in
// CommandRequest, yet one needs a code bounded at 2048 and the other an unlimited one.
struct ResourceIdentifier_AliasTag_t;
struct StringBody_AliasTag_t;
struct OctetBody_AliasTag_t;

// A plain value whose members follow the order of the type code's member table. The limits of 255
// and 2048 characters are kept in the type code alone; the strings here accept any length.
class CommandRequest {
public:
    int32_t instance_id = 0;
    // Being optional, it is flagged DDS_TYPECODE_NONKEY_MEMBER below, where the other non-key
    // members carry the REQUIRED variant.
    qel::core::optional<std::string> application_name;
    CommandActionKind action = CommandActionKind::CREATE_ACTION;
    std::string resource_identifier;
    std::string string_body;
    std::vector<uint8_t> octet_body;

    // Compares member by member, so a member added to the class must be added here as well, or two
    // differing requests would count as equal.
    bool operator==(const CommandRequest &o) const
    {
        return instance_id == o.instance_id && application_name == o.application_name && action == o.action &&
               resource_identifier == o.resource_identifier && string_body == o.string_body && octet_body == o.octet_body;
    }
    bool operator!=(const CommandRequest &o) const { return !(*this == o); }
};

} // namespace QEL::Service::Admin

namespace QEL::Service::Monitoring {

class StatisticMetrics {
public:
    uint64_t period_ms = 0;
    int64_t count = 0;
    float mean = 0, minimum = 0, maximum = 0, std_dev = 0;
    // The floats are compared exactly, with no tolerance. A record holding a NaN is therefore
    // unequal even to its own copy.
    bool operator==(const StatisticMetrics &o) const
    {
        return period_ms == o.period_ms && count == o.count && mean == o.mean && minimum == o.minimum &&
               maximum == o.maximum && std_dev == o.std_dev;
    }
};

class StatisticVariable {
public:
    StatisticMetrics publication_period_metrics;
    bool operator==(const StatisticVariable &o) const { return publication_period_metrics == o.publication_period_metrics; }
};

class ThreadPeriodic {
public:
    uint64_t id = 0;
    // Comparing two threads reaches through this optional into StatisticVariable and on to
    // StatisticMetrics, so the exact float comparison applies here too.
    qel::core::optional<StatisticVariable> cpu_usage_percentage;
    bool operator==(const ThreadPeriodic &o) const { return id == o.id && cpu_usage_percentage == o.cpu_usage_percentage; }
};

class ThreadPoolPeriodic {
public:
    // An absent list and a present but empty list are two different states, which a bare vector
    // could not tell apart.
    qel::core::optional<std::vector<ThreadPeriodic>> threads;
    bool operator==(const ThreadPoolPeriodic &o) const { return threads == o.threads; }
};

// A base and a value type derived from it (the derived class starts with its base sub-object).
class EntityConfig {
public:
    std::string resource_id;
    std::string configuration;
    bool operator==(const EntityConfig &o) const { return resource_id == o.resource_id && configuration == o.configuration; }
};

} // namespace QEL::Service::Monitoring

namespace QEL::RoutingService::Monitoring {

class AutoRouteStreamPortInfo {
public:
    std::string configuration;
    bool operator==(const AutoRouteStreamPortInfo &o) const { return configuration == o.configuration; }
};

class AutoRouteConfig : public QEL::Service::Monitoring::EntityConfig {
public:
    qel::core::optional<AutoRouteStreamPortInfo> input;
    qel::core::optional<AutoRouteStreamPortInfo> output;
    // This operator hides the inherited one, so the base part is compared through the qualified
    // name. An unqualified comparison of the two objects would call this same function again
    // without end.
    bool operator==(const AutoRouteConfig &o) const
    {
        return EntityConfig::operator==(o) && input == o.input && output == o.output;
    }
};

} // namespace QEL::RoutingService::Monitoring

namespace class_types_detail {

// Byte position of a member, taken from raw storage of the class (no object is built).
template <typename C, typename M>
DDS_UnsignedLong position(M C::*member)
{
    // Room for one C with its alignment, used only to form addresses: the member's address minus
    // the array's start is the offset. The bytes are never read, so their content does not matter.
    alignas(C) static unsigned char scratch[sizeof(C)];
    C *c = reinterpret_cast<C *>(scratch);
    return static_cast<DDS_UnsignedLong>(reinterpret_cast<unsigned char *>(&(c->*member)) - scratch);
}

// Fills one entry of a member table. The id is a hash of the name, in line with the
// DDS_TYPECODE_AUTOID_HASH flag on the aggregates, so renaming a member also changes its id. The
// type pointer is stored as given, and what it points to must live as long as the table; callers
// pass statics or the predefined codes.
inline DDS_TypeCodeMember member(const char *name, DDS_Octet flags, DDS_TypeCode *type)
{
    DDS_TypeCodeMember m{};
    m.name = name;
    m.id = DDS_TypeCode_hash_member_id(name);
    m.flags = flags;
    m.visibility = DDS_PUBLIC_MEMBER;
    m.type = type;
    return m;
}

// Makes a string code with the given bound, treating std::string as a sequence of char for access.
// It returns by value, so callers keep the result in a static before they hand out its address.
inline DDS_TypeCode string_tc(DDS_UnsignedLong bound)
{
    DDS_TypeCode t{};
    t.kind = DDS_TK_STRING;
    t.length = bound;
    t.default_index = -1;
    t.representation_mask = DDS_DATA_REPRESENTATION_MASK_DEFAULT;
    t.sample_access_info = qel::topic::interpreter::detail::sequence_helper<std::string, char>::sample_access_info();
    return t;
}

// Describes C to the type code as a class of sizeof(C) bytes with count members at the given
// offsets. There is one record per C, rewritten at each call, so two calls for the same class with
// different tables would both end up with the later one. The offsets pointer is kept, not the
// numbers, which is why callers pass static arrays.
template <typename C>
const DDS_TypeCodeClassAccessInfo *class_info(DDS_Long count, const DDS_UnsignedLong *offsets)
{
    static DDS_TypeCodeClassAccessInfo info{};
    info.base = {DDS_TYPECODE_BINDING_CLASS, sizeof(C), count, offsets};
    info.access_option = DDS_BOOLEAN_TRUE;
    info.member_accessor = &qel::topic::interpreter::get_aggregation_value_pointer<C>;
    return &info;
}

} // namespace class_types_detail

namespace qel::topic {

// Describes the enum by a table of its four enumerators, with names and ordinals written out by
// hand to agree with CommandActionKind.
template <>
struct native_type_code<QEL::Service::Admin::CommandActionKind> {
    static const DDS_TypeCode *get()
    {
        // Static because the finished code points to it; a table inside the lambda would be gone
        // once the lambda returned. The names array below can be local, since only its pointers to
        // string literals are copied.
        static DDS_TypeCodeMember members[4] = {};
        static DDS_TypeCode tc = [] {
            const char *names[4] = {"CREATE_ACTION", "GET_ACTION", "UPDATE_ACTION", "DELETE_ACTION"};
            for (int i = 0; i < 4; i++) {
                members[i].name = names[i];
                // The index serves as the ordinal because the enumerators run from 0 without gaps:
                // i = 2 gives UPDATE_ACTION the ordinal 2. An enumerator with any other value
                // would need its ordinal set separately.
                members[i].ordinal = i;
                members[i].flags = DDS_TYPECODE_NONKEY_REQUIRED_MEMBER;
            }
            DDS_TypeCode t{};
            t.kind = DDS_TK_ENUM;
            t.name = "QEL::Service::Admin::CommandActionKind";
            t.member_count = 4;
            t.members = members;
            t.default_index = -1;
            t.representation_mask = DDS_DATA_REPRESENTATION_MASK_DEFAULT;
            t.default_value.kind = DDS_TK_ENUM;
            // Zero is CREATE_ACTION, the same default that CommandRequest gives its action member.
            t.default_value.u.int_value = 0;
            // For access, the enum is presented as a class with a single member at offset 0,
            // meaning the value fills the whole object.
            static const DDS_UnsignedLong zero[1] = {0};
            t.sample_access_info = &class_types_detail::class_info<QEL::Service::Admin::CommandActionKind>(1, zero)->base;
            return t;
        }();
        return &tc;
    }
};

template <>
struct native_type_code<QEL::Service::Admin::ResourceIdentifier_AliasTag_t> {
    static const DDS_TypeCode *get()
    {
        // QEL::Service::Admin::ResourceIdentifier -> QEL::Service::ResourceId -> string<2048>
        static DDS_TypeCode str = class_types_detail::string_tc(2048);
        // The middle link of a chain of two aliases. Each link stores the address of the one
        // before it, so all three codes have to be statics. Only the string at the end carries an
        // access record; the aliases add names and leave theirs empty.
        static DDS_TypeCode resource_id = [] {
            DDS_TypeCode t{};
            t.kind = DDS_TK_ALIAS;
            t.name = "QEL::Service::ResourceId";
            t.content_type = &str;
            t.default_index = -1;
            t.representation_mask = DDS_DATA_REPRESENTATION_MASK_DEFAULT;
            return t;
        }();
        static DDS_TypeCode tc = [] {
            DDS_TypeCode t{};
            t.kind = DDS_TK_ALIAS;
            t.name = "QEL::Service::Admin::ResourceIdentifier";
            t.content_type = &resource_id;
            t.default_index = -1;
            t.representation_mask = DDS_DATA_REPRESENTATION_MASK_DEFAULT;
            return t;
        }();
        return &tc;
    }
};

// A single alias over an unlimited string, where ResourceIdentifier has two aliases over a bounded
// one. The access record again sits on the string, not on the alias.
template <>
struct native_type_code<QEL::Service::Admin::StringBody_AliasTag_t> {
    static const DDS_TypeCode *get()
    {
        static DDS_TypeCode str = class_types_detail::string_tc(DDS_TYPECODE_BOUND_UNLIMITED);
        static DDS_TypeCode tc = [] {
            DDS_TypeCode t{};
            t.kind = DDS_TK_ALIAS;
            t.name = "QEL::Service::Admin::StringBody";
            t.content_type = &str;
            t.default_index = -1;
            t.representation_mask = DDS_DATA_REPRESENTATION_MASK_DEFAULT;
            return t;
        }();
        return &tc;
    }
};

// An alias over an unlimited sequence of octets. The sequence uses the predefined octet code for
// its elements and takes its access record from the helper for std::vector<uint8_t>, so it must
// change together with the type of CommandRequest::octet_body.
template <>
struct native_type_code<QEL::Service::Admin::OctetBody_AliasTag_t> {
    static const DDS_TypeCode *get()
    {
        static DDS_TypeCode seq = [] {
            DDS_TypeCode t{};
            t.kind = DDS_TK_SEQUENCE;
            t.length = DDS_TYPECODE_BOUND_UNLIMITED;
            t.content_type = &DDS_g_tc_octet;
            t.default_index = -1;
            t.representation_mask = DDS_DATA_REPRESENTATION_MASK_DEFAULT;
            t.sample_access_info =
                qel::topic::interpreter::detail::sequence_helper<std::vector<uint8_t>, uint8_t>::sample_access_info();
            return t;
        }();
        static DDS_TypeCode tc = [] {
            DDS_TypeCode t{};
            t.kind = DDS_TK_ALIAS;
            t.name = "QEL::Service::Admin::OctetBody";
            t.content_type = &seq;
            t.default_index = -1;
            t.representation_mask = DDS_DATA_REPRESENTATION_MASK_DEFAULT;
            return t;
        }();
        return &tc;
    }
};

template <>
struct native_type_code<QEL::Service::Admin::CommandRequest> {
    using C = QEL::Service::Admin::CommandRequest;
    // Gives the access record on its own; get() attaches the same record to the type code. The
    // offsets are computed once, and later calls rewrite the record with equal values.
    static const DDS_TypeCodeSampleAccessInfo *sample_access_info()
    {
        // Listed in the order of the member table in get(). Swapping two entries here alone would
        // make, for example, action be read from the bytes of resource_identifier.
        static const DDS_UnsignedLong offsets[6] = {
            class_types_detail::position(&C::instance_id),   class_types_detail::position(&C::application_name),
            class_types_detail::position(&C::action),        class_types_detail::position(&C::resource_identifier),
            class_types_detail::position(&C::string_body),   class_types_detail::position(&C::octet_body)};
        return &class_types_detail::class_info<C>(6, offsets)->base;
    }
    static const DDS_TypeCode *get()
    {
        using namespace class_types_detail;
        // This bounded string has no alias tag of its own, so its code is built in place. It is
        // static because the member table keeps its address.
        static DDS_TypeCode application_name = string_tc(255);
        static DDS_TypeCodeMember members[6];
        static DDS_TypeCode tc = [] {
            // The only key member: requests with different instance_id values belong to different
            // DDS instances, and the other members play no part in that.
            members[0] = member("instance_id", DDS_TYPECODE_KEY_MEMBER, &DDS_g_tc_long);
            members[1] = member("application_name", DDS_TYPECODE_NONKEY_MEMBER, &application_name);
            // The cast is needed because get() returns a pointer to const while the member table
            // holds a plain one. Nothing here writes through it, and the pointed-to code is shared
            // by all users of the enum.
            members[2] = member("action", DDS_TYPECODE_NONKEY_REQUIRED_MEMBER,
                                const_cast<DDS_TypeCode *>(native_type_code<QEL::Service::Admin::CommandActionKind>::get()));
            members[3] = member("resource_identifier", DDS_TYPECODE_NONKEY_REQUIRED_MEMBER,
                                const_cast<DDS_TypeCode *>(native_type_code<QEL::Service::Admin::ResourceIdentifier_AliasTag_t>::get()));
            members[4] = member("string_body", DDS_TYPECODE_NONKEY_REQUIRED_MEMBER,
                                const_cast<DDS_TypeCode *>(native_type_code<QEL::Service::Admin::StringBody_AliasTag_t>::get()));
            members[5] = member("octet_body", DDS_TYPECODE_NONKEY_REQUIRED_MEMBER,
                                const_cast<DDS_TypeCode *>(native_type_code<QEL::Service::Admin::OctetBody_AliasTag_t>::get()));
            DDS_TypeCode t{};
            t.kind = DDS_TK_STRUCT;
            t.name = "QEL::Service::Admin::CommandRequest";
            t.member_count = 6;
            t.members = members;
            t.default_index = -1;
            // Unlike the monitoring types below, this one does not carry DDS_TYPECODE_NESTED.
            t.flags = DDS_TYPECODE_AUTOID_HASH;
            t.representation_mask = DDS_XCDR2_DATA_REPRESENTATION_MASK;
            t.sample_access_info = sample_access_info();
            return t;
        }();
        return &tc;
    }
};

template <>
struct native_type_code<QEL::Service::Monitoring::StatisticMetrics> {
    using C = QEL::Service::Monitoring::StatisticMetrics;
    static const DDS_TypeCode *get()
    {
        using namespace class_types_detail;
        static DDS_TypeCodeMember members[6];
        // With 8-byte aligned 64-bit integers and 4-byte floats these come out as 0, 8, 16, 20, 24
        // and 28, in an object of 32 bytes. Computing them keeps the table right on platforms with
        // another layout.
        static const DDS_UnsignedLong offsets[6] = {position(&C::period_ms), position(&C::count), position(&C::mean),
                                                    position(&C::minimum),   position(&C::maximum), position(&C::std_dev)};
        static DDS_TypeCode tc = [] {
            members[0] = member("period_ms", DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &DDS_g_tc_ulonglong);
            members[1] = member("count", DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &DDS_g_tc_longlong);
            members[2] = member("mean", DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &DDS_g_tc_float);
            members[3] = member("minimum", DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &DDS_g_tc_float);
            members[4] = member("maximum", DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &DDS_g_tc_float);
            members[5] = member("std_dev", DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &DDS_g_tc_float);
            DDS_TypeCode t{};
            t.kind = DDS_TK_STRUCT;
            t.name = "QEL::Service::Monitoring::StatisticMetrics";
            t.member_count = 6;
            t.members = members;
            t.default_index = -1;
            t.flags = DDS_TYPECODE_AUTOID_HASH | DDS_TYPECODE_NESTED;
            t.representation_mask = DDS_XCDR2_DATA_REPRESENTATION_MASK;
            t.sample_access_info = &class_info<C>(6, offsets)->base;
            return t;
        }();
        return &tc;
    }
};

// Wraps a single StatisticMetrics. The first get() here also builds that inner code, whose own
// offsets count from the start of the inner object, not of this one.
template <>
struct native_type_code<QEL::Service::Monitoring::StatisticVariable> {
    using C = QEL::Service::Monitoring::StatisticVariable;
    static const DDS_TypeCode *get()
    {
        using namespace class_types_detail;
        static DDS_TypeCodeMember members[1];
        static const DDS_UnsignedLong offsets[1] = {position(&C::publication_period_metrics)};
        static DDS_TypeCode tc = [] {
            members[0] = member("publication_period_metrics", DDS_TYPECODE_NONKEY_REQUIRED_MEMBER,
                                const_cast<DDS_TypeCode *>(native_type_code<QEL::Service::Monitoring::StatisticMetrics>::get()));
            DDS_TypeCode t{};
            t.kind = DDS_TK_STRUCT;
            t.name = "QEL::Service::Monitoring::StatisticVariable";
            t.member_count = 1;
            t.members = members;
            t.default_index = -1;
            t.flags = DDS_TYPECODE_AUTOID_HASH | DDS_TYPECODE_NESTED;
            t.representation_mask = DDS_XCDR2_DATA_REPRESENTATION_MASK;
            t.sample_access_info = &class_info<C>(1, offsets)->base;
            return t;
        }();
        return &tc;
    }
};

template <>
struct native_type_code<QEL::Service::Monitoring::ThreadPeriodic> {
    using C = QEL::Service::Monitoring::ThreadPeriodic;
    static const DDS_TypeCode *get()
    {
        using namespace class_types_detail;
        static DDS_TypeCodeMember members[2];
        // The second offset is that of the optional wrapper, not of the StatisticVariable it may
        // hold. The member's flag is what marks it as optional.
        static const DDS_UnsignedLong offsets[2] = {position(&C::id), position(&C::cpu_usage_percentage)};
        static DDS_TypeCode tc = [] {
            members[0] = member("id", DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &DDS_g_tc_ulonglong);
            members[1] = member("cpu_usage_percentage", DDS_TYPECODE_NONKEY_MEMBER,
                                const_cast<DDS_TypeCode *>(native_type_code<QEL::Service::Monitoring::StatisticVariable>::get()));
            DDS_TypeCode t{};
            // The extensibility is stored in the same word as the kind, so code that compares kind
            // with DDS_TK_STRUCT has to mask the flag off first.
            t.kind = DDS_TK_STRUCT | DDS_TYPECODE_APPENDABLE_FLAG;
            t.name = "QEL::Service::Monitoring::ThreadPeriodic";
            t.member_count = 2;
            t.members = members;
            t.default_index = -1;
            t.flags = DDS_TYPECODE_AUTOID_HASH | DDS_TYPECODE_NESTED;
            t.representation_mask = DDS_XCDR2_DATA_REPRESENTATION_MASK;
            t.sample_access_info = &class_info<C>(2, offsets)->base;
            return t;
        }();
        return &tc;
    }
};

template <>
struct native_type_code<QEL::Service::Monitoring::ThreadPoolPeriodic> {
    using C = QEL::Service::Monitoring::ThreadPoolPeriodic;
    static const DDS_TypeCode *get()
    {
        using namespace class_types_detail;
        using Threads = std::vector<QEL::Service::Monitoring::ThreadPeriodic>;
        static DDS_TypeCodeMember members[1];
        static const DDS_UnsignedLong offsets[1] = {position(&C::threads)};
        // The code of the vector alone. That the list may be absent is stated only by the flag on
        // the member that refers to it. Its element code comes from ThreadPeriodic, which in turn
        // builds StatisticVariable and StatisticMetrics.
        static DDS_TypeCode threads = [] {
            DDS_TypeCode t{};
            t.kind = DDS_TK_SEQUENCE;
            t.length = DDS_TYPECODE_BOUND_UNLIMITED;
            t.content_type = const_cast<DDS_TypeCode *>(native_type_code<QEL::Service::Monitoring::ThreadPeriodic>::get());
            t.default_index = -1;
            t.representation_mask = DDS_DATA_REPRESENTATION_MASK_DEFAULT;
            t.sample_access_info =
                qel::topic::interpreter::detail::sequence_helper<Threads, QEL::Service::Monitoring::ThreadPeriodic>::sample_access_info();
            return t;
        }();
        static DDS_TypeCode tc = [] {
            members[0] = member("threads", DDS_TYPECODE_NONKEY_MEMBER, &threads);
            DDS_TypeCode t{};
            t.kind = DDS_TK_STRUCT | DDS_TYPECODE_APPENDABLE_FLAG;
            t.name = "QEL::Service::Monitoring::ThreadPoolPeriodic";
            t.member_count = 1;
            t.members = members;
            t.default_index = -1;
            t.flags = DDS_TYPECODE_AUTOID_HASH | DDS_TYPECODE_NESTED;
            t.representation_mask = DDS_XCDR2_DATA_REPRESENTATION_MASK;
            t.sample_access_info = &class_info<C>(1, offsets)->base;
            return t;
        }();
        return &tc;
    }
};

} // namespace qel::topic

namespace class_types_detail {

// An appendable, XCDR2-only aggregate of the monitoring modules.
inline DDS_TypeCode monitoring_aggregate(DDS_TCKind kind, const char *name, DDS_Long count, DDS_TypeCodeMember *members,
                                         const DDS_TypeCodeSampleAccessInfo *access)
{
    // Fills the fields that the three types below have in common. It stores the members and access
    // pointers as given, so both must refer to statics. content_type stays empty, and a value type
    // sets its base there afterwards.
    DDS_TypeCode t{};
    t.kind = static_cast<DDS_UnsignedLong>(kind) | DDS_TYPECODE_APPENDABLE_FLAG;
    t.name = name;
    t.member_count = count;
    t.members = members;
    t.default_index = -1;
    t.flags = DDS_TYPECODE_AUTOID_HASH | DDS_TYPECODE_NESTED;
    t.representation_mask = DDS_XCDR2_DATA_REPRESENTATION_MASK;
    t.sample_access_info = access;
    return t;
}

} // namespace class_types_detail

namespace qel::topic {

template <>
struct native_type_code<QEL::Service::Monitoring::EntityConfig> {
    using C = QEL::Service::Monitoring::EntityConfig;
    static const DDS_TypeCode *get()
    {
        using namespace class_types_detail;
        // resource_id gets a bare string of at most 2048 characters, with no alias around it,
        // while configuration is unlimited.
        static DDS_TypeCode resource_id = string_tc(2048), configuration = string_tc(DDS_TYPECODE_BOUND_UNLIMITED);
        static DDS_TypeCodeMember members[2];
        static const DDS_UnsignedLong offsets[2] = {position(&C::resource_id), position(&C::configuration)};
        // The lambda runs after the strings and offsets above are initialised, because statics in
        // a function are set up in the order they are declared. It can use them without a capture
        // for the same reason that they outlive it: they are static.
        static DDS_TypeCode tc = [] {
            members[0] = member("resource_id", DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &resource_id);
            members[1] = member("configuration", DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &configuration);
            return monitoring_aggregate(DDS_TK_STRUCT, "QEL::Service::Monitoring::EntityConfig", 2, members,
                                        &class_info<C>(2, offsets)->base);
        }();
        return &tc;
    }
};

// The element type behind both ports of AutoRouteConfig, with one required string of unlimited
// length.
template <>
struct native_type_code<QEL::RoutingService::Monitoring::AutoRouteStreamPortInfo> {
    using C = QEL::RoutingService::Monitoring::AutoRouteStreamPortInfo;
    static const DDS_TypeCode *get()
    {
        using namespace class_types_detail;
        static DDS_TypeCode configuration = string_tc(DDS_TYPECODE_BOUND_UNLIMITED);
        static DDS_TypeCodeMember members[1];
        static const DDS_UnsignedLong offsets[1] = {position(&C::configuration)};
        static DDS_TypeCode tc = [] {
            members[0] = member("configuration", DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &configuration);
            return monitoring_aggregate(DDS_TK_STRUCT, "QEL::RoutingService::Monitoring::AutoRouteStreamPortInfo", 1, members,
                                        &class_info<C>(1, offsets)->base);
        }();
        return &tc;
    }
};

// The value type's record lists its own members only; its base is the class-bound EntityConfig.
template <>
struct native_type_code<QEL::RoutingService::Monitoring::AutoRouteConfig> {
    using C = QEL::RoutingService::Monitoring::AutoRouteConfig;
    static const DDS_TypeCode *get()
    {
        using namespace class_types_detail;
        static DDS_TypeCodeMember members[2];
        // Not const, unlike the other offset tables, because the lambda below fills it from a real
        // object. It must be filled before the code is handed out, as the access record only keeps
        // its address.
        static DDS_UnsignedLong offsets[2];
        static DDS_TypeCode tc = [] {
            const C probe;
            const char *start = reinterpret_cast<const char *>(&probe);
            // Measured from the start of the whole object, so the inherited part is counted. Where
            // std::string takes 32 bytes, EntityConfig takes 64 and input normally starts at 64,
            // not at 0.
            offsets[0] = static_cast<DDS_UnsignedLong>(reinterpret_cast<const char *>(&probe.input) - start);
            offsets[1] = static_cast<DDS_UnsignedLong>(reinterpret_cast<const char *>(&probe.output) - start);
            // Both ports point to this one code; their entries differ only in name, in the id
            // hashed from it and in offset.
            DDS_TypeCode *info =
                const_cast<DDS_TypeCode *>(native_type_code<QEL::RoutingService::Monitoring::AutoRouteStreamPortInfo>::get());
            members[0] = member("input", DDS_TYPECODE_NONKEY_MEMBER, info);
            members[1] = member("output", DDS_TYPECODE_NONKEY_MEMBER, info);
            // The count of 2 leaves out the inherited strings, although the size in the access
            // record is sizeof(C) and so includes them.
            DDS_TypeCode t = monitoring_aggregate(DDS_TK_VALUE, "QEL::RoutingService::Monitoring::AutoRouteConfig", 2, members,
                                                  &class_info<C>(2, offsets)->base);
            // For a value type this field refers to the base type, through which the inherited
            // resource_id and configuration are found. It is set last because the helper leaves it
            // empty.
            t.content_type = const_cast<DDS_TypeCode *>(native_type_code<QEL::Service::Monitoring::EntityConfig>::get());
            return t;
        }();
        return &tc;
    }
};

} // namespace qel::topic
