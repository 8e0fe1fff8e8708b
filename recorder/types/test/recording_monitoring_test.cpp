// The recording family's monitoring contents in the class mapping: derived classes, optional
// members at every level (structures, sequences, strings and numbers), their type codes and bytes
// against the procedural mapping of the same IDL, and a hand-checked XCDR2 body.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RecordingServiceMonitoringPlugin.h"
#include "RecordingServiceMonitoringPlugin.hpp"
#include "procedural_bytes.hpp"

// The test program replaces operator new (type_code_test.cpp includes testsupport/counting_new.hpp);
// its failure hook makes it fail.
#include "testsupport/allocation_counters.hpp"

namespace {

using namespace QEL::RecordingService::Monitoring;
namespace sm = QEL::Service::Monitoring;
using procedural_bytes::class_bytes;
using procedural_bytes::text;

// Only the mean of the publication period is set; the other metrics keep their defaults. Callers
// pass means such as 12.5 and 3.0, which a float holds exactly, so equality and byte comparisons
// are not disturbed by rounding.
sm::StatisticVariable statistic(float mean)
{
    sm::StatisticVariable v;
    v.publication_period_metrics().mean(mean);
    return v;
}

// Makes one thread per id and uses the id as the mean CPU usage too, so the elements differ from
// one another and a mixed-up order or a lost element shows. pool_of({1, 2}) gives threads with ids
// 1 and 2 and means 1.0 and 2.0.
sm::ThreadPoolPeriodic pool_of(std::initializer_list<uint64_t> ids)
{
    std::vector<sm::ThreadPeriodic> threads;
    for (uint64_t id : ids) {
        sm::ThreadPeriodic t;
        t.id(id);
        t.cpu_usage_percentage(statistic(static_cast<float>(id)));
        threads.push_back(t);
    }
    sm::ThreadPoolPeriodic pool;
    // Setting the sequence makes the optional threads member present, unlike a default
    // ThreadPoolPeriodic, where it is absent. The copy test relies on that difference.
    pool.threads(threads);
    return pool;
}

// Builds an equal but independent value on each call, so a test can change one and compare it with
// a fresh one. Presence is mixed on purpose: host, builtin_sqlite and participants are present,
// process is absent, and inside the SQLite part one expression is present and the other absent.
// Changing this value affects the text, copy, reset, byte and truncation tests.
ServiceConfig full_service_config()
{
    sm::ResourceGuid guid;
    // One non-zero octet away from both ends tells this guid from a default one.
    guid.value()[3] = 7;
    sm::HostConfig host;
    host.name("host-a");
    host.total_memory_kb(1 << 20);
    SqliteDatabaseConfig sqlite("/var/db", std::string("%date%"), qel::core::optional<std::string>());
    // The base class's resource_id and configuration come first in the constructor, then the
    // class's own members in the order in which they are printed.
    return ServiceConfig("resource", "<xml/>", "recorder", guid, host, qel::core::optional<sm::ProcessConfig>(), sqlite,
                         std::vector<ParticipantInfo>{ParticipantInfo("p1"), ParticipantInfo("p2")});
}

// ---- value classes ----------------------------------------------------------------------------

TEST(RecordingMonitoringClasses, TextForms)
{
    // The guid's text is taken from its own class, so these cases check where it appears and not
    // how it is formatted.
    const std::string guid = text(sm::ResourceGuid());
    // A present but empty sequence must print as {} and an absent one as null; the default
    // ServiceConfig in the table gives the other half of the pair.
    ServiceConfig with_empty_participants;
    with_empty_participants.participants(std::vector<ParticipantInfo>());
    // The same distinction for strings: a present empty string prints nothing after the colon, an
    // absent one prints null.
    SqliteDatabaseConfig empty_expression;
    empty_expression.execution_directory_expression(std::string());
    // Each pair is the text obtained and the text wanted. Base class members print in their own
    // inner brackets, directly followed by the first own member without a separator. The last
    // cases use the largest uint64_t, -1 and the largest uint32_t, so a narrowed or wrongly signed
    // number would print differently.
    const std::pair<std::string, std::string> cases[] = {
        {text(ServicePeriodic()), "[host: null, process: null, current_timestamp_nanos: 0, builtin_sqlite: null]"},
        {text(ServiceEvent()), "[[state: EntityStateKind::INVALID ]builtin_sqlite: null]"},
        {text(ServiceConfig()), "[[resource_id: , configuration: ]application_name: , application_guid: " + guid +
                                    ", host: null, process: null, builtin_sqlite: null, participants: null]"},
        {text(SessionPeriodic()), "[network_performance: null, thread_pool: null]"},
        {text(SessionEvent()), "[[state: EntityStateKind::INVALID ]_dummy: 0]"},
        {text(SessionConfig()), "[[resource_id: , configuration: ]default_participant_name: ]"},
        {text(TopicGroupPeriodic()), "[network_performance: null, topic_count: 0]"},
        {text(TopicPeriodic()), "[network_performance: null, matched_status: null]"},
        {text(TopicGroupConfig()), "[[resource_id: , configuration: ]participant_name: ]"},
        {text(TopicGroupEvent()), "[[state: EntityStateKind::INVALID ]_dummy: 0]"},
        {text(TopicEvent()), "[[state: EntityStateKind::INVALID ]_dummy: 0]"},
        {text(TopicConfig()), "[[resource_id: , configuration: ]topic_name: , registered_type_name: , "
                              "participant_name: , topic_group: " + guid + "]"},
        {text(SqliteDatabaseConfig()), "[db_directory: , execution_directory_expression: null, user_data_file_expression: null]"},
        {text(SqliteDatabaseEvent()), "[current_db_directory: null, current_file: null, rollover_count: null]"},
        {text(SqliteDatabasePeriodic()),
         "[current_file: null, current_file_size: null, current_timestamp_sec: 0, current_timestamp_nanosec: 0]"},
        {text(ParticipantInfo("p1")), "[name: p1]"},
        {text(with_empty_participants), "[[resource_id: , configuration: ]application_name: , application_guid: " + guid +
                                            ", host: null, process: null, builtin_sqlite: null, participants: {}]"},
        {text(empty_expression), "[db_directory: , execution_directory_expression: , user_data_file_expression: null]"},
        {text(SqliteDatabaseEvent(std::string("/d"), std::string("/d/f.dat"), 3)),
         "[current_db_directory: /d, current_file: /d/f.dat, rollover_count: 3]"},
        {text(SqliteDatabasePeriodic(qel::core::optional<std::string>(), uint64_t{18446744073709551615ULL}, -1, 4294967295u)),
         "[current_file: null, current_file_size: 18446744073709551615, current_timestamp_sec: -1, "
         "current_timestamp_nanosec: 4294967295]"},
    };
    for (const auto &[got, want] : cases) EXPECT_EQ(got, want);

    // Participants print through their own class, in order.
    ServiceConfig two = full_service_config();
    // The final bracket in the searched text closes the whole ServiceConfig, so this also checks
    // that participants is the last member printed.
    EXPECT_NE(text(two).find("participants: {[name: p1], [name: p2]}]"), std::string::npos) << text(two);
}

// Equality compares presence before values: a member that is present with a default value differs
// from an absent one, while two absent members are equal.
TEST(RecordingMonitoringClasses, PresenceDecidesEquality)
{
    SqliteDatabaseConfig absent, empty;
    empty.execution_directory_expression(std::string());
    SqliteDatabaseEvent no_count, zero_count;
    zero_count.rollover_count(0);
    ServiceConfig ordered = full_service_config(), reversed = full_service_config(), no_participants;
    // value() gives access to the stored sequence, so the swap changes the order in place and
    // leaves the names themselves the same.
    std::swap(reversed.participants().value()[0], reversed.participants().value()[1]);
    ServiceConfig empty_participants;
    empty_participants.participants(std::vector<ParticipantInfo>());
    ServicePeriodic host_only;
    host_only.host(sm::HostPeriodic());
    ServicePeriodic rich;
    rich.current_timestamp_nanos(5);
    rich.builtin_sqlite(SqliteDatabasePeriodic());
    TopicPeriodic zero_matched;
    zero_matched.matched_status(sm::CountStatus());
    // The changed octet is at index 15, so a comparison that stops early in the guid would miss
    // it.
    TopicConfig one_octet;
    one_octet.topic_group().value()[15] = 1;
    // The state is the same INVALID that a default SessionEvent has, which leaves _dummy as the
    // single difference.
    SessionEvent dummy_one(QEL::Service::EntityStateKind::INVALID, 1);

    // The comparison is evaluated while the table is built; the loop below only reports the result
    // under its description.
    struct Case {
        const char *what;
        bool equal;
    };
    const Case cases[] = {
        {"present empty string vs absent", absent == empty},
        {"present 0 vs absent number", no_count == zero_count},
        {"participants in another order", ordered == reversed},
        {"empty participants vs absent", empty_participants == no_participants},
        {"only one host present", host_only == rich},
        {"matched_status present with zero counts vs absent", zero_matched == TopicPeriodic()},
        {"one octet of topic_group", one_octet == TopicConfig()},
        {"_dummy differs", dummy_one == SessionEvent()},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(c.equal) << c.what;
    }
    // Two separate calls give equal values with different storage, so this holds only if contents
    // are compared and not addresses. It also checks that == and != agree.
    EXPECT_TRUE(ordered == full_service_config());
    EXPECT_FALSE(ordered != full_service_config());
    EXPECT_EQ(ServicePeriodic(), ServicePeriodic());
    EXPECT_EQ(TopicPeriodic(), TopicPeriodic());
}

// Covers the combinations of a present or absent member in target and source: absent over present
// releases, present over present assigns in place, and present over absent makes a new holder.
TEST(RecordingMonitoringClasses, CopiesFollowTheHolderTable)
{
    // An absent source number releases the target's: copy_data returns true.
    SqliteDatabaseEvent target(std::string("/d"), qel::core::optional<std::string>(), 3);
    const SqliteDatabaseEvent source;
    ASSERT_TRUE(SqliteDatabaseEventPluginSupport_copy_data(&target, &source));
    EXPECT_FALSE(target.rollover_count().has_value());
    EXPECT_FALSE(target.current_db_directory().has_value());
    // A null target is reported as false instead of being written through.
    EXPECT_FALSE(SqliteDatabaseEventPluginSupport_copy_data(nullptr, &source));

    // A present thread_pool without threads, assigned over one holding threads: the outer holder
    // stays (the same block), the inner one is released.
    SessionPeriodic held;
    held.thread_pool(pool_of({1, 2}));
    // The address is taken before the assignment, as it is the evidence that the holder was reused
    // and not replaced by a new one.
    const sm::ThreadPoolPeriodic *outer_block = held.thread_pool().get_ptr();
    SessionPeriodic bare;
    bare.thread_pool(sm::ThreadPoolPeriodic());
    held = bare;
    ASSERT_TRUE(held.thread_pool().has_value());
    EXPECT_EQ(held.thread_pool().get_ptr(), outer_block) << "present over present assigns in place";
    EXPECT_FALSE(held.thread_pool()->threads().has_value());

    // Absent over present makes a holder and copies the nested presence.
    SessionPeriodic fresh;
    SessionPeriodic deep;
    deep.thread_pool(pool_of({9}));
    // The first argument is passed as null; the copy works from the two samples alone.
    ASSERT_TRUE(SessionPeriodicPlugin_copy_sample(nullptr, &fresh, &deep));
    ASSERT_TRUE(fresh.thread_pool().has_value());
    // The addresses must differ: each sample owns its holder, and sharing one would let a change
    // or a release in one sample reach the other.
    EXPECT_NE(fresh.thread_pool().get_ptr(), deep.thread_pool().get_ptr());
    EXPECT_EQ(fresh, deep);

    // Copy construction keeps presence at every level.
    const ServiceConfig original = full_service_config();
    const ServiceConfig copy(original);
    EXPECT_EQ(copy, original);
    // Absent members nested inside a present one must stay absent in the copy and not turn into
    // present defaults.
    EXPECT_FALSE(copy.builtin_sqlite()->user_data_file_expression().has_value());
    EXPECT_FALSE(copy.process().has_value());

    // Swap exchanges the holders, nothing is copied.
    ServicePeriodic a, b;
    a.builtin_sqlite(SqliteDatabasePeriodic(std::string("f"), uint64_t{10}, 0, 0));
    // Remembered so that the check after the swap can tell a moved holder from an equal copy in a
    // new block.
    const SqliteDatabasePeriodic *block = a.builtin_sqlite().get_ptr();
    swap(a, b);
    EXPECT_FALSE(a.builtin_sqlite().has_value());
    EXPECT_EQ(b.builtin_sqlite().get_ptr(), block);

    // Reading an absent member through its value throws; printing and equality never do.
    EXPECT_THROW((void)ServiceConfig().host().value(), dds::core::PreconditionNotMetError);
}

// Out of memory while a holder is being filled: the holder is released (the member stays absent),
// copy_data reports false, and the members assigned before keep their new values.
TEST(RecordingMonitoringClasses, OutOfMemoryDuringACopyReleasesTheHolderBeingFilled)
{
    // The strings of 300 and 200 characters are far longer than a std::string stores inside
    // itself, so each needs its own allocation. The empty resource_id and configuration need none,
    // which makes the points of failure below predictable.
    ServiceConfig source;
    source.application_name(std::string(300, 'a'));
    sm::HostConfig host;
    host.name(std::string(200, 'h'));
    host.target(std::string(200, 't'));
    source.host(host);

    // Switches the failure hook off when the test ends by any route. The hook acts on the whole
    // program's operator new, so leaving it armed would make later tests fail.
    struct Restore {
        ~Restore() { testsupport::allocations_before_failure().store(-1); }
    } restore;
    // With 1 allocation allowed, application_name takes it and the holder for host cannot be made.
    // With 2, the holder is made but a long string inside it fails, so a half-filled holder has to
    // be released.
    for (int64_t allowed : {1, 2}) {
        SCOPED_TRACE(allowed);
        ServiceConfig target;
        // Armed directly before the call, after the target is built, so that no other allocation
        // uses up the allowance.
        testsupport::allocations_before_failure().store(allowed);
        EXPECT_FALSE(ServiceConfigPluginSupport_copy_data(&target, &source));
        // Disarmed before the checks, because the test framework may itself allocate when it
        // reports a result.
        testsupport::allocations_before_failure().store(-1);
        EXPECT_EQ(target.application_name(), source.application_name()) << "assigned before the failure";
        EXPECT_FALSE(target.host().has_value()) << "the holder being filled is released";
    }
    // With the hook off the same source copies completely, which shows that the failures above
    // came from memory and not from the values.
    ServiceConfig copy;
    ASSERT_TRUE(ServiceConfigPluginSupport_copy_data(&copy, &source));
    EXPECT_EQ(copy, source);
}

// Each sample is filled first, so a reset that skips a member leaves a visible difference from a
// default value.
TEST(RecordingMonitoringClasses, ResetReleasesEveryOptional)
{
    ServiceConfig config = full_service_config();
    // full_service_config leaves process absent; adding it makes all four optional members present
    // before the reset.
    config.process(sm::ProcessConfig());
    dds::topic::topic_type_support<ServiceConfig>::reset_sample(config);
    EXPECT_EQ(config, ServiceConfig());
    // Asks for presence directly, so the result does not rest on operator== alone.
    EXPECT_FALSE(config.host().has_value() || config.process().has_value() || config.builtin_sqlite().has_value() ||
                 config.participants().has_value());

    SessionPeriodic periodic;
    periodic.network_performance(sm::NetworkPerformance());
    periodic.thread_pool(pool_of({1}));
    dds::topic::topic_type_support<SessionPeriodic>::reset_sample(periodic);
    // Compares the printed forms, where an absent member reads null and a present default one does
    // not.
    EXPECT_EQ(text(periodic), text(SessionPeriodic()));

    TopicEvent event(QEL::Service::EntityStateKind::ENABLED, 4);
    dds::topic::topic_type_support<TopicEvent>::reset_sample(event);
    EXPECT_EQ(event, TopicEvent());

    SqliteDatabasePeriodic storage(std::string("f"), uint64_t{1}, 2, 3);
    dds::topic::topic_type_support<SqliteDatabasePeriodic>::reset_sample(storage);
    EXPECT_EQ(storage, SqliteDatabasePeriodic());
}

// create_data and allocate_sample reserve the bounded strings, change no value and make no
// optional present; the Event and Periodic types get nothing.
TEST(RecordingMonitoringClasses, Reservations)
{
    struct Case {
        const char *what;
        // The callbacks return capacities in the same order as want, since the loop compares them
        // by index.
        std::function<std::vector<size_t>()> created;    // capacities after create_data
        std::function<std::vector<size_t>()> allocated;  // capacities after allocate_sample on a value
        std::vector<size_t> want;
    };
    const Case cases[] = {
        {"ServiceConfig",
         [] {
             ServiceConfig *s = ServiceConfigPluginSupport_create_data();
             // The capacities are read into a separate vector before destroy_data, after which the
             // sample's strings may no longer be touched.
             std::vector<size_t> c{s->resource_id().capacity(), s->application_name().capacity()};
             EXPECT_EQ(*s, ServiceConfig());
             ServiceConfigPluginSupport_destroy_data(s);
             return c;
         },
         [] {
             ServiceConfig s = full_service_config();
             // Runs on a filled sample, so the next check shows that reserving space kept the
             // contents and made neither process nor the absent expression present.
             dds::topic::topic_type_support<ServiceConfig>::allocate_sample(s, 0, 0);
             EXPECT_EQ(s, full_service_config());
             return std::vector<size_t>{s.resource_id().capacity(), s.application_name().capacity()};
         },
         {2048, 255}},
        {"TopicConfig",
         [] {
             TopicConfig *s = TopicConfigPluginSupport_create_data();
             std::vector<size_t> c{s->resource_id().capacity(), s->topic_name().capacity(),
                                   s->registered_type_name().capacity(), s->participant_name().capacity()};
             TopicConfigPluginSupport_destroy_data(s);
             return c;
         },
         [] {
             TopicConfig s;
             s.topic_name("t");
             dds::topic::topic_type_support<TopicConfig>::allocate_sample(s, 0, 0);
             // The string had a value before the reservation and must keep it while its capacity
             // grows.
             EXPECT_EQ(s.topic_name(), "t");
             return std::vector<size_t>{s.resource_id().capacity(), s.topic_name().capacity(),
                                        s.registered_type_name().capacity(), s.participant_name().capacity()};
         },
         {2048, 255, 255, 255}},
        {"SqliteDatabaseConfig",
         [] {
             SqliteDatabaseConfig *s = SqliteDatabaseConfigPluginSupport_create_data();
             std::vector<size_t> c{s->db_directory().capacity()};
             // The expression is a string as well, but it is optional: reserving space for it
             // would need a holder and so would change the value.
             EXPECT_FALSE(s->execution_directory_expression().has_value());
             SqliteDatabaseConfigPluginSupport_destroy_data(s);
             return c;
         },
         [] {
             SqliteDatabaseConfig s;
             dds::topic::topic_type_support<SqliteDatabaseConfig>::allocate_sample(s, 0, 0);
             EXPECT_FALSE(s.execution_directory_expression().has_value() || s.user_data_file_expression().has_value());
             return std::vector<size_t>{s.db_directory().capacity()};
         },
         {1024}},
        {"ParticipantInfo",
         [] {
             ParticipantInfo *s = ParticipantInfoPluginSupport_create_data();
             std::vector<size_t> c{s->name().capacity()};
             ParticipantInfoPluginSupport_destroy_data(s);
             return c;
         },
         [] {
             ParticipantInfo s;
             dds::topic::topic_type_support<ParticipantInfo>::allocate_sample(s, 0, 0);
             return std::vector<size_t>{s.name().capacity()};
         },
         {255}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both ways of preparing a sample must give at least the same reservations.
        for (const auto &capacities : {c.created(), c.allocated()}) {
            // A fatal check, because the loop below indexes both vectors by the same counter.
            ASSERT_EQ(capacities.size(), c.want.size());
            // At least and not exactly: std::string may round a requested capacity up.
            for (size_t i = 0; i < capacities.size(); i++) EXPECT_GE(capacities[i], c.want[i]) << i;
        }
    }

    // Nothing for the Event and Periodic types: no optional is made present.
    SqliteDatabaseEvent event;
    dds::topic::topic_type_support<SqliteDatabaseEvent>::allocate_sample(event, 0, 0);
    EXPECT_EQ(event, SqliteDatabaseEvent());
    ServicePeriodic periodic;
    dds::topic::topic_type_support<ServicePeriodic>::allocate_sample(periodic, 0, 0);
    EXPECT_EQ(periodic, ServicePeriodic());
    // create_data must return a sample equal to a default one, with builtin_sqlite still absent.
    ServiceEvent *service_event = ServiceEventPluginSupport_create_data();
    EXPECT_EQ(*service_event, ServiceEvent());
    ServiceEventPluginSupport_destroy_data(service_event);
    // Destroying null must be accepted without effect.
    ServiceEventPluginSupport_destroy_data(nullptr);
}

// ---- type codes -------------------------------------------------------------------------------

struct MemberRow {
    const char *name;
    // Ids are derived from the member's name, as the hash flag checked below says, so the same
    // name has the same id in different types: current_file is 0x00569ED1 in both the SQLite event
    // and periodic rows.
    DDS_Long id;
    bool optional;
};

// One expected type: the class mapping's type code, the procedural one it must equal, the base
// type code or null, and the type's own members in declaration order. Inherited members are not
// listed, because the member count does not include them.
struct TypeRow {
    const DDS_TypeCode *ours;
    const DDS_TypeCode *reference;
    const DDS_TypeCode *base;
    std::vector<MemberRow> members;
    DDS_Long key_kind;
};

// Expands to the first two initialisers of a TypeRow, ours and reference. T must be the bare class
// name, as it is also pasted into the name of the procedural function.
#define MONITORING_TYPE(T) \
    qel::topic::native_type_code<T>::get(), QEL_RecordingService_Monitoring_##T##_get_typecode()

std::vector<TypeRow> type_rows()
{
    // The bases are fetched through the same accessor as the types themselves, so the test can
    // compare them by address.
    const DDS_TypeCode *config = qel::topic::native_type_code<sm::EntityConfig>::get();
    const DDS_TypeCode *event = qel::topic::native_type_code<sm::EntityEvent>::get();
    // Rows shared by several types; the same name, id and optional mark must appear in each of
    // them.
    const MemberRow dummy{"_dummy", 0x0DCB0271, false};
    const MemberRow network{"network_performance", 0x03294B22, true};
    const MemberRow participant{"participant_name", 0x0256F7D3, false};
    return {
        {MONITORING_TYPE(ServiceConfig), config,
         {{"application_name", 0x01392C44, false},
          {"application_guid", 0x0CF7B128, false},
          {"host", 0x08DBB367, true},
          {"process", 0x08147550, true},
          {"builtin_sqlite", 0x09016030, true},
          {"participants", 0x04A65859, true}},
         ServiceConfigPlugin_get_key_kind()},
        {MONITORING_TYPE(ServiceEvent), event, {{"builtin_sqlite", 0x09016030, true}}, ServiceEventPlugin_get_key_kind()},
        {MONITORING_TYPE(ServicePeriodic), nullptr,
         {{"host", 0x08DBB367, true},
          {"process", 0x08147550, true},
          {"current_timestamp_nanos", 0x0DAE2208, false},
          {"builtin_sqlite", 0x09016030, true}},
         ServicePeriodicPlugin_get_key_kind()},
        {MONITORING_TYPE(SessionConfig), config, {{"default_participant_name", 0x0C7CA79C, false}},
         SessionConfigPlugin_get_key_kind()},
        {MONITORING_TYPE(SessionEvent), event, {dummy}, SessionEventPlugin_get_key_kind()},
        {MONITORING_TYPE(SessionPeriodic), nullptr, {network, {"thread_pool", 0x00E46342, true}},
         SessionPeriodicPlugin_get_key_kind()},
        {MONITORING_TYPE(TopicGroupConfig), config, {participant}, TopicGroupConfigPlugin_get_key_kind()},
        {MONITORING_TYPE(TopicGroupEvent), event, {dummy}, TopicGroupEventPlugin_get_key_kind()},
        {MONITORING_TYPE(TopicGroupPeriodic), nullptr, {network, {"topic_count", 0x02E00986, false}},
         TopicGroupPeriodicPlugin_get_key_kind()},
        {MONITORING_TYPE(TopicConfig), config,
         {{"topic_name", 0x052466EB, false},
          {"registered_type_name", 0x0B60E05B, false},
          participant,
          {"topic_group", 0x08F19D97, false}},
         TopicConfigPlugin_get_key_kind()},
        {MONITORING_TYPE(TopicEvent), event, {dummy}, TopicEventPlugin_get_key_kind()},
        {MONITORING_TYPE(TopicPeriodic), nullptr, {network, {"matched_status", 0x0B0266F1, true}},
         TopicPeriodicPlugin_get_key_kind()},
        {MONITORING_TYPE(SqliteDatabaseConfig), nullptr,
         {{"db_directory", 0x0EA421EC, false},
          {"execution_directory_expression", 0x09CC73D8, true},
          {"user_data_file_expression", 0x0BD667BE, true}},
         SqliteDatabaseConfigPlugin_get_key_kind()},
        {MONITORING_TYPE(SqliteDatabaseEvent), nullptr,
         {{"current_db_directory", 0x0E2F9C7A, true}, {"current_file", 0x00569ED1, true}, {"rollover_count", 0x0A04DCE7, true}},
         SqliteDatabaseEventPlugin_get_key_kind()},
        {MONITORING_TYPE(SqliteDatabasePeriodic), nullptr,
         {{"current_file", 0x00569ED1, true},
          {"current_file_size", 0x096C63A8, true},
          {"current_timestamp_sec", 0x06CD874D, false},
          {"current_timestamp_nanosec", 0x039C75E0, false}},
         SqliteDatabasePeriodicPlugin_get_key_kind()},
        {MONITORING_TYPE(ParticipantInfo), nullptr, {{"name", 0x0C9368B0, false}}, ParticipantInfoPlugin_get_key_kind()},
    };
}

TEST(RecordingMonitoringTypeCodes, MembersKindsAndMarks)
{
    const std::vector<TypeRow> rows = type_rows();
    // Guards against a type being dropped from the table, which the loop alone would not notice.
    ASSERT_EQ(rows.size(), 16u);
    for (const TypeRow &t : rows) {
        SCOPED_TRACE(DDS_TypeCode_name(t.ours, nullptr));
        // Covers the type code as a whole. The checks below repeat single properties against fixed
        // values, so a mistake common to both mappings still shows and a failure names the
        // property.
        EXPECT_TRUE(DDS_TypeCode_equal(t.ours, t.reference, nullptr)) << "equals the procedural mapping's";
        // A type with a base has a different kind from one without, so the expected value follows
        // from the row's base.
        EXPECT_EQ(static_cast<unsigned>(t.ours->kind), t.base ? 0x2016u : 0x200Au);
        // Compared by address: the derived type must point at the one shared base type code, and a
        // type without a base must hold null.
        EXPECT_EQ(t.ours->content_type, t.base);
        // Bit 2 alone is set, 1 << 2 = 4, which stands for XCDR2 (representation id 2). This is
        // why serialising as XCDR1 is refused in the body tests.
        EXPECT_EQ(DDS_TypeCode_get_representation_mask(t.ours, nullptr), 4u);
        EXPECT_NE(t.ours->flags & DDS_TYPECODE_AUTOID_HASH, 0u);
        EXPECT_TRUE(DDS_TypeCode_is_nested(t.ours, nullptr));
        EXPECT_FALSE(DDS_TypeCode_is_keyed(t.ours, nullptr));
        EXPECT_EQ(t.key_kind, 0);
        // A fatal check, since the loop passes its index to the type code functions. For
        // ServiceConfig the count is 6, without the inherited resource_id and configuration.
        ASSERT_EQ(DDS_TypeCode_member_count(t.ours, nullptr), static_cast<DDS_UnsignedLong>(t.members.size()));
        for (size_t i = 0; i < t.members.size(); i++) {
            const DDS_UnsignedLong index = static_cast<DDS_UnsignedLong>(i);
            EXPECT_STREQ(DDS_TypeCode_member_name(t.ours, index, nullptr), t.members[i].name);
            EXPECT_EQ(DDS_TypeCode_member_id(t.ours, index, nullptr), t.members[i].id) << t.members[i].name;
            // The comparison with 0 turns the DDS boolean into a C++ bool before the two are
            // compared.
            EXPECT_EQ(DDS_TypeCode_is_member_optional(t.ours, index, nullptr) != 0, t.members[i].optional)
                << t.members[i].name;
        }
    }
}

TEST(RecordingMonitoringTypeCodes, Annotations)
{
    // Members are reached by position here, in the order of the rows in type_rows; inserting a
    // member before one of them means changing the index.
    const DDS_TypeCodeMember &application_name = qel::topic::native_type_code<ServiceConfig>::get()->members[0];
    EXPECT_EQ(application_name.default_value.kind, DDS_TK_STRING);
    EXPECT_STREQ(application_name.default_value.u.string_value, "");

    const DDS_TypeCodeMember &nanos = qel::topic::native_type_code<ServicePeriodic>::get()->members[2];
    EXPECT_EQ(nanos.default_value.kind, DDS_TK_LONGLONG);
    EXPECT_EQ(nanos.default_value.u.int_value, 0);
    // A plain number carries the full range of its type, so the limits exclude no value.
    EXPECT_EQ(nanos.min_value.u.int_value, INT64_MIN);
    EXPECT_EQ(nanos.max_value.u.int_value, INT64_MAX);

    // Optional numbers: their type's range, no default.
    const DDS_TypeCodeMember &rollover = qel::topic::native_type_code<SqliteDatabaseEvent>::get()->members[2];
    EXPECT_EQ(rollover.default_value.kind, DDS_TK_NULL);
    EXPECT_EQ(rollover.min_value.u.int_value, INT32_MIN);
    EXPECT_EQ(rollover.max_value.u.int_value, INT32_MAX);
    const DDS_TypeCodeMember &size = qel::topic::native_type_code<SqliteDatabasePeriodic>::get()->members[1];
    EXPECT_EQ(size.default_value.kind, DDS_TK_NULL);
    // The limits are stored in a union, so the kind has to be checked before reading uint_value.
    // UINT64_MAX would not fit the signed int_value used for the other numbers.
    EXPECT_EQ(size.min_value.kind, DDS_TK_ULONGLONG);
    EXPECT_EQ(size.min_value.u.uint_value, 0u);
    EXPECT_EQ(size.max_value.u.uint_value, UINT64_MAX);

    // Members of structure or sequence type carry nothing.
    const DDS_TypeCodeMember &participants = qel::topic::native_type_code<ServiceConfig>::get()->members[5];
    EXPECT_EQ(participants.default_value.kind, DDS_TK_NULL);
    EXPECT_EQ(participants.min_value.kind, DDS_TK_NULL);
}

TEST(RecordingMonitoringTypeCodes, ConcurrentFirstUseSeesCompleteTypes)
{
    // The first callers race on a type that completes its base, members and element types.
    std::vector<const DDS_TypeCode *> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); i++)
        threads.emplace_back([&seen, i] { seen[i] = qel::topic::native_type_code<TopicConfig>::get(); });
    // Joining makes each thread's write visible here, so the results can be read without further
    // synchronisation.
    for (std::thread &t : threads) t.join();
    for (const DDS_TypeCode *tc : seen) {
        // All callers must get the same address, as there is one type code per type.
        ASSERT_EQ(tc, seen[0]);
        // A caller must not receive the pointer before the type is filled in: the base, the access
        // information and the type of topic_group (member 3) must all be set.
        EXPECT_NE(tc->content_type, nullptr);
        EXPECT_NE(tc->sample_access_info, nullptr);
        EXPECT_NE(tc->members[3].type, nullptr);
    }
    // The dynamic type must refer to that same type code and not to a copy.
    EXPECT_EQ(&qel::topic::dynamic_type<TopicConfig>::get().native(), seen[0]);
}

