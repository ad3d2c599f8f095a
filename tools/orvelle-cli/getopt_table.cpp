/*
 * Turns the rows of options() that one command takes into getopt_long's short string and long
 * array, and gives each row the code that find() later maps back to it.
 */
#include "tools/orvelle-cli/getopt_table.h"

namespace orvelle_cli {

namespace {

constexpr int kFirstLongOnlyCode = 256;

// The row must be an element of options() itself, since its index makes the code: index 3 without
// a short name gives 259, beyond any character.
int code_of(const OptionEntry& row) {
    return row.short_name ? row.short_name : kFirstLongOnlyCode + int(&row - options().data());
}

}  // namespace

CommandOptions::CommandOptions(Command command) : short_options_("-:") {
    for (const OptionEntry& row : options()) {
        if (!takes(command, row)) continue;
        rows_.push_back(&row);
        const bool has_value = !row.value.empty();
        if (row.short_name) short_options_ += std::string{row.short_name} + (has_value ? ":" : "");
        // getopt_long takes the name without its leading dashes.
        long_options_.push_back({row.name.data() + 2, has_value ? required_argument : no_argument, nullptr, code_of(row)});
    }
    // getopt_long stops at this all-zero entry.
    long_options_.push_back({nullptr, 0, nullptr, 0});
}

const OptionEntry* CommandOptions::find(int code) const {
    for (const OptionEntry* row : rows_)
        if (code_of(*row) == code) return row;
    return nullptr;
}

std::vector<const OptionEntry*> CommandOptions::starting_with(std::string_view prefix) const {
    std::vector<const OptionEntry*> found;
    for (const OptionEntry* row : rows_)
        if (row->name.starts_with(prefix)) found.push_back(row);
    return found;
}

ArgumentVector::ArgumentVector(std::string name, const std::vector<std::string>& arguments) {
    storage_.push_back(std::move(name));
    storage_.insert(storage_.end(), arguments.begin(), arguments.end());
    // Pointers are taken only once storage_ is complete, because growing it could move the strings
    // and leave them dangling.
    for (std::string& argument : storage_) pointers_.push_back(argument.data());
    pointers_.push_back(nullptr);
}

}  // namespace orvelle_cli
