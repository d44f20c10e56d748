#pragma once

#include "dialogs/config/DownloadItem.h"

#include <QFile>

// The writer of a Harlo copy: the recorder's byte stream, appended as it comes.
class CHarloDownload : public CDownloadItem
{
public:
    CHarloDownload() = default;
    ~CHarloDownload() override;

    bool isOpen() const override;
    bool open(const QString& path) override;
    std::int64_t size() const override;
    std::int64_t writeData(const unsigned char* data, int length, int channel, int kind) override;
    bool close() override;
    bool seek(std::int64_t position) override;
    std::int64_t pos() const override;
    void writeDuration(int) override {}

private:
    QFile m_file;
};
