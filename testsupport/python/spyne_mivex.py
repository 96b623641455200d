"""A small Mivex service made with spyne, a general SOAP server library that
is not ours: the device manager's list, open, close and keepAlive, and the
repository's getVersionInfo2, getModel and getRevisionsOwnersSizes, declared
in spyne's own terms after the generated descriptions (the WSDL and schemas
that mivexd serves under /wsdl/); the tests check each of its replies
against those schemas. It writes them in spyne's own form (its prefixes,
only the namespaces it uses, a single-quoted XML declaration, HTTP/1.0 and
a closed connection after each reply, an empty faultactor), which a client
of the Mivex protocols must read as it reads ours.

    /usr/bin/python3 spyne_mivex.py [DOMAIN [TIMEOUT [1.1|1.2]]]

DOMAIN is the operator's domain of the device-manager namespace
("urn:DOMAIN/DeviceManager"), TIMEOUT the device's session time-out in
seconds (default 60; a client keeps its session alive at half of it), and
the last argument the SOAP version of the replies (default 1.1; requests
are SOAP 1.1 either way, as a Mivex client sends them). The
service listens on a free port of 127.0.0.1, prints "spyne mivex listening
on http://127.0.0.1:PORT" and serves until SIGTERM or SIGINT.

Its data: device 1 of type "Mivex"; one anonymous account and "anna" with
password "anna-demo"; the version record of "Tessamix" 1.1.0 Build
20100301; the model "gear" of anna; three objects in the listing.
"""

import io
import logging
import signal
import socketserver
import sys
import threading
from wsgiref.simple_server import WSGIRequestHandler, WSGIServer, make_server

from lxml import etree
from spyne import Application, ByteArray, ComplexModel, Integer, ServiceBase, Unicode, UnsignedInteger, rpc
from spyne.error import Fault
from spyne.protocol.soap import Soap11, Soap12
from spyne.server.wsgi import WsgiApplication

DOMAIN = sys.argv[1] if len(sys.argv) > 1 else "zel-gmbh.de"
ZDEV = f"urn:{DOMAIN}/DeviceManager"
TOLVAR = "urn:tolvar"

MODEL = b"\x00\x01\x02 gear model \xfe\xff"
VERSION = dict(major=1, minor=1, patch=0, build=20100301,
               link="http://127.0.0.1:8080/downloads/Tessamix-1.1.0.zip", password="",
               changes="Tessamix 1.1.0 from spyne: faster model import")
TIMEOUT = int(sys.argv[2]) if len(sys.argv) > 2 else 60
REPLY_PROTOCOL = Soap12 if len(sys.argv) > 3 and sys.argv[3] == "1.2" else Soap11

sessions = {}
next_token = [1000]
lock = threading.Lock()


class Descriptor(ComplexModel):
    __namespace__ = ZDEV
    _type_info = [("id", Integer), ("vendor", Unicode), ("type", Unicode),
                  ("description", Unicode), ("versionMajor", Integer),
                  ("versionMinor", Integer), ("maxTimeout", Integer), ("status", Unicode)]


class Credentials(ComplexModel):
    __namespace__ = ZDEV
    _type_info = [("user-id", Unicode), ("user-password", Unicode)]


def zdev(name):
    return "{%s}%s" % (ZDEV, name)


def tolvar(name):
    return "{%s}%s" % (TOLVAR, name)


def session_of(token):
    with lock:
        return sessions.get(token)


def open_session(user):
    with lock:
        next_token[0] += 7
        sessions[next_token[0]] = user
        return next_token[0]


class DeviceManagerService(ServiceBase):
    @rpc(_in_message_name=zdev("list"), _out_message_name=zdev("listResponse"),
         _returns=Descriptor.customize(max_occurs="unbounded"), _out_variable_name="devices")
    def list(ctx):
        return [Descriptor(id=1, vendor="spyne", type="Mivex",
                           description="Mivex repository made with spyne", versionMajor=1,
                           versionMinor=0, maxTimeout=TIMEOUT, status="ready")]

    @rpc(Integer, Unicode, _in_message_name=zdev("open"), _args=("id", "accessMode"),
         _out_message_name=zdev("openResponse"), _returns=Integer, _out_variable_name="token")
    def open(ctx, id, accessMode):
        if id != 1:
            raise Fault("Client", "no such device")
        return open_session("")

    @rpc(Integer, Credentials, Unicode, _in_message_name=zdev("openAuthenticated"),
         _args=("id", "credentials", "accessMode"),
         _out_message_name=zdev("openAuthenticatedResponse"), _returns=Integer,
         _out_variable_name="token")
    def openAuthenticated(ctx, id, credentials, accessMode):
        user = getattr(credentials, "user-id", None)
        password = getattr(credentials, "user-password", None)
        if id != 1 or (user, password) != ("anna", "anna-demo"):
            raise Fault("Client", "wrong user or password")
        return open_session(user)

    @rpc(Integer, _in_message_name=zdev("keepAlive"), _args=("token",),
         _out_message_name=zdev("keepAliveResponse"))
    def keepAlive(ctx, token):
        if session_of(token) is None:
            raise Fault("Client", "no such session")

    @rpc(Integer, _in_message_name=zdev("close"), _args=("token",),
         _out_message_name=zdev("closeResponse"))
    def close(ctx, token):
        with lock:
            sessions.pop(token, None)


