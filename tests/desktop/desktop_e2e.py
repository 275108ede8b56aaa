"""Whole-process test of the desktop client: runs `brightwick --demo` on a private X server and D-Bus
session (see run_desktop_e2e.sh) and plays it with the keyboard alone, reading what a screen reader
reads through the AT-SPI tree: every focusable control has a role and a name or a label, the Tab order
of a page is its visual order, and a new club is founded, staff hired, stock bought, a price set, three
nights opened with F5 and their reports read. A second run makes one handler fail and checks the error
report. Screenshots go to the folder named by BW_SCREENSHOTS.

Run with Debian's /usr/bin/python3 (python3-pyatspi):
    run_desktop_e2e.sh BRIGHTWICK [RUN...]
"""

import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import pyatspi

BINARY = os.path.abspath(sys.argv[1])
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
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


def shot(name, window="root"):
    """The whole screen, or the named top-level window alone (its X title)."""
    if not SHOTS:
        return
    os.makedirs(SHOTS, exist_ok=True)
    time.sleep(0.4)
    if window != "root":
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % window],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=False)
        ids = found.stdout.split()
        window = ids[0] if ids else "root"
    subprocess.run(["import", "-window", window, os.path.join(SHOTS, name + ".png")], check=False)


# ---- the AT-SPI tree ----


def app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name == "brightwick":
            return a
    return None


def app_of_process(pid):
    """The accessible application of the program running as `pid`: the registry may still list one that
    has just ended under the same name."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        try:
            if a is not None and a.name == "brightwick" and a.get_process_id() == pid:
                return a
        except Exception:
            continue
    return None


def free_port():
    """A TCP port on loopback that nothing listens on now."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def restore_error_file(error_file, before):
    """Leaves the error file as it was before a run (its size then, or None when there was none): in a
    development run it lives in the source tree."""
    if before is None:
        if os.path.exists(error_file):
            os.remove(error_file)
    else:
        with open(error_file, "r+b") as f:
            f.truncate(before)


def finish(runs):
    """Prints the tally of a script's runs and ends with its status."""
    print("%d runs, %d failures" % (runs, len(FAILURES)))
    for f in FAILURES:
        print("FAIL:", f)
    sys.exit(1 if FAILURES else 0)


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


def check_whole_line(n, where):
    """The label shows its whole text: its last character lies inside it (a label given less room than
    its line wraps or cuts it, and what does not fit is not seen)."""
    x, y, w, h = extents(n)
    t = n.queryText()
    c = t.getCharacterExtents(t.characterCount - 1, pyatspi.DESKTOP_COORDS)
    inside = x <= c[0] and c[0] + c[2] <= x + w + 1 and y <= c[1] and c[1] + c[3] <= y + h + 1
    check(inside, "%s: the whole line %r shows (its last character at %r, the label at %r)"
          % (where, spoken(n), tuple(c), (x, y, w, h)))


def decorations(window):
    """The drawn neon pieces: unnamed, childless panels of the decorations' sizes (a meter 16 px high, the
    flowing line 3 px, the equalizer 112 x 40, the night's result banner 92 px)."""
    found = []
    for n in walk(window):
        if n.name or n.childCount or n.getRoleName() not in ("filler", "panel", "unknown", "drawing area"):
            continue
        x, y, w, h = extents(n)
        if h in (3, 16, 92) or (w, h) == (112, 40):
            found.append(n)
    return found


def check_no_decoration_in_focus(frame, where, presses=40):
    """Tab round the window: the focus never lands on a decoration, and none says it could take it."""
    neon = decorations(frame)
    places = {extents(n) for n in neon}
    check(not any(n.getState().contains(pyatspi.STATE_FOCUSABLE) for n in neon),
          "%s: no decoration is focusable" % where)
    for _ in range(presses):
        n = focused()
        if n is not None:
            check(extents(n) not in places or n.getRoleName() not in ("filler", "panel", "unknown", "drawing area"),
                  "%s: the focus landed on a decoration" % where)
        key("Tab")
    return neon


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


