// The far ends of a relayed session for the library's tests: a master server, a punchthrough and
// proxy server, and a device end bridged to the Zubra simulator. Written from README.md beside
// this file; it shares no code with the library.

#include <enet/enet.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Payload bytes per data chunk. Together with the 13-byte header (type byte, a fixed word, the
// sequence number and the length, each word 4 bytes) it fills kDataSize exactly: 13 + 4076 = 4089.
constexpr size_t kChunk = 4076;
// Every data message goes out at this full size, zero-padded after its payload, however short the
// payload is.
constexpr size_t kDataSize = 4089;

// Filled by main from flag–value pairs. master, server, punch and proxy mean success as "accept"
// or "ok"; any other value is read with atoi as the numeric code to answer with, so "--server 7"
// answers code 7.
struct Options
{
    std::string deviceId = "DEV1";
    int zubraPort = 0;
    std::string password = "QX4HTRNW";
    std::string master = "accept";
    std::string server = "accept";
    std::string punch = "ok";
    std::string proxy = "ok";
    std::string log;
    int overflowAfter = -1; // device end: chunks sent before one that claims too much
};

// The role threads share one log file, so each line is written under this lock and flushed at once
// for a test reading the file while the relay runs.
std::mutex g_logLock;
FILE* g_log = nullptr;

void logLine(const std::string& line)
{
    std::lock_guard<std::mutex> l(g_logLock);
    if (g_log) {
        std::fprintf(g_log, "%s\n", line.c_str());
        std::fflush(g_log);
    }
}

