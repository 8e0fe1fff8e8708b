// An application participant for the persistence service tests.
#pragma once

#include <string>

#include "vesk/dds/builtin.h"
#include "vesk/dds/domain.h"
#include "vesk/types/typecode.h"

namespace persistence_test {

// A participant of an application on the service's domain, with writers and readers of its own
// of a one-member type "Reading".
class Application {
public:
    // Nothing here throws. Without a participant, the publisher and subscriber stay null and
    // ready() returns false, so a test checks that before it goes on.
    explicit Application(int domain)
    {
        participant_ = DDS_DomainParticipantFactory_create_participant(DDS_DomainParticipantFactory_get_instance(),
                                                                      domain, nullptr, nullptr, 0);
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
        tc_ = DDS_TypeCodeFactory_create_struct_tc(f, "Reading", DDS_FINAL_EXTENSIBILITY, &ex);
        DDS_TypeCode_add_member(tc_, "value", 0, &DDS_g_tc_long, 0, &ex);
        // Registered under the name that writer() and reader() pass to create_topic, so it has to
        // happen before either of them runs.
        if (participant_ != nullptr) DDS_DomainParticipant_register_typecodeI(participant_, "Reading", tc_);
        publisher_ = participant_ != nullptr ? DDS_DomainParticipant_create_publisher(participant_, nullptr, nullptr, 0) : nullptr;
        subscriber_ = participant_ != nullptr ? DDS_DomainParticipant_create_subscriber(participant_, nullptr, nullptr, 0) : nullptr;
    }
    // DDS refuses to delete a participant that still contains entities, so its contents go first.
    // The type code was registered with the participant and is deleted after it.
    ~Application()
    {
        if (participant_ != nullptr) {
            DDS_DomainParticipant_delete_contained_entities(participant_);
            DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant_);
        }
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc_, nullptr);
    }
    // Covers the participant too, since neither pointer can be set without one.
    bool ready() const { return publisher_ != nullptr && subscriber_ != nullptr; }
    // Makes a topic and a writer with default QoS except for the durability. The writer isn't
    // handed out: it lives until the destructor deletes the participant's contents.
    bool writer(const std::string &topicName, DDS_DurabilityQosPolicyKind kind)
    {
        if (publisher_ == nullptr) return false;
        DDS_Topic *t = DDS_DomainParticipant_create_topic(participant_, topicName.c_str(), "Reading", nullptr, nullptr, 0);
        DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
        DDS_Publisher_get_default_datawriter_qos(publisher_, &q);
        q.durability.kind = kind;
        // A null topic ends the expression before the writer is attempted. The result is kept in a
        // variable so that the QoS is finalized on success and failure alike.
        bool made = t != nullptr && DDS_Publisher_create_datawriter(publisher_, t, &q, nullptr, 0) != nullptr;
        DDS_DataWriterQos_finalize(&q);
        return made;
    }
    // Counterpart of writer() on the subscriber, with the same lifetime for the reader it makes.
    bool reader(const std::string &topicName, DDS_DurabilityQosPolicyKind kind)
    {
        if (subscriber_ == nullptr) return false;
        DDS_Topic *t = DDS_DomainParticipant_create_topic(participant_, topicName.c_str(), "Reading", nullptr, nullptr, 0);
        DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
        DDS_Subscriber_get_default_datareader_qos(subscriber_, &q);
        q.durability.kind = kind;
        // The topic is converted to its description only after the null test on its left has
        // passed.
        bool made = t != nullptr && DDS_Subscriber_create_datareader(subscriber_, DDS_Topic_as_topicdescription(t), &q,
                                                                     nullptr, 0) != nullptr;
        DDS_DataReaderQos_finalize(&q);
        return made;
    }

private:
    DDS_DomainParticipant *participant_ = nullptr;
    DDS_TypeCode *tc_ = nullptr;
    DDS_Publisher *publisher_ = nullptr;
    DDS_Subscriber *subscriber_ = nullptr;
};

}  // namespace persistence_test