def go_to_row(table, row, what):
    """Moves the focused list's selection to `row` with Home and Down."""
    key("Home")
    for _ in range(row):
        key("Down")
    wait_for(what + " selected", lambda: selected_row(table) == row)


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
        shot("03-pulpit", MAIN["title"])
        # A sighted player's window wears its neon: three meters, the line and the equalizer, each beside
        # its plain text, and none in the way of the keyboard.
        neon = check_no_decoration_in_focus(frame, "main window")
        check(len(neon) == 5, "the main window has its five decorations: %d" % len(neon))
        key("ctrl+1")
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
        shot("04-personel", MAIN["title"])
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
        shot("05-magazyn", MAIN["title"])

        # Three nights with F5; each report dialog shows the night's report.
        for night in (1, 2, 3):
            key("F5")
            if night == 1:
                dialog = wait_for("the first report", lambda: top("Raport z nocy 1"))
                banner = [n for n in decorations(dialog) if extents(n)[3] == 92]
                check(len(banner) == 1, "the night report shows its result banner")
                check(not any(n.getState().contains(pyatspi.STATE_FOCUSABLE) for n in banner),
                      "the banner takes no focus")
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

        # Policja: the situation, and a bribe of 500 from the keyboard ("&Daj łapówkę" shares Alt+D with
        # the sound menu, which wins, so Tab reaches the button).
        police = page(frame, "7", "Policja")
        check_named(police, "Policja")
        order = check_tab_order(frame, "Policja", 3)
        check(order == ["Sytuacja:", "Kwota łapówki (NC, minimum 500):", "Daj łapówkę"], "Policja's Tab order: %r" % order)
        field = find(frame, "text", "Sytuacja:")
        check(text_of(field).startswith("Zainteresowanie policji: "), "the police field: %r" % text_of(field)[:60])
        amount = focus_to(lambda n: spoken(n) == "Kwota łapówki (NC, minimum 500):", "the bribe amount")
        key("ctrl+a")
        type_text("500")
        estimate = wait_for("the estimate for 500", lambda: next(
            (n for n in walk(frame) if n.getRoleName() == "label" and "spadnie o ok. 4." in n.name), None))
        del amount, estimate
        money_before = our_club(workdir)["money"]
        focus_to(lambda n: spoken(n) == "Daj łapówkę", "the bribe button")
        key("space")
        wait_for("the bribe tried", lambda: our_club(workdir).get("bribed_today"))
        check(our_club(workdir)["money"] == money_before - 500, "the bribe cost 500")
        wait_for("the field says so", lambda: "dziś już próbowałeś" in text_of(find(frame, "text", "Sytuacja:")))
        shot("06-policja", MAIN["title"])
        if len(tops()) > 1:  # a caught bribe is the server's bad news in a box
            focus_window("Nie udało się")
            key("Return")
            focus_window(MAIN["title"])

        # The upgrade pages: a defence bought with Enter on its row, and the defence label grows.
        for digit, title in (("4", "Ulepszenia"), ("5", "Atak")):
            check_named(page(frame, digit, title), title)
        obrona = page(frame, "6", "Obrona")
        check_named(obrona, "Obrona")
        upgrades = focus_to(lambda n: n.getRoleName() == "table" and spoken(n).startswith("Zabezpieczenia"), "defences")
        rows = table_rows(upgrades)
        row = next(i for i, r in enumerate(rows) if r[3] == "do kupienia")
        go_to_row(upgrades, row, "the defence")
        owned = len(our_club(workdir).get("upgrades", []))
        key("Return")
        wait_for("the upgrade bought", lambda: len(our_club(workdir).get("upgrades", [])) == owned + 1)
        wait_for("its row says so", lambda: table_rows(upgrades)[row][3] != "do kupienia")
        shot("06-obrona", MAIN["title"])

        dziennik = page(frame, "9", "Dziennik")
        check_named(dziennik, "Dziennik")
        log = find(frame, "table", prefix="Komunikaty")
        lines = [r[0] for r in table_rows(log)]
        check(any(l.startswith("Noc 3: wynik") for l in lines), "the message log has the nights: %r" % lines[:5])
        shot("06-dziennik", MAIN["title"])
        page(frame, "1", "Pulpit")
        summary = find(frame, "text", "Podsumowanie:")
        check(text_of(summary).startswith("Noc 4:"), "the summary shows the fourth day")
        shot("07-pulpit-after")
    except BaseException:
        stop(proc, failed=True)
        raise
    finally:
        stop(proc)


