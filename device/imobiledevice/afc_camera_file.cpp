/*
 * Answers the thumbnail and download requests for one file on the phone. Each request copies what
 * it needs out of the object, posts a job to the AfcWorker and answers through a completion held
 * in a shared pointer, because the job and its fallback callbacks must all reach the same one. The
 * file holds the worker only weakly, so a request made after the worker is gone gets the
 * disconnected error at once. Media files and sidecars are both copied by fetchFile, which keeps
 * failures to read from the phone apart from failures to save on the computer.
 */
#include "device/imobiledevice/afc_camera_device.h"

#include "device/catalogue.h"
#include "device/imobiledevice/afc_thumbnail.h"
#include "device/imobiledevice/afc_worker.h"
#include "device/metadata/video_poster.h"
#include "device/phone_errors.h"
#include "device/thumbnail_image.h"
#include "files/download_target.h"
#include "files/file_names.h"

#include <cerrno>

namespace {

// Enough for a phone's EXIF block with its thumbnail.
constexpr qint64 exifHeadBytes = 128 << 10;

/// Copies one file of the phone into `directory` under `wantedName` or the next free name; nothing is left
/// behind when it fails.
std::variant<QString, Error> fetchFile(AfcLink& link, const std::atomic<bool>& stop, const QString& path,
                                       qint64 expectedSize, const QString& directory, const QString& wantedName,
                                       QString* digest = nullptr) {
    const std::variant<CopiedFile, CopyFailure> copied =
        copyInto(directory, wantedName, [&](DownloadTarget& target) {
            // The bytes pass straight from the phone into the target as they arrive, so no buffer
            // for the whole file is needed here. `stop` goes along so that a long read can be
            // given up.
            return link.readFile(
                path, expectedSize, [&](const char* data, qint64 size) { return target.write(data, size); },
                stop);
        });
    if (const auto* failure = std::get_if<CopyFailure>(&copied)) {
        // A reader's failure already carries the phone's own error and passes through unchanged.
        // Otherwise the copy could not be saved, and the error is worded around the last part of
        // the path, "IMG_0001.HEIC" for "/DCIM/100APPLE/IMG_0001.HEIC".
        if (failure->side == CopyFailure::Side::Reader)
            return failure->error;
        return PhoneErrors::copyNotSaved(path.section(QLatin1Char('/'), -1), failure->error);
    }
    const CopiedFile& file = std::get<CopiedFile>(copied);
    // Written only once the copy has succeeded; after a failure the caller's string is as it was.
    if (digest)
        *digest = file.digest;
    return file.name;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
AfcCameraFile::AfcCameraFile(CameraFileAttributes attributes, QString path, QStringList sidecarPaths,
                             std::weak_ptr<AfcWorker> worker)
    : CameraFile(std::move(attributes)), path_(std::move(path)), sidecarPaths_(std::move(sidecarPaths)),
      worker_(std::move(worker)) {}

// Keeps every section but the last: "/DCIM/100APPLE/IMG_0001.HEIC" splits into "", "DCIM",
// "100APPLE" and the name, and the first three join again as "/DCIM/100APPLE".
QString AfcCameraFile::folder() const {
    return path_.section(QLatin1Char('/'), 0, -2);
}

void AfcCameraFile::requestThumbnailData(const ThumbnailOptions& options, ThumbnailCompletion completion) {
    const std::shared_ptr<AfcWorker> worker = worker_.lock();
    auto shared = std::make_shared<ThumbnailCompletion>(std::move(completion));
    if (!worker) {
        (*shared)(std::nullopt, AfcErrors::disconnected());
        return;
    }
    // The job captures copies rather than `this`, since it may run after this object is destroyed.
    const QString path = path_;
    const QString fileName = name().value_or(QString());
    const qint64 size = fileSize();
    // Either sign is enough: a file whose duration is not known is still taken for a video by its
    // name.
    const bool video = duration() > 0 || looksLikeVideo(fileName, QString());
    const int maxPixelSize = options.maxPixelSize;
    worker->postFile({[path, fileName, size, video, maxPixelSize, shared](AfcLink* link) {
                          if (!link)
                              return (*shared)(std::nullopt, AfcErrors::notOpen());
                          if (video) {
                              // The key frame reader asks for ranges by offset and length, so the
                              // video need not be read whole first.
                              auto keyFrame = readFirstKeyFrame(
                                  fileName, size, [link, &path](qint64 offset, qint64 length) {
                                      return link->readRange(path, offset, length);
                                  });
                              if (const Error* error = std::get_if<Error>(&keyFrame))
                                  return (*shared)(std::nullopt, *error);
                              // The completion is handed on with the frame, so this job returns
                              // without answering it.
                              return decodePosterElsewhere(std::get<EncodedKeyFrame>(std::move(keyFrame)),
                                                           maxPixelSize, *shared);
                          }
                          // No image and no error together mean that there is simply no thumbnail:
                          // the size is unknown, or too large to read and decode whole.
                          if (size <= 0 || size > largestDecodedOriginal)
                              return (*shared)(std::nullopt, std::nullopt);
                          // The EXIF block sits at the start: one short read often spares reading the whole.
                          const std::optional<QByteArray> head =
                              link->readRange(path, 0, std::min(size, exifHeadBytes));
                          if (!head)
                              return (*shared)(std::nullopt, AfcErrors::readFailed(fileName, 0));
                          // For a photo of 3,000,000 bytes the head is the first 131,072 (128 <<
                          // 10); a usable embedded thumbnail ends the job here, before the second
                          // read.
                          if (const std::optional<QImage> embedded = exifThumbnail(*head, maxPixelSize))
                              return (*shared)(encodeThumbnailImage(*embedded), std::nullopt);
                          // A file of 90,000 bytes is already whole in the head and is not read
                          // twice. A head that came back short fails the comparison, and the file
                          // is read again from the start.
                          const std::optional<QByteArray> data =
                              head->size() == size ? head : link->readRange(path, 0, size);
                          if (!data)
                              return (*shared)(std::nullopt, AfcErrors::readFailed(fileName, 0));
                          const std::optional<QImage> image = decodeThumbnailImage(*data, maxPixelSize);
                          if (!image)
                              return (*shared)(std::nullopt, std::nullopt);
                          (*shared)(encodeThumbnailImage(*image), std::nullopt);
                      },
                      [shared] { (*shared)(std::nullopt, AfcErrors::disconnected()); }});
}

void AfcCameraFile::requestDownload(const DownloadOptions& options, DownloadCompletion completion) {
    const std::shared_ptr<AfcWorker> worker = worker_.lock();
    auto shared = std::make_shared<DownloadCompletion>(std::move(completion));
    if (!worker) {
        (*shared)(QString(), AfcErrors::disconnected());
        return;
    }
    const QString path = path_;
    const QStringList sidecars = options.downloadSidecarFiles ? sidecarPaths_ : QStringList();
    const qint64 size = fileSize();
    // Captured weakly: a job that owned its worker while waiting in that worker's queue would keep
    // it alive.
    const std::weak_ptr<AfcWorker> weakWorker = worker_;
    worker->postFile({[path, size, sidecars, options, shared, weakWorker](AfcLink* link) {
                          // Held until the job ends, because the copies below go on using the
                          // worker's stop flag by reference.
                          const std::shared_ptr<AfcWorker> self = weakWorker.lock();
                          if (!link || !self)
                              return (*shared)(QString(), AfcErrors::notOpen());
                          auto copied = fetchFile(*link, self->stopping(), path, size,
                                                  options.writableDirectory(), options.saveAsFilename,
                                                  options.report ? &options.report->digest : nullptr);
                          if (auto* error = std::get_if<Error>(&copied))
                              return (*shared)(QString(), *error);
                          // The name really given, which differs from the wanted one when that was
                          // taken. The sidecars are named after this one, so that they stay paired
                          // with their media file.
                          const QString savedName = std::get<QString>(copied);
                          for (const QString& sidecar : sidecars) {
                              // A sidecar that cannot be fetched leaves the media file's copy as it is;
                              // the importer is told, and says so.
                              const QString sidecarName = sidecar.section(QLatin1Char('/'), -1);
                              // The expected size is -1 because only the sidecars' paths are kept,
                              // not their sizes.
                              auto sidecarCopy =
                                  fetchFile(*link, self->stopping(), sidecar, -1, options.writableDirectory(),
                                            sidecarNameFor(savedName, sidecarName));
                              if (options.report) {
                                  options.report->note(sidecarName, sidecarCopy);
                              }
                          }
                          (*shared)(savedName, std::nullopt);
                      },
                      [shared] { (*shared)(QString(), AfcErrors::disconnected()); },
                      [shared] { (*shared)(QString(), cancelledDownloadError()); }});
}
