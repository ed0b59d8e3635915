/*
 * Tests the intake: gathering sentences into messages for the pipeline, what each line prints
 * under the debug, dump and VDM-only settings, cutting raw text into sentences, and reading line
 * ends and message order from an input descriptor. Messages are seen either as the debug lines
 * written to standard error or as datagrams at a local UDP receiver. Cases share the global
 * `params`, the gathering state and the pipeline, so each case resets them. Each also moves the
 * fake clock or resets the pipeline, so that the duplicate filter does not hide a message an
 * earlier case already sent.
 */
#include "app/line_splitter.h"
#include "app_fixture.h"
#include "udp_receiver.h"

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

using Lines = std::vector<std::string>;

// One gathering scenario. Each element of `input` goes through one `Feed` call, and `delivered`
// lists whole messages in the order their debug lines must appear.
struct GatherCase {
    const char* name;
    std::vector<Lines> input;       // sentences, fed in order
    std::vector<Lines> delivered;   // messages that must reach the pipeline
};

class Gathering : public CoreTest {};

TEST_F(Gathering, Rules) {
    // A and B: two-sentence messages with identifiers 1 and 2; C: three
    // sentences; E: two sentences without identifier; X: one sentence.
    const Lines A = Message(5, 211000001, 424, 60, "1");
    // B differs from A in vessel and identifier, so the interleaving cases hold two distinct
    // pending messages.
    const Lines B = Message(5, 211000002, 424, 60, "2");
    // 900 bits make 150 six-bit characters, which at 60 per sentence gives the three sentences
    // asserted below; 424 bits make 71 characters, hence two sentences for A, B and E.
    const Lines C = Message(8, 211000003, 900, 60, "3");
    const Lines E = Message(5, 211000004, 424, 60, "");
    const Lines X = Message(1, 211000005);
    ASSERT_EQ(A.size(), 2u);
    ASSERT_EQ(C.size(), 3u);
    // The same content as E under identifier "4", so its second fragment must not complete E's
    // first.
    Lines E2other = Message(5, 211000004, 424, 60, "4");

    // Overwrites one character and recomputes the checksum over everything before '*'. In a
    // sentence starting "!AIVDM,2,1,", position 7 is the fragment count and position 9 the
    // fragment number.
    auto bad = [](std::string s, size_t pos, char c) {
        s[pos] = c;
        // Keep the checksum valid so only the gathering can drop it.
        const size_t star = s.rfind('*');
        return s.substr(0, star) + ais_builder::checksum(s.substr(0, star));
    };
    // "interleaved" drops A because B[0] replaces it as the pending message, so A[1] no longer
    // matches; in "gap resets", C[2] discards the pending C[0], and C[1] then has nothing to join.
    const GatherCase cases[] = {
        {"single sentence", {{X[0]}}, {X}},
        {"two in order", {{A[0], A[1]}}, {A}},
        {"fragment 2 alone", {{A[1]}}, {}},
        {"other identifier dropped alone", {{A[0], B[1]}}, {}},
        {"other identifier keeps pending", {{A[0], B[1], A[1]}}, {A}},
        {"repeated fragment 1 restarts", {{A[0], A[0], A[1]}}, {A}},
        {"single inside a pending message", {{A[0], X[0], A[1]}}, {X, A}},
        {"interleaved: the later message wins", {{A[0], B[0], A[1], B[1]}}, {B}},
        {"three-sentence replaces pending", {{A[0], C[0], C[1], C[2]}}, {C}},
        {"gap resets", {{C[0], C[2], C[1]}}, {}},
        {"repeat of the last fragment", {{A[0], A[1], A[1]}}, {A}},
        {"empty identifiers match", {{E[0], E[1]}}, {E}},
        {"empty matches only empty", {{E[0], E2other[1]}}, {}},
        {"count 0 dropped alone", {{A[0], bad(X[0], 7, '0'), A[1]}}, {A}},
        {"number 0 dropped alone", {{A[0], bad(A[1], 9, '0'), A[1]}}, {A}},
        {"number above count dropped alone", {{A[0], bad(A[1], 9, '3'), A[1]}}, {A}},
    };
    // With debug on, each finished message prints one OkLine to standard error, so the expected
    // text is their concatenation.
    params.debug = true;
    for (const auto& c : cases) {
        ResetGathering();
        ResetPipeline();
        FakeNow() += 100;  // out of the duplicate window of the previous case
        std::string expected;
        for (const auto& m : c.delivered) {
            // Only X is type 1 and only C type 8; A, B and E are all type 5.
            const int type = m == X ? 1 : (m == C ? 8 : 5);
            expected += OkLine(type, m);
        }
        testing::internal::CaptureStderr();
        for (const auto& step : c.input) Feed(step);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected) << c.name;
    }
}

