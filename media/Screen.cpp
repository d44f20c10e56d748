/*
 * Keeps one video cell of a grid. It takes pictures as BGRA buffers (TakePicture) or as decoded
 * frames (TakeFrame), applies deinterlacing and colour settings, scales the picture to the cell,
 * and draws it through the IVRender renderer together with captions, date, statistics, status
 * icons, frame, cross-hair and zoom overview. All state is shared under the recursive m_lock.
 * Frame conversion runs in three steps: beginConversion snapshots its inputs under the lock and
 * sets m_converting, runConversion works without the lock, and endConversion publishes the result
 * under the lock, checked against m_generation and the picture serials. Draw compares a SHOWN
 * snapshot with the last one to choose between no draw, a light draw of only the changed parts,
 * and a full draw.
 */
#include "media/Screen.h"

#include "media/StageCpu.h"

#include <opencv2/imgproc.hpp>

#include <QRegion>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {
// Icon slots in load order.
enum {
    // The values index m_statusIcons and pick each icon's place in Draw, so they must follow the
    // order in which SetStatusIcons receives the handles.
    kIconAlarm,
    kIconLoss,
    kIconMotion,
    kIconNoRecord,
    kIconPanic,
    kIconPtz,
    kIconRecOn,
    kIconAudioRec,
    kIconEvent
};

// Status bits that show an icon.
constexpr int kIconStatusBits =
    0x1 | 0x4 | 0x10 | 0x20 | 0x80 | 0x400 | 0x1000 | ScreenLimits::kPtzStatusBit;

// Largest picture side taken from a decoder; anything above is a corrupt size.
constexpr int kMaxPictureSide = 16384;

// Pictures already arrive on one decode thread per channel, so OpenCV's own worker pool would
// only add hand-overs and contention for these small images: run its calls on the caller.
void serialOpenCV()
{
    // call_once makes the first screen on any thread set this once for the whole process; a thread
    // count of 0 makes OpenCV run its parallel loops on the calling thread.
    static std::once_flag once;
    std::call_once(once, [] { cv::setNumThreads(0); });
}
} // namespace

// Only cells with a renderer get the numbered caption, counted from 1 and padded to two digits:
// index 4 gives "[05]".
CScreen::CScreen(int index, IVRender* renderer) : m_index(index), m_renderer(renderer)
{
    if (m_renderer) {
        char text[16];
        std::snprintf(text, sizeof text, "[%02d]", index + 1);
        m_indexCaption = text;
    }
}

CScreen::~CScreen()
{
    // Detaching also frees the renderer's text images and bitmap, which this object created
    // through the renderer.
    DetachRenderer();
}

void CScreen::releaseSlots()
{
    // Called only from DetachRenderer after it has checked m_renderer, so the renderer is present
    // here; sizes are zeroed so drawText skips the emptied slots.
    for (TEXTSLOT* slot :
         {&m_captionText, &m_shortCaptionText, &m_dateText, &m_statisticsText, &m_screenText}) {
        if (slot->image)
            m_renderer->releaseImage(&slot->image);
        slot->image = nullptr;
        slot->width = slot->height = 0;
    }
    if (m_frameBitmap)
        m_renderer->releaseImage(&m_frameBitmap);
    m_frameBitmap = nullptr;
}

void CScreen::DetachRenderer()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_renderer)
        return;
    releaseSlots();
    m_renderer = nullptr;
    // Bumping the generation makes endConversion discard any conversion still running without the
    // lock and keep its buffer as spare instead of showing it.
    ++m_generation;
    m_frame.reset();
    m_spare.release();
    m_picture.clear();
    m_picture.shrink_to_fit();
    // Assigning an empty SCALEDPICTURE drops the cached scaled pixels and resets their serial and
    // source.
    m_scaled = SCALEDPICTURE();
    m_mapScaled = SCALEDPICTURE();
}

// Takes exactly kStatusIconCount handles and stores only the handles; the kIcon slots index them.
void CScreen::SetStatusIcons(const HVIMAGE icons[ScreenLimits::kStatusIconCount])
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (int i = 0; i < ScreenLimits::kStatusIconCount; ++i)
        m_statusIcons[i] = icons[i];
}

void CScreen::SetFontColor(int code)
{
    m_fontColour = code;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Marks all three texts so the next renderChangedTexts or Draw renders them again in the new
    // colour.
    m_captionChanged = m_statisticsChanged = m_dateChanged = true;
}

// Bit 0x1 adds the cell number, 0x2 the first name and 0x4 the second. For "[03]", flags 0x7,
// "Gate", "North" and a record mark the result is "[03] Gate - North [R]". With only 0x1 and 0x4
// the second name follows the number with no space: "[03]North".
std::string CScreen::BuildCaption(const std::string& indexCaption, int osdFlags,
                                  const std::string& caption1, const std::string& caption2,
                                  bool recordMark)
{
    std::string caption;
    if (osdFlags & 0x1)
        caption += indexCaption;
    const bool first = (osdFlags & 0x2) && !caption1.empty();
    const bool second = (osdFlags & 0x4) && !caption2.empty();
    if (first) {
        caption += " " + caption1;
        // The separator only where a name follows it.
        if (second)
            caption += " - ";
    }
    if (second)
        caption += caption2;
    if (recordMark)
        caption += " [R]";
    return caption;
}

std::string CScreen::FormatStatistics(float bitrate, float fps, int width, int decodedHeight)
{
    // Bits per second become whole kilobits rounded down; NaN, infinity, zero or negative give 0.
    // For example 2,500,000 gives 2441.
    double kilobits = std::isfinite(bitrate) && bitrate > 0 ? std::floor(bitrate / 1024.0) : 0;
    // Values above 9e15 would not fit a long long after the cast, so they show as 0.
    long long whole = kilobits > 9.0e15 ? 0 : (long long)kilobits;
    std::string digits = std::to_string(whole);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit whose remaining count is a multiple of three: "2441"
        // becomes "2,441" and "1234567" becomes "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    // The frame rate is truncated (29.97 shows as 29); out-of-range or non-finite rates show as 0.
    // A full line reads "2,441Kb, 25pps, 1920x1080".
    const int pps = std::isfinite(fps) && fps > 0 && fps < 1.0e9f ? int(fps) : 0;
    char text[128];
    std::snprintf(text, sizeof text, "%sKb, %dpps, %dx%d", grouped.c_str(), pps, width,
                  decodedHeight);
    return text;
}

// date is read as year*10000 + month*100 + day and time as hour*10000 + minute*100 + second; the
// text puts the month first, then the day and the four-digit year.
std::string CScreen::FormatDate(int date, int time)
{
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", date / 100 % 100, date % 100,
                  date / 10000, time / 10000, time / 100 % 100, time % 100);
    return text;
}

