// Extraction never harms what already stands on disk: one table of hostile,
// damaged and unusual archives, each extracted into a target that already
// holds files, symbolic links (dangling, to a directory, to a file outside)
// and a read-only directory, as root and as an unprivileged user. Each row
// states the disk afterwards; unzip on the same input, into a twin target,
// is the yardstick, and where it does otherwise the row says why.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "export/export_file.h"
#include "export/export_settings.h"
#include "zip/ZipBundle.h"
#include "zip/ZipTemporaryFile.h"
#include "zip_test_util.h"

namespace fs = std::filesystem;

namespace {

const std::string& FixtureDir() {
    static TempDir dir;
    static bool made = [] {
        ToolResult r = RunTool("python3 " + Quote(ZIP_READ_FIXTURES) + " " + Quote(dir.path()), false);
        if (r.status != 0) throw std::runtime_error("fixtures: " + r.output);
        chmod(dir.path().c_str(), 0755);  // the unprivileged run reads them too
        return true;
    }();
    (void)made;
    return dir.path();
}

std::string Describe(const fs::path& p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return "";
    char mode[8];
    snprintf(mode, sizeof mode, "%o", unsigned(st.st_mode & 07777));
    if (S_ISLNK(st.st_mode)) return "l " + fs::read_symlink(p).string();
    if (S_ISDIR(st.st_mode)) return std::string("d ") + mode;
    return std::string(S_ISREG(st.st_mode) ? "f " : "? ") + mode + " " + ReadFile(p.string());
}

// Everything under root, links not followed, root itself as ".".
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> out{{".", Describe(root)}};
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it)
        out[fs::relative(it->path(), root).string()] = Describe(it->path());
    return out;
}

// target/ holds files, three links, a read-only directory and a private
// one (0700); outside/ is what the links point at.
void Prepare(const std::string& root) {
    fs::create_directories(root + "/outside/outdir");
    WriteFile(root + "/outside/outside.txt", "outside\n");
    fs::create_directories(root + "/target/rodir");
    WriteFile(root + "/target/keep.txt", "old keep\n");
    WriteFile(root + "/target/rodir/inside.txt", "old inside\n");
    chmod((root + "/target/rodir").c_str(), 0555);
    fs::create_directories(root + "/target/private");
    chmod((root + "/target/private").c_str(), 0700);
    fs::create_symlink("../outside/nowhere.txt", root + "/target/dangling");
    fs::create_symlink("../outside/outside.txt", root + "/target/linkfile");
    fs::create_symlink("../outside/outdir", root + "/target/linkdir");
}

// Read-only directories would keep their contents from being removed.
void MakeRemovable(const std::string& root) {
    chmod(root.c_str(), 0700);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_directory() && !it->is_symlink()) chmod(it->path().c_str(), 0700);
}

// ExtractFile's outcome: 1 true, 0 false, else the code it threw.
using Outcomes = std::map<std::string, std::set<int>>;
using Changes = std::map<std::string, std::string>;  // path -> description, "" gone

struct Row {
    const char* name;
    const char* archive;
    const char* password;
    Outcomes outcomes;       // entries not named here must give 1
    Changes changes;         // against the prepared state
    Outcomes userOutcomes;   // instead, for an unprivileged user
    Changes userChanges;
    bool runUnzip;           // false: unzip asks on the terminal
    std::set<std::string> unzipDiffers;  // paths where unzip does otherwise (see the row)
};

