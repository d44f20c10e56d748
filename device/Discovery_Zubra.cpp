/*
 * Wraps the device library's discovery handle. Start makes a handle, registers onNotify with this
 * object as user data, applies any target and timeout set beforehand, and starts the search; Stop
 * stops and deletes the handle. Each found device arrives on the library's thread and is copied
 * into a FINDSTREAM with model group 4 before the callback.
 */
#include "device/Discovery_Zubra.h"

#include <pelvar.h>

CDiscovery_Zubra::~CDiscovery_Zubra()
{
    Stop();
}

bool CDiscovery_Zubra::Init(int /*port*/, FoundCallback callback)
{
    m_callback = std::move(callback);
    return true;
}

bool CDiscovery_Zubra::Start()
{
    Stop(); // a second Start replaces the first search instead of leaking its handle
    m_handle = pelvar_pnp_new(0);
    // When no handle can be made, Start still reports true and the search simply finds nothing.
    if (!m_handle)
        return true;
    pelvar_set_cb(m_handle, &CDiscovery_Zubra::onNotify, this);
    if (!m_targetIp.empty())
        pelvar_pnp_set_target(m_handle, m_targetIp.c_str(), m_targetPort);
    if (m_timeoutMs > 0)
        pelvar_pnp_set_timeout(m_handle, m_timeoutMs);
    pelvar_pnp_start(m_handle);
    return true;
}

bool CDiscovery_Zubra::Stop()
{
    if (m_handle) {
        pelvar_pnp_stop(m_handle);
        pelvar_pnp_delete(m_handle);
        m_handle = nullptr;
    }
    return true;
}

void CDiscovery_Zubra::SetTarget(const std::string& ip, int port)
{
    m_targetIp = ip;
    m_targetPort = port;
}

void CDiscovery_Zubra::SetReceiveTimeout(int milliseconds)
{
    m_timeoutMs = milliseconds;
}

int32_t CDiscovery_Zubra::onNotify(void* user, int32_t code, int64_t value)
{
    // Only found notices with a non-zero value are read; the value carries the device pointer as
    // an integer.
    if (code != CB_PELVAR_PNP_FOUND || !user || !value)
        return 0;
    auto* self = static_cast<CDiscovery_Zubra*>(user);
    const auto* device =
        reinterpret_cast<const pelvar_pnp_device_t*>(static_cast<std::intptr_t>(value));
    // The record starts zeroed, so mac, version and relayCount stay empty or 0.
    FINDSTREAM record;
    // The library terminates its texts; strnlen keeps a faulty one from running past its field.
    SetFindText(record.ip, std::string(device->ip, strnlen(device->ip, sizeof device->ip)));
    SetFindText(record.model,
                std::string(device->model, strnlen(device->model, sizeof device->model)));
    record.cameraCount = device->numVideoIn;
    record.port = device->port;
    SetFindText(record.name,
                std::string(device->nickname, strnlen(device->nickname, sizeof device->nickname)));
    record.modelGroup = 4;
    if (self->m_callback)
        self->m_callback(&record);
    return 0;
}
