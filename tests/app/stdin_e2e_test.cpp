// The real binary over standard input.
#include "ais_builder.h"
#include "program.h"
#include "temp_dir.h"
#include "udp_receiver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace {

std::string Data(const char* name) { return ReadFile(std::string(AISB_TEST_DATA) + "/data/" + name); }

// Runs with -G, writes the debug lines to standard error and compares them byte for byte with the
// stored small.G.err; standard output must stay empty.
TEST(StdinProgram, DebugLinesByteForByte) {
    ProgramOptions o;
    o.input = Data("small.nmea");
    const ProgramResult r = RunProgram({"-i", "-G", "-H", "127.0.0.1:9"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, Data("small.G.err"));
}

TEST(StdinProgram, DebugLinesCarryNoControlBytes) {
    // Checksum-valid, yet a terminal would act on them: ESC sequences, BEL.
    const std::string body = "!\x1b\x07VDM,1,1,,A,16jJAwh03b0vgDbFA1VabGgf1Slf,0";
    const std::string textBody = "$GPTXT,01,01,02,\x1b]2;owned\x07\x1b[2J\x9b";
    // Appending the checksum of the body makes both lines pass the checksum test, so only their
    // bytes can keep them out of the log.
    const std::string vdm = body + ais_builder::checksum(body);
    const std::string text = textBody + ais_builder::checksum(textBody);
    UdpReceiver rx;
    ProgramOptions o;
    // The second copy of the VDM line is a duplicate. The fourth line is the text sentence with
    // the last checksum digit changed to '0', which the expected output reports as a CRC failure.
    o.input = vdm + "\n" + vdm + "\n" + text + "\n" + text.substr(0, text.size() - 1) + "0\n";
    const ProgramResult r = RunProgram({"-i", "-G", "-H", rx.address()}, o);
    EXPECT_EQ(r.status, 0);
    // substr(3) drops the '!', ESC and BEL, which are then shown escaped as "\x1b\x07".
    const std::string shownVdm = "!\\x1b\\x07" + vdm.substr(3);
    const std::string shownText = "$GPTXT,01,01,02,\\x1b]2;owned\\x07\\x1b[2J\\x9b";
    // The expected statuses in order are OK, duplicate, non-VDM OK and CRC failed. The text lines
    // take their "*XY" from the real sentence, except the failed line, whose last digit is the
    // '0'.
    EXPECT_EQ(r.err, "Start in <stdin> mode\n(01) OK         " + shownVdm + "\nduplicate  " + shownVdm +
                         "\nnon VDM OK " + shownText + text.substr(text.size() - 3) + "\nCRC failed " +
                         shownText + "*" + text.substr(text.size() - 2, 1) + "0\n");
    // Every byte on standard error must be a newline or printable ASCII, so the 0x9b byte is
    // escaped too, not only bytes below 0x20.
    for (const unsigned char c : r.err) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7E)) << int(c);
    // Forwarding is data: the sentences leave as they came.
    EXPECT_EQ(rx.Drain(), (std::vector<std::string>{vdm + "\r\n", text + "\r\n"}));
}

// -g sends the dump to standard output and leaves standard error empty.
TEST(StdinProgram, DumpOnStandardOutput) {
    ProgramOptions o;
    o.input = Data("small.nmea");
    const ProgramResult r = RunProgram({"-i", "-g", "-H", "127.0.0.1:9"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Data("small.g.out"));
    EXPECT_EQ(r.err, "");
}

TEST(StdinProgram, EveryMessageOneDatagramPerDestination) {
    UdpReceiver a, b;
    ProgramOptions o;
    o.input = Data("small.nmea");
    const ProgramResult r = RunProgram({"-i", "-H", a.address() + "," + b.address()}, o);
    ASSERT_EQ(r.status, 0);
    // Adjacent string literals join here, so the two-part message is one element: both of its
    // fragments arrive in a single datagram, and four datagrams are expected in all.
    const std::vector<std::string> expected = {
        "$GPRMC,092750.000,A,5321.6802,N,00630.3372,W,0.02,31.66,101226,,,A*4A\r\n",
        "!AIVDM,1,1,,A,16jJAwh03b0vgDbFA1VabGgf1Slf,0*74\r\n",
        "!AIVDM,2,1,4,B,56jJAwh29E40L5c0000pu8@T>1=@58000000001@?0N<<7<BNEDSm51DQ0C@,0*43\r\n"
        "!AIVDM,2,2,4,B,00000000000,2*23\r\n",
        "!AIVDM,1,1,,B,178D3T@02o0o4lNGDI@GQV1D0@I5,0*6F\r\n",
    };
    EXPECT_EQ(a.Drain(), expected);
    EXPECT_EQ(b.Drain(), expected);
}

TEST(StdinProgram, LastLineWithoutLineEndAndOverlongLines) {
    UdpReceiver rx;
    ProgramOptions o;
    const std::string sentence = "!AIVDM,1,1,,A,16jJAwh03b0vgDbFA1VabGgf1Slf,0*74";
    // A 200,000-byte line and a line of three NULs come first, then a final sentence with no
    // newline. Only that sentence may be forwarded, and it gets "\r\n" added.
    o.input = std::string(200000, 'x') + "\n" + std::string(3, '\0') + "\n" + sentence;
    const ProgramResult r = RunProgram({"-i", "-H", rx.address()}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(rx.Drain(), std::vector<std::string>{sentence + "\r\n"});
}

TEST(StdinProgram, FinalExportAtTheEndOfInput) {
    TempDir dir;
    // Files of a user's named as the export's temporaries are: nothing
    // marks them as an export's, so they stay.
    std::filesystem::create_directories(dir.File("out"));
    // These files have names shaped like the export's temporaries, but they were made before the
    // run and must still be there after it.
    std::ofstream(dir.File("out/aisBrinecastSnapshot.kml.tmp.ABC123")) << std::string(100000, 'k');
    std::ofstream(dir.File("out/aisBrinecastSnapshot.kmz.tmp.backup")) << "PK";
    ProgramOptions o;
    o.input = Data("small.nmea");
    // -X sets an hour's interval and -z no writes plain KML. The export happens at the end of
    // standard input, not at the end of an interval.
    const ProgramResult r =
        RunProgram({"-i", "-H", "127.0.0.1:9", "-X", "3600", "-z", "no", "-S", dir.File("out")}, o);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string kml = ReadFile(dir.File("out/aisBrinecastSnapshot.kml"));
    // The data holds two placemarks.
    EXPECT_EQ(CountOf(kml, "<Placemark>"), 2u);
    // Nothing but the export file is added: no temporary of this run.
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.File("out")))
        left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"aisBrinecastSnapshot.kml", "aisBrinecastSnapshot.kml.tmp.ABC123",
                                           "aisBrinecastSnapshot.kmz.tmp.backup"}));
}

