// The account of samples a recording could not store: one error when a file starts failing, a
// reminder with the count at most once a period, one line when storing resumes, and the count
// of a file still failing when the recording ends.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "log_capture.hpp"
#include "qel/recording/sqlite/StoreFaults.hpp"

using qel::recording::sqlite::StoreFaults;

TEST(StoreFaults, AFailingFileIsReportedOnceThenRemindedWithItsCountsAndResumesWithItsLoss)
{
    RecordingVerbosity warnings(7);
    struct Case {
        const char *name;
        std::chrono::milliseconds period;
        std::size_t reminders;       // over nine failures after the first
        const char *last_reminder;   // its counts, "" for none
        std::size_t second_spell;    // lines about a second spell right after the first
        const char *last_line;       // as the account ends
    };
    for (const Case &c :
         {Case{"an hour", std::chrono::hours(1), 0, "", 0,
               "Storing samples into /d/a.db resumed. 3 samples were not stored while it failed again for short "
               "spells (disk I/O error)."},
          Case{"no wait", std::chrono::milliseconds(0), 9,
               "10 samples not stored since the last report, 100 since storing began to fail.", 2,
               "Storing samples into /d/metadata.db failed until the recording ended: 0 samples"}}) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        {
            StoreFaults faults(c.period);
            for (int i = 0; i < 10; ++i) faults.failed("/d/a.db", "database or disk is full", 10);
            EXPECT_TRUE(faults.failing());
            EXPECT_EQ(log.count_containing("Cannot store samples into /d/a.db: database or disk is full."), 1u);
            EXPECT_EQ(log.count_containing("Still cannot store samples into /d/a.db"), c.reminders);
            EXPECT_EQ(log.lines().size(), 1u + c.reminders);
            if (c.reminders > 0) {
                EXPECT_NE(log.lines().back().find(c.last_reminder), std::string::npos) << log.lines().back();
            }
            faults.failed("/d/metadata.db", "database or disk is full", 0);
            EXPECT_EQ(log.count_containing("Cannot store samples into /d/metadata.db"), 1u);
            faults.stored("/d/a.db");
            faults.stored("/d/a.db");  // once only
            EXPECT_EQ(log.count_containing("Storing samples into /d/a.db resumed. 100 samples were not stored while it failed."),
                      1u);
            EXPECT_EQ(faults.lost(), 100u);
            EXPECT_TRUE(faults.failing());  // the metadata file still is
            // A second spell soon after the first ended (a disk that frees a little room now and
            // then): announced only when a period has passed since the last line, counted anyway.
            const std::size_t before = log.lines().size();
            faults.failed("/d/a.db", "disk I/O error", 3);
            faults.stored("/d/a.db");
            EXPECT_EQ(log.lines().size() - before, c.second_spell) << ::testing::PrintToString(log.lines());
            EXPECT_EQ(faults.lost(), 103u);
        }
        EXPECT_EQ(log.count_containing(c.last_line), 1u) << ::testing::PrintToString(log.lines());
        EXPECT_EQ(log.count_containing("/d/a.db failed until"), 0u);
    }
}

// The losses of short spells soon after a resume are said by the first store once the period
// has passed, not only when the recording ends.
TEST(StoreFaults, ShortSpellsAreSaidByTheFirstStoreAfterThePeriod)
{
    RecordingVerbosity warnings(7);
    LogCapture log;
    // The five calls below must fall within one period: a second is far more than they take on
    // any machine, while a thread kept off the CPU on a busy machine can miss 100 ms.
    const auto period = std::chrono::seconds(1);
    StoreFaults faults(period);
    faults.failed("/d/a.db", "database or disk is full", 5);
    faults.stored("/d/a.db");
    faults.failed("/d/a.db", "database or disk is full", 7);
    faults.stored("/d/a.db");
    faults.stored("/d/a.db");
    EXPECT_EQ(log.lines().size(), 2u) << ::testing::PrintToString(log.lines());
    const auto said = StoreFaults::Clock::now();
    while (StoreFaults::Clock::now() - said < 2 * period) std::this_thread::sleep_for(period / 4);
    faults.stored("/d/a.db");
    faults.stored("/d/a.db");
    EXPECT_EQ(log.count_containing("Storing samples into /d/a.db resumed. 7 samples were not stored while it failed."),
              1u)
            << ::testing::PrintToString(log.lines());
    EXPECT_EQ(log.lines().size(), 3u);
}

TEST(StoreFaults, OnlyCodesOfAFileThatCannotBeWrittenAreFaultsOfTheFile)
{
    for (const int code : {SQLITE_FULL, SQLITE_IOERR, SQLITE_IOERR_WRITE, SQLITE_READONLY, SQLITE_READONLY_DBMOVED,
                           SQLITE_CANTOPEN, SQLITE_PERM})
        EXPECT_TRUE(StoreFaults::file_fault(code)) << code;
    for (const int code : {SQLITE_OK, SQLITE_ERROR, SQLITE_CONSTRAINT, SQLITE_TOOBIG, SQLITE_MISUSE, SQLITE_RANGE})
        EXPECT_FALSE(StoreFaults::file_fault(code)) << code;
}
