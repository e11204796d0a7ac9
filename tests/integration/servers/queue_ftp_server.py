#!/usr/bin/env python3
"""An FTP server (pyftpdlib) for the transfer queue's and the synchronization's tests:
resumed transfers, server hashes, connection limits, a count of the bytes that crossed
its data connections, listings by LIST alone, a clock that runs ahead and names that
are not UTF-8.

Usage: queue_ftp_server.py --port P --user U --password W --root DIR
           [--tls CERT KEY] [--max-cons N] [--hash right|wrong|none]
           [--hash-commands both|hash|x] [--count-file F] [--no-rest-stor]
           [--list-only] [--no-mfmt] [--clock-offset SECONDS] [--raw-names]
           [--hold-retr-at BYTES] [--log FILE]

  --port P        listening port on 127.0.0.1; 0 picks a free one. The port in use is
                  printed on the first line of standard output once the server listens.
  --tls CERT KEY  explicit TLS required on the control and every data connection.
  --max-cons N    at most N connections; one more is told "421 Too many connections".
  --hash MODE     "right" or "wrong" announce in FEAT "HASH SHA-256*;SHA-1;MD5",
                  XSHA256, XSHA1 and XMD5, and answer them with the true digest or with
                  a wrong one of the same length; "none" (the default) offers no hash.
                  HASH hashes the file, or the range set by "RANG start end" (end
                  inclusive; "RANG 1 0" resets), selected by "OPTS HASH name", and
                  replies "213 NAME start-end hex path" (end inclusive). The X commands
                  take "path [start end]" (end inclusive) and reply "213 hex".
  --hash-commands which of them --hash offers: HASH, the X commands, or both (default).
  --hash-reply-range how HASH replies name the range it hashed: "inclusive" (the
                  default, "0-49" for 50 bytes), "exclusive" (the end just past it,
                  "0-50"), or "shifted" (a range one byte later than the one hashed).
  --count-file F  F always holds "received=N sent=M": the bytes received by STOR/APPE
                  and sent by RETR so far, rewritten atomically as they pass.
  --no-rest-stor  a STOR after REST is refused (554); REST before RETR and APPE work.
  --list-only     no MLST and MLSD: FEAT leaves them out and they are refused, so
                  listings come from LIST, whose times are to the minute.
  --no-mfmt       no MFMT: FEAT leaves it out and it is refused, so a file uploaded
                  keeps the time the server wrote it at.
  --clock-offset SECONDS
                  the server's clock runs SECONDS ahead (negative: behind): every time
                  it reports (LIST, MLSD, MLST, MDTM) is the file's time plus SECONDS,
                  and a time it is given (MFMT) is kept as that time minus SECONDS, so a
                  file written now is listed SECONDS from now and one given a time by
                  MFMT is listed at that time.
  --raw-names     names are the bytes the client sent: one that is not UTF-8 is kept
                  and listed as those bytes (surrogateescape) rather than replaced.
  --hold-retr-at BYTES
                  a RETR's data connection sends at most BYTES of the file, then sends
                  nothing more (and no 226) but stays open: a server stopped after that
                  is certain to be stopped in the middle of the file, whatever the
                  socket buffers between it and the client could have held.

Logs every command at debug level to FILE, or else to standard error; serves until
killed.
"""
import argparse
import hashlib
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

HASHES = {"SHA-256": hashlib.sha256, "SHA-1": hashlib.sha1, "MD5": hashlib.md5}
X_COMMANDS = {"XSHA256": "SHA-256", "XSHA1": "SHA-1", "XMD5": "MD5"}


class Hold:
    """--hold-retr-at: the bytes a RETR's data connection sends at most."""
    at = None


class Counts:
    path = None
    received = 0
    sent = 0

    @classmethod
    def write(cls):
        if not cls.path:
            return
        temporary = cls.path + ".tmp"
        with open(temporary, "w") as out:
            out.write("received=%d sent=%d\n" % (cls.received, cls.sent))
        os.replace(temporary, cls.path)


def counting(base):
    """A data connection handler that adds the file bytes it moves to Counts (a
    listing has no file object and is not counted)."""

    class CountingDTP(base):
        def _sending_file(self):
            return self.file_obj is not None and not self.receive

        def initiate_send(self):
            if Hold.at is not None and self._sending_file() and self.tot_bytes_sent >= Hold.at:
                # Held: no longer waiting to write either, so the loop does not spin.
                if self._current_io_events != self.ioloop.READ:
                    logging.info("RETR held after %d bytes", self.tot_bytes_sent)
                    self.modify_ioloop_events(self.ioloop.READ)
                return
            super().initiate_send()

        def send(self, data):
            if Hold.at is not None and self._sending_file():
                data = data[:max(Hold.at - self.tot_bytes_sent, 0)]
                if not data:
                    return 0
            sent = super().send(data)
            if self.file_obj is not None and sent:
                Counts.sent += sent
                Counts.write()
            return sent

        def recv(self, buffer_size):
            chunk = super().recv(buffer_size)
            if self.file_obj is not None and chunk:
                Counts.received += len(chunk)
                Counts.write()
            return chunk

    return CountingDTP


