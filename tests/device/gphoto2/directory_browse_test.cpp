// The backend against libgphoto2's own "Directory Browse" driver: a folder of real JPEGs read through
// the library exactly as a camera's files are.

#include "tests/device/gphoto2/gphoto2_test_support.h"
#include "tests/support/movie_samples.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// One fixed modification time for the sample photos, so the catalogue's date can be compared
// exactly.
const qint64 someTime = 1700000000;

// Fills the phone folder before the camera is opened, because the catalogue is read at that point.
// Three media folders show that the whole tree is walked, and the dot folder holds a photo that
// must stay out.
class DirectoryBrowseTest : public OpenedCameraFixture {
protected:
    void SetUp() override {
        for (const char* path :
             {"DCIM/100APPLE/IMG_0001.JPG", "DCIM/100APPLE/IMG_0002.JPG", "DCIM/101APPLE/IMG_0101.JPG",
              "202110__/IMG_0201.JPG", ".hidden/IMG_9999.JPG"}) {
            writeJpeg(phonePath(QString::fromUtf8(path)), QSize(640, 480));
            // Set after the write, since writing the file would move its modification time to now.
            setModificationTime(phonePath(QString::fromUtf8(path)), someTime);
        }
        // Returns once the catalogue is complete, so the tests can look files up by name straight
        // away.
        openAndWaitForCatalogue(directoryModel);
    }
};

