/*
 * Joins a device in two phases, each ended by finishWait, a cancel or the timeout that waitPhase
 * waits on. In the first phase a one-connection host asks the master and is then stopped. In the
 * second a data host asks the server and opens a path to the device, either punched (m_path 0) or
 * through a proxy (m_path 1). Each host's events are drained by its own thread into onMaster or
 * onData. Data chunks from the device go into m_rx, which Recv reads from; m_lock and m_cv guard
 * the path, the device endpoint, the relay records and m_rx, which the data thread and callers
 * share.
 */
#include "p2p_client.h"

#include "common/dl_limits.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

using namespace std::chrono_literals;

enum : int {
    kReasonMasterError = 110,
    kReasonMasterTimeout = 111,
    kReasonMasterJoin = 112,
    kReasonDeviceNotFound = 113,
    kReasonNotConnected = 114,
    kReasonServerNotFound = 115,
    kReasonMasterStart = 116,
    kReasonServerError = 120,
    kReasonPathTimeout = 121,
    kReasonServerJoin = 122,
    kReasonDeviceGone = 123,
    kReasonUpdate = 124,
    kReasonDataStart = 125,
    kReasonKill = 34,
    kReasonSync = 19,
    kReasonMalloc = 20,
};

enum : uint8_t {
    kMsgMasterAsk = 135,
    kMsgMasterAnswer = 136,
    kMsgServerAsk = 137,
    kMsgServerAnswer = 138,
    kMsgData = 139,
    kMsgPunchAsk = 150,
    kMsgProxyAsk = 151,
    kMsgProxyAnswer = 152,
    kMsgPunched = 67,
};

constexpr size_t kAskSize = 109;
// Every data message is sent at this full size: the type at byte 0, then the little-endian tag at
// 1, the sequence number at 5 and the chunk length at 9, then up to kChunkMax payload bytes, with
// the rest zero.
constexpr size_t kDataSize = 4089;
constexpr size_t kDataHead = 13;
constexpr size_t kChunkMax = kDataSize - kDataHead; // 4076
constexpr uint32_t kDataTag = 0x0064000A;
// Local ports are drawn from 50000 to 65535 inclusive, with up to kPortTries draws per start.
constexpr uint16_t kPortFirst = 50000;
constexpr uint16_t kPortLast = 65535;
constexpr int kPortTries = 32;
constexpr int kServiceWaitMs = 50; // longest sleep of a receive thread in its service wait
// The data host accepts this many connections; the master host accepts one.
constexpr int kMaxPeers = 50;

std::mutex g_settingsLock;
dl_p2p_settings_t g_settings; // guarded by g_settingsLock

// Little-endian, unlike the big-endian packet header read by the assembler.
void putLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t getLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A local port from a real random source, so clients started together differ.
uint16_t randomPort()
{
    static std::mutex lock;
    // Seeded once per process; the mutex serialises draws, because the generator's state is shared
    // by all threads.
    static std::mt19937 gen{std::random_device{}()};
    std::lock_guard<std::mutex> l(lock);
    return static_cast<uint16_t>(std::uniform_int_distribution<int>(kPortFirst, kPortLast)(gen));
}

// Starts a peer on a random free port; the port, or 0.
uint16_t startOnRandomPort(CRelayHost* host, int peers)
{
    // Since no port below 50000 is drawn, 0 can stand for failure once all kPortTries starts are
    // refused.
    for (int i = 0; i < kPortTries; ++i) {
        const uint16_t port = randomPort();
        if (host->start(port, peers))
            return port;
    }
    return 0;
}

// Splits at the last colon. A port outside 1..65535 leaves *port unchanged, but the host is still
// cut at the colon: "h:7000" gives h and 7000, while "h:x" gives h and keeps the old port. A null
// text gives an empty host.
void splitHostPort(const char* text, std::string* host, uint16_t* port)
{
    std::string t = text ? text : "";
    const size_t colon = t.rfind(':');
    if (colon != std::string::npos) {
        const long p = std::strtol(t.c_str() + colon + 1, nullptr, 10);
        if (p > 0 && p <= 65535)
            *port = static_cast<uint16_t>(p);
        t.resize(colon);
    }
    *host = t;
}

