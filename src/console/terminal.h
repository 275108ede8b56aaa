// Terminal helpers of the console client: colour sequences (left out when the output is not a
// terminal or NO_COLOR is set), line input that survives anything a person can type or pipe in
// (invalid UTF-8, control characters, endless lines, end of input), the number parser every prompt
// uses, and the Ctrl+C flag. A Terminal belongs to the one thread that runs the client.
#pragma once

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace bw::console {

// Ctrl+C while the client runs; the entry point turns it into its goodbye.
class Interrupted : public std::exception {
  public:
    const char* what() const noexcept override { return "interrupted"; }
};

// Installs a SIGINT handler that only raises a flag and lets a blocked read return, so the client can
// unwind (and close its connection) instead of dying mid-action.
void install_interrupt_handler();
bool interrupted();
void clear_interrupt();

// Longest answer kept, in characters; the rest of a longer line is dropped.
inline constexpr size_t MAX_ANSWER_CHARS = 500;

// One typed line made safe to show and to send: bytes that are not UTF-8 become U+FFFD, control
// characters go (a tab becomes a blank), surrounding white space is trimmed and the text is cut to
// MAX_ANSWER_CHARS characters.
std::string clean_answer(std::string_view raw);

// A text from a server made safe to print: bytes that are not UTF-8 become U+FFFD, control characters
// other than the line break go (a tab becomes a blank), and so do the invisible and direction-changing
// characters. A name another player chose can then neither move the cursor, retitle or recolour the
// terminal, nor pretend to be some other text.
std::string shown_text(std::string_view raw);
// Every text of a reply (keys too) through shown_text.
Json shown(Json value);

// The whole number a text spells: an optional sign and decimal digits only, within 64 bits.
std::optional<int64_t> parse_whole(std::string_view text);

// An empty answer or "0": the player goes back (end of input answers "0").
inline bool is_back(std::string_view answer) {
    return answer.empty() || answer == "0";
}

// The answer to a yes/no question in either language: "t", "tak", "y", "yes" are yes, "n", "nie", "no"
// are no (any case, surrounding blanks ignored); anything else keeps `default_yes`.
bool yes_answer(std::string_view answer, bool default_yes);

// ASCII letters to lower case; other bytes unchanged.
std::string lower(std::string_view text);
// Letters to capitals, Polish ones included ("usuń" -> "USUŃ").
std::string upper(std::string_view text);

// 15000 -> "15 000", -5000 -> "-5 000".
std::string money_text(int64_t value);

// The first `n` characters (not bytes) of a UTF-8 text.
std::string cut_chars(std::string_view text, size_t n);

// Whether colour sequences suit standard output: a terminal, NO_COLOR unset or empty, TERM not "dumb".
bool colour_wanted();

// Where answers come from: standard input in the program, a script in tests.
class LineSource {
  public:
    virtual ~LineSource() = default;
    // The next line without its line end, or nullopt at end of input. May throw Interrupted.
    virtual std::optional<std::string> read_line() = 0;
    // The same without echo where the input is a terminal.
    virtual std::optional<std::string> read_secret() { return read_line(); }
    // Whether what is typed shows up by itself (a terminal); otherwise the client echoes each answer
    // so that a transcript through a pipe or a log reads like a dialogue.
    virtual bool echoes() const { return false; }
};

// Lines of a stream (tests, pipes).
class StreamLines : public LineSource {
  public:
    explicit StreamLines(std::istream& in) : in_(in) {}
    std::optional<std::string> read_line() override;

  private:
    std::istream& in_;
};

// Standard input read directly, so Ctrl+C interrupts a waiting prompt (see install_interrupt_handler).
class StdinLines : public LineSource {
  public:
    std::optional<std::string> read_line() override;
    std::optional<std::string> read_secret() override;
    bool echoes() const override;

  private:
    std::string buffer_;
    bool eof_ = false;
};

class Terminal {
  public:
    Terminal(LineSource& in, std::ostream& out, bool colour);

    // Colour sequences; all empty without colour.
    const std::string RESET, BOLD, DIM, RED, GREEN, YELLOW, MAGENTA, CYAN;

    std::ostream& out() { return out_; }
    // Prints the text and a line end.
    void line(const std::string& text);

    // A 0-100 value as a bar of `width` cells and the value with one decimal.
    std::string bar(double value, int width, const std::string& colour) const;
    std::string bar(double value, int width = 20) const { return bar(value, width, GREEN); }

    // Prints the prompt, reads one line and returns it trimmed; "0" at end of input (and from then on).
    std::string ask(const std::string& prompt);
    // ask(), then the number the answer spells, or nullopt.
    std::optional<int64_t> ask_int(const std::string& prompt);
    // Asks until the answer names one of `count` numbered entries and returns its number; "0", an empty
    // answer or the end of input give nullopt (back). Any other answer is told that there is no such entry
    // and the question comes again, so a typo never falls through to another screen.
    std::optional<int64_t> ask_choice(const std::string& prompt, int64_t count);
    // Asks until the answer is in `keys`, a number from 1 to `count`, or means back ("0", empty, end of
    // input: all returned as "0"); the answer comes back in lower case.
    std::string ask_key(const std::string& prompt, const std::vector<std::string>& keys, int64_t count = 0);
    // Asks until the answer is a whole number; an empty answer or the end of input give nullopt.
    std::optional<int64_t> ask_number(const std::string& prompt);
    // Tells the player that `answer` is none of the entries on the screen.
    void no_such_choice(const std::string& answer);
    // Tells the player that `answer` is not a whole number.
    void not_a_number(const std::string& answer);
    // ask() with "[Enter aby kontynuować]".
    void pause();
    // A line read without echo; empty at end of input or on Ctrl+C.
    std::string ask_password(const std::string& prompt);

    // Whether input has ended; every later prompt answers "0" at once.
    bool at_end() const { return ended_; }

  private:
    std::optional<std::string> next(bool secret);

    LineSource& in_;
    std::ostream& out_;
    bool ended_ = false;
};

}  // namespace bw::console
