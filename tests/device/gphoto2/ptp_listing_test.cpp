/*
 * Checks, with fixed strings and no phone, the text helpers the backend relies on: reading a PTP
 * driver's event texts and storage folder names, turning a USB serial into a device id, and
 * picking a phone's mount out of a mount listing. The last test is the exception, as it starts
 * real programs. The tests share no state and may run in any order.
 */
#include "device/gphoto2/desktop_tools.h"
#include "device/gphoto2/ptp_listing.h"

#include <gtest/gtest.h>

namespace {

TEST(PtpListing, DriverTextsAreParsed) {
    using Kind = PtpEventText::Kind;
    struct Case {
        const char* text;
        Kind kind;
        quint32 parameter;
    };
    // An event of another kind, or one whose parameter is not hex, must come out as Other with
    // parameter 0: the c008 line carries a valid 1, which is dropped.
    const Case cases[] = {
        {"PTP StoreAdded, Param1 00010001", Kind::StoreAdded, 0x00010001},
        {"PTP StoreRemoved, Param1 feedface", Kind::StoreRemoved, 0xfeedface},
        {"PTP ObjectRemoved, Param1 0000002a", Kind::ObjectRemoved, 0x2a},
        {"PTP Event c008, Param1 00000001", Kind::Other, 0},
        {"PTP StoreAdded, Param1 nothex", Kind::Other, 0},
        {"", Kind::Other, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const PtpEventText parsed = parsePtpEventText(QString::fromUtf8(c.text));
        EXPECT_EQ(parsed.kind, c.kind);
        EXPECT_EQ(parsed.parameter, c.parameter);
    }
    EXPECT_EQ(storageIdOfFolder(QStringLiteral("store_feedface")), 0xfeedfaceu);
    EXPECT_FALSE(storageIdOfFolder(QStringLiteral("DCIM")).has_value());
    // The hex digits of the folder name may be in either case.
    EXPECT_TRUE(isPlaceholderStorage(QStringLiteral("store_FEEDFACE")));
    EXPECT_FALSE(isPlaceholderStorage(QStringLiteral("store_00010001")));
}

TEST(DesktopTools, PhoneSerialsBecomeDeviceIds) {
    // A 24-character serial gets a hyphen after its eighth character; the 40-character form below
    // passes through unchanged.
    EXPECT_EQ(udidForUsbSerial(QStringLiteral("00008030001A45813E9B401E")),
              QStringLiteral("00008030-001A45813E9B401E"));
    const QString older = QStringLiteral("f1c2a54b3b7e4d2a9c41528e0b77d319aa55bb66");
    EXPECT_EQ(udidForUsbSerial(older), older);
}

TEST(DesktopTools, TheGvfsMountOfThePhoneIsFoundByPortOrSerial) {
    const QString list =
        QStringLiteral("Drive(0): Disco\n"
                       "Mount(0): Canon -> gphoto2://%5Busb%3A001%2C004%5D/\n"
                       "Mount(1): Apple iPhone -> gphoto2://Apple_Inc._iPhone_00008030001A45813E9B401E/\n"
                       "Mount(2): Otro -> gphoto2://[usb:002,009]/\n");
    struct Case {
        const char* port;
        const char* serial;
        std::optional<QString> mount;
    };
    // The port matches whether the listing has it percent-encoded or plain, and the address comes
    // back exactly as listed. "usb:001,00" is only a prefix of the listed 001,004, so it must find
    // nothing.
    const Case cases[] = {
        {"usb:001,004", "", QStringLiteral("gphoto2://%5Busb%3A001%2C004%5D/")},
        {"usb:002,009", "", QStringLiteral("gphoto2://[usb:002,009]/")},
        {"usb:003,001", "00008030001A45813E9B401E",
         QStringLiteral("gphoto2://Apple_Inc._iPhone_00008030001A45813E9B401E/")},
        {"usb:003,001", "", std::nullopt},
        {"usb:001,00", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(findGphoto2Mount(list, QString::fromUtf8(c.port), QString::fromUtf8(c.serial)), c.mount);
    }
}

TEST(DesktopTools, AMissingProgramAnswersNothing) {
    EXPECT_FALSE(runTool(QStringLiteral("quelmar-no-such-program"), {}, 1000).has_value());
    EXPECT_EQ(runTool(QStringLiteral("echo"), {QStringLiteral("Mi iPhone")}, 5000),
              QStringLiteral("Mi iPhone\n"));
    // This program starts but exits with a failure status, which must also give no answer rather
    // than an empty text.
    EXPECT_FALSE(runTool(QStringLiteral("false"), {}, 5000).has_value());
}

} // namespace
