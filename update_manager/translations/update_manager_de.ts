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
    <message>
        <source>The service answered with status %1.</source>
        <translation>Der Dienst hat mit Status %1 geantwortet.</translation>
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
    <name>zel::update::gui::option::ConnectionTest</name>
    <message>
        <source>Test connection</source>
        <translation>Verbindung testen</translation>
    </message>
    <message>
        <source>Step</source>
        <translation>Schritt</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>Ergebnis</translation>
    </message>
    <message>
        <source>Found</source>
        <translation>Befund</translation>
    </message>
    <message>
        <source>Checking the connection to %1...</source>
        <translation>Die Verbindung zu %1 wird geprüft...</translation>
    </message>
    <message>
        <source>Copy details</source>
        <translation>Details kopieren</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Adresse</translation>
    </message>
    <message>
        <source>Name resolution</source>
        <translation>Namensauflösung</translation>
    </message>
    <message>
        <source>TCP connection</source>
        <translation>TCP-Verbindung</translation>
    </message>
    <message>
        <source>Proxy tunnel</source>
        <translation>Proxy-Tunnel</translation>
    </message>
    <message>
        <source>TLS handshake</source>
        <translation>TLS-Handshake</translation>
    </message>
    <message>
        <source>HTTP exchange</source>
        <translation>HTTP-Austausch</translation>
    </message>
    <message>
        <source>Device list</source>
        <translation>Geräteliste</translation>
    </message>
    <message>
        <source>Mivex device</source>
        <translation>Mivex-Gerät</translation>
    </message>
    <message>
        <source>Session</source>
        <translation>Sitzung</translation>
    </message>
    <message>
        <source>Version query</source>
        <translation>Versionsabfrage</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Fehlgeschlagen</translation>
    </message>
    <message>
        <source>Skipped</source>
        <translation>Übersprungen</translation>
    </message>
    <message>
        <source> (%1 ms)</source>
        <translation> (%1 ms)</translation>
    </message>
    <message>
        <source>Every step passed: the connection to %1 works.</source>
        <translation>Alle Schritte bestanden: Die Verbindung zu %1 funktioniert.</translation>
    </message>
    <message>
        <source>The connection fails at &quot;%1&quot;: %2</source>
        <translation>Die Verbindung scheitert bei „%1“: %2</translation>
    </message>
    <message>
        <source>Test connection: %1</source>
        <translation>Verbindungstest: %1</translation>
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
    <message>
        <source>Test connection</source>
        <translation>Verbindung testen</translation>
    </message>
</context>
</TS>
