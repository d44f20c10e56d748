/*
 * Owns one renderer and up to 64 cells, and turns requests from other threads into drawing on the
 * render tick. Cells sit in shared_ptr slots read with atomic loads, so per-cell setters and
 * picture input need no lock. Layout, focus-mark, button, clear and resize requests only set bits
 * in m_pendingWork under the recursive lock, and Render applies them in a fixed order before
 * drawing. The expected call order is Init, CreateScreens, the image setters, then StartRender;
 * Release frees images and cells and Destroy drops the renderer. OpenScreenManager falls back from
 * the accelerated renderer to GDI when the first start fails.
 */
#include "media/ScreenManager.h"

#include "media/StageCpu.h"

#include <QRegion>

#include <algorithm>

using Guard = std::lock_guard<std::recursive_mutex>;

namespace {
// The union of many rectangles, merged in pairs: adding them one by one to a growing region
// would walk the whole region again for each.
QRegion unionOf(const QRect* rects, int count)
{
    // Empty input gives an empty region and one rectangle is the base case, so the recursion
    // always ends.
    if (count <= 0)
        return QRegion();
    if (count == 1)
        return QRegion(rects[0]);
    // Example: five rectangles split into two and three, so the regions being merged stay of
    // similar size.
    const int half = count / 2;
    return unionOf(rects, half).united(unionOf(rects + half, count - half));
}

// Checks against the fixed cap of 64, not m_maxScreens, so Cell can still return a slot above the
// count after SetMaxScreens lowered it.
bool validIndex(int index)
{
    return index >= 0 && index < ScreenLimits::kMaxScreenCells;
}

// A c x r grid filled row by row.
QRect gridRect(int k, int columns, int rows, int width, int height)
{
    // An index past the grid gives a null rectangle, which LayoutScreens skips.
    if (k >= columns * rows)
        return QRect();
    // Integer division: W = 1000 with 3 columns gives cw = 333, and the leftover pixel column lies
    // outside every cell, where clearOutside paints it.
    const int cw = width / columns;
    const int ch = height / rows;
    // Row-major: k = 5 in a 3 x 3 grid gives column 2, row 1.
    return QRect((k % columns) * cw, (k / columns) * ch, cw, ch);
}
} // namespace

CScreenManager::CScreenManager() = default;

CScreenManager::~CScreenManager()
{
    // Normally Release and Destroy ran already; the cells must not outlive the renderer.
    Guard guard(m_lock);
    releaseCells();
}

// Lock-free: the copy returned holds a reference, so a cell taken out by a concurrent releaseCells
// lives on until the caller drops it.
std::shared_ptr<CScreen> CScreenManager::Cell(int index) const
{
    if (!validIndex(index))
        return nullptr;
    return std::atomic_load(&m_cells[index]);
}

IVRender* CScreenManager::Renderer()
{
    Guard guard(m_lock);
    return m_renderer.get();
}

unsigned CScreenManager::PendingWork()
{
    Guard guard(m_lock);
    return m_pendingWork;
}

int CScreenManager::LeftButtonState()
{
    Guard guard(m_lock);
    return m_leftButtonState;
}

int CScreenManager::BottomButtonState()
{
    Guard guard(m_lock);
    return m_bottomButtonState;
}

void CScreenManager::releaseCells()
{
    for (auto& slot : m_cells) {
        // The slot is emptied first, so readers already see null while the cell is cleared and
        // detached from the renderer.
        std::shared_ptr<CScreen> cell = std::atomic_exchange(&slot, std::shared_ptr<CScreen>());
        if (cell) {
            cell->Clear();
            cell->DetachRenderer();
        }
    }
}

// Rejects a negative count or one above the current m_maxScreens, so a later Init can only keep or
// lower the cell count. width and height are not used here.
bool CScreenManager::Init(int maxScreens, IRenderWindow* window, int /*width*/, int /*height*/,
                          int plainMode, bool direct2D, int bottomButtonState)
{
    Guard guard(m_lock);
    if (maxScreens > m_maxScreens || maxScreens < 0)
        return false;
    m_maxScreens = maxScreens;
    if (m_renderer) {
        // A second Init (after a failed start) replaces the renderer and what it made.
        Release();
        m_renderer->releaseDevice();
        m_renderer.reset();
    }
    IVRender* render = nullptr;
    // A failed creation or a null renderer returns false with no renderer stored.
    if (!CreateVRender(&render,
                       direct2D ? ScreenLimits::kRendererDirect2D : ScreenLimits::kRendererGdi) ||
        !render)
        return false;
    m_renderer.reset(render);
    m_plainMode = plainMode;
    m_clearMask = 0;
    m_window = window;
    // Only 0 and 1 queue a picture for the bottom button on the first tick; any other value leaves
    // the previous state.
    if (bottomButtonState == 0) {
        m_pendingWork |= ScreenWork::kBottomUp;
        m_bottomButtonState = 0;
    } else if (bottomButtonState == 1) {
        m_pendingWork |= ScreenWork::kBottomDown;
        m_bottomButtonState = 1;
    }
    // On failure the renderer stays stored, so a second Init takes the replacement branch above.
    return m_renderer->init(window);
}