// Little-endian whatever the host order, and get32 is its inverse. Example: 5000 (0x1388) is
// stored as 88 13 00 00.
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// ENet keeps the host in network byte order and the port in host order, which is why the host goes
// straight into in_addr while the port is printed as it is.
std::string addressText(const ENetAddress& a)
{
    char ip[INET_ADDRSTRLEN] = {};
    in_addr in{};
    in.s_addr = a.host;
    inet_ntop(AF_INET, &in, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(a.port);
}

// Every message is reliable on channel 0, the only channel makeHost creates.
void sendTo(ENetPeer* peer, const std::vector<uint8_t>& m)
{
    ENetPacket* p = enet_packet_create(m.data(), m.size(), ENET_PACKET_FLAG_RELIABLE);
    enet_peer_send(peer, 0, p);
}

ENetHost* makeHost(int peers)
{
    ENetAddress a{};
    enet_address_set_host(&a, "127.0.0.1");
    a.port = 0;
    ENetHost* h = enet_host_create(&a, static_cast<size_t>(peers), 1, 0, 0);
    if (h) {
        // enet_host_create leaves the bound port unknown when asked for any.
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        // The port is read back from the socket so main can print it and hand the device and proxy
        // addresses to the server thread.
        getsockname(h->socket, reinterpret_cast<sockaddr*>(&sa), &len);
        h->address.port = ntohs(sa.sin_port);
    }
    return h;
}

// Accepting side of the handshake; returns true when accepted.
bool acceptHello(ENetPeer* peer, const uint8_t* d, size_t n, const std::string* password)
{
    // A hello is a 0 byte, 'H', then the password text. A malformed message is ignored, a wrong
    // password disconnects with data 1, and a null password accepts any text. An accepted hello is
    // answered with 0 'A'.
    if (n < 2 || d[0] != 0 || d[1] != 'H')
        return false;
    const std::string given(reinterpret_cast<const char*>(d + 2), n - 2);
    if (password && given != *password) {
        enet_peer_disconnect(peer, 1);
        return false;
    }
    sendTo(peer, {0, 'A'});
    return true;
}

// Checks hellos against the configured password. A type-135 message of at least 109 bytes carries
// a 64-byte id at offset 37 and gets a 37-byte type-136 reply: up to 32 id bytes at offset 1 and
// the code at 33. With master "silence" the ask is logged but never answered.
void runMaster(ENetHost* h, const Options& o, const std::atomic<bool>& stop)
{
    while (!stop) {
        ENetEvent e{};
        if (enet_host_service(h, &e, 50) <= 0)
            continue;
        if (e.type != ENET_EVENT_TYPE_RECEIVE)
            continue;
        const uint8_t* d = e.packet->data;
        const size_t n = e.packet->dataLength;
        if (n >= 2 && d[0] == 0) {
            const bool ok = acceptHello(e.peer, d, n, &o.password);
            logLine(std::string("master hello ") + (ok ? "accepted" : "refused"));
        } else if (n >= 109 && d[0] == 135) {
            // One extra zero byte, so the 64 copied bytes always end in a terminator for strlen
            // and logging.
            char id[65] = {};
            std::memcpy(id, d + 37, 64);
            logLine(std::string("master ask ") + id);
            if (o.master != "silence") {
                std::vector<uint8_t> m(37, 0);
                m[0] = 136;
                // Ids longer than 32 bytes are cut to 32; shorter ones leave the remaining bytes
                // zero.
                std::memcpy(&m[1], id, std::min<size_t>(32, std::strlen(id)));
                const int code = o.master == "accept" ? 0 : std::atoi(o.master.c_str());
                put32(&m[33], static_cast<uint32_t>(code));
                sendTo(e.peer, m);
            }
        }
        // Received packets belong to this loop and are freed after every branch, whether it
        // matched or not.
        enet_packet_destroy(e.packet);
    }
}

// A device end or a proxy: each accepted connection is joined to a far end.
struct Bridge
{
    ENetPeer* peer = nullptr;
    int tcp = -1;                              // device end: the Zubra simulator's connection
    ENetPeer* far = nullptr;                   // proxy: its own connection to the device end
    std::vector<std::vector<uint8_t>> pending; // proxy: messages before the far end accepted
    // Set when the device end answers the proxy's own hello. Until then the client's messages wait
    // in pending.
    bool farReady = false;
};

// Cuts one read from the Zubra connection into kChunk pieces, numbered from one sequence counter
// shared by all device peers. overflow counts calls: at 0 one oversized chunk goes out ahead of
// the data, and then overflow drops to -1 and stays there. Example: overflowAfter 2 sends the
// first two reads normally and puts the bad chunk before the third.
void sendChunks(ENetPeer* peer, const uint8_t* data, size_t n, uint32_t* seq, int* overflow)
{
    if (*overflow == 0) {
        // A chunk whose length field claims more than a chunk can hold.
        std::vector<uint8_t> m(kDataSize, 0);
        m[0] = 139;
        put32(&m[1], 0x0064000A);
        put32(&m[5], ++*seq);
        put32(&m[9], 5000);
        sendTo(peer, m);
    }
    if (*overflow >= 0)
        --*overflow;
    // Example: a 10000-byte read becomes chunks of 4076, 4076 and 1848 bytes.
    for (size_t at = 0; at < n; at += kChunk) {
        const size_t len = std::min(kChunk, n - at);
        std::vector<uint8_t> m(kDataSize, 0);
        m[0] = 139;
        put32(&m[1], 0x0064000A);
        put32(&m[5], ++*seq);
        put32(&m[9], static_cast<uint32_t>(len));
        std::memcpy(&m[13], data + at, len);
        sendTo(peer, m);
    }
}

// Each pass polls the ENet socket and every open Zubra socket for up to 20 ms, forwards Zubra
// bytes as chunks to the matching peer, then drains ENet events without waiting. A hello opens a
// loopback TCP connection to the Zubra simulator, and type-139 chunks are written to it.
void runDevice(ENetHost* h, const Options& o, const std::atomic<bool>& stop)
{
    std::map<ENetPeer*, Bridge> bridges;
    uint32_t seq = 0;
    int overflow = o.overflowAfter;
    while (!stop) {
        // The fd list is rebuilt every pass because bridges gain and lose sockets inside the loop.
        // owners[i] maps fds[i] back to its peer, and slot 0 is the ENet socket.
        std::vector<pollfd> fds = {{h->socket, POLLIN, 0}};
        std::vector<ENetPeer*> owners = {nullptr};
        for (auto& b : bridges) {
            if (b.second.tcp >= 0) {
                fds.push_back({b.second.tcp, POLLIN, 0});
                owners.push_back(b.first);
            }
        }
        poll(fds.data(), fds.size(), 20);
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Bridge& b = bridges[owners[i]];
            uint8_t buf[65536];
            const ssize_t r = recv(b.tcp, buf, sizeof buf, 0);
            // A closed or failed Zubra side closes the socket and disconnects the peer once its
            // queued packets have gone out.
            if (r <= 0) {
                close(b.tcp);
                b.tcp = -1;
                enet_peer_disconnect_later(b.peer, 21);
                continue;
            }
            sendChunks(b.peer, buf, static_cast<size_t>(r), &seq, &overflow);
        }
        ENetEvent e{};
        // Timeout 0, because the poll above has already done the waiting.
        while (enet_host_service(h, &e, 0) > 0) {
            if (e.type == ENET_EVENT_TYPE_CONNECT) {
                bridges[e.peer].peer = e.peer;
            } else if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
                auto it = bridges.find(e.peer);
                if (it != bridges.end()) {
                    if (it->second.tcp >= 0)
                        close(it->second.tcp);
                    bridges.erase(it);
                }
                logLine("device disconnected");
            } else if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                const uint8_t* d = e.packet->data;
                const size_t n = e.packet->dataLength;
                // operator[] creates the entry if it is missing, so peer is set here as well as on
                // CONNECT.
                Bridge& b = bridges[e.peer];
                b.peer = e.peer;
                if (n >= 2 && d[0] == 0 && acceptHello(e.peer, d, n, nullptr)) {
                    b.tcp = socket(AF_INET, SOCK_STREAM, 0);
                    sockaddr_in sa{};
                    sa.sin_family = AF_INET;
                    sa.sin_port = htons(static_cast<uint16_t>(o.zubraPort));
                    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    if (connect(b.tcp, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
                        close(b.tcp);
                        b.tcp = -1;
                        enet_peer_disconnect(e.peer, 21);
                    }
                    logLine("device accepted " + addressText(e.peer->address));
                } else if (n >= 13 && d[0] == 139 && b.tcp >= 0) {
                    const uint32_t len = get32(d + 9);
                    // A chunk whose claimed length exceeds kChunk or the packet is dropped whole,
                    // as is the 5000-byte claim from sendChunks. The loop handles partial sends
                    // and stops on an error.
                    if (len <= kChunk && 13 + len <= n) {
                        size_t done = 0;
                        while (done < len) {
                            const ssize_t w =
                                ::send(b.tcp, d + 13 + done, len - done, MSG_NOSIGNAL);
                            if (w <= 0)
                                break;
                            done += static_cast<size_t>(w);
                        }
                    }
                }
                enet_packet_destroy(e.packet);
            }
        }
        // Sends queued by both halves of the pass go out here once per pass.
        enet_host_flush(h);
    }
}

