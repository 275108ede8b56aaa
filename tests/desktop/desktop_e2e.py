"""Whole-process test of the desktop client: runs `brightwick --demo` on a private X server and D-Bus
session (see run_desktop_e2e.sh) and plays it with the keyboard alone, reading what a screen reader
reads through the AT-SPI tree: every focusable control has a role and a name or a label, the Tab order
of a page is its visual order, and a new club is founded, staff hired, stock bought, a price set, three
nights opened with F5 and their reports read. A second run makes one handler fail and checks the error
report. Screenshots go to the folder named by BW_SCREENSHOTS.

Run with Debian's /usr/bin/python3 (python3-pyatspi):
    run_desktop_e2e.sh BRIGHTWICK
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

BINARY = os.path.abspath(sys.argv[1])
SHOTS = os.environ.get("BW_SCREENSHOTS", "")
WAIT = 30.0  # seconds a step may take on a busy machine before the test gives up
FAILURES = []
MAIN = {"title": ""}  # the main window's title, for giving it the focus back


def fail(message):
    raise AssertionError(message)


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL:", message, flush=True)


def wait_for(what, probe, timeout=WAIT):
    """Polls `probe` until it returns something true; its last value, or a failure naming `what`."""
    end = time.time() + timeout
    while True:
        try:
            value = probe()
        except Exception:  # the tree changes under our feet while windows open and close
            value = None
        if value:
            return value
        if time.time() > end:
            fail("timed out waiting for " + what)
        time.sleep(0.2)


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True)
    time.sleep(0.15)


def focus_window(title):
    """Gives a top-level window the keyboard focus, as a window manager would when it appears (the test's
    X server runs none)."""
    subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title, "windowfocus", "--sync"],
                   check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=WAIT)
    time.sleep(0.2)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)


def shot(name):
    if not SHOTS:
        return
    os.makedirs(SHOTS, exist_ok=True)
    time.sleep(0.4)
    subprocess.run(["import", "-window", "root", os.path.join(SHOTS, name + ".png")], check=False)


# ---- the AT-SPI tree ----


def app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name == "brightwick":
            return a
    return None


def walk(node, showing_only=True):
    """Every accessible below `node`, depth first in creation order."""
    out = []
    stack = [node]
    while stack:
        n = stack.pop()
        if n is None:
            continue
        try:
            states = n.getState()
            if showing_only and n is not node and not states.contains(pyatspi.STATE_SHOWING):
                continue
            out.append(n)
            children = [n.getChildAtIndex(i) for i in range(n.childCount)]
        except Exception:
            continue
        stack.extend(reversed(children))
    return out


def top(name):
    """A showing top-level window (frame, dialog, alert) whose name starts with `name`."""
    a = app()
    if a is None:
        return None
    for i in range(a.childCount):
        w = a.getChildAtIndex(i)
        if w is not None and w.name.startswith(name) and w.getState().contains(pyatspi.STATE_SHOWING):
            return w
    return None


def tops():
    a = app()
    return [a.getChildAtIndex(i).name for i in range(a.childCount)] if a else []


def focused():
    a = app()
    for n in walk(a):
        if n.getState().contains(pyatspi.STATE_FOCUSED):
            return n
    return None


def label_of(n):
    for r in n.getRelationSet():
        if r.getRelationType() == pyatspi.RELATION_LABELLED_BY and r.getNTargets():
            return r.getTarget(0).name
    return ""


def spoken(n):
    """What a screen reader says for a control: its name, else its label."""
    return n.name or label_of(n)


def text_of(n):
    t = n.queryText()
    return t.getText(0, t.characterCount)


def find(window, role, name=None, prefix=None):
    for n in walk(window):
        if n.getRoleName() != role:
            continue
        said = spoken(n)
        if name is not None and said != name:
            continue
        if prefix is not None and not said.startswith(prefix):
            continue
        return n
    return None


def table_rows(table):
    """The cell texts of a table, row by row."""
    t = table.queryTable()
    return [[t.getAccessibleAt(r, c).name for c in range(t.nColumns)] for r in range(t.nRows)]


def selected_row(table):
    t = table.queryTable()
    for r in range(t.nRows):
        if t.isRowSelected(r):
            return r
    return -1


UNNAMED_OK = {"scroll bar", "filler", "panel", "separator", "menu bar", "page tab list", "scroll pane"}


def unnamed(window, where):
    problems = []
    for n in walk(window):
        states = n.getState()
        if not states.contains(pyatspi.STATE_FOCUSABLE):
            continue
        role = n.getRoleName()
        if role in ("", "unknown"):
            problems.append("%s: a focusable control without a role" % where)
        elif role not in UNNAMED_OK and role not in ("table cell", "table column header") and not spoken(n):
            problems.append("%s: a focusable %s has neither name nor label" % (where, role))
    return problems


def check_named(window, where):
    """Every showing focusable control has a role and a name or a labelled-by label (a window that has
    just appeared gets a few seconds to finish its relations)."""
    problems = []
    end = time.time() + 5
    while True:
        try:
            problems = unnamed(window, where)
        except Exception as e:
            problems = ["%s: the tree could not be read: %s" % (where, e)]
        if not problems or time.time() > end:
            break
        time.sleep(0.3)
    for p in problems:
        check(False, p)


def extents(n):
    e = n.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (e.x, e.y, e.width, e.height)


def check_tab_order(frame, where, stops):
    """Tab from the page's first control visits `stops` controls, each below or right of the one before."""
    seen = []
    for _ in range(stops):
        n = wait_for("a focused control", focused)
        seen.append((spoken(n), extents(n)))
        key("Tab")
    for (a_name, a), (b_name, b) in zip(seen, seen[1:]):
        ax, ay, aw, ah = a
        bx, by, bw, bh = b
        below = by >= ay + ah - 2
        right = by < ay + ah and bx >= ax + aw - 2
        check(below or right, "%s: Tab goes from %r to %r against the visual order" % (where, a_name, b_name))
    return [s[0] for s in seen]


