#include "device/phone_errors.h"

namespace PhoneErrors {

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