PAGES_EN = (("1", "Dashboard"), ("2", "Stock and prices"), ("3", "Staff"), ("7", "Police"), ("8", "Map"), ("9", "Log"),
            ("l", "Venue"))


def play_english(workdir):
    """The English window at the smallest size it allows, every page photographed."""
    proc = start(workdir, "en", {"BW_TEST_WINDOW_SIZE": "760x560"})
    try:
        frame = found_club("English Club", "New game", "New game: city")
        check_named(frame, "English main window")
        size = extents(frame)[2:]
        check(size == (760, 560), "the window starts at the size asked for: %r" % (size,))
        check(find(frame, "push button", "Open the club for the night (F5)") is not None, "the English open button")
        check(find(frame, "page tab", "Stock and prices") is not None, "English page titles")
        check_whole_line(find(frame, "label", prefix="Day 1 ("), "the English header at 760x560")
        key("F5")
        check(read_dialog("Report of night 1").startswith("Result of the night: "), "the English night report")
        for digit, title in PAGES_EN:
            check_named(page(frame, digit, title), "English " + title)
            if title == "Map":
                places = map_list(frame, "Places around you: ")
                check(len(table_rows(places)) > 1 and table_rows(places)[0][3] != "", "the English map lists places")
            if title == "Venue":
                premises = find(frame, "text", "Premises: floor area, zones and decor:")
                check(premises is not None and text_of(premises).startswith("Floor area: "),
                      "the English premises field")
                zones = find(frame, "table", "Zones of the premises (Enter: go to the area field):")
                check(zones is not None and table_rows(zones)[0][1].endswith(" m²"), "the English zones")
            shot("08-english-760x560-" + digit, MAIN["title"])
    except BaseException:
        stop(proc, failed=True)
        raise
    finally:
        stop(proc)


def box_saying(frame, prefix):
    """A message box (any top-level window but the main one) with a text that starts with `prefix`."""
    for w in tops():
        window = top(w) if w != frame.name else None
        if window is not None and any(spoken(n).startswith(prefix) for n in walk(window)):
            return window
    return None


def answer_box(frame, prefix, keys, title="Brightwick"):
    """Waits for the message box, checks its names, answers it with `keys` and waits until it is gone."""
    box = wait_for("the box %r" % prefix, lambda: box_saying(frame, prefix))
    check_named(box, "box " + prefix)
    focus_window(title)
    key(*keys)
    wait_for("the box %r closed" % prefix, lambda: box_saying(frame, prefix) is None)
    focus_window(MAIN["title"])


def write_save(workdir, change):
    """Changes our club in the demo save while the program is not running."""
    path = os.path.join(workdir, "data", "local_save.json")
    with open(os.path.join(workdir, "profile.json"), encoding="utf-8") as f:
        player = json.load(f)["local"]
    data = save_file(workdir)
    change((data.get("clubs", data))[player])
    with open(path, "w", encoding="utf-8") as f:
        json.dump(data, f, ensure_ascii=False)


def go_on_with(name):
    """A start with a saved club asks whether to go on with it; Enter says yes. The main window."""
    # The window is still called Brightwick when it asks, like the box: the box is the newer one.
    frame = wait_for("the main window", lambda: top("Brightwick"))
    box = wait_for("the question to go on", lambda: box_saying(frame, "Kontynuować grę klubem „%s”" % name))
    check_named(box, "the question to go on")
    subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Brightwick$", "windowfocus", "--sync", "%@"],
                   check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=WAIT)
    key("Return")
    frame = wait_for("the club's window", lambda: top(name))
    MAIN["title"] = frame.name
    focus_window(frame.name)
    return frame


