#pragma once

#include "platform/Allocator.h"

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

// A list that grows by pieces of PerPiece items: adding never copies what it holds, and each
// piece is one block of its own with its pages present, so a long list costs a call per piece
// rather than a small block every few items and a page fault every few dozen.
template <typename T, std::size_t PerPiece> class CPieceList
{
    static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                  "pieces are raw memory");

public:
    void push_back(const T& item)
    {
        if (m_size == m_pieces.size() * PerPiece)
            m_pieces.emplace_back(static_cast<T*>(Allocator::allocatePresent(kPieceBytes)));
        m_pieces[m_size / PerPiece].get()[m_size % PerPiece] = item;
        ++m_size;
    }
    void pop_back()
    {
        --m_size;
        // One empty piece is kept: a list that shrinks and grows at a piece's edge reuses it.
        if (m_pieces.size() > m_size / PerPiece + 2)
            m_pieces.pop_back();
    }
    void clear()
    {
        m_pieces.clear();
        m_size = 0;
    }
    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }
    const T& front() const { return *m_pieces.front(); }
    const T& operator[](std::size_t i) const { return m_pieces[i / PerPiece].get()[i % PerPiece]; }

    // Calls f(item) for every item, in order.
    template <typename F> void forEach(F&& f) const
    {
        for (std::size_t i = 0; i < m_size; ++i)
            f(m_pieces[i / PerPiece].get()[i % PerPiece]);
    }

private:
    static constexpr std::size_t kPieceBytes = sizeof(T) * PerPiece;
    struct Free
    {
        void operator()(T* piece) const { Allocator::freePresent(piece, kPieceBytes); }
    };
    std::vector<std::unique_ptr<T, Free>> m_pieces;
    std::size_t m_size = 0;
};
