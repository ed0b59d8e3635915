#pragma once
// Helpers of the ZIP and export tests: a temporary directory per test,
// running the real ZIP tools, and the KMZ packing road of the export.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "temp_dir.h"

class CZipBundle;

// The code of the CZipException that `f` throws; 0 when it throws none.
int CodeOf(const std::function<void()>& f);

struct ToolResult {
    int status = -1;  // exit status, -1 when the tool did not run
    std::string output;  // standard output and error
};

// Runs a shell command, capturing its output. A command that starts with
// "python3" runs the interpreter that name resolves to, found once.
ToolResult RunTool(const std::string& command, bool mergeStderr = true);
std::string Quote(const std::string& text);

// Bytes that deflate cannot shrink (a fixed-seed generator).
std::string RandomBytes(size_t size, unsigned seed = 1);
// Text shaped like the export's KML document.
std::string KmlLikeText(size_t size);


// Asserts that unzip, python's zipfile and 7z all test the archive clean
// (unzip only warns about an archive without entries); a warning of 7z
// ("Headers Error", data after the end) fails it as an error does.
void ExpectArchiveValid(const std::string& path, bool empty = false);
// What the tools are told of the archives they test: that they stand
// behind data of their own on purpose (a self-extractor's stub, ShiftData,
// PrependData: 7z always warns that it opens such an archive at an offset,
// and that warning alone then passes), and the password of encrypted
// entries.
struct ArchiveCheck {
    bool behindStub = false;
    std::string password;
};
// The same for many archives, with one run of each tool for all of them; a
// failure names its archive and shows what the tool said.
void ExpectArchivesValid(const std::vector<std::string>& paths, const ArchiveCheck& check = {});
// Standard output of a python script run with the arguments.
std::string RunPython(const std::string& script, const std::vector<std::string>& args);
// Every entry of each archive as python's zipfile reads it (CRC checked):
// archive path -> entry name (as python decodes it, in UTF-8) -> bytes. An
// archive python cannot read maps "!error" to what it raised.
typedef std::map<std::string, std::map<std::string, std::string>> PythonContents;
PythonContents ReadWithPython(const std::vector<std::string>& paths, const std::string& password = "");
// The bytes of one entry as unzip gives them back.
std::string UnzipEntry(const std::string& archive, const std::string& entry);

// Adds `data` from memory as entry `name` at `level`, in place of entry
// `replaceIndex` unless that is 0xFFFF; AddNewFile's result.
bool AddBytesEntry(CZipBundle& zip, const char* name, const std::string& data, int level,
                   unsigned short replaceIndex = 0xFFFF);

// Little-endian fields of an archive image.
unsigned U16(const std::string& bytes, size_t offset);
unsigned U32(const std::string& bytes, size_t offset);
