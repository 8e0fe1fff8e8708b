// Durable writer history across processes: a PERSISTENT writer of the persistence service kind
// stores its history in a WH file, is killed with SIGKILL, and serves the stored rows to late
// joiners after a restart with restore "1" (nothing with restore "0"); commits follow
// checkpoint_volume; hostile plug-in properties are refused. Files are checked with the sqlite3
// tool, late joiners are a native idlc-built reader and a platform reader of another service.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../fixture.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/testsupport.h"
#include "testsupport/wal_header.hpp"
#include "vesk/dds/durable_history.h"
#include "vesk/core/log.h"
#include "vesk/dds/local_history.h"
#include "vesk/sqlite/odbc.h"

namespace {

const DDS_GUID_t k_virtual_guid = {{0x56, 0x49, 0x52, 0x54, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};

std::vector<std::string> lines_of(testsupport::ChildProcess &c, const char *last)
{
    std::vector<std::string> out;
    for (std::string l = c.line(); !l.empty(); l = c.line()) {
        out.push_back(l);
        if (last != nullptr && l == last) break;
    }
    return out;
}

// Takes from `r` until it has seen `count` distinct sample ids (false on time-out); `seen` gets them.
bool take_ids(DDS_DataReader *r, size_t count, std::set<int> &seen)
{
    return vesktest::wait_until([&] {
        std::vector<vesktest::Taken> taken;
        vesktest::read_or_take(r, true, taken);
        for (const auto &s : taken) {
            if (s.info.valid_data) seen.insert(s.sample.id);
        }
        return seen.size() == count;
    });
}

class DurableHistoryTest : public vesktest::DdsTest {
protected:
    testsupport::TempDir tmp{"durable_history_test"};
    std::string topic = testsupport::unique_topic_name("Durable");
    std::string file = tmp.file("testWH0123456789ABCDEFGHIJKLMNOPQR.db").string();
    std::string dsn = "SyncPragma=NORMAL;Database=" + file;

    void SetUp() override
    {
        vesktest::DdsTest::SetUp();
        setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
    }
    std::string writer_cmd(const std::string &args)
    {
        return std::string(VESKC_DURABLE_WRITER_PEER) + " " + args;
    }
    // One line of the sqlite3 tool's answer (it waits while a writer commits).
    std::string query(const std::string &sql)
    {
        testsupport::ChildProcess c("sqlite3 -cmd '.timeout 20000' '" + file + "' '" + sql + "'");
        const std::string l = c.line();
        EXPECT_EQ(c.finish(), 0) << sql;
        return l;
    }
    // A reliable KEEP_ALL writer of `t` whose history is kept by the built-in SQLite plug-in,
    // with the plug-in properties `props` (names after "dds.data_writer.history.odbc_plugin.builtin.")
    // and what `adjust` changes in its QoS; nullptr when refused.
    DDS_DataWriter *sqlite_history_writer(DDS_DomainParticipant *p, DDS_Publisher *pub, DDS_Topic *t,
                                          DDS_DurabilityQosPolicyKind durability,
                                          const std::vector<std::pair<std::string, std::string>> &props,
                                          const std::function<void(DDS_DataWriterQos &)> &adjust = {})
    {
        DDS_DataWriterQos q = reliable_writer_qos(p);
        q.service.kind = DDS_PERSISTENCE_SERVICE_QOS;
        q.durability.kind = durability;
        q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        if (adjust) adjust(q);
        const std::string base = "dds.data_writer.history.odbc_plugin.builtin";
        DDS_PropertyQosPolicyHelper_add_property(&q.property, "dds.data_writer.history.plugin_name", base.c_str(),
                                                 DDS_BOOLEAN_FALSE);
        for (const auto &prop : props) {
            DDS_PropertyQosPolicyHelper_add_property(&q.property, (base + "." + prop.first).c_str(), prop.second.c_str(),
                                                     DDS_BOOLEAN_FALSE);
        }
        DDS_DataWriter *w = DDS_Publisher_create_datawriter(pub, t, &q, nullptr, 0);
        DDS_DataWriterQos_finalize(&q);
        return w;
    }
    // A reliable keep-all reader of `topic` with "isolate_in_service" set (it stays on the wire
    // and also takes the samples of the remote writer queues added to it); nullptr on failure.
    DDS_DataReader *isolate_in_service_reader(DDS_DomainParticipant *p)
    {
        DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
        DDS_DataReaderQos rq = reliable_reader_qos(p);
        rq.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        DDS_PropertyQosPolicyHelper_add_property(&rq.property, DDS_DATA_READER_ISOLATE_IN_SERVICE_PROPERTY, "1",
                                                 DDS_BOOLEAN_FALSE);
        DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(p),
                                                             DDS_Topic_as_topicdescription(t), &rq, nullptr, 0);
        DDS_DataReaderQos_finalize(&rq);
        return r;
    }
    // What a native late joiner with the given durability takes (KEYED/DISPOSED lines, sorted).
    std::vector<std::string> native_late_joiner(int durability, int expected, std::string *status)
    {
        testsupport::ChildProcess c(std::string(VESKC_NATIVE_DURABLE_PEER) + " " + std::to_string(domain) + " " +
                                    topic + " " + std::to_string(durability) + " " + std::to_string(expected) + " 20");
        std::vector<std::string> got;
        for (const std::string &l : lines_of(c, "END")) {
            if (l == "MATCHED" || l == "INCOMPATIBLE") *status = l;
            if (l.rfind("KEYED", 0) == 0 || l.rfind("DISPOSED", 0) == 0) got.push_back(l);
        }
        EXPECT_EQ(c.finish(), 0);
        std::sort(got.begin(), got.end());
        return got;
    }
    void write_and_crash(const std::string &history, int count, int volume, int dispose_id)
    {
        testsupport::ChildProcess w(writer_cmd("write " + std::to_string(domain) + " " + topic + " '" + dsn + "' " +
                                               history + " " + std::to_string(count) + " " + std::to_string(volume) +
                                               " " + std::to_string(dispose_id)));
        EXPECT_EQ(w.line(), "WRITTEN");
        EXPECT_EQ(w.finish(), 128 + 9) << "killed by SIGKILL";
    }
};

TEST_F(DurableHistoryTest, StoredRowsSurviveAKillAndReachLateJoinersOnlyWithRestore)
{
    // KEEP_LAST 2 over 3 keys: 7 writes and a dispose of key 2 leave two rows per key.
    write_and_crash("2", 7, 1, 2);
    EXPECT_EQ(query("SELECT count(*) FROM WH"), "6");
    EXPECT_EQ(query("SELECT group_concat(kind || \":\" || key_only) FROM (SELECT kind, key_only FROM WH ORDER BY seq)"),
              "0:0,0:0,0:0,0:0,0:0,1:1");
    EXPECT_EQ(query("SELECT hex(source_virtual_guid) FROM WH LIMIT 1"), "564952540102030405060708090A0B0C");

    const std::string stop = tmp.file("stop").string();
    testsupport::ChildProcess serve(writer_cmd("serve " + std::to_string(domain) + " " + topic + " '" + dsn + "' 2 1 " +
                                               stop + " 60"));
    ASSERT_EQ(serve.line(), "READY");

    std::string status;
    const std::vector<std::string> expected = {"DISPOSED 2",    "KEYED 1 v4 4", "KEYED 1 v7 7",
                                               "KEYED 2 v5 5", "KEYED 3 v3 3", "KEYED 3 v6 6"};
    EXPECT_EQ(native_late_joiner(DDS_TRANSIENT_LOCAL_DURABILITY_QOS, 6, &status), expected);
    EXPECT_EQ(status, "MATCHED");
    // A native TRANSIENT reader cannot match the TRANSIENT_LOCAL wire writer: no history.
    EXPECT_TRUE(native_late_joiner(DDS_TRANSIENT_DURABILITY_QOS, 0, &status).empty());
    EXPECT_EQ(status, "INCOMPATIBLE");

    // A platform TRANSIENT reader of a process without the persistence kind gets the rows, with
    // the writer's virtual GUID as their source.
    DDS_DomainParticipant *p = participant();
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_DataReaderQos rq = reliable_reader_qos(p);
    rq.durability.kind = DDS_TRANSIENT_DURABILITY_QOS;
    DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(p),
                                                         DDS_Topic_as_topicdescription(t), &rq, nullptr, 0);
    DDS_DataReaderQos_finalize(&rq);
    ASSERT_NE(r, nullptr);
    // A dispose shows as the instance state of the instance's last sample, or as a sample of its
    // own when it arrives after the others were taken.
    std::vector<std::string> got;
    std::map<std::string, int> ids; // instance handle bytes -> id
    std::set<std::string> disposed;
    std::vector<int64_t> taken_valid;
    EXPECT_TRUE(vesktest::wait_until([&] {
        std::vector<vesktest::Taken> taken;
        vesktest::read_or_take(r, true, taken);
        for (const auto &s : taken) {
            const std::string h(reinterpret_cast<const char *>(s.info.instance_handle.keyHash.value), 16);
            if (s.info.valid_data) {
                taken_valid.push_back((int64_t)s.info.source_timestamp.sec * 1000000000 + s.info.source_timestamp.nanosec);
                ids[h] = s.sample.id;
                got.push_back("KEYED " + std::to_string(s.sample.id) + " " + s.sample.text + " " +
                              std::to_string(s.sample.value));
                EXPECT_EQ(memcmp(s.info.original_publication_virtual_guid.value, k_virtual_guid.value, 16), 0);
                EXPECT_EQ(memcmp(s.info.source_guid.value, k_virtual_guid.value, 16), 0);
            }
            if (s.info.instance_state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE) disposed.insert(h);
        }
        return got.size() >= 5 && !disposed.empty();
    }, 20000));
    // Restored samples carry the timestamps they were written with.
    std::vector<std::string> stamps;
    for (const auto &s : taken_valid) stamps.push_back(std::to_string(s));
    std::sort(stamps.begin(), stamps.end());
    std::string joined;
    for (const auto &s : stamps) joined += (joined.empty() ? "" : ",") + s;
    EXPECT_EQ(joined, query("SELECT group_concat(t) FROM (SELECT CAST(written_timestamp AS TEXT) AS t FROM WH "
                            "WHERE kind = 0 ORDER BY t)"));
    for (const std::string &h : disposed) got.push_back("DISPOSED " + std::to_string(ids[h]));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    // The writer's builtin data shows the kind it has, not the wire's TRANSIENT_LOCAL.
    DDS_InstanceHandleSeq pubs;
    DDS_InstanceHandleSeq_initialize(&pubs);
    ASSERT_EQ(DDS_DataReader_get_matched_publications(r, &pubs), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_InstanceHandleSeq_get_length(&pubs), 1);
    DDS_PublicationBuiltinTopicData pub;
    DDS_PublicationBuiltinTopicData_initialize(&pub);
    ASSERT_EQ(DDS_DataReader_get_matched_publication_data(r, &pub, DDS_InstanceHandleSeq_get_reference(&pubs, 0)),
              DDS_RETCODE_OK);
    EXPECT_EQ(pub.durability.kind, DDS_PERSISTENT_DURABILITY_QOS);
    EXPECT_EQ(pub.service.kind, DDS_PERSISTENCE_SERVICE_QOS);
    DDS_PublicationBuiltinTopicData_finalize(&pub);
    DDS_InstanceHandleSeq_finalize(&pubs);
    DDS_DataReaderQos own = DDS_DataReaderQos_INITIALIZER;
    ASSERT_EQ(DDS_DataReader_get_qos(r, &own), DDS_RETCODE_OK);
    EXPECT_EQ(own.durability.kind, DDS_TRANSIENT_DURABILITY_QOS) << "the reader keeps the kind it asked for";
    DDS_DataReaderQos_finalize(&own);

