/*
 * Follows deletions through the controller: a confirm method puts up a sheet, its first button
 * sends a request to the fake phone, and the phone's answer ends the run with a status line, a
 * sheet and, after a long run, a notification. Nothing happens by itself: a test presses the
 * button, answers the request and drains the main queue, through which answers reach the
 * controller. A request stays in deleteRequests until it is answered, so an empty list there means
 * the phone was asked nothing. One fixture lists six plain photos, the other the three files of
 * one Live Photo.
 */
#include "tests/support/controller_fixture.h"

namespace {

// Starts with a blank line because it is appended to a sheet's text as a paragraph of its own.
const QString kICloud = QStringLiteral(
    "\n\nATENCIÓN: Fotos en iCloud está activo. Borrar en el iPhone puede borrar también en iCloud y en los demás "
    "dispositivos sincronizados.");

// Six photos with rising dates, listed oldest first, so row i is photos[i] and tests can select by
// index.
class DeletionTest : public ControllerTest {
protected:
    void SetUp() override {
        launch();
        for (int i = 0; i < 6; ++i) {
            photos.append(addPhoto(QStringLiteral("IMG_%1.JPG").arg(i), 10 + i,
                                   QStringLiteral("2024-01-0%1T00:00:00Z").arg(i + 1).toLatin1().constData()));
        }
        connectReadyPhone();
    }
    QList<FakeFilePtr> photos;
};

// Opens the three confirmations under each iCloud state and compares their full wording; no button
// is pressed, so nothing is deleted between rounds.
TEST_F(DeletionTest, ConfirmationsTellTheCountsAndTheICloudWarning) {
    for (int i = 0; i < 3; ++i) {
        markImported(photos[i]);
    }
    // One receipt keeps its copy's digest; the two others are from before digests were kept.
    Receipt withDigest = *controller->receipts().find(controller->keyForFile(*photos[0]));
    // Having a digest at all moves this receipt to the copies compared with what the phone sent: 1
    // of that kind and 2 compared by size.
    withDigest.huella = QStringLiteral("xxh3-128:00000000000000000000000000000000");
    // Stored under the same key, so it replaces the receipt that markImported made.
    controller->receipts().insert(controller->keyForFile(*photos[0]), withDigest);
    const QString check = QStringLiteral(
        "\n\nAntes de borrar se lee cada copia: 1 se comparan con lo que envió el iPhone y 2, importadas antes "
        "de que se guardara su huella, solo por su tamaño.");
    // Rows 0, 1 and 2 have copies and row 4 has none, which gives "3 tienen copia local verificada
    // y 1 no". Three names are listed and the fourth file is only counted, as "y 1 más".
    toolkit.table.selection_ = {0, 1, 2, 4};
    // Only a phone known to keep iCloud Photos off goes without the warning; one that cannot say is
    // not said to have it on.
    const QString unknown = QStringLiteral(
        "\n\nNo se puede saber desde esta computadora si Fotos en iCloud está activo en el iPhone. Si lo "
        "está, borrar en el iPhone puede borrar también en iCloud y en los demás dispositivos sincronizados.");
    const std::pair<ICloudPhotos, QString> states[] = {
        {ICloudPhotos::Off, QString()}, {ICloudPhotos::On, kICloud}, {ICloudPhotos::Unknown, unknown}};
    for (const auto& [iCloud, warning] : states) {
        SCOPED_TRACE(int(iCloud));
        phone->iCloud_ = iCloud;
        // Emptied so that sheets 0, 1 and 2 below are those of this iCloud state, in the order of
        // the calls.
        toolkit.sheets.clear();
        controller->confirmDeleteSelection();
        controller->confirmDeleteImported();
        controller->confirmDeleteAll();
        ASSERT_EQ(toolkit.sheets.size(), 3);

        // The order of the paragraphs is fixed: counts, names, how the copies will be checked,
        // then the iCloud warning, which is empty when iCloud Photos is known to be off.
        const AlertDescription& selection = toolkit.sheets[0].alert;
        EXPECT_EQ(selection.style, AlertStyle::Critical);
        EXPECT_EQ(selection.messageText, QStringLiteral("¿Eliminar la selección del iPhone?"));
        EXPECT_EQ(selection.informativeText, QStringLiteral("Se eliminarán 4 archivo(s) seleccionados directamente del iPhone. "
                                                            "3 tienen copia local verificada y 1 no.\n\n"
                                                            "IMG_0.JPG, IMG_1.JPG, IMG_2.JPG y 1 más.") +
                                                 check + warning);
        EXPECT_EQ(selection.buttons, (QStringList{QStringLiteral("Eliminar selección"), QStringLiteral("Cancelar")}));

        // Ignores the selection: it counts the three files with a verified copy and leaves out row
        // 4, although that row is selected.
        const AlertDescription& imported = toolkit.sheets[1].alert;
        EXPECT_EQ(imported.style, AlertStyle::Warning);
        EXPECT_EQ(imported.messageText, QStringLiteral("¿Borrar 3 archivo(s) ya importados?"));
        EXPECT_EQ(imported.informativeText,
                  QStringLiteral("Solo se incluyen archivos con una copia local verificada.") + check + warning);
        EXPECT_EQ(imported.buttons, (QStringList{QStringLiteral("Borrar verificados"), QStringLiteral("Cancelar")}));

        // Says nothing about reading copies, because this deletion does not depend on them. The
        // typed word is the barrier instead, hence the text field.
        const AlertDescription& all = toolkit.sheets[2].alert;
        EXPECT_EQ(all.style, AlertStyle::Critical);
        EXPECT_EQ(all.messageText, QStringLiteral("Borrar TODO: 6 archivo(s)"));
        EXPECT_EQ(all.informativeText, QStringLiteral("Esta acción no comprueba que todos tengan una copia local. Escribí "
                                                      "BORRAR para continuar.") +
                                           warning);
        ASSERT_TRUE(all.textField);
        EXPECT_EQ(all.textField->size, QSize(320, 24));
        EXPECT_EQ(all.textField->placeholder, QStringLiteral("Escribí BORRAR"));
        EXPECT_EQ(all.buttons, (QStringList{QStringLiteral("Borrar todo"), QStringLiteral("Cancelar")}));
    }
}

// For each of the three confirmations, the second button must do nothing and the first must send
// exactly that flow's list.
TEST_F(DeletionTest, EachFlowDeletesItsListOnlyOnItsFirstButton) {
    markImported(photos[1]);
    toolkit.table.selection_ = {1, 3};
    struct Flow {
        const char* what;
        std::function<void()> confirm;
        // Passed on both presses, so the cancel button is tried with the right word already typed.
        QString typed;
        // Photos 1 and 3 are selected and only photo 1 has a copy. The selection flow therefore
        // includes a file without a copy, the imported flow takes photo 1 alone, and everything
        // takes all six.
        CameraFileList expected;
        QString reason;
    };
    const Flow flows[] = {
        {"selection", [&] { controller->confirmDeleteSelection(); }, {}, {photos[1], photos[3]},
         QStringLiteral("Eliminando la selección del iPhone…")},
        {"imported", [&] { controller->confirmDeleteImported(); }, {}, {photos[1]},
         QStringLiteral("Borrando archivos verificados del iPhone…")},
        {"everything", [&] { controller->confirmDeleteAll(); }, QStringLiteral("BORRAR"),
         {photos[0], photos[1], photos[2], photos[3], photos[4], photos[5]},
         QStringLiteral("Borrando todo el contenido multimedia del iPhone…")},
    };
    for (const Flow& flow : flows) {
        SCOPED_TRACE(flow.what);
        flow.confirm();
        // The second button is Cancelar. Pressing it takes the sheet away and leaves the phone
        // unasked.
        toolkit.press(AlertFirstButtonReturn + 1, flow.typed);
        EXPECT_TRUE(phone->deleteRequests.isEmpty());
        EXPECT_TRUE(toolkit.sheets.isEmpty());

        flow.confirm();
        toolkit.press(AlertFirstButtonReturn, flow.typed);
        // The request is there without draining the queue, and from here until the answer the
        // controller is busy and its progress bar indeterminate.
        ASSERT_EQ(phone->deleteRequests.size(), 1);
        EXPECT_EQ(phone->deleteRequests[0].files, flow.expected);
        EXPECT_EQ(toolkit.statusLabel.text(), flow.reason);
        EXPECT_TRUE(controller->isBusy());
        EXPECT_TRUE(toolkit.progress.isIndeterminate());
        EXPECT_TRUE(toolkit.progress.isAnimating());
        // An answer with two empty lists ends the run without removing a photo, so the next flow
        // finds the same six.
        phone->answerDelete({}, {});
        drainMainQueue();
        // Removes the sheet that ended this run; otherwise the next flow's press and its check for
        // no sheets would meet it.
        toolkit.sheets.clear();
    }
}

// The word is compared as typed: lower case, a space before or after, and an empty field are all
// refused, and the refusal is told in a sheet.
TEST_F(DeletionTest, EverythingNeedsTheExactWord) {
    for (const QString& typed : {QStringLiteral("borrar"), QStringLiteral("BORRAR "), QString(), QStringLiteral(" BORRAR")}) {
        SCOPED_TRACE(typed.toStdString());
        controller->confirmDeleteAll();
        toolkit.press(AlertFirstButtonReturn, typed);
        EXPECT_TRUE(phone->deleteRequests.isEmpty());
        EXPECT_EQ(sheetTitles(), QStringList{QStringLiteral("No se borró nada: la confirmación no coincidió con BORRAR.")});
        toolkit.sheets.clear();
    }
}

// The list is made when the button is pressed, not when the sheet opens. Six photos were there at
// first and one arrives in between, so seven are asked for.
TEST_F(DeletionTest, EverythingTakesTheCatalogueAsItIsWhenConfirmed) {
    controller->confirmDeleteAll();
    FakeFilePtr arrived = addPhoto(QStringLiteral("nueva.JPG"), 1, "2025-01-01T00:00:00Z");
    phone->delegate_->cameraDeviceDidAddItems(*phone, {arrived});
    toolkit.press(AlertFirstButtonReturn, QStringLiteral("BORRAR"));
    ASSERT_EQ(phone->deleteRequests.size(), 1);
    EXPECT_EQ(phone->deleteRequests[0].files.size(), 7);
}

// The sheet stays open while one phone is exchanged for another. A confirmation counts for the
// phone it was given for, so pressing the button now asks neither.
TEST_F(DeletionTest, ConfirmedForOnePhoneNeverDeletesOnAnother) {
    toolkit.table.selection_ = {0};
    controller->confirmDeleteSelection();
    auto other = std::make_shared<FakeCameraDevice>();
    browser->unplug(phone);
    browser->plug(other);
    toolkit.press(AlertFirstButtonReturn);
    EXPECT_TRUE(other->deleteRequests.isEmpty());
    EXPECT_TRUE(phone->deleteRequests.isEmpty());
}

// When a deletion cannot be offered, an informational sheet with the reason takes the place of the
// confirmation.
TEST_F(DeletionTest, RefusalsExplainThemselves) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<void()> confirm;
        QString text;
    };
    const Case cases[] = {
        {"nothing selected", [] {}, [&] { controller->confirmDeleteSelection(); },
         QStringLiteral("Seleccioná uno o más archivos para eliminarlos del iPhone.")},
        {"nothing verified", [] {}, [&] { controller->confirmDeleteImported(); },
         QStringLiteral("No hay copias verificadas que sigan presentes en el iPhone.")},
        {"locked, selection", [&] { phone->restricted_ = true; toolkit.table.selection_ = {0}; },
         [&] { controller->confirmDeleteSelection(); }, QStringLiteral("El iPhone está bloqueado o no ofrece capacidad de borrado.")},
        {"locked, everything", [&] { phone->restricted_ = true; }, [&] { controller->confirmDeleteAll(); },
         QStringLiteral("El iPhone está bloqueado o no ofrece capacidad de borrado.")},
        {"no phone, everything", [&] { browser->unplug(phone); }, [&] { controller->confirmDeleteAll(); },
         QStringLiteral("No hay fotos ni videos visibles en el iPhone.")},
    };
    // Lock and selection are undone at the end of each round, but an unplugged phone is not
    // plugged in again, so that case has to stay last.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        // Cleared after arrange and before confirm, so that just the sheet put up by confirm is
        // compared.
        toolkit.sheets.clear();
        c.confirm();
        EXPECT_EQ(sheetTitles(), QStringList{c.text});
        EXPECT_EQ(toolkit.sheets[0].alert.style, AlertStyle::Informational);
        phone->restricted_ = false;
        toolkit.table.selection_.clear();
    }
}

