#pragma once

#include <optional>
#include <string>

namespace zel::testing {

// Sets (or, with std::nullopt, unsets) an environment variable for its
// lifetime and then restores what was there before, set or unset.
// The environment is process-wide: use it only while no other thread of the
// test reads or writes the environment.
class EnvVarGuard
{
public:
    EnvVarGuard(std::string name, std::optional<std::string> value);
    static EnvVarGuard unset(std::string name)
    {
        return EnvVarGuard(std::move(name), std::nullopt);
    }
    ~EnvVarGuard();
    EnvVarGuard(EnvVarGuard&& other) noexcept;
    EnvVarGuard(const EnvVarGuard&) = delete;
    EnvVarGuard& operator=(const EnvVarGuard&) = delete;
    EnvVarGuard& operator=(EnvVarGuard&&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
    bool active_ = true;
};

} // namespace zel::testing