// Layout: the id at 0, the little-endian word at 1, 32 bytes of name at 5 (name must have 32
// readable bytes) and the device id at 37, cut to 63 bytes so at least the zero bytes from 100 to
// 108 follow it.
std::vector<uint8_t> ask(uint8_t id, int32_t word, const char* name, const std::string& device)
{
    std::vector<uint8_t> m(kAskSize, 0);
    m[0] = id;
    putLe32(&m[1], static_cast<uint32_t>(word));
    std::memcpy(&m[5], name, 32);
    std::memcpy(&m[37], device.data(), std::min<size_t>(device.size(), 63));
    return m;
}

// The first IPv4 address of a host name or dotted address (network order); 0 when none.
uint32_t resolve(const std::string& host)
{
    in_addr a{};
    // A dotted address is taken as it is; only otherwise is a name looked up, for IPv4 only, and
    // the address stays in network order.
    if (inet_pton(AF_INET, host.c_str(), &a) == 1)
        return a.s_addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // An empty host returns 0 without a lookup; the list is freed only when the lookup succeeded.
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return 0;
    const uint32_t ip = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return ip;
}

} // namespace

void dl_p2p_set_settings(const dl_p2p_settings_t& s)
{
    std::lock_guard<std::mutex> l(g_settingsLock);
    g_settings = s;
}

dl_p2p_settings_t dl_p2p_settings()
{
    std::lock_guard<std::mutex> l(g_settingsLock);
    return g_settings;
}

void dl_p2p_settings_from_environment()
{
    // Starts from the current settings, so an unset variable keeps its value; a password is taken
    // only when it is exactly 8 characters.
    dl_p2p_settings_t s = dl_p2p_settings();
    if (const char* v = std::getenv("PELVAR_P2P_MASTER"))
        splitHostPort(v, &s.master_host, &s.master_port);
    if (const char* v = std::getenv("PELVAR_P2P_SERVER"))
        splitHostPort(v, &s.server_host, &s.server_port);
    if (const char* v = std::getenv("PELVAR_P2P_PASSWORD"); v && std::strlen(v) == 8)
        s.password = v;
    dl_p2p_set_settings(s);
}

int dl_p2p_master_reason(int32_t code)
{
    // 0 maps to 0, which finishWait treats as success with no reason; any unlisted code maps to
    // the master-error reason.
    switch (code) {
    case 0:
        return 0;
    case 1001:
        return kReasonMasterError;
    case 1002:
    case 1007:
        return kReasonMasterJoin;
    case 1003:
        return kReasonDeviceNotFound;
    case 1004:
        return kReasonServerNotFound;
    case 1005:
        return kReasonDeviceGone;
    case 1006:
        return kReasonUpdate;
    default:
        return kReasonMasterError;
    }
}

int dl_p2p_server_reason(int32_t code)
{
    // As for the master, 0 stays 0 and any unlisted code maps to the server-error reason.
    switch (code) {
    case 0:
        return 0;
    case 1001:
        return kReasonServerJoin;
    case 1002:
        return kReasonDeviceNotFound;
    case 1008:
        return kReasonDeviceGone;
    case 1010:
        return kReasonUpdate;
    default:
        return kReasonServerError;
    }
}

// -- frameworks

void CNatPunchthoughClientFramework::Init(CRelayHost* p, const char* serverHost,
                                          uint16_t serverPort)
{
    peer = p;
    // State 1 marks a failure; once it is set, later Init calls keep it.
    if (state == 1)
        return;
    // Connects only while server_ip is 0, which onData fills in when the server accepts. An empty
    // host or a refused connect marks the failure.
    if (!server_ip && (!serverHost || !*serverHost || !p->connect(serverHost, serverPort, {})))
        state = 1;
}

void CNatPunchthoughClientFramework::Open(int flag, const char* target)
{
    // flag 0 would probe the router's port stride; the relay has no such step.
    if (flag != 1 || !peer || !server_ip)
        return;
    // The message is the id followed by the target string with its terminating NUL; it is sent
    // only after server_ip is known.
    std::vector<uint8_t> m = {kMsgPunchAsk};
    m.insert(m.end(), target, target + std::strlen(target) + 1);
    peer->send(server_ip, server_port, m.data(), m.size());
}

void CNatPunchthoughClientFramework::Shutdown(CRelayHost* p)
{
    if (state == 2 && p)
        p->disconnect(punched_ip, punched_port);
}

void CUDPProxyClientFramework::Init(CRelayHost* p, const char*, uint16_t)
{
    peer = p;
}

