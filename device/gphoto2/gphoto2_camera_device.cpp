/*
 * Stands between a camera's worker thread and the delegate on the main thread. Requests are handed
 * to worker_, and its reports come back through postToMainThread into the worker... methods, which
 * update the device's own fields first and then tell the delegate, so that a delegate reading the
 * device from its callback sees the new state. The delegate may be absent; the fields are kept up
 * to date all the same. create() is the way to build a device, because the worker and self_ need
 * the shared pointer to exist first.
 */
#include "device/gphoto2/gphoto2_camera_device.h"

#include "device/gphoto2/camera_errors.h"
#include "device/main_thread.h"
#include "device/phone_errors.h"

#include <QCoreApplication>
#include <QSet>

std::shared_ptr<Gphoto2CameraDevice> Gphoto2CameraDevice::create(CameraAddress address, Identity identity) {
    // The address is copied here and moved only into the worker below, since both keep one. The
    // constructor is private, which rules out make_shared.
    std::shared_ptr<Gphoto2CameraDevice> device(new Gphoto2CameraDevice(address, std::move(identity)));
    // Reports cross to the main thread and reach the device only while it exists.
    const std::weak_ptr<Gphoto2CameraDevice> weak = device;
    device->worker_ = std::make_shared<CameraWorker>(std::move(address), [weak](auto report) {
        postToMainThread(weak, [report = std::move(report)](Gphoto2CameraDevice& self) {
            report(static_cast<CameraWorkerListener&>(self));
        });
    });
    device->self_ = device;
    return device;
}

Gphoto2CameraDevice::Gphoto2CameraDevice(CameraAddress address, Identity identity)
    : address_(std::move(address)), identity_(std::move(identity)) {}

Gphoto2CameraDevice::~Gphoto2CameraDevice() {
    // The worker holds only a weak pointer to the device, so its reports cannot keep the device
    // alive and this destructor does get to run.
    worker_->shutdown(CameraErrors::sessionClosed());
}

void Gphoto2CameraDevice::lookUpName(PhoneNameLookup lookup, std::function<void()> done) {
    // Stored before the worker is asked, so that the callback is in place whenever the answer
    // arrives.
    nameDone_ = std::move(done);
    worker_->lookUpName(std::move(lookup));
}

void Gphoto2CameraDevice::reportRemoved() {
    // A second announcement of the same removal must not reach the delegate again.
    if (removed_) {
        return;
    }
    removed_ = true;
    worker_->shutdown(CameraErrors::disconnected());
    if (delegate_) {
        // The delegate may drop its last reference to the device inside the call; this one keeps
        // it alive until the call returns.
        const auto self = shared_from_this();
        delegate_->didRemoveDevice(*this);
    }
}

void Gphoto2CameraDevice::requestOpenSession() {
    worker_->openSession();
}

void Gphoto2CameraDevice::cancelQueuedDownloads() {
    if (worker_) {
        worker_->dropQueuedDownloads();
    }
}

void Gphoto2CameraDevice::requestCloseSession() {
    worker_->closeSession();
}

void Gphoto2CameraDevice::requestCaptureDates(const CameraFileList& files,
                                              std::function<void(qsizetype done)> progress,
                                              std::function<void(QList<MediaMetadata>, MaybeError)> completion) {
    // Only this connection's own files can be read: the others keep their place with an empty header.
    QList<Gphoto2CameraFilePtr> own;
    // places[i] is the index in `files` of own[i]. With three files of which the second belongs to
    // another connection, places is {0, 2}.
    QList<qsizetype> places;
    for (qsizetype index = 0; index < files.size(); ++index) {
        if (auto file = std::dynamic_pointer_cast<Gphoto2CameraFile>(files.at(index))) {
            own.append(std::move(file));
            places.append(index);
        }
    }
    const qsizetype total = files.size();
    // Holds the weak self_ and not `this`: the worker may run these callbacks after the device is
    // gone.
    const auto onMain = [weak = self_](std::function<void()> work) { postToMainThread(weak, std::move(work)); };
    worker_->requestCaptureDates(
        own, [onMain, progress](qsizetype done) { onMain([progress, done] { progress(done); }); },
        [onMain, completion, places, total](const QList<MediaMetadata>& read, MaybeError error) {
            // Nothing read gives an empty list. Otherwise the list is as long as `files`, and each
            // header goes back to its file's place: with places {0, 2}, read[1] lands in
            // headers[2] and headers[1] stays empty.
            QList<MediaMetadata> headers(read.isEmpty() ? 0 : total);
            for (qsizetype index = 0; index < read.size() && index < places.size(); ++index) {
                headers[places.at(index)] = read.at(index);
            }
            onMain([completion, headers = std::move(headers), error = std::move(error)] { completion(headers, error); });
        });
}

