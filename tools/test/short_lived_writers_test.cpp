// Writers that live a moment, as the shipped launchers meet them: a native Cyclone program makes
// writers of one topic one after the other, each deleted as soon as it is made, in a domain that
// the routing service routes "DCPSPublication" out of (into an ordinary topic of another domain,
// read there by a native program built from the standard builtin-topic types), or that the
// recording service records. Every writer's publication arrives, then its leaving, whether the
// type of its topic was resolved before it left or not (it mostly was not: the type look-up asks
// writers that are gone).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWriters = 200;
constexpr int kGapMs = 20;

// The value of "name=" in a line of the native publications reader ("" when absent).
std::string field(const std::string &line, const std::string &name)
{
    const std::string key = " " + name + "=";
    const size_t at = line.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    return line.substr(from, line.find(' ', from) - from);
}

// The word after `head` in a line "head word" ("" when the line is something else).
std::string after(const std::string &line, const std::string &head)
{
    return line.rfind(head + " ", 0) == 0 ? line.substr(head.size() + 1) : "";
}

class ShortLivedWriters : public ::testing::Test {
protected:
    void SetUp() override
    {
        domain_ = testsupport::next_domain_id();
        topic_ = testsupport::unique_topic_name("Churn");
        // The native programs bind to loopback with the platform's own configuration.
        setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
    }

    // The native program that makes the writers; it first makes an anchor writer that stays and
    // waits for the go file.
    std::string churnCommand() const
    {
        return std::string(VESKC_NATIVE_PEER) + " churn " + std::to_string(domain_) + " " + topic_ + " " +
               std::to_string(kWriters) + " " + std::to_string(kGapMs) + " 120 " + go_.path();
    }

    // Lets the native program make its writers, and reads the GUIDs of what it made.
    std::vector<std::string> churn(testsupport::ChildProcess &peer)
    {
        go_.create();
        std::vector<std::string> writers;
        for (std::string line = peer.line(); !line.empty() && line != "DONE"; line = peer.line()) {
            const std::string guid = after(line, "WRITER");
            if (!guid.empty()) writers.push_back(guid);
        }
        return writers;
    }

    int domain_ = 0;
    std::string topic_;
    testsupport::GoFile go_;
    testsupport::TempDir dir_{"short_lived_writers"};
};

TEST_F(ShortLivedWriters, EveryPublicationAndItsDisposalIsRoutedByADcpsPublicationRoute)
{
    const int routedDomain = testsupport::next_domain_id();
    const std::string routed = testsupport::unique_topic_name("RoutedPublications");
    const std::string record = "<registered_type_name>DDS_PublicationBuiltinTopicData</registered_type_name>"
                               "<creation_mode>IMMEDIATE</creation_mode>";
    const fs::path config = dir_.write_file(
        "route.xml",
        "<dds><routing_service name=\"rs\"><domain_route name=\"dr\">"
        "<participant name=\"A\"><domain_id>" + std::to_string(domain_) + "</domain_id></participant>"
        "<participant name=\"B\"><domain_id>" + std::to_string(routedDomain) + "</domain_id></participant>"
        "<session name=\"s\"><topic_route name=\"publications\">"
        "<input participant=\"A\"><topic_name>DCPSPublication</topic_name>" + record + "</input>"
        "<output participant=\"B\"><topic_name>" + routed + "</topic_name>" + record +
        "<datawriter_qos><durability><kind>TRANSIENT_LOCAL_DURABILITY_QOS</kind></durability>"
        "<reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>"
        "<history><kind>KEEP_ALL_HISTORY_QOS</kind></history></datawriter_qos></output>"
        "</topic_route></session></domain_route></routing_service></dds>");
    // Ends once every writer of the churned topic has been published and has gone, or after 120 s.
    testsupport::ChildProcess reader(std::string(NATIVE_PUBLICATIONS_READER) + " " + std::to_string(routedDomain) + " " +
                                     routed + " " + topic_ + " 120 " + std::to_string(kWriters));
    ASSERT_TRUE(reader.started());
    ASSERT_EQ(reader.line(), "READY");
    testsupport::ServiceProcess service({ROUTING_SERVICE_PATH, "-cfgFile", config.string(), "-cfgName", "rs",
                                         "-skipDefaultFiles"},
                                        dir_.file("routing_service.log").string());
    ASSERT_TRUE(service.started());
    ASSERT_EQ(reader.line(), "MATCHED") << service.output();

    testsupport::ChildProcess peer(churnCommand());
    ASSERT_TRUE(peer.started());
    const std::string anchor = after(peer.line(), "READY");
    ASSERT_FALSE(anchor.empty());
    // The writers are made once the service has discovered the program (its anchor is routed).
    std::string transcript;
    for (std::string line = reader.line();; line = reader.line()) {
        ASSERT_FALSE(line.empty()) << transcript << service.output();
        transcript += line + "\n";
        if (field(line, "key") == anchor) break;
    }
    const std::vector<std::string> writers = churn(peer);
    ASSERT_EQ(writers.size(), (size_t)kWriters);

    std::set<std::string> published;
    std::map<std::string, std::string> gone; // key -> state, for keys published before
    std::set<std::string> goneFirst;         // keys that went before they were published
    std::string last;
    for (std::string line = reader.line(); !line.empty(); line = reader.line()) {
        last = line;
        const std::string key = field(line, "key");
        if (line.rfind("publication ", 0) == 0 && field(line, "topic") == topic_) {
            published.insert(key);
        } else if (line.rfind("gone ", 0) == 0) {
            if (published.count(key) != 0) {
                gone[key] = field(line, "state");
            } else {
                goneFirst.insert(key);
            }
        }
    }
    EXPECT_EQ(reader.finish(), 0) << last;
    int missing = 0, notGone = 0, early = 0;
    for (const std::string &w : writers) {
        missing += published.count(w) == 0;
        notGone += gone.count(w) == 0;
        early += goneFirst.count(w) != 0;
    }
    EXPECT_EQ(missing, 0) << "of " << kWriters << " publications never routed";
    EXPECT_EQ(notGone, 0) << "of " << kWriters << " writers' leaving never routed after their publication";
    EXPECT_EQ(early, 0) << "of " << kWriters << " writers' leaving routed before their publication";
    for (const auto &kv : gone) EXPECT_EQ(kv.second, "disposed") << kv.first;
    EXPECT_EQ(service.stop(), 0) << service.output();
    if (HasFailure()) std::printf("routing service output:\n%s\n", service.output().c_str());
}

