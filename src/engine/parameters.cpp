// Reading a request's parameters: a value of the wrong kind is a clear refusal, never a crash.
#include "engine/game_engine.h"

#include <chrono>
#include <cmath>
#include <filesystem>

#include "base/i18n.h"
#include "base/log.h"
#include "content/config.h"

namespace bw {

namespace fs = std::filesystem;

// ---- request parameters ----

namespace {

// The request's value of `key`; absent and null are the same.
const Json* param(const Json& request, const char* key) {
    return member(request, key);
}

}  // namespace

// An absent value gives the fallback, or ParamError if there is none; a value that is present but
// unusable is refused even when a fallback exists.
int64_t param_int(const Json& request, const char* key, std::optional<int64_t> fallback) {
    const Json* v = param(request, key);
    if (!v) {
        if (fallback) return *fallback;
        throw ParamError(key);
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number_float()) {
        double d = v->get<double>();
        // Up to this bound a double holds each whole number exactly, and the cast below stays
        // within int64_t; infinity and NaN are refused too.
        if (!std::isfinite(d) || std::fabs(d) > 9e15) throw ParamError(key);
        return static_cast<int64_t>(d);  // toward zero, as a whole-number conversion does
    }
    if (v->is_string()) {
        const std::string& s = v->get_ref<const std::string&>();
        size_t pos = 0;
        try {
            // stoll skips leading blanks and the loop trailing ones, so " 12 " gives 12. "12a" and
            // "3.5" leave characters over and are refused, although the number 3.5 becomes 3. Text
            // without digits or out of range throws, and ends in the same ParamError.
            long long n = std::stoll(s, &pos, 10);
            while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos])))
                ++pos;
            if (pos == s.size()) return n;
        } catch (const std::exception&) {
        }
    }
    throw ParamError(key);
}

double param_number(const Json& request, const char* key, std::optional<double> fallback) {
    const Json* v = param(request, key);
    if (!v) {
        if (fallback) return *fallback;
        throw ParamError(key);
    }
    if (v->is_number()) {
        double d = v->get<double>();
        if (std::isfinite(d)) return d;
        throw ParamError(key);
    }
    if (v->is_string()) {
        const std::string& s = v->get_ref<const std::string&>();
        size_t pos = 0;
        try {
            double d = std::stod(s, &pos);
            while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos])))
                ++pos;
            // stod also accepts words such as "inf" and "nan", hence the finite test on top of the
            // check for leftover characters.
            if (pos == s.size() && std::isfinite(d)) return d;
        } catch (const std::exception&) {
        }
    }
    throw ParamError(key);
}

// Numbers are turned into text, so an id sent as 7 reads as "7"; booleans, arrays and objects are
// refused.
std::string param_text(const Json& request, const char* key, std::optional<std::string> fallback) {
    const Json* v = param(request, key);
    if (!v) {
        if (fallback) return *fallback;
        throw ParamError(key);
    }
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number_integer()) return std::to_string(v->get<int64_t>());
    if (v->is_number_float()) return float_repr(v->get<double>());
    throw ParamError(key);
}

bool param_bool(const Json& request, const char* key, std::optional<bool> fallback) {
    const Json* v = param(request, key);
    if (!v) {
        if (fallback) return *fallback;
        throw ParamError(key);
    }
    if (v->is_boolean()) return v->get<bool>();
    // Any number other than zero is true, so 2 and -1 both switch on, whereas the text "2" is
    // refused below.
    if (v->is_number()) return v->get<double>() != 0.0;
    if (v->is_string()) {
        // Only the spellings of a truth value: "false" must never switch something on.
        const std::string& s = v->get_ref<const std::string&>();
        if (s == "true" || s == "1") return true;
        if (s == "false" || s == "0" || s.empty()) return false;
    }
    throw ParamError(key);
}

}  // namespace bw
