// Every kind of change of an existing archive, on archives made by zip, 7z
// and python, with one, two and three writes in a row failing at each write
// the change makes (the writes after them work), then given up with
// Close(1) or Close(2): every entry the change did not touch reads back byte
// for byte, and unzip, 7z and python test the archive clean. And a kill
// after any write outside the one window a moving change has (from the
// clearing of the end record to the end record of the new directory)
// leaves an archive they all read.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "faulty_file.h"
#include "zip/ZipBundle.h"
#include "zip_test_util.h"

namespace {

const char kPassword[] = "secret";

typedef std::map<std::string, std::string> Contents;  // entry name -> bytes

// The same small inputs packed by one tool, deflated and stored; 7z puts
// them in the order of their names. A long name to shorten, names of two
// letters to rename side by side.
struct Fixture {
    std::string label;
    std::string image;
    std::vector<std::string> names;  // in index order
    Contents entries;
};

const std::vector<std::pair<std::string, std::string>>& Inputs() {
    static const std::vector<std::pair<std::string, std::string>> inputs = {
        {"first.txt", KmlLikeText(2500)}, {std::string(41, 'a'), RandomBytes(1800, 41)},
        {"bb", KmlLikeText(3100)},        {"c.txt", RandomBytes(1200, 3)},
        {"d.txt", KmlLikeText(1700)},
    };
    return inputs;
}

const std::vector<Fixture>& Fixtures() {
    static TempDir dir;
    static const std::vector<Fixture> fixtures = [] {
        std::string list;
        for (const auto& in : Inputs()) {
            WriteFile(dir.File(in.first), in.second);
            list += " " + Quote(in.first);
        }
        const struct {
            const char* label;
            std::string command;
        } recipes[] = {
            {"zip", "zip -q -X zip.zip" + list},
            {"7z", "7z a -tzip -bd 7z.zip" + list + " >/dev/null"},
            {"python", "python3 -c 'import sys, zipfile\n"
                       "with zipfile.ZipFile(\"python.zip\", \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                       "    for n in sys.argv[1:]: z.write(n)'" +
                           list},
        };
        std::vector<Fixture> made;
        for (const auto& r : recipes) {
            EXPECT_EQ(RunTool("cd " + Quote(dir.path()) + " && " + r.command).status, 0) << r.label;
            Fixture f;
            f.label = r.label;
            f.image = ReadFile(dir.File(std::string(r.label) + ".zip"));
            const Contents inputs(Inputs().begin(), Inputs().end());
            CZipMemFile file(1024);
            file.Write(f.image.data(), unsigned(f.image.size()));
            CZipBundle zip;
            EXPECT_TRUE(zip.Open(file, CZipBundle::zipOpenReadOnly, false)) << r.label;
            for (unsigned short i = 0; i < zip.GetCount(); ++i) {
                const std::string name = std::string(zip[i]->GetFileName(false));
                f.names.push_back(name);
                f.entries[name] = inputs.at(name);
            }
            zip.Close();
            EXPECT_EQ(f.names.size(), Inputs().size()) << r.label;
            made.push_back(f);
        }
        return made;
    }();
    return fixtures;
}

// What may stand in the archive after a change, failed or not: the
// entries it did not touch, each with its bytes, and for each touched one
// the names and bytes it may have then (or it is gone).
struct Expected {
    Contents kept;
    std::map<std::string, std::set<std::string>> may;
};

struct Kind {
    const char* label;
    // Run on the open archive; Close(0) follows.
    std::function<void(CZipBundle&, const Fixture&)> change;
    // The indexes the change touches, and what each may become.
    std::vector<unsigned short> touched;
    std::function<void(const Fixture&, Expected&)> becomes;
    // The entry it replaces, whose bytes stand until the new local header
    // goes over them: a failure of that write keeps it listed (0xFFFF none).
    unsigned short keeps = 0xFFFF;
};

void Rename(CZipBundle& zip, unsigned short index, const std::string& name) {
    zip.SetCommitMode(CZipBundle::cmManual);
    zip[index]->SetFileName(name.c_str());
}

void RemoveAt(CZipBundle& zip, unsigned short index) {
    CZipArray<unsigned short> indexes;
    indexes.Add(index);
    zip.RemoveFiles(indexes);
}

void Encrypt(CZipBundle& zip, const std::vector<unsigned short>& which) {
    zip.SetPassword(kPassword);
    CZipArray<unsigned short> indexes;
    for (unsigned short i : which) indexes.Add(i);
    zip.EncryptFilesInternal(which.empty() ? nullptr : &indexes);
}

// The touched entry at index may carry `name` too, with its own bytes.
std::function<void(const Fixture&, Expected&)> MayBeNamed(unsigned short index, std::string name) {
    return [index, name](const Fixture& f, Expected& e) { e.may[name].insert(f.entries.at(f.names[index])); };
}

// A replaced entry may hold `data` too, under its name.
std::function<void(const Fixture&, Expected&)> MayHold(unsigned short index, std::string name, std::string data) {
    return [index, name, data](const Fixture& f, Expected& e) {
        e.may[name.empty() ? f.names[index] : name].insert(data);
    };
}

const std::string& SmallerData() {
    static const std::string data = KmlLikeText(400);
    return data;
}

// Grows the archive by more than readers search back from the end for the
// end record.
const std::string& BiggerData() {
    static const std::string data = RandomBytes(70000, 77);
    return data;
}

const std::string& AddedData() {
    static const std::string data = KmlLikeText(4000);
    return data;
}

// New names for entries by index, in one manual commit.
Kind Renames(const char* label, std::vector<std::pair<unsigned short, std::string>> renames) {
    Kind kind{label,
              [renames](CZipBundle& z, const Fixture&) {
                  for (const auto& r : renames) Rename(z, r.first, r.second);
                  z.CommitChanges();
              },
              {},
              [renames](const Fixture& f, Expected& e) {
                  for (const auto& r : renames) MayBeNamed(r.first, r.second)(f, e);
              }};
    for (const auto& r : renames) kind.touched.push_back(r.first);
    return kind;
}

const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = {
        Renames("RenameShorter", {{1, "a.txt"}}),
        Renames("RenameLonger", {{3, "c-with-a-longer-name.txt"}}),
        Renames("RenameFirstLonger", {{0, "first-with-a-longer-name.txt"}}),
        // A shorter by one, X between, B renamed: B's header goes where the
        // move put B, not where the shrink was counted twice.
        Renames("TwoRenamesInOneCommit", {{0, "frst.txt"}, {2, "BB"}}),
        Renames("TwoRenamesSideBySide", {{1, "a"}, {2, "b2"}}),
        {"RemoveFirst", [](CZipBundle& z, const Fixture&) { RemoveAt(z, 0); }, {0}, nullptr},
        {"RemoveMiddle", [](CZipBundle& z, const Fixture&) { RemoveAt(z, 2); }, {2}, nullptr},
        {"RemoveLast", [](CZipBundle& z, const Fixture&) { RemoveAt(z, 4); }, {4}, nullptr},
        {"ReplaceSmaller",
         [](CZipBundle& z, const Fixture& f) { AddBytesEntry(z, f.names[1].c_str(), SmallerData(), 6, 1); }, {1},
         MayHold(1, "", SmallerData())},
        {"ReplaceBigger",
         [](CZipBundle& z, const Fixture& f) { AddBytesEntry(z, f.names[1].c_str(), BiggerData(), 0, 1); }, {1},
         MayHold(1, "", BiggerData()), 1},
        {"CopyOver",
         [](CZipBundle& z, const Fixture& f) {
             CZipMemFile copySource(1024);
             copySource.Write(f.image.data(), unsigned(f.image.size()));
             CZipBundle source;
             source.Open(copySource, CZipBundle::zipOpenReadOnly, false);
             z.GetFromArchive(source, 0, "copied.txt", 3);
             source.Close();
         },
         {3},
         [](const Fixture& f, Expected& e) { MayHold(3, "copied.txt", f.entries.at(f.names[0]))(f, e); }},
        {"Prepend",
         [](CZipBundle& z, const Fixture&) {
             CZipMemFile stub(1024);
             const std::string bytes = RandomBytes(700, 5);
             stub.Write(bytes.data(), unsigned(bytes.size()));
             z.PrependData(stub);
         },
         {}, nullptr},
        {"Shift", [](CZipBundle& z, const Fixture&) { z.ShiftData(300); }, {}, nullptr},
        {"EncryptOne", [](CZipBundle& z, const Fixture&) { Encrypt(z, {2}); }, {2}, nullptr},
        {"EncryptAll", [](CZipBundle& z, const Fixture&) { Encrypt(z, {}); }, {0, 1, 2, 3, 4}, nullptr},
        {"Comment", [](CZipBundle& z, const Fixture&) { z.SetGlobalComment("a comment of the archive"); }, {},
         nullptr},
        {"Add", [](CZipBundle& z, const Fixture&) { AddBytesEntry(z, "added.txt", AddedData(), 6); }, {},
         [](const Fixture&, Expected& e) { e.may["added.txt"].insert(AddedData()); }},
    };
    return kinds;
}

