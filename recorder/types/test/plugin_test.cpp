// CDR buffer functions and type plug-ins of the class mapping: the buffers are those of the
// procedural mapping (each decodes the other's), the conversion rules of the plain functions and
// of to_cdr_buffer / from_cdr_buffer, and the plug-in records' behaviour.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ServiceAdminPlugin.h"
#include "ServiceAdminPlugin.hpp"
#include "ServiceCommonPlugin.h"
#include "ServiceCommonPlugin.hpp"
#include "procedural_bytes.hpp"

namespace {

using namespace QEL::Service;
using namespace QEL::Service::Monitoring;
using namespace QEL::Service::Admin;

using procedural_bytes::class_bytes;

// Compares the CDR buffers of the class mapping with those of the procedural mapping and pins the
// rules of the functions that make and read them. Two helpers build sample values, and a macro
// turns a class value and its C type name into a named check that a loop runs later. Further tests
// cover the plain functions, which report failure by returning false, and the vector functions,
// which throw dds::core::Error. The last group creates plug-in records and calls their functions
// directly, without a participant.
#define SAME_BYTES(Class, CName, value)                                                                  \
    {#CName, [] {                                                                                        \
         procedural_bytes::expect_same_bytes<Class, CName>(                                              \
             value, CName##PluginSupport_create_data, CName##PluginSupport_destroy_data,                 \
             CName##Plugin_serialize_to_cdr_buffer_ex, CName##Plugin_deserialize_from_cdr_buffer,        \
             {DDS_AUTO_DATA_REPRESENTATION, DDS_XCDR2_DATA_REPRESENTATION});                             \
     }}

// Only the mean varies, so that several metrics in one structure, such as metrics(1) and
// metrics(3), can be told apart if they are mixed up.
StatisticVariable metrics(float mean) { return StatisticVariable(StatisticMetrics(1000, 5, mean, 10, 15, 1.25f)); }

// Fills the bytes with a rising run: guid(7) holds 7, 8, 9 and so on, wrapping past 255. Distinct
// bytes reveal a shift or a swap that a constant fill would hide.
ResourceGuid guid(uint8_t first)
{
    ResourceGuid g;
    for (size_t i = 0; i < g.value().size(); i++) g.value()[i] = static_cast<uint8_t>(first + i);
    return g;
}

TEST(ClassCdrBuffers, EveryStructureHasTheProceduralMappingsBytes)
{
    // SAME_BYTES wraps its value in a lambda without captures, so the value can use literals and
    // namespace-level helpers but no locals, and is built when the check runs. Commas in a value
    // have to stand inside parentheses: the preprocessor does not group by braces, so a bare {1,
    // 2} would be split into two macro arguments.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        SAME_BYTES(EntityState, QEL_Service_EntityState, EntityState(EntityStateKind::PAUSED)),
        SAME_BYTES(BuiltinTopicKey, QEL_Service_BuiltinTopicKey, BuiltinTopicKey({1, 2, 0xFFFFFFFF, 4})),
        SAME_BYTES(ResourceGuid, QEL_Service_Monitoring_ResourceGuid, guid(7)),
        SAME_BYTES(KeyedResource, QEL_Service_Monitoring_KeyedResource, KeyedResource(guid(1), guid(100))),
        SAME_BYTES(StatisticMetrics, QEL_Service_Monitoring_StatisticMetrics, StatisticMetrics(1, -2, 0.5f, -1, 3, 0.25f)),
        SAME_BYTES(StatisticVariable, QEL_Service_Monitoring_StatisticVariable, metrics(2.5f)),
        SAME_BYTES(CountStatus, QEL_Service_Monitoring_CountStatus, CountStatus(10, -3, 1LL << 40)),
        SAME_BYTES(NetworkPerformance, QEL_Service_Monitoring_NetworkPerformance,
                   NetworkPerformance(metrics(1), {}, metrics(3))),
        SAME_BYTES(ThreadPeriodic, QEL_Service_Monitoring_ThreadPeriodic, ThreadPeriodic(9, metrics(4))),
        SAME_BYTES(ThreadPoolPeriodic, QEL_Service_Monitoring_ThreadPoolPeriodic,
                   ThreadPoolPeriodic(std::vector<ThreadPeriodic>{ThreadPeriodic(1, metrics(1)), ThreadPeriodic(2, {})})),
        SAME_BYTES(EntityConfig, QEL_Service_Monitoring_EntityConfig, EntityConfig("/services/s1", "<xml/>")),
        SAME_BYTES(EntityEvent, QEL_Service_Monitoring_EntityEvent, EntityEvent(EntityStateKind::RUNNING)),
        SAME_BYTES(HostConfig, QEL_Service_Monitoring_HostConfig, HostConfig("host", 3, 1 << 20, -1, "x86_64")),
        SAME_BYTES(HostPeriodic, QEL_Service_Monitoring_HostPeriodic, HostPeriodic(metrics(12.5f), {}, metrics(0.1f), 3600)),
        SAME_BYTES(ProcessConfig, QEL_Service_Monitoring_ProcessConfig, ProcessConfig(1ULL << 50)),
        SAME_BYTES(ProcessPeriodic, QEL_Service_Monitoring_ProcessPeriodic, ProcessPeriodic({}, metrics(7), {}, -5)),
        SAME_BYTES(CommandRequest, QEL_Service_Admin_CommandRequest,
                   CommandRequest(7, std::string("app"), CommandActionKind::GET_ACTION, "/services/s1", "body", {0x41, 0, 0x42})),
        SAME_BYTES(CommandRequest, QEL_Service_Admin_CommandRequest,
                   CommandRequest(8, {}, CommandActionKind::DELETE_ACTION, "", "", {})),
        SAME_BYTES(CommandReply, QEL_Service_Admin_CommandReply,
                   CommandReply(CommandReplyRetcode::ERROR_RETCODE, -22, "failed", {1, 2, 3})),
    };
    for (const auto &c : cases) {
        // Puts the C type name into a failure message. The two CommandRequest rows share theirs:
        // the first sets the optional application name, the second leaves it out.
        SCOPED_TRACE(c.first);
        c.second();
    }
}

