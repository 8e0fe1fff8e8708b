// Service topics of a running service fed by application writers of this process: a second type
// under one topic name, a writer discovered again, and receptions whose takes fill the reader's
// max_samples_per_read.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "persistence/service/service.h"
#include "persistence/service/service_topic.h"
#include "persistence/service/service_topic_set.h"
#include "persistence_files.h"
#include "persistence_test_support.h"
#include "service_topic_internal.h"
#include "testsupport/dds_reader.hpp"
#include "testsupport/full_disk_vfs.hpp"
#include "testsupport/testsupport.h"
#include "vesk/core/encoding.h"
#include "vesk/dds/builtin.h"
#include "vesk/dds/domain.h"
#include "vesk/dds/durable_history.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/typecode.h"

namespace {

using persistence_test::ServiceVerbosity;
using persistence_test::sqlite;

// A TRANSIENT, reliable, keep-all writer of a keyed type: key "id", then long members.
class TypedWriter {
public:
    // Without autodispose, its end unregisters its instances and disposes none.
    TypedWriter(int domain, const std::string &topic, const std::string &typeName, const std::vector<std::string> &members,
                bool autodispose = true)
        : members_(members)
    {
        DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        tc_ = DDS_TypeCodeFactory_create_struct_tc(f, typeName.c_str(), DDS_FINAL_EXTENSIBILITY, &ex);
        DDS_TypeCode_add_member(tc_, "id", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, DDS_TYPECODE_KEY_MEMBER, &ex);
        for (const auto &m : members_) {
            DDS_TypeCode_add_member(tc_, m.c_str(), DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long,
                                    DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
        }
        DDS_DynamicDataTypeProperty_t props = DDS_DYNAMIC_DATA_TYPE_PROPERTY_DEFAULT;
        support_ = DDS_DynamicDataTypeSupport_new(tc_, &props);
        participant_ = DDS_DomainParticipantFactory_create_participant(DDS_DomainParticipantFactory_get_instance(),
                                                                      domain, nullptr, nullptr, 0);
        if (participant_ == nullptr || support_ == nullptr ||
            DDS_DynamicDataTypeSupport_register_type(support_, participant_, typeName.c_str()) != DDS_RETCODE_OK) {
            return;
        }
        DDS_Topic *t = DDS_DomainParticipant_create_topic(participant_, topic.c_str(), typeName.c_str(), nullptr, nullptr, 0);
        DDS_Publisher *publisher = DDS_DomainParticipant_create_publisher(participant_, nullptr, nullptr, 0);
        if (t == nullptr || publisher == nullptr) return;
        DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
        DDS_Publisher_get_default_datawriter_qos(publisher, &q);
        q.durability.kind = DDS_TRANSIENT_DURABILITY_QOS;
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        q.writer_data_lifecycle.autodispose_unregistered_instances = autodispose ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        writer_ = DDS_Publisher_create_datawriter(publisher, t, &q, nullptr, 0);
        DDS_DataWriterQos_finalize(&q);
    }
    ~TypedWriter()
    {
        if (participant_ != nullptr) {
            DDS_DomainParticipant_delete_contained_entities(participant_);
            DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant_);
        }
        if (support_ != nullptr) DDS_DynamicDataTypeSupport_delete(support_);
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc_, nullptr);
    }
    TypedWriter(const TypedWriter &) = delete;
    TypedWriter &operator=(const TypedWriter &) = delete;

    DDS_DataWriter *writer() const { return writer_; }
    // Every member after the key holds `value`.
    bool write(int id, int value) { return apply(id, value, false); }
    bool dispose(int id) { return apply(id, 0, true); }

private:
    bool apply(int id, int value, bool dispose)
    {
        DDS_DynamicData *d = DDS_DynamicData_new(tc_, nullptr);
        DDS_DynamicData_set_long(d, "id", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, id);
        for (const auto &m : members_) DDS_DynamicData_set_long(d, m.c_str(), DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, value);
        const DDS_ReturnCode_t rc = dispose ? DDS_DataWriter_dispose_untypedI(writer_, d, &DDS_HANDLE_NIL)
                                            : DDS_DataWriter_write_untypedI(writer_, d, &DDS_HANDLE_NIL);
        DDS_DynamicData_delete(d);
        return rc == DDS_RETCODE_OK;
    }
    std::vector<std::string> members_;
    DDS_TypeCode *tc_ = nullptr;
    DDS_DynamicDataTypeSupport *support_ = nullptr;
    DDS_DomainParticipant *participant_ = nullptr;
    DDS_DataWriter *writer_ = nullptr;
};