Expected ExpectedAfter(const Kind& kind, const Fixture& f) {
    Expected e;
    e.kept = f.entries;
    for (unsigned short i : kind.touched) {
        e.kept.erase(f.names[i]);
        e.may[f.names[i]].insert(f.entries.at(f.names[i]));
    }
    if (kind.becomes) kind.becomes(f, e);
    return e;
}

// What the library reads back from the archive: "" when it holds what
// `expected` allows, else what is wrong.
std::string CheckWithLibrary(const std::string& image, const Expected& expected) {
    CZipMemFile file(1024);
    file.Write(image.data(), unsigned(image.size()));
    CZipBundle zip;
    std::string wrong;
    const int code = CodeOf([&] {
        if (!zip.Open(file, CZipBundle::zipOpenReadOnly, false)) {
            wrong = "does not open";
            return;
        }
        zip.SetPassword(kPassword);
        Contents found;
        for (unsigned short i = 0; i < zip.GetCount(); ++i) {
            const std::string name = std::string(zip[i]->GetFileName(false));
            CZipMemFile out(1024);
            const int read = CodeOf([&] { zip.ExtractFile(i, out); });
            if (read != 0) wrong += "entry " + name + " fails with " + std::to_string(read) + "; ";
            const std::string bytes(reinterpret_cast<const char*>(out.GetData()), size_t(out.GetLength()));
            if (found.count(name)) wrong += "entry " + name + " twice; ";
            found[name] = bytes;
        }
        for (const auto& k : expected.kept) {
            auto it = found.find(k.first);
            if (it == found.end()) wrong += "lost " + k.first + "; ";
            else if (it->second != k.second) wrong += "changed " + k.first + "; ";
        }
        for (const auto& f : found) {
            if (expected.kept.count(f.first)) continue;
            auto may = expected.may.find(f.first);
            if (may == expected.may.end()) wrong += "unexpected " + f.first + "; ";
            else if (!may->second.count(f.second)) wrong += "wrong bytes in " + f.first + "; ";
        }
        zip.Close();
    });
    if (code != 0) wrong += "throws " + std::to_string(code);
    return wrong;
}

