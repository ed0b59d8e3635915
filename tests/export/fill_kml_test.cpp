/*
 * Tests FillKml, the export step that writes the shared snapshot of heard vessels as a KML
 * document into dir_name, or packs it into a KMZ archive when useKmz is set. Each test moves the
 * export's steady and wall clocks through hand-set globals, fills the snapshot through Hear, calls
 * FillKml and compares the file with BuildKml run on CopySnapshotForExport. Failures are checked
 * through the lines the reporter collects and through the directory's entries, which must show the
 * previous file intact and no temporary left. SetUp installs the reporter and the clocks and
 * TearDown removes them, so each test starts from an empty snapshot and the same settings.
 */
#include "export/fill_kml.h"

#include "ais/ais_parser.h"
#include "export/export_report.h"
#include "export/export_settings.h"
#include "export/kml_writer.h"
#include "export/kmz.h"
#include "export/snapshot.h"
#include "export_fixture.h"
#include "zip_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using exporttest::Entries;
using exporttest::LimitGuard;
using exporttest::Messages;

// The export's two clocks, set by hand: the steady one in microseconds since
// boot, the wall one in microseconds since the epoch.
constexpr int64_t kSecond = kExportSecond;
constexpr int64_t kNow = 86400 * kSecond;
constexpr int64_t kWallNow = 1700000000 * kSecond + 250000;  // a quarter past a second
// The clocks' current readings. The tests move them freely and SetUp puts them back.
int64_t steadyNow = kNow;
int64_t wallNow = kWallNow;
// These functions are handed to SetExportSteadyClock and SetExportWallClock, so the export reads
// the two globals above.
int64_t steadyClock() { return steadyNow; }
int64_t wallClock() { return wallNow; }

// lstat, not stat, so a link at the name counts as present even when nothing exists where it
// points.
bool Exists(const std::string& name) {
    struct stat st {};
    return lstat(name.c_str(), &st) == 0;
}

class FillKmlTest : public ::testing::Test {
protected:
    // Earlier messages are drained before the reporter is installed, so each test's Messages::Take
    // sees only its own reports. The vessel ages in the tests are worked against purgeSnapshotTime
    // 900.
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        ClearSnapshot();
        Messages::Take();
        SetExportReporter(Messages::Report);
        steadyNow = kNow;
        wallNow = kWallNow;
        SetExportSteadyClock(steadyClock);
        SetExportWallClock(wallClock);
        exportTime = 10;
        useKmz = false;
        purgeSnapshotTime = 900;
        // A subdirectory that does not exist yet, so the first FillKml of each test must create
        // it.
        dir_name = tmp.path() + "/out";
        imagesUrlDir.clear();
        path.clear();
        parser = std::make_unique<AISParser>();
    }
    // The snapshot is a global that outlives the fixture, so it is cleared here as well as in
    // SetUp.
    void TearDown() override {
        SetExportReporter(nullptr);
        SetExportSteadyClock(nullptr);
        SetExportWallClock(nullptr);
        ClearSnapshot();
        dir_name.clear();
    }

    // A position report of `mmsi` heard at `when` on the steady clock.
    void Hear(uint32_t mmsi, int64_t when) {
        // The steady clock moves to `when` only for the report, so the vessel is stamped `when`.
        // It is then restored so the export still sees the test's current time.
        const int64_t now = steadyNow;
        steadyNow = when;
        parser->mmsi = mmsi;
        // The whole message is reset so nothing from the previous Hear carries over. The position
        // is fixed because only the mmsi matters to these tests.
        parser->message123 = TMessage123{};
        parser->message123.mmsi = mmsi;
        parser->message123.lon = 600000;
        parser->message123.lat = 1200000;
        // Type 1 is a position report, and it adds a record the first time an mmsi is heard.
        AddUpdateSnapshot(*parser, 1);
        steadyNow = now;
    }

    std::string Target() const { return tmp.path() + "/out/aisBrinecastSnapshot.kml"; }

    TempDir tmp;
    std::unique_ptr<AISParser> parser;
};

// The second export replaces the first in place. Its size matches a freshly built document, and no
// .tmp name is left beside it.
TEST_F(FillKmlTest, WritesDocumentIntoNewDirectoryAndReplacesIt) {
    Hear(1, kNow);
    ASSERT_TRUE(FillKml());
    const std::string first = ReadFile(Target());
    // BuildKml on the purged copy is the reference, and FillKml's streamed file must equal it byte
    // for byte.
    EXPECT_EQ(first, BuildKml(CopySnapshotForExport(), ""));
    EXPECT_NE(first.find("<name>1</name>"), std::string::npos);

    Hear(2, kNow);
    ASSERT_TRUE(FillKml());
    const std::string second = ReadFile(Target());
    EXPECT_NE(second.find("<name>2</name>"), std::string::npos);
    EXPECT_EQ(second.size(), BuildKml(CopySnapshotForExport(), "").size());
    EXPECT_FALSE(Exists(Target() + ".tmp"));
    EXPECT_TRUE(Messages::Take().empty());
}