const std::vector<Row>& Table() {
    static const std::vector<Row> rows = {
        // unzip -P wrong skips every entry and keeps what stands.
        {"wrong password", "x_encrypted.zip", "wrong",
         {{"keep.txt", {213, 202}}, {"dangling", {213, 202}}, {"linkfile", {213, 202}},
          {"linkdir/x.txt", {213, 202}}, {"rodir/inside.txt", {213, 202}}},
         {}, {}, {}, true, {}},
        // unzip without -P would ask for one; skipped entries keep what stands.
        {"no password", "x_encrypted.zip", nullptr,
         {{"keep.txt", {213}}, {"dangling", {213}}, {"linkfile", {213}}, {"linkdir/x.txt", {213}},
          {"rodir/inside.txt", {213}}},
         {}, {}, {}, false, {}},
        // The links are replaced, never written through. unzip writes
        // linkdir/x.txt through the link, outside the target.
        {"right password over links", "x_encrypted.zip", "right",
         {},
         {{"target/keep.txt", "f 644 new keep\n"},
          {"target/dangling", "f 644 new dangling\n"},
          {"target/linkfile", "f 644 new linkfile\n"},
          {"target/linkdir", "d 755"},
          {"target/linkdir/x.txt", "f 644 through linkdir\n"},
          {"target/rodir/inside.txt", "f 644 new inside\n"}},
         // Nobody may write into the read-only directory, unzip neither.
         {{"rodir/inside.txt", {13}}},
         {{"target/rodir/inside.txt", "f 644 old inside\n"}},
         true,
         {"target/linkdir", "target/linkdir/x.txt", "outside/outdir/x.txt"}},
        // unzip skips both methods, but leaves keep.txt empty.
        {"unsupported method", "x_unsupported.zip", nullptr, {{"keep.txt", {0}}, {"dangling", {0}}}, {}, {}, {},
         true, {"target/keep.txt"}},
        // unzip: "bad zipfile offset (local header sig)", the file stays.
        {"damaged local header", "x_local_header.zip", nullptr, {{"keep.txt", {201}}}, {}, {}, {}, true, {}},
        // unzip writes the damaged data over keep.txt and reports the CRC.
        {"damaged data", "x_data.zip", nullptr, {{"keep.txt", {202, 504}}}, {}, {}, {}, true,
         {"target/keep.txt"}},
        // "..." is a name like any other; the target's parent keeps its mode.
        {"three dots", "x_three_dots.zip", nullptr, {},
         {{"target/...", "d 777"}, {"target/.../f.txt", "f 644 in three dots\n"}}, {}, {}, true, {}},
        {"two dots", "x_two_dots.zip", nullptr, {{"../", {0}}},
         {{"target/up.txt", "f 644 up\n"}, {"target/a", "d 755"}, {"target/a/up2.txt", "f 644 up2\n"}}, {}, {},
         true, {}},
        // unzip makes a file "_" of the entry ".".
        {"one dot", "x_one_dot.zip", nullptr, {{".", {0}}},
         {{"target/dot.txt", "f 644 dot\n"}, {"target/a", "d 755"}, {"target/a/b.txt", "f 644 b\n"}}, {}, {},
         true, {"target/_"}},
        {"trailing dots", "x_trailing_dots.zip", nullptr, {},
         {{"target/end.", "f 644 with dot\n"}, {"target/end", "f 644 without\n"},
          {"target/keep.txt.", "f 644 not keep.txt\n"}},
         {}, {}, true, {}},
        // unzip writes the first entry (the second one's bytes in it) and
        // removes the link of the second before it stops: "possible zip bomb".
        {"overlapping entries", "x_overlapping.zip", nullptr, {{"keep.txt", {225}}, {"linkfile", {225}}}, {}, {},
         {}, true, {"target/keep.txt", "target/linkfile"}},
        // Special files become plain files with their own bits (no setuid);
        // DOS entries get unzip's modes. unzip makes the link entry a link.
        {"special and DOS entries", "x_special.zip", nullptr, {},
         {{"target/fifo", "f 600 was a fifo\n"},
          {"target/dev", "f 600 was a device\n"},
          {"target/sock", "f 640 was a socket\n"},
          {"target/setuid", "f 750 was setuid\n"},
          {"target/dangling", "f 644 ../outside/outside.txt"},
          {"target/dosfile", "f 644 dos\n"},
          {"target/dosro", "f 444 dos read-only\n"},
          {"target/DOSDIR", "d 755"}},
         {}, {}, true, {"target/dangling"}},
        // A component the file system cannot name is ENAMETOOLONG (36) at
        // once, before any directory is made or data written; unzip makes
        // "a" first.
        {"names over the limit", "x_long_names.zip", nullptr,
         {{std::string(256, 'L'), {36}}, {"a/" + std::string(256, 'D') + "/f.txt", {36}}},
         {{"target/" + std::string(255, 'M'), "f 644 longest\n"}}, {}, {}, true, {"target/a"}},
        // A directory that stood keeps its mode (an archive's ".ssh/" 0777
        // leaves ~/.ssh private); one the extraction made takes the entry's.
        {"existing directory under 0777", "x_dir_0777.zip", nullptr, {},
         {{"target/private/in.txt", "f 644 in private\n"}, {"target/made0777", "d 777"}}, {}, {}, true, {}},
        {"existing directory under 0000", "x_dir_0000.zip", nullptr, {},
         {{"target/private/in.txt", "f 644 in private\n"}, {"target/made0000", "d 0"}}, {}, {}, true, {}},
        // Read-only directories get their files first, their modes last.
        {"read-only tree", "x_readonly_tree.zip", nullptr, {},
         {{"target/ro", "d 555"}, {"target/ro/a.txt", "f 644 a\n"}, {"target/ro/sub", "d 555"},
          {"target/ro/sub/b.txt", "f 644 b\n"}},
         {}, {}, true, {}},
    };
    return rows;
}

