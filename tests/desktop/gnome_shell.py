#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 Kelvaro
"""Reads what GNOME Shell draws, and drives it, through org.gnome.Shell.Eval (open in the test
session of gnome-shell-session) on the session bus in DBUS_SESSION_BUS_ADDRESS.

  gnome_shell.py state               "starting" while the shell starts up, then "overview" or "desktop"
  gnome_shell.py items               one line per AppIndicator item in the top bar:
                                     label, x, y, width, height (tab-separated)
  gnome_shell.py menu                one line per item of the first item's menu while it is open:
                                     label, x, y, width, height
  gnome_shell.py focus               the title of the window with the focus ("" for none)
  gnome_shell.py switcher            how many window switchers (Alt+Tab) it has opened since first
                                     asked, and "none", "open" (keys taken, not yet drawn) or "shown"
  gnome_shell.py windows             one line per window: title, "x11" or "wayland" (its client),
                                     skipped by the task list, minimised, demanding attention (0/1)
  gnome_shell.py env                 the shell's DISPLAY, WAYLAND_DISPLAY and XAUTHORITY, as a
                                     session passes them on to its programs (NAME=value lines)
  gnome_shell.py overview off        leaves the overview
  gnome_shell.py activate TITLE      the window TITLE to the front, as Alt+Tab and the overview do
  gnome_shell.py click X Y [COUNT]   COUNT clicks (1 unless given) of a virtual pointer at X, Y
  gnome_shell.py extension on|off UUID
"""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

APPINDICATORS = """
Object.entries(Main.panel.statusArea)
    .filter(([name, item]) => name.startsWith('appindicator-') && item && item.visible)
    .map(([name, item]) => item)
"""

BOX = """
const box = a => { const [x, y] = a.get_transformed_position(); const [w, h] = a.get_transformed_size();
                   return [x, y, w, h].map(Math.round); };
const labels = a => { const found = []; const walk = b => { if (b instanceof imports.gi.St.Label) found.push(b.get_text());
                      b.get_children().forEach(walk); }; walk(a); return found.join(' '); };
"""

SCRIPTS = {
    "state": "Main.layoutManager._startingUp ? 'starting' : (Main.overview.visible ? 'overview' : 'desktop')",
    "items": BOX + "(" + APPINDICATORS + ").map(i => [labels(i)].concat(box(i)).join('\\t')).join('\\n')",
    "menu": BOX + "(" + APPINDICATORS + ").slice(0, 1).filter(i => i.menu.isOpen)"
    ".map(i => i.menu._getMenuItems().map(m => [m.label ? m.label.get_text() : ''].concat(box(m)).join('\\t'))"
    ".join('\\n')).join('')",
    "focus": "global.display.focus_window ? global.display.focus_window.get_title() : ''",
    "switcher": "(() => { const isSwitcher = a => /SwitcherPopup$/.test(a.constructor.name);"
    " const count = (g, a) => { if (isSwitcher(a)) ++global.kelvaroSwitchers; };"
    " if (global.kelvaroSwitchers === undefined) {"  # the signal's name before GNOME 46, and after
    " try { Main.uiGroup.connect('actor-added', count); } catch (e) { Main.uiGroup.connect('child-added', count); }"
    " global.kelvaroSwitchers = 0; }"
    " const p = Main.uiGroup.get_children().filter(isSwitcher).pop();"
    " return global.kelvaroSwitchers + ' ' + (!p ? 'none' : p.visible && p.opacity === 255 ? 'shown' : 'open'); })()",
    "windows": "global.display.list_all_windows().map(w => [w.get_title(),"
    " w.get_client_type() === imports.gi.Meta.WindowClientType.X11 ? 'x11' : 'wayland',"
    " w.skip_taskbar ? 1 : 0, w.minimized ? 1 : 0, w.demands_attention ? 1 : 0].join('\\t')).join('\\n')",
    "env": "['DISPLAY', 'WAYLAND_DISPLAY', 'XAUTHORITY']"
    ".map(n => n + '=' + (imports.gi.GLib.getenv(n) || '')).join('\\n')",
}

# Kept in the shell between calls: a device dropped at once may lose its queued events.
POINTER = """
const Clutter = imports.gi.Clutter;
global.kelvaroPointer ??= Clutter.get_default_backend().get_default_seat()
    .create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
"""


def click(x, y, count):
    # Times of the past, as of a hand that has just clicked: none newer than what follows it.
    return (POINTER + f"let t = imports.gi.GLib.get_monotonic_time() - {count * 80000 + 1000};"
            f" global.kelvaroPointer.notify_absolute_motion(t, {x}, {y});"
            f" for (let i = 0; i < {count}; ++i) {{"
            " global.kelvaroPointer.notify_button(t += 60000, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.PRESSED);"
            " global.kelvaroPointer.notify_button(t += 20000, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.RELEASED);"
            " } ''")


def activate(title):
    return (f"(() => {{ const w = global.display.list_all_windows().find(w => w.get_title() === {json.dumps(title)});"
            " if (!w) return 'none'; w.activate(global.get_current_time()); return 'ok'; })()")


def evaluate(script):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                          GLib.Variant("(s)", (script,)), GLib.VariantType("(bs)"),
                          Gio.DBusCallFlags.NONE, 5000, None)
    ok, result = reply.unpack()
    if not ok:
        raise RuntimeError(result)
    return json.loads(result) if result else ""


def main(argv):
    try:
        if len(argv) == 2 and argv[1] in SCRIPTS:
            print(evaluate(SCRIPTS[argv[1]]))
            return 0
        if len(argv) == 3 and argv[1:] == ["overview", "off"]:
            evaluate("Main.overview.hide(); ''")
            return 0
        if len(argv) == 3 and argv[1] == "activate":
            return 0 if evaluate(activate(argv[2])) == "ok" else 1
        if len(argv) in (4, 5) and argv[1] == "click":
            evaluate(click(int(argv[2]), int(argv[3]), int(argv[4]) if len(argv) == 5 else 1))
            return 0
        if len(argv) == 4 and argv[1] == "extension" and argv[2] in ("on", "off"):
            method = "enableExtension" if argv[2] == "on" else "disableExtension"
            evaluate(f"Main.extensionManager.{method}({json.dumps(argv[3])}); ''")
            return 0
    except (GLib.Error, RuntimeError) as error:
        print(f"gnome_shell.py: {error}", file=sys.stderr)
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
