#include "app/program_directory.h"

#include <unistd.h>

#include <vector>

namespace {

// The target of /proc/self/exe; empty when it can't be read.
std::string executable() {
    for (size_t size = 4096; size <= (1u << 20); size *= 2) {
        std::vector<char> buffer(size);
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::string();
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
        // Filled the buffer: possibly cut, try with more room.
    }
    return std::string();
}

std::string directoryOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

}  // namespace

std::string ProgramDirectory(const char* argv0) {
    const std::string given = argv0 ? argv0 : "";
    if (given.find('/') != std::string::npos) return directoryOf(given);
    return directoryOf(executable());
}
