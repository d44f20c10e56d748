/*
 * Helpers behind the media tests that shell out to the ffmpeg and ffprobe programs. haveFfmpeg
 * checks once that both programs exist and that ffmpeg offers the libx264 encoder. makeH264 has
 * ffmpeg write a test-pattern stream, ffmpegBgra asks it for a raw reference decode, and psnr
 * scores a decoder's bytes against that reference. FfmpegTest::SetUp skips a test before its body
 * can call these helpers without ffmpeg, and its temporary folder holds the files they read and
 * write.
 */
#include "MediaFixtures.h"

#include "media/H264Nal.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>

#include <cmath>

namespace zux2test {

bool haveFfmpeg()
{
    // The function-local static runs the probe once per process, so later calls cost nothing; a
    // missing ffprobe also counts as no ffmpeg.
    static const bool have = [] {
        if (!haveProgram("ffmpeg") || !haveProgram("ffprobe"))
            return false;
        QByteArray out;
        // runProgram's result is ignored: only whether the encoder list mentions libx264 decides.
        runProgram("ffmpeg", {"-hide_banner", "-encoders"}, &out);
        return out.contains("libx264");
    }();
    return have;
}

bool ffmpeg(const QStringList& args, QByteArray* out)
{
    QProcess process;
    // "-nostdin" together with closing the write channel keeps ffmpeg from waiting on input, and
    // "-y" lets it overwrite an existing output file.
    process.start("ffmpeg", QStringList{"-nostdin", "-v", "error", "-y"} + args);
    if (!process.waitForStarted(30000)) {
        return false;
    }
    process.closeWriteChannel();
    // A start slower than 30 s or a run longer than 120 s returns false with out left untouched.
    if (!process.waitForFinished(120000))
        return false;
    if (out)
        *out = process.readAllStandardOutput();
    // A crash or a nonzero exit code is failure even though out has already been filled.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QByteArray ffprobe(const QStringList& args)
{
    QByteArray out;
    runProgram("ffprobe", QStringList{"-v", "error"} + args, &out);
    return out;
}

bool makeH264(const QString& path, int width, int height, int frames, int gop,
              const QString& extraX264)
{
    // repeat-headers=1 writes the parameter sets before every key frame and aud=0 leaves out
    // access unit delimiters; any extra options follow after a ':'.
    QString params = "repeat-headers=1:aud=0";
    if (!extraX264.isEmpty())
        params += ":" + extraX264;
    // No B-frames, equal -g and -keyint_min and no scene-cut keys put a key frame exactly every
    // gop frames: frames=25, gop=10 gives key frames at 0, 10 and 20.
    return ffmpeg({"-f",
                   "lavfi",
                   "-i",
                   QString("testsrc2=size=%1x%2:rate=25").arg(width).arg(height),
                   "-frames:v",
                   QString::number(frames),
                   "-c:v",
                   "libx264",
                   "-preset",
                   "veryfast",
                   "-tune",
                   "zerolatency",
                   "-bf",
                   "0",
                   "-g",
                   QString::number(gop),
                   "-keyint_min",
                   QString::number(gop),
                   "-sc_threshold",
                   "0",
                   "-pix_fmt",
                   "yuv420p",
                   "-x264-params",
                   params,
                   "-f",
                   "h264",
                   path});
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // An unopenable file gives an empty array, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // A short write counts as failure.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

std::vector<std::vector<uint8_t>> h264Frames(const QByteArray& stream)
{
    return SplitH264Frames(reinterpret_cast<const uint8_t*>(stream.constData()),
                           static_cast<size_t>(stream.size()));
}

QByteArray ffmpegBgra(const QString& path, int width, int height)
{
    return ffmpegBgra(path, width, height, "fast_bilinear");
}

QByteArray ffmpegBgra(const QString& path, int width, int height, const QString& flags)
{
    QByteArray out;
    // ffmpeg's result is ignored, so on failure this returns whatever output arrived, possibly
    // nothing; callers can compare the size with width*height*4.
    ffmpeg({"-i", path, "-vf", QString("scale=%1:%2:flags=%3").arg(width).arg(height).arg(flags),
            "-pix_fmt", "bgra", "-f", "rawvideo", "-"},
           &out);
    return out;
}

// Peak 255 over the mean squared error of all bytes: size 4 with squared differences summing to 4
// gives MSE 1, so 10*log10(65025) ≈ 48.1 dB.
double psnr(const uint8_t* a, const uint8_t* b, size_t size)
{
    double sum = 0;
    for (size_t i = 0; i < size; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    // Identical inputs, and also size 0, would divide by zero, so they return 1000 instead.
    if (sum == 0)
        return 1000.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(size) / sum);
}

void FfmpegTest::SetUp()
{
    // GTEST_SKIP returns from SetUp, so the folder is checked only when ffmpeg is present.
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg with libx264 is not installed";
    ASSERT_TRUE(m_dir.isValid());
}

} // namespace zux2test