// Archives handed to the tools once each, in batches.
class ToolBatch {
public:
    explicit ToolBatch(const ArchiveCheck& check) : m_check(check) {}
    ~ToolBatch() { Check(); }
    // Named by the run that made it, so that a failure tells which.
    void Add(const std::string& image, const std::string& label) {
        if (!m_seen.insert(image).second) return;
        std::string name;
        for (char c : label) name += std::isalnum((unsigned char)c) ? c : '-';
        const std::string path = m_dir.File(name + ".zip");
        WriteFile(path, image);
        m_paths.push_back(path);
        if (m_paths.size() >= 200) Check();
    }
    size_t Distinct() const { return m_seen.size(); }

private:
    void Check() {
        if (m_paths.empty()) return;
        ExpectArchivesValid(m_paths, m_check);
        m_paths.clear();
    }

    const ArchiveCheck m_check;
    TempDir m_dir;
    std::unordered_set<std::string> m_seen;
    std::vector<std::string> m_paths;
};

// How the tools test what a kind of change leaves: encrypted entries with
// the password, and data put before the archive on purpose as a stub.
ArchiveCheck ToolCheckOf(const Kind& kind) {
    const std::string label = kind.label;
    ArchiveCheck check;
    check.behindStub = label == "Prepend" || label == "Shift";
    if (label.find("Encrypt") == 0) check.password = kPassword;
    return check;
}