    std::ofstream(stop).put('\n');
    EXPECT_EQ(serve.finish(), 0);
    unlink(stop.c_str());

    // restore "0": enable empties the file; a late joiner gets nothing.
    testsupport::ChildProcess clean(writer_cmd("serve " + std::to_string(domain) + " " + topic + " '" + dsn + "' 2 0 " +
                                               stop + " 60"));
    ASSERT_EQ(clean.line(), "READY");
    EXPECT_EQ(query("SELECT count(*) FROM WH"), "0");
    EXPECT_TRUE(native_late_joiner(DDS_TRANSIENT_LOCAL_DURABILITY_QOS, 0, &status).empty());
    EXPECT_EQ(status, "MATCHED");
    std::ofstream(stop).put('\n');
    EXPECT_EQ(clean.finish(), 0);
}

TEST_F(DurableHistoryTest, ACrashKeepsWhatTheLastCheckpointCommitted)
{
    write_and_crash("all", 150, 100, 0);
    EXPECT_EQ(query("SELECT count(*) FROM WH"), "100");
    EXPECT_EQ(query("SELECT min(seq) || \"-\" || max(seq) FROM WH"), "1-100");
}

TEST_F(DurableHistoryTest, ACheckpointPeriodCommitsWithoutAFurtherWrite)
{
    // 5 writes, far below the volume: the period alone commits them while the writer idles.
    const std::string stop = tmp.file("stop").string();
    testsupport::ChildProcess w(writer_cmd("write " + std::to_string(domain) + " " + topic + " '" + dsn +
                                           "' all 5 1000 0 100 " + stop));
    ASSERT_EQ(w.line(), "WRITTEN");
    EXPECT_TRUE(testsupport::wait_until([&] { return query("SELECT count(*) FROM WH") == "5"; }));
    std::ofstream(stop).put('\n');
    EXPECT_EQ(w.finish(), 128 + 9) << "killed by SIGKILL";
    EXPECT_EQ(query("SELECT count(*) FROM WH"), "5");
}

// With a checkpoint volume above 1 a thread of the writer stores the rows. A write that
// completes a volume returns with the volume committed; the rows after it wait for the next
// commit, here the writer's deletion; the file holds every row in write order.
TEST_F(DurableHistoryTest, RowsAreCommittedInWriteOrderAtEachVolumeAndWhenTheWriterIsDeleted)
{
    DDS_DomainParticipant *p = participant();
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_Publisher *pub = DDS_DomainParticipant_get_implicit_publisher(p);
    DDS_DataWriter *w =
        sqlite_history_writer(p, pub, t, DDS_PERSISTENT_DURABILITY_QOS, {{"dsn", dsn}, {"checkpoint_volume", "1000"}});
    ASSERT_NE(w, nullptr);
    // Each write carries its number as its source timestamp; samples and disposes alternate
    // over 7 keys. The last few rows follow a pause (the query): they still wait in the queue
    // when the writer is deleted.
    const int total = 2005;
    for (int i = 1; i <= total; i++) {
        DDS_WriteParams_t params = DDS_WRITEPARAMS_DEFAULT;
        params.source_timestamp = DDS_Time_t{i, 0};
        vesktest::KeyedSample s = vesktest::keyed(i % 7 + 1, "v", i);
        ASSERT_EQ(i % 10 == 0 ? DDS_DataWriter_dispose_w_params_untypedI(w, &s, &params)
                              : DDS_DataWriter_write_w_params_untypedI(w, &s, &params),
                  DDS_RETCODE_OK)
            << i;
        if (i == 1000 || i == 1999 || i == 2000) {
            EXPECT_EQ(query("SELECT count(*) FROM WH"), i == 1999 ? "1000" : std::to_string(i)) << i;
        }
    }
    EXPECT_EQ(query("SELECT count(*) FROM WH"), "2000") << "the last 5 rows wait for the next commit";
    ASSERT_EQ(DDS_Publisher_delete_datawriter(pub, w), DDS_RETCODE_OK);
    EXPECT_EQ(query("SELECT count(*) || \" \" || min(source_timestamp) || \" \" || max(source_timestamp) || \" \" || "
                    "sum(kind) FROM WH"),
              "2005 1000000000 2005000000000 200");
    EXPECT_EQ(query("SELECT count(*) FROM WH a JOIN WH b ON b.seq > a.seq AND b.source_timestamp <= a.source_timestamp"),
              "0")
        << "rows out of write order";
}

