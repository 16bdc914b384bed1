#pragma once

#include "device/camera_service.h"
#include "device/metadata/media_metadata.h"

#include <QList>

#include <functional>

/// A connection whose listing can leave out the files' capture dates and read them from the files'
/// headers when asked: an iPhone's camera connection, while its file service gives the dates and the
/// camera connection only deletes.
class CaptureDateReader {
public:
    virtual ~CaptureDateReader() = default;

    /// Whether listing reads each new file's header too (slow over PTP), or leaves it to requestCaptureDates().
    virtual void setReadsHeadersWhileListing(bool reads) = 0;
    /// Reads the headers of `files`, this connection's own, on the phone's thread; a file of another
    /// connection gets an empty header. The headers come in the order of `files` (all empty when the
    /// phone could not be read). `progress` and `completion` run on the main thread while the device exists.
    virtual void requestCaptureDates(const CameraFileList& files, std::function<void(qsizetype done)> progress,
                                     std::function<void(QList<MediaMetadata>, MaybeError)> completion) = 0;

protected:
    CaptureDateReader() = default;
    CaptureDateReader(const CaptureDateReader&) = default;
    CaptureDateReader& operator=(const CaptureDateReader&) = default;
};
