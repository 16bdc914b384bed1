/*
 * Checks how import receipts survive on disk, from the encoding up to the controller.
 * ImportRecordCodec reads a property list in XML or binary into an ImportRecord and writes it back
 * as XML. RecordStore keeps such a record in a folder, beside a journal to which groups of
 * receipts are appended and a lock file shared with other writers; a save folds the journal into
 * the record. The last tests go through the controller and its alerts. One rule runs through them:
 * entries or files that cannot be understood are kept, merged or set aside.
 */
#include "files/file_names.h"
#include "ledger/alike_keys.h"
#include "ledger/record_store.h"
#include "tests/support/controller_fixture.h"

#include <plist/plist.h>

#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// One usable receipt beside two entries that are none: a list, and a dictionary whose path is a
// number. The closing lines matter too, as the test that appends to a file cuts exactly that
// ending off before comparing.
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

/// The binary encoding of `root`, which it frees.
QByteArray toBinary(plist_t root) {
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    // The bytes are copied before libplist's own buffer is released.
    QByteArray result(bin, qsizetype(length));
    plist_to_bin_free(bin);
    plist_free(root);
    return result;
}

// The dictionaries take over the nodes put into them, so freeing the root in toBinary() frees the
// receipt as well. This receipt has only a path and a size; the date and the device are left out.
QByteArray binaryRecord() {
    plist_t root = plist_new_dict();
    plist_t receipt = plist_new_dict();
    plist_dict_set_item(receipt, "ruta", plist_new_string("/fotos/IMG_0002.JPG"));
    plist_dict_set_item(receipt, "tamano", plist_new_uint(2048));
    plist_dict_set_item(root, "k2", receipt);
    return toBinary(root);
}

TEST(ImportRecordCodec, ReadsWhatOtherWritersWroteAndKeepsWhatItCannotRead) {
    std::optional<ImportRecord> record = ImportRecordCodec::decode(kForeignXml);
    ASSERT_TRUE(record);
    // size() counts receipts only, while entryCount() also counts the entries that are kept
    // without being understood: here 1 against 3.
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
    // Encoded from the second reading, so the foreign entries have now passed through the codec
    // twice.
    const QByteArray rewritten = ImportRecordCodec::encodeXml(*again);
    EXPECT_TRUE(rewritten.contains("<string>no es un recibo</string>"));
    EXPECT_TRUE(rewritten.contains("<integer>3</integer>"));

    // The same decode() takes the binary encoding; the caller does not say which one it hands
    // over.
    std::optional<ImportRecord> binary = ImportRecordCodec::decode(binaryRecord());
    ASSERT_TRUE(binary);
    ASSERT_TRUE(binary->find(QStringLiteral("k2")));
    EXPECT_EQ(binary->find(QStringLiteral("k2"))->tamano, 2048u);
}

/// A binary record whose one text holds a zero character, as a lost disk block can leave it.
QByteArray binaryRecordWithZeroInAText() {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "k", plist_new_string("abcXdef"));
    QByteArray result = toBinary(root);
    // Overwriting one byte keeps the text at seven characters, so its recorded length and every
    // offset after it still hold. Only the "X" is lost.
    result[result.indexOf("abcXdef") + 3] = '\0';
    return result;
}

TEST(ImportRecordCodec, ReadsAZeroCharacterAsTheReplacementInsteadOfAborting) {
    QByteArray zeroInXml = kForeignXml;
    // Offset 2 is the space in "Mi iPhone", which is why the expected name has the replacement
    // character between "Mi" and "iPhone".
    zeroInXml[zeroInXml.indexOf("Mi iPhone") + 2] = '\0';
    std::optional<ImportRecord> xml = ImportRecordCodec::decode(zeroInXml);
    ASSERT_TRUE(xml);
    EXPECT_EQ(xml->find(QStringLiteral("00008120|IMG_0001.HEIC|1000|1709812800|"))->dispositivo,
              QStringLiteral("Mi\uFFFDiPhone"));
    EXPECT_EQ(xml->entryCount(), 3);

    std::optional<ImportRecord> binary = ImportRecordCodec::decode(binaryRecordWithZeroInAText());
    ASSERT_TRUE(binary);
    // The only value is a text and no receipt, so it counts as an entry but would not count in
    // size().
    EXPECT_EQ(binary->entryCount(), 1);
    // libplist ends such a text at the zero when it turns it into XML.
    EXPECT_TRUE(ImportRecordCodec::encodeXml(*binary).contains("<string>abc</string>"));
}

/// `xml` as libplist's own writer puts it.
QByteArray asLibplistWritesIt(const QByteArray& xml) {
    plist_t root = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    // When libplist cannot read the input, the empty result makes the comparison in the test fail
    // instead of passing a null root on.
    if (!root) {
        return {};
    }
    char* text = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &text, &length);
    QByteArray result(text, qsizetype(length));
    plist_to_xml_free(text);
    plist_free(root);
    return result;
}

