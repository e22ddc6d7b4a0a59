/*
 * Turns a MachineState into a line-based text and back. The first line is the header, then one
 * record per line: a kind word followed by space-separated tokens. A final "end N" line carries
 * the record count. Text tokens are percent-escaped, so they never hold a space, comma or control
 * byte, and "~" stands for the empty string. Lists are comma-joined tokens. DecodeMachine accepts
 * the file only when every line parses and the count matches. Otherwise it returns no machine and
 * a problem naming the line. Each Write/Read pair must list the fields in the same order, because
 * tokens are read by position.
 */
#include "platform/host/winsim/state_codec.h"

#include <charconv>
#include <limits>
#include <vector>

namespace tarnvel::platform::winsim {
namespace {

// Space, control bytes, non-ASCII, and the three characters the format uses itself (percent,
// comma, tilde) are escaped. Escaping '~' keeps a bare "~" token meaning only the empty string.
bool NeedsEscape(unsigned char c) {
    return c <= 0x20 || c >= 0x7F || c == '%' || c == ',' || c == '~';
}

// For example, "a b" encodes as "a%20b", and the empty string as "~".
std::string Encode(std::string_view text) {
    if (text.empty()) {
        return "~";
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (NeedsEscape(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Only upper-case hex digits are accepted, matching what Encode and EncodeBytes write.
int Hex(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Rejects a '%' without two hex digits after it, and any raw byte that Encode would have escaped.
// A token that is empty, not "~", decodes to the empty string.
std::optional<std::string> Decode(std::string_view token) {
    if (token == "~") {
        return std::string();
    }
    std::string out;
    for (std::size_t i = 0; i < token.size(); ++i) {
        char c = token[i];
        if (c == '%') {
            // Needs i+1 and i+2 inside the token; "%4" at the end is refused.
            if (i + 2 >= token.size()) {
                return std::nullopt;
            }
            int high = Hex(token[i + 1]);
            int low = Hex(token[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (NeedsEscape(static_cast<unsigned char>(c))) {
            return std::nullopt;
        } else {
            out += c;
        }
    }
    return out;
}

// Always returns at least one part. Adjacent separators give empty parts, so "a,,b" splits into
// "a", "", "b", and "" splits into a single "".
std::vector<std::string_view> SplitOn(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

class LineWriter {
  public:
    // The kind word starts the line unescaped, and every later token is prefixed with one space.
    explicit LineWriter(std::string kind) : line_(std::move(kind)) {}
    LineWriter& Text(std::string_view text) {
        line_ += ' ';
        line_ += Encode(text);
        return *this;
    }
    LineWriter& Num(std::uint64_t value) {
        line_ += ' ';
        line_ += std::to_string(value);
        return *this;
    }
    // Flags are written as the numbers 0 and 1.
    LineWriter& Flag(bool value) { return Num(value ? 1 : 0); }
    // An empty list is written as "~", the same token as the empty string.
    LineWriter& List(const std::vector<std::string>& items) {
        if (items.empty()) {
            return Text("");
        }
        line_ += ' ';
        for (std::size_t i = 0; i < items.size(); ++i) {
            line_ += (i == 0 ? "" : ",") + Encode(items[i]);
        }
        return *this;
    }
    [[nodiscard]] const std::string& line() const { return line_; }

  private:
    std::string line_;
};

class LineReader {
  public:
    // Token 0 is the kind, so reading starts at token 1. kind() is always valid, because SplitOn
    // yields at least one part.
    explicit LineReader(std::string_view line) : tokens_(SplitOn(line, ' ')) {}
    [[nodiscard]] std::string_view kind() const { return tokens_[0]; }
    // DecodeMachine uses this to reject a line with more tokens than its record reads.
    [[nodiscard]] bool AtEnd() const { return next_ == tokens_.size(); }

    bool Text(std::string& out) {
        if (next_ >= tokens_.size()) {
            return false;
        }
        auto decoded = Decode(tokens_[next_++]);
        if (!decoded) {
            return false;
        }
        out = std::move(*decoded);
        return true;
    }

    // Parses an unsigned decimal that must fill the whole token, so a sign, a blank or trailing
    // text fails. The value must not exceed `max`, which defaults to T's maximum. For example,
    // Num(layer, 1) accepts only "0" and "1".
    template <class T>
    bool Num(T& out, std::uint64_t max = std::numeric_limits<T>::max()) {
        if (next_ >= tokens_.size()) {
            return false;
        }
        std::string_view token = tokens_[next_++];
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (error != std::errc() || end != token.data() + token.size() || value > max) {
            return false;
        }
        out = static_cast<T>(value);
        return true;
    }

    bool Flag(bool& out) {
        unsigned value = 0;
        if (!Num(value, 1)) {
            return false;
        }
        out = value == 1;
        return true;
    }

    // "~" reads as an empty list. Every other item must decode to a non-empty string, because a
    // list holding a single empty string would be written as "~".
    bool List(std::vector<std::string>& out) {
        out.clear();
        if (next_ >= tokens_.size()) {
            return false;
        }
        std::string_view token = tokens_[next_++];
        if (token == "~") {
            return true;
        }
        for (std::string_view item : SplitOn(token, ',')) {
            auto decoded = Decode(item);
            if (!decoded || decoded->empty()) {
                return false;
            }
            out.push_back(std::move(*decoded));
        }
        return true;
    }

    bool Guid(platform::Guid& out) {
        std::string text;
        if (!Text(text)) {
            return false;
        }
        auto parsed = ParseGuid(text);
        if (!parsed) {
            return false;
        }
        out = *parsed;
        return true;
    }

    bool Address(Ipv4Address& out) {
        std::string text;
        if (!Text(text)) {
            return false;
        }
        auto parsed = ParseIpv4(text);
        if (!parsed) {
            return false;
        }
        out = *parsed;
        return true;
    }

    bool AddressList(std::vector<Ipv4Address>& out) {
        std::vector<std::string> items;
        if (!List(items)) {
            return false;
        }
        out.clear();
        for (const std::string& item : items) {
            auto parsed = ParseIpv4(item);
            if (!parsed) {
                return false;
            }
            out.push_back(*parsed);
        }
        return true;
    }

    // The pid is capped at the largest int64, so a value beyond it is refused before the cast.
    bool Owner(ProcessIdentity& owner) {
        return Num(owner.pid, std::numeric_limits<std::int64_t>::max()) && Num(owner.startTime);
    }

  private:
    std::vector<std::string_view> tokens_;
    std::size_t next_ = 1;
};

// Formats each address with FormatIpv4 so it can go through List.
std::vector<std::string> FormatAddresses(const std::vector<Ipv4Address>& addresses) {
    std::vector<std::string> items;
    for (Ipv4Address address : addresses) {
        items.push_back(FormatIpv4(address));
    }
    return items;
}

// Writes two upper-case hex digits per byte; an empty vector gives "".
std::string EncodeBytes(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t byte : bytes) {
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
    return out;
}

// Produces "field:match:type:number:hex". For example, field 1, match 0, type 2, number 443 and
// bytes {0x0A} give "1:0:2:443:0A". Only digits, letters and ':' occur, so List's escaping leaves
// it unchanged.
std::string EncodeCondition(const WfpCondition& condition) {
    return std::to_string(static_cast<unsigned>(condition.field)) + ":" +
           std::to_string(static_cast<unsigned>(condition.match)) + ":" +
           std::to_string(static_cast<unsigned>(condition.type)) + ":" +
           std::to_string(condition.number) + ":" + EncodeBytes(condition.bytes);
}

// Requires exactly five parts and an even-length hex part, because each byte takes two digits.
bool DecodeCondition(std::string_view text, WfpCondition& condition) {
    std::vector<std::string_view> parts = SplitOn(text, ':');
    if (parts.size() != 5 || parts[4].size() % 2 != 0) {
        return false;
    }
    unsigned values[3] = {};
    // Upper bounds for the field, match and type numbers; a larger value fails the whole record.
    static constexpr unsigned kMax[3] = {4, 1, 4};
    for (int i = 0; i < 3; ++i) {
        auto [end, error] =
            std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), values[i]);
        if (error != std::errc() || end != parts[i].data() + parts[i].size() ||
            values[i] > kMax[i]) {
            return false;
        }
    }
    auto [end, error] =
        std::from_chars(parts[3].data(), parts[3].data() + parts[3].size(), condition.number);
    if (error != std::errc() || end != parts[3].data() + parts[3].size()) {
        return false;
    }
    condition.field = static_cast<WfpField>(values[0]);
    condition.match = static_cast<WfpMatch>(values[1]);
    condition.type = static_cast<WfpValueType>(values[2]);
    condition.bytes.clear();
    for (std::size_t i = 0; i < parts[4].size(); i += 2) {
        int high = Hex(parts[4][i]);
        int low = Hex(parts[4][i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        condition.bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return true;
}

// Each IPv4 address is written as "address/length", and an absent DHCP gateway as the empty text.
void WriteAdapter(std::vector<std::string>& lines, const Adapter& adapter) {
    std::vector<std::string> ipv4;
    for (const Ipv4Prefix& prefix : adapter.ipv4Addresses) {
        ipv4.push_back(FormatIpv4(prefix.address) + "/" + std::to_string(prefix.prefixLength));
    }
    LineWriter line("adapter");
    line.Text(adapter.name)
        .Num(adapter.ifIndex)
        .Num(adapter.luid)
        .Num(static_cast<std::uint32_t>(adapter.type))
        .Text(FormatGuid(adapter.guid))
        .Text(adapter.deviceInstanceId)
        .Flag(adapter.physical)
        .Flag(adapter.present)
        .Flag(adapter.adminEnabled)
        .Flag(adapter.mediaConnected)
        .Flag(adapter.dhcpEnabled)
        .List(ipv4)
        .List(adapter.ipv6Addresses)
        .Text(adapter.dhcpGateway ? FormatIpv4(*adapter.dhcpGateway) : "")
        .List(FormatAddresses(adapter.dhcpDnsServers))
        .List(FormatAddresses(adapter.staticDnsServers))
        .Flag(adapter.dnsFromDhcp)
        .List(adapter.ipv6DnsServers)
        .Flag(adapter.ipv6DnsFromDhcp)
        .Num(adapter.interfaceMetric)
        .Flag(adapter.automaticMetric);
    lines.push_back(line.line());
}

// Reads the fields in exactly the order WriteAdapter writes them, stopping at the first one that
// fails.
bool ReadAdapter(LineReader& in, MachineState& machine) {
    Adapter adapter;
    std::uint32_t type = 0;
    std::vector<std::string> ipv4;
    std::string gateway;
    bool ok = in.Text(adapter.name) && in.Num(adapter.ifIndex) && in.Num(adapter.luid) &&
              in.Num(type) && in.Guid(adapter.guid) && in.Text(adapter.deviceInstanceId) &&
              in.Flag(adapter.physical) && in.Flag(adapter.present) &&
              in.Flag(adapter.adminEnabled) && in.Flag(adapter.mediaConnected) &&
              in.Flag(adapter.dhcpEnabled) && in.List(ipv4) && in.List(adapter.ipv6Addresses) &&
              in.Text(gateway) && in.AddressList(adapter.dhcpDnsServers) &&
              in.AddressList(adapter.staticDnsServers) && in.Flag(adapter.dnsFromDhcp) &&
              in.List(adapter.ipv6DnsServers) && in.Flag(adapter.ipv6DnsFromDhcp) &&
              in.Num(adapter.interfaceMetric) && in.Flag(adapter.automaticMetric);
    // An empty name or an ifIndex of 0 is refused.
    if (!ok || adapter.name.empty() || adapter.ifIndex == 0) {
        return false;
    }
    // Only these four type numbers are accepted before the cast to AdapterType.
    if (type != 6 && type != 24 && type != 53 && type != 71) {
        return false;
    }
    adapter.type = static_cast<AdapterType>(type);
    for (const std::string& item : ipv4) {
        std::size_t slash = item.find('/');
        auto address = ParseIpv4(std::string_view(item).substr(0, slash));
        unsigned length = 0;
        if (!address || slash == std::string::npos) {
            return false;
        }
        std::string_view rest = std::string_view(item).substr(slash + 1);
        auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), length);
        if (error != std::errc() || end != rest.data() + rest.size() || length > 32) {
            return false;
        }
        adapter.ipv4Addresses.push_back(Ipv4Prefix{*address, length});
    }
    if (!gateway.empty()) {
        adapter.dhcpGateway = ParseIpv4(gateway);
        if (!adapter.dhcpGateway) {
            return false;
        }
    }
    // A second adapter with the same ifIndex makes the whole file invalid.
    if (machine.FindAdapter(adapter.ifIndex) != nullptr) {
        return false;
    }
    machine.adapters.push_back(std::move(adapter));
    return true;
}

// Field order must match ReadFilter. The optional provider key is written as empty text when
// absent.
void WriteFilter(std::vector<std::string>& lines, const WfpFilterRecord& record) {
    const WfpFilter& filter = record.filter;
    std::vector<std::string> conditions;
    for (const WfpCondition& condition : filter.conditions) {
        conditions.push_back(EncodeCondition(condition));
    }
    LineWriter line("filter");
    line.Num(filter.id)
        .Text(FormatGuid(filter.key))
        .Text(filter.displayName)
        .Num(static_cast<unsigned>(filter.layer))
        .Text(FormatGuid(filter.sublayerKey))
        .Text(filter.providerKey ? FormatGuid(*filter.providerKey) : "")
        .Num(filter.weight)
        .Num(static_cast<unsigned>(filter.action))
        .Num(record.session)
        .List(conditions);
    lines.push_back(line.line());
}

// Empty text means no GUID. Any other text must parse, or the record fails.
bool ReadOptionalGuid(LineReader& in, std::optional<Guid>& out) {
    std::string text;
    if (!in.Text(text)) {
        return false;
    }
    if (text.empty()) {
        out.reset();
        return true;
    }
    out = ParseGuid(text);
    return out.has_value();
}

bool ReadFilter(LineReader& in, MachineState& machine) {
    WfpFilterRecord record;
    WfpFilter& filter = record.filter;
    unsigned layer = 0;
    unsigned action = 0;
    std::vector<std::string> conditions;
    // Layer and action are limited to 0 or 1 before their casts.
    bool ok = in.Num(filter.id) && in.Guid(filter.key) && in.Text(filter.displayName) &&
              in.Num(layer, 1) && in.Guid(filter.sublayerKey) &&
              ReadOptionalGuid(in, filter.providerKey) && in.Num(filter.weight) &&
              in.Num(action, 1) && in.Num(record.session) && in.List(conditions);
    if (!ok) {
        return false;
    }
    filter.layer = static_cast<WfpLayer>(layer);
    filter.action = static_cast<WfpAction>(action);
    for (const std::string& text : conditions) {
        WfpCondition condition;
        if (!DecodeCondition(text, condition)) {
            return false;
        }
        filter.conditions.push_back(std::move(condition));
    }
    machine.wfpFilters.push_back(std::move(record));
    return true;
}

// A regval belongs to the last regkey line read before it. EncodeMachine writes each key followed
// by its values, so a regval before any regkey is refused.
bool ReadRegistryValue(LineReader& in, MachineState& machine) {
    if (machine.registry.empty()) {
        return false;
    }
    RegistryEntry entry;
    unsigned type = 0;
    bool ok = in.Text(entry.name) && in.Num(type) && in.Num(entry.value.dword) &&
              in.Text(entry.value.text);
    // Only the type numbers 1, 3 and 4 are accepted before the cast to RegistryType.
    if (!ok || (type != 1 && type != 3 && type != 4)) {
        return false;
    }
    entry.value.type = static_cast<RegistryType>(type);
    machine.registry.back().values.push_back(std::move(entry));
    return true;
}

// Dispatches on the kind word, and an unknown kind fails. Several branches append their record
// before checking `ok`. A failure still discards the whole machine, so a half-read record never
// escapes DecodeMachine. The counters and proxy lines write straight into the machine, so a
// repeated line overwrites the earlier one.
bool ReadRecord(LineReader& in, MachineState& machine) {
    std::string_view kind = in.kind();
    if (kind == "counters") {
        return in.Num(machine.nextIfIndex) && in.Num(machine.nextLuidIndex) &&
               in.Num(machine.nextWfpId) && in.Num(machine.nextHandle) &&
               in.Num(machine.resolverFlushes);
    }
    if (kind == "adapter") {
        return ReadAdapter(in, machine);
    }
    if (kind == "route4") {
        Ipv4Route route;
        unsigned origin = 0;
        bool ok = in.Address(route.destination) && in.Address(route.mask) &&
                  in.Address(route.nextHop) && in.Num(route.ifIndex) && in.Num(route.routeMetric) &&
                  in.Num(origin, 2);
        route.origin = static_cast<RouteOrigin>(origin);
        machine.ipv4Routes.push_back(route);
        return ok;
    }
    if (kind == "route6") {
        Ipv6Route route;
        // The IPv6 prefix length is limited to 128, and the prefix and next hop are kept as text.
        bool ok = in.Text(route.prefix) && in.Num(route.prefixLength, 128) &&
                  in.Num(route.ifIndex) && in.Text(route.nextHop);
        machine.ipv6Routes.push_back(route);
        return ok;
    }
    if (kind == "regkey") {
        RegistryKey key;
        bool ok = in.Text(key.path) && !key.path.empty();
        machine.registry.push_back(std::move(key));
        return ok;
    }
    if (kind == "regval") {
        return ReadRegistryValue(in, machine);
    }
    if (kind == "provider") {
        WfpProviderRecord provider;
        bool ok =
            in.Guid(provider.key) && in.Text(provider.displayName) && in.Num(provider.session);
        machine.wfpProviders.push_back(std::move(provider));
        return ok;
    }
    if (kind == "sublayer") {
        WfpSublayerRecord sublayer;
        bool ok = in.Guid(sublayer.key) && in.Text(sublayer.displayName) &&
                  in.Num(sublayer.weight) && ReadOptionalGuid(in, sublayer.providerKey) &&
                  in.Num(sublayer.session);
        machine.wfpSublayers.push_back(std::move(sublayer));
        return ok;
    }
    if (kind == "filter") {
        return ReadFilter(in, machine);
    }
    if (kind == "session") {
        WfpSessionRecord session;
        bool ok = in.Num(session.id) && in.Flag(session.dynamic) && in.Owner(session.owner);
        machine.wfpSessions.push_back(session);
        return ok;
    }
    if (kind == "device") {
        DeviceRecord device;
        bool ok = in.Text(device.instanceId) && in.Text(device.friendlyName) &&
                  in.Text(device.description) && in.Guid(device.classGuid);
        machine.devices.push_back(std::move(device));
        // A device needs a non-empty instance id.
        return ok && !machine.devices.back().instanceId.empty();
    }
    if (kind == "rule") {
        FirewallRule rule;
        std::vector<std::string> settings;
        bool ok = in.Text(rule.name) && in.List(settings);
        for (const std::string& setting : settings) {
            // Splits at the first '=', so the value may contain '=': "a=b=c" gives key "a" and
            // value "b=c". A setting without '=' fails the record.
            std::size_t equals = setting.find('=');
            if (equals == std::string::npos) {
                return false;
            }
            rule.settings.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
        }
        machine.firewallRules.push_back(std::move(rule));
        return ok;
    }
    if (kind == "proxy") {
        return in.Num(machine.proxy.flags) && in.Text(machine.proxy.proxyServer) &&
               in.Text(machine.proxy.proxyBypass) && in.Num(machine.proxy.changeNotices);
    }
    if (kind == "wintun") {
        WintunHandleRecord handle;
        bool ok = in.Num(handle.handle) && in.Num(handle.ifIndex) && in.Owner(handle.owner);
        machine.wintunHandles.push_back(handle);
        return ok;
    }
    if (kind == "bridge") {
        BridgeRecord bridge;
        bool ok = in.Text(bridge.adapterName) && in.Text(bridge.socksHost) &&
                  in.Num(bridge.socksPort) && in.Owner(bridge.owner);
        machine.bridges.push_back(std::move(bridge));
        return ok;
    }
    return false;
}

}  // namespace

// Counters come first and the proxy line is always present. The record count written in "end N"
// covers every line between the header and that end line. For example, a machine whose only other
// record is one regkey with no values gives counters, regkey and proxy, and ends with "end 3".
std::string EncodeMachine(const MachineState& machine) {
    std::vector<std::string> lines;
    lines.push_back(LineWriter("counters")
                        .Num(machine.nextIfIndex)
                        .Num(machine.nextLuidIndex)
                        .Num(machine.nextWfpId)
                        .Num(machine.nextHandle)
                        .Num(machine.resolverFlushes)
                        .line());
    for (const Adapter& adapter : machine.adapters) {
        WriteAdapter(lines, adapter);
    }
    for (const Ipv4Route& route : machine.ipv4Routes) {
        lines.push_back(LineWriter("route4")
                            .Text(FormatIpv4(route.destination))
                            .Text(FormatIpv4(route.mask))
                            .Text(FormatIpv4(route.nextHop))
                            .Num(route.ifIndex)
                            .Num(route.routeMetric)
                            .Num(static_cast<unsigned>(route.origin))
                            .line());
    }
    for (const Ipv6Route& route : machine.ipv6Routes) {
        lines.push_back(LineWriter("route6")
                            .Text(route.prefix)
                            .Num(route.prefixLength)
                            .Num(route.ifIndex)
                            .Text(route.nextHop)
                            .line());
    }
    for (const RegistryKey& key : machine.registry) {
        lines.push_back(LineWriter("regkey").Text(key.path).line());
        for (const RegistryEntry& entry : key.values) {
            lines.push_back(LineWriter("regval")
                                .Text(entry.name)
                                .Num(static_cast<unsigned>(entry.value.type))
                                .Num(entry.value.dword)
                                .Text(entry.value.text)
                                .line());
        }
    }
    for (const WfpProviderRecord& provider : machine.wfpProviders) {
        lines.push_back(LineWriter("provider")
                            .Text(FormatGuid(provider.key))
                            .Text(provider.displayName)
                            .Num(provider.session)
                            .line());
    }
    for (const WfpSublayerRecord& sublayer : machine.wfpSublayers) {
        lines.push_back(LineWriter("sublayer")
                            .Text(FormatGuid(sublayer.key))
                            .Text(sublayer.displayName)
                            .Num(sublayer.weight)
                            .Text(sublayer.providerKey ? FormatGuid(*sublayer.providerKey) : "")
                            .Num(sublayer.session)
                            .line());
    }
    for (const WfpFilterRecord& filter : machine.wfpFilters) {
        WriteFilter(lines, filter);
    }
    for (const WfpSessionRecord& session : machine.wfpSessions) {
        lines.push_back(LineWriter("session")
                            .Num(session.id)
                            .Flag(session.dynamic)
                            .Num(static_cast<std::uint64_t>(session.owner.pid))
                            .Num(session.owner.startTime)
                            .line());
    }
    for (const DeviceRecord& device : machine.devices) {
        lines.push_back(LineWriter("device")
                            .Text(device.instanceId)
                            .Text(device.friendlyName)
                            .Text(device.description)
                            .Text(FormatGuid(device.classGuid))
                            .line());
    }
    for (const FirewallRule& rule : machine.firewallRules) {
        std::vector<std::string> settings;
        for (const auto& [key, value] : rule.settings) {
            settings.push_back(key + "=" + value);
        }
        lines.push_back(LineWriter("rule").Text(rule.name).List(settings).line());
    }
    lines.push_back(LineWriter("proxy")
                        .Num(machine.proxy.flags)
                        .Text(machine.proxy.proxyServer)
                        .Text(machine.proxy.proxyBypass)
                        .Num(machine.proxy.changeNotices)
                        .line());
    for (const WintunHandleRecord& handle : machine.wintunHandles) {
        lines.push_back(LineWriter("wintun")
                            .Num(handle.handle)
                            .Num(handle.ifIndex)
                            .Num(static_cast<std::uint64_t>(handle.owner.pid))
                            .Num(handle.owner.startTime)
                            .line());
    }
    for (const BridgeRecord& bridge : machine.bridges) {
        lines.push_back(LineWriter("bridge")
                            .Text(bridge.adapterName)
                            .Text(bridge.socksHost)
                            .Num(bridge.socksPort)
                            .Num(static_cast<std::uint64_t>(bridge.owner.pid))
                            .Num(bridge.owner.startTime)
                            .line());
    }
    // Every line, the end line included, ends with '\n', which DecodeMachine checks to detect
    // truncation.
    std::string text(kStateHeader);
    text += '\n';
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    text += "end " + std::to_string(lines.size()) + "\n";
    return text;
}

// The whole file is rejected at the first problem. `machine` stays empty and `problem` says why,
// naming the line as a person counts it, from 1 at the header.
DecodeResult DecodeMachine(std::string_view text) {
    DecodeResult result;
    if (text.empty()) {
        result.problem = "the file is empty";
        return result;
    }
    if (text.back() != '\n') {
        result.problem = "the file is truncated (no line end after the last line)";
        return result;
    }
    // The final '\n' is dropped before splitting, so no empty last line appears. lines[0] exists
    // because SplitOn always yields at least one part.
    std::vector<std::string_view> lines = SplitOn(text.substr(0, text.size() - 1), '\n');
    if (lines[0] != kStateHeader) {
        result.problem = "unknown header (expected \"" + std::string(kStateHeader) + "\")";
        return result;
    }
    MachineState machine;
    // The proxy is reset to its defaults; only a "proxy" line changes it.
    machine.proxy = ProxySettings{};
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string number = "line " + std::to_string(i + 1);
        if (lines[i].empty()) {
            result.problem = number + ": empty line";
            return result;
        }
        // This is checked before parsing a record, so no record kind can be "end".
        if (lines[i].starts_with("end ")) {
            std::string_view count = lines[i].substr(4);
            std::size_t expected = 0;
            auto [end, error] =
                std::from_chars(count.data(), count.data() + count.size(), expected);
            // The count must equal i - 1, the number of records between the header and this line,
            // and the end line must be the last one. For example, header, counters, proxy and "end
            // 2" put the end at i = 3, and 3 - 1 = 2 matches.
            if (error != std::errc() || end != count.data() + count.size() || expected != i - 1 ||
                i + 1 != lines.size()) {
                result.problem = number + ": the record count does not match the file";
                return result;
            }
            result.machine = std::move(machine);
            return result;
        }
        LineReader reader(lines[i]);
        if (!ReadRecord(reader, machine) || !reader.AtEnd()) {
            // The kind is cut to 32 characters, so a damaged line cannot make the message
            // arbitrarily long.
            result.problem =
                number + ": malformed \"" + std::string(reader.kind().substr(0, 32)) + "\" record";
            return result;
        }
    }
    result.problem = "the file is truncated (no end line)";
    return result;
}

}  // namespace tarnvel::platform::winsim
