// A reliable, keep-all data reader of the platform's C API, as tests that must see every sample
// of a topic create it. Header only: the test program links the platform's DDS library.
#pragma once

#include "testsupport/testsupport.h"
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

// Waits until the reader has matched at least `count` writers on its own side. A writer that
// has matched the reader may still be unknown to it: a volatile reader loses what that writer
// wrote before this side matched it, so a peer is let go (GoFile) only once this holds.
inline bool reader_matched(DDS_DataReader *reader, int count = 1, int ms = 60000)
{
    return wait_until(
        [&] {
            DDS_SubscriptionMatchedStatus status{};
            return DDS_DataReader_get_subscription_matched_status(reader, &status) == DDS_RETCODE_OK &&
                   status.current_count >= count;
        },
        ms);
}

// Waits until the writer has matched at least `count` readers on its own side.
inline bool writer_matched(DDS_DataWriter *writer, int count = 1, int ms = 60000)
{
    return wait_until(
        [&] {
            DDS_PublicationMatchedStatus status{};
            return DDS_DataWriter_get_publication_matched_status(writer, &status) == DDS_RETCODE_OK &&
                   status.current_count >= count;
        },
        ms);
}

}  // namespace testsupport