void Compare(const std::map<std::string, std::string>& got, const std::map<std::string, std::string>& want,
             const std::set<std::string>& skip, const std::string& what, std::vector<std::string>& problems) {
    std::set<std::string> paths;
    for (auto& e : got) paths.insert(e.first);
    for (auto& e : want) paths.insert(e.first);
    for (const std::string& p : paths) {
        if (skip.count(p)) continue;
        auto g = got.find(p), w = want.find(p);
        std::string gs = g == got.end() ? "(none)" : g->second, ws = w == want.end() ? "(none)" : w->second;
        if (gs != ws) problems.push_back(what + ": " + p + " is [" + gs + "], expected [" + ws + "]");
    }
}

// Runs every row; returns what went otherwise.
std::vector<std::string> RunTable(bool root) {
    umask(022);
    std::vector<std::string> problems;
    for (const Row& row : Table()) {
        const std::string archive = FixtureDir() + "/" + row.archive;
        const std::string label = std::string(row.name) + (root ? " (root)" : " (user)");
        TempDir scratch;
        const std::string mine = scratch.File("mine"), twin = scratch.File("unzip");
        Prepare(mine);
        std::map<std::string, std::string> expected = Snapshot(mine);
        for (auto& c : row.changes) expected[c.first] = c.second;
        if (!root)
            for (auto& c : row.userChanges) expected[c.first] = c.second;
        for (auto it = expected.begin(); it != expected.end();)
            it = it->second.empty() ? expected.erase(it) : std::next(it);

        CZipBundle zip;
        if (!zip.Open(archive.c_str(), CZipBundle::zipOpenReadOnly)) {
            problems.push_back(label + ": does not open");
            continue;
        }
        if (row.password) zip.SetPassword(row.password);
        const std::string target = mine + "/target";
        for (unsigned short i = 0; i < zip.GetCount(); ++i) {
            std::string name(zip[i]->GetFileName(false));
            int outcome = 0;
            try {
                outcome = zip.ExtractFile(i, target.c_str()) ? 1 : 0;
            } catch (const CZipException& e) {
                outcome = e.m_iCode;
            }
            std::set<int> allowed{1};
            if (row.outcomes.count(name)) allowed = row.outcomes.at(name);
            if (!root && row.userOutcomes.count(name)) allowed = row.userOutcomes.at(name);
            if (!allowed.count(outcome))
                problems.push_back(label + ": " + name + " gave " + std::to_string(outcome));
        }
        zip.Close();
        std::map<std::string, std::string> got = Snapshot(mine);
        Compare(got, expected, {}, label, problems);

        if (row.runUnzip) {
            Prepare(twin);
            RunTool("unzip -qo " + std::string(row.password ? "-P " + Quote(row.password) + " " : "") +
                    Quote(archive) + " -d " + Quote(twin + "/target") + " </dev/null");
            Compare(got, Snapshot(twin), row.unzipDiffers, label + " beside unzip", problems);
            MakeRemovable(twin);
        }
        MakeRemovable(mine);
    }
    return problems;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

TEST(Extract, TableAsRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: run the tests as root to check extraction as root";
    std::vector<std::string> problems = RunTable(true);
    EXPECT_TRUE(problems.empty()) << Joined(problems);
}

TEST(Extract, TableAsUnprivilegedUser) {
    if (geteuid() != 0) {
        std::vector<std::string> problems = RunTable(false);
        EXPECT_TRUE(problems.empty()) << Joined(problems);
        return;
    }
    FixtureDir();
    // As root: the table runs in a child that became nobody (65534).
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        std::string report;
        // Every id and the supplementary groups: root's group 0 would
        // still open what the table expects refused.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0) {
            report = "SKIP cannot become user 65534";
        } else {
            try {
                report = Joined(RunTable(false));
            } catch (const std::exception& e) {
                report = std::string("exception: ") + e.what();
            }
        }
        if (write(pipeFds[1], report.data(), report.size()) < 0) _exit(2);
        _exit(0);
    }
    close(pipeFds[1]);
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) report.append(buf, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
    if (report.rfind("SKIP ", 0) == 0) GTEST_SKIP() << report.substr(5);
    EXPECT_TRUE(report.empty()) << report;
}