void CUDPProxyClientFramework::Open(int flag, const char* target)
{
    // Nothing is sent after a failure (state 1) or before the coordinator's address is known.
    if (flag != 1 || !peer || !coordinator_ip || state == 1)
        return;
    std::vector<uint8_t> m = {kMsgProxyAsk};
    m.insert(m.end(), target, target + std::strlen(target) + 1);
    peer->send(coordinator_ip, coordinator_port, m.data(), m.size());
}

void CUDPProxyClientFramework::Shutdown(CRelayHost* p)
{
    if (state == 2 && p)
        p->disconnect(proxy_ip, proxy_port);
}

void CUDPProxyClientFramework::SetCallback(void (*fn)(void*, int), void* user)
{
    callback = fn;
    callback_user = user;
}

void CUDPProxyClientFramework::OnResult(int result, const char* address)
{
    // On success the connect is only issued: OnConnected reports state 2 when the proxy accepts. A
    // non-zero result, an unparseable address or a refused connect reports state 1 through the
    // callback at once.
    if (result == 0 && dl_relay_parse_address(address, &proxy_ip, &proxy_port) && peer &&
        peer->connect(proxy_ip, proxy_port, {}))
        return; // state 2 once the connection is accepted
    state = 1;
    if (callback)
        callback(callback_user, state);
}

void CUDPProxyClientFramework::OnConnected()
{
    state = 2;
    if (callback)
        callback(callback_user, state);
}

// -- client

CP2PClient::CP2PClient()
{
    // Copies the process settings once; later dl_p2p_set_settings calls reach this client only
    // through SetServers.
    SetServers(dl_p2p_settings());
}

CP2PClient::~CP2PClient()
{
    StopPeer(1);
    StopPeer(0);
}

void CP2PClient::SetServers(const dl_p2p_settings_t& s)
{
    m_settings = s;
}

void CP2PClient::setReason(int r)
{
    m_reason = r;
}

void CP2PClient::finishWait(int r)
{
    {
        std::lock_guard<std::mutex> l(m_lock);
        // The first non-zero reason wins; r of 0 ends the wait without a reason. Waiters are
        // notified after the lock is released.
        if (r && !m_reason)
            m_reason = r;
        m_waiting = false;
    }
    m_cv.notify_all();
}

void CP2PClient::Cancel()
{
    {
        std::lock_guard<std::mutex> l(m_lock);
        // Set under the lock so the predicates in waitPhase, WaitReadable and Recv see it when
        // they wake.
        m_cancelled = 1;
    }
    m_cv.notify_all();
}

void CP2PClient::Uncancel()
{
    m_cancelled = 0;
}

// Waits for the phase's end: up to wait_s seconds, in steps of one second as the servers are
// slow to speak. True when it ended before the time ran out.
bool CP2PClient::waitPhase()
{
    std::unique_lock<std::mutex> l(m_lock);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(m_waitS);
    // With a predicate, wait_until returns the predicate's value, so a cancel also yields true;
    // Join checks m_cancelled separately.
    return m_cv.wait_until(l, until, [this] { return !m_waiting || m_cancelled; });
}

int CP2PClient::StartPeer(int which)
{
    if (which == 1) {
        StopPeer(1);
        // This value is sent as the word of the master ask.
        m_masterRunning = 1;
        auto peer = std::make_unique<CRelayHost>();
        m_masterLocalPort = startOnRandomPort(peer.get(), 1);
        // On failure the new host is destroyed here and m_masterPeer stays empty.
        if (!m_masterLocalPort)
            return -1;
        m_masterPeer = std::move(peer);
        m_masterStop = false;
        m_masterThread = std::thread(&CP2PClient::MasterThread, this);
        return 0;
    }
    StopPeer(0);
    // Send increments before use, so the first chunk carries sequence 1.
    m_seq = 0;
    auto peer = std::make_unique<CRelayHost>();
    m_dataPort = startOnRandomPort(peer.get(), kMaxPeers);
    if (!m_dataPort)
        return -1;
    // Mode 1 is sent in the server ask and makes OpenDevice try only one path.
    m_mode = 1;
    const std::string local = CRelayHost::localAddress();
    m_localAddr1 = local + "|" + std::to_string(m_dataPort);
    m_localAddr2 = local + "|" + std::to_string(m_settings.server_port);
    m_dataPeer = std::move(peer);
    m_punch = std::make_unique<CNatPunchthoughClientFramework>();
    m_proxy = std::make_unique<CUDPProxyClientFramework>();
    m_proxy->SetCallback(&CP2PClient::OnProxyResult, this);
    {
        // Reset under the lock, since a Recv or WaitReadable call may be reading m_rx and m_path;
        // the payload cap is read from the tunables at each start.
        std::lock_guard<std::mutex> l(m_lock);
        m_rx.clear();
        m_rx.setMaxPayload(dl_tunables().max_payload.load());
        m_rxBroken = false;
        m_path = -1;
    }
    return 0;
}

