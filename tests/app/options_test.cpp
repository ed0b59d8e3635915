/*
 * Drives the command-line parser through tables of argument lists and checks three things: which
 * outcome ParseOptions returns (Run, Usage or Fatal), the message it leaves, and what it stores in
 * the program's global settings (params, Outgoing, OutgoingCount, exportTime, useKmz,
 * purgeSnapshotTime, dir_name, imagesUrlDir). Every test goes through the local parse helper,
 * which builds a real argv, so each case is read as a command line would be. Because the settings
 * are globals, each assertion on them must directly follow the parse that filled them. The last
 * tests cover trim, and the whole program's exit status and output streams through RunProgram.
 */
#include "app/options.h"
#include "export/export_settings.h"
#include "program.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Takes args by value, so the strings that argv points into stay alive until ParseOptions returns;
// the message is copied out only when a caller passes somewhere to put it.
ParseOutcome parse(std::vector<std::string> args, std::string* message = nullptr) {
    // A fixed argv[0] goes first, so argc counts it: {"-i"} becomes argc 2.
    args.insert(args.begin(), "aisbrinecast");
    std::vector<char*> argv;
    // &a[0] gives the writable char* that a char** argv needs; args is not changed after this
    // loop, so the pointers stay valid.
    for (auto& a : args) argv.push_back(&a[0]);
    // Ends argv with a null pointer, as main receives it, while argc stays args.size() and does
    // not count it.
    argv.push_back(nullptr);
    std::string m;
    const ParseOutcome r = ParseOptions(static_cast<int>(args.size()), argv.data(), m);
    if (message) *message = m;
    return r;
}

// One row of the outcome table: a label printed when the row fails, the arguments without the
// program name, and the expected outcome.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    ParseOutcome expected;
};

// Only outcomes are checked here. With -i, trailing words are tolerated; TCP and UDP modes refuse
// them, and the serial row accepts one. Range faults are Usage, while a -H host that cannot be
// resolved is Fatal. The "range checked after the list" row puts a bad -D before an unresolvable
// -H and still gets Fatal, so -D's range is checked after the list is resolved. An unknown flag,
// though, stops parsing before any lookup.
TEST(Options, WhenTheProgramMayRun) {
    const std::string H = "127.0.0.1:5000";
    // Long enough to be refused as a host, a device or a destination host name.
    const std::string longName(256, 'a');
    const OptionCase cases[] = {
        {"nothing", {}, ParseOutcome::Usage},
        {"mode without destination", {"-i"}, ParseOutcome::Usage},
        {"stdin", {"-i", "-H", H}, ParseOutcome::Run},
        {"stdin ignores extra arguments", {"-i", "-H", H, "extra"}, ParseOutcome::Run},
        {"destinations but no mode", {"-H", H}, ParseOutcome::Usage},
        {"tcp complete", {"-t", "-h", "127.0.0.1", "-p", "5000", "-H", H}, ParseOutcome::Run},
        {"tcp extra argument", {"-t", "-h", "127.0.0.1", "-p", "5000", "-H", H, "x"}, ParseOutcome::Usage},
        {"udp extra argument", {"-u", "-h", "0.0.0.0", "-p", "5000", "-H", H, "x"}, ParseOutcome::Usage},
        {"tcp without host", {"-t", "-p", "5000", "-H", H}, ParseOutcome::Usage},
        {"tcp port 0", {"-t", "-h", "127.0.0.1", "-p", "0", "-H", H}, ParseOutcome::Usage},
        {"tcp port too large", {"-t", "-h", "127.0.0.1", "-p", "65536", "-H", H}, ParseOutcome::Usage},
        {"udp port 65535", {"-u", "-h", "127.0.0.1", "-p", "65535", "-H", H}, ParseOutcome::Run},
        {"serial complete", {"-r", "-d", "/dev/ttyS0", "-s", "4800", "-H", H, "x"}, ParseOutcome::Run},
        {"serial without baud", {"-r", "-d", "/dev/ttyS0", "-H", H}, ParseOutcome::Usage},
        {"serial without device", {"-r", "-s", "4800", "-H", H}, ParseOutcome::Usage},
        {"downsampling 300", {"-i", "-H", H, "-D", "300"}, ParseOutcome::Run},
        {"downsampling 301", {"-i", "-H", H, "-D", "301"}, ParseOutcome::Usage},
        {"negative downsampling", {"-i", "-H", H, "-D", "-1"}, ParseOutcome::Usage},
        {"the last downsampling counts", {"-i", "-H", H, "-D", "400", "-D", "5"}, ParseOutcome::Run},
        {"range checked after the list", {"-i", "-D", "301", "-H", "no..such:1"}, ParseOutcome::Fatal},
        {"negative reconnect wait wraps", {"-i", "-H", H, "-x", "-1"}, ParseOutcome::Usage},
        {"downsampling that wraps", {"-i", "-H", H, "-D", "4294967297"}, ParseOutcome::Usage},
        {"negative purge", {"-i", "-H", H, "-P", "-5"}, ParseOutcome::Usage},
        {"export interval too large", {"-i", "-H", H, "-X", "65536"}, ParseOutcome::Usage},
        {"unknown option", {"-i", "-H", H, "-q"}, ParseOutcome::Usage},
        {"missing argument", {"-i", "-H", H, "-D"}, ParseOutcome::Usage},
        {"host too long", {"-i", "-H", H, "-h", longName}, ParseOutcome::Usage},
        {"device too long", {"-r", "-s", "4800", "-H", H, "-d", longName}, ParseOutcome::Usage},
        {"destination host too long", {"-i", "-H", longName + ":1"}, ParseOutcome::Usage},
        {"destination port too large", {"-i", "-H", "127.0.0.1:65536"}, ParseOutcome::Usage},
        {"unresolvable -h", {"-i", "-H", H, "-h", "no..such"}, ParseOutcome::Usage},
        {"unresolvable -H", {"-i", "-H", "no..such:1"}, ParseOutcome::Fatal},
        // A usage flag stops the parsing: the bad destination after it is never looked up.
        {"stops at the first fault", {"-i", "-q", "-H", "no..such:1"}, ParseOutcome::Usage},
    };
    // The row name is streamed into the failure output, so a failing row can be found.
    for (const auto& c : cases) EXPECT_EQ(parse(c.args), c.expected) << c.name;
}