// With no vessels heard, the export still writes the document BuildKml makes from an empty list
// rather than nothing.
TEST_F(FillKmlTest, EmptySnapshotStillWritesDocument) {
    ASSERT_TRUE(FillKml());
    EXPECT_EQ(ReadFile(Target()), BuildKml({}, ""));
}

// With dir_name empty, FillKml derives the directory from path plus kml_export, writes it back
// into the global and creates it.
TEST_F(FillKmlTest, DefaultDirectoryBesideTheExecutable) {
    dir_name.clear();
    path = tmp.path() + "/";
    ASSERT_TRUE(FillKml());
    EXPECT_EQ(dir_name, tmp.path() + "/kml_export");
    EXPECT_TRUE(Exists(tmp.path() + "/kml_export/aisBrinecastSnapshot.kml"));
}

// No failure is remembered: the second export tries again and reports the same line again. In both
// cases the missing parent is not created and the plain file keeps its content.
TEST_F(FillKmlTest, UnusableDirectoryIsReportedOnEveryExport) {
    WriteFile(tmp.path() + "/plain", "x");
    struct Case {
        std::string dir;
        std::string message;
    };
    const Case cases[] = {
        {tmp.path() + "/missing/sub", "Can't create directory: " + tmp.path() + "/missing/sub\n"},
        {tmp.path() + "/plain", tmp.path() + "/plain is not directory\n"},
    };
    for (const Case& c : cases) {
        dir_name = c.dir;
        EXPECT_FALSE(FillKml());
        EXPECT_FALSE(FillKml());
        EXPECT_EQ(Messages::Take(), (std::vector<std::string>{c.message, c.message})) << c.dir;
        EXPECT_FALSE(Exists(tmp.path() + "/missing"));
        EXPECT_EQ(ReadFile(tmp.path() + "/plain"), "x");
    }
}

TEST_F(FillKmlTest, ClockStepsKeepEveryVesselHeardWithinThePurgeTime) {
    // Ages count on the steady clock: setting the wall clock, back or past
    // -P, purges nothing more, and each vessel is dated on the wall clock as
    // it stands at the export.
    const struct {
        const char* what;
        int64_t step;  // of the wall clock, after vessels 1 to 3 were heard
    } cases[] = {
        {"no step", 0},
        {"back an hour", -3600 * kSecond},
        {"forward past -P", 960 * kSecond},
    };
    const int64_t start = kNow;
    for (const auto& c : cases) {
        ClearSnapshot();
        Hear(1, start);                    // 1,000 s old at the export: goes
        Hear(2, start + 99 * kSecond);     // 901 s old: goes
        Hear(3, start + 200 * kSecond);    // 800 s old: stays
        Hear(4, start + 700 * kSecond);    // heard after the step
        // The export comes 1,000 s of steady time after start. With a purge time of 900 s, vessel
        // 1 (1,000 s old) and vessel 2 (901 s old) go, while vessel 3 (800 s old) and vessel 4
        // (300 s old) stay, whatever the wall clock's step.
        steadyNow = start + 1000 * kSecond;
        // The wall clock moves the same 1,000 s plus the case's step. Forward 960 s puts it more
        // than 900 s past every hearing, yet nothing more may be purged.
        wallNow = kWallNow + 1000 * kSecond + c.step;
        ASSERT_TRUE(FillKml()) << c.what;

        const std::string doc = ReadFile(Target());
        EXPECT_EQ(doc.find("<name>1</name>"), std::string::npos) << c.what;
        EXPECT_EQ(doc.find("<name>2</name>"), std::string::npos) << c.what;
        for (const uint32_t mmsi : {3u, 4u}) {
            // The wall clock's reading when the vessel was heard, had it
            // already stood as it stands now.
            const int64_t heard = kWallNow + c.step + (mmsi == 3 ? 200 : 700) * kSecond;
            // Worked for vessel 3 with no step: the export's wall reading, kWallNow + 1,000 s,
            // minus its 800 s steady age gives kWallNow + 200 s. Dividing by kSecond drops the
            // quarter second before GetDate.
            const std::string row = "<tr><td>Last seen at</td><td>" + GetDate(heard / kSecond) +
                                    "</td></tr><tr><td>Name</td><td>" + std::to_string(mmsi) + "<";
            EXPECT_NE(doc.find(row), std::string::npos) << c.what << ": " << row;
        }
        // The purge done by the export also shrinks the shared snapshot, keeping the heard order,
        // so vessel 3 comes first.
        ASSERT_EQ(snapshot.size(), 2u) << c.what;
        EXPECT_EQ(snapshot.front().mmsi, 3u) << c.what;
    }
}

// Packing does not change the document: the archive's entry under the KML name, read back with the
// unzip tool, equals the KML file written by the export just before.
TEST_F(FillKmlTest, KmzExportHoldsTheDocumentOfAKmlExport) {
    Hear(1, kNow);
    Hear(2, kNow);
    ASSERT_TRUE(FillKml());
    const std::string kml = ReadFile(Target());
    useKmz = true;
    ASSERT_TRUE(FillKml());
    const std::string kmz = tmp.path() + "/out/aisBrinecastSnapshot.kmz";
    EXPECT_EQ(ReadFile(kmz).compare(0, 4, "PK\x03\x04"), 0);
    FILE* p = popen(("unzip -p '" + kmz + "' aisBrinecastSnapshot.kml").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string entry;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) entry.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(entry, kml);
    EXPECT_TRUE(Messages::Take().empty());
}

