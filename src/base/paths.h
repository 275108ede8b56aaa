// Where the program finds its data files and where it keeps its own files. The one way from a
// relative data name ("content.json", "lang/en.json") to a path is `velmora_path`. Thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace bw {

// Absolute path of the running executable (empty when the system cannot tell).
std::filesystem::path executable_path();

// The folder of the program's data files: "velmora" beside the executable or in one of its parent
// folders (a build tree inside the source tree), else "<prefix>/share/brightwick/velmora".
std::filesystem::path velmora_dir();

// A data file inside velmora_dir(), e.g. velmora_path("lang/en.json").
std::filesystem::path velmora_path(std::string_view relative);

// True for the installed, packaged executable; false for a development run. A development run is an
// executable that sits in a CMake build tree (a CMakeCache.txt in its folder or one of its parents).
// BW_DEVELOPMENT=1 or BW_DEVELOPMENT=0 in the environment overrides the guess.
bool installed_build();

// The game server a client uses when it is given no other: "https://" and the game's domain. A build
// made with the test suite lets its tests point even an installed copy at a local server
// (BW_TEST_SERVER); a release build has no such switch.
std::string default_server();

// Where an installed build keeps saves, the profile, the desktop settings and the error file.
std::filesystem::path data_dir();

}  // namespace bw
