/*
 * Maps the stored entries to plain value structs and back, and builds the two keys for the stored
 * proxy password. Reading takes each missing entry from a default-constructed struct, so defaults
 * are kept in one place. Nothing is checked or decrypted here: callers get the values as stored.
 */
#include "StoredSettings.h"

#include "StoreKey.h"

#include <QCoreApplication>
#include <QSettings>

namespace zel::update {

QByteArray storeKey()
{
    // The length is passed explicitly, so zero bytes inside the key are kept. sizeof counts them
    // only while build::storeKey is an array, not a pointer.
    return QByteArray(build::storeKey, sizeof build::storeKey);
}

namespace settings {
namespace {

QString path(const char* entry)
{
    return QString::fromLatin1(entry);
}

} // namespace

Server Server::readFrom(const QSettings& store)
{
    const Server defaults;
    Server s;
    s.address = store.value(path(key::serverAddress), defaults.address).toString();
    // Text that is not a number reads as 0, not as the default; the two agree only while the
    // default is 0.
    s.port = store.value(path(key::serverPort), defaults.port).toInt();
    s.ssl = store.value(path(key::serverSsl), defaults.ssl).toBool();
    return s;
}

Server Server::systemWide()
{
    // The file is found by the organization and application names, so both must be set on the
    // application before this is called.
    const QSettings system(QSettings::SystemScope, QCoreApplication::organizationName(),
                           QCoreApplication::applicationName());
    return readFrom(system);
}

void Server::writeTo(QSettings& store) const
{
    store.setValue(path(key::serverAddress), address);
    store.setValue(path(key::serverPort), port);
    store.setValue(path(key::serverSsl), ssl);
}

void Server::removeFrom(QSettings& store)
{
    store.remove(path(key::serverAddress));
    store.remove(path(key::serverPort));
    store.remove(path(key::serverSsl));
}

bool Server::isSystemWide() const
{
    // Compares values, not where they come from: a user's entries that equal the system-wide ones
    // count as system-wide.
    return *this == systemWide();
}

Proxy Proxy::readFrom(const QSettings& store)
{
    const Proxy defaults;
    Proxy p;
    p.enabled = store.value(path(key::proxyEnabled), defaults.enabled).toBool();
    p.useSystemConnectionSettings =
        store.value(path(key::useSystemConnectionSettings), defaults.useSystemConnectionSettings)
            .toBool();
    p.address = store.value(path(key::proxyAddress), defaults.address).toString();
    p.port = store.value(path(key::proxyPort), defaults.port).toInt();
    p.userName = store.value(path(key::proxyUserName), defaults.userName).toString();
    // Still encrypted; whoever needs the password decrypts it with pageKey or connectionKey.
    p.encryptedPassword =
        store.value(path(key::proxyPassword), defaults.encryptedPassword).toByteArray();
    p.timeout = store.value(path(key::proxyTimeout), defaults.timeout).toString();
    return p;
}

void Proxy::writeTo(QSettings& store) const
{
    store.setValue(path(key::proxyEnabled), enabled);
    store.setValue(path(key::useSystemConnectionSettings), useSystemConnectionSettings);
    store.setValue(path(key::proxyAddress), address);
    store.setValue(path(key::proxyPort), port);
    store.setValue(path(key::proxyUserName), userName);
    store.setValue(path(key::proxyPassword), encryptedPassword);
    store.setValue(path(key::proxyTimeout), timeout);
}

bool readAutoCheck(const QSettings& store)
{
    // A store without this entry reads as enabled.
    return store.value(path(key::autoCheck), true).toBool();
}

void writeAutoCheck(QSettings& store, bool enabled)
{
    store.setValue(path(key::autoCheck), enabled);
}

QByteArray pageKey()
{
    return storeKey();
}

QByteArray connectionKey(const QSettings& store)
{
    // A user name stored as the bytes "ab", zero, "c" adds only "ab" to the key, because constData
    // is read again as a C string. A missing name adds nothing.
    const QByteArray userName = store.value(path(key::serverUserName)).toString().toUtf8();
    // Up to the first zero byte, as a C string would end.
    return storeKey() + QByteArray(userName.constData());
}

} // namespace settings
} // namespace zel::update