TEST(Options, Values) {
    // Under TCP mode, zeros given to -x and -y come back as 10 and 300 below; the next parse,
    // under -i, keeps 7 and 9 as given.
    ASSERT_EQ(parse({"-t", "-h", "localhost", "-p", "2000", "-H", "127.0.0.1:1", "-x", "0", "-y", "0"}),
              ParseOutcome::Run);
    EXPECT_EQ(params.mode, 't');
    EXPECT_STREQ(params.host, "localhost");
    EXPECT_EQ(params.port, 2000);
    EXPECT_EQ(params.reconnectWait, 10u);
    EXPECT_EQ(params.dataTimeout, 300);
    // No -D was given, so downsampling stays 0.
    EXPECT_EQ(params.downsampling, 0);

    // All four mode flags are passed with -i last, so no host or port is required.
    ASSERT_EQ(parse({"-u", "-t", "-r", "-i", "-H", "127.0.0.1:1", "-x", "7", "-y", "9", "-D", "30",
                     "-v", "-g", "-G", "-X", "10", "-z", "NO", "-P", "30", "-S", "/tmp/k", "-W", "http://x/"}),
              ParseOutcome::Run);
    EXPECT_EQ(params.mode, 'i');  // the last mode wins
    EXPECT_EQ(params.reconnectWait, 7u);  // defaults apply in TCP mode only
    EXPECT_EQ(params.dataTimeout, 9);
    EXPECT_EQ(params.downsampling, 30);
    EXPECT_TRUE(params.vdmOnly && params.dump && params.debug);
    EXPECT_EQ(exportTime, 10);
    EXPECT_FALSE(useKmz);
    // -P is stored multiplied by 60: 30 gives 1800.
    EXPECT_EQ(purgeSnapshotTime, 1800);
    EXPECT_EQ(dir_name, "/tmp/k");
    EXPECT_EQ(imagesUrlDir, "http://x/");

    // -z accepts yes and no in any letter case.
    const struct { const char* word; bool kmz; } words[] = {
        {"yes", true}, {"YES", true}, {"Yes", true}, {"no", false}, {"NO", false}, {"nO", false}};
    for (const auto& w : words) {
        ASSERT_EQ(parse({"-i", "-H", "127.0.0.1:1", "-z", w.word}), ParseOutcome::Run);
        EXPECT_EQ(useKmz, w.kmz) << w.word;
    }
    // The previous parse left useKmz false; this one, without -z, -X or -P, gives back true, 0 and
    // 900. Each parse therefore starts from the defaults instead of keeping earlier values.
    ASSERT_EQ(parse({"-i", "-H", "127.0.0.1:1"}), ParseOutcome::Run);
    EXPECT_TRUE(useKmz);
    EXPECT_EQ(exportTime, 0);
    EXPECT_EQ(purgeSnapshotTime, 900);
}

