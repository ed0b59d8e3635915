// Changing archives in place: removing, renaming, replacing, prepending and
// copying entries from archives of other tools, checked with those tools
// and against the archive's own layout; and what a change that fails part
// way leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <filesystem>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "zip/ZipBundle.h"
#include "zip/ZipFile.h"
#include "zip/ZipMemFile.h"
#include "zip/ZipPlatform.h"
#include "zip/ZipTemporaryFile.h"
#include "zip_test_util.h"

namespace {

// ---- the layout of an archive, read from its bytes ----------------------------------

struct Record {
    std::string name;
    unsigned offset = 0;
    unsigned compressedSize = 0;
    unsigned flags = 0;
    unsigned centralSize = 0;
    unsigned long long span = 0;  // to the next entry or the directory
    std::string packed;           // the data as stored, encryption header included
};

struct Layout {
    std::map<std::string, Record> entries;
    unsigned long long length = 0;
};

// Reads the directory and checks that entries follow each other with no
// gap and no overlap (no gap either when `tight`), and that the directory
// follows the last one.
Layout ReadLayout(const std::string& path, bool tight = true) {
    const std::string b = ReadFile(path);
    Layout layout;
    layout.length = b.size();
    const size_t end = b.rfind(std::string("PK\x05\x06", 4));
    EXPECT_NE(end, std::string::npos);
    if (end == std::string::npos) return layout;
    const unsigned count = U16(b, end + 10), dirOffset = U32(b, end + 16);
    std::vector<Record> records;
    size_t p = dirOffset;
    for (unsigned i = 0; i < count; ++i) {
        EXPECT_EQ(b.substr(p, 4), std::string("PK\x01\x02", 4));
        Record r;
        const unsigned n = U16(b, p + 28), x = U16(b, p + 30), c = U16(b, p + 32);
        r.flags = U16(b, p + 8);
        r.compressedSize = U32(b, p + 20);
        r.offset = U32(b, p + 42);
        r.name = b.substr(p + 46, n);
        r.centralSize = 46 + n + x + c;
        p += r.centralSize;
        records.push_back(r);
    }
    EXPECT_EQ(p, end);
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& c) { return a.offset < c.offset; });
    for (size_t i = 0; i < records.size(); ++i) {
        Record& r = records[i];
        const unsigned long long next = i + 1 < records.size() ? records[i + 1].offset : dirOffset;
        r.span = next - r.offset;
        EXPECT_EQ(b.substr(r.offset, 4), std::string("PK\x03\x04", 4)) << r.name;
        const size_t data = r.offset + 30 + U16(b, r.offset + 26) + U16(b, r.offset + 28);
        r.packed = b.substr(data, r.compressedSize);
        size_t entryEnd = data + r.compressedSize;
        if (r.flags & 8) entryEnd += b.substr(entryEnd, 4) == std::string("PK\x07\x08", 4) ? 16 : 12;
        if (tight) {
            EXPECT_EQ(entryEnd, next) << r.name << ": the next record is not where this entry ends";
        }
        EXPECT_LE(entryEnd, next) << r.name << ": the next record starts inside this entry";
        layout.entries[r.name] = r;
    }
    return layout;
}

// unzip and python test the archive (with the password when one is given),
// zipinfo lists `names` in this order, and the layout has no gaps (unless
// not `tight`: a failed change may leave unreferenced bytes).
void ExpectSound(const std::string& path, const std::vector<std::string>& names, const std::string& password = "",
                 bool tight = true) {
    const std::string pw = password.empty() ? "" : "-P " + password + " ";
    ToolResult u = RunTool("unzip " + pw + "-t " + Quote(path));
    if (names.empty()) {
        EXPECT_NE(u.output.find("zipfile is empty"), std::string::npos) << u.output;
    } else {
        EXPECT_EQ(u.status, 0) << u.output;
        EXPECT_NE(u.output.find("No errors detected"), std::string::npos) << u.output;
    }
    ToolResult py = password.empty()
                        ? RunTool("python3 -m zipfile -t " + Quote(path))
                        : RunTool("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                  "z.setpassword(sys.argv[2].encode()); sys.exit(z.testzip() is not None)' " +
                                  Quote(path) + " " + password);
    EXPECT_EQ(py.status, 0) << py.output;
    std::string listed = RunTool("zipinfo -1 " + Quote(path) + " 2>/dev/null", false).output;
    std::string expected = names.empty() ? "Empty zipfile.\n" : "";
    for (const std::string& n : names) expected += n + "\n";
    EXPECT_EQ(listed, expected);
    ReadLayout(path, tight);
}

const std::vector<std::string> kBaseNames = {"a.kml", "b.bin", "sub/c.txt", "d.txt"};

// The bytes of each entry of the base, under the names it is renamed to too.
std::string Content(const std::string& name) {
    if (name == "a.kml" || name == "a") return KmlLikeText(30000);
    if (name == "b.bin" || name == "a-longer-name-for-b.bin") return RandomBytes(5000, 2);
    if (name == "sub/c.txt") return KmlLikeText(4000);
    if (name == "e.bin") return RandomBytes(300000, 3);
    return "the last entry\n";
}

// Four entries, deflated and stored, made by the library.
void MakeBase(const std::string& path) {
    CZipBundle zip;
    ASSERT_TRUE(zip.Open(path.c_str(), CZipBundle::zipCreate));
    const int levels[] = {9, 0, 6, 9};
    for (size_t i = 0; i < kBaseNames.size(); ++i)
        ASSERT_TRUE(AddBytesEntry(zip, kBaseNames[i].c_str(), Content(kBaseNames[i]), levels[i]));
    zip.Close();
}

// A small tree, packed by the tools into the archives entries are copied from.
struct ToolArchives {
    TempDir dir;
    std::map<std::string, std::string> passwords;  // by archive name
    std::vector<std::string> made;
    ToolArchives() {
        const std::string t = dir.File("t");
        std::filesystem::create_directories(t + "/deep");
        WriteFile(t + "/text.kml", KmlLikeText(20000));
        WriteFile(t + "/random.bin", RandomBytes(3000, 9));
        WriteFile(t + "/deep/small.txt", "small\n");
        const std::string cd = "cd " + Quote(dir.path()) + " && ";
        struct {
            const char* name;
            std::string command;
            const char* password;
        } recipes[] = {
            {"zip.zip", "zip -qr zip.zip t", ""},
            {"python.zip",
             "python3 -c 'import zipfile, os\n"
             "with zipfile.ZipFile(\"python.zip\", \"w\", zipfile.ZIP_DEFLATED) as z:\n"
             "    for r, ds, fs in sorted(os.walk(\"t\")):\n"
             "        for f in sorted(fs): z.write(os.path.join(r, f))'",
             ""},
            {"7z.zip", "7z a -tzip -bd 7z.zip t >/dev/null", ""},
            // The check byte from the time (with a descriptor) and from the CRC.
            {"zip_enc.zip", "zip -qr -P secret zip_enc.zip t", "secret"},
            {"7z_enc.zip", "7z a -tzip -bd -psecret -mem=ZipCrypto 7z_enc.zip t >/dev/null", "secret"},
        };
        for (const auto& r : recipes) {
            if (RunTool(cd + r.command).status != 0) continue;
            made.push_back(r.name);
            passwords[r.name] = r.password;
        }
    }
    std::string Path(const std::string& name) const { return dir.File(name); }
};

const ToolArchives& Tools() {
    static ToolArchives archives;
    return archives;
}

std::vector<std::string> ListNames(const std::string& path) {
    std::istringstream lines(RunTool("zipinfo -1 " + Quote(path) + " 2>/dev/null", false).output);
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
}

// ---- what each change must do to the archive ----------------------------------------

struct Outcome {
    std::vector<std::string> names;
    unsigned long long length = 0;               // the file's length afterwards
    std::string replaced;                        // its new span adds to the length
    std::map<std::string, std::string> content;  // entries to extract and compare
    std::map<std::string, std::string> packed;   // entries whose stored bytes must be these
    std::string prefix;                          // bytes before the archive
    std::string password;
};

typedef std::function<void(CZipBundle& zip, const Layout& before, Outcome& out)> Change;

struct ChangeCase {
    const char* label;
    Change change;
};

