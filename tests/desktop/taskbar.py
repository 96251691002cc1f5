#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 Kelvaro
"""Reads and drives the task bar's entries as a task bar does, through libwnck.

  taskbar.py list                one line per task-bar entry:
                                 xid, pid, minimised (0/1), name, icon name (tab-separated)
  taskbar.py activate|minimize|maximize|unmaximize|close XID
  taskbar.py activate-after MS XID   activate, with the server's time once MS of it have passed
"""
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
gi.require_version("Wnck", "3.0")
from gi.repository import Gdk, GdkX11, Wnck  # noqa: E402


def server_time():
    return GdkX11.x11_get_server_time(Gdk.get_default_root_window())


def entries(screen):
    return [w for w in screen.get_windows() if not w.is_skip_tasklist()]


def main(argv):
    if not Gdk.init_check(argv)[0]:
        print("taskbar.py: cannot open the display", file=sys.stderr)
        return 2
    screen = Wnck.Screen.get_default()
    screen.force_update()
    if len(argv) == 2 and argv[1] == "list":
        for w in entries(screen):
            fields = [str(w.get_xid()), str(w.get_pid()), "1" if w.is_minimized() else "0",
                      w.get_name(), w.get_icon_name()]
            print("\t".join(f.replace("\t", " ").replace("\n", " ") for f in fields))
        return 0
    if len(argv) == 4 and argv[1] == "activate-after":
        window = Wnck.Window.get(int(argv[3], 0))
        if window is None:
            print(f"taskbar.py: no window {argv[3]}", file=sys.stderr)
            return 1
        start = server_time()
        while server_time() - start < int(argv[2]):
            time.sleep(0.05)
        window.activate(server_time())
        Gdk.flush()
        return 0
    if len(argv) == 3:
        window = Wnck.Window.get(int(argv[2], 0))
        if window is None:
            print(f"taskbar.py: no window {argv[2]}", file=sys.stderr)
            return 1
        action = argv[1]
        if action == "activate":
            window.activate(server_time())
        elif action == "minimize":
            window.minimize()
        elif action == "maximize":
            window.maximize()
        elif action == "unmaximize":
            window.unmaximize()
        elif action == "close":
            window.close(server_time())
        else:
            print(__doc__, file=sys.stderr)
            return 2
        Gdk.flush()
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
