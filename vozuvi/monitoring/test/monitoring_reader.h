// A reader of the three routing monitoring topics on one domain, for the monitoring tests: it
// keeps every sample with its instance state.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "RoutingServiceMonitoringSupport.h"
#include "vesk/dds/domain.h"
#include "vesk/types/cdr.h"

namespace monitoring_test {

// Polls about every 20 ms on the steady clock, so wall-clock changes don't affect the timeout. The
// last call after the deadline catches a condition met during the final sleep and means done runs
// at least once, even with ms at 0.
inline bool waitFor(const std::function<bool()> &done, int ms = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Owns deep copies through raw pointers that the destructor releases, so copying a filled object
// would destroy the same samples twice. data and infos grow together: the same index in both
// describes one sample.
template <typename T>
struct Samples {
    // These members are filled by position from the braces in MonitoringReader, so their order
    // must match there.
    DDS_Boolean (*copy)(T *, const T *);
    T *(*create)(const DDS_TypeAllocationParams_t *);
    void (*destroy)(T *);
    std::vector<T *> data;                 // null for samples without data (disposals)
    std::vector<DDS_SampleInfo> infos;

    // Moves whatever the reader holds into the vectors, adding to earlier calls. Any result other
    // than OK, including no data, leaves them unchanged.
    void take(DDS_DataReader *r)
    {
        void **loaned = nullptr;
        DDS_SampleInfoSeq seq = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_take_untypedI(r, &loaned, &seq, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                         DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
            return;
        }
        const DDS_TypeAllocationParams_t none = {DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE};
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&seq); i++) {
            const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&seq, i);
            // Stays null when a sample carries only a state change, yet is still stored so that
            // tests can find the disposal through its info.
            T *s = nullptr;
            if (info->valid_data && loaned[i] != nullptr) {
                s = create(&none);
                copy(s, static_cast<T *>(loaned[i]));
            }
            data.push_back(s);
            infos.push_back(*info);
        }
        // The loaned buffers belong to the reader and must not be used after this, which is why
        // each sample is copied first.
        DDS_DataReader_return_loan_untypedI(r, loaned, &seq);
    }
    ~Samples()
    {
        for (T *s : data) {
            if (s != nullptr) {
                destroy(s);
            }
        }
    }
};

class MonitoringReader {
public:
    // Can fail partway: the readers then stay null and ok() returns false, so check it before
    // calling poll.
    explicit MonitoringReader(int domain)
    {
        factory_ = DDS_DomainParticipantFactory_get_instance();
        DDS_DomainParticipantQos pq = DDS_DomainParticipantQos_INITIALIZER;
        DDS_DomainParticipantFactory_get_default_participant_qos(factory_, &pq);
        participant_ = DDS_DomainParticipantFactory_create_participant(factory_, domain, &pq, nullptr, 0);
        DDS_DomainParticipantQos_finalize(&pq);
        if (participant_ == nullptr) {
            // Records a test failure without stopping, since a fatal googletest assertion cannot
            // be used in a constructor.
            ADD_FAILURE() << "monitoring reader participant";
            return;
        }
        // Types must be registered before the topics, because each topic is created with its
        // registered type name.
        QEL_RoutingService_Monitoring_ConfigTypeSupport_register_type(participant_, QEL_Service_Monitoring_CONFIG_REGISTERED_TYPE_NAME);
        QEL_RoutingService_Monitoring_EventTypeSupport_register_type(participant_, QEL_Service_Monitoring_EVENT_REGISTERED_TYPE_NAME);
        QEL_RoutingService_Monitoring_PeriodicTypeSupport_register_type(participant_,
                                                                       QEL_Service_Monitoring_PERIODIC_REGISTERED_TYPE_NAME);
        config_ = reader(QEL_Service_Monitoring_CONFIG_TOPIC_NAME, QEL_Service_Monitoring_CONFIG_REGISTERED_TYPE_NAME);
        event_ = reader(QEL_Service_Monitoring_EVENT_TOPIC_NAME, QEL_Service_Monitoring_EVENT_REGISTERED_TYPE_NAME);
        periodic_ = reader(QEL_Service_Monitoring_PERIODIC_TOPIC_NAME, QEL_Service_Monitoring_PERIODIC_REGISTERED_TYPE_NAME);
    }
    // A participant that still contains topics or readers cannot be deleted, so those go first.
    // The collected samples are destroyed after this body; being copies, they don't depend on the
    // readers.
    ~MonitoringReader()
    {
        if (participant_ != nullptr) {
            DDS_DomainParticipant_delete_contained_entities(participant_);
            DDS_DomainParticipantFactory_delete_participant(factory_, participant_);
        }
    }

