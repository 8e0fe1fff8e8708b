// The synchronisation announcement type: instance keys, round trips, defaults, and the wire
// contract with a native program built by idlc from the same IDL.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ServiceSyncProtoType.h"
#include "ServiceSyncProtoTypePlugin.h"
#include "ServiceSyncProtoTypeSupport.h"
#include "persistence/sync/sync_manager.h"
#include "testsupport/testsupport.h"
#include "vesk/dds/async_waitset.h"
#include "vesk/types/cdr.h"

namespace {

using Announcement = QEL_PersistenceService_Sync_Announcement;

// Checks the generated announcement type in memory first and then against a separate native
// process. Samples come from the type support and are held by a smart pointer with this deleter,
// so they are returned to the type support even when an assertion ends a test early. The helpers
// turn a sample into a key hash or send it through a CDR buffer into a second sample. The last
// test publishes through a real sync attachment and compares the lines printed by the peer with
// the values written.
struct SampleDeleter {
    void operator()(Announcement *a) const { QEL_PersistenceService_Sync_AnnouncementTypeSupport_delete_data(a); }
};
using SamplePtr = std::unique_ptr<Announcement, SampleDeleter>;

SamplePtr newSample()
{
    return SamplePtr(QEL_PersistenceService_Sync_AnnouncementTypeSupport_create_data());
}

// Builds the GUID type generated from the IDL, which is a different type from DDS_GUID_t. Setting
// the first and last bytes makes a truncated or shifted copy visible.
QEL_PersistenceService_Sync_GUID guid(unsigned char first, unsigned char last = 0)
{
    QEL_PersistenceService_Sync_GUID g{};
    g.value[0] = first;
    g.value[15] = last;
    return g;
}

// Returns the hash as a vector so that two hashes can be compared with ==.
std::vector<unsigned char> keyHash(const Announcement *a)
{
    DDS_KeyHash_t kh{};
    // The helpers that return a value use EXPECT, because ASSERT works only in functions returning
    // void. A failure is recorded and the helper carries on.
    EXPECT_TRUE(QELXCdrInterpreter_instance_to_keyhash(QEL_PersistenceService_Sync_AnnouncementPlugin_get_programs(), a,
                                                       &kh));
    return std::vector<unsigned char>(kh.value, kh.value + sizeof(kh.value));
}

SamplePtr roundTrip(const Announcement *a)
{
    DDS_UnsignedLong length = 0;
    // With a null buffer the call only reports the size needed; the second call then writes into a
    // buffer of that size.
    EXPECT_EQ(QEL_PersistenceService_Sync_AnnouncementTypeSupport_serialize_data_to_cdr_buffer(nullptr, &length, a),
              DDS_RETCODE_OK);
    std::vector<char> bytes(length);
    EXPECT_EQ(QEL_PersistenceService_Sync_AnnouncementTypeSupport_serialize_data_to_cdr_buffer(bytes.data(), &length, a),
              DDS_RETCODE_OK);
    SamplePtr back = newSample();
    // A path left in the target must not survive the read.
    EXPECT_TRUE(QEL_PersistenceService_Sync_GUIDSeq_ensure_length(&back->path_provider_guids, 3, 3));
    EXPECT_EQ(QEL_PersistenceService_Sync_AnnouncementTypeSupport_deserialize_data_from_cdr_buffer(back.get(),
                                                                                                    bytes.data(), length),
              DDS_RETCODE_OK);
    return back;
}

// Two samples belong to the same instance exactly when their source and provider GUIDs agree, so a
// new distance, number or path is an update of an instance and not a new one.
TEST(SyncAnnouncementType, KeyIsTheTwoGuids)
{
    SamplePtr base = newSample();
    base->source_virtual_guid = guid(1);
    base->provider_virtual_guid = guid(2);
    base->distance = 5;
    base->last_published_sn = {0, 9};
    const std::vector<unsigned char> baseHash = keyHash(base.get());

    struct Case {
        const char *change;
        void (*apply)(Announcement *);
        bool sameInstance;
    };
    // The GUID rows change only byte 15, from 0 to 1, so they also show that the key reaches the
    // end of each GUID and does not stop at its first bytes.
    const Case cases[] = {
        {"provider", [](Announcement *a) { a->provider_virtual_guid = guid(2, 1); }, false},
        {"source", [](Announcement *a) { a->source_virtual_guid = guid(1, 1); }, false},
        {"distance", [](Announcement *a) { a->distance = 6; }, true},
        {"last_published_sn", [](Announcement *a) { a->last_published_sn = {-1, 0}; }, true},
        {"path", [](Announcement *a) {
             QEL_PersistenceService_Sync_GUIDSeq_ensure_length(&a->path_provider_guids, 1, 1);
             *QEL_PersistenceService_Sync_GUIDSeq_get_reference(&a->path_provider_guids, 0) = guid(7);
         },
         true},
    };
    for (const Case &c : cases) {
        SamplePtr changed = newSample();
        // Each row begins with a full copy of the base, so the one field it changes is the only
        // possible cause of a different hash.
        ASSERT_TRUE(QEL_PersistenceService_Sync_Announcement_copy(changed.get(), base.get()));
        c.apply(changed.get());
        EXPECT_EQ(keyHash(changed.get()) == baseHash, c.sameInstance) << c.change;
    }
}

TEST(SyncAnnouncementType, RoundTripsKeepSignedHalvesAndAnEmptyPath)
{
    SamplePtr a = newSample();
    a->source_virtual_guid = guid(0xAA, 0x01);
    a->provider_virtual_guid = guid(0xBB, 0x02);
    a->distance = -7;
    // A negative high half beside the largest low half would expose swapped halves or a low half
    // read as signed.
    a->last_published_sn = {-1, 4294967295u};
    SamplePtr back = roundTrip(a.get());
    EXPECT_EQ(back->last_published_sn.high, -1);
    EXPECT_EQ(back->last_published_sn.low, 4294967295u);
    EXPECT_EQ(back->distance, -7);
    EXPECT_EQ(back->provider_virtual_guid.value[15], 0x02);
    // Empty, not missing: a length of 0 after a read into a sample that held three GUIDs.
    EXPECT_EQ(QEL_PersistenceService_Sync_GUIDSeq_get_length(&back->path_provider_guids), 0);

    // The same sample is used again with a path of two, to show that a filled path replaces the
    // three GUIDs held by the target. Only the second element is given a value and checked.
    ASSERT_TRUE(QEL_PersistenceService_Sync_GUIDSeq_ensure_length(&a->path_provider_guids, 2, 2));
    *QEL_PersistenceService_Sync_GUIDSeq_get_reference(&a->path_provider_guids, 1) = guid(9, 9);
    back = roundTrip(a.get());
    ASSERT_EQ(QEL_PersistenceService_Sync_GUIDSeq_get_length(&back->path_provider_guids), 2);
    EXPECT_EQ(QEL_PersistenceService_Sync_GUIDSeq_get_reference(&back->path_provider_guids, 1)->value[15], 9);
}

TEST(SyncAnnouncementType, FreshSampleIsAllZero)
{
    SamplePtr a = newSample();
    const QEL_PersistenceService_Sync_GUID zero{};
    EXPECT_EQ(std::memcmp(&a->source_virtual_guid, &zero, sizeof(zero)), 0);
    EXPECT_EQ(std::memcmp(&a->provider_virtual_guid, &zero, sizeof(zero)), 0);
    EXPECT_EQ(a->distance, 0);
    EXPECT_EQ(a->last_published_sn.high, 0);
    EXPECT_EQ(a->last_published_sn.low, 0u);
    EXPECT_EQ(QEL_PersistenceService_Sync_GUIDSeq_get_length(&a->path_provider_guids), 0);
    // DDS matches readers and writers by type name as well as topic, so the name has to keep the
    // full IDL scope.
    EXPECT_STREQ(QEL_PersistenceService_Sync_AnnouncementTypeSupport_get_type_name(),
                 "QEL::PersistenceService::Sync::Announcement");
}

// Writes two lower-case digits per byte, byte 0 first, the form compared with the peer's output.
// The size 3 leaves room for the terminator, which the next byte overwrites; the last one ends the
// text after 32 digits.
std::string hex(const QEL_PersistenceService_Sync_GUID &g)
{
    char text[40];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", g.value[i]);
    return text;
}

// Our writer's announcement, as a native program of the domain reads it.
TEST(SyncAnnouncementType, NativeReaderDecodesOurAnnouncement)
{
    // The same number goes to the participant here and to the peer's command line, so both join
    // one domain.
    const int domain = testsupport::next_domain_id();
    DDS_DomainParticipant *participant = DDS_DomainParticipantFactory_create_participant(
        DDS_DomainParticipantFactory_get_instance(), domain, nullptr, nullptr, 0);
    ASSERT_NE(participant, nullptr);
    DDS_WaitSet *waitSet = DDS_WaitSet_new();
    PERSISTENCESyncParticipantAttachment attachment{};
    // Initialising the attachment provides the writer used below, so the test sends with the
    // writer the sync code sets up and not one configured by hand.
    ASSERT_TRUE(PERSISTENCESyncParticipantAttachment_initialize(
        &attachment, participant, waitSet,
        DDS_DomainParticipantFactory_get_worker_factoryI(DDS_DomainParticipantFactory_get_instance(), 0)));

    SamplePtr a = newSample();
    a->source_virtual_guid = guid(0x11, 0x12);
    a->provider_virtual_guid = guid(0x21, 0x22);
    a->distance = 3;
    a->last_published_sn = {-1, 4294967295u};
    ASSERT_TRUE(QEL_PersistenceService_Sync_GUIDSeq_ensure_length(&a->path_provider_guids, 2, 2));
    *QEL_PersistenceService_Sync_GUIDSeq_get_reference(&a->path_provider_guids, 0) = guid(0x31);
    *QEL_PersistenceService_Sync_GUIDSeq_get_reference(&a->path_provider_guids, 1) = guid(0x21, 0x22);
    // Transient-local on both sides: the peer gets it whenever it matches.
    ASSERT_EQ(DDS_DataWriter_write_untypedI(attachment.writer, a.get(), &DDS_HANDLE_NIL), DDS_RETCODE_OK);

    // Must come before the peer is started, since a child process receives its environment at
    // launch. This gives it the default configuration used here.
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
    testsupport::ChildProcess peer("'" DURNEL_SYNC_NATIVE_PEER "' " + std::to_string(domain) + " 1 1 60");
    ASSERT_TRUE(peer.started());
    // A result of 0 from rfind means that the line begins with this word; the rest of the line is
    // not checked.
    EXPECT_EQ(peer.line().rfind("MATCHED ", 0), 0u);
    // The fields are the source, the provider, the distance, the high and low halves of the
    // number, the path length and then the path. So 3 is the distance, -1 and 4294967295 are the
    // halves, and 2 announces the two GUIDs that follow.
    EXPECT_EQ(peer.line(), "SAMPLE " + hex(a->source_virtual_guid) + " " + hex(a->provider_virtual_guid) +
                               " 3 -1 4294967295 2 " + hex(guid(0x31)) + " " + hex(guid(0x21, 0x22)));
    // END directly after the sample shows that the peer printed just one, and the exit code
    // confirms that it finished normally.
    EXPECT_EQ(peer.line(), "END");
    EXPECT_EQ(peer.finish(), 0);

    // Released in reverse order of creation: the attachment was set up with both the wait set and
    // the participant, so it is finalised while they still exist.
    EXPECT_TRUE(PERSISTENCESyncParticipantAttachment_finalize(&attachment));
    DDS_WaitSet_delete(waitSet);
    DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant);
}

}  // namespace
