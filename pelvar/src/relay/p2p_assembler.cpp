/*
 * Buffers bytes from a stream and cuts them into packets, each with an 8-byte header: marker bytes
 * 0x5A 0xA5, a big-endian 16-bit command and a big-endian 32-bit payload length. push appends
 * bytes and drops those already handed out. pop returns one packet whose payload points into the
 * buffer, then advances m_at past it. ready tells whether pop would return something other than
 * None.
 */
#include "p2p_assembler.h"

namespace {

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

void CRelayAssembler::push(const uint8_t* data, size_t n)
{
    // What was handed out is gone: keep the buffer from growing with old bytes.
    if (m_at > 0 && (m_at == m_buf.size() || m_at > (1u << 16))) {
        m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<long>(m_at));
        m_at = 0;
    }
    m_buf.insert(m_buf.end(), data, data + n);
}

bool CRelayAssembler::ready() const
{
    const size_t n = held();
    if (n < 8)
        return false;
    const uint8_t* p = m_buf.data() + m_at;
    if (p[0] != 0x5A || p[1] != 0xA5)
        return true;
    const uint32_t len = be32(p + 4);
    // Also true when the length is over the cap, so a waiter wakes and pop can report TooLarge.
    // For example, with 20 bytes held and a length of 12, 20 - 8 >= 12 gives true.
    return len > m_max || n - 8 >= len;
}

CRelayAssembler::Result CRelayAssembler::pop(CRelayPacket* out)
{
    const size_t n = held();
    if (n < 8)
        return None;
    const uint8_t* p = m_buf.data() + m_at;
    if (p[0] != 0x5A || p[1] != 0xA5) {
        clear();
        return BadMarker;
    }
    const uint32_t len = be32(p + 4);
    // Refused from the header alone: nothing is held or allocated for it.
    if (len > m_max) {
        clear();
        return TooLarge;
    }
    if (n - 8 < len)
        return None;
    out->cmd = static_cast<uint16_t>(p[2] << 8 | p[3]);
    out->len = len;
    out->payload = p + 8;
    m_at += 8 + static_cast<size_t>(len);
    return Packet;
}

void CRelayAssembler::clear()
{
    m_buf.clear();
    m_at = 0;
}
