#include "dialogs/config/HarloDownload.h"

#include "app/FreeFileName.h"

CHarloDownload::~CHarloDownload()
{
    close();
}

bool CHarloDownload::isOpen() const
{
    return m_file.isOpen();
}

bool CHarloDownload::open(const QString& path)
{
    close();
    // A new file only: nothing already at path is emptied, nor what a link there leads to
    // (errno then says EEXIST). Unbuffered, so a full disk shows in the write that hit it.
    return FreeFileName::openNew(m_file, path, QIODevice::ReadWrite | QIODevice::Unbuffered);
}

std::int64_t CHarloDownload::size() const
{
    return m_file.isOpen() ? m_file.size() : 0;
}

std::int64_t CHarloDownload::writeData(const unsigned char* data, int length, int, int)
{
    if (!m_file.isOpen() || length < 0 || (length > 0 && !data))
        return -1;
    if (length == 0)
        return 0;
    const qint64 written = m_file.write(reinterpret_cast<const char*>(data), length);
    return written == length ? written : -1;
}

bool CHarloDownload::close()
{
    // Unbuffered: every byte was written, or refused, by its own writeData.
    if (m_file.isOpen())
        m_file.close();
    return true;
}

bool CHarloDownload::seek(std::int64_t position)
{
    return m_file.isOpen() && m_file.seek(position);
}

std::int64_t CHarloDownload::pos() const
{
    return m_file.isOpen() ? m_file.pos() : 0;
}