// The names of everything in dir.
std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Whether the file system under dir keeps user attributes: where it does
// not, temporaries cannot be marked and no sweep removes any.
bool KeepsUserAttributes(const std::string& dir) {
    const std::string probe = dir + "/attribute-probe";
    WriteFile(probe, "");
    const bool kept = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    unlink(probe.c_str());
    return kept;
}

// An extraction killed while it writes an entry leaves nothing of it: the
// data goes into a file without a name until it is checked whole.
TEST(Extract, AKillWhileWritingLeavesNoTemporary) {
    TempDir dir;
    const std::string archive = dir.File("a.zip"), target = dir.File("out");
    const std::string data = RandomBytes(1 << 22, 5);
    {
        CZipBundle zip;
        ASSERT_TRUE(zip.Open(archive.c_str(), CZipBundle::zipCreate));
        ASSERT_TRUE(AddBytesEntry(zip, "big.bin", data, 0));
        zip.Close();
    }
    fs::create_directories(target);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Tells the parent once the first piece is written, then waits to
        // be killed (for 30 s at most).
        struct Hold : CZipActionCallback {
            int fd;
            bool OnProgress(unsigned long long) override {
                if (write(fd, "w", 1) != 1) _exit(3);
                sleep(30);
                _exit(4);
            }
        } hold;
        hold.fd = ready[1];
        CZipBundle zip;
        if (!zip.Open(archive.c_str(), CZipBundle::zipOpenReadOnly)) _exit(2);
        zip.SetCallback(&hold);
        try {
            zip.ExtractFile(0, target.c_str());
        } catch (...) {
        }
        _exit(5);
    }
    close(ready[1]);
    struct pollfd wait{ready[0], POLLIN, 0};
    const bool written = poll(&wait, 1, 20000) == 1;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    ASSERT_TRUE(written) << "the child never wrote";
    // Where the file system has no unnamed files, the named temporary the
    // kill left goes at the next extraction into the folder, if it could be
    // marked.
    std::set<std::string> left = Names(target);
    int probe = open(target.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (probe >= 0) {
        close(probe);
        EXPECT_EQ(left, std::set<std::string>{});
    } else {
        EXPECT_EQ(left.size(), 1u);
        if (KeepsUserAttributes(target)) left.clear();
    }

    CZipBundle zip;
    ASSERT_TRUE(zip.Open(archive.c_str(), CZipBundle::zipOpenReadOnly));
    ASSERT_TRUE(zip.ExtractFile(0, target.c_str()));
    left.insert("big.bin");
    EXPECT_EQ(Names(target), left);
    EXPECT_TRUE(ReadFile(target + "/big.bin") == data);
}

