// Purge of a service topic's sample-log files: exact names only.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "persistence/service/service_topic_log.h"
#include "testsupport/testsupport.h"
#include "vesk/core/encoding.h"

namespace {

TEST(ServiceTopicLogNames, OnlyTheBookmarkAndNumberedSegmentsOfTheLogMatch)
{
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
    EXPECT_TRUE(PERSISTENCEServiceTopicLog_isFileOfLog("LGABC_7.db", nullptr, "ABC"));
    EXPECT_FALSE(PERSISTENCEServiceTopicLog_isFileOfLog("LG.db", "", ""));
}

class ServiceTopicLogPurge : public testsupport::TempDirTest {
protected:
    void touch(const std::string &name) { std::ofstream(dir() + "/" + name) << "x"; }
    bool exists(const std::string &name) const
    {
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
    const std::string log = name;

    const std::string removed[] = {"pLG" + log + ".db", "pLG" + log + "_0.db", "pLG" + log + "_42.db"};
    const std::string kept[] = {"xpLG" + log + ".db", "pLG" + log + ".bak", "pWH" + log + ".db",
                                "pLG" + log + "_0.db.old", "qLG" + log + ".db"};
    for (const auto &f : removed) touch(f);
    for (const auto &f : kept) touch(f);
    // A directory with a log's name is not a file of the log.
    const std::string directory = "pLG" + log + "_9.db";
    ASSERT_EQ(mkdir((dir() + "/" + directory).c_str(), 0700), 0);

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

}  // namespace
