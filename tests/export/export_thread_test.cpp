// The export thread, driven by clocks the test moves by hand: each step
// wakes the thread for one check and waits for it, so nothing sleeps.
#include "export/export_thread.h"

#include "export/export_report.h"
#include "export/export_settings.h"
#include "export/snapshot.h"
#include "export_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sys/stat.h>
#include <thread>

namespace {

using exporttest::Messages;
using Clock = std::chrono::steady_clock;

// Seconds of the export's steady and wall clocks.
std::atomic<int64_t> steadySeconds{0};
std::atomic<int64_t> wallSeconds{0};
int64_t steadyClock() { return steadySeconds * kExportSecond; }
int64_t wallClock() { return wallSeconds * kExportSecond; }
constexpr int64_t kWall = 1700000000;

bool Exists(const std::string& name) {
    struct stat st {};
    return stat(name.c_str(), &st) == 0;
}

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        ResetExportThread();
        ClearSnapshot();
        Messages::Take();
        SetExportReporter(Messages::Report);
        steadySeconds = 1000;
        wallSeconds = kWall;
        SetExportSteadyClock(steadyClock);
        SetExportWallClock(wallClock);
        exportKmlFile = false;
        useKmz = false;
        purgeSnapshotTime = 900;
        dir_name = tmp.path() + "/out";
        imagesUrlDir.clear();
    }
    void TearDown() override {
        StopExport();
        if (worker.joinable()) worker.join();
        SetExportReporter(nullptr);
        SetExportSteadyClock(nullptr);
        SetExportWallClock(nullptr);
        exportTime = 0;
        dir_name.clear();
    }

    void Start() {
        worker = std::thread(Worker, nullptr);
        ASSERT_TRUE(CheckExportNow());  // the first check: the period has begun
    }

    // Sets the clocks, lets the thread check once; true when it exported
    // (the export file appeared; it is removed for the next step).
    bool ExportsAt(int64_t steady, int64_t wall) {
        steadySeconds = steady;
        wallSeconds = wall;
        EXPECT_TRUE(CheckExportNow());
        const std::string file = dir_name + "/aisBrinecastSnapshot.kml";
        return std::remove(file.c_str()) == 0;
    }

    // Stops the worker; returns how long StopExport blocked.
    std::chrono::milliseconds Stop() {
        const auto start = Clock::now();
        StopExport();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        worker.join();
        return took;
    }

    TempDir tmp;
    std::thread worker;
};

TEST_F(WorkerTest, ExportsEveryIntervalOfTheSteadyClock) {
    exportTime = 10;
    Start();
    EXPECT_TRUE(exportKmlFile);
    const struct {
        int64_t steady;
        int64_t wall;
        bool exports;
    } steps[] = {
        {1000, kWall, false},       {1009, kWall + 9, false},   {1010, kWall + 10, true},  // the first interval
        {1015, kWall + 15, false},  {1019, kWall + 19, false},  {1020, kWall + 20, true},  // a new period
        {1100, kWall + 100, true},  {1101, kWall + 101, false},  // a late check exports once
        {1102, kWall - 3600, false},       // the wall clock set back an hour: no export
        {1105, kWall + 86400, false},      // set forward a day: none either
        {1109, kWall + 86404, false},
        {1110, kWall - 50, true},          // the interval counts on through the steps
    };
    for (const auto& s : steps) {
        EXPECT_EQ(ExportsAt(s.steady, s.wall), s.exports) << "at " << s.steady << ", wall " << s.wall;
    }
    EXPECT_LT(Stop().count(), 300);
    EXPECT_TRUE(Messages::Take().empty());
}

TEST_F(WorkerTest, IdlesWhileExportIsOff) {
    exportTime = 0;
    Start();
    for (int64_t now : {1000, 1001, 100000, 0}) EXPECT_FALSE(ExportsAt(now, kWall + now)) << "at " << now;
    EXPECT_FALSE(exportKmlFile);
    EXPECT_FALSE(Exists(dir_name));
    EXPECT_LT(Stop().count(), 300);
    EXPECT_TRUE(Messages::Take().empty());
}

TEST_F(WorkerTest, WorkerStartedAfterStopReturnsAtOnce) {
    exportTime = 1;
    StopExport();  // no worker running: returns at once
    std::promise<void> returned;
    std::future<void> done = returned.get_future();
    worker = std::thread([&returned] {
        Worker(nullptr);
        returned.set_value();
    });
    const bool ready = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(ready);
    if (ready) worker.join();
    else worker.detach();
    EXPECT_FALSE(CheckExportNow());  // no worker checks any more
    EXPECT_FALSE(Exists(dir_name));
}

}  // namespace
