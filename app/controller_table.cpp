/*
 * Serves the file table's rows and cells from the catalogue, choosing each cell's content by its
 * column identifier. Drawing a preview cell also asks for its thumbnail, whose arrival reloads
 * that cell. The state cell combines the remembered import state, the failure reasons and whether
 * the record is still loading.
 */
#include "app/importer_controller.h"
#include "files/formatting.h"

int ImporterController::numberOfRows() { return int(catalogue_.size()); }

std::optional<TableCell> ImporterController::cellForColumn(const QString& columnIdentifier, int row) {
    if (row < 0 || row >= catalogue_.size()) {
        return std::nullopt;
    }
    const CameraFilePtr& file = catalogue_.at(row);
    TableCell cell;
    if (columnIdentifier == QLatin1String("preview")) {
        cell.kind = TableCell::Kind::Image;
        // Looking the picture up marks it as recently shown, so it is the last to go.
        if (const QImage* image = thumbnails_.image(keyForFile(*file))) {
            cell.image = *image;
        }
        // The cell is answered without waiting, with no image if none is kept yet.
        requestListThumbnailForFile(file);
        return cell;
    }
    if (columnIdentifier == QLatin1String("name")) {
        cell.text = fileNameForFile(*file);
    } else if (columnIdentifier == QLatin1String("date")) {
        cell.text = formatFileDate(dateForFile(*file));
    } else if (columnIdentifier == QLatin1String("size")) {
        cell.text = formatFileSize(file->fileSize());
    } else if (columnIdentifier == QLatin1String("state")) {
        cell.breaksBetweenWords = true;
        // The first match wins, so an imported file keeps its green tick even with a failure
        // reason on file. The state is the remembered one; drawing does not measure the copy.
        if (catalogue_.rowImported(row)) {
            cell.text = QStringLiteral("✓ Importado y verificado");
            cell.color = TextColor::SystemGreen;
            // A copy whose companions did not come along says so beside its tick.
            if (const auto note = failureReasons_.constFind(keyForFile(*file)); note != failureReasons_.constEnd()) {
                cell.text += QStringLiteral("; ") + *note;
            }
        } else if (const auto reason = failureReasons_.constFind(keyForFile(*file));
                   reason != failureReasons_.constEnd()) {
            cell.text = QStringLiteral("✗ %1").arg(*reason);
            cell.color = TextColor::SystemRed;
        } else if (records_.loading()) {
            // Until the record is read, a missing receipt does not yet mean that the file is
            // pending.
            cell.text = QStringLiteral("Leyendo el registro…");
            cell.color = TextColor::SecondaryLabel;
        } else {
            cell.text = QStringLiteral("Pendiente");
            cell.color = TextColor::SecondaryLabel;
        }
    }
    return cell;
}

void ImporterController::tableSelectionDidChange() {
    // selectFilesAfterReload() sets this flag while it changes the selection, and refreshFiles()
    // refreshes the controls afterwards.
    if (!restoringSelection_) {
        refreshUI();
    }
}
