// The sample log of a service topic: its files (checked with the sqlite3 tool), appending and
// reading, restart from the bookmark, the flush and bookmark events, and purge by exact names.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "persistence/service/service_topic_log.h"
#include "persistence_files.h"
#include "persistence_test_support.h"
#include "testsupport/testsupport.h"
#include "vesk/core/encoding.h"
#include "vesk/core/heap.h"

namespace {

// Drives a service topic's sample log through its public functions and compares what it answers
// with what lies on disk. File name matching is tried on plain strings, and the purge on dummy
// files in a temporary directory. The remaining tests share a fixture whose open() creates a log
// from the current settings; samples are then appended and read back, while a separate SQL query
// looks at the bookmark and segment files. Settings are changed before open(), and calling open()
// again on the same directory plays a restart of the service.
TEST(ServiceTopicLogNames, OnlyTheBookmarkAndNumberedSegmentsOfTheLogMatch)
{
    // With prefix "p" and log name "ABC", a match is "pLGABC", then optionally an underscore and
    // digits, then ".db" and nothing more. Near misses break one part each: "pLGABC_.db" has the
    // underscore without a digit, "pLGABC_1x.db" a letter after the digit, "pLGABCD.db" a longer
    // log name.
    const struct {
        const char *name;
        bool matches;
    } cases[] = {
        {"pLGABC.db", true},       {"pLGABC_0.db", true},     {"pLGABC_123.db", true},
        {"xpLGABC.db", false},     {"pLGABC.bak", false},     {"pLGABC_.db", false},
        {"pLGABC_1x.db", false},   {"pLGABCD.db", false},     {"pLGABC_1.db-journal", false},
        {"pWHABC.db", false},      {"LGABC.db", false},       {"pLGAB.db", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<bool>(PERSISTENCEServiceTopicLog_isFileOfLog(c.name, "p", "ABC")), c.matches);
    }
    // A null prefix counts as no prefix, so the name has to begin with "LG" itself.
    EXPECT_TRUE(PERSISTENCEServiceTopicLog_isFileOfLog("LGABC_7.db", nullptr, "ABC"));
    // An empty log name matches nothing, not even "LG.db", which is what the empty prefix and name
    // would spell.
    EXPECT_FALSE(PERSISTENCEServiceTopicLog_isFileOfLog("LG.db", "", ""));
}

// The files are one octet long and no databases: the purge has to choose by name and file type,
// not by content.
class ServiceTopicLogPurge : public testsupport::TempDirTest {
protected:
    // The temporary stream is closed at the end of the statement, so the file is on disk when this
    // returns.
    void touch(const std::string &name) { std::ofstream(dir() + "/" + name) << "x"; }
    bool exists(const std::string &name) const
    {
        // lstat looks at the entry itself and does not follow a symbolic link; a failure of any
        // kind counts as absent.
        struct stat st;
        return lstat((dir() + "/" + name).c_str(), &st) == 0;
    }
    std::string dir() const { return tmp_.path(); }
};

TEST_F(ServiceTopicLogPurge, RemovesTheLogsFilesAndSparesEveryOtherName)
{
    DDS_Octet guid[16];
    for (int i = 0; i < 16; ++i) guid[i] = static_cast<DDS_Octet>(i * 11);
    char name[MIG_RTPS_GUID_BASE32_LENGTH + 1];
    ASSERT_TRUE(MIGRtpsGuid_toBase32(guid, name, sizeof(name)));
    // The purge is given the GUID, not this text, so the test's files must carry the same base32
    // form of it to be found.
    const std::string log = name;

    // Segments 0 and 42 with none between them: a purge that counts up and stops at the first
    // missing number would leave 42 behind.
    const std::string removed[] = {"pLG" + log + ".db", "pLG" + log + "_0.db", "pLG" + log + "_42.db"};
    // Each of these differs from a file of the log in its prefix, its two-letter kind, its
    // extension or a trailing suffix, so a search for the log name alone would remove too much.
    const std::string kept[] = {"xpLG" + log + ".db", "pLG" + log + ".bak", "xpLG" + log + ".bak", "pWH" + log + ".db",
                                "pLG" + log + "_0.db.old", "qLG" + log + ".db"};
    for (const auto &f : removed) touch(f);
    for (const auto &f : kept) touch(f);
    // A directory with a log's name is not a file of the log.
    const std::string directory = "pLG" + log + "_9.db";
    ASSERT_EQ(mkdir((dir() + "/" + directory).c_str(), 0700), 0);

    // The storage settings hold raw pointers into these two strings, so both must stay alive and
    // unchanged until the purge returns.
    std::string directory_text = dir();
    std::string prefix = "p";
    PERSISTENCECfgFileDatabaseCx storage{};
    storage.directory = directory_text.data();
    storage.file_prefix = prefix.data();
    PERSISTENCEDatabaseManager manager{};
    manager.storage = &storage;
    PERSISTENCEServiceTopicLog_purge(&manager, guid);

    for (const auto &f : removed) EXPECT_FALSE(exists(f)) << f;
    for (const auto &f : kept) EXPECT_TRUE(exists(f)) << f;
    EXPECT_TRUE(exists(directory));
}


// A log over a storage in a temporary directory, with its own event thread.
class SampleLog : public testsupport::TempDirTest {
protected:
    SampleLog()
    {
        // The octets run from 0xA0 to 0xAF. The base32 text made from them below lets the fixture
        // work out the file names without asking the log.
        for (int i = 0; i < 16; ++i) settings_.virtualGuid[i] = static_cast<DDS_Octet>(0xA0 + i);
        char name[MIG_RTPS_GUID_BASE32_LENGTH + 1];
        MIGRtpsGuid_toBase32(settings_.virtualGuid, name, sizeof(name));
        name_ = name;
        // High enough for the small samples of a run to share one segment; the test of
        // one-mebibyte samples lowers it to 1 to get a segment per sample.
        settings_.logFileSize = 60;
        // The limit is inclusive for the tests: 65 octets are one too many. The table built by
        // hand in the restart test declares its data column with the same 64.
        settings_.maxSerializedSize = 64;
        settings_.logReadBatch = 100;
        // In milliseconds, and long enough that a flush does not normally interfere with a short
        // test; the flush test sets 50.
        settings_.logFlushPeriod = 10000;
        settings_.logBookmarkPeriod = 1000;
        directory_ = tmp_.path().string();
        // The storage points into the string's buffer. A test that assigns directory_ anew must
        // set this pointer again, since the assignment may move the buffer.
        storage_.directory = directory_.data();
        storage_.file_prefix = prefix_.data();
        storage_.log_connection_string = connection_.data();
        manager_.storage = &storage_;
        events_ = PERSISTENCEServiceEventThread_new("rPstestEvt");
    }
    // The log goes first because it was created with the event thread. The thread's structure is
    // freed only once finalize has reported success.
    ~SampleLog() override
    {
        PERSISTENCEServiceTopicLog_delete(log_);
        if (events_ != nullptr && PERSISTENCEServiceEventThread_finalize(events_)) QELOsapiHeap_freeStructure(events_);
    }
    // Deletes the current log before creating the next, so two logs never share the files and a
    // second call acts as a restart. A failed creation leaves log_ null, and a later open() can
    // start afresh.
    PERSISTENCEServiceTopicLog *open()
    {
        PERSISTENCEServiceTopicLog_delete(log_);
        log_ = PERSISTENCEServiceTopicLog_new(&settings_, &manager_, events_);
        return log_;
    }
    // The leading "p" repeats the value of prefix_; the two have to change together, here and in
    // segmentFile().
    std::string bookmarkFile() const { return tmp_.file("pLG" + name_ + ".db").string(); }
    std::string segmentFile(int n) const { return tmp_.file("pLG" + name_ + "_" + std::to_string(n) + ".db").string(); }
    bool exists(const std::string &path) const { return access(path.c_str(), F_OK) == 0; }
    // Gives the stored row with its columns joined by "|" and a newline at the end, so
    // "0|0|-1|2\n" means writer and reader in segment 0, nothing flushed, reader at row 2. A
    // position the log holds only in memory does not show here.
    std::string bookmark() const
    {
        return persistence_test::sqlite(bookmarkFile(),
                                        "SELECT writer_file_index, reader_file_index, last_flush_file_index, reader_row_id "
                                        "FROM LOG_BOOKMARK");
    }
    // Appends a sample carrying `size` octets (without data when 0, unless `valid`), numbered by
    // its sequence number; `appended_` tells whether it was stored.
    bool appended_ = false;
    // The ASSERT macros return without a value, so this has to stay void and the outcome goes to
    // appended_. If an assertion fails early, appended_ keeps its value from the call before.
    void append(long long sn, size_t size, DDS_InstanceStateKind state = DDS_ALIVE_INSTANCE_STATE, bool valid = false)
    {
        ServiceType *sample = ServiceTypePluginSupport_create_data();
        ASSERT_NE(sample, nullptr);
        // Filling the data with the low octet of the sequence number lets a reader tell whose data
        // came back: 0x100000007 gives octets of 7.
        std::vector<DDS_Octet> data(size, static_cast<DDS_Octet>(sn));
        // The data begins with the encapsulation octets. Shorter data goes without them, as the
        // copy would run past the end of the vector.
        if (size >= 4) std::memcpy(data.data(), "\x00\x01\x00\x00", 4);
        ASSERT_TRUE(DDS_OctetSeq_from_array(&sample->serializedData, data.data(), static_cast<DDS_Long>(size)));
        sample->handle.keyHash.value[3] = static_cast<DDS_Octet>(sn);
        sample->handle.keyHash.length = 16;
        sample->handle.isValid = 1;
        sample->encapsulationHeader[1] = 0x01;
        DDS_SampleInfo info{};
        // The condition groups as (size > 0 || valid), so only a sample of no octets appended
        // without `valid` is a bare state change.
        info.valid_data = size > 0 || valid ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        info.instance_state = state;
        // The 64-bit number is split into a signed high and an unsigned low half: 0x100000007
        // becomes 1 and 7. next() joins them again.
        info.original_publication_virtual_sequence_number = {static_cast<DDS_Long>(sn >> 32),
                                                              static_cast<DDS_UnsignedLong>(sn)};
        // The two GUIDs get different octets so that a mix-up of their columns would show when
        // they are read back.
        std::memset(info.original_publication_virtual_guid.value, 0x11, 16);
        std::memset(info.related_source_guid.value, 0x22, 16);
        info.source_timestamp = {1700000000, 500000000};
        appended_ = PERSISTENCEServiceTopicLog_addSample(log_, sample, &info) != DDS_BOOLEAN_FALSE;
        ServiceTypePluginSupport_destroy_data(sample);
    }
    // The sequence numbers of the next call's samples; false on a database error.
    bool next(std::vector<long long> &sns)
    {
        DDS_SampleInfo *infos = nullptr;
        ServiceType **samples = nullptr;
        // Should the call leave the count unset, -1 makes the loop below run zero times.
        DDS_Long count = -1;
        const bool good = PERSISTENCEServiceTopicLog_getNextSamples(log_, &infos, &samples, &count);
        for (DDS_Long i = 0; i < count; ++i) {
            const DDS_SequenceNumber_t &sn = infos[i].original_publication_virtual_sequence_number;
            // The low half is unsigned, so widening it adds no sign bits that would spoil the high
            // half in the OR.
            sns.push_back((static_cast<long long>(sn.high) << 32) | sn.low);
        }
        return good;
    }
    // next() adds to the list and never clears it, so a call that leaves the size unchanged marks
    // the end. A batch that is merely short does not end the loop; a failed call that adds nothing
    // does, with the failure recorded.
    std::vector<long long> readAll()
    {
        std::vector<long long> sns;
        size_t before;
        do {
            before = sns.size();
            EXPECT_TRUE(next(sns));
        } while (sns.size() != before);
        return sns;
    }

