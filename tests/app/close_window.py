#!/usr/bin/python3
"""Asks the top-level window with the given title to close, as a window
manager's close button does (a WM_DELETE_WINDOW client message)."""
import sys
from Xlib import X, display, protocol

title = sys.argv[1]
d = display.Display()
atom_delete = d.intern_atom("WM_DELETE_WINDOW")
atom_protocols = d.intern_atom("WM_PROTOCOLS")


def find(win):
    try:
        if win.get_wm_name() == title:
            return win
    except Exception:
        pass
    for child in win.query_tree().children:
        hit = find(child)
        if hit is not None:
            return hit
    return None


win = find(d.screen().root)
if win is None:
    sys.exit("no window titled %r" % title)
event = protocol.event.ClientMessage(window=win, client_type=atom_protocols, data=(32, [atom_delete, X.CurrentTime, 0, 0, 0]))
win.send_event(event, event_mask=X.NoEventMask)
d.flush()