// The input is packed BGRA, four bytes per pixel, with no row padding (stride width*4). The input
// is copied into out, and every step then works on out's buffer.
void CScreen::AdjustPicture(const unsigned char* data, int width, int height,
                            const PICTUREADJUST& adjust, std::vector<unsigned char>* out)
{
    serialOpenCV();
    const size_t stride = size_t(width) * 4;
    const size_t bytes = stride * size_t(height);
    out->resize(bytes);
    std::memcpy(out->data(), data, bytes);
    unsigned char* pixels = out->data();

    if (adjust.deinterlace) {
        // Each odd row becomes the average of the rows above and below it, using the already
        // replaced values of none, since only odd rows are written. Height 5 replaces rows 1 and
        // 3; height 4 replaces row 1 only.
        for (int i = 1; i < height - 1; i += 2) {
            const unsigned char* above = pixels + stride * (i - 1);
            const unsigned char* below = pixels + stride * (i + 1);
            unsigned char* line = pixels + stride * i;
            for (size_t b = 0; b < stride; ++b)
                line[b] = (unsigned char)((unsigned(above[b]) + below[b]) >> 1);
        }
        // With an even height the last row is odd and has no row below, so it takes a copy of the
        // row above: height 4 copies row 2 into row 3.
        if (height > 1 && height % 2 == 0)
            std::memcpy(pixels + stride * (height - 1), pixels + stride * (height - 2), stride);
    }
    const int neutral = ScreenLimits::kNeutralColourSetting;
    if (adjust.brightness == neutral && adjust.contrast == neutral && adjust.hue == neutral &&
        adjust.saturation == neutral)
        return;

    // The Mat wraps out's buffer without copying. Every step below writes a result of the same
    // size and type back into work, so OpenCV keeps using this buffer and the results land in
    // *out.
    cv::Mat work(height, width, CV_8UC4, pixels);
    // The offset is added to all four channels, alpha included; cv::add saturates 8-bit results to
    // 0..255.
    if (adjust.brightness != neutral)
        cv::add(work, cv::Scalar::all(adjust.brightness - neutral), work);
    if (adjust.contrast != neutral) {
        // The contrast setting maps linearly to a gain: 49 gives (50 / 100) * 3 = 1.5. convertTo
        // saturates each channel.
        const float alpha = (float(adjust.contrast + 1) / 100.0f) * 3.0f;
        work.convertTo(work, -1, alpha, 0.0);
    }
    // The HSV round trip goes through RGB, so alpha is dropped and set to 255 when converting back
    // to BGRA.
    if (adjust.hue != neutral || adjust.saturation != neutral) {
        cv::Mat rgb, hsv;
        cv::cvtColor(work, rgb, cv::COLOR_BGRA2RGB);
        cv::cvtColor(rgb, hsv, cv::COLOR_RGB2HSV);
        std::vector<cv::Mat> planes;
        cv::split(hsv, planes);
        if (adjust.saturation != neutral)
            cv::add(planes[1], cv::Scalar::all(adjust.saturation - neutral), planes[1]);
        if (adjust.hue != neutral) {
            // The setting is scaled to degrees and added to OpenCV's 8-bit hue plane with
            // saturation: a setting 10 above neutral adds 36.
            const float shift = (float(adjust.hue - neutral) / 100.0f) * 360.0f;
            planes[0].convertTo(planes[0], -1, 1.0, shift);
        }
        cv::merge(planes, hsv);
        cv::cvtColor(hsv, rgb, cv::COLOR_HSV2RGB);
        cv::cvtColor(rgb, work, cv::COLOR_RGB2BGRA);
    }
}

bool CScreen::takeDetails(const SCREENPICTURE* p, int width, int height)
{
    if (!m_renderer)
        return false;
    m_videoLoss = p->videoLoss != 0;
    m_decodeOption = p->decodeOption;
    // Any accepted picture ends the cleared state that Clear set.
    m_noPicture = false;
    m_status = p->status;
    m_pictureWidth = width;
    m_pictureHeight = height;
    m_adjust.brightness = p->brightness;
    m_adjust.contrast = p->contrast;
    m_adjust.hue = p->hue;
    m_adjust.saturation = p->saturation;
    m_adjust.deinterlace = p->deinterlace;
    // Every accepted picture gets a new serial. Conversions, the scaled cache, Draw's snapshot and
    // m_drawnSerial all compare against it to tell pictures apart.
    ++m_pictureSerial;

    const char* caption1 = p->caption1 ? p->caption1 : "";
    const char* caption2 = p->caption2 ? p->caption2 : "";
    // The caption serial moves only when a name text changes, so Draw rebuilds the caption only
    // then.
    if (m_caption1.compare(caption1) != 0 || m_caption2.compare(caption2) != 0) {
        m_caption1 = caption1;
        m_caption2 = caption2;
        ++m_captionSerial;
    }
    m_date = p->date;
    m_time = p->time;
    // Texts are rendered again only when they read differently (or their colour changed).
    std::string statistics;
    if (m_showStatistics)
        statistics = FormatStatistics(p->bitrate, p->fps, m_pictureWidth, p->decodedHeight);
    // The statistics text is empty when statistics are hidden. A missing image also counts as
    // changed, so a slot emptied by DetachRenderer or never rendered is rendered again.
    if (statistics != m_statisticsText.text || !m_statisticsText.image) {
        m_statisticsText.text = statistics;
        m_statisticsChanged = true;
        ++m_statisticsSerial;
    }
    std::string date = FormatDate(p->date, p->time);
    if (date != m_dateText.text || !m_dateText.image) {
        m_dateText.text = std::move(date);
        m_dateChanged = true;
        ++m_dateSerial;
    }
    return true;
}

void CScreen::renderChangedTexts()
{
    // Rendered here, on the decode thread, so that the render tick only copies. An unknown
    // colour code keeps the renderer's colour, which only the render thread knows; those texts
    // are rendered by Draw.
    int red, green, blue;
    if (!TextColour(m_fontColour, &red, &green, &blue))
        return;
    if (m_statisticsChanged && m_showStatistics) {
        m_renderer->createTextImageInColour(&m_statisticsText.image, m_statisticsText.text.c_str(),
                                            red, green, blue, &m_statisticsText.width,
                                            &m_statisticsText.height);
        m_statisticsChanged = false;
    }
    if (m_dateChanged && (m_osdFlags & 0x10)) {
        m_renderer->createTextImageInColour(&m_dateText.image, m_dateText.text.c_str(), red, green,
                                            blue, &m_dateText.width, &m_dateText.height);
        m_dateChanged = false;
    }
}

void CScreen::TakePicture(const SCREENPICTURE* p)
{
    // Missing data or a side outside 1..kMaxPictureSide drops the picture before the lock is
    // taken.
    if (!p || !p->data || p->width <= 0 || p->height <= 0 || p->width > kMaxPictureSide ||
        p->height > kMaxPictureSide)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!takeDetails(p, p->width, p->height))
        return;
    // Dropping the frame switches drawing to m_picture, which the steps below fill and pre-scale
    // at once.
    m_frame.reset();
    AdjustPicture(p->data, p->width, p->height, m_adjust, &m_picture);
    prescale();
    renderChangedTexts();
}

void CScreen::TakeFrame(const SCREENPICTURE* p, const std::shared_ptr<const CVideoFrame>& frame)
{
    if (!p || !frame)
        return;
    const int width = frame->Width();
    const int height = frame->OutputHeight();
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide)
        return;
    // The job lives outside the locked block so that it can be converted after the lock is
    // released.
    CONVERSION job;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (!takeDetails(p, width, height))
            return;
        m_frame = frame;
        m_frameSince = std::chrono::steady_clock::now();
        // Clearing m_picture makes GetPicture and drawScaled rely on m_frame for this picture.
        m_picture.clear(); // made from the frame only when someone asks for the full picture
        renderChangedTexts();
        // Converted now only when it will be drawn: the cell is shown and the picture before
        // it has been drawn already. Otherwise it waits; a newer picture or the render tick
        // converts the latest one, so no picture is converted twice per tick.
        if (!m_visible || (m_scaled.serial != m_drawnSerial && frontFits()) ||
            !beginConversion(&job))
            return;
    }
    {
        // The timer only measures this block for StageCpu; the conversion itself runs without
        // m_lock.
        StageCpu::CTimer timer(StageCpu::STAGE::Convert);
        runConversion(job);
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The lock is taken again only to publish the result or give back its buffer.
    endConversion(job);
}

