#include "ledger/file_names.h"
#include "tests/support/controller_fixture.h"

namespace {

TEST(SafeComponent, CleansAPhoneNameIntoOneFolderLevel) {
    const std::pair<std::optional<QString>, QString> cases[] = {
        {QStringLiteral("A/B:C?"), QStringLiteral("A-B-C-")},
        {QStringLiteral("Mi iPhone"), QStringLiteral("Mi iPhone")},
        {QString(), QStringLiteral("iPhone")},
        {std::nullopt, QStringLiteral("iPhone")},
        {QStringLiteral("/:"), QStringLiteral("--")},
        {QStringLiteral("a\\b?c%d*e|f\"g<h>i"), QStringLiteral("a-b-c-d-e-f-g-h-i")},
        {QStringLiteral("v1.2 de Ana"), QStringLiteral("v1.2 de Ana")},
        // Names that would point at the collection folder itself or above it.
        {QStringLiteral("."), QStringLiteral("-")},
        {QStringLiteral(".."), QStringLiteral("--")},
        {QStringLiteral("..."), QStringLiteral("...")},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(safeComponent(input), expected);
    }
}

TEST(UniqueFileName, PicksTheFirstFreeNameWhateverStandsInTheWay) {
    struct Case {
        const char* what;
        QStringList present;  // names ending in "/" are folders
        QString name;
        QString expected;
    };
    const Case cases[] = {
        {"free", {}, QStringLiteral("IMG_0001.HEIC"), QStringLiteral("IMG_0001.HEIC")},
        {"taken", {QStringLiteral("IMG_0001.HEIC")}, QStringLiteral("IMG_0001.HEIC"), QStringLiteral("IMG_0001-2.HEIC")},
        {"taken twice", {QStringLiteral("IMG_0001.HEIC"), QStringLiteral("IMG_0001-2.HEIC")}, QStringLiteral("IMG_0001.HEIC"),
         QStringLiteral("IMG_0001-3.HEIC")},
        {"no extension", {QStringLiteral("archivo")}, QStringLiteral("archivo"), QStringLiteral("archivo-2")},
        {"several dots", {QStringLiteral("IMG.0001.JPG")}, QStringLiteral("IMG.0001.JPG"), QStringLiteral("IMG.0001-2.JPG")},
        {"leading dot", {QStringLiteral(".oculto")}, QStringLiteral(".oculto"), QStringLiteral(".oculto-2")},
        {"a folder of that name", {QStringLiteral("IMG_0001.HEIC/")}, QStringLiteral("IMG_0001.HEIC"),
         QStringLiteral("IMG_0001-2.HEIC")},
        {"a dangling link", {QStringLiteral("IMG_0001.HEIC@")}, QStringLiteral("IMG_0001.HEIC"),
         QStringLiteral("IMG_0001-2.HEIC")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        for (const QString& entry : c.present) {
            if (entry.endsWith(QLatin1Char('/'))) {
                QDir(dir.path()).mkdir(entry.chopped(1));
            } else if (entry.endsWith(QLatin1Char('@'))) {
                ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(dir.filePath(entry.chopped(1))).constData()), 0);
            } else {
                writeFile(dir.filePath(entry), "x");
            }
        }
        EXPECT_EQ(ImporterController::uniqueFileName(c.name, dir.path()), c.expected);
    }
}

class DestinationTest : public ControllerTest {};