# ---- the game ----


def start(workdir, lang, extra_env=None):
    env = dict(os.environ)
    env.pop("BW_LANG", None)
    env.update(extra_env or {})
    log = open(os.path.join(workdir, "stderr.txt"), "w")
    proc = subprocess.Popen([BINARY, "--demo", "--lang", lang], cwd=workdir, env=env, stdout=log, stderr=log)
    return proc


def stop(proc, failed=False):
    if failed:
        shot("failure")
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def found_club(name, title="Nowa gra", city_title="Nowa gra: miasto"):
    dialog = wait_for("the club name dialog", lambda: top(title))
    check_named(dialog, "club name dialog")
    entry = wait_for("the name field focused", lambda: find(dialog, "text"))
    check(entry.getState().contains(pyatspi.STATE_FOCUSED), "the name field has the focus")
    shot("01-club-name")
    type_text(name)
    key("Return")
    city = wait_for("the city dialog", lambda: top(city_title))
    check_named(city, "city dialog")
    shot("02-city")
    key("Return")
    frame = wait_for("the main window", lambda: top(name) if top(city_title) is None else None)
    MAIN["title"] = frame.name
    focus_window(frame.name)
    return frame


def save_file(workdir):
    with open(os.path.join(workdir, "data", "local_save.json"), encoding="utf-8") as f:
        return json.load(f)


def our_club(workdir):
    with open(os.path.join(workdir, "profile.json"), encoding="utf-8") as f:
        player = json.load(f)["local"]
    data = save_file(workdir)
    clubs = data.get("clubs", data)
    return clubs[player]


def page(frame, ctrl_digit, title):
    key("ctrl+" + ctrl_digit)
    return wait_for("page " + title, lambda: find(frame, "page tab", title) if
                    find(frame, "page tab", title).getState().contains(pyatspi.STATE_SELECTED) else None)


def focus_to(predicate, what, limit=25):
    for _ in range(limit):
        n = focused()
        if n is not None and predicate(n):
            return n
        key("Tab")
    fail("Tab never reached " + what)


