// How an action runs, shared by the one entry (`handle`) and the kept "state" replies. Inside the
// engine only.
#pragma once

#include "base/json.h"
#include "engine/game_engine.h"

namespace bw::engine_detail {

// The request's "lang" when it names one (a text, not empty): the language of its reply's texts.
const Json* named_language(const Json& request);

// The reply to one action, its refusals as error replies; `save`: everything is saved after it, and
// when that save fails the game is put back as it was before the action, so that an error reply
// never stands for a change that stays (the player's natural retry would do it twice).
// REQUIRES: the engine's lock is held.
Json run_action(GameEngine& engine, GameEngine::Handler handler, const Json& request, bool save);

// The caller of the action running on this thread, for the span of one action (GameEngine::_caller).
extern thread_local const Caller* running_caller;
class CallerScope {
  public:
    explicit CallerScope(const Caller& caller);
    ~CallerScope();
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;

  private:
    const Caller* previous_;
};

// Sets a flag for the span of a scope (an action that may end in a fault), and clears it after.
class FlagScope {
  public:
    FlagScope(bool& flag, bool on) : flag_(flag) { flag_ = on; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

  private:
    bool& flag_;
};

}  // namespace bw::engine_detail