// A live process that holds locks on files until it is told to go.
class LockHolder {
public:
    // Each path is opened and locked: with flock, or with a record lock of
    // fcntl.
    LockHolder(const std::vector<std::string>& flocked, const std::vector<std::string>& recordLocked) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) throw std::runtime_error("pipe");
        child_ = fork();
        if (child_ < 0) throw std::runtime_error("fork");
        if (child_ == 0) {
            close(ready[0]);
            close(release_[1]);
            for (const std::string& path : flocked) {
                int fd = open(path.c_str(), O_RDONLY);
                if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(2);
            }
            for (const std::string& path : recordLocked) {
                int fd = open(path.c_str(), O_RDWR);
                struct flock lock {};
                lock.l_type = F_WRLCK;
                lock.l_whence = SEEK_SET;
                if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0) _exit(3);
            }
            if (write(ready[1], "r", 1) != 1) _exit(4);
            char c;
            (void)!read(release_[0], &c, 1);  // until the parent closes it
            _exit(0);
        }
        close(ready[1]);
        close(release_[0]);
        char c;
        struct pollfd wait{ready[0], POLLIN, 0};
        ready_ = poll(&wait, 1, 20000) == 1 && read(ready[0], &c, 1) == 1;
        close(ready[0]);
    }
    ~LockHolder() {
        close(release_[1]);
        waitpid(child_, nullptr, 0);
    }
    bool Ready() const { return ready_; }

private:
    pid_t child_ = -1;
    int release_[2] = {-1, -1};
    bool ready_ = false;
};

// Runs `work`, which kills its own process part way (SIGKILL), in a child
// on the named road, as on a file system without nameless files; returns
// the one new file that the kill left in dir.
std::string LeftByAKill(const std::string& dir, const std::function<void()>& work) {
    const std::set<std::string> before = Names(dir);
    pid_t child = fork();
    if (child == 0) {
        ZipPlatform::SetTemporariesNamed(true);
        work();
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) return "";
    std::string left;
    for (const std::string& name : Names(dir))
        if (!before.count(name)) left = name;
    return left;
}

