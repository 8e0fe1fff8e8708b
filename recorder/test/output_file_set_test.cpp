// Output file sets: rollover conditions, the rollover timer thread, the execution directory and
// its lock, on real SQLite files in a temporary directory.
#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "qel/recording/sqlite/SQLiteStorageGuard.hpp"
#include "qel/recording/storage/filesets/AbstractDatabasePathObject.hpp"
#include "qel/recording/storage/filesets/ExecutionDirectory.hpp"
#include "qel/recording/storage/filesets/ExpressionParser.hpp"
#include "qel/recording/storage/filesets/FileRolloverTimer.hpp"
#include "qel/recording/storage/filesets/OutputFileSetModel.hpp"
#include "qel/recording/storage/filesets/RolloverConditions.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "testsupport/testsupport.h"

using namespace qel::recording::storage::filesets;
using qel::recording::config::DO_NOT_TOUCH;
using qel::recording::config::OVERWRITE;
using qel::recording::config::OverwritePolicyKind;
using qel::recording::config::SizeProperty;
using qel::recording::config::StartTimeProperty;
using qel::recording::config::TimeLimitProperty;
using qel::recording::sqlite::SQLiteStorageGuard;
using qel::rodidave::ServiceException;
using qel::rodidave::SQLiteConnection;
using qel::rodidave::util::Path;