TEST(Options, DestinationList) {
    // Repeated -H options add to one list, and Outgoing keeps the entries in command-line order.
    ASSERT_EQ(parse({"-i", "-H", "localhost:1,,", "-H", "127.0.0.2:65535"}), ParseOutcome::Run);
    ASSERT_EQ(OutgoingCount, 2u);  // empty items are skipped
    EXPECT_STREQ(Outgoing[0]->host, "localhost");
    EXPECT_EQ(Outgoing[0]->port, 1);
    EXPECT_STREQ(Outgoing[1]->host, "127.0.0.2");
    EXPECT_EQ(Outgoing[1]->port, 65535);

    std::string list;
    // Builds exactly 100 entries, each followed by a comma. The trailing comma leaves an empty
    // item, which is skipped, so this list sits at the limit.
    for (int i = 0; i < 100; ++i) list += "127.0.0.1:" + std::to_string(1000 + i) + ",";
    EXPECT_EQ(parse({"-i", "-H", list}), ParseOutcome::Run);
    EXPECT_EQ(OutgoingCount, 100u);
    std::string message;
    // One more entry makes 101, which is Fatal, not Usage, and the message names the limit.
    EXPECT_EQ(parse({"-i", "-H", list + "127.0.0.1:9"}, &message), ParseOutcome::Fatal);
    EXPECT_EQ(message, "Too many destinations (at most 100)\n");
    // A good first entry does not save the list: the unresolvable second one makes the whole parse
    // Fatal, and the message names the host without its port.
    EXPECT_EQ(parse({"-i", "-H", "127.0.0.1:1,no..such:2"}, &message), ParseOutcome::Fatal);
    EXPECT_EQ(message, "Invalid host: no..such\n");
}

