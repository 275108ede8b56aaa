// A private PostgreSQL server for tests and benchmarks: initdb and pg_ctl from Debian's packages in a
// temporary folder, listening on a free loopback port, started on first use and stopped when the
// process ends. initdb refuses to run as root, so a root process runs the server as the "postgres"
// user (or "nobody"). Missing server programs throw with the package to install: a PostgreSQL test
// fails, it never skips.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <glob.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/pg.h"

namespace bw::test {

class PgServer {
  public:
    // The server of this process, started on first use. Tests run it without fsync (a crash of the
    // database server still loses nothing committed, only a crash of the machine would); `durable`
    // on the first call keeps PostgreSQL's own defaults, for benchmarks. Throws std::runtime_error when
    // it cannot start.
    static PgServer& shared(bool durable = false) {
        static std::unique_ptr<PgServer> server(new PgServer(durable));
        return *server;
    }

    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;
    ~PgServer() {
        if (running_) run_quietly({ctl_, "-D", data_, "-m", "immediate", "-w", "stop"});
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // A new empty database owned by the game's login, as a URL with the password over TCP.
    std::string new_database() {
        std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(++databases_);
        admin("CREATE DATABASE " + name + " OWNER bw");
        return url(name);
    }
    std::string url(const std::string& database, const std::string& password = "") const {
        return "postgresql://bw:" + (password.empty() ? password_ : password) +
               "@127.0.0.1:" + std::to_string(port_) + "/" + database;
    }
    const std::string& password() const { return password_; }
    int port() const { return port_; }

    // Runs SQL as the superuser in `database`.
    void admin(const std::string& sql, const std::string& database = "postgres") {
        pg::Connection c("postgresql://postgres:" + password_ + "@127.0.0.1:" + std::to_string(port_) + "/" +
                         database);
        c.exec(sql);
    }

    // "fast" ends every session and checkpoints; "immediate" is a crash of the database server.
    void stop(const std::string& mode = "fast") {
        check(run_quietly({ctl_, "-D", data_, "-m", mode, "-w", "stop"}), "pg_ctl stop");
        running_ = false;
    }
    void start() {
        std::string opts = "-p " + std::to_string(port_) + " -k " + dir_ +
                           " -c listen_addresses=127.0.0.1 -c max_connections=60" +
                           (durable_ ? "" : " -c fsync=off");
        check(run_quietly(
                  {ctl_, "-D", data_, "-l", dir_ + "/server.log", "-o", opts, "-w", "-t", "60", "start"}),
              "pg_ctl start");
        running_ = true;
    }
    // The server's own log, for a failure message.
    std::string log_text() const {
        std::ifstream in(dir_ + "/server.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

  private:
    explicit PgServer(bool durable) : durable_(durable) {
        std::string bin = server_bin();
        initdb_ = bin + "/initdb";
        ctl_ = bin + "/pg_ctl";
        std::string pattern = (std::filesystem::temp_directory_path() / "bw-pg-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        data_ = dir_ + "/data";
        if (::geteuid() == 0) {
            // initdb refuses root: the server runs as an unprivileged user owning the folder.
            const passwd* user = ::getpwnam("postgres");
            if (user == nullptr) user = ::getpwnam("nobody");
            if (user == nullptr)
                throw std::runtime_error("no unprivileged user (postgres, nobody) for initdb");
            as_user_ = user->pw_name;
            if (::chown(dir_.c_str(), user->pw_uid, user->pw_gid) != 0)
                throw std::runtime_error("chown " + dir_ + " failed");
        }
        password_ = random_hex(16);
        std::string pwfile = dir_ + "/pw";
        { std::ofstream(pwfile) << password_ << "\n"; }
        if (!as_user_.empty()) {
            const passwd* user = ::getpwnam(as_user_.c_str());
            if (::chown(pwfile.c_str(), user->pw_uid, user->pw_gid) != 0)
                throw std::runtime_error("chown " + pwfile + " failed");
        }
        check(run_quietly({initdb_, "-D", data_, "-U", "postgres", "--pwfile=" + pwfile, "--auth-local=trust",
                           "--auth-host=scram-sha-256", "--no-sync", "-E", "UTF8", "--no-locale"}),
              "initdb");
        std::filesystem::remove(pwfile);
        // A port taken between the probe and the start makes the start fail; try a few.
        for (int attempt = 0;; ++attempt) {
            port_ = free_port();
            try {
                start();
                break;
            } catch (const std::runtime_error&) {
                if (attempt == 4) throw;
            }
        }
        admin("CREATE ROLE bw LOGIN PASSWORD '" + password_ + "'");
    }

    static std::string server_bin() {
        glob_t g{};
        std::vector<std::string> found;
        if (::glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &g) == 0) {
            for (size_t i = 0; i < g.gl_pathc; ++i)
                found.emplace_back(g.gl_pathv[i]);
        }
        ::globfree(&g);
        if (found.empty()) {
            throw std::runtime_error(
                "PostgreSQL server programs not found (/usr/lib/postgresql/*/bin/initdb): the PostgreSQL "
                "tests need Debian's package postgresql; run scripts/deps.sh");
        }
        // The newest version: compare the version folder as a number.
        std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
            auto version = [](const std::string& p) {
                return std::atoi(p.c_str() + std::string("/usr/lib/postgresql/").size());
            };
            return version(a) < version(b);
        });
        return std::filesystem::path(found.back()).parent_path().string();
    }

    static int free_port() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            if (fd >= 0) ::close(fd);
            throw std::runtime_error("no free loopback port");
        }
        ::close(fd);
        return ntohs(addr.sin_port);
    }

    static std::string random_hex(int bytes) {
        std::random_device rd;
        std::string out;
        const char* digits = "0123456789abcdef";
        for (int i = 0; i < bytes; ++i) {
            unsigned v = rd() & 0xff;
            out += digits[v >> 4];
            out += digits[v & 15];
        }
        return out;
    }

    void check(int status, const std::string& what) const {
        if (status != 0) {
            throw std::runtime_error(what + " failed (status " + std::to_string(status) + "), see " + dir_ +
                                     "/commands.log:\n" + command_log());
        }
    }

    std::string command_log() const {
        std::ifstream in(dir_ + "/commands.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Runs a server program (as the unprivileged user when root), its output into commands.log.
    int run_quietly(std::vector<std::string> args) const {
        if (!as_user_.empty()) args.insert(args.begin(), {"runuser", "-u", as_user_, "--"});
        std::string log = dir_ + "/commands.log";
        pid_t pid = ::fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            // The server must not keep the test's pipes or sockets open after the test ends.
            for (int i = 3; i < 1024; ++i)
                ::close(i);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string initdb_, ctl_, dir_, data_, as_user_, password_;
    int port_ = 0;
    int databases_ = 0;
    bool running_ = false;
    bool durable_ = false;
};

}  // namespace bw::test