const int kBuffer = 1024;

void OpenFixture(CZipBundle& zip, FaultyFile& file, const Fixture& f) {
    file.Load(f.image);
    zip.SetAdvanced(kBuffer, kBuffer, 4096);
    ASSERT_TRUE(zip.Open(file, CZipBundle::zipOpen, false));
}

// The change and Close(0), with writes from `failAt` on failing (none for
// ~0); a throw gives the archive up with Close(close). Returns the file.
std::string RunChange(const Kind& kind, const Fixture& f, unsigned long long failAt, int failures, bool half,
                      int close, unsigned long long* writes = nullptr,
                      std::vector<FaultyFile::KillPoint>* points = nullptr) {
    FaultyFile file;
    CZipBundle zip;
    OpenFixture(zip, file, f);
    const unsigned long long before = file.Writes();
    if (failAt != ~0ull) file.FailWrites(failAt, failures, half);
    file.RecordKillPoints(points);
    if (CodeOf([&] {
            kind.change(zip, f);
            zip.Close();
        }) != 0 &&
        !zip.IsClosed() && CodeOf([&] { zip.Close(close); }) != 0)
        zip.Close(CZipBundle::afAfterException);
    if (writes) *writes = file.Writes() - before;
    return file.Image();
}

// Which of the change's writes (counted as FailWrites counts them) puts
// the first local header down where entry `index` of the fixture began;
// ~0 when none does.
unsigned long long HeaderWrite(const Fixture& f, unsigned short index,
                               const std::vector<FaultyFile::KillPoint>& points) {
    CZipMemFile file(1024);
    file.Write(f.image.data(), unsigned(f.image.size()));
    CZipBundle zip;
    zip.Open(file, CZipBundle::zipOpenReadOnly, false);
    const unsigned long long offset = zip[index]->m_uOffset;
    zip.Close();
    unsigned long long write = 0;
    for (const FaultyFile::KillPoint& p : points) {
        if (p.written.empty()) continue;
        if (p.at == offset && p.written.compare(0, 4, "PK\x03\x04") == 0) return write;
        ++write;
    }
    return ~0ull;
}

class FailedWrites : public ::testing::TestWithParam<size_t> {};