// A case with both debug and dump set shows that the debug print replaces the plain copy on
// standard output, and that a failed checksum is reported only with debug.
TEST_F(Gathering, PerLinePrints) {
    const std::string vdm = Message(1, 211000009)[0];
    const std::string other = "$GPZDA,092751.00,10,12,2026,00,00*6A";
    // Differs from `other` only in the checksum, so it fails the check.
    const std::string broken = "$GPZDA,092751.00,10,12,2026,00,00*6B";
    // Checksum-valid sentences carrying a terminal's control bytes: -G shows
    // them escaped, -g passes them on as received.
    const std::string textBody = "$GPTXT,01,01,02,\x1b[2J\x07\xff";
    const std::string text = textBody + ais_builder::checksum(textBody);
    const std::string textShown = "$GPTXT,01,01,02,\\x1b[2J\\x07\\xff" + ais_builder::checksum(textBody);
    std::string rogue = Message(1, 211000009)[0];  // talker "\x1b\x07": no field checks it
    // The checksum is rebuilt over all but the last three characters ("*" and two digits), so only
    // the rogue talker bytes make this line unusual.
    rogue.replace(1, 2, "\x1b\x07");
    rogue.replace(rogue.size() - 3, 3, ais_builder::checksum(rogue.substr(0, rogue.size() - 3)));
    // The debug form escapes each control byte as \xHH.
    const std::string rogueShown = "!\\x1b\\x07" + rogue.substr(3);
    const struct {
        bool debug, dump, vdmOnly;
        std::string line, err, out;
    } cases[] = {
        {true, false, false, broken, "CRC failed " + broken + "\n", ""},
        {false, true, false, broken, "", ""},
        {true, false, false, "", "", ""},  // no sentence, nothing to report
        {true, false, false, other, "non VDM OK " + other + "\n", ""},
        {true, true, false, other, "non VDM OK " + other + "\n", ""},
        {false, true, false, other, "", other + "\n"},
        {false, true, true, other, "", other + "\n"},  // -v: printed, not forwarded
        {false, true, false, vdm, "", vdm + "\n"},
        {true, true, false, vdm, OkLine(1, {vdm}), ""},
        {true, false, false, text, "non VDM OK " + textShown + "\n", ""},
        {false, true, false, text, "", text + "\n"},
        {true, false, false, "$\x1b]0;x\x07*00", "CRC failed $\\x1b]0;x\\x07*00\n", ""},
        {true, true, false, rogue, OkLine(1, {rogueShown}), ""},
        {false, true, false, rogue, "", rogue + "\n"},
    };
    for (const auto& c : cases) {
        // The same `vdm` line appears in two cases at an unchanged clock; without this reset the
        // second would be dropped as a duplicate.
        ResetPipeline();
        params.debug = c.debug;
        params.dump = c.dump;
        params.vdmOnly = c.vdmOnly;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        // Called directly, so no line splitting or trimming takes place here.
        processLine(c.line.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.line;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.line;
    }
}

// What a splitter hands on, in order: "S:" and the piece, or "T:" and the
// length of a piece too long.
struct PieceLog {
    // A reference, so the temporary logs passed to every `Feed` and `Finish` call append to one
    // list.
    std::vector<std::string>& out;
    void Sentence(const char* p, size_t n) {
        // A splitter must never hand on an empty piece or one longer than kMaxSentence.
        EXPECT_GE(n, 1u);
        EXPECT_LE(n, kMaxSentence);
        out.push_back("S:" + std::string(p, n));
    }
    void TooLong(size_t n) { out.push_back("T:" + std::to_string(n)); }
};

// Feeds `text` in blocks ending at each offset in `cuts` (ascending), then the rest, then
// `Finish`. For example, cuts {3} feed bytes [0,3), then [3,end).
std::vector<std::string> Fed(const std::string& text, const std::vector<size_t>& cuts) {
    std::vector<std::string> out;
    LineSplitter splitter;
    size_t from = 0;
    for (size_t to : cuts) {
        splitter.Feed(text.data() + from, to - from, PieceLog{out});
        from = to;
    }
    splitter.Feed(text.data() + from, text.size() - from, PieceLog{out});
    // Needed for texts that end without a line end, such as "every cut byte", whose last sentence
    // is flushed only here.
    splitter.Finish(PieceLog{out});
    return out;
}

// Each case compares CutLine on the whole text with the splitter fed whole, fed one byte per
// block, and cut once at every position.
TEST(LineSplitterTest, PiecesDoNotDependOnHowTheTextArrives) {
    const std::string a = "!AIVDM,1,1,,A,16jJAwh03b0vgDbFA1VabGgf1Slf,0*74";
    const std::string b = "$GPZDA,092751.00,10,12,2026,00,00*6A";
    const std::string nul(1, '\0');
    // Exactly kMaxSentence bytes, so one more 'm' makes a piece reported as kMaxSentence + 1.
    const std::string max = "$" + std::string(kMaxSentence - 1, 'm');
    std::string glued;
    std::vector<std::string> gluedPieces;
    for (int i = 0; i < 192; ++i) {
        glued += a;
        gluedPieces.push_back("S:" + a);
    }
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"every cut byte", a + "\t" + b + "\r" + a + "\n" + b + nul + a, {"S:" + a, "S:" + b, "S:" + a, "S:" + b, "S:" + a}},
        {"before each start", "x" + a + b + "!", {"S:x", "S:" + a, "S:" + b, "S:!"}},
        {"NUL inside a sentence", a.substr(0, 20) + nul + a.substr(20), {"S:" + a.substr(0, 20), "S:" + a.substr(20)}},
        {"cut bytes and blanks alone", nul + "\r\n \f\t" + nul, {}},
        {"blanks at the ends", " \f" + a + " \f\t " + b + " ", {"S:" + a, "S:" + b}},
        {"a blank inside stays", "$GPTXT,01,01,02,ANTENNA OK*35", {"S:$GPTXT,01,01,02,ANTENNA OK*35"}},
        {"192 glued sentences", glued, gluedPieces},
        {"the longest sentence", max + "\n" + a, {"S:" + max, "S:" + a}},
        {"one byte too long", max + "m\n" + a, {"T:" + std::to_string(kMaxSentence + 1), "S:" + a}},
        {"5000 bytes, then sentences", a + "\n" + std::string(5000, 'x') + b, {"S:" + a, "T:5000", "S:" + b}},
        {"trailing blanks do not make it too long", max + std::string(3000, ' ') + "\r\n",
         {"S:" + max}},
        {"leading blanks do not either", std::string(3000, ' ') + a, {"S:" + a}},
        {"a blank run inside counts", max + std::string(10, ' ') + "m", {"T:" + std::to_string(kMaxSentence + 11)}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> whole;
        CutLine(c.text.data(), c.text.size(), PieceLog{whole});
        EXPECT_EQ(whole, c.pieces) << c.name;
        EXPECT_EQ(Fed(c.text, {}), c.pieces) << c.name;
        std::vector<size_t> everyByte;
        for (size_t i = 1; i < c.text.size(); ++i) everyByte.push_back(i);
        EXPECT_EQ(Fed(c.text, everyByte), c.pieces) << c.name << ", one byte a block";
        // Stops at the first bad cut position, so a broken case reports once instead of once per
        // byte.
        for (size_t at = 1; at < c.text.size(); ++at) {
            const std::vector<std::string> two = Fed(c.text, {at});
            if (two != c.pieces) {
                ADD_FAILURE() << c.name << ", cut at " << at << ": " << testing::PrintToString(two);
                break;
            }
        }
    }
}

