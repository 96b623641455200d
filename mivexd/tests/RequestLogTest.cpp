/*
 * Checks what the request log makes of text sent by clients, and how it keeps repeated refusals
 * short. clientField() escapes and cuts a single value; logRequest() writes records to standard
 * error and holds back like refusals until flushLogBursts() writes their count.
 */
#include "RequestLog.h"

#include <gtest/gtest.h>

#include <string>

namespace zel::mivexd {
namespace {

TEST(RequestLog, ClientTextIsEscapedAndCut)
{
    // Well-formed UTF-8 stays readable, but control characters are escaped even when well formed,
    // as C2 9B is, and so is each byte of a malformed sequence.
    struct Case
    {
        std::string text;
        std::string logged;
    } cases[] = {
        {"anna", "anna"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\x1B[2Jb", "a\\x1B[2Jb"},
        {"c1\xC2\x9B", "c1\\xC2\\x9B"},
        {"del\x7F", "del\\x7F"},
        {"raw\x9B\xFF", "raw\\x9B\\xFF"},
        {"overlong\xC0\x80", "overlong\\xC0\\x80"},
        {"surrogate\xED\xA0\x80", "surrogate\\xED\\xA0\\x80"},
        {"back\\slash", "back\\slash"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"line\r\nbreak", "line\\x0D\\x0Abreak"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clientField(c.text), c.logged) << c.text;
        // Escaping a second time must change nothing, which is why a backslash itself is left
        // alone.
        EXPECT_EQ(escapedForLog(clientField(c.text)), c.logged) << "escaped twice: " << c.text;
    }

    const std::string longName(8u << 20, 'A');
    EXPECT_EQ(clientField(longName),
              std::string(64, 'A') + "[+" + std::to_string((8u << 20) - 64) + " bytes]");
    // A cut never splits a character or an escape.
    const std::string field = clientField(std::string(62, 'x') + "\x01\xC3\xA9" + "yyyy");
    // After 62 characters only 2 of the 64 are left, while the escape \x01 takes 4, so the cut
    // falls before it.
    EXPECT_EQ(field.substr(0, 62), std::string(62, 'x'));
    EXPECT_EQ(field.substr(62, 2), "[+") << field;
}

TEST(RequestLog, BurstsOfLikeRefusalsAreCounted)
{
    ::testing::internal::CaptureStderr();
    RequestRecord record;
    for (int i = 0; i < 40; ++i) {
        // The account differs in each record, and still the 40 refusals count as alike: 5 are
        // written and 35 end up in one summary line.
        record.set("zdev:openAuthenticated",
                   "refused: wrong user name or password (account u" + std::to_string(i) + ")");
        logRequest("192.0.2.77", record, {});
    }
    record.set("zdev:list", "ok");
    logRequest("192.0.2.77", record, {});
    flushLogBursts(true);
    const std::string log = ::testing::internal::GetCapturedStderr();
    std::size_t lines = 0;
    for (char c : log)
        lines += c == '\n';
    // Five refusals, one summary and one success.
    EXPECT_EQ(lines, 5u + 1 + 1) << log;
    EXPECT_NE(log.find("refused: wrong user name or password (account u0) ... and 35 more from "
                       "192.0.2.77 in 10 s"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("zdev:list ok"), std::string::npos) << "successes are not counted away";
}

} // namespace
} // namespace zel::mivexd
