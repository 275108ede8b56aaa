// Keeps every layer library non-empty while its first unit is being written.