def end_of_game(workdir):
    """A saved club with a strike and a debt the next night cannot survive: the strike block settles the
    strike, the raise button raises a wage, the night ends the game and its question comes once."""
    proc = start(workdir, "pl")
    try:
        frame = found_club("Klub Końca")
        page(frame, "3", "Personel")
        for hired in (1, 2):
            cands = focus_to(lambda n: n.getRoleName() == "table" and spoken(n).startswith("Kandydaci"), "candidates")
            key("Home")
            wait_for("the first candidate selected", lambda: selected_row(cands) == 0)
            key("Return")
            wait_for("%d hired" % hired, lambda: len(our_club(workdir)["staff"]) == hired)
    finally:
        stop(proc)

    def strike_and_debt(club):
        club["staff"][0]["on_strike"] = True
        club["strike"] = {"nights": 0, "demand_pct": 20, "negotiated": False}
        club["money"] = -1000000
    write_save(workdir, strike_and_debt)
    striker = our_club(workdir)["staff"][0]
    other = our_club(workdir)["staff"][1]

    proc = start(workdir, "pl")
    try:
        frame = go_on_with("Klub Końca")
        page(frame, "3", "Personel")
        strike = wait_for("the strike block", lambda: find(frame, "text", "Strajk w klubie:"))
        check(striker["name"] in text_of(strike), "the strike block names the striker: %r" % text_of(strike))
        check_named(frame, "Personel with a strike")
        shot("12-strike", MAIN["title"])
        focus_to(lambda n: spoken(n).startswith("Spełnij żądania strajkujących"), "the accept button")
        key("space")
        answer_box(frame, "Spełnić żądania strajkujących?", ["Return"])
        wait_for("the strike over", lambda: our_club(workdir).get("strike") is None)
        wait_for("the strike block gone", lambda: find(frame, "text", "Strajk w klubie:") is None)

        team = focus_to(lambda n: n.getRoleName() == "table" and spoken(n).startswith("Twój zespół"), "the team")
        row = next(i for i, r in enumerate(table_rows(team)) if r[1] == other["name"] or other["name"] in r)
        key("Home")
        for _ in range(row):
            key("Down")
        wait_for("the other employee selected", lambda: selected_row(team) == row)
        key("alt+a")
        answer_box(frame, "Dać podwyżkę: " + other["name"], ["Return"])
        wait_for("the raise", lambda: next(m for m in our_club(workdir)["staff"]
                                           if m["id"] == other["id"])["wage"] > other["wage"])

        key("F5")
        text = read_dialog("Raport z nocy")
        check("KONIEC GRY: Bankructwo." in text, "the report tells the end: %r" % text[-200:])
        answer_box(frame, "KONIEC GRY: Bankructwo.", ["Escape"], "Koniec gry")
        check(our_club(workdir)["game_over"], "the save says the game is over")
        # Another night is refused, and the question does not come again.
        key("F5")
        answer_box(frame, "Gra zakończona: Bankructwo.", ["Return"], "Nie udało się")
        key("F2")
        again = wait_for("the state dialog or a second question",
                         lambda: box_saying(frame, "KONIEC GRY") or top("Stan klubu"))
        if again.name.startswith("Stan klubu"):
            read_dialog("Stan klubu")
        else:
            fail("the end-of-game question came twice")
    except BaseException:
        stop(proc, failed=True)
        raise
    finally:
        stop(proc)