bool CScreen::frontFits() const
{
    const QRect source = pictureSource().intersected(QRect(0, 0, m_pictureWidth, m_pictureHeight));
    const QRect target = pictureTarget(source);
    if (m_scaled.pixels.empty() || m_scaled.source != source ||
        m_scaled.pixels.cols != target.width() || m_scaled.pixels.rows != target.height())
        return false;
    if (m_digitalZoom && m_zoomMapShown) {
        int mx = 0, mw = 0, mh = 0;
        mapRect(&mx, &mw, &mh);
        if (mw > 0 && mh > 0 &&
            (m_mapScaled.pixels.cols != mw || m_mapScaled.pixels.rows != mh ||
             m_mapScaled.serial != m_scaled.serial))
            return false;
    }
    return true;
}

bool CScreen::beginConversion(CONVERSION* job)
{
    if (!m_frame || m_converting || m_noPicture)
        return false;
    const QRect source = pictureSource().intersected(QRect(0, 0, m_pictureWidth, m_pictureHeight));
    const QRect target = pictureTarget(source);
    if (source.isEmpty() || target.isEmpty())
        return false;
    // Everything runConversion needs is copied here under the lock, so the conversion reads no
    // member that other threads change.
    job->frame = m_frame;
    job->serial = m_pictureSerial;
    job->generation = m_generation;
    job->source = source;
    job->size = cv::Size(target.width(), target.height());
    job->adjust = m_adjust;
    // The spare buffer left by the last endConversion is reused, so the two buffers alternate and
    // are reused instead of allocated per picture.
    job->pixels = std::move(m_spare);
    job->mapSize = cv::Size();
    if (m_digitalZoom && m_zoomMapShown) {
        int mx = 0, mw = 0, mh = 0;
        mapRect(&mx, &mw, &mh);
        if (mw > 0 && mh > 0)
            job->mapSize = cv::Size(mw, mh);
    }
    // Cleared only by endConversion, which every successful beginConversion must be followed by.
    m_converting = true;
    return true;
}

void CScreen::runConversion(CONVERSION& job)
{
    // No lock held: the scalers belong to whoever set m_converting.
    const CVideoFrame& frame = *job.frame;
    const int width = frame.Width();
    const int height = frame.OutputHeight();
    const QRect whole(0, 0, width, height);
    // create keeps the reused buffer when its size and type already match.
    job.pixels.create(job.size, CV_8UC4);
    job.ok = true;
    // Deinterlacing must blend neighbouring source lines, so this path converts the whole frame at
    // full size, adjusts it, and only then crops job.source and scales it with ScalePicture.
    if (job.adjust.deinterlace) {
        // Lines are blended at full height, before scaling mixes them.
        std::vector<unsigned char> full(size_t(width) * size_t(height) * 4);
        std::vector<unsigned char> adjusted;
        job.ok = m_scaler.Convert(frame, whole, width, height, full.data(), width * 4);
        if (job.ok) {
            AdjustPicture(full.data(), width, height, job.adjust, &adjusted);
            const cv::Mat picture(height, width, CV_8UC4, adjusted.data());
            const QRect& s = job.source;
            cv::Mat scaled;
            ScalePicture(picture(cv::Rect(s.x(), s.y(), s.width(), s.height())), job.size, &scaled);
            // scaled has job.size, so the copy fills the buffer created above.
            scaled.copyTo(job.pixels);
        }
    } else {
        // Without deinterlacing the scaler crops and scales in one step straight into the output
        // buffer, and the colour steps run on the smaller result.
        job.ok = m_scaler.Convert(frame, job.source, job.size.width, job.size.height,
                                  job.pixels.data, int(job.pixels.step));
        if (job.ok)
            adjustInPlace(&job.pixels, job.adjust);
    }
    job.mapPixels.release();
    // A failed map conversion leaves the map empty, so endConversion keeps the previous map copy.
    if (job.ok && !job.mapSize.empty()) {
        job.mapPixels.create(job.mapSize, CV_8UC4);
        if (m_mapScaler.Convert(frame, whole, job.mapSize.width, job.mapSize.height,
                                job.mapPixels.data, int(job.mapPixels.step)))
            adjustInPlace(&job.mapPixels, job.adjust);
        else
            job.mapPixels.release();
    }
}

// Runs AdjustPicture's colour steps on a scaled Mat and writes the result back into it.
void CScreen::adjustInPlace(cv::Mat* pixels, const PICTUREADJUST& adjust)
{
    const int neutral = ScreenLimits::kNeutralColourSetting;
    if (adjust.brightness == neutral && adjust.contrast == neutral && adjust.hue == neutral &&
        adjust.saturation == neutral)
        return;
    // The colour steps act on each pixel alone, so on the drawn size they look the same.
    PICTUREADJUST colours = adjust;
    // Deinterlacing runs only at full height in runConversion; on scaled rows it would blend lines
    // that are not neighbours in the source.
    colours.deinterlace = 0;
    std::vector<unsigned char> adjusted;
    // AdjustPicture needs packed rows of cols*4 bytes; a Mat with padded rows or a region of a
    // larger Mat is cloned first.
    const cv::Mat packed = pixels->isContinuous() ? *pixels : pixels->clone();
    AdjustPicture(packed.data, packed.cols, packed.rows, colours, &adjusted);
    cv::Mat(packed.rows, packed.cols, CV_8UC4, adjusted.data()).copyTo(*pixels);
}

void CScreen::endConversion(CONVERSION& job)
{
    m_converting = false;
    // A cleared cell, or a newer picture already in front, makes the result worthless.
    if (!job.ok || job.generation != m_generation || m_noPicture || !m_renderer ||
        job.serial < m_scaled.serial) {
        m_spare = std::move(job.pixels);
        return;
    }
    // The old front buffer becomes the spare for the next conversion, so the two buffers swap
    // roles.
    m_spare = std::move(m_scaled.pixels);
    m_scaled.pixels = std::move(job.pixels);
    m_scaled.source = job.source;
    m_scaled.serial = job.serial;
    // The map copy is replaced only when one was made, so a conversion without the zoom map keeps
    // the last map.
    if (!job.mapPixels.empty()) {
        m_mapScaled.pixels = std::move(job.mapPixels);
        m_mapScaled.source = QRect(0, 0, job.frame->Width(), job.frame->OutputHeight());
        m_mapScaled.serial = job.serial;
    }
}

// Scales region to size into *out.
void CScreen::ScalePicture(const cv::Mat& region, const cv::Size& size, cv::Mat* out)
{
    // Area averaging is fast only for whole factors: shrink by the largest whole factor per
    // axis first (dropping at most factor - 1 edge pixels), then bilinear for the rest.
    serialOpenCV();
    // The whole factors per axis, at least 1; a zero target side counts as 1. For 1920x1080 into
    // 500x300 both are 3.
    const int kx = std::max(1, region.cols / std::max(1, size.width));
    const int ky = std::max(1, region.rows / std::max(1, size.height));
    // No whole reduction is possible (an enlargement or a shrink under 2x), so a single bilinear
    // resize is done.
    if (kx == 1 && ky == 1) {
        cv::resize(region, *out, size, 0, 0, cv::INTER_LINEAR);
        return;
    }
    // The region is trimmed to multiples of the factors so that INTER_AREA averages exact blocks:
    // 1920x1080 stays, then reduces to 640x360, then goes bilinear to 500x300.
    const cv::Mat cropped = region(cv::Rect(0, 0, region.cols / kx * kx, region.rows / ky * ky));
    cv::Mat reduced;
    cv::resize(cropped, reduced, cv::Size(cropped.cols / kx, cropped.rows / ky), 0, 0,
               cv::INTER_AREA);
    // An exact whole-factor shrink skips the second resize.
    if (reduced.size() == size)
        *out = reduced;
    else
        cv::resize(reduced, *out, size, 0, 0, cv::INTER_LINEAR);
}

