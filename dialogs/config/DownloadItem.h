#pragma once

#include <QString>

#include <cstdint>

// A download writer: the engine hands it every record of one media-source download. The
// operations are declared in the order of the writers' slot table; each writer owns one file.
class CDownloadItem
{
public:
    CDownloadItem() = default;
    virtual ~CDownloadItem() = default;
    CDownloadItem(const CDownloadItem&) = delete;
    CDownloadItem& operator=(const CDownloadItem&) = delete;

    virtual bool isOpen() const = 0;
    // Creates the file for reading and writing; false when it cannot, also when anything (a
    // link included) is at path already, which stays as it is (errno is then EEXIST).
    virtual bool open(const QString& path) = 0;
    virtual std::int64_t size() const = 0;
    // Writes one record; the bytes written, or -1.
    virtual std::int64_t writeData(const unsigned char* data, int length, int channel,
                                   int kind) = 0;
    // Completes the file; nothing when none is open. False when some of its bytes could not be
    // written.
    virtual bool close() = 0;
    virtual bool seek(std::int64_t position) = 0;
    virtual std::int64_t pos() const = 0;
    // Notes how many seconds the file covers so far.
    virtual void writeDuration(int seconds) = 0;
    // Beyond the slot table: completes the file of a download that ended in an error, as close
    // does; a writer that can tell that its file holds no picture removes it.
    virtual void abandon() { close(); }
};
