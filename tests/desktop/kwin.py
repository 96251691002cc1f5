#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 Kelvaro
"""Reads KWin's windows as Plasma's task manager is given them, and drives them as a click on a
task does, through KWin's scripting interface on the session bus in DBUS_SESSION_BUS_ADDRESS: a
script is loaded that reports back to this helper over the bus.

  kwin.py windows        one line per window: pid, caption, skipTaskbar, active, minimized,
                         normal window (0/1 each), its id (tab-separated)
  kwin.py activate ID    the window ID made the active one, as a click on its task asks for it
  kwin.py close ID       the window ID closed, as the task's Close does
  kwin.py panel          "1" once plasmashell's panel is up, else "0"
  kwin.py switch         KWin's window switcher once, as a short press of Alt+Tab runs it
"""
import json
import os
import sys
import tempfile

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

REPORT = """<node><interface name="org.kelvaro.Report">
<method name="Done"><arg type="s" direction="in"/></method></interface></node>"""

SCRIPTS = {
    "windows": "workspace.windowList().map(w => [w.pid, w.caption, w.skipTaskbar ? 1 : 0, w.active ? 1 : 0,"
    " w.minimized ? 1 : 0, w.normalWindow ? 1 : 0, w.internalId.toString()].join('\\t')).join('\\n')",
    "panel": "workspace.windowList().some(w => w.dock && w.resourceClass == 'plasmashell') ? '1' : '0'",
}


ACTIONS = {"activate": "workspace.activeWindow = w", "close": "w.closeWindow()"}


def act(action, window_id):
    return ("(() => { const w = workspace.windowList().find(w => w.internalId.toString() == %s);"
            " if (!w) return 'none'; %s; return 'ok'; })()" % (json.dumps(window_id), ACTIONS[action]))


def run(expression, timeout_ms=10000):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    answer = []
    loop = GLib.MainLoop()

    def called(connection, sender, path, interface, method, parameters, invocation):
        answer.append(parameters.unpack()[0])
        invocation.return_value(None)
        loop.quit()

    node = Gio.DBusNodeInfo.new_for_xml(REPORT)
    registration = bus.register_object("/report", node.interfaces[0], called, None, None)
    plugin = "kelvaro-%d" % os.getpid()
    script = ("callDBus(%s, '/report', 'org.kelvaro.Report', 'Done', String(%s));"
              % (json.dumps(bus.get_unique_name()), expression))
    with tempfile.NamedTemporaryFile("w", suffix=".js") as f:
        f.write(script)
        f.flush()
        try:
            (number,) = bus.call_sync("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                                      GLib.Variant("(ss)", (f.name, plugin)), GLib.VariantType("(i)"),
                                      Gio.DBusCallFlags.NONE, 5000, None).unpack()
            if number < 0:
                raise RuntimeError("KWin did not load the script")
            bus.call_sync("org.kde.KWin", "/Scripting/Script%d" % number, "org.kde.kwin.Script", "run", None, None,
                          Gio.DBusCallFlags.NONE, 5000, None)
            GLib.timeout_add(timeout_ms, loop.quit)
            loop.run()
        finally:
            bus.unregister_object(registration)
            try:
                bus.call_sync("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                              GLib.Variant("(s)", (plugin,)), None, Gio.DBusCallFlags.NONE, 5000, None)
            except GLib.Error:
                pass
    if not answer:
        raise RuntimeError("the script never reported")
    return answer[0]


def main(argv):
    try:
        if len(argv) == 2 and argv[1] in SCRIPTS:
            print(run(SCRIPTS[argv[1]]))
            return 0
        if argv[1:] == ["switch"]:
            bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
            bus.call_sync("org.kde.kglobalaccel", "/component/kwin", "org.kde.kglobalaccel.Component",
                          "invokeShortcut", GLib.Variant("(s)", ("Walk Through Windows",)), None,
                          Gio.DBusCallFlags.NONE, 5000, None)
            return 0
        if len(argv) == 3 and argv[1] in ACTIONS:
            result = run(act(argv[1], argv[2]))
            print(result)
            return 0 if result == "ok" else 1
    except (GLib.Error, RuntimeError) as error:
        print(f"kwin.py: {error}", file=sys.stderr)
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
