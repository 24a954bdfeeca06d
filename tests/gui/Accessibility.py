#!/usr/bin/python3
"""What a screen reader finds in the real program, through AT-SPI.

Starts photominify with "--copy FOLDER" on a private X server, session bus
and accessibility bus, waits until the batch has ended and the copies are on
the clipboard, then checks: the focused object is the drop area, enabled,
named by the result (without the painted middle dots and arrow) and the
status; every control of the window and of every settings
page has a name or a label tied to it. Runs in German and in English and
prints what a screen reader speaks at the end of the batch.

Exit status 77 (skipped) without Xvfb, dbus-daemon or pyatspi.
"""
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import zlib

try:
    import pyatspi
    from gi.repository import GLib
except ImportError:
    sys.exit(77)

PROGRAM = os.path.abspath(sys.argv[1])
TIMEOUT_S = 60  # a bound for a broken run, not a wait for something to happen

FIELDS = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_TEXT,
          pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PAGE_TAB}


def png(path, width, height, rgb):
    row = b"\0" + bytes(rgb) * width
    raw = row * height

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def private_folder(root, name):
    path = os.path.join(root, name)
    os.makedirs(path, mode=0o700)
    return path


def start_bus(env):
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, env=env)
    return daemon, daemon.stdout.readline().decode().strip()


def start_x(env):
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", "1000x800x24"],
                            pass_fds=(write,), env=env)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        piece = os.read(read, 16)
        if not piece:
            break
        number += piece
    os.close(read)
    return xvfb, ":" + number.decode().strip()


def label_of(obj):
    for relation in obj.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for i in range(relation.getNTargets()):
                name = relation.getTarget(i).name
                if name:
                    return name
    return ""


def walk(obj):
    yield obj
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def unnamed(root, showing_only=True):
    missing = []
    for obj in walk(root):
        if obj.getRole() not in FIELDS:
            continue
        if showing_only and not obj.getState().contains(pyatspi.STATE_SHOWING):
            continue
        # Qt names a combo box by its value; only a label says what it is.
        named = label_of(obj) if obj.getRole() == pyatspi.ROLE_COMBO_BOX else obj.name or label_of(obj)
        if not named:
            missing.append("%s %r (%s)" % (obj.getRoleName(), obj.name, obj.description))
    return missing


