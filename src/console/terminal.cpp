#include "console/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <istream>
#include <ostream>
#include <utility>

#include "base/i18n.h"
#include "base/text.h"
#include "base/unicode.h"

namespace bw::console {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int) {
    g_interrupted = 1;
}

// A line longer than this many bytes keeps only its start; the rest is read and dropped.
constexpr size_t MAX_LINE_BYTES = 64 * 1024;

const char* const REPLACEMENT = "\xEF\xBF\xBD";

bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t sequence_length(std::string_view s, size_t i) {
    auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = at(i);
    size_t left = s.size() - i;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && continuation(at(i + 1)) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3) return 0;
        unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        return at(i + 1) >= lo && at(i + 1) <= hi && continuation(at(i + 2)) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4) return 0;
        unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        return at(i + 1) >= lo && at(i + 1) <= hi && continuation(at(i + 2)) && continuation(at(i + 3)) ? 4
                                                                                                        : 0;
    }
    return 0;
}

std::string clean_text(std::string_view raw, bool trim) {
    std::string out;
    out.reserve(raw.size());
    size_t chars = 0;
    for (size_t i = 0; i < raw.size() && chars < MAX_ANSWER_CHARS;) {
        size_t n = sequence_length(raw, i);
        if (n == 0) {
            out += REPLACEMENT;
            ++chars;
            ++i;
            continue;
        }
        auto c = static_cast<unsigned char>(raw[i]);
        if (n == 1 && (c < 0x20 || c == 0x7F)) {
            // Control characters could move the cursor or recolour the screen when shown again.
            if (c == '\t') {
                out += ' ';
                ++chars;
            }
        } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(raw[i + 1]) < 0xA0) {
            // C1 controls (U+0080-U+009F), which some terminals take for escape sequences.
        } else {
            out.append(raw.substr(i, n));
            ++chars;
        }
        i += n;
    }
    if (trim) {
        size_t a = out.find_first_not_of(' ');
        if (a == std::string::npos) return {};
        out = out.substr(a, out.find_last_not_of(' ') - a + 1);
    }
    return out;
}

// Echo off on a terminal for as long as it lives.
class NoEcho {
  public:
    NoEcho() {
        if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~NoEcho() {
        if (!active_) return;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        // The Enter that ended the line was not shown either.
        std::cout << "\n" << std::flush;
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

  private:
    termios saved_{};
    bool active_ = false;
};

}  // namespace

void install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a waiting read returns with EINTR
    sigaction(SIGINT, &action, nullptr);
}

bool interrupted() {
    return g_interrupted != 0;
}

void clear_interrupt() {
    g_interrupted = 0;
}

std::string clean_answer(std::string_view raw) {
    return clean_text(raw, true);
}

std::string shown_text(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size();) {
        size_t n = sequence_length(raw, i);
        if (n == 0) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        std::string_view seq = raw.substr(i, n);
        i += n;
        if (n == 1) {
            const char c = seq[0];
            if (c == '\n') {
                out += c;
            } else if (c == '\t') {
                out += ' ';
            } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
                out += c;
            }
            continue;
        }
        // C1 controls, which some terminals take for escape sequences, and the invisible and
        // direction-changing characters that would make a name look like something else.
        if (unicode::is_control_or_format(unicode::code_points(seq).front())) continue;
        out.append(seq);
    }
    return out;
}

Json shown(Json value) {
    if (value.is_string()) return shown_text(value.get_ref<const std::string&>());
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[shown_text(it.key())] = shown(std::move(it.value()));
        return out;
    }
    if (value.is_array()) {
        for (auto& item : value)
            item = shown(std::move(item));
    }
    return value;
}

std::optional<int64_t> parse_whole(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parsed with its sign so that the smallest 64-bit value still fits.
    std::string digits = (negative ? "-" : "") + std::string(text);
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool yes_answer(std::string_view answer, bool default_yes) {
    std::string a = lower(trim_ascii(answer));
    if (a == "t" || a == "tak" || a == "y" || a == "yes") return true;
    if (a == "n" || a == "nie" || a == "no") return false;
    return default_yes;
}

std::string upper(std::string_view text) {
    static const std::pair<const char*, const char*> POLISH[] = {
        {"ą", "Ą"}, {"ć", "Ć"}, {"ę", "Ę"}, {"ł", "Ł"}, {"ń", "Ń"},
        {"ó", "Ó"}, {"ś", "Ś"}, {"ź", "Ź"}, {"ż", "Ż"},
    };
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    for (const auto& [small, capital] : POLISH) {
        std::string from(small), to(capital);
        for (size_t pos = out.find(from); pos != std::string::npos; pos = out.find(from, pos + to.size()))
            out.replace(pos, from.size(), to);
    }
    return out;
}

std::string money_text(int64_t value) {
    bool negative = value < 0;
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

std::string cut_chars(std::string_view text, size_t n) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (continuation(static_cast<unsigned char>(text[i]))) continue;
        if (chars == n) return std::string(text.substr(0, i));
        ++chars;
    }
    return std::string(text);
}

bool colour_wanted() {
    if (!::isatty(STDOUT_FILENO)) return false;
    const char* no_colour = std::getenv("NO_COLOR");
    if (no_colour && *no_colour) return false;
    const char* term = std::getenv("TERM");
    return !(term && std::string_view(term) == "dumb");
}

// ---- line sources ----

std::optional<std::string> StreamLines::read_line() {
    std::string line;
    if (!std::getline(in_, line)) return std::nullopt;
    if (line.size() > MAX_LINE_BYTES) line.resize(MAX_LINE_BYTES);
    return line;
}

