"""mivexd driven by zeep, a SOAP stack that is not ours, from nothing but
the WSDL that mivexd serves: every operation of both services, each result
checked against what mivex (our client) reads back, or, for operations that
have nothing to read them back, against the database.

What zeep does differently from our client is written down in mivexd's
README ("Calling the service from Python").
"""

import contextlib
import io
import os
import re
import sqlite3
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get("ZEL_TESTSUPPORT_PYTHON", ""))

import zeep  # noqa: E402
import zeep.exceptions  # noqa: E402

import requests  # noqa: E402
from lxml import etree  # noqa: E402
from zeep.transports import Transport  # noqa: E402

from mivex_testing import Mivexd, mivex, self_signed_certificate  # noqa: E402


def wire_schemas():
    """The generated schemas with the SOAP 1.1 envelope, as lxml reads them."""
    wsdl_dir = os.environ["ZEL_WSDL_DIR"]
    imports = [("http://schemas.xmlsoap.org/soap/envelope/",
                os.path.join(os.environ["ZEL_TESTSUPPORT_DATA"], "soap-envelope.xsd"))]
    for name in ("zdev.xsd", "tolvar.xsd"):
        path = os.path.join(wsdl_dir, name)
        imports.append((etree.parse(path).getroot().get("targetNamespace"), path))
    driver = "".join(f'<xs:import namespace="{ns}" schemaLocation="file://{path}"/>'
                     for ns, path in imports)
    return etree.XMLSchema(etree.fromstring(
        f'<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">{driver}</xs:schema>'))


class CheckedMessages(zeep.Plugin):
    """Checks every request zeep writes, and every reply it gets, against
    the generated schemas."""

    schema = None

    def __init__(self):
        if CheckedMessages.schema is None:
            CheckedMessages.schema = wire_schemas()
        self.problems = []

    def check(self, envelope, what):
        if not self.schema.validate(envelope):
            self.problems.append(f"{what}: {self.schema.error_log}")

    def egress(self, envelope, http_headers, operation, binding_options):
        self.check(envelope, "request " + operation.name)
        return envelope, http_headers

    def ingress(self, envelope, http_headers, operation):
        self.check(envelope, "reply to " + operation.name)
        return envelope, http_headers


