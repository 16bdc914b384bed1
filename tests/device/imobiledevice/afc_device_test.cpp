#include "tests/device/imobiledevice/standin_fixture.h"

#include "tests/device/backend_contract.h"

#include "device/imobiledevice/afc_catalogue.h"

#include <QFile>

#include <gmock/gmock.h>

namespace {

using ::testing::ElementsAre;

// The content depends on position, so a lost, repeated or shifted piece of a copy shows up in a
// plain comparison. Different seeds keep the files of one test apart.
QByteArray pattern(int size, char seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    // The i * 31 term alone repeats after 256 bytes; i >> 10 adds one for each KiB, so
    // neighbouring KiB blocks differ too. With seed 'a' (97), byte 0 is 97, while byte 1024 is 97
    // + 31744 + 1, which wraps to 98.
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 31 + (i >> 10));
    return bytes;
}

class AfcDeviceTest : public StandInFixture {};

// Trust stays pending throughout, so the identity has to come from what the phone tells an
// unpaired computer. The zero pair requests prove that merely announcing the phone does not raise
// the trust prompt.
TEST_F(AfcDeviceTest, AnnouncesThePhoneWithItsIdentityReadWithoutPairing) {
    phone->setTrust(StandInPhone::Trust::Pending);
    ASSERT_NO_FATAL_FAILURE(announce());
    EXPECT_EQ(device->persistentIDString(), QString::fromStdString(phone->identity().udid));
    EXPECT_EQ(device->name(), QString::fromStdString(phone->identity().name));
    EXPECT_EQ(device->serialNumberString(), QString::fromStdString(phone->identity().serialNumber));
    EXPECT_EQ(phone->pairRequests(), 0);
    // Whether iCloud Photos is on is not told: the deletion confirmations must warn.
    EXPECT_EQ(device->iCloudPhotosEnabled(), ICloudPhotos::Unknown);
}

// Seven files go in and four come out: the AAE is attached to its photo instead of being listed,
// the dot file is skipped, and Downloads lies outside DCIM. IMG_0001.HEIC exists in two folders,
// so that grouping by base name alone would be caught.
TEST_F(AfcDeviceTest, ListsTheDcimTreeWithRealNamesSizesDatesSidecarsAndGroups) {
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.HEIC")), pattern(3000, 'a'));
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.MOV")), pattern(5000, 'b'));
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.AAE")), "<plist/>");
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG")), pattern(10, 'c'));
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/.hidden.JPG")), "x");
    writeFile(phonePath(QStringLiteral("DCIM/101APPLE/IMG_0001.HEIC")), pattern(7, 'd'));
    writeFile(phonePath(QStringLiteral("Downloads/not-media.JPG")), "x");
    // The two times differ on purpose: creation must come from the birth time and modification
    // from the modification time, and equal values would hide a swap.
    setModificationTime(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG")), 1700000000);
    phone->setBirthTime("/DCIM/100APPLE/IMG_0002.JPG", 1600000000);

    ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());

    // The total is told before the first header is read, and the count reaches it.
    ASSERT_FALSE(delegate.catalogueProgress.isEmpty());
    // The first report already carries the final total of 4, counting media only: two HEIC, one
    // MOV and one JPG.
    EXPECT_EQ(delegate.catalogueProgress.first(), (std::pair<qsizetype, qsizetype>{1, 4}));
    EXPECT_EQ(delegate.catalogueProgress.last(), (std::pair<qsizetype, qsizetype>{4, 4}));
    EXPECT_THAT(mediaNames(), ElementsAre(QStringLiteral("/DCIM/100APPLE/IMG_0001.HEIC"),
                                          QStringLiteral("/DCIM/100APPLE/IMG_0001.MOV"),
                                          QStringLiteral("/DCIM/100APPLE/IMG_0002.JPG"),
                                          QStringLiteral("/DCIM/101APPLE/IMG_0001.HEIC")));
    const auto photo = mediaFile(QStringLiteral("IMG_0002.JPG"));
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->fileSize(), 10);
    EXPECT_EQ(photo->fileCreationDate(), QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC));
    EXPECT_EQ(photo->fileModificationDate(), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));

    const auto live = mediaFile(QStringLiteral("IMG_0001.MOV"));
    ASSERT_TRUE(live);
    // Two files are called IMG_0001.HEIC, so a lookup by name can't tell them apart. They are
    // taken by position instead, first and last of the four entries. The cast gives null for an
    // object of another type, which the loop below turns into a failure before any dereference.
    const std::shared_ptr<AfcCameraFile> stills[] = {
        std::dynamic_pointer_cast<AfcCameraFile>(device->mediaFiles()->at(0)),
        std::dynamic_pointer_cast<AfcCameraFile>(device->mediaFiles()->at(3))};
    for (const auto& still : stills)
        ASSERT_TRUE(still);
    // The folder decides which still belongs to the movie, so the checks hold whichever of the two
    // comes first in the list.
    const auto livePhoto = stills[0]->folder() == live->folder() ? stills[0] : stills[1];
    const auto otherFolder = livePhoto == stills[0] ? stills[1] : stills[0];
    // A Live Photo's still and movie share a group; the still of the same name in 101APPLE must
    // not join it, nor take the AAE of 100APPLE.
    EXPECT_EQ(livePhoto->groupUUID(), live->groupUUID());
    EXPECT_NE(otherFolder->groupUUID(), live->groupUUID());
    EXPECT_THAT(livePhoto->sidecarPaths(), ElementsAre(QStringLiteral("/DCIM/100APPLE/IMG_0001.AAE")));
    EXPECT_TRUE(otherFolder->sidecarPaths().isEmpty());
}

