/*
 * Checks how conditional and range requests are answered and how request details become metric
 * labels. For the first, validatorsOf turns facts about a file into an entity tag and a date, and
 * decide weighs the request's header fields against them to choose a status and, for 206, a byte
 * range. The date functions are tested on their own, since date validators depend on them. The
 * label tests share no state with the rest.
 */
#include "ConditionalGet.h"
#include "Metrics.h"

#include <gtest/gtest.h>

namespace zel::mivexd {
namespace {

// An empty value stands for a header that was not sent, so a case names only the fields it needs.
// The views refer to string literals, which outlive the table of cases.
ConditionalFields fields(std::string_view ifNoneMatch = {}, std::string_view ifModifiedSince = {},
                         std::string_view range = {}, std::string_view ifRange = {},
                         bool rangeApplies = true)
{
    return {ifNoneMatch, ifModifiedSince, range, ifRange, rangeApplies};
}

TEST(HttpDate, WritesAndReadsTheOneFormSendersUse)
{
    EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"),
              std::optional<std::time_t>(784111777));
    // The first two are other date layouts for the same moment. The others break one part each:
    // the zone, the day, the month, the hour, a digit of the seconds, and finally the whole text.
    for (const char* other : {"Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
                              "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 36 Nov 1994 08:49:37 GMT",
                              "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT",
                              "Sun, 06 Nov 1994 08:49:3x GMT", ""})
        EXPECT_FALSE(parseHttpDate(other)) << other;
}

TEST(ConditionalGet, DecidesByTheValidatorsOfTheFile)
{
    // The time is in nanoseconds: dropping the last nine digits gives lastModified. The tag joins
    // the three arguments in hexadecimal, so 1000 becomes 3e8 and 42 becomes 2a.
    const Validators v = validatorsOf(1000, 784111777'000000000LL, 42);
    EXPECT_EQ(v.entityTag, "\"3e8-ae1b981bc490a00-2a\"");
    EXPECT_EQ(v.lastModified, 784111777);
    EXPECT_NE(validatorsOf(1000, 784111777'000000001LL, 42).entityTag, v.entityTag)
        << "a rewrite within the same second is another version";

    // first and last are compared only when the status is 206; elsewhere they are fillers.
    struct Case
    {
        ConditionalFields fields;
        int status;
        std::uint64_t first, last;
    };
    // The file has 1000 bytes, numbered 0 to 999. So "bytes=990-" ends at 999 and "bytes=-5000" is
    // cut to the whole file. A well-formed range that covers no byte gives 416, while a malformed,
    // reversed, overflowing or multiple range is ignored and gives 200. A date in If-Range has to
    // match exactly: one second later than the file's gives the whole file, and a blank value
    // counts as absent.
    const Case cases[] = {
        {fields(), 200, 0, 0},
        {fields("", "", "bytes=10-19"), 206, 10, 19},
        {fields("", "", "bytes=990-"), 206, 990, 999},
        {fields("", "", "bytes=-1"), 206, 999, 999},
        {fields("", "", "bytes=-5000"), 206, 0, 999},
        {fields("", "", "bytes=0-0"), 206, 0, 0},
        {fields("", "", "bytes=1000-"), 416, 0, 0},
        {fields("", "", "bytes=-0"), 416, 0, 0},
        {fields("", "", "bytes=20-10"), 200, 0, 0},
        {fields("", "", "bytes=a-b"), 200, 0, 0},
        {fields("", "", "bytes=99999999999999999999-"), 200, 0, 0},
        {fields("", "", "bytes=1-2,4-5"), 200, 0, 0},
        {fields("", "", "bytes=10-19", "", false), 200, 0, 0},
        {fields("W/\"3e8-ae1b981bc490a00-2a\""), 304, 0, 0},
        {fields("\"3e8-ae1b981bc490a00-2a"), 200, 0, 0}, // malformed: left out
        {fields("", "Sun, 06 Nov 1994 08:49:37 GMT"), 304, 0, 0},
        {fields("", "Sun, 06 Nov 1994 08:49:36 GMT"), 200, 0, 0},
        {fields("", "", "bytes=5-", "\"3e8-ae1b981bc490a00-2a\""), 206, 5, 999},
        {fields("", "", "bytes=5-", "Sun, 06 Nov 1994 08:49:37 GMT"), 206, 5, 999},
        {fields("", "", "bytes=5-", "Sun, 06 Nov 1994 08:49:38 GMT"), 200, 0, 0},
        {fields("", "", "bytes=5-", "   "), 206, 5, 999},
    };
    for (const auto& c : cases) {
        const ConditionalAnswer answer = decide(c.fields, v, 1000);
        EXPECT_EQ(answer.status, c.status) << c.fields.range << c.fields.ifNoneMatch;
        if (c.status == 206) {
            // Stops the test before an empty range would be dereferenced below.
            ASSERT_TRUE(answer.range);
            EXPECT_EQ(answer.range->first, c.first) << c.fields.range;
            EXPECT_EQ(answer.range->last, c.last) << c.fields.range;
        }
    }
    // With size 0 even first byte 0 lies past the end.
    EXPECT_EQ(decide(fields("", "", "bytes=0-"), validatorsOf(0, 0, 1), 0).status, 416)
        << "an empty file has no bytes to give";
}

TEST(MetricsLabels, StayABoundedSetWhateverTheClientSends)
{
    EXPECT_EQ(Metrics::operationLabel("tolvar:getModel"), "tolvar:getModel");
    // The file name is cut off, so downloads share one label however many names are requested.
    EXPECT_EQ(Metrics::operationLabel("GET /downloads/Tessamix-1.1.0.zip"), "GET /downloads/");
    EXPECT_EQ(Metrics::operationLabel("GET /metrics"), "GET /metrics");
    for (const char* made : {"evil:op", "tolvar:a\"b", "GET /anything", "x", ""})
        EXPECT_EQ(Metrics::operationLabel(made), "other") << made;
    EXPECT_EQ(Metrics::statusLabel("MIVEX-SUCCESS"), "MIVEX-SUCCESS");
    EXPECT_EQ(Metrics::statusLabel("fault: wrong token"), "fault");
    EXPECT_EQ(Metrics::statusLabel("206, 100 bytes"), "206");
    EXPECT_EQ(Metrics::statusLabel("we\"ird"), "other");
    RequestRecord idle;
    // The text before the first colon tells an ordinary close from a drop. For a drop, the part up
    // to the next colon becomes the label, in lower case with hyphens, and the detail after it is
    // left out.
    idle.set("connection", "closed: idle for 120 s");
    EXPECT_EQ(Metrics::dropReason(idle), "") << "no drop";
    RequestRecord tls;
    tls.set("connection", "dropped: TLS handshake failed: http request");
    EXPECT_EQ(Metrics::dropReason(tls), "tls-handshake-failed");
}

} // namespace
} // namespace zel::mivexd
