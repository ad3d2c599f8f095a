#pragma once

#include <stdexcept>
#include <string>

namespace imaging {

// The one failure type of the library. Its message is a sentence a user can act
// on; it is written once, where the fault is found, and passed on unchanged.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// Raised when a caller asks for a frame past the last one of a file.
class EndOfFrames : public Error {
public:
    explicit EndOfFrames(const std::string& message) : Error(message) {}
};

}  // namespace imaging
