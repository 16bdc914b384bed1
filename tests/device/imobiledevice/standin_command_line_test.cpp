#include "tests/device/imobiledevice/standin_fixture.h"

#include <QProcess>

namespace {

struct FlagCase {
    QStringList flags;
    const char* report; ///< what the backend tells once it has tried to open the phone
    bool restricted;    ///< locked or untrusting, as the phone then shows
};

/// The stand-in started as a program, as a developer starts it, in place of the fixture's own.
class StandInCommandLineTest : public StandInFixture, public ::testing::WithParamInterface<FlagCase> {
protected:
    QProcess program;

    void TearDown() override {
        // The fixture lets go of its device and browser while the program still answers; only then
        // is the program ended, and waited for so that it is not left running into the next case.
        StandInFixture::TearDown();
        program.terminate();
        program.waitForFinished();
    }
};

TEST_P(StandInCommandLineTest, EachFlagScriptsThePhone) {
    // The fixture's own phone listens on the same socket path, so it has to be gone before the
    // program starts.
    phone.reset();
    program.start(QStringLiteral(QUELMAR_STANDIN_PHONE),
                  QStringList{phoneFolder.path(), QStringLiteral("--socket"), standInSocketPath()} +
                      GetParam().flags);
    // The first output is the sign that the socket is ready; announcing earlier could find nobody
    // listening.
    ASSERT_TRUE(program.waitForReadyRead(10000)) << "it did not say where it listens";
    ASSERT_NO_FATAL_FAILURE(announce());
    device->requestOpenSession();
    ASSERT_TRUE(delegate.waitFor(QString::fromUtf8(GetParam().report)))
        << delegate.reports.join(u',').toStdString();
    EXPECT_EQ(device->isAccessRestrictedAppleDevice(), GetParam().restricted);
    if (delegate.openError) {
        EXPECT_EQ(delegate.openError->code, -34) << "lockdown's ServiceProhibited";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flags, StandInCommandLineTest,
    ::testing::Values(FlagCase{{}, "complete", false}, FlagCase{{QStringLiteral("--locked")}, "open", true},
                      FlagCase{{QStringLiteral("--refuse-file-service")}, "open-error", false},
                      FlagCase{{QStringLiteral("--request-delay-ms"), QStringLiteral("1"),
                                QStringLiteral("--rate-mb-s"), QStringLiteral("35")},
                               "complete",
                               false}),
    [](const ::testing::TestParamInfo<FlagCase>& flagCase) {
        // Test names may hold only letters, digits and underscores, so "--request-delay-ms"
        // becomes "requestdelayms".
        return flagCase.param.flags.isEmpty()
                   ? std::string("none")
                   : flagCase.param.flags.first().mid(2).remove(u'-').toStdString();
    });

} // namespace
