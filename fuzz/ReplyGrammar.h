#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel::fuzz {

/// A server's answer made from a grammar of the forms by which XML readers
/// differ and HTTP framing can be bent: markup in every position of a tag
/// (between "=" and the value, inside values), every quoting and none,
/// valueless and repeated attributes, blanks of every kind (control bytes
/// included), long names and ids and ones that share a long prefix,
/// references of every form and length, multi-reference values referenced
/// many times, chains and cycles of references, bytes that are no UTF-8,
/// and the framing: a Content-Length right, short or long or absent,
/// chunks with long extensions and trailers, interim heads, no head at all,
/// compressed and multipart bodies. The choices come from `data`, so that
/// a fuzzer steers them and a seed replays them.
struct GeneratedReply
{
    std::size_t kind; // a reply kind of ReplyReader.h
    std::string bytes;
};

GeneratedReply generateReply(const std::uint8_t* data, std::size_t size);

/// Counts the heap of this process: the bytes allocated now and their peak
/// since reset(). Installed by linking AllocationCounter.cpp into a
/// program; `installed()` says whether counting works there.
namespace allocations {
bool installed();
void resetPeak();
std::size_t peak();
std::size_t current();
} // namespace allocations

/// Reads the generated reply as the library reads replies and checks the
/// bounds of every reply: the heap it takes at most 4 x its size + 16 MiB.
/// Returns false, with the reason in `why`, when a bound is passed; the
/// toolkit's status of the reading goes to `status`.
bool readWithinBounds(const GeneratedReply& reply, std::string& why, int* status = nullptr);

} // namespace zel::fuzz
