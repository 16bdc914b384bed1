// Power cuts at random moments: the import child imports from the simulated phone into a destination
// mounted on the test file system that forgets, at a cut, whatever was not flushed (tests/support/
// power_cut_fs.h). The power goes at the n-th changing operation, n drawn from a seeded generator
// within a whole run; what the cut leaves must hold up as after a kill (the crash test's checks), and
// the next run goes on from it. With the phone on that file system too (never cut), each deletion
// from the phone is checked against what the destination held durably at that very moment.
// QUELMAR_POWER_CUTS sets the number of cuts (scripts/power-cut-test makes hundreds),
// QUELMAR_POWER_CUT_SEED the seed.

#include "tests/e2e/import_child_fixture.h"
#include "tests/support/power_cut_fs.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace {

class PowerCutTest : public ImportChildTest {
protected:
    void SetUp() override {
        ImportChildTest::SetUp();
        for (auto it = originals.cbegin(); it != originals.cend(); ++it) {
            digestOf.insert(it.value(), it.key());
        }
        ASSERT_TRUE(QDir().mkpath(destination));
        const QString trial = temp.filePath(QStringLiteral("prueba"));
        ASSERT_TRUE(QDir().mkpath(trial));
        const PowerCutFileSystem probe(trial.toStdString());
        mountProblem = QString::fromStdString(probe.error());
    }

    /// What the run is asked to do, and what the destination holds before it.
    struct Scenario {
        bool deleting = false;
        /// The day folders and those above them are there, flushed, before the first run.
        bool foldersReady = true;
        /// Every fourth photo has a sidecar on the phone.
        bool sidecars = false;
    };

    /// A deletion from the phone, with what a power cut at that moment would have left of the destination.
    struct Deletion {
        QString name;
        DurableState destination;
    };
    struct Run {
        std::uint64_t operations = 0;
        bool cut = false;
        QList<Deletion> deletions;
    };

    /// One run of the child on the test file system, the power cut at its `cutAt`-th changing
    /// operation, or after the run when `cutAt` is 0 (or the run ends before); with `cutAt` 0 and
    /// no `cut`, the file system is unmounted with everything in it.
    Run run(std::uint64_t cutAt, bool cut = true) {
        Run result;
        PowerCutFileSystem target(destination.toStdString());
        EXPECT_EQ(target.error(), std::string());
        std::mutex mutex;
        std::unique_ptr<PowerCutFileSystem> phoneFiles;
        if (scenario.deleting) {
            phoneFiles =
                std::make_unique<PowerCutFileSystem>(phone.toStdString(), [&](const std::string& path) {
                    const QString name = QFileInfo(QString::fromStdString(path)).fileName();
                    if (digestOf.contains(name)) {
                        DurableState state = target.durableState();
                        const std::lock_guard lock(mutex);
                        result.deletions.append({name, std::move(state)});
                    }
                });
            EXPECT_EQ(phoneFiles->error(), std::string());
        }
        target.cutPowerAt(cutAt);
        // With little else waiting to be written, the program would flush whole file systems, were it
        // to take that flush for one that reaches this one.
        ::sync();
        const QStringList arguments =
            scenario.deleting ? QStringList{QStringLiteral("--borrar-despues")} : QStringList();
        runChild(
            -1, arguments, [&] { return target.powerIsCut(); }, [&] { target.callersKilled(); });
        result.cut = target.powerIsCut();
        result.operations = target.operations();
        phoneFiles.reset();
        if (cut) {
            target.cutPower();
        } else {
            target.unmount();
        }
        return result;
    }

    /// Whether the record a deletion's moment left holds a receipt of the deleted file with its whole copy.
    bool durableWhenDeleted(const Deletion& deletion) {
        QTemporaryDir metadata;
        deletion.destination.writeTo(metadata.path().toStdString(), ".QuelmarImporter");
        const RecordReadResult read = RecordStore(metadata.path()).load();
        const QByteArray wanted = digestOf.value(deletion.name);
        for (const Receipt& receipt : read.record.receipts()) {
            const QString path = receipt.ruta.value_or(QString());
            if (!path.startsWith(destination + QLatin1Char('/'))) {
                continue;
            }
            const std::optional<std::string> bytes =
                deletion.destination.fileAt(path.mid(destination.size() + 1).toStdString());
            if (bytes && digest(QByteArray::fromStdString(*bytes)) == wanted &&
                quint64(bytes->size()) == receipt.tamano.value_or(0)) {
                return true;
            }
        }
        return false;
    }