def colour_spots(x, y, w, h, rgb, tolerance=8):
    """Centres of the patches of one colour in a rectangle of the screen (4-connected, at least 6
    pixels), largest first: where the map draws a dot of that colour."""
    ppm = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "-depth", "8", "ppm:-"],
                         capture_output=True, check=True).stdout
    # The header is four fields, each followed by one blank; the pixels may start with blank bytes.
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+\d+\s", ppm)
    width, height, pixels = int(header.group(1)), int(header.group(2)), ppm[header.end():]
    hit = [all(abs(pixels[3 * i + c] - rgb[c]) <= tolerance for c in range(3)) for i in range(width * height)]
    seen, spots = set(), []
    for start in range(width * height):
        if not hit[start] or start in seen:
            continue
        stack, patch = [start], []
        seen.add(start)
        while stack:
            i = stack.pop()
            patch.append(i)
            px, py = i % width, i // width
            for nx, ny in ((px + 1, py), (px - 1, py), (px, py + 1), (px, py - 1)):
                j = ny * width + nx
                if 0 <= nx < width and 0 <= ny < height and hit[j] and j not in seen:
                    seen.add(j)
                    stack.append(j)
        if len(patch) >= 6:
            cx = sum(i % width for i in patch) / len(patch)
            cy = sum(i // width for i in patch) / len(patch)
            spots.append((len(patch), x + int(cx), y + int(cy)))
    return [(sx, sy) for _, sx, sy in sorted(spots, reverse=True)]


def map_list(frame, prefix):
    return wait_for("the map list " + prefix, lambda: find(frame, "table", prefix=prefix))


def choose_object(frame, table, want_type, want_action):
    """From the list alone: selects the first object of `want_type` offering `want_action`, presses Enter,
    picks the action in the actions dialog and confirms it. Returns the object's row."""
    rows = table_rows(table)
    row = next((i for i, r in enumerate(rows) if r[0] == want_type and want_action in r[4]), None)
    if row is None:
        fail("no %s offering %r: %r" % (want_type, want_action, rows))
    focus_to(lambda n: n.getRoleName() == "table" and spoken(n).startswith(spoken(table)[:8]), "the map list")
    key("Home")
    for _ in range(row):
        key("Down")
    wait_for("row %d selected" % row, lambda: selected_row(table) == row)
    details = find(frame, "text", "Szczegóły zaznaczonej pozycji:")
    wait_for("the row's details", lambda: rows[row][1] in text_of(details))
    key("Return")
    dialog = wait_for("the actions dialog", lambda: top("Akcje"))
    focus_window("Akcje")
    check_named(dialog, "actions dialog")
    choices = wait_for("the actions", lambda: [r for r in walk(dialog) if r.getRoleName() in ("table cell", "list item")])
    names = [c.name for c in choices]
    index = next(i for i, n in enumerate(names) if n.startswith(want_action))
    key("Home")
    for _ in range(index):
        key("Down")
    key("Return")
    wait_for("the actions dialog closed", lambda: top("Akcje") is None)
    focus_window(MAIN["title"])
    return rows[row]


def map_page(workdir):
    """The map page of a demo club in Kraków, from the keyboard list alone: the district's objects with
    reach and actions, a default shop, a deal with a dealer, fans' protection at a stadium, and a canvas
    that never takes the focus."""
    with open(os.path.join(workdir, "desktop.json"), "w", encoding="utf-8") as f:
        json.dump({"city": "krakow"}, f)
    proc = start(workdir, "pl")
    try:
        found_club("Klub Mapy")
        club = our_club(workdir)
        check(club["location"]["city"] == "krakow", "the club stands in Kraków: %r" % club.get("location"))
    finally:
        stop(proc)

    # Its district is drawn at random: the club moves beside Wisła's stadium in Krowodrza, so the
    # stadium is within reach.
    def beside_the_stadium(club):
        club["location"].update({"district": "krowodrza", "lat": 50.0650, "lon": 19.9130})
    write_save(workdir, beside_the_stadium)
    proc = start(workdir, "pl")
    try:
        frame = go_on_with("Klub Mapy")
        page(frame, "8", "Mapa")
        table = map_list(frame, "Obiekty w twojej okolicy")
        check_named(frame, "Mapa")
        rows = table_rows(table)
        check(len(rows) > 3 and rows[0][1] == "Twój klub „Klub Mapy”", "the own club first: %r" % rows[:2])
        check(all(r[3] for r in rows) and any(r[4] not in ("", "brak") for r in rows), "reach and actions: %r" % rows)
        shot("13-mapa", MAIN["title"])

        # The canvas is never in the Tab order, nor takes the focus when clicked.
        seen = []
        for _ in range(12):
            n = wait_for("a focused control", focused)
            seen.append((n.getRoleName(), spoken(n)))
            key("Tab")
        check(all(name or role in UNNAMED_OK for role, name in seen), "every stop on the map page is named: %r" % seen)
        check(("table", spoken(table)) in seen, "the list is in the Tab order")
        canvas = next((n for n in walk(frame) if n.getRoleName() in ("panel", "drawing area", "filler") and
                       extents(n)[2] > 200 and extents(n)[3] > 200 and not spoken(n) and n.childCount == 0), None)
        check(canvas is not None, "the canvas is there")
        if canvas is not None:
            check(not canvas.getState().contains(pyatspi.STATE_FOCUSABLE), "the canvas is not focusable")
            before = focused()
            x, y, w, h = extents(canvas)
            subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 3), "click", "1"], check=True)
            time.sleep(0.5)
            now = wait_for("a focused control", focused)
            check(now.getRoleName() != "panel" or spoken(now), "a click leaves the focus off the canvas: %r" %
                  now.getRoleName())
            del before
            # A click on a stadium's dot (the only green of the map but the legend's, along the bottom)
            # selects the stadium's row in the list, whichever district it is in.
            spots = colour_spots(x, y, w, h - 30, (94, 227, 143))
            check(spots, "a stadium is drawn in %r" % ((x, y, w, h),))
            if spots:
                subprocess.run(["xdotool", "mousemove", str(spots[0][0]), str(spots[0][1]), "click", "1"], check=True)
                def stadium_selected():
                    listed = map_list(frame, "Obiekty")
                    row = selected_row(listed)
                    return table_rows(listed)[row] if row >= 0 and table_rows(listed)[row][0] == \
                        "Stadion piłkarski" else None
                picked = wait_for("the clicked stadium's row selected", stadium_selected)
                details = find(frame, "text", "Szczegóły zaznaczonej pozycji:")
                check(text_of(details).startswith("Stadion piłkarski: " + picked[1]), "its details: %r" %
                      text_of(details))
                check(focused() is not None and focused().getRoleName() == "table", "the list has the focus")
                shot("13-mapa-klik", MAIN["title"])

        # Back to the own district, the list focused ("Zobacz swoją &dzielnicę" shares Alt+D with the
        # sound menu, which wins).
        focus_to(lambda n: spoken(n) == "Zobacz swoją dzielnicę", "the own district's button")
        key("space")
        table = map_list(frame, "Obiekty w twojej okolicy")
        shop = choose_object(frame, table, "Sklep", "Ustaw jako domyślny sklep")
        wait_for("the default shop saved", lambda: our_club(workdir).get("default_shop"))
        table = map_list(frame, "Obiekty w twojej okolicy")
        wait_for("the shop's row says so", lambda: any(r[1] == shop[1] and "Ustaw jako domyślny sklep" not in r[4]
                                                        for r in table_rows(table)))

        dealer = choose_object(frame, table, "Diler", "Dogadaj się")
        wait_for("the deal attempted", lambda: our_club(workdir).get("dealer_deals"))
        # A refused deal is the server's word, shown as an error in a box; a deal made, in the status bar.
        refused = wait_for("the deal's answer", lambda: box_saying(frame, dealer[1].split(" ")[0]) or
                           (top(MAIN["title"]) if len(tops()) == 1 else None))
        if refused.name != MAIN["title"]:
            answer_box(frame, dealer[1].split(" ")[0], ["Return"], "Nie udało się")

        # One level up and into Krowodrza again, for the stadium.
        key("BackSpace")
        table = map_list(frame, "Dzielnice: Kraków")
        rows = table_rows(table)
        row = next(i for i, r in enumerate(rows) if r[0].startswith("Krowodrza"))
        key("Home")
        for _ in range(row):
            key("Down")
        wait_for("Krowodrza selected", lambda: selected_row(table) == row)
        key("Return")
        table = map_list(frame, "Obiekty")
        wait_for("Krowodrza's objects", lambda: "Krowodrza" in spoken(map_list(frame, "Obiekty")))
        choose_object(frame, table, "Stadion piłkarski", "Dogadaj się o protekcję")
        wait_for("the protection hired", lambda: our_club(workdir).get("protection"))
        shot("14-mapa-stadion", MAIN["title"])
        # The two levels above, photographed: the city, then the country.
        focus_to(lambda n: n.getRoleName() == "table" and spoken(n).startswith("Obiekty"), "the map list")
        key("BackSpace")
        map_list(frame, "Dzielnice: Kraków")
        shot("14-mapa-miasto", MAIN["title"])
        key("BackSpace")
        cities = map_list(frame, "Miasta (")
        check(any(r[0] == "Kraków (twoje miasto)" for r in table_rows(cities)), "the country lists the own city")
        key("BackSpace")
        check(map_list(frame, "Miasta (") is not None, "Backspace in the country view stays there")
        shot("14-mapa-kraj", MAIN["title"])

        # Usługi has no Ctrl+digit: it is the View menu's last item but Lokal. The first service is
        # bought with Enter on its row.
        key("alt+w")
        wait_for("the View menu", lambda: any(n.getRoleName() == "menu item" and n.name == "Usługi"
                                              for n in walk(frame)))
        key("Up")
        key("Up")
        key("Return")
        wait_for("the Usługi page", lambda: find(frame, "page tab", "Usługi").getState().contains(pyatspi.STATE_SELECTED))
        check_named(frame, "Usługi")
        services = focus_to(lambda n: n.getRoleName() == "table" and spoken(n).startswith("Usługi dla klubu"), "services")
        rows = table_rows(services)
        check(len(rows) > 0 and rows[0][3] in ("do wykupienia", "za mało kasy"), "service rows: %r" % rows[:2])
        money = our_club(workdir)["money"]
        key("Home")
        wait_for("the first service selected", lambda: selected_row(services) == 0)
        details = find(frame, "text", "Opis zaznaczonej usługi:")
        wait_for("its description", lambda: text_of(details).startswith(rows[0][0]))
        key("Return")
        if rows[0][3] == "do wykupienia":
            wait_for("the service bought", lambda: our_club(workdir).get("services"))
            wait_for("its row says so", lambda: table_rows(services)[0][3].startswith("wykupiona"))
            check(our_club(workdir)["money"] < money, "the service was paid for")
        else:
            answer_box(frame, "", ["Return"], "Nie udało się")
        shot("15-uslugi", MAIN["title"])
    except BaseException:
        stop(proc, failed=True)
        raise
    finally:
        stop(proc)


