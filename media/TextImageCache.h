#pragma once

#include <QFont>
#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

// Text images shared by every cell and renderer: a wall of cells shows the same date each
// second, so the first cell paints it and the others reuse the pixels (QImage shares them).
// Keyed by text, font and colour; the least recently used image goes when the cache is full.
//
// Thread-safe: m_lock guards the list and the index. Images are painted under the lock, so
// cells asking for the same new text at once paint it once; the paint function must not call
// back into the cache.
class CTextImageCache
{
public:
    struct TEXTIMAGE
    {
        QImage image; // null for an empty text
        int width = 0;
        int height = 0;
    };
    using Painter = std::function<TEXTIMAGE()>;

    explicit CTextImageCache(std::size_t capacity);
    CTextImageCache(const CTextImageCache&) = delete;
    CTextImageCache& operator=(const CTextImageCache&) = delete;

    // The process's cache, used by the renderers.
    static CTextImageCache& Shared();

    // The image of text in font and colour: the kept one, or what paint makes (then kept).
    TEXTIMAGE Get(const QFont& font, const QString& text, QRgb colour, const Painter& paint);

    std::size_t Size() const;
    std::size_t Capacity() const { return m_capacity; }
    // Images painted so far (misses).
    std::uint64_t Painted() const;

private:
    struct ENTRY
    {
        std::string key;
        TEXTIMAGE image;
    };
    static std::string keyOf(const QFont& font, const QString& text, QRgb colour);

    const std::size_t m_capacity;
    mutable std::mutex m_lock;
    std::list<ENTRY> m_entries; // most recently used first
    std::unordered_map<std::string, std::list<ENTRY>::iterator> m_index;
    std::uint64_t m_painted = 0;
};
