#pragma once

#include "PasswordHasher.h"
#include "SessionTable.h"
#include "SourcePenalties.h"
#include "Types.h"
#include "UserStore.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace zel::mivexd {

class Database;

using DeviceDescriptor = protocol::DeviceDescriptor;

/// A request that the device manager turns down; its text goes to the peer
/// as the fault string.
class Refused : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// The device-manager side of the service: one repository device of type
/// "Mivex", and the sessions on it.
class DeviceManager
{
public:
    static constexpr int kDeviceId = 1;

    DeviceManager(Database& db, SessionTable& sessions, const PasswordHasher& hasher,
                  SourcePenalties& penalties);

    std::vector<DeviceDescriptor> list() const;
    /// The access mode must be one the protocol knows; the device grants
    /// rights by account, not by mode.
    Token open(int deviceId, int accessMode);
    /// Failed logins slow down further ones from the client's address, and
    /// of the account from it (see SourcePenalties).
    Token openAuthenticated(int deviceId, const std::string& user, const std::string& password,
                            int accessMode, const std::string& address = {});
    void keepAlive(Token token);
    void close(Token token);

private:
    static void checkDevice(int deviceId, int accessMode);

    SessionTable& sessions_;
    const PasswordHasher& hasher_;
    UserStore users_;
    SourcePenalties& penalties_;
};

} // namespace zel::mivexd
