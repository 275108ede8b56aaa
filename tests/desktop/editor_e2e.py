"""Whole-process test of the content editor: `brightwick --editor --content COPY` on a private X server and
D-Bus session (see run_desktop_e2e.sh), used with the keyboard alone and read through the AT-SPI tree, on
copies of the shipped content. A designer adds a product and an upgrade, saves, and a server started on the
saved file offers both; a price change is saved with the old file kept as ".bak"; a negative price and a
deleted upgrade that an attack needs refuse to save with the focus on the field; the last item of a category
cannot be deleted; every field of every page is named by its label; broken files open no window; a save
that cannot be written keeps every edit. Screenshots go to the folder named by BW_SCREENSHOTS.

Run with Debian's /usr/bin/python3 (python3-pyatspi):
    run_desktop_e2e.sh BRIGHTWICK editor_e2e.py [RUN...]
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

import desktop_e2e as d

BINARY = d.BINARY
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SHIPPED = os.path.join(SOURCE, "velmora", "content.json")
PAGES = ["Towary", "Ulepszenia", "Ataki", "Personel", "Balans", "Usługi", "Strefy lokalu", "Wystrój"]
EDITOR = {"pid": None}


def editor_app():
    """The accessible application of the editor now running."""
    return d.app_of_process(EDITOR["pid"])


d.app = editor_app


def start(workdir, content, lang="pl"):
    env = dict(os.environ)
    env.pop("BW_LANG", None)
    log = open(os.path.join(workdir, "stderr.txt"), "a")
    proc = subprocess.Popen([BINARY, "--editor", "--content", content, "--lang", lang], cwd=workdir, env=env,
                            stdout=log, stderr=log)
    EDITOR["pid"] = proc.pid
    return proc


def stop(proc):
    if proc.poll() is None:
        proc.kill()
        proc.wait()


def title_of(path, modified=False):
    return ("* " if modified else "") + "Edytor zasobów – Brightwick (%s)" % path


def focus_editor():
    """Gives the editor's window the keyboard focus, whatever its title's mark of unsaved changes."""
    subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Edytor zasobów – Brightwick \\(", "windowfocus",
                    "--sync"], check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=d.WAIT)
    time.sleep(0.2)


def editor_window(path):
    frame = d.wait_for("the editor window", lambda: d.top(title_of(path)) or d.top(title_of(path, True)))
    focus_editor()
    return frame


def copy_content(workdir, edit=None):
    with open(SHIPPED, encoding="utf-8") as f:
        content = json.load(f)
    if edit:
        edit(content)
    path = os.path.join(workdir, "content.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(content, f, ensure_ascii=False, indent=2)
    return path


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def page(frame, n):
    d.key("ctrl+%d" % n)
    title = PAGES[n - 1]
    return d.wait_for("page " + title, lambda: d.find(frame, "page tab", title) if d.find(
        frame, "page tab", title).getState().contains(d.pyatspi.STATE_SELECTED) else None)


def focused_spoken():
    f = d.focused()
    return d.spoken(f) if f is not None else ""


def wait_focus(name):
    return d.wait_for("the focus on " + repr(name), lambda: d.focused() if focused_spoken() == name else None)


def table(frame, name):
    return d.wait_for("the list " + name, lambda: d.find(frame, "table", name))


def box(containing):
    """A showing top-level window other than the editor that says `containing`: (window, its name)."""
    def probe():
        for name in d.tops():
            w = d.top(name)
            if w is None or name.startswith(("Edytor zasobów", "* Edytor zasobów")):
                continue
            said = " ".join(d.spoken(n) + " " + (d.text_of(n) if n.getRoleName() in ("label", "text") else "")
                            for n in d.walk(w))
            if containing in said:
                return w, name
        return None
    return d.wait_for("a window saying " + repr(containing), probe)


def answer(containing, title, button=None, shot_name=None):
    """Answers a message box titled `title` (its X title; GTK names the accessible by the box's kind):
    Return on its default button, or presses the named one (the boxes whose default is No are answered Yes
    this way; Tab and Return would do the same for a player)."""
    w, name = box(containing)
    if shot_name:
        d.shot(shot_name)
    if button is None:
        d.focus_window(title)
        d.key("Return")
    else:
        target = next((n for n in d.walk(w) if n.getRoleName() == "push button" and
                       d.spoken(n).replace("_", "") in button), None)
        d.check(target is not None, "a %r button in the box %r" % (button, name))
        target.queryAction().doAction(0)
    d.wait_for("the box closed", lambda: d.top(name) is None)
    focus_editor()


def type_into_focused(text):
    """Replaces the focused field's text and checks that it arrived whole: xdotool types a letter outside
    the keyboard map through a borrowed key that now and then arrives late or not at all on a busy
    machine, so such letters go one by one, and the whole text is typed again when one went missing."""
    for attempt in range(3):
        type_once(text)
        deadline = time.time() + 2
        while time.time() < deadline:
            f = d.focused()
            if f is not None and d.text_of(f) == text:
                return
            time.sleep(0.1)
    # Left as it is: the check that follows names what arrived.


def type_once(text):
    d.key("ctrl+a")
    chunk = ""
    for ch in text + "\0":
        if ch.isascii() and ch != "\0":
            chunk += ch
            continue
        if chunk:
            subprocess.run(["xdotool", "type", "--delay", "20", "--", chunk], check=True)
            chunk = ""
        if ch != "\0":
            time.sleep(0.2)
            subprocess.run(["xdotool", "type", "--", ch], check=True)
            time.sleep(0.2)


def status(frame):
    """The status bar's text: wxWidgets draws the bar itself and the editor names it after its text."""
    for n in d.walk(frame):
        if n.getRoleName() == "panel" and n.name:
            return n.name
    return ""


def server_content(workdir, content_path):
    """The content a game server started on the file gives its clients."""
    folder = tempfile.mkdtemp(prefix="bw-editor-server-", dir=workdir)
    port = d.free_port()
    log_path = os.path.join(folder, "server.log")
    proc = subprocess.Popen([BINARY, "--server", "--port", "0", "--web-host", "127.0.0.1", "--web-port", str(port),
                             "--data", "data/brightwick.db", "--content", content_path],
                            cwd=folder, stdout=subprocess.DEVNULL, stderr=open(log_path, "w"))
    try:
        d.wait_for("the server to run", lambda: "Serwer działa" in open(log_path, encoding="utf-8").read())
        request = urllib.request.Request("http://127.0.0.1:%d/api" % port, data=json.dumps(
            {"action": "config", "lang": "pl"}).encode(), headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=d.WAIT) as r:
            return json.loads(r.read().decode())["content"]
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()


def console_prices(workdir, content_path):
    """What the console demo on the file shows of a new club's sale prices, and its first night's report:
    the game engine itself loading the content."""
    folder = tempfile.mkdtemp(prefix="bw-editor-demo-", dir=workdir)
    answers = ["Klub Edytora", "1", "2", "1", "200", "0", "3", "0", "1", "", "0"]
    done = subprocess.run([BINARY, "--console", "--demo", "--lang", "pl", "--content", content_path], cwd=folder,
                          input="\n".join(answers) + "\n", capture_output=True, text=True, timeout=120)
    return done.stdout


# ---- the runs ----


def designer(workdir):
    """A designer adds a product and an upgrade with the keyboard alone and saves; a server started
    afterwards offers both. On the way: every field of every page is named, the key of a new item follows
    its name until saved, and the title marks unsaved changes."""
    path = copy_content(workdir)
    original = read_bytes(path)
    proc = start(workdir, path)
    try:
        frame = editor_window(path)
        d.check(frame.name == title_of(path), "the title: %r" % frame.name)
        d.check(status(frame).startswith("Plik: %s. F1 na polu formularza" % path), "status: %r" % status(frame))
        for n in range(1, 9):
            page(frame, n)
            d.check_named(frame, "page " + PAGES[n - 1])
            if PAGES[n - 1] == "Balans":
                fields = [d.spoken(x) for x in d.walk(frame) if x.getRoleName() == "text"]
                d.check("Kasa na start (NC):" in fields, "the balance form is labelled: %r" % fields[:5])
            d.shot("editor-%d-%s" % (n, PAGES[n - 1].split()[0].lower()))

        page(frame, 1)
        d.key("ctrl+n")
        wait_focus("Nazwa:")
        d.check(frame.name.startswith("* "), "a new item marks the window modified")
        type_into_focused("Tonik z cytryną")
        d.key("Tab")  # category
        d.key("Tab")  # English name
        d.key("Tab")  # wholesale price
        wait_focus("Cena hurtowa (NC):")
        type_into_focused("3")
        d.key("Tab")
        wait_focus("Cena rynkowa (NC):")
        type_into_focused("11")
        d.key("ctrl+Return")
        products = table(frame, "Towary (lista)")
        try:
            d.wait_for("the new product's row",
                       lambda: ["Tonik z cytryną", "tonik_z_cytryna", "3"] in d.table_rows(products))
        except AssertionError:
            d.fail("the new product's row is not among %r" % d.table_rows(products)[-2:])
        d.check("Zastosowano: Tonik z cytryną." in status(frame), "status: %r" % status(frame))
        # Renamed before saving, the key follows the name.
        wait_or_tab_to("Nazwa:")
        type_into_focused("Tonik")
        d.key("ctrl+Return")
        d.wait_for("the key following the name", lambda: ["Tonik", "tonik", "3"] in d.table_rows(products))
        d.shot("editor-new-product")

        page(frame, 2)
        d.key("ctrl+n")
        wait_focus("Nazwa:")
        type_into_focused("Kula dyskotekowa")
        d.key("ctrl+Return")
        upgrades = table(frame, "Ulepszenia (lista)")
        d.wait_for("the new upgrade's row",
                   lambda: any(r[:2] == ["Kula dyskotekowa", "kula_dyskotekowa"] for r in d.table_rows(upgrades)))

        d.key("ctrl+s")
        answer("Zapisano. Poprzednia wersja jest w pliku .bak.", "Zapisano", shot_name="editor-saved")
        d.wait_for("the title without the mark", lambda: not frame.name.startswith("* "))
        saved = read_json(path)
        d.check(saved["products"]["tonik"]["price"] == 11 and saved["products"]["tonik"]["cost"] == 3,
                "the product as saved: %r" % saved["products"].get("tonik"))
        d.check("kula_dyskotekowa" in saved["upgrades"], "the upgrade is saved")
        d.check(read_bytes(path + ".bak") == original, ".bak holds the old file")

        # After the save the key no longer follows the name.
        page(frame, 1)
        wait_or_tab_to("Towary (lista)")
        d.key("End")
        d.key("Return")
        wait_focus("Nazwa:")
        type_into_focused("Tonik z lodem")
        d.key("ctrl+Return")
        d.wait_for("the saved key kept", lambda: ["Tonik z lodem", "tonik", "3"] in d.table_rows(products))
        # Closing with unsaved changes asks first; Cancel keeps the window.
        d.key("alt+F4")
        answer("Zapisać zmiany przed zamknięciem?", "Edytor zasobów", button=("Anuluj", "Cancel"))
        d.check(proc.poll() is None, "Cancel keeps the editor open")
        d.key("alt+F4")
        answer("Zapisać zmiany przed zamknięciem?", "Edytor zasobów", button=("Nie", "No"))
        d.wait_for("the editor to end", lambda: proc.poll() is not None)
        d.check(read_json(path)["products"]["tonik"]["name"] == "Tonik", "No closes without saving")
    finally:
        stop(proc)
    offered = server_content(workdir, path)
    d.check(offered["products"].get("tonik", {}).get("price") == 11, "the server offers the new product")
    d.check(offered["upgrades"].get("kula_dyskotekowa", {}).get("name") == "Kula dyskotekowa",
            "the server offers the new upgrade")


def wait_or_tab_to(name, limit=40):
    seen = []
    for _ in range(limit):
        seen.append(focused_spoken())
        if seen[-1] == name:
            return d.focused()
        d.key("Tab")
    d.fail("Tab never reached %s, only %r" % (name, seen))


def refusals(workdir):
    """A price change saves with ".bak"; a negative price, a deleted upgrade that an attack needs and the
    last item of a category are refused with the focus where the problem is, the file untouched."""
    def one_style(content):
        first = next(iter(content["styles"]))
        content["styles"] = {first: content["styles"][first]}
    path = copy_content(workdir, one_style)
    original = read_bytes(path)
    proc = start(workdir, path)
    try:
        frame = editor_window(path)
        page(frame, 1)
        wait_or_tab_to("Towary (lista)")
        d.key("Return")
        wait_focus("Nazwa:")
        for _ in range(4):
            d.key("Tab")
        wait_focus("Cena rynkowa (NC):")
        type_into_focused("17")
        d.key("ctrl+s")  # unapplied edits: apply them first
        answer("Zastosować zmiany w formularzu?", "Niezastosowane zmiany")
        answer("Zapisano. Poprzednia wersja jest w pliku .bak.", "Zapisano")
        d.check(read_json(path)["products"]["piwo"]["price"] == 17, "the new price is saved")
        d.check(read_bytes(path + ".bak") == original, ".bak holds the old file")
        saved = read_bytes(path)
        d.check(server_content(workdir, path)["products"]["piwo"]["price"] == 17, "a server loads the new price")
        played = console_prices(workdir, path)
        d.check(re.search(r"1\. Piwo +17 NC +\(rynkowa 17 NC\)", played) is not None,
                "a new club sells beer at the new price: %r" % played[-3000:])
        sold = re.search(r"\n *Piwo +\d+ +(\d+) +(\d+) NC", played)
        d.check(sold is not None, "the night report has a beer row")
        if sold and int(sold.group(1)) > 0:
            d.check(int(sold.group(2)) == 17 * int(sold.group(1)),
                    "the night's beer takings at 17 NC each: %r" % sold.group(0))

        # A negative price never reaches the content: the form is refused and its field focused.
        focus_editor()
        page(frame, 1)
        d.key("Return")
        wait_focus("Nazwa:")
        for _ in range(4):
            d.key("Tab")
        wait_focus("Cena rynkowa (NC):")
        type_into_focused("-5")
        d.key("ctrl+s")
        answer("Zastosować zmiany w formularzu?", "Niezastosowane zmiany")
        answer("„Cena rynkowa (NC)” musi być od 1 do 1000000.", "Popraw formularz", shot_name="editor-negative-price")
        price = wait_focus("Cena rynkowa (NC):")
        d.check(read_bytes(path) == saved, "a refused save leaves the file untouched")
        d.check(d.text_of(price) == "-5", "the edit is still there: %r" % d.text_of(price))
        type_into_focused("17")
        d.key("ctrl+Return")

        # An upgrade an attack needs, deleted: the save lists the problem and focuses the field naming it.
        page(frame, 2)
        upgrades = table(frame, "Ulepszenia (lista)")
        wait_or_tab_to("Ulepszenia (lista)")
        rows = d.table_rows(upgrades)
        target = next(i for i, r in enumerate(rows) if r[1] == "wytrychy")
        d.key("Home")
        for _ in range(target):
            d.key("Down")
        d.wait_for("wytrychy selected", lambda: d.selected_row(upgrades) == target)
        d.key("Delete")
        answer("Usunąć „%s”?" % read_json(path)["upgrades"]["wytrychy"]["name"], "Usuń", button=("Tak", "Yes"))
        d.wait_for("the row gone", lambda: all(r[1] != "wytrychy" for r in d.table_rows(upgrades)))
        d.key("ctrl+s")
        w, name = box("wskazuje nieistniejące ulepszenie „wytrychy”")
        d.shot("editor-save-refused")
        d.focus_window(name)
        d.key("Escape")
        d.wait_for("the report closed", lambda: d.top(name) is None)
        focus_editor()
        d.check(d.find(frame, "page tab", "Ataki").getState().contains(d.pyatspi.STATE_SELECTED), "on the attacks page")
        choice = next((n for n in d.walk(frame) if n.getRoleName() == "combo box" and
                       d.label_of(n) == "SP ataku z (rzecz atakującego):"), None)
        d.check(choice is not None and choice.name == "wytrychy (nie istnieje)",
                "the choice names the missing upgrade: %r" % (choice.name if choice else None))
        # GTK keeps a choice's focus on an inner button it does not show; F1 tells which field has it.
        d.key("F1")
        answer("Przedmiot atakującego (ulepszenie z zakładki Atak)", "Pomoc: SP ataku z (rzecz atakującego)")
        d.check(read_bytes(path) == saved, "the file is untouched")

        # The last item of a category cannot be deleted.
        page(frame, 8)
        wait_or_tab_to("Wystrój (lista)")
        d.key("Delete")
        answer("Musi zostać co najmniej jeden element.", "Nie można usunąć")
        d.check(len(d.table_rows(table(frame, "Wystrój (lista)"))) == 1, "the style stays")

        # F1 on a field tells its help; F7 checks without saving.
        page(frame, 1)
        wait_or_tab_to("Towary (lista)")
        d.key("Return")
        wait_focus("Nazwa:")
        d.key("F1")
        answer("Nazwa widoczna dla graczy.", "Pomoc: Nazwa")
        d.key("F7")
        w, name = box("wskazuje nieistniejące ulepszenie „wytrychy”")
        d.focus_window(name)
        d.key("Escape")
        d.wait_for("the report closed", lambda: d.top(name) is None)
        focus_editor()

        # Reload from disk drops every edit.
        d.key("alt+p")
        d.key("w")
        answer("Odrzucić wszystkie niezapisane zmiany?", "Wczytaj ponownie", button=("Tak", "Yes"))
        page(frame, 2)
        d.wait_for("wytrychy back", lambda: any(r[1] == "wytrychy" for r in d.table_rows(upgrades)))
        d.wait_for("the title without the mark", lambda: not frame.name.startswith("* "))
    finally:
        stop(proc)


def dialogs(workdir):
    """The levels and the requirements dialogs, from the keyboard."""
    path = copy_content(workdir)
    proc = start(workdir, path)
    try:
        frame = editor_window(path)
        page(frame, 2)
        wait_or_tab_to("Ulepszenia (lista)")
        d.key("Home")
        d.key("Down")  # Lodówki, an upgrade without levels
        d.key("ctrl+l")
        dialog = d.wait_for("the levels dialog", lambda: d.top("SP dla poziomów: "))
        d.focus_window(dialog.name)
        enabled = wait_focus("Włącz poziomy dla tego ulepszenia")
        d.check(not enabled.getState().contains(d.pyatspi.STATE_CHECKED), "levels start off")
        d.key("space")
        d.check_named(dialog, "levels dialog")
        # Row 2 left empty, row 3 filled: the gap is reported with the focus on row 2's cost.
        wait_or_tab_to("Koszt poziomu 3 (NC):")
        type_into_focused("900")
        d.key("Tab")
        wait_focus("SP poziomu 3:")
        type_into_focused("4,5")
        d.shot("editor-levels")
        wait_or_tab_to("OK, zastosuj")
        d.key("Return")
        answer("Poziom 2 jest pusty, a poziom 3 wypełniony. Poziomy muszą iść po kolei.", "Popraw poziomy")
        d.focus_window(dialog.name)
        wait_focus("Koszt poziomu 2 (NC):")
        type_into_focused("800")
        d.key("Tab")
        type_into_focused("2")
        wait_or_tab_to("OK, zastosuj")
        d.key("Return")
        d.wait_for("the levels dialog closed", lambda: d.top("SP dla poziomów: ") is None)
        focus_editor()
        d.wait_for("the levels status", lambda: "Poziomy: włączone, razem 3." in status(frame))
        d.check(read_json(path)["upgrades"]["lodowki"].get("levels_enabled") is not True, "nothing saved yet")
        d.check(frame.name.startswith("* "), "levels mark the window modified")

        page(frame, 3)
        wait_or_tab_to("Ataki (lista)")
        d.key("ctrl+r")
        dialog = d.wait_for("the requirements dialog", lambda: d.top("Wymagania ataku: "))
        d.focus_window(dialog.name)
        d.check_named(dialog, "requirements dialog")
        wait_focus("Atakujący musi mieć")
        d.key("Home")
        d.key("space")
        d.shot("editor-requirements")
        wait_or_tab_to("OK, zastosuj")
        d.key("Return")
        d.wait_for("the requirements dialog closed", lambda: d.top("Wymagania ataku: ") is None)
        focus_editor()
        d.wait_for("the requirements status", lambda: "Wymagania: atakujący – " in status(frame))
        # Ctrl+D copies the attack under a key of its own; the staff roles page adds nothing.
        attacks = table(frame, "Ataki (lista)")
        d.key("ctrl+d")
        d.wait_for("the copy's row", lambda: ["Czarny PR (kopia)", "czarny_pr_2", "2500"] in d.table_rows(attacks))
        wait_focus("Nazwa:")
        page(frame, 4)
        roles = table(frame, "Personel (lista)")
        count = len(d.table_rows(roles))
        d.key("ctrl+n")
        time.sleep(1)
        d.check(len(d.table_rows(roles)) == count, "no new staff role")
        page(frame, 3)
        d.key("ctrl+s")
        answer("Zapisano.", "Zapisano")
        saved = read_json(path)
        d.check(saved["attacks"]["czarny_pr_2"]["name"] == "Czarny PR (kopia)", "the copy is saved")
        first_attack = next(iter(saved["attacks"].values()))
        d.check(len(first_attack["attacker_requires"]) == 1, "one requirement ticked: %r" % first_attack)
        d.check([l["sp"] for l in saved["upgrades"]["lodowki"]["levels"]] == [2, 4.5], "the levels as saved")
    finally:
        stop(proc)


def english(workdir):
    """The editor stays Polish under an English setting: its users are the game's designers."""
    path = copy_content(workdir)
    proc = start(workdir, path, lang="en")
    try:
        frame = editor_window(path)
        page(frame, 1)
        d.check_named(frame, "English run")
        d.check(d.find(frame, "table", "Towary (lista)") is not None, "the lists keep their Polish names")
        d.shot("editor-english-setting")
    finally:
        stop(proc)


def bad_files(workdir):
    """A file that cannot be read or has problems is reported and opens no window."""
    error_file = os.path.join(SOURCE, "blad.txt")
    before = os.path.getsize(error_file) if os.path.exists(error_file) else None
    broken = os.path.join(workdir, "broken.json")
    with open(broken, "w", encoding="utf-8") as f:
        f.write('{"products": ')
    invalid = copy_content(workdir, lambda c: c["products"]["piwo"].update(price=-1))
    kept = read_bytes(invalid)
    cases = [(broken, "nie jest poprawnym JSON-em"), (os.path.join(workdir, "missing.json"), "nie istnieje"),
             (workdir, "jest folderem"), (invalid, "„Cena rynkowa (NC)” musi być od 1 do 1000000.")]
    try:
        for path, says in cases:
            proc = start(workdir, path)
            try:
                w, name = box(says)
                d.check(d.top("Edytor zasobów") is None, "%s: no editor window" % path)
                d.shot("editor-bad-file")
                ok = next((n for n in d.walk(w) if n.getRoleName() == "push button"), None)
                ok.queryAction().doAction(0)
                d.check(proc.wait(d.WAIT) == 1, "%s: the editor ends with status 1" % path)
            finally:
                stop(proc)
        d.check(read_bytes(invalid) == kept, "the invalid file is untouched")
    finally:
        d.restore_error_file(error_file, before)


def unwritable(workdir):
    """A save that cannot be written says so and keeps every edit; the next save writes them."""
    folder = os.path.join(workdir, "ro")
    os.makedirs(folder)
    path = copy_content(workdir)
    shutil.move(path, os.path.join(folder, "content.json"))
    path = os.path.join(folder, "content.json")
    original = read_bytes(path)
    # The write goes to content.json.tmp first; a folder in its place stops it as a read-only folder would
    # (the test may run as root, whom folder rights do not stop).
    blocker = path + ".tmp"
    os.makedirs(os.path.join(blocker, "x"))
    proc = start(workdir, path)
    try:
        frame = editor_window(path)
        page(frame, 1)
        d.key("ctrl+n")
        wait_focus("Nazwa:")
        type_into_focused("Oranżada")
        d.key("ctrl+Return")
        d.key("ctrl+s")
        answer("Nie zapisano pliku:", "Nie zapisano", shot_name="editor-unwritable")
        d.check(read_bytes(path) == original, "the file is untouched")
        d.check(frame.name.startswith("* "), "the window still has unsaved changes")
        shutil.rmtree(blocker)
        d.key("ctrl+s")
        answer("Zapisano.", "Zapisano")
        d.check(read_json(path)["products"].get("oranzada", {}).get("name") == "Oranżada", "the edit was kept and saved")
    finally:
        stop(proc)
        shutil.rmtree(blocker, ignore_errors=True)


def main():
    runs = (designer, refusals, dialogs, english, bad_files, unwritable)
    only = sys.argv[2:]
    runs = [r for r in runs if not only or r.__name__ in only]
    for run in runs:
        workdir = tempfile.mkdtemp(prefix="bw-editor-e2e-")
        try:
            run(workdir)
            with open(os.path.join(workdir, "stderr.txt"), encoding="utf-8") as f:
                d.check("wxWidgets assert" not in f.read(), "%s: no toolkit assertion" % run.__name__)
        except Exception as e:
            d.shot("failure-" + run.__name__)
            d.FAILURES.append("%s: %s" % (run.__name__, e))
            print("FAIL: %s: %s (windows: %r)" % (run.__name__, e, d.tops()), flush=True)
            with open(os.path.join(workdir, "stderr.txt"), encoding="utf-8", errors="replace") as f:
                print(f.read()[-3000:], flush=True)
        finally:
            shutil.rmtree(workdir, ignore_errors=True)
    d.finish(len(runs))


if __name__ == "__main__":
    main()