// A writer knows whether its last write, dispose or unregister of an instance was a dispose; a
// durable history restored from its file knows it of the instances the file leaves disposed.
TEST_F(DurableHistoryTest, AWriterTellsWhichInstancesItLeftDisposedAlsoAfterARestore)
{
    DDS_DomainParticipant *p = participant();
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_Publisher *pub = DDS_DomainParticipant_get_implicit_publisher(p);
    const auto disposedOf = [](DDS_DataWriter *w, int id) {
        vesktest::KeyedSample k = vesktest::keyed(id, "", 0);
        DDS_InstanceHandle_t h = DDS_HANDLE_NIL;
        h.isValid = DDS_BOOLEAN_TRUE;
        h.keyHash.length = 16;
        h.keyHash.value[3] = (DDS_Octet)id;  // the key hash of id, big-endian
        DDS_Boolean disposed = DDS_BOOLEAN_TRUE;
        EXPECT_EQ(DDS_DataWriter_is_instance_disposedI(w, &h, &disposed), DDS_RETCODE_OK);
        EXPECT_EQ(DDS_DataWriter_lookup_instance_untypedI(w, &k).isValid, DDS_BOOLEAN_TRUE) << id;
        return disposed == DDS_BOOLEAN_TRUE;
    };
    DDS_DataWriter *w = sqlite_history_writer(p, pub, t, DDS_PERSISTENT_DURABILITY_QOS, {{"dsn", dsn}});
    ASSERT_NE(w, nullptr);
    // Instance 1: written, disposed. 2: disposed, written again. 3: disposed by handle.
    const struct {
        int id;
        char action;  // w write, d dispose, h dispose by handle
    } steps[] = {{1, 'w'}, {1, 'd'}, {2, 'w'}, {2, 'd'}, {2, 'w'}, {3, 'w'}, {3, 'h'}};
    for (const auto &step : steps) {
        vesktest::KeyedSample s = vesktest::keyed(step.id, "v", step.id);
        DDS_WriteParams_t params = DDS_WRITEPARAMS_DEFAULT;
        params.handle = DDS_DataWriter_lookup_instance_untypedI(w, &s);
        ASSERT_EQ(step.action == 'w'   ? DDS_DataWriter_write_untypedI(w, &s, &DDS_HANDLE_NIL)
                  : step.action == 'd' ? DDS_DataWriter_dispose_untypedI(w, &s, &DDS_HANDLE_NIL)
                                       : DDS_DataWriter_dispose_w_params_untyped_generalI(w, nullptr, &params),
                  DDS_RETCODE_OK);
    }
    EXPECT_TRUE(disposedOf(w, 1));
    EXPECT_FALSE(disposedOf(w, 2));
    EXPECT_TRUE(disposedOf(w, 3));
    // Unknown instances and an invalid handle answer false.
    DDS_Boolean disposed = DDS_BOOLEAN_TRUE;
    DDS_InstanceHandle_t unknown = DDS_HANDLE_NIL;
    EXPECT_EQ(DDS_DataWriter_is_instance_disposedI(w, &unknown, &disposed), DDS_RETCODE_OK);
    EXPECT_FALSE(disposed);
    ASSERT_EQ(DDS_Publisher_delete_datawriter(pub, w), DDS_RETCODE_OK);

    DDS_DataWriter *restored =
        sqlite_history_writer(p, pub, t, DDS_PERSISTENT_DURABILITY_QOS, {{"dsn", dsn}, {"restore", "1"}});
    ASSERT_NE(restored, nullptr);
    EXPECT_TRUE(disposedOf(restored, 1));
    EXPECT_FALSE(disposedOf(restored, 2));
    EXPECT_TRUE(disposedOf(restored, 3));
    vesktest::KeyedSample again = vesktest::keyed(1, "v", 9);
    ASSERT_EQ(DDS_DataWriter_write_untypedI(restored, &again, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    EXPECT_FALSE(disposedOf(restored, 1));
    ASSERT_EQ(vesktest::unregister_by_handle(restored, 3), DDS_RETCODE_OK);
    DDS_InstanceHandle_t gone = DDS_HANDLE_NIL;
    gone.isValid = DDS_BOOLEAN_TRUE;
    gone.keyHash.length = 16;
    gone.keyHash.value[3] = 3;
    EXPECT_EQ(DDS_DataWriter_is_instance_disposedI(restored, &gone, &disposed), DDS_RETCODE_OK);
    EXPECT_FALSE(disposed) << "an unregistered instance is no longer the writer's";
    ASSERT_EQ(DDS_Publisher_delete_datawriter(pub, restored), DDS_RETCODE_OK);
}

// The function table of a WH file whose inserts or commits fail while `failing` is set.
struct FailingDriver {
    static inline std::atomic<bool> fail_execute{false}, fail_commit{false};
    static inline SQLRETURN (*real_execute)(SQLHSTMT) = nullptr;
    static inline SQLRETURN (*real_transact)(SQLHENV, SQLHDBC, SQLUSMALLINT) = nullptr;
    QELSqliteOdbcDriver table{};
    std::string text;
    FailingDriver()
    {
        if (!QELSqliteOdbcDriver_initialize(&table)) return;
        real_execute = table.SQLExecute;
        real_transact = table.SQLTransact;
        table.SQLExecute = [](SQLHSTMT s) { return fail_execute ? (SQLRETURN)SQL_ERROR : real_execute(s); };
        table.SQLTransact = [](SQLHENV e, SQLHDBC d, SQLUSMALLINT c) {
            return fail_commit ? (SQLRETURN)SQL_ERROR : real_transact(e, d, c);
        };
        char buffer[32];
        if (QELSqliteOdbcDriver_to_string(&table, buffer, sizeof buffer)) text = buffer;
    }
    ~FailingDriver() { QELSqliteOdbcDriver_finalize(&table); }
};

// A row that cannot be stored, or a volume that cannot be committed, is a fatal error: the
// fatal-error listener hears of it and the write of the row (volume 1), or the write completing
// the volume (the store thread's), returns an error. The next volume that is stored again
// returns OK.
TEST_F(DurableHistoryTest, AFailedStoreOrCommitIsFatalAndFailsTheWriteOfItsVolume)
{
    FailingDriver driver;
    ASSERT_FALSE(driver.text.empty());
    static std::atomic<int> fatal{0};
    const QELLogOnFatalErrorListener count_fatal = [](void *, const char *) { fatal++; };
    QELLog_setOnFatalErrorListener(count_fatal, nullptr);
    DDS_DomainParticipant *p = participant();
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_Publisher *pub = DDS_DomainParticipant_get_implicit_publisher(p);
    const struct {
        int volume;
        std::atomic<bool> *failing;
    } cases[] = {
        {1, &FailingDriver::fail_execute},
        {1, &FailingDriver::fail_commit},
        {10, &FailingDriver::fail_execute},
        {10, &FailingDriver::fail_commit},
    };
    int n = 0;
    for (const auto &c : cases) {
        const std::string what = std::string(c.failing == &FailingDriver::fail_commit ? "commit" : "insert") +
                                 " failing, volume " + std::to_string(c.volume);
        const std::string case_dsn = "Database=" + tmp.file("fail" + std::to_string(n++) + "WH01.db").string();
        DDS_DataWriter *w = sqlite_history_writer(
            p, pub, t, DDS_PERSISTENT_DURABILITY_QOS,
            {{"driver_ptr", driver.text}, {"dsn", case_dsn}, {"checkpoint_volume", std::to_string(c.volume)}});
        ASSERT_NE(w, nullptr) << what;
        // One volume stored, one failing, one stored again: the last write of each tells.
        const DDS_ReturnCode_t expected[] = {DDS_RETCODE_OK, DDS_RETCODE_ERROR, DDS_RETCODE_OK};
        int id = 0;
        for (int round = 0; round < 3; round++) {
            fatal = 0;
            *c.failing = round == 1;
            DDS_ReturnCode_t last = DDS_RETCODE_OK;
            for (int i = 0; i < c.volume; i++) {
                id++;
                vesktest::KeyedSample s = vesktest::keyed(id, "v", id);
                last = DDS_DataWriter_write_untypedI(w, &s, nullptr);
                if (i + 1 < c.volume) {
                    EXPECT_EQ(last, DDS_RETCODE_OK) << what << ", round " << round;
                }
            }
            *c.failing = false;
            EXPECT_EQ(last, expected[round]) << what << ", round " << round;
            EXPECT_EQ(fatal > 0, round == 1) << what << ", round " << round;
        }
        ASSERT_EQ(DDS_Publisher_delete_datawriter(pub, w), DDS_RETCODE_OK);
    }
    QELLog_clearOnFatalErrorListener(count_fatal, nullptr);
}

// A disk that is full fails every commit: each failed volume still fails its write, but the
// failure is said (and is fatal) once for the spell, not once per volume (a full disk under a
// persistence service gave four lines per sample). A commit that works again ends the spell; the
// next failure is said again.
TEST_F(DurableHistoryTest, CommitsFailingForAWholeSpellAreSaidOnce)
{
    FailingDriver driver;
    ASSERT_FALSE(driver.text.empty());
    static std::atomic<int> fatal{0};
    const QELLogOnFatalErrorListener count_fatal = [](void *, const char *) { fatal++; };
    QELLog_setOnFatalErrorListener(count_fatal, nullptr);
    DDS_DomainParticipant *p = participant();
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_Publisher *pub = DDS_DomainParticipant_get_implicit_publisher(p);
    DDS_DataWriter *w = sqlite_history_writer(p, pub, t, DDS_PERSISTENT_DURABILITY_QOS,
                                              {{"driver_ptr", driver.text}, {"dsn", dsn}, {"checkpoint_volume", "1"}});
    ASSERT_NE(w, nullptr);
    testsupport::LogCapture log;
    int id = 0;
    const auto write = [&](int count) {
        int failed = 0;
        for (int i = 0; i < count; i++) {
            ++id;
            vesktest::KeyedSample s = vesktest::keyed(id, "v", id);
            failed += DDS_DataWriter_write_untypedI(w, &s, nullptr) != DDS_RETCODE_OK;
        }
        return failed;
    };
    // Spell, commits again, second spell.
    const struct {
        bool failing;
        int writes;
        int failed;
        int fatal;  // so far
        size_t said;  // commit failures said so far
    } rounds[] = {{true, 30, 30, 1, 1}, {false, 3, 0, 1, 1}, {true, 5, 5, 2, 2}};
    fatal = 0;
    for (const auto &r : rounds) {
        FailingDriver::fail_commit = r.failing;
        EXPECT_EQ(write(r.writes), r.failed);
        FailingDriver::fail_commit = false;
        EXPECT_EQ(fatal.load(), r.fatal);
        EXPECT_EQ(log.count_containing("could not be committed"), r.said);
        EXPECT_EQ(log.count_containing("commit:"), r.said);
    }
    ASSERT_EQ(DDS_Publisher_delete_datawriter(pub, w), DDS_RETCODE_OK);
    QELLog_clearOnFatalErrorListener(count_fatal, nullptr);
}

// Under constant writing with the store thread, the write-ahead log is copied into the file
// off the commits and still starts over, again and again: its header's checkpoint sequence
// number goes up twice while the writes go on (without a checkpoint, or without starting over,
// it never would and the log would hold every row), and the file holds every row. How many
// writes a round of copying takes is the disk against the CPU: a round still going after
// 100000 rows (about 18 MiB, four times the log size that starts copying) gets its writes paced
// (a volume each 250 ms), so that however busy the disk is, the copying catches up with them
// and the rows kept stay bounded. The deadline only ends a hang.
TEST_F(DurableHistoryTest, TheWriteAheadLogStartsOverUnderConstantWriting)
{
    DDS_DomainParticipant *p = participant();
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_Publisher *pub = DDS_DomainParticipant_get_implicit_publisher(p);
    const int volume = 1000;
    DDS_DataWriter *w = sqlite_history_writer(p, pub, t, DDS_PERSISTENT_DURABILITY_QOS,
                                              {{"dsn", dsn + ";JournalMode=WAL"}, {"checkpoint_volume", std::to_string(volume)}});
    ASSERT_NE(w, nullptr);
    const std::string text(63, 'x');
    const std::filesystem::path log = file + "-wal";
    const int paced_after = 100000; // rows since the log last started over
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(75);
    int written = 0;
    int since_restart = 0;
    long long first = -1, last = -1;
    while ((first < 0 || last < first + 2) && std::chrono::steady_clock::now() < deadline) {
        if (since_restart >= paced_after) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        for (int i = 0; i < volume; i++) {
            ++written;
            vesktest::KeyedSample s = vesktest::keyed(written, text.c_str(), written);
            ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &s, nullptr), DDS_RETCODE_OK) << written;
        }
        since_restart += volume;
        // The write completing the volume returned with it committed, and no row waits: nothing
        // writes the log's header until the next write.
        const long long sequence = testsupport::wal_checkpoint_sequence(log);
        if (first < 0) first = sequence;
        if (sequence != last) since_restart = 0;
        last = sequence;
    }
    EXPECT_GE(last, first + 2) << written << " rows written, the log holds " << std::filesystem::file_size(log)
                               << " bytes";
    ASSERT_EQ(DDS_Publisher_delete_datawriter(pub, w), DDS_RETCODE_OK);
    EXPECT_EQ(query("SELECT count(*) FROM WH"), std::to_string(written));
    EXPECT_EQ(query("PRAGMA integrity_check"), "ok");
}

