/*
 * Checks that a temporary directory vanishes with its files and that nested environment guards
 * undo their changes from the inside out.
 */
#include <zel/testing/EnvVarGuard.h>
#include <zel/testing/TempDir.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace zel::testing {
namespace {

TEST(TempDirTest, holdsFilesAndIsRemovedWithThem)
{
    std::filesystem::path where;
    {
        TempDir dir;
        where = dir.path();
        // The explicit length of 3 carries the text past its NUL byte, in writing as in reading.
        const std::string file = dir.writeFile("a.txt", std::string("x\0y", 3));
        EXPECT_EQ(readFile(file), std::string("x\0y", 3));
    }
    EXPECT_FALSE(std::filesystem::exists(where));
}

TEST(EnvVarGuardTest, restoresTheFormerValueOrAbsence)
{
    const char* name = "ZEL_TESTSUPPORT_PROBE";
    ::unsetenv(name);
    {
        EnvVarGuard set(name, "outer");
        {
            EnvVarGuard cleared = EnvVarGuard::unset(name);
            EXPECT_EQ(std::getenv(name), nullptr);
        }
        // The inner guard brings back "outer", not the unset state from before both guards.
        EXPECT_STREQ(std::getenv(name), "outer");
    }
    EXPECT_EQ(std::getenv(name), nullptr);
}

} // namespace
} // namespace zel::testing
