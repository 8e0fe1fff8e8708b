// A listener of the monitoring topics on one domain, as a peer of a collector's DDS exporter sees
// them: a participant with the monitoring library's forwarder on it, whose readers take the event,
// periodic and logging samples.
#ifndef COLLECTORTEST_MONITORING_LISTENER_HPP
#define COLLECTORTEST_MONITORING_LISTENER_HPP

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Monitoring.h"
#include "MonitoringPlugin.h"
#include "testsupport/dds_reader.hpp"
#include "vesk/dds/domain.h"
#include "vesk/monitoring/monitoring.h"

namespace collectortest {

class MonitoringListener {
public:
    explicit MonitoringListener(int domain_id)
    {
        participant_ = DDS_DomainParticipantFactory_create_participant(DDS_DomainParticipantFactory_get_instance(),
                                                                       domain_id, nullptr, nullptr, 0);
        if (participant_ != nullptr) {
            QEL_MonitoringForwarderProperty property = QEL_MonitoringForwarderProperty_INITIALIZER;
            property.domain_id = domain_id;
            property.logging_enabled = DDS_BOOLEAN_TRUE;
            forwarder_ = QEL_MonitoringForwarder_new_w_participant(participant_, &property);
        }
    }
    ~MonitoringListener()
    {
        if (forwarder_ != nullptr) QEL_MonitoringForwarder_delete(forwarder_);
        if (participant_ != nullptr) {
            DDS_DomainParticipant_delete_contained_entities(participant_);
            DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant_);
        }
    }
    MonitoringListener(const MonitoringListener &) = delete;
    MonitoringListener &operator=(const MonitoringListener &) = delete;

    bool ok() const { return forwarder_ != nullptr; }

    // Waits until the event and periodic readers (and the logging reader with `logging`) have each
    // matched a writer on their own side. The readers are volatile: what a writer sends before
    // that is lost to them, so a test lets samples flow towards them only once this holds.
    bool readers_matched(bool logging = true, int ms = 60000)
    {
        return testsupport::reader_matched(QEL_MonitoringForwarder_get_event_reader(forwarder_), 1, ms) &&
               testsupport::reader_matched(QEL_MonitoringForwarder_get_periodic_reader(forwarder_), 1, ms) &&
               (!logging || testsupport::reader_matched(QEL_MonitoringForwarder_get_logging_reader(forwarder_), 1, ms));
    }

    // Makes every monitored program on the domain send its whole state again: its agent does so
    // when a new reader matches its event writer, so this replaces the listener's extra event
    // reader by a fresh one. A volatile reader that learnt of a program's event writer only after
    // that writer had matched it lost the first copy; this is how a test asks again.
    bool ask_for_state()
    {
        DDS_Subscriber *subscriber = DDS_DomainParticipant_get_implicit_subscriber(participant_);
        DDS_Topic *topic = DDS_DomainParticipant_find_topicI(participant_, QEL_MONITORING_EVENT_TOPIC_NAME);
        if (subscriber == nullptr || topic == nullptr) return false;
        if (extra_reader_ != nullptr) DDS_Subscriber_delete_datareader(subscriber, extra_reader_);
        DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
        extra_reader_ = QEL_Monitoring_get_default_reader_qos(participant_, &qos)
                                ? DDS_Subscriber_create_datareader(subscriber, DDS_Topic_as_topicdescription(topic),
                                                                   &qos, nullptr, 0)
                                : nullptr;
        DDS_DataReaderQos_finalize(&qos);
        return extra_reader_ != nullptr;
    }

    // Takes what arrived: the GUIDs (their 16 octets) of the valid event samples' resources and
    // of the applications among them, and counts of periodic and logging samples.
    // With `keep_serialized`, every valid sample is also kept serialised with its instance's GUID,
    // in arrival order per stream.
    void poll()
    {
        take(QEL_MonitoringForwarder_get_event_reader(forwarder_), [this](const void *s) {
            const auto *e = static_cast<const DDS_Monitoring_Event *>(s);
            const std::string guid(reinterpret_cast<const char *>(e->resource_guid.value), 16);
            event_guids.insert(guid);
            if (e->value._d == QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID) application_guids.insert(guid);
            if (keep_serialized) event_cdr.emplace_back(guid, serialized(e));
        });
        take(QEL_MonitoringForwarder_get_periodic_reader(forwarder_), [this](const void *s) {
            ++periodic;
            const auto *p = static_cast<const DDS_Monitoring_Periodic *>(s);
            if (keep_serialized) periodic_cdr.emplace_back(guid_of(p->guid), serialized(p));
        });
        take(QEL_MonitoringForwarder_get_logging_reader(forwarder_), [this](const void *s) {
            ++logging;
            const auto *l = static_cast<const DDS_Monitoring_Logging *>(s);
            if (keep_serialized) logging_cdr.emplace_back(guid_of(l->guid), serialized(l));
        });
    }

    static std::string guid_of(const DDS_Monitoring_GUID_t &g)
    {
        return std::string(reinterpret_cast<const char *>(g.value), 16);
    }
    // A sample of one of the three classes in its CDR form ("" when it cannot be serialised).
    static std::string serialized(const DDS_Monitoring_Event *s)
    {
        return cdr(s, DDS_Monitoring_EventPlugin_serialize_to_cdr_buffer);
    }
    static std::string serialized(const DDS_Monitoring_Periodic *s)
    {
        return cdr(s, DDS_Monitoring_PeriodicPlugin_serialize_to_cdr_buffer);
    }
    static std::string serialized(const DDS_Monitoring_Logging *s)
    {
        return cdr(s, DDS_Monitoring_LoggingPlugin_serialize_to_cdr_buffer);
    }

    std::set<std::string> event_guids;
    std::set<std::string> application_guids;
    int periodic = 0;
    int logging = 0;
    bool keep_serialized = false;
    using Keyed = std::pair<std::string, std::string>;  // (instance GUID, CDR)
    std::vector<Keyed> event_cdr;
    std::vector<Keyed> periodic_cdr;
    std::vector<Keyed> logging_cdr;

private:
    template <typename T>
    static std::string cdr(const T *sample, DDS_Boolean (*serialize)(char *, DDS_UnsignedLong *, const T *))
    {
        DDS_UnsignedLong length = 0;
        if (!serialize(nullptr, &length, sample)) return "";
        std::string bytes(length, '\0');
        return serialize(bytes.data(), &length, sample) ? bytes.substr(0, length) : "";
    }

    template <typename F>
    void take(DDS_DataReader *reader, F each)
    {
        if (reader == nullptr) return;
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_take_untypedI(reader, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                         DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
            return;
        }
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); ++i) {
            if (DDS_SampleInfoSeq_get_reference(&infos, i)->valid_data && samples[i] != nullptr) each(samples[i]);
        }
        DDS_DataReader_return_loan_untypedI(reader, samples, &infos);
    }

    DDS_DomainParticipant *participant_ = nullptr;
    QEL_MonitoringForwarder *forwarder_ = nullptr;
    DDS_DataReader *extra_reader_ = nullptr;  // see ask_for_state()
};

}  // namespace collectortest

#endif
