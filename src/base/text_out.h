// Text written through a cursor into a string grown ahead of it: room is made once per piece and the
// string's length is set once, when the writer is done, not for every character. For the JSON
// writers (base/json.cpp, store/canonical.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "base/json.h"

namespace bw {

class TextOut {
  public:
    // Appends to `out`, which holds exactly what was written once the writer is gone.
    explicit TextOut(std::string& out, size_t expected = 256) : out_(out), used_(out.size()) {
        out_.resize(used_ + expected);
    }
    ~TextOut() { out_.resize(used_); }
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;

    // At least `n` bytes to write at; advance() then counts those written.
    char* room(size_t n) {
        if (out_.size() - used_ < n) out_.resize(std::max(out_.size() * 2, used_ + n));
        return out_.data() + used_;
    }
    void advance(size_t n) { used_ += n; }
    void put(char c) {
        *room(1) = c;
        ++used_;
    }
    void put(const char* text, size_t n) {
        std::memcpy(room(n), text, n);
        used_ += n;
    }
    template <size_t N>
    void put(const char (&text)[N]) {
        put(text, N - 1);
    }
    void put(const std::string& text) { put(text.data(), text.size()); }
    // How much has been written; rewind() goes back to such a point.
    size_t size() const { return used_; }
    void rewind(size_t to) { used_ = to; }

  private:
    std::string& out_;
    size_t used_;
};

// `text` as a JSON string, quoted and escaped as the compact writer writes it (base/json.cpp).
void write_json_string(TextOut& out, const std::string& text);
// `value` as dump_compact writes it (raw_json values as they stand).
void write_compact(TextOut& out, const Json& value);

}  // namespace bw
