#pragma once

#include <map>
#include <set>
#include <string>

namespace conformance {

// Largest channel difference allowed against the reference, by file name;
// files not in the table must match exactly.
using Tolerances = std::map<std::string, int>;

// Every peer-suite image of `format` ("jpg", "tiff", "webp") decodes, and
// where a reference rendering exists its RGBA pixels match it within the
// file's tolerance. Files named in `compared_elsewhere` are only decoded here.
// Failures name the file and what differed.
void expect_peer_images_match(const std::string& format, const Tolerances& tolerances,
                              const std::set<std::string>& compared_elsewhere = {});

}  // namespace conformance
