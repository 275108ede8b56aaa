// Settings of the server's services come from environment variables; a service takes them as a map
// so that tests can hand it any settings without touching the process environment.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>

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

}  // namespace bw
