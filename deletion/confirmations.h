#pragma once

#include "device/camera_service.h"
#include "files/alert_description.h"
#include "ledger/copy_check.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The questions asked before anything leaves the phone, and the words of their refusals. Each
// question is built from what the window knows at that moment; showing it and acting on its answer is
// the controller's.

/// The word the user types to delete everything.
inline const QString kDeleteAllWord = QStringLiteral("BORRAR");
inline const QString kDeletionLockedText = QStringLiteral("El iPhone está bloqueado o no ofrece capacidad de borrado.");
inline const QString kNoVerifiedCopiesText =
    QStringLiteral("No hay copias verificadas que sigan presentes en el iPhone.");
/// How many files the question to delete a selection names; the rest are counted.
inline constexpr qsizetype kNamedInQuestion = 3;

/// `text` with what a deletion may do to iCloud Photos: `iCloud` as the phone reports it, nullopt
/// when there is no phone.
QString deletionWarning(const QString& text, std::optional<ICloudPhotos> iCloud);

/// What a question says of the check each copy gets before its original is deleted: by content where
/// the receipt keeps a digest (`byContent`), by size where it was written before digests were kept.
QString copyCheckNote(qsizetype byContent, qsizetype bySize);

/// What the phone's connection says of how it will delete, as a paragraph; empty when nothing.
QString connectionDeletionNote(const std::optional<QString>& note);

/// "Eliminar selección": `count` files, `verified` of them with a verified copy, named by `names` (the
/// first of them; the rest are counted). `notes` follow the question (copy check, connection).
AlertDescription deleteSelectionQuestion(qsizetype count, qsizetype verified, const QStringList& names,
                                         const QString& notes, std::optional<ICloudPhotos> iCloud);

/// "Borrar verificados": `count` files with a verified copy.
AlertDescription deleteImportedQuestion(qsizetype count, const QString& notes, std::optional<ICloudPhotos> iCloud);

/// "Borrar todo": `count` files, no copy asked for; the user types kDeleteAllWord.
AlertDescription deleteAllQuestion(qsizetype count, const QString& notes, std::optional<ICloudPhotos> iCloud);

/// The words of a copy check's outcome: its title, and the paths found missing or changed.
std::pair<QString, QString> copyCheckSummary(const RecordedCopiesCheck& check);