std::vector<std::string> Without(std::vector<std::string> names, const std::vector<std::string>& gone) {
    for (const std::string& g : gone) names.erase(std::find(names.begin(), names.end(), g));
    return names;
}

Change Remove(std::vector<std::string> gone) {
    return [gone](CZipBundle& zip, const Layout& before, Outcome& out) {
        CZipArray<CZipString> names;
        for (const std::string& g : gone) names.Add(g.c_str());
        ASSERT_TRUE(zip.RemoveFiles(names));
        out.names = Without(kBaseNames, gone);
        out.length = before.length;
        for (const std::string& g : gone) out.length -= before.entries.at(g).span + before.entries.at(g).centralSize;
        for (const std::string& n : out.names) out.content[n] = Content(n);
    };
}

// New names for entries by index, committed at once.
Change Rename(std::map<unsigned short, std::string> renames) {
    return [renames](CZipBundle& zip, const Layout& before, Outcome& out) {
        zip.SetCommitMode(CZipBundle::cmManual);
        out.names = kBaseNames;
        out.length = before.length;
        for (const auto& r : renames) {
            ASSERT_TRUE(zip[r.first]->SetFileName(r.second.c_str()));
            out.names[r.first] = r.second;
            // The name stands in the local and the central header.
            out.length += 2 * (r.second.size() - kBaseNames[r.first].size());
        }
        ASSERT_TRUE(zip.CommitChanges());
        EXPECT_FALSE(zip.IsModified());
        for (size_t i = 0; i < kBaseNames.size(); ++i) out.content[out.names[i]] = Content(kBaseNames[i]);
    };
}

Change Replace(unsigned short index, std::string data, int level) {
    return [index, data, level](CZipBundle& zip, const Layout& before, Outcome& out) {
        const std::string name = kBaseNames[index];
        ASSERT_TRUE(AddBytesEntry(zip, name.c_str(), data, level, index));
        EXPECT_EQ(zip.GetCount(), kBaseNames.size());
        EXPECT_EQ(std::string(zip[index]->GetFileName(false)), name);
        out.names = kBaseNames;
        out.length = before.length - before.entries.at(name).span;
        out.replaced = name;
        for (const std::string& n : kBaseNames) out.content[n] = n == name ? data : Content(n);
    };
}

Change CopyAllFrom(std::string archive) {
    return [archive](CZipBundle& zip, const Layout& before, Outcome& out) {
        const std::string path = Tools().Path(archive);
        CZipBundle source;
        ASSERT_TRUE(source.Open(path.c_str(), CZipBundle::zipOpenReadOnly));
        CZipArray<unsigned short> all;
        for (unsigned short i = 0; i < source.GetCount(); ++i) all.Add(i);
        ASSERT_TRUE(zip.GetFromArchive(source, all));
        source.Close();
        out.names = kBaseNames;
        out.length = before.length;
        const Layout copied = ReadLayout(path);
        for (const std::string& n : ListNames(path)) {
            out.names.push_back(n);
            // The copy takes exactly the entry's room and directory record.
            out.length += copied.entries.at(n).span + copied.entries.at(n).centralSize;
            out.packed[n] = copied.entries.at(n).packed;
        }
        out.password = Tools().passwords.at(archive);
    };
}

const std::vector<ChangeCase>& ChangeCases() {
    static const std::vector<ChangeCase> cases = {
        {"RemoveFirst", Remove({"a.kml"})},
        {"RemoveMiddle", Remove({"b.bin"})},
        {"RemoveLast", Remove({"d.txt"})},
        {"RemoveTwoApart", Remove({"a.kml", "sub/c.txt"})},
        {"RemoveAll", Remove(kBaseNames)},
        {"RenameLonger", Rename({{1, "a/much/longer/name/for/b.bin"}})},
        {"RenameShorter", Rename({{2, "c"}})},
        // Stretches moving forward and back in one commit.
        {"RenameSeveral", Rename({{0, "a"}, {1, "b-longer.bin"}, {2, "c"}, {3, "d-a-good-deal-longer.txt"}})},
        {"Comments",
         [](CZipBundle& zip, const Layout& before, Outcome& out) {
             // Only the directory changes: no data moves.
             ASSERT_TRUE(zip[1]->SetComment("an entry comment"));
             ASSERT_TRUE(zip.SetGlobalComment("the archive's comment"));
             out.names = kBaseNames;
             out.length = before.length + std::string("an entry comment").size() +
                          std::string("the archive's comment").size();
             for (const std::string& n : kBaseNames) out.content[n] = Content(n);
         }},
        {"ReplaceMiddleDeflated", Replace(1, KmlLikeText(50000), 9)},
        {"ReplaceMiddleStored", Replace(2, RandomBytes(9000, 4), 0)},
        {"ReplaceFirstSmaller", Replace(0, "tiny\n", 6)},
        {"ReplaceLast", Replace(3, KmlLikeText(7000), 6)},
        {"Prepend",
         [](CZipBundle& zip, const Layout& before, Outcome& out) {
             CZipMemFile stub(1024);
             stub.Write(std::string(100, '#').data(), 100);
             ASSERT_TRUE(zip.PrependData(stub));
             out.names = kBaseNames;
             out.length = before.length + 100;
             for (const std::string& n : kBaseNames) out.content[n] = Content(n);
             out.prefix = std::string(100, '#');
         }},
        {"CopyInPlaceOfMiddle",
         [](CZipBundle& zip, const Layout& before, Outcome& out) {
             TempDir other;
             const std::string path = other.File("other.zip");
             MakeBase(path);
             CZipBundle source;
             ASSERT_TRUE(source.Open(path.c_str(), CZipBundle::zipOpenReadOnly));
             ASSERT_TRUE(zip.GetFromArchive(source, 0, "copied.kml", 1));
             source.Close();
             const Record copied = ReadLayout(path).entries.at("a.kml");
             // Level 9 shows in the flags and stays with the copy.
             EXPECT_EQ(copied.flags, 2u);
             out.names = {"a.kml", "copied.kml", "sub/c.txt", "d.txt"};
             out.length = before.length - before.entries.at("b.bin").span - before.entries.at("b.bin").centralSize +
                          copied.span + copied.centralSize + 2 * (std::string("copied.kml").size() - 5);
             out.packed["copied.kml"] = copied.packed;
             out.content["copied.kml"] = Content("a.kml");
             out.content["d.txt"] = Content("d.txt");
         }},
        {"CopyFromZip", CopyAllFrom("zip.zip")},
        {"CopyFromPython", CopyAllFrom("python.zip")},
        {"CopyFrom7z", CopyAllFrom("7z.zip")},
        {"CopyEncryptedFromZip", CopyAllFrom("zip_enc.zip")},
        {"CopyEncryptedFrom7z", CopyAllFrom("7z_enc.zip")},
    };
    return cases;
}

class Modify : public ::testing::TestWithParam<size_t> {};

TEST_P(Modify, ToolsReadTheChangedArchive) {
    const ChangeCase& c = ChangeCases()[GetParam()];
    if (std::string(c.label).find("Copy") == 0 && Tools().made.size() < 5) GTEST_SKIP() << "a tool is missing";
    TempDir dir;
    const std::string path = dir.File("base.zip");
    MakeBase(path);
    const Layout before = ReadLayout(path);
    Outcome out;
    {
        CZipBundle zip;
        ASSERT_TRUE(zip.Open(path.c_str(), CZipBundle::zipOpen));
        c.change(zip, before, out);
        zip.Close();
    }
    const Layout after = ReadLayout(path);
    // Only the changed spans (and directory records) come or go.
    if (!out.replaced.empty()) out.length += after.entries.at(out.replaced).span;
    EXPECT_EQ(after.length, out.length);
    ExpectSound(path, out.names, out.password);
    for (const auto& e : out.content) EXPECT_TRUE(UnzipEntry(path, e.first) == e.second) << e.first;
    // Copied as packed: not decompressed, not decrypted.
    for (const auto& e : out.packed) EXPECT_TRUE(after.entries.at(e.first).packed == e.second) << e.first;
    if (!out.prefix.empty()) {
        EXPECT_EQ(ReadFile(path).substr(0, out.prefix.size()), out.prefix);
        for (const std::string& n : kBaseNames)
            EXPECT_EQ(after.entries.at(n).offset, before.entries.at(n).offset + out.prefix.size()) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, Modify, ::testing::Range<size_t>(0, ChangeCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& p) { return ChangeCases()[p.param].label; });

}  // namespace