TEST_F(FillKmlTest, FailedPackingKeepsThePreviousFileAndTheNextExportRecovers) {
    useKmz = true;
    Hear(1, kNow);
    const std::string kmz = tmp.path() + "/out/aisBrinecastSnapshot.kmz";
    ASSERT_TRUE(FillKml());
    const std::string before = ReadFile(kmz);
    // The archive object already in use: this export's packing fails.
    CZipMemFile other(1024);
    ASSERT_TRUE(zip.Open(other, CZipBundle::zipCreate, false));
    Hear(2, kNow);
    // The failed export reports one write failure for the .kmz. The old archive stays the
    // directory's only entry, with no temporary beside it.
    EXPECT_FALSE(FillKml());
    EXPECT_EQ(ReadFile(kmz), before);
    EXPECT_EQ(Messages::Take(), std::vector<std::string>{"Can't write file " + kmz + "\n"});
    EXPECT_EQ(Entries(tmp.path() + "/out"), std::set<std::string>{"aisBrinecastSnapshot.kmz"});
    EXPECT_TRUE(zip.IsClosed());  // released with the failed export
    // The export after it succeeds and writes a different archive, since vessel 2 has been heard
    // since.
    ASSERT_TRUE(FillKml());
    EXPECT_NE(ReadFile(kmz), before);
    EXPECT_EQ(ReadFile(kmz).compare(0, 4, "PK\x03\x04"), 0);
}

TEST_F(FillKmlTest, TenThousandVesselsStreamIntoFilesEveryToolAccepts) {
    // Names with every character XML escapes, so that pieces end mid-escape too.
    for (uint32_t mmsi = 1; mmsi <= 10000; ++mmsi) {
        Hear(mmsi, kNow);
        // This writes straight into the shared snapshot's last record. snprintf stops at the
        // field's size.
        std::snprintf(snapshot.back().name, sizeof snapshot.back().name, "<&%u\">'", mmsi);
    }
    // The same URL reaches FillKml through the global and BuildKml as its argument, so both
    // documents are built alike.
    imagesUrlDir = "http://example.org/icons";
    ASSERT_TRUE(FillKml());
    const std::string kml = ReadFile(Target());
    // The document is more than ten kKmlPiece long, so it goes out in many writes and escapes can
    // straddle piece boundaries.
    EXPECT_GT(kml.size(), 10 * kKmlPiece);
    EXPECT_EQ(kml, BuildKml(CopySnapshotForExport(), imagesUrlDir));
    EXPECT_EQ(exporttest::XmlLintErrors(kml), "");
    useKmz = true;
    ASSERT_TRUE(FillKml());
    const std::string kmz = tmp.path() + "/out/aisBrinecastSnapshot.kmz";
    // The archive must pass the zip check, and its entry must equal the KML file byte for byte.
    ExpectArchiveValid(kmz);
    EXPECT_TRUE(UnzipEntry(kmz, "aisBrinecastSnapshot.kml") == kml);
    EXPECT_TRUE(Messages::Take().empty());
}

TEST_F(FillKmlTest, StreamCutByTheFileSizeLimitKeepsThePreviousFile) {
    // Far more than one piece of the document: the limit strikes mid-stream.
    for (uint32_t mmsi = 1; mmsi <= 2000; ++mmsi) Hear(mmsi, kNow);
    // Each format in turn: a first export writes a full file, then the limit cuts the next one
    // partway.
    for (const bool kmz : {false, true}) {
        useKmz = kmz;
        const std::string target = tmp.path() + "/out/aisBrinecastSnapshot." + (kmz ? "kmz" : "kml");
        ASSERT_TRUE(FillKml());
        const std::string before = ReadFile(target);
        // A new mmsi for each pass, so the cut export would have written a file different from the
        // one before.
        Hear(kmz ? 5001 : 5000, kNow);
        {
            // The limit is half the previous file's size, which the new document, one vessel
            // longer, exceeds mid-stream. The guard restores the limit at the block's end, before
            // the recovering export.
            LimitGuard guard(RLIMIT_FSIZE, before.size() / 2);
            EXPECT_FALSE(FillKml()) << kmz;
        }
        EXPECT_TRUE(ReadFile(target) == before) << kmz;
        EXPECT_EQ(Messages::Take(), std::vector<std::string>{"Can't write file " + target + "\n"}) << kmz;
        // The archive object is found closed after the cut export in both passes, and the next
        // export can use it again.
        EXPECT_TRUE(zip.IsClosed());
        ASSERT_TRUE(FillKml()) << "the next export recovers";
        EXPECT_TRUE(ReadFile(target) != before);
        // The file is removed so the final check can expect an empty directory, showing that
        // neither cut export left a temporary.
        std::filesystem::remove(target);
    }
    EXPECT_TRUE(Entries(tmp.path() + "/out").empty()) << "no temporary left";
}

}  // namespace
