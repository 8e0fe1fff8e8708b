// Participants of the class API: shared ownership, wrapping, deletion of contained entities, the
// factory QoS.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "testsupport/testsupport.h"

namespace {

using dds::domain::DomainParticipant;
using namespace cpp2test;

// A null result is how these tests see that a participant is gone, so each test needs a name of
// its own.
DDS_DomainParticipant *lookup(const std::string &name)
{
    return DDS_DomainParticipantFactory_lookup_participant_by_name(DDS_DomainParticipantFactory_get_instance(), name.c_str());
}

dds::domain::qos::DomainParticipantQos named_qos(const std::string &name)
{
    // Starts from the default QoS and replaces nothing but the name, which lookup() later searches
    // for. The check below is an EXPECT because a fatal ASSERT can't be used in a function that
    // returns a value.
    auto q = qel::domain::DomainParticipantImpl::default_participant_qos();
    EXPECT_EQ(DDS_EntityNameQosPolicy_set_name(&q.native().participant_name, name.c_str()), DDS_RETCODE_OK);
    return q;
}

// Entities of every kind under one participant: topic, publisher with a writer, the implicit
// subscriber with a reader.
void populate(DDS_DomainParticipant *p, const ReadingType &type)
{
    // The type has to be registered first, since the topic refers to it by the name kReadingType.
    // A failed ASSERT ends populate() but not the test that called it.
    ASSERT_EQ(DDS_DomainParticipant_register_typecodeI(p, kReadingType, type.tc()), DDS_RETCODE_OK);
    const std::string topic_name = testsupport::unique_topic_name("Cpp2Own");
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic_name.c_str(), kReadingType, nullptr, nullptr, 0);
    ASSERT_NE(t, nullptr);
    DDS_Publisher *pub = DDS_DomainParticipant_create_publisher(p, nullptr, nullptr, 0);
    ASSERT_NE(pub, nullptr);
    ASSERT_NE(DDS_Publisher_create_datawriter(pub, t, nullptr, nullptr, 0), nullptr);
    ASSERT_NE(DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(p),
                                               DDS_Topic_as_topicdescription(t), nullptr, nullptr, 0),
              nullptr);
}

TEST(Cpp2Participant, ReferencesShareOneParticipant)
{
    const int domain = testsupport::next_domain_id();
    const std::string name = unique_name("Shared");
    DomainParticipant p(domain, named_qos(name));
    ASSERT_FALSE(p.is_nil());
    EXPECT_EQ(p.domain_id(), domain);
    // The dot goes through the reference object and the arrow through the shared implementation;
    // both must give the same domain.
    EXPECT_EQ(p->domain_id(), domain);
    EXPECT_STREQ(p.qos().native().participant_name.name, name.c_str());
    EXPECT_EQ(lookup(name), p.native_participant());
    EXPECT_TRUE(p->owned());
    {
        DomainParticipant copy = p;
        EXPECT_EQ(copy, p);
        // The two owners are p and copy. If delegate() handed out its shared pointer by value, the
        // temporary would make this 3.
        EXPECT_EQ(copy.delegate().use_count(), 2);
    }
    // The copy is gone by now, and giving up one of two references must not delete the
    // participant.
    EXPECT_EQ(lookup(name), p.native_participant());
    DomainParticipant nil(nullptr);
    EXPECT_TRUE(nil.is_nil());
    // A nil reference can be created and asked is_nil(), but using it as a participant throws.
    EXPECT_THROW(nil.domain_id(), dds::core::NullReferenceError);
}

TEST(Cpp2Participant, LastReferenceDeletesContainedEntitiesThenTheParticipant)
{
    // Declared outside the inner scope so that the type code outlives the participant it is
    // registered with.
    ReadingType type;
    const std::string name = unique_name("Owner");
    // Starts as false, so a deleter that never runs fails the test as well.
    bool participant_gone_when_released = false;
    {
        DomainParticipant p(testsupport::next_domain_id(), named_qos(name));
        populate(p.native_participant(), type);
        // Released after the participant: a type registration would keep its plug-in this way.
        p->keep_alive(std::shared_ptr<void>(nullptr, [&](void *) { participant_gone_when_released = lookup(name) == nullptr; }));
        DomainParticipant second = p;
        // Assigning nil drops p's share while the scope is still open, which leaves second as the
        // only owner until the closing brace.
        p = DomainParticipant(nullptr);
        EXPECT_EQ(lookup(name), second.native_participant()); // one reference left
    }
    // A participant that still holds entities can't be deleted, as WrappingNeverDeletes shows, so
    // a null lookup also means that the topic, writer and reader went first.
    EXPECT_EQ(lookup(name), nullptr);
    EXPECT_TRUE(participant_gone_when_released);
}

