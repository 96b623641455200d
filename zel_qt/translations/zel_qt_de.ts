<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>zel::qt::Download</name>
    <message>
        <source>The download link &quot;%1&quot; is not valid. Only http and https links are downloaded.</source>
        <translation>Der Download-Link „%1“ ist ungültig. Es werden nur http- und https-Links heruntergeladen.</translation>
    </message>
    <message>
        <source>The download folder &quot;%1&quot; cannot be created.</source>
        <translation>Der Download-Ordner „%1“ kann nicht angelegt werden.</translation>
    </message>
    <message>
        <source>The file &quot;%1&quot; cannot be created: %2</source>
        <translation>Die Datei „%1“ kann nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>Writing &quot;%1&quot; failed: %2</source>
        <translation>Das Schreiben von „%1“ ist fehlgeschlagen: %2</translation>
    </message>
    <message>
        <source>The download was cancelled.</source>
        <translation>Der Download wurde abgebrochen.</translation>
    </message>
    <message>
        <source>The download failed: %1</source>
        <translation>Der Download ist fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>the server sent no file</source>
        <translation>der Server hat keine Datei gesendet</translation>
    </message>
    <message>
        <source>The file &quot;%1&quot; cannot be continued.</source>
        <translation>Die Datei &quot;%1&quot; kann nicht fortgesetzt werden.</translation>
    </message>
    <message>
        <source>the server sent a part of the file that was not asked for</source>
        <translation>der Server hat einen Teil der Datei geschickt, nach dem nicht gefragt wurde</translation>
    </message>
    <message>
        <source>the connection ended after %1 of %2 bytes</source>
        <translation>die Verbindung endete nach %1 von %2 Bytes</translation>
    </message>
    <message>
        <source>its temporary file &quot;%1&quot; was replaced meanwhile</source>
        <translation>ihre vorläufige Datei &quot;%1&quot; wurde zwischendurch ersetzt</translation>
    </message>
</context>
<context>
    <name>zel::qt::DownloadProgressDialog</name>
    <message>
        <source>%1 s</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>%1 min %2 s</source>
        <translation>%1 min %2 s</translation>
    </message>
    <message>
        <source>%1 h %2 min</source>
        <translation>%1 h %2 min</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Downloading %1...</source>
        <translation>%1 wird heruntergeladen...</translation>
    </message>
    <message>
        <source>%1/s</source>
        <translation>%1/s</translation>
    </message>
    <message>
        <source>waiting for data</source>
        <translation>warte auf Daten</translation>
    </message>
    <message>
        <source>%1 received (%2)</source>
        <translation>%1 empfangen (%2)</translation>
    </message>
    <message>
        <source>%1 of %2 (%3)</source>
        <translation>%1 von %2 (%3)</translation>
    </message>
    <message>
        <source>%1 of %2 (%3, %4 left)</source>
        <translation>%1 von %2 (%3, noch %4)</translation>
    </message>
</context>
<context>
    <name>zel::qt::NetworkFailure</name>
    <message>
        <source>the server has no file at this address (HTTP %1)</source>
        <translation>der Server hat unter dieser Adresse keine Datei (HTTP %1)</translation>
    </message>
    <message>
        <source>the server refuses access to the file (HTTP %1)</source>
        <translation>der Server verweigert den Zugriff auf die Datei (HTTP %1)</translation>
    </message>
    <message>
        <source>the proxy did not accept the user name and password (HTTP 407)</source>
        <translation>der Proxy hat Benutzername und Passwort nicht angenommen (HTTP 407)</translation>
    </message>
    <message>
        <source>the server has a problem of its own (HTTP %1)</source>
        <translation>der Server hat selbst ein Problem (HTTP %1)</translation>
    </message>
    <message>
        <source>the server refused the request (HTTP %1)</source>
        <translation>der Server hat die Anfrage abgelehnt (HTTP %1)</translation>
    </message>
    <message>
        <source>the server refused the connection</source>
        <translation>der Server hat die Verbindung abgelehnt</translation>
    </message>
    <message>
        <source>the server&apos;s name was not found</source>
        <translation>der Name des Servers wurde nicht gefunden</translation>
    </message>
    <message>
        <source>the server sent no data for too long</source>
        <translation>der Server hat zu lange keine Daten gesendet</translation>
    </message>
    <message>
        <source>the server closed the connection too early</source>
        <translation>der Server hat die Verbindung zu früh geschlossen</translation>
    </message>
    <message>
        <source>no secure connection to the server could be made</source>
        <translation>es konnte keine sichere Verbindung zum Server aufgebaut werden</translation>
    </message>
    <message>
        <source>the proxy cannot be reached</source>
        <translation>der Proxy ist nicht erreichbar</translation>
    </message>
    <message>
        <source>the proxy did not accept the user name and password</source>
        <translation>der Proxy hat Benutzername und Passwort nicht angenommen</translation>
    </message>
    <message>
        <source>the server redirected the download too often or to an insecure address</source>
        <translation>der Server hat das Herunterladen zu oft oder an eine unsichere Adresse umgeleitet</translation>
    </message>
    <message>
        <source>network error %1</source>
        <translation>Netzwerkfehler %1</translation>
    </message>
    <message>
        <source>%1: &quot;%2&quot;</source>
        <translation>%1: „%2“</translation>
    </message>