// With writes from several threads, the write completing a volume learns of failures of its own
// volume only: rows of every second volume fail to insert while two threads write, and exactly
// the completing writes of those volumes return an error (a failure of a later volume, stored
// before the completing write of a committed one woke, must not fail that write).
TEST_F(DurableHistoryTest, OnlyTheWritesCompletingAFailedVolumeReturnAnError)
{
    static std::atomic<int> inserts{0};
    static SQLRETURN (*real_execute)(SQLHSTMT) = nullptr;
    constexpr int k_volume = 2, k_rows_per_thread = 200;
    QELSqliteOdbcDriver table{};
    ASSERT_TRUE(QELSqliteOdbcDriver_initialize(&table));
    real_execute = table.SQLExecute;
    inserts = 0;
    // KEEP_ALL: one execute per row, in row order (the store thread's).
    table.SQLExecute = [](SQLHSTMT s) {
        const int row = ++inserts;
        return ((row - 1) / k_volume) % 2 == 1 ? (SQLRETURN)SQL_ERROR : real_execute(s);
    };
    char text[32];
    ASSERT_TRUE(QELSqliteOdbcDriver_to_string(&table, text, sizeof text));
    DDS_DomainParticipant *p = participant();
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_Publisher *pub = DDS_DomainParticipant_get_implicit_publisher(p);
    DDS_DataWriter *w = sqlite_history_writer(p, pub, t, DDS_PERSISTENT_DURABILITY_QOS,
                                              {{"driver_ptr", text},
                                               {"dsn", "Database=" + tmp.file("halfWH01.db").string()},
                                               {"checkpoint_volume", std::to_string(k_volume)}});
    ASSERT_NE(w, nullptr);
    std::atomic<int> errors{0};
    auto write = [&](int first) {
        for (int i = 0; i < k_rows_per_thread; i++) {
            vesktest::KeyedSample s = vesktest::keyed(first + i, "v", i);
            if (DDS_DataWriter_write_untypedI(w, &s, nullptr) != DDS_RETCODE_OK) errors++;
        }
    };
    std::thread a(write, 0), b(write, 100000);
    a.join();
    b.join();
    ASSERT_EQ(DDS_Publisher_delete_datawriter(pub, w), DDS_RETCODE_OK);
    QELSqliteOdbcDriver_finalize(&table);
    const int volumes = 2 * k_rows_per_thread / k_volume;
    EXPECT_EQ(errors.load(), volumes / 2);
}

// A partition change recreates the writer, which serves its history again from the file
// (restore "1"): rows still queued for the store thread (fewer than a volume after the last
// committed one, no period) are served too.
TEST_F(DurableHistoryTest, APartitionChangeServesTheRowsStillQueuedForTheStoreThread)
{
    DDS_DomainParticipant *p = participant();
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    auto partition_qos = [&](const char *name, DDS_PublisherQos *q) {
        DDS_StringSeq_from_array(&q->partition.name, const_cast<char **>(&name), 1);
    };
    DDS_PublisherQos pq = DDS_PublisherQos_INITIALIZER;
    DDS_DomainParticipant_get_default_publisher_qos(p, &pq);
    partition_qos("A", &pq);
    DDS_Publisher *pub = DDS_DomainParticipant_create_publisher(p, &pq, nullptr, 0);
    DDS_PublisherQos_finalize(&pq);
    ASSERT_NE(pub, nullptr);
    DDS_DataWriter *w = sqlite_history_writer(p, pub, t, DDS_TRANSIENT_DURABILITY_QOS,
                                              {{"dsn", dsn}, {"restore", "1"}, {"checkpoint_volume", "10"}});
    ASSERT_NE(w, nullptr);
    // A volume (its last write returns once it is committed), then rows that wait in the queue.
    for (int id = 1; id <= 14; id++) {
        vesktest::KeyedSample s = vesktest::keyed(id, "v", id);
        ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &s, nullptr), DDS_RETCODE_OK);
    }
    ASSERT_EQ(DDS_Publisher_get_qos(pub, &pq), DDS_RETCODE_OK);
    partition_qos("B", &pq);
    ASSERT_EQ(DDS_Publisher_set_qos(pub, &pq), DDS_RETCODE_OK);
    DDS_PublisherQos_finalize(&pq);

    DDS_SubscriberQos sq = DDS_SubscriberQos_INITIALIZER;
    DDS_DomainParticipant_get_default_subscriber_qos(p, &sq);
    const char *b = "B";
    DDS_StringSeq_from_array(&sq.partition.name, const_cast<char **>(&b), 1);
    DDS_Subscriber *sub = DDS_DomainParticipant_create_subscriber(p, &sq, nullptr, 0);
    DDS_SubscriberQos_finalize(&sq);
    ASSERT_NE(sub, nullptr);
    DDS_DataReaderQos rq = reliable_reader_qos(p);
    rq.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
    rq.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    DDS_DataReader *r = DDS_Subscriber_create_datareader(sub, DDS_Topic_as_topicdescription(t), &rq, nullptr, 0);
    DDS_DataReaderQos_finalize(&rq);
    ASSERT_NE(r, nullptr);
    std::set<int> ids;
    EXPECT_TRUE(take_ids(r, 14, ids)) << ids.size() << " of 14 samples served after the partition change";
}