// Needs a successful Init. Every earlier cell is released and m_maxScreens new ones are made, all
// sized to the whole window until the first layout places them.
bool CScreenManager::CreateScreens(int width, int height, const char* fontPath)
{
    Guard guard(m_lock);
    if (!m_renderer || !m_renderer->createSurface())
        return false;
    m_renderer->setFont(fontPath, ScreenLimits::kTextFontHeight);
    releaseCells();
    for (int i = 0; i < m_maxScreens; ++i) {
        auto cell = std::make_shared<CScreen>(i, m_renderer.get());
        cell->SetRect(0, 0, width, height);
        // Plain mode gives cells the zoom map but no digital zoom.
        if (m_plainMode) {
            cell->SetPlainMode(true);
            cell->SetDigitalZoom(false);
            cell->SetZoomMap(true);
        }
        // Published whole, so a reader of the slot sees either nothing or the finished cell.
        std::atomic_store(&m_cells[i], std::move(cell));
    }
    return true;
}

void CScreenManager::SetBlankImage(const char* path)
{
    Guard guard(m_lock);
    if (!m_renderer)
        return;
    // Loaded only once, and a later path is ignored until Release nulls the handle. The image's
    // size becomes the renderer's source size.
    if (!m_blankImage) {
        int w = 0, h = 0;
        m_blankImage = m_renderer->loadImage(path, 1, &w, &h);
        m_renderer->setSourceSize(w, h);
    }
    for (auto& slot : m_cells) {
        if (auto cell = std::atomic_load(&slot))
            cell->SetBlankImage(m_blankImage);
    }
}

// paths must hold kStatusIconCount entries. Only icons not yet loaded are read, and each cell gets
// the same handle array.
void CScreenManager::SetStatusIcons(const char* const paths[ScreenLimits::kStatusIconCount])
{
    Guard guard(m_lock);
    if (!m_renderer)
        return;
    for (int i = 0; i < ScreenLimits::kStatusIconCount; ++i) {
        if (!m_statusIcons[i])
            m_statusIcons[i] = m_renderer->loadImage(paths[i], 0, nullptr, nullptr);
    }
    for (auto& slot : m_cells) {
        if (auto cell = std::atomic_load(&slot))
            cell->SetStatusIcons(m_statusIcons);
    }
}

// Frees every shared image through the renderer and drops the cells, but keeps the renderer object
// for a later CreateScreens. Destroy is what drops the device and the object.
void CScreenManager::Release()
{
    Guard guard(m_lock);
    if (m_renderer) {
        for (HVIMAGE* image : {&m_bottomButtonImages[0], &m_bottomButtonImages[1],
                               &m_leftButtonImages[0], &m_leftButtonImages[1], &m_blankImage})
            m_renderer->releaseImage(image);
        for (HVIMAGE& icon : m_statusIcons)
            m_renderer->releaseImage(&icon);
        m_renderer->releaseImage(&m_fullScreenCancelImage);
    }
    // Handles are nulled even without a renderer, so the setters load again after a Release.
    std::fill(std::begin(m_bottomButtonImages), std::end(m_bottomButtonImages), nullptr);
    std::fill(std::begin(m_leftButtonImages), std::end(m_leftButtonImages), nullptr);
    std::fill(std::begin(m_statusIcons), std::end(m_statusIcons), nullptr);
    m_blankImage = m_fullScreenCancelImage = nullptr;
    releaseCells();
    if (m_renderer)
        m_renderer->release();
}

// Ends the manager's use of the renderer: cells go first, because they must not outlive it.
void CScreenManager::Destroy()
{
    Guard guard(m_lock);
    releaseCells();
    if (m_renderer) {
        m_renderer->releaseDevice();
        m_renderer.reset();
    }
}

// Only records the page; Render applies it on the next tick through kLayout.
void CScreenManager::SetLayout(int focus, int first, int mode)
{
    Guard guard(m_lock);
    m_focus = focus;
    m_first = first;
    m_mode = mode;
    m_pendingWork |= ScreenWork::kLayout;
}

