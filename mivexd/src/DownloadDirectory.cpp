/*
 * Turns a request path into an open descriptor for a regular file directly inside one directory.
 * fileName decodes and filters the name as text, then open lets the file system resolve it and
 * compares the result with root_. The constructor resolves root_ the same way, so that two
 * canonical paths are compared.
 */
#include "DownloadDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace zel::mivexd {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> canonical(const std::string& path)
{
    // Given a null buffer, realpath allocates the result with malloc, hence std::free; it returns
    // null for a path that does not exist.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

} // namespace

OpenFile::OpenFile(OpenFile&& other) noexcept : fd_(other.fd_), size_(other.size_)
{
    // Otherwise both destructors would close the same descriptor.
    other.fd_ = -1;
}

OpenFile::~OpenFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

DownloadDirectory::DownloadDirectory(const std::string& directory)
{
    auto root = canonical(directory);
    struct stat info
    {
    };
    if (!root || ::stat(root->c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw std::runtime_error("--downloads " + directory + " is not a directory");
    root_ = *root;
    if (root_.size() > 1 && root_.back() == '/')
        root_.pop_back();
}

std::optional<std::string> DownloadDirectory::fileName(const std::string& requestPath)
{
    std::string prefix = kUrlPrefix;
    if (requestPath.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    std::string encoded = requestPath.substr(prefix.size());
    // Cut before decoding, so that an encoded "%3F" stays part of the name.
    encoded = encoded.substr(0, encoded.find_first_of("?#"));

    std::string name;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '%') {
            // Both digits must be there: "a%2" has size 3 and its '%' at 1, so 1 + 2 >= 3 refuses
            // it.
            if (i + 2 >= encoded.size())
                return std::nullopt;
            int high = hexValue(encoded[i + 1]);
            int low = hexValue(encoded[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        // Tested after decoding, so "%2F" is refused like a plain slash. Decoding happens once:
        // "%252F" gives the literal name "%2F".
        if (c == '/' || c == '\\' || c == '\0')
            return std::nullopt;
        name += c;
    }
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    return name;
}

std::optional<OpenFile> DownloadDirectory::open(const std::string& requestPath) const
{
    auto name = fileName(requestPath);
    if (!name)
        return std::nullopt;
    // Resolve every link and accept only what still lies directly in the
    // directory, then open exactly that path without following links again.
    auto target = canonical(root_ + "/" + *name);
    // The slash is part of the comparison: with root "/srv/files", "/srv/files-old/a" fails it.
    // "/srv/files/sub/a" passes it but fails on the further slash.
    if (!target || target->size() <= root_.size() + 1
        || target->compare(0, root_.size() + 1, root_ + "/") != 0
        || target->find('/', root_.size() + 1) != std::string::npos)
        return std::nullopt;
    // Non-blocking, so that a FIFO cannot hold the open up; regular files
    // ignore the flag when read.
    int fd = ::open(target->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info
    {
    };
    // Asks the descriptor, not the path, so the file checked is the one that will be read. No
    // OpenFile owns the descriptor yet, so it is closed by hand.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return OpenFile(fd, static_cast<std::uint64_t>(info.st_size));
}

} // namespace zel::mivexd
