// A requester of the administration topics that no reply reaches until the test says so: the
// routing library's administration client with its reply reader on a topic nobody answers on (a
// shell given a wrong -replyTopic), and, once open_reply_reader() is called, a reader of the
// administration reply topic in its own reply partition. While it has no such reader, a service
// that has taken its request holds that reply for it; the reply it then reads shows that the
// reply was still held when the reader came.
#pragma once

#include <cstring>
#include <optional>
#include <string>

#include "ServiceAdmin.h"
#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"
#include "vesk/rr/request_reply.h"
#include "vozuvi/remoteConfig/admin_client.h"

namespace shelltest {

class LateReplyReader {
public:
    LateReplyReader(int domain, const char *participantName)
        : requester_(QEL_RoutingServiceAdminSupport_create_requester_w_params(
              domain, 10, participantName, kRequestTopic, testsupport::unique_topic_name("nobody_answers").c_str()))
    {
    }
    ~LateReplyReader()
    {
        if (requester_ != nullptr) QEL_RoutingServiceAdminSupport_delete_requester(requester_);
    }
    LateReplyReader(const LateReplyReader &) = delete;
    LateReplyReader &operator=(const LateReplyReader &) = delete;

    // The request writer has matched a service's administration.
    bool matched() const
    {
        return requester_ != nullptr && testsupport::wait_until(
                                            [&] { return QEL_RoutingServiceAdminRequester_has_matching_replier(requester_); });
    }
    bool send(QEL_Service_Admin_CommandActionKind action, const std::string &resource)
    {
        QEL_Service_Admin_CommandRequest request;
        std::memset(&request, 0, sizeof request);
        request.instance_id = 1;
        request.action = action;
        request.resource_identifier = const_cast<char *>(resource.c_str());
        request.string_body = const_cast<char *>("");
        DDS_OctetSeq_initialize(&request.octet_body);
        return QEL_RoutingServiceAdminRequester_send_request(requester_, &request, nullptr) == DDS_RETCODE_OK;
    }
    // Makes the reader of the administration reply topic in this requester's reply partition.
    bool open_reply_reader()
    {
        DDS_DataWriter *writer = QEL_RoutingServiceAdminRequester_get_request_datawriter(requester_);
        DDS_DomainParticipant *participant = DDS_Publisher_get_participant(DDS_DataWriter_get_publisher(writer));
        DDS_GUID_t guid;
        const DDS_InstanceHandle_t handle = DDS_Entity_get_instance_handle(DDS_DataWriter_as_entity(writer));
        DDS_GUID_from_instance_handle(&guid, &handle);
        char partition[64];
        QEL_Veltrox_reply_partition_name(&guid, partition);
        DDS_SubscriberQos sq = DDS_SubscriberQos_INITIALIZER;
        DDS_DomainParticipant_get_default_subscriber_qos(participant, &sq);
        const char *names[1] = {partition};
        DDS_PartitionQosPolicy_set_names(&sq.partition, names, 1);
        DDS_Subscriber *subscriber = DDS_DomainParticipant_create_subscriber(participant, &sq, nullptr, 0);
        DDS_SubscriberQos_finalize(&sq);
        DDS_Topic *topic = DDS_DomainParticipant_create_topic(participant, kReplyTopic, QEL_Service_Admin_CommandReplyTYPENAME,
                                                              nullptr, nullptr, 0);
        if (subscriber == nullptr || topic == nullptr) return false;
        DDS_DataReaderQos rq = DDS_DataReaderQos_INITIALIZER;
        DDS_DomainParticipant_get_default_datareader_qos(participant, &rq);
        rq.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        rq.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        reader_ = DDS_Subscriber_create_datareader(subscriber, DDS_Topic_as_topicdescription(topic), &rq, nullptr, 0);
        DDS_DataReaderQos_finalize(&rq);
        return reader_ != nullptr;
    }
    // The text of the first reply that reader takes, waited for; nullopt when none came.
    std::optional<std::string> reply_text(int ms = 60000)
    {
        std::optional<std::string> text;
        testsupport::wait_until(
            [&] {
                void **samples = nullptr;
                DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
                if (DDS_DataReader_take_untypedI(reader_, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                                 DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
                    return false;
                }
                for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos) && !text; ++i) {
                    if (DDS_SampleInfoSeq_get_reference(&infos, i)->valid_data) {
                        const auto *reply = static_cast<const QEL_Service_Admin_CommandReply *>(samples[i]);
                        text = reply->string_body != nullptr ? reply->string_body : "";
                    }
                }
                DDS_DataReader_return_loan_untypedI(reader_, samples, &infos);
                return text.has_value();
            },
            ms);
        return text;
    }

    static constexpr const char *kRequestTopic = "qel/service/admin/command_request";
    static constexpr const char *kReplyTopic = "qel/service/admin/command_reply";

private:
    QEL_RoutingServiceAdminRequester *requester_;
    DDS_DataReader *reader_ = nullptr;
};

}  // namespace shelltest
