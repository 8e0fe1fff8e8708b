// Compiled only by the test "corvane_types_register_nested_types", which expects it to fail: every
// call below asks register_type of a type that is never a topic type (a member structure or
// union of the monitoring samples), which has no type plug-in. Each call must be refused by the
// compiler with the type support's own message, not left to fail at link time.
#include "RecordingServiceMonitoringPlugin.hpp"

namespace rm = QEL::RecordingService::Monitoring;

template <typename T>
void register_nested(const dds::domain::DomainParticipant &participant)
{
    dds::topic::topic_type_support<T>::register_type(participant, "nested");
}

void register_all(const dds::domain::DomainParticipant &participant)
{
    register_nested<rm::SqliteDatabaseConfig>(participant);
    register_nested<rm::SqliteDatabaseEvent>(participant);
    register_nested<rm::SqliteDatabasePeriodic>(participant);
    register_nested<rm::ParticipantInfo>(participant);
    register_nested<rm::ServiceConfig>(participant);
    register_nested<rm::ServiceEvent>(participant);
    register_nested<rm::ServicePeriodic>(participant);
    register_nested<rm::SessionConfig>(participant);
    register_nested<rm::SessionEvent>(participant);
    register_nested<rm::SessionPeriodic>(participant);
    register_nested<rm::TopicGroupConfig>(participant);
    register_nested<rm::TopicGroupEvent>(participant);
    register_nested<rm::TopicGroupPeriodic>(participant);
    register_nested<rm::TopicConfig>(participant);
    register_nested<rm::TopicEvent>(participant);
    register_nested<rm::TopicPeriodic>(participant);
    register_nested<rm::ConfigUnion>(participant);
    register_nested<rm::EventUnion>(participant);
    register_nested<rm::PeriodicUnion>(participant);
    // The topic types themselves compile: their generated header declares their register_type.
    dds::topic::topic_type_support<rm::Config>::register_type(participant, "Config");
    dds::topic::topic_type_support<rm::Event>::register_type(participant, "Event");
    dds::topic::topic_type_support<rm::Periodic>::register_type(participant, "Periodic");
}