TEST_F(DurableHistoryTest, UnusableStorageSettingsRefuseTheWriter)
{
    QELSqliteOdbcDriver driver{};
    ASSERT_TRUE(QELSqliteOdbcDriver_initialize(&driver));
    char registered[32];
    ASSERT_TRUE(QELSqliteOdbcDriver_to_string(&driver, registered, sizeof registered));
    const std::string good_dsn = "Database=" + file;
    // A damaged file of a good name: refused, and left as it was.
    const std::string junk = tmp.file("junkWH0123.db").string();
    std::string junk_bytes(4096, '\0');
    for (size_t i = 0; i < junk_bytes.size(); i++) junk_bytes[i] = (char)(i * 7 + 3);
    std::ofstream(junk, std::ios::binary) << junk_bytes;
    const struct {
        const char *what;
        std::string driver_ptr, dsn, extra_name, extra_value;
    } cases[] = {
        {"unregistered table", "0x1000", good_dsn, "", ""},
        {"garbage table text", "abc", good_dsn, "", ""},
        {"file name outside the rule", registered, "Database=" + tmp.file("evil.db").string(), "", ""},
        {"missing directory", registered, "Database=" + tmp.file("no/dirWH01.db").string(), "", ""},
        {"unknown attribute", registered, good_dsn + ";Mode=x", "", ""},
        {"bad restore", registered, good_dsn, "restore", "yes"},
        {"bad checkpoint volume", registered, good_dsn, "checkpoint_volume", "0"},
        {"not a database", registered, "Database=" + junk, "restore", "1"},
        {"not a database, emptied", registered, "Database=" + junk, "restore", "0"},
        {"path too long", registered, "Database=" + tmp.file(std::string(PATH_MAX, 'a') + "WH01.db").string(), "", ""},
    };
    DDS_DomainParticipant *p = participant();
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    const std::string base = "dds.data_writer.history.odbc_plugin.builtin.";
    for (const auto &c : cases) {
        DDS_DataWriterQos q = reliable_writer_qos(p);
        q.service.kind = DDS_PERSISTENCE_SERVICE_QOS;
        q.durability.kind = DDS_PERSISTENT_DURABILITY_QOS;
        DDS_PropertyQosPolicyHelper_add_property(&q.property, "dds.data_writer.history.plugin_name",
                                                 "dds.data_writer.history.odbc_plugin.builtin", DDS_BOOLEAN_FALSE);
        DDS_PropertyQosPolicyHelper_add_property(&q.property, (base + "driver_ptr").c_str(), c.driver_ptr.c_str(),
                                                 DDS_BOOLEAN_FALSE);
        DDS_PropertyQosPolicyHelper_add_property(&q.property, (base + "dsn").c_str(), c.dsn.c_str(), DDS_BOOLEAN_FALSE);
        if (!c.extra_name.empty()) {
            DDS_PropertyQosPolicyHelper_add_property(&q.property, (base + c.extra_name).c_str(), c.extra_value.c_str(),
                                                     DDS_BOOLEAN_FALSE);
        }
        DDS_DataWriter *w =
            DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(p), t, &q, nullptr, 0);
        DDS_DataWriterQos_finalize(&q);
        EXPECT_EQ(w, nullptr) << c.what;
    }
    EXPECT_NE(access(file.c_str(), F_OK), 0) << "no file was created";
    EXPECT_NE(access(tmp.file("evil.db").c_str(), F_OK), 0);
    std::ifstream in(junk, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), junk_bytes);
    QELSqliteOdbcDriver_finalize(&driver);
}