TEST(ImportRecordCodec, WritesTheRecordExactlyAsLibplistWould) {
    // Each value sits under a key that itself needs escaping, so every case built this way checks
    // the escaping of keys too.
    const auto entry = [](const char* value) -> QByteArray {
        return "<plist version=\"1.0\"><dict><key>k &amp; &lt;clave&gt;</key>" + QByteArray(value) +
               "</dict></plist>";
    };
    // The values lie at the edges of their types. 9223372036854775807 is the largest signed 64-bit
    // integer and 18446744073709551615 the largest unsigned one. The dates fall on both sides of
    // 1970 and of 2001, from which property lists count time, and 2038-01-19T03:14:08Z is one
    // second more than a signed 32-bit count from 1970 can hold.
    const struct {
        const char* name;
        QByteArray xml;
    } cases[] = {
        {"a foreign record with texts to escape", kForeignXml},
        {"escapes and accents", entry("<string>a&lt;b&gt;c&amp;d ñandú 📷 \"'</string>")},
        {"negative and large integers", entry("<array><integer>-5</integer><integer>9223372036854775807"
                                              "</integer><integer>0</integer></array>")},
        {"an integer written unsigned", entry("<integer>18446744073709551615</integer>")},
        {"dates around the epochs",
         entry("<array><date>1969-07-20T20:17:40Z</date><date>2001-01-01T00:00:00Z</date>"
               "<date>2000-12-31T23:59:59Z</date><date>2038-01-19T03:14:08Z</date></array>")},
        {"a date past 32 bits of seconds", entry("<date>2200-01-01T00:00:00Z</date>")},
        {"empty containers and booleans",
         entry("<dict><key>a</key><dict/><key>b</key><array/><key>c</key><true/><key>d</key><false/>"
               "<key>e</key><string></string></dict>")},
        {"a real", entry("<real>1.5</real>")},
        {"data", entry("<data>AAECAwQFBgcICQ==</data>")},
        {"an empty record", "<plist version=\"1.0\"><dict/></plist>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ImportRecord> record = ImportRecordCodec::decode(c.xml);
        ASSERT_TRUE(record);
        EXPECT_EQ(ImportRecordCodec::encodeXml(*record).toStdString(),
                  asLibplistWritesIt(c.xml).toStdString());

        // A receipt of its own among them.
        const Receipt receipt{QStringLiteral("/fotos/2024 & <otros>/IMG_0001.HEIC"), 1000,
                              QDateTime::fromMSecsSinceEpoch(1709892000123, Qt::UTC),
                              QStringLiteral("iPhone de Ana")};
        const QString key = QStringLiteral("00008120|IMG_0001.HEIC|1000|1709812800|");
        // In the first case this key already exists, so the receipt replaces the foreign one; in
        // the others it is added beside what was decoded.
        record->insert(key, receipt);
        const QByteArray written = ImportRecordCodec::encodeXml(*record);
        // There is no source text for the changed record, so the output is its own reference:
        // libplist reads it and has to write the same bytes again.
        EXPECT_EQ(written.toStdString(), asLibplistWritesIt(written).toStdString());
        const std::optional<ImportRecord> again = ImportRecordCodec::decode(written);
        ASSERT_TRUE(again);
        const Receipt* read = again->find(key);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->ruta, receipt.ruta);
        // Dates are written in whole seconds, so the 123 ms given above are gone when the receipt
        // is read back.
        EXPECT_EQ(read->importado, utc("2024-03-08T10:00:00Z"));
    }
}

TEST(ImportRecordCodec, OtherReadersStillSeeTheFourKeysBesideTheDigest) {
    ImportRecord record;
    Receipt receipt;
    receipt.ruta = QStringLiteral("/copia/IMG_0001.HEIC");
    receipt.importado = QDateTime::fromString(QStringLiteral("2024-03-07T12:00:00Z"), Qt::ISODate);
    receipt.tamano = 1234;
    receipt.dispositivo = QStringLiteral("Mi iPhone");
    // The digest is a fifth key in the entry. Readers that know only the other four must still
    // find them unchanged, and the codec itself must return the digest as it was.
    receipt.huella = QStringLiteral("xxh3-128:0123456789abcdef0123456789abcdef");
    record.insert(QStringLiteral("clave"), receipt);
    QTemporaryDir temp;
    const QString path = temp.filePath(QStringLiteral("importados.plist"));
    writeFile(path, ImportRecordCodec::encodeXml(record));
    EXPECT_EQ(ImportRecordCodec::decode(readFile(path))->find(QStringLiteral("clave"))->huella, receipt.huella);
    // Python's plistlib, as a script of the user's would read it.
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import plistlib, sys\n"
                                 "entry = plistlib.load(open(sys.argv[1], 'rb'))['clave']\n"
                                 "print(entry['ruta'], entry['tamano'], entry['importado'].year, "
                                 "entry['dispositivo'], entry['huella'])"),
                  path});
    // The test is skipped only if Python does not start, takes over 30 seconds or crashes. A
    // script that ends with an error of its own exits normally, prints nothing to compare and so
    // fails the check below.
    if (!python.waitForFinished(30000) || python.exitStatus() != QProcess::NormalExit) {
        GTEST_SKIP() << "python3 is not there to read the record";
    }
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(),
              QStringLiteral("/copia/IMG_0001.HEIC 1234 2024 Mi iPhone xxh3-128:0123456789abcdef0123456789abcdef"));
}

TEST(ImportRecordCodec, RefusesWhatIsNoDictionary) {
    const QByteArray truncated = kForeignXml.left(kForeignXml.size() / 2);
    // Four kinds of refusal: nothing at all, a record cut in half, bytes that are no property
    // list, and a well-formed list whose root is an array. The garbage is given with an explicit
    // length because it starts with a zero byte.
    for (const QByteArray& content :
         {QByteArray(), truncated, QByteArray("\x00\x01garbage\xff", 11),
          QByteArray("<plist version=\"1.0\"><array><string>x</string></array></plist>")}) {
        SCOPED_TRACE(content.left(40).toStdString());
        EXPECT_FALSE(ImportRecordCodec::decode(content).has_value());
    }
}

TEST(ImportRecordCodec, WritesOnlyWhatXmlCanCarry) {
    // The foreign entry carries a control character in its key, and in its text another one, the
    // noncharacter U+FFFE and a stray byte that is not UTF-8. None of them may appear in XML 1.0.
    ImportRecord record = *ImportRecordCodec::decode(
        "<plist "
        "version=\"1.0\"><dict><key>ajeno\x01</key><string>\x02\xEF\xBF\xBE\xFF</string></dict></plist>");
    // The same trouble arriving from the program's side: control characters in the key, the path
    // and the device name of a new receipt.
    record.insert(QStringLiteral("IMG\x01.JPG"),
                  Receipt{QStringLiteral("/d/IMG\x01.JPG"), 1, {}, QStringLiteral("Mi\x1fiPhone")});
    const QByteArray xml = ImportRecordCodec::encodeXml(record);
    // Passing the output through the cleaning function again changes nothing, which shows that no
    // forbidden character was left in any part of it.
    EXPECT_EQ(withXmlSafeUtf8(xml), xml);
    // The key looked up later is the one written.
    ImportRecord read = *ImportRecordCodec::decode(xml);
    const Receipt* receipt = read.find(QStringLiteral("IMG\uFFFD.JPG"));
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->ruta, QStringLiteral("/d/IMG\uFFFD.JPG"));
    EXPECT_EQ(receipt->dispositivo, QStringLiteral("Mi\uFFFDiPhone"));
    EXPECT_TRUE(xml.contains("<key>ajeno\xEF\xBF\xBD</key>"));
    // Cleaning neither drops an entry nor makes two of them one: the foreign text and the new
    // receipt are both there.
    EXPECT_EQ(read.entryCount(), 2);
}