// One phone layout and the note its completed catalogue must carry. A nullopt note means that
// nothing is said, which is different from a note that counts zero.
struct OutsideCase {
    const char* label;
    QStringList files; ///< besides DCIM/100APPLE/IMG_0001.HEIC
    std::optional<QString> note;
};

/// With iCloud Photos, copies and edits live in PhotoData, outside DCIM: the catalogue shows none of
/// them, and once complete says how many photos and videos it leaves out there.
class AfcOutsideDcimTest : public StandInFixture, public ::testing::WithParamInterface<OutsideCase> {};

// The photo inside DCIM is present in each case, so the list has exactly one entry whatever lies
// outside; only the note may vary with the parameter.
TEST_P(AfcOutsideDcimTest, TheCatalogueCountsThePhotosAndVideosOutsideDcim) {
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.HEIC")), pattern(30, 'a'));
    for (const QString& file : GetParam().files)
        writeFile(phonePath(file), pattern(20, 'p'));
    ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());
    EXPECT_THAT(mediaNames(), ElementsAre(QStringLiteral("/DCIM/100APPLE/IMG_0001.HEIC")));
    EXPECT_EQ(device->catalogueNote(), GetParam().note);
}

// The single copy spells out the whole sentence to pin its singular wording. The last case counts
// 3 out of six files: A1.HEIC, B2.MOV and FullSizeRender.jpg. The plist is no media, the thumbnail
// under PhotoData/Thumbnails is left out, and Downloads does not count, as the first case shows on
// its own.
INSTANTIATE_TEST_SUITE_P(
    Phones, AfcOutsideDcimTest,
    ::testing::Values(
        OutsideCase{"NothingOutside", {QStringLiteral("Downloads/IMG_0009.JPG")}, std::nullopt},
        OutsideCase{
            "OneCopy",
            {QStringLiteral("PhotoData/CPLAssets/group12/4F3A1C2B.JPG")},
            QStringLiteral("Además hay 1 foto o video fuera de la carpeta DCIM del iPhone que esta "
                           "importación no muestra: son copias y ediciones que Fotos de iCloud guarda "
                           "aparte.")},
        OutsideCase{
            "CopiesAndEditsAmongOtherFiles",
            {QStringLiteral("PhotoData/CPLAssets/group1/A1.HEIC"),
             QStringLiteral("PhotoData/CPLAssets/group2/B2.MOV"),
             QStringLiteral("PhotoData/Mutations/DCIM/100APPLE/IMG_0001/Adjustments/FullSizeRender.jpg"),
             QStringLiteral("PhotoData/Mutations/DCIM/100APPLE/IMG_0001/Adjustments/Adjustments.plist"),
             QStringLiteral("PhotoData/Thumbnails/V2/DCIM/100APPLE/IMG_0001.HEIC/5005.JPG"),
             QStringLiteral("Downloads/IMG_0009.JPG")},
            outsideMediaNote(3)}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// The comparison is between pointers, not names: a second reading has to hand back the same
// object, so that whoever still holds a file from before the session closed goes on referring to
// the listed one.
TEST_F(AfcDeviceTest, KeepsEachFileItsObjectAcrossReadings) {
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.HEIC")), pattern(30, 'a'));
    ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());
    const auto before = mediaFile(QStringLiteral("IMG_0001.HEIC"));
    device->requestCloseSession();
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("closed")));
    device->requestOpenSession();
    // The first reading already left one "complete" among the reports, so the wait is for the
    // second; waiting for one would return at once, before the reopened session had read anything.
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("complete"), 2));
    EXPECT_EQ(mediaFile(QStringLiteral("IMG_0001.HEIC")), before);
}