// Choosing the current mode again moves to the next page instead. NextPage takes the lock itself,
// so it is called before the guard.
void CScreenManager::SetScreenMode(int newMode)
{
    if (newMode == m_mode)
        NextPage(m_maxScreens);
    Guard guard(m_lock);
    m_pendingWork |= ScreenWork::kLayout;
    // The start of the page that holds the focus: mode 4 with focus 6 gives 4. After a NextPage
    // that moved the focus from 1 to 4, it also gives 4, so the page NextPage chose stays.
    int first = newMode > 0 ? newMode * (m_focus / newMode) : 0;
    // A page starting past the cell count wraps back to the first page.
    if (first >= m_maxScreens)
        first = 0;
    moveToPage(first, newMode);
    m_mode = newMode;
}

// Under m_lock: the page starts at first; a focus outside it moves to the page's first cell.
void CScreenManager::moveToPage(int first, int mode)
{
    // Example: first 4, mode 4 and focus 9 move the focus to 4.
    m_first = first;
    const int focus = m_focus;
    if (focus < first || focus >= first + mode)
        m_focus = first;
}

void CScreenManager::SetFocus(int index)
{
    // Under the lock: a layout applied meanwhile clears every mark and sets the focus it read,
    // which would leave two cells framed.
    Guard guard(m_lock);
    // An atomic swap, so the old mark comes off the cell focused last. Indices out of range give
    // no cell and change no mark.
    const int old = m_focus.exchange(index);
    if (auto cell = Cell(old))
        cell->SetFocusMark(false);
    if (auto cell = Cell(index))
        cell->SetFocusMark(true);
}

void CScreenManager::PreviousPage(int total)
{
    // total -1 means the current cell count. When a single page holds them all, nothing moves.
    const int n = total == -1 ? m_maxScreens.load() : total;
    if (n == m_mode)
        return;
    Guard guard(m_lock);
    m_pendingWork |= ScreenWork::kLayout;
    const int mode = m_mode;
    int first = m_first;
    // From the first page it wraps to the last full page: n = 16 and mode 4 give 12. Otherwise it
    // steps back, stopping at 0, so first 2 gives 0.
    if (first == 0)
        first = n - mode;
    else
        first = std::max(0, first - mode);
    moveToPage(std::max(0, first), mode);
}

void CScreenManager::NextPage(int total)
{
    // total -1 means the current cell count. When one page holds every cell, nothing moves.
    const int n = total == -1 ? m_maxScreens.load() : total;
    if (n == m_mode)
        return;
    Guard guard(m_lock);
    m_pendingWork |= ScreenWork::kLayout;
    const int mode = m_mode;
    int first = m_first;
    // The last page wraps to 0. Otherwise the step forward is pulled back to the last full page: n
    // = 10, mode 4, first 4 give 8 and then 6. The next call sees 6 + 4 == 10 and returns to 0.
    if (first + mode == n) {
        first = 0;
    } else {
        first += mode;
        if (first + mode >= n)
            first = n - mode;
    }
    moveToPage(std::max(0, first), mode);
}

// Returns -1 without a renderer, 2 for the left button, 3 for the bottom button, 4 for the
// full-screen cancel image and 1 otherwise. Button hits only queue a toggle that Render carries
// out.
int CScreenManager::HitTest(int x, int y)
{
    Guard guard(m_lock);
    if (!m_renderer)
        return -1;
    int width = 0, height = 0;
    m_renderer->getWindowSize(&width, &height);
    if (m_showLeftButton) {
        int lw = 0, lh = 0;
        m_renderer->getOverlay1Size(&lw, &lh);
        // The left button is centred on the left edge: height 600 and lh 100 give rows 250 to 350,
        // both ends included.
        const int top = (height - lh) / 2;
        if (x >= 0 && x <= lw && y >= top && y <= top + lh) {
            // Toggles: a button that is down queues up, and any other state queues down.
            m_pendingWork |= m_leftButtonState == 1 ? ScreenWork::kLeftUp : ScreenWork::kLeftDown;
            return 2;
        }
    }
    if (m_showBottomButton) {
        int bw = 0, bh = 0;
        m_renderer->getOverlay2Size(&bw, &bh);
        const int left = (width - bw) / 2;
        if (y >= height - bh && y <= height && x >= left && x <= left + bw) {
            m_pendingWork |=
                m_bottomButtonState == 1 ? ScreenWork::kBottomUp : ScreenWork::kBottomDown;
            return 3;
        }
    }
    if (m_fullScreenCancelShown) {
        int cw = 0, ch = 0;
        m_renderer->getOverlay3Size(&cw, &ch);
        if (x >= width - cw && x <= width && y >= height - ch && y <= height) {
            // A hit hides the cancel overlay at once, without queued work.
            m_fullScreenCancelShown = false;
            return 4;
        }
    }
    // Queued before the search, so the marks are laid out again even when the point misses every
    // cell.
    m_pendingWork |= ScreenWork::kFocusMarks;
    for (int i = 0; i < m_maxScreens; ++i) {
        auto cell = Cell(i);
        if (!cell || !cell->IsVisible())
            continue;
        int cx = 0, cy = 0, cw = 0, ch = 0;
        cell->GetRect(&cx, &cy, &cw, &ch);
        // Cells end at x + w - 1, so an edge shared by two neighbours belongs to one cell only.
        // The first visible cell found wins.
        if (x >= cx && x <= cx + cw - 1 && y >= cy && y <= cy + ch - 1) {
            m_focus = i;
            break;
        }
    }
    return 1;
}