TEST_P(FailedWrites, UntouchedEntriesSurviveOneTwoOrThreeInARow) {
    const Kind& kind = Kinds()[GetParam()];
    ToolBatch tools(ToolCheckOf(kind));
    size_t runs = 0;
    for (const Fixture& f : Fixtures()) {
        const Expected expected = ExpectedAfter(kind, f);
        unsigned long long writes = 0;
        std::vector<FaultyFile::KillPoint> points;
        const std::string healthy = RunChange(kind, f, ~0ull, 0, false, 0, &writes, &points);
        ASSERT_EQ(CheckWithLibrary(healthy, expected), "") << f.label;
        // When both tries of the write of the new local header over the
        // replaced entry fail, the entry stays, whole.
        const unsigned long long headerWrite = kind.keeps == 0xFFFF ? ~0ull : HeaderWrite(f, kind.keeps, points);
        Expected keeping = expected;
        if (kind.keeps != 0xFFFF) {
            const std::string& name = f.names[kind.keeps];
            keeping.kept[name] = f.entries.at(name);
            keeping.may.erase(name);
            ASSERT_NE(headerWrite, ~0ull) << f.label;
        }
        for (unsigned long long at = 0; at < writes; ++at)
            for (int failures = 1; failures <= 3; ++failures)
                for (bool half : {false, true})
                    for (int close : {CZipBundle::afAfterException, CZipBundle::afWriteDir}) {
                        const std::string label = f.label + ": writes " + std::to_string(at) + " to " +
                                                  std::to_string(at + failures - 1) + " of " +
                                                  std::to_string(writes) + " fail" + (half ? ", halves down" : "") +
                                                  ", Close(" + std::to_string(close) + ")";
                        const std::string image = RunChange(kind, f, at, failures, half, close);
                        ++runs;
                        const bool keeps = at == headerWrite && failures > 1;
                        const std::string wrong = CheckWithLibrary(image, keeps ? keeping : expected);
                        EXPECT_EQ(wrong, "") << label;
                        if (wrong.empty()) tools.Add(image, label);
                    }
    }
    std::printf("%zu runs, %zu distinct archives\n", runs, tools.Distinct());
}

// The kill points of a moving change's window: from the write that clears
// the standing end record's signature to the one that puts down the new
// end record (which is outside). [size, size) when the change has none.
std::pair<size_t, size_t> MoveWindow(const std::string& before, const std::vector<FaultyFile::KillPoint>& points) {
    const std::string signature("PK\x05\x06", 4);
    size_t start = points.size();
    for (size_t k = 0; k < points.size() && start == points.size(); ++k) {
        const FaultyFile::KillPoint& p = points[k];
        const std::string& was = k ? points[k - 1].image : before;
        if (p.written == std::string(4, '\0') && was.compare(p.at, 4, signature) == 0) start = k;
    }
    size_t end = start;
    while (end < points.size() && points[end].written.find(signature) == std::string::npos) ++end;
    return {start, end};
}

TEST_P(FailedWrites, AKillOutsideTheMoveWindowLeavesAReadableArchive) {
    const Kind& kind = Kinds()[GetParam()];
    ToolBatch tools(ToolCheckOf(kind));
    size_t checked = 0, inWindow = 0;
    for (const Fixture& f : Fixtures()) {
        const Expected expected = ExpectedAfter(kind, f);
        std::vector<FaultyFile::KillPoint> points;
        RunChange(kind, f, ~0ull, 0, false, 0, nullptr, &points);
        const std::pair<size_t, size_t> window = MoveWindow(f.image, points);
        for (size_t k = 0; k < points.size(); ++k) {
            if (k >= window.first && k < window.second) {
                ++inWindow;
                continue;
            }
            const std::string label = f.label + ": killed at point " + std::to_string(k) + " of " +
                                      std::to_string(points.size());
            const std::string wrong = CheckWithLibrary(points[k].image, expected);
            EXPECT_EQ(wrong, "") << label;
            if (wrong.empty()) tools.Add(points[k].image, label);
            ++checked;
        }
    }
    std::printf("%zu kill points checked, %zu in the move window, %zu distinct archives\n", checked, inWindow,
                tools.Distinct());
}

std::string KindName(const ::testing::TestParamInfo<size_t>& info) { return Kinds()[info.param].label; }

INSTANTIATE_TEST_SUITE_P(Kinds, FailedWrites, ::testing::Range(size_t(0), Kinds().size()), KindName);

}  // namespace
