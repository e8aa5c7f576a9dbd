/*
 * Answers the help and version options on standard output and tells the caller which exit code to
 * end with. No value means that neither option was given and the program should start as usual.
 */
#include "common/ProgramInfo.h"

#include <cstdio>
#include <cstring>
#include <span>

#ifndef OSVIKA_VERSION_TEXT
#error "OSVIKA_VERSION_TEXT must be defined by the build"
#endif

namespace osvika::common {

const char* versionText() {
    return OSVIKA_VERSION_TEXT;
}

namespace {

void printHelp(const ProgramInfo& info) {
    std::printf("Usage: %s [--help] [--version]%s%s\n\n%s\n\n", info.name,
                *info.usage != '\0' ? " " : "", info.usage, info.summary);
    std::printf(
        "Options:\n"
        "  -h, --help     print this help and exit\n"
        "      --version  print the version and exit\n");
    if (*info.details != '\0') std::printf("\n%s\n", info.details);
}

}  // namespace

std::optional<int> answerInfoOptions(int argc, const char* const* argv, const ProgramInfo& info) {
    // An argc of 0 gives an empty span; the loop starts at 1 to pass over the program name.
    const std::span<const char* const> args(argv, argc > 0 ? static_cast<size_t>(argc) : 0);
    for (size_t i = 1; i < args.size(); ++i) {
        const char* a = args[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            printHelp(info);
            // Flushing here brings out a failed write, such as to a full disk, as exit code 1.
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (std::strcmp(a, "--version") == 0) {
            std::printf("%s (Osvika) %s\n", info.name, versionText());
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    return std::nullopt;
}

}  // namespace osvika::common