QRect CScreenManager::LayoutRect(int mode, int k, int W, int H)
{
    // k must lie in [0, mode). Modes without a case give null rectangles, so LayoutScreens places
    // no cell.
    if (k < 0 || k >= mode)
        return QRect();
    switch (mode) {
    case 1:
        return QRect(0, 0, W, H);
    case 4:
        return gridRect(k, 2, 2, W, H);
    case 9:
        return gridRect(k, 3, 3, W, H);
    case 16:
        return gridRect(k, 4, 4, W, H);
    case 25:
        return gridRect(k, 5, 5, W, H);
    case 30:
        return gridRect(k, 6, 5, W, H);
    case 36:
        return gridRect(k, 6, 6, W, H);
    case 49:
        return gridRect(k, 7, 7, W, H);
    case 64:
        return gridRect(k, 8, 8, W, H);
    case 8: {
        // A 4 x 4 unit grid: cell 0 spans 3 x 3 units at the top left, cells 1 to 3 fill the right
        // column and cells 4 to 7 fill the bottom row. With 800 x 600, k = 5 gives (200, 450, 200,
        // 150).
        const int cw = W / 4, ch = H / 4;
        if (k == 0)
            return QRect(0, 0, 3 * cw, 3 * ch);
        if (k <= 3)
            return QRect(3 * cw, (k - 1) * ch, cw, ch);
        return QRect((k - 4) * cw, 3 * ch, cw, ch);
    }
    case 10: {
        // Two 2 x 2 cells side by side on top, then rows of four: k 2 to 5 in unit row 2 and k 6
        // to 9 in unit row 3.
        const int cw = W / 4, ch = H / 4;
        if (k <= 1)
            return QRect(k * 2 * cw, 0, 2 * cw, 2 * ch);
        if (k <= 5)
            return QRect((k - 2) * cw, 2 * ch, cw, ch);
        return QRect((k - 6) * cw, 3 * ch, cw, ch);
    }
    case 13: {
        // One 2 x 2 cell (k 5) in the middle with twelve small ones around it. k 0 to 3 fill the
        // top row, 4 and 6 sit beside it in row 1, 7 and 8 in row 2, and 9 to 12 fill the bottom
        // row.
        const int cw = W / 4, ch = H / 4;
        if (k <= 3)
            return QRect(k * cw, 0, cw, ch);
        switch (k) {
        case 4:
            return QRect(0, ch, cw, ch);
        case 5:
            return QRect(cw, ch, 2 * cw, 2 * ch);
        case 6:
            return QRect(3 * cw, ch, cw, ch);
        case 7:
            return QRect(0, 2 * ch, cw, ch);
        case 8:
            return QRect(3 * cw, 2 * ch, cw, ch);
        default:
            return QRect((k - 9) * cw, 3 * ch, cw, ch);
        }
    }
    case 32: {
        // A 6 x 6 unit grid: cell 0 spans 2 x 2 units at the top left, and k 1 to 4 and 5 to 8
        // fill columns 2 to 5 of the first two rows. From k 9 the cells run six per row, so k 9 is
        // at (0, 2 * ch).
        const int cw = W / 6, ch = H / 6;
        if (k == 0)
            return QRect(0, 0, 2 * cw, 2 * ch);
        if (k <= 4)
            return QRect((2 + k - 1) * cw, 0, cw, ch);
        if (k <= 8)
            return QRect((2 + k - 5) * cw, ch, cw, ch);
        const int position = k - 9; // rows 2..5, six per row
        return QRect((position % 6) * cw, (2 + position / 6) * ch, cw, ch);
    }
    default:
        return QRect();
    }
}

