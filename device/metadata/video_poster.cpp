/*
 * Makes a still picture from a video's first key frame in two separate steps. readFirstKeyFrame
 * does all the reading, within a byte limit, and returns a self-contained EncodedKeyFrame: codec
 * parameters, one compressed packet and the rotation. decodeKeyFrame turns that into an upright,
 * scaled image without touching the reader, so it can run later and elsewhere. videoPosterFrame
 * runs one after the other, and errors travel as the second alternative of the variants.
 */
#include "device/metadata/video_poster.h"

#include "device/metadata/ranged_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

#include <QTransform>

#include <array>
#include <cmath>
#include <memory>

namespace {

// iPhones film at most 4K; a frame claiming far more is damaged or hostile and would cost gigabytes.
constexpr int64_t largestFramePixels = 8192LL * 8192;

Error posterError(int code, const QString& description) {
    return Error{QStringLiteral("libav"), code, description};
}

QString libavText(int code) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(code, text.data(), text.size());
    return QString::fromUtf8(text.data());
}

Error undecodable(const QString& fileName, int code) {
    return posterError(
        code,
        QStringLiteral("No se pudo leer el primer cuadro del video «%1»: %2").arg(fileName, libavText(code)));
}

/// Counts what the demuxer reads and refuses to go past the limit.
struct BoundedReads {
    // Sits below ChunkedSource, so it counts the chunks requested from the phone, not the few
    // bytes the demuxer wanted. The two flags outlive the failed call and later explain an error
    // that libavformat reports only in its own terms.
    const RangeReader& read;
    qint64 used = 0;
    bool pastLimit = false;
    bool phoneFailed = false;

    std::optional<QByteArray> operator()(qint64 offset, qint64 length) {
        // Tested before the read, so a refused request costs no transfer and is not counted. It
        // does not set phoneFailed either, which keeps the two causes apart.
        if (used + length > posterFrameReadLimit) {
            pastLimit = true;
            return std::nullopt;
        }
        used += length;
        std::optional<QByteArray> bytes = read(offset, length);
        phoneFailed = phoneFailed || !bytes;
        return bytes;
    }
};

struct CodecContextDeleter {
    // libav's free functions take the address of the pointer in order to null it; the parameter's
    // own copy serves for that.
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ScaleDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

/// Clockwise degrees, a multiple of 90, that make the stored picture upright.
int uprightRotation(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // The display matrix is 3 by 3 32-bit integers, 36 bytes; with fewer, the call below would
    // read past its end.
    if (!matrix || size < 9 * sizeof(int32_t)) {
        return 0;
    }
    const double counterClockwise = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(counterClockwise)) {
        return 0;
    }
    // libav gives the angle counter-clockwise, hence the minus sign. An angle of -90 gives 1 turn
    // and 90 degrees; an angle of 90 gives -1, and since % keeps the sign, adding 4 makes it 3
    // turns, 270 degrees.
    const int quarterTurns = int(std::lround(-counterClockwise / 90.0));
    return ((quarterTurns % 4) + 4) % 4 * 90;
}

/// The frame converted to RGB at the size it is shown, fitting `maxPixelSize` on its longer side.
std::optional<QImage> scaledImage(const AVFrame& frame, int maxPixelSize) {
    double shownWidth = frame.width;
    // Pixels need not be square: 1440 stored columns at a ratio of 4:3 are shown as 1920. A ratio
    // with a zero in it is unknown and counts as square.
    if (frame.sample_aspect_ratio.num > 0 && frame.sample_aspect_ratio.den > 0) {
        shownWidth *= av_q2d(frame.sample_aspect_ratio);
    }
    QSize size(std::max(1, int(std::lround(shownWidth))), frame.height);
    // Only ever shrinks, and a limit of 0 or less keeps the full size: 1920 by 1080 with a limit
    // of 320 becomes 320 by 180. The minimum of 1 keeps a very narrow picture from losing a side
    // altogether.
    if (maxPixelSize > 0 && (size.width() > maxPixelSize || size.height() > maxPixelSize)) {
        size = size.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    }
    // AV_PIX_FMT_RGB32 follows the machine's byte order just as QImage::Format_RGB32 does, so the
    // scaler can write straight into the image's memory.
    const std::unique_ptr<SwsContext, ScaleDeleter> scale(
        sws_getContext(frame.width, frame.height, AVPixelFormat(frame.format), size.width(), size.height(),
                       AV_PIX_FMT_RGB32, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scale) {
        return std::nullopt;
    }
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) {
        return std::nullopt;
    }
    // RGB32 is packed, so only the first plane is used. The stride comes from the image because
    // its rows may be padded.
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    // The scaler returns the number of rows written; fewer than the full height means an
    // incomplete picture.
    if (sws_scale(scale.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) !=
        size.height()) {
        return std::nullopt;
    }
    return image;
}

} // namespace