    // The lock only keeps concurrent polls apart. Code that reads configs, events or periodics
    // directly doesn't take it, so it must not run while another thread polls.
    void poll()
    {
        std::lock_guard<std::mutex> g(mutex_);
        configs.take(config_);
        events.take(event_);
        periodics.take(periodic_);
    }
    bool ok() const { return config_ != nullptr && event_ != nullptr && periodic_ != nullptr; }

    Samples<QEL_RoutingService_Monitoring_Config> configs{QEL_RoutingService_Monitoring_Config_copy,
                                                          QEL_RoutingService_Monitoring_ConfigPluginSupport_create_data_w_params,
                                                          QEL_RoutingService_Monitoring_ConfigPluginSupport_destroy_data, {}, {}};
    Samples<QEL_RoutingService_Monitoring_Event> events{QEL_RoutingService_Monitoring_Event_copy,
                                                        QEL_RoutingService_Monitoring_EventPluginSupport_create_data_w_params,
                                                        QEL_RoutingService_Monitoring_EventPluginSupport_destroy_data, {}, {}};
    Samples<QEL_RoutingService_Monitoring_Periodic> periodics{
        QEL_RoutingService_Monitoring_Periodic_copy, QEL_RoutingService_Monitoring_PeriodicPluginSupport_create_data_w_params,
        QEL_RoutingService_Monitoring_PeriodicPluginSupport_destroy_data, {}, {}};

private:
    // Returns null when the topic or the reader cannot be created. participant_ must already be
    // set and the type registered under typeName.
    DDS_DataReader *reader(const char *topicName, const char *typeName)
    {
        DDS_TopicQos tq = DDS_TopicQos_INITIALIZER;
        DDS_DomainParticipant_get_default_topic_qos(participant_, &tq);
        DDS_Topic *t = DDS_DomainParticipant_create_topic(participant_, topicName, typeName, &tq, nullptr, 0);
        DDS_TopicQos_finalize(&tq);
        if (t == nullptr) {
            return nullptr;
        }
        DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
        DDS_DomainParticipant_get_default_datareader_qos(participant_, &q);
        // Reliable and transient-local together let a reader that joins late still receive samples
        // a matching writer has kept. They also demand as much from the writer, which doesn't
        // match if it offers less.
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        q.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
        // Keeps successive samples of one instance from replacing each other between two polls.
        q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        // XCDR2 is the only representation requested, so a writer has to offer it to match.
        const DDS_DataRepresentationId_t xcdr2 = DDS_XCDR2_DATA_REPRESENTATION;
        DDS_DataRepresentationQosPolicy_set(&q.representation, &xcdr2, 1);
        DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(participant_),
                                                             DDS_Topic_as_topicdescription(t), &q, nullptr, 0);
        DDS_DataReaderQos_finalize(&q);
        return r;
    }

    std::mutex mutex_;
    DDS_DomainParticipantFactory *factory_ = nullptr;
    DDS_DomainParticipant *participant_ = nullptr;
    // Deleted together with the participant's other entities, so these pointers are not released
    // one by one.
    DDS_DataReader *config_ = nullptr;
    DDS_DataReader *event_ = nullptr;
    DDS_DataReader *periodic_ = nullptr;
};

}  // namespace monitoring_test
