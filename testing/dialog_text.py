#!/usr/bin/python3
"""Reads what a window shows, through the accessibility interface (AT-SPI).

    dialog_text.py PID SECONDS

Waits at most SECONDS for the program of process PID to show a window with
at least one non-empty label, on the accessibility bus of the session whose
D-Bus address is in DBUS_SESSION_BUS_ADDRESS. Then writes, for each label and
each text entry of its windows in the order of the accessibility tree, a
record to standard output: the role ("label" or "entry"), a tab, the text as
the window shows it, and a NUL byte. Labels inside buttons are left out.
Exit status: 0 when such a window was found, 1 when none was in time.

It is Debian's python3 with python3-pyatspi: started by its absolute path so
that no other Python on the search path stands in for it.
"""
import sys
import time

import pyatspi

ROLES = {pyatspi.ROLE_LABEL: "label", pyatspi.ROLE_TEXT: "entry",
         pyatspi.ROLE_ENTRY: "entry", pyatspi.ROLE_PASSWORD_TEXT: "entry"}
BUTTONS = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON}


def text_of(node):
    """The text that a label or an entry shows; its name when it has no text."""
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return node.name or ""


def records(node, found):
    role = node.getRole()
    if role in BUTTONS:
        return
    if role in ROLES:
        found.append((ROLES[role], text_of(node)))
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            records(child, found)


def read(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is None or app.get_process_id() != pid:
            continue
        found = []
        records(app, found)
        if any(role == "label" and text for role, text in found):
            return found
    return None


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: dialog_text.py PID SECONDS\n")
        return 2
    pid, deadline = int(sys.argv[1]), time.monotonic() + float(sys.argv[2])
    while True:
        try:
            found = read(pid)
        except Exception as error:  # a window that closes while it is read
            sys.stderr.write("dialog_text.py: %s\n" % error)
            found = None
        if found is not None:
            for role, text in found:
                sys.stdout.buffer.write(role.encode() + b"\t" + text.encode() + b"\0")
            return 0
        if time.monotonic() >= deadline:
            sys.stderr.write("dialog_text.py: no window of process %d in the "
                             "accessibility tree\n" % pid)
            return 1
        time.sleep(0.1)


if __name__ == "__main__":
    sys.exit(main())
