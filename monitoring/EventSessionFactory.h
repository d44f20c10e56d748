#pragma once

#include <memory>

class IHTTPSOCKET;
class IMediaSource;
class INetworkService;
class ISite;

// Makes the device sessions of the event receiver and the device log search by model group:
// 0 Harlo and 1 Pinetron as media sources, 2 Hikvision and 4 Zubra as sites (type ids 3 and 5).
// Tests put a factory of their own in to count, fail and drive the sessions.
class EventSessionFactory
{
public:
    virtual ~EventSessionFactory() = default;

    // A media source of the group in the given mode on the service; null for another group or
    // when it cannot be made.
    virtual std::unique_ptr<IMediaSource> createSource(int modelGroup, int mode,
                                                       INetworkService* service);
    // A site of the group with its type id written; null for another group.
    virtual std::unique_ptr<ISite> createSite(int modelGroup);
    // The HTTP client of the Pinetron log page (mode 2: lines unchanged, Digest answered).
    virtual std::unique_ptr<IHTTPSOCKET> createHttp();
};

// The factory the receiver and the log search use unless given another.
std::shared_ptr<EventSessionFactory> defaultEventSessionFactory();
