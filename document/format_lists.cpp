/*
 * Builds the format lists as text from two sources: the names sentence follows SUPPORTED_FORMATS,
 * while the labels and the completion words walk the codec registry directly. The two can
 * therefore differ in order but not in which codecs they name. Nothing is cached, so each call
 * builds its text anew.
 */
#include "document/format_lists.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "document/format_rules.h"
#include "imaging/codecs/codec.h"

namespace orvelle {

namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return out;
}

// "A, B and C" (or "or C").
std::string sentence(const std::vector<std::string>& items, std::string_view last_joint) {
    // The last joint replaces the comma: three items give "A, B and C", two give "A and B", one
    // stands alone, and none gives an empty text.
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " " + std::string(last_joint) + " " : ", ";
        text += items[i];
    }
    return text;
}

}  // namespace

std::string format_names_sentence() {
    std::vector<std::string> names;
    for (const SupportedFormat& format : SUPPORTED_FORMATS) {
        std::string others;
        for (const std::string_view extension : format.extensions) {
            // Dropping the leading dot lets ".jpeg" match the name "JPEG" and vanish, while ".jpg"
            // stays as the alias "JPG".
            const std::string alias = upper(extension.substr(1));
            if (alias != format.name) others += (others.empty() ? "" : ", ") + alias;
        }
        names.push_back(std::string(format.name) + (others.empty() ? "" : " (" + others + ")"));
    }
    return sentence(names, "or");
}

std::string format_labels_sentence() {
    std::vector<std::string> labels;
    for (const imaging::Codec* codec : imaging::all_codecs()) labels.emplace_back(codec->save_as_label);
    return sentence(labels, "and");
}

std::string format_words() {
    std::string words;
    for (const imaging::Codec* codec : imaging::all_codecs()) {
        std::string word(codec->name);
        std::ranges::transform(word, word.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        words += (words.empty() ? "" : " ") + word;
    }
    return words;
}

}  // namespace orvelle
