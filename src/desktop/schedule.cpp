/*
 * Works out the night's state from the last cycle record and decides when to poll. take() stores
 * the record and the clock difference, and the other clock methods convert local time with it
 * before comparing. PollSchedule::due() then combines a regular interval with the clock's fresh
 * moments.
 */
#include "desktop/schedule.h"

#include "base/i18n.h"
#include "desktop/texts.h"

namespace bw::desktop {

void CycleClock::take(const Json& reply, double local_now) {
    const Json& cycle = part_of(reply, "cycle");
    if (!cycle.is_object() || cycle.empty()) return;
    cycle_ = cycle;
    // With a server time of 1000 at local time 990 the offset is 10; without a server time it
    // becomes 0.
    offset_ = num_of(cycle, "server_time", local_now) - local_now;
}

bool CycleClock::night_runs(double local_now) const {
    if (!known()) return false;
    double now = server_now(local_now);
    const Json& start = part_of(cycle_, "night_start");
    const Json& end = part_of(cycle_, "night_end");
    return start.is_number() && end.is_number() && start.get<double>() <= now && now < end.get<double>();
}

double CycleClock::edge(double local_now) const {
    if (!known()) return 0;
    double now = server_now(local_now);
    for (const char* key : {"night_start", "night_end", "next_night_start"}) {
        const Json& moment = part_of(cycle_, key);
        if (!moment.is_number()) continue;
        double since = now - moment.get<double>();
        if (since >= 0 && since < EDGE_SECONDS) return moment.get<double>();
    }
    return 0;
}

std::string CycleClock::text(double local_now) const {
    if (!known()) return tr("Brak informacji o godzinach nocy z serwera.");
    double now = server_now(local_now);
    if (night_runs(local_now)) {
        return tr("Noc trwa do {0}, zostało {1}.", text_of(cycle_, "end_label"),
                  duration_text(num_of(cycle_, "night_end") - now));
    }
    double start = num_of(cycle_, "next_night_start");
    // A start already past is moved on by one day: 60 seconds after it, the countdown shows 86340
    // seconds.
    if (now > start) start += 86400;
    return tr("Do rozpoczęcia nocy ({0}): {1}.", text_of(cycle_, "start_label"), duration_text(start - now));
}

bool PollSchedule::due(const CycleClock& clock, double local_now) {
    double edge = clock.edge(local_now);
    bool fresh_edge = edge != 0 && edge != last_edge_;
    if (local_now < next_poll_ && !fresh_edge) return false;
    // Recorded even when the regular time brought this poll, so the same moment does not cause a
    // second one.
    if (edge != 0) last_edge_ = edge;
    next_poll_ = local_now + (every_ > 0                    ? every_
                              : clock.night_runs(local_now) ? POLL_NIGHT_SECONDS
                                                            : POLL_DAY_SECONDS);
    return true;
}

}  // namespace bw::desktop
