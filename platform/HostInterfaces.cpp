/*
 * Wraps getifaddrs, SO_BINDTODEVICE and sendmsg with IP_PKTINFO so a caller can list IPv4
 * addresses, tie a socket to one interface and send from a chosen source address. The name and
 * index that ListHostIPv4Addresses returns are what the other two functions take. Errors come back
 * as strerror text.
 */
#include "platform/HostInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

std::vector<HostIPv4Address> ListHostIPv4Addresses()
{
    std::vector<HostIPv4Address> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        // getifaddrs also lists interfaces without an address (null ifa_addr) and other families.
        // Only IPv4 entries stay, one per address, so an interface with two addresses appears
        // twice.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_name)
            continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            continue;
        HostIPv4Address a;
        a.interfaceName = it->ifa_name;
        // if_nametoindex returns 0 when the name cannot be resolved, so an index of 0 means
        // unknown.
        a.interfaceIndex = ::if_nametoindex(it->ifa_name);
        a.address = text;
        out.push_back(std::move(a));
    }
    ::freeifaddrs(list);
    return out;
}

bool BindSocketToInterface(int fd, const std::string& interfaceName, std::string* error)
{
    // IFNAMSIZ counts the closing zero, so the longest usable name is IFNAMSIZ - 1 bytes; the
    // option length below includes that zero.
    if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ) {
        if (error)
            *error = "bad interface name";
        return false;
    }
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
                     static_cast<socklen_t>(interfaceName.size() + 1)) != 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    return true;
}

long SendDatagramFrom(int fd, const void* data, std::size_t length, const std::string& source,
                      unsigned interfaceIndex, const std::string& ip, int port, std::string* error)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    in_pktinfo info{};
    // ipi_spec_dst carries the wanted source address and ipi_ifindex the interface to send on.
    info.ipi_ifindex = static_cast<int>(interfaceIndex);
    if (::inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1 ||
        ::inet_pton(AF_INET, source.c_str(), &info.ipi_spec_dst) != 1) {
        if (error)
            *error = "bad address";
        return -1;
    }
    iovec iov{const_cast<void*>(data), length};
    // Aligned and sized with CMSG_SPACE so exactly one in_pktinfo control message fits, which also
    // keeps CMSG_FIRSTHDR from returning null.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    // MSG_DONTWAIT makes a full send buffer fail at once with its errno text in *error instead of
    // blocking; MSG_NOSIGNAL suppresses SIGPIPE.
    const ssize_t n = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
        if (error)
            *error = std::strerror(errno);
        return -1;
    }
    return static_cast<long>(n);
}
