/*
 * Copies files from the phone to disk and makes thumbnails, on the worker's thread because both
 * use its one connection. Requests start with unavailable(), and each early exit answers the
 * completion before returning. Downloads go through fetchInto(), once for the photo and once per
 * sidecar. Thumbnails come from the phone's preview or the original, and for videos from a key
 * frame read in pieces. Decoding a downloaded original moves to another thread, so that completion
 * can run after thumbnail() has returned.
 */
#include "device/gphoto2/camera_worker_state.h"

#include "device/gphoto2/camera_errors.h"
#include "device/metadata/video_poster.h"
#include "device/phone_errors.h"
#include "device/thumbnail_image.h"
#include "files/download_target.h"
#include "files/file_names.h"

#include <QFile>
#include <QThreadPool>

#include <gphoto2/gphoto2-result.h>

#include <sys/statvfs.h>

namespace {

// The phone's own preview serves the table; larger pictures are decoded from the original, unless it is
// too large to hold in memory for that (largestDecodedOriginal).
constexpr int phonePreviewMaxPixels = 160;

// Says no only when the shortage is certain: an unknown size (zero or less) or a directory that
// statvfs cannot examine counts as enough room. With 1000 available blocks of 4096 bytes, 4096000
// bytes fit and one more does not.
bool enoughSpaceFor(const QString& directory, qint64 bytes) {
    struct statvfs stats {};
    if (bytes <= 0 || ::statvfs(QFile::encodeName(directory).constData(), &stats) != 0) {
        return true;
    }
    // f_bavail counts the blocks open to unprivileged processes, in units of f_frsize. The cast
    // comes first so that the product is not cut short where the counters are narrower.
    const auto available = static_cast<unsigned long long>(stats.f_bavail) * stats.f_frsize;
    return available >= static_cast<unsigned long long>(bytes);
}

} // namespace

void CameraWorker::State::download(const Gphoto2CameraFile& file, const DownloadOptions& options,
                                   const DownloadCompletion& completion) {
    const QString& name = file.cameraName();
    if (const std::optional<Error> error = unavailable()) {
        completion(QString(), *error);
        return;
    }
    if (!enoughSpaceFor(options.writableDirectory(), file.fileSize())) {
        completion(QString(), PhoneErrors::noRoomFor(name));
        return;
    }
    QString wanted = options.saveAsFilename;
    if (wanted.isEmpty()) {
        wanted = lastPathComponent(name);
    }
    const std::variant<QString, Error> saved =
        fetchInto(file.folder(), name, options.writableDirectory(), wanted);
    if (const Error* error = std::get_if<Error>(&saved)) {
        completion(QString(), *error);
        return;
    }
    // The name copyInto() reports, not the one asked for: sidecars are named from it, so they
    // follow the photo's copy if the two differ.
    const QString& savedName = std::get<QString>(saved);
    if (options.downloadSidecarFiles) {
        // namesIn() answers from the walk's catalogue without asking the phone. The walk records
        // names that are not media too, so sidecars can be found there; in a folder not listed yet
        // there are none.
        for (const QString& sidecar : sidecarsOf(name, namesIn(file.folder()))) {
            // A sidecar that cannot be fetched leaves the photo's copy as it is; the importer is
            // told, and says so.
            const std::variant<QString, Error> sidecarCopy = fetchInto(
                file.folder(), sidecar, options.writableDirectory(), sidecarNameFor(savedName, sidecar));
            if (options.report) {
                options.report->note(sidecar, sidecarCopy);
            }
        }
    }
    // Called after the sidecars, so options.report already holds their results.
    completion(savedName, std::nullopt);
}

std::variant<QString, Error> CameraWorker::State::fetchInto(const QString& folder, const QString& name,
                                                            const QString& directory, const QString& wanted) {
    const std::variant<CopiedFile, CopyFailure> copied =
        copyInto(directory, wanted, [&](DownloadTarget& target) -> std::optional<Error> {
            const std::optional<GpFailure> failure = connection.downloadToDescriptor(folder, name, target.fd());
            if (!failure) {
                return std::nullopt;
            }
            // Asking for a single byte tests whether the disk is full: a write error with space
            // left is reported as a failed download instead.
            if (failure->code == GP_ERROR_IO_WRITE && !enoughSpaceFor(directory, 1)) {
                return PhoneErrors::noRoomFor(name);
            }
            // answers() runs only if the failure looks like a lost connection, and has to confirm
            // it before the error says so.
            return CameraErrors::downloadFailed(name, *failure,
                                                failure->isConnectionLost() && !connection.answers());
        });
    if (const CopyFailure* failure = std::get_if<CopyFailure>(&copied)) {
        // A Reader failure was made by the lambda above and already names the file; one from the
        // other side concerns saving the copy and is wrapped here.
        return failure->side == CopyFailure::Side::Reader ? failure->error
                                                          : PhoneErrors::copyNotSaved(name, failure->error);
    }
    return std::get<CopiedFile>(copied).name;
}

