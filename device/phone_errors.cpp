/*
 * Builds the shared Spanish texts and Error values. copyNotSaved sorts an error by domain, then by
 * code, and leaves a full disk to noRoomFor; hiddenPtpSide wraps the text of hiddenPtpSideNote.
 */
#include "device/phone_errors.h"

#include "device/camera_service.h"

#include <cerrno>

namespace PhoneErrors {

QString disconnectedText() { return QStringLiteral("El iPhone se desconectó."); }

QString notOpenText() { return QStringLiteral("La conexión con el iPhone no está abierta."); }

Error noRoomFor(const QString& fileName) {
    return noSpaceError(QStringLiteral("No hay espacio suficiente en el disco de destino para «%1».").arg(fileName));
}

Error copyNotSaved(const QString& fileName, const Error& systemError) {
    // A code means something only within its domain, so this test must come before the comparison
    // with ENOSPC.
    if (systemError.domain != QLatin1String("POSIX")) {
        return systemError;
    }
    if (systemError.code == ENOSPC) {
        return noRoomFor(fileName);
    }
    // Domain and code stay as they came. One arg() call fills both places in a single pass, so a
    // file name that contains «%2» is left intact.
    return Error{systemError.domain, systemError.code,
                 QStringLiteral("No se pudo guardar la copia de «%1»: %2").arg(fileName, systemError.description)};
}

QString hiddenPtpSideNote() {
    return QStringLiteral(
        "La conexión de cámara del iPhone no muestra ninguna foto, así que desde acá no se puede borrar nada "
        "del iPhone. Desconectalo y volvé a conectarlo con el iPhone desbloqueado; si sigue igual, cerrá "
        "los programas que lo estén usando (el explorador de archivos) y probá de nuevo.");
}

Error hiddenPtpSide() {
    return Error{QStringLiteral("QuelmarImporter"), 32, hiddenPtpSideNote(),
                 QStringLiteral("la conexión de cámara no lista ningún archivo")};
}

} // namespace PhoneErrors