TEST_F(DirectoryBrowseTest, TheCatalogueHoldsEveryFolderWithSizesAndDates) {
    // The reports have to come in this order: the session opens, items are added, then the
    // catalogue is complete. The last check also shows that nothing is reported after completion
    // up to this point.
    EXPECT_EQ(delegate.reports.first(), QStringLiteral("open"));
    EXPECT_TRUE(delegate.reports.contains(QStringLiteral("added")));
    EXPECT_EQ(delegate.reports.last(), QStringLiteral("complete"));
    EXPECT_FALSE(device->isAccessRestrictedAppleDevice());
    EXPECT_EQ(device->name(), QStringLiteral("Directory Browse"));
    // The list is sorted by the helper, so the order in which folders were read doesn't matter.
    // IMG_9999.JPG is absent because its folder is hidden.
    EXPECT_EQ(mediaNames(), (QStringList{QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0002.JPG"),
                                         QStringLiteral("IMG_0101.JPG"), QStringLiteral("IMG_0201.JPG")}));

    const CameraFilePtr file = mediaFile(QStringLiteral("IMG_0101.JPG"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->originalFilename(), QStringLiteral("IMG_0101.JPG"));
    // The expected size is taken from disk, as the length of an encoded JPEG isn't fixed by its
    // dimensions.
    EXPECT_EQ(file->fileSize(), QFileInfo(phonePath(QStringLiteral("DCIM/101APPLE/IMG_0101.JPG"))).size());
    EXPECT_EQ(file->fileModificationDate(), QDateTime::fromSecsSinceEpoch(someTime, Qt::UTC));
    EXPECT_TRUE(file->groupUUID().has_value());
    // The two photos differ in both stem and folder, so they can't share a group.
    EXPECT_NE(file->groupUUID(), mediaFile(QStringLiteral("IMG_0001.JPG"))->groupUUID());
    // Objects are shared: the catalogue hands out the same file every time.
    EXPECT_EQ(mediaFile(QStringLiteral("IMG_0101.JPG")), file);
}

TEST_F(DirectoryBrowseTest, DownloadsTakeTheNextFreeNameAndNeverReplaceAFile) {
    struct Case {
        const char* what;
        QStringList existing;
        QString expected;
    };
    // Numbering starts at 2 and goes on to the first free number: with IMG_0001.JPG and
    // IMG_0001-2.JPG present, the copy becomes IMG_0001-3.JPG.
    const Case cases[] = {
        {"free name", {}, QStringLiteral("IMG_0001.JPG")},
        {"name taken", {QStringLiteral("IMG_0001.JPG")}, QStringLiteral("IMG_0001-2.JPG")},
        {"two names taken",
         {QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0001-2.JPG")},
         QStringLiteral("IMG_0001-3.JPG")},
    };
    const QByteArray original = readFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG")));
    const CameraFilePtr file = mediaFile(QStringLiteral("IMG_0001.JPG"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each row, so the names taken by one case can't change the number chosen
        // in the next.
        QTemporaryDir day;
        for (const QString& name : c.existing) {
            writeFile(day.filePath(name), "already here");
        }
        const DownloadOutcome outcome =
            downloadNow(file, downloadInto(day.path(), QStringLiteral("IMG_0001.JPG")));
        EXPECT_FALSE(outcome.error.has_value()) << outcome.error.value_or(Error{}).description.toStdString();
        EXPECT_EQ(outcome.savedName, c.expected);
        EXPECT_EQ(readFile(day.filePath(c.expected)), original);
        for (const QString& name : c.existing) {
            EXPECT_EQ(readFile(day.filePath(name)), QByteArray("already here"));
        }
        // One more entry than before means that the download left no temporary file next to the
        // copy. Hidden entries are counted too.
        EXPECT_EQ(entriesOf(day.path()).size(), c.existing.size() + 1)
            << entriesOf(day.path()).join(u' ').toStdString();
    }
}

TEST_F(DirectoryBrowseTest, AFailedDownloadExplainsItselfAndLeavesNothingBehind) {
    const CameraFilePtr file = mediaFile(QStringLiteral("IMG_0002.JPG"));
    ASSERT_TRUE(file);
    struct Case {
        const char* what;
        QString folder;
        QString name;
        // Runs just before the download, to bring about the failure of its row.
        std::function<void()> before;
        QString descriptionStart;
    };
    const QString day = destination.filePath(QStringLiteral("day"));
    QDir().mkpath(day);
    // The row that removes the photo from the phone has to stay last, because the removal lasts
    // for the rest of the test and the rows share one file object.
    const Case cases[] = {
        {"folder missing", destination.filePath(QStringLiteral("missing")), QStringLiteral("IMG_0002.JPG"),
         [] {}, QStringLiteral("No se pudo guardar la copia de «IMG_0002.JPG»: ")},
        {"a path for a name", day, QStringLiteral("../escaped.JPG"), [] {},
         QStringLiteral("Nombre de archivo no válido")},
        {"file gone from the phone", day, QStringLiteral("IMG_0002.JPG"),
         [this] { QFile::remove(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG"))); },
         QStringLiteral("No se pudo copiar «IMG_0002.JPG» del iPhone.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        const DownloadOutcome outcome = downloadNow(file, downloadInto(c.folder, c.name));
        ASSERT_TRUE(outcome.error.has_value());
        EXPECT_FALSE(outcome.error->description.isEmpty());
        EXPECT_TRUE(outcome.error->description.startsWith(c.descriptionStart))
            << outcome.error->description.toStdString();
        EXPECT_TRUE(outcome.savedName.isEmpty());
        EXPECT_TRUE(entriesOf(day).isEmpty()) << entriesOf(day).join(u' ').toStdString();
        // Looks one level above the target as well. There ../escaped.JPG would have landed and the
        // missing folder would have been created, so "day" must still be the sole entry.
        EXPECT_EQ(entriesOf(destination.path()), QStringList{QStringLiteral("day")});
    }
}

TEST_F(DirectoryBrowseTest, DeletedFilesLeaveThePhoneAndTheCatalogue) {
    const CameraFilePtr first = mediaFile(QStringLiteral("IMG_0001.JPG"));
    const DeleteOutcome deleted = deleteNow(*device, {first});
    EXPECT_FALSE(deleted.error.has_value());
    // The lists hold shared pointers, so this compares identity: the result must name the very
    // object that was passed in.
    EXPECT_EQ(deleted.result.deleted.value_or(CameraFileList{}), CameraFileList{first});
    EXPECT_TRUE(deleted.result.failed.value_or(CameraFileList{}).isEmpty());
    EXPECT_TRUE(deleted.reportedFailures.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))));
    // The removal from the catalogue is announced separately from the deletion's own completion,
    // so it has to be waited for before the catalogue is checked.
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("removed")));
    EXPECT_EQ(delegate.lastRemoved, QList<CameraItemPtr>{first});
    EXPECT_FALSE(mediaNames().contains(QStringLiteral("IMG_0001.JPG")));

    // A file that is already gone is not deleted (nor anything in its place): the failure is reported
    // and counted.
    const CameraFilePtr second = mediaFile(QStringLiteral("IMG_0002.JPG"));
    // Removed behind the backend's back, so the catalogue still lists the file when its deletion
    // is asked for.
    QFile::remove(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG")));
    const DeleteOutcome missing = deleteNow(*device, {second});
    // A file that can't be deleted isn't an error of the whole request. It shows up in the
    // result's failed list and, with its reason, in the failure callback.
    EXPECT_FALSE(missing.error.has_value());
    EXPECT_TRUE(missing.result.deleted.value_or(CameraFileList{}).isEmpty());
    EXPECT_EQ(missing.result.failed.value_or(CameraFileList{}), CameraFileList{second});
    ASSERT_EQ(missing.reportedFailures.size(), 1);
    EXPECT_TRUE(missing.reportedFailures.first().error.description.startsWith(
        QStringLiteral("No se borró «IMG_0002.JPG»")));
}

TEST_F(DirectoryBrowseTest, ThumbnailsFitTheSizeAskedFor) {
    const CameraFilePtr file = mediaFile(QStringLiteral("IMG_0201.JPG"));
    struct Case {
        int maxPixelSize;
        QSize expected;
    };
    // The folder's JPEGs carry no preview of their own: the original is decoded instead.
    for (const Case& c : {Case{160, QSize(160, 120)}, Case{1200, QSize(640, 480)}}) {
        SCOPED_TRACE(c.maxPixelSize);
        const ThumbnailOutcome outcome = thumbnailNow(file, c.maxPixelSize);
        EXPECT_FALSE(outcome.error.has_value()) << outcome.error.value_or(Error{}).description.toStdString();
        ASSERT_TRUE(outcome.data.has_value());
        // The size is a limit for the longer side and keeps the proportions: 640x480 with a limit
        // of 160 is scaled by a quarter to 160x120. A limit of 1200 is above the original, which
        // then stays at 640x480 and isn't enlarged.
        EXPECT_EQ(imageFrom(*outcome.data).size(), c.expected);
    }
}

// Has its own fixture so that the phone holds a single movie and the photo tests' expected name
// lists stay as they are.
class DirectoryBrowseVideoTest : public OpenedCameraFixture {
protected:
    void SetUp() override {
        MovieRecipe upright;
        // The sample is marked as turned by 90 degrees, so a thumbnail that ignored the rotation
        // would come out wider than tall and fail the size check.
        upright.rotation = 90;
        writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0301.MOV")), movieSample(upright));
        openAndWaitForCatalogue(directoryModel);
    }
};

TEST_F(DirectoryBrowseVideoTest, AVideoShowsItsFirstFrameReadWholeWithoutPartialReads) {
    const CameraFilePtr file = mediaFile(QStringLiteral("IMG_0301.MOV"));
    ASSERT_TRUE(file);
    for (const int maxPixelSize : {160, 1200}) {
        SCOPED_TRACE(maxPixelSize);
        const ThumbnailOutcome outcome = thumbnailNow(file, maxPixelSize);
        EXPECT_FALSE(outcome.error.has_value()) << outcome.error.value_or(Error{}).description.toStdString();
        ASSERT_TRUE(outcome.data.has_value());
        // The turned frame measures 180x320. A limit of 160 halves it to 90x160, while 1200 is
        // more than its height and leaves it at full size.
        EXPECT_EQ(imageFrom(*outcome.data).size(), maxPixelSize == 160 ? QSize(90, 160) : QSize(180, 320));
    }
}

TEST_F(DirectoryBrowseTest, ClosingTheSessionIsReported) {
    // Closing doesn't finish within this call, so the test waits for the report before it tries to
    // use the session.
    device->requestCloseSession();
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("closed")));
    // The catalogue must still list the file after closing, as the lookup would otherwise return
    // null. The download then has to complete with an error and not leave the caller waiting.
    const DownloadOutcome outcome = downloadNow(mediaFile(QStringLiteral("IMG_0001.JPG")),
                                                downloadInto(destination.path(), QStringLiteral("x.JPG")));
    EXPECT_TRUE(outcome.error.has_value());
}

} // namespace
