#!/usr/bin/env python3
"""A scripted FTP server for what a well-behaved server never does: listings with
summary, "." and ".." and malformed lines, bytes that are not UTF-8, a size that is
not a number, 100,000 lines, a greeting that never comes, a listing that stalls, a
connection dropped mid-listing, and a tree without end ("endless": every folder lists
one more subfolder, and folders outside "deeper" also a link back to their parent;
removals succeed without changing anything).

Usage: fake_ftp_server.py MODE COMMAND_LOG
Prints its port on the first line of standard output, then serves until killed.
Every command received is appended to COMMAND_LOG (a password as "PASS ***").
"""
import socket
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


log_lock = threading.Lock()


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
    cwd = b"/"
    while True:
        line = reader.readline()
        if not line:
            return
        log(line)
        command = line.strip().split(b" ", 1)[0].upper()
        if command == b"USER":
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
            data.sendall(endless_listing(cwd) if MODE == "endless" else LISTINGS[MODE])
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
