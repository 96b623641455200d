/*
 * Checks requests for the one device and turns them into sessions in the shared SessionTable. Both
 * ways to open go through checkDevice first; the authenticated one must then pass the login
 * penalties, the account lookup and the password check. Refusals leave as Refused exceptions.
 */
#include "DeviceManager.h"

#include "AccessPolicy.h"
#include "Database.h"

#include "EnumLiterals.h"

namespace zel::mivexd {

DeviceManager::DeviceManager(Database& db, SessionTable& sessions, const PasswordHasher& hasher,
                             SourcePenalties& penalties)
    : sessions_(sessions), hasher_(hasher), users_(db), penalties_(penalties)
{
}

std::vector<DeviceDescriptor> DeviceManager::list() const
{
    return {DeviceDescriptor{kDeviceId, "ZEL GmbH", "Mivex",
                             "Mivex repository (mivexd reference service)", 1, 0,
                             static_cast<int>(sessions_.timeout().count()), "ready"}};
}

void DeviceManager::checkDevice(int deviceId, int accessMode)
{
    if (deviceId != kDeviceId)
        throw Refused("unknown device");
    // The modes that "zdev:eAccess" names.
    if (!protocol::kAccessMode.literalOf(accessMode))
        throw Refused("unknown access mode");
}

Token DeviceManager::open(int deviceId, int accessMode)
{
    checkDevice(deviceId, accessMode);
    // No account id, so the session belongs to nobody.
    return sessions_.open(std::nullopt);
}

Token DeviceManager::openAuthenticated(int deviceId, const std::string& user,
                                       const std::string& password, int accessMode,
                                       const std::string& address)
{
    checkDevice(deviceId, accessMode);
    // Counted as a failure from here until the password has been found right.
    auto attempt = penalties_.beginLogin(user, address);
    // Refused before the account or the password is looked at.
    if (!attempt)
        throw Refused(kTooManyFailedLogins);
    auto account = users_.account(user);
    if (!account) {
        // The password still goes to the hasher and the text equals that for a wrong password, so
        // the message does not tell whether the name exists.
        hasher_.spendCheckTime(password);
        throw Refused("wrong user name or password");
    }
    if (!hasher_.verify(password, account->password) || !isKnownRole(account->role))
        throw Refused("wrong user name or password");
    // Reached only with password and role both accepted; a known password with an unknown role
    // still counts as a failure.
    attempt->succeeded();
    return sessions_.open(account->id);
}

void DeviceManager::keepAlive(Token token)
{
    if (!sessions_.touch(token))
        throw Refused("no such session");
}

void DeviceManager::close(Token token)
{
    if (!sessions_.close(token))
        throw Refused("no such session");
}

} // namespace zel::mivexd