TEST(ImportRecordCodec, ReceiptRoundTripsWithAllFourEntries) {
    ImportRecord record;
    Receipt receipt;
    receipt.ruta = QStringLiteral("/d/Importaciones iPhone/Mi iPhone/2024/2024-03-07/IMG_0001.HEIC");
    // The largest unsigned 64-bit size would come back as a negative or clipped number if it went
    // through a signed integer on the way.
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

// Passing nullptr as the date leaves it absent, which the merge treats differently from an early
// one. The size is fixed at 1 whatever the path holds, so these receipts suit tests that do not
// compare it with a copy.
Receipt receiptAt(const char* ruta, const char* importado) {
    Receipt receipt;
    receipt.ruta = QString::fromLatin1(ruta);
    receipt.tamano = 1;
    if (importado) {
        receipt.importado = utc(importado);
    }
    return receipt;
}

// The key names tell each side's part: "nuestro" is the record merged into and "suyo" the one
// merged from. The later date wins, a tie keeps ours, any date beats none (even 2000-01-01), and a
// receipt beats an entry that is none, whichever side has it.
TEST(ImportRecord, MergeTakesKeysFromBothAndTheLaterReceiptOfAKeyInBoth) {
    ImportRecord ours = *ImportRecordCodec::decode(R"(<plist version="1.0"><dict>
        <key>suyo-ilegible</key><array/><key>nuestro-ilegible</key><array/></dict></plist>)");
    ours.insert(QStringLiteral("solo-nuestro"), receiptAt("/n1", "2024-01-01T00:00:00Z"));
    ours.insert(QStringLiteral("nuestro-mas-nuevo"), receiptAt("/n2", "2024-05-01T00:00:00Z"));
    ours.insert(QStringLiteral("suyo-mas-nuevo"), receiptAt("/n3", "2024-01-01T00:00:00Z"));
    ours.insert(QStringLiteral("empate"), receiptAt("/n4", "2024-01-01T00:00:00Z"));
    ours.insert(QStringLiteral("nuestro-sin-fecha"), receiptAt("/n5", nullptr));
    ImportRecord theirs = *ImportRecordCodec::decode(R"(<plist version="1.0"><dict>
        <key>suyo-ilegible</key><string>x</string><key>nuestro-ilegible</key><string>x</string>
        <key>solo-suyo-ilegible</key><integer>7</integer></dict></plist>)");
    // This replaces the unreadable text just decoded under the same key, so that on this key only
    // our side is unreadable and their receipt has to win.
    theirs.insert(QStringLiteral("nuestro-ilegible"), receiptAt("/s0", "2020-01-01T00:00:00Z"));
    theirs.insert(QStringLiteral("solo-suyo"), receiptAt("/s1", "2024-01-01T00:00:00Z"));
    theirs.insert(QStringLiteral("nuestro-mas-nuevo"), receiptAt("/s2", "2024-02-01T00:00:00Z"));
    theirs.insert(QStringLiteral("suyo-mas-nuevo"), receiptAt("/s3", "2024-06-01T00:00:00Z"));
    theirs.insert(QStringLiteral("empate"), receiptAt("/s4", "2024-01-01T00:00:00Z"));
    theirs.insert(QStringLiteral("nuestro-sin-fecha"), receiptAt("/s5", "2000-01-01T00:00:00Z"));

    ours.mergeFrom(theirs);
    const struct {
        const char* key;
        const char* ruta; // nullptr: an entry that is no receipt
    } expected[] = {
        {"solo-nuestro", "/n1"},     {"solo-suyo", "/s1"},       {"nuestro-mas-nuevo", "/n2"},
        {"suyo-mas-nuevo", "/s3"},   {"empate", "/n4"},          {"nuestro-sin-fecha", "/s5"},
        {"nuestro-ilegible", "/s0"}, {"suyo-ilegible", nullptr}, {"solo-suyo-ilegible", nullptr},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.key);
        const Receipt* receipt = ours.find(QString::fromLatin1(e.key));
        // A missing receipt and a row with nullptr both become nullopt, so entries that are no
        // receipts can share the table with the others.
        EXPECT_EQ(receipt ? receipt->ruta : std::nullopt,
                  e.ruta ? std::optional(QString::fromLatin1(e.ruta)) : std::nullopt);
    }
    // Nine different keys occur across both records; two of them hold no receipt, which leaves
    // seven for size().
    EXPECT_EQ(ours.entryCount(), 9);
    EXPECT_EQ(ours.size(), 7);
    // What is written is what was merged, entries that are no receipts included.
    std::optional<ImportRecord> written = ImportRecordCodec::decode(ImportRecordCodec::encodeXml(ours));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->entryCount(), 9);
    EXPECT_EQ(written->find(QStringLiteral("suyo-mas-nuevo"))->ruta, QStringLiteral("/s3"));
    EXPECT_TRUE(ImportRecordCodec::encodeXml(ours).contains("<integer>7</integer>"));
}

/// A record's folder in a temporary folder, and receipts of one copy beside it to stage there.
class JournalTest : public ::testing::Test {
protected:
    // A staged receipt names its copy by path, so a real file is put there before anything is
    // committed.
    void SetUp() override { writeFile(copy, "bytes"); }
    StagedReceipt staged(const char* key) const {
        return StagedReceipt{QString::fromLatin1(key), receiptAt(qPrintable(copy), "2024-01-01T00:00:00Z"), copy};
    }
    // The order of these members matters: they are initialised from top to bottom, the paths below
    // are built from temp, and journal is built from folder.
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral(".QuelmarImporter"));
    const QString copy = temp.filePath(QStringLiteral("IMG.JPG"));
    const QString journal = folder + QStringLiteral("/importados.diario");
};