std::variant<EncodedKeyFrame, Error> readFirstKeyFrame(const QString& fileName, qint64 fileSize,
                                                       const RangeReader& read) {
    if (fileSize <= 0 || !read) {
        return undecodable(fileName, AVERROR_INVALIDDATA);
    }
    BoundedReads bounded{read};
    // The lambda refers to `bounded` instead of handing it over, because std::function copies what
    // it holds, and the counters of a copy would never be seen by `failure` below.
    const RangeReader boundedRead = [&bounded](qint64 offset, qint64 length) {
        return bounded(offset, length);
    };
    ChunkedSource source(fileSize, boundedRead);
    // Why reading stopped matters more than what the demuxer made of it.
    const auto failure = [&](int code) {
        // The phone's failure is looked at first, then the limit; only when neither happened does
        // libav's own code describe the problem.
        if (bounded.phoneFailed) {
            return posterError(AVERROR(EIO),
                               QStringLiteral("No se pudo leer «%1» del iPhone.").arg(fileName));
        }
        if (bounded.pastLimit) {
            return posterError(
                AVERROR(EFBIG),
                QStringLiteral("El primer cuadro de «%1» está más allá de los %2 MB que se leen "
                               "para una miniatura.")
                    .arg(fileName)
                    .arg(posterFrameReadLimit >> 20));
        }
        return undecodable(fileName, code);
    };

    const QuickTimeInput input(source);
    AVFormatContext* format = input.format();
    if (!format) {
        return failure(input.openError());
    }
    const int streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (streamIndex < 0) {
        return failure(streamIndex);
    }
    // The demuxer then jumps from one video sample to the next instead of reading the sound between them.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        format->streams[i]->discard = int(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    const AVStream* stream = format->streams[streamIndex];

    EncodedKeyFrame keyFrame;
    keyFrame.fileName = fileName;
    keyFrame.rotation = uprightRotation(stream);
    keyFrame.parameters.reset(avcodec_parameters_alloc(),
                              [](AVCodecParameters* parameters) { avcodec_parameters_free(&parameters); });
    keyFrame.packet.reset(av_packet_alloc(), [](AVPacket* packet) { av_packet_free(&packet); });
    if (!keyFrame.parameters || !keyFrame.packet) {
        return failure(AVERROR(ENOMEM));
    }
    // The stream belongs to `input` and disappears when this function returns, so the key frame
    // takes its own copy of the parameters.
    if (const int error = avcodec_parameters_copy(keyFrame.parameters.get(), stream->codecpar); error < 0) {
        return failure(error);
    }
    AVPacket* packet = keyFrame.packet.get();
    int error = 0;
    // Passes over other streams and frames that are not key frames, releasing each packet before
    // the next read reuses it. The one that ends the loop keeps its data, which is
    // reference-counted and so survives the closing of the container. Reaching the end without a
    // key frame leaves a negative code in `error`.
    while ((error = av_read_frame(format, packet)) >= 0) {
        if (packet->stream_index == streamIndex && (packet->flags & AV_PKT_FLAG_KEY)) {
            break;
        }
        av_packet_unref(packet);
    }
    if (error < 0) {
        return failure(error);
    }
    // The file ends inside the frame: the decoder would make up the rest of the picture.
    if (packet->flags & AV_PKT_FLAG_CORRUPT) {
        return failure(AVERROR_INVALIDDATA);
    }
    return keyFrame;
}

std::variant<QImage, Error> decodeKeyFrame(const EncodedKeyFrame& keyFrame, int maxPixelSize) {
    const auto failure = [&](int code) { return undecodable(keyFrame.fileName, code); };
    if (!keyFrame.parameters || !keyFrame.packet) {
        return failure(AVERROR_INVALIDDATA);
    }
    const AVCodec* decoder = avcodec_find_decoder(keyFrame.parameters->codec_id);
    if (!decoder) {
        return failure(AVERROR_DECODER_NOT_FOUND);
    }
    const std::unique_ptr<AVCodecContext, CodecContextDeleter> codec(avcodec_alloc_context3(decoder));
    if (!codec) {
        return failure(AVERROR(ENOMEM));
    }
    // Must come before avcodec_open2: the parameters bring the codec's setup data, which a decoder
    // may need when it opens.
    if (const int error = avcodec_parameters_to_context(codec.get(), keyFrame.parameters.get()); error < 0) {
        return failure(error);
    }
    // The limit is 67108864 pixels; a 3840 by 2160 frame has 8294400 and passes well below it.
    codec->max_pixels = largestFramePixels;
    // One thread: with frame threads the first picture would wait for frames that are never read.
    codec->thread_count = 1;
    if (const int error = avcodec_open2(codec.get(), decoder, nullptr); error < 0) {
        return failure(error);
    }
    const std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    if (!frame) {
        return failure(AVERROR(ENOMEM));
    }
    // A key frame decodes on its own: sending it and draining the decoder gives its picture without
    // any further frame.
    int error = avcodec_send_packet(codec.get(), keyFrame.packet.get());
    if (error >= 0) {
        // The null packet marks the end of the stream, which makes the decoder hand over a picture
        // it would otherwise hold back for reordering.
        error = avcodec_send_packet(codec.get(), nullptr);
    }
    if (error >= 0) {
        error = avcodec_receive_frame(codec.get(), frame.get());
    }
    if (error < 0) {
        return failure(error);
    }
    std::optional<QImage> image = scaledImage(*frame, maxPixelSize);
    if (!image) {
        return failure(AVERROR(ENOMEM));
    }
    // Turning after scaling moves fewer pixels and still respects the size limit, because the
    // limit is the same for both sides: 320 by 180 turned by 90 is 180 by 320. QTransform turns
    // clockwise for positive angles on an image, whose y axis points down, as uprightRotation
    // expects.
    if (keyFrame.rotation != 0) {
        *image = image->transformed(QTransform().rotate(keyFrame.rotation));
    }
    return *image;
}

std::variant<QImage, Error> videoPosterFrame(const QString& fileName, qint64 fileSize,
                                             const RangeReader& read, int maxPixelSize) {
    auto keyFrame = readFirstKeyFrame(fileName, fileSize, read);
    // A reading error is passed on unchanged, and no decoder is opened.
    if (const Error* error = std::get_if<Error>(&keyFrame)) {
        return *error;
    }
    return decodeKeyFrame(std::get<EncodedKeyFrame>(keyFrame), maxPixelSize);
}
