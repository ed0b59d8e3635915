/*
 * Holds the shared helpers of the ZIP tests: catching CZipException codes, quoting text for a
 * POSIX shell, running the outside tools (unzip, 7z, zipinfo and python's zipfile) through popen,
 * making repeatable test data, and reading little-endian fields. Every tool run goes through
 * RunTool, which swaps a leading "python3 " for the interpreter path that Python() finds once,
 * forces a UTF-8 locale and gathers the output. The checks over whole archives and ReadWithPython
 * build their shell lines from RunTool and Quote. A static initialiser sets the process to UTC
 * before any test runs.
 */
#include "zip_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <time.h>

#include "zip/ZipBundle.h"
#include "zip/ZipMemFile.h"

namespace {
// DOS times are local times: every test and every tool runs in UTC.
const bool s_utc = [] {
    // tzset makes the new TZ take effect for this process's local-time conversions. The children
    // started by popen inherit it through the environment.
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
}();
}  // namespace

int CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const CZipException& e) {
        // Only CZipException is caught here; any other exception passes through CodeOf to the
        // test.
        return e.m_iCode;
    }
    return 0;
}

std::string Quote(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        // A single quote cannot appear inside single quotes in sh, so the quoting closes, adds an
        // escaped quote and reopens. For example, it's becomes 'it'\''s'.
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

namespace {
// The interpreter "python3" stands for, asked once: through a version
// manager's shim every start costs a third of a second, which made the
// sweeps that ask python about every outcome run for minutes.
const std::string& Python() {
    static const std::string path = [] {
        std::string out;
        // stderr is discarded, so a missing python3 simply yields empty output.
        if (FILE* p = popen("python3 -c 'import sys; print(sys.executable)' 2>/dev/null", "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            pclose(p);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        // With no output, or with more than one line, the bare name "python3" is used. Otherwise
        // the path is quoted, because it may contain spaces.
        return out.empty() || out.find('\n') != std::string::npos ? std::string("python3") : Quote(out);
    }();
    return path;
}
}  // namespace

ToolResult RunTool(const std::string& command, bool mergeStderr) {
    ToolResult result;
    const std::string kPython = "python3 ";
    // Only commands that begin with exactly "python3 " are rewritten. The substr keeps the space,
    // so "python3 -m zipfile" becomes the found path followed by " -m zipfile".
    std::string full = command.compare(0, kPython.size(), kPython) == 0
                           ? Python() + command.substr(kPython.size() - 1)
                           : command;
    // The redirection is appended at the very end of the command text.
    if (mergeStderr) full += " 2>&1";
    // The tools print names as UTF-8 only in a UTF-8 locale (in the C locale
    // unzip writes "#U00f6"), whatever locale the tests were started in.
    full = "export LC_ALL=C.UTF-8; " + full;
    FILE* p = popen(full.c_str(), "r");
    // If popen fails, the result keeps status -1 and empty output, the same as for a tool that
    // never ran.
    if (!p) return result;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) result.output.append(buf, n);
    int status = pclose(p);
    // A tool ended by a signal also reports -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    // Each draw fills four bytes, low byte first. A tail shorter than four bytes takes only the
    // low bytes of the last draw, so the same size and seed always give the same bytes.
    for (size_t i = 0; i < size; i += 4) {
        unsigned v = gen();
        for (size_t k = 0; k < 4 && i + k < size; ++k) s[i + k] = char((v >> (8 * k)) & 0xFF);
    }
    return s;
}

std::string KmlLikeText(size_t size) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://earth.google.com/kml/2.0\">\n<Document>\n";
    // The fixed seed makes every call draw the same sequence, so a shorter text's placemarks are a
    // prefix of a longer one's. The result overshoots size by up to one placemark plus the closing
    // tags.
    std::mt19937 gen(7);
    unsigned n = 0;
    while (s.size() < size) {
        // The draw gives a nine-digit number from 200000000 to 799999999.
        unsigned mmsi = 200000000 + gen() % 600000000;
        char buf[768];
        std::snprintf(buf, sizeof buf,
                      "<Placemark>\n<name>VESSEL %u</name>\n<description>MMSI: %u&lt;br&gt;Speed: %u.%u kn&lt;br&gt;"
                      "Course: %u.%u&lt;br&gt;Status: Under way using engine</description>\n"
                      "<styleUrl>#ship%u</styleUrl>\n<Point>\n<coordinates>%d.%06u,%d.%06u,0</coordinates>\n"
                      "</Point>\n</Placemark>\n",
                      n, mmsi, unsigned(gen() % 30), unsigned(gen() % 10), unsigned(gen() % 360),
                      unsigned(gen() % 10), unsigned(gen() % 10), int(gen() % 360) - 180, unsigned(gen() % 1000000),
                      int(gen() % 180) - 90, unsigned(gen() % 1000000));
        s += buf;
        ++n;
    }
    s += "</Document>\n</kml>\n";
    return s;
}

namespace {
// What 7z says of an archive it reads with complaints. Warnings (a ZIP64
// record that contradicts its header, data after the end) leave its exit
// status 0, so the status alone passes them.
const char* const kSevenZipComplaints[] = {"ERROR", "WARNING", "Warnings:", "Headers Error"};

// The same as one pattern of grep -E.
std::string SevenZipComplaintPattern() {
    std::string pattern;
    // The result joins the complaints with "|", giving ERROR|WARNING|Warnings:|Headers Error.
    for (const char* complaint : kSevenZipComplaints) pattern += (pattern.empty() ? "" : "|") + std::string(complaint);
    return pattern;
}
}  // namespace

void ExpectArchiveValid(const std::string& path, bool empty) {
    ToolResult u = RunTool("unzip -t " + Quote(path));
    if (empty) {
        // For an archive with no entries, the test expects unzip to exit with 1 and to say so,
        // instead of passing it as clean.
        EXPECT_EQ(u.status, 1) << "unzip -t\n" << u.output;
        EXPECT_NE(u.output.find("zipfile is empty"), std::string::npos) << u.output;
    } else {
        EXPECT_EQ(u.status, 0) << "unzip -t\n" << u.output;
        EXPECT_NE(u.output.find("No errors detected"), std::string::npos) << u.output;
    }
    ToolResult py = RunTool("python3 -m zipfile -t " + Quote(path));
    EXPECT_EQ(py.status, 0) << "python3 zipfile\n" << py.output;
    EXPECT_EQ(py.output.find("corrupted"), std::string::npos) << py.output;
    ToolResult z = RunTool("7z t " + Quote(path));
    EXPECT_EQ(z.status, 0) << "7z t\n" << z.output;
    // Each complaint is searched for separately, because 7z's exit status stays 0 on warnings.
    for (const char* complaint : kSevenZipComplaints)
        EXPECT_EQ(z.output.find(complaint), std::string::npos) << "7z t\n" << z.output;
}

void ExpectArchivesValid(const std::vector<std::string>& paths, const ArchiveCheck& check) {
    std::string list;
    for (const std::string& p : paths) list += " " + Quote(p);
    // Each tool once over the list; only failures are printed.
    const std::string loop = "for f in" + list + "; do ";
    // What a failing archive's test said, less the entries that passed.
    const std::string report = "printf 'FAILED %s\\n' \"$f\"; printf '%s\\n' \"$out\" | grep -v ' OK$' | head -40";
    // The shell loop runs each tool once over all the quoted paths. For a failing archive, the
    // report prints a FAILED line and at most 40 lines of the tool's output, without the lines
    // that end in " OK". Empty output therefore means every archive passed.
    const bool locked = !check.password.empty();
    // unzip's nonzero exit status alone decides a failure. The password goes in with -P only when
    // one is given.
    ToolResult u = RunTool(loop + "out=$(unzip -t " + (locked ? "-P " + Quote(check.password) + " " : "") +
                           "\"$f\" 2>&1) || { " + report + "; }; done");
    EXPECT_EQ(u.output, "") << "unzip -t";
    // grep -vx drops only lines that are exactly one of the offset warnings. The complaint grep
    // that follows then passes an archive whose only complaint is that warning.
    const std::string stubWarning =
        check.behindStub ? " | grep -vx -e 'WARNING:' -e 'The archive is open with offset' -e 'Warning: The archive is "
                           "open with offset' -e 'Archives with Warnings: 1'"
                         : "";
    // 7z takes the password attached to the switch, so "-p" and the password are quoted as one
    // argument.
    ToolResult z = RunTool(loop + "out=$(7z t " + (locked ? Quote("-p" + check.password) + " " : "") +
                           "\"$f\" 2>&1); if [ $? -ne 0 ] || printf '%s\\n' \"$out\"" + stubWarning +
                           " | grep -qE " + Quote(SevenZipComplaintPattern()) + "; then " + report + "; fi; done");
    EXPECT_EQ(z.output, "") << "7z t";
    const PythonContents py = ReadWithPython(paths, check.password);
    for (const std::string& p : paths) {
        auto it = py.find(p);
        // ASSERT ends the test at the first archive python reported nothing for, before
        // .at("!error") could be reached on a missing entry.
        ASSERT_NE(it, py.end()) << p;
        EXPECT_EQ(it->second.count("!error"), 0u) << p << ": python: " << it->second.at("!error");
    }
}

std::string RunPython(const std::string& script, const std::vector<std::string>& args) {
    std::string command = "python3 -c " + Quote(script);
    for (const std::string& a : args) command += " " + Quote(a);
    return RunTool(command, false).output;
}

PythonContents ReadWithPython(const std::vector<std::string>& paths, const std::string& password) {
    // Each record is a header line "tag lenA lenB" followed by the raw bytes of both fields, so
    // names and contents with newlines or any bytes survive the pipe. A "P" record opens an
    // archive, and "E" records carry an entry's name and bytes. An exception becomes the entry
    // "!error" holding its repr, and an empty password becomes None.
    static const char* const script =
        "import sys, zipfile\n"
        "out = sys.stdout.buffer\n"
        "password = sys.argv[1].encode() or None\n"
        "def put(tag, a, b):\n"
        "    out.write(b'%s %d %d\\n' % (tag, len(a), len(b)) + a + b)\n"
        "for p in sys.argv[2:]:\n"
        "    put(b'P', p.encode(), b'')\n"
        "    try:\n"
        "        with zipfile.ZipFile(p) as z:\n"
        "            for i in z.infolist():\n"
        "                put(b'E', i.filename.encode(), z.read(i, pwd=password))\n"
        "    except Exception as e:\n"
        "        put(b'E', b'!error', repr(e).encode())\n";
    // The password is always the first argument, even when it is empty, so the script finds the
    // paths from argv[2] on.
    std::vector<std::string> args{password};
    args.insert(args.end(), paths.begin(), paths.end());
    const std::string out = RunPython(script, args);
    PythonContents contents;
    std::map<std::string, std::string>* current = nullptr;
    for (size_t at = 0; at < out.size();) {
        const size_t eol = out.find('\n', at);
        if (eol == std::string::npos) break;
        char tag = 0;
        size_t a = 0, b = 0;
        // Parsing stops at a header that does not scan, or at a record whose bytes run past the
        // output. A cut-off output therefore yields the archives read so far.
        if (std::sscanf(out.c_str() + at, "%c %zu %zu", &tag, &a, &b) != 3 || eol + 1 + a + b > out.size()) break;
        const std::string first = out.substr(eol + 1, a), second = out.substr(eol + 1 + a, b);
        // contents[first] creates the archive's map even when no entries follow, so an archive
        // with no entries still appears in the result. An "E" record seen before any "P" is
        // ignored.
        if (tag == 'P') current = &contents[first];
        else if (current) (*current)[first] = second;
        at = eol + 1 + a + b;
    }
    return contents;
}

std::string UnzipEntry(const std::string& archive, const std::string& entry) {
    // stderr is thrown away, so a missing entry or archive yields an empty string.
    ToolResult r = RunTool("unzip -p " + Quote(archive) + " " + Quote(entry) + " 2>/dev/null", false);
    return r.output;
}

unsigned U16(const std::string& b, size_t o) {
    // at() throws std::out_of_range past the end. For example, the bytes 0x34 0x12 read as 0x1234.
    return unsigned((unsigned char)b.at(o)) | unsigned((unsigned char)b.at(o + 1)) << 8;
}

// Two U16 reads make one U32, low half first, so 78 56 34 12 reads as 0x12345678.
unsigned U32(const std::string& b, size_t o) { return U16(b, o) | U16(b, o + 2) << 16; }

bool AddBytesEntry(CZipBundle& zip, const char* name, const std::string& data, int level,
                   unsigned short replaceIndex) {
    // The data is copied into a memory file that lives until AddNewFile returns. Its position is
    // left at the end of the written bytes.
    CZipMemFile source(1024);
    source.Write(data.data(), unsigned(data.size()));
    CZipAddNewFileInfo info(&source, name);
    info.m_iComprLevel = level;
    info.m_uReplaceIndex = replaceIndex;
    return zip.AddNewFile(info);
}