// One combination of pairing history, lock and trust, with what the user is told. The first five
// fields set the phone up; the rest are expectations. The label becomes part of the test name, so
// it may hold only letters and digits.
struct AccessCase {
    const char* label;
    bool pairedBefore; ///< this computer paired with the phone in an earlier connection
    std::optional<StandInPhone::Forget> forgotten; ///< and the phone forgot it since, so
    StandInPhone::Lock lock;
    StandInPhone::Trust trust;
    QStringList reportsWhileRestricted; ///< empty: the phone is read as it is
    bool errorNamesTrust;
    bool asksForTrust = false; ///< the status names the "Confiar" prompt
};

class AfcAccessTest : public StandInFixture, public ::testing::WithParamInterface<AccessCase> {};

// Goes through up to three stages: an optional earlier connection that leaves a pairing behind,
// the attempt in the state under test, and the recovery once the phone is unlocked and trusted.
// Cases in which the phone is readable at once end after the second stage.
TEST_P(AfcAccessTest, RestrictsUntilTrustedAndUnlockedThenReadsTheCatalogue) {
    const AccessCase& c = GetParam();
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG")), pattern(30, 'a'));
    if (c.pairedBefore) {
        // Read once, then unplugged (and, for a lock since it started, restarted) and plugged in again.
        ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());
        // The delegate is detached before the device is released, so that nothing reported during
        // the release mixes with the second connection. The recorded reports are cleared as well,
        // since an old "complete" would satisfy the waits below.
        device->setDelegate(nullptr);
        device.reset();
        browser.reset();
        browserDelegate.added.clear();
        delegate.reports.clear();
        phone->unplug();
        phone->plug();
    }
    // The state is set after the earlier connection, which needs an unlocked and trusting phone,
    // and before announce(), so the new connection meets it from the start.
    phone->setLock(c.lock);
    phone->setTrust(c.trust);
    if (c.forgotten)
        phone->forgetThisComputer(*c.forgotten);
    ASSERT_NO_FATAL_FAILURE(announce());
    // Counted after the announcement and before the open request, so that the difference later on
    // contains only attempts made for this session.
    const int attempts = phone->pairRequests() + phone->sessionRequests();
    device->requestOpenSession();

    if (c.reportsWhileRestricted.isEmpty()) {
        ASSERT_TRUE(delegate.waitFor(QStringLiteral("complete")))
            << delegate.reports.join(u',').toStdString();
        EXPECT_FALSE(device->isAccessRestrictedAppleDevice());
        EXPECT_EQ(device->mediaFiles()->size(), 1);
        return;
    }
    // Waits for whatever report comes first instead of a named one, so a wrong report fails the
    // comparison at once rather than running into a timeout.
    ASSERT_TRUE(waitUntil([&] { return !delegate.reports.isEmpty(); }));
    EXPECT_EQ(delegate.reports, c.reportsWhileRestricted);
    EXPECT_TRUE(device->isAccessRestrictedAppleDevice());
    // The file list is absent rather than empty: an empty list would claim that the phone had been
    // read and holds no photos.
    EXPECT_FALSE(device->mediaFiles().has_value());
    EXPECT_EQ(device->accessRequest().has_value(), c.asksForTrust);
    if (c.asksForTrust) {
        EXPECT_TRUE(device->accessRequest()->contains(QStringLiteral("“Confiar”")));
    }
    if (c.errorNamesTrust) {
        ASSERT_TRUE(delegate.openError);
        EXPECT_TRUE(delegate.openError->description.contains(QStringLiteral("“Confiar”")));
    }
    // The backend keeps asking; a second attempt must not change what the user was told.
    ASSERT_TRUE(waitUntil([&] { return phone->pairRequests() + phone->sessionRequests() > attempts + 1; }));
    // At least two further requests have been counted by now; with attempts at 0, the wait ended
    // at 2. Still, the user has heard no more than the first report.
    EXPECT_EQ(delegate.reports, c.reportsWhileRestricted);

    // Nothing is asked of the device after this point. The repeated attempts have to notice the
    // change on their own and finish the session already requested, even after a refusal.
    phone->setLocked(false);
    phone->setTrust(StandInPhone::Trust::Trusted);
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("complete"))) << delegate.reports.join(u',').toStdString();
    EXPECT_FALSE(device->isAccessRestrictedAppleDevice());
    EXPECT_EQ(device->mediaFiles()->size(), 1);
}

