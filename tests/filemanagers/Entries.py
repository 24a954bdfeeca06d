#!/usr/bin/python3
# The file managers' entries as each file manager reads and expands them.
#
#   Entries.py PHOTOMINIFY EXTENSION_SOURCE
#
# photoMinify is copied into a folder whose name needs every kind of quoting
# and registers itself in a private home; then a stand-in takes the program's
# place and records its arguments. Each entry is read with the parser its file
# manager uses and expanded the way that file manager documents %F, and every
# awkward file name must arrive intact, all in one start after "--copy":
#   Thunar: GMarkup text, %F -> g_shell_quote per path, "%%" -> "%", /bin/sh -c;
#   Caja (caja-actions) and PCManFM-Qt: GKeyFile, %F -> g_shell_quote per path,
#     "%%" -> "%", g_shell_parse_argv;
#   GNOME Files: the nautilus-python extension, loaded with stand-ins for the
#     Nautilus objects (the real GLib and Gio underneath).
# Exit status 77 (skipped) without the system's GObject bindings.
import contextlib
import fnmatch
import importlib.machinery
import os
import shutil
import subprocess
import sys
import tempfile
import time
import types
import unittest
from xml.etree import ElementTree

try:
    import gi
    from gi.repository import Gio, GLib
except ImportError:
    print("python3-gi is not installed")
    sys.exit(77)

PROGRAM, EXTENSION_SOURCE = sys.argv[1], sys.argv[2]
VERB = "Reduce and copy with photoMinify"
VERB_GERMAN = "Mit photoMinify verkleinern und kopieren"
LANGUAGE_VARIABLES = ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")
ROOT = tempfile.mkdtemp(prefix="pm-entries-")
HOME = os.path.join(ROOT, "home")
DATA = os.path.join(HOME, ".local", "share")
CONFIG = os.path.join(HOME, ".config")
RECORDS = os.path.join(ROOT, "starts")
# No '%': GLib looks for an entry's program before it undoes "%%" and drops the
# entry, so GIO's launchers (and the extension, which finds the program through
# the entry) cannot start a program whose path has one.
AWKWARD = os.path.join(ROOT, "bin 'single' \"double\" $HOME `tick` back\\slash, Grüße")
REGISTERED = os.path.join(AWKWARD, "photominify")
PICTURES = os.path.join(ROOT, "Fotos")
NAMES = [
    "a b.jpg", "it's.jpg", 'say "hi".jpg', "a,b;c.jpg", "$HOME.jpg", "back\\slash.jpg", "Müller Größe.jpg",
    "100%.jpg", "`tick`.jpg", "-dash.JPG", "new\nline.jpg", "tab\there.png", "ünï 📷.cr2", "*.jpg",
]
PATHS = [os.path.join(PICTURES, name) for name in NAMES]
USER_ACTION = "<action>\n\t<name>Mine</name>\n\t<unique-id>1-1</unique-id>\n\t<command>mine %F</command>\n</action>\n"

# GLib reads these once, on first use: set before anything asks.
os.environ.update({
    "HOME": HOME, "XDG_DATA_HOME": DATA, "XDG_CONFIG_HOME": CONFIG, "XDG_CACHE_HOME": os.path.join(HOME, ".cache"),
    # The system's MIME database only: an installed package's entries would
    # make registration leave out its own.
    "XDG_CONFIG_DIRS": os.path.join(ROOT, "etc"), "XDG_DATA_DIRS": os.path.join(ROOT, "system"), "RECORD_DIR": RECORDS,
})
for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CURRENT_DESKTOP"):
    os.environ.pop(name, None)