</context>
<context>
    <name>zel::qt::UpdateDialog</name>
    <message>
        <source>%1 update</source>
        <translation>%1-Aktualisierung</translation>
    </message>
    <message>
        <source>A new version of %1 is available.</source>
        <translation>Eine neue Version von %1 ist verfügbar.</translation>
    </message>
    <message>
        <source>Installed version:</source>
        <translation>Installierte Version:</translation>
    </message>
    <message>
        <source>New version:</source>
        <translation>Neue Version:</translation>
    </message>
    <message>
        <source>Download from:</source>
        <translation>Herunterladen von:</translation>
    </message>
    <message>
        <source>Changes:</source>
        <translation>Änderungen:</translation>
    </message>
    <message>
        <source>%1 from %2</source>
        <translation>%1 von %2</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>unbekannt</translation>
    </message>
    <message>
        <source>Size:</source>
        <translation>Größe:</translation>
    </message>
    <message>
        <source>&amp;Download</source>
        <translation>&amp;Herunterladen</translation>
    </message>
    <message>
        <source>&amp;Skip this version</source>
        <translation>Diese Version &amp;überspringen</translation>
    </message>
    <message>
        <source>&amp;Later</source>
        <translation>&amp;Später</translation>
    </message>
</context>
<context>
    <name>zel::qt::UpdateManager</name>
    <message>
        <source>%1 update</source>
        <translation>%1-Aktualisierung</translation>
    </message>
    <message>
        <source>The new version was saved as
%1

It is not started automatically; install it when it suits you.</source>
        <translation>Die neue Version wurde gespeichert unter
%1

Sie wird nicht automatisch gestartet; installieren Sie sie, wann es Ihnen passt.</translation>
    </message>
    <message>
        <source>%1 %2 is available.</source>
        <translation>%1 %2 ist verfügbar.</translation>
    </message>
    <message>
        <source>The download was cancelled.</source>
        <translation>Der Download wurde abgebrochen.</translation>
    </message>
    <message>
        <source>The new version was downloaded before and is still complete:
%1

It is not started automatically; install it when it suits you.</source>
        <translation>Die neue Version wurde schon früher heruntergeladen und ist vollständig:
%1

Sie wird nicht automatisch gestartet; installieren Sie sie, wann es Ihnen passt.</translation>
    </message>
    <message>
        <source>The download failed.</source>
        <translation>Der Download ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>&amp;Open folder</source>
        <translation>&amp;Ordner öffnen</translation>
    </message>
    <message>
        <source>The new version was saved as
%1

The server did not say how large the file is, so its size could not be checked. It is not started automatically; install it when it suits you.</source>
        <translation>Die neue Version wurde gespeichert unter
%1

Der Server hat die Größe der Datei nicht genannt, daher konnte sie nicht geprüft werden. Sie wird nicht automatisch gestartet; installieren Sie sie, wann es Ihnen passt.</translation>
    </message>
    <message>
        <source>%1 %2 is available (skipped).</source>
        <translation>%1 %2 ist verfügbar (übersprungen).</translation>
    </message>
    <message>
        <source>%1 %2 is up to date.</source>
        <translation>%1 %2 ist aktuell.</translation>
    </message>
</context>
<context>
    <name>zel::qt::gui::option::Dialog</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Anwenden</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
</TS>