void CP2PClient::StopPeer(int which)
{
    if (which == 1) {
        // The order matters: set the stop flag, wake the host so its wait returns early, join the
        // thread, and only then destroy the host, so the thread never uses a freed host.
        m_masterStop = true;
        if (m_masterPeer)
            m_masterPeer->wake();
        if (m_masterThread.joinable())
            m_masterThread.join();
        m_masterPeer.reset(); // closes its connection to the master
        m_masterRunning = 0;
        return;
    }
    {
        // The path is cleared and waiters notified first, so Recv and WaitReadable return instead
        // of waiting on a host that is going away.
        std::lock_guard<std::mutex> l(m_lock);
        m_path = -1;
        m_relays.clear();
    }
    m_cv.notify_all();
    m_dataStop = true;
    if (m_dataPeer)
        m_dataPeer->wake();
    if (m_dataThread.joinable())
        m_dataThread.join();
    // The frameworks use the host to disconnect, so they shut down before the host is reset.
    if (m_proxy)
        m_proxy->Shutdown(m_dataPeer.get());
    if (m_punch)
        m_punch->Shutdown(m_dataPeer.get());
    m_proxy.reset();
    m_punch.reset();
    m_dataPeer.reset();
    m_mode = 0;
}

int CP2PClient::Join(const char* deviceId, int timeoutSeconds)
{
    // A timeout below 1 second becomes 20; it bounds each phase and each Recv call.
    m_waitS = timeoutSeconds < 1 ? 20 : timeoutSeconds;
    m_deviceId = deviceId ? deviceId : "";
    m_reason = 0;
    if (m_settings.master_host.empty()) {
        setReason(kReasonNotConnected);
        return -kReasonNotConnected;
    }
    if (StartPeer(1) != 0) {
        setReason(kReasonMasterStart);
        return -kReasonMasterStart;
    }
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_waiting = true;
    }
    m_masterIp = resolve(m_settings.master_host);
    // A missing address or a refused connect fails at once; otherwise the master's answer or the
    // timeout ends the phase.
    if (!m_masterIp ||
        !m_masterPeer->connect(m_masterIp, m_settings.master_port, m_settings.password))
        setReason(kReasonNotConnected);
    else if (!waitPhase())
        setReason(kReasonMasterTimeout);
    // setReason overwrites, so a cancel replaces any earlier reason.
    if (m_cancelled)
        setReason(kReasonKill);
    // The master host is stopped on success too; only the data host is kept after this point.
    StopPeer(1);
    if (m_reason)
        return -m_reason;

    if (StartPeer(0) != 0) {
        setReason(kReasonDataStart);
        return -kReasonDataStart;
    }
    m_reason = 0;
    m_serverAccepted = false;
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_waiting = true;
        // m_serverIp is read by onData to tell the server's events apart.
        m_serverIp = resolve(m_settings.server_host);
    }
    // The frameworks reach the server at the very address its answers are told apart by.
    char serverText[INET_ADDRSTRLEN] = {};
    in_addr serverAddr{};
    serverAddr.s_addr = m_serverIp;
    if (m_serverIp)
        inet_ntop(AF_INET, &serverAddr, serverText, sizeof serverText);
    m_punch->Init(m_dataPeer.get(), serverText, m_settings.server_port);
    m_proxy->Init(m_dataPeer.get(), serverText, m_settings.server_port);
    // A server that cannot even be asked is no path at all.
    if (m_punch->state == 1 || !m_serverIp) {
        setReason(kReasonServerNotFound);
        return -kReasonServerNotFound;
    }
    // The thread starts only after Init, so the server's accept event is handled once the
    // frameworks exist.
    m_dataStop = false;
    m_dataThread = std::thread(&CP2PClient::DataThread, this);
    // A server that never took the connection is no server; one that did found no path.
    if (!waitPhase())
        setReason(m_serverAccepted ? kReasonPathTimeout : kReasonServerNotFound);
    if (m_cancelled)
        setReason(kReasonKill);
    // A phase that ends with no reason and no path, for example after the path was lost, still
    // counts as a path timeout.
    if (!m_reason && m_path < 0)
        setReason(kReasonPathTimeout);
    return m_reason ? -m_reason : 0;
}

