// Output file sets: rollover conditions, the rollover timer thread, the execution directory and
// its lock, and the open file set of a recording (its databases, rollover, Files rows), on real
// SQLite files in a temporary directory; the Files table is read with the sqlite3 tool.
#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "sqlite_test_support.hpp"
#include "qel/recording/sqlite/IRolloverListener.hpp"
#include "qel/recording/sqlite/SQLiteStorageGuard.hpp"
#include "qel/recording/sqlite/SQLiteTable.hpp"
#include "qel/recording/storage/filesets/AbstractDatabasePathObject.hpp"
#include "qel/recording/storage/filesets/ExecutionDirectory.hpp"
#include "qel/recording/storage/filesets/ExpressionParser.hpp"
#include "qel/recording/storage/filesets/FileRolloverTimer.hpp"
#include "qel/recording/storage/filesets/OutputFileSetInstance.hpp"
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
using qel::recording::config::SqliteOutputFileSetProperty;
using qel::recording::config::StartTimeProperty;
using qel::recording::config::TimeLimitProperty;
using qel::recording::sqlite::IRolloverListener;
using qel::recording::sqlite::SQLiteStorageGuard;
using qel::rodidave::ServiceException;
using qel::rodidave::SQLiteConnection;
using qel::rodidave::util::Path;
namespace fs = std::filesystem;

namespace {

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
    std::atomic<int> calls{0};  // the timer asks once per tick while the start time is ahead