TEST_F(JournalTest, TheJournalIsReplayedUpToItsLastWholeEntryAndFoldedIntoTheRecord) {

    RecordStore store(folder);
    // commitGroup() and save() return an optional error, so false means that they succeeded.
    ASSERT_FALSE(store.commitGroup({staged("a"), staged("b")}));
    // A fresh RecordStore is made for the check, so what it counts was read from the disk and not
    // remembered by the store that wrote it.
    EXPECT_EQ(RecordStore(folder).load().record.size(), 2);
    // A crash in the middle of an append leaves a torn entry: what comes before it still counts.
    QFile torn(journal);
    ASSERT_TRUE(torn.open(QIODevice::Append));
    // The entry starts with its length in hexadecimal: 3f announces 63 bytes, but only 10 follow
    // the second space and no line end closes it.
    torn.write("3f 1a2b {\"k\":\"roto");
    torn.close();
    EXPECT_EQ(RecordStore(folder).load().record.size(), 2);
    // The next append goes after the whole entries, not after the torn one.
    RecordStore other(folder);
    other.load();
    // Had the new entry been written behind the torn text, the two would run together and the
    // count below could stay at 2.
    ASSERT_FALSE(other.commitGroup({staged("c")}));
    EXPECT_EQ(RecordStore(folder).load().record.size(), 3);

    ImportRecord record;
    // The record passed in is empty, and save() fills it with all the journal holds, "c" from the
    // other store included. The journal is emptied once those receipts stand in the plist, so
    // nothing is counted from both places.
    ASSERT_FALSE(store.save(record));
    EXPECT_EQ(record.size(), 3);
    EXPECT_EQ(QFileInfo(journal).size(), 0);
    EXPECT_EQ(ImportRecordCodec::decode(readFile(folder + QStringLiteral("/importados.plist")))->size(), 3);
    EXPECT_EQ(RecordStore(folder).load().record.size(), 3);
}

TEST_F(JournalTest, AnEntryThatClaimsMoreBytesThanAnyJournalHoldsIsPassedOver) {
    ASSERT_FALSE(RecordStore(folder).commitGroup({staged("antes")}));
    // Lengths that overflow where the entry would end, which once read before the journal's start.
    for (const char* length : {"7fffffffffffffff", "7ffffffffffffff0", "ffffffffffffffff"}) {
        QFile damaged(journal);
        ASSERT_TRUE(damaged.open(QIODevice::Append));
        // Adding the first length to any position past zero exceeds the largest signed 64-bit
        // value, and the second does so from position 16 on. The third does not fit a signed value
        // at all. Each entry ends in a newline, so it looks complete.
        damaged.write(QByteArray(length) + " 1a2b {\"k\":\"x\"}\n");
        damaged.close();
    }
    EXPECT_EQ(RecordStore(folder).load().record.size(), 1);
    // At the end they read as a torn append: the next one goes in their place.
    ASSERT_FALSE(RecordStore(folder).commitGroup({staged("despues")}));
    // The receipt from before the damage and the one appended after it must both be found, which
    // shows that the new entry is reachable and nothing good was cut away.
    const ImportRecord record = RecordStore(folder).load().record;
    EXPECT_TRUE(record.find(QStringLiteral("antes")));
    EXPECT_TRUE(record.find(QStringLiteral("despues")));
}

TEST_F(JournalTest, OneDamagedJournalEntryLosesNothingElse) {
    ASSERT_FALSE(RecordStore(folder).commitGroup({staged("primero")}));
    ASSERT_FALSE(RecordStore(folder).commitGroup({staged("segundo")}));
    // Three separate commits make three journal entries, so that damage to the middle one can be
    // told apart from its neighbours.
    ASSERT_FALSE(RecordStore(folder).commitGroup({staged("tercero")}));
    // A byte of the second entry flipped on the disk.
    QByteArray bytes = readFile(journal);
    const qsizetype second = bytes.indexOf("segundo");
    ASSERT_GT(second, 0);
    // The length stays the same and the text is still well formed, so the change can only be
    // noticed by checking the entry's content. The intact length still leads to where the third
    // entry begins.
    bytes[second] = 'S';
    writeFile(journal, bytes);

    RecordStore store(folder);
    RecordReadResult read = store.load();
    // Unlike a torn end, damage in the middle is reported, while the whole entries around it are
    // still returned.
    EXPECT_TRUE(read.journalDamaged);
    EXPECT_TRUE(read.record.find(QStringLiteral("primero")));
    EXPECT_FALSE(read.record.find(QStringLiteral("segundo")));
    EXPECT_TRUE(read.record.find(QStringLiteral("tercero")));
    // An append keeps what follows the damage; the fold keeps every whole entry and sets the damaged
    // journal aside rather than emptying it.
    ASSERT_FALSE(store.commitGroup({staged("cuarto")}));
    EXPECT_EQ(RecordStore(folder).load().record.size(), 3);
    const QByteArray beforeFold = readFile(journal);
    // read.record was loaded before "cuarto" was committed, so the fold has to take that receipt
    // from the journal and not from the record it is handed.
    ASSERT_FALSE(store.save(read.record));
    const ImportRecord folded = RecordStore(folder).load().record;
    EXPECT_EQ(folded.size(), 3);
    for (const char* key : {"primero", "tercero", "cuarto"}) {
        EXPECT_TRUE(folded.find(QString::fromLatin1(key))) << key;
    }
    // The damaged journal is kept byte for byte, so whatever the unreadable entry held is still
    // there after the fold.
    EXPECT_EQ(readFile(folder + QStringLiteral("/importados-ilegible.diario")), beforeFold);
    EXPECT_FALSE(RecordStore(folder).load().journalDamaged);
}

