// Settings of the server's services come from environment variables; a service takes them as a map
// so that tests can hand it any settings without touching the process environment.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>

#include "base/text.h"

namespace bw {

using Environment = std::map<std::string, std::string>;

// The named variables of the process environment that are set (an unset one has no key).
inline Environment environment_of(std::initializer_list<const char*> names) {
    Environment env;
    for (const char* name : names)
        if (const char* value = std::getenv(name)) env[name] = value;
    return env;
}

// The value of `key`, or empty when it has none.
inline std::string setting(const Environment& environment, const std::string& key) {
    auto it = environment.find(key);
    return it == environment.end() ? std::string() : it->second;
}

// The variable `name` of the process environment without blanks at either end, or `fallback` when
// it is unset or blank.
inline std::string env_setting(const char* name, const std::string& fallback = "") {
    const char* value = std::getenv(name);
    std::string text(trim_ascii(value ? value : ""));
    return text.empty() ? fallback : text;
}

}  // namespace bw