// Ticking the box is accepted without a word while the phone can delete; while it cannot, the
// handler unticks it and says why.
TEST_F(DeletionTest, CheckboxCannotStayOnWhileDeletionIsImpossible) {
    // Sets the state the way a click would leave it, before the handler runs.
    toolkit.checkbox.on_ = true;
    controller->deleteCheckboxChanged();
    EXPECT_TRUE(toolkit.checkbox.isOn());
    EXPECT_TRUE(toolkit.sheets.isEmpty());

    phone->restricted_ = true;
    controller->deleteCheckboxChanged();
    EXPECT_FALSE(toolkit.checkbox.isOn());
    EXPECT_EQ(sheetTitles(), QStringList{QStringLiteral(
                                 "El iPhone no permite borrar en este momento. Desbloquealo y verificá que confíe en esta computadora.")});
    toolkit.sheets.clear();
    controller->deleteCheckboxChanged();  // switched off: nothing to say
    EXPECT_TRUE(toolkit.sheets.isEmpty());
}

TEST_F(DeletionTest, RunReportsFailuresWhileItWorksAndCountsAtTheEnd) {
    markImported(photos[0]);
    controller->deleteItems({photos[0], photos[1]}, QStringLiteral("motivo"));
    ASSERT_EQ(phone->deleteRequests.size(), 1);
    // Copied out of the request so that failures can be reported while the request itself stays
    // open.
    DeleteFailedHandler failed = phone->deleteRequests[0].deleteFailed;
    // An empty list of failures must leave the status line as it was, and not announce zero files.
    std::thread([&] { failed({}); }).join();
    drainMainQueue();
    EXPECT_EQ(toolkit.statusLabel.text(), QStringLiteral("motivo"));
    // Three entries for the same photo are told as 3: entries are counted, not different files.
    std::thread([&] { failed({{photos[1], Error{}}, {photos[1], Error{}}, {photos[1], Error{}}}); }).join();
    drainMainQueue();
    EXPECT_EQ(toolkit.statusLabel.text(), QStringLiteral("3 archivo(s) no pudieron borrarse."));
    EXPECT_TRUE(controller->isBusy());

    // The phone's lists decide the counts, whatever was asked.
    phone->mediaFiles_ = QList<CameraItemPtr>{photos[2], photos[3], photos[4], photos[5]};
    // Five deleted entries naming two photos and one failed entry give "5 correctos, 1 con error",
    // although two files were asked for. Repeats are not merged, and photos[1] counts on both
    // sides.
    phone->answerDelete({photos[0], photos[1], photos[0], photos[1], photos[0]}, {photos[1]}, std::nullopt, From::OtherThread);
    drainMainQueue();
    EXPECT_EQ(toolkit.statusLabel.text(), QStringLiteral("Borrado terminado: 5 correctos, 1 con error."));
    EXPECT_EQ(sheetTitles(), QStringList{QStringLiteral("Borrado terminado: 5 correctos, 1 con error.")});
    EXPECT_FALSE(controller->isBusy());
    EXPECT_FALSE(toolkit.progress.isIndeterminate());
    EXPECT_FALSE(toolkit.progress.isAnimating());
    EXPECT_EQ(toolkit.progress.value(), 0);
    // The four come from the phone's list, shortened before the answer: the end of the run reads
    // the catalogue again and does not subtract the reported files.
    EXPECT_EQ(controller->catalogue().size(), 4);
    // Receipts outlive the originals.
    EXPECT_TRUE(controller->receipts().find(controller->keyForFile(*photos[0])));
}