    /// Sidecars (IMG_0000.AAE, IMG_0004.AAE, ...) of bytes of their own beside every fourth photo.
    void writeSidecars() {
        for (int i = 0; i < kFiles; i += 4) {
            const QString stem = QStringLiteral("IMG_%1").arg(i, 4, 10, QLatin1Char('0'));
            const QByteArray bytes = "<plist><!-- ajustes de " + stem.toUtf8() + " --></plist>\n";
            writeFile(phone + QStringLiteral("/DCIM/100APPLE/") + stem + QStringLiteral(".AAE"), bytes);
            sidecarOf.insert(stem + QStringLiteral(".JPG"), bytes);
        }
    }

    /// The copies recorded whose sidecar is not beside them, whole.
    int sidecarsMissing() {
        int missing = 0;
        const RecordReadResult read = RecordStore(destination + QStringLiteral("/.QuelmarImporter")).load();
        for (const Receipt& receipt : read.record.receipts()) {
            const QString copy = receipt.ruta.value_or(QString());
            const QString name = originals.value(digest(readFile(copy)));
            if (sidecarOf.contains(name) && readFile(copy.left(copy.lastIndexOf(QLatin1Char('.'))) +
                                                     QStringLiteral(".AAE")) != sidecarOf.value(name)) {
                ADD_FAILURE() << "recorded without its whole sidecar: " << copy.toStdString();
                ++missing;
            }
        }
        return missing;
    }

    /// An empty destination (but for the folders a scenario has ready) and, when deleting, every
    /// photo back on the phone.
    void startOver() {
        QDir(destination).removeRecursively();
        QDir().mkpath(destination);
        if (scenario.foldersReady) {
            for (const QString& folder : dayFolders) {
                QDir().mkpath(destination + QLatin1Char('/') + folder);
            }
        }
        if (scenario.deleting) {
            writePhone();
            if (scenario.sidecars) {
                writeSidecars();
            }
        }
        receipts = 0;
    }

    /// The originals gone from the phone without a whole copy in the destination.
    int lost(const Found& found) const {
        int count = 0;
        for (auto it = originals.cbegin(); it != originals.cend(); ++it) {
            const bool onPhone = QFileInfo::exists(phone + QStringLiteral("/DCIM/100APPLE/") + it.value());
            count += !onPhone && !found.copyOf.contains(it.key()) ? 1 : 0;
        }
        return count;
    }

    /// Each check's count of faults over a campaign, and what else the cuts left.
    struct Figures {
        int midRun = 0;
        int receiptsWithoutCopy = 0;
        int duplicates = 0;
        int unreadableRecords = 0;
        int lost = 0;
        int deletions = 0;
        int deletedTooSoon = 0;
        int sidecarsMissing = 0;
        int notWhole = 0;
        int leavingTemporaries = 0;
    };

    /// Runs cut at random moments, each checked, then a last run left to finish. Prints the figures.
    void campaign(const Scenario& chosen) {
        scenario = chosen;
        const int cuts = numberFromEnvironment("QUELMAR_POWER_CUTS", 6);
        const auto seed = unsigned(numberFromEnvironment("QUELMAR_POWER_CUT_SEED", 20261217));
        if (scenario.sidecars) {
            writeSidecars();
        }
        // A whole run, not cut, counts the operations a cut may land on and shows the day folders.
        const Run whole = run(0, false);
        ASSERT_GT(whole.operations, 0u);
        const Found first = check();
        ASSERT_EQ(first.copies, kFiles);
        for (const QString& copy : first.copyOf) {
            dayFolders.insert(QDir(destination).relativeFilePath(QFileInfo(copy).path()));
        }
        startOver();

        std::mt19937 random(seed);
        Figures figures;
        for (int cut = 0; cut < cuts; ++cut) {
            if (receipts == kFiles) {
                startOver();
            }
            const std::uint64_t at = 1 + random() % whole.operations;
            SCOPED_TRACE(testing::Message() << "corte " << cut << " en la operación " << at);
            const Run done = run(at);
            figures.midRun += done.cut ? 1 : 0;
            checkAfter(done, figures);
            if (HasFailure()) {
                std::printf("falla con QUELMAR_POWER_CUT_SEED=%u: corte %d, en la operación %llu\n", seed,
                            cut, static_cast<unsigned long long>(at));
                printFigures(cut + 1, seed, whole.operations, figures, "");
                return;
            }
        }
        // A last run, left to finish (then the power cut), imports the rest and clears what the cuts left.
        const Found after = checkAfter(run(0), figures);
        EXPECT_EQ(after.copies, kFiles);
        EXPECT_EQ(after.temporaries, 0);
        EXPECT_EQ(receipts, kFiles);
        printFigures(
            cuts, seed, whole.operations, figures,
            qPrintable(QStringLiteral(", y una última importación entera cortada al final (%1 copias, %2 "
                                      "temporales)")
                           .arg(after.copies)
                           .arg(after.temporaries)));
    }

