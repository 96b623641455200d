#pragma once

#include <stdexcept>

namespace zel::mivex::cli {

/// The command line is wrong; the program ends with status 2.
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// Something outside the command line failed (the service, a file); the
/// program ends with status 1.
class Failure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace zel::mivex::cli