// Each row gives the exact message line expected; the check adds the newline that ParseOptions
// ends it with.
TEST(Options, MistypedValuesAreRefusedByName) {
    // Each is refused with the usage text after a line naming the option
    // and the text given; read loosely, each was some other number.
    const std::string H = "127.0.0.1:5000";
    // A TCP prefix without -p, so a row starting with -p supplies the only port. The other rows
    // follow -i, which shows that -s, -x and -y are range-checked even outside serial and TCP
    // mode.
    const std::string tcp[] = {"-t", "-h", "127.0.0.1", "-H", H};
    const struct {
        std::vector<std::string> args;  // after "-i -H <H>", or after `tcp` when they start with "-p"
        // The message names the option, repeats the value as given, and states the allowed range.
        // A control byte is shown in \x form, as in the -D escape row. For a -H list, only the
        // failing item is named.
        std::string message;
    } cases[] = {
        {{"-H", "127.0.0.1:abc"}, "Invalid -H port: 127.0.0.1:abc (1 to 65535)"},
        {{"-H", "127.0.0.1:5000x"}, "Invalid -H port: 127.0.0.1:5000x (1 to 65535)"},
        {{"-H", "127.0.0.1:0"}, "Invalid -H port: 127.0.0.1:0 (1 to 65535)"},
        {{"-H", "127.0.0.1:"}, "Invalid -H port: 127.0.0.1: (1 to 65535)"},
        {{"-H", "127.0.0.1:5000,127.0.0.1"}, "Invalid -H port: 127.0.0.1 (1 to 65535)"},
        {{"-H", "127.0.0.1:65536"}, "Invalid -H port: 127.0.0.1:65536 (1 to 65535)"},
        {{"-H", "127.0.0.1:1,127.0.0.1:+2"}, "Invalid -H port: 127.0.0.1:+2 (1 to 65535)"},
        {{"-H", "127.0.0.1:-1"}, "Invalid -H port: 127.0.0.1:-1 (1 to 65535)"},
        {{"-H", "127.0.0.1: 7"}, "Invalid -H port: 127.0.0.1: 7 (1 to 65535)"},
        {{"-p", "abc"}, "Invalid -p value: abc (1 to 65535)"},
        {{"-p", "0"}, "Invalid -p value: 0 (1 to 65535)"},
        {{"-p", "65536"}, "Invalid -p value: 65536 (1 to 65535)"},
        {{"-s", "4800baud"}, "Invalid -s value: 4800baud (1 to 4294967295)"},
        {{"-s", "0"}, "Invalid -s value: 0 (1 to 4294967295)"},
        {{"-x", "abc"}, "Invalid -x value: abc (0 to 4294967295)"},
        {{"-x", "-1"}, "Invalid -x value: -1 (0 to 4294967295)"},
        {{"-x", "4294967296"}, "Invalid -x value: 4294967296 (0 to 4294967295)"},
        {{"-y", "10s"}, "Invalid -y value: 10s (0 to 2147483647)"},
        {{"-y", "-5"}, "Invalid -y value: -5 (0 to 2147483647)"},
        {{"-y", "2147483648"}, "Invalid -y value: 2147483648 (0 to 2147483647)"},
        {{"-D", "abc"}, "Invalid -D value: abc (0 to 300)"},
        {{"-D", ""}, "Invalid -D value:  (0 to 300)"},
        {{"-D", "301"}, "Invalid -D value: 301 (0 to 300)"},
        {{"-D", "-1"}, "Invalid -D value: -1 (0 to 300)"},
        {{"-D", "4294967297"}, "Invalid -D value: 4294967297 (0 to 300)"},
        {{"-D", "99999999999999999999999"}, "Invalid -D value: 99999999999999999999999 (0 to 300)"},
        {{"-D", " 5"}, "Invalid -D value:  5 (0 to 300)"},
        {{"-D", "5", "-D", "5 "}, "Invalid -D value: 5  (0 to 300)"},  // the last one counts
        {{"-D", "\x1b[2J"}, "Invalid -D value: \\x1b[2J (0 to 300)"},
        {{"-X", "abc"}, "Invalid -X value: abc (0 to 65535)"},
        {{"-X", "5.5"}, "Invalid -X value: 5.5 (0 to 65535)"},
        {{"-X", "65536"}, "Invalid -X value: 65536 (0 to 65535)"},
        {{"-P", "abc"}, "Invalid -P value: abc (0 to 2147483647)"},
        {{"-P", "-5"}, "Invalid -P value: -5 (0 to 2147483647)"},
        {{"-P", "2147483648"}, "Invalid -P value: 2147483648 (0 to 2147483647)"},
        {{"-z", "maybe"}, "Invalid -z value: maybe (yes or no)"},
        {{"-z", ""}, "Invalid -z value:  (yes or no)"},
        {{"-z", "y"}, "Invalid -z value: y (yes or no)"},
        {{"-z", "yes "}, "Invalid -z value: yes  (yes or no)"},
        {{"-z", "yes", "-z", "nein"}, "Invalid -z value: nein (yes or no)"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        if (c.args[0] == "-p") {
            args.assign(std::begin(tcp), std::end(tcp));
        } else {
            args = {"-i", "-H", H};
        }
        // The row's words come last, so for a repeated -D or -z the failing value is the final
        // one.
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string message;
        // The expected text is streamed as the trace, so a failing row is named by its message.
        EXPECT_EQ(parse(args, &message), ParseOutcome::Usage) << c.message;
        EXPECT_EQ(message, c.message + "\n");
    }
}

// Boundary values, attached arguments such as -x4294967295, and repeats, all of which must parse
// with no message. "030" gives 30, so a leading zero is read as decimal. An invalid -D abc
// followed by -D 300 runs, so only the last value of an option is checked. The longest purge needs
// a 64-bit product, hence 2147483647LL * 60.
TEST(Options, EveryValidFormStillRuns) {
    const std::string H = "127.0.0.1:5000";
    const struct {
        std::vector<std::string> args;
        // Reads the globals, so it is only meaningful right after the parse of its own row.
        std::function<bool()> holds;
        const char* name;
    } cases[] = {
        {{"-u", "-h", "127.0.0.1", "-p", "1", "-H", "127.0.0.1:1"},
         [] { return params.port == 1 && Outgoing[0]->port == 1; }, "lowest ports"},
        {{"-u", "-h", "127.0.0.1", "-p", "65535", "-H", "127.0.0.1:65535"},
         [] { return params.port == 65535 && Outgoing[0]->port == 65535; }, "highest ports"},
        {{"-r", "-d", "/dev/ttyS0", "-s", "4294967295", "-H", H}, [] { return params.baud == 4294967295u; },
         "largest baud"},
        {{"-t", "-h", "127.0.0.1", "-p", "9", "-H", H, "-x4294967295", "-y2147483647"},
         [] { return params.reconnectWait == 4294967295u && params.dataTimeout == 2147483647; },
         "largest waits, attached"},
        {{"-i", "-H", H, "-D", "0"}, [] { return params.downsampling == 0; }, "no downsampling"},
        {{"-i", "-H", H, "-D", "030"}, [] { return params.downsampling == 30; }, "leading zero"},
        {{"-i", "-H", H, "-D", "abc", "-D", "300"}, [] { return params.downsampling == 300; },
         "the last one counts"},
        {{"-i", "-H", H, "-X", "0"}, [] { return exportTime == 0; }, "export off"},
        {{"-i", "-H", H, "-X", "65535"}, [] { return exportTime == 65535; }, "longest interval"},
        {{"-i", "-H", H, "-P", "0"}, [] { return purgeSnapshotTime == 0; }, "purge at once"},
        {{"-i", "-H", H, "-P", "2147483647"}, [] { return purgeSnapshotTime == 2147483647LL * 60; },
         "longest purge"},
        {{"-i", "-H", H, "-z", "maybe", "-z", "no"}, [] { return !useKmz; }, "the last -z counts"},
    };
    // ASSERT stops at the first row that does not run; otherwise holds() would read settings left
    // by an earlier row.
    for (const auto& c : cases) {
        std::string message;
        ASSERT_EQ(parse(c.args, &message), ParseOutcome::Run) << c.name << ": " << message;
        // A valid form must leave the message empty, not only return Run.
        EXPECT_EQ(message, "") << c.name;
        EXPECT_TRUE(c.holds()) << c.name;
    }
}

// A bad -W is Fatal, not Usage, and positions count bytes from 1. Tab, line feed, carriage return
// and delete pass; other control bytes are refused. Overlong forms, surrogates, values past the
// highest code point, stray continuation bytes and cut-short sequences are refused at the
// sequence's lead byte, so "truncated before ascii" is reported at byte 1, not at the ASCII byte.
// U+FFFE and U+FFFF are well-formed UTF-8 but still refused as XML characters.
TEST(Options, ImageUrlMustBeXmlText) {
    // Every byte sequence below either runs (empty message) or is refused
    // with the message naming the first bad byte.
    const struct {
        const char* name;
        std::string url;
        std::string message;
    } cases[] = {
        {"ascii url", "http://icons.example/ais", ""},
        {"tab, line feed and carriage return", "a\tb\nc\rd", ""},
        {"delete is an XML character", "a\x7f", ""},
        {"two-byte letters", "/srv/ic\xc3\xb4nes", ""},
        {"three-byte letters", "/\xe8\x88\xb9", ""},
        {"four-byte symbol", "/\xf0\x9f\x9a\xa2", ""},
        {"last before the surrogates", "\xed\x9f\xbf", ""},
        {"first after the surrogates", "\xee\x80\x80", ""},
        {"replacement character", "\xef\xbf\xbd", ""},
        {"highest code point", "\xf4\x8f\xbf\xbf", ""},
        {"start of heading", "a\x01", "control character (byte 2)"},
        {"escape", "\x1b[31m", "control character (byte 1)"},
        {"vertical tab", "a\vb", "control character (byte 2)"},
        {"form feed", "a\fb", "control character (byte 2)"},
        {"unit separator", "ab\x1f", "control character (byte 3)"},
        {"overlong slash, two bytes", "a\xc0\xaf", "not UTF-8 (byte 2)"},
        {"overlong nul", "\xc0\x80", "not UTF-8 (byte 1)"},
        {"overlong slash, three bytes", "\xe0\x80\xaf", "not UTF-8 (byte 1)"},
        {"overlong slash, four bytes", "\xf0\x80\x80\xaf", "not UTF-8 (byte 1)"},
        {"high surrogate", "x\xed\xa0\x80", "not UTF-8 (byte 2)"},
        {"low surrogate", "\xed\xbf\xbf", "not UTF-8 (byte 1)"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "not UTF-8 (byte 1)"},
        {"lead byte above f4", "\xf5\x80\x80\x80", "not UTF-8 (byte 1)"},
        {"lone continuation byte", "ab\x80", "not UTF-8 (byte 3)"},
        {"fe and ff", "\xfe\xff", "not UTF-8 (byte 1)"},
        {"truncated at the end", "ab\xe2\x82", "not UTF-8 (byte 3)"},
        {"truncated before ascii", "\xe2\x82x", "not UTF-8 (byte 1)"},
        {"truncated four-byte form", "\xf0\x9f\x9a", "not UTF-8 (byte 1)"},
        {"latin-1 text", "caf\xe9", "not UTF-8 (byte 4)"},
        {"U+FFFE", "\xef\xbf\xbe", "character not allowed in XML (byte 1)"},
        {"U+FFFF", "a\xef\xbf\xbf", "character not allowed in XML (byte 2)"},
    };
    for (const auto& c : cases) {
        std::string message;
        const ParseOutcome r = parse({"-i", "-H", "127.0.0.1:1", "-W", c.url}, &message);
        // An empty expected message marks a row that must run and keep the url byte for byte.
        if (c.message.empty()) {
            EXPECT_EQ(r, ParseOutcome::Run) << c.name << ": " << message;
            EXPECT_EQ(imagesUrlDir, c.url) << c.name;
        } else {
            EXPECT_EQ(r, ParseOutcome::Fatal) << c.name;
            // Every refusal shares this prefix, followed by the reason and the byte position.
            EXPECT_EQ(message, "Invalid -W image directory url: " + c.message + "\n") << c.name;
        }
    }
}

// trim removes space, tab, line feed, carriage return and form feed from both ends. It keeps inner
// spaces, leaves an empty string empty, and does not treat a vertical tab as space.
TEST(Options, Trim) {
    const struct { const char* in; const char* out; } cases[] = {
        {"", ""}, {" \f\n\r\t", ""}, {"\t !AIVDM,x \r\n", "!AIVDM,x"}, {"a b", "a b"}, {"\va\v", "\va\v"}};
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

// Reads a test-data file as raw bytes. A missing file yields an empty string, which the caller's
// ASSERT_FALSE turns into a failure instead of a comparison with nothing.
std::string fixture(const char* name) {
    std::ifstream f(std::string(AISB_TEST_DATA) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// On every Usage outcome, the full usage text goes to standard output, any message goes to
// standard error, and the status is 255. Missing options, such as TCP without -p, print no message
// at all.
TEST(Options, ProgramPrintsUsageAndExits255) {
    const std::string usage = fixture("usage.txt");
    ASSERT_FALSE(usage.empty());
    const struct { std::vector<std::string> args; std::string err; } commands[] = {
        {{}, ""},
        {{"-i"}, ""},
        {{"-t", "-h", "127.0.0.1", "-H", "127.0.0.1:9"}, ""},
        {{"-i", "-H", "127.0.0.1:9", "-D", "301"}, "Invalid -D value: 301 (0 to 300)\n"},
        {{"-i", "-H", "127.0.0.1:abc"}, "Invalid -H port: 127.0.0.1:abc (1 to 65535)\n"},
        {{"-i", "-H", "127.0.0.1:9", "-z", "maybe"}, "Invalid -z value: maybe (yes or no)\n"},
    };
    for (const auto& c : commands) {
        const ProgramResult r = RunProgram(c.args);
        EXPECT_EQ(r.status, 255);
        // Compared byte for byte with the fixture, so any change to the usage text must also
        // change usage.txt.
        EXPECT_EQ(r.out, usage);
        EXPECT_EQ(r.err, c.err);
    }
    // Fatal outcomes also exit 255, but leave standard output empty and print only the message.
    const struct { std::vector<std::string> args; std::string err; } fatal[] = {
        {{"-i", "-H", "no..such:9"}, "Invalid host: no..such\n"},
        {{"-i", "-H", "127.0.0.1:9", "-X", "5", "-W", "icons\x01"},
         "Invalid -W image directory url: control character (byte 6)\n"},
    };
    for (const auto& f : fatal) {
        const ProgramResult r = RunProgram(f.args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, f.err);
    }
}

}  // namespace
