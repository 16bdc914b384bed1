/*
 * Carries out the phone's three kinds of request: copying a file out, making a thumbnail and
 * unlinking files. Each looks at the disconnected and locked flags before it touches the disk, and
 * turns the faults its request carries into errors. A download goes through copyFile(), which
 * polls the live state between chunks and during its pauses, and a successful one may go on to
 * copy a sidecar named after the file just committed. Deletion looks at the disconnected flag
 * again before each unlink, while a thumbnail, once begun, runs to its end. The live state is only
 * read here.
 */
#include "device/simulated/phone_jobs.h"

#include "device/metadata/video_poster.h"
#include "device/phone_errors.h"
#include "device/thumbnail_image.h"
#include "files/download_target.h"
#include "files/file_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace SimulatedPhoneError {

Error make(int code, const QString& description) {
    return Error{QStringLiteral("SimulatedPhone"), code, description};
}

Error disconnected() {
    return make(Disconnected, PhoneErrors::disconnectedText());
}

Error locked() {
    return make(Locked, QStringLiteral("El iPhone está bloqueado."));
}

Error cancelled() {
    return make(Cancelled, QStringLiteral("Se canceló la descarga."));
}

} // namespace SimulatedPhoneError

namespace {

/// Bytes read from the phone's file and handed to the copy at a time. A buffer this size stays in the
/// processor's cache between the read and the write; one of a mebibyte made copying three times
/// slower on the machine it was measured on.
constexpr qint64 chunkSize = 256 * 1024;
constexpr qint64 kMebibyte = 1024 * 1024;

/// A descriptor closed when it goes out of scope.
class FileDescriptor {
public:
    // Takes ownership of `fd`. The negative result of a failed open() is accepted, so callers
    // construct first and test get() afterwards.
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same number twice, and the second close could hit a file opened
    // elsewhere in between.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The name must be a single path component: a slash or ".." would lead out of the target folder,
// and a NUL would cut the name short in system calls. Only the exact names "." and ".." are
// refused, so "..a" passes.
bool isPlainFileName(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) &&
           name != QLatin1String(".") && name != QLatin1String("..");
}

/// Reads up to `size` bytes, retrying interruptions; 0 at the end of the file.
qint64 readSome(int fd, char* data, qint64 size) {
    for (;;) {
        // May return fewer bytes than asked for, so callers count what they got; on failure errno
        // is left for them to read.
        const ssize_t got = ::read(fd, data, static_cast<size_t>(size));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got;
    }
}

/// Why a download must stop now: the phone went away, or the download was cancelled since
/// `cancelMark` was taken.
std::optional<Error> interruption(const PhoneLiveState& live, quint64 cancelMark) {
    // Tested first, so a download that is both cancelled and cut off reports the disconnection.
    if (live.disconnected.load()) {
        return SimulatedPhoneError::disconnected();
    }
    // Any change of the count since the mark stops the download: with a mark of 3, a count of 4
    // does.
    if (live.downloadCancels.load() != cancelMark) {
        return SimulatedPhoneError::cancelled();
    }
    return std::nullopt;
}

/// Sleeps in short slices, so that an unplugged phone or a cancel stops a slow download at once.
std::optional<Error> pause(qint64 milliseconds, const PhoneLiveState& live, quint64 cancelMark) {
    using namespace std::chrono;
    // The steady clock keeps the pause at its length when the system time is changed.
    const auto end = steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (steady_clock::now() < end) {
        if (std::optional<Error> stop = interruption(live, cancelMark)) {
            return stop;
        }
        // The last slice is cut to what remains: 25 ms are slept as about 10, 10 and 5.
        std::this_thread::sleep_for(std::min<steady_clock::duration>(end - steady_clock::now(), 10ms));
    }
    // Catches a stop that came during the last slice, and is the only check when there was nothing
    // to wait for.
    return interruption(live, cancelMark);
}

/// Copies one open file into `directory`. `limit` caps the bytes copied; `failAt`, when set, fails with
/// `failure` once that many bytes are written.
std::variant<QString, Error> copyFile(int source, const QString& directory, const QString& name, qint64 limit,
                                      std::optional<qint64> failAt, const Error& failure, bool paced,
                                      const PhoneLiveState& live, quint64 cancelMark, QString* digest = nullptr) {
    const std::variant<CopiedFile, CopyFailure> copied =
        copyInto(directory, name, [&](DownloadTarget& target) -> std::optional<Error> {
            // One buffer per worker thread: a fresh one per file would cost more than a small file's copy.
            thread_local std::vector<char> buffer(static_cast<size_t>(chunkSize));
            qint64 written = 0;
            qint64 pausedMs = 0;
            for (;;) {
                if (std::optional<Error> stop = interruption(live, cancelMark)) {
                    return stop;
                }
                // Tested before the read, so a `failAt` of 0 fails without copying anything. With
                // 500000, the loop writes 262144 and then 237856 bytes, and fails on the next
                // turn.
                if (failAt && written >= *failAt) {
                    return failure;
                }
                // Never asks for more than `limit`, so bytes added to the source after its size
                // was taken are not copied.
                qint64 wanted = std::min(chunkSize, limit - written);
                if (failAt) {
                    wanted = std::min(wanted, *failAt - written);
                }
                if (wanted <= 0) {
                    break;
                }
                const qint64 got = readSome(source, buffer.data(), wanted);
                if (got < 0) {
                    return posixError(errno);
                }
                if (got == 0) {
                    break; // the file shrank on the phone while it was read
                }
                if (std::optional<Error> error = target.write(buffer.data(), got)) {
                    return error;
                }
                written += got;
                // Loaded anew for each chunk, so a changed delay affects a running download. The
                // debt is worked out from all bytes written less what was already slept, so
                // rounding does not add up: at 10 ms per mebibyte, the first two chunks of 256 KiB
                // owe 2 and then 3 ms. After the delay is lowered the debt can be negative, and
                // there is no pause until the copy catches up.
                const int delay = paced ? live.delayMsPerMB.load() : 0;
                // Paced by the mebibyte, whatever the size of a read.
                if (const qint64 owed = delay * written / kMebibyte - pausedMs; delay > 0 && owed > 0) {
                    if (std::optional<Error> stop = pause(owed, live, cancelMark)) {
                        return stop;
                    }
                    pausedMs += owed;
                }
            }
            // Reached with `failAt` set when the source ended before that point: the requested
            // failure is still reported instead of a commit.
            if (failAt) {
                return failure;
            }
            return std::nullopt;
        });
    // The folder's failures reach the importer in the words every backend uses for them.
    if (const CopyFailure* copyFailure = std::get_if<CopyFailure>(&copied)) {
        // A failure on the reader's side goes out unchanged, with its own domain and code; any
        // other is wrapped together with the file's name.
        return copyFailure->side == CopyFailure::Side::Reader ? copyFailure->error
                                                              : PhoneErrors::copyNotSaved(name, copyFailure->error);
    }
    const CopiedFile& file = std::get<CopiedFile>(copied);
    // Written on success only; after a failure the caller's digest is untouched.
    if (digest) {
        *digest = file.digest;
    }
    return file.name;
}

bool sameContent(const QString& a, const QString& b) {
    QFile first(a);
    QFile second(b);
    // Different sizes settle it without reading. A missing file has size 0, like an empty one, but
    // then fails to open, so the answer is still false.
    if (first.size() != second.size() || !first.open(QIODevice::ReadOnly) ||
        !second.open(QIODevice::ReadOnly)) {
        return false;
    }
    while (!first.atEnd()) {
        if (first.read(64 * 1024) != second.read(64 * 1024)) {
            return false;
        }
    }
    return true;
}

void downloadSidecar(const QString& sourcePath, const QString& directory, const QString& usedName,
                     const PhoneLiveState& live, DownloadReport* outcome) {
    const QFileInfo source(sourcePath);
    const QString stem = splitStemAndExtension(source.fileName()).stem;
    // The first spelling found as a regular file is used and ends the search, so at most one
    // sidecar is copied.
    for (const QString& extension : {QStringLiteral("AAE"), QStringLiteral("aae")}) {
        const QString sidecarPath =
            source.absolutePath() + QLatin1Char('/') + stem + QLatin1Char('.') + extension;
        struct stat status {};
        // lstat() does not follow links, so a symbolic link under the sidecar's name is passed
        // over.
        if (::lstat(QFile::encodeName(sidecarPath).constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
            continue;
        }
        // Follows the name the file was saved under and keeps the extension's case: when
        // IMG_0001.HEIC was saved as Trip.HEIC, IMG_0001.AAE becomes Trip.AAE.
        const QString wanted = splitStemAndExtension(usedName).stem + QLatin1Char('.') + extension;
        // A Live Photo's picture and video share one sidecar: the second download finds it in place.
        std::variant<QString, Error> copied = wanted;
        if (!sameContent(sidecarPath, directory + QLatin1Char('/') + wanted)) {
            // Copied without pacing and with a cancel mark taken now, so a cancel counted earlier
            // does not stop it but one during the copy does.
            const FileDescriptor fd(::open(QFile::encodeName(sidecarPath).constData(), O_RDONLY | O_CLOEXEC));
            // The file itself is already in place: a sidecar that fails leaves it there, and is told.
            copied = fd.get() < 0 ? std::variant<QString, Error>(posixError(errno))
                                  : copyFile(fd.get(), directory, wanted, status.st_size, std::nullopt, Error{},
                                             false, live, live.downloadCancels.load());
        }
        if (outcome) {
            // Reported under the sidecar's name on the phone, whatever name it was saved under. A
            // sidecar already in place counts as copied.
            outcome->note(stem + QLatin1Char('.') + extension, copied);
        }
        return;
    }
}

QImage posterFrame(int maxPixelSize) {
    const int width = maxPixelSize > 0 ? maxPixelSize : 320;
    // At least one row, because an image of height 0 would be null: a width of 1 gives 9 / 16 = 0
    // in whole numbers.
    const int height = std::max(1, width * 9 / 16);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x20, 0x20, 0x24));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xf0, 0xf0, 0xf0));
    // The triangle scales with the frame: at 160 x 90 the side is 36, so it spans x from 65.6 to
    // 101.6 and y from 27 to 63.
    const double side = height * 0.4;
    const QPointF centre(width / 2.0, height / 2.0);
    painter.drawPolygon(
        QPolygonF({centre + QPointF(-side * 0.4, -side / 2), centre + QPointF(-side * 0.4, side / 2),
                   centre + QPointF(side * 0.6, 0)}));
    // Painting has to end before the image is handed on, since the painter still refers to it.
    painter.end();
    return image;
}