// ---- bodies -----------------------------------------------------------------------------------

#define PROCEDURAL_BYTES(Class, value) \
    PROCEDURAL_BYTES_CASE(QEL_RecordingService_Monitoring_, Class, value, DDS_AUTO_DATA_REPRESENTATION, DDS_XCDR2_DATA_REPRESENTATION)

// Has an absent process between the present host and the members after it, so the bytes depend on
// the presence flag being written for a missing member too.
ServicePeriodic full_service_periodic()
{
    sm::HostPeriodic host;
    host.cpu_usage_percentage(statistic(12.5f));
    ServicePeriodic p;
    p.host(host);
    // Does not fit in 32 bits, like the file size of 1 << 40 below, whose low 32 bits are all
    // zero; a truncated number would change the bytes.
    p.current_timestamp_nanos(1234567890123LL);
    p.builtin_sqlite(SqliteDatabasePeriodic(std::string("/d/f.dat"), uint64_t{1} << 40, 0, 0));
    return p;
}

SessionPeriodic full_session_periodic()
{
    SessionPeriodic p;
    sm::NetworkPerformance net;
    net.bytes_per_sec(statistic(3.0f));
    p.network_performance(net);
    p.thread_pool(pool_of({1, 2, 3}));
    // Removes the CPU statistic of the middle thread, the one with id 2, so a sequence holds
    // elements with and without the member. An element that took over its neighbour's presence
    // would be noticed.
    p.thread_pool()->threads()->at(1).cpu_usage_percentage(qel::core::optional<sm::StatisticVariable>());
    return p;
}

