#pragma once

#include <exception>
#include <string>

namespace zel::core {

/// Base of the library's exceptions: an error carrying its text.
class Exception : public std::exception
{
public:
    explicit Exception(const std::string& message) : message_(message) {}
    ~Exception() override = default;
    const char* what() const noexcept override { return message_.c_str(); }
    virtual const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

} // namespace zel::core
