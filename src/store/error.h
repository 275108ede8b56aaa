// The store's exceptions, shared by both database backends.
#pragma once

#include <stdexcept>

namespace bw {

// Any failure of the store: the database's own errors, a closed store, a broken row or migration file.
class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The database server cannot be reached right now. The store has logged the outage once; callers
// keep the game in memory, skip their own log line and let the next save try again.
class StoreUnavailable : public StoreError {
  public:
    using StoreError::StoreError;
};

}  // namespace bw
