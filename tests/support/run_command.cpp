/*
 * Runs shell commands through popen and collects their output and exit status; program_present is
 * built on run_command and shell_quoted.
 */
#include "support/run_command.h"

#include <sys/wait.h>

#include <cstdio>

namespace test_support {

CommandResult run_command(const std::string& command) {
    CommandResult result;
    // The braces make the redirection cover a whole list such as "a; b", and the newline ends the
    // command even after a trailing shell comment.
    FILE* pipe = ::popen(("{ " + command + "\n} 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool program_present(std::string_view program) {
    return run_command("command -v " + shell_quoted(program) + " > /dev/null").status == 0;
}

std::string shell_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace test_support