// However a run ends, it has to leave the controller idle and say one thing in a sheet.
TEST_F(DeletionTest, RunEndsTheSameWayAfterAnErrorOrWithoutThePhone) {
    controller->deleteItems({photos[0]}, QStringLiteral("motivo"));
    // With an error present its text takes the place of the counts, even though the answer also
    // lists a deleted photo.
    phone->answerDelete({photos[0]}, {}, Error{{}, 1, QStringLiteral("El iPhone dejó de responder")});
    drainMainQueue();
    EXPECT_EQ(sheetTitles(), QStringList{QStringLiteral("Borrado incompleto: El iPhone dejó de responder")});
    EXPECT_FALSE(controller->isBusy());

    toolkit.sheets.clear();
    controller->deleteItems({photos[0]}, QStringLiteral("motivo"));
    // The phone goes away while its request is open. The late answer still ends the run and
    // reports its count, but the catalogue stays empty because no phone is connected.
    browser->unplug(phone);
    phone->answerDelete({photos[0]}, {}, std::nullopt, From::OtherThread);
    drainMainQueue();
    EXPECT_EQ(sheetTitles(), QStringList{QStringLiteral("Borrado terminado: 1 correctos, 0 con error.")});
    EXPECT_TRUE(controller->catalogue().isEmpty());
    EXPECT_FALSE(controller->isBusy());
}