// The sweeps of temporaries, of an extraction (in every folder it writes
// into) and of an exporting start (in the export directory), remove only
// what a killed run of the library or program left, told apart by its mark;
// everything else of a temporary's name stays. One table for both.
TEST(Temporaries, SweepsRemoveOnlyWhatAKilledRunLeft) {
    enum Kind {
        UserFile,          // written by the user
        ExtractedNamed,    // an archive's entry, extracted on the named road
        ExtractedOver,     // the same, nameless, over a file of that name
        Flocked,           // a user's file a live process holds with flock
        RecordLocked,      // the same with fcntl
        Killed,            // the temporary a killed run left
        KilledFlocked,     // that, held by a live process with flock
        KilledRecordLocked,  // that, with fcntl
        KilledCopy,        // a copy of it, extended attributes and all
        KilledTwoLinks,    // that, with a second name
        KilledOtherUser,   // that, given to another user (as root)
        KilledUnmarked,    // that, without its mark, as where none can be set
        KilledGroupWritable,   // that, which its group may write to
        KilledOthersWritable,  // that, which anybody may write to
        KilledRenamed,     // that, renamed to a name no temporary has
        LinkToVictim,      // a symbolic link to a file outside
        Directory,         // a directory
    };
    const struct Case {
        const char* label;
        const char* extractionName;
        const char* exportName;
        Kind kind;
        bool removed;
    } rows[] = {
        {"a user's file", ".zarchives", "aisBrinecastSnapshot.kmz.tmp.backup", UserFile, false},
        {"a user's file not named as a temporary", ".zarABC123", "aisBrinecastSnapshot.kml.tmp.ABC123", UserFile,
         false},
        {"an entry an earlier extraction wrote", ".zar000001", "aisBrinecastSnapshot.kmz.tmp.000001",
         ExtractedNamed, false},
        {"an entry extracted over a file", ".zar000002", "aisBrinecastSnapshot.kml.tmp.000002", ExtractedOver,
         false},
        {"held with flock", ".zarflock1", "aisBrinecastSnapshot.kml.tmp.flock1", Flocked, false},
        {"held with fcntl", ".zarfcntl1", "aisBrinecastSnapshot.kml.tmp.fcntl1", RecordLocked, false},
        {"left by a killed run, only its owner may write", ".zarkilled", "aisBrinecastSnapshot.kmz.tmp.killed",
         Killed, true},
        {"left by a killed run, held with flock", ".zarflock2", "aisBrinecastSnapshot.kmz.tmp.flock2",
         KilledFlocked, false},
        {"left by a killed run, held with fcntl", ".zarfcntl2", "aisBrinecastSnapshot.kmz.tmp.fcntl2",
         KilledRecordLocked, false},
        {"a copy of what a killed run left", ".zarcopied", "aisBrinecastSnapshot.kmz.tmp.copied", KilledCopy,
         false},
        {"left by a killed run, with a second link", ".zarlinked", "aisBrinecastSnapshot.kmz.tmp.linked",
         KilledTwoLinks, false},
        {"left by a killed run, another user's", ".zarnobody", "aisBrinecastSnapshot.kmz.tmp.nobody",
         KilledOtherUser, false},
        {"left by a killed run, unmarked", ".zarnomark", "aisBrinecastSnapshot.kmz.tmp.nomark", KilledUnmarked,
         false},
        {"left by a killed run, group-writable", ".zargroupw", "aisBrinecastSnapshot.kmz.tmp.groupw",
         KilledGroupWritable, false},
        {"left by a killed run, writable by others", ".zarotherw", "aisBrinecastSnapshot.kmz.tmp.otherw",
         KilledOthersWritable, false},
        {"left by a killed run, renamed longer", ".zarlonger1", "aisBrinecastSnapshot.kmz.tmp.longer1",
         KilledRenamed, false},
        {"left by a killed run, under another prefix", ".zbrkilled", "other.kmz.tmp.killed", KilledRenamed,
         false},
        {"a link to a file outside", ".zarsymlnk", "aisBrinecastSnapshot.kmz.tmp.symlnk", LinkToVictim, false},
        {"a directory", ".zardirect", "aisBrinecastSnapshot.kmz.tmp.direct", Directory, false},
    };

    TempDir tmp;
    const std::string victim = tmp.File("victim");
    WriteFile(victim, "victim\n");
    const std::string big = RandomBytes(1 << 20, 9);
    const std::string archive = tmp.File("a.zip"), target = tmp.File("target");
    const std::string swept = target + "/sub";
    const std::string killed = tmp.File("killed/sub");
    {
        CZipBundle zip;
        ASSERT_TRUE(zip.Open(archive.c_str(), CZipBundle::zipCreate));
        ASSERT_TRUE(AddBytesEntry(zip, "sub/f.txt", "new\n", 6));
        ASSERT_TRUE(AddBytesEntry(zip, "sub/big.bin", big, 0));
        for (const Case& row : rows) {
            if (row.kind != ExtractedNamed && row.kind != ExtractedOver) continue;
            for (const char* name : {row.extractionName, row.exportName})
                ASSERT_TRUE(AddBytesEntry(zip, (std::string("sub/") + name).c_str(), "entry\n", 6));
        }
        zip.Close();
    }
    fs::create_directories(swept);
    fs::create_directories(killed);
    const bool marks = KeepsUserAttributes(swept);

    const struct Column {
        const char* label;
        const char* Case::*name;
        std::function<void()> killedRun;  // leaves one temporary in `killed`
        std::function<void()> sweep;
    } columns[] = {
        {"extraction", &Case::extractionName,
         [&] {
             struct KillAtFirstWrite : CZipActionCallback {
                 bool OnProgress(unsigned long long) override {
                     kill(getpid(), SIGKILL);
                     return true;
                 }
             } killer;
             CZipBundle zip;
             if (!zip.Open(archive.c_str(), CZipBundle::zipOpenReadOnly)) return;
             zip.SetCallback(&killer);
             zip.ExtractFile(zip.FindFile("sub/big.bin"), tmp.File("killed").c_str());
         },
         [&] {
             CZipBundle zip;
             ASSERT_TRUE(zip.Open(archive.c_str(), CZipBundle::zipOpenReadOnly));
             ASSERT_TRUE(zip.ExtractFile(zip.FindFile("sub/f.txt"), target.c_str()));
             zip.Close();
         }},
        {"exporting start", &Case::exportName,
         [&] {
             dir_name = killed;
             ExportFile file(kKmzExportName);
             file.Write(big.data(), big.size());
             kill(getpid(), SIGKILL);
         },
         [] { RemoveStaleExportTemporaries(); }},
    };
    dir_name = swept;
    for (const Column& column : columns) {
        SCOPED_TRACE(column.label);
        std::vector<std::string> flocked, recordLocked;
        for (const Case& row : rows) {
            const std::string name = swept + "/" + row.*column.name;
            switch (row.kind) {
                case UserFile:
                case Flocked:
                case RecordLocked:
                    WriteFile(name, "user\n");
                    if (row.kind == Flocked) flocked.push_back(name);
                    if (row.kind == RecordLocked) recordLocked.push_back(name);
                    break;
                case ExtractedNamed:
                case ExtractedOver: {
                    if (row.kind == ExtractedOver) WriteFile(name, "older\n");
                    ZipPlatform::SetTemporariesNamed(row.kind == ExtractedNamed);
                    CZipBundle zip;
                    ASSERT_TRUE(zip.Open(archive.c_str(), CZipBundle::zipOpenReadOnly));
                    ASSERT_TRUE(zip.ExtractFile(zip.FindFile(("sub/" + std::string(row.*column.name)).c_str()),
                                                target.c_str()));
                    zip.Close();
                    ZipPlatform::SetTemporariesNamed(false);
                    ASSERT_EQ(ReadFile(name), "entry\n") << row.label;
                    break;
                }
                case LinkToVictim:
                    fs::create_symlink(victim, name);
                    break;
                case Directory:
                    fs::create_directories(name);
                    break;
                default: {
                    // Killed elsewhere, so that the sweep of the next killed
                    // extraction cannot take it; moved, it keeps its mark.
                    const std::string left = LeftByAKill(killed, column.killedRun);
                    ASSERT_FALSE(left.empty()) << row.label << ": the killed run left nothing";
                    fs::rename(killed + "/" + left, name);
                    if (row.kind == KilledFlocked) flocked.push_back(name);
                    if (row.kind == KilledRecordLocked) recordLocked.push_back(name);
                    if (row.kind == KilledTwoLinks) fs::create_hard_link(name, tmp.File("second-link"));
                    if (row.kind == KilledOtherUser && (geteuid() != 0 || chown(name.c_str(), 65534, 65534) != 0))
                        fs::remove(name);  // only root can give a file away
                    if (row.kind == KilledUnmarked) {
                        ASSERT_TRUE(removexattr(name.c_str(), "user.aisbrinecast.temporary") == 0 || !marks);
                    }
                    // Whoever may write to a file may set the mark on it.
                    if (row.kind == KilledGroupWritable)
                        fs::permissions(name, fs::perms::group_write, fs::perm_options::add);
                    if (row.kind == KilledOthersWritable)
                        fs::permissions(name, fs::perms::others_write, fs::perm_options::add);
                    if (row.kind == KilledCopy) {
                        fs::rename(name, tmp.File("original"));
                        ASSERT_EQ(RunTool("cp -a " + Quote(tmp.File("original")) + " " + Quote(name)).status, 0);
                    }
                    break;
                }
            }
        }
        const std::set<std::string> before = Names(swept);
        {
            LockHolder holder(flocked, recordLocked);
            ASSERT_TRUE(holder.Ready());
            column.sweep();
        }
        const std::set<std::string> after = Names(swept);
        for (const Case& row : rows) {
            const std::string name = row.*column.name;
            if (!before.count(name)) continue;  // not made here (another user's, as a user)
            EXPECT_EQ(!after.count(name), row.removed && marks) << row.label << ": " << name;
        }
        for (const std::string& name : after) EXPECT_TRUE(before.count(name) || name == "f.txt") << name;
        EXPECT_EQ(ReadFile(victim), "victim\n");
        fs::remove_all(swept);
        fs::create_directories(swept);
        fs::remove(tmp.File("second-link"));
        fs::remove(tmp.File("original"));
    }
    dir_name.clear();
}

