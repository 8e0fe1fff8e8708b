// Internals shared by the forwarder, the writer set and the publishing agent.
#ifndef QELMONITORING_INTERNAL_H
#define QELMONITORING_INTERNAL_H

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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

// A registered application: the record handed to the collector, first, so a pointer to it is a
// pointer to the entry.
struct AppEntry {
    QEL_MonitoringForwarderApplicationResource pub;
    size_t index = 0;  // position in the registry, for sibling walks
};

// The forwarder's registry of applications (see QEL_MonitoringForwarder_lock_application_registry).
// Owns a thread that takes the given event reader's samples; the reader stays the caller's.
class ApplicationRegistry {
public:
    static ApplicationRegistry *create(DDS_DataReader *event_reader);
    ~ApplicationRegistry();
    bool lock();
    bool unlock();
    bool find(QEL_MonitoringForwarderApplicationResourcePtrSeq *result, const char *selector);

private:
    struct Change {
        DDS_Monitoring_Event *event = nullptr;  // owned copy, or null for a removal
        DDS_Monitoring_GUID_t gone{};
    };
    ApplicationRegistry() = default;
    void run();
    void take(std::vector<Change> &changes);
    void apply(Change &c);

    DDS_DataReader *reader_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool locked_ = false;
    std::thread::id holder_;
    std::vector<AppEntry *> apps_;
    std::vector<Change> pending_;
};

}  // namespace qelmonitoring

#endif
