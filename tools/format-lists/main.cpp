// format-lists FILE: writes the registry's lists of formats (document/format_lists.h)
// as CMake variables, for data/CMakeLists.txt to fill the manual page, the
// metainfo and the bash completion with.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "document/format_lists.h"

namespace {

// The value as a CMake bracket argument, which takes any text as it is.
std::string cmake_set(std::string_view variable, const std::string& value) {
    return "set(" + std::string(variable) + " [==[" + value + "]==])\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: format-lists FILE\n", stderr);
        return 2;
    }
    std::ofstream out(argv[1], std::ios::trunc);
    out << cmake_set("ORVELLE_FORMAT_NAMES", orvelle::format_names_sentence())
        << cmake_set("ORVELLE_FORMAT_LABELS", orvelle::format_labels_sentence())
        << cmake_set("ORVELLE_FORMAT_WORDS", orvelle::format_words());
    out.close();
    if (!out) {
        std::fprintf(stderr, "format-lists: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