TEST_F(DurableHistoryTest, VirtualWritersAreTrackedAndDurableSubscriptionStateIsKept)
{
    DDS_DomainParticipant *p = participant();
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_DataWriterQos q = reliable_writer_qos(p);
    q.service.kind = DDS_PERSISTENCE_SERVICE_QOS;
    q.durability.kind = DDS_TRANSIENT_DURABILITY_QOS;
    q.history.kind = DDS_KEEP_LAST_HISTORY_QOS;
    q.history.depth = 1;
    DDS_PropertyQosPolicyHelper_add_property(&q.property, "dds.data_writer.history.enable_virtual_writer_info_tracking",
                                             "1", DDS_BOOLEAN_FALSE);
    DDS_DataWriter *w = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(p), t, &q, nullptr, 0);
    DDS_DataWriterQos_finalize(&q);
    ASSERT_NE(w, nullptr);
    std::vector<DDS_VirtualWriterInfo> emptied;
    ASSERT_EQ(DDS_DataWriter_set_empty_virtual_writer_callbackI(
                  w,
                  [](void *data, DDS_DataWriter *, const DDS_VirtualWriterInfo *info) {
                      static_cast<std::vector<DDS_VirtualWriterInfo> *>(data)->push_back(*info);
                  },
                  &emptied),
              DDS_RETCODE_OK);
    const DDS_GUID_t a = {{0xA}}, b = {{0xB}};
    auto write_from = [&](const DDS_GUID_t &source, int sn, bool unregister = false) {
        DDS_WriteParams_t params = DDS_WRITEPARAMS_DEFAULT;
        params.identity.writer_guid = source;
        params.identity.sequence_number = DDS_SequenceNumber_t{0, (DDS_UnsignedLong)sn};
        vesktest::KeyedSample s = vesktest::keyed(1, "x", sn);
        return unregister ? DDS_DataWriter_unregister_instance_w_params_untypedI(w, &s, &params)
                          : DDS_DataWriter_write_w_params_untypedI(w, &s, &params);
    };
    ASSERT_EQ(write_from(a, 5), DDS_RETCODE_OK);
    EXPECT_TRUE(emptied.empty());
    EXPECT_EQ(DDS_Entity_get_status_changes(DDS_DataWriter_as_entity(w)) & DDS_EMPTY_VIRTUAL_WRITER_STATUS, 0u);
    // KEEP_LAST 1: b's sample replaces a's, so a has nothing left in the history.
    ASSERT_EQ(write_from(b, 7), DDS_RETCODE_OK);
    ASSERT_EQ(emptied.size(), 1u);
    EXPECT_EQ(memcmp(emptied[0].virtual_guid.value, a.value, 16), 0);
    EXPECT_EQ(emptied[0].last_stamp, 5u);
    EXPECT_NE(DDS_Entity_get_status_changes(DDS_DataWriter_as_entity(w)) & DDS_EMPTY_VIRTUAL_WRITER_STATUS, 0u);
    DDS_VirtualWriterInfo *list = nullptr;
    DDS_Long n = 0;
    ASSERT_EQ(DDS_DataWriter_get_virtual_writer_info_listI(w, &list, &n), DDS_RETCODE_OK);
    ASSERT_EQ(n, 2);
    for (DDS_Long i = 0; i < n; i++) {
        const bool is_a = memcmp(list[i].virtual_guid.value, a.value, 16) == 0;
        EXPECT_EQ(list[i].sample_count, is_a ? 0 : 1);
        EXPECT_EQ(list[i].last_stamp, is_a ? 5u : 7u);
    }
    free(list);
    EXPECT_EQ(DDS_Entity_get_status_changes(DDS_DataWriter_as_entity(w)) & DDS_EMPTY_VIRTUAL_WRITER_STATUS, 0u)
        << "reading the list clears the status";
    // An unregister empties the instance.
    ASSERT_EQ(write_from(b, 8, true), DDS_RETCODE_OK);
    ASSERT_EQ(emptied.size(), 2u);
    EXPECT_EQ(memcmp(emptied[1].virtual_guid.value, b.value, 16), 0);

    // Durable-subscription state: intervals merged, kept per name.
    VESK_SequenceNumberInterval in[] = {{{0, 1}, {0, 3}}, {{0, 7}, {0, 8}}, {{0, 2}, {0, 5}}, {{0, 6}, {0, 6}},
                                        {{0, 20}, {0, 21}}};
    VESK_WriterHistory_DurableSubscriptionVirtualWriter vw{{1, 2, 3, 4}, 5, in};
    ASSERT_EQ(DDS_DataWriter_set_durable_subscription_infoI(w, "sub", &vw, 1), DDS_RETCODE_OK);
    VESK_WriterHistory_DurableSubscriptionVirtualWriter *out = nullptr;
    DDS_UnsignedLong count = 0;
    ASSERT_EQ(DDS_DataWriter_get_durable_subscription_infoI(w, "sub", &out, &count), DDS_RETCODE_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(out[0].guid[3], 4u);
    ASSERT_EQ(out[0].interval_count, 2u);
    EXPECT_EQ(out[0].intervals[0].first.low, 1u);
    EXPECT_EQ(out[0].intervals[0].last.low, 8u);
    EXPECT_EQ(out[0].intervals[1].first.low, 20u);
    VESK_WriterHistory_DurableSubscriptionVirtualWriter_free(out, count);
    ASSERT_EQ(DDS_DataWriter_get_durable_subscription_infoI(w, "other", &out, &count), DDS_RETCODE_OK);
    EXPECT_EQ(count, 0u);
    VESK_SequenceNumberInterval backwards{{0, 9}, {0, 3}};
    VESK_WriterHistory_DurableSubscriptionVirtualWriter bad{{1, 2, 3, 4}, 1, &backwards};
    EXPECT_EQ(DDS_DataWriter_set_durable_subscription_infoI(w, "sub", &bad, 1), DDS_RETCODE_BAD_PARAMETER);

    // Writers that are not durable-history writers have neither.
    DDS_DataWriter *plain = writer(p, t);
    EXPECT_EQ(DDS_DataWriter_get_virtual_writer_info_listI(plain, &list, &n), DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(DDS_DataWriter_set_durable_subscription_infoI(plain, "sub", &vw, 1), DDS_RETCODE_PRECONDITION_NOT_MET);
}

// The durable-subscription state of a writer as text: per virtual writer its GUID words and its
// intervals as high:low pairs.
std::string subscription_text(DDS_DataWriter *w, const char *name)
{
    VESK_WriterHistory_DurableSubscriptionVirtualWriter *out = nullptr;
    DDS_UnsignedLong count = 0;
    EXPECT_EQ(DDS_DataWriter_get_durable_subscription_infoI(w, name, &out, &count), DDS_RETCODE_OK);
    std::string text;
    for (DDS_UnsignedLong i = 0; i < count; i++) {
        text += "[";
        for (DDS_UnsignedLong g : out[i].guid) text += std::to_string(g) + " ";
        for (DDS_UnsignedLong k = 0; k < out[i].interval_count; k++) {
            const VESK_SequenceNumberInterval &iv = out[i].intervals[k];
            text += std::to_string(iv.first.high) + ":" + std::to_string(iv.first.low) + "-" +
                    std::to_string(iv.last.high) + ":" + std::to_string(iv.last.low) + " ";
        }
        text += "]";
    }
    VESK_WriterHistory_DurableSubscriptionVirtualWriter_free(out, count);
    return text;
}

TEST_F(DurableHistoryTest, DurableSubscriptionStateIsKeptInTheWhFileOnlyWithRestore)
{
    DDS_DomainParticipant *p = participant();
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_Publisher *pub = DDS_DomainParticipant_get_implicit_publisher(p);
    const std::string base = "dds.data_writer.history.odbc_plugin.builtin.";
    auto make_writer = [&](const char *restore) {
        DDS_DataWriterQos q = reliable_writer_qos(p);
        q.service.kind = DDS_PERSISTENCE_SERVICE_QOS;
        q.durability.kind = DDS_PERSISTENT_DURABILITY_QOS;
        DDS_PropertyQosPolicyHelper_add_property(&q.property, "dds.data_writer.history.plugin_name",
                                                 "dds.data_writer.history.odbc_plugin.builtin", DDS_BOOLEAN_FALSE);
        DDS_PropertyQosPolicyHelper_add_property(&q.property, (base + "dsn").c_str(), dsn.c_str(), DDS_BOOLEAN_FALSE);
        DDS_PropertyQosPolicyHelper_add_property(&q.property, (base + "restore").c_str(), restore, DDS_BOOLEAN_FALSE);
        DDS_DataWriter *w = DDS_Publisher_create_datawriter(pub, t, &q, nullptr, 0);
        DDS_DataWriterQos_finalize(&q);
        return w;
    };
    // Names go to the file as bound text; the second one would break a statement built as text.
    const char *const first = "sub";
    const char *const second = "it's \"sub\"; DROP TABLE WH; --";
    DDS_DataWriter *w = make_writer("0");
    ASSERT_NE(w, nullptr);
    VESK_SequenceNumberInterval a[] = {{{0, 1}, {0, 4}}, {{1, 0}, {2, 0xFFFFFFFFu}}};
    VESK_SequenceNumberInterval b[] = {{{0, 7}, {0, 7}}};
    VESK_WriterHistory_DurableSubscriptionVirtualWriter one[] = {{{1, 2, 3, 0xFFFFFFFFu}, 2, a}, {{5, 6, 7, 8}, 0, nullptr}};
    VESK_WriterHistory_DurableSubscriptionVirtualWriter two[] = {{{9, 9, 9, 9}, 1, b}};
    // A replaced state and a removed name leave no rows behind.
    ASSERT_EQ(DDS_DataWriter_set_durable_subscription_infoI(w, first, two, 1), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DataWriter_set_durable_subscription_infoI(w, "gone", two, 1), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DataWriter_set_durable_subscription_infoI(w, first, one, 2), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DataWriter_set_durable_subscription_infoI(w, second, two, 1), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DataWriter_set_durable_subscription_infoI(w, "gone", nullptr, 0), DDS_RETCODE_OK);
    const std::string want_first = "[1 2 3 4294967295 0:1-0:4 1:0-2:4294967295 ][5 6 7 8 ]";
    const std::string want_second = "[9 9 9 9 0:7-0:7 ]";
    ASSERT_EQ(subscription_text(w, first), want_first);
    ASSERT_EQ(subscription_text(w, second), want_second);
    // Committed when set: the file has the rows while the writer still runs.
    EXPECT_EQ(query("SELECT count(*) FROM DURABLE_SUBSCRIPTION"), "4");

    const struct {
        const char *restore;
        bool kept;
    } steps[] = {
        {"1", true},  // read back at enable
        {"1", true},  // and still in the file for the next restart
        {"0", false}, // emptied with the history
        {"1", false}, // and gone for good
    };
    for (const auto &step : steps) {
        ASSERT_EQ(DDS_Publisher_delete_datawriter(pub, w), DDS_RETCODE_OK);
        w = make_writer(step.restore);
        ASSERT_NE(w, nullptr) << step.restore;
        EXPECT_EQ(subscription_text(w, first), step.kept ? want_first : "") << step.restore;
        EXPECT_EQ(subscription_text(w, second), step.kept ? want_second : "") << step.restore;
        EXPECT_EQ(subscription_text(w, "gone"), "") << step.restore;
    }
    EXPECT_EQ(query("SELECT count(*) FROM WH"), "0") << "the names' text changed no statement";
}

TEST_F(DurableHistoryTest, AnIsolateInServiceReaderTakesWireAndQueuedSamplesInArrivalOrder)
{
    // "isolate_in_service" keeps the reader on the wire: it matches a native writer, and its
    // queue's samples join the wire samples in one history with the infos of their parameters.
    const std::string stop = tmp.file("stop").string();
    testsupport::ChildProcess native(std::string(VESKC_NATIVE_WRITER_PEER) + " " + std::to_string(domain) + " " +
                                     topic + " " + stop + " 60");
    DDS_DomainParticipant *p = participant();
    DDS_DataReader *r = isolate_in_service_reader(p);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(DDS_DataReader_is_isolatedI(r));
    const DDS_GUID_t queue = {{0x51, 0x55, 0x45, 0x55, 0x45, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1, 0x2}};
    const DDS_GUID_t source = {{0x53, 0x52, 0x43, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1, 0x2}};
    const DDS_GUID_t related = {{0x52, 0x45, 0x4C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1, 0x2}};
    ASSERT_EQ(DDS_DataReader_assert_remote_writer_queue(r, &queue, nullptr), DDS_RETCODE_OK);

    std::vector<vesktest::Taken> all;
    auto take_until = [&](const std::function<bool()> &done) {
        return vesktest::wait_until([&] {
            vesktest::read_or_take(r, true, all);
            return done();
        });
    };
    auto from_queue = [&](const vesktest::Taken &s) {
        DDS_InstanceHandle_t qh;
        DDS_GUID_to_instance_handle(&queue, &qh);
        return memcmp(s.info.publication_handle.keyHash.value, qh.keyHash.value, 16) == 0;
    };
    auto wire_count = [&] { return std::count_if(all.begin(), all.end(), [&](const auto &s) { return !from_queue(s); }); };
    ASSERT_TRUE(take_until([&] { return wire_count() >= 1; })) << "the native writer's samples arrive";

    DDS_WriteParams_t params = DDS_WRITEPARAMS_DEFAULT;
    params.source_guid = source;
    params.related_source_guid = related;
    params.identity.writer_guid = source;
    params.identity.sequence_number = DDS_SequenceNumber_t{0, 42};
    params.source_timestamp = DDS_Time_t{77, 5};
    params.flag = 3;
    vesktest::KeyedSample q = vesktest::keyed(2, "q1", 100);
    ASSERT_EQ(DDS_DataReader_add_sample_to_remote_writer_queue_untypedI(r, &queue, &q, &params), DDS_RETCODE_OK);
    // A take returns instance by instance: arrival order is the reception timestamps' order.
    auto earlier = [](const vesktest::Taken &a, const vesktest::Taken &b) {
        const DDS_Time_t &x = a.info.reception_timestamp, &y = b.info.reception_timestamp;
        return x.sec != y.sec ? x.sec < y.sec : x.nanosec < y.nanosec;
    };
    // Until a wire sample received after the queued one is taken (one counted after the add may
    // have been received before it, and stored only later, on a loaded machine).
    ASSERT_TRUE(take_until([&] {
        const auto q_taken = std::find_if(all.begin(), all.end(), from_queue);
        return q_taken != all.end() && std::any_of(all.begin(), all.end(), [&](const auto &s) {
                   return !from_queue(s) && earlier(*q_taken, s);
               });
    }));
    std::stable_sort(all.begin(), all.end(), earlier);
    std::string order;
    for (const auto &s : all) order += from_queue(s) ? "Q" : "W";
    EXPECT_NE(order.find("WQW"), std::string::npos) << order;
    EXPECT_EQ(std::count(order.begin(), order.end(), 'Q'), 1) << order;

    for (const auto &s : all) {
        if (!from_queue(s)) {
            EXPECT_EQ(s.sample.id, 1);
            EXPECT_NE(memcmp(s.info.source_guid.value, queue.value, 16), 0);
            // A writer without the identity trailer: its own GUID is the source, no related source.
            DDS_GUID_t pub;
            DDS_GUID_from_instance_handle(&pub, &s.info.publication_handle);
            EXPECT_NE(memcmp(pub.value, DDS_GUID_UNKNOWN.value, 16), 0);
            EXPECT_EQ(memcmp(s.info.source_guid.value, pub.value, 16), 0);
            EXPECT_EQ(memcmp(s.info.original_publication_virtual_guid.value, pub.value, 16), 0);
            EXPECT_EQ(memcmp(s.info.related_source_guid.value, DDS_GUID_UNKNOWN.value, 16), 0);
            continue;
        }
        ASSERT_TRUE(s.info.valid_data);
        EXPECT_STREQ(s.sample.text, "q1");
        EXPECT_EQ(memcmp(s.info.source_guid.value, source.value, 16), 0);
        EXPECT_EQ(memcmp(s.info.related_source_guid.value, related.value, 16), 0);
        EXPECT_EQ(memcmp(s.info.original_publication_virtual_guid.value, source.value, 16), 0);
        EXPECT_EQ(s.info.original_publication_virtual_sequence_number.low, 42u);
        EXPECT_EQ(memcmp(s.info.publication_virtual_guid.value, queue.value, 16), 0);
        EXPECT_EQ(s.info.source_timestamp.sec, 77);
        EXPECT_EQ(s.info.source_timestamp.nanosec, 5u);
        EXPECT_EQ(s.info.flag, 3);
        EXPECT_EQ(DDS_SampleInfo_get_stampI(&s.info), 42u);
    }

    // The queue's dispose and its deletion change the instance's state as a writer's would.
    ASSERT_EQ(DDS_DataReader_add_dispose_to_remote_writer_queue_untypedI(r, &queue, &q, nullptr), DDS_RETCODE_OK);
    all.clear();
    ASSERT_TRUE(take_until([&] {
        return std::any_of(all.begin(), all.end(), [&](const auto &s) {
            return from_queue(s) && s.info.instance_state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE;
        });
    }));
    EXPECT_EQ(DDS_DataReader_delete_remote_writer_queue(r, &queue), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DataReader_add_sample_to_remote_writer_queue_untypedI(r, &queue, &q, nullptr),
              DDS_RETCODE_PRECONDITION_NOT_MET);

    std::ofstream(stop).put('\n');
    EXPECT_EQ(native.finish(), 0);
}

TEST_F(DurableHistoryTest, AQueueDeletedWhileASampleIsAddedLeavesNoInstanceWithItsWriter)
{
    // A sample added to a wire reader's queue while another thread deletes it: whichever
    // comes first, the instance ends without the queue's writer (disposed, the default), never
    // alive with a writer that is gone.
    DDS_DomainParticipant *p = participant();
    DDS_DataReader *r = isolate_in_service_reader(p);
    ASSERT_NE(r, nullptr);
    int stored = 0;
    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE(round);
        const DDS_GUID_t queue = {{0x51, 0x55, 0x45, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, (uint8_t)(round >> 8),
                                   (uint8_t)round, 0x2}};
        ASSERT_EQ(DDS_DataReader_assert_remote_writer_queue(r, &queue, nullptr), DDS_RETCODE_OK);
        vesktest::KeyedSample q = vesktest::keyed(round + 1, "q", round);
        std::atomic<bool> go{false};
        std::thread adder([&] {
            while (!go.load()) {
            }
            (void)DDS_DataReader_add_sample_to_remote_writer_queue_untypedI(r, &queue, &q, nullptr);
        });
        go.store(true);
        // The deletion starts a little later round by round, sweeping across the add.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 100);
        while (std::chrono::steady_clock::now() < until) {
        }
        EXPECT_EQ(DDS_DataReader_delete_remote_writer_queue(r, &queue), DDS_RETCODE_OK);
        adder.join();
        std::vector<vesktest::Taken> taken;
        vesktest::read_or_take(r, true, taken);
        for (const auto &s : taken) {
            stored += s.info.valid_data ? 1 : 0;
            ASSERT_NE(s.info.instance_state, DDS_ALIVE_INSTANCE_STATE) << "instance " << s.sample.id;
        }
    }
    std::cout << stored << " of 300 samples were stored before their queue's deletion\n";
}