TEST(ClassCdrBuffers, EntityStateInACommandRequestBodyReadsBack)
{
    CommandRequest request;
    request.instance_id(3);
    // The state becomes a complete buffer with its own encapsulation header and then travels as
    // plain octets. The receiver can therefore hand the octets to from_cdr_buffer as they are,
    // independent of the request's own header.
    const std::vector<char> state_bytes = class_bytes(EntityState(EntityStateKind::STOPPED));
    request.octet_body(std::vector<uint8_t>(state_bytes.begin(), state_bytes.end()));
    const std::vector<char> wire = class_bytes(request);
    CommandRequest received;
    dds::topic::topic_type_support<CommandRequest>::from_cdr_buffer(received, wire);
    EntityState state;
    // The buffer functions work on char and the octet body on uint8_t, hence the element-wise copy
    // in both directions.
    const std::vector<char> body(received.octet_body().begin(), received.octet_body().end());
    dds::topic::topic_type_support<EntityState>::from_cdr_buffer(state, body);
    EXPECT_EQ(state.state(), EntityStateKind::STOPPED);
}

TEST(ClassCdrBuffers, PlainFunctionRules)
{
    const CommandRequest request(7, std::string("app"), CommandActionKind::GET_ACTION, "/r", "body", {1, 2, 3});
    DDS_UnsignedLong expected = 0;
    // A null buffer asks for the size alone, which comes back through the length.
    ASSERT_TRUE(CommandRequestPlugin_serialize_to_cdr_buffer(nullptr, &expected, &request));
    ASSERT_GT(expected, 4u);

    // The size query ignores the length's input value.
    for (DDS_UnsignedLong input : {0u, 1u, 100000u}) {
        DDS_UnsignedLong length = input;
        EXPECT_TRUE(CommandRequestPlugin_serialize_to_cdr_buffer(nullptr, &length, &request));
        EXPECT_EQ(length, expected);
    }
    // The 8 spare bytes and the 'x' fill make a stray write visible in the comparison further
    // down.
    std::vector<char> buffer(expected + 8, 'x');
    // On input the length is the room available, on output the number of bytes written.
    DDS_UnsignedLong length = expected;
    EXPECT_TRUE(CommandRequestPlugin_serialize_to_cdr_buffer(buffer.data(), &length, &request));
    EXPECT_EQ(length, expected) << "the size query gives the bytes written";

    std::fill(buffer.begin(), buffer.end(), 'x');
    length = expected - 1;
    EXPECT_FALSE(CommandRequestPlugin_serialize_to_cdr_buffer(buffer.data(), &length, &request)) << "one byte short";

    // Filled again because the failed call may have written part of the sample.
    std::fill(buffer.begin(), buffer.end(), 'x');
    EXPECT_FALSE(CommandRequestPlugin_serialize_to_cdr_buffer(buffer.data(), nullptr, &request));
    EXPECT_EQ(buffer, std::vector<char>(expected + 8, 'x')) << "a null length leaves the buffer untouched";

    // EntityState allows XCDR2 only: XCDR1 has no encapsulation for it.
    const EntityState state(EntityStateKind::ENABLED);
    // 55 is a marker unrelated to the real size. It has to survive the refusal, for the size query
    // as well as for a call with a buffer.
    length = 55;
    EXPECT_FALSE(EntityStatePlugin_serialize_to_cdr_buffer(nullptr, &length, &state, DDS_XCDR_DATA_REPRESENTATION));
    EXPECT_EQ(length, 55u);
    length = 55;
    EXPECT_FALSE(EntityStatePlugin_serialize_to_cdr_buffer(buffer.data(), &length, &state, DDS_XCDR_DATA_REPRESENTATION));
    EXPECT_EQ(length, 55u);
    std::vector<char> bytes;
    try {
        dds::topic::topic_type_support<EntityState>::to_cdr_buffer(bytes, state, DDS_XCDR_DATA_REPRESENTATION);
        ADD_FAILURE() << "no exception";
    } catch (const dds::core::Error &e) {
        // The text belongs to the sizing step: to_cdr_buffer asks for the size first, and an
        // unsupported representation already fails there.
        EXPECT_STREQ(e.what(), "Failed to calculate cdr buffer size");
    }

    // Input cut inside the sample, and empty input, fail.
    const std::vector<char> wire = class_bytes(request);
    // One object takes two failing reads and then a full one, which has to yield the whole request
    // whatever the failures left behind.
    CommandRequest read;
    EXPECT_FALSE(CommandRequestPlugin_deserialize_from_cdr_buffer(&read, wire.data(), static_cast<DDS_UnsignedLong>(wire.size() / 2)));
    EXPECT_FALSE(CommandRequestPlugin_deserialize_from_cdr_buffer(&read, nullptr, 0));
    EXPECT_TRUE(CommandRequestPlugin_deserialize_from_cdr_buffer(&read, wire.data(), static_cast<DDS_UnsignedLong>(wire.size())));
    EXPECT_EQ(read, request);
}