int CScreenManager::LayoutScreens(int first, int focus, int mode)
{
    Guard guard(m_lock);
    // A page that would run past the 64 slots is refused and changes nothing.
    if (first + mode > ScreenLimits::kMaxScreenCells)
        return -1;
    // Focus-mark and resize work lay out these applied values again.
    m_appliedFirst = first;
    m_appliedFocus = focus;
    // Every cell is hidden and unmarked first, so cells of the previous page leave no frame or
    // place behind.
    for (int i = 0; i < m_maxScreens; ++i) {
        if (auto cell = Cell(i)) {
            cell->SetRect(0, 0, 0, 0);
            cell->SetVisible(false);
            cell->SetFocusMark(false);
        }
    }
    // Marked before placing, so a focus outside the page keeps its mark on a hidden cell.
    if (auto cell = Cell(focus))
        cell->SetFocusMark(true);
    for (int k = 0; k < mode; ++k) {
        // Uses the window size Render read on this tick, so the layout is right only when called
        // from Render.
        const QRect rect = LayoutRect(mode, k, m_windowWidth, m_windowHeight);
        const int index = first + k;
        // Indices at or above the cell count stay hidden, so a page running past them shows fewer
        // cells.
        if (rect.isNull() || index < 0 || index >= m_maxScreens)
            continue;
        if (auto cell = Cell(index)) {
            cell->SetRect(rect.x(), rect.y(), rect.width(), rect.height());
            cell->SetVisible(true);
        }
    }
    m_appliedMode = mode;
    return 0;
}

// Under m_lock: one job off the pending work; true when it was pending.
bool CScreenManager::takeWork(unsigned job)
{
    if (!(m_pendingWork & job))
        return false;
    m_pendingWork &= ~job;
    return true;
}

// Under m_lock: a button overlay shows its up (0) or down (1) picture.
void CScreenManager::setButtonState(int overlay, int state)
{
    // state indexes the two-picture array, so it must be 0 or 1. Overlay 1 is the left button and
    // any other value is the bottom one.
    int w = 0, h = 0;
    if (overlay == 1) {
        m_leftButtonState = state;
        m_renderer->getOverlay1Size(&w, &h);
        m_renderer->setOverlay1(&m_leftButtonImages[state], w, h);
    } else {
        m_bottomButtonState = state;
        m_renderer->getOverlay2Size(&w, &h);
        m_renderer->setOverlay2(&m_bottomButtonImages[state], w, h);
    }
}

// Under m_lock: clears the cells whose bit is set.
void CScreenManager::clearCells(std::uint64_t mask)
{
    for (int i = 0; i < m_maxScreens; ++i) {
        if (mask & (std::uint64_t(1) << i)) {
            if (auto cell = Cell(i))
                cell->Clear();
        }
    }
}

void CScreenManager::Render()
{
    // Before StartRender, and after StopRender, ticks do nothing.
    if (!m_rendering)
        return;
    StageCpu::CTimer timer(StageCpu::STAGE::Render);
    Guard guard(m_lock);
    if (!m_renderer)
        return;
    if (m_pendingWork != 0) {
        // The window size is read only on ticks with work, and the layouts below use it.
        m_renderer->getWindowSize(&m_windowWidth, &m_windowHeight);
        // Work is applied in this order. A layout runs after a focus-mark relayout, and a resize
        // lays out the applied page again. If both button pictures are queued in one tick, the up
        // picture is set last.
        if (takeWork(ScreenWork::kFocusMarks))
            LayoutScreens(m_appliedFirst, m_focus, m_appliedMode);
        if (takeWork(ScreenWork::kLayout))
            LayoutScreens(m_first, m_focus, m_mode);
        // The focus as it is now: SetFocus moves the marks without a layout, so the applied
        // one can be older and a resize would put the mark back on it.
        if (takeWork(ScreenWork::kResize))
            LayoutScreens(m_appliedFirst, m_focus, m_appliedMode);
        if (takeWork(ScreenWork::kLeftDown))
            setButtonState(1, 1);
        if (takeWork(ScreenWork::kLeftUp))
            setButtonState(1, 0);
        if (takeWork(ScreenWork::kBottomDown))
            setButtonState(2, 1);
        if (takeWork(ScreenWork::kBottomUp))
            setButtonState(2, 0);
        if (takeWork(ScreenWork::kClearAll))
            clearCells(~std::uint64_t(0));
        // Clears queued between ticks accumulate in the mask, which is reset once applied.
        if (takeWork(ScreenWork::kClearMasked)) {
            clearCells(m_clearMask);
            m_clearMask = 0;
        }
        // The cells moved, cleared or changed their marks: everything is drawn, in this tick
        // already, so work arriving faster than the ticks (a window being resized) cannot keep
        // the wall from drawing.
        m_drawAll = true;
    }
    drawCells();
}

