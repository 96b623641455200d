/*
 * Sets or removes one environment variable while a guard lives and puts back what was there
 * before.
 */
#include <zel/testing/EnvVarGuard.h>

#include <cstdlib>

namespace zel::testing {

namespace {
void apply(const std::string& name, const std::optional<std::string>& value)
{
    // No value removes the variable, which a program can tell from an empty one.
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}
} // namespace

EnvVarGuard::EnvVarGuard(std::string name, std::optional<std::string> value)
    : name_(std::move(name))
{
    if (const char* current = std::getenv(name_.c_str()))
        previous_ = current;
    apply(name_, value);
}

EnvVarGuard::EnvVarGuard(EnvVarGuard&& other) noexcept
    : name_(std::move(other.name_)), previous_(std::move(other.previous_)), active_(other.active_)
{
    // Only the new guard may restore; otherwise the variable would be put back too early.
    other.active_ = false;
}

EnvVarGuard::~EnvVarGuard()
{
    if (active_)
        apply(name_, previous_);
}

} // namespace zel::testing
