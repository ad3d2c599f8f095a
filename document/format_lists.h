#pragma once

// The lists of formats that the manual page, the metainfo, the bash completion
// and orvelle-cli's help show, made from the registry so that a new format
// appears in each of them by itself (tools/format-lists writes them for the
// build of data/).

#include <string>

namespace orvelle {

// What --format takes, in Convert's order, each name with the others its
// extensions give it: "JPEG (JPG), PNG, ..., ICNS or WEBP".
std::string format_names_sentence();

// Every format read, by its label, in the registry's order:
// "PNG, JPEG, ..., ICNS and WebP".
std::string format_labels_sentence();

// The names in lower case, in the registry's order, as the completion offers
// them: "png jpeg ... webp".
std::string format_words();

}  // namespace orvelle