TEST(ImportRecordCodec, RefusesNestingDeeperThanAnyRecordNeedsInEitherEncoding) {
    // 200,000 nested arrays overflowed libplist's recursive reader and freer: every start crashed.
    const auto nestedXml = [](int depth) -> QByteArray {
        // The nesting goes below a foreign key, so an accepted document is a valid record with one
        // entry that is no receipt.
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                         "<key>ajeno</key>\n";
        xml += QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth);
        return xml + "\n</dict>\n</plist>\n";
    };
    // The same as a binary list: a dictionary whose one value is an array holding an array, and so
    // on `depth` times. References and offsets take four bytes.
    const auto nestedBinary = [](int depth) -> QByteArray {
        QByteArray bin = "bplist00";
        QList<quint32> offsets;
        // Appends the low 32 bits with the highest byte first, as the format wants its numbers: 1
        // becomes 00 00 00 01.
        const auto be32 = [](QByteArray& out, quint64 value) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                out.append(char((value >> shift) & 0xFF));
            }
        };
        offsets.append(quint32(bin.size()));
        // Object 0 is a dictionary with one pair: its key is object 1 and its value is object 2,
        // the outermost array.
        bin.append(char(0xD1));
        be32(bin, 1);
        be32(bin, 2);
        offsets.append(quint32(bin.size()));
        // The literal is split in two because the "a" of "ajeno" would otherwise be read as a
        // further digit of the hexadecimal escape.
        bin.append("\x55" "ajeno");
        // Array i is object i + 2, since the dictionary and its key come first, so the one inside
        // it is object i + 3. With a depth of 2, object 2 points to object 3, which is empty and
        // ends the chain.
        for (int i = 0; i < depth; ++i) {
            offsets.append(quint32(bin.size()));
            if (i + 1 < depth) {
                bin.append(char(0xA1));
                be32(bin, quint64(i) + 3);
            } else {
                bin.append(char(0xA0));
            }
        }
        const quint64 table = quint64(bin.size());
        for (const quint32 offset : offsets) {
            be32(bin, offset);
        }
        // The closing block has 32 bytes: six zeros, the sizes of an offset and of a reference,
        // and then the number of objects, the root's index and the position of the offset table.
        // Those three take eight bytes each, hence the four zeros before every 32-bit value.
        bin.append(QByteArray(6, '\0'));
        bin.append(char(4));
        bin.append(char(4));
        for (const quint64 value : {quint64(offsets.size()), quint64(0), table}) {
            bin.append(QByteArray(4, '\0'));
            be32(bin, value);
        }
        return bin;
    };
    // The limit itself is not fixed here, only that it lies somewhere from ten levels up to below
    // forty, and that both encodings obey it. The deepest cases must return a refusal without
    // exhausting the stack on the way.
    const struct {
        const char* what;
        QByteArray content;
        bool read;
    } cases[] = {
        {"XML, ten levels", nestedXml(10), true},
        {"XML, forty levels", nestedXml(40), false},
        {"XML, 200,000 levels", nestedXml(200000), false},
        {"binary, ten levels", nestedBinary(10), true},
        {"binary, forty levels", nestedBinary(40), false},
        {"binary, 200,000 levels", nestedBinary(200000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<ImportRecord> record = ImportRecordCodec::decode(c.content);
        EXPECT_EQ(record.has_value(), c.read);
        if (record) {
            EXPECT_EQ(record->entryCount(), 1) << "kept, to be written back as it came";
            EXPECT_TRUE(ImportRecordCodec::decode(ImportRecordCodec::encodeXml(*record)));
        }
    }
}

// Two conditions must both hold. The file system has to be one of the local journalled ones, and
// the data already waiting to be written has to be known and small: ext4 passes with 2 MiB waiting
// but not with 64 MiB or an unknown amount. The other types are refused even with nothing waiting.
TEST(RecordStore, OneFlushOfTheFileSystemOnlyWhereItIsLocalAndJournalled) {
    constexpr quint64 kMiB = 1024 * 1024;
    const struct {
        const char* what;
        unsigned long type;
        std::optional<quint64> awaiting;
        bool whole;
    } cases[] = {
        {"ext4, little else waiting", 0xEF53, 2 * kMiB, true},
        {"xfs", 0x58465342, 0, true},
        {"btrfs", 0x9123683E, 0, true},
        {"ext4, much else waiting", 0xEF53, 64 * kMiB, false},
        {"ext4, unknown writeback", 0xEF53, std::nullopt, false},
        {"FAT", 0x4d44, 0, false},
        {"exFAT", 0x2011BAB0, 0, false},
        {"FUSE (ntfs-3g, sshfs)", 0x65735546, 0, false},
        {"NFS", 0x6969, 0, false},
        {"SMB", 0xFE534D42, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(flushWholeFileSystem(c.type, c.awaiting, kMiB), c.whole);
    }
}

TEST_F(JournalTest, AnotherWritersSaveIsSeenThroughTheLockFileWhenTheFilesAttributesDoNotShowIt) {
    // On a network share a file's cached attributes may still show the record as this store last
    // saw it; the generation kept in the lock file, read under the lock, does not lie.
    const auto entry = [](const char* key) {
        // Keys used here have four letters and the receipts are otherwise equal, so two such
        // records encode to the same number of bytes.
        ImportRecord record;
        record.insert(QString::fromLatin1(key), receiptAt("/copia/IMG_0001.JPG", "2024-01-01T00:00:00Z"));
        return record;
    };
    // Whether this store appends a group to the journal between the other's save and its own: the
    // append must not count the other's change as seen.
    for (const bool appendsFirst : {false, true}) {
        SCOPED_TRACE(appendsFirst ? "after an append" : "straight away");
        // Each round gets a folder of its own, so the generation and the journal start afresh.
        const QString where = temp.filePath(appendsFirst ? QStringLiteral("tras-anotar") : QStringLiteral("directo"));
        ImportRecord first = entry("aaaa");
        ASSERT_FALSE(RecordStore(where).save(first));
        RecordStore ours(where);
        ImportRecord record = ours.load().record;
        const QString path = where + QStringLiteral("/importados.plist");
        // The attributes are taken after our store has loaded the record, to be put back once the
        // other writer is done.
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);

        // Another computer writes a record of the same size in place and counts its change; the file
        // keeps its inode, size and time as this store saw them.
        const QByteArray theirs = ImportRecordCodec::encodeXml(entry("bbbb"));
        // The disguise only works if the sizes agree; otherwise the change would show in the
        // file's attributes and the lock file would not be put to the test.
        ASSERT_EQ(theirs.size(), readFile(path).size());
        {
            // Opened for reading and writing, the file is neither replaced nor emptied first, so
            // its inode stays. The inner scope closes it before the times are restored, as a later
            // flush would set a new modification time.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            file.write(theirs);
        }
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        // Stands in for the other computer's own count of its save. It is the sign that our store
        // is expected to notice.
        FileLock(where + QStringLiteral("/importados.lock")).bumpGeneration();

        if (appendsFirst) {
            // The append goes through the same lock and could take the new generation for its own.
            // If it did, the save below would miss the other's change.
            ASSERT_FALSE(ours.commitGroup({staged("dddd")}));
            record.insert(QStringLiteral("dddd"), staged("dddd").receipt);
        }
        record.insert(QStringLiteral("cccc"), receiptAt("/copia/IMG_0003.JPG", "2024-01-03T00:00:00Z"));
        ASSERT_FALSE(ours.save(record));
        const ImportRecord saved = RecordStore(where).load().record;
        // "bbbb" exists only in the other writer's file, so finding it proves that the save read
        // that file again. "aaaa" was overwritten there and comes back from our own record.
        for (const char* key : {"aaaa", "bbbb", "cccc"}) {
            EXPECT_TRUE(saved.find(QString::fromLatin1(key))) << key;
        }
    }
}

// Both flags are checked because they are independent. Adding to a file in our own layout keeps
// its text and also equals a complete encoding; adding to a foreign layout keeps the text but
// differs from one. A replaced entry, or a file with a character reference in it, leads to a
// complete rewrite.
TEST(RecordStore, AddsNewReceiptsAtTheEndOfTheFileAndRewritesItWholeWhenAnEntryChanged) {
    const QString existingKey = QStringLiteral("00008120|IMG_0001.HEIC|1000|1709812800|");
    const Receipt added{QStringLiteral("/fotos/nueva & <otra>.JPG"), 7, utc("2024-05-01T08:00:00Z"),
                        QStringLiteral("iPhone")};
    const struct {
        const char* what;
        QByteArray onDisk;
        QString key;
        bool keepsTheFileAsWritten;
        bool writtenAsAWholeEncoding;
    } cases[] = {
        {"written by this program", ImportRecordCodec::encodeXml(*ImportRecordCodec::decode(kForeignXml)),
         QStringLiteral("nueva"), true, true},
        {"written by another program", kForeignXml, QStringLiteral("nueva"), true, false},
        {"an entry replaced", kForeignXml, existingKey, false, true},
        {"a character reference", QByteArray(kForeignXml).replace("Mi iPhone", "Mi&#32;iPhone"),
         QStringLiteral("nueva"), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir temp;
        const QString folder = temp.filePath(QStringLiteral(".QuelmarImporter"));
        const QString path = folder + QStringLiteral("/importados.plist");
        writeFile(path, c.onDisk);
        RecordStore store(folder);
        ImportRecord record = store.load().record;
        record.insert(c.key, added);
        ASSERT_FALSE(store.save(record));

        const QByteArray saved = readFile(path);
        // The closing lines are cut from the original before comparing, because new entries go in
        // front of them.
        EXPECT_EQ(saved.startsWith(c.onDisk.chopped(QByteArray("</dict>\n</plist>\n").size())),
                  c.keepsTheFileAsWritten);
        EXPECT_EQ(saved == ImportRecordCodec::encodeXml(record), c.writtenAsAWholeEncoding);
        const std::optional<ImportRecord> read = ImportRecordCodec::decode(saved);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->entryCount(), record.entryCount());
        // Whichever way the file was written, reading it must give the receipts held in memory.
        EXPECT_EQ(read->receipts(), record.receipts());
        ASSERT_TRUE(read->find(c.key));
        EXPECT_EQ(read->find(c.key)->ruta, added.ruta);

        // Once more, with what the first save wrote as the base.
        record.insert(QStringLiteral("otra"), added);
        // After the first save the file is in a form that the store can extend, even where that
        // save had to rewrite it, so this time the earlier text stays in all four cases.
        ASSERT_FALSE(store.save(record));
        EXPECT_TRUE(readFile(path).startsWith(saved.chopped(QByteArray("</dict>\n</plist>\n").size())));
        EXPECT_EQ(ImportRecordCodec::decode(readFile(path))->receipts(), record.receipts());
    }
}

class ReceiptsTest : public ControllerTest {
protected:
    QString recordPath() const { return destination + QStringLiteral("/.QuelmarImporter/importados.plist"); }
};

TEST_F(ReceiptsTest, MissingRecordGivesAnEmptyOneAndCreatesNothingUntilTheFirstSave) {
    launch();
    EXPECT_EQ(controller->receipts().entryCount(), 0);
    // Starting the program must not create the destination, so the folder itself has to be
    // missing, not just the record in it.
    EXPECT_FALSE(QFileInfo::exists(destination));
    controller->receipts().insert(QStringLiteral("k"), Receipt{QStringLiteral("/x"), 1, {}, {}});
    controller->saveReceipts();
    EXPECT_TRUE(QFileInfo::exists(recordPath()));
    EXPECT_TRUE(toolkit.sheets.isEmpty());
    // Loading again replaces what is in memory with what is on the disk, so the receipt found
    // afterwards is the saved one.
    controller->loadReceipts();
    EXPECT_TRUE(controller->receipts().find(QStringLiteral("k")));
}

TEST_F(ReceiptsTest, UnreadableRecordIsSetAsideBeforeTheNextSave) {
    // The length is passed explicitly because the text starts with a zero byte, at which a plain C
    // string would end.
    const QByteArray garbage("\x00\x01 esto no es un registro", 26);
    writeFile(recordPath(), garbage);
    launch();
    EXPECT_EQ(controller->receipts().entryCount(), 0);
    controller->receipts().insert(QStringLiteral("k"), Receipt{QStringLiteral("/x"), 1, {}, {}});
    // The alert comes from the load at launch, before anything was saved; the file is still in its
    // place at this point.
    EXPECT_EQ(toolkit.sheets.size(), 1);
    EXPECT_TRUE(toolkit.sheets[0].alert.informativeText.startsWith(
        QStringLiteral("No se pudo leer el registro de importación")));
    // The save has to move the unreadable file away before it writes the new record under the same
    // name, or its content would be lost.
    controller->saveReceipts();
    EXPECT_EQ(readFile(destination + QStringLiteral("/.QuelmarImporter/importados-ilegible.plist")), garbage);
    EXPECT_TRUE(ImportRecordCodec::decode(readFile(recordPath())));

    // A second unreadable record later never replaces the first one set aside.
    writeFile(recordPath(), "otra basura");
    controller->loadReceipts();
    controller->saveReceipts();
    EXPECT_TRUE(
        QFileInfo::exists(destination + QStringLiteral("/.QuelmarImporter/importados-ilegible-2.plist")));
    // The size shows that the first file set aside still has its own content and not that of the
    // second.
    EXPECT_EQ(QFileInfo(destination + QStringLiteral("/.QuelmarImporter/importados-ilegible.plist")).size(),
              garbage.size());

    // A record that is a link to an unreadable file elsewhere is set aside as that link: the file it
    // points to gets no second name inside the destination.
    const QString elsewhere = temp.filePath(QStringLiteral("otro.plist"));
    writeFile(elsewhere, "basura de otro lado");
    QFile::remove(recordPath());
    ASSERT_TRUE(QFile::link(elsewhere, recordPath()));
    controller->loadReceipts();
    controller->saveReceipts();
    const QFileInfo setAside(destination + QStringLiteral("/.QuelmarImporter/importados-ilegible-3.plist"));
    EXPECT_TRUE(setAside.isSymLink());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(elsewhere).constData(), &info), 0);
    // Still one name for the target. A second hard link made by following the symbolic link would
    // raise this count to 2.
    EXPECT_EQ(info.st_nlink, 1u);
}

