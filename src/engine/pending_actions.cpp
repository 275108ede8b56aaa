// Actions registered in the table whose rules are being written. Each stand-in refuses with the
// unknown-action text; its rule area replaces it (and removes it from here) when the rule lands.
#include "base/i18n.h"
#include "engine/game_engine.h"

namespace bw {

namespace {
[[noreturn]] void pending(const char* action) {
    throw GameError(tr("Nieznana akcja: {0}", action));
}
}  // namespace

// staff
Json GameEngine::cmd_hire(const Json&) {
    pending("hire");
}
Json GameEngine::cmd_fire(const Json&) {
    pending("fire");
}
Json GameEngine::cmd_set_option(const Json&) {
    pending("set_option");
}
Json GameEngine::cmd_raise_wage(const Json&) {
    pending("raise_wage");
}
Json GameEngine::cmd_strike_accept(const Json&) {
    pending("strike_accept");
}
Json GameEngine::cmd_strike_negotiate(const Json&) {
    pending("strike_negotiate");
}
// stock and market
Json GameEngine::cmd_buy_stock(const Json&) {
    pending("buy_stock");
}
Json GameEngine::cmd_set_price(const Json&) {
    pending("set_price");
}
Json GameEngine::cmd_market(const Json&) {
    pending("market");
}
Json GameEngine::cmd_market_sell(const Json&) {
    pending("market_sell");
}
Json GameEngine::cmd_market_buy(const Json&) {
    pending("market_buy");
}
Json GameEngine::cmd_market_cancel(const Json&) {
    pending("market_cancel");
}
// upgrades and services
Json GameEngine::cmd_buy_upgrade(const Json&) {
    pending("buy_upgrade");
}
Json GameEngine::cmd_upgrade_level(const Json&) {
    pending("upgrade_level");
}
Json GameEngine::cmd_service(const Json&) {
    pending("service");
}
// premises and style
Json GameEngine::cmd_space(const Json&) {
    pending("space");
}
Json GameEngine::cmd_style(const Json&) {
    pending("style");
}

}  // namespace bw
