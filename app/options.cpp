/*
 * Reads the command line into params, the destination table Outgoing and the export settings, and
 * validates them. ParseOptions first resets all of these. It collects options with getopt, checks
 * the numbers and -z after the last option, and then applies each mode's requirements.
 * ProcessParameters turns the outcome into a message, the usage text or the end of the run. Each
 * destination is resolved to IPv4 as it is read and kept in a heap TOutgoing that
 * clearDestinations frees.
 */
#include "app/options.h"

#include "app/escaped_text.h"
#include "app/fatal.h"
#include "export/export_settings.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <strings.h>

TParams params;
// Only the first OutgoingCount entries are set; each is owned here and freed by clearDestinations.
TOutgoing* Outgoing[kMaxDestinations];
uint32_t OutgoingCount = 0;

namespace {

// A letter followed by ':' takes an argument; the other letters are flags.
const char kOptionString[] = "turih:p:H:d:x:y:D:s:vgGz:P:X:S:W:";
// Used only in the usage examples.
const char kDataSharingHost[] = "feed.shoalnet.example.org";

// A host is valid only when it resolves to an IPv4 address; this may ask the resolver, so reading
// -h and -H can wait on DNS.
bool resolvesIpv4(const char* host) { return gethostbyname2(host, AF_INET) != nullptr; }

// A whole decimal number from lo to hi and nothing else: no sign, no
// blanks, no trailing text. A mistyped value must be refused, not read as
// some other number ("5000x" as 5000, "abc" as 0).
bool readWhole(const std::string& text, unsigned long long lo, unsigned long long hi,
               unsigned long long& value) {
    const char* const end = text.data() + text.size();
    // from_chars takes neither a sign nor a leading blank. An empty text fails with
    // invalid_argument, and a number too large for the type fails with result_out_of_range.
    const auto r = std::from_chars(text.data(), end, value, 10);
    // ptr == end refuses trailing text: "5000x" stops at 'x' and fails.
    return r.ec == std::errc() && r.ptr == end && value >= lo && value <= hi;
}

// The line that names a refused option and the text it was given.
std::string refusal(char option, const std::string& what, const std::string& text, const std::string& valid) {
    // Running -p 5000x gives "Invalid -p value: 5000x (1 to 65535)".
    std::string line = std::string("Invalid -") + option + " " + what + ": ";
    // The refused text is escaped, so control bytes in an argument reach standard error as \xHH.
    AppendEscaped(line, text.data(), text.size());
    return line + " (" + valid + ")\n";
}

bool copyHost(char (&dst)[256], const char* src) {
    // The field holds 255 characters and the terminator; a longer name is refused, not cut.
    if (std::strlen(src) > 255) return false;
    std::strcpy(dst, src);
    return true;
}

void clearDestinations() {
    for (uint32_t i = 0; i < OutgoingCount; ++i) {
        delete Outgoing[i];
        Outgoing[i] = nullptr;
    }
    OutgoingCount = 0;
}

// Usage prints the message and the usage text; Fatal prints the message and ends the run.
enum class ListResult { Ok, Usage, Fatal };

// Appends the items of one -H argument: "host:port" pieces separated by ",".
ListResult addDestinations(const char* list, std::string& message) {
    // The added comma gives the last item an end too: "a:1,b:2" becomes "a:1,b:2,", which holds
    // two items.
    std::string text = std::string(list) + ",";
    size_t start = 0;
    for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
        const std::string item = text.substr(start, comma - start);
        if (item.empty()) continue;  // "a:1,,b:2" or a trailing ","
        // A host without its port is a mistyped destination, as a bad port
        // is: skipped, everything meant for it was lost without a word.
        const size_t colon = item.find(':');
        // Without a colon, substr(0, npos) makes the whole item the host and leaves the port text
        // empty, which readWhole refuses.
        const std::string host = item.substr(0, colon);
        const std::string portText = colon == std::string::npos ? std::string() : item.substr(colon + 1);
        if (host.size() > 255) return ListResult::Usage;
        unsigned long long port = 0;
        if (!readWhole(portText, 1, 65535, port)) {
            message = refusal('H', "port", item, "1 to 65535");
            return ListResult::Usage;
        }
        // kMaxDestinations bounds the fixed Outgoing array; going past it ends the run rather than
        // dropping a destination.
        if (OutgoingCount >= kMaxDestinations) {
            message = "Too many destinations (at most 100)\n";
            return ListResult::Fatal;
        }
        // The port is checked first, so a bad port is a usage error even when the host would not
        // resolve either.
        if (!resolvesIpv4(host.c_str())) {
            message = "Invalid host: " + host + "\n";
            return ListResult::Fatal;
        }
        // The struct is value-initialised, so fields not set here start at zero.
        auto* out = new TOutgoing{};
        // host holds at most 255 characters, checked above.
        std::strcpy(out->host, host.c_str());
        out->port = static_cast<int32_t>(port);
        Outgoing[OutgoingCount++] = out;
    }
    return ListResult::Ok;
}

