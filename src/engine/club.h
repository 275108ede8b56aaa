// One player's club and its employees and job candidates. The records hold data only (every rule is
// in GameEngine) plus the staff questions many rules share. A club is touched only under the engine's
// lock; the JSON form is what the engine saves and what the state snapshot starts from.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"

namespace bw {

// A saved record that cannot be read back (unknown key, missing required field, wrong kind).
class RecordError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct StaffMember {
    int64_t id = 0;
    std::string role;
    std::string name;
    int64_t skill = 1;
    int64_t wage = 0;
    bool hiv = false;
    std::optional<bool> hiv_result;  // null: never tested
    int64_t hiv_result_day = 0;
    double morale = 70.0;
    bool on_strike = false;
    int64_t pp = 0;
    double dp = 0.0;
    int64_t max_dp = 0;

    // Exactly the member keys, in order.
    Json to_dict() const;
    // REQUIRES: id, role, name, skill and wage present. Accepts the old key "hiv_known".
    // Throws RecordError on an unknown key or a missing required one.
    static StaffMember from_dict(const Json& data);
};

class Club {
  public:
// The fields, from the one list of them.
#define CLUB_FIELD(type, name, initial, read) type name = initial;
#include "engine/club_fields.def"
#undef CLUB_FIELD

    // A new club with every default; constants come from the content in force.
    Club(std::string player_id, std::string name);

    // The JSON form: exactly the club keys in order (a deep copy).
    Json to_dict() const;
    // A club from its JSON form; missing keys take their defaults. Accepts the older forms (club key
    // "selling", member key "hiv_known"). Throws RecordError on an unknown key or a missing player_id
    // or name, or on a value of the wrong kind.
    static Club from_dict(const Json& data);

    // Staff questions; members are returned as pointers into `staff`, in staff order.
    std::vector<StaffMember*> staff_of(const std::string& role);
    std::vector<const StaffMember*> staff_of(const std::string& role) const;
    // Whether a product goes to guests (drugs only while sell_drugs; unknown keys count as sold).
    bool sells(const std::string& product) const;
    // An escort while the club does not offer escort services.
    bool idle(const StaffMember& member) const;
    // Employees of the role neither on strike nor idle (including those without room).
    std::vector<StaffMember*> available(const std::string& role);
    // How many of the role the premises hold; nullopt when no zone has the role (no limit).
    std::optional<int64_t> slots(const std::string& role) const;
    // Who works tonight: all available, or the `slots` best by skill (earlier first among equals),
    // in staff order.
    std::vector<StaffMember*> working(const std::string& role);
    // Available employees without room tonight (still paid).
    std::vector<StaffMember*> cramped(const std::string& role);
    // Employees who are paid for the night: neither on strike nor idle.
    std::vector<StaffMember*> paid_staff();
    std::vector<StaffMember*> strikers();
    bool has(const std::string& upgrade) const;

    // The member with that id in `staff` (or `candidates`), or nullptr.
    StaffMember* find_staff(int64_t id);
    StaffMember* find_candidate(int64_t id);

  private:
    Club() = default;
};

}  // namespace bw
