#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zel::mivexd {

/// An open file, closed with the object.
class OpenFile
{
public:
    OpenFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&&) = delete;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }

private:
    int fd_;
    std::uint64_t size_;
};

/// The files of one directory, offered by HTTP GET under "/downloads/".
///
/// A request names one regular file directly in the directory. Anything else
/// is refused: other paths, subdirectories, "." and "..", encoded slashes and
/// NUL bytes, and symbolic links that lead out of the directory.
class DownloadDirectory
{
public:
    static constexpr const char* kUrlPrefix = "/downloads/";

    /// Throws std::runtime_error when `directory` is not a directory.
    explicit DownloadDirectory(const std::string& directory);

    /// The file that the request path ("/downloads/NAME", maybe with a query)
    /// names, opened for reading; none when it names nothing that is served.
    std::optional<OpenFile> open(const std::string& requestPath) const;

    /// The file name that a request path names, percent-decoded; none when it
    /// cannot name a file of the directory.
    static std::optional<std::string> fileName(const std::string& requestPath);

private:
    std::string root_; // canonical, without a trailing slash
};

} // namespace zel::mivexd
