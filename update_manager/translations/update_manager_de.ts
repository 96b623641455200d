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
    <message>
        <source>&amp;Check for update</source>
        <translation>&amp;Nach Aktualisierung suchen</translation>
    </message>
    <message>
        <source>&amp;Options...</source>
        <translation>&amp;Optionen...</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Abbrechen</translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation>Wird abgebrochen...</translation>
    </message>
    <message>
        <source>&amp;Test connection...</source>
        <translation>Verbindung &amp;testen...</translation>
    </message>
    <message>
        <source>&amp;Server settings...</source>
        <translation>&amp;Servereinstellungen...</translation>
    </message>
</context>
<context>
    <name>zel::update::FailureText</name>
    <message>
        <source>No update server is set. Enter its address in the server settings.</source>
        <translation>Es ist kein Aktualisierungsserver eingestellt. Geben Sie seine Adresse in den Servereinstellungen ein.</translation>
    </message>
    <message>
        <source>The update server could not read its database.</source>
        <translation>Der Aktualisierungsserver konnte seine Datenbank nicht lesen.</translation>
    </message>
    <message>
        <source>The update server denied access to the version information.</source>
        <translation>Der Aktualisierungsserver hat den Zugriff auf die Versionsinformationen verweigert.</translation>
    </message>
    <message>
        <source>The update server answered with the error code %1.</source>
        <translation>Der Aktualisierungsserver hat mit dem Fehlercode %1 geantwortet.</translation>
    </message>
    <message>
        <source>the proxy of the system settings</source>
        <translation>der Proxy der Systemeinstellungen</translation>
    </message>
    <message>
        <source>No session with the update server %1 is open.</source>
        <translation>Es ist keine Sitzung mit dem Aktualisierungsserver %1 geöffnet.</translation>
    </message>
    <message>
        <source>The address of the update server, %1, is not valid. Check the server settings.</source>
        <translation>Die Adresse des Aktualisierungsservers, %1, ist ungültig. Prüfen Sie die Servereinstellungen.</translation>
    </message>
    <message>
        <source>The name of the update server %1 cannot be found. Check the server address and the network connection.</source>
        <translation>Der Name des Aktualisierungsservers %1 wurde nicht gefunden. Prüfen Sie die Serveradresse und die Netzwerkverbindung.</translation>
    </message>
    <message>
        <source>The update server %1 does not accept connections. Check the server address and port, or whether the service is running.</source>
        <translation>Der Aktualisierungsserver %1 nimmt keine Verbindungen an. Prüfen Sie Serveradresse und Port, oder ob der Dienst läuft.</translation>
    </message>
    <message>
        <source>The update server %1 did not respond in time. Check the network connection, or whether a firewall blocks the port.</source>
        <translation>Der Aktualisierungsserver %1 hat nicht rechtzeitig reagiert. Prüfen Sie die Netzwerkverbindung, oder ob eine Firewall den Port sperrt.</translation>
    </message>
    <message>
        <source>The proxy server %1 cannot be reached. Check the proxy settings.</source>
        <translation>Der Proxyserver %1 ist nicht erreichbar. Prüfen Sie die Proxyeinstellungen.</translation>
    </message>
    <message>
        <source>The proxy server %1 did not accept the user name and password. Check them in the proxy settings.</source>
        <translation>Der Proxyserver %1 hat Benutzername und Passwort nicht angenommen. Prüfen Sie sie in den Proxyeinstellungen.</translation>
    </message>
    <message>
        <source>The proxy server %1 does not let connections through to %2.</source>
        <translation>Der Proxyserver %1 lässt keine Verbindungen zu %2 durch.</translation>
    </message>
    <message>
        <source>No secure connection to %1 could be made. Check whether the server uses SSL.</source>
        <translation>Es konnte keine sichere Verbindung zu %1 aufgebaut werden. Prüfen Sie, ob der Server SSL verwendet.</translation>
    </message>
    <message>
        <source>The certificate of %1 is not trusted on this computer.</source>
        <translation>Dem Zertifikat von %1 wird auf diesem Computer nicht vertraut.</translation>
    </message>
    <message>
        <source>The certificate of %1 has expired or is not valid yet (check the computer&apos;s clock).</source>
        <translation>Das Zertifikat von %1 ist abgelaufen oder noch nicht gültig (prüfen Sie die Uhr des Computers).</translation>
    </message>
    <message>
        <source>The certificate of %1 is issued for another name.</source>
        <translation>Das Zertifikat von %1 ist auf einen anderen Namen ausgestellt.</translation>
    </message>
    <message>
        <source>The web server at %1 refused the request. Check the server address and port.</source>
        <translation>Der Webserver unter %1 hat die Anfrage abgelehnt. Prüfen Sie Serveradresse und Port.</translation>
    </message>
    <message>
        <source>%1 is not an update server. Check the server address and port.</source>
        <translation>%1 ist kein Aktualisierungsserver. Prüfen Sie Serveradresse und Port.</translation>
    </message>
    <message>
        <source>The server %1 offers no update repository.</source>
        <translation>Der Server %1 bietet kein Aktualisierungsarchiv an.</translation>
    </message>
    <message>
        <source>The update server %1 refused the session.</source>
        <translation>Der Aktualisierungsserver %1 hat die Sitzung abgelehnt.</translation>
    </message>
    <message>
        <source>The update server %1 accepted the request but did not answer in time.</source>
        <translation>Der Aktualisierungsserver %1 hat die Anfrage angenommen, aber nicht rechtzeitig geantwortet.</translation>
    </message>
    <message>
        <source>The connection to %1 broke off during the exchange.</source>
        <translation>Die Verbindung zu %1 ist während des Austauschs abgebrochen.</translation>
    </message>
    <message>
        <source>The reply of %1 is larger than this program accepts.</source>
        <translation>Die Antwort von %1 ist größer, als dieses Programm annimmt.</translation>
    </message>
    <message>
        <source>The update server %1 reported an error.</source>
        <translation>Der Aktualisierungsserver %1 hat einen Fehler gemeldet.</translation>
    </message>
    <message>
        <source>The check was cancelled.</source>
        <translation>Die Prüfung wurde abgebrochen.</translation>
    </message>
    <message>
        <source>The exchange with %1 failed.</source>
        <translation>Der Austausch mit %1 ist fehlgeschlagen.</translation>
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
    <message>
        <source>&amp;Use system settings</source>
        <translation>&amp;Systemeinstellungen verwenden</translation>
    </message>
    <message>
        <source>Server &amp;address</source>
        <translation>Serveradr&amp;esse</translation>
    </message>
    <message>
        <source>&amp;Port</source>
        <translation>&amp;Port</translation>
    </message>
    <message>
        <source>&amp;Secure connection (SSL)</source>
        <translation>Sic&amp;here Verbindung (SSL)</translation>
    </message>
    <message>
        <source>No server address is entered.</source>
        <translation>Es ist keine Serveradresse eingegeben.</translation>
    </message>
    <message>
        <source>Enter only the server&apos;s name or IP address, without &quot;%1&quot;: the port and the secure connection have fields of their own.</source>
        <translation>Geben Sie nur den Namen oder die IP-Adresse des Servers ein, ohne „%1“: Port und sichere Verbindung haben eigene Felder.</translation>
    </message>
    <message>
        <source>A server address has no path: enter only the server&apos;s name or IP address.</source>
        <translation>Eine Serveradresse hat keinen Pfad: Geben Sie nur den Namen oder die IP-Adresse des Servers ein.</translation>
    </message>
    <message>
        <source>Enter the port in the port field, not after the address.</source>
        <translation>Geben Sie den Port im Feld „Port“ ein, nicht hinter der Adresse.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a valid host name or IP address.</source>
        <translation>„%1“ ist kein gültiger Rechnername und keine gültige IP-Adresse.</translation>
    </message>