def file_digest(path, name, start, end, wrong):
    """Hex digest of bytes start..end (inclusive; end None: to the end of file)."""
    digest = HASHES[name]()
    with open(path, "rb") as source:
        source.seek(start)
        left = None if end is None else end - start + 1
        while left is None or left > 0:
            chunk = source.read(65536 if left is None else min(65536, left))
            if not chunk:
                break
            digest.update(chunk)
            if left is not None:
                left -= len(chunk)
    hex_digest = digest.hexdigest()
    if wrong:
        # Same length and alphabet, different value.
        hex_digest = ("0" if hex_digest[0] != "0" else "1") + hex_digest[1:]
    return hex_digest


def hashing(base, mode, offered, reply_range):
    """A control handler with HASH/RANG/OPTS HASH and the X commands when mode says so."""

    class HashHandler(base):
        proto_cmds = base.proto_cmds.copy()
        commands = []
        if mode != "none":
            if offered in ("both", "hash"):
                commands += ["HASH", "RANG"]
            if offered in ("both", "x"):
                commands += list(X_COMMANDS)
            for command in commands:
                proto_cmds[command] = dict(perm=None, auth=True, arg=True,
                                           help="Syntax: %s <SP> arguments." % command)

        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self._hash_name = "SHA-256"
            self._hash_range = None
            if "HASH" in self.commands:
                self._extra_feats = list(self._extra_feats) + ["HASH SHA-256*;SHA-1;MD5"]
            self._extra_feats = list(self._extra_feats) + [c for c in self.commands if c in X_COMMANDS]

        def _real_file(self, ftp_path):
            real = self.fs.ftp2fs(ftp_path)
            if not self.fs.validpath(real) or not os.path.isfile(real):
                return None
            return real

        def ftp_OPTS(self, line):
            words = line.split(" ")
            if "HASH" in self.commands and words[0].upper() == "HASH":
                if len(words) == 1:
                    self.respond("200 " + self._hash_name)
                elif words[1].upper() in HASHES:
                    self._hash_name = words[1].upper()
                    self.respond("200 " + self._hash_name)
                else:
                    self.respond("501 Unknown algorithm.")
                return
            super().ftp_OPTS(line)

        def ftp_RANG(self, line):
            try:
                start, end = (int(word) for word in line.split(" "))
            except ValueError:
                self.respond("501 Syntax: RANG start end.")
                return
            if start == 1 and end == 0:
                self._hash_range = None
                self.respond("350 Restarting at 0. Ending at end of file.")
            elif start < 0 or end < start:
                self.respond("501 Invalid range.")
            else:
                self._hash_range = (start, end)
                self.respond("350 Restarting at %d. Ending at %d." % (start, end))

        def ftp_HASH(self, line):
            hash_range, self._hash_range = self._hash_range, None
            real = self._real_file(line)
            if real is None:
                self.respond("550 No such file.")
                return
            size = os.path.getsize(real)
            start, end = hash_range if hash_range else (0, max(size - 1, 0))
            if end >= size and size > 0:
                self.respond("550 Range beyond the end of the file.")
                return
            hex_digest = file_digest(real, self._hash_name, start, end, mode == "wrong")
            named_start, named_end = start, end
            if reply_range == "exclusive":
                named_end = end + 1
            elif reply_range == "shifted":
                named_start, named_end = start + 1, end + 1
            self.respond("213 %s %d-%d %s %s" % (self._hash_name, named_start, named_end, hex_digest, line))

        def _x_hash(self, command, line):
            words = line.split(" ")
            start, end = 0, None
            if len(words) >= 3 and words[-1].isdigit() and words[-2].isdigit():
                start, end = int(words[-2]), int(words[-1])
                line = " ".join(words[:-2])
            real = self._real_file(line)
            if real is None:
                self.respond("550 No such file.")
                return
            if end is not None and (end < start or end >= os.path.getsize(real)):
                self.respond("501 Invalid range.")
                return
            hex_digest = file_digest(real, X_COMMANDS[command], start, end, mode == "wrong")
            self.respond("213 " + hex_digest)

        def ftp_XSHA256(self, line):
            self._x_hash("XSHA256", line)

        def ftp_XSHA1(self, line):
            self._x_hash("XSHA1", line)

        def ftp_XMD5(self, line):
            self._x_hash("XMD5", line)

    return HashHandler