    persistence_test::ServiceVerbosity verbosity_{31};
    LogCapture capture_;
    PERSISTENCEServiceTopicLogSettings settings_{};
    std::string name_;
    std::string directory_;
    // The initializers here run before the constructor's body, which takes pointers into these
    // strings. The destructor's body likewise runs before the members go, so the log ends while
    // its settings and strings still exist.
    std::string prefix_ = "p";
    std::string connection_ = "Timeout=200;SyncPragma=OFF;JournalMode=OFF";
    PERSISTENCECfgFileDatabaseCx storage_{};
    PERSISTENCEDatabaseManager manager_{};
    PERSISTENCEServiceEventThread *events_ = nullptr;
    PERSISTENCEServiceTopicLog *log_ = nullptr;
};

TEST_F(SampleLog, AFirstRunWritesTheInitialBookmarkAndTheFirstAppendCreatesSegmentZero)
{
    ASSERT_NE(open(), nullptr);
    // The writer's -1 means it has no segment yet, and the third column's -1 that none was
    // flushed. The reader already points at segment 0, which does not exist before the first
    // append.
    EXPECT_EQ(bookmark(), "-1|0|-1|0\n");
    std::vector<long long> sns;
    EXPECT_TRUE(next(sns));  // nothing appended yet: nothing read, no segment opened
    EXPECT_TRUE(sns.empty());
    EXPECT_FALSE(exists(segmentFile(0)));
    append(1, 8);
    EXPECT_TRUE(exists(segmentFile(0)));
    // Opening the segment stored the writer's new index at once; the other columns are unchanged.
    EXPECT_EQ(bookmark(), "0|0|-1|0\n");
    EXPECT_EQ(persistence_test::sqlite(segmentFile(0), "SELECT COUNT(*) FROM LG" + name_), "1\n");
    EXPECT_EQ(readAll(), (std::vector<long long>{1}));
}

// The reception stops covering the reader's marks when an append stores nothing: the append says so.
TEST_F(SampleLog, AnAppendThatStoresNothingAnswersFalse)
{
    ASSERT_NE(open(), nullptr);
    append(1, 12);
    EXPECT_TRUE(appended_);
    append(2, 65);  // larger than the maximum serialized size
    EXPECT_FALSE(appended_);
    // A dispose carries no data, yet it is stored as a row and answers true, unlike the refused
    // sample before it.
    append(3, 0, DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE);
    EXPECT_TRUE(appended_);
    EXPECT_EQ(persistence_test::sqlite(segmentFile(0), "SELECT virtual_sn FROM LG" + name_), "1\n3\n");
}

TEST_F(SampleLog, SamplesComeBackAsStoredAndADisposeHasNoData)
{
    ASSERT_NE(open(), nullptr);
    // A number above 32 bits uses both halves; the table shows it as 4294967303, which is
    // 4294967296 + 7.
    append(0x100000007LL, 12);
    append(8, 0, DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE);
    append(9, 0, DDS_ALIVE_INSTANCE_STATE, true);  // data of no octets is data
    // The dispose has NULL data, whose length prints as nothing after the last "|", while the
    // valid sample of no octets has a length of 0. This keeps the two kinds of empty sample apart
    // on disk.
    EXPECT_EQ(persistence_test::sqlite(segmentFile(0), "SELECT virtual_sn, instance_state, hex(sample_encapsulation), "
                                                       "sample_data IS NULL, length(sample_data) FROM LG" + name_),
              "4294967303|1|00010000|0|12\n8|2|00010000|1|\n9|1|00010000|0|0\n");

    DDS_SampleInfo *infos = nullptr;
    ServiceType **samples = nullptr;
    DDS_Long count = 0;
    ASSERT_TRUE(PERSISTENCEServiceTopicLog_getNextSamples(log_, &infos, &samples, &count));
    ASSERT_EQ(count, 3);
    const DDS_SampleInfo &data = infos[0];
    EXPECT_TRUE(data.valid_data);
    EXPECT_EQ(data.original_publication_virtual_sequence_number.high, 1);
    EXPECT_EQ(data.original_publication_virtual_sequence_number.low, 7u);
    EXPECT_EQ(data.original_publication_virtual_guid.value[0], 0x11);
    EXPECT_EQ(data.related_source_guid.value[15], 0x22);
    EXPECT_EQ(data.source_timestamp.sec, 1700000000);
    // The time is kept in a single integer column, so a nanosecond of rounding is allowed on the
    // way back.
    EXPECT_NEAR(static_cast<double>(data.source_timestamp.nanosec), 500000000.0, 1.0);
    EXPECT_EQ(data.instance_handle.keyHash.value[3], 7);
    EXPECT_EQ(samples[0]->handle.keyHash.value[3], 7);
    EXPECT_EQ(DDS_OctetSeq_get_length(&samples[0]->serializedData), 12);
    EXPECT_EQ(DDS_OctetSeq_get_contiguous_buffer(&samples[0]->serializedData)[11], 7);
    EXPECT_EQ(samples[0]->encapsulationHeader[1], 0x01);
    EXPECT_FALSE(samples[0]->headerSeparate);
    EXPECT_FALSE(infos[1].valid_data);
    EXPECT_EQ(infos[1].instance_state, DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE);
    EXPECT_EQ(DDS_OctetSeq_get_length(&samples[1]->serializedData), 0);
    EXPECT_TRUE(infos[2].valid_data);
    EXPECT_EQ(DDS_OctetSeq_get_length(&samples[2]->serializedData), 0);
}

TEST_F(SampleLog, OneMebibyteSamplesFillOneSegmentEachAndTheFlushRemovesTheReadSegments)
{
    settings_.logFileSize = 1;
    settings_.maxSerializedSize = 1048576;
    settings_.logFlushPeriod = 50;
    ASSERT_NE(open(), nullptr);
    for (long long sn = 1; sn <= 3; ++sn) append(sn, 1048576);
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(persistence_test::sqlite(segmentFile(n), "SELECT virtual_sn FROM LG" + name_), std::to_string(n + 1) + "\n");
    // The reader has to move on before a flush can remove anything: as long as it is in segment 0,
    // no segment lies behind it.
    EXPECT_EQ(readAll(), (std::vector<long long>{1, 2, 3}));
    // The reader is in segment 2: 0 and 1 go, 2 stays.
    const std::string removed = "PERSISTENCEServiceTopicLog_onFlushLog: Removed log file " + segmentFile(1);
    EXPECT_TRUE(testsupport::wait_until([&] { return capture_.contains(removed); }));
    EXPECT_FALSE(exists(segmentFile(0)));
    EXPECT_FALSE(exists(segmentFile(1)));
    EXPECT_TRUE(exists(segmentFile(2)));
    // The bookmark may be stored later than the files are removed, hence the wait. Searching
    // backwards from position 0 tests for a prefix, which leaves the reader's row open.
    EXPECT_TRUE(testsupport::wait_until([&] { return bookmark().rfind("2|2|1|", 0) == 0; })) << bookmark();
}

TEST_F(SampleLog, ARestartAppendsAfterTheLastSegmentAndReadsOnFromTheBookmark)
{
    // Segments 2 and 3 left by an earlier run, and its bookmark: writer 3, reader 2 at row 57.
    const std::string table = "CREATE TABLE LG" + name_ +
                              " (related_source_guid BINARY(16) NOT NULL, virtual_guid BINARY(16) NOT NULL, virtual_sn "
                              "BIGINT NOT NULL, instance_state TINYINT NOT NULL, instance_handle BINARY(24) NOT NULL, "
                              "source_timestamp BIGINT NOT NULL, batch_sample TINYINT NOT NULL, sample_encapsulation "
                              "BINARY(4) NOT NULL, sample_data VARBINARY(64));";
    // Sequence numbers are the segment number times 1000 plus the row, so segment 2 holds 2001 to
    // 2060 and segment 3 holds 3001 and 3002.
    for (int n : {2, 3}) {
        const int rows = n == 2 ? 60 : 2;
        persistence_test::sqlite(segmentFile(n),
                                 table + "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<" +
                                     std::to_string(rows) + ") INSERT INTO LG" + name_ +
                                     " SELECT zeroblob(16), zeroblob(16), " + std::to_string(n * 1000) +
                                     "+x, 1, zeroblob(24), 0, 0, X'00010000', X'0001000001' FROM c;");
    }
    // This first open() only creates the bookmark file and its row for the update to change; the
    // second one starts from the changed values.
    ASSERT_NE(open(), nullptr);
    persistence_test::sqlite(bookmarkFile(), "UPDATE LOG_BOOKMARK SET writer_file_index=3, reader_file_index=2, "
                                             "last_flush_file_index=1, reader_row_id=57");
    ASSERT_NE(open(), nullptr);
    append(4001, 8);
    // The writer stood at 3, so the new run appends to segment 4 although segment 3 holds just two
    // rows.
    EXPECT_TRUE(exists(segmentFile(4)));
    EXPECT_EQ(bookmark().substr(0, 2), "4|");
    // The stored row is the next one to deliver, not the last one delivered: row 57 of segment 2
    // comes first, as 2057, and reading then crosses into segments 3 and 4.
    EXPECT_EQ(readAll(), (std::vector<long long>{2057, 2058, 2059, 2060, 3001, 3002, 4001}));
}

TEST_F(SampleLog, ARestartDeliversTheLastSegmentOfTheEarlierRunWithoutANewSample)
{
    ASSERT_NE(open(), nullptr);
    append(1, 8);
    append(2, 8);
    ASSERT_NE(open(), nullptr);  // no sample appended since
    // The new run has not appended yet, and the reader must still find the earlier run's segment
    // 0.
    EXPECT_EQ(readAll(), (std::vector<long long>{1, 2}));
}

TEST_F(SampleLog, BookmarkPeriodZeroStoresTheNextRowBeforeEachDeliveryAndAFailedStoreDeliversTheRowAgain)
{
    settings_.logBookmarkPeriod = 0;
    settings_.logReadBatch = 1;
    ASSERT_NE(open(), nullptr);
    for (long long sn = 1; sn <= 3; ++sn) append(sn, 8);
    std::vector<long long> sns;
    ASSERT_TRUE(next(sns));
    EXPECT_EQ(sns, (std::vector<long long>{1}));
    // One sample was delivered and the stored position is already row 2, the one after it.
    EXPECT_EQ(bookmark(), "0|0|-1|2\n");

    // Another connection holds the bookmark file: the reader's position cannot be stored.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(bookmarkFile().c_str(), &db), SQLITE_OK);
    // An exclusive transaction keeps other connections from writing to the file until the COMMIT
    // below.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    sns.clear();
    // A call that hands out nothing fails: an empty answer would tell the caller the log holds
    // nothing more, and the service then lets the reader state mark the row's sample as stored.
    EXPECT_FALSE(next(sns));
    EXPECT_TRUE(sns.empty());
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_TRUE(next(sns));
    EXPECT_EQ(sns, (std::vector<long long>{2}));  // delivered again, not skipped
    EXPECT_EQ(bookmark(), "0|0|-1|3\n");
    ASSERT_TRUE(next(sns));
    // The list was not cleared after the call before, so the 2 is from there and only the 3 is
    // new.
    EXPECT_EQ(sns, (std::vector<long long>{2, 3}));
}

TEST_F(SampleLog, PeriodsOutOfRangeAndDisableTwice)
{
    settings_.logFlushPeriod = 0;
    settings_.logBookmarkPeriod = -1;
    ASSERT_NE(open(), nullptr);
    // A flush period of 0 is replaced by the default and reported; the negative bookmark period
    // does not stop the creation either.
    EXPECT_TRUE(capture_.contains("log_flush_period is 0 or less: the sample log is flushed every 10000 ms"));
    PERSISTENCEServiceTopicLog_disable(log_);
    PERSISTENCEServiceTopicLog_disable(log_);  // nothing left to wait for
    // Disabling ends the periodic events, not the storage: appending and reading go on working.
    append(1, 8);
    EXPECT_EQ(readAll(), (std::vector<long long>{1}));
}

TEST_F(SampleLog, APathThatDoesNotFitFailsTheCreation)
{
    // The long directory is never created, since the creation has to fail on the length of the
    // path alone.
    directory_ = tmp_.path().string() + "/" + std::string(230, 'd');
    storage_.directory = directory_.data();
    EXPECT_EQ(open(), nullptr);
    EXPECT_TRUE(capture_.contains("connection string too long"));
    char buffer[PERSISTENCE_SERVICE_TOPIC_LOG_PATH_MAX];
    directory_ = tmp_.path().string();
    storage_.directory = directory_.data();
    ASSERT_NE(open(), nullptr);
    // Segment 12 does not exist; the call only builds the text, which is the configured connection
    // string followed by the database path.
    ASSERT_NE(PERSISTENCEServiceTopicLog_getDatabaseConnectionStr(log_, buffer, 12), nullptr);
    EXPECT_EQ(std::string(buffer), connection_ + ";Database=" + segmentFile(12));
}

}  // namespace
