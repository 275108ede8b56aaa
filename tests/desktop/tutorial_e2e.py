"""Whole-process test of the tutorial: a real game server and `brightwick --connect` on a private X
server and D-Bus session (see run_desktop_e2e.sh), played with the keyboard alone and read through the
AT-SPI tree.

- A new player is walked through every page: after each step the test checks which page is highlighted
  and shown and which control has the focus; the tasks wait (a first "Wznów samouczek" on the stock task
  repeats it with the skipping hint, two hires of three leave the staff task open, the night task is
  never skipped by resuming), the accelerated night adds a line to the night log each step with the
  newest selected, resuming ends it at once with its report, and the end leads to the first club; the
  server then holds the tutorial as done.
- A skipped tutorial is done too: cancelling the club name dialog goes back to the launcher, and the
  next start goes straight to the club name dialog.
- A tutorial closed with Alt+F4 still leads to the club name dialog, but is not done: the next start
  without a club opens it again.
- In English, from the demo's Help menu: the refusals (F5 before the night step, a new game, a second
  tutorial, the map) and Alt+F4 back to the game window with the focus on its main control.

Run with Debian's /usr/bin/python3 (python3-pyatspi):
    run_desktop_e2e.sh BRIGHTWICK tutorial_e2e.py [RUN...]
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import desktop_e2e as d
import launcher_e2e as l

TUTORIAL = "Newbie – Brightwick"
STEP_SECONDS = "1"  # the night's step in this test (5 s in the game)

# The walk: the highlighted page (None: no page), the start of the dialog's text (or a part of it), the
# task the step waits for, and the control that gets the focus (its spoken name; None: on the page).
WALK = [
    (None, "Witaj, nowicjuszu.", None, None),
    ("Pulpit", "To, co zaraz zobaczysz, to pulpit klubu.", "resume", None),
    (None, "Myślisz, że to już wszystko?", None, None),
    ("Magazyn i ceny", "Widzisz to? To jest twoje centrum dowodzenia", "resume", None),
    ("Personel", "To jest twoje centrum dowodzenia, jeśli chodzi o pracowników", None, None),
    ("Personel", "Mówiłem coś o statystykach?", "resume", None),
    ("Personel", "Teraz DP, czyli punkty wytrzymałości.", None, None),
    ("Personel", "A te „g” przed PP i DP?", None, None),
    ("Mapa", "Mapa. Cholernie ważna część.", None, None),
    ("Policja", "O kurwa, to jest ta instytucja", None, None),
    ("Usługi", "A skoro o dupochronie mowa", None, None),
    ("Ulepszenia", "Ulepszenia. Kupujesz raz", None, None),
    ("Lokal", "Lokal (Ctrl+L).", None, None),
    ("Atak", "Atak. Tutaj kupujesz narzędzia", None, None),
    ("Obrona", "Obrona. Myślisz, że tylko ty jesteś cwany?", None, None),
    ("Dziennik", "Dziennik. Tu ląduje wszystko", None, None),
    (None, "Dobra. Przeszliśmy przez zakładki.", None, None),
    ("Magazyn i ceny", "No dalej. Wyposaż się.", "stock", "Towar (wyższa cena = mniej chętnych):"),
    ("Personel", "Zatrudnij wszystkich kandydatów", "staff",
     "Kandydaci na dziś (zatrudnienie = zaliczka w wysokości dniówki):"),
    ("Personel", "Na liście „Twój zespół” w kolumnie PP / DP", "resume", "Twój zespół:"),
    ("Pulpit", "Otwórz klub na noc: naciśnij przycisk", "night", "Otwórz klub na noc (F5)"),
    ("Atak", "Obiecałem atakowanie, to masz.", None, None),
    ("Atak", "Udany atak: rywal dostaje po dupie", None, None),
    (None, "To koniec samouczka. Teraz założysz swój prawdziwy klub", None, None),
]
NIGHT_LOG = "Log nocy (pół godziny co 5 s):"


def highlighted(frame):
    """The names of the page tabs marked by the tutorial, and the selected tab's name."""
    marked, selected = [], None
    for n in d.walk(frame, showing_only=False):
        if n.getRoleName() != "page tab":
            continue
        if n.name.startswith("» "):
            marked.append(n.name)
        if n.getState().contains(d.pyatspi.STATE_SELECTED):
            selected = n.name
    return marked, selected