TEST(ClassCdrBuffers, VectorConversion)
{
    const EntityState state(EntityStateKind::RUNNING);
    const std::vector<char> exact = class_bytes(state);
    ASSERT_GE(exact.size(), 4u);
    EXPECT_EQ(exact[0], 0x00);
    EXPECT_EQ(exact[1], 0x07) << "XCDR2 little-endian header for a final XCDR2 type";

    // Neither the length nor the content the vector comes with may influence the result, from 1000
    // bytes of 'z' down to none.
    std::vector<char> long_vector(1000, 'z');
    dds::topic::topic_type_support<EntityState>::to_cdr_buffer(long_vector, state);
    EXPECT_EQ(long_vector, exact) << "shrunk to the serialized size";
    std::vector<char> empty;
    dds::topic::topic_type_support<EntityState>::to_cdr_buffer(empty, state);
    EXPECT_EQ(empty, exact) << "grown to the serialized size";

    EntityState read;
    try {
        dds::topic::topic_type_support<EntityState>::from_cdr_buffer(read, std::vector<char>());
        ADD_FAILURE() << "no exception";
    } catch (const dds::core::Error &e) {
        // The message carries the full type name with a leading "::".
        EXPECT_STREQ(e.what(), "Failed to create ::QEL::Service::EntityState from cdr buffer");
    }

    // A used sample keeps nothing of its old value: absent members come out as defaults.
    CommandRequest used(1, std::string("old"), CommandActionKind::UPDATE_ACTION, "/old", "old body", {9, 9});
    const CommandRequest sparse(2, {}, CommandActionKind::CREATE_ACTION, "", "", {});
    dds::topic::topic_type_support<CommandRequest>::from_cdr_buffer(used, class_bytes(sparse));
    EXPECT_EQ(used, sparse);
    EXPECT_FALSE(used.application_name().is_set());

    // The same rule for an optional sequence: the pool starts with one thread, and its absence in
    // the input has to clear the member.
    ThreadPoolPeriodic pool(std::vector<ThreadPeriodic>{ThreadPeriodic(1, metrics(1))});
    dds::topic::topic_type_support<ThreadPoolPeriodic>::from_cdr_buffer(pool, class_bytes(ThreadPoolPeriodic()));
    EXPECT_FALSE(pool.threads().is_set());
}