class StandardInput : public CoreTest {};

TEST_F(StandardInput, LinesEndAtCarriageReturnAndLineFeed) {
    const std::string vdm = "!AIVDM,1,1,,A,16jJAwh03b0vgDbFA1VabGgf1Slf,0*74";
    const std::string other = "$GPZDA,092751.00,10,12,2026,00,00*6A";
    const std::string bad = "!AIVDM,1,1,,B,178D3T@02o0o4lNGDI@GQV1D0@I5,0*00";
    const std::string ok = OkLine(1, {vdm});
    const std::string nonVdm = "non VDM OK " + other + "\n";
    const struct {
        const char* name;
        // With a packet socket each string is one read, so the "split over two reads" cases really
        // cut a line end between two reads.
        std::vector<std::string> reads;  // what each read of the input returns
        std::string err;
    } cases[] = {
        {"a sentence after a CR is checked on its own", {vdm + "\r" + bad + "\n"}, ok + "CRC failed " + bad + "\n"},
        {"CR LF is one line end", {other + "\r\n" + vdm + "\r\n"}, nonVdm + ok},
        {"CR LF split over two reads", {other + "\r", "\n" + vdm + "\r\n"}, nonVdm + ok},
        {"LF CR is one line end", {other + "\n\r" + vdm}, nonVdm + ok},
        {"lone CRs", {other + "\r" + vdm + "\r"}, nonVdm + ok},
        {"a blank line is skipped", {other + "\r\n\r\n" + vdm}, nonVdm + ok},
        {"two CRs are two line ends", {other + "\r\r" + vdm}, nonVdm + ok},
        {"a pair takes one half only", {other + "\r\n\n", vdm}, nonVdm + ok},
        {"blanks around a line are trimmed", {" \t" + other + " \f\r\n"}, nonVdm},
        {"a NUL cuts the line", {vdm + std::string("\0*00", 4) + "\n" + other + "\n"},
         ok + "CRC failed *00\n" + nonVdm},
        {"a piece too long is dropped alone", {vdm + "\n" + std::string(40000, 'x'), "\n" + other + "\n"},
         ok + "too long   40000 characters\n" + nonVdm},
    };
    params.debug = true;
    for (const auto& c : cases) {
        ResetGathering();
        ResetPipeline();
        FakeNow() += 100;
        // A packet socket: every read returns exactly one of the writes.
        int fds[2];
        // SOCK_SEQPACKET keeps the boundary of every write; a stream socket could merge reads and
        // hide the splits.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
        for (const auto& r : c.reads)
            ASSERT_EQ(write(fds[1], r.data(), r.size()), static_cast<ssize_t>(r.size()));
        // Closing the write end gives the reader end of input, so ReadStandardInput returns after
        // the last read.
        close(fds[1]);
        testing::internal::CaptureStderr();
        ReadStandardInput(fds[0]);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.name;
        close(fds[0]);
    }
}