TEST_F(ReceiptsTest, ARecordWrittenBySomeoneElseSinceTheLoadIsMergedNotReplaced) {
    // Plays another instance: it reads the record on disk, or starts an empty one, and adds a
    // single key, so it knows nothing of receipts that we hold only in memory.
    const auto writeOtherRecord = [this](const char* key) {
        ImportRecord other = ImportRecordCodec::decode(readFile(recordPath())).value_or(ImportRecord());
        other.insert(QString::fromLatin1(key), receiptAt("/otra", "2024-01-01T00:00:00Z"));
        // Written the way another instance writes it: a new file renamed into place.
        ASSERT_FALSE(writeFileAtomically(recordPath(), ImportRecordCodec::encodeXml(other)));
    };
    // Missing when loaded (the disk was not mounted yet, say), present at the first save.
    launch();
    // Nothing has created this folder yet, since launching with a missing record leaves the disk
    // untouched.
    QDir().mkpath(destination + QStringLiteral("/.QuelmarImporter"));
    writeOtherRecord("antiguo");
    controller->receipts().insert(QStringLiteral("nuevo-1"), receiptAt("/nuestra", "2024-02-01T00:00:00Z"));
    controller->saveReceipts();
    // Changed again by the other instance between two saves of ours.
    writeOtherRecord("de-la-otra");
    controller->receipts().insert(QStringLiteral("nuevo-2"), receiptAt("/nuestra", "2024-02-01T00:00:00Z"));
    controller->saveReceipts();

    const ImportRecord onDisk = ImportRecordCodec::decode(readFile(recordPath())).value_or(ImportRecord());
    for (const char* key : {"antiguo", "nuevo-1", "de-la-otra", "nuevo-2"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(onDisk.find(QString::fromLatin1(key)));
        // The merge works in both directions: receipts of the other instance must also be in the
        // controller's memory, not just in the file.
        EXPECT_TRUE(controller->receipts().find(QString::fromLatin1(key)));
    }
    EXPECT_TRUE(toolkit.sheets.isEmpty());
    // A crash's temporary record is gone after a save; the lock file stays for the next writer.
    writeFile(destination + QStringLiteral("/.QuelmarImporter/.importados.plist.Ab12Cd"), "a medias");
    controller->saveReceipts();
    EXPECT_EQ(QDir(destination + QStringLiteral("/.QuelmarImporter")).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("importados.lock"), QStringLiteral("importados.plist")}));
}