namespace {

std::string failure_of(const std::function<void()> &f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

// The rows of table t in a file.
int64_t count_rows(const std::string &file)
{
    sqlite3 *db = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM t", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

// The names of the calling process's threads.
std::vector<std::string> thread_names()
{
    std::vector<std::string> names;
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr) return names;
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(dir);
    return names;
}

bool timer_thread_alive()
{
    for (const auto &name : thread_names())
        if (name == FileRolloverTimer::THREAD_NAME) return true;
    return false;
}

// The user-data files of a recording as the file set keeps them: the current file named by the
// file-name expression, switched under the writer lock, rows in one table t.
class UserDataFiles : public AbstractDatabasePathObject {
public:
    UserDataFiles(const std::string &expression, bool rollover_allowed, OverwritePolicyKind policy)
        : AbstractDatabasePathObject(WRITE), parser_(expression, rollover_allowed), policy_(policy)
    {
    }

    void database_path(const Path &directory) override
    {
        directory_ = directory;
        open_next();
    }

    // The switch the timer asks for: close the current file, open the next one.
    void rollover()
    {
        std::lock_guard<std::mutex> lock(guard.mutex());
        connection_->disconnect();
        open_next();
        ++rollovers;
    }

    void insert(int64_t value)
    {
        std::lock_guard<std::mutex> lock(guard.mutex());
        connection_->exec("INSERT INTO t VALUES (" + std::to_string(value) + ", zeroblob(1000))");
    }

    Path current() const
    {
        std::lock_guard<std::mutex> lock(name_mutex_);
        return Path(directory_).append(current_);
    }

    std::vector<std::string> names;
    std::atomic<int> rollovers{0};
    std::atomic<bool> storing{true};
    SQLiteStorageGuard guard;

private:
    void open_next()
    {
        const std::string name = parser_.substitute();
        const Path path = Path(directory_).append(name);
        file_check(path, policy_);
        auto connection = std::make_unique<SQLiteConnection>(qel::recording::config::DEFAULT_OUTPUT_SQL_INITIALIZATION);
        connection->connect(path.str(), true, false);
        connection->exec("CREATE TABLE IF NOT EXISTS t (n INTEGER, payload BLOB)");
        connection_ = std::move(connection);
        std::lock_guard<std::mutex> lock(name_mutex_);
        current_ = name;
        names.push_back(name);
    }

    ExpressionParser parser_;
    OverwritePolicyKind policy_;
    Path directory_;
    std::unique_ptr<SQLiteConnection> connection_;
    mutable std::mutex name_mutex_;
    std::string current_;
};

// A local time of day the test sets.
struct FakeLocalTime {
    std::atomic<int> seconds_of_day{0};
    std::atomic<bool> fail{false};

    FileRolloverTimer::LocalTime function()
    {
        return [this](struct tm &out, const char *&failed) {
            if (fail) {
                failed = "QELOsapiUtility_localtime";
                return false;
            }
            const int s = seconds_of_day;
            out = {};
            out.tm_hour = s / 3600;
            out.tm_min = s / 60 % 60;
            out.tm_sec = s % 60;
            return true;
        };
    }
};

// A clock the test moves, in nanoseconds.
struct FakeClock {
    std::atomic<int64_t> now{1000000000};
    TimeLimitCondition::Clock function()
    {
        return [this] { return now.load(); };
    }
};

class OutputFileSetTest : public testsupport::TempDirTest {
protected:
    Path dir() const { return Path(tmp_.path().string()); }

    std::unique_ptr<UserDataFiles> files(const std::string &expression = "qel_recorder_default_%auto:0%.db",
                                         bool rollover_allowed = false, OverwritePolicyKind policy = OVERWRITE)
    {
        auto f = std::make_unique<UserDataFiles>(expression, rollover_allowed, policy);
        f->database_path(dir());
        return f;
    }

    std::unique_ptr<FileRolloverTimer> timer_for(UserDataFiles &f, const StartTimeProperty &start = {},
                                                 FileRolloverTimer::LocalTime local_time = {})
    {
        return std::make_unique<FileRolloverTimer>(
            start, [&f] { f.rollover(); }, [&f] { f.storing = false; }, std::move(local_time));
    }
};

TEST(RolloverConditions, SizeUnitsAreDecimalAndTimeLimitsAddUp)
{
    struct Case {
        SizeProperty::Unit unit;
        uint32_t value;
        uint64_t bytes;
    };
    for (const Case &c : {Case{SizeProperty::BYTES, 1, 1}, Case{SizeProperty::KILOBYTES, 1, 1000},
                          Case{SizeProperty::MEGABYTES, 1, 1000000}, Case{SizeProperty::GIGABYTES, 1, 1000000000},
                          Case{SizeProperty::KILOBYTES, 20, 20000}, Case{SizeProperty::MEGABYTES, 2, 2000000},
                          Case{SizeProperty::GIGABYTES, 4294967295u, 4294967295000000000ull}}) {
        SizeProperty size;
        size.unit = c.unit;
        size.value = c.value;
        EXPECT_EQ(FileSizeCondition::max_size_of(size), c.bytes) << c.unit << " x " << c.value;
    }
    SizeProperty odd;
    odd.unit = static_cast<SizeProperty::Unit>(7);
    EXPECT_EQ(failure_of([&] { FileSizeCondition::max_size_of(odd); }),
              "FileSizeCondition:max_size in FileConditionSize::FileConditionSize has unknown unit");

    struct Limit {
        uint32_t days;
        uint8_t hours, minutes, seconds;
        uint64_t total;
    };
    for (const Limit &l : {Limit{1, 0, 30, 0, 88200}, Limit{0, 1, 0, 30, 3630}, Limit{0, 0, 0, 1, 1},
                           Limit{4294967295u, 255, 255, 255, 4294967295ull * 86400 + 255 * 3600 + 255 * 60 + 255}}) {
        TimeLimitProperty limit;
        limit.given = true;
        limit.days = l.days;
        limit.hours = l.hours;
        limit.minutes = l.minutes;
        limit.seconds = l.seconds;
        EXPECT_EQ(TimeLimitCondition::limit_seconds_of(limit), l.total);
    }
}

TEST(RolloverConditions, TimeLimitCountsWholeSecondsFromTheLastRollover)
{
    FakeClock clock;
    TimeLimitProperty limit;
    limit.given = true;
    limit.seconds = 2;
    TimeLimitCondition condition(limit, clock.function());
    clock.now += 1999999999;
    EXPECT_FALSE(condition.must_rollover());
    clock.now += 1;
    EXPECT_TRUE(condition.must_rollover());
    condition.on_rollover();
    EXPECT_FALSE(condition.must_rollover());
    clock.now += 2000000000;
    EXPECT_TRUE(condition.must_rollover());

    // The platform's clock when none is given: a fresh condition is not due.
    TimeLimitCondition real(limit);
    EXPECT_FALSE(real.must_rollover());
}

TEST_F(OutputFileSetTest, SizeConditionComparesTheCurrentFileOnDisk)
{
    auto f = files();
    SizeProperty size;
    size.unit = SizeProperty::KILOBYTES;
    size.value = 20;
    FileSizeCondition condition([&f] { return f->current(); }, size);
    EXPECT_EQ(condition.max_size(), 20000u);
    EXPECT_FALSE(condition.must_rollover());
    int64_t n = 0;
    while (f->current().file_size() < 20000) f->insert(n++);
    EXPECT_TRUE(condition.must_rollover());

    // A file that cannot be examined counts as empty.
    FileSizeCondition missing([this] { return Path(dir()).append("nowhere.db"); }, size);
    EXPECT_FALSE(missing.must_rollover());
}

TEST_F(OutputFileSetTest, TimerRollsOverBySizeIntoTheNextNumberedFile)
{
    auto f = files();
    SizeProperty size;
    size.unit = SizeProperty::KILOBYTES;
    size.value = 20;
    auto timer = timer_for(*f);
    timer->add_condition(std::make_shared<FileSizeCondition>([&f] { return f->current(); }, size));
    timer->start();
    EXPECT_TRUE(timer->running());
    int64_t n = 0;
    while (f->current().file_size() < 20000) f->insert(n++);
    ASSERT_TRUE(testsupport::wait_until([&] { return f->rollovers.load() >= 1; }));
    timer->stop();
    EXPECT_FALSE(timer->running());
    EXPECT_FALSE(timer->failed());
    EXPECT_EQ(f->rollovers.load(), 1);
    EXPECT_TRUE(Path(dir()).append("qel_recorder_default_1.db").exists());
    EXPECT_EQ(count_rows(Path(dir()).append("qel_recorder_default_0.db").str()), n);
    EXPECT_EQ(count_rows(Path(dir()).append("qel_recorder_default_1.db").str()), 0);
}

TEST_F(OutputFileSetTest, TimerThreadIsNamedAndStopJoinsIt)
{
    auto f = files();
    TimeLimitProperty limit;
    limit.given = true;
    limit.days = 1;
    auto timer = timer_for(*f);
    timer->add_condition(std::make_shared<TimeLimitCondition>(limit));
    EXPECT_FALSE(timer_thread_alive());
    timer->start();
    ASSERT_TRUE(testsupport::wait_until(timer_thread_alive));
    timer->stop();
    EXPECT_FALSE(timer->running());
    EXPECT_FALSE(timer_thread_alive());
    timer->stop();  // twice is harmless
    EXPECT_EQ(f->rollovers.load(), 0);
}

TEST_F(OutputFileSetTest, TimeLimitOfOneSecondRollsNotBeforeIt)
{
    auto f = files();
    TimeLimitProperty limit;
    limit.given = true;
    limit.seconds = 1;
    auto timer = timer_for(*f);
    const auto started = std::chrono::steady_clock::now();
    timer->add_condition(std::make_shared<TimeLimitCondition>(limit));
    timer->start();
    ASSERT_TRUE(testsupport::wait_until([&] { return f->rollovers.load() >= 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    timer->stop();
}

TEST_F(OutputFileSetTest, StartTimeMakesTheFirstRolloverThenTheLimitCountsFromIt)
{
    auto f = files();
    FakeLocalTime local;
    local.seconds_of_day = 11 * 3600 + 59 * 60 + 58;
    FakeClock clock;
    StartTimeProperty start;
    start.given = true;
    start.hour = 12;
    TimeLimitProperty limit;
    limit.given = true;
    limit.seconds = 30;
    auto timer = timer_for(*f, start, local.function());
    timer->add_condition(std::make_shared<TimeLimitCondition>(limit, clock.function()));
    // Due by the limit already, but nothing happens before the start time.
    clock.now += 60000000000LL;
    timer->start();
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(f->rollovers.load(), 0);

    local.seconds_of_day = 12 * 3600;
    ASSERT_TRUE(testsupport::wait_until([&] { return f->rollovers.load() == 1; }));
    // The limit counts from the start-time rollover.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(f->rollovers.load(), 1);
    clock.now += 30000000000LL;
    ASSERT_TRUE(testsupport::wait_until([&] { return f->rollovers.load() == 2; }));
    timer->stop();
    EXPECT_EQ(f->names, (std::vector<std::string>{"qel_recorder_default_0.db", "qel_recorder_default_1.db",
                                                  "qel_recorder_default_2.db"}));
}

TEST_F(OutputFileSetTest, StartTimeEarlierTodayRollsAtTheFirstTick)
{
    auto f = files();
    FakeLocalTime local;
    local.seconds_of_day = 10 * 3600 + 30 * 60;
    StartTimeProperty start;
    start.given = true;
    start.hour = 8;
    TimeLimitProperty limit;
    limit.given = true;
    limit.days = 1;
    auto timer = timer_for(*f, start, local.function());
    timer->add_condition(std::make_shared<TimeLimitCondition>(limit));
    timer->start();
    ASSERT_TRUE(testsupport::wait_until([&] { return f->rollovers.load() == 1; }));
    timer->stop();
    EXPECT_EQ(f->rollovers.load(), 1);
}

TEST_F(OutputFileSetTest, FailedRolloverStopsStoringAndSaysWhyAtErrorLevel)
{
    struct Case {
        const char *name;
        std::string expression;
        OverwritePolicyKind policy;
        std::string reason;
    };
    const Case cases[] = {
        {"next file present, DO_NOT_TOUCH", "rec_%auto:0%.db", DO_NOT_TOUCH,
         "File exists and overwrite policy set to DO_NOT_TOUCH: "},
        {"counter exhausted without rollover", "rec_%auto:0-0%.db", OVERWRITE,
         "Auto-numeric limit reached and rollover disabled"},
        {"fixed name, DO_NOT_TOUCH", "rec.db", DO_NOT_TOUCH, "File exists and overwrite policy set to DO_NOT_TOUCH: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir tmp("output_file_set_failure");
        { std::ofstream(tmp.path() / "rec_1.db") << "someone else's file"; }
        UserDataFiles f(c.expression, false, c.policy);
        f.database_path(Path(tmp.path().string()));
        LogCapture log;
        SizeProperty size;
        size.unit = SizeProperty::BYTES;
        size.value = 0;
        FileRolloverTimer timer(StartTimeProperty{}, [&f] { f.rollover(); }, [&f] { f.storing = false; });
        timer.add_condition(std::make_shared<FileSizeCondition>([&f] { return f.current(); }, size));
        timer.start();
        ASSERT_TRUE(testsupport::wait_until([&] { return !timer.running(); }));
        EXPECT_TRUE(timer.failed());
        EXPECT_FALSE(timer.keep_running());
        EXPECT_FALSE(f.storing.load());
        EXPECT_EQ(f.rollovers.load(), 0);
        EXPECT_TRUE(testsupport::wait_until([] { return !timer_thread_alive(); }));  // ended, not spinning
        EXPECT_EQ(log.count_containing("Rollover operation failed: "), 1u);
        EXPECT_EQ(log.count_containing(c.reason), 1u);
        // The file the rollover refused to touch is as it was.
        std::ifstream kept(tmp.path() / "rec_1.db");
        std::string text;
        std::getline(kept, text);
        EXPECT_EQ(text, "someone else's file");
        timer.stop();
    }
}

TEST_F(OutputFileSetTest, UnreadableLocalTimeEndsTheTimerWithAWarning)
{
    auto f = files();
    FakeLocalTime local;
    local.seconds_of_day = 3600;
    StartTimeProperty start;
    start.given = true;
    start.hour = 23;
    auto timer = timer_for(*f, start, local.function());
    RecordingVerbosity warnings(7);
    LogCapture log;
    timer->start();
    local.fail = true;
    ASSERT_TRUE(testsupport::wait_until([&] { return !timer->running(); }));
    EXPECT_TRUE(timer->failed());
    EXPECT_FALSE(f->storing.load());
    EXPECT_EQ(log.count_containing("QELOsapiUtility_localtime"), 1u);
    timer->stop();
}

TEST_F(OutputFileSetTest, StopWaitsForARolloverInProgress)
{
    std::atomic<bool> in_rollover{false};
    std::atomic<bool> finished{false};
    SizeProperty size;
    size.unit = SizeProperty::BYTES;
    FileRolloverTimer timer(
        StartTimeProperty{},
        [&] {
            if (finished) return;
            in_rollover = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            finished = true;
        },
        {});
    timer.add_condition(std::make_shared<FileSizeCondition>([this] { return dir(); }, size));
    timer.start();
    ASSERT_TRUE(testsupport::wait_until([&] { return in_rollover.load(); }));
    timer.stop();
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(timer.running());
}

TEST_F(OutputFileSetTest, NoRowIsLostWhileFilesRollEveryTick)
{
    auto f = files("qel_recorder_default_%auto:0%.db");
    SizeProperty size;
    size.unit = SizeProperty::BYTES;
    size.value = 0;  // every tick
    auto timer = timer_for(*f);
    timer->add_condition(std::make_shared<FileSizeCondition>([&f] { return f->current(); }, size));
    timer->start();
    std::atomic<int64_t> inserted{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            for (int64_t i = 0; f->rollovers.load() < 4 || i < 200; ++i) {
                f->insert(w * 1000000 + i);
                ++inserted;
            }
        });
    }
    for (auto &w : writers) w.join();
    timer->stop();
    EXPECT_FALSE(timer->failed());
    int64_t stored = 0;
    for (const auto &name : f->names) stored += count_rows(Path(dir()).append(name).str());
    EXPECT_EQ(stored, inserted.load());
    EXPECT_GE(f->names.size(), 5u);
}

TEST_F(OutputFileSetTest, ExecutionDirectoryIsCreatedLockedAndNamedByTheExpression)
{
    const Path workspace = Path(dir()).append("a/b/c");
    ExpressionParser fixed("run", false);
    const mode_t mask = umask(0);
    umask(mask);
    {
        ExecutionDirectory first(workspace, fixed, OVERWRITE);
        EXPECT_EQ(first.path(), Path(workspace).append("run"));
        struct stat st {};
        ASSERT_EQ(stat(Path(dir()).append("a").str().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0775 & ~mask);
        EXPECT_TRUE(directory_locked(first.path()));
        { std::ofstream(first.path().str() + "/metadata.db") << "first recording"; }

        // A fixed name held by a live recorder: refused, naming it; its files stay.
        const std::string text = failure_of([&] { ExecutionDirectory second(workspace, fixed, OVERWRITE); });
        EXPECT_NE(text.find("in use by another recorder: " + first.path().str()), std::string::npos) << text;
        EXPECT_TRUE(Path(first.path()).append("metadata.db").exists());
    }
    EXPECT_FALSE(directory_locked(Path(workspace).append("run")));
    ExecutionDirectory again(workspace, fixed, OVERWRITE);
    EXPECT_EQ(again.path(), Path(workspace).append("run"));
}

TEST_F(OutputFileSetTest, TimestampDirectoriesOfTwoRecordersInOneSecondDiffer)
{
    ExpressionParser parser("%ts%", false);
    ExecutionDirectory first(dir(), parser, OVERWRITE);
    { std::ofstream(first.path().str() + "/metadata.db") << "first recording"; }
    ExpressionParser other("%ts%", false);
    ExecutionDirectory second(dir(), other, OVERWRITE);
    EXPECT_NE(first.path(), second.path());
    std::ifstream kept(first.path().str() + "/metadata.db");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "first recording");
}

TEST_F(OutputFileSetTest, SubstituteUnderABaseAppliesThePolicyWhenNoNameIsFree)
{
    mkdir(Path(dir()).append("rec_0").str().c_str(), 0775);
    mkdir(Path(dir()).append("rec_1").str().c_str(), 0775);
    ExpressionParser numbered("rec_%auto:0%", false);
    EXPECT_EQ(numbered.substitute(dir(), DO_NOT_TOUCH), "rec_2");

    ExpressionParser fixed("rec_0", false);
    EXPECT_EQ(fixed.substitute(dir(), DO_NOT_TOUCH), "rec_0");

    RecordingVerbosity warnings(7);
    LogCapture log;
    ExpressionParser exhausted("rec_%auto:0-1%", false);
    EXPECT_EQ(failure_of([&] { exhausted.substitute(dir(), DO_NOT_TOUCH); }),
              "substitute:available directories. Overwrite policy set to DO_NOT_TOUCH");
    ExpressionParser reused("rec_%auto:0-1%", true);
    EXPECT_EQ(reused.substitute(dir(), OVERWRITE), "rec_0");
    EXPECT_EQ(log.count_containing("No available directories. Overwriting the first directory"), 1u);

    // A name the predicate calls taken is skipped like an existing one.
    ExpressionParser skipping("run_%auto:0%", false);
    EXPECT_EQ(skipping.substitute(dir(), DO_NOT_TOUCH, [](const Path &p) { return p.str().find("run_0") != std::string::npos; }),
              "run_1");
}

TEST(OutputFileSetModel, CarriesItsVersionSettingsAndWriterLock)
{
    qel::recording::config::SqliteOutputFileSetProperty settings;
    settings.execution_dir_expression = "rec_%auto:0-0%";
    settings.overwrite_policy = DO_NOT_TOUCH;
    qel::recording::config::InstanceIndexingProperty indexing;
    indexing.enabled = true;
    OutputFileSetModel model(settings, indexing);
    EXPECT_EQ(model.name(), "File Set component");
    EXPECT_EQ(model.version().to_string(), "1.0");
    EXPECT_EQ(model.overwrite_policy(), DO_NOT_TOUCH);
    EXPECT_TRUE(model.instance_indexing().enabled);
    ASSERT_NE(model.guard(), nullptr);
    // The execution-directory counter does not start again.
    EXPECT_EQ(model.execution_dir_parser().substitute(), "rec_0");
    EXPECT_EQ(failure_of([&] { model.execution_dir_parser().substitute(); }),
              "transform:Auto-numeric limit reached and rollover disabled");
}

}  // namespace