def status(token, found=True):
    if session_of(token) is None:
        return "MIVEX-ACCESSDENIED"
    return "MIVEX-SUCCESS" if found else "MIVEX-NOTFOUND"


class RepositoryService(ServiceBase):
    @rpc(Integer, Unicode, _in_message_name=tolvar("getVersionInfo2"), _args=("token", "id"),
         _out_message_name=tolvar("getVersionInfo2Response"),
         _returns=(Integer, Integer, Integer, Integer, Unicode, Unicode, Unicode, Unicode),
         _out_variable_names=("major", "minor", "patch", "build", "link", "password", "changes",
                              "status"))
    def getVersionInfo2(ctx, token, id):
        code = status(token, id == "Tessamix")
        if code != "MIVEX-SUCCESS":
            return 0, 0, 0, 0, "", "", "", code
        v = VERSION
        return (v["major"], v["minor"], v["patch"], v["build"], v["link"], v["password"],
                v["changes"], code)

    @rpc(Integer, Unicode, _in_message_name=tolvar("getModel"), _args=("token", "identifier"),
         _out_message_name=tolvar("getModelResponse"),
         _returns=(ByteArray, Integer, Unicode, Unicode),
         _out_variable_names=("data", "rev", "owner", "status"))
    def getModel(ctx, token, identifier):
        code = status(token, identifier == "gear")
        if code != "MIVEX-SUCCESS":
            return None, 0, "", code
        return [MODEL], 3, "anna", code

    @rpc(Integer, _in_message_name=tolvar("getRevisionsOwnersSizes"), _args=("token",),
         _out_message_name=tolvar("getRevisionsOwnersSizesResponse"),
         _returns=(Unicode.customize(max_occurs="unbounded"),
                   Integer.customize(max_occurs="unbounded"),
                   Unicode.customize(max_occurs="unbounded"),
                   UnsignedInteger.customize(max_occurs="unbounded"), Unicode),
         _out_variable_names=("ids", "revs", "owners", "sizes", "status"))
    def getRevisionsOwnersSizes(ctx, token):
        code = status(token)
        if code != "MIVEX-SUCCESS":
            return [], [], [], [], code
        return (["gear", "bolt", "caf\u00e9"], [3, 1, 2], ["anna", "ben", "anna"],
                [len(MODEL), 10, 4000000000], code)


def application(tns, service):
    return WsgiApplication(Application([service], tns=tns, in_protocol=Soap11(),
                                       out_protocol=REPLY_PROTOCOL()))


class Dispatch:
    """One endpoint for both protocols, as the Mivex service has: a request
    goes to the application whose namespace its body element has."""

    def __init__(self):
        self.device_manager = application(ZDEV, DeviceManagerService)
        self.repository = application(TOLVAR, RepositoryService)

    def __call__(self, environ, start_response):
        length = int(environ.get("CONTENT_LENGTH") or 0)
        body = environ["wsgi.input"].read(length)
        environ["wsgi.input"] = io.BytesIO(body)
        target = self.repository
        try:
            envelope = etree.fromstring(body, etree.XMLParser(resolve_entities=False,
                                                               no_network=True))
            operation = envelope.find("{http://schemas.xmlsoap.org/soap/envelope/}Body")[0]
            if etree.QName(operation).namespace == ZDEV:
                target = self.device_manager
        except (etree.XMLSyntaxError, TypeError, IndexError):
            pass  # the repository's application answers with its fault
        return target(environ, start_response)


class Server(socketserver.ThreadingMixIn, WSGIServer):
    daemon_threads = True


class QuietHandler(WSGIRequestHandler):
    def log_message(self, *args):
        pass


def main():
    logging.basicConfig(level=logging.ERROR)
    server = make_server("127.0.0.1", 0, Dispatch(), server_class=Server,
                         handler_class=QuietHandler)
    print(f"spyne mivex listening on http://127.0.0.1:{server.server_port}", flush=True)

    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    server.serve_forever()


if __name__ == "__main__":
    main()
