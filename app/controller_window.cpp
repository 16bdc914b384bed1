/*
 * Describes the main window as data, with its texts, sizes, columns and button actions, then has
 * the toolkit build it and keeps the view handles it returns. Saved choices are read into the
 * description before the window exists. The handles are null until the toolkit has answered, so
 * whatever touches a view comes after that. The thumbnail size and the index of the state column
 * are taken from the same description, which keeps them in step with the table.
 */
#include "app/importer_controller.h"

#include <algorithm>

namespace {

LabelDescription label(const QString& text, double size, FontWeight weight,
                       TextColor color = TextColor::Label) {
    return LabelDescription{text, size, weight, color};
}

} // namespace

// One wording for two places: the window's first status, and a device browser that waits without a
// message of its own.
QString ImporterController::connectPhoneHint() {
    return QStringLiteral("Conectá el iPhone por cable, desbloquealo y tocá “Confiar” si aparece.");
}

void ImporterController::buildWindow() {
    const QString connectHint = connectPhoneHint();
    MainWindowDescription d;
    d.title = QStringLiteral("Quelmar Importer");
    d.contentSize = QSize(1040, 780);
    // Small enough for a 1366×768 screen and for 1920×1080 at 150 %, with a panel and a title bar.
    d.minimumSize = QSize(900, 580);
    d.titleLabel = label(QStringLiteral("Quelmar Importer"), 26, FontWeight::Bold);
    d.subtitleLabel =
        label(QStringLiteral("Explorá, seleccioná, previsualizá e importá originales desde tu iPhone."), 13,
              FontWeight::Regular, TextColor::SecondaryLabel);
    d.deviceLabel = label(QStringLiteral("iPhone: buscando…"), 15, FontWeight::Semibold);
    d.statusLabel = label(connectHint, 13, FontWeight::Regular, TextColor::SecondaryLabel);
    d.destinationCaption = label(QStringLiteral("Destino"), 12, FontWeight::Semibold);
    // The label takes its text here, so destinationRoot must be set before the window is built.
    d.destinationLabel = label(destinationRoot, 12, FontWeight::Regular, TextColor::SecondaryLabel);
    d.chooseDestinationButton = {QStringLiteral("Elegir carpeta…"), [this] { chooseDestination(); }};
    d.revealDestinationButton = {QStringLiteral("Mostrar en el gestor de archivos"),
                                 [this] { revealDestination(); }};
    d.summaryLabel = label(QStringLiteral("0 archivos"), 13, FontWeight::Medium);
    d.batchCaption = label(QStringLiteral("Tamaño del lote:"), 13, FontWeight::Regular);
    d.batchSizes = {QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("30"), QStringLiteral("50"),
                    QStringLiteral("100")};
    // The default holds when there are no settings or when the saved size is not on offer.
    d.selectedBatchSize = QStringLiteral("20");
    if (environment_.settings) {
        // A setting never written reads as an empty string, which the list does not contain. A
        // saved "25" is likewise passed over and leaves "20" selected.
        const QString saved = environment_.settings->value(kBatchSizeKey).toString();
        if (d.batchSizes.contains(saved))
            d.selectedBatchSize = saved;
        // Without a saved geometry this is an empty byte array.
        d.windowGeometry = environment_.settings->value(kWindowGeometryKey).toByteArray();
    }
    // The pop-up is read when the callback runs, not now, so the callback relies on the handle
    // assigned after the window is built.
    d.batchSizeChanged = [this] {
        if (environment_.settings)
            environment_.settings->setValue(kBatchSizeKey, batchPopup->titleOfSelectedItem());
    };
    d.deleteAfterImportTitle = QStringLiteral("Borrar del iPhone solo después de copiar y verificar");
    d.deleteAfterImportToolTip = QStringLiteral(
        "El borrado se solicita únicamente para archivos cuya copia local existe y coincide en tamaño.");
    d.deleteAfterImportChanged = [this] { deleteCheckboxChanged(); };
    // These identifiers are the ones cellForColumn() compares against; one renamed only here would
    // get cells without content. "preview" has to stay first, because
    // requestListThumbnailForFile() reloads column 0.
    d.columns = {
        {QStringLiteral("preview"), QStringLiteral("Vista"), 72, false},
        {QStringLiteral("name"), QStringLiteral("Archivo"), 300, true},
        {QStringLiteral("date"), QStringLiteral("Fecha"), 180, false},
        {QStringLiteral("size"), QStringLiteral("Tamaño"), 100, false},
        {QStringLiteral("state"), QStringLiteral("Estado"), 180, false},
    };
    d.rowHeight = 62;
    d.imageCellSize = QSize(58, 54);
    // Thumbnails are sized in device pixels, so that they stay sharp on scaled screens: at a ratio
    // of 1.5, a 58×54 cell asks for 87×81.
    thumbnails_.setCellPixels((QSizeF(d.imageCellSize) * toolkit_.devicePixelRatio()).toSize());
    d.dataSource = this;
    const auto isState = [](const ColumnDescription& column) { return column.identifier == QLatin1String("state"); };
    // The position is searched for, not written down, so columns can be added or moved before it.
    // With the five columns above it is 4, and the row refreshes reload just that cell.
    stateColumn_ = int(std::find_if(d.columns.cbegin(), d.columns.cend(), isState) - d.columns.cbegin());
    // Takes no row of its own: the preview opens for the first file of the selection at that
    // moment.
    d.tableDoubleAction = [this] { previewSelected(); };
    d.windowDidBecomeKey = [this] { windowDidBecomeKey(); };
    d.selectionHint =
        label(QStringLiteral(
                  "Shift: seleccionar un rango · Ctrl: agregar o quitar archivos · Doble clic: vista previa"),
              12, FontWeight::Regular, TextColor::SecondaryLabel);
    d.selectAllButton = {QStringLiteral("Seleccionar todo"), [this] { selectAllFiles(); }};
    d.clearSelectionButton = {QStringLiteral("Quitar selección"), [this] { clearSelection(); }};
    d.importRow = {
        {QStringLiteral("Importar selección"), [this] { importSelected(); }},
        {QStringLiteral("Importar próximo lote"), [this] { importNextBatch(); }},
        {QStringLiteral("Importar todo lo pendiente"), [this] { importAllRemaining(); }},
        {QStringLiteral("Vista previa"), [this] { previewSelected(); }},
    };
    d.deleteRow = {
        {QStringLiteral("Eliminar selección del iPhone…"), [this] { confirmDeleteSelection(); }, true},
        {QStringLiteral("Borrar del iPhone lo ya importado…"), [this] { confirmDeleteImported(); }},
        {QStringLiteral("Borrar TODO del iPhone…"), [this] { confirmDeleteAll(); }, true},
    };
    d.stopButton = {QStringLiteral("Detener"), [this] { stopImport(); }};

    // From here on the handles are valid. Methods that write to a label or the table, such as
    // setBusy(), must not run earlier.
    const MainWindowViews views = toolkit_.buildMainWindow(d);
    deviceLabel = views.deviceLabel;
    statusLabel = views.statusLabel;
    summaryLabel = views.summaryLabel;
    destinationLabel = views.destinationLabel;
    tableView = views.tableView;
    batchPopup = views.batchPopup;
    deleteAfterImportCheckbox = views.deleteAfterImportCheckbox;
    importSelectionButton = views.importSelectionButton;
    importBatchButton = views.importBatchButton;
    importAllButton = views.importAllButton;
    previewButton = views.previewButton;
    deleteSelectionButton = views.deleteSelectionButton;
    deleteImportedButton = views.deleteImportedButton;
    deleteAllButton = views.deleteAllButton;
    progress = views.progress;
    chooseDestinationButton = views.chooseDestinationButton;
    stopButton = views.stopButton;
    // The bar starts still and empty, at 0 of 1, until a catalogue listing or a run takes it.
    progress->setIndeterminate(false);
    progress->setMaxValue(1);
    progress->setValue(0);
    // This comes last because it writes the status label and refreshes the controls, which needs
    // the handles assigned above.
    setBusy(false, connectHint);
}
