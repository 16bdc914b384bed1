#pragma once

#include "device/camera_service.h"
#include "device/capture_dates.h"
#include "device/gphoto2/camera_worker.h"

#include <functional>
#include <memory>

/// A phone (or any libgphoto2 camera) as the controller sees it. Attributes and reports live on the main
/// thread; the camera itself is driven by its own CameraWorker.
class Gphoto2CameraDevice final : public CameraDevice, public CaptureDateReader, private CameraWorkerListener {
public:
    struct Identity {
        std::optional<QString> name;
        std::optional<QString> persistentID;
        bool apple = false;
    };

    static std::shared_ptr<Gphoto2CameraDevice> create(CameraAddress address, Identity identity);
    /// Stops the worker without waiting for the libgphoto2 call in progress. Requests that had not run
    /// complete with an error, on the destroying thread.
    ~Gphoto2CameraDevice() override;

    const CameraAddress& address() const { return address_; }

    /// Asks for the owner's name of the phone on the worker thread, then calls `done` on the main thread.
    void lookUpName(PhoneNameLookup lookup, std::function<void()> done);
    /// The phone was unplugged: its work stops, unfinished requests fail, and the delegate hears of it.
    void reportRemoved();

    std::optional<QString> name() const override { return identity_.name; }
    std::optional<QString> persistentIDString() const override { return identity_.persistentID; }
    std::optional<QString> serialNumberString() const override { return serialNumber_; }
    bool supportsHEIF() const override { return identity_.apple; }
    bool isAccessRestrictedAppleDevice() const override { return restricted_; }
    std::optional<QString> accessRequest() const override;
    /// PTP does not tell; originals that live only in iCloud simply fail to download.
    ICloudPhotos iCloudPhotosEnabled() const override { return ICloudPhotos::Unknown; }
    std::optional<QList<CameraItemPtr>> mediaFiles() const override { return mediaFiles_; }

    void setDelegate(CameraDeviceDelegate* delegate) override { delegate_ = delegate; }
    /// The phone's own setting ("Transfer to Mac or PC") decides over PTP; nothing to ask for here.
    void setMediaPresentation(MediaPresentation) override {}
    void requestOpenSession() override;
    void requestCloseSession() override;
    /// libgphoto2 stops a transfer only through the camera's one context, which would end every
    /// request of the phone: the download under way finishes, and what it wrote is verified as usual.
    void cancelDownload() override { cancelQueuedDownloads(); }
    /// Those not started are dropped.
    void cancelQueuedDownloads() override;
    void requestDeleteFiles(const CameraFileList& files, DeleteFailedHandler deleteFailed,
                            DeleteCompletion completion) override;
    /// As CameraWorker's: used when the phone's file service gives the dates and this connection only deletes.
    void setReadsHeadersWhileListing(bool reads) override { worker_->setReadsHeadersWhileListing(reads); }
    void requestCaptureDates(const CameraFileList& files, std::function<void(qsizetype done)> progress,
                             std::function<void(QList<MediaMetadata>, MaybeError)> completion) override;

private:
    Gphoto2CameraDevice(CameraAddress address, Identity identity);

    void workerNameResolved(const std::optional<QString>& name) override;
    void workerOpened(const MaybeError& error, bool restricted,
                      const std::optional<QString>& serialNumber) override;
    void workerRestrictionChanged(bool restricted) override;
    void workerSerialNumberRead(const QString& serialNumber) override { serialNumber_ = serialNumber; }
    void workerItemsAdded(const CameraFileList& files) override;
    void workerItemsRemoved(const CameraFileList& files) override;
    void workerCatalogueComplete(int unlistedFiles, bool hidden) override;
    void workerClosed(const MaybeError& error) override;

    CameraAddress address_;
    Identity identity_;
    std::optional<QString> serialNumber_;
    bool restricted_ = false;
    bool removed_ = false;
    std::optional<QList<CameraItemPtr>> mediaFiles_;
    CameraDeviceDelegate* delegate_ = nullptr;
    std::function<void()> nameDone_;
    std::shared_ptr<CameraWorker> worker_;
    std::weak_ptr<Gphoto2CameraDevice> self_;
};
