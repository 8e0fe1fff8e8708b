// A reliable, keep-all data reader of the platform's C API, as tests that must see every sample
// of a topic create it. Header only: the test program links the platform's DDS library.
#pragma once

#include "vesk/dds/domain.h"

namespace testsupport {

// On the participant's implicit subscriber; null when the reader cannot be created.
inline DDS_DataReader *reliable_reader(DDS_DomainParticipant *participant, DDS_Topic *topic)
{
    DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
    DDS_DomainParticipant_get_default_datareader_qos(participant, &q);
    q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(participant),
                                                         DDS_Topic_as_topicdescription(topic), &q, nullptr, 0);
    DDS_DataReaderQos_finalize(&q);
    return r;
}

}  // namespace testsupport
