#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace zel::fuzz {

/// Where the grammar's choices come from.
class Choices
{
public:
    virtual ~Choices() = default;
    /// A number below `bound` (which is at least 1).
    virtual unsigned below(unsigned bound) = 0;
};

/// Choices read from a fuzzer's input, 0 once it is used up.
class InputChoices : public Choices
{
public:
    InputChoices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    unsigned below(unsigned bound) override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

/// Choices from a seeded generator, for the bounded run in the tests.
class SeededChoices : public Choices
{
public:
    explicit SeededChoices(std::uint32_t seed) : random_(seed) {}
    unsigned below(unsigned bound) override
    {
        return std::uniform_int_distribution<unsigned>(0, bound - 1)(random_);
    }

private:
    std::mt19937 random_;
};

/// A request body made from a grammar of XML forms: the service's own
/// operations around contents, attributes and markup in every spelling a
/// client could choose (quotes or none, blanks of every byte, references
/// long and short, comments, instructions, CDATA, declarations, byte order
/// marks, multi-reference attributes, bytes that are no UTF-8), some of
/// them repeated thousands of times.
std::string requestBody(Choices& choices);

/// Serves bodies through the service's own request path in memory (the
/// subset check, the rewrite, the SOAP runtime and the operations, over a
/// database of its own) and checks what must hold for every one: a body
/// inside the subset is well-formed XML to libxml2 too, a rewritten body
/// lands inside it, and serving costs time linear in the size.
class RequestProbe
{
public:
    RequestProbe();
    ~RequestProbe();
    /// What went wrong with this body; empty when all held.
    std::string check(const std::string& body);

private:
    struct Service;
    std::unique_ptr<Service> service_;
};

} // namespace zel::fuzz