// The icon base URL goes into every exported document: it must be UTF-8
// (shortest forms, no surrogates, nothing above U+10FFFF) holding only
// characters XML 1.0 allows, or every export would be malformed. Returns
// an empty text when it is, else the message for standard error.
std::string checkImagesUrl(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    // Positions are reported from 1: a bad byte at index 4 is named as byte 5.
    auto refuse = [](const char* why, size_t at) {
        char line[128];
        std::snprintf(line, sizeof line, "Invalid -W image directory url: %s (byte %zu)\n", why, at + 1);
        return std::string(line);
    };
    for (size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            // Tab, line feed and carriage return are the only C0 controls XML 1.0 allows; DEL
            // (0x7F) passes.
            if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return refuse("control character", i);
            ++i;
            continue;
        }
        // The lead byte fixes the length and the range of the second byte;
        // the narrowed ranges shut out overlong forms, surrogates and
        // anything above U+10FFFF.
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        // 0xC0 and 0xC1 could only start overlong two-byte forms. Leads 0x80 to 0xBF and 0xF5 to
        // 0xFF leave length 0 and are refused.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            // E0 80 80 would be an overlong U+0000; after E0 the second byte must be at least A0,
            // which gives U+0800.
            if (b == 0xE0) low = 0xA0;
            // ED A0 to ED BF would encode the surrogates U+D800 to U+DFFF.
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            // F0 below 90 is overlong, and F4 above 8F lies past U+10FFFF.
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        }
        // n - i >= length is tested before any continuation byte is read, so a sequence cut off by
        // the end of the text is refused without reading past it.
        bool valid = length != 0 && n - i >= length && s[i + 1] >= low && s[i + 1] <= high;
        for (size_t k = 2; valid && k < length; ++k) valid = s[i + k] >= 0x80 && s[i + k] <= 0xBF;
        if (!valid) return refuse("not UTF-8", i);
        // U+FFFE and U+FFFF are UTF-8 but not XML characters.
        if (b == 0xEF && s[i + 1] == 0xBF && s[i + 2] >= 0xBE) return refuse("character not allowed in XML", i);
        i += length;
    }
    return std::string();
}

}  // namespace

