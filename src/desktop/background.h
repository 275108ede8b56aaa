// Work off the user-interface thread for windows that must not freeze (the launcher's connection,
// requests and update work). A worker runs on a detached thread of its own, so it never keeps the
// process alive at exit; its outcome reaches the window only through the window's event queue and only
// while the window exists. Workers never touch a window themselves.
#pragma once

#include <wx/window.h>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/i18n.h"

namespace bw::desktop {

// The link from workers to one window: the window cuts it (forget) as it goes away, under the lock that
// a worker holds while it posts, so a post never reaches a window being destroyed.
class Lifeline : public std::enable_shared_from_this<Lifeline> {
  public:
    explicit Lifeline(wxWindow* window) : window_(window) {}
    // Called on the user-interface thread before the window is destroyed.
    void forget() {
        std::lock_guard lock(mutex_);
        window_ = nullptr;
    }
    bool alive() {
        std::lock_guard lock(mutex_);
        return window_ != nullptr;
    }
    // Queues `call` for the window's thread; dropped when the window is gone, now or by the time the
    // call would run (a window closing waits for its deletion with its queue still served). Any thread.
    void post(std::function<void()> call) {
        std::lock_guard lock(mutex_);
        if (!window_) return;
        window_->CallAfter([self = shared_from_this(), call = std::move(call)] {
            if (self->alive()) call();
        });
    }

  private:
    std::mutex mutex_;
    wxWindow* window_;
};

// The failure of a worker as the window shows it: its text, and whether it was the connection's.
struct WorkError {
    std::string text;
    bool connection = false;
};

// Runs `work` on a new worker thread in the caller's language; `done(result, error)` (exactly one of
// them set) runs later on the window's thread while the window exists. Any exception of `work` becomes
// the error; `is_connection` tells the connection's own failures apart.
template <class T>
void in_background(const std::shared_ptr<Lifeline>& line, std::function<T()> work,
                   std::function<void(std::optional<T>, std::optional<WorkError>)> done,
                   std::function<bool(const std::exception&)> is_connection = nullptr) {
    std::thread([line, work = std::move(work), done = std::move(done),
                 is_connection = std::move(is_connection), lang = current()]() mutable {
        std::optional<T> result;
        std::optional<WorkError> error;
        {
            Using in(lang);
            try {
                result.emplace(work());
            } catch (const std::exception& e) {
                error = WorkError{e.what(), is_connection && is_connection(e)};
            } catch (...) {
                error = WorkError{"?", false};
            }
        }
        line->post([done = std::move(done), result = std::move(result), error = std::move(error)]() mutable {
            done(std::move(result), std::move(error));
        });
    }).detach();
}

}  // namespace bw::desktop