// What the service's reader hands over for a state change of the instance whose key id is `id`:
// no data, the instance state, and the key hash of that instance.
DDS_SampleInfo stateChange(unsigned char id, DDS_InstanceStateKind state)
{
    DDS_SampleInfo info = DDS_SAMPLEINFO_DEFAULT;
    info.valid_data = DDS_BOOLEAN_FALSE;
    info.instance_state = state;
    info.instance_handle.isValid = DDS_BOOLEAN_TRUE;
    info.instance_handle.keyHash.length = 16;
    info.instance_handle.keyHash.value[3] = id;  // the key id, big-endian
    return info;
}

class ServiceTopicPath : public testsupport::TempDirTest {
protected:
    ~ServiceTopicPath() override { deleteService(); }
    // Deletes the service (the DomainParticipantFactory is the test's), so a case can start
    // another one.
    void deleteService()
    {
        if (service_ != nullptr) {
            service_->manageParticipantFactory = 0;
            PERSISTENCEService_delete(service_);
            service_ = nullptr;
        }
    }
    void stopAndDeleteService()
    {
        EXPECT_TRUE(PERSISTENCEService_stop(service_));
        deleteService();
    }
    // A started service with storage in the test directory and one group "g" for the topic.
    bool start(const std::string &groupSettings, const char *restore = "0")
    {
        const std::string file =
            tmp_.write_file("ps.xml",
                            "<dds><persistence_service name=\"ps\"><persistent_storage><filesystem><directory>" +
                                tmp_.path().string() +
                                "</directory><file_prefix>PS</file_prefix></filesystem></persistent_storage>"
                                "<participant name=\"p\"><domain_id>" + std::to_string(domain_) +
                                "</domain_id><persistence_group name=\"g\" filter=\"" + topic_ + "\">" +
                                groupSettings + "</persistence_group></participant></persistence_service></dds>")
                .string();
        std::vector<std::string> args = {"persistence_service", "-cfgFile", file, "-cfgName", "ps", "-restore", restore, "-verbosity", "5"};
        std::vector<const char *> argv;
        for (const auto &a : args) argv.push_back(a.c_str());
        service_ = PERSISTENCEService_new((int)argv.size(), argv.data(), nullptr, nullptr, DDS_BOOLEAN_FALSE);
        return service_ != nullptr && PERSISTENCEService_start(service_);
    }
    PERSISTENCEServiceParticipant *participant() const { return service_->participantsHead; }
    PERSISTENCEServiceTopicSet *group() const { return participant()->topicSets; }
    // The service topic of the topic in the service participant's index-th DomainParticipant.
    PERSISTENCEServiceTopic *serviceTopic(DDS_Long index) const
    {
        if (PERSISTENCEServiceParticipant_getParticipantCount(participant()) <= index) return nullptr;
        return PERSISTENCEServiceTopicSet_lookupTopic(group(), topic_.c_str(),
                                                      PERSISTENCEServiceParticipant_getParticipant(participant(), index));
    }
    // Waits for the service topic in the index-th DomainParticipant and for its reader and the
    // application writer to match on both sides.
    PERSISTENCEServiceTopic *served(DDS_Long index, TypedWriter &app) const
    {
        PERSISTENCEServiceTopic *t = nullptr;
        if (!testsupport::wait_until([&] { return (t = serviceTopic(index)) != nullptr; })) return nullptr;
        return testsupport::reader_matched(t->reader) && testsupport::writer_matched(app.writer()) ? t : nullptr;
    }
    // The writer history file of a service topic.
    std::string historyFile(const PERSISTENCEServiceTopic *t) const
    {
        char name[64] = {0};
        MIGRtpsGuid_toBase32(t->writerVirtualGuid.value, name, sizeof(name));
        name[28] = '\0';
        return tmp_.file(std::string("PSWH") + name + ".db").string();
    }
    // The rows of a writer history file by instance, each in order: "<key>:<kind>" (kind 0 write,
    // 1 dispose).
    static std::string rows(const std::string &file)
    {
        return sqlite(file, "SELECT group_concat(CAST(substr(hex(key_hash), 1, 8) AS INTEGER) || ':' || kind, ' ') "
                            "FROM (SELECT * FROM WH ORDER BY key_hash, seq)");
    }
    std::string groupInfo(const std::string &columns) const
    {
        return sqlite(tmp_.file("PSGroupInfo.db"), "SELECT " + columns + " FROM PERSISTENCE_GROUP_INFO ORDER BY type_name");
    }