void CP2PClient::MasterThread()
{
    // m_masterStop is checked after every wait of at most kServiceWaitMs, so StopPeer's join
    // returns promptly.
    while (!m_masterStop) {
        m_masterPeer->wait(kServiceWaitMs);
        CRelayEvent ev;
        while (m_masterPeer->next(&ev))
            onMaster(ev);
    }
}

void CP2PClient::onMaster(const CRelayEvent& ev)
{
    // Only events from the master's resolved address and configured port are handled.
    if (ev.ip != m_masterIp || ev.port != m_settings.master_port)
        return;
    if (ev.type == kRelayAccepted) {
        const std::vector<uint8_t> m =
            ask(kMsgMasterAsk, m_masterRunning, m_clientName, m_deviceId);
        m_masterPeer->send(ev.ip, ev.port, m.data(), m.size());
    } else if (ev.type == kRelayMessage && ev.data.size() >= 37 && ev.data[0] == kMsgMasterAnswer) {
        // A reply must be at least 37 bytes; its little-endian code at offset 33 ends the phase,
        // and 0 ends it with no reason.
        finishWait(dl_p2p_master_reason(static_cast<int32_t>(getLe32(&ev.data[33]))));
    }
    // 17 (no master) is waited out: the join reports 111 when its time runs out.
}

void CP2PClient::DataThread()
{
    // As with the master thread, each pass waits at most kServiceWaitMs and then drains every
    // queued event.
    while (!m_dataStop) {
        m_dataPeer->wait(kServiceWaitMs);
        CRelayEvent ev;
        while (m_dataPeer->next(&ev))
            onData(ev);
    }
}

void CP2PClient::addRecord(uint32_t ip, uint16_t port)
{
    P2P_RELAY_RECORD r;
    // Callers hold m_lock. For port 7000 (0x1B58) the key is ip ^ 0x1B581B58.
    r.key = ip ^ (uint32_t(port) << 16 | port);
    r.device_id = m_deviceId;
    r.local_id = m_localAddr1;
    r.remote = dl_relay_address(m_serverIp, m_settings.server_port);
    r.peer = dl_relay_address(ip, port);
    m_relays.push_back(std::move(r));
}

void CP2PClient::removeRecord(uint32_t ip, uint16_t port)
{
    // Callers hold m_lock; every record whose key matches is removed.
    const uint32_t key = ip ^ (uint32_t(port) << 16 | port);
    m_relays.remove_if([key](const P2P_RELAY_RECORD& r) { return r.key == key; });
}

