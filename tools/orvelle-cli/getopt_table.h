#pragma once

// The interface table in the shape getopt_long takes, and the arguments as
// the C array it reads.

#include <getopt.h>

#include <string>
#include <vector>

#include "tools/orvelle-cli/interface.h"

namespace orvelle_cli {

// The options one command takes. An option with a short form returns that
// character from getopt_long for both of its names; one without returns a
// code above every character.
class CommandOptions {
public:
    explicit CommandOptions(Command command);

    // "-:f:q:..." : every argument in its order (files as code 1) and a
    // missing value reported as ':'.
    const char* short_options() const { return short_options_.c_str(); }
    const ::option* long_options() const { return long_options_.data(); }
    // The row whose code getopt_long returned (or put in optopt), or null.
    const OptionEntry* find(int code) const;
    // The rows `command` takes whose long name starts with `prefix` ("--f").
    std::vector<const OptionEntry*> starting_with(std::string_view prefix) const;

private:
    std::vector<const OptionEntry*> rows_;
    std::string short_options_;
    std::vector<::option> long_options_;
};

// argv for getopt_long: the program's (or command's) name, then `arguments`,
// then a null.
class ArgumentVector {
public:
    ArgumentVector(std::string name, const std::vector<std::string>& arguments);
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;

    int count() const { return int(storage_.size()); }
    char** argv() { return pointers_.data(); }
    const std::string& at(int index) const { return storage_[std::size_t(index)]; }

private:
    std::vector<std::string> storage_;
    std::vector<char*> pointers_;
};

}  // namespace orvelle_cli
