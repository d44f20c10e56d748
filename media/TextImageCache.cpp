/*
 * Keeps painted text images in a least-recently-used cache: Get keys each request by font, colour
 * and text, answers a hit from m_index and moves it to the front of m_entries, and on a miss
 * paints under the lock, puts the image in front and trims from the back down to m_capacity.
 */
#include "media/TextImageCache.h"

#include "media/ScreenLimits.h"

// A zero capacity becomes 1, so the trimming in Get never drops the image it has just added.
CTextImageCache::CTextImageCache(std::size_t capacity) : m_capacity(capacity > 0 ? capacity : 1) {}

CTextImageCache& CTextImageCache::Shared()
{
    static CTextImageCache cache(ScreenLimits::kTextImageCacheSize);
    return cache;
}

std::string CTextImageCache::keyOf(const QFont& font, const QString& text, QRgb colour)
{
    // The font's key names family, size, weight and style; the separators cannot occur in
    // the colour's digits, and the text comes last, so no two keys run together.
    return font.key().toStdString() + '\n' + std::to_string(colour) + '\n' + text.toStdString();
}

CTextImageCache::TEXTIMAGE CTextImageCache::Get(const QFont& font, const QString& text, QRgb colour,
                                                const Painter& paint)
{
    const std::string key = keyOf(font, text, colour);
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_index.find(key);
    if (found != m_index.end()) {
        // splice moves the node without invalidating it, so the iterator kept in m_index stays
        // valid.
        m_entries.splice(m_entries.begin(), m_entries, found->second);
        return found->second->image;
    }
    ENTRY entry;
    entry.key = key;
    entry.image = paint();
    ++m_painted;
    m_entries.push_front(std::move(entry));
    m_index[key] = m_entries.begin();
    while (m_entries.size() > m_capacity) {
        m_index.erase(m_entries.back().key);
        m_entries.pop_back();
    }
    return m_entries.front().image;
}

std::size_t CTextImageCache::Size() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries.size();
}

std::uint64_t CTextImageCache::Painted() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_painted;
}