QRect CScreen::pictureSource() const
{
    if (!m_digitalZoom)
        return QRect(0, 0, m_pictureWidth, m_pictureHeight);
    return QRect(m_zoomOriginX, m_zoomOriginY, int(m_pictureWidth / m_zoomFactor),
                 int(m_pictureHeight / m_zoomFactor));
}

QRect CScreen::pictureTarget(const QRect& source) const
{
    return FitAspectRect(m_aspectMode, source.width(), source.height(), m_x,
                         m_y + ScreenLimits::kPictureTopMargin, m_width,
                         m_height - 2 * ScreenLimits::kPictureTopMargin);
}

void CScreen::prescale()
{
    const QRect source = pictureSource().intersected(QRect(0, 0, m_pictureWidth, m_pictureHeight));
    const QRect target = pictureTarget(source);
    if (source.isEmpty() || target.isEmpty())
        return;
    const cv::Size size(target.width(), target.height());
    if (m_scaled.serial == m_pictureSerial && m_scaled.source == source &&
        m_scaled.pixels.size() == size)
        return;
    const cv::Mat picture(m_pictureHeight, m_pictureWidth, CV_8UC4, m_picture.data());
    const cv::Mat region =
        picture(cv::Rect(source.x(), source.y(), source.width(), source.height()));
    ScalePicture(region, size, &m_scaled.pixels);
    m_scaled.source = source;
    m_scaled.serial = m_pictureSerial;
}

QRect CScreen::drawScaled(SCALEDPICTURE& cache, const QRect& source, const QRect& target,
                          const QRect& part)
{
    if (source.isEmpty() || target.isEmpty())
        return QRect();
    const cv::Size size(target.width(), target.height());
    // With a frame, cache is only filled by conversions. A cache of another source or size means a
    // conversion for this geometry is still pending.
    if (m_frame && (cache.source != source || cache.pixels.size() != size)) {
        // The picture for this size is still being made: show the last one, scaled, meanwhile.
        if (cache.pixels.empty() || !cache.pixels.isContinuous())
            return QRect();
        const unsigned char* pixels = cache.pixels.data;
        m_renderer->drawFrame(m_frameBitmap, 0, 0, cache.pixels.cols, cache.pixels.rows,
                              cache.pixels.cols, cache.pixels.rows, &pixels, target.x(), target.y(),
                              size.width, size.height, 0);
        return target;
    }
    // Without a frame, the cache is rebuilt from m_picture here whenever it belongs to another
    // picture, source or size, or has padded rows.
    if (!m_frame && (cache.serial != m_pictureSerial || cache.source != source ||
                     cache.pixels.size() != size || !cache.pixels.isContinuous())) {
        const cv::Mat picture(m_pictureHeight, m_pictureWidth, CV_8UC4, m_picture.data());
        const cv::Mat region =
            picture(cv::Rect(source.x(), source.y(), source.width(), source.height()));
        ScalePicture(region, size, &cache.pixels);
        cache.source = source;
        cache.serial = m_pictureSerial;
    }
    // The copy is as large as the target: any part of it is copied without scaling.
    const QRect copied = part & target;
    if (copied.isEmpty())
        return QRect();
    const unsigned char* pixels = cache.pixels.data;
    // The cached pixels are passed by address; only the part overlapping the target is copied to
    // its own screen position.
    m_renderer->drawFrame(m_frameBitmap, copied.x() - target.x(), copied.y() - target.y(),
                          copied.width(), copied.height(), size.width, size.height, &pixels,
                          copied.x(), copied.y(), copied.width(), copied.height(), 0);
    return copied;
}

QRect CScreen::statisticsRect() const
{
    // Placed 4 pixels in from the bottom right. It is hidden when the text is half the cell wide
    // or wider: 150 pixels in a 300-pixel cell is hidden.
    if (m_noPicture || m_plainMode || !m_showStatistics || m_statisticsText.width >= m_width / 2)
        return QRect();
    return QRect(m_x + m_width - m_statisticsText.width - 4,
                 m_y + m_height - m_statisticsText.height - 4, m_statisticsText.width,
                 m_statisticsText.height);
}

QRect CScreen::dateRect() const
{
    // Placed 4 pixels in from the bottom left. It is hidden once its width plus 4 reaches half the
    // cell width, or when the date bit 0x10 is off.
    if (m_noPicture || m_plainMode || !(m_osdFlags & 0x10) || m_dateText.width + 4 >= m_width / 2)
        return QRect();
    return QRect(m_x + 4, m_y + m_height - m_dateText.height - 4, m_dateText.width,
                 m_dateText.height);
}

QRect CScreen::paintBase(const QRect& rect, const QRect& source, const QRect& target)
{
    const QRect base = rect & QRect(m_x, m_y, m_width, m_height);
    if (base.isEmpty())
        return QRect();
    QRect painted = base;
    const QRect over = base & target;
    if (over.isEmpty()) {
        m_renderer->fillRect(base.x(), base.y(), base.width(), base.height());
        return painted;
    }
    // The returned area grows by bounding rectangles, as QRect's | gives, so it can cover more
    // than was actually painted.
    painted |= drawScaled(m_scaled, source, target, over);
    // Black beside the picture: the strips above, below, left and right of it.
    const QRect strips[] = {QRect(base.left(), base.top(), base.width(), over.top() - base.top()),
                            QRect(base.left(), over.bottom() + 1, base.width(),
                                  base.bottom() - over.bottom()),
                            QRect(base.left(), over.top(), over.left() - base.left(),
                                  over.height()),
                            QRect(over.right() + 1, over.top(), base.right() - over.right(),
                                  over.height())};
    for (const QRect& strip : strips) {
        if (!strip.isEmpty())
            m_renderer->fillRect(strip.x(), strip.y(), strip.width(), strip.height());
    }
    return painted;
}

void CScreen::renderText(TEXTSLOT& slot)
{
    // The renderer writes the image and its size into the slot; drawText uses the size to skip
    // empty texts.
    m_renderer->createTextImage(&slot.image, slot.text.c_str(), &slot.width, &slot.height);
}

void CScreen::drawText(const TEXTSLOT& slot, int x, int y)
{
    if (slot.image && slot.width * slot.height != 0)
        m_renderer->drawImageAt(slot.image, slot.width, slot.height, x, y, slot.width, slot.height);
}

void CScreen::drawTextClipped(const TEXTSLOT& slot, int x, int y, int maxWidth)
{
    // Draws only the first maxWidth columns of the text image, used when a text is wider than its
    // cell.
    if (slot.image && slot.width * slot.height != 0 && maxWidth > 0)
        m_renderer->drawImageAt(slot.image, maxWidth, slot.height, x, y, maxWidth, slot.height);
}

bool CScreen::TextColour(int code, int* red, int* green, int* blue)
{
    static const struct
    {
        int code, red, green, blue;
    } colours[] = {{1, 255, 255, 255}, {2, 255, 255, 0}, {4, 255, 0, 0},
                   {8, 0, 255, 0},     {16, 0, 0, 255},  {32, 0, 0, 0}};
    for (const auto& c : colours) {
        if (c.code == code) {
            *red = c.red;
            *green = c.green;
            *blue = c.blue;
            return true;
        }
    }
    return false;
}

void CScreen::applyTextColour()
{
    int red, green, blue;
    // An unknown code leaves the renderer's shared colour as it is.
    if (TextColour(m_fontColour, &red, &green, &blue))
        m_renderer->setTextColor(red, green, blue);
}

