#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zel::fuzz {

/// The reply types of the service: one for every client call.
std::size_t replyKindCount();
/// The operation whose reply kind `kind` is ("getModel"); kind is taken
/// modulo replyKindCount().
const char* replyKindName(std::size_t kind);

/// Reads `bytes` as the server's whole answer (HTTP head and body) to the
/// operation `kind`, on a context set up as the library sets up its own
/// (HTTP policy, reply limits), through an in-memory transport: no socket
/// is involved. Then composes the fault text as a failed lease would.
/// Returns the toolkit's status (0 when the reply was read).
int readReply(std::size_t kind, std::string_view bytes);

/// A fuzzer input: its first byte chooses the reply kind, the rest is the
/// answer. Returns readReply's status.
int readFuzzInput(const unsigned char* data, std::size_t size);

} // namespace zel::fuzz
