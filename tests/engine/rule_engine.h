// The engine with its rule helpers opened to the tests that check one rule at a time. A test hook:
// outside the engine only these tests call them; the game goes through `handle` and the named
// questions and hooks.
#pragma once

#include "engine/game_engine.h"

namespace bw::test {

class RuleEngine : public GameEngine {
  public:
    using GameEngine::GameEngine;

    using GameEngine::_contact;
    using GameEngine::_dealers_night;
    using GameEngine::_defense;
    using GameEngine::_escort_clients;
    using GameEngine::_forget_kept_parts;
    using GameEngine::_generate_candidates;
    using GameEngine::_insured;
    using GameEngine::_load_market;
    using GameEngine::_market_state;
    using GameEngine::_match_pct;
    using GameEngine::_next_day;
    using GameEngine::_night_begin;
    using GameEngine::_night_closed;
    using GameEngine::_night_finish;
    using GameEngine::_night_morale;
    using GameEngine::_night_segment;
    using GameEngine::_notify;
    using GameEngine::_price_factor;
    using GameEngine::_protection_cost;
    using GameEngine::_raid;
    using GameEngine::_raised;
    using GameEngine::_regen_dp;
    using GameEngine::_renew_services;
    using GameEngine::_rent;
    using GameEngine::_rescue_bankruptcy;
    using GameEngine::_rival_fans;
    using GameEngine::_round;
    using GameEngine::_save_text;
    using GameEngine::_service_name;
    using GameEngine::_service_notes;
    using GameEngine::_sp;
    using GameEngine::_space_capacity;
    using GameEngine::_strike_morning;
    using GameEngine::_style;
    using GameEngine::_upgrade_name;
    using GameEngine::_upgrade_tab;
    using GameEngine::_upgrades;
    using GameEngine::weekend;
};

}  // namespace bw::test
