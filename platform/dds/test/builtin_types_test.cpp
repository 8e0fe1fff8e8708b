// The builtin-topic records as samples of the standard builtin-topic types: the type codes'
// shape (what an application compiling the standard IDL expects), the records' members in dynamic
// data, and the key hash of a converted record being the entity's GUID.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vesk/dds/builtin.h"

namespace {

// Checks how builtin-topic records map onto dynamic data, first by shape and then by content. The
// first test walks the type codes of the participant, publication and subscription records and
// looks each one up by name. The later tests fill a record, convert it into a DDS_DynamicData made
// from the matching type code, and read members back through stringMember and nestedLong. Keys
// come from keyOf, so the expected GUID bytes are known in advance. Each nested member is bound,
// read and unbound before its parent is deleted, and each record is finalized once its checks are
// done.
std::vector<std::string> memberNames(const DDS_TypeCode *tc)
{
    std::vector<std::string> names;
    for (DDS_UnsignedLong i = 0; i < DDS_TypeCode_member_count(tc, nullptr); i++) {
        names.push_back(DDS_TypeCode_member_name(tc, i, nullptr));
    }
    return names;
}

// Builds a key from a GUID of 16 consecutive octets, so keyOf(0x10) stands for 0x10 to 0x1f and
// keyOf(0x40) for 0x40 to 0x4f. Start values at least 16 apart give keys with no octet in common,
// which makes a mix-up of two keys visible.
DDS_BuiltinTopicKey_t keyOf(DDS_Octet first)
{
    DDS_GUID_t guid;
    for (int i = 0; i < 16; i++) guid.value[i] = (DDS_Octet)(first + i);
    DDS_BuiltinTopicKey_t key;
    DDS_BuiltinTopicKey_from_guid(&key, &guid);
    return key;
}

std::string stringMember(const DDS_DynamicData *d, const char *name)
{
    const char *s = nullptr;
    return DDS_DynamicData_get_string_reference(d, &s, name, 0) == DDS_RETCODE_OK && s != nullptr ? s : "<none>";
}

// A nested member's long by path "outer.inner".
DDS_Long nestedLong(const DDS_DynamicData *d, const char *outer, const char *inner)
{
    DDS_DynamicData member;
    std::memset(&member, 0, sizeof member);
    // Starts at -1 so that a member that cannot be bound does not look like a genuine 0, the value
    // one caller expects for access_scope.
    DDS_Long v = -1;
    // Binding takes a non-const sample, hence the cast. The unbind below ends the binding before
    // the local member goes out of scope and leaves the parent free for the next bind.
    if (DDS_DynamicData_bind_complex_member(const_cast<DDS_DynamicData *>(d), &member, outer, 0) == DDS_RETCODE_OK) {
        DDS_DynamicData_get_long(&member, &v, inner, 0);
        DDS_DynamicData_unbind_complex_member(const_cast<DDS_DynamicData *>(d), &member);
    }
    return v;
}

TEST(BuiltinTopicTypes, TypeCodesAreTheStandardKeyedStructures)
{
    // One expected type: name is what the type code calls itself, registeredName is the name the
    // type is registered under, and members lists the member names in declaration order.
    struct Case {
        const DDS_TypeCode *tc;
        const char *name;
        const char *registeredName;
        std::vector<std::string> members;
    };
    // The member lists are compared as whole vectors, so order counts as well as presence. The
    // subscription list has 17 names against 19 for the publication: it lacks durability_service,
    // lifespan and ownership_strength, adds time_based_filter, and has user_data in a different
    // place.
    const std::vector<Case> cases = {
        {DDS_ParticipantBuiltinTopicData_get_typecode(), DDS_PARTICIPANT_TYPE_CODE_NAME, DDS_PARTICIPANT_TYPE_NAME,
         {"key", "user_data"}},
        {DDS_PublicationBuiltinTopicData_get_typecode(), DDS_PUBLICATION_TYPE_CODE_NAME, DDS_PUBLICATION_TYPE_NAME,
         {"key", "participant_key", "topic_name", "type_name", "durability", "durability_service", "deadline",
          "latency_budget", "liveliness", "reliability", "lifespan", "user_data", "ownership", "ownership_strength",
          "destination_order", "presentation", "partition", "topic_data", "group_data"}},
        {DDS_SubscriptionBuiltinTopicData_get_typecode(), DDS_SUBSCRIPTION_TYPE_CODE_NAME, DDS_SUBSCRIPTION_TYPE_NAME,
         {"key", "participant_key", "topic_name", "type_name", "durability", "deadline", "latency_budget", "liveliness",
          "reliability", "ownership", "destination_order", "user_data", "time_based_filter", "presentation", "partition",
          "topic_data", "group_data"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.tc, nullptr);
        EXPECT_STREQ(DDS_TypeCode_name(c.tc, nullptr), c.name);
        EXPECT_EQ(DDS_TypeCode_extensibility_kind(c.tc, nullptr), DDS_FINAL_EXTENSIBILITY);
        EXPECT_EQ(memberNames(c.tc), c.members);
        for (DDS_UnsignedLong i = 0; i < DDS_TypeCode_member_count(c.tc, nullptr); i++) {
            // Only member 0 may be a key. In the publication and subscription types this also
            // requires that participant_key, at index 1, is an ordinary member despite its name.
            EXPECT_EQ(DDS_TypeCode_is_member_key(c.tc, i, nullptr), i == 0) << i;
            // Plain members, as the standard IDL declares them: none is optional.
            EXPECT_FALSE(DDS_TypeCode_is_member_optional(c.tc, i, nullptr)) << i;
        }
        const DDS_TypeCode *key = DDS_TypeCode_member_type(c.tc, 0, nullptr);
        EXPECT_STREQ(DDS_TypeCode_name(key, nullptr), "DDS::BuiltinTopicKey_t");
        // Found by the registered name and by the type's own name; one type code per record.
        EXPECT_EQ(DDS_BuiltinTopicData_lookup_typecodeI(c.registeredName), c.tc);
        // Both lookups compare pointers, so an equal copy of the type code would fail here.
        EXPECT_EQ(DDS_BuiltinTopicData_lookup_typecodeI(c.name), c.tc);
    }
    EXPECT_EQ(DDS_BuiltinTopicData_lookup_typecodeI("DDS::Octets"), nullptr);
    EXPECT_EQ(DDS_BuiltinTopicData_lookup_typecodeI(nullptr), nullptr);
}

TEST(BuiltinTopicTypes, APublicationRecordBecomesDynamicDataKeyedByItsGuid)
{
    DDS_PublicationBuiltinTopicData rec;
    DDS_PublicationBuiltinTopicData_initialize(&rec);
    // The two keys share no octet, so the key hash comparison further down fails if the hash is
    // taken from participant_key or from both members.
    rec.key = keyOf(0x10);
    rec.participant_key = keyOf(0x40);
    // The strings are heap copies because the record owns them and finalize releases them; a
    // literal assigned here would be freed as if it had been allocated.
    rec.topic_name = DDS_String_dup("Orders");
    rec.type_name = DDS_String_dup("Shop::Order");
    rec.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
    rec.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    rec.reliability.max_blocking_time = {3, 500};
    rec.ownership.kind = DDS_EXCLUSIVE_OWNERSHIP_QOS;
    rec.ownership_strength.value = 9;
    rec.presentation.access_scope = DDS_HIGHEST_OFFERED_PRESENTATION_QOS; // no standard counterpart
    rec.presentation.ordered_access = DDS_BOOLEAN_TRUE;
    const char *names[] = {"p1", "p2"};
    DDS_StringSeq_from_array(&rec.partition.name, const_cast<char **>(names), 2);
    const DDS_Octet bytes[] = {1, 2, 3};
    DDS_OctetSeq_from_array(&rec.user_data.value, bytes, 3);

    DDS_DynamicData *d = DDS_DynamicData_new(DDS_PublicationBuiltinTopicData_get_typecode(), nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(DDS_PublicationBuiltinTopicData_to_dynamic_data(&rec, d), DDS_RETCODE_OK);
    EXPECT_EQ(stringMember(d, "topic_name"), "Orders");
    EXPECT_EQ(stringMember(d, "type_name"), "Shop::Order");
    EXPECT_EQ(nestedLong(d, "durability", "kind"), (DDS_Long)DDS_TRANSIENT_LOCAL_DURABILITY_QOS);
    EXPECT_EQ(nestedLong(d, "reliability", "kind"), (DDS_Long)DDS_RELIABLE_RELIABILITY_QOS);
    EXPECT_EQ(nestedLong(d, "ownership", "kind"), (DDS_Long)DDS_EXCLUSIVE_OWNERSHIP_QOS);
    EXPECT_EQ(nestedLong(d, "ownership_strength", "value"), 9);
    // The access scope set above has no value in the standard enumeration, so the conversion has
    // to write 0, which is the standard's instance scope. A member that could not be bound would
    // give -1 and fail.
    EXPECT_EQ(nestedLong(d, "presentation", "access_scope"), 0);

    // The strings sit two levels down, so partition is bound first and its name sequence is bound
    // from it. The unbinding below runs in the reverse order, inner before outer.
    DDS_DynamicData partition;
    std::memset(&partition, 0, sizeof partition);
    ASSERT_EQ(DDS_DynamicData_bind_complex_member(d, &partition, "partition", 0), DDS_RETCODE_OK);
    DDS_DynamicData names2;
    std::memset(&names2, 0, sizeof names2);
    ASSERT_EQ(DDS_DynamicData_bind_complex_member(&partition, &names2, "name", 0), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DynamicData_get_member_count(&names2), 2u);
    const char *second = nullptr;
    // Sequence elements are addressed by a member id that starts at 1, with no name given, so id 2
    // is the second string, "p2".
    EXPECT_EQ(DDS_DynamicData_get_string_reference(&names2, &second, nullptr, 2), DDS_RETCODE_OK);
    EXPECT_STREQ(second, "p2");
    DDS_DynamicData_unbind_complex_member(&partition, &names2);
    DDS_DynamicData_unbind_complex_member(d, &partition);

    // The key is the type's only key member and fits the 16 bytes of a key hash, so it must appear
    // there unhashed: with keyOf(0x10), both sides hold 0x10 to 0x1f.
    DDS_KeyHash_t hash{};
    ASSERT_EQ(DDS_DynamicData_get_keyhash(d, &hash), DDS_RETCODE_OK);
    DDS_GUID_t guid;
    DDS_BuiltinTopicKey_to_guid(&rec.key, &guid);
    EXPECT_EQ(std::memcmp(hash.value, guid.value, 16), 0);

    // A sample of another type is refused, and so is a missing record.
    DDS_DynamicData *other = DDS_DynamicData_new(DDS_SubscriptionBuiltinTopicData_get_typecode(), nullptr);
    EXPECT_EQ(DDS_PublicationBuiltinTopicData_to_dynamic_data(&rec, other), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_PublicationBuiltinTopicData_to_dynamic_data(nullptr, d), DDS_RETCODE_BAD_PARAMETER);
    DDS_DynamicData_delete(other);
    DDS_DynamicData_delete(d);
    DDS_PublicationBuiltinTopicData_finalize(&rec);
}

// The other two records fill their own types; a converted sample can be filled again.
TEST(BuiltinTopicTypes, ParticipantAndSubscriptionRecordsBecomeDynamicData)
{
    DDS_ParticipantBuiltinTopicData participant;
    DDS_ParticipantBuiltinTopicData_initialize(&participant);
    participant.key = keyOf(0x01);
    const DDS_Octet bytes[] = {7, 8};
    DDS_OctetSeq_from_array(&participant.user_data.value, bytes, 2);
    DDS_DynamicData *pd = DDS_DynamicData_new(DDS_ParticipantBuiltinTopicData_get_typecode(), nullptr);
    ASSERT_EQ(DDS_ParticipantBuiltinTopicData_to_dynamic_data(&participant, pd), DDS_RETCODE_OK);
    DDS_DynamicData userData;
    std::memset(&userData, 0, sizeof userData);
    ASSERT_EQ(DDS_DynamicData_bind_complex_member(pd, &userData, "user_data", 0), DDS_RETCODE_OK);
    // Starts as an empty sequence that the read fills, and is finalized separately from the
    // sample.
    DDS_OctetSeq value = DDS_SEQUENCE_INITIALIZER;
    EXPECT_EQ(DDS_DynamicData_get_octet_seq(&userData, &value, "value", 0), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_OctetSeq_get_length(&value), 2);
    DDS_OctetSeq_finalize(&value);
    DDS_DynamicData_unbind_complex_member(pd, &userData);
    DDS_DynamicData_delete(pd);
    DDS_ParticipantBuiltinTopicData_finalize(&participant);

    DDS_SubscriptionBuiltinTopicData subscription;
    DDS_SubscriptionBuiltinTopicData_initialize(&subscription);
    subscription.key = keyOf(0x20);
    subscription.topic_name = DDS_String_dup("First");
    subscription.type_name = DDS_String_dup("T");
    subscription.time_based_filter.minimum_separation = {2, 0};
    DDS_DynamicData *sd = DDS_DynamicData_new(DDS_SubscriptionBuiltinTopicData_get_typecode(), nullptr);
    ASSERT_EQ(DDS_SubscriptionBuiltinTopicData_to_dynamic_data(&subscription, sd), DDS_RETCODE_OK);
    // Changing the name between two conversions into the same sample shows that the second one
    // overwrites what the first stored: "First" has to give way to "Second".
    DDS_String_replace(&subscription.topic_name, "Second");
    ASSERT_EQ(DDS_SubscriptionBuiltinTopicData_to_dynamic_data(&subscription, sd), DDS_RETCODE_OK);
    EXPECT_EQ(stringMember(sd, "topic_name"), "Second");
    DDS_DynamicData filter;
    std::memset(&filter, 0, sizeof filter);
    ASSERT_EQ(DDS_DynamicData_bind_complex_member(sd, &filter, "time_based_filter", 0), DDS_RETCODE_OK);
    // nestedLong goes down a single level, so the filter is bound first and the call then reads
    // minimum_separation.sec, which is 2 from the {2, 0} set above.
    EXPECT_EQ(nestedLong(&filter, "minimum_separation", "sec"), 2);
    DDS_DynamicData_unbind_complex_member(sd, &filter);
    DDS_DynamicData_delete(sd);
    DDS_SubscriptionBuiltinTopicData_finalize(&subscription);
}

// A record's type name (and only that) says which builtin topic's records a stream carries; the
// conversion chosen by it fills the record's own type and refuses any other name.
TEST(BuiltinTopicTypes, RecordTypeNamesChooseTheTopicAndTheConversion)
{
    // A null topic means the name must not be recognised as a record type.
    struct Case {
        const char *name;
        const char *topic;
    };
    for (const Case &c : std::vector<Case>{{DDS_PARTICIPANT_TYPE_NAME, DDS_PARTICIPANT_TOPIC_NAME},
                                           {DDS_PUBLICATION_TYPE_NAME, DDS_PUBLICATION_TOPIC_NAME},
                                           {DDS_SUBSCRIPTION_TYPE_NAME, DDS_SUBSCRIPTION_TOPIC_NAME},
                                           {DDS_PUBLICATION_TYPE_CODE_NAME, nullptr},
                                           {"DDS::Octets", nullptr},
                                           {"", nullptr},
                                           {nullptr, nullptr}}) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        const char *topic = DDS_BuiltinTopicData_topic_of_record_typeI(c.name);
        if (c.topic == nullptr) {
            EXPECT_EQ(topic, nullptr);
        } else {
            EXPECT_STREQ(topic, c.topic);
        }
    }

    DDS_SubscriptionBuiltinTopicData rec;
    DDS_SubscriptionBuiltinTopicData_initialize(&rec);
    rec.key = keyOf(0x30);
    rec.topic_name = DDS_String_dup("Wanted");
    rec.type_name = DDS_String_dup("W");
    DDS_DynamicData *d = DDS_DynamicData_new(DDS_SubscriptionBuiltinTopicData_get_typecode(), nullptr);
    // The record argument accepts records of different types, so the name alone says how to read
    // it. The sample's own type is what can contradict the name, as the publication name below
    // does with this subscription sample.
    ASSERT_EQ(DDS_BuiltinTopicData_record_to_dynamic_dataI(DDS_SUBSCRIPTION_TYPE_NAME, &rec, d), DDS_RETCODE_OK);
    EXPECT_EQ(stringMember(d, "topic_name"), "Wanted");
    // The record of another topic's name does not fit the sample; other names are no records.
    EXPECT_EQ(DDS_BuiltinTopicData_record_to_dynamic_dataI(DDS_PUBLICATION_TYPE_NAME, &rec, d), DDS_RETCODE_BAD_PARAMETER);
    // The type code's own name is refused here, although DDS_BuiltinTopicData_lookup_typecodeI
    // accepts it; only the registered name selects a conversion.
    EXPECT_EQ(DDS_BuiltinTopicData_record_to_dynamic_dataI(DDS_SUBSCRIPTION_TYPE_CODE_NAME, &rec, d),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_BuiltinTopicData_record_to_dynamic_dataI(nullptr, &rec, d), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_BuiltinTopicData_record_to_dynamic_dataI(DDS_SUBSCRIPTION_TYPE_NAME, nullptr, d),
              DDS_RETCODE_BAD_PARAMETER);
    DDS_DynamicData_delete(d);
    DDS_SubscriptionBuiltinTopicData_finalize(&rec);
}

} // namespace