// Under m_lock, once the pending work is applied.
void CScreenManager::drawCells()
{
    // Visible cells and their rectangles are gathered under the lock, with references held for the
    // whole draw.
    std::shared_ptr<CScreen> visible[ScreenLimits::kMaxScreenCells];
    QRect keep[ScreenLimits::kMaxScreenCells];
    int count = 0;
    for (int i = 0; i < m_maxScreens; ++i) {
        auto cell = Cell(i);
        if (!cell || !cell->IsVisible())
            continue;
        int x, y, w, h;
        cell->GetRect(&x, &y, &w, &h);
        keep[count] = QRect(x, y, w, h);
        visible[count++] = std::move(cell);
    }
    // Conversions first: the back buffer stays locked from the first drawing to the present.
    for (int i = 0; i < count; ++i)
        visible[i]->PrepareDraw();
    m_renderer->lockBackBuffer();
    // Overlay bits: 0x1 left button, 0x2 bottom button, 0x4 cancel image. Plain mode draws none.
    const int overlays = m_plainMode ? 0
                                     : (m_showLeftButton ? 0x1 : 0) |
                                           (m_showBottomButton ? 0x2 : 0) |
                                           (m_fullScreenCancelShown ? 0x4 : 0);
    // The back buffer keeps the last tick's pixels: only cells that show something new are
    // drawn, unless the buffer was made anew or what lies outside the cells changed.
    // A cell that stopped being drawn (fewer cells allowed) leaves its pixels behind unless
    // the background is drawn again.
    const bool sameCells = count == m_drawnCount && std::equal(keep, keep + count, m_drawnRects);
    // Full redraw example: going from nine cells to four changes count, so sameCells fails and the
    // background is drawn again.
    const bool all = m_drawAll || !sameCells || overlays != m_drawnOverlays ||
                     !m_renderer->backBufferKept();
    QRect drawn[ScreenLimits::kMaxScreenCells];
    int drawnCount = 0;
    if (all) {
        // Black outside the cells; each cell paints all of its own rectangle, so no pixel is
        // written twice (the layout only changes on work ticks, under this lock).
        m_renderer->clearOutside(keep, count);
        for (int i = 0; i < count; ++i)
            visible[i]->Draw(true, true);
    } else {
        for (int i = 0; i < count; ++i) {
            // A partial tick draws only the cells whose Draw reports new pixels, and only their
            // rectangles are presented.
            if (visible[i]->Draw(true, false))
                drawn[drawnCount++] = keep[i];
        }
    }
    // The buttons lie over the cells: drawn again over any cell drawn under them, with the
    // same pixels elsewhere.
    if (all || drawnCount > 0) {
        if (overlays & 0x1)
            m_renderer->drawOverlay1();
        if (overlays & 0x2)
            m_renderer->drawOverlay2();
        if (overlays & 0x4)
            m_renderer->drawOverlay3();
    }
    // Kept to compare against on the next tick.
    m_drawAll = false;
    m_drawnOverlays = overlays;
    m_drawnCount = count;
    std::copy(keep, keep + count, m_drawnRects);
    // A full tick presents the whole buffer; otherwise only the union of the redrawn cells is
    // presented.
    if (all)
        m_renderer->present();
    else
        m_renderer->presentRegion(unionOf(drawn, drawnCount));
}

// No lock: the bounds check uses the current count and the cell takes the picture itself. A null
// picture is ignored.
void CScreenManager::PutPicture(SCREENPICTURE* picture)
{
    if (!picture || picture->screen < 0 || picture->screen >= m_maxScreens)
        return;
    if (auto cell = Cell(picture->screen))
        cell->TakePicture(picture);
}

void CScreenManager::PutDecodedPicture(SCREENPICTURE* picture,
                                       const std::shared_ptr<const CVideoFrame>& frame)
{
    // Without a decoded frame, the plain picture path is used.
    if (!frame) {
        PutPicture(picture);
        return;
    }
    if (!picture || picture->screen < 0 || picture->screen >= m_maxScreens)
        return;
    if (auto cell = Cell(picture->screen))
        cell->TakeFrame(picture, frame);
}

void CScreenManager::Resize(int width, int height)
{
    // The surface changes size at once, and the cells follow on the next tick with the applied
    // page.
    Guard guard(m_lock);
    m_pendingWork |= ScreenWork::kResize;
    if (m_renderer)
        m_renderer->resizeSurface(width, height);
}

