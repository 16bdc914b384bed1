#include "files/content_digest.h"
#include "ledger/file_identity.h"
#include "ledger/record_store.h"
#include "tests/support/controller_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <thread>

namespace {

class ImportRunTest : public ControllerTest {
protected:
    void SetUp() override { launch(); }

    QString dayFolder(const char* day) const {
        return destination + QStringLiteral("/Importaciones iPhone/Mi iPhone/") +
               QString::fromLatin1(day).left(4) + QLatin1Char('/') + QString::fromLatin1(day);
    }
    ImportRecord recordOnDisk() const {
        return ImportRecordCodec::decode(
                   readFile(destination + QStringLiteral("/.QuelmarImporter/importados.plist")))
            .value_or(ImportRecord());
    }
    QString status() const { return toolkit.statusLabel.text(); }
    /// An empty destination and a phone without files, for the next case of a table.
    void startOver() {
        QDir(destination).removeRecursively();
        controller->receipts() = ImportRecord();
        toolkit.sheets.clear();
        phone->mediaFiles_.reset();
    }
};

TEST_F(ImportRunTest, CopiesEachFileInTurnAndRecordsEveryVerifiedCopy) {
    QList<FakeFilePtr> photos;
    for (int i = 1; i <= 3; ++i) {
        photos.append(addPhoto(QStringLiteral("IMG_000%1.JPG").arg(i), 100 * i, "2024-03-07T12:00:00Z"));
    }
    connectReadyPhone();
    controller->importAllRemaining();
    EXPECT_TRUE(controller->isBusy());
    EXPECT_EQ(toolkit.controlStates(), QList<bool>(9, false));
    EXPECT_EQ(toolkit.progress.maxValue(), 600) << "the bar counts the bytes the phone reports";

    const int reloadsBefore = toolkit.table.reloads;
    for (int i = 0; i < 3; ++i) {
        // Small files are all asked for at once, each once.
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(photos[j]->downloadRequests.size(), j >= i ? 1 : 0);
        }
        const DownloadOptions& options = photos[i]->downloadRequests[0].options;
        EXPECT_EQ(options.downloadsDirectory, dayFolder("2024-03-07"));
        EXPECT_EQ(options.saveAsFilename, QStringLiteral("IMG_000%1.JPG").arg(i + 1));
        EXPECT_FALSE(options.overwrite);
        EXPECT_TRUE(options.downloadSidecarFiles);
        photos[i]->answerDownload(QByteArray(100 * (i + 1), 'x'), From::OtherThread);
        // Nothing changes until the main thread runs the completion.
        EXPECT_EQ(controller->runTally().verified, quint64(i));
        const qsizetype statusWrites = toolkit.statusLabel.history.size();
        const qsizetype summaryWrites = toolkit.summaryLabel.history.size();
        const double bar = toolkit.progress.value();
        drainMainQueue();
        EXPECT_EQ(controller->receipts().size(), i + 1);
        // A copied file changes its own row, whatever the size of the catalogue.
        EXPECT_EQ(toolkit.table.cellReloads.last(), (std::pair<int, QList<int>>{i, {4}}));
        if (i < 2) {
            EXPECT_EQ(toolkit.table.reloads, reloadsBefore);
            // The status line, the counts and the bar wait for the timer, however many files arrive
            // in between: a screen reader hears them at its pace, not at the phone's.
            EXPECT_EQ(toolkit.statusLabel.history.size(), statusWrites);
            EXPECT_EQ(toolkit.summaryLabel.history.size(), summaryWrites);
            EXPECT_EQ(toolkit.progress.value(), bar);
            controller->showTransferProgress();
            EXPECT_TRUE(toolkit.summaryLabel.text().startsWith(QStringLiteral("3 medios · %1 verificados").arg(i + 1)));
            EXPECT_EQ(toolkit.progress.value(), 100 * (i + 1) * (i + 2) / 2);
        }
    }

    const QString summary = QStringLiteral("Importación terminada: 3 correctos, 0 con error.");
    EXPECT_EQ(
        toolkit.statusLabel.history.mid(
            toolkit.statusLabel.history.indexOf(QStringLiteral("Preparando 3 archivo(s)…"))),
        (QStringList{QStringLiteral("Preparando 3 archivo(s)…"),
                     QStringLiteral("Copiando 1 de 3: IMG_0001.JPG · 0 bytes de 600 bytes"),
                     QStringLiteral("Copiando 2 de 3: IMG_0002.JPG · 100 bytes de 600 bytes"),
                     QStringLiteral("Copiando 3 de 3: IMG_0003.JPG · 300 bytes de 600 bytes"), summary}));
    EXPECT_EQ(sheetTitles(), QStringList{summary});
    EXPECT_EQ(toolkit.sheets[0].alert.style, AlertStyle::Informational);
    EXPECT_FALSE(controller->isBusy());
    EXPECT_EQ(toolkit.progress.value(), 600) << "the bar ends full, not back at nothing";
    EXPECT_FALSE(controller->importRun());
    EXPECT_EQ(controller->runTally().verified, 3u);
    // At the end of the run the receipts are in the property list itself.
    const ImportRecord saved =
        ImportRecordCodec::decode(readFile(destination + QStringLiteral("/.QuelmarImporter/importados.plist")))
            .value_or(ImportRecord());
    EXPECT_EQ(saved.size(), 3);
    for (const FakeFilePtr& file : photos) {
        EXPECT_TRUE(controller->isFileImported(*file));
        const Receipt* receipt = saved.find(controller->keyForFile(*file));
        ASSERT_TRUE(receipt);
        EXPECT_EQ(receipt->dispositivo, QStringLiteral("Mi iPhone"));
        EXPECT_TRUE(receipt->importado.has_value());
    }
}

