// The rewriting of replies outside the XML subset says why it fails in its
// own words and prints nothing: a library writes nothing on standard error.

#include "zel/webservice/client/XmlRewriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <unistd.h>

namespace zel::test {
namespace {

using webservice::client::XmlRewriter;

/// What the calling code writes on standard error while `work` runs.
template <typename Work>
std::string standardErrorOf(Work work)
{
    std::fflush(stderr);
    std::FILE* capture = std::tmpfile();
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(capture), STDERR_FILENO);
    work();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string written;
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;)
        written += static_cast<char>(c);
    std::fclose(capture);
    return written;
}

TEST(XmlRewriter, BytesItCannotConvertAreRefusedWithoutPrinting)
{
    // A reply declared Shift_JIS (in its Content-Type) whose bytes are not.
    const std::string body = "<a>\xff\xff\x60\x10</a>";
    bool rewritten = true;
    std::string out, why;
    const std::string printed = standardErrorOf([&] {
        rewritten = XmlRewriter::rewrite(body.data(), body.size(), "Shift_JIS", 1 << 20, out, why);
    });
    EXPECT_FALSE(rewritten);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(printed, "");
}

} // namespace
} // namespace zel::test