TopicGroupPeriodic counted_group()
{
    TopicGroupPeriodic p;
    // A present structure left at its defaults, which is encoded differently from an absent one.
    p.network_performance(sm::NetworkPerformance());
    p.topic_count(-3);
    return p;
}

TopicConfig topic_in_group()
{
    sm::ResourceGuid group;
    group.value()[0] = 0xAB;
    return TopicConfig("r", "<x/>", "Square", "ShapeType", "p", group);
}

TEST(RecordingMonitoringBodies, EqualTheProceduralMapping)
{
    // Each entry pairs a name with a check that runs only when the loop calls it, inside its
    // trace. Both the automatic and the explicit XCDR2 representation are requested for each
    // value. Empty and filled forms are included, as well as strings exactly at their bounds, 1024
    // for db_directory and 255 for a participant's name.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        PROCEDURAL_BYTES(ServiceConfig, full_service_config()),
        PROCEDURAL_BYTES(ServiceConfig, ServiceConfig()),
        PROCEDURAL_BYTES(ServiceEvent, ServiceEvent(QEL::Service::EntityStateKind::ENABLED,
                                                    SqliteDatabaseEvent(std::string("/d"), std::string("/d/x"), 7))),
        PROCEDURAL_BYTES(ServicePeriodic, full_service_periodic()),
        PROCEDURAL_BYTES(SessionConfig, SessionConfig("r", "<c/>", "participant")),
        PROCEDURAL_BYTES(SessionEvent, SessionEvent(QEL::Service::EntityStateKind::ENABLED, -9)),
        PROCEDURAL_BYTES(SessionPeriodic, full_session_periodic()),
        PROCEDURAL_BYTES(TopicGroupConfig, TopicGroupConfig("r", "", "p")),
        PROCEDURAL_BYTES(TopicGroupEvent, TopicGroupEvent(QEL::Service::EntityStateKind::DISABLED, 1)),
        PROCEDURAL_BYTES(TopicGroupPeriodic, counted_group()),
        PROCEDURAL_BYTES(TopicConfig, topic_in_group()),
        PROCEDURAL_BYTES(TopicEvent, TopicEvent()),
        PROCEDURAL_BYTES(TopicPeriodic, TopicPeriodic(qel::core::optional<sm::NetworkPerformance>(), sm::CountStatus(1, 2, 3))),
        PROCEDURAL_BYTES(SqliteDatabaseConfig, SqliteDatabaseConfig(std::string(1024, 'd'), std::string(), std::string("u"))),
        PROCEDURAL_BYTES(SqliteDatabaseEvent, SqliteDatabaseEvent(qel::core::optional<std::string>(),
                                                                  qel::core::optional<std::string>(), 3)),
        PROCEDURAL_BYTES(SqliteDatabasePeriodic, SqliteDatabasePeriodic(qel::core::optional<std::string>(), uint64_t{5}, 6, 7)),
        PROCEDURAL_BYTES(ParticipantInfo, ParticipantInfo(std::string(255, 'p'))),
    };
    for (const auto &[name, check] : cases) {
        SCOPED_TRACE(name);
        check();
    }
}