void CScreenManager::loadButtonImages(HVIMAGE images[2], const char* up, const char* down,
                                      int overlay)
{
    Guard guard(m_lock);
    // Loads only while both slots are empty, so later calls keep the first pictures until Release.
    if (!m_renderer || images[0] || images[1])
        return;
    int w = 0, h = 0;
    images[0] = m_renderer->loadImage(up, 0, &w, &h);
    images[1] = m_renderer->loadImage(down, 0, &w, &h);
    // The overlay gets the size of the down picture, loaded last, and starts showing it.
    if (overlay == 1)
        m_renderer->setOverlay1(&images[1], w, h);
    else
        m_renderer->setOverlay2(&images[1], w, h);
}

void CScreenManager::SetLeftButtonImages(const char* up, const char* down)
{
    loadButtonImages(m_leftButtonImages, up, down, 1);
}

void CScreenManager::SetBottomButtonImages(const char* up, const char* down)
{
    loadButtonImages(m_bottomButtonImages, up, down, 2);
}

void CScreenManager::SetFullScreenCancelImage(const char* path)
{
    Guard guard(m_lock);
    // Loaded only once until Release nulls the handle.
    if (!m_renderer || m_fullScreenCancelImage)
        return;
    int w = 0, h = 0;
    m_fullScreenCancelImage = m_renderer->loadImage(path, 0, &w, &h);
    m_renderer->setOverlay3(&m_fullScreenCancelImage, w, h);
}

void CScreenManager::ClearScreen(int index)
{
    // Bounded by 64 because the bit is shifted into a 64-bit mask. The clear happens on the next
    // tick.
    if (index < 0 || index >= ScreenLimits::kMaxScreenCells)
        return;
    Guard guard(m_lock);
    m_clearMask |= std::uint64_t(1) << index;
    m_pendingWork |= ScreenWork::kClearMasked;
}

void CScreenManager::ClearAllScreens()
{
    Guard guard(m_lock);
    m_pendingWork |= ScreenWork::kClearAll;
}

void CScreenManager::StartRender()
{
    Guard guard(m_lock);
    m_rendering = true;
}

void CScreenManager::StopRender()
{
    Guard guard(m_lock);
    m_rendering = false;
}

// Only the focused cell in digital zoom can start a drag, when ZoomMapDrag accepts the press. The
// cell is remembered for the moves that follow.
bool CScreenManager::ZoomMouseDown(int x, int y)
{
    Guard guard(m_lock);
    const int focus = m_focus;
    auto cell = Cell(focus);
    if (cell && cell->IsDigitalZoom() && cell->ZoomMapDrag(x, y)) {
        m_zoomDragCell = focus;
        return true;
    }
    return false;
}

int CScreenManager::ZoomMouseMove(int x, int y)
{
    // Without a press m_zoomDragCell is -1, which gives no cell, so moves do nothing.
    if (auto cell = Cell(m_zoomDragCell))
        cell->ZoomMapDrag(x, y);
    return 0;
}

int CScreenManager::ZoomMouseUp(int /*x*/, int /*y*/)
{
    // Ends the drag: later moves find no cell until the next successful press.
    m_zoomDragCell = -1;
    return 0;
}

bool CScreenManager::ZoomWheel(int x, int y, int delta)
{
    // The wheel reaches only the focused cell, and only while its digital zoom is on.
    auto cell = Cell(m_focus);
    if (cell && cell->IsDigitalZoom())
        return cell->ZoomWheel(x, y, delta);
    return false;
}

void CScreenManager::SetScreenText(int index, const char* text)
{
    Guard guard(m_lock);
    // -1 empties every cell's text, and text is not used.
    if (index == -1) {
        for (int i = 0; i < m_maxScreens; ++i) {
            if (auto cell = Cell(i))
                cell->SetScreenText("");
        }
        return;
    }
    if (auto cell = Cell(index))
        cell->SetScreenText(text);
}

bool CScreenManager::IsDigitalZoom()
{
    auto cell = Cell(m_focus);
    return cell && cell->IsDigitalZoom();
}

bool CScreenManager::IsZoomMap()
{
    auto cell = Cell(m_focus);
    return cell && cell->IsZoomMap();
}

void CScreenManager::SetDigitalZoomAt(bool on, int index)
{
    if (auto cell = Cell(index))
        cell->SetDigitalZoom(on);
}

void CScreenManager::SetDigitalZoom(bool on)
{
    if (auto cell = Cell(m_focus))
        cell->SetDigitalZoom(on);
}

