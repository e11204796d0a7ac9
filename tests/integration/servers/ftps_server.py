#!/usr/bin/env python3
"""An FTP server that requires explicit TLS (AUTH TLS) on the control connection and
on every data connection: pyftpdlib's TLS handler with a test certificate.

Usage: ftps_server.py PORT USER PASSWORD ROOT CERTFILE KEYFILE
Logs every command at debug level to standard error; serves until killed.
"""
import logging
import sys

from OpenSSL import SSL

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


class DataHandler(TLS_DTPHandler):
    """Clients that start the data connection's TLS handshake before they send the
    transfer command (libcurl does) would find the connection closed: the stock
    handler takes a readable data connection without a transfer for a dropped one."""

    def readable(self):
        if self._ssl_accepting or self._ssl_want_read:
            return True
        if not self.receive and not self._initialized:
            return False
        return super().readable()

    # Over TLS 1.3 the server sends session tickets after the handshake; a client
    # that only uploads never reads them and its close turns into a reset, which makes
    # the kernel drop upload bytes this server has not read yet (and it answers 226
    # all the same). Data connections use TLS 1.2, where tickets are part of the
    # handshake; the control connection keeps TLS 1.3.
    data_context = None

    def secure_connection(self, ssl_context):
        if DataHandler.data_context is None:
            context = SSL.Context(SSL.TLS_METHOD)
            context.use_certificate_chain_file(self.cmd_channel.certfile)
            context.use_privatekey_file(self.cmd_channel.keyfile)
            context.set_max_proto_version(SSL.TLS1_2_VERSION)
            DataHandler.data_context = context
        super().secure_connection(DataHandler.data_context)


def main():
    port, user, password, root, certfile, keyfile = sys.argv[1:7]
    logging.basicConfig(level=logging.DEBUG, stream=sys.stderr,
                        format="[%(levelname)1.1s %(asctime)s] %(message)s")
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    handler = TLS_FTPHandler
    handler.dtp_handler = DataHandler
    handler.certfile = certfile
    handler.keyfile = keyfile
    handler.authorizer = authorizer
    # Nothing in the clear: no login before AUTH TLS, no data without PROT P.
    handler.tls_control_required = True
    handler.tls_data_required = True
    server = FTPServer(("127.0.0.1", int(port)), handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
