#include "base/json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/text_out.h"

namespace bw {

std::string dump_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

// The length of the well-formed UTF-8 sequence that starts at p[0] (the Unicode standard's table:
// no overlong forms, no surrogates, nothing past U+10FFFF), or 0 when there is none.
size_t utf8_sequence(const unsigned char* p, size_t left) {
    auto next = [&](size_t k, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return k < left && p[k] >= low && p[k] <= high;
    };
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return next(1) ? 2 : 0;
    if (c == 0xE0) return next(1, 0xA0) && next(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return next(1) && next(2) ? 3 : 0;
    if (c == 0xED) return next(1, 0x80, 0x9F) && next(2) ? 3 : 0;
    if (c == 0xF0) return next(1, 0x90) && next(2) && next(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return next(1) && next(2) && next(3) ? 4 : 0;
    if (c == 0xF4) return next(1, 0x80, 0x8F) && next(2) && next(3) ? 4 : 0;
    return 0;
}

// The subtype that marks a binary value as raw_json text.
constexpr std::uint64_t RAW_JSON = 0x4A534F4E;  // "JSON"

bool raw(const Json& v) {
    return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == RAW_JSON;
}

template <class T>
void write_integer(TextOut& out, T n) {
    char* at = out.room(24);
    out.advance(static_cast<size_t>(std::to_chars(at, at + 24, n).ptr - at));
}

// What a byte needs in a JSON string: 0 nothing, 1 an escape, 2 a check of the UTF-8 sequence it starts.
constexpr std::array<unsigned char, 256> BYTE_KINDS = [] {
    std::array<unsigned char, 256> kinds{};
    for (int c = 0; c < 0x20; ++c)
        kinds[static_cast<size_t>(c)] = 1;
    kinds['"'] = kinds['\\'] = 1;
    for (int c = 0x80; c < 0x100; ++c)
        kinds[static_cast<size_t>(c)] = 2;
    return kinds;
}();

}  // namespace

void write_json_string(TextOut& out, const std::string& text) {
    const size_t start = out.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    out.put('"');
    size_t plain = 0;  // the start of the run not written yet
    size_t i = 0;
    while (i < size) {
        if (size - i >= 8) {
            // Eight bytes at once while they are all printable ASCII other than '"' and '\\'.
            std::uint64_t w;
            std::memcpy(&w, bytes + i, 8);
            constexpr std::uint64_t ONES = 0x0101010101010101ULL, HIGH = 0x8080808080808080ULL;
            auto has_zero = [](std::uint64_t v) { return (v - ONES) & ~v & HIGH; };
            const std::uint64_t special = (w & HIGH) | ((w - 0x20 * ONES) & ~w & HIGH) |
                                          has_zero(w ^ (0x22 * ONES)) | has_zero(w ^ (0x5C * ONES));
            if (special == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = bytes[i];
        const unsigned char kind = BYTE_KINDS[c];
        if (kind == 0) {
            ++i;
            continue;
        }
        if (kind == 2) {
            const size_t n = utf8_sequence(bytes + i, size - i);
            if (n == 0) {
                // A broken byte becomes U+FFFD, as the library writes it.
                out.rewind(start);
                out.put(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace));
                return;
            }
            i += n;
            continue;
        }
        out.put(text.data() + plain, i - plain);
        plain = ++i;
        switch (c) {
            case '"':
                out.put("\\\"");
                break;
            case '\\':
                out.put("\\\\");
                break;
            case '\b':
                out.put("\\b");
                break;
            case '\f':
                out.put("\\f");
                break;
            case '\n':
                out.put("\\n");
                break;
            case '\r':
                out.put("\\r");
                break;
            case '\t':
                out.put("\\t");
                break;
            default: {
                static constexpr char HEX[] = "0123456789abcdef";
                const char code[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
                out.put(code, sizeof code);
            }
        }
    }
    out.put(text.data() + plain, size - plain);
    out.put('"');
}

void write_compact(TextOut& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::object: {
            // The members as stored, without the library's iterators.
            out.put('{');
            bool first = true;
            for (const auto& [key, value] : *v.get_ptr<const Json::object_t*>()) {
                if (!first) out.put(',');
                first = false;
                write_json_string(out, key);
                out.put(':');
                write_compact(out, value);
            }
            out.put('}');
            break;
        }
        case Json::value_t::array: {
            out.put('[');
            bool first = true;
            for (const Json& item : *v.get_ptr<const Json::array_t*>()) {
                if (!first) out.put(',');
                first = false;
                write_compact(out, item);
            }
            out.put(']');
            break;
        }
        case Json::value_t::string:
            write_json_string(out, *v.get_ptr<const std::string*>());
            break;
        case Json::value_t::boolean:
            if (*v.get_ptr<const bool*>())
                out.put("true");
            else
                out.put("false");
            break;
        case Json::value_t::number_integer:
            write_integer(out, *v.get_ptr<const std::int64_t*>());
            break;
        case Json::value_t::number_unsigned:
            write_integer(out, *v.get_ptr<const std::uint64_t*>());
            break;
        case Json::value_t::number_float: {
            const double d = *v.get_ptr<const double*>();
            if (!std::isfinite(d)) {
                out.put("null");
            } else {
                // The library's own shortest form ("1.0", "0.30000000000000004", "1e+16").
                char* at = out.room(64);
                out.advance(static_cast<size_t>(nlohmann::detail::to_chars(at, at + 64, d) - at));
            }
            break;
        }
        case Json::value_t::null:
            out.put("null");
            break;
        case Json::value_t::binary:
            if (raw(v)) {
                const auto& bytes = v.get_binary();
                out.put(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                break;
            }
            out.put(v.dump(-1, ' ', false, Json::error_handler_t::replace));
            break;
        default:  // discarded values, which no record holds
            out.put(v.dump(-1, ' ', false, Json::error_handler_t::replace));
            break;
    }
}

void append_json_string(std::string& out, const std::string& text) {
    TextOut writer(out, text.size() + 2);
    write_json_string(writer, text);
}

Json raw_json(const std::string& text) {
    Json::binary_t::container_type bytes(text.size());
    std::memcpy(bytes.data(), text.data(), text.size());
    return Json::binary(std::move(bytes), RAW_JSON);
}

void expand_raw(Json& value) {
    if (raw(value)) {
        const auto& bytes = value.get_binary();
        value = Json::parse(bytes.begin(), bytes.end());
    } else if (value.is_object()) {
        for (auto& [key, member] : value.get_ref<Json::object_t&>())
            expand_raw(member);
    } else if (value.is_array()) {
        for (Json& item : value.get_ref<Json::array_t&>())
            expand_raw(item);
    }
}

std::string dump_compact(const Json& value) {
    std::string out;
    {
        TextOut writer(out);
        write_compact(writer, value);
    }
    return out;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw FileError(path.string() + ": " + std::strerror(errno));
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) {
        throw FileError(path.string() + ": błąd odczytu");
    }
    return buf.str();
}

const Json* member(const Json& record, const char* key) {
    if (!record.is_object()) return nullptr;
    auto it = record.find(key);
    return it == record.end() || it->is_null() ? nullptr : &*it;
}

const Json& part_of(const Json& record, const char* key) {
    static const Json NONE = nullptr;
    if (!record.is_object()) return NONE;
    auto it = record.find(key);
    return it == record.end() ? NONE : *it;
}

std::string text_of(const Json& record, const char* key, const std::string& fallback) {
    const Json* v = member(record, key);
    return v && v->is_string() ? v->get<std::string>() : fallback;
}

int64_t int_of(const Json& record, const char* key, int64_t fallback) {
    const Json* v = member(record, key);
    if (!v) return fallback;
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number_float()) {
        double d = v->get<double>();
        if (std::isfinite(d) && std::fabs(d) < 9e18) return static_cast<int64_t>(d);
    }
    return fallback;
}

double num_of(const Json& record, const char* key, double fallback) {
    const Json* v = member(record, key);
    return v && v->is_number() ? v->get<double>() : fallback;
}

bool flag_of(const Json& record, const char* key, bool fallback) {
    const Json* v = member(record, key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

Json parse_json(const std::string& text) {
    return Json::parse(text);
}

namespace {

[[noreturn]] void file_error(const std::filesystem::path& path, int err) {
    throw FileError(path, std::strerror(err));
}

// Makes the last renames in the folder of `path` durable. A failure here loses nothing that is not
// already on disk, so it is not an error.
void sync_folder(const std::filesystem::path& path) {
    std::filesystem::path dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

void atomic_write(const std::filesystem::path& path, const std::string& text, unsigned mode,
                  const std::filesystem::path& backup) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    // A leftover of a crash goes first, so the new file gets `mode` and not the old file's.
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) file_error(tmp, errno);
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            file_error(tmp, err);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        file_error(tmp, err);
    }
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        file_error(tmp, err);
    }
    bool kept = false;
    if (struct stat st{}; ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        ::unlink(tmp.c_str());
        file_error(path, EISDIR);  // a folder is never moved aside as a "backup" of a file
    }
    if (!backup.empty()) {
        if (::rename(path.c_str(), backup.c_str()) == 0) {
            kept = true;
        } else if (errno != ENOENT) {
            int err = errno;
            ::unlink(tmp.c_str());
            file_error(backup, err);
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        if (kept) ::rename(backup.c_str(), path.c_str());  // the old file back where it was
        ::unlink(tmp.c_str());
        file_error(path, err);
    }
    sync_folder(path);
}

void replace_file(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temporary.c_str());
        file_error(target, err);
    }
    sync_folder(target);
}

}  // namespace bw
