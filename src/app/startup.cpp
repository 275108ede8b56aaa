#include "app/startup.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <ostream>

#include "base/i18n.h"
#include "base/version.h"
#include "store/store.h"

namespace bw {

namespace {

// The usage lines, in the language of the run like every text of the command line.
std::string usage() {
    return tr(
        "usage: brightwick [-h] [--server] [--host HOST] [--port PORT] [--web-port WEB_PORT]\n"
        "                  [--web-host WEB_HOST] [--data DATA] [--accounts ACCOUNTS] [--connect {0}]\n"
        "                  [--demo] [--console] [--editor] [--content CONTENT] [--lang {{en,pl}}]\n"
        "                  [--migrate --from FROM --to TO]\n",
        tr("ADRES"));
}

bool parse_int(const std::string& text, int& value) {
    std::string t = text;
    t.erase(0, t.find_first_not_of(" \t"));
    t.erase(t.find_last_not_of(" \t") + 1);
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    return !t.empty() && ec == std::errc() && ptr == t.data() + t.size();
}

int usage_error(std::ostream& err, const std::string& message) {
    err << usage() << tr("brightwick: błąd: {0}", message) << "\n";
    return 2;
}

}  // namespace

ParseOutcome parse_options(const std::vector<std::string>& args, Options& o, std::ostream& out,
                           std::ostream& err) {
    CLI::App app("Brightwick", "brightwick");
    app.option_defaults()->group(tr("Opcje"));
    app.set_help_flag("-h,--help", tr("pokaż tę pomoc i zakończ"));
    app.allow_extras();
    app.get_formatter()->label("OPTIONS", tr("OPCJE"));
    app.get_formatter()->label("Usage", tr("Użycie"));
    app.get_formatter()->label("Options", tr("Opcje"));
    app.get_formatter()->column_width(28);

    std::string port_text, web_port_text, lang_text;
    std::string accounts, connect, content;
    app.add_flag("--server", o.server, tr("uruchom serwer gry"));
    app.add_option("--host", o.host, tr("adres nasłuchu serwera"))->type_name("HOST");
    auto* port_opt =
        app.add_option("--port", port_text, tr("port TCP serwera (0 = wyłączony)"))->type_name("PORT");
    auto* web_port_opt =
        app.add_option("--web-port", web_port_text, tr("port wersji przeglądarkowej (0 = wyłączona)"))
            ->type_name("WEB_PORT");
    app.add_option("--web-host", o.web_host,
                   tr("adres strony WWW; domyślnie lokalnie, na świat wystawia ją reverse proxy z HTTPS"))
        ->type_name("WEB_HOST");
    auto* data_opt =
        app.add_option("--data", o.data,
                       tr("baza SQLite ze stanem serwera albo postgresql://... (domyślnie BW_DATABASE_URL)"))
            ->type_name("DATA");
    auto* accounts_opt =
        app.add_option("--accounts", accounts,
                       tr("stary plik z kontami do przeniesienia do bazy (domyślnie accounts.json obok)"))
            ->type_name("ACCOUNTS");
    auto* connect_opt = app.add_option("--connect", connect,
                                       tr("tylko z kodu źródłowego (testy): inny serwer niż {0}", SERVER))
                            ->type_name(tr("ADRES"));
    app.add_flag("--migrate", o.migrate, tr("skopiuj całą bazę --from do pustej bazy --to i zakończ"));
    app.add_option("--from", o.from, tr("baza źródłowa dla --migrate (plik SQLite albo postgresql://...)"))
        ->type_name("FROM");
    app.add_option("--to", o.to, tr("pusta baza docelowa dla --migrate"))->type_name("TO");
    app.add_flag("--demo", o.demo, tr("tryb demo: gra lokalna bez konta"));
    app.add_flag("--console", o.console, tr("klient tekstowy zamiast okienkowego"));
    app.add_flag("--editor", o.editor, tr("edytor zasobów gry"));
    auto* content_opt =
        app.add_option("--content", content, tr("plik zawartości gry (domyślnie velmora/content.json)"))
            ->type_name("CONTENT");
    auto* lang_opt =
        app.add_option("--lang", lang_text, tr("język gry: pl albo en (domyślnie jak w systemie)"))
            ->type_name("{en,pl}");

    // The parser takes arguments last-first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return {false, 0};
    } catch (const CLI::ArgumentMismatch& e) {
        std::string name = e.what();
        name = name.substr(0, name.find(':'));
        return {false, usage_error(err, tr("argument {0}: oczekiwano jednego argumentu", name))};
    } catch (const CLI::ParseError& e) {
        return {false, usage_error(err, e.what())};
    }
    if (!app.remaining().empty()) {
        std::string list;
        for (const auto& r : app.remaining())
            list += (list.empty() ? "" : " ") + r;
        return {false, usage_error(err, tr("nieznane argumenty: {0}", list))};
    }
    if (port_opt->count() && !parse_int(port_text, o.port)) {
        return {false, usage_error(err, tr("argument {0}: nieprawidłowa liczba całkowita: '{1}'", "--port",
                                           port_text))};
    }
    if (web_port_opt->count() && !parse_int(web_port_text, o.web_port)) {
        return {false, usage_error(err, tr("argument {0}: nieprawidłowa liczba całkowita: '{1}'",
                                           "--web-port", web_port_text))};
    }
    if (lang_opt->count()) {
        if (lang_text != "en" && lang_text != "pl") {
            return {false,
                    usage_error(err, tr("argument --lang: nieprawidłowy wybór: '{0}' (do wyboru: 'en', 'pl')",
                                        lang_text))};
        }
        o.lang = lang_text;
    }
    // An operator's database URL comes from the environment, so its password stays off the command
    // line; --data, when given, wins.
    if (!data_opt->count()) {
        if (const char* url = std::getenv("BW_DATABASE_URL"); url && *url) o.data = url;
    }
    if (o.migrate && (o.from.empty() || o.to.empty()))
        return {false, usage_error(err, tr("--migrate wymaga --from i --to"))};
    if (accounts_opt->count()) o.accounts = accounts;
    if (connect_opt->count()) o.connect = connect;
    if (content_opt->count()) o.content = content;
    return {true, 0};
}

std::string process_language(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == "--server" || a == "--editor" || a == "--migrate") return "";
    }
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--lang") {
            if (i + 1 < args.size() && (args[i + 1] == "pl" || args[i + 1] == "en")) return args[i + 1];
            break;
        }
        if (args[i].rfind("--lang=", 0) == 0) {
            std::string v = args[i].substr(7);
            if (v == "pl" || v == "en") return v;
            break;
        }
    }
    return startup_language();
}

ServerPaths server_paths(const std::string& data, const std::optional<std::string>& accounts) {
    namespace fs = std::filesystem;
    if (is_database_url(data)) return {fs::path(data), fs::path("data"), Json::object()};
    fs::path data_path(data);
    fs::path folder = data_path.parent_path();
    if (folder.empty()) folder = ".";
    std::string ext = data_path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    bool is_database = ext == ".db" || ext == ".sqlite" || ext == ".sqlite3";
    ServerPaths out;
    out.folder = folder;
    Json files = Json::object();
    if (is_database) {
        out.database = data_path;
        files["clubs_json"] = (folder / "clubs.json").string();
    } else {
        out.database = folder / "brightwick.db";
        files["clubs_json"] = data_path.string();
    }
    files["accounts_json"] = accounts ? *accounts : (folder / "accounts.json").string();
    files["dealers_json"] = (folder / "dealers.json").string();
    out.old_files = files;
    return out;
}

}  // namespace bw
