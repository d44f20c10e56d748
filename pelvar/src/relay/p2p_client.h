#pragma once

// Relay client: finds a recorder by its device identifier through a master server, reaches it by
// a punched-through path or through a proxy of the relay server, and carries the session's
// 0x5AA5 packets over that path in chunks (tests/sim/relay/README.md).

#include "p2p_assembler.h"
#include "p2p_transport.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Where the relay's servers are, and the master connection's password. Read at pelvar_init.
struct dl_p2p_settings_t
{
    std::string master_host; // none: a join fails at once (114)
    uint16_t master_port = 40001;
    std::string server_host;
    uint16_t server_port = 40000;
    std::string password = "QX4HTRNW";
};
void dl_p2p_set_settings(const dl_p2p_settings_t& s);
dl_p2p_settings_t dl_p2p_settings();
// Reads PELVAR_P2P_MASTER ("host" or "host:port"), PELVAR_P2P_SERVER and PELVAR_P2P_PASSWORD.
void dl_p2p_settings_from_environment();

// The reason a server's answer code stands for (tests/sim/relay/README.md); 0 for code 0.
int dl_p2p_master_reason(int32_t code);
int dl_p2p_server_reason(int32_t code);

class CP2PClient;

class CSampleFramework
{
public:
    virtual ~CSampleFramework() = default;
    virtual void Init(CRelayHost* peer, const char* serverHost, uint16_t serverPort) = 0;
    virtual void Open(int flag, const char* target) = 0;
    virtual void Shutdown(CRelayHost* peer) = 0;
    virtual void SetCallback(void (*fn)(void* user, int state), void* user)
    {
        (void)fn;
        (void)user;
    }
};

class CNatPunchthoughClientFramework : public CSampleFramework
{
public:
    void Init(CRelayHost* peer, const char* serverHost, uint16_t serverPort) override;
    void Open(int flag, const char* target) override;
    void Shutdown(CRelayHost* peer) override;

    int state = 0; // 0 idle, 1 failed, 2 punched through
    uint32_t server_ip = 0;
    uint16_t server_port = 0;
    uint32_t punched_ip = 0;
    uint16_t punched_port = 0;
    CRelayHost* peer = nullptr;
};

class CUDPProxyClientFramework : public CSampleFramework
{
public:
    void Init(CRelayHost* peer, const char* serverHost, uint16_t serverPort) override;
    void Open(int flag, const char* target) override;
    void Shutdown(CRelayHost* peer) override;
    void SetCallback(void (*fn)(void* user, int state), void* user) override;
    // The server's answer to a forwarding request (result byte, proxy address text).
    void OnResult(int result, const char* address);
    // An accepted connection to the proxy's address.
    void OnConnected();

    int state = 0; // 0 idle, 1 failed, 2 forwarding established
    uint32_t coordinator_ip = 0;
    uint16_t coordinator_port = 0;
    uint32_t proxy_ip = 0;
    uint16_t proxy_port = 0;
    CRelayHost* peer = nullptr;
    void (*callback)(void* user, int state) = nullptr;
    void* callback_user = nullptr;
};

struct P2P_RELAY_RECORD
{
    uint32_t key;
    std::string device_id, local_id, remote, peer;
};

class CP2PClient
{
public:
    CP2PClient();
    virtual ~CP2PClient();
    CP2PClient(const CP2PClient&) = delete;
    CP2PClient& operator=(const CP2PClient&) = delete;

    void SetServers(const dl_p2p_settings_t& s);
    // 0, or the negative reason.
    int Join(const char* deviceId, int timeoutSeconds);
    // Sends one session packet (8-byte 0x5AA5 header in network order, then its payload).
    // The packet's length, or -1 (reason 120 when the path refused it; none without a path).
    int Send(const uint8_t* packet, size_t len);
    // Waits up to wait_s seconds for the next packet and hands it to take (under the client's
    // lock; false when it cannot keep it): 1, 0 when none came, -1 on a failure (reason set).
    int Recv(const std::function<bool(const CRelayPacket&)>& take);
    // Waits up to ms for a packet to be ready: 1 ready, 0 not yet, -1 the path failed.
    int WaitReadable(int ms);
    void StopPeer(int which); // 1 master side, 0 data side
    // Wakes a join or receive in progress and makes it fail (reason 34) until Uncancel.
    void Cancel();
    void Uncancel();

    int reason() const { return m_reason.load(); }
    uint16_t data_port() const { return m_dataPort; }
    uint16_t master_local_port() const { return m_masterLocalPort; }
    int path() const { return m_path.load(); }
    int wait_seconds() const { return m_waitS; }
    void set_use_proxy(bool on) { m_useProxy = on; }

private:
    int StartPeer(int which);
    void MasterThread();
    void DataThread();
    void OpenDevice();
    static void OnProxyResult(void* self, int state);
    void onData(const CRelayEvent& ev);
    void onMaster(const CRelayEvent& ev);
    void setReason(int r);
    void finishWait(int r);
    bool waitPhase();
    void addRecord(uint32_t ip, uint16_t port);
    void removeRecord(uint32_t ip, uint16_t port);

    dl_p2p_settings_t m_settings;
    std::atomic<int> m_reason{0};
    char m_clientName[32] = {};
    std::string m_deviceId;
    int m_waitS = 20;
    std::atomic<int> m_cancelled{0};

    // Master side: its peer and thread; the thread alone handles the peer's events.
    std::unique_ptr<CRelayHost> m_masterPeer;
    std::thread m_masterThread;
    std::atomic<bool> m_masterStop{false};
    std::atomic<int> m_masterRunning{0};
    uint32_t m_masterIp = 0;
    uint16_t m_masterLocalPort = 0;

    // Data side. The fields below m_lock are guarded by it; the data thread writes them, Join,
    // Send and Recv read them and wait on m_cv.
    std::unique_ptr<CRelayHost> m_dataPeer;
    std::thread m_dataThread;
    std::atomic<bool> m_dataStop{false};
    uint16_t m_dataPort = 0;
    std::string m_localAddr1, m_localAddr2;
    std::unique_ptr<CNatPunchthoughClientFramework> m_punch;
    std::unique_ptr<CUDPProxyClientFramework> m_proxy;
    bool m_useProxy = false;
    std::atomic<uint32_t> m_seq{0};
    int m_mode = 0;
    std::atomic<bool> m_serverAccepted{false};

    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_waiting = false;
    std::atomic<int> m_path{-1};
    uint32_t m_serverIp = 0;
    uint32_t m_devIp = 0;
    uint16_t m_devPort = 0;
    std::string m_deviceGuid;
    std::list<P2P_RELAY_RECORD> m_relays;
    CRelayAssembler m_rx; // received bytes and their packets
    bool m_rxBroken = false;
};
