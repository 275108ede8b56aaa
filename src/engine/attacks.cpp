// The power of the staff (gPP of guards and cleaners, the owner as the last resort) and the rival fans
// of a club under protection. The "attack" action comes with the attacks work.
#include "content/config.h"
#include "engine/game_engine.h"
#include "engine/rule_helpers.h"

namespace bw {

namespace {

double pp_sum(const std::vector<StaffMember*>& members) {
    double sum = 0.0;
    for (const StaffMember* m : members)
        sum += static_cast<double>(m->pp);
    return sum;
}

}  // namespace

double GameEngine::_gpp(Club& club, const std::string& role) {
    double sum = pp_sum(club.working(role));
    return sum == 0 ? static_cast<double>(config::current()->balance.OWNER_PP) : sum;
}

double GameEngine::_guard_gpp(Club& club) {
    const auto& b = config::current()->balance;
    double sum = pp_sum(club.working("ochrona"));
    if (engine_detail::fans_protect(*this, club)) sum += static_cast<double>(b.PROTECTION_PP);
    return sum == 0 ? static_cast<double>(b.OWNER_PP) : sum;
}

bool GameEngine::_owner_alone(Club& club, const std::string& role) {
    return config::current()->balance.OWNER_PP != 0 && club.working(role).empty();
}

// Stand-in until the map brings stadiums: protection needs a stadium, so without a map no rival fans
// come. The attacks work completes it (rival label, strength against gPP, wrecking or repelling).
Json GameEngine::_rival_fans(Club& /*club*/, Json& /*night*/) {
    return Json{{"damage", 0}, {"heat", 0.0}};
}

}  // namespace bw
