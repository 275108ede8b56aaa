"""Whole-process test of the launcher: a real game server (its log-only mailer shows the login codes)
and `brightwick --connect` on a private X server and D-Bus session (see run_desktop_e2e.sh), played with
the keyboard alone and read through the AT-SPI tree: a new player logs in by e-mail code (typed with a
blank inside), chooses a name and plays; the next start goes straight to the account page; logging out
forgets the login; a refused remembered login is removed; an expired code leads back to sending a new
one; a stopped server shows the connection failure; the settings dialog saves its choices; closing the
launcher while its connection hangs on a silent server ends the process at once.

Run with Debian's /usr/bin/python3 (python3-pyatspi):
    run_desktop_e2e.sh BRIGHTWICK launcher_e2e.py
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import desktop_e2e as d

BINARY = d.BINARY
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EMAIL = "gracz@example.pl"


class Server:
    """The game server in a folder of its own, with a content file whose night starts twelve hours from
    now, so no night runs while the test plays."""

    def __init__(self, folder):
        self.folder = folder
        self.port = d.free_port()
        with open(os.path.join(SOURCE, "velmora", "content.json"), encoding="utf-8") as f:
            content = json.load(f)
        hour = (time.gmtime().tm_hour + 1) % 24  # Polish time is UTC+1 or +2: twelve hours away either way
        content["balance"]["NIGHT_START_HOUR"] = (hour + 12) % 24
        content["balance"]["NIGHT_HOURS"] = 1
        content["balance"]["BOTS"] = 0
        # Every shop within reach and no newcomers' protection, so that a new club can stock up and be
        # attacked at once.
        content["balance"]["MAP_REACH_KM"] = 1000
        content["balance"]["NEWBIE_PROTECTION_DAYS"] = 0
        with open(os.path.join(folder, "content.json"), "w", encoding="utf-8") as f:
            json.dump(content, f)
        self.log_path = os.path.join(folder, "server.log")
        env = {k: v for k, v in os.environ.items() if not k.startswith("BW_SMTP")}
        # The server's clock: the wall clock until the test writes a time here.
        self.clock = os.path.join(folder, "clock.txt")
        env["BW_TEST_CLOCK_FILE"] = self.clock
        self.proc = subprocess.Popen(
            [BINARY, "--server", "--port", "0", "--web-host", "127.0.0.1", "--web-port", str(self.port),
             "--data", "data/brightwick.db", "--content", "content.json"],
            cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=open(self.log_path, "w"))
        d.wait_for("the server to run", lambda: "Serwer działa" in self.log())

    def address(self):
        return "http://127.0.0.1:%d" % self.port

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def code_for(self, email):
        pattern = re.compile(r"Brak SMTP - kod \(\w+\) dla %s: (\d+)" % re.escape(email))
        codes = d.wait_for("the code in the server's log", lambda: pattern.findall(self.log()))
        return codes[-1]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


CLIENT = {"pid": None}


def client_app():
    """The accessible application of the client now running."""
    return d.app_of_process(CLIENT["pid"])


d.app = client_app


def start_client(workdir, address, extra_env=None):
    env = dict(os.environ)
    env.update(extra_env or {})
    env.pop("BW_LANG", None)
    log = open(os.path.join(workdir, "stderr.txt"), "a")
    proc = subprocess.Popen([BINARY, "--connect", address, "--lang", "pl"], cwd=workdir, env=env, stdout=log,
                            stderr=log)
    CLIENT["pid"] = proc.pid
    return proc


def launcher():
    return d.wait_for("the launcher", lambda: d.top("Brightwick"))


def status(window):
    field = d.find(window, "text", "Stan:")
    return d.text_of(field) if field is not None else ""


def wait_status(window, start, what=None):
    return d.wait_for(what or "the status " + repr(start), lambda: status(window).startswith(start) and status(window))


def focused_named(name):
    return d.wait_for("the focus on " + repr(name),
                      lambda: (lambda f: f if f is not None and d.spoken(f) == name else None)(d.focused()))


def message_box(containing):
    """A message box (any top-level window other than the launcher) that says `containing`."""
    def probe():
        for name in d.tops():
            w = d.top(name)
            if w is None or name == "Brightwick":
                continue
            said = " ".join(d.spoken(n) + " " + (d.text_of(n) if n.getRoleName() == "label" else "")
                            for n in d.walk(w))
            if containing in said:
                return w, name
        return None
    return d.wait_for("a message box saying " + repr(containing), probe)


def dialog_saying(containing):
    """A showing dialog or alert of the client whose texts contain `containing`, and its name."""
    a = d.app()
    if a is None:
        return None
    for i in range(a.childCount):
        w = a.getChildAtIndex(i)
        if w is None or w.getRoleName() not in ("alert", "dialog"):
            continue
        if not w.getState().contains(d.pyatspi.STATE_SHOWING):
            continue
        said = "\n".join(d.spoken(n) + " " + (d.text_of(n) if n.getRoleName() == "label" else "")
                         for n in d.walk(w))
        if containing in said:
            return w, w.name
    return None


def tutorial_window():
    """The tutorial's window: a game window of the club "Newbie"."""
    return d.wait_for("the tutorial window", lambda: d.top("Newbie"))