def find_app(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def run(language, expect_summary, expect_status):
    root = tempfile.mkdtemp(prefix="pm-a11y-")
    os.chmod(root, 0o700)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "XDG_", "WAYLAND", "DISPLAY"))}
    env.update({"XDG_RUNTIME_DIR": private_folder(root, "run"), "XDG_CONFIG_HOME": private_folder(root, "config"),
                "XDG_CACHE_HOME": private_folder(root, "cache"), "XDG_DATA_HOME": private_folder(root, "data"),
                "XDG_STATE_HOME": private_folder(root, "state"), "HOME": root, "LANGUAGE": language,
                "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_QPA_PLATFORM": "xcb", "NO_AT_BRIDGE": "0"})
    folder = private_folder(root, "Bilder")
    png(os.path.join(folder, "a.png"), 64, 48, (200, 40, 40))
    png(os.path.join(folder, "b.png"), 48, 64, (40, 160, 40))
    bus, address = start_bus(env)
    env["DBUS_SESSION_BUS_ADDRESS"] = address
    xvfb, display = start_x(env)
    env["DISPLAY"] = display
    os.environ.update({"DBUS_SESSION_BUS_ADDRESS": address, "DISPLAY": display})
    program = None
    failures = []
    try:
        program = subprocess.Popen([PROGRAM, "--copy", folder], env=env)
        state = {"app": None, "focus": None}
        loop = GLib.MainLoop()

        def done():
            focus = state["focus"]
            return focus is not None and focus.name.startswith(expect_summary) and focus.name.endswith(expect_status)

        def on_event(event):
            try:
                if event.source.get_process_id() != program.pid:
                    return
                if event.type.startswith("object:state-changed:focused") and event.detail1:
                    state["focus"] = event.source
                if done():
                    loop.quit()
            except Exception:
                pass

        def give_up():
            loop.quit()
            return False

        pyatspi.Registry.registerEventListener(on_event, "object:state-changed:focused",
                                               "object:property-change:accessible-name",
                                               "object:property-change:accessible-description")
        GLib.timeout_add_seconds(TIMEOUT_S, give_up)
        loop.run()
        pyatspi.Registry.deregisterEventListener(on_event, "object:state-changed:focused",
                                                 "object:property-change:accessible-name",
                                                 "object:property-change:accessible-description")
        GLib.timeout_add_seconds(TIMEOUT_S, give_up)
        focus = state["focus"]
        if not done():
            failures.append("the batch's end was not announced on the focused object: %r" %
                            ((focus.name, focus.description) if focus else None))
            return failures
        print("%s: focus %s, enabled %s\n  name: %s\n  description: %s" %
              (language, focus.getRoleName(), focus.getState().contains(pyatspi.STATE_ENABLED), focus.name,
               focus.description))
        if not focus.getState().contains(pyatspi.STATE_ENABLED):
            failures.append("the focused object is disabled")
        if "\u00b7" in focus.name or "\u2192" in focus.name:
            failures.append("the name reads separators aloud: " + focus.name)

        app = find_app(program.pid)
        window = app.getChildAtIndex(0)
        failures += ["window: unnamed " + m for m in unnamed(window)]
        for obj in walk(window):
            if obj.getRole() == pyatspi.ROLE_COMBO_BOX:
                print("  profile box: %s, label %s" % (obj.name, label_of(obj)))
                if "\u00b7" in obj.name or not label_of(obj):
                    failures.append("profile box: %r, label %r" % (obj.name, label_of(obj)))

        # The settings: every page's fields.
        settings = [o for o in walk(window) if o.getRole() == pyatspi.ROLE_PUSH_BUTTON and
                    (o.name.startswith("Einstellungen") or o.name.startswith("Settings"))][0]
        # The action's call returns only when the modal dialog it opens has
        # closed, so it is made from a thread of its own.
        action = settings.queryAction()
        press = [action.getName(i) for i in range(action.nActions)].index("Press")
        threading.Thread(target=action.doAction, args=(press,), daemon=True).start()
        dialog = None

        def dialog_shown():
            for i in range(app.childCount):
                child = app.getChildAtIndex(i)
                if child is not None and child.getRole() == pyatspi.ROLE_DIALOG and \
                        child.getState().contains(pyatspi.STATE_SHOWING):
                    return child
            return None

        def on_window(event):
            nonlocal dialog
            dialog = dialog_shown()
            if dialog is not None:
                loop.quit()

        # The dialog's first focus is the event that says it is there.
        pyatspi.Registry.registerEventListener(on_window, "object:state-changed:focused", "window:activate",
                                               "window:create")
        dialog = dialog_shown()
        if dialog is None:
            loop.run()
        if dialog is None:
            failures.append("the settings dialog did not appear")
            return failures
        # The pages not shown are in the tree too, so one walk covers them
        # all. (Qt's page tabs cannot be pressed through AT-SPI: their objects
        # are gone by the time the call arrives.)
        failures += ["settings: unnamed " + m for m in unnamed(dialog, showing_only=False)]
        fields = sum(1 for o in walk(dialog) if o.getRole() in FIELDS)
        print("  settings: %d controls on all pages" % fields)
        return failures
    finally:
        if program is not None:
            program.send_signal(signal.SIGTERM)
            try:
                program.wait(timeout=TIMEOUT_S)
            except subprocess.TimeoutExpired:
                program.kill()
                failures.append("one SIGTERM did not end the program")
        for process in (xvfb, bus):
            process.terminate()
            process.wait()
        shutil.rmtree(root, ignore_errors=True)


CASES = {"de": ("2 Bilder, ", "Kopiert. Jetzt mit Strg+V einfügen."),
         "en": ("2 images, ", "Copied. Paste with Ctrl+V.")}


def main():
    for tool in ("Xvfb", "dbus-daemon"):
        if shutil.which(tool) is None:
            return 77
    if len(sys.argv) > 2:
        # One language per process: pyatspi keeps its first accessibility bus.
        failures = run(sys.argv[2], *CASES[sys.argv[2]])
        for failure in failures:
            print("FAIL:", failure)
        return 1 if failures else 0
    status = 0
    for language in CASES:
        status = max(status, subprocess.call([sys.executable, __file__, PROGRAM, language]))
    return status


if __name__ == "__main__":
    sys.exit(main())