TEST_F(ImportRunTest, VerifiesEachCopyAgainstTheReportedSize) {
    struct Case {
        const char* what;
        qint64 reported;
        QByteArray written;
        MaybeError error;
        std::optional<QString> savedName;
        bool verified;
        QString failureStatus;
        QString landedAs;
    };
    const Case cases[] = {
        {"same size", 1000, QByteArray(1000, 'x'), {}, {}, true, {}, QStringLiteral("IMG.JPG")},
        {"short copy",
         1000,
         QByteArray(900, 'x'),
         {},
         {},
         false,
         QStringLiteral("No se verificó IMG.JPG: la copia mide 900 bytes y el original 1,0 kB"),
         QStringLiteral("IMG.JPG")},
        {"phone reports no size", 0, QByteArray(500, 'x'), {}, {}, true, {}, QStringLiteral("IMG.JPG")},
        {"negative size counts as none",
         -5,
         QByteArray(500, 'x'),
         {},
         {},
         true,
         {},
         QStringLiteral("IMG.JPG")},
        {"empty copy of an unsized file",
         0,
         QByteArray(),
         {},
         {},
         false,
         QStringLiteral("No se verificó IMG.JPG: la copia mide 0 bytes y el original 0 bytes"),
         QStringLiteral("IMG.JPG")},
        {"error despite a full copy",
         1000,
         QByteArray(1000, 'x'),
         Error{{}, 1, QStringLiteral("Se perdió la conexión")},
         {},
         false,
         QStringLiteral("No se pudo copiar IMG.JPG: Se perdió la conexión"),
         QStringLiteral("IMG.JPG")},
        {"saved under another name",
         1000,
         QByteArray(1000, 'x'),
         {},
         QStringLiteral("IMG-2.JPG"),
         true,
         {},
         QStringLiteral("IMG-2.JPG")},
        {"saved name with a path keeps its last part",
         1000,
         QByteArray(1000, 'x'),
         {},
         QStringLiteral("sub/IMG-3.JPG"),
         true,
         {},
         QStringLiteral("IMG-3.JPG")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startOver();
        FakeFilePtr file = addPhoto(QStringLiteral("IMG.JPG"), c.reported, "2024-03-07T12:00:00Z");
        connectReadyPhone();
        controller->importAllRemaining();
        ASSERT_EQ(file->downloadRequests.size(), 1);
        const QString folder = file->downloadRequests[0].options.downloadsDirectory;
        if (c.savedName && c.savedName->contains(QLatin1Char('/'))) {
            // The copy really lands under the last part; the phone's text carries a path anyway.
            writeFile(folder + QLatin1Char('/') + c.landedAs, c.written);
            DownloadCompletion completion = file->downloadRequests.takeFirst().completion;
            completion(*c.savedName, c.error);
        } else {
            file->answerDownload(c.written, From::MainThread, c.error, c.savedName);
        }
        drainMainQueue();
        EXPECT_EQ(controller->runTally().verified, c.verified ? 1u : 0u);
        EXPECT_EQ(controller->runTally().failed, c.verified ? 0u : 1u);
        const Receipt* receipt = controller->receipts().find(controller->keyForFile(*file));
        EXPECT_EQ(receipt != nullptr, c.verified);
        if (receipt) {
            EXPECT_EQ(receipt->ruta, folder + QLatin1Char('/') + c.landedAs);
            EXPECT_EQ(receipt->tamano, quint64(c.written.size()));
        } else {
            EXPECT_TRUE(toolkit.statusLabel.history.contains(c.failureStatus))
                << toolkit.statusLabel.history.join(QLatin1Char('\n')).toStdString();
            // What the phone wrote stays where it is.
            EXPECT_EQ(QFileInfo(folder + QLatin1Char('/') + c.landedAs).size(), c.written.size());
        }
        EXPECT_EQ(sheetTitles().last(), QStringLiteral("Importación terminada: %1 correctos, %2 con error.")
                                            .arg(c.verified ? 1 : 0)
                                            .arg(c.verified ? 0 : 1));
    }
}

TEST_F(ImportRunTest, AFileWhoseFolderCannotBeMadeFailsAndTheOthersGoOn) {
    FakeFilePtr first = addPhoto(QStringLiteral("A.JPG"), 3, "2024-03-07T12:00:00Z");
    FakeFilePtr blocked = addPhoto(QStringLiteral("B.JPG"), 3, "2024-03-08T12:00:00Z");
    FakeFilePtr last = addPhoto(QStringLiteral("C.JPG"), 3, "2024-03-09T12:00:00Z");
    connectReadyPhone();
    writeFile(dayFolder("2024-03-08"), "un archivo donde va la carpeta");
    const int reloads = toolkit.table.reloads;
    controller->importAllRemaining();
    // The failed row is shown before the run waits for the next file.
    EXPECT_GT(toolkit.table.reloads, reloads);
    EXPECT_TRUE(blocked->downloadRequests.isEmpty());
    first->answerDownload("abc");
    drainMainQueue();
    EXPECT_TRUE(toolkit.statusLabel.history.contains(
        QStringLiteral("Error creando carpeta: %1").arg(QString::fromLocal8Bit(strerror(ENOTDIR)))));
    ASSERT_EQ(last->downloadRequests.size(), 1);
    controller->showTransferProgress();
    EXPECT_EQ(toolkit.statusLabel.text(), QStringLiteral("Copiando 3 de 3: C.JPG · 6 bytes de 9 bytes"));
    const QString reason =
        QStringLiteral("No se pudo crear la carpeta: %1").arg(QString::fromLocal8Bit(strerror(ENOTDIR)));
    EXPECT_EQ(controller->cellForColumn(QStringLiteral("state"), 1)->text, QStringLiteral("✗ ") + reason);
    last->answerDownload("abc");
    drainMainQueue();
    EXPECT_EQ(sheetTitles(), QStringList{QStringLiteral("Importación terminada: 2 correctos, 1 con error.")});
    EXPECT_EQ(toolkit.sheets.constLast().alert.details, QStringLiteral("B.JPG: ") + reason);
}

TEST_F(ImportRunTest, ADayFolderTakenAwayDuringARunIsMadeAgainAfterTheFileItFailed) {
    // Enough files that some are asked for only after the folder has gone.
    QList<FakeFilePtr> photos;
    for (int i = 0; i < 40; ++i) {
        photos.append(addPhoto(QStringLiteral("IMG_%1.JPG").arg(i), 3, "2024-03-07T12:00:00Z"));
    }
    connectReadyPhone();
    controller->importAllRemaining();
    photos[0]->answerDownload("abc");
    drainMainQueue();
    ASSERT_TRUE(QDir(dayFolder("2024-03-07")).removeRecursively());
    for (int i = 1; i < 40; ++i) {
        ASSERT_EQ(photos[i]->downloadRequests.size(), 1);
        photos[i]->answerDownload("abc");
        drainMainQueue();
    }
    // The 32 downloads already sent into the folder that went fail and stay pending: a copy never
    // lands anywhere but in the folder that was opened for it. Those asked for after the first
    // failure go into the folder made again. The first one's copy went with the folder before it was
    // made durable: it is not counted as imported either.
    EXPECT_EQ(sheetTitles(),
              QStringList{QStringLiteral("Importación terminada: 7 correctos, 33 con error.")});
    EXPECT_EQ(QDir(dayFolder("2024-03-07")).entryList(QDir::Files).size(), 7);
    EXPECT_EQ(controller->remainingFiles(), CameraFileList(photos.cbegin(), photos.cbegin() + 33));
}

TEST_F(ImportRunTest, SmallFilesAreAskedForManyAtATimeAndLargeOnesTwoAtATime) {
    struct Case {
        const char* what;
        int files;
        qint64 size;
        int askedAtOnce;
    };
    const Case cases[] = {
        {"100 KiB photos", 40, 100 * 1024, 32},
        {"2 MiB photos", 10, 2 * 1024 * 1024, 4},
        {"100 MiB videos", 5, 100 * 1024 * 1024, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startOver();
        QList<FakeFilePtr> photos;
        for (int i = 0; i < c.files; ++i) {
            photos.append(addPhoto(QStringLiteral("IMG_%1.JPG").arg(i), c.size, "2024-03-07T12:00:00Z"));
        }
        connectReadyPhone();
        controller->importAllRemaining();
        const auto asked = [&] {
            return std::count_if(photos.cbegin(), photos.cend(),
                                 [](const FakeFilePtr& photo) { return !photo->downloadRequests.isEmpty(); });
        };
        EXPECT_EQ(asked(), c.askedAtOnce);
        // One more as each arrives, to the end of the run.
        for (int i = 0; i < c.files; ++i) {
            ASSERT_EQ(photos[i]->downloadRequests.size(), 1);
            photos[i]->answerDownloadOfSize(c.size);
            drainMainQueue();
            EXPECT_EQ(asked(), std::min(c.askedAtOnce, c.files - i - 1));
        }
        EXPECT_EQ(
            sheetTitles(),
            QStringList{QStringLiteral("Importación terminada: %1 correctos, 0 con error.").arg(c.files)});
    }
}

TEST_F(ImportRunTest, ThousandsOfFolderFailuresEndTheRunWithoutGrowingTheStack) {
    writeFile(destination + QStringLiteral("/Importaciones iPhone"), "bloqueo");
    for (int i = 0; i < 20000; ++i) {
        addPhoto(QStringLiteral("IMG_%1.JPG").arg(i), 1, "2024-03-07T12:00:00Z");
    }
    connectReadyPhone();
    controller->importAllRemaining();
    EXPECT_EQ(controller->runTally().failed, 20000u);
    EXPECT_EQ(sheetTitles(),
              QStringList{QStringLiteral("Importación terminada: 0 correctos, 20000 con error.")});
    EXPECT_FALSE(controller->isBusy());
}

TEST_F(ImportRunTest, UnwritableDestinationStartsNoRun) {
    writeFile(destination, "un archivo en lugar de la carpeta");
    FakeFilePtr file = addPhoto(QStringLiteral("A.JPG"), 3, "2024-03-07T12:00:00Z");
    connectReadyPhone();
    controller->importAllRemaining();
    EXPECT_EQ(sheetTitles(), QStringList{QStringLiteral("No se puede escribir en el destino: %1")
                                             .arg(QString::fromLocal8Bit(strerror(ENOTDIR)))});
    EXPECT_FALSE(controller->isBusy());
    EXPECT_FALSE(controller->importRun());
    EXPECT_TRUE(file->downloadRequests.isEmpty());
}

TEST_F(ImportRunTest, ARecordThatCannotBeWrittenStartsNoRun) {
    const QString metadata = destination + QStringLiteral("/.QuelmarImporter");
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::vector<int> errnoValues; // the system may describe it either way
    };
    const Case cases[] = {
        {"the metadata folder is a file", [&] { writeFile(metadata, "x"); }, {EEXIST, ENOTDIR}},
        {"the record is a folder",
         [&] { QDir().mkpath(metadata + QStringLiteral("/importados.plist")); },
         {EISDIR}},
    };
    FakeFilePtr file = addPhoto(QStringLiteral("A.JPG"), 3, "2024-03-07T12:00:00Z");
    connectReadyPhone();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(destination).removeRecursively();
        QFile::remove(destination);
        c.prepare();
        toolkit.sheets.clear();
        controller->importAllRemaining();
        QStringList accepted;
        for (int value : c.errnoValues) {
            accepted.append(QStringLiteral("No se puede guardar el registro de importación: %1")
                                .arg(QString::fromLocal8Bit(strerror(value))));
        }
        ASSERT_EQ(sheetTitles().size(), 1);
        EXPECT_TRUE(accepted.contains(sheetTitles()[0])) << sheetTitles()[0].toStdString();
        EXPECT_FALSE(controller->isBusy());
        EXPECT_TRUE(file->downloadRequests.isEmpty());
    }
}

TEST_F(ImportRunTest, ReceiptsThatCannotBeWrittenStopTheRunAndDeleteNothing) {
    FakeFilePtr a = addPhoto(QStringLiteral("A.JPG"), 3, "2024-03-07T12:00:00Z");
    FakeFilePtr b = addPhoto(QStringLiteral("B.JPG"), 3, "2024-03-08T12:00:00Z");
    connectReadyPhone();
    const QString earlier = markImported(addPhoto(QStringLiteral("antes.JPG"), 5, "2024-01-01T00:00:00Z"));
    toolkit.checkbox.on_ = true;
    controller->importAllRemaining();
    a->answerDownload("abc");
    drainMainQueue();
    // The journal's place is taken by a folder: the receipts of the run cannot be written.
    QDir().mkpath(destination + QStringLiteral("/.QuelmarImporter/importados.diario/bloqueo"));
    b->answerDownload("abc");
    drainMainQueue();

    const QString stopped = QStringLiteral("La importación se detuvo: no se pudo guardar el registro. 0 correctos, 2 con error.");
    EXPECT_EQ(sheetTitles(), (QStringList{QStringLiteral("No se pudo guardar el registro de importación."), stopped}));
    EXPECT_EQ(toolkit.statusLabel.text(), stopped);
    EXPECT_FALSE(controller->isBusy());
    EXPECT_TRUE(phone->deleteRequests.isEmpty());
    // The copies stay on disk for a later run to adopt, but nothing counts them as recorded.
    EXPECT_EQ(readFile(dayFolder("2024-03-08") + QStringLiteral("/B.JPG")), "abc");
    EXPECT_FALSE(controller->isFileImported(*a));
    EXPECT_FALSE(controller->isFileImported(*b));
    EXPECT_EQ(controller->runTally().verified, 0u);
    EXPECT_TRUE(QFileInfo::exists(earlier));
    EXPECT_EQ(controller->receipts().size(), 1);
}

