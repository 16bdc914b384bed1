/*
 * Makes the files of one library photo share one fate, since the phone deletes them together. The
 * catalogue is indexed by photo first; then each photo touched by the list is decided once, at its
 * first listed file. Either all its listed files go, joined by the unlisted ones, or all the
 * listed ones are kept with a reason.
 */
#include "deletion/photo_assets.h"

#include "device/media_names.h"

#include <QHash>
#include <QSet>

namespace {

/// The photo of the library a file belongs to; absent when the phone tells no group.
std::optional<QString> assetOf(const CameraFile& file) {
    // The original's group comes first, so an edited version falls under the same key as its
    // original even if it has a group of its own.
    return file.editedFromGroupUUID() ? file.editedFromGroupUUID() : file.groupUUID();
}

QString whatItIs(const CameraFile& file, const QString& name) {
    // Tested before the media kind, so an edited video is described as an edited version.
    if (file.editedFromGroupUUID()) {
        return QStringLiteral("su versión editada %1").arg(name);
    }
    if (mediaKindOf(name) == MediaKind::Video) {
        return QStringLiteral("su video de Live Photo %1").arg(name);
    }
    return QStringLiteral("su foto %1").arg(name);
}

} // namespace

AssetDeletion withWholeAssets(const CameraFileList& list, const CameraFileList& catalogue,
                              const std::function<bool(const CameraFile&)>& verified,
                              const std::function<QString(const CameraFile&)>& nameOf) {
    QHash<QString, CameraFileList> members;
    for (const CameraFilePtr& file : catalogue) {
        if (const std::optional<QString> asset = assetOf(*file)) {
            members[*asset].append(file);
        }
    }
    // Compared by pointer, which works because a backend keeps handing out the same object for an
    // item.
    QSet<const CameraFile*> listed;
    for (const CameraFilePtr& file : list) {
        listed.insert(file.get());
    }
    AssetDeletion result;
    QSet<QString> decided;
    QSet<const CameraFile*> added;
    for (const CameraFilePtr& file : list) {
        const std::optional<QString> asset = assetOf(*file);
        if (!asset) {
            // Without a group there is nothing to hold together, so the file goes by itself.
            result.toDelete.append(file);
            continue;
        }
        if (decided.contains(*asset)) {
            continue;
        }
        decided.insert(*asset);
        CameraFileList ours;
        CameraFileList joining;
        const CameraFile* missing = nullptr;
        for (const CameraFilePtr& member : members.value(*asset)) {
            if (listed.contains(member.get())) {
                continue;
            }
            if (!verified(*member)) {
                // One unverified member is enough to hold the photo back, so the search stops here
                // and the reason names just this file.
                missing = member.get();
                break;
            }
            joining.append(member);
        }
        // Gathers every listed file of the photo now, since later ones are skipped as already
        // decided.
        for (const CameraFilePtr& member : list) {
            if (assetOf(*member) == asset) {
                ours.append(member);
            }
        }
        // If only the still is listed and its video lacks a verified copy, the still is kept and
        // its reason names the video; members that had qualified to join are dropped.
        if (missing) {
            const QString why = whatItIs(*missing, nameOf(*missing));
            for (const CameraFilePtr& member : ours) {
                result.kept.append(member);
                result.reasons.append(QStringLiteral("%1: %2 no tiene copia verificada y el iPhone los borra "
                                                     "juntos; queda en el iPhone.")
                                          .arg(nameOf(*member), why));
            }
            continue;
        }
        result.toDelete.append(ours);
        for (const CameraFilePtr& member : joining) {
            // Keeps a file that appears twice in the catalogue from being added twice.
            if (!added.contains(member.get())) {
                added.insert(member.get());
                result.toDelete.append(member);
            }
        }
    }
    return result;
}