void Gphoto2CameraDevice::requestDeleteFiles(const CameraFileList& files, DeleteFailedHandler deleteFailed,
                                             DeleteCompletion completion) {
    worker_->requestDeletion(files, std::move(deleteFailed), std::move(completion));
}

void Gphoto2CameraDevice::workerNameResolved(const std::optional<QString>& name) {
    // A lookup without an answer keeps the name the device already had; nameDone_ runs either way.
    if (name) {
        identity_.name = name;
    }
    if (nameDone_) {
        // Emptied before it is called, so it runs once per lookup and may itself start another
        // one.
        std::exchange(nameDone_, {})();
    }
}

void Gphoto2CameraDevice::workerOpened(const MaybeError& error, bool restricted,
                                       const std::optional<QString>& serialNumber) {
    if (serialNumber) {
        serialNumber_ = serialNumber;
    }
    restricted_ = restricted;
    if (delegate_) {
        delegate_->deviceDidOpenSession(*this, error);
    }
}

std::optional<QString> Gphoto2CameraDevice::accessRequest() const {
    // The camera connection shows no storage until both prompts are answered, and cannot tell which of
    // them is still waiting: recent iOS asks for the photos apart from "Confiar".
    if (!restricted_ || !identity_.apple) {
        return std::nullopt;
    }
    return QStringLiteral("Desbloqueá el iPhone y respondé lo que pregunte: “Confiar” en “¿Confiar en esta "
                          "computadora?” y “Permitir” cuando pida acceso a las fotos y videos.");
}

void Gphoto2CameraDevice::workerRestrictionChanged(bool restricted) {
    restricted_ = restricted;
    if (!delegate_) {
        return;
    }
    if (restricted) {
        delegate_->cameraDeviceDidEnableAccessRestriction(*this);
    } else {
        delegate_->cameraDeviceDidRemoveAccessRestriction(*this);
    }
}

void Gphoto2CameraDevice::workerItemsAdded(const CameraFileList& files) {
    QList<CameraItemPtr> items(files.begin(), files.end());
    // mediaFiles_ has no value until the first report, which differs from an empty list: nothing
    // is known yet.
    if (!mediaFiles_) {
        mediaFiles_.emplace();
    }
    mediaFiles_->append(items);
    if (delegate_) {
        delegate_->cameraDeviceDidAddItems(*this, items);
    }
}

void Gphoto2CameraDevice::workerItemsRemoved(const CameraFileList& files) {
    // Files are matched by address, not by name, so the removal report has to carry the same
    // objects that were added.
    QSet<const CameraItem*> gone;
    for (const CameraFilePtr& file : files) {
        gone.insert(file.get());
    }
    if (mediaFiles_) {
        mediaFiles_->removeIf([&gone](const CameraItemPtr& item) { return gone.contains(item.get()); });
    }
    if (delegate_) {
        delegate_->cameraDeviceDidRemoveItems(*this, QList<CameraItemPtr>(files.begin(), files.end()));
    }
}

void Gphoto2CameraDevice::workerCatalogueComplete(int unlistedFiles, bool hidden) {
    // A camera without any media still ends with an empty list rather than none.
    if (!mediaFiles_) {
        mediaFiles_.emplace();
    }
    // A hidden catalogue takes precedence over the count of unlisted files; when neither applies,
    // the note of an earlier walk is cleared.
    setCatalogueNote(hidden              ? std::optional(PhoneErrors::hiddenPtpSideNote())
                     : unlistedFiles > 0 ? std::optional(CameraErrors::unlistedFilesNote(unlistedFiles))
                                         : std::nullopt);
    if (delegate_) {
        delegate_->deviceDidBecomeReadyWithCompleteContentCatalog(*this);
    }
}

void Gphoto2CameraDevice::workerClosed(const MaybeError& error) {
    if (delegate_) {
        delegate_->deviceDidCloseSession(*this, error);
    }
}
