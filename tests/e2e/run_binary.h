// Runs the real brightwick binary for whole-process tests and collects what it printed.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bw::test {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the binary with `args` in `cwd`, with `env` (NAME=value) set for this run only; stdin is empty.
inline RunResult run_brightwick(const std::vector<std::string>& args,
                                const std::vector<std::string>& env = {},
                                const std::filesystem::path& cwd = {}) {
    namespace fs = std::filesystem;
    static int counter = 0;
    fs::path tmp = fs::temp_directory_path() /
                   ("bw_e2e_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::create_directories(tmp);
    std::string cmd;
    if (!cwd.empty()) cmd += "cd " + shell_quote(cwd.string()) + " && ";
    cmd += "env -u BW_LANG -u LC_ALL -u LC_MESSAGES LANG=pl_PL.UTF-8";
    for (const auto& e : env)
        cmd += " " + shell_quote(e);
    cmd += " " + shell_quote(BW_BINARY);
    for (const auto& a : args)
        cmd += " " + shell_quote(a);
    cmd +=
        " </dev/null >" + shell_quote((tmp / "out").string()) + " 2>" + shell_quote((tmp / "err").string());
    int raw = std::system(cmd.c_str());
    RunResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(tmp / "out");
    r.err = slurp(tmp / "err");
    fs::remove_all(tmp);
    return r;
}

}  // namespace bw::test
