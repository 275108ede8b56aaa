// Canonical row text of the store: object keys sorted, non-ASCII characters as UTF-8, ", " between
// items and ": " after keys, whole numbers as integers and fractional values in their shortest
// round-trip form ("2.0", "0.1", "1e+16"). Equal values give equal texts whatever the key order,
// so comparing texts finds the rows that really changed. Safe to call from any thread.
#pragma once

#include <string>

#include "base/json.h"

namespace bw {

std::string canonical_text(const Json& value);

}  // namespace bw