def setUpModule():
    os.makedirs(AWKWARD)
    os.makedirs(os.path.join(ROOT, "system"))
    os.symlink("/usr/share/mime", os.path.join(ROOT, "system", "mime"))
    os.makedirs(PICTURES)
    os.makedirs(os.path.join(CONFIG, "Thunar"))
    # A user action makes registration write Thunar's file even where Thunar is not installed.
    with open(os.path.join(CONFIG, "Thunar", "uca.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<actions>\n' + USER_ACTION + "</actions>\n")
    for path in PATHS:
        open(path, "wb").close()
    shutil.copy(PROGRAM, REGISTERED)
    done = subprocess.run([REGISTERED, "--register"], capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError("--register failed: " + done.stderr)
    with open(REGISTERED, "w") as f:
        # Written aside and renamed when complete: a start that the file
        # manager spawns runs beside the test, which must never read half a
        # record.
        f.write('#!/bin/sh\nout=$(mktemp "$RECORD_DIR/.start.XXXXXX")\n'
                'for a in "$@"; do printf \'%s\\0\' "$a" >> "$out"; done\n'
                'mv "$out" "$RECORD_DIR/start.${out##*.}"\n')
    os.chmod(REGISTERED, 0o755)


def tearDownModule():
    shutil.rmtree(ROOT, ignore_errors=True)


@contextlib.contextmanager
def language(**variables):
    """Only the given language variables set, for the duration."""
    saved = {name: os.environ.pop(name, None) for name in LANGUAGE_VARIABLES}
    os.environ.update(variables)
    try:
        yield
    finally:
        for name, value in saved.items():
            os.environ.pop(name, None)
            if value is not None:
                os.environ[name] = value


def fresh_records():
    shutil.rmtree(RECORDS, ignore_errors=True)
    os.makedirs(RECORDS)


def recorded_starts(count=1, timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        starts = []
        for name in sorted(n for n in os.listdir(RECORDS) if not n.startswith(".")):
            with open(os.path.join(RECORDS, name), "rb") as f:
                raw = f.read()
            starts.append([os.fsdecode(a) for a in raw.split(b"\0")[:-1]])
        if (len(starts) >= count and all(starts)) or time.monotonic() > deadline:
            return starts
        time.sleep(0.05)


def content_type(path):
    return Gio.content_type_guess(os.path.basename(path), None)[0]


def expand_percent(command, paths):
    """%F and %% as Thunar, caja-actions and libfm-qt replace them (other codes are not used)."""
    out, i = [], 0
    while i < len(command):
        if command[i] == "%" and i + 1 < len(command):
            code = command[i + 1]
            if code == "F":
                out.append(" ".join(GLib.shell_quote(p) for p in paths))
            elif code == "%":
                out.append("%")
            i += 2
        else:
            out.append(command[i])
            i += 1
    return "".join(out)


# ---- stand-ins for the Nautilus objects -----------------------------------------------------


class StandInMenuItem:
    def __init__(self, name, label, tip=None, icon=None):
        self.name, self.label, self.tip, self.icon = name, label, tip, icon
        self.handlers = []

    def connect(self, signal, callback, *args):
        assert signal == "activate"
        self.handlers.append((callback, args))

    def activate(self):
        for callback, args in self.handlers:
            callback(self, *args)


class StandInFileInfo:
    """What Nautilus.FileInfo offers the extension, answered by Gio as Nautilus does."""

    def __init__(self, path=None, uri=None, directory=False):
        self.location = Gio.File.new_for_path(path) if path else Gio.File.new_for_uri(uri)
        self.directory = directory
        self.type = "inode/directory" if directory else content_type(self.location.get_basename())

    def get_location(self):
        return self.location

    def is_directory(self):
        return self.directory

    def is_mime_type(self, mime_type):
        return Gio.content_type_is_a(self.type, mime_type)


@contextlib.contextmanager
def stand_ins(gdk=None):
    """The stand-in modules for what the extension imports, while it runs."""
    nautilus = types.ModuleType("gi.repository.Nautilus")
    # As the real interface, MenuProvider has methods of these names; a provider must override them.
    nautilus.MenuProvider = type("MenuProvider", (), {"get_file_items": lambda self, *a: [],
                                                      "get_background_items": lambda self, *a: []})
    nautilus.MenuItem = StandInMenuItem
    modules = {"Nautilus": nautilus}
    if gdk is not None:
        modules["Gdk"] = gdk
    real_require = gi.require_version

    def require_version(namespace, version):
        if namespace not in modules:
            real_require(namespace, version)

    saved = {name: sys.modules.get("gi.repository." + name) for name in modules}
    gi.require_version = require_version
    try:
        for name, module in modules.items():
            sys.modules["gi.repository." + name] = module
        yield
    finally:
        gi.require_version = real_require
        for name, module in saved.items():
            if module is None:
                sys.modules.pop("gi.repository." + name, None)
            else:
                sys.modules["gi.repository." + name] = module


def load_extension(path):
    """Loads the extension as nautilus-python does, as the first one of the process."""
    if hasattr(sys, "_tolvane_photominify9_menu"):
        delattr(sys, "_tolvane_photominify9_menu")
    with stand_ins():
        return source_module("tolvane_photominify9_under_test", path)


def source_module(name, path):
    """The Python file at path, run as a fresh module of that name."""
    module = types.ModuleType(name)
    module.__file__ = path
    importlib.machinery.SourceFileLoader(name, path).exec_module(module)
    return module


class StandInGdk:
    """Gdk 4's display and launch context, handing out one token."""

    class _Context:
        def get_startup_notify_id(self, app, files):
            assert app.get_id() == "Tolvane.PhotoMinify9.desktop"
            return "token-1"

    class Display:
        @staticmethod
        def get_default():
            display = types.SimpleNamespace()
            display.get_app_launch_context = StandInGdk._Context
            return display


# ---- the tests ---------------------------------------------------------------------------------


class QuotingTable(unittest.TestCase):
    """Every awkward name reaches the program intact, in one start, from each file manager."""

    def setUp(self):
        fresh_records()

    def assert_one_start_with_all_files(self):
        self.assertEqual(recorded_starts(), [["--copy"] + PATHS])

    def test_thunar(self):
        tree = ElementTree.parse(os.path.join(CONFIG, "Thunar", "uca.xml"))
        actions = tree.getroot().findall("action")
        ours = [a for a in actions if a.findtext("unique-id") == "Tolvane.PhotoMinify9"]
        self.assertEqual(len(ours), 1)
        self.assertEqual([a.findtext("name") for a in actions], ["Mine", VERB])  # the user's action stays
        action = ours[0]
        german = [n.text for n in action.findall("name") if n.get("{http://www.w3.org/XML/1998/namespace}lang") == "de"]
        self.assertEqual(german, [VERB_GERMAN])
        # Thunar offers an action when every file matches one pattern (case as
        # written) and the checked type; %F makes it an action for many files.
        patterns = action.findtext("patterns").split(";")
        for path in PATHS:
            name = os.path.basename(path)
            self.assertTrue(any(fnmatch.fnmatchcase(name, p) for p in patterns), name)
            self.assertTrue(content_type(path).startswith("image/"), name)
        self.assertIsNotNone(action.find("image-files"))
        command = action.findtext("command")
        self.assertIn("%F", command)
        subprocess.run(["/bin/sh", "-c", expand_percent(command, PATHS)], check=True, timeout=30)
        self.assert_one_start_with_all_files()

    def test_caja_and_pcmanfm_qt(self):
        keys = GLib.KeyFile()
        keys.load_from_file(os.path.join(DATA, "file-manager", "actions", "Tolvane.PhotoMinify9.desktop"),
                            GLib.KeyFileFlags.KEEP_TRANSLATIONS)
        self.assertEqual(keys.get_string("Desktop Entry", "Type"), "Action")
        self.assertEqual(keys.get_string("Desktop Entry", "Name"), VERB)
        self.assertEqual(keys.get_locale_string("Desktop Entry", "Name", "de_DE"), VERB_GERMAN)
        profile = "X-Action-Profile " + keys.get_string_list("Desktop Entry", "Profiles")[0]
        wanted = keys.get_string_list(profile, "MimeTypes")
        for path in PATHS:
            self.assertTrue(any(Gio.content_type_is_a(content_type(path), t) for t in wanted), path)
        ok, argv = GLib.shell_parse_argv(expand_percent(keys.get_string(profile, "Exec"), PATHS))
        self.assertTrue(ok)
        self.assertEqual(argv[0], REGISTERED)
        subprocess.run(argv, check=True, timeout=30)
        self.assert_one_start_with_all_files()

    def test_gnome_files(self):
        extension = load_extension(os.path.join(DATA, "nautilus-python", "extensions", "tolvane_photominify9.py"))
        items = extension.PhotoMinifyMenu().get_file_items([StandInFileInfo(p) for p in PATHS])
        self.assertEqual(len(items), 1)
        items[0].activate()
        self.assert_one_start_with_all_files()


class NautilusExtension(unittest.TestCase):
    """The extension's menu item, with stand-in Nautilus objects."""

    def setUp(self):
        fresh_records()
        self.extension = load_extension(EXTENSION_SOURCE)
        self.menu = self.extension.PhotoMinifyMenu()

    def items(self, infos, *window):
        return self.menu.get_file_items(*window, infos)

    def test_the_item(self):
        jpeg, raw = StandInFileInfo(PATHS[0]), StandInFileInfo(PATHS[-2])
        for call in ((), ("a window, as API 3.0 passes it",)):
            items = self.items([jpeg, raw], *call)
            self.assertEqual(len(items), 1)
            self.assertEqual(items[0].icon, "Tolvane.PhotoMinify9")
        # The label follows the session's language as the program does: German for German, else English.
        languages = [
            ({}, VERB),
            ({"LANG": "de_DE.UTF-8"}, VERB_GERMAN),
            ({"LANG": "de_AT@euro"}, VERB_GERMAN),
            ({"LANG": "en_US.UTF-8", "LC_MESSAGES": "de_CH.UTF-8"}, VERB_GERMAN),
            ({"LANG": "de_DE.UTF-8", "LC_ALL": "fr_FR.UTF-8"}, VERB),
            ({"LANG": "de_DE.UTF-8", "LANGUAGE": "en_GB:de"}, VERB),
            ({"LANG": "C", "LANGUAGE": "de:en"}, VERB_GERMAN),
            ({"LANG": "dev_XX"}, VERB),
        ]
        for variables, label in languages:
            with self.subTest(**variables), language(**variables):
                self.assertEqual(self.items([jpeg])[0].label, label)
        self.assertEqual(self.menu.get_background_items(None), [])

    def test_no_item_once_the_program_is_gone(self):
        # The entry's TryExec names the program; GIO then finds no entry.
        aside = REGISTERED + ".aside"
        os.rename(REGISTERED, aside)
        try:
            self.assertEqual(self.items([StandInFileInfo(PATHS[0])]), [])
        finally:
            os.rename(aside, REGISTERED)
        self.assertEqual(len(self.items([StandInFileInfo(PATHS[0])])), 1)

    def test_no_item_unless_every_file_is_a_local_picture(self):
        text = os.path.join(PICTURES, "notes.txt")
        open(text, "w").close()
        svg = os.path.join(PICTURES, "drawing.svg")
        open(svg, "w").close()
        picture = StandInFileInfo(PATHS[0])
        cases = {
            "nothing selected": [],
            "a folder": [picture, StandInFileInfo(PICTURES, directory=True)],
            "a text file": [picture, StandInFileInfo(text)],
            "a picture type the program does not read": [StandInFileInfo(svg)],
            "a remote file": [StandInFileInfo(uri="sftp://host/photo.jpg")],
        }
        for case, infos in cases.items():
            with self.subTest(case):
                self.assertEqual(self.items(infos), [])
        with self.subTest("photoMinify not registered"):
            self.extension.APP_ID = "not-there.desktop"
            self.assertEqual(self.items([picture]), [])

    def test_activation_token_reaches_the_program(self):
        token_probe = os.path.join(ROOT, "token")
        fresh_records()
        item = self.menu.get_file_items([StandInFileInfo(PATHS[0])])[0]
        with open(REGISTERED) as f:
            recorder = f.read()
        try:
            with open(REGISTERED, "w") as f:
                f.write('#!/bin/sh\necho "$XDG_ACTIVATION_TOKEN $DESKTOP_STARTUP_ID" > "%s"\n' % token_probe)
            with stand_ins(gdk=types.SimpleNamespace(Display=StandInGdk.Display)):
                item.activate()
            deadline = time.monotonic() + 10
            while not os.path.exists(token_probe) and time.monotonic() < deadline:
                time.sleep(0.05)
            time.sleep(0.1)
            with open(token_probe) as f:
                self.assertEqual(f.read(), "token-1 token-1\n")
        finally:
            with open(REGISTERED, "w") as f:
                f.write(recorder)

    def test_one_item_from_the_users_and_the_systems_copy(self):
        # nautilus-python makes a provider from each copy, or two from the one class it got back.
        infos = [StandInFileInfo(PATHS[0])]
        first = self.menu
        with stand_ins():
            copy = source_module("tolvane_photominify9_system_copy", EXTENSION_SOURCE)
        others = [self.extension.PhotoMinifyMenu(), copy.PhotoMinifyMenu()]
        self.assertEqual(len(first.get_file_items(infos)), 1)
        self.assertEqual([o.get_file_items(infos) for o in others], [[], []])

    def test_scripts_entry_gives_way(self):
        scripts = os.path.join(DATA, "nautilus", "scripts")
        os.makedirs(scripts, exist_ok=True)
        ours, users = os.path.join(scripts, VERB_GERMAN), os.path.join(scripts, "Other")
        with open(ours, "w") as f:
            f.write("#!/bin/sh\n# Starts photoMinify once per selected file with its absolute path.\n")
        with open(users, "w") as f:
            f.write("#!/bin/sh\n")
        self.extension.PhotoMinifyMenu()
        self.assertFalse(os.path.exists(ours))
        self.assertTrue(os.path.exists(users))
        # A file of that name without our line is the user's.
        with open(ours, "w") as f:
            f.write("#!/bin/sh\necho mine\n")
        self.extension.PhotoMinifyMenu()
        self.assertTrue(os.path.exists(ours))
        os.unlink(ours)
        os.unlink(users)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
