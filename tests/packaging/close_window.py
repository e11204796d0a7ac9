#!/usr/bin/python3
"""Asks an X11 window to close the way a window manager does: a WM_DELETE_WINDOW message.

Usage: close_window.py WINDOW_ID   (decimal, as `xdotool search` prints it)
Under Xvfb there is no window manager to send it, and xdotool of this Debian release
can only destroy or kill a window, which would not let the program end normally.
The program must first answer a _NET_WM_PING, which it does only from its event loop.
A close request that arrives in the first moments after the window is mapped is
sometimes not acted on (seen with Qt 6.4 under Xvfb), so the request is repeated until
the window is unmapped or destroyed, a few times at most.
"""
import select
import sys
import time

from Xlib import X, display, protocol


def send_client_message(dpy, window, message_type, data):
    event = protocol.event.ClientMessage(window=window, client_type=message_type, data=(32, data))
    window.send_event(event, event_mask=X.NoEventMask)
    dpy.flush()


def wait_for_event(dpy, wanted, timeout):
    """Waits for an event for which wanted(event) holds; False after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        while dpy.pending_events():
            if wanted(dpy.next_event()):
                return True
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return False
        select.select([dpy], [], [], remaining)


def main() -> int:
    window_id = int(sys.argv[1])
    dpy = display.Display()
    root = dpy.screen().root
    window = dpy.create_resource_object("window", window_id)
    wm_protocols = dpy.intern_atom("WM_PROTOCOLS")
    wm_delete = dpy.intern_atom("WM_DELETE_WINDOW")
    net_wm_ping = dpy.intern_atom("_NET_WM_PING")
    protocols = window.get_wm_protocols() or []
    if wm_delete not in protocols:
        print(f"window {window_id} does not accept WM_DELETE_WINDOW", file=sys.stderr)
        return 1
    # Selected as a window manager selects them: the ping's answer goes to the root window
    # with these masks, and the unmapping and destruction of top-level windows show there.
    root.change_attributes(event_mask=X.SubstructureNotifyMask | X.SubstructureRedirectMask)
    if net_wm_ping in protocols:
        stamp = 4242
        send_client_message(dpy, window, wm_protocols, [net_wm_ping, stamp, window_id, 0, 0])
        answered = wait_for_event(dpy, lambda e: e.type == X.ClientMessage and e.window == root
                                  and e.data[1][1] == stamp and e.data[1][2] == window_id, 60)
        if not answered:
            print(f"window {window_id} did not answer _NET_WM_PING", file=sys.stderr)
            return 1
    gone = lambda e: e.type in (X.UnmapNotify, X.DestroyNotify) and e.window.id == window_id
    for attempt in range(5):
        if attempt:
            print(f"close request {attempt + 1} to window {window_id}", file=sys.stderr)
        send_client_message(dpy, window, wm_protocols, [wm_delete, X.CurrentTime, 0, 0, 0])
        if wait_for_event(dpy, gone, 5):
            dpy.close()
            return 0
    print(f"window {window_id} stayed open after five close requests", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
