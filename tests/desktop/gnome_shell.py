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
}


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
