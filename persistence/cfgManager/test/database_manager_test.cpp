// The group-information database and its lock, on real files checked with the sqlite3 tool.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "cfg_test_support.h"
#include "persistence_files.h"
#include "persistence/cfgManager/database_manager.h"
#include "testsupport/testsupport.h"
#include "vesk/core/encoding.h"
#include "vesk/core/osapi.h"

namespace {

using persistence_test::LoadedConfig;
using persistence_test::service_document;

using persistence_test::readFile;
using persistence_test::sqlite;

// Runs the database manager on files in a temporary directory. open must come first, and a manager
// it returned is deleted by the test itself, not by the fixture.
class GroupInfo : public testsupport::TempDirTest {
protected:
    // An empty directory stands for the temporary one. The prefix PS begins the name of each file,
    // which is why db() looks for PSGroupInfo.db.
    std::string storageXml(bool restore, const std::string &directory = "") const
    {
        return service_document("<persistent_storage><filesystem><directory>" +
                                (directory.empty() ? tmp_.path().string() : directory) +
                                "</directory><file_prefix>PS</file_prefix></filesystem><restore>" +
                                (restore ? "true" : "false") + "</restore></persistent_storage>");
    }
    // A manager over a configuration loaded for the test (kept alive with it).
    PERSISTENCEDatabaseManager *open(bool restore, const std::string &directory = "")
    {
        // Replaces the configuration of an earlier open, and with it the storage record that an
        // earlier manager was made from. A test that needs two managers at once must move the old
        // configuration out first.
        config_ = std::make_unique<LoadedConfig>(storageXml(restore, directory));
        auto *storage = config_->child<PERSISTENCECfgFileDatabaseCx>("persistent_storage");
        // The configuration's capture took the log device: take it back.
        log_.reset();
        // Made after the reset and not by one assignment, which would build the new capture before
        // destroying the old one. log_ therefore starts empty here and covers the opening of the
        // database but not the loading of the configuration.
        log_ = std::make_unique<LogCapture>();
        return storage != nullptr ? PERSISTENCEDatabaseManager_new(storage) : nullptr;
    }
    std::filesystem::path db() const { return tmp_.file("PSGroupInfo.db"); }

    // Fills the manager's shared row buffer, which the next assertTsInfo writes out. Calls with
    // the same topic give the same primary key. The writer GUID is guidByte repeated 16 times and
    // the reader GUID the next value, so byte 1 gives 1 and 2.
    static void fillTopic(PERSISTENCEDatabaseManager *m, const char *topic, DDS_Octet guidByte)
    {
        PERSISTENCEDatabaseTsInfo &ts = m->tsInfo;
        std::strcpy(ts.participantName, "ps::domain0");
        std::strcpy(ts.topicSetName, "ps::domain0::all");
        std::snprintf(ts.topicName, sizeof(ts.topicName), "%s", topic);
        std::strcpy(ts.typeName, "Shape");
        ts.keyed = 1;
        std::memset(ts.dwVirtualGuid, guidByte, 16);
        std::memset(ts.drVirtualGuid, guidByte + 1, 16);
        ts.maxSerializedSize = 100;
        ts.typeId = 42;
        // SQL_NULL_DATA as length or indicator stores the column as NULL. A test that sets QoS
        // values must also set their indicators to 0, or the values are ignored.
        ts.typeCodeLength = SQL_NULL_DATA;
        ts.typeObjectLength = SQL_NULL_DATA;
        ts.historyKindIndicator = ts.historyDepthIndicator = ts.maxSamplesIndicator = SQL_NULL_DATA;
        ts.maxInstancesIndicator = ts.maxSamplesPerInstanceIndicator = ts.cleanupDelayIndicator = SQL_NULL_DATA;
    }
    // Builds the path a data file has for a GUID made of one repeated byte: PS, the kind, the GUID
    // in base 32 and .db.
    std::string dataFile(const char *kind, DDS_Octet guidByte) const
    {
        DDS_Octet guid[16];
        std::memset(guid, guidByte, 16);
        char text[MIG_RTPS_GUID_BASE32_LENGTH + 1];
        MIGRtpsGuid_toBase32(guid, text, sizeof(text));
        return tmp_.file(std::string("PS") + kind + text + ".db").string();
    }