def refusing_rest_stor(base):
    class NoRestStorHandler(base):
        def ftp_STOR(self, file, mode="w"):
            if self._restart_position and "a" not in mode:
                self._restart_position = 0
                self.respond("554 Restarted uploads are not supported; use APPE.")
                return None
            return super().ftp_STOR(file, mode)

    return NoRestStorHandler


class StatWithOffset:
    """A stat result whose modification time is moved by an offset; the rest as is."""

    def __init__(self, result, offset):
        self._result = result
        self.st_mtime = result.st_mtime + offset

    def __getattr__(self, name):
        return getattr(self._result, name)


def clock_ahead(base, offset):
    """A file system view whose clock runs `offset` seconds ahead of the real one."""

    class ShiftedFS(base):
        def stat(self, path):
            return StatWithOffset(super().stat(path), offset)

        def lstat(self, path):
            return StatWithOffset(super().lstat(path), offset)

        def getmtime(self, path):
            return super().getmtime(path) + offset

        def utime(self, path, timeval):
            return super().utime(path, timeval - offset)

    return ShiftedFS


def without_commands(base, names):
    """A control handler that neither offers nor accepts the commands `names`."""

    class ReducedHandler(base):
        proto_cmds = {name: spec for name, spec in base.proto_cmds.items() if name not in names}

    return ReducedHandler


def raw_names(base):
    """A control handler that takes names as the bytes the client sent and gives them
    back as those bytes, in listings and in replies (a reply to MKD or CWD names the
    folder)."""

    class RawNamesHandler(base):
        unicode_errors = "surrogateescape"

        def push(self, s):
            # FTPHandler.push encodes strictly; the connection's own push takes bytes.
            super(FTPHandler, self).push(s.encode("utf8", "surrogateescape"))

    return RawNamesHandler


def limited(base, max_sessions):
    """At most max_sessions control connections at once. (The server's own max_cons
    counts every socket, the listener and data connections included.)"""

    class LimitedHandler(base):
        open_sessions = set()

        def handle(self):
            if len(LimitedHandler.open_sessions) >= max_sessions:
                self.handle_max_cons()
                return
            LimitedHandler.open_sessions.add(id(self))
            super().handle()

        def close(self):
            LimitedHandler.open_sessions.discard(id(self))
            super().close()

    return LimitedHandler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--max-cons", type=int, default=0)
    parser.add_argument("--hash", choices=("right", "wrong", "none"), default="none")
    parser.add_argument("--hash-commands", choices=("both", "hash", "x"), default="both")
    parser.add_argument("--hash-reply-range", choices=("inclusive", "exclusive", "shifted"),
                        default="inclusive")
    parser.add_argument("--count-file")
    parser.add_argument("--no-rest-stor", action="store_true")
    parser.add_argument("--list-only", action="store_true")
    parser.add_argument("--no-mfmt", action="store_true")
    parser.add_argument("--clock-offset", type=int, default=0)
    parser.add_argument("--raw-names", action="store_true")
    parser.add_argument("--hold-retr-at", type=int)
    parser.add_argument("--log")
    options = parser.parse_args()

    logging.basicConfig(level=logging.DEBUG, filename=options.log,
                        format="[%(levelname)1.1s %(asctime)s] %(message)s")
    Counts.path = options.count_file
    Counts.write()
    Hold.at = options.hold_retr_at

    if options.tls:
        # The FTPS fixture's handlers, with its data connection fixes.
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from ftps_server import DataHandler
        from pyftpdlib.handlers import TLS_FTPHandler
        base, data_base = TLS_FTPHandler, DataHandler
    else:
        base, data_base = FTPHandler, DTPHandler

    handler = hashing(base, options.hash, options.hash_commands, options.hash_reply_range)
    if options.no_rest_stor:
        handler = refusing_rest_stor(handler)
    refused = set()
    if options.list_only:
        refused |= {"MLST", "MLSD"}
    if options.no_mfmt:
        refused.add("MFMT")
    if refused:
        handler = without_commands(handler, refused)
    if options.max_cons:
        handler = limited(handler, options.max_cons)
    if options.clock_offset:
        handler.abstracted_fs = clock_ahead(handler.abstracted_fs, options.clock_offset)
    if options.raw_names:
        handler = raw_names(handler)
    handler.dtp_handler = counting(data_base)
    # Bytes pass through send(), where they are counted, not through sendfile().
    handler.use_sendfile = False
    authorizer = DummyAuthorizer()
    authorizer.add_user(options.user, options.password, options.root, perm="elradfmwMT")
    handler.authorizer = authorizer
    if options.tls:
        handler.certfile, handler.keyfile = options.tls
        handler.tls_control_required = True
        handler.tls_data_required = True

    server = FTPServer(("127.0.0.1", options.port), handler)
    print(server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
