#pragma once

#include <optional>
#include <string>

namespace zel::mivex::cli {

bool isTerminal(int fd);

/// Keeps standard output for the program's own output. Returns a new
/// descriptor of the original standard output and points descriptor 1 at
/// standard error, so that whatever else in the process writes to standard
/// output (the client library's "failure keep-alive" line) cannot mix into
/// downloaded bytes or JSON. Returns -1 when standard output was closed.
int divertStandardOutput();

/// Standard input read without buffering ahead, so that password lines and
/// the byte input that follows them can share it: each line is taken byte by
/// byte and leaves the rest of the stream unread.
class StandardInput
{
public:
    /// The next line without its line end ("\n" or "\r\n"); nothing at the
    /// end of the stream.
    std::optional<std::string> readLine();
    /// Everything up to the end of the stream. Throws Failure.
    std::string readAll();
};

/// Asks for a secret on the controlling terminal with echo turned off, and
/// gives the echo back even when the program is interrupted meanwhile.
/// Nothing when there is no terminal. Throws Failure when reading fails.
std::optional<std::string> askSecret(const std::string& prompt);

/// The whole file. Throws UsageError when it cannot be read: the file was
/// named on the command line.
std::string readFile(const std::string& path);
/// Creates or replaces the file. Throws Failure.
void writeFile(const std::string& path, const std::string& bytes);
/// All of `bytes` to the descriptor. Throws Failure.
void writeAll(int fd, const std::string& bytes, const std::string& what);

} // namespace zel::mivex::cli
