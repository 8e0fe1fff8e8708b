// Shared pieces of the class-API tests: a child process read line by line, the dynamic-data type
// of idl/veskcpp_test.idl and a fixture with one participant that has it registered.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/dds_reader.hpp"
#include "testsupport/testsupport.h"
#include "vesk/cpp/dds.hpp"

namespace cpptest {

// A child process whose standard output is read line by line; ended on every way out of a test.
class Peer {
public:
    explicit Peer(const std::string &command) : child_((setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1), command)) {}
    // Next line, or "" at the end.
    std::string line()
    {
        std::string s = child_.line();
        while (!s.empty() && s.back() == '\r') s.pop_back();
        return s;
    }
    // Reads lines until one starts with prefix; that line, or "" at the end.
    std::string wait_for(const std::string &prefix)
    {
        for (;;) {
            const std::string l = line();
            if (l.empty() || l.rfind(prefix, 0) == 0) return l;
        }
    }
    // Reads the rest of the output (so that the child never writes into a closed pipe) and
    // waits for the child's exit: its exit status.
    int finish()
    {
        if (!child_.started()) return -1;
        for (std::string rest; child_.read_line(rest);) {
        }
        return child_.finish();
    }

private:
    testsupport::ChildProcess child_;
};

inline std::string native(const std::string &args) { return std::string(VESKCPP_NATIVE_PEER) + " " + args; }

inline bool wait_until(const std::function<bool()> &cond, int ms = 60000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

// VeskCpp::Sample { @key long id; long x; string text; } as a dynamic-data type support.
struct SampleType {
    DDS_TypeCode *tc = nullptr;
    DDS_DynamicDataTypeSupport *support = nullptr;
    SampleType()
    {
        DDS_ExceptionCode_t ex;
        tc = DDS_TypeCodeFactory_create_struct_tc(DDS_TypeCodeFactory_get_instance(), "VeskCpp::Sample",
                                                  DDS_FINAL_EXTENSIBILITY, &ex);
        DDS_TypeCode_add_member(tc, "id", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, DDS_TYPECODE_KEY_MEMBER, &ex);
        DDS_TypeCode_add_member(tc, "x", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long,
                                DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
        DDS_TypeCode_add_member(tc, "text", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_string,
                                DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
        support = DDS_DynamicDataTypeSupport_new(tc, nullptr);
    }
    ~SampleType()
    {
        DDS_DynamicDataTypeSupport_delete(support);
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr);
    }
};

inline void fill(DDS_DynamicData *d, int id, int x, const char *text)
{
    DDS_DynamicData_set_long(d, "id", 0, id);
    DDS_DynamicData_set_long(d, "x", 0, x);
    DDS_DynamicData_set_string(d, "text", 0, text);
}

inline int get_long(const DDS_DynamicData *d, const char *member)
{
    DDS_Long v = -1;
    DDS_DynamicData_get_long(d, &v, member, 0);
    return v;
}

// The factory, a domain of its own, one participant (made with the function API, as the web
// integration service does, then wrapped) with the sample type registered, and helpers that
// create topics, publishers and endpoints by name through the function API.
class ClassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        factory = DDSDomainParticipantFactory::get_instance();
        ASSERT_NE(factory, nullptr);
        domain = testsupport::next_domain_id();
        participant = make_participant(testsupport::unique_topic_name("P").c_str());
        ASSERT_NE(participant, nullptr);
    }
    void TearDown() override
    {
        for (auto *p : participants) {
            EXPECT_EQ(p->delete_contained_entities(), DDS_RETCODE_OK);
            EXPECT_EQ(factory->delete_participant(p), DDS_RETCODE_OK);
        }
    }

    DDSDomainParticipant *make_participant(const char *name)
    {
        DDS_DomainParticipantQos q = DDS_DomainParticipantQos_INITIALIZER;
        DDS_DomainParticipantFactory_get_default_participant_qos(factory->get_c_factoryI(), &q);
        DDS_EntityNameQosPolicy_set_name(&q.participant_name, name);
        DDS_DomainParticipant *c =
            DDS_DomainParticipantFactory_create_participant(factory->get_c_factoryI(), domain, &q, nullptr, 0);
        DDS_DomainParticipantQos_finalize(&q);
        if (c == nullptr) return nullptr;
        EXPECT_EQ(DDS_DynamicDataTypeSupport_register_type(type.support, c, "VeskCpp::Sample"), DDS_RETCODE_OK);
        DDSDomainParticipant *p = DDSDomainParticipant::from_c(c);
        participants.push_back(p);
        return p;
    }

    DDS_Topic *topic(const std::string &name)
    {
        DDS_DomainParticipant *c = participant->get_c_participantI();
        DDS_Topic *t = DDS_DomainParticipant_find_topicI(c, name.c_str());
        return t != nullptr ? t : DDS_DomainParticipant_create_topic(c, name.c_str(), "VeskCpp::Sample", nullptr, nullptr, 0);
    }

    DDS_Publisher *publisher(const char *name)
    {
        DDS_PublisherQos q = DDS_PublisherQos_INITIALIZER;
        DDS_DomainParticipant_get_default_publisher_qos(participant->get_c_participantI(), &q);
        DDS_EntityNameQosPolicy_set_name(&q.publisher_name, name);
        DDS_Publisher *p = DDS_DomainParticipant_create_publisher(participant->get_c_participantI(), &q, nullptr, 0);
        DDS_PublisherQos_finalize(&q);
        return p;
    }

    DDS_Subscriber *subscriber(const char *name)
    {
        DDS_SubscriberQos q = DDS_SubscriberQos_INITIALIZER;
        DDS_DomainParticipant_get_default_subscriber_qos(participant->get_c_participantI(), &q);
        DDS_EntityNameQosPolicy_set_name(&q.subscriber_name, name);
        DDS_Subscriber *s = DDS_DomainParticipant_create_subscriber(participant->get_c_participantI(), &q, nullptr, 0);
        DDS_SubscriberQos_finalize(&q);
        return s;
    }

    DDS_DataWriter *writer(DDS_Publisher *pub, const std::string &topic_name, const char *name,
                           bool autodispose = true)
    {
        DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
        DDS_Publisher_get_default_datawriter_qos(pub, &q);
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        q.writer_data_lifecycle.autodispose_unregistered_instances = autodispose ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        DDS_EntityNameQosPolicy_set_name(&q.publication_name, name);
        DDS_DataWriter *w = DDS_Publisher_create_datawriter(pub, topic(topic_name), &q, nullptr, 0);
        DDS_DataWriterQos_finalize(&q);
        return w;
    }

    DDS_DataReader *reader(DDS_Subscriber *sub, const std::string &topic_name, const char *name)
    {
        DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
        DDS_Subscriber_get_default_datareader_qos(sub, &q);
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        DDS_EntityNameQosPolicy_set_name(&q.subscription_name, name);
        DDS_DataReader *r =
            DDS_Subscriber_create_datareader(sub, DDS_Topic_as_topicdescription(topic(topic_name)), &q, nullptr, 0);
        DDS_DataReaderQos_finalize(&q);
        return r;
    }

    SampleType type;
    DDSDomainParticipantFactory *factory = nullptr;
    DDSDomainParticipant *participant = nullptr;
    std::vector<DDSDomainParticipant *> participants;
    int domain = 0;
};

} // namespace cpptest
