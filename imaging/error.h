#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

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

// Raised by an encoder whose format cannot hold the picture's transparency in
// any layout ("cannot write mode RGBA as JPEG"). The message names no remedy:
// a caller that can flatten the picture first adds its own.
class AlphaWouldBeLost : public Error {
public:
    AlphaWouldBeLost(std::string_view mode, std::string_view format)
        : Error("cannot write mode " + std::string(mode) + " as " + std::string(format)), format_(format) {}
    const std::string& format() const { return format_; }

private:
    std::string format_;
};

}  // namespace imaging
