// Internals shared by the forwarder, the writer set and the publishing agent.
#ifndef QELMONITORING_INTERNAL_H
#define QELMONITORING_INTERNAL_H

#include "vesk/core/log.h"
#include "vesk/monitoring/monitoring.h"

extern "C" {
extern QELLogModule QELMONITORING_g_logModule;
}

#define QEL_MONITORING_SUBMODULE_FORWARDER 0x1
#define QEL_MONITORING_SUBMODULE_AGENT 0x2

namespace qelmonitoring {

// Registers the three sample types (under their scoped names) and creates or finds the three
// topics on the participant. Null topics on failure (logged).
struct StreamTopics {
    DDS_Topic *event = nullptr;
    DDS_Topic *periodic = nullptr;
    DDS_Topic *logging = nullptr;
};
bool create_stream_topics(DDS_DomainParticipant *participant, StreamTopics &topics, bool with_logging);
void delete_stream_topics(DDS_DomainParticipant *participant, StreamTopics &topics);

// Makes the participant's "DDSServiceRequest" reader and writer exist.
bool make_service_request_pair(DDS_DomainParticipant *participant);

}  // namespace qelmonitoring

#endif
