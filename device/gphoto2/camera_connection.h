#pragma once

#include "device/gphoto2/gp_failure.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <variant>

typedef struct _Camera Camera;
typedef struct _GPContext GPContext;
class DirectPtpConnection;

template <typename T> using GpResult = std::variant<T, GpFailure>;

/// One libgphoto2 camera and its context. Not thread-safe: every call, from open to destruction, must
/// come from the same thread (libgphoto2 cameras are not safe to share).
class CameraConnection {
public:
    /// `cancelled` is polled by libgphoto2 during long transfers; when it turns true the transfer in
    /// progress stops with GP_ERROR_CANCEL. It must outlive the connection.
    explicit CameraConnection(const std::atomic<bool>& cancelled);
    ~CameraConnection();
    CameraConnection(const CameraConnection&) = delete;
    CameraConnection& operator=(const CameraConnection&) = delete;

    /// Opens the camera of libgphoto2 model `model` (empty: whatever libgphoto2 detects at `port`) on the
    /// port `port` ("usb:001,005", "disk:/folder"). Opens of every connection in the process take turns:
    /// loading drivers goes through libltdl's process-wide state. The list of drivers is loaded once.
    std::optional<GpFailure> open(const QString& model, const QString& port);
    /// Ends the session; the connection can be opened again.
    std::optional<GpFailure> close();
    bool isOpen() const { return camera_ != nullptr || direct_ != nullptr; }

    /// Where an iPhone's PTP side stands with libgphoto2 2.5.30, whose driver drops the month folders
    /// current iOS reports with ParentObject 1 and lists the phone as empty.
    enum class Road {
        Driver,       ///< libgphoto2's driver shows the phone's folders (or the phone has none)
        OwnSession,   ///< the driver listed nothing the phone has: our own PTP session serves instead
        EmptyNoRoad,  ///< the driver listed nothing, and our own session could not be opened
    };
    Road road() const { return road_; }

    GpResult<QStringList> listFolders(const QString& folder);
    /// The names of the files in `folder`. `unlisted`, when given, receives how many files the driver
    /// said it left out: 2.5.30's PTP driver keeps only the first of two files with one name.
    GpResult<QStringList> listFiles(const QString& folder, int* unlisted = nullptr);

    struct FileInfo {
        qint64 size = 0;
        qint64 mtime = 0;
        QString mimeType;
    };
    GpResult<FileInfo> fileInfo(const QString& folder, const QString& name);

    /// Streams the file onto `fd` (the descriptor stays the caller's).
    std::optional<GpFailure> downloadToDescriptor(const QString& folder, const QString& name, int fd);
    /// The whole file, or the phone's own preview of it, in memory.
    GpResult<QByteArray> downloadToMemory(const QString& folder, const QString& name, bool preview);
    /// Deletes one file. libgphoto2 2.5.30 answers success whatever the phone says and only logs the
    /// phone's refusal: a logged PTP response other than OK comes back as a failure carrying it.
    std::optional<GpFailure> deleteFile(const QString& folder, const QString& name);
    /// `length` bytes at `offset` of the file, without fetching the rest (fewer at its end).
    GpResult<QByteArray> readPart(const QString& folder, const QString& name, qint64 offset, qint64 length);

    /// The storages' base folders ("/store_00010001"), asked of the camera itself rather than of
    /// libgphoto2's cached storage ids.
    GpResult<QStringList> storages();

    /// Whether the camera still answers (one cheap round trip): tells a broken transfer from a phone
    /// that is gone.
    bool answers();

    /// Forgets libgphoto2's cached listings so that the next listing asks the camera again.
    void forgetListings();

    /// The text of the camera's summary (PTP DeviceInfo for a phone); empty when it has none.
    QString summary();

    struct Event {
        enum class Kind { Timeout, FileAdded, FolderAdded, FileChanged, Text, Unsupported, Failed };
        Kind kind = Kind::Timeout;
        QString folder;
        QString name;
        QString text;
    };
    /// Waits up to `milliseconds` for one event of the camera.
    Event waitForEvent(int milliseconds);

private:
    GpFailure failure(int code) const;
    /// Opens libgphoto2's camera for model_ at port_.
    std::optional<GpFailure> openDriver();
    /// After the driver listed a storage's root as empty on an Apple phone: asks the phone itself and,
    /// when it shows folders there, serves everything through our own PTP session from then on.
    void tryOwnSession();
    static void onError(GPContext* context, const char* text, void* self);

    const std::atomic<bool>& cancelled_;
    GPContext* context_ = nullptr;
    Camera* camera_ = nullptr;
    QString lastErrorText_;
    QString model_;
    QString port_;
    std::unique_ptr<DirectPtpConnection> direct_;
    Road road_ = Road::Driver;
    bool rootAskedOfPhone_ = false;
    /// Per folder, the names the driver's last listing showed once for two files.
    std::map<QString, QSet<QString>> sharedNames_;
};
