// Imports killed at random moments: a child process imports from the simulated phone and is killed
// (SIGKILL) after a seeded random delay, again and again; after every kill, and after a last run left
// to finish, what is on disk must hold up. QUELMAR_CRASH_KILLS sets the number of kills (scripts/
// crash-test runs hundreds), QUELMAR_CRASH_SEED the seed.

#include "tests/e2e/import_child_fixture.h"

#include <cstdio>

namespace {

using CrashTest = ImportChildTest;

TEST_F(CrashTest, KilledAtRandomMomentsNothingIsLostDoubledOrLeftBehind) {
    const int kills = numberFromEnvironment("QUELMAR_CRASH_KILLS", 4);
    const auto seed = unsigned(numberFromEnvironment("QUELMAR_CRASH_SEED", 20261216));
    // How long a whole run takes here, so that kills land anywhere in one.
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(runChild(-1));
    const int fullRunMs = int(clock.elapsed());
    ASSERT_EQ(check().copies, kFiles);
    QDir(destination).removeRecursively();

    std::mt19937 random(seed);
    int killsLeavingTemporaries = 0;
    int mostTemporaries = 0;
    for (int kill = 0; kill < kills; ++kill) {
        SCOPED_TRACE(kill);
        if (receipts == kFiles) {
            // Everything is in: start over, so that kills keep landing in the middle of copies.
            QDir(destination).removeRecursively();
            receipts = 0;
        }
        runChild(int(random() % unsigned(fullRunMs + 1)));
        const Found found = check();
        EXPECT_EQ(found.duplicates, 0);
        // A killed process leaves no file half-written under a copy's name.
        EXPECT_EQ(found.notWhole, QStringList());
        killsLeavingTemporaries += found.temporaries > 0 ? 1 : 0;
        mostTemporaries = std::max(mostTemporaries, found.temporaries);
        if (HasFailure()) {
            break;
        }
    }
    // A last run, left to finish, imports the rest and clears what the kills left.
    ASSERT_TRUE(runChild(-1));
    const Found last = check();
    EXPECT_EQ(last.copies, kFiles);
    EXPECT_EQ(last.duplicates, 0);
    EXPECT_EQ(last.notWhole, QStringList());
    EXPECT_EQ(last.temporaries, 0);
    EXPECT_EQ(receipts, kFiles);
    std::printf(
        "%d muertes (semilla %u, una importación entera: %d ms): %d dejaron temporales (a lo sumo %d), "
        "0 duplicados, 0 recibos sin copia; tras la última: %d copias, %d temporales\n",
        kills, seed, fullRunMs, killsLeavingTemporaries, mostTemporaries, last.copies, last.temporaries);
}

} // namespace
