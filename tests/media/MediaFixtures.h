#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// Media fixtures made on the spot with the ffmpeg program, and ffmpeg's own decodes of them as
// the reference our decoders are held against.
namespace zux2test {

bool haveFfmpeg(); // ffmpeg and ffprobe on PATH, with libx264

// Runs ffmpeg with "-v error -y" before args; true on success. Output bytes go to out when the
// arguments end with "-" (standard output).
bool ffmpeg(const QStringList& args, QByteArray* out = nullptr);
// Runs ffprobe with "-v error" before args and returns its standard output.
QByteArray ffprobe(const QStringList& args);

// An Annex-B H.264 file of the test pattern: no B-frames, parameter sets before every key frame,
// a key frame every gop frames. extraX264 adds x264 options (e.g. "slices=4").
bool makeH264(const QString& path, int width, int height, int frames, int gop = 10,
              const QString& extraX264 = QString());

QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& data);

// Frames of an Annex-B file, as a recorder would send them.
std::vector<std::vector<uint8_t>> h264Frames(const QByteArray& stream);

// ffmpeg's BGRA decode of a video file, scaled to width x height with the fast bilinear scaler.
QByteArray ffmpegBgra(const QString& path, int width, int height);
// The same with another of ffmpeg's scaler flags ("bilinear", "area", ...).
QByteArray ffmpegBgra(const QString& path, int width, int height, const QString& flags);

// PSNR in dB of two equally long byte pictures; a large number when identical.
double psnr(const uint8_t* a, const uint8_t* b, size_t size);

// A test that needs ffmpeg (skipped without it), with a temporary folder for its files.
class FfmpegTest : public ::testing::Test
{
protected:
    void SetUp() override;
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

} // namespace zux2test
