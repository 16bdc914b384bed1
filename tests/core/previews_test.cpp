/*
 * Drives the controller through a fake phone and toolkit to check table thumbnails, the larger
 * preview sheet and the text of the other cells. Building a preview cell sends a thumbnail request
 * to the file; the test answers it by hand, sometimes from another thread, and drains the main
 * queue before looking for a cell reload or a sheet. The order matters: until the queue is
 * drained, the answer has no visible effect. Other tests cover failures, locking, unplugging,
 * cache eviction and the destruction of the controller while requests are pending.
 */
#include "tests/support/controller_fixture.h"

#include "files/formatting.h"

#include <QBuffer>

namespace {

// Encodes a real PNG in memory, so the code under test has to decode it and gets back an image of
// exactly this size.
QByteArray pngOf(const QSize& size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class PreviewsTest : public ControllerTest {
protected:
    // The files are dated one day apart, from 2024-01-01 for IMG_0 to 2024-01-08 for IMG_7, and
    // the table runs from oldest to newest, so photos[i] stands in row i. The tests rely on that
    // match. The date pattern has room for one digit of the day, so i + 1 must stay below 10.
    void SetUp() override {
        launch();
        for (int i = 0; i < 8; ++i) {
            photos.append(addPhoto(QStringLiteral("IMG_%1.JPG").arg(i), 1500000,
                                   QStringLiteral("2024-01-0%1T00:00:00Z").arg(i + 1).toLatin1().constData()));
        }
        connectReadyPhone();
    }
    // Asking for the cell is also what starts the thumbnail request, so several tests call this
    // and ignore the result.
    std::optional<TableCell> previewCell(int row) { return controller->cellForColumn(QStringLiteral("preview"), row); }
    QList<FakeFilePtr> photos;
};

TEST_F(PreviewsTest, OneThumbnailRequestPerFileUntilItArrives) {
    std::optional<TableCell> cell = previewCell(2);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->kind, TableCell::Kind::Image);
    EXPECT_TRUE(cell->image.isNull());
    // Drawing the row again while the first request is still pending must not send a second one.
    previewCell(2);
    ASSERT_EQ(photos[2]->thumbnailRequests.size(), 1);
    EXPECT_EQ(photos[2]->thumbnailRequests[0].options.maxPixelSize, 160);

    photos[2]->answerThumbnail(pngOf({160, 120}), std::nullopt, From::OtherThread);
    // The answer came from another thread, so the table must stay untouched until the main queue
    // runs. After that, just column 0 of row 2 is reloaded.
    EXPECT_TRUE(toolkit.table.cellReloads.isEmpty());
    drainMainQueue();
    EXPECT_EQ(toolkit.table.cellReloads, (QList<std::pair<int, QList<int>>>{{2, {0}}}));
    EXPECT_FALSE(previewCell(2)->image.isNull());
    EXPECT_TRUE(photos[2]->thumbnailRequests.isEmpty());
}

TEST_F(PreviewsTest, FailedThumbnailLeavesThePlaceholderAndIsNotAskedAgainForThisPhone) {
    // Three ways to fail: an error, bytes that do not decode as an image, and an answer with
    // neither data nor error.
    const std::pair<std::optional<QByteArray>, MaybeError> failures[] = {
        {std::nullopt, Error{{}, 1, QStringLiteral("Sin miniatura")}},
        {QByteArray("no es una imagen"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        previewCell(i);
        ASSERT_EQ(photos[i]->thumbnailRequests.size(), 1);
        photos[i]->answerThumbnail(failures[i].first, failures[i].second);
        drainMainQueue();
        // The reload builds the cell again: the placeholder, and no new request.
        EXPECT_TRUE(previewCell(i)->image.isNull());
        EXPECT_TRUE(photos[i]->thumbnailRequests.isEmpty());
        // The request is no longer pending, yet the cell did not ask again: a failure has to be
        // remembered apart from the open requests.
        EXPECT_FALSE(controller->thumbnails().isRequested(controller->keyForFile(*photos[i])));
    }
    EXPECT_TRUE(toolkit.sheets.isEmpty());

    // Plugged in again, the phone is asked again.
    browser->unplug(phone);
    connectReadyPhone();
    previewCell(0);
    EXPECT_EQ(photos[0]->thumbnailRequests.size(), 1);
}

TEST_F(PreviewsTest, AnswerReloadsTheRowWhereTheFileStandsNow) {
    previewCell(0);
    // The catalogue is read again and an older file now comes first.
    FakeFilePtr oldest = addPhoto(QStringLiteral("viejo.JPG"), 1, "2000-01-01T00:00:00Z");
    // The new file from 2000 takes row 0 and pushes photos[0] to row 1. The row must therefore be
    // looked up when the answer arrives, not stored with the request.
    phone->delegate_->cameraDeviceDidAddItems(*phone, {oldest});
    photos[0]->answerThumbnail(pngOf({10, 10}));
    drainMainQueue();
    EXPECT_EQ(toolkit.table.cellReloads, (QList<std::pair<int, QList<int>>>{{1, {0}}}));
}

TEST_F(PreviewsTest, AnswerForAPhoneThatWentAwayReloadsNothing) {
    previewCell(0);
    const QString key = controller->keyForFile(*photos[0]);
    browser->unplug(phone);
    // Unplugging drops the open requests at once, so the late answer below no longer belongs to
    // anything.
    EXPECT_FALSE(controller->thumbnails().hasRequests());
    photos[0]->answerThumbnail(pngOf({10, 10}), std::nullopt, From::OtherThread);
    drainMainQueue();
    EXPECT_TRUE(toolkit.table.cellReloads.isEmpty());
}

TEST_F(PreviewsTest, PreviewShowsTheFirstSelectedFileWithSizeAndKind) {
    // With several rows selected the preview takes the first, here row 3.
    toolkit.table.selection_ = {3, 7};
    const QString before = toolkit.statusLabel.text();
    controller->previewSelected();
    EXPECT_TRUE(controller->isBusy());
    EXPECT_EQ(toolkit.statusLabel.text(), QStringLiteral("Generando vista previa de IMG_3.JPG…"));
    ASSERT_EQ(photos[3]->thumbnailRequests.size(), 1);
    // The preview asks for a larger image than the 160 pixels of a table cell, so it needs a
    // request of its own.
    EXPECT_EQ(photos[3]->thumbnailRequests[0].options.maxPixelSize, 1200);
    photos[3]->answerThumbnail(pngOf({1200, 900}), std::nullopt, From::OtherThread);
    drainMainQueue();
    EXPECT_FALSE(controller->isBusy());
    // Back to what the status line said before: the last result stays in view.
    EXPECT_EQ(toolkit.statusLabel.text(), before);
    ASSERT_EQ(toolkit.sheets.size(), 1);
    const AlertDescription& sheet = toolkit.sheets[0].alert;
    EXPECT_EQ(sheet.messageText, QStringLiteral("IMG_3.JPG"));
    EXPECT_EQ(sheet.informativeText, controller->cellForColumn(QStringLiteral("size"), 3)->text + QStringLiteral(" · foto"));
    EXPECT_EQ(sheet.buttons, QStringList{QStringLiteral("Cerrar")});
    ASSERT_TRUE(sheet.picture);
    // The size of the picture in the sheet is separate from the image, which keeps the 1200 by 900
    // pixels that were sent.
    EXPECT_EQ(sheet.picture->size, QSize(640, 460));
    EXPECT_EQ(sheet.picture->image.size(), QSize(1200, 900));

    // Stepping to the next file selects it alone, scrolls to it and makes it current, so that the
    // table shows where the preview stands.
    EXPECT_TRUE(sheet.hasNextItem);
    toolkit.press(AlertNextItemReturn);
    EXPECT_EQ(toolkit.table.selection_, QList<int>{4});
    EXPECT_EQ(toolkit.table.shownRows, QList<int>{4});
    ASSERT_EQ(photos[4]->thumbnailRequests.size(), 1);
    photos[4]->answerThumbnail(pngOf({1200, 900}));
    drainMainQueue();
    EXPECT_EQ(toolkit.statusLabel.text(), before);
}

TEST_F(PreviewsTest, KindComesFromTheDurationOrElseFromTheFileType) {
    struct Case {
        const char* name;
        double duration;
        QString kind;
    };
    // A duration above zero decides first and is rounded, so 7.6 gives 8 s. With zero the file
    // extension decides, in upper or lower case. The name MOV has no dot and so no extension,
    // which makes it a photo.
    const Case cases[] = {
        {"IMG_0009.MOV", 7.6, QStringLiteral("video de 8 s")},
        {"IMG_0010.MOV", 0, QStringLiteral("video")},
        {"IMG_0011.mp4", 0, QStringLiteral("video")},
        // One list of video types for the catalogue and the preview: a Matroska clip is a video in both.
        {"VID_0013.mkv", 0, QStringLiteral("video")},
        {"IMG_0012.HEIC", 0, QStringLiteral("foto")},
        {"MOV", 0, QStringLiteral("foto")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case expects exactly one sheet, so those of the case before must go.
        toolkit.sheets.clear();
        CameraFileAttributes attributes =
            photo(QString::fromLatin1(c.name), 1000, utc("2025-01-01T00:00:00Z"));
        attributes.duration = c.duration;
        FakeFilePtr file = phone->addFile(attributes);
        controller->refreshFiles();
        // The row is looked up after the refresh, since the catalogue grows with each case.
        toolkit.table.selection_ = {int(controller->catalogue().indexOf(file))};
        controller->previewSelected();
        file->answerThumbnail(pngOf({20, 20}));
        drainMainQueue();
        ASSERT_EQ(toolkit.sheets.size(), 1);
        EXPECT_TRUE(toolkit.sheets[0].alert.informativeText.endsWith(QStringLiteral(" · ") + c.kind))
            << toolkit.sheets[0].alert.informativeText.toStdString();
    }
}

TEST_F(PreviewsTest, ThumbnailsRefusedWhileLockedAreAskedAgainOnceAfterUnlocking) {
    // This request is already open when the phone locks, so its refusal arrives during the
    // restriction and must not count as the final answer for the file.
    previewCell(0);
    phone->restricted_ = true;
    phone->delegate_->cameraDeviceDidEnableAccessRestriction(*phone);
    photos[0]->answerThumbnail(std::nullopt, Error{{}, 1, QStringLiteral("Acceso PTP denegado")});
    drainMainQueue();
    // While the phone is locked, drawing the cell sends no request, even though the earlier one
    // has ended.
    previewCell(0);
    EXPECT_TRUE(photos[0]->thumbnailRequests.isEmpty());

    phone->restricted_ = false;
    phone->delegate_->cameraDeviceDidRemoveAccessRestriction(*phone);
    phone->delegate_->deviceDidBecomeReadyWithCompleteContentCatalog(*phone);
    previewCell(0);
    ASSERT_EQ(photos[0]->thumbnailRequests.size(), 1);
    // Refused again with the phone open: that is its answer until something changes.
    photos[0]->answerThumbnail(std::nullopt, Error{{}, 1, QStringLiteral("Sin miniatura")});
    drainMainQueue();
    previewCell(0);
    EXPECT_TRUE(photos[0]->thumbnailRequests.isEmpty());
}

TEST_F(PreviewsTest, DatesAreSpanishWhateverTheSystemLocale) {
    // A default-constructed QLocale takes the current default, which is put back before the checks
    // so that the change does not reach other tests.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    FakeFilePtr january = addPhoto(QStringLiteral("enero.JPG"), 1, "2022-01-15T12:00:00Z");
    controller->refreshFiles();
    const QString text =
        controller->cellForColumn(QStringLiteral("date"), int(controller->catalogue().indexOf(january)))->text;
    QLocale::setDefault(before);
    EXPECT_TRUE(text.contains(QStringLiteral("ene"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Jan"))) << text.toStdString();
}

TEST_F(PreviewsTest, PreviewFailuresAndNoSelection) {
    // With nothing selected there is a message but no request, so the controller must not become
    // busy.
    controller->previewSelected();
    EXPECT_EQ(sheetTitles(), QStringList{QStringLiteral("Seleccioná una foto o video para abrir su vista previa.")});
    EXPECT_FALSE(controller->isBusy());

    toolkit.table.selection_ = {0};
    const QString before = toolkit.statusLabel.text();
    struct Case {
        std::optional<QByteArray> data;
        MaybeError error;
        QString shown;
    };
    // An error wins even when usable image data comes with it. When the error is absent or its
    // text is empty, the general message is shown instead.
    const Case cases[] = {
        {std::nullopt, Error{{}, 1, QStringLiteral("El archivo está solo en iCloud")}, QStringLiteral("El archivo está solo en iCloud")},
        {pngOf({5, 5}), Error{{}, 1, QStringLiteral("parcial")}, QStringLiteral("parcial")},
        {std::nullopt, std::nullopt, QStringLiteral("El iPhone no entregó una vista previa para este archivo.")},
        {QByteArray("basura"), Error{{}, 1, QString()}, QStringLiteral("El iPhone no entregó una vista previa para este archivo.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        toolkit.sheets.clear();
        controller->previewSelected();
        photos[0]->answerThumbnail(c.data, c.error);
        drainMainQueue();
        EXPECT_EQ(toolkit.statusLabel.text(), before);
        EXPECT_EQ(sheetTitles(), QStringList{c.shown});
        EXPECT_EQ(toolkit.sheets[0].alert.style, AlertStyle::Critical);
    }
}

TEST_F(PreviewsTest, AnswersAfterTheControllerIsGoneDoNothing) {
    // Leaves two kinds of request open, a preview for row 0 and a cell thumbnail for row 1, so
    // that both callbacks outlive the controller.
    toolkit.table.selection_ = {0};
    controller->previewSelected();
    previewCell(1);
    controller.reset();
    photos[0]->answerThumbnail(pngOf({5, 5}), std::nullopt, From::OtherThread);
    photos[1]->answerThumbnail(pngOf({5, 5}), std::nullopt, From::OtherThread);
    drainMainQueue();
    EXPECT_TRUE(toolkit.sheets.isEmpty());
    EXPECT_TRUE(toolkit.table.cellReloads.isEmpty());
}

TEST_F(PreviewsTest, CacheLetsTheLeastRecentlyShownGoAndAsksForItOnceWhenItIsBack) {
    // Draws a row and answers the request if one went out. For a cached thumbnail nothing is
    // requested, and the call just marks it as recently shown.
    const auto show = [this](int row) {
        previewCell(row);
        if (!photos[row]->thumbnailRequests.isEmpty()) {
            photos[row]->answerThumbnail(pngOf({160, 120}));
            drainMainQueue();
        }
    };
    const auto kept = [this](int row) { return controller->thumbnails().contains(controller->keyForFile(*photos[row])); };
    show(0);
    // Room for two thumbnails.
    controller->thumbnails().setMaxBytes(2 * controller->thumbnails().totalBytes());
    show(1);
    // Showing row 0 again makes row 1 the oldest, so row 2 pushes out row 1 and not the one that
    // was loaded first.
    show(0);
    show(2);
    EXPECT_TRUE(kept(0));
    EXPECT_FALSE(kept(1));
    EXPECT_TRUE(kept(2));

    previewCell(0);
    EXPECT_TRUE(photos[0]->thumbnailRequests.isEmpty());
    // The evicted thumbnail is requested again, and the second call finds that request still open.
    previewCell(1);
    previewCell(1);
    EXPECT_EQ(photos[1]->thumbnailRequests.size(), 1);
    photos[1]->answerThumbnail(pngOf({160, 120}));
    drainMainQueue();
    EXPECT_FALSE(previewCell(1)->image.isNull());
    EXPECT_TRUE(photos[1]->thumbnailRequests.isEmpty());
}

// The image is scaled to fit the cell in device pixels, keeping its proportions, and is never
// enlarged. At ratio 1, 160 by 120 is limited by the width: 58 / 160 gives 58 by 43.5, kept as 58
// by 43. At ratio 2 the limit is 116 by 108, which gives 116 by 87. 90 by 160 is limited by the
// height and becomes 30 by 54, while 40 by 30 already fits and stays as it is.
struct KeptSizeCase {
    double pixelRatio;
    QSize sent;
    QSize kept;
};

class ThumbnailSizeTest : public ControllerTest, public ::testing::WithParamInterface<KeptSizeCase> {};

TEST_P(ThumbnailSizeTest, KeptAtTheSizeTheCellDrawsIt) {
    const KeptSizeCase& c = GetParam();
    // Set before launch, so the controller never works with another ratio.
    toolkit.pixelRatio = c.pixelRatio;
    launch();
    FakeFilePtr file = addPhoto(QStringLiteral("A.JPG"), 1, "2024-01-01T00:00:00Z");
    connectReadyPhone();
    controller->cellForColumn(QStringLiteral("preview"), 0);
    file->answerThumbnail(pngOf(c.sent));
    drainMainQueue();
    EXPECT_EQ(controller->cellForColumn(QStringLiteral("preview"), 0)->image.size(), c.kept);
}

// The image cell is 58 by 54 points.
INSTANTIATE_TEST_SUITE_P(Cases, ThumbnailSizeTest,
                         ::testing::Values(KeptSizeCase{1, {160, 120}, {58, 43}}, KeptSizeCase{2, {160, 120}, {116, 87}},
                                           KeptSizeCase{1, {40, 30}, {40, 30}}, KeptSizeCase{1, {90, 160}, {30, 54}}));

TEST_F(PreviewsTest, TableCellsDescribeEachFile) {
    markImported(photos[0]);
    EXPECT_EQ(controller->numberOfRows(), 8);
    // Rows just outside 0 to 7 give no cell at all, whereas an unknown column in a valid row,
    // checked below, gives a cell with empty text.
    EXPECT_FALSE(controller->cellForColumn(QStringLiteral("name"), -1));
    EXPECT_FALSE(controller->cellForColumn(QStringLiteral("name"), 8));
    EXPECT_EQ(controller->cellForColumn(QStringLiteral("name"), 0)->text, QStringLiteral("IMG_0.JPG"));
    const TableCell imported = *controller->cellForColumn(QStringLiteral("state"), 0);
    EXPECT_EQ(imported.text, QStringLiteral("✓ Importado y verificado"));
    EXPECT_EQ(imported.color, TextColor::SystemGreen);
    const TableCell pending = *controller->cellForColumn(QStringLiteral("state"), 1);
    EXPECT_EQ(pending.text, QStringLiteral("Pendiente"));
    EXPECT_EQ(pending.color, TextColor::SecondaryLabel);
    EXPECT_FALSE(controller->cellForColumn(QStringLiteral("date"), 1)->text.isEmpty());
    EXPECT_TRUE(controller->cellForColumn(QStringLiteral("otra"), 1)->text.isEmpty());

    // A file without a date sorts before the dated ones, so the checks below read it in row 0.
    CameraFileAttributes undated;
    undated.name = QStringLiteral("x.JPG");
    undated.fileSize = std::numeric_limits<qint64>::min();
    phone->addFile(undated);
    controller->refreshFiles();
    EXPECT_EQ(controller->cellForColumn(QStringLiteral("date"), 0)->text, QStringLiteral("Sin fecha disponible"));
    // A size no file can have shows as none.
    EXPECT_EQ(controller->cellForColumn(QStringLiteral("size"), 0)->text,
              displayLocale().formattedDataSize(0));
}

}  // namespace
