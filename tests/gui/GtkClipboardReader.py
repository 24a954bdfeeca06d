#!/usr/bin/python3
# A GTK 4 program that pastes, as the tests' version-3 reader of a Wayland
# clipboard and their GTK reader on X11. It shows a window (Wayland gives the
# clipboard only to a program with the keyboard), waits for the clipboard to
# offer something, reads each type named on the command line as raw bytes,
# and with "texture" also asks GTK for a picture the way image viewers do.
# One JSON line on standard output:
#   {"formats": [...], "reads": {"type": {"bytes": n, "sha256": "..."} or null},
#    "texture": [width, height] or null}
# Exit status 2 when the clipboard offered nothing within 20 s.
import hashlib
import json
import sys

import gi

gi.require_version("Gtk", "4.0")
gi.require_version("Gdk", "4.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402

wanted = [arg for arg in sys.argv[1:] if arg != "texture"]
texture = "texture" in sys.argv[1:]
result = {"formats": [], "reads": {}, "texture": None}
loop = GLib.MainLoop()
status = [0]


def finish(code=0):
    status[0] = code
    print(json.dumps(result), flush=True)
    loop.quit()


def read_texture(clipboard):
    if not texture:
        return finish()

    def done(source, outcome):
        try:
            picture = source.read_texture_finish(outcome)
            result["texture"] = [picture.get_width(), picture.get_height()] if picture else None
        except GLib.Error as error:
            result["texture"] = None
            result["texture_error"] = error.message
        finish()

    clipboard.read_texture_async(None, done)


def read_next(clipboard, rest):
    if not rest:
        return read_texture(clipboard)
    kind = rest[0]

    def spliced(sink, outcome):
        try:
            sink.splice_finish(outcome)
            data = sink.steal_as_bytes().get_data()
            result["reads"][kind] = {"bytes": len(data), "sha256": hashlib.sha256(data).hexdigest()}
        except GLib.Error:
            result["reads"][kind] = None
        read_next(clipboard, rest[1:])

    def opened(source, outcome):
        try:
            stream, _ = source.read_finish(outcome)
        except GLib.Error:
            result["reads"][kind] = None
            return read_next(clipboard, rest[1:])
        sink = Gio.MemoryOutputStream.new_resizable()
        flags = Gio.OutputStreamSpliceFlags.CLOSE_SOURCE | Gio.OutputStreamSpliceFlags.CLOSE_TARGET
        sink.splice_async(stream, flags, GLib.PRIORITY_DEFAULT, None, spliced)

    clipboard.read_async([kind], GLib.PRIORITY_DEFAULT, None, opened)


def start(clipboard):
    formats = clipboard.get_formats()
    types = list(formats.get_mime_types() or [])
    if not types:
        return False
    result["formats"] = types
    read_next(clipboard, wanted)
    return True


def show():
    # A plain window, no Gtk.Application: that would want a session bus.
    window = Gtk.Window(title="reader")
    window.set_default_size(200, 120)
    window.present()
    clipboard = Gdk.Display.get_default().get_clipboard()
    started = [False]

    def changed(board):
        if not started[0] and start(board):
            started[0] = True

    clipboard.connect("changed", changed)
    changed(clipboard)

    def give_up():
        if not started[0]:
            finish(2)
        return False

    GLib.timeout_add(20000, give_up)


Gtk.init()
show()
loop.run()
sys.exit(status[0])