def spin_value(field):
    return int(text_of(field).replace("\xa0", "").replace(" ", "") or "-1")


def premises_page(workdir):
    """Lokal from the keyboard alone: a zone made smaller for free and another raised by exactly the
    free area after a refused try beyond it, the club furnished in a style after the question, the same
    style again only a message, and renovation off while the decor is perfect."""
    proc = start(workdir, "pl")
    try:
        frame = found_club("Klub Lokalu")
        tab = page(frame, "l", "Lokal")
        check_named(frame, "Lokal")
        premises = find(frame, "text", "Lokal: metraż, podział na strefy i wystrój:")
        check(premises is not None and text_of(premises).startswith("Metraż: 320 m², zajęte przez strefy: 320 m², "
                                                                     "wolne: 0 m²."), "the premises field: %r" %
              (premises and text_of(premises)))
        shot("16-lokal", MAIN["title"])
        zones = focus_to(lambda n: n.getRoleName() == "table" and spoken(n).startswith("Strefy lokalu"), "zones")
        rows = table_rows(zones)
        check(len(rows) >= 2 and all(r[1].endswith(" m²") for r in rows), "zone rows: %r" % rows)
        about = find(frame, "text", "Opis zaznaczonej strefy:")
        area_name = "Nowy metraż zaznaczonej strefy (m²):"

        def choose_zone(row):
            focus_to(lambda n: n.getRoleName() == "table" and spoken(n).startswith("Strefy lokalu"), "zones")
            go_to_row(zones, row, "zone %d" % row)
            wait_for("its description", lambda: text_of(about).startswith(rows[row][0]))
            key("Return")
            return wait_for("the area field focused", lambda: (lambda f: f if f is not None and
                                                               spoken(f) == area_name else None)(focused()))

        def cost_label():
            return next((n.name for n in walk(frame) if n.getRoleName() == "label" and
                         (n.name.startswith("koszt przebudowy") or n.name.startswith("za mało wolnego") or
                          n.name.startswith("zmniejszenie"))), "")

        def set_area(value):
            key("ctrl+a")
            type_text(str(value))
            key("Tab")  # to the rebuild button; the field takes the typed number

        first_key, second_key = None, None
        club = our_club(workdir)
        layout = club["layout"]
        # Zones in the content's order, as the list shows them.
        with open(os.path.join(SOURCE, "velmora", "content.json"), encoding="utf-8") as f:
            zone_keys = list(json.load(f)["zones"].keys())
        first_key, second_key = zone_keys[0], zone_keys[1]
        first_m2, second_m2 = layout[first_key], layout[second_key]

        # Letters in the area field are not taken: the field keeps a number.
        area = choose_zone(0)
        check(spin_value(area) == first_m2, "the area field shows the zone's area: %r" % text_of(area))
        set_area("abc")
        check(spin_value(area) == first_m2, "letters leave the area: %r" % text_of(area))
        key("shift+Tab")
        set_area(first_m2 - 10)
        wait_for("no cost for less", lambda: cost_label() == "zmniejszenie nic nie kosztuje")
        money = our_club(workdir)["money"]
        key("space")
        wait_for("the zone made smaller", lambda: our_club(workdir)["layout"][first_key] == first_m2 - 10)
        check(our_club(workdir)["money"] == money, "making a zone smaller costs nothing")

        area = choose_zone(1)
        set_area(second_m2 + 11)
        wait_for("one m² too many", lambda: cost_label() == "za mało wolnego miejsca (wolne: 10 m²)")
        # The warning does not block: the server refuses, and nothing changes.
        key("space")
        answer_box(frame, "Za mało wolnego miejsca", ["Return"], "Nie udało się")
        check(our_club(workdir)["layout"][second_key] == second_m2, "a refused rebuild changes nothing")
        key("shift+Tab")
        wait_for("the area field focused again", lambda: spoken(focused()) == area_name)
        set_area(second_m2 + 10)
        wait_for("the rebuild's cost", lambda: cost_label() == "koszt przebudowy: 300 NC")
        key("space")
        wait_for("the zone raised", lambda: our_club(workdir)["layout"][second_key] == second_m2 + 10)
        check(our_club(workdir)["money"] == money - 300, "10 m² more cost 300 NC")
        wait_for("the zone's row", lambda: table_rows(zones)[1][1] == "%d m²" % (second_m2 + 10))

        # A style: the first one the club can afford, after the question.
        styles = focus_to(lambda n: n.getRoleName() == "table" and spoken(n).startswith("Style wystroju"), "styles")
        style_rows = table_rows(styles)
        row = next(i for i, r in enumerate(style_rows) if r[3] == "do urządzenia")
        go_to_row(styles, row, "the style")
        money = our_club(workdir)["money"]
        key("Return")
        answer_box(frame, "Urządzić klub w stylu %s za %s?" % (style_rows[row][0], style_rows[row][1]), ["Return"],
                   "Wystrój")
        wait_for("the club furnished", lambda: our_club(workdir).get("style"))
        cost = int(style_rows[row][1].replace(" NC", "").replace(" ", ""))
        check(our_club(workdir)["money"] == money - cost, "the style cost %d" % cost)
        wait_for("the row says current", lambda: table_rows(styles)[row][3] == "obecny, stan 100%")
        renovate = find(frame, "push button", "Remont: odnów wystrój")
        check(renovate is not None and not renovate.getState().contains(pyatspi.STATE_ENABLED),
              "no renovation while the decor is perfect")
        # The same style again: a message, no question.
        focus_to(lambda n: n.getRoleName() == "table" and spoken(n).startswith("Style wystroju"), "styles")
        check(selected_row(styles) == row, "the current style still selected")
        key("Return")
        wait_for("the message in the log", lambda: any(n.name.endswith("Klub już jest urządzony w tym stylu. Zużyty "
                                                                       "wystrój odnowisz przyciskiem Remont.")
                                                       for n in walk(frame, showing_only=False)))
        check(len(tops()) == 1, "no question for the current style: %r" % tops())
        shot("17-lokal-wystroj", MAIN["title"])
        del tab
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
        check(decorations(frame) == [], "no decoration with a screen reader")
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
        check(decorations(frame) == [], "no decoration in high contrast")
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
        restore_error_file(error_file, before)


def main():
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    runs = ((play_polish, ()), (play_english, ()), (with_screen_reader, ()), (high_contrast, ()), (end_of_game, ()),
            (map_page, ()), (premises_page, ()),
            (failing_handler, (os.path.join(source, "blad.txt"),)))
    only = sys.argv[2:]  # names of runs to do alone, while working on them
    runs = [r for r in runs if not only or r[0].__name__ in only]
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