void CScreen::zoomSourceSize(int* sw, int* sh) const
{
    // With no picture, zoom works on the blank image, whose size only the renderer knows.
    if (m_noPicture) {
        m_renderer->getSourceSize(sw, sh);
    } else {
        *sw = m_pictureWidth;
        *sh = m_pictureHeight;
    }
}

void CScreen::mapRect(int* mx, int* mw, int* mh) const
{
    // The overview sits in the cell's top right corner at 1/s of the cell's size, with its right
    // edge on the cell's right edge. A 400-pixel-wide cell at scale 4 gives mw = 100 and mx = m_x
    // + 300.
    const float s = m_mapScale;
    *mx = int((s - 1.0f) * float(m_width) / s + float(m_x));
    *mw = int(float(m_width) / s);
    *mh = int(float(m_height) / s);
}

void CScreen::zoomFrameOffset(int sw, int sh, int* rx, int* ry) const
{
    int mx = 0, mw = 0, mh = 0;
    mapRect(&mx, &mw, &mh);
    const float s = m_mapScale;
    const float z = m_zoomFactor;
    const int w = m_width;
    const int h = m_height;
    float fx = 0.0f;
    float fy = 0.0f;
    // The centre is first mapped to cell pixels with integer division, then to overview pixels.
    // Width 400, scale 4, zoom 2, source width 1920 and centre 960 give 200 / 4 - 400 / 24 = 33.3,
    // so x = 33.
    if (sw > 0)
        fx = std::max(0.0f, float(m_zoomCentreX * w / sw) / s - float(w) / (s * z * (s - 1.0f)));
    if (sh > 0)
        fy = std::max(0.0f, float(m_zoomCentreY * h / sh) / s - float(h) / (s * z * (s - 1.0f)));
    // The zoom frame is 1/z of the overview. It is pushed back so that it ends inside the overview
    // on the right and bottom: with mw 100 and frameW 50, x is kept at 50 or less.
    const int frameW = int(float(mw) / z);
    const int frameH = int(float(mh) / z);
    int x = int(fx);
    int y = int(fy);
    if (x + frameW > mw)
        x = mw - frameW;
    if (y + frameH > mh)
        y = mh - frameH;
    *rx = x;
    *ry = y;
}

void CScreen::updateZoomOrigin()
{
    int sw = 0, sh = 0;
    zoomSourceSize(&sw, &sh);
    int rx = 0, ry = 0;
    zoomFrameOffset(sw, sh, &rx, &ry);
    const float s = m_mapScale;
    // One overview pixel covers sw * s / m_width source pixels. In the example above, 33 * 1920 *
    // 4 / 400 = 633.6, so the zoom origin becomes 633.
    m_zoomOriginX = m_width > 0 ? int(float(rx) * float(sw) * s / float(m_width)) : 0;
    m_zoomOriginY = m_height > 0 ? int(float(ry) * float(sh) * s / float(m_height)) : 0;
}

bool CScreen::ZoomMapDrag(int px, int py)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_digitalZoom || !m_renderer)
        return false;
    int mx = 0, mw = 0, mh = 0;
    mapRect(&mx, &mw, &mh);
    // Points on the overview's edges still count as inside; any other point leaves the zoom
    // unchanged and returns false.
    if (mw <= 0 || mh <= 0 || px < mx || px > mx + mw || py < m_y || py > m_y + mh)
        return false;
    int sw = 0, sh = 0;
    zoomSourceSize(&sw, &sh);
    // The point's share of the overview sets the centre in source pixels: 50 of 100 pixels across
    // 1920 gives 960.
    m_zoomCentreX = sw * (px - mx) / mw;
    m_zoomCentreY = (py - m_y) * sh / mh;
    updateZoomOrigin();
    return true;
}

bool CScreen::ZoomWheel(int px, int py, int delta)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_digitalZoom || !m_renderer)
        return false;
    // Wheel forward zooms out by one step and backward zooms in; the factor stays between 1 and
    // m_maxZoom.
    if (delta >= 1)
        m_zoomFactor -= 1.0f;
    else if (delta <= -1)
        m_zoomFactor += 1.0f;
    m_zoomFactor = std::clamp(m_zoomFactor, 1.0f, float(m_maxZoom));
    // m_lock is recursive, so ZoomMapDrag can take it again here. A point on the overview moves
    // the zoom there and returns true.
    if (ZoomMapDrag(px, py))
        return true;
    // Elsewhere in the cell the point becomes the new centre, scaled from cell to source pixels,
    // and the call still returns false.
    if (px >= m_x && px < m_x + m_width && py >= m_y && py < m_y + m_height && m_width > 0 &&
        m_height > 0) {
        int sw = 0, sh = 0;
        zoomSourceSize(&sw, &sh);
        m_zoomCentreX = (px - m_x) * sw / m_width;
        m_zoomCentreY = (py - m_y) * sh / m_height;
        updateZoomOrigin();
    }
    return false;
}

float CScreen::ZoomFactor() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_zoomFactor;
}

void CScreen::ZoomOrigin(int* x, int* y) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    *x = m_zoomOriginX;
    *y = m_zoomOriginY;
}

void CScreen::Clear()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Bumping the generation makes any running conversion's result be discarded in endConversion.
    m_noPicture = true;
    ++m_generation;
    m_frame.reset();
    m_picture.clear();
    m_scaled = SCALEDPICTURE();
    m_mapScaled = SCALEDPICTURE();
    // Sizes of -1 mark no picture; the text images are kept, but their zero sizes make drawText
    // skip them.
    m_pictureWidth = m_pictureHeight = -1;
    m_date = m_time = 0;
    for (TEXTSLOT* slot : {&m_captionText, &m_dateText, &m_statisticsText}) {
        slot->text.clear();
        slot->width = slot->height = 0;
    }
    if (m_renderer) {
        char text[16];
        std::snprintf(text, sizeof text, "[%02d]", m_index + 1);
        m_indexCaption = text;
    }
    m_caption1.clear();
    m_caption2.clear();
    // The serial bumps make the next Draw see a changed layout, date and statistics, so it draws
    // everything.
    ++m_captionSerial;
    ++m_dateSerial;
    ++m_statisticsSerial;
}

void CScreen::SetScreenText(const char* text)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_screenText.text = text ? text : "";
    // The serial is part of the layout that Draw compares, so a new text makes the next Draw a
    // full one.
    ++m_screenTextSerial;
}

int CScreen::SetRect(int x, int y, int width, int height)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Returns -1 without a renderer, otherwise 0; Draw sees the new rectangle through its snapshot
    // and draws the whole cell.
    if (!m_renderer)
        return -1;
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
    return 0;
}

void CScreen::GetRect(int* x, int* y, int* width, int* height) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    *x = m_x;
    *y = m_y;
    *width = m_width;
    *height = m_height;
}

bool CScreen::GetPicture(std::vector<unsigned char>* out, int* width, int* height, int* date,
                         int* time) const
{
    std::unique_lock<std::recursive_mutex> guard(m_lock);
    if (m_noPicture)
        return false;
    // With a frame, the full picture is converted now. The copied shared_ptr keeps the frame alive
    // after the lock is released, and a local scaler leaves m_scaler to any conversion in
    // progress.
    if (m_frame) {
        // Only a capture needs the whole picture: made now, outside the lock.
        const std::shared_ptr<const CVideoFrame> frame = m_frame;
        const PICTUREADJUST adjust = m_adjust;
        *width = m_pictureWidth;
        *height = m_pictureHeight;
        *date = m_date;
        *time = m_time;
        guard.unlock();
        std::vector<unsigned char> converted(size_t(*width) * size_t(*height) * 4);
        CFrameScaler scaler;
        if (!scaler.Convert(*frame, QRect(0, 0, *width, *height), *width, *height, converted.data(),
                            *width * 4))
            return false;
        // Applies deinterlacing and colour to the full-size copy, as Draw's pictures get them.
        AdjustPicture(converted.data(), *width, *height, adjust, out);
        return true;
    }
    // The TakePicture path already holds the adjusted full picture and returns a copy of it.
    if (m_picture.empty())
        return false;
    *out = m_picture;
    *width = m_pictureWidth;
    *height = m_pictureHeight;
    *date = m_date;
    *time = m_time;
    return true;
}

