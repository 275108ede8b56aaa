// Fuzz target: the content validator. The input is a JSON document, checked as a whole content file
// and, when it is an object, as a merge patch over the shipped content (so small inputs reach deep
// into otherwise valid content: a null removes a key). Validation never throws; content it accepts
// normalises without an error, stays valid once normalised, normalises to itself again, and can be
// put in force.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/paths.h"
#include "content/config.h"
#include "content/content.h"
#include "fuzz_support.h"

namespace {

void check(const bw::Json& content) {
    std::vector<std::string> problems = bw::content::validate(content);
    if (!problems.empty()) {
        for (const std::string& p : problems) {
            if (p.empty()) std::abort();
        }
        return;
    }
    bw::Json normal = bw::content::normalized(content);
    if (!bw::content::validate(normal).empty()) std::abort();
    if (bw::content::normalized(normal) != normal) std::abort();
    bw::config::apply(content);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bw::fuzz::quiet_log();
    static const bw::Json shipped = bw::content::load(bw::velmora_path("content.json"));
    bw::Json input = bw::fuzz::parse_document(data, size);
    if (input.is_discarded()) return 0;
    check(input);
    if (input.is_object()) {
        bw::Json patched = shipped;
        patched.merge_patch(input);
        check(patched);
    }
    return 0;
}
