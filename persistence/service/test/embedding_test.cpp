// The embedding interface (handle, property record, versions, globals, QoS getters and setters
// before and after start) and the participant QoS values the service sets itself.
#include <gtest/gtest.h>

#include <string>

#include "persistence/service/embedding.h"
#include "persistence/cfgManager/cfg_file_topic_set.h"
#include "persistence/service/globals.h"
#include "persistence/service/service_topic_set.h"
#include "persistence_test_support.h"
#include "service_internal.h"
#include "testsupport/testsupport.h"
#include "vesk/core/heap.h"

namespace {

using persistence_test::ServiceVerbosity;

const char *propertyValue(const DDS_DomainParticipantQos &qos, const char *name)
{
    const DDS_Property_t *p = DDS_PropertyQosPolicyHelper_lookup_property(&qos.property, name);
    return p != nullptr ? p->value : nullptr;
}

// A participant QoS initialised and finalised with the test.
struct ParticipantQos {
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    ParticipantQos() { DDS_DomainParticipantQos_initialize(&qos); }
    ~ParticipantQos() { DDS_DomainParticipantQos_finalize(&qos); }
};

class Embedding : public ::testing::Test {
protected:
    ~Embedding() override
    {
        for (QEL_PersistenceService *h : handles_) {
            if (h->service->state != PERSISTENCE_SERVICE_STATE_STOPPED) QEL_PersistenceService_stop(h);
            EXPECT_TRUE(QEL_PersistenceService_delete(h));
        }
    }
    // A handle over one persistence_service "emb" whose participant "p" (on a test domain)
    // holds the groups "g1" and "g2". The factory stays with the test process.
    QEL_PersistenceService *create(const std::string &participantBody = "")
    {
        return createNamed("p", participantBody);
    }
    // The same with another participant name.
    QEL_PersistenceService *createNamed(const std::string &participant, const std::string &participantBody)
    {
        doc_ = "<dds><persistence_service name=\"emb\"><participant name=\"" + participant + "\"><domain_id>" +
               std::to_string(domain_) + "</domain_id>" + participantBody +
               "<persistence_group name=\"g1\" filter=\"*\"/><persistence_group name=\"g2\" filter=\"x\"/>"
               "</participant></persistence_service></dds>";
        strings_[0] = doc_.c_str();
        QEL_PersistenceServiceProperty p = QEL_PersistenceServiceProperty_INITIALIZER;
        p.cfg_name = "emb";
        p.cfg_strings = strings_;
        p.cfg_strings_count = 1;
        p.dds_verbosity = QEL_PERSISTENCE_SERVICE_LOG_VERBOSITY_IGNORE;
        p.service_verbosity = QEL_PERSISTENCE_SERVICE_LOG_VERBOSITY_INFO;
        p.manage_participant_factory = DDS_BOOLEAN_FALSE;
        QEL_PersistenceService *h = QEL_PersistenceService_new(&p);
        if (h != nullptr) handles_.push_back(h);
        return h;
    }

