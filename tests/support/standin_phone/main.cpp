// A stand-in phone for trying the program without an iPhone:
//   quelmar-standin-phone FOLDER --socket PATH [--locked] [--trust pending|refused] [--refuse-file-service]
//   USBMUXD_SOCKET_ADDRESS=UNIX:PATH quelmar-importer
#include "tests/support/standin_phone/standin_phone.h"

#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
    std::string folder;
    std::string socketPath;
    bool locked = false;
    bool refuseFileService = false;
    StandInPhone::Trust trust = StandInPhone::Trust::Trusted;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--socket" && i + 1 < argc) {
            socketPath = argv[++i];
        } else if (argument == "--locked") {
            locked = true;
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
    if (folder.empty() || socketPath.empty()) {
        std::cerr << "uso: " << argv[0]
                  << " CARPETA --socket RUTA [--locked] [--trust pending|refused] [--refuse-file-service]\n";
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
