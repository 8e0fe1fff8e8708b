/*
 * Checks that command line options switch periodic heap snapshots on and that the snapshots land
 * in numbered files. The constructor reads the options and writes snapshot 0; execute_loop writes
 * later ones as the period elapses. Monitoring must be off again once the object is gone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "service/HeapMonitoring.hpp"
#include "testsupport/testsupport.h"
#include "utils/Exception.hpp"
#include "vesk/core/heap.h"

namespace {

using namespace qel::tamsel;

// Puts a program name in front, as in a real argv. Only pointers are stored, so strings such as
// the directory path must outlive the result.
std::vector<const char *> args(std::initializer_list<const char *> list)
{
    std::vector<const char *> v{"web_integration_service"};
    v.insert(v.end(), list.begin(), list.end());
    return v;
}

TEST(HeapMonitoring, ReadsThePeriodOption)
{
    testsupport::TempDir dir;
    const std::string d = dir.path().string();
    // Option names match in any letter case, and the period is given in seconds: 2 becomes 2000
    // ms. A negative period counts as 0, whereas trailing text, an empty or missing value and an
    // unusable directory are errors.
    struct Case {
        std::vector<const char *> argv;
        bool ok;
        uint64_t period_ms;
    } cases[] = {
        {args({"-cfgName", "x", "-HEAPSNAPSHOTPERIOD", "2", "-heapSnapshotDir", d.c_str()}), true, 2000},
        {args({"-heapsnapshotperiod", "-5"}), true, 0},
        {args({"-verbosity", "3"}), true, 0},
        {args({"-heapSnapshotPeriod", "2s"}), false, 0},
        {args({"-heapSnapshotPeriod", ""}), false, 0},
        {args({"-heapSnapshotPeriod"}), false, 0},
        {args({"-heapSnapshotDir"}), false, 0},
        {args({"-heapSnapshotPeriod", "1", "-heapSnapshotDir", "/nonexistent/snapshot/dir"}), false, 0},
    };
    for (const auto &c : cases) {
        try {
            HeapMonitoring heap(static_cast<int>(c.argv.size()), c.argv.data());
            EXPECT_TRUE(c.ok) << c.argv.back();
            EXPECT_EQ(heap.snapshot_period_ms(), c.period_ms) << c.argv.back();
        } catch (const Exception &e) {
            EXPECT_FALSE(c.ok) << c.argv.back();
            EXPECT_EQ(e.code(), INVALID_INPUT);
            EXPECT_STREQ(e.what(), " Error parsing command line arguments.");
        }
        // Checked after the try block, when the object has been destroyed or its constructor has
        // thrown.
        EXPECT_FALSE(VESK_Utility_is_heap_monitoring_enabled()) << c.argv.back();
    }
}

TEST(HeapMonitoring, WritesNumberedSnapshotsEveryPeriod)
{
    testsupport::TempDir dir;
    const std::string d = dir.path().string();
    auto argv = args({"-heapSnapshotPeriod", "2", "-heapSnapshotDir", d.c_str()});
    HeapMonitoring heap(static_cast<int>(argv.size()), argv.data());
    const std::string prefix = "QEL_heap_" + std::to_string(getpid()) + "_";
    // The file exists before any loop has run, which shows that the constructor wrote it.
    EXPECT_TRUE(std::filesystem::exists(dir.file(prefix + "0.log")));
    EXPECT_EQ(heap.snapshot_count(), 1u);

    // 2000 ms in steps of 500 ms: the loop's first snapshot comes in the fifth pass, before its
    // sleep (four passes write none).
    const DDS_Duration_t step = {0, 500000000};
    bool stop = false;
    heap.execute_loop(step, &stop, 4);
    EXPECT_EQ(heap.snapshot_count(), 1u);
    // Elapsed time starts from zero in each call. Carried over from the four passes before, it
    // would reach 2000 and 4000 ms here and write two snapshots, not one.
    heap.execute_loop(step, &stop, 5);
    EXPECT_EQ(heap.snapshot_count(), 2u);
    EXPECT_TRUE(std::filesystem::exists(dir.file(prefix + "1.log")));
    // A stop flag already set ends the loop before any pass.
    stop = true;
    heap.execute_loop(step, &stop, -1);
    EXPECT_EQ(heap.snapshot_count(), 2u);
}

} // namespace