// A client that says hello gets its own outgoing connection to the device end. The proxy says
// hello there itself and keeps the client's messages in pending until the device answers 'A';
// after that, messages pass unchanged both ways. A disconnect on either side disconnects the
// other.
void runProxy(ENetHost* h, ENetAddress device, const std::atomic<bool>& stop)
{
    std::map<ENetPeer*, Bridge> clients; // by the client's peer
    std::map<ENetPeer*, ENetPeer*> farToClient;
    while (!stop) {
        ENetEvent e{};
        if (enet_host_service(h, &e, 20) <= 0)
            continue;
        // Handles the event returned by the blocking call, then drains the rest without waiting.
        do {
            auto toClient = farToClient.find(e.peer);
            // Both clients and the proxy's own device connections live on this one host.
            // farToClient tells them apart.
            const bool fromFar = toClient != farToClient.end();
            // A client's CONNECT needs no action. Only the proxy's outgoing connection sends a
            // hello, with no password, since the device end checks none.
            if (e.type == ENET_EVENT_TYPE_CONNECT && fromFar) {
                sendTo(e.peer, {0, 'H'});
            } else if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
                if (fromFar) {
                    enet_peer_disconnect(toClient->second, 21);
                    clients.erase(toClient->second);
                    farToClient.erase(toClient);
                } else {
                    auto c = clients.find(e.peer);
                    if (c != clients.end()) {
                        if (c->second.far)
                            enet_peer_disconnect(c->second.far, 21);
                        clients.erase(c);
                    }
                }
            } else if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                const uint8_t* d = e.packet->data;
                const size_t n = e.packet->dataLength;
                if (fromFar) {
                    Bridge& b = clients[toClient->second];
                    if (n >= 2 && d[0] == 0 && d[1] == 'A') {
                        b.farReady = true;
                        for (auto& m : b.pending)
                            sendTo(b.far, m);
                        b.pending.clear();
                    } else {
                        // Everything from the device end except its accept reply goes to the
                        // client as it is.
                        sendTo(toClient->second, std::vector<uint8_t>(d, d + n));
                    }
                } else if (n >= 2 && d[0] == 0) {
                    if (acceptHello(e.peer, d, n, nullptr)) {
                        Bridge& b = clients[e.peer];
                        b.peer = e.peer;
                        b.far = enet_host_connect(h, &device, 1, 0);
                        if (b.far)
                            farToClient[b.far] = e.peer;
                        logLine("proxy joined " + addressText(e.peer->address));
                    }
                } else {
                    Bridge& b = clients[e.peer];
                    std::vector<uint8_t> m(d, d + n);
                    if (b.farReady)
                        sendTo(b.far, m);
                    else
                        b.pending.push_back(std::move(m));
                }
                enet_packet_destroy(e.packet);
            }
        } while (enet_host_service(h, &e, 0) > 0);
        enet_host_flush(h);
    }
}