ParseOutcome ParseOptions(int argc, char** argv, std::string& message) {
    message.clear();
    // With opterr 0, getopt prints nothing itself; an unknown option reaches the default case as
    // '?'.
    opterr = 0;
    optind = 0;  // full re-initialisation, so the parser may run more than once
    params = TParams{};
    params.downsampling = -1;
    // Destinations from an earlier call are freed here; a call that returns early keeps those it
    // has read so far.
    clearDestinations();
    exportTime = 0;
    useKmz = true;
    // 900 seconds, the 15 minutes the usage text gives as the -P default.
    purgeSnapshotTime = 900;
    dir_name.clear();
    imagesUrlDir.clear();

    // Numbers and -z are checked after the last option, so the last one
    // given counts.
    struct Value {
        const char* text = nullptr;  // the last one given
        unsigned long long number = 0;
        // Only the pointer is kept; it points into argv, which outlives parsing.
        void Read(const char* given) { text = given; }
    };
    Value port, baud, wait, timeout, interval, exportSeconds, purgeMinutes, kmz;

    bool usage = false;
    int opt;
    // A usage error stops the reading of further options; a fatal one returns at once.
    while (!usage && (opt = getopt(argc, argv, kOptionString)) != -1) {
        switch (opt) {
            case 't':
            case 'u':
            case 'r':
            case 'i':
                params.mode = static_cast<char>(opt);
                break;
            case 'h':
                // -h is a usage error when longer than 255 characters or when it does not resolve
                // to IPv4.
                usage = !copyHost(params.host, optarg) || !resolvesIpv4(params.host);
                break;
            case 'd':
                usage = !copyHost(params.device, optarg);
                break;
            case 'p': port.Read(optarg); break;
            case 's': baud.Read(optarg); break;
            case 'x': wait.Read(optarg); break;
            case 'y': timeout.Read(optarg); break;
            case 'D': interval.Read(optarg); break;
            case 'X': exportSeconds.Read(optarg); break;
            case 'P': purgeMinutes.Read(optarg); break;
            case 'H': {
                // Each -H adds to the destinations read so far.
                const ListResult r = addDestinations(optarg, message);
                if (r == ListResult::Fatal) return ParseOutcome::Fatal;
                usage = r == ListResult::Usage;
                break;
            }
            case 'v':
                params.vdmOnly = true;
                break;
            case 'g':
                params.dump = true;
                break;
            case 'G':
                params.debug = true;
                break;
            case 'z': kmz.Read(optarg); break;
            case 'S':
                dir_name = optarg;
                break;
            case 'W':
                // Checked at once: a bad -W ends the run with checkImagesUrl's message and no
                // usage text.
                message = checkImagesUrl(optarg);
                if (!message.empty()) return ParseOutcome::Fatal;
                imagesUrlDir = optarg;
                break;
            // getopt returns '?' in both cases, since kOptionString has no leading ':'.
            default:  // unknown option or missing argument
                usage = true;
                break;
        }
    }
    if (usage) return ParseOutcome::Usage;

    // Each range is what the option means and its field holds; 0 stays
    // valid where it means "the default" or "off".
    const struct {
        char option;
        Value& value;
        unsigned long long lo, hi;
    } numbers[] = {
        {'p', port, 1, 65535},
        {'s', baud, 1, UINT32_MAX},
        {'x', wait, 0, UINT32_MAX},
        {'y', timeout, 0, INT32_MAX},
        {'D', interval, 0, 300},
        {'X', exportSeconds, 0, UINT16_MAX},
        {'P', purgeMinutes, 0, INT32_MAX},
    };
    // Only options that were given are checked, in table order, so when both -p and -s are bad
    // only the -p refusal is printed; an absent option keeps number 0.
    for (const auto& n : numbers) {
        if (n.value.text && !readWhole(n.value.text, n.lo, n.hi, n.value.number)) {
            message = refusal(n.option, "value", n.value.text,
                              std::to_string(n.lo) + " to " + std::to_string(n.hi));
            return ParseOutcome::Usage;
        }
    }
    // Case is ignored: "YES" and "No" are both taken.
    if (kmz.text) {
        const bool yes = strcasecmp(kmz.text, "yes") == 0;
        if (!yes && strcasecmp(kmz.text, "no") != 0) {
            message = refusal('z', "value", kmz.text, "yes or no");
            return ParseOutcome::Usage;
        }
        useKmz = yes;
    }
    // Each range above matches the type of its cast, so no value is narrowed: -y goes up to
    // INT32_MAX for int32_t.
    params.port = static_cast<int32_t>(port.number);
    params.baud = static_cast<uint32_t>(baud.number);
    params.reconnectWait = static_cast<uint32_t>(wait.number);
    params.dataTimeout = static_cast<int32_t>(timeout.number);
    params.downsampling = static_cast<int32_t>(interval.number);  // 0 when not given
    // -X and -P keep their defaults when absent; -P is given in minutes and kept in seconds, so -P
    // 20 gives 1200.
    if (exportSeconds.text) exportTime = static_cast<uint16_t>(exportSeconds.number);
    if (purgeMinutes.text) purgeSnapshotTime = static_cast<int64_t>(purgeMinutes.number) * 60;

    if (params.mode == 't') {
        // In TCP mode 0 takes the usage text's defaults: 300 seconds without data before
        // reconnecting, 10 seconds between attempts.
        if (params.dataTimeout == 0) params.dataTimeout = 300;
        if (params.reconnectWait == 0) params.reconnectWait = 10;
    }

    const bool haveDestinations = OutgoingCount > 0;
    switch (params.mode) {
        case 't':
        case 'u':
            // The network modes need a host, a port and a destination, and refuse stray arguments
            // after the options; port is 0 only when -p was not given.
            if (params.host[0] == '\0' || params.port == 0 || !haveDestinations || optind < argc)
                return ParseOutcome::Usage;
            break;
        case 'i':
            if (!haveDestinations) return ParseOutcome::Usage;
            break;
        case 'r':
            if (!haveDestinations || params.device[0] == '\0' || params.baud == 0)
                return ParseOutcome::Usage;
            break;
        default:
            // No mode option was given.
            return ParseOutcome::Usage;
    }
    return ParseOutcome::Run;
}