TEST_F(DestinationTest, DayFolderFollowsTheLocalDateOfThePicture) {
    launch();
    // 23:30 local time on 31 December, whatever zone the machine is in.
    const QDateTime lastMinutes(QDate(2023, 12, 31), QTime(23, 30), Qt::LocalTime);
    FakeFilePtr late = phone->addFile(photo(QStringLiteral("IMG.JPG"), 1, lastMinutes));
    CameraFileAttributes undated;
    undated.name = QStringLiteral("x.jpg");
    FakeFilePtr noDate = phone->addFile(undated);
    phone->name_ = QStringLiteral("A/B:C?");
    connectReadyPhone();

    std::optional<Error> error;
    EXPECT_EQ(controller->folderForFile(*late, error),
              destination + QStringLiteral("/Importaciones iPhone/A-B-C-/2023/2023-12-31"));
    EXPECT_FALSE(error);
    EXPECT_TRUE(QFileInfo(destination + QStringLiteral("/Importaciones iPhone/A-B-C-/2023/2023-12-31")).isDir());

    const QDate today = QDate::currentDate();
    EXPECT_EQ(controller->folderForFile(*noDate, error),
              destination + QStringLiteral("/Importaciones iPhone/A-B-C-/") + today.toString(QStringLiteral("yyyy")) +
                  QLatin1Char('/') + today.toString(QStringLiteral("yyyy-MM-dd")));

    phone->name_.reset();
    EXPECT_TRUE(controller->folderForFile(*late, error).contains(QStringLiteral("/Importaciones iPhone/iPhone/2023/")));
}

TEST_F(DestinationTest, AFolderThatCannotBeCreatedGivesTheSystemsDescription) {
    writeFile(destination + QStringLiteral("/Importaciones iPhone"), "un archivo en el camino");
    launch();
    FakeFilePtr file = addPhoto(QStringLiteral("IMG.JPG"), 1, "2024-03-07T12:00:00Z");
    connectReadyPhone();
    std::optional<Error> error;
    const QString folder = controller->folderForFile(*file, error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description, QString::fromLocal8Bit(strerror(ENOTDIR)));
    EXPECT_TRUE(folder.startsWith(destination + QStringLiteral("/Importaciones iPhone/Mi iPhone/")));
}

TEST_F(DestinationTest, ChoosingAFolderSwitchesLabelSettingAndRecord) {
    launch();
    FakeFilePtr file = addPhoto(QStringLiteral("IMG.JPG"), 10, "2024-03-07T12:00:00Z");
    connectReadyPhone();

    // Another destination whose record already holds this file.
    const QString other = temp.filePath(QStringLiteral("Otro disco"));
    writeFile(other + QStringLiteral("/copia.jpg"), QByteArray(10, 'x'));
    ImportRecord record;
    record.insert(controller->keyForFile(*file), Receipt{other + QStringLiteral("/copia.jpg"), 10, {}, {}});
    writeFile(other + QStringLiteral("/.QuelmarImporter/importados.plist"), ImportRecordCodec::encodeXml(record));

    controller->chooseDestination();
    ASSERT_EQ(toolkit.chooserRequests.size(), 1);
    EXPECT_EQ(toolkit.chooserRequests[0].prompt, QStringLiteral("Usar esta carpeta"));
    EXPECT_EQ(toolkit.chooserRequests[0].directory, destination);
    EXPECT_FALSE(toolkit.chooserRequests[0].canChooseFiles);
    const int reloadsBefore = toolkit.table.reloads;
    toolkit.chooserHandlers.takeFirst()(other);

    EXPECT_EQ(controller->destinationRoot, other);
    EXPECT_EQ(toolkit.destinationLabel.text(), other);
    EXPECT_EQ(settings.value(QStringLiteral("DestinationRoot")).toString(), other);
    EXPECT_TRUE(controller->isFileImported(*file));
    EXPECT_GT(toolkit.table.reloads, reloadsBefore);
    EXPECT_EQ(toolkit.summaryLabel.text(), QStringLiteral("1 medios · 1 verificados · 0 pendientes · 0 seleccionados"));

    controller->chooseDestination();
    toolkit.chooserHandlers.takeFirst()(std::nullopt);
    EXPECT_EQ(controller->destinationRoot, other);
    EXPECT_EQ(settings.value(QStringLiteral("DestinationRoot")).toString(), other);
}

TEST_F(DestinationTest, RevealShowsTheDestinationRoot) {
    launch();
    controller->revealDestination();
    EXPECT_EQ(toolkit.revealed, QStringList{destination});
}

}  // namespace