std::string CScreen::CaptionText() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_captionText.text;
}

std::string CScreen::ShownCaption() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_shownCaption;
}

std::string CScreen::StatisticsText() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_statisticsText.text;
}

std::string CScreen::DateText() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_dateText.text;
}

std::string CScreen::ScreenText() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_screenText.text;
}

bool CScreen::convertForDraw() const
{
    if (!m_frame || m_noPicture || m_converting)
        return false;
    if (!frontFits())
        return true;
    // A picture left waiting because its predecessor was not drawn yet, with no newer one
    // coming to convert it.
    return m_scaled.serial < m_pictureSerial && m_scaled.serial == m_drawnSerial &&
           std::chrono::steady_clock::now() - m_frameSince >= ScreenLimits::kPendingPictureAge;
}

void CScreen::convertPending(std::unique_lock<std::recursive_mutex>& guard)
{
    if (!convertForDraw())
        return;
    CONVERSION job;
    if (!beginConversion(&job))
        return;
    // The lock is released while converting; endConversion checks the generation and serial
    // afterwards, because the cell may have changed meanwhile.
    guard.unlock();
    {
        StageCpu::CTimer timer(StageCpu::STAGE::ConvertAtDraw);
        runConversion(job);
    }
    guard.lock();
    endConversion(job);
}

void CScreen::PrepareDraw()
{
    std::unique_lock<std::recursive_mutex> guard(m_lock);
    if (m_renderer && m_visible)
        convertPending(guard);
}

bool CScreen::SHOWN::sameLayout(const SHOWN& o) const
{
    return rect == o.rect && source == o.source && target == o.target &&
           ownBackground == o.ownBackground && noPicture == o.noPicture &&
           pictureSize == o.pictureSize && captionSerial == o.captionSerial &&
           screenTextSerial == o.screenTextSerial &&
           showStatistics == o.showStatistics && osd == o.osd && status == o.status &&
           videoLoss == o.videoLoss && fontColour == o.fontColour && marks == o.marks &&
           zoomFactor == o.zoomFactor && zoomOrigin == o.zoomOrigin &&
           zoomCentre == o.zoomCentre && blank == o.blank && icons == o.icons;
}

bool CScreen::SHOWN::samePicture(const SHOWN& o) const
{
    return pictureSerial == o.pictureSerial && scaledSerial == o.scaledSerial &&
           scaledSource == o.scaledSource && scaledSize == o.scaledSize &&
           mapSerial == o.mapSerial && mapSize == o.mapSize;
}

// Under m_lock: everything the next Draw would show, as far as it can change.
void CScreen::shownNow(SHOWN* out, const QRect& source, const QRect& target,
                       bool ownBackground) const
{
    SHOWN& now = *out;
    now.rect = QRect(m_x, m_y, m_width, m_height);
    now.source = source;
    now.target = target;
    now.ownBackground = ownBackground;
    now.noPicture = m_noPicture;
    now.pictureSize = QSize(m_pictureWidth, m_pictureHeight);
    now.captionSerial = m_captionSerial;
    now.screenTextSerial = m_screenTextSerial;
    now.dateSerial = m_dateSerial;
    now.statisticsSerial = m_statisticsSerial;
    now.showStatistics = m_showStatistics;
    now.osd = m_osdFlags;
    now.status = m_status & kIconStatusBits; // the other bits carry what is not drawn
    now.videoLoss = m_videoLoss;
    now.fontColour = m_fontColour;
    // The boolean marks are packed into one value so that the layout comparison covers them all.
    now.marks = (m_focusMark ? 0x1 : 0) | (m_showFocusFrame ? 0x2 : 0) | (m_alarmMark ? 0x4 : 0) |
                (m_digitalZoom ? 0x8 : 0) | (m_zoomMapShown ? 0x10 : 0) |
                (m_ptzMode ? 0x20 : 0) | (m_plainMode ? 0x40 : 0) | (m_recordMark ? 0x80 : 0);
    now.zoomFactor = m_zoomFactor;
    now.zoomOrigin = QPoint(m_zoomOriginX, m_zoomOriginY);
    now.zoomCentre = QPoint(m_zoomCentreX, m_zoomCentreY);
    now.blank = m_blankImage;
    std::copy(std::begin(m_statusIcons), std::end(m_statusIcons), now.icons.begin());
    notePicture(&now);
}

void CScreen::notePicture(SHOWN* shown) const
{
    // Pictures converted on arrival are told apart by the converted copy, the others by the
    // picture itself (Draw makes their drawn copy).
    shown->pictureSerial = m_frame ? 0 : m_pictureSerial;
    shown->scaledSerial = m_scaled.serial;
    shown->scaledSource = m_scaled.source;
    shown->scaledSize = QSize(m_scaled.pixels.cols, m_scaled.pixels.rows);
    shown->mapSerial = m_mapScaled.serial;
    shown->mapSize = QSize(m_mapScaled.pixels.cols, m_mapScaled.pixels.rows);
}

