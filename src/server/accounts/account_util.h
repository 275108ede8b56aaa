// Small helpers shared by the files of the account layer: reading request fields of any JSON kind
// without throwing, and filling translated templates with names and addresses verbatim.
#pragma once

#include <optional>
#include <string>

#include "base/i18n.h"
#include "base/json.h"

namespace bw::account_util {

// A text as itself and a number as its text; nothing else has a text form here.
inline std::optional<std::string> as_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) return float_repr(value.get<double>());
    return std::nullopt;
}

inline std::optional<std::string> text_of(const Json* value) {
    return value ? as_text(*value) : std::nullopt;
}

inline bool has_email(const Json& account) {
    const Json* email = member(account, "email");
    return email && email->is_string() && !email->get_ref<const std::string&>().empty();
}

inline std::string username(const Json& account) {
    return text_of(member(account, "username")).value_or("");
}

// A translated template filled in as it is: player names and addresses are not words to translate.
template <class... A>
std::string with(const std::string& translated, const A&... args) {
    return format_template(translated, std::vector<Arg>{Arg(args)...});
}

}  // namespace bw::account_util
