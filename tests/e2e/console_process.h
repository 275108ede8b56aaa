// Runs the real brightwick binary as a console player would: its standard input and output on pipes
// (or on a pseudo-terminal), answers typed while it runs, signals sent to it. Everything waits with a
// time-out, so a client that hangs fails its test instead of stopping the suite.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace bw::test {

struct Finished {
    int status = -1;  // exit status; -1 when it had to be killed or died of a signal
    std::string out;  // standard output and standard error together
};

class ConsoleProcess {
  public:
    // Starts the binary in `cwd` with LANG=pl_PL.UTF-8 and without the language and colour
    // variables of the calling environment, plus `env` (NAME=value).
    ConsoleProcess(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                   const std::vector<std::string>& env = {}, bool terminal = false) {
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            std::string var(*e);
            bool drop = false;
            for (const char* name :
                 {"BW_LANG=", "LC_ALL=", "LC_MESSAGES=", "LANG=", "NO_COLOR=", "TERM=", "BW_DEVELOPMENT="})
                drop = drop || var.rfind(name, 0) == 0;
            if (!drop) environment.push_back(var);
        }
        environment.push_back("LANG=pl_PL.UTF-8");
        environment.push_back("TERM=xterm");
        for (const auto& e : env) {
            std::string name = e.substr(0, e.find('=') + 1);
            std::erase_if(environment, [&](const std::string& v) { return v.rfind(name, 0) == 0; });
            environment.push_back(e);
        }
        std::vector<std::string> argv = {BW_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());

        if (terminal) {
            int master = -1;
            pid_ = ::forkpty(&master, nullptr, nullptr, nullptr);
            if (pid_ == 0) exec(argv, environment, cwd);
            in_ = out_ = master;
        } else {
            int to_child[2], from_child[2];
            if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
            pid_ = ::fork();
            if (pid_ == 0) {
                ::dup2(to_child[0], 0);
                ::dup2(from_child[1], 1);
                ::dup2(from_child[1], 2);
                ::close(to_child[1]);
                ::close(from_child[0]);
                exec(argv, environment, cwd);
            }
            ::close(to_child[0]);
            ::close(from_child[1]);
            in_ = to_child[1];
            out_ = from_child[0];
        }
        ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK);
        terminal_ = terminal;
    }
    ~ConsoleProcess() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (in_ >= 0 && in_ != out_) ::close(in_);
    }
    ConsoleProcess(const ConsoleProcess&) = delete;
    ConsoleProcess& operator=(const ConsoleProcess&) = delete;

    // Reads until `marker` has appeared in the output (after what was read before), or the time-out.
    bool wait_for(const std::string& marker, int timeout_ms = 20000) {
        size_t from = seen_;
        auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
        while (output_.find(marker, from) == std::string::npos) {
            if (!pump(deadline, false)) return output_.find(marker, from) != std::string::npos;
        }
        seen_ = output_.find(marker, from) + marker.size();
        return true;
    }
    void type(const std::string& text) { pending_ += text; }
    void interrupt() { ::kill(pid_, SIGINT); }
    void send(int sig) { ::kill(pid_, sig); }
    pid_t pid() const { return pid_; }

    // Sends what was typed, then end of input (unless on a terminal), and collects everything until
    // the program ends.
    Finished finish(int timeout_ms = 60000) {
        auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
        close_input_ = !terminal_;
        while (pump(deadline, true)) {
        }
        Finished f;
        f.out = output_;
        int raw = 0;
        bool ended = false;
        while (clock::now() < deadline) {
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
                ended = true;
                break;
            }
            ::usleep(10000);
        }
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &raw, 0);
        }
        reaped_ = true;
        f.status = ended && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return f;
    }
    const std::string& output() const { return output_; }

  private:
    using clock = std::chrono::steady_clock;

    [[noreturn]] static void exec(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                  const std::filesystem::path& cwd) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        std::vector<char*> a, e;
        for (const auto& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (const auto& s : env)
            e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        ::execve(a[0], a.data(), e.data());
        ::_exit(127);
    }

    // One round of writing what is pending and reading what is there. False once the output has
    // ended (or the time-out passed); with `to_end` false it also returns after any new output.
    bool pump(clock::time_point deadline, bool to_end) {
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0) return false;
            if (pending_.empty() && close_input_ && in_ >= 0 && in_ != out_) {
                ::close(in_);
                in_ = -1;
            }
            pollfd fds[2] = {{out_, POLLIN, 0}, {in_ != out_ ? in_ : -1, POLLOUT, 0}};
            if (pending_.empty()) fds[1].fd = -1;
            if (terminal_ && !pending_.empty()) fds[0].events |= POLLOUT;
            int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 200)));
            if (n < 0) return false;
            bool can_write = (fds[1].revents & POLLOUT) || (terminal_ && (fds[0].revents & POLLOUT));
            if (!pending_.empty() && can_write) {
                ssize_t w = ::write(in_, pending_.data(), std::min<size_t>(pending_.size(), 4096));
                if (w > 0) pending_.erase(0, static_cast<size_t>(w));
                if (w < 0 && errno != EAGAIN) pending_.clear();
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[8192];
                ssize_t r = ::read(out_, buf, sizeof buf);
                if (r <= 0) return false;  // end of output (EIO on a terminal whose child has gone)
                output_.append(buf, static_cast<size_t>(r));
                if (!to_end) return true;
            }
        }
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    bool terminal_ = false;
    bool close_input_ = false;
    bool reaped_ = false;
    std::string pending_;
    std::string output_;
    size_t seen_ = 0;
};

// Runs the console client to its end with `input` typed (then end of input).
inline Finished play(const std::vector<std::string>& args, const std::string& input,
                     const std::filesystem::path& cwd, const std::vector<std::string>& env = {}) {
    ConsoleProcess p(args, cwd, env);
    p.type(input);
    return p.finish();
}

}  // namespace bw::test
