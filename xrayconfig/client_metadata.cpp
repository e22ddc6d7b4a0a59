/*
 * Pulls the UI's metadata out of a configuration text with regular expressions rather than a JSON
 * parser, then cuts the two members out of that text. ParseClientMetadata locates each member's
 * key, reads its values with patterns searched over the config, and only then erases the member
 * with RemoveJsonMember. Items must pass byte-class and length filters before they are stored;
 * rejected items are dropped without an error.
 */
#include "xrayconfig/client_metadata.h"

#include <charconv>

#include "xrayconfig/config_regex.h"
#include "xrayconfig/text_edit.h"

namespace tarnvel::xrayconfig {

namespace {

// Items longer than this many bytes are rejected by both filters.
constexpr std::size_t kMaxItemLength = 253;

bool IsAppNameByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '.' || c == '_' || c == '-';
}

bool IsHostByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_' || c == ':' || c == '*';
}

template <typename Allowed>
bool IsAcceptable(std::string_view item, Allowed allowed) {
    if (item.empty() || item.size() > kMaxItemLength) {
        return false;
    }
    for (char c : item) {
        if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

bool IsAcceptableApp(std::string_view item) {
    if (item.empty() || item.size() > kMaxItemLength) {
        return false;
    }
    // Only the part after the last slash or backslash must use app-name bytes, so folders may hold
    // any bytes; C:\Program Files (x86)\a.exe is accepted. An item that ends in a separator leaves
    // an empty file name and is rejected.
    const std::size_t slash = item.find_last_of("\\/");
    const std::string_view fileName =
        slash == std::string_view::npos ? item : item.substr(slash + 1);
    return IsAcceptable(fileName, IsAppNameByte);
}

// Calls `take(item)` for every double-quoted item of an array body.
template <typename Take>
void ForEachQuotedItem(std::string_view body, Take take) {
    static const Pattern kItem = CompilePattern(R"re("([^"]+)")re");
    ForEachMatch(body, kItem, [&](const TextMatch& item) {
        take(Capture(item, 1));
        return true;
    });
}

// Capture 1 of the first match of `pattern` anywhere in the text.
bool FirstCapture(std::string_view text, const Pattern& pattern, std::string_view& capture) {
    TextMatch match;
    if (!SearchIn(text, pattern, match)) {
        return false;
    }
    capture = Capture(match, 1);
    return true;
}

// Capture 1 of `"key"\s*:\s*\[([^\]]*)\]`, given the part up to the '['.
bool FirstArrayBody(std::string_view text, const Pattern& head, std::string_view& body) {
    // The body runs from just after the '[' matched by the head to the first ']' after it.
    return FindHeadedSpan(text, head, ']', body);
}

void ReadBlockedApps(std::string_view config, ClientMetadata& metadata) {
    static const Pattern kBlockedApps =
        CompilePattern(R"re("__tarnvel_blocked_apps"\s*:\s*\[)re", Case::kInsensitive);
    std::string_view body;
    if (FirstArrayBody(config, kBlockedApps, body)) {
        ForEachQuotedItem(body, [&](std::string_view item) {
            if (IsAcceptableApp(item)) {
                metadata.blockedApps.emplace_back(item);
            }
        });
    }
}

void ReadMetaObject(std::string_view config, ClientMetadata& metadata) {
    static const Pattern kPanelHost =
        CompilePattern(R"re("panelHost"\s*:\s*"([^"]+)")re", Case::kInsensitive);
    static const Pattern kSubnets =
        CompilePattern(R"re("bypassSubnets"\s*:\s*\[)re", Case::kInsensitive);
    static const Pattern kDomains =
        CompilePattern(R"re("directDomains"\s*:\s*\[)re", Case::kInsensitive);
    static const Pattern kPorts =
        CompilePattern(R"re("shareProxyPorts"\s*:\s*\[)re", Case::kInsensitive);
    static const Pattern kPort = CompilePattern(R"re((\d{1,5}))re");

    std::string_view capture;
    // Each pattern is searched across the whole config, so the first match anywhere counts. A host
    // with a byte outside the host set leaves panelHost empty.
    if (FirstCapture(config, kPanelHost, capture) && IsAcceptable(capture, IsHostByte)) {
        metadata.panelHost = std::string(capture);
    }
    if (FirstArrayBody(config, kSubnets, capture)) {
        ForEachQuotedItem(
            capture, [&](std::string_view item) { metadata.bypassSubnets.emplace_back(item); });
    }
    if (FirstArrayBody(config, kDomains, capture)) {
        ForEachQuotedItem(capture, [&](std::string_view item) {
            if (IsAcceptable(item, IsHostByte)) {
                metadata.directDomains.emplace_back(item);
            }
        });
    }
    if (FirstArrayBody(config, kPorts, capture)) {
        // Every run of up to five digits in the body is read, quoted or not, so int32 cannot
        // overflow. The range check then drops 0 and values above 65535: [8080, "0", 70000] yields
        // only 8080.
        ForEachMatch(capture, kPort, [&](const TextMatch& match) {
            const std::string_view digits = Capture(match, 1);
            std::int32_t port = 0;
            std::from_chars(digits.data(), digits.data() + digits.size(), port);
            if (port >= 1 && port <= 65535) {
                metadata.shareProxyPorts.push_back(port);
            }
            return true;
        });
    }
}

// End (exclusive) of the value that starts at `value`: a bracketed value,
// a string, or a bare literal such as null, true or a number.
std::size_t FindValueEnd(std::string_view text, std::size_t value) {
    // An index past the end, or an empty bare value such as an immediate ',', gives kNotFound. For
    // true} starting at t, the end is the index of '}'.
    if (value >= text.size()) {
        return kNotFound;
    }
    const char c = text[value];
    if (c == '[' || c == '{') {
        const std::size_t close = FindClosingBracket(text, value, BracketScan::kSameKind);
        return close == kNotFound ? kNotFound : close + 1;
    }
    if (c == '"') {
        return SkipJsonString(text, value);
    }
    std::size_t end = value;
    while (end < text.size() && !IsJsonSpace(text[end]) && text[end] != ',' && text[end] != '}' &&
           text[end] != ']') {
        ++end;
    }
    return end == value ? kNotFound : end;
}

}  // namespace

void RemoveJsonMember(std::string& text, std::size_t keyPosition) {
    if (keyPosition >= text.size() || text[keyPosition] != '"') {
        return;
    }
    // The member's value is the one after its own colon; a value that is not
    // an array or object is removed alone instead of whatever bracket follows.
    const std::size_t keyEnd = SkipJsonString(text, keyPosition);
    if (keyEnd == kNotFound) {
        return;
    }
    const std::size_t colon = SkipJsonSpace(text, keyEnd);
    if (colon >= text.size() || text[colon] != ':') {
        return;
    }
    std::size_t cutEnd = FindValueEnd(text, SkipJsonSpace(text, colon + 1));
    if (cutEnd == kNotFound) {
        return;
    }

    // The preceding comma is removed with the spaces before the key; only when there is none is a
    // following comma removed. For {"a":1,"b":[2]}, removing "b" at 7 cuts [6,14) and leaves
    // {"a":1}. Removing "a" at 1 finds no leading comma, so it cuts [1,7) past the comma and
    // leaves {"b":2}.
    std::size_t cutStart = keyPosition;
    while (cutStart > 0 && IsJsonSpace(text[cutStart - 1])) {
        --cutStart;
    }
    const bool leadingComma = cutStart > 0 && text[cutStart - 1] == ',';
    cutStart = leadingComma ? cutStart - 1 : keyPosition;

    cutEnd = SkipJsonSpace(text, cutEnd);
    if (!leadingComma && cutEnd < text.size() && text[cutEnd] == ',') {
        ++cutEnd;
    }
    text.erase(cutStart, cutEnd - cutStart);
}

ClientMetadata ParseClientMetadata(std::string& config) {
    ClientMetadata metadata;
    // Each member is read before it is erased, since the readers take the config as it stands.
    const std::size_t appsKey = FindQuotedKey(config, "__tarnvel_blocked_apps");
    if (appsKey != kNotFound) {
        ReadBlockedApps(config, metadata);
        RemoveJsonMember(config, appsKey);
    }
    // Looked up only after the apps member was erased, because that erase shifts every later
    // offset.
    const std::size_t metaKey = FindQuotedKey(config, "tarnvelMeta");
    if (metaKey != kNotFound) {
        ReadMetaObject(config, metadata);
        RemoveJsonMember(config, metaKey);
    }
    return metadata;
}

}  // namespace tarnvel::xrayconfig