// Hand-checked: delimited XCDR2 little endian (0x0009), the DHEADER (8), the presence flags of
// the two absent strings, that of rollover_count, one byte of padding, the number.
TEST(RecordingMonitoringBodies, GoldenStorageEvent)
{
    // The first four bytes are the encapsulation header: identifier and options. The DHEADER then
    // counts what follows it: 3 flags + 1 padding byte + 4 bytes of number = 8. The padding brings
    // the number to a multiple of 4. The whole body is 4 + 4 + 8 = 16 bytes.
    const std::vector<char> want = {0x00, 0x09, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
                                    0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00};
    const SqliteDatabaseEvent event(qel::core::optional<std::string>(), qel::core::optional<std::string>(), 3);
    std::vector<char> got(64);
    // Goes in as the room in the buffer, 64, and comes out as the number of bytes written, 16.
    DDS_UnsignedLong length = static_cast<DDS_UnsignedLong>(got.size());
    ASSERT_TRUE(SqliteDatabaseEventPlugin_serialize_to_cdr_buffer(got.data(), &length, &event, DDS_XCDR2_DATA_REPRESENTATION));
    // Cuts off the unused rest of the buffer, which would otherwise make the comparison fail.
    got.resize(length);
    EXPECT_EQ(got, want);
    EXPECT_EQ(class_bytes(event), want) << "the automatic representation of an XCDR2-only type";

    // XCDR1 is not allowed: false, the length unchanged.
    DDS_UnsignedLong unchanged = 99;
    // A null buffer asks for the size alone, so the refusal has to come before any size is
    // computed.
    EXPECT_FALSE(SqliteDatabaseEventPlugin_serialize_to_cdr_buffer(nullptr, &unchanged, &event, DDS_XCDR_DATA_REPRESENTATION));
    EXPECT_EQ(unchanged, 99u);
}