// A file renamed onto a leftover's name while a sweep looks at the leftover
// is never removed in its place. A racer swaps its own file with a marked
// leftover and back, again and again, beside repeated sweeps; when a sweep
// has taken its file meanwhile, it races the sweep's put-back with a new
// file of its own. It ends with every one of its files: under a racer's
// name, under the leftover's name (put back), or, where the racer took that
// again first, under the leftover's name, ".kept." and twelve of [0-9a-z].
// The racer only swaps and moves to free names, so that it never removes
// anything itself.
TEST(Temporaries, ASweepRemovesNoFileRenamedOntoALeftover) {
    TempDir tmp;
    if (!KeepsUserAttributes(tmp.path())) GTEST_SKIP() << "no user attributes: nothing is marked or swept";
    const int dirFd = open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    const char leftover[] = ".zarracing";
    const auto racerContent = [](unsigned n) { return "racer " + std::to_string(n) + "\n"; };

    std::atomic<bool> stop{false};
    std::atomic<unsigned> racerFiles{0}, displaced{0};
    std::thread racer([&] {
        std::set<ino_t> mine;
        unsigned names = 0;
        const auto freeName = [&] { return "racer-" + std::to_string(names++); };
        const auto fresh = [&] {
            const std::string name = freeName();
            WriteFile(tmp.File(name), racerContent(racerFiles++));
            struct stat st;
            if (stat(tmp.File(name).c_str(), &st) == 0) mine.insert(st.st_ino);
            return name;
        };
        // The spare is ready beforehand, to be quick in the race for the name.
        std::string own = fresh(), spare = fresh();
        while (!stop.load()) {
            struct stat at;
            if (fstatat(dirFd, leftover, &at, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (mine.count(at.st_ino)) {
                // A file of the racer's: moved away, so the name is free
                // for the next leftover.
                (void)renameat2(dirFd, leftover, dirFd, freeName().c_str(), RENAME_NOREPLACE);
                continue;
            }
            if (renameat2(dirFd, own.c_str(), dirFd, leftover, RENAME_EXCHANGE) != 0) continue;
            if (renameat2(dirFd, leftover, dirFd, own.c_str(), RENAME_EXCHANGE) == 0) continue;
            // A sweep has the racer's file; own names the leftover now.
            ++displaced;
            own = renameat2(dirFd, spare.c_str(), dirFd, leftover, RENAME_NOREPLACE) == 0 ? fresh() : spare;
            spare = fresh();
        }
    });
    unsigned sweeps = 0;
    ZipPlatform::SetTemporariesNamed(true);
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < end; ++sweeps) {
        // A marked leftover where the name is free: a temporary of this
        // process, moved there and let go.
        ZipPlatform::CTemporaryFile left;
        if (left.Create(dirFd, ZipPlatform::kTemporaryPrefix, 0600) == 0)
            (void)renameat2(dirFd, left.Name().c_str(), dirFd, leftover, RENAME_NOREPLACE);
        left.Discard();
        ZipPlatform::SweepTemporaries(dirFd, ZipPlatform::kTemporaryPrefix);
    }
    ZipPlatform::SetTemporariesNamed(false);
    stop = true;
    racer.join();
    close(dirFd);

    std::map<std::string, std::string> racerFilesFound;  // content -> name
    for (const std::string& name : Names(tmp.path())) racerFilesFound[ReadFile(tmp.File(name))] = name;
    const std::string kept = std::string(leftover) + ".kept.";
    std::vector<unsigned> removed;
    for (unsigned n = 0; n < racerFiles.load(); ++n) {
        const auto found = racerFilesFound.find(racerContent(n));
        if (found == racerFilesFound.end()) {
            removed.push_back(n);
            continue;
        }
        const std::string& name = found->second;
        EXPECT_TRUE(name.rfind("racer-", 0) == 0 || name == leftover ||
                    (name.rfind(kept, 0) == 0 && name.size() == kept.size() + 12))
            << name;
    }
    if (!removed.empty())
        ADD_FAILURE() << removed.size() << " of the racer's " << racerFiles.load()
                      << " files were removed, the first: racer " << removed.front();
    RecordProperty("sweeps", int(sweeps));
    RecordProperty("displaced", int(displaced.load()));
    RecordProperty("racer_files", int(racerFiles.load()));
}

}  // namespace
