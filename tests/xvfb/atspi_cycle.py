#!/usr/bin/python3
"""Drives one whole update cycle of tallowick through the accessibility bus alone.

Each window, button and the package table is found by its accessible name in the current
language (given as NAME=TEXT arguments), buttons are pressed and ticks toggled through their
Action interface, the progress lines read through the Text interface and the bar through the
Value interface. What was read is printed on standard output, one "WHAT=VALUE" line each
(role=, row=, line=, bar=, step=); any step that cannot be done ends the script with exit code 1
and the reason on standard error.

Run with Debian's interpreter (pyatspi lives there), with DBUS_SESSION_BUS_ADDRESS naming the
session bus whose accessibility bus the program uses.
"""

import sys
import time

import pyatspi

TIMEOUT = 60.0


class Failure(Exception):
    pass


def texts_from(argv):
    texts = {}
    for arg in argv:
        name, _, text = arg.partition("=")
        texts[name] = text
    return texts


def descendants(accessible):
    yield accessible
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is not None:
            yield from descendants(child)


def has_state(accessible, state):
    return accessible.getState().contains(state)


def wait_for(what, find, timeout=TIMEOUT):
    """Calls find (with fresh, uncached information) until it gives something."""
    deadline = time.monotonic() + timeout
    while True:
        found = find()
        if found is not None and found is not False:
            return found
        if time.monotonic() > deadline:
            raise Failure("not found in time: " + what)
        time.sleep(0.1)


def application():
    def find():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name.lower() == "tallowick":
                return app
        return None

    return wait_for("the application on the accessibility bus", find)


def fresh(app):
    app.clear_cache()
    return app


def showing_window(app, name):
    """The window or sheet of that accessible name, once it is on screen."""

    def find():
        for i in range(fresh(app).childCount):
            window = app.getChildAtIndex(i)
            if (window is not None and window.name == name
                    and has_state(window, pyatspi.STATE_SHOWING)):
                return window
        return None

    return wait_for("window " + repr(name), find)


def control(window, role, name=None):
    for accessible in descendants(window):
        if accessible.getRole() == role and (name is None or accessible.name == name):
            return accessible
    return None


def act(accessible, action):
    actions = accessible.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    if action not in names:
        raise Failure("%r has no action %s (it has %s)" % (accessible.name, action, names))
    actions.doAction(names.index(action))


def press(app, window_name, button_name):
    """Presses the button once it can be pressed, through its action."""

    def find():
        button = control(showing_window(app, window_name), pyatspi.ROLE_PUSH_BUTTON, button_name)
        return button if button is not None and has_state(button, pyatspi.STATE_ENABLED) else None

    act(wait_for("button %r in %r" % (button_name, window_name), find), "Press")


def tick_every_row(app, texts):
    window = showing_window(app, texts["modulesel_wnd"])
    table = control(window, pyatspi.ROLE_TABLE, texts["package_table"])
    if table is None:
        raise Failure("no table named %r" % texts["package_table"])
    cells = table.queryTable()
    rows = []
    for row in range(cells.nRows):
        tick = cells.getAccessibleAt(row, 0)
        if tick.getRole() != pyatspi.ROLE_CHECK_BOX or has_state(tick, pyatspi.STATE_CHECKED):
            raise Failure("row %d's tick is not an unticked check box" % row)
        act(tick, "Toggle")

        def ticked(row=row):
            fresh(app)
            return has_state(cells.getAccessibleAt(row, 0), pyatspi.STATE_CHECKED)

        wait_for("row %d ticked" % row, ticked, 20)
        rows.append({"tick": tick.name, "description": cells.getRowDescription(row)})
    return rows


def progress(app, texts):
    window = showing_window(app, texts["update_wnd"])
    lines = control(window, pyatspi.ROLE_TEXT, texts["processinfo"])
    bar = control(window, pyatspi.ROLE_PROGRESS_BAR, texts["progress"])
    if lines is None or bar is None:
        raise Failure("no progress lines or bar by their names")
    value = bar.queryValue()
    shown = lines.queryText()
    steps = [{"name": label.name, "state": label.description}
             for label in descendants(window)
             if label.getRole() == pyatspi.ROLE_LABEL and label.description]
    span = value.maximumValue - value.minimumValue
    return {
        "lines": shown.getText(0, -1).splitlines(),
        "bar": 100.0 * (value.currentValue - value.minimumValue) / span if span else 0.0,
        "steps": steps,
    }


def cycle(texts):
    app = application()
    seen = {}
    seen["role"] = showing_window(app, texts["newversion_wnd"]).getRoleName()
    press(app, texts["newversion_wnd"], texts["next"])
    seen["rows"] = tick_every_row(app, texts)
    press(app, texts["modulesel_wnd"], texts["update"])
    press(app, texts["keeppower_sheet"], texts["ok"])
    showing_window(app, texts["reinsert_sheet"])
    seen["end"] = progress(fresh(app), texts)
    press(app, texts["reinsert_sheet"], texts["ok"])

    # The update window's button reads OK once the cycle has finished; it ends the program.
    def sheet_gone():
        for i in range(fresh(app).childCount):
            window = app.getChildAtIndex(i)
            if window is not None and window.name == texts["reinsert_sheet"]:
                return not has_state(window, pyatspi.STATE_SHOWING)
        return True

    wait_for("the re-insert sheet to end", sheet_gone, 20)
    press(app, texts["update_wnd"], texts["ok"])
    return seen


def main():
    texts = texts_from(sys.argv[1:])
    try:
        seen = cycle(texts)
    except Failure as failure:
        print("atspi_cycle: " + str(failure), file=sys.stderr)
        return 1
    print("role=" + seen["role"])
    for row in seen["rows"]:
        print("row=%s | %s" % (row["tick"], row["description"]))
    for line in seen["end"]["lines"]:
        print("line=" + line)
    print("bar=%g" % seen["end"]["bar"])
    for step in seen["end"]["steps"]:
        print("step=%s | %s" % (step["name"], step["state"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
