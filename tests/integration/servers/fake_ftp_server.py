#!/usr/bin/env python3
"""A scripted FTP server for what a well-behaved server never does: listings with
summary, "." and ".." and malformed lines, bytes that are not UTF-8, a size that is
not a number, 100,000 lines, a greeting that never comes, a listing that stalls, one
that trickles in a byte or two every half second, one that stalls only the second time
("stallsecond": a panel that cancels it must get the third at once), a connection
dropped mid-listing, and a tree without end ("endless": every folder lists one more
subfolder, and folders outside "deeper" also a link back to their parent; removals
succeed without changing anything).

The "tls" modes speak explicit TLS (AUTH TLS, PBSZ, PROT P) with a certificate made
at start-up in COMMAND_LOG's folder: "tls" a sound one for 127.0.0.1 (self-signed),
"tls-expired" one that ended yesterday, "tls-wrongname" one issued for
other.example; and with that sound certificate on the control connection,
"tls-noprot" refuses PROT P, "tls-cleardata" sends listings over a data connection
in the clear, and "tls-otherdata" presents another certificate on it.

Usage: fake_ftp_server.py MODE COMMAND_LOG
Prints its port on the first line of standard output, then serves until killed.
Every command received is appended to COMMAND_LOG (a password as "PASS ***").
"""
import datetime
import ipaddress
import os
import queue
import socket
import ssl
import sys
import threading
import time

MODE = sys.argv[1]
COMMAND_LOG = sys.argv[2]

LISTINGS = {
    "listing": (
        b"total 24\r\n"
        b"drwxr-xr-x   4 user group 4096 Jan  1 12:00 .\r\n"
        b"drwxr-xr-x  10 user group 4096 Jan  1 12:00 ..\r\n"
        b"-rw-r--r--   1 user group   42 Jan  1 12:00 zeta.txt\r\n"
        b"drwxr-xr-x   2 user group   99 Feb  2  2020 alpha dir\r\n"
        b"-rw-r--r--   1 user group    7 Jan  1 12:00 two   spaces    name\r\n"
        b"lrwxrwxrwx   1 user group   11 Jan  1 12:00 link -> target dir\r\n"
        b"-rw-r--r--   1 user group    5 Jan  1 12:00 caf\xe9.txt\r\n"
        b"-rw-r--r-- 1 user 3 Jan 1 short-line-without-group\r\n"
        b"\r\n"
        b"garbage\r\n"
        b"drwxr-xr-x   2 user group notanumber Jan  1 12:00 dir with odd size\n"
        b"-rw-r--r--   1 user group 18446744073709551615 Jan  1 12:00 biggest\n"
        b"\t-rw-r--r--\t1 user group 1 Jan 1 12:00   padded name   \r\n"
    ),
    "badsize": (
        b"-rw-r--r--   1 user group   42 Jan  1 12:00 fine.txt\r\n"
        b"-rw-r--r--   1 user group  4x2 Jan  1 12:00 broken.txt\r\n"
    ),
    "short": b"total 0\r\n-rw-r--r-- 1 user 3 Jan 1 x\r\nsome other layout\r\n",
    "huge": b"".join(
        b"-rw-r--r--   1 user group %d Jan  1 12:00 file-%06d.txt\r\n" % (i, i) for i in range(100000)
    ),
}

def endless_listing(cwd):
    listing = b"drwxr-xr-x   2 user group 4096 Jan  1 12:00 deeper\r\n"
    if b"deeper" not in cwd:
        listing += b"lrwxrwxrwx   1 user group    2 Jan  1 12:00 up -> ..\r\n"
    return listing