def page_of(n):
    """The name of the page tab a control sits on."""
    while n is not None:
        if n.getRoleName() == "page tab":
            return n.name
        n = n.parent
    return None


def task_bar(frame):
    """The task bar's text: the bold label before "Wznów samouczek (Ctrl+Enter)"."""
    labels = [n for n in d.walk(frame) if n.getRoleName() == "label"]
    for n in labels:
        if n.name.startswith(("Samouczek", "Kup towar", "Zatrudnij", "Na liście", "Otwórz klub", "Noc trwa",
                              "Rozejrzyj")):
            return n.name
    return ""


def focused_where():
    n = d.wait_for("a focused control", d.focused)
    return d.spoken(n), page_of(n), n


def check_page(frame, i, page):
    """While the step's dialog shows: its page is the one highlighted and shown."""
    where = "step %d" % (i + 1)
    marked, selected = highlighted(frame)
    if page is None:
        d.check(marked == [], "%s: no page is highlighted (%r)" % (where, marked))
        return
    d.check(marked == ["» %s «" % page], "%s: the page %s is highlighted (%r)" % (where, page, marked))
    d.check(selected == "» %s «" % page, "%s: the page %s is shown (%r)" % (where, page, selected))


def check_focus(i, page, focus):
    """After the dialog of a step that waits: the focus is on its control, or on its page."""
    where = "step %d" % (i + 1)
    if focus is not None:
        n = d.wait_for("%s: the focus on %r" % (where, focus),
                       lambda: (lambda f: f if f is not None and d.spoken(f) == focus else None)(d.focused()))
        d.check(page_of(n) == "» %s «" % page, "%s: %r is on the page %s" % (where, focus, page))
    else:
        name, on, _ = focused_where()
        d.check(on == "» %s «" % page, "%s: the focus (%r) is on the page %s, not %r" % (where, name, page, on))


def buy_stock(frame):
    """The stock task: a first resume repeats it with the hint, then the first product is bought."""
    d.key("ctrl+Return")
    l.continue_dialog("Jeśli nie możesz tego zrobić, naciśnij „Wznów samouczek” jeszcze raz", TUTORIAL)
    d.wait_for("the focus back on the stock list",
               lambda: d.spoken(d.focused()) == "Towar (wyższa cena = mniej chętnych):")
    d.key("Return")  # Enter on a product: the quantity field
    d.wait_for("the quantity field", lambda: d.spoken(d.focused()) == "Ilość do kupienia (szt.):")
    d.key("ctrl+a")
    d.type_text("5")
    d.key("Tab")
    d.wait_for("the buy button", lambda: d.spoken(d.focused()) == "Kup zaznaczony towar")
    d.shot("tutorial-03-stock")
    d.key("space")


def hire_all(frame):
    """The staff task: Enter on each candidate; after two of three the task still waits."""
    table = d.wait_for("the candidate list", lambda: (lambda f: f if f is not None and f.getRoleName() == "table"
                                                      else None)(d.focused()))
    for left in (3, 2, 1):
        d.wait_for("%d candidates" % left, lambda: len(d.table_rows(table)) == left)
        d.key("Home")
        d.key("Return")
        if left == 2:
            d.wait_for("one candidate left", lambda: len(d.table_rows(table)) == 1)
            time.sleep(1)
            d.check(task_bar(frame).startswith("Zatrudnij wszystkich kandydatów"),
                    "two hires of three leave the staff task open: %r" % task_bar(frame))
            d.check(l.dialog_saying("Na liście „Twój zespół”") is None, "no next step after two hires")