TEST(RecordingMonitoringBodies, RoundTripsKeepPresenceAndDecodingReleasesWhatIsAbsent)
{
    struct Case {
        const char *what;
        std::function<void()> check;
    };
    // Encodes value and decodes it into a copy of holding. What the target held before must leave
    // no trace: members absent from the body are released, and sequences are replaced. Both
    // arguments must have the same type, because the target is of the type of value.
    auto round_trip = [](auto value, auto holding) {
        using T = decltype(value);
        const std::vector<char> bytes = class_bytes(value, DDS_XCDR2_DATA_REPRESENTATION);
        T target = holding;
        // A failure here leaves the lambda alone, and the loop goes on to the next case.
        ASSERT_TRUE(qel::topic::interpreter::deserialize_from_cdr_buffer<T>(&target, bytes.data(),
                                                                             static_cast<DDS_UnsignedLong>(bytes.size())));
        EXPECT_EQ(target, value);
        // The text is compared as well, so the result is checked by a second path that shows
        // presence as null or a value.
        EXPECT_EQ(text(target), text(value));
    };
    ServicePeriodic host_only;
    // The host is present with nothing set in it, and must come back present and not as absent.
    host_only.host(sm::HostPeriodic());
    SessionEvent event(QEL::Service::EntityStateKind::ENABLED, 42);
    TopicGroupPeriodic no_network;
    no_network.topic_count(8);
    TopicGroupPeriodic with_network;
    with_network.network_performance(sm::NetworkPerformance());
    SqliteDatabasePeriodic sized(std::string("f"), uint64_t{77}, 1, 2);
    // The lambdas refer to the local samples above by reference, so they have to run before this
    // function returns, as they do in the loop below.
    const Case cases[] = {
        {"ServicePeriodic, all present", [&] { round_trip(full_service_periodic(), ServicePeriodic()); }},
        {"ServicePeriodic, absent over present", [&] { round_trip(host_only, full_service_periodic()); }},
        {"SqliteDatabasePeriodic, size absent over present",
         [&] { round_trip(SqliteDatabasePeriodic(std::string("g"), qel::core::optional<uint64_t>(), 0, 0), sized); }},
        {"SqliteDatabasePeriodic, present", [&] { round_trip(sized, SqliteDatabasePeriodic()); }},
        {"SessionEvent", [&] { round_trip(event, SessionEvent()); }},
        {"SessionPeriodic, nested absence", [&] { round_trip(full_session_periodic(), SessionPeriodic()); }},
        {"SessionPeriodic, absent over present", [&] { round_trip(SessionPeriodic(), full_session_periodic()); }},
        {"TopicGroupPeriodic, network absent over present", [&] { round_trip(no_network, with_network); }},
        {"ServiceConfig, empty participants", [&] {
             // The target starts with two participants and must end with a present, empty
             // sequence: neither the old elements nor an absent member would equal the value.
             ServiceConfig empty;
             empty.participants(std::vector<ParticipantInfo>());
             round_trip(empty, full_service_config());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.check();
    }
}

TEST(RecordingMonitoringBodies, BadBodiesAndBoundsFail)
{
    // A truncated body fails and leaves a default sample.
    std::vector<char> bytes = class_bytes(full_service_config());
    // participants is the last member, so the cut falls in the last participant, after the earlier
    // members have been decoded. The failure therefore has to undo work already done.
    bytes.resize(bytes.size() - 5);
    // Starts filled, so a default value afterwards proves that the sample was cleared and not
    // merely left alone.
    ServiceConfig sample = full_service_config();
    EXPECT_FALSE(ServiceConfigPlugin_deserialize_from_cdr_buffer(&sample, bytes.data(), static_cast<DDS_UnsignedLong>(bytes.size())));
    EXPECT_EQ(sample, ServiceConfig());

    // Bounds are checked when serialising, also inside optional members and sequence elements.
    DDS_UnsignedLong size = 0;
    // The path is exactly at its bound of 1024, which the byte test shows to be accepted. That
    // leaves the optional expression, one character too long at 1025, as the cause of the failure.
    const SqliteDatabaseConfig long_path(std::string(1024, 'd'), std::string(1025, 'e'), qel::core::optional<std::string>());
    // Called with a null buffer: the bounds are enforced even when just the size is asked for.
    EXPECT_FALSE(SqliteDatabaseConfigPlugin_serialize_to_cdr_buffer(nullptr, &size, &long_path));
    ServiceConfig long_participant;
    // One character over the bound of 255, in an element of an optional sequence, two levels below
    // the sample being serialised.
    long_participant.participants(std::vector<ParticipantInfo>{ParticipantInfo(std::string(256, 'p'))});
    EXPECT_FALSE(ServiceConfigPlugin_serialize_to_cdr_buffer(nullptr, &size, &long_participant));
    // Shortens the same element in place to exactly 255. Nothing else changes, so the success that
    // follows shows that the length alone caused the failure.
    long_participant.participants()->at(0).name(std::string(255, 'p'));
    EXPECT_TRUE(ServiceConfigPlugin_serialize_to_cdr_buffer(nullptr, &size, &long_participant));
}

} // namespace
