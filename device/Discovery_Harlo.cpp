/*
 * Broadcasts one binary Harlo discovery request through a broadcast socket and turns each valid
 * answer datagram into a FINDSTREAM for the caller's callback. Init makes the socket and stores
 * the callback. Start installs the datagram handler, opens the socket and sends the request. Stop
 * closes and frees the socket.
 */
#include "device/Discovery_Harlo.h"

#include "device/HarloProtocol.h"

#include <algorithm>

CDiscovery_Harlo::CDiscovery_Harlo(BroadcastOptions options) : m_options(std::move(options)) {}

CDiscovery_Harlo::~CDiscovery_Harlo()
{
    Stop();
}

bool CDiscovery_Harlo::Init(int port, FoundCallback callback)
{
    Stop(); // a second Init replaces the first set instead of leaking it
    m_socket = std::make_unique<CBroadcastSocket>(port, m_options);
    m_callback = std::move(callback);
    return true;
}

bool CDiscovery_Harlo::Start()
{
    // Without a socket (before Init or after Stop) there is nothing to open, so Start fails.
    if (!m_socket)
        return false;
    m_socket->SetCallback([this](void* data, int length, const std::string& sender) {
        onDatagram(data, length, sender);
    });
    m_socket->Open();
    Harlo::ReqDiscovery request;
    request.requestId = Harlo::ReqDiscovery::MakeRequestId();
    const Harlo::Bytes bytes = request.Serialize();
    // The serialised request is copied into the owned buffer and cut to its size if longer.
    const std::size_t n = std::min(bytes.size(), m_request.size());
    std::copy_n(bytes.begin(), n, m_request.begin());
    m_socket->Send(m_request.data(), static_cast<int>(n));
    return true;
}

bool CDiscovery_Harlo::Stop()
{
    if (!m_socket)
        return false;
    m_socket->Stop();
    m_socket.reset();
    return true;
}

bool CDiscovery_Harlo::ParseAnswer(const void* data, int length, FINDSTREAM* record)
{
    if (!data || length <= 0 || !record)
        return false;
    // The record is reset only after the answer parses, so a rejected datagram leaves *record as
    // it was.
    Harlo::AnsDiscovery answer;
    if (answer.Parse(Harlo::ByteView{static_cast<const std::uint8_t*>(data),
                                     static_cast<std::size_t>(length)}) != Harlo::ParseError::None)
        return false;
    *record = FINDSTREAM{};
    SetFindText(record->ip, answer.address);
    SetFindText(record->name, answer.name);
    SetFindText(record->mac, answer.MacText());
    SetFindText(record->model, answer.model);
    record->cameraCount = answer.cameraCount;
    record->relayCount = answer.relayCount;
    SetFindText(record->version, answer.VersionText());
    // servicePort is clamped to the largest int so the cast cannot wrap; for example, 0x80000000
    // becomes 2147483647.
    record->port = static_cast<int>(std::min<std::uint32_t>(answer.servicePort, 0x7FFFFFFF));
    record->modelGroup = 0;
    return true;
}

void CDiscovery_Harlo::onDatagram(void* data, int length, const std::string& /*sender*/)
{
    FINDSTREAM record;
    if (ParseAnswer(data, length, &record) && m_callback)
        m_callback(&record);
}