    FileRolloverTimer::LocalTime function()
    {
        return [this](struct tm &out, const char *&failed) {
            ++calls;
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
    std::atomic<int> calls{0};  // a time limit reads it once per tick and at each rollover
    TimeLimitCondition::Clock function()
    {
        return [this] {
            ++calls;
            return now.load();
        };
    }
};

// Waits until `calls` has grown by three: the timer's loop then went through at least one whole
// tick (a call, the checks that follow it, the next call) after the caller's last change. A tick
// that ran proves what did not happen in it, at any speed.
static bool a_whole_tick_passed(const std::atomic<int> &calls)
{
    const int from = calls.load();
    return testsupport::wait_until([&] { return calls.load() >= from + 3; });
}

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
    EXPECT_EQ(message_of([&] { FileSizeCondition::max_size_of(odd); }),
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
    size.value = 200;
    FileSizeCondition condition([&f] { return f->current().file_size(); }, size);
    EXPECT_EQ(condition.max_size(), 200000u);
    EXPECT_FALSE(condition.must_rollover());
    int64_t n = 0;
    while (f->current().file_size() < 200000) f->insert(n++);
    EXPECT_TRUE(condition.must_rollover());

    // A file that cannot be examined counts as empty.
    FileSizeCondition missing([this] { return Path(dir()).append("nowhere.db").file_size(); }, size);
    EXPECT_FALSE(missing.must_rollover());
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
    ASSERT_TRUE(a_whole_tick_passed(local.calls));
    EXPECT_EQ(f->rollovers.load(), 0);

    local.seconds_of_day = 12 * 3600;
    ASSERT_TRUE(testsupport::wait_until([&] { return f->rollovers.load() == 1; }));
    // The limit counts from the start-time rollover.
    ASSERT_TRUE(a_whole_tick_passed(clock.calls));
    EXPECT_EQ(f->rollovers.load(), 1);
    clock.now += 30000000000LL;
    ASSERT_TRUE(testsupport::wait_until([&] { return f->rollovers.load() == 2; }));
    timer->stop();
    EXPECT_EQ(f->names, (std::vector<std::string>{"qel_recorder_default_0.db", "qel_recorder_default_1.db",
                                                  "qel_recorder_default_2.db"}));
}

// A condition that answers as the test says.
struct FixedCondition : AbstractRolloverCondition {
    explicit FixedCondition(bool counts_from_start) : counts_from_start_(counts_from_start) {}
    bool must_rollover() override { return due.exchange(false); }
    void on_rollover() override {}
    bool counts_from_start_time() const override { return counts_from_start_; }
    std::atomic<bool> due{false};
    bool counts_from_start_;
};

// While the first rollover waits for its start time the size limit still holds; a time limit
// waits for the start time.
TEST_F(OutputFileSetTest, WhileTheStartTimeIsAheadOnlyTheTimeLimitWaits)
{
    auto f = files();
    FakeLocalTime local;
    local.seconds_of_day = 3600;
    StartTimeProperty start;
    start.given = true;
    start.hour = 23;
    auto timer = timer_for(*f, start, local.function());
    auto size = std::make_shared<FixedCondition>(false);
    auto time = std::make_shared<FixedCondition>(true);
    timer->add_condition(time);
    timer->add_condition(size);
    timer->start();
    time->due = true;
    size->due = true;
    ASSERT_TRUE(testsupport::wait_until([&] { return f->rollovers.load() == 1; }));
    EXPECT_FALSE(size->due.load());
    ASSERT_TRUE(a_whole_tick_passed(local.calls));
    EXPECT_EQ(f->rollovers.load(), 1);
    EXPECT_TRUE(time->due.load());  // never asked before the start time

    local.seconds_of_day = 23 * 3600;
    ASSERT_TRUE(testsupport::wait_until([&] { return f->rollovers.load() >= 2; }));
    // From the start time on, both are asked.
    ASSERT_TRUE(testsupport::wait_until([&] { return !time->due.load(); }));
    timer->stop();
    EXPECT_EQ(f->rollovers.load(), 3);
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
    timer.add_condition(std::make_shared<FileSizeCondition>([] { return uint64_t{0}; }, size));
    timer.start();
    ASSERT_TRUE(testsupport::wait_until([&] { return in_rollover.load(); }));
    timer.stop();
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(timer.running());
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
        const std::string text = message_of([&] { ExecutionDirectory second(workspace, fixed, OVERWRITE); });
        EXPECT_NE(text.find("in use by another recorder: " + first.path().str()), std::string::npos) << text;
        EXPECT_TRUE(Path(first.path()).append("metadata.db").exists());
    }
    EXPECT_FALSE(directory_locked(Path(workspace).append("run")));
    ExecutionDirectory again(workspace, fixed, OVERWRITE);
    EXPECT_EQ(again.path(), Path(workspace).append("run"));
}

// A directory that cannot be created is named with the level that failed and the system's reason.
TEST_F(OutputFileSetTest, ADirectoryThatCannotBeCreatedIsNamedWithTheReason)
{
    { std::ofstream(Path(dir()).append("plain").str()) << "a file, not a directory"; }
    const std::string long_name(300, 'n');
    const struct {
        const char *name;
        Path directory;
        std::string expected;
    } cases[] = {
            {"a file in the way", Path(dir()).append("plain/ws/run"),
             "!create directory " + Path(dir()).append("plain/ws/run").str() + ": cannot create " +
                     Path(dir()).append("plain/ws").str() + ": " + std::strerror(ENOTDIR) + " (error code " +
                     std::to_string(ENOTDIR) + ")"},
            {"a name too long", Path(dir()).append(long_name),
             "!create directory " + Path(dir()).append(long_name).str() + ": " + std::strerror(ENAMETOOLONG) +
                     " (error code " + std::to_string(ENAMETOOLONG) + ")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_of([&] { create_directories(c.directory); }), c.expected);
    }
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
    EXPECT_EQ(message_of([&] { exhausted.substitute(dir(), DO_NOT_TOUCH); }),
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
    EXPECT_EQ(message_of([&] { model.execution_dir_parser().substitute(); }),
              "transform:Auto-numeric limit reached and rollover disabled");
}

// ---- the open file set of a recording ----

// The rows of a query, by the sqlite3 tool once the recording is closed.
const char *const FILES_ROWS = "SELECT * FROM Files_2_0 ORDER BY rowid";
const std::string EMPTY_RANGE = "|9223372036854775807|0|9223372036854775807|0";

// A stream's table as a stream writer keeps it: created in the current file and again in every
// next file it is told about; rows inserted under the writer lock with bound values, refused once
// storing is disabled. The table is created and the listener added under one hold of the writer
// lock, as the stream writer does: a rollover between the two would open a file the table is
// never created in.
class StreamTable : public IRolloverListener {
public:
    StreamTable(OutputFileSetInstance &instance, std::string name, std::vector<std::string> *told = nullptr)
        : instance_(instance), name_(std::move(name)), told_(told)
    {
        std::lock_guard<std::mutex> lock(instance.guard()->mutex());
        create();
        instance.user_data_file_set().add_rollover_listener(this);
    }
    ~StreamTable() override { instance_.remove_rollover_listener(*this); }

    void on_rollover(const std::string &file_name) override
    {
        if (told_ != nullptr) told_->push_back(name_ + " " + file_name);
        create();
    }

    bool insert(int64_t reception, int64_t source)
    {
        std::lock_guard<std::mutex> lock(instance_.guard()->mutex());
        auto &files = instance_.user_data_file_set();
        if (!files.store_enabled()) return false;
        SQLiteConnection::RowIterator row("INSERT INTO " + qel::rodidave::sql_identifier(name_) + " VALUES (?1, ?2, zeroblob(1000))",
                                          files.connection(), true, false);
        row.bind(1, reception);
        row.bind(2, source);
        ++row;
        return true;
    }

private:
    void create()
    {
        qel::recording::sqlite::run_statement(instance_.user_data_file_set().connection(),
                                              "CREATE TABLE IF NOT EXISTS " + qel::rodidave::sql_identifier(name_) +
                                                      " (SampleInfo_reception_timestamp INTEGER,"
                                                      " SampleInfo_source_timestamp INTEGER, payload BLOB)");
    }

    OutputFileSetInstance &instance_;
    std::string name_;
    std::vector<std::string> *told_;
};

// The bytes a user-data file takes on disk: the file and its write-ahead log.
uint64_t size_on_disk(const fs::path &file)
{
    fs::path wal = file;
    wal += "-wal";
    return fs::file_size(file) + (fs::exists(wal) ? fs::file_size(wal) : 0);
}

// The bytes of data a user-data file holds as a reader sees it (rows still in the write-ahead log
// included): the size the file has once the log is written back.
uint64_t data_size(const fs::path &file)
{
    SQLiteConnection connection;
    connection.connect(file.string(), false, true);
    SQLiteConnection::RowIterator row("SELECT page_count * page_size FROM pragma_page_count, pragma_page_size",
                                      connection, true, true);
    return static_cast<uint64_t>(sqlite3_column_int64(row.statement(), 0));
}

class OutputFileSetInstanceTest : public testsupport::TempDirTest {
protected:
    fs::path workspace() const { return tmp_.path() / "a" / "b" / "c"; }

    SqliteOutputFileSetProperty settings(const std::string &execution_dir = "run",
                                         const std::string &file_names = "qel_recorder_default_%auto:0%.db") const
    {
        SqliteOutputFileSetProperty s;
        s.workspace_dir = workspace().string();
        s.execution_dir_expression = execution_dir;
        s.filename_expression = file_names;
        return s;
    }
};

qel::recording::config::InstanceIndexingProperty no_indexing() { return {}; }

TEST_F(OutputFileSetInstanceTest, ConstructionCreatesTheWorkspaceTheDatabasesAndTheFirstFilesRow)
{
    OutputFileSetModel model(settings("%ts%"), no_indexing());
    fs::path directory;
    {
        OutputFileSetInstance instance(model);
        directory = instance.directory().str();
        EXPECT_EQ(directory.parent_path(), workspace());
        const std::string name = directory.filename().string();
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name.find_first_not_of("0123456789"), std::string::npos) << name;
        for (const char *file : {"metadata.db", "discovery.db", "qel_recorder_default_0.db"})
            EXPECT_TRUE(fs::exists(directory / file)) << file;
        EXPECT_TRUE(directory_locked(instance.directory()));
        // No limit, no thread.
        EXPECT_TRUE(instance.timer().conditions().empty());
        EXPECT_FALSE(instance.timer().running());
        EXPECT_FALSE(timer_thread_alive());
        const OutputFileSetState state = instance.state();
        EXPECT_EQ(state.directory, instance.directory());
        EXPECT_EQ(state.current_file, "qel_recorder_default_0.db");
        EXPECT_EQ(state.rollover_count, 0u);
        EXPECT_EQ(rows(directory / "metadata.db", FILES_ROWS),
                  std::vector<std::string>{"qel_recorder_default_0.db" + EMPTY_RANGE});
    }
    EXPECT_FALSE(directory_locked(Path(directory.string())));
    EXPECT_EQ(sqlite_cli(directory / "metadata.db", FILES_ROWS),
              std::vector<std::string>{"qel_recorder_default_0.db" + EMPTY_RANGE});
}

TEST_F(OutputFileSetInstanceTest, ATakenDirectoryIsRefusedAndTheRecordingInItKept)
{
    fs::create_directories(workspace() / "run_0");
    auto exhausted = settings("run_%auto:0-0%");
    exhausted.overwrite_policy = DO_NOT_TOUCH;
    OutputFileSetModel refused(exhausted, no_indexing());
    EXPECT_EQ(message_of([&] { OutputFileSetInstance instance(refused); }),
              "substitute:available directories. Overwrite policy set to DO_NOT_TOUCH");
    EXPECT_TRUE(fs::is_empty(workspace() / "run_0"));

    // A fixed expression under OVERWRITE names the directory of a live recorder.
    OutputFileSetModel first_model(settings("run"), no_indexing());
    OutputFileSetInstance first(first_model);
    StreamTable table(first, "Square@0");
    ASSERT_TRUE(table.insert(10, 20));
    OutputFileSetModel second_model(settings("run"), no_indexing());
    const std::string text = message_of([&] { OutputFileSetInstance second(second_model); });
    EXPECT_NE(text.find("in use by another recorder: " + first.directory().str()), std::string::npos) << text;
    // The first recording's databases were not replaced: it goes on writing into them.
    ASSERT_TRUE(table.insert(11, 21));
    const fs::path directory = first.directory().str();
    EXPECT_EQ(rows(directory / "qel_recorder_default_0.db", "SELECT COUNT(*) FROM [Square@0]"),
              std::vector<std::string>{"2"});
    EXPECT_EQ(rows(directory / "metadata.db", "SELECT file_name FROM Files_2_0"),
              std::vector<std::string>{"qel_recorder_default_0.db"});
}

TEST_F(OutputFileSetInstanceTest, TwoRecordingsStartedInOneSecondGetTwoDirectories)
{
    OutputFileSetModel first_model(settings("%ts%"), no_indexing());
    OutputFileSetModel second_model(settings("%ts%"), no_indexing());
    OutputFileSetInstance first(first_model);
    StreamTable table(first, "Square@0");
    ASSERT_TRUE(table.insert(10, 20));
    OutputFileSetInstance second(second_model);
    EXPECT_NE(first.directory(), second.directory());
    const fs::path directory = first.directory().str();
    EXPECT_EQ(rows(directory / "qel_recorder_default_0.db", "SELECT COUNT(*) FROM [Square@0]"),
              std::vector<std::string>{"1"});
}

// A size limit rolls the file over at the first tick after the file's data (rows still in its
// write-ahead log included) reached it; each file's row holds its own ranges, the last one written
// when the recording closes.
TEST_F(OutputFileSetInstanceTest, SizeLimitRollsOverAndEachFileKeepsItsTimeRanges)
{
    auto s = settings();
    // Large enough that the next file, with its two tables and two rows, stays below it.
    s.file_size_limit.unit = SizeProperty::KILOBYTES;
    s.file_size_limit.value = 200;
    OutputFileSetModel model(s, no_indexing());
    std::vector<std::string> told;
    fs::path directory;
    int64_t n = 0;
    {
        OutputFileSetInstance instance(model);
        directory = instance.directory().str();
        const fs::path first_file = directory / "qel_recorder_default_0.db";
        {
            StreamTable square(instance, "Square@0", &told);
            StreamTable circle(instance, "Circle@0", &told);
            EXPECT_TRUE(instance.timer().running());
            while (data_size(first_file) < 200000) {
                ASSERT_TRUE(square.insert(1000 + n, 500 + n));
                ++n;
            }
            // The rows are still in the log: the database file alone is far below the limit.
            EXPECT_LT(fs::file_size(first_file), 200000u);
            ASSERT_TRUE(testsupport::wait_until([&] { return instance.state().rollover_count >= 1; }));
            const OutputFileSetState state = instance.state();
            EXPECT_EQ(state.rollover_count, 1u);
            EXPECT_EQ(state.current_file, "qel_recorder_default_1.db");
            ASSERT_TRUE(square.insert(7000, 3000));
            ASSERT_TRUE(circle.insert(6000, 4000));
        }
        EXPECT_EQ(instance.state().rollover_count, 1u);
    }
    EXPECT_EQ(told, (std::vector<std::string>{"Square@0 qel_recorder_default_1.db", "Circle@0 qel_recorder_default_1.db"}));
    EXPECT_EQ(sqlite_cli(directory / "qel_recorder_default_0.db", "SELECT COUNT(*) FROM [Square@0]"),
              std::vector<std::string>{std::to_string(n)});
    EXPECT_EQ(sqlite_cli(directory / "qel_recorder_default_1.db", "SELECT name FROM sqlite_master ORDER BY name"),
              (std::vector<std::string>{"Circle@0", "Square@0"}));
    EXPECT_EQ(sqlite_cli(directory / "metadata.db", FILES_ROWS),
              (std::vector<std::string>{"qel_recorder_default_0.db|1000|" + std::to_string(1000 + n - 1) + "|500|" +
                                                std::to_string(500 + n - 1),
                                        "qel_recorder_default_1.db|6000|7000|3000|4000"}));
}

// The write-ahead log keeps its largest size after its rows are written back into the file: the
// size limit counts the data, not that stale log.
TEST_F(OutputFileSetInstanceTest, SizeLimitCountsTheDataNotTheLogsLeftoverSize)
{
    auto s = settings();
    s.file_size_limit.unit = SizeProperty::KILOBYTES;
    s.file_size_limit.value = 200;
    OutputFileSetModel model(s, no_indexing());
    OutputFileSetInstance instance(model);
    const fs::path first_file = fs::path(instance.directory().str()) / "qel_recorder_default_0.db";
    StreamTable square(instance, "Square@0");
    // One row per commit: the log grows by pages per row, far faster than the data.
    int64_t n = 0;
    while (size_on_disk(first_file) < 400000) {
        ASSERT_TRUE(square.insert(1000 + n, 500 + n));
        ++n;
    }
    ASSERT_LT(data_size(first_file), 150000u);
    {
        std::lock_guard<std::mutex> lock(instance.guard()->mutex());
        instance.user_data_file_set().connection().exec("PRAGMA wal_checkpoint(PASSIVE)");
    }
    ASSERT_GE(size_on_disk(first_file), 400000u);
    // Several ticks of the timer.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(instance.state().rollover_count, 0u);

    while (data_size(first_file) < 200000) {
        ASSERT_TRUE(square.insert(1000 + n, 500 + n));
        ++n;
    }
    EXPECT_TRUE(testsupport::wait_until([&] { return instance.state().rollover_count == 1; }));
}

// The page size of the user-data files (the default initialisation SQL sets it).
uint64_t page_size(const fs::path &file)
{
    SQLiteConnection connection;
    connection.connect(file.string(), false, true);
    SQLiteConnection::RowIterator row("PRAGMA page_size", connection, true, true);
    return static_cast<uint64_t>(sqlite3_column_int64(row.statement(), 0));
}

// Each table takes a page in every file it follows the recording into. While a fresh file's tables
// stay below the size limit, files roll over as their data reaches it, silently. Once the tables
// alone fill the file that a rollover has just made, rolling over again would only make another
// such file (and, in a ring of files, throw recorded data away at every turn): the size condition
// is held for the rest of the recording, which stays in that file, and one error says so, naming
// the file, the tables, the sizes and what to change. A rollover by command or by a time limit
// still happens, and says nothing more.
TEST_F(OutputFileSetInstanceTest, TablesThatFillAFreshFileHoldTheSizeLimitWithOneError)
{
    auto s = settings();
    OutputFileSetModel probe_model(s, no_indexing());
    uint64_t page = 0;
    {
        OutputFileSetInstance probe(probe_model);
        page = page_size(fs::path(probe.directory().str()) / "qel_recorder_default_0.db");
    }
    ASSERT_GT(page, 0u);
    // Five pages: a file of two tables (three pages with the schema's) stays below, one of six
    // tables (seven pages) reaches it.
    s.execution_dir_expression = "held";
    s.file_size_limit.unit = SizeProperty::BYTES;
    s.file_size_limit.value = static_cast<uint32_t>(5 * page);
    OutputFileSetModel model(s, no_indexing());
    RecordingVerbosity errors(3);
    LogCapture log;
    const std::string said = "tables of this recording (one per topic) fill the user-data file ";
    fs::path directory;
    {
        OutputFileSetInstance instance(model);
        directory = instance.directory().str();
        auto *size = dynamic_cast<FileSizeCondition *>(instance.timer().conditions().at(0).get());
        ASSERT_NE(size, nullptr);
        std::vector<std::unique_ptr<StreamTable>> tables;
        for (const char *name : {"T0@0", "T1@0"}) tables.push_back(std::make_unique<StreamTable>(instance, name));
        int64_t n = 0;
        while (data_size(directory / "qel_recorder_default_0.db") < 5 * page) {
            ASSERT_TRUE(tables[0]->insert(1000 + n, 500 + n));
            ++n;
        }
        ASSERT_TRUE(testsupport::wait_until([&] { return instance.state().rollover_count >= 1; }));
        EXPECT_EQ(instance.state().rollover_count, 1u);
        EXPECT_FALSE(size->held());
        EXPECT_EQ(log.count_containing(said), 0u);

        // Four more topics: their tables alone fill the current file, which rolls over; the next
        // file is full before it holds a sample.
        for (const char *name : {"T2@0", "T3@0", "T4@0", "T5@0"})
            tables.push_back(std::make_unique<StreamTable>(instance, name));
        ASSERT_TRUE(testsupport::wait_until([&] { return size->held(); }));
        EXPECT_EQ(instance.state().rollover_count, 2u);
        EXPECT_EQ(instance.state().current_file, "qel_recorder_default_2.db");
        EXPECT_FALSE(size->must_rollover());
        std::vector<std::string> errors;
        for (const auto &line : log.lines())
            if (line.find(said) != std::string::npos) errors.push_back(line);
        ASSERT_EQ(errors.size(), 1u);
        const std::string &error = errors[0];
        EXPECT_NE(error.find("ERROR"), std::string::npos) << error;
        EXPECT_NE(error.find("The 6 " + said + (directory / "qel_recorder_default_2.db").string() + " "),
                  std::string::npos)
                << error;
        EXPECT_NE(error.find(std::to_string(7 * page) + " bytes, at or over file_size_limit (" +
                             std::to_string(5 * page) + " bytes)"),
                  std::string::npos)
                << error;
        EXPECT_NE(error.find("at least a page (" + std::to_string(page) +
                             " bytes) in every file: set file_size_limit well above the page size times the "
                             "number of topics to record"),
                  std::string::npos)
                << error;

        // The recording goes on in that file, past the limit.
        for (int64_t i = 0; i < 10; ++i) ASSERT_TRUE(tables[5]->insert(9000 + i, 8000 + i));
        EXPECT_GT(data_size(directory / "qel_recorder_default_2.db"), 5 * page);
        EXPECT_FALSE(size->must_rollover());
        EXPECT_EQ(instance.state().rollover_count, 2u);
        // A rollover command still moves on; it is not said again.
        instance.rollover();
        EXPECT_EQ(instance.state().current_file, "qel_recorder_default_3.db");
        EXPECT_EQ(log.count_containing(said), 1u);
    }
    EXPECT_EQ(sqlite_cli(directory / "qel_recorder_default_2.db", "SELECT COUNT(*) FROM [T5@0]"),
              std::vector<std::string>{"10"});
    EXPECT_EQ(sqlite_cli(directory / "qel_recorder_default_3.db", "SELECT COUNT(*) FROM sqlite_master"),
              std::vector<std::string>{"6"});
}

// A listener that fails after the switch (its table cannot be created in the new file, say) does
// not keep the others from following the recording, and the Files table moves on with it: the new
// file's rows are listed for replay. The caller hears of the failure.
TEST_F(OutputFileSetInstanceTest, AListenerThatFailsAfterTheSwitchLeavesTheNewFileListed)
{
    struct Failing : IRolloverListener {
        void on_rollover(const std::string &) override { throw std::runtime_error("database or disk is full"); }
    } failing;
    OutputFileSetModel model(settings(), no_indexing());
    fs::path directory;
    {
        OutputFileSetInstance instance(model);
        directory = instance.directory().str();
        StreamTable square(instance, "Square@0");
        instance.add_rollover_listener(&failing);
        StreamTable circle(instance, "Circle@0");
        ASSERT_TRUE(square.insert(1000, 500));
        EXPECT_EQ(message_of([&] { instance.rollover(); }), "database or disk is full");
        EXPECT_EQ(instance.state().current_file, "qel_recorder_default_1.db");
        EXPECT_TRUE(square.insert(2000, 600));
        EXPECT_TRUE(circle.insert(3000, 700));
        instance.remove_rollover_listener(failing);
    }
    EXPECT_EQ(sqlite_cli(directory / "metadata.db", FILES_ROWS),
              (std::vector<std::string>{"qel_recorder_default_0.db|1000|1000|500|500",
                                        "qel_recorder_default_1.db|2000|3000|600|700"}));
}

TEST_F(OutputFileSetInstanceTest, TimeLimitRollsOverOnTheNamedThreadWhichDestructionStops)
{
    auto s = settings();
    s.time_limit.given = true;
    s.time_limit.seconds = 1;
    OutputFileSetModel model(s, no_indexing());
    const auto started = std::chrono::steady_clock::now();
    {
        OutputFileSetInstance instance(model);
        ASSERT_EQ(instance.timer().conditions().size(), 1u);
        // The thread names itself once it runs.
        EXPECT_TRUE(testsupport::wait_until(timer_thread_alive));
        ASSERT_TRUE(testsupport::wait_until([&] { return instance.state().rollover_count >= 1; }));
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    }
    EXPECT_FALSE(timer_thread_alive());
}

TEST_F(OutputFileSetInstanceTest, RolloverCommandsOpenTheNextFilesUntilListenersAreRemoved)
{
    OutputFileSetModel model(settings(), no_indexing());
    fs::path directory;
    {
        OutputFileSetInstance instance(model);
        directory = instance.directory().str();
        StreamTable table(instance, "Square@0");
        ASSERT_TRUE(table.insert(100, 50));
        // The command runs on another thread than the recording's.
        std::thread command([&] {
            instance.rollover();
            instance.rollover();
        });
        command.join();
        EXPECT_EQ(instance.state().rollover_count, 2u);
        EXPECT_EQ(instance.state().current_file, "qel_recorder_default_2.db");
        ASSERT_TRUE(table.insert(300, 250));
        {
            std::lock_guard<std::mutex> lock(instance.guard()->mutex());
            instance.user_data_file_set().listener_removed(true);
        }
        // Stays in the current file; its range is still recorded.
        instance.rollover();
        EXPECT_EQ(instance.state().rollover_count, 2u);
        EXPECT_FALSE(fs::exists(directory / "qel_recorder_default_3.db"));
    }
    EXPECT_EQ(sqlite_cli(directory / "metadata.db", FILES_ROWS),
              (std::vector<std::string>{"qel_recorder_default_0.db|100|100|50|50", "qel_recorder_default_1.db" + EMPTY_RANGE,
                                        "qel_recorder_default_2.db|300|300|250|250"}));
}

// A command's rollover that fails reports the reason to the caller; storing goes on only when the
// current file is still open.
TEST_F(OutputFileSetInstanceTest, FailedRolloverCommandStopsStoringOnlyWithoutAnOpenFile)
{
    struct Case {
        const char *name;
        std::string expression;
        OverwritePolicyKind policy;
        std::string reason;
        bool storing;
    };
    const Case cases[] = {
        {"next name refused before the switch", "rec_%auto:0-0%.db", OVERWRITE,
         "Auto-numeric limit reached and rollover disabled", true},
        {"next file refused after the current one closed", "rec.db", DO_NOT_TOUCH,
         "File exists and overwrite policy set to DO_NOT_TOUCH: ", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir tmp("output_file_set_command");
        auto s = settings("run", c.expression);
        s.workspace_dir = tmp.path().string();
        s.overwrite_policy = c.policy;
        OutputFileSetModel model(s, no_indexing());
        OutputFileSetInstance instance(model);
        StreamTable table(instance, "Square@0");
        ASSERT_TRUE(table.insert(10, 20));
        const std::string text = message_of([&] { instance.rollover(); });
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_EQ(table.insert(11, 21), c.storing);
        EXPECT_EQ(instance.state().rollover_count, 0u);
    }
}

TEST_F(OutputFileSetInstanceTest, FailedRolloverStopsStoringSaysWhyAndKeepsTheFilesListed)
{
    struct Case {
        const char *name;
        std::string expression;
        OverwritePolicyKind policy;
        std::string first_file;
        std::string reason;
    };
    const Case cases[] = {
        {"next file present, DO_NOT_TOUCH", "rec_%auto:0%.db", DO_NOT_TOUCH, "rec_0.db",
         "File exists and overwrite policy set to DO_NOT_TOUCH: "},
        {"counter exhausted without rollover", "rec_%auto:0-0%.db", OVERWRITE, "rec_0.db",
         "Auto-numeric limit reached and rollover disabled"},
        {"fixed name, DO_NOT_TOUCH", "rec.db", DO_NOT_TOUCH, "rec.db",
         "File exists and overwrite policy set to DO_NOT_TOUCH: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir tmp("output_file_set_failure");
        fs::create_directories(tmp.path() / "run");
        { std::ofstream(tmp.path() / "run" / "rec_1.db") << "someone else's file"; }
        auto s = settings("run", c.expression);
        s.workspace_dir = tmp.path().string();
        s.overwrite_policy = c.policy;
        s.file_size_limit.unit = SizeProperty::KILOBYTES;
        s.file_size_limit.value = 200;
        OutputFileSetModel model(s, no_indexing());
        LogCapture log;
        int64_t n = 0;
        {
            OutputFileSetInstance instance(model);
            StreamTable table(instance, "Square@0");
            const fs::path first_file = tmp.path() / "run" / c.first_file;
            while (data_size(first_file) < 200000) {
                ASSERT_TRUE(table.insert(10 + n, 20 + n));
                ++n;
            }
            ASSERT_TRUE(testsupport::wait_until([&] { return !instance.timer().running(); }));
            EXPECT_TRUE(instance.timer().failed());
            EXPECT_FALSE(table.insert(99, 99));
            EXPECT_EQ(instance.state().rollover_count, 0u);
            EXPECT_TRUE(testsupport::wait_until([] { return !timer_thread_alive(); }));  // ended, not spinning
            EXPECT_EQ(log.count_containing("Rollover operation failed: "), 1u);
            EXPECT_EQ(log.count_containing(c.reason), 1u);
        }
        // What was written stays complete and listed.
        EXPECT_EQ(sqlite_cli(tmp.path() / "run" / c.first_file, "SELECT COUNT(*) FROM [Square@0]"),
                  std::vector<std::string>{std::to_string(n)});
        EXPECT_EQ(sqlite_cli(tmp.path() / "run" / "metadata.db", FILES_ROWS),
                  std::vector<std::string>{c.first_file + "|10|" + std::to_string(10 + n - 1) + "|20|" +
                                           std::to_string(20 + n - 1)});
        std::ifstream kept(tmp.path() / "run" / "rec_1.db");
        std::string text;
        std::getline(kept, text);
        EXPECT_EQ(text, "someone else's file");
    }
}

// Two stream writers store while the files roll over at every tick and monitoring reads the
// state: every row is in exactly one file, and every file is listed. The limit is a few rows above
// a fresh file's table (a limit that the table alone reached would hold the size condition).
TEST_F(OutputFileSetInstanceTest, NoRowIsLostWhileFilesRollEveryTick)
{
    auto s = settings();
    s.file_size_limit.unit = SizeProperty::KILOBYTES;
    s.file_size_limit.value = 20;
    OutputFileSetModel model(s, no_indexing());
    fs::path directory;
    std::atomic<int64_t> inserted{0};
    {
        OutputFileSetInstance instance(model);
        directory = instance.directory().str();
        StreamTable table(instance, "Square@0");
        std::atomic<bool> writing{true};
        std::thread monitor([&] {
            uint64_t last = 0;
            while (writing) {
                const OutputFileSetState state = instance.state();
                EXPECT_GE(state.rollover_count, last);
                EXPECT_EQ(state.current_file, "qel_recorder_default_" + std::to_string(state.rollover_count) + ".db");
                last = state.rollover_count;
            }
        });
        std::vector<std::thread> writers;
        for (int w = 0; w < 2; ++w) {
            writers.emplace_back([&, w] {
                for (int64_t i = 1; instance.state().rollover_count < 4 || i < 200; ++i) {
                    ASSERT_TRUE(table.insert(w * 1000000 + i, i));
                    ++inserted;
                }
            });
        }
        for (auto &w : writers) w.join();
        writing = false;
        monitor.join();
        EXPECT_FALSE(instance.timer().failed());
    }
    const std::vector<std::string> files = sqlite_cli(directory / "metadata.db", "SELECT file_name FROM Files_2_0");
    EXPECT_GE(files.size(), 5u);
    int64_t stored = 0;
    for (const auto &file : files)
        stored += std::stoll(sqlite_cli(directory / file, "SELECT COUNT(*) FROM [Square@0]").at(0));
    EXPECT_EQ(stored, inserted.load());
}

// A fixed execution directory under OVERWRITE: a second recording replaces the first one, and says
// so once at the default verbosity (errors only), as a warning, not as an error; a first recording
// in the directory says nothing, and neither does a silent one.
TEST_F(OutputFileSetInstanceTest, ReplacingARecordingIsLoggedOnceAtTheDefaultVerbosity)
{
    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING, 3);
    const std::string replacing = "Overwrite policy OVERWRITE: replacing the recording in ";
    OutputFileSetModel first_model(settings("run"), no_indexing());
    fs::path directory;
    {
        LogCapture log;
        OutputFileSetInstance first(first_model);
        directory = first.directory().str();
        StreamTable table(first, "Square@0");
        ASSERT_TRUE(table.insert(10, 20));
        EXPECT_EQ(log.count_containing(replacing), 0u);
    }
    ASSERT_EQ(rows(directory / "qel_recorder_default_0.db", "SELECT COUNT(*) FROM [Square@0]"),
              std::vector<std::string>{"1"});
    OutputFileSetModel second_model(settings("run"), no_indexing());
    {
        LogCapture log;
        OutputFileSetInstance second(second_model);
        EXPECT_EQ(second.directory().str(), directory.string());
        std::vector<std::string> said;
        for (const auto &line : log.lines())
            if (line.find(replacing + directory.string()) != std::string::npos) said.push_back(line);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].find("ERROR"), std::string::npos) << said[0];
        EXPECT_NE(said[0].find("WARN"), std::string::npos) << said[0];
        EXPECT_EQ(rows(directory / "metadata.db", "SELECT file_name FROM Files_2_0"),
                  std::vector<std::string>{"qel_recorder_default_0.db"});
        EXPECT_EQ(rows(directory / "qel_recorder_default_0.db",
                       "SELECT COUNT(*) FROM sqlite_master WHERE name = 'Square@0'"),
                  std::vector<std::string>{"0"});
    }

    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING, 0);
    OutputFileSetModel silent_model(settings("run"), no_indexing());
    LogCapture log;
    OutputFileSetInstance silent(silent_model);
    EXPECT_EQ(log.count_containing(replacing), 0u);
    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING, 3);
}

}  // namespace
