// QoS records: defaults, deep copies that own their memory, field-wise equality, properties.
#include <cstring>

#include <gtest/gtest.h>

#include "vesk/xml/qos.h"

namespace {

// The default reliability depends on the record: a writer starts reliable, while a reader and a
// topic start best effort. A change to one of these defaults must not carry over to the others.
TEST(QosRecords, DefaultsFollowTheStandardValues) {
    DDS_DataWriterQos w = DDS_DataWriterQos_INITIALIZER;
    DDS_DataReaderQos r = DDS_DataReaderQos_INITIALIZER;
    DDS_TopicQos t = DDS_TopicQos_INITIALIZER;
    ASSERT_EQ(DDS_DataWriterQos_initialize(&w), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DataReaderQos_initialize(&r), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_TopicQos_initialize(&t), DDS_RETCODE_OK);
    EXPECT_EQ(w.reliability.kind, DDS_RELIABLE_RELIABILITY_QOS);
    EXPECT_EQ(r.reliability.kind, DDS_BEST_EFFORT_RELIABILITY_QOS);
    EXPECT_EQ(t.reliability.kind, DDS_BEST_EFFORT_RELIABILITY_QOS);
    EXPECT_EQ(w.reliability.max_blocking_time.sec, 0);
    // The blocking time is split into whole seconds and nanoseconds: 0 s plus 100000000 ns is 100
    // ms.
    EXPECT_EQ(w.reliability.max_blocking_time.nanosec, 100000000u);
    EXPECT_EQ(w.durability.kind, DDS_VOLATILE_DURABILITY_QOS);
    EXPECT_EQ(w.durability.writer_depth, DDS_AUTO_WRITER_DEPTH);
    EXPECT_EQ(w.history.kind, DDS_KEEP_LAST_HISTORY_QOS);
    EXPECT_EQ(w.history.depth, 1);
    EXPECT_EQ(w.resource_limits.max_samples, DDS_LENGTH_UNLIMITED);
    EXPECT_EQ(w.deadline.period.sec, DDS_DURATION_INFINITE_SEC);
    EXPECT_TRUE(w.writer_data_lifecycle.autodispose_unregistered_instances);
    EXPECT_EQ(r.reader_resource_limits.max_samples_per_read, 1024);
    EXPECT_EQ(r.service.kind, DDS_NO_SERVICE_QOS);
    // An empty list is the default here; no representation id is filled in until someone sets one.
    EXPECT_EQ(w.representation.value._length, 0);
    DDS_DataWriterQos_finalize(&w);
    DDS_DataReaderQos_finalize(&r);
    DDS_TopicQos_finalize(&t);
}

// A record that has had the static initializer but no initialize call must already be usable as an
// argument to finalize and as the target of a copy.
TEST(QosRecords, ZeroInitializerIsSafeToFinalizeAndCopyInto) {
    DDS_DomainParticipantQos src = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantQos dst = DDS_DomainParticipantQos_INITIALIZER;
    // Finalize runs on dst before anything was stored in it, and dst is then reused as a copy
    // target, so finalize has to leave the record in a state that can be filled again.
    EXPECT_EQ(DDS_DomainParticipantQos_finalize(&dst), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DomainParticipantQos_initialize(&src), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DomainParticipantQos_copy(&dst, &src), DDS_RETCODE_OK);
    EXPECT_TRUE(DDS_DomainParticipantQos_equals(&dst, &src));
    // Both records are finalized because the copy gave dst memory of its own; neither call
    // releases the other's.
    DDS_DomainParticipantQos_finalize(&src);
    DDS_DomainParticipantQos_finalize(&dst);
}

// A copy owns its strings and sequences: changing or freeing the source leaves it intact.
TEST(QosRecords, CopyIsDeepAndEqualityComparesContents) {
    DDS_DataReaderQos a = DDS_DataReaderQos_INITIALIZER;
    // b gets no initialize call: the copy below fills it straight from the static initializer
    // state.
    DDS_DataReaderQos b = DDS_DataReaderQos_INITIALIZER;
    ASSERT_EQ(DDS_DataReaderQos_initialize(&a), DDS_RETCODE_OK);
    // The members set from here on cover the different kinds of storage: a list of name and value
    // pairs, single strings, raw bytes, a list of ids and a list of structures that hold a string.
    ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&a.property, "dds.data_reader.is_isolated", "true", 0),
              DDS_RETCODE_OK);
    ASSERT_EQ(DDS_EntityNameQosPolicy_set_name(&a.subscription_name, "reader"), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_EntityNameQosPolicy_set_role_name(&a.subscription_name, "PERSISTENCE_SERVICE"), DDS_RETCODE_OK);
    const char user[] = {1, 2, 3};
    // The bytes have no terminator, so the length 3 is passed explicitly.
    ASSERT_EQ(DDS_QosPolicyHelper_set_octets(&a.user_data.value, user, 3), DDS_RETCODE_OK);
    const DDS_DataRepresentationId_t ids[] = {DDS_XCDR2_DATA_REPRESENTATION};
    ASSERT_EQ(DDS_DataRepresentationQosPolicy_set(&a.representation, ids, 1), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_AvailabilityQosPolicy_add_endpoint_group(&a.availability, "PERSISTENCE_SERVICE", 2), DDS_RETCODE_OK);

    ASSERT_EQ(DDS_DataReaderQos_copy(&b, &a), DDS_RETCODE_OK);
    EXPECT_TRUE(DDS_DataReaderQos_equals(&a, &b));
    // Equal contents at different addresses show that the copy allocated its own string and its
    // own property buffer instead of sharing pointers.
    EXPECT_NE(a.subscription_name.name, b.subscription_name.name);
    EXPECT_NE(a.property.value._contiguous_buffer, b.property.value._contiguous_buffer);

    // Each kind of member makes the records differ.
    b.history.depth = 7;
    // Up to the last change, b is set back to match a before the next member is touched, so each
    // failed comparison has a single cause.
    EXPECT_FALSE(DDS_DataReaderQos_equals(&a, &b));
    b.history.depth = a.history.depth;
    // The name already exists in b, so assert replaces its value and adds no second entry. That is
    // why asserting "true" again afterwards is enough to make the records equal.
    ASSERT_EQ(DDS_PropertyQosPolicyHelper_assert_property(&b.property, "dds.data_reader.is_isolated", "false", 0),
              DDS_RETCODE_OK);
    EXPECT_FALSE(DDS_DataReaderQos_equals(&a, &b));
    ASSERT_EQ(DDS_PropertyQosPolicyHelper_assert_property(&b.property, "dds.data_reader.is_isolated", "true", 0),
              DDS_RETCODE_OK);
    EXPECT_TRUE(DDS_DataReaderQos_equals(&a, &b));
    // This writes straight into b's buffer. If a shared that buffer, both quorum counts would
    // become 3 and the records would still compare equal.
    b.availability.required_matched_endpoint_groups._contiguous_buffer[0].quorum_count = 3;
    EXPECT_FALSE(DDS_DataReaderQos_equals(&a, &b));
    b.availability.required_matched_endpoint_groups._contiguous_buffer[0].quorum_count = 2;
    // The byte 2 becomes 9 while the length stays 3, so equality has to compare the bytes and not
    // just the lengths.
    b.user_data.value._contiguous_buffer[1] = 9;
    EXPECT_FALSE(DDS_DataReaderQos_equals(&a, &b));

    // a is released first and b is read afterwards; a pointer still shared between them would now
    // refer to freed memory.
    DDS_DataReaderQos_finalize(&a);
    EXPECT_STREQ(b.subscription_name.role_name, "PERSISTENCE_SERVICE");
    EXPECT_STREQ(DDS_PropertyQosPolicyHelper_lookup_property(&b.property, "dds.data_reader.is_isolated")->value, "true");
    EXPECT_EQ(b.representation.value._contiguous_buffer[0], DDS_XCDR2_DATA_REPRESENTATION);
    DDS_DataReaderQos_finalize(&b);
}