void CP2PClient::onData(const CRelayEvent& ev)
{
    // Events from the server endpoint drive the negotiation; all others come from a punched or
    // proxied device.
    const bool fromServer = ev.ip == m_serverIp && ev.port == m_settings.server_port;
    if (fromServer) {
        switch (ev.type) {
        case kRelayAccepted: {
            m_serverAccepted = true;
            // Storing the server endpoint in both frameworks is what lets their Open calls send.
            m_punch->server_ip = ev.ip;
            m_punch->server_port = ev.port;
            m_proxy->coordinator_ip = ev.ip;
            m_proxy->coordinator_port = ev.port;
            const std::vector<uint8_t> m = ask(kMsgServerAsk, m_mode, m_clientName, m_deviceId);
            m_dataPeer->send(ev.ip, ev.port, m.data(), m.size());
            return;
        }
        case kRelayFailed:
            finishWait(kReasonServerNotFound);
            return;
        case kRelayNotice:
        case kRelayLost:
            return;
        default:
            break;
        }
        if (ev.data.empty())
            return;
        const uint8_t id = ev.data[0];
        // A reply must be at least 133 bytes: a 128-byte identifier at 1 and a little-endian code
        // at 129. A non-zero code ends the phase with its mapped reason.
        if (id == kMsgServerAnswer && ev.data.size() >= 133) {
            const int32_t code = static_cast<int32_t>(getLe32(&ev.data[129]));
            if (code != 0) {
                finishWait(dl_p2p_server_reason(code));
                return;
            }
            // The extra zero byte terminates the 128 bytes copied in.
            char guid[129] = {};
            std::memcpy(guid, &ev.data[1], 128);
            m_deviceGuid = guid;
            OpenDevice();
        } else if (id == kMsgPunched) {
            std::string text(ev.data.begin() + 1, ev.data.end());
            // Cuts the text at its first NUL.
            text = text.c_str();
            uint32_t ip = 0;
            uint16_t port = 0;
            if (dl_relay_parse_address(text.c_str(), &ip, &port) &&
                m_dataPeer->connect(ip, port, {})) {
                m_punch->state = 2;
                m_punch->punched_ip = ip;
                m_punch->punched_port = port;
            }
        } else if (id == 62 || id == 63 || id == 64 || id == 66) {
            // On any of these ids, a punch not yet tried falls back to the proxy in mode 1; either
            // way punching is marked failed and no path is set.
            if (m_punch->state == 0 && m_mode == 1)
                m_proxy->Open(1, m_deviceGuid.c_str());
            m_punch->state = 1;
            m_path = -1;
        } else if (id == kMsgProxyAnswer && ev.data.size() >= 2) {
            // Byte 1 holds the result and the address text starts at byte 2, cut at its first NUL.
            std::string text(ev.data.begin() + 2, ev.data.end());
            text = text.c_str();
            m_proxy->OnResult(ev.data[1], text.c_str());
        }
        return;
    }

    // The punched endpoint counts only once a punch has succeeded (state 2).
    const bool punched =
        m_punch->state == 2 && ev.ip == m_punch->punched_ip && ev.port == m_punch->punched_port;
    const bool proxied = ev.ip == m_proxy->proxy_ip && ev.port == m_proxy->proxy_port;
    switch (ev.type) {
    case kRelayAccepted:
        if (punched) {
            {
                std::lock_guard<std::mutex> l(m_lock);
                m_devIp = ev.ip;
                m_devPort = ev.port;
                m_path = 0;
                addRecord(ev.ip, ev.port);
            }
            finishWait(0);
        } else if (proxied) {
            // The proxy's callback, OnProxyResult, then sets path 1 and ends the wait.
            m_proxy->OnConnected();
        }
        return;
    case kRelayFailed:
        // A refused proxy connection is reported as result 1, which marks the proxy failed.
        if (proxied)
            m_proxy->OnResult(1, "");
        return;
    case kRelayNotice:
    case kRelayLost: {
        {
            std::lock_guard<std::mutex> l(m_lock);
            removeRecord(ev.ip, ev.port);
            // Only a loss of the active device endpoint drops the path and sets the device-gone
            // reason; waiters are woken to see m_path < 0.
            if (ev.ip == m_devIp && ev.port == m_devPort && m_path >= 0) {
                m_path = -1;
                if (!m_reason)
                    m_reason = kReasonDeviceGone;
            }
        }
        m_cv.notify_all();
        return;
    }
    default:
        break;
    }
    if (ev.data.empty() || ev.data[0] != kMsgData)
        return;
    {
        std::lock_guard<std::mutex> l(m_lock);
        // Chunks count only from the current device endpoint while a path exists.
        if (ev.ip != m_devIp || ev.port != m_devPort || m_path < 0)
            return;
        // A message shorter than the header gets length 0xFFFFFFFF, so it counts as broken.
        const uint32_t n = ev.data.size() >= kDataHead ? getLe32(&ev.data[9]) : 0xFFFFFFFF;
        // A chunk claiming more than it carries breaks the stream: nothing of it is used.
        if (n > kChunkMax || kDataHead + n > ev.data.size())
            m_rxBroken = true;
        else if (!m_rxBroken)
            m_rx.push(&ev.data[kDataHead], n);
    }
    m_cv.notify_all();
}

void CP2PClient::OpenDevice()
{
    // Acts only while no punch has been tried (state 0).
    if (m_punch->state != 0)
        return;
    // Mode 1 tries one path, chosen by m_useProxy; any other mode asks for both.
    if (m_mode == 1) {
        if (m_useProxy)
            m_proxy->Open(1, m_deviceGuid.c_str());
        else
            m_punch->Open(1, m_deviceGuid.c_str());
    } else {
        m_proxy->Open(1, m_deviceGuid.c_str());
        m_punch->Open(1, m_deviceGuid.c_str());
    }
}