def night(frame, server):
    """The night task: resuming before opening only repeats it; the club opens with its button, the log
    grows a line a step with the newest selected, and resuming ends the night at once with its report."""
    d.key("ctrl+Return")
    box = l.continue_dialog("Otwórz klub na noc: naciśnij przycisk", TUTORIAL)
    d.check(box is not None, "resuming before the night repeats the task")
    d.check(task_bar(frame).startswith("Otwórz klub na noc"), "the night task still waits: %r" % task_bar(frame))
    d.wait_for("the focus back on the open button", lambda: d.spoken(d.focused()) == "Otwórz klub na noc (F5)")
    d.key("space")
    l.continue_dialog("Nie ekscytuj się tak. To jest jedna jedyna noc", TUTORIAL)
    log = d.wait_for("the night log focused", lambda: (lambda f: f if f is not None and d.spoken(f) == NIGHT_LOG
                                                       else None)(d.focused()))
    d.check(task_bar(frame).startswith("Noc trwa."), "the night's task: %r" % task_bar(frame))

    def lines():
        try:
            return [r[0] for r in d.table_rows(log) if r]
        except Exception:
            return [n.name for n in d.walk(log) if n is not log and n.getRoleName() in ("list item", "table cell")]

    def newest_selected():
        try:
            return d.selected_row(log) == len(lines()) - 1
        except Exception:
            return False

    d.wait_for("three lines in the night log", lambda: len(lines()) >= 3, timeout=30)
    rows = lines()
    d.check(rows[0].startswith("22:00 "), "the night log starts at 22:00: %r" % rows[0])
    d.wait_for("the newest line selected", newest_selected)
    grown = len(lines())
    d.wait_for("a line more after a step", lambda: len(lines()) > grown, timeout=10)
    d.wait_for("the newest line selected again", newest_selected)
    d.shot("tutorial-04-night")
    # F5 during the night is refused.
    d.key("F5")
    close_error("Noc już trwa.")
    d.focus_window(TUTORIAL)
    count = len(lines())
    d.key("ctrl+Return")
    report = d.wait_for("the night's report", lambda: d.top("Raport z nocy 1"))
    d.check_named(report, "the night's report")
    d.focus_window(report.name)
    d.shot("tutorial-05-report")
    d.key("Escape")
    d.wait_for("the report closed", lambda: d.top("Raport z nocy 1") is None)
    d.focus_window(TUTORIAL)
    d.check(len(lines()) > count, "the night was played to its end at once")
    d.check(lines()[-1].startswith("06:00 "), "the last line is at 06:00: %r" % lines()[-1])


