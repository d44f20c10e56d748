/*
 * Maps a model group to the device session opened for it. Groups 0 and 1 become media sources and
 * groups 2 and 4 become sites; the HTTP client is always made in one fixed mode. Each maker
 * returns null for any other group or when its create call fails. Otherwise the raw object goes
 * straight into a unique_ptr that the caller owns.
 */
#include "monitoring/EventSessionFactory.h"

#include "device/IHTTPSocket.h"
#include "device/IMediaSource.h"
#include "sites/ISite.h"

std::unique_ptr<IMediaSource> EventSessionFactory::createSource(int modelGroup, int mode,
                                                                INetworkService* service)
{
    int type = -1;
    if (modelGroup == 0)
        type = MEDIASOURCE_HARLO;
    else if (modelGroup == 1)
        type = MEDIASOURCE_PINETRON;
    IMediaSource* source = nullptr;
    // For any other group, type stays -1, so CreateMediaSource is never called for it.
    if (type < 0 || !CreateMediaSource(type, service, mode, &source))
        return nullptr;
    return std::unique_ptr<IMediaSource>(source);
}

std::unique_ptr<ISite> EventSessionFactory::createSite(int modelGroup)
{
    if (modelGroup != 2 && modelGroup != 4)
        return nullptr;
    ISite* site = nullptr;
    // Type ids count from the local-file site: model group + 1.
    if (!CreateSite(&site, static_cast<unsigned int>(modelGroup + 1)))
        return nullptr;
    return std::unique_ptr<ISite>(site);
}

std::unique_ptr<IHTTPSOCKET> EventSessionFactory::createHttp()
{
    IHTTPSOCKET* socket = nullptr;
    if (!CreateHTTPSocket(&socket, 2))
        return nullptr;
    return std::unique_ptr<IHTTPSOCKET>(socket);
}

std::shared_ptr<EventSessionFactory> defaultEventSessionFactory()
{
    // A function-local static is initialized once, even with concurrent first calls, so every
    // caller shares this one factory.
    static const std::shared_ptr<EventSessionFactory> factory =
        std::make_shared<EventSessionFactory>();
    return factory;
}