// Without prints, a decoded message is finished only when the next one has
// been decoded: datagrams must still leave in input order, and the last
// message of a read must leave before the next read returns.
TEST_F(StandardInput, MessagesLeaveInOrderAndWithTheirRead) {
    UdpReceiver rx;
    UseDestinations({{"127.0.0.1", rx.port()}});
    // A type 1 position report of 168 bits (one sentence) whose fields are all zero except the
    // vessel, so two reports from the same vessel are identical.
    auto position = [](uint32_t mmsi) {
        ais_builder::BitWriter w;
        w.u(1, 6).u(0, 2).u(mmsi, 30).u(0, 4).s(0, 8).u(0, 10).u(0, 1).s(0, 28).s(0, 27);
        w.u(0, 12).u(0, 9).u(0, 6).u(0, 25);
        return ais_builder::sentences(w)[0];
    };
    ais_builder::BitWriter five;
    // A type 5 message written field by field under identifier "3", which gives the two sentences
    // asserted below.
    five.u(5, 6).u(0, 2).u(211000003, 30).u(0, 2).u(1, 30).text("CALL", 7).text("NAME", 20);
    five.u(70, 8).u(1, 9).u(1, 9).u(1, 6).u(1, 6).u(1, 4).u(0, 20).u(1, 8).text("PORT", 20).u(0, 2);
    const Lines parts = ais_builder::sentences(five, 60, 'A', "3");
    ASSERT_EQ(parts.size(), 2u);
    const std::string a = position(211000001);
    const std::string b = position(211000002);
    const std::string c = position(211000004);
    const std::string other = "$GPZDA,092751.00,10,12,2026,00,00*6A";
    // Every read ends in a message that no later one is needed to send.
    const struct {
        const char* name;
        std::string read;
        Lines datagrams;
    } cases[] = {
        {"a non-VDM sentence keeps its place", a + "\r\n" + other + "\r\n" + b + "\r\n",
         {a + "\r\n", other + "\r\n", b + "\r\n"}},
        {"a duplicate right after its message", c + "\n" + c + "\n", {c + "\r\n"}},
        {"a two-sentence message, then a duplicate", parts[0] + "\n" + parts[1] + "\n" + a + "\n",
         {parts[0] + "\r\n" + parts[1] + "\r\n"}},
    };
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    // The reader runs on its own thread, so each write can be checked for its datagrams while the
    // reader waits for the next read.
    std::thread reader([&] { ReadStandardInput(fds[0]); });
    for (const auto& k : cases) {
        // The clock is never moved, so `a` in the third case repeats the first case's `a` and is
        // dropped as a duplicate.
        ASSERT_EQ(write(fds[1], k.read.data(), k.read.size()), static_cast<ssize_t>(k.read.size()));
        // No further read comes: what the read holds must leave without one,
        // however long the reader takes to run (bounded).
        EXPECT_EQ(rx.Expect(k.datagrams.size(), 20000), k.datagrams) << k.name;
    }
    // Ends the reader's input so that `join` returns.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    // Everything sent has arrived by now: nothing more, no duplicate.
    EXPECT_EQ(rx.Drain(0), Lines{});
}

}  // namespace
