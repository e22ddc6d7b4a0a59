/*
 * Adds Xray's own TUN inbound to the configuration by editing the text. The input comes back
 * unchanged when it already names the "tun" protocol or has no "inbounds" list. Otherwise the
 * function builds a "tun-in" object whose DNS list comes from GetDnsServerList and inserts it at
 * the list's opening bracket through InsertLeadingMembers, so it becomes the first inbound.
 */
#include "xrayconfig/native_tun.h"

#include "xrayconfig/config_regex.h"
#include "xrayconfig/dns_servers.h"
#include "xrayconfig/text_edit.h"

namespace tarnvel::xrayconfig {

std::string InjectNativeTunInbound(std::string_view config,
                                   const std::vector<std::string>& dnsServers) {
    std::string text(config);
    // Only these two spellings, with no space or one space after the colon and in exact letter
    // case, count as an existing TUN inbound.
    if (FindLiteral(text, 0, "\"protocol\":\"tun\"", false) != std::string::npos ||
        FindLiteral(text, 0, "\"protocol\": \"tun\"", false) != std::string::npos) {
        return text;
    }
    const std::size_t inbounds = FindQuotedKey(text, "inbounds");
    if (inbounds == kNotFound) {
        return text;
    }
    // This is the first '[' after the key, which is taken to be the start of the inbounds list.
    const std::size_t open = text.find('[', inbounds);
    if (open == std::string::npos) {
        return text;
    }
    // GetDnsServerList never returns an empty list, so the inbound's "dns" array always has at
    // least one server.
    const std::string dns = JoinQuoted(GetDnsServerList(dnsServers), ",");
    const std::string inbound =
        "\n"
        "    {\n"
        "      \"tag\": \"tun-in\",\n"
        "      \"protocol\": \"tun\",\n"
        "      \"settings\": {\n"
        "        \"name\": \"Tarnvel\",\n"
        "        \"desc\": \"Tarnvel\",\n"
        "        \"mtu\": 1500,\n"
        "        \"gateway\": [\"10.0.85.1/24\"],\n"
        "        \"dns\": [" +
        dns +
        "],\n"
        "        \"autoSystemRoutingTable\": [\"0.0.0.0/0\", \"::/0\"],\n"
        "        \"autoOutboundsInterface\": \"auto\"\n"
        "      },\n"
        "      \"sniffing\": {\n"
        "        \"enabled\": true,\n"
        "        \"destOverride\": [\"http\", \"tls\", \"quic\"]\n"
        "      }\n"
        "    },";
    // The new text goes in at the '[' found above, so the inbound comes before the members that
    // were already in the list.
    InsertLeadingMembers(text, open, inbound);
    return text;
}

}  // namespace tarnvel::xrayconfig
