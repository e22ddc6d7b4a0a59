/*
 * Runs the probe exchanges over an already connected TcpStream. An optional SOCKS5 CONNECT
 * handshake comes first, then either an HTTP GET or a TLS ClientHello goes out, and answer bytes
 * are read until ClassifyProbeAnswer can decide. Socks5Connect reads exactly the length of the
 * proxy's reply, so when it is used first on a stream, ExchangeProbeRequest's first read starts at
 * the target's own answer. The small builders produce big-endian, length-prefixed byte blocks.
 */
#include "platform/probe_exchange.h"

#include <algorithm>
#include <array>
#include <random>

namespace tarnvel::platform {

namespace {

// Each Receive gets the full time limit, so the total wait can exceed `milliseconds`. A time-out,
// an error or the peer closing first all give false.
bool ReceiveExactly(TcpStream& stream, char* buffer, std::size_t size, std::uint32_t milliseconds) {
    std::size_t done = 0;
    while (done < size) {
        auto got = stream.Receive(buffer + done, size - done, milliseconds);
        if (!got || *got == 0) {
            return false;
        }
        done += *got;
    }
    return true;
}

// Dotted IPv4 with four parts 0..255, nothing else.
bool ParseDottedIpv4(const std::string& text, std::array<std::uint8_t, 4>& out) {
    std::size_t part = 0;
    unsigned value = 0;
    std::size_t digits = 0;
    // The pass at `i == text.size()` ends the last part. "1.2.3" ends with 3 parts, "1..2.3" has
    // an empty part and "1.2.3.4.5" overflows `part`, and all three fail. Leading zeros are
    // accepted.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            if (digits == 0 || part >= 4) {
                return false;
            }
            out[part++] = static_cast<std::uint8_t>(value);
            value = 0;
            digits = 0;
            continue;
        }
        if (text[i] < '0' || text[i] > '9' || ++digits > 3) {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        if (value > 255) {
            return false;
        }
    }
    return part == 4;
}

// Writes the low 16 bits, high byte first. Higher bits are dropped.
void AppendU16(std::string& out, unsigned value) {
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

void AppendRandom(std::string& out, std::size_t count) {
    std::random_device source;
    for (std::size_t i = 0; i < count; ++i) {
        out += static_cast<char>(source() & 0xFF);
    }
}

// Wraps `body` in a block with a big-endian length prefix of `lengthBytes`.
std::string WithLength(const std::string& body, int lengthBytes) {
    // With 2 length bytes and a 300-byte body, the prefix is 0x01 0x2C.
    std::string out;
    for (int shift = (lengthBytes - 1) * 8; shift >= 0; shift -= 8) {
        out += static_cast<char>((body.size() >> shift) & 0xFF);
    }
    out.append(body);
    return out;
}

std::string Extension(unsigned type, const std::string& body) {
    std::string out;
    AppendU16(out, type);
    out.append(WithLength(body, 2));
    return out;
}

}  // namespace

bool Socks5Connect(TcpStream& stream, const std::string& host, std::uint16_t port,
                   std::uint32_t milliseconds) {
    // A domain name's length must fit the single length byte of the request.
    if (host.empty() || host.size() > 255) {
        return false;
    }
    // The greeting is version 5 offering one method, no authentication. The reply must choose that
    // method.
    if (!stream.SendAll(std::string("\x05\x01\x00", 3), milliseconds)) {
        return false;
    }
    char choice[2];
    if (!ReceiveExactly(stream, choice, 2, milliseconds) || choice[0] != 0x05 ||
        choice[1] != 0x00) {
        return false;
    }
    // The request is version 5, command 1 (connect), reserved 0. Then address type 1 with four raw
    // bytes, or type 3 with a length byte and the name.
    std::string request("\x05\x01\x00", 3);
    std::array<std::uint8_t, 4> address{};
    if (ParseDottedIpv4(host, address)) {
        request += '\x01';
        request.append(reinterpret_cast<const char*>(address.data()), address.size());
    } else {
        request += '\x03';
        request += static_cast<char>(host.size());
        request += host;
    }
    AppendU16(request, port);
    if (!stream.SendAll(request, milliseconds)) {
        return false;
    }
    char head[4];
    // head[1] 0 means the proxy granted the connect. head[3] is the type of the bound address that
    // follows.
    if (!ReceiveExactly(stream, head, 4, milliseconds) || head[0] != 0x05 || head[1] != 0x00) {
        return false;
    }
    // The bound address that follows has the length its type says.
    std::size_t rest = 0;
    switch (static_cast<unsigned char>(head[3])) {
        case 0x01:
            rest = 4 + 2;
            break;
        case 0x04:
            rest = 16 + 2;
            break;
        case 0x03: {
            char length = 0;
            if (!ReceiveExactly(stream, &length, 1, milliseconds)) {
                return false;
            }
            rest = static_cast<unsigned char>(length) + 2u;
            break;
        }
        default:
            return false;
    }
    // 260 bytes cover the longest rest: 255 name bytes plus a 2-byte port.
    std::array<char, 260> ignored{};
    return ReceiveExactly(stream, ignored.data(), rest, milliseconds);
}