    int domain_ = testsupport::next_domain_id();
    std::string doc_;
    const char *strings_[1] = {nullptr};
    std::vector<QEL_PersistenceService *> handles_;
    ServiceVerbosity verbosity_{31};
    LogCapture log_;
};

TEST_F(Embedding, InitializerVersionsAndVerbosityConstants)
{
    const QEL_PersistenceServiceProperty &p = QEL_PersistenceServiceProperty_INITIALIZER;
    EXPECT_EQ(p.cfg_file, nullptr);
    EXPECT_EQ(p.cfg_strings, nullptr);
    EXPECT_EQ(p.cfg_strings_count, 0u);
    EXPECT_EQ(p.cfg_name, nullptr);
    EXPECT_EQ(p.application_name, nullptr);
    EXPECT_FALSE(p.identify_execution);
    EXPECT_EQ(p.domain_id, -1);
    EXPECT_FALSE(p.enable_remote_administration);
    EXPECT_EQ(p.remote_administration_domain_id, 0);
    EXPECT_EQ(p.thread_stack_size, -1);
    EXPECT_EQ(p.info_dir, nullptr);
    EXPECT_EQ(p.restore, -1);
    EXPECT_EQ(p.service_verbosity, 3);
    EXPECT_EQ(p.dds_verbosity, 3);
    EXPECT_FALSE(p.enable_database_locking);
    EXPECT_TRUE(p.manage_participant_factory);

    EXPECT_EQ(QEL_PERSISTENCE_SERVICE_LOG_VERBOSITY_SILENT, 0);
    EXPECT_EQ(QEL_PERSISTENCE_SERVICE_LOG_VERBOSITY_EXCEPTIONS, 3);
    EXPECT_EQ(QEL_PERSISTENCE_SERVICE_LOG_VERBOSITY_WARNINGS, 7);
    EXPECT_EQ(QEL_PERSISTENCE_SERVICE_LOG_VERBOSITY_INFO, 31);
    EXPECT_EQ(QEL_PERSISTENCE_SERVICE_LOG_VERBOSITY_IGNORE, -1);

    EXPECT_STREQ(QEL_PersistenceService_get_build_version_string(),
                 "PERSISTENCESERVICE_BUILD_7.7.0.0_20260407T000000Z_QEL_REL");
    const QEL_PersistenceServiceLibraryVersion *v = QEL_PersistenceService_get_library_version();
    EXPECT_EQ(v->major, 7);
    EXPECT_EQ(v->minor, 7);
    EXPECT_EQ(v->release, 0);
    EXPECT_EQ(v->revision, 0);

    EXPECT_TRUE(QEL_PersistenceService_initialize_globals());
    QELOsapiSemaphore *first = PERSISTENCE_getGlobalMutex();
    EXPECT_TRUE(QEL_PersistenceService_initialize_globals());
    EXPECT_EQ(PERSISTENCE_getGlobalMutex(), first);
}

TEST_F(Embedding, TheInitializerWithANameGivesTheDefaultService)
{
    QEL_PersistenceServiceProperty p = QEL_PersistenceServiceProperty_INITIALIZER;
    std::string doc = "<dds><persistence_service name=\"emb\"/></dds>";
    const char *strings[] = {doc.c_str()};
    p.cfg_name = "emb";
    p.cfg_strings = strings;
    p.cfg_strings_count = 1;
    p.dds_verbosity = QEL_PERSISTENCE_SERVICE_LOG_VERBOSITY_IGNORE; // keep the process's middleware verbosity
    QEL_PersistenceService *h = QEL_PersistenceService_new(&p);
    ASSERT_NE(h, nullptr);
    PERSISTENCEService *s = h->service;
    EXPECT_EQ(s->administrationCfg, nullptr);
    EXPECT_EQ(s->databaseLocking, 0);
    EXPECT_EQ(s->manageParticipantFactory, 1);
    EXPECT_EQ(VESK_Config_Logger_get_verbosity_by_service(VESK_Config_Logger_get_instance(),
                                                           QEL_LOG_SERVICE_KIND_PERSISTENCE),
              3u);
    EXPECT_FALSE(QEL_PersistenceService_is_started(h));
    s->manageParticipantFactory = 0; // the factory belongs to the test process
    handles_.push_back(h);
}

TEST_F(Embedding, BadArgumentsAreRefusedAndLogged)
{
    EXPECT_EQ(QEL_PersistenceService_new(nullptr), nullptr);
    EXPECT_TRUE(log_.contains("bad parameter property"));
    QEL_PersistenceServiceProperty p = QEL_PersistenceServiceProperty_INITIALIZER;
    EXPECT_EQ(QEL_PersistenceService_new(&p), nullptr);
    EXPECT_TRUE(log_.contains("cfg_name property is required"));
    EXPECT_TRUE(log_.contains("create Persistence Service"));
    log_.clear();
    EXPECT_FALSE(QEL_PersistenceService_start(nullptr));
    EXPECT_FALSE(QEL_PersistenceService_stop(nullptr));
    EXPECT_FALSE(QEL_PersistenceService_delete(nullptr));
    EXPECT_TRUE(log_.contains("bad parameter self"));
}

TEST_F(Embedding, QosSetBeforeStartIsReturnedByTheGetters)
{
    QEL_PersistenceService *h = create();
    ASSERT_NE(h, nullptr);
    ParticipantQos set;
    ASSERT_TRUE(QEL_PersistenceService_get_participant_qos(h, &set.qos, "p"));
    ASSERT_EQ(DDS_PropertyQosPolicyHelper_assert_property(&set.qos.property, "my.setting", "42", DDS_BOOLEAN_FALSE),
              DDS_RETCODE_OK);
    set.qos.resource_limits.writer_property_string_max_length = 777;
    ASSERT_TRUE(QEL_PersistenceService_set_participant_qos(h, "p", &set.qos));
    ParticipantQos got;
    ASSERT_TRUE(QEL_PersistenceService_get_participant_qos(h, &got.qos, "p"));
    EXPECT_TRUE(DDS_DomainParticipantQos_equals(&got.qos, &set.qos));

    DDS_PublisherQos pub = DDS_PublisherQos_INITIALIZER;
    DDS_PublisherQos_initialize(&pub);
    ASSERT_TRUE(QEL_PersistenceService_get_publisher_qos(h, &pub, "p", "g2"));
    const char *names[] = {"A", "B"};
    ASSERT_EQ(DDS_PartitionQosPolicy_set_names(&pub.partition, names, 2), DDS_RETCODE_OK);
    ASSERT_TRUE(QEL_PersistenceService_set_publisher_qos(h, "p", "g2", &pub));
    DDS_PublisherQos pubGot = DDS_PublisherQos_INITIALIZER;
    DDS_PublisherQos_initialize(&pubGot);
    ASSERT_TRUE(QEL_PersistenceService_get_publisher_qos(h, &pubGot, "p", "g2"));
    EXPECT_TRUE(DDS_PublisherQos_equals(&pubGot, &pub));
    // The other group keeps its own.
    ASSERT_TRUE(QEL_PersistenceService_get_publisher_qos(h, &pubGot, "p", "g1"));
    EXPECT_FALSE(DDS_PublisherQos_equals(&pubGot, &pub));
    DDS_PublisherQos_finalize(&pubGot);
    DDS_PublisherQos_finalize(&pub);

    DDS_SubscriberQos sub = DDS_SubscriberQos_INITIALIZER;
    DDS_SubscriberQos_initialize(&sub);
    log_.clear();
    EXPECT_FALSE(QEL_PersistenceService_get_subscriber_qos(h, &sub, "p", "nope"));
    EXPECT_TRUE(log_.contains("<persistence_group> with name=nope"));
    EXPECT_FALSE(QEL_PersistenceService_set_subscriber_qos(h, "q", "g1", &sub));
    EXPECT_TRUE(log_.contains("<participant> with name=q"));
    EXPECT_FALSE(QEL_PersistenceService_get_participant_qos(h, &got.qos, "q"));
    DDS_SubscriberQos_finalize(&sub);
}

TEST_F(Embedding, QosWhileStartedIsTheLiveQos)
{
    QEL_PersistenceService *h =
        create("<persistence_group name=\"shared\" filter=\"y\"><single_publisher>true</single_publisher>"
               "<single_subscriber>true</single_subscriber></persistence_group>");
    ASSERT_NE(h, nullptr);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(QEL_PersistenceService_start(h));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(QEL_PersistenceService_is_started(h));

    ParticipantQos live;
    ASSERT_TRUE(QEL_PersistenceService_get_participant_qos(h, &live.qos, "p"));
    EXPECT_STREQ(live.qos.participant_name.name, "QEL Persistence Service: emb: p");
    EXPECT_EQ(live.qos.service.kind, DDS_PERSISTENCE_SERVICE_QOS);
    EXPECT_STREQ(propertyValue(live.qos, "dds.builtin_type.auto_register"), "0");
    EXPECT_GE(live.qos.resource_limits.writer_property_string_max_length, 2048);

    // A run-time set reaches the live participant with the service's own values kept.
    ParticipantQos change;
    ASSERT_EQ(DDS_DomainParticipantQos_copy(&change.qos, &live.qos), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_PropertyQosPolicyHelper_assert_property(&change.qos.property, "my.setting", "7", DDS_BOOLEAN_FALSE),
              DDS_RETCODE_OK);
    DDS_String_free(change.qos.participant_name.name);
    change.qos.participant_name.name = DDS_String_dup("other");
    ASSERT_TRUE(QEL_PersistenceService_set_participant_qos(h, "p", &change.qos));
    ParticipantQos after;
    ASSERT_TRUE(QEL_PersistenceService_get_participant_qos(h, &after.qos, "p"));
    EXPECT_STREQ(propertyValue(after.qos, "my.setting"), "7");
    EXPECT_STREQ(after.qos.participant_name.name, "QEL Persistence Service: emb: p");
    EXPECT_EQ(after.qos.wire_protocol.participant_id, live.qos.wire_protocol.participant_id);

    // The groups' live entities: the shared publisher carries the value the service forces (it
    // does not enable what it creates); a set reaches it with that value kept, and is cached.
    DDS_PublisherQos pub = DDS_PublisherQos_INITIALIZER;
    DDS_PublisherQos_initialize(&pub);
    ASSERT_TRUE(QEL_PersistenceService_get_publisher_qos(h, &pub, "p", "shared"));
    EXPECT_FALSE(pub.entity_factory.autoenable_created_entities);
    const char *names[] = {"live"};
    ASSERT_EQ(DDS_PartitionQosPolicy_set_names(&pub.partition, names, 1), DDS_RETCODE_OK);
    pub.entity_factory.autoenable_created_entities = DDS_BOOLEAN_TRUE;
    ASSERT_TRUE(QEL_PersistenceService_set_publisher_qos(h, "p", "shared", &pub));
    DDS_PublisherQos pubGot = DDS_PublisherQos_INITIALIZER;
    DDS_PublisherQos_initialize(&pubGot);
    ASSERT_TRUE(QEL_PersistenceService_get_publisher_qos(h, &pubGot, "p", "shared"));
    ASSERT_EQ(DDS_StringSeq_get_length(&pubGot.partition.name), 1);
    EXPECT_STREQ(*DDS_StringSeq_get_reference(&pubGot.partition.name, 0), "live");
    EXPECT_FALSE(pubGot.entity_factory.autoenable_created_entities);
    const PERSISTENCECfgFileTopicSet *shared = h->service->participantsHead->topicSets->cfg;
    EXPECT_TRUE(shared->cached_publisher_qos_valid);
    EXPECT_TRUE(DDS_PublisherQos_equals(&shared->cached_publisher_qos, &pub));
    DDS_PublisherQos_finalize(&pubGot);
    DDS_PublisherQos_finalize(&pub);

    DDS_SubscriberQos sub = DDS_SubscriberQos_INITIALIZER;
    DDS_SubscriberQos_initialize(&sub);
    ASSERT_TRUE(QEL_PersistenceService_get_subscriber_qos(h, &sub, "p", "shared"));
    EXPECT_FALSE(sub.entity_factory.autoenable_created_entities);
    ASSERT_TRUE(QEL_PersistenceService_set_subscriber_qos(h, "p", "shared", &sub));
    // A group without shared entities and without service topics takes the QoS for later.
    ASSERT_TRUE(QEL_PersistenceService_set_subscriber_qos(h, "p", "g2", &sub));
    log_.clear();
    EXPECT_FALSE(QEL_PersistenceService_set_subscriber_qos(h, "p", "nope", &sub));
    EXPECT_TRUE(log_.contains("<persistence_group> with name=nope"));
    // A group that shares no subscriber has none until its first service topic.
    EXPECT_FALSE(QEL_PersistenceService_get_subscriber_qos(h, &sub, "p", "g1"));
    EXPECT_TRUE(log_.contains("empty subscriber for <persistence_group> with name=g1"));
    DDS_SubscriberQos_finalize(&sub);

    ASSERT_TRUE(QEL_PersistenceService_stop(h));
    EXPECT_FALSE(QEL_PersistenceService_is_started(h));
}

TEST_F(Embedding, NamesLongerThanTheStoredFieldsFailTheStart)
{
    // Fully qualified names are stored in fields of 230 characters: "::emb::<participant>" and
    // "::emb::p::<group>".
    const struct {
        std::string participant;
        std::string group;
        const char *message; // null: starts
    } cases[] = {
        {std::string(224, 'P'), "g", "participant name longer than 230 characters"},
        {"p", std::string(221, 'G'), "persistence_group name longer than 230 characters"},
        {"p", std::string(220, 'G'), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.participant.size() + c.group.size());
        QEL_PersistenceService *h =
            createNamed(c.participant, "<persistence_group name=\"" + c.group + "\" filter=\"none\"/>");
        ASSERT_NE(h, nullptr);
        log_.clear();
        testing::internal::CaptureStdout();
        const bool good = QEL_PersistenceService_start(h);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(good, c.message == nullptr);
        if (c.message != nullptr) {
            EXPECT_TRUE(log_.contains(c.message));
        }
        if (good) {
            EXPECT_TRUE(QEL_PersistenceService_stop(h));
        }
    }
}

TEST_F(Embedding, DeleteWhoseStopFailsFreesTheHandleOnly)
{
    QEL_PersistenceService *h = create();
    ASSERT_NE(h, nullptr);
    handles_.clear();
    PERSISTENCEService *service = h->service;
    service->state = PERSISTENCE_SERVICE_STATE_STOPPING; // another caller is stopping it
    EXPECT_FALSE(QEL_PersistenceService_delete(h));
    EXPECT_EQ(service->state, PERSISTENCE_SERVICE_STATE_STOPPING); // the record is still there
    service->state = PERSISTENCE_SERVICE_STATE_STOPPED;
    EXPECT_TRUE(PERSISTENCEService_delete(service));
}

// The QoS values the service sets itself, on a service participant record of "p".
class SpecialQos : public Embedding {
protected:
    void SetUp() override
    {
        handle_ = create();
        ASSERT_NE(handle_, nullptr);
        record_.cfg = PERSISTENCECfgFileApplication_getCfgFileParticipantByName(
            handle_->service->cfgFileManager->application, "p");
        ASSERT_NE(record_.cfg, nullptr);
        record_.serviceCfg = handle_->service->cfgFileManager->application;
        record_.serviceName = "emb";
        record_.domainId = -1;
        record_.tcpBindPort = record_.tcpPublicPort = record_.lastParticipantId = -1;
        record_.wanHostPort = record_.wanPublicPort = -1;
    }
    QEL_PersistenceService *handle_ = nullptr;
    PERSISTENCEServiceParticipant record_{};
};

TEST_F(SpecialQos, FixedValues)
{
    ParticipantQos q;
    q.qos.wire_protocol.rtps_instance_id = 5;
    q.qos.resource_limits.writer_property_string_max_length = 1024;
    ASSERT_TRUE(PERSISTENCEServiceParticipant_setSpecialQosValues(&record_, &q.qos, nullptr));
    EXPECT_EQ(q.qos.wire_protocol.rtps_instance_id, 0u);
    EXPECT_TRUE(log_.contains("the rtps_instance_id of the DomainParticipants is assigned automatically by the "
                              "Persistence Service. The provided value will be ignored."));
    EXPECT_EQ(q.qos.resource_limits.writer_property_string_max_length, 2048);
    EXPECT_STREQ(q.qos.discovery_config.request_types_filter, "*");
    EXPECT_STREQ(propertyValue(q.qos, "dds.builtin_type.auto_register"), "0");
    EXPECT_STREQ(propertyValue(q.qos, "dds.participant.discovery_config.type_lookup_service."
                                      "delay_builtin_sample_until_type_resolution"),
                 "1");
    EXPECT_STREQ(q.qos.participant_name.name, "QEL Persistence Service: emb: p");
    EXPECT_NE(propertyValue(q.qos, "qel.service.version"), nullptr);
    EXPECT_EQ(q.qos.service.kind, DDS_PERSISTENCE_SERVICE_QOS);
    EXPECT_EQ(record_.domainId, domain_);

    ParticipantQos large;
    large.qos.resource_limits.writer_property_string_max_length = 4096;
    DDS_String_free(large.qos.discovery_config.request_types_filter);
    large.qos.discovery_config.request_types_filter = DDS_String_dup("Mine*");
    ASSERT_TRUE(PERSISTENCEServiceParticipant_setSpecialQosValues(&record_, &large.qos, nullptr));
    EXPECT_EQ(large.qos.resource_limits.writer_property_string_max_length, 4096);
    EXPECT_STREQ(large.qos.discovery_config.request_types_filter, "Mine*");
    EXPECT_NE(large.qos.resource_limits.contentfilter_property_max_length, 65535);

    // Data synchronisation lengthens the content-filter property.
    record_.serviceCfg->synchronize_data = DDS_BOOLEAN_TRUE;
    ASSERT_TRUE(PERSISTENCEServiceParticipant_setSpecialQosValues(&record_, &large.qos, nullptr));
    EXPECT_EQ(large.qos.resource_limits.contentfilter_property_max_length, 65535);
    record_.serviceCfg->synchronize_data = DDS_BOOLEAN_FALSE;
}

TEST_F(SpecialQos, DomainZeroWhenNeitherElementNorOverrideGivesOne)
{
    record_.cfg->domain_id = -1;
    ParticipantQos q;
    ASSERT_TRUE(PERSISTENCEServiceParticipant_setSpecialQosValues(&record_, &q.qos, nullptr));
    EXPECT_EQ(record_.domainId, 0);
    record_.domainId = 9; // an override stays
    ASSERT_TRUE(PERSISTENCEServiceParticipant_setSpecialQosValues(&record_, &q.qos, nullptr));
    EXPECT_EQ(record_.domainId, 9);
}

TEST_F(SpecialQos, ParticipantIdAndTcpPortsCountUpPerParticipant)
{
    const struct {
        const char *bind;
        const char *address;
        DDS_Long participantId;
    } expected[] = {{"7400", "10.1.2.3:8400", 3}, {"7401", "10.1.2.3:8401", 4}, {"7402", "10.1.2.3:8402", 5}};
    for (const auto &e : expected) {
        ParticipantQos q;
        q.qos.wire_protocol.participant_id = 3;
        DDS_PropertyQosPolicyHelper_assert_property(&q.qos.property, "dds.transport.tcp.server_bind_port", "7400",
                                                    DDS_BOOLEAN_FALSE);
        DDS_PropertyQosPolicyHelper_assert_property(&q.qos.property, "dds.transport.tcp.public_address",
                                                    "10.1.2.3:8400", DDS_BOOLEAN_TRUE);
        ASSERT_TRUE(PERSISTENCEServiceParticipant_setSpecialQosValues(&record_, &q.qos, nullptr));
        EXPECT_STREQ(propertyValue(q.qos, "dds.transport.tcp.server_bind_port"), e.bind);
        EXPECT_STREQ(propertyValue(q.qos, "dds.transport.tcp.public_address"), e.address);
        EXPECT_TRUE(DDS_PropertyQosPolicyHelper_lookup_property(&q.qos.property, "dds.transport.tcp.public_address")
                        ->propagate);
        EXPECT_EQ(q.qos.wire_protocol.participant_id, e.participantId);
    }
}

TEST_F(SpecialQos, WanCommPortsCountUpOnlyTheConfiguredMembers)
{
    const char *kWan = "dds.transport.UDPv4_WAN.builtin.comm_ports";
    // Each row: the configured value, then what the first, second and third DDS participant of
    // the service participant get (null: creation fails).
    const struct {
        const char *configured;
        const char *first;
        const char *second;
        const char *third;
    } cases[] = {
        {R"({"default":{"host":7400,"public":8400}})", R"({"default":{"host":7400,"public":8400}})",
         R"({"default":{"host":7401,"public":8401}})", R"({"default":{"host":7402,"public":8402}})"},
        // "host" alone: no "public" appears.
        {R"({"default":{"host":7400}})", R"({"default":{"host":7400}})", R"({"default":{"host":7401}})",
         R"({"default":{"host":7402}})"},
        {R"({"default":{"public":9000},"other":1})", R"({"default":{"public":9000},"other":1})",
         R"({"default":{"public":9001},"other":1})", R"({"default":{"public":9002},"other":1})"},
        {R"({"default":{"host":7400},"mappings":[]})", nullptr, nullptr, nullptr},
        {R"({"default":{"host":"7400"}})", nullptr, nullptr, nullptr},
        {"not json", nullptr, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.configured);
        record_.wanHostPort = record_.wanPublicPort = -1;
        for (const char *expected : {c.first, c.second, c.third}) {
            ParticipantQos q;
            DDS_PropertyQosPolicyHelper_assert_property(&q.qos.property, kWan, c.configured, DDS_BOOLEAN_TRUE);
            const bool good = PERSISTENCEServiceParticipant_setSpecialQosValues(&record_, &q.qos, nullptr);
            ASSERT_EQ(good, expected != nullptr);
            if (!good) break;
            EXPECT_STREQ(propertyValue(q.qos, kWan), expected);
            EXPECT_TRUE(DDS_PropertyQosPolicyHelper_lookup_property(&q.qos.property, kWan)->propagate);
        }
    }
    EXPECT_TRUE(log_.contains("WAN comm_ports: \"mappings\" are not supported"));

    // A run-time set keeps the running participant's ports.
    record_.wanHostPort = record_.wanPublicPort = -1;
    ParticipantQos current;
    DDS_PropertyQosPolicyHelper_assert_property(&current.qos.property, kWan, R"({"default":{"host":7405}})",
                                                DDS_BOOLEAN_FALSE);
    ParticipantQos q;
    DDS_PropertyQosPolicyHelper_assert_property(&q.qos.property, kWan, R"({"default":{"host":1}})", DDS_BOOLEAN_FALSE);
    ASSERT_TRUE(PERSISTENCEServiceParticipant_setSpecialQosValues(&record_, &q.qos, &current.qos));
    EXPECT_STREQ(propertyValue(q.qos, kWan), R"({"default":{"host":7405}})");
    EXPECT_EQ(record_.wanHostPort, -1);
}

TEST_F(SpecialQos, RunTimeSetKeepsTheLiveIdentity)
{
    ParticipantQos current;
    current.qos.wire_protocol.participant_id = 12;
    current.qos.wire_protocol.rtps_host_id = 0x1111;
    current.qos.wire_protocol.rtps_app_id = 0x2222;
    DDS_PropertyQosPolicyHelper_assert_property(&current.qos.property, "dds.transport.tcp.server_bind_port", "7500",
                                                DDS_BOOLEAN_FALSE);
    DDS_PropertyQosPolicyHelper_assert_property(&current.qos.property, "dds.transport.tcp.public_address",
                                                "h:8500", DDS_BOOLEAN_FALSE);
    ParticipantQos q;
    q.qos.wire_protocol.participant_id = 1;
    DDS_PropertyQosPolicyHelper_assert_property(&q.qos.property, "dds.transport.tcp.server_bind_port", "9000",
                                                DDS_BOOLEAN_FALSE);
    ASSERT_TRUE(PERSISTENCEServiceParticipant_setSpecialQosValues(&record_, &q.qos, &current.qos));
    EXPECT_EQ(q.qos.wire_protocol.participant_id, 12);
    EXPECT_EQ(q.qos.wire_protocol.rtps_host_id, 0x1111u);
    EXPECT_EQ(q.qos.wire_protocol.rtps_app_id, 0x2222u);
    EXPECT_STREQ(propertyValue(q.qos, "dds.transport.tcp.server_bind_port"), "7500");
    EXPECT_STREQ(propertyValue(q.qos, "dds.transport.tcp.public_address"), "h:8500");
    EXPECT_EQ(record_.lastParticipantId, -1); // the creation counters are untouched
}

TEST_F(SpecialQos, MalformedTcpPublicAddressesFail)
{
    const struct {
        std::string address;
        const char *message;
    } cases[] = {
        {"10.1.2.3", "TCP public_address addr. string"},
        {":8400", "TCP public_address addr. string"},
        {"fe80::1:8400", "TCP public_address port string"},
        {"h:", "TCP public_address port string"},
        {"h:0", "TCP public_address port string"},
        {"h:65536", "TCP public_address port string"},
        {"h:84x", "TCP public_address port string"},
        {std::string(124, 'a') + ":8400", "TCP public_address too long"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        log_.clear();
        ParticipantQos q;
        DDS_PropertyQosPolicyHelper_assert_property(&q.qos.property, "dds.transport.tcp.public_address",
                                                    c.address.c_str(), DDS_BOOLEAN_FALSE);
        EXPECT_FALSE(PERSISTENCEServiceParticipant_setSpecialQosValues(&record_, &q.qos, nullptr));
        EXPECT_TRUE(log_.contains(c.message));
        EXPECT_TRUE(log_.contains("configure TCP ports"));
        EXPECT_STREQ(propertyValue(q.qos, "dds.transport.tcp.public_address"), c.address.c_str());
    }
    // 127 characters still fit.
    ParticipantQos q;
    const std::string longest = std::string(122, 'a') + ":8400";
    DDS_PropertyQosPolicyHelper_assert_property(&q.qos.property, "dds.transport.tcp.public_address", longest.c_str(),
                                                DDS_BOOLEAN_FALSE);
    EXPECT_TRUE(PERSISTENCEServiceParticipant_setSpecialQosValues(&record_, &q.qos, nullptr));
}

}  // namespace
