#include "base/json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace bw {

std::string dump_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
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