def make_certificate(folder, stem, name, days_from, days_to):
    """A self-signed certificate for `name` valid between the two day offsets from now;
    returns its (certificate, key) files."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Quorvel tests"),
                         x509.NameAttribute(NameOID.COMMON_NAME, name)])
    try:
        alternative = x509.IPAddress(ipaddress.ip_address(name))
    except ValueError:
        alternative = x509.DNSName(name)
    now = datetime.datetime.now(datetime.timezone.utc)
    certificate = (x509.CertificateBuilder()
                   .subject_name(subject).issuer_name(subject)
                   .public_key(key.public_key())
                   .serial_number(x509.random_serial_number())
                   .not_valid_before(now + datetime.timedelta(days=days_from))
                   .not_valid_after(now + datetime.timedelta(days=days_to))
                   .add_extension(x509.SubjectAlternativeName([alternative]), critical=False)
                   .sign(key, hashes.SHA256()))
    cert_file = os.path.join(folder, stem + "_cert.pem")
    key_file = os.path.join(folder, stem + "_key.pem")
    with open(cert_file, "wb") as out:
        out.write(certificate.public_bytes(serialization.Encoding.PEM))
    with open(key_file, "wb") as out:
        out.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()))
    return cert_file, key_file


def server_context(files):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(*files)
    return context


TLS = MODE.startswith("tls")
if TLS:
    folder = os.path.dirname(os.path.abspath(COMMAND_LOG))
    control_files = {
        "tls-expired": ("expired", "127.0.0.1", -10, -1),
        "tls-wrongname": ("wrongname", "other.example", -1, 2),
    }.get(MODE, ("sound", "127.0.0.1", -1, 2))
    CONTROL_TLS = server_context(make_certificate(folder, *control_files))
    DATA_TLS = server_context(make_certificate(folder, "other", "127.0.0.1", -1, 2)) \
        if MODE == "tls-otherdata" else CONTROL_TLS


log_lock = threading.Lock()
list_count = [0]


def log(line):
    text = line.rstrip(b"\r\n")
    if text[:4].upper() == b"PASS":
        text = b"PASS ***"
    with log_lock, open(COMMAND_LOG, "ab") as out:
        out.write(text + b"\n")


def serve(conn):
    if MODE == "silent":
        time.sleep(3600)
        return
    # Replies go out at once: Nagle's wait for an ACK would add 40 ms to each listing.
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    reader = conn.makefile("rb")

    def reply(text):
        conn.sendall(text.encode() + b"\r\n")

    reply("220 fake server ready")
    data_listener = None
    # TLS data connections are accepted and shaken hands with as soon as they come, as
    # the client may start its handshake before it sends the transfer command.
    data_ready = queue.Queue()
    cwd = b"/"
    while True:
        try:
            line = reader.readline()
        except (OSError, ssl.SSLError):
            return
        if not line:
            return
        log(line)
        command = line.strip().split(b" ", 1)[0].upper()
        if TLS and command == b"AUTH":
            reply("234 AUTH TLS accepted")
            try:
                conn = CONTROL_TLS.wrap_socket(conn, server_side=True)
            except (OSError, ssl.SSLError):
                return  # the client refused the certificate
            reader = conn.makefile("rb")
        elif TLS and command == b"PBSZ":
            reply("200 PBSZ=0")
        elif TLS and command == b"PROT":
            reply("534 protection refused" if MODE == "tls-noprot" else "200 data connections protected")
        elif TLS and command in (b"EPSV", b"PASV"):
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            port = listener.getsockname()[1]

            def accept_data(listener=listener):
                data, _ = listener.accept()
                listener.close()
                if MODE != "tls-cleardata":
                    try:
                        data = DATA_TLS.wrap_socket(data, server_side=True)
                    except (OSError, ssl.SSLError):
                        data = None
                data_ready.put(data)

            threading.Thread(target=accept_data, daemon=True).start()
            if command == b"EPSV":
                reply("229 Entering Extended Passive Mode (|||%d|)" % port)
            else:
                reply("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port // 256, port % 256))
        elif TLS and command == b"LIST":
            try:
                data = data_ready.get(timeout=60)
            except queue.Empty:
                data = None
            if data is None:
                reply("425 cannot open the data connection")
                continue
            reply("150 here it comes")
            try:
                data.sendall(LISTINGS["listing"])
                if isinstance(data, ssl.SSLSocket):
                    data = data.unwrap()
            except (OSError, ssl.SSLError):
                pass
            data.close()
            reply("226 done")
        elif command == b"USER":
            reply("331 password please")
        elif command == b"PASS":
            reply("230 logged in")
        elif command == b"PWD":
            reply('257 "/" is the current directory')
        elif command == b"CWD":
            cwd = line.strip()[4:]
            reply("250 ok")
        elif command == b"TYPE":
            reply("200 ok")
        elif MODE == "endless" and command in (b"DELE", b"RMD"):
            reply("250 removed")
        elif MODE == "endless" and command in (b"SIZE", b"MDTM"):
            reply("550 not a plain file")
        elif command in (b"EPSV", b"PASV"):
            data_listener = socket.socket()
            data_listener.bind(("127.0.0.1", 0))
            data_listener.listen(1)
            port = data_listener.getsockname()[1]
            if command == b"EPSV":
                reply("229 Entering Extended Passive Mode (|||%d|)" % port)
            else:
                reply("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port // 256, port % 256))
        elif command == b"LIST":
            if data_listener is None:
                reply("425 use PASV first")
                continue
            data, _ = data_listener.accept()
            data_listener.close()
            data_listener = None
            reply("150 here it comes")
            with log_lock:
                list_count[0] += 1
                stall_now = MODE == "stallsecond" and list_count[0] == 2
            if stall_now:
                data.sendall(LISTINGS["listing"][:60])
                time.sleep(3600)
                return
            if MODE == "trickle":
                # Never quite silent, never getting anywhere.
                for i in range(0, len(LISTINGS["listing"]), 2):
                    try:
                        data.sendall(LISTINGS["listing"][i:i + 2])
                    except OSError:
                        return
                    time.sleep(0.5)
                data.close()
                reply("226 done")
                continue
            if MODE == "stall":
                data.sendall(LISTINGS["listing"][:60])
                time.sleep(3600)
                return
            if MODE == "drop":
                data.sendall(LISTINGS["listing"][:60])
                data.close()
                conn.shutdown(socket.SHUT_RDWR)
                conn.close()
                return
            if MODE == "endless":
                data.sendall(endless_listing(cwd))
            else:
                data.sendall(LISTINGS["listing" if MODE == "stallsecond" else MODE])
            data.close()
            reply("226 done")
        elif command == b"QUIT":
            reply("221 bye")
            conn.close()
            return
        else:
            reply("502 not implemented")


def main():
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    print(server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
