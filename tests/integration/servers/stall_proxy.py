#!/usr/bin/env python3
"""A TCP relay between a client and a real server that a test can freeze or cut.

Usage: stall_proxy.py TARGET_PORT
Prints its own port on the first line of standard output. SIGUSR1 freezes every
relayed connection (nothing more is passed on, the sockets stay open: a stalled
server); SIGUSR2 closes them all (a dropped connection). Each prints a line once it is
in force ("frozen", "dropped"), so a test waits for that rather than for a time.
"""
import select
import signal
import socket
import sys

TARGET_PORT = int(sys.argv[1])
state = {"frozen": False, "drop": False}


def on_freeze(*_):
    state["frozen"] = True


def on_drop(*_):
    state["drop"] = True


def main():
    signal.signal(signal.SIGUSR1, on_freeze)
    signal.signal(signal.SIGUSR2, on_drop)
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    print(server.getsockname()[1], flush=True)
    peers = {}
    announced_frozen = False
    while True:
        if state["drop"]:
            for sock in list(peers):
                sock.close()
            peers.clear()
            state["drop"] = False
            print("dropped", flush=True)
        if state["frozen"] and not announced_frozen:
            # Nothing is relayed from here on: the sockets leave the select below.
            announced_frozen = True
            print("frozen", flush=True)
        watched = [server] + ([] if state["frozen"] else list(peers))
        try:
            readable, _, _ = select.select(watched, [], [], 0.1)
        except InterruptedError:
            continue
        for sock in readable:
            if sock is server:
                client, _ = server.accept()
                upstream = socket.create_connection(("127.0.0.1", TARGET_PORT))
                peers[client] = upstream
                peers[upstream] = client
                continue
            if sock not in peers:
                continue
            chunk = sock.recv(65536)
            other = peers[sock]
            if not chunk:
                for end in (sock, other):
                    peers.pop(end, None)
                    end.close()
                continue
            other.sendall(chunk)


if __name__ == "__main__":
    main()