TEST(QosRecords, CopyReplacesThePreviousContentsOfTheTarget) {
    DDS_PublisherQos a = DDS_PublisherQos_INITIALIZER;
    DDS_PublisherQos b = DDS_PublisherQos_INITIALIZER;
    DDS_PublisherQos_initialize(&a);
    DDS_PublisherQos_initialize(&b);
    const char *names[] = {"*", ""};
    // b starts with two partition names and a has none, so a copy that merged or appended would
    // leave a length other than 0.
    ASSERT_EQ(DDS_PartitionQosPolicy_set_names(&b.partition, names, 2), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_PublisherQos_copy(&b, &a), DDS_RETCODE_OK);
    EXPECT_EQ(b.partition.name._length, 0);
    // Copying a record onto itself must succeed and keep its contents. An implementation that
    // clears the target before reading the source would lose them.
    EXPECT_EQ(DDS_PublisherQos_copy(&b, &b), DDS_RETCODE_OK);
    EXPECT_TRUE(DDS_PublisherQos_equals(&a, &b));
    DDS_PublisherQos_finalize(&a);
    DDS_PublisherQos_finalize(&b);
}

TEST(QosRecords, NullArgumentsAreRejected) {
    DDS_TopicQos q = DDS_TopicQos_INITIALIZER;
    EXPECT_EQ(DDS_TopicQos_initialize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_TopicQos_copy(&q, nullptr), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_TopicQos_finalize(nullptr), DDS_RETCODE_BAD_PARAMETER);
    // equals has no return code to report a bad argument with, so a null record simply counts as
    // not equal.
    EXPECT_FALSE(DDS_TopicQos_equals(&q, nullptr));
}

