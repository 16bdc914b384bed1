#pragma once

// The promises every backend makes to the importer, as one table of checks. Each backend's test binary
// runs the whole table through its own rig (the simulated phone's folder, the stand-in phone behind the
// real libimobiledevice, the test phone driver under the real libgphoto2), so that a promise one backend
// breaks shows as that backend's failure of the shared row.

#include "device/camera_service.h"
#include "files/file_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

/// One phone of one backend, seen the way the contract needs it.
class ContractRig {
public:
    virtual ~ContractRig() = default;
    /// A media file of the phone; before open().
    virtual void putOnPhone(const QString& name, const QByteArray& bytes) = 0;
    /// Every download of `name` breaks off after about `bytes` bytes, the phone still there; before open().
    virtual void breakDownloads(const QString& name, qint64 bytes) = 0;
    /// Transfers slow enough that requests wait behind the one under way, where the rig can; before open().
    virtual void slowTransfers() = 0;
    /// Opens the phone and waits for its whole catalogue.
    virtual void open() = 0;
    virtual CameraFilePtr file(const QString& name) = 0;
    /// The phone goes away, as its backend hears it.
    virtual void unplug() = 0;
    virtual QString destination() const = 0;
};

namespace contract {

inline constexpr int waitMs = 20000;

/// Bytes no codec reads as a picture, different for each seed.
inline QByteArray bytesOf(qsizetype size, char seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype index = 0; index < size; ++index)
        bytes[index] = char(seed + index * 7 + index / 251);
    return bytes;
}

inline QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QStringList filesIn(const QString& directory) {
    return QDir(directory).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

/// Answers that may come on any thread.
template <typename T> class Answers {
public:
    void add(T value) {
        const std::lock_guard lock(state_->mutex);
        state_->values.append(std::move(value));
    }
    QList<T> all() const {
        const std::lock_guard lock(state_->mutex);
        return state_->values;
    }
    qsizetype count() const { return all().size(); }
    bool waitFor(qsizetype count) const {
        return QTest::qWaitFor([&] { return this->count() >= count; }, waitMs);
    }

private:
    struct State {
        std::mutex mutex;
        QList<T> values;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct Downloaded {
    QString name;
    MaybeError error;
};

inline Answers<Downloaded> download(const CameraFilePtr& file, const QString& directory,
                                    const QString& name) {
    Answers<Downloaded> answers;
    file->requestDownload(DownloadOptions{directory, name, false, true},
                          [answers](QString saved, MaybeError error) mutable {
                              answers.add(Downloaded{std::move(saved), std::move(error)});
                          });
    return answers;
}

inline void neverReplacesAFileAndTakesTheNextFreeName(ContractRig& rig) {
    const QByteArray phoneCopy = bytesOf(150000, 'p');
    rig.putOnPhone(QStringLiteral("IMG_0001.JPG"), phoneCopy);
    ASSERT_NO_FATAL_FAILURE(rig.open());
    const QString destination = rig.destination();
    const QString taken = QDir(destination).filePath(QStringLiteral("IMG_0001.JPG"));
    QFile mine(taken);
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.write("a file of the user's own, not the phone's");
    mine.close();
    const QString expected = firstFreeFileName(QStringLiteral("IMG_0001.JPG"), [&](const QString& name) {
        return QFileInfo::exists(QDir(destination).filePath(name));
    });

    const CameraFilePtr file = rig.file(QStringLiteral("IMG_0001.JPG"));
    ASSERT_TRUE(file);
    const auto answers = download(file, destination, QStringLiteral("IMG_0001.JPG"));
    ASSERT_TRUE(answers.waitFor(1));
    const Downloaded outcome = answers.all().first();
    ASSERT_FALSE(outcome.error.has_value()) << outcome.error->description.toStdString();
    EXPECT_EQ(outcome.name, expected);
    EXPECT_EQ(contentOf(taken), QByteArray("a file of the user's own, not the phone's"));
    EXPECT_EQ(contentOf(QDir(destination).filePath(outcome.name)), phoneCopy);
}

inline void leavesNothingAfterAFailedDownload(ContractRig& rig) {
    rig.putOnPhone(QStringLiteral("IMG_0002.JPG"), bytesOf(400000, 'b'));
    rig.breakDownloads(QStringLiteral("IMG_0002.JPG"), 200000);
    ASSERT_NO_FATAL_FAILURE(rig.open());
    const CameraFilePtr file = rig.file(QStringLiteral("IMG_0002.JPG"));
    ASSERT_TRUE(file);

    const auto answers = download(file, rig.destination(), QStringLiteral("IMG_0002.JPG"));
    ASSERT_TRUE(answers.waitFor(1));
    const Downloaded outcome = answers.all().first();
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(outcome.name.isEmpty());
    EXPECT_FALSE(outcome.error->description.isEmpty());
    EXPECT_EQ(filesIn(rig.destination()), QStringList())
        << "no copy, whole or partial, and no temporary file";
}

inline void answersEveryQueuedRequestOnceOnUnplug(ContractRig& rig) {
    rig.putOnPhone(QStringLiteral("IMG_0003.JPG"), bytesOf(2 << 20, 'q'));
    rig.slowTransfers();
    ASSERT_NO_FATAL_FAILURE(rig.open());
    const CameraFilePtr file = rig.file(QStringLiteral("IMG_0003.JPG"));
    ASSERT_TRUE(file);
    Answers<bool> downloads;  // true: a name exactly when there is no error
    Answers<bool> thumbnails; // true: data exactly when there is no error
    constexpr int requests = 6;
    for (int index = 0; index < requests; ++index) {
        file->requestDownload(DownloadOptions{rig.destination(), QStringLiteral("IMG_0003.JPG"), false, true},
                              [downloads](QString name, MaybeError error) mutable {
                                  downloads.add(name.isEmpty() == error.has_value());
                              });
        file->requestThumbnailData(ThumbnailOptions{1200},
                                   [thumbnails](std::optional<QByteArray> data, MaybeError error) mutable {
                                       thumbnails.add(data.has_value() != error.has_value());
                                   });
    }

    rig.unplug();
    ASSERT_TRUE(downloads.waitFor(requests) && thumbnails.waitFor(requests))
        << downloads.count() << " downloads and " << thumbnails.count() << " thumbnails answered";
    QTest::qWait(200); // a second answer would come now
    EXPECT_EQ(downloads.count(), requests);
    EXPECT_EQ(thumbnails.count(), requests);
    EXPECT_FALSE(downloads.all().contains(false));
    EXPECT_FALSE(thumbnails.all().contains(false));
    for (const QString& entry : filesIn(rig.destination()))
        EXPECT_FALSE(entry.startsWith(QLatin1Char('.'))) << "temporary file left: " << entry.toStdString();

    // The phone's files outlive it: asking them now fails instead of hanging.
    const auto late = download(file, rig.destination(), QStringLiteral("late.JPG"));
    ASSERT_TRUE(late.waitFor(1));
    EXPECT_TRUE(late.all().first().error.has_value());
}

struct Row {
    const char* promise;
    void (*check)(ContractRig&);
};

inline const Row rows[] = {
    {"never replaces a file and takes the next free name", &neverReplacesAFileAndTakesTheNextFreeName},
    {"leaves nothing after a failed download", &leavesNothingAfterAFailedDownload},
    {"answers every queued request once on unplug", &answersEveryQueuedRequestOnceOnUnplug},
};

/// Runs every row on a fresh rig from `makeRig`.
template <typename MakeRig> void checkEveryPromise(MakeRig makeRig) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.promise);
        auto rig = makeRig();
        row.check(*rig);
    }
}

} // namespace contract