TEST_F(ReceiptsTest, UnwritableMetadataFolderShowsTheSystemsDescriptionAndKeepsTheReceipt) {
    if (::geteuid() == 0) {
        // root writes through permissions: a file standing where the folder goes does the same.
        writeFile(destination + QStringLiteral("/.QuelmarImporter"), "un archivo");
    } else {
        QDir().mkpath(destination);
        // The folder can be read and entered but not written to, so the metadata folder cannot be
        // created in it.
        QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    launch();
    controller->receipts().insert(QStringLiteral("k"), Receipt{QStringLiteral("/x"), 1, {}, {}});
    controller->saveReceipts();
    ASSERT_EQ(toolkit.sheets.size(), 1);
    EXPECT_EQ(toolkit.sheets[0].alert.style, AlertStyle::Critical);
    EXPECT_EQ(toolkit.sheets[0].alert.messageText, QStringLiteral("Error"));
    const QString description = toolkit.sheets[0].alert.informativeText;
    // The text depends on how the test was set up: EEXIST or ENOTDIR fits a file in the way,
    // EACCES a folder without write permission.
    EXPECT_TRUE(description == QString::fromLocal8Bit(strerror(EEXIST)) ||
                description == QString::fromLocal8Bit(strerror(EACCES)) ||
                description == QString::fromLocal8Bit(strerror(ENOTDIR)))
        << description.toStdString();
    // A failed save must not drop the receipt from memory, where a later save can still pick it
    // up.
    EXPECT_TRUE(controller->receipts().find(QStringLiteral("k")));
}

TEST_F(ReceiptsTest, FailedWriteSaysTheRecordWasNotSaved) {
    // A folder standing where the record goes makes the final rename fail.
    QDir().mkpath(recordPath() + QStringLiteral("/bloqueo"));
    launch();
    controller->receipts().insert(QStringLiteral("k"), Receipt{QStringLiteral("/x"), 1, {}, {}});
    controller->saveReceipts();
    // The first alert belongs to the load, since reading a folder as a file gives EISDIR, and the
    // second to the failed save. Their order shows that the load problem is reported on its own.
    EXPECT_EQ(sheetTitles(),
              (QStringList{
                  QStringLiteral("No se pudo leer el registro de importación (%1). Se conservará aparte, con "
                                 "otro nombre, y la próxima importación empezará uno nuevo.")
                      .arg(QString::fromLocal8Bit(strerror(EISDIR))),
                  QStringLiteral("No se pudo guardar el registro de importación.")}));
    EXPECT_TRUE(controller->receipts().find(QStringLiteral("k")));
    // No temporary file is left behind.
    EXPECT_EQ(QDir(destination + QStringLiteral("/.QuelmarImporter")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("importados.lock")});
}

TEST_F(ReceiptsTest, ImportedOnlyWhileTheCopyIsThereWithItsRecordedSize) {
    launch();
    FakeFilePtr file = addPhoto(QStringLiteral("IMG_0001.HEIC"), 1000, "2024-03-07T12:00:00Z");
    connectReadyPhone();
    const QString key = controller->keyForFile(*file);
    const QString copy = temp.filePath(QStringLiteral("copia.heic"));
    const QString link = temp.filePath(QStringLiteral("enlace.heic"));
    writeFile(temp.filePath(QStringLiteral("grande.heic")), QByteArray(1000, 'x'));
    // The target has exactly the size that the receipt will give, so the link is refused for being
    // a link and not for its size.
    ASSERT_EQ(::symlink(QFile::encodeName(temp.filePath(QStringLiteral("grande.heic"))).constData(),
                        QFile::encodeName(link).constData()),
              0);

    // Both the path and the size of the receipt can be absent, which the cases set against an
    // empty path and a size of 0. An empty copy with 0 recorded does not count as imported
    // although the two sizes agree.
    struct Case {
        const char* what;
        std::optional<QString> ruta;
        std::optional<quint64> tamano;
        std::optional<QByteArray> copyContent; // absent: no copy on disk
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
        // The copy of the previous case is removed first; otherwise "copy deleted" would find a
        // file left over from it.
        QFile::remove(copy);
        if (c.copyContent) {
            writeFile(copy, *c.copyContent);
        }
        // The key is the same in every round, so each receipt replaces the one before it.
        controller->receipts().insert(key, Receipt{c.ruta, c.tamano, {}, {}});
        EXPECT_EQ(controller->isFileImported(*file), c.imported);
    }
    EXPECT_FALSE(
        controller->isFileImported(*addPhoto(QStringLiteral("sin recibo.jpg"), 5, "2024-01-01T00:00:00Z")));
}

TEST_F(ReceiptsTest, AFileImportedThroughEitherConnectionOfThePhoneCountsOnTheOther) {
    launch();
    // One phone's four originals as its camera connection shows them (USB serial, groups from its month
    // folders) and as its file service does (UDID, groups from DCIM); half imported through each.
    const auto sidesOfThePhone = [this](const QString& id, const QString& folder) {
        // Names, sizes (1001 to 1004) and dates are the same for every device built here. Only the
        // id and the group differ, so those alone decide whether two files are taken for the same
        // one.
        auto side = std::make_shared<FakeCameraDevice>();
        side->persistentID_ = id;
        for (int i = 1; i <= 4; ++i) {
            CameraFileAttributes attributes = photo(QStringLiteral("IMG_000%1.HEIC").arg(i), 1000 + i,
                                                    utc("2024-03-07T12:00:00Z").addDays(i));
            attributes.groupUUID = folder + QString::number(i);
            side->addFile(attributes);
        }
        return side;
    };
    const FakeDevicePtr ptpSide =
        sidesOfThePhone(QStringLiteral("00008120001A45813E9B401E"), QStringLiteral("202403__"));
    const FakeDevicePtr fileServiceSide =
        sidesOfThePhone(QStringLiteral("00008120-001A45813E9B401E"), QStringLiteral("/DCIM/100APPLE"));
    auto otherPhone =
        sidesOfThePhone(QStringLiteral("00008120-FFFFFFFFFFFFFFFF"), QStringLiteral("/DCIM/100APPLE"));
    // The phone held so far is unplugged before the next one is connected, so the controller deals
    // with one connection at a time.
    const auto connect = [this](const FakeDevicePtr& side) {
        if (controller->heldPhone()) {
            browser->unplug(phone);
        }
        phone = side;
        connectReadyPhone();
    };
    const auto fileOf = [](const FakeDevicePtr& side, int index) {
        return std::dynamic_pointer_cast<FakeCameraFile>(side->mediaFiles_->at(index));
    };

    connect(ptpSide);
    markImported(fileOf(ptpSide, 0));
    markImported(fileOf(ptpSide, 1));
    connect(fileServiceSide);
    // The two files marked through the other connection count here, although their keys differ in
    // the form of the id and in the group: 4 - 2 leaves 2.
    EXPECT_EQ(controller->remainingFiles().size(), 2);
    markImported(fileOf(fileServiceSide, 2));
    markImported(fileOf(fileServiceSide, 3));
    EXPECT_TRUE(controller->remainingFiles().isEmpty());
    connect(ptpSide);
    EXPECT_TRUE(controller->remainingFiles().isEmpty());
    // Each receipt still stands under the key its own connection wrote.
    EXPECT_EQ(controller->receipts().size(), 4);
    connect(otherPhone);
    // The same names, sizes and dates on a phone with another id match nothing, so all four are
    // still to be imported.
    EXPECT_EQ(controller->remainingFiles().size(), 4);
}

// The group at the end is dropped, and an id that looks like a UDID loses its dash and is put in
// capitals, so both connections of a phone give the same text. A device name is left as written,
// and a bar inside a file name does no harm. Text with too few fields gives an empty result,
// meaning that it has no such form.
TEST(AlikeFileKey, LeavesOutTheGroupAndTheDashOfAUdid) {
    const struct {
        const char* key;
        const char* alike;
    } cases[] = {
        {"00008120-001A45813E9B401E|IMG_0001.HEIC|1000|1709812800|G",
         "00008120001A45813E9B401E|IMG_0001.HEIC|1000|1709812800"},
        {"00008120001a45813e9b401e|IMG_0001.HEIC|1000|1709812800|",
         "00008120001A45813E9B401E|IMG_0001.HEIC|1000|1709812800"},
        // An older phone's id has 40 digits on both connections; any other id stays as it is.
        {"a1b2c3d4e5f60718293a4b5c6d7e8f9012345678|a|1|0|", "A1B2C3D4E5F60718293A4B5C6D7E8F9012345678|a|1|0"},
        {"Mi iPhone|a|b|1|0|G", "Mi iPhone|a|b|1|0"},
        {"no es una clave", ""},
        {"a|b|c", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(alikeFileKey(QString::fromUtf8(c.key)), QString::fromUtf8(c.alike));
    }
}

TEST_F(ReceiptsTest, RemainingFilesKeepsTheCatalogueOrder) {
    launch();
    QList<FakeFilePtr> photos;
    // Sizes and dates both rise with i, so each file has its own key and the expected order is
    // that of the loop.
    for (int i = 0; i < 5; ++i) {
        photos.append(addPhoto(QStringLiteral("IMG_%1.JPG").arg(i), 100 + i,
                               QStringLiteral("2024-01-0%1T00:00:00Z").arg(i + 1).toLatin1().constData()));
    }
    connectReadyPhone();
    markImported(photos[1]);
    markImported(photos[3]);
    // Taking out the second and the fourth must leave the others in their places relative to each
    // other.
    EXPECT_EQ(controller->remainingFiles(), (CameraFileList{photos[0], photos[2], photos[4]}));
}

} // namespace
