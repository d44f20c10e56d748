#pragma once

// The host's IPv4 interfaces and the per-interface socket calls that broadcasting needs.

#include <cstddef>
#include <string>
#include <vector>

struct HostIPv4Address
{
    std::string interfaceName; // e.g. "eth0"; the key SO_BINDTODEVICE takes
    unsigned interfaceIndex = 0;
    std::string address; // dotted decimal
};

// Every IPv4 address of every interface, loopback included, whatever the interface's state, in
// the order the system lists them (an interface's primary address first). Empty when the list
// cannot be read.
std::vector<HostIPv4Address> ListHostIPv4Addresses();

// Ties a socket to one interface: it then receives only what arrives there, and a limited
// broadcast it sends leaves there instead of by the routing table. False when refused, with the
// system's reason in *error.
bool BindSocketToInterface(int fd, const std::string& interfaceName, std::string* error);

// Sends one datagram to ip:port with the given local address as its source (the kernel would
// otherwise take the interface's primary address). Returns the byte count, or -1 with *error.
long SendDatagramFrom(int fd, const void* data, std::size_t length, const std::string& source,
                      unsigned interfaceIndex, const std::string& ip, int port, std::string* error);
