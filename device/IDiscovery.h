#pragma once

#include "device/FindStream.h"

#include <cstring>
#include <string>

// One family's way of finding recorders on the local network. Order: Init, Start, answers
// arrive through the callback on the family's own threads, Stop. Any host may answer, so a
// found record is only a proposal.
class IDiscovery
{
public:
    virtual ~IDiscovery() = default;
    virtual bool Init(int port, FoundCallback callback) = 0;
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
};

// Family numbers (model groups) 0 Harlo, 1 Pinetron, 2 Hikvision and 4 Zubra: true with a new
// object in *discovery (null when it could not be made). Any other family: false, nothing made.
bool CreateDiscovery(IDiscovery** discovery, int family);
// Always true; destroys *discovery when it is not null and leaves the pointer as it was.
bool ReleaseDiscovery(IDiscovery** discovery);

// Copies text into a record's field, cut to fit and always terminated.
template <std::size_t N> void SetFindText(char (&field)[N], const std::string& text)
{
    const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}
