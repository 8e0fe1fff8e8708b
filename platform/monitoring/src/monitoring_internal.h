// Internals shared by the forwarder, the writer set and the publishing agent.
#ifndef QELMONITORING_INTERNAL_H
#define QELMONITORING_INTERNAL_H

#include <array>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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

// One record of the metric catalogue (the generated table, metrics.csv).
struct MetricRecord {
    DDS_UnsignedLong class_id;
    DDS_UnsignedLong id;
    const char *name;
    int kind;
    int value_type;
    bool filter_exempt;
};
extern const MetricRecord g_metrics[];
extern const size_t g_metric_count;

// Takes up to `max` samples (DDS_LENGTH_UNLIMITED: all) from the reader, hands each sample and
// its information to `each`, returns the loan; the number taken (0 when nothing was).
template <class F> DDS_Long take_samples(DDS_DataReader *reader, DDS_Long max, F each)
{
    void **samples = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    if (reader == nullptr ||
        DDS_DataReader_read_or_take_untypedI(reader, DDS_BOOLEAN_TRUE, &samples, &infos, max, DDS_ANY_SAMPLE_STATE,
                                             DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, VESK_ALL_INSTANCES, nullptr,
                                             nullptr) != DDS_RETCODE_OK) {
        return 0;
    }
    const DDS_Long n = DDS_SampleInfoSeq_get_length(&infos);
    for (DDS_Long i = 0; i < n; ++i) each(samples[i], *DDS_SampleInfoSeq_get_reference(&infos, i));
    DDS_DataReader_return_loan_untypedI(reader, samples, &infos);
    return n;
}

// The text form of a GUID, "XXXXXXXX.XXXXXXXX.XXXXXXXX.XXXXXXXX".
std::string guid_text(const DDS_Octet *guid16);

// Bounds of the command records a forwarder builds and an application accepts.
constexpr size_t kCommandBodyMax = 4u * 1024u * 1024u;
constexpr size_t kMetricPatternMax = 255;
constexpr size_t kMetricPatternsMax = 1024;

// True for the nine log levels (SILENT .. DEBUG) and for the four facilities.
bool valid_verbosity(DDS_UnsignedLong v);
bool valid_facility(DDS_Octet f);

// A resource the forwarder knows of a registered application (the application itself is the
// root of its tree).
struct AppEntry;
struct Node {
    DDS_UnsignedLong class_id = 0;
    DDS_Monitoring_GUID_t guid{};
    std::string name;
    Node *parent = nullptr;
    std::vector<Node *> children;
    size_t index = 0;  // position among the parent's children
    AppEntry *app = nullptr;
};

// A registered application: the record handed to the collector, first, then its resource tree.
struct AppEntry {
    QEL_MonitoringForwarderApplicationResource pub;
    size_t index = 0;  // position in the registry, for sibling walks
    Node root;
    std::map<std::string, std::unique_ptr<Node>> nodes;  // by GUID octets, the root excepted
};

// What a command selects in one application: the application and its matched resources.
struct CommandTarget {
    DDS_Monitoring_GUID_t app{};
    std::vector<std::pair<DDS_Monitoring_GUID_t, DDS_UnsignedLong>> resources;  // GUID, class id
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
    // The resources (or, with `applications_only`, the applications) that the selectors match,
    // grouped by application. Reads under the registry's mutex only, never waits for its lock
    // (the records do not change while it is held). False for a malformed selector (`why` set).
    bool select(const std::vector<std::string> &selectors, bool applications_only, std::vector<CommandTarget> &out,
                std::string &why);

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
    // The resource GUID of every instance that brought an application event, by instance handle
    // (registry thread only). An instance that is disposed or has lost its writers may be gone
    // from the reader once its last sample is taken, so its key can no longer be asked for then.
    std::map<std::array<unsigned char, 16>, DDS_Monitoring_GUID_t> app_instances_;
};

}  // namespace qelmonitoring

struct QEL_MonitoringForwarder {
    DDS_DomainParticipant *participant = nullptr;
    qelmonitoring::StreamTopics topics;
    DDS_Subscriber *subscriber = nullptr;
    DDS_DataReader *readers[3] = {nullptr, nullptr, nullptr};
    // The registry's own event reader (the first reader belongs to the collector) and the registry.
    DDS_DataReader *registry_reader = nullptr;
    qelmonitoring::ApplicationRegistry *registry = nullptr;
    DDS_Long command_ack_timeout_sec = 10;
    DDS_DataReader *output_request_reader = nullptr;
    DDS_DataWriter *output_request_writer = nullptr;
    // Commands: the participant's service-request writer, a reader of our own for the
    // acknowledgments, one command at a time.
    DDS_DataWriter *request_writer = nullptr;
    DDS_DataReader *ack_reader = nullptr;
    std::mutex command_mutex;
    DDS_UnsignedLongLong next_command_id = 0;
    // Relay of requests read from the output participant to this participant's writer.
    std::thread relay_thread;
    std::mutex relay_mutex;
    std::condition_variable relay_cv;
    bool relay_stop = false;
};

#endif
