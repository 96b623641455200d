#pragma once

#include <QByteArray>
#include <QString>

class QSettings;

namespace zel::update {

/// The program's part of the settings store: the names of its entries,
/// what a missing entry reads as, and the keys of the stored proxy
/// password. The connection, the options page, the tests and the tools all
/// go through here, so that a name or a default exists once.
namespace settings {

/// Paths of the entries ("group/key"). They are the stored format: other
/// builds and administrators' system-wide files rely on them.
namespace key {
inline constexpr char serverAddress[] = "tolserver/address";
inline constexpr char serverPort[] = "tolserver/port";
inline constexpr char serverSsl[] = "tolserver/ssl";
inline constexpr char autoCheck[] = "tolserver/autocheck";
inline constexpr char serverUserName[] = "tolserver/username";
inline constexpr char proxyEnabled[] = "ProxyServer/enabled";
inline constexpr char useSystemConnectionSettings[] = "ProxyServer/useIEConnectionSettings";
inline constexpr char proxyAddress[] = "ProxyServer/address";
inline constexpr char proxyPort[] = "ProxyServer/port";
inline constexpr char proxyUserName[] = "ProxyServer/username";
inline constexpr char proxyPassword[] = "ProxyServer/password";
inline constexpr char proxyTimeout[] = "ProxyServer/timeout";
/// The main window's size and position when it was last closed.
inline constexpr char windowGeometry[] = "MainWindow/geometry";
} // namespace key

/// Group "tolserver": where the update service is. A default-constructed
/// value is what an empty store reads as.
struct Server
{
    QString address;
    int port = 0;
    bool ssl = false;

    /// The values as `store` gives them (the user's, or the system-wide
    /// ones through the fallback).
    static Server readFrom(const QSettings& store);
    /// The values of the system-wide store alone.
    static Server systemWide();
    void writeTo(QSettings& store) const;
    /// Removes the user's values, so that the system-wide ones apply again.
    static void removeFrom(QSettings& store);

    /// True when the values read through the fallback are those of the
    /// system-wide store, i.e. the user has not overridden them.
    bool isSystemWide() const;

    friend bool operator==(const Server& a, const Server& b)
    {
        return a.address == b.address && a.port == b.port && a.ssl == b.ssl;
    }
    friend bool operator!=(const Server& a, const Server& b) { return !(a == b); }
};

/// Group "ProxyServer": the route to the service. The password is kept as
/// stored, encrypted; see `pageKey` and `connectionKey`.
struct Proxy
{
    bool enabled = false;
    bool useSystemConnectionSettings = true;
    QString address;
    int port = 0;
    QString userName;
    QByteArray encryptedPassword;
    /// The text of its field, never checked and not used by the connection.
    QString timeout;

    static Proxy readFrom(const QSettings& store);
    void writeTo(QSettings& store) const;
};

/// "tolserver/autocheck": whether to check for an update at start-up.
bool readAutoCheck(const QSettings& store);
void writeAutoCheck(QSettings& store, bool enabled);

/// The key that the options page encrypts and decrypts the proxy password
/// with: the store key of the build alone.
QByteArray pageKey();

/// The key that the connection decrypts the proxy password with: the store
/// key followed by "tolserver/username" (its UTF-8 bytes up to the first
/// zero byte). The two agree only while no user name is stored, which this
/// program never writes; the name was meant to tie the password to an
/// account, so a password stored for another account reads as garbage
/// rather than as someone else's secret.
QByteArray connectionKey(const QSettings& store);

} // namespace settings

/// The key of the stored proxy password; a setting of the build.
QByteArray storeKey();

} // namespace zel::update
