/*
 * Checks that a request path can reach only regular files directly inside the download directory.
 * Two stages are tested: fileName turns the path into a plain name or nothing, and open looks that
 * name up on disk and returns a readable file or nothing. The directory itself is checked on
 * construction.
 */
#include "DownloadDirectory.h"

#include <zel/testing/TempDir.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace zel::mivexd {
namespace {

namespace fs = std::filesystem;

TEST(DownloadDirectory, FileNameOfARequestPath)
{
    // Names are judged after percent-decoding: %2e%2e becomes "..", %2f a slash, %5c a backslash
    // and %00 a null byte, and each of these is refused, as is an incomplete or non-hexadecimal
    // escape. A query or fragment is cut off. The prefix includes its final slash, so
    // "/downloadsfile" does not match.
    struct Case
    {
        const char* path;
        std::optional<std::string> name;
    } cases[] = {
        {"/downloads/Tessamix-1.1.0.zip", "Tessamix-1.1.0.zip"},
        {"/downloads/a%20b.zip?x=1", "a b.zip"},
        {"/downloads/file#part", "file"},
        {"/downloads/", std::nullopt},
        {"/downloads/.", std::nullopt},
        {"/downloads/..", std::nullopt},
        {"/downloads/%2e%2e", std::nullopt},
        {"/downloads/../etc/passwd", std::nullopt},
        {"/downloads/..%2fetc%2fpasswd", std::nullopt},
        {"/downloads/sub/file", std::nullopt},
        {"/downloads/a%5cb", std::nullopt},
        {"/downloads/nul%00.txt", std::nullopt},
        {"/downloads/bad%2", std::nullopt},
        {"/downloads/bad%zz", std::nullopt},
        {"/other/file", std::nullopt},
        {"/downloadsfile", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DownloadDirectory::fileName(c.path), c.name) << c.path;
}

TEST(DownloadDirectory, OpensOnlyRegularFilesInsideTheDirectory)
{
    // A second directory gives the links something real to point to, so a refusal cannot be due to
    // a missing target.
    zel::testing::TempDir outside("mivexd-outside");
    std::string secret = outside.writeFile("secret.txt", "secret");
    zel::testing::TempDir dir("mivexd-downloads");
    dir.writeFile("release.zip", "0123456789");
    fs::create_directory(dir.path() / "sub");
    dir.writeFile("sub/inner.txt", "inner");
    fs::create_symlink(secret, dir.path() / "escape.txt");
    fs::create_symlink(dir.path() / "release.zip", dir.path() / "alias.zip");
    fs::create_directory_symlink(outside.path(), dir.path() / "outside");
    // Opening a pipe for reading normally blocks until a writer appears, so a plain open would
    // hang this test and not fail it.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);

    DownloadDirectory downloads(dir.path().string());
    auto file = downloads.open("/downloads/release.zip");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 10u);
    // The buffer is zeroed and longer than the 10 bytes read, so what was read ends in a null byte
    // and can be taken as a string.
    char buffer[16] = {};
    EXPECT_EQ(::read(file->fd(), buffer, sizeof buffer), 10);
    EXPECT_EQ(std::string(buffer), "0123456789");

    EXPECT_TRUE(downloads.open("/downloads/alias.zip")) << "a link that stays inside is fine";
    // The last path names a file that does exist inside the directory; the encoded slash alone
    // gets it refused.
    for (const char* refused :
         {"/downloads/escape.txt", "/downloads/sub", "/downloads/outside", "/downloads/missing.zip",
          "/downloads/pipe", "/downloads/sub%2finner.txt"})
        EXPECT_FALSE(downloads.open(refused)) << refused;
}

TEST(DownloadDirectory, NeedsADirectory)
{
    zel::testing::TempDir dir;
    std::string file = dir.writeFile("plain", "x");
    // A plain file and a missing path both have to fail in the constructor, before any request is
    // served.
    EXPECT_THROW(DownloadDirectory{file}, std::runtime_error);
    EXPECT_THROW(DownloadDirectory{dir.file("missing")}, std::runtime_error);
}

} // namespace
} // namespace zel::mivexd