// The bounds count characters without the terminator: 2048 and 255 pass, 2049 and 256 do not. The
// constructor accepts the longer strings, so an oversized value first fails when it is serialized.
TEST(ClassCdrBuffers, BoundsAreEnforcedWhenSerialising)
{
    const struct {
        const char *what;
        CommandRequest value;
        bool fits;
    } cases[] = {
        {"resource id at its bound", CommandRequest(1, {}, {}, std::string(2048, 'r'), "", {}), true},
        {"resource id over its bound", CommandRequest(1, {}, {}, std::string(2049, 'r'), "", {}), false},
        {"application name at its bound", CommandRequest(1, std::string(255, 'a'), {}, "", "", {}), true},
        {"application name over its bound", CommandRequest(1, std::string(256, 'a'), {}, "", "", {}), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DDS_UnsignedLong length = 0;
        const bool sized = CommandRequestPlugin_serialize_to_cdr_buffer(nullptr, &length, &c.value);
        std::vector<char> bytes;
        bool converted = true;
        try {
            dds::topic::topic_type_support<CommandRequest>::to_cdr_buffer(bytes, c.value);
        } catch (const dds::core::Error &) {
            converted = false;
        }
        // An oversized string has to make the conversion as a whole throw; it does not matter here
        // whether sizing or writing raises the error.
        EXPECT_EQ(converted, c.fits);
        if (c.fits) {
            EXPECT_TRUE(sized);
        }
    }
}

// ---- plug-in records --------------------------------------------------------------------------

struct PluginCase {
    const char *type_name;
    // make and release are the new and delete functions of the same type and are used as a pair on
    // one record.
    PRESTypePlugin *(*make)();
    void (*release)(PRESTypePlugin *);
    const DDS_TypeCode *type_code;
    PRESTypePluginKeyKind key_kind;
};

// Pastes the type's name onto the plug-in function names and takes the address of the type code
// that dynamic_type holds, so that the test can check identity and not mere equality.
#define PLUGIN_CASE(T, name, key_kind)                                                                          \
    PluginCase{name, T##Plugin_new, T##Plugin_delete, &qel::topic::dynamic_type<T>::get().native(), key_kind}

TEST(ClassTypePlugins, RecordsOfTheFiveTopicTypes)
{
    const PluginCase cases[] = {
        PLUGIN_CASE(KeyedResource, "QEL::Service::Monitoring::KeyedResource", PRES_TYPEPLUGIN_USER_KEY),
        PLUGIN_CASE(ResourceGuid, "QEL::Service::Monitoring::ResourceGuid", PRES_TYPEPLUGIN_NO_KEY),
        PLUGIN_CASE(EntityState, "QEL::Service::EntityState", PRES_TYPEPLUGIN_NO_KEY),
        PLUGIN_CASE(CommandRequest, "QEL::Service::Admin::CommandRequest", PRES_TYPEPLUGIN_USER_KEY),
        PLUGIN_CASE(CommandReply, "QEL::Service::Admin::CommandReply", PRES_TYPEPLUGIN_NO_KEY),
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type_name);
        PRESTypePlugin *p = c.make();
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->endpointTypeName, c.type_name);
        EXPECT_EQ(p->typeCode, c.type_code) << "the type code object itself, not a copy";
        EXPECT_EQ(p->reservedWord1, 0x341D1Du);
        EXPECT_EQ(p->reservedWord2, 2u);
        ASSERT_NE(p->getKeyKindFnc, nullptr);
        EXPECT_EQ(p->getKeyKindFnc(nullptr), c.key_kind);
        const bool keyed = c.key_kind == PRES_TYPEPLUGIN_USER_KEY;
        // A type without a key has null in both places, so code that works on a record has to look
        // at the key kind or the pointer before it calls them.
        EXPECT_EQ(p->instanceToKeyFnc != nullptr, keyed);
        EXPECT_EQ(p->instanceToKeyHashFnc != nullptr, keyed);
        EXPECT_EQ(p->finalizeOptionalMembersFnc, nullptr) << "the classes release their optional members";
        c.release(p);
    }
}

