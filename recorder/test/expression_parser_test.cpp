// File-name expressions and the overwrite policy of database files.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "qel/recording/storage/filesets/AbstractDatabasePathObject.hpp"
#include "qel/recording/storage/filesets/ExpressionParser.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "testsupport/testsupport.h"

using namespace qel::recording::storage::filesets;
using qel::recording::config::DO_NOT_TOUCH;
using qel::recording::config::OVERWRITE;
using qel::rodidave::ServiceException;

namespace {

// Turns a ServiceException into its text, so tests can compare success and failure alike: an empty
// result means that f returned normally. Exceptions of other types pass through and fail the test.
std::string failure_of(const std::function<void()> &f)
{
    try {
        f();
    } catch (const ServiceException &e) {
        return e.what();
    }
    return "";
}

// The order of the transformers is a property of the parser, not of the expression. The expression
// lists the parameters in reverse, and the tokens must still come out from %c% to the auto-numeric
// one.
TEST(ExpressionParser, DetectsParametersInTheirFixedOrder)
{
    ExpressionParser parser("%auto:3%_%ts%_%T%_%F%_%c%", false);
    std::vector<std::string> tokens;
    for (const auto &t : parser.transformers()) tokens.push_back(t->token());
    EXPECT_EQ(tokens, (std::vector<std::string>{"%c%", "%F%", "%T%", "%ts%", "%auto:3%"}));
    EXPECT_TRUE(parser.has_auto_numeric());

    // Without parameters the parser keeps no counter or clock value that shows, so repeated calls
    // return the same name.
    ExpressionParser plain("recording.db", false);
    EXPECT_TRUE(plain.transformers().empty());
    EXPECT_EQ(plain.substitute(), "recording.db");
    EXPECT_EQ(plain.substitute(), "recording.db");
}

TEST(ExpressionParser, TimestampGivesOneValueToEveryOccurrence)
{
    ExpressionParser parser("a_%ts%_%ts%.db", false);
    const std::string name = parser.substitute();
    ASSERT_EQ(name.substr(0, 2), "a_");
    // Removes 5 characters, the "a_" in front and the ".db" behind: "a_12_12.db" would leave
    // "12_12".
    const std::string rest = name.substr(2, name.size() - 5);
    const size_t sep = rest.find('_');
    // Must stop the test here, since the two halves below are cut at this position.
    ASSERT_NE(sep, std::string::npos) << name;
    // Equal halves show that the value is determined once per name and not once per occurrence.
    EXPECT_EQ(rest.substr(0, sep), rest.substr(sep + 1));
    EXPECT_EQ(rest.substr(0, sep).find_first_not_of("0123456789"), std::string::npos) << name;
}

TEST(ExpressionParser, TimeOfDayParametersHaveTheirFormats)
{
    // The bars make the positions fixed: the date takes 0 to 9, the time 11 to 17, and the long
    // form starts at 19.
    ExpressionParser parser("%F%|%T%|%c%", false);
    const std::string name = parser.substitute();
    // YYYY-MM-DD|THHMMSS|Www Mmm DD THHMMSS YYYY
    ASSERT_EQ(name.size(), 10u + 1 + 7 + 1 + 23) << name;
    EXPECT_EQ(name[4], '-');
    EXPECT_EQ(name[11], 'T');
    // "Www Mmm DD" is 10 characters long, so the blank before the time of the long form is at
    // offset 10.
    EXPECT_EQ(name.substr(19).find(" T"), 10u) << name;
}

// The rows cover the counter's start, end and syntax. Leading zeros are dropped, so 007 starts at
// 7. Malformed ranges such as -2 or 1-x stay in the name as plain text. Only the first of two
// auto-numeric parameters is replaced. Without an upper bound the count ends at 4294967295 and
// fails instead of wrapping to 0.
TEST(ExpressionParser, AutoNumericCounts)
{
    struct Case {
        std::string expression;
        bool rollover;
        // Number of names to draw before the failure, if one is expected, is provoked.
        int names;
        std::vector<std::string> expected;
        std::string failure;  // of the name after the expected ones
    } cases[] = {
        {"f_%auto:1-3%.db", true, 4, {"f_1.db", "f_2.db", "f_3.db", "f_1.db"}, ""},
        {"f_%auto:1-3%.db", false, 3, {"f_1.db", "f_2.db", "f_3.db"},
         "transform:Auto-numeric limit reached and rollover disabled"},
        {"%auto:007%.db", false, 2, {"7.db", "8.db"}, ""},
        {"%auto:0%", false, 2, {"0", "1"}, ""},
        {"%auto:-2%.db", false, 2, {"%auto:-2%.db", "%auto:-2%.db"}, ""},
        {"%auto:1-x%.db", false, 1, {"%auto:1-x%.db"}, ""},
        {"a%auto:2%b%auto:2%", false, 2, {"a2b%auto:2%", "a3b%auto:2%"}, ""},
        {"%auto:4294967295%", false, 1, {"4294967295"}, "transform:Auto-numeric limit reached and rollover disabled"},
    };
    for (const Case &c : cases) {
        // The counter lives in the parser, so each row needs a fresh one.
        ExpressionParser parser(c.expression, c.rollover);
        std::vector<std::string> names;
        for (int i = 0; i < c.names; ++i) names.push_back(parser.substitute());
        EXPECT_EQ(names, c.expected) << c.expression;
        if (!c.failure.empty()) {
            // One call beyond the expected names: with 1-3 and no rollover, the fourth call is the
            // one that throws.
            EXPECT_EQ(failure_of([&] { parser.substitute(); }), c.failure) << c.expression;
        }
    }
}

TEST(ExpressionParser, ReversedRangeFailsAtConstruction)
{
    // Rollover is enabled and no name is requested, so the error can come only from the
    // constructor's check of the range. The message quotes the parameter, not the whole
    // expression.
    EXPECT_EQ(failure_of([] { ExpressionParser("x_%auto:5-2%.db", true); }),
              "detect:Invalid range (upper < lower) in auto-numeric expression: %auto:5-2%");
}

class FileCheck : public testsupport::TempDirTest {
protected:
    // Gives the abstract base the one override it needs to be instantiated; the inherited
    // constructors pass READ or WRITE through.
    struct Object : AbstractDatabasePathObject {
        using AbstractDatabasePathObject::AbstractDatabasePathObject;
        void database_path(const qel::rodidave::util::Path &) override {}
    };
    // Creates a small file in the temporary directory and returns its path. The unnamed stream
    // closes at the end of its statement, so the content is on disk before the caller goes on.
    std::string touch(const std::string &name)
    {
        std::ofstream(tmp_.file(name)) << "old";
        return tmp_.file(name).string();
    }
};

// The policy matters only to a writer that meets an existing file. A reader accepts an existing
// file even under DO_NOT_TOUCH and fails on a missing one even under OVERWRITE.
TEST_F(FileCheck, PoliciesOnExistingAndMissingFiles)
{
    const std::string existing = touch("rec.db");
    const std::string missing = tmp_.file("none.db").string();
    Object reader(READ);
    Object writer(WRITE);
    EXPECT_EQ(failure_of([&] { reader.file_check(existing, DO_NOT_TOUCH); }), "");
    EXPECT_EQ(failure_of([&] { reader.file_check(missing, OVERWRITE); }), "file_check:File not found in directory: " + missing);
    EXPECT_EQ(failure_of([&] { writer.file_check(existing, DO_NOT_TOUCH); }),
              "file_check:File exists and overwrite policy set to DO_NOT_TOUCH: " + existing);
    EXPECT_EQ(failure_of([&] { writer.file_check(missing, DO_NOT_TOUCH); }), "");
    EXPECT_EQ(failure_of([&] { writer.file_check(missing, OVERWRITE); }), "");
}

TEST_F(FileCheck, OverwriteRemovesTheFileAndItsJournalsWithAWarningEach)
{
    const std::string db = touch("rec.db");
    // SQLite keeps these two files beside a database in write-ahead mode; left behind, they would
    // accompany the new database of the same name.
    touch("rec.db-wal");
    touch("rec.db-shm");
    Object writer(WRITE);
    // Raised to 7 for the one call so that its warnings reach the capture, then set back to 3 for
    // the tests that follow.
    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING, 7);
    LogCapture capture;
    writer.file_check(db, OVERWRITE);
    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING, 3);
    EXPECT_FALSE(std::filesystem::exists(db));
    EXPECT_FALSE(std::filesystem::exists(db + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(db + "-shm"));
    // The database path is a prefix of the -wal and -shm paths, so this one text matches all three
    // warnings.
    EXPECT_EQ(capture.count_containing("removed existing file " + db), 3u);
}

TEST_F(FileCheck, OverwriteOfAFileThatCannotBeRemovedFails)
{
    // A directory in the file's place cannot be unlinked.
    const std::string blocked = tmp_.file("dir.db").string();
    std::filesystem::create_directory(blocked);
    Object writer(WRITE);
    const std::string failure = failure_of([&] { writer.file_check(blocked, OVERWRITE); });
    // Searching backwards from position 0 tests for a prefix; the system's own error text follows
    // it and is left open.
    EXPECT_EQ(failure.rfind("file_check:Delete file (overwrite): " + blocked + "; error: ", 0), 0u) << failure;
    EXPECT_TRUE(std::filesystem::exists(blocked));
}

}  // namespace