TEST(StdinProgram, KmzByDefaultWhateverTheLocale) {
    TempDir dir;
    ProgramOptions o;
    o.input = Data("small.nmea");
    // The locale is made up. The export must still default to KMZ and open with unzip.
    o.env = {{"LANG", "xx_YY.UTF-8"}, {"LC_ALL", "xx_YY.UTF-8"}};
    const ProgramResult r = RunProgram({"-i", "-H", "127.0.0.1:9", "-X", "3600", "-S", dir.path()}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string kmz = dir.File("aisBrinecastSnapshot.kmz");
    ASSERT_TRUE(std::filesystem::exists(kmz));
    // unzip -p writes the KML held inside the KMZ to the pipe, and pclose returns 0 only when
    // unzip succeeds.
    FILE* p = popen(("unzip -p '" + kmz + "' aisBrinecastSnapshot.kml").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string kml;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) kml.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(CountOf(kml, "<Placemark>"), 2u);
}

TEST(StdinProgram, ExportDirectoryAndFileProblemsAreReported) {
    TempDir dir;
    std::ofstream(dir.File("plain")) << "x";
    std::filesystem::create_directories(dir.File("taken/aisBrinecastSnapshot.kml"));
    // Three kinds of failure: the path is a plain file, the parent directory is missing, or the
    // export file's name is taken by a directory. Each gives one line on standard error while the
    // exit status stays 0.
    const struct { std::string exportDir, message; } cases[] = {
        {dir.File("plain"), dir.File("plain") + " is not directory\n"},
        {dir.File("missing/child"), "Can't create directory: " + dir.File("missing/child") + "\n"},
        {dir.File("taken"), "Can't open file " + dir.File("taken/aisBrinecastSnapshot.kml") + " for writing!\n"},
    };
    for (const auto& c : cases) {
        ProgramOptions o;
        o.input = Data("small.nmea");
        const ProgramResult r = RunProgram({"-i", "-H", "127.0.0.1:9", "-X", "3600", "-z", "no", "-S", c.exportDir}, o);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.message);
    }
}

// Without -X, the -S directory is never created.
TEST(StdinProgram, NoExportWithoutInterval) {
    TempDir dir;
    ProgramOptions o;
    o.input = Data("small.nmea");
    const ProgramResult r = RunProgram({"-i", "-H", "127.0.0.1:9", "-z", "no", "-S", dir.File("out")}, o);
    ASSERT_EQ(r.status, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.File("out")));
}

TEST(StdinProgram, DefaultExportDirectoryBesideTheProgram) {
    // "Beside the program": started by name (through PATH, or by a service
    // manager) beside the file itself, a symbolic link resolved; started by
    // a path, beside that path as given. Never the working directory.
    TempDir installed, linked, work;
    const std::string file = installed.File("aisbrinecast");
    const std::string link = linked.File("aisbrinecast");
    std::filesystem::copy_file(AISBRINECAST_BIN, file);
    std::filesystem::create_symlink(file, link);
    const struct {
        const char* name;
        std::string binary, argv0, exportsIn;
    } cases[] = {
        {"by name", file, "aisbrinecast", installed.path()},
        {"by name through a link", link, "aisbrinecast", installed.path()},
        {"by the link's path", link, link, linked.path()},
    };
    for (const auto& c : cases) {
        ProgramOptions o;
        o.input = Data("small.nmea");
        o.workDir = work.path();
        o.binary = c.binary;
        o.argv0 = c.argv0;
        const ProgramResult r = RunProgram({"-i", "-H", "127.0.0.1:9", "-X", "60", "-z", "no"}, o);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        std::set<std::string> made;
        for (const TempDir* d : {&installed, &linked, &work})
            if (std::filesystem::exists(d->File("kml_export"))) made.insert(d->path());
        EXPECT_EQ(made, std::set<std::string>{c.exportsIn}) << c.name;
        EXPECT_TRUE(std::filesystem::exists(c.exportsIn + "/kml_export/aisBrinecastSnapshot.kml")) << c.name;
        // Removing the export makes the next case's check of `made` start from none.
        std::filesystem::remove_all(c.exportsIn + "/kml_export");
    }
}

}  // namespace