using Lock = StandInPhone::Lock;
using Trust = StandInPhone::Trust;
using Forget = StandInPhone::Forget;

// The cases work in contrasts. A locked phone is readable if this computer paired with it before
// and it was unlocked once since starting; without the pairing, or locked since the start, the
// session opens restricted. Unanswered or forgotten trust also opens restricted and asks for
// "Confiar". Only an explicit refusal ends in "open-error", whose text has to name the button.
INSTANTIATE_TEST_SUITE_P(
    States, AfcAccessTest,
    ::testing::Values(
        AccessCase{
            "Locked", false, std::nullopt, Lock::Locked, Trust::Trusted, {QStringLiteral("open")}, false},
        AccessCase{"LockedSinceItStarted",
                   true,
                   std::nullopt,
                   Lock::LockedSinceStart,
                   Trust::Trusted,
                   {QStringLiteral("open")},
                   false},
        AccessCase{"LockedAfterAFirstUnlock", true, std::nullopt, Lock::Locked, Trust::Trusted, {}, false},
        AccessCase{"TrustPrompt",
                   false,
                   std::nullopt,
                   Lock::Unlocked,
                   Trust::Pending,
                   {QStringLiteral("open")},
                   false,
                   true},
        // Never a failure that would send the phone to PTP: the prompt waits for the user.
        AccessCase{"ForgotThisComputer",
                   true,
                   Forget::RefusesSession,
                   Lock::Unlocked,
                   Trust::Trusted,
                   {QStringLiteral("open")},
                   false,
                   true},
        AccessCase{"StoredPairingFailsTheHandshake",
                   true,
                   Forget::FailsHandshake,
                   Lock::Unlocked,
                   Trust::Trusted,
                   {QStringLiteral("open")},
                   false,
                   true},
        AccessCase{"TrustRefused",
                   false,
                   std::nullopt,
                   Lock::Unlocked,
                   Trust::Refused,
                   {QStringLiteral("open-error")},
                   true}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// A name already taken at the destination must not be overwritten, and the sidecar has to follow
// its photo to the new name, or the pair would no longer match.
TEST_F(AfcDeviceTest, DownloadsByteForByteWithSidecarsUnderTheNextFreeName) {
    // The extra 17 bytes make the size, 3145745, no multiple of a round block, so the last read is
    // a short one and a copy rounded to whole blocks would be noticed.
    const QByteArray original = pattern(3 * 1024 * 1024 + 17, 'h');
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.HEIC")), original);
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.AAE")), "<plist>edit</plist>");
    writeFile(destination.filePath(QStringLiteral("IMG_0001.HEIC")), "taken");
    ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());

    const DownloadOutcome outcome =
        downloadNow(mediaFile(QStringLiteral("IMG_0001.HEIC")),
                    downloadInto(destination.path(), QStringLiteral("IMG_0001.HEIC")));

    ASSERT_FALSE(outcome.error) << outcome.error->description.toStdString();
    EXPECT_EQ(outcome.savedName, QStringLiteral("IMG_0001-2.HEIC"));
    EXPECT_EQ(readFile(destination.filePath(outcome.savedName)), original);
    EXPECT_EQ(readFile(destination.filePath(QStringLiteral("IMG_0001.HEIC"))), QByteArray("taken"));
    EXPECT_EQ(readFile(destination.filePath(QStringLiteral("IMG_0001-2.AAE"))),
              QByteArray("<plist>edit</plist>"));
    // Three entries: the file that was there before, the HEIC and its AAE. A temporary file left
    // behind would make it four.
    EXPECT_EQ(entriesOf(destination.path()).size(), 3);
}

using Fault = StandInPhone::Fault;

// One fault on IMG_0001.JPG and how its download must end. The reason list doubles as the switch
// between the two endings: empty expects a complete copy, anything else an error that contains
// each of the parts.
struct FaultCase {
    const char* label;
    Fault fault;
    int times;             ///< requests that meet it; negative: every one
    long long fromOffset;  ///< reads meet it from this position of the file on
    bool duringCatalogue;  ///< armed before the catalogue is read, whose header read meets it first
    QStringList reasonHas; ///< what the user reads; empty when the copy arrives whole
};

// The total is 5242883 bytes, and the mid-file faults start at 4 << 20, which is 4194304. More
// than 1 MiB is therefore still to come when the connection breaks, and what was already received
// must be kept in place.
constexpr qint64 faultyFileSize = 5 * 1024 * 1024 + 3; // more than one read

/// A fault of one file, as a real phone or cable gives it: either the copy arrives whole, after the
/// connection was opened again, or the file fails with its reason and leaves nothing behind; the phone's
/// other files arrive all the same.
class AfcFaultTest : public StandInFixture, public ::testing::WithParamInterface<FaultCase> {};

// The faulty file is downloaded first and the healthy one after it over the same device, so a
// connection left broken by the fault shows in the second copy.
TEST_P(AfcFaultTest, TheFileArrivesWholeOrFailsWithItsReasonAndTheOthersArrive) {
    const FaultCase& c = GetParam();
    const QByteArray original = pattern(faultyFileSize, 'f');
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG")), original);
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG")), pattern(70000, 'g'));
    const std::string faulty = "/DCIM/100APPLE/IMG_0001.JPG";
    // A fault is armed at one of two moments. Before the catalogue, its limited count can be used
    // up by header reads; afterwards, the download is the first to meet it.
    if (c.duringCatalogue)
        phone->setFault(faulty, c.fault, c.times, c.fromOffset);
    ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());
    // A header that can't be read costs the file its details at most, not its place in the list.
    EXPECT_EQ(mediaNames().size(), 2) << "the catalogue goes on";
    if (!c.duringCatalogue)
        phone->setFault(faulty, c.fault, c.times, c.fromOffset);

    // A stalled answer costs libimobiledevice's whole 30 s wait before the connection is opened again.
    const DownloadOutcome outcome =
        downloadNow(mediaFile(QStringLiteral("IMG_0001.JPG")),
                    downloadInto(destination.path(), QStringLiteral("IMG_0001.JPG")), 60000);

    if (c.reasonHas.isEmpty()) {
        ASSERT_FALSE(outcome.error) << outcome.error->description.toStdString();
        EXPECT_EQ(readFile(destination.filePath(outcome.savedName)), original);
    } else {
        // An error must be present before its texts are read. The parts are searched in
        // description and details together, whereas the code marked "AFC" may appear only in the
        // details.
        ASSERT_TRUE(outcome.error);
        // The file service's code is for the details; the sentence is the user's.
        const QString said = outcome.error->description + QLatin1Char(' ') + outcome.error->details;
        for (const QString& part : c.reasonHas)
            EXPECT_TRUE(said.contains(part)) << said.toStdString();
        EXPECT_FALSE(outcome.error->description.contains(QStringLiteral("AFC")));
        // The destination starts out empty in this test, so an entry found here could only come
        // from the failed copy.
        EXPECT_TRUE(entriesOf(destination.path()).isEmpty()) << "nothing partial is left";
    }
    const DownloadOutcome next =
        downloadNow(mediaFile(QStringLiteral("IMG_0002.JPG")),
                    downloadInto(destination.path(), QStringLiteral("IMG_0002.JPG")));
    EXPECT_FALSE(next.error);
    EXPECT_EQ(readFile(destination.filePath(QStringLiteral("IMG_0002.JPG"))), pattern(70000, 'g'));
}