def read_dialog(title_prefix, close=True):
    """A report dialog: its body text (focused, caret at the start) and its named controls."""
    dialog = wait_for("dialog " + title_prefix, lambda: top(title_prefix))
    focus_window(dialog.name)
    check_named(dialog, "dialog " + title_prefix)
    body = wait_for("the dialog's body focused",
                    lambda: (lambda f: f if f is not None and f.getRoleName() == "text" else None)(focused()))
    check(body.queryText().caretOffset == 0, "%s: the caret starts at the first character" % title_prefix)
    text = text_of(body)
    if close:
        shot("dialog-" + title_prefix.split()[0].lower())
        key("Escape")
        wait_for("dialog %s closed" % title_prefix, lambda: top(title_prefix) is None)
        focus_window(MAIN["title"])
    return text


def signed(n):
    body = "{:,} NC".format(abs(n)).replace(",", " ")
    return ("+" if n > 0 else "-" if n < 0 else "") + body


def play_polish(workdir):
    proc = start(workdir, "pl")
    try:
        frame = found_club("Klub Testowy")
        check_named(frame, "main window")
        main = wait_for("the open button focused",
                        lambda: (lambda f: f if f is not None and f.name == "Otwórz klub na noc (F5)" else None)(focused()))
        check(main.getRoleName() == "push button", "the main control is the open button")
        check("Animacje i efekty wizualne" in menu_items(frame), "a plain desktop offers the animations item")
        shot("03-pulpit")
        order = check_tab_order(frame, "Pulpit", 4)
        check(order == ["Otwórz klub na noc (F5)", "Sprzedawaj narkotyki", "Oferuj usługi towarzyskie",
                        "Podsumowanie:"], "Pulpit's Tab order: %r" % order)

        # Personel: hire a bartender and a guard with arrows and Enter on the candidate list.
        staff_page = page(frame, "3", "Personel")
        check_named(staff_page, "Personel")
        order = check_tab_order(frame, "Personel", 6)
        check(order[0].startswith("Zbadaj prostytutki na HIV"), "Personel starts with the HIV button: %r" % order)
        # A bartender and a guard when today's candidates have them, else whoever is first.
        for role in ("Barman", "Ochrona"):
            cands = focus_to(lambda n: n.getRoleName() == "table" and spoken(n).startswith("Kandydaci"), "candidates")
            rows = table_rows(cands)
            check(len(rows) > 0 and rows[0][0] != "", "candidate rows and cells are readable")
            want = next((i for i, r in enumerate(rows) if r[0] == role), None)
            if want is None:
                want, role = 0, rows[0][0]
            key("Home")
            for _ in range(want):
                key("Down")
            wait_for("row %d selected" % want, lambda: selected_row(cands) == want)
            key("Return")
            team = find(frame, "table", prefix="Twój zespół")
            wait_for("a %s in the team" % role, lambda: any(r[0] == role for r in table_rows(team)))
        shot("04-personel")
        # Delete on the team list asks before firing; No keeps everyone.
        team = focus_to(lambda n: n.getRoleName() == "table" and spoken(n).startswith("Twój zespół"), "the team")
        before = table_rows(team)
        key("Delete")
        question = wait_for("the dismissal question", lambda: next(
            (top(w) for w in tops() if w != frame.name and any(
                spoken(n).startswith("Zwolnić: ") for n in walk(top(w)))), None))
        check_named(question, "dismissal question")
        focus_window("Zwolnienie")
        key("Escape")
        wait_for("the question closed", lambda: len(tops()) == 1)
        focus_window(MAIN["title"])
        check(table_rows(team) == before, "answering No fires nobody")

        # Magazyn i ceny: buy the first legal product and set its price.
        stock_page = page(frame, "2", "Magazyn i ceny")
        check_named(stock_page, "Magazyn i ceny")
        order = check_tab_order(frame, "Magazyn i ceny", 8)
        check(order[0].startswith("Towar") and order[-1] == "Ustaw cenę usług", "Magazyn's Tab order: %r" % order)
        page(frame, "1", "Pulpit")
        page(frame, "2", "Magazyn i ceny")  # the focus back on the stock list
        stock = wait_for("the stock list focused",
                         lambda: (lambda f: f if f is not None and f.getRoleName() == "table" else None)(focused()))
        rows = table_rows(stock)
        row = next(i for i, r in enumerate(rows) if "nielegalne" not in r[5])
        product = rows[row][0]
        key("Home")
        for _ in range(row):
            key("Down")
        wait_for("the product selected", lambda: selected_row(stock) == row)
        key("Return")
        qty = wait_for("the quantity field focused",
                       lambda: (lambda f: f if f is not None and f.getRoleName() == "spin button" else None)(focused()))
        check(label_of(qty) == "Ilość do kupienia (szt.):" or qty.name == "Ilość do kupienia (szt.):",
              "Enter on a product goes to the quantity field")
        money_before = our_club(workdir)["money"]
        key("alt+k")
        wait_for("the purchase", lambda: our_club(workdir)["money"] < money_before)
        wait_for("the purchase in the list", lambda: table_rows(stock)[row][1] == "20 szt." or
                 "w drodze: 20 szt." in table_rows(stock)[row][5])
        focus_to(lambda n: n.getRoleName() == "spin button" and spoken(n) == "Nowa cena sprzedaży (NC):", "price")
        key("ctrl+a")
        type_text("33")
        # "&Ustaw cenę zaznaczonego" and "Ustaw cenę &usług" share their letter: Alt+U moves the focus to
        # the first of them and Space presses it.
        key("alt+u")
        wait_for("the price button focused", lambda: spoken(focused()) == "Ustaw cenę zaznaczonego")
        key("space")
        wait_for("the new price", lambda: table_rows(stock)[row][3] == "33 NC")
        shot("05-magazyn")

        # Three nights with F5; each report dialog shows the night's report.
        for night in (1, 2, 3):
            key("F5")
            text = read_dialog("Raport z nocy %d" % night)
            report = our_club(workdir)["last_report"]
            lines = text.split("\n")
            check(lines[0] == "Wynik nocy: " + signed(report["profit"]), "night %d first line: %r" % (night, lines[0]))
            check(lines[-1] == "Razem: " + signed(report["profit"]) or "Log nocy:" in lines,
                  "night %d total line" % night)
            check(("Goście: %d " % report["guests"]) in text, "night %d guests" % night)

        # The other report dialogs of the Game and Help menus.
        key("F2")
        check("Przygotowanie:" in read_dialog("Stan klubu"), "F2 shows the summary")
        key("ctrl+r")
        check(read_dialog("Raport z nocy 3").startswith("Wynik nocy:"), "Ctrl+R shows the last report")
        key("F3")
        read_dialog("Wiadomości")
        key("F1")
        check("F5: otwórz klub na noc" in read_dialog("Skróty klawiszowe"), "F1 lists the shortcuts")

        dziennik = page(frame, "9", "Dziennik")
        check_named(dziennik, "Dziennik")
        log = find(frame, "table", prefix="Komunikaty")
        lines = [r[0] for r in table_rows(log)]
        check(any(l.startswith("Noc 3: wynik") for l in lines), "the message log has the nights: %r" % lines[:5])
        shot("06-dziennik")
        page(frame, "1", "Pulpit")
        summary = find(frame, "text", "Podsumowanie:")
        check(text_of(summary).startswith("Noc 4:"), "the summary shows the fourth day")
        shot("07-pulpit-after")
    except BaseException:
        stop(proc, failed=True)
        raise
    finally:
        stop(proc)