/// Group flushes held on threads of their own until the test lets each go: what the run does while
/// a flush waits on the disk. One never let go runs by itself after a while, so that a run waiting
/// for it fails the test instead of hanging it.
class HeldFlushes {
public:
    HeldFlushes() = default;
    HeldFlushes(const HeldFlushes&) = delete;
    HeldFlushes& operator=(const HeldFlushes&) = delete;
    ~HeldFlushes() {
        for (std::thread& releaser : releasers_) {
            releaser.join();
        }
        for (size_t i = 0; i < threads_.size(); ++i) {
            if (!opened_[i]) {
                gates_[i].set_value();
            }
            if (threads_[i].joinable()) {
                threads_[i].join();
            }
        }
    }
    void hold(std::function<void()> flush) {
        gates_.emplace_back();
        opened_.push_back(false);
        threads_.emplace_back([this, flush = std::move(flush), opened = gates_.back().get_future()] {
            opened.wait_for(std::chrono::seconds(10));
            flush();
            ++finished_;
        });
    }
    size_t held() const { return threads_.size() - released_; }
    /// How many flushes have made their copies durable.
    int finished() const { return finished_; }
    /// Lets the oldest held flush run, and hands its answer to the controller.
    void letOldestGo() {
        const size_t oldest = released_++;
        opened_[oldest] = true;
        gates_[oldest].set_value();
        threads_[oldest].join();
        drainMainQueue();
    }
    /// Lets the oldest held flush run a moment from now: for a controller that waits for it.
    void letOldestGoShortly() {
        const size_t oldest = released_++;
        opened_[oldest] = true;
        releasers_.emplace_back([gate = &gates_[oldest]] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            gate->set_value();
        });
    }

private:
    std::deque<std::promise<void>> gates_;
    std::deque<bool> opened_;
    std::deque<std::thread> threads_;
    std::vector<std::thread> releasers_;
    size_t released_ = 0;
    std::atomic<int> finished_ = 0;
};

class GroupFlushTest : public ImportRunTest {
protected:
    void SetUp() override {
        recordWriter = [this](std::function<void()> flush) { flushes.hold(std::move(flush)); };
        launch();
    }
    QList<FakeFilePtr> addPhotos(int count) {
        QList<FakeFilePtr> added;
        for (int i = 0; i < count; ++i) {
            added.append(phone->addFile(photo(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')), 1,
                                              utc("2024-03-07T00:00:00Z").addSecs(i))));
        }
        return added;
    }
    /// Answers the downloads the phone is asked for, in turn, until it is asked for none or `limit`
    /// are answered; returns how many were.
    int answerWhatIsAsked(const QList<FakeFilePtr>& files, int limit = std::numeric_limits<int>::max()) {
        int answered = 0;
        for (const FakeFilePtr& file : files) {
            if (answered == limit || file->downloadRequests.isEmpty()) {
                continue;
            }
            file->answerDownload("x");
            drainMainQueue();
            ++answered;
        }
        return answered;
    }
    qsizetype receiptsOnDisk() const {
        return RecordStore(destination + QStringLiteral("/.QuelmarImporter")).load().record.size();
    }

    HeldFlushes flushes;
};

TEST_F(GroupFlushTest, TheRunGoesOnWhileAGroupIsFlushedAndWaitsOnceTheNextIsFull) {
    const QList<FakeFilePtr> files = addPhotos(600);
    connectReadyPhone();
    controller->importAllRemaining();
    // A full group goes to the disk and the next one gathers meanwhile, but no further: two groups
    // and the 31 small files already asked for when the second filled up.
    EXPECT_EQ(answerWhatIsAsked(files), 543);
    EXPECT_EQ(flushes.held(), 1u);
    // No receipt reaches the disk before its group's copies are durable.
    EXPECT_EQ(receiptsOnDisk(), 0);
    EXPECT_EQ(controller->receipts().size(), 543);

    // The first group is recorded; the second goes at once, and the phone is asked again.
    flushes.letOldestGo();
    EXPECT_EQ(receiptsOnDisk(), 256);
    EXPECT_EQ(flushes.held(), 1u);
    flushes.letOldestGo();
    EXPECT_EQ(receiptsOnDisk(), 543);
    EXPECT_EQ(answerWhatIsAsked(files), 57);
    EXPECT_EQ(flushes.held(), 0u);
    EXPECT_EQ(status(), QStringLiteral("Importación terminada: 600 correctos, 0 con error."));
    EXPECT_EQ(recordOnDisk().size(), 600);
}

TEST_F(GroupFlushTest, AGroupThatCannotBeRecordedStopsTheRunAndTakesBackWhatCameAfter) {
    const QList<FakeFilePtr> files = addPhotos(300);
    connectReadyPhone();
    toolkit.checkbox.on_ = true;
    controller->importAllRemaining();
    EXPECT_EQ(answerWhatIsAsked(files, 266), 266);
    ASSERT_EQ(flushes.held(), 1u);
    // The journal's place is taken by a folder: the flushed group's receipts cannot be written.
    QDir().mkpath(destination + QStringLiteral("/.QuelmarImporter/importados.diario/bloqueo"));
    flushes.letOldestGo();

    const QString stopped = QStringLiteral(
        "La importación se detuvo: no se pudo guardar el registro. 0 correctos, 266 con error.");
    EXPECT_EQ(sheetTitles(),
              (QStringList{QStringLiteral("No se pudo guardar el registro de importación."), stopped}));
    EXPECT_FALSE(controller->isBusy());
    EXPECT_TRUE(phone->deleteRequests.isEmpty());
    // The ten copies verified after the group went count no more than the group's: the run stopped.
    EXPECT_EQ(controller->receipts().size(), 0);
    EXPECT_EQ(controller->runTally().verified, 0u);
    EXPECT_EQ(recordOnDisk().size(), 0);
    EXPECT_EQ(controller->remainingFiles().size(), 300);
    // So do their rows and the counts, which showed them imported while the group was on its way.
    EXPECT_TRUE(toolkit.summaryLabel.text().startsWith(QStringLiteral("300 medios · 0 verificados")))
        << toolkit.summaryLabel.text().toStdString();
    EXPECT_EQ(controller->cellForColumn(QStringLiteral("state"), 265)->text,
              QStringLiteral("✗ No se pudo guardar el registro de importación"));
    // Their copies stay for a later run to adopt.
    EXPECT_EQ(QDir(dayFolder("2024-03-07")).entryList(QDir::Files).size(), 266);

    // The downloads still under way when it stopped arrive later: they are not recorded either, and
    // do not fail one sheet at a time.
    EXPECT_GT(answerWhatIsAsked(files), 0);
    EXPECT_EQ(toolkit.sheets.size(), 2);
    EXPECT_EQ(controller->receipts().size(), 0);
    EXPECT_EQ(controller->remainingFiles().size(), 300);
    EXPECT_GT(QDir(dayFolder("2024-03-07")).entryList(QDir::Files).size(), 266);
}

TEST_F(GroupFlushTest, DeleteAfterImportWaitsUntilTheGroupInFlightIsRecorded) {
    const QList<FakeFilePtr> files = addPhotos(258);
    connectReadyPhone();
    toolkit.checkbox.on_ = true;
    controller->importAllRemaining();
    EXPECT_EQ(answerWhatIsAsked(files, 256), 256);
    ASSERT_EQ(flushes.held(), 1u);
    // The last two files end the run while the first group is still on its way to the disk.
    flushes.letOldestGoShortly();
    EXPECT_EQ(answerWhatIsAsked(files), 2);

    // Asked only once the group's copies are durable and every receipt is on disk.
    ASSERT_EQ(phone->deleteRequests.size(), 1);
    EXPECT_EQ(flushes.finished(), 1);
    EXPECT_EQ(phone->deleteRequests[0].files.size(), 258);
    EXPECT_EQ(receiptsOnDisk(), 258);
}

TEST_F(GroupFlushTest, AnUnpluggedPhoneLeavesNoReceiptInMemoryOnlyForTheDeletionThatFollows) {
    const QList<FakeFilePtr> files = addPhotos(600);
    connectReadyPhone();
    controller->importAllRemaining();
    // One group flushing, the next full, nothing more asked of the phone: then the cable goes.
    EXPECT_EQ(answerWhatIsAsked(files), 543);
    ASSERT_EQ(flushes.held(), 1u);
    flushes.letOldestGoShortly();
    browser->unplug(phone);
    // The run ended as a lock ends it: its record settled, every verified copy's receipt on disk.
    EXPECT_FALSE(controller->importRun());
    EXPECT_EQ(receiptsOnDisk(), 543);

    connectReadyPhone();
    controller->confirmDeleteImported();
    ASSERT_EQ(toolkit.sheets.size(), 2);
    EXPECT_EQ(toolkit.sheets.last().alert.messageText, QStringLiteral("¿Borrar 543 archivo(s) ya importados?"));
    toolkit.sheets.last().handler(AlertFirstButtonReturn, {});
    ASSERT_EQ(phone->deleteRequests.size(), 1);
    const ImportRecord onDisk = RecordStore(destination + QStringLiteral("/.QuelmarImporter")).load().record;
    for (const CameraFilePtr& file : phone->deleteRequests[0].files) {
        EXPECT_TRUE(onDisk.find(controller->keyForFile(*file))) << controller->fileNameForFile(*file).toStdString();
    }
}

TEST_F(GroupFlushTest, ALateAnswerOfAnEndedRunNeverStrandsTheRunWaitingForItsGroup) {
    const QList<FakeFilePtr> files = addPhotos(600);
    const QList<FakeFilePtr> firstFiles = files.mid(0, 599);
    connectReadyPhone();
    // A first run asks for the last file, then the phone goes away before it answers.
    toolkit.table.selection_ = {599};
    controller->importSelected();
    ASSERT_EQ(files[599]->downloadRequests.size(), 1);
    browser->unplug(phone);
    connectReadyPhone();
    toolkit.sheets.clear();

    controller->importAllRemaining();
    EXPECT_EQ(answerWhatIsAsked(firstFiles), 543);
    ASSERT_EQ(flushes.held(), 1u);
    // The earlier run's answer arrives while this one waits for its group: it joins the next group
    // and takes nothing away from the wait.
    files[599]->answerDownload("x");
    drainMainQueue();
    EXPECT_EQ(flushes.held(), 1u);
    EXPECT_TRUE(controller->isBusy());
    flushes.letOldestGo();
    flushes.letOldestGo();
    // The run goes on: the phone is asked again.
    EXPECT_EQ(answerWhatIsAsked(firstFiles), 56);
    EXPECT_EQ(answerWhatIsAsked({files[599]}), 1);
    EXPECT_EQ(sheetTitles(), QStringList{QStringLiteral("Importación terminada: 600 correctos, 0 con error.")});
    EXPECT_EQ(receiptsOnDisk(), 600);
}