void CScreenManager::SetZoomMap(bool show)
{
    if (auto cell = Cell(m_focus))
        cell->SetZoomMap(show);
}

const unsigned char* CScreenManager::GetFocusPicture(int* width, int* height, int* date, int* time)
{
    *width = *height = *date = *time = 0;
    auto cell = Cell(m_focus);
    if (!cell)
        return nullptr;
    // A separate mutex guards the buffer. The pointer returned points into m_focusPicture, which
    // the next call fills again.
    std::lock_guard<std::mutex> guard(m_focusPictureLock);
    if (!cell->GetPicture(&m_focusPicture, width, height, date, time))
        return nullptr;
    return m_focusPicture.data();
}

void CScreenManager::SetAspectMode(int mode)
{
    Guard guard(m_lock);
    for (int i = 0; i < m_maxScreens; ++i) {
        if (auto cell = Cell(i))
            cell->SetAspectMode(mode);
    }
}

void CScreenManager::SetAlarmFrame(int index, bool on)
{
    if (auto cell = Cell(index))
        cell->SetAlarmMark(on);
}

void CScreenManager::SetMaxScreens(int count)
{
    Guard guard(m_lock);
    // Only the loops' limit changes: cells are neither created nor released, so slots above the
    // new count keep theirs.
    m_maxScreens = std::clamp(count, 0, ScreenLimits::kMaxScreenCells);
}

void CScreenManager::SetRecordMark(int index, bool on)
{
    if (auto cell = Cell(index))
        cell->SetRecordMark(on);
}

void CScreenManager::ResizeSurface()
{
    Guard guard(m_lock);
    if (m_renderer)
        m_renderer->resizeSurface(0, 0);
}

void CScreenManager::SetOSDFlags(int flags)
{
    // Goes over all 64 slots without the lock, so cells above the current count get the flags too.
    for (int i = 0; i < ScreenLimits::kMaxScreenCells; ++i) {
        if (auto cell = Cell(i))
            cell->SetOSDFlags(flags);
    }
}

void CScreenManager::SetFontColor(int code)
{
    for (int i = 0; i < ScreenLimits::kMaxScreenCells; ++i) {
        if (auto cell = Cell(i))
            cell->SetFontColor(code);
    }
}

void CScreenManager::ShowFocusFrame(bool show)
{
    for (int i = 0; i < ScreenLimits::kMaxScreenCells; ++i) {
        if (auto cell = Cell(i))
            cell->SetShowFocusFrame(show);
    }
}

void CScreenManager::ShowStatistics(bool show)
{
    Guard guard(m_lock);
    for (int i = 0; i < m_maxScreens; ++i) {
        if (auto cell = Cell(i))
            cell->SetShowStatistics(show);
    }
}

bool CScreenManager::IsPTZMode(int index)
{
    auto cell = Cell(index);
    return cell && cell->IsPTZMode();
}

void CScreenManager::SetPTZMode(int index, bool on)
{
    // -1 sets the mode on every slot.
    if (index == -1) {
        for (int i = 0; i < ScreenLimits::kMaxScreenCells; ++i) {
            if (auto cell = Cell(i))
                cell->SetPTZMode(on);
        }
        return;
    }
    if (auto cell = Cell(index))
        cell->SetPTZMode(on);
}

void CScreenManager::GetScreenRect(int index, int* x, int* y, int* width, int* height)
{
    *x = *y = *width = *height = 0;
    if (auto cell = Cell(index))
        cell->GetRect(x, y, width, height);
}

void CScreenManager::SetVideoLoss(int index, bool on)
{
    if (auto cell = Cell(index))
        cell->SetVideoLoss(on);
}

bool OpenScreenManager(CScreenManager* manager, int maxScreens, IRenderWindow* window, int width,
                       int height, int plainMode, bool* direct2D, int bottomButtonState,
                       const char* fontPath,
                       const std::function<void(const char* text, const char* caption)>& notify)
{
    // The first Init sets m_maxScreens to maxScreens, so the retry passes the count check.
    if (manager->Init(maxScreens, window, width, height, plainMode, *direct2D, bottomButtonState) &&
        manager->CreateScreens(width, height, fontPath))
        return true;
    // A failed GDI start is final, with no notice.
    if (!*direct2D)
        return false;
    if (notify)
        notify(ScreenLimits::kAcceleratedFallbackText, ScreenLimits::kAcceleratedFallbackCaption);
    *direct2D = false;
    return manager->Init(maxScreens, window, width, height, plainMode, false, bottomButtonState) &&
           manager->CreateScreens(width, height, fontPath);
}