def play_english(workdir):
    proc = start(workdir, "en")
    try:
        frame = found_club("English Club", "New game", "New game: city")
        check_named(frame, "English main window")
        check(find(frame, "push button", "Open the club for the night (F5)") is not None, "the English open button")
        check(find(frame, "page tab", "Stock and prices") is not None, "English page titles")
        key("F5")
        check(read_dialog("Report of night 1").startswith("Result of the night: "), "the English night report")
        shot("08-english")
    except BaseException:
        stop(proc, failed=True)
        raise
    finally:
        stop(proc)


def set_screen_reader(on):
    """Says on the test's own session bus that a screen reader runs (or not), as Orca does."""
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "ScreenReaderEnabled", GLib.Variant("b", on))),
                  None, Gio.DBusCallFlags.NONE, 5000, None)


def menu_items(frame):
    return [n.name for n in walk(frame, showing_only=False) if n.getRoleName().endswith("menu item")]


def with_screen_reader(workdir):
    """A running screen reader turns the message boxes on and the decorations off."""
    set_screen_reader(True)
    proc = start(workdir, "pl")
    try:
        frame = found_club("Klub Czytnika")
        box = wait_for("the new club's message box", lambda: next(
            (top(w) for w in tops() if w != frame.name and any(
                spoken(n).startswith("Otwierasz „Klub Czytnika”") for n in walk(top(w)))), None))
        check_named(box, "message box")
        focus_window("Brightwick")
        key("Return")
        wait_for("the message box closed", lambda: len(tops()) == 1)
        check("Animacje i efekty wizualne" not in menu_items(frame), "no animations item with a screen reader")
        check("Komunikaty w okienkach dialogowych" in menu_items(frame), "the dialogs item is there")
        shot("10-screen-reader")
    except BaseException:
        stop(proc, failed=True)
        raise
    finally:
        stop(proc)
        set_screen_reader(False)


