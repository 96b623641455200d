#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zel::testing {

// A fresh directory under the system's temporary directory ($TMPDIR),
// removed with everything in it when the object goes.
class TempDir
{
public:
    explicit TempDir(std::string_view prefix = "zel-test");
    ~TempDir();
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` inside the directory, as text.
    std::string file(std::string_view name) const;
    // Writes `content` to `name` (created or replaced) and returns its path.
    std::string writeFile(std::string_view name, std::string_view content) const;

private:
    void remove() noexcept;
    std::filesystem::path path_;
};

// Reads a whole file; throws std::runtime_error when it cannot.
std::string readFile(const std::string& path);

} // namespace zel::testing
