// A stand-in phone for trying the program without an iPhone:
//   quelmar-standin-phone FOLDER --socket PATH [--locked] [--trust pending|refused] [--refuse-file-service]
//                         [--request-delay-ms MS] [--rate-mb-s MBPS]
//   USBMUXD_SOCKET_ADDRESS=UNIX:PATH quelmar-importer
#include "tests/support/standin_phone/standin_phone.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <unistd.h>

namespace {

bool number(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string folder;
    std::string socketPath;
    bool locked = false;
    bool refuseFileService = false;
    double requestDelayMs = 0;
    double rateMBps = 0;
    bool wellFormed = true;
    StandInPhone::Trust trust = StandInPhone::Trust::Trusted;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--socket" && i + 1 < argc) {
            socketPath = argv[++i];
        } else if (argument == "--locked") {
            locked = true;
        } else if (argument == "--request-delay-ms" && i + 1 < argc) {
            wellFormed = wellFormed && number(argv[++i], requestDelayMs);
        } else if (argument == "--rate-mb-s" && i + 1 < argc) {
            wellFormed = wellFormed && number(argv[++i], rateMBps);
        } else if (argument == "--refuse-file-service") {
            refuseFileService = true;
        } else if (argument == "--trust" && i + 1 < argc) {
            const std::string value = argv[++i];
            trust = value == "pending"   ? StandInPhone::Trust::Pending
                    : value == "refused" ? StandInPhone::Trust::Refused
                                         : StandInPhone::Trust::Trusted;
        } else {
            folder = argument;
        }
    }
    if (folder.empty() || socketPath.empty() || !wellFormed) {
        std::cerr << "uso: " << argv[0]
                  << " CARPETA --socket RUTA [--locked] [--trust pending|refused] [--refuse-file-service]"
                     " [--request-delay-ms MS] [--rate-mb-s MBPS]\n";
        return 2;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    StandInPhone phone(folder, socketPath);
    phone.setLocked(locked);
    phone.setTrust(trust);
    phone.setFileServiceProhibited(refuseFileService);
    phone.setRequestDelay(std::chrono::microseconds(static_cast<long long>(requestDelayMs * 1000)));
    phone.setRate(rateMBps * 1e6);
    std::string error;
    if (!phone.start(&error)) {
        std::cerr << socketPath << ": " << error << '\n';
        return 1;
    }
    std::cout << "USBMUXD_SOCKET_ADDRESS=UNIX:" << socketPath << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
