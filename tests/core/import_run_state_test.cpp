// An import run on its own, without a window, a record or a phone: how far ahead it asks, what it
// counts, when it says it left work undone, and the figures its status line shows.

#include "import/import_run.h"

#include "tests/support/fake_phone.h"

#include <gtest/gtest.h>

namespace {

constexpr quint64 MiB = 1024 * 1024;

CameraFilePtr fileOf(const QString& name, qint64 size) {
    CameraFileAttributes attributes;
    attributes.name = name;
    attributes.originalFilename = name;
    attributes.fileSize = size;
    return std::make_shared<FakeCameraFile>(std::move(attributes));
}

CameraFileList filesOf(const QList<qint64>& sizes) {
    CameraFileList files;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        files.append(fileOf(QStringLiteral("IMG_%1.JPG").arg(i), sizes.at(i)));
    }
    return files;
}

TEST(ImportRunStateTest, AsksAheadWhileWhatArrivesIsFewAndSmall) {
    const struct {
        const char* what;
        QList<qint64> arriving;
        bool mayAsk;
    } cases[] = {
        {"nothing arriving", {}, true},
        {"one huge file: always two", {qint64(100 * MiB)}, true},
        {"two huge files", {qint64(100 * MiB), qint64(100 * MiB)}, false},
        {"small files under the bytes ahead", QList<qint64>(10, qint64(100 * 1024)), true},
        {"small files past the bytes ahead", QList<qint64>(9, qint64(MiB)), false},
        {"as many as a stop may wait for", QList<qint64>(ImportRun::kMostDownloadsAhead, 1), false},
    };
    for (const auto& c : cases) {
        const CameraFileList files = filesOf(c.arriving + QList<qint64>{1});
        ImportRun run(files, nullptr, 0);
        for (qsizetype i = 0; i < c.arriving.size(); ++i) {
            ASSERT_EQ(run.nextToAsk(), files.at(i)) << c.what;
            run.asked(files.at(i), files.at(i)->name().value_or(QString()));
        }
        EXPECT_EQ(run.mayAskForAnother(), c.mayAsk) << c.what;
        EXPECT_EQ(run.nextToAsk(), files.last()) << c.what;
    }
}

TEST(ImportRunStateTest, CountsWhatArrivedAndWhatWasTakenBack) {
    const CameraFileList files = filesOf({10, 20, 30, 40});
    ImportRun run(files, nullptr, 0);
    for (const CameraFilePtr& file : files.first(3)) {
        run.asked(file, file->name().value_or(QString()));
    }
    EXPECT_TRUE(run.answered(files[0])) << "the oldest arriving";
    run.countVerified(files[0], 10);
    EXPECT_FALSE(run.answered(files[2]));
    run.countVerified(files[2], 20);
    EXPECT_TRUE(run.answered(files[1]));
    run.countFailed(files[1], 30);
    run.takeBack({files[0].get()});

    EXPECT_EQ(run.tally().verified, 1u);
    EXPECT_EQ(run.tally().failed, 2u);
    EXPECT_EQ(run.verified(), CameraFileList{files[2]});
    EXPECT_EQ(run.finished(), 3u);
    EXPECT_EQ(run.unfinished(), 1u);
    EXPECT_TRUE(run.arriving().isEmpty());
    EXPECT_EQ(run.barValue(30, false), 60.0) << "bytes of the files finished";
    EXPECT_EQ(run.barMaximum(), 100.0);
}

TEST(ImportRunStateTest, SaysItLeftWorkUndoneUnlessTheUserStoppedIt) {
    const struct {
        const char* what;
        bool failOne;
        bool finishAll;
        int stop; ///< 0 none, 1 the user's, 2 cut short (the phone locked, the disk filled)
        bool undone;
    } cases[] = {
        {"every file verified", false, true, 0, false},
        {"a file failed", true, true, 0, true},
        {"files left pending, nobody stopped it", false, false, 0, true},
        {"files left pending by the user's stop", false, false, 1, false},
        {"cut short after every file", false, true, 2, true},
    };
    for (const auto& c : cases) {
        const CameraFileList files = filesOf({1, 1});
        ImportRun run(files, nullptr, 0);
        run.countVerified(files[0], 1);
        if (c.finishAll) {
            c.failOne ? run.countFailed(files[1], 2) : run.countVerified(files[1], 2);
        }
        if (c.stop == 1) {
            run.requestStop(true);
        } else if (c.stop == 2) {
            run.cutShort([] { return QStringLiteral("fin"); });
        }
        EXPECT_EQ(run.leftUndone(), c.undone) << c.what;
        EXPECT_EQ(run.stopRequested(), c.stop != 0) << c.what;
    }
}

TEST(ImportRunStateTest, DownloadsAbandonedMayRecordLateCopiesUntilForbidden) {
    const CameraFileList files = filesOf({1, 1});
    ImportRun idle(files, nullptr, 0);
    idle.abandonArriving();
    EXPECT_FALSE(idle.recordsLateCopies()) << "nothing was arriving";

    ImportRun run(files, nullptr, 0);
    run.asked(files[0], files[0]->name().value_or(QString()));
    run.abandonArriving();
    EXPECT_TRUE(run.recordsLateCopies());
    EXPECT_TRUE(run.arriving().isEmpty());
    run.forbidLateCopies();
    EXPECT_FALSE(run.recordsLateCopies());
}

TEST(ImportRunStateTest, TheStatusLineEstimatesOnlyOnceTheRunHasLastedAWhile) {
    constexpr qint64 MB = 1000 * 1000;
    const CameraFileList files = filesOf({10 * MB, 10 * MB, 10 * MB});
    ImportRun run(files, nullptr, 1000);
    run.asked(files[0], files[0]->name().value_or(QString()));
    run.followOldestArriving(1000);
    EXPECT_EQ(run.copyingStatus(1000), QStringLiteral("Copiando 1 de 3: IMG_0.JPG · 0 bytes de 30,0 MB"));

    run.answered(files[0]);
    run.countVerified(files[0], 2000);
    run.asked(files[1], files[1]->name().value_or(QString()));
    run.followOldestArriving(2000);
    // Too early for a speed that means anything.
    EXPECT_EQ(run.copyingStatus(2500), QStringLiteral("Copiando 2 de 3: IMG_1.JPG · 10,0 MB de 30,0 MB"));
    // 10 MB a second so far; the second file counts as in by now, and 10 MB are left.
    EXPECT_EQ(run.copyingStatus(4500),
              QStringLiteral("Copiando 2 de 3: IMG_1.JPG · 10,0 MB de 30,0 MB · 10,0 MB/s · quedan 5 s"));
    // A file slower than the run so far holds the estimate at its own size.
    EXPECT_EQ(run.barValue(60000, true), double(20 * MB));
}

TEST(ImportRunStateTest, ABatchTakesTheOldestPendingUpToItsSize) {
    const CameraFileList pending = filesOf({1, 2, 3});
    EXPECT_EQ(batchOf(pending, 2), pending.first(2));
    EXPECT_EQ(batchOf(pending, 10), pending);
    EXPECT_TRUE(batchOf(pending, 0).isEmpty());
    EXPECT_TRUE(batchOf(pending, -4).isEmpty());
}

} // namespace
