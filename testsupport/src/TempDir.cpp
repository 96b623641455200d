/*
 * Creates a uniquely named directory under the system's temporary path and deletes it with its
 * contents when the owning object dies. A move hands the directory over and leaves the source with
 * an empty path, the mark for owning nothing that remove() checks. The file helpers use binary
 * streams, so bytes pass through unchanged.
 */
#include <zel/testing/TempDir.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace zel::testing {

TempDir::TempDir(std::string_view prefix)
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
}

TempDir::~TempDir()
{
    remove();
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_))
{
    // A moved-from path has an unspecified value; emptying it keeps two destructors from deleting
    // the same directory.
    other.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept
{
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

void TempDir::remove() noexcept
{
    if (path_.empty())
        return;
    std::error_code ignored; // a test's clean-up must not throw
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const
{
    return (path_ / std::string(name)).string();
}

std::string TempDir::writeFile(std::string_view name, std::string_view content) const
{
    const std::string target = file(name);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Flushing brings a write error to light here, where the stream's destructor would swallow it.
    // A failed open is caught here too.
    if (!out.flush())
        throw std::runtime_error("cannot write " + target);
    return target;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace zel::testing
