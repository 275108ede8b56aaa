#include "console/profile.h"

namespace bw::console {

namespace fs = std::filesystem;

Json load_profile(const fs::path& path) {
    try {
        Json data = Json::parse(read_text(path));
        if (data.is_object()) return data;
    } catch (const std::exception&) {
        // missing, unreadable or broken: the same as no profile
    }
    return Json::object();
}

void save_profile(const std::string& key, const std::optional<Json>& value, const fs::path& path) {
    Json data = load_profile(path);
    if (value) {
        data[key] = *value;
    } else {
        data.erase(key);
    }
    // Readable by the owner only: the profile keeps session tokens, which are as good as a login.
    atomic_write(path, data.dump(-1, ' ', true), 0600);
}

std::optional<Json> saved_session(const std::string& key, const fs::path& path) {
    Json data = load_profile(path);
    auto it = data.find(key);
    if (it == data.end() || !it->is_object()) return std::nullopt;
    auto session = it->find("session");
    if (session == it->end() || !session->is_string() || session->get_ref<const std::string&>().empty())
        return std::nullopt;
    return *it;
}

std::optional<std::string> legacy_player_id(const std::string& key, const fs::path& path) {
    Json data = load_profile(path);
    auto it = data.find(key);
    if (it == data.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace bw::console