// Expected in the three cases where the phone itself answers with an error, and not where the
// connection was lost: only there is a file kept in iCloud a likely cause.
const QString cloudHint = QStringLiteral("solo en iCloud");

// A count of -1 lasts for the whole test, so trying again can't help. One reset at 4 MiB is
// overcome by reopening the connection; two in a row for the same file are reported as a phone
// that stopped answering. The header case also has two resets, yet they begin during the
// catalogue, and the later copy must still arrive whole.
INSTANTIATE_TEST_SUITE_P(
    Faults, AfcFaultTest,
    ::testing::Values(
        // An original kept only in iCloud, as phones answer for it.
        FaultCase{"OpenFailsWithCode1",
                  Fault::OpenUnknownError,
                  -1,
                  0,
                  false,
                  {QStringLiteral("«IMG_0001.JPG»."), QStringLiteral("AFC 1"), cloudHint}},
        FaultCase{"OpenFailsWithCode20",
                  Fault::OpenIoError,
                  -1,
                  0,
                  false,
                  {QStringLiteral("«IMG_0001.JPG»."), QStringLiteral("AFC 20"), cloudHint}},
        FaultCase{"ReadFailsWithIoError",
                  Fault::ReadIoError,
                  -1,
                  0,
                  false,
                  {QStringLiteral("«IMG_0001.JPG»."), QStringLiteral("AFC 20"), cloudHint}},
        // A connection lost mid-file is opened again and the file goes on where it stopped.
        FaultCase{"DroppedOnceMidFile", Fault::Reset, 1, 4 << 20, false, {}},
        FaultCase{"DroppedAgainAfterReopening",
                  Fault::Reset,
                  2,
                  4 << 20,
                  false,
                  {QStringLiteral("dejó de responder mientras entregaba «IMG_0001.JPG»")}},
        FaultCase{"HeaderReadDroppedTwiceDuringCatalogue", Fault::Reset, 2, 0, true, {}},
        FaultCase{"StalledPastTheLibrarysWait", Fault::Stall, 1, 4 << 20, false, {}}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// Unlike a dropped connection, the phone does not come back here: the copy fails, the partial file
// goes away, and both the device's delegate and the browser's learn of the removal.
TEST_F(AfcDeviceTest, UnplugMidDownloadFailsLeavesNothingAndRemovesThePhone) {
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.MOV")), pattern(4 * 1024 * 1024, 'u'));
    ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());
    // Set after the catalogue, so its header reads don't use up the allowance. The phone vanishes
    // after 1572864 of the movie's 4194304 bytes, well inside the transfer.
    phone->unplugAfterServing(1536 * 1024);

    const DownloadOutcome outcome =
        downloadNow(mediaFile(QStringLiteral("IMG_0001.MOV")),
                    downloadInto(destination.path(), QStringLiteral("IMG_0001.MOV")));

    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(entriesOf(destination.path()).isEmpty());
    ASSERT_TRUE(delegate.waitFor(QStringLiteral("removed-device")));
    EXPECT_EQ(browserDelegate.removed.size(), 1);
    // A download asked for after the removal must still be answered, with an error and without
    // creating a file; a caller waiting for its outcome would otherwise hang.
    const DownloadOutcome later =
        downloadNow(mediaFile(QStringLiteral("IMG_0001.MOV")),
                    downloadInto(destination.path(), QStringLiteral("IMG_0001.MOV")));
    EXPECT_TRUE(later.error);
    EXPECT_TRUE(entriesOf(destination.path()).isEmpty());
}

// The refusal has to come from the backend itself: zero remove requests show that the phone was
// not even asked, and the photo is still in its folder. The message speaks to the user and so does
// not mention PTP.
TEST_F(AfcDeviceTest, WithoutPtpDeletionIsRefusedAndNeverGoesThroughTheFileService) {
    writeFile(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG")), pattern(30, 'a'));
    ASSERT_NO_FATAL_FAILURE(openAndWaitForCatalogue());

    const DeleteOutcome outcome = deleteNow(*device, {mediaFile(QStringLiteral("IMG_0001.JPG"))});

    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->description.startsWith(QStringLiteral("No se puede borrar")));
    EXPECT_FALSE(outcome.error->description.contains(QStringLiteral("PTP")));
    EXPECT_TRUE(device->deletionUnavailableReason());
    EXPECT_EQ(phone->removeRequests(), 0);
    EXPECT_TRUE(QFile::exists(phonePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))));
}