// A type-137 ask (id at offset 37) gets a 133-byte type-138 reply holding "guid-" plus the id, cut
// to 127 bytes, at offset 1 and the code at 129. For 150, "ok" answers 67 followed by the device's
// "ip:port" and a zero byte; any other value answers a single code byte. For 151, "ok" answers
// 152, 0, the proxy's "ip:port" and a zero byte; otherwise it answers 152 then the code.
void runServer(ENetHost* h, const Options& o, ENetAddress device, ENetAddress proxy,
               const std::atomic<bool>& stop)
{
    while (!stop) {
        ENetEvent e{};
        if (enet_host_service(h, &e, 50) <= 0 || e.type != ENET_EVENT_TYPE_RECEIVE)
            continue;
        const uint8_t* d = e.packet->data;
        const size_t n = e.packet->dataLength;
        if (n >= 2 && d[0] == 0) {
            // The server takes any password, and the result is not used.
            acceptHello(e.peer, d, n, nullptr);
        } else if (n >= 109 && d[0] == 137) {
            char id[65] = {};
            std::memcpy(id, d + 37, 64);
            logLine(std::string("server ask ") + id);
            std::vector<uint8_t> m(133, 0);
            m[0] = 138;
            const std::string guid = std::string("guid-") + id;
            std::memcpy(&m[1], guid.data(), std::min<size_t>(127, guid.size()));
            const int code = o.server == "accept" ? 0 : std::atoi(o.server.c_str());
            put32(&m[129], static_cast<uint32_t>(code));
            sendTo(e.peer, m);
        } else if (n >= 1 && d[0] == 150) {
            logLine("server punch " + o.punch);
            if (o.punch == "ok") {
                std::vector<uint8_t> m = {67};
                const std::string a = addressText(device);
                m.insert(m.end(), a.begin(), a.end());
                m.push_back(0);
                sendTo(e.peer, m);
            } else {
                sendTo(e.peer, {static_cast<uint8_t>(std::atoi(o.punch.c_str()))});
            }
        } else if (n >= 1 && d[0] == 151) {
            logLine("server proxy " + o.proxy);
            std::vector<uint8_t> m = {152};
            if (o.proxy == "ok") {
                m.push_back(0);
                const std::string a = addressText(proxy);
                m.insert(m.end(), a.begin(), a.end());
                m.push_back(0);
            } else {
                m.push_back(static_cast<uint8_t>(std::atoi(o.proxy.c_str())));
            }
            sendTo(e.peer, m);
        }
        enet_packet_destroy(e.packet);
        enet_host_flush(h);
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    // Arguments come as flag–value pairs. Unknown flags are skipped, and a trailing flag with no
    // value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--device-id")
            o.deviceId = v;
        else if (k == "--zubra-port")
            o.zubraPort = std::atoi(v.c_str());
        else if (k == "--password")
            o.password = v;
        else if (k == "--master")
            o.master = v;
        else if (k == "--server")
            o.server = v;
        else if (k == "--punch")
            o.punch = v;
        else if (k == "--proxy")
            o.proxy = v;
        else if (k == "--log")
            o.log = v;
        else if (k == "--overflow-after")
            o.overflowAfter = std::atoi(v.c_str());
    }
    if (!o.log.empty())
        g_log = std::fopen(o.log.c_str(), "a");
    if (enet_initialize() != 0)
        return 1;
    // Each role has its own host and its own thread, so no ENet host is shared between threads.
    // The counts cap the peers per role.
    ENetHost* master = makeHost(8);
    ENetHost* server = makeHost(32);
    ENetHost* device = makeHost(32);
    ENetHost* proxy = makeHost(64);
    if (!master || !server || !device || !proxy)
        return 1;
    // Only the master and server ports are printed. Clients learn the device and proxy addresses
    // from the server's punch and proxy answers.
    std::printf("PORTS %u %u\n", master->address.port, server->address.port);
    std::fflush(stdout);
    std::atomic<bool> stop{false};
    // Set to loopback explicitly because the server sends these addresses to clients as text.
    ENetAddress deviceAddr = device->address, proxyAddr = proxy->address;
    enet_address_set_host(&deviceAddr, "127.0.0.1");
    enet_address_set_host(&proxyAddr, "127.0.0.1");
    std::thread t1(runMaster, master, std::cref(o), std::cref(stop));
    std::thread t2(runServer, server, std::cref(o), deviceAddr, proxyAddr, std::cref(stop));
    std::thread t3(runDevice, device, std::cref(o), std::cref(stop));
    std::thread t4(runProxy, proxy, deviceAddr, std::cref(stop));
    // Ends with its standard input (the test that started it).
    char c;
    // Blocks until the parent closes the pipe or exits. Each thread then sees stop within its 20
    // or 50 ms wait.
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    stop = true;
    t1.join();
    t2.join();
    t3.join();
    t4.join();
    return 0;
}