def continue_dialog(containing, window="Newbie – Brightwick", title="Samouczek"):
    """Reads on past a tutorial dialog titled `title` ("Kontynuuj", its default button) and gives
    `window` the focus."""
    box, name = d.wait_for("a dialog saying " + repr(containing), lambda: dialog_saying(containing))
    focus_newest(title)
    d.key("Return")
    d.wait_for("the dialog closed", lambda: dialog_saying(containing) is None)
    d.focus_window(window)
    return box


def skip_tutorial():
    """A new account's tutorial skipped as a player would: past the first two dialogs, then the menu
    Samouczek > Pomiń samouczek and Tak."""
    tutorial_window()
    continue_dialog("Witaj, nowicjuszu.")
    continue_dialog("To, co zaraz zobaczysz, to pulpit klubu.")
    d.key("alt+s")
    d.key("Up")
    d.key("Return")
    continue_dialog("Pominąć samouczek? Możesz go włączyć później w menu Pomoc.")
    d.wait_for("the tutorial closed", lambda: d.top("Newbie") is None)


def focus_newest(title):
    """Gives the keyboard focus to the newest window titled `title` (a message box titled like the
    launcher it belongs to)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title], capture_output=True,
                           text=True, timeout=d.WAIT).stdout.split()
    if found:
        try:
            subprocess.run(["xdotool", "windowfocus", "--sync", max(found, key=int)], check=False, timeout=d.WAIT)
        except subprocess.TimeoutExpired:
            pass  # the key presses that follow show whether the focus arrived
        time.sleep(0.2)


def close_box(containing, title="Nie udało się"):
    box, name = message_box(containing)
    focus_newest(title)
    d.key("Return")
    d.wait_for("the box closed", lambda: d.top(name) is None)
    d.focus_window("Brightwick")


def profile(workdir):
    try:
        with open(os.path.join(workdir, "profile.json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def end(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def new_player(workdir, server):
    proc = start_client(workdir, server.address())
    try:
        window = launcher()
        wait_status(window, "Połączono z serwerem %s. Zaloguj się adresem e-mail." % server.address())
        d.check_named(window, "launcher, e-mail page")
        info = [d.spoken(n) for n in d.walk(window) if d.spoken(n).startswith("Wersja ")]
        d.check(info and info[0].endswith("Serwer: " + server.address()), "the information line: %r" % info)
        d.focus_window("Brightwick")
        d.focus_to(lambda n: d.spoken(n) == "Adres e-mail:", "the e-mail field")
        d.shot("20-launcher-email")
        # An empty address is refused before anything is sent.
        d.key("ctrl+a")
        d.key("BackSpace")
        d.key("Return")
        close_box("Wpisz adres e-mail.")
        focused_named("Adres e-mail:")
        d.type_text(EMAIL)
        d.key("Return")
        code_field = focused_named("Kod z e-maila (6 cyfr):")
        d.check_named(window, "launcher, code page")
        d.check(any(d.spoken(n).startswith("Kod wysłaliśmy na adres %s." % EMAIL) for n in d.walk(window)),
                "the code page says where the code went")
        d.shot("21-launcher-code")
        code = server.code_for(EMAIL)
        # A code of letters: the server's refusal, and the focus back in the code field.
        d.type_text("abc def")
        d.key("Return")
        close_box("")
        focused_named("Kod z e-maila (6 cyfr):")
        d.key("ctrl+a")
        d.type_text(code[:3] + " " + code[3:])
        d.key("Return")
        focused_named("Nazwa gracza (3-20 znaków: litery, cyfry, _ . -):")
        d.check_named(window, "launcher, name page")
        d.check(code_field is not None, "the code field was there")
        d.shot("22-launcher-name")
        # Taking over an old account with an empty password is refused before anything is sent.
        d.type_text("Gracz_1")
        d.key("Tab")
        focused_named("Mam stare konto z hasłem i chcę je przenieść")
        d.key("space")
        d.wait_for("the password field enabled", lambda: d.find(window, "password text").getState().contains(
            d.pyatspi.STATE_ENABLED))
        d.key("Tab")
        focused_named("Hasło starego konta:")
        d.check(d.find(window, "push button", "Przenieś konto") is not None, "the button reads Przenieś konto")
        d.key("Return")
        close_box("Wpisz hasło starego konta albo odznacz przenoszenie.")
        focused_named("Hasło starego konta:")
        d.key("shift+Tab")
        d.key("space")
        d.wait_for("the button back to Utwórz konto", lambda: d.find(window, "push button", "Utwórz konto"))
        # A name of 50 characters: the server's refusal, and the focus back in the name field.
        d.key("shift+Tab")
        focused_named("Nazwa gracza (3-20 znaków: litery, cyfry, _ . -):")
        d.key("ctrl+a")
        d.type_text("x" * 50)
        d.key("Return")
        close_box("")
        focused_named("Nazwa gracza (3-20 znaków: litery, cyfry, _ . -):")
        d.key("ctrl+a")
        d.type_text("Gracz_1")
        d.key("Return")
        focused_named("Graj jako Gracz_1")
        d.check_named(window, "launcher, account page")
        saved = profile(workdir).get(server.address())
        d.check(isinstance(saved, dict) and saved.get("session") and saved.get("username") == "Gracz_1",
                "the login is remembered under the server's key: %r" % profile(workdir))
        d.shot("23-launcher-account")
        d.key("Return")
        skip_tutorial()
        frame = d.found_club("Klub Online")
        d.check_named(frame, "online main window")
        d.check(d.top("Brightwick") is None, "the launcher hides while the game window is open")
        # Gra > Wróć do launchera (the item before Zakończ, the menu's last): the account page again.
        d.key("alt+g")
        d.key("Up")
        d.key("Up")
        d.key("Return")
        window = launcher()
        d.focus_window("Brightwick")
        focused_named("Graj jako Gracz_1")
        d.focus_to(lambda n: d.spoken(n) == "Wyjdź", "the exit button")
        d.key("space")
        try:
            code = proc.wait(15)
        except subprocess.TimeoutExpired:
            code = None
        d.check(code == 0, "closing the launcher ends the run: %r" % code)
    except BaseException:
        d.shot("failure-new-player")
        raise
    finally:
        end(proc)


def remembered_then_logout(workdir, server):
    proc = start_client(workdir, server.address())
    try:
        window = launcher()
        wait_status(window, "Zalogowano jako Gracz_1 (%s). Naciśnij Enter, żeby grać." % EMAIL)
        d.focus_window("Brightwick")
        focused_named("Graj jako Gracz_1")
        d.shot("24-launcher-remembered")
        d.focus_to(lambda n: d.spoken(n) == "Wyloguj się", "the log-out button")
        d.key("space")
        wait_status(window, "Wylogowano.")
        focused_named("Adres e-mail:")
        d.check(server.address() not in profile(workdir), "logging out forgets the login: %r" % profile(workdir))
        field = d.find(window, "text", "Adres e-mail:")
        d.check(d.text_of(field) == EMAIL, "the e-mail field keeps the address: %r" % d.text_of(field))
    finally:
        end(proc)


def refused_session(workdir, server):
    """A remembered session the server does not know is removed and the e-mail page is filled."""
    with open(os.path.join(workdir, "profile.json"), "w", encoding="utf-8") as f:
        json.dump({server.address(): {"session": "x" * 40, "username": "Gracz_1", "email": EMAIL},
                   "local": "kept"}, f)
    proc = start_client(workdir, server.address())
    try:
        window = launcher()
        wait_status(window, "Zapamiętane logowanie wygasło. Zaloguj się ponownie kodem z e-maila.")
        d.check(profile(workdir) == {"local": "kept"}, "the refused login is removed: %r" % profile(workdir))
        field = d.find(window, "text", "Adres e-mail:")
        d.check(d.text_of(field) == EMAIL, "the e-mail field is filled: %r" % d.text_of(field))
    finally:
        end(proc)


def expired_code(workdir, server):
    """A code that expires before it is typed: back on the code page with the focus on sending it again."""
    proc = start_client(workdir, server.address())
    try:
        window = launcher()
        wait_status(window, "Połączono z serwerem %s. Zaloguj się adresem e-mail." % server.address())
        d.focus_window("Brightwick")
        focused_named("Adres e-mail:")
        d.key("ctrl+a")
        d.type_text("druga@example.pl")
        d.key("Return")
        focused_named("Kod z e-maila (6 cyfr):")
        code = server.code_for("druga@example.pl")
        with open(server.clock, "w") as f:
            f.write("%d" % (time.time() + 3600))
        d.type_text(code)
        d.key("Return")
        close_box("")
        focused_named("Wyślij kod ponownie")
        d.check(d.find(window, "text", "Kod z e-maila (6 cyfr):") is not None, "still the code page")
    finally:
        if os.path.exists(server.clock):
            os.remove(server.clock)
        end(proc)


def play_new(workdir, server, email, name, club, extra_env=None):
    """A new player logged in by code from a launcher without a remembered login, playing a new club:
    the running client and the game window."""
    proc = start_client(workdir, server.address(), extra_env)
    window = launcher()
    wait_status(window, "Połączono z serwerem %s. Zaloguj się adresem e-mail." % server.address())
    d.focus_window("Brightwick")
    focused_named("Adres e-mail:")
    d.key("ctrl+a")
    d.type_text(email)
    d.key("Return")
    focused_named("Kod z e-maila (6 cyfr):")
    d.type_text(server.code_for(email))
    d.key("Return")
    focused_named("Nazwa gracza (3-20 znaków: litery, cyfry, _ . -):")
    d.type_text(name)
    d.key("Return")
    focused_named("Graj jako " + name)
    d.key("Return")
    skip_tutorial()
    return proc, d.found_club(club)


def api(server, request):
    body = json.dumps(request).encode()
    req = urllib.request.Request(server.address() + "/api", data=body, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=d.WAIT) as reply:
        return json.load(reply)

# The client folders of the two market players, checked for toolkit assertions at the end.
MARKET_DIRS = []


def state_of(server, session):
    reply = api(server, {"action": "state", "session": session})
    d.check(reply.get("ok") is True, "state: %r" % reply)
    return reply["club"]


def answer_default(frame, containing):
    """Answers a question box with its default button (Return)."""
    box, name = message_box(containing)
    focus_newest(name)
    d.key("Return")
    d.wait_for("the box closed", lambda: d.top(name) is None)
    d.focus_window(frame.name)


def answer_yes(frame, containing):
    """Answers a question box whose default is No with Yes, from the keyboard."""
    box, name = message_box(containing)
    focus_newest(name)
    # Yes by its mnemonic (the toolkit's own word for it: Yes or Tak).
    d.key("alt+y")
    time.sleep(1)
    if d.top(name) is not None:
        d.key("alt+t")
    d.wait_for("the box closed", lambda: d.top(name) is None)
    d.focus_window(frame.name)


def choose_row(table, predicate, what):
    rows = d.table_rows(table)
    row = next((i for i, r in enumerate(rows) if predicate(r)), None)
    d.check(row is not None, "%s in %r" % (what, rows))
    d.focus_to(lambda n: n.getRoleName() == "table" and d.spoken(n) == d.spoken(table), "the list")
    d.go_to_row(table, row, what)
    return rows[row]


def market_ranking_attack(server):
    """Two players on one server. A stocks up, puts beer on the market page twice and cannot buy an
    own offer; B sees both offers on the market page, buys one there (A's money and B's money and stock
    change by the exact amounts), meets the other already bought from another client of his, finds both
    clubs in the ranking and attacks A's club through the map's attack dialog, which A hears of."""
    dirs = [tempfile.mkdtemp(prefix="bw-launcher-%s-" % who) for who in ("a", "b")]
    MARKET_DIRS.extend(dirs)
    for folder in dirs:
        with open(os.path.join(folder, "desktop.json"), "w", encoding="utf-8") as f:
            json.dump({"city": "krakow"}, f)
    proc = None
    try:
        proc, frame = play_new(dirs[0], server, "sprzedawca@example.pl", "Gracz_A", "Klub A")
        session_a = profile(dirs[0])[server.address()]["session"]
        bought = api(server, {"action": "buy_stock", "session": session_a, "product": "piwo", "qty": 30})
        d.check(bought.get("ok") is True, "beer ordered: %r" % bought)
        # The delivery takes minutes: the server's clock goes an hour on.
        with open(server.clock, "w") as f:
            f.write("%d" % (time.time() + 3600))
        d.wait_for("the beer delivered", lambda: state_of(server, session_a)["inventory"].get("piwo") == 30)

        market = d.page(frame, "k", "Rynek graczy")
        d.check_named(frame, "Rynek graczy")
        hint = d.wait_for("the sell hint", lambda: next((n for n in d.walk(frame) if n.getRoleName() == "label" and
                                                         n.name.startswith("W magazynie: 30 szt.")), None))
        d.check(hint.name == "W magazynie: 30 szt. Cena od 2 NC do 12 NC (w sklepie 4 NC). Prowizja rynku: 5%.",
                "the hint: %r" % hint.name)
        offers = d.find(frame, "table", "Oferty innych graczy (Enter: kup). Kupiony towar od razu trafia do magazynu:")
        # Letters in the quantity field are not taken: the field keeps its number.
        qty = d.focus_to(lambda n: d.spoken(n) == "Ilość do kupienia (0 = cała oferta):", "the buy quantity")
        d.key("ctrl+a")
        d.type_text("abc")
        d.key("Tab")
        d.check(d.text_of(qty) == "0", "letters are not a quantity: %r" % d.text_of(qty))
        sell = d.focus_to(lambda n: d.spoken(n) == "Wystaw na rynek", "the sell button")
        d.key("space")
        d.wait_for("the first offer", lambda: len(d.table_rows(offers)) == 1)
        d.check(d.table_rows(offers)[0][:5] == ["Piwo", "10", "4 NC", "4 NC", "ty"], "A's offer: %r" %
                d.table_rows(offers))
        sell_qty = d.focus_to(lambda n: d.spoken(n) == "Ilość (szt.):", "the sell quantity")
        d.key("ctrl+a")
        d.type_text("5")
        d.focus_to(lambda n: n is not None and d.spoken(n) == "Wystaw na rynek", "the sell button")
        d.key("space")
        d.wait_for("the second offer", lambda: len(d.table_rows(offers)) == 2)
        d.check(state_of(server, session_a)["inventory"]["piwo"] == 15, "15 beers went to the market")
        # Buying an own offer is refused without asking the server.
        choose_row(offers, lambda r: r[1] == "10", "A's offer of 10")
        d.key("Return")
        close_box("To twoja oferta. Możesz ją wycofać.")
        d.focus_window(frame.name)
        d.shot("27-rynek-sprzedawca", frame.name)
        money_a = state_of(server, session_a)["money"]
        del sell, sell_qty, market
        end(proc)

        proc, frame = play_new(dirs[1], server, "kupiec@example.pl", "Gracz_B", "Klub B")
        session_b = profile(dirs[1])[server.address()]["session"]
        before_b = state_of(server, session_b)
        d.page(frame, "k", "Rynek graczy")
        offers = d.find(frame, "table", "Oferty innych graczy (Enter: kup). Kupiony towar od razu trafia do magazynu:")
        d.wait_for("A's offers", lambda: len(d.table_rows(offers)) == 2)
        d.check(all(r[4] == "Gracz_A" for r in d.table_rows(offers)), "the seller is named: %r" % d.table_rows(offers))
        choose_row(offers, lambda r: r[1] == "10", "the offer of 10")
        d.key("Return")
        answer_default(frame, "Kupić 10 x Piwo po 4 NC (razem 40 NC) od gracza Gracz_A?")
        d.wait_for("the bought offer gone", lambda: len(d.table_rows(offers)) == 1)
        after_b = state_of(server, session_b)
        d.check(after_b["money"] == before_b["money"] - 40, "B paid 40 NC: %r" % (after_b["money"] - before_b["money"]))
        d.check(after_b["inventory"].get("piwo", 0) == before_b["inventory"].get("piwo", 0) + 10, "B has 10 beers more")
        d.check(state_of(server, session_a)["money"] == money_a + 38, "A got 40 NC less the 5% fee")
        d.shot("28-rynek-kupujacy", frame.name)

        # The other offer is bought at once from another client of B's; the window's list still shows it.
        other = api(server, {"action": "market", "session": session_b})["market"][0]
        d.check(api(server, {"action": "market_buy", "session": session_b, "offer": other["id"],
                             "qty": 0}).get("ok") is True, "bought elsewhere")
        money_b = state_of(server, session_b)["money"]
        choose_row(offers, lambda r: r[1] == "5", "the offer of 5")
        d.key("Return")
        answer_default(frame, "Kupić 5 x Piwo")
        close_box("Tej oferty już nie ma na rynku.")
        d.focus_window(frame.name)
        d.check(state_of(server, session_b)["money"] == money_b, "the second purchase changed nothing")
        d.check(state_of(server, session_a)["money"] == money_a + 38 + 19, "A was paid once for the 5 beers")

        ranking = d.page(frame, "g", "Ranking")
        d.check_named(frame, "Ranking")
        table = d.wait_for("the ranking", lambda: (lambda t: t if t is not None and len(d.table_rows(t)) >= 2 else None)(
            d.find(frame, "table", "Ranking")))
        rows = d.table_rows(table)
        names = [r[1] for r in rows]
        d.check("Gracz_A" in names and "Gracz_B" in names, "both players ranked: %r" % rows)
        mine = next(r for r in rows if r[1] == "Gracz_B")
        d.check(mine[0].endswith(" ★") and mine[2] == "Klub B" and mine[3] == "Kraków", "B's own row: %r" % mine)
        place = mine[0].split()[0]
        d.check(any(n.getRoleName() == "label" and n.name == "Twoje miejsce: %s z %d." % (place, len(rows))
                    for n in d.walk(frame)), "the own place")
        # Sorting by money reloads the list (Ctrl+G left the focus on the sort choice, the page's first
        # control): B, 3 NC richer, comes before A, and no row has more money than the one above.
        d.key("alt+Down")
        d.key("Down")
        d.key("Return")

        def by_money():
            rows = d.table_rows(d.find(frame, "table", "Ranking"))
            money = [int(r[5].replace(" NC", "").replace(" ", "")) for r in rows]
            names = [r[1] for r in rows]
            return money == sorted(money, reverse=True) and names.index("Gracz_B") < names.index("Gracz_A")
        d.wait_for("the ranking by money", by_money)
        d.shot("29-ranking", frame.name)
        del ranking

        # The attack: A's club on B's map, by the list alone.
        where_a = api(server, {"action": "map", "session": session_a, "view": "here"})["map"]
        d.page(frame, "8", "Mapa")
        table = d.wait_for("the map list", lambda: d.find(frame, "table", prefix="Obiekty w twojej okolicy"))
        if not any(r[1] == "Klub A" for r in d.table_rows(table)):
            d.focus_to(lambda n: d.spoken(n) == "Zobacz całe miasto", "the city button")
            d.key("space")
            table = d.wait_for("the city list", lambda: d.find(frame, "table", prefix="Dzielnice: Kraków"))
            choose_row(table, lambda r: r[0].startswith(where_a["district_name"]), "A's district")
            d.key("Return")
            table = d.wait_for("A's district", lambda: d.find(frame, "table", prefix="Obiekty: " +
                                                            where_a["district_name"]))
        notes_a = len(state_of(server, session_a).get("notifications", []))
        money_b = state_of(server, session_b)["money"]
        target = d.choose_object(frame, table, "Konkurencja", "Atakuj")
        dialog = d.wait_for("the attack dialog", lambda: d.top("Atak na klub Klub A"))
        d.focus_window("Atak na klub Klub A")
        d.check_named(dialog, "attack dialog")
        about = d.find(dialog, "text", "Opis wybranej metody:")
        d.check(about is not None and d.text_of(about).startswith("Czarny PR: "), "the first method explained")
        d.key("Down")
        d.wait_for("the second method explained", lambda: d.text_of(about).startswith("Donos na policję: "))
        d.shot("30-atak", "Atak na klub Klub A")
        d.key("Return")
        d.wait_for("the attack dialog closed", lambda: d.top("Atak na klub Klub A") is None)
        answer_yes(frame, "Zaatakować gracza Gracz_A (klub „Klub A”): Donos na policję za 1 500 NC?")
        d.wait_for("the attack paid", lambda: state_of(server, session_b)["money"] == money_b - 1500)
        # The result box, an information or a warning box (GTK names it by its kind), titled
        # "Atak udany" or "Atak nieudany".
        name = d.wait_for("the attack's result", lambda: next((t for t in d.tops() if t in ("Information",
                                                                                          "Warning")), None))
        focus_newest("Atak (udany|nieudany)")
        d.key("Return")
        d.wait_for("the result closed", lambda: d.top(name) is None)
        d.focus_window(frame.name)
        d.check(state_of(server, session_b)["money"] == money_b - 1500, "the attack cost 1 500 NC")
        d.wait_for("A hears of the attack", lambda: len(state_of(server, session_a).get("notifications", [])) > notes_a)
        del target
    except BaseException:
        d.shot("failure-market")
        raise
    finally:
        if proc is not None:
            end(proc)
        if os.path.exists(server.clock):
            os.remove(server.clock)


def session_ended_in_game(workdir, server):
    """A change made elsewhere reaches the game window by its polls (every 2 s here); then a session the
    server no longer knows, met by the game window: back to the launcher, the saved login gone."""
    proc, frame = play_new(workdir, server, "trzecia@example.pl", "Gracz_3", "Klub Trzeci",
                           {"BW_TEST_POLL_SECONDS": "2"})
    try:
        saved = profile(workdir).get(server.address())
        d.check(isinstance(saved, dict) and saved.get("session"), "the login is saved: %r" % profile(workdir))
        stock = d.page(frame, "2", "Magazyn i ceny")
        table = d.wait_for("the goods list", lambda: d.find(stock, "table"))
        def beer_price():
            rows = [row for row in d.table_rows(table) if row and row[0] == "Piwo"]
            return rows[0][3] if rows and len(rows[0]) > 3 else None
        first = beer_price()
        d.check(first is not None and not first.startswith("77"), "beer is not at 77 yet: %r" % first)
        # The same player in another client (the browser, say) prices beer at 77.
        d.check(api(server, {"action": "set_price", "session": saved["session"], "product": "piwo",
                             "price": 77}).get("ok") is True, "price set elsewhere")
        d.wait_for("the poll bringing the new price", lambda: (beer_price() or "").startswith("77"))
        d.check(api(server, {"action": "logout", "session": saved["session"]}).get("ok") is True, "logged out")
        d.key("ctrl+8")  # the map page loads its view from the server
        launcher()
        d.wait_for("the game window closed", lambda: d.top("Klub Trzeci") is None)
        d.wait_for("the saved login removed", lambda: server.address() not in profile(workdir))
    except BaseException:
        d.shot("failure-session-ended")
        raise
    finally:
        end(proc)


def server_lost_in_game(workdir, server):
    """The server stops under an open game window: the loss is said, the window and its club stay."""
    proc, frame = play_new(workdir, server, "czwarta@example.pl", "Gracz_4", "Klub Czwarty")
    try:
        server.stop()
        d.key("ctrl+8")
        close_box("Utracono połączenie z serwerem")
        d.focus_window(frame.name)
        frame = d.wait_for("the game window", lambda: d.top("Klub Czwarty"))
        d.check(any(d.spoken(n) == "Klub Czwarty" or (n.getRoleName() == "label" and n.name == "Klub Czwarty")
                    for n in d.walk(frame)), "the header still shows the club")
        d.shot("26-game-server-lost")
    except BaseException:
        d.shot("failure-server-lost")
        raise
    finally:
        end(proc)


def stopped_server(workdir, address):
    proc = start_client(workdir, address)
    try:
        launcher()
        close_box("Nie można połączyć z serwerem %s:" % address)
        focused_named("Adres e-mail:")
        window = launcher()
        d.check(status(window).startswith("Nie można połączyć z serwerem %s:" % address),
                "the status says it: %r" % status(window))
        d.check("Sprawdź internet i spróbuj ponownie albo zagraj w trybie demo." in status(window), "advice line")
        d.shot("25-launcher-no-server")
    finally:
        end(proc)


def settings_dialog(workdir, address):
    """Every control of the settings dialog is named; a stored volume of 0.7 opens at 60% and is saved
    as 0.6; saving drops the obsolete server key; another language brings the notice in both languages."""
    with open(os.path.join(workdir, "desktop.json"), "w", encoding="utf-8") as f:
        json.dump({"music_volume": 0.7, "server": "stary.example.pl:7777"}, f)
    proc = start_client(workdir, address)
    try:
        close_box("Nie można połączyć z serwerem %s:" % address)
        d.focus_to(lambda n: d.spoken(n) == "Ustawienia...", "the settings button")
        d.key("space")
        dialog = d.wait_for("the settings dialog", lambda: d.top("Ustawienia"))
        d.focus_window("Ustawienia")
        d.check_named(dialog, "settings dialog")
        focused_named("Sprawdzaj aktualizacje przy starcie")
        # A choice is a combo box named by its entry and labelled by the label before it; GTK keeps the
        # focus on an inner button it does not show to screen readers.
        names = [d.label_of(n) if n.getRoleName() == "combo box" else d.spoken(n) for n in d.walk(dialog)
                 if n.getRoleName() in ("check box", "combo box", "push button")]
        for name in ("Sprawdzaj aktualizacje przy starcie", "Muzyka w grze", "Głośność muzyki:", "Efekty dźwiękowe",
                     "Głośność efektów:", "Komunikaty w okienkach dialogowych (zalecane przy czytniku ekranu)",
                     "Animacje i efekty wizualne", "Język / Language:", "Zapisz", "Anuluj"):
            d.check(name in names, "the settings dialog has %r: %r" % (name, names))
        music = next(n for n in d.walk(dialog) if n.getRoleName() == "combo box" and d.label_of(n) == "Głośność muzyki:")
        d.check(music.name == "60%", "the stored 0.7 opens at 60%%: %r" % music.name)
        d.shot("26-settings")
        # English, through the keyboard: the language choice follows the animations switch; Space opens
        # it and Down picks the next entry.
        d.focus_to(lambda n: d.spoken(n) == "Animacje i efekty wizualne", "the animations switch")
        d.key("Tab")
        d.key("space")
        time.sleep(0.5)
        d.key("Down")
        d.key("Return")
        d.wait_for("English chosen", lambda: any(n.getRoleName() == "combo box" and n.name == "English"
                                                 for n in d.walk(dialog)))
        d.focus_window("Ustawienia")
        d.focus_to(lambda n: d.spoken(n) == "Zapisz", "the save button")
        d.key("space")
        close_box("The game language will change after you restart the game.", "Brightwick")
        window = launcher()
        wait_status(window, "Ustawienia zapisane.")
        with open(os.path.join(workdir, "desktop.json"), encoding="utf-8") as f:
            saved = json.load(f)
        d.check("server" not in saved, "the obsolete server key is gone: %r" % saved)
        d.check(saved.get("music_volume") == 0.6 and saved.get("language") == "en", "saved: %r" % saved)
    finally:
        end(proc)
        os.remove(os.path.join(workdir, "desktop.json"))


def close_while_connecting(workdir):
    """A server that accepts and never answers: the launcher closes at once all the same."""
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(8)
    held = []
    stop = threading.Event()

    def accept():
        silent.settimeout(0.2)
        while not stop.is_set():
            try:
                held.append(silent.accept()[0])
            except OSError:
                pass

    thread = threading.Thread(target=accept, daemon=True)
    thread.start()
    address = "http://127.0.0.1:%d" % silent.getsockname()[1]
    proc = start_client(workdir, address)
    try:
        window = launcher()
        wait_status(window, "Łączenie z serwerem %s..." % address)
        d.wait_for("the connection accepted", lambda: held)
        d.focus_window("Brightwick")
        d.focus_to(lambda n: d.spoken(n) == "Wyjdź", "the exit button")
        d.key("space")
        try:
            code = proc.wait(10)  # well inside the connection's own time-out
        except subprocess.TimeoutExpired:
            code = None
        d.check(code == 0, "the launcher ends at once with status 0 while a request hangs: %r" % code)
    finally:
        end(proc)
        stop.set()
        thread.join()
        for c in held:
            c.close()
        silent.close()


def main():
    server_dir = tempfile.mkdtemp(prefix="bw-launcher-server-")
    workdir = tempfile.mkdtemp(prefix="bw-launcher-e2e-")
    server = None
    runs = []
    try:
        server = Server(server_dir)
        runs = [("new_player", lambda: new_player(workdir, server)),
                ("remembered_then_logout", lambda: remembered_then_logout(workdir, server)),
                ("refused_session", lambda: refused_session(workdir, server)),
                ("expired_code", lambda: expired_code(workdir, server)),
                ("market_ranking_attack", lambda: market_ranking_attack(server)),
                ("session_ended_in_game", lambda: session_ended_in_game(workdir, server)),
                ("server_lost_in_game", lambda: server_lost_in_game(workdir, server))]
        only = sys.argv[2:]  # names of runs to do alone, while working on them
        runs = [r for r in runs if not only or r[0] in only]
        for name, run in runs:
            try:
                run()
            except Exception as e:
                d.FAILURES.append("%s: %s" % (name, e))
                print("FAIL: %s: %s (windows: %r)" % (name, e, d.tops()), flush=True)
        address = server.address()
        server.stop()
        for name, run in (("stopped_server", lambda: stopped_server(workdir, address)),
                          ("settings_dialog", lambda: settings_dialog(workdir, address)),
                          ("close_while_connecting", lambda: close_while_connecting(workdir))):
            if only and name not in only:
                continue
            runs.append((name, run))
            try:
                run()
            except Exception as e:
                d.FAILURES.append("%s: %s" % (name, e))
                print("FAIL: %s: %s (windows: %r)" % (name, e, d.tops()), flush=True)
        for folder in [workdir] + MARKET_DIRS:
            if os.path.exists(os.path.join(folder, "stderr.txt")):
                with open(os.path.join(folder, "stderr.txt"), encoding="utf-8") as f:
                    d.check("wxWidgets assert" not in f.read(), "no toolkit assertion")
    finally:
        if server is not None:
            server.stop()
        shutil.rmtree(server_dir, ignore_errors=True)
        shutil.rmtree(workdir, ignore_errors=True)
        for folder in MARKET_DIRS:
            shutil.rmtree(folder, ignore_errors=True)
    d.finish(len(runs))


if __name__ == "__main__":
    main()
