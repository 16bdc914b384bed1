/*
 * Builds what the user sees for a preview: the alert with the picture, its caption and its
 * neighbour arrows, or the text for a picture that never came. Both functions only compute values
 * from their arguments.
 */
#include "preview/preview_sheet.h"
#include "device/media_names.h"
#include "files/formatting.h"

#include <cstdio>

AlertDescription previewAlert(const CameraFile& file, const QString& name, const QImage& image, qsizetype row,
                              qsizetype rowCount) {
    QString kind = QStringLiteral("foto");
    // PTP reports no duration, so a video is known by its type alone.
    if (file.duration() <= 0 && isVideoFileName(name)) {
        kind = QStringLiteral("video");
    } else if (file.duration() > 0) {
        char seconds[400];
        // Rounds to whole seconds, so 12.6 gives "13" and 0.4 gives "0"; even the largest double,
        // 309 digits, fits the buffer.
        std::snprintf(seconds, sizeof seconds, "%.0f", file.duration());
        kind = QStringLiteral("video de %1 s").arg(QLatin1String(seconds));
    }
    AlertDescription alert;
    alert.messageText = name;
    alert.informativeText = QStringLiteral("%1 · %2").arg(formatFileSize(file.fileSize()), kind);
    alert.picture = AlertDescription::Picture{QSize(640, 460), image};
    alert.buttons = {QStringLiteral("Cerrar")};
    alert.hasPreviousItem = row > 0;
    // A row of -1 gets neither arrow: without the first test, -1 + 1 < rowCount would offer a next
    // item.
    alert.hasNextItem = row >= 0 && row + 1 < rowCount;
    return alert;
}

QString previewFailureText(const MaybeError& error) {
    return error && !error->description.isEmpty()
               ? error->description
               : QStringLiteral("El iPhone no entregó una vista previa para este archivo.");
}