    int domain_ = testsupport::next_domain_id();
    std::string topic_ = testsupport::unique_topic_name("Path");
    ServiceVerbosity verbosity_{31};
    LogCapture log_;
    PERSISTENCEService *service_ = nullptr;
};

// The group's reader gets every sample and its writer history keeps all of them.
const std::string kKeepAll =
    "<writer_qos><history><kind>KEEP_ALL_HISTORY_QOS</kind></history></writer_qos>"
    "<reader_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>"
    "KEEP_ALL_HISTORY_QOS</kind></history>";

TEST_F(ServiceTopicPath, ASecondTypeOnOneTopicGetsADomainParticipantOfItsOwn)
{
    // Another type under the same topic name: a second DomainParticipant with its own service
    // topic and group-information row; the first one is untouched and goes on serving its writer.
    const struct {
        const char *name;
        const char *secondType;
    } cases[] = {{"another type name", "PathOtherReading"}, {"the same type name, other members", "PathReading"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        topic_ = testsupport::unique_topic_name("Path");
        ASSERT_TRUE(start(kKeepAll + "</reader_qos>"));
        TypedWriter first(domain_, topic_, "PathReading", {"value"});
        PERSISTENCEServiceTopic *firstTopic = served(0, first);
        ASSERT_NE(firstTopic, nullptr);
        ASSERT_TRUE(first.write(1, 1));
        const std::string firstFile = historyFile(firstTopic);
        ASSERT_TRUE(testsupport::wait_until([&] { return rows(firstFile) == "1:0\n"; })) << rows(firstFile);

        TypedWriter second(domain_, topic_, c.secondType, {"value", "extra"});
        PERSISTENCEServiceTopic *secondTopic = served(1, second);
        ASSERT_NE(secondTopic, nullptr) << PERSISTENCEServiceParticipant_getParticipantCount(participant());
        EXPECT_EQ(serviceTopic(0), firstTopic);
        EXPECT_EQ(PERSISTENCEServiceTopicSet_topicCount(group()), 2);
        const std::string rowsOf = "SELECT count(*) FROM PERSISTENCE_GROUP_INFO WHERE topic_name = '" + topic_ + "'";
        EXPECT_TRUE(testsupport::wait_until([&] { return sqlite(tmp_.file("PSGroupInfo.db"), rowsOf) == "2\n"; }))
            << groupInfo("topic_name || ' ' || type_name");
        ASSERT_TRUE(second.write(7, 70));
        ASSERT_TRUE(first.write(2, 2));
        const std::string secondFile = historyFile(secondTopic);
        EXPECT_TRUE(testsupport::wait_until([&] { return rows(secondFile) == "7:0\n"; })) << rows(secondFile);
        EXPECT_TRUE(testsupport::wait_until([&] { return rows(firstFile) == "1:0 2:0\n"; })) << rows(firstFile);
        EXPECT_EQ(PERSISTENCEServiceParticipant_getParticipantCount(participant()), 2);
        const std::string guids = groupInfo("hex(dw_virtual_guid)");
        stopAndDeleteService();

        // Restored, both come back in two DomainParticipants (in the order of the stored rows)
        // under their stored GUIDs, and the writers, found again, change nothing.
        ASSERT_TRUE(start(kKeepAll + "</reader_qos>", "1"));
        EXPECT_EQ(PERSISTENCEServiceParticipant_getParticipantCount(participant()), 2);
        ASSERT_NE(serviceTopic(0), nullptr);
        ASSERT_NE(serviceTopic(1), nullptr);
        EXPECT_EQ((std::set<std::string>{historyFile(serviceTopic(0)), historyFile(serviceTopic(1))}),
                  (std::set<std::string>{firstFile, secondFile}));
        EXPECT_TRUE(testsupport::reader_matched(serviceTopic(0)->reader));
        EXPECT_TRUE(testsupport::reader_matched(serviceTopic(1)->reader));
        EXPECT_TRUE(testsupport::writer_matched(first.writer()));
        ASSERT_TRUE(first.write(3, 3));
        EXPECT_TRUE(testsupport::wait_until([&] { return rows(firstFile) == "1:0 2:0 3:0\n"; })) << rows(firstFile);
        EXPECT_EQ(PERSISTENCEServiceTopicSet_topicCount(group()), 2);
        EXPECT_EQ(PERSISTENCEServiceParticipant_getParticipantCount(participant()), 2);
        EXPECT_EQ(groupInfo("hex(dw_virtual_guid)"), guids);
        stopAndDeleteService();
    }
}

TEST_F(ServiceTopicPath, AWriterDiscoveredAgainChangesNothing)
{
    ASSERT_TRUE(start(kKeepAll + "</reader_qos>"));
    TypedWriter app(domain_, topic_, "PathReading", {"value"});
    PERSISTENCEServiceTopic *t = served(0, app);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(testsupport::wait_until([&] { return groupInfo("count(*)") == "1\n"; }));
    const std::string guids = groupInfo("hex(dw_virtual_guid) || hex(dr_virtual_guid)");

    // A change of the writer's QoS announces it again: the discovery loop hands the same writer
    // to remote publication processing a second time.
    auto announcements = [&] {
        int n = 0;
        for (const auto &l : log_.lines()) n += l.find("matching publication; topic=" + topic_) != std::string::npos;
        return n;
    };
    ASSERT_EQ(announcements(), 1);
    DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
    ASSERT_EQ(DDS_DataWriter_get_qos(app.writer(), &q), DDS_RETCODE_OK);
    q.ownership_strength.value = 7;
    ASSERT_EQ(DDS_DataWriter_set_qos(app.writer(), &q), DDS_RETCODE_OK);
    DDS_DataWriterQos_finalize(&q);
    ASSERT_TRUE(testsupport::wait_until([&] { return announcements() == 2; }));
    // The loop serves one writer after the other: once a later one is seen, the second
    // processing is over.
    const std::string later = testsupport::unique_topic_name("Later");
    TypedWriter other(domain_, later, "PathReading", {"value"});
    ASSERT_TRUE(testsupport::wait_until([&] { return log_.contains("matching publication; topic=" + later); }));
    EXPECT_EQ(PERSISTENCEServiceTopicSet_topicCount(group()), 1);
    EXPECT_EQ(serviceTopic(0), t);
    EXPECT_EQ(PERSISTENCEServiceParticipant_getParticipantCount(participant()), 1);
    EXPECT_EQ(groupInfo("hex(dw_virtual_guid) || hex(dr_virtual_guid)"), guids);
    ASSERT_TRUE(app.write(3, 3));
    EXPECT_TRUE(testsupport::wait_until([&] { return rows(historyFile(t)) == "3:0\n"; })) << rows(historyFile(t));
    EXPECT_TRUE(PERSISTENCEService_stop(service_));
}

TEST_F(ServiceTopicPath, TakesThatFillMaxSamplesPerReadAreFollowedByMoreWithoutLossOrRepeats)
{
    // Sensor 1 gets three samples and is disposed while they wait in the reader; sensor 2 gets
    // two. One reception pass then takes them in takes of at most max_samples_per_read (with 5,
    // one full take and one that finds nothing).
    for (int perRead : {1, 2, 3, 5, 1024}) {
        SCOPED_TRACE("max_samples_per_read " + std::to_string(perRead));
        topic_ = testsupport::unique_topic_name("Path");
        ASSERT_TRUE(start(kKeepAll + "<reader_resource_limits><max_samples_per_read>" + std::to_string(perRead) +
                          "</max_samples_per_read></reader_resource_limits></reader_qos>"));
        TypedWriter app(domain_, topic_, "PathReading", {"value"});
        PERSISTENCEServiceTopic *t = served(0, app);
        ASSERT_NE(t, nullptr);
        // The group's reception thread lets go of the reader; the pass below is the test's own.
        ASSERT_TRUE(PERSISTENCEServiceTopic_disable(t));
        for (int v = 1; v <= 3; ++v) ASSERT_TRUE(app.write(1, v));
        ASSERT_TRUE(app.dispose(1));
        for (int v = 1; v <= 2; ++v) ASSERT_TRUE(app.write(2, v));
        // Acknowledged: every sample waits in the service's reader, none of them read yet.
        const DDS_Duration_t patience = {60, 0};
        ASSERT_EQ(DDS_DataWriter_wait_for_acknowledgments(app.writer(), &patience), DDS_RETCODE_OK);
        PERSISTENCEServiceTopic_onDataAvailable(t, t->reader);
        const std::string file = historyFile(t);
        const std::string expected = "1:0 1:0 1:0 1:1 2:0 2:0\n";
        // Six rows, then their order and kinds: a repeated or early dispose shows as a seventh.
        EXPECT_TRUE(testsupport::wait_until([&] { return sqlite(file, "SELECT count(*) >= 6 FROM WH") == "1\n"; }));
        EXPECT_EQ(rows(file), expected);
        // A second pass finds nothing more.
        PERSISTENCEServiceTopic_onDataAvailable(t, t->reader);
        EXPECT_EQ(rows(file), expected);
        stopAndDeleteService();
    }
}


TEST_F(ServiceTopicPath, ADisposeIsPassedOnOnceAlsoForAnInstanceDisposedBeforeARestart)
{
    // Sensor 1 written and disposed. More samples in the disposed state without data (the
    // unregister of a disposed instance by its ending writer comes as one) must not add a dispose
    // to the history: a second one would push the instance's last sample out of a KEEP_LAST
    // history. The same after a restart, which restores the instance disposed from the file.
    const std::string keepLast2 = "<writer_qos><history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>2</depth></history>"
                                  "</writer_qos><reader_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind>"
                                  "</reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history></reader_qos>";
    ASSERT_TRUE(start(keepLast2));
    std::string file;
    {
        TypedWriter app(domain_, topic_, "PathReading", {"value"});
        PERSISTENCEServiceTopic *t = served(0, app);
        ASSERT_NE(t, nullptr);
        file = historyFile(t);
        ASSERT_TRUE(app.write(1, 1));
        ASSERT_TRUE(app.write(2, 2));
        ASSERT_TRUE(app.dispose(1));
        ASSERT_TRUE(testsupport::wait_until([&] { return rows(file) == "1:0 1:1 2:0\n"; })) << rows(file);
    }
    // The application's writer is gone: its unregisters came in, and sensor 2 was disposed
    // automatically. Still one dispose each.
    ASSERT_TRUE(testsupport::wait_until([&] { return rows(file) == "1:0 1:1 2:0 2:1\n"; })) << rows(file);
    const DDS_SampleInfo disposed1 = stateChange(1, DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE);
    ASSERT_TRUE(PERSISTENCEServiceTopic_writeSample(serviceTopic(0), &disposed1, nullptr));
    EXPECT_EQ(rows(file), "1:0 1:1 2:0 2:1\n");
    stopAndDeleteService();

    ASSERT_TRUE(start(keepLast2, "1"));
    PERSISTENCEServiceTopic *restored = serviceTopic(0);
    ASSERT_NE(restored, nullptr);
    ASSERT_EQ(historyFile(restored), file);
    for (unsigned char id : {1, 1, 2}) {
        const DDS_SampleInfo info = stateChange(id, DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE);
        ASSERT_TRUE(PERSISTENCEServiceTopic_writeSample(restored, &info, nullptr));
    }
    EXPECT_EQ(rows(file), "1:0 1:1 2:0 2:1\n");
    stopAndDeleteService();
}

// A dispose or unregister of an instance the service's writer holds nothing of is no error and
// stores nothing: with synchronisation, another service's relayed dispose reaches the reader
// before the source's own samples when the source was known there first. The source's samples
// and its own dispose, which follow, are stored as usual.
TEST_F(ServiceTopicPath, AStateChangeOfAnInstanceTheWriterHoldsNothingOfIsPassedOver)
{
    ASSERT_TRUE(start(kKeepAll + "</reader_qos>"));
    TypedWriter app(domain_, topic_, "PathReading", {"value"});
    PERSISTENCEServiceTopic *t = served(0, app);
    ASSERT_NE(t, nullptr);
    const std::string file = historyFile(t);
    ASSERT_TRUE(app.write(2, 2));
    ASSERT_TRUE(testsupport::wait_until([&] { return rows(file) == "2:0\n"; })) << rows(file);
    for (const DDS_InstanceStateKind state : {DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE, DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE}) {
        SCOPED_TRACE(state);
        const DDS_SampleInfo info = stateChange(1, state);
        EXPECT_TRUE(PERSISTENCEServiceTopic_writeSample(t, &info, nullptr));
    }
    EXPECT_FALSE(log_.contains("instance unknown to the writer"));
    EXPECT_FALSE(log_.contains("!dispose"));
    EXPECT_FALSE(log_.contains("!unregister"));
    EXPECT_EQ(rows(file), "2:0\n");
    ASSERT_TRUE(app.write(1, 1));
    ASSERT_TRUE(app.dispose(1));
    EXPECT_TRUE(testsupport::wait_until([&] { return rows(file) == "1:0 1:1 2:0\n"; })) << rows(file);
}

// With propagate_unregister, the service unregisters an instance when its writer leaves, and its
// writer holds nothing of the instance from then on (a service whose instances come and go keeps
// no memory for the ones it unregistered). A later dispose of that instance by another writer,
// which never wrote it, is stored all the same, for late joiners and a restarted service: the
// writer takes the key from the dispose. (A second unregister without a registration between
// stores nothing.)
TEST_F(ServiceTopicPath, ADisposeByAnotherWriterAfterTheUnregisterIsStored)
{
    ASSERT_TRUE(start(kKeepAll + "</reader_qos><propagate_unregister>true</propagate_unregister>"));
    std::string file;
    {
        TypedWriter first(domain_, topic_, "PathReading", {"value"}, false);
        PERSISTENCEServiceTopic *t = served(0, first);
        ASSERT_NE(t, nullptr);
        file = historyFile(t);
        ASSERT_TRUE(first.write(1, 1));
        ASSERT_TRUE(first.write(2, 2));
        ASSERT_TRUE(testsupport::wait_until([&] { return rows(file) == "1:0 2:0\n"; })) << rows(file);
    }
    ASSERT_TRUE(testsupport::wait_until([&] { return rows(file) == "1:0 1:2 2:0 2:2\n"; })) << rows(file);
    for (unsigned char id : {1, 2}) {
        const DDS_SampleInfo unregistered = stateChange(id, DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
        DDS_Boolean held = DDS_BOOLEAN_TRUE;
        ASSERT_EQ(DDS_DataWriter_holds_instanceI(serviceTopic(0)->writer, &unregistered.instance_handle, &held),
                  DDS_RETCODE_OK);
        EXPECT_FALSE(held) << "instance " << int(id) << " kept after its unregister";
    }
    const DDS_SampleInfo again = stateChange(2, DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
    EXPECT_TRUE(PERSISTENCEServiceTopic_writeSample(serviceTopic(0), &again, nullptr));
    TypedWriter second(domain_, topic_, "PathReading", {"value"});
    ASSERT_TRUE(testsupport::writer_matched(second.writer()));
    ASSERT_TRUE(second.dispose(1));
    EXPECT_TRUE(testsupport::wait_until([&] { return rows(file) == "1:0 1:2 1:1 2:0 2:2\n"; })) << rows(file);
    EXPECT_FALSE(log_.contains("instance unknown to the writer"));
    EXPECT_FALSE(log_.contains("!dispose"));
    EXPECT_FALSE(log_.contains("!unregister"));
    stopAndDeleteService();
}

// The writer history on a full disk: the received samples that cannot be stored are said once
// (with the history's failed commit, once), not once or more per sample; once there is room
// again the samples are stored again, which is said once, and the history holds every sample
// it committed, for late joiners, before and after the full spell.
TEST_F(ServiceTopicPath, SamplesThatCannotBeStoredOnAFullDiskAreSaidOnce)
{
    FullDiskVfs disk;  // before the service opens its files
    ASSERT_TRUE(start(kKeepAll + "</reader_qos>"));
    TypedWriter app(domain_, topic_, "PathReading", {"value"});
    PERSISTENCEServiceTopic *t = served(0, app);
    ASSERT_NE(t, nullptr);
    const std::string file = historyFile(t);
    const auto count = [&] { return sqlite(file, "SELECT count(*) FROM WH"); };
    const auto said = [&](const std::string &text, const std::string &also = "") {
        std::size_t n = 0;
        for (const auto &line : log_.lines()) {
            n += line.find(text) != std::string::npos && line.find(also) != std::string::npos;
        }
        return n;
    };
    for (int id = 1; id <= 3; ++id) ASSERT_TRUE(app.write(id, id));
    ASSERT_TRUE(testsupport::wait_until([&] { return count() == "3\n"; })) << count();
    disk.fill(tmp_.path().string());
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(app.write(4, i));
    ASSERT_TRUE(testsupport::wait_until([&] { return said("could not be written") > 0; }));
    // Room again while samples of instance 4 may still wait to be taken: those taken from now on
    // are stored, at least the refused one is not, and samples are taken in order, so the one
    // written after room came back is stored last.
    disk.clear();
    ASSERT_TRUE(app.write(5, 5));
    const auto keys = [&] {
        return sqlite(file, "SELECT group_concat(CAST(substr(hex(key_hash), 1, 8) AS INTEGER) || ':' || kind, ' ') "
                            "FROM (SELECT * FROM WH ORDER BY seq)");
    };
    ASSERT_TRUE(testsupport::wait_until([&] { return keys().find("5:0") != std::string::npos; })) << keys();
    EXPECT_TRUE(std::regex_match(keys(), std::regex("1:0 2:0 3:0( 4:0){0,49} 5:0\n"))) << keys();
    EXPECT_GT(disk.refused(), 0);
    EXPECT_EQ(said("could not be written"), 1u);
    EXPECT_EQ(said("could not be committed"), 1u);
    // The history's own (the reader state's file is on the full disk as well, and when it
    // commits there depends on when the history releases its marks).
    EXPECT_EQ(said("commit:", "writer history"), 1u);
    EXPECT_EQ(said("PERSISTENCE ERROR !write"), 0u);
    EXPECT_EQ(said("received samples are written again"), 1u);
    EXPECT_EQ(sqlite(file, "PRAGMA integrity_check"), "ok\n");
    stopAndDeleteService();
}

// The reader state's file on a full disk while the writer history's file has room (a full disk
// can refuse one file's growth and not the other's, whose log already has room to start over):
// the example's publisher, run three times, gets its samples stored each time, and the reader
// state's commits, which fail for every run, are said once for the spell. With room again the
// reader state commits again: the marks of a later run reach its file.
TEST_F(ServiceTopicPath, AReaderStateThatCannotCommitOnAFullDiskSaysSoOnce)
{
    FullDiskVfs disk;  // before the service opens its files
    ASSERT_TRUE(start(kKeepAll + "</reader_qos><memory_management><persistent_sample_buffer_max_size>1024"
                                 "</persistent_sample_buffer_max_size></memory_management>"));
    const auto publish = [&](int keys) {
        testsupport::ChildProcess pub("'" PERSISTENCE_PUBLISHER_PATH "' " + std::to_string(domain_) + " " + topic_ +
                                      " " + std::to_string(keys) + " 1 60");
        std::vector<std::string> lines;
        for (std::string l = pub.line(); !l.empty(); l = pub.line()) lines.push_back(l);
        EXPECT_EQ(pub.finish(), 0);
        EXPECT_EQ(lines, (std::vector<std::string>{"MATCHED", "DONE"}));
    };
    const auto file = [&](const char *prefix) {
        PERSISTENCEServiceTopic *t = serviceTopic(0);
        if (t == nullptr) return std::string();
        std::string name = historyFile(t);
        return name.replace(name.rfind("PSWH"), 4, prefix);
    };
    const auto samples = [&] { return sqlite(file("PSWH"), "SELECT count(*) FROM WH WHERE kind = 0"); };
    // The reader state's marks of a sensor (its key hash begins with the sensor, big-endian).
    const auto marks = [&](int sensor) {
        char key[9];
        std::snprintf(key, sizeof key, "%08X", static_cast<unsigned>(sensor));
        return sqlite(file("PSRS"), "SELECT count(*) FROM RS WHERE substr(hex(instance), 1, 8) = '" + std::string(key) + "'");
    };
    const auto said = [&] {
        std::size_t n = 0;
        for (const auto &line : log_.lines()) {
            n += line.find("reader state") != std::string::npos && line.find("commit:") != std::string::npos;
        }
        return n;
    };
    publish(2);
    ASSERT_TRUE(testsupport::wait_until([&] { return marks(2) == "1\n"; })) << marks(2);
    disk.fill(file("PSRS"));
    for (int run = 1; run <= 3; ++run) {
        const int refused = disk.refused();
        publish(2);
        EXPECT_TRUE(testsupport::wait_until([&] { return samples() == std::to_string(2 + 2 * run) + "\n"; }))
            << samples();
        // The reader state tried to commit this run's marks.
        EXPECT_TRUE(testsupport::wait_until([&] { return disk.refused() > refused; }));
    }
    EXPECT_EQ(said(), 1u);
    disk.clear();
    publish(3);
    EXPECT_TRUE(testsupport::wait_until([&] { return marks(3) == "1\n"; })) << marks(3);
    EXPECT_EQ(samples(), "11\n");
    EXPECT_EQ(said(), 1u);
    EXPECT_EQ(sqlite(file("PSRS"), "PRAGMA integrity_check"), "ok\n");
    stopAndDeleteService();
}

TEST_F(ServiceTopicPath, ASampleAlreadyMarkedReadIsStillStored)
{
    ASSERT_TRUE(start(kKeepAll + "</reader_qos>"));
    TypedWriter app(domain_, topic_, "PathReading", {"value"});
    PERSISTENCEServiceTopic *t = served(0, app);
    ASSERT_NE(t, nullptr);
    // The group's reception thread lets go of the reader; the pass below is the test's own.
    ASSERT_TRUE(PERSISTENCEServiceTopic_disable(t));
    ASSERT_TRUE(app.write(1, 1));
    ASSERT_TRUE(app.write(2, 2));
    const DDS_Duration_t patience = {60, 0};
    ASSERT_EQ(DDS_DataWriter_wait_for_acknowledgments(app.writer(), &patience), DDS_RETCODE_OK);
    // A read (not a take) marks the samples read.
    void **samples = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    ASSERT_EQ(DDS_DataReader_read_untypedI(t->reader, &samples, &infos, 1, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                           DDS_ANY_INSTANCE_STATE),
              DDS_RETCODE_OK);
    ASSERT_EQ(DDS_SampleInfoSeq_get_length(&infos), 1);
    ASSERT_EQ(DDS_DataReader_return_loan_untypedI(t->reader, samples, &infos), DDS_RETCODE_OK);
    PERSISTENCEServiceTopic_onDataAvailable(t, t->reader);
    const std::string file = historyFile(t);
    EXPECT_TRUE(testsupport::wait_until([&] { return rows(file) == "1:0 2:0\n"; })) << rows(file);
    stopAndDeleteService();
}

TEST_F(ServiceTopicPath, DisableDetachesTheReaderWhileTheGroupsReceptionThreadIsHeldInItsWait)
{
    // Run under the address sanitizer, this shows the shared WaitSet never reaching a deleted
    // reader: the group's thread is replaced by one that stays in its wait and ignores the
    // group's guard condition, and the reader is deleted while it waits on.
    ASSERT_TRUE(start(kKeepAll + "</reader_qos><single_subscriber>true</single_subscriber>"));
    TypedWriter app(domain_, topic_, "PathReading", {"value"});
    PERSISTENCEServiceTopic *t = served(0, app);
    ASSERT_NE(t, nullptr);
    PERSISTENCEServiceTopicSet *set = group();
    ASSERT_EQ(t->waitSet, set->waitSet);
    persistence_service::storeFlag(&set->stopRequested, 1);
    ASSERT_TRUE(QELOsapiJoinableThread_stopAndDelete(set->thread, 30000));
    set->thread = nullptr;
    std::atomic<bool> release{false};
    std::atomic<int> rounds{0};
    persistence_service::storeFlag(&set->waiting, 1);
    std::thread held([&] {
        DDS_ConditionSeq active;
        DDS_ConditionSeq_initialize(&active);
        const DDS_Duration_t step = {0, 50000000};
        while (!release) {
            DDS_WaitSet_wait(set->waitSet, &active, &step);
            rounds++;
            QELOsapiThread_sleepMs(10);
        }
        DDS_ConditionSeq_finalize(&active);
        persistence_service::storeFlag(&set->waiting, 0);
    });
    // The wait for the thread fails after its bound, and the condition leaves the WaitSet anyway.
    EXPECT_FALSE(PERSISTENCEServiceTopic_disable(t));
    EXPECT_TRUE(log_.contains("wakeup waitset"));
    EXPECT_FALSE(t->readerConditionAttached);
    EXPECT_EQ(t->readerCondition, nullptr);
    EXPECT_EQ(DDS_Subscriber_delete_datareader(t->subscriber, t->reader), DDS_RETCODE_OK);
    t->reader = nullptr;
    // Data for the deleted reader, and more rounds of the held thread's wait.
    EXPECT_TRUE(app.write(1, 1));
    const int seen = rounds;
    EXPECT_TRUE(testsupport::wait_until([&] { return rounds >= seen + 5; }));
    release = true;
    held.join();
    EXPECT_TRUE(PERSISTENCEService_stop(service_));
}


TEST_F(ServiceTopicPath, StoppingWhileSamplesFlowEndsEveryReceptionCleanly)
{
    // The service stops while its reception is busy: on the group's shared WaitSet and thread,
    // and on a service topic's own (run under the address sanitizer as well).
    for (const char *shared : {"true", "false"}) {
        SCOPED_TRACE(std::string("single_subscriber ") + shared);
        topic_ = testsupport::unique_topic_name("Path");
        ASSERT_TRUE(start(kKeepAll + "</reader_qos><single_subscriber>" + shared + "</single_subscriber>"));
        TypedWriter app(domain_, topic_, "PathReading", {"value"});
        PERSISTENCEServiceTopic *t = served(0, app);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->waitSet == group()->waitSet, std::string(shared) == "true");
        std::atomic<bool> done{false};
        std::thread writing([&] {
            for (int v = 0; !done; ++v) {
                app.write(v % 10, v);
                QELOsapiThread_sleepMs(1);
            }
        });
        const std::string file = historyFile(t);
        EXPECT_TRUE(testsupport::wait_until([&] { return sqlite(file, "SELECT count(*) >= 20 FROM WH") == "1\n"; }));
        EXPECT_TRUE(PERSISTENCEService_stop(service_));
        done = true;
        writing.join();
        deleteService();
    }
}

}  // namespace