bool CScreen::Draw(bool ownBackground, bool force)
{
    std::unique_lock<std::recursive_mutex> guard(m_lock);
    if (!m_renderer || !m_visible)
        return false;
    convertPending(guard);
    // convertPending may have released the lock, so the cell can have been detached or hidden
    // meanwhile.
    if (!m_renderer || !m_visible)
        return false;
    const int x = m_x, y = m_y, w = m_width, h = m_height;
    // Only the low eight OSD bits take part in the caption and the snapshot.
    const int osd = m_osdFlags & 0xFF;
    const bool recordMark = m_recordMark;

    // 1. caption, built again only when what it is made of changed
    if (m_captionSerial != m_captionBuiltSerial || osd != m_captionBuiltOsd ||
        recordMark != m_captionBuiltMark) {
        // Rebuilt only when the names, the OSD bits or the record mark changed since the last
        // build, and marked changed only when the text differs.
        std::string caption = BuildCaption(m_indexCaption, osd, m_caption1, m_caption2, recordMark);
        if (caption != m_captionText.text) {
            m_captionText.text = std::move(caption);
            m_captionChanged = true;
        }
        m_captionBuiltSerial = m_captionSerial;
        m_captionBuiltOsd = osd;
        m_captionBuiltMark = recordMark;
    }
    const QRect source =
        m_noPicture ? QRect()
                    : pictureSource().intersected(QRect(0, 0, m_pictureWidth, m_pictureHeight));
    const QRect target = m_noPicture ? QRect() : pictureTarget(source);

    // What changed since the last Draw decides how much is drawn: nothing; only the picture,
    // the date and the statistics that changed and whatever lies over them (a light draw); or
    // everything.
    shownNow(&m_next, source, target, ownBackground);
    // force, a first Draw or any layout difference makes this a full draw.
    const bool sameLayout = !force && m_shownValid && m_next.sameLayout(m_shown);
    const bool dateNew = m_next.dateSerial != m_shown.dateSerial;
    const bool statisticsNew = m_next.statisticsSerial != m_shown.statisticsSerial;
    const bool pictureNew = !m_next.samePicture(m_shown);
    if (sameLayout && !dateNew && !statisticsNew && !pictureNew)
        return false;
    // A light draw needs a picture with a non-empty source and target; otherwise the whole cell is
    // drawn even with the same layout.
    const bool light = sameLayout && !m_noPicture && !target.isEmpty() && !source.isEmpty();
    // The picture and the texts' places are noted again after drawing.
    if (!light) {
        // A full draw records the whole snapshot. A light draw only moves the text serials,
        // because the layout is equal and the picture fields are noted after drawing.
        m_shown = m_next;
    } else {
        m_shown.dateSerial = m_next.dateSerial;
        m_shown.statisticsSerial = m_next.statisticsSerial;
    }
    m_shownValid = true;
    // A light draw repaints an item only when it overlaps what was repainted before it in the
    // drawing order; an item that does not keeps the pixels it left last time, which are the
    // same as it would draw now. Everything stays inside the cell.
    QRect repainted;
    // In a light draw the repainted area grows as a bounding rectangle, so each later item that
    // touches it is drawn again on top.
    auto repaint = [&](const QRect& rect) {
        if (!light)
            return true;
        if (!rect.intersects(repainted))
            return false;
        repainted |= rect;
        return true;
    };
    const QRect cell(x, y, w, h);
    // Everything drawn is kept inside the cell: a whole draw is clipped to it, a light draw
    // only once it draws something that could reach outside (setting a clip costs).
    bool clipped = false;
    // Sets the renderer's clip to the cell at most once; it is reset at the end of Draw.
    auto clip = [&](const QRect& drawn) {
        if (!clipped && !cell.contains(drawn)) {
            m_renderer->setClipRect(&cell);
            clipped = true;
        }
    };
    // An empty QRect is never contained by the cell, so a full draw always clips.
    if (!light)
        clip(QRect());

    // 2. text colour, for the texts rendered here; the renderer's colour is shared by all cells
    if (!light || m_captionChanged || m_statisticsChanged || m_dateChanged)
        applyTextColour();
    // 3. the cell's bitmap follows the picture size
    if (m_pictureWidth != m_bitmapWidth || m_pictureHeight != m_bitmapHeight) {
        // The bitmap is made again at the new picture size, since drawScaled draws through
        // m_frameBitmap.
        if (m_frameBitmap)
            m_renderer->releaseImage(&m_frameBitmap);
        m_frameBitmap = nullptr;
        m_bitmapWidth = m_pictureWidth;
        m_bitmapHeight = m_pictureHeight;
    }
    if (!m_frameBitmap)
        m_frameBitmap = m_renderer->createBitmap(m_pictureWidth, m_pictureHeight);
    // 4. black cell; the picture's own area need not be blackened first
    if (!light) {
        // With its own background and a picture, only the cell area outside the target is filled
        // black, one rectangle of the region at a time.
        if (!ownBackground || target.isEmpty() || source.isEmpty()) {
            m_renderer->fillRect(x, y, w, h);
        } else {
            for (const QRect& rect : QRegion(cell).subtracted(QRegion(target & cell)))
                m_renderer->fillRect(rect.x(), rect.y(), rect.width(), rect.height());
        }
    }

    if (m_noPicture) {
        // Cleared so that a later light draw does not repaint beneath places the texts no longer
        // hold.
        m_shown.statisticsRect = m_shown.dateRect = QRect();
        if (m_captionChanged) {
            renderText(m_captionText);
            m_captionChanged = false;
        }
        const HVIMAGE blank = m_blankImage;
        // With zoom, the blank image is cropped at the zoom origin to its source size divided by
        // the zoom factor.
        if (blank) {
            if (m_digitalZoom) {
                int sw = 0, sh = 0;
                m_renderer->getSourceSize(&sw, &sh);
                m_renderer->drawImageFit(blank, x, y + ScreenLimits::kBlankTopMargin, w,
                                         h - 2 * ScreenLimits::kBlankTopMargin, m_zoomOriginX,
                                         m_zoomOriginY, int(sw / m_zoomFactor),
                                         int(sh / m_zoomFactor));
            } else {
                m_renderer->drawImageFit(blank, x, y + ScreenLimits::kBlankTopMargin, w,
                                         h - 2 * ScreenLimits::kBlankTopMargin, 0, 0, -1, -1);
            }
        }
        renderText(m_screenText);
        if (m_screenText.width * m_screenText.height != 0) {
            const int tw = m_screenText.width, th = m_screenText.height;
            // A screen text wider than the cell less 8 pixels is cut to that width from 4 pixels
            // in; otherwise it is centred across. Either way it sits a third of the way down.
            if (tw > w - 8)
                drawTextClipped(m_screenText, x + 4, y + (h - th) / 3, w - 8);
            else
                drawText(m_screenText, x + (w - tw - 8) / 2, y + (h - th) / 3);
        }
        drawText(m_captionText, x + ScreenLimits::kCaptionMargin, y + ScreenLimits::kCaptionMargin);
        m_shownCaption = m_captionText.text;
        // The video loss icon is drawn 96 pixels in from the right edge.
        if (m_videoLoss && m_statusIcons[kIconLoss])
            m_renderer->drawImageAt(m_statusIcons[kIconLoss], 16, 16, x + w - 96, y + 2, 16, 16);
    } else {
        // 6.1 the picture, already scaled to its place when it arrived. The frame drawn at
        // step 7 covers the cell's edge: a light draw leaves the frame's pixels alone instead
        // of copying the picture there and drawing the frame again, and copies nothing when
        // only texts changed.
        if (!light)
            repainted = drawScaled(m_scaled, source, target, target);
        else if (pictureNew)
            repainted = drawScaled(m_scaled, source, target, target & cell.adjusted(1, 1, -1, -1));
        // TakeFrame and convertForDraw read m_drawnSerial to tell whether the front copy has been
        // shown yet.
        if (m_drawnSerial != m_scaled.serial) {
            m_drawnSerial = m_scaled.serial;
            ++m_drawnPictures;
        }
        // 6.2 texts whose content changed
        if (m_captionChanged)
            renderText(m_captionText);
        if (m_statisticsChanged && m_showStatistics)
            renderText(m_statisticsText);
        if (m_dateChanged && (osd & 0x10))
            renderText(m_dateText);
        if (!light)
            renderText(m_screenText);
        // A changed date or statistics text: what lay under its old and its new place is
        // painted again, and whatever lies there is drawn over it in order below.
        const QRect statisticsAt = statisticsRect();
        const QRect dateAt = dateRect();
        // The old and new places of a changed date or statistics text are repainted from the
        // picture or black, so no trace of the old text remains.
        if (light && (statisticsNew || dateNew)) {
            for (const QRect& rect : {statisticsNew ? m_shown.statisticsRect : QRect(),
                                      statisticsNew ? statisticsAt : QRect(),
                                      dateNew ? m_shown.dateRect : QRect(),
                                      dateNew ? dateAt : QRect()})
                repainted |= paintBase(rect, source, target);
        }
        m_shown.statisticsRect = statisticsAt;
        m_shown.dateRect = dateAt;
        // Draws a text slot only when a full draw or the repainted area calls for it, clipping
        // first when the text reaches outside the cell.
        auto text = [&](const TEXTSLOT& slot, int tx, int ty) {
            const QRect drawn(tx, ty, slot.width, slot.height);
            if (repaint(drawn)) {
                clip(drawn);
                drawText(slot, tx, ty);
            }
        };
        // The screen text is centred across and placed a third of the way down, as in the
        // no-picture branch.
        const int screenX = x + (w - m_screenText.width) / 2;
        const int screenY = y + (h - m_screenText.height) / 3;
        text(m_screenText, screenX, screenY);
        if (!m_plainMode) {
            // 6.5 caption, or the short caption when the cell is too narrow
            if (m_captionText.width + 4 < w - ScreenLimits::kStatusIconStrip) {
                // The full caption fits when its width plus 4 stays short of the cell width less
                // the icon strip.
                text(m_captionText, x + 4, y + 4);
                m_shownCaption = m_captionText.text;
            } else {
                // Too narrow for the whole caption: the cell number with the camera name, and
                // only where even that reaches the icon strip the cell number alone.
                if (!light) {
                    // The short caption is built and rendered only on full draws; a light draw
                    // draws the one already rendered. Clearing bit 0x4 drops the second name.
                    m_shortCaptionText.text = BuildCaption(m_indexCaption, osd & ~0x4, m_caption1,
                                                           m_caption2, recordMark);
                    renderText(m_shortCaptionText);
                    // When even the short caption reaches the icon strip, only the cell number
                    // (with bit 0x1) and the record mark remain.
                    if (m_shortCaptionText.width + 4 >= w - ScreenLimits::kStatusIconStrip) {
                        std::string shortCaption = (osd & 0x1) ? m_indexCaption : std::string();
                        if (recordMark)
                            shortCaption += " [R]";
                        m_shortCaptionText.text = shortCaption;
                        renderText(m_shortCaptionText);
                    }
                }
                text(m_shortCaptionText, x + 4, y + 4);
                m_shownCaption = m_shortCaptionText.text;
            }
            // 6.6 statistics, bottom right
            if (!statisticsAt.isNull())
                text(m_statisticsText, statisticsAt.x(), statisticsAt.y());
            // 6.7 date and time, bottom left
            if (!dateAt.isNull())
                text(m_dateText, dateAt.x(), dateAt.y());
            // 6.8 status icons
            if ((osd & 0x8) &&
                w - ScreenLimits::kStatusIconStrip > ScreenLimits::kStatusIconStrip) {
                // The strip is shown only when the cell is wider than two strips. Icons sit 16
                // pixels apart from the strip's start; record-off and record-on share offset 0, so
                // record-on, drawn later, covers record-off.
                const int base = x + w - ScreenLimits::kStatusIconStrip;
                auto icon = [&](int slot, int offset) {
                    const QRect drawn(base + offset, y + 2, 16, 16);
                    if (m_statusIcons[slot] && repaint(drawn)) {
                        clip(drawn);
                        m_renderer->drawImageAt(m_statusIcons[slot], 16, 16, base + offset, y + 2,
                                                16, 16);
                    }
                };
                // Each status bit shows its icon; bit 0x80 or video loss shows the loss icon.
                if (m_status & 0x20)
                    icon(kIconNoRecord, 0);
                if (m_status & 0x10)
                    icon(kIconRecOn, 0);
                if ((m_status & 0x80) || m_videoLoss)
                    icon(kIconLoss, 16);
                if (m_status & 0x1)
                    icon(kIconMotion, 32);
                if (m_status & 0x4)
                    icon(kIconAlarm, 48);
                if (m_status & 0x400)
                    icon(kIconPanic, 64);
                if (m_status & 0x1000)
                    icon(kIconAudioRec, 80);
                if (m_status & ScreenLimits::kPtzStatusBit)
                    icon(kIconPtz, 96);
            }
        }
        m_captionChanged = m_statisticsChanged = m_dateChanged = false;
    }

    // 7. frame, as its four edges
    const QRect edges[] = {QRect(x, y, w, 1), QRect(x, y + h - 1, w, 1), QRect(x, y, 1, h),
                           QRect(x + w - 1, y, 1, h)};
    // A light draw redraws the frame only when the repainted area touches one of its edges.
    bool edge = !light;
    for (const QRect& e : edges)
        edge = edge || e.intersects(repainted);
    if (edge) {
        // All four edges are drawn, so all four count as repainted.
        if (light) {
            // All four edges count as repainted once drawn, so items drawn after them over the
            // edges are drawn again.
            for (const QRect& e : edges)
                repainted |= e;
        }
        // The frame is the cell's own edge.
        if (m_focusMark && m_showFocusFrame)
            m_renderer->drawRect(x, y, w, h, 255, 255, 0);
        else if (m_alarmMark)
            m_renderer->drawRect(x, y, w, h, 255, 0, 0);
        else
            m_renderer->drawRect(x, y, w, h, 128, 128, 128);
    }

    // 8. cross-hair
    const bool zoom = m_digitalZoom;
    if (zoom || m_ptzMode) {
        // Both bars are a fifth of the cell long and three lines thick, centred: a 400x300 cell
        // gets a vertical bar from y+120 to y+180 and a horizontal one from x+160 to x+240.
        const int vy = y + (h - h / 5) / 2;
        const int hx = x + (w - w / 5) / 2;
        const QRect bars = QRect(x + w / 2 - 1, vy, 3, h / 5 + 1) |
                           QRect(hx, y + h / 2 - 1, w / 5 + 1, 3);
        // The last drawLine argument is whether digital zoom is on.
        if (repaint(bars)) {
            clip(bars);
            for (int dx = -1; dx <= 1; ++dx)
                m_renderer->drawLine(x + w / 2 + dx, vy, x + w / 2 + dx, vy + h / 5, 255, 255, 0,
                                     zoom);
            for (int dy = -1; dy <= 1; ++dy)
                m_renderer->drawLine(hx, y + h / 2 + dy, hx + w / 5, y + h / 2 + dy, 255, 255, 0,
                                     zoom);
        }
    }

    // 9. zoom overview
    if (zoom && m_zoomMapShown) {
        // The overview shows the whole picture (or the blank image) in the corner with the current
        // zoom frame in white.
        int mx = 0, mw = 0, mh = 0;
        mapRect(&mx, &mw, &mh);
        if (mw > 0 && mh > 0) {
            int sw = 0, sh = 0;
            zoomSourceSize(&sw, &sh);
            int rx = 0, ry = 0;
            zoomFrameOffset(sw, sh, &rx, &ry);
            // The zoom frame's size is the overview's size divided by the zoom factor, placed at
            // the offset zoomFrameOffset computed.
            const QRect frame(mx + rx, y + ry, int(float(mw) / m_zoomFactor),
                              int(float(mh) / m_zoomFactor));
            if (repaint(QRect(mx, y, mw, mh) | frame)) {
                // An empty rectangle forces the clip, since the overview and frame may reach past
                // the cell.
                clip(QRect());
                if (m_noPicture) {
                    const HVIMAGE blank = m_blankImage;
                    if (blank)
                        m_renderer->drawImageFit(blank, mx, y, mw, mh, 0, 0, -1, -1);
                } else {
                    drawScaled(m_mapScaled, QRect(0, 0, m_pictureWidth, m_pictureHeight),
                               QRect(mx, y, mw, mh), QRect(mx, y, mw, mh));
                }
                m_renderer->drawRect(mx, y, mw, mh, 128, 128, 128);
                m_renderer->drawRect(frame.x(), frame.y(), frame.width(), frame.height(), 255,
                                     255, 255);
            }
        }
    }
    // The renderer is shared by all cells, so the clip set for this cell is removed before
    // returning.
    if (clipped)
        m_renderer->setClipRect(nullptr);
    // Drawing may have made the picture's drawn copy.
    notePicture(&m_shown);
    // The picture fields are noted only now, because drawScaled may have just rebuilt m_scaled
    // from m_picture. Returns true whenever anything was drawn.
    return true;
}