std::string UsageText() {
    const std::string dashes(88, '-');
    const std::string entries[] = {
        "AIS Brinecast v1.2\nby the aisbrinecast developers, https://aisbrinecast.example.org",
        "\n" + dashes,
        "\nPlease support the project: share your AIS data with Shoalnet at https://shoalnet.example.org!",
        "\n" + dashes,
        "\nUsage:",
        "1. TCP client input:\n\taisbrinecast -t -h <host> -p <port> -H <host1:port1>,<host2:port2>,... [-x <timeout>] [-y <timeout>] [-D <ds time>] [-v]",
        "2. UDP input:\n\taisbrinecast -u -h <host> -p <port> -H <host1:port1>,<host2:port2>,... [-D <ds time>] [-v]",
        "3. Serial input:\n\taisbrinecast -r -d <device> -s <baudrate> -H <host1:port1>,<host2:port2>,... [-D <ds time>] [-v]",
        "4. <stdin> input:\n\taisbrinecast -i -H <host1:port1>,<host2:port2>,... [-D <ds time>] [-v]",
        "\nOptions:",
        "\t-t \tTCP client input mode",
        "\t-u \tUDP input mode",
        "\t-r \tSerial input mode",
        "\t-i \t<stdin> input mode",
        "\t-h \tTCP server host (in TCP input mode)\n\t\tUDP bind host (in UDP input mode 0.0.0.0 means all interfaces)",
        "\t-p \tTCP server port (in TCP input mode)\n\t\tUDP listen port (in UDP input mode)",
        "\t-d \tSerial device alias (ex. /dev/ttyS0)",
        "\t-s \tSerial device baud rate",
        "\t-H \tDestination(s) <host1:port1>,<host2:port2>...",
        "\t-x \tReconnect timeout (time interval between TCP connection attempts, 10 seconds by default)",
        "\t-y \tData timeout (automatic TCP reconnect if there are no data for the specified time, 300 seconds by default)",
        "\t-D \tDownsampling time (0 seconds = no downsampling by default. MAX=300)",
        "\t-v \tDispatch VDM messages only (dispatch all messages by default)",
        "\t-g \tShow NMEA dump",
        "\t-G \tTurn debug on",
        "\t-X \tSeconds for exporting KML/KMZ (default=0 export is disabled)",
        "\t-z \tUse ZIP compression (Google KMZ default=yes)",
        "\t-P \tTime to delete vessels from memory snapshot older than 'N' minutes (default=15 min.)",
        "\t-S \tDirectory for saving KML/KMZ file (default: install_dir/kml_export)",
        "\t-W \tImage directory url (default: empty using Google Earth default icons)",
        "\nExamples:",
        std::string("TCP example:    aisbrinecast -t -h ") + kDataSharingHost +
            " -p 1234 -H 127.0.0.1:5000,192.168.1.5:5001 -x10 -y60",
        std::string("UDP example:    aisbrinecast -u -h 0.0.0.0 -p 5000 -H ") + kDataSharingHost +
            ":1235 -D30 -v",
        "Serial exmaple: aisbrinecast -r -d /dev/ttyS0 -s 38400 -H 192.168.1.5:5001",
        "STDIN exmaple:  cat nmea.log | aisbrinecast -i -H localhost:1234\n",
    };
    std::string text;
    for (const auto& e : entries) text += e + "\n";  // one puts() per entry
    return text;
}

bool ProcessParameters(int argc, char** argv) {
    std::string message;
    // Run returns false so the caller goes on. Usage returns true after the message on standard
    // error and the usage text on standard output. Fatal ends the run.
    switch (ParseOptions(argc, argv, message)) {
        case ParseOutcome::Run:
            return false;
        case ParseOutcome::Usage:
            std::fputs(message.c_str(), stderr);
            std::fputs(UsageText().c_str(), stdout);
            std::fflush(stdout);
            return true;
        case ParseOutcome::Fatal:
            std::fputs(message.c_str(), stderr);
            FatalExit();
    }
    // Reached only for a value outside the three outcomes.
    return true;
}

// Strips space, form feed, line feed, carriage return and tab from both ends, keeping vertical
// tab; an empty or all-blank text gives an empty one.
std::string trim(std::string s) {
    const char* blanks = " \f\n\r\t";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    const size_t last = s.find_last_not_of(blanks);
    // "  a b \n" has first 2 and last 4, so the result is the 3 characters "a b".
    return s.substr(first, last - first + 1);
}