std::string BuildHttpGet(const ProbeRequest& request) {
    std::string text = "GET ";
    text.append(request.path);
    text.append(" HTTP/1.1\r\nHost: ");
    text.append(request.host);
    // The port appears in Host only when it differs from the scheme's default: TLS on 443 or plain
    // on 80 leave it out, while 8080 gives "host:8080". The path is sent as given.
    if (request.port != (request.tls ? 443 : 80)) {
        text.append(":");
        text.append(std::to_string(request.port));
    }
    text.append("\r\nUser-Agent: Tarnvel/1.0\r\nAccept: */*\r\nConnection: close\r\n\r\n");
    return text;
}

// The random, session id and key share are fresh random bytes on every call. Only the first bytes
// of whatever comes back are examined.
std::string BuildTlsClientHello(const std::string& host) {
    std::string hello;
    AppendU16(hello, 0x0303);  // legacy version TLS 1.2
    AppendRandom(hello, 32);
    hello += static_cast<char>(32);  // legacy session id, as TLS 1.3 clients send
    AppendRandom(hello, 32);
    std::string suites;
    for (unsigned suite :
         {0x1301u, 0x1302u, 0x1303u, 0xC02Bu, 0xC02Fu, 0xC02Cu, 0xC030u, 0xCCA9u, 0xCCA8u}) {
        AppendU16(suites, suite);
    }
    hello += WithLength(suites, 2);
    hello += std::string("\x01\x00", 2);  // null compression only

    std::string extensions;
    // The name is skipped when empty or over 255 bytes. The nesting is a list length, then name
    // type 0 and a 2-byte name length.
    if (!host.empty() && host.size() <= 255) {
        std::string name("\x00", 1);
        name += WithLength(host, 2);
        extensions += Extension(0x0000, WithLength(name, 2));  // server_name
    }
    std::string groups;
    AppendU16(groups, 0x001D);  // x25519
    AppendU16(groups, 0x0017);  // secp256r1
    extensions += Extension(0x000A, WithLength(groups, 2));
    extensions += Extension(0x000B, std::string("\x01\x00", 2));  // uncompressed points
    std::string algorithms;
    for (unsigned algorithm :
         {0x0403u, 0x0804u, 0x0401u, 0x0503u, 0x0805u, 0x0501u, 0x0806u, 0x0601u}) {
        AppendU16(algorithms, algorithm);
    }
    extensions += Extension(0x000D, WithLength(algorithms, 2));
    std::string versions;
    AppendU16(versions, 0x0304);
    AppendU16(versions, 0x0303);
    // supported_versions is the one list here with a 1-byte length.
    extensions += Extension(0x002B, WithLength(versions, 1));
    std::string share;
    AppendU16(share, 0x001D);
    std::string key;
    AppendRandom(key, 32);
    share += WithLength(key, 2);
    extensions += Extension(0x0033, WithLength(share, 2));
    hello += WithLength(extensions, 2);

    // Handshake type 1 with a 3-byte length, wrapped in a handshake record (type 0x16) whose
    // record version is 0x0301.
    std::string handshake("\x01", 1);
    handshake += WithLength(hello, 3);
    std::string record("\x16\x03\x01", 3);
    record.append(WithLength(handshake, 2));
    return record;
}

// Returns 1 for a matching answer, -1 for a wrong one and 0 when more bytes are needed. For plain
// HTTP, "HT" gives 0, "HTTP/" gives 1 and "HTML" gives -1. For TLS, the first byte must be an
// alert or handshake record type and the second 0x03.
int ClassifyProbeAnswer(bool tls, std::string_view firstBytes) {
    if (tls) {
        if (firstBytes.size() < 2) {
            return 0;
        }
        const auto type = static_cast<unsigned char>(firstBytes[0]);
        return (type == 0x15 || type == 0x16) && firstBytes[1] == 0x03 ? 1 : -1;
    }
    constexpr std::string_view kStatusLine = "HTTP/";
    const std::size_t n = std::min(firstBytes.size(), kStatusLine.size());
    if (firstBytes.substr(0, n) != kStatusLine.substr(0, n)) {
        return -1;
    }
    return n == kStatusLine.size() ? 1 : 0;
}

bool ExchangeProbeRequest(TcpStream& stream, const ProbeRequest& request,
                          std::uint32_t milliseconds) {
    const std::string bytes =
        request.tls ? BuildTlsClientHello(request.host) : BuildHttpGet(request);
    if (!stream.SendAll(bytes, milliseconds)) {
        return false;
    }
    std::string answer;
    std::array<char, 512> buffer{};
    for (;;) {
        // Reads until the answer is decisive. A close or time-out before a verdict gives false,
        // and each read has its own time limit.
        auto got = stream.Receive(buffer.data(), buffer.size(), milliseconds);
        if (!got || *got == 0) {
            return false;
        }
        answer.append(buffer.data(), *got);
        const int verdict = ClassifyProbeAnswer(request.tls, answer);
        if (verdict != 0) {
            return verdict > 0;
        }
    }
}

}  // namespace tarnvel::platform