class Zeep(unittest.TestCase):
    def setUp(self):
        self.service = Mivexd()
        self.addCleanup(self.service.__exit__)
        self.url = self.service.url
        wsdl = self.url + "/wsdl/"
        self.messages = CheckedMessages()
        self.dm = zeep.Client(wsdl + "DeviceManager.wsdl", plugins=[self.messages]).service
        self.mx = zeep.Client(wsdl + "Mivex.wsdl", plugins=[self.messages]).service

    def tearDown(self):
        self.assertEqual(self.messages.problems, [])

    def open_as(self, user, password, mode="SERVICE-READ-WRITE"):
        return self.dm.openAuthenticated(
            id=1, credentials={"user-id": user, "user-password": password}, accessMode=mode)

    def admin(self, *arguments, **options):
        return mivex(self.url, *arguments, user="admin", password="admin-pw", **options)

    def test_DeviceManagerOperations(self):
        devices = self.dm.list()
        self.assertEqual(len(devices), 1)
        device = devices[0]
        self.assertEqual((device.id, device.type, device.maxTimeout), (1, "Mivex", 60))

        token = self.dm.open(id=device.id, accessMode="SERVICE-READ")
        self.assertIsInstance(token, int)
        self.assertNotEqual(token, 0)
        # An access mode as a number: read as its value.
        self.assertNotEqual(self.dm.open(id=1, accessMode=1), 0)
        authenticated = self.open_as("anna", "anna-demo")
        self.assertNotEqual(authenticated, token)

        self.assertIsNone(self.dm.keepAlive(token=token))
        reply = self.mx.getVersionInfo2(token=token, id="Tessamix")
        self.assertEqual(reply.status, "MIVEX-SUCCESS")
        self.assertIsNone(self.dm.close(token=token))
        # The service refuses what belongs to no open session with a fault.
        with self.assertRaises(zeep.exceptions.Fault):
            self.dm.keepAlive(token=token)
        with self.assertRaises(zeep.exceptions.Fault):
            self.open_as("anna", "wrong")
        self.assertEqual(self.mx.getVersionInfo2(token=token, id="Tessamix").status,
                         "MIVEX-ACCESSDENIED")

        # The session opened by zeep is the one mivexd logs for anna.
        self.assertEqual(self.mx.setContent(token=authenticated, identifier="by-zeep",
                                            data={"content": "x"}), "MIVEX-SUCCESS")
        self.dm.close(token=authenticated)
        self.service.stop()
        self.assertIn("tolvar:setContent MIVEX-SUCCESS by anna", self.service.log())

    def test_VersionsContentsAndPreviews(self):
        token = self.open_as("admin", "admin-pw")
        self.assertEqual(self.mx.setVersionInfo2(
            token=token, id="Tool",
            data={"major": 2, "minor": 1, "patch": 7, "build": 415, "link": "http://x/t.zip",
                  "password": "zip-pw", "changes": "better"}), "MIVEX-SUCCESS")
        status, record = mivex(self.url, "getVersionInfo2", "Tool")
        self.assertEqual(status, 0)
        self.assertEqual((record["major"], record["minor"], record["patch"], record["build"],
                          record["link"], record["password"], record["changes"]),
                         (2, 1, 7, 415, "http://x/t.zip", "zip-pw", "better"))
        got = self.mx.getVersionInfo2(token=token, id="Tessamix")
        status, record = mivex(self.url, "getVersionInfo2", "Tessamix")
        for field in ("major", "minor", "patch", "build", "link", "changes"):
            self.assertEqual(getattr(got, field), record[field], field)
        self.assertEqual(self.mx.getVersionInfo2(token=token, id="none").status, "MIVEX-NOTFOUND")

        # The older version operations, which our client never sends.
        self.assertEqual(self.mx.setVersionInfoById(
            token=token, id="Old", data={"major": 3, "minor": 0, "build": 9, "link": "l",
                                         "password": ""}), "MIVEX-SUCCESS")
        old = self.mx.getVersionInfoById(token=token, id="Old")
        self.assertEqual((old.major, old.build, old.status), (3, 9, "MIVEX-SUCCESS"))
        status, record = mivex(self.url, "getVersionInfo2", "Old")
        self.assertEqual((record["major"], record["patch"], record["build"]), (3, 0, 9))
        self.assertEqual(self.mx.setVersionInfo(
            token=token, data={"major": 1, "minor": 1, "build": 20100301, "link": "l2",
                               "password": ""}), "MIVEX-SUCCESS")
        self.assertEqual(self.mx.getVersionInfo(token=token).link, "l2")

        # Text goes out as ISO 8859-1 characters, one byte each.
        self.assertEqual(self.mx.setContent(token=token, identifier="note",
                                            data={"content": "caf\u00e9 & <tags>"}),
                         "MIVEX-SUCCESS")
        with tempfile.TemporaryDirectory() as out:
            path = os.path.join(out, "note")
            status, _ = mivex(self.url, "getContent", "note", "--output", path)
            self.assertEqual(status, 0)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), b"caf\xe9 & <tags>")
        # A character beyond U+00FF has no byte: the service refuses it.
        with self.assertRaises(zeep.exceptions.TransportError) as refused:
            self.mx.setContent(token=token, identifier="note", data={"content": "\u20ac"})
        self.assertEqual(refused.exception.status_code, 400)
        content = self.mx.getContent(token=token, identifier="note")
        self.assertEqual((content.data, content.status), (b"caf\xe9 & <tags>", "MIVEX-SUCCESS"))
        missing = self.mx.getContent(token=token, identifier="none")
        self.assertEqual((missing.data, missing.status), (None, "MIVEX-NOTFOUND"))

        preview = self.mx.getPreview(token=token, identifier="arch-bridge")
        with tempfile.TemporaryDirectory() as out:
            path = os.path.join(out, "preview")
            status, record = mivex(self.url, "getPreview", "arch-bridge", "--output", path)
            with open(path, "rb") as f:
                self.assertEqual(preview.data, f.read())
        self.assertEqual((preview.rev, preview.size, preview.owner),
                         (record["rev"], record["size"], record["owner"]))

    def test_Models(self):
        token = self.open_as("anna", "anna-demo")
        payload = bytes(range(256)) * 3
        self.assertEqual(self.mx.addModel(token=token, identifier="m1", data={
            "data": payload, "path": ["Models"], "doit": True}), "MIVEX-SUCCESS")
        self.assertEqual(self.mx.addModel(token=token, identifier="m1", data={
            "data": payload, "path": ["Models"], "doit": True}), "MIVEX-ALREADYEXISTS")
        self.assertEqual(self.mx.modifyModel(token=token, identifier="m1", data={
            "data": payload[:100], "doit": True}), "MIVEX-SUCCESS")
        with tempfile.TemporaryDirectory() as out:
            path = os.path.join(out, "model")
            status, record = mivex(self.url, "getModel", "m1", "--output", path)
            self.assertEqual(status, 0)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), payload[:100])
        model = self.mx.getModel(token=token, identifier="m1")
        self.assertEqual((model.data, model.rev, model.owner),
                         (payload[:100], record["rev"], record["owner"]))

        self.assertEqual(self.mx.moveModel(token=token, identifier="m1",
                                           data={"newParent": ["Archive"]}),
                         "MIVEX-SUCCESS")
        listing = self.mx.getRevisionsOwnersSizes(token=token)
        status, record = mivex(self.url, "getRevisionsOwnersSizes")
        self.assertEqual((listing.ids, listing.revs, listing.owners, listing.sizes),
                         (record["ids"], record["revs"], record["owners"], record["sizes"]))
        self.assertIn("m1", listing.ids)
        self.assertEqual(self.mx.removeModel(token=token, identifier="m1"),
                         "MIVEX-SUCCESS")
        status, _ = mivex(self.url, "getModel", "m1", "--output", os.devnull)
        self.assertEqual(status, 12, "MIVEX-NOTFOUND after the removal")

    def test_UsersAndDirectories(self):
        token = self.open_as("admin", "admin-pw")
        person = {"role": 1, "first": "Fred", "last": "Feuerstein", "email": "fred@example.org",
                  "homepage": "", "country": "DE", "zip": "1", "city": "Bedrock", "address": "",
                  "phone": "", "cellphone": ""}
        self.assertEqual(self.mx.addUser(token=token, **{"user-id": "fred"},
                                         data={"passwd": "fred-pw", **person}),
                         "MIVEX-SUCCESS")
        status, record = self.admin("getUser", "fred")
        self.assertEqual(status, 0)
        for field, value in person.items():
            self.assertEqual(record[field], value, field)
        self.assertEqual(self.mx.modifyUser(token=token, **{"user-id": "fred"},
                                            data={**person, "city": "Steinhausen"}),
                         "MIVEX-SUCCESS")
        got = self.mx.getUser(token=token, **{"user-id": "fred"})
        self.assertEqual((got.city, got.status), ("Steinhausen", "MIVEX-SUCCESS"))
        users = self.mx.getUserList(token=token)
        status, record = self.admin("getUserList")
        self.assertEqual(users["user-ids"], record["userIds"])
        self.assertEqual(self.mx.setUserPassword(
            token=token, **{"user-id": "fred"},
            data={"own-password": "admin-pw", "new-password": "fred-new"}),
            "MIVEX-SUCCESS")
        status, _ = mivex(self.url, "getVersionInfo2", "Tessamix", user="fred",
                          password="fred-new")
        self.assertEqual(status, 0, "fred logs in with the new password")
        self.assertEqual(self.mx.removeUser(token=token, **{"user-id": "fred"}),
                         "MIVEX-SUCCESS")
        self.assertEqual(self.admin("getUser", "fred")[0], 12)

        def add_model_into(path):
            return self.admin("addModel", "probe-" + path.replace("/", "-"), path, "true",
                              input_bytes=b"probe")[0]

        self.assertEqual(self.mx.addDirectory(token=token, data={
            "parent": [], "en": "Work", "de": "Arbeit", "fr": "Travail", "es": "Trabajo"}),
            "MIVEX-SUCCESS")
        self.assertEqual(self.mx.addDirectory(token=token, data={
            "parent": ["Work"], "en": "Done", "de": "", "fr": "", "es": ""}),
            "MIVEX-SUCCESS")
        self.assertEqual(add_model_into("Work/Done"), 0)
        self.assertEqual(self.mx.modifyDirectory(token=token, data={
            "path": ["Work", "Done"], "en": "Finished", "de": "Erledigt", "fr": "", "es": ""
        }), "MIVEX-SUCCESS")
        self.assertEqual(self.mx.moveDirectory(token=token, data={
            "path": ["Work", "Finished"], "newParent": []}), "MIVEX-SUCCESS")
        self.assertEqual(add_model_into("Finished"), 0)
        self.assertEqual(self.mx.removeDirectory(token=token, data={"path": ["Work"]}),
                         "MIVEX-SUCCESS")
        self.assertEqual(add_model_into("Work"), 13, "MIVEX-TARGETNOTFOUND once removed")

    def test_TranslationsDocumentationAndPartnerItems(self):
        # Nothing reads these back through the service: the database shows them.
        token = self.open_as("admin", "admin-pw")
        calls = [
            self.mx.setTranslation(token=token, key="greeting",
                                   data={"language": "de", "data": "Gr\u00fc\u00df Gott"}),
            self.mx.setDocumentationSource(token=token, index="7",
                                           data={"name": "Handbuch", "flags": "3"}),
            self.mx.setPelkoItem(token=token, id="P-7", data={"partnumber": "4711"}),
            self.mx.setPelkoDocu(token=token, id="P-7", data={
                "sourceindex": "7", "linklanguage": "en", "link": "http://x/p7.pdf"}),
        ]
        self.assertEqual(calls, ["MIVEX-SUCCESS"] * 4)
        db = sqlite3.connect(f"file:{self.service.database}?mode=ro", uri=True)
        self.addCleanup(db.close)
        db.text_factory = lambda b: b.decode("latin-1")
        self.assertEqual(db.execute("SELECT text FROM translations WHERE key='greeting' AND "
                                    "language='de'").fetchone(), ("Gr\u00fc\u00df Gott",))
        self.assertEqual(db.execute("SELECT name, flags FROM documentation_sources WHERE "
                                    "source_index='7'").fetchone(), ("Handbuch", "3"))
        self.assertEqual(db.execute("SELECT partnumber FROM pelko_items WHERE id='P-7'")
                         .fetchone(), ("4711",))
        self.assertEqual(db.execute("SELECT link FROM pelko_docs WHERE item_id='P-7' AND "
                                    "source_index='7' AND link_language='en'").fetchone(),
                         ("http://x/p7.pdf",))
        anonymous = self.dm.open(id=1, accessMode="SERVICE-READ")
        self.assertEqual(self.mx.setPelkoItem(token=anonymous, id="P-8",
                                              data={"partnumber": "1"}),
                         "MIVEX-ACCESSDENIED")

    def test_ServedDescriptionsAreSelfContained(self):
        # The WSDL names the address it was fetched from, and its schema
        # comes from beside it: a client needs nothing else.
        client = zeep.Client(self.url + "/wsdl/Mivex.wsdl")
        addresses = [port.binding_options["address"]
                     for service in client.wsdl.services.values()
                     for port in service.ports.values()]
        self.assertEqual(addresses, [self.url + "/"])
        operations = {name for service in client.wsdl.services.values()
                      for port in service.ports.values() for name in port.binding._operations}
        self.assertEqual(len(operations), 29)

    def test_OverTls(self):
        # Over HTTPS the WSDL names the https address; zeep verifies the
        # service's certificate against the file it is given.
        with tempfile.TemporaryDirectory() as files:
            certificate, key = self_signed_certificate(files)
            with Mivexd("--tls-cert", certificate, "--tls-key", key) as service:
                session = requests.Session()
                session.verify = certificate
                # Else REQUESTS_CA_BUNDLE, where it is set, wins over verify.
                session.trust_env = False
                transport = Transport(session=session)
                wsdl = service.url + "/wsdl/"
                client = zeep.Client(wsdl + "DeviceManager.wsdl", transport=transport)
                addresses = [port.binding_options["address"]
                             for s in client.wsdl.services.values() for port in s.ports.values()]
                self.assertEqual(addresses, [service.url + "/"])
                self.assertTrue(service.url.startswith("https://"))
                token = client.service.open(id=1, accessMode="SERVICE-READ")
                mx = zeep.Client(wsdl + "Mivex.wsdl", transport=transport).service
                self.assertEqual(mx.getVersionInfo2(token=token, id="Tessamix").build, 20100301)
                with self.assertRaises(requests.exceptions.SSLError):
                    zeep.Client(wsdl + "Mivex.wsdl")  # the system's CAs do not know it

    def test_ReadmeExample(self):
        # The five lines of the README, against this service.
        readme = os.path.join(os.path.dirname(__file__), "..", "..", "..", "README.md")
        with open(readme) as f:
            text = f.read()
        example = re.search(r"<!-- zeep-example[^>]*-->\n```python\n(.*?)```", text, re.S)
        self.assertIsNotNone(example, "the README has its zeep example")
        code = example.group(1)
        self.assertEqual(len(code.strip().splitlines()), 5)
        output = io.StringIO()
        with contextlib.redirect_stdout(output):
            exec(code.replace("http://127.0.0.1:8080", self.url), {})
        self.assertIn("'build': 20100301", output.getvalue())
        self.assertIn("'status': 'MIVEX-SUCCESS'", output.getvalue())


if __name__ == "__main__":
    unittest.main(verbosity=2)