void CameraWorker::State::thumbnail(const Gphoto2CameraFile& file, int maxPixelSize, const ThumbnailCompletion& completion) {
    const QString& name = file.cameraName();
    if (const std::optional<Error> error = unavailable()) {
        completion(std::nullopt, *error);
        return;
    }
    const bool video = looksLikeVideo(name, file.mimeType());
    // A negative size means the size cannot be relied on, so such a file is not loaded whole.
    const bool originalUsable = file.fileSize() >= 0 && file.fileSize() <= largestDecodedOriginal;
    std::optional<GpFailure> previewFailure;
    // The preview is too small here: a video asked for at 161 pixels goes straight to its key
    // frame, at 160 it tries the preview first.
    if (video && maxPixelSize > phonePreviewMaxPixels) {
        videoFrame(file, maxPixelSize, completion);
        return;
    }
    if (maxPixelSize <= phonePreviewMaxPixels || !originalUsable) {
        const GpResult<QByteArray> preview = connection.downloadToMemory(file.folder(), name, true);
        if (const GpFailure* failure = failureOf(preview)) {
            previewFailure = *failure;
        } else if (const std::optional<QImage> image =
                       decodeThumbnailImage(std::get<QByteArray>(preview), maxPixelSize)) {
            completion(encodeThumbnailImage(*image), std::nullopt);
            return;
        }
        if (video) {
            videoFrame(file, maxPixelSize, completion);
            return;
        }
        // A photo with a usable original falls through to it when the preview fails; without one,
        // this is the end.
        if (!originalUsable) {
            // previewFailure is empty when the preview arrived but did not decode, which selects
            // the second error.
            completion(std::nullopt, previewFailure ? CameraErrors::thumbnailFailed(name, *previewFailure)
                                                    : CameraErrors::thumbnailUndecodable(name));
            return;
        }
    }
    const GpResult<QByteArray> original = connection.downloadToMemory(file.folder(), name, false);
    if (const GpFailure* failure = failureOf(original)) {
        completion(std::nullopt, CameraErrors::thumbnailFailed(name, *failure));
        return;
    }
    // A full HEIC decode takes about a second: it must not hold up the phone's queue.
    QThreadPool::globalInstance()->start(
        [data = std::get<QByteArray>(original), maxPixelSize, name, completion] {
            // Runs on a pool thread, so it uses only captured copies and leaves the connection and
            // the state alone.
            if (const std::optional<QImage> image = decodeThumbnailImage(data, maxPixelSize)) {
                completion(encodeThumbnailImage(*image), std::nullopt);
            } else {
                completion(std::nullopt, CameraErrors::thumbnailUndecodable(name));
            }
        });
}

// Gives the key frame reader random access to the video through `read`. Ranges come from the phone
// while the driver supports that; otherwise the whole file is downloaded once and later ranges are
// cut from it.
void CameraWorker::State::videoFrame(const Gphoto2CameraFile& file, int maxPixelSize, const ThumbnailCompletion& completion) {
    const QString& name = file.cameraName();
    bool partsUnsupported = false;
    std::optional<QByteArray> whole;
    const RangeReader read = [&](qint64 offset, qint64 length) -> std::optional<QByteArray> {
        if (!partsUnsupported) {
            GpResult<QByteArray> part = connection.readPart(file.folder(), name, offset, length);
            const GpFailure* failure = failureOf(part);
            if (!failure) {
                return std::get<QByteArray>(std::move(part));
            }
            // Only missing support leads to the whole download; another failure ends this read but
            // lets the next one try the phone again.
            if (!failure->isNotSupported()) {
                return std::nullopt;
            }
            partsUnsupported = true;
        }
        if (!whole) {
            if (file.fileSize() > largestDecodedOriginal) {
                return std::nullopt;
            }
            GpResult<QByteArray> original = connection.downloadToMemory(file.folder(), name, false);
            if (failureOf(original)) {
                return std::nullopt;
            }
            whole = std::get<QByteArray>(std::move(original));
        }
        // mid() shortens a range that runs past the end: 50 bytes from offset 990 of a 1000-byte
        // file give the last 10.
        return whole->mid(offset, length);
    };
    auto keyFrame = readFirstKeyFrame(name, file.fileSize(), read);
    if (const Error* error = std::get_if<Error>(&keyFrame)) {
        completion(std::nullopt, *error);
        return;
    }
    decodePosterElsewhere(std::get<EncodedKeyFrame>(std::move(keyFrame)), maxPixelSize, completion);
}
