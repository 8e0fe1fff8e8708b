// The recording family's monitoring samples Config, Event and Periodic and their unions in the
// class mapping: guarded branches, equality and swap by discriminator, reset and allocation over
// every branch, type codes and bytes against the procedural mapping, and the keyed plug-ins.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "RecordingServiceMonitoringPlugin.h"
#include "RecordingServiceMonitoringPlugin.hpp"
#include "procedural_bytes.hpp"
#include "testsupport/testsupport.h"

namespace {

using namespace QEL::RecordingService::Monitoring;
namespace sm = QEL::Service::Monitoring;
using sm::ResourceKind;
using procedural_bytes::class_bytes;
using procedural_bytes::text;

// Fills the GUID with one byte and then overwrites the first, so guid(1, 0x11) is 01 followed by
// bytes of 11. With the same fill, two GUIDs are equal exactly when their first arguments are,
// which lets the tests tell them apart by one small number.
sm::ResourceGuid guid(uint8_t first, uint8_t fill = 0)
{
    sm::ResourceGuid g;
    g.value().fill(fill);
    // Has to follow the fill, which would otherwise overwrite the distinguishing byte.
    g.value()[0] = first;
    return g;
}

// Sets the same resource id, configuration, GUID and host each time, so two results differ just in
// application_name. The tests use that name to tell which object a branch came from.
ServiceConfig service_config(const std::string &name)
{
    ServiceConfig s;
    s.resource_id("/recorder");
    s.configuration("<recorder/>");
    s.application_name(name);
    s.application_guid(guid(9));
    s.host(sm::HostConfig("host-a", 1, 1 << 20, 0, "x64"));
    return s;
}

// The topic name is the one varying field, so comparing with topic_config("x") identifies the
// source of a branch.
TopicConfig topic_config(const std::string &topic)
{
    return TopicConfig("/recorder/session/group/topic", "<topic/>", topic, "ShapeType", "p", guid(4));
}

// Gives the three threads the ids 1, 2 and 3, so a lost, reordered or defaulted element shows up
// in a comparison. It is the variable-length content of the periodic session samples.
sm::ThreadPoolPeriodic three_threads()
{
    std::vector<sm::ThreadPeriodic> threads(3);
    for (size_t i = 0; i < threads.size(); i++) threads[i].id(i + 1);
    sm::ThreadPoolPeriodic pool;
    pool.threads(threads);
    return pool;
}

// ---- value classes ----------------------------------------------------------------------------

TEST(RecordingMonitoringSamples, TextForms)
{
    // The text of a default KeyedResource serves as the expected prefix of every sample here. This
    // holds because the samples below keep their default GUIDs; setting one would change the
    // prefix.
    const std::string frame = text(sm::KeyedResource());
    EXPECT_EQ(text(Event()), "[" + frame + "value: [_d: ResourceKind::UNKNOWN , ]]");

    Config config;
    config.value().recording_session(SessionConfig("/s", "<s/>", "participant"));
    // A branch other than the last is followed by ", " before the closing brackets, whereas
    // recording_topic, the last one, is followed directly by "]]" in the case below.
    EXPECT_EQ(text(config), "[" + frame + "value: [_d: ResourceKind::RECORDING_SESSION , recording_session: " +
                                text(config.value().recording_session()) + ", ]]");

    Periodic periodic;
    periodic.value().recording_topic(TopicPeriodic(qel::core::optional<sm::NetworkPerformance>(), sm::CountStatus(1, 2, 3)));
    const std::string topic_text = text(periodic);
    EXPECT_EQ(topic_text, "[" + frame + "value: [_d: ResourceKind::RECORDING_TOPIC , recording_topic: " +
                              text(periodic.value().recording_topic()) + "]]");

    // A discriminator that is no enumerator prints nothing between "_d: " and ", ".
    EventUnion foreign;
    foreign._d(static_cast<ResourceKind>(7));
    EXPECT_EQ(text(foreign), "[_d: , ]");
}

TEST(RecordingMonitoringSamples, UnselectedBranchesThrowTheirOwnText)
{
    struct Case {
        const char *what;
        std::function<void()> read;
    };
    // The unions are const so that the reads go through the const getters, and default-constructed
    // so that no branch is selected.
    const ConfigUnion config;
    const EventUnion event;
    const PeriodicUnion periodic;
    // The text of each case doubles as trace label and as the middle of the expected message, so
    // it must spell class and getter exactly. The lambdas hold references to the unions above,
    // which outlive the table.
    const Case cases[] = {
        {"ConfigUnion::recording_service", [&] { (void)config.recording_service(); }},
        {"ConfigUnion::recording_session", [&] { (void)config.recording_session(); }},
        {"ConfigUnion::recording_topic_group", [&] { (void)config.recording_topic_group(); }},
        {"ConfigUnion::recording_topic", [&] { (void)config.recording_topic(); }},
        {"EventUnion::recording_service", [&] { (void)event.recording_service(); }},
        {"EventUnion::recording_session", [&] { (void)event.recording_session(); }},
        {"EventUnion::recording_topic_group", [&] { (void)event.recording_topic_group(); }},
        {"EventUnion::recording_topic", [&] { (void)event.recording_topic(); }},
        {"PeriodicUnion::recording_service", [&] { (void)periodic.recording_service(); }},
        {"PeriodicUnion::recording_session", [&] { (void)periodic.recording_session(); }},
        {"PeriodicUnion::recording_topic_group", [&] { (void)periodic.recording_topic_group(); }},
        {"PeriodicUnion::recording_topic", [&] { (void)periodic.recording_topic(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The read runs twice, here for the exception type and below for its text. That works
        // because a refused read leaves the const union as it was.
        EXPECT_THROW(c.read(), dds::core::PreconditionNotMetError);
        EXPECT_EQ(testsupport::failure_of(c.read),
                  std::string("::QEL::RecordingService::Monitoring::") + c.what + " not selected by the discriminator");
    }
    // A branch selected by a label is readable in the union of any of the three kinds.
    PeriodicUnion group;
    // Setting the discriminator is enough to make the branch readable; no value has to be assigned
    // to it first.
    group._d(ResourceKind::RECORDING_TOPIC_GROUP);
    EXPECT_NO_THROW((void)group.recording_topic_group());
}

TEST(RecordingMonitoringSamples, DiscriminatorsThatSelectNothingCompareEqual)
{
    // All three values lie outside the branch labels, which run from 20000 to 20003. 0 is also the
    // discriminator that allocation and reset leave behind.
    for (int d : {0, 10000, 7}) {
        SCOPED_TRACE(d);
        ConfigUnion a, b;
        a.recording_service(service_config("a"));
        b.recording_topic(topic_config("b"));
        // The discriminator is set after the branches because a branch setter selects its own
        // branch. At this point the two unions store different contents, and equality must ignore
        // them.
        a._d(static_cast<ResourceKind>(d));
        b._d(static_cast<ResourceKind>(d));
        EXPECT_TRUE(a == b);
        EXPECT_FALSE(a != b);
        EXPECT_NO_THROW((void)text(a));
    }
    // Same label, equal selected branch, different unselected ones: equal; different labels: not.
    ConfigUnion a, b;
    a.recording_service(service_config("other"));
    b.recording_topic(topic_config("t"));
    // Now a holds a service and a topic while b holds just the topic. Both select the topic, so
    // the service left in a must not count.
    a.recording_topic(topic_config("t"));
    EXPECT_EQ(a, b);
    // Moves b to its untouched service branch while a stays on the topic, so the labels differ and
    // the comparison ends there.
    b._d(ResourceKind::RECORDING_SERVICE);
    EXPECT_NE(a, b);
}

TEST(RecordingMonitoringSamples, BranchesKeepTheirValueWhileAnotherIsSelected)
{
    Config source;
    source.value().recording_service(service_config("kept"));
    // Assigning the session selects it but leaves the service value stored underneath, which is
    // what the copy is then checked for.
    source.value().recording_session(SessionConfig("/s", "", "p"));
    Config copy(source);
    // The hidden branch can be read once it is selected again, since a getter throws while its
    // branch is unselected.
    copy.value()._d(ResourceKind::RECORDING_SERVICE);
    EXPECT_EQ(copy.value().recording_service(), service_config("kept")) << "the copy took every branch";

    ConfigUnion u;
    u.recording_topic(topic_config("square"));
    // Leaves the topic and comes back through the discriminator alone. Unlike decoding or
    // resetting, changing the discriminator does not clear the branch that is left.
    u._d(ResourceKind::RECORDING_SERVICE);
    u._d(ResourceKind::RECORDING_TOPIC);
    EXPECT_EQ(u.recording_topic(), topic_config("square"));
}

TEST(RecordingMonitoringSamples, SwapMovesTheSelectedBranchesOnly)
{
    // Each union gets a service value first and then a different selected branch. The swap thus
    // has to move a session one way and a topic the other, while the two hidden services reveal
    // whether more was exchanged.
    ConfigUnion session, topic;
    session.recording_service(service_config("left"));
    session.recording_session(SessionConfig("/left", "", "p"));
    topic.recording_service(service_config("right"));
    topic.recording_topic(topic_config("right"));
    // Copies taken before the swap serve as the expected values for the sample swap further down,
    // because session and topic themselves are changed by then.
    const ConfigUnion session_before = session, topic_before = topic;

    swap(session, topic);
    ASSERT_EQ(session._d(), ResourceKind::RECORDING_TOPIC);
    ASSERT_EQ(topic._d(), ResourceKind::RECORDING_SESSION);
    EXPECT_EQ(session.recording_topic(), topic_config("right"));
    EXPECT_EQ(topic.recording_session(), SessionConfig("/left", "", "p"));
    // The service branches stayed where they were.
    session._d(ResourceKind::RECORDING_SERVICE);
    // Both discriminators must be moved to the service before its values can be read. Had the swap
    // exchanged every branch, "left" and "right" would now be the other way round.
    topic._d(ResourceKind::RECORDING_SERVICE);
    EXPECT_EQ(session.recording_service(), service_config("left"));
    EXPECT_EQ(topic.recording_service(), service_config("right"));

    // Samples swap both GUIDs and the unions.
    Config a(guid(1), guid(2), session_before), b(guid(3), guid(4), topic_before);
    a.swap(b);
    // The whole-sample comparison covers the two GUIDs, the discriminator and the selected branch.
    // Unselected branches play no part in it, so their staying behind does not disturb the result.
    EXPECT_EQ(a, Config(guid(3), guid(4), topic_before));
    EXPECT_EQ(b, Config(guid(1), guid(2), session_before));
}

TEST(RecordingMonitoringSamples, AllocateReservesEveryBranchAndResetReleasesEverything)
{
    Config config;
    config.value().recording_service(service_config("s"));
    config.value().recording_topic(topic_config("t"));
    // Allocation reserves string capacity in every branch and sets the discriminator to 0, but
    // keeps stored contents. Code that needs a branch afterwards has to select it again, as each
    // block below does.
    dds::topic::topic_type_support<Config>::allocate_sample(config, 0, 0);
    EXPECT_EQ(static_cast<int>(config.value()._d()), 0);
    ConfigUnion &u = config.value();
    u._d(ResourceKind::RECORDING_SERVICE);
    // The capacities are lower bounds, as a string may reserve more than was asked for: at least
    // 2048 characters for resource ids and 255 for names.
    EXPECT_GE(u.recording_service().resource_id().capacity(), 2048u);
    EXPECT_GE(u.recording_service().application_name().capacity(), 255u);
    EXPECT_EQ(u.recording_service(), service_config("s")) << "contents and optional members as they were";
    u._d(ResourceKind::RECORDING_SESSION);
    EXPECT_GE(u.recording_session().resource_id().capacity(), 2048u);
    EXPECT_GE(u.recording_session().default_participant_name().capacity(), 255u);
    u._d(ResourceKind::RECORDING_TOPIC_GROUP);
    EXPECT_GE(u.recording_topic_group().resource_id().capacity(), 2048u);
    EXPECT_GE(u.recording_topic_group().participant_name().capacity(), 255u);
    u._d(ResourceKind::RECORDING_TOPIC);
    EXPECT_GE(u.recording_topic().resource_id().capacity(), 2048u);
    for (const std::string *name : {&u.recording_topic().topic_name(), &u.recording_topic().registered_type_name(),
                                    &u.recording_topic().participant_name()})
        EXPECT_GE(name->capacity(), 255u);
    // The topic filled before allocation is still there, so reserving neither cleared nor replaced
    // its strings.
    EXPECT_EQ(u.recording_topic(), topic_config("t"));

    // create_data and create_key give the same prepared default sample.
    for (Config *(*make)() : {ConfigPluginSupport_create_data, ConfigPluginSupport_create_key}) {
        Config *made = make();
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(*made, Config());
        // The new sample equals a default one, and equality does not see capacity. Selecting a
        // branch and checking one of its strings shows that storage was prepared as well.
        made->value()._d(ResourceKind::RECORDING_TOPIC);
        EXPECT_GE(made->value().recording_topic().registered_type_name().capacity(), 255u);
        // Samples from both creation functions are released through the key destructor, so the two
        // must produce objects of the same kind.
        ConfigPluginSupport_destroy_key(made);
    }

    Periodic periodic(guid(1), guid(2), PeriodicUnion());
    SessionPeriodic session;
    // The optional thread pool owns a sequence, which makes it a good witness for whether the
    // reset really releases the contents of a branch.
    session.thread_pool(three_threads());
    periodic.value().recording_session(session);
    dds::topic::topic_type_support<Periodic>::reset_sample(periodic);
    EXPECT_EQ(static_cast<int>(periodic.value()._d()), 0);
    EXPECT_EQ(periodic.object_guid(), sm::ResourceGuid());
    EXPECT_EQ(periodic.owner_guid(), sm::ResourceGuid());
    // With the discriminator at 0, a leftover pool would stay hidden from equality and printing.
    // Selecting the session again shows that the optional member itself was emptied.
    periodic.value()._d(ResourceKind::RECORDING_SESSION);
    EXPECT_FALSE(periodic.value().recording_session().thread_pool().has_value());
}

// ---- type codes -------------------------------------------------------------------------------

TEST(RecordingMonitoringSamples, TypeCodes)
{
    // The sample flag separates the keyed top-level types from the unions, and the loop below
    // picks the expected kind, nesting, base and members by it.
    struct Row {
        const char *name;
        const DDS_TypeCode *ours;
        const DDS_TypeCode *reference;
        bool sample;
    };
// Builds the qualified name and the procedural type code getter from one class name, so the row
// fails to compile if the procedural mapping lacks that type.
#define SAMPLE_TYPE(T, sample) \
    Row{"QEL::RecordingService::Monitoring::" #T, qel::topic::native_type_code<T>::get(), QEL_RecordingService_Monitoring_##T##_get_typecode(), sample}
    // The union first: the sample's member refers to that very object afterwards.
    const DDS_TypeCode *config_union = qel::topic::native_type_code<ConfigUnion>::get();
    const Row rows[] = {SAMPLE_TYPE(ConfigUnion, false), SAMPLE_TYPE(EventUnion, false), SAMPLE_TYPE(PeriodicUnion, false),
                        SAMPLE_TYPE(Config, true),       SAMPLE_TYPE(Event, true),       SAMPLE_TYPE(Periodic, true)};
#undef SAMPLE_TYPE
    const DDS_TypeCode *keyed_resource = qel::topic::native_type_code<sm::KeyedResource>::get();
    const char *branches[] = {"recording_service", "recording_session", "recording_topic_group", "recording_topic"};
    // In the order of the names above. The ids derive from the member names and not from
    // positions, as the hash flag checked below says, so renaming a branch changes its id while
    // moving it does not.
    const DDS_Long branch_ids[] = {0x05F21B8E, 0x08AC4D07, 0x01ACC013, 0x0757BD28};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(DDS_TypeCode_name(r.ours, nullptr), r.name);
        EXPECT_TRUE(DDS_TypeCode_equal(r.ours, r.reference, nullptr)) << "equals the procedural mapping's";
        EXPECT_EQ(DDS_TypeCode_kind_word(r.ours, nullptr), r.sample ? 0x2016u : 0x200Bu);
        EXPECT_EQ(DDS_TypeCode_get_representation_mask(r.ours, nullptr), 4u);
        EXPECT_NE(r.ours->flags & DDS_TYPECODE_AUTOID_HASH, 0u);
        // The unions are marked nested, as they exist as the value member of a sample, while the
        // samples are usable as topic types.
        EXPECT_EQ(DDS_TypeCode_is_nested(r.ours, nullptr) != 0, !r.sample);
        if (r.sample) {
            // Compares addresses, not structure: the sample must refer to the one shared type code
            // of KeyedResource.
            EXPECT_EQ(DDS_TypeCode_concrete_base_type(r.ours, nullptr), keyed_resource);
            ASSERT_EQ(DDS_TypeCode_member_count(r.ours, nullptr), 1u);
            EXPECT_STREQ(DDS_TypeCode_member_name(r.ours, 0, nullptr), "value");
            // Worked example of a hashed id: the MD5 of "value" starts with the bytes 20 63 c1 60,
            // read in little-endian order as 0x60C16320, and keeping the low 28 bits leaves
            // 0x00C16320.
            EXPECT_EQ(DDS_TypeCode_member_id(r.ours, 0, nullptr), 0x00C16320);
        } else {
            EXPECT_EQ(DDS_TypeCode_discriminator_type(r.ours, nullptr), qel::topic::native_type_code<ResourceKind>::get());
            // A negative index stands for the absence of a default branch. This is why a
            // discriminator outside the labels selects nothing instead of falling back to a
            // branch.
            EXPECT_LT(DDS_TypeCode_default_index(r.ours, nullptr), 0) << "no default branch";
            // Asserted before the loop, since the member queries below index up to 3.
            ASSERT_EQ(DDS_TypeCode_member_count(r.ours, nullptr), 4u);
            for (DDS_UnsignedLong i = 0; i < 4; i++) {
                EXPECT_STREQ(DDS_TypeCode_member_name(r.ours, i, nullptr), branches[i]);
                EXPECT_EQ(DDS_TypeCode_member_id(r.ours, i, nullptr), branch_ids[i]);
                ASSERT_EQ(DDS_TypeCode_member_label_count(r.ours, i, nullptr), 1u);
                // Each branch has a single label, counted up from 20000 in declaration order:
                // recording_session at index 1 has 20001 and recording_topic at index 3 has 20003.
                EXPECT_EQ(DDS_TypeCode_member_label(r.ours, i, 0, nullptr), static_cast<DDS_Long>(20000 + i));
            }
        }
    }
    EXPECT_EQ(DDS_TypeCode_member_type(qel::topic::native_type_code<Config>::get(), 0, nullptr), config_union);
    // The dynamic type must wrap the same native object and not a copy of it, hence the comparison
    // of addresses.
    EXPECT_EQ(&qel::topic::dynamic_type<EventUnion>::get().native(), qel::topic::native_type_code<EventUnion>::get());
}

// ---- bodies -----------------------------------------------------------------------------------

#define PROCEDURAL_BYTES(Class, value) \
    PROCEDURAL_BYTES_CASE(QEL_RecordingService_Monitoring_, Class, value, DDS_AUTO_DATA_REPRESENTATION, DDS_XCDR2_DATA_REPRESENTATION)

// The nonzero fill gives the object GUID the bytes 01 11 11 and so on, so a body that shifted or
// dropped its trailing bytes would not compare equal.
Config topic_sample()
{
    Config c(guid(1, 0x11), guid(2), ConfigUnion());
    c.value().recording_topic(topic_config("square"));
    return c;
}

// Also the base of the key tests, which vary one part of it at a time.
Event session_event()
{
    Event e(guid(3), guid(4), EventUnion());
    e.value().recording_session(SessionEvent(QEL::Service::EntityStateKind::RUNNING, 5));
    return e;
}

// Puts a sequence inside an optional member inside a union branch, the deepest nesting among the
// bodies compared here.
Periodic session_periodic()
{
    Periodic p(guid(5), guid(6), PeriodicUnion());
    SessionPeriodic s;
    s.thread_pool(three_threads());
    p.value().recording_session(s);
    return p;
}

Config service_sample()
{
    Config c(guid(7), guid(8), ConfigUnion());
    c.value().recording_service(service_config("recorder"));
    return c;
}

// Fills a branch and then selects a kind that labels none. The filled service must not reach the
// serialized body, while the discriminator itself has to survive the round trip.
PeriodicUnion foreign_union()
{
    PeriodicUnion u;
    u.recording_service(ServicePeriodic());
    u._d(ResourceKind::ROUTING_ROUTE);
    return u;
}

TEST(RecordingMonitoringSamples, BodiesEqualTheProceduralMapping)
{
    // The macro places each value expression inside a lambda without captures, so it may call the
    // functions above but cannot name a local variable of this test. Commas in a value need
    // enclosing parentheses, as in the last entry.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        PROCEDURAL_BYTES(Config, topic_sample()),
        PROCEDURAL_BYTES(Config, service_sample()),
        PROCEDURAL_BYTES(Config, Config()),
        PROCEDURAL_BYTES(Event, session_event()),
        PROCEDURAL_BYTES(Periodic, session_periodic()),
        PROCEDURAL_BYTES(Periodic, Periodic(guid(1), guid(2), foreign_union())),
    };
    for (const auto &[name, check] : cases) {
        // The name is the bare class name, so the three Config rows share one label and are told
        // apart by the values in the failure output.
        SCOPED_TRACE(name);
        check();
    }

    // The unions have no procedural conversion of their own: they round-trip on their own.
    auto round_trip = [](const auto &value) {
        // The parameter is a const reference, so both qualifiers are stripped to get a type that
        // can be default-constructed and decoded into.
        std::remove_const_t<std::remove_reference_t<decltype(value)>> back;
        dds::topic::topic_type_support<decltype(back)>::from_cdr_buffer(back, class_bytes(value));
        EXPECT_EQ(back, value);
        EXPECT_EQ(back._d(), value._d());
    };
    round_trip(topic_sample().value());
    round_trip(session_event().value());
    round_trip(session_periodic().value());
    round_trip(foreign_union());
}

TEST(RecordingMonitoringSamples, DecodingResetsTheUnselectedBranches)
{
    const std::vector<char> bytes = class_bytes(topic_sample());
    Config target;
    // Plants a value in a branch that the incoming bytes do not select, to see whether decoding
    // into a used object leaves it behind.
    target.value().recording_service(service_config("stale"));
    dds::topic::topic_type_support<Config>::from_cdr_buffer(target, bytes);
    EXPECT_EQ(target.value()._d(), ResourceKind::RECORDING_TOPIC);
    EXPECT_EQ(target, topic_sample());
    target.value()._d(ResourceKind::RECORDING_SERVICE);
    // Decoding returned the hidden service to its default. A reused sample therefore cannot show
    // data from an earlier one after a later change of discriminator.
    EXPECT_EQ(target.value().recording_service(), ServiceConfig());

    // A routing discriminator reads as no branch.
    const std::vector<char> foreign = class_bytes(Periodic(guid(1), guid(2), foreign_union()));
    Periodic read;
    EXPECT_TRUE(PeriodicPlugin_deserialize_from_cdr_buffer(&read, foreign.data(), static_cast<unsigned>(foreign.size())));
    // The discriminator is kept as received and not mapped to 0, even though it selects no branch
    // here.
    EXPECT_EQ(read.value()._d(), ResourceKind::ROUTING_ROUTE);
    EXPECT_EQ(text(read.value()), "[_d: ResourceKind::ROUTING_ROUTE , ]");
}

TEST(RecordingMonitoringSamples, FromCdrBufferFailuresNameTheType)
{
    const std::vector<char> truncated = [] {
        std::vector<char> b = class_bytes(session_periodic());
        // Cutting 5 bytes off the end leaves the start of the buffer intact, so decoding gets
        // under way and fails on the missing tail, unlike the two cases with hardly any input.
        b.resize(b.size() - 5);
        return b;
    }();
    struct Case {
        const char *type;
        std::function<void()> read;
    };
    // Covers three ways to fail: two bytes, too short for the four-byte encapsulation header, an
    // empty buffer, and a body that ends early. Each must give the same message, which differs
    // just in the type name.
    const Case cases[] = {
        {"Config", [&] { Config c; dds::topic::topic_type_support<Config>::from_cdr_buffer(c, std::vector<char>{1, 2}); }},
        {"Event", [&] { Event e; dds::topic::topic_type_support<Event>::from_cdr_buffer(e, std::vector<char>()); }},
        {"Periodic", [&] { Periodic p; dds::topic::topic_type_support<Periodic>::from_cdr_buffer(p, truncated); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_THROW(c.read(), dds::core::Error);
        EXPECT_EQ(testsupport::failure_of(c.read),
                  std::string("Failed to create ::QEL::RecordingService::Monitoring::") + c.type + " from cdr buffer");
    }
}

// ---- keyed plug-ins ---------------------------------------------------------------------------

// A record of T attached to a participant, with one endpoint of the given kind.
template <typename T>
struct Attached {
    // Stays null if make fails, and the two handles below start out null, so the destructor can
    // tell how far the setup got. Tests assert on the handle they need before using it. An
    // Attached is built in place and not copied, as two destructors would release the same
    // handles.
    PRESTypePlugin *plugin;
    PRESTypePluginParticipantData participant = nullptr;
    PRESTypePluginEndpointData endpoint = nullptr;

    Attached(PRESTypePlugin *(*make)(), DDS_Long endpoint_kind) : plugin(make())
    {
        if (plugin == nullptr) return;
        PRESTypePluginParticipantInfo pinfo = {0, "p"};
        // The participant comes first because attaching an endpoint takes the participant's data
        // as an argument.
        participant = plugin->onParticipantAttached(nullptr, &pinfo, DDS_BOOLEAN_TRUE, nullptr, plugin->typeCode);
        PRESTypePluginEndpointInfo einfo = {endpoint_kind, 0, 1, 10};
        if (participant != nullptr) endpoint = plugin->onEndpointAttached(participant, &einfo, DDS_BOOLEAN_TRUE, nullptr);
    }
    // Undoes the setup in reverse: endpoint, participant, then the record. The record goes last
    // because the detach functions are called through it.
    ~Attached()
    {
        if (endpoint != nullptr) plugin->onEndpointDetached(endpoint);
        if (participant != nullptr) plugin->onParticipantDetached(participant);
        if (plugin != nullptr) T::release(plugin);
    }

    // The sample is untyped here, so the caller must pass an object of the type that the record
    // was made for. The endpoint must be attached.
    DDS_KeyHash_t key_hash(const void *sample) const
    {
        // Zeroed first, so a failed call, which is reported as a test failure, still returns a
        // defined value.
        DDS_KeyHash_t hash{};
        EXPECT_TRUE(plugin->instanceToKeyHashFnc(endpoint, &hash, sample));
        return hash;
    }
    // Takes the bytes by value because the stream is given a writable pointer into them. The copy
    // lives until the hash has been computed.
    DDS_KeyHash_t key_hash_of_bytes(std::vector<char> bytes) const
    {
        QELCdrStream stream;
        QELCdrStream_init(&stream, bytes.data(), static_cast<DDS_UnsignedLong>(bytes.size()));
        DDS_KeyHash_t hash{};
        EXPECT_TRUE(plugin->serializedSampleToKeyHashFnc(endpoint, &stream, &hash, DDS_BOOLEAN_TRUE, nullptr));
        return hash;
    }
};

// These small types hand Attached the delete function that matches each plug-in, so its destructor
// releases a record the way it was created.
struct ConfigRecord {
    static void release(PRESTypePlugin *p) { ConfigPlugin_delete(p); }
};
struct EventRecord {
    static void release(PRESTypePlugin *p) { EventPlugin_delete(p); }
};
struct PeriodicRecord {
    static void release(PRESTypePlugin *p) { PeriodicPlugin_delete(p); }
};

// Compares the value array alone and ignores whatever else the hash structure holds.
bool same(const DDS_KeyHash_t &a, const DDS_KeyHash_t &b) { return std::memcmp(a.value, b.value, sizeof a.value) == 0; }

TEST(RecordingMonitoringSamplePlugins, RecordsAndKeyKinds)
{
    struct Row {
        PRESTypePlugin *(*make)();
        void (*release)(PRESTypePlugin *);
        const char *name;
        const DDS_TypeCode *type_code;
    };
    const Row rows[] = {
        {ConfigPlugin_new, ConfigPlugin_delete, "QEL::RecordingService::Monitoring::Config", qel::topic::native_type_code<Config>::get()},
        {EventPlugin_new, EventPlugin_delete, "QEL::RecordingService::Monitoring::Event", qel::topic::native_type_code<Event>::get()},
        {PeriodicPlugin_new, PeriodicPlugin_delete, "QEL::RecordingService::Monitoring::Periodic",
         qel::topic::native_type_code<Periodic>::get()},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        PRESTypePlugin *p = r.make();
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->endpointTypeName, r.name) << "whatever name the record is registered under";
        // Address comparison: the record points at the shared type code of the class mapping.
        EXPECT_EQ(p->typeCode, r.type_code);
        EXPECT_EQ(p->getKeyKindFnc(nullptr), PRES_TYPEPLUGIN_USER_KEY);
        // The functions have different signatures, so they are cast to a common pointer type to
        // fit in one list. A keyed type needs every one of them set.
        for (void *fn : {(void *)p->instanceToKeyFnc, (void *)p->keyToInstanceFnc, (void *)p->serializedSampleToKeyHashFnc,
                         (void *)p->getKeyFnc, (void *)p->returnKeyFnc, (void *)p->deserializeKeyFnc})
            EXPECT_NE(fn, nullptr);
        // Made while the first record is still alive. Had that one been released already, its
        // address could be reused and the comparison would prove nothing.
        PRESTypePlugin *again = r.make();
        EXPECT_NE(again, p) << "a fresh record per call";
        r.release(again);
        r.release(p);
    }
    // The unions take part in a sample as its value and carry no key of their own, in contrast to
    // the three samples above.
    for (PRESTypePluginKeyKind kind : {ConfigUnionPlugin_get_key_kind(), EventUnionPlugin_get_key_kind(),
                                       PeriodicUnionPlugin_get_key_kind()})
        EXPECT_EQ(kind, PRES_TYPEPLUGIN_NO_KEY);
    const DDS_UnsignedShort cdr2 = QEL_CDR_ENCAPSULATION_ID_CDR2_LE;
    // The 16 bytes are those of object_guid, the sole key member. The size equals that of a key
    // hash.
    EXPECT_EQ(EventPlugin_get_serialized_key_max_size_for_keyhash(nullptr, cdr2, 0), 16u);
}

TEST(RecordingMonitoringSamplePlugins, KeyIsTheObjectGuidAlone)
{
    Attached<EventRecord> event(EventPlugin_new, PRES_TYPEPLUGIN_ENDPOINT_KIND_READER);
    ASSERT_NE(event.endpoint, nullptr);
    const Event base = session_event();
    // Each variant changes a single part of the base event: the owner, the union including its
    // selected branch, or the object GUID. Just the last may change the hash.
    Event other_owner = base;
    other_owner.owner_guid(guid(99));
    Event other_value = base;
    other_value.value().recording_topic(TopicEvent(QEL::Service::EntityStateKind::STOPPED, 1));
    Event other_object = base;
    other_object.object_guid(guid(42));

    const DDS_KeyHash_t h = event.key_hash(&base);
    EXPECT_TRUE(same(h, event.key_hash(&other_owner)));
    EXPECT_TRUE(same(h, event.key_hash(&other_value)));
    EXPECT_FALSE(same(h, event.key_hash(&other_object)));
    // The hash of the serialized sample is that of the sample.
    EXPECT_TRUE(same(h, event.key_hash_of_bytes(class_bytes(other_value))));
    // Guards against a byte path that returns one hash for everything, which the equality above
    // alone would not notice.
    EXPECT_FALSE(same(h, event.key_hash_of_bytes(class_bytes(other_object))));

    // instance_to_key then key_to_instance carries object_guid only.
    Event key;
    // The key object starts as a default event, so its owner and union must still be default
    // afterwards.
    ASSERT_TRUE(EventPlugin_instance_to_key(event.endpoint, &key, &base));
    EXPECT_EQ(key, Event(base.object_guid(), sm::ResourceGuid(), EventUnion()));
    // Starts with another object GUID, owner 77 and a topic branch. Going back from the key must
    // replace the GUID and leave the other two untouched.
    Event fresh(guid(0), guid(77), other_value.value());
    ASSERT_TRUE(EventPlugin_key_to_instance(event.endpoint, &fresh, &key));
    EXPECT_EQ(fresh, Event(base.object_guid(), guid(77), other_value.value()));
}

TEST(RecordingMonitoringSamplePlugins, EndpointsKeyHashStreamAndWriterPool)
{
    struct Row {
        const char *what;
        DDS_Long kind;
        bool pool;
    };
    for (const Row &r : {Row{"writer", PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER, true},
                         Row{"reader", PRES_TYPEPLUGIN_ENDPOINT_KIND_READER, false}}) {
        SCOPED_TRACE(r.what);
        Attached<ConfigRecord> config(ConfigPlugin_new, r.kind);
        Attached<EventRecord> event(EventPlugin_new, r.kind);
        Attached<PeriodicRecord> periodic(PeriodicPlugin_new, r.kind);
        for (PRESTypePluginEndpointData ep : {config.endpoint, event.endpoint, periodic.endpoint}) {
            ASSERT_NE(ep, nullptr);
            DDS_UnsignedLong key_size = 0;
            EXPECT_TRUE(PRESTypePluginDefaultEndpointData_getKeyHashStream(ep, &key_size));
            EXPECT_EQ(key_size, 16u);
            // Starts at 99 so that the 0 expected for a writer must have been written by the call
            // and cannot be a leftover.
            DDS_UnsignedLong pool_size = 99;
            EXPECT_EQ(PRESTypePluginDefaultEndpointData_getWriterPool(ep, &pool_size) != 0, r.pool);
            if (r.pool) {
                EXPECT_EQ(pool_size, 0u) << "samples carry one branch: each is sized on its own";
            }
        }
    }

    // A writer with a pool of maximum size 0 still serialises samples of every size.
    Attached<EventRecord> writer(EventPlugin_new, PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER);
    const Event sample = session_event();
    // The size is computed for this very sample and then used both for the buffer and as the
    // stream limit, so serialization has no spare room.
    const DDS_UnsignedLong size =
        writer.plugin->getSerializedSampleSizeFnc(writer.endpoint, DDS_BOOLEAN_TRUE, QEL_CDR_ENCAPSULATION_ID_D_CDR2_LE, 0, &sample);
    char *buffer = writer.plugin->getBufferFnc(writer.endpoint, size);
    ASSERT_NE(buffer, nullptr);
    QELCdrStream out;
    QELCdrStream_init(&out, buffer, size);
    EXPECT_TRUE(writer.plugin->serializeFnc(writer.endpoint, &sample, &out, DDS_BOOLEAN_TRUE, QEL_CDR_ENCAPSULATION_ID_D_CDR2_LE,
                                            DDS_BOOLEAN_TRUE, nullptr));
    // The writer ends exactly at the computed size, so size calculation and serialization agree to
    // the byte. A change to one has to be matched in the other.
    EXPECT_EQ(out.position, size);
    // Serializing through the plug-in in delimited little-endian CDR2 must give the same bytes as
    // the class mapping does with its automatic choice of representation.
    EXPECT_EQ(std::vector<char>(buffer, buffer + size), class_bytes(sample));
    // The buffer belongs to the endpoint's pool and goes back before the destructor detaches that
    // endpoint.
    writer.plugin->returnBufferFnc(writer.endpoint, buffer);
}

TEST(RecordingMonitoringSamplePlugins, CopyDataFollowsTheSourcesOptionalMembers)
{
    Event with_storage(guid(1), guid(2), EventUnion());
    with_storage.value().recording_service(ServiceEvent(QEL::Service::EntityStateKind::RUNNING,
                                                        SqliteDatabaseEvent(std::string("/d"), std::string("/d/f"), 2)));
    Event without = with_storage;
    // Empties just the optional member, so the two events share branch and state and differ in
    // whether the database part is present.
    without.value().recording_service().builtin_sqlite(qel::core::optional<SqliteDatabaseEvent>());

    Event target;
    ASSERT_TRUE(EventPluginSupport_copy_data(&target, &with_storage));
    EXPECT_EQ(target, with_storage);
    // The target still holds the database part from the first copy. Copying an event without it
    // must remove it, not merely skip a member that the source lacks.
    ASSERT_TRUE(EventPlugin_copy_sample(nullptr, &target, &without));
    EXPECT_FALSE(target.value().recording_service().builtin_sqlite().has_value()) << "the destination's copy was released";
    // A missing destination is reported as a failed copy.
    EXPECT_FALSE(EventPluginSupport_copy_data(nullptr, &without));
}

TEST(RecordingMonitoringSamplePlugins, ReturnedSamplesAreResetInThePool)
{
    Attached<PeriodicRecord> reader(PeriodicPlugin_new, PRES_TYPEPLUGIN_ENDPOINT_KIND_READER);
    ASSERT_NE(reader.endpoint, nullptr);
    // The pool fills in the handle together with the sample, and both have to be passed back when
    // the sample is returned.
    void *handle = nullptr;
    auto *sample = static_cast<Periodic *>(reader.plugin->getSampleFnc(reader.endpoint, &handle));
    ASSERT_NE(sample, nullptr);
    *sample = session_periodic();
    // The reset happens around the return, so the next user of the pooled object starts from a
    // default sample.
    PeriodicPlugin_return_sample(reader.endpoint, sample, handle);
    auto *again = static_cast<Periodic *>(reader.plugin->getSampleFnc(reader.endpoint, &handle));
    // Asserts that the same object came back, since the checks below would say nothing about a
    // reset if the pool had supplied another one.
    ASSERT_EQ(again, sample) << "the pooled sample";
    EXPECT_EQ(*again, Periodic());
    // The comparison above ignores unselected branches, so the session is selected to look at the
    // storage that an incomplete reset would leave in it.
    again->value()._d(ResourceKind::RECORDING_SESSION);
    EXPECT_FALSE(again->value().recording_session().thread_pool().has_value()) << "the threads were released";
    PeriodicPlugin_return_sample(reader.endpoint, again, handle);
}

TEST(RecordingMonitoringSamplePlugins, KeyHashOfBytesNeedsAKeyHolder)
{
    Attached<ConfigRecord> config(ConfigPlugin_new, PRES_TYPEPLUGIN_ENDPOINT_KIND_READER);
    ASSERT_NE(config.participant, nullptr);
    // Endpoint data with a sample factory but no key factory of its own.
    PRESTypePluginEndpointInfo einfo = {PRES_TYPEPLUGIN_ENDPOINT_KIND_READER, 0, 1, 10};
    // Built directly and not through the attach function, with null for both key functions, so
    // that this endpoint has no object to decode a key into.
    PRESTypePluginEndpointData keyless = PRESTypePluginDefaultEndpointData_new(
        config.participant, &einfo, ConfigPluginSupport_create_dataI, ConfigPluginSupport_destroy_dataI, nullptr, nullptr);
    ASSERT_NE(keyless, nullptr);
    std::vector<char> bytes = class_bytes(topic_sample());
    QELCdrStream stream;
    QELCdrStream_init(&stream, bytes.data(), static_cast<DDS_UnsignedLong>(bytes.size()));
    DDS_KeyHash_t hash{};
    // The call must refuse before touching the stream, so a caller still finds it at its start.
    EXPECT_FALSE(ConfigPlugin_serialized_sample_to_keyhash(keyless, &stream, &hash, DDS_BOOLEAN_TRUE, nullptr));
    EXPECT_EQ(stream.position, 0u) << "the stream is not read";
    // The Attached object does not know about this endpoint data, so it is deleted here, before
    // the destructor detaches the participant it was made from.
    PRESTypePluginDefaultEndpointData_delete(keyless);
}

} // namespace
