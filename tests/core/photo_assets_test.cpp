/*
 * Table-driven check of withWholeAssets, which splits a list of requested camera files into those
 * to delete and those to keep, each kept one with a reason. The catalogue supplies the related
 * files: they share a group, or an edit points back to the group it was made from. Each row builds
 * its own set of verified files, passes it in as a predicate, and compares the deletions in order
 * with the first reason given.
 */
#include "deletion/photo_assets.h"
#include "tests/support/fake_phone.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

// Without editedFrom the attribute stays empty, which marks the file as an original rather than an
// edit of another group.
CameraFilePtr fileOf(const QString& name, const QString& group, std::optional<QString> editedFrom = {}) {
    CameraFileAttributes attributes;
    attributes.name = name;
    attributes.groupUUID = group;
    attributes.editedFromGroupUUID = std::move(editedFrom);
    return std::make_shared<FakeCameraFile>(attributes);
}

TEST(PhotoAssetsTest, AStillLeavesOnlyWithTheVerifiedFilesOfItsPhoto) {
    // One Live Photo with an edited version, and a photo of its own.
    const CameraFilePtr still = fileOf(QStringLiteral("IMG_0001.HEIC"), QStringLiteral("A"));
    const CameraFilePtr video = fileOf(QStringLiteral("IMG_0001.MOV"), QStringLiteral("A"));
    const CameraFilePtr edit =
        fileOf(QStringLiteral("IMG_E0001.HEIC"), QStringLiteral("E"), QStringLiteral("A"));
    const CameraFilePtr single = fileOf(QStringLiteral("IMG_0002.HEIC"), QStringLiteral("B"));
    // No name and no group: it must be deletable on its own and not be tied to other files through
    // the missing group.
    const CameraFilePtr ungrouped = std::make_shared<FakeCameraFile>(CameraFileAttributes{});
    const CameraFileList catalogue = {still, video, edit, single, ungrouped};
    struct Case {
        const char* label;
        CameraFileList asked;
        QList<CameraFilePtr> verified;
        CameraFileList deleted; ///< in this order
        const char* reasonHas;  ///< of the first kept file, when any
    };
    // A related file lets the others go when it is either asked for or verified. In the third row
    // the still is asked and the edit is verified, but the video in group A is neither, so nothing
    // is deleted and the reason names the video.
    const QList<Case> cases = {
        {"video and edit copied too: all three go", {still}, {still, video, edit}, {still, video, edit}, ""},
        {"the three asked together go without copies", {still, video, edit}, {}, {still, video, edit}, ""},
        {"the video not copied: the still stays",
         {still},
         {still, edit},
         {},
         "su video de Live Photo IMG_0001.MOV"},
        {"the edit not copied: the still stays",
         {still},
         {still, video},
         {},
         "su versión editada IMG_E0001.HEIC"},
        {"the video alone stays with its still uncopied",
         {video},
         {video, edit},
         {},
         "su foto IMG_0001.HEIC"},
        {"a photo of its own and a file without group", {single, ungrouped}, {}, {single, ungrouped}, ""},
        {"one photo kept, the other deleted", {single, still}, {still}, {single}, "IMG_0001.HEIC: su video"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        // Files are matched by address, not by name, because the predicate receives a reference to
        // the same objects that the catalogue holds.
        const QSet<const CameraFile*> verified = [&] {
            QSet<const CameraFile*> set;
            for (const CameraFilePtr& file : row.verified) {
                set.insert(file.get());
            }
            return set;
        }();
        const AssetDeletion result = withWholeAssets(
            row.asked, catalogue, [&](const CameraFile& file) { return verified.contains(&file); },
            [](const CameraFile& file) { return file.name().value_or(QStringLiteral("archivo")); });
        EXPECT_EQ(result.toDelete, row.deleted);
        EXPECT_EQ(result.reasons.size(), result.kept.size());
        if (!result.reasons.isEmpty()) {
            EXPECT_TRUE(result.reasons.first().contains(QString::fromUtf8(row.reasonHas)))
                << result.reasons.first().toStdString();
            EXPECT_TRUE(result.reasons.first().endsWith(QStringLiteral("queda en el iPhone.")));
        } else {
            // A row that expects a reason must not pass just because no file was kept.
            EXPECT_STREQ(row.reasonHas, "");
        }
    }
}

} // namespace