def high_contrast(workdir):
    """A high-contrast GTK theme leaves the window plain: no decorations, no message boxes."""
    proc = start(workdir, "pl", {"GTK_THEME": "HighContrast"})
    try:
        frame = found_club("Klub Kontrastu")
        check_named(frame, "high-contrast main window")
        check("Animacje i efekty wizualne" not in menu_items(frame), "no animations item in high contrast")
        check(len(tops()) == 1, "no message box without a screen reader: %r" % tops())
        shot("11-high-contrast")
    except BaseException:
        stop(proc, failed=True)
        raise
    finally:
        stop(proc)


def failing_handler(workdir, error_file):
    before = os.path.getsize(error_file) if os.path.exists(error_file) else None
    proc = start(workdir, "pl", {"BW_TEST_FAIL_ACTION": "open_night"})
    try:
        frame = found_club("Klub Błędów")
        key("F5")
        # GTK names an error box by its kind; its X title is the window's title.
        box = wait_for("the error box", lambda: top("Error"))
        focus_window("Błąd gry")
        said = " ".join(spoken(n) for n in walk(box))
        check("Wystąpił błąd w grze." in said and "BW_TEST_FAIL_ACTION: open_night" in said, "the box says: %r" % said)
        shot("09-error")
        key("Return")
        wait_for("the error box closed", lambda: top("Error") is None)
        focus_window(MAIN["title"])
        key("F2")
        check("Przygotowanie:" in read_dialog("Stan klubu"), "the window works after the failed handler")
        check(proc.poll() is None, "the program still runs")
        with open(error_file, encoding="utf-8") as f:
            if before:
                f.seek(before)
            written = f.read()
        check(written.startswith("--- ") and "BW_TEST_FAIL_ACTION: open_night" in written, "blad.txt: %r" % written)
    except BaseException:
        stop(proc, failed=True)
        raise
    finally:
        stop(proc)
        # The error file lives in the source tree in a development run: leave it as it was.
        if before is None:
            if os.path.exists(error_file):
                os.remove(error_file)
        else:
            with open(error_file, "r+b") as f:
                f.truncate(before)


def main():
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    runs = ((play_polish, ()), (play_english, ()), (with_screen_reader, ()), (high_contrast, ()),
            (failing_handler, (os.path.join(source, "blad.txt"),)))
    for run, args in runs:
        workdir = tempfile.mkdtemp(prefix="bw-desktop-e2e-")
        try:
            run(workdir, *args)
            with open(os.path.join(workdir, "stderr.txt"), encoding="utf-8") as f:
                check("wxWidgets assert" not in f.read(), "%s: no toolkit assertion" % run.__name__)
        except Exception as e:
            FAILURES.append("%s: %s" % (run.__name__, e))
            print("FAIL: %s: %s (windows: %r)" % (run.__name__, e, tops()), flush=True)
        finally:
            shutil.rmtree(workdir, ignore_errors=True)
    passed = len(runs) - len({f.split(":")[0] for f in FAILURES})
    print("%d passed, %d failed" % (max(passed, 0), len(FAILURES)))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
