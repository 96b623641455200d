#include <zel/testing/Process.h>

#include <gtest/gtest.h>

namespace zel::testing {
namespace {

TEST(ProcessTest, givesStandardErrorATerminalWhenAsked)
{
    // The shell writes its last line just before it ends: it must be
    // collected all the same.
    const std::string script = "test -t 2 && echo terminal >&2; test -t 1 || echo pipe";
    ProcessOptions options;
    options.stderrIsTerminal = true;
    const ProcessResult onTerminal = runProcess("/bin/sh", {"-c", script}, options);
    EXPECT_EQ(onTerminal.exitStatus, 0);
    EXPECT_EQ(onTerminal.terminal, "terminal\r\n");
    EXPECT_EQ(onTerminal.err, "");
    EXPECT_EQ(onTerminal.out, "pipe\n");

    const ProcessResult onPipe = runProcess("/bin/sh", {"-c", "test -t 2 || echo pipe >&2"});
    EXPECT_EQ(onPipe.err, "pipe\n");
    EXPECT_EQ(onPipe.terminal, "");
}

} // namespace
} // namespace zel::testing
