#include "tests/support/controller_fixture.h"

#include <plist/plist.h>

#include <sys/stat.h>

namespace {

const QByteArray kForeignXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>00008120|IMG_0001.HEIC|1000|1709812800|</key>
	<dict>
		<key>dispositivo</key>
		<string>Mi iPhone</string>
		<key>importado</key>
		<date>2024-03-08T10:00:00Z</date>
		<key>ruta</key>
		<string>/fotos/IMG_0001.HEIC</string>
		<key>tamano</key>
		<integer>1000</integer>
	</dict>
	<key>lista</key>
	<array><string>no es un recibo</string></array>
	<key>ruta-numerica</key>
	<dict><key>ruta</key><integer>3</integer></dict>
</dict>
</plist>
)";

QByteArray binaryRecord() {
    plist_t root = plist_new_dict();
    plist_t receipt = plist_new_dict();
    plist_dict_set_item(receipt, "ruta", plist_new_string("/fotos/IMG_0002.JPG"));
    plist_dict_set_item(receipt, "tamano", plist_new_uint(2048));
    plist_dict_set_item(root, "k2", receipt);
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    QByteArray result(bin, qsizetype(length));
    plist_to_bin_free(bin);
    plist_free(root);
    return result;
}

TEST(ImportRecordCodec, ReadsWhatOtherWritersWroteAndKeepsWhatItCannotRead) {
    std::optional<ImportRecord> record = ImportRecordCodec::decode(kForeignXml);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->size(), 1);
    EXPECT_EQ(record->entryCount(), 3);
    const Receipt* receipt = record->find(QStringLiteral("00008120|IMG_0001.HEIC|1000|1709812800|"));
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->ruta, QStringLiteral("/fotos/IMG_0001.HEIC"));
    EXPECT_EQ(receipt->tamano, 1000u);
    EXPECT_EQ(receipt->importado, utc("2024-03-08T10:00:00Z"));
    EXPECT_EQ(receipt->dispositivo, QStringLiteral("Mi iPhone"));
    EXPECT_EQ(record->find(QStringLiteral("lista")), nullptr);
    EXPECT_EQ(record->find(QStringLiteral("ruta-numerica")), nullptr);

    // Written again, the entries that are no receipts come back as they were.
    std::optional<ImportRecord> again = ImportRecordCodec::decode(ImportRecordCodec::encodeXml(*record));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->entryCount(), 3);
    const QByteArray rewritten = ImportRecordCodec::encodeXml(*again);
    EXPECT_TRUE(rewritten.contains("<string>no es un recibo</string>"));
    EXPECT_TRUE(rewritten.contains("<integer>3</integer>"));

    std::optional<ImportRecord> binary = ImportRecordCodec::decode(binaryRecord());
    ASSERT_TRUE(binary);
    ASSERT_TRUE(binary->find(QStringLiteral("k2")));
    EXPECT_EQ(binary->find(QStringLiteral("k2"))->tamano, 2048u);
}

TEST(ImportRecordCodec, RefusesWhatIsNoDictionary) {
    const QByteArray truncated = kForeignXml.left(kForeignXml.size() / 2);
    for (const QByteArray& content : {QByteArray(), truncated, QByteArray("\x00\x01garbage\xff", 11),
                                      QByteArray("<plist version=\"1.0\"><array><string>x</string></array></plist>")}) {
        SCOPED_TRACE(content.left(40).toStdString());
        EXPECT_FALSE(ImportRecordCodec::decode(content).has_value());
    }
}