    persistence_test::ServiceVerbosity verbosity_{31};
    std::unique_ptr<LoadedConfig> config_;
    std::unique_ptr<LogCapture> log_ = std::make_unique<LogCapture>();
};

// The directory is new, so opening with restore on must create the file and its tables and not
// insist on existing ones.
TEST_F(GroupInfo, CreatesTheThreeTables)
{
    PERSISTENCEDatabaseManager *m = open(true);
    ASSERT_NE(m, nullptr);
    std::string tables = sqlite(db(), ".tables");
    EXPECT_NE(tables.find("PERSISTENCE_GROUP_INFO"), std::string::npos) << tables;
    EXPECT_NE(tables.find("PERSISTENCE_DUR_SUB_INFO"), std::string::npos) << tables;
    EXPECT_NE(tables.find("PERSISTENCE_SERVICE_LOCK"), std::string::npos) << tables;
    std::string schema = sqlite(db(), ".schema PERSISTENCE_GROUP_INFO");
    EXPECT_NE(schema.find("type_code VARBINARY(64512)"), std::string::npos) << schema;
    // The type id belongs to the key, so one topic and type name can have several rows that differ
    // in type id alone.
    EXPECT_NE(schema.find("PRIMARY KEY(participant_name,topic_set_name,topic_name,type_name,type_id)"),
              std::string::npos);
    PERSISTENCEDatabaseManager_delete(m);
}

TEST_F(GroupInfo, AssertedRowIsUpdatedNotDuplicatedAndReadsBackWithQosDefaults)
{
    PERSISTENCEDatabaseManager *m = open(true);
    ASSERT_NE(m, nullptr);
    fillTopic(m, "Square", 1);
    ASSERT_TRUE(PERSISTENCEDatabaseManager_assertTsInfo(m));
    fillTopic(m, "Square", 1);
    m->tsInfo.maxSerializedSize = 200;
    ASSERT_TRUE(PERSISTENCEDatabaseManager_assertTsInfo(m));
    // The second assert found the row by its key and changed the size from 100 to 200; an insert
    // would have given a count of 2.
    EXPECT_EQ(sqlite(db(), "SELECT count(*), max_sample_serialized_size FROM PERSISTENCE_GROUP_INFO"), "1|200\n");

    // A second row with QoS values.
    fillTopic(m, "Circle", 3);
    m->tsInfo.historyKind = 1;
    m->tsInfo.historyDepth = 5;
    m->tsInfo.maxSamples = 10;
    m->tsInfo.maxInstances = 2;
    m->tsInfo.maxSamplesPerInstance = 5;
    m->tsInfo.cleanupDelaySec = 3;
    m->tsInfo.cleanupDelayNanosec = 7;
    m->tsInfo.historyKindIndicator = m->tsInfo.historyDepthIndicator = m->tsInfo.maxSamplesIndicator = 0;
    m->tsInfo.maxInstancesIndicator = m->tsInfo.maxSamplesPerInstanceIndicator = m->tsInfo.cleanupDelayIndicator = 0;
    ASSERT_TRUE(PERSISTENCEDatabaseManager_assertTsInfo(m));
    // The delay is stored as one 64-bit number, seconds in the upper half and nanoseconds in the
    // lower: 3 and 7 give 3 * 4294967296 + 7 = 12884901895.
    EXPECT_EQ(sqlite(db(), "SELECT qos_service_cleanup_delay FROM PERSISTENCE_GROUP_INFO WHERE topic_name='Circle'"),
              std::to_string((3LL << 32) | 7) + "\n");

    ASSERT_TRUE(PERSISTENCEDatabaseManager_beginTsInfoIteration(m, "ps::domain0", "ps::domain0::all"));
    int rows = 0;
    // Each step overwrites tsInfo, so a row has to be used before the next call. The order of the
    // rows is not assumed, hence the test on the topic name.
    while (PERSISTENCEDatabaseManager_getNextTsInfo(m) == SQL_SUCCESS) {
        rows++;
        const PERSISTENCEDatabaseTsInfo &ts = m->tsInfo;
        if (std::string(ts.topicName) == "Square") {
            // Columns stored as NULL are read back as the QoS defaults: depth 1 and limits of -1.
            // The type code is different; its length stays SQL_NULL_DATA, so the caller can see
            // that there is none.
            EXPECT_EQ(ts.historyKind, 0);
            EXPECT_EQ(ts.historyDepth, 1);
            EXPECT_EQ(ts.maxSamples, -1);
            EXPECT_EQ(ts.maxInstances, -1);
            EXPECT_EQ(ts.maxSamplesPerInstance, -1);
            EXPECT_EQ(ts.typeCodeLength, SQL_NULL_DATA);
            EXPECT_EQ(ts.dwVirtualGuid[0], 1);
            EXPECT_EQ(ts.drVirtualGuid[15], 2);
            EXPECT_EQ(ts.typeId, 42);
            EXPECT_EQ(ts.keyed, 1);
        } else {
            EXPECT_EQ(std::string(ts.topicName), "Circle");
            EXPECT_EQ(ts.historyDepth, 5);
            EXPECT_EQ(ts.cleanupDelaySec, 3);
            EXPECT_EQ(ts.cleanupDelayNanosec, 7);
        }
    }
    EXPECT_EQ(rows, 2);
    // This call reports success as 0, unlike the functions that return true.
    EXPECT_EQ(PERSISTENCEDatabaseManager_endTsInfoIteration(m), 0);
    PERSISTENCEDatabaseManager_delete(m);
}

// The limit is 230 characters for both names: 231 is refused with a message naming the parameter,
// 230 is accepted. After a refusal no iteration is open, so the next begin needs no end before it.
TEST_F(GroupInfo, NamesOver230CharactersAreRefusedNotCut)
{
    PERSISTENCEDatabaseManager *m = open(true);
    ASSERT_NE(m, nullptr);
    std::string longName(231, 'p');
    EXPECT_FALSE(PERSISTENCEDatabaseManager_beginTsInfoIteration(m, longName.c_str(), "g"));
    EXPECT_TRUE(log_->contains("Database Info Participant Name too long"));
    EXPECT_FALSE(PERSISTENCEDatabaseManager_beginTsInfoIteration(m, "p", longName.c_str()));
    EXPECT_TRUE(log_->contains("Database Info Topic Set Name too long"));
    EXPECT_TRUE(PERSISTENCEDatabaseManager_beginTsInfoIteration(m, std::string(230, 'p').c_str(), "g"));
    EXPECT_EQ(PERSISTENCEDatabaseManager_getNextTsInfo(m), SQL_NO_DATA);
    EXPECT_EQ(PERSISTENCEDatabaseManager_endTsInfoIteration(m), 0);
    PERSISTENCEDatabaseManager_delete(m);
}

// A row is identified by participant and instance handle: the second assert with the same pair
// changes the row, and the count stays 1. durSubInfo serves as input for the assert and as output
// for the lookup and the iteration.
TEST_F(GroupInfo, DurableSubscriptionRowsAreStoredLookedUpAndUpdated)
{
    PERSISTENCEDatabaseManager *m = open(true);
    ASSERT_NE(m, nullptr);
    DDS_Octet handle[16];
    std::memset(handle, 9, 16);
    EXPECT_EQ(PERSISTENCEDatabaseManager_getDurSubTopic(m, "ps::p", handle), SQL_NO_DATA);

    PERSISTENCEDatabaseDurSubInfo &d = m->durSubInfo;
    std::strcpy(d.participantName, "ps::p");
    std::memcpy(d.instanceHandle, handle, 16);
    std::strcpy(d.name, "sub1");
    std::strcpy(d.topicName, "Square");
    d.quorum = 2;
    // The fraction has its top bit set on purpose. Time is packed as seconds * 2^32 + fraction,
    // here 23622320128, and a fraction treated as signed would spoil the seconds.
    d.timestamp = {5, 0x80000000u};
    std::memset(d.writerGuid, 4, 16);
    d.sequenceNumberHigh = 1;
    d.sequenceNumberLow = 3;
    d.isDeleted = 0;
    ASSERT_TRUE(PERSISTENCEDatabaseManager_assertDurSubInfo(m));
    d.isDeleted = 1;
    d.name[0] = d.topicName[0] = '\0';
    ASSERT_TRUE(PERSISTENCEDatabaseManager_assertDurSubInfo(m));
    EXPECT_EQ(sqlite(db(), "SELECT count(*), is_deleted, timestamp, sequence_number FROM PERSISTENCE_DUR_SUB_INFO"),
              "1|1|" + std::to_string((5LL << 32) | 0x80000000LL) + "|" + std::to_string((1LL << 32) | 3) + "\n");

    ASSERT_EQ(PERSISTENCEDatabaseManager_getDurSubTopic(m, "ps::p", handle), SQL_SUCCESS);
    EXPECT_EQ(d.isDeleted, 1);
    EXPECT_STREQ(d.name, "");

    ASSERT_TRUE(PERSISTENCEDatabaseManager_beginDurSubInfoIteration(m, "ps::p"));
    // Cleared so that the comparison below can succeed only if the fetch itself fills in the
    // handle.
    std::memset(d.instanceHandle, 0, 16);
    ASSERT_EQ(PERSISTENCEDatabaseManager_getNextDurSubInfo(m), SQL_SUCCESS);
    EXPECT_EQ(std::memcmp(d.instanceHandle, handle, 16), 0) << "the iteration reads the row's key";
    EXPECT_EQ(d.timestamp.sec, 5);
    EXPECT_EQ(d.timestamp.frac, 0x80000000u);
    EXPECT_EQ(d.sequenceNumberHigh, 1);
    EXPECT_EQ(d.sequenceNumberLow, 3u);
    EXPECT_EQ(PERSISTENCEDatabaseManager_getNextDurSubInfo(m), SQL_NO_DATA);
    EXPECT_EQ(PERSISTENCEDatabaseManager_endDurSubInfoIteration(m), 0);
    PERSISTENCEDatabaseManager_delete(m);
}

// A start with restore off deletes the data files that belong to the rows in the database, then
// the rows. Files are found from the recorded GUIDs and participant names, not by a pattern over
// the directory, so unrelated files with the same prefix stay.
TEST_F(GroupInfo, CleanStartRemovesTheRecordedFilesOnlyAndEmptiesTheTables)
{
    PERSISTENCEDatabaseManager *m = open(true);
    ASSERT_NE(m, nullptr);
    fillTopic(m, "Square", 1);
    ASSERT_TRUE(PERSISTENCEDatabaseManager_assertTsInfo(m));
    fillTopic(m, "Circle", 3);
    ASSERT_TRUE(PERSISTENCEDatabaseManager_assertTsInfo(m));
    PERSISTENCEDatabaseManager_delete(m);

    // The data files of both topics, the durable-subscription files of the participant, and a
    // file nothing recorded.
    DDS_Octet dsw[16];
    DDS_Octet dsr[16];
    // The durable subscription files have GUIDs derived from the participant name: the MD5 of the
    // name and a suffix. 23 is the length of the text, 11 for ps::domain0 and 12 for the suffix.
    // No subscription row is needed to find these files.
    QELOsapiUtility_md5("ps::domain0DurSubWriter", 23, dsw);
    QELOsapiUtility_md5("ps::domain0DurSubReader", 23, dsr);
    char dsWriterFile[300];
    char dsReaderFile[300];
    auto *storage = config_->child<PERSISTENCECfgFileDatabaseCx>("persistent_storage");
    ASSERT_TRUE(PERSISTENCEDatabaseManager_formatDataFileName(storage, "WH", dsw, dsWriterFile, sizeof(dsWriterFile)));
    ASSERT_TRUE(PERSISTENCEDatabaseManager_formatDataFileName(storage, "RS", dsr, dsReaderFile, sizeof(dsReaderFile)));
    std::string segment = dataFile("LG", 3);
    // Turns the name of a log file into that of a numbered segment, by putting _12 before the
    // extension. Segments must be removed along with the log they belong to.
    segment.replace(segment.size() - 3, 3, "_12.db");
    // The RS files use the bytes 1 and 3, as the WH files do: their names come from the writer
    // GUID of the row, not from the reader GUIDs 2 and 4.
    std::vector<std::string> recorded = {dataFile("WH", 1), dataFile("RS", 1), dataFile("WH", 3), dataFile("RS", 3),
                                         dsWriterFile, dsReaderFile, dataFile("LG", 1), segment};
    for (const auto &f : recorded) std::ofstream(f) << "data";
    std::string other = dataFile("WH", 7);
    std::ofstream(other) << "data";
    std::string otherLog = dataFile("LG", 7);
    std::ofstream(otherLog) << "data";

    // open replaces config_, so the storage pointer taken above must not be used from here on.
    m = open(false);
    ASSERT_NE(m, nullptr);
    for (const auto &f : recorded) EXPECT_FALSE(std::filesystem::exists(f)) << f;
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_TRUE(std::filesystem::exists(otherLog));
    EXPECT_EQ(sqlite(db(), "SELECT count(*) FROM PERSISTENCE_GROUP_INFO"), "0\n");
    EXPECT_EQ(sqlite(db(), "SELECT count(*) FROM PERSISTENCE_DUR_SUB_INFO"), "0\n");
    PERSISTENCEDatabaseManager_delete(m);
}

// A file that is not a usable database must make the opening fail, and its bytes must stay as they
// were. This holds for a clean start too, which may empty its own tables but not overwrite a file
// it cannot read.
TEST_F(GroupInfo, DamagedOrForeignFileFailsAndIsLeftUnchanged)
{
    struct Case {
        const char *name;
        std::string content;
        bool restore;
    };
    std::string header = "SQLite format 3";
    // The SQLite file signature is 16 bytes long and ends in a zero byte, which the string made
    // from the literal does not contain. With it the third case passes as SQLite at first sight
    // and fails on the rest of the header.
    header.push_back('\0');
    const Case cases[] = {
        {"garbage, restore", std::string(4096, 'x'), true},
        {"garbage, clean start", std::string(4096, 'x'), false},
        {"truncated header, clean start", header + std::string(200, '\x01'), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        { std::ofstream(db(), std::ios::binary) << c.content; }
        // The stream above is closed by the end of its block, so the content is on disk before it
        // is read back.
        std::string before = readFile(db());
        log_->clear();
        EXPECT_EQ(open(c.restore), nullptr);
        EXPECT_TRUE(log_->contains("ODBC error: "));
        EXPECT_TRUE(log_->contains("PSGroupInfo.db"));
        EXPECT_TRUE(log_->contains("database manager"));
        EXPECT_EQ(readFile(db()), before);
    }
}

// A missing directory is reported by its path and not created, so a mistyped setting does not
// start an empty store elsewhere.
TEST_F(GroupInfo, MissingDirectoryIsNamed)
{
    std::string missing = (tmp_.path() / "nowhere").string();
    EXPECT_EQ(open(true, missing), nullptr);
    EXPECT_TRUE(log_->contains("storage directory '" + missing + "' does not exist"));
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// isDatabaseLocked counts rows younger than a window in seconds, the caller's own row included,
// while unlock and refresh touch only the row this manager took. The largest 32-bit value serves
// as a window that no row here can exceed.
TEST_F(GroupInfo, LockRowsBelongToTheirServiceAndOnlyTheOwnRowIsRemoved)
{
    PERSISTENCEDatabaseManager *first = open(true);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(PERSISTENCEDatabaseManager_isDatabaseLocked(first, 4294967295u));
    // Releasing a lock never taken removes nothing.
    EXPECT_TRUE(PERSISTENCEDatabaseManager_unlockDatabase(first));
    ASSERT_TRUE(PERSISTENCEDatabaseManager_lockDatabase(first));
    EXPECT_TRUE(PERSISTENCEDatabaseManager_isDatabaseLocked(first, 4294967295u));
    EXPECT_EQ(sqlite(db(), "SELECT pid FROM PERSISTENCE_SERVICE_LOCK"),
              std::to_string(QELOsapiProcess_getId()) + "\n");

    // Another service's row (a second process on another host) and a refused second manager.
    sqlite(db(), "INSERT INTO PERSISTENCE_SERVICE_LOCK VALUES (1, 'otherhost', datetime('now', '-100 seconds'))");
    // Keeps the first manager's configuration alive, since the next open replaces config_.
    std::unique_ptr<LoadedConfig> firstConfig = std::move(config_);
    PERSISTENCEDatabaseManager *second = open(true);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(PERSISTENCEDatabaseManager_isDatabaseLocked(second, 4294967295u));
    // The second manager runs in the same process and host as the first, so pid and host alone
    // would match the first one's row. It never took the lock, so its unlock succeeds and both
    // rows remain.
    EXPECT_TRUE(PERSISTENCEDatabaseManager_unlockDatabase(second));
    EXPECT_EQ(sqlite(db(), "SELECT count(*) FROM PERSISTENCE_SERVICE_LOCK"), "2\n");

    char text[2048];
    ASSERT_TRUE(PERSISTENCEDatabaseManager_describeDatabaseLock(second, text, sizeof(text)));
    EXPECT_NE(std::string(text).find("pid 1 on host 'otherhost', last refreshed "), std::string::npos) << text;
    // The message includes a command for removing the row by hand. The host name is quoted for SQL
    // inside a shell argument that is itself in single quotes, so each inner quote is written as
    // '\''.
    EXPECT_NE(std::string(text).find("sqlite3 '" + db().string() +
                                     "' 'DELETE FROM PERSISTENCE_SERVICE_LOCK WHERE pid = 1 AND hostname = '\\''otherhost'\\'';'"),
              std::string::npos)
        << text;
    PERSISTENCEDatabaseManager_delete(second);

    // The refresh moves the own row's time; the other row keeps its own.
    sqlite(db(), "UPDATE PERSISTENCE_SERVICE_LOCK SET timestamp = '2000-01-01 00:00:00' WHERE pid <> 1");
    EXPECT_TRUE(PERSISTENCEDatabaseManager_updateDatabaseLock(first));
    // The other row is about 100 seconds old and so later than 2001 anyway. The count reaches 2
    // only if the refresh moved the own row forward from the year 2000.
    EXPECT_EQ(sqlite(db(), "SELECT count(*) FROM PERSISTENCE_SERVICE_LOCK WHERE timestamp > '2001-01-01'"), "2\n");
    // Only rows younger than the window count.
    sqlite(db(), "UPDATE PERSISTENCE_SERVICE_LOCK SET timestamp = datetime('now', '-100 seconds')");
    // Both rows are now 100 seconds old: outside a window of 50 and inside one of 200. A service
    // that stops refreshing its row thus loses its hold once the window has passed.
    EXPECT_FALSE(PERSISTENCEDatabaseManager_isDatabaseLocked(first, 50));
    EXPECT_TRUE(PERSISTENCEDatabaseManager_isDatabaseLocked(first, 200));

    EXPECT_TRUE(PERSISTENCEDatabaseManager_unlockDatabase(first));
    EXPECT_EQ(sqlite(db(), "SELECT pid, hostname FROM PERSISTENCE_SERVICE_LOCK"), "1|otherhost\n");
    // With its row gone, the refresh reports it.
    EXPECT_FALSE(PERSISTENCEDatabaseManager_updateDatabaseLock(first));
    PERSISTENCEDatabaseManager_delete(first);
}

}  // namespace