TEST(QosProperties, AddAssertRemoveLookUp) {
    DDS_PropertyQosPolicy p = DDS_PropertyQosPolicy_INITIALIZER;
    ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&p, "a", "1", 1), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&p, "b", "2", 0), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_PropertyQosPolicyHelper_add_property(&p, "c", "3", 0), DDS_RETCODE_OK);
    // add refuses a name that is already present, whereas assert on the next line overwrites it.
    EXPECT_EQ(DDS_PropertyQosPolicyHelper_add_property(&p, "a", "x", 0), DDS_RETCODE_PRECONDITION_NOT_MET);
    // Assert replaces the propagate flag together with the value: the entry goes from "1" with
    // flag 1 to "4" with flag 0.
    EXPECT_EQ(DDS_PropertyQosPolicyHelper_assert_property(&p, "a", "4", 0), DDS_RETCODE_OK);
    DDS_Property_t *a = DDS_PropertyQosPolicyHelper_lookup_property(&p, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->value, "4");
    EXPECT_FALSE(a->propagate);
    EXPECT_EQ(DDS_PropertyQosPolicyHelper_remove_property(&p, "b"), DDS_RETCODE_OK);
    // Removing a name that is no longer there is reported as an error, not ignored.
    EXPECT_EQ(DDS_PropertyQosPolicyHelper_remove_property(&p, "b"), DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(DDS_PropertyQosPolicyHelper_get_number_of_properties(&p), 2);
    // Removal closes the gap and keeps the order: a, b, c becomes a, c, so c moves from index 2 to
    // index 1.
    EXPECT_STREQ(p.value._contiguous_buffer[1].name, "c");
    EXPECT_EQ(DDS_PropertyQosPolicyHelper_lookup_property(&p, "b"), nullptr);
    // Grows past its first allocation and stays consistent.
    for (int i = 0; i < 50; ++i) {
        // These names are new, so assert adds them: the 2 remaining entries plus 50 give the 52
        // expected below.
        std::string name = "n" + std::to_string(i);
        ASSERT_EQ(DDS_PropertyQosPolicyHelper_assert_property(&p, name.c_str(), "v", 1), DDS_RETCODE_OK);
    }
    EXPECT_EQ(DDS_PropertyQosPolicyHelper_get_number_of_properties(&p), 52);
    DDS_PropertyQosPolicy_finalize(&p);
    // After finalize the policy can still be queried and counts as empty.
    EXPECT_EQ(DDS_PropertyQosPolicyHelper_get_number_of_properties(&p), 0);
}

// The limit counts characters without the terminator: a name of exactly the maximum length is
// accepted and one character more is refused.
TEST(QosEntityName, NamesLongerThanTheLimitAreRefused) {
    DDS_EntityNameQosPolicy n = DDS_EntityNameQosPolicy_INITIALIZER;
    std::string ok(DDS_ENTITY_NAME_MAX_LENGTH, 'x');
    std::string too_long(DDS_ENTITY_NAME_MAX_LENGTH + 1, 'x');
    EXPECT_EQ(DDS_EntityNameQosPolicy_set_name(&n, ok.c_str()), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_EntityNameQosPolicy_set_name(&n, too_long.c_str()), DDS_RETCODE_BAD_PARAMETER);
    // The refused call leaves the earlier name in place, so the length is still that of the
    // accepted one.
    EXPECT_EQ(std::strlen(n.name), ok.size());
    // A null name is a valid argument that clears the stored name.
    EXPECT_EQ(DDS_EntityNameQosPolicy_set_name(&n, nullptr), DDS_RETCODE_OK);
    EXPECT_EQ(n.name, nullptr);
    DDS_EntityNameQosPolicy_finalize(&n);
}

} // namespace