TEST(ImportRecordCodec, ReceiptRoundTripsWithAllFourEntries) {
    ImportRecord record;
    Receipt receipt;
    receipt.ruta = QStringLiteral("/d/Importaciones iPhone/Mi iPhone/2024/2024-03-07/IMG_0001.HEIC");
    receipt.tamano = std::numeric_limits<quint64>::max();
    receipt.importado = utc("2024-03-07T12:00:00Z");
    receipt.dispositivo = QStringLiteral("Mi iPhone «ñ»");
    record.insert(QStringLiteral("a|b|1|2|"), receipt);
    std::optional<ImportRecord> read = ImportRecordCodec::decode(ImportRecordCodec::encodeXml(record));
    ASSERT_TRUE(read);
    const Receipt* back = read->find(QStringLiteral("a|b|1|2|"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ruta, receipt.ruta);
    EXPECT_EQ(back->tamano, receipt.tamano);
    EXPECT_EQ(back->importado, receipt.importado);
    EXPECT_EQ(back->dispositivo, receipt.dispositivo);
}

class ReceiptsTest : public ControllerTest {
protected:
    QString recordPath() const { return destination + QStringLiteral("/.QuelmarImporter/importados.plist"); }
};

TEST_F(ReceiptsTest, MissingRecordGivesAnEmptyOneAndCreatesNothingUntilTheFirstSave) {
    launch();
    EXPECT_EQ(controller->receipts.entryCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(destination));
    controller->receipts.insert(QStringLiteral("k"), Receipt{QStringLiteral("/x"), 1, {}, {}});
    controller->saveReceipts();
    EXPECT_TRUE(QFileInfo::exists(recordPath()));
    EXPECT_TRUE(toolkit.sheets.isEmpty());
    controller->loadReceipts();
    EXPECT_TRUE(controller->receipts.find(QStringLiteral("k")));
}

TEST_F(ReceiptsTest, UnreadableRecordIsSetAsideBeforeTheNextSave) {
    const QByteArray garbage("\x00\x01 esto no es un registro", 26);
    writeFile(recordPath(), garbage);
    launch();
    EXPECT_EQ(controller->receipts.entryCount(), 0);
    controller->receipts.insert(QStringLiteral("k"), Receipt{QStringLiteral("/x"), 1, {}, {}});
    controller->saveReceipts();
    EXPECT_EQ(readFile(destination + QStringLiteral("/.QuelmarImporter/importados-ilegible.plist")), garbage);
    EXPECT_TRUE(ImportRecordCodec::decode(readFile(recordPath())));

    // A second unreadable record later never replaces the first one set aside.
    writeFile(recordPath(), "otra basura");
    controller->loadReceipts();
    controller->saveReceipts();
    EXPECT_TRUE(QFileInfo::exists(destination + QStringLiteral("/.QuelmarImporter/importados-ilegible-2.plist")));
    EXPECT_EQ(QFileInfo(destination + QStringLiteral("/.QuelmarImporter/importados-ilegible.plist")).size(), garbage.size());
}

TEST_F(ReceiptsTest, UnwritableMetadataFolderShowsTheSystemsDescriptionAndKeepsTheReceipt) {
    if (::geteuid() == 0) {
        // root writes through permissions: a file standing where the folder goes does the same.
        writeFile(destination + QStringLiteral("/.QuelmarImporter"), "un archivo");
    } else {
        QDir().mkpath(destination);
        QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    launch();
    controller->receipts.insert(QStringLiteral("k"), Receipt{QStringLiteral("/x"), 1, {}, {}});
    controller->saveReceipts();
    ASSERT_EQ(toolkit.sheets.size(), 1);
    EXPECT_EQ(toolkit.sheets[0].alert.style, AlertStyle::Critical);
    EXPECT_EQ(toolkit.sheets[0].alert.messageText, QStringLiteral("Error"));
    const QString description = toolkit.sheets[0].alert.informativeText;
    EXPECT_TRUE(description == QString::fromLocal8Bit(strerror(EEXIST)) ||
                description == QString::fromLocal8Bit(strerror(EACCES)) ||
                description == QString::fromLocal8Bit(strerror(ENOTDIR)))
        << description.toStdString();
    EXPECT_TRUE(controller->receipts.find(QStringLiteral("k")));
}

TEST_F(ReceiptsTest, FailedWriteSaysTheRecordWasNotSaved) {
    // A folder standing where the record goes makes the final rename fail.
    QDir().mkpath(recordPath() + QStringLiteral("/bloqueo"));
    launch();
    controller->receipts.insert(QStringLiteral("k"), Receipt{QStringLiteral("/x"), 1, {}, {}});
    controller->saveReceipts();
    EXPECT_EQ(sheetTitles(), QStringList{QStringLiteral("No se pudo guardar el registro de importación.")});
    EXPECT_TRUE(controller->receipts.find(QStringLiteral("k")));
    // No temporary file is left behind.
    EXPECT_EQ(QDir(destination + QStringLiteral("/.QuelmarImporter")).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

TEST_F(ReceiptsTest, ImportedOnlyWhileTheCopyIsThereWithItsRecordedSize) {
    launch();
    FakeFilePtr file = addPhoto(QStringLiteral("IMG_0001.HEIC"), 1000, "2024-03-07T12:00:00Z");
    connectReadyPhone();
    const QString key = controller->keyForFile(*file);
    const QString copy = temp.filePath(QStringLiteral("copia.heic"));
    const QString link = temp.filePath(QStringLiteral("enlace.heic"));
    writeFile(temp.filePath(QStringLiteral("grande.heic")), QByteArray(1000, 'x'));
    ASSERT_EQ(::symlink(QFile::encodeName(temp.filePath(QStringLiteral("grande.heic"))).constData(),
                        QFile::encodeName(link).constData()),
              0);

    struct Case {
        const char* what;
        std::optional<QString> ruta;
        std::optional<quint64> tamano;
        std::optional<QByteArray> copyContent;  // absent: no copy on disk
        bool imported;
    };
    const Case cases[] = {
        {"copy of the recorded size", copy, 1000, QByteArray(1000, 'x'), true},
        {"copy deleted", copy, 1000, std::nullopt, false},
        {"copy emptied, size 0 recorded", copy, 0, QByteArray(), false},
        {"copy of another size", copy, 1000, QByteArray(900, 'x'), false},
        {"empty path", QString(), 1000, QByteArray(1000, 'x'), false},
        {"no path", std::nullopt, 1000, QByteArray(1000, 'x'), false},
        {"no size recorded", copy, std::nullopt, QByteArray(1000, 'x'), false},
        // A link is not the copy, whatever it points at.
        {"symbolic link to a file of that size", link, 1000, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(copy);
        if (c.copyContent) {
            writeFile(copy, *c.copyContent);
        }
        controller->receipts.insert(key, Receipt{c.ruta, c.tamano, {}, {}});
        EXPECT_EQ(controller->isFileImported(*file), c.imported);
    }
    EXPECT_FALSE(controller->isFileImported(*addPhoto(QStringLiteral("sin recibo.jpg"), 5, "2024-01-01T00:00:00Z")));
}

TEST_F(ReceiptsTest, RemainingFilesKeepsTheCatalogueOrder) {
    launch();
    QList<FakeFilePtr> photos;
    for (int i = 0; i < 5; ++i) {
        photos.append(addPhoto(QStringLiteral("IMG_%1.JPG").arg(i), 100 + i,
                               QStringLiteral("2024-01-0%1T00:00:00Z").arg(i + 1).toLatin1().constData()));
    }
    connectReadyPhone();
    markImported(photos[1]);
    markImported(photos[3]);
    EXPECT_EQ(controller->remainingFiles(), (CameraFileList{photos[0], photos[2], photos[4]}));
}

}  // namespace
