#!/usr/bin/python3
"""Asks an X11 window to close the way a window manager does: a WM_DELETE_WINDOW message.

Usage: close_window.py WINDOW_ID   (decimal, as `xdotool search` prints it)
Under Xvfb there is no window manager to send it, and xdotool of this Debian release
can only destroy or kill a window, which would not let the program end normally.
"""
import sys

from Xlib import X, display, protocol


def main() -> int:
    window_id = int(sys.argv[1])
    dpy = display.Display()
    window = dpy.create_resource_object("window", window_id)
    wm_protocols = dpy.intern_atom("WM_PROTOCOLS")
    wm_delete = dpy.intern_atom("WM_DELETE_WINDOW")
    if wm_delete not in (window.get_wm_protocols() or []):
        print(f"window {window_id} does not accept WM_DELETE_WINDOW", file=sys.stderr)
        return 1
    message = protocol.event.ClientMessage(
        window=window, client_type=wm_protocols, data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(message, event_mask=X.NoEventMask)
    dpy.flush()
    dpy.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