TEST_F(DurableHistoryTest, ATransientReaderMatchesAPlainTransientLocalWriterAndGetsItsHistory)
{
    // Unlike DDS, a platform TRANSIENT or PERSISTENT reader matches a TRANSIENT_LOCAL writer
    // (it is TRANSIENT_LOCAL on the wire) and joins late with its history.
    DDS_DomainParticipant *p = participant();
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_DataWriterQos wq = reliable_writer_qos(p);
    wq.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
    DDS_DataWriter *w = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(p), t, &wq, nullptr, 0);
    DDS_DataWriterQos_finalize(&wq);
    ASSERT_NE(w, nullptr);
    for (int id : {1, 2}) {
        vesktest::KeyedSample s = vesktest::keyed(id, "early", id);
        ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &s, nullptr), DDS_RETCODE_OK);
    }
    for (DDS_DurabilityQosPolicyKind kind : {DDS_TRANSIENT_DURABILITY_QOS, DDS_PERSISTENT_DURABILITY_QOS}) {
        DDS_DataReaderQos rq = reliable_reader_qos(p);
        rq.durability.kind = kind;
        DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(p),
                                                             DDS_Topic_as_topicdescription(t), &rq, nullptr, 0);
        DDS_DataReaderQos_finalize(&rq);
        ASSERT_NE(r, nullptr);
        std::set<int> ids;
        EXPECT_TRUE(take_ids(r, 2, ids)) << "durability kind " << kind;
        DDS_RequestedIncompatibleQosStatus st;
        ASSERT_EQ(DDS_DataReader_get_requested_incompatible_qos_status(r, &st), DDS_RETCODE_OK);
        EXPECT_EQ(st.total_count, 0);
        // The writer sees the kind the reader asked for, not the wire's TRANSIENT_LOCAL.
        DDS_InstanceHandle_t rh = DDS_Entity_get_instance_handle(DDS_DataReader_as_entity(r));
        DDS_SubscriptionBuiltinTopicData sub;
        DDS_SubscriptionBuiltinTopicData_initialize(&sub);
        EXPECT_TRUE(vesktest::wait_until(
            [&] { return DDS_DataWriter_get_matched_subscription_data(w, &sub, &rh) == DDS_RETCODE_OK; }));
        EXPECT_EQ(sub.durability.kind, kind);
        DDS_SubscriptionBuiltinTopicData_finalize(&sub);
        ASSERT_EQ(DDS_Subscriber_delete_datareader(DDS_DomainParticipant_get_implicit_subscriber(p), r), DDS_RETCODE_OK);
    }
}

} // namespace

