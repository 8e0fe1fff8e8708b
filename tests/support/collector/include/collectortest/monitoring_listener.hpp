// A listener of the monitoring topics on one domain, as a peer of a collector's DDS exporter sees
// them: a participant with the monitoring library's forwarder on it, whose readers take the event,
// periodic and logging samples.
#ifndef COLLECTORTEST_MONITORING_LISTENER_HPP
#define COLLECTORTEST_MONITORING_LISTENER_HPP

#include <cstring>
#include <set>
#include <string>

#include "Monitoring.h"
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

    // Takes what arrived: the GUIDs (their 16 octets) of the valid event samples' resources and
    // of the applications among them, and counts of periodic and logging samples.
    void poll()
    {
        take(QEL_MonitoringForwarder_get_event_reader(forwarder_), [this](const void *s) {
            const auto *e = static_cast<const DDS_Monitoring_Event *>(s);
            const std::string guid(reinterpret_cast<const char *>(e->resource_guid.value), 16);
            event_guids.insert(guid);
            if (e->value._d == QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID) application_guids.insert(guid);
        });
        take(QEL_MonitoringForwarder_get_periodic_reader(forwarder_), [this](const void *) { ++periodic; });
        take(QEL_MonitoringForwarder_get_logging_reader(forwarder_), [this](const void *) { ++logging; });
    }

    std::set<std::string> event_guids;
    std::set<std::string> application_guids;
    int periodic = 0;
    int logging = 0;

private:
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
};

}  // namespace collectortest

#endif
