// What the reader programs of the class mapping's DDS tests share: a reliable keep-all reader of
// a registered type on a topic, and a loop that takes its samples until enough arrived.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "vesk/dds/domain.h"

namespace reader_peer {

// A reliable, keep-all reader of the registered type on the topic; null when it cannot be made.
inline DDS_DataReader *reliable_reader(DDS_DomainParticipant *p, const char *topic_name, const char *type_name)
{
    DDS_TopicQos tq = DDS_TopicQos_INITIALIZER;
    DDS_DomainParticipant_get_default_topic_qos(p, &tq);
    DDS_Topic *topic = DDS_DomainParticipant_create_topic(p, topic_name, type_name, &tq, nullptr, 0);
    DDS_TopicQos_finalize(&tq);
    if (topic == nullptr) return nullptr;
    DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
    DDS_DomainParticipant_get_default_datareader_qos(p, &q);
    q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    DDS_DataReader *reader = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(p),
                                                              DDS_Topic_as_topicdescription(topic), &q, nullptr, 0);
    DDS_DataReaderQos_finalize(&q);
    return reader;
}

// Takes samples until `wanted` valid ones arrived or the deadline passed, handing each to
// `each`; prints "SAMPLES <n> INSTANCES <m>" (m distinct instance handles) and returns n.
inline int take_samples(DDS_DataReader *reader, int wanted, std::chrono::steady_clock::time_point deadline,
                        const std::function<void(const void *)> &each = {})
{
    int samples = 0;
    std::vector<DDS_InstanceHandle_t> instances;
    while (samples < wanted && std::chrono::steady_clock::now() < deadline) {
        void **data = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_take_untypedI(reader, &data, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                         DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
            const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&infos, i);
            if (!info->valid_data) continue;
            samples++;
            if (each) each(data[i]);
            bool known = false;
            for (const DDS_InstanceHandle_t &h : instances) known = known || DDS_InstanceHandle_equals(&h, &info->instance_handle);
            if (!known) instances.push_back(info->instance_handle);
        }
        DDS_DataReader_return_loan_untypedI(reader, data, &infos);
    }
    std::printf("SAMPLES %d INSTANCES %zu\n", samples, instances.size());
    std::fflush(stdout);
    return samples;
}

} // namespace reader_peer