// A read-only view of a recording's discovery database; every query waits for the recorder's
// writes instead of failing while the file is busy.
class Discovery {
public:
    explicit Discovery(const fs::path &file)
    {
        if (fs::exists(file) && sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db_, 10000);
        }
    }
    ~Discovery() { sqlite3_close(db_); }
    // The publications of a topic by their writer GUID (lower-case hex): how many rows hold the
    // publication's data, and how many tell its disposal (rows without data; the instance state
    // of a row with data is the one the recorder found when it took it).
    std::map<std::string, std::pair<int, int>> publications(const std::string &topic) const
    {
        std::map<std::string, std::pair<int, int>> out;
        sqlite3_stmt *st = nullptr;
        const char *sql = "SELECT hex(SampleInfo_instance_handle), SampleInfo_valid_data, SampleInfo_instance_state "
                          "FROM DCPSPublication WHERE (PublicationData_topic_name = ?1 AND SampleInfo_valid_data) OR "
                          "(NOT SampleInfo_valid_data AND SampleInfo_instance_state = ?2)";
        if (db_ == nullptr || sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) return out;
        sqlite3_bind_text(st, 1, topic.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 2, DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE);
        while (sqlite3_step(st) == SQLITE_ROW) {
            const char *hex = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
            std::string key = hex != nullptr ? hex : "";
            for (char &c : key) c = (char)std::tolower((unsigned char)c);
            auto &counts = out[key];
            (sqlite3_column_int(st, 1) != 0 ? counts.first : counts.second)++;
        }
        sqlite3_finalize(st);
        return out;
    }

private:
    sqlite3 *db_ = nullptr;
};

TEST_F(ShortLivedWriters, EveryPublicationAndItsDisposalIsInTheRecordingsDiscoveryTables)
{
    const fs::path workspace = dir_.path() / "workspace";
    fs::create_directories(workspace);
    const fs::path config = dir_.write_file(
        "record.xml",
        "<dds><recording_service name=\"rec\"><storage><sqlite><storage_format>XCDR_AUTO</storage_format><fileset>"
        "<workspace_dir>" + workspace.string() + "</workspace_dir><execution_dir_expression>rec</execution_dir_expression>"
        "<filename_expression>rec.db</filename_expression></fileset><overwrite_policy_kind>OVERWRITE</overwrite_policy_kind>"
        "</sqlite></storage><domain_participant name=\"p\"><domain_id>" + std::to_string(domain_) +
        "</domain_id></domain_participant><session name=\"s\" default_participant_ref=\"p\"><topic_group name=\"g\">"
        "<allow_topic_name_filter>" + topic_ + "*</allow_topic_name_filter></topic_group></session></recording_service></dds>");
    testsupport::ServiceProcess service({RECORDING_SERVICE_PATH, "record", "-cfgFile", config.string(), "-cfgName", "rec"},
                                        dir_.file("recording_service.log").string());
    ASSERT_TRUE(service.started());
    const fs::path discovery = workspace / "rec" / "discovery.db";

    testsupport::ChildProcess peer(churnCommand());
    ASSERT_TRUE(peer.started());
    const std::string anchor = after(peer.line(), "READY");
    ASSERT_FALSE(anchor.empty());
    // The writers are made once the recorder has discovered the program (its anchor is stored).
    ASSERT_TRUE(testsupport::wait_until([&] {
        const auto rows = Discovery(discovery).publications(topic_ + "Anchor");
        return rows.count(anchor) != 0 && rows.at(anchor).first > 0;
    })) << service.output();
    const std::vector<std::string> writers = churn(peer);
    ASSERT_EQ(writers.size(), (size_t)kWriters);

    // Waits until every writer's publication and disposal are stored; the verdict is on what is
    // there then (the wait only ends a hang).
    auto stored = [&](const std::map<std::string, std::pair<int, int>> &rows, int *published, int *gone) {
        *published = *gone = 0;
        for (const std::string &w : writers) {
            auto it = rows.find(w);
            *published += it != rows.end() && it->second.first > 0;
            *gone += it != rows.end() && it->second.second > 0;
        }
        return *published == kWriters && *gone == kWriters;
    };
    int published = 0, gone = 0;
    testsupport::wait_until([&] { return stored(Discovery(discovery).publications(topic_), &published, &gone); });
    EXPECT_EQ(service.stop(), 0) << service.output();
    stored(Discovery(discovery).publications(topic_), &published, &gone);
    EXPECT_EQ(published, kWriters) << "publications stored";
    EXPECT_EQ(gone, kWriters) << "disposals stored";
    EXPECT_EQ(peer.finish(), 0);
}

} // namespace