TEST_F(ImportRunTest, ACopyArrivingAfterTheDestinationChangedIsRecordedBesideItself) {
    FakeFilePtr a = addPhoto(QStringLiteral("A.JPG"), 3, "2024-03-07T12:00:00Z");
    connectReadyPhone();
    controller->importAllRemaining();
    ASSERT_EQ(a->downloadRequests.size(), 1);
    browser->unplug(phone);
    const QString other = temp.filePath(QStringLiteral("otra"));
    controller->chooseDestination();
    toolkit.chooserHandlers.takeFirst()(other);
    ASSERT_EQ(controller->destination(), other);

    a->answerDownload("abc", From::OtherThread);
    drainMainQueue();
    const QString key = fileKey(*a, phone.get());
    const ImportRecord first = RecordStore(destination + QStringLiteral("/.QuelmarImporter")).load().record;
    ASSERT_TRUE(first.find(key));
    EXPECT_TRUE(first.find(key)->ruta->startsWith(destination + QLatin1Char('/')));
    EXPECT_FALSE(controller->receipts().find(key)) << "the record in use is the other destination's";
    EXPECT_FALSE(RecordStore(other + QStringLiteral("/.QuelmarImporter")).load().record.find(key));
}

TEST_F(ImportRunTest, ALinkBelowTheDestinationIsNeverFollowed) {
    // Copies sent through a link would land outside the destination, and their originals could
    // then be deleted on the strength of copies kept nowhere the user looks.
    const QString elsewhere = temp.filePath(QStringLiteral("fuera"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    struct Case {
        const char* what;
        QString link; ///< made a symbolic link to `elsewhere`
    };
    const Case cases[] = {
        {"the phone's folder", QStringLiteral("/Importaciones iPhone/Mi iPhone")},
        {"the year folder", QStringLiteral("/Importaciones iPhone/Mi iPhone/2024")},
        {"the day folder", QStringLiteral("/Importaciones iPhone/Mi iPhone/2024/2024-03-07")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startOver();
        FakeFilePtr a = addPhoto(QStringLiteral("A.JPG"), 3, "2024-03-07T12:00:00Z");
        connectReadyPhone();
        const QString linkPath = destination + c.link;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(linkPath).absolutePath()));
        ASSERT_TRUE(QFile::link(elsewhere, linkPath));
        toolkit.checkbox.on_ = true;
        controller->importAllRemaining();
        EXPECT_TRUE(a->downloadRequests.isEmpty());
        EXPECT_EQ(sheetTitles().last(), QStringLiteral("Importación terminada: 0 correctos, 1 con error."));
        EXPECT_EQ(controller->cellForColumn(QStringLiteral("state"), 0)->text,
                  QStringLiteral("✗ No se pudo crear la carpeta: «%1» es un enlace simbólico; "
                                 "las copias nunca siguen enlaces dentro del destino")
                      .arg(linkPath));
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
        EXPECT_TRUE(phone->deleteRequests.isEmpty());
        browser->unplug(phone);
        QFile::remove(linkPath);
    }

    // A day folder swapped for a link while its copy was on its way: the copy is not found through
    // the link, and nothing is recorded or deleted.
    startOver();
    FakeFilePtr b = addPhoto(QStringLiteral("B.JPG"), 3, "2024-03-07T12:00:00Z");
    connectReadyPhone();
    toolkit.checkbox.on_ = true;
    controller->importAllRemaining();
    ASSERT_EQ(b->downloadRequests.size(), 1);
    const QString day = dayFolder("2024-03-07");
    ASSERT_TRUE(QDir().rename(day, day + QStringLiteral(".aparte")));
    writeFile(elsewhere + QStringLiteral("/B.JPG"), "abc");
    ASSERT_TRUE(QFile::link(elsewhere, day));
    b->answerDownload("abc");
    drainMainQueue();
    // It went into the folder that was opened for it, wherever that is now: never through the link.
    EXPECT_TRUE(QFileInfo::exists(day + QStringLiteral(".aparte/B.JPG")));
    EXPECT_TRUE(phone->deleteRequests.isEmpty()) << "a copy reached through a link vouches for nothing";
}

TEST_F(ImportRunTest, ACompanionThatCouldNotBeCopiedIsNamedAndKeepsItsOriginalOnThePhone) {
    FakeFilePtr edited = addPhoto(QStringLiteral("IMG_0001.HEIC"), 3, "2024-03-07T12:00:00Z");
    FakeFilePtr plain = addPhoto(QStringLiteral("IMG_0002.HEIC"), 3, "2024-03-07T13:00:00Z");
    connectReadyPhone();
    toolkit.checkbox.on_ = true;
    controller->importAllRemaining();
    ASSERT_EQ(edited->downloadRequests.size(), 1);
    // The phone copied the photo but not its edits.
    const std::shared_ptr<DownloadReport> report = edited->downloadRequests[0].options.report;
    ASSERT_TRUE(report);
    report->failed.append(QStringLiteral("IMG_0001.AAE: Se perdió la conexión"));
    edited->answerDownload("abc");
    plain->answerDownload("abc");
    drainMainQueue();

    const QString reason = QStringLiteral("no se copió su archivo de edición (IMG_0001.AAE: Se perdió la "
                                          "conexión); el original no se borra del iPhone al terminar la "
                                          "importación");
    EXPECT_EQ(controller->cellForColumn(QStringLiteral("state"), 0)->text,
              QStringLiteral("✓ Importado y verificado; ") + reason);
    EXPECT_TRUE(controller->isFileImported(*edited));
    ASSERT_EQ(phone->deleteRequests.size(), 1);
    EXPECT_EQ(phone->deleteRequests[0].files, CameraFileList{plain}) << "its edits would be lost with it";
    // The alert that closes the run names it.
    phone->deleteRequests[0].completion(DeleteResult{CameraFileList{plain}, {}}, std::nullopt);
    drainMainQueue();
    EXPECT_TRUE(toolkit.sheets.last().alert.details.contains(QStringLiteral("IMG_0001.HEIC: ") + reason))
        << toolkit.sheets.last().alert.details.toStdString();
}

TEST_F(ImportRunTest, APhotoWhoseEditsWereNotCopiedStaysOnThePhoneWithTheFilesItLeavesWith) {
    // A Live Photo: the phone deletes its still and its video together.
    CameraFileAttributes still = photo(QStringLiteral("IMG_0001.HEIC"), 3, utc("2024-03-07T12:00:00Z"));
    CameraFileAttributes video = photo(QStringLiteral("IMG_0001.MOV"), 3, utc("2024-03-07T12:00:01Z"));
    still.groupUUID = video.groupUUID = QStringLiteral("G");
    FakeFilePtr edited = phone->addFile(still);
    FakeFilePtr itsVideo = phone->addFile(video);
    FakeFilePtr plain = addPhoto(QStringLiteral("IMG_0002.HEIC"), 3, "2024-03-07T13:00:00Z");
    connectReadyPhone();
    toolkit.checkbox.on_ = true;
    controller->importAllRemaining();
    ASSERT_EQ(edited->downloadRequests.size(), 1);
    edited->downloadRequests[0].options.report->failed.append(QStringLiteral("IMG_0001.AAE: Se perdió la conexión"));
    for (const FakeFilePtr& file : {edited, itsVideo, plain}) {
        file->answerDownload("abc");
    }
    drainMainQueue();

    // The video's copy is whole, but taking it would take the still, and its edits, along.
    ASSERT_EQ(phone->deleteRequests.size(), 1);
    EXPECT_EQ(phone->deleteRequests[0].files, CameraFileList{plain});
}

TEST_F(ImportRunTest, ACopyTheDiskGivesBackChangedFailsAndLeavesNothingUnderThePhotosName) {
    FakeFilePtr changed = addPhoto(QStringLiteral("IMG_0001.JPG"), 4, "2024-03-07T12:00:00Z");
    FakeFilePtr kept = addPhoto(QStringLiteral("IMG_0002.JPG"), 4, "2024-03-07T13:00:00Z");
    // A disk that acknowledged a write it did not keep: one byte of the first copy differs once it
    // is read back.
    RecordStore::beforeReadBack = [](const QString& copyPath) {
        if (copyPath.endsWith(QLatin1String("IMG_0001.JPG"))) {
            QFile copy(copyPath);
            if (copy.open(QIODevice::ReadWrite)) {
                copy.write("X");
            }
        }
    };
    connectReadyPhone();
    toolkit.checkbox.on_ = true;
    controller->importAllRemaining();
    changed->answerDownload("abcd");
    kept->answerDownload("efgh");
    drainMainQueue();
    RecordStore::beforeReadBack = nullptr;

    const QString reason = QStringLiteral("la copia guardada no coincide con lo que envió el iPhone");
    EXPECT_EQ(controller->runTally().verified, 1u);
    EXPECT_EQ(controller->runTally().failed, 1u);
    EXPECT_EQ(controller->remainingFiles(), CameraFileList{changed});
    EXPECT_EQ(controller->cellForColumn(QStringLiteral("state"), 0)->text, QStringLiteral("✗ No se verificó: ") + reason);
    EXPECT_FALSE(QFileInfo::exists(dayFolder("2024-03-07") + QStringLiteral("/IMG_0001.JPG")));
    ASSERT_EQ(phone->deleteRequests.size(), 1);
    EXPECT_EQ(phone->deleteRequests[0].files, CameraFileList{kept});
    // The receipt on disk keeps the digest its copy was checked against.
    const ImportRecord onDisk = RecordStore(destination + QStringLiteral("/.QuelmarImporter")).load().record;
    EXPECT_FALSE(onDisk.find(controller->keyForFile(*changed)));
    const Receipt* receipt = onDisk.find(controller->keyForFile(*kept));
    ASSERT_TRUE(receipt);
    QFile copy(dayFolder("2024-03-07") + QStringLiteral("/IMG_0002.JPG"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(receipt->huella, digestOfFile(copy.handle(), false));
    EXPECT_TRUE(receipt->huella->startsWith(QLatin1String("xxh3-128:")));
}

TEST_F(ImportRunTest, ACopyChangedBetweenItsArrivalAndItsFlushFails) {
    FakeFilePtr changed = addPhoto(QStringLiteral("IMG_0001.JPG"), 4, "2024-03-07T12:00:00Z");
    FakeFilePtr kept = addPhoto(QStringLiteral("IMG_0002.JPG"), 4, "2024-03-07T13:00:00Z");
    connectReadyPhone();
    controller->importAllRemaining();
    // Another program, or a failing cable, changed the copy before the group was flushed: what the
    // disk holds then is consistent with itself, but not what the phone sent.
    changed->answerDownloadChangedAfterArrival("abcd", "abXd");
    kept->answerDownload("efgh");
    drainMainQueue();

    EXPECT_EQ(controller->runTally().verified, 1u);
    EXPECT_EQ(controller->remainingFiles(), CameraFileList{changed});
    EXPECT_EQ(controller->cellForColumn(QStringLiteral("state"), 0)->text,
              QStringLiteral("✗ No se verificó: la copia guardada no coincide con lo que envió el iPhone"));
    EXPECT_FALSE(QFileInfo::exists(dayFolder("2024-03-07") + QStringLiteral("/IMG_0001.JPG")));
    const ImportRecord onDisk = RecordStore(destination + QStringLiteral("/.QuelmarImporter")).load().record;
    EXPECT_FALSE(onDisk.find(controller->keyForFile(*changed)));
    EXPECT_TRUE(onDisk.find(controller->keyForFile(*kept)));
}

TEST_F(ImportRunTest, AnOriginalWhoseCopyChangedSinceTheImportStaysOnThePhone) {
    FakeFilePtr changed = addPhoto(QStringLiteral("IMG_0001.JPG"), 4, "2024-03-07T12:00:00Z");
    FakeFilePtr intact = addPhoto(QStringLiteral("IMG_0002.JPG"), 4, "2024-03-07T13:00:00Z");
    FakeFilePtr older = addPhoto(QStringLiteral("IMG_0003.JPG"), 4, "2024-03-07T14:00:00Z");
    connectReadyPhone();
    toolkit.table.selection_ = {0, 1};
    controller->importSelected();
    changed->answerDownload("abcd");
    intact->answerDownload("efgh");
    drainMainQueue();
    // A receipt from before digests were kept: its copy is checked by size alone.
    markImported(older);
    // Another program rewrote a copy with bytes of the same size.
    writeFile(dayFolder("2024-03-07") + QStringLiteral("/IMG_0001.JPG"), "ABCD");
    toolkit.sheets.clear();

    controller->confirmDeleteImported();
    ASSERT_EQ(toolkit.sheets.size(), 1);
    EXPECT_TRUE(toolkit.sheets[0].alert.informativeText.contains(QStringLiteral(
        "Antes de borrar se lee cada copia: 2 se comparan con lo que envió el iPhone y 1, importadas antes de "
        "que se guardara su huella, solo por su tamaño.")));
    toolkit.sheets[0].handler(AlertFirstButtonReturn, {});
    ASSERT_EQ(phone->deleteRequests.size(), 1);
    EXPECT_EQ(phone->deleteRequests[0].files, (CameraFileList{intact, older}));
    phone->deleteRequests[0].completion(DeleteResult{CameraFileList{intact, older}, {}}, std::nullopt);
    drainMainQueue();
    EXPECT_EQ(toolkit.sheets.last().alert.details,
              QStringLiteral("IMG_0001.JPG: su copia cambió desde que se importó; el original queda en el iPhone"));
}

TEST_F(ImportRunTest, BusyOrPhonelessImportDoesNothing) {
    FakeFilePtr file = addPhoto(QStringLiteral("A.JPG"), 3, "2024-03-07T12:00:00Z");
    controller->beginImport({file});
    EXPECT_TRUE(toolkit.sheets.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(destination));
    connectReadyPhone();
    controller->setBusy(true, QStringLiteral("ocupado"));
    controller->beginImport({file});
    EXPECT_TRUE(file->downloadRequests.isEmpty());
    EXPECT_EQ(toolkit.statusLabel.text(), QStringLiteral("ocupado"));
}

TEST_F(ImportRunTest, DeleteAfterImportAsksOnlyForTheVerifiedCopiesInOrder) {
    FakeFilePtr a = addPhoto(QStringLiteral("A.JPG"), 3, "2024-03-07T12:00:00Z");
    FakeFilePtr b = addPhoto(QStringLiteral("B.JPG"), 3, "2024-03-08T12:00:00Z");
    FakeFilePtr c = addPhoto(QStringLiteral("C.JPG"), 3, "2024-03-09T12:00:00Z");
    connectReadyPhone();
    controller->importAllRemaining();
    // Switched on during the run: the end of the run decides.
    toolkit.checkbox.on_ = true;
    a->answerDownload("abc");
    drainMainQueue();
    b->answerDownload("ab");
    drainMainQueue();
    c->answerDownload("abc");
    drainMainQueue();
    ASSERT_EQ(phone->deleteRequests.size(), 1);
    EXPECT_EQ(phone->deleteRequests[0].files, (CameraFileList{a, c}));
    EXPECT_EQ(toolkit.statusLabel.text(),
              QStringLiteral("Borrando del iPhone únicamente las copias verificadas…"));
    EXPECT_TRUE(toolkit.sheets.isEmpty());
    EXPECT_TRUE(controller->isBusy());

    phone->answerDelete({a, c}, {}, std::nullopt, From::OtherThread);
    drainMainQueue();
    EXPECT_EQ(sheetTitles(), QStringList{QStringLiteral("Borrado terminado: 2 correctos, 0 con error.")});
    EXPECT_FALSE(controller->isBusy());
    EXPECT_FALSE(controller->importRun());
}

TEST_F(ImportRunTest, DeleteAfterImportLeavesOnThePhoneWhatLostItsCopy) {
    FakeFilePtr a = addPhoto(QStringLiteral("A.JPG"), 3, "2024-03-07T12:00:00Z");
    FakeFilePtr b = addPhoto(QStringLiteral("B.JPG"), 3, "2024-03-08T12:00:00Z");
    connectReadyPhone();
    toolkit.checkbox.on_ = true;
    controller->importAllRemaining();
    a->answerDownload("abc");
    drainMainQueue();
    // The first copy goes missing while the second one is on its way.
    QFile::remove(dayFolder("2024-03-07") + QStringLiteral("/A.JPG"));
    b->answerDownload("abc");
    drainMainQueue();
    ASSERT_EQ(phone->deleteRequests.size(), 1);
    EXPECT_EQ(phone->deleteRequests[0].files, CameraFileList{b});
}

TEST_F(ImportRunTest, NothingVerifiedWithTheCheckboxOnEndsWithTheSummary) {
    FakeFilePtr a = addPhoto(QStringLiteral("A.JPG"), 3, "2024-03-07T12:00:00Z");
    connectReadyPhone();
    toolkit.checkbox.on_ = true;
    controller->importAllRemaining();
    a->answerDownload("", From::MainThread, Error{{}, 1, QStringLiteral("falló")});
    drainMainQueue();
    EXPECT_TRUE(phone->deleteRequests.isEmpty());
    EXPECT_EQ(sheetTitles(), QStringList{QStringLiteral("Importación terminada: 0 correctos, 1 con error.")});
}

TEST_F(ImportRunTest, UnpluggedDuringADownloadEndsTheRunWithoutDeleting) {
    FakeFilePtr a = addPhoto(QStringLiteral("A.JPG"), 3, "2024-03-07T12:00:00Z");
    FakeFilePtr b = addPhoto(QStringLiteral("B.JPG"), 3, "2024-03-08T12:00:00Z");
    connectReadyPhone();
    toolkit.checkbox.on_ = true;
    controller->importAllRemaining();
    const QString key = controller->keyForFile(*a);
    browser->unplug(phone);
    // The run ends at once, as a lock ends it.
    EXPECT_FALSE(controller->isBusy());
    EXPECT_FALSE(controller->importRun());
    EXPECT_EQ(sheetTitles(), QStringList{QStringLiteral("El iPhone se desconectó durante la importación.")});
    EXPECT_EQ(toolkit.statusLabel.text(),
              QStringLiteral("iPhone desconectado. Volvé a conectarlo para continuar."));

    a->answerDownload("abc", From::OtherThread);
    drainMainQueue();
    EXPECT_EQ(b->downloadRequests.size(), 1) << "asked for with the first file, and never again";
    EXPECT_TRUE(phone->deleteRequests.isEmpty());
    EXPECT_EQ(toolkit.sheets.size(), 1);
    // The copy is recorded for the phone it came from, on disk at once, so it counts as imported
    // when it is back.
    EXPECT_TRUE(controller->receipts().find(key));
    EXPECT_TRUE(RecordStore(destination + QStringLiteral("/.QuelmarImporter")).load().record.find(key));
    connectReadyPhone();
    EXPECT_TRUE(controller->isFileImported(*a));
}

TEST_F(ImportRunTest, LateCompletionOfAnAbandonedRunNeverAdvancesTheNextOne) {
    FakeFilePtr a = addPhoto(QStringLiteral("A.JPG"), 3, "2024-03-07T12:00:00Z");
    FakeFilePtr b = addPhoto(QStringLiteral("B.JPG"), 3, "2024-03-08T12:00:00Z");
    connectReadyPhone();
    controller->importSelected(); // nothing selected: only the hint
    toolkit.sheets.clear();
    toolkit.table.selection_ = {0};
    controller->importSelected();
    ASSERT_EQ(a->downloadRequests.size(), 1);
    browser->unplug(phone);
    connectReadyPhone();
    toolkit.table.selection_ = {1};
    controller->importSelected();
    ASSERT_EQ(b->downloadRequests.size(), 1);

    a->answerDownload("abc", From::OtherThread);
    drainMainQueue();
    EXPECT_EQ(controller->runTally().verified, 0u);
    ASSERT_TRUE(controller->importRun());
    EXPECT_EQ(controller->importRun()->finished(), 0u);
    // Its whole copy is recorded, so that it is never made twice, but it counts for no run.
    EXPECT_TRUE(controller->receipts().find(controller->keyForFile(*a)));
    EXPECT_TRUE(controller->isBusy());

    b->answerDownload("abc", From::OtherThread);
    drainMainQueue();
    EXPECT_EQ(sheetTitles(), (QStringList{QStringLiteral("El iPhone se desconectó durante la importación."),
                                          QStringLiteral("Importación terminada: 1 correctos, 0 con error.")}));
}

TEST_F(ImportRunTest, PhoneReportsAndPreviewsDoNotEndTheBusyStateOfARun) {
    FakeFilePtr a = addPhoto(QStringLiteral("A.JPG"), 3, "2024-03-07T12:00:00Z");
    addPhoto(QStringLiteral("B.JPG"), 3, "2024-03-08T12:00:00Z");
    connectReadyPhone();
    controller->importAllRemaining();

    phone->delegate_->cameraDeviceDidRemoveAccessRestriction(*phone);
    phone->delegate_->deviceDidBecomeReadyWithCompleteContentCatalog(*phone);
    EXPECT_TRUE(controller->isBusy());
    EXPECT_EQ(toolkit.controlStates(), QList<bool>(9, false));

    // A double click still reaches the preview; its answer leaves the run busy.
    toolkit.table.selection_ = {1};
    controller->previewSelected();
    std::static_pointer_cast<FakeCameraFile>(controller->catalogue()[1])->answerThumbnail(std::nullopt);
    drainMainQueue();
    EXPECT_TRUE(controller->isBusy());
    controller->beginImport({controller->catalogue()[1]});
    EXPECT_EQ(controller->importRun()->queue().size(), 2);

    a->answerDownload("abc");
    drainMainQueue();
    EXPECT_TRUE(controller->isBusy());
}


TEST_F(ImportRunTest, TwoWindowsImportingIntoOneDestinationKeepEachOthersReceipts) {
    // A second window of the program on the same destination, with a phone of its own.
    RecordingToolkit otherToolkit;
    FakeDeviceBrowser* otherBrowser = nullptr;
    FakeDevicePtr otherPhone = std::make_shared<FakeCameraDevice>();
    otherPhone->name_ = QStringLiteral("Otro iPhone");
    otherPhone->persistentID_ = QStringLiteral("00008030-0000000000000002");
    ImporterController other(ControllerEnvironment{&otherToolkit, &settings,
                                                   [&otherBrowser] {
                                                       auto created = std::make_unique<FakeDeviceBrowser>();
                                                       otherBrowser = created.get();
                                                       return std::unique_ptr<DeviceBrowser>(
                                                           std::move(created));
                                                   },
                                                   std::nullopt});
    other.applicationDidFinishLaunching();

    QList<FakeFilePtr> ours;
    QList<FakeFilePtr> theirs;
    for (int i = 1; i <= 3; ++i) {
        ours.append(addPhoto(QStringLiteral("IMG_000%1.JPG").arg(i), 10 * i, "2024-03-07T12:00:00Z"));
        theirs.append(otherPhone->addFile(
            photo(QStringLiteral("IMG_100%1.JPG").arg(i), 20 * i, utc("2024-04-07T12:00:00Z"))));
    }
    connectReadyPhone();
    otherBrowser->plug(otherPhone);
    otherPhone->delegate_->deviceDidOpenSession(*otherPhone, std::nullopt);
    otherPhone->delegate_->deviceDidBecomeReadyWithCompleteContentCatalog(*otherPhone);
    controller->importAllRemaining();
    other.importAllRemaining();
    for (int i = 0; i < 3; ++i) {
        ours[i]->answerDownload(QByteArray(10 * (i + 1), 'a'));
        drainMainQueue();
        theirs[i]->answerDownload(QByteArray(20 * (i + 1), 'b'));
        drainMainQueue();
    }
    EXPECT_EQ(controller->runTally().verified, 3u);
    EXPECT_EQ(other.runTally().verified, 3u);

    const ImportRecord onDisk = recordOnDisk();
    EXPECT_EQ(onDisk.size(), 6);
    for (const FakeFilePtr& file : ours) {
        EXPECT_TRUE(onDisk.find(fileKey(*file, phone.get())));
    }
    for (const FakeFilePtr& file : theirs) {
        EXPECT_TRUE(onDisk.find(fileKey(*file, otherPhone.get())));
    }
    EXPECT_EQ(otherToolkit.sheetTexts(),
              QStringList{QStringLiteral("Importación terminada: 3 correctos, 0 con error.")});
}

TEST_F(ImportRunTest, PhoneLockedMidRunEndsOnceTheFilesArrivingAreInAndItsSummaryAgreesWithTheTable) {
    FakeFilePtr a = addPhoto(QStringLiteral("A.JPG"), 3, "2024-03-07T12:00:00Z");
    FakeFilePtr b = addPhoto(QStringLiteral("B.JPG"), 3, "2024-03-08T12:00:00Z");
    FakeFilePtr c = addPhoto(QStringLiteral("C.JPG"), 3, "2024-03-09T12:00:00Z");
    connectReadyPhone();
    toolkit.checkbox.on_ = true;
    controller->importAllRemaining();
    a->answerDownload("abc");
    drainMainQueue();
    ASSERT_EQ(b->downloadRequests.size(), 1);
    ASSERT_EQ(c->downloadRequests.size(), 1);

    phone->restricted_ = true;
    phone->delegate_->cameraDeviceDidEnableAccessRestriction(*phone);
    // What the phone has not started is dropped; the run waits for the file arriving.
    EXPECT_EQ(phone->queuedCancelRequests, 1);
    EXPECT_TRUE(toolkit.sheets.isEmpty());
    EXPECT_EQ(toolkit.statusLabel.text(), QStringLiteral("El iPhone se bloqueó: terminando la importación… "
                                                         "Falta que terminen de llegar B.JPG y C.JPG."));

    // The copy under way had finished before the lock reached the phone; the next one was dropped.
    b->answerDownload("abc", From::OtherThread);
    drainMainQueue();
    EXPECT_EQ(toolkit.statusLabel.text(), QStringLiteral("El iPhone se bloqueó: terminando la importación… "
                                                         "Falta que termine de llegar C.JPG."));
    c->answerDownload("", From::OtherThread, cancelledDownloadError());
    drainMainQueue();
    const QString message = QStringLiteral("El iPhone se bloqueó durante la importación: 2 correctos, 0 con "
                                           "error, 1 pendientes. Desbloquealo para continuar.");
    EXPECT_EQ(sheetTitles(), QStringList{message});
    EXPECT_EQ(toolkit.sheets[0].alert.style, AlertStyle::Warning);
    EXPECT_EQ(toolkit.statusLabel.text(), message);
    EXPECT_FALSE(controller->isBusy());
    EXPECT_FALSE(controller->importRun());
    EXPECT_TRUE(phone->deleteRequests.isEmpty()) << "a run the lock ended deletes nothing";
    EXPECT_EQ(controller->remainingFiles(), CameraFileList{c});
    EXPECT_TRUE(toolkit.summaryLabel.text().startsWith(QStringLiteral("3 medios · 2 verificados")))
        << toolkit.summaryLabel.text().toStdString();
    EXPECT_EQ(RecordStore(destination + QStringLiteral("/.QuelmarImporter")).load().record.size(), 2);
}

class QuitTest : public ImportRunTest {
protected:
    void SetUp() override {
        ImportRunTest::SetUp();
        a = addPhoto(QStringLiteral("A.JPG"), 3, "2024-03-07T12:00:00Z");
        b = addPhoto(QStringLiteral("B.JPG"), 3, "2024-03-08T12:00:00Z");
        connectReadyPhone();
    }
    FakeFilePtr a, b;
};

TEST_F(QuitTest, WithoutARunQuitsAtOnce) {
    EXPECT_TRUE(controller->windowShouldClose());
    controller->terminate();
    EXPECT_EQ(toolkit.quitRequests, 1);
    EXPECT_TRUE(toolkit.sheets.isEmpty());
}

TEST_F(QuitTest, InTheMiddleOfAnImportAsksThenDiscardsTheFilesUnderWay) {
    controller->importAllRemaining();
    EXPECT_FALSE(controller->windowShouldClose());
    controller->terminate();
    ASSERT_EQ(toolkit.sheets.size(), 1) << "one question, however often the user asks";
    const AlertDescription& question = toolkit.sheets[0].alert;
    EXPECT_EQ(question.style, AlertStyle::Warning);
    EXPECT_EQ(question.messageText, QStringLiteral("Hay una importación en curso."));
    EXPECT_EQ(question.buttons, (QStringList{QStringLiteral("Detener y salir"), QStringLiteral("Cancelar")}));

    toolkit.press(AlertFirstButtonReturn + 1);
    EXPECT_EQ(toolkit.quitRequests, 0);
    EXPECT_EQ(phone->cancelRequests, 0);
    EXPECT_TRUE(controller->isBusy());

    controller->terminate();
    toolkit.press(AlertFirstButtonReturn);
    EXPECT_EQ(phone->cancelRequests, 1);
    EXPECT_EQ(toolkit.statusLabel.text(),
              QStringLiteral("Deteniendo la importación… Falta que terminen de llegar A.JPG y B.JPG."));
    EXPECT_EQ(toolkit.quitRequests, 0) << "the phone first gives up the files under way";

    // Both files had been asked for; the cancel reaches both.
    a->answerDownload("", From::OtherThread, Error{{}, 10, QStringLiteral("Se canceló la descarga.")});
    drainMainQueue();
    EXPECT_EQ(toolkit.quitRequests, 0);
    b->answerDownload("", From::OtherThread, Error{{}, 10, QStringLiteral("Se canceló la descarga.")});
    drainMainQueue();
    EXPECT_EQ(toolkit.quitRequests, 1);
    EXPECT_TRUE(toolkit.sheets.isEmpty());
}

TEST_F(QuitTest, InTheMiddleOfADeletionAsksAndQuitsWithoutWaiting) {
    controller->deleteItems({a}, QStringLiteral("Borrando…"));
    controller->terminate();
    ASSERT_EQ(sheetTitles(), QStringList{QStringLiteral("Hay un borrado en curso.")});
    toolkit.press(AlertFirstButtonReturn);
    EXPECT_EQ(toolkit.quitRequests, 1);
    EXPECT_EQ(phone->cancelRequests, 0);
}
TEST_F(ImportRunTest, ProgressTellsBytesSpeedAndTimeLeftAndTheSummaryFollowsEachFile) {
    QList<FakeFilePtr> photos;
    for (int i = 1; i <= 4; ++i) {
        photos.append(addPhoto(QStringLiteral("IMG_000%1.JPG").arg(i), 1'000'000, "2024-03-07T12:00:00Z"));
    }
    connectReadyPhone();
    controller->importAllRemaining();
    EXPECT_EQ(toolkit.statusLabel.text(),
              QStringLiteral("Copiando 1 de 4: IMG_0001.JPG · 0 bytes de 4,0 MB"));

    // Too early for an estimate: only files and bytes.
    clockMs = 1'000;
    photos[0]->answerDownload(QByteArray(1'000'000, 'x'));
    drainMainQueue();
    controller->showTransferProgress();
    EXPECT_EQ(toolkit.statusLabel.text(), QStringLiteral("Copiando 2 de 4: IMG_0002.JPG · 1,0 MB de 4,0 MB"));
    EXPECT_EQ(toolkit.summaryLabel.text(),
              QStringLiteral("4 medios · 1 verificados · 3 pendientes · 0 seleccionados"));
    EXPECT_EQ(toolkit.progress.value(), 1'000'000);

    // 2 MB in 4 s: 500 kB/s, and 2 MB left take 4 s, shown as 5 s.
    clockMs = 4'000;
    photos[1]->answerDownload(QByteArray(1'000'000, 'x'));
    drainMainQueue();
    controller->showTransferProgress();
    EXPECT_EQ(toolkit.statusLabel.text(),
              QStringLiteral("Copiando 3 de 4: IMG_0003.JPG · 2,0 MB de 4,0 MB · 500,0 kB/s · quedan 5 s"));

    // 1 MB left at 5 kB/s is 200 s: the nearest whole minutes are 3, not 4.
    clockMs = 600'000;
    photos[2]->answerDownload(QByteArray(1'000'000, 'x'));
    drainMainQueue();
    controller->showTransferProgress();
    EXPECT_EQ(toolkit.statusLabel.text(),
              QStringLiteral("Copiando 4 de 4: IMG_0004.JPG · 3,0 MB de 4,0 MB · 5,0 kB/s · quedan 3 min"));
    // During a long file the time left counts down and the bar moves, at the run's speed so far...
    clockMs = 660'000;
    controller->showTransferProgress();
    EXPECT_EQ(toolkit.statusLabel.text(),
              QStringLiteral("Copiando 4 de 4: IMG_0004.JPG · 3,0 MB de 4,0 MB · 5,0 kB/s · quedan 2 min"));
    EXPECT_EQ(toolkit.progress.value(), 3'300'000);
    // ...but never past the end of the file under way.
    clockMs = 2'000'000;
    controller->showTransferProgress();
    EXPECT_EQ(toolkit.statusLabel.text(),
              QStringLiteral("Copiando 4 de 4: IMG_0004.JPG · 3,0 MB de 4,0 MB · 5,0 kB/s · quedan 5 s"));
    EXPECT_EQ(toolkit.progress.value(), 4'000'000);
    EXPECT_TRUE(toolkit.notifications.isEmpty());

    photos[3]->answerDownload(QByteArray(1'000'000, 'x'));
    drainMainQueue();
    EXPECT_EQ(toolkit.progress.value(), 4'000'000);
    // A long run ends with a notification for a user who may be looking elsewhere.
    EXPECT_EQ(toolkit.notifications,
              QStringList{QStringLiteral("Importación terminada: 4 correctos, 0 con error.")});
}

class FullDiskTest : public ImportRunTest {
protected:
    void SetUp() override {
        diskSpace = [this](const QString&) { return DiskSpace{QStringLiteral("el disco «FOTOS» (/media/fotos)"), freeBytes}; };
        ImportRunTest::SetUp();
    }
    qint64 freeBytes = 0;
};

TEST_F(FullDiskTest, ARunTheDiskCannotTakeDoesNotStartAndSaysWhatIsMissing) {
    addPhoto(QStringLiteral("A.MOV"), 2'000'000'000, "2024-03-07T12:00:00Z");
    addPhoto(QStringLiteral("B.MOV"), 1'400'000'000, "2024-03-08T12:00:00Z");
    connectReadyPhone();
    freeBytes = 2'200'000'000;
    controller->importAllRemaining();
    EXPECT_FALSE(controller->importRun());
    EXPECT_FALSE(controller->isBusy());
    EXPECT_EQ(sheetTitles(), QStringList{QStringLiteral(
                                 "Faltan 1,2 GB en el disco «FOTOS» (/media/fotos) para esta importación: se van a "
                                 "copiar 3,4 GB y hay 2,2 GB libres. Liberá espacio, elegí otra carpeta o importá "
                                 "menos archivos.")});
    // What fits is allowed: the first file alone.
    toolkit.sheets.clear();
    controller->beginImport({controller->catalogue().first()});
    EXPECT_TRUE(controller->importRun());
    EXPECT_TRUE(toolkit.sheets.isEmpty());
}

TEST_F(FullDiskTest, ADiskThatFillsStopsTheRunOnceAndLeavesTheRestPending) {
    freeBytes = 1'000'000'000;
    QList<FakeFilePtr> photos;
    for (int i = 0; i < 6; ++i) {
        photos.append(addPhoto(QStringLiteral("IMG_%1.JPG").arg(i), 3, "2024-03-07T12:00:00Z"));
    }
    connectReadyPhone();
    controller->importAllRemaining();
    photos[0]->answerDownload("abc");
    drainMainQueue();
    // Another program fills the disk: the copies under way fail alike, and the run stops at the first.
    const Error full{QStringLiteral("POSIX"), ENOSPC, QStringLiteral("No queda espacio en el dispositivo")};
    photos[1]->answerDownload("", From::MainThread, full);
    drainMainQueue();
    EXPECT_EQ(phone->queuedCancelRequests, 1);
    EXPECT_TRUE(toolkit.statusLabel.text().startsWith(
        QStringLiteral("Se llenó el disco «FOTOS» (/media/fotos): terminando la importación…")))
        << toolkit.statusLabel.text().toStdString();
    for (int i = 2; i < photos.size(); ++i) {
        if (!photos[i]->downloadRequests.isEmpty()) {
            photos[i]->answerDownload("", From::MainThread, i == 2 ? full : cancelledDownloadError());
            drainMainQueue();
        }
    }
    const QString message = QStringLiteral("La importación se detuvo porque se llenó el disco «FOTOS» "
                                           "(/media/fotos): 1 correctos, 0 con error, 5 pendientes. Liberá "
                                           "espacio y volvé a importar.");
    ASSERT_EQ(sheetTitles(), QStringList{message});
    EXPECT_EQ(toolkit.sheets[0].alert.style, AlertStyle::Warning);
    // Said once, and never with the word the program keeps for the phone.
    EXPECT_TRUE(toolkit.sheets[0].alert.details.isEmpty());
    for (const QString& text : toolkit.statusLabel.history) {
        EXPECT_FALSE(text.contains(QStringLiteral("dispositivo"))) << text.toStdString();
    }
    EXPECT_EQ(controller->runTally().failed, 0u);
    EXPECT_EQ(controller->remainingFiles().size(), 5);
    for (int i = 1; i < photos.size(); ++i) {
        EXPECT_EQ(controller->cellForColumn(QStringLiteral("state"), i)->text, QStringLiteral("Pendiente"));
    }
}

TEST_F(ImportRunTest, TheEndAlertOffersTheFolderTheRunFilledAndFailuresWarn) {
    FakeFilePtr a = addPhoto(QStringLiteral("A.JPG"), 3, "2024-03-07T12:00:00Z");
    FakeFilePtr b = addPhoto(QStringLiteral("B.JPG"), 3, "2024-03-07T13:00:00Z");
    FakeFilePtr c = addPhoto(QStringLiteral("C.JPG"), 3, "2024-03-07T14:00:00Z");
    FakeFilePtr e = addPhoto(QStringLiteral("E.JPG"), 3, "2024-04-01T12:00:00Z");
    connectReadyPhone();
    struct Case {
        const char* what;
        CameraFileList files;
        QString folder;
    };
    const Case cases[] = {
        {"one day", {a, b}, dayFolder("2024-03-07")},
        {"two days", {c, e}, destination + QStringLiteral("/Importaciones iPhone/Mi iPhone/2024")},
    };
    for (const Case& run : cases) {
        SCOPED_TRACE(run.what);
        toolkit.sheets.clear();
        toolkit.revealed.clear();
        controller->beginImport(run.files);
        for (const CameraFilePtr& file : run.files) {
            std::static_pointer_cast<FakeCameraFile>(file)->answerDownload("abc");
            drainMainQueue();
        }
        ASSERT_EQ(toolkit.sheets.size(), 1);
        const AlertDescription& end = toolkit.sheets[0].alert;
        EXPECT_EQ(end.style, AlertStyle::Informational);
        // "Aceptar" stays last, where Return and Escape answer.
        EXPECT_EQ(end.buttons, (QStringList{QStringLiteral("Mostrar la carpeta"), QStringLiteral("Aceptar")}));
        EXPECT_TRUE(end.optionalAction);
        toolkit.press(AlertFirstButtonReturn);
        EXPECT_EQ(toolkit.revealed, QStringList{run.folder});
    }

    // A run with a failure warns, and has no copy to show.
    toolkit.sheets.clear();
    browser->unplug(phone);
    FakeFilePtr d = addPhoto(QStringLiteral("D.JPG"), 3, "2024-05-01T12:00:00Z");
    connectReadyPhone();
    controller->importAllRemaining();
    d->answerDownload("ab");
    drainMainQueue();
    ASSERT_EQ(toolkit.sheets.size(), 1);
    EXPECT_EQ(toolkit.sheets[0].alert.style, AlertStyle::Warning);
    EXPECT_EQ(toolkit.sheets[0].alert.buttons, QStringList{QStringLiteral("Aceptar")});
}

TEST_F(ImportRunTest, AShortRunEndsWithoutANotification) {
    FakeFilePtr a = addPhoto(QStringLiteral("A.JPG"), 3, "2024-03-07T12:00:00Z");
    connectReadyPhone();
    controller->importAllRemaining();
    clockMs = kNotifyAfterMs - 1;
    a->answerDownload("abc");
    drainMainQueue();
    EXPECT_EQ(sheetTitles(), QStringList{QStringLiteral("Importación terminada: 1 correctos, 0 con error.")});
    EXPECT_TRUE(toolkit.notifications.isEmpty());
}

TEST_F(ImportRunTest, StopEndsTheRunAfterTheFilesUnderWayAndDeletesNothing) {
    constexpr qint64 kVideoSize = 50 * 1024 * 1024;
    struct Case {
        const char* what;
        bool deleteAfterImport;
        bool firstFails;
        int answeredBeforeStop;
        QString summary;
    };
    const Case cases[] = {
        {"mid-run", false, false, 1,
         QStringLiteral("Importación detenida: 3 correctos, 0 con error, 1 pendientes.")},
        {"with delete-after-import on", true, false, 1,
         QStringLiteral("Importación detenida: 3 correctos, 0 con error, 1 pendientes.")},
        {"with a failed file", true, true, 1,
         QStringLiteral("Importación detenida: 2 correctos, 1 con error, 1 pendientes.")},
        {"during the last file, with delete-after-import on", true, false, 3,
         QStringLiteral("Importación detenida: 4 correctos, 0 con error, 0 pendientes.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startOver();
        // Videos large enough that two at a time are under way.
        const QList<FakeFilePtr> photos{
            addPhoto(QStringLiteral("A.MOV"), kVideoSize, "2024-03-07T12:00:00Z"),
            addPhoto(QStringLiteral("B.MOV"), kVideoSize, "2024-03-08T12:00:00Z"),
            addPhoto(QStringLiteral("C.MOV"), kVideoSize, "2024-03-09T12:00:00Z"),
            addPhoto(QStringLiteral("D.MOV"), kVideoSize, "2024-03-10T12:00:00Z")};
        connectReadyPhone();
        toolkit.checkbox.on_ = c.deleteAfterImport;
        EXPECT_FALSE(toolkit.stop.isEnabled());
        controller->importAllRemaining();
        EXPECT_TRUE(toolkit.stop.isEnabled());
        for (int i = 0; i < c.answeredBeforeStop; ++i) {
            photos[i]->answerDownloadOfSize(i == 0 && c.firstFails ? kVideoSize - 1 : kVideoSize);
            drainMainQueue();
        }

        controller->stopImport();
        controller->showTransferProgress();
        EXPECT_FALSE(toolkit.stop.isEnabled());
        EXPECT_TRUE(controller->isBusy());
        // The files under way, the one arriving and the next already asked for, are finished and
        // verified as any other; none after them is asked for. Meanwhile the status line keeps
        // saying that the run is stopping, and what it still waits for.
        const qsizetype underWay = std::min<qsizetype>(photos.size(), c.answeredBeforeStop + 2);
        const auto arriving = [&](qsizetype from) {
            QStringList names;
            for (qsizetype i = from; i < underWay; ++i) {
                names.append(controller->fileNameForFile(*photos[i]));
            }
            return names.size() == 1 ? QStringLiteral(" Falta que termine de llegar %1.").arg(names[0])
                                     : QStringLiteral(" Falta que terminen de llegar %1 y %2.").arg(names[0], names[1]);
        };
        for (qsizetype i = c.answeredBeforeStop; i < underWay; ++i) {
            EXPECT_EQ(toolkit.statusLabel.text(), QStringLiteral("Deteniendo la importación…") + arriving(i));
            ASSERT_EQ(photos[i]->downloadRequests.size(), 1);
            photos[i]->answerDownloadOfSize(kVideoSize, From::OtherThread);
            drainMainQueue();
            controller->showTransferProgress();
            EXPECT_TRUE(controller->isFileImported(*photos[i]));
        }
        for (qsizetype i = underWay; i < photos.size(); ++i) {
            EXPECT_TRUE(photos[i]->downloadRequests.isEmpty());
        }
        EXPECT_TRUE(phone->deleteRequests.isEmpty());
        EXPECT_EQ(sheetTitles(), QStringList{c.summary});
        EXPECT_EQ(toolkit.sheets.constLast().alert.details,
                  c.firstFails ? QStringLiteral("A.MOV: No se verificó: la copia mide 52.428.799 bytes y el "
                                                "original 52.428.800 bytes")
                               : QString());
        // What the user chose to leave pending is no failure; a file that failed is.
        EXPECT_EQ(toolkit.sheets.constLast().alert.style,
                  c.firstFails ? AlertStyle::Warning : AlertStyle::Informational);
        EXPECT_FALSE(controller->isBusy());
        EXPECT_FALSE(toolkit.stop.isEnabled());
    }
}

TEST_F(ImportRunTest, TheDeletionThatClosesARunCarriesItsFailuresAndItsTime) {
    FakeFilePtr a = addPhoto(QStringLiteral("A.JPG"), 3, "2024-03-07T12:00:00Z");
    FakeFilePtr b = addPhoto(QStringLiteral("B.JPG"), 3, "2024-03-08T12:00:00Z");
    connectReadyPhone();
    toolkit.checkbox.on_ = true;
    controller->importAllRemaining();
    clockMs = 1'000;
    a->answerDownload("abc");
    drainMainQueue();
    EXPECT_TRUE(phone->deleteRequests.isEmpty()) << "nothing is deleted while a download is outstanding";
    clockMs = 3'000;
    b->answerDownload("ab");
    drainMainQueue();
    ASSERT_EQ(phone->deleteRequests.size(), 1);
    // The deletion alone is short; with the import before it, the work took long.
    clockMs = kNotifyAfterMs;
    phone->answerDelete({a}, {});
    drainMainQueue();
    const QString summary = QStringLiteral("Borrado terminado: 1 correctos, 0 con error.");
    EXPECT_EQ(sheetTitles(), QStringList{summary});
    EXPECT_EQ(toolkit.sheets.constLast().alert.details,
              QStringLiteral("B.JPG: No se verificó: la copia mide 2 bytes y el original 3 bytes"));
    EXPECT_EQ(toolkit.notifications, QStringList{summary});
}

TEST_F(ImportRunTest, StopDoesNotReachADeletionAlreadySent) {
    FakeFilePtr a = addPhoto(QStringLiteral("A.JPG"), 3, "2024-03-07T12:00:00Z");
    connectReadyPhone();
    toolkit.checkbox.on_ = true;
    controller->importAllRemaining();
    a->answerDownload("abc");
    drainMainQueue();
    ASSERT_EQ(phone->deleteRequests.size(), 1);
    EXPECT_FALSE(toolkit.stop.isEnabled());
    controller->stopImport();
    EXPECT_EQ(toolkit.statusLabel.text(),
              QStringLiteral("Borrando del iPhone únicamente las copias verificadas…"));
    phone->answerDelete({a}, {});
    drainMainQueue();
    EXPECT_EQ(sheetTitles(), QStringList{QStringLiteral("Borrado terminado: 1 correctos, 0 con error.")});
}

TEST_F(ImportRunTest, FailedFilesShowTheirReasonUntilImportedOrTheNextConnection) {
    FakeFilePtr lost = addPhoto(QStringLiteral("perdida.JPG"), 3, "2024-03-07T12:00:00Z");
    FakeFilePtr shortCopy = addPhoto(QStringLiteral("corta.JPG"), 3, "2024-03-08T12:00:00Z");
    FakeFilePtr good = addPhoto(QStringLiteral("bien.JPG"), 3, "2024-03-09T12:00:00Z");
    connectReadyPhone();
    const auto state = [&](const FakeFilePtr& file) {
        return *controller->cellForColumn(QStringLiteral("state"), int(controller->catalogue().indexOf(file)));
    };
    controller->importAllRemaining();
    lost->answerDownload("", From::MainThread, Error{{}, 1, QStringLiteral("Se perdió la conexión")});
    drainMainQueue();
    // The row says why at once, while the run goes on.
    ASSERT_FALSE(toolkit.table.cellReloads.isEmpty());
    EXPECT_EQ(toolkit.table.cellReloads.constLast().first, 0);
    EXPECT_EQ(state(lost).text, QStringLiteral("✗ No se pudo copiar: Se perdió la conexión"));
    EXPECT_EQ(state(lost).color, TextColor::SystemRed);
    shortCopy->answerDownload("ab");
    drainMainQueue();
    good->answerDownload("abc");
    drainMainQueue();

    EXPECT_EQ(state(shortCopy).text,
              QStringLiteral("✗ No se verificó: la copia mide 2 bytes y el original 3 bytes"));
    EXPECT_EQ(state(good).text, QStringLiteral("✓ Importado y verificado"));
    ASSERT_EQ(toolkit.sheets.size(), 1);
    EXPECT_EQ(toolkit.sheets[0].alert.messageText,
              QStringLiteral("Importación terminada: 1 correctos, 2 con error."));
    EXPECT_EQ(toolkit.sheets[0].alert.details,
              QStringLiteral(
                  "perdida.JPG: No se pudo copiar: Se perdió la conexión\ncorta.JPG: No se verificó: la copia "
                  "mide 2 bytes y el original 3 bytes"));

    // Imported at the second try: the reason goes.
    toolkit.sheets.clear();
    controller->beginImport({lost});
    lost->answerDownload("abc");
    drainMainQueue();
    EXPECT_EQ(state(lost).text, QStringLiteral("✓ Importado y verificado"));
    EXPECT_TRUE(toolkit.sheets[0].alert.details.isEmpty());

    // A new connection rebuilds the catalogue from scratch.
    browser->unplug(phone);
    connectReadyPhone();
    EXPECT_EQ(state(shortCopy).text, QStringLiteral("Pendiente"));
}
}  // namespace