std::optional<std::string> StdinLines::read_line() {
    std::string line;
    bool dropping = false;
    for (;;) {
        if (interrupted()) throw Interrupted();
        size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            if (!dropping) line += buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (line.size() > MAX_LINE_BYTES) line.resize(MAX_LINE_BYTES);
            return line;
        }
        // Keep the start of an overlong line and read on to its end.
        if (!dropping) {
            line += buffer_;
            if (line.size() > MAX_LINE_BYTES) {
                line.resize(MAX_LINE_BYTES);
                dropping = true;
            }
        }
        buffer_.clear();
        if (eof_) {
            if (line.empty() && !dropping) return std::nullopt;
            return line;
        }
        char chunk[4096];
        ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;  // the loop looks at the interrupt flag first
        } else {
            eof_ = true;  // end of input, or an input that cannot be read any more
        }
    }
}

std::optional<std::string> StdinLines::read_secret() {
    NoEcho quiet;
    return read_line();
}

bool StdinLines::echoes() const {
    return ::isatty(STDIN_FILENO) != 0;
}

// ---- terminal ----

namespace {
std::string seq(bool on, const char* code) {
    return on ? std::string("\x1b[") + code + "m" : std::string();
}
}  // namespace

Terminal::Terminal(LineSource& in, std::ostream& out, bool colour)
    : RESET(seq(colour, "0")),
      BOLD(seq(colour, "1")),
      DIM(seq(colour, "2")),
      RED(seq(colour, "31")),
      GREEN(seq(colour, "32")),
      YELLOW(seq(colour, "33")),
      MAGENTA(seq(colour, "35")),
      CYAN(seq(colour, "36")),
      in_(in),
      out_(out) {}

void Terminal::line(const std::string& text) {
    out_ << text << "\n";
}

std::string Terminal::bar(double value, int width, const std::string& colour) const {
    if (!std::isfinite(value)) value = 0;
    double cells = std::nearbyint(value / 100.0 * width);  // halves to even: 7.5 -> 8, 2.5 -> 2
    int filled = static_cast<int>(std::clamp(cells, 0.0, static_cast<double>(width)));
    std::string out = colour;
    for (int i = 0; i < filled; ++i)
        out += "█";
    out += DIM;
    for (int i = filled; i < width; ++i)
        out += "░";
    out += RESET + " " + format_value(Arg(value), ">5.1f");
    return out;
}

std::optional<std::string> Terminal::next(bool secret) {
    if (ended_) return std::nullopt;
    out_.flush();
    // Nobody can see the prompts any more (the reader of a pipe went away): treat it as the end.
    if (!out_.good()) {
        ended_ = true;
        return std::nullopt;
    }
    std::optional<std::string> line = secret ? in_.read_secret() : in_.read_line();
    if (!line) ended_ = true;
    return line;
}

std::string Terminal::ask(const std::string& prompt) {
    out_ << CYAN << prompt << RESET << " ";
    std::optional<std::string> line = next(false);
    if (!line) {
        out_ << "\n";
        return "0";
    }
    std::string answer = clean_answer(*line);
    if (!in_.echoes()) out_ << answer << "\n";
    return answer;
}

std::optional<int64_t> Terminal::ask_int(const std::string& prompt) {
    return parse_whole(ask(prompt));
}

std::optional<int64_t> Terminal::ask_choice(const std::string& prompt, int64_t count) {
    for (;;) {
        std::string answer = ask(prompt);
        if (is_back(answer) || ended_) return std::nullopt;
        std::optional<int64_t> n = parse_whole(answer);
        if (n && *n >= 1 && *n <= count) return n;
        no_such_choice(answer);
    }
}

std::string Terminal::ask_key(const std::string& prompt, const std::vector<std::string>& keys,
                              int64_t count) {
    for (;;) {
        std::string answer = lower(ask(prompt));
        if (is_back(answer) || ended_) return "0";
        if (std::find(keys.begin(), keys.end(), answer) != keys.end()) return answer;
        std::optional<int64_t> n = parse_whole(answer);
        if (n && *n >= 1 && *n <= count) return answer;
        no_such_choice(answer);
    }
}

std::optional<int64_t> Terminal::ask_number(const std::string& prompt) {
    for (;;) {
        std::string answer = ask(prompt);
        if (answer.empty() || ended_) return std::nullopt;
        if (std::optional<int64_t> n = parse_whole(answer)) return n;
        not_a_number(answer);
    }
}

void Terminal::not_a_number(const std::string& answer) {
    line(YELLOW +
         tr("To nie jest liczba: „{0}”. Wpisz liczbę albo naciśnij Enter, żeby zrezygnować.", answer) +
         RESET);
}

void Terminal::no_such_choice(const std::string& answer) {
    line(YELLOW + tr("Nie ma tu pozycji „{0}”. Wpisz numer albo literę z listy (0 = powrót).", answer) +
         RESET);
}

void Terminal::pause() {
    ask(tr("[Enter aby kontynuować]"));
}

std::string Terminal::ask_password(const std::string& prompt) {
    out_ << prompt << " ";
    std::optional<std::string> line;
    try {
        line = next(true);
    } catch (const Interrupted&) {
        clear_interrupt();
        out_ << "\n";
        return {};
    }
    if (!line || !in_.echoes()) out_ << "\n";
    if (!line) return {};
    return clean_text(*line, false);
}

}  // namespace bw::console
