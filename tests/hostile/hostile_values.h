#pragma once
// Values a hostile or broken UI could put into any string it sends: shell and
// netsh metacharacters, quoting tricks, line breaks, path escapes, oversized
// text and netsh keywords smuggled in as extra words.

#include <string>
#include <vector>

namespace tarnvel::testing {

struct HostileValue {
    const char* name;
    std::string text;  // raw bytes, as they stand between the JSON quotes
};

// The whole table. Values hold no double quote of their own unless the name
// says so; "quote" values are meant for places that read up to a quote.
const std::vector<HostileValue>& HostileValues();

// True when every byte of `text` is one a benign command argument of this
// service is made of: letters, digits, blank, . - _ , : / = *.
bool IsBenignArgument(const std::string& text);

}  // namespace tarnvel::testing