def titled(title):
    """Whether a window with this X title shows (an alert's accessible name is its kind, not its title)."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)],
                         capture_output=True, timeout=d.WAIT).stdout.split()
    return bool(out)


def close_error(containing, title="Nie udało się"):
    """Closes a warning box that says `containing` (the window's status bar says it too, so only
    dialogs are looked at)."""
    d.wait_for("a box saying " + repr(containing), lambda: l.dialog_saying(containing))
    if title.isascii():  # this xdotool finds Polish titles poorly
        d.wait_for("the box %r titled %r" % (containing, title), lambda: titled(title))
    l.focus_newest(title)
    d.key("Return")
    d.wait_for("the box closed", lambda: l.dialog_saying(containing) is None)


def account_of(server, workdir):
    session = l.profile(workdir)[server.address()]["session"]
    reply = l.api(server, {"action": "account", "session": session})
    d.check(reply.get("ok") is True, "account: %r" % reply)
    return reply.get("account", {})


def log_in(workdir, server, email, name):
    """A new player logged in by code, at the account page: the running client."""
    proc = l.start_client(workdir, server.address(), {"BW_TEST_TUTORIAL_SECONDS": STEP_SECONDS})
    window = l.launcher()
    l.wait_status(window, "Połączono z serwerem %s. Zaloguj się adresem e-mail." % server.address())
    d.focus_window("Brightwick")
    l.focused_named("Adres e-mail:")
    d.key("ctrl+a")
    d.type_text(email)
    d.key("Return")
    l.focused_named("Kod z e-maila (6 cyfr):")
    d.type_text(server.code_for(email))
    d.key("Return")
    l.focused_named("Nazwa gracza (3-20 znaków: litery, cyfry, _ . -):")
    d.type_text(name)
    d.key("Return")
    l.focused_named("Graj jako " + name)
    return proc


def whole_tutorial(workdir, server):
    proc = log_in(workdir, server, "nowicjusz@example.pl", "Nowicjusz")
    try:
        d.key("Return")  # Graj
        frame = l.tutorial_window()
        d.focus_window(TUTORIAL)
        d.check(d.find(frame, "label", "★ BRIGHTWICK   ·   SAMOUCZEK") is not None, "the brand line")
        for i, (page, text, until, focus) in enumerate(WALK):
            box, name = d.wait_for("step %d's dialog" % (i + 1), lambda: l.dialog_saying(text))
            d.check(titled("Samouczek"), "step %d: the dialog is titled Samouczek" % (i + 1))
            d.check(d.find(box, "push button", "Kontynuuj") is not None, "step %d: the button Kontynuuj" % (i + 1))
            check_page(frame, i, page)
            if i in (0, 17, 19):
                d.check_named(box, "step %d's dialog" % (i + 1))
            if i == 0:
                d.check_named(frame, "the tutorial window")
                d.shot("tutorial-01-welcome")
            if i == 19:
                # The team's statistics come before the task.
                said = " ".join(d.spoken(n) for n in d.walk(box))
                d.check("gPP" in said or "PP" in said, "step 20 shows the team's statistics: %r" % said[:200])
            l.continue_dialog(text, TUTORIAL)
            if i == len(WALK) - 1:
                break
            if until is not None:
                check_focus(i, page, focus)
            if i == 1:
                d.check(task_bar(frame).startswith("Rozejrzyj się po pulpicie."), "the task bar: %r" % task_bar(frame))
                d.shot("tutorial-02-pulpit")
            if until == "resume":
                d.key("ctrl+Return")
            elif until == "stock":
                buy_stock(frame)
            elif until == "staff":
                hire_all(frame)
            elif until == "night":
                night(frame, server)
        d.wait_for("the tutorial closed", lambda: d.top("Newbie") is None)
        dialog = d.wait_for("the club name dialog", lambda: d.top("Nowa gra"))
        # Its buttons speak the game's language, whatever the system's dialogs speak.
        d.check(d.find(dialog, "push button", "Anuluj") is not None and d.find(dialog, "push button", "OK"),
                "the club name dialog's buttons read OK and Anuluj")
        club = d.found_club("Klub Nowicjusza")
        d.check(club is not None, "the first club after the tutorial")
        d.check(account_of(server, workdir).get("tutorial_done") is True, "the server holds the tutorial as done")
    finally:
        l.end(proc)


def skipped(workdir, server):
    proc = log_in(workdir, server, "pomijam@example.pl", "Pomijacz")
    try:
        d.key("Return")
        frame = l.tutorial_window()
        d.check_named(frame, "the tutorial window")
        l.skip_tutorial()
        dialog = d.wait_for("the club name dialog", lambda: d.top("Nowa gra"))
        d.check(account_of(server, workdir).get("tutorial_done") is True, "a skipped tutorial is done")
        d.focus_window("Nowa gra")
        d.key("Escape")
        window = l.launcher()
        d.focus_window("Brightwick")
        l.focused_named("Graj jako Pomijacz")
        d.key("Return")
        d.wait_for("the club name dialog again", lambda: d.top("Nowa gra"))
        d.check(d.wait_for("the windows", lambda: d.tops() and not any(t.startswith("Newbie") for t in d.tops())),
                "no tutorial at the second start")
        d.found_club("Klub Pomijacza")
    finally:
        l.end(proc)


def closed(workdir, server):
    proc = log_in(workdir, server, "zamykam@example.pl", "Zamykacz")
    try:
        d.key("Return")
        l.tutorial_window()
        l.continue_dialog("Witaj, nowicjuszu.", TUTORIAL)
        l.continue_dialog("To, co zaraz zobaczysz, to pulpit klubu.", TUTORIAL)
        d.key("alt+F4")
        d.wait_for("the club name dialog", lambda: d.top("Nowa gra"))
        d.wait_for("the tutorial window gone", lambda: d.top("Newbie") is None)
        d.check(account_of(server, workdir).get("tutorial_done") is False, "a closed tutorial is not done")
        d.focus_window("Nowa gra")
        d.key("Escape")
        l.launcher()
        d.focus_window("Brightwick")
        l.focused_named("Graj jako Zamykacz")
        d.key("Return")
        l.skip_tutorial()
        d.found_club("Klub Zamykacza")
    finally:
        l.end(proc)


def english_from_help(workdir):
    tutorial = "Newbie – Brightwick"
    proc = d.start(workdir, "en", {"BW_TEST_TUTORIAL_SECONDS": STEP_SECONDS})
    l.CLIENT["pid"] = proc.pid
    try:
        frame = d.found_club("English Club", "New game", "New game: city")
        d.key("alt+h")
        d.key("Up")
        d.key("Return")
        window = l.tutorial_window()
        d.focus_window(tutorial)
        box, _ = d.wait_for("the welcome", lambda: l.dialog_saying("Welcome, newbie."))
        d.check(d.find(box, "push button", "Continue") is not None, "the button reads Continue")
        l.continue_dialog("Welcome, newbie.", tutorial, "Tutorial")
        l.continue_dialog("What you are about to see is the club's dashboard.", tutorial, "Tutorial")
        d.check_named(window, "the tutorial window in English")
        d.check(d.find(window, "push button", "Resume tutorial (Ctrl+Enter)") is not None, "the resume button")
        d.check(d.find(window, "push button", "Skip tutorial") is not None, "the skip button")
        d.shot("tutorial-06-english")
        for keys, refusal in ((("F5",), "Opening the club will come later in the tutorial."),
                              (("ctrl+n",), "You cannot found a new club in the tutorial."),
                              (("alt+h", "Up", "Return"), "The tutorial is already running.")):
            d.key(*keys)
            close_error(refusal, "That did not work")
            d.focus_window(tutorial)
        d.key("ctrl+8")
        d.wait_for("the map's notice", lambda: any(n.name.startswith("The map is off in the tutorial.")
                                                   for n in d.walk(window)))
        d.key("alt+F4")
        d.wait_for("the tutorial closed", lambda: d.top("Newbie") is None)
        d.focus_window(frame.name)
        d.wait_for("the focus on the game's main control",
                   lambda: d.spoken(d.focused()) == "Open the club for the night (F5)")
    finally:
        d.stop(proc)


def main():
    server_dir = tempfile.mkdtemp(prefix="bw-tutorial-server-")
    dirs = []
    server = None
    only = sys.argv[2:]
    runs = [("whole_tutorial", whole_tutorial, True), ("skipped", skipped, True), ("closed", closed, True),
            ("english_from_help", english_from_help, False)]
    runs = [r for r in runs if not only or r[0] in only]
    try:
        server = l.Server(server_dir)
        for name, run, online in runs:
            workdir = tempfile.mkdtemp(prefix="bw-tutorial-%s-" % name)
            dirs.append(workdir)
            try:
                run(workdir, server) if online else run(workdir)
            except Exception as e:
                d.FAILURES.append("%s: %s" % (name, e))
                print("FAIL: %s: %s (windows: %r)" % (name, e, d.tops()), flush=True)
                d.shot("failure-" + name)
            if os.path.exists(os.path.join(workdir, "stderr.txt")):
                with open(os.path.join(workdir, "stderr.txt"), encoding="utf-8") as f:
                    d.check("wxWidgets assert" not in f.read(), "%s: no toolkit assertion" % name)
    finally:
        if server is not None:
            server.stop()
        for folder in dirs + [server_dir]:
            shutil.rmtree(folder, ignore_errors=True)
    d.finish(len(runs))


if __name__ == "__main__":
    main()