</context>
<context>
    <name>zel::update::gui::option::CheckFindings</name>
    <message>
        <source>the system&apos;s proxy settings choose the route</source>
        <translation>die Proxyeinstellungen des Systems bestimmen den Weg</translation>
    </message>
    <message>
        <source>plain HTTP goes through the proxy without a tunnel</source>
        <translation>einfaches HTTP geht ohne Tunnel durch den Proxy</translation>
    </message>
    <message>
        <source>no proxy</source>
        <translation>kein Proxy</translation>
    </message>
    <message>
        <source>plain HTTP</source>
        <translation>einfaches HTTP</translation>
    </message>
    <message>
        <source>an anonymous session is open</source>
        <translation>eine anonyme Sitzung ist geöffnet</translation>
    </message>
    <message>
        <source>a session as &quot;%1&quot; is open</source>
        <translation>eine Sitzung als „%1“ ist geöffnet</translation>
    </message>
    <message>
        <source>the session is closed</source>
        <translation>die Sitzung ist geschlossen</translation>
    </message>
    <message>
        <source>the list is empty</source>
        <translation>die Liste ist leer</translation>
    </message>
    <message>
        <source>%1 device(s)</source>
        <translation>%1 Gerät(e)</translation>
    </message>
    <message>
        <source>id %1, type &quot;%2&quot;, time-out %3 s</source>
        <translation>ID %1, Typ „%2“, Zeitlimit %3 s</translation>
    </message>
    <message>
        <source>connected to the proxy %1</source>
        <translation>verbunden mit dem Proxy %1</translation>
    </message>
    <message>
        <source>connected to %1</source>
        <translation>verbunden mit %1</translation>
    </message>
    <message>
        <source>%1: resolved</source>
        <translation>%1: aufgelöst</translation>
    </message>
    <message>
        <source>CONNECT answered %1</source>
        <translation>CONNECT beantwortet mit %1</translation>
    </message>
    <message>
        <source>%1, certificate verified for %2</source>
        <translation>%1, Zertifikat geprüft für %2</translation>
    </message>
    <message>
        <source>&quot;zdev:list&quot;: no reply</source>
        <translation>„zdev:list“: keine Antwort</translation>
    </message>
    <message>
        <source>no version record for %1 yet</source>
        <translation>noch kein Versionseintrag für %1</translation>
    </message>
    <message>
        <source>certificate %1: subject %2, issuer %3, valid %4 to %5</source>
        <translation>Zertifikat %1: Inhaber %2, Aussteller %3, gültig von %4 bis %5</translation>
    </message>
    <message>
        <source>%1: %2 to %3, through the proxy %4 as &quot;%5&quot;</source>
        <translation>%1: %2 zu %3, über den Proxy %4 als „%5“</translation>
    </message>
    <message>
        <source>%1: %2 to %3, through the proxy %4</source>
        <translation>%1: %2 zu %3, über den Proxy %4</translation>
    </message>
    <message>
        <source>%1: %2 to %3, with the system&apos;s proxy settings</source>
        <translation>%1: %2 zu %3, mit den Proxyeinstellungen des Systems</translation>
    </message>
    <message>
        <source>%1: %2 to %3</source>
        <translation>%1: %2 zu %3</translation>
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
    <message>
        <source>Detail: %1</source>
        <translation>Einzelheit: %1</translation>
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
        <source>Proxy Settings</source>
        <translation>Proxyeinstellungen</translation>
    </message>
    <message>
        <source>Check for updates at &amp;startup</source>
        <translation>Beim &amp;Start nach Aktualisierungen suchen</translation>
    </message>
    <message>
        <source>A&amp;dvanced...</source>
        <translation>&amp;Erweitert...</translation>
    </message>
    <message>
        <source>&amp;Enable Proxy Server</source>
        <translation>Proxyserver a&amp;ktivieren</translation>
    </message>
    <message>
        <source>Use &amp;Internet Explorer settings</source>
        <translation>&amp;Internet-Explorer-Einstellungen verwenden</translation>
    </message>
    <message>
        <source>Se&amp;rver address</source>
        <translation>Server&amp;adresse</translation>
    </message>
    <message>
        <source>P&amp;ort</source>
        <translation>P&amp;ort</translation>
    </message>
    <message>
        <source>&amp;Username</source>
        <translation>&amp;Benutzername</translation>
    </message>
    <message>
        <source>&amp;Password</source>
        <translation>&amp;Passwort</translation>
    </message>
    <message>
        <source>Proxy &amp;timeout in seconds</source>
        <translation>Proxy-&amp;Zeitlimit in Sekunden</translation>
    </message>
    <message>
        <source>Test co&amp;nnection</source>
        <translation>&amp;Verbindung testen</translation>
    </message>
</context>
</TS>
