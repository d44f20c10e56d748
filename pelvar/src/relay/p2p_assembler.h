#pragma once

// Reassembly of 0x5AA5 session packets from the relay's byte stream: chunk bounds may fall
// anywhere, and a chunk may hold several packets.

#include <cstddef>
#include <cstdint>
#include <vector>

struct CRelayPacket
{
    uint16_t cmd = 0;
    uint32_t len = 0;                 // payload length
    const uint8_t* payload = nullptr; // valid until the next push or pop
};

class CRelayAssembler
{
public:
    enum Result { None = 0, Packet = 1, BadMarker = -1, TooLarge = -2 };

    explicit CRelayAssembler(uint32_t maxPayload = 8u << 20) : m_max(maxPayload) {}
    void setMaxPayload(uint32_t max) { m_max = max; }
    void push(const uint8_t* data, size_t n);
    // The next whole packet, None when it is not complete yet; a bad marker or a length above
    // the cap drops everything held (the stream cannot be resynchronised).
    Result pop(CRelayPacket* out);
    bool ready() const; // a whole packet (or a failure) is waiting
    void clear();
    size_t held() const { return m_buf.size() - m_at; }

private:
    std::vector<uint8_t> m_buf;
    size_t m_at = 0; // read position in m_buf
    uint32_t m_max;
};
