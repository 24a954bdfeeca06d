# GNOME Files (nautilus-python, Nautilus API 4.0 or 3.0): the menu item
# "Reduce and copy with photoMinify" ("Mit photoMinify verkleinern und
# kopieren" in a German session) for pictures and camera RAW files.
#
# The program and the picture types come from photoMinify's application entry,
# found by its desktop id (the user's entry ahead of a system-wide one), so this
# file is the same wherever it is installed and follows a re-registration. GIO
# skips an entry whose TryExec program is gone: no item then.

import os
import sys

import gi

try:
    gi.require_version("Nautilus", "4.0")
except ValueError:
    gi.require_version("Nautilus", "3.0")
from gi.repository import GLib, GObject, Gio, Nautilus

APP_ID = "Tolvane.PhotoMinify9.desktop"
LABEL = "Reduce and copy with photoMinify"
LABEL_GERMAN = "Mit photoMinify verkleinern und kopieren"
ICON = "Tolvane.PhotoMinify9"
TYPES_KEY = "X-Tolvane-MimeTypes"
# The Scripts entry's file name is its menu label; registration writes the German one.
SCRIPT_NAME = LABEL_GERMAN

# The Scripts entry that registration writes while nautilus-python is missing
# carries this line; once this extension runs, that entry would be a second one.
SCRIPT_MARK = b"# Starts photoMinify once per selected file with its absolute path."


def _retire_scripts_entry():
    path = os.path.join(GLib.get_user_data_dir(), "nautilus", "scripts", SCRIPT_NAME)
    try:
        with open(path, "rb") as script:
            ours = SCRIPT_MARK in script.read(4096)
        if ours:
            os.unlink(path)
    except OSError:
        pass


def _label():
    # The language as photoMinify itself picks it: the first of LANGUAGE's
    # list, else LC_ALL, LC_MESSAGES, LANG; German for German, else English.
    for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"):
        value = os.environ.get(name, "")
        if name == "LANGUAGE":
            value = value.split(":")[0]
        value = value.split(".")[0].split("@")[0]
        if value:
            german = value[:2].lower() == "de" and (len(value) == 2 or value[2] in "_-")
            return LABEL_GERMAN if german else LABEL
    return LABEL


def _program(app):
    # GIO splits Exec with the shell's quoting rules and then undoes "%%"; the
    # same here gives the program exactly as the launcher would start it.
    try:
        ok, argv = GLib.shell_parse_argv(app.get_commandline() or "")
    except GLib.Error:
        return None
    return argv[0].replace("%%", "%") if ok and argv else None


def _activation_environment(app):
    # A token from the file manager's own launch context lets the window come
    # to the front (xdg-activation on Wayland, startup notification on X11).
    try:
        gi.require_version("Gdk", "4.0")
        from gi.repository import Gdk

        display = Gdk.Display.get_default()
        token = display.get_app_launch_context().get_startup_notify_id(app, []) if display else None
    except Exception:
        token = None
    env = dict(os.environ)
    if token:
        env["XDG_ACTIVATION_TOKEN"] = token
        env["DESKTOP_STARTUP_ID"] = token
    return [key + "=" + value for key, value in env.items()]


def _types(app):
    # The entry lists the types under its own key, not MimeType=, which would
    # make photoMinify a candidate default application for them.
    value = app.get_string(TYPES_KEY) or ""
    return [t for t in value.split(";") if t]


def _selected_paths(files, types):
    paths = []
    for info in files:
        location = info.get_location()
        path = location.get_path() if location is not None else None
        if path is None or info.is_directory():
            return []
        if not any(info.is_mime_type(t) for t in types):
            return []
        paths.append(path)
    return paths


# nautilus-python loads this file from the user's data folder (a registration)
# and from the system's (an installation) alike, and makes a provider for each
# (Python's module cache even hands it the same class twice). The first
# provider of the process offers the item, or the menu would show it twice.
_OWNER = "_tolvane_photominify9_menu"


class PhotoMinifyMenu(GObject.GObject, Nautilus.MenuProvider):
    def __init__(self):
        super().__init__()
        if getattr(sys, _OWNER, None) is None:
            setattr(sys, _OWNER, self)
        _retire_scripts_entry()

    def get_file_items(self, *args):
        # API 4.0 passes (files), API 3.0 (window, files).
        files = args[-1]
        if getattr(sys, _OWNER, None) is not self or not files:
            return []
        try:
            app = Gio.DesktopAppInfo.new(APP_ID)
        except TypeError:  # PyGObject's way of saying "no such entry"
            return []
        paths = _selected_paths(files, _types(app))
        if not paths:
            return []
        item = Nautilus.MenuItem(name="Tolvane.PhotoMinify9::copy", label=_label(), icon=ICON)
        item.connect("activate", self._activate, app, paths)
        return [item]

    def get_background_items(self, *args):
        return []

    def _activate(self, item, app, paths):
        program = _program(app)
        if program is None:
            return
        # One start with every file; without DO_NOT_REAP_CHILD GLib reaps the
        # child itself, so no zombie stays with the file manager.
        try:
            GLib.spawn_async([program, "--copy"] + paths, envp=_activation_environment(app),
                             working_directory=GLib.get_home_dir(), flags=GLib.SpawnFlags.DEFAULT)
        except GLib.Error:
            pass