// A writer whose instances come and go: what the WH file holds of an unregistered instance. A
// KEEP_LAST history that Cyclone serves lets an instance go at its unregister, so the file keeps
// none of its rows (it would otherwise grow by a row per instance, forever); a dispose after the
// unregister is served and stored. A KEEP_ALL history serves everything it was given and keeps it
// all. Either way a late joiner gets the same before and after a restore, with the store thread
// (volume 100) as without it.
TEST_F(DurableHistoryTest, TheRowsOfAnUnregisteredInstanceLeaveAKeepLastFile)
{
    const struct {
        int depth; // 0: KEEP_ALL
        const char *volume;
        const char *rows; // "id:kind" of every row after the writer is deleted, sorted
        const char *served;
    } cases[] = {
        {1, "1", "00000003:1 00000004:0 + 0", "3:D 4:2"},
        {1, "100", "00000003:1 00000004:0 + 0", "3:D 4:2"},
        {2, "1", "00000003:1 00000004:0 00000004:0 + 0", "3:D 4:1 4:2"},
        {2, "100", "00000003:1 00000004:0 00000004:0 + 0", "3:D 4:1 4:2"},
        {0, "1", "413 rows", nullptr},
        {0, "100", "413 rows", nullptr},
    };
    DDS_DomainParticipant *p = participant();
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_Publisher *pub = DDS_DomainParticipant_get_implicit_publisher(p);
    DDS_Subscriber *sub = DDS_DomainParticipant_get_implicit_subscriber(p);
    const int churn = 200; // instances 101..300, written once and unregistered
    // What a TRANSIENT late joiner gets: "id:value" per sample, "id:D" per instance seen disposed.
    const auto late_joiner = [&](const std::string &expected) {
        DDS_DataReaderQos rq = reliable_reader_qos(p);
        rq.durability.kind = DDS_TRANSIENT_DURABILITY_QOS;
        DDS_DataReader *r = DDS_Subscriber_create_datareader(sub, DDS_Topic_as_topicdescription(t), &rq, nullptr, 0);
        DDS_DataReaderQos_finalize(&rq);
        std::multiset<std::string> got;
        std::string text;
        vesktest::wait_until([&] {
            std::vector<vesktest::Taken> taken;
            vesktest::read_or_take(r, true, taken);
            for (const auto &s : taken) {
                const int id = s.info.instance_handle.keyHash.value[3] | (s.info.instance_handle.keyHash.value[2] << 8);
                if (s.info.valid_data) got.insert(std::to_string(id) + ":" + std::to_string(s.sample.value));
                if (s.info.instance_state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE) got.insert(std::to_string(id) + ":D");
            }
            std::set<std::string> once(got.begin(), got.end());
            text.clear();
            for (const auto &g : once) text += (text.empty() ? "" : " ") + g;
            return text == expected;
        }, 10000);
        EXPECT_EQ(DDS_Subscriber_delete_datareader(sub, r), DDS_RETCODE_OK);
        return text;
    };
    const auto make_writer = [&](int depth, const char *volume, const char *restore) {
        return sqlite_history_writer(p, pub, t, DDS_TRANSIENT_DURABILITY_QOS,
                                     {{"dsn", dsn}, {"checkpoint_volume", volume}, {"restore", restore}},
                                     [&](DDS_DataWriterQos &q) {
                                         q.writer_data_lifecycle.autodispose_unregistered_instances = DDS_BOOLEAN_FALSE;
                                         if (depth > 0) {
                                             q.history.kind = DDS_KEEP_LAST_HISTORY_QOS;
                                             q.history.depth = depth;
                                         }
                                     });
    };
    const auto rows = [&](int depth) {
        if (depth == 0) return query("SELECT count(*) FROM WH") + " rows";
        // The rows of instances 1 to 4, then how many rows the instances that came and went left.
        return query("SELECT group_concat(r, \" \") || \" + \" || (SELECT count(*) FROM WH WHERE hex(key_hash) >= "
                     "\"00000065\") FROM (SELECT substr(hex(key_hash), 1, 8) || \":\" || kind AS r FROM WH WHERE "
                     "hex(key_hash) < \"00000065\" ORDER BY r)");
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + ", volume " + c.volume);
        DDS_DataWriter *w = make_writer(c.depth, c.volume, "0");
        ASSERT_NE(w, nullptr);
        const auto act = [&](char what, int id, int value) {
            vesktest::KeyedSample s = vesktest::keyed(id, "v", value);
            ASSERT_EQ(what == 'w'   ? DDS_DataWriter_write_untypedI(w, &s, &DDS_HANDLE_NIL)
                      : what == 'd' ? DDS_DataWriter_dispose_untypedI(w, &s, &DDS_HANDLE_NIL)
                                    : DDS_DataWriter_unregister_instance_untypedI(w, &s, &DDS_HANDLE_NIL),
                      DDS_RETCODE_OK)
                << what << id;
        };
        // 1: unregistered; 2: disposed, then unregistered; 3: unregistered, then disposed (a
        // dispose of an instance the writer had let go); 4: stays. Then the instances that come
        // and go.
        for (int id = 1; id <= 4; id++) {
            act('w', id, 1);
            act('w', id, 2);
        }
        act('u', 1, 0);
        act('d', 2, 0);
        act('u', 2, 0);
        act('u', 3, 0);
        act('d', 3, 0);
        for (int id = 101; id < 101 + churn; id++) act('w', id, 1);
        for (int id = 101; id < 101 + churn; id++) act('u', id, 0);
        // What a late joiner gets from the writer that wrote it all.
        std::string expected = c.served != nullptr ? c.served : "";
        if (c.served == nullptr) {
            // KEEP_ALL: every sample written, and the disposed instances.
            std::set<std::string> all = {"2:D", "3:D"};
            for (int id = 1; id <= 4; id++) all.insert({std::to_string(id) + ":1", std::to_string(id) + ":2"});
            for (int id = 101; id < 101 + churn; id++) all.insert(std::to_string(id) + ":1");
            expected.clear();
            for (const auto &a : all) expected += (expected.empty() ? "" : " ") + a;
        }
        const std::string served = late_joiner(expected);
        EXPECT_EQ(served, expected);
        ASSERT_EQ(DDS_Publisher_delete_datawriter(pub, w), DDS_RETCODE_OK);
        EXPECT_EQ(rows(c.depth), c.rows);
        // Restored, the history serves the same.
        w = make_writer(c.depth, c.volume, "1");
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(late_joiner(served), served);
        ASSERT_EQ(DDS_Publisher_delete_datawriter(pub, w), DDS_RETCODE_OK);
        EXPECT_EQ(rows(c.depth), c.rows);
    }
}
