#pragma once

#include <optional>

namespace osvika::common {

// What --help says about one program.
struct ProgramInfo {
    const char* name;     // "mervane"
    const char* summary;  // one line: what the program is
    const char* usage;    // the arguments after the name, may be empty
    const char* details;  // further lines (files, notes), may be empty
};

// The version of this build as the package gives it ("1.6.0").
const char* versionText();

// Answers --help (-h) and --version from the raw arguments, before any
// application object exists, so neither needs a display, a window or a
// connection. The exit code when one was answered; nothing otherwise.
std::optional<int> answerInfoOptions(int argc, const char* const* argv, const ProgramInfo& info);

}  // namespace osvika::common