namespace {

// ---- changes that fail part way ------------------------------------------------------

// The archive's file on a disk that fills up at a given length: a write
// that crosses it puts down what fits, then fails with ENOSPC.
class FullDisk : public CZipFile {
public:
    explicit FullDisk(const std::string& path) : CZipFile(path.c_str(), modeReadWrite | modeNoTruncate) {}
    void Write(const void* buffer, unsigned count) override {
        const unsigned long long pos = GetPosition();
        if (pos + count > m_cap) {
            if (pos < m_cap) CZipFile::Write(buffer, unsigned(m_cap - pos));
            CZipException::Throw(ENOSPC, GetFilePath());
        }
        CZipFile::Write(buffer, count);
    }
    unsigned long long m_cap = ~0ull;
};

// A source that fails after handing out its first bytes.
class FailingSource : public CZipMemFile {
public:
    explicit FailingSource(size_t size) : CZipMemFile(1024) {
        const std::string data = RandomBytes(size, 6);
        Write(data.data(), unsigned(data.size()));
    }
    unsigned Read(void* buffer, unsigned count) override {
        if (GetPosition() > 0) CZipException::Throw(CZipException::genericError, "source");
        return CZipMemFile::Read(buffer, count);
    }
};

class Aborting : public CZipActionCallback {
public:
    bool OnProgress(unsigned long long) override { return false; }
};

struct FailureCase {
    const char* label;
    long long room;  // bytes the disk takes beyond the archive; -1 unlimited
    std::function<void(CZipBundle&, const std::string& dir)> change;
    int code;
    // Empty: the file must be byte for byte what it was; otherwise the
    // entries the tools must find.
    std::vector<std::string> names;
    int generalBuffer = 65536;
};

void ReplaceWith(CZipBundle& zip, unsigned short index, const std::string& data, int level) {
    AddBytesEntry(zip, kBaseNames[index].c_str(), data, level, index);
}

TEST(Modify, AFailedChangeKeepsTheArchiveReadable) {
    static Aborting abort;
    const FailureCase cases[] = {
        {"replace, deflated, disk full", 10,
         [](CZipBundle& zip, const std::string&) { ReplaceWith(zip, 1, RandomBytes(60000, 7), 6); }, ENOSPC, {}},
        {"replace, stored, disk full", 10,
         [](CZipBundle& zip, const std::string&) { ReplaceWith(zip, 2, RandomBytes(60000, 7), 0); }, ENOSPC, {}},
        {"replace the last, disk full", 10,
         [](CZipBundle& zip, const std::string&) { ReplaceWith(zip, 3, RandomBytes(60000, 7), 6); }, ENOSPC, {}},
        {"replace, the source fails", -1,
         [](CZipBundle& zip, const std::string&) {
             FailingSource source(200000);
             CZipAddNewFileInfo info(&source, "b.bin");
             info.m_uReplaceIndex = 1;
             zip.AddNewFile(info);
         },
         CZipException::genericError, {}},
        {"replace stored, the source fails", -1,
         [](CZipBundle& zip, const std::string&) {
             FailingSource source(200000);
             CZipAddNewFileInfo info(&source, "sub/c.txt");
             info.m_iComprLevel = 0;
             info.m_uReplaceIndex = 2;
             zip.AddNewFile(info);
         },
         CZipException::genericError, {}},
        {"prepend, disk full", 1000,
         [](CZipBundle& zip, const std::string&) {
             CZipMemFile stub(1024);
             const std::string bytes(100000, '#');
             stub.Write(bytes.data(), unsigned(bytes.size()));
             zip.PrependData(stub);
         },
         ENOSPC, {}},
        {"rename longer and commit, disk full", 10,
         [](CZipBundle& zip, const std::string&) {
             zip.SetCommitMode(CZipBundle::cmManual);
             EXPECT_TRUE(zip[1]->SetFileName(std::string(300, 'n').c_str()));
             zip.CommitChanges();
         },
         ENOSPC, {}},
        // Stopped after the one chunk, which moved it all: the renamed
        // entry gets its new header and stays; the ones it moved stay
        // readable.
        {"rename longer and commit, aborted while moving", -1,
         [](CZipBundle& zip, const std::string&) {
             zip.SetCommitMode(CZipBundle::cmManual);
             EXPECT_TRUE(zip[1]->SetFileName("a-longer-name-for-b.bin"));
             zip.SetCallback(&abort, CZipActionCallback::cbModify);
             zip.CommitChanges();
         },
         CZipException::abortedAction, {"a.kml", "a-longer-name-for-b.bin", "sub/c.txt", "d.txt"}},
        // Stopped inside the renamed entry's own data, moving back: what is
        // not yet moved stands, so it goes the rest of its way and the entry
        // stays, under its new name.
        {"rename shorter and commit, aborted while moving", -1,
         [](CZipBundle& zip, const std::string&) {
             zip.SetCommitMode(CZipBundle::cmManual);
             EXPECT_TRUE(zip[0]->SetFileName("a"));
             zip.SetCallback(&abort, CZipActionCallback::cbModify);
             zip.CommitChanges();
         },
         CZipException::abortedAction, {"a", "b.bin", "sub/c.txt", "d.txt"}, 1024},
        {"copy from another archive, disk full", 1000,
         [](CZipBundle& zip, const std::string& dir) {
             const std::string other = dir + "/other.zip";
             MakeBase(other);
             CZipBundle source;
             ASSERT_TRUE(source.Open(other.c_str(), CZipBundle::zipOpenReadOnly));
             zip.GetFromArchive(source, 0, "copied.kml");
         },
         ENOSPC, {}},
        {"copy over an entry under a name too long", -1,
         [](CZipBundle& zip, const std::string& dir) {
             const std::string other = dir + "/other.zip";
             MakeBase(other);
             CZipBundle source;
             ASSERT_TRUE(source.Open(other.c_str(), CZipBundle::zipOpenReadOnly));
             zip.GetFromArchive(source, 0, std::string(70000, 'n').c_str(), 1);
         },
         CZipException::tooLongData, {}},
        {"add, disk full", 1000,
         [](CZipBundle& zip, const std::string&) { AddBytesEntry(zip, "new.bin", RandomBytes(100000, 8), 6); }, ENOSPC,
         {}},
        {"remove, aborted while collecting", -1,
         [](CZipBundle& zip, const std::string&) {
             zip.SetCallback(&abort, CZipActionCallback::cbDeleteCnt);
             zip.RemoveFile(1);
         },
         CZipException::abortedSafely, {}},
        {"remove, aborted while moving", -1,
         [](CZipBundle& zip, const std::string&) {
             zip.SetCallback(&abort, CZipActionCallback::cbDelete);
             zip.RemoveFile(0);
         },
         CZipException::abortedAction, {"b.bin", "sub/c.txt", "d.txt"}},
        // Stopped inside b.bin, whose old copy nothing has reached yet.
        {"remove, aborted after the first kilobyte moved", -1,
         [](CZipBundle& zip, const std::string&) {
             zip.SetCallback(&abort, CZipActionCallback::cbDelete);
             zip.RemoveFile(0);
         },
         CZipException::abortedAction, {"b.bin", "sub/c.txt", "d.txt"}, 1024},
        // Stopped inside a large entry moving back over its own start: the
        // bytes not yet moved are intact, so it is moved the rest of its
        // way and nothing is lost.
        {"remove, aborted inside an entry moving over itself", -1,
         [](CZipBundle& zip, const std::string&) {
             ASSERT_TRUE(AddBytesEntry(zip, "e.bin", Content("e.bin"), 0));
             ASSERT_TRUE(zip.Finalize());
             zip.SetCallback(&abort, CZipActionCallback::cbDelete);
             zip.RemoveFile(3);
         },
         CZipException::abortedAction, {"a.kml", "b.bin", "sub/c.txt", "e.bin"}},
        // Removing never grows the file: a full disk does not stop it.
        {"remove on a full disk", 0, [](CZipBundle& zip, const std::string&) { EXPECT_TRUE(zip.RemoveFile(1)); }, 0,
         {"a.kml", "sub/c.txt", "d.txt"}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string path = dir.File("a.zip");
        MakeBase(path);
        const std::string before = ReadFile(path);
        {
            FullDisk file(path);
            if (c.room >= 0) file.m_cap = before.size() + (unsigned long long)c.room;
            CZipBundle zip;
            zip.SetAdvanced(65536, c.generalBuffer);
            ASSERT_TRUE(zip.Open(file, CZipBundle::zipOpen, false));
            EXPECT_EQ(CodeOf([&] { c.change(zip, dir.path()); }), c.code);
            // Nothing more is written: what is on disk now is what stays.
            zip.Close(c.code ? CZipBundle::afAfterException : CZipBundle::afNoException);
            file.Close();
        }
        if (c.names.empty()) {
            EXPECT_TRUE(ReadFile(path) == before);
            ExpectSound(path, kBaseNames);
        } else {
            ExpectSound(path, c.names, "", false);
        }
        for (const std::string& n : c.names.empty() ? kBaseNames : c.names)
            EXPECT_TRUE(UnzipEntry(path, n) == Content(n)) << n;
    }
}

// A source that grows between being measured and being read.
class GrowingSource : public CZipMemFile {
public:
    explicit GrowingSource(const std::string& data) : CZipMemFile(1024) { Write(data.data(), unsigned(data.size())); }
    unsigned long long SeekToBegin() override {
        const std::string more = RandomBytes(20000, 12);
        SeekToEnd();
        Write(more.data(), unsigned(more.size()));
        return CZipMemFile::SeekToBegin();
    }
};

TEST(Modify, AReplacementTakesNoMoreThanItMeasured) {
    TempDir dir;
    const std::string path = dir.File("a.zip");
    MakeBase(path);
    const std::string first = KmlLikeText(8000);
    {
        CZipBundle zip;
        ASSERT_TRUE(zip.Open(path.c_str(), CZipBundle::zipOpen));
        // No temporary file can be made: the source goes straight in, stored.
        zip.SetTempPath(dir.File("missing/dir").c_str(), false);
        GrowingSource source(first);
        CZipAddNewFileInfo info(&source, "b.bin");
        info.m_uReplaceIndex = 1;
        ASSERT_TRUE(zip.AddNewFile(info));
        EXPECT_EQ(zip[1]->m_uMethod, 0);
        zip.Close();
    }
    std::vector<std::string> names = kBaseNames;
    ExpectSound(path, names);
    EXPECT_TRUE(UnzipEntry(path, "b.bin") == first);
    EXPECT_TRUE(UnzipEntry(path, "sub/c.txt") == Content("sub/c.txt"));
}

// A replacement is built in a temporary archive in the temporary folder:
// without a name where the file system allows, else a marked ".zar" file
// (the switch stands for a file system without nameless files); either is
// gone when the add returns. A process's first named one in a folder
// sweeps what a killed add left there.
TEST(Modify, AReplacementsTemporaryLeavesNothing) {
    struct Peek : CZipActionCallback {
        std::string dir;
        std::set<std::string> seen;
        bool OnProgress(unsigned long long) override {
            for (const auto& e : std::filesystem::directory_iterator(dir)) seen.insert(e.path().filename());
            return true;
        }
    };
    const std::string data = KmlLikeText(200000);
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "nameless");
        TempDir dir;
        const std::string path = dir.File("a.zip"), temp = dir.File("tmp");
        std::filesystem::create_directories(temp);
        MakeBase(path);
        auto replace = [&](CZipActionCallback* cb) {
            CZipBundle zip;
            if (!zip.Open(path.c_str(), CZipBundle::zipOpen)) return false;
            zip.SetTempPath(temp.c_str(), false);
            zip.SetCallback(cb, CZipActionCallback::cbAdd);
            CZipMemFile source(1024);
            source.Write(data.data(), unsigned(data.size()));
            CZipAddNewFileInfo info(&source, "b.bin");
            info.m_uReplaceIndex = 1;
            info.m_iComprLevel = 9;
            const bool added = zip.AddNewFile(info);
            zip.Close();
            return added;
        };
        std::set<std::string> leftByAKill;
        if (named) {
            // An add killed while it writes its temporary.
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ZipPlatform::SetTemporariesNamed(true);
                struct Kill : CZipActionCallback {
                    bool OnProgress(unsigned long long) override {
                        kill(getpid(), SIGKILL);
                        return true;
                    }
                } killer;
                replace(&killer);
                _exit(1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status));
            for (const auto& e : std::filesystem::directory_iterator(temp)) leftByAKill.insert(e.path().filename());
            ASSERT_EQ(leftByAKill.size(), 1u);
            MakeBase(path);  // what the kill left of the archive does not matter here
        }
        ZipPlatform::SetTemporariesNamed(named);
        Peek peek;
        peek.dir = temp;
        const bool added = replace(&peek);
        ZipPlatform::SetTemporariesNamed(false);
        ASSERT_TRUE(added);
        EXPECT_TRUE(UnzipEntry(path, "b.bin") == data);
        std::set<std::string> whileAdding;
        for (const std::string& name : peek.seen)
            if (!leftByAKill.count(name)) whileAdding.insert(name);
        if (named) {
            ASSERT_EQ(whileAdding.size(), 1u);
            EXPECT_EQ(whileAdding.begin()->substr(0, 4), ".zar");
        } else {
            EXPECT_TRUE(whileAdding.empty());
        }
        EXPECT_TRUE(std::filesystem::is_empty(temp));
    }
}

}  // namespace