TEST(Cpp2Participant, WrappingNeverDeletes)
{
    ReadingType type;
    const std::string name = unique_name("Wrapped");
    auto q = named_qos(name);
    DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
    // Created through the C API, so this test owns the participant and has to delete it itself.
    DDS_DomainParticipant *c = DDS_DomainParticipantFactory_create_participant(f, testsupport::next_domain_id(), &q.native(), nullptr, 0);
    ASSERT_NE(c, nullptr);
    populate(c, type);
    {
        DomainParticipant w(c);
        EXPECT_FALSE(w->owned());
        EXPECT_EQ(w.native_participant(), c);
        EXPECT_EQ(w.qos().native().participant_name.name, std::string(name));
    }
    EXPECT_EQ(lookup(name), c);
    // The entities are still there: the writer's topic cannot be deleted yet.
    EXPECT_NE(DDS_DomainParticipantFactory_delete_participant(f, c), DDS_RETCODE_OK);
    // The order matters: only after the contained entities are gone does the same delete call that
    // failed above succeed.
    EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(c), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(f, c), DDS_RETCODE_OK);
    // The cast selects the constructor that wraps a C pointer. A bare nullptr makes a nil
    // reference instead and doesn't throw.
    EXPECT_THROW(DomainParticipant(static_cast<DDS_DomainParticipant *>(nullptr)), dds::core::InvalidArgumentError);
}

TEST(Cpp2Participant, QosChangesAndCreationErrors)
{
    DomainParticipant p(testsupport::next_domain_id());
    // q is a copy; changing it has no effect on the participant until it is written back with p <<
    // q.
    auto q = p.qos();
    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_EQ(DDS_QosPolicyHelper_set_octets(&q.native().user_data.value, bytes, 3), DDS_RETCODE_OK);
    p << q;
    dds::domain::qos::DomainParticipantQos back;
    p >> back;
    // Fatal on purpose, because the next line reads element 2 of the buffer.
    ASSERT_EQ(back.native().user_data.value._length, 3u);
    EXPECT_EQ(back.native().user_data.value._contiguous_buffer[2], 3);
    // A domain id outside the wire's range is refused by the C layer.
    EXPECT_THROW(DomainParticipant(100000), qel::core::EntityCreationError);
}

TEST(Cpp2Participant, FactoryQosRoundTrip)
{
    using qel::domain::DomainParticipantImpl;
    // The factory is a singleton, so its QoS is shared by the whole process. The original is kept
    // to be put back at the end, or later tests would run with these settings.
    const auto original = DomainParticipantImpl::participant_factory_qos();
    auto q = original;
    // Begins with the policy already in q, so fields that aren't set here keep their values.
    q << q.policy<qel::core::policy::Monitoring>().enable(true).application_name("cpp2");
    DomainParticipantImpl::participant_factory_qos(q);
    const auto now = DomainParticipantImpl::participant_factory_qos();
    EXPECT_TRUE(now.policy<qel::core::policy::Monitoring>().enable());
    EXPECT_EQ(now.policy<qel::core::policy::Monitoring>().application_name(), "cpp2");
    q << q.policy<qel::core::policy::Monitoring>().enable(false);
    DomainParticipantImpl::participant_factory_qos(q);
    EXPECT_FALSE(DomainParticipantImpl::participant_factory_qos().policy<qel::core::policy::Monitoring>().enable());
    DomainParticipantImpl::participant_factory_qos(original);
    EXPECT_EQ(DomainParticipantImpl::participant_factory_qos(), original);
}

} // namespace