// --- the promises every backend makes ---------------------------------------------------------------

class StandInContractRig final : public StandInFixture, public ContractRig {
public:
    StandInContractRig() { SetUp(); }
    ~StandInContractRig() override { TearDown(); }
    // Pure virtual in the test base class; the empty body only makes the rig a type that can be
    // created.
    void TestBody() override {}

    void putOnPhone(const QString& name, const QByteArray& bytes) override {
        writeFile(phonePath(QStringLiteral("DCIM/100APPLE/") + name), bytes);
    }
    // Only remembers the path; open() arms the fault. It must therefore be called before open() to
    // have an effect. The position is ignored, since the fault applies from the first byte.
    void breakDownloads(const QString& name, qint64) override {
        broken_ = "/DCIM/100APPLE/" + name.toStdString();
    }
    void slowTransfers() override { phone->setRate(512 * 1024); }
    void open() override {
        openAndWaitForCatalogue();
        // Armed once the catalogue's header reads are done, for the download's first read (a read that
        // starts before a fault's offset does not meet it).
        if (!broken_.empty())
            phone->setFault(broken_, Fault::ReadIoError, -1, 0);
    }
    CameraFilePtr file(const QString& name) override { return mediaFile(name); }
    void unplug() override { phone->unplug(); }
    // The qualified name is needed because this method hides the fixture's member of the same
    // name.
    QString destination() const override { return StandInFixture::destination.path(); }

private:
    // Path on the phone of the file whose reads are to fail; empty means that no fault is armed.
    std::string broken_;
};

// Passes a factory instead of a rig, so the contract can create a new phone and destination
// whenever it needs a clean start.
TEST(StandInContractTest, KeepsThePromisesEveryBackendMakes) {
    contract::checkEveryPromise([] { return std::make_unique<StandInContractRig>(); });
}

} // namespace