TEST(ClassTypePlugins, KeyKindsAndMaximumSizes)
{
    EXPECT_EQ(KeyedResourcePlugin_get_key_kind(), PRES_TYPEPLUGIN_USER_KEY);
    EXPECT_EQ(CommandRequestPlugin_get_key_kind(), PRES_TYPEPLUGIN_USER_KEY);
    // Types that are absent from the table of topic types, such as HostPeriodic and
    // StatisticMetrics, answer for their key kind as well.
    for (PRESTypePluginKeyKind kind :
         {EntityStatePlugin_get_key_kind(), ResourceGuidPlugin_get_key_kind(), CommandReplyPlugin_get_key_kind(),
          HostPeriodicPlugin_get_key_kind(), BuiltinTopicKeyPlugin_get_key_kind(), StatisticMetricsPlugin_get_key_kind()})
        EXPECT_EQ(kind, PRES_TYPEPLUGIN_NO_KEY);

    const DDS_UnsignedShort cdr2 = QEL_CDR_ENCAPSULATION_ID_CDR2_LE;
    // Unbounded string and sequence members.
    EXPECT_EQ(CommandRequestPlugin_get_serialized_sample_max_size(nullptr, DDS_BOOLEAN_TRUE, cdr2, 0), 0x7FFFFBFFu);
    EXPECT_EQ(EntityConfigPlugin_get_serialized_sample_max_size(nullptr, DDS_BOOLEAN_TRUE, cdr2, 0), 0x7FFFFBFFu);
    // Bounded types: header plus body; the header is 4 bytes.
    const DDS_UnsignedLong with_header = EntityStatePlugin_get_serialized_sample_max_size(nullptr, DDS_BOOLEAN_TRUE, cdr2, 0);
    // 4 header bytes plus 4 for the enumeration. The next call leaves the header out and gets 4.
    EXPECT_EQ(with_header, 8u);
    EXPECT_EQ(EntityStatePlugin_get_serialized_sample_max_size(nullptr, DDS_BOOLEAN_FALSE, cdr2, 0), 4u);
    // The key is instance_id alone, which takes 4 bytes.
    EXPECT_EQ(CommandRequestPlugin_get_serialized_key_max_size(nullptr, DDS_BOOLEAN_FALSE, cdr2, 0), 4u);
    // 16 bytes are object_guid alone; with owner_guid in the key it would be 32.
    EXPECT_EQ(KeyedResourcePlugin_get_serialized_key_max_size_for_keyhash(nullptr, cdr2, 0), 16u);

    // Typedefs: a bounded string is its length, characters and terminator; no key.
    EXPECT_EQ(ResourceIdentifierPlugin_get_serialized_sample_max_size(nullptr, DDS_BOOLEAN_FALSE, cdr2, 0), 4u + 2048u + 1u);
    EXPECT_EQ(XmlStringPlugin_get_serialized_sample_max_size(nullptr, DDS_BOOLEAN_TRUE, cdr2, 0), 0x7FFFFBFFu);
    EXPECT_EQ(OctetBodyPlugin_get_key_kind(), PRES_TYPEPLUGIN_NO_KEY);
    // Enumerations are never unbounded: 4 bytes after padding.
    EXPECT_EQ(EntityStateKindPlugin_get_serialized_sample_max_size(nullptr, DDS_BOOLEAN_TRUE, cdr2, 0), 8u);
    // The last argument is the offset at which the value would start. From offset 1, 3 padding
    // bytes lead to the next multiple of 4 and the value takes 4 more, which gives 7.
    EXPECT_EQ(CommandActionKindPlugin_get_serialized_sample_max_size(nullptr, DDS_BOOLEAN_FALSE, cdr2, 1), 7u);
}

TEST(ClassTypePlugins, InstanceToKeyCopiesTheKeyMembersOnly)
{
    PRESTypePlugin *p = CommandRequestPlugin_new();
    ASSERT_NE(p, nullptr);
    const CommandRequest instance(12, std::string("app"), CommandActionKind::DELETE_ACTION, "/r", "b", {1});
    CommandRequest key;
    // The key object starts out default-constructed, so id 12 with all else empty shows that
    // nothing but instance_id was copied.
    ASSERT_TRUE(p->instanceToKeyFnc(nullptr, &key, &instance));
    EXPECT_EQ(key, CommandRequest(12, {}, {}, "", "", {}));
    CommandRequest other(1, std::string("kept"), CommandActionKind::UPDATE_ACTION, "/kept", "kept", {});
    // The opposite direction replaces instance_id, so 1 becomes 12, and leaves the target's other
    // members as they were.
    ASSERT_TRUE(p->keyToInstanceFnc(nullptr, &other, &key));
    EXPECT_EQ(other, CommandRequest(12, std::string("kept"), CommandActionKind::UPDATE_ACTION, "/kept", "kept", {}));
    // A null target is refused with false.
    EXPECT_FALSE(p->instanceToKeyFnc(nullptr, nullptr, &instance));
    CommandRequestPlugin_delete(p);

    KeyedResource resource(guid(1), guid(50));
    KeyedResource resource_key;
    // Called by name and not through a record. The source's owner_guid holds 50, 51 and so on, yet
    // the key's has to stay at its default.
    EXPECT_TRUE(KeyedResourcePlugin_instance_to_key(nullptr, &resource_key, &resource));
    EXPECT_EQ(resource_key, KeyedResource(guid(1), ResourceGuid()));
}

} // namespace