/// The video's own first frame; null when it has none that can be read (the demo phone's videos are
/// made-up bytes).
QImage firstFrameOf(const QString& path, int maxPixelSize) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Holds `file` by reference, so it must not be used after this function returns.
    const RangeReader read = [&file](qint64 offset, qint64 length) -> std::optional<QByteArray> {
        if (!file.seek(offset)) {
            return std::nullopt;
        }
        QByteArray bytes = file.read(length);
        // An empty read without an error is the end of the file and is answered as empty bytes;
        // only a real read error gives an absent result.
        if (bytes.isEmpty() && length > 0 && file.error() != QFileDevice::NoError) {
            return std::nullopt;
        }
        return bytes;
    };
    auto poster = videoPosterFrame(QFileInfo(path).fileName(), file.size(), read, maxPixelSize);
    const QImage* image = std::get_if<QImage>(&poster);
    return image ? *image : QImage();
}

} // namespace

std::variant<QString, Error> performDownload(const DownloadRequest& request, const PhoneLiveState& live) {
    const DownloadOptions& options = request.options;
    // The request itself is checked before the phone's state, so a bad name or folder gives
    // InvalidName even when the phone is locked or gone.
    if (!isPlainFileName(options.saveAsFilename)) {
        return SimulatedPhoneError::make(
            SimulatedPhoneError::InvalidName,
            QStringLiteral("Nombre de archivo no válido: «%1»").arg(options.saveAsFilename));
    }
    if (!QDir::isAbsolutePath(options.downloadsDirectory)) {
        return SimulatedPhoneError::make(SimulatedPhoneError::InvalidName,
                                         QStringLiteral("La carpeta de destino no es una ruta absoluta: «%1»")
                                             .arg(options.downloadsDirectory));
    }
    // A download cancelled while it waited its turn stops here, before its file is opened.
    if (std::optional<Error> stop = interruption(live, request.cancelMark)) {
        return *stop;
    }
    // Looked at only once: locking the phone later does not stop a copy under way.
    if (live.locked.load()) {
        return SimulatedPhoneError::locked();
    }

    const FileDescriptor source(
        ::open(QFile::encodeName(request.sourcePath).constData(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) {
        return posixError(errno);
    }
    struct stat status {};
    // Asks the open descriptor, not the path, so the size belongs to the file being read even if
    // the path is replaced meanwhile.
    if (::fstat(source.get(), &status) != 0) {
        return posixError(errno);
    }
    qint64 limit = status.st_size;
    if (request.truncateDownloadTo) {
        // Can only shorten: a cut at 5000 leaves a file of 3000 bytes whole.
        limit = std::min(limit, *request.truncateDownloadTo);
    }
    std::optional<qint64> failAt;
    Error failure;
    if (request.downloadError) {
        // Half of the length after truncation: 1000 bytes cut to 400 fail after 200.
        failAt = limit / 2;
        failure =
            SimulatedPhoneError::make(SimulatedPhoneError::InjectedDownloadFailure, *request.downloadError);
    }

    std::variant<QString, Error> result =
        copyFile(source.get(), options.writableDirectory(), options.saveAsFilename, limit, failAt, failure,
                 true, live, request.cancelMark, options.report ? &options.report->digest : nullptr);
    // Runs only after the main file is committed, and `result` stays as it is whatever becomes of
    // the sidecar.
    if (const QString* used = std::get_if<QString>(&result); used && options.downloadSidecarFiles) {
        downloadSidecar(request.sourcePath, options.writableDirectory(), *used, live, options.report.get());
    }
    return result;
}

std::variant<QByteArray, Error> makeThumbnail(const ThumbnailRequest& request, const PhoneLiveState& live) {
    if (live.disconnected.load()) {
        return SimulatedPhoneError::disconnected();
    }
    if (live.locked.load()) {
        return SimulatedPhoneError::locked();
    }
    if (request.thumbnailError) {
        return SimulatedPhoneError::make(SimulatedPhoneError::InjectedThumbnailFailure,
                                         *request.thumbnailError);
    }

    QImageReader reader(request.sourcePath);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    const int maxSide = request.maxPixelSize;
    // Images that already fit are not enlarged, and a limit of 0 or less means full size. The box
    // is square, so it does not matter that this size is the one before rotation.
    if (maxSide > 0 && size.isValid() && (size.width() > maxSide || size.height() > maxSide)) {
        // 4032 x 3024 with a limit of 160 is read at 160 x 120. A strip of 10000 x 20 would come
        // to a height of 0, which is raised to 1.
        reader.setScaledSize(size.scaled(maxSide, maxSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    QImage image = request.isVideo ? firstFrameOf(request.sourcePath, maxSide) : reader.read();
    if (image.isNull()) {
        if (!request.isVideo) {
            return SimulatedPhoneError::make(SimulatedPhoneError::NoThumbnail,
                                             QStringLiteral("Sin miniatura"));
        }
        image = posterFrame(maxSide);
    }

    QByteArray data = encodeThumbnailImage(image);
    if (data.isEmpty()) {
        return SimulatedPhoneError::make(SimulatedPhoneError::NoThumbnail, QStringLiteral("Sin miniatura"));
    }
    return data;
}

DeleteOutcome performDelete(const QList<DeleteItem>& items, const PhoneLiveState& live) {
    DeleteOutcome outcome;
    if (live.disconnected.load()) {
        outcome.error = SimulatedPhoneError::disconnected();
    } else if (live.locked.load()) {
        outcome.error = SimulatedPhoneError::locked();
    }
    // When the phone as a whole cannot delete, only `error` is set and both lists stay empty, so
    // callers must look at it as well as at `failures`.
    if (outcome.error) {
        return outcome;
    }
    for (const DeleteItem& item : items) {
        if (item.refusal) {
            outcome.failures.append(DeleteFailure{item.file, *item.refusal});
            continue;
        }
        if (item.refuseDelete) {
            outcome.failures.append(DeleteFailure{
                item.file,
                SimulatedPhoneError::make(SimulatedPhoneError::DeleteRefused,
                                          QStringLiteral("El iPhone rechazó borrar este archivo."))});
            continue;
        }
        // An unplug halfway keeps the files already unlinked in `deleted` and fails each remaining
        // one. The lock is not looked at again.
        if (live.disconnected.load()) {
            outcome.failures.append(DeleteFailure{item.file, SimulatedPhoneError::disconnected()});
            continue;
        }
        if (::unlink(QFile::encodeName(item.absolutePath).constData()) != 0) {
            outcome.failures.append(DeleteFailure{item.file, posixError(errno)});
            continue;
        }
        // Both lists grow together, so the same index in each means the same file.
        outcome.deleted.append(item.file);
        outcome.deletedRelativePaths.append(item.relativePath);
    }
    return outcome;
}