// The sheet comes after both runs; the notification is added only when the run lasted long enough.
TEST_F(DeletionTest, OnlyALongDeletionEndsWithANotification) {
    struct Case {
        const char* what;
        qint64 answeredAfterMs;
        bool notified;
    };
    // The limit itself counts as long: one millisecond less than kNotifyAfterMs stays quiet,
    // exactly kNotifyAfterMs notifies.
    const Case cases[] = {{"short", kNotifyAfterMs - 1, false}, {"long", kNotifyAfterMs, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        toolkit.notifications.clear();
        clockMs = 100'000;
        controller->deleteItems({photos[0]}, QStringLiteral("motivo"));
        // Moves the test's clock between request and answer, so the run lasts exactly this long
        // without any waiting.
        clockMs += c.answeredAfterMs;
        phone->answerDelete({photos[0]}, {});
        drainMainQueue();
        const QString summary = QStringLiteral("Borrado terminado: 1 correctos, 0 con error.");
        EXPECT_EQ(toolkit.sheets.constLast().alert.messageText, summary);
        EXPECT_EQ(toolkit.notifications, c.notified ? QStringList{summary} : QStringList());
    }
}

TEST_F(DeletionTest, EmptyListOrNoPhoneSendsNothing) {
    controller->deleteItems({}, QStringLiteral("motivo"));
    EXPECT_TRUE(phone->deleteRequests.isEmpty());
    // The reason never reaches the status line, which shows that the run did not begin at all.
    EXPECT_NE(toolkit.statusLabel.text(), QStringLiteral("motivo"));
    browser->unplug(phone);
    // Now with a file but without a phone; the controller must not be left busy waiting for an
    // answer nobody will give.
    controller->deleteItems({photos[0]}, QStringLiteral("motivo"));
    EXPECT_TRUE(phone->deleteRequests.isEmpty());
    EXPECT_FALSE(controller->isBusy());
}

TEST_F(DeletionTest, CompletionAfterTheControllerIsGoneDoesNothing) {
    controller->deleteItems({photos[0]}, QStringLiteral("motivo"));
    // Destroyed while the phone still holds the request. The completion then arrives from another
    // thread and through the queue, and must find out that there is no controller left to tell.
    controller.reset();
    phone->answerDelete({photos[0]}, {}, std::nullopt, From::OtherThread);
    drainMainQueue();
    EXPECT_TRUE(toolkit.sheets.isEmpty());
}

TEST_F(DeletionTest, TheConnectionsNoteIsSaidOnceBeforeAnythingIsDeleted) {
    markImported(photos[0]);
    toolkit.table.selection_ = {0};
    // A remark of the phone's connection about what deleting means. It must close the text of all
    // three confirmations as a paragraph of its own.
    phone->deletionNote_ = QStringLiteral("El iPhone entrega convertidas las fotos.");
    controller->confirmDeleteSelection();
    controller->confirmDeleteImported();
    controller->confirmDeleteAll();
    ASSERT_EQ(toolkit.sheets.size(), 3);
    for (const RecordingToolkit::Sheet& sheet : toolkit.sheets) {
        EXPECT_TRUE(sheet.alert.informativeText.endsWith(QStringLiteral("\n\nEl iPhone entrega convertidas las fotos.")))
            << sheet.alert.informativeText.toStdString();
    }
    toolkit.sheets.clear();
    // The deletion after an import asks nothing: turning it on says it.
    toolkit.checkbox.on_ = true;
    // Turning the box on with no such note shows no sheet, as the checkbox test above checks; with
    // a note it is shown here, since no confirmation will follow later.
    controller->deleteCheckboxChanged();
    EXPECT_EQ(sheetTitles(), QStringList{QStringLiteral("El iPhone entrega convertidas las fotos.")});
}

TEST_F(DeletionTest, WhatTheDeletionWaitsForAndWhyFilesStayAreTold) {
    controller->deleteItems({photos[0], photos[1]}, QStringLiteral("motivo"));
    ASSERT_EQ(phone->deleteRequests.size(), 1);
    // While a run is open, the phone's word on its preparations takes the place of the run's
    // reason in the status line.
    phone->delegate_->cameraDeviceDidReportDeletionPreparation(
        *phone, QStringLiteral("Preparando el borrado: leyendo la conexión de cámara del iPhone, 3 de 6…"));
    EXPECT_EQ(toolkit.statusLabel.text(),
              QStringLiteral("Preparando el borrado: leyendo la conexión de cámara del iPhone, 3 de 6…"));
    DeleteFailedHandler failed = phone->deleteRequests[0].deleteFailed;
    std::thread([&] {
        // This message is kept until the end of the run and shown as the sheet's details, while
        // the sheet's title gives just the counts.
        failed({{photos[1], Error{QStringLiteral("x"), 1, QStringLiteral("IMG_1.JPG: otra fecha; queda en el iPhone.")}}});
    }).join();
    drainMainQueue();
    phone->answerDelete({photos[0]}, {photos[1]});
    drainMainQueue();
    ASSERT_EQ(toolkit.sheets.size(), 1);
    EXPECT_EQ(toolkit.sheets[0].alert.details, QStringLiteral("IMG_1.JPG: otra fecha; queda en el iPhone."));
    // Once the run is over, a late word from the phone does not take the status line.
    phone->delegate_->cameraDeviceDidReportDeletionPreparation(*phone, QStringLiteral("Preparando el borrado…"));
    EXPECT_EQ(toolkit.statusLabel.text(), QStringLiteral("Borrado terminado: 1 correctos, 1 con error."));
}

/// A Live Photo (still and video) with an edited version, as a phone lists them.
class LivePhotoDeletionTest : public ControllerTest {
protected:
    // Still and video share group G. The edit has its own group E and names G as the one it was
    // edited from, which is how it is tied to the other two. Dates one second apart keep the rows
    // in the order still, video, edit.
    void SetUp() override {
        launch();
        CameraFileAttributes edited = photo(QStringLiteral("IMG_E0001.HEIC"), 30, utc("2024-01-01T00:00:02Z"));
        edited.groupUUID = QStringLiteral("E");
        edited.editedFromGroupUUID = QStringLiteral("G");
        for (CameraFileAttributes attributes :
             {photo(QStringLiteral("IMG_0001.HEIC"), 10, utc("2024-01-01T00:00:00Z")),
              photo(QStringLiteral("IMG_0001.MOV"), 20, utc("2024-01-01T00:00:01Z")), edited}) {
            // Fills in G only where no group was set, so the edit keeps its E.
            if (!attributes.groupUUID) {
                attributes.groupUUID = QStringLiteral("G");
            }
            parts.append(phone->addFile(attributes));
        }
        connectReadyPhone();
    }
    QList<FakeFilePtr> parts; ///< still, video, edit
};

// Files of one photo leave the phone together, so selecting just the still puts the whole photo at
// stake, and one part without a copy holds back the deletion.
TEST_F(LivePhotoDeletionTest, TheStillGoesWithItsVideoAndEditOnlyWhenTheyWereCopiedToo) {
    // The still and the edit are copied but the video is not. The confirmation is accepted, yet
    // the phone is asked nothing and the details name the video as the reason.
    markImported(parts[0]);
    markImported(parts[2]);
    toolkit.table.selection_ = {0};
    controller->confirmDeleteSelection();
    toolkit.press(AlertFirstButtonReturn);
    drainMainQueue();
    EXPECT_TRUE(phone->deleteRequests.isEmpty());
    EXPECT_EQ(toolkit.statusLabel.text(),
              QStringLiteral("No se borró nada: ninguno de estos archivos puede dejar el iPhone sin los demás de su foto."));
    ASSERT_EQ(toolkit.sheets.size(), 1);
    EXPECT_EQ(toolkit.sheets[0].alert.details,
              QStringLiteral("IMG_0001.HEIC: su video de Live Photo IMG_0001.MOV no tiene copia verificada y el iPhone "
                             "los borra juntos; queda en el iPhone."));
    toolkit.sheets.clear();

    // With the video copied too, the same selection of row 0 alone now sends all three files: the
    // still brings its video and its edit along.
    markImported(parts[1]);
    controller->confirmDeleteSelection();
    toolkit.press(AlertFirstButtonReturn);
    drainMainQueue();
    ASSERT_EQ(phone->deleteRequests.size(), 1);
    EXPECT_EQ(phone->deleteRequests[0].files, (CameraFileList{parts[0], parts[1], parts[2]}));
}

}  // namespace