namespace {

TEST(Modify, RefusalsChangeNothing) {
    struct {
        const char* label;
        std::function<bool(CZipBundle& zip, CZipBundle& other)> request;
    } cases[] = {
        {"remove an index out of range", [](CZipBundle& zip, CZipBundle&) { return zip.RemoveFile(4); }},
        {"remove a list with one bad index",
         [](CZipBundle& zip, CZipBundle&) {
             CZipArray<unsigned short> indexes;
             indexes.Add(0);
             indexes.Add(0xFFFF);
             return zip.RemoveFiles(indexes);
         }},
        {"remove a name not there",
         [](CZipBundle& zip, CZipBundle&) {
             CZipArray<CZipString> names;
             names.Add("a.kml");
             names.Add("nothing");
             return zip.RemoveFiles(names);
         }},
        {"copy from itself", [](CZipBundle& zip, CZipBundle&) { return zip.GetFromArchive(zip, 0); }},
        {"copy an index out of range", [](CZipBundle& zip, CZipBundle& other) { return zip.GetFromArchive(other, 9); }},
        {"copy over an index out of range",
         [](CZipBundle& zip, CZipBundle& other) { return zip.GetFromArchive(other, 0, nullptr, 9); }},
        {"replace an index out of range",
         [](CZipBundle& zip, CZipBundle&) { return AddBytesEntry(zip, "x", "data", 6, 9); }},
        {"open a deflated replacement",
         [](CZipBundle& zip, CZipBundle&) {
             // Its room would have to be known before its data is.
             CZipFileHeader header;
             header.SetFileName("b.bin");
             return zip.OpenNewFile(header, 6, nullptr, 1);
         }},
        {"copy into an archive open read-only",
         [](CZipBundle& zip, CZipBundle& other) { return other.GetFromArchive(zip, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string path = dir.File("a.zip"), otherPath = dir.File("other.zip");
        MakeBase(path);
        MakeBase(otherPath);
        const std::string before = ReadFile(path);
        {
            CZipBundle zip, other;
            ASSERT_TRUE(zip.Open(path.c_str(), CZipBundle::zipOpen));
            ASSERT_TRUE(other.Open(otherPath.c_str(), CZipBundle::zipOpenReadOnly));
            EXPECT_FALSE(c.request(zip, other));
            EXPECT_EQ(zip.GetCount(), kBaseNames.size());
            zip.Close(CZipBundle::afAfterException);
        }
        EXPECT_TRUE(ReadFile(path) == before);
    }
}

// Removing every entry of an archive behind a stub leaves the stub and the
// end record zip -d leaves, which unzip reads as an empty archive.
TEST(Modify, RemovingEveryEntryBehindAStubLeavesWhatZipLeaves) {
    TempDir dir;
    const std::string path = dir.File("a.zip");
    MakeBase(path);
    const std::string stub(1000, '#');
    {
        CZipBundle zip;
        ASSERT_TRUE(zip.Open(path.c_str(), CZipBundle::zipOpen));
        CZipMemFile data(1024);
        data.Write(stub.data(), unsigned(stub.size()));
        ASSERT_TRUE(zip.PrependData(data));
        CZipArray<unsigned short> all;
        for (unsigned short i = 0; i < zip.GetCount(); ++i) all.Add(i);
        ASSERT_TRUE(zip.RemoveFiles(all));
        zip.Close();
    }
    const std::string end("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
    EXPECT_TRUE(ReadFile(path) == stub + end);
    const ToolResult u = RunTool("unzip -t " + Quote(path));
    EXPECT_NE(u.output.find("zipfile is empty"), std::string::npos) << u.output;
}

TEST(Modify, PrependingWithANewExtensionMakesAnExecutable) {
    TempDir dir;
    const std::string path = dir.File("a.zip"), stub = dir.File("stub.sh");
    MakeBase(path);
    WriteFile(stub, "#!/bin/sh\necho stub\nexit 0\n");
    CZipBundle zip;
    ASSERT_TRUE(zip.Open(path.c_str(), CZipBundle::zipOpen));
    ASSERT_TRUE(zip.PrependData(stub.c_str(), "run"));
    EXPECT_TRUE(zip.IsClosed());
    const std::string renamed = dir.File("a.run");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_NE(std::filesystem::status(renamed).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
    EXPECT_EQ(RunTool(Quote(renamed), false).output, "stub\n");
    ExpectSound(renamed, kBaseNames);

    // An archive in memory has no file to rename and stays open.
    CZipMemFile mem(1024);
    CZipBundle inMemory;
    ASSERT_TRUE(inMemory.Open(mem, CZipBundle::zipCreate));
    ASSERT_TRUE(AddBytesEntry(inMemory, "one.txt", "one entry", 6));
    CZipMemFile data(1024);
    data.Write("STUB", 4);
    EXPECT_TRUE(inMemory.PrependData(data, "run"));
    EXPECT_FALSE(inMemory.IsClosed());
    EXPECT_EQ(inMemory[0]->m_uOffset, 4u);
    inMemory.Close();
    CZipBundle reread;
    ASSERT_TRUE(reread.Open(mem, CZipBundle::zipOpenReadOnly));
    EXPECT_TRUE(reread.TestFile(0));

    // A name that cannot be taken (a directory stands there): false, and
    // the archive is what it was, still open under its own name.
    const std::string other = dir.File("b.zip");
    MakeBase(other);
    const std::string before = ReadFile(other);
    std::filesystem::create_directory(dir.File("b.run"));
    CZipBundle blocked;
    ASSERT_TRUE(blocked.Open(other.c_str(), CZipBundle::zipOpen));
    EXPECT_FALSE(blocked.PrependData(stub.c_str(), "run"));
    EXPECT_FALSE(blocked.IsClosed());
    blocked.Close();
    EXPECT_TRUE(ReadFile(other) == before);
}

// Stops at its n-th call.
class StopAtCall : public CZipActionCallback {
public:
    explicit StopAtCall(int stopAt) : m_stopAt(stopAt) { m_iStep = 1; }
    bool OnProgress(unsigned long long) override { return ++m_calls != m_stopAt; }
    int m_calls = 0;
    int m_stopAt;
};

// The bytes a shift leaves in front of the moved archive hold copies of
// its old local headers: a prepend stopped at any call, its last one
// included, and a shift alone leave no local header there that 7z, which
// walks them, would take for an entry.
TEST(Modify, AStoppedPrependLeavesWhatEveryToolReads) {
    TempDir dir;
    const std::string path = dir.File("a.zip");
    for (int stop = 0;; ++stop) {
        SCOPED_TRACE("stopped at call " + std::to_string(stop));
        MakeBase(path);
        StopAtCall cb(stop);
        int code = 0;
        {
            CZipBundle zip;
            zip.SetAdvanced(65536, 8192);
            ASSERT_TRUE(zip.Open(path.c_str(), CZipBundle::zipOpen));
            zip.SetCallback(&cb, CZipActionCallback::cbMoveData);
            code = CodeOf([&] {
                if (stop == 0) {
                    ASSERT_TRUE(zip.ShiftData(10000));
                } else {
                    CZipMemFile stub(1024);
                    stub.Write(std::string(10000, '#').data(), 10000);
                    zip.PrependData(stub);
                }
            });
            zip.Close(code ? CZipBundle::afAfterException : CZipBundle::afNoException);
        }
        const ToolResult z = RunTool("7z t " + Quote(path));
        EXPECT_EQ(z.status, 0) << z.output;
        ExpectSound(path, kBaseNames, "", false);
        for (const std::string& n : kBaseNames) EXPECT_TRUE(UnzipEntry(path, n) == Content(n)) << n;
        if (stop > 0 && code == 0) break;
        if (stop > 0) {
            EXPECT_EQ(code, CZipException::abortedAction);
        }
        ASSERT_LT(stop, 100);
    }
}

}  // namespace

namespace {

// ---- moves by a few bytes ----------------------------------------------------------------

// The bytes a forward move leaves behind, between the data not moved and
// the moved data, are the only ones it may clear: an old local header
// there closer than 4 bytes to the moved data must not take any of the
// moved bytes with it. Every case is a change by 0 to 12 bytes: renames
// that lengthen a name by more than a directory's or a small file's packed
// size, shifts and prepends of 1 to 8 bytes, and replacements of the first
// of 2,000 small entries by a slightly bigger one. Cases share an archive
// where entry names tell them apart, and the tools run once for all.
struct Expected {
    std::string path;
    std::map<std::string, std::string> entries;  // name -> content
    bool behindStub = false;  // shifted or prepended: data before the archive
};

void ExpectAllRead(const std::vector<Expected>& archives) {
    std::vector<std::string> paths, plain, behindStub;
    for (const Expected& e : archives) {
        paths.push_back(e.path);
        (e.behindStub ? behindStub : plain).push_back(e.path);
    }
    ExpectArchivesValid(plain);
    ExpectArchivesValid(behindStub, {true, ""});
    const PythonContents read = ReadWithPython(paths);
    for (const Expected& e : archives) {
        SCOPED_TRACE(e.path);
        const auto it = read.find(e.path);
        ASSERT_NE(it, read.end());
        EXPECT_EQ(it->second.size(), e.entries.size());
        for (const auto& entry : e.entries) {
            const auto got = it->second.find(entry.first);
            ASSERT_NE(got, it->second.end()) << entry.first;
            EXPECT_TRUE(got->second == entry.second) << entry.first;
        }
    }
}

std::string Tag(const char* kind, unsigned a, unsigned b) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%02u_%u", kind, a, b);
    return buf;
}

TEST(Modify, SmallMovesKeepEveryEntryWhole) {
    TempDir dir;
    std::vector<Expected> archives;

    // Renames: packed size 0-8 (empty files and directories at 0) times
    // growth 0-12, each committed on its own, the last entry first, so
    // that each commit moves the entries behind one renamed entry by
    // exactly its growth.
    {
        Expected e{dir.File("renames.zip"), {}};
        struct Item {
            std::string name, renamed, data;
        };
        std::vector<Item> items;
        for (unsigned growth = 0; growth <= 12; ++growth) {
            for (unsigned packed = 0; packed <= 8; ++packed) {
                const std::string name = Tag("f", growth, packed);
                std::string renamed = name;
                renamed[0] = 'F';
                items.push_back({name, renamed + std::string(growth, 'x'), std::string("PK\3\4abcd").substr(0, packed)});
            }
            const std::string name = Tag("d", growth, 0);
            items.push_back({name + "/", "D" + name.substr(1) + std::string(growth, 'x') + "/", ""});
        }
        items.push_back({"end.txt", "end.txt", "the last entry\n"});
        {
            CZipBundle zip;
            ASSERT_TRUE(zip.Open(e.path.c_str(), CZipBundle::zipCreate));
            for (const Item& item : items) {
                if (item.name.back() == '/') {
                    CZipFileHeader header;
                    header.SetFileName(item.name.c_str());
                    header.SetSystemAttr(ZipPlatform::GetDefaultDirAttributes());
                    ASSERT_TRUE(zip.OpenNewFile(header, 0));
                    ASSERT_TRUE(zip.CloseNewFile());
                } else {
                    ASSERT_TRUE(AddBytesEntry(zip, item.name.c_str(), item.data, 0));
                }
            }
            zip.Close();
        }
        CZipBundle zip;
        ASSERT_TRUE(zip.Open(e.path.c_str(), CZipBundle::zipOpen));
        zip.SetCommitMode(CZipBundle::cmManual);
        for (size_t i = items.size() - 1; i-- > 0;) {
            ASSERT_TRUE(zip[(unsigned short)i]->SetFileName(items[i].renamed.c_str())) << items[i].name;
            ASSERT_TRUE(zip.CommitChanges()) << items[i].name;
        }
        zip.Close();
        for (const Item& item : items) e.entries[item.renamed] = item.data;
        archives.push_back(e);
    }

    // Shifts and prepends of 1 to 8 bytes.
    for (unsigned n = 1; n <= 8; ++n) {
        for (bool prepend : {false, true}) {
            Expected e{dir.File((prepend ? "prepend" : "shift") + std::to_string(n) + ".zip"), {}, true};
            MakeBase(e.path);
            CZipBundle zip;
            ASSERT_TRUE(zip.Open(e.path.c_str(), CZipBundle::zipOpen));
            if (prepend) {
                CZipMemFile stub(1024);
                stub.Write(std::string(n, '#').data(), n);
                ASSERT_TRUE(zip.PrependData(stub));
            } else {
                ASSERT_TRUE(zip.ShiftData(n));
            }
            zip.Close();
            for (const std::string& name : kBaseNames) e.entries[name] = Content(name);
            archives.push_back(e);
        }
    }

    // The first of 2,000 small stored entries replaced by one a few bytes
    // bigger: the rest moves forward by exactly that, in chunks.
    {
        const std::string base = dir.File("small.zip");
        std::map<std::string, std::string> entries;
        {
            CZipBundle zip;
            ASSERT_TRUE(zip.Open(base.c_str(), CZipBundle::zipCreate));
            for (unsigned i = 0; i < 2000; ++i) {
                const std::string name = Tag("s", i % 100, i / 100) + ".txt";
                entries[name] = "small entry " + std::to_string(i) + "\n";
                ASSERT_TRUE(AddBytesEntry(zip, name.c_str(), entries[name], 0));
            }
            zip.Close();
        }
        const std::string first = Tag("s", 0, 0) + ".txt";
        for (unsigned growth : {1u, 2u, 3u, 4u, 5u, 8u, 13u, 70000u}) {
            Expected e{dir.File("replace" + std::to_string(growth) + ".zip"), entries};
            std::filesystem::copy_file(base, e.path);
            e.entries[first] = entries[first] + std::string(growth, '+');
            CZipBundle zip;
            ASSERT_TRUE(zip.Open(e.path.c_str(), CZipBundle::zipOpen));
            ASSERT_TRUE(AddBytesEntry(zip, first.c_str(), e.entries[first], 0, 0));
            zip.Close();
            archives.push_back(e);
        }
    }
    ExpectAllRead(archives);
}

}  // namespace

namespace {

// ---- what a copy keeps -------------------------------------------------------------------

// Names that python and 7z write as UTF-8 and mark so (flag bit 11): a copy
// keeps the mark, as python's own copy does, so python reads the same names
// from it and not a code page 437 reading of their bytes.
TEST(Modify, CopiesKeepTheUtf8NameMark) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"ünïcødé/日本語.txt", "Unicode in a folder\n"}, {"π/ünïcode.txt", KmlLikeText(3000)}, {"ascii.txt", "plain\n"}};
    for (const auto& f : files) {
        std::filesystem::create_directories(std::filesystem::path(dir.File("t/" + f.first)).parent_path());
        WriteFile(dir.File("t/" + f.first), f.second);
    }
    const std::string cd = "cd " + Quote(dir.path()) + " && ";
    ASSERT_EQ(RunTool(cd + "python3 -c 'import zipfile, os\n"
                           "with zipfile.ZipFile(\"python.zip\", \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                           "    for r, ds, fs in sorted(os.walk(\"t\")):\n"
                           "        for f in sorted(fs): z.write(os.path.join(r, f))'")
                  .status,
              0);
    ASSERT_EQ(RunTool(cd + "7z a -tzip -bd 7z.zip t >/dev/null").status, 0);
    std::vector<std::string> sources = {dir.File("python.zip"), dir.File("7z.zip")}, copies;
    for (const std::string& source : sources) {
        const std::string copy = source + ".copy.zip";
        CZipBundle from, to;
        ASSERT_TRUE(from.Open(source.c_str(), CZipBundle::zipOpenReadOnly));
        ASSERT_TRUE(to.Open(copy.c_str(), CZipBundle::zipCreate));
        CZipArray<unsigned short> all;
        for (unsigned short i = 0; i < from.GetCount(); ++i) all.Add(i);
        ASSERT_TRUE(to.GetFromArchive(from, all));
        to.Close();
        copies.push_back(copy);
    }
    ExpectArchivesValid(copies);
    const PythonContents original = ReadWithPython(sources), copied = ReadWithPython(copies);
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(sources[i]);
        const std::map<std::string, std::string>& read = copied.at(copies[i]);
        EXPECT_TRUE(read == original.at(sources[i]));
        for (const auto& f : files) {
            const auto it = read.find("t/" + f.first);
            ASSERT_NE(it, read.end()) << f.first;
            EXPECT_TRUE(it->second == f.second) << f.first;
        }
    }
}

}  // namespace

namespace {

// ---- what a change leaves alone ----------------------------------------------------------

// The raw records of every entry, as python finds them in the bytes (the
// directory through a ZIP64 end record where the plain one marks its
// offset): the central record with its offset field zeroed, and the local
// header with name and extra field, by entry name.
struct RawEntry {
    std::string central, local, centralExtra, localExtra;
};
typedef std::map<std::string, std::map<std::string, RawEntry>> RawRecords;

RawRecords ReadRawRecords(const std::vector<std::string>& paths) {
    static const char* const script =
        "import struct, sys\n"
        "for p in sys.argv[1:]:\n"
        "    b = open(p, 'rb').read()\n"
        "    e = b.rfind(b'PK\\x05\\x06')\n"
        "    count, size, at = struct.unpack_from('<HII', b, e + 10)\n"
        "    if at == 0xFFFFFFFF:\n"
        "        z = struct.unpack_from('<Q', b, e - 12)[0]\n"
        "        count, size, at = struct.unpack_from('<QQQ', b, z + 32)\n"
        "    for _ in range(count):\n"
        "        n, m, k = struct.unpack_from('<HHH', b, at + 28)\n"
        "        offset = struct.unpack_from('<I', b, at + 42)[0]\n"
        "        rec = bytearray(b[at:at + 46 + n + m + k])\n"
        "        rec[42:46] = bytes(4)\n"
        "        ln, lm = struct.unpack_from('<HH', b, offset + 26)\n"
        "        name = b[at + 46:at + 46 + n]\n"
        "        print(p, name.hex(), rec.hex(), b[offset:offset + 30 + ln + lm].hex(),\n"
        "              b[at + 46 + n:at + 46 + n + m].hex() or '-', b[offset + 30 + ln:offset + 30 + ln + lm].hex() or '-')\n"
        "        at += 46 + n + m + k\n";
    std::istringstream lines(RunPython(script, paths));
    RawRecords records;
    std::string path, name, central, local, extra, localExtra;
    while (lines >> path >> name >> central >> local >> extra >> localExtra)
        records[path][name] = {central, local, extra == "-" ? "" : extra, localExtra == "-" ? "" : localExtra};
    return records;
}

std::string Hex(const std::string& text) {
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) hex += std::string{digits[c >> 4], digits[c & 15]};
    return hex;
}

// The records of an extra field given in hex, each whole (in hex) with its
// header ID.
std::vector<std::pair<unsigned, std::string>> ExtraRecords(const std::string& hex) {
    std::vector<std::pair<unsigned, std::string>> records;
    const auto u16 = [&](size_t at) {
        return unsigned(std::stoul(hex.substr(at + 2, 2) + hex.substr(at, 2), nullptr, 16));
    };
    for (size_t at = 0; at + 8 <= hex.size();) {
        const size_t size = 8 + 2 * size_t(u16(at + 4));
        records.emplace_back(u16(at), hex.substr(at, size));
        at += size;
    }
    return records;
}

// The extra field without its records of one ID, and one of those records.
std::string WithoutRecord(const std::string& hex, unsigned id) {
    std::string rest;
    for (const auto& record : ExtraRecords(hex))
        if (record.first != id) rest += record.second;
    return rest;
}
std::string RecordOf(const std::string& hex, unsigned id) {
    for (const auto& record : ExtraRecords(hex))
        if (record.first == id) return record.second;
    return "";
}

const unsigned kZip64Id = 0x0001, kNtfsId = 0x000A;

// Archives of three tools, each changed in seven ways. 7z writes an NTFS
// time record into every central header, its access and creation times
// zero unless asked for (-mtc=on); zip -fz marks small sizes with
// 0xFFFFFFFF and gives them in ZIP64 records, local and central; python's
// force_zip64 does so in the local header only, over a plain directory,
// and with 8-byte sizes in the descriptor when it writes to a pipe. After
// every change 7z, unzip and python read each entry as it should be; a
// change keeps every record of the entries it does not touch byte for
// byte, as zip -d does, but the central ZIP64 records, whose fields then
// hold the values themselves (7z took the ones kept for damage); an entry
// it changes keeps what the change does not concern.
TEST(Modify, ExtrasOfEntriesNotChangedStayAsTheyWere) {
    TempDir dir;
    std::filesystem::create_directories(dir.File("t/sub"));
    WriteFile(dir.File("t/a.txt"), "first\n");
    WriteFile(dir.File("t/sub/b.kml"), KmlLikeText(5000));
    WriteFile(dir.File("t/c.bin"), RandomBytes(3000, 4));
    const std::string cd = "cd " + Quote(dir.path()) + " && ";
    const std::string python64 =
        "python3 -c 'import sys, zipfile\n"
        "out = sys.argv[1]\n"
        "with zipfile.ZipFile(sys.stdout.buffer if out == \"-\" else out, \"w\", zipfile.ZIP_DEFLATED) as z:\n"
        "    for name in (\"t/a.txt\", \"t/sub/b.kml\", \"t/c.bin\"):\n"
        "        with z.open(name, \"w\", force_zip64=name != \"t/c.bin\") as f:\n"
        "            f.write(open(name, \"rb\").read())' ";
    const struct {
        const char* file;
        std::string command;  // run in the folder
        unsigned id;          // a record that t/a.txt and t/sub/b.kml carry
        bool local;           // in the local header, not the central one
    } fixtures[] = {
        {"plain.zip", "7z a -tzip -bd plain.zip t >/dev/null", kNtfsId, false},
        {"times.zip", "7z a -tzip -bd -mtc=on times.zip t >/dev/null", kNtfsId, false},
        {"fz.zip", "zip -q -r -fz fz.zip t", kZip64Id, false},
        {"python64.zip", python64 + "python64.zip", kZip64Id, true},
        {"python64-pipe.zip", python64 + "- | cat > python64-pipe.zip", kZip64Id, true},
    };
    for (const auto& f : fixtures) ASSERT_EQ(RunTool(cd + f.command).status, 0) << f.file;

    const time_t when = 1700000000;
    const std::string added = "an entry added\n";
    struct Edit {
        const char* label;
        std::function<void(CZipBundle&)> apply;
        std::vector<std::string> gone;                // entries removed (or replaced)
        std::map<std::string, std::string> added;     // entries added: name -> content
        std::string touched;                          // the one entry changed, by its new name
        std::string touchedWas;                       // and its old one
    };
    const std::vector<Edit> changes = {
        {"comment", [](CZipBundle& zip) { ASSERT_TRUE(zip.SetGlobalComment("a comment")); }, {}, {}, "", ""},
        {"remove",
         [](CZipBundle& zip) { ASSERT_TRUE(zip.RemoveFile(zip.FindFile("t/a.txt"))); },
         {"t/a.txt"},
         {},
         "",
         ""},
        {"rename",
         [](CZipBundle& zip) { ASSERT_TRUE(zip[zip.FindFile("t/sub/b.kml")]->SetFileName("t/sub/renamed.kml")); },
         {},
         {},
         "t/sub/renamed.kml",
         "t/sub/b.kml"},
        {"entry-comment",
         [](CZipBundle& zip) { ASSERT_TRUE(zip[zip.FindFile("t/sub/b.kml")]->SetComment("an entry comment")); },
         {},
         {},
         "t/sub/b.kml",
         "t/sub/b.kml"},
        {"modification-time",
         [when](CZipBundle& zip) { zip[zip.FindFile("t/sub/b.kml")]->SetModificationTime(when, true); },
         {},
         {},
         "t/sub/b.kml",
         "t/sub/b.kml"},
        {"add",
         [&added](CZipBundle& zip) { ASSERT_TRUE(AddBytesEntry(zip, "t/added.txt", added, 6)); },
         {},
         {{"t/added.txt", added}},
         "",
         ""},
        {"replace",
         [&added](CZipBundle& zip) { ASSERT_TRUE(AddBytesEntry(zip, "t/a.txt", added, 6, zip.FindFile("t/a.txt"))); },
         {"t/a.txt"},
         {{"t/a.txt", added}},
         "",
         ""},
    };
    std::vector<std::string> sources, paths;
    for (const auto& f : fixtures) {
        sources.push_back(dir.File(f.file));
        for (const Edit& c : changes) {
            const std::string path = dir.File(std::string(c.label) + "-" + f.file);
            std::filesystem::copy_file(dir.File(f.file), path);
            CZipBundle zip;
            ASSERT_TRUE(zip.Open(path.c_str(), CZipBundle::zipOpen));
            c.apply(zip);
            zip.Close();
            paths.push_back(path);
        }
    }
    ExpectArchivesValid(paths);
    const RawRecords before = ReadRawRecords(sources), after = ReadRawRecords(paths);
    const PythonContents original = ReadWithPython(sources), changed = ReadWithPython(paths);
    size_t at = 0;
    for (const auto& f : fixtures) {
        const std::map<std::string, RawEntry>& was = before.at(dir.File(f.file));
        for (const char* name : {"t/a.txt", "t/sub/b.kml"}) {
            const RawEntry& entry = was.at(Hex(name));
            ASSERT_NE(RecordOf(f.local ? entry.localExtra : entry.centralExtra, f.id), "") << f.file << ": " << name;
        }
        for (const Edit& c : changes) {
            const std::string& path = paths[at++];
            SCOPED_TRACE(path);
            // Every entry reads back as it was, or as the change made it.
            std::map<std::string, std::string> expected = original.at(dir.File(f.file));
            for (const std::string& name : c.gone) expected.erase(name);
            if (c.touched != c.touchedWas) {
                expected[c.touched] = expected.at(c.touchedWas);
                expected.erase(c.touchedWas);
            }
            for (const auto& entry : c.added) expected[entry.first] = entry.second;
            EXPECT_TRUE(changed.at(path) == expected);
            for (const auto& entry : expected) {
                if (entry.first.back() != '/') {
                    EXPECT_TRUE(UnzipEntry(path, entry.first) == entry.second) << entry.first;
                }
            }

            const std::map<std::string, RawEntry>& now = after.at(path);
            EXPECT_EQ(now.size(), was.size() - c.gone.size() + c.added.size());
            for (const auto& entry : was) {
                const std::string& old = entry.second.centralExtra;
                if (std::find_if(c.gone.begin(), c.gone.end(),
                                 [&](const std::string& name) { return Hex(name) == entry.first; }) != c.gone.end())
                    continue;
                if (entry.first == Hex(c.touchedWas)) {
                    const RawEntry& touched = now.at(Hex(c.touched));
                    // The local header's extra field, and the NTFS record
                    // but for a modification time set anew.
                    EXPECT_EQ(touched.localExtra, entry.second.localExtra);
                    if (std::string(c.label) != "modification-time") {
                        EXPECT_EQ(touched.centralExtra, WithoutRecord(old, kZip64Id));
                        continue;
                    }
                    EXPECT_EQ(WithoutRecord(touched.centralExtra, kNtfsId),
                              WithoutRecord(WithoutRecord(old, kZip64Id), kNtfsId));
                    const std::string ntfs = RecordOf(touched.centralExtra, kNtfsId), oldNtfs = RecordOf(old, kNtfsId);
                    ASSERT_EQ(ntfs.size(), 8u + 64u);
                    const unsigned long long ft = (unsigned long long)when * 10000000ull + 116444736000000000ull;
                    std::string le;
                    for (int i = 0; i < 8; ++i) le += char((ft >> (8 * i)) & 0xFF);
                    EXPECT_EQ(ntfs.substr(24, 16), Hex(le));
                    if (!oldNtfs.empty()) {
                        EXPECT_EQ(ntfs.substr(0, 24), oldNtfs.substr(0, 24));
                        EXPECT_EQ(ntfs.substr(40), oldNtfs.substr(40));
                    }
                    continue;
                }
                ASSERT_EQ(now.count(entry.first), 1u);
                const RawEntry& kept = now.at(entry.first);
                EXPECT_EQ(kept.local, entry.second.local) << entry.first;
                // Byte for byte, but for a central ZIP64 record.
                if (RecordOf(old, kZip64Id).empty()) {
                    EXPECT_EQ(kept.central, entry.second.central) << entry.first;
                } else {
                    EXPECT_EQ(kept.centralExtra, WithoutRecord(old, kZip64Id)) << entry.first;
                }
            }
        }
    }
}

}  // namespace

namespace {

// ---- comments and names of the largest size ----------------------------------------------

// A comment or name takes at most 65,535 bytes (its length field has 16
// bits): one byte more is refused at the call, with nothing changed, where
// it was taken and only Close then failed (211); the largest ones
// round-trip through the library and python. An archive comment holding
// the end record's signature with a record's length behind it, which unzip
// and 7z take for the record, is refused too; one nearer the end reads
// back with the library, unzip and 7z (python stops at any signature).
TEST(Modify, CommentsAndNamesTooLongForTheirFieldAreRefused) {
    TempDir dir;
    const std::string path = dir.File("a.zip");
    MakeBase(path);
    const std::string longest(65535, 'c'), tooLong(65536, 'c'), far(70000, 'n');
    // Bytes that readers looking back for the end record stop at.
    const std::string signature = std::string("PK\5\6") + std::string(100, 'g');
    {
        CZipBundle zip;
        ASSERT_TRUE(zip.Open(path.c_str(), CZipBundle::zipOpen));
        zip.SetCommitMode(CZipBundle::cmManual);
        const std::string before = ReadFile(path);
        EXPECT_FALSE(zip[0]->SetComment(tooLong.c_str()));
        EXPECT_FALSE(zip[0]->SetComment(far.c_str()));
        EXPECT_FALSE(zip[1]->SetFileName(far.c_str()));
        EXPECT_FALSE(zip.SetGlobalComment(far.c_str()));
        EXPECT_FALSE(zip.SetGlobalComment(signature.c_str()));
        EXPECT_EQ(std::string(zip.GetGlobalComment()), "");
        EXPECT_EQ(std::string(zip[0]->GetComment()), "");
        EXPECT_EQ(std::string(zip[1]->GetFileName(false)), "b.bin");
        EXPECT_FALSE(zip.IsModified());
        EXPECT_TRUE(ReadFile(path) == before);
        // A template takes it, and the add that would write it refuses
        // it, leaving nothing.
        CZipFileHeader header;
        EXPECT_TRUE(header.SetFileName(far.c_str()));
        EXPECT_EQ(CodeOf([&] { zip.OpenNewFile(header, 0); }), CZipException::tooLongData);
        EXPECT_EQ(zip.GetCount(), kBaseNames.size());
        EXPECT_TRUE(zip[0]->SetComment(longest.c_str()));
        EXPECT_TRUE(zip[3]->SetComment(std::string("an entry comment with PK\5\6 in it").c_str()));
        EXPECT_TRUE(zip.SetGlobalComment(longest.c_str()));
        EXPECT_EQ(CodeOf([&] { zip.Close(); }), 0);
    }
    ExpectArchivesValid({path});
    const ToolResult py = RunTool("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                  "print(len(z.getinfo(\"a.kml\").comment), len(z.comment))' " +
                                  Quote(path));
    EXPECT_EQ(py.output, "65535 65535\n");
    CZipBundle zip;
    ASSERT_TRUE(zip.Open(path.c_str(), CZipBundle::zipOpenReadOnly));
    EXPECT_TRUE(std::string(zip[0]->GetComment()) == longest);
    EXPECT_TRUE(std::string(zip.GetGlobalComment()) == longest);
    for (unsigned short i = 0; i < zip.GetCount(); ++i) EXPECT_TRUE(zip.TestFile(i)) << i;
    zip.Close();

    ASSERT_TRUE(zip.Open(path.c_str(), CZipBundle::zipOpen));
    const std::string nearTheEnd = std::string(100, 'g') + "PK\5\6" + std::string(17, 'e');
    EXPECT_TRUE(zip.SetGlobalComment(nearTheEnd.c_str()));
    EXPECT_EQ(CodeOf([&] { zip.Close(); }), 0);
    EXPECT_EQ(RunTool("unzip -tq " + Quote(path)).status, 0);
    EXPECT_EQ(RunTool("7z t " + Quote(path)).status, 0);
    ASSERT_EQ(CodeOf([&] { zip.Open(path.c_str(), CZipBundle::zipOpenReadOnly); }), 0);
    EXPECT_TRUE(std::string(zip.GetGlobalComment()) == nearTheEnd);
    EXPECT_TRUE(std::string(zip[0]->GetComment()) == longest);
    for (unsigned short i = 0; i < zip.GetCount(); ++i) EXPECT_TRUE(zip.TestFile(i)) << i;
}

}  // namespace

namespace {

// Info-ZIP's Unicode path record carries the CRC of the name it stands
// for: it stays, local and central, with an entry whose name stays, and
// goes with a rename, where it would name the entry as it was.
TEST(Modify, AUnicodePathRecordGoesWithTheNameItStandsFor) {
    TempDir dir;
    const std::string path = dir.File("u.zip");
    ASSERT_EQ(RunTool("python3 -c 'import struct, sys, zipfile, zlib\n"
                      "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
                      "    for name, uni in ((\"a.txt\", \"ä.txt\"), (\"b.txt\", \"ö.txt\")):\n"
                      "        data = struct.pack(\"<BI\", 1, zlib.crc32(name.encode())) + uni.encode()\n"
                      "        info = zipfile.ZipInfo(name)\n"
                      "        info.extra = struct.pack(\"<HH\", 0x7075, len(data)) + data\n"
                      "        z.writestr(info, name * 3)' " +
                      Quote(path))
                  .status,
              0);
    const RawRecords before = ReadRawRecords({path});
    {
        CZipBundle zip;
        ASSERT_TRUE(zip.Open(path.c_str(), CZipBundle::zipOpen));
        ASSERT_TRUE(zip[0]->SetFileName("renamed.txt"));
        zip.Close();
    }
    ExpectArchivesValid({path});
    EXPECT_EQ(RunTool("zipinfo -1 " + Quote(path) + " 2>/dev/null", false).output, "renamed.txt\nö.txt\n");
    const RawRecords after = ReadRawRecords({path});
    const RawEntry& kept = after.at(path).at(Hex("b.txt"));
    EXPECT_EQ(kept.central, before.at(path).at(Hex("b.txt")).central);
    EXPECT_EQ(kept.local, before.at(path).at(Hex("b.txt")).local);
    const RawEntry& renamed = after.at(path).at(Hex("renamed.txt"));
    EXPECT_EQ(renamed.centralExtra, "");
    EXPECT_EQ(renamed.localExtra, "");
}

}  // namespace