    void printFigures(int cuts, unsigned seed, std::uint64_t operations, const Figures& figures,
                      const char* last) {
        std::printf(
            "%d cortes (semilla %u; %s; %llu operaciones en una importación entera), %d en plena "
            "importación%s. Recibos sin su copia entera: %d; copias dobles: %d; registros ilegibles: %d; "
            "originales borrados sin copia: %d; borrados del teléfono (%d) antes de que su recibo y su "
            "copia fueran durables: %d; recibos sin su AAE entero: %d. Archivos a medias sin recibo: "
            "%d; cortes que dejaron temporales: %d\n",
            cuts, seed, qPrintable(description()), static_cast<unsigned long long>(operations),
            figures.midRun, last, figures.receiptsWithoutCopy, figures.duplicates, figures.unreadableRecords,
            figures.lost, figures.deletions, figures.deletedTooSoon, figures.sidecarsMissing,
            figures.notWhole, figures.leavingTemporaries);
    }

    /// What must hold after a cut: the crash test's checks, nothing gone from the phone without its
    /// copy, each deletion asked only once its receipt and copy were durable; sidecars with their copies.
    Found checkAfter(const Run& done, Figures& figures) {
        const Found found = check();
        EXPECT_EQ(found.duplicates, 0);
        const int lostNow = lost(found);
        EXPECT_EQ(lostNow, 0) << "originals gone from the phone without their copy";
        for (const Deletion& deletion : done.deletions) {
            const bool durable = durableWhenDeleted(deletion);
            EXPECT_TRUE(durable) << deletion.name.toStdString()
                                 << " was deleted before its receipt and copy were durable";
            figures.deletedTooSoon += durable ? 0 : 1;
        }
        figures.deletions += int(done.deletions.size());
        figures.receiptsWithoutCopy += found.receiptsWithoutCopy;
        figures.duplicates += found.duplicates;
        figures.unreadableRecords += found.recordUnreadable ? 1 : 0;
        figures.lost += lostNow;
        figures.sidecarsMissing += scenario.sidecars ? sidecarsMissing() : 0;
        figures.notWhole += int(found.notWhole.size());
        figures.leavingTemporaries += found.temporaries > 0 ? 1 : 0;
        return found;
    }

    QString description() const {
        QStringList parts{scenario.deleting ? QStringLiteral("importa y borra") : QStringLiteral("importa")};
        parts.append(scenario.foldersReady ? QStringLiteral("carpetas del día ya hechas")
                                           : QStringLiteral("carpetas hechas por la importación"));
        if (scenario.sidecars) {
            parts.append(QStringLiteral("con archivos AAE"));
        }
        return parts.join(QStringLiteral(", "));
    }

    QHash<QString, QByteArray> digestOf;  // name on the phone -> digest
    QHash<QString, QByteArray> sidecarOf; // name of a photo on the phone -> its sidecar's bytes
    QSet<QString> dayFolders;             // relative to the destination
    QString mountProblem;
    Scenario scenario;
};

#define SKIP_WITHOUT_FUSE()                                                                                  \
    if (!mountProblem.isEmpty()) {                                                                           \
        GTEST_SKIP() << "no se puede montar un sistema de archivos FUSE aquí: "                             \
                     << mountProblem.toStdString();                                                          \
    }

TEST_F(PowerCutTest, ImportCutAtRandomMomentsLeavesNoReceiptWithoutItsCopy) {
    SKIP_WITHOUT_FUSE();
    campaign({});
}

TEST_F(PowerCutTest, DeleteAfterImportCutAtRandomMomentsDeletesOnlyWhatWasDurable) {
    SKIP_WITHOUT_FUSE();
    campaign({.deleting = true});
}

TEST_F(PowerCutTest, FoldersTheRunCreatesAreDurableBeforeTheirCopiesAreRecorded) {
    SKIP_WITHOUT_FUSE();
    campaign({.deleting = true, .foldersReady = false});
}

TEST_F(PowerCutTest, SidecarsAreDurableWithTheirGroup) {
    SKIP_WITHOUT_FUSE();
    campaign({.sidecars = true});
}

} // namespace
