/*
 * Paints a two-coloured picture with Qt, encodes it with libavcodec as the frames of a QuickTime
 * file and returns the file's bytes. All frames come from one picture: with grain it is painted
 * wider, and frame after frame looks at it from a column further on. Each frame is converted to
 * the encoder's pixel format, sent, and its packets drained into the muxer. The order is fixed:
 * encoder opened, stream described, header, frames, flush, trailer. The output must be closed
 * before the file is read back.
 */
#include "tests/support/movie_samples.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// The lower half takes the spare row of an odd height, so no row stays unpainted: 181 rows split
// into 90 and 91.
QImage twoColourFrame(const MovieRecipe& recipe) {
    QImage image(recipe.size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, recipe.size.width(), recipe.size.height() / 2, recipe.top);
    painter.fillRect(0, recipe.size.height() / 2, recipe.size.width(),
                     recipe.size.height() - recipe.size.height() / 2, recipe.bottom);
    return image;
}

// Columns the view moves over before it starts again: frame 64 looks like frame 0.
constexpr int grainDrift = 64;

/// The picture with grain, wider by the drift: frame i shows it from column i.
QImage grainyFrames(const QImage& picture) {
    QImage grainy(picture.width() + grainDrift, picture.height(), QImage::Format_RGB32);
    // The fixed seed gives the same grain on every run.
    QRandomGenerator random(1);
    for (int y = 0; y < grainy.height(); ++y) {
        const auto* source = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        auto* target = reinterpret_cast<QRgb*>(grainy.scanLine(y));
        for (int x = 0; x < grainy.width(); ++x) {
            // The extra columns repeat the picture's last one, as there is nothing to read beyond
            // it.
            const QRgb colour = source[std::min(x, picture.width() - 1)];
            // The shift runs from -24 to 23 and is the same for all three channels, so it changes
            // the brightness; clamping keeps 250 + 20 at 255 instead of wrapping round.
            const int shift = int(random.bounded(48)) - 24;
            target[x] =
                qRgb(std::clamp(qRed(colour) + shift, 0, 255), std::clamp(qGreen(colour) + shift, 0, 255),
                     std::clamp(qBlue(colour) + shift, 0, 255));
        }
    }
    return grainy;
}

/// Encodes and muxes; false at the first failure. Owns nothing: the caller frees what it made.
struct Writer {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scale = nullptr;
    AVStream* stream = nullptr;

    // Runs after success and after a failure at any step: members not yet made are still null,
    // which these calls accept. The output is closed before the context that holds it is freed.
    ~Writer() {
        sws_freeContext(scale);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format) {
            avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Hands every packet that is ready to the muxer. An encoder may hold frames back, so finding
    // no packet is no failure.
    bool drain() {
        while (avcodec_receive_packet(codec, packet) >= 0) {
            // The encoder counts in thirtieths of a second, while the muxer may have chosen
            // another unit for the stream: with 1/15360, time 1 becomes 512.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(format, packet) < 0) {
                return false;
            }
        }
        return true;
    }

    // Makes one file per writer; an early return leaves what was built so far to the destructor.
    bool write(const MovieRecipe& recipe, const QString& path) {
        const AVCodec* encoder = avcodec_find_encoder_by_name(recipe.encoder);
        const QByteArray encodedPath = QFile::encodeName(path);
        // The path is where a movie box moved to the front is written again.
        if (!encoder ||
            avformat_alloc_output_context2(&format, nullptr, "mov", encodedPath.constData()) < 0) {
            return false;
        }
        const bool raw = encoder->id == AV_CODEC_ID_RAWVIDEO;
        codec = avcodec_alloc_context3(encoder);
        codec->width = recipe.size.width();
        codec->height = recipe.size.height();
        codec->pix_fmt = raw ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUV420P;
        codec->time_base = AVRational{1, 30};
        codec->framerate = AVRational{30, 1};
        codec->gop_size = 30;
        codec->thread_count = 1;
        codec->bit_rate = recipe.bitRate;
        // The muxer wants the codec's headers once, in the file's header, and the encoder has to
        // know this before it is opened.
        if (format->oformat->flags & AVFMT_GLOBALHEADER) {
            codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        // Options the chosen encoder does not know stay in the dictionary without failing the
        // open, so the same ones serve all encoders.
        AVDictionary* encoderOptions = nullptr;
        av_dict_set(&encoderOptions, "x265-params", "log-level=error", 0);
        av_dict_set(&encoderOptions, "preset", "veryfast", 0);
        const int opened = avcodec_open2(codec, encoder, &encoderOptions);
        av_dict_free(&encoderOptions);
        if (opened < 0) {
            return false;
        }
        stream = avformat_new_stream(format, nullptr);
        if (!stream || avcodec_parameters_from_context(stream->codecpar, codec) < 0) {
            return false;
        }
        // Only a wish: writing the header may replace it, which is why drain rescales.
        stream->time_base = codec->time_base;
        if (recipe.rotation != 0) {
            auto* matrix = reinterpret_cast<int32_t*>(
                av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
            av_display_rotation_set(matrix, recipe.rotation);
        }
        AVDictionary* options = nullptr;
        if (recipe.movieBoxFirst) {
            av_dict_set(&options, "movflags", "faststart", 0);
        }
        const bool headerWritten = avio_open(&format->pb, encodedPath.constData(), AVIO_FLAG_WRITE) >= 0 &&
                                   avformat_write_header(format, &options) >= 0;
        av_dict_free(&options);
        if (!headerWritten) {
            return false;
        }

        const QImage picture = twoColourFrame(recipe);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        frame->format = codec->pix_fmt;
        frame->width = codec->width;
        frame->height = codec->height;
        if (av_frame_get_buffer(frame, 0) < 0) {
            return false;
        }
        scale = sws_getContext(codec->width, codec->height, AV_PIX_FMT_RGB32, codec->width, codec->height,
                               codec->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
        const QImage grainy = recipe.grain ? grainyFrames(picture) : QImage();
        // The step from row to row is that of the whole image, wider than the frame with grain:
        // (320 + 64) * 4 = 1536 bytes for 320 columns.
        const int strides[4] = {int(recipe.grain ? grainy.bytesPerLine() : picture.bytesPerLine()), 0, 0, 0};
        for (int i = 0; i < recipe.frames; ++i) {
            // The encoder may still refer to the buffer of the frame sent before; then this gives
            // the frame a new one.
            if (av_frame_make_writable(frame) < 0) {
                return false;
            }
            // Four bytes a pixel: frame 65 starts at column 1, so 4 bytes into each row.
            const uint8_t* planes[4] = {recipe.grain ? grainy.constBits() + (i % grainDrift) * 4
                                                     : picture.constBits(),
                                        nullptr, nullptr, nullptr};
            sws_scale(scale, planes, strides, 0, codec->height, frame->data, frame->linesize);
            frame->pts = i;
            if (avcodec_send_frame(codec, frame) < 0 || !drain()) {
                return false;
            }
        }
        // A null frame tells the encoder that no more will come, so that the last drain gets the
        // frames held back. The trailer then completes the file.
        return avcodec_send_frame(codec, nullptr) >= 0 && drain() && av_write_trailer(format) >= 0;
    }
};

} // namespace

QByteArray movieSample(const MovieRecipe& recipe) {
    // The encoders' statistics would bury the tests' own output.
    av_log_set_level(AV_LOG_ERROR);
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("sample.mov"));
    {
        // The inner scope ends the writer, and so closes its output, before the file is read.
        Writer writer;
        if (!writer.write(recipe, path)) {
            return {};
        }
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