void CP2PClient::OnProxyResult(void* user, int state)
{
    // A static callback: user is the client that StartPeer registered.
    auto* self = static_cast<CP2PClient*>(user);
    if (state == 2) {
        {
            std::lock_guard<std::mutex> l(self->m_lock);
            self->m_devIp = self->m_proxy->proxy_ip;
            self->m_devPort = self->m_proxy->proxy_port;
            self->m_path = 1;
            self->addRecord(self->m_devIp, self->m_devPort);
        }
        self->finishWait(0);
        return;
    }
    // Any state other than 2 clears the path and logs the proxy's address.
    self->m_path = -1;
    std::printf("info. Proxy Peer Failed. (%s).\n",
                dl_relay_address(self->m_proxy->proxy_ip, self->m_proxy->proxy_port).c_str());
    std::fflush(stdout);
}

int CP2PClient::Send(const uint8_t* packet, size_t len)
{
    uint32_t ip = 0;
    uint16_t port = 0;
    {
        // The endpoint is copied under the lock and the sends run without it.
        std::lock_guard<std::mutex> l(m_lock);
        if (m_path < 0 || !m_dataPeer)
            return -1;
        ip = m_devIp;
        port = m_devPort;
    }
    uint8_t msg[kDataSize];
    size_t done = 0;
    // Chunks are at most kChunkMax bytes: len 9000 goes out as 4076, 4076 and 848, each with the
    // next sequence number. Because this is a do-while, len 0 still sends one empty chunk.
    do {
        const size_t n = std::min(kChunkMax, len - done);
        std::memset(msg, 0, sizeof msg);
        msg[0] = kMsgData;
        putLe32(msg + 1, kDataTag);
        putLe32(msg + 5, ++m_seq);
        putLe32(msg + 9, static_cast<uint32_t>(n));
        std::memcpy(msg + kDataHead, packet + done, n);
        // A failed send stops at once, keeping any earlier reason; chunks already sent are not
        // taken back.
        if (!m_dataPeer->send(ip, port, msg, sizeof msg)) {
            if (!m_reason)
                m_reason = kReasonServerError;
            return -1;
        }
        done += n;
    } while (done < len);
    return static_cast<int>(len);
}

int CP2PClient::WaitReadable(int ms)
{
    std::unique_lock<std::mutex> l(m_lock);
    // m_rx.ready() is also true for a bad marker or an over-cap length, so Recv will then report
    // the failure.
    auto done = [this] { return m_rx.ready() || m_rxBroken || m_path < 0 || m_cancelled; };
    if (!m_cv.wait_for(l, std::chrono::milliseconds(ms), done))
        return 0;
    // Returns 1 when Recv has a packet or a failure to report, -1 when the path is gone or the
    // call was cancelled, and 0 on timeout.
    if (m_rx.ready() || m_rxBroken)
        return 1;
    return -1;
}

int CP2PClient::Recv(const std::function<bool(const CRelayPacket&)>& take)
{
    CRelayPacket packet;
    CRelayPacket* out = &packet;
    std::unique_lock<std::mutex> l(m_lock);
    // One deadline of m_waitS seconds covers the whole call, however many times it wakes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(m_waitS);
    for (;;) {
        // Cancel and a broken stream are checked before pop; path loss is checked only after it,
        // so packets already assembled are still delivered.
        if (m_cancelled) {
            m_reason = kReasonKill;
            return -1;
        }
        if (m_rxBroken) {
            m_reason = kReasonSync;
            return -1;
        }
        switch (m_rx.pop(out)) {
        case CRelayAssembler::Packet:
            // Taken while the bytes cannot move under the receiver.
            if (!take(packet)) {
                m_reason = kReasonMalloc;
                return -1;
            }
            return 1;
        case CRelayAssembler::BadMarker:
            m_reason = kReasonSync;
            return -1;
        case CRelayAssembler::TooLarge:
            m_reason = kReasonMalloc;
            return -1;
        default:
            break;
        }
        if (m_path < 0) {
            if (!m_reason)
                m_reason = kReasonDeviceGone;
            return -1;
        }
        // At the deadline the call returns 0 unless a packet or failure has just become ready, in
        // which case the loop runs once more.
        if (m_cv.wait_until(l, until) == std::cv_status::timeout && !m_rx.ready())
            return 0;
    }
}
