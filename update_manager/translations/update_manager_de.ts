<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>tessamix::update::manager::MainWindow</name>
    <message>
        <source>(unknown)</source>
        <translation>(unbekannt)</translation>
    </message>
    <message>
        <source>Check for update</source>
        <translation>Nach Aktualisierung suchen</translation>
    </message>
    <message>
        <source>Options...</source>
        <translation>Optionen...</translation>
    </message>
    <message>
        <source>Tessamix update manager</source>
        <translation>Tessamix-Aktualisierungsverwaltung</translation>
    </message>
    <message>
        <source>Current version:</source>
        <translation>Installierte Version:</translation>
    </message>
    <message>
        <source>Latest version available:</source>
        <translation>Neueste verfügbare Version:</translation>
    </message>
    <message>
        <source>Connecting...</source>
        <translation>Verbindung wird hergestellt...</translation>
    </message>
    <message>
        <source>Retrieving version information...</source>
        <translation>Versionsinformationen werden abgerufen...</translation>
    </message>
    <message>
        <source>Error: %1</source>
        <translation>Fehler: %1</translation>
    </message>
    <message>
        <source>The connection was refused by the server.</source>
        <translation>Der Server hat die Verbindung abgelehnt.</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>Optionen</translation>
    </message>
    <message>
        <source>Last confirmed by the server: %1</source>
        <translation>Zuletzt vom Server bestätigt: %1</translation>
    </message>
</context>
<context>
    <name>zel::update::Server</name>
    <message>
        <source>A database error occurred.</source>
        <translation>Ein Datenbankfehler ist aufgetreten.</translation>
    </message>
    <message>
        <source>Access denied!</source>
        <translation>Zugriff verweigert!</translation>
    </message>
    <message>
        <source>Unknown Error! Perhaps your connection was lost.</source>
        <translation>Unbekannter Fehler! Vielleicht wurde die Verbindung unterbrochen.</translation>
    </message>
</context>
<context>
    <name>zel::update::gui::option::AdvancedSettings</name>
    <message>
        <source>Use system settings</source>
        <translation>Systemeinstellungen verwenden</translation>
    </message>
    <message>
        <source>Server address</source>
        <translation>Serveradresse</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Secure connection (SSL)</source>
        <translation>Sichere Verbindung (SSL)</translation>
    </message>
    <message>
        <source>Advanced server settings</source>
        <translation>Erweiterte Servereinstellungen</translation>
    </message>
    <message>
        <source>Invalid server data</source>
        <translation>Ungültige Serverdaten</translation>
    </message>
    <message>
        <source>The URL you entered is not valid!</source>
        <translation>Die eingegebene URL ist ungültig!</translation>
    </message>
</context>
<context>
    <name>zel::update::gui::option::Settings</name>
    <message>
        <source>Update server</source>
        <translation>Aktualisierungsserver</translation>
    </message>
    <message>
        <source>Server Settings</source>
        <translation>Servereinstellungen</translation>
    </message>
    <message>
        <source>Check for updates at startup</source>
        <translation>Beim Start nach Aktualisierungen suchen</translation>
    </message>
    <message>
        <source>Advanced...</source>
        <translation>Erweitert...</translation>
    </message>
    <message>
        <source>Enable Proxy Server</source>
        <translation>Proxyserver aktivieren</translation>
    </message>
    <message>
        <source>Use Internet Explorer settings</source>
        <translation>Internet-Explorer-Einstellungen verwenden</translation>
    </message>
    <message>
        <source>Proxy Settings</source>
        <translation>Proxyeinstellungen</translation>
    </message>
    <message>
        <source>Server address</source>
        <translation>Serveradresse</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Benutzername</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>Proxy timeout in seconds</source>
        <translation>Proxy-Zeitlimit in Sekunden</translation>
    </message>
</context>
</TS>
