"""Reads a program's accessibility tree over AT-SPI, as a screen reader would,
and fails when a control a user can reach has no name or an expected text is
missing. Used by scripts/atspi-check and scripts/screenshot --atspi.

  python3 atspi_tree.py [--expect TEXT]... [--dump] --pid PID
  python3 atspi_tree.py [--expect TEXT]... [--dump] -- PROGRAM [ARGS...]

With --pid it reads a running program; otherwise it starts PROGRAM with
accessibility on, reads it once its first window is there, and ends it.
Needs Debian's python3-pyatspi and a session bus with the AT-SPI bus on it.
"""
import argparse
import os
import subprocess
import sys
import time

import pyatspi

REACHABLE = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_ENTRY,
    pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_MENU_ITEM,
    pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_SLIDER,
    pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_LINK,
}


def find_app(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def wait_for_app(pid, name, alive, timeout=30):
    """The program's application node, once it has a window."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not alive():
            sys.exit(f"{name} ended before it showed a window")
        try:
            app = find_app(pid)
            if app is not None and app.childCount > 0:
                return app
        except Exception:
            pass
        time.sleep(0.5)
    sys.exit(f"{name} never appeared on the AT-SPI bus")


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return ""


def walk(app, dump):
    """Every name, description and text in the tree, and the reachable
    controls that have none of them."""
    seen, unnamed = [], []

    def visit(node, depth):
        try:
            role = node.getRole()
            role_name, label, desc = node.getRoleName(), node.name or "", node.description or ""
            text = text_of(node)
            states = node.getState()
            showing = states.contains(pyatspi.STATE_SHOWING)
            focused = states.contains(pyatspi.STATE_FOCUSED)
        except Exception:
            return
        seen.extend(s for s in (label, desc, text) if s)
        if dump:
            extra = f" desc={desc!r}" if desc else ""
            extra += f" text={text[:60]!r}" if text and text != label else ""
            extra += " [focused]" if focused else ""
            print(f"{'  ' * depth}{role_name} {label!r}{extra}")
        if role in REACHABLE and showing and not (label or text):
            unnamed.append(f"{role_name} at depth {depth}")
        for i in range(node.childCount):
            visit(node.getChildAtIndex(i), depth + 1)

    visit(app, 0)
    return seen, unnamed


def report(name, seen, unnamed, expects):
    failures = [f"no name: {u}" for u in unnamed]
    for want in expects:
        if want and not any(want in s for s in seen):
            failures.append(f"missing: {want!r}")
    for line in failures:
        print(line, file=sys.stderr)
    print(f"{name}: {len(seen)} texts read over AT-SPI, {len(failures)} problems")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("--dump", action="store_true")
    parser.add_argument("--pid", type=int)
    parser.add_argument("--name", help="what to call the program in messages")
    argv = sys.argv[1:]
    program = argv[argv.index("--") + 1:] if "--" in argv else []
    args = parser.parse_args(argv[:argv.index("--")] if "--" in argv else argv)
    if (args.pid is None) == (not program):
        parser.error("give either --pid PID or -- PROGRAM [ARGS...]")

    if args.pid is not None:
        name = args.name or f"process {args.pid}"

        def alive():
            return os.path.exists(f"/proc/{args.pid}")

        app = wait_for_app(args.pid, name, alive)
        seen, unnamed = walk(app, args.dump)
        return report(name, seen, unnamed, args.expect)

    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1")
    proc = subprocess.Popen(program, env=env)
    name = args.name or os.path.basename(program[0])
    try:
        app = wait_for_app(proc.pid, name, lambda: proc.poll() is None)
        time.sleep(1.0)  # let the first window finish its layout
        seen, unnamed = walk(app, args.dump)
    finally:
        if proc.poll() is None:
            proc.terminate()
            proc.wait(10)
    return report(name, seen, unnamed, args.expect)


if __name__ == "__main__":
    sys.exit(main())
