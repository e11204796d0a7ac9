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

Two modes serve a real folder, ROOT (downloads and removals): "tree" as many Unix servers do, with
links listed as links, PWD the folder's real path after links are followed, and names
beginning with a dot listed only for "LIST -a"; "tree-noa" the same, but refusing any
LIST option, so plain LIST hides dot-files for good.

Usage: fake_ftp_server.py MODE COMMAND_LOG [ROOT]
Prints its port on the first line of standard output, then serves until killed.
Every command received is appended to COMMAND_LOG (a password as "PASS ***").
"""
import datetime
import ipaddress
import os
import queue
import socket
import ssl
import stat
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


def tree_line(folder, name):
    """One "ls -l" line for `name` in the real folder `folder`."""
    st = os.lstat(os.path.join(folder, name))
    mode = stat.filemode(st.st_mode)
    when = time.strftime("%b %d  %Y", time.gmtime(st.st_mtime))
    line = "%s 1 user group %d %s %s" % (mode, st.st_size, when, name)
    if stat.S_ISLNK(st.st_mode):
        line += " -> " + os.readlink(os.path.join(folder, name))
    return line.encode() + b"\r\n"


def serve_tree(conn, root):
    """The "tree" modes: `root` as the server's "/"."""
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    reader = conn.makefile("rb")
    root = os.path.realpath(root)

    def reply(text):
        conn.sendall(text.encode() + b"\r\n")

    def real(ftp_path):
        """The real path of `ftp_path`, links followed; None outside the root."""
        joined = ftp_path if ftp_path.startswith("/") else cwd + "/" + ftp_path
        path = os.path.realpath(root + "/" + joined)
        return path if path == root or path.startswith(root + "/") else None

    def accept_data():
        nonlocal data_listener
        if data_listener is None:
            reply("425 use EPSV first")
            return None
        data, _ = data_listener.accept()
        data_listener.close()
        data_listener = None
        return data

    reply("220 fake tree server ready")
    data_listener = None
    cwd = "/"
    while True:
        line = reader.readline()
        if not line:
            return
        log(line)
        text = line.rstrip(b"\r\n").decode("utf-8", "replace")
        command, _, argument = text.partition(" ")
        command = command.upper()
        if command == "USER":
            reply("331 password please")
        elif command == "PASS":
            reply("230 logged in")
        elif command == "PWD":
            reply('257 "%s" is the current directory' % cwd.replace('"', '""'))
        elif command == "CWD":
            path = real(argument)
            if path is None or not os.path.isdir(path):
                reply("550 no such folder")
            else:
                cwd = "/" + os.path.relpath(path, root) if path != root else "/"
                reply("250 ok")
        elif command == "TYPE":
            reply("200 ok")
        elif command in ("SIZE", "MDTM"):
            path = real(argument)
            if path is None or not os.path.isfile(path):
                reply("550 not a plain file")
            elif command == "SIZE":
                reply("213 %d" % os.path.getsize(path))
            else:
                reply("213 " + time.strftime("%Y%m%d%H%M%S", time.gmtime(os.path.getmtime(path))))
        elif command == "EPSV":
            data_listener = socket.socket()
            data_listener.bind(("127.0.0.1", 0))
            data_listener.listen(1)
            reply("229 Entering Extended Passive Mode (|||%d|)" % data_listener.getsockname()[1])
        elif command == "LIST":
            if argument.startswith("-") and MODE == "tree-noa":
                reply("501 options are not supported")
                continue
            if argument and argument not in ("-a", "-la", "-al"):
                reply("501 only the current folder is listed here")
                continue
            data = accept_data()
            if data is None:
                continue
            reply("150 here it comes")
            folder = real(cwd)
            names = sorted(os.listdir(folder))
            if "a" not in argument:
                names = [name for name in names if not name.startswith(".")]
            data.sendall(b"".join(tree_line(folder, name) for name in names))
            data.close()
            reply("226 done")
        elif command == "RETR":
            path = real(argument)
            if path is None or not os.path.isfile(path):
                reply("550 not a plain file")
                continue
            data = accept_data()
            if data is None:
                continue
            reply("150 here it comes")
            with open(path, "rb") as source:
                data.sendall(source.read())
            data.close()
            reply("226 done")
        elif command in ("DELE", "RMD"):
            # The entry itself, not what a link leads to.
            joined = argument if argument.startswith("/") else cwd + "/" + argument
            parent = real(os.path.dirname(joined))
            path = None if parent is None else os.path.join(parent, os.path.basename(joined))
            try:
                if path is None:
                    raise OSError("outside the root")
                if command == "DELE":
                    if os.path.isdir(path) and not os.path.islink(path):
                        raise OSError("a folder")
                    os.remove(path)
                else:
                    os.rmdir(path)
                reply("250 removed")
            except OSError as error:
                reply("550 %s" % error)
        elif command == "QUIT":
            reply("221 bye")
            conn.close()
            return
        else:
            reply("502 not implemented")


def serve(conn):
    if MODE in ("tree", "tree-noa"):
        serve_tree(conn, sys.argv[3])
        return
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
            reply('257 "%s" is the current directory' % cwd.decode("utf-8", "replace"))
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
