/*
 * Words the questions asked before files are deleted from the phone, and the outcome of a check of
 * the local copies, as plain values that someone else shows. The note functions return either an
 * empty string or a paragraph that brings its own blank line, so a caller can join them freely
 * into `notes`. The three questions pass through one helper, which sets the buttons and puts the
 * iCloud warning after the text and its notes. Nothing here keeps state between calls.
 */
#include "deletion/confirmations.h"

#include <algorithm>

namespace {
// Starts with its own blank line because it is appended directly to the text.
const QString kICloudWarning = QStringLiteral(
    "\n\nATENCIÓN: Fotos en iCloud está activo. Borrar en el iPhone puede borrar también en iCloud y en los "
    "demás dispositivos sincronizados.");
/// Neither connection to a real iPhone tells whether iCloud Photos is on: what follows is said as
/// what it is, not as a fact.
const QString kICloudUnknownWarning = QStringLiteral(
    "\n\nNo se puede saber desde esta computadora si Fotos en iCloud está activo en el iPhone. Si lo está, "
    "borrar en el iPhone puede borrar también en iCloud y en los demás dispositivos sincronizados.");
} // namespace

QString deletionWarning(const QString& text, std::optional<ICloudPhotos> iCloud) {
    // A phone that does not say whether iCloud Photos is on may have it on: only a known "off" spares
    // the warning.
    if (!iCloud) {
        // No phone is not the same as Unknown: here the text comes back unchanged.
        return text;
    }
    // There is no default: a value added to ICloudPhotos without a case here would reach the last
    // return and get no warning.
    switch (*iCloud) {
    case ICloudPhotos::On:
        return text + kICloudWarning;
    case ICloudPhotos::Unknown:
        return text + kICloudUnknownWarning;
    case ICloudPhotos::Off:
        break;
    }
    return text;
}

// The two counts are separate groups, not a total and a part: 3 and 2 mean five copies, three
// compared by content and two by size.
QString copyCheckNote(qsizetype byContent, qsizetype bySize) {
    if (byContent + bySize == 0) {
        return QString();
    }
    // With one kind of check for every copy the sentence needs no numbers; a single copy checked
    // by size is enough to bring in the longer one.
    if (bySize == 0) {
        return QStringLiteral("\n\nAntes de borrar se lee cada copia y se compara con lo que envió el iPhone.");
    }
    return QStringLiteral("\n\nAntes de borrar se lee cada copia: %1 se comparan con lo que envió el iPhone y %2, "
                          "importadas antes de que se guardara su huella, solo por su tamaño.")
        .arg(byContent)
        .arg(bySize);
}

QString connectionDeletionNote(const std::optional<QString>& note) {
    return note ? QStringLiteral("\n\n") + *note : QString();
}

namespace {

/// A question whose first button deletes and whose last one cancels; `text` gets the iCloud warning.
AlertDescription deletionQuestion(AlertStyle style, const QString& title, const QString& text,
                                  std::optional<ICloudPhotos> iCloud, const QString& action) {
    AlertDescription alert;
    alert.style = style;
    alert.messageText = title;
    // `text` already carries the notes, so the warning ends up as the last paragraph.
    alert.informativeText = deletionWarning(text, iCloud);
    alert.buttons = {action, QStringLiteral("Cancelar")};
    return alert;
}

} // namespace

AlertDescription deleteSelectionQuestion(qsizetype count, qsizetype verified, const QStringList& names,
                                         const QString& notes, std::optional<ICloudPhotos> iCloud) {
    // Selected rows may have scrolled out of sight: the question says which files it means.
    QString named = names.mid(0, kNamedInQuestion).join(QStringLiteral(", "));
    // The remainder comes from `count`, not from the length of `names`, so the caller may pass
    // just the first few. With 5 files it reads "a, b, c y 2 más"; with 3 or fewer nothing is
    // added.
    if (count > kNamedInQuestion) {
        named += QStringLiteral(" y %1 más").arg(count - kNamedInQuestion);
    }
    // `verified` must not exceed `count`, as the files without a copy are the difference: 5 and 3
    // give 2. The file names are filled in by a separate, last arg() and the notes joined with +,
    // so a "%1" inside either is never taken for a placeholder.
    return deletionQuestion(AlertStyle::Critical, QStringLiteral("¿Eliminar la selección del iPhone?"),
                            QStringLiteral("Se eliminarán %1 archivo(s) seleccionados directamente del iPhone. %2 "
                                           "tienen copia local verificada y %3 no.")
                                    .arg(count)
                                    .arg(verified)
                                    .arg(count - verified) +
                                QStringLiteral("\n\n%1.").arg(named) + notes,
                            iCloud, QStringLiteral("Eliminar selección"));
}

// The text promises a verified copy for each file, but nothing is checked here: the caller must
// count only files that have one.
AlertDescription deleteImportedQuestion(qsizetype count, const QString& notes, std::optional<ICloudPhotos> iCloud) {
    return deletionQuestion(AlertStyle::Warning, QStringLiteral("¿Borrar %1 archivo(s) ya importados?").arg(count),
                            QStringLiteral("Solo se incluyen archivos con una copia local verificada.") + notes, iCloud,
                            QStringLiteral("Borrar verificados"));
}

AlertDescription deleteAllQuestion(qsizetype count, const QString& notes, std::optional<ICloudPhotos> iCloud) {
    // The word to type is spelled out in this text and again in the field below, while the field
    // also receives kDeleteAllWord. Change all of them together, or the user is told to type a
    // different word.
    AlertDescription alert = deletionQuestion(
        AlertStyle::Critical, QStringLiteral("Borrar TODO: %1 archivo(s)").arg(count),
        QStringLiteral("Esta acción no comprueba que todos tengan una copia local. Escribí BORRAR para continuar.") +
            notes,
        iCloud, QStringLiteral("Borrar todo"));
    // Only this question has a text field, so it is added after the shared helper has built the
    // rest.
    alert.textField = AlertDescription::TextField{QSize(320, 24), QStringLiteral("Escribí BORRAR"), kDeleteAllWord};
    return alert;
}

std::pair<QString, QString> copyCheckSummary(const RecordedCopiesCheck& check) {
    // Copies checked by size alone are worked out as the rest: 10 checked and 7 by content leave
    // 3. `byContent` is thus a part of `checked`, unlike in copyCheckNote.
    QString title = QStringLiteral("Copias comprobadas: %1 (%2 por su contenido, %3 solo por su tamaño). "
                                   "Faltan %4 y cambiaron %5.")
                        .arg(check.checked)
                        .arg(check.byContent)
                        .arg(check.checked - check.byContent)
                        .arg(check.missing.size())
                        .arg(check.changed.size());
    // A stopped check still reports its figures; the prefix tells the reader that they may not
    // cover every copy.
    if (check.stopped) {
        title = QStringLiteral("Comprobación detenida. ") + title;
    }
    // One path to a line, missing ones before changed ones; with neither, the details are an empty
    // string.
    QStringList details;
    for (const QString& path : check.missing) {
        details.append(QStringLiteral("Falta: %1").arg(path));
    }
    for (const QString& path : check.changed) {
        details.append(QStringLiteral("Cambió: %1").arg(path));
    }
    return {title, details.join(QLatin1Char('\n'))};
}
